// The system's clocks, sleeps and pseudo-random generators.
//
// All time stamps are milliseconds of the multimedia timer; worker threads
// pace themselves on the performance counter. Both clocks can be replaced by
// a test through time_set_sources.
#pragma once

#include "runtime/types.h"

// The multimedia timer (timeGetTime) in ms, carried on past its 32-bit wrap
// (after 49.7 days of uptime) as a 64-bit count, so that the stamps of a
// fight across the wrap keep their order and differences. Safe on any
// thread at any time, without a lock; one thread's readings never go back
// unless the timer itself does.
u64 time_now_ms();
// time_now_ms() > t + d, as 64-bit unsigned numbers.
bool time_elapsed(u64 t, u64 d);
// time_now_ms() < t + d.
bool time_before(u64 t, u64 d);
// Performance-counter time × units_per_second (1000: ms, 1000000: µs). Falls
// back to the multimedia timer (time_now_ms) when the counter is
// unavailable.
u64 time_qpc(i32 units_per_second);

// Sleeps through the native delay function. A request that does not fit the
// 32-bit interval (above 214,748 ms) sleeps 214.7483648 s, the longest sleep.
void sleep_ms(u32 ms);
// The same, alertable: the thread's queued asynchronous calls run during it.
void sleep_ms_alertable(u32 ms);
// The relative interval, in 100 ns units, that the sleeps pass to the native
// delay function for a request of ms milliseconds.
i64 sleep_interval_100ns(u32 ms);

// For the callback of a one-shot timer-queue timer whose creator stores the
// handle in *slot: a short timer can fire before CreateTimerQueueTimer has
// returned and the store is made. Yields until *slot is no longer unset and
// returns the handle. The callback only runs when the creation succeeded, so
// the store comes.
HANDLE timer_handle_await(HANDLE* slot, HANDLE unset);

// rand() / 32768 scaled into [lo, hi).
f32 rand_float(f32 lo, f32 hi);
// The next number of the three-word xorshift generator.
u32 xorshift96();
// Back to the generator's start words 123456789, 362436069, 521288629.
void xorshift96_reset();
// Seeds the runtime library's generator from the multimedia timer and mixes
// two of its values into the first word (once, at DLL entry).
void xorshift96_seed();

// Looks up the native delay and timer-resolution functions by name in
// "ntdll.dll" (kept in g_dll.ntdll_module). Returns 1 when the delay
// function was found. Called at start; the sleeps also call it when it has
// not run yet.
u32 time_resolve_native();
// Asks for the system's finest timer resolution (a request of one 100 ns
// unit is raised to the finest granted), so that short sleeps end on time.
// Returns the native status, or -1 when the function was not found.
i32 time_resolution_finest();

// Test seam: replace the multimedia timer and the raw performance counter.
// Null restores the system's own. The 64-bit count of time_now_ms starts
// again from the new source's first reading.
typedef u32 (*time_ms_source)();
typedef i64 (*time_counter_source)();
void time_set_sources(time_ms_source ms, time_counter_source counter);
