// The stand-in game's world: its game objects at the offsets the system's
// readers use (tests/fake_game/fake_layout.h, shared with the fake world of
// the tests), its content, squad and texts, the game functions the
// stand-in's code reaches, and the player that turns a script's steps into
// code-site passes and game messages (world_play.cpp).
//
// Links nothing of the system; it includes a few of the system's headers for
// the game's constants (agent kinds, attitudes, life states, flag bits) and
// the combat-text record's layout, which are the game's.
#pragma once

#include "scenario/scenario.h"
#include "standin/standin_abi.h"

#include <string>
#include <vector>

// A zero-filled object of the world, 16-byte aligned; lives until the process
// ends.
u64 world_object(u32 bytes);

template <typename T> inline void world_put(u64 object, i64 offset, T value)
{
    memcpy((void*)(object + offset), &value, sizeof value);
}
template <typename T> inline T world_take(u64 object, i64 offset)
{
    T value;
    memcpy(&value, (const void*)(object + offset), sizeof value);
    return value;
}

// One agent of the world and its objects (as the fake world's fake_agent).
struct world_agent {
    u16 id;
    u16 kind;               // AGENT_KIND_*
    u32 script_index;       // its index among the script's agents
    u64 game_agent;
    u64 body;
    u64 character;          // players and non-player characters
    u64 gadget;             // gadgets
    u64 health;
    u64 values;
    u64 transform;
    u64 player;             // players
    u64 member;
    u64 effects;            // the character's effect list
    u64 master;             // the master's character object, 0 for none
    bool present;           // the game knows it (appeared, not left)
};

// The world's objects: created by world_build, looked up by the game
// functions.
struct world_state {
    std::vector<world_agent*> agents;
    u64 context = 0;        // the game context; +16 the content root
    u64 content_root = 0;
    u64 squad = 0;
    u32 squad_count = 0;
    u64 agent_table = 0, character_table = 0, transform_table = 0, group_table = 0, player_table = 0;
    u64 effect_list_table = 0;
    u64 frame = 0;          // the game frame the dispatch sites read (rbp)
    u64 scratch = 0;        // memory the game code writes in passing
    u64 map_word = 0;       // the map id the map data site compares with
    u32 map_id = 0;
};

extern world_state g_world;

// ---- objects and content (world_objects.cpp) -------------------------------------

// Builds the function tables, the game context, the squad, the frame and
// scratch objects and the start-up check's content entry.
void world_build();
// A game agent of the kind under id (status in use), with its body, its
// character or gadget object, health, values, transform and, for players,
// the player and group member objects. Not yet present.
world_agent* world_agent_make(u16 id, u16 kind);
world_agent* world_agent_of_id(u64 id);
void world_player_name(world_agent* a, const std::wstring& name);
void world_player_account(world_agent* a, const std::wstring& account);
// A build whose elite specialisation is the one given (players without one
// have no build object).
void world_player_elite(world_agent* a, u16 specialisation);
void world_player_identity(world_agent* a, u8 first_byte);
void world_squad_member(world_agent* a, u32 game_subgroup);
// A content definition (or entry) for (id, type).
void world_content(u32 id, u32 type, u64 definition);
// A text of the game for a text code.
void world_text(u32 code, const std::wstring& text);
// Answers every text request the game has been handed (on the game thread).
void world_texts_answer();

// A game effect of skill on an agent's effect list; its stack id is the key.
u64 world_effect_add(world_agent* a, u32 skill, u32 stack, u32 duration, world_agent* source);
// The effects of skill on the agent's list, taken off the list.
std::vector<u64> world_effects_take(world_agent* a, u32 skill);

// Content types and the values the game keeps.
#define WORLD_CONTENT_MAP 41
#define WORLD_CONTENT_SKILL 60
#define WORLD_CONTENT_SPECIES 63
#define WORLD_CONTENT_CHECK_TYPE 304
#define WORLD_CONTENT_CHECK_ID 9
#define WORLD_CONTENT_CHECK_FIELD 168
#define WORLD_CONTENT_CHECK_VALUE 4

// ---- the player (world_play.cpp) -------------------------------------------------

// The host the executable lent (pass, window messages).
extern const standin_host* g_host;
