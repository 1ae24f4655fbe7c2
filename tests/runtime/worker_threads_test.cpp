#include "runtime/core.h"
#include "runtime/time.h"
#include "runtime/worker_threads.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

u32 fake_ms = 1000;
u32 fake_ms_source() { return fake_ms; }

pacer make_pacer(i64 period, i64 deadline)
{
    pacer p = {period, -period, period, deadline, 0};
    return p;
}

std::vector<std::string> warnings(const log_capture& log)
{
    std::vector<std::string> out;
    for (auto& line : log.lines())
        out.push_back(line.substr(line.find(": ") + 2));
    return out;
}

} // namespace

TEST(pacer, an_overrun_skips_the_missed_periods)
{
    // The step sleeps its 10 ms, then the pass's 35 ms of work put it 35 ms
    // past the deadline: three periods skipped, 5 ms remain to sleep.
    pacer p = make_pacer(10, 1000);
    pacer_advance(&p, 1035, 0);
    EXPECT_EQ(p.sleep, 5);
    EXPECT_EQ(p.deadline, 1040);
    EXPECT_EQ(p.period, 10);
}

TEST(pacer, sleeps_are_clamped_to_the_period)
{
    struct { i64 now; i64 sleep; i64 deadline; } cases[] = {
        {1000, 10, 1010}, // on time: a whole period
        {1003, 7, 1010},  // 3 ms of work
        {995, 10, 1010},  // early but within one period: clamped to the period
        {1010, 0, 1010},  // exactly one period late
        {1011, 9, 1020},
    };
    for (auto& c : cases) {
        pacer p = make_pacer(10, 1000);
        pacer_advance(&p, c.now, 0);
        EXPECT_EQ(p.sleep, c.sleep) << c.now;
        EXPECT_EQ(p.deadline, c.deadline) << c.now;
    }
}

TEST(pacer, a_backward_jump_doubles_the_period_once_and_warns_once)
{
    log_capture log;
    u32 saved = g_core.qpc_variance;
    pacer p = make_pacer(10, 1000);
    pacer_advance(&p, 950, 0); // the counter stepped back 50 ms
    EXPECT_EQ(p.period, 20);
    EXPECT_EQ(p.threshold, -20);
    EXPECT_EQ(p.deadline, 970) << "re-synchronised: now + the new period";
    EXPECT_EQ(g_core.qpc_variance, 1u);
    std::string id = std::to_string(GetCurrentThreadId());
    EXPECT_EQ(warnings(log), (std::vector<std::string>{
                                 "warning: thread " + id + " queryperformancecounter timer not invariant",
                                 "warning: thread " + id + " time adjustment"}));

    // The next steps run normally from there: no further doubling.
    for (i64 now = 970; now < 1100; now += 20)
        pacer_advance(&p, now, 0);
    EXPECT_EQ(p.period, 20);

    // A second jump doubles again and writes only the adjustment line.
    pacer_advance(&p, p.deadline - 100, 0);
    EXPECT_EQ(p.period, 40);
    EXPECT_EQ(p.threshold, -40);
    auto lines = warnings(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "warning: thread " + id + " time adjustment");
    g_core.qpc_variance = saved;
}

TEST(pacer, a_multimedia_timer_going_back_is_reported_once)
{
    log_capture log;
    pacer p = make_pacer(10, 1000);
    pacer_advance(&p, 1000, 50000);
    pacer_advance(&p, 1010, 40000);
    pacer_advance(&p, 1020, 30000);
    EXPECT_EQ(g_core.timegettime_variance, 1u);
    auto lines = warnings(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "warning: thread " + std::to_string(GetCurrentThreadId()) +
                            " timegettime timer not invariant");
}

TEST(pacer, the_pass_window_closes_each_second)
{
    time_set_sources(fake_ms_source, nullptr);
    tick_pass_stats stats = {};
    fake_ms = 5000;
    stats.window_passes = 1;
    tick_window_update(&stats);
    EXPECT_EQ(stats.next_second_mark, 6000u) << "the first pass opens the first window";
    EXPECT_EQ(stats.last_window_passes, 1u);
    EXPECT_EQ(stats.window_passes, 0u);
    stats.window_passes = 100;
    fake_ms = 7000;
    tick_window_update(&stats);
    EXPECT_EQ(stats.window_passes, 100u) << "the first window lasts until 2000 ms after the first pass";
    fake_ms = 7001;
    tick_window_update(&stats);
    EXPECT_EQ(stats.last_window_passes, 100u);
    EXPECT_EQ(stats.window_passes, 0u);
    EXPECT_EQ(stats.next_second_mark, 7000u) << "the mark advances by exactly 1000 ms";
    time_set_sources(nullptr, nullptr);
}

TEST(worker_threads, run_in_order_keep_pacing_and_stop)
{
    ASSERT_EQ(worker_threads_start(nullptr), 1u);
    HANDLE handles[3];
    HANDLE* slots[3] = {&g_core.apc_thread, &g_core.tick10_thread, &g_core.tick100_thread};
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), *slots[i], GetCurrentProcess(), &handles[i],
                                    0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetThreadPriority(handles[2]), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(GetThreadPriority(handles[1]), THREAD_PRIORITY_NORMAL);

    // Queued calls run one after another, in queue order, on one thread.
    static std::vector<int> order;
    static DWORD runner = 0;
    static std::atomic<int> done{0};
    order.clear();
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(apc_queue(
                      [](ULONG_PTR n) {
                          order.push_back((int)n);
                          runner = GetCurrentThreadId();
                          done++;
                      },
                      (ULONG_PTR)i),
                  1u);
    ASSERT_TRUE(wait_until([] { return done == 1000; })) << done;
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(order[i], i);
    EXPECT_EQ(runner, GetThreadId(handles[0]));

    u64 passes10 = g_core.tick10_stats.total_passes;
    u64 passes100 = g_core.tick100_stats.total_passes;
    EXPECT_TRUE(wait_until([passes10] { return g_core.tick10_stats.total_passes > passes10; }))
        << "the 10 ms thread keeps passing";
    EXPECT_TRUE(wait_until([passes100] { return g_core.tick100_stats.total_passes > passes100; }));

    core_stop(&g_core);
    EXPECT_EQ(g_core.ui_hidden, 1u);
    EXPECT_EQ(apc_queue([](ULONG_PTR) {}, 0), 0u) << "no APC thread after the stop";
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, WAIT_DEADLINE_MS), WAIT_OBJECT_0) << "all three ended";
    for (HANDLE h : handles)
        CloseHandle(h);
    g_core.ui_hidden = 0;
}

TEST(worker_threads, stop_before_start_only_hides_the_overlay)
{
    g_core.apc_thread = g_core.tick10_thread = g_core.tick100_thread = HANDLE_NONE;
    core_stop(&g_core);
    EXPECT_EQ(g_core.ui_hidden, 1u);
    EXPECT_EQ(g_core.apc_thread, HANDLE_NONE);
    g_core.ui_hidden = 0;
}

TEST(worker_threads, os_version_comes_from_the_native_layer)
{
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_EQ(os_version(&info), 0);
    EXPECT_GE(info.dwMajorVersion, 6u);
}
