// The producers' cost on the game thread, and what the APC thread adds.
//
// A direct hit filled and stamped with the slot only kept (the fill cost),
// posted to the APC thread (the way of every event: no system call), and
// queued per event with QueueUserAPC (the way before, as the baseline of the
// same run): in a tight burst, from four threads at once, and with events
// 0.5 ms apart. Then the APC thread itself: the time from a post to the
// start of the event's processing, and the thread's CPU while no event
// comes (GetThreadTimes over several seconds; the thread times count whole
// scheduler ticks, 10 ms under Wine, hence the long windows).
#include "bench.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "fake_game/fake_world_agents.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/slot_ring.h"
#include "runtime/worker_threads.h"
#include "scenario/scenario.h"
#include "bench_queue.h"

#include <intrin.h>

#include <algorithm>
#include <string>
#include <vector>

#define ROUNDS 15
#define CALLS 10000
// Events 0.5 ms apart: 2000 a second, a busy squad fight.
#define SPACING_US 500
#define SPACED_EVENTS 4000
#define PRODUCER_THREADS 4
#define IDLE_SECONDS 10
#define PERIODIC_SECONDS 18
#define DRAIN_TIMEOUT_MS 60000

static std::vector<combat_event*> kept;

static u32 keep(PAPCFUNC, combat_event* e)
{
    kept.push_back(e);
    return 1;
}

static void release_kept()
{
    for (combat_event* e : kept) {
        memset(e, 0, sizeof *e);
        slot_ring_release(g_combat.area_ring, e);
    }
    kept.clear();
}



// ---- cycle counter -------------------------------------------------------------------------

static double ns_per_cycle;

static u64 cycles()
{
    _mm_lfence();
    return __rdtsc();
}

static void cycles_calibrate()
{
    u64 t0 = time_qpc(1000000000);
    u64 c0 = cycles();
    Sleep(200);
    u64 t1 = time_qpc(1000000000);
    u64 c1 = cycles();
    ns_per_cycle = (double)(t1 - t0) / (double)(c1 - c0);
}

static double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(p * (double)(v.size() - 1) + 0.5);
    return v[i];
}

static void wait_until_us(u64 t)
{
    while (time_qpc(1000000) < t)
        YieldProcessor();
}

// ---- the producer ----------------------------------------------------------------------------

static agent* source;
static agent* target;

static void hit(u32 i)
{
    event_direct(&g_combat, source, target, 5492, 100 + (i & 63), 0, 0);
}

static double burst_ns(void (*finish)())
{
    return bench_ns_per_call_then(ROUNDS, CALLS, [](int i) { hit((u32)i); }, finish);
}

// The cost of each of SPACED_EVENTS hits 0.5 ms apart, in ns.
static std::vector<double> spaced_ns(u32 events)
{
    std::vector<double> costs;
    costs.reserve(events);
    u64 next = time_qpc(1000000) + SPACING_US;
    for (u32 i = 0; i < events; i++) {
        wait_until_us(next);
        next += SPACING_US;
        u64 c0 = cycles();
        hit(i);
        u64 c1 = cycles();
        costs.push_back((double)(c1 - c0) * ns_per_cycle);
    }
    return costs;
}

struct thread_burst {
    HANDLE start;
    double ns_per_event;
};

static DWORD WINAPI burst_thread(void* p)
{
    auto* b = (thread_burst*)p;
    WaitForSingleObject(b->start, INFINITE);
    u64 t0 = time_qpc(1000000000);
    for (u32 i = 0; i < CALLS; i++)
        hit(i);
    b->ns_per_event = (double)(time_qpc(1000000000) - t0) / CALLS;
    return 0;
}

// The median over the rounds of the threads' mean ns per event.
static double threads_burst_ns(void (*finish)())
{
    std::vector<double> rounds;
    for (int r = 0; r < 5; r++) {
        thread_burst b[PRODUCER_THREADS];
        HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE threads[PRODUCER_THREADS];
        for (u32 t = 0; t < PRODUCER_THREADS; t++) {
            b[t].start = start;
            threads[t] = CreateThread(nullptr, 0, burst_thread, &b[t], 0, nullptr);
        }
        Sleep(20);
        SetEvent(start);
        WaitForMultipleObjects(PRODUCER_THREADS, threads, TRUE, INFINITE);
        double sum = 0;
        for (u32 t = 0; t < PRODUCER_THREADS; t++) {
            sum += b[t].ns_per_event;
            CloseHandle(threads[t]);
        }
        CloseHandle(start);
        rounds.push_back(sum / PRODUCER_THREADS);
        finish();
    }
    return percentile(rounds, 0.5);
}

// ---- the APC thread's latency ------------------------------------------------------------------

struct timed_event {
    PAPCFUNC routine;
    combat_event* e;
    u64 posted;
    u64 started;
};
static std::vector<timed_event> timed;
static u32 timed_count;

static void CALLBACK timed_run(ULONG_PTR index)
{
    timed_event* t = &timed[index];
    t->started = cycles();
    t->routine((ULONG_PTR)t->e);
}

// The default posting with the moment of the post kept beside the event.
static u32 timed_post(PAPCFUNC routine, combat_event* e)
{
    u32 index = timed_count++;
    timed[index] = {routine, e, cycles(), 0};
    return apc_post(timed_run, index);
}

static u64 thread_cpu_100ns(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return 0;
    auto value = [](FILETIME f) { return ((u64)f.dwHighDateTime << 32) | f.dwLowDateTime; };
    return value(kernel) + value(user);
}

int main()
{
    scenario s;
    scenario_run run;
    if (!bench_small_world(&s, &run))
        return 2;
    source = run.records[1];
    target = run.records[2];
    kept.reserve(CALLS);
    cycles_calibrate();
    printf("processors: %u\n", (unsigned)GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));

    // Without any queueing: fill and stamp, the slot kept.
    event_set_queue(keep);
    double fill = burst_ns(release_kept);
    double buff_fill = bench_ns_per_call_then(
        ROUNDS, CALLS, [&](int i) { event_buff_apply(&g_combat, source, run.records[0], 740, i, 5000, 1, 0); },
        release_kept);
    double state_fill = bench_ns_per_call_then(
        ROUNDS, CALLS, [&](int) { event_emit_combat_pulse(&g_combat, source); }, release_kept);
    event_set_queue(release_at_once);
    double threads_fill = threads_burst_ns(nothing);

    scenario_queue_remove();
    apc_thread_begin();

    // The way before, measured in the same run.
    event_set_queue(queue_user_apc);
    double old_burst = burst_ns(user_apc_wait);
    std::vector<double> old_spaced = spaced_ns(SPACED_EVENTS / 4);
    event_set_queue(keep);
    std::vector<double> kept_spaced = spaced_ns(SPACED_EVENTS);
    release_kept();
    event_set_queue(queue_user_apc);
    user_apc_wait();

    // Posted.
    event_set_queue(nullptr);
    double post_burst = burst_ns(post_wait);
    double buff_post = bench_ns_per_call_then(
        ROUNDS, CALLS, [&](int i) { event_buff_apply(&g_combat, source, run.records[0], 740, i, 5000, 1, 0); },
        post_wait);
    double state_post =
        bench_ns_per_call_then(ROUNDS, CALLS, [&](int) { event_emit_combat_pulse(&g_combat, source); }, post_wait);
    double threads_post = threads_burst_ns(post_wait);
    std::vector<double> post_spaced = spaced_ns(SPACED_EVENTS);
    post_wait();

    // Latency: posted events 0.5 ms apart, stamped at the post and at the
    // start of processing.
    timed.assign(SPACED_EVENTS, {});
    timed_count = 0;
    event_set_queue(timed_post);
    spaced_ns(SPACED_EVENTS);
    post_wait();
    event_set_queue(nullptr);
    std::vector<double> latency_ms;
    for (u32 i = 0; i < timed_count; i++)
        latency_ms.push_back((double)(timed[i].started - timed[i].posted) * ns_per_cycle / 1e6);

    // The APC thread while no event comes, from the last one on: its period
    // runs for a second, then it sleeps. Then with a call posted every 0.9 s,
    // which keeps the period running.
    u64 cpu0 = thread_cpu_100ns(apc_thread);
    u64 wall0 = time_qpc(10000000);
    Sleep(IDLE_SECONDS * 1000);
    u64 cpu1 = thread_cpu_100ns(apc_thread);
    u64 wall1 = time_qpc(10000000);
    double idle_share = 100.0 * (double)(cpu1 - cpu0) / (double)(wall1 - wall0);
    // The first event after the pause pays the wake.
    std::vector<double> after_pause = spaced_ns(1);
    post_wait();
    cpu0 = thread_cpu_100ns(apc_thread);
    wall0 = time_qpc(10000000);
    for (u32 i = 0; i < PERIODIC_SECONDS * 10 / 9; i++) {
        apc_post([](ULONG_PTR) {}, 0);
        Sleep(900);
    }
    cpu1 = thread_cpu_100ns(apc_thread);
    wall1 = time_qpc(10000000);
    double periodic_share = 100.0 * (double)(cpu1 - cpu0) / (double)(wall1 - wall0);

    bench_report("event_direct: fill + stamp (slot kept)", fill);
    bench_report("event_direct: burst, QueueUserAPC (before)", old_burst);
    bench_report("event_direct: burst, posted", post_burst);
    printf("  posted / before: %.4f; posting adds %.1f ns to the fill\n", post_burst / old_burst, post_burst - fill);
    bench_report("event_direct: fill + stamp, 4 threads at once", threads_fill);
    bench_report("event_direct: burst, posted, 4 threads at once", threads_post);
    printf("%-48s %10.1f ns/call median, %.1f p99\n", "event_direct: 0.5 ms apart, QueueUserAPC",
           percentile(old_spaced, 0.5), percentile(old_spaced, 0.99));
    printf("%-48s %10.1f ns/call median, %.1f p99\n", "event_direct: 0.5 ms apart, slot kept",
           percentile(kept_spaced, 0.5), percentile(kept_spaced, 0.99));
    printf("%-48s %10.1f ns/call median, %.1f p99\n", "event_direct: 0.5 ms apart, posted",
           percentile(post_spaced, 0.5), percentile(post_spaced, 0.99));
    bench_report("event_buff_apply: fill + stamp (slot kept)", buff_fill);
    bench_report("event_buff_apply: burst, posted", buff_post);
    bench_report("event_emit_combat_pulse: fill + stamp (slot kept)", state_fill);
    bench_report("event_emit_combat_pulse: burst, posted", state_post);
    printf("post to processing start, 0.5 ms apart: %.2f ms median, %.2f ms p99, %.2f ms max (%u events)\n",
           percentile(latency_ms, 0.5), percentile(latency_ms, 0.99), percentile(latency_ms, 1.0), timed_count);
    printf("APC thread CPU, no event for %d s from the last (asleep after %d ms): %.3f%% of a core\n", IDLE_SECONDS,
           APC_DOZE_AFTER_RUNS * APC_PERIOD_MS, idle_share);
    printf("APC thread CPU, a call each 0.9 s keeping its %d ms period, %d s: %.3f%% of a core\n", APC_PERIOD_MS,
           PERIODIC_SECONDS, periodic_share);
    printf("%-48s %10.1f ns/call\n", "event_direct: the first after the pause (wakes)", after_pause[0]);
    printf("call queue growths: %llu\n", (unsigned long long)apc_calls_growths());
    fflush(stdout);

    g_core.threads.apc_thread = HANDLE_NONE;
    QueueUserAPC(drained_apc, apc_thread, 0);
    WaitForSingleObject(apc_thread, 5000);
    CloseHandle(apc_thread);
    return 0;
}
