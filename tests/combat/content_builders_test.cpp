// The first game frame's content builders: the skill table with the
// program-defined skills' names, the species marks with the built-in
// gadgets and the configured boss table after them, and the probes.
#include "combat/content_tables.h"
#include "combat/combat_context.h"
#include "combat/program_skills.h"
#include "combat/skill_table.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

#define SPECIES_TYPE 63
#define MARK_OFFSET 68
// Differs from the marks 0, 1 and 2 that the registration can write, so a definition that was
// skipped can be told from one that was unmarked.
#define UNTOUCHED 9

// Keeps the language table pointer across a test, because the naming test points it at a table of
// its own. It is restored before the base TearDown runs.
struct content_builders : fake_agents_test {
    const char** saved_lang = nullptr;
    void SetUp() override
    {
        fake_agents_test::SetUp();
        saved_lang = g_core.lang_table;
    }
    void TearDown() override
    {
        g_core.lang_table = saved_lang;
        fake_agents_test::TearDown();
    }
};

TEST_F(content_builders, the_mark_lists_hold_58_and_29_different_species)
{
    std::set<u32> all(mark1_species, mark1_species + MARK1_SPECIES_COUNT);
    EXPECT_EQ(all.size(), 58u);
    // The union reaches 87 only if neither list repeats an id and the two share none; a single
    // duplicate would make the set smaller.
    all.insert(mark2_species, mark2_species + MARK2_SPECIES_COUNT);
    EXPECT_EQ(all.size(), 58u + 29u) << "no species in both lists";
    EXPECT_EQ(mark1_species[0], 15438u);
    EXPECT_EQ(mark1_species[57], 19676u);
    EXPECT_EQ(mark2_species[0], 15434u);
    EXPECT_EQ(mark2_species[28], 25423u);
}

TEST_F(content_builders, species_marks_are_written_then_the_built_in_gadgets_then_the_configured_table)
{
    std::vector<u64> defs1, defs2;
    auto def = [](u32 id) {
        // The definition starts with the value 9 at the mark's offset and is returned by address,
        // so the test can read back exactly what was written for that species.
        u64 d = fake_object(128);
        fake_put<u16>(d, MARK_OFFSET, UNTOUCHED);
        fake_content_def(id, SPECIES_TYPE, d);
        return d;
    };
    for (u32 id : mark1_species)
        defs1.push_back(def(id));
    for (u32 id : mark2_species)
        defs2.push_back(def(id));
    u64 other = def(4000);

    // The settings may have no boss table yet. One is then created and stays in the settings;
    // clearing it here and at the end keeps entries from leaking between tests.
    pool* list = g_core.settings.boss_encounter_pool;
    if (!list)
        list = g_core.settings.boss_encounter_pool =
            pool_create(BOSS_ENCOUNTER_SLOTS_PER_BLOCK, sizeof(boss_encounter_entry), nullptr, nullptr);
    pool_clear(list);
    // The configured table comes last: it may unmark a listed species or
    // mark another one.
    boss_encounter_entry unmark = {mark1_species[3], 0, 0, 0, {}};
    // The last number decides the mark: 1 turns mark2_species[5] from mark 2 into mark 1, while
    // the 0 of the entry before takes the mark from mark1_species[3].
    boss_encounter_entry remark = {mark2_species[5], 0, 0, 1, {}};
    // A configured gadget must not end up in the built-in list, which is why that list is expected
    // to hold two entries and not three.
    boss_encounter_entry gadget = {77777, 0, 1, 1, {}};
    pool_add(list, &unmark);
    pool_add(list, &remark);
    pool_add(list, &gadget);
    // Emptied first, so the entries counted below come from this one registration.
    pool_clear(g_combat.builtin_gadgets);

    boss_species_register(&g_combat);
    // Index 3 was first marked 1 and then unmarked by the configured table, so it reads 0 and not
    // 9. The other 57 keep mark 1.
    for (u32 i = 0; i < MARK1_SPECIES_COUNT; i++)
        EXPECT_EQ(fake_take<u16>(defs1[i], MARK_OFFSET), i == 3 ? 0 : 1) << mark1_species[i];
    // Index 5 shows that the configured mark 1 replaces the built-in mark 2. If the configured
    // table ran first, it would read 2.
    for (u32 i = 0; i < MARK2_SPECIES_COUNT; i++)
        EXPECT_EQ(fake_take<u16>(defs2[i], MARK_OFFSET), i == 5 ? 1 : 2) << mark2_species[i];
    // Species 4000 is in neither list nor in the configured table, so its 9 survives.
    EXPECT_EQ(fake_take<u16>(other, MARK_OFFSET), UNTOUCHED);

    std::vector<boss_encounter_entry> gadgets;
    pool_iter it;
    for (auto* e = (const boss_encounter_entry*)pool_first(g_combat.builtin_gadgets, &it); e;
         e = (const boss_encounter_entry*)pool_next(g_combat.builtin_gadgets, &it))
        gadgets.push_back(*e);
    // An assertion and not an expectation, since the next lines index both elements. The order
    // 43974, 43488 is part of what is checked.
    ASSERT_EQ(gadgets.size(), 2u);
    EXPECT_EQ(gadgets[0].id, 43974u);
    EXPECT_EQ(gadgets[1].id, 43488u);
    for (const boss_encounter_entry& g : gadgets) {
        EXPECT_EQ(g.reserved, 0u);
        EXPECT_EQ(g.gadget, 1);
        EXPECT_EQ(g.enabled, 1);
    }
    pool_clear(list);
    pool_clear(g_combat.builtin_gadgets);
}

TEST_F(content_builders, the_program_skills_are_named_from_the_ui_texts_or_their_id)
{
    // Three texts are filled in, at the indexes the program skills look up. One text may serve
    // several skills: 967 names 23277, 23279 and 23281.
    const char** table = (const char**)mem_alloc(LANG_TABLE_SIZE * sizeof(char*));
    table[1099] = "Dodge";
    table[967] = "Self Cast OnActivate";
    table[1136] = "Generic Control Effect No Cast";
    g_core.lang_table = table;
    skill_table_build(&g_combat);
    // The probe goes in steps of 100: 68000 to 68600 are seven misses, and the count ends one step
    // after the last, at 68700.
    EXPECT_EQ(g_combat.skill_count, 68700u) << "seven misses from 68000";
    struct name_case {
        u32 id;
        const char* name;
    };
    const name_case cases[] = {
        {23275, "Dodge"},
        {23277, "Self Cast OnActivate"},
        {23279, "Self Cast OnActivate"},
        {23281, "Self Cast OnActivate"},
        {23299, "Generic Control Effect No Cast"},
        {23276, "23276"},  // no text: the id
        {23280, "23280"},
        {23298, "23298"},
    };
    for (const name_case& c : cases) {
        skill_row* row = skill_row_get(&g_combat, c.id);
        // Stops the test on a missing row, because the checks after it dereference the row.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->id, c.id);
        EXPECT_EQ(row->named, 1) << c.id;
        ASSERT_NE(row->name, nullptr) << c.id;
        EXPECT_STREQ(row->name, c.name) << c.id;
    }
    // 23283 lies among the program skills' ids, so this shows that naming goes by a list of ids
    // and not by a range.
    EXPECT_EQ(skill_row_get(&g_combat, 23283)->named, 0) << "not a program skill";
    // An id beyond the table names row 0.
    skill_row* zero = skill_row_ensure_name(&g_combat, 250000, "far");
    // 250000 is past the 68700 rows. The call falls back to row 0 and does not return null, so
    // callers get a row they can write to, but it is shared by all ids out of range.
    EXPECT_EQ(zero, skill_row_get(&g_combat, 0));
    EXPECT_STREQ(zero->name, "far");
    mem_free(table);
}

TEST_F(content_builders, a_skill_table_built_on_found_skills_ends_seven_misses_after_the_last)
{
    u64 d = fake_object(128);
    // Found at 68000 and 68600 (five misses between): the misses restart at
    // each find; 69400 is never reached.
    fake_content_def(68000, 60, d);
    // After this find the misses are 68700 to 69300, seven in all, so the count becomes 69400. The
    // definition at 69400 would be the next id to be asked for.
    fake_content_def(68600, 60, d);
    fake_content_def(69400, 60, d);
    // Taken before the rebuild, since the build replaces both the pointer and the count in the
    // context.
    skill_row* old_rows = g_combat.skills;
    u32 old_count = g_combat.skill_count;
    skill_table_build(&g_combat);
    EXPECT_EQ(g_combat.skill_count, 68600u + 800u);
    EXPECT_NE(g_combat.skills, old_rows);
    // A row carries its index as its id, even for 68799, which lies after the last skill found.
    EXPECT_EQ(g_combat.skills[68799].id, 68799u);
    // The old table stays readable: a thread that read the old count and
    // rows indexes only what it had.
    if (old_rows) {
        EXPECT_EQ(old_rows[0].id, 0u) << old_count;
    }
}

TEST_F(content_builders, the_probes_stop_at_their_limit_whatever_they_find)
{
    // Every id answers: the probe runs to the limit.
    u64 d = fake_object(64);
    // The last id registered is 250000, so the probe is not ended by a miss there: the result
    // 250000 can come only from the limit.
    for (u32 id = 249000; id < 250100; id += 100)
        fake_content_def(id, 73, d);
    EXPECT_EQ(content_probe(249000, 100, 73), 250000u);
    // Nothing of type 370 is registered: 70, 75 and so on to 100 are seven misses in steps of 5,
    // which ends the probe at 105.
    EXPECT_EQ(content_probe(70, 5, 370), 105u);
    trait_count_probe(&g_combat);
    EXPECT_EQ(g_combat.trait_count, 2950u);
}

TEST_F(content_builders, type_139_entries_are_flagged_up_to_the_first_missing_one)
{
    std::vector<u64> subs;
    // The loop variable is changed inside the body: the fourth pass registers id 5, and the
    // increment to 6 then ends the loop. The list therefore holds the sub-objects of 1, 2, 3 and
    // 5.
    for (u32 id = 1; id <= 4; id++) {
        if (id == 4) {
            // 4 is missing; 5 exists but is never reached.
            id = 5;
        }
        u64 entry = fake_object(64);
        u64 sub = fake_object(96);
        // The flag is not in the entry itself. The marking follows the pointer at offset 40 and
        // writes the 16-bit value at offset 62 of the object it leads to.
        fake_put<u64>(entry, 40, sub);
        fake_content_def(id, 139, entry);
        subs.push_back(sub);
    }
    content_mark_type139(&g_combat);
    EXPECT_EQ(fake_take<u16>(subs[0], 62), 1);
    EXPECT_EQ(fake_take<u16>(subs[1], 62), 1);
    EXPECT_EQ(fake_take<u16>(subs[2], 62), 1);
    // This is the sub-object of id 5. It stays 0 because the walk ends at the gap at 4.
    EXPECT_EQ(fake_take<u16>(subs[3], 62), 0);
}

} // namespace
