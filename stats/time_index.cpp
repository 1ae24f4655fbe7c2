/*
 * Reads an event list forward through a saved cursor and notes, for each run of events, the cursor
 * before it and its latest time. time_index_follow resumes where the last call stopped as long as
 * same_list accepts that position, else it starts over, reusing the block array. As at_most can
 * end a call early, time_index_ends_at tells whether the index has caught up.
 */
#include "stats/time_index.h"
#include "combat/combat_event.h"
#include "runtime/memory.h"

#include <cstring>

#define BLOCKS_FIRST_CAPACITY 64

u32 time_index_block_events = 2048;

static bool same_list(const time_index* x, pool* events)
{
    return x->events == events && events &&
           x->generation == __atomic_load_n(&events->generation, __ATOMIC_ACQUIRE) &&
           pool_cursor_valid(events, &x->cursor);
}

bool time_index_ends_at(const time_index* x, pool* events, const combat_event* until)
{
    if (!until)
        return true;
    return same_list(x, events) && x->last == until;
}

u32 time_index_follow(time_index* x, pool* events, const combat_event* until, u32 at_most)
{
    if (!until)
        return 0; // an empty list: nothing to index
    if (!same_list(x, events)) {
        x->events = events;
        x->generation = __atomic_load_n(&events->generation, __ATOMIC_ACQUIRE);
        x->block_count = 0;
        x->last = nullptr;
        pool_cursor_start(events, &x->cursor);
    }
    u32 read = 0;
    for (; x->last != until && read < at_most; read++) {
        // Reading moves the cursor, so a new block needs this copy to yield its first event again.
        pool_cursor before = x->cursor;
        auto* e = (const combat_event*)pool_cursor_next(events, &x->cursor);
        if (!e)
            break; // until is not in this list as it stands
        if (!x->block_count || x->blocks[x->block_count - 1].count >= time_index_block_events) {
            if (x->block_count == x->block_capacity)
                mem_array_grow(&x->blocks, x->block_count, &x->block_capacity, BLOCKS_FIRST_CAPACITY);
            x->blocks[x->block_count++] = {before, 0, 0};
        }
        time_index_block& block = x->blocks[x->block_count - 1];
        // Times 100, 90, 120 leave 120: a late event never lowers it.
        if (!block.count || e->time > block.latest)
            block.latest = e->time;
        block.count++;
        x->last = e;
    }
    return read;
}

void time_index_free(time_index* x)
{
    mem_free(x->blocks);
    memset(x, 0, sizeof *x);
}
