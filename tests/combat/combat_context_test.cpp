/*
 * Checks the state that combat_context_init gives a context, then how the lookups turn a game
 * object, character, id or serial into an agent record. The first test fills a context of its own
 * with junk and initialises it, while the others work on g_combat with fake agents. Lookups that
 * fail answer null_agent, and each lookup case breaks one link between game object and record,
 * then repairs it before the next. Self and target selection add conditions of their own on top.
 */
#include "combat/combat_context.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "fake_game/fake_agents.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/slot_ring.h"
#include "stats/skill_facts.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(combat_context, init_builds_every_table_with_its_defaults)
{
    static combat_context c;
    // The object starts full of 0x5A bytes, so a zero or null found below was written by init and
    // not left over from static storage.
    memset(&c, 0x5A, sizeof c);
    combat_context_init(&c);
    EXPECT_EQ(c.next_serial, 2000u);
    EXPECT_EQ(c.area_sequence, 1u);
    EXPECT_EQ(c.local_sequence, 1u);
    EXPECT_EQ(c.instance_count, 0);
    for (u32 i = 0; i < CATEGORY_REF_COUNT; i++) {
        // These five references start at 0xFFFF, which keeps "not read yet" apart from a real 0;
        // the others start at 0.
        bool unread = i == 2 || i == 3 || i == 8 || i == 9 || i == 10;
        EXPECT_EQ(c.category_refs[i], unread ? 0xFFFFu : 0u) << i;
    }
    ASSERT_NE(c.present, nullptr);
    // Index 65535 is the last one a 16-bit id can give, so the table needs no range check for such
    // an id.
    EXPECT_EQ(c.present[65535], 0);
    ASSERT_NE(c.instances, nullptr);
    EXPECT_EQ(c.instances[65535], 0);
    ASSERT_NE(c.skills, nullptr);
    EXPECT_EQ(c.skill_count, 0u);
    EXPECT_EQ(c.msg_handlers[65535], nullptr);
    EXPECT_EQ(c.msg_handlers2[0], nullptr);
    EXPECT_EQ(c.history_kinds[255], 0) << "filled when the skill table is built";
    // Each ring slot is 8 bytes larger than an event, unlike the plain event pools further down.
    EXPECT_EQ(c.area_ring->slot_size, COMBAT_EVENT_BYTES + 8u);
    EXPECT_EQ(c.area_ring->total, 2u * AREA_RING_STEP);
    EXPECT_EQ(c.local_ring->total, 2u * LOCAL_RING_STEP);
    EXPECT_STREQ(c.default_record->name, "0");
    EXPECT_STREQ(c.wvw_record->name, "");
    EXPECT_EQ(c.target_record, c.default_record);
    EXPECT_EQ(c.map_record, c.default_record);
    // The assertion stops at the first wrong entry. A formula slot is never null after init, so it
    // can be called before a real one is installed.
    for (fact_formula_fn f : c.fact_formulas)
        ASSERT_EQ(f, fact_formula_zero);
    for (pool* list : c.named_lists) {
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->slot_size, 152u);
    }
    EXPECT_EQ(c.builtin_gadgets->slot_size, 12u);
    EXPECT_EQ(c.departed->slot_size, (u32)sizeof(departed_agent)) << "the 400 bytes and the graph line after them";
    EXPECT_EQ(c.log_rows->slot_size, (u32)sizeof(log_row));
    EXPECT_EQ(c.map_rows->slot_size, (u32)sizeof(log_row));
    EXPECT_EQ(c.outputs.log_save, nullptr) << "no outputs until start-up connects them";
    EXPECT_EQ(c.outputs.extension_queue_combat, nullptr);
    for (pool* list : {c.fight_events, c.log_events, c.map_events, c.deferred})
        EXPECT_EQ(list->slot_size, (u32)COMBAT_EVENT_BYTES);
    EXPECT_EQ(c.fight_events->slots_per_block, context_slots_per_block(COMBAT_EVENT_BYTES, 8));
    ASSERT_NE(c.self_name, nullptr);
    ASSERT_NE(c.level_table, nullptr);
    // The agent-list lock is the object's second field.
    object_lock(&c);
    // Trying the lock does not wait, so one held elsewhere fails the test and does not hang it. A
    // successful try has to be matched by the leave.
    EXPECT_TRUE(TryEnterCriticalSection(&c.agent_list_lock));
    LeaveCriticalSection(&c.agent_list_lock);
    object_unlock(&c);
}

using agent_lookups = fake_agents_test;

TEST_F(agent_lookups, a_lookup_needs_the_present_byte_the_tag_the_id_and_validity)
{
    fake_agent* f = fake_agent_make(300, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    ASSERT_NE(a, nullptr);
    agent* none = g_combat.null_agent;
    EXPECT_EQ(agent_lookup(&g_combat, f->game_agent), a);
    EXPECT_EQ(agent_lookup_unchecked(&g_combat, f->game_agent), a);
    EXPECT_EQ(agent_lookup_id(&g_combat, 300), a);
    EXPECT_EQ(agent_lookup_character(&g_combat, f->character), a);
    EXPECT_EQ(agent_lookup_ref(&g_combat, f->game_agent), a);
    EXPECT_EQ(agent_of_id(&g_combat, 300), a);
    EXPECT_EQ(agent_find_serial(&g_combat, a->serial), a);
    // Serial 0 belongs to the null agent, so asking for it finds no live record.
    EXPECT_EQ(agent_find_serial(&g_combat, 0), none);
    EXPECT_EQ(agent_lookup(&g_combat, 0), none);
    EXPECT_EQ(agent_lookup_id(&g_combat, 301), none);

    // An object the game no longer uses: only the unchecked lookup finds it.
    fake_agent_gone(f);
    EXPECT_EQ(agent_lookup(&g_combat, f->game_agent), none);
    EXPECT_EQ(agent_lookup_unchecked(&g_combat, f->game_agent), a);
    // Bit 0x08 in this byte makes the object valid again, so the next cases fail for their own
    // reason.
    fake_put<u8>(f->game_agent, 72, 0x08);

    // A game object whose id says another agent.
    fake_put<u16>(f->game_agent, 12, 301);
    // The unchecked lookup leaves out validity only. Using it here and below shows that id, tag
    // and present byte are each required by both forms.
    EXPECT_EQ(agent_lookup_unchecked(&g_combat, f->game_agent), none);
    fake_put<u16>(f->game_agent, 12, 300);

    // The tag missing.
    u64 tag = fake_take<u64>(f->game_agent, 52);
    // Only the four bytes at offset 76 are cleared, the low half of the record's address. A tag
    // that is only partly there must not match.
    fake_put<u32>(f->game_agent, 76, 0);
    EXPECT_EQ(agent_lookup_unchecked(&g_combat, f->game_agent), none);
    fake_put<u64>(f->game_agent, 52, tag);
    fake_put<u32>(f->game_agent, 76, (u32)(u64)a);
    EXPECT_EQ(agent_lookup(&g_combat, f->game_agent), a);

    // The present byte clear.
    g_combat.present[300] = 0;
    // The present table is indexed by agent id, so a clear byte hides the record although object
    // and tag still agree.
    EXPECT_EQ(agent_lookup_unchecked(&g_combat, f->game_agent), none);
    g_combat.present[300] = 1;

    // A faulting game object.
    EXPECT_EQ(agent_lookup(&g_combat, fake_object_straddling(12, 2)), none);
}

TEST_F(agent_lookups, self_and_targets)
{
    fake_agent* me = fake_agent_make(10, AGENT_KIND_PLAYER);
    fake_agent* foe = fake_agent_make(11, AGENT_KIND_NPC);
    agent* a = fake_agent_add(me);
    agent* b = fake_agent_add(foe);
    agent* none = g_combat.null_agent;
    agent_identify(a); // kinds known
    agent_identify(b);
    EXPECT_EQ(self_agent(&g_combat), none);
    g_combat.self = a;
    // Setting self is not enough: the character must also carry the own flag, and until then
    // callers get the null agent.
    EXPECT_EQ(self_agent(&g_combat), none) << "bit 3 of the character flags is not set";
    fake_agent_flags(me, CHARACTER_FLAG_OWN);
    EXPECT_EQ(self_agent(&g_combat), a);

    g_combat.target_slot0 = b;
    g_combat.target_slot1 = a;
    EXPECT_EQ(target_agent(&g_combat, 0), b);
    EXPECT_EQ(target_agent(&g_combat, 1), a);
    // The fallback is used only when slot 0 gives no valid target. While the foe is valid its
    // serial wins, and once it is gone the answer becomes 77.
    g_combat.fallback_target_id = 77;
    EXPECT_EQ(target_agent_serial(&g_combat), b->serial);
    fake_agent_gone(foe);
    EXPECT_EQ(target_agent(&g_combat, 0), none);
    EXPECT_EQ(target_agent_serial(&g_combat), 77u);
    // A set fight target forces 0 even though the fallback of 77 is still there, so this test
    // comes before the fallback.
    g_combat.target_serial = 5;
    EXPECT_EQ(target_agent_serial(&g_combat), 0u) << "a fight target is set";
    // Cleared so that the next 0 can come only from the archive being shown.
    g_combat.target_serial = 0;
    g_combat.history_archive_shown = 1;
    EXPECT_EQ(target_agent_serial(&g_combat), 0u) << "an archived fight is shown";
    g_combat.history_archive_shown = 0;
    // The slots go back to the null agent and not to nullptr, as users of g_combat expect a record
    // there.
    g_combat.target_slot0 = g_combat.target_slot1 = none;
}

} // namespace
