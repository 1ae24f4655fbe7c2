// What one event adds to each series of the details graph, shared by the
// two ways the series are made: a walk over the whole window at every
// build, and the running values that read only the events that came since
// the last build (stats/graph_running.h). The builders' own file
// (stats/graph_series.cpp) holds the rules; both ways call them, so that
// they can differ only in which events they read and how they bucket them.
#pragma once

#include "combat/agent_history.h"
#include "runtime/types.h"

struct agent;
struct combat_event;

#define SIDE_NONE 0xFFu

// The frame every builder shares: the window, the side the open details
// window chose (SIDE_NONE without one), the graph's origin and the
// exclusion mask. An event is kept when its kind mask misses the mask and
// its time lies from the origin to the window's end.
struct series_frame {
    stats_window window;
    u32 side;
    u64 origin;
    u8 mask;
};

void series_frame_begin(agent* a, series_frame* f);
bool series_frame_keeps(const series_frame* f, const combat_event* e);

// The damage series' target part: a species (or a row's class and kind)
// when one is chosen or locked, else the marked agents.
struct damage_filter {
    bool by_class;
    u32 target_class;
    u32 target_kind;
};
#define DAMAGE_PARTS 2   // all, on the target

// Of a kept event: whether it adds to the damage rate, and what (the whole
// amount and its target part).
bool damage_parts(const series_frame* f, const damage_filter* d, const combat_event* e, f64* parts);

// The buff series' choice: the buff, whether it is followed at all (its
// row pairs squads) and the agent.
struct buff_choice {
    u32 buff;
    bool followed;
    u64 serial;
};
// An event's buff time for the agent: its length in ms, the sign (1 given
// or held, -1 lost), and whether it counts for the agent as the holder and
// as the applier (only a gain counts for the applier).
struct buff_part {
    i64 length;
    i64 sign;
    bool holder;
    bool applier;
};
// Of a kept event at or after the window's start: whether it has buff time
// for the agent.
bool buff_part_of(const buff_choice* b, const combat_event* e, buff_part* out);
// Whether a kept event is a hit at which the held stacks are read, and
// whether it is one of the chosen skill (skill_plus_one 0: none).
bool buff_hit(const series_frame* f, const combat_event* e);
bool buff_hit_of_skill(u32 skill_plus_one, const combat_event* e);

// Adds, in whole milliseconds, the overlap of [from, to) (ms from the
// first bucket's start) with each bucket [k x bucket_ms, (k + 1) x
// bucket_ms) for k from 0 to n - 1, times sign. Returns whether the span
// reaches past the last bucket.
bool graph_spread_ms(i64* buckets, u32 n, i64 from, i64 to, i64 bucket_ms, i64 sign);

#define SKILL_PARTS 3    // damage, zero hits, other counts
// Of a kept event: what it adds to the skill series of the skill.
bool skill_parts(const series_frame* f, u32 skill, const combat_event* e, f64* parts);

// Of a kept event: what it adds to the target series of the target row
// (its id + 1 and kind).
bool target_part(const series_frame* f, u32 id_plus_one, u32 kind, const combat_event* e, f64* amount);
