#include "stats/time_index.h"
#include "combat/combat_event.h"
#include "runtime/pool.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

#define SLOTS_PER_BLOCK 5 // pool blocks that do not line up with the index's

struct time_index_fixture : ::testing::Test {
    pool* events = nullptr;
    time_index index = {};
    const combat_event* newest = nullptr;

    void SetUp() override
    {
        events = pool_create(SLOTS_PER_BLOCK, sizeof(combat_event), nullptr, nullptr);
        time_index_block_events = 8;
    }
    void TearDown() override
    {
        time_index_block_events = 2048;
        time_index_free(&index);
        pool_free(events);
    }
    void add(u64 time)
    {
        combat_event e = {};
        e.time = time;
        e.skill_id = pool_count(events); // its place in the list
        newest = (const combat_event*)pool_add(events, &e);
    }
    // The places of the events at or after from that a walk visits, in order.
    std::vector<u32> walked(u64 from)
    {
        std::vector<u32> out;
        time_index_walk_from(&index, from, [&](const combat_event* e) {
            if (e->time >= from)
                out.push_back(e->skill_id);
        });
        return out;
    }
    // The same found by reading the whole list.
    std::vector<u32> every(u64 from, u32 up_to)
    {
        std::vector<u32> out;
        pool_iter it;
        for (auto* e = (const combat_event*)pool_first(events, &it); e; e = (const combat_event*)pool_next(events, &it))
            if (e->skill_id < up_to && e->time >= from)
                out.push_back(e->skill_id);
        return out;
    }
    void follow_all()
    {
        while (time_index_follow(&index, events, newest, 3) == 3) {
        }
    }
};

// A list mostly in time order with late events and early ones, indexed a
// few events at a time as it grows: from any time on, the walk finds every
// event there (and only what was indexed, up to the newest of the last
// follow), in the list's order.
TEST_F(time_index_fixture, a_walk_finds_every_event_from_a_time_on)
{
    std::mt19937 rng(7);
    u64 clock = 1000;
    u32 indexed = 0;
    for (u32 step = 0; step < 60; step++) {
        for (u32 i = 0; i < 1 + rng() % 9; i++) {
            u64 t = clock + rng() % 40;
            if (rng() % 8 == 0)
                t -= 300 + rng() % 600; // late
            else if (rng() % 15 == 0)
                t += 500 + rng() % 2000; // early: beyond the newest for a while
            add(t);
            clock += 20;
        }
        if (step % 3 == 2)
            continue; // not followed this time: the walk knows the list up to the last follow
        follow_all();
        ASSERT_TRUE(time_index_ends_at(&index, events, newest));
        indexed = pool_count(events);
        for (u64 from : {0ull, clock - 2000, clock - 700, clock - 100, clock, clock + 900, clock + 5000})
            ASSERT_EQ(walked(from), every(from, indexed)) << "step " << step << ", from " << from;
    }
    // The walk read only the blocks that reach the time: far fewer than the
    // whole list for the last second.
    u32 read = 0;
    time_index_walk_from(&index, clock - 1000, [&](const combat_event*) { read++; });
    EXPECT_LT(read, pool_count(events) / 2);
}

TEST_F(time_index_fixture, a_cleared_or_other_list_is_indexed_again)
{
    for (u64 t : {10, 20, 30, 40, 50, 60, 70, 80, 90, 100})
        add(t);
    follow_all();
    ASSERT_EQ(walked(0).size(), 10u);
    EXPECT_TRUE(time_index_ends_at(&index, events, nullptr)); // an empty list needs nothing

    pool_clear(events);
    add(500);
    add(400);
    EXPECT_FALSE(time_index_ends_at(&index, events, newest));
    follow_all();
    EXPECT_EQ(walked(0), (std::vector<u32>{0, 1}));

    pool* other = pool_create(SLOTS_PER_BLOCK, sizeof(combat_event), nullptr, nullptr);
    combat_event e = {};
    e.time = 7;
    newest = (const combat_event*)pool_add(other, &e);
    EXPECT_FALSE(time_index_ends_at(&index, other, newest));
    while (time_index_follow(&index, other, newest, 3) == 3) {
    }
    std::vector<u64> times;
    time_index_walk_from(&index, 0, [&](const combat_event* x) { times.push_back(x->time); });
    EXPECT_EQ(times, (std::vector<u64>{7}));
    time_index_free(&index);
    pool_free(other);
}

} // namespace
