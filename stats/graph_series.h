// The per-second series of the agent details graph, built from the agent's
// event pool over its statistics window: the damage rate with its target
// part, and on request a buff series, a skill series and a target series.
// Each builder makes fresh zeroed arrays, fills them without a lock and
// swaps them into the agent's tables under its lock, freeing the previous
// ones.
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

// Spreads units (buckets' worth of time) over the buckets from position x
// on, each piece times sign: the first bucket takes what is left of it, each
// next one a whole bucket, until nothing remains. Buckets outside 0 to n - 1
// are skipped. The buff series of the details and Area Graphs windows.
void graph_spread(f32* buckets, u32 n, f64 x, f64 units, f32 sign);

// The point count of a request: at least GRAPH_POINTS_MIN.
u32 graph_points_of(i32 requested);
