/*
 * Checks how combat events are classified: the category an event falls in, the result byte made
 * from the game's local codes, and the routing flags a kind carries. The first four tests walk a
 * table of inputs and expected answers. Events are zeroed before their fields are set, so a field
 * outside the table cannot sway the answer. The last test ties the flag mask to the byte layout of
 * combat_event, so moving a field there breaks it.
 */
#include "combat/combat_event.h"

#include <gtest/gtest.h>

TEST(combat_event, categories_first_match_wins)
{
    // The first four rows peel off one field at a time: row one has activation, buff_remove and
    // buff set as well and must still be a state change, row two loses kind, and so on. Swapping
    // two checks in event_category_of therefore fails here. Once buff is 0 the result decides: 10,
    // 11 and 12 have categories of their own, 0 and 8 are direct hits.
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
        // The unary plus in the message promotes the u8 fields to int, since a stream would print
        // them as characters.
        EXPECT_EQ(event_category_of(&e), c.category)
            << "kind " << +c.kind << " act " << +c.activation << " rem " << +c.buff_remove
            << " buff " << +c.buff << " value " << c.value << " result " << +c.result;
    }
}

TEST(combat_event, local_categories)
{
    // Only positive numbers count as local hits: buff_damage 1 is a buff hit while 0 and -5 are
    // ticks, and without a buff, value 1 is a local hit while 0 and -3 fall back to a direct hit.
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
    // Neither code is enough alone: hit type 2 gives 8 with result type 3 but 1 with result type
    // 0. Pairs without a mapping, such as 42/0 and 1/1, give 255.
    struct { u32 result_type, hit_type; u8 result; } cases[] = {
        {3, 2, 8},  {4, 8, 9},  {0, 2, 1},  {7, 8, 2},  {8, 0, 0}, {6, 0, 4},
        {9, 0, 5},  {10, 0, 6}, {13, 0, 7}, {0, 0, 3},  {42, 0, 255}, {1, 1, 255},
    };
    for (auto& c : cases)
        EXPECT_EQ(event_local_result(c.result_type, c.hit_type), c.result)
            << c.result_type << "/" << c.hit_type;
}

TEST(combat_event, routing_flags_by_kind)
{
    struct { u8 kind; u32 routes; } cases[] = {
        {KIND_ENTER_COMBAT, ROUTE_PREFILLED | ROUTE_DST_IS_VALUE | ROUTE_LOG_IF_AGENT_ROW},
        {KIND_AGENT_ADDED, ROUTE_PREFILLED | ROUTE_SKIP_EXTENSIONS | ROUTE_SKIP_FIGHT_LIST |
                               ROUTE_DST_IS_VALUE | ROUTE_LOG_IF_AGENT_ROW},
        {KIND_LOG_START, ROUTE_PREFILLED | ROUTE_SKIP_LOG | ROUTE_SRC_IS_VALUE | ROUTE_DST_IS_VALUE |
                             ROUTE_SQUAD_RELEVANT | ROUTE_LOCAL_FEED},
        {KIND_SET_CHANGE, ROUTE_PREFILLED | ROUTE_DST_IS_VALUE},
        {KIND_MAX_HEALTH, ROUTE_PREFILLED | ROUTE_SKIP_EXTENSIONS | ROUTE_SKIP_FIGHT_LIST | ROUTE_DST_IS_VALUE |
                              ROUTE_LOG_IF_AGENT_ROW},
        {KIND_MASTER, ROUTE_PREFILLED | ROUTE_SKIP_EXTENSIONS | ROUTE_SKIP_FIGHT_LIST | ROUTE_LOG_IF_AGENT_ROW},
        {KIND_PLAYER_IDENTITY, ROUTE_PREFILLED | ROUTE_SKIP_LOG | ROUTE_SKIP_EXTENSIONS | ROUTE_DST_IS_VALUE},
        {KIND_TICK_RATE, ROUTE_PREFILLED | ROUTE_SKIP_EXTENSIONS | ROUTE_SKIP_FIGHT_LIST |
                             ROUTE_SRC_IS_VALUE | ROUTE_DST_IS_VALUE | ROUTE_SQUAD_RELEVANT},
        {KIND_FIGHT_TARGET, ROUTE_PREFILLED | ROUTE_SRC_IS_VALUE | ROUTE_SQUAD_RELEVANT | ROUTE_LOCAL_FEED},
        {KIND_PLACED_EFFECT, ROUTE_PREFILLED | ROUTE_SKIP_EXTENSIONS | ROUTE_SKIP_FIGHT_LIST |
                                 ROUTE_LOG_IF_AGENT_ROW},
        {KIND_AGENT_FLAG, ROUTE_PREFILLED | ROUTE_SKIP_EXTENSIONS | ROUTE_SKIP_FIGHT_LIST |
                              ROUTE_DST_IS_VALUE | ROUTE_LOG_IF_AGENT_ROW},
        // Header-only, writer-only, relabelled and never-produced kinds set nothing.
        {KIND_OWN_AGENT, 0}, {KIND_NOTES, 0}, {KIND_DEFERRED, 0}, {44, 0}, {KIND_INITIAL_BUFF, 0},
        {200, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(event_kind_routes(c.kind), c.routes) << "kind " << +c.kind;
    // Initial buffs get no flags from event_kind_routes; theirs depend on this argument, and 0
    // gives none.
    EXPECT_EQ(event_initial_buff_routes(1), ROUTE_SKIP_LOG | ROUTE_SKIP_MAP_LOG | ROUTE_SKIP_EXTENSIONS);
    EXPECT_EQ(event_initial_buff_routes(2), ROUTE_SKIP_MAP_LOG | ROUTE_SKIP_FIGHT_LIST);
    EXPECT_EQ(event_initial_buff_routes(0), 0u);
}

TEST(combat_event, routing_flags_land_in_their_own_bytes)
{
    // Flag i must be stored as a 1 in byte 107 + i, so flag 3 is byte 110, with all other bytes
    // left 0.
    for (u32 i = 0; i < ROUTE_COUNT; i++) {
        combat_event e = {};
        event_set_routes(&e, 1u << i);
        const u8* bytes = (const u8*)&e;
        for (u32 b = 0; b < COMBAT_EVENT_BYTES; b++)
            ASSERT_EQ(bytes[b], b == 107 + i ? 1 : 0) << "flag " << i << " byte " << b;
        EXPECT_EQ(event_routes_of(&e), 1u << i);
    }
    combat_event e = {};
    // A mask of several flags must survive the round trip through the separate bytes too.
    u32 all = event_kind_routes(KIND_LOG_END);
    event_set_routes(&e, all);
    EXPECT_EQ(event_routes_of(&e), all);
    EXPECT_EQ(e.skip_log, 1);
    EXPECT_EQ(e.skip_fight_list, 0);
}
