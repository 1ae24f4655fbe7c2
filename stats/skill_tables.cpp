#include "stats/skill_tables.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/memory.h"
#include "stats/player_summary.h"
#include "stats/row_index.h"
#include "stats/stat_compare.h"
#include "stats/stat_tables.h"
#include "stats/table_accumulator.h"

#include <cstdlib>
#include <cstring>

#define PAIR_SIDE_GIVEN 0
#define PAIR_SIDE_RECEIVED 1
// Manual removals: one stack taken off by the game, not by a skill.
#define BUFF_REMOVE_MANUAL 3
#define MOVING_BIT 1

static bool is_kill_or_down(u8 result)
{
    return result == RESULT_KILLED || result == RESULT_DOWNED;
}

// A minion's application on itself is its own upkeep, not the player's output.
static bool minion_self_application(const combat_event* e)
{
    return e->other_master_present && e->src == e->dst;
}

// The health damage of a strike, the area's (category 7) and the own
// combat text's (category 8) alike: the value less the barrier part, in 64
// bits as event_health_damage makes it for the area's.
static i64 strike_damage(const combat_event* e)
{
    return (i64)e->value - (i64)e->overstack;
}

// The buff damage of a tick, 0 when barrier took it.
static i64 tick_damage(const combat_event* e)
{
    return e->shield ? 0 : e->buff_damage;
}

// Counts the event into count at most once per HIT_COMPRESS_MS after the
// last one counted (stamp 0: none counted yet).
static void count_compressed(u32* count, u64* stamp, u64 time)
{
    if (*stamp && time <= *stamp + HIT_COMPRESS_MS)
        return;
    (*count)++;
    *stamp = time;
}

bool skill_row_target_parts(const combat_event* e, f32* damage, f32* buff_damage)
{
    u8 category = e->category;
    if (category == CATEGORY_DIRECT_HIT || category == CATEGORY_LOCAL_HIT) {
        *damage = (f32)strike_damage(e);
        *buff_damage = 0;
        return true;
    }
    if (category == CATEGORY_BUFF_TICK || category == CATEGORY_LOCAL_BUFF_HIT) {
        *damage = 0;
        *buff_damage = (f32)tick_damage(e);
        return true;
    }
    return false;
}

bool event_involves_target(const combat_event* e, u64 target_serial)
{
    if (target_serial)
        return e->src == target_serial || e->dst == target_serial;
    return e->src_marked || e->dst_marked;
}

// ---- skill rows ----------------------------------------------------------------

// Widens the extremes lo..hi to v; the first value (seen still 0) sets both.
static void widen_extremes(u16* seen, f32* lo, f32* hi, f32 v)
{
    if (!*seen) {
        *seen = 1;
        *lo = *hi = v;
        return;
    }
    if (v < *lo)
        *lo = v;
    if (v > *hi)
        *hi = v;
}

void skill_row_add_event(skill_stat_row* r, const combat_event* e, u32 involves)
{
    u8 category = e->category;
    if (category == CATEGORY_STATE_CHANGE)
        return;
    if (category == CATEGORY_ACTIVATION) {
        if (e->activation == ACTIVATION_START) {
            r->casts_started += 1.0f;
        } else if (e->activation == ACTIVATION_FINISHED || e->activation == ACTIVATION_RESET) {
            r->casts_done += 1.0f;
            r->casts_done_ms += (f32)e->value;
        } else if (e->activation == ACTIVATION_INTERRUPTED) {
            r->casts_cancelled += 1.0f;
            r->casts_cancelled_ms += (f32)e->value;
        }
    }
    bool strike = category == CATEGORY_DIRECT_HIT || category == CATEGORY_LOCAL_HIT;
    bool tick = category == CATEGORY_BUFF_TICK || category == CATEGORY_LOCAL_BUFF_HIT;
    bool apply = category == CATEGORY_BUFF_APPLY && !minion_self_application(e);
    if (strike) {
        f32 d = (f32)strike_damage(e);
        r->damage += d;
        if (involves)
            r->target_damage += d;
    }
    if (tick) {
        f32 d = (f32)tick_damage(e);
        r->buff_damage += d;
        if (involves)
            r->target_buff_damage += d;
    }
    if (e->shield) {
        if (category == CATEGORY_DIRECT_HIT) {
            r->shielded_hits++;
            r->shield_damage += (f32)e->overstack;
        } else if (category == CATEGORY_BUFF_TICK) {
            r->shield_damage += (f32)e->buff_damage;
        }
    }
    if (apply) {
        f32 value = (f32)e->value, over = (f32)e->overstack;
        bool counted = e->offcycle == 0;
        r->damage += value;
        if (counted)
            r->apply_overstack += over;
        if (e->src_subgroup == e->dst_subgroup && !e->other_master_present) {
            r->duration_subgroup += value;
            if (counted)
                r->apply_overstack_subgroup += over;
        }
        if (e->squad_involved && !e->other_master_present) {
            r->duration_squad += value;
            if (counted)
                r->apply_overstack_squad += over;
        }
    }
    if (e->buff_remove == BUFF_REMOVE_MANUAL && !minion_self_application(e))
        r->removed += (f32)e->value;

    if (strike) {
        u8 result = e->result;
        bool ordinary = !is_kill_or_down(result);
        if (ordinary)
            r->normal_hits++;
        if (e->value > 0) {
            f32 v = (f32)e->value;
            r->hits++;
            widen_extremes(&r->hit_seen, &r->min_hit, &r->max_hit, v);
            if (e->offcycle)
                r->offcycle_damage += v;
            count_compressed(&r->hits_compressed, &r->last_hit_time, e->time);
            if (ordinary) {
                r->over90 += e->src_healthy ? 1 : 0;
                r->under50 += e->dst_low ? 1 : 0;
                r->moving += (e->src_moving & MOVING_BIT) ? 1 : 0;
                r->flanking += e->flank ? 1 : 0;
                r->reduced += e->dst_reduced ? 1 : 0;
                if (result == RESULT_CRIT)
                    r->crits++;
                else if (result == RESULT_GLANCE)
                    r->glances++;
            }
        } else if (result < RESULT_BLOCK) {
            r->zeroes++;
        }
        if (result >= RESULT_BLOCK && result <= RESULT_BLIND) {
            u32* counters[] = {&r->blocks, &r->evades, &r->interrupts, &r->absorbs, &r->blinds};
            (*counters[result - RESULT_BLOCK])++;
        } else if (is_kill_or_down(result) && e->dst_kind == AGENT_KIND_PLAYER) {
            if (result == RESULT_KILLED)
                r->kills++;
            else
                r->downs++;
        }
    }
    if (tick) {
        r->ticks++;
        if (e->result)
            r->tick_results++;
        else if (e->dst_reduced)
            r->reduced++;
        count_compressed(&r->ticks_compressed, &r->last_tick_time, e->time);
        widen_extremes(&r->tick_seen, &r->min_tick, &r->max_tick, (f32)tick_damage(e));
    }
    if (apply) {
        r->hits++;
        count_compressed(&r->hits_compressed, &r->last_apply_time, e->time);
        if (e->value > 0)
            widen_extremes(&r->apply_seen, &r->min_hit, &r->max_hit, (f32)e->value);
    }
    if (category == CATEGORY_BREAKBAR && e->value > 0)
        r->breakbar_hits++;
    if (category == CATEGORY_MARKER_HIT && e->value >= 1)
        r->cat10_count++;
}

u64 skill_row_key(u32 skill_id, u32 minion)
{
    return ((u64)skill_id << 1) | minion;
}

i32 skill_row_find_add(skill_stat_row* rows, u32 capacity, const combat_event* e, u32, row_index* index,
                       u32 count, u32 involves)
{
    if (!rows || !e->skill_id)
        return ROW_NONE;
    u32 minion = e->actor_master_present ? 1 : 0;
    u64 key = skill_row_key(e->skill_id, minion);
    i32 found = row_index_find(index, key);
    if (found >= 0 && (u32)found < count) {
        skill_stat_row* r = &rows[found];
        if (r->in_use && r->skill_id == e->skill_id && r->minion == minion) {
            skill_row_add_event(r, e, involves);
            return (i32)count;
        }
    }
    u32 buff = (e->buff || e->skill_is_buff) ? 1 : 0;
    if ((e->value == 0 && e->result == 0 && !buff) || e->category == CATEGORY_STATE_CHANGE)
        return ROW_NONE;
    if (count >= capacity)
        return ROW_FULL;
    skill_stat_row* r = &rows[count];
    r->in_use = 1;
    r->buff = (u16)buff;
    r->minion = (u16)minion;
    r->skill = skill_row_get(&g_combat, e->skill_id);
    r->skill_id = e->skill_id;
    row_index_put(index, key, count);
    skill_row_add_event(r, e, involves);
    return (i32)count + 1;
}

// ---- target rows --------------------------------------------------------------

void target_row_add_event(target_stat_row* r, const combat_event* e)
{
    u8 category = e->category;
    if (category == CATEGORY_BUFF_APPLY) {
        if (e->src != e->dst && e->value < LONG_APPLICATION_MS) {
            if (e->attitude != ATTITUDE_FRIEND) {
                r->duration_foe += (f32)e->value;
                r->applies_foe++;
            } else {
                r->duration_friend += (f32)e->value;
                r->applies_friend++;
            }
        }
        return;
    }
    if (category == CATEGORY_BUFF_TICK || category == CATEGORY_LOCAL_BUFF_HIT) {
        if (e->shield)
            r->shield_damage += (f32)e->buff_damage;
        else
            r->buff_damage += (f32)e->buff_damage;
        return;
    }
    if (category != CATEGORY_DIRECT_HIT && category != CATEGORY_LOCAL_HIT)
        return;
    r->hits++;
    r->strike_damage += (f32)strike_damage(e);
    if (e->shield) {
        r->shielded_hits++;
        r->shield_damage += (f32)e->overstack;
    }
    u8 result = e->result;
    if (!is_kill_or_down(result)) {
        r->moving += (e->src_moving & MOVING_BIT) ? 1 : 0;
        r->flanking += e->flank ? 1 : 0;
        r->reduced += e->dst_reduced ? 1 : 0;
    }
    if (result >= RESULT_CRIT && result <= RESULT_BLIND) {
        u32* counters[] = {&r->crits, &r->glances, &r->blocks, &r->evades, &r->interrupts, &r->absorbs,
                           &r->blinds};
        (*counters[result - RESULT_CRIT])++;
    }
}

static bool side_is_incoming(u32 side)
{
    return side == 1 || side == 3;
}

u64 target_row_key(u32 id, u32 kind)
{
    return ((u64)kind << 32) | id;
}

i32 target_row_find_add(target_stat_row* rows, u32 capacity, const combat_event* e, u32 side,
                        row_index* index, u32 count)
{
    u8 category = e->category;
    if (!rows || !e->skill_id || category == CATEGORY_STATE_CHANGE || category == CATEGORY_ACTIVATION ||
        category == CATEGORY_BUFF_REMOVE)
        return ROW_NONE;
    bool incoming = side_is_incoming(side);
    u32 id = incoming ? e->src_class : e->dst_class;
    u32 kind = incoming ? e->src_kind : e->dst_kind;
    // Keyed by kind too: a species and a gadget (or a profession) may share
    // a number.
    u64 key = target_row_key(id, kind);
    i32 found = row_index_find(index, key);
    if (found >= 0 && (u32)found < count) {
        target_row_add_event(&rows[found], e);
        return (i32)count;
    }
    combat_context* context = &g_combat;
    id_name_record* name = context->default_record;
    if (kind == AGENT_KIND_NPC)
        name = id_name_find(context, id, NAMED_SPECIES);
    else if (kind == AGENT_KIND_GADGET)
        name = id_name_find(context, id, NAMED_GADGETS);
    if (!name)
        return ROW_NONE;
    if (count >= capacity)
        return ROW_FULL;
    target_stat_row* r = &rows[count];
    r->name = name;
    r->in_use = 1;
    r->id = id;
    r->kind = kind;
    row_index_put(index, key, count);
    target_row_add_event(r, e);
    return (i32)count + 1;
}

// ---- pair rows ------------------------------------------------------------------

void pair_row_add_event(pair_stat_row* r, const combat_event* e)
{
    if (e->category != CATEGORY_BUFF_APPLY || minion_self_application(e))
        return;
    if (e->value >= LONG_APPLICATION_MS || e->attitude != ATTITUDE_FRIEND)
        return;
    if (e->src_kind != AGENT_KIND_PLAYER || e->dst_kind != AGENT_KIND_PLAYER)
        return;
    r->value += (f32)e->value;
}

i32 pair_row_find_add(pair_stat_row* rows, u32 capacity, const combat_event* e, u32 side, row_index* index,
                      u32 count)
{
    u8 category = e->category;
    if (!rows || !e->skill_id || category == CATEGORY_STATE_CHANGE || category == CATEGORY_ACTIVATION ||
        category == CATEGORY_BUFF_REMOVE)
        return ROW_NONE;
    u32 key = side == PAIR_SIDE_GIVEN ? e->dst_subgroup : e->src_subgroup;
    i32 found = row_index_find(index, key);
    if (found >= 0 && (u32)found < count) {
        pair_row_add_event(&rows[found], e);
        return (i32)count;
    }
    if (count >= capacity)
        return ROW_FULL;
    pair_stat_row* r = &rows[count];
    r->key = key;
    r->in_use = 1;
    row_index_put(index, key, count);
    pair_row_add_event(r, e);
    return (i32)count + 1;
}

// ---- views and comparators ------------------------------------------------------

void stats_fill_row_ptrs_232(skill_stat_row* rows, skill_stat_row** view, u32 n)
{
    for (u32 i = 0; i < n; i++)
        view[i] = &rows[i];
}

void stats_fill_row_ptrs_96(target_stat_row* rows, target_stat_row** view, u32 n)
{
    for (u32 i = 0; i < n; i++)
        view[i] = &rows[i];
}

void stats_fill_row_ptrs_12(pair_stat_row* rows, pair_stat_row** view, u32 n)
{
    for (u32 i = 0; i < n; i++)
        view[i] = &rows[i];
}

template <typename Row> static const Row* row_of(const void* p)
{
    return *(const Row* const*)p;
}

// Equal values fall back on the skill id, then own before minion rows, so
// that the two rows of one skill keep one order.
static int skill_rows_tie(const skill_stat_row* a, const skill_stat_row* b)
{
    if (a->skill_id != b->skill_id)
        return a->skill_id > b->skill_id ? -1 : 1;
    return cmp_asc_u64(a->minion, b->minion);
}

int skill_row_cmp_value(const void* pa, const void* pb)
{
    const skill_stat_row* a = row_of<skill_stat_row>(pa);
    const skill_stat_row* b = row_of<skill_stat_row>(pb);
    int c = cmp_in_use(a && a->in_use, b && b->in_use);
    if (c != 2)
        return c;
    c = cmp_desc_f64(a->damage, b->damage);
    return c ? c : skill_rows_tie(a, b);
}

static i64 rounded_value(const skill_stat_row* r)
{
    return trunc_i64(r->buff ? r->buff_damage : r->damage);
}

int skill_row_cmp_rounded(const void* pa, const void* pb)
{
    const skill_stat_row* a = row_of<skill_stat_row>(pa);
    const skill_stat_row* b = row_of<skill_stat_row>(pb);
    int c = cmp_in_use(a && a->in_use, b && b->in_use);
    if (c != 2)
        return c;
    c = -cmp_asc_i64(rounded_value(a), rounded_value(b));
    return c ? c : skill_rows_tie(a, b);
}

int target_row_cmp(const void* pa, const void* pb)
{
    const target_stat_row* a = row_of<target_stat_row>(pa);
    const target_stat_row* b = row_of<target_stat_row>(pb);
    int c = cmp_in_use(a && a->in_use, b && b->in_use);
    if (c != 2)
        return c;
    i64 va = trunc_i64(a->strike_damage) + trunc_i64(a->buff_damage);
    i64 vb = trunc_i64(b->strike_damage) + trunc_i64(b->buff_damage);
    c = -cmp_asc_i64(va, vb);
    if (c)
        return c;
    c = cmp_asc_u64(a->id, b->id);
    return c ? c : cmp_asc_u64(a->kind, b->kind);
}

int pair_row_cmp(const void* pa, const void* pb)
{
    const pair_stat_row* a = row_of<pair_stat_row>(pa);
    const pair_stat_row* b = row_of<pair_stat_row>(pb);
    int c = cmp_in_use(a && a->in_use, b && b->in_use);
    if (c != 2)
        return c;
    c = cmp_desc_f64(a->value, b->value);
    return c ? c : cmp_asc_u64(a->key, b->key);
}

// ---- builders ------------------------------------------------------------------

// The builders publish copies of the agent's running rows (stats/
// table_accumulator.h), which each refresh brings up to date with the
// events that arrived since the last one. The copies go into arrays no
// reader sees (those the build before swapped out, when they have room, else
// fresh memory) and are swapped in under the agent's lock: fresh arrays and
// their frees at every refresh of every drawn agent cost more than the copies.

// One table kind's arrays: per side the rows, and the views. Rows from
// filled up to room are zero in every set, published or spare.
template <typename Row, u32 Sides, u32 Views> struct table_arrays {
    Row* rows[Sides];
    Row** views[Views];
    u32 filled[Sides];
    u32 room;                // the capacity they were made for
};

template <typename Row, u32 Sides, u32 Views> struct table_spare {
    table_arrays<Row, Sides, Views> spare;  // swapped out by a build, read by no one
    u32 shown_room;                         // the room of the arrays the agent holds
};

struct table_spares {
    table_spare<skill_stat_row, STAT_SIDE_COUNT, SKILL_VIEW_COUNT> skill;
    table_spare<target_stat_row, STAT_SIDE_COUNT, STAT_SIDE_COUNT> target;
    table_spare<pair_stat_row, PAIR_SIDE_COUNT, PAIR_SIDE_COUNT> pair;
};

template <typename Row, u32 Sides, u32 Views> static void arrays_free(table_arrays<Row, Sides, Views>* x)
{
    for (Row* rows : x->rows)
        mem_free(rows);
    for (Row** view : x->views)
        mem_free(view);
    memset(x, 0, sizeof *x);
}

void skill_tables_spares_free(agent_tables* t)
{
    player_summary_free(t->summary_spare);
    t->summary_spare = nullptr;
    if (!t->spares)
        return;
    arrays_free(&t->spares->skill.spare);
    arrays_free(&t->spares->target.spare);
    arrays_free(&t->spares->pair.spare);
}

// Arrays for capacity rows a side: the spare when it has the room (taken
// under the agent's lock), else fresh ones.
template <typename Row, u32 Sides, u32 Views>
static table_arrays<Row, Sides, Views> arrays_take(agent* a, table_spare<Row, Sides, Views> table_spares::*kind,
                                                   u32 capacity)
{
    table_arrays<Row, Sides, Views> x = {}, small = {};
    agent_lock(a);
    if (table_spares* spares = a->tables.spares) {
        table_arrays<Row, Sides, Views>& spare = (spares->*kind).spare;
        if (spare.rows[0] && spare.room >= capacity)
            x = spare;
        else
            small = spare;
        memset(&spare, 0, sizeof spare);
    }
    agent_unlock(a);
    arrays_free(&small);
    if (!x.rows[0]) {
        for (Row*& rows : x.rows)
            rows = (Row*)mem_alloc((size_t)(capacity + TABLE_ROWS_EXTRA) * sizeof(Row));
        for (Row**& view : x.views)
            view = (Row**)mem_alloc((size_t)(capacity + TABLE_ROWS_EXTRA) * sizeof(Row*));
        x.room = capacity;
    }
    return x;
}

// The first n rows of a store into a side's rows, the rows the set held
// before beyond them zeroed.
template <typename Row, u32 Sides, u32 Views>
static void rows_fill(table_arrays<Row, Sides, Views>* x, u32 side, const keyed_store<Row>& s, u32 n)
{
    Row* rows = x->rows[side];
    if (n)
        memcpy(rows, s.items, (size_t)n * sizeof(Row));
    if (x->filled[side] > n)
        memset(rows + n, 0, (size_t)(x->filled[side] - n) * sizeof(Row));
    x->filled[side] = n;
}

// Swaps the arrays in as the agent's tables of the kind (under its lock);
// the ones they replace become the spare, or are freed when a spare is
// there already.
template <typename Row, u32 Sides, u32 Views>
static void arrays_publish(agent* a, table_spare<Row, Sides, Views> table_spares::*kind,
                           const table_arrays<Row, Sides, Views>& x, Row* (&rows)[Sides], Row** (&views)[Views],
                           u32 (&filled)[Sides])
{
    agent_tables* t = &a->tables;
    if (!t->spares)
        t->spares = (table_spares*)mem_alloc(sizeof(table_spares));
    table_spare<Row, Sides, Views>& slot = t->spares->*kind;
    table_arrays<Row, Sides, Views> old = {};
    for (u32 s = 0; s < Sides; s++) {
        old.rows[s] = rows[s];
        old.filled[s] = filled[s];
        rows[s] = x.rows[s];
        filled[s] = x.filled[s];
    }
    for (u32 v = 0; v < Views; v++) {
        old.views[v] = views[v];
        views[v] = x.views[v];
    }
    old.room = slot.shown_room;
    slot.shown_room = x.room;
    if (!slot.spare.rows[0])
        slot.spare = old;
    else
        arrays_free(&old);
}

// Sorts the first n entries of a view of rows by cmp. The sort starts from
// the order of the last build (its row numbers below n, then the rows met
// since) when that covers at least half of the rows: rows change little
// between refreshes, and an insertion sort of an order that stayed is one
// look at each row. Every comparator orders any two rows in use (their
// ties end on the rows' keys), so the result is the one a quicksort of the
// rows gives. The order is kept for the next build.
template <typename Row>
static void view_sort(Row** view, Row* rows, u32 n, view_order* last, int (*cmp)(const void*, const void*))
{
    if (last->count && 2 * last->count >= n) {
        u32 k = 0;
        for (u32 i = 0; i < last->count; i++)
            if (last->rows[i] < n)
                view[k++] = &rows[last->rows[i]];
        for (u32 r = last->count; r < n; r++)
            view[k++] = &rows[r];
        for (u32 i = 1; i < n; i++) {
            Row* r = view[i];
            u32 j = i;
            for (; j > 0 && cmp(&view[j - 1], &r) > 0; j--)
                view[j] = view[j - 1];
            view[j] = r;
        }
    } else {
        qsort(view, n, sizeof(Row*), cmp);
    }
    while (n > last->capacity)
        mem_array_grow(&last->rows, 0, &last->capacity, n);
    for (u32 i = 0; i < n; i++)
        last->rows[i] = (u32)(view[i] - rows);
    last->count = n;
}

void agent_build_skill_tables(agent* a)
{
    agent_build_skill_tables_sized(a, a->tables.skill_count);
}

void agent_build_skill_tables_sized(agent* a, u32 capacity)
{
    table_accumulator local;
    table_accumulator* acc = table_accumulator_acquire(a, &local);
    const table_accumulator* shown = table_accumulator_advance(acc, a);
    // The distinct-skill count sizes the tables; rows that arrived since it
    // was counted still fit: the tables are never smaller than their rows.
    for (const auto& side : shown->skill)
        if (side.count > capacity)
            capacity = side.count;
    auto x = arrays_take(a, &table_spares::skill, capacity);
    u64 target = target_agent_serial(&g_combat);
    for (u32 s = 0; s < STAT_SIDE_COUNT; s++) {
        rows_fill(&x, s, shown->skill[s], shown->skill[s].count);
        table_accumulator_target_fields(shown, s, x.rows[s], x.filled[s], target);
    }
    for (u32 v = 0; v < SKILL_VIEW_COUNT; v++) {
        stats_fill_row_ptrs_232(x.rows[stat_view_side(v % STAT_SIDE_COUNT)], x.views[v], capacity);
        x.views[v][capacity] = nullptr;
    }
    player_summary_publish(a, x.rows[0], x.rows[1], capacity, &shown->summary);
    for (u32 v = 0; v < SKILL_VIEW_COUNT; v++) {
        u32 side = stat_view_side(v % STAT_SIDE_COUNT);
        view_sort(x.views[v], x.rows[side], x.filled[side], &acc->skill_order[v],
                  v < SKILL_VIEWS_BY_VALUE ? skill_row_cmp_rounded : skill_row_cmp_value);
    }
    table_accumulator_release(a, acc);

    agent_tables* t = &a->tables;
    agent_lock(a);
    arrays_publish(a, &table_spares::skill, x, t->skill_rows, t->skill_views, t->skill_filled);
    t->skill_capacity = capacity;
    agent_unlock(a);
}

static u32 same_side(u32 side)
{
    return side;
}

// Where a capped table kind lives in the agent's record.
template <typename Row, u32 Sides> struct capped_slots {
    table_spare<Row, Sides, Sides> table_spares::*kind;
    view_order (table_accumulator::*orders)[Sides];
    Row* (&rows)[Sides];
    Row** (&views)[Sides];
    u32 (&filled)[Sides];
    u32& capacity;
    u32& capacity_used;
};

// The target and pair builds: copies of each side's first capacity rows
// from the agent's running rows, each view sorted, all swapped in under the
// agent's lock. Rows beyond the capacity are left out of this build (they
// are the last met, as a build with that capacity would have dropped them);
// when any were, the next build is larger.
template <typename Row, u32 Sides>
static void capped_tables_build(agent* a, keyed_store<Row> (table_accumulator::*stores)[Sides],
                                u32 (*view_side)(u32), void (*fill)(Row*, Row**, u32),
                                int (*cmp)(const void*, const void*), capped_slots<Row, Sides> slots)
{
    u32 capacity = slots.capacity;
    table_accumulator local;
    table_accumulator* acc = table_accumulator_acquire(a, &local);
    const table_accumulator* shown = table_accumulator_advance(acc, a);
    auto x = arrays_take(a, slots.kind, capacity);
    bool dropped = false;
    for (u32 s = 0; s < Sides; s++) {
        const keyed_store<Row>& store = (shown->*stores)[s];
        dropped |= store.count > capacity;
        rows_fill(&x, s, store, store.count < capacity ? store.count : capacity);
    }
    for (u32 v = 0; v < Sides; v++) {
        u32 side = view_side(v);
        fill(x.rows[side], x.views[v], capacity);
        x.views[v][capacity] = nullptr;
        view_sort(x.views[v], x.rows[side], x.filled[side], &(acc->*slots.orders)[v], cmp);
    }
    table_accumulator_release(a, acc);
    agent_lock(a);
    arrays_publish(a, slots.kind, x, slots.rows, slots.views, slots.filled);
    slots.capacity_used = capacity;
    if (dropped)
        slots.capacity = capacity + TABLE_GROWTH;
    agent_unlock(a);
}

void agent_build_target_tables(agent* a)
{
    agent_tables* t = &a->tables;
    capped_tables_build<target_stat_row, STAT_SIDE_COUNT>(
        a, &table_accumulator::target, stat_view_side, stats_fill_row_ptrs_96, target_row_cmp,
        {&table_spares::target, &table_accumulator::target_order, t->target_rows, t->target_views,
         t->target_filled, t->target_capacity, t->target_capacity_used});
}

void agent_build_pair_tables(agent* a)
{
    agent_tables* t = &a->tables;
    capped_tables_build<pair_stat_row, PAIR_SIDE_COUNT>(
        a, &table_accumulator::pair, same_side, stats_fill_row_ptrs_12, pair_row_cmp,
        {&table_spares::pair, &table_accumulator::pair_order, t->pair_rows, t->pair_views, t->pair_filled,
         t->pair_capacity, t->pair_capacity_used});
}
