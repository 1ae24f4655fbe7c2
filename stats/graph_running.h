// The running values of an agent's details graph series: what the events
// of the window add to each series, kept from build to build, so that a
// build reads only the events that came since the last one (through an
// event feed, stats/event_feed.h) instead of the whole window. What they
// keep does not depend on the point count, the rate window or the window's
// length, which change from build to build; a change of what they depend
// on (the window's list or its start, the mask, the side, the chosen
// target, buff or skill) starts that series' values again from the
// window's first event.
//
// Values are kept so that a build gives exactly what a walk over the whole
// window gives: whole-number sums by time (stats/time_sums.h) for the
// damage, skill and target series, whole milliseconds and hit counts per
// second of the window for the buff series.
#pragma once

#include "runtime/types.h"

struct agent_tables;
struct buff_choice;
struct damage_filter;
struct graph_running;
struct series_frame;
struct time_sums;

// 1 (the product): the builders follow the window with the running values;
// 0 builds every series from the whole window at each build, as the check
// of the running values (tests) and the baseline of their cost
// (benchmarks).
extern u32 graph_series_incremental;

// The agent's running values for one build, or null: when they are switched
// off, or another build of the agent uses them now (that build then walks
// the whole window on its own). graph_running_leave hands them back.
graph_running* graph_running_take(agent_tables* t);
void graph_running_leave(agent_tables* t);

// Each reads the events that came since the last build and returns the
// series' sums by time over the kept events of the frame (parts as the
// rules of stats/graph_rules.h give them).
const time_sums* graph_running_damage(graph_running* run, const series_frame* f, const damage_filter* d);
const time_sums* graph_running_skill(graph_running* run, const series_frame* f, u32 skill);
const time_sums* graph_running_target(graph_running* run, const series_frame* f, u32 id_plus_one, u32 kind);

// The buff series: reads what came since the last build, then fills, for n
// buckets of step_ms from the window's start, the ms held and given and the
// hits (of the chosen skill too) in each.
void graph_running_buff(graph_running* run, const series_frame* f, const buff_choice* b, u32 skill_plus_one, u32 n,
                        u64 step_ms, i64* held_ms, i64* given_ms, u32* hits, u32* skill_hits);

// Times the running values started again from the window's first event,
// over all series (tests and benchmarks).
u32 graph_running_restarts(const agent_tables* t);
// Frees the running values.
void graph_running_free(agent_tables* t);
