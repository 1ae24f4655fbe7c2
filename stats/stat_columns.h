// The statistics column table and its comparators: the 35 statistics an
// Area Stats window can sort and show, each with a comparator that orders
// two agents and records the compared value in each (sort_value), raising
// the context's sort_max so that the window can scale its bars; the sixteen
// comparators of the stats format (row 0) over the damage sums; and the
// profession and subgroup orders.
//
// Comparators read an agent through its display pointers (stats_display,
// sums_display; its own block and sums while they are null), which a window
// points at the snapshot it shows before it sorts. They take two pointers to
// agent pointers, as qsort hands them over an array of agent pointers, and
// order larger values first; equal values put the smaller serial first, and
// NaN counts as the smallest value, so every comparator is a total order.
// Non-finite values are recorded but never raise sort_max.
#pragma once

#include "runtime/types.h"

struct combat_context;

#define STAT_COLUMN_COUNT 35
// Flag of a column taken from the cumulative half of the stat block (since
// the last reset); without it the column covers the current squad fight.
#define STAT_COLUMN_CUMULATIVE 4
// Format comparators: the eight damage sums raw, then per second.
#define STATS_FORMAT_COUNT 16
#define STATS_FORMAT_PER_SECOND 8

typedef int (*stats_cmp_fn)(const void* a, const void* b);

struct stat_column {
    stats_cmp_fn compare;  // null for row 0 (the window's stats format)
    const char* label;
    const char* unit;      // empty when the column has none
    const char* tooltip;   // empty when the column has none
    u32 flags;
};

// Writes the 35 rows into context->stat_columns with the current texts of
// the UI string table. Called once, on the first game frame.
void stat_columns_build(combat_context* context);

// Offsets of the Area Stats settings blob (320 bytes) that choose its order.
#define CHCLI_SET_INCOMING 112
#define CHCLI_SET_FRIENDLY 114
#define CHCLI_SET_PER_SECOND 119
#define CHCLI_SET_VS_TARGET 120
#define CHCLI_SET_COLUMN 142       // u16
#define CHCLI_SET_PERIOD_MS 168    // u32: "display stats for last"
#define CHCLI_SETTINGS_BYTES 320

// The comparator of an Area Stats window from its settings blob: the chosen
// column's comparator, or for column 0 (and any column beyond the table)
// the format comparator of 4 x friendly + 2 x dealt + target, per second
// only while no period is set.
stats_cmp_fn stats_cmp_for_window(const u8* settings);

extern const stats_cmp_fn stats_cmp_format[STATS_FORMAT_COUNT];

// The column comparators, rows 1 to 34.
int stats_cmp_times_downed(const void* a, const void* b);
int stats_cmp_time_between_downs(const void* a, const void* b);
int stats_cmp_times_died(const void* a, const void* b);
int stats_cmp_time_between_deaths(const void* a, const void* b);
int stats_cmp_res_activations_rate(const void* a, const void* b);
int stats_cmp_res_time_rate(const void* a, const void* b);
int stats_cmp_cleanses(const void* a, const void* b);
int stats_cmp_strips(const void* a, const void* b);
int stats_cmp_damage_rate(const void* a, const void* b);
int stats_cmp_damage_taken_rate(const void* a, const void* b);
int stats_cmp_breakbar_rate(const void* a, const void* b);
int stats_cmp_damage(const void* a, const void* b);
int stats_cmp_damage_taken(const void* a, const void* b);
int stats_cmp_breakbar(const void* a, const void* b);
int stats_cmp_cleanses_rate(const void* a, const void* b);
int stats_cmp_strips_rate(const void* a, const void* b);
int stats_cmp_tag_distance_cumulative(const void* a, const void* b);
int stats_cmp_tag_distance(const void* a, const void* b);
int stats_cmp_kills_rate(const void* a, const void* b);
int stats_cmp_kills(const void* a, const void* b);
int stats_cmp_downs_rate(const void* a, const void* b);
int stats_cmp_downs(const void* a, const void* b);
int stats_cmp_downs_contribution_rate(const void* a, const void* b);
int stats_cmp_downs_contribution(const void* a, const void* b);
int stats_cmp_minions_cumulative(const void* a, const void* b);
int stats_cmp_minions(const void* a, const void* b);
int stats_cmp_kills_contribution_rate(const void* a, const void* b);
int stats_cmp_kills_contribution(const void* a, const void* b);
int stats_cmp_res_activations(const void* a, const void* b);
int stats_cmp_res_time(const void* a, const void* b);
int stats_cmp_contribution_ratio(const void* a, const void* b);
int stats_cmp_contribution_ratio_cumulative(const void* a, const void* b);
int stats_cmp_cc(const void* a, const void* b);
int stats_cmp_cc_rate(const void* a, const void* b);

// Profession (field 0 of the agent's own block) ascending, then elite
// specialisation (field 1) descending; subgroup ascending; then the smaller
// serial. Both record their key as the sort value.
int stats_cmp_profession(const void* a, const void* b);
int stats_cmp_subgroup(const void* a, const void* b);
