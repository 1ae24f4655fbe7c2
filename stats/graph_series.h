// The per-second series of the agent details graph, built from the agent's
// event pool over its statistics window: the damage rate with its target
// part, and on request a buff series, a skill series and a target series.
// Each builder makes fresh zeroed arrays, fills them without a lock and
// swaps them into the agent's tables under its lock, freeing the previous
// ones. The sums come from running values that read only the events added
// since the last build (stats/graph_running.h), or from a walk over the
// whole window when those are switched off or in use by another build:
// both give the same figures. Sums are made exactly (whole numbers, buff
// time in whole milliseconds) and turned into points once.
//
// The series follow the side the agent's open details window chose
// (incoming + 2 x friendly); without an open details window no event
// matches and every point stays 0.
#pragma once

#include "runtime/types.h"

struct agent;

// The fewest points a graph is built for; a smaller (or negative) request
// counts as this.
#define GRAPH_POINTS_MIN 4
// The damage rate's window when the details window asks for none.
#define GRAPH_RATE_DEFAULT_MS 3500
// The skill series counts in quarter seconds.
#define SKILL_SERIES_UNIT_MS 250

// The damage series: graph_all and graph_target, graph_points_used points,
// graph_max (at least 1), graph_origin.
void agent_build_graph_series(agent* a);
// The buff series of series_buff - 1 (only for a buff whose skill row has
// its squad_pair flag): buff_holder and buff_applier, their maxima, and the
// average stacks at the agent's hits.
void agent_build_graph_series_b(agent* a);
// The skill series of series_skill - 1: skill_damage, skill_zero_hits and
// skill_other in quarter seconds, with their maxima (at least 1).
void agent_build_graph_series_c(agent* a);
// The target series of series_target - 1: target_sum per second and
// target_max (at least 1).
void agent_build_graph_series_d(agent* a);

// The point count of a request: at least GRAPH_POINTS_MIN.
u32 graph_points_of(i32 requested);
