#include "runtime/dll_state.h"
#include "runtime/time.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <mmsystem.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
u32 fake_ms = 0;
u32 fake_ms_source() { return fake_ms; }
i64 no_counter() { return 0; }

const u64 WRAP = 1ull << 32;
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

TEST(time, the_clock_counts_on_across_the_32_bit_wrap)
{
    // The 32-bit timer's readings, one after another, and the count they give.
    struct { u32 timer; u64 count; } steps[] = {
        {0xFFFFFF00u, 0xFFFFFF00u},
        {0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x00000000u, WRAP},              // the wrap: on, not back by 49.7 days
        {0x00000100u, WRAP + 0x100},
        {0x000000F0u, WRAP + 0xF0},       // a reading a little older stays behind, no wrap
        {0x00000200u, WRAP + 0x200},
        {0x7FFFFFFFu, WRAP + 0x7FFFFFFF},
        {0xFFFFFFF0u, 2 * WRAP - 0x10},
        {0x00000005u, 2 * WRAP + 5},      // the second wrap
    };
    fake_ms = 0xFFFFF000u;
    time_set_sources(fake_ms_source, nullptr); // starts a fresh count
    EXPECT_EQ(time_now_ms(), 0xFFFFF000u);
    for (auto& step : steps) {
        fake_ms = step.timer;
        EXPECT_EQ(time_now_ms(), step.count) << std::hex << step.timer;
    }

    // Spans across the wrap, 0x100 ms before it to 0x100 ms after it; and
    // the fallback of the counter clock.
    time_set_sources(fake_ms_source, no_counter);
    fake_ms = 0xFFFFFF00u;
    u64 before_wrap = time_now_ms();
    fake_ms = 0x100;
    EXPECT_TRUE(time_elapsed(before_wrap, 0x1FF));
    EXPECT_FALSE(time_elapsed(before_wrap, 0x200));
    EXPECT_TRUE(time_before(before_wrap, 0x201));
    EXPECT_FALSE(time_before(before_wrap, 0x200));
    // In single precision, as the fallback takes it: steps of 512 ms here.
    EXPECT_NEAR((f64)time_qpc(1000), (f64)(WRAP + 0x100), 1024.0) << "the fallback counts on too";

    // The timer not yet wrapped, the deadline past the wrap: 0x80 ms of 0x200
    // gone, so not elapsed and still before it.
    time_set_sources(fake_ms_source, nullptr);
    fake_ms = 0xFFFFFF00u;
    before_wrap = time_now_ms();
    fake_ms = 0xFFFFFF80u;
    EXPECT_FALSE(time_elapsed(before_wrap, 0x200)) << "the deadline lies beyond the wrap";
    EXPECT_TRUE(time_before(before_wrap, 0x200));
    fake_ms = 0x101; // and past it
    EXPECT_TRUE(time_elapsed(before_wrap, 0x200));
    EXPECT_FALSE(time_before(before_wrap, 0x200));

    // A new source starts its own count from its first reading.
    time_set_sources(fake_ms_source, nullptr);
    fake_ms = 5000;
    EXPECT_EQ(time_now_ms(), 5000u);
    time_set_sources(nullptr, nullptr);
}

// Each reading of this source is one millisecond after the one before it,
// whichever thread takes it; the thread remembers the full value it read.
std::atomic<u64> shared_clock;
thread_local u64 last_read;
u32 advancing_source()
{
    u64 v = shared_clock.fetch_add(1);
    last_read = v;
    // Now and then the thread stops between its reading and the count, so
    // that others publish newer readings meanwhile.
    if (v % 5 == 0)
        SwitchToThread();
    return (u32)v;
}

TEST(time, threads_reading_across_the_wrap_each_get_their_own_reading)
{
    const u32 threads_count = 8, reads = 20000;
    // The wrap falls in the middle of the readings.
    shared_clock = WRAP - threads_count * reads / 2;
    time_set_sources(advancing_source, nullptr);
    std::atomic<u32> wrong{0}, backwards{0};
    std::atomic<u64> first_wrong_read{0}, first_wrong_count{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < threads_count; t++)
        threads.emplace_back([&] {
            u64 previous = 0;
            for (u32 i = 0; i < reads; i++) {
                u64 now = time_now_ms();
                if (now != last_read && !wrong++) {
                    first_wrong_read = last_read;
                    first_wrong_count = now;
                }
                backwards += now < previous;
                previous = now;
            }
        });
    for (auto& t : threads)
        t.join();
    time_set_sources(nullptr, nullptr);
    EXPECT_EQ(shared_clock.load(), WRAP + threads_count * reads / 2) << "the readings crossed the wrap";
    EXPECT_EQ(wrong.load(), 0u) << "read " << std::hex << first_wrong_read << ", counted " << first_wrong_count;
    EXPECT_EQ(backwards.load(), 0u);
}
