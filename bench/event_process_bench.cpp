// The worker thread's cost per event: event_process with the accounting, for
// a 50-player squad against 10 targets in the fake world, the message-log
// lines included on their default channels (2, and 1 for the own agent's).
// The producers fill each batch of 256 first (not timed, about what 0.5 s of
// a big fight queues); the drain that processes it is timed. The mix:
// strikes (a few with barrier or crits), condition ticks, buff applications,
// and strikes the squad takes.
//
// Memory: every stored copy (fight list, fight-log list, two histories: 480
// bytes an event) goes into fresh pages, as in a long fight, and the first
// write to a fresh page is a page fault whose cost differs most between
// machines (a fresh virtual machine pays several times what a warm one does).
// So the same fight is measured two ways in alternating rounds, which meet
// the same moments of a busy machine:
//   - as shipped: the lists make their blocks ready ahead on pool threads
//     (pool_add_hot), and the worker takes no first touches there;
//   - without that (pool_prepare_workers = 0): the worker takes the faults
//     itself, as every append did before.
// The first touch of a fresh page is also timed alone on this machine, so
// that the figures can be carried to another: the shipped row does not
// depend on it, the other pays about 480 / 4096 of it per event.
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
// Two ways, ROUNDS rounds of each, BATCHES_PER_ROUND batches a round: 1000
// batches of the shipped way in all, as many of the other.
#define ROUNDS 4
#define BATCHES_PER_ROUND 250
// Untimed first: the first uses of each code path and of the pool threads.
#define WARMUP_BATCHES 40
#define TARGET_EVENTS_PER_SECOND 1000000.0
#define STORED_BYTES_PER_EVENT 480.0
#define PAGE_BYTES 4096
#define TOUCH_PAGES 8192 // 32 MiB of fresh pages
#define SHIPPED_WORKERS 2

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

// Microseconds for the first write to each of TOUCH_PAGES fresh pages.
double first_touch_us_per_page()
{
    auto* memory = (volatile u8*)VirtualAlloc(nullptr, (size_t)TOUCH_PAGES * PAGE_BYTES, MEM_COMMIT | MEM_RESERVE,
                                              PAGE_READWRITE);
    if (!memory)
        return 0.0;
    u64 start = time_qpc(1000000000);
    for (u32 i = 0; i < TOUCH_PAGES; i++)
        memory[(size_t)i * PAGE_BYTES] = 1;
    u64 end = time_qpc(1000000000);
    VirtualFree((void*)memory, 0, MEM_RELEASE);
    return (double)(end - start) / 1000.0 / TOUCH_PAGES;
}

struct way {
    const char* name;
    u32 workers; // pool_prepare_workers during its rounds
    std::vector<double> per_event;
    u64 ns = 0, events = 0; // all its batches together
    u64 linked = 0, missed = 0;
};

double at_fraction(const std::vector<double>& sorted, double f)
{
    return sorted[(size_t)(f * (double)(sorted.size() - 1))];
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

    double touch_before = first_touch_us_per_page();
    u32 index = 0;
    for (u32 b = 0; b < WARMUP_BATCHES; b++) {
        for (u32 i = 0; i < BATCH; i++)
            produce(run, index++);
        scenario_drain();
        fake_clock_ms += 10;
    }
    way ways[2] = {{"as shipped", SHIPPED_WORKERS, {}}, {"the worker taking its own page faults", 0, {}}};
    for (u32 round = 0; round < ROUNDS; round++) {
        for (way& w : ways) {
            pool_prepare_workers = w.workers;
            u64 linked = pool_spares_linked, missed = pool_spares_missed;
            for (u32 b = 0; b < BATCHES_PER_ROUND; b++) {
                for (u32 i = 0; i < BATCH; i++)
                    produce(run, index++);
                u64 start = time_qpc(1000000000);
                u64 n = scenario_drain();
                u64 end = time_qpc(1000000000);
                w.per_event.push_back((double)(end - start) / (double)n);
                w.ns += end - start;
                w.events += n;
                fake_clock_ms += 10;
            }
            w.linked += pool_spares_linked - linked;
            w.missed += pool_spares_missed - missed;
        }
    }
    pool_prepare_workers = SHIPPED_WORKERS;
    pool_prepare_settle(10000);
    double touch_after = first_touch_us_per_page();
    for (way& w : ways)
        std::sort(w.per_event.begin(), w.per_event.end());

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    printf("%u processors; every stored copy goes into fresh memory, as in a long fight (after %u untimed "
           "batches of %u)\n",
           (unsigned)info.dwNumberOfProcessors, WARMUP_BATCHES, BATCH);
    const way& shipped = ways[0];
    const way& faulting = ways[1];
    double ns = at_fraction(shipped.per_event, 0.5);
    bench_report("event_process + accounting (50 vs 10, log lines)", ns);
    bench_report("  the best batch", shipped.per_event[0]);
    bench_report("  the 90th percentile batch", at_fraction(shipped.per_event, 0.9));
    // Page faults come in bursts (a block's pages at once), so a median of
    // batches passes over them; the mean carries every one.
    bench_report("  the mean over all events", (double)shipped.ns / (double)shipped.events);
    printf("%-48s %10.0f events/s (target %.0f: %s, %.2f times it)\n", "  throughput on one core", 1e9 / ns,
           TARGET_EVENTS_PER_SECOND, 1e9 / ns >= TARGET_EVENTS_PER_SECOND ? "met" : "missed",
           1e9 / ns / TARGET_EVENTS_PER_SECOND);
    printf("%-48s %10.1f %% of %llu new blocks\n", "  new list blocks that were made ready ahead",
           100.0 * (double)shipped.linked / (double)(shipped.linked + shipped.missed > 0 ? shipped.linked + shipped.missed : 1),
           (unsigned long long)(shipped.linked + shipped.missed));
    double faulting_ns = at_fraction(faulting.per_event, 0.5);
    bench_report("the same, the worker taking its own page faults", faulting_ns);
    bench_report("  the best batch", faulting.per_event[0]);
    bench_report("  the mean over all events", (double)faulting.ns / (double)faulting.events);
    printf("%-48s %10.2f and %.2f (as shipped = 1)\n", "  ratio of the medians and of the means", faulting_ns / ns,
           ((double)faulting.ns / (double)faulting.events) / ((double)shipped.ns / (double)shipped.events));
    double touch = touch_before < touch_after ? touch_before : touch_after;
    printf("%-48s %10.2f us (%.2f and %.2f)\n", "first touch of a fresh 4 KiB page", touch, touch_before, touch_after);
    printf("%-48s %10.0f ns/event at 480 bytes an event\n", "  what the worker would pay for its copies",
           touch * 1000.0 * STORED_BYTES_PER_EVENT / PAGE_BYTES);
    fflush(stdout);
    scenario_finish(&run);
    scenario_end(&run);
    return 0;
}
