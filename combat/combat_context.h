// The one combat state object. Until the combat Parts fill it, only the shape
// that other modules rely on exists: one 64-bit field, then the agent-list
// lock, which object_lock takes; then the few fields the guarded game access
// reads (the null agent, the skill table and two groups of reference values
// read from the game's content).
//
// Also the two records that hold names fetched from the game: skill rows and
// named ids.
#pragma once

#include "runtime/types.h"

struct agent;
struct fact_modifier;
struct text_request;

// Reference values read from the game's content when the skill table is
// built; 0 until then.
#define EFFECT_CODE_COUNT 5      // effect code of skills 38134, 725, 718, 740, 1122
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

// Name states of skill rows and named ids.
#define NAME_STATE_IDLE 0
#define NAME_STATE_REQUESTED 1
#define NAME_STATE_ARRIVED 2

// A named id: a species, gadget or map whose name is fetched from the game.
struct id_name_record {
    u64 name_build;   // the game's build value when the name arrived
    u64 request_time; // ms of the last request; 0 when none is outstanding
    u32 id;
    u16 name_state;   // NAME_STATE_*
    u8 tries;
    char name[128];   // the id as decimal text until the game's name arrives
};

// One row of the skill table; row 0 stands for every id at or above the
// skill count.
struct skill_row {
    char* name;              // 128-byte UTF-8 buffer
    u64 name_build;
    u64 name_request_time;   // ms; 0 when no request is outstanding
    u16 name_state;          // NAME_STATE_*
    u8 pass_stamps[2];
    u8 name_tries;
    u8 named;
    u64 definition;          // the game's skill definition (content type 60)
    u32 id;
    u8 fact_flags[2];
    u8 squad_pair;
    u8 facts_parsed;
    u8 trait_skill;
    u16 max_stacks;
    u8 stacking_kind;
    u8 buff_class;
    u8 buff_category;
    u8 effect_flags[8];
    u32 fact_count;
    fact_modifier* facts;
    // Cast timing in seconds, measured by game_call_skill_timing.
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
    void* handlers[4];       // per-skill handler slots 17 to 20
};

struct combat_context {
    u64 reserved;
    CRITICAL_SECTION agent_list_lock;
    agent* null_agent;       // what every failed lookup returns; null until built
    skill_row* skills;       // skill_count rows; null until built
    u32 skill_count;
    u32 effect_codes[EFFECT_CODE_COUNT];
    u16 content_refs[CONTENT_REF_COUNT];
    u32 map_ref_types[MAP_REF_COUNT];
};

extern combat_context g_combat;

// Row id when it is below the skill count, else row 0; null while the skill
// table does not exist.
skill_row* skill_row_get(combat_context* context, u32 id);

// The agent record of a game agent object, or the null agent. Arrives with
// the agent records; until then every lookup gives the null agent.
agent* agent_lookup(combat_context* context, u64 game_agent);

// The callback of every name request, on the game thread, with the decoded
// UTF-16 text; it owns and frees the request. Storing the name arrives with
// the named ids; until then the request is only freed.
void text_received(text_request* request, const wchar_t* text);
