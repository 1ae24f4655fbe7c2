/*
 * Checks how the map type, the WvW and simulation-disabled predicates and the in-game predicate
 * answer on faked game memory. The map tests write a type into one definition object, which the
 * registered content function hands out for the map id in the core's clock, and then ask the
 * predicates. The reference types live in the global combat context, so the fixture zeroes them
 * before and after a test. The last test builds one agent and changes its conditions step by step.
 */
#include "combat/map_state.h"
#include "runtime/core.h"

#include <gtest/gtest.h>

// ---- map predicates, on the fake game world --------------------------------

#include "combat/combat_context.h"
#include "fake_game/fake_game.h"
#include "host/game_addresses.h"

namespace {

// The faked game functions are plain functions without access to the fixture, so SetUp passes its
// objects to them through these globals.
u64 map_context;
u64 map_definition;
u64 context_function() { return map_context; }
u64 content_def_function(u64, u64 type, u64 id)
{
    // The lookup must ask for content type 41: another type gets 0, and the type tests would then
    // fail.
    return type == 41 && id != 0 && id != 999 ? map_definition : 0;
}

struct map_predicates : fake_game_test {
    core c = {};
    void SetUp() override
    {
        fake_game_test::SetUp();
        u64 root = fake_object(64);
        map_context = fake_object(256);
        map_definition = fake_object(64);
        // The root sits at offset 200 because that is the field offset registered below; change
        // both together.
        fake_put<u64>(map_context, 200, root);
        fake_function(GAME_ADDR_CONTEXT, (const void*)context_function);
        fake_address(GAME_ADDR_CONTENT_ROOT_FIELD, 200);
        fake_function(GAME_ADDR_CONTENT_DEF, (const void*)content_def_function);
        memset(g_combat.map_ref_types, 0, sizeof g_combat.map_ref_types);
    }
    void TearDown() override
    {
        memset(g_combat.map_ref_types, 0, sizeof g_combat.map_ref_types);
        fake_game_test::TearDown();
    }
};

} // namespace

TEST_F(map_predicates, types_come_from_the_map_definition)
{
    fake_put<u16>(map_definition, 44, 6);
    c.clock.map_id = 38;
    EXPECT_EQ(core_map_type(&c), 6);
    c.clock.map_id = 999; // no definition
    EXPECT_EQ(core_map_type(&c), 0);
    c.clock.map_id = 0;
    EXPECT_EQ(core_map_type(&c), 0);
}

TEST_F(map_predicates, unread_references_match_no_map)
{
    // Before the content tables are read every reference is 0: neither a map
    // of type 0 nor "no map" is WvW or simulation-disabled.
    c.clock.map_id = 0;
    EXPECT_FALSE(core_map_is_wvw(&c));
    EXPECT_FALSE(core_map_sim_disabled(&c));
    fake_put<u16>(map_definition, 44, 0);
    c.clock.map_id = 38;
    EXPECT_FALSE(core_map_is_wvw(&c));
    EXPECT_FALSE(core_map_sim_disabled(&c));
    // The definition still has type 0, so a true answer can only come from the id 350.
    c.clock.map_id = 350;
    EXPECT_TRUE(core_map_sim_disabled(&c)) << "map 350 is simulation-disabled whatever its type";
}

TEST_F(map_predicates, read_references_classify_maps)
{
    // Distinct values make a type show its index: 103 is reference 3, 110 is reference 10, and 7
    // matches none.
    for (u32 i = 0; i < MAP_REF_COUNT; i++)
        g_combat.map_ref_types[i] = 100 + i;
    struct { u16 type; bool wvw, sim_disabled; } cases[] = {
        {100, false, false}, {102, false, false}, {103, true, false},
        {109, true, false},  {110, false, true},  {7, false, false},
    };
    c.clock.map_id = 38;
    for (auto& k : cases) {
        fake_put<u16>(map_definition, 44, k.type);
        EXPECT_EQ(core_map_is_wvw(&c), k.wvw) << k.type;
        EXPECT_EQ(core_map_sim_disabled(&c), k.sim_disabled) << k.type;
    }
}

// ---- the in-game test, on the fake world's agents ---------------------------

#include "combat/agent.h"
#include "combat/combat_event.h"
#include "fake_game/fake_agents.h"

namespace {

using in_game = fake_agents_test;

} // namespace

TEST_F(in_game, needs_the_game_ui_a_valid_own_agent_and_its_play_bit)
{
    core c = {};
    fake_agent* f = fake_agent_make(77, AGENT_KIND_PLAYER);
    agent* a = fake_agent_add(f);
    agent_identify(a);
    EXPECT_FALSE(core_in_game(&c)) << "no own agent yet";
    g_combat.self = a;
    EXPECT_FALSE(core_in_game(&c)) << "the character is not the own one (flag bit 3)";
    fake_agent_flags(f, CHARACTER_FLAG_OWN);
    EXPECT_FALSE(core_in_game(&c)) << "status bit 5 clear";
    fake_put<u8>(f->game_agent, 72, 0x08 | GAME_STATUS_IN_PLAY);
    EXPECT_TRUE(core_in_game(&c));
    c.hooks.game_ui_state = GAME_UI_NOT_IN_GAME;
    EXPECT_FALSE(core_in_game(&c));
    // With the UI state back at 0, only the added status bit 0x02 can turn the answer false.
    c.hooks.game_ui_state = 0;
    fake_put<u8>(f->game_agent, 72, 0x08 | 0x02 | GAME_STATUS_IN_PLAY);
    EXPECT_FALSE(core_in_game(&c)) << "the own agent is no longer valid";
}
