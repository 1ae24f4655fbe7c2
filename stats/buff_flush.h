// The turning of an agent's pending buff applications into estimated
// buff-damage events.
#pragma once

#include "runtime/types.h"

struct agent;
struct pool;

// Turns pending buff records (120-byte event-shaped records: source and
// target agents, skill, value in ms, result) into buff-damage events and
// clears the pool. The records with a skill id are taken out and the pool
// cleared in one hold of its lock; they are valued after it, oldest first
// (buff_apx_value with the record's value as duration, mode as the direct
// flag and its result as the moving override); the estimates of at least 0
// are summed per (source, target, skill) and each sum is emitted rounded,
// in the order of first appearance. A record appended meanwhile waits for
// the next flush. Returns the clearing's result; 0, with nothing done, when
// the pool is null or empty or its lock is held elsewhere.
u32 agent_flush_buff_estimates(agent* a, pool* pending, u32 mode);
