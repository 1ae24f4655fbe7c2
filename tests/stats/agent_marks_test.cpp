// The boss-encounter list written into the game's species definitions.
#include "stats/agent_marks.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using boss_encounters = fake_agents_test;

// The game's content type of species definitions and the mark's place in one.
#define SPECIES_TYPE 63
#define MARK_OFFSET 68
#define UNTOUCHED 7

// The settings' boss-encounter table, made when missing, emptied.
pool* empty_boss_list()
{
    if (!g_core.settings.boss_encounter_pool)
        g_core.settings.boss_encounter_pool = pool_create(BOSS_ENCOUNTER_SLOTS_PER_BLOCK, sizeof(boss_encounter_entry),
                                                           nullptr, nullptr);
    pool* list = g_core.settings.boss_encounter_pool;
    pool_clear(list);
    return list;
}

} // namespace

TEST_F(boss_encounters, enabled_flags_become_species_marks)
{
    pool* list = empty_boss_list();
    struct row {
        u32 id;
        u8 gadget, enabled;
        u16 mark; // after the call
    } rows[] = {
        {15438, 0, 1, 1},          // a boss species, enabled
        {16199, 0, 0, 0},          // disabled: the mark is cleared
        {15438 + 1, 1, 1, UNTOUCHED}, // a gadget id: gadgets take their mark elsewhere
        {0xFFFFFF, 0, 1, UNTOUCHED},  // no species has an id this large
        {0xFFFFFE, 0, 1, 1},          // the largest species id
    };
    std::vector<u64> defs;
    for (const row& r : rows) {
        boss_encounter_entry e = {r.id, 0, r.gadget, r.enabled, {}};
        pool_add(list, &e);
        u64 def = fake_object(128);
        fake_put<u16>(def, MARK_OFFSET, UNTOUCHED);
        fake_content_def(r.id, SPECIES_TYPE, def);
        defs.push_back(def);
    }
    boss_encounter_entry zero = {0, 0, 0, 1, {}};
    pool_add(list, &zero); // id 0: skipped, never looked up
    boss_encounters_apply();
    for (size_t i = 0; i < defs.size(); i++)
        EXPECT_EQ(fake_take<u16>(defs[i], MARK_OFFSET), rows[i].mark) << rows[i].id;
    pool_clear(list);
}

// The options window adds and removes rows under the table's lock; the walk
// that writes the marks must take it too, or it reads rows being freed. With
// the lock held here, the walk on another thread waits for it and writes
// nothing until it is let go.
TEST_F(boss_encounters, the_walk_waits_for_an_edit_holding_the_table)
{
    pool* list = empty_boss_list();
    boss_encounter_entry e = {15438, 0, 0, 1, {}};
    pool_add(list, &e);
    u64 def = fake_object(128);
    fake_put<u16>(def, MARK_OFFSET, UNTOUCHED);
    fake_content_def(15438, SPECIES_TYPE, def);

    pool_lock(list);
    volatile LONG done = 0;
    HANDLE walker = CreateThread(
        nullptr, 0,
        [](void* flag) -> DWORD {
            boss_encounters_apply();
            InterlockedExchange((volatile LONG*)flag, 1);
            return 0;
        },
        (void*)&done, 0, nullptr);
    ASSERT_NE(walker, nullptr);
    // Either the walk waits on the table's lock, or (without it) it is done.
    bool settled = wait_until([&] { return done || __atomic_load_n(&list->lock.LockCount, __ATOMIC_ACQUIRE) > 0; });
    bool finished_early = done != 0;
    u16 mark_while_held = fake_take<u16>(def, MARK_OFFSET);
    pool_unlock(list);
    EXPECT_TRUE(settled);
    EXPECT_FALSE(finished_early) << "the walk ran while an edit held the table";
    EXPECT_EQ(mark_while_held, UNTOUCHED);
    EXPECT_EQ(WaitForSingleObject(walker, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    CloseHandle(walker);
    EXPECT_EQ(fake_take<u16>(def, MARK_OFFSET), 1u) << "and writes once it is let go";
    pool_clear(list);
}
