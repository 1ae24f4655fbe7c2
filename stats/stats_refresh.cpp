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
#include "stats/graph_running.h"
#include "stats/graph_series.h"
#include "stats/selfstats.h"
#include "stats/skill_tables.h"
#include "stats/stat_tables.h"
#include "stats/event_feed.h"
#include "stats/keyed_store.h"
#include "stats/table_accumulator.h"

#include <cstring>
#include <initializer_list>

#define SUM_MAX 0xFFFFFFFFull
// Skill ids beyond the skill table are rare: a short list to start with.
#define DISTINCT_FIRST_CAPACITY 16

// The distinct skills of the window, own and minion uses apart: a bit per
// (skill, minion) of the skill table, and a list for ids beyond the table.
// Each record is made for one feed, never shared between passes, so no
// stamp can wrap and count a skill twice or not at all.
struct skill_marks {
    u8* bits;
    u32 table_ids;
    u64* others;         // (id << 1 | minion) of ids beyond the table
    u32 other_count;
    u32 other_capacity;
    u32 distinct;
};

static void marks_free(skill_marks* m)
{
    mem_free(m->bits);
    mem_free(m->others);
    memset(m, 0, sizeof *m);
}

static void marks_reset(skill_marks* m, u32 table_ids)
{
    marks_free(m);
    m->table_ids = table_ids;
    m->bits = (u8*)mem_alloc(((size_t)table_ids * 2 + 7) / 8);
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
    if (m->other_count == m->other_capacity)
        mem_array_grow(&m->others, m->other_count, &m->other_capacity, DISTINCT_FIRST_CAPACITY);
    m->others[m->other_count++] = key;
    m->distinct++;
}

// The target parts (sums 1, 3, 5 and 7) of the events with one other agent.
struct other_sums {
    u64 key;                     // the other agent's serial
    u64 sums[AGENT_DAMAGE_SUMS];
};

// The damage sums of the window's events handed out so far, kept between
// refreshes. The target parts are kept for the marked agents and for every
// other agent apart, so that a change of the player's target needs no new
// reading of the window.
struct sums_accumulator {
    event_feed feed;
    u64 sums[AGENT_DAMAGE_SUMS];    // all but the target parts
    u64 marked[AGENT_DAMAGE_SUMS];  // the target parts without a target serial
    keyed_store<other_sums> others; // the target parts with one
    skill_marks marks;
};

static void sums_add(sums_accumulator* acc, const agent* a, const combat_event* e)
{
    if (e->skill_id)
        marks_add(&acc->marks, e->skill_id, e->actor_master_present ? 1 : 0);
    i64 d = event_health_damage(e);
    if (d <= 0)
        return;
    const u8* side = e->side;
    // The orientation bytes hold 0 to 3; a copy that was never oriented for
    // this agent adds nothing.
    if (side[SIDE_MAIN_A] > 3 || side[SIDE_MAIN_B] > 3 || side[SIDE_SELF_A] > 3 || side[SIDE_SELF_B] > 3)
        return;
    u32 base = e->attitude == ATTITUDE_FRIEND ? DAMAGE_SUM_FRIENDLY : 0;
    u64 amount = (u64)d;
    u32 dealt_or_taken = base + side[SIDE_MAIN_A], target_part = base + side[SIDE_MAIN_B];
    acc->sums[dealt_or_taken] += amount;
    if (e->src_marked || e->dst_marked)
        acc->marked[target_part] += amount;
    // With a target serial the event involves the target when that is its
    // source or its target: under each end but the agent itself (which as
    // the target has parts of 0), once when both ends are one agent.
    u64 ends[2] = {e->src, e->dst};
    for (u32 i = 0; i < (e->src == e->dst ? 1u : 2u); i++) {
        if (!ends[i] || ends[i] == a->serial)
            continue;
        // The index first: finding may grow the store and move its items.
        u32 k = keyed_store_get(&acc->others, ends[i]);
        acc->others.items[k].sums[target_part] += amount;
    }
    if (side[SIDE_SELF_FLAG]) {
        // An event on itself counts as dealt and as taken.
        acc->sums[base + side[SIDE_SELF_A]] += amount;
        if (e->src_marked || e->dst_marked)
            acc->marked[base + side[SIDE_SELF_B]] += amount;
    }
}

static void sums_accumulator_free(sums_accumulator* acc)
{
    event_feed_free(&acc->feed);
    keyed_store_free(&acc->others);
    marks_free(&acc->marks);
}

u32 stats_sums_restarts(const agent_tables* t)
{
    return t->sums_acc ? t->sums_acc->feed.restarts : 0;
}

void stats_accumulators_free(agent_tables* t)
{
    if (t->sums_acc) {
        sums_accumulator_free(t->sums_acc);
        mem_free(t->sums_acc);
        t->sums_acc = nullptr;
    }
    for (sums_accumulator*& masked : t->sums_masked) {
        if (!masked)
            continue;
        sums_accumulator_free(masked);
        mem_free(masked);
        masked = nullptr;
    }
    selfstats_accumulator_free(t);
    graph_running_free(t);
    if (t->table_acc) {
        table_accumulator_free(t->table_acc);
        mem_free(t->table_acc);
        t->table_acc = nullptr;
    }
}

// The running sums of a mask of the agent's own, found or made in the
// least used slot (whose sums then start again). Under sums_masked_busy.
static sums_accumulator* masked_accumulator(agent_tables* t, u8 mask)
{
    u32 slot = 0;
    for (u32 i = 0; i < SUMS_MASKED_SLOTS; i++) {
        if (t->sums_masked[i] && t->sums_masked_mask[i] == mask) {
            slot = i;
            break;
        }
        if (!t->sums_masked[i] || t->sums_masked_stamp[i] < t->sums_masked_stamp[slot])
            slot = i;
    }
    if (!t->sums_masked[slot])
        t->sums_masked[slot] = (sums_accumulator*)mem_alloc(sizeof(sums_accumulator));
    if (t->sums_masked_mask[slot] != mask)
        t->sums_masked[slot]->feed.started = 0;
    t->sums_masked_mask[slot] = mask;
    t->sums_masked_stamp[slot] = ++t->sums_masked_clock;
    return t->sums_masked[slot];
}

u32 agent_sum_skill_totals(agent* a, const u8* mask, u32 last_ms)
{
    combat_context* context = &g_combat;
    agent_tables* t = &a->tables;
    u64 target = target_agent_serial(context);
    stats_window w;
    agent_stats_window(a, &w);
    if (last_ms) {
        u64 now = time_now_ms();
        w.end = now;
        w.start = now > last_ms ? now - last_ms : 0;
    }
    u8 excluded = mask ? *mask : context->exclusion_mask;
    // The running sums serve the whole window under the global mask, the
    // refresh's own question, and under a few masks of the windows' own; a
    // window's period, or a second refresh meanwhile, sums the window on
    // its own.
    sums_accumulator local = {};
    sums_accumulator* acc = &local;
    u32* busy = nullptr;
    if (!last_ms) {
        busy = excluded == context->exclusion_mask ? &t->sums_busy : &t->sums_masked_busy;
        if (__atomic_exchange_n(busy, 1u, __ATOMIC_ACQUIRE) != 0) {
            busy = nullptr;
        } else if (busy == &t->sums_busy) {
            if (!t->sums_acc)
                t->sums_acc = (sums_accumulator*)mem_alloc(sizeof(sums_accumulator));
            acc = t->sums_acc;
        } else {
            acc = masked_accumulator(t, excluded);
        }
    }
    bool own = busy != nullptr;
    u32 table_ids = context->skills ? context->skill_count : 0;
    if (last_ms) {
        // The last last_ms of the window: the newest events back to its
        // start, read in reverse (the sums do not depend on the order).
        marks_reset(&acc->marks, table_ids);
        if (w.events) {
            pool_iter it;
            for (auto* e = (const combat_event*)pool_last(w.events, &it); e && e->time >= w.start;
                 e = (const combat_event*)pool_prev(w.events, &it))
                if (e->time <= w.end && !(e->kind_mask & excluded))
                    sums_add(acc, a, e);
        }
    } else {
        // A skill table of another size needs marks of that size: from the start.
        if (!acc->marks.bits || acc->marks.table_ids != table_ids)
            acc->feed.started = 0;
        // The target is no part of the feed's window: its parts are kept apart.
        // Sums and distinct skills do not depend on the order of the events.
        if (event_feed_begin(&acc->feed, &w, excluded, false)) {
            memset(acc->sums, 0, sizeof acc->sums);
            memset(acc->marked, 0, sizeof acc->marked);
            keyed_store_free(&acc->others);
            marks_reset(&acc->marks, table_ids);
        }
        while (const combat_event* e = event_feed_next(&acc->feed))
            sums_add(acc, a, e);
    }
    u64 sums[AGENT_DAMAGE_SUMS];
    memcpy(sums, acc->sums, sizeof sums);
    // The target parts: of the marked agents without a target; none when the
    // agent itself is the target.
    const u64* parts = acc->marked;
    if (target) {
        i32 found = a->serial == target ? -1 : keyed_store_find(&acc->others, target);
        parts = found >= 0 ? acc->others.items[found].sums : nullptr;
    }
    for (u32 slot : {DAMAGE_SUM_TAKEN_TARGET, DAMAGE_SUM_DEALT_TARGET})
        for (u32 base : {0u, (u32)DAMAGE_SUM_FRIENDLY})
            sums[base + slot] = parts ? parts[base + slot] : 0;
    u32 distinct = acc->marks.distinct;
    if (own)
        __atomic_store_n(busy, 0u, __ATOMIC_RELEASE);
    else
        sums_accumulator_free(&local);
    // Published whole: two overlapping passes never add into one set of
    // sums.
    agent_lock(a);
    for (u32 i = 0; i < AGENT_DAMAGE_SUMS; i++)
        a->damage_sums[i] = (u32)(sums[i] < SUM_MAX ? sums[i] : SUM_MAX);
    t->skill_count = distinct;
    agent_unlock(a);
    return distinct;
}

void agent_refresh_stats(agent* a)
{
    if (!a)
        return;
    a->last_refresh = time_now_ms();
    fight_records_trim(a);
    u32 distinct = agent_sum_skill_totals(a, nullptr, 0);
    if (time_now_ms() >= a->last_shown + REFRESH_SHOWN_MS) {
        // Not drawn: no tables, but the running rows of an agent drawn
        // before keep up with the fight, so that a window opening on it
        // again reads only the newest events.
        if (a->tables.table_acc)
            table_accumulator_follow(a);
        return;
    }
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
