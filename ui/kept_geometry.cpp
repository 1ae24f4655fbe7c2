#include "ui/kept_geometry.h"
#include "runtime/memory.h"

#include <cstring>
#include <emmintrin.h>

#define INDEX_LIMIT ((u64)1 << (8 * sizeof(ImDrawIdx)))

geometry_place geometry_mark_take(const ImDrawList* list)
{
    geometry_place m;
    m.list = list;
    m.vertex_data = list->VtxBuffer.Data;
    m.index_data = list->IdxBuffer.Data;
    m.vertices = list->VtxBuffer.Size;
    m.indices = list->IdxBuffer.Size;
    m.commands = list->CmdBuffer.Size;
    m.vtx_offset = list->_CmdHeader.VtxOffset;
    m.current_index = list->_VtxCurrentIdx;
    m.frame = ImGui::GetFrameCount();
    return m;
}

// Room for count items, the old ones dropped.
template <typename T> static void room_for(T** items, u32* capacity, u32 count)
{
    if (count <= *capacity)
        return;
    u32 grown = *capacity ? *capacity : 64;
    while (grown < count)
        grown *= 2;
    mem_free(*items);
    *items = (T*)mem_alloc((size_t)grown * sizeof(T));
    *capacity = grown;
}

bool geometry_keep(kept_geometry* k, const ImDrawList* list, const geometry_place& mark)
{
    k->valid = 0;
    // A command opened since the mark (none of the block's own draws opens
    // one unless it must split the 16-bit indices) would leave the block
    // across two commands.
    if (list->CmdBuffer.Size != mark.commands || list->_CmdHeader.VtxOffset != mark.vtx_offset ||
        list->VtxBuffer.Size < mark.vertices || list->IdxBuffer.Size < mark.indices)
        return false;
    u32 vertices = (u32)(list->VtxBuffer.Size - mark.vertices);
    u32 indices = (u32)(list->IdxBuffer.Size - mark.indices);
    room_for(&k->vertices, &k->vertex_capacity, vertices);
    room_for(&k->indices, &k->index_capacity, indices);
    if (vertices)
        memcpy(k->vertices, list->VtxBuffer.Data + mark.vertices, (size_t)vertices * sizeof(ImDrawVert));
    const ImDrawIdx* from = list->IdxBuffer.Data + mark.indices;
    for (u32 i = 0; i < indices; i++)
        k->indices[i] = (ImDrawIdx)(from[i] - mark.current_index);
    k->vertex_count = vertices;
    k->index_count = indices;
    k->valid = 1;
    k->last = mark;
    return true;
}

// to[i] = from[i] + base, eight at a time with SSE2 (which every x64
// processor has): a table's rows are a quarter of a million indices.
static void indices_shifted(ImDrawIdx* to, const ImDrawIdx* from, u32 count, ImDrawIdx base)
{
    u32 i = 0;
    if (sizeof(ImDrawIdx) == 2) {
        __m128i add = _mm_set1_epi16((short)base);
        for (; i + 8 <= count; i += 8) {
            __m128i v = _mm_loadu_si128((const __m128i*)(from + i));
            _mm_storeu_si128((__m128i*)(to + i), _mm_add_epi16(v, add));
        }
    }
    for (; i < count; i++)
        to[i] = (ImDrawIdx)(from[i] + base);
}

// Whether the block is still in list's memory where it is to go now: it was
// put at this very place in the previous frame (every later write of that
// frame went past it, and a frame writes only at the end of the buffers),
// into the same buffers, with the same index base. Its end vertices and
// indices are compared too, against a draw list made again at the same
// address.
static bool still_in_place(const kept_geometry* k, const geometry_place& now, const ImDrawList* list)
{
    const geometry_place& was = k->last;
    if (!(was.list == now.list && was.frame + 1 == now.frame && was.vertex_data == now.vertex_data &&
          was.index_data == now.index_data && was.vertices == now.vertices && was.indices == now.indices &&
          was.vtx_offset == now.vtx_offset && was.current_index == now.current_index &&
          list->VtxBuffer.Capacity >= now.vertices + (int)k->vertex_count &&
          list->IdxBuffer.Capacity >= now.indices + (int)k->index_count))
        return false;
    const ImDrawVert* v = list->VtxBuffer.Data + now.vertices;
    if (k->vertex_count && (!geometry_keys_same(&v[0], &k->vertices[0], sizeof(ImDrawVert)) ||
                            !geometry_keys_same(&v[k->vertex_count - 1], &k->vertices[k->vertex_count - 1],
                                                sizeof(ImDrawVert))))
        return false;
    const ImDrawIdx* i = list->IdxBuffer.Data + now.indices;
    ImDrawIdx base = (ImDrawIdx)now.current_index;
    return !k->index_count || (i[0] == (ImDrawIdx)(k->indices[0] + base) &&
                               i[k->index_count - 1] == (ImDrawIdx)(k->indices[k->index_count - 1] + base));
}

bool geometry_replay(kept_geometry* k, ImDrawList* list)
{
    if (!k->valid)
        return false;
    if ((u64)list->_VtxCurrentIdx + k->vertex_count >= INDEX_LIMIT)
        return false;
    geometry_place now = geometry_mark_take(list);
    if (still_in_place(k, now, list)) {
        // The sizes PrimReserve would set, over the bytes already there.
        list->VtxBuffer.Size += (int)k->vertex_count;
        list->IdxBuffer.Size += (int)k->index_count;
        list->CmdBuffer.Data[list->CmdBuffer.Size - 1].ElemCount += k->index_count;
    } else if (k->vertex_count || k->index_count) {
        list->PrimReserve((int)k->index_count, (int)k->vertex_count);
        memcpy(list->_VtxWritePtr, k->vertices, (size_t)k->vertex_count * sizeof(ImDrawVert));
        indices_shifted(list->_IdxWritePtr, k->indices, k->index_count, (ImDrawIdx)list->_VtxCurrentIdx);
    }
    list->_VtxWritePtr = list->VtxBuffer.Data + list->VtxBuffer.Size;
    list->_IdxWritePtr = list->IdxBuffer.Data + list->IdxBuffer.Size;
    list->_VtxCurrentIdx += k->vertex_count;
    k->last = now;
    return true;
}

void geometry_free(kept_geometry* k)
{
    mem_free(k->vertices);
    mem_free(k->indices);
    memset((void*)k, 0, sizeof *k);
}
