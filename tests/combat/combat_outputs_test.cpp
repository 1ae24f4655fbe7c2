// The model's hand-overs to its outputs when an entry is empty: nothing goes
// out and nothing is left behind.
#include "combat/combat_outputs.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "fake_game/fake_agents.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace {

// Swaps in a zeroed output table and a 20 ms pool release delay, so that frees put off by that
// delay land within the polling time of heap_back_to. Both globals are saved after the base SetUp
// and put back before the base TearDown, so the world is torn down with its own outputs.
struct combat_outputs_test : fake_agents_test {
    combat_outputs kept = {};
    u32 saved_delay = 0;
    void SetUp() override
    {
        fake_agents_test::SetUp();
        kept = g_combat.outputs;
        g_combat.outputs = {};
        saved_delay = pool_release_delay_ms;
        pool_release_delay_ms = 20;
    }
    void TearDown() override
    {
        pool_release_delay_ms = saved_delay;
        g_combat.outputs = kept;
        fake_agents_test::TearDown();
    }
};

// Compares for exact equality, so a block freed too often fails like a leak. It polls because pool
// memory goes back after a delay and not inside the call under test.
bool heap_back_to(u64 blocks)
{
    return wait_until([blocks] { return heap_stats.blocks == blocks; });
}

TEST_F(combat_outputs_test, an_empty_log_entry_frees_the_whole_log)
{
    u64 blocks = fake_heap_settle();
    finished_log log = {};
    log.events = pool_create(16, COMBAT_EVENT_BYTES, nullptr, nullptr);
    log.rows = pool_create(16, sizeof(log_row), nullptr, nullptr);
    combat_event e = {};
    log_row row = {};
    // 40 entries do not fit the 16 slots of one block (16 + 16 + 8), so the release has to walk a
    // chain of blocks in both pools.
    for (int i = 0; i < 40; i++) {
        pool_add(log.events, &e);
        pool_add(log.rows, &row);
    }
    log.self_name = (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
    log.guild_name = (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
    combat_output_log(&g_combat, &log);
    EXPECT_TRUE(heap_back_to(blocks)) << heap_stats.blocks - blocks << " blocks left";

    // A log without own names (a map's recording) as well.
    log.events = pool_create(16, COMBAT_EVENT_BYTES, nullptr, nullptr);
    log.rows = pool_create(16, sizeof(log_row), nullptr, nullptr);
    // With both names null, the two pools are all that this log owns.
    log.self_name = log.guild_name = nullptr;
    combat_output_log(&g_combat, &log);
    EXPECT_TRUE(heap_back_to(blocks));
}

TEST_F(combat_outputs_test, empty_extension_entries_queue_nothing)
{
    u64 blocks = fake_heap_settle();
    u64 area = g_combat.area_sequence, local = g_combat.local_sequence;
    combat_event e = {};
    e.kind = KIND_DEFERRED;
    EXPECT_EQ(combat_output_event(&g_combat, &e, nullptr, nullptr), 0u);
    EXPECT_EQ(combat_output_event_local(&g_combat, &e, nullptr, nullptr), 0u);
    combat_output_agent_news(&g_combat, g_combat.null_agent, 1, 0);
    // Compared at once and without polling: an empty entry must not even allocate something that
    // it frees later.
    EXPECT_EQ(heap_stats.blocks, blocks);
    EXPECT_EQ(g_combat.area_sequence, area) << "no delivery numbered";
    EXPECT_EQ(g_combat.local_sequence, local);
}

} // namespace
