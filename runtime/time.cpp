#include "runtime/time.h"
#include "runtime/dll_state.h"

#include <cstdlib>
#include <mmsystem.h>

typedef LONG(NTAPI* nt_delay_execution_fn)(BOOLEAN alertable, PLARGE_INTEGER interval);
typedef LONG(NTAPI* nt_set_timer_resolution_fn)(ULONG requested, BOOLEAN set, PULONG actual);

static nt_delay_execution_fn nt_delay_execution;
static nt_set_timer_resolution_fn nt_set_timer_resolution;

static u32 system_ms() { return timeGetTime(); }
static i64 system_counter()
{
    LARGE_INTEGER c;
    return QueryPerformanceCounter(&c) ? c.QuadPart : 0;
}

static time_ms_source ms_source = system_ms;
static time_counter_source counter_source = system_counter;

// The multimedia timer is 32 bits wide and wraps after 49.7 days of uptime.
// The newest reading any thread has taken, extended to 64 bits: its high
// half counts the wraps, its low half is the timer's value. MS_UNSET until
// the first reading.
#define MS_UNSET UINT64_MAX
static u64 ms_newest = MS_UNSET;

void time_set_sources(time_ms_source ms, time_counter_source counter)
{
    ms_source = ms ? ms : system_ms;
    counter_source = counter ? counter : system_counter;
    // A new source starts its own count.
    __atomic_store_n(&ms_newest, MS_UNSET, __ATOMIC_RELEASE);
}

// The 64-bit value nearest to the newest reading whose low half is low. A
// reading taken before another thread published a newer one lies a little
// behind it and stays behind it (it is not taken for a wrap); a reading
// past 0xFFFFFFFF lies a little ahead. Only a newer reading is published,
// with one compare-exchange; readings of the same millisecond publish
// nothing.
u64 time_now_ms()
{
    u32 low = ms_source();
    u64 newest = __atomic_load_n(&ms_newest, __ATOMIC_ACQUIRE);
    for (;;) {
        u64 now;
        if (newest == MS_UNSET) {
            now = low;
        } else {
            i32 step = (i32)(low - (u32)newest);
            // A step back past 0 has no 64-bit value: only a test source
            // jumps so, and the reading is taken as ahead instead.
            now = step >= 0 || (u64)-(i64)step <= newest ? newest + (i64)step
                                                           : newest + (u32)(low - (u32)newest);
        }
        if (newest != MS_UNSET && now <= newest)
            return now;
        if (__atomic_compare_exchange_n(&ms_newest, &newest, now, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return now;
    }
}

bool time_elapsed(u64 t, u64 d) { return time_now_ms() > t + d; }
bool time_before(u64 t, u64 d) { return time_now_ms() < t + d; }

u64 time_qpc(i32 units_per_second)
{
    f64 seconds = (f64)counter_source() * g_dll.qpc_period;
    if (seconds == 0.0)
        seconds = (f64)(f32)time_now_ms() / 1000.0;
    return (u64)(seconds * units_per_second);
}

u32 time_resolve_native()
{
    if (nt_delay_execution)
        return 1;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return 0;
    g_dll.ntdll_module = ntdll;
    nt_set_timer_resolution =
        (nt_set_timer_resolution_fn)(void*)GetProcAddress(ntdll, "ZwSetTimerResolution");
    nt_delay_execution = (nt_delay_execution_fn)(void*)GetProcAddress(ntdll, "NtDelayExecution");
    return nt_delay_execution ? 1 : 0;
}

i32 time_resolution_finest()
{
    time_resolve_native();
    if (!nt_set_timer_resolution)
        return -1;
    ULONG granted = 0;
    return nt_set_timer_resolution(1, TRUE, &granted);
}

i64 sleep_interval_100ns(u32 ms)
{
    // Single precision, truncated to 32 bits: a value that does not fit takes
    // the processor's "indefinite" integer, the most negative one, which
    // stays negative when negated and so asks for 2^31 × 100 ns.
    f32 units = (f32)ms * 10000.0f;
    i32 truncated = units >= 2147483648.0f ? INT32_MIN : (i32)units;
    i32 relative = (i32)(0u - (u32)truncated);
    return relative;
}

static void sleep_native(u32 ms, BOOLEAN alertable)
{
    if (!nt_delay_execution && !time_resolve_native()) {
        SleepEx(ms, alertable);
        return;
    }
    LARGE_INTEGER interval;
    interval.QuadPart = sleep_interval_100ns(ms);
    nt_delay_execution(alertable, &interval);
}

void sleep_ms(u32 ms) { sleep_native(ms, FALSE); }
void sleep_ms_alertable(u32 ms) { sleep_native(ms, TRUE); }

f32 rand_float(f32 lo, f32 hi)
{
    return (f32)rand() * 3.0517578e-5f * (hi - lo) + lo;
}

static u32 xs_x = 123456789, xs_y = 362436069, xs_z = 521288629;

u32 xorshift96()
{
    u32 t = xs_x ^ (xs_x << 16);
    t ^= t >> 5;
    t ^= t << 1;
    xs_x = xs_y;
    xs_y = xs_z;
    xs_z = t ^ xs_x ^ xs_y;
    return xs_z;
}

void xorshift96_reset()
{
    xs_x = 123456789;
    xs_y = 362436069;
    xs_z = 521288629;
}

void xorshift96_seed()
{
    srand(timeGetTime());
    u32 low = (u16)((xs_x & 0xFFFF) + (u32)rand());
    u32 high = (u16)((xs_x >> 16) + (u32)rand());
    xs_x = low | (high << 16);
}

HANDLE timer_handle_await(HANDLE* slot, HANDLE unset)
{
    HANDLE timer;
    while ((timer = __atomic_load_n(slot, __ATOMIC_ACQUIRE)) == unset)
        SwitchToThread();
    return timer;
}
