// The 100 ms poll of one agent: its two "near" flags against the squad's
// reference point and the own agent, and the squad counters of the tick.
#include "combat/agent.h"
#include "combat/agent_poll.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "fake_game/fake_agents.h"
#include "support/scripted_world.h"

#include <gtest/gtest.h>

namespace {

// Alice (the own agent) stands at the origin; the squad's reference point is
// moved away from her so that the two flags can differ.
const char* world_script = R"(
player Alice self squad 1 profession 6 at 0 0 0
player Bob squad 1 profession 4 at 4000 0 0
player Cara squad 2 profession 2 at 9000 0 0
npc Wolf species 5000 at 12000 0 0
)";

struct agent_poll_test : scripted_world {
    void SetUp() override
    {
        scripted_world::SetUp();
        build(world_script);
        g_combat.map_1154 = 0;
        g_combat.squad_reference[0] = 10000.0f;
        g_combat.squad_reference[1] = g_combat.squad_reference[2] = 0.0f;
        tick_begin();
    }
    void tick_begin()
    {
        g_combat.squad_seen = 0;
        g_combat.squad_in_combat = 0;
        g_combat.nobody_in_combat = 1;
        for (f32& v : g_combat.squad_position_sum)
            v = 0.0f;
    }
    void in_combat(const char* name, u16 life)
    {
        fake_agent* f = F(name);
        fake_agent_flags(f, (u8)(fake_take<u8>(f->character, FAKE_R62) | CHARACTER_FLAG_IN_COMBAT));
        fake_put<u16>(f->character, FAKE_R62 + 16, life);
    }
};

TEST_F(agent_poll_test, near_flags_follow_the_reference_point_and_the_own_agent)
{
    struct near_case {
        const char* name;
        u8 near_squad;
        u8 near_self;
    } cases[] = {
        {"Alice", 0, 1}, // 10000 from the reference, 0 from herself
        {"Bob", 0, 1},   // 6000 and 4000
        {"Cara", 1, 0},  // 1000 and 9000
        {"Wolf", 1, 0},  // 2000 and 12000
    };
    for (const near_case& c : cases) {
        agent* a = A(c.name);
        a->near_squad = a->near_self = 7;
        agent_poll(a);
        EXPECT_EQ(a->near_squad, c.near_squad) << c.name;
        EXPECT_EQ(a->near_self, c.near_self) << c.name;
    }
}

TEST_F(agent_poll_test, an_unreadable_position_is_near_nothing_except_on_maps_where_all_is_near)
{
    fake_agent_gone(F("Cara"));
    agent* cara = A("Cara");
    agent_poll(cara);
    EXPECT_EQ(cara->near_squad, 0);
    EXPECT_EQ(cara->near_self, 0);

    g_combat.map_1154 = 1;
    agent* wolf = A("Wolf");
    agent_poll(wolf);
    agent_poll(cara);
    EXPECT_EQ(wolf->near_squad, 1);
    EXPECT_EQ(wolf->near_self, 1);
    EXPECT_EQ(cara->near_squad, 1);
    EXPECT_EQ(cara->near_self, 1);
}

TEST_F(agent_poll_test, squad_counters_take_living_members_in_combat_and_only_those)
{
    in_combat("Bob", LIFE_ALIVE);
    in_combat("Cara", LIFE_DEAD);
    for (const char* name : {"Alice", "Bob", "Cara", "Wolf"})
        agent_poll(A(name));
    EXPECT_EQ(g_combat.squad_seen, 3u) << "the squad's three players, not the wolf";
    EXPECT_EQ(g_combat.squad_in_combat, 1u) << "Alice is out of combat, Cara dead";
    EXPECT_EQ(g_combat.squad_position_sum[0], 4000.0f);
    EXPECT_EQ(g_combat.nobody_in_combat, 0) << "Bob is in combat near the own agent";

    // In combat but far from the own agent: counted, yet the squad counts
    // as out of combat.
    tick_begin();
    in_combat("Cara", LIFE_ALIVE);
    agent_poll(A("Cara"));
    EXPECT_EQ(g_combat.squad_in_combat, 1u);
    EXPECT_EQ(g_combat.squad_position_sum[0], 9000.0f);
    EXPECT_EQ(g_combat.nobody_in_combat, 1);
}

} // namespace
