/*
 * Checks the process-heap allocator and its counters, the lock wrappers, the cache-size helpers
 * and the zero-terminated u32 lists. The cases that check counts copy the global heap_stats first
 * and compare with that copy at the end, so they measure differences and hold whatever is already
 * allocated. Because those counters are shared by the whole process, an exact comparison needs
 * every worker thread joined before it. Locks are initialised before the threads start and deleted
 * once they have ended.
 */
#include "runtime/memory.h"
#include "runtime/core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

TEST(memory, alloc_of_zero_bytes_gives_a_counted_zeroed_block)
{
    heap_stats_t before = heap_stats;
    auto* block = (u8*)mem_alloc(0);
    ASSERT_NE(block, nullptr);
    // HeapSize accepts the pointer itself, so it is the start of a process-heap block with no
    // header in front of it.
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, block), 4u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(block[i], 0);
    EXPECT_EQ(heap_stats.blocks, before.blocks + 1);
    // The byte counter may grow by more than was asked for, hence the lower bound; after the free
    // it must match exactly, so a free takes off just what its allocation added.
    EXPECT_GE(heap_stats.bytes, before.bytes + 4);
    mem_free(block);
    EXPECT_EQ(heap_stats.blocks, before.blocks);
    EXPECT_EQ(heap_stats.bytes, before.bytes);
}

TEST(memory, alloc_is_zero_filled_even_after_reuse_of_dirty_heap_memory)
{
    // A first block may be zero merely because its pages are new. Later rounds can get back the
    // memory that was filled with 0xAB here.
    for (int round = 0; round < 8; round++) {
        auto* block = (u8*)mem_alloc(1000);
        for (int i = 0; i < 1000; i++)
            ASSERT_EQ(block[i], 0) << "round " << round << " byte " << i;
        memset(block, 0xAB, 1000);
        mem_free(block);
    }
}

TEST(memory, touched_alloc_is_zero_filled_and_counted_like_alloc)
{
    // Sizes 0 and 3 lie below the 4-byte minimum and must still count at least 4 bytes.
    for (size_t bytes : {size_t(0), size_t(3), size_t(1000), size_t(300000)}) {
        heap_stats_t before = heap_stats;
        auto* block = (u8*)mem_alloc_touched(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(heap_stats.blocks, before.blocks + 1) << bytes;
        EXPECT_GE(heap_stats.bytes, before.bytes + (bytes < 4 ? 4 : bytes)) << bytes;
        for (size_t i = 0; i < bytes; i++)
            ASSERT_EQ(block[i], 0) << bytes << " byte " << i;
        memset(block, 0xAB, bytes);
        mem_free(block);
        EXPECT_EQ(heap_stats.blocks, before.blocks);
        EXPECT_EQ(heap_stats.bytes, before.bytes);
    }
}

TEST(memory, small_copy_moves_exactly_the_bytes_asked_for)
{
    // Every length through several chunks, at odd alignments of both sides:
    // the bytes before and after the destination range stay as they were.
    u8 source[320], destination[352];
    for (u32 i = 0; i < sizeof source; i++)
        source[i] = (u8)(i * 7 + 1);
    for (u32 n = 0; n <= 300; n++) {
        for (u32 offset : {0u, 1u, 7u, 13u}) {
            memset(destination, 0xEE, sizeof destination);
            mem_copy_small(destination + 16 + offset, source + offset, n);
            for (u32 i = 0; i < sizeof destination; i++) {
                bool inside = i >= 16 + offset && i < 16 + offset + n;
                // Destination byte 16 + offset + k takes source byte offset + k, so the two
                // indexes always differ by 16. With offset 7 and length 3, bytes 23 to 25 hold
                // source bytes 7 to 9.
                u8 expected = inside ? source[i - 16] : 0xEE;
                ASSERT_EQ(destination[i], expected) << "length " << n << " offset " << offset << " byte " << i;
            }
        }
    }
}

TEST(memory, free_of_null_changes_nothing)
{
    heap_stats_t before = heap_stats;
    mem_free(nullptr);
    EXPECT_EQ(heap_stats.blocks, before.blocks);
    EXPECT_EQ(heap_stats.bytes, before.bytes);
}

TEST(memory, arrays_are_filled_and_freed_with_their_counts)
{
    heap_stats_t before = heap_stats;
    void* entries[5] = {};
    // The array's length is given in bytes: 40 for five 8-byte pointers, which yields five blocks.
    mem_alloc_array(entries, sizeof entries, 2);
    for (void* e : entries) {
        ASSERT_NE(e, nullptr);
        EXPECT_GE(HeapSize(GetProcessHeap(), 0, e), 4u);
    }
    EXPECT_EQ(heap_stats.blocks, before.blocks + 5);
    void* kept = entries[2];
    mem_free(entries[3]);
    // Nulling the entry keeps mem_free_array from freeing this block a second time, and shows that
    // it accepts null entries.
    entries[3] = nullptr;
    mem_free_array(entries, sizeof entries);
    EXPECT_EQ(entries[2], kept) << "entries keep their values";
    EXPECT_EQ(heap_stats.blocks, before.blocks);
    EXPECT_EQ(heap_stats.bytes, before.bytes);
}

TEST(memory, tracking_counts_a_foreign_heap_block)
{
    heap_stats_t before = heap_stats;
    void* foreign = HeapAlloc(GetProcessHeap(), 0, 100);
    mem_track_add(foreign);
    EXPECT_EQ(heap_stats.blocks, before.blocks + 1);
    EXPECT_EQ(heap_stats.bytes, before.bytes + HeapSize(GetProcessHeap(), 0, foreign));
    mem_track_add(nullptr);
    mem_track_remove(nullptr);
    // The tracker gets only the pointer, so the block is taken off the count while it is still
    // allocated.
    mem_track_remove(foreign);
    HeapFree(GetProcessHeap(), 0, foreign);
    EXPECT_EQ(heap_stats.blocks, before.blocks);
    EXPECT_EQ(heap_stats.bytes, before.bytes);
}

TEST(memory, counters_return_to_start_after_balanced_work_on_eight_threads)
{
    heap_stats_t before = heap_stats;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t] {
            void* held[64] = {};
            for (int i = 0; i < 20000; i++) {
                // 7 and 64 share no factor, so 64 steps visit every slot once: one pass fills them
                // all, the next empties them. The 20000 steps make 312 full passes and 32 more,
                // which leaves 32 blocks for the last loop to free.
                int k = (i * 7 + t) % 64;
                if (held[k]) {
                    mem_free(held[k]);
                    held[k] = nullptr;
                } else {
                    held[k] = mem_alloc((size_t)(i % 300));
                }
            }
            for (void* h : held)
                mem_free(h);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(heap_stats.blocks, before.blocks);
    EXPECT_EQ(heap_stats.bytes, before.bytes);
}

TEST(memory, object_lock_takes_the_lock_after_the_first_64_bit_field)
{
    // object_lock is given only the object's address, so the lock must stay 8 bytes in, right
    // after the first field.
    struct locked_object {
        u64 first;
        CRITICAL_SECTION lock;
        long counter;
    } object = {};
    cs_init(&object.lock, LOCK_PANEL_REGISTRY);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&object] {
            for (int i = 0; i < 10000; i++) {
                object_lock(&object);
                // Read and write are separate steps on purpose: without mutual exclusion two
                // threads could store the same value and the sum would miss 80000.
                long v = object.counter;
                object.counter = v + 1;
                object_unlock(&object);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(object.counter, 80000);
    EXPECT_EQ(object.lock.OwningThread, nullptr);
    cs_delete(&object.lock);
}

TEST(memory, cs_enter_and_leave_return_one)
{
    CRITICAL_SECTION cs;
    cs_init(&cs, LOCK_POOL);
    EXPECT_EQ(cs_enter(&cs), 1);
    EXPECT_EQ(cs_enter(&cs), 1) << "critical sections are recursive";
    EXPECT_EQ(cs.RecursionCount, 2);
    EXPECT_EQ(cs_leave(&cs), 1);
    EXPECT_EQ(cs_leave(&cs), 1);
    cs_delete(&cs);
}

TEST(memory, cache_minimum_of_descriptions)
{
    static_assert(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) == 32);
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION info[4] = {};
    info[0].Relationship = RelationProcessorCore;
    info[1].Relationship = RelationCache;
    info[1].Cache.Size = 262144;
    info[2].Relationship = RelationCache;
    info[2].Cache.Size = 32768;
    info[3].Relationship = RelationCache;
    info[3].Cache.Size = 1024; // beyond the given length: not read

    EXPECT_EQ(cpu_cache_min_of(info, 3 * sizeof info[0]), 32768u);
    // The length is in bytes: 96 + 31 = 127 still holds three whole 32-byte entries, and 128
    // brings in the fourth.
    EXPECT_EQ(cpu_cache_min_of(info, 3 * sizeof info[0] + 31), 32768u) << "a partial entry is not read";
    EXPECT_EQ(cpu_cache_min_of(info, 4 * sizeof info[0]), 1024u);
    EXPECT_EQ(cpu_cache_min_of(info, 1 * sizeof info[0]), 0xFFFFFFFFu) << "no cache described";
    EXPECT_EQ(cpu_cache_min_of(info, 0), 0xFFFFFFFFu);

    u32 machine = cpu_cache_min();
    EXPECT_GT(machine, 0u);
}

TEST(memory, pool_block_bytes_are_clamped_from_the_cache_size)
{
    struct { u32 cache, expected; } cases[] = {
        {0xFFFFFFFF, 524288}, {524289, 524288}, {524288, 524288}, {32768, 32768},
        {16384, 16384},       {16383, 16384},   {0, 16384},
    };
    for (auto& c : cases)
        EXPECT_EQ(core_pool_block_bytes(c.cache), c.expected) << c.cache;
}

TEST(memory, u32_lists)
{
    const u32 list[] = {5, 7, 9, 7, 0, 11};
    const u32 empty[] = {0, 5, 7};
    const u32 full[] = {1, 2, 3};
    // The search stops at the 0 in index 4, so 11 in index 5 is not found, nor is 0 itself. Of the
    // two 7s the first, index 1, is reported.
    struct { const u32* list; u32 value, n; i32 index; } finds[] = {
        {list, 7, 6, 1},  {list, 5, 6, 0},   {list, 11, 6, -1}, // beyond the terminator
        {list, 0, 6, -1}, {empty, 0, 3, -1}, {empty, 5, 3, -1}, {list, 9, 2, -1},
        {full, 3, 3, 2},  {full, 3, 2, -1},
    };
    for (auto& f : finds)
        EXPECT_EQ(u32_list_find(f.list, f.value, f.n), f.index) << f.value << " in n=" << f.n;

    EXPECT_EQ(u32_list_count(list, 6), 4u);
    EXPECT_EQ(u32_list_count(list, 3), 3u);
    EXPECT_EQ(u32_list_count(empty, 3), 0u);
    EXPECT_EQ(u32_list_count(full, 3), 3u) << "no terminator within n";
}
