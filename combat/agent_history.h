// The windows of time and events over which an agent's statistics are
// computed, and the agent's view of an archived fight.
#pragma once

#include "runtime/types.h"

struct agent;
struct fight_summary;
struct pool;

// Start and end (ms, both included) and the event list to read.
struct stats_window {
    u64 start;
    u64 end;
    pool* events;
};

// The agent's statistics window: its custom range; else its history view;
// else its current combat (when it has hits in the running fight, or combat
// time starts immediately on entry, or follows the squad while a fight runs,
// or it has no fight record, or it is in combat) over its own events; else
// its newest fight record, whose profession and elite its stat block takes.
void agent_stats_window(agent* a, stats_window* out);
// Only start and end: the history view's, else combat_last - combat_length
// to combat_last. The event list is the agent's own.
void agent_fight_window(agent* a, stats_window* out);

// Shows an archived fight for the agent: builds its history view (allocated
// once) from the fight's events of this agent (a minion's as its master's),
// oriented for it and restricted to the kinds the histories keep, with the
// window from the fight's start and the agent's combat; the fight's stored
// stat block of the agent (zeros when it has none) becomes its current
// block.
void agent_select_history(agent* a, fight_summary* fight);
// Frees the agent's history view (its list goes to pool_release).
void agent_history_free(agent* a);
