/*
 * Checks how combat events are summed into skill, target and pair rows, at three levels. Single
 * events are added to a zeroed row, find-or-add calls run on a small table with its index, and
 * whole refreshes build an agent's tables from stored events. For a refresh the events are stored
 * first, then drawn and agent_refresh_stats are called, and the result is read from the tables or
 * through their sorted views. The last tests check the comparators behind those views, since a
 * contradictory order would break qsort.
 */
#include "stats/skill_tables.h"
#include "stats/row_index.h"
#include "stats/stat_tables.h"
#include "stats/stats_refresh.h"
#include "stats_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

using namespace stats_test;

namespace {

using skill_tables = stats_world;

// A table of one side with its index, built outside an agent.
template <typename Row> struct side_table {
    std::vector<Row> rows;
    row_index index;
    u32 count = 0;
    // The vector gets one row more than the capacity while the index is sized by the capacity
    // itself. capacity() takes the extra row off again.
    explicit side_table(u32 capacity) : rows(capacity + 1) { row_index_init(&index, capacity); }
    ~side_table() { row_index_free(&index); }
    u32 capacity() const { return (u32)rows.size() - 1; }
};

// ---- skill rows ------------------------------------------------------------------

TEST_F(skill_tables, hits_compress_within_40_ms_of_the_last_counted_one)
{
    // The stamp moves only when a hit is counted. In {0, 30, 60} the 30 is merged and the stamp
    // stays at 0, so 60 counts and the result is 2. If merged hits moved it, 60 would be just 30
    // away and a steady stream of fast hits would count once.
    struct row {
        std::vector<i64> times;
        u32 expected;
    } cases[] = {
        {{0, 41, 82}, 3},
        {{0, 30, 60}, 2}, // 60 is more than 40 after the stamp of 0
        {{0, 40, 80}, 2}, // exactly 40 apart is still the same hit
        {{0}, 1},
        {{0, 10, 20, 30, 40}, 1},
    };
    for (auto& c : cases) {
        // The stamp of a zeroed row looks like a hit at time 0. The case {0} makes sure that the
        // first event is counted all the same.
        skill_stat_row r = {};
        skill_stat_row ticks = {};
        for (i64 t : c.times) {
            combat_event hit = strike(ME, NPC, 100, 0, 0, t);
            combat_event dot = tick(ME, NPC, 10, 0, t);
            skill_row_add_event(&r, &hit, 0);
            skill_row_add_event(&ticks, &dot, 0);
        }
        // Strikes and ticks follow the same 40 ms rule but have counters of their own. The plain
        // counters take every event, merged or not.
        EXPECT_EQ(r.hits_compressed, c.expected) << c.times.size() << " strikes";
        EXPECT_EQ(r.hits, c.times.size());
        EXPECT_EQ(ticks.ticks_compressed, c.expected);
        EXPECT_EQ(ticks.ticks, c.times.size());
    }
}

TEST_F(skill_tables, one_event_adds_to_its_counters)
{
    struct row {
        const char* label;
        combat_event e;
        // A pointer to a member lets one loop check a different counter for each case.
        u32 skill_stat_row::*counter; // the counter that must be 1 (null: none)
        f32 damage, buff_damage, shield_damage;
    };
    combat_event glance = strike(ME, NPC, 300, 0, 2);
    glance.flank = 1;
    glance.src_moving = 1;
    combat_event reduced_tick = tick(ME, NPC, 40);
    reduced_tick.dst_reduced = 1;
    // Kills are counted against a player. The next event, a down on an NPC, is the opposite case
    // and must leave the row's damage at zero as well.
    combat_event kill = strike(ME, FOE, 0, 0, RESULT_KILLED);
    combat_event down_on_npc = strike(ME, NPC, 0, 0, RESULT_DOWNED);
    std::vector<row> rows = {
        {"crit, the barrier part left out of the damage", strike(ME, NPC, 700, 300, 1), &skill_stat_row::crits,
         700, 0, 300},
        {"glance", glance, &skill_stat_row::glances, 300, 0, 0},
        {"block", strike(ME, NPC, 0, 0, 3), &skill_stat_row::blocks, 0, 0, 0},
        {"blind", strike(ME, NPC, 0, 0, 7), &skill_stat_row::blinds, 0, 0, 0},
        {"zero strike", strike(ME, NPC, 0, 0, 0), &skill_stat_row::zeroes, 0, 0, 0},
        {"kill of a player", kill, &skill_stat_row::kills, 0, 0, 0},
        {"down of an npc counts nothing", down_on_npc, nullptr, 0, 0, 0},
        {"shielded tick: buff damage goes to the shield", tick(ME, NPC, 50, 1), &skill_stat_row::ticks, 0, 0,
         50},
        {"reduced tick", reduced_tick, &skill_stat_row::reduced, 0, 40, 0},
    };
    for (auto& r : rows) {
        skill_stat_row s = {};
        // The last argument says that the event involves the target, so target_damage has to
        // follow damage. The glance after the loop passes 0 and must leave it at 0.
        skill_row_add_event(&s, &r.e, 1);
        if (r.counter) {
            EXPECT_EQ(s.*r.counter, 1u) << r.label;
        }
        EXPECT_EQ(s.damage, r.damage) << r.label;
        EXPECT_EQ(s.target_damage, r.damage) << r.label << ": involves the target";
        EXPECT_EQ(s.buff_damage, r.buff_damage) << r.label;
        EXPECT_EQ(s.shield_damage, r.shield_damage) << r.label;
    }
    skill_stat_row s = {};
    skill_row_add_event(&s, &glance, 0);
    EXPECT_EQ(s.flanking, 1u);
    EXPECT_EQ(s.moving, 1u);
    // The first hit sets both limits. Taking the smaller of 300 and the zeroed field would leave
    // the minimum at 0 for good.
    EXPECT_EQ(s.min_hit, 300.0f);
    EXPECT_EQ(s.max_hit, 300.0f);
    EXPECT_EQ(s.target_damage, 0.0f);
}

TEST_F(skill_tables, applications_add_duration_overstack_and_their_subgroup_and_squad_parts)
{
    // The three applications separate the totals: 5000 + 3000 gives 8000, the subgroup part leaves
    // out the ally in another subgroup, and the squad part takes just the event marked
    // squad_involved.
    skill_stat_row s = {};
    combat_event same_group = apply(ME, ME, SKILL_SQUAD_BUFF, 5000);
    same_group.overstack = 1000;
    same_group.squad_involved = 1;
    combat_event other_group = apply(ME, ALLY, SKILL_SQUAD_BUFF, 3000);
    other_group.overstack = 500;
    other_group.offcycle = 1; // an offcycle application's overstack is not counted
    // This one must add nothing at all. If it were counted, the sum would be 17000, the hits 3 and
    // the largest hit 9000.
    combat_event minion_self = apply(ME, ME, SKILL_SQUAD_BUFF, 9000);
    minion_self.other_master_present = 1;
    for (const combat_event* e : {&same_group, &other_group, &minion_self})
        skill_row_add_event(&s, e, 0);
    EXPECT_EQ(s.damage, 8000.0f);
    EXPECT_EQ(s.apply_overstack, 1000.0f);
    EXPECT_EQ(s.duration_subgroup, 5000.0f);
    EXPECT_EQ(s.apply_overstack_subgroup, 1000.0f);
    EXPECT_EQ(s.duration_squad, 5000.0f);
    EXPECT_EQ(s.apply_overstack_squad, 1000.0f);
    EXPECT_EQ(s.hits, 2u);
    EXPECT_EQ(s.min_hit, 3000.0f);
    EXPECT_EQ(s.max_hit, 5000.0f);
}

TEST_F(skill_tables, find_add_results)
{
    // A call that places its event returns the number of rows in use afterwards, not the position
    // of the row it used. ROW_NONE means that the event was not taken, ROW_FULL that a new row was
    // needed and the capacity was used up.
    side_table<skill_stat_row> t(2);
    combat_event hit = strike(ME, NPC, 100);
    combat_event none_id = hit;
    none_id.skill_id = 0;
    combat_event empty = strike(ME, NPC, 0);
    // Skill id and value are filled in so that the state change itself is the one reason left to
    // turn the event down.
    combat_event change = state(ME, KIND_DOWN);
    change.skill_id = SKILL_STRIKE;
    change.value = 5;
    EXPECT_EQ(skill_row_find_add(nullptr, 2, &hit, 0, &t.index, 0, 0), ROW_NONE) << "no rows";
    EXPECT_EQ(skill_row_find_add(t.rows.data(), 2, &none_id, 0, &t.index, 0, 0), ROW_NONE) << "skill 0";
    EXPECT_EQ(skill_row_find_add(t.rows.data(), 2, &empty, 0, &t.index, 0, 0), ROW_NONE)
        << "value 0, result 0, not a buff";
    EXPECT_EQ(skill_row_find_add(t.rows.data(), 2, &change, 0, &t.index, 0, 0), ROW_NONE) << "state change";

    EXPECT_EQ(skill_row_find_add(t.rows.data(), 2, &hit, 0, &t.index, 0, 0), 1);
    // The same event opened no row above. It is not worth a row of its own, but once the skill has
    // one it is counted there, as a zero and not as a hit.
    EXPECT_EQ(skill_row_find_add(t.rows.data(), 2, &empty, 0, &t.index, 1, 0), 1) << "an existing row takes it";
    EXPECT_EQ(t.rows[0].hits, 1u);
    EXPECT_EQ(t.rows[0].zeroes, 1u);
    combat_event minion = by_minion(hit);
    EXPECT_EQ(skill_row_find_add(t.rows.data(), 2, &minion, 0, &t.index, 1, 0), 2) << "a minion row of its own";
    EXPECT_EQ(t.rows[1].minion, 1u);
    combat_event other = strike(ME, NPC, 100);
    other.skill_id = SKILL_OTHER_STRIKE;
    // The capacity of 2 is taken by the own row and the minion row of the first skill, so a second
    // skill finds no room.
    EXPECT_EQ(skill_row_find_add(t.rows.data(), 2, &other, 0, &t.index, 2, 0), ROW_FULL);
}

TEST_F(skill_tables, skill_ids_beyond_the_skill_table_keep_rows_of_their_own)
{
    side_table<skill_stat_row> t(4);
    u32 count = 0;
    // All of these ids fall back to row 0 of the skill table. Matching on that shared pointer
    // would merge the three events into one row, so the id has to decide. The third event finds
    // the first row again and the count stays at 2.
    u32 ids[] = {SKILL_ROWS + 5, SKILL_ROWS + 900, SKILL_ROWS + 5};
    for (u32 id : ids) {
        combat_event e = strike(ME, NPC, 100);
        e.skill_id = id;
        count = (u32)skill_row_find_add(t.rows.data(), 4, &e, 0, &t.index, count, 0);
    }
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(t.rows[0].skill_id, SKILL_ROWS + 5);
    EXPECT_EQ(t.rows[0].hits, 2u);
    EXPECT_EQ(t.rows[1].skill_id, SKILL_ROWS + 900);
    EXPECT_EQ(t.rows[1].hits, 1u);
    EXPECT_EQ(t.rows[0].skill, &rows[0]) << "both share the table's row 0";
}

// ---- target and pair rows ---------------------------------------------------------

TEST_F(skill_tables, target_rows_match_on_id_and_kind)
{
    side_table<target_stat_row> t(4);
    combat_event npc = strike(ME, NPC, 100);
    // Species and gadget numbers can coincide, so the id alone would add the gadget's 50 to the
    // NPC's 200.
    npc.dst_class = 7;
    combat_event gadget = strike(ME, GADGET, 50);
    gadget.dst_class = 7; // the same number as the species
    combat_event incoming = strike(NPC, ME, 30);
    u32 count = 0;
    count = (u32)target_row_find_add(t.rows.data(), 4, &npc, 0, &t.index, count);
    count = (u32)target_row_find_add(t.rows.data(), 4, &gadget, 0, &t.index, count);
    count = (u32)target_row_find_add(t.rows.data(), 4, &npc, 0, &t.index, count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(t.rows[0].kind, (u32)AGENT_KIND_NPC);
    EXPECT_EQ(t.rows[0].strike_damage, 200.0f);
    EXPECT_EQ(t.rows[1].kind, (u32)AGENT_KIND_GADGET);
    EXPECT_EQ(t.rows[1].strike_damage, 50.0f);
    EXPECT_EQ(target_row_find_add(t.rows.data(), 4, &incoming, 1, &t.index, count), 3)
        << "incoming sides key on the source";
    EXPECT_EQ(t.rows[2].id, (u32)SPECIES_A);

    // The NPC already has a row, yet these categories are still turned down. That differs from the
    // zero strike in the skill table, which an existing row accepts.
    for (u8 category : {CATEGORY_STATE_CHANGE, CATEGORY_ACTIVATION, CATEGORY_BUFF_REMOVE}) {
        combat_event e = npc;
        e.category = category;
        EXPECT_EQ(target_row_find_add(t.rows.data(), 4, &e, 0, &t.index, count), ROW_NONE) << (int)category;
    }
}

TEST_F(skill_tables, long_applications_stay_out_of_target_and_pair_rows)
{
    // The limit is 120000 ms and excludes the value itself: 119999 is counted, 120000 is not.
    // Skill rows have no such limit and take the full duration.
    struct row {
        i32 duration;
        f32 target_friend, pair, skill_damage;
    } cases[] = {{119999, 119999, 119999, 119999}, {120000, 0, 0, 120000}, {500000, 0, 0, 500000}};
    for (auto& c : cases) {
        combat_event e = apply(ME, ALLY, SKILL_SQUAD_BUFF, c.duration);
        target_stat_row tr = {};
        pair_stat_row pr = {};
        skill_stat_row sr = {};
        target_row_add_event(&tr, &e);
        pair_row_add_event(&pr, &e);
        skill_row_add_event(&sr, &e, 0);
        EXPECT_EQ(tr.duration_friend, c.target_friend) << c.duration;
        EXPECT_EQ(pr.value, c.pair) << c.duration;
        EXPECT_EQ(sr.damage, c.skill_damage) << c.duration;
    }
}

// ---- the builders -------------------------------------------------------------------

// The filled target rows of one side, read through the view.
static u32 target_rows_shown(const agent* a, u32 side)
{
    target_stat_row** view = a->tables.target_views[side];
    u32 n = 0;
    // A view ends at a null entry or at the first unused row, whichever comes first. An agent
    // without a view yet counts as 0 rows.
    while (view && view[n] && view[n]->in_use)
        n++;
    return n;
}

TEST_F(skill_tables, forty_targets_grow_the_target_table_by_sixteen_per_refresh)
{
    // Each event gets a species of its own, 1000 to 1039, so that 40 separate rows are needed.
    for (u32 i = 0; i < 40; i++) {
        combat_event e = strike(ME, NPC, 100 + (i32)i, 0, 0, -(i64)i);
        e.dst_class = (u16)(1000 + i);
        store(ME, e);
    }
    // A refresh fills the room it finds and a shortage enlarges the table for the next one. The
    // room goes 0, 16, 32, 48, so 40 targets are complete in the fourth pass and the fifth has no
    // reason to grow.
    u32 shown[5];
    for (u32 pass = 0; pass < 5; pass++) {
        drawn(ME);
        agent_refresh_stats(at(ME));
        shown[pass] = target_rows_shown(at(ME), 0);
    }
    EXPECT_EQ(shown[0], 0u);
    EXPECT_EQ(shown[1], 16u);
    EXPECT_EQ(shown[2], 32u);
    EXPECT_EQ(shown[3], 40u);
    EXPECT_EQ(shown[4], 40u);
    EXPECT_EQ(at(ME)->tables.target_capacity, 48u) << "no growth once everything fits";
    EXPECT_EQ(at(ME)->tables.target_capacity_used, 48u);
}

TEST_F(skill_tables, own_and_minion_rows_are_kept_apart_and_self_events_count_on_both_sides)
{
    store(ME, strike(ME, NPC, 700));
    store(ME, by_minion(strike(ME, NPC, 200)));
    store(ME, apply(ME, ME, SKILL_SQUAD_BUFF, 4000)); // on itself: given and received
    // One refresh is enough here. The skill table gets its size from the skills counted in the
    // same refresh, while the target table has to wait for the next.
    drawn(ME);
    agent_refresh_stats(at(ME));
    const agent_tables& t = at(ME)->tables;
    ASSERT_EQ(t.skill_filled[0], 3u);
    u32 own = 0, minion = 0;
    // The rows are looked up by skill and minion flag, so the test does not depend on their order
    // in the table.
    for (u32 i = 0; i < t.skill_filled[0]; i++) {
        const skill_stat_row& r = t.skill_rows[0][i];
        if (r.skill_id == SKILL_STRIKE && !r.minion) {
            own++;
            EXPECT_EQ(r.damage, 700.0f);
        }
        if (r.skill_id == SKILL_STRIKE && r.minion) {
            minion++;
            EXPECT_EQ(r.damage, 200.0f);
        }
    }
    EXPECT_EQ(own, 1u);
    EXPECT_EQ(minion, 1u);
    ASSERT_EQ(t.skill_filled[1], 1u) << "the self application also as received";
    EXPECT_EQ(t.skill_rows[1][0].skill_id, (u32)SKILL_SQUAD_BUFF);
    EXPECT_EQ(t.skill_rows[1][0].damage, 4000.0f);
    EXPECT_EQ(t.skill_capacity, 3u) << "the distinct skills of the sums pass, own and minion apart";
}

TEST_F(skill_tables, views_are_sorted_per_side_in_the_order_0_2_1_3)
{
    store(ME, strike(ME, NPC, 100));
    // The larger strike is stored second, so a view that kept the order of storage would fail.
    combat_event big = strike(ME, NPC, 900);
    big.skill_id = SKILL_OTHER_STRIKE;
    store(ME, big);
    combat_event friendly = strike(ME, ALLY, 50);
    // The attitude is what moves this strike from side 0 to side 2, away from the damage dealt to
    // the NPC.
    friendly.attitude = 0;
    store(ME, friendly);
    store(ME, strike(NPC, ME, 30));
    drawn(ME);
    agent_refresh_stats(at(ME));
    const agent* a = at(ME);
    skill_stat_row** out_value = agent_skill_view(a, 0, 1, 0);
    ASSERT_NE(out_value, nullptr);
    EXPECT_EQ(out_value[0]->skill_id, (u32)SKILL_OTHER_STRIKE);
    EXPECT_EQ(out_value[1]->skill_id, (u32)SKILL_STRIKE);
    EXPECT_EQ(out_value[2], nullptr) << "the last entry of a view is null";
    EXPECT_EQ(agent_skill_view(a, 0, 0, 0)[0]->skill_id, (u32)SKILL_OTHER_STRIKE);
    EXPECT_EQ(agent_skill_view(a, 0, 0, 1)[0]->damage, 50.0f) << "dealt to friends: side 2";
    EXPECT_EQ(agent_skill_view(a, 1, 0, 0)[0]->damage, 30.0f) << "taken: side 1";
    // The views lie in the side order 0, 2, 1, 3. View 1 is the second place and so side 2, and
    // view 6 = 4 + 2 is the third place of the second group of four and so side 1.
    EXPECT_EQ(a->tables.skill_views[1][0], &a->tables.skill_rows[2][0]);
    EXPECT_EQ(a->tables.skill_views[6][0], &a->tables.skill_rows[1][0]);
}

TEST_F(skill_tables, pair_rows_hold_friendly_buff_time_by_subgroup)
{
    store(ME, apply(ME, ALLY, SKILL_SQUAD_BUFF, 3000));  // given to subgroup 2
    store(ME, apply(ME, ALLY, SKILL_SQUAD_BUFF, 2000));
    store(ME, apply(ME, ME, SKILL_SQUAD_BUFF, 1000));    // given to its own subgroup 1
    store(ME, apply(ALLY, ME, SKILL_SQUAD_BUFF, 4000));  // received from subgroup 2
    store(ME, apply(ME, FOE, SKILL_CONDITION, 9000, 1)); // hostile: not a pair
    // The views are read after a second refresh, which allows for a table that grows in one
    // refresh and is filled in the next, as the target table is.
    for (u32 pass = 0; pass < 2; pass++) {
        drawn(ME);
        agent_refresh_stats(at(ME));
    }
    pair_stat_row** given = agent_pair_view(at(ME), 0);
    pair_stat_row** received = agent_pair_view(at(ME), 1);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given[0]->key, 2u);
    EXPECT_EQ(given[0]->value, 5000.0f);
    EXPECT_EQ(given[1]->key, 1u);
    EXPECT_EQ(given[1]->value, 1000.0f);
    EXPECT_EQ(received[0]->key, 2u);
    EXPECT_EQ(received[0]->value, 4000.0f);
    // The agent's application to itself appears as given to subgroup 1 but not as received. The
    // skill tables treat such an event differently and list it on both sides.
    EXPECT_FALSE(received[1] && received[1]->in_use);
}

TEST_F(skill_tables, tables_are_swapped_whole_and_the_old_ones_freed)
{
    store(ME, strike(ME, NPC, 100));
    // The second refresh keeps the first one's tables as the spare that the
    // third fills again; from then on a refresh holds as many blocks as the
    // one before.
    for (u32 i = 0; i < 2; i++) {
        drawn(ME);
        agent_refresh_stats(at(ME));
    }
    u64 blocks = fake_heap_settle(); // pools released by earlier tests go first
    // This pointer is kept for comparing addresses and must not be read after the next refresh,
    // which may free or refill the rows behind it.
    const skill_stat_row* shown = at(ME)->tables.skill_rows[0];
    for (u32 i = 0; i < 5; i++) {
        drawn(ME);
        agent_refresh_stats(at(ME));
        // The comparison is with the refresh just before. An older address may come back, since
        // the spare tables are filled again.
        EXPECT_NE(at(ME)->tables.skill_rows[0], shown) << "a window reading the tables meanwhile keeps its rows";
        shown = at(ME)->tables.skill_rows[0];
    }
    EXPECT_EQ(heap_stats.blocks, blocks) << "each refresh frees or keeps what it replaces, never both";
}

// ---- comparators --------------------------------------------------------------------

template <typename Row> static int cmp_rows(int (*cmp)(const void*, const void*), const Row* a, const Row* b)
{
    // The views are arrays of row pointers, so qsort hands a comparator pointers to those
    // pointers. Passing the addresses of the parameters imitates that.
    return cmp(&a, &b);
}

TEST_F(skill_tables, row_comparators_with_ties_zeros_and_missing_rows)
{
    skill_stat_row big = {}, small = {}, tie_low = {}, unused = {}, buff = {};
    big.in_use = small.in_use = tie_low.in_use = buff.in_use = 1;
    big.damage = 500;
    big.skill_id = 1;
    small.damage = 100;
    small.skill_id = 9;
    tie_low.damage = 500;
    tie_low.skill_id = 0; // equal damage: the larger id first
    buff.buff = 1;
    // The rounded order sees 300 here, which puts the row between 500 and 100. If it looked at the
    // damage of 9000, the row would come before both.
    buff.buff_damage = 300.7f;
    buff.damage = 9000; // a buff row sorts by its buff damage in the rounded order
    buff.skill_id = 3;
    // The last entry of a view is null, so a comparator must accept a missing row and rank it like
    // an unused one.
    const skill_stat_row* none = nullptr;
    struct row {
        const char* label;
        int (*cmp)(const void*, const void*);
        const skill_stat_row *a, *b;
        int sign;
    } cases[] = {
        {"value: larger first", skill_row_cmp_value, &big, &small, -1},
        {"value: tie to the larger id", skill_row_cmp_value, &tie_low, &big, 1},
        {"value: a row in use before an unused one", skill_row_cmp_value, &unused, &small, 1},
        {"value: two unused rows are equal", skill_row_cmp_value, &unused, &unused, 0},
        {"value: a missing row is not in use", skill_row_cmp_value, none, &small, 1},
        {"value: two missing rows are equal", skill_row_cmp_value, none, none, 0},
        {"rounded: buff rows by buff damage", skill_row_cmp_rounded, &buff, &small, -1},
        {"rounded: 300 below 500", skill_row_cmp_rounded, &buff, &big, 1},
        {"rounded: a row against itself", skill_row_cmp_rounded, &big, &big, 0},
        {"rounded: missing and unused are equal", skill_row_cmp_rounded, none, &unused, 0},
    };
    for (auto& c : cases) {
        int r = cmp_rows(c.cmp, c.a, c.b);
        // A comparator promises just the sign of its result, so the value is reduced to -1, 0 or
        // 1. The swapped call must give the opposite sign, or qsort could see two different
        // orders.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.label;
        int back = cmp_rows(c.cmp, c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.label << " (swapped)";
    }

    skill_stat_row huge = big, huger = big;
    // An i32 ends at about 2.15e9. Both values lie above that and must still compare as different,
    // with the larger one first.
    huge.damage = 3.0e9f; // truncating to i32 would wrap these
    huger.damage = 4.0e9f;
    EXPECT_GT(cmp_rows(skill_row_cmp_rounded, &huge, &huger), 0);
    EXPECT_LT(cmp_rows(skill_row_cmp_rounded, &huger, &big), 0);

    target_stat_row ta = {}, tb = {};
    ta.in_use = tb.in_use = 1;
    // Each part is truncated before the sum: 10 + 10 equals the 20 of the other row, and the id
    // decides. Adding first would give 21.8 and put this row in front. Skill rows settle a tie the
    // other way, with the larger id first.
    ta.strike_damage = 10.9f;
    ta.buff_damage = 10.9f; // 10 + 10
    tb.strike_damage = 20.0f;
    ta.id = 5;
    tb.id = 4;
    EXPECT_GT(cmp_rows(target_row_cmp, &ta, &tb), 0) << "equal truncated sums: the smaller id first";
    // NAN compares false with every number. Without a rule of its own it would seem equal to 100
    // and to 200 at once, and the order would no longer be transitive.
    pair_stat_row pa = {1, 1, 100}, pb = {2, 1, 100}, pn = {3, 1, NAN};
    EXPECT_LT(cmp_rows(pair_row_cmp, &pa, &pb), 0) << "equal values: the smaller key first";
    EXPECT_GT(cmp_rows(pair_row_cmp, &pn, &pa), 0) << "no number sorts last";
}

TEST_F(skill_tables, row_comparators_are_total_orders_for_qsort)
{
    // The fixed seed gives the same rows in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<skill_stat_row> rows(600);
    for (auto& r : rows) {
        r.in_use = rng() % 5 != 0;
        r.buff = rng() % 2;
        r.minion = rng() % 2;
        // The narrow ranges are needed to get many ties, which is where an order most easily
        // contradicts itself.
        r.skill_id = rng() % 20;
        u32 pick = rng() % 4;
        // About a quarter of the rows each get zero, steps of 1e9 up to 4e9 and so past the i32
        // range, NAN, or a small whole number.
        r.damage = pick == 0 ? 0.0f : pick == 1 ? (f32)(rng() % 5) * 1e9f : pick == 2 ? NAN : (f32)(rng() % 7);
        // The added half gives pairs such as 2.0 and 2.5, which differ in value but are equal once
        // truncated.
        r.buff_damage = (f32)(rng() % 4) + 0.5f * (f32)(rng() % 2);
    }
    for (auto cmp : {skill_row_cmp_value, skill_row_cmp_rounded}) {
        // Just the pointers are sorted. The rows stay where they are, so the second comparator
        // starts from the same order as the first.
        std::vector<skill_stat_row*> view;
        for (auto& r : rows)
            view.push_back(&r);
        qsort(view.data(), view.size(), sizeof view[0], cmp);
        for (size_t i = 0; i + 1 < view.size(); i++)
            ASSERT_LE(cmp(&view[i], &view[i + 1]), 0) << "sorted neighbours at " << i;
        for (u32 k = 0; k < 20000; k++) {
            skill_stat_row* a = view[rng() % view.size()];
            skill_stat_row* b = view[rng() % view.size()];
            skill_stat_row* c = view[rng() % view.size()];
            int ab = cmp(&a, &b), ba = cmp(&b, &a), bc = cmp(&b, &c), ac = cmp(&a, &c);
            ASSERT_EQ((ab > 0) - (ab < 0), -((ba > 0) - (ba < 0)));
            // Triples that are not in ascending order prove nothing about transitivity and are
            // passed over. With 20000 draws enough of the others remain.
            if (ab <= 0 && bc <= 0) {
                ASSERT_LE(ac, 0) << "transitive";
            }
        }
    }
}

} // namespace
