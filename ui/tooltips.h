// The rows and tooltips the statistics windows share: the tooltip row (a
// heading at the left, a value at the right in the non-zero or zero colour),
// the tooltips that break one number down, the per-skill, per-target and
// per-subgroup lists with bars, and the lists of earlier fights to choose
// from. They draw what the statistics passes built; only a click on a row
// or a history entry changes anything (a selection the passes act on).
//
// Render thread only, inside an open window. The lists read an agent's
// tables: the caller holds the agent's lock. history_select takes the fight
// lock; it may be called while the agent-list lock is held (the order is
// agent-list lock, then fight lock), never while an agent's lock is.
#pragma once

#include "runtime/types.h"

struct agent;
struct agent_fight_record;
struct fight_summary;
struct pair_stat_row;
struct pool;
struct skill_stat_row;
struct target_stat_row;

// A value is formatted into at most this many characters.
#define TOOLTIP_VALUE_BYTES 64
// A list row's tooltip is this many font sizes wide.
#define LIST_TOOLTIP_EMS 15.0f

// What a list's hover slot holds while none of its rows is hovered.
#define SKILL_HOVER_NONE 0xFFFFFFFFull
#define TARGET_HOVER_NONE 0xFFFFFFFFEEEEull
#define BUFF_HOVER_NONE 0xFFFFFFFFull
// A skill list marks the keys of its minion rows with this bit.
#define SKILL_KEY_MINION 0x80000000u

// Flags of draw_skill_list.
#define SKILL_LIST_BUFFS 1
#define SKILL_LIST_FRIENDLY 2
#define SKILL_LIST_NUMBERED 4      // numbering and selection
#define SKILL_LIST_HIDDEN_BUFFS 8
#define SKILL_LIST_SUMMARY 16
#define SKILL_LIST_PERCENT 32
// Flags of draw_target_list: the alternative hit counts of the tooltip.
#define TARGET_LIST_FOE_APPLIES 1
#define TARGET_LIST_FRIENDLY 2     // also the friendly index colour
#define TARGET_LIST_NUMBERED 4
// Flags of draw_buff_list.
#define BUFF_LIST_NUMBERED 4

// ---- tooltip rows ---------------------------------------------------------------------------

// One row: the label (label_format with label_arg, e.g. "%s" and a UI text)
// in the heading colour, the value formatted into at most 63 characters and
// right-aligned right_margin from the right edge, in the non-zero colour or,
// for 0, the zero colour. The formats are the caller's own constants; texts
// are only ever arguments.
void tooltip_row(const char* label_format, const char* label_arg, const char* value_format, u32 value,
                 f32 right_margin);
// The same for a float value (a NaN counts as non-zero).
void tooltip_row_float(const char* label_format, const char* label_arg, const char* value_format, f32 value,
                       f32 right_margin);
// A row whose value is already text; nonzero picks the colour.
void tooltip_row_text(const char* label, const char* value, bool nonzero, f32 right_margin);

// ---- tooltips -------------------------------------------------------------------------------

// The cancelled casts of a pool of cancel rows (stats/player_summary.h),
// sorted with the comparator and listed newest first: name, then count and
// duration (order set) or duration and count. "n/a" for none.
void tooltip_cancels(pool* rows, int (*compare)(const void*, const void*), u32 order);
// What a damage figure is made of.
struct damage_split {
    f32 strike;
    f32 condition;
    f32 minion;
    f32 shield;
};
// Total (0: strike + condition), the duration it took and its parts, each
// with its share.
void tooltip_damage_split(u32 total, f32 seconds, const damage_split* parts);
// "%.0f / %.0f (%.0f%%)" of an agent's share of a total, and of its
// minions' when the minion total is not 0.
void tooltip_ratio(const agent* a, f32 percent, f32 total, f32 minion_percent, f32 minion_total);
// The removal rows (stats/player_summary.h) of one kind: rows of ordinary
// buff categories first, then those of the two reference categories.
void tooltip_removed_buffs(pool* rows, u32 kind);
// The figures of one target row.
void tooltip_target_stats(const target_stat_row* row, const agent* a, u32 flags);
// The figures of one skill row (summary: the summary rows).
void tooltip_skill_stats(const skill_stat_row* row, const agent* a, u32 summary);

// ---- lists ------------------------------------------------------------------------------------

// The skill rows of a view (agent_skill_view) with bars, names and values;
// max_rows 0 lists every row shown, any other number that many rows in the
// compact form. filter (may be null or empty) keeps rows whose name holds
// it, ignoring case. The hovered row's key goes to *hover (SKILL_HOVER_NONE
// when none is). Returns the rows drawn.
u32 draw_skill_list(skill_stat_row* const* view, agent* a, u64* hover, const char* filter, u32 max_rows, u32 flags);
// The target rows of a view (agent_target_view); TARGET_HOVER_NONE.
u32 draw_target_list(target_stat_row* const* view, agent* a, u64* hover, const char* filter, u32 max_rows,
                     u32 flags);
// The subgroup rows of a pair view (agent_pair_view); BUFF_HOVER_NONE.
u32 draw_buff_list(pair_stat_row* const* view, agent* a, u64* hover, u32 max_rows, u32 flags);

// ---- fight histories ------------------------------------------------------------------------

// What a history hover slot holds while "current" is hovered.
extern fight_summary* const history_hover_live;
extern agent_fight_record* const record_hover_live;

// "current" and the squad's archived fights, newest first, under the fight
// lock; a click asks the data pass to show one (or the live statistics).
// The hovered entry goes to *hover (null when none). Returns the number of
// archived fights listed.
u32 history_select(fight_summary** hover);
// "current" and the agent's own fight records, under the agent's lock (the
// data pass trims them meanwhile); "no history" without records. Returns the
// records listed.
u32 history_select_agent(agent* a, agent_fight_record** hover);
