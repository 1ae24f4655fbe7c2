#include "stats/player_summary.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_history.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "stats/stat_compare.h"
#include "stats/stat_tables.h"

#include <cstdlib>
#include <cstring>

// Resurrecting another player: its cancelled casts are no lost casting time.
#define SKILL_RESURRECT 1066
// The dodge: its start counts a dodge, its sequence reset carries the time
// spent in it.
#define SKILL_DODGE 23275
#define BUFF_REMOVE_ALL 1
#define PERCENT 100.0f
#define MS_PER_SECOND 1000.0f
#define OPEN_DOWNS_FIRST_CAPACITY 4

// The damage sums the rates are of: taken, taken from the target, dealt,
// dealt to the target.
#define SUM_TAKEN 0
#define SUM_TAKEN_TARGET 1
#define SUM_DEALT 2
#define SUM_DEALT_TARGET 3

void player_summary_free(player_summary* s)
{
    if (!s)
        return;
    pool* pools[] = {s->removals_done, s->removals_suffered, s->self_cleanse_rows, s->cancel_rows};
    for (pool* p : pools)
        if (p)
            pool_free(p);
    mem_free(s);
}

void stats_builder_helper(pool* rows, const combat_event* e, u32 kind)
{
    pool_iter it;
    for (auto* r = (removal_row*)pool_first(rows, &it); r; r = (removal_row*)pool_next(rows, &it)) {
        if (r->skill_id == e->skill_id && r->kind == kind) {
            r->count++;
            r->result_sum += e->result;
            r->buff_damage_sum += (u64)(i64)e->buff_damage;
            r->value_sum += (u64)(i64)e->value;
            return;
        }
    }
    removal_row row = {};
    row.skill_id = e->skill_id;
    row.count = 1;
    row.result_sum = e->result;
    row.kind = (u8)kind;
    row.buff_damage_sum = (u64)(i64)e->buff_damage;
    row.value_sum = (u64)(i64)e->value;
    pool_add(rows, &row);
}

// The strike figures and counters of one row into a half.
static void add_strike_row(summary_half* h, const skill_stat_row* r, u32* counts)
{
    h->strike_damage += r->damage;
    h->hits += r->hits;
    h->hits_compressed += r->hits_compressed;
    counts[SUMMARY_PCT_CRIT] += r->crits;
    counts[SUMMARY_PCT_GLANCE] += r->glances;
    counts[SUMMARY_PCT_REDUCED] += r->reduced;
    counts[SUMMARY_PCT_UNDER50] += r->under50;
    counts[SUMMARY_PCT_OVER90] += r->over90;
    counts[SUMMARY_PCT_MOVING] += r->moving;
    counts[SUMMARY_PCT_FLANKING] += r->flanking;
    h->blocks += r->blocks;
    h->evades += r->evades;
    h->interrupts += r->interrupts;
    h->absorbs += r->absorbs;
    h->blinds += r->blinds;
    h->zeroes += r->zeroes;
}

// What every row adds, buff row or not.
static void add_every_row(summary_half* h, const skill_stat_row* r, f32* offcycle)
{
    h->kills += r->kills;
    h->downs += r->downs;
    h->shield_damage += r->shield_damage;
    *offcycle += r->offcycle_damage;
}

// Counts into percentages of the half's hits (1 when none), offcycle damage
// into a percentage of the damage sum (at least 1).
static void finish_half(summary_half* h, const u32* counts, f32 offcycle, u32 damage_sum)
{
    f32 hits = h->hits ? (f32)h->hits : 1.0f;
    for (u32 i = 0; i < SUMMARY_PCT_COUNT; i++)
        h->pct[i] = (f32)counts[i] / hits * PERCENT;
    f32 sum = damage_sum ? (f32)damage_sum : 1.0f;
    h->offcycle_pct = offcycle / sum * PERCENT;
}

static void add_removal(removal_totals* totals, pool* rows, const combat_event* e, u32 kind)
{
    totals->count++;
    totals->result_sum = (u16)(totals->result_sum + e->result);
    totals->buff_damage_sum += (u64)(i64)e->buff_damage;
    totals->value_sum += (u64)(i64)e->value;
    stats_builder_helper(rows, e, kind);
}

// An all-stacks removal counted as the event accounting counts cleanses and
// strips, with the same exclusions; by class only (the side says who did it).
static void summary_removal(combat_context* context, summary_events* s, const combat_event* e)
{
    skill_row* row = removal_counted_row(context, e);
    if (!row)
        return;
    bool condition = row->buff_class == context->class_refs[CLASS_REF_CONDITION];
    bool boon = row->buff_class == context->class_refs[CLASS_REF_BOON];
    if (e->src == e->dst) {
        // Only under self cleanses: not also as one done and one received.
        if (condition)
            add_removal(&s->self_cleanses, s->self_cleanse_rows, e, REMOVAL_KIND_SELF);
        return;
    }
    u8 side = e->side[SIDE_STAT];
    bool lost = side == 1 || side == 3;
    if (condition) {
        if (lost)
            add_removal(&s->cleanses_received, s->removals_suffered, e, REMOVAL_KIND_CLEANSE);
        else
            add_removal(&s->cleanses_done, s->removals_done, e, REMOVAL_KIND_CLEANSE);
    } else if (boon) {
        if (lost)
            add_removal(&s->strips_suffered, s->removals_suffered, e, REMOVAL_KIND_STRIP);
        else
            add_removal(&s->strips_done, s->removals_done, e, REMOVAL_KIND_STRIP);
    }
}

static pool* removal_pool()
{
    return pool_create(REMOVAL_ROWS_PER_BLOCK, sizeof(removal_row), nullptr, nullptr);
}

static void open_down_push(summary_events* s, u64 time)
{
    if (s->open_down_count == s->open_down_capacity)
        mem_array_grow(&s->open_downs, s->open_down_count, &s->open_down_capacity, OPEN_DOWNS_FIRST_CAPACITY);
    s->open_downs[s->open_down_count++] = time;
}

// The time the open downs lasted until end; a down stamped after the end (the
// list is not quite in time order) lasted nothing.
static f64 open_down_ms(const summary_events* s, u64 end)
{
    f64 ms = 0;
    for (u32 i = 0; i < s->open_down_count; i++)
        if (end > s->open_downs[i])
            ms += (f64)(end - s->open_downs[i]);
    return ms;
}

// The removal row pools of a record.
static pool* summary_events::*const event_pools[] = {&summary_events::removals_done,
                                                     &summary_events::removals_suffered,
                                                     &summary_events::self_cleanse_rows};

void summary_events_free(summary_events* s)
{
    mem_free(s->open_downs);
    for (auto rows : event_pools)
        if (s->*rows)
            pool_free(s->*rows);
    memset(s, 0, sizeof *s);
}

void summary_events_copy(const summary_events* s, summary_events* out)
{
    *out = *s;
    for (auto rows : event_pools) {
        out->*rows = removal_pool();
        pool_copy_into(s->*rows, out->*rows);
    }
    out->open_downs = nullptr;
    out->open_down_capacity = 0;
    if (s->open_down_count) {
        out->open_downs = (u64*)mem_alloc((size_t)s->open_down_count * sizeof(u64));
        memcpy(out->open_downs, s->open_downs, (size_t)s->open_down_count * sizeof(u64));
        out->open_down_capacity = s->open_down_count;
    }
}

void summary_events_reset(summary_events* s)
{
    summary_events_free(s);
    for (auto rows : event_pools)
        s->*rows = removal_pool();
}

// The agent is not needed: its window holds only events it took part in.
void summary_events_add(summary_events* s, const agent*, const combat_event* e)
{
    combat_context* context = &g_combat;
    s->newest = e->time;
    if (e->buff_remove == BUFF_REMOVE_ALL && e->category == CATEGORY_BUFF_REMOVE)
        summary_removal(context, s, e);
    // The agent's own state changes are those not made by a minion: while a
    // squad fight runs the stored copy of a marked agent's event carries the
    // fight target's serial as its source, so the source is not compared.
    bool own = !e->actor_master_present;
    if (own && e->category == CATEGORY_STATE_CHANGE) {
        if (e->kind == KIND_DOWN) {
            s->downs++;
            open_down_push(s, e->time);
        } else if (e->kind == KIND_DEAD) {
            s->deaths++;
        } else if (e->kind == KIND_UP) {
            if (e->offcycle) {
                // The producer flags an up that undoes a down it should not
                // have counted.
                s->downs--;
            } else {
                // Every open down lasted until this up.
                s->closed_down_ms += open_down_ms(s, e->time);
                s->open_down_count = 0;
            }
        }
    }
    // Every activation the agent's events hold counts, its minions' too, as
    // the accounting counts resurrects.
    if (e->category == CATEGORY_ACTIVATION) {
        if (e->skill_id == SKILL_RESURRECT &&
            (e->activation == ACTIVATION_FINISHED || e->activation == ACTIVATION_INTERRUPTED ||
             e->activation == ACTIVATION_RESET)) {
            s->resurrects++;
            s->resurrect_ms += e->value;
        } else if (e->skill_id == SKILL_DODGE) {
            if (e->activation == ACTIVATION_START)
                s->dodges++;
            else if (e->activation == ACTIVATION_RESET)
                s->dodge_ms += e->buff_damage;
        }
    }
    u8 side = e->side[SIDE_STAT];
    if (e->category == CATEGORY_BREAKBAR) {
        if (side == 0)
            s->breakbar_out += e->value;
        else if (side == 1)
            s->breakbar_in += e->value;
    } else if (e->category == CATEGORY_MARKER_HIT) {
        if (side == 0)
            s->marker_out++;
        else if (side == 1)
            s->marker_in++;
    }
}

// Room on the stack for the rows of a list; longer ones take a buffer.
#define LIST_SCRATCH_ROWS 64

// Writes the rows into the pool in this order: over the slots it holds (a
// pool of the spare summary keeps its blocks), then appended; a pool that
// holds more rows starts again.
static void pool_refill(pool* p, const void* const* rows, u32 n, u32 size)
{
    if (pool_count(p) > n)
        pool_clear(p);
    u32 i = 0;
    pool_iter it;
    for (void* slot = pool_first(p, &it); slot && i < n; slot = pool_next(p, &it))
        memcpy(slot, rows[i++], size);
    for (; i < n; i++)
        pool_add(p, rows[i]);
}

// The removal rows of a list, sorted for the summary the windows read, into
// the summary's pool.
static void sorted_into(pool* rows, pool* out)
{
    u32 n = rows ? pool_count(rows) : 0;
    const void* scratch[LIST_SCRATCH_ROWS];
    const void** order = n <= LIST_SCRATCH_ROWS ? scratch : (const void**)mem_alloc((size_t)n * sizeof(void*));
    u32 found = 0;
    pool_iter it;
    for (void* r = n ? pool_first(rows, &it) : nullptr; r && found < n; r = pool_next(rows, &it))
        order[found++] = r;
    qsort(order, found, sizeof(void*), stats_pair_cmp);
    pool_refill(out, order, found, sizeof(removal_row));
    if (order != scratch)
        mem_free(order);
}

// The summary to fill: the spare one the last publish swapped out, its
// pools kept, or a new one.
static player_summary* summary_take(agent* a)
{
    agent_lock(a);
    player_summary* s = a->tables.summary_spare;
    a->tables.summary_spare = nullptr;
    agent_unlock(a);
    if (!s) {
        s = (player_summary*)mem_alloc(sizeof(player_summary));
        s->removals_done = removal_pool();
        s->removals_suffered = removal_pool();
        s->self_cleanse_rows = removal_pool();
        s->cancel_rows = pool_create(CANCEL_ROWS_PER_BLOCK, sizeof(cancel_row), nullptr, nullptr);
        return s;
    }
    player_summary kept = *s;
    memset(s, 0, sizeof *s);
    s->removals_done = kept.removals_done;
    s->removals_suffered = kept.removals_suffered;
    s->self_cleanse_rows = kept.self_cleanse_rows;
    s->cancel_rows = kept.cancel_rows;
    return s;
}

// The cancel rows of the own rows of side 0, in their order.
struct cancel_list {
    cancel_row scratch[LIST_SCRATCH_ROWS];
    cancel_row* rows;
    u32 count;
    u32 room;
};

static void cancel_add(cancel_list* l, u32 skill_id, f32 cancels, f32 ms)
{
    for (u32 i = 0; i < l->count; i++) {
        if (l->rows[i].skill_id == skill_id) {
            l->rows[i].cancels += (u32)cancels;
            l->rows[i].cancelled_ms += ms;
            return;
        }
    }
    if (l->count == l->room) {
        auto* bigger = (cancel_row*)mem_alloc((size_t)l->room * 2 * sizeof(cancel_row));
        memcpy(bigger, l->rows, (size_t)l->count * sizeof(cancel_row));
        if (l->rows != l->scratch)
            mem_free(l->rows);
        l->rows = bigger;
        l->room *= 2;
    }
    l->rows[l->count++] = {skill_id, (u32)cancels, ms};
}

static void cancels_into(cancel_list* l, pool* out)
{
    const void* scratch[LIST_SCRATCH_ROWS];
    const void** order =
        l->count <= LIST_SCRATCH_ROWS ? scratch : (const void**)mem_alloc((size_t)l->count * sizeof(void*));
    for (u32 i = 0; i < l->count; i++)
        order[i] = &l->rows[i];
    pool_refill(out, order, l->count, sizeof(cancel_row));
    if (order != scratch)
        mem_free(order);
    if (l->rows != l->scratch)
        mem_free(l->rows);
}

void player_summary_publish(agent* a, const skill_stat_row* side0, const skill_stat_row* side1, u32 capacity,
                            const summary_events* events)
{
    player_summary* s = summary_take(a);
    cancel_list cancels;
    cancels.rows = cancels.scratch;
    cancels.count = 0;
    cancels.room = LIST_SCRATCH_ROWS;

    const u32* sums = a->damage_sums_shown;
    f32 seconds = a->stats_seconds > FIGHT_SECONDS_MIN ? a->stats_seconds : FIGHT_SECONDS_MIN;
    s->dps_out = (f32)sums[SUM_DEALT] / seconds;
    s->dps_out_target = (f32)sums[SUM_DEALT_TARGET] / seconds;
    s->dps_in = (f32)sums[SUM_TAKEN] / seconds;
    s->dps_in_target = (f32)sums[SUM_TAKEN_TARGET] / seconds;

    u32 own_counts[SUMMARY_PCT_COUNT] = {}, minion_counts[SUMMARY_PCT_COUNT] = {},
        taken_counts[SUMMARY_PCT_COUNT] = {};
    f32 own_offcycle = 0, minion_offcycle = 0, taken_offcycle = 0, casting_ms = 0;
    for (u32 i = 0; side0 && i < capacity && side0[i].in_use; i++) {
        const skill_stat_row* r = &side0[i];
        summary_half* h = r->minion ? &s->minion : &s->own;
        if (r->buff) {
            h->buff_damage += r->buff_damage;
            // A buff row's damage field holds the durations it applied, not
            // damage: minion damage takes only its buff damage.
            if (r->minion)
                s->minion_damage += r->buff_damage;
        } else {
            add_strike_row(h, r, r->minion ? minion_counts : own_counts);
            if (r->minion)
                s->minion_damage += r->damage;
        }
        // A skill's casts land on its row whether that row is a buff row or
        // not; cancels are the agent's own, as is the casting time.
        if (!r->minion) {
            casting_ms += r->casts_done_ms;
            if (r->casts_cancelled > 0 && r->skill_id != SKILL_RESURRECT) {
                s->cancels += (u32)r->casts_cancelled;
                s->cancelled_ms += r->casts_cancelled_ms;
                cancel_add(&cancels, r->skill_id, r->casts_cancelled, r->casts_cancelled_ms);
            }
        }
        add_every_row(h, r, r->minion ? &minion_offcycle : &own_offcycle);
    }
    for (u32 i = 0; side1 && i < capacity && side1[i].in_use; i++) {
        const skill_stat_row* r = &side1[i];
        if (r->buff) {
            s->taken.buff_damage += r->buff_damage;
            if (r->minion)
                s->taken_from_minions += r->buff_damage;
        } else {
            add_strike_row(&s->taken, r, taken_counts);
            if (r->minion)
                s->taken_from_minions += r->damage;
        }
        add_every_row(&s->taken, r, &taken_offcycle);
    }
    finish_half(&s->own, own_counts, own_offcycle, sums[SUM_DEALT]);
    finish_half(&s->minion, minion_counts, minion_offcycle, sums[SUM_DEALT]);
    finish_half(&s->taken, taken_counts, taken_offcycle, sums[SUM_TAKEN]);
    s->casting_pct = casting_ms / (MS_PER_SECOND * seconds) * PERCENT;

    s->strips_done = events->strips_done;
    s->cleanses_done = events->cleanses_done;
    s->strips_suffered = events->strips_suffered;
    s->cleanses_received = events->cleanses_received;
    s->self_cleanses = events->self_cleanses;
    cancels_into(&cancels, s->cancel_rows);
    sorted_into(events->removals_done, s->removals_done);
    sorted_into(events->removals_suffered, s->removals_suffered);
    sorted_into(events->self_cleanse_rows, s->self_cleanse_rows);
    s->downs = events->downs > 0 ? (u32)events->downs : 0;
    s->down_ms = (f32)(events->closed_down_ms + open_down_ms(events, events->newest));
    s->deaths = events->deaths;
    s->resurrects = events->resurrects;
    s->resurrect_ms = (f32)events->resurrect_ms;
    s->dodges = events->dodges;
    s->dodge_pct = (f32)(events->dodge_ms / MS_PER_SECOND / seconds * PERCENT);
    if (s->dodge_pct >= PERCENT)
        s->dodge_pct = PERCENT;
    s->breakbar_out = (f32)events->breakbar_out;
    s->breakbar_in = (f32)events->breakbar_in;
    s->marker_out = events->marker_out;
    s->marker_in = events->marker_in;

    // The summary it replaces is the next one's spare (freed when a build
    // that overlapped this one put one there already).
    agent_lock(a);
    player_summary* old = a->tables.summary;
    a->tables.summary = s;
    if (!a->tables.summary_spare) {
        a->tables.summary_spare = old;
        old = nullptr;
    }
    agent_unlock(a);
    player_summary_free(old);
}

void agent_build_player_stats(agent* a, const skill_stat_row* side0, const skill_stat_row* side1,
                              u32 capacity)
{
    summary_events events = {};
    summary_events_reset(&events);
    stats_window w;
    agent_stats_window(a, &w);
    pool_iter it;
    for (auto* e = w.events ? (const combat_event*)pool_first(w.events, &it) : nullptr; e;
         e = (const combat_event*)pool_next(w.events, &it))
        if (event_in_window(e, &w, nullptr))
            summary_events_add(&events, a, e);
    player_summary_publish(a, side0, side1, capacity, &events);
    summary_events_free(&events);
}

// ---- list comparators -----------------------------------------------------------

int cancel_row_cmp_count(const void* pa, const void* pb)
{
    auto* a = *(const cancel_row* const*)pa;
    auto* b = *(const cancel_row* const*)pb;
    int c = cmp_asc_u64(a->cancels, b->cancels);
    return c ? c : cmp_asc_u64(a->skill_id, b->skill_id);
}

int cancel_row_cmp_time(const void* pa, const void* pb)
{
    auto* a = *(const cancel_row* const*)pa;
    auto* b = *(const cancel_row* const*)pb;
    // Hundredths of a millisecond, as whole numbers: the times compare
    // without the float's noise, and without a difference that overflows.
    int c = cmp_asc_i64(trunc_i64((f64)a->cancelled_ms * 100.0), trunc_i64((f64)b->cancelled_ms * 100.0));
    return c ? c : cmp_asc_u64(a->skill_id, b->skill_id);
}

int stats_pair_cmp(const void* pa, const void* pb)
{
    auto* a = *(const removal_row* const*)pa;
    auto* b = *(const removal_row* const*)pb;
    int c = cmp_asc_u64(a->count, b->count);
    if (c)
        return c;
    c = cmp_asc_u64((u32)a->value_sum, (u32)b->value_sum);
    if (c)
        return c;
    // One skill can have a row per kind of removal: the kind settles the
    // rest, so equal rows never trade places from one sort to the next.
    c = cmp_asc_u64(a->skill_id, b->skill_id);
    return c ? c : cmp_asc_u64(a->kind, b->kind);
}
