#include "runtime/core.h"
#include "runtime/perf_counters.h"
#include "runtime/time.h"
#include "runtime/worker_threads.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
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

// Passes every 100 ms from 10 s before the timer's wrap to 10 s after it:
// the window still closes once a second, ten passes each, across the wrap.
TEST(pacer, the_pass_window_closes_each_second_across_the_timer_wrap)
{
    time_set_sources(fake_ms_source, nullptr);
    tick_pass_stats stats = {};
    u32 closed = 0;
    for (u64 t = 0x100000000ull - 10000; t < 0x100000000ull + 10000; t += 100) {
        fake_ms = (u32)t;
        stats.window_passes++;
        u64 mark = stats.next_second_mark;
        tick_window_update(&stats);
        if (stats.next_second_mark == mark)
            continue;
        closed++;
        if (closed > 2) {
            ASSERT_EQ(stats.last_window_passes, 10u) << "at " << std::hex << t;
        }
    }
    EXPECT_GE(closed, 19u);
    EXPECT_LE(closed, 20u);
    time_set_sources(nullptr, nullptr);
}

TEST(worker_threads, run_in_order_keep_pacing_and_stop)
{
    ASSERT_EQ(worker_threads_start(nullptr), 1u);
    HANDLE handles[3];
    HANDLE* slots[3] = {&g_core.threads.apc_thread, &g_core.threads.tick10_thread, &g_core.threads.tick100_thread};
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

    u64 passes10 = g_core.threads.tick10_stats.total_passes;
    u64 passes100 = g_core.threads.tick100_stats.total_passes;
    EXPECT_TRUE(wait_until([passes10] { return g_core.threads.tick10_stats.total_passes > passes10; }))
        << "the 10 ms thread keeps passing";
    EXPECT_TRUE(wait_until([passes100] { return g_core.threads.tick100_stats.total_passes > passes100; }));

    core_stop(&g_core);
    EXPECT_EQ(g_core.render.ui_hidden, 1u);
    EXPECT_EQ(apc_queue([](ULONG_PTR) {}, 0), 0u) << "no APC thread after the stop";
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, WAIT_DEADLINE_MS), WAIT_OBJECT_0) << "all three ended";
    for (HANDLE h : handles)
        CloseHandle(h);
    g_core.render.ui_hidden = 0;
}

TEST(worker_threads, stop_before_start_only_hides_the_overlay)
{
    g_core.threads.apc_thread = g_core.threads.tick10_thread = g_core.threads.tick100_thread = HANDLE_NONE;
    core_stop(&g_core);
    EXPECT_EQ(g_core.render.ui_hidden, 1u);
    EXPECT_EQ(g_core.threads.apc_thread, HANDLE_NONE);
    g_core.render.ui_hidden = 0;
}

TEST(worker_threads, os_version_comes_from_the_native_layer)
{
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_EQ(os_version(&info), 0);
    EXPECT_GE(info.dwMajorVersion, 6u);
}

// ---- the APC thread's calls ------------------------------------------------------------------

namespace {

void CALLBACK nothing(ULONG_PTR) {}

// An APC thread of the test's own, as start-up starts it.
struct apc_worker {
    HANDLE handle = nullptr;
    apc_worker()
    {
        handle = CreateThread(nullptr, 0, apc_thread_proc, nullptr, CREATE_SUSPENDED, nullptr);
        g_core.threads.apc_thread = handle;
        ResumeThread(handle);
    }
    // Ends it the way core_stop does; true when it ended.
    bool stop()
    {
        g_core.threads.apc_thread = HANDLE_NONE;
        QueueUserAPC(nothing, handle, 0);
        bool ended = WaitForSingleObject(handle, 5000) == WAIT_OBJECT_0;
        CloseHandle(handle);
        handle = nullptr;
        return ended;
    }
    ~apc_worker()
    {
        if (handle)
            stop();
    }
};

bool wait_for(const std::function<bool()>& condition, DWORD ms = 10000)
{
    for (DWORD waited = 0; !condition(); waited += 5) {
        if (waited >= ms)
            return false;
        Sleep(5);
    }
    return true;
}

#define CALL_THREADS 4
#define CALLS_PER_THREAD 5000
// Queued (and woken for) instead of posted: every so often.
#define QUEUED_EVERY 97

std::vector<u64> ran;
DWORD ran_on;

void CALLBACK record(ULONG_PTR value)
{
    ran.push_back(value);
    ran_on = GetCurrentThreadId();
}

} // namespace

TEST(apc_calls, posted_and_queued_calls_from_many_threads_run_in_one_order_on_the_apc_thread)
{
    ran.clear();
    apc_worker worker;
    std::vector<std::thread> threads;
    for (u64 t = 0; t < CALL_THREADS; t++)
        threads.emplace_back([t] {
            for (u64 i = 0; i < CALLS_PER_THREAD; i++) {
                ULONG_PTR v = (ULONG_PTR)((t << 32) | i);
                ASSERT_EQ(i % QUEUED_EVERY == 0 ? apc_queue(record, v) : apc_post(record, v), 1u);
            }
        });
    for (std::thread& t : threads)
        t.join();
    ASSERT_EQ(apc_drain_wait(10000), 1u);
    ASSERT_EQ(ran.size(), (size_t)CALL_THREADS * CALLS_PER_THREAD);
    u64 next[CALL_THREADS] = {};
    for (u64 v : ran) {
        u64 t = v >> 32;
        ASSERT_EQ(v & 0xFFFFFFFFull, next[t]++) << "thread " << t;
    }
    EXPECT_EQ(ran_on, GetThreadId(worker.handle));
    EXPECT_TRUE(worker.stop());
}

namespace {

HANDLE release;
void CALLBACK hold(ULONG_PTR) { WaitForSingleObject(release, 20000); }
std::atomic<u32> counted{0};
void CALLBACK count(ULONG_PTR) { counted++; }
u32 seen_by_queued = 0;
void CALLBACK look(ULONG_PTR) { seen_by_queued = counted; }
u32 barrier_on_apc_thread = 99;
void CALLBACK barrier_inside(ULONG_PTR) { barrier_on_apc_thread = apc_drain_wait(10000); }

} // namespace

TEST(apc_calls, a_queued_call_runs_after_every_post_before_it_and_the_barrier_waits_for_all)
{
    counted = 0;
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // Without an APC thread nothing is taken and nobody is waited for.
    g_core.threads.apc_thread = HANDLE_NONE;
    EXPECT_EQ(apc_post(count, 0), 0u);
    EXPECT_EQ(apc_queue(count, 0), 0u);
    EXPECT_EQ(apc_drain_wait(10000), 0u);

    apc_worker worker;
    ASSERT_EQ(apc_queue(hold, 0), 1u);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(apc_post(count, 0), 1u);
    ASSERT_EQ(apc_queue(look, 0), 1u);
    EXPECT_EQ(apc_drain_wait(50), 0u) << "the thread is held: the deadline passes";
    EXPECT_EQ(counted, 0u);
    SetEvent(release);
    EXPECT_EQ(apc_drain_wait(10000), 1u);
    EXPECT_EQ(counted, 300u) << "the calls refused without a thread never ran";
    EXPECT_EQ(seen_by_queued, 300u) << "the queued call ran after the posts before it";

    // On the APC thread itself the barrier does not wait for itself.
    ASSERT_EQ(apc_queue(barrier_inside, 0), 1u);
    EXPECT_EQ(apc_drain_wait(10000), 1u);
    EXPECT_EQ(barrier_on_apc_thread, 0u);
    EXPECT_TRUE(worker.stop());
    CloseHandle(release);
}

// Every APC_LATENCY_SAMPLE_EVERY-th post is timed from the post to its run:
// with the thread held, each sample is at least as long as the hold after it.
TEST(apc_calls, the_latency_of_sampled_posts_covers_the_time_the_thread_was_held)
{
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    perf_histogram_reset(&g_perf.apc_latency);
    apc_worker worker;
    ASSERT_EQ(apc_queue(hold, 0), 1u);
    const int POSTS = 4 * APC_LATENCY_SAMPLE_EVERY;
    for (int i = 0; i < POSTS; i++)
        ASSERT_EQ(apc_post(count, 0), 1u);
    const f64 HELD_SECONDS = 0.05;
    f64 rate = perf_ticks_per_second();
    u64 posted = perf_clock();
    while ((f64)(perf_clock() - posted) < HELD_SECONDS * rate)
        Sleep(1);
    SetEvent(release);
    EXPECT_EQ(apc_drain_wait(10000), 1u);
    // Pushes include the probes: at least POSTS / (SAMPLE_EVERY + 1) of them.
    EXPECT_GE(g_perf.apc_latency.count, (u64)(POSTS / (APC_LATENCY_SAMPLE_EVERY + 1)));
    EXPECT_LE(g_perf.apc_latency.count, (u64)(POSTS / APC_LATENCY_SAMPLE_EVERY + 1));
    EXPECT_GE((f64)perf_histogram_percentile(&g_perf.apc_latency, 0.0), HELD_SECONDS * rate);
    EXPECT_TRUE(worker.stop());
    CloseHandle(release);
}

// A call queued before the thread begins runs in the wake that comes at the
// thread's start, before its body: there too the barrier must know it is on
// the APC thread, or it waits out its whole deadline for itself.
TEST(apc_calls, a_barrier_in_a_call_run_before_the_threads_body_does_not_wait_for_itself)
{
    barrier_on_apc_thread = 99;
    HANDLE thread = CreateThread(nullptr, 0, apc_thread_proc, nullptr, CREATE_SUSPENDED, nullptr);
    g_core.threads.apc_thread = thread;
    ASSERT_EQ(apc_queue(barrier_inside, 0), 1u);
    ResumeThread(thread);
    // Shorter than the inner barrier's 10 s: waiting for itself, it would
    // hold this one past its deadline.
    EXPECT_EQ(apc_drain_wait(5000), 1u);
    EXPECT_EQ(barrier_on_apc_thread, 0u);
    g_core.threads.apc_thread = HANDLE_NONE;
    QueueUserAPC(nothing, thread, 0);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

namespace {

HANDLE woken;
void CALLBACK signal_set(ULONG_PTR) { SetEvent(woken); }

} // namespace

// Asleep, the thread would not look again for 214 s: the post that ends the
// pause must wake it, and so must core_stop.
TEST(apc_calls, asleep_for_want_of_calls_the_thread_wakes_for_the_next_post_and_for_the_stop)
{
    woken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    apc_worker worker;
    HANDLE thread;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), worker.handle, GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(wait_for([] { return apc_thread_asleep() == 1; }));
    ASSERT_EQ(apc_post(signal_set, 0), 1u);
    EXPECT_EQ(WaitForSingleObject(woken, 10000), WAIT_OBJECT_0);

    ASSERT_TRUE(wait_for([] { return apc_thread_asleep() == 1; }));
    worker.handle = nullptr; // core_stop closes the handle
    core_stop(&g_core);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(woken);
    g_core.render.ui_hidden = 0;
}
