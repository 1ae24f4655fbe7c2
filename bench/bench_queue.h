// The small world of the producer benchmarks and the queueing of their
// events: given back at
// once (no queueing at all), posted to a real APC thread the system's way,
// or one QueueUserAPC per event to that thread (the way before, the
// baseline of the same run), with a wait for each to be drained.
#pragma once

#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/core.h"
#include "runtime/slot_ring.h"
#include "runtime/pool.h"
#include "runtime/worker_threads.h"
#include "fake_game/fake_world.h"
#include "fake_game/fake_world_agents.h"
#include "scenario/scenario.h"

#include <string>

#include <cstdio>
#include <cstring>

#ifndef DRAIN_TIMEOUT_MS
#define DRAIN_TIMEOUT_MS 60000
#endif

// The slot given back at once: the fill's cost without any queueing, from
// several threads at once.
static u32 release_at_once(PAPCFUNC, combat_event* e)
{
    memset(e, 0, sizeof *e);
    slot_ring_release(g_combat.area_ring, e);
    return 1;
}

static void nothing() {}

static HANDLE apc_thread;

// The way before: one asynchronous procedure call per event, run inside the
// APC thread's alertable sleep.
static u32 queue_user_apc(PAPCFUNC routine, combat_event* e)
{
    return QueueUserAPC(routine, apc_thread, (ULONG_PTR)e) ? 1 : 0;
}

static HANDLE drained;
static void CALLBACK drained_apc(ULONG_PTR)
{
    SetEvent(drained);
}

// Waits until the APC thread has run every asynchronous procedure call
// queued so far (the way before).
static void user_apc_wait()
{
    ResetEvent(drained);
    QueueUserAPC(drained_apc, apc_thread, 0);
    WaitForSingleObject(drained, INFINITE);
}

static void post_wait()
{
    if (!apc_drain_wait(DRAIN_TIMEOUT_MS))
        fprintf(stderr, "the APC thread did not drain\n");
}

// The system's APC thread, started for the benchmark: the target of both
// the posts and the QueueUserAPC calls.
static void apc_thread_begin()
{
    drained = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    apc_thread = CreateThread(nullptr, 0, apc_thread_proc, nullptr, CREATE_SUSPENDED, nullptr);
    g_core.threads.apc_thread = apc_thread;
    ResumeThread(apc_thread);
}

// Two squad players (A the own one) and a hostile target, all in combat, in
// the fake game world; false (with the reason on stderr) when it cannot be
// built.
static bool bench_small_world(scenario* s, scenario_run* run)
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    fake_game_begin();
    fake_agents_begin();
    pool_release_delay_ms = 50;
    std::string error;
    if (!scenario_parse("skill 740 boon Might\nskill 5492 plain Fireball\nplayer A self squad 1\nplayer B squad 1\n"
                        "npc T species 7 hostile health 1000000000\nat 0 enter A B T\n",
                        s, &error) ||
        !scenario_build(s, run, &error)) {
        fprintf(stderr, "script: %s\n", error.c_str());
        return false;
    }
    scenario_perform(run, s->steps[0]);
    return true;
}
