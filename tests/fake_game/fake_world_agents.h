// Agents in the fake game world: game agent objects with their body,
// character, gadget or attack-target object, health, transform and player
// objects, found by id through the game's agent function; the squad; the
// game's content definitions; and the game's two text functions. See
// README.md.
#pragma once

#include "fake_game/fake_layout.h"
#include "fake_game/fake_world.h"

struct agent;

// The run-time character offsets (FAKE_R61, FAKE_R62, FAKE_R63_*) and every
// other offset of the objects below are those of fake_layout.h;
// fake_agents_begin sets the run-time ones as the pattern table would.

// One game agent and the objects around it. Every pointer is an object of
// the scenario.
struct fake_agent {
    u16 id;
    u64 game_agent;    // +12 id, +16 body, +56 itself, +66 type word, +72 status, +80 transform
    u64 body;
    u64 character;     // body - 72; its function table holds the master and player slots
    u64 gadget;        // body - 48
    u64 attack_target; // body - 16
    u64 health;        // +12 current, +16 maximum, +40 barrier
    u64 values;        // +300 profession, +172/+512 level, +224/+564 effective level
    u64 transform;     // +16 position, +28 velocity, +40 facing (three f32 each)
    u64 player;        // players: +32 the character, +104 the name, +120 the identity
    u64 member;        // players: the group member entry, +640 the account name
    u64 master;        // the character object the master slot answers (0: none)
};

// Removed records and released pools go soon in a replay, whose script runs
// far faster than the game's clock (the product keeps them 10 s of real
// time): the delay the fixture and the scenario tool set; a test of a delay
// sets its own.
#define FAKE_DESTROY_DELAY_MS 20

// Builds, for each scenario: the offsets above, the game's agent function,
// the character slots, the transform slots and the text functions. Called by
// fake_agents_test's SetUp; fake_game_end forgets the agents.
void fake_agents_begin();

// A game agent of the kind (0x3000 player, 0x2000 non-player character, 10
// gadget, 11 attack target) under id, valid (self link and status bit 3),
// with a body and the object of its kind. Players get a player object with
// a group member entry that is not in the squad.
fake_agent* fake_agent_make(u16 id, u16 kind);
// The game no longer knows the agent: its status byte reads 0 (not valid).
void fake_agent_gone(fake_agent* f);
// Character fields (the offsets above): the flags byte, the life state, the
// species id, the team word and the attitude code.
void fake_agent_flags(fake_agent* f, u8 flags);
void fake_agent_set_position(fake_agent* f, f32 x, f32 y, f32 z);
void fake_agent_set_facing(fake_agent* f, f32 x, f32 y, f32 z);
void fake_agent_set_velocity(fake_agent* f, f32 x, f32 y, f32 z);
// A player's name (UTF-16 in the player object, and the game text of the
// character's name code, which the system asks for a player outside the
// squad; empty: neither), identity, account name and squad membership.
void fake_player_name(fake_agent* f, const wchar_t* name);
void fake_player_identity(fake_agent* f, u8 first_byte);
void fake_player_account(fake_agent* f, const wchar_t* account);
void fake_player_in_squad(fake_agent* f, bool in_squad);
// The game's squad: active, with these members' subgroups (counted from 0 as
// the game does).
void fake_squad_member(fake_agent* f, u32 game_subgroup);
// The player leaves the game's squad: its entry goes from the list, and its
// member object no longer counts it in.
void fake_squad_leave(fake_agent* f);
// A player of the game's squad: profession, identity, name and account in
// its game objects, and the squad's entry with its subgroup.
fake_agent* fake_squad_player(u16 id, u16 profession, u8 identity, const wchar_t* name, const wchar_t* account,
                              u32 game_subgroup);

// A content definition (or entry: both content functions answer from one
// table) for (id, type).
void fake_content_def(u32 id, u32 type, u64 definition);

// The game's texts: code -> text. Requests are held until fake_text_reply
// answers every request handed to the game so far (a code without text is
// answered with an empty text). Returns the number answered.
void fake_text_set(u32 code, const wchar_t* text);
u32 fake_text_reply();
// Requests the game has been handed and not yet answered.
u32 fake_text_pending();

// The system's agent of a fake agent: constructed and added as the
// agent-created hook does.
agent* fake_agent_add(fake_agent* f);

// Removes every record the scenario added and destroys it at once (the
// destruction delay is not waited for), so the next scenario starts with no
// agents. Called by fake_agents_test's TearDown.
void fake_agents_clear();

// Waits until no pool release is pending and the counted heap blocks have
// stayed the same for 200 ms (pools and records released earlier are
// destroyed on timer threads) and returns them. Gives up after the tests'
// wait deadline.
u64 fake_heap_settle();
