// The callbacks of the walks over an agent's game effects
// (agent_for_each_effect): each receives the agent, the game effect object
// and a user value.
#pragma once

#include "runtime/types.h"

struct agent;

// Initial-buff modes of the report of an agent's current effects.
#define INITIAL_BUFF_COMBAT 1 // combat enter, target engaged
#define INITIAL_BUFF_FIGHT 2  // fight start

// Reports the effect as an initial buff; user is the mode. Arrives with the
// effect callbacks; until then nothing is reported.
void initial_buff_callback(agent* a, u64 effect, void* mode);
// Appends the synthetic-hit record of the effect to the pool in user.
// Arrives with the effect callbacks; until then nothing is appended.
void synthetic_hit_callback(agent* a, u64 effect, void* list);
