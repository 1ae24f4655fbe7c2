// What the model hands to the extensions: the agent descriptions, the
// notifications of events and of squad news with their delays, and the
// delivery that frees every notification.
#include "extensions/extension_handoff.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "extensions/extension_delivery.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the model queues for extensions and checks who is named, with which ids, delay and
// local flag. The fixture installs observe, which appends a copy of each notification to the
// shared vector seen; the tests read it by index, so the order of queuing matters. The callback
// count is raised to 1 in SetUp because squad news is queued only while it is nonzero. The last
// test uses neither the fixture nor the vector: it watches the heap's block count to see that
// delivery frees what was queued.
struct seen_notification {
    combat_notification n;
    // Copied as text while the notification is alive, so no check has to follow the name pointers
    // kept in n after delivery has freed it.
    std::string source_name, target_name;
    u32 delay;
    u32 local;
};
std::vector<seen_notification> seen;

// Must have run by the time a queue call returns, since the tests read seen right after it without
// waiting.
void observe(const combat_notification* n, u32 delay, u32 local)
{
    // A null name becomes "(null)", which keeps it apart from the empty name that several checks
    // expect.
    seen.push_back({*n, n->source.name ? n->source.name : "(null)", n->target.name ? n->target.name : "(null)",
                    delay, local});
}

struct extension_handoff : fake_agents_test {
    void SetUp() override
    {
        fake_agents_test::SetUp();
        seen.clear();
        extension_set_notification_observer(observe);
        g_core.extensions.ext_combat_callbacks = 1;
    }
    void TearDown() override
    {
        g_core.extensions.ext_combat_callbacks = 0;
        extension_set_notification_observer(nullptr);
        fake_agents_test::TearDown();
    }
};

// Identifying is the step that raises squad news, so a player already in the squad leaves a record
// in seen before this returns.
agent* identified(fake_agent* f)
{
    agent* a = fake_agent_add(f);
    agent_identify(a);
    return a;
}

TEST_F(extension_handoff, descriptions_handed_to_extensions)
{
    fake_agent* p = fake_agent_make(90, AGENT_KIND_PLAYER);
    // The 8 comes back as info.prof and, outside the squad, as info.id too; the 12 comes back as
    // info.team.
    fake_put<u16>(p->values, 300, 8);
    fake_put<u16>(p->character, FAKE_R62 + 296, 12);
    fake_agent* n = fake_agent_make(91, AGENT_KIND_GADGET);
    agent* player = identified(p);
    agent* gadget = identified(n);
    player->elite = 40;
    agent_info info;
    agent_descriptor(player, &info);
    EXPECT_EQ(info.id, 8u) << "a player outside the squad is known by profession";
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(info.prof, 8u);
    EXPECT_EQ(info.elite, 40u);
    EXPECT_EQ(info.team, 12);
    EXPECT_EQ(info.self, 0u);
    player->in_squad = 1;
    g_combat.self = player;
    fake_agent_flags(p, CHARACTER_FLAG_OWN);
    agent_descriptor(player, &info);
    EXPECT_EQ(info.id, player->serial);
    // Compares pointers, not text: the descriptor hands out the agent's own name.
    EXPECT_EQ(info.name, player->name);
    EXPECT_EQ(info.self, 1u);
    agent_descriptor(gadget, &info);
    EXPECT_EQ(info.elite, 0xFFFFFFFFu);
    // The upper 16 bits are all ones and the species fills the lower half: species 0x1234 would
    // give 0xFFFF1234.
    EXPECT_EQ(info.prof, 0xFFFF0000u | gadget->species);
    EXPECT_EQ(info.self, 0u);
    agent_descriptor(g_combat.null_agent, &info);
    EXPECT_EQ(info.self, 0u);
    EXPECT_EQ(info.id, 0u);
}

TEST_F(extension_handoff, an_event_without_agents_is_described_by_its_raw_ids)
{
    combat_event e = {};
    e.src = 77;
    e.dst = 88;
    e.kind = KIND_DEFERRED;
    e.category = CATEGORY_STATE_CHANGE;
    // Read before queuing, because each call advances its own counter and the ids are expected to
    // be one higher.
    u64 area = g_combat.area_sequence, local = g_combat.local_sequence;
    ASSERT_EQ(extension_queue_combat(&g_combat, &e, nullptr, nullptr), 1u);
    ASSERT_EQ(extension_queue_combat_local(&g_combat, &e, nullptr, nullptr), 1u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].delay, (u32)EXTENSION_AREA_DELAY_MS);
    EXPECT_EQ(seen[0].local, 0u);
    EXPECT_EQ(seen[0].n.id, area + 1);
    // With no agents given, the area copy falls back to the event's src and dst, 77 and 88, with
    // empty names.
    EXPECT_EQ(seen[0].n.source.id, 77u);
    EXPECT_EQ(seen[0].source_name, "");
    EXPECT_EQ(seen[0].n.target.id, 88u);
    EXPECT_EQ(seen[0].n.event.kind, KIND_DEFERRED);
    EXPECT_EQ(seen[0].n.event.category, 0) << "only the first 64 bytes";
    EXPECT_EQ(seen[1].delay, min_timer_delay);
    EXPECT_EQ(seen[1].local, 1u);
    EXPECT_EQ(seen[1].n.id, local + 1) << "the local deliveries count on their own";
    EXPECT_EQ(seen[1].n.source.id, 0u) << "the local side is the null agent";
}

// The fixed 4 and "mate.1234" return as the news target's prof and name. A game_subgroup of 2 is
// expected back as team 3, one higher.
fake_agent* squad_player(u16 id, u8 identity, const wchar_t* name, u32 game_subgroup)
{
    return fake_squad_player(id, 4, identity, name, L"mate.1234", game_subgroup);
}

TEST_F(extension_handoff, squad_news_tells_who_joined_left_and_departed)
{
    fake_agent* f = squad_player(800, 0x10, L"Squad Mate", 2);
    agent* a = identified(f);
    ASSERT_EQ(a->in_squad, 1);
    ASSERT_EQ(seen.size(), 1u) << "not the own agent: no local copy";
    // A reference into the vector: the next notification may reallocate it, so it is used only
    // before the squad state changes again.
    const seen_notification& joined = seen[0];
    EXPECT_EQ(joined.delay, (u32)EXTENSION_AREA_DELAY_MS);
    EXPECT_EQ(joined.n.event_present, 0) << "news carry no event";
    EXPECT_EQ(joined.n.source.id, a->serial);
    EXPECT_EQ(joined.source_name, "Squad Mate");
    EXPECT_EQ(joined.n.source.prof, 1u) << "the new squad state";
    EXPECT_EQ(joined.n.target.id, 800u) << "the game id";
    EXPECT_EQ(joined.target_name, "mate.1234");
    EXPECT_EQ(joined.n.target.prof, 4u);
    EXPECT_EQ(joined.n.target.team, 3) << "the subgroup";
    EXPECT_EQ(joined.n.target.self, 0u);

    // Changing the fake alone raises nothing; the following agent_identify notices the difference
    // and queues the news.
    fake_player_in_squad(f, false);
    agent_identify(a);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].n.source.prof, 0u) << "left";
    EXPECT_EQ(seen[1].source_name, "Squad Mate");

    fake_player_in_squad(f, true);
    agent_identify(a);
    // Drops the news of rejoining, so that the departure is the single record left.
    seen.clear();
    agent_remove(a);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].n.source.id, a->serial);
    EXPECT_EQ(seen[0].source_name, "") << "a departure names nobody";
    EXPECT_EQ(seen[0].target_name, "");
    EXPECT_EQ(seen[0].n.target.id, 800u);

    g_core.extensions.ext_combat_callbacks = 0;
    fake_agent* g = squad_player(801, 0x20, L"Quiet", 1);
    identified(g);
    EXPECT_EQ(seen.size(), 1u) << "no extension with a combat callback: no news";
}

TEST_F(extension_handoff, news_of_the_own_agent_also_go_to_the_local_callbacks)
{
    fake_agent* f = fake_agent_make(900, AGENT_KIND_PLAYER);
    fake_player_identity(f, 0x40);
    fake_player_name(f, L"Me");
    fake_agent_flags(f, CHARACTER_FLAG_OWN);
    agent* a = identified(f);
    ASSERT_EQ(g_combat.self, a);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].local, 0u);
    EXPECT_EQ(seen[1].local, 1u);
    EXPECT_EQ(seen[1].delay, min_timer_delay);
    EXPECT_EQ(seen[1].n.target.self, 1u);
    EXPECT_EQ(seen[1].source_name, "Me");
    agent_remove(a);
}

TEST(extension_delivery, a_notification_is_freed_by_its_delivery_even_at_once)
{
    u64 blocks = fake_heap_settle();
    // A delay of 0 lets delivery overtake the loop, and i & 1 alternates 25 area and 25 local
    // notifications. The queue call takes ownership, so n is not touched after it.
    for (int i = 0; i < 50; i++) {
        auto* n = (combat_notification*)mem_alloc(sizeof(combat_notification));
        ASSERT_EQ(extension_queue_notification(n, 0, i & 1), 1u);
    }
    // Every one is delivered and freed, of both kinds.
    EXPECT_TRUE(wait_until([blocks] { return heap_stats.blocks == blocks; })) << heap_stats.blocks;
}

} // namespace
