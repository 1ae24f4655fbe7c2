#include "stats/graph_series.h"
#include "runtime/core.h"
#include "stats/fight_records.h"
#include "stats/graph_running.h"
#include "stats/stat_tables.h"
#include "stats/stats_refresh.h"
#include "stats_world.h"
#include "support/byte_compare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace stats_test;

namespace {

// The agent's window is the ten seconds before T0; its details window is
// open on the dealt side.
struct graph_series : stats_world {
    u64 panel_stand_in = 0;
    void SetUp() override
    {
        stats_world::SetUp();
        agent* a = at(ME);
        a->combat_start = T0 - 10000;
        a->combat_last = T0;
        a->detail_panel = &panel_stand_in;
    }
    void TearDown() override
    {
        at(ME)->detail_panel = nullptr;
        stats_world::TearDown();
    }
    agent_tables& t() { return at(ME)->tables; }
    static std::vector<f32> points(const f32* v, u32 n) { return std::vector<f32>(v, v + n); }
};

TEST_F(graph_series, damage_rate_over_the_rate_window_with_its_target_part)
{
    t().graph_points = 40; // 10 s / (40 / 4) + 1: 2 s per point, 5 points
    store(ME, strike(ME, NPC2, 350, 0, 0, -3000));
    combat_event marked = strike(ME, NPC, 700, 300, 0, -500);
    marked.dst_marked = 1;
    store(ME, marked);
    store(ME, strike(NPC, ME, 5000, 0, 0, -200));     // taken: another side
    combat_event excluded = strike(ME, GADGET, 9000, 0, 0, -100);
    store(ME, excluded);
    g_combat.exclusion_mask = KIND_MASK_DST_GADGET;
    agent_build_graph_series(at(ME));
    ASSERT_EQ(t().graph_points_used, 5u);
    // Rate window 3500 ms (the default, wider than the 2 s point): the whole
    // hit, barrier part too, over 3.5 s.
    std::vector<f32> expected = {0, 0, 0, 350.0f / 3.5f, 1350.0f / 3.5f};
    std::vector<f32> all = points(t().graph_all, 5);
    for (u32 i = 0; i < 5; i++)
        EXPECT_NEAR(all[i], expected[i], 1e-3) << "point " << i;
    EXPECT_NEAR(t().graph_target[4], 1000.0f / 3.5f, 1e-3);
    EXPECT_EQ(t().graph_target[3], 0.0f);
    EXPECT_NEAR(t().graph_max, 1350.0f / 3.5f, 1e-3);
    EXPECT_EQ(t().graph_origin, T0 - 3000) << "the pool's oldest event";

    // With a fight target locked, its species is the target part.
    g_combat.target_state = TARGET_STATE_SET;
    g_combat.target_species = SPECIES_B;
    t().graph_rate_ms = 1000; // narrower than a point: the point's 2 s
    agent_build_graph_series(at(ME));
    EXPECT_NEAR(t().graph_all[4], 1000.0f / 2.0f, 1e-3);
    EXPECT_NEAR(t().graph_all[3], 350.0f / 2.0f, 1e-3);
    EXPECT_EQ(t().graph_target[4], 0.0f);
    EXPECT_NEAR(t().graph_target[3], 350.0f / 2.0f, 1e-3);
}

TEST_F(graph_series, point_counts_and_empty_graphs)
{
    store(ME, strike(ME, NPC, 100, 0, 0, -100));
    store(ME, apply(ALLY, ME, SKILL_SQUAD_BUFF, 3000, 0, -5000));
    t().series_buff = SKILL_SQUAD_BUFF + 1;
    struct row {
        i32 requested;
        u32 damage_points;
    } cases[] = {
        {4, 0},    // step = secs + 1: no point at all
        {0, 0},    // 0 counts as 4
        {-7, 0},   // so does a negative request
        {8, 1},    // 10 / 2 + 1 = 6 s per point: one point
        {20, 3},   // 10 / 5 + 1 = 3 s per point
        {44, 10},  // one second per point
    };
    for (auto& c : cases) {
        t().graph_points = c.requested;
        agent_build_graph_series(at(ME));
        agent_build_graph_series_b(at(ME));
        EXPECT_EQ(t().graph_points_used, c.damage_points) << c.requested;
        EXPECT_EQ(t().buff_points, c.damage_points) << c.requested;
        EXPECT_GE(t().graph_max, 1.0f);
    }
    // Without an open details window no side matches.
    at(ME)->detail_panel = nullptr;
    t().graph_points = 44;
    agent_build_graph_series(at(ME));
    for (u32 i = 0; i < t().graph_points_used; i++)
        EXPECT_EQ(t().graph_all[i], 0.0f);
    EXPECT_EQ(t().graph_max, 1.0f);
}

TEST_F(graph_series, buff_time_is_spread_in_bucket_units)
{
    at(ME)->in_combat = 0;
    t().graph_points = 44; // one-second buckets, ten of them
    t().series_buff = SKILL_SQUAD_BUFF + 1;
    store(ME, apply(ALLY, ME, SKILL_SQUAD_BUFF, 4500, 0, -7500)); // from 2.5 s on, held
    store(ME, apply(ME, ALLY, SKILL_SQUAD_BUFF, 1500, 0, -3000)); // given at 7 s
    combat_event lost = removal(ME, ME, SKILL_SQUAD_BUFF, 3, 0, 1, -4000);
    lost.value = 500; // a manual removal of half a second at 6 s
    store(ME, lost);
    combat_event offcycle = apply(ALLY, ME, SKILL_SQUAD_BUFF, 9000, 0, -9000);
    offcycle.offcycle = 1; // offcycle applications are no buff time
    store(ME, offcycle);
    agent_build_graph_series_b(at(ME));
    ASSERT_EQ(t().buff_points, 10u);
    std::vector<f32> held = {0, 0, 0.5f, 1, 1, 1, 0.5f, 0, 0, 0};
    std::vector<f32> given = {0, 0, 0, 0, 0, 0, 0, 1, 0.5f, 0};
    for (u32 i = 0; i < 10; i++) {
        EXPECT_FLOAT_EQ(t().buff_holder[i], held[i]) << "held " << i;
        EXPECT_FLOAT_EQ(t().buff_applier[i], given[i]) << "given " << i;
    }
    EXPECT_FLOAT_EQ(t().buff_holder_max, 1.0f);
    EXPECT_FLOAT_EQ(t().buff_applier_max, 1.0f);
}

TEST_F(graph_series, a_buff_application_from_half_a_bucket_on)
{
    at(ME)->in_combat = 0;
    t().graph_points = 44;
    t().series_buff = SKILL_SQUAD_BUFF + 1;
    store(ME, apply(ALLY, ME, SKILL_SQUAD_BUFF, 4500, 0, -9500)); // 0.5 of bucket 0
    agent_build_graph_series_b(at(ME));
    std::vector<f32> expected = {0.5f, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    for (u32 i = 0; i < 10; i++)
        EXPECT_FLOAT_EQ(t().buff_holder[i], expected[i]) << i;
}

TEST_F(graph_series, buff_series_in_combat_and_at_hits)
{
    t().graph_points = 44;
    t().series_buff = SKILL_SQUAD_BUFF + 1;
    t().series_skill = SKILL_OTHER_STRIKE + 1;
    store(ME, apply(ALLY, ME, SKILL_SQUAD_BUFF, 10000, 0, -10000)); // held the whole window
    store(ME, strike(ME, NPC, 100, 0, 0, -9500));                  // bucket 0: 1 stack
    combat_event chosen = strike(ME, NPC, 100, 0, 0, -500);         // bucket 9
    chosen.skill_id = SKILL_OTHER_STRIKE;
    store(ME, chosen);
    agent_build_graph_series_b(at(ME));
    EXPECT_EQ(t().buff_holder[8], 0.0f) << "in combat the last two buckets read 0";
    EXPECT_EQ(t().buff_holder[9], 0.0f);
    EXPECT_EQ(t().buff_holder[7], 1.0f);
    EXPECT_EQ(t().buff_holder_max, 1.0f) << "the maxima still count them";
    EXPECT_FLOAT_EQ(t().buff_at_hits, 1.0f) << "both hits met one stack";
    EXPECT_FLOAT_EQ(t().buff_at_skill_hits, 1.0f);

    // A buff the squad does not share is not followed.
    rows[SKILL_SQUAD_BUFF].squad_pair = 0;
    at(ME)->in_combat = 0;
    agent_build_graph_series_b(at(ME));
    for (u32 i = 0; i < t().buff_points; i++)
        EXPECT_EQ(t().buff_holder[i], 0.0f);
}

TEST_F(graph_series, skill_series_in_quarter_seconds)
{
    t().graph_points = 80; // 40 quarter seconds, 40 points of 250 ms
    t().series_skill = SKILL_STRIKE + 1;
    store(ME, strike(ME, NPC, 600, 0, 0, -100));     // last bucket
    store(ME, strike(ME, NPC, 0, 0, 0, -260));       // a zero hit, bucket 38
    store(ME, strike(ME, NPC, 0, 0, RESULT_KILLED, -270)); // a kill is no zero hit
    combat_event cast = activation(ME, SKILL_STRIKE, ACTIVATION_START, 0, -300);
    cast.attitude = 1; // on the hostile side shown
    store(ME, cast);
    combat_event other = strike(ME, NPC, 5000, 0, 0, -100);
    other.skill_id = SKILL_OTHER_STRIKE;
    store(ME, other);
    agent_build_graph_series_c(at(ME));
    ASSERT_EQ(t().skill_points, 40u);
    EXPECT_EQ(t().skill_damage[39], 600.0f);
    EXPECT_EQ(t().skill_zero_hits[38], 1.0f);
    EXPECT_EQ(t().skill_other[38], 1.0f);
    EXPECT_EQ(t().skill_damage_max, 600.0f);
    EXPECT_EQ(t().skill_count_max, 2.0f);

    t().graph_points = 20; // 40 units over 10 points: one second each
    agent_build_graph_series_c(at(ME));
    ASSERT_EQ(t().skill_points, 10u);
    EXPECT_EQ(t().skill_damage[9], 600.0f);
    EXPECT_EQ(t().skill_zero_hits[9], 1.0f);
}

TEST_F(graph_series, target_series_per_second)
{
    t().graph_points = 80;
    t().series_target = SPECIES_A + 1;
    store(ME, strike(ME, NPC, 400, 0, 0, -100));
    store(ME, tick(ME, NPC, 50, 0, -1500));
    store(ME, strike(ME, NPC2, 9000, 0, 0, -100)); // another species
    agent_build_graph_series_d(at(ME));
    ASSERT_EQ(t().target_points, 10u);
    EXPECT_EQ(t().target_sum[9], 400.0f);
    EXPECT_EQ(t().target_sum[8], 50.0f);
    EXPECT_EQ(t().target_max, 400.0f);
}

// ---- running values against the whole window -----------------------------------

// A long fight of ME, read by the refresh 100 to 900 ms at a time, with
// the details window open and its choices changing.
struct series_running : graph_series {
    std::mt19937 rng{20261224};
    u32 pick(u32 n) { return (u32)(rng() % n); }
    i64 clock = -50000; // the fight's time, from T0
    u32 saved_length = 0;

    void SetUp() override
    {
        graph_series::SetUp();
        saved_length = g_core.settings.history_length_individual;
        g_core.settings.history_length_individual = 2;
        agent* a = at(ME);
        a->combat_start = (u64)((i64)T0 + clock);
        a->combat_last = a->combat_start;
        fake_clock_ms = (u32)a->combat_start;
        // A gadget whose id is the second species' number: a target row of
        // either kind has the same id, so only its kind tells them apart.
        at(GADGET)->species = SPECIES_B;
    }
    void TearDown() override
    {
        graph_series_incremental = 1;
        g_core.settings.history_length_individual = saved_length;
        graph_series::TearDown();
    }

    // Mostly a few seconds, now and then minutes.
    i32 buff_length() { return pick(20) ? 500 + (i32)pick(12000) : 60000 + (i32)pick(200000); }
    // A random event of ME's fight at that time.
    void event_at(i64 when)
    {
        static const role others[] = {NPC, NPC2, GADGET, FOE, ALLY};
        role other = others[pick(5)];
        static const u32 skills[] = {SKILL_STRIKE, SKILL_OTHER_STRIKE, SKILL_SQUAD_BUFF, SKILL_CONDITION};
        u32 skill = skills[pick(4)];
        combat_event e;
        switch (pick(12)) {
        case 0: e = apply(other, ME, SKILL_SQUAD_BUFF, buff_length(), 0, when); break;
        case 1: e = apply(ME, other, SKILL_SQUAD_BUFF, buff_length(), 0, when); break;
        case 2: e = removal(ME, other, SKILL_SQUAD_BUFF, (u8)(1 + pick(3)), 0, 1, when); e.value = (i32)pick(3000); break;
        case 3: e = strike(other, ME, (i32)pick(900), 0, (u8)pick(10), when); break;
        case 4: e = tick(ME, other, (i32)pick(300), 0, when); break;
        case 5: e = activation(ME, skill, (u8)pick(3), (i32)pick(900), when); break;
        case 6: e = state(ME, KIND_STACK_ACTIVE, when); e.skill_id = SKILL_SQUAD_BUFF; e.value = (i32)pick(5000); break;
        default: e = strike(ME, other, (i32)pick(2000), 0, (u8)pick(10), when); break;
        }
        if (e.category != CATEGORY_STATE_CHANGE && pick(3) == 0)
            e.skill_id = skill;
        if (pick(4) == 0)
            e.attitude = 0; // on the friendly side
        if (pick(6) == 0)
            e.overstack = pick(2);
        if (pick(10) == 0)
            e = by_minion(e);
        if (pick(9) == 0)
            e.dst_marked = 1;
        if (pick(15) == 0)
            e.other_master_present = 1;
        store(ME, e);
    }
    // 100 to 900 ms more of the fight: in order, late now and then, and
    // sometimes beyond the window's end for a while.
    void fight_step()
    {
        u32 step = 100 + pick(800);
        for (u32 i = 0; i < step / 20; i++) {
            i64 when = clock + (i64)pick(step);
            if (pick(10) == 0)
                when -= 300 + pick(5000); // late
            else if (pick(12) == 0)
                when += 200 + pick(2000); // beyond the end for now
            event_at(when);
        }
        clock += step;
        fake_clock_ms += step;
        if (pick(5))
            at(ME)->combat_last = (u64)((i64)T0 + clock);
    }

    // Every series, count and figure the refresh left in the tables.
    std::vector<u8> series_bytes()
    {
        std::vector<u8> out;
        auto put = [&](const void* p, size_t n) {
            auto* b = (const u8*)p;
            out.insert(out.end(), b, b + n);
        };
        const agent_tables& t = at(ME)->tables;
        auto array = [&](const f32* v, u32 n) {
            put(&n, sizeof n);
            if (v)
                put(v, n * sizeof(f32));
        };
        put(&t.graph_origin, sizeof t.graph_origin);
        array(t.graph_all, t.graph_points_used);
        array(t.graph_target, t.graph_points_used);
        put(&t.graph_max, sizeof t.graph_max);
        array(t.buff_holder, t.buff_points);
        array(t.buff_applier, t.buff_points);
        for (f32 v : {t.buff_holder_max, t.buff_applier_max, t.buff_at_hits, t.buff_at_skill_hits})
            put(&v, sizeof v);
        array(t.skill_damage, t.skill_points);
        array(t.skill_zero_hits, t.skill_points);
        array(t.skill_other, t.skill_points);
        for (f32 v : {t.skill_damage_max, t.skill_count_max, t.target_max})
            put(&v, sizeof v);
        array(t.target_sum, t.target_points);
        return out;
    }
    // The refresh as the 100 ms pass runs it for a drawn agent.
    std::vector<u8> refreshed(bool running)
    {
        graph_series_incremental = running ? 1 : 0;
        drawn(ME);
        agent_refresh_stats(at(ME));
        graph_series_incremental = 1;
        return series_bytes();
    }
    // Figures that are not all 0: the comparison compares something.
    static bool any_set(const f32* v, u32 n)
    {
        for (u32 i = 0; v && i < n; i++)
            if (v[i] != 0.0f)
                return true;
        return false;
    }
};

// At every refresh the series built from the running values equal those
// built from the whole window at the same moment, over a fight with late
// events and events beyond the end, while the details window changes its
// side, point count, rate window and chosen series, the mask and the
// fight target change, the chosen target moves between a non-player
// character and a gadget of the same id, the combat starts again, a custom
// range comes and goes, the fight is archived (the window reads the
// record) and a new one begins that lasts minutes, and the refresh trims
// older fights.
TEST_F(series_running, running_values_build_what_the_whole_window_builds)
{
    // The last 440 passes are one long fight with no change: the buff
    // series outgrows the seconds it kept several times.
    const u32 passes = 700;
    u32 filled[4] = {}; // passes whose damage, buff, skill and target series had a figure
    u32 restarts_before = graph_running_restarts(&at(ME)->tables);
    for (u32 pass = 0; pass < passes; pass++) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        fight_step();
        agent* a = at(ME);
        agent_tables& t = a->tables;
        if (pass == 0) {
            t.series_buff = SKILL_SQUAD_BUFF + 1;
            t.series_skill = SKILL_STRIKE + 1;
            t.series_target = SPECIES_A + 1;
            t.graph_points = 300;
        }
        if (pass % 37 == 20)
            t.graph_points = 8 + (i32)pick(600); // the window is resized
        if (pass % 53 == 30)
            t.graph_rate_ms = pick(3) ? pick(9000) : 0;
        if (pass == 60)
            t.graph_incoming = 1;
        if (pass == 80)
            t.graph_friendly = 1;
        if (pass == 95)
            t.graph_incoming = t.graph_friendly = 0;
        if (pass == 110)
            g_combat.exclusion_mask = KIND_MASK_DST_GADGET; // gadgets left out
        if (pass == 125)
            g_combat.exclusion_mask = 0;
        if (pass == 140) {
            t.series_target = 0; // the locked fight target's species instead
            g_combat.target_state = TARGET_STATE_SET;
            g_combat.target_species = SPECIES_B;
        }
        if (pass == 150)
            t.series_skill = SKILL_OTHER_STRIKE + 1;
        if (pass == 160)
            t.series_buff = SKILL_BOON + 1; // not followed: no buff time
        if (pass == 170) {
            t.series_buff = SKILL_SQUAD_BUFF + 1;
            g_combat.target_state = 0;
            t.series_target = SPECIES_B + 1;
            t.series_target_kind = AGENT_KIND_NPC;
        }
        if (pass == 176)
            t.series_target_kind = AGENT_KIND_GADGET; // the gadget with the same id
        if (pass == 180)
            t.series_target_kind = AGENT_KIND_NPC;
        if (pass == 185)
            a->combat_start = (u64)((i64)T0 + clock - 20000); // the combat starts again
        if (pass == 200) {
            a->range_start = (u64)((i64)T0 + clock - 15000); // a custom range
            a->range_end = (u64)((i64)T0 + clock - 4000);
        }
        if (pass == 215)
            a->range_start = a->range_end = 0;
        if (pass == 240) {
            // The fight ends and is archived: the window reads its record.
            a->fight_has_hits = 1;
            ASSERT_EQ(agent_fight_snapshot(a, 1), 1u);
            a->fight_has_hits = 0;
            a->in_combat = 0;
        }
        if (pass == 260) {
            // A new fight in the fresh pool.
            a->in_combat = 1;
            a->combat_start = (u64)((i64)T0 + clock);
            a->combat_last = a->combat_start;
        }
        if (pass >= 270 && pass % 20 == 0) {
            // An older fight comes in for the refresh to trim.
            auto* record = (agent_fight_record*)mem_alloc(sizeof(agent_fight_record));
            record->events = pool_create(16, COMBAT_EVENT_BYTES, nullptr, nullptr);
            agent_fight_record** link = &a->fight_records;
            while (*link)
                link = &(*link)->older;
            *link = record;
        }
        if (pass == 225)
            a->detail_panel = nullptr; // closed: nothing matches
        if (pass == 230)
            a->detail_panel = &panel_stand_in;

        std::vector<u8> running = refreshed(true);
        std::vector<u8> whole = refreshed(false);
        ASSERT_EQ(bytes_first_difference(running, whole), "");
        filled[0] += any_set(t.graph_all, t.graph_points_used);
        filled[1] += any_set(t.buff_holder, t.buff_points) || any_set(t.buff_applier, t.buff_points);
        filled[2] += any_set(t.skill_damage, t.skill_points);
        filled[3] += any_set(t.target_sum, t.target_points);
    }
    for (u32 k = 0; k < 4; k++)
        EXPECT_GT(filled[k], passes / 2) << "series " << k << " had figures";
    // The running values were followed, not read afresh at each build:
    // they start again only when what they depend on changed.
    u32 restarts = graph_running_restarts(&at(ME)->tables) - restarts_before;
    EXPECT_LT(restarts, passes / 10);
}

} // namespace
