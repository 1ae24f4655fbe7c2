#include "runtime/perf_counters.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// What a percentile must be: the top of the bucket that holds the value at
// rank ceil(fraction × n) of the sorted values, capped by the longest; in
// the last bucket, which has no top, the longest.
u64 expected_percentile(std::vector<u64> values, f64 fraction)
{
    std::sort(values.begin(), values.end());
    size_t rank = (size_t)(fraction * (f64)values.size());
    if ((f64)rank < fraction * (f64)values.size() || rank == 0)
        rank++;
    u64 value = values[rank - 1];
    if (perf_bucket_of(value) == PERF_BUCKETS - 1)
        return values.back();
    return std::min(perf_bucket_top(perf_bucket_of(value)), values.back());
}

perf_histogram* fresh()
{
    static perf_histogram h;
    perf_histogram_reset(&h);
    return &h;
}

} // namespace

TEST(perf_counters, each_bucket_holds_the_values_up_to_its_top_and_no_more_than_a_sixteenth_above_the_bottom)
{
    for (u32 b = 0; b + 1 < PERF_BUCKETS; b++) {
        u64 top = perf_bucket_top(b);
        ASSERT_EQ(perf_bucket_of(top), b) << b;
        ASSERT_EQ(perf_bucket_of(top + 1), b + 1) << b;
        u64 bottom = b ? perf_bucket_top(b - 1) + 1 : 0;
        // The error a percentile may carry: a value reads as its bucket's top.
        ASSERT_LE(top - bottom, bottom / PERF_SUB_BUCKETS) << b;
    }
    // Beyond the range every value is in the last bucket.
    EXPECT_EQ(perf_bucket_of(~0ull), (u32)PERF_BUCKETS - 1);
    EXPECT_EQ(perf_bucket_of(1ull << 50), (u32)PERF_BUCKETS - 1);
}

TEST(perf_counters, percentiles_median_p99_and_longest_of_a_table_of_distributions)
{
    struct distribution {
        const char* name;
        std::vector<u64> values;
    };
    std::vector<distribution> cases;
    {
        distribution d{"1 to 100", {}};
        for (u64 v = 1; v <= 100; v++)
            d.values.push_back(v);
        cases.push_back(d);
    }
    {
        // The p99 of frames at 300 µs with one frame in a hundred at 5 ms.
        distribution d{"one slow in a hundred", std::vector<u64>(990, 300000)};
        d.values.insert(d.values.end(), 10, 5000000);
        cases.push_back(d);
    }
    {
        // Eleven slow frames in a thousand: the p99 is a slow one.
        distribution d{"eleven slow in a thousand", std::vector<u64>(989, 300000)};
        d.values.insert(d.values.end(), 11, 5000000);
        cases.push_back(d);
    }
    {
        distribution d{"single value", {777}};
        cases.push_back(d);
    }
    {
        distribution d{"zeros and a value past the range", std::vector<u64>(5, 0)};
        d.values.push_back(1ull << 52);
        cases.push_back(d);
    }
    {
        distribution d{"spread", {}};
        u64 x = 12345;
        for (int i = 0; i < 5000; i++) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            d.values.push_back((x >> 33) % 3000000);
        }
        cases.push_back(d);
    }
    for (const distribution& d : cases) {
        perf_histogram* h = fresh();
        for (u64 v : d.values)
            perf_histogram_add(h, v);
        std::vector<u64> sorted = d.values;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(h->count, d.values.size()) << d.name;
        EXPECT_EQ(h->longest, sorted.back()) << d.name;
        for (f64 fraction : {0.0, 0.5, 0.9, 0.99, 1.0}) {
            u64 got = perf_histogram_percentile(h, fraction);
            EXPECT_EQ(got, expected_percentile(d.values, fraction)) << d.name << " at " << fraction;
        }
        EXPECT_EQ(perf_histogram_percentile(h, 1.0), sorted.back()) << d.name;
    }
    // The hand-worked figures of 1 to 100: the 50th value lies in [50, 51],
    // the 99th in [96, 99].
    perf_histogram* h = fresh();
    for (u64 v = 1; v <= 100; v++)
        perf_histogram_add(h, v);
    EXPECT_EQ(perf_histogram_percentile(h, 0.5), 51u);
    EXPECT_EQ(perf_histogram_percentile(h, 0.99), 99u);
    EXPECT_EQ(perf_histogram_percentile(h, 1.0), 100u);
    // One slow frame in a hundred is the p99's edge, not above it.
    h = fresh();
    for (int i = 0; i < 99; i++)
        perf_histogram_add(h, 10);
    perf_histogram_add(h, 100000);
    EXPECT_EQ(perf_histogram_percentile(h, 0.99), 10u);
    perf_histogram_add(h, 100000);
    EXPECT_GE(perf_histogram_percentile(h, 0.99), 100000u);
}

TEST(perf_counters, a_reset_empties_counts_and_the_longest)
{
    perf_histogram* h = fresh();
    EXPECT_EQ(perf_histogram_percentile(h, 0.5), 0u);
    EXPECT_EQ(perf_histogram_percentile(h, 1.0), 0u);
    perf_histogram_add(h, 90000);
    perf_histogram_add(h, 70);
    perf_histogram_reset(h);
    EXPECT_EQ(h->count, 0u);
    EXPECT_EQ(h->sum, 0u);
    EXPECT_EQ(perf_histogram_percentile(h, 0.99), 0u);
    perf_histogram_add(h, 40);
    EXPECT_EQ(h->longest, 40u);
    EXPECT_EQ(perf_histogram_percentile(h, 0.5), 40u);
    EXPECT_EQ(perf_histogram_percentile(h, 1.0), 40u);
}

TEST(perf_counters, adds_from_many_threads_are_all_counted_and_the_longest_is_exact)
{
    perf_histogram* h = fresh();
    const int THREADS = 4, PER_THREAD = 50000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([h, t] {
            for (int i = 0; i < PER_THREAD; i++)
                perf_histogram_add(h, (u64)(i % 1000) + (u64)t * 1000000);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(h->count, (u64)THREADS * PER_THREAD);
    EXPECT_EQ(h->longest, 999u + (THREADS - 1) * 1000000u);
    u64 in_buckets = 0;
    for (u64 b : h->buckets)
        in_buckets += b;
    EXPECT_EQ(in_buckets, h->count);
}

TEST(perf_counters, only_the_render_threads_waits_are_counted_and_they_add_up_per_frame)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    perf_histogram_reset(&g_perf.render_lock_wait);
    perf_histogram_reset(&g_perf.render_lock_frame);
    perf_frame_begin(); // this thread presents

    // Free: an immediate acquire is no wait.
    perf_lock_enter(&cs);
    LeaveCriticalSection(&cs);
    EXPECT_EQ(g_perf.render_lock_wait.count, 0u);

    // Held by another thread until this one is queued on it.
    auto contend = [&cs](bool from_render_thread) {
        std::atomic<bool> held{false};
        std::thread holder([&] {
            EnterCriticalSection(&cs);
            held = true;
            wait_until([&] { return cs.LockCount > 0; }, 20000);
            LeaveCriticalSection(&cs);
        });
        while (!held)
            Sleep(1);
        if (from_render_thread) {
            perf_lock_enter(&cs);
            LeaveCriticalSection(&cs);
        } else {
            std::thread other([&] {
                perf_lock_enter(&cs);
                LeaveCriticalSection(&cs);
            });
            other.join();
        }
        holder.join();
    };
    contend(false);
    EXPECT_EQ(g_perf.render_lock_wait.count, 0u);
    contend(true);
    contend(true);
    EXPECT_EQ(g_perf.render_lock_wait.count, 2u);
    EXPECT_GT(g_perf.render_lock_wait.longest, 0u);
    perf_frame_end();
    ASSERT_EQ(g_perf.render_lock_frame.count, 1u);
    // The frame's figure is the sum of its waits.
    EXPECT_EQ(g_perf.render_lock_frame.sum, g_perf.render_lock_wait.sum);
    // A frame without waits counts 0.
    perf_frame_begin();
    perf_frame_end();
    EXPECT_EQ(g_perf.render_lock_frame.count, 2u);
    EXPECT_EQ(g_perf.render_lock_frame.sum, g_perf.render_lock_wait.sum);
    DeleteCriticalSection(&cs);
}

TEST(perf_counters, each_frame_gets_the_hook_time_since_the_last)
{
    perf_frame_begin();
    perf_frame_end();
    perf_histogram_reset(&g_perf.hooks_frame);
    struct frame_case {
        std::vector<u64> hook_calls;
        u64 per_frame;
    } frames[] = {{{100, 250}, 350}, {{}, 0}, {{7}, 7}};
    for (const frame_case& f : frames) {
        perf_frame_begin();
        for (u64 t : f.hook_calls)
            perf_hook_add(t);
        perf_frame_end();
    }
    EXPECT_EQ(g_perf.hooks_frame.count, 3u);
    EXPECT_EQ(g_perf.hooks_frame.sum, 357u);
    EXPECT_EQ(g_perf.hooks_frame.longest, 350u);
    EXPECT_EQ(perf_histogram_percentile(&g_perf.hooks_frame, 0.5), 7u);
}

TEST(perf_counters, the_summary_line_reads_in_microseconds)
{
    perf_histogram* h = fresh();
    for (u64 v : {2000, 3000, 31000})
        perf_histogram_add(h, v);
    char line[160];
    // 1000 ticks a microsecond; the median 3000 reads as its bucket top 3071;
    // 31000 ticks lie in the bucket [30720, 31743],
    // which the longest caps.
    u32 n = perf_summary_line("overlay frame", h, 1e9, line, sizeof line);
    EXPECT_STREQ(line, "perf: overlay frame: 3 samples, median 3.1 us, p99 31.0 us, longest 31.0 us");
    EXPECT_EQ(n, strlen(line));
    // A short buffer truncates and reports what it holds.
    EXPECT_EQ(perf_summary_line("overlay frame", h, 1e9, line, 10), 9u);
    EXPECT_STREQ(line, "perf: ove");
}
