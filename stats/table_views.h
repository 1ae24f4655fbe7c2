// Counting over the sorted views of an agent's tables: the totals and
// maxima of a skill view as the skill lists and tooltips show it, and the
// leading rows in use of a pair or target view.
#pragma once

#include "runtime/types.h"

struct pair_stat_row;
struct skill_stat_row;
struct target_stat_row;

// Modes of the skill lists: 0 damage (buff rows by their buff damage), 1 the
// buff rows only (their applied time), others every row by its damage.
#define SKILL_ROWS_DAMAGE 0
#define SKILL_ROWS_BUFFS 1
// Damage figures this large are not a sum of hits (an applied duration of a
// permanent effect) and stay out of the totals of the non-damage modes.
#define SKILL_ROWS_VALUE_LIMIT 2e9f

// Over the leading rows in use of the view (at most count): mode 1 takes
// only buff rows; other modes leave out buff rows without buff damage unless
// include_zero_buffs. Mode 0 adds the buff damage (and its target part)
// when not 0, else the damage (and its target part); other modes the damage
// (and its target part) when below 2e9. Fills the sum and the largest value
// of both; returns the rows taken. Null outputs are skipped.
u32 skill_rows_totals(skill_stat_row* const* view, u32 count, u32 mode, f32* sum, f32* max,
                      f32* target_sum, f32* target_max, u32 include_zero_buffs);
// The rows skill_rows_totals takes.
u32 skill_rows_count_shown(u32 mode, u32 count, skill_stat_row* const* view, u32 include_zero_buffs);
// Leading rows in use, at most count.
u32 buff_rows_count_leading(pair_stat_row* const* view, u32 count);
u32 target_rows_count_leading(target_stat_row* const* view, u32 count);
