#include "stats/graph_series.h"
#include "combat/agent.h"
#include "combat/agent_history.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "stats/stat_compare.h"
#include "stats/stat_tables.h"

#include <cmath>
#include <cstdlib>

#define SECOND_MS 1000
// Fewer than two seconds (or two quarter seconds) of window still make a
// graph of two units.
#define SERIES_MIN_UNITS 2
// While the agent is in combat its last buckets are still filling: the buff
// series leaves them at 0 rather than show a drop that is not there.
#define BUFF_OPEN_BUCKETS 2
#define SIDE_NONE 0xFFu

u32 graph_points_of(i32 requested)
{
    return requested < GRAPH_POINTS_MIN ? GRAPH_POINTS_MIN : (u32)requested;
}

// The side the series follow: the open details window's choice, or none.
static u32 selected_side(const agent* a)
{
    if (!a->detail_panel)
        return SIDE_NONE;
    return (a->tables.graph_incoming ? 1u : 0u) + 2u * (a->tables.graph_friendly ? 1u : 0u);
}

// Whether either side of the event is an agent of that class and kind (0:
// any kind).
static bool event_has_class(const combat_event* e, u32 target_class, u32 kind)
{
    return (e->src_class == target_class && (!kind || e->src_kind == kind)) ||
           (e->dst_class == target_class && (!kind || e->dst_kind == kind));
}

static bool side_matches(const combat_event* e, u32 side, bool with_self)
{
    if (e->side[SIDE_STAT] == side)
        return true;
    return with_self && e->side[SIDE_SELF_FLAG] && e->side[SIDE_SELF_STAT] == side;
}

// The frame every builder shares: the window, and the filters of every
// builder (excluded kinds, events after the window's end, events before
// the graph's origin).
struct series_frame {
    stats_window window;
    u32 side;
    u64 origin;
    u8 mask;
};

static void frame_begin(agent* a, series_frame* f)
{
    agent_stats_window(a, &f->window);
    f->side = selected_side(a);
    f->origin = a->tables.graph_origin;
    f->mask = g_combat.exclusion_mask;
}

static bool frame_keeps(const series_frame* f, const combat_event* e)
{
    return !(e->kind_mask & f->mask) && e->time <= f->window.end && e->time >= f->origin;
}

// The events of the pool, newest first, that the frame keeps: the first
// one, then each older one (null at the end or without a pool).
static const combat_event* frame_kept(const series_frame* f, const combat_event* e, pool_iter* it)
{
    for (; e; e = (const combat_event*)pool_prev(f->window.events, it))
        if (frame_keeps(f, e))
            return e;
    return nullptr;
}

static const combat_event* frame_newest(const series_frame* f, pool_iter* it)
{
    pool* events = f->window.events;
    return events ? frame_kept(f, (const combat_event*)pool_last(events, it), it) : nullptr;
}

static const combat_event* frame_older(const series_frame* f, pool_iter* it)
{
    return frame_kept(f, (const combat_event*)pool_prev(f->window.events, it), it);
}

// Whole units of unit_ms in the window, at least two.
static u64 window_units(const series_frame* f, u64 unit_ms)
{
    const stats_window& w = f->window;
    u64 units = w.end > w.start ? (w.end - w.start) / unit_ms : 0;
    return units < SERIES_MIN_UNITS ? SERIES_MIN_UNITS : units;
}

// The damage and buff series' points over the window: a step of whole
// seconds per point (stored in step), so that the graph holds about a
// quarter of the points the details graph asks for.
static u32 series_points(const series_frame* f, const agent_tables* t, u64* step)
{
    u64 secs = window_units(f, SECOND_MS);
    *step = secs / (graph_points_of(t->graph_points) / 4) + 1;
    return (u32)(secs / *step);
}

static f32 largest(const f32* v, u32 n, f32 floor)
{
    f32 m = floor;
    for (u32 i = 0; i < n; i++)
        if (v[i] > m)
            m = v[i];
    return m;
}

static f32* points_alloc(u64 n)
{
    return (f32*)mem_alloc((size_t)n * sizeof(f32));
}

// Swaps fresh arrays into their slots and stores the series' figures
// (store(tables)) under the agent's lock; the previous arrays are freed
// after it.
template <u32 N, typename Store>
static void swap_in(agent* a, f32** const (&slots)[N], f32* const (&fresh)[N], Store store)
{
    f32* old[N];
    agent_lock(a);
    for (u32 i = 0; i < N; i++) {
        old[i] = *slots[i];
        *slots[i] = fresh[i];
    }
    store(&a->tables);
    agent_unlock(a);
    for (u32 i = 0; i < N; i++)
        mem_free(old[i]);
}

// ---- damage series --------------------------------------------------------------

struct rate_sample {
    u64 time;
    f64 all;
    f64 target;
};

static int rate_sample_cmp(const void* pa, const void* pb)
{
    return cmp_asc_u64(((const rate_sample*)pa)->time, ((const rate_sample*)pb)->time);
}

// Samples with a time at or before t (samples ascending by time).
static u64 samples_until(const rate_sample* s, u64 n, i64 t)
{
    u64 lo = 0, hi = n;
    while (lo < hi) {
        u64 mid = (lo + hi) / 2;
        if ((i64)s[mid].time <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void agent_build_graph_series(agent* a)
{
    combat_context* context = &g_combat;
    agent_tables* t = &a->tables;
    series_frame f;
    frame_begin(a, &f);
    pool* events = f.window.events;
    pool_iter it;
    const combat_event* oldest = events ? (const combat_event*)pool_first(events, &it) : nullptr;
    f.origin = oldest ? oldest->time : 0;

    // The target part: the chosen target series' id, else the locked fight
    // target's species, else the marked agents.
    bool by_class = false;
    u32 target_class = 0, target_kind = 0;
    if (t->series_target) {
        by_class = true;
        target_class = t->series_target - 1;
        target_kind = t->series_target_kind;
    } else if (context->target_state == TARGET_STATE_SET) {
        by_class = true;
        target_class = context->target_species;
    }

    u64 step;
    u32 n = series_points(&f, t, &step);
    u64 bucket = step * SECOND_MS;
    u64 rate = t->graph_rate_ms ? t->graph_rate_ms : GRAPH_RATE_DEFAULT_MS;
    u64 w = bucket > rate ? bucket : rate;
    f64 divisor = (f64)w / SECOND_MS;
    u64 end = f.window.start + n * bucket;

    f32* all = points_alloc(n);
    f32* target = points_alloc(n);
    // Without a side or a point nothing is summed: no room is made either
    // (the refresh builds this series for every drawn agent).
    bool summed = f.side != SIDE_NONE && n;
    u32 capacity = summed && events ? pool_count(events) : 0;
    auto* samples = summed ? (rate_sample*)mem_alloc((size_t)capacity * sizeof(rate_sample)) : nullptr;
    u64 count = 0;
    bool ascending = true;
    if (summed) {
        for (auto* e = frame_newest(&f, &it); e && count < capacity; e = frame_older(&f, &it)) {
            if (!side_matches(e, f.side, false))
                continue;
            f64 amount;
            if (e->category == CATEGORY_DIRECT_HIT)
                amount = e->value; // the rate shows the whole hit, barrier part too
            else if (e->category == CATEGORY_BUFF_TICK)
                amount = e->buff_damage;
            else
                continue;
            bool on_target = by_class ? event_has_class(e, target_class, target_kind)
                                      : (e->src_marked || e->dst_marked);
            if (count && e->time > samples[count - 1].time)
                ascending = false; // met newest first: times should not rise
            samples[count++] = {e->time, amount, on_target ? amount : 0.0};
        }
    }
    // Oldest first, running sums in place: a bucket's rate is then the
    // difference of two sums.
    for (u64 i = 0; i < count / 2; i++) {
        rate_sample tmp = samples[i];
        samples[i] = samples[count - 1 - i];
        samples[count - 1 - i] = tmp;
    }
    if (!ascending)
        qsort(samples, count, sizeof(rate_sample), rate_sample_cmp);
    for (u64 i = 1; i < count; i++) {
        samples[i].all += samples[i - 1].all;
        samples[i].target += samples[i - 1].target;
    }
    for (u32 p = 0; p < n && count; p++) {
        u32 i = n - 1 - p;
        i64 bucket_end = (i64)(end - (u64)p * bucket);
        if ((i64)samples[0].time > bucket_end)
            break; // this and every earlier bucket end before the oldest event
        u64 hi = samples_until(samples, count, bucket_end);
        u64 lo = samples_until(samples, count, bucket_end - (i64)w);
        f64 sum_all = hi ? samples[hi - 1].all : 0.0, sum_target = hi ? samples[hi - 1].target : 0.0;
        if (lo) {
            sum_all -= samples[lo - 1].all;
            sum_target -= samples[lo - 1].target;
        }
        all[i] = (f32)fmax(sum_all / divisor, 0.0);
        target[i] = (f32)fmax(sum_target / divisor, 0.0);
    }
    mem_free(samples);

    f32 max = largest(all, n, 1.0f);
    swap_in(a, {&t->graph_all, &t->graph_target}, {all, target}, [&](agent_tables* to) {
        to->graph_origin = f.origin;
        to->graph_points_used = n;
        to->graph_max = max;
    });
}

// ---- buff series ----------------------------------------------------------------

#define BUFF_REMOVE_SINGLE 2
#define BUFF_REMOVE_MANUAL 3

void graph_spread(f32* buckets, u32 n, f64 x, f64 units, f32 sign)
{
    if (!buckets || units <= 0.0 || !std::isfinite(x))
        return;
    f64 k = floor(x);
    f64 piece = fmin(1.0 - (x - k), units);
    if (k < 0.0) {
        // Skip what falls before the first bucket.
        f64 before = -x;
        if (before >= units)
            return;
        units -= before;
        k = 0.0;
        piece = fmin(1.0, units);
    }
    while (units > 0.0 && k < (f64)n) {
        buckets[(u32)k] += sign * (f32)piece;
        units -= piece;
        k += 1.0;
        piece = fmin(1.0, units);
    }
}

void agent_build_graph_series_b(agent* a)
{
    combat_context* context = &g_combat;
    agent_tables* t = &a->tables;
    series_frame f;
    frame_begin(a, &f);
    pool* events = f.window.events;
    u64 step;
    u32 n = series_points(&f, t, &step);
    f64 step_ms = (f64)step * SECOND_MS;
    f32* holder = points_alloc(n);
    f32* applier = points_alloc(n);

    u32 buff = t->series_buff ? t->series_buff - 1 : 0;
    skill_row* row = t->series_buff ? skill_row_get(context, buff) : nullptr;
    // Only buffs whose stacks the squad shares are followed (the row of an
    // id beyond the skill table is row 0, which is not that buff's).
    bool followed = row && row->id == buff && row->squad_pair;
    u64 serial = a->serial;
    pool_iter it;
    auto position = [&](u64 time) { return ((f64)time - (f64)f.window.start) / step_ms; };

    if (followed && events) {
        for (auto* e = frame_newest(&f, &it); e; e = frame_older(&f, &it)) {
            if (e->skill_id != buff)
                continue;
            if (e->time < f.window.start)
                continue;
            f64 amount = 0;
            u64 holder_serial = 0, applier_serial = 0;
            if ((e->category == CATEGORY_BUFF_APPLY || e->kind == KIND_INITIAL_BUFF) && e->offcycle == 0) {
                amount = e->value;
                applier_serial = e->src;
                if (!e->other_master_present && e->shield)
                    holder_serial = e->dst;
            } else if (e->kind == KIND_STACK_ACTIVE) {
                amount = e->value;
                if (!e->other_master_present)
                    holder_serial = e->src;
            } else if ((e->buff_remove == BUFF_REMOVE_SINGLE && e->shield && !e->other_master_present) ||
                       (e->buff_remove == BUFF_REMOVE_MANUAL && !e->other_master_present)) {
                amount = -(f64)e->value;
                holder_serial = e->src;
            }
            if (amount == 0)
                continue;
            f64 x = position(e->time);
            f64 units = fabs(amount) / step_ms;
            if (amount > 0) {
                if (holder_serial == serial)
                    graph_spread(holder, n, x, units, 1.0f);
                if (applier_serial == serial)
                    graph_spread(applier, n, x, units, 1.0f);
            } else if (holder_serial == serial) {
                graph_spread(holder, n, x, units, -1.0f);
            }
        }
    }
    // The average stacks held at the agent's hits, and at the hits of the
    // chosen skill.
    f64 sum = 0, skill_sum = 0;
    u32 hits = 0, skill_hits = 0;
    if (events && f.side != SIDE_NONE) {
        for (auto* e = frame_newest(&f, &it); e; e = frame_older(&f, &it)) {
            if (!side_matches(e, f.side, false))
                continue;
            if (e->category != CATEGORY_DIRECT_HIT && e->category != CATEGORY_BUFF_TICK)
                continue;
            f64 x = floor(position(e->time));
            if (x < 0.0 || x >= (f64)n)
                continue;
            f32 held = holder[(u32)x];
            hits++;
            sum += held;
            if (t->series_skill && e->skill_id == t->series_skill - 1) {
                skill_hits++;
                skill_sum += held;
            }
        }
    }
    // The maxima include the last buckets, left at 0 below.
    f32 holder_max = largest(holder, n, 0.0f), applier_max = largest(applier, n, 0.0f);
    f32 at_skill_hits = (f32)(skill_sum / (skill_hits ? skill_hits : 1)), at_hits = (f32)(sum / (hits ? hits : 1));
    if (a->in_combat) {
        for (u32 i = n > BUFF_OPEN_BUCKETS ? n - BUFF_OPEN_BUCKETS : 0; i < n; i++)
            holder[i] = applier[i] = 0.0f;
    }
    swap_in(a, {&t->buff_holder, &t->buff_applier}, {holder, applier}, [&](agent_tables* to) {
        to->buff_points = n;
        to->buff_holder_max = holder_max;
        to->buff_applier_max = applier_max;
        to->buff_at_skill_hits = at_skill_hits;
        to->buff_at_hits = at_hits;
    });
}

// ---- skill and target series ----------------------------------------------------

// Buckets of a whole number of milliseconds ending at end; the bucket of an
// event at time, or -1 outside them.
struct bucket_grid {
    u64 end;
    u64 bucket;
    u32 n;
};

static i64 bucket_of(const bucket_grid* g, u64 time)
{
    if (time > g->end || !g->bucket)
        return -1;
    u64 back = (g->end - time) / g->bucket;
    if (back >= g->n)
        return -1;
    return (i64)(g->n - 1 - back);
}

// units (at least 2) of unit_ms over at most half the points asked for.
static bucket_grid grid_of(const series_frame* f, u64 units, u32 points, u64 unit_ms)
{
    bucket_grid g;
    u32 half = points / 2;
    g.n = (u32)(units < half ? units : half);
    g.bucket = (u64)((f64)units / g.n * (f64)unit_ms);
    g.end = f->window.start + g.n * g.bucket;
    return g;
}

void agent_build_graph_series_c(agent* a)
{
    agent_tables* t = &a->tables;
    series_frame f;
    frame_begin(a, &f);
    const stats_window& w = f.window;
    u64 units = window_units(&f, SKILL_SERIES_UNIT_MS);
    bucket_grid g = grid_of(&f, units, graph_points_of(t->graph_points), SKILL_SERIES_UNIT_MS);
    f32* damage = points_alloc(g.n);
    f32* zero_hits = points_alloc(g.n);
    f32* other = points_alloc(g.n);
    u32 skill = t->series_skill ? t->series_skill - 1 : 0;
    pool_iter it;
    if (t->series_skill && w.events && f.side != SIDE_NONE) {
        for (auto* e = frame_newest(&f, &it); e; e = frame_older(&f, &it)) {
            if (e->skill_id != skill || e->category == CATEGORY_STATE_CHANGE ||
                !side_matches(e, f.side, true))
                continue;
            i64 k = bucket_of(&g, e->time);
            if (k < 0)
                continue;
            switch (e->category) {
            case CATEGORY_ACTIVATION:
            case CATEGORY_BUFF_REMOVE:
                if (e->activation == ACTIVATION_START)
                    other[k] += 1.0f;
                break;
            case CATEGORY_DIRECT_HIT:
            case CATEGORY_LOCAL_HIT:
                damage[k] += (f32)e->value;
                if (e->value == 0 && e->result != RESULT_KILLED && e->result != RESULT_DOWNED)
                    zero_hits[k] += 1.0f;
                break;
            case CATEGORY_BUFF_TICK:
                if (e->buff_damage == 0)
                    zero_hits[k] += 1.0f;
                else
                    other[k] += 1.0f;
                break;
            case CATEGORY_BUFF_APPLY:
                damage[k] += (f32)e->value;
                if (e->overstack && e->offcycle == 0)
                    other[k] += 1.0f;
                break;
            default:
                break;
            }
        }
    }
    f32 count_max = 1.0f;
    for (u32 i = 0; i < g.n; i++)
        if (zero_hits[i] + other[i] > count_max)
            count_max = zero_hits[i] + other[i];
    f32 damage_max = largest(damage, g.n, 1.0f);
    swap_in(a, {&t->skill_damage, &t->skill_zero_hits, &t->skill_other}, {damage, zero_hits, other},
            [&](agent_tables* to) {
                to->skill_points = g.n;
                to->skill_damage_max = damage_max;
                to->skill_count_max = count_max;
            });
}

void agent_build_graph_series_d(agent* a)
{
    agent_tables* t = &a->tables;
    series_frame f;
    frame_begin(a, &f);
    bucket_grid g = grid_of(&f, window_units(&f, SECOND_MS), graph_points_of(t->graph_points), SECOND_MS);
    f32* sums = points_alloc(g.n);
    u32 id = t->series_target;
    pool_iter it;
    const stats_window& w = f.window;
    if (id && w.events && f.side != SIDE_NONE) {
        for (auto* e = frame_newest(&f, &it); e; e = frame_older(&f, &it)) {
            if (e->category == CATEGORY_STATE_CHANGE ||
                e->category == CATEGORY_ACTIVATION || !side_matches(e, f.side, true))
                continue;
            if (!event_has_class(e, id - 1, t->series_target_kind))
                continue;
            i64 k = bucket_of(&g, e->time);
            if (k < 0)
                continue;
            if (e->category == CATEGORY_DIRECT_HIT)
                sums[k] += (f32)e->value;
            else if (e->category == CATEGORY_BUFF_TICK)
                sums[k] += (f32)e->buff_damage;
        }
    }
    f32 max = largest(sums, g.n, 1.0f);
    swap_in(a, {&t->target_sum}, {sums}, [&](agent_tables* to) {
        to->target_points = g.n;
        to->target_max = max;
    });
}
