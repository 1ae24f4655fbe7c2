// The worker thread's cost per event: event_process with the accounting, for
// a 50-player squad against 10 targets in the fake world, the message-log
// lines included on their default channels (2, and 1 for the own agent's).
// The producers fill each batch of 256 first (not timed, about what 0.5 s of
// a big fight queues); the drain that processes it is timed. The mix: strikes (a few with barrier or crits), condition
// ticks, buff applications, and strikes the squad takes.
#include "bench.h"
#include "squad_script.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/event_producers.h"
#include "fake_game/fake_world_agents.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "scenario/scenario.h"

#include <string>
#include <vector>

#define SQUAD 50
#define TARGETS 10
#define BATCH 256
#define BATCHES 1000
#define TARGET_EVENTS_PER_SECOND 1000000.0

// One event of the mix, by its index.
void produce(const scenario_run& run, u32 i)
{
    agent* player = run.records[i % SQUAD];
    agent* foe = run.records[SQUAD + (i / SQUAD) % TARGETS];
    switch (i % 10) {
    case 0: event_direct(&g_combat, player, foe, 5492, 800, 200, 0); break;
    case 1: event_direct(&g_combat, player, foe, 5492, 1200, 0, 1); break;
    case 2: event_buff_damage(&g_combat, player, foe, 736, 0, 150); break;
    case 3: event_buff_apply(&g_combat, player, run.records[(i + 1) % SQUAD], 740, i, 5000, 1, 0); break;
    case 4: event_direct(&g_combat, foe, player, 5492, 900, 0, 0); break;
    default: event_direct(&g_combat, player, foe, 5492, 1000 + i % 7, 0, 0); break;
    }
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    fake_game_begin();
    fake_agents_begin();
    pool_release_delay_ms = 50;
    scenario s;
    std::string error;
    if (!scenario_parse(bench_squad_script(SQUAD, TARGETS, 1000000), &s, &error)) {
        fprintf(stderr, "script: %s\n", error.c_str());
        return 2;
    }
    scenario_run run;
    if (!scenario_build(&s, &run, &error)) {
        fprintf(stderr, "world: %s\n", error.c_str());
        return 2;
    }
    scenario_perform(&run, s.steps[0]);

    std::vector<double> per_event;
    u32 index = 0;
    for (u32 b = 0; b < BATCHES; b++) {
        for (u32 i = 0; i < BATCH; i++)
            produce(run, index++);
        u64 start = time_qpc(1000000000);
        u64 n = scenario_drain();
        u64 end = time_qpc(1000000000);
        per_event.push_back((double)(end - start) / (double)n);
        fake_clock_ms += 10;
    }
    std::sort(per_event.begin(), per_event.end());
    double ns = per_event[per_event.size() / 2];
    bench_report("event_process + accounting (50 vs 10, log lines)", ns);
    bench_report("  the best batch", per_event[0]);
    printf("%-48s %10.0f events/s (target %.0f: %s)\n", "  throughput on one core", 1e9 / ns,
           TARGET_EVENTS_PER_SECOND, 1e9 / ns >= TARGET_EVENTS_PER_SECOND ? "met" : "missed");
    fflush(stdout);
    scenario_finish(&run);
    scenario_end(&run);
    return 0;
}
