// The fake game world itself: the README's scenario, and the promises the
// later tests build on.
#include "fake_game/fake_game.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "host/guard.h"
#include "runtime/core.h"

#include <gtest/gtest.h>

namespace {

using fake_game = fake_game_test;

TEST_F(fake_game, the_readme_scenario)
{
    u64 game_agent = fake_object(128);
    fake_put<u16>(game_agent, 12, 77);
    fake_function(GAME_ADDR_AGENT_BY_ID, (const void*)fake_record);
    // The recording function ignores the id it is given and returns this object, so the argument
    // has to be checked separately below.
    g_fake_calls.result = game_agent;

    EXPECT_EQ(game_read_agent_id(game_call_agent_by_id(77)), 77);
    EXPECT_EQ(g_fake_calls.args[0], 77u);

    // The u16 has its first byte readable and its second in the no-access page, so the guarded
    // read faults and gives 0.
    EXPECT_EQ(game_read_agent_id(fake_object_straddling(12, 2)), 0);
    // Counts the whole test: one line in total means the successful call and read above logged
    // nothing.
    EXPECT_EQ(fake_status_lines().size(), 1u);
}

TEST_F(fake_game, straddling_fields_begin_readable_and_end_in_the_noaccess_page)
{
    for (u32 width : {1u, 2u, 4u, 8u}) {
        u64 object = fake_object_straddling(100, width);
        // For width 1 the half is 0, so the field starts on the border and its only byte is
        // unreadable; for width 8, four bytes lie on each side.
        u64 field = object + 100;
        EXPECT_EQ(mem_probe_readable((const void*)object, 100), 1u) << width;
        EXPECT_EQ(mem_probe_readable((const void*)field, width / 2), 1u) << width;
        EXPECT_EQ(mem_probe_readable((const void*)(field + width / 2), 1), 0u) << width;
        EXPECT_EQ(field + width / 2, fake_noaccess());
    }
}

TEST_F(fake_game, a_scenario_ends_with_the_game_addresses_cleared)
{
    fake_function(GAME_ADDR_SQUAD, (const void*)fake_record);
    g_core.fault_count = 3;
    // Ends the fixture's scenario early and starts another, which TearDown then ends, so begin and
    // end stay paired.
    fake_game_end();
    fake_game_begin();
    for (u64 a : g_core.hooks.game_addresses)
        EXPECT_EQ(a, 0u);
    EXPECT_EQ(g_core.fault_count, 0u);
    EXPECT_TRUE(fake_status_lines().empty());
    // Reads the last 8 bytes before the border, where straddling fields begin; begin zeroes that
    // page.
    EXPECT_EQ(fake_take<u64>(fake_noaccess() - 8, 0), 0u);
}

} // namespace
