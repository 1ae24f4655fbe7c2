#include "runtime/worker_threads.h"
#include "combat/combat_context.h"
#include "combat/fight.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/time.h"
#include "stats/window_data.h"

// The last multimedia-timer value any pacer saw. Shared by both tick threads
// without a lock: a lost update only delays a warning.
static u64 last_timegettime;

void pacer_init(pacer* p, i64 period)
{
    p->period = period;
    p->threshold = -period;
    p->sleep = period;
    p->deadline = (i64)time_qpc(1000) + period;
    p->warned = 0;
}

void pacer_advance(pacer* p, i64 now_ms, u64 timegettime_ms)
{
    i64 e = now_ms - p->deadline;
    if (e < p->threshold) {
        if (!p->warned) {
            p->warned = 1;
            g_core.qpc_variance = 1;
            debug_log_printf("warning: thread %u queryperformancecounter timer not invariant",
                             (unsigned)GetCurrentThreadId());
        }
        debug_log_printf("warning: thread %u time adjustment", (unsigned)GetCurrentThreadId());
        p->period *= 2;
        p->threshold *= 2;
        // Start again from now: left at the old boundary, the next steps
        // would find the clock still behind it and double again.
        p->deadline = now_ms;
        e = 0;
    }
    if (e > p->period) {
        while (e > p->period) {
            e -= p->period;
            p->deadline += p->period;
        }
    }
    if (timegettime_ms < last_timegettime && !g_core.timegettime_variance) {
        g_core.timegettime_variance = 1;
        debug_log_printf("warning: thread %u timegettime timer not invariant",
                         (unsigned)GetCurrentThreadId());
    }
    last_timegettime = timegettime_ms;
    i64 sleep = p->period - e;
    p->sleep = sleep < 0 ? 0 : sleep > p->period ? p->period : sleep;
    p->deadline += p->period;
}

void pacer_step(pacer* p)
{
    if (p->sleep != 0)
        sleep_ms_alertable((u32)p->sleep);
    pacer_advance(p, (i64)time_qpc(1000), time_now_ms());
}

void tick_window_update(tick_pass_stats* stats)
{
    if (!time_elapsed(stats->next_second_mark, 1000))
        return;
    stats->next_second_mark = (stats->next_second_mark ? stats->next_second_mark : time_now_ms()) + 1000;
    stats->last_window_passes = stats->window_passes;
    stats->window_passes = 0;
}

static bool handle_valid(HANDLE* handle)
{
    HANDLE h = __atomic_load_n(handle, __ATOMIC_ACQUIRE);
    return h && h != HANDLE_NONE;
}

typedef void (*tick_work_fn)(combat_context* context);

struct tick_thread_kind {
    i64 period;
    HANDLE* handle;
    tick_pass_stats* stats;
    tick_work_fn steps[2];
};

static const tick_thread_kind tick10_kind = {10, &g_core.tick10_thread, &g_core.tick10_stats,
                                             {tick10_step, nullptr}};
static const tick_thread_kind tick100_kind = {100, &g_core.tick100_thread, &g_core.tick100_stats,
                                              {fight_tick, panels_data_step}};

static DWORD tick_thread_run(const tick_thread_kind* kind, void*)
{
    // The game's per-thread set-up (game_call_thread_init) goes first here
    // once the game gateways exist.
    pacer p;
    pacer_init(&p, kind->period);
    if (!handle_valid(kind->handle))
        return 0;
    tick_pass_stats* stats = kind->stats;
    for (;;) {
        stats->window_passes++;
        stats->total_passes++;
        u64 t0 = time_qpc(1000000);
        for (tick_work_fn step : kind->steps)
            if (step)
                step(&g_combat);
        stats->last_work_us = time_qpc(1000000) - t0;
        pacer_step(&p);
        tick_window_update(stats);
        if (!handle_valid(kind->handle))
            return 0;
    }
}

DWORD WINAPI tick10_thread_proc(void* game_context)
{
    return tick_thread_run(&tick10_kind, game_context);
}

DWORD WINAPI tick100_thread_proc(void* game_context)
{
    return tick_thread_run(&tick100_kind, game_context);
}

// The longest sleep there is: 0xFFFFFFFF ms becomes 214.7483648 s.
#define APC_THREAD_SLEEP_MS 0xFFFFFFFFu

DWORD WINAPI apc_thread_proc(void*)
{
    while (handle_valid(&g_core.apc_thread))
        sleep_ms_alertable(APC_THREAD_SLEEP_MS);
    return 0;
}

// Created suspended and resumed only once its handle is stored, so the
// thread never finds its own handle still unset and ends at once.
static bool thread_start(LPTHREAD_START_ROUTINE proc, void* parameter, int priority, HANDLE* slot)
{
    HANDLE h = CreateThread(nullptr, 0, proc, parameter, CREATE_SUSPENDED, nullptr);
    if (!h) {
        debug_log_printf("error: createthread failed: error %u (%s)", (unsigned)GetLastError(),
                         error_text(GetLastError()));
        *slot = HANDLE_NONE;
        return false;
    }
    SetThreadPriority(h, priority);
    __atomic_store_n(slot, h, __ATOMIC_RELEASE);
    ResumeThread(h);
    return true;
}

u32 worker_threads_start(void* game_context)
{
    bool ok = thread_start(tick100_thread_proc, game_context, THREAD_PRIORITY_BELOW_NORMAL,
                           &g_core.tick100_thread);
    ok &= thread_start(tick10_thread_proc, game_context, THREAD_PRIORITY_NORMAL,
                       &g_core.tick10_thread);
    ok &= thread_start(apc_thread_proc, game_context, THREAD_PRIORITY_NORMAL, &g_core.apc_thread);
    return ok ? 1 : 0;
}

u32 apc_queue(PAPCFUNC call, ULONG_PTR argument)
{
    HANDLE apc = __atomic_load_n(&g_core.apc_thread, __ATOMIC_ACQUIRE);
    if (!apc || apc == HANDLE_NONE)
        return 0;
    return QueueUserAPC(call, apc, argument) ? 1 : 0;
}

typedef LONG(NTAPI* rtl_get_version_fn)(OSVERSIONINFOW* info);

i32 os_version(OSVERSIONINFOW* info)
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return -1;
    auto get = (rtl_get_version_fn)(void*)GetProcAddress(ntdll, "RtlGetVersion");
    if (!get)
        return -1;
    return get(info);
}
