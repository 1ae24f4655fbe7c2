/*
 * Gives windows access to an agent's sorted views and releases the whole record at its end. The
 * accessors reduce their flags to 0 or 1, so the index stays in range, and return the stored
 * pointer without locking; the caller must hold the agent's lock while using it.
 */
#include "stats/stat_tables.h"
#include "combat/agent.h"
#include "runtime/memory.h"
#include "stats/player_summary.h"
#include "stats/skill_tables.h"
#include "stats/stats_refresh.h"

#include <cstring>

// Views of four sides list them as 0, 2, 1, 3: view = 2 x incoming +
// friendly, side = incoming + 2 x friendly.
static const u32 view_sides[STAT_SIDE_COUNT] = {0, 2, 1, 3};

u32 stat_view_side(u32 view)
{
    return view_sides[view % STAT_SIDE_COUNT];
}

skill_stat_row** agent_skill_view(const agent* a, u32 incoming, u32 by_value, u32 friendly)
{
    // Incoming, not friendly and by value gives 2 + 0 + 4 = view 6.
    u32 view = 2 * (incoming ? 1 : 0) + (friendly ? 1 : 0) + (by_value ? SKILL_VIEWS_BY_VALUE : 0);
    return a->tables.skill_views[view];
}

target_stat_row** agent_target_view(const agent* a, u32 incoming, u32 friendly)
{
    return a->tables.target_views[2 * (incoming ? 1 : 0) + (friendly ? 1 : 0)];
}

pair_stat_row** agent_pair_view(const agent* a, u32 incoming)
{
    return a->tables.pair_views[incoming ? 1 : 0];
}

void agent_tables_free(agent_tables* t)
{
    for (u32 s = 0; s < STAT_SIDE_COUNT; s++) {
        mem_free(t->skill_rows[s]);
        mem_free(t->target_rows[s]);
        mem_free(t->target_views[s]);
    }
    for (skill_stat_row** view : t->skill_views)
        mem_free(view);
    for (u32 s = 0; s < PAIR_SIDE_COUNT; s++) {
        mem_free(t->pair_rows[s]);
        mem_free(t->pair_views[s]);
    }
    f32* series[] = {t->graph_all,   t->graph_target,    t->buff_holder, t->buff_applier,
                     t->skill_damage, t->skill_zero_hits, t->skill_other, t->target_sum};
    for (f32* s : series)
        mem_free(s);
    player_summary_free(t->summary);
    // Runs before the spares record is freed, since the kept arrays are reached through it.
    skill_tables_spares_free(t);
    mem_free(t->spares);
    stats_accumulators_free(t);
    // Leaves no pointer to freed memory and sets counts and busy flags to 0.
    memset(t, 0, sizeof *t);
}
