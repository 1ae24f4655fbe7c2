// The periodic per-agent work: the 100 ms poll of an agent's game values
// and the 10 ms cast and agent ticks. None takes the agent's lock but for
// the statistic fields it changes, which the worker thread's accounting
// changes under it too.
#pragma once

#include "runtime/types.h"

struct agent;

// The range of "near" (the own agent, the squad's reference point).
#define NEAR_RANGE 5000.0f

// Every 100 ms from the fight tick, for every valid instance agent:
// - players: the identity sum of gear and build; with reset_on_buildchange
//   a changed sum clears the cumulative statistics (not the first sum seen,
//   which is only recorded), and a changed build key (sum + weapon set)
//   sets refresh_pending;
// - a living minion above level 1 of a player counts in its master's two
//   minion counters (the second only when its class value is not 8); a
//   character's or player's own poll closes its counters into the last-poll
//   values;
// - a non-player character without its final name takes its species' name
//   once it arrived; a gadget's mark follows its gadget mark while it is
//   near the own agent (else 0), and a gadget or attack target near the own
//   agent sets near_self_once;
// - while a squad fight runs: every 240 ms the changed values are stored
//   and reported (health, barrier, maximum health but for players,
//   position, velocity, facing, breakbar state, a breakbar fraction of at
//   most 1.0), on every poll the targetable word (never for gadgets) and
//   the team;
// - in combat: the combat pulse at most every 200 ms;
// - near_squad and near_self (always 1 on maps of the 1154 type);
// - squad members: the whole-life seconds and distances, the idle, moving,
//   damage, tag-distance, minion and active accumulators of the stat block
//   in 0.1 s steps, the squad counters and position sums of the tick; a
//   character or player of the squad in combat, near the own agent and not
//   dead clears nobody_in_combat.
void agent_poll(agent* a);
// Every 10 ms: the cast progress (agent_cast_step; after the row's cast-end
// time the threshold: synthetic_skill 23280 and, for an agent with the
// synthetic-hit flag, the marker hit 23279 with its effects' records),
// then the agent tick: on a new game tick the attributes when dirty; once
// a game second (25 ticks) while strikes are pending, the pending records
// become estimates and the effects' one-second tick fills them again.
// Game ticks are compared by signed difference, across the tick's wrap.
void agent_cast_tick(agent* a);
void agent_tick(agent* a);
// The cast progress of one 10 ms step: 0.01 s, unscaled without a cast row,
// for a row of fixed speed or with the breakbar state 0; otherwise divided
// by max(100 - effective attribute 16, 66.666) / 100.
f32 agent_cast_step(agent* a);
