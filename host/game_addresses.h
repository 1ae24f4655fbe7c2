// Names of the entries of g_core.hooks.game_addresses: what the pattern table's
// rows 37 to 68 found in the game. Rows 60 and 63 fill several entries each
// (four level-scaling functions, seven values), every other row one. An
// entry is 0 while its row has not been found; every consumer tests for 0.
//
// Kinds of entry: a function address ("fn"), the byte offset of a virtual
// slot in a game object's function table ("slot"), or the byte offset of a
// field inside a game object ("field").
#pragma once

#include "runtime/core.h"

enum game_address_index : u32 {
    GAME_ADDR_AGENT_BY_ID = 0,          // row 37, fn: game agent object of an agent id
    GAME_ADDR_CHARACTER_PLAYER_SLOT,    // row 38, slot: player object of a character
    GAME_ADDR_CONTEXT,                  // row 39, fn: the game context object
    GAME_ADDR_THREAD_INIT,              // row 40, fn: the game's per-thread set-up
    GAME_ADDR_PLAYER_GROUP,             // row 41, fn: group object of a player
    GAME_ADDR_MEMBER_IN_SQUAD,          // row 42, fn: squad membership of a group member
    GAME_ADDR_SQUAD,                    // row 43, fn: the squad object
    GAME_ADDR_GUILD_NAME,               // row 44, fn: a guild's name
    GAME_ADDR_ROW45,                    // row 45, fn: stored, not read
    GAME_ADDR_CONTENT_ENTRY,            // row 46, fn: content entry by id and type
    GAME_ADDR_CONTENT_DEF,              // row 47, fn: content definition by id and type
    GAME_ADDR_ROW48,                    // row 48, fn: stored, not read
    GAME_ADDR_ITEM_FACTOR,              // row 49, fn: per-slot factor of an item
    GAME_ADDR_SKILL_TIMING,             // row 50, fn: a skill's cast timing
    GAME_ADDR_TEXT_HANDLE,              // row 51, fn: text handle of a text code
    GAME_ADDR_TEXT_REQUEST,             // row 52, fn: asynchronous text decoding
    GAME_ADDR_BUILD_ID,                 // row 53, fn: the client's build value
    GAME_ADDR_PING,                     // row 54, fn: ping
    GAME_ADDR_FRAMERATE,                // row 55, fn: frame rate
    GAME_ADDR_CHARACTER_MASTER_SLOT,    // row 56, slot: master of a character
    GAME_ADDR_CONTENT_ROOT_FIELD,       // row 57, field: content root in the game context
    GAME_ADDR_GROUP_MEMBER_SLOT,        // row 58, slot: a group's member entry of a player
    GAME_ADDR_TEXT_COMPOSE,             // row 59, fn: text handle composed from an id
    GAME_ADDR_LEVEL_TABLE,              // row 60, fn x 4: the level-scaling functions 0 to 3
    GAME_ADDR_CHARACTER_AGENT_FIELD = GAME_ADDR_LEVEL_TABLE + 4, // row 61, field: agent link of a character
    GAME_ADDR_CHARACTER_STATE_FIELD,    // row 62, field: state fields of a character
    GAME_ADDR_CHARACTER_VALUES,         // row 63, 7 u32 values (R63[0] to R63[6])
    GAME_ADDR_SET_VALUE_FIELD = GAME_ADDR_CHARACTER_VALUES + 7, // row 64, field: the set value
    GAME_ADDR_TRANSFORM_SLOT,           // row 65, slot: velocity of a transform object
    GAME_ADDR_PLAYER_BUILD_SLOT,        // row 66, slot: build object of a player
    GAME_ADDR_PLAYER_GUILD_SLOT,        // row 67, slot: guild of a player
    GAME_ADDR_FACT_RECORD_SIZE,         // row 68, the record size of the game's skill facts
    GAME_ADDR_END
};

// The four level-scaling functions of row 60.
#define GAME_LEVEL_TABLES 4

static_assert(GAME_ADDR_END == GAME_ADDRESS_COUNT, "every game address has a name");

// The entry, 0 when its row was not found.
inline u64 game_address(u32 index)
{
    return g_core.hooks.game_addresses[index];
}

// An offset entry (field or slot), as the 32-bit displacement the game's
// code uses; 0 when its row was not found.
inline u32 game_offset(u32 index)
{
    return (u32)g_core.hooks.game_addresses[index];
}
