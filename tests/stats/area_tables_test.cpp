/*
 * Checks the tables behind the buff uptime windows and the totals behind the rate columns, using
 * hand-made events and pass rows with known results. The uptime tests fill the settings bytes and
 * the id list, prepare agents, and call build, which hands back three freshly allocated blocks to
 * read by index. Values come either from pass rows given to build or, without them, from the skill
 * rows that agent_refresh_stats has prepared from stored events. The last two tests skip build and
 * call the column, totals and rate functions directly.
 */
#include "stats/area_tables.h"
#include "stats/stat_tables.h"
#include "stats/stats_refresh.h"
#include "stats_world.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

using namespace stats_test;

namespace {

struct area_tables : stats_world {
    u8 settings[BUFFTABLE_SETTINGS_BYTES] = {};
    // A 0 ends the list, hence the one extra entry. With this default a table row has two columns,
    // so row r, column c is read at r * 2 + c and SKILL_SQUAD_BUFF is column 1.
    u32 ids[AREA_BUFFS_MAX + 1] = {SKILL_CONDITION, SKILL_SQUAD_BUFF, 0};
    // Owned by the fixture: the uptime function stores new blocks here and free_matrices releases
    // them.
    f32 *matrix = nullptr, *subgroups = nullptr, *generation = nullptr;

    void TearDown() override
    {
        free_matrices();
        stats_world::TearDown();
    }
    // The pointers are reset to null because this runs again before the next build and at
    // teardown; stale ones would be freed twice.
    void free_matrices()
    {
        mem_free(matrix);
        mem_free(subgroups);
        mem_free(generation);
        matrix = subgroups = generation = nullptr;
    }
    // Replaces the result of any earlier build, so pointers a test kept from before are dead. The
    // list may hold null agents. Without rows, the values come from the agents' refreshed stats
    // instead of a window pass.
    void build(std::vector<agent*> list, const bufftable_row* rows = nullptr, u32 row_count = 0)
    {
        free_matrices();
        bufftable_uptime_matrix(ids, list.data(), (u32)list.size(), &matrix, &subgroups, &generation, settings,
                                rows, row_count);
    }
};

TEST_F(area_tables, uptime_from_the_window_pass_rows)
{
    settings[BUFFTABLE_SET_INCOMING] = 1;
    settings[BUFFTABLE_SET_BY_HITS] = 1;
    settings[BUFFTABLE_SET_LIST] = 1; // the second list's ranges
    bufftable_row rows[2] = {};
    // The rows stand in the opposite order to the list given to build, so the results are right
    // only if a row is found by its agent and not by its position.
    rows[0].agent = (u64)at(ALLY);
    rows[1].agent = (u64)at(ME);
    rows[1].hit_sums[1][0] = 30;
    rows[1].hit_sums[1][1] = 5;
    rows[1].hit_sums[0][0] = 999; // the other list
    rows[1].hit_count = 10;
    rows[1].sample_sums[1][0] = 8;
    rows[1].sample_count = 4;
    rows[0].hit_sums[1][1] = 7; // no hits counted: divided by 1
    build({at(ME), at(ALLY)}, rows, 2);
    EXPECT_FLOAT_EQ(matrix[0], 3000.0f) << "30 stacks over 10 hits: 3 stacks, scaled by 1000";
    EXPECT_FLOAT_EQ(matrix[1], 500.0f);
    EXPECT_FLOAT_EQ(matrix[2 + 1], 7000.0f);
    EXPECT_FLOAT_EQ(subgroups[1 * 2 + 0], 3000.0f) << "the own subgroup 1";
    EXPECT_FLOAT_EQ(subgroups[2 * 2 + 1], 7000.0f) << "the ally's subgroup 2";
    EXPECT_EQ(at(ME)->last_shown, (u64)T0) << "marked drawn";

    // The same rows are now read through their samples: 8 / 4 = 2 stacks, shown as 2000. The row
    // for the ally stays in the array although that agent is no longer listed.
    settings[BUFFTABLE_SET_BY_HITS] = 0;
    settings[BUFFTABLE_SET_BY_POLLS] = 1;
    build({at(ME)}, rows, 2);
    EXPECT_FLOAT_EQ(matrix[0], 2000.0f) << "8 over 4 samples";
}

TEST_F(area_tables, uptime_from_the_skill_rows)
{
    // Applied milliseconds divided by these seconds give thousandths of a stack, the same scale as
    // the pass rows: 9000 ms over 10 s is 900, or 0.9 stacks.
    at(ME)->stats_seconds = 10.0f;
    combat_event given = apply(ME, ME, SKILL_SQUAD_BUFF, 5000); // own subgroup, squad
    given.overstack = 1000;
    given.squad_involved = 1;
    store(ME, given);
    combat_event wide = apply(ME, ALLY, SKILL_SQUAD_BUFF, 3000); // another subgroup, no squad flag
    store(ME, wide);
    store(ME, by_minion(apply(ME, ALLY, SKILL_SQUAD_BUFF, 2000)));
    drawn(ME);
    // Has to follow the last store and come before build, which takes its uptime from the
    // refreshed rows.
    agent_refresh_stats(at(ME));
    struct row {
        const char* label;
        u8 squad, subgroup;
        f32 value;
    } rows[] = {
        {"any target: all applied time less overstack", 0, 0, (5000 + 3000 + 2000 - 1000) / 10.0f},
        {"on the squad", 1, 0, (5000 - 1000) / 10.0f},
        {"on the own subgroup", 0, 1, (5000 - 1000) / 10.0f},
    };
    // She is the one agent listed in subgroup 1, so the subgroup entry equals her own cell.
    // Generation stays at (5000 - 1000) / 10 = 400 whichever of the two volume settings is on.
    for (auto& r : rows) {
        settings[BUFFTABLE_SET_SQUAD_VOLUME] = r.squad;
        settings[BUFFTABLE_SET_SUBGROUP_VOLUME] = r.subgroup;
        build({at(ME), nullptr});
        EXPECT_FLOAT_EQ(matrix[1], r.value) << r.label;
        EXPECT_FLOAT_EQ(subgroups[1 * 2 + 1], r.value) << r.label;
        EXPECT_FLOAT_EQ(generation[1], 400.0f) << r.label;
        EXPECT_EQ(matrix[0], 0.0f) << r.label << ": a listed buff without rows";
        EXPECT_EQ(matrix[2], 0.0f) << r.label << ": a missing agent keeps zeros";
        EXPECT_EQ(matrix[3], 0.0f);
    }
    settings[BUFFTABLE_SET_INCOMING] = 1; // without pass rows: the received side
    build({at(ME)});
    EXPECT_FLOAT_EQ(matrix[1], (5000 - 1000) / 10.0f) << "the application on herself was also received";
}

// A buff's column is its first place in the list wherever it stands: in a
// full list of 24, after ids that share its lookup slot, listed twice.
// Strikes and other skills in no column add nothing.
TEST_F(area_tables, a_buff_lands_in_its_first_column_of_any_list)
{
    at(ME)->stats_seconds = 10.0f;
    store(ME, apply(ME, ME, SKILL_SQUAD_BUFF, 5000));
    store(ME, apply(ME, ME, SKILL_CONDITION, 2000));
    drawn(ME);
    agent_refresh_stats(at(ME));
    struct layout {
        const char* label;
        u32 buff_at, again_at; // again_at: a second place, or AREA_BUFFS_MAX for none
        u32 length;
    } layouts[] = {
        {"first of a full list", 0, AREA_BUFFS_MAX, AREA_BUFFS_MAX},
        {"last of a full list", AREA_BUFFS_MAX - 1, AREA_BUFFS_MAX, AREA_BUFFS_MAX},
        {"middle of a short list", 3, AREA_BUFFS_MAX, 7},
        {"listed twice", 5, 17, AREA_BUFFS_MAX},
        {"listed twice, adjacent", 10, 11, 12},
    };
    // Filler ids near and far from the buff's, so that a good many of them
    // share a slot of any small table with it.
    for (u32 filler_base : {SKILL_SQUAD_BUFF + 1u, 1u, 0x40000000u, 0xfffff000u}) {
        for (const layout& l : layouts) {
            u32 list[AREA_BUFFS_MAX + 1] = {};
            // Steps of 64 leave the low six bits alike, so the fillers of one list collide with
            // each other in a table indexed by those bits.
            for (u32 c = 0; c < l.length; c++)
                list[c] = filler_base + c * 64;
            // A filler equal to one of the two applied skills would fill a column expected to be
            // 0, and a filler of 0 would end the list early. The buff itself is placed after this
            // pass, or it would be replaced too.
            for (u32 c = 0; c < l.length; c++)
                if (list[c] == SKILL_SQUAD_BUFF || list[c] == SKILL_CONDITION || list[c] == 0)
                    list[c] = 7 + c;
            list[l.buff_at] = SKILL_SQUAD_BUFF;
            if (l.again_at < AREA_BUFFS_MAX)
                list[l.again_at] = SKILL_SQUAD_BUFF;
            // Copies the trailing zeros as well; otherwise a list of 7 would run on into the ids
            // left by a full list before it.
            memcpy(ids, list, sizeof list);
            build({at(ME)});
            for (u32 c = 0; c < l.length; c++)
                EXPECT_EQ(matrix[c], c == l.buff_at ? 500.0f : 0.0f)
                    << l.label << ", fillers from " << filler_base << ": column " << c;
        }
    }
}

// Before a pass has set the seconds (0), uptime divides by the shortest
// fight: finite, whatever the applied time.
TEST_F(area_tables, without_seconds_uptime_divides_by_the_shortest_fight)
{
    at(ME)->stats_seconds = 0.0f;
    store(ME, apply(ME, ME, SKILL_SQUAD_BUFF, 5000)); // on herself: her subgroup too
    drawn(ME);
    agent_refresh_stats(at(ME));
    build({at(ME)});
    // Her own cell, her subgroup's and her generation each divide separately, and a division by 0
    // in one of them would give infinity.
    for (f32 v : {matrix[1], subgroups[1 * 2 + 1], generation[1]}) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_FLOAT_EQ(v, 5000 / FIGHT_SECONDS_MIN);
    }
}

TEST_F(area_tables, subgroups_beyond_the_matrix_and_negative_values)
{
    at(ME)->stats_seconds = 10.0f;
    at(ME)->subgroup = 60;
    combat_event e = apply(ME, ALLY, SKILL_SQUAD_BUFF, 100);
    // 100 - 900 leaves -800 ms, which over 10 s would read -80.
    e.overstack = 900; // more overstack than time
    store(ME, e);
    drawn(ME);
    agent_refresh_stats(at(ME));
    build({at(ME)});
    EXPECT_EQ(matrix[1], 0.0f) << "negative uptime reads 0";
    // Walks the whole block. Used as an index unchecked, subgroup 60 would reach entry 60 * 2 + 1
    // = 121, outside it.
    for (u32 i = 0; i < AREA_SUBGROUPS * 2; i++)
        EXPECT_EQ(subgroups[i], 0.0f) << "subgroup 60 adds to no entry";
}

TEST_F(area_tables, column_sums_and_shown_columns)
{
    std::vector<f32> m = {0, 5, 0, 0, 2, 0}; // two rows of three columns
    u32 three[] = {1, 2, 3, 0};
    f32* sums = nullptr;
    // Returns how many columns are shown. Column 1 sums to 5 + 2 = 7 and the other two hold
    // nothing. Each call hands out a new sums block, which must be freed before the next call
    // overwrites the pointer.
    EXPECT_EQ(bufftable_column_average(three, m.data(), 2, &sums, settings), 1u);
    EXPECT_EQ(sums[1], 7.0f);
    mem_free(sums);
    settings[BUFFTABLE_SET_SHOW_ZERO_COLUMNS] = 1;
    EXPECT_EQ(bufftable_column_average(three, m.data(), 2, &sums, settings), 3u)
        << "every column of a window with rows counts";
    // Column 0 holds nothing but zeros, yet its sum is 2 for the two rows. With zero columns
    // shown, a sum is therefore not the plain total of its column.
    EXPECT_EQ(sums[0], 2.0f);
    mem_free(sums);
    EXPECT_EQ(bufftable_column_average(three, m.data(), 0, &sums, settings), 0u) << "no rows: nothing shown";
    mem_free(sums);
}

TEST_F(area_tables, totals_and_rate_pairs)
{
    stats_totals totals = {};
    agent* a = at(ME);
    agent* b = at(ALLY);
    a->counts_active = 1;
    b->counts_active = 1;
    // Four pairs of a whole amount and its part on the target. The selects below show where they
    // go: 400 and 100 to block (1, 0), 2000 and 500 to (0, 0), 40 to (1, 1), 60 to (0, 1).
    u32 sums_a[8] = {400, 100, 2000, 500, 40, 0, 60, 0};
    u32 sums_b[8] = {0, 0, 3000000000u, 7, 0, 0, 0, 0};
    stats_totals_add(a, &totals, sums_a, 1, 10.0f);
    stats_totals_add(b, &totals, sums_b, 0, 10.0f); // not counted: another activity
    // Points into totals and is no copy, so the checks after the later add see the new sums
    // through it. Whole amounts start at entry 0, target amounts at entry 4, each followed by its
    // rate per second.
    i32* dealt = stats_block_select(&totals, 0, 0);
    EXPECT_EQ(dealt, totals.block[0]);
    EXPECT_EQ(dealt[0], 2000);
    EXPECT_EQ(dealt[1], 200);
    EXPECT_EQ(dealt[2], 2000);
    EXPECT_EQ(dealt[4], 500);
    EXPECT_EQ(dealt[5], 50);
    EXPECT_EQ(stats_block_select(&totals, 0, 1)[0], 60);
    EXPECT_EQ(stats_block_select(&totals, 1, 0)[0], 400);
    EXPECT_EQ(stats_block_select(&totals, 1, 0)[4], 100);
    EXPECT_EQ(stats_block_select(&totals, 1, 1)[0], 40);

    // 3000000000 exceeds the i32 maximum of 2147483647 and must stop there instead of turning
    // negative. The target part adds 7 / 0.2 = 35 per second.
    stats_totals_add(b, &totals, sums_b, 1, 0.0f); // a sum beyond i32, no seconds yet
    EXPECT_EQ(dealt[0], INT_MAX) << "kept within the i32 range";
    EXPECT_EQ(dealt[2], INT_MAX);
    EXPECT_EQ(dealt[5], 50 + 35) << "0 seconds count as 0.2";

    a->stats_seconds = 4.0f;
    g_combat.format_has_active = 1;
    stats_rate rate;
    i32 block[8] = {4000, 0, 0, 0, 1000, 0, 0, 0};
    u32 odd[8] = {0, 0, 1002, 10, 0, 0, 0, 0};
    // Takes the pair at 2 and 3, as (0, 0) did above. Over 4 seconds the target's 10 gives 2.5,
    // rounded to 3, and its share is taken of entry 4: 10 of 1000 is 1 %.
    stats_rate_pair(odd, block, &rate, 0, 0, a, 0);
    EXPECT_EQ(rate.raw, 1002u);
    EXPECT_EQ(rate.per_second, 251) << "250.5 rounds away from zero";
    EXPECT_FLOAT_EQ(rate.pct, 1002.0f / 4000.0f * 100.0f);
    EXPECT_EQ(rate.target_raw, 10u);
    EXPECT_EQ(rate.target_per_second, 3);
    EXPECT_FLOAT_EQ(rate.target_pct, 1.0f);
    // A period other than 0 is in milliseconds and replaces the agent's own 4 seconds: 1002 / 2 =
    // 501.
    stats_rate_pair(odd, block, &rate, 0, 0, a, 2000);
    EXPECT_EQ(rate.per_second, 501) << "over the period";
    a->counts_active = 0;
    stats_rate_pair(odd, block, &rate, 0, 0, a, 0);
    EXPECT_EQ(rate.pct, 0.0f) << "an inactive agent has no share while active ones are listed";
    i32 empty[8] = {};
    // With no active agents listed, the still inactive agent gets a share again: 1002 / 1 * 100.
    g_combat.format_has_active = 0;
    stats_rate_pair(odd, empty, &rate, 0, 0, a, 0);
    EXPECT_FLOAT_EQ(rate.pct, 100200.0f) << "an empty block divides by 1";
}

} // namespace
