#include "runtime/worker_threads.h"
#include "runtime/call_queue.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/perf_counters.h"
#include "runtime/time.h"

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

static worker_table workers;

void worker_table_set(const worker_table* table)
{
    worker_table copy = table ? *table : worker_table{};
    // Whole entries change one at a time; a pass in flight sees each step
    // either old or new.
    __atomic_store_n(&workers.thread_enter, copy.thread_enter, __ATOMIC_RELEASE);
    __atomic_store_n(&workers.argument, copy.argument, __ATOMIC_RELEASE);
    for (u32 i = 0; i < WORKER_TICK_STEPS; i++) {
        __atomic_store_n(&workers.tick10[i], copy.tick10[i], __ATOMIC_RELEASE);
        __atomic_store_n(&workers.tick100[i], copy.tick100[i], __ATOMIC_RELEASE);
    }
}

static void worker_thread_enter(void* game_context)
{
    auto enter = __atomic_load_n(&workers.thread_enter, __ATOMIC_ACQUIRE);
    if (enter)
        enter(game_context);
}

struct tick_thread_kind {
    i64 period;
    HANDLE* handle;
    tick_pass_stats* stats;
    worker_step_fn* steps;
    perf_histogram* pass_times; // null: not kept
};

static const tick_thread_kind tick10_kind = {10, &g_core.threads.tick10_thread, &g_core.threads.tick10_stats, workers.tick10, nullptr};
static const tick_thread_kind tick100_kind = {100, &g_core.threads.tick100_thread, &g_core.threads.tick100_stats,
                                              workers.tick100, &g_perf.tick100_pass};

static DWORD tick_thread_run(const tick_thread_kind* kind, void* game_context)
{
    // The game accepts calls from this thread only after its own set-up.
    worker_thread_enter(game_context);
    pacer p;
    pacer_init(&p, kind->period);
    if (!handle_valid(kind->handle))
        return 0;
    tick_pass_stats* stats = kind->stats;
    for (;;) {
        stats->window_passes++;
        stats->total_passes++;
        u64 t0 = time_qpc(1000000);
        u64 t0_ticks = perf_clock();
        void* argument = __atomic_load_n(&workers.argument, __ATOMIC_ACQUIRE);
        for (u32 i = 0; i < WORKER_TICK_STEPS; i++) {
            worker_step_fn step = __atomic_load_n(&kind->steps[i], __ATOMIC_ACQUIRE);
            if (step)
                step(argument);
        }
        if (kind->pass_times)
            perf_histogram_add(kind->pass_times, perf_clock() - t0_ticks);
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

// Every call for the APC thread, posted (events, no system call) or queued
// (apc_queue, which also wakes the thread), in one order.
static call_queue apc_calls;
// The thread that runs the calls, which cannot wait for itself.
static DWORD apc_thread_id;
// A wake is queued or a run is going on: producers past the mark need not
// make the system call again.
static u32 apc_wake_pending;
// The APC thread sleeps until woken; the next post wakes it.
static u32 apc_dozing;

// A run goes on until the queue is empty, so while it runs nobody wakes the
// thread; past the run, the next producer over the mark does.
static void apc_calls_run()
{
    // Set here, not only at the thread's start: a wake queued before the
    // thread began runs before its body does.
    __atomic_store_n(&apc_thread_id, GetCurrentThreadId(), __ATOMIC_RELEASE);
    __atomic_store_n(&apc_wake_pending, 1u, __ATOMIC_RELEASE);
    call_queue_run(&apc_calls);
    __atomic_store_n(&apc_wake_pending, 0u, __ATOMIC_RELEASE);
}

static void CALLBACK apc_wake(ULONG_PTR)
{
    apc_calls_run();
}

// The longest sleep there is: 0xFFFFFFFF ms becomes 214.7483648 s.
#define APC_THREAD_SLEEP_MS 0xFFFFFFFFu

// The flag is set before the queue is looked at, and a post claims its cell
// before it looks at the flag (both in one total order): either this look
// sees the post, or the post sees the flag and wakes the thread.
static void apc_doze()
{
    __atomic_store_n(&apc_dozing, 1u, __ATOMIC_SEQ_CST);
    if (call_queue_pushed(&apc_calls) == call_queue_done(&apc_calls))
        sleep_ms_alertable(APC_THREAD_SLEEP_MS);
    __atomic_store_n(&apc_dozing, 0u, __ATOMIC_SEQ_CST);
}

DWORD WINAPI apc_thread_proc(void* game_context)
{
    worker_thread_enter(game_context);
    u32 idle_runs = 0;
    u64 done = call_queue_done(&apc_calls);
    while (handle_valid(&g_core.threads.apc_thread)) {
        apc_calls_run();
        u64 now_done = call_queue_done(&apc_calls);
        idle_runs = now_done == done ? idle_runs + 1 : 0;
        done = now_done;
        if (idle_runs < APC_DOZE_AFTER_RUNS) {
            // Alertable: a queued call or a wake runs at once, not a period later.
            sleep_ms_alertable(APC_PERIOD_MS);
        } else {
            apc_doze();
            idle_runs = 0;
        }
    }
    // What was posted before the stop still runs, as queued calls ran before
    // the stop's own wake.
    apc_calls_run();
    DWORD self = GetCurrentThreadId();
    __atomic_compare_exchange_n(&apc_thread_id, &self, 0ul, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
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
                           &g_core.threads.tick100_thread);
    ok &= thread_start(tick10_thread_proc, game_context, THREAD_PRIORITY_NORMAL,
                       &g_core.threads.tick10_thread);
    ok &= thread_start(apc_thread_proc, game_context, THREAD_PRIORITY_NORMAL, &g_core.threads.apc_thread);
    return ok ? 1 : 0;
}

static bool apc_running()
{
    HANDLE apc = __atomic_load_n(&g_core.threads.apc_thread, __ATOMIC_ACQUIRE);
    return apc && apc != HANDLE_NONE;
}

// Threads between reading the APC thread's handle and queueing to it. The
// stop marks the handle invalid, then waits for this to be 0 before it
// closes the handle (apc_handle_close): a wake never goes to a closed
// handle, whose value the system may already have given to something else.
static u32 apc_handle_users;

// Queues the wake to the APC thread while its handle is valid; 0 when it is
// not (or the queueing failed).
static u32 apc_wake_queue()
{
    __atomic_add_fetch(&apc_handle_users, 1u, __ATOMIC_SEQ_CST);
    HANDLE apc = __atomic_load_n(&g_core.threads.apc_thread, __ATOMIC_SEQ_CST);
    u32 queued = apc && apc != HANDLE_NONE && QueueUserAPC(apc_wake, apc, 0) ? 1 : 0;
    __atomic_sub_fetch(&apc_handle_users, 1u, __ATOMIC_SEQ_CST);
    return queued;
}

void apc_handle_close(HANDLE handle)
{
    while (__atomic_load_n(&apc_handle_users, __ATOMIC_SEQ_CST))
        YieldProcessor();
    CloseHandle(handle);
}

// Runs right after a sampled post: the time since the post is the APC
// thread's latency.
static void CALLBACK apc_latency_probe(ULONG_PTR posted_ticks)
{
    perf_histogram_add(&g_perf.apc_latency, perf_clock() - (u64)posted_ticks);
}

u32 apc_post(PAPCFUNC call, ULONG_PTR argument)
{
    if (!apc_running())
        return 0;
    u64 pushed = call_queue_push(&apc_calls, call, argument);
    if ((pushed & (APC_LATENCY_SAMPLE_EVERY - 1)) == 0)
        call_queue_push(&apc_calls, apc_latency_probe, (ULONG_PTR)perf_clock());
    if (__atomic_load_n(&apc_dozing, __ATOMIC_SEQ_CST)) {
        if (__atomic_exchange_n(&apc_dozing, 0u, __ATOMIC_ACQ_REL))
            apc_wake_queue();
        return 1;
    }
    // The backlog is looked at on every APC_MARK_EVERY-th push only: the
    // count of runs sits on a line the APC thread writes.
    if ((pushed & (APC_MARK_EVERY - 1)) == 0 && pushed - call_queue_done(&apc_calls) >= APC_HIGH_WATER &&
        !__atomic_exchange_n(&apc_wake_pending, 1u, __ATOMIC_ACQ_REL))
        apc_wake_queue();
    return 1;
}

u32 apc_queue(PAPCFUNC call, ULONG_PTR argument)
{
    if (!apc_running())
        return 0;
    call_queue_push(&apc_calls, call, argument);
    // Failing, the call still runs at the next period.
    apc_wake_queue();
    return 1;
}

u32 apc_drain_wait(u32 timeout_ms)
{
    if (!apc_running() || GetCurrentThreadId() == __atomic_load_n(&apc_thread_id, __ATOMIC_ACQUIRE))
        return 0;
    u64 target = call_queue_pushed(&apc_calls);
    if (call_queue_done(&apc_calls) >= target)
        return 1;
    apc_wake_queue();
    // The tick count, not the system's clock: a test may freeze that one.
    u64 start = GetTickCount64();
    while (call_queue_done(&apc_calls) < target) {
        if (GetTickCount64() - start >= timeout_ms)
            return 0;
        Sleep(1);
    }
    return 1;
}

u64 apc_calls_growths()
{
    return call_queue_growths(&apc_calls);
}

u32 apc_thread_asleep()
{
    return __atomic_load_n(&apc_dozing, __ATOMIC_ACQUIRE);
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
