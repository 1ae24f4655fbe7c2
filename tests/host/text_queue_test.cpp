#include "host/text_queue.h"
#include "combat/combat_context.h"
#include "fake_game/fake_game.h"
#include "host/game_calls.h"
#include "runtime/core.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// The game's two text functions as the fake world plays them: every code
// below 256 has a handle (code 13 has none), and a request is answered at
// once with its code as text.
u8 handles[256];
u64 fake_text_handle(u64 code, u64)
{
    return code == 13 || code >= 256 ? 0 : (u64)&handles[code];
}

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
    seen.push_back({handle, r->target, r->id, r->kind, r->code, r->size, r->agent});
    // Another thread can take the queue's lock meanwhile: the drain does not
    // hold it across the game's functions.
    std::thread([] {
        lock_free_during_call = TryEnterCriticalSection(&g_text_queue.lock);
        if (lock_free_during_call)
            LeaveCriticalSection(&g_text_queue.lock);
    }).join();
    ((text_callback)callback)(r, L"name");
    return 1;
}

struct text_queue_test : fake_game_test {
    void SetUp() override
    {
        fake_game_test::SetUp();
        memset(handles, 1, sizeof handles);
        seen.clear();
        fake_function(GAME_ADDR_TEXT_HANDLE, (const void*)fake_text_handle);
        fake_function(GAME_ADDR_TEXT_REQUEST, (const void*)fake_text_request);
    }
};

TEST_F(text_queue_test, requests_reach_the_game_newest_first)
{
    skill_row a{}, b{}, c{};
    text_request_add(&g_text_queue, 1, TEXT_TARGET_SKILL_ROW, 101, &a);
    text_request_add(&g_text_queue, 2, TEXT_TARGET_NAMED_RECORD, 102, &b);
    text_request_add(&g_text_queue, 3, TEXT_TARGET_BUFFER, 103, &c);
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
    EXPECT_EQ(seen[1].size, 0u);
    EXPECT_EQ(seen[1].agent, nullptr);
    EXPECT_TRUE(lock_free_during_call);
    // The callback freed each request, and gave the skill row its name buffer.
    EXPECT_EQ(heap_stats.blocks, blocks - 3 + 1);
    ASSERT_NE(a.name, nullptr);
    EXPECT_STREQ(a.name, "name");
    mem_free(a.name);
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
    g_text_queue.head = nullptr;
    mem_free(r);
}

TEST_F(text_queue_test, without_id_or_code_the_target_is_only_marked_requested)
{
    skill_row row{};
    id_name_record record{};
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    text_request_add(&g_text_queue, 0, TEXT_TARGET_SKILL_ROW, 101, &row);
    text_request_add(&g_text_queue, 5, TEXT_TARGET_NAMED_RECORD, 0, &record);
    text_request_add(&g_text_queue, 0, TEXT_TARGET_BUFFER, 0, buffer);
    text_request_add(&g_text_queue, 5, TEXT_TARGET_SKILL_ROW, 101, nullptr);
    EXPECT_EQ(g_text_queue.head, nullptr);
    EXPECT_EQ(row.name_state, NAME_STATE_REQUESTED);
    EXPECT_EQ(record.name_state, NAME_STATE_REQUESTED);
    // A plain buffer has no state: its text stays as it was.
    for (char ch : buffer)
        ASSERT_EQ(ch, 'x');
    EXPECT_EQ(text_queue_drain(&g_text_queue), 0u);
    EXPECT_TRUE(seen.empty());
}

TEST_F(text_queue_test, a_code_without_a_handle_is_dropped_and_freed)
{
    skill_row row{};
    text_request_add(&g_text_queue, 1, TEXT_TARGET_SKILL_ROW, 13, &row);
    text_request_add(&g_text_queue, 2, TEXT_TARGET_SKILL_ROW, 14, &row);
    u64 blocks = heap_stats.blocks;
    EXPECT_EQ(text_queue_drain(&g_text_queue), 2u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, 14u);
    EXPECT_EQ(heap_stats.blocks, blocks - 2 + 1); // + the answered row's name buffer
    mem_free(row.name);
}

TEST_F(text_queue_test, a_request_the_game_never_saw_is_freed_one_it_faulted_on_is_left_alone)
{
    skill_row row{};
    fake_address(GAME_ADDR_TEXT_REQUEST, 0); // the game's text call was not found
    text_request_add(&g_text_queue, 1, TEXT_TARGET_SKILL_ROW, 101, &row);
    u64 blocks = heap_stats.blocks;
    EXPECT_EQ(text_queue_drain(&g_text_queue), 1u);
    EXPECT_EQ(heap_stats.blocks, blocks - 1);

    fake_function(GAME_ADDR_TEXT_REQUEST, (const void*)fake_fault);
    text_request_add(&g_text_queue, 1, TEXT_TARGET_SKILL_ROW, 101, &row);
    blocks = heap_stats.blocks;
    EXPECT_EQ(text_queue_drain(&g_text_queue), 1u);
    EXPECT_EQ(g_core.fault_count, 1u);
    // The game may still hold it: not freed.
    EXPECT_EQ(heap_stats.blocks, blocks);
    auto* kept = (text_request*)g_fake_calls.args[2];
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->code, 101u);
    mem_free(kept);
}

TEST_F(text_queue_test, requests_from_many_threads_all_arrive)
{
    static skill_row rows[4];
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (u32 i = 1; i <= 100; i++)
                text_request_add(&g_text_queue, i, TEXT_TARGET_SKILL_ROW, 100 + t, &rows[t]);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(text_queue_drain(&g_text_queue), 400u);
    EXPECT_EQ(seen.size(), 400u);
}

} // namespace
