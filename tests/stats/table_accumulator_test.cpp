// The running values kept between refreshes must show what a build from the
// whole window shows: refreshes over a fight that goes on are compared with
// a build from scratch of the same window.
#include "stats/table_accumulator.h"
#include "combat/agent_history.h"
#include "runtime/core.h"
#include "stats/fight_records.h"
#include "stats/row_index.h"
#include "stats/skill_tables.h"
#include "stats/player_summary.h"
#include "stats/stat_tables.h"
#include "stats/stats_refresh.h"
#include "stats_world.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace stats_test;

namespace {

#define SKILL_RESURRECT 1066
#define SKILL_DODGE 23275
#define LONG_APPLICATION_MS 120000

// Everything a window reads of an agent's tables, by value.
struct shown {
    u32 sums[AGENT_DAMAGE_SUMS];
    u32 skill_count;
    std::vector<skill_stat_row> skill[STAT_SIDE_COUNT];
    std::vector<target_stat_row> target[STAT_SIDE_COUNT];
    std::vector<pair_stat_row> pair[PAIR_SIDE_COUNT];
    std::vector<u32> skill_order[SKILL_VIEW_COUNT]; // row numbers in view order
    std::vector<u32> target_order[STAT_SIDE_COUNT];
    std::vector<u32> pair_order[PAIR_SIDE_COUNT];
    u32 target_capacity, pair_capacity;
    player_summary summary;                         // its pools left out
    std::vector<removal_row> removals[3];
    std::vector<cancel_row> cancels;
};

template <typename Row = removal_row> static std::vector<Row> rows_of(pool* p)
{
    std::vector<Row> out;
    pool_iter it;
    for (auto* r = p ? (Row*)pool_first(p, &it) : nullptr; r; r = (Row*)pool_next(p, &it))
        out.push_back(*r);
    return out;
}

template <typename Row> static std::vector<u32> order_of(Row** view, const Row* rows, u32 n)
{
    std::vector<u32> out;
    for (u32 i = 0; i < n; i++)
        out.push_back((u32)(view[i] - rows));
    return out;
}

static shown take(const agent* a)
{
    const agent_tables& t = a->tables;
    shown s = {};
    memcpy(s.sums, a->damage_sums, sizeof s.sums);
    s.skill_count = t.skill_count;
    for (u32 side = 0; side < STAT_SIDE_COUNT; side++) {
        s.skill[side].assign(t.skill_rows[side], t.skill_rows[side] + t.skill_filled[side]);
        s.target[side].assign(t.target_rows[side], t.target_rows[side] + t.target_filled[side]);
    }
    for (u32 v = 0; v < SKILL_VIEW_COUNT; v++) {
        u32 side = stat_view_side(v % STAT_SIDE_COUNT);
        s.skill_order[v] = order_of(t.skill_views[v], t.skill_rows[side], t.skill_filled[side]);
    }
    for (u32 v = 0; v < STAT_SIDE_COUNT; v++) {
        u32 side = stat_view_side(v);
        s.target_order[v] = order_of(t.target_views[v], t.target_rows[side], t.target_filled[side]);
    }
    for (u32 side = 0; side < PAIR_SIDE_COUNT; side++) {
        s.pair[side].assign(t.pair_rows[side], t.pair_rows[side] + t.pair_filled[side]);
        s.pair_order[side] = order_of(t.pair_views[side], t.pair_rows[side], t.pair_filled[side]);
    }
    s.target_capacity = t.target_capacity_used;
    s.pair_capacity = t.pair_capacity_used;
    if (t.summary) {
        s.summary = *t.summary;
        s.removals[0] = rows_of(t.summary->removals_done);
        s.removals[1] = rows_of(t.summary->removals_suffered);
        s.removals[2] = rows_of(t.summary->self_cleanse_rows);
        s.cancels = rows_of<cancel_row>(t.summary->cancel_rows);
        s.summary.removals_done = s.summary.removals_suffered = s.summary.self_cleanse_rows = nullptr;
        s.summary.cancel_rows = nullptr;
    }
    return s;
}

template <typename Row> static bool same_rows(const std::vector<Row>& a, const std::vector<Row>& b)
{
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(Row)) == 0);
}

static bool same_removals(const std::vector<removal_row>& a, const std::vector<removal_row>& b)
{
    return same_rows(a, b);
}

// Names the first difference, or returns "".
static std::string differs(const shown& x, const shown& y)
{
    if (memcmp(x.sums, y.sums, sizeof x.sums))
        return "damage sums";
    if (x.skill_count != y.skill_count)
        return "distinct skills";
    for (u32 s = 0; s < STAT_SIDE_COUNT; s++) {
        if (!same_rows(x.skill[s], y.skill[s]))
            return "skill rows of side " + std::to_string(s);
        if (!same_rows(x.target[s], y.target[s]))
            return "target rows of side " + std::to_string(s);
        if (x.target_order[s] != y.target_order[s])
            return "target view " + std::to_string(s);
    }
    for (u32 v = 0; v < SKILL_VIEW_COUNT; v++)
        if (x.skill_order[v] != y.skill_order[v])
            return "skill view " + std::to_string(v);
    for (u32 s = 0; s < PAIR_SIDE_COUNT; s++) {
        if (!same_rows(x.pair[s], y.pair[s]))
            return "pair rows of side " + std::to_string(s);
        if (x.pair_order[s] != y.pair_order[s])
            return "pair view " + std::to_string(s);
    }
    if (x.target_capacity != y.target_capacity || x.pair_capacity != y.pair_capacity)
        return "capacities";
    if (memcmp(&x.summary, &y.summary, sizeof x.summary))
        return "summary";
    for (u32 i = 0; i < 3; i++)
        if (!same_removals(x.removals[i], y.removals[i]))
            return "removal rows " + std::to_string(i);
    if (!same_rows(x.cancels, y.cancels))
        return "cancel rows";
    return "";
}

// What a table holds beyond its filled rows, as a table in fresh memory
// holds it: zeroed rows up to its capacity, the view's entries from the
// filled count on pointing at them in order and a null after the last; and
// its filled rows each once in the view.
template <typename Row>
static std::string tail_differs(const char* what, u32 n, Row* const* rows, Row** const* views, const u32* filled,
                                u32 (*view_side)(u32), u32 capacity)
{
    static const Row zero = {};
    for (u32 v = 0; v < n; v++) {
        std::string at = std::string(what) + " view " + std::to_string(v);
        const Row* side = rows[view_side(v)];
        u32 count = filled[view_side(v)];
        std::set<const Row*> seen;
        for (u32 i = 0; i < count; i++)
            if (views[v][i] < side || views[v][i] >= side + count || !seen.insert(views[v][i]).second)
                return at + " entry " + std::to_string(i);
        for (u32 i = count; i < capacity; i++)
            if (views[v][i] != side + i)
                return at + " entry " + std::to_string(i) + " beyond the filled rows";
        if (views[v][capacity])
            return at + " has no null at its end";
        for (u32 i = count; i <= capacity; i++)
            if (memcmp(&side[i], &zero, sizeof zero))
                return at + ": row " + std::to_string(i) + " beyond the filled rows is not zero";
    }
    return "";
}

static u32 view_side_of_eight(u32 v)
{
    return stat_view_side(v % STAT_SIDE_COUNT);
}

static u32 pair_side(u32 v)
{
    return v;
}

static std::string tails_differ(const agent* a)
{
    const agent_tables& t = a->tables;
    std::string d = tail_differs("skill", SKILL_VIEW_COUNT, t.skill_rows, t.skill_views, t.skill_filled,
                                 view_side_of_eight, t.skill_capacity);
    if (d.empty())
        d = tail_differs("target", STAT_SIDE_COUNT, t.target_rows, t.target_views, t.target_filled, stat_view_side,
                         t.target_capacity_used);
    if (d.empty())
        d = tail_differs("pair", PAIR_SIDE_COUNT, t.pair_rows, t.pair_views, t.pair_filled, pair_side,
                         t.pair_capacity_used);
    return d;
}

// The rows a plain walk of the whole window makes, oldest first, with the
// row functions alone (no running values): the reference the refresh is
// held to. Capacities as given; the summary as the plain builder makes it.
struct walked {
    std::vector<skill_stat_row> skill[STAT_SIDE_COUNT];
    std::vector<target_stat_row> target[STAT_SIDE_COUNT];
    std::vector<pair_stat_row> pair[PAIR_SIDE_COUNT];
};

template <typename Row, typename Add> static std::vector<Row> walk_rows(u32 capacity, Add add)
{
    std::vector<Row> rows(capacity + 1);
    row_index index;
    row_index_init(&index, capacity);
    u32 count = 0;
    add(rows.data(), &index, &count);
    row_index_free(&index);
    rows.resize(count);
    return rows;
}

static walked walk_window(agent* a, u32 skill_capacity, u32 target_capacity, u32 pair_capacity)
{
    walked out;
    stats_window w;
    agent_stats_window(a, &w);
    u64 target = target_agent_serial(&g_combat);
    auto each = [&](auto f) {
        pool_iter it;
        for (auto* e = (const combat_event*)pool_first(w.events, &it); e;
             e = (const combat_event*)pool_next(w.events, &it))
            if (event_in_window(e, &w, nullptr))
                f(e);
    };
    auto sides = [](const combat_event* e, auto f) {
        if (e->side[SIDE_STAT] < STAT_SIDE_COUNT)
            f((u32)e->side[SIDE_STAT]);
        if (e->side[SIDE_SELF_FLAG] && e->side[SIDE_SELF_STAT] < STAT_SIDE_COUNT)
            f((u32)e->side[SIDE_SELF_STAT]);
    };
    for (u32 s = 0; s < STAT_SIDE_COUNT; s++) {
        out.skill[s] = walk_rows<skill_stat_row>(skill_capacity, [&](skill_stat_row* rows, row_index* index, u32* n) {
            each([&](const combat_event* e) {
                sides(e, [&](u32 side) {
                    if (side != s)
                        return;
                    i32 r = skill_row_find_add(rows, skill_capacity, e, side, index, *n,
                                               event_involves_target(e, target) ? 1 : 0);
                    if (r >= 0)
                        *n = (u32)r;
                });
            });
        });
        out.target[s] = walk_rows<target_stat_row>(target_capacity, [&](target_stat_row* rows, row_index* index, u32* n) {
            each([&](const combat_event* e) {
                sides(e, [&](u32 side) {
                    i32 r = side == s ? target_row_find_add(rows, target_capacity, e, side, index, *n) : -1;
                    if (r >= 0)
                        *n = (u32)r;
                });
            });
        });
    }
    for (u32 s = 0; s < PAIR_SIDE_COUNT; s++)
        out.pair[s] = walk_rows<pair_stat_row>(pair_capacity, [&](pair_stat_row* rows, row_index* index, u32* n) {
            each([&](const combat_event* e) {
                if (e->side[SIDE_STAT] != s || e->attitude != 0)
                    return;
                i32 r = pair_row_find_add(rows, pair_capacity, e, s, index, *n);
                if (r >= 0)
                    *n = (u32)r;
            });
        });
    return out;
}

// Names the first difference from the plain walk, or returns "".
static std::string differs_from_walk(agent* a, const shown& x)
{
    const agent_tables& t = a->tables;
    walked w = walk_window(a, t.skill_capacity, t.target_capacity_used, t.pair_capacity_used);
    for (u32 s = 0; s < STAT_SIDE_COUNT; s++) {
        if (!same_rows(x.skill[s], w.skill[s]))
            return "skill rows of side " + std::to_string(s);
        if (!same_rows(x.target[s], w.target[s]))
            return "target rows of side " + std::to_string(s);
    }
    for (u32 s = 0; s < PAIR_SIDE_COUNT; s++)
        if (!same_rows(x.pair[s], w.pair[s]))
            return "pair rows of side " + std::to_string(s);
    // The summary of the plain builder, from the walked rows.
    std::vector<skill_stat_row> side0 = w.skill[0], side1 = w.skill[1];
    side0.resize(t.skill_capacity + 1);
    side1.resize(t.skill_capacity + 1);
    agent_build_player_stats(a, side0.data(), side1.data(), t.skill_capacity);
    shown plain = take(a);
    if (memcmp(&x.summary, &plain.summary, sizeof x.summary))
        return "summary";
    for (u32 i = 0; i < 3; i++)
        if (!same_removals(x.removals[i], plain.removals[i]))
            return "removal rows " + std::to_string(i);
    return "";
}

struct table_accumulator_world : stats_world {
    std::mt19937 rng{20261219};
    u64 clock_ms = 0; // event times relative to T0

    void SetUp() override
    {
        stats_world::SetUp();
        at(ME)->stats_seconds = 30.0f;
        at(ME)->combat_start = T0;
        at(ME)->combat_last = T0;
        at(ME)->tables.target_capacity = 2; // small: rows are dropped and the tables grow
        at(ME)->tables.pair_capacity = 1;
    }

    u32 pick(u32 n) { return (u32)(rng() % n); }

    // One event that the agent ME takes part in, of every kind the tables
    // and the summary read, at a time near the clock (a little out of order
    // now and then, as events of several threads meet in the list).
    combat_event random_event()
    {
        static const role others[] = {ME, ALLY, FOE, NPC, NPC2, GADGET};
        role other = others[pick(6)];
        bool outgoing = pick(2) == 0;
        role src = outgoing ? ME : other, dst = outgoing ? other : ME;
        i64 at = (i64)clock_ms + (pick(4) == 0 ? -(i64)pick(60) : (i64)pick(30));
        u32 skill = SKILL_STRIKE + pick(3);
        combat_event e = {};
        switch (pick(12)) {
        case 0:
        case 1:
        case 2:
            e = strike(src, dst, (i32)pick(2000) - 50, pick(4) ? 0 : pick(300), (u8)pick(10), at);
            e.skill_id = skill;
            e.offcycle = pick(5) == 0;
            e.flank = pick(3) == 0;
            e.src_healthy = pick(2);
            e.dst_low = pick(2);
            e.dst_reduced = pick(4) == 0;
            break;
        case 3:
            e = tick(src, dst, (i32)pick(400), pick(5) == 0, at);
            e.result = (u8)pick(3);
            break;
        case 4:
            e = apply(src, dst, pick(2) ? SKILL_BOON : SKILL_SQUAD_BUFF,
                      pick(10) ? (i32)pick(5000) : LONG_APPLICATION_MS + (i32)pick(1000), (u8)pick(2), at);
            e.overstack = pick(200);
            e.offcycle = pick(4) == 0;
            e.squad_involved = pick(2);
            break;
        case 5:
            e = removal(dst, src, pick(2) ? SKILL_CONDITION : SKILL_BOON, pick(2) ? 1 : 3, (u8)pick(2),
                        (u8)(1 + pick(3)), at);
            e.value = (i32)pick(3000);
            e.buff_damage = (i32)pick(500);
            break;
        case 6: {
            static const u8 kinds[] = {KIND_DOWN, KIND_UP, KIND_DEAD};
            e = state(ME, kinds[pick(3)], at);
            e.offcycle = pick(4) == 0;
            break;
        }
        case 7: {
            static const u8 phases[] = {ACTIVATION_START, ACTIVATION_FINISHED, ACTIVATION_INTERRUPTED,
                                        ACTIVATION_RESET};
            // A boon's casts land on its buff row; a minion's on its own.
            static const u32 skills[] = {SKILL_STRIKE, SKILL_RESURRECT, SKILL_DODGE, SKILL_BOON};
            e = activation(ME, skills[pick(4)], phases[pick(4)], (i32)pick(1500), at);
            e.attitude = (u8)pick(2);
            e.buff_damage = (i32)pick(600);
            if (pick(4) == 0)
                e = by_minion(e);
            break;
        }
        case 8:
            e = strike(src, dst, (i32)pick(100), 0, 0, at);
            e.category = CATEGORY_BREAKBAR;
            break;
        case 9:
            e = strike(src, dst, (i32)pick(3), 0, 0, at);
            e.category = CATEGORY_MARKER_HIT;
            break;
        case 10:
            e = by_minion(strike(ME, other == ME ? NPC : other, (i32)pick(900), 0, (u8)pick(3), at));
            e.skill_id = skill;
            break;
        default:
            e = strike(ME, ME, (i32)pick(300), 0, 0, at); // on itself: both sides
            e.attitude = 0;
            break;
        }
        e.src_marked = pick(4) == 0;
        e.dst_marked = pick(6) == 0;
        return e;
    }

    // A stretch of the fight: events, the end of the window following them
    // (and now and then lagging behind the newest ones).
    void fight_on(u32 events)
    {
        for (u32 i = 0; i < events; i++) {
            clock_ms += 1 + pick(25);
            store(ME, random_event());
        }
        u64 lag = pick(3) ? pick(80) : 0;
        at(ME)->combat_last = T0 + (clock_ms > lag ? clock_ms - lag : 0);
    }

    void refresh()
    {
        drawn(ME);
        agent_refresh_stats(at(ME));
    }

    // The agent's tables built from nothing over the same window, with the
    // same capacities the refresh just used.
    shown from_scratch()
    {
        agent* a = at(ME);
        u32 target_capacity = a->tables.target_capacity, pair_capacity = a->tables.pair_capacity;
        a->tables.target_capacity = a->tables.target_capacity_used;
        a->tables.pair_capacity = a->tables.pair_capacity_used;
        // No running values, no arrays of an earlier build: fresh memory.
        stats_accumulators_free(&a->tables);
        skill_tables_spares_free(&a->tables);
        refresh();
        shown s = take(a);
        a->tables.target_capacity = target_capacity;
        a->tables.pair_capacity = pair_capacity;
        return s;
    }
};

TEST_F(table_accumulator_world, many_refreshes_show_what_a_build_from_scratch_shows)
{
    agent* target_choices[] = {nullptr, at(NPC), at(ALLY), at(ME)};
    for (u32 pass = 0; pass < 60; pass++) {
        fight_on(1 + pick(40));
        // The player's target changes now and then: no new reading needed,
        // but the target parts must follow.
        if (pass % 7 == 3)
            g_combat.target_slot0 = target_choices[pick(4)];
        if (pass % 4 == 2) {
            // Not drawn: the running rows follow, the tables stay.
            const skill_stat_row* before = at(ME)->tables.skill_rows[0];
            at(ME)->last_shown = time_now_ms() - 1001;
            agent_refresh_stats(at(ME));
            EXPECT_EQ(at(ME)->tables.skill_rows[0], before) << "after pass " << pass;
            continue;
        }
        refresh();
        shown incremental = take(at(ME));
        EXPECT_EQ(tails_differ(at(ME)), "") << "after pass " << pass;
        EXPECT_EQ(differs_from_walk(at(ME), incremental), "") << "after pass " << pass;
        if (pass % 10 != 9)
            continue;
        shown whole = from_scratch();
        EXPECT_EQ(differs(incremental, whole), "") << "after pass " << pass;
    }
    // Every part of the tables was exercised.
    shown s = take(at(ME));
    for (u32 side = 0; side < STAT_SIDE_COUNT; side++)
        EXPECT_FALSE(s.skill[side].empty()) << side;
    EXPECT_GT(s.summary.downs + s.summary.deaths, 0u);
    EXPECT_FALSE(s.removals[0].empty() && s.removals[1].empty());
}

// The 100 ms thread and a window refresh the agent while the worker thread
// appends: every event ends up counted once, as a build from scratch counts.
TEST_F(table_accumulator_world, refreshes_on_two_threads_during_appends_match_a_build_from_scratch)
{
    at(ME)->combat_last = T0 + 1000000;
    std::atomic<bool> done{false};
    std::vector<std::thread> refreshers;
    for (u32 t = 0; t < 2; t++)
        refreshers.emplace_back([&] {
            while (!done.load()) {
                drawn(ME);
                agent_refresh_stats(at(ME));
            }
        });
    u64 dealt = 0;
    for (u32 i = 0; i < 20000; i++) {
        combat_event e = strike(ME, i % 2 ? NPC : NPC2, 1 + (i % 7), 0, 0, 1 + i / 10);
        e.skill_id = SKILL_STRIKE + i % 3;
        dealt += 1 + (i % 7);
        store(ME, e);
    }
    done = true;
    for (auto& t : refreshers)
        t.join();
    refresh();
    shown incremental = take(at(ME));
    EXPECT_EQ(incremental.sums[DAMAGE_SUM_DEALT], dealt);
    f32 rows = 0;
    for (const skill_stat_row& r : incremental.skill[0])
        rows += r.damage;
    EXPECT_EQ(rows, (f32)dealt);
    EXPECT_EQ(differs_from_walk(at(ME), incremental), "");
    EXPECT_EQ(differs(incremental, from_scratch()), "");
}

// An event beyond the end with later ones within it (their times not quite
// in order): each pass shows what a walk of the window shows, while the end
// stays and once it passed the waiting one.
TEST_F(table_accumulator_world, events_behind_a_waiting_one_show_as_a_walk_shows_them)
{
    agent* a = at(ME);
    a->combat_last = T0 + 100;
    store(ME, strike(ME, NPC, 100, 0, 0, 10));
    store(ME, strike(ME, NPC, 7, 0, 0, 200)); // waits for the end
    store(ME, strike(ME, NPC, 20, 0, 0, 60)); // within the window behind it
    struct step {
        i64 event_at;  // a further strike, or none (-1)
        i32 amount;
        u64 end;
        f32 damage;
        u32 compressed;
    } steps[] = {
        {-1, 0, 100, 120, 2},
        {80, 30, 100, 150, 2},   // the end stays: only the new one is looked at
        {-1, 0, 100, 150, 2},
        {90, 15, 150, 165, 2},   // the end moved but not past the waiting one
        {-1, 0, 250, 172, 2},    // past it, in the list's order: 60 to 90 come after the stamp of 200
        {260, 5, 300, 177, 3},
    };
    for (auto& st : steps) {
        if (st.event_at >= 0)
            store(ME, strike(ME, NPC, st.amount, 0, 0, st.event_at));
        a->combat_last = T0 + st.end;
        refresh();
        ASSERT_EQ(a->tables.skill_filled[0], 1u) << st.end;
        EXPECT_EQ(a->tables.skill_rows[0][0].damage, st.damage) << st.end;
        EXPECT_EQ(a->tables.skill_rows[0][0].hits_compressed, st.compressed) << st.end;
        EXPECT_EQ(differs_from_walk(a, take(a)), "") << st.end;
    }
}

TEST_F(table_accumulator_world, events_added_between_refreshes_count_once)
{
    const agent_tables& t = at(ME)->tables;
    at(ME)->combat_last = T0 + 100;
    store(ME, strike(ME, NPC, 100, 0, 0, 1));
    refresh();
    ASSERT_EQ(t.skill_filled[0], 1u);
    EXPECT_EQ(t.skill_rows[0][0].damage, 100.0f);
    store(ME, strike(ME, NPC, 50, 0, 0, 2));
    for (u32 i = 0; i < 3; i++) {
        refresh(); // passes with nothing new add nothing
        ASSERT_EQ(t.skill_filled[0], 1u);
        EXPECT_EQ(t.skill_rows[0][0].damage, 150.0f) << i;
        EXPECT_EQ(t.skill_rows[0][0].hits, 2u) << i;
        EXPECT_EQ(at(ME)->damage_sums[DAMAGE_SUM_DEALT], 150u) << i;
    }
    store(ME, strike(ME, NPC, 25, 0, 0, 200)); // beyond the end: waits
    refresh();
    EXPECT_EQ(t.skill_rows[0][0].damage, 150.0f);
    EXPECT_EQ(at(ME)->damage_sums[DAMAGE_SUM_DEALT], 150u);
    at(ME)->combat_last = T0 + 300;
    refresh();
    refresh();
    EXPECT_EQ(t.skill_rows[0][0].damage, 175.0f);
    EXPECT_EQ(t.skill_rows[0][0].hits, 3u);
    EXPECT_EQ(t.target_filled[0], 1u);
    EXPECT_EQ(t.target_rows[0][0].hits, 3u);
    EXPECT_EQ(at(ME)->damage_sums[DAMAGE_SUM_DEALT], 175u);
}

TEST_F(table_accumulator_world, a_change_of_window_target_or_mask_shows_the_new_choice_at_once)
{
    store(ME, strike(ME, NPC, 100, 0, 0, 0));
    store(ME, strike(ME, FOE, 40, 0, 0, 5));
    combat_event to_gadget = strike(ME, GADGET, 7, 0, 0, 8);
    store(ME, to_gadget);
    at(ME)->combat_last = T0 + 10;
    refresh();
    const agent_tables& t = at(ME)->tables;
    ASSERT_EQ(t.skill_filled[0], 1u);
    EXPECT_EQ(t.skill_rows[0][0].damage, 147.0f);

    struct step {
        const char* what;
        void (*apply)(table_accumulator_world*);
        f32 damage, target_damage;
        u32 dealt_to_target;
    } steps[] = {
        {"a later start", [](table_accumulator_world* w) { w->at(ME)->combat_start = T0 + 3; }, 47, 0, 0},
        {"an earlier end", [](table_accumulator_world* w) { w->at(ME)->combat_last = T0 + 6; }, 40, 0, 0},
        {"the foe as target", [](table_accumulator_world* w) { g_combat.target_slot0 = w->at(FOE); }, 40, 40, 40},
        {"the whole window again", [](table_accumulator_world* w) {
             w->at(ME)->combat_start = T0;
             w->at(ME)->combat_last = T0 + 10;
         }, 147, 40, 40},
        {"the NPC as target", [](table_accumulator_world* w) { g_combat.target_slot0 = w->at(NPC); }, 147, 100, 100},
        {"players left out", [](table_accumulator_world*) { g_combat.exclusion_mask = 1; }, 107, 100, 100},
        {"no target", [](table_accumulator_world*) {
             g_combat.target_slot0 = nullptr;
             g_combat.exclusion_mask = 0;
         }, 147, 0, 0},
    };
    for (auto& s : steps) {
        s.apply(this);
        refresh();
        ASSERT_EQ(t.skill_filled[0], 1u) << s.what;
        EXPECT_EQ(t.skill_rows[0][0].damage, s.damage) << s.what;
        EXPECT_EQ(t.skill_rows[0][0].target_damage, s.target_damage) << s.what;
        EXPECT_EQ(at(ME)->damage_sums[DAMAGE_SUM_DEALT], (u32)s.damage) << s.what;
        EXPECT_EQ(at(ME)->damage_sums[DAMAGE_SUM_DEALT_TARGET], s.dealt_to_target) << s.what;
    }
}

// A build fills the arrays and the summary pools the build before last
// swapped out. When the window shrinks (a later start, an earlier end, a
// mask that leaves events out) they held more rows than the new build has:
// what the windows read must still be what a build into fresh memory shows,
// the rows beyond the filled ones zero and no list keeping rows of before.
TEST_F(table_accumulator_world, builds_into_the_arrays_of_an_earlier_build_show_what_fresh_memory_shows)
{
    at(ME)->tables.target_capacity = 40;
    at(ME)->tables.pair_capacity = 8;
    fight_on(600);
    for (u32 i = 0; i < 3; i++)
        refresh();
    u64 length = clock_ms;
    struct step {
        const char* what;
        void (*apply)(table_accumulator_world*, u64 length);
        bool shrinks;
    } steps[] = {
        {"a later start", [](table_accumulator_world* w, u64 n) { w->at(ME)->combat_start = T0 + n * 9 / 10; }, true},
        {"the whole window again", [](table_accumulator_world* w, u64 n) {
             w->at(ME)->combat_start = T0;
             w->at(ME)->combat_last = T0 + n;
         }, false},
        {"an earlier end", [](table_accumulator_world* w, u64 n) { w->at(ME)->combat_last = T0 + n / 8; }, true},
        {"the fight goes on", [](table_accumulator_world* w, u64 n) {
             w->at(ME)->combat_last = T0 + n;
             w->fight_on(50);
         }, false},
        {"players left out", [](table_accumulator_world*, u64) { g_combat.exclusion_mask = 1; }, true},
        {"the NPC as target", [](table_accumulator_world* w, u64) {
             g_combat.exclusion_mask = 0;
             g_combat.target_slot0 = w->at(NPC);
         }, false},
    };
    auto rows_shown = [](const shown& s) {
        size_t n = s.cancels.size();
        for (u32 side = 0; side < STAT_SIDE_COUNT; side++)
            n += s.skill[side].size() + s.target[side].size();
        for (const auto& r : s.removals)
            n += r.size();
        return n;
    };
    size_t before = rows_shown(take(at(ME)));
    for (auto& st : steps) {
        st.apply(this, length);
        refresh();
        EXPECT_EQ(tails_differ(at(ME)), "") << st.what;
        shown incremental = take(at(ME));
        if (st.shrinks) {
            EXPECT_LT(rows_shown(incremental), before) << st.what << ": the window must hold fewer rows";
        }
        EXPECT_EQ(differs(incremental, from_scratch()), "") << st.what;
        // The next step's build fills what this one left as the spare.
        refresh();
        before = rows_shown(take(at(ME)));
    }
}

// Over the memory budget every refresh trims the agent's history (the
// oldest earlier fight, and one more while the history is longer than its
// setting). The trim never touches the list the window reads, so the
// running values go on from where they were and still show what a build
// from scratch shows: for the running fight and for the newest record shown
// after the fight.
TEST_F(table_accumulator_world, passes_that_trim_the_history_go_on_from_where_they_were)
{
    u32 saved_delay = pool_release_delay_ms, saved_length = g_core.settings.history_length_individual,
        saved_budget = g_core.settings.target_mb_usage;
    pool_release_delay_ms = 1;
    g_core.settings.history_length_individual = 4;
    g_core.settings.target_mb_usage = 1;
    void* ballast = mem_alloc(2u << 20); // the counted heap is over 1 MiB
    agent* a = at(ME);
    // An earlier fight of a few events, put in as the oldest record.
    auto add_oldest = [&] {
        auto* record = (agent_fight_record*)mem_alloc(sizeof(agent_fight_record));
        record->events = pool_create(16, COMBAT_EVENT_BYTES, nullptr, nullptr);
        for (u32 i = 0; i < 3; i++) {
            combat_event e = strike(ME, NPC, 10, 0, 0, -100000 + i);
            pool_add(record->events, &e);
        }
        agent_lock(a);
        agent_fight_record** link = &a->fight_records;
        while (*link)
            link = &(*link)->older;
        *link = record;
        agent_unlock(a);
    };
    auto restarts = [&] {
        return stats_sums_restarts(&a->tables) + (a->tables.table_acc ? a->tables.table_acc->feed.restarts : 0);
    };
    for (u32 i = 0; i < 2; i++)
        add_oldest();

    struct {
        const char* label;
        bool archived;
    } windows[] = {{"the running fight", false}, {"the newest record", true}};
    for (auto& [window, archived] : windows) {
        if (archived) {
            // The fight ends and is archived; the window shows its record.
            fight_on(30);
            a->fight_has_hits = 1;
            ASSERT_EQ(agent_fight_snapshot(a, 1), 1u);
            a->in_combat = 0;
            stats_window w;
            agent_stats_window(a, &w);
            ASSERT_EQ(w.events, a->fight_records->events) << window;
        }
        refresh();
        u32 started = restarts();
        for (u32 pass = 0; pass < 40; pass++) {
            u32 added = 1 + pick(3); // 3 to 5 records: over the length too now and then
            for (u32 i = 0; i < added; i++)
                add_oldest();
            u64 end_before = a->combat_last;
            fight_on(1 + pick(30)); // once archived: into the new list, outside the window
            // An end that moves back starts the running values again by
            // design; here only the trim may change the window, and it must
            // not.
            if (a->combat_last < end_before)
                a->combat_last = end_before;
            u32 before = fight_records_count(a);
            refresh();
            ASSERT_LT(fight_records_count(a), before) << window << ", pass " << pass << ": nothing trimmed";
            ASSERT_GE(fight_records_count(a), 2u);
            EXPECT_EQ(restarts(), started) << window << ", pass " << pass << ": the trim started the running values again";
            shown incremental = take(a);
            EXPECT_EQ(differs_from_walk(a, incremental), "") << window << ", pass " << pass;
            if (pass % 10 == 9) {
                EXPECT_EQ(differs(incremental, from_scratch()), "") << window << ", pass " << pass;
                started = restarts(); // the build from scratch made new running values
            }
        }
    }
    mem_free(ballast);
    g_core.settings.history_length_individual = saved_length;
    g_core.settings.target_mb_usage = saved_budget;
    pool_release_delay_ms = saved_delay;
}

// Released lists are destroyed on timer threads.
void lists_destroyed()
{
    ASSERT_TRUE(wait_until([] { return pool_releases_pending() == 0; }));
}

// The fight snapshot moves the agent's list into a record (or drops it) and
// gives it a fresh one: the running values start again on the new list and
// never read the old one, which is freed meanwhile.
TEST_F(table_accumulator_world, a_swapped_or_released_list_starts_the_running_values_again)
{
    u32 saved_delay = pool_release_delay_ms;
    pool_release_delay_ms = 1;
    agent* a = at(ME);
    for (u32 round = 0; round < 3; round++) {
        // Events beyond the end wait in the feed: pointers into the old list.
        a->combat_last = T0 + 5;
        store(ME, strike(ME, NPC, 100, 0, 0, 1));
        store(ME, strike(ME, NPC, 30, 0, 0, 50));
        refresh();
        ASSERT_EQ(a->tables.skill_filled[0], 1u);
        EXPECT_EQ(a->tables.skill_rows[0][0].damage, 100.0f);
        a->fight_has_hits = 0; // no record: the list is released
        ASSERT_EQ(agent_fight_snapshot(a, 1), 1u);
        if (round) {
            // Twice without a refresh: the list the feed knew is long freed
            // and the newest may sit at its address.
            lists_destroyed();
            ASSERT_EQ(agent_fight_snapshot(a, 1), 1u);
        }
        lists_destroyed();
        a->combat_last = T0 + 100;
        store(ME, strike(ME, NPC, 9, 0, 0, 60));
        refresh();
        ASSERT_EQ(a->tables.skill_filled[0], 1u) << round;
        EXPECT_EQ(a->tables.skill_rows[0][0].damage, 9.0f) << round;
        EXPECT_EQ(a->tables.skill_rows[0][0].hits, 1u) << round;
        EXPECT_EQ(a->damage_sums[DAMAGE_SUM_DEALT], 9u) << round;
        a->fight_has_hits = 0;
        ASSERT_EQ(agent_fight_snapshot(a, 1), 1u);
        lists_destroyed();
    }
    pool_release_delay_ms = saved_delay;
}

// ---- damage sums under every mask ---------------------------------------------------

// The eight sums and the distinct skills of a plain walk of the window
// (newest first, the mask left out), with no running values: the reference
// the running sums are held to.
struct plain_sums {
    u32 sums[AGENT_DAMAGE_SUMS];
    u32 distinct;
};

static plain_sums walk_sums(agent* a, u8 mask)
{
    u64 target = target_agent_serial(&g_combat);
    stats_window w;
    agent_stats_window(a, &w);
    u64 sums[AGENT_DAMAGE_SUMS] = {};
    std::set<u64> skills;
    pool_iter it;
    for (auto* e = (const combat_event*)pool_last(w.events, &it); e; e = (const combat_event*)pool_prev(w.events, &it)) {
        if (!event_in_window(e, &w, &mask))
            continue;
        if (e->skill_id)
            skills.insert((u64)e->skill_id << 1 | (e->actor_master_present ? 1u : 0u));
        i64 d = event_health_damage(e);
        if (d <= 0)
            continue;
        u64 involving = target ? (e->src == target || e->dst == target) : (e->src_marked || e->dst_marked);
        u32 base = e->attitude == ATTITUDE_FRIEND ? DAMAGE_SUM_FRIENDLY : 0;
        sums[base + e->side[SIDE_MAIN_A]] += (u64)d;
        sums[base + e->side[SIDE_MAIN_B]] += (u64)d * involving;
        if (e->side[SIDE_SELF_FLAG]) {
            sums[base + e->side[SIDE_SELF_A]] += (u64)d;
            sums[base + e->side[SIDE_SELF_B]] += (u64)d * involving;
        }
    }
    if (a->serial == target)
        for (u32 slot : {1u, 3u, 5u, 7u})
            sums[slot] = 0;
    plain_sums out = {};
    for (u32 i = 0; i < AGENT_DAMAGE_SUMS; i++)
        out.sums[i] = (u32)std::min<u64>(sums[i], 0xFFFFFFFFull);
    out.distinct = (u32)skills.size();
    return out;
}

static std::string sums_differ(const plain_sums& want, const agent* a, u32 distinct)
{
    for (u32 i = 0; i < AGENT_DAMAGE_SUMS; i++)
        if (a->damage_sums[i] != want.sums[i])
            return "sum " + std::to_string(i) + ": " + std::to_string(a->damage_sums[i]) + " instead of " +
                   std::to_string(want.sums[i]);
    if (distinct != want.distinct || a->tables.skill_count != want.distinct)
        return "distinct skills: " + std::to_string(distinct) + " instead of " + std::to_string(want.distinct);
    return "";
}

// The running sums answer every mask (the global one and the Area Stats
// windows' own) from the events read once; over a fight with late events,
// a change of target, windows that start again and a list swapped by the
// fight snapshot, each answer equals a plain walk, and so does the old way.
TEST_F(table_accumulator_world, sums_under_every_mask_equal_a_plain_walk_of_the_window)
{
    static const u8 masks[] = {0,
                               KIND_MASK_DST_PLAYER,
                               KIND_MASK_DST_NPC,
                               KIND_MASK_SRC_PLAYER,
                               KIND_MASK_SRC_NPC | KIND_MASK_DST_GADGET,
                               KIND_MASK_SRC_GADGET | KIND_MASK_DST_PLAYER | KIND_MASK_SRC_NPC,
                               0x3F};
    agent* a = at(ME);
    for (u32 pass = 0; pass < 60; pass++) {
        fight_on(1 + pick(40));
        switch (pass % 15) {
        case 4: // the player picks a target, then himself, then none
            g_combat.target_slot0 = at(NPC);
            break;
        case 7:
            g_combat.target_slot0 = at(ME);
            break;
        case 9:
            g_combat.target_slot0 = nullptr;
            break;
        case 11: // the window starts later: the running sums start again
            a->combat_start = T0 + clock_ms / 2;
            break;
        case 13: // the fight is archived and a new list begins
            a->fight_has_hits = 1;
            ASSERT_EQ(agent_fight_snapshot(a, 1), 1u);
            a->combat_start = T0 + clock_ms;
            break;
        }
        g_combat.exclusion_mask = masks[pass % 3];
        refresh();
        EXPECT_EQ(sums_differ(walk_sums(a, g_combat.exclusion_mask), a, a->tables.skill_count), "")
            << "the refresh's own sums, pass " << pass;
        u32 restarts = stats_sums_restarts(&a->tables);
        for (u8 mask : masks) {
            u32 distinct = agent_sum_skill_totals(a, &mask, 0);
            EXPECT_EQ(sums_differ(walk_sums(a, mask), a, distinct), "") << "mask " << (u32)mask << ", pass " << pass;
        }
        // One feed serves every mask: none of them reads the window again.
        EXPECT_EQ(stats_sums_restarts(&a->tables), restarts) << "pass " << pass;
        if (pass % 10 == 3) {
            stats_refresh_running = 0;
            for (u8 mask : masks) {
                u32 distinct = agent_sum_skill_totals(a, &mask, 0);
                EXPECT_EQ(sums_differ(walk_sums(a, mask), a, distinct), "")
                    << "the old way, mask " << (u32)mask << ", pass " << pass;
            }
            stats_refresh_running = 1;
        }
    }
    g_combat.target_slot0 = nullptr;
    g_combat.exclusion_mask = 0;
}

// The sums readers see (Area Stats, the pass's copies, the tooltips).
static plain_sums sums_seen(const agent* a)
{
    plain_sums s;
    memcpy(s.sums, a->damage_sums, sizeof s.sums);
    s.distinct = a->tables.skill_count;
    return s;
}

static bool same_sums(const plain_sums& x, const plain_sums& y)
{
    return memcmp(x.sums, y.sums, sizeof x.sums) == 0 && x.distinct == y.distinct;
}

// After a refresh that stopped short, readers see the sums they saw before
// it (the sums' own reading stopped) or those of the whole window (their
// reading was whole, the tables' stopped): never the part read so far.
// Names what they see otherwise, or returns "".
static std::string stopped_sums_differ(agent* a, const plain_sums& had)
{
    if (same_sums(sums_seen(a), had))
        return "";
    std::string d = sums_differ(walk_sums(a, g_combat.exclusion_mask), a, a->tables.skill_count);
    return d.empty() ? "" : "neither the sums seen before nor the whole window's: " + d;
}

// A refresh with a deadline stops reading where the clock passed it and
// publishes nothing until its reading is whole; the refreshes that go on
// from there, over a fight that goes on meanwhile, end with the tables and
// sums a build from scratch makes.
TEST_F(table_accumulator_world, refreshes_stopped_by_their_deadline_end_as_a_build_from_scratch)
{
    agent* a = at(ME);
    fight_on(20);
    refresh();
    shown before = take(a);
    stats_accumulators_free(&a->tables); // the next reading starts from the window's first event
    fight_on(3000);
    const u64 passed = 1; // a deadline long gone: each call reads a few hundred events
    u32 calls = 0, sums_held = 0;
    bool whole = false;
    while (!whole && calls < 1000) {
        drawn(ME);
        plain_sums had = sums_seen(a);
        whole = agent_refresh_stats_until(a, passed);
        calls++;
        if (!whole) {
            // The sums are published once their own reading is whole, the
            // tables once theirs is.
            ASSERT_EQ(stopped_sums_differ(a, had), "") << "call " << calls;
            sums_held += same_sums(sums_seen(a), had) && !same_sums(had, walk_sums(a, g_combat.exclusion_mask));
            shown now = take(a);
            memcpy(now.sums, before.sums, sizeof now.sums);
            now.skill_count = before.skill_count;
            ASSERT_EQ(differs(now, before), "") << "tables published before their reading was whole, call " << calls;
            if (calls % 4 == 0)
                fight_on(3 + pick(10)); // late events among them now and then
        }
    }
    ASSERT_TRUE(whole);
    EXPECT_GT(calls, 10u) << "the deadline never stopped the reading";
    EXPECT_GT(sums_held, 5u) << "the sums' own reading was stopped while they showed an older window";
    shown incremental = take(a);
    EXPECT_EQ(differs_from_walk(a, incremental), "");
    EXPECT_EQ(sums_differ(walk_sums(a, g_combat.exclusion_mask), a, a->tables.skill_count), "");
    EXPECT_EQ(differs(incremental, from_scratch()), "");
    // Then a pass at a time, each read with a deadline long gone, while
    // events wait beyond the end now and then: what the builds show after
    // each whole reading is what a walk shows.
    for (u32 pass = 0; pass < 40; pass++) {
        fight_on(1 + pick(600));
        u32 reads = 0;
        bool done = false;
        while (!done && reads < 1000) {
            drawn(ME);
            plain_sums had = sums_seen(a);
            done = agent_refresh_stats_until(a, passed);
            reads++;
            if (!done)
                ASSERT_EQ(stopped_sums_differ(a, had), "") << "pass " << pass << ", read " << reads;
        }
        ASSERT_LT(reads, 1000u);
        EXPECT_EQ(differs_from_walk(a, take(a)), "") << "pass " << pass;
    }
}

// The hits the agent's running skill rows hold: the strikes the tables'
// reading has read.
static u64 running_hits(const agent* a)
{
    const table_accumulator* acc = a->tables.table_acc;
    u64 hits = 0;
    for (u32 side = 0; acc && side < STAT_SIDE_COUNT; side++)
        for (u32 i = 0; i < acc->skill[side].count; i++)
            hits += acc->skill[side].items[i].hits;
    return hits;
}

// A details window opened late in a long fight: the pass followed the
// agent's sums every time, but no window drew it, so its tables were never
// read. Each refresh with a deadline long gone reads a part of the window
// its clock allows and returns short with the tables as they were, so that
// the 100 ms pass never reads the whole window at once; the refreshes that
// go on from there end with the tables a walk makes.
TEST_F(table_accumulator_world, a_window_opened_late_is_read_a_part_per_refresh)
{
    agent* a = at(ME);
    const u32 strikes = 40 * STATS_CLOCK_EVENTS;
    for (u32 i = 0; i < strikes; i++)
        store(ME, strike(ME, NPC, 10 + (i32)(i % 7), 0, 0, (i64)i));
    a->combat_last = T0 + strikes;
    agent_refresh_stats(a); // not drawn: the sums only
    ASSERT_EQ(a->tables.table_acc, nullptr) << "no window drew the agent before";
    plain_sums whole_sums = walk_sums(a, 0);
    ASSERT_EQ(sums_differ(whole_sums, a, a->tables.skill_count), "");

    const u64 passed = 1;
    // The clock is looked at every STATS_CLOCK_EVENTS events; a reading
    // stops at the first look.
    const u64 most_per_call = 2 * STATS_CLOCK_EVENTS;
    u32 calls = 0;
    u64 read = 0;
    bool whole = false;
    while (!whole && calls < strikes) {
        drawn(ME);
        whole = agent_refresh_stats_until(a, passed);
        calls++;
        u64 now_read = running_hits(a);
        ASSERT_LE(now_read - read, most_per_call) << "call " << calls << " read past its deadline";
        read = now_read;
        if (!whole) {
            ASSERT_EQ(a->stats_ready, 0) << "tables built before their reading was whole, call " << calls;
            ASSERT_EQ(a->tables.skill_filled[0], 0u) << "call " << calls;
            ASSERT_EQ(sums_differ(whole_sums, a, a->tables.skill_count), "") << "call " << calls;
        }
    }
    ASSERT_TRUE(whole);
    EXPECT_GE(calls, strikes / most_per_call);
    EXPECT_EQ(read, strikes);
    EXPECT_EQ(a->stats_ready, 1);
    EXPECT_EQ(differs_from_walk(a, take(a)), "");
    EXPECT_EQ(sums_differ(whole_sums, a, a->tables.skill_count), "");
}

} // namespace
