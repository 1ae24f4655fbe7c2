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
#include <utility>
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
    bool weapons_drawn;     // the weapon set was reported (row 19)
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
// A player's name: in its player object, and as the game text of its
// character's name code.
void world_player_name(world_agent* a, const std::wstring& name);
void world_player_account(world_agent* a, const std::wstring& account);
void world_player_identity(world_agent* a, u32 index);
void world_squad_member(world_agent* a, u32 game_subgroup);
// The player leaves the squad: its entry goes from the squad's list, and its
// member object no longer counts it in.
void world_squad_leave(world_agent* a);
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

// ---- what the attribute model reads (world_attributes.cpp) ----------------------

// Skill 738's facts tell the system that the content has fact tables.
#define WORLD_FACT_SKILL 738
// The category of the nth category reference skill is this + n; the
// stacking kind code the statistics leave out.
#define WORLD_CATEGORY_REF 10
#define WORLD_EXCLUDED_STACKING 38

// A skill's game definition (content type 60, effect data with empty fact
// tables), made on first use.
u64 world_skill(u32 id);
// The buff flag, the effect data's class and a stacking value of 1.
void world_skill_buff(u32 id, u32 buff_class);
// Appends a 72-byte fact, or a traited fact (a wide name and its value).
void world_skill_fact(u32 id, u32 type, u32 kind, f32 value, f32 per_level, f32 attribute, u32 mode, u32 flags);
void world_skill_traited(u32 id, const std::wstring& name, f32 value);
// The reference skills the content tables read (fact types and kinds,
// categories, stacking codes, classes, the requirement base) and the
// item-type reference, keeping what the script gave those skills.
void world_references();
// A species definition (content type 63, made on first use) and, when not
// null, its coefficient tables.
u64 world_species(u32 id, const f32* c, const f32* m);
// The agent's own and effective level in its values object.
void world_agent_level(world_agent* a, u16 level);
// A stat set of (game attribute id, value) pairs and the skill whose facts
// it adds (0: none).
u64 world_stat_set(const std::vector<std::pair<u32, f32>>& pairs, u32 skill);
// An upgrade object: its definition (id, tier count, a skill per tier) and
// its own stat set.
u64 world_upgrade(u32 id, u16 tier_count, const std::vector<u32>& tier_skills, u64 stats);
// An item in the slot of factor number slot (1 to 19) of the character's
// gear object, which is made on first use at the character's gear offset.
void world_gear_put(world_agent* a, u32 slot, u32 item_id, u16 type, f32 factor, u64 stats, u64 upgrade);
// The player's build object (made on first use): a trait entry (a single
// entry in reading order, or one of the three lists), the elite.
void world_build_trait(world_agent* a, u32 trait, u32 skill, u32 list);
void world_build_elite(world_agent* a, u16 elite);
void world_build_ensure(world_agent* a);
// The build object a player's build slot answers (0 for none).
u64 world_player_build(u64 player);

// ---- the player (world_play.cpp) -------------------------------------------------

// The host the executable lent (pass, window messages).
extern const standin_host* g_host;
