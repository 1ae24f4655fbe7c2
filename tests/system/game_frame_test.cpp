// The frame-end hook: the first frame's start-up, retried until the game
// context exists, with its content check; the per-frame work after it, with
// the frame limiter of an inactive window through a sleep seam.
#include "system/game_frame.h"
#include "combat/combat_context.h"
#include "combat/content_tables.h"
#include "combat/msg_handlers.h"
#include "fake_game/fake_agents.h"
#include "host/game_addresses.h"
#include "host/text_queue.h"
#include "runtime/core.h"
#include "runtime/message_log.h"
#include "runtime/time.h"
#include "support/log_capture.h"
#include "stats/area_tables.h"
#include "ui/panel.h"

#include <cstring>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fake world's game context, answered only once the test says so.
bool g_context_ready;
// The world's own context function, saved by context_hold so that context_answer can pass the call
// on once the test allows it.
u64 (*g_world_context)(u64, u64, u64, u64);
u64 g_context;
u32 g_context_calls;
// Counts every query, also the refused ones, and keeps the answer in g_context so a test can
// compare it with what the thread start received.
u64 context_answer(u64 a, u64 b, u64 c, u64 d)
{
    g_context_calls++;
    g_context = g_context_ready ? g_world_context(a, b, c, d) : 0;
    return g_context;
}
// The table entry is read before fake_function replaces it. In the other order g_world_context
// would point at context_answer, which would then call itself. For the same reason, call this once
// per fake world.
void context_hold()
{
    g_world_context = (u64(*)(u64, u64, u64, u64))g_core.hooks.game_addresses[GAME_ADDR_CONTEXT];
    fake_function(GAME_ADDR_CONTEXT, (const void*)context_answer);
    g_context_ready = false;
}

u32 g_thread_starts;
void* g_thread_argument;
u32 threads_counter(void* game)
{
    g_thread_starts++;
    g_thread_argument = game;
    return 1;
}

// One element per sleep call, so an empty vector means no call at all, while a single 0 means a
// call with 0 ms.
std::vector<u32> g_sleeps;
void sleep_recorder(u32 ms)
{
    g_sleeps.push_back(ms);
}

// Each test starts with the context withheld and first_frame_done at 0, so its first frame() is a
// start-up try; a test that needs the start-up to finish sets g_context_ready first.
struct frame_end : fake_agents_test {
    void SetUp() override
    {
        fake_agents_test::SetUp();
        context_hold();
        g_context_calls = 0;
        g_thread_starts = 0;
        g_thread_argument = nullptr;
        g_sleeps.clear();
        game_frame_set_threads_start(threads_counter);
        game_frame_set_sleep(sleep_recorder);
        // These flags live in the global core and outlast a test, so they are cleared here and
        // again in TearDown.
        g_core.first_frame_done = 0;
        g_core.stop_flag = 0;
        g_core.content_mismatch = 0;
        fake_clock_start(500000);
    }
    void TearDown() override
    {
        game_frame_set_threads_start(nullptr);
        game_frame_set_sleep(nullptr);
        g_core.first_frame_done = 0;
        g_core.stop_flag = 0;
        g_core.content_mismatch = 0;
        g_core.settings.slowva = 0;
        g_panels.inactive = 0;
        fake_agents_test::TearDown();
    }
    void frame()
    {
        hook_context c = {};
        hook_frame_end(&c);
    }
    // The start-up check's content entry: 9 of type 304, value at +168.
    void content_check_entry(u16 value)
    {
        u64 entry = fake_object(256);
        fake_put<u16>(entry, 168, value);
        fake_content_def(CONTENT_CHECK_ID, CONTENT_CHECK_TYPE, entry);
    }
};

TEST_F(frame_end, without_a_game_context_the_first_frame_runs_again_and_the_threads_start_once)
{
    content_check_entry(CONTENT_CHECK_VALUE);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // Cleared in every round, so that finding the handler afterwards proves this very try
        // installed it.
        g_combat.msg_handlers[MSG_ID_COMBAT] = nullptr;
        frame();
        EXPECT_EQ(g_combat.msg_handlers[MSG_ID_COMBAT], msg_handler_id84) << "installed again at every try";
        EXPECT_EQ(g_core.first_frame_done, 0u);
        EXPECT_EQ(g_thread_starts, 0u);
        EXPECT_EQ(g_combat.skill_count, 0u) << "no content table before the context";
    }
    // One query per frame: three tries, three calls.
    EXPECT_EQ(g_context_calls, 3u);

    g_context_ready = true;
    frame();
    ASSERT_NE(g_context, 0u);
    EXPECT_EQ(g_core.first_frame_done, 1u);
    EXPECT_EQ(g_thread_starts, 1u);
    EXPECT_EQ(g_thread_argument, (void*)g_context) << "the threads get the game context";
    EXPECT_EQ(g_combat.skill_count, 68700u) << "the skill probe over no skills";
    EXPECT_EQ(g_combat.trait_count, 2250u + 7 * 100);
    EXPECT_EQ(g_combat.type370_count, 70u + 7 * 5);
    EXPECT_EQ(g_core.stop_flag, 0u);
    EXPECT_EQ(g_core.content_mismatch, 0u);

    // Every later frame does the per-frame work only.
    g_combat.msg_handlers[MSG_ID_COMBAT] = nullptr;
    // The handler was set to null just before; if the start-up ran again, it would be back.
    for (int i = 0; i < 3; i++)
        frame();
    EXPECT_EQ(g_thread_starts, 1u);
    EXPECT_EQ(g_combat.msg_handlers[MSG_ID_COMBAT], nullptr);
    // g_combat is global, so the handler is put back for whatever runs next.
    g_combat.msg_handlers[MSG_ID_COMBAT] = msg_handler_id84;
}

TEST_F(frame_end, a_failed_content_check_is_reported_builds_no_table_and_still_starts_the_threads)
{
    // Two ways to fail: 3 registers an entry with a wrong value, 0 registers no entry at all.
    const u16 values[] = {3, 0};
    for (u16 value : values) {
        SCOPED_TRACE(value);
        // SetUp does not run between passes, so the world is rebuilt here. Otherwise the entry of
        // the first pass would still be there in the second, which needs it absent. The new world
        // also needs its context withheld again.
        fake_game_end();
        fake_game_begin();
        fake_agents_begin();
        context_hold();
        g_core.first_frame_done = 0;
        g_core.stop_flag = 0;
        g_core.content_mismatch = 0;
        g_thread_starts = 0;
        if (value)
            content_check_entry(value);
        log_capture capture;
        fake_log_mark();
        g_context_ready = true;
        frame();
        EXPECT_EQ(g_core.content_mismatch, 1u);
        EXPECT_EQ(g_core.stop_flag, 1u);
        EXPECT_EQ(fake_log_lines(LOG_CHANNEL_ERRORS),
                  std::vector<std::string>{"<c=#FF6060>error</c>: content mismatch"});
        EXPECT_NE(capture.text().find(": error: content mismatch\n"), std::string::npos) << capture.text();
        EXPECT_EQ(g_combat.skill_count, 0u) << "no skill table";
        EXPECT_EQ(g_thread_starts, 1u);
        EXPECT_EQ(g_core.first_frame_done, 1u);
        // A repeated start-up would meet the same mismatch and add a second error line.
        frame();
        EXPECT_EQ(fake_log_lines(LOG_CHANNEL_ERRORS).size(), 1u) << "the first frame ran once";
    }
}

TEST_F(frame_end, the_frame_limiter_of_an_inactive_window_sleeps_up_to_66_ms_after_the_last_limited_frame)
{
    content_check_entry(CONTENT_CHECK_VALUE);
    g_context_ready = true;
    // The start-up takes a frame of its own, so it is done before the limiter cases.
    frame();
    ASSERT_EQ(g_core.first_frame_done, 1u);
    struct limit_case {
        u32 slowva, inactive;
        u32 since_ms; // since the last limited frame
        i64 sleep;    // -1: none
    };
    // Up to 66 ms the sleep is the remainder: 10 ms since the last limited frame gives 66 - 10 =
    // 56, and exactly 66 gives a call with 0. Beyond that, as with 67 or 80, it is 1 ms. With
    // either slowva or inactive at 0 there is no sleep.
    const limit_case cases[] = {
        {1, 1, 10, 56}, {1, 1, 80, 1}, {1, 1, 66, 0}, {1, 1, 67, 1}, {1, 1, 0, 66},
        {0, 1, 10, -1}, {1, 0, 10, -1},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slowva " << c.slowva << " inactive " << c.inactive << " d "
                                        << c.since_ms);
        g_core.settings.slowva = c.slowva;
        g_panels.inactive = c.inactive;
        g_core.clock.last_slow_frame = fake_clock_ms;
        fake_clock_ms += c.since_ms;
        g_sleeps.clear();
        frame();
        if (c.sleep < 0) {
            EXPECT_TRUE(g_sleeps.empty());
            // The clock was moved on by since_ms, so subtracting it gives the stamp set before the
            // frame: an unlimited frame leaves it alone.
            EXPECT_EQ(g_core.clock.last_slow_frame, (u64)(fake_clock_ms - c.since_ms));
        } else {
            EXPECT_EQ(g_sleeps, std::vector<u32>{(u32)c.sleep});
            // The recorder does not advance the fake clock, so the new stamp equals the time at
            // which the frame ran.
            EXPECT_EQ(g_core.clock.last_slow_frame, (u64)fake_clock_ms);
        }
    }
}

TEST_F(frame_end, the_text_queue_is_drained_at_every_frame_end_after_the_first_frame)
{
    content_check_entry(CONTENT_CHECK_VALUE);
    fake_text_set(77, L"a name");
    // Static, so the address given to the queue stays valid after the test body returns.
    static char name[64];
    ASSERT_EQ(text_request_add_sized(&g_text_queue, 1, TEXT_TARGET_BUFFER, 77, name, sizeof name, nullptr), 1u);
    frame();
    EXPECT_NE(__atomic_load_n(&g_text_queue.head, __ATOMIC_ACQUIRE), nullptr) << "not before the first frame's start-up";
    g_context_ready = true;
    frame();
    ASSERT_EQ(g_core.first_frame_done, 1u);
    EXPECT_NE(__atomic_load_n(&g_text_queue.head, __ATOMIC_ACQUIRE), nullptr) << "the first frame does its start-up only";
    frame();
    EXPECT_EQ(__atomic_load_n(&g_text_queue.head, __ATOMIC_ACQUIRE), nullptr) << "handed to the game";
}

TEST_F(frame_end, the_first_frame_names_the_buffs_every_area_buffs_window_lists)
{
    content_check_entry(CONTENT_CHECK_VALUE);
    panel* p = panel_open_bufftable(&g_panels, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_GE(p->params_size, (u32)BUFFTABLE_SETTINGS_BYTES);
    u8 saved[BUFFTABLE_SETTINGS_BYTES];
    memcpy(saved, p->params, sizeof saved);
    // A 0 ends a list, so 717 behind it must stay unnamed. The second list, one stride further on,
    // shows that the walk does not stop at the first set.
    const u32 first[] = {740, 725, 0, 717};
    const u32 second[] = {736, 0};
    // Both lists are zeroed whole, so no id left in the panel's settings gets named by accident.
    memset(p->params + BUFFTABLE_SET_LIST_IDS, 0, 2 * BUFFTABLE_SET_LIST_IDS_STRIDE);
    memcpy(p->params + BUFFTABLE_SET_LIST_IDS, first, sizeof first);
    memcpy(p->params + BUFFTABLE_SET_LIST_IDS + BUFFTABLE_SET_LIST_IDS_STRIDE, second, sizeof second);
    g_context_ready = true;
    frame();
    ASSERT_EQ(g_core.first_frame_done, 1u);
    for (u32 id : {740u, 725u, 736u})
        EXPECT_EQ(skill_row_get(&g_combat, id)->named, 1) << id;
    EXPECT_EQ(skill_row_get(&g_combat, 717)->named, 0) << "after the list's first 0";
    // The panel gets its former settings back before it is destroyed, so the test lists do not go
    // with it.
    memcpy(p->params, saved, sizeof saved);
    panel_try_destroy(&g_panels, p);
}

TEST_F(frame_end, the_frame_durations_are_taken_from_the_frame_start_readings)
{
    // The start readings are set back by 5000 us, 5 ms and 7000 us. Time only adds to these, hence
    // the lower bounds below.
    g_core.clock.frame_start_us = time_qpc(1000000) - 5000;
    g_core.clock.frame_start_ms = time_qpc(1000) - 5;
    g_core.clock.frame_start_us_b = time_qpc(1000000) - 7000;
    // The context is still withheld here, so the durations are taken even in a frame whose
    // start-up does not complete.
    frame();
    EXPECT_GE(g_core.clock.frame_us, 5000u);
    // The 10 seconds of slack allow for a slow machine, yet still catch a wrapped subtraction or a
    // raw clock reading stored as the duration.
    EXPECT_LT(g_core.clock.frame_us, 5000u + 10000000u);
    EXPECT_GE(g_core.clock.frame_ms, 5u);
    EXPECT_GE(g_core.clock.frame_us_b, 7000u);
}

} // namespace
