// The producers' cost on the game thread: a direct hit filled, stamped and
// queued, with the queueing to the APC thread (QueueUserAPC, the APC thread
// processing meanwhile) and without it (the slot only kept, then returned
// outside the timing), so the share of the system call shows. Also a buff
// application and a state change with the queueing.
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

#include <algorithm>
#include <string>
#include <vector>

#define ROUNDS 15
#define CALLS 10000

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

static HANDLE drained;
static void CALLBACK drained_apc(ULONG_PTR)
{
    SetEvent(drained);
}

// Waits until the APC thread has run everything queued so far.
static void apc_wait()
{
    ResetEvent(drained);
    apc_queue(drained_apc, 0);
    WaitForSingleObject(drained, INFINITE);
}

// The median ns per call of produce over the rounds; after each round
// (untimed) the queue is emptied by finish.
template <typename Produce, typename Finish> static double per_call(Produce produce, Finish finish)
{
    return bench_ns_per_call_then(ROUNDS, CALLS, [&](int i) { produce((u32)i); }, finish);
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    fake_game_begin();
    fake_agents_begin();
    pool_release_delay_ms = 50;
    scenario s;
    std::string error;
    if (!scenario_parse("skill 740 boon Might\nskill 5492 plain Fireball\nplayer A self squad 1\nplayer B squad 1\n"
                        "npc T species 7 hostile health 1000000\nat 0 enter A B T\n",
                        &s, &error)) {
        fprintf(stderr, "script: %s\n", error.c_str());
        return 2;
    }
    scenario_run run;
    if (!scenario_build(&s, &run, &error))
        return 2;
    scenario_perform(&run, s.steps[0]);
    agent* a = run.records[1];
    agent* t = run.records[2];
    kept.reserve(CALLS);

    // Without the system call: fill and stamp, the slot kept.
    event_set_queue(keep);
    double direct_kept = per_call([&](u32 i) { event_direct(&g_combat, a, t, 5492, 100 + (i & 63), 0, 0); }, release_kept);
    double buff_kept = per_call([&](u32 i) { event_buff_apply(&g_combat, a, run.records[0], 740, i, 5000, 1, 0); },
                                release_kept);
    double state_kept = per_call([&](u32) { event_emit_combat_pulse(a); }, release_kept);

    // With it: the APC thread processes what is queued meanwhile.
    scenario_queue_remove();
    drained = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, apc_thread_proc, nullptr, CREATE_SUSPENDED, nullptr);
    g_core.apc_thread = thread;
    ResumeThread(thread);
    double direct_apc = per_call([&](u32 i) { event_direct(&g_combat, a, t, 5492, 100 + (i & 63), 0, 0); }, apc_wait);
    double buff_apc =
        per_call([&](u32 i) { event_buff_apply(&g_combat, a, run.records[0], 740, i, 5000, 1, 0); }, apc_wait);
    double state_apc = per_call([&](u32) { event_emit_combat_pulse(a); }, apc_wait);

    bench_report("event_direct: fill + stamp (slot kept)", direct_kept);
    bench_report("event_direct: fill + stamp + QueueUserAPC", direct_apc);
    printf("%-48s %10.1f ns/call (%.0f%% of the producer)\n", "  the queueing system call", direct_apc - direct_kept,
           100.0 * (direct_apc - direct_kept) / direct_apc);
    bench_report("event_buff_apply: fill + stamp (slot kept)", buff_kept);
    bench_report("event_buff_apply: with QueueUserAPC", buff_apc);
    bench_report("event_emit_combat_pulse: fill + stamp (slot kept)", state_kept);
    bench_report("event_emit_combat_pulse: with QueueUserAPC", state_apc);
    fflush(stdout);

    apc_wait();
    g_core.apc_thread = HANDLE_NONE;
    QueueUserAPC(drained_apc, thread, 0);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    return 0;
}
