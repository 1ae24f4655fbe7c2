/*
 * Builds small row arrays on the stack, points null-ended views at them, and checks what the table
 * functions total and count. The first test runs one view through a table of modes and limits, and
 * expects the totals call and the separate count call to agree on the rows taken. The second
 * checks where counting of leading rows stops.
 */
#include "stats/table_views.h"
#include "stats/stat_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(table_views, totals_and_counts_by_mode)
{
    // Only rows 0 to 4 are filled; row 5 stays zeroed, so it is in the view but not in use.
    skill_stat_row rows[6] = {};
    auto fill = [&](u32 i, u16 buff, f32 damage, f32 buff_damage, f32 target) {
        rows[i].in_use = 1;
        rows[i].buff = buff;
        rows[i].damage = damage;
        rows[i].buff_damage = buff_damage;
        rows[i].target_damage = target;
        // Half the target value, so a sum shows which field was read: row 1 gives 50 in mode 0 but
        // 100 in mode 1.
        rows[i].target_buff_damage = target / 2;
    };
    fill(0, 0, 900, 0, 300);   // a strike row
    fill(1, 1, 4000, 250, 100); // a buff row with ticks
    fill(2, 1, 2500, 0, 0);     // a buff row without damage (applications only)
    // Mode 2 leaves this value out of the sum yet counts the row: 900 + 4000 + 10, with 4 taken.
    fill(3, 0, 3e9f, 0, 0);     // an applied duration beyond any damage
    fill(4, 0, 10, 0, 0);
    std::vector<skill_stat_row*> view;
    for (auto& r : rows)
        view.push_back(&r);
    view.push_back(nullptr);
    struct row {
        const char* label;
        u32 mode, count, include;
        u32 taken;
        f32 sum, max, target_sum;
    } cases[] = {
        {"damage", 0, 6, 0, 4, 900 + 250 + 3e9f + 10, 3e9f, 300 + 50},
        {"damage with empty buffs", 0, 6, 1, 5, 900 + 250 + 2500 + 3e9f + 10, 3e9f, 350},
        {"buffs only", 1, 6, 0, 2, 4000 + 2500, 4000, 100},
        {"other modes skip sums beyond 2e9", 2, 6, 0, 4, 900 + 4000 + 10, 4000, 400},
        {"at most count rows", 0, 2, 0, 2, 1150, 900, 350},
        {"rows after one not in use are not read", 0, 6, 0, 4, 900 + 250 + 3e9f + 10, 3e9f, 350},
    };
    for (auto& c : cases) {
        // No expected total is negative, so an output left unwritten fails its check.
        f32 sum = -1, max = -1, tsum = -1, tmax = -1;
        EXPECT_EQ(skill_rows_totals(view.data(), c.count, c.mode, &sum, &max, &tsum, &tmax, c.include), c.taken)
            << c.label;
        EXPECT_FLOAT_EQ(sum, c.sum) << c.label;
        EXPECT_FLOAT_EQ(max, c.max) << c.label;
        EXPECT_FLOAT_EQ(tsum, c.target_sum) << c.label;
        EXPECT_EQ(skill_rows_count_shown(c.mode, c.count, view.data(), c.include), c.taken) << c.label;
    }
}

TEST(table_views, leading_rows_in_use)
{
    // The zeroed third row ends the count at 2, though the fourth is filled.
    pair_stat_row pairs[4] = {{1, 1, 5}, {2, 1, 3}, {0, 0, 0}, {4, 1, 1}};
    pair_stat_row* pv[5] = {&pairs[0], &pairs[1], &pairs[2], &pairs[3], nullptr};
    EXPECT_EQ(buff_rows_count_leading(pv, 4), 2u);
    EXPECT_EQ(buff_rows_count_leading(pv, 1), 1u);
    EXPECT_EQ(buff_rows_count_leading(nullptr, 4), 0u);
    target_stat_row targets[2] = {};
    targets[0].in_use = targets[1].in_use = 1;
    target_stat_row* tv[3] = {&targets[0], &targets[1], nullptr};
    EXPECT_EQ(target_rows_count_leading(tv, 10), 2u) << "the view's null end stops the count";
}

} // namespace
