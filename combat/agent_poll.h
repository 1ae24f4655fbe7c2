// The periodic per-agent work: the 100 ms poll of an agent's game values
// and the 10 ms cast and agent ticks.
#pragma once

#include "runtime/types.h"

struct agent;

// The range of "near" (the own agent, the squad's reference point).
#define NEAR_RANGE 5000.0f

// Every 100 ms from the fight tick, for every valid instance agent. A
// non-player character without its final name takes its species' name once
// the game sent it. Refreshes near_squad and near_self (always 1 on maps of the 1154 type) and, for a
// squad member, the squad counters of the tick: members seen, living
// members in combat and their position sums; a character or player of the
// squad in combat, near the own agent and not dead clears nobody_in_combat.
// The value events, minion counters and accumulators arrive with the agent
// polling.
void agent_poll(agent* a);
// Every 10 ms: the cast progress, then the agent tick. Arrive with the agent
// polling; until then nothing advances.
void agent_cast_tick(agent* a);
void agent_tick(agent* a);
