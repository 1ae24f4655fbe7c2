#include "stats/event_feed.h"
#include "combat/agent_history.h"
#include "combat/combat_event.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

#include <gtest/gtest.h>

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
        u32 r = event_feed_begin(&feed, &window, mask, 0, ordered);
        if (restarted)
            *restarted = r;
        std::vector<u32> ids;
        while (const combat_event* e = event_feed_next(&feed))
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

// A waiting event overtaken by a later one of an earlier time: an ordered
// feed reads the window again (in the list's order), an unordered one hands
// it out late.
TEST_F(event_feed_fixture, an_overtaken_waiting_event_restarts_only_an_ordered_feed)
{
    for (bool ordered : {true, false}) {
        reset();
        window.end = 300;
        add(200, 1);
        add(400, 2); // waits
        add(250, 3); // later in the list, within the end
        EXPECT_EQ(pass(ordered), (ids{1, 3}));
        window.end = 500;
        u32 restarted = 0;
        if (ordered) {
            EXPECT_EQ(pass(ordered, &restarted), (ids{1, 2, 3}));
            EXPECT_EQ(restarted, 1u);
        } else {
            EXPECT_EQ(pass(ordered, &restarted), ids{2});
            EXPECT_EQ(restarted, 0u);
        }
    }
    reset();
    // Overtaken between two waiting events: the first one tells.
    window.end = 300;
    add(200, 1);
    add(400, 2);
    add(250, 3);
    add(450, 4);
    EXPECT_EQ(pass(true), (ids{1, 3}));
    window.end = 500;
    u32 restarted = 0;
    EXPECT_EQ(pass(true, &restarted), (ids{1, 2, 3, 4}));
    EXPECT_EQ(restarted, 1u);
    reset();
    // Two waiting events of which only the later one is reached.
    window.end = 300;
    add(900, 1);
    add(400, 2);
    EXPECT_EQ(pass(true), ids{});
    window.end = 500;
    EXPECT_EQ(pass(true, &restarted), ids{2}) << "the later one would come first";
    EXPECT_EQ(restarted, 1u);
    window.end = 1000;
    EXPECT_EQ(pass(true, &restarted), (ids{1, 2}));
    EXPECT_EQ(restarted, 1u);
    reset();
    window.end = 300;
    add(900, 1);
    add(400, 2);
    EXPECT_EQ(pass(false), ids{});
    window.end = 500;
    EXPECT_EQ(pass(false), ids{2});
    window.end = 1000;
    EXPECT_EQ(pass(false), ids{1});
}

} // namespace
