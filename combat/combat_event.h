// The combat event: one fixed 120-byte record per captured combat fact.
//
// Bytes 0 to 63 are, byte for byte, the event record of the combat log file
// and the event copy extensions receive: an external format, every offset
// fixed. Bytes 64 to 119 are internal: derived facts about the two agents,
// the category and the routing flags that decide which lists, logs and
// callbacks receive the event.
#pragma once

#include "runtime/types.h"

struct combat_event {
    // File and extension part.
    u64 time;          // time_now_ms when queued
    u64 src;           // source agent address while queued, its serial after processing
    u64 dst;           // target, handled like src
    i32 value;
    i32 buff_damage;
    u32 overstack;
    u32 skill_id;
    u16 src_id;
    u16 dst_id;
    u16 src_master_id;
    u16 dst_master_id;
    u8 attitude;
    u8 buff;           // 1 buff events, 18 an initial-buff record
    u8 result;
    u8 activation;     // 1 started, 3 finished, 4 interrupted, 5 sequence reset
    u8 buff_remove;    // 1 all stacks, 2 one stack, 3 one stack of an all-stacks removal
    u8 src_healthy;
    u8 dst_low;
    u8 src_moving;
    u8 kind;           // state-change kind; 0 for hits, buff events and activations
    u8 flank;
    u8 shield;
    u8 offcycle;
    u32 stack_id;

    // Internal part.
    u64 actor_master;
    u64 other_master;
    u16 src_class;
    u16 dst_class;
    u16 src_kind;
    u16 dst_kind;
    u8 side[7];
    u8 category;
    u8 kind_mask;
    u8 src_subgroup;
    u8 dst_subgroup;
    u8 src_marked;
    u8 dst_marked;
    u8 actor_master_present;
    u8 other_master_present;
    u8 dst_reduced;
    u8 skill_is_buff;
    u8 squad_involved;
    u8 all_near;
    u8 prefilled;
    u8 skip_log;
    u8 skip_map_log;
    u8 skip_extensions;
    u8 skip_fight_list;
    u8 src_is_value;
    u8 dst_is_value;
    u8 squad_relevant;
    u8 local_feed;
    u8 defer;
    u8 log_if_agent_row;
    u8 reserved[2];
};

#define COMBAT_EVENT_BYTES 120
#define COMBAT_EVENT_FILE_BYTES 64

static_assert(sizeof(combat_event) == COMBAT_EVENT_BYTES);
static_assert(offsetof(combat_event, time) == 0);
static_assert(offsetof(combat_event, src) == 8);
static_assert(offsetof(combat_event, dst) == 16);
static_assert(offsetof(combat_event, value) == 24);
static_assert(offsetof(combat_event, buff_damage) == 28);
static_assert(offsetof(combat_event, overstack) == 32);
static_assert(offsetof(combat_event, skill_id) == 36);
static_assert(offsetof(combat_event, src_id) == 40);
static_assert(offsetof(combat_event, dst_id) == 42);
static_assert(offsetof(combat_event, src_master_id) == 44);
static_assert(offsetof(combat_event, dst_master_id) == 46);
static_assert(offsetof(combat_event, attitude) == 48);
static_assert(offsetof(combat_event, buff) == 49);
static_assert(offsetof(combat_event, result) == 50);
static_assert(offsetof(combat_event, activation) == 51);
static_assert(offsetof(combat_event, buff_remove) == 52);
static_assert(offsetof(combat_event, src_healthy) == 53);
static_assert(offsetof(combat_event, dst_low) == 54);
static_assert(offsetof(combat_event, src_moving) == 55);
static_assert(offsetof(combat_event, kind) == 56);
static_assert(offsetof(combat_event, flank) == 57);
static_assert(offsetof(combat_event, shield) == 58);
static_assert(offsetof(combat_event, offcycle) == 59);
static_assert(offsetof(combat_event, stack_id) == 60);
static_assert(offsetof(combat_event, actor_master) == 64);
static_assert(offsetof(combat_event, other_master) == 72);
static_assert(offsetof(combat_event, src_class) == 80);
static_assert(offsetof(combat_event, dst_class) == 82);
static_assert(offsetof(combat_event, src_kind) == 84);
static_assert(offsetof(combat_event, dst_kind) == 86);
static_assert(offsetof(combat_event, side) == 88);
static_assert(offsetof(combat_event, category) == 95);
static_assert(offsetof(combat_event, kind_mask) == 96);
static_assert(offsetof(combat_event, src_subgroup) == 97);
static_assert(offsetof(combat_event, dst_subgroup) == 98);
static_assert(offsetof(combat_event, src_marked) == 99);
static_assert(offsetof(combat_event, dst_marked) == 100);
static_assert(offsetof(combat_event, actor_master_present) == 101);
static_assert(offsetof(combat_event, other_master_present) == 102);
static_assert(offsetof(combat_event, dst_reduced) == 103);
static_assert(offsetof(combat_event, skill_is_buff) == 104);
static_assert(offsetof(combat_event, squad_involved) == 105);
static_assert(offsetof(combat_event, all_near) == 106);
static_assert(offsetof(combat_event, prefilled) == 107);
static_assert(offsetof(combat_event, skip_log) == 108);
static_assert(offsetof(combat_event, skip_map_log) == 109);
static_assert(offsetof(combat_event, skip_extensions) == 110);
static_assert(offsetof(combat_event, skip_fight_list) == 111);
static_assert(offsetof(combat_event, src_is_value) == 112);
static_assert(offsetof(combat_event, dst_is_value) == 113);
static_assert(offsetof(combat_event, squad_relevant) == 114);
static_assert(offsetof(combat_event, local_feed) == 115);
static_assert(offsetof(combat_event, defer) == 116);
static_assert(offsetof(combat_event, log_if_agent_row) == 117);
static_assert(offsetof(combat_event, reserved) == 118);

// Event categories (byte 95).
enum event_category : u8 {
    CATEGORY_STATE_CHANGE = 1,
    CATEGORY_ACTIVATION = 2,
    CATEGORY_BUFF_REMOVE = 3,
    CATEGORY_BUFF_APPLY = 4,
    CATEGORY_BUFF_TICK = 5,
    CATEGORY_LOCAL_BUFF_HIT = 6, // local events: a buff event with an amount of 1 or more
    CATEGORY_DIRECT_HIT = 7,
    CATEGORY_LOCAL_HIT = 8,      // local events: a hit with a positive value
    CATEGORY_BREAKBAR = 9,
    CATEGORY_MARKER_HIT = 10,
    CATEGORY_CROWD_CONTROL = 11,
};

// Attitude (byte 48) of an event's two sides to each other, as the
// statistics split them: friends and foes.
enum event_attitude : u8 {
    ATTITUDE_FRIEND = 0,
    ATTITUDE_FOE = 1,
};

// The result byte (50) means one thing for hits, another for buff ticks,
// and in the summary removal of all stacks of a buff the number of stacks
// removed (at most 255).
//
// Results of a hit (categories 7 to 11, and the local hits): the first three
// are ordinary hits, which alone run the per-skill hit handlers and the
// on-hit effect procs; block to blind land nothing; from killed on they are
// the system's own.
enum hit_result : u8 {
    RESULT_NORMAL = 0,
    RESULT_CRIT = 1,
    RESULT_GLANCE = 2,
    RESULT_ORDINARY_LAST = RESULT_GLANCE,
    RESULT_BLOCK = 3,
    RESULT_EVADE = 4,
    RESULT_INTERRUPT = 5,
    RESULT_ABSORB = 6,
    RESULT_BLIND = 7,
    RESULT_KILLED = 8,
    RESULT_DOWNED = 9,
    RESULT_BREAKBAR = 10,
    RESULT_MARKER = 11,
    RESULT_CROWD_CONTROL = 12,
    RESULT_UNMAPPED = 255, // a local event whose game code has no mapping
};

// Results of a buff tick (category 5) against a target whose effect flags
// make it immune; the tick's amount is then 0.
enum tick_result : u8 {
    RESULT_IMMUNE_A = 1,
    RESULT_IMMUNE_B = 3,
};

// Activation phases (byte 51).
enum event_activation : u8 {
    ACTIVATION_START = 1,
    ACTIVATION_FINISHED = 3,
    ACTIVATION_INTERRUPTED = 4,
    ACTIVATION_RESET = 5,
};

// State-change kinds (byte 56).
enum event_kind : u8 {
    KIND_ENTER_COMBAT = 1,
    KIND_EXIT_COMBAT = 2,
    KIND_UP = 3,
    KIND_DEAD = 4,
    KIND_DOWN = 5,
    KIND_AGENT_ADDED = 6,
    KIND_AGENT_REMOVED = 7,
    KIND_HEALTH = 8,
    KIND_LOG_START = 9,
    KIND_LOG_END = 10,
    KIND_SET_CHANGE = 11,
    KIND_MAX_HEALTH = 12,
    KIND_OWN_AGENT = 13,
    KIND_HEADER_14 = 14,
    KIND_HEADER_15 = 15,
    KIND_HEADER_16 = 16,
    KIND_GAME_VALUE_PAIR = 17,
    KIND_INITIAL_BUFF = 18,
    KIND_POSITION = 19,
    KIND_VELOCITY = 20,
    KIND_FACING = 21,
    KIND_TEAM = 22,
    KIND_MASTER = 23,
    KIND_TARGETABLE = 24,
    KIND_HEADER_25 = 25,
    KIND_PLAYER_IDENTITY = 26,
    KIND_STACK_ACTIVE = 27,
    KIND_STACK_RESET = 28,
    KIND_GUILD = 29,
    KIND_SKILL_DATA_30 = 30,
    KIND_SKILL_DATA_31 = 31,
    KIND_SKILL_DATA_32 = 32,
    KIND_SKILL_DATA_33 = 33,
    KIND_BREAKBAR_STATE = 34,
    KIND_BREAKBAR_PERCENT = 35,
    KIND_NOTES = 36,
    KIND_MARKER = 37,
    KIND_BARRIER = 38,
    KIND_TARGET_ENGAGED = 39,
    KIND_EXTENSION_EVENT = 40,
    KIND_DEFERRED = 41,
    KIND_HEADER_42 = 42,
    KIND_TICK_RATE = 43,
    KIND_CONTENT_ID = 46,
    KIND_FIGHT_TARGET = 47,
    KIND_COMBAT_PULSE = 48,
    KIND_EXTENSION_SKILL_EVENT = 49,
    KIND_HEADER_50 = 50,
    KIND_PLACED_EFFECT = 51,
    KIND_MAP_KIND_BITS = 52,
    KIND_SQUAD_MARKER = 53,
    KIND_HEADER_54 = 54,
    KIND_AGENT_FLAG = 55,
};

// The source of the log start record of a log's header and of the log end
// record its writer appends: the bytes "kel" as a little-endian u64.
#define LOG_SIGNATURE 0x6C656Bull

// Agent kinds (bytes 84 to 87).
enum agent_kind_code : u16 {
    AGENT_KIND_GADGET = 10,
    AGENT_KIND_ATTACK_TARGET = 11,
    AGENT_KIND_NPC = 0x2000,
    AGENT_KIND_PLAYER = 0x3000,
    AGENT_KIND_UNKNOWN = 0x8000,
};

// The side bytes 88 to 94 (side[0] to side[6]) of an event copy oriented for
// one agent (event_orient_for_agent).
enum event_side_byte : u32 {
    SIDE_MAIN_A = 0,    // byte 88: 2 for an event the agent deals, 0 for one it takes
    SIDE_MAIN_B = 1,    // byte 89: 3 dealt, 1 taken (the target part)
    SIDE_SELF_A = 2,    // byte 90: for an event on itself, the other view of 88
    SIDE_SELF_B = 3,    // byte 91: the other view of 89
    SIDE_STAT = 4,      // byte 92: the statistics side 0 to 3
    SIDE_SELF_STAT = 5, // byte 93: the self side of an event on itself
    SIDE_SELF_FLAG = 6, // byte 94: 1 for an event the agent made on itself
};
// Statistics sides (byte 92): dealt to a foe, taken from a foe, dealt to a
// friend, taken from a friend; side = incoming + 2 x friendly.
#define STAT_SIDE_COUNT 4

// Bits of kind_mask (byte 96).
enum kind_mask_bits : u8 {
    KIND_MASK_DST_PLAYER = 1,
    KIND_MASK_DST_NPC = 2,
    KIND_MASK_DST_GADGET = 4,
    KIND_MASK_SRC_PLAYER = 8,
    KIND_MASK_SRC_NPC = 16,
    KIND_MASK_SRC_GADGET = 32,
};

// The category of an area event from its own fields, first match wins.
u8 event_category_of(const combat_event* e);
// The category of a local event (the game's own combat text).
u8 event_local_category_of(const combat_event* e);
// The result byte of a local event from the game's combat-text codes;
// RESULT_UNMAPPED when the result type has no mapping.
u8 event_local_result(u32 result_type, u32 hit_type);

// Routing flags (bytes 107 to 117) as bits, for the table of what each
// kind's producer sets.
enum event_route : u32 {
    ROUTE_PREFILLED = 1u << 0,         // byte 107
    ROUTE_SKIP_LOG = 1u << 1,          // byte 108
    ROUTE_SKIP_MAP_LOG = 1u << 2,      // byte 109
    ROUTE_SKIP_EXTENSIONS = 1u << 3,   // byte 110
    ROUTE_SKIP_FIGHT_LIST = 1u << 4,   // byte 111
    ROUTE_SRC_IS_VALUE = 1u << 5,      // byte 112
    ROUTE_DST_IS_VALUE = 1u << 6,      // byte 113
    ROUTE_SQUAD_RELEVANT = 1u << 7,    // byte 114
    ROUTE_LOCAL_FEED = 1u << 8,        // byte 115
    ROUTE_DEFER = 1u << 9,             // byte 116
    ROUTE_LOG_IF_AGENT_ROW = 1u << 10, // byte 117
};
#define ROUTE_COUNT 11

// The routing flags the producer of a state-change kind sets, before the
// flags that depend on the event: kinds 1 and 2 add ROUTE_LOCAL_FEED for the
// own agent, and kind 18 takes event_initial_buff_routes. 0 for kinds that
// are only written by the log header or the combat log writer, for kind 41
// and for kinds never produced.
u32 event_kind_routes(u8 kind);
// The routing flags of an initial buff (kind 18) by its mode: 1 keeps it out
// of the fight log, the map log and the extensions; 2 out of the map log and
// the fight's event list. 0 for other modes.
u32 event_initial_buff_routes(u32 mode);
// Sets the routing bytes of the flags given (each to 1); others are left.
void event_set_routes(combat_event* e, u32 routes);
// The routing bytes that are not 0, as flags.
u32 event_routes_of(const combat_event* e);
