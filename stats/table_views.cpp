/*
 * Walks a view's row pointers from the front and stops at the first null or unused row, so a row
 * in use behind one is not seen. row_taken decides for each skill row whether it counts and which
 * figures stand for it, and skill_rows_totals adds these up. The count of shown rows is that same
 * walk with null outputs, which keeps both in agreement.
 */
#include "stats/table_views.h"
#include "stats/stat_tables.h"

// Whether a row is taken in the mode, and its value and target part.
static bool row_taken(const skill_stat_row* r, u32 mode, u32 include_zero_buffs, f32* value, f32* target)
{
    if (mode == SKILL_ROWS_BUFFS) {
        // The zero-damage test below is not reached in this mode, so include_zero_buffs has no
        // effect on it.
        if (!r->buff)
            return false;
    } else if (r->buff && r->buff_damage == 0.0f && !include_zero_buffs) {
        return false;
    }
    if (mode == SKILL_ROWS_DAMAGE) {
        bool ticks = r->buff_damage != 0.0f;
        *value = ticks ? r->buff_damage : r->damage;
        *target = ticks ? r->target_buff_damage : r->target_damage;
        return true;
    }
    // A row at or over the limit is still taken: damage of 3e9 adds 0 to the sums but 1 to the
    // returned count.
    bool counted = r->damage < SKILL_ROWS_VALUE_LIMIT;
    *value = counted ? r->damage : 0.0f;
    *target = counted ? r->target_damage : 0.0f;
    return true;
}

u32 skill_rows_totals(skill_stat_row* const* view, u32 count, u32 mode, f32* sum, f32* max,
                      f32* target_sum, f32* target_max, u32 include_zero_buffs)
{
    f32 s = 0, m = 0, ts = 0, tm = 0;
    u32 taken = 0;
    for (u32 i = 0; view && i < count && view[i] && view[i]->in_use; i++) {
        f32 value, target;
        if (!row_taken(view[i], mode, include_zero_buffs, &value, &target))
            continue;
        taken++;
        s += value;
        ts += target;
        if (value > m)
            m = value;
        if (target > tm)
            tm = target;
    }
    if (sum)
        *sum = s;
    if (max)
        *max = m;
    if (target_sum)
        *target_sum = ts;
    if (target_max)
        *target_max = tm;
    return taken;
}

u32 skill_rows_count_shown(u32 mode, u32 count, skill_stat_row* const* view, u32 include_zero_buffs)
{
    return skill_rows_totals(view, count, mode, nullptr, nullptr, nullptr, nullptr, include_zero_buffs);
}

u32 buff_rows_count_leading(pair_stat_row* const* view, u32 count)
{
    u32 n = 0;
    while (view && n < count && view[n] && view[n]->in_use)
        n++;
    return n;
}

u32 target_rows_count_leading(target_stat_row* const* view, u32 count)
{
    u32 n = 0;
    while (view && n < count && view[n] && view[n]->in_use)
        n++;
    return n;
}
