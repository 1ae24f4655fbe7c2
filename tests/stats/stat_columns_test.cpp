/*
 * Exercises the comparators that sort agents by a chosen stat. Besides returning an order, a value
 * comparator leaves each agent's computed value in sort_value and updates sort_max, sort_by_column
 * or format_has_active in g_combat, so the tests read those side effects as well as the sign.
 * Agents are zeroed records whose stats_display or sums_display points at blocks the test owns.
 * Because g_combat outlives a test and a comparator call, its sort fields have to be zeroed before
 * a result that depends on them is checked.
 */
#include "stats/stat_columns.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "runtime/lang.h"
#include "fake_game/fake_game.h"
#include "stats/agent_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Agents as the comparators see them: plain records with a serial, their
// blocks and sums (no game agent behind them).
struct stat_columns : fake_game_test {
    std::vector<std::unique_ptr<agent>> made;
    void SetUp() override
    {
        fake_game_test::SetUp();
        g_combat.sort_max = 0;
        g_combat.sort_by_column = g_combat.format_has_active = 0;
    }
    agent* make(u64 serial)
    {
        // The agents are held by pointer, so the addresses given out stay valid when the vector
        // grows, and they live until the fixture is destroyed.
        made.push_back(std::make_unique<agent>());
        agent* a = made.back().get();
        // Everything starts at zero, including stats_display, stats_seconds and counts_active. A
        // test relies on this for whatever it does not set, such as the null stats_display that
        // makes a comparator read the agent's own block.
        memset((void*)a, 0, sizeof *a);
        a->serial = serial;
        return a;
    }
    // Calls the comparator the way qsort does on an array of agent pointers, with the address of
    // each pointer. Only the sign of a qsort comparator has a meaning, so the result is reduced to
    // -1, 0 or 1 for exact checks.
    static int order(stats_cmp_fn cmp, agent* a, agent* b)
    {
        int r = cmp(&a, &b);
        return (r > 0) - (r < 0);
    }
};

TEST_F(stat_columns, the_table_holds_the_35_columns_with_their_texts)
{
    // The strings below are the default texts, so they are loaded before the table is built from
    // them.
    lang_defaults();
    combat_context* context = &g_combat;
    // The array is there before the build fills it. A null here has to end the test, since the
    // loop below reads through the pointer.
    ASSERT_NE(context->stat_columns, nullptr);
    stat_columns_build(context);
    // The position of a row is the column number a window stores: 12 is total damage and 22 is the
    // downs count. Inserting or moving a row would therefore change what existing settings select.
    // Row 0 has no comparator because it hands the choice to the format settings.
    struct row {
        stats_cmp_fn compare;
        const char *label, *unit, *tooltip;
        u32 flags;
    } expected[STAT_COLUMN_COUNT] = {
        {nullptr, "follow stats format", "", "", 0},
        {stats_cmp_times_downed, "Times downed", "", "", 0},
        {stats_cmp_time_between_downs, "Time between downing", "s", "", 4},
        {stats_cmp_times_died, "Times died", "", "", 0},
        {stats_cmp_time_between_deaths, "Time between dying", "s", "", 4},
        {stats_cmp_res_activations_rate, "Resurrect activations", "/s", "", 4},
        {stats_cmp_res_time_rate, "Resurrect time", "/s", "", 4},
        {stats_cmp_cleanses, "Cleanses", "", "", 0},
        {stats_cmp_strips, "Strips", "", "", 0},
        {stats_cmp_damage_rate, "Damage", "/s", "", 4},
        {stats_cmp_damage_taken_rate, "Damage taken", "/s", "", 4},
        {stats_cmp_breakbar_rate, "Breakbar", "/s", "", 4},
        {stats_cmp_damage, "Damage", "", "", 0},
        {stats_cmp_damage_taken, "Damage taken", "", "", 0},
        {stats_cmp_breakbar, "Breakbar", "", "", 0},
        {stats_cmp_cleanses_rate, "Cleanses", "/s", "", 4},
        {stats_cmp_strips_rate, "Strips", "/s", "", 4},
        {stats_cmp_tag_distance_cumulative, "Distance to tag", "",
         "Uses averaged location of all squadmembers when no tag present", 4},
        {stats_cmp_tag_distance, "Distance to tag", "", "Uses averaged location of all squadmembers when no tag present",
         0},
        {stats_cmp_kills_rate, "Kills count", "/s", "Counts finishing hit only", 4},
        {stats_cmp_kills, "Kills count", "", "Counts finishing hit only", 0},
        {stats_cmp_downs_rate, "Downs count", "/s", "Counts finishing hit only", 4},
        {stats_cmp_downs, "Downs count", "", "Counts finishing hit only", 0},
        {stats_cmp_downs_contribution_rate, "Downs contribution", "/s",
         "Damage since target dropped below 90% health", 4},
        {stats_cmp_downs_contribution, "Downs contribution", "", "Damage since target dropped below 90% health", 0},
        {stats_cmp_minions_cumulative, "Minions", "", "", 4},
        {stats_cmp_minions, "Minions", "", "", 0},
        {stats_cmp_kills_contribution_rate, "Kills contribution", "/s", "Damage while target was down", 4},
        {stats_cmp_kills_contribution, "Kills contribution", "", "Damage while target was down", 0},
        {stats_cmp_res_activations, "Resurrect activations", "", "", 0},
        {stats_cmp_res_time, "Resurrect time", "s", "", 0},
        {stats_cmp_contribution_ratio, "Contribution ratio", "%", "Sum of both contributions divided by total damage",
         0},
        {stats_cmp_contribution_ratio_cumulative, "Contribution ratio", "%",
         "Sum of both contributions divided by total damage", 4},
        {stats_cmp_cc, "Crowd control", "", "Sum of loss-of-control effects. Excludes defiant, breakbars, and blocked", 0},
        {stats_cmp_cc_rate, "Crowd control", "/s",
         "Sum of loss-of-control effects. Excludes defiant, breakbars, and blocked", 4},
    };
    for (u32 i = 0; i < STAT_COLUMN_COUNT; i++) {
        const stat_column& c = context->stat_columns[i];
        EXPECT_EQ(c.compare, expected[i].compare) << "row " << i;
        EXPECT_STREQ(c.label, expected[i].label) << "row " << i;
        EXPECT_STREQ(c.unit, expected[i].unit) << "row " << i;
        EXPECT_STREQ(c.tooltip, expected[i].tooltip) << "row " << i;
        EXPECT_EQ(c.flags, expected[i].flags) << "row " << i;
    }
}

TEST_F(stat_columns, each_column_records_its_value)
{
    // One nonzero entry of the block, by its index in f. Some rows also fill an entry the
    // comparator must ignore: times downed is read from 80 and gives 3, whatever 39 holds.
    struct field {
        u32 index;
        f32 value;
    };
    struct row {
        const char* label;
        stats_cmp_fn cmp;
        std::vector<field> fields;
        f32 value;
    };
    // Field 51 divides the rates, and a divisor below 1 counts as 1: 3000 over half a second stays
    // 3000, not 6000. The times between events add one to the quotient, 100 / 4 + 1 = 26.
    // Distances and minions are also divided by ten, 5000 / 10 / 10 = 50. The ratio is a
    // percentage, (30 + 20) / 200 * 100 = 25, and with no damage it divides by 1, so 3 gives 300.
    std::vector<row> rows = {
        {"times downed", stats_cmp_times_downed, {{80, 3}, {39, 9}}, 3},
        {"time between downs", stats_cmp_time_between_downs, {{51, 100}, {39, 4}}, 26},
        {"times died", stats_cmp_times_died, {{81, 2}}, 2},
        {"time between deaths", stats_cmp_time_between_deaths, {{51, 90}, {40, 2}}, 46},
        {"resurrects per second", stats_cmp_res_activations_rate, {{43, 10}, {51, 5}}, 2},
        {"resurrect time per second, no active second", stats_cmp_res_time_rate, {{44, 3000}}, 3000},
        {"resurrect time per second, half a second", stats_cmp_res_time_rate, {{44, 3000}, {51, 0.5f}}, 3000},
        {"resurrects", stats_cmp_res_activations, {{84, 7}, {43, 99}}, 7},
        {"resurrect time", stats_cmp_res_time, {{85, 1500}}, 1500},
        {"cleanses", stats_cmp_cleanses, {{52, 4}, {11, 40}}, 4},
        {"strips", stats_cmp_strips, {{56, 5}}, 5},
        {"cleanses per second", stats_cmp_cleanses_rate, {{11, 40}, {51, 8}}, 5},
        {"strips per second", stats_cmp_strips_rate, {{15, 9}, {51, 3}}, 3},
        {"damage", stats_cmp_damage, {{60, 1e6f}, {19, 5}}, 1e6f},
        {"damage taken", stats_cmp_damage_taken, {{64, 70}}, 70},
        {"breakbar", stats_cmp_breakbar, {{68, 12}}, 12},
        {"crowd control", stats_cmp_cc, {{72, 6}}, 6},
        {"damage per second", stats_cmp_damage_rate, {{19, 5000}, {51, 10}}, 500},
        {"damage taken per second", stats_cmp_damage_taken_rate, {{23, 300}, {51, 10}}, 30},
        {"breakbar per second", stats_cmp_breakbar_rate, {{27, 50}, {51, 10}}, 5},
        {"crowd control per second", stats_cmp_cc_rate, {{31, 8}, {51, 4}}, 2},
        {"kills", stats_cmp_kills, {{78, 3}}, 3},
        {"downs", stats_cmp_downs, {{76, 4}}, 4},
        {"kills per second", stats_cmp_kills_rate, {{37, 6}, {51, 3}}, 2},
        {"downs per second", stats_cmp_downs_rate, {{35, 6}, {51, 2}}, 3},
        {"kills contribution", stats_cmp_kills_contribution, {{79, 800}}, 800},
        {"downs contribution", stats_cmp_downs_contribution, {{77, 900}}, 900},
        {"kills contribution per second", stats_cmp_kills_contribution_rate, {{38, 800}, {51, 8}}, 100},
        {"downs contribution per second", stats_cmp_downs_contribution_rate, {{36, 900}, {51, 9}}, 100},
        {"tag distance", stats_cmp_tag_distance, {{82, 5000}, {86, 10}}, 50},
        {"tag distance, cumulative", stats_cmp_tag_distance_cumulative, {{41, 5000}, {51, 25}}, 20},
        {"minions", stats_cmp_minions, {{83, 300}, {86, 10}}, 3},
        {"minions, cumulative", stats_cmp_minions_cumulative, {{42, 300}, {51, 5}}, 6},
        {"contribution ratio", stats_cmp_contribution_ratio, {{79, 30}, {77, 20}, {61, 200}}, 25},
        {"contribution ratio, no damage", stats_cmp_contribution_ratio, {{79, 3}}, 300},
        {"contribution ratio, cumulative", stats_cmp_contribution_ratio_cumulative,
         {{38, 10}, {36, 40}, {20, 500}}, 10},
    };
    for (auto& r : rows) {
        // New agents on each turn: a is left pointing at block, which ends with the turn, so no
        // later turn may compare it.
        agent* a = make(2000);
        agent* b = make(2001);
        agent_stat_block block = {};
        for (auto& f : r.fields)
            block.f[f.index] = f.value;
        a->stats_display = &block; // b reads its own (zero) block
        // sort_max carries over between calls. Without this reset the 1e6 of the damage row would
        // still be there when the smaller rows after it are checked.
        g_combat.sort_max = 0;
        g_combat.sort_by_column = 0;
        r.cmp(&a, &b);
        EXPECT_FLOAT_EQ(a->sort_value, r.value) << r.label;
        // With an all-zero block the two time columns report infinity, since nothing happened that
        // time could be divided by. The other columns report 0.
        EXPECT_EQ(b->sort_value, r.cmp == stats_cmp_time_between_downs || r.cmp == stats_cmp_time_between_deaths
                                     ? INFINITY
                                     : 0.0f)
            << r.label;
        // Only a's value may count here. b contributes 0 or infinity, and an infinite value must
        // not become the maximum.
        EXPECT_FLOAT_EQ(g_combat.sort_max, r.value > 0 ? r.value : 0) << r.label;
        EXPECT_EQ(g_combat.sort_by_column, 1) << r.label;
    }
}

TEST_F(stat_columns, larger_first_ties_to_the_smaller_serial)
{
    agent* low = make(2005);
    agent* high = make(2009);
    agent_stat_block ten = {}, twenty = {};
    ten.f[60] = 10;
    twenty.f[60] = 20;
    low->stats_display = &ten;
    high->stats_display = &twenty;
    // A positive result places the first argument behind the second. Here 10 loses to 20 although
    // low has the smaller serial, so the value is compared before the serial.
    EXPECT_EQ(order(stats_cmp_damage, low, high), 1);
    EXPECT_EQ(order(stats_cmp_damage, high, low), -1);
    high->stats_display = &ten;
    EXPECT_EQ(order(stats_cmp_damage, low, high), -1) << "equal: the smaller serial first";
    EXPECT_EQ(order(stats_cmp_damage, high, low), 1);
    // An agent against itself must give 0, as a sort may compare an element with itself.
    EXPECT_EQ(order(stats_cmp_damage, low, low), 0);
    agent_stat_block zero = {};
    high->stats_display = &zero;
    low->stats_display = nullptr; // its own block, also zero
    EXPECT_EQ(order(stats_cmp_damage, high, low), 1) << "zeros tie too";
}

TEST_F(stat_columns, no_downs_is_an_infinite_time_between_downs)
{
    // The serials run against the expected order: the agent downed twice has the smallest one, so
    // it would come first if the infinite value were not decisive.
    agent* never = make(2003);
    agent* never_either = make(2002);
    agent* twice = make(2001);
    agent_stat_block none_active = {}, none = {}, two = {};
    none.f[51] = 300; // active, never downed
    two.f[51] = 300;
    two.f[39] = 2;
    never->stats_display = &none;
    never_either->stats_display = &none_active; // no active second either
    twice->stats_display = &two;
    EXPECT_EQ(order(stats_cmp_time_between_downs, never, twice), -1) << "no downs sorts first";
    EXPECT_EQ(order(stats_cmp_time_between_downs, never, never_either), 1) << "two such: by serial";
    EXPECT_EQ(order(stats_cmp_time_between_downs, never_either, never), -1);
    EXPECT_TRUE(std::isinf(never_either->sort_value)) << "0 / 0 gives a value, not NaN";
    // The finite value is 300 / 2 + 1 = 151. It also survives the two later calls, in which both
    // values are infinite.
    EXPECT_FLOAT_EQ(g_combat.sort_max, 151) << "an infinite value never scales the bars";
}

TEST_F(stat_columns, format_comparators_over_the_damage_sums)
{
    agent* a = make(2001);
    agent* b = make(2002);
    // One slot per kind of damage sum. Slot n is read by stats_cmp_format[n] as it is, and by the
    // entry STATS_FORMAT_PER_SECOND further on as a rate.
    u32 sums_a[8] = {}, sums_b[8] = {};
    a->sums_display = sums_a;
    b->sums_display = sums_b;
    a->stats_seconds = 0.2f;
    b->stats_seconds = 0.0f; // not yet set by the pass: taken as 0.2
    sums_a[2] = 100;
    sums_b[2] = 120;
    stats_cmp_fn dealt_rate = stats_cmp_format[2 + STATS_FORMAT_PER_SECOND];
    // Both rates use 0.2 s, so 100 becomes 500 and 120 becomes 600, and b goes first.
    EXPECT_EQ(order(dealt_rate, a, b), 1);
    EXPECT_FLOAT_EQ(a->sort_value, 500.0f) << "a sum over 0.2 s is five times the sum";
    EXPECT_FLOAT_EQ(b->sort_value, 600.0f);
    EXPECT_EQ(g_combat.sort_by_column, 0) << "the format order is no column";
    EXPECT_EQ(g_combat.format_has_active, 0);

    // Active players with a value lead, and their presence is noted.
    a->counts_active = 1;
    // The raw sums are still 100 against 120, so only the active flag can put a in front.
    EXPECT_EQ(order(stats_cmp_format[2], a, b), -1);
    EXPECT_EQ(g_combat.format_has_active, 1);
    sums_a[2] = 0; // active without a value: no lead
    EXPECT_EQ(order(stats_cmp_format[2], a, b), 1);

    // Sums above 2^31 are large, not negative.
    sums_a[3] = 3000000000u;
    sums_b[3] = 5;
    EXPECT_EQ(order(stats_cmp_format[3], a, b), -1);
    EXPECT_FLOAT_EQ(a->sort_value, 3e9f);
    // The friendly sums are the upper four.
    sums_b[6] = 9;
    EXPECT_EQ(order(stats_cmp_format[6], b, a), -1);
}

TEST_F(stat_columns, a_window_chooses_its_comparator_from_its_settings)
{
    // For column 0, or one past the table, the comparator's index is a sum: 4 for friendly, 2 when
    // incoming is off, 1 for the target and 8 for per second. Friendly damage dealt to the target
    // is 4 + 2 + 1 = 7. A nonzero period drops the 8, which is why the row with 10000 expects 7
    // and not 15. A valid column number overrides all of these switches.
    struct row {
        const char* label;
        u16 column;
        u8 incoming, friendly, target, per_second;
        u32 period;
        stats_cmp_fn expected;
    } rows[] = {
        {"a column", 12, 0, 0, 0, 0, 0, stats_cmp_damage},
        {"a column whatever the switches", 22, 1, 1, 1, 1, 5000, stats_cmp_downs},
        {"format: dealt", 0, 0, 0, 0, 0, 0, stats_cmp_format[2]},
        {"format: dealt to the target per second", 0, 0, 0, 1, 1, 0, stats_cmp_format[3 + 8]},
        {"format: taken from friends", 0, 1, 1, 0, 0, 0, stats_cmp_format[4]},
        {"format: per second is raw over a period", 0, 0, 1, 1, 1, 10000, stats_cmp_format[7]},
        {"a column beyond the table follows the format", 99, 1, 0, 0, 0, 0, stats_cmp_format[0]},
    };
    for (auto& r : rows) {
        u8 settings[CHCLI_SETTINGS_BYTES] = {};
        // The settings are a plain byte array, so the wider values are copied in bytewise, which
        // needs no alignment at their offsets. Whatever is not written stays zero, meaning off.
        memcpy(settings + CHCLI_SET_COLUMN, &r.column, sizeof r.column);
        memcpy(settings + CHCLI_SET_PERIOD_MS, &r.period, sizeof r.period);
        settings[CHCLI_SET_INCOMING] = r.incoming;
        settings[CHCLI_SET_FRIENDLY] = r.friendly;
        settings[CHCLI_SET_VS_TARGET] = r.target;
        settings[CHCLI_SET_PER_SECOND] = r.per_second;
        EXPECT_EQ(stats_cmp_for_window(settings), r.expected) << r.label;
    }
}

TEST_F(stat_columns, profession_and_subgroup_orders)
{
    agent* a = make(2003);
    agent* b = make(2001);
    agent* c = make(2002);
    // Two agents share a profession and differ in elite, while c has the lower profession and
    // elite 0. c still comes first against a, so the elite is looked at only within one
    // profession.
    a->stats.u[STAT_FIELD_PROFESSION] = 2;
    b->stats.u[STAT_FIELD_PROFESSION] = 2;
    c->stats.u[STAT_FIELD_PROFESSION] = 1;
    a->stats.u[STAT_FIELD_ELITE] = 60;
    b->stats.u[STAT_FIELD_ELITE] = 5;
    EXPECT_EQ(order(stats_cmp_profession, c, a), -1) << "profession ascending";
    EXPECT_EQ(order(stats_cmp_profession, a, b), -1) << "then elite descending";
    b->stats.u[STAT_FIELD_ELITE] = 60;
    // With profession and elite equal, 2003 goes behind 2001.
    EXPECT_EQ(order(stats_cmp_profession, a, b), 1) << "then the serial";
    EXPECT_EQ(g_combat.sort_by_column, 1);
    a->subgroup = 3;
    b->subgroup = 3;
    c->subgroup = 7;
    // Subgroups ascend, so 7 goes behind 3. Within subgroup 3 the serial decides again, and 2001
    // precedes 2003.
    EXPECT_EQ(order(stats_cmp_subgroup, c, a), 1);
    EXPECT_EQ(order(stats_cmp_subgroup, b, a), -1);
}

// Every comparator on 1,000 agents with random, often equal, zero, huge and
// unset values: the sorted array must be ordered, and the comparator
// antisymmetric and transitive.
TEST_F(stat_columns, every_comparator_is_a_total_order_for_qsort)
{
    // The fixed seed makes a failure repeatable: mt19937 yields the same sequence everywhere, and
    // the plain remainders keep library-specific distributions out of it.
    std::mt19937 rng(11);
    std::vector<agent*> agents;
    // Both vectors get their full size at once, because the agents keep pointers into them and
    // growth would move the elements.
    std::vector<agent_stat_block> blocks(1000);
    std::vector<std::vector<u32>> sums(1000, std::vector<u32>(8));
    // Favours values that upset a sort. Small ranges make ties common, and NaN compares false with
    // everything: taken as a tie, it would equal both 1 and 2 although those differ, which breaks
    // transitivity.
    auto pick = [&]() -> f32 {
        switch (rng() % 6) {
        case 0: return 0.0f;
        case 1: return (f32)(rng() % 4);
        case 2: return (f32)(rng() % 3) * 1e9f;
        case 3: return NAN;
        case 4: return INFINITY;
        default: return (f32)(rng() % 1000) / 7.0f;
        }
    };
    for (u32 i = 0; i < 1000; i++) {
        agent* a = make(2000 + rng() % 1200); // serials repeat too
        for (f32& f : blocks[i].f)
            f = pick();
        // Written after the random fill, with three possible values each, so that many agents tie
        // on them and the later keys get to decide.
        blocks[i].u[STAT_FIELD_PROFESSION] = rng() % 3;
        blocks[i].u[STAT_FIELD_ELITE] = rng() % 3;
        a->stats = blocks[i];
        // About a quarter of the agents have no display block and fall back on their own stats,
        // which hold a copy of the same values.
        a->stats_display = rng() % 4 ? &blocks[i] : nullptr;
        // Roughly a third are zero, a third span all 32 bits, including values above 2^31, and a
        // third lie between 0 and 4.
        for (u32& s : sums[i])
            s = rng() % 3 == 0 ? 0 : (rng() % 2 ? rng() : rng() % 5);
        a->sums_display = sums[i].data();
        a->stats_seconds = (f32)(rng() % 3) * 0.7f;
        a->counts_active = rng() % 2;
        a->subgroup = (u16)(rng() % 4);
        agents.push_back(a);
    }
    stat_columns_build(&g_combat);
    std::vector<stats_cmp_fn> all;
    // Starts at 1, as row 0 has a null comparator.
    for (u32 i = 1; i < STAT_COLUMN_COUNT; i++)
        all.push_back(g_combat.stat_columns[i].compare);
    for (stats_cmp_fn f : stats_cmp_format)
        all.push_back(f);
    all.push_back(stats_cmp_profession);
    all.push_back(stats_cmp_subgroup);
    for (size_t n = 0; n < all.size(); n++) {
        stats_cmp_fn cmp = all[n];
        ASSERT_NE(cmp, nullptr);
        // Each comparator sorts a fresh copy, so none profits from the order left by the one
        // before.
        std::vector<agent*> v = agents;
        qsort(v.data(), v.size(), sizeof v[0], cmp);
        // Equal neighbours are allowed, because agents with the same serial can tie on every key.
        for (size_t i = 0; i + 1 < v.size(); i++)
            ASSERT_LE(cmp(&v[i], &v[i + 1]), 0) << "comparator " << n << ", neighbours at " << i;
        // Ordered neighbours do not prove a consistent comparator, so random triples are tried
        // too. The same agent may be drawn twice, which covers comparison with itself.
        for (u32 k = 0; k < 3000; k++) {
            agent* a = v[rng() % v.size()];
            agent* b = v[rng() % v.size()];
            agent* c = v[rng() % v.size()];
            ASSERT_EQ(order(cmp, a, b), -order(cmp, b, a)) << "comparator " << n;
            if (order(cmp, a, b) <= 0 && order(cmp, b, c) <= 0) {
                ASSERT_LE(order(cmp, a, c), 0) << "comparator " << n << " is not transitive";
            }
        }
        EXPECT_TRUE(std::isfinite(g_combat.sort_max)) << "comparator " << n;
    }
}

} // namespace
