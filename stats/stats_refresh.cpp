#include "stats/stats_refresh.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_history.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "stats/agent_stats.h"
#include "stats/fight_records.h"
#include "stats/graph_series.h"
#include "stats/skill_tables.h"
#include "stats/stat_tables.h"

#include <cstring>

#define ATTITUDE_FRIEND 0
#define SUM_MAX 0xFFFFFFFFull

// The distinct skills of one sums pass, own and minion uses apart: a bit per
// (skill, minion) of the skill table, made for this call alone so that no
// stamp shared between passes can wrap, and a list for ids beyond the table.
struct skill_marks {
    u8* bits;
    u32 table_ids;
    u64* others;         // (id << 1 | minion) of ids beyond the table
    u32 other_count;
    u32 other_capacity;
    u32 distinct;
};

static void marks_init(skill_marks* m, u32 table_ids)
{
    memset(m, 0, sizeof *m);
    m->table_ids = table_ids;
    m->bits = (u8*)mem_alloc(((size_t)table_ids * 2 + 7) / 8);
}

static void marks_free(skill_marks* m)
{
    mem_free(m->bits);
    mem_free(m->others);
}

static void marks_add(skill_marks* m, u32 id, u32 minion)
{
    u64 key = ((u64)id << 1) | minion;
    if (id < m->table_ids) {
        u8 bit = (u8)(1u << (key & 7));
        if (!(m->bits[key >> 3] & bit)) {
            m->bits[key >> 3] |= bit;
            m->distinct++;
        }
        return;
    }
    for (u32 i = 0; i < m->other_count; i++)
        if (m->others[i] == key)
            return;
    if (m->other_count == m->other_capacity) {
        u32 grown = m->other_capacity ? m->other_capacity * 2 : 16;
        auto* bigger = (u64*)mem_alloc((size_t)grown * sizeof(u64));
        if (m->others)
            memcpy(bigger, m->others, (size_t)m->other_count * sizeof(u64));
        mem_free(m->others);
        m->others = bigger;
        m->other_capacity = grown;
    }
    m->others[m->other_count++] = key;
    m->distinct++;
}

u32 agent_sum_skill_totals(agent* a, const u8* mask, u32 last_ms)
{
    combat_context* context = &g_combat;
    u64 target = target_agent_serial(context);
    stats_window w;
    agent_stats_window(a, &w);
    if (last_ms) {
        u64 now = time_now_ms();
        w.end = now;
        w.start = now > last_ms ? now - last_ms : 0;
    }
    u64 sums[AGENT_DAMAGE_SUMS] = {};
    skill_marks marks;
    marks_init(&marks, context->skills ? context->skill_count : 0);
    pool_iter it;
    for (auto* e = w.events ? (const combat_event*)pool_last(w.events, &it) : nullptr; e;
         e = (const combat_event*)pool_prev(w.events, &it)) {
        if (!event_in_window(e, &w, mask))
            continue;
        if (e->skill_id)
            marks_add(&marks, e->skill_id, e->actor_master_present ? 1 : 0);
        i64 d = event_health_damage(e);
        if (d <= 0)
            continue;
        const u8* side = e->side;
        // The orientation bytes hold 0 to 3; a copy that was never oriented
        // for this agent adds nothing.
        if (side[SIDE_MAIN_A] > 3 || side[SIDE_MAIN_B] > 3 || side[SIDE_SELF_A] > 3 || side[SIDE_SELF_B] > 3)
            continue;
        bool involves = target ? (e->src == target || e->dst == target) : (e->src_marked || e->dst_marked);
        u32 base = e->attitude == ATTITUDE_FRIEND ? DAMAGE_SUM_FRIENDLY : 0;
        u64 amount = (u64)d;
        sums[base + side[SIDE_MAIN_A]] += amount;
        if (involves)
            sums[base + side[SIDE_MAIN_B]] += amount;
        if (side[SIDE_SELF_FLAG]) {
            // An event on itself counts as dealt and as taken.
            sums[base + side[SIDE_SELF_A]] += amount;
            if (involves)
                sums[base + side[SIDE_SELF_B]] += amount;
        }
    }
    if (target && a->serial == target) {
        sums[DAMAGE_SUM_TAKEN_TARGET] = sums[DAMAGE_SUM_DEALT_TARGET] = 0;
        sums[DAMAGE_SUM_FRIENDLY + DAMAGE_SUM_TAKEN_TARGET] = 0;
        sums[DAMAGE_SUM_FRIENDLY + DAMAGE_SUM_DEALT_TARGET] = 0;
    }
    u32 distinct = marks.distinct;
    marks_free(&marks);

    // Built here and published whole: two overlapping passes never add into
    // one set of sums.
    agent_lock(a);
    for (u32 i = 0; i < AGENT_DAMAGE_SUMS; i++)
        a->damage_sums[i] = (u32)(sums[i] < SUM_MAX ? sums[i] : SUM_MAX);
    a->tables.skill_count = distinct;
    agent_unlock(a);
    return distinct;
}

void agent_refresh_stats(agent* a)
{
    if (!a)
        return;
    fight_records_trim(a);
    u32 distinct = agent_sum_skill_totals(a, nullptr, 0);
    if (time_now_ms() >= a->last_shown + REFRESH_SHOWN_MS)
        return;
    agent_tables* t = &a->tables;
    if (t->graph_points < GRAPH_POINTS_MIN)
        t->graph_points = GRAPH_POINTS_MIN;
    agent_build_skill_tables_sized(a, distinct);
    agent_build_target_tables(a);
    agent_build_pair_tables(a);
    agent_build_graph_series(a);
    if (t->series_skill)
        agent_build_graph_series_c(a);
    if (t->series_buff)
        agent_build_graph_series_b(a);
    if (t->series_target)
        agent_build_graph_series_d(a);
    a->stats_ready = 1;
}
