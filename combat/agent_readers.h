// The readers of an agent's game objects, and the walks over its game effect
// lists. Each reader first requires a valid agent (agent_is_valid) of the
// kinds it serves and a found pattern offset where it uses one; every read is
// guarded, and a null object, an invalid agent, a missing offset or a faulted
// read gives the reader's stated default. Any thread, no lock.
//
// Game objects reached from an agent: the body is the pointer at +16 of the
// game agent object; the character object is body - 72 (non-player
// characters and players), the gadget object body - 48, the attack-target
// object body - 16. R61 and R62 are the offsets of pattern rows 61 and 62,
// R63[n] the values of row 63.
#pragma once

#include "runtime/types.h"

struct agent;

#define BODY_CHARACTER_BACK 72
#define BODY_GADGET_BACK 48
#define BODY_ATTACK_TARGET_BACK 16

// The largest finite f32: the distance of an unreadable position, so every
// test for being within a range fails.
#define AGENT_DISTANCE_UNKNOWN 3.40282347e+38f

// Life states of a character.
#define LIFE_ALIVE 0
#define LIFE_DEAD 1
#define LIFE_DOWNED 2
#define LIFE_UNKNOWN 3

// Valid: not none, its id's present byte set, the game agent object confirms
// itself (+56 equals it) and its status byte has bit 3 set and bits 1 and 2
// clear.
bool agent_is_valid(const agent* a);

// One agent's game objects as one event reads them: the validity and the
// body are read once, the character found from the body, and the attitude
// code and the transform read at their first use and kept. The *_of readers
// take them instead of reading again; each gives what its plain form gives
// when the game objects have not changed meanwhile.
struct agent_objects {
    u64 body;          // 0 when the agent is not valid
    u64 character;     // characters and players: body - 72; else 0
    u64 transform;     // once transform_read
    u32 attitude_code; // once attitude_code_read
    u8 valid;
    u8 transform_read;
    u8 attitude_code_read;
};
void agent_objects_read(const agent* a, agent_objects* out);

u64 agent_body(const agent* a);                 // the body object; 0
u64 agent_character(const agent* a);            // characters and players; 0
// The player's character (u64 at +32 of the player object), returned only
// when it is the agent's character object; else 0.
u64 game_read_player_character(u64 player, const agent* a);
u64 agent_gadget_object(const agent* a);        // gadgets; 0
u64 agent_attack_target_object(const agent* a); // attack targets; 0

// Players: profession; gadgets and attack targets: species with the upper 16
// bits set; others: species. From the record; needs no valid agent.
u32 agent_class_id(const agent* a);
// The elite value of agents that are not players, in log rows and in the
// descriptions handed to extensions.
#define AGENT_ELITE_NONE 0xFFFFFFFFu
u8 agent_object_flags(const agent* a);          // the game agent's status byte; 255
u32 agent_attitude_code(const agent* a);        // characters: character + R61; gadgets: body + 52; 4
// f32 at +40 of the health object; with all 0, players and characters of body
// type 8 give 0; gadgets and attack targets 0. Default 0.
f32 agent_barrier(const agent* a, u32 all);
u64 agent_breakbar_object(const agent* a);      // character + R61 + 8; body + 312; 0
u16 agent_breakbar_state(const agent* a);       // u16 at +64 of the breakbar object; 3
f32 agent_breakbar_fraction(const agent* a);    // f32 at +68 of the breakbar object; -1
u64 agent_effect_list(const agent* a);          // character + R61 + 16; gadget + 368; 0
u16 agent_life_state(const agent* a);           // character + R62 + 16: LIFE_*; 3
u64 agent_gear_object(const agent* a);          // character + R63[3]; 0
u8 agent_character_flags(const agent* a);       // character + R62: CHARACTER_FLAG_*; 0
u16 agent_team_word(const agent* a);            // character + R62 + 296; 0
u8 agent_body_type(const agent* a);             // low byte of character + R62 + 2; 32
u16 agent_gear_set_selector(const agent* a);    // character + R61 + 24; 3
u16 agent_profession(const agent* a);           // players: +300 of the object at character + R63[0]; 0
// Characters: the life state (3 unreadable); gadgets: 1 when the health
// fraction is 0, else 0; others 3.
u16 agent_target_state(const agent* a);
u32 agent_gadget_level(const agent* a);         // body + 520; 4
u16 agent_gadget_id(const agent* a);            // sum of five u16 at gadget + 588..596; 0
u64 agent_health_object(const agent* a);        // character + R63[2]; body + 480; 0
// f32 at +16 of the health object; with all 0, players and characters of body
// type 8 give 0. Default 0.
f32 agent_max_health(const agent* a, u32 all);
// f32 at +12 over f32 at +16 of the health object; 0 (also for a maximum of 0).
f32 agent_health_fraction(const agent* a);
// Attack targets: their master's; gadgets: the gadget level; characters: the
// u16 at +512 of the object at character + R63[0] when its u16 at +172 is
// not 0. Default 0.
u16 agent_level(const agent* a);
// As agent_level with +224 and +564.
u16 agent_effective_level(const agent* a);
u16 agent_read_species_id(const agent* a);      // character + R61 - 32; gadgets: the gadget id; 0
u16 agent_team_id(const agent* a);              // characters: the team word; 0
bool agent_in_combat(const agent* a);           // bit 5 of the character flags; false
bool agent_is_moving(const agent* a);           // the transform's velocity is not 0; false
bool agent_position(const agent* a, f32* out);  // the transform's position; false
bool agent_facing(const agent* a, f32* out);    // the transform's facing; false
u32 agent_attitude_code_of(const agent* a, agent_objects* o);
u8 agent_character_flags_of(const agent_objects* o);
u16 agent_team_word_of(const agent_objects* o);
u16 agent_target_state_of(const agent* a, const agent_objects* o);
u16 agent_life_state_of(const agent_objects* o);
f32 agent_barrier_of(const agent* a, const agent_objects* o, u32 all);
f32 agent_health_fraction_of(const agent* a, const agent_objects* o);
u16 agent_level_of(const agent* a, const agent_objects* o);
bool agent_is_moving_of(const agent* a, agent_objects* o);
bool agent_position_of(const agent* a, agent_objects* o, f32* out);
bool agent_facing_of(const agent* a, agent_objects* o, f32* out);
bool agent_velocity_of(const agent* a, agent_objects* o, f32* out);
// The targetable word: players and characters 1 while bit 1 of the byte at
// character + R62 + 4 is clear, else 0; attack targets bit 0 of the u16 at
// +52 of their object (0 when unreadable); every other kind 1.
u16 agent_targetable_of(const agent* a, const agent_objects* o);
// Distance of two positions; AGENT_DISTANCE_UNKNOWN when it is not finite.
f32 agent_point_distance(const f32* p, const f32* q);
// Distance from the agent's position; AGENT_DISTANCE_UNKNOWN when unreadable.
f32 agent_distance_to_point(const agent* a, const f32* point);
f32 agent_distance(const agent* a, const agent* b);
bool agent_has_buff(const agent* a, u32 id);    // bit id of the buff set when id < skill count
bool agent_has_trait(const agent* a, u32 id);   // bit id of the trait set when id < trait count
bool agent_is_self(const agent* a);             // not the null agent, and self_agent
// (next_tick - current game tick) x 40 ms when positive, else 0.
u32 agent_ms_to_tick(const agent* a);

// ---- effect-list walkers --------------------------------------------------
// A game effect list (host/game_readers.h: count at +32, 24-byte entries in
// the array at +40, each a u64 key and the effect pointer at +8) is walked in
// order, count and array read again before every entry, while the owner
// agent (the record of the list's owner object at +176) is valid. A fault
// ends the walk.

// The first effect whose skill row's buff class is buff_class; 0 when none.
u64 game_effect_find_by_class(u64 list, u32 buff_class);
// The first effect with that skill id; 0 when none.
u64 game_effect_find_by_skill(u64 list, u32 skill_id);
// The effect of the first entry whose key (a stack id) equals key; 0 when none.
u64 game_effect_find_by_key(u64 list, u64 key);
// The number of effects with that skill id; a fault or an owner that stops
// being valid ends the count with what was counted so far.
u32 game_effect_count_by_skill(u64 list, u32 skill_id);

// The owner agent of an effect list: the record of the game agent of its
// owner object (u64 at +176).
agent* game_effect_list_owner(u64 list);

// Test seam: the validity test the walkers apply to the owner agent before
// every entry. Null restores agent_is_valid.
typedef bool (*effect_owner_check_fn)(const agent* owner);
void game_effect_set_owner_check(effect_owner_check_fn check);
