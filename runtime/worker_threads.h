// The system's three long-lived threads: the APC thread, on which every
// asynchronous call of the system runs one after another in queue order
// (above all the processing of each combat event), and the 10 ms and 100 ms
// tick threads, which keep their period with a pacer.
//
// Calls reach the APC thread through one first-in first-out queue in two
// ways. apc_post only appends (no system call: the way of the combat events,
// made on the game's threads); the APC thread picks posted calls up every
// APC_PERIOD_MS, or at once when the backlog passes APC_HIGH_WATER or the
// thread had gone to sleep for want of calls.
// apc_queue appends and wakes the thread, so the call runs now, after every
// call posted before it.
#pragma once

#include "runtime/types.h"

struct tick_pass_stats;

// One per tick thread, on that thread's stack.
struct pacer {
    i64 period;    // ms: 10 or 100 at start
    i64 threshold; // how far the clock may lie before the deadline: -period at start
    i64 sleep;     // ms to sleep at the start of the next step
    i64 deadline;  // the current period boundary on the performance-counter clock, ms
    u32 warned;    // a backward performance-counter jump was already reported
};

void pacer_init(pacer* p, i64 period);
// One pacing step: sleeps what the last step left, then advances.
void pacer_step(pacer* p);
// The step after the sleep, with the clocks given: now_ms on the
// performance counter, timegettime_ms the multimedia timer. Missed periods
// are skipped, not made up; a backward jump of more than one period doubles
// the period and threshold for good and starts the pacing again from now.
void pacer_advance(pacer* p, i64 now_ms, u64 timegettime_ms);
// Closes the one-second pass window once the clock is more than 1000 ms past
// its mark.
void tick_window_update(tick_pass_stats* stats);

// What the worker threads do, handed in by the start-up code above: the
// runtime knows neither the game nor the model. Null entries are skipped.
#define WORKER_TICK_STEPS 4
typedef void (*worker_step_fn)(void* argument);
struct worker_table {
    void (*thread_enter)(void* game_context); // first call on every worker thread
    void* argument;                           // handed to every step
    worker_step_fn tick10[WORKER_TICK_STEPS];  // each 10 ms pass, in order
    worker_step_fn tick100[WORKER_TICK_STEPS]; // each 100 ms pass, in order
};
// Copies the table the threads run from their next pass on. Without one they
// pass with no steps.
void worker_table_set(const worker_table* table);

DWORD WINAPI apc_thread_proc(void* game_context);
DWORD WINAPI tick10_thread_proc(void* game_context);
DWORD WINAPI tick100_thread_proc(void* game_context);

// Starts the three threads with the game context object as parameter: the
// 100 ms thread below normal priority, the 10 ms thread, the APC thread. Each
// handle is stored in g_core before its thread runs. Returns 1 when all three
// started.
u32 worker_threads_start(void* game_context);

// The APC thread's own period for posted calls: statistics refresh every
// 100 ms and extensions get events seconds later, so a few ms go unseen,
// while a thread woken 100 times a second costs next to nothing.
#define APC_PERIOD_MS 10
// After a second of runs that found nothing the APC thread sleeps until the
// next post wakes it: idle, it costs nothing, and only the first event after
// the pause pays a system call.
#define APC_DOZE_AFTER_RUNS 100
// A backlog this long wakes the APC thread at once, well before a burst
// fills the 4096 slots of the area event ring and makes it grow; the wake's
// system call is then shared by a thousand events. The producers look every
// APC_MARK_EVERY-th post.
#define APC_HIGH_WATER 1024
#define APC_MARK_EVERY 64
// Every this many posts, a probe call follows the post and times its wait
// (g_perf.apc_latency): at a squad's event rate, dozens of samples a second.
#define APC_LATENCY_SAMPLE_EVERY 64

// Appends a call for the APC thread without waking it; it runs within a
// period, in order with every other call. Lock-free, no system call except
// the wake when the backlog passes the mark or the thread sleeps for want of
// calls. Returns 0, appending nothing, when no APC thread runs.
u32 apc_post(PAPCFUNC call, ULONG_PTR argument);
// Appends a call and wakes the APC thread, so it runs at once after every
// call posted or queued before it. Returns 0 when no APC thread runs.
u32 apc_queue(PAPCFUNC call, ULONG_PTR argument);
// Waits until the APC thread has run every call posted or queued before
// this one, at most timeout_ms. Returns 1 when it has; 0 when the time ran
// out, when no APC thread runs, or on the APC thread itself (which cannot
// wait for itself; every call before the one it is running has run). The
// caller must hold no lock that a waiting call takes.
u32 apc_drain_wait(u32 timeout_ms);
// Closes the APC thread's handle once no thread is queueing a wake to it;
// the caller has marked g_core's handle invalid first (core_stop).
void apc_handle_close(HANDLE handle);
// How often the call queue outgrew its room (for the benchmarks).
u64 apc_calls_growths();
// 1 while the APC thread sleeps for want of calls, until a post wakes it.
u32 apc_thread_asleep();

// RtlGetVersion through the native layer; -1 when it is missing, else its
// status.
i32 os_version(OSVERSIONINFOW* info);
