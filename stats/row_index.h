// A small open-addressing index from a 64-bit key to a row number, sized for
// one table build: the table builders find an event's row with one probe in
// most cases, whatever the key's range (skill ids beyond the skill table,
// species ids, subgroups), without a map as long as the key space.
#pragma once

#include "runtime/types.h"

struct row_index_slot {
    u64 key;
    u32 row;    // row number + 1; 0 marks a free slot
    u32 reserved;
};

struct row_index {
    row_index_slot* slots;
    u32 mask;   // slot count - 1 (a power of two)
    u32 used;
};

// Room for rows keys at a load of at most one half. Never fails (memory
// exhaustion raises the heap's exception).
void row_index_init(row_index* index, u32 rows);
void row_index_free(row_index* index);
// Makes to a copy of from with slots of its own (an empty index for one
// without slots).
void row_index_copy(const row_index* from, row_index* to);
// The row stored for key, or -1.
i32 row_index_find(const row_index* index, u64 key);
// Stores row for key (a key already present takes the new row). Keys beyond
// the room the index was made with are not stored; returns 0 then, else 1.
u32 row_index_put(row_index* index, u64 key, u32 row);
