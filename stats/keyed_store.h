// A growable array of records found by a 64-bit key, for the running values
// of the statistics refresh: per other agent, per (row, other agent), and
// the running rows of the tables. keyed_store_get finds records by their
// first field, key; the table rows make their keys from their fields and
// are found through their tables' find-add functions. Records keep their
// index for the life of the store; their addresses change when it grows.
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

// The key keyed_store_get files a record under.
template <typename T> u64 keyed_store_key(const T& item)
{
    return item.key;
}

// Twice the room (KEYED_STORE_FIRST_CAPACITY at first), the records indexed
// again under key_of(record).
template <typename T, typename KeyOf> void keyed_store_grow(keyed_store<T>* s, KeyOf key_of)
{
    mem_array_grow(&s->items, s->count, &s->capacity, KEYED_STORE_FIRST_CAPACITY);
    row_index_free(&s->index);
    row_index_init(&s->index, s->capacity);
    for (u32 i = 0; i < s->count; i++)
        row_index_put(&s->index, key_of(s->items[i]), i);
}

// Makes to a copy of from with memory of its own.
template <typename T> void keyed_store_copy(const keyed_store<T>* from, keyed_store<T>* to)
{
    *to = *from;
    to->items = mem_array_copy(from->items, from->count, from->capacity);
    row_index_copy(&from->index, &to->index);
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
    if (s->count == s->capacity)
        keyed_store_grow(s, keyed_store_key<T>);
    u32 i = s->count++;
    s->items[i].key = key;
    row_index_put(&s->index, key, i);
    return i;
}
