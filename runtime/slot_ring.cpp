#include "runtime/slot_ring.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

#include <cstring>

static slot_trailer* trailer_of(const slot_ring* ring, void* payload)
{
    return (slot_trailer*)((u8*)payload + ring->slot_size - sizeof(slot_trailer));
}

static u32 use_count_load(slot_trailer* t)
{
    return __atomic_load_n(&t->use_count, __ATOMIC_ACQUIRE);
}

static void slot_ring_reindex(slot_ring* ring)
{
    void** index = (void**)mem_alloc((size_t)ring->total * sizeof(void*));
    u32 position = 0;
    pool_iter it;
    for (void* slot = pool_first(ring->slot_pool, &it); slot && position < ring->total;
         slot = pool_next(ring->slot_pool, &it)) {
        index[position] = slot;
        trailer_of(ring, slot)->ring_position = position;
        position++;
    }
    void** old = ring->slot_index;
    ring->slot_index = index;
    mem_free(old);
}

void slot_ring_grow(slot_ring* ring)
{
    ring->cursor = ring->total;
    ring->total += ring->step;
    for (u32 i = 0; i < ring->step; i++)
        pool_add(ring->slot_pool, nullptr);
    slot_ring_reindex(ring);
}

slot_ring* slot_ring_init(slot_ring* ring, u32 payload_size, u32 step)
{
    memset(ring, 0, sizeof *ring);
    ring->step = step ? step : 1;
    // The trailer stays 4-byte aligned whatever the payload size.
    ring->slot_size = ((payload_size + 7u) & ~7u) + (u32)sizeof(slot_trailer);
    ring->slot_pool = pool_create(ring->step, ring->slot_size, nullptr, nullptr);
    cs_init(&ring->lock, LOCK_SLOT_RING);
    // Grown under the ring's lock.
    cs_rank_set(&ring->slot_pool->lock, LOCK_SLOT_RING_STORAGE);
    ring->total = ring->step;
    for (u32 i = 0; i < ring->step; i++)
        pool_add(ring->slot_pool, nullptr);
    slot_ring_reindex(ring);
    slot_ring_grow(ring);
    return ring;
}

slot_ring* slot_ring_create(u32 payload_size, u32 step)
{
    return slot_ring_init((slot_ring*)mem_alloc(sizeof(slot_ring)), payload_size, step);
}

// The holder's release is a plain store of 0 from another thread. The cursor
// therefore never writes a held slot's count with a read-modify-write that
// could overwrite that 0: it marks a held slot with a compare-exchange from 1
// to 2, which fails (and finds the slot free) when the release came first.
static void* take_next(slot_ring* ring)
{
    void* taken = ring->slot_index[ring->cursor];
    slot_trailer* t = trailer_of(ring, taken);
    u32 seen = use_count_load(t);
    if (seen != 0) {
        u32 held = 1;
        if (seen == 1 && __atomic_compare_exchange_n(&t->use_count, &held, 2u, false,
                                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            // First time this hand-out finds the slot held: grow, and take
            // the first new slot.
            slot_ring_grow(ring);
            taken = ring->slot_index[ring->cursor];
        } else if (held != 0 || seen == 2) {
            // Held through more than one lap: look for the next free slot
            // ahead before growing again.
            taken = nullptr;
            for (u32 step = 1; step < ring->total; step++) {
                u32 position = (ring->cursor + step) % ring->total;
                if (use_count_load(trailer_of(ring, ring->slot_index[position])) == 0) {
                    ring->cursor = position;
                    taken = ring->slot_index[position];
                    break;
                }
            }
            if (!taken) {
                slot_ring_grow(ring);
                taken = ring->slot_index[ring->cursor];
            }
        }
        // else: the release came between the load and the exchange; the slot
        // at the cursor is free and is taken.
    }
    __atomic_store_n(&trailer_of(ring, taken)->use_count, 1u, __ATOMIC_RELEASE);
    ring->cursor = (ring->cursor + 1) % ring->total;
    // The next hand-out most likely takes the slot at the cursor: its lines
    // were last written a whole lap ago. Its trailer, which that hand-out
    // reads first, lies past the lines asked for with the payload's start.
    void* next = ring->slot_index[ring->cursor];
    mem_prefetch_write(next, ring->slot_size);
    mem_prefetch_line_write(trailer_of(ring, next));
    return taken;
}

void* slot_ring_next(slot_ring* ring)
{
    cs_enter(&ring->lock);
    void* taken = take_next(ring);
    cs_leave(&ring->lock);
    return taken;
}

void* slot_ring_next_held(slot_ring* ring)
{
    return take_next(ring);
}

void slot_ring_release(slot_ring* ring, void* payload)
{
    __atomic_store_n(&trailer_of(ring, payload)->use_count, 0u, __ATOMIC_RELEASE);
}

u32 slot_ring_use_count(slot_ring* ring, void* payload)
{
    return use_count_load(trailer_of(ring, payload));
}

void* slot_ring_prev(slot_ring* ring, void* current, void* start)
{
    cs_enter(&ring->lock);
    void* result;
    if (!start) {
        result = ring->slot_index[ring->cursor == 0 ? ring->total - 1 : ring->cursor - 1];
    } else {
        u32 position = trailer_of(ring, current ? current : start)->ring_position;
        position = position == 0 ? ring->total - 1 : position - 1;
        result = ring->slot_index[position];
        if (result == start)
            result = nullptr;
    }
    cs_leave(&ring->lock);
    return result;
}
