// The agent record: one per game agent the game announces around the player
// (players, non-player characters, gadgets and attack targets), keyed by the
// game's 16-bit agent id, with a serial number unique for the life of the
// process.
//
// Records are created, identified and removed on game threads, polled on the
// 100 ms thread and read by producers on game threads and by the worker
// thread. A removed record stays readable for agent_destroy_delay_ms after
// the worker thread has processed its removal, so queued events and windows
// can still read it; then it is destroyed.
//
// Three records live for the whole process, built by agent_construct alone
// (serial 0, never added, no buff bitset): the null agent, the local shadow
// agent and the area windows' placeholder agent.
#pragma once

#include "runtime/memory.h"
#include "runtime/types.h"
#include "stats/agent_stats.h"
#include "stats/stat_tables.h"

struct agent_fight_record;
struct attribute_sheet;
struct combat_context;
struct fight_summary;
struct id_name_record;
struct pool;
struct skill_row;

#define AGENT_NAME_BYTES 64
#define AGENT_IDENTITY_BYTES 16
#define AGENT_EFFECT_FLAG_COUNT 11
#define AGENT_GEAR_FLAG_COUNT 24
#define AGENT_GEAR_SLOTS 19
#define AGENT_DAMAGE_SUMS 8
// A new record's first agent tick is this many game ticks away.
#define AGENT_FIRST_TICK_DELAY 24
// Event-shaped records: the agent's history and its pending buffs.
#define AGENT_EVENT_BYTES 120
#define AGENT_THROTTLE_BYTES 24
#define AGENT_THROTTLES_PER_BLOCK 16

// Indexes of effect_flags: four from skill-row flags, five from category
// comparisons, two from class comparisons.
#define AGENT_FLAG_TIMED_A 0
#define AGENT_FLAG_SYNTHETIC_HIT 1
#define AGENT_FLAG_TIMED_B 2
#define AGENT_FLAG_IMMUNE_A 3
#define AGENT_FLAG_IMMUNE_B 4
#define AGENT_FLAG_MODE_FIRST 6     // the three mode flags: 6, 7 and 8
#define AGENT_FLAG_CLASS_BOON 9
#define AGENT_FLAG_CLASS_CONDITION 10

// Bits of the game character's flags byte.
#define CHARACTER_FLAG_OWN 0x08       // usable as the own character
#define CHARACTER_FLAG_IN_COMBAT 0x20

// Species marks.
#define MARK_TARGET 1 // fight-target candidate
#define MARK_OTHER 2

// The history view of an agent: its part of an archived fight.
struct agent_history_view {
    pool* events;            // the fight's events of this agent, oriented for it
    u64 start;               // ms
    u64 end;                 // ms
    u32 profession;
    u32 elite;
    fight_summary* fight;    // the archived fight shown
};

struct agent {
    u64 serial;
    char* name;                      // AGENT_NAME_BYTES UTF-8: "ag%u" until known
    char* account;                   // AGENT_NAME_BYTES UTF-8: a player's account name
    id_name_record* name_record;     // species or gadget record; the default record until set
    u8 identity[AGENT_IDENTITY_BYTES]; // a player's character identity; key of departed records
    u64 game_agent;                  // the game's agent object
    agent* master;                   // the owner; the null agent when none
    u16 kind;                        // AGENT_KIND_* (combat/combat_event.h)
    u16 id;                          // the game's agent id
    u16 slot;                        // index in the instance list
    u16 species;                     // species of a character, gadget id of a gadget
    u16 subgroup;                    // 1 with no active squad, 0 when not in the squad
    u16 profession;
    u16 elite;
    u8 effect_flags[AGENT_EFFECT_FLAG_COUNT]; // AGENT_FLAG_*
    u8 engaged;                      // dealt or took positive direct damage across the squad line
    u8 gear_flags[AGENT_GEAR_FLAG_COUNT];
    u8 set_byte;                     // last set number other than 2 and 3
    u8 in_squad;
    u8 last_party;                   // the own agent's last squad state
    u8 near_squad;
    u8 near_self;
    u8 mark;                         // MARK_*; for gadgets only while near the own agent
    u8 gadget_mark;
    u8 is_master_of_target;
    u8 name_final;
    u8 attributes_dirty;
    u8 last_hit_result1;
    u8 setup_character;              // the five set-up-done flags
    u8 setup_player;
    u8 setup_naming;
    u8 setup_gadget;
    u8 setup_attack_target;
    u8 log_eligible;
    u8 logged;
    u8 map_logged;
    u8 target_closed;
    u8 refresh_pending;
    u8 special_activation;
    u8 removed;                      // agent_remove ran
    // The APC thread takes the lock to account events while the game
    // threads read the fields above for every event they make.
    u8 lock_apart_before[CACHE_LINE_BYTES];
    CRITICAL_SECTION lock;
    u8 lock_apart_after[CACHE_LINE_BYTES];
    HANDLE delete_timer;             // HANDLE_NONE until armed
    pool* events;                    // the event history: 120-byte event copies
    pool* pending_buffs;             // 120-byte buff records waiting for estimates
    pool* throttles;                 // agent_throttle entries
    u8* traits;                      // one bit per trait id below the trait count
    u8* buffs;                       // one bit per skill id below the skill count
    u32 trait_bits;                  // bits the trait set was made with
    u32 buff_bits;                   // bits the buff set was made with
    attribute_sheet* base_sheet;
    attribute_sheet* current_sheet;
    attribute_sheet* effective_sheet;
    // Odd while the sheets are being published (stats/attributes.h): a
    // reader copies and tries again while it is odd or has moved.
    u32 sheet_sequence;
    u64 build_key;
    f32 gear_factors[AGENT_GEAR_SLOTS];
    f32 gear_scale;                  // 1.0 at creation
    u32 tick_seen;
    u32 next_tick;
    u8 in_combat;
    u8 strikes_pending;
    u8 counts_active;
    u8 moving;
    u64 combat_start;                // ms
    u64 combat_last;
    u64 combat_exit;
    u64 combat_length;
    u64 last_damage;
    u64 interval;
    u64 range_base;
    u64 range_start;                 // custom statistics range; 0 when none
    u64 range_end;
    u16 last_target_id;
    u16 recorded_attacker_id;        // a per-skill hit handler's note of who struck; 0 none
    u64 last_pulse;
    u64 cast_start;
    u32 synthetic_skill;
    u8 casting;
    u8 threshold_hit;
    f32 cast_progress;
    skill_row* cast_row;
    u64 special_time;
    u64 special_time2;
    u64 high_health_time;
    u64 enter_time;
    u64 poll_time;
    f32 health;                      // -1 until first reported
    f32 barrier;
    f32 max_health;
    f32 position[3];                 // third component -infinity until first reported
    f32 velocity[3];
    f32 facing[3];
    u16 breakbar_state;              // 0xFFFF until reported
    f32 breakbar;                    // -1 until reported
    u16 targetable;                  // 0xFFFF until reported
    u32 marker_frame;                // frame a marker was last seen on the agent; 0 none
    u32 marker_report_frame;
    u32 marker_sum;
    u32 marker_sum_prev;             // 0xFFFFFFFF at creation
    u16 team;
    f32 size[2];
    u8 near_self_once;
    u64 squad_fight;                 // start of the last squad fight the agent took part in
    u64 combat_unix;
    agent_history_view* history_view; // the archived fight the windows show; null for live
    agent_fight_record* fight_records; // newest first
    f32 life_combat_seconds;
    f32 life_idle_seconds;
    f32 life_combat_distance;
    f32 life_idle_distance;
    f32 damage_out_total;
    f32 damage_in_total;
    agent_stat_block stats;

    // Statistics views.
    agent_stat_block* stats_current; // what totals and window copies read
    agent_stat_block* stats_display; // what the column comparators read
    agent_stat_block view_block;     // the archived view's block
    u32 damage_sums[AGENT_DAMAGE_SUMS];
    u32 damage_sums_shown[AGENT_DAMAGE_SUMS];
    u32* sums_display;               // what the comparators read of the sums
    u64 last_event_time;
    u64 last_shown;                  // ms a window last drew the agent
    u64 last_refresh;                // ms its statistics were last refreshed, by anyone
    u64 last_snapshot_time;
    agent_fight_record* selected_record;
    f32 stats_seconds;
    f32 sort_value;
    u32 minion_count;
    u32 minion_count2;
    u32 minion_count_last;
    u32 minion_count2_last;
    u8 fight_has_hits;               // the agent hit a foe in the running fight
    u8 stats_ready;
    u8 last_message_count;
    void* detail_panel;              // the details window showing the agent
    // The Area Graphs window's: the agent's lines hidden, and its unique line
    // colour (RGBA, alpha 0 until assigned). Kept across a departure.
    u8 graph_hidden;
    f32 graph_colour[4];
    agent_tables tables;             // the statistics tables, series and summary of the windows
    // The heading of the facing the worker thread's flank value last read
    // and that facing's x and y: many hits in a row meet the same facing.
    // Written and read only on the worker thread (agent_facing_angle_of).
    f32 flank_facing[2];
    f32 flank_heading;
    u8 flank_memo_set;
};
MEM_FIELDS_LINE_APART(agent, removed, lock);
MEM_FIELDS_LINE_APART(agent, lock, delete_timer);

// The permanent records: the null agent, the local shadow agent and the area
// windows' placeholder.
#define AGENT_PERMANENT_RECORDS 3

// The delay between a removal's processing and the record's destruction;
// 10,000 ms in the product, tests shorten it.
extern u32 agent_destroy_delay_ms;

// Builds a record in zeroed storage: its lock, its name buffers, pools,
// sheets and buff bitset; master the null agent, name record the default
// record, statistics pointers at its own block, combat times now, first tick
// 24 game ticks away. The master of a record built while no null agent
// exists is null until the caller sets it.
void agent_construct(agent* a);
// mem_alloc storage plus agent_construct.
agent* agent_create();
// Cancels an armed destruction timer (without waiting), deletes the lock and
// frees what the record owns; its pools go to pool_release. The caller frees
// the storage.
void agent_destroy(agent* a);
// Records constructed and not yet destroyed.
u64 agent_record_count();
// The one-shot destruction timer: agent_destroy and free the record.
void CALLBACK agent_destroy_timer_callback(void* a, BOOLEAN fired);

// Builds the three permanent records of the context: the null agent (name
// "0", its own master, the first value of the own agent, the two target
// slots and the tag agent), the local shadow agent ("l") and the area
// windows' placeholder. None has a buff bitset.
void agents_create_permanent(combat_context* context);

// The record's lock. agent_lock returns 1 when the lock is held (0 for no
// record); agent_try_lock also returns 0 while another thread holds it.
// Inline, so that the lock-order checker of the test builds names the
// caller as the place the lock was taken.
inline u32 agent_lock(agent* a)
{
    if (!a)
        return 0;
    cs_enter(&a->lock);
    return 1;
}
inline u32 agent_try_lock(agent* a)
{
    return a && cs_try_enter(&a->lock) ? 1 : 0;
}
inline void agent_unlock(agent* a)
{
    if (a)
        cs_leave(&a->lock);
}

// The live record of the context (added and not yet removed) at address
// candidate whose game agent object is game_object, or null. The address
// comes from game memory: it is compared with the system's own records and
// dereferenced only once it is known to be one.
agent* agent_live_record(combat_context* context, u64 candidate, u64 game_object);
// The agent record this system tagged on a game agent object
// (game_read_agent_tag), only when it is one of the context's live records
// whose game object is this one; the null agent otherwise. Game memory is
// never taken as a record pointer unchecked: the game reuses these bytes.
agent* game_agent_of(combat_context* context, u64 game_agent);
// Whether the address is one of the live records, found without reading it
// (a walk of the instance list): for replies that may come after a record
// was destroyed.
bool agent_is_live(const void* candidate);

// Adds a freshly constructed record for the game id: its game object, the
// next serial (taken atomically), the name "ag%u", the tag on the game
// object, the present byte, the kind (when the game agent has its body) and
// then the kind-6 event with the maximum health, the first free instance
// slot (taken atomically), and the polled values reset. Returns 1; 0
// (nothing done) for id 0 or when no instance slot is free; the caller then
// destroys the record.
u32 agent_add(agent* a, u16 id);

// Per game frame (game thread): reads the agent's kind and runs the set-up of
// that kind; clears a stale marker; drops a master that is no longer valid.
// Nothing while the game agent has no body object.
void agent_identify(agent* a);
void agent_setup_character(agent* a);
void agent_setup_player(agent* a);
void agent_setup_gadget(agent* a);
void agent_setup_attack_target(agent* a);

// Removes the record (the agent-removed hook): a squad member leaves a
// departed record; the kind-7 event is queued; the own agent's removal stops
// the fight and ends a whole-map log; every reference in the context is
// dropped and the record becomes unreachable by lookup. The record is
// destroyed agent_destroy_delay_ms after the worker thread has processed the
// removal. Takes the record's lock; the caller must not hold it, nor any
// other agent's lock.
void agent_remove(agent* a);

// What is kept of a squad member who left (in the departed pool): a return
// within disconnected_history_time minutes restores his serial, fight
// records, statistics and graph line; his details window comes back only
// while it is still open on his serial.
struct departed_agent {
    u64 time;                        // ms of the departure
    u8 identity[AGENT_IDENTITY_BYTES];
    u64 serial;
    agent_fight_record* fight_records;
    agent_stat_block stats;
    void* detail_panel;              // cleared when that window closes
    u8 graph_hidden;
    f32 graph_colour[4];
};
static_assert(sizeof(departed_agent) >= 400, "departed records keep the 400 bytes of their first fields");

// The first departed record with that identity that left less than
// disconnected_history_time minutes ago, or null.
departed_agent* departed_agent_find(combat_context* context, const u8* identity);
// Clears fields first_field to 87 of every departed record's statistics.
void departed_stats_clear(combat_context* context, u32 first_field);
