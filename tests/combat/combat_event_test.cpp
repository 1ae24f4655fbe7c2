#include "combat/combat_event.h"

#include <gtest/gtest.h>

TEST(combat_event, categories_first_match_wins)
{
    struct { u8 kind, activation, buff_remove, buff; i32 value; u8 result; u8 category; } cases[] = {
        {4, 1, 1, 1, 5, 10, CATEGORY_STATE_CHANGE},
        {0, 3, 1, 1, 5, 0, CATEGORY_ACTIVATION},
        {0, 0, 2, 1, 5, 0, CATEGORY_BUFF_REMOVE},
        {0, 0, 0, 1, 5, 0, CATEGORY_BUFF_APPLY},
        {0, 0, 0, 1, 0, 0, CATEGORY_BUFF_TICK},       // a buff event without value is a tick
        {0, 0, 0, 18, 3000, 0, CATEGORY_BUFF_APPLY},  // initial buff
        {0, 0, 0, 0, 100, 10, CATEGORY_BREAKBAR},
        {0, 0, 0, 0, 1, 11, CATEGORY_MARKER_HIT},
        {0, 0, 0, 0, 0, 12, CATEGORY_CROWD_CONTROL},
        {0, 0, 0, 0, 500, 0, CATEGORY_DIRECT_HIT},
        {0, 0, 0, 0, 500, 8, CATEGORY_DIRECT_HIT},
    };
    for (auto& c : cases) {
        combat_event e = {};
        e.kind = c.kind;
        e.activation = c.activation;
        e.buff_remove = c.buff_remove;
        e.buff = c.buff;
        e.value = c.value;
        e.result = c.result;
        EXPECT_EQ(event_category_of(&e), c.category)
            << "kind " << +c.kind << " act " << +c.activation << " rem " << +c.buff_remove
            << " buff " << +c.buff << " value " << c.value << " result " << +c.result;
    }
}

TEST(combat_event, local_categories)
{
    struct { u8 buff; i32 buff_damage; i32 value; u8 category; } cases[] = {
        {1, 0, 0, CATEGORY_BUFF_TICK},   {1, 1, 0, CATEGORY_LOCAL_BUFF_HIT},
        {1, -5, 0, CATEGORY_BUFF_TICK},  {0, 0, 1, CATEGORY_LOCAL_HIT},
        {0, 0, 0, CATEGORY_DIRECT_HIT},  {0, 0, -3, CATEGORY_DIRECT_HIT},
    };
    for (auto& c : cases) {
        combat_event e = {};
        e.buff = c.buff;
        e.buff_damage = c.buff_damage;
        e.value = c.value;
        EXPECT_EQ(event_local_category_of(&e), c.category);
    }
}

TEST(combat_event, local_results_from_the_game_codes)
{
    struct { u32 result_type, hit_type; u8 result; } cases[] = {
        {3, 2, 8},  {4, 8, 9},  {0, 2, 1},  {7, 8, 2},  {8, 0, 0}, {6, 0, 4},
        {9, 0, 5},  {10, 0, 6}, {13, 0, 7}, {0, 0, 3},  {42, 0, 255}, {1, 1, 255},
    };
    for (auto& c : cases)
        EXPECT_EQ(event_local_result(c.result_type, c.hit_type), c.result)
            << c.result_type << "/" << c.hit_type;
}
