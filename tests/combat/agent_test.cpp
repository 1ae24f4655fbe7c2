/*
 * Checks a record's life from construction to removal, and how raw addresses and tags stored in
 * game objects are matched to live records. Most cases first make a fake game agent and then add a
 * record for it, while the construction test builds a record directly and compares heap counts.
 * They share g_combat, whose permanent null_agent is the answer when a tag finds nothing, whereas
 * an address check answers nullptr. After agent_remove neither route finds the record.
 */
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "fake_game/fake_agents.h"
#include "host/game_readers.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "stats/attributes.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace {

using agent_record = fake_agents_test;

TEST_F(agent_record, the_permanent_records)
{
    agent* none = g_combat.null_agent;
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none->name, "0");
    EXPECT_EQ(none->master, none);
    EXPECT_EQ(none->serial, 0u);
    EXPECT_EQ(none->buffs, nullptr);
    EXPECT_STREQ(g_combat.local_agent->name, "l");
    EXPECT_EQ(g_combat.local_agent->master, none);
    EXPECT_STREQ(g_combat.area_agent->name, "");
    // A slot that refers to nobody holds null_agent rather than nullptr, so its fields can be read
    // without a null test.
    EXPECT_EQ(g_combat.self, none);
    EXPECT_EQ(g_combat.tag_agent, none);
    EXPECT_EQ(g_combat.target_slot0, none);
    EXPECT_EQ(g_combat.target_slot1, none);
}

TEST_F(agent_record, a_constructed_record_and_its_destruction)
{
    // The 100 given here comes back as buff_bits in the new record. The call precedes the heap
    // baseline, so whatever it allocates is not counted against the record.
    fake_skill_table(100);
    u64 blocks = fake_heap_settle();
    u64 records = agent_record_count();
    agent* a = agent_create();
    EXPECT_EQ(agent_record_count(), records + 1);
    EXPECT_EQ(a->master, g_combat.null_agent);
    EXPECT_EQ(a->name_record, g_combat.default_record);
    // These pointers lead into the record itself, so a bytewise copy would still refer to the old
    // record's data.
    EXPECT_EQ(a->stats_current, &a->stats);
    EXPECT_EQ(a->stats_display, &a->stats);
    EXPECT_EQ(a->sums_display, a->damage_sums);
    EXPECT_EQ(a->delete_timer, HANDLE_NONE);
    EXPECT_EQ(a->gear_scale, 1.0f);
    EXPECT_EQ(a->buff_bits, 100u);
    EXPECT_EQ(a->events->slot_size, (u32)AGENT_EVENT_BYTES);
    EXPECT_EQ(a->throttles->slots_per_block, (u32)AGENT_THROTTLES_PER_BLOCK);
    EXPECT_EQ(a->throttles->slot_size, (u32)AGENT_THROTTLE_BYTES);
    ASSERT_NE(a->base_sheet, nullptr);
    EXPECT_EQ(a->combat_start, a->combat_last);
    EXPECT_EQ(a->marker_sum_prev, 0xFFFFFFFFu);

    // Destruction needs the record's memory, so the block is freed only afterwards, by the caller.
    agent_destroy(a);
    mem_free(a);
    EXPECT_EQ(agent_record_count(), records);
    // Pools are released later than the call that gives them up. Comparing the heap before none
    // are pending would still count their blocks.
    ASSERT_TRUE(wait_until([] { return pool_releases_pending() == 0; }));
    EXPECT_EQ(heap_stats.blocks, blocks) << "the record and its released pools are gone";
}

TEST_F(agent_record, only_the_systems_live_records_are_recognised)
{
    fake_agent* f = fake_agent_make(55, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    EXPECT_EQ(agent_live_record(&g_combat, (u64)a, f->game_agent), a);
    // Only the exact start of a record counts, not an address inside it.
    EXPECT_EQ(agent_live_record(&g_combat, (u64)a + 8, f->game_agent), nullptr);
    EXPECT_EQ(agent_live_record(&g_combat, 0x12345678, f->game_agent), nullptr);
    EXPECT_EQ(agent_live_record(&g_combat, (u64)g_combat.null_agent, f->game_agent), nullptr);
    EXPECT_EQ(agent_live_record(&g_combat, (u64)a, 0), nullptr);
    // The two id bytes at offset 12 cannot be read here, which gives nullptr instead of a fault.
    EXPECT_EQ(agent_live_record(&g_combat, (u64)a, fake_object_straddling(12, 2)), nullptr);
    EXPECT_TRUE(agent_is_live(a));
    EXPECT_FALSE(agent_is_live(g_combat.local_agent));
    agent_remove(a);
    EXPECT_EQ(agent_live_record(&g_combat, (u64)a, f->game_agent), nullptr);
    EXPECT_FALSE(agent_is_live(a));
}

TEST_F(agent_record, a_tag_of_a_live_record_finds_it_until_its_removal)
{
    fake_agent* f = fake_agent_make(41, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(game_agent_of(&g_combat, f->game_agent), a);

    // The tag of a live record on another game object is not that record.
    u64 other = fake_object(128);
    // The id equals the live record's, so only the different game object can make the lookup
    // refuse.
    fake_put<u16>(other, 12, 41);
    game_agent_tag(other, a);
    EXPECT_EQ(game_agent_of(&g_combat, other), g_combat.null_agent);
    // Nor is the tag of a record under the id of another game agent.
    fake_put<u16>(other, 12, 42);
    EXPECT_EQ(game_agent_of(&g_combat, other), g_combat.null_agent);

    agent_remove(a);
    EXPECT_EQ(game_agent_of(&g_combat, f->game_agent), g_combat.null_agent);
}

TEST_F(agent_record, a_tag_that_is_no_record_gives_the_null_agent)
{
    // The bytes are the game's: they are no record until the system knows
    // them as one of its live records.
    u64 game_agent = fake_object(128);
    game_agent_tag(game_agent, (agent*)0x123456789ABCDEF0ull);
    EXPECT_EQ(game_agent_of(&g_combat, game_agent), g_combat.null_agent);
    EXPECT_EQ(game_agent_of(&g_combat, 0), g_combat.null_agent);
    EXPECT_EQ(game_agent_of(&g_combat, fake_object_straddling(76, 4)), g_combat.null_agent);
}

TEST_F(agent_record, the_lock)
{
    agent* a = fake_agent_add(fake_agent_make(56, AGENT_KIND_NPC));
    // The result tells whether a lock was taken. Null gives 0, and unlocking null is allowed.
    EXPECT_EQ(agent_lock(a), 1u);
    EXPECT_EQ(agent_lock(nullptr), 0u);
    agent_unlock(a);
    agent_unlock(nullptr);
}

} // namespace
