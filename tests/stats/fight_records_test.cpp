/*
 * Checks the life of an agent's fight records, from the snapshot that closes a fight to the trim
 * that drops old ones. Snapshots replace the agent's event pool with a fresh one; an archived
 * fight's record takes the old pool and goes to the head of a list linked through `older`.
 * Trimming shortens that list, and the dropped pools are destroyed only later. The tests write the
 * agent's fields and the global settings directly, so each one sets up its fight before calling.
 */
#include "stats/fight_records.h"
#include "combat/named_ids.h"
#include "runtime/core.h"
#include "stats_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace stats_test;

namespace {

// The self-only setting and the target record are globals that outlive a test, so the fixture puts
// both back.
struct fight_records : stats_world {
    u32 saved_self_only = 0;
    void SetUp() override
    {
        stats_world::SetUp();
        saved_self_only = g_core.settings.historyselfonly2;
    }
    void TearDown() override
    {
        g_core.settings.historyselfonly2 = saved_self_only;
        // One test points this at a record on its own stack; the reset also covers a test that an
        // ASSERT ends early.
        g_combat.target_record = g_combat.default_record;
        stats_world::TearDown();
    }
};

TEST_F(fight_records, a_fight_is_archived_only_when_it_hit_a_foe_and_lasted_2200_ms)
{
    struct row {
        const char* label;
        u8 has_hits;
        u32 age_ms;      // since the combat started
        u32 length_ms;   // combat start to last combat
        u32 self_only;
        u32 force;
        // 1 means the fight was closed, whether or not it was archived; 0 means nothing was
        // touched.
        u32 result;
        bool archived;
    } rows[] = {
        {"a long fight with hits", 1, 60000, 60000, 0, 0, 1, true},
        {"exactly 2200 ms", 1, 2200, 2200, 0, 0, 1, true},
        {"2199 ms: discarded", 1, 3000, 2199, 0, 0, 1, false},
        {"never hit a foe: discarded whatever its length", 0, 600000, 600000, 0, 0, 1, false},
        {"combat younger than 2200 ms: nothing", 1, 2199, 2199, 0, 0, 0, false},
        {"forced while young: closed, not archived", 1, 1000, 1000, 0, 1, 1, false},
        {"only the own fights, and this is not the own agent", 1, 60000, 60000, 1, 0, 1, false},
    };
    for (auto& r : rows) {
        agent* a = at(ALLY);
        // Each row starts with an empty list, because a record left by the row before would pass
        // for an archived fight.
        fight_records_free(a->fight_records);
        a->fight_records = nullptr;
        a->fight_has_hits = r.has_hits;
        a->combat_start = T0 - r.age_ms;
        a->combat_last = a->combat_start + r.length_ms;
        g_core.settings.historyselfonly2 = r.self_only;
        // With one event in the old pool, the count of 0 checked below can only come from a fresh
        // pool.
        store(ALLY, strike(ALLY, NPC, 100));
        pool* before = a->events;
        EXPECT_EQ(agent_fight_snapshot(a, r.force), r.result) << r.label;
        EXPECT_EQ(a->fight_records != nullptr, r.archived) << r.label;
        if (r.result) {
            EXPECT_NE(a->events, before) << r.label << ": a fresh pool";
            EXPECT_EQ(pool_count(a->events), 0u) << r.label;
        } else {
            EXPECT_EQ(a->events, before) << r.label;
        }
        if (r.archived) {
            EXPECT_EQ(a->fight_records->events, before) << r.label << ": the fight's own events";
            EXPECT_EQ(a->fight_has_hits, 0) << r.label;
        }
    }
}

TEST_F(fight_records, only_the_own_fights_with_the_self_only_setting)
{
    g_core.settings.historyselfonly2 = 1;
    g_combat.self = at(ME);
    fake_agent_flags(fakes[ME], CHARACTER_FLAG_OWN);
    for (role r : {ME, ALLY}) {
        at(r)->fight_has_hits = 1;
        at(r)->combat_start = T0 - 10000;
        at(r)->combat_last = T0;
        // Both calls return 1, since a fight the setting leaves out is still closed; only the
        // record tells the two agents apart.
        EXPECT_EQ(agent_fight_snapshot(at(r), 0), 1u);
    }
    EXPECT_NE(at(ME)->fight_records, nullptr);
    EXPECT_EQ(at(ALLY)->fight_records, nullptr);
}

TEST_F(fight_records, the_record_holds_the_fight_window_and_its_texts)
{
    agent* a = at(ME);
    a->fight_has_hits = 1;
    // The window is 65000 - 2500 = 62500 ms, which gives the text 1m02.50s.
    a->combat_start = T0 - 65000;
    a->combat_last = T0 - 2500;
    a->stats.u[STAT_FIELD_PROFESSION] = 4;
    a->stats.u[STAT_FIELD_ELITE] = 55;
    id_name_record boss = {};
    snprintf(boss.name, sizeof boss.name, "%s", "Vale Guardian");
    g_combat.target_record = &boss;
    ASSERT_EQ(agent_fight_snapshot(a, 0), 1u);
    const agent_fight_record* r = a->fight_records;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->start, T0 - 65000);
    EXPECT_EQ(r->end, T0 - 2500);
    EXPECT_EQ(r->profession, 4u);
    EXPECT_EQ(r->elite, 55u);
    EXPECT_STREQ(r->duration_text, "1m02.50s");
    EXPECT_STREQ(r->target_name, "Vale Guardian");
    // Only the shape of the clock text is checked, eight characters with colons at 2 and 5, not
    // its digits.
    ASSERT_EQ(strlen(r->start_text), 8u);
    EXPECT_EQ(r->start_text[2], ':');
    EXPECT_EQ(r->start_text[5], ':');
    // The snapshot's own time, not the fight's end 2500 ms earlier.
    EXPECT_EQ(a->last_snapshot_time, (u64)T0);

    // The default record names no target.
    g_combat.target_record = g_combat.default_record;
    // Archiving cleared the flag, so it has to be set again; the combat times still stand and
    // qualify a second time.
    a->fight_has_hits = 1;
    ASSERT_EQ(agent_fight_snapshot(a, 0), 1u);
    EXPECT_STREQ(a->fight_records->target_name, "");
    EXPECT_EQ(a->fight_records->older, r) << "the new record is the newest";
}

TEST_F(fight_records, one_pool_never_goes_into_two_records)
{
    agent* a = at(ME);
    a->combat_start = T0 - 10000;
    a->combat_last = T0;
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (u32 i = 0; i < 50; i++) {
                // Every thread raises the flag again before its forced snapshot, so the four keep
                // competing to archive the same agent's current pool.
                __atomic_store_n(&a->fight_has_hits, (u8)1, __ATOMIC_RELEASE);
                agent_fight_snapshot(a, 1);
            }
        });
    for (auto& t : threads)
        t.join();
    // Seeding the set with the live pool also catches a record that shares the pool still being
    // filled.
    std::set<pool*> pools = {a->events};
    u32 records = 0;
    for (agent_fight_record* r = a->fight_records; r; r = r->older) {
        records++;
        EXPECT_TRUE(pools.insert(r->events).second) << "record " << records << " shares a pool";
    }
    // The number of records depends on how the threads interleave: several raises of the flag can
    // be used up by one snapshot.
    EXPECT_GE(records, 1u);
}

// The events of the trimmed fights' pools count themselves, by the stage of
// the test in their value, when their pool is destroyed.
std::atomic<u32> destroyed_events[3];
void count_destroyed(void* slot)
{
    // The value is used as an index, so stored events need a stage from 0 to 2. Each pool gets one
    // event, which makes these counts of pools.
    destroyed_events[((combat_event*)slot)->value]++;
}

// Over the budget every refresh may trim a fight of every player; the
// trimmed fights' pools go away together, and not before the release delay
// has passed since their removal.
TEST_F(fight_records, trimmed_fights_outlive_their_removal_by_the_release_delay_then_go)
{
    u32 saved_delay = pool_release_delay_ms, saved_length = g_core.settings.history_length_individual,
        saved_budget = g_core.settings.target_mb_usage;
    void* ballast = mem_alloc(2u << 20); // the counted heap is over 1 MiB
    // Ten is more than any player holds here, so the drops come from the memory budget and not
    // from the length limit.
    g_core.settings.history_length_individual = 10;
    g_core.settings.target_mb_usage = 1;
    for (auto& d : destroyed_events)
        d = 0;
    auto add_records = [&](role r, u32 n, i32 stage) {
        for (u32 i = 0; i < n; i++) {
            auto* record = (agent_fight_record*)mem_alloc(sizeof(agent_fight_record));
            record->events = pool_create(16, COMBAT_EVENT_BYTES, count_destroyed, nullptr);
            combat_event e = strike(r, NPC, stage);
            pool_add(record->events, &e);
            // New records go in at the head, so the second stage's fights count as newer than what
            // is left of the first.
            record->older = at(r)->fight_records;
            at(r)->fight_records = record;
        }
    };
    auto trim_all = [&] {
        u32 dropped = 0;
        // Ten calls in all, yet the first stage drops only six: trimming stops at two fights per
        // player even though the ballast keeps the heap over budget.
        for (u32 round = 0; round < 5; round++)
            for (role r : {ME, ALLY})
                dropped += fight_records_trim(at(r));
        return dropped;
    };

    // The product's delay: well after the trimmed records were gathered
    // (100 ms), none of their pools is gone.
    pool_release_delay_ms = 10000;
    add_records(ME, 5, 1);
    add_records(ALLY, 5, 1);
    ASSERT_EQ(trim_all(), 6u) << "three of each player's five";
    sleep_ms(400);
    EXPECT_EQ(destroyed_events[1].load(), 0u);

    // A short delay: every pool the trims dropped goes (the two left of the
    // first stage and two of the four newer ones, for each player).
    pool_release_delay_ms = 1;
    add_records(ME, 4, 2);
    add_records(ALLY, 4, 2);
    // Each player has 2 + 4 = 6 fights and keeps 2, so four go, oldest first: two of each stage.
    ASSERT_EQ(trim_all(), 8u);
    // The first stage is a lower bound because the six pools dropped under the long delay may or
    // may not be gone by now as well.
    auto gone = [&] { return destroyed_events[2].load() == 4 && destroyed_events[1].load() >= 4; };
    // Polls for up to 500 * 10 ms = 5 s and stops as soon as the counts are reached.
    for (u32 i = 0; i < 500 && !gone(); i++)
        sleep_ms(10);
    EXPECT_EQ(destroyed_events[2].load(), 4u);
    EXPECT_GE(destroyed_events[1].load(), 4u);
    EXPECT_EQ(fight_records_count(at(ME)), 2u);

    mem_free(ballast);
    g_core.settings.history_length_individual = saved_length;
    g_core.settings.target_mb_usage = saved_budget;
    pool_release_delay_ms = saved_delay;
}

} // namespace
