// An index of an event list by time: the list cut into blocks of
// time_index_block_events events in insertion order, each with where it
// starts and the latest time among its events. A reader that wants the
// events from some time on (or beyond some time) reads only the blocks
// whose latest time reaches it: in a list that mostly grows in time order
// that is the list's last few blocks, and still exact when some events come
// late or early, since every block that holds such an event is read.
//
// The index follows the list as it grows, reading each event once, and
// starts again when the list is another one or was cleared.
#pragma once

#include "runtime/pool.h"
#include "runtime/types.h"

struct combat_event;

// Events per block: 2048 in the product; tests of the readers make it
// small, so that a short list has many blocks.
extern u32 time_index_block_events;

struct time_index_block {
    pool_cursor start;       // before its first event
    u64 latest;
    u32 count;
};

struct time_index {
    pool* events;            // compared only once it changed
    u64 generation;
    pool_cursor cursor;      // after the last event read
    const combat_event* last; // the last event read (compared only)
    time_index_block* blocks;
    u32 block_count;
    u32 block_capacity;
};

// Reads the list on towards until (an event of it, the newest a reader
// takes as the list's end; null: the list is empty), at most at_most
// events. Starts again when the list or its generation changed. Returns the
// events read: fewer than at_most when it reached until or the list's end.
u32 time_index_follow(time_index* x, pool* events, const combat_event* until, u32 at_most);
// Whether the index ends at until (of the same list).
bool time_index_ends_at(const time_index* x, pool* events, const combat_event* until);

// Visits, in insertion order, every event read that lies in a block whose
// latest time is at or after from: among them every event with a time at
// or after from (the visitor tests the time itself).
template <typename Visit> void time_index_walk_from(const time_index* x, u64 from, Visit visit)
{
    for (u32 b = 0; b < x->block_count; b++) {
        const time_index_block& block = x->blocks[b];
        if (block.latest < from)
            continue;
        pool_cursor c = block.start;
        for (u32 i = 0; i < block.count; i++) {
            auto* e = (const combat_event*)pool_cursor_next(x->events, &c);
            if (!e)
                break;
            visit(e);
        }
    }
}

void time_index_free(time_index* x);
