// The per-skill, per-target and per-subgroup tables of an agent: how the
// events of its statistics window add to their rows, how each table is
// sized, sorted and swapped into the agent (stats/stat_tables.h holds the
// rows and the agent's record of them).
#pragma once

#include "runtime/types.h"

struct agent;
struct agent_tables;
struct combat_event;
struct row_index;
struct skill_stat_row;
struct target_stat_row;
struct pair_stat_row;

// Results of the find-add functions besides the new filled count.
#define ROW_NONE (-1)   // the event makes no row
#define ROW_FULL (-2)   // a row is needed and the table is full

// Build the agent's tables from the events of its statistics window
// (agent_stats_window), leaving out events of the exclusion mask, and swap
// them in under its lock. The skill tables take the distinct-skill count of
// the last sums pass as their size (agent_build_skill_tables_sized: the count
// of this refresh) and build the player summary; the target and pair tables
// take their stored capacity and grow it by 16 when a build dropped rows.
void agent_build_skill_tables(agent* a);
void agent_build_skill_tables_sized(agent* a, u32 capacity);
void agent_build_target_tables(agent* a);
void agent_build_pair_tables(agent* a);
// Frees the arrays and the summary the builds keep for the next ones, so
// that the next build starts from fresh memory (agent_tables_free frees
// the rest).
void skill_tables_spares_free(agent_tables* t);

// Whether the event involves the target: with a target serial (not 0), when
// its source or target is that agent; without one, when either is marked.
bool event_involves_target(const combat_event* e, u64 target_serial);

// Find the event's row in one side's table (index maps keys to rows) or fill
// the next one; the event is added to the row. Return the new filled count,
// ROW_NONE or ROW_FULL.
i32 skill_row_find_add(skill_stat_row* rows, u32 capacity, const combat_event* e, u32 side,
                       row_index* index, u32 count, u32 involves_target);
i32 target_row_find_add(target_stat_row* rows, u32 capacity, const combat_event* e, u32 side,
                        row_index* index, u32 count);
i32 pair_row_find_add(pair_stat_row* rows, u32 capacity, const combat_event* e, u32 side,
                      row_index* index, u32 count);

// The index keys of the rows: a skill row by skill id and minion flag, a
// target row by id and kind, a pair row by its subgroup.
u64 skill_row_key(u32 skill_id, u32 minion);
u64 target_row_key(u32 id, u32 kind);

// What the event adds to a skill row's target fields when it involves the
// target (target_damage, target_buff_damage); false for events that add
// nothing there.
bool skill_row_target_parts(const combat_event* e, f32* damage, f32* buff_damage);

// Add one event to a row.
void skill_row_add_event(skill_stat_row* row, const combat_event* e, u32 involves_target);
void target_row_add_event(target_stat_row* row, const combat_event* e);
void pair_row_add_event(pair_stat_row* row, const combat_event* e);

// view[i] = row i for i below n.
void stats_fill_row_ptrs_232(skill_stat_row* rows, skill_stat_row** view, u32 n);
void stats_fill_row_ptrs_96(target_stat_row* rows, target_stat_row** view, u32 n);
void stats_fill_row_ptrs_12(pair_stat_row* rows, pair_stat_row** view, u32 n);

// Comparators of the views (pointers to row pointers; negative puts the
// first first). A row not in use sorts after one in use; two such rows are
// equal. Each is a consistent ordering for qsort.
// Damage, larger first, then the larger skill id.
int skill_row_cmp_value(const void* a, const void* b);
// Buff damage of buff rows, damage of others, truncated to whole numbers;
// larger first, then the larger skill id.
int skill_row_cmp_rounded(const void* a, const void* b);
// Truncated strike damage plus truncated buff damage, larger first, then
// the smaller id.
int target_row_cmp(const void* a, const void* b);
// Applied time, larger first, then the smaller subgroup.
int pair_row_cmp(const void* a, const void* b);
