/*
 * Checks what buff_apx_value makes of a skill's facts, a duration and two agents, and what
 * agent_level_ratio makes of the level table. SetUp declares the shared skills, calls content()
 * and then adds the agents. The expected numbers repeat SetUp's coefficients in bleed_per_second,
 * so the two must change together. The fifth argument asks for timed damage (0) or direct damage
 * (1); asking for the kind a skill lacks gives BUFF_ESTIMATE_NONE, which differs from 0.
 */
#include "stats/buff_estimates.h"
#include "stats/attribute_world.h"

#include <cmath>
#include <limits>

using namespace attribute_test;

namespace {

#define BLEED 736
#define PLAIN_BLEED 5736
#define SYNTHETIC 5737
#define MOVING 5738
#define CONDI 1200.0f

struct buff_estimates_test : attribute_world {
    fake_agent *fs = nullptr, *ft = nullptr;
    agent *s = nullptr, *t = nullptr;
    void SetUp() override
    {
        attribute_world::SetUp();
        // A linear timed-damage fact: (L x 0.25 + 2 + sheet[6] x 0.06) x sheet[13].
        fake_fact bleed;
        bleed.type = fake_fact_type_ref(12);
        bleed.kind = FAKE_KIND_LINEAR;
        bleed.value = 2.0f;
        bleed.per_level = 0.25f;
        bleed.attribute = 0.06f;
        fake_skill_buff(BLEED, FAKE_CLASS_CONDITION, 0);
        fake_skill_fact(BLEED, bleed);
        fake_skill_buff(PLAIN_BLEED, 9, 0);
        fake_skill_fact(PLAIN_BLEED, bleed);
        // The coefficients copied from bleed have no effect once the kind is constant: the tests
        // expect exactly 100, 10 and 1 from these facts.
        fake_fact direct = bleed;
        direct.type = fake_fact_type_ref(11);
        direct.kind = FAKE_KIND_CONSTANT;
        direct.value = 100.0f;
        fake_skill_buff(SYNTHETIC, 9, 0);
        fake_skill_fact(SYNTHETIC, direct);
        fake_fact moving = direct;
        moving.type = fake_fact_type_ref(13);
        moving.value = 10.0f;
        fake_fact still = direct;
        still.type = fake_fact_type_ref(14);
        still.value = 1.0f;
        fake_skill_buff(MOVING, 9, 0);
        fake_skill_fact(MOVING, moving);
        fake_skill_fact(MOVING, still);
        content();
        s = add(300, AGENT_KIND_PLAYER, &fs, LEVEL);
        t = add(301, AGENT_KIND_NPC, &ft, LEVEL);
        effective_set(s, 6, CONDI);
    }
    // With m = 1 this is 20 + 2 + 72 = 94 a second. The 80 has to agree with LEVEL, at which SetUp
    // adds the source.
    static f32 bleed_per_second(f32 m) { return (80.0f * 0.25f + 2.0f + CONDI * 0.06f) * m; }
};

TEST_F(buff_estimates_test, durations_count_whole_game_ticks)
{
    f32 v = bleed_per_second(1.0f);
    struct duration_case {
        u32 ms;
        f32 seconds;
    };
    // A started 40 ms tick counts whole: 41 ms is two ticks, 0.08 s, and 0.08 x 94 = 7.52. A
    // duration of 0 gives 0, not BUFF_ESTIMATE_NONE.
    const duration_case cases[] = {{1, 0.04f}, {40, 0.04f}, {41, 0.08f}, {1000, 1.0f}, {8000, 8.0f}, {0, 0.0f}};
    for (const duration_case& c : cases)
        EXPECT_NEAR(buff_apx_value(PLAIN_BLEED, c.ms, s, t, 0, 0), c.seconds * v, 1e-3f) << c.ms;
    EXPECT_EQ(buff_apx_value(PLAIN_BLEED, 1000, s, t, 1, 0), BUFF_ESTIMATE_NONE)
        << "timed damage is no direct estimate";
    EXPECT_FLOAT_EQ(buff_apx_value(SYNTHETIC, 5, s, t, 1, 0), 100.0f) << "a direct estimate is one second";
    EXPECT_EQ(buff_apx_value(SYNTHETIC, 5000, s, t, 0, 0), BUFF_ESTIMATE_NONE);
    EXPECT_EQ(buff_apx_value(9999, 1000, s, t, 0, 0), BUFF_ESTIMATE_NONE) << "no timed flags";
}

TEST_F(buff_estimates_test, the_class_z_factor_takes_both_sides_percentages)
{
    effective_set(s, 13, 20.0f);
    effective_set(t, 15, -10.0f);
    effective_set(t, 20, 1.5f);
    // Indexes 13 and 15 hold percentages, index 20 a plain factor: 0.9 x 1.5 x 1.2 = 1.62, and 94
    // x 1.62 = 152.28 a second.
    f32 m = (1.0f - 0.1f) * 1.5f * (1.0f + 0.2f);
    EXPECT_NEAR(buff_apx_value(BLEED, 1000, s, t, 0, 0), bleed_per_second(m), 1e-3f);
    EXPECT_NEAR(buff_apx_value(PLAIN_BLEED, 1000, s, t, 0, 0), bleed_per_second(1.0f), 1e-3f)
        << "other classes use 1";
    effective_set(t, 20, 0.0f);
    effective_set(t, 15, -300.0f);
    EXPECT_NEAR(buff_apx_value(BLEED, 1000, s, t, 0, 0), 0.0f, 1e-3f) << "-300 % counts as -100 %";
    EXPECT_NEAR(buff_apx_value(BLEED, 1000, nullptr, nullptr, 0, 0), 2.0f, 1e-3f)
        << "no source: the null agent's empty sheet, level 0";
}

TEST_F(buff_estimates_test, the_moving_override_and_the_targets_movement)
{
    struct moving_case {
        u8 target_moving;
        u32 override;
        f32 expected;
    };
    // Without the override the target's state picks one fact, 1 when still or 10 when moving. With
    // it both count, 11, whatever the target does.
    const moving_case cases[] = {{0, 0, 1.0f}, {1, 0, 10.0f}, {0, 1, 11.0f}, {1, 1, 11.0f}};
    for (const moving_case& c : cases) {
        t->moving = c.target_moving;
        EXPECT_FLOAT_EQ(buff_apx_value(MOVING, 1000, s, t, 0, c.override), c.expected)
            << "moving " << (int)c.target_moving << " override " << c.override;
    }
    t->moving = 0;
}

TEST_F(buff_estimates_test, level_ratios_at_the_table_ends_and_a_zero_entry)
{
    // The ratio is the entry of the effective level over that of the own level. Levels above 83
    // read entry 83, so 84/40 is 50/93, and the result is capped at 1: 40/80 would otherwise be
    // 90/50 = 1.8.
    struct level_case {
        u16 own, effective;
        f32 ratio;
    };
    // The context's values are 10 + level.
    const level_case cases[] = {
        {0, 0, 1.0f},       {80, 40, 50.0f / 90.0f}, {83, 40, 50.0f / 93.0f}, {84, 40, 50.0f / 93.0f},
        {200, 200, 1.0f},   {200, 20, 30.0f / 93.0f}, {40, 80, 1.0f},
    };
    u16 id = 400;
    for (const level_case& c : cases) {
        fake_agent* f;
        agent* a = add(id++, AGENT_KIND_NPC, &f);
        fake_agent_level(f, c.own, c.effective);
        EXPECT_FLOAT_EQ(agent_level_ratio(a), c.ratio) << c.own << "/" << c.effective;
    }
    fake_agent* f;
    agent* a = add(id++, AGENT_KIND_NPC, &f);
    fake_agent_level(f, 50, 30);
    g_combat.level_table[50] = 0.0f;
    EXPECT_EQ(agent_level_ratio(a), 1.0f) << "a zero entry";
    g_combat.level_table[50] = std::numeric_limits<f32>::infinity();
    EXPECT_EQ(agent_level_ratio(a), 1.0f) << "an infinite entry";
    g_combat.level_table[30] = std::numeric_limits<f32>::quiet_NaN();
    // Back to 10 + 50, so that entry 30 alone causes the fallback. Entry 30 stays NaN; the levels
    // used below do not read it.
    g_combat.level_table[50] = 60.0f;
    EXPECT_EQ(agent_level_ratio(a), 1.0f) << "a ratio that is not a number";
    // Through the estimate: level 84 reads entry 83 and scales the source.
    fake_agent_level(fs, 84, 40);
    // 930 x 50/93 = 500, so the estimate is 10 + 2 + 30 = 42. The level term uses the effective
    // 40, not 84.
    effective_set(s, 6, 930.0f);
    f32 scaled = 930.0f * 50.0f / 93.0f;
    EXPECT_NEAR(buff_apx_value(PLAIN_BLEED, 1000, s, t, 0, 0), 40.0f * 0.25f + 2.0f + scaled * 0.06f, 1e-3f);
}

TEST_F(buff_estimates_test, modifiers_that_fail_their_mode_give_nothing_not_zero)
{
    // Mode 3 holds the fact back until the map flags are switched below; the same call then gives
    // 5.
    fake_fact wvw_only;
    wvw_only.type = fake_fact_type_ref(12);
    wvw_only.kind = FAKE_KIND_CONSTANT;
    wvw_only.value = 5.0f;
    wvw_only.mode = 3;
    fake_skill_buff(6000, 9, 0);
    fake_skill_fact(6000, wvw_only);
    fake_fact zero = wvw_only;
    zero.mode = 0;
    zero.value = 0.0f;
    fake_skill_buff(6001, 9, 0);
    fake_skill_fact(6001, zero);
    content();
    EXPECT_EQ(buff_apx_value(6000, 1000, s, t, 0, 0), BUFF_ESTIMATE_NONE);
    EXPECT_EQ(buff_apx_value(6001, 1000, s, t, 0, 0), 0.0f) << "evaluated to 0 is an estimate of 0";
    g_combat.map_pve = 0;
    g_combat.map_wvw = 1;
    EXPECT_FLOAT_EQ(buff_apx_value(6000, 1000, s, t, 0, 0), 5.0f);
}

} // namespace
