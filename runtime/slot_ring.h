// Round-robin allocator of fixed-size slots over a pool, without allocation
// per use. A producer takes the next slot, fills it and passes it on; the
// consumer releases it. Released slots keep their contents until handed out
// again, so a reader can walk the newest entries backwards.
#pragma once

#include "runtime/types.h"

struct pool;

struct slot_ring {
    pool* slot_pool;       // step slots per block, slot_size bytes each
    void** slot_index;     // total slot addresses in ring order
    u32 slot_size;         // payload size + the 8-byte trailer
    u32 step;              // slots added per growth
    // The releasing thread reads slot_size for every slot it gives back,
    // while the taking thread writes the lock and the cursor for every slot
    // it takes: on one cache line, each release would take the line from
    // the taker and the next take would fetch it back from the other core.
    u8 apart[64];
    CRITICAL_SECTION lock; // taking, growing and walking
    u32 total;
    u32 cursor;            // ring position of the next slot to hand out
};

// Every slot is the payload followed by this trailer.
struct slot_trailer {
    u32 ring_position;
    u32 use_count; // 0 free, 1 held, 2 held and already found held by the cursor
};

// A new ring has 2 × step zero-filled slots.
slot_ring* slot_ring_init(slot_ring* storage, u32 payload_size, u32 step);
// mem_alloc storage plus slot_ring_init.
slot_ring* slot_ring_create(u32 payload_size, u32 step);

// The next free slot's payload, marked held. A slot still held is never
// handed to a second holder: the ring grows instead.
void* slot_ring_next(slot_ring* ring);
// slot_ring_next without the ring's lock, for a ring whose every taker and
// walker already holds one lock of its own (the message log's rings: each
// line takes the log's lock first), so a line pays for one lock, not two.
void* slot_ring_next_held(slot_ring* ring);
// Marks the slot free; any thread, without the lock.
void slot_ring_release(slot_ring* ring, void* payload);
// Adds step slots; the cursor moves to the first of them.
void slot_ring_grow(slot_ring* ring);
// Backward walk: without a start, the newest slot; with one, the slot before
// current (or before start when current is null), and null once the walk has
// come back round to start.
void* slot_ring_prev(slot_ring* ring, void* current, void* start);
// The holder count of a slot (0 free), for readers that tell slots apart.
u32 slot_ring_use_count(slot_ring* ring, void* payload);
