// The comparators of unsigned fields order by value also where the
// difference of two keys does not fit an int: 0 against 0xC0000000 reads
// as a positive difference in 32 bits, and keys 2^32 apart as none at all.
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "stats/agent_stats.h"
#include "stats/player_summary.h"
#include "stats/skill_tables.h"
#include "stats/stat_columns.h"
#include "stats/stat_compare.h"
#include "stats/stat_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

int sign_of(int v)
{
    return (v > 0) - (v < 0);
}

// Pairs of keys, the smaller first, whose difference overflows an int.
const u64 low_high[][2] = {
    {0, 0xC0000000u},
    {0x7FFFFFFFu, 0x80000001u}, // both sides of 2^31
    {1, 0xFFFFFFFFu},
};

TEST(stat_compare, the_unsigned_helper_orders_by_value)
{
    for (auto& k : low_high) {
        EXPECT_EQ(cmp_asc_u64(k[0], k[1]), -1) << std::hex << k[0] << " " << k[1];
        EXPECT_EQ(cmp_asc_u64(k[1], k[0]), 1) << std::hex << k[0] << " " << k[1];
    }
    EXPECT_EQ(cmp_asc_u64(0, 1ull << 32), -1) << "2^32 apart";
    EXPECT_EQ(cmp_asc_u64(~0ull, 0), 1);
    EXPECT_EQ(cmp_asc_u64(0xC0000000u, 0xC0000000u), 0);
}

// Each comparator gets two rows that differ only in the one field; sign is
// the order of the row with the smaller key against the other.
template <typename Row> struct field_case {
    const char* label;
    int (*cmp)(const void*, const void*);
    void (*set)(Row* row, u64 key);
    int sign;
};

template <typename Row> void check_cases(const std::vector<field_case<Row>>& cases, void (*fill)(Row*))
{
    for (auto& c : cases)
        for (auto& k : low_high) {
            Row a, b;
            memset(&a, 0, sizeof a);
            memset(&b, 0, sizeof b);
            fill(&a);
            fill(&b);
            c.set(&a, k[0]);
            c.set(&b, k[1]);
            const Row* pa = &a;
            const Row* pb = &b;
            EXPECT_EQ(sign_of(c.cmp(&pa, &pb)), c.sign) << c.label << ": " << std::hex << k[0] << " " << k[1];
            EXPECT_EQ(sign_of(c.cmp(&pb, &pa)), -c.sign) << c.label << " swapped: " << std::hex << k[0] << " "
                                                         << k[1];
        }
}

template <typename Row> void in_use(Row* row)
{
    row->in_use = 1;
}

template <typename Row> void as_is(Row*)
{
}

TEST(stat_compare, row_comparators_of_unsigned_fields_order_by_value)
{
    check_cases<cancel_row>(
        {
            {"cancels by count", cancel_row_cmp_count, [](cancel_row* r, u64 k) { r->cancels = (u32)k; }, -1},
            {"cancels by count: the skill id on a tie", cancel_row_cmp_count,
             [](cancel_row* r, u64 k) { r->skill_id = (u32)k; }, -1},
            {"cancels by time: the skill id on a tie", cancel_row_cmp_time,
             [](cancel_row* r, u64 k) { r->skill_id = (u32)k; }, -1},
        },
        as_is<cancel_row>);
    check_cases<removal_row>(
        {
            {"removals by count", stats_pair_cmp, [](removal_row* r, u64 k) { r->count = (u32)k; }, -1},
            {"removals by value sum", stats_pair_cmp, [](removal_row* r, u64 k) { r->value_sum = k; }, -1},
            {"removals by skill id", stats_pair_cmp, [](removal_row* r, u64 k) { r->skill_id = (u32)k; }, -1},
        },
        as_is<removal_row>);
    check_cases<target_stat_row>(
        {
            {"targets by id", target_row_cmp, [](target_stat_row* r, u64 k) { r->id = (u32)k; }, -1},
            {"targets by kind", target_row_cmp, [](target_stat_row* r, u64 k) { r->kind = (u32)k; }, -1},
        },
        in_use<target_stat_row>);
    check_cases<pair_stat_row>(
        {
            {"pairs by key", pair_row_cmp, [](pair_stat_row* r, u64 k) { r->key = (u32)k; }, -1},
        },
        in_use<pair_stat_row>);
}

// The agent lists: equal values fall back on the serial, and the
// profession column orders by profession number.
TEST(stat_compare, agent_comparators_of_unsigned_fields_order_by_value)
{
    check_cases<agent>(
        {
            {"a format column: the serial on a tie", stats_cmp_format[0], [](agent* a, u64 k) { a->serial = k; },
             -1},
            {"a column: the serial on a tie", stats_cmp_damage, [](agent* a, u64 k) { a->serial = k; }, -1},
            {"the profession", stats_cmp_profession,
             [](agent* a, u64 k) { a->stats.u[STAT_FIELD_PROFESSION] = (u32)k; }, -1},
            {"the profession: the higher elite first", stats_cmp_profession,
             [](agent* a, u64 k) { a->stats.u[STAT_FIELD_ELITE] = (u32)k; }, 1},
        },
        as_is<agent>);
    g_combat.sort_max = 0;
    g_combat.sort_by_column = 0;
    g_combat.format_has_active = 0;
}

} // namespace
