/*
 * Adds up strikes, buff ticks, healing, barrier and avoided hits from an agent's event window in
 * wide sums, then narrows them into the 32-bit output. selfstats_collect feeds only new events
 * into an accumulator kept in the agent's tables, once into the overall sums and once into those
 * of the event's target, and picks the current target's sums at the end. selfstats_collect_walk
 * gets its figures from the whole window and keeps no state. Both go through add_event and store,
 * so a counting rule changed there changes both alike.
 */
#include "stats/selfstats.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_history.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "stats/event_feed.h"
#include "stats/keyed_store.h"
#include "stats/stat_tables.h"

#include <cstring>

#define MOVING_BIT 1
#define SUM_MAX 0xFFFFFFFFll

// The fields of one output as they are added up: 64-bit sums for the u32
// fields, doubles for the counts.
struct selfstats_sums {
    i64 u[SELFSTATS_FIELDS];
    f64 f[SELFSTATS_FIELDS];
};
static const selfstats_sums selfstats_sums_zero = {};

static bool is_count_field(u32 offset)
{
    // Takes an offset from a side base, not a full field index: crits are offset 9 on both sides,
    // though they sit at 25 on the dealt side.
    return offset >= SELFSTATS_CRITS && offset <= SELFSTATS_FLANKING;
}

static void add_event(selfstats_sums* s, const combat_event* e)
{
    u8 side = e->side[SIDE_STAT];
    u32 b = (side == 0 || side == 2) ? SELFSTATS_DEALT : SELFSTATS_TAKEN;
    i64 amount = e->buff ? e->buff_damage : e->value;
    u8 result = e->result;
    if (result <= RESULT_ORDINARY_LAST) {
        if (e->category == CATEGORY_BUFF_TICK && e->attitude == ATTITUDE_FOE && !e->shield) {
            s->u[b + SELFSTATS_BUFF_DAMAGE] += e->buff_damage;
        } else if (e->category == CATEGORY_DIRECT_HIT && e->attitude == ATTITUDE_FOE) {
            // A shielded hit still counts as a strike, and for crits and the other counts, but
            // adds no damage. A shielded buff tick, by contrast, is left out altogether.
            if (!e->shield)
                s->u[b + SELFSTATS_STRIKE_DAMAGE] += amount;
            s->u[b + SELFSTATS_STRIKES]++;
            s->f[b + SELFSTATS_CRITS] += result == RESULT_CRIT ? 1 : 0;
            s->f[b + SELFSTATS_OVER90] += e->src_healthy ? 1 : 0;
            s->f[b + SELFSTATS_UNDER50] += e->dst_low ? 1 : 0;
            s->f[b + SELFSTATS_MOVING] += (e->src_moving & MOVING_BIT) ? 1 : 0;
            s->f[b + SELFSTATS_FLANKING] += e->flank ? 1 : 0;
        } else if ((e->category == CATEGORY_LOCAL_BUFF_HIT || e->category == CATEGORY_LOCAL_HIT) &&
                   e->attitude == ATTITUDE_FRIEND) {
            s->u[b + (e->shield ? SELFSTATS_BARRIER : SELFSTATS_HEALING)] += amount;
        }
    } else if (result == RESULT_BLOCK) {
        s->u[b + SELFSTATS_BLOCKS]++;
    } else if (result == RESULT_EVADE) {
        s->u[b + SELFSTATS_EVADES]++;
    } else if (result == RESULT_INTERRUPT) {
        s->u[b + SELFSTATS_INTERRUPTS]++;
    } else if (result == RESULT_ABSORB) {
        s->u[b + SELFSTATS_ABSORBS]++;
    }
}

static void store(const selfstats_sums* s, selfstats_output* out)
{
    // The taken side's absorbs and interrupts land on 16 and 17, past the dealt base, but the
    // first dealt field written is 16 + 3 = 19, so the two sides don't collide.
    static const u32 bases[] = {SELFSTATS_TAKEN, SELFSTATS_DEALT};
    for (u32 b : bases) {
        for (u32 k = SELFSTATS_TOTAL; k <= SELFSTATS_INTERRUPTS; k++) {
            if (is_count_field(k)) {
                out->f[b + k] = (f32)s->f[b + k];
                continue;
            }
            // The total comes from the wide sums before they are clamped: two parts of
            // 3,000,000,000 give 4,294,967,295, where 32-bit addition would wrap to 1,705,032,704.
            // A negative sum is stored as 0.
            i64 v = k == SELFSTATS_TOTAL ? s->u[b + SELFSTATS_BUFF_DAMAGE] + s->u[b + SELFSTATS_STRIKE_DAMAGE]
                                         : s->u[b + k];
            out->u[b + k] = (u32)(v < 0 ? 0 : (v > SUM_MAX ? SUM_MAX : v));
        }
    }
}

// The figures of the window's events handed out so far, kept between
// refreshes: over all targets, and apart for each target the events were
// done to, so that a change of the player's target needs no new reading.
// Sums and counts do not depend on the order of the events.
struct selfstats_target_sums {
    u64 key;                 // the event's target serial
    selfstats_sums sums;
};

struct selfstats_accumulator {
    event_feed feed;
    selfstats_sums all;
    keyed_store<selfstats_target_sums> by_target;
};

static u64 current_target_serial()
{
    combat_context* context = &g_combat;
    agent* current = target_agent(context, 0);
    // 0 stands for no target, for the null agent as well as for a missing one.
    return current && current != context->null_agent ? current->serial : 0;
}

u32 selfstats_collect(selfstats_output* all, selfstats_output* target, agent* a)
{
    memset(all, 0, sizeof *all);
    memset(target, 0, sizeof *target);
    agent_tables* t = &a->tables;
    if (!t->selfstats_acc)
        t->selfstats_acc = (selfstats_accumulator*)mem_alloc(sizeof(selfstats_accumulator));
    selfstats_accumulator* acc = t->selfstats_acc;
    stats_window w;
    agent_stats_window(a, &w);
    // True means the feed starts over at the window's first event, so the old sums must go before
    // the loop, or those events would count twice.
    if (event_feed_begin(&acc->feed, &w, g_combat.exclusion_mask, false)) {
        memset(&acc->all, 0, sizeof acc->all);
        keyed_store_free(&acc->by_target);
    }
    while (const combat_event* e = event_feed_next(&acc->feed)) {
        add_event(&acc->all, e);
        // Events without a target serial count only in the overall sums.
        if (e->dst) {
            // The index first: finding may grow the store and move its items.
            u32 k = keyed_store_get(&acc->by_target, e->dst);
            add_event(&acc->by_target.items[k].sums, e);
        }
    }
    store(&acc->all, all);
    u64 serial = current_target_serial();
    i32 found = serial ? keyed_store_find(&acc->by_target, serial) : -1;
    if (found >= 0)
        store(&acc->by_target.items[found].sums, target);
    else
        store(&selfstats_sums_zero, target);
    return 0;
}

void selfstats_collect_walk(selfstats_output* all, selfstats_output* target, agent* a)
{
    memset(all, 0, sizeof *all);
    memset(target, 0, sizeof *target);
    u64 target_serial = current_target_serial();
    selfstats_sums sums[2] = {};
    stats_window w;
    agent_stats_window(a, &w);
    pool_iter it;
    for (auto* e = w.events ? (const combat_event*)pool_last(w.events, &it) : nullptr; e;
         e = (const combat_event*)pool_prev(w.events, &it)) {
        if (!event_in_window(e, &w, nullptr))
            continue;
        add_event(&sums[0], e);
        if (target_serial && e->dst == target_serial)
            add_event(&sums[1], e);
    }
    store(&sums[0], all);
    store(&sums[1], target);
}

u32 selfstats_restarts(const agent_tables* t)
{
    return t->selfstats_acc ? t->selfstats_acc->feed.restarts : 0;
}

void selfstats_accumulator_free(agent_tables* t)
{
    // Clearing the pointer at the end makes a second call do nothing and lets the next collect
    // allocate afresh.
    if (!t->selfstats_acc)
        return;
    event_feed_free(&t->selfstats_acc->feed);
    keyed_store_free(&t->selfstats_acc->by_target);
    mem_free(t->selfstats_acc);
    t->selfstats_acc = nullptr;
}
