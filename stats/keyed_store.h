// A growable array of records found by a 64-bit key (the record's first
// field), for the running values of the statistics refresh: per other agent,
// per (row, other agent). Records keep their index for the life of the
// store; their addresses change when it grows.
#pragma once

#include "runtime/memory.h"
#include "runtime/types.h"
#include "stats/row_index.h"

#include <cstring>

#define KEYED_STORE_FIRST_CAPACITY 16

template <typename T> struct keyed_store {
    T* items;
    u32 count;
    u32 capacity;
    row_index index;
};

template <typename T> void keyed_store_free(keyed_store<T>* s)
{
    mem_free(s->items);
    row_index_free(&s->index);
    memset(s, 0, sizeof *s);
}

// The index of the record of key, or -1.
template <typename T> i32 keyed_store_find(const keyed_store<T>* s, u64 key)
{
    return s->items ? row_index_find(&s->index, key) : -1;
}

// The index of the record of key, appended (zeroed but for its key) when
// missing; *made (when given) tells which.
template <typename T> u32 keyed_store_get(keyed_store<T>* s, u64 key, bool* made = nullptr)
{
    i32 found = keyed_store_find(s, key);
    if (made)
        *made = found < 0;
    if (found >= 0)
        return (u32)found;
    if (s->count == s->capacity) {
        mem_array_grow(&s->items, s->count, &s->capacity, KEYED_STORE_FIRST_CAPACITY);
        row_index_free(&s->index);
        row_index_init(&s->index, s->capacity);
        for (u32 i = 0; i < s->count; i++)
            row_index_put(&s->index, s->items[i].key, i);
    }
    u32 i = s->count++;
    s->items[i].key = key;
    row_index_put(&s->index, key, i);
    return i;
}
