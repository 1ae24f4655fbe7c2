// Cheap timing counters the process keeps about itself: the overlay's frame
// on the render thread, that thread's waits on the system's locks, the 100 ms
// pass, the game threads' time in the hook handlers and the APC thread's
// latency. The figures go to the debug log at game exit (perf_summary_log),
// so a developer or a player's report shows what a fight cost.
//
// Each figure is a histogram of durations in cycle-counter ticks: recording
// is one bucket add and a few relaxed atomics, no lock, no allocation, so it
// may sit on the hook handlers and the per-frame draw. Buckets are exact
// below PERF_EXACT_BUCKETS ticks and then split each power of two into
// PERF_SUB_BUCKETS, so a percentile is within 1/16 (6.25 %) above the true
// value and never below it; the longest value is kept exactly.
#pragma once

#include "runtime/memory.h"
#include "runtime/types.h"

#define PERF_EXACT_BUCKETS 32
#define PERF_SUB_BUCKETS 16
// Powers of two above the exact range: up to 2^45 ticks, hours at any clock
// rate; a longer value counts in the last bucket (its exact length still
// sets the longest).
#define PERF_OCTAVES 40
#define PERF_BUCKETS (PERF_EXACT_BUCKETS + PERF_OCTAVES * PERF_SUB_BUCKETS)

struct perf_histogram {
    u64 count;
    u64 sum;
    u64 longest;
    u64 buckets[PERF_BUCKETS];
};

// The bucket of a value, and the largest value that bucket holds.
u32 perf_bucket_of(u64 value);
u64 perf_bucket_top(u32 bucket);
// Any thread, any time.
void perf_histogram_add(perf_histogram* h, u64 value);
// The smallest bucket top at or above the value at rank ceil(fraction ×
// count), capped by the longest value; 0 for an empty histogram. fraction
// 0.5 is the median, 0.99 the p99, 1 the longest.
u64 perf_histogram_percentile(const perf_histogram* h, f64 fraction);
// Empties the histogram. Values recorded during the reset may be lost.
void perf_histogram_reset(perf_histogram* h);

// The cycle counter: a handful of cycles, no system call.
inline u64 perf_clock()
{
    return __builtin_ia32_rdtsc();
}
// Cycle-counter ticks per second, measured against the performance counter
// since perf_clock_calibrate (a 20 ms measurement when that ran less than
// 100 ms ago or never ran).
f64 perf_ticks_per_second();
// Takes the reference readings (start-up).
void perf_clock_calibrate();

struct perf_counters {
    perf_histogram overlay_frame;     // core_draw_frame, start to end
    perf_histogram render_lock_frame; // per presented frame: the render thread's total lock wait
    perf_histogram render_lock_wait;  // each wait of the render thread that did not acquire at once
    perf_histogram tick100_pass;      // the 100 ms thread's steps, per pass
    perf_histogram hooks_frame;       // per presented frame: the hook handlers' time since the last
    perf_histogram apc_latency;       // a sampled post to its run on the APC thread
    u64 hook_ticks_seen;              // hook_ticks at the last frame (render thread)
    u64 frame_lock_ticks;             // this frame's lock waits so far (render thread)
    u32 render_thread;                // the thread that presents, 0 before the first frame
    // Every hook call on every game thread adds to these two, while every
    // lock the APC thread takes reads render_thread: on one cache line, each
    // add would take the line from the APC thread's core first.
    u8 hooks_apart[CACHE_LINE_BYTES];
    u64 hook_ticks; // the hook handlers' time so far, all game threads
    u64 hook_calls;
    u8 hooks_apart_after[CACHE_LINE_BYTES]; // from whatever follows in static storage
};
MEM_FIELDS_LINE_APART(perf_counters, render_thread, hook_ticks);
extern perf_counters g_perf;

// Around one presented frame, on the thread that presents.
void perf_frame_begin();
void perf_frame_end();
// The time of one hook handler call (any game thread).
inline void perf_hook_add(u64 ticks)
{
    __atomic_fetch_add(&g_perf.hook_ticks, ticks, __ATOMIC_RELAXED);
    __atomic_fetch_add(&g_perf.hook_calls, 1ull, __ATOMIC_RELAXED);
}
// EnterCriticalSection that, on the render thread, counts a wait beyond an
// immediate acquire; on other threads it is EnterCriticalSection.
void perf_lock_enter(CRITICAL_SECTION* cs);

// Writes one debug-log line per figure: count, median, p99 and longest in
// microseconds ("perf: overlay frame: 10800 samples, median 310.2 us, p99
// 912.0 us, longest 20150.4 us").
void perf_summary_log();
// The same line for one histogram into out (at most size bytes); returns
// its length.
u32 perf_summary_line(const char* name, const perf_histogram* h, f64 ticks_per_second, char* out, u32 size);
