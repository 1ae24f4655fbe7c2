// The turning of an agent's pending buff applications into estimated
// buff-damage events.
#pragma once

#include "runtime/types.h"

struct agent;
struct pool;

// Turns pending buff records into buff-damage events and clears the pool;
// returns the clearing's result, 0 when nothing was done.
u32 agent_flush_buff_estimates(agent* a, pool* pending, u32 mode);
