/*
 * Checks the summary of one agent that a stats refresh builds from the events stored in the
 * agent's window. Most tests store hand-made events for ME and then call build, which draws and
 * refreshes the agent and returns the summary held in its tables, to be compared with sums worked
 * out by hand. The rates also depend on stats_seconds and damage_sums_shown, which the tests set
 * on the agent before the refresh. The table of counting cases checks the refresh and a direct
 * call of the builder against the same figures. The last test sorts removal and cancel rows in
 * pools of its own and needs no summary.
 */
#include "stats/player_summary.h"
#include "stats/stat_tables.h"
#include "stats/stats_refresh.h"
#include "stats_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace stats_test;

namespace {

// Both ids have to be the ones the summary code singles out: the tests expect casts of 1066 under
// resurrects and casts of 23275 under dodges, and an interrupted 1066 must stay out of the
// cancels.
#define SKILL_RESURRECT 1066
#define SKILL_DODGE 23275

// World for the summary tests: the base fixture supplies the agents and event makers, and this one
// adds the fight length, the refresh and two helpers.
struct player_summary_world : stats_world {
    void SetUp() override
    {
        stats_world::SetUp();
        // With ten seconds a damage sum of 2000 becomes a rate of 200, and 1500 ms of casting
        // become 1500 / 10000 = 15 %. The expected figures below rest on this value; a test that
        // needs another sets it again before build.
        at(ME)->stats_seconds = 10.0f;
    }
    // A refresh of a drawn agent builds its summary.
    const player_summary& build(role r)
    {
        drawn(r);
        agent_refresh_stats(at(r));
        EXPECT_NE(at(r)->tables.summary, nullptr);
        // The reference points into the agent's tables and is no copy, so read its figures before
        // the next build of the same agent.
        return *at(r)->tables.summary;
    }
    // An activation event of ME's. For a finished or interrupted cast, value is its length in
    // milliseconds, as the sums in the tests below show; the length of a dodge goes into
    // buff_damage instead, which the caller sets afterwards.
    combat_event cast(u32 skill, u8 phase, i32 value, i64 at_ms = 0) const
    {
        combat_event e = activation(ME, skill, phase, value, at_ms);
        e.attitude = 1; // the hostile side, where the summary reads the own rows
        return e;
    }
    // Copies the rows in the pool's own order, so a test can check by index how the list was
    // sorted. The iterator is set up by pool_first and has to be passed on unchanged to pool_next,
    // which ends the walk with null.
    static std::vector<removal_row> rows_of(pool* p)
    {
        std::vector<removal_row> out;
        pool_iter it;
        for (auto* r = (removal_row*)pool_first(p, &it); r; r = (removal_row*)pool_next(p, &it))
            out.push_back(*r);
        return out;
    }
};

// Two stretches make up the 4000 ms: -8000 to -6000, ended by the up, and -3000 to -1000, ended by
// the newest event. The death at -2000 does not end the second stretch, else it would give 1000.
// The minion's down at -1500 neither adds a third down nor starts the stretch anew.
TEST_F(player_summary_world, downs_deaths_and_the_time_spent_down)
{
    store(ME, state(ME, KIND_DOWN, -8000));
    store(ME, state(ME, KIND_UP, -6000));
    store(ME, state(ME, KIND_DOWN, -3000));
    store(ME, state(ME, KIND_DEAD, -2000));
    store(ME, by_minion(state(ME, KIND_DOWN, -1500))); // her minion's down, accounted to her
    store(ME, strike(NPC, ME, 10, 0, 0, -1000)); // the newest event: the time up to which she was down
    const player_summary& s = build(ME);
    EXPECT_EQ(s.downs, 2u);
    EXPECT_EQ(s.deaths, 1u);
    EXPECT_FLOAT_EQ(s.down_ms, 2000.0f + 2000.0f);
}

TEST_F(player_summary_world, an_offcycle_up_takes_one_down_back)
{
    store(ME, state(ME, KIND_DOWN, -5000));
    store(ME, state(ME, KIND_DOWN, -3000));
    combat_event undo = state(ME, KIND_UP, -1000);
    // The mark makes the difference: an up without it ends the time down but leaves the count
    // alone, as in the test above, where two downs with an up between them stay two. Here 2 - 1 =
    // 1.
    undo.offcycle = 1;
    store(ME, undo);
    EXPECT_EQ(build(ME).downs, 1u);
}

// The first role of a removal lost the buff and the second took it off. The pair decides the
// figure: other and ME is done, ME and other is received or suffered, ME and ME is a self cleanse
// and enters neither of the others. Counts are of removals and result_sum is of stacks, so two
// cleanses of 3 and 1 stacks give 2 and 4.
TEST_F(player_summary_world, cleanses_and_strips_by_who_lost_the_buff)
{
    store(ME, removal(ALLY, ME, SKILL_CONDITION, 1, 0, 3));  // cleansed an ally of 3 stacks
    store(ME, removal(ALLY, ME, SKILL_CONDITION, 1, 0, 1));
    store(ME, removal(FOE, ME, SKILL_BOON, 1, 1, 2));        // stripped a foe
    store(ME, removal(ME, ALLY, SKILL_CONDITION, 1, 0));     // cleansed by an ally
    store(ME, removal(ME, FOE, SKILL_BOON, 1, 1));           // stripped by a foe
    store(ME, removal(ME, ME, SKILL_CONDITION, 1, 0, 4));    // cleansed herself
    store(ME, removal(ALLY, ME, SKILL_CONDITION, 2, 0));     // one stack only: no cleanse
    const player_summary& s = build(ME);
    EXPECT_EQ(s.cleanses_done.count, 2u);
    EXPECT_EQ(s.cleanses_done.result_sum, 4u);
    EXPECT_EQ(s.strips_done.count, 1u);
    EXPECT_EQ(s.cleanses_received.count, 1u);
    EXPECT_EQ(s.strips_suffered.count, 1u);
    EXPECT_EQ(s.self_cleanses.count, 1u) << "only under self cleanses";
    EXPECT_EQ(s.self_cleanses.result_sum, 4u);
    // Cleanses and strips share this list, told apart by kind. The order is ascending, so the
    // strip with count 1 stands before the condition with count 2, whose two removals were joined
    // into one row.
    std::vector<removal_row> done = rows_of(s.removals_done);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].skill_id, (u32)SKILL_BOON) << "sorted by count";
    EXPECT_EQ(done[0].kind, REMOVAL_KIND_STRIP);
    EXPECT_EQ(done[1].skill_id, (u32)SKILL_CONDITION);
    EXPECT_EQ(done[1].count, 2u);
    EXPECT_EQ(rows_of(s.self_cleanse_rows).size(), 1u);
    // The cleanse by the ally and the strip by the foe, one row each; the self cleanse has its row
    // in its own list.
    EXPECT_EQ(rows_of(s.removals_suffered).size(), 2u);
}

TEST_F(player_summary_world, own_minion_and_taken_figures)
{
    // The rates come from these copied sums and not from the events stored below: 2000 / 10 s =
    // 200 is expected although the events add up to less. Index 2 is dealt, 3 dealt to the target,
    // 0 taken, and 1 taken from the target.
    at(ME)->damage_sums_shown[2] = 2000; // dealt, as the last window pass copied it
    at(ME)->damage_sums_shown[3] = 500;
    at(ME)->damage_sums_shown[0] = 400;
    store(ME, strike(ME, NPC, 300, 0, 1, -400));
    store(ME, strike(ME, NPC, 300, 0, 1, -300));
    // An offcycle strike still counts among the agent's strikes and hits. Its 300 are also set
    // against the 2000 of the shown sum, not against the 1200 of the strikes, which gives 15 %.
    combat_event offcycle = strike(ME, NPC, 300, 0, 0, -200);
    offcycle.offcycle = 1;
    store(ME, offcycle);
    store(ME, strike(ME, NPC, 300, 0, 0, -100));
    store(ME, tick(ME, NPC, 30));
    store(ME, by_minion(strike(ME, NPC, 200)));
    store(ME, strike(NPC, ME, 400, 100));
    const player_summary& s = build(ME);
    EXPECT_FLOAT_EQ(s.dps_out, 200.0f);
    EXPECT_FLOAT_EQ(s.dps_out_target, 50.0f);
    EXPECT_FLOAT_EQ(s.dps_in, 40.0f);
    // Four own strikes of 300, two of them critical, give 1200, 4 hits and 50 %. The tick's 30 go
    // to the buff damage and raise no hit count; the minion's 200 stay out.
    EXPECT_FLOAT_EQ(s.own.strike_damage, 1200.0f);
    EXPECT_EQ(s.own.hits, 4u);
    EXPECT_FLOAT_EQ(s.own.pct[SUMMARY_PCT_CRIT], 50.0f);
    EXPECT_FLOAT_EQ(s.own.buff_damage, 30.0f);
    EXPECT_FLOAT_EQ(s.own.offcycle_pct, 300.0f / 2000.0f * 100.0f);
    EXPECT_FLOAT_EQ(s.minion.strike_damage, 200.0f);
    EXPECT_FLOAT_EQ(s.minion_damage, 200.0f);
    EXPECT_EQ(s.minion.hits, 1u);
    // The shielded 100 are shown beside the strike damage and not taken off it, so 400 stays 400.
    EXPECT_FLOAT_EQ(s.taken.strike_damage, 400.0f);
    EXPECT_FLOAT_EQ(s.taken.shield_damage, 100.0f);
    EXPECT_EQ(s.taken.hits, 1u);
}

// Before a pass has set the seconds (0), the rates divide by the shortest
// fight: finite, whatever the sums.
TEST_F(player_summary_world, without_seconds_the_rates_divide_by_the_shortest_fight)
{
    at(ME)->stats_seconds = 0.0f;
    at(ME)->damage_sums_shown[0] = 400;
    at(ME)->damage_sums_shown[1] = 40;
    at(ME)->damage_sums_shown[2] = 2000;
    at(ME)->damage_sums_shown[3] = 500;
    store(ME, cast(SKILL_STRIKE, ACTIVATION_FINISHED, 100));
    const player_summary& s = build(ME);
    struct {
        const char* what;
        // Here sum is the figure before the division by seconds. For casting it is scaled
        // beforehand so that one formula fits the whole table: 100 ms are 0.1 s, times 100 is 10,
        // and 10 / FIGHT_SECONDS_MIN is the percentage.
        f32 got, sum;
    } rates[] = {
        {"damage dealt", s.dps_out, 2000},     {"damage dealt to the target", s.dps_out_target, 500},
        {"damage taken", s.dps_in, 400},       {"damage taken from the target", s.dps_in_target, 40},
        {"casting, in percent", s.casting_pct, 100 / 1000.0f * 100},
    };
    for (auto& r : rates) {
        // This check is needed beside the comparison: with a divisor of 0 both sides would be
        // infinite, and two infinities compare as equal.
        EXPECT_TRUE(std::isfinite(r.got)) << r.what;
        EXPECT_FLOAT_EQ(r.got, r.sum / FIGHT_SECONDS_MIN) << r.what;
    }
}

TEST_F(player_summary_world, casts_cancels_resurrects_dodges_and_breakbar)
{
    store(ME, cast(SKILL_STRIKE, ACTIVATION_FINISHED, 2000));
    store(ME, cast(SKILL_STRIKE, ACTIVATION_INTERRUPTED, 700));
    store(ME, cast(SKILL_OTHER_STRIKE, ACTIVATION_INTERRUPTED, 300));
    // Resurrects are counted whether finished or interrupted: 2 of them with 900 + 3000 = 3900 ms.
    // Only the finished one adds to the casting time, and the interrupted one makes no cancel.
    store(ME, cast(SKILL_RESURRECT, ACTIVATION_INTERRUPTED, 900)); // resurrecting is no lost cast
    store(ME, cast(SKILL_RESURRECT, ACTIVATION_FINISHED, 3000));
    store(ME, cast(SKILL_DODGE, ACTIVATION_START, 0));
    // Start and reset together are one dodge. The reset carries two lengths: its value of 1 ms
    // goes into the casting time, and its buff_damage of 5000 ms into the dodge share, 5000 /
    // 10000 = 50 %.
    combat_event dodged = cast(SKILL_DODGE, ACTIVATION_RESET, 1);
    dodged.buff_damage = 5000;
    store(ME, dodged);
    combat_event breakbar = strike(ME, NPC, 0);
    // The category turns the strike into breakbar damage, with the amount in value. Who is the
    // source decides between breakbar_out and breakbar_in.
    breakbar.category = CATEGORY_BREAKBAR;
    breakbar.value = 80;
    store(ME, breakbar);
    combat_event breakbar_in = strike(NPC, ME, 0);
    breakbar_in.category = CATEGORY_BREAKBAR;
    breakbar_in.value = 20;
    store(ME, breakbar_in);
    const player_summary& s = build(ME);
    EXPECT_FLOAT_EQ(s.casting_pct, (2000.0f + 3000.0f + 1.0f) / 10000.0f * 100.0f);
    EXPECT_EQ(s.cancels, 2u);
    EXPECT_FLOAT_EQ(s.cancelled_ms, 1000.0f);
    EXPECT_EQ(s.resurrects, 2u);
    EXPECT_FLOAT_EQ(s.resurrect_ms, 3900.0f);
    EXPECT_EQ(s.dodges, 1u);
    EXPECT_FLOAT_EQ(s.dodge_pct, 50.0f);
    EXPECT_FLOAT_EQ(s.breakbar_out, 80.0f);
    EXPECT_FLOAT_EQ(s.breakbar_in, 20.0f);
    // Rows are kept by skill, and two different skills were interrupted, 700 + 300 = 1000 ms in
    // all. A third row would mean that the interrupted resurrect had slipped in.
    u32 cancel_rows = 0;
    pool_iter it;
    for (auto* r = (cancel_row*)pool_first(s.cancel_rows, &it); r; r = (cancel_row*)pool_next(s.cancel_rows, &it))
        cancel_rows++;
    EXPECT_EQ(cancel_rows, 2u);

    // The dodge share never exceeds 100 %.
    dodged.buff_damage = 50000;
    // This reset alone is 50000 ms in a fight of 10 s, or 500 %, so the figure has to be cut off
    // at 100.
    store(ME, dodged);
    EXPECT_FLOAT_EQ(build(ME).dodge_pct, 100.0f);
}

// One row per rule of what counts as the agent's: the events stored in her
// window and the figures they give. The refresh's running summary and the
// builder's walk of the window must both give them.
struct counting_case {
    const char* what;
    // The world is passed in, so a case needs no capture to reach the fixture's event makers.
    std::function<void(player_summary_world&)> store_events;
    // Runs twice for a case, on the refresh's summary and on the builder's, so it must only read.
    std::function<void(const player_summary&)> check;
};

TEST_F(player_summary_world, what_counts_as_the_agents_casts_cancels_resurrects_dodges_downs_and_deaths)
{
    // A condition she applies to a foe makes a buff row on her dealt side.
    auto applied = [](player_summary_world& w) { return w.apply(ME, FOE, SKILL_CONDITION, 4000, 1); };
    std::vector<counting_case> cases = {
        {"a finished cast of a buff skill is casting time",
         [&](player_summary_world& w) {
             // The application goes in first, so that the cast belongs to a skill which already
             // has a buff row. Its casts must be counted like those of a strike skill: 1500 ms of
             // 10 s are 15 %.
             w.store(ME, applied(w));
             w.store(ME, w.cast(SKILL_CONDITION, ACTIVATION_FINISHED, 1500));
         },
         [](const player_summary& s) { EXPECT_FLOAT_EQ(s.casting_pct, 15.0f); }},
        {"an interrupted cast of a buff skill is a cancel",
         [&](player_summary_world& w) {
             w.store(ME, applied(w));
             w.store(ME, w.cast(SKILL_CONDITION, ACTIVATION_INTERRUPTED, 400));
         },
         [](const player_summary& s) {
             EXPECT_EQ(s.cancels, 1u);
             EXPECT_FLOAT_EQ(s.cancelled_ms, 400.0f);
             pool_iter it;
             auto* row = (cancel_row*)pool_first(s.cancel_rows, &it);
             // A failed ASSERT leaves this lambda alone, and the loop goes on with the builder's
             // pass and the next case.
             ASSERT_NE(row, nullptr);
             EXPECT_EQ(row->skill_id, (u32)SKILL_CONDITION);
         }},
        {"a minion's casts are neither her casting time nor her cancels",
         [](player_summary_world& w) {
             w.store(ME, by_minion(w.cast(SKILL_STRIKE, ACTIVATION_FINISHED, 1500)));
             w.store(ME, by_minion(w.cast(SKILL_STRIKE, ACTIVATION_INTERRUPTED, 400)));
         },
         [](const player_summary& s) {
             EXPECT_EQ(s.casting_pct, 0.0f);
             EXPECT_EQ(s.cancels, 0u);
         }},
        {"a minion's buff row adds its buff damage to minion damage, not its durations",
         [&](player_summary_world& w) {
             // The application carries a duration of 4000 and the tick 70 damage. An expected
             // minion damage of exactly 70 shows that the duration was not added as damage.
             w.store(ME, by_minion(applied(w)));
             combat_event t = w.tick(ME, FOE, 70);
             w.store(ME, by_minion(t));
         },
         [](const player_summary& s) {
             EXPECT_FLOAT_EQ(s.minion.buff_damage, 70.0f);
             EXPECT_FLOAT_EQ(s.minion_damage, 70.0f);
         }},
        {"a resurrect made through a minion counts",
         [](player_summary_world& w) { w.store(ME, by_minion(w.cast(SKILL_RESURRECT, ACTIVATION_FINISHED, 2500))); },
         [](const player_summary& s) {
             EXPECT_EQ(s.resurrects, 1u);
             EXPECT_FLOAT_EQ(s.resurrect_ms, 2500.0f);
         }},
        {"a dodge made through a minion counts",
         [](player_summary_world& w) {
             w.store(ME, by_minion(w.cast(SKILL_DODGE, ACTIVATION_START, 0)));
             combat_event reset = by_minion(w.cast(SKILL_DODGE, ACTIVATION_RESET, 0));
             reset.buff_damage = 2000;
             w.store(ME, reset);
         },
         [](const player_summary& s) {
             EXPECT_EQ(s.dodges, 1u);
             EXPECT_FLOAT_EQ(s.dodge_pct, 20.0f);
         }},
        {"her down stored with the fight target as its source counts",
         [](player_summary_world& w) {
             // While a squad fight runs a marked agent's events are stored
             // with the fight target's serial as their source.
             combat_event down = w.state(ME, KIND_DOWN, -3000);
             down.src = w.serial(NPC);
             w.store(ME, down);
             combat_event dead = w.state(ME, KIND_DEAD, -1000);
             dead.src = w.serial(NPC);
             w.store(ME, dead);
         },
         [](const player_summary& s) {
             EXPECT_EQ(s.downs, 1u);
             EXPECT_EQ(s.deaths, 1u);
             EXPECT_FLOAT_EQ(s.down_ms, 2000.0f);
         }},
        {"a minion's down and death are not hers",
         [](player_summary_world& w) {
             // Set against the case above, this shows what decides: a foreign source does not keep
             // a down from being hers, but the minion mark does.
             w.store(ME, by_minion(w.state(ME, KIND_DOWN, -3000)));
             w.store(ME, by_minion(w.state(ME, KIND_DEAD, -1000)));
         },
         [](const player_summary& s) {
             EXPECT_EQ(s.downs, 0u);
             EXPECT_EQ(s.deaths, 0u);
         }},
    };
    agent* me = at(ME);
    for (const counting_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the window, so that a case's figures come from its own events and nothing of the
        // case before is left in them.
        pool_clear(me->events);
        c.store_events(*this);
        c.check(build(ME));
        // The builder's own walk of the window, on the rows the refresh made.
        agent_build_player_stats(me, me->tables.skill_rows[0], me->tables.skill_rows[1], me->tables.skill_capacity);
        // The summary is read from the tables again and not kept from build, since the builder has
        // run in between.
        ASSERT_NE(me->tables.summary, nullptr);
        c.check(*me->tables.summary);
    }
}

TEST_F(player_summary_world, list_comparators_order_ascending)
{
    pool* rows = pool_create(16, sizeof(removal_row), nullptr, nullptr);
    // The last row's sum is 4 + 2^32, whose low half is 4. It therefore ties with skill 7 and goes
    // before it by id, although its full sum is the largest. Skill 6 leads with the lowest count,
    // and skill 5 ends the list with sum 10.
    removal_row list[] = {{5, 3, 0, 0, {}, 0, 10}, {6, 1, 0, 0, {}, 0, 0}, {7, 3, 0, 0, {}, 0, 4},
                          {4, 3, 0, 0, {}, 0, 4 + (1ull << 32)}};
    for (auto& r : list)
        pool_add(rows, &r);
    pool_sort(rows, stats_pair_cmp);
    std::vector<removal_row> sorted = rows_of(rows);
    std::vector<u32> ids;
    for (auto& r : sorted)
        ids.push_back(r.skill_id);
    // By count, then the low half of the value sum, then the skill id.
    EXPECT_EQ(ids, (std::vector<u32>{6, 4, 7, 5}));
    pool_free(rows);

    // Rows of one skill differing only in kind come out in one order,
    // whichever was made first.
    for (u32 first_kind : {1u, 2u}) {
        pool* same = pool_create(16, sizeof(removal_row), nullptr, nullptr);
        removal_row a = {9, 2, 0, (u8)first_kind, {}, 0, 8};
        removal_row b = a;
        // 3 minus the kind gives the other one, 1 for 2 and 2 for 1. Without the kind as the last
        // criterion the two rows would compare equal, and their order could depend on which was
        // added first.
        b.kind = (u8)(3 - first_kind);
        pool_add(same, &a);
        pool_add(same, &b);
        pool_sort(same, stats_pair_cmp);
        std::vector<removal_row> out = rows_of(same);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].kind, 1u) << "made first: kind " << first_kind;
        EXPECT_EQ(out[1].kind, 2u) << "made first: kind " << first_kind;
        pool_free(same);
    }

    pool* cancels = pool_create(16, sizeof(cancel_row), nullptr, nullptr);
    // Skill id, count and time. Skills 8 and 9 tie in both count and time, so the id has to
    // decide. The 3e9 is beyond the largest signed 32-bit number, 2147483647, so a comparison by
    // way of an integer difference would misplace skill 7.
    cancel_row c[] = {{9, 2, 100.5f}, {8, 2, 100.5f}, {7, 1, 3e9f}, {6, 5, 0.25f}};
    for (auto& r : c)
        pool_add(cancels, &r);
    // Sorts the same pool again with the given comparator and returns the skill ids in the new
    // order.
    auto order = [&](int (*cmp)(const void*, const void*)) {
        pool_sort(cancels, cmp);
        std::vector<u32> out;
        pool_iter it;
        for (auto* r = (cancel_row*)pool_first(cancels, &it); r; r = (cancel_row*)pool_next(cancels, &it))
            out.push_back(r->skill_id);
        return out;
    };
    EXPECT_EQ(order(cancel_row_cmp_count), (std::vector<u32>{7, 8, 9, 6}));
    EXPECT_EQ(order(cancel_row_cmp_time), (std::vector<u32>{6, 8, 9, 7})) << "a large time does not wrap";
    pool_free(cancels);
}

} // namespace
