/*
 * Checks how a skill id or a game definition leads to one row of a context's table, and what
 * naming and cast timing write into it. Apart from the first, the tests install a table, call the
 * lookup, naming or measuring function and read the row back. A name comes in two stages, a text
 * at once and the game's answer once the queue is drained. Timing calls a fake game function that
 * must be registered first and is steered through g_fake_timing.
 */
#include "combat/skill_table.h"
#include "combat/combat_context.h"
#include "fake_game/fake_agents.h"
#include "host/game_calls.h"
#include "host/text_queue.h"
#include "runtime/core.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <vector>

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
    // The count is an exclusive bound: with 100 rows, 99 is the last id with its own row and 100
    // already falls back to row 0.
    EXPECT_EQ(skill_row_get(&g_combat, 100), &rows[0]);
}

TEST_F(skill_table, a_row_is_named_by_its_id_then_by_the_game)
{
    skill_row* rows = fake_skill_table(2000);
    u64 definition = fake_object(128);
    fake_put<u32>(definition, 52, 7001); // the name's text code
    fake_content_def(1066, CONTENT_TYPE_SKILL, definition);
    fake_text_set(7001, L"Resurrect");

    // No text is passed, so the row's id in decimal serves as the name until the game answers the
    // request made here.
    skill_row* row = skill_row_ensure_name(&g_combat, 1066, nullptr);
    ASSERT_EQ(row, &rows[1066]);
    EXPECT_EQ(row->definition, definition);
    ASSERT_NE(row->name, nullptr);
    EXPECT_STREQ(row->name, "1066");
    EXPECT_EQ(row->named, 1);
    EXPECT_EQ(row->name_state, NAME_STATE_REQUESTED);
    // "Resurrect" needs 10 bytes with its terminator and "1066" only 5, so the buffer must have
    // been allocated with room to spare. Keeping the address means a pointer read from the row
    // earlier stays valid.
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
    // Row 0 is shared by the ids outside the table, so the text given for 23299 becomes the name
    // another such id finds.
    skill_row* row = skill_row_ensure_name(&g_combat, 23299, "Generic Control Effect No Cast");
    EXPECT_EQ(row, &rows[0]);
    EXPECT_STREQ(rows[0].name, "Generic Control Effect No Cast");
    mem_free(rows[0].name);
    // Without text row 0 is named by its own id: "0".
    rows = fake_skill_table(10);
    EXPECT_STREQ(skill_row_ensure_name(&g_combat, 5000, nullptr)->name, "0");
    mem_free(rows[0].name);
}

// ---- cast timing ----------------------------------------------------------

TEST_F(skill_table, the_cast_timing_is_measured_into_the_skills_row)
{
    skill_row* rows = fake_skill_table(8);
    u64 def = fake_skill_definition(5);
    fake_timing& t = g_fake_timing;
    // Entries are a kind and milliseconds. Walked in order, kind 1 sets the expected cast time to
    // 1.5, then 1.75, kind 0 sets the return time to 0.25, then 0.5, and the second cast time
    // keeps its first value, 1.5.
    t.timing_first = fake_timing_object({{1, 1500}, {0, 250}, {1, 1750}, {0, 500}});
    t.timing_second = 0x5EC0;
    t.end_a = 0.75f;
    t.end_b = 0.5f;
    t.value = 0xBEEF;

    EXPECT_EQ(skill_row_measure_timing(&g_combat, def), 0u); // no function
    EXPECT_EQ(rows[5].timing_measured, 0);
    fake_function(GAME_ADDR_SKILL_TIMING, (const void*)fake_cast_timing);
    ASSERT_EQ(skill_row_measure_timing(&g_combat, def), 1u);

    // One measurement asks the game twice: the first object is walked for its times, the second is
    // only stored, which is why 0x5EC0 can be a bare number.
    EXPECT_EQ(t.calls, 2u);
    skill_row& r = rows[5];
    EXPECT_EQ(r.fixed_speed, 0x01);
    EXPECT_EQ(r.timing_effect_byte, 0x2A);
    EXPECT_EQ(r.cast_end_time, 0.75f);
    EXPECT_EQ(r.timing_value, 0xBEEFu);
    EXPECT_EQ(r.timing_object, t.timing_first);
    EXPECT_EQ(r.timing_object_after, 0x5EC0u);
    EXPECT_EQ(r.timing_measured, 1);
    // The last entry of each kind wins; the first entry gives the second
    // cast time.
    EXPECT_EQ(r.return_time, 0.5f);
    EXPECT_EQ(r.expected_cast_time, 1.75f);
    EXPECT_EQ(r.second_cast_time, 1.5f);
    EXPECT_EQ(rows[0].timing_measured, 0); // only the skill's own row
}

TEST_F(skill_table, the_times_a_timing_object_does_not_give_are_kept)
{
    skill_row* rows = fake_skill_table(8);
    fake_function(GAME_ADDR_SKILL_TIMING, (const void*)fake_cast_timing);
    // The second cast time is filled only while it is 0. In the last case {1, 0} leaves it at 0,
    // so {0, 300} supplies 0.3 despite its other kind; in the middle case the 8 stays and only the
    // expected time becomes 0.3.
    struct {
        const char* name;
        std::vector<std::pair<u8, u16>> entries;
        f32 return_before, second_before;
        f32 return_after, expected_after, second_after;
    } cases[] = {
        {"no entries", {}, 9.0f, 8.0f, 9.0f, 0.0f, 8.0f},
        {"a second cast time already there", {{1, 300}}, 9.0f, 8.0f, 9.0f, 0.3f, 8.0f},
        {"a zero time first", {{1, 0}, {0, 300}}, 9.0f, 0.0f, 0.3f, 0.0f, 0.3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rows[3] = {};
        rows[3].id = 3;
        rows[3].return_time = c.return_before;
        rows[3].second_cast_time = c.second_before;
        g_fake_timing.timing_first = fake_timing_object(c.entries);
        g_fake_timing.end_a = 0.25f;
        g_fake_timing.end_b = 0.25f;
        ASSERT_EQ(skill_row_measure_timing(&g_combat, fake_skill_definition(3)), 1u);
        EXPECT_EQ(rows[3].timing_measured, 1);
        EXPECT_EQ(rows[3].cast_end_time, 0.25f);
        EXPECT_EQ(rows[3].timing_object, g_fake_timing.timing_first);
        // The comparison is exact, so the conversion from milliseconds must round to the same
        // float as the literal, as 300 / 1000.0f does for 0.3f.
        EXPECT_EQ(rows[3].return_time, c.return_after);
        EXPECT_EQ(rows[3].expected_cast_time, c.expected_after);
        EXPECT_EQ(rows[3].second_cast_time, c.second_after);
    }
}

TEST_F(skill_table, a_fault_leaves_the_row_as_far_as_it_was_measured)
{
    skill_row* rows = fake_skill_table(4);
    u64 object = fake_object(64);
    // Offset 48 holds the entry pointer and 44 the count. An entry takes 9 bytes, kind at 0 and
    // milliseconds at 1, so the first one ends exactly where the unreadable memory begins.
    fake_put<u64>(object, 48, fake_noaccess() - 9); // the second entry is unreadable
    fake_put<u32>(object, 44, 3);
    fake_put<u8>(fake_noaccess() - 9, 0, 0);
    fake_put<u16>(fake_noaccess() - 9, 1, 2000);
    g_fake_timing.timing_first = object;
    fake_function(GAME_ADDR_SKILL_TIMING, (const void*)fake_cast_timing);
    EXPECT_EQ(skill_row_measure_timing(&g_combat, fake_skill_definition(1000)), 0u);
    EXPECT_EQ(g_fake_timing.calls, 1u); // the second call is not made
    // The flag is 1 although the call returned 0: it says that measuring began to fill the row,
    // not that it finished.
    EXPECT_EQ(rows[0].timing_measured, 1); // an id beyond the table: row 0
    EXPECT_EQ(rows[0].return_time, 2.0f);  // the entry before the fault was taken
    EXPECT_EQ(g_core.fault_count, 1u);

    // A second call that faults leaves only the second timing object out.
    rows = fake_skill_table(4);
    g_fake_timing = {};
    g_fake_timing.timing_first = fake_timing_object({{0, 100}});
    g_fake_timing.timing_second = 0x5EC0;
    g_fake_timing.fault_second = 1;
    EXPECT_EQ(skill_row_measure_timing(&g_combat, fake_skill_definition(2)), 0u);
    EXPECT_EQ(rows[2].timing_measured, 1);
    EXPECT_EQ(rows[2].return_time, 0.1f);
    EXPECT_EQ(rows[2].timing_object, g_fake_timing.timing_first);
    EXPECT_EQ(rows[2].timing_object_after, 0u);

    // A faulting game function leaves the row untouched.
    rows = fake_skill_table(4);
    fake_function(GAME_ADDR_SKILL_TIMING, (const void*)fake_fault);
    EXPECT_EQ(skill_row_measure_timing(&g_combat, fake_skill_definition(2)), 0u);
    // Here the first call fails, before anything is stored, so the flag stays 0, unlike in the two
    // cases above.
    EXPECT_EQ(rows[2].timing_measured, 0);
}

TEST_F(skill_table, the_timing_goes_into_the_given_contexts_table_and_needs_one)
{
    static combat_context other;
    fake_function(GAME_ADDR_SKILL_TIMING, (const void*)fake_cast_timing);
    g_fake_timing.timing_first = fake_timing_object({});
    u64 def = fake_skill_definition(5);
    // Without a skill table the game is not asked.
    other.skills = nullptr;
    EXPECT_EQ(skill_row_measure_timing(&other, def), 0u);
    EXPECT_EQ(g_fake_timing.calls, 0u);

    // Both contexts get 8 rows, so id 5 is valid in either and a write through the global context
    // would show up in own[5].
    skill_row* own = fake_skill_table(8);
    other.skills = skill_table_alloc(8);
    other.skill_count = 8;
    EXPECT_EQ(skill_row_measure_timing(&other, def), 1u);
    EXPECT_EQ(other.skills[5].timing_measured, 1);
    EXPECT_EQ(own[5].timing_measured, 0);
    mem_free(other.skills);
    // The context is static and outlives the test, so it must not keep a pointer to the freed
    // table.
    other.skills = nullptr;
}

} // namespace
