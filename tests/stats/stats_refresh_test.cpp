/*
 * Checks how an agent's stored combat events become damage sums, skill tables and a trimmed fight
 * history. A test stores events or records on an agent of the fixture's world, then runs either
 * the summing step agent_sum_skill_totals alone or the whole agent_refresh_stats, and reads the
 * results back from the agent. Both depend on global state: the target and exclusion mask in
 * g_combat, and the history length and memory budget in g_core.settings. Tables are also rebuilt
 * only for an agent drawn shortly before, so tests that need them call drawn first.
 */
#include "stats/stats_refresh.h"
#include "runtime/core.h"
#include "stats/fight_records.h"
#include "stats/stat_tables.h"
#include "stats_world.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace stats_test;

namespace {

struct stats_refresh : stats_world {
    u32 saved_length = 0, saved_budget = 0;
    void SetUp() override
    {
        stats_world::SetUp();
        // A refresh can itself raise the history length, so the settings are saved and put back
        // even though a test may never assign them.
        saved_length = g_core.settings.history_length_individual;
        saved_budget = g_core.settings.target_mb_usage;
    }
    void TearDown() override
    {
        g_core.settings.history_length_individual = saved_length;
        g_core.settings.target_mb_usage = saved_budget;
        stats_world::TearDown();
    }
    std::vector<u32> sums(role r) const
    {
        return std::vector<u32>(agents[r]->damage_sums, agents[r]->damage_sums + AGENT_DAMAGE_SUMS);
    }
    // A record of a finished fight with its own pool, made the newest.
    void add_record(role r)
    {
        auto* record = (agent_fight_record*)mem_alloc(sizeof(agent_fight_record));
        record->events = pool_create(16, COMBAT_EVENT_BYTES, nullptr, nullptr);
        // The old head is linked behind the new record before the head is replaced, or the rest of
        // the chain would be lost. From here the record belongs to the agent's history, which a
        // refresh may shorten.
        record->older = at(r)->fight_records;
        at(r)->fight_records = record;
    }
};

TEST_F(stats_refresh, damage_sums_by_side_target_part_and_attitude)
{
    store(ME, strike(ME, NPC, 700, 300));      // barrier part left out
    store(ME, strike(NPC, ME, 400));           // taken
    combat_event marked = strike(ME, NPC2, 100);
    marked.dst_marked = 1;                     // without a target serial: marked agents
    store(ME, marked);
    combat_event friendly = strike(ME, ALLY, 50);
    friendly.attitude = 0;
    store(ME, friendly);
    store(ME, tick(ME, NPC, 30));
    store(ME, tick(ME, NPC, 999, 1));          // barrier took it all
    combat_event unflagged = strike(ME, NPC, 300);
    unflagged.value = 500;
    unflagged.overstack = 200;                 // barrier part without the shield flag
    store(ME, unflagged);
    combat_event self = strike(ME, ME, 80);
    self.attitude = 0;                         // on itself: dealt and taken
    store(ME, self);
    store(ME, activation(ME, SKILL_STRIKE, ACTIVATION_START, 900)); // no damage
    agent_sum_skill_totals(at(ME), nullptr, 0);
    // The slots are taken, taken from the target, dealt and dealt to the target, then the same
    // four for friendly damage. Dealt is 700 + 100 + 30 + 300 = 1130, where the last term is 500
    // less its barrier part of 200. The hit on itself appears twice, as 80 taken and within the
    // 130 dealt.
    std::vector<u32> expected = {400, 0, 700 + 100 + 30 + 300, 100, 80, 0, 50 + 80, 0};
    EXPECT_EQ(sums(ME), expected);
}

TEST_F(stats_refresh, the_target_serial_decides_the_target_part_and_the_target_itself_has_none)
{
    // With a serial set, only hits on or from that agent count for the target: 200 of the 300
    // dealt, and all 40 taken. The marked hit still counts in the total.
    g_combat.fallback_target_id = serial(NPC);
    combat_event marked = strike(ME, NPC2, 100);
    marked.dst_marked = 1;                     // marks count only without a target serial
    store(ME, marked);
    store(ME, strike(ME, NPC, 200));
    store(ME, strike(NPC, ME, 40));
    agent_sum_skill_totals(at(ME), nullptr, 0);
    EXPECT_EQ(sums(ME), (std::vector<u32>{40, 40, 300, 200, 0, 0, 0, 0}));

    // The same two hits from the target's side: 200 taken and 40 dealt, with both target slots
    // left at 0.
    store(NPC, strike(ME, NPC, 200));
    store(NPC, strike(NPC, ME, 40));
    agent_sum_skill_totals(at(NPC), nullptr, 0);
    EXPECT_EQ(sums(NPC), (std::vector<u32>{200, 0, 40, 0, 0, 0, 0, 0}));
}

TEST_F(stats_refresh, sums_leave_out_the_mask_and_follow_the_period)
{
    store(ME, strike(ME, NPC, 100, 0, 0, -20000));
    store(ME, strike(ME, GADGET, 50, 0, 0, -5000));
    store(ME, strike(ME, FOE, 10, 0, 0, -1000));
    struct row {
        const char* label;
        u8 global_mask;
        const u8* mask;
        u32 last_ms;
        u32 dealt;
    };
    u8 no_players = KIND_MASK_DST_PLAYER;
    // The three hits add up to 160. A window's mask replaces the global one: excluding players
    // alone gives 160 - 10 = 150, while both masks together would give 100. The periods count back
    // from now, so 6000 ms keeps the hits 5 s and 1 s old, 50 + 10 = 60.
    std::vector<row> rows = {
        {"everything", 0, nullptr, 0, 160},
        {"the global mask", KIND_MASK_DST_GADGET, nullptr, 0, 110},
        {"a window's own mask instead", KIND_MASK_DST_GADGET, &no_players, 0, 150},
        {"the last 6 s up to now", 0, nullptr, 6000, 60},
        {"the last 2 s", 0, nullptr, 2000, 10},
    };
    for (auto& r : rows) {
        g_combat.exclusion_mask = r.global_mask;
        agent_sum_skill_totals(at(ME), r.mask, r.last_ms);
        EXPECT_EQ(at(ME)->damage_sums[DAMAGE_SUM_DEALT], r.dealt) << r.label;
    }
}

TEST_F(stats_refresh, distinct_skills_are_counted_afresh_by_every_pass)
{
    // The ids lie on both sides of SKILL_ROWS, so skills beyond the skill table have to be told
    // apart as well.
    for (u32 id : {(u32)SKILL_STRIKE, (u32)SKILL_OTHER_STRIKE, (u32)SKILL_CONDITION, (u32)SKILL_BOON, (u32)SKILL_ROWS + 3,
                   (u32)SKILL_ROWS + 40}) {
        combat_event e = strike(ME, NPC, 10);
        e.skill_id = id;
        store(ME, e);
        store(ME, e); // the same skill twice
    }
    // The minion's hit counts as a skill of its own, making seven with the six ids above.
    store(ME, by_minion(strike(ME, NPC, 10)));
    // Far more passes than a u8 stamp shared by the passes could tell apart.
    for (u32 pass = 0; pass < 600; pass++) {
        u32 counted = agent_sum_skill_totals(at(ME), nullptr, 0);
        ASSERT_EQ(counted, 7u) << "pass " << pass;
    }
    EXPECT_EQ(at(ME)->tables.skill_count, 7u);
}

// A feed that starts again counts the skills of the new window alone: of
// the first window's skills one drops out and two stay, and two are new
// (of each pair, one of the skill table and one beyond it).
TEST_F(stats_refresh, distinct_skills_after_a_restart_are_the_new_windows)
{
    u32 saved_delay = pool_release_delay_ms;
    // A short delay lets the releases caused by the snapshots finish before the wait at the end
    // gives up.
    pool_release_delay_ms = 1;
    agent* a = at(ME);
    const u32 dropped = SKILL_STRIKE, kept[] = {SKILL_OTHER_STRIKE, SKILL_ROWS + 3},
              added[] = {SKILL_CONDITION, SKILL_ROWS + 40};
    auto hit = [&](u32 skill, i64 at_ms) {
        combat_event e = strike(ME, NPC, 10, 0, 0, at_ms);
        e.skill_id = skill;
        store(ME, e);
    };
    struct {
        const char* what;
        std::function<void()> restart;
    } cases[] = {
        {"the window starts later", [&] {
             // The new start at -15 s cuts off the hit at -20 s but keeps those at -10 s, so only
             // the added skills need storing.
             a->combat_start = T0 - 15000; // after the dropped skill's hit
             for (u32 skill : added)
                 hit(skill, -5000);
         }},
        {"the list was swapped", [&] {
             a->fight_has_hits = 0; // no record: the list is released
             // The snapshot leaves the agent with an empty list, so the kept skills must be stored
             // again here.
             ASSERT_EQ(agent_fight_snapshot(a, 1), 1u);
             for (u32 skill : kept)
                 hit(skill, -10000);
             for (u32 skill : added)
                 hit(skill, -5000);
         }},
    };
    for (auto& c : cases) {
        // The first case moves the start forward. It goes back to -60 s so that the dropped
        // skill's hit is inside the window again.
        a->combat_start = T0 - 60000;
        hit(dropped, -20000);
        for (u32 skill : kept)
            hit(skill, -10000);
        EXPECT_EQ(agent_sum_skill_totals(a, nullptr, 0), 3u) << c.what << ": before";
        // Read before the change, so that the difference shows exactly one restart. The count goes
        // from 1 + 2 = 3 to 2 + 2 = 4; a pass that merely went on counting would reach 5.
        u32 restarts = stats_sums_restarts(&a->tables);
        c.restart();
        EXPECT_EQ(agent_sum_skill_totals(a, nullptr, 0), 4u) << c.what << ": the kept and the new ones";
        EXPECT_EQ(stats_sums_restarts(&a->tables), restarts + 1) << c.what;
        EXPECT_EQ(a->tables.skill_count, 4u) << c.what;
        a->fight_has_hits = 0;
        ASSERT_EQ(agent_fight_snapshot(a, 1), 1u); // an empty list for the next case
    }
    EXPECT_TRUE(wait_until([] { return pool_releases_pending() == 0; }));
    pool_release_delay_ms = saved_delay;
}

TEST_F(stats_refresh, overlapping_passes_never_add_into_one_set_of_sums)
{
    for (u32 i = 0; i < 200; i++)
        store(ME, strike(ME, NPC, 10, 0, 0, -(i64)i));
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 3; t++)
        threads.emplace_back([&] {
            for (u32 i = 0; i < 200; i++) {
                // Marked as drawn on each turn, so the threads compete over building the tables as
                // well as over the sums.
                drawn(ME);
                agent_refresh_stats(at(ME));
            }
        });
    for (auto& t : threads)
        t.join();
    // 200 hits of 10 make 2000. Two passes adding into the same sums would end above that.
    EXPECT_EQ(at(ME)->damage_sums[DAMAGE_SUM_DEALT], 2000u);
    EXPECT_EQ(at(ME)->tables.skill_filled[0], 1u);
    EXPECT_EQ(at(ME)->tables.skill_rows[0][0].damage, 2000.0f);
}

TEST_F(stats_refresh, tables_follow_only_agents_drawn_within_the_last_second)
{
    store(ME, strike(ME, NPC, 100));
    agent_refresh_stats(at(ME));
    EXPECT_EQ(at(ME)->stats_ready, 0) << "never drawn: sums only";
    EXPECT_EQ(at(ME)->tables.skill_rows[0], nullptr);
    EXPECT_EQ(at(ME)->damage_sums[DAMAGE_SUM_DEALT], 100u);

    drawn(ME);
    agent_refresh_stats(at(ME));
    EXPECT_EQ(at(ME)->stats_ready, 1);
    skill_stat_row* built = at(ME)->tables.skill_rows[0];
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(at(ME)->tables.graph_points, 4) << "0 asks for the fewest points";

    store(ME, strike(ME, NPC, 50));
    // Just past the limit of one second, and time passing before the refresh can only make it
    // older.
    at(ME)->last_shown = time_now_ms() - 1001;
    agent_refresh_stats(at(ME));
    EXPECT_EQ(at(ME)->tables.skill_rows[0], built) << "last drawn more than a second ago: tables kept";
    EXPECT_EQ(at(ME)->tables.skill_rows[0][0].damage, 100.0f);
    EXPECT_EQ(at(ME)->damage_sums[DAMAGE_SUM_DEALT], 150u) << "the sums still follow";
}

TEST_F(stats_refresh, the_history_keeps_at_least_two_records)
{
    for (u32 i = 0; i < 4; i++)
        add_record(ME);
    // Three steps from the newest of four records reach the last one, which is the first to be
    // removed.
    at(ME)->selected_record = at(ME)->fight_records->older->older->older; // the oldest
    g_core.settings.history_length_individual = 0;
    // A budget this large leaves the history length as the only reason to drop a record.
    g_core.settings.target_mb_usage = 100000;
    agent_refresh_stats(at(ME));
    EXPECT_EQ(g_core.settings.history_length_individual, 2u) << "the setting itself is raised";
    EXPECT_EQ(fight_records_count(at(ME)), 3u) << "one record per refresh";
    EXPECT_EQ(at(ME)->selected_record, nullptr) << "the shown record went first";
    // The first of these brings the count from 3 to 2, and the second must leave it there.
    agent_refresh_stats(at(ME));
    agent_refresh_stats(at(ME));
    EXPECT_EQ(fight_records_count(at(ME)), 2u);
}

TEST_F(stats_refresh, over_the_memory_budget_one_record_goes_per_refresh_until_two_remain)
{
    // This block alone exceeds the budget of 1 set below, whatever else is allocated. The history
    // length of 10 is never reached, so only memory can cause a removal.
    void* ballast = mem_alloc(2u << 20); // at least 2 MiB counted
    for (u32 i = 0; i < 5; i++)
        add_record(ME);
    g_core.settings.history_length_individual = 10;
    g_core.settings.target_mb_usage = 1;
    std::vector<u32> counts;
    for (u32 i = 0; i < 5; i++) {
        agent_refresh_stats(at(ME));
        counts.push_back(fight_records_count(at(ME)));
    }
    EXPECT_EQ(counts, (std::vector<u32>{4, 3, 2, 2, 2}));
    // With the pressure gone, a third record stays, so two is a lower bound for trimming and not a
    // fixed size.
    g_core.settings.target_mb_usage = 100000;
    add_record(ME);
    agent_refresh_stats(at(ME));
    EXPECT_EQ(fight_records_count(at(ME)), 3u) << "within the budget nothing goes";
    mem_free(ballast);
}

} // namespace
