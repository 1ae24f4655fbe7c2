// The skill table: one row per skill id, with the skill's name fetched from
// the game, its game definition, flags and per-skill handlers. Row 0 stands
// for every id at or above the skill count, so every id has a row.
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;
struct combat_event;
struct fact_modifier;

#define SKILL_NAME_BYTES 128
// The game's content type of skill definitions.
#define CONTENT_TYPE_SKILL 60

// Indexes of the per-skill handler slots (slots 17 to 20 of the row).
#define SKILL_HANDLER_TICK_PROC 0
#define SKILL_HANDLER_REMOVAL 1
#define SKILL_HANDLER_DIRECT_HIT 2
#define SKILL_HANDLER_ATTRIBUTES 3

// The contracts of the handler slots. The tick-proc formula (slot 17) and the
// removal handler (slot 18) take the buff's source A, the carrier B, a third
// agent C and the skill id and return a value (0: no event; for removals a
// value truncating to -1 also means none). The direct-hit handler (slot 19)
// may change the event before it is queued.
typedef f32 (*skill_value_handler)(agent* a, agent* b, agent* c, u32 skill_id);
typedef void (*skill_hit_handler)(agent* source, agent* target, combat_event* e);
// The attribute handler (slot 20) adds into the attribute array being built
// for the agent, reading base (the base sheet the array builds on); a
// non-zero result replaces the row's generic facts.
typedef u32 (*skill_attribute_handler)(agent* a, f32* array, const f32* base);

// States of facts_parsed: the parse runs once, on whichever thread needs it
// first (stats/skill_facts.h).
#define FACTS_UNPARSED 0
#define FACTS_PARSING 1
#define FACTS_PARSED 2

// Indexes of the row's effect flags.
#define SKILL_FLAG_TIMED_A 0
#define SKILL_FLAG_KILL_BOOKKEEPING 1
#define SKILL_FLAG_GADGET 2
#define SKILL_FLAG_TIMED_B 3
#define SKILL_FLAG_SYNTHETIC_HIT 4
#define SKILL_FLAG_STRUCK_BACK 5
#define SKILL_FLAG_IMMUNITY 6
#define SKILL_FLAG_CROWD_CONTROL 7

struct skill_row {
    char* name;              // SKILL_NAME_BYTES UTF-8, published once; null until named
    u64 name_build;          // the game's build value when the name arrived
    u64 name_request_time;   // ms; 0 when no request is outstanding
    u16 name_state;          // NAME_STATE_*
    u8 name_tries;
    u8 named;
    u64 definition;          // the game's skill definition (content type 60)
    u32 id;
    u8 fact_flags[2];
    u8 squad_pair;
    u8 facts_parsed;         // FACTS_*: read with skill_facts_ready
    u8 trait_skill;
    u16 max_stacks;
    u8 stacking_kind;
    u8 buff_class;
    u8 buff_category;
    u8 effect_flags[8];      // SKILL_FLAG_*
    u32 fact_count;
    fact_modifier* facts;
    u16 proc_chance;         // percent, signed; from a proc-chance traited fact
    // Cast timing in seconds, measured by skill_row_measure_timing.
    f32 second_cast_time;
    f32 return_time;
    f32 expected_cast_time;
    f32 cast_end_time;
    u8 fixed_speed;          // low byte of the definition's flag word
    u8 timing_measured;
    u16 timing_effect_byte;  // the u8 at +114 of the skill's effect data
    u32 timing_value;        // the measuring record's u32 at +44
    u64 timing_object;       // the game's cast-timing object after the first call
    u64 timing_object_after; // the same after the second call
    void* handlers[4];       // per-skill handler slots 17 to 20 (SKILL_HANDLER_*)
};

// Row id when it is below the skill count, else row 0; null while the skill
// table does not exist.
skill_row* skill_row_get(combat_context* context, u32 id);

// The row of id (row 0 for an id at or above the skill count), named: the
// first time, it looks up the row's game definition, publishes its name
// buffer, writes text, or the row's id in decimal when text is null, parses
// the skill's facts when not done yet and marks the row named; then, when the
// row has a definition and no name request is outstanding, asks the game for
// the name (name_request). Every call parses the row's facts while they are
// not parsed (a missing definition is looked for again). Null while the
// skill table does not exist.
skill_row* skill_row_ensure_name(combat_context* context, u32 id, const char* text);

// Measures the cast timing of a skill definition (game_call_skill_timing)
// into the row of its id (row 0 for an id at or above the skill count): the
// fixed-speed flag, the timing values, the game's cast-timing objects and the
// timing-measured flag; the return and expected cast times of the timing
// object's last entries of each kind, and the second cast time from its
// first entry while the row's is still 0. Returns 1 after measuring; 0,
// without calling the game, when the definition or the game's function is
// missing or the skill table does not exist; 0 on a fault, the row then
// holding what was read before it.
u32 skill_row_measure_timing(combat_context* context, u64 skill_def);

// Allocates a zeroed table of count rows (at least 1), row i with id i.
skill_row* skill_table_alloc(u32 count);
