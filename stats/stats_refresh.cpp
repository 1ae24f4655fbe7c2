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
#define MICROSECONDS 1000000
// An event's kind class is its whole kind mask: every exclusion mask either
// meets all events of a class or none.
#define KIND_CLASSES 256
#define CLASS_WORDS (KIND_CLASSES / 64)
// The target part of a serial's sums under one class: serial << 8 | class.
#define CLASS_BITS 8

u32 stats_refresh_running = 1;

// The classes an exclusion mask leaves in, as a bitset.
struct class_set {
    u64 words[CLASS_WORDS];
};

static class_set classes_allowed(u8 mask)
{
    class_set s = {};
    for (u32 c = 0; c < KIND_CLASSES; c++)
        if (!(c & mask))
            s.words[c >> 6] |= 1ull << (c & 63);
    return s;
}

static bool class_in(const class_set& s, u32 c)
{
    return (s.words[c >> 6] >> (c & 63)) & 1;
}

// The classes a skill was used under (own and minion uses apart).
struct skill_classes {
    u64 key;                 // id << 1 | minion
    class_set classes;
};

// The target parts (sums 1, 3, 5 and 7) of the events of one class with one
// other agent.
struct other_sums {
    u64 key;                 // the other agent's serial << CLASS_BITS | class
    u64 sums[AGENT_DAMAGE_SUMS];
};

// The damage sums of the window's events handed out so far, kept between
// refreshes, per kind class: the sums under any exclusion mask (the global
// one, an Area Stats window's own) are those of the classes it leaves in,
// so that neither a window's own excludes nor a change of the settings
// reads the window again. The target parts are kept for the marked agents
// and for every other agent apart, so that a change of the player's target
// needs no new reading either.
struct sums_accumulator {
    event_feed feed;
    u64 sums[KIND_CLASSES][AGENT_DAMAGE_SUMS];   // all but the target parts
    u64 marked[KIND_CLASSES][AGENT_DAMAGE_SUMS]; // the target parts without a target serial
    u8 classes[KIND_CLASSES];                    // the classes met, in the order met
    u32 class_count;
    class_set met;
    keyed_store<other_sums> others;              // the target parts with one
    keyed_store<skill_classes> skills;           // the distinct skills
};

static void class_meet(sums_accumulator* acc, u32 c)
{
    if (class_in(acc->met, c))
        return;
    acc->met.words[c >> 6] |= 1ull << (c & 63);
    acc->classes[acc->class_count++] = (u8)c;
}

// Adds the health damage of e to the sums of one kind class: the dealt and
// taken parts to sums, the target parts of the marked agents to marked and
// those of each other end to others, under other serial << CLASS_BITS | c.
// Returns false when e adds nothing.
static bool damage_add(u64* sums, u64* marked, keyed_store<other_sums>* others, u32 c, const agent* a,
                       const combat_event* e)
{
    i64 d = event_health_damage(e);
    if (d <= 0)
        return false;
    const u8* side = e->side;
    // The orientation bytes hold 0 to 3; a copy that was never oriented for
    // this agent adds nothing.
    if (side[SIDE_MAIN_A] > 3 || side[SIDE_MAIN_B] > 3 || side[SIDE_SELF_A] > 3 || side[SIDE_SELF_B] > 3)
        return false;
    u32 base = e->attitude == ATTITUDE_FRIEND ? DAMAGE_SUM_FRIENDLY : 0;
    u64 amount = (u64)d;
    u32 dealt_or_taken = base + side[SIDE_MAIN_A], target_part = base + side[SIDE_MAIN_B];
    sums[dealt_or_taken] += amount;
    if (e->src_marked || e->dst_marked)
        marked[target_part] += amount;
    // With a target serial the event involves the target when that is its
    // source or its target: under each end but the agent itself (which as
    // the target has parts of 0), once when both ends are one agent.
    u64 ends[2] = {e->src, e->dst};
    for (u32 i = 0; i < (e->src == e->dst ? 1u : 2u); i++) {
        if (!ends[i] || ends[i] == a->serial)
            continue;
        // The index first: finding may grow the store and move its items.
        u32 k = keyed_store_get(others, ends[i] << CLASS_BITS | c);
        others->items[k].sums[target_part] += amount;
    }
    if (side[SIDE_SELF_FLAG]) {
        // An event on itself counts as dealt and as taken.
        sums[base + side[SIDE_SELF_A]] += amount;
        if (e->src_marked || e->dst_marked)
            marked[base + side[SIDE_SELF_B]] += amount;
    }
    return true;
}

static void sums_add(sums_accumulator* acc, const agent* a, const combat_event* e)
{
    u32 c = e->kind_mask;
    if (e->skill_id) {
        u64 key = ((u64)e->skill_id << 1) | (e->actor_master_present ? 1u : 0u);
        u32 k = keyed_store_get(&acc->skills, key);
        acc->skills.items[k].classes.words[c >> 6] |= 1ull << (c & 63);
    }
    if (damage_add(acc->sums[c], acc->marked[c], &acc->others, c, a, e))
        class_meet(acc, c);
}

// Adds one class's sums to out: the dealt and taken parts of sums, and the
// target parts of part (none when null).
static void sums_gather(const u64* sums, const u64* part, u64 out[AGENT_DAMAGE_SUMS])
{
    for (u32 base : {0u, (u32)DAMAGE_SUM_FRIENDLY}) {
        for (u32 slot : {DAMAGE_SUM_TAKEN, DAMAGE_SUM_DEALT})
            out[base + slot] += sums[base + slot];
        if (part)
            for (u32 slot : {DAMAGE_SUM_TAKEN_TARGET, DAMAGE_SUM_DEALT_TARGET})
                out[base + slot] += part[base + slot];
    }
}

static void sums_clear(sums_accumulator* acc)
{
    memset(acc->sums, 0, sizeof acc->sums);
    memset(acc->marked, 0, sizeof acc->marked);
    memset(&acc->met, 0, sizeof acc->met);
    acc->class_count = 0;
    keyed_store_free(&acc->others);
    keyed_store_free(&acc->skills);
}

static void sums_accumulator_free(sums_accumulator* acc)
{
    event_feed_free(&acc->feed);
    sums_clear(acc);
}

// The eight sums under the mask with the target serial (0: the marked
// agents); returns the distinct skills of the events the mask leaves in.
static u32 sums_under(const sums_accumulator* acc, const agent* a, u8 mask, u64 target, u64 out[AGENT_DAMAGE_SUMS])
{
    class_set allowed = classes_allowed(mask);
    memset(out, 0, AGENT_DAMAGE_SUMS * sizeof(u64));
    // The target parts: of the marked agents without a target; none when the
    // agent itself is the target.
    bool parts = !target || a->serial != target;
    for (u32 i = 0; i < acc->class_count; i++) {
        u32 c = acc->classes[i];
        if (!class_in(allowed, c))
            continue;
        const u64* part = target ? nullptr : acc->marked[c];
        if (target && parts) {
            i32 found = keyed_store_find(&acc->others, target << CLASS_BITS | c);
            part = found >= 0 ? acc->others.items[found].sums : nullptr;
        }
        sums_gather(acc->sums[c], part, out);
    }
    u32 distinct = 0;
    for (u32 i = 0; i < acc->skills.count; i++) {
        const class_set& used = acc->skills.items[i].classes;
        u64 any = 0;
        for (u32 w = 0; w < CLASS_WORDS; w++)
            any |= used.words[w] & allowed.words[w];
        distinct += any ? 1 : 0;
    }
    return distinct;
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
    selfstats_accumulator_free(t);
    graph_running_free(t);
    if (t->table_acc) {
        table_accumulator_free(t->table_acc);
        mem_free(t->table_acc);
        t->table_acc = nullptr;
    }
}

bool stats_deadline_passed(u64 deadline_us)
{
    return deadline_us && time_qpc(MICROSECONDS) > deadline_us;
}

// agent_sum_skill_totals, reading the running sums' new events until the
// clock passes deadline_us (0: no limit), into out, or, when out is null,
// into the agent with its distinct skills; SUMS_STOPPED, with nothing
// written, when it stopped short. With a deadline, running sums that another
// refresh of the agent is reading stop it at once: a reading of its own
// from the window's first event could not go on at the next pass.
#define SUMS_STOPPED 0xFFFFFFFFu
static u32 sum_totals(agent* a, const u8* mask, u32 last_ms, u64 deadline_us, u32* out)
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
    // The running sums serve the whole window under every mask; a window's
    // period, or a second refresh meanwhile, sums the window on its own.
    sums_accumulator* acc = nullptr;
    bool running = !last_ms && stats_refresh_running;
    bool own = running && __atomic_exchange_n(&t->sums_busy, 1u, __ATOMIC_ACQUIRE) == 0;
    if (running && !own && deadline_us)
        return SUMS_STOPPED;
    if (own) {
        if (!t->sums_acc)
            t->sums_acc = (sums_accumulator*)mem_alloc(sizeof(sums_accumulator));
        acc = t->sums_acc;
    } else {
        acc = (sums_accumulator*)mem_alloc(sizeof(sums_accumulator));
    }
    if (last_ms) {
        // The last last_ms up to now: every event of the list is looked at,
        // since a late one (an old time, added last) may lie before newer
        // ones that still count. The product follows a period with
        // period_sums_follow instead.
        if (w.events) {
            pool_iter it;
            for (auto* e = (const combat_event*)pool_last(w.events, &it); e;
                 e = (const combat_event*)pool_prev(w.events, &it))
                if (e->time >= w.start && e->time <= w.end)
                    sums_add(acc, a, e);
        }
    } else {
        // Every class is fed: the mask is applied when the sums are read.
        // Sums and distinct skills do not depend on the order of the events.
        if (event_feed_begin(&acc->feed, &w, 0, false))
            sums_clear(acc);
        // Only the running sums can go on where they stopped.
        u64 deadline = own ? deadline_us : 0;
        acc->feed.deadline_us = deadline;
        u32 added = 0;
        bool stopped = false;
        while (const combat_event* e = event_feed_next(&acc->feed)) {
            sums_add(acc, a, e);
            if (++added % STATS_CLOCK_EVENTS == 0 && stats_deadline_passed(deadline) &&
                event_feed_can_pause(&acc->feed)) {
                stopped = true;
                break;
            }
        }
        if (stopped || event_feed_stopped(&acc->feed)) {
            __atomic_store_n(&t->sums_busy, 0u, __ATOMIC_RELEASE);
            return SUMS_STOPPED;
        }
    }
    u64 sums[AGENT_DAMAGE_SUMS];
    u32 distinct = sums_under(acc, a, excluded, target, sums);
    if (own) {
        __atomic_store_n(&t->sums_busy, 0u, __ATOMIC_RELEASE);
    } else {
        sums_accumulator_free(acc);
        mem_free(acc);
    }
    if (out) {
        for (u32 i = 0; i < AGENT_DAMAGE_SUMS; i++)
            out[i] = (u32)(sums[i] < SUM_MAX ? sums[i] : SUM_MAX);
        return distinct;
    }
    // Published whole: two overlapping passes never add into one set of
    // sums.
    agent_lock(a);
    for (u32 i = 0; i < AGENT_DAMAGE_SUMS; i++)
        a->damage_sums[i] = (u32)(sums[i] < SUM_MAX ? sums[i] : SUM_MAX);
    t->skill_count = distinct;
    agent_unlock(a);
    return distinct;
}

u32 agent_sum_skill_totals(agent* a, const u8* mask, u32 last_ms)
{
    return sum_totals(a, mask, last_ms, 0, nullptr);
}

bool agent_damage_sums_under(agent* a, u8 mask, u32 last_ms, u64 deadline_us, u32* out)
{
    return sum_totals(a, &mask, last_ms, deadline_us, out) != SUMS_STOPPED;
}

// ---- the sums of a period ------------------------------------------------------------------------

// The damage sums of the events of one mask (the kind classes it leaves in
// together): the target parts of other agents under their serial <<
// CLASS_BITS.
struct mask_sums {
    u64 sums[AGENT_DAMAGE_SUMS];
    u64 marked[AGENT_DAMAGE_SUMS];
    keyed_store<other_sums> others;
};

// The events up to now summed, less those before the period's start: both
// sets only grow as the clock moves, so each event is read once by each
// feed. Both pass over the events before the base, the period's start when
// they began (they would only cancel out), so that a period late in a fight
// sums its own events only. The feed of those before the start keeps the
// period's events waiting (a few bytes each) until the start passes them.
struct period_sums {
    event_feed upto_now;
    event_feed before_start;
    mask_sums added;
    mask_sums dropped;
    pool* list;              // the list the base was taken on (compared only)
    u64 generation;
    u64 base;
    u8 based;
};

static void mask_sums_clear(mask_sums* m)
{
    keyed_store_free(&m->others);
    memset(m, 0, sizeof *m);
}

// Adds the feed's events of window w to m until the clock passes
// deadline_us; false when it stopped short (the next call goes on).
static bool mask_sums_follow(mask_sums* m, event_feed* f, const stats_window* w, u8 mask, const agent* a,
                             u64 deadline_us)
{
    if (event_feed_begin(f, w, mask, false))
        mask_sums_clear(m);
    f->deadline_us = deadline_us;
    u32 read = 0;
    while (const combat_event* e = event_feed_next(f)) {
        damage_add(m->sums, m->marked, &m->others, 0, a, e);
        if (++read % STATS_CLOCK_EVENTS == 0 && stats_deadline_passed(deadline_us) && event_feed_can_pause(f))
            return false;
    }
    return !event_feed_stopped(f);
}

// The eight sums of m for the target serial (0: the marked agents).
static void mask_sums_read(const mask_sums* m, const agent* a, u64 target, u64 out[AGENT_DAMAGE_SUMS])
{
    memset(out, 0, AGENT_DAMAGE_SUMS * sizeof(u64));
    const u64* part = target ? nullptr : m->marked;
    if (target && a->serial != target) {
        i32 found = keyed_store_find(&m->others, target << CLASS_BITS);
        part = found >= 0 ? m->others.items[found].sums : nullptr;
    }
    sums_gather(m->sums, part, out);
}

bool period_sums_follow(period_sums** kept, agent* a, u8 mask, u32 period_ms, u64 deadline_us,
                        u32* out)
{
    if (!*kept)
        *kept = (period_sums*)mem_alloc(sizeof(period_sums));
    period_sums* p = *kept;
    stats_window w;
    agent_stats_window(a, &w);
    u64 now = time_now_ms();
    u64 start = now > period_ms ? now - period_ms : 0;
    u64 generation = w.events ? __atomic_load_n(&w.events->generation, __ATOMIC_ACQUIRE) : 0;
    // Another list, or a start before the base (a longer period), starts
    // both feeds again from a new base.
    if (!p->based || p->list != w.events || p->generation != generation || start < p->base) {
        p->based = 1;
        p->list = w.events;
        p->generation = generation;
        p->base = start;
    }
    // Those before the start first: every one of them is then among the
    // events up to now that the second feed reads from the same list.
    if (start > p->base) {
        stats_window before = {p->base, start - 1, w.events};
        if (!mask_sums_follow(&p->dropped, &p->before_start, &before, mask, a, deadline_us))
            return false;
    } else if (p->before_start.started) {
        event_feed_free(&p->before_start);
        mask_sums_clear(&p->dropped);
    }
    stats_window upto = {p->base, now, w.events};
    if (!mask_sums_follow(&p->added, &p->upto_now, &upto, mask, a, deadline_us))
        return false;
    u64 target = target_agent_serial(&g_combat);
    u64 added[AGENT_DAMAGE_SUMS], dropped[AGENT_DAMAGE_SUMS];
    mask_sums_read(&p->added, a, target, added);
    mask_sums_read(&p->dropped, a, target, dropped);
    for (u32 i = 0; i < AGENT_DAMAGE_SUMS; i++) {
        u64 v = added[i] > dropped[i] ? added[i] - dropped[i] : 0;
        out[i] = (u32)(v < SUM_MAX ? v : SUM_MAX);
    }
    return true;
}

void period_sums_free(period_sums** kept)
{
    period_sums* p = *kept;
    if (!p)
        return;
    event_feed_free(&p->upto_now);
    event_feed_free(&p->before_start);
    mask_sums_clear(&p->added);
    mask_sums_clear(&p->dropped);
    mem_free(p);
    *kept = nullptr;
}

void agent_refresh_stats(agent* a)
{
    agent_refresh_stats_until(a, 0);
}

bool agent_refresh_stats_until(agent* a, u64 deadline_us)
{
    if (!a)
        return true;
    a->last_refresh = time_now_ms();
    fight_records_trim(a);
    u32 distinct = sum_totals(a, nullptr, 0, deadline_us, nullptr);
    if (distinct == SUMS_STOPPED)
        return false;
    bool drawn = time_now_ms() < a->last_shown + REFRESH_SHOWN_MS;
    // Not drawn: no tables, but the running rows of an agent drawn before
    // keep up with the fight, so that a window opening on it again reads
    // only the newest events. Drawn: the rows catch up first, so that a
    // long first read can stop and go on at the next pass.
    if ((drawn || a->tables.table_acc) && !table_accumulator_catch_up(a, deadline_us))
        return false;
    if (!drawn)
        return true;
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
    return true;
}

bool stats_refresh_round(agent* (*member)(u32 i, void* context), void* context, u32 count, u32* next,
                         u64 deadline_us, bool sleeps)
{
    u32 first = *next < count ? *next : 0;
    *next = 0;
    for (u32 k = 0; k < count; k++) {
        u32 i = (first + k) % count;
        u64 start = time_qpc(MICROSECONDS);
        if (start >= deadline_us) {
            *next = i;
            return false;
        }
        agent* a = member(i, context);
        if (!a)
            continue;
        if (!agent_refresh_stats_until(a, deadline_us)) {
            *next = i;
            return false;
        }
        u64 end = time_qpc(MICROSECONDS);
        u64 took = end - start;
        // The sleep gives the game's threads the time the refresh took; it
        // comes before a next refresh only, and only when that one can
        // still start before the deadline.
        if (sleeps && took >= 1000 && k + 1 < count && end + took < deadline_us)
            sleep_ms((u32)(took / 1000));
    }
    return true;
}
