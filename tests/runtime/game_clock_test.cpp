/*
 * Runs the game clock on a fake millisecond counter, so that elapsed time is exact. A test reports
 * ticks with core_set_game_tick, moves fake_ms forward and reads the estimated tick or rate. Each
 * test has its own zeroed core, and TearDown takes the fake source out again.
 */
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

u32 fake_ms;
u32 fake_ms_source() { return fake_ms; }

struct game_clock_test : testing::Test {
    core c = {};
    void SetUp() override
    {
        fake_ms = 100000;
        time_set_sources(fake_ms_source, nullptr);
    }
    void TearDown() override { time_set_sources(nullptr, nullptr); }
};

} // namespace

TEST_F(game_clock_test, no_tick_known_gives_zero)
{
    EXPECT_EQ(core_game_tick(&c), 0u);
    EXPECT_EQ(core_ticks_per_second(&c), 0.0f);
}

TEST_F(game_clock_test, a_lone_report_advances_at_the_nominal_rate)
{
    core_set_game_tick(&c, 1000);
    // The nominal rate is one tick per 40 ms in whole ticks: 39 ms add none, 200 ms add 5, 1000 ms
    // add 25.
    struct { u32 after; u32 tick; } cases[] = {
        {0, 1000}, {39, 1000}, {40, 1001}, {200, 1005}, {400, 1010}, {1000, 1025},
    };
    for (auto& k : cases) {
        fake_ms = 100000 + k.after;
        EXPECT_EQ(core_game_tick(&c), k.tick) << k.after;
    }
}

TEST_F(game_clock_test, reports_every_40_ms_measure_25_ticks_per_second)
{
    u32 tick = 5000;
    std::vector<u64> kept;
    for (int i = 0; i < 40; i++) {
        u64 before = c.clock.tick_sample_time;
        core_set_game_tick(&c, tick);
        if (c.clock.tick_sample_time != before)
            kept.push_back(c.clock.tick_sample_time);
        EXPECT_GE(c.clock.tick_sample_time - c.clock.tick_sample_prev_time, 120u) << i;
        fake_ms += 40;
        tick++;
    }
    // Reports come 40 ms apart, so those at 40 and 80 ms are too early and the one at 120 ms is
    // kept: 3 ticks in 120 ms are 25 per second.
    for (size_t i = 1; i < kept.size(); i++)
        EXPECT_EQ(kept[i] - kept[i - 1], 120u) << "a sample is kept at the first report past 100 ms";
    EXPECT_FLOAT_EQ(core_ticks_per_second(&c), 25.0f);
    // The time at which tick 0 would have been at 40 ms per tick. The cast keeps the product from
    // overflowing 32 bits.
    EXPECT_EQ(c.clock.tick_origin, c.clock.tick_sample_time - (u64)c.clock.tick_sample * 40);
}

TEST_F(game_clock_test, the_measured_rate_holds_for_400_ms_then_40_ms_per_tick)
{
    // The game runs slow: one tick per 80 ms.
    u32 tick = 100;
    for (int i = 0; i < 20; i++) {
        core_set_game_tick(&c, tick++);
        fake_ms += 80;
    }
    // The loop leaves the clock 80 ms past its last report; going back makes the waits below count
    // from that report, tick 119.
    fake_ms -= 80;
    u32 last = tick - 1;
    fake_ms += 400;
    EXPECT_EQ(core_game_tick(&c), last + 5) << "400 ms at 80 ms per tick";
    fake_ms += 400;
    EXPECT_EQ(core_game_tick(&c), last + 5 + 10) << "then 40 ms per tick";
    EXPECT_FLOAT_EQ(core_ticks_per_second(&c), 12.5f);
}

TEST_F(game_clock_test, tick_zero_forgets_the_samples)
{
    core_set_game_tick(&c, 10);
    fake_ms += 500;
    core_set_game_tick(&c, 20);
    fake_ms += 500;
    core_set_game_tick(&c, 30);
    // 10 ticks per 500 ms give a rate, so the zero below must come from the report of tick 0.
    ASSERT_GT(core_ticks_per_second(&c), 0.0f);
    core_set_game_tick(&c, 0);
    EXPECT_EQ(core_ticks_per_second(&c), 0.0f);
    EXPECT_EQ(core_game_tick(&c), 0u);
}

TEST_F(game_clock_test, unix_time_by_the_game_clock)
{
    u32 system_now = (u32)time(nullptr);
    u32 estimated = core_unix_time(&c);
    // Unsigned, so an estimate before system_now would wrap to a huge number and fail; 1 allows
    // for the second changing between the two reads.
    EXPECT_LE(estimated - system_now, 1u) << "the system clock until the game sends its time";

    c.clock.server_seconds = 800000000;
    c.clock.server_time_arrival = fake_ms;
    fake_ms += 2500;
    // The added constant moves server_seconds to the start of Unix time. Of the 2500 ms since
    // arrival only the 2 whole seconds count.
    EXPECT_EQ(core_unix_time(&c), 800000000u + 978307200u + 2u);
    c.clock.map_id = 1154;
    EXPECT_EQ(core_map_id(&c), 1154u);
}
