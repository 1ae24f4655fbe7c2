// Vertices and indices a draw left in an ImGui draw list, kept so that the
// next frames append the same block again while nothing that shapes it has
// changed: a table of thousands of cells or a graph of hundreds of lines
// costs a copy instead of its glyphs, rectangles and line joins. What shapes
// a block is the caller's to compare; this module only records and replays.
//
// A draw list keeps its buffers' memory from one frame to the next (ImGui
// only sets their sizes back to 0), so a block that comes back at the very
// place it had in the previous frame is still there: it is taken back
// without writing a byte. A block anywhere else is copied.
#pragma once

#include "runtime/core.h"

#include <imgui.h>

// Where a block stands in a draw list.
struct geometry_place {
    const ImDrawList* list;
    const ImDrawVert* vertex_data;
    const ImDrawIdx* index_data;
    int vertices, indices;       // the buffers' sizes before the block
    int commands;
    unsigned vtx_offset, current_index;
    int frame;
};

struct kept_geometry {
    ImDrawVert* vertices;
    ImDrawIdx* indices;          // counted from the block's first vertex
    u32 vertex_count, index_count;
    u32 vertex_capacity, index_capacity;
    u8 valid;
    geometry_place last;         // where it was last put
};

// Where a draw list stands now: the mark a block is drawn from.
geometry_place geometry_mark_take(const ImDrawList* list);
// Keeps what was drawn into list since the mark. Returns false and keeps
// nothing (the block is then invalid) when the draw opened a command of its
// own: the block would not be the same appended to the current one.
bool geometry_keep(kept_geometry* k, const ImDrawList* list, const geometry_place& mark);
// Appends the kept block to list's current command, as drawing it again
// would. Returns false, appending nothing, when the block is invalid or
// its vertices would overrun the 16-bit indices of the command (a fresh
// draw then splits the command where it must).
bool geometry_replay(kept_geometry* k, ImDrawList* list);
void geometry_free(kept_geometry* k);

// Whether two keys of bytes bytes (a multiple of 4) are the same: eight
// bytes at a time, where the runtime's memcmp goes byte by byte, for the
// hundreds of keys a frame compares.
inline bool geometry_keys_same(const void* a, const void* b, size_t bytes)
{
    const u8* x = (const u8*)a;
    const u8* y = (const u8*)b;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        u64 p, q;
        __builtin_memcpy(&p, x + i, 8);
        __builtin_memcpy(&q, y + i, 8);
        if (p != q)
            return false;
    }
    for (; i < bytes; i++)
        if (x[i] != y[i])
            return false;
    return true;
}
