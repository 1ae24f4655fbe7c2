/*
 * Turns an agent's combat events into skill, target and pair rows plus a summary, adding just the
 * events not yet read. A caller takes the accumulator with acquire, brings it up to date with
 * advance, reads what that returns, and then calls release. The agent's kept accumulator is
 * guarded by tables_busy; a caller that finds it taken works on a zeroed local one instead. The
 * feed remembers how far the window was read, and a restarted feed empties the rows first.
 * Catching up reads through the same feed, but under a deadline and without making the extras
 * copy.
 */
#include "stats/table_accumulator.h"
#include "combat/agent.h"
#include "combat/agent_history.h"
#include "combat/combat_context.h"
#include "runtime/memory.h"
#include "stats/skill_tables.h"
#include "stats/stats_refresh.h"

#include <cstring>

static u64 key_of(const skill_stat_row& r)
{
    return skill_row_key(r.skill_id, r.minion);
}
static u64 key_of(const target_stat_row& r)
{
    return target_row_key(r.id, r.kind);
}
static u64 key_of(const pair_stat_row& r)
{
    return r.key;
}

// Adds through the table's find-add, growing the store when it is full.
template <typename Row, typename FindAdd> static void store_add(keyed_store<Row>* s, FindAdd find_add)
{
    auto row_key = [](const Row& r) { return key_of(r); };
    // An empty store has no array for find_add to search, so it gets its first capacity here.
    if (!s->items)
        keyed_store_grow(s, row_key);
    i32 n = find_add(s->items, s->capacity, &s->index, s->count);
    // A full store has not taken the event yet, so the same call is repeated once after growing.
    if (n == ROW_FULL) {
        keyed_store_grow(s, row_key);
        n = find_add(s->items, s->capacity, &s->index, s->count);
    }
    // n is the row count after the add; a negative result leaves the count as it was.
    if (n >= 0)
        s->count = (u32)n;
}

// A copy of the rows and the summary (no feed), for adding extras to.
static table_accumulator* accumulator_copy(const table_accumulator* acc)
{
    auto* copy = (table_accumulator*)mem_alloc(sizeof(table_accumulator));
    for (u32 s = 0; s < STAT_SIDE_COUNT; s++) {
        keyed_store_copy(&acc->skill[s], &copy->skill[s]);
        keyed_store_copy(&acc->parts[s], &copy->parts[s]);
        keyed_store_copy(&acc->heads[s], &copy->heads[s]);
        keyed_store_copy(&acc->target[s], &copy->target[s]);
    }
    for (u32 s = 0; s < PAIR_SIDE_COUNT; s++)
        keyed_store_copy(&acc->pair[s], &copy->pair[s]);
    summary_events_copy(&acc->summary, &copy->summary);
    // A copy shows itself, the same state shown_free leaves behind, so shown never leads to a
    // second copy.
    copy->shown = copy;
    return copy;
}

static void rows_free(table_accumulator* acc);

static void shown_free(table_accumulator* acc)
{
    // shown is null in a freshly zeroed accumulator and equals acc when there were no extras; in
    // neither case is there a copy to free.
    if (acc->shown && acc->shown != acc) {
        rows_free(acc->shown);
        summary_events_free(&acc->shown->summary);
        mem_free(acc->shown);
    }
    acc->shown = acc;
}

// Frees the rows (not the summary).
static void rows_free(table_accumulator* acc)
{
    for (auto& s : acc->skill)
        keyed_store_free(&s);
    for (auto& p : acc->parts)
        keyed_store_free(&p);
    for (auto& h : acc->heads)
        keyed_store_free(&h);
    for (auto& s : acc->target)
        keyed_store_free(&s);
    for (auto& s : acc->pair)
        keyed_store_free(&s);
}

// Every order of the views, for each of f(order).
template <typename F> static void each_order(table_accumulator* acc, F f)
{
    for (auto& o : acc->skill_order)
        f(&o);
    for (auto& o : acc->target_order)
        f(&o);
    for (auto& o : acc->pair_order)
        f(&o);
}

static void clear_rows(table_accumulator* acc)
{
    // Parts, heads and skill rows must go together: part keys hold row numbers and heads hold part
    // numbers.
    rows_free(acc);
    summary_events_reset(&acc->summary);
    // The row numbers name rows that are gone.
    each_order(acc, [](view_order* o) { o->count = 0; });
}

// A part's key is the skill row number above the low 40 bits of the agent's serial: row 3 and
// serial 5 give 3 << 40 | 5. Shifting right by 40 gives the row back, which leaves 24 bits for row
// numbers.
#define PART_SERIAL_BITS 40
#define PART_SERIAL_MASK ((1ull << PART_SERIAL_BITS) - 1)

// The event's target parts of its row, under the agent on each of its ends.
static void add_parts(table_accumulator* acc, u32 side, const combat_event* e)
{
    f32 damage, buff_damage;
    if (!skill_row_target_parts(e, &damage, &buff_damage))
        return;
    // The event's skill row has to exist by now, so add_event adds to the skill store before
    // calling this.
    i32 row = row_index_find(&acc->skill[side].index,
                             skill_row_key(e->skill_id, e->actor_master_present ? 1 : 0));
    if (row < 0)
        return;
    u64 ends[2] = {e->src, e->dst};
    // An event whose two ends are one agent counts once for that agent.
    for (u32 i = 0; i < (e->src == e->dst ? 1u : 2u); i++) {
        u64 serial = ends[i] & PART_SERIAL_MASK;
        if (!serial)
            continue;
        keyed_store<row_target_part>* parts = &acc->parts[side];
        u64 key = (u64)row << PART_SERIAL_BITS | serial;
        bool made = false;
        u32 k = keyed_store_get(parts, key, &made);
        // A new part is linked in at the front of its agent's list, with -1 marking the end since
        // 0 is a valid part number. If an agent's first two parts are numbers 0 and 1, first is 1,
        // part 1's next is 0 and part 0's next is -1. Links are numbers rather than pointers
        // because a growing store may move its items.
        if (made) {
            keyed_store<agent_parts_head>* heads = &acc->heads[side];
            bool new_head = false;
            u32 h = keyed_store_get(heads, serial, &new_head);
            parts->items[k].next = new_head ? -1 : heads->items[h].first;
            heads->items[h].first = (i32)k;
        }
        parts->items[k].damage += damage;
        parts->items[k].buff_damage += buff_damage;
    }
}

void table_accumulator_target_fields(const table_accumulator* acc, u32 side, skill_stat_row* rows, u32 count,
                                     u64 target)
{
    // Without a target serial the rows keep the fields they were built with, those of the marked
    // agents.
    if (!target)
        return;
    // Those values are wiped before the sums for this serial go in; a target with no parts
    // therefore leaves zeros. Rows must be in store order, as parts refer to them by number.
    for (u32 i = 0; i < count; i++)
        rows[i].target_damage = rows[i].target_buff_damage = 0;
    i32 h = keyed_store_find(&acc->heads[side], target & PART_SERIAL_MASK);
    if (h < 0)
        return;
    for (i32 k = acc->heads[side].items[h].first; k >= 0; k = acc->parts[side].items[k].next) {
        const row_target_part& p = acc->parts[side].items[k];
        u32 row = (u32)(p.key >> PART_SERIAL_BITS);
        // The caller may pass fewer rows than the store holds; parts of the rows left out are
        // skipped.
        if (row < count) {
            rows[row].target_damage += p.damage;
            rows[row].target_buff_damage += p.buff_damage;
        }
    }
}

static void add_event(table_accumulator* acc, agent* a, const combat_event* e)
{
    // The rows' own target fields follow the marked agents.
    u32 involves = event_involves_target(e, 0) ? 1 : 0;
    u32 sides[2];
    u32 n = 0;
    if (e->side[SIDE_STAT] < STAT_SIDE_COUNT)
        sides[n++] = e->side[SIDE_STAT];
    // An event of the agent on itself is added under a second side as well.
    if (e->side[SIDE_SELF_FLAG] && e->side[SIDE_SELF_STAT] < STAT_SIDE_COUNT)
        sides[n++] = e->side[SIDE_SELF_STAT];
    for (u32 i = 0; i < n; i++) {
        u32 side = sides[i];
        store_add(&acc->skill[side], [&](skill_stat_row* rows, u32 capacity, row_index* index, u32 count) {
            return skill_row_find_add(rows, capacity, e, side, index, count, involves);
        });
        add_parts(acc, side, e);
        store_add(&acc->target[side], [&](target_stat_row* rows, u32 capacity, row_index* index, u32 count) {
            return target_row_find_add(rows, capacity, e, side, index, count);
        });
    }
    // Pair rows take friendly events under the main side alone, so a self event is not added to
    // them a second time.
    u32 side = e->side[SIDE_STAT];
    if (side < PAIR_SIDE_COUNT && e->attitude == ATTITUDE_FRIEND)
        store_add(&acc->pair[side], [&](pair_stat_row* rows, u32 capacity, row_index* index, u32 count) {
            return pair_row_find_add(rows, capacity, e, side, index, count);
        });
    summary_events_add(&acc->summary, a, e);
}

// Adds the window's events not added before, until the clock passes
// deadline_us (0: no limit). Returns false when it stopped short.
static bool feed_read(table_accumulator* acc, agent* a, u64 deadline_us, bool* restarted, u32* added)
{
    stats_window w;
    agent_stats_window(a, &w);
    *restarted = event_feed_begin(&acc->feed, &w, g_combat.exclusion_mask, true);
    if (*restarted)
        clear_rows(acc);
    *added = 0;
    acc->feed.deadline_us = deadline_us;
    // The clock is looked at after every 256th event, so 600 new events check it after 256 and
    // 512. A stop also needs the feed to be able to pause there, otherwise reading goes on.
    while (const combat_event* e = event_feed_next(&acc->feed)) {
        add_event(acc, a, e);
        if (++*added % STATS_CLOCK_EVENTS == 0 && stats_deadline_passed(deadline_us) &&
            event_feed_can_pause(&acc->feed))
            return false;
    }
    // The loop also ends when the feed itself stops at the deadline, which must not pass for a
    // complete read.
    return !event_feed_stopped(&acc->feed);
}

const table_accumulator* table_accumulator_advance(table_accumulator* acc, agent* a)
{
    bool restarted;
    u32 added;
    // With no deadline the read runs to its end, so its result is not needed.
    feed_read(acc, a, 0, &restarted, &added);
    // Events within the window behind one beyond its end: a walk of the
    // whole window adds them now, after everything before them, so they go
    // to a copy. While the rows and the end stay as they are, the copy is
    // kept and only the events appended since are looked at.
    bool keep = !restarted && !added && acc->extras_open && acc->feed.holding && acc->feed.end == acc->extras_end;
    if (!keep) {
        shown_free(acc);
        acc->extras_open = event_feed_extra_start(&acc->feed, &acc->extras_cursor) ? 1 : 0;
        acc->extras_end = acc->feed.end;
    }
    if (acc->extras_open) {
        // The copy is made at the first extra event, so without extras the caller gets acc itself.
        // Extras never go into acc's own rows, which hold just what the feed handed out. The
        // returned copy still belongs to acc and lasts until a later advance drops it or acc is
        // freed.
        while (const combat_event* e = event_feed_extra_next(&acc->feed, &acc->extras_cursor)) {
            if (acc->shown == acc)
                acc->shown = accumulator_copy(acc);
            add_event(acc->shown, a, e);
        }
    }
    return acc->shown;
}

void table_accumulator_free(table_accumulator* acc)
{
    // Frees what the accumulator holds but not the struct, which may be a local on the caller's
    // stack.
    shown_free(acc);
    clear_rows(acc);
    summary_events_free(&acc->summary);
    event_feed_free(&acc->feed);
    each_order(acc, [](view_order* o) {
        mem_free(o->rows);
        memset(o, 0, sizeof *o);
    });
}

table_accumulator* table_accumulator_acquire(agent* a, table_accumulator* local)
{
    agent_tables* t = &a->tables;
    // The exchange lets one caller at a time see 0 and own the kept accumulator. Others, and every
    // caller while stats_refresh_running is 0, get the local one and read the window from its
    // start.
    if (stats_refresh_running && __atomic_exchange_n(&t->tables_busy, 1u, __ATOMIC_ACQUIRE) == 0) {
        if (!t->table_acc)
            t->table_acc = (table_accumulator*)mem_alloc(sizeof(table_accumulator));
        return t->table_acc;
    }
    memset(local, 0, sizeof *local);
    return local;
}

void table_accumulator_release(agent* a, table_accumulator* acc)
{
    agent_tables* t = &a->tables;
    // The release store pairs with the acquiring exchange, so the next owner sees the finished
    // rows. Nothing obtained from the accumulator may be read after this: another pass may change
    // the kept rows, and a local's are freed.
    if (acc == t->table_acc) {
        __atomic_store_n(&t->tables_busy, 0u, __ATOMIC_RELEASE);
        return;
    }
    table_accumulator_free(acc);
}

bool table_accumulator_catch_up(agent* a, u64 deadline_us)
{
    table_accumulator local;
    table_accumulator* acc = table_accumulator_acquire(a, &local);
    bool whole = true;
    // With a local accumulator nothing is read, since its rows would be thrown away at release,
    // and the result stays true. For the kept one, clearing extras_open after new events makes the
    // next advance rebuild its copy even if that advance reads nothing new itself.
    if (acc == a->tables.table_acc) {
        bool restarted;
        u32 added;
        whole = feed_read(acc, a, deadline_us, &restarted, &added);
        // The copy with the extras was made from the rows before these.
        if (restarted || added)
            acc->extras_open = 0;

    }
    table_accumulator_release(a, acc);
    return whole;
}
