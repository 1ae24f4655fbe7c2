#include "stats/graph_series.h"
#include "stats/stat_tables.h"
#include "stats_world.h"

#include <gtest/gtest.h>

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

} // namespace
