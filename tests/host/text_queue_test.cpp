#include "host/text_queue.h"
#include "fake_game/fake_game.h"
#include "host/game_calls.h"
#include "runtime/core.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The game's two text functions as the fake world plays them: every code
// below 256 has a handle (code 13 has none), and a request is answered at
// once with its code as text.
u8 handles[256];
u64 fake_text_handle(u64 code, u64)
{
    // The address itself serves as the handle, so a test can tell from it which code was looked
    // up; 0 means there is none.
    return code == 13 || code >= 256 ? 0 : (u64)&handles[code];
}

// A copy of the request's fields, because the request itself is freed by the time the test looks.
struct seen_request {
    u64 handle;
    void* target;
    u32 id, kind, code, size;
    void* agent;
};
std::vector<seen_request> seen;
bool lock_free_during_call;

u64 fake_text_request(u64 handle, u64 callback, u64 user)
{
    auto* r = (text_request*)user;
    // Has to come before the callback, since test_receive frees the request.
    seen.push_back({handle, r->target, r->id, r->kind, r->code, r->size, r->agent});
    // Another thread can take the queue's lock meanwhile: the drain does not
    // hold it across the game's functions.
    std::thread([] {
        // A critical section lets its owner enter again, so a try on the draining thread would
        // succeed even with the lock held. Only another thread can show that it is free. The flag
        // keeps the result of the latest request.
        lock_free_during_call = TryEnterCriticalSection(&g_text_queue.lock);
        if (lock_free_during_call)
            LeaveCriticalSection(&g_text_queue.lock);
    }).join();
    ((text_callback)callback)(r, L"name");
    return 1;
}

// The owner's side of the queue, as the test plays it: the receiver keeps
// the text it was given for the target and frees the request; the mark
// notes each target it is asked to mark.
struct answer {
    void* target;
    std::wstring text;
};
std::vector<answer> answers;
// Takes over the request as the queue's real receiver must: the target is read first, then the
// block is freed, which lowers the heap's block count by one.
void test_receive(text_request* request, const wchar_t* text)
{
    answers.push_back({request->target, text});
    mem_free(request);
}

struct mark {
    u32 kind;
    void* target;
};
std::vector<mark> marks;
void test_mark(u32 kind, void* target)
{
    marks.push_back({kind, target});
}

struct text_queue_test : fake_game_test {
    text_callback saved_receive;
    text_mark_fn saved_mark;
    void SetUp() override
    {
        fake_game_test::SetUp();
        memset(handles, 1, sizeof handles);
        seen.clear();
        answers.clear();
        marks.clear();
        fake_function(GAME_ADDR_TEXT_HANDLE, (const void*)fake_text_handle);
        fake_function(GAME_ADDR_TEXT_REQUEST, (const void*)fake_text_request);
        saved_receive = g_text_queue.receive;
        saved_mark = g_text_queue.mark_requested;
        // The queue is global, so the receiver and the mark are swapped for the test's own and put
        // back in TearDown.
        g_text_queue.receive = test_receive;
        g_text_queue.mark_requested = test_mark;
    }
    void TearDown() override
    {
        g_text_queue.receive = saved_receive;
        g_text_queue.mark_requested = saved_mark;
        fake_game_test::TearDown();
    }
};

TEST_F(text_queue_test, requests_reach_the_game_newest_first)
{
    // Only the addresses of these matter; nothing is read from or written to them.
    int a, b, c;
    text_request_add(&g_text_queue, 1, TEXT_TARGET_SKILL_ROW, 101, &a);
    text_request_add(&g_text_queue, 2, TEXT_TARGET_NAMED_RECORD, 102, &b);
    text_request_add(&g_text_queue, 3, TEXT_TARGET_BUFFER, 103, &c);
    // Taken after the adds, so the three waiting requests are included and the drain has to bring
    // the count down by exactly three.
    u64 blocks = heap_stats.blocks;
    EXPECT_EQ(text_queue_drain(&g_text_queue), 3u);
    EXPECT_EQ(g_text_queue.head, nullptr);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, &c);
    EXPECT_EQ(seen[1].target, &b);
    EXPECT_EQ(seen[2].target, &a);
    EXPECT_EQ(seen[0].handle, (u64)&handles[103]);
    EXPECT_EQ(seen[1].id, 2u);
    EXPECT_EQ(seen[1].kind, (u32)TEXT_TARGET_NAMED_RECORD);
    EXPECT_EQ(seen[1].code, 102u);
    // The plain add takes no size and no agent, and both arrive as 0 and null.
    EXPECT_EQ(seen[1].size, 0u);
    EXPECT_EQ(seen[1].agent, nullptr);
    EXPECT_TRUE(lock_free_during_call);
    // The game answered through the queue's receiver, which freed each
    // request.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].target, &c);
    EXPECT_EQ(answers[2].target, &a);
    EXPECT_EQ(answers[2].text, L"name");
    EXPECT_EQ(heap_stats.blocks, blocks - 3);
    EXPECT_TRUE(marks.empty());
}

TEST_F(text_queue_test, a_sized_request_carries_its_size_and_agent)
{
    char buffer[64] = {};
    int agent_stand_in;
    text_request_add_sized(&g_text_queue, 9, TEXT_TARGET_BUFFER, 109, buffer, sizeof buffer, &agent_stand_in);
    ASSERT_NE(g_text_queue.head, nullptr);
    EXPECT_EQ(g_text_queue.head->size, 64u);
    EXPECT_EQ(g_text_queue.head->agent, &agent_stand_in);
    EXPECT_EQ(g_text_queue.head->target, buffer);
    EXPECT_EQ(g_text_queue.head->code, 109u);
    text_request* r = g_text_queue.head;
    // This request is never drained, so it is unlinked by hand before it is freed; otherwise the
    // next drain would meet a dead block.
    g_text_queue.head = nullptr;
    mem_free(r);
}

TEST_F(text_queue_test, without_id_or_code_the_target_is_only_marked_requested)
{
    int row, record;
    char buffer[64];
    // The first four calls lack an id, a code or both, and have a target, so each gives one mark,
    // in call order. The fifth has id and code but no target: it is neither queued nor marked. The
    // sixth has nothing at all.
    text_request_add(&g_text_queue, 0, TEXT_TARGET_SKILL_ROW, 101, &row);
    text_request_add(&g_text_queue, 5, TEXT_TARGET_NAMED_RECORD, 0, &record);
    text_request_add(&g_text_queue, 0, TEXT_TARGET_BUFFER, 0, buffer);
    text_request_add_sized(&g_text_queue, 0, TEXT_TARGET_BUFFER, 7, buffer, sizeof buffer, &row);
    text_request_add(&g_text_queue, 5, TEXT_TARGET_SKILL_ROW, 101, nullptr);
    text_request_add(&g_text_queue, 0, TEXT_TARGET_SKILL_ROW, 0, nullptr);
    EXPECT_EQ(g_text_queue.head, nullptr);
    // The owner marks each target by its kind; a null target is not handed on.
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[0].kind, (u32)TEXT_TARGET_SKILL_ROW);
    EXPECT_EQ(marks[0].target, &row);
    EXPECT_EQ(marks[1].kind, (u32)TEXT_TARGET_NAMED_RECORD);
    EXPECT_EQ(marks[1].target, &record);
    EXPECT_EQ(marks[2].kind, (u32)TEXT_TARGET_BUFFER);
    EXPECT_EQ(marks[2].target, buffer);
    EXPECT_EQ(marks[3].target, buffer);
    EXPECT_EQ(text_queue_drain(&g_text_queue), 0u);
    EXPECT_TRUE(seen.empty());

    // Without a mark nothing is marked, and still nothing is queued.
    g_text_queue.mark_requested = nullptr;
    text_request_add(&g_text_queue, 0, TEXT_TARGET_SKILL_ROW, 101, &row);
    EXPECT_EQ(g_text_queue.head, nullptr);
    EXPECT_EQ(marks.size(), 4u);
}

TEST_F(text_queue_test, without_a_receiver_requests_are_dropped_unasked)
{
    int target;
    g_text_queue.receive = nullptr;
    text_request_add(&g_text_queue, 1, TEXT_TARGET_SKILL_ROW, 101, &target);
    text_request_add(&g_text_queue, 2, TEXT_TARGET_SKILL_ROW, 102, &target);
    u64 blocks = heap_stats.blocks;
    // The return value counts requests taken off the queue, answered or not.
    EXPECT_EQ(text_queue_drain(&g_text_queue), 2u);
    EXPECT_EQ(heap_stats.blocks, blocks - 2);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(g_fake_calls.count, 0u);
}

TEST_F(text_queue_test, a_code_without_a_handle_is_dropped_and_freed)
{
    int target;
    // Code 14 was added last and is drained first; code 13 then finds no handle. Both blocks go:
    // one is freed by the receiver, the other by the drain itself.
    text_request_add(&g_text_queue, 1, TEXT_TARGET_SKILL_ROW, 13, &target);
    text_request_add(&g_text_queue, 2, TEXT_TARGET_SKILL_ROW, 14, &target);
    u64 blocks = heap_stats.blocks;
    EXPECT_EQ(text_queue_drain(&g_text_queue), 2u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, 14u);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(heap_stats.blocks, blocks - 2);
}

TEST_F(text_queue_test, a_request_the_game_never_saw_is_freed_one_it_faulted_on_is_left_alone)
{
    int row;
    // With no function to call, nobody else can hold the request, so the drain frees it.
    fake_address(GAME_ADDR_TEXT_REQUEST, 0); // the game's text call was not found
    text_request_add(&g_text_queue, 1, TEXT_TARGET_SKILL_ROW, 101, &row);
    u64 blocks = heap_stats.blocks;
    EXPECT_EQ(text_queue_drain(&g_text_queue), 1u);
    EXPECT_EQ(heap_stats.blocks, blocks - 1);

    fake_function(GAME_ADDR_TEXT_REQUEST, (const void*)fake_fault);
    text_request_add(&g_text_queue, 1, TEXT_TARGET_SKILL_ROW, 101, &row);
    blocks = heap_stats.blocks;
    EXPECT_EQ(text_queue_drain(&g_text_queue), 1u);
    // The fault inside the game's function is caught and counted, and the drain still returns.
    EXPECT_EQ(g_core.fault_count, 1u);
    // The game may still hold it: not freed.
    EXPECT_EQ(heap_stats.blocks, blocks);
    // The third argument of the request call is the request itself. The drain has let go of it, so
    // the test frees it below.
    auto* kept = (text_request*)g_fake_calls.args[2];
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->code, 101u);
    mem_free(kept);
}

TEST_F(text_queue_test, requests_from_many_threads_all_arrive)
{
    // Static, so the threads' lambda can use it without a capture.
    static int rows[4];
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; t++)
        threads.emplace_back([t] {
            // Ids start at 1, because an id of 0 would only mark the target. The codes 100 to 103
            // all have handles, so the 4 * 100 requests all reach the game.
            for (u32 i = 1; i <= 100; i++)
                text_request_add(&g_text_queue, i, TEXT_TARGET_SKILL_ROW, 100 + t, &rows[t]);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(text_queue_drain(&g_text_queue), 400u);
    EXPECT_EQ(seen.size(), 400u);
}

} // namespace
