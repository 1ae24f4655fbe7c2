// What the game says about the current map and the player's place in it:
// the map's type and kind by the content tables' references, and whether the
// game is in play.
#pragma once

#include "runtime/types.h"

struct core;

// The map type of the current map's definition; 0 with no map or definition.
i32 core_map_type(core* c);
// The game is in play: its interface is not in the out-of-game state, and the
// own agent is valid with bit 5 of its game status byte set.
#define GAME_UI_NOT_IN_GAME 10
#define GAME_STATUS_IN_PLAY 0x20
bool core_in_game(core* c);
// The current map is of the simulation-disabled kind (or is map 350). A
// reference type not read yet matches nothing.
bool core_map_sim_disabled(core* c);
// The current map is a World-versus-World map. A reference type not read yet
// matches nothing.
bool core_map_is_wvw(core* c);
