// Agent lookups and the orientation of an event, with 200 agents present:
// by game id as the hooks look agents up (through the game's agent function),
// the checked lookup of a game agent object, the lookup of a live record by
// id without the game, by serial (a walk of the instance list), and
// event_orient_for_agent.
#include "bench.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "host/game_addresses.h"
#include "runtime/memory.h"
#include "system/system_start.h"

#include <cstring>

#define AGENTS 200
#define FIRST_ID 1000
#define GAME_AGENT_BYTES 128

// The game's agent objects, by id: +12 the id, +16 a body, +56 the object
// itself, +72 the status byte of a live agent.
static u64 game_agents[AGENTS];
static u8 bodies[AGENTS][256];

static u64 game_agent_by_id(u64 id, u64, u64, u64)
{
    u64 i = id - FIRST_ID;
    return i < AGENTS ? game_agents[i] : 0;
}

static u64 sink;

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    system_objects_init();
    g_core.hooks.game_addresses[GAME_ADDR_AGENT_BY_ID] = (u64)game_agent_by_id;
    agent* records[AGENTS];
    for (u32 i = 0; i < AGENTS; i++) {
        u64 g = (u64)mem_alloc(GAME_AGENT_BYTES);
        u16 id = (u16)(FIRST_ID + i);
        memcpy((void*)(g + 12), &id, sizeof id);
        u64 body = (u64)bodies[i];
        memcpy((void*)(g + 16), &body, sizeof body);
        memcpy((void*)(g + 56), &g, sizeof g);
        *(u8*)(g + 72) = 0x08;
        game_agents[i] = g;
        records[i] = agent_create();
        agent_add(records[i], id);
    }

    const int rounds = 9, calls = 200000;
    bench_report("agent_lookup_id (game function, unchecked)", bench_ns_per_call(rounds, calls, [](int i) {
                     sink += (u64)agent_lookup_id(&g_combat, FIRST_ID + (u32)(i % AGENTS));
                 }));
    bench_report("agent_lookup (game object, checked)", bench_ns_per_call(rounds, calls, [](int i) {
                     sink += (u64)agent_lookup(&g_combat, game_agents[i % AGENTS]);
                 }));
    bench_report("agent_of_id (live record, no game call)", bench_ns_per_call(rounds, calls, [](int i) {
                     sink += (u64)agent_of_id(&g_combat, FIRST_ID + (u32)(i % AGENTS));
                 }));
    u64 serials[AGENTS];
    for (u32 i = 0; i < AGENTS; i++)
        serials[i] = records[i]->serial;
    bench_report("agent_find_serial (200 agents)", bench_ns_per_call(rounds, calls, [&](int i) {
                     sink += (u64)agent_find_serial(&g_combat, serials[i % AGENTS]);
                 }));
    combat_event e = {};
    e.src = serials[3];
    e.dst = serials[7];
    e.attitude = 1;
    e.category = CATEGORY_DIRECT_HIT;
    bench_report("event_orient_for_agent", bench_ns_per_call(rounds, calls * 10, [&](int i) {
                     event_orient_for_agent(records[(i & 1) ? 3 : 7], &e);
                     sink += e.side[0];
                 }));
    for (u32 i = 0; i < AGENTS; i++)
        if (agent_of_id(&g_combat, FIRST_ID + i) != records[i])
            return 2;
    return sink == 42 ? 1 : 0;
}
