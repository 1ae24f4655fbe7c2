// The windows of time and events over which an agent's statistics are
// computed, and the agent's view of an archived fight.
#pragma once

#include "runtime/pool.h"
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

// The choice of an archived fight for many agents at once, made over several
// calls: one walk of the fight's events hands each one to the members it
// concerns, so that the choice costs the fight's length once rather than
// once per member, and a caller with a deadline can spread it. The views
// are built apart and installed together; until then the agents keep what
// they show.
struct history_member {
    agent* a;
    u64 serial;
    struct agent_history_view* view; // being built
    u8 started, closed;
};
struct history_build {
    fight_summary* fight;    // null while no choice is being built
    history_member* members;
    u32 count, capacity;
    u32* by_serial;          // member indexes sorted by serial
    pool_iter it;
    const struct combat_event* next; // the next event to read; null at the end
};
// Starts building the choice of fight for the agents (an earlier build is
// cancelled; a null fight leaves none).
void history_build_start(history_build* b, fight_summary* fight, agent* const* agents, u32 count);
// Reads on until the clock (time_qpc in microseconds) passes deadline_us, 0
// for no limit. Returns true once every event of the fight was read; false
// while there is more, or no build.
bool history_build_step(history_build* b, u64 deadline_us);
// Makes each member's view its history view, as agent_select_history does,
// skipping the members that still_member (when given) says are gone; then
// the build is empty.
void history_build_install(history_build* b, bool (*still_member)(const agent* a, u64 serial));
// Frees what was built; the build is then empty.
void history_build_cancel(history_build* b);
