#include "host/dll_state.h"
#include "runtime/time.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <mmsystem.h>

namespace {
u32 fake_ms = 0;
u32 fake_ms_source() { return fake_ms; }
i64 no_counter() { return 0; }
} // namespace

TEST(time, sleep_intervals_fit_the_native_32_bit_request)
{
    struct { u32 ms; i64 units; } cases[] = {
        {0, 0}, {1, -10000}, {10, -100000}, {214748, -2147480064}, // single precision
        {214749, INT32_MIN}, {300000, INT32_MIN}, {0xFFFFFFFF, INT32_MIN},
    };
    for (auto& c : cases)
        EXPECT_EQ(sleep_interval_100ns(c.ms), c.units) << c.ms;
    // INT32_MIN × 100 ns is the longest sleep: 214.7483648 s.
    EXPECT_EQ(-sleep_interval_100ns(300000) * 100, 214748364800ll);
}

TEST(time, native_sleeps_sleep)
{
    ASSERT_EQ(time_resolve_native(), 1u);
    DWORD start = timeGetTime();
    sleep_ms(30);
    EXPECT_GE(timeGetTime() - start + 1, 30u);

    // An alertable sleep runs the thread's queued calls and returns early:
    // asked for twice the tests' deadline, it returns well within it.
    static bool ran = false;
    QueueUserAPC([](ULONG_PTR) { ran = true; }, GetCurrentThread(), 0);
    start = timeGetTime();
    sleep_ms_alertable(2 * WAIT_DEADLINE_MS);
    EXPECT_TRUE(ran);
    EXPECT_LT(timeGetTime() - start, WAIT_DEADLINE_MS);
}

TEST(time, xorshift96_from_its_start_words)
{
    xorshift96_reset();
    const u32 expected[] = {1588437975u, 2268752316u, 3071397075u, 1066942004u, 2996772340u};
    for (u32 e : expected)
        EXPECT_EQ(xorshift96(), e);
    xorshift96_reset();
    EXPECT_EQ(xorshift96(), expected[0]) << "the same sequence every time";
}

TEST(time, rand_float_stays_in_range)
{
    for (int i = 0; i < 10000; i++) {
        f32 v = rand_float(2.0f, 4.0f);
        ASSERT_GE(v, 2.0f);
        ASSERT_LT(v, 4.0f);
    }
}

TEST(time, clocks_and_their_fallback)
{
    time_set_sources(fake_ms_source, nullptr);
    fake_ms = 5000;
    EXPECT_EQ(time_now_ms(), 5000u);
    EXPECT_TRUE(time_elapsed(4000, 999));
    EXPECT_FALSE(time_elapsed(4000, 1000));
    EXPECT_TRUE(time_before(4000, 1001));
    EXPECT_FALSE(time_before(4000, 1000));

    time_set_sources(fake_ms_source, no_counter);
    EXPECT_EQ(time_qpc(1000), 5000u) << "without a counter the multimedia timer stands in";
    EXPECT_EQ(time_qpc(1000000), 5000000u);
    time_set_sources(nullptr, nullptr);

    u64 a = time_qpc(1000000);
    Sleep(20);
    u64 b = time_qpc(1000000);
    EXPECT_GE(b - a, 15000u);
    EXPECT_GT(g_dll.qpc_frequency, 0);
}
