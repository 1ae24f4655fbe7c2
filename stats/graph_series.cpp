#include "stats/graph_series.h"
#include "stats/graph_rules.h"
#include "stats/graph_running.h"
#include "stats/time_sums.h"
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

void series_frame_begin(agent* a, series_frame* f)
{
    agent_stats_window(a, &f->window);
    f->side = selected_side(a);
    f->origin = a->tables.graph_origin;
    f->mask = g_combat.exclusion_mask;
}

bool series_frame_keeps(const series_frame* f, const combat_event* e)
{
    return !(e->kind_mask & f->mask) && e->time <= f->window.end && e->time >= f->origin;
}

// The events of the pool, newest first, that the frame keeps: the first
// one, then each older one (null at the end or without a pool).
static const combat_event* frame_kept(const series_frame* f, const combat_event* e, pool_iter* it)
{
    for (; e; e = (const combat_event*)pool_prev(f->window.events, it))
        if (series_frame_keeps(f, e))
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

bool damage_parts(const series_frame* f, const damage_filter* d, const combat_event* e, f64* parts)
{
    if (!side_matches(e, f->side, false))
        return false;
    f64 amount;
    if (e->category == CATEGORY_DIRECT_HIT)
        amount = e->value; // the rate shows the whole hit, barrier part too
    else if (e->category == CATEGORY_BUFF_TICK)
        amount = e->buff_damage;
    else
        return false;
    bool on_target = d->by_class ? event_has_class(e, d->target_class, d->target_kind)
                                 : (e->src_marked || e->dst_marked);
    parts[0] = amount;
    parts[1] = on_target ? amount : 0.0;
    return true;
}

// The points from the whole window: every kept event summed into samples
// sorted by time, whose running sums give each point as a difference.
static void damage_points_whole(const series_frame* f, const damage_filter* d, f32* all, f32* target, u32 n,
                                u64 end, u64 bucket, u64 w)
{
    pool* events = f->window.events;
    f64 divisor = (f64)w / SECOND_MS;
    pool_iter it;
    u32 capacity = events ? pool_count(events) : 0;
    auto* samples = (rate_sample*)mem_alloc((size_t)capacity * sizeof(rate_sample));
    u64 count = 0;
    bool ascending = true;
    for (auto* e = frame_newest(f, &it); e && count < capacity; e = frame_older(f, &it)) {
        f64 parts[DAMAGE_PARTS];
        if (!damage_parts(f, d, e, parts))
            continue;
        if (count && e->time > samples[count - 1].time)
            ascending = false; // met newest first: times should not rise
        samples[count++] = {e->time, parts[0], parts[1]};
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
}

// The points from the running sums by time.
static void damage_points_running(const time_sums* sums, f32* all, f32* target, u32 n, u64 end, u64 bucket,
                                  u64 w)
{
    f64 divisor = (f64)w / SECOND_MS;
    for (u32 p = 0; p < n && sums->count; p++) {
        u32 i = n - 1 - p;
        i64 bucket_end = (i64)(end - (u64)p * bucket);
        if ((i64)time_sums_first(sums) > bucket_end)
            break;
        i64 after = bucket_end - (i64)w;
        all[i] = (f32)fmax(time_sums_between(sums, 0, after, bucket_end) / divisor, 0.0);
        target[i] = (f32)fmax(time_sums_between(sums, 1, after, bucket_end) / divisor, 0.0);
    }
}

void agent_build_graph_series(agent* a)
{
    combat_context* context = &g_combat;
    agent_tables* t = &a->tables;
    series_frame f;
    series_frame_begin(a, &f);
    pool* events = f.window.events;
    pool_iter it;
    const combat_event* oldest = events ? (const combat_event*)pool_first(events, &it) : nullptr;
    f.origin = oldest ? oldest->time : 0;

    // The target part: the chosen target series' id, else the locked fight
    // target's species, else the marked agents.
    damage_filter d = {};
    if (t->series_target) {
        d.by_class = true;
        d.target_class = t->series_target - 1;
        d.target_kind = t->series_target_kind;
    } else if (context->target_state == TARGET_STATE_SET) {
        d.by_class = true;
        d.target_class = context->target_species;
    }

    u64 step;
    u32 n = series_points(&f, t, &step);
    u64 bucket = step * SECOND_MS;
    u64 rate = t->graph_rate_ms ? t->graph_rate_ms : GRAPH_RATE_DEFAULT_MS;
    u64 w = bucket > rate ? bucket : rate;
    u64 end = f.window.start + n * bucket;

    f32* all = points_alloc(n);
    f32* target = points_alloc(n);
    // Without a side or a point nothing is summed: no room is made either
    // (the refresh builds this series for every drawn agent).
    if (f.side != SIDE_NONE && n && events) {
        if (graph_running* run = graph_running_take(t)) {
            damage_points_running(graph_running_damage(run, &f, &d), all, target, n, end, bucket, w);
            graph_running_leave(t);
        } else {
            damage_points_whole(&f, &d, all, target, n, end, bucket, w);
        }
    }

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

bool graph_spread_ms(i64* buckets, u32 n, i64 from, i64 to, i64 bucket_ms, i64 sign)
{
    if (to <= from || bucket_ms <= 0)
        return false;
    for (i64 k = from > 0 ? from / bucket_ms : 0; k < (i64)n && k * bucket_ms < to; k++) {
        i64 lo = k * bucket_ms > from ? k * bucket_ms : from;
        i64 hi = (k + 1) * bucket_ms < to ? (k + 1) * bucket_ms : to;
        buckets[k] += sign * (hi - lo);
    }
    return to > (i64)n * bucket_ms;
}

bool buff_part_of(const buff_choice* b, const combat_event* e, buff_part* out)
{
    if (!b->followed || e->skill_id != b->buff)
        return false;
    i64 amount = 0;
    u64 holder = 0, applier = 0;
    if ((e->category == CATEGORY_BUFF_APPLY || e->kind == KIND_INITIAL_BUFF) && e->offcycle == 0) {
        amount = e->value;
        applier = e->src;
        if (!e->other_master_present && e->shield)
            holder = e->dst;
    } else if (e->kind == KIND_STACK_ACTIVE) {
        amount = e->value;
        if (!e->other_master_present)
            holder = e->src;
    } else if ((e->buff_remove == BUFF_REMOVE_SINGLE && e->shield && !e->other_master_present) ||
               (e->buff_remove == BUFF_REMOVE_MANUAL && !e->other_master_present)) {
        amount = -(i64)e->value;
        holder = e->src;
    }
    if (amount == 0)
        return false;
    out->length = amount > 0 ? amount : -amount;
    out->sign = amount > 0 ? 1 : -1;
    out->holder = holder == b->serial;
    // Time taken off counts only for the holder.
    out->applier = amount > 0 && applier == b->serial;
    return out->holder || out->applier;
}

bool buff_hit(const series_frame* f, const combat_event* e)
{
    return side_matches(e, f->side, false) &&
           (e->category == CATEGORY_DIRECT_HIT || e->category == CATEGORY_BUFF_TICK);
}

bool buff_hit_of_skill(u32 skill_plus_one, const combat_event* e)
{
    return skill_plus_one && e->skill_id == skill_plus_one - 1;
}

// The buff time and hits per bucket from the whole window.
static void buff_buckets_whole(const series_frame* f, const buff_choice* b, u32 skill_plus_one, u32 n, u64 step_ms,
                               i64* held_ms, i64* given_ms, u32* hits, u32* skill_hits)
{
    u64 start = f->window.start;
    pool_iter it;
    for (auto* e = frame_newest(f, &it); e; e = frame_older(f, &it)) {
        if (e->time < start)
            continue;
        buff_part part;
        if (buff_part_of(b, e, &part)) {
            i64 from = (i64)(e->time - start);
            if (part.holder)
                graph_spread_ms(held_ms, n, from, from + part.length, (i64)step_ms, part.sign);
            if (part.applier)
                graph_spread_ms(given_ms, n, from, from + part.length, (i64)step_ms, part.sign);
        }
        if (f->side != SIDE_NONE && buff_hit(f, e)) {
            u64 k = (e->time - start) / step_ms;
            if (k >= n)
                continue;
            hits[k]++;
            if (buff_hit_of_skill(skill_plus_one, e))
                skill_hits[k]++;
        }
    }
}

void agent_build_graph_series_b(agent* a)
{
    combat_context* context = &g_combat;
    agent_tables* t = &a->tables;
    series_frame f;
    series_frame_begin(a, &f);
    u64 step;
    u32 n = series_points(&f, t, &step);
    u64 step_ms = step * SECOND_MS;

    buff_choice b = {};
    b.buff = t->series_buff ? t->series_buff - 1 : 0;
    skill_row* row = t->series_buff ? skill_row_get(context, b.buff) : nullptr;
    // Only buffs whose stacks the squad shares are followed (the row of an
    // id beyond the skill table is row 0, which is not that buff's).
    b.followed = row && row->id == b.buff && row->squad_pair;
    b.serial = a->serial;

    // Whole milliseconds and hit counts per bucket, made into stacks at the
    // end: the figures do not depend on the order the events are read in.
    auto* held_ms = (i64*)mem_alloc((size_t)n * 2 * sizeof(i64) + 4);
    i64* given_ms = held_ms + n;
    auto* hits = (u32*)mem_alloc((size_t)n * 2 * sizeof(u32) + 4);
    u32* skill_hits = hits + n;
    if (f.window.events && n) {
        if (graph_running* run = graph_running_take(t)) {
            graph_running_buff(run, &f, &b, t->series_skill, n, step_ms, held_ms, given_ms, hits, skill_hits);
            graph_running_leave(t);
        } else {
            buff_buckets_whole(&f, &b, t->series_skill, n, step_ms, held_ms, given_ms, hits, skill_hits);
        }
    }
    f32* holder = points_alloc(n);
    f32* applier = points_alloc(n);
    // The average stacks held at the agent's hits, and at the hits of the
    // chosen skill.
    f64 sum = 0, skill_sum = 0;
    u64 hit_count = 0, skill_hit_count = 0;
    for (u32 k = 0; k < n; k++) {
        holder[k] = (f32)((f64)held_ms[k] / (f64)step_ms);
        applier[k] = (f32)((f64)given_ms[k] / (f64)step_ms);
        hit_count += hits[k];
        skill_hit_count += skill_hits[k];
        sum += (f64)hits[k] * holder[k];
        skill_sum += (f64)skill_hits[k] * holder[k];
    }
    mem_free(held_ms);
    mem_free(hits);
    // The maxima include the last buckets, left at 0 below.
    f32 holder_max = largest(holder, n, 0.0f), applier_max = largest(applier, n, 0.0f);
    f32 at_skill_hits = (f32)(skill_sum / (f64)(skill_hit_count ? skill_hit_count : 1));
    f32 at_hits = (f32)(sum / (f64)(hit_count ? hit_count : 1));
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
// event at time, or -1 outside them. Bucket k holds the times in
// (end - (n - k) x bucket, end - (n - 1 - k) x bucket].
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

// Each channel of the sums by time over the grid's buckets, into out[c].
static void buckets_from_sums(const time_sums* sums, const bucket_grid* g, f64* const* out, u32 channels)
{
    for (u32 k = 0; k < g->n; k++) {
        i64 until = (i64)(g->end - (u64)(g->n - 1 - k) * g->bucket);
        for (u32 c = 0; c < channels; c++)
            out[c][k] = time_sums_between(sums, c, until - (i64)g->bucket, until);
    }
}

// Each channel of the parts of the whole window's kept events over the
// grid's buckets, into out[c].
template <typename Parts>
static void buckets_from_window(const series_frame* f, const bucket_grid* g, f64* const* out, u32 channels,
                                Parts parts_of)
{
    pool_iter it;
    for (auto* e = frame_newest(f, &it); e; e = frame_older(f, &it)) {
        f64 parts[TIME_SUMS_CHANNELS_MAX];
        if (!parts_of(e, parts))
            continue;
        i64 k = bucket_of(g, e->time);
        if (k < 0)
            continue;
        for (u32 c = 0; c < channels; c++)
            out[c][k] += parts[c];
    }
}

bool skill_parts(const series_frame* f, u32 skill, const combat_event* e, f64* parts)
{
    if (e->skill_id != skill || e->category == CATEGORY_STATE_CHANGE || !side_matches(e, f->side, true))
        return false;
    parts[0] = parts[1] = parts[2] = 0.0;
    switch (e->category) {
    case CATEGORY_ACTIVATION:
    case CATEGORY_BUFF_REMOVE:
        if (e->activation == ACTIVATION_START)
            parts[2] = 1.0;
        break;
    case CATEGORY_DIRECT_HIT:
    case CATEGORY_LOCAL_HIT:
        parts[0] = e->value;
        if (e->value == 0 && e->result != RESULT_KILLED && e->result != RESULT_DOWNED)
            parts[1] = 1.0;
        break;
    case CATEGORY_BUFF_TICK:
        if (e->buff_damage == 0)
            parts[1] = 1.0;
        else
            parts[2] = 1.0;
        break;
    case CATEGORY_BUFF_APPLY:
        parts[0] = e->value;
        if (e->overstack && e->offcycle == 0)
            parts[2] = 1.0;
        break;
    default:
        return false;
    }
    return true;
}

static f32* points_of_sums(const f64* sums, u32 n)
{
    f32* points = points_alloc(n);
    for (u32 i = 0; i < n; i++)
        points[i] = (f32)sums[i];
    return points;
}

void agent_build_graph_series_c(agent* a)
{
    agent_tables* t = &a->tables;
    series_frame f;
    series_frame_begin(a, &f);
    u64 units = window_units(&f, SKILL_SERIES_UNIT_MS);
    bucket_grid g = grid_of(&f, units, graph_points_of(t->graph_points), SKILL_SERIES_UNIT_MS);
    // Summed exactly per bucket, each made a point once.
    auto* sums = (f64*)mem_alloc((size_t)g.n * SKILL_PARTS * sizeof(f64));
    f64* const channels[SKILL_PARTS] = {sums, sums + g.n, sums + 2 * g.n};
    u32 skill = t->series_skill ? t->series_skill - 1 : 0;
    if (t->series_skill && f.window.events && f.side != SIDE_NONE) {
        if (graph_running* run = graph_running_take(t)) {
            buckets_from_sums(graph_running_skill(run, &f, skill), &g, channels, SKILL_PARTS);
            graph_running_leave(t);
        } else {
            buckets_from_window(&f, &g, channels, SKILL_PARTS,
                                [&](const combat_event* e, f64* parts) { return skill_parts(&f, skill, e, parts); });
        }
    }
    f32* damage = points_of_sums(channels[0], g.n);
    f32* zero_hits = points_of_sums(channels[1], g.n);
    f32* other = points_of_sums(channels[2], g.n);
    mem_free(sums);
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

bool target_part(const series_frame* f, u32 id_plus_one, u32 kind, const combat_event* e, f64* amount)
{
    if (e->category == CATEGORY_STATE_CHANGE || e->category == CATEGORY_ACTIVATION ||
        !side_matches(e, f->side, true) || !event_has_class(e, id_plus_one - 1, kind))
        return false;
    if (e->category == CATEGORY_DIRECT_HIT)
        *amount = e->value;
    else if (e->category == CATEGORY_BUFF_TICK)
        *amount = e->buff_damage;
    else
        return false;
    return true;
}

void agent_build_graph_series_d(agent* a)
{
    agent_tables* t = &a->tables;
    series_frame f;
    series_frame_begin(a, &f);
    bucket_grid g = grid_of(&f, window_units(&f, SECOND_MS), graph_points_of(t->graph_points), SECOND_MS);
    auto* sums = (f64*)mem_alloc((size_t)g.n * sizeof(f64));
    f64* const channels[1] = {sums};
    u32 id = t->series_target, kind = t->series_target_kind;
    if (id && f.window.events && f.side != SIDE_NONE) {
        if (graph_running* run = graph_running_take(t)) {
            buckets_from_sums(graph_running_target(run, &f, id, kind), &g, channels, 1);
            graph_running_leave(t);
        } else {
            buckets_from_window(&f, &g, channels, 1, [&](const combat_event* e, f64* parts) {
                return target_part(&f, id, kind, e, parts);
            });
        }
    }
    f32* points = points_of_sums(sums, g.n);
    mem_free(sums);
    f32 max = largest(points, g.n, 1.0f);
    swap_in(a, {&t->target_sum}, {points}, [&](agent_tables* to) {
        to->target_points = g.n;
        to->target_max = max;
    });
}
