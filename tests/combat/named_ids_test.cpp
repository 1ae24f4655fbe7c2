#include "combat/named_ids.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "fake_game/fake_agents.h"
#include "host/text_queue.h"
#include "runtime/memory.h"
#include "runtime/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct named_ids : fake_agents_test {
    void SetUp() override
    {
        fake_agents_test::SetUp();
        fake_clock_start(500000);
    }
};

// Hands the queue to the fake game and lets it answer: the frame hook's
// drain, then the game's callbacks.
u32 game_answers()
{
    text_queue_drain(&g_text_queue);
    return fake_text_reply();
}

TEST_F(named_ids, id_0_is_the_default_record_named_0)
{
    id_name_record* record = id_name_get(&g_combat, 0, 77, TEXT_TARGET_NAMED_RECORD, NAMED_SPECIES);
    EXPECT_EQ(record, g_combat.default_record);
    EXPECT_STREQ(record->name, "0");
    EXPECT_EQ(g_text_queue.head, nullptr);
    EXPECT_EQ(id_name_find(&g_combat, 0, NAMED_MAPS), g_combat.default_record);
    EXPECT_EQ(id_name_find(&g_combat, 5, NAMED_MAPS), g_combat.default_record);
    EXPECT_EQ(id_name_get(&g_combat, 5, 77, TEXT_TARGET_NAMED_RECORD, NAMED_LIST_COUNT),
              g_combat.default_record);
}

TEST_F(named_ids, a_record_shows_its_id_until_the_game_names_it)
{
    fake_text_set(901, L"Vale Guardian");
    id_name_record* record = id_name_get(&g_combat, 15438, 901, TEXT_TARGET_NAMED_RECORD, NAMED_SPECIES);
    ASSERT_NE(record, g_combat.default_record);
    EXPECT_STREQ(record->name, "15438");
    EXPECT_EQ(record->name_state, NAME_STATE_REQUESTED);
    EXPECT_EQ(record->tries, 1);
    // Asked once: a second get finds the record and asks nothing more.
    EXPECT_EQ(id_name_get(&g_combat, 15438, 901, TEXT_TARGET_NAMED_RECORD, NAMED_SPECIES), record);
    EXPECT_EQ(id_name_find(&g_combat, 15438, NAMED_SPECIES), record);
    EXPECT_EQ(id_name_find(&g_combat, 15438, NAMED_GADGETS), g_combat.default_record);
    EXPECT_EQ(game_answers(), 1u);
    EXPECT_STREQ(record->name, "Vale Guardian");
    EXPECT_EQ(record->name_state, NAME_STATE_ARRIVED);
    EXPECT_EQ(record->request_time, 0u);
}

TEST_F(named_ids, an_empty_reply_is_retried_after_2000_ms_at_most_10_times)
{
    id_name_record* record = id_name_get(&g_combat, 444, 902, TEXT_TARGET_NAMED_RECORD, NAMED_MAPS);
    u32 requests = 1;
    for (u32 round = 0; round < 15; round++) {
        EXPECT_EQ(game_answers(), round < NAME_TRIES_MAX ? 1u : 0u) << round;
        if (round < NAME_TRIES_MAX) {
            EXPECT_EQ(record->name_state, NAME_STATE_IDLE);
            EXPECT_EQ(record->request_time, (u64)fake_clock_ms);
        }
        // Not before 2000 ms...
        fake_clock_ms += NAME_RETRY_MS - 1;
        id_name_get(&g_combat, 444, 902, TEXT_TARGET_NAMED_RECORD, NAMED_MAPS);
        EXPECT_EQ(g_text_queue.head, nullptr) << round;
        // ...but from then on.
        fake_clock_ms += 1;
        id_name_get(&g_combat, 444, 902, TEXT_TARGET_NAMED_RECORD, NAMED_MAPS);
        if (g_text_queue.head)
            requests++;
    }
    EXPECT_EQ(requests, (u32)NAME_TRIES_MAX);
    EXPECT_EQ(record->tries, NAME_TRIES_MAX);
    EXPECT_STREQ(record->name, "444"); // the decimal text stays
}

TEST_F(named_ids, received_names_lose_their_line_feeds)
{
    fake_text_set(903, L"Twin\nLargos\n");
    id_name_record* record = id_name_get(&g_combat, 21105, 903, TEXT_TARGET_NAMED_RECORD, NAMED_SPECIES);
    game_answers();
    EXPECT_STREQ(record->name, "TwinLargos");
}

TEST_F(named_ids, a_long_name_is_cut_on_a_character_boundary)
{
    // 200 characters of three UTF-8 bytes each: 600 bytes, more than the 384
    // a received name keeps and the 128 a record holds.
    std::wstring long_name(200, L'\u20AC');
    fake_text_set(904, long_name.c_str());
    id_name_record* record = id_name_get(&g_combat, 99, 904, TEXT_TARGET_NAMED_RECORD, NAMED_LIST_2);
    game_answers();
    EXPECT_EQ(strlen(record->name), 126u); // 42 whole characters fit in 127 bytes
    EXPECT_EQ(record->name[ID_NAME_BYTES - 1], 0);
}

TEST_F(named_ids, name_store_keeps_the_buffer_terminated_and_characters_whole)
{
    struct { u32 size; const char* text; const char* stored; } cases[] = {
        {8, "abc", "abc"},
        {4, "abcdef", "abc"},
        {5, "ab\xE2\x82\xAC", "ab"},          // the euro sign needs 3 bytes, 2 are left
        {6, "ab\xE2\x82\xAC", "ab\xE2\x82\xAC"},
        {3, "\xF0\x9F\x98\x80x", ""},          // a 4-byte character does not fit
        {1, "abc", ""},
    };
    for (auto& c : cases) {
        char buffer[16];
        memset(buffer, 'x', sizeof buffer);
        buffer[c.size - 1] = 0; // the last byte of a name buffer is 0 from the start
        name_store(buffer, c.size, c.text);
        EXPECT_STREQ(buffer, c.stored) << c.text << " in " << c.size;
        EXPECT_EQ(buffer[c.size - 1], 0) << c.size;
    }
    EXPECT_EQ(name_store(nullptr, 8, "a"), 0u);
}

TEST_F(named_ids, a_buffer_is_published_once_however_many_threads_race)
{
    fake_heap_settle();
    for (int round = 0; round < 20; round++) {
        char* slot = nullptr;
        u64 blocks = heap_stats.blocks;
        std::vector<std::thread> threads;
        std::vector<char*> got(8);
        std::atomic<int> go{0};
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&, t] {
                while (!go) {
                }
                got[t] = name_buffer_publish(&slot, 128);
            });
        go = 1;
        for (auto& t : threads)
            t.join();
        for (char* g : got)
            ASSERT_EQ(g, slot);
        EXPECT_EQ(heap_stats.blocks, blocks + 1) << "the losers' buffers were freed";
        mem_free(slot);
    }
}

TEST_F(named_ids, an_agent_name_is_written_only_while_the_agent_lives)
{
    fake_agent* f = fake_agent_make(70, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    ASSERT_NE(a, nullptr);
    fake_text_set(905, L"Gorseval");
    text_request_add_sized(&g_text_queue, 905, TEXT_TARGET_BUFFER, 905, a->name, AGENT_NAME_BYTES, a);
    game_answers();
    EXPECT_STREQ(a->name, "Gorseval");
    EXPECT_EQ(a->name_final, 1);

    // A reply that comes after the removal leaves the record alone.
    agent_destroy_delay_ms = 300; // readable for the rest of the test
    text_request_add_sized(&g_text_queue, 905, TEXT_TARGET_BUFFER, 905, a->name, AGENT_NAME_BYTES, a);
    text_queue_drain(&g_text_queue);
    snprintf(a->name, AGENT_NAME_BYTES, "kept");
    agent_remove(a);
    fake_text_reply();
    EXPECT_STREQ(a->name, "kept");
}

TEST_F(named_ids, a_target_not_asked_for_is_marked_requested_by_its_kind)
{
    // Through the queue as the start-up connects it: no id, or no code.
    skill_row row{};
    id_name_record record{};
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    text_request_add(&g_text_queue, 0, TEXT_TARGET_SKILL_ROW, 101, &row);
    text_request_add(&g_text_queue, 5, TEXT_TARGET_NAMED_RECORD, 0, &record);
    text_request_add(&g_text_queue, 0, TEXT_TARGET_BUFFER, 0, buffer);
    EXPECT_EQ(g_text_queue.head, nullptr);
    EXPECT_EQ(row.name_state, NAME_STATE_REQUESTED);
    EXPECT_EQ(record.name_state, NAME_STATE_REQUESTED);
    // A plain buffer has no state: its text stays as it was, as does a
    // target of an unknown kind.
    for (char ch : buffer)
        ASSERT_EQ(ch, 'x');
    text_target_mark_requested(7, buffer);
    for (char ch : buffer)
        ASSERT_EQ(ch, 'x');
}

TEST_F(named_ids, a_request_of_an_unknown_kind_is_only_freed)
{
    auto* request = (text_request*)mem_alloc(sizeof(text_request));
    char buffer[8] = "same";
    request->target = buffer;
    request->kind = 7;
    u64 blocks = fake_heap_settle();
    text_received(request, L"other");
    EXPECT_EQ(heap_stats.blocks, blocks - 1);
    EXPECT_STREQ(buffer, "same");
}

} // namespace
