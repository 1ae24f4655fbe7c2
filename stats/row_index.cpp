/*
 * Open addressing with linear probing: a key hashes to a start slot, and find and put both walk
 * forward from there, wrapping by the mask, until they meet the key or a free slot. No call
 * removes a single key, so a free slot proves that the key is absent. An index without slots
 * misses on every find and refuses every put.
 */
#include "stats/row_index.h"
#include "runtime/memory.h"

#include <cstring>

// Fibonacci hashing spreads consecutive ids (skills of one profession,
// subgroups 1 to 15) over the whole table.
#define ROW_INDEX_HASH 0x9E3779B97F4A7C15ull
#define ROW_INDEX_MIN_SLOTS 8

static u32 slot_of(const row_index* index, u64 key)
{
    return (u32)((key * ROW_INDEX_HASH) >> 32) & index->mask;
}

void row_index_init(row_index* index, u32 rows)
{
    // Doubled in 64 bits so that a large row count can't wrap: 5 rows want 10 slots and get 16, 3
    // rows want 6 and get the minimum of 8.
    u64 want = (u64)rows * 2;
    u64 slots = ROW_INDEX_MIN_SLOTS;
    while (slots < want)
        slots <<= 1;
    index->slots = (row_index_slot*)mem_alloc(slots * sizeof(row_index_slot));
    index->mask = (u32)(slots - 1);
    index->used = 0;
}

void row_index_free(row_index* index)
{
    mem_free(index->slots);
    index->slots = nullptr;
    index->mask = 0;
    index->used = 0;
}

void row_index_copy(const row_index* from, row_index* to)
{
    *to = *from;
    if (!from->slots)
        return;
    size_t bytes = ((size_t)from->mask + 1) * sizeof(row_index_slot);
    to->slots = (row_index_slot*)mem_alloc(bytes);
    memcpy(to->slots, from->slots, bytes);
}

i32 row_index_find(const row_index* index, u64 key)
{
    if (!index->slots)
        return -1;
    for (u32 i = slot_of(index, key);; i = (i + 1) & index->mask) {
        const row_index_slot* s = &index->slots[i];
        if (!s->row)
            return -1;
        if (s->key == key)
            return (i32)(s->row - 1);
    }
}

u32 row_index_put(row_index* index, u64 key, u32 row)
{
    if (!index->slots)
        return 0;
    for (u32 i = slot_of(index, key);; i = (i + 1) & index->mask) {
        row_index_slot* s = &index->slots[i];
        if (s->row && s->key == key) {
            s->row = row + 1;
            return 1;
        }
        if (!s->row) {
            // At least one slot stays free, so every probe ends.
            if (index->used + 1 > index->mask)
                return 0;
            // Row 0 is stored as 1, since a stored 0 would read as a free slot.
            s->key = key;
            s->row = row + 1;
            index->used++;
            return 1;
        }
    }
}
