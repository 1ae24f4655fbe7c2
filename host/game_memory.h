// The guarded-read rule as templates, for the readers, writers and gateways
// of game objects: whole fields of a game object at a byte offset.
#pragma once

#include "host/guard.h"

// The field of type T at object + offset, copied whole, or fallback for a
// null object or a faulted read.
template <typename T> inline T game_read_at(u64 object, i64 offset, T fallback)
{
    if (!object)
        return fallback;
    T value;
    if (!mem_read_guarded((const void*)(object + offset), &value))
        return fallback;
    return value;
}

// The same, telling a failed read apart: 1 and the value, or 0 (null object
// or fault) with *value untouched.
template <typename T> inline u32 game_read_into(u64 object, i64 offset, T* value)
{
    if (!object)
        return 0;
    return mem_read_guarded((const void*)(object + offset), value);
}

// Writes a whole field; 1, or 0 for a null object or a fault.
template <typename T> inline u32 game_write_at(u64 object, i64 offset, T value)
{
    if (!object)
        return 0;
    return mem_copy_guarded(&value, sizeof value, (void*)(object + offset));
}
