/*
 * Sorts tick durations into logarithmic buckets with atomic adds, and turns them into microseconds
 * only when a summary is written. The presenting thread brackets a frame with perf_frame_begin,
 * which notes its thread id and clears the lock total, and perf_frame_end, which files that total
 * and the hook time gained. In between, perf_lock_enter adds that thread's contended waits to the
 * total. perf_summary_log then scales the histograms in g_perf by one tick rate, measured from the
 * readings perf_clock_calibrate stored.
 */
#include "runtime/perf_counters.h"
#include "runtime/debug_log.h"
#include "runtime/time.h"

#include <stdio.h>

perf_counters g_perf;

// The exact range is 2^PERF_EXACT_SHIFT values, and each octave above it
// keeps its top PERF_SUB_SHIFT bits below the leading one.
#define PERF_EXACT_SHIFT 5
#define PERF_SUB_SHIFT 4
// The bucket arithmetic mixes these shifts with the header's counts, so both must change together.
static_assert(1u << PERF_EXACT_SHIFT == PERF_EXACT_BUCKETS);
static_assert(1u << PERF_SUB_SHIFT == PERF_SUB_BUCKETS);

// 100 has its leading bit at octave 6; 100 >> 2 is 25, whose low four bits are 9, so the bucket is
// 32 + 16 + 9 = 57.
u32 perf_bucket_of(u64 value)
{
    // This also keeps 0 away from __builtin_clzll, whose result is undefined for it.
    if (value < PERF_EXACT_BUCKETS)
        return (u32)value;
    u32 octave = 63u - (u32)__builtin_clzll(value); // >= PERF_EXACT_SHIFT
    u32 sub = (u32)(value >> (octave - PERF_SUB_SHIFT)) & (PERF_SUB_BUCKETS - 1);
    u32 bucket = PERF_EXACT_BUCKETS + (octave - PERF_EXACT_SHIFT) * PERF_SUB_BUCKETS + sub;
    return bucket < PERF_BUCKETS ? bucket : PERF_BUCKETS - 1;
}

// Inverse of perf_bucket_of: bucket 57 gives octave 6, sub 9 and step 4, so it holds 100 to 103
// and the result is 103.
u64 perf_bucket_top(u32 bucket)
{
    if (bucket < PERF_EXACT_BUCKETS)
        return bucket;
    u32 octave = PERF_EXACT_SHIFT + (bucket - PERF_EXACT_BUCKETS) / PERF_SUB_BUCKETS;
    u64 sub = (bucket - PERF_EXACT_BUCKETS) % PERF_SUB_BUCKETS;
    u64 step = 1ull << (octave - PERF_SUB_SHIFT);
    return (PERF_SUB_BUCKETS + sub) * step + step - 1;
}

void perf_histogram_add(perf_histogram* h, u64 value)
{
    __atomic_fetch_add(&h->buckets[perf_bucket_of(value)], 1ull, __ATOMIC_RELAXED);
    __atomic_fetch_add(&h->sum, value, __ATOMIC_RELAXED);
    __atomic_fetch_add(&h->count, 1ull, __ATOMIC_RELAXED);
    u64 longest = __atomic_load_n(&h->longest, __ATOMIC_RELAXED);
    // A failed exchange reloads longest, so the loop ends once this value is stored or another
    // thread has stored one at least as large.
    while (value > longest &&
           !__atomic_compare_exchange_n(&h->longest, &longest, value, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

u64 perf_histogram_percentile(const perf_histogram* h, f64 fraction)
{
    // The buckets, not the count: a value being added may be counted in one
    // and not yet in the other.
    u64 total = 0;
    for (u32 b = 0; b < PERF_BUCKETS; b++)
        total += __atomic_load_n(&h->buckets[b], __ATOMIC_RELAXED);
    u64 longest = __atomic_load_n(&h->longest, __ATOMIC_RELAXED);
    if (!total)
        return 0;
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    f64 exact = fraction * (f64)total;
    // Rounds up, and to at least 1: ten samples at 0.99 give 9.9 and so rank 10, while fraction 0
    // gives the first sample.
    u64 rank = (u64)exact;
    if ((f64)rank < exact || rank == 0)
        rank++;
    u64 seen = 0;
    for (u32 b = 0; b < PERF_BUCKETS; b++) {
        seen += __atomic_load_n(&h->buckets[b], __ATOMIC_RELAXED);
        if (seen >= rank) {
            u64 top = perf_bucket_top(b);
            // The last bucket also takes clamped values, so its computed top may be too low for
            // them. Elsewhere the cap keeps a lone sample of 100 from reading as 103.
            return b == PERF_BUCKETS - 1 || top > longest ? longest : top;
        }
    }
    // Reached when the second pass counts fewer samples than the first, as when a reset runs
    // between them.
    return longest;
}

void perf_histogram_reset(perf_histogram* h)
{
    for (u32 b = 0; b < PERF_BUCKETS; b++)
        __atomic_store_n(&h->buckets[b], 0ull, __ATOMIC_RELAXED);
    __atomic_store_n(&h->count, 0ull, __ATOMIC_RELAXED);
    __atomic_store_n(&h->sum, 0ull, __ATOMIC_RELAXED);
    __atomic_store_n(&h->longest, 0ull, __ATOMIC_RELAXED);
}

// The reference pair of perf_clock_calibrate: cycle counter and performance
// counter in microseconds.
static u64 reference_ticks, reference_us;

void perf_clock_calibrate()
{
    __atomic_store_n(&reference_us, time_qpc(1000000), __ATOMIC_RELAXED);
    __atomic_store_n(&reference_ticks, perf_clock(), __ATOMIC_RELAXED);
}

// Shorter than this since the reference, the rate is measured afresh.
#define PERF_CALIBRATE_MIN_US 100000
#define PERF_CALIBRATE_SLEEP_MS 20

f64 perf_ticks_per_second()
{
    u64 us0 = __atomic_load_n(&reference_us, __ATOMIC_RELAXED);
    u64 ticks0 = __atomic_load_n(&reference_ticks, __ATOMIC_RELAXED);
    u64 us = time_qpc(1000000);
    // Zero reference_ticks means no calibration has run.
    if (!ticks0 || us < us0 + PERF_CALIBRATE_MIN_US) {
        us0 = time_qpc(1000000);
        ticks0 = perf_clock();
        sleep_ms(PERF_CALIBRATE_SLEEP_MS);
        us = time_qpc(1000000);
    }
    // Ticks are read after the microseconds, in the same order as the reference pair, so the small
    // delay between the two readings largely cancels out.
    u64 ticks = perf_clock();
    return us > us0 ? (f64)(ticks - ticks0) * 1e6 / (f64)(us - us0) : 0;
}

void perf_frame_begin()
{
    __atomic_store_n(&g_perf.render_thread, (u32)GetCurrentThreadId(), __ATOMIC_RELAXED);
    g_perf.frame_lock_ticks = 0;
}

// The lock total must be filed first, because the hook check reads the count it raises: on the
// first frame that count is 1 and hook_ticks_seen is 0, so no hook sample is taken.
void perf_frame_end()
{
    perf_histogram_add(&g_perf.render_lock_frame, g_perf.frame_lock_ticks);
    u64 hooks = __atomic_load_n(&g_perf.hook_ticks, __ATOMIC_RELAXED);
    // The first frame would carry every hook call since start-up.
    if (g_perf.hook_ticks_seen || g_perf.render_lock_frame.count > 1)
        perf_histogram_add(&g_perf.hooks_frame, hooks - g_perf.hook_ticks_seen);
    g_perf.hook_ticks_seen = hooks;
}

void perf_lock_enter(CRITICAL_SECTION* cs)
{
    // Before the first frame render_thread is 0, which matches no thread id, so waits go untimed.
    if (GetCurrentThreadId() != __atomic_load_n(&g_perf.render_thread, __ATOMIC_RELAXED)) {
        EnterCriticalSection(cs);
        return;
    }
    if (TryEnterCriticalSection(cs))
        return;
    u64 start = perf_clock();
    EnterCriticalSection(cs);
    u64 waited = perf_clock() - start;
    perf_histogram_add(&g_perf.render_lock_wait, waited);
    g_perf.frame_lock_ticks += waited;
}

u32 perf_summary_line(const char* name, const perf_histogram* h, f64 ticks_per_second, char* out, u32 size)
{
    f64 us = ticks_per_second > 0 ? 1e6 / ticks_per_second : 0;
    int n = snprintf(out, size, "perf: %s: %llu samples, median %.1f us, p99 %.1f us, longest %.1f us", name,
                     (unsigned long long)__atomic_load_n(&h->count, __ATOMIC_RELAXED),
                     (f64)perf_histogram_percentile(h, 0.5) * us, (f64)perf_histogram_percentile(h, 0.99) * us,
                     (f64)__atomic_load_n(&h->longest, __ATOMIC_RELAXED) * us);
    // snprintf returns the length it wanted: 300 characters into a 256-byte buffer are cut, and
    // 255 is returned.
    return n < 0 ? 0 : (u32)n < size ? (u32)n : size - 1;
}

void perf_summary_log()
{
    struct row {
        const char* name;
        const perf_histogram* h;
    };
    const row rows[] = {
        {"overlay frame", &g_perf.overlay_frame},
        {"render lock wait per frame", &g_perf.render_lock_frame},
        {"render lock wait", &g_perf.render_lock_wait},
        {"100 ms pass", &g_perf.tick100_pass},
        {"hooks per frame", &g_perf.hooks_frame},
        {"apc latency", &g_perf.apc_latency},
    };
    // Measured once so that the lines share one scale; this may sleep for the short calibration.
    f64 rate = perf_ticks_per_second();
    char line[256];
    for (const row& r : rows) {
        perf_summary_line(r.name, r.h, rate, line, sizeof line);
        debug_log_write(line, 0);
    }
    debug_log_printf("perf: hook calls: %llu, %.0f ticks per us",
                     (unsigned long long)__atomic_load_n(&g_perf.hook_calls, __ATOMIC_RELAXED), rate / 1e6);
}
