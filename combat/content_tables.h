// The game-mode tests of skill facts and log records: a fact or record names
// the mode it applies in, and the current mode comes from an agent's mode
// flags or, without them, from the current map's kinds.
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;

// Mode kinds: 1 PvE, 2 World versus World, 3 simulation disabled; 0 none.
u32 game_mode_kind(combat_context* context, const agent* a);
// True for code 0; 1 or 4 in kind 1; 3 in kind 2; 2 in kind 3; 5 when the
// map reports a level; false for every other code. a may be null.
bool game_mode_matches(combat_context* context, u32 mode, const agent* a);
