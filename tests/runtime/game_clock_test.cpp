#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

u32 fake_ms;
u32 fake_ms_source() { return fake_ms; }

struct game_clock_test : testing::Test {
    core c = {};
    void SetUp() override
    {
        fake_ms = 100000;
        time_set_sources(fake_ms_source, nullptr);
    }
    void TearDown() override { time_set_sources(nullptr, nullptr); }
};

} // namespace

TEST_F(game_clock_test, no_tick_known_gives_zero)
{
    EXPECT_EQ(core_game_tick(&c), 0u);
    EXPECT_EQ(core_ticks_per_second(&c), 0.0f);
}

TEST_F(game_clock_test, a_lone_report_advances_at_the_nominal_rate)
{
    core_set_game_tick(&c, 1000);
    struct { u32 after; u32 tick; } cases[] = {
        {0, 1000}, {39, 1000}, {40, 1001}, {200, 1005}, {400, 1010}, {1000, 1025},
    };
    for (auto& k : cases) {
        fake_ms = 100000 + k.after;
        EXPECT_EQ(core_game_tick(&c), k.tick) << k.after;
    }
}

TEST_F(game_clock_test, reports_every_40_ms_measure_25_ticks_per_second)
{
    u32 tick = 5000;
    std::vector<u64> kept;
    for (int i = 0; i < 40; i++) {
        u64 before = c.tick_sample_time;
        core_set_game_tick(&c, tick);
        if (c.tick_sample_time != before)
            kept.push_back(c.tick_sample_time);
        EXPECT_GE(c.tick_sample_time - c.tick_sample_prev_time, 120u) << i;
        fake_ms += 40;
        tick++;
    }
    for (size_t i = 1; i < kept.size(); i++)
        EXPECT_EQ(kept[i] - kept[i - 1], 120u) << "a sample is kept at the first report past 100 ms";
    EXPECT_FLOAT_EQ(core_ticks_per_second(&c), 25.0f);
    EXPECT_EQ(c.tick_origin, c.tick_sample_time - (u64)c.tick_sample * 40);
}

TEST_F(game_clock_test, the_measured_rate_holds_for_400_ms_then_40_ms_per_tick)
{
    // The game runs slow: one tick per 80 ms.
    u32 tick = 100;
    for (int i = 0; i < 20; i++) {
        core_set_game_tick(&c, tick++);
        fake_ms += 80;
    }
    fake_ms -= 80;
    u32 last = tick - 1;
    fake_ms += 400;
    EXPECT_EQ(core_game_tick(&c), last + 5) << "400 ms at 80 ms per tick";
    fake_ms += 400;
    EXPECT_EQ(core_game_tick(&c), last + 5 + 10) << "then 40 ms per tick";
    EXPECT_FLOAT_EQ(core_ticks_per_second(&c), 12.5f);
}

TEST_F(game_clock_test, tick_zero_forgets_the_samples)
{
    core_set_game_tick(&c, 10);
    fake_ms += 500;
    core_set_game_tick(&c, 20);
    fake_ms += 500;
    core_set_game_tick(&c, 30);
    ASSERT_GT(core_ticks_per_second(&c), 0.0f);
    core_set_game_tick(&c, 0);
    EXPECT_EQ(core_ticks_per_second(&c), 0.0f);
    EXPECT_EQ(core_game_tick(&c), 0u);
}

TEST_F(game_clock_test, unix_time_by_the_game_clock)
{
    u32 system_now = (u32)time(nullptr);
    u32 estimated = core_unix_time(&c);
    EXPECT_LE(estimated - system_now, 1u) << "the system clock until the game sends its time";

    c.server_seconds = 800000000;
    c.server_time_arrival = fake_ms;
    fake_ms += 2500;
    EXPECT_EQ(core_unix_time(&c), 800000000u + 978307200u + 2u);
    c.map_id = 1154;
    EXPECT_EQ(core_map_id(&c), 1154u);
}

// ---- map predicates, on the fake game world --------------------------------

#include "combat/combat_context.h"
#include "fake_game/fake_game.h"
#include "host/game_addresses.h"

namespace {

u64 map_context;
u64 map_definition;
u64 context_function() { return map_context; }
u64 content_def_function(u64, u64 type, u64 id)
{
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
    c.map_id = 38;
    EXPECT_EQ(core_map_type(&c), 6);
    c.map_id = 999; // no definition
    EXPECT_EQ(core_map_type(&c), 0);
    c.map_id = 0;
    EXPECT_EQ(core_map_type(&c), 0);
}

TEST_F(map_predicates, unread_references_match_no_map)
{
    // Before the content tables are read every reference is 0: neither a map
    // of type 0 nor "no map" is WvW or simulation-disabled.
    c.map_id = 0;
    EXPECT_FALSE(core_map_is_wvw(&c));
    EXPECT_FALSE(core_map_sim_disabled(&c));
    fake_put<u16>(map_definition, 44, 0);
    c.map_id = 38;
    EXPECT_FALSE(core_map_is_wvw(&c));
    EXPECT_FALSE(core_map_sim_disabled(&c));
    c.map_id = 350;
    EXPECT_TRUE(core_map_sim_disabled(&c)) << "map 350 is simulation-disabled whatever its type";
}

TEST_F(map_predicates, read_references_classify_maps)
{
    for (u32 i = 0; i < MAP_REF_COUNT; i++)
        g_combat.map_ref_types[i] = 100 + i;
    struct { u16 type; bool wvw, sim_disabled; } cases[] = {
        {100, false, false}, {102, false, false}, {103, true, false},
        {109, true, false},  {110, false, true},  {7, false, false},
    };
    c.map_id = 38;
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
    c.game_ui_state = GAME_UI_NOT_IN_GAME;
    EXPECT_FALSE(core_in_game(&c));
    c.game_ui_state = 0;
    fake_put<u8>(f->game_agent, 72, 0x08 | 0x02 | GAME_STATUS_IN_PLAY);
    EXPECT_FALSE(core_in_game(&c)) << "the own agent is no longer valid";
}
