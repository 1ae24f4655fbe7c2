/*
 * Exercises a growing ring of reusable slots that are handed out in turn and counted as in use
 * until released. slot_ring_next takes a slot and advances the cursor, slot_ring_release gives it
 * back with its contents intact, and slot_ring_prev walks from the newest slot backwards. Taking
 * and releasing at once cycles through the same slots, while held slots in the cursor's way make
 * the ring grow. The last test runs takes and releases from several threads at once.
 */
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/slot_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

// The owner and sequence fields let a test recognise who filled a slot and when; the remaining
// bytes only give it bulk.
struct payload {
    u32 owner;
    u32 sequence;
    u8 rest[112];
};

u32 walk_count(slot_ring* ring)
{
    u32 n = 0;
    // Two nulls ask for the newest slot. Passing that slot back as start on the later calls tells
    // the walk where to end: it returns null once it has come full circle.
    void* start = slot_ring_prev(ring, nullptr, nullptr);
    for (void* s = start; s; s = slot_ring_prev(ring, s, start))
        n++;
    return n;
}

} // namespace

TEST(slot_ring, new_ring_has_two_steps_and_never_grows_when_released_at_once)
{
    slot_ring* ring = slot_ring_create(sizeof(payload), 4);
    // The second argument is the growth step, and a new ring holds two of them: 2 * 4 = 8.
    EXPECT_EQ(ring->total, 8u);
    std::vector<void*> handed;
    for (int i = 0; i < 8; i++) {
        void* s = slot_ring_next(ring);
        handed.push_back(s);
        slot_ring_release(ring, s);
    }
    EXPECT_EQ(ring->total, 8u);
    // A slot released immediately is still not reused until the cursor has gone round, so eight
    // takes give eight different addresses.
    EXPECT_EQ(std::set<void*>(handed.begin(), handed.end()).size(), 8u) << "every slot once";
    void* ninth = slot_ring_next(ring);
    EXPECT_EQ(ninth, handed[0]) << "the ninth take comes round to the first slot";
    EXPECT_EQ(ring->total, 8u);
}

TEST(slot_ring, released_slots_keep_their_contents_until_handed_out_again)
{
    slot_ring* ring = slot_ring_create(sizeof(payload), 2);
    auto* a = (payload*)slot_ring_next(ring);
    a->sequence = 77;
    slot_ring_release(ring, a);
    EXPECT_EQ(((payload*)slot_ring_prev(ring, nullptr, nullptr))->sequence, 77u);
}

TEST(slot_ring, a_held_slot_at_the_cursor_makes_the_ring_grow)
{
    slot_ring* ring = slot_ring_create(sizeof(payload), 4);
    std::set<void*> held;
    // Nothing is released here, so the ninth take finds the cursor back at a slot in use and the
    // ring adds one step: 8 + 4 = 12.
    for (int i = 0; i < 8; i++)
        held.insert(slot_ring_next(ring));
    EXPECT_EQ(ring->total, 8u);
    void* ninth = slot_ring_next(ring);
    EXPECT_EQ(ring->total, 12u);
    EXPECT_EQ(held.count(ninth), 0u) << "the take comes from the new part";
    EXPECT_EQ(slot_ring_use_count(ring, ninth), 1u);
}

TEST(slot_ring, a_slot_held_for_several_laps_is_never_handed_out_twice)
{
    slot_ring* ring = slot_ring_create(sizeof(payload), 4);
    void* long_held = slot_ring_next(ring);
    std::set<void*> handed_after;
    for (int lap = 0; lap < 10; lap++)
        for (u32 i = 0; i < ring->total; i++) {
            // The loop bound is read again on each pass, so a lap gets longer if this call makes
            // the ring grow.
            void* s = slot_ring_next(ring);
            ASSERT_NE(s, long_held) << "lap " << lap;
            handed_after.insert(s);
            slot_ring_release(ring, s);
        }
    // From 8 slots this allows a single growth by 4. After that the held slot has to be passed
    // over without adding more.
    EXPECT_LE(ring->total, 12u) << "a slot held for long does not grow the ring every lap";
    slot_ring_release(ring, long_held);
    bool seen_again = false;
    // Two laps' worth of takes are enough for the cursor to come past the freed slot wherever it
    // stands now.
    for (u32 i = 0; i < 2 * ring->total; i++) {
        void* s = slot_ring_next(ring);
        seen_again |= s == long_held;
        slot_ring_release(ring, s);
    }
    EXPECT_TRUE(seen_again) << "a released slot is handed out again";
}

TEST(slot_ring, full_ring_of_held_slots_keeps_growing)
{
    slot_ring* ring = slot_ring_create(sizeof(payload), 2);
    std::set<void*> held;
    // The insert reports false for an address already in the set, so a slot handed out while still
    // held stops the test at that take.
    for (int i = 0; i < 50; i++)
        ASSERT_TRUE(held.insert(slot_ring_next(ring)).second) << i;
    EXPECT_GE(ring->total, 50u);
}

TEST(slot_ring, backward_walk_sees_every_slot_once_newest_first)
{
    slot_ring* ring = slot_ring_create(sizeof(payload), 3);
    for (u32 i = 0; i < 4; i++) {
        auto* s = (payload*)slot_ring_next(ring);
        // Numbering starts at 1 to tell used slots from untouched ones. Only 4 of the 6 slots are
        // filled, so the walk gives 4, 3, 2, 1 and then two slots that still read 0.
        s->sequence = i + 1;
        slot_ring_release(ring, s);
    }
    std::vector<u32> seen;
    void* start = slot_ring_prev(ring, nullptr, nullptr);
    for (void* s = start; s; s = slot_ring_prev(ring, s, start))
        seen.push_back(((payload*)s)->sequence);
    EXPECT_EQ(seen, (std::vector<u32>{4, 3, 2, 1, 0, 0}));
    EXPECT_EQ(walk_count(ring), ring->total);
}

TEST(slot_ring, after_the_cursor_wraps_the_newest_is_at_the_last_position)
{
    slot_ring* ring = slot_ring_create(sizeof(payload), 2);
    void* last = nullptr;
    // This relies on a new ring's cursor not being 0; otherwise no slot would be taken and last
    // would stay null. At cursor 0 the newest slot lies behind it at total - 1, so the backward
    // step has to wrap.
    while (ring->cursor != 0) {
        last = slot_ring_next(ring);
        slot_ring_release(ring, last);
    }
    EXPECT_EQ(slot_ring_prev(ring, nullptr, nullptr), last);
    EXPECT_EQ(slot_ring_prev(ring, nullptr, nullptr), ring->slot_index[ring->total - 1]);
}

TEST(slot_ring, growth_keeps_old_slots_in_their_places)
{
    slot_ring* ring = slot_ring_create(sizeof(payload), 2);
    // Copies the slot addresses rather than keeping the slot_index pointer, so the comparison
    // still holds if growth replaces that array.
    std::vector<void*> before(ring->slot_index, ring->slot_index + ring->total);
    // Five takes without a release exceed the 2 * 2 = 4 slots and force the growth.
    for (u32 i = 0; i < 5; i++)
        slot_ring_next(ring);
    ASSERT_GT(ring->total, before.size());
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_EQ(ring->slot_index[i], before[i]);
        // The bookkeeping sits in the last bytes of each slot, so its address is counted back from
        // the slot's end. Its stored position must still match the index after growth.
        auto* trailer = (slot_trailer*)((u8*)before[i] + ring->slot_size - sizeof(slot_trailer));
        EXPECT_EQ(trailer->ring_position, i);
    }
}

TEST(slot_ring, odd_payload_sizes_keep_the_trailer_apart_from_the_payload)
{
    slot_ring* ring = slot_ring_create(13, 2);
    auto* s = (u8*)slot_ring_next(ring);
    // Fills all 13 payload bytes. If the trailer overlapped even one of them, the use count read
    // next would no longer be 1.
    memset(s, 0xFF, 13);
    EXPECT_EQ(slot_ring_use_count(ring, s), 1u);
    slot_ring_release(ring, s);
    EXPECT_EQ(slot_ring_use_count(ring, s), 0u);
}

// Eight producers take slots and hand them to one consumer thread that
// releases them, as the event road does. Every slot must be owned by exactly
// one holder at a time, and no release may be lost.
TEST(slot_ring, producers_and_a_releasing_consumer_under_contention)
{
    slot_ring* ring = slot_ring_create(sizeof(payload), 64);
    const u32 producers = 8, per_producer = 20000;
    std::atomic<u32> queue_head{0};
    // One entry for each take, 8 * 20000 = 160000, so an index is never reused. Null means that
    // nothing has been published there yet.
    std::vector<std::atomic<payload*>> queue(producers * per_producer);
    std::atomic<u32> queued{0};
    std::atomic<u32> double_holders{0};
    std::atomic<bool> producing{true};

    std::thread consumer([&] {
        u32 next = 0;
        while (next < producers * per_producer) {
            // The acquire pairs with the producer's release store, which makes owner and sequence
            // visible along with the pointer.
            payload* s = queue[next].load(std::memory_order_acquire);
            // A producer reserves its index before it stores the pointer, so a later entry may be
            // filled before this one. The consumer waits at the gap to keep its count exact.
            if (!s) {
                std::this_thread::yield();
                continue;
            }
            u32 owner = s->owner, sequence = s->sequence;
            // The slot has not been released yet, so a count of 0 means the holder's claim was
            // lost. This check and the next can both add for the same slot, so the total counts
            // failed checks and not slots.
            if (slot_ring_use_count(ring, s) == 0)
                double_holders++;
            // A second holder would have overwritten the fields meanwhile.
            if (s->owner != owner || s->sequence != sequence)
                double_holders++;
            // Must come after the last read of the slot, since a producer may take and overwrite
            // it from here on.
            slot_ring_release(ring, s);
            next++;
        }
    });

    std::vector<std::thread> threads;
    for (u32 t = 0; t < producers; t++)
        threads.emplace_back([&, t] {
            for (u32 i = 0; i < per_producer; i++) {
                auto* s = (payload*)slot_ring_next(ring);
                // Both fields are written before the pointer is published; from the store on, the
                // slot belongs to the consumer.
                s->owner = t;
                s->sequence = i;
                u32 at = queue_head.fetch_add(1);
                queue[at].store(s, std::memory_order_release);
                queued++;
            }
        });
    for (auto& th : threads)
        th.join();
    producing = false;
    // The consumer stops by count and not by a signal, so this join returns only after all 160000
    // slots have been released. The checks below then run with no other thread touching the ring.
    consumer.join();

    EXPECT_EQ(double_holders, 0u);
    u32 still_held = 0;
    for (u32 i = 0; i < ring->total; i++)
        still_held += slot_ring_use_count(ring, ring->slot_index[i]) != 0;
    EXPECT_EQ(still_held, 0u) << "every release took effect";
    // The backward walk must still reach every slot once, including those added while the threads
    // were running.
    EXPECT_EQ(walk_count(ring), ring->total);
}
