/*
 * Exercises a pool that stores fixed-size elements in linked blocks, through its public calls and
 * a few of its fields. Small helpers add items and collect walks as vectors, so a test can compare
 * the pool's order with a literal list. The fixture takes the heap counters before a test and
 * compares them afterwards, so each pool a test creates has to be freed or released, and every
 * copy handed out given back, before the test ends. Later tests add threads, delayed releases,
 * cursors and blocks prepared in the background; those that change a global setting save it first
 * and put it back.
 */
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

struct item {
    u32 value;
    u32 tag;
};

// The iterator lives on the stack and is filled by pool_first; pool_next then advances it until it
// returns null. An empty pool gives an empty vector.
std::vector<u32> walk_forward(pool* p)
{
    std::vector<u32> out;
    pool_iter it;
    for (void* e = pool_first(p, &it); e; e = pool_next(p, &it))
        out.push_back(((item*)e)->value);
    return out;
}

std::vector<u32> walk_backward(pool* p)
{
    std::vector<u32> out;
    pool_iter it;
    for (void* e = pool_last(p, &it); e; e = pool_prev(p, &it))
        out.push_back(((item*)e)->value);
    return out;
}

// Both ends are included, so values(1, 5) has five entries. The end must stay below the largest
// u32, because the counter would wrap to 0 and the loop would not finish.
std::vector<u32> values(u32 from, u32 to)
{
    std::vector<u32> out;
    for (u32 v = from; v <= to; v++)
        out.push_back(v);
    return out;
}

// The pool is given the address of a local, so the returned slot must hold its own copy of the
// item once this returns.
item* add(pool* p, u32 value)
{
    item e = {value, 0};
    return (item*)pool_add(p, &e);
}

item* add_hot(pool* p, u32 value)
{
    item e = {value, 0};
    return (item*)pool_add_hot(p, &e);
}

// Atomic because the contention test removes elements from eight threads at once, and each removal
// can run the destructor.
std::atomic<int> destructed;
void count_destructor(void*) { destructed++; }

struct pool_test : testing::Test {
    heap_stats_t start;
    void SetUp() override
    {
        // Taken before the test creates anything, so memory already held by the process does not
        // count against it.
        start = heap_stats;
        destructed = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(heap_stats.blocks, start.blocks) << "every block freed";
        EXPECT_EQ(heap_stats.bytes, start.bytes);
    }
};

} // namespace

TEST_F(pool_test, new_pool_is_empty_with_one_block)
{
    pool* p = pool_create(4, sizeof(item), nullptr, nullptr);
    pool_iter it;
    EXPECT_EQ(pool_first(p, &it), nullptr);
    EXPECT_EQ(pool_last(p, &it), nullptr);
    EXPECT_EQ(pool_count(p), 0u);
    EXPECT_EQ(pool_block_count(p), 1u);
    EXPECT_EQ(pool_at(p, 0), nullptr);
    pool_free(p);
}

TEST_F(pool_test, appending_past_a_block_walks_in_order_both_ways)
{
    pool* p = pool_create(4, sizeof(item), nullptr, nullptr);
    for (u32 v = 1; v <= 5; v++)
        add(p, v);
    // Four slots per block: the fifth element no longer fits and starts the second block.
    EXPECT_EQ(pool_block_count(p), 2u);
    EXPECT_EQ(pool_count(p), 5u);
    EXPECT_EQ(walk_forward(p), values(1, 5));
    std::vector<u32> reversed = {5, 4, 3, 2, 1};
    EXPECT_EQ(walk_backward(p), reversed);
    for (u32 i = 0; i <= 4; i++) {
        auto* e = (item*)pool_at(p, i);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->value, i + 1);
    }
    // Two blocks of four cover indexes 0 to 7. Index 5 lies in the second block but was not handed
    // out, and index 8 would need a third block; both must give null.
    EXPECT_EQ(pool_at(p, 5), nullptr) << "allocated but never used";
    EXPECT_EQ(pool_at(p, 8), nullptr) << "beyond the allocated slots";
    pool_free(p);
}

TEST_F(pool_test, elements_keep_their_addresses_while_the_pool_grows)
{
    pool* p = pool_create(3, sizeof(item), nullptr, nullptr);
    // These pointers are read only after all the appends, so growth has to add blocks and may not
    // move the existing ones.
    std::vector<item*> kept;
    for (u32 v = 0; v < 100; v++)
        kept.push_back(add(p, v));
    for (u32 v = 0; v < 100; v++)
        EXPECT_EQ(kept[v]->value, v);
    // 33 blocks of three hold 99 elements, and the hundredth needs one more.
    EXPECT_EQ(pool_block_count(p), 34u);
    pool_free(p);
}

TEST_F(pool_test, null_element_gives_a_zeroed_slot)
{
    pool* p = pool_create(4, sizeof(item), nullptr, nullptr);
    auto* e = (item*)pool_add(p, nullptr);
    EXPECT_EQ(e->value, 0u);
    EXPECT_EQ(e->tag, 0u);
    pool_free(p);
}

TEST_F(pool_test, removing_the_middle_element)
{
    pool* p = pool_create(8, sizeof(item), count_destructor, nullptr);
    add(p, 1);
    item* middle = add(p, 2);
    add(p, 3);
    EXPECT_EQ(pool_remove(p, middle), 1u);
    EXPECT_EQ(destructed, 1);
    EXPECT_EQ(pool_count(p), 2u);
    EXPECT_EQ(walk_forward(p), (std::vector<u32>{1, 3}));
    EXPECT_EQ(walk_backward(p), (std::vector<u32>{3, 1}));
    // A removal leaves a hole. Index 1 now gives null while the third element stays at index 2, so
    // an index is a position in the pool and not a rank among the live elements.
    EXPECT_EQ(pool_at(p, 1), nullptr);
    EXPECT_EQ(((item*)pool_at(p, 0))->value, 1u);
    EXPECT_EQ(((item*)pool_at(p, 2))->value, 3u);
    pool_free(p);
    // One destructor call came from the removal and two from pool_free, which destructs what is
    // still live.
    EXPECT_EQ(destructed, 3);
}

TEST_F(pool_test, removing_what_is_not_an_element_changes_nothing)
{
    pool* p = pool_create(4, sizeof(item), count_destructor, nullptr);
    item* a = add(p, 1);
    add(p, 2);
    item outside = {};
    // Slots are handed out from the highest down, so in a block of four a is slot 3 and the second
    // element slot 2. That makes a - 2 slot 1: a proper slot address within the block, but with no
    // element in it.
    struct { void* address; const char* what; } cases[] = {
        {&outside, "an address outside the pool"},
        {(u8*)a + 1, "an address inside a slot"},
        {a - 2, "a slot never handed out"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(pool_remove(p, c.address), 0u) << c.what;
        EXPECT_EQ(pool_count(p), 2u) << c.what;
    }
    EXPECT_EQ(destructed, 0);

    ASSERT_EQ(pool_remove(p, a), 1u);
    EXPECT_EQ(pool_remove(p, a), 0u) << "a slot already removed";
    EXPECT_EQ(destructed, 1) << "the destructor runs once";
    EXPECT_EQ(pool_count(p), 1u) << "the count drops once";
    pool_free(p);
}

TEST_F(pool_test, add_reuse_takes_the_highest_free_slot_of_the_oldest_block)
{
    pool* p = pool_create(4, sizeof(item), nullptr, nullptr);
    item* e[6];
    for (u32 v = 0; v < 6; v++)
        e[v] = add(p, v); // block 0: slots 3..0, block 1: slots 3, 2
    // e[1] is slot 2 of the full block 0 and e[4] is slot 3 of block 1, so each block has one
    // hole.
    pool_remove(p, e[1]);
    pool_remove(p, e[4]);
    item r = {100, 0};
    EXPECT_EQ(pool_add_reuse(p, &r), e[1]) << "the removed slot of the oldest block";
    // The walk follows slot positions, not the time of adding: 100 appears where 1 was, between 0
    // and 2.
    EXPECT_EQ(walk_forward(p), (std::vector<u32>{0, 100, 2, 3, 5}));
    r.value = 101;
    // Block 0 is full again, so the search moves on. Block 1 has slots 3, 1 and 0 free, and the
    // highest of them is the removed one.
    EXPECT_EQ(pool_add_reuse(p, &r), e[4]) << "then the removed slot of the next block";
    EXPECT_EQ(pool_count(p), 6u);
    pool_free(p);
}

TEST_F(pool_test, add_reuse_passes_over_a_block_whose_only_free_slot_is_slot_0)
{
    pool* p = pool_create(3, sizeof(item), nullptr, nullptr);
    item* e[4];
    for (u32 v = 0; v < 4; v++)
        e[v] = add(p, v); // block 0: slots 2, 1, 0 = e0, e1, e2; block 1: slot 2 = e3
    pool_remove(p, e[2]); // slot 0 of block 0
    item r = {50, 0};
    void* got = pool_add_reuse(p, &r);
    EXPECT_NE(got, e[2]);
    // e[3] sits in slot 2 of the second block, so the slot one item lower in memory is slot 1. The
    // hole at slot 0 of the first block stays open, and the new value therefore comes last in the
    // walk.
    EXPECT_EQ(got, (u8*)e[3] - sizeof(item)) << "slot 1 of the second block";
    EXPECT_EQ(walk_forward(p), (std::vector<u32>{0, 1, 3, 50}));
    pool_free(p);
}

TEST_F(pool_test, add_reuse_without_element_gives_zeroed_slot_not_old_bytes)
{
    pool* p = pool_create(4, sizeof(item), nullptr, nullptr);
    add(p, 1);
    item* old = add(p, 0xDEAD);
    // Both fields get nonzero values, so that zeros read after the reuse can only come from
    // clearing the slot. The check that the same slot came back is what gives those zeros meaning.
    old->tag = 0xBEEF;
    pool_remove(p, old);
    auto* reused = (item*)pool_add_reuse(p, nullptr);
    ASSERT_EQ(reused, old);
    EXPECT_EQ(reused->value, 0u);
    EXPECT_EQ(reused->tag, 0u);
    pool_free(p);
}

TEST_F(pool_test, sort_orders_insertion_walks_and_keeps_count)
{
    pool* p = pool_create(3, sizeof(item), nullptr, nullptr);
    const u32 input[] = {9, 2, 7, 4, 4, 1, 8};
    for (u32 v : input)
        add(p, v);
    pool_remove(p, pool_at(p, 2)); // the 7
    // The comparator receives pointers to element pointers, hence the double dereference.
    pool_sort(p, [](const void* a, const void* b) {
        u32 x = (*(item* const*)a)->value, y = (*(item* const*)b)->value;
        // Compared rather than subtracted, because an unsigned difference wraps: 0 - 3000000000
        // gives 1294967296, which would wrongly sort 0 after the larger value.
        return x < y ? -1 : x > y ? 1 : 0;
    });
    EXPECT_EQ(walk_forward(p), (std::vector<u32>{1, 2, 4, 4, 8, 9}));
    EXPECT_EQ(pool_count(p), 6u);
    // The hole left by the 7 is still at index 2. The six sorted values are reached through the
    // other indexes, 0, 1 and 3 to 6.
    EXPECT_EQ(pool_at(p, 2), nullptr) << "slots stay where they were";
    pool_free(p);
}

TEST_F(pool_test, clear_runs_destructors_and_restarts_indexes)
{
    pool* p = pool_create(2, sizeof(item), count_destructor, nullptr);
    for (u32 v = 0; v < 5; v++)
        add(p, v);
    pool_remove(p, pool_at(p, 1));
    EXPECT_EQ(pool_clear(p), 1u);
    EXPECT_EQ(destructed, 5) << "four remaining plus the one removed earlier";
    EXPECT_EQ(pool_count(p), 0u);
    EXPECT_EQ(pool_block_count(p), 1u);
    pool_iter it;
    EXPECT_EQ(pool_first(p, &it), nullptr);
    // Five elements had been added before the clear. The new one must be found at index 0, not at
    // index 5.
    add(p, 42);
    EXPECT_EQ(((item*)pool_at(p, 0))->value, 42u);
    pool_free(p);
}

TEST_F(pool_test, copy_out_and_copy_into)
{
    pool* p = pool_create(2, sizeof(item), nullptr, nullptr);
    // Starts as a non-null value, so finding null afterwards proves that an empty pool still
    // writes the output pointer.
    void* out = (void*)1;
    EXPECT_EQ(pool_copy_out(p, &out), 0u);
    EXPECT_EQ(out, nullptr);

    for (u32 v = 1; v <= 5; v++)
        add(p, v);
    pool_remove(p, pool_at(p, 3));
    // The result is a size in bytes, not a count. Index 3 held the 4, and the copy closes the gap:
    // 1, 2, 3 and 5 lie side by side.
    EXPECT_EQ(pool_copy_out(p, &out), 4 * sizeof(item));
    auto* copied = (item*)out;
    EXPECT_EQ(copied[0].value, 1u);
    EXPECT_EQ(copied[2].value, 3u);
    EXPECT_EQ(copied[3].value, 5u);
    // The copy belongs to the caller. Without this the fixture would count one block too many.
    mem_free(out);

    pool* q = pool_create(3, sizeof(item), nullptr, nullptr);
    add(q, 100);
    // The source comes first and the result is the number of elements copied. The two pools have
    // different block sizes, and the copies go behind the 100 already there.
    EXPECT_EQ(pool_copy_into(p, q), 4u);
    EXPECT_EQ(walk_forward(q), (std::vector<u32>{100, 1, 2, 3, 5}));
    pool_free(q);
    pool_free(p);
}

TEST_F(pool_test, add_many_appends_whole_elements_only)
{
    pool* p = pool_create(4, sizeof(item), nullptr, nullptr);
    item buffer[3] = {{7, 0}, {8, 0}, {9, 0}};
    // The size is in bytes and one short of three items, so two whole items are appended and the
    // rest is dropped. The 0 returned is not the number appended.
    EXPECT_EQ(pool_add_many(p, buffer, sizeof buffer - 1), 0u);
    EXPECT_EQ(walk_forward(p), (std::vector<u32>{7, 8}));
    pool_free(p);
}

TEST_F(pool_test, slot_init_numbers_slots_in_insertion_order)
{
    // The index passed to the callback runs on across blocks. With three slots per block, the
    // fourth element is the first of block 1 and gets tag 1003, not 1000.
    pool* p = pool_create(3, sizeof(item), nullptr, [](void* slot, u32 index) {
        ((item*)slot)->tag = index + 1000;
    });
    for (u32 k = 0; k < 7; k++) {
        auto* slot = (item*)pool_add(p, nullptr);
        EXPECT_EQ(slot->tag, k + 1000) << "a null element keeps the initialised slot";
        EXPECT_EQ(pool_at(p, k), slot);
    }
    pool_free(p);
}

TEST_F(pool_test, release_destroys_after_the_delay_once)
{
    u32 saved = pool_release_delay_ms;
    pool_release_delay_ms = 50;
    // The pending count is shared by all pools, so the test compares against its value at the
    // start instead of against 0.
    u32 pending = pool_releases_pending();
    pool* p = pool_create(4, sizeof(item), count_destructor, nullptr);
    for (u32 v = 0; v < 6; v++)
        add(p, v);
    pool_release(p);
    pool_release(p);
    EXPECT_EQ(p->release_pending, 1u);
    EXPECT_EQ(pool_releases_pending(), pending + 1) << "one release, however often asked";
    EXPECT_EQ(walk_forward(p), values(0, 5)) << "still usable before the delay";
    EXPECT_EQ(destructed, 0);
    // Once the count has dropped the pool is gone, so p may not be used from here on and there is
    // no pool_free. The fixture's heap check confirms that the release freed the memory.
    ASSERT_TRUE(wait_until([pending] { return pool_releases_pending() == pending; }));
    // A second destruction would have had its own delay to run in.
    Sleep(50);
    EXPECT_EQ(destructed, 6) << "destroyed once, every element destructed";
    pool_release_delay_ms = saved;
}

TEST_F(pool_test, destroy_cancels_a_pending_release)
{
    u32 saved = pool_release_delay_ms;
    pool_release_delay_ms = 100;
    u32 pending = pool_releases_pending();
    pool* p = pool_create(4, sizeof(item), count_destructor, nullptr);
    add(p, 1);
    pool_release(p);
    pool_free(p);
    EXPECT_EQ(destructed, 1);
    EXPECT_EQ(pool_releases_pending(), pending) << "the cancelled release is over";
    // Well past the 100 ms delay, so a timer that had survived pool_free would have fired by now.
    Sleep(250);
    EXPECT_EQ(destructed, 1) << "the timer did not run on the freed pool";
    pool_release_delay_ms = saved;
}

TEST_F(pool_test, eight_threads_add_and_remove_under_contention)
{
    pool* p = pool_create(64, sizeof(item), count_destructor, nullptr);
    const u32 per_thread = 5000;
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 8; t++)
        threads.emplace_back([p, t] {
            std::vector<item*> mine;
            for (u32 i = 0; i < per_thread; i++) {
                // Values are unique across threads: thread t uses t * 5000 to t * 5000 + 4999. The
                // tag names the owner, so a slot given to two threads shows up as a foreign tag.
                item e = {t * per_thread + i, t};
                item* slot = (item*)(i % 3 ? pool_add(p, &e) : pool_add_reuse(p, &e));
                mine.push_back(slot);
                if (i % 2 == 1) {
                    // On odd i the last but one entry is the element added at i - 1. At i = 3 the
                    // list holds elements 1, 2 and 3, and 2 goes. Each thread thus removes its
                    // even elements and keeps the odd ones, which leaves 2500 of its 5000.
                    item* gone = mine[mine.size() - 2];
                    EXPECT_EQ(gone->tag, t) << "a slot was handed to two threads";
                    EXPECT_EQ(pool_remove(p, gone), 1u);
                    mine.erase(mine.end() - 2);
                }
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(pool_count(p), 8 * per_thread / 2);
    EXPECT_EQ(destructed, (int)(8 * per_thread / 2));
    // A failed insert means that the walk met a value twice. With the size check below, the walk
    // and the count must agree on the same distinct elements.
    std::set<u32> seen;
    pool_iter it;
    for (void* e = pool_first(p, &it); e; e = pool_next(p, &it))
        EXPECT_TRUE(seen.insert(((item*)e)->value).second);
    EXPECT_EQ(seen.size(), (size_t)pool_count(p));
    pool_free(p);
}

TEST_F(pool_test, unlocked_walk_racing_adds_sees_whole_elements)
{
    pool* p = pool_create(16, sizeof(item), nullptr, nullptr);
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (u32 v = 1; v <= 20000; v++) {
            // The tag is derived from the value, so a reader that sees a half-written element
            // finds the two out of step.
            item e = {v, v * 3};
            pool_add(p, &e);
        }
        done = true;
    });
    u32 walks = 0;
    // Many walks: the skip this guards against needs a walk to reach a
    // block's end just as the writer fills it and links the next one.
    while (!done || walks < 3) {
        // Every walk starts again at the oldest element, so the values must run 1, 2, 3 and so on
        // without a gap, wherever the walk happens to end.
        u32 previous = 0;
        pool_iter it;
        for (void* e = pool_first(p, &it); e; e = pool_next(p, &it)) {
            auto* x = (item*)e;
            ASSERT_EQ(x->tag, x->value * 3) << "torn element";
            ASSERT_EQ(x->value, previous + 1) << "walk out of order";
            previous = x->value;
        }
        walks++;
    }
    writer.join();
    pool_free(p);
}

TEST_F(pool_test, a_cursor_goes_on_with_what_was_appended_since)
{
    pool* p = pool_create(4, sizeof(item), nullptr, nullptr);
    pool_cursor c;
    pool_cursor_start(p, &c);
    EXPECT_EQ(pool_cursor_next(p, &c), nullptr) << "an empty pool";
    std::vector<u32> seen;
    auto drain = [&] {
        // Null means only that nothing more is there yet. The cursor keeps its place, and the next
        // drain continues with what was added in between.
        while (auto* e = (item*)pool_cursor_next(p, &c))
            seen.push_back(e->value);
    };
    // With four slots per block the totals are 3, 4, 4, 10 and 14. The step of 0 drains again
    // while the cursor stands at the end of a full block with no successor.
    for (u32 step : {3u, 1u, 0u, 6u, 4u}) { // ends inside a block, at its end, and beyond
        u32 from = (u32)seen.size() + 1;
        for (u32 v = from; v < from + step; v++)
            add(p, v);
        drain();
        EXPECT_EQ(seen, values(1, from + step - 1)) << "after " << step << " more";
    }
    EXPECT_TRUE(pool_cursor_valid(p, &c));
    pool_clear(p);
    EXPECT_FALSE(pool_cursor_valid(p, &c)) << "a clear frees the blocks it pointed into";
    add(p, 99);
    // The pool holds an element again, but a cursor from before the clear must not find it; it has
    // to be started anew.
    EXPECT_EQ(pool_cursor_next(p, &c), nullptr);
    pool_cursor_start(p, &c);
    ASSERT_NE(pool_cursor_next(p, &c), nullptr);

    pool* other = pool_create(4, sizeof(item), nullptr, nullptr);
    EXPECT_NE(other->generation, p->generation);
    EXPECT_FALSE(pool_cursor_valid(other, &c)) << "a cursor of another pool";
    pool_free(other);
    pool_free(p);
}

TEST_F(pool_test, a_cursor_racing_adds_meets_every_element_once)
{
    pool* p = pool_create(16, sizeof(item), nullptr, nullptr);
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (u32 v = 1; v <= 20000; v++) {
            item e = {v, v * 3};
            pool_add(p, &e);
        }
        done = true;
    });
    pool_cursor c;
    pool_cursor_start(p, &c);
    u32 previous = 0;
    for (;;) {
        // Read before draining, not after. Otherwise the writer could add its last elements
        // between the final null and the read of the flag, and the loop would leave without them.
        // When the flag is already set here, the drain that follows sees all 20000.
        bool finished = done;
        while (auto* x = (item*)pool_cursor_next(p, &c)) {
            ASSERT_EQ(x->tag, x->value * 3) << "torn element";
            ASSERT_EQ(x->value, previous + 1) << "skipped or repeated after " << previous;
            previous = x->value;
        }
        if (finished)
            break;
    }
    writer.join();
    EXPECT_EQ(previous, 20000u);
    pool_free(p);
}

// ---- blocks made ready ahead ----------------------------------------------------

TEST_F(pool_test, hot_appends_link_the_block_made_ready_ahead)
{
    pool* p = pool_create(8, sizeof(item), nullptr, [](void* slot, u32 index) {
        ((item*)slot)->tag = index + 1000;
    });
    for (u32 v = 0; v < 3; v++)
        add_hot(p, v);
    // The spare is made in the background, so p->spare is looked at only after the helpers have
    // settled.
    ASSERT_EQ(pool_prepare_settle(10000), 1u);
    EXPECT_EQ(p->spare, nullptr) << "not asked for before half the block is used";
    u64 blocks = heap_stats.blocks;
    // The fourth of eight slots reaches half of the block, and this append makes the request.
    add_hot(p, 3);
    ASSERT_EQ(pool_prepare_settle(10000), 1u);
    pool_block* spare = p->spare;
    ASSERT_NE(spare, nullptr) << "made ready once half the block is used";
    EXPECT_EQ(heap_stats.blocks, blocks + 3) << "the spare's record, slots and in-use bytes are counted";
    EXPECT_EQ(pool_block_count(p), 1u) << "not part of the pool yet";

    for (u32 v = 4; v < 8; v++)
        add_hot(p, v);
    // The ninth element finds the first block full. Passing null leaves the slot as it was
    // prepared, so the zero fill and the tag 1008 from slot_init can be checked.
    auto* first_of_second = (item*)pool_add_hot(p, nullptr);
    EXPECT_EQ(p->newest, spare) << "the full block's successor is the spare";
    // A pool past its first block asks for the next spare at once, so a
    // helper may already have made a new one.
    EXPECT_NE(p->spare, spare) << "the spare went into the pool";
    EXPECT_EQ(pool_block_count(p), 2u);
    EXPECT_EQ(first_of_second->value, 0u) << "zero-filled";
    EXPECT_EQ(first_of_second->tag, 8u + 1000) << "slot_init ran with the block's global indexes";
    // Gives the slot the value its position calls for, so the walks below can expect 0 to 19
    // without a break.
    first_of_second->value = 8;
    for (u32 v = 9; v < 20; v++)
        add_hot(p, v);
    EXPECT_EQ(walk_forward(p), values(0, 19));
    std::vector<u32> back = values(0, 19);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(walk_backward(p), back);
    for (u32 k = 0; k < 20; k++)
        EXPECT_EQ(((item*)pool_at(p, k))->value, k);
    EXPECT_EQ(pool_count(p), 20u);

    // A clear keeps a spare of the right size; the first block after it
    // fills and links it as before.
    ASSERT_EQ(pool_prepare_settle(10000), 1u);
    pool_clear(p);
    for (u32 v = 0; v < 12; v++)
        add_hot(p, v);
    EXPECT_EQ(walk_forward(p), values(0, 11));
    EXPECT_EQ(pool_block_count(p), 2u);
    pool_free(p);
}

TEST_F(pool_test, plain_appends_ask_for_no_spare)
{
    pool* p = pool_create(8, sizeof(item), nullptr, nullptr);
    // Twelve appends fill the first block and half of the second, which is enough for hot appends
    // to have asked for a spare.
    for (u32 v = 0; v < 12; v++)
        add(p, v);
    ASSERT_EQ(pool_prepare_settle(10000), 1u);
    EXPECT_EQ(p->spare, nullptr);
    EXPECT_EQ(p->spare_requested, 0u);
    pool_free(p);
}

TEST_F(pool_test, with_no_helpers_hot_appends_allocate_their_own_blocks)
{
    u32 saved = pool_prepare_workers;
    pool_prepare_workers = 0;
    // A running total over all pools, so only its change during this test counts.
    u64 linked = pool_spares_linked;
    pool* p = pool_create(8, sizeof(item), nullptr, nullptr);
    for (u32 v = 0; v < 30; v++)
        add_hot(p, v);
    ASSERT_EQ(pool_prepare_settle(10000), 1u);
    EXPECT_EQ(p->spare, nullptr);
    EXPECT_EQ(pool_spares_linked, linked);
    // Three blocks hold 24 of the 30 elements, and the fourth takes the other six.
    EXPECT_EQ(pool_block_count(p), 4u);
    EXPECT_EQ(walk_forward(p), values(0, 29));
    pool_free(p);
    pool_prepare_workers = saved;
}

TEST_F(pool_test, pools_freed_while_their_spares_are_made_free_every_block)
{
    // Some pools go while their request waits or its block is being made,
    // some after it is ready; some outgrow their blocks faster than the
    // helper serves them. Every element stays in order, and the fixture
    // finds every block freed.
    std::vector<pool*> pools;
    for (u32 n = 0; n < 60; n++) {
        pool* p = pool_create(64, sizeof(item), nullptr, nullptr);
        // 40 elements pass half of the first block without filling it, so a spare is requested but
        // not needed. The other count, 197, fills three blocks and puts five elements in a fourth.
        u32 count = n % 3 == 0 ? 40 : 64 * 3 + 5;
        for (u32 v = 0; v < count; v++)
            add_hot(p, v);
        EXPECT_EQ(walk_forward(p), values(0, count - 1));
        // Odd pools go at once, perhaps with a request still open; even ones are kept until the
        // helpers have settled. Both element counts occur in both groups.
        if (n % 2)
            pool_free(p);
        else
            pools.push_back(p);
    }
    ASSERT_EQ(pool_prepare_settle(10000), 1u);
    for (pool* p : pools)
        pool_free(p);
}
