// Memory held per stored event after a 10-minute squad fight of 50 players
// against 10 targets at 500 events a second (300,000 events): the counted
// heap's growth (heap_stats) against the record copies that the fight keeps
// by design (the fight's list, the fight-log list and each agent's event
// history, 120 bytes a copy), split over those lists. Every 100 ms of the
// fight's clock the fight tick runs, as in the game.
#include "bench.h"
#include "squad_script.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "fake_game/fake_world_agents.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "scenario/scenario.h"

#include <string>

#define SQUAD 50
#define TARGETS 10
#define FIGHT_SECONDS 600
#define EVENTS_PER_SECOND 500
// The 10 is the number of 100 ms ticks in a second, so 500 events a second become 50 a tick. The
// division is whole, so a rate that is not a multiple of 10 would lose its remainder on every
// tick.
#define EVENTS_PER_TICK (EVENTS_PER_SECOND / 10)
#define TARGET_OVERHEAD 0.10

// The attacker changes with every event and the foe after each full pass over the squad, so the
// pairs repeat after 500 events. Because SQUAD is a multiple of 10, a player always meets the same
// case: event 123 takes player 23 and target 2, and case 3 makes that target strike the player.
void produce(const scenario_run& run, u32 i)
{
    agent* player = run.records[i % SQUAD];
    agent* foe = run.records[SQUAD + (i / SQUAD) % TARGETS];
    switch (i % 10) {
    case 0: event_direct(&g_combat, player, foe, 5492, 800, 200, 0); break;
    case 1: event_buff_damage(&g_combat, player, foe, 736, 0, 150); break;
    // The buff goes to the next player in the squad; the remainder keeps the index within the
    // players, clear of the targets stored after them.
    case 2: event_buff_apply(&g_combat, player, run.records[(i + 1) % SQUAD], 740, i, 5000, 1, 0); break;
    case 3: event_direct(&g_combat, foe, player, 5492, 900, 0, 0); break;
    default: event_direct(&g_combat, player, foe, 5492, 1000 + i % 7, 0, 0); break;
    }
}

// The bytes a pool holds from the heap: its blocks (slots, in-use bytes and
// the block record), as the heap counts them.
u64 pool_bytes(pool* p)
{
    // Widened before the multiplication, so the product is not cut to 32 bits.
    u64 slots = (u64)p->slots_per_block * p->slot_size;
    // One in-use byte per slot and one more. This sum has to follow the pool's real block layout,
    // or the split over the lists stops matching the counted heap.
    u64 block = slots + p->slots_per_block + 1 + sizeof(pool_block);
    return (u64)p->block_count * block;
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    fake_game_begin();
    fake_agents_begin();
    scenario s;
    std::string error;
    if (!scenario_parse(bench_squad_script(SQUAD, TARGETS, 100000000), &s, &error))
        return 2;
    scenario_run run;
    if (!scenario_build(&s, &run, &error))
        return 2;
    // Performed before the baselines are read, so whatever this step stores or allocates stays out
    // of the growth.
    scenario_perform(&run, s.steps[0]);
    u64 heap_before = heap_stats.bytes;
    u32 fight_before = pool_count(g_combat.fight_events), log_before = pool_count(g_combat.log_events);
    u64 fight_pool_before = pool_bytes(g_combat.fight_events), log_pool_before = pool_bytes(g_combat.log_events);
    u64 agent_copies_before = 0, agent_pool_before = 0;
    for (agent* a : run.records) {
        agent_copies_before += pool_count(a->events);
        agent_pool_before += pool_bytes(a->events);
    }
    u64 deferred_before = pool_count(g_combat.deferred), deferred_pool_before = pool_bytes(g_combat.deferred);

    u32 index = 0;
    u64 start = time_qpc(1000);
    for (u32 tick = 0; tick < FIGHT_SECONDS * 10; tick++) {
        for (u32 i = 0; i < EVENTS_PER_TICK; i++)
            produce(run, index++);
        // The tick's queued events are processed before the clock moves on.
        scenario_drain();
        scenario_advance(&run, (tick + 1) * SCENARIO_TICK_MS);
    }
    u64 elapsed = time_qpc(1000) - start;
    // Checked before the subtractions below: they are unsigned and would wrap if a list now held
    // less than at its baseline.
    if (!g_combat.fight_start) {
        fprintf(stderr, "the fight ended early\n");
        return 1;
    }
    // Growth of the whole counted heap, so it also takes in part-filled blocks and allocations
    // outside the four kinds of list.
    u64 grown = heap_stats.bytes - heap_before;
    u64 fight_copies = pool_count(g_combat.fight_events) - fight_before;
    u64 log_copies = pool_count(g_combat.log_events) - log_before;
    u64 deferred_copies = pool_count(g_combat.deferred) - deferred_before;
    u64 agent_copies = 0, agent_pools = 0;
    for (agent* a : run.records) {
        agent_copies += pool_count(a->events);
        agent_pools += pool_bytes(a->events);
    }
    agent_copies -= agent_copies_before;
    agent_pools -= agent_pool_before;
    u64 copies = fight_copies + log_copies + agent_copies + deferred_copies;
    // With four copies of each of 300,000 events this is 1,200,000 copies, or 144,000,000 bytes:
    // 480 an event.
    u64 design = copies * COMBAT_EVENT_BYTES;
    double events = (double)index;

    printf("%u events over %u s of fight in %.1f s\n", index, FIGHT_SECONDS, (double)elapsed / 1000.0);
    printf("%-40s %10.1f bytes/event (%llu copies)\n", "fight list", 
           (double)(pool_bytes(g_combat.fight_events) - fight_pool_before) / events, (unsigned long long)fight_copies);
    printf("%-40s %10.1f bytes/event (%llu copies)\n", "fight-log list",
           (double)(pool_bytes(g_combat.log_events) - log_pool_before) / events, (unsigned long long)log_copies);
    printf("%-40s %10.1f bytes/event (%llu copies)\n", "agent histories", (double)agent_pools / events,
           (unsigned long long)agent_copies);
    printf("%-40s %10.1f bytes/event (%llu copies)\n", "held back from extensions",
           (double)(pool_bytes(g_combat.deferred) - deferred_pool_before) / events,
           (unsigned long long)deferred_copies);
    printf("%-40s %10.1f bytes/event\n", "record copies by design (120 B each)", (double)design / events);
    printf("%-40s %10.1f bytes/event\n", "counted heap growth", (double)grown / events);
    // A growth of 151,200,000 bytes over a design of 144,000,000 gives 0.05, printed as 5.0 %. A
    // missed target changes only the printed word, not the exit code.
    double overhead = (double)grown / (double)design - 1.0;
    printf("%-40s %10.1f %% (target at most %.0f %%: %s)\n", "above the design", 100.0 * overhead,
           100.0 * TARGET_OVERHEAD, overhead <= TARGET_OVERHEAD ? "met" : "missed");
    fflush(stdout);
    // Stopped only after the figures are printed, since they read the live lists.
    fight_stop(&g_combat);
    scenario_finish(&run);
    scenario_end(&run);
    return 0;
}
