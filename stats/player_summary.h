// The per-player summary of the agent details window, built from the side 0
// and side 1 skill rows and the agent's events each time its skill tables are
// built; and the removal and cancel rows its tooltips list.
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_event;
struct pool;
struct skill_stat_row;

// Removal rows: one per (skill, kind) of the cleanses and strips an agent did
// or suffered.
#define REMOVAL_KIND_CLEANSE 0
#define REMOVAL_KIND_STRIP 1
#define REMOVAL_KIND_SELF 1    // the self-cleanse pool keeps its rows under kind 1
#define REMOVAL_ROWS_PER_BLOCK 16
#define CANCEL_ROWS_PER_BLOCK 16

struct removal_row {
    u32 skill_id;
    u32 count;
    u32 result_sum;
    u8 kind;
    u8 reserved[3];
    u64 buff_damage_sum;
    u64 value_sum;
};
static_assert(sizeof(removal_row) == 32, "removal rows are 32 bytes");

struct cancel_row {
    u32 skill_id;
    u32 cancels;
    f32 cancelled_ms;
};
static_assert(sizeof(cancel_row) == 12, "cancel rows are 12 bytes");

// The totals of one kind of removal.
struct removal_totals {
    u32 count;
    u16 result_sum;          // sum of the removals' results (stacks removed)
    u64 buff_damage_sum;
    u64 value_sum;
};

// The percentages of one half, of its hit count (taken as 1 when 0).
#define SUMMARY_PCT_CRIT 0
#define SUMMARY_PCT_GLANCE 1
#define SUMMARY_PCT_REDUCED 2
#define SUMMARY_PCT_UNDER50 3
#define SUMMARY_PCT_OVER90 4
#define SUMMARY_PCT_MOVING 5
#define SUMMARY_PCT_FLANKING 6
#define SUMMARY_PCT_COUNT 7

// The strike and buff figures of one half: the agent's own skills, its
// minions' skills (both dealt), or what it took.
struct summary_half {
    f32 strike_damage;
    f32 buff_damage;
    u32 hits;
    u32 hits_compressed;
    f32 pct[SUMMARY_PCT_COUNT];
    f32 offcycle_pct;        // offcycle damage of the damage sum (2 dealt, 0 taken)
    f32 shield_damage;
    u32 blocks, evades, interrupts, absorbs, blinds, zeroes;
    u32 kills, downs;
};

struct player_summary {
    f32 dps_out;             // damage sums 2 and 3 / stats_seconds
    f32 dps_out_target;
    summary_half own;
    f32 minion_damage;       // strike and buff damage of the minion rows
    f32 breakbar_out;
    u32 marker_out;          // category 10 events dealt
    removal_totals strips_done;
    removal_totals cleanses_done;
    pool* removals_done;     // removal_row
    summary_half minion;
    f32 dps_in;              // damage sums 0 and 1 / stats_seconds
    f32 dps_in_target;
    summary_half taken;
    f32 taken_from_minions;
    f32 breakbar_in;
    u32 marker_in;
    removal_totals strips_suffered;
    removal_totals cleanses_received;
    pool* removals_suffered; // removal_row
    removal_totals self_cleanses;
    f32 casting_pct;         // own casts_done_ms / 1000 / stats_seconds x 100
    u32 cancels;             // own cancelled casts, resurrects left out
    f32 cancelled_ms;
    u32 downs;               // times the agent went down
    f32 down_ms;             // time spent down
    u32 deaths;
    u32 resurrects;
    f32 resurrect_ms;
    u32 dodges;
    f32 dodge_pct;           // time in the dodge skill / stats_seconds, at most 100
    pool* self_cleanse_rows; // removal_row
    pool* cancel_rows;       // cancel_row
};

// What the summary takes from the agent's events rather than its skill
// rows, added up event by event (summary_events_add) so that a refresh adds
// only the events that arrived since the last one.
struct summary_events {
    removal_totals strips_done, cleanses_done, strips_suffered, cleanses_received, self_cleanses;
    pool* removals_done;     // removal_row, unsorted
    pool* removals_suffered;
    pool* self_cleanse_rows;
    i64 downs;               // may go below 0 on the way: an offcycle up takes a down back
    u64* open_downs;         // times of the downs not yet followed by an up
    u32 open_down_count;
    u32 open_down_capacity;
    f64 closed_down_ms;      // time down before the ups met so far
    u64 newest;              // the time of the last event added: the end of the open downs
    u32 deaths;
    u32 resurrects;
    f64 resurrect_ms;
    u32 dodges;
    f64 dodge_ms;
    f64 breakbar_out, breakbar_in;
    u32 marker_out, marker_in;
};
// Makes the pools of an empty record (and empties a used one).
void summary_events_reset(summary_events* s);
void summary_events_free(summary_events* s);
// Makes out a copy of s with pools of its own.
void summary_events_copy(const summary_events* s, summary_events* out);
// Adds one event of the agent's statistics window (in arrival order).
void summary_events_add(summary_events* s, const agent* a, const combat_event* e);

// Builds the agent's summary from its side 0 and side 1 skill rows (up to
// the first row not in use, at most capacity each) and the events of its
// statistics window, and swaps it in under the agent's lock. It fills the
// summary (and the pools) that the publish before swapped out, and keeps
// the one it replaces for the next.
void agent_build_player_stats(agent* a, const skill_stat_row* side0, const skill_stat_row* side1,
                              u32 capacity);
// The same with the event part already added up.
void player_summary_publish(agent* a, const skill_stat_row* side0, const skill_stat_row* side1, u32 capacity,
                            const summary_events* events);
// Frees a summary and its four pools (null does nothing).
void player_summary_free(player_summary* s);

// Adds a removal event to the removal row of (skill, kind) in the pool, or
// appends a row with count 1.
void stats_builder_helper(pool* rows, const combat_event* e, u32 kind);

// List comparators of the tooltips, for pool_sort (pointers to row
// addresses; ascending): cancel rows by count, or by cancelled time, then by
// skill id; removal rows by count, then the low half of the value sum, then
// the skill id, then the kind.
int cancel_row_cmp_count(const void* a, const void* b);
int cancel_row_cmp_time(const void* a, const void* b);
int stats_pair_cmp(const void* a, const void* b);
