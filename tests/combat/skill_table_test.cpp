#include "combat/skill_table.h"
#include "combat/combat_context.h"
#include "fake_game/fake_agents.h"
#include "host/text_queue.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

namespace {

using skill_table = fake_agents_test;

TEST_F(skill_table, before_the_table_is_built_every_id_is_row_0)
{
    ASSERT_NE(g_combat.skills, nullptr);
    EXPECT_EQ(g_combat.skill_count, 0u);
    for (u32 id : {0u, 1u, 740u, 70000u, 0xFFFFFFFFu})
        EXPECT_EQ(skill_row_get(&g_combat, id), &g_combat.skills[0]) << id;
}

TEST_F(skill_table, ids_below_the_count_have_their_own_row)
{
    skill_row* rows = fake_skill_table(100);
    EXPECT_EQ(skill_row_get(&g_combat, 42), &rows[42]);
    EXPECT_EQ(skill_row_get(&g_combat, 42)->id, 42u);
    EXPECT_EQ(skill_row_get(&g_combat, 99), &rows[99]);
    EXPECT_EQ(skill_row_get(&g_combat, 100), &rows[0]);
}

TEST_F(skill_table, a_row_is_named_by_its_id_then_by_the_game)
{
    skill_row* rows = fake_skill_table(2000);
    u64 definition = fake_object(128);
    fake_put<u32>(definition, 52, 7001); // the name's text code
    fake_content_def(1066, CONTENT_TYPE_SKILL, definition);
    fake_text_set(7001, L"Resurrect");

    skill_row* row = skill_row_ensure_name(&g_combat, 1066, nullptr);
    ASSERT_EQ(row, &rows[1066]);
    EXPECT_EQ(row->definition, definition);
    ASSERT_NE(row->name, nullptr);
    EXPECT_STREQ(row->name, "1066");
    EXPECT_EQ(row->named, 1);
    EXPECT_EQ(row->name_state, NAME_STATE_REQUESTED);
    char* buffer = row->name;
    text_queue_drain(&g_text_queue);
    EXPECT_EQ(fake_text_reply(), 1u);
    EXPECT_STREQ(row->name, "Resurrect");
    EXPECT_EQ(row->name, buffer) << "the name is replaced in place";
    // Named once: a later call neither renames nor asks again.
    skill_row_ensure_name(&g_combat, 1066, "Other");
    EXPECT_STREQ(row->name, "Resurrect");
    EXPECT_EQ(g_text_queue.head, nullptr);
    mem_free(row->name);
}

TEST_F(skill_table, a_row_without_definition_keeps_its_text_and_asks_nothing)
{
    skill_row* rows = fake_skill_table(30000);
    skill_row* row = skill_row_ensure_name(&g_combat, 23275, "Dodge");
    EXPECT_EQ(row, &rows[23275]);
    EXPECT_STREQ(row->name, "Dodge");
    EXPECT_EQ(row->name_state, NAME_STATE_IDLE);
    EXPECT_EQ(g_text_queue.head, nullptr);
    mem_free(row->name);
}

TEST_F(skill_table, an_id_beyond_the_table_names_row_0)
{
    skill_row* rows = fake_skill_table(10);
    skill_row* row = skill_row_ensure_name(&g_combat, 23299, "Generic Control Effect No Cast");
    EXPECT_EQ(row, &rows[0]);
    EXPECT_STREQ(rows[0].name, "Generic Control Effect No Cast");
    mem_free(rows[0].name);
    // Without text row 0 is named by its own id: "0".
    rows = fake_skill_table(10);
    EXPECT_STREQ(skill_row_ensure_name(&g_combat, 5000, nullptr)->name, "0");
    mem_free(rows[0].name);
}

} // namespace
