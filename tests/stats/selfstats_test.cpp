#include "stats/selfstats.h"
#include "stats_world.h"

#include <gtest/gtest.h>

using namespace stats_test;

namespace {

using selfstats = stats_world;

TEST_F(selfstats, dealt_and_taken_over_all_targets_and_the_current_one)
{
    fake_agent_flags(fakes[NPC], 0);
    g_combat.target_slot0 = at(NPC); // the player's current target
    combat_event crit = strike(ME, NPC, 500, 0, 1);
    crit.flank = 1;
    crit.src_moving = 1;
    store(ME, crit);
    store(ME, strike(ME, NPC2, 200, 50)); // shielded: counted, its damage not
    store(ME, tick(ME, NPC, 40));
    store(ME, tick(ME, NPC, 99, 1));      // barrier took it
    store(ME, strike(ME, NPC, 0, 0, 3));  // blocked
    store(ME, strike(NPC, ME, 300, 0, 0));
    combat_event evaded = strike(NPC, ME, 0, 0, 4);
    store(ME, evaded);
    combat_event heal = event(CATEGORY_LOCAL_HIT, ALLY, ME, 0);
    heal.value = 120;
    store(ME, heal);
    combat_event barrier = event(CATEGORY_LOCAL_BUFF_HIT, ALLY, ME, 0);
    barrier.buff = 1;
    barrier.buff_damage = 60;
    barrier.shield = 1;
    store(ME, barrier);
    selfstats_snapshot s;
    EXPECT_EQ(selfstats_collect(&s.all, &s.target, at(ME)), 0u);
    const u32 D = SELFSTATS_DEALT, T = SELFSTATS_TAKEN;
    EXPECT_EQ(s.all.u[D + SELFSTATS_STRIKE_DAMAGE], 500u);
    EXPECT_EQ(s.all.u[D + SELFSTATS_BUFF_DAMAGE], 40u);
    EXPECT_EQ(s.all.u[D + SELFSTATS_TOTAL], 540u);
    EXPECT_EQ(s.all.u[D + SELFSTATS_STRIKES], 2u);
    EXPECT_EQ(s.all.f[D + SELFSTATS_CRITS], 1.0f);
    EXPECT_EQ(s.all.f[D + SELFSTATS_FLANKING], 1.0f);
    EXPECT_EQ(s.all.f[D + SELFSTATS_MOVING], 1.0f);
    EXPECT_EQ(s.all.u[D + SELFSTATS_BLOCKS], 1u);
    EXPECT_EQ(s.all.u[T + SELFSTATS_STRIKE_DAMAGE], 300u);
    EXPECT_EQ(s.all.u[T + SELFSTATS_EVADES], 1u);
    EXPECT_EQ(s.all.u[T + SELFSTATS_HEALING], 120u);
    EXPECT_EQ(s.all.u[T + SELFSTATS_BARRIER], 60u);
    EXPECT_EQ(s.all.u[D + 0], 0u) << "fields 0 to 2 are not written";
    // Against the current target only what was done to it.
    EXPECT_EQ(s.target.u[D + SELFSTATS_STRIKE_DAMAGE], 500u);
    EXPECT_EQ(s.target.u[D + SELFSTATS_STRIKES], 1u);
    EXPECT_EQ(s.target.u[D + SELFSTATS_TOTAL], 540u);
    EXPECT_EQ(s.target.u[T + SELFSTATS_STRIKE_DAMAGE], 0u);
}

TEST_F(selfstats, large_sums_do_not_wrap)
{
    for (u32 i = 0; i < 3; i++)
        store(ME, strike(ME, NPC, 2000000000));
    selfstats_snapshot s;
    selfstats_collect(&s.all, &s.target, at(ME));
    EXPECT_EQ(s.all.u[SELFSTATS_DEALT + SELFSTATS_STRIKE_DAMAGE], 0xFFFFFFFFu);
    EXPECT_EQ(s.all.u[SELFSTATS_DEALT + SELFSTATS_TOTAL], 0xFFFFFFFFu);
}

} // namespace
