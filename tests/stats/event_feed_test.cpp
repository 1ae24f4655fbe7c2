#include "stats/event_feed.h"
#include "combat/agent_history.h"
#include "combat/combat_event.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#define SLOTS_PER_BLOCK 4 // small blocks: the feed crosses block ends often

struct event_feed_fixture : ::testing::Test {
    pool* events = nullptr;
    event_feed feed = {};
    stats_window window = {};

    void SetUp() override
    {
        events = pool_create(SLOTS_PER_BLOCK, sizeof(combat_event), nullptr, nullptr);
        window = {};
        window.events = events;
        window.start = 100;
        window.end = 1000;
    }
    void TearDown() override
    {
        event_feed_free(&feed);
        pool_free(events);
    }
    // An empty feed over a fresh list.
    void reset()
    {
        TearDown();
        SetUp();
    }
    void add(u64 time, u32 id, u8 kind_mask = 0)
    {
        combat_event e = {};
        e.time = time;
        e.skill_id = id;
        e.kind_mask = kind_mask;
        pool_add(events, &e);
    }
    // One pass: whether the feed started again, and the ids it handed out.
    std::vector<u32> pass(bool ordered, u32* restarted = nullptr, u8 mask = 0)
    {
        u32 r = event_feed_begin(&feed, &window, mask, ordered);
        if (restarted)
            *restarted = r;
        std::vector<u32> ids;
        while (const combat_event* e = event_feed_next(&feed))
            ids.push_back(e->skill_id);
        return ids;
    }
    // The extras of the pass just made.
    std::vector<u32> extras()
    {
        std::vector<u32> ids;
        pool_cursor c;
        if (event_feed_extra_start(&feed, &c))
            while (const combat_event* e = event_feed_extra_next(&feed, &c))
                ids.push_back(e->skill_id);
        return ids;
    }
};

using ids = std::vector<u32>;

TEST_F(event_feed_fixture, each_event_of_the_window_is_handed_out_once_across_passes)
{
    u32 restarted = 0;
    const u8 mask = 4;
    EXPECT_EQ(pass(true, &restarted, mask), ids{});
    EXPECT_EQ(restarted, 1u) << "the first pass starts the feed";
    add(50, 1);   // before the start: passed over for good
    add(200, 2);
    add(300, 3, mask);
    EXPECT_EQ(pass(true, &restarted, mask), ids{2});
    EXPECT_EQ(restarted, 0u);
    EXPECT_EQ(pass(true, nullptr, mask), ids{}) << "nothing new: nothing again";
    for (u32 i = 0; i < 9; i++) // across several block ends
        add(400 + i, 10 + i);
    EXPECT_EQ(pass(true, nullptr, mask), (ids{10, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(pass(true, &restarted, 0), (ids{2, 3, 10, 11, 12, 13, 14, 15, 16, 17, 18}))
        << "another mask reads the window again";
    EXPECT_EQ(restarted, 1u);
    EXPECT_EQ(pass(true, &restarted, 0), ids{});
    EXPECT_EQ(restarted, 0u);
}

TEST_F(event_feed_fixture, a_changed_window_or_pool_starts_again)
{
    add(200, 1);
    add(300, 2);
    EXPECT_EQ(pass(true), (ids{1, 2}));
    struct change {
        const char* what;
        void (*apply)(event_feed_fixture*);
        ids expected;
    } changes[] = {
        {"a later start", [](event_feed_fixture* f) { f->window.start = 250; }, ids{2}},
        {"an earlier end", [](event_feed_fixture* f) { f->window.end = 250; }, ids{1}},
        {"a cleared pool", [](event_feed_fixture* f) {
             pool_clear(f->events);
             f->add(400, 3);
         }, ids{3}},
    };
    for (auto& c : changes) {
        reset();
        add(200, 1);
        add(300, 2);
        EXPECT_EQ(pass(true), (ids{1, 2})) << c.what;
        c.apply(this);
        u32 restarted = 0;
        EXPECT_EQ(pass(true, &restarted), c.expected) << c.what;
        EXPECT_EQ(restarted, 1u) << c.what;
    }
    reset();
    // Another list at the same window: from its start, the old one unread.
    pool* other = pool_create(SLOTS_PER_BLOCK, sizeof(combat_event), nullptr, nullptr);
    combat_event e = {};
    e.time = 500;
    e.skill_id = 9;
    pool_add(other, &e);
    add(200, 1);
    EXPECT_EQ(pass(true), ids{1});
    window.events = other;
    pool_free(events); // freed: the feed must not read it
    events = other;
    u32 restarted = 0;
    EXPECT_EQ(pass(true, &restarted), ids{9});
    EXPECT_EQ(restarted, 1u);
}

TEST_F(event_feed_fixture, events_beyond_the_end_wait_until_the_end_reaches_them)
{
    window.end = 300;
    add(200, 1);
    add(400, 2); // beyond the end
    add(500, 3);
    EXPECT_EQ(pass(true), ids{1});
    EXPECT_EQ(pass(true), ids{}) << "the end did not move";
    window.end = 450;
    add(600, 4);
    u32 restarted = 0;
    EXPECT_EQ(pass(true, &restarted), ids{2});
    EXPECT_EQ(restarted, 0u) << "in the list's order: no new start";
    window.end = 700;
    add(650, 5);
    EXPECT_EQ(pass(true, &restarted), (ids{3, 4, 5}));
    EXPECT_EQ(restarted, 0u);
}

// Events within the window behind one beyond its end (several threads
// deliver events, so their times are not quite in order): an ordered feed
// stops at the waiting one and shows the later ones as extras until the end
// reaches it, then hands everything out in the list's order; an unordered
// one hands the waiting one out late.
TEST_F(event_feed_fixture, events_behind_a_waiting_one_keep_the_lists_order)
{
    for (bool ordered : {true, false}) {
        reset();
        window.end = 300;
        add(200, 1);
        add(400, 2); // waits
        add(250, 3); // later in the list, within the end
        add(450, 4); // waits
        u32 restarted = 0;
        if (ordered) {
            EXPECT_EQ(pass(true), ids{1});
            EXPECT_EQ(extras(), ids{3});
            EXPECT_EQ(pass(true), ids{}) << "the end did not move";
            EXPECT_EQ(extras(), ids{3}) << "the extras are shown again";
            window.end = 420;
            EXPECT_EQ(pass(true, &restarted), (ids{2, 3}));
            EXPECT_EQ(extras(), ids{});
            window.end = 500;
            EXPECT_EQ(pass(true, &restarted), (ids{4}));
        } else {
            EXPECT_EQ(pass(false), (ids{1, 3}));
            EXPECT_EQ(extras(), ids{}) << "unordered feeds have none";
            window.end = 420;
            EXPECT_EQ(pass(false, &restarted), ids{2});
            window.end = 500;
            EXPECT_EQ(pass(false, &restarted), ids{4});
        }
        EXPECT_EQ(restarted, 0u);
    }
    // A later waiting event reached before an earlier one.
    for (bool ordered : {true, false}) {
        reset();
        window.end = 300;
        add(900, 1);
        add(400, 2);
        EXPECT_EQ(pass(ordered), ids{});
        EXPECT_EQ(extras(), ids{});
        window.end = 500;
        EXPECT_EQ(pass(ordered), ordered ? ids{} : ids{2});
        EXPECT_EQ(extras(), ordered ? ids{2} : ids{});
        window.end = 1000;
        EXPECT_EQ(pass(ordered), ordered ? (ids{1, 2}) : ids{1});
        EXPECT_EQ(feed.restarts, 1u) << "only the first pass started it";
    }
}

} // namespace

// A window whose start moved late into a long list (a combat that starts
// again) passes over most of it, and an unordered feed keeps the events
// beyond the end waiting: with a deadline that has passed, each call gives
// up after a few thousand such events, saying it stopped, and the passes
// after it go on where it stopped; without one it reads to the end. Either
// way every event of the window is handed out once.
TEST_F(event_feed_fixture, passing_over_a_long_list_stops_at_the_deadline)
{
    const u32 before = 5 * FEED_CLOCK_PASSES, within = 20, beyond = 3 * FEED_CLOCK_PASSES;
    for (bool ordered : {true, false}) {
        for (bool deadline : {true, false}) {
            SCOPED_TRACE(std::string(ordered ? "ordered" : "unordered") + (deadline ? ", a deadline" : ""));
            reset();
            window.start = 1000000;
            window.end = 2000000;
            for (u32 i = 0; i < before; i++)
                add(10 + i, 1);                 // before the start
            for (u32 i = 0; i < within; i++)
                add(1500000 + i, 100 + i);      // within the window
            if (!ordered)
                for (u32 i = 0; i < beyond; i++)
                    add(3000000 + i, 2);        // beyond the end, waiting
            std::vector<u32> got;
            u32 passes = 0, stops = 0;
            for (; passes < 50; passes++) {
                event_feed_begin(&feed, &window, 0, ordered);
                feed.deadline_us = deadline ? 1 : 0; // long past
                while (const combat_event* e = event_feed_next(&feed))
                    got.push_back(e->skill_id);
                if (!event_feed_stopped(&feed))
                    break;
                stops++;
            }
            ids expected;
            for (u32 i = 0; i < within; i++)
                expected.push_back(100 + i);
            EXPECT_EQ(got, expected);
            if (deadline) {
                EXPECT_GE(stops, (before + (ordered ? 0 : beyond)) / FEED_CLOCK_PASSES - 1) << "a call at a time";
                EXPECT_LT(passes, 50u);
            } else {
                EXPECT_EQ(stops, 0u) << "no deadline: no stop";
            }
        }
    }
}
