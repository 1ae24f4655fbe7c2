// The one combat state object: the agent tables, the two event slot rings,
// the event and log lists of the running fight and of the whole-map
// recording, the fight state, the skill table, the named-id records whose
// names are fetched from the game, the game message handler tables, the map
// kinds and the reference values read from the game's content.
//
// It is a static object whose construction does nothing; combat_context_init
// builds it during start-up and it lives for the whole process. Its first
// field is a 64-bit word and its second the agent-list lock, which
// object_lock relies on.
//
// Also the two records that hold names fetched from the game (skill rows and
// named ids, combat/skill_table.h and combat/named_ids.h) and the agent
// lookups.
#pragma once

#include "combat/combat_outputs.h"
#include "runtime/memory.h"
#include "runtime/types.h"

struct agent;
struct fact_modifier;
struct fight_summary;
struct pool;
struct slot_ring;
struct stat_column;
struct text_request;

// Serials of added agents start here; the three permanent records keep 0.
#define AGENT_SERIAL_FIRST 2000
// The game's agent ids are 16 bits.
#define AGENT_ID_COUNT 65536
// The instance list has one entry per id; the last slot is never handed out.
#define INSTANCE_SLOT_LAST 65534

#define AREA_RING_STEP 2048  // a ring starts with twice its step
#define LOCAL_RING_STEP 512
#define MSG_HANDLER_COUNT 65536
#define HISTORY_KIND_COUNT 256
#define FACT_FORMULA_COUNT 128
#define FACT_COMBINE_COUNT 22
#define LEVEL_TABLE_COUNT 84
#define NAME_BUFFER_BYTES 768 // the own agent's and its guild's UTF-16 names: 384 characters
#define SQUAD_MARKER_COUNT 8

// The six named-id lists.
enum named_list : u32 {
    NAMED_SPECIES = 0,
    NAMED_GADGETS = 1,
    NAMED_LIST_2 = 2,
    NAMED_LIST_3 = 3,
    NAMED_LIST_4 = 4,
    NAMED_MAPS = 5,
    NAMED_LIST_COUNT = 6,
};

// Reference values read from the game's content when the skill table is
// built (0 until then, except the five category values that start at
// CATEGORY_REF_UNREAD so that no category byte matches them).
#define CATEGORY_REF_COUNT 11    // effect-data category of skills 762, 52329, 27737, 31413, 833, 872, 791, 27705, 72113, 72110, 72118
#define CATEGORY_REF_UNREAD 0xFFFF
#define FACT_TYPE_REF_COUNT 17
#define EFFECT_CODE_COUNT 5      // effect code of skills 38134, 725, 718, 740, 1122
#define EFFECT_CODE_EXCLUDED_STACKING 0 // of 38134: removals of that stacking kind are no cleanse or strip
#define EFFECT_CODE_INTENSITY 3         // of 740: the stacking kind of buffs that stack in intensity
#define CLASS_REF_COUNT 5        // buff class of skills 740, 762, 736, 46587, 46668
#define CLASS_REF_BOON 0         // of 740
#define CLASS_REF_CONDITION 2    // of 736
#define FACT_KIND_REF_COUNT 7
#define CONTENT_REF_COUNT 4      // type-32 entries 46762, 48075, 39233, 37039
// Map types of the reference maps 73, 1155, 1154, 38, 1099, 96, 95, 968, 899,
// 1315 and 894, in this order. Entries 3 to 9 are the World-versus-World maps
// (the three borderlands, the battlegrounds, the mists and the two arenas of
// the war), entry 10 the simulation-disabled kind, entry 2 the 1154 kind.
#define MAP_REF_COUNT 11
#define MAP_REF_1154 2
#define MAP_REF_WVW_FIRST 3
#define MAP_REF_WVW_LAST 9
#define MAP_REF_SIM_DISABLED 10

// Fight target states.
#define TARGET_STATE_NONE 0
#define TARGET_STATE_SET 1
#define TARGET_STATE_NO_TARGET 3

// Handlers the game message dispatch calls (the payload of one message), and
// the second dispatch hook's (the message id).
typedef void (*msg_handler_fn)(u64 payload);
typedef void (*msg_handler2_fn)(u32 id);
// A skill fact formula and an attribute combine function.
typedef f32 (*fact_formula_fn)(const fact_modifier* modifier, agent* a, const f32* sheet);
typedef f32 (*fact_combine_fn)(f32 old_value, f32 result);

struct id_name_record;
struct skill_row;

struct combat_context {
    u64 next_serial;                 // taken atomically by agent_add
    CRITICAL_SECTION agent_list_lock; // area windows while they draw, the 100 ms data pass
    u16 instance_count;              // one past the highest instance slot ever used
    u8* present;                     // AGENT_ID_COUNT: 1 for every id with a live record
    u16* instances;                  // AGENT_ID_COUNT: game id per instance slot; 0 = free
    agent* local_agent;              // mirrors the own agent; accounts the local events
    agent* null_agent;               // what every failed lookup returns
    agent* area_agent;               // placeholder row agent of the area windows
    pool* departed;                  // departed_agent records
    u8* history_kinds;               // HISTORY_KIND_COUNT: state-change kinds the histories keep
    slot_ring* area_ring;            // 120-byte combat_event slots
    u64 area_sequence;               // extension deliveries; starts at 1, atomic
    slot_ring* local_ring;           // 120-byte slots of local events
    u64 local_sequence;

    // The fight group, guarded by the fight lock.
    // Taken by the APC thread for every event, between fields the game
    // threads read for every event they make (the rings, the null agent).
    u8 fight_lock_apart_before[CACHE_LINE_BYTES];
    CRITICAL_SECTION fight_lock;
    u8 fight_lock_apart_after[CACHE_LINE_BYTES];
    pool* fight_events;              // the running squad fight's events (120-byte copies)
    pool* log_events;                // the fight-log list: the future combat log's events
    pool* map_events;                // the map-log list
    pool* log_rows;                  // log_row records of the fight log
    pool* map_rows;                  // log_row records of the map log
    pool* deferred;                  // events held back from extensions until the fight ends
    u64 fight_unix;                  // local unix time of the fight start
    u64 map_log_start;               // local unix time the map log started; 0 while none runs
    u64 fight_start;                 // ms; 0 while no fight runs
    u32 target_species;              // 1 when the fight starts
    u32 runon_species;
    u64 target_serial;               // 0: no fight target
    u32 target_state;                // TARGET_STATE_*
    u16 boss_interacted;
    u16 target_engaged;
    u16 fight_pve, fight_1154, fight_wvw; // map kinds latched at fight start
    u64 last_squad_damage;           // ms
    u64 last_rate_event;             // ms
    wchar_t* self_name;              // NAME_BUFFER_BYTES
    wchar_t* guild_name;             // NAME_BUFFER_BYTES
    id_name_record* map_record;
    id_name_record* target_record;   // the default record when none
    fight_summary* fight_history;    // newest archived fight

    // History selection, shared by the windows and the window-data pass.
    u32 history_archive_shown;
    u32 history_changed;
    u32 history_reset_request;
    fight_summary* history_select_request;
    fight_summary* history_shown;

    id_name_record* default_record;  // name "0": every failed named-id lookup
    id_name_record* wvw_record;      // empty name: the target record of WvW-like fights
    pool* builtin_gadgets;           // 12-byte boss_encounter_entry records
    skill_row* skills;               // skill_count rows (at least one)
    pool* named_lists[NAMED_LIST_COUNT]; // id_name_record lists
    stat_column* stat_columns;       // the statistics column table
    // Sort state of the statistics comparators; a window clears all three
    // before it sorts.
    f32 sort_max;                    // the largest finite value recorded
    u16 sort_by_column;              // set by every column, profession and subgroup comparator
    u16 format_has_active;           // a format comparator met an active agent with a value
    fact_formula_fn fact_formulas[FACT_FORMULA_COUNT];
    fact_combine_fn fact_combine[FACT_COMBINE_COUNT];
    msg_handler_fn* msg_handlers;    // MSG_HANDLER_COUNT, by incoming message id
    msg_handler2_fn* msg_handlers2;  // the second dispatch hook's table
    f32* level_table;                // LEVEL_TABLE_COUNT
    u64 fallback_target_id;          // reported as target when no target agent is valid
    u8 pass_counter;                 // the window-data pass, wrapping
    // Counted by every dispatched message on every game thread, beside
    // fields the APC thread reads for every event (the own agent, the map
    // kinds): on one cache line, each count would take the line from it.
    u8 message_count_apart_before[CACHE_LINE_BYTES];
    u8 message_count;                // dispatched game messages, wrapping
    u8 message_count_apart_after[CACHE_LINE_BYTES];
    agent* target_slot1;             // written by the target-changed hook
    agent* target_slot0;
    agent* self;                     // the tracked own agent; the null agent until found
    u64 map_entry;                   // the game's content entry of the current map
    u16 map_wvw, map_pve, map_simoff, map_1154, map_missing; // current map kinds
    u16 nobody_in_combat;            // set by each fight tick, cleared by a squad member in combat
    u32 squad_seen;                  // squad members seen this tick
    u32 squad_in_combat;             // living members in combat this tick
    u32 squad_size;                  // squad size of the last tick
    agent* tag_agent;                // the squad's tag agent (the null agent when none)
    f32 squad_position_sum[3];
    f32 squad_reference[3];
    f32 fight_seconds;               // 0.1 per fight tick
    f32 shown_seconds;
    u32 squad_kills;
    u32 squad_kill_participations;
    u32 squad_downs;                 // downs and deaths of squad members (game message handlers)
    u32 squad_deaths;
    f32 squad_markers[SQUAD_MARKER_COUNT][3];
    // Built each 100 ms by the window-data pass from the exclude settings
    // (g_core.settings.exclude), which also hold the reset and combat-time
    // rules the model reads.
    u8 exclusion_mask;

    // Reference values read from the game's content.
    u32 category_refs[CATEGORY_REF_COUNT];
    u32 fact_type_refs[FACT_TYPE_REF_COUNT];
    u32 effect_codes[EFFECT_CODE_COUNT];
    u32 class_refs[CLASS_REF_COUNT];
    u32 fact_kind_refs[FACT_KIND_REF_COUNT];
    u32 map_ref_types[MAP_REF_COUNT];
    u16 content_refs[CONTENT_REF_COUNT];

    u32 skill_count;                 // rows of the built skill table; 0 until built
    u32 trait_count;                 // bits of every trait bitset
    u32 type370_count;
    u32 effect_id_limit;             // largest placed-effect id + 1 seen
    u32 marker_id_limit;             // largest marker id + 1 seen

    // The record of each id with a live record (AGENT_ID_COUNT entries), so
    // that an address read from game memory is only ever compared with the
    // system's own records, never dereferenced before it is known to be one.
    agent** records;

    // The combat log and the extensions; empty until system_objects_init
    // fills it.
    combat_outputs outputs;
};

static_assert(offsetof(combat_context, agent_list_lock) == OBJECT_LOCK_OFFSET, "object_lock takes the agent-list lock");
MEM_FIELDS_LINE_APART(combat_context, local_sequence, fight_lock);
MEM_FIELDS_LINE_APART(combat_context, fight_lock, fight_events);
MEM_FIELDS_LINE_APART(combat_context, pass_counter, message_count);
MEM_FIELDS_LINE_APART(combat_context, message_count, target_slot1);

extern combat_context g_combat;

// Builds the context (during start-up): zero-fills it (its outputs empty),
// sets next_serial to 2000, both sequences to 1, the five unread category
// values to 0xFFFF, and allocates
// every table, ring, list, lock and record of the object. It does not create
// the three permanent agents (agents_create_permanent does). Cannot fail:
// exhausted memory raises the heap's exception.
void combat_context_init(combat_context* context);

// Slots per block of the context's lists of records of record_bytes: as many
// as multiplier times the configured pool block size holds (at least 1).
u32 context_slots_per_block(u32 record_bytes, u32 multiplier);
// An empty list of the shape of old (its slots per block and slot size).
pool* context_list_fresh(pool* old);
// Releases the list in *slot and puts an empty one of the same shape there.
void context_list_replace(pool** slot);

// ---- agent lookups --------------------------------------------------------

// The record of a game agent object, or the null agent: the object's id must
// have its present byte set, the object must carry the tag of one of the
// system's live records, that record's id must be the object's id, and the
// record must be valid (agent_is_valid).
agent* agent_lookup(combat_context* context, u64 game_agent);
// The same without the validity test.
agent* agent_lookup_unchecked(combat_context* context, u64 game_agent);
// The record of a game character object's agent (checked or not).
agent* agent_lookup_character(combat_context* context, u64 character);
agent* agent_lookup_character_unchecked(combat_context* context, u64 character);
// The record of the agent any game object belongs to (the game's own answer,
// game_call_object_agent), checked.
agent* agent_lookup_ref(combat_context* context, u64 object);
// The record of a game agent id, as the hooks look it up: the game's agent
// object of the id, unchecked; the null agent when either fails.
agent* agent_lookup_id(combat_context* context, u32 id);
// The live record added under id without asking the game (the null agent
// when none); what the periodic passes walk the instance list with.
agent* agent_of_id(combat_context* context, u32 id);
// The live record with that serial, or the null agent; serial 0 finds
// nothing. Walks the instance list.
agent* agent_find_serial(combat_context* context, u64 serial);

// The tracked own agent when its character's flags have bit 3 set, else the
// null agent.
agent* self_agent(combat_context* context);
// Target slot 1 (which != 0) or 0 when valid, else the null agent.
agent* target_agent(combat_context* context, u32 which);
// 0 while an archived fight is shown or a fight target is set; else the
// serial of target slot 0 when it is valid and not 0, else
// fallback_target_id.
u64 target_agent_serial(combat_context* context);

// The name records live in their own headers; every user of the context
// reads them.
#include "combat/named_ids.h"
#include "combat/skill_table.h"
