#include "stats/graph_running.h"
#include "combat/agent_history.h"
#include "combat/combat_event.h"
#include "runtime/memory.h"
#include "stats/event_feed.h"
#include "stats/graph_rules.h"
#include "stats/stat_tables.h"
#include "stats/time_sums.h"

#include <cstring>
#include <initializer_list>

#define SECOND_MS 1000
// The buff series keeps its seconds this far past the window's end before
// it needs more room; buff time reaching past the kept seconds waits as a
// tail until they grow.
#define BUFF_SECONDS_AHEAD 60
#define TAILS_FIRST_CAPACITY 16

u32 graph_series_incremental = 1;

// What each running series was made for beside its feed's window and mask:
// a different choice starts it again.
struct damage_running {
    event_feed feed;
    u32 side;
    damage_filter filter;
    time_sums sums;
};

struct choice_running {
    event_feed feed;
    u32 side;
    u32 id;
    u32 kind;
    time_sums sums;
};

// Buff time past the kept seconds: [from, to) in ms from the window's start.
struct buff_tail {
    i64 from;
    i64 to;
    i64 sign;
    u8 holder;
    u8 applier;
};

// Per second of the window from its start: ms held and given, hits and hits
// of the chosen skill.
struct buff_running {
    event_feed feed;
    u32 side;
    buff_choice choice;
    u32 skill_plus_one;
    u64 start;
    u32 seconds;
    i64* held_ms;
    i64* given_ms;
    u32* hits;
    u32* skill_hits;
    buff_tail* tails;
    u32 tail_count;
    u32 tail_capacity;
};

struct graph_running {
    damage_running damage;
    choice_running skill;
    choice_running target;
    buff_running buff;
};

graph_running* graph_running_take(agent_tables* t)
{
    if (!graph_series_incremental)
        return nullptr;
    if (__atomic_exchange_n(&t->graph_busy, 1u, __ATOMIC_ACQUIRE) != 0)
        return nullptr;
    if (!t->graph_acc)
        t->graph_acc = mem_new<graph_running>();
    return t->graph_acc;
}

void graph_running_leave(agent_tables* t)
{
    __atomic_store_n(&t->graph_busy, 0u, __ATOMIC_RELEASE);
}

// Begins a pass of the feed over the frame's kept events from start on;
// a choice that changed (same false) starts it again. Returns whether the
// values must be cleared.
static bool feed_begin(event_feed* feed, const series_frame* f, u64 start, bool same)
{
    if (!same)
        feed->started = 0;
    stats_window w = {start, f->window.end, f->window.events};
    return event_feed_begin(feed, &w, f->mask, false) != 0;
}

const time_sums* graph_running_damage(graph_running* run, const series_frame* f, const damage_filter* d)
{
    damage_running* r = &run->damage;
    bool same = r->side == f->side && r->filter.by_class == d->by_class &&
                r->filter.target_class == d->target_class && r->filter.target_kind == d->target_kind;
    r->side = f->side;
    r->filter = *d;
    if (feed_begin(&r->feed, f, f->origin, same))
        time_sums_reset(&r->sums, DAMAGE_PARTS);
    while (const combat_event* e = event_feed_next(&r->feed)) {
        f64 parts[DAMAGE_PARTS];
        if (damage_parts(f, d, e, parts))
            time_sums_add(&r->sums, e->time, parts);
    }
    return &r->sums;
}

// The running sums of a choice (a skill, or a target row and kind).
template <typename Parts>
static const time_sums* choice_sums(choice_running* r, const series_frame* f, u32 id, u32 kind, u32 channels,
                                    Parts parts_of)
{
    bool same = r->side == f->side && r->id == id && r->kind == kind;
    r->side = f->side;
    r->id = id;
    r->kind = kind;
    if (feed_begin(&r->feed, f, f->origin, same))
        time_sums_reset(&r->sums, channels);
    while (const combat_event* e = event_feed_next(&r->feed)) {
        f64 parts[TIME_SUMS_CHANNELS_MAX];
        if (parts_of(e, parts))
            time_sums_add(&r->sums, e->time, parts);
    }
    return &r->sums;
}

const time_sums* graph_running_skill(graph_running* run, const series_frame* f, u32 skill)
{
    return choice_sums(&run->skill, f, skill, 0, SKILL_PARTS,
                       [&](const combat_event* e, f64* parts) { return skill_parts(f, skill, e, parts); });
}

const time_sums* graph_running_target(graph_running* run, const series_frame* f, u32 id_plus_one, u32 kind)
{
    return choice_sums(&run->target, f, id_plus_one, kind, 1, [&](const combat_event* e, f64* parts) {
        return target_part(f, id_plus_one, kind, e, parts);
    });
}

// ---- buff series ----------------------------------------------------------------

static void tail_push(buff_running* r, const buff_tail& tail)
{
    if (r->tail_count == r->tail_capacity)
        mem_array_grow(&r->tails, r->tail_count, &r->tail_capacity, TAILS_FIRST_CAPACITY);
    r->tails[r->tail_count++] = tail;
}

// Spreads buff time over the kept seconds; what reaches past them waits as
// a tail.
static void buff_spread(buff_running* r, const buff_tail& part)
{
    if (part.holder)
        graph_spread_ms(r->held_ms, r->seconds, part.from, part.to, SECOND_MS, part.sign);
    if (part.applier)
        graph_spread_ms(r->given_ms, r->seconds, part.from, part.to, SECOND_MS, part.sign);
    if (part.to <= (i64)r->seconds * SECOND_MS)
        return;
    buff_tail tail = part;
    i64 kept_ms = (i64)r->seconds * SECOND_MS;
    if (tail.from < kept_ms)
        tail.from = kept_ms;
    tail_push(r, tail);
}

template <typename T> static void seconds_grow(T** values, u32 old_count, u32 count)
{
    T* grown = (T*)mem_alloc((size_t)count * sizeof(T));
    if (*values)
        memcpy(grown, *values, (size_t)old_count * sizeof(T));
    mem_free(*values);
    *values = grown;
}

// Keeps at least that many seconds, and spreads the waiting tails over the
// new ones.
static void buff_seconds_reserve(buff_running* r, u64 needed)
{
    if (needed <= r->seconds)
        return;
    u32 count = (u32)(needed + BUFF_SECONDS_AHEAD);
    seconds_grow(&r->held_ms, r->seconds, count);
    seconds_grow(&r->given_ms, r->seconds, count);
    seconds_grow(&r->hits, r->seconds, count);
    seconds_grow(&r->skill_hits, r->seconds, count);
    r->seconds = count;
    u32 waiting = r->tail_count;
    buff_tail* tails = r->tails;
    r->tails = nullptr;
    r->tail_count = r->tail_capacity = 0;
    for (u32 i = 0; i < waiting; i++)
        buff_spread(r, tails[i]);
    mem_free(tails);
}

static void buff_clear(buff_running* r)
{
    size_t seconds = r->seconds;
    if (seconds) {
        memset(r->held_ms, 0, seconds * sizeof(i64));
        memset(r->given_ms, 0, seconds * sizeof(i64));
        memset(r->hits, 0, seconds * sizeof(u32));
        memset(r->skill_hits, 0, seconds * sizeof(u32));
    }
    r->tail_count = 0;
}

static void buff_read(buff_running* r, const series_frame* f, const combat_event* e)
{
    u64 from = e->time - r->start; // the feed hands out nothing before the start
    buff_part part;
    if (buff_part_of(&r->choice, e, &part))
        buff_spread(r, {(i64)from, (i64)from + part.length, part.sign, part.holder, part.applier});
    if (f->side != SIDE_NONE && buff_hit(f, e)) {
        u64 second = from / SECOND_MS;
        r->hits[second]++;
        if (buff_hit_of_skill(r->skill_plus_one, e))
            r->skill_hits[second]++;
    }
}

void graph_running_buff(graph_running* run, const series_frame* f, const buff_choice* b, u32 skill_plus_one, u32 n,
                        u64 step_ms, i64* held_ms, i64* given_ms, u32* hits, u32* skill_hits)
{
    buff_running* r = &run->buff;
    u64 start = f->window.start;
    bool same = r->side == f->side && r->choice.buff == b->buff && r->choice.followed == b->followed &&
                r->choice.serial == b->serial && r->skill_plus_one == skill_plus_one && r->start == start;
    r->side = f->side;
    r->choice = *b;
    r->skill_plus_one = skill_plus_one;
    r->start = start;
    // The events the feed hands out lie at or before the window's end: room
    // for the second of the end, and for every bucket.
    u64 end = f->window.end > start ? f->window.end : start;
    u64 step = step_ms / SECOND_MS;
    u64 needed = (end - start) / SECOND_MS + 1;
    buff_seconds_reserve(r, needed > n * step ? needed : n * step);
    if (feed_begin(&r->feed, f, f->origin > start ? f->origin : start, same))
        buff_clear(r);
    while (const combat_event* e = event_feed_next(&r->feed))
        buff_read(r, f, e);
    // The buckets: whole steps of seconds.
    for (u32 k = 0; k < n; k++) {
        for (u64 s = (u64)k * step; s < (u64)(k + 1) * step; s++) {
            held_ms[k] += r->held_ms[s];
            given_ms[k] += r->given_ms[s];
            hits[k] += r->hits[s];
            skill_hits[k] += r->skill_hits[s];
        }
    }
}

// ---- lifetime -------------------------------------------------------------------

u32 graph_running_restarts(const agent_tables* t)
{
    const graph_running* run = t->graph_acc;
    if (!run)
        return 0;
    return run->damage.feed.restarts + run->skill.feed.restarts + run->target.feed.restarts +
           run->buff.feed.restarts;
}

void graph_running_free(agent_tables* t)
{
    graph_running* run = t->graph_acc;
    if (!run)
        return;
    event_feed_free(&run->damage.feed);
    time_sums_free(&run->damage.sums);
    for (choice_running* r : {&run->skill, &run->target}) {
        event_feed_free(&r->feed);
        time_sums_free(&r->sums);
    }
    buff_running* b = &run->buff;
    event_feed_free(&b->feed);
    mem_free(b->held_ms);
    mem_free(b->given_ms);
    mem_free(b->hits);
    mem_free(b->skill_hits);
    mem_free(b->tails);
    mem_delete(run);
    t->graph_acc = nullptr;
}
