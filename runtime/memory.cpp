/*
 * Wraps the process heap so that blocks are counted as they come and go, and adds a few small
 * helpers for cache sizes, zero-terminated lists and thread-local indexes. Allocation and free
 * both pass through heap_count, which asks the heap for the block's size and adjusts the shared
 * totals under g_dll.heap_lock. That lock must therefore be initialised before the first counted
 * allocation.
 */
#include "runtime/memory.h"
#include "runtime/dll_state.h"

heap_stats_t heap_stats;

static HANDLE heap()
{
    // Falls back to the system call while g_dll.process_heap is unset; both must mean the same
    // heap, or a block could be freed to a different one.
    return g_dll.process_heap ? g_dll.process_heap : GetProcessHeap();
}

// The heap lock is the innermost lock: taken after the heap call returns
// (allocation) or before it (free), around the two counters only.
static void heap_count(void* block, int sign)
{
    u64 size = HeapSize(heap(), 0, block);
    // HeapSize reports failure as the largest value; such a block is left out of the totals.
    if (size == (u64)-1)
        return;
    cs_enter(&g_dll.heap_lock);
    // Subtraction by unsigned wraparound: with 100 bytes counted, adding -24 gives 76. The block
    // count falls by one the same way.
    heap_stats.bytes += sign > 0 ? size : -size;
    heap_stats.blocks += sign > 0 ? 1 : (u64)-1;
    heap_stats.allocations += sign > 0 ? 1 : 0;
    cs_leave(&g_dll.heap_lock);
}

void* mem_alloc(size_t bytes)
{
    void* block = HeapAlloc(heap(), HEAP_ZERO_MEMORY | HEAP_GENERATE_EXCEPTIONS,
                            bytes < 4 ? 4 : bytes);
    if (block)
        heap_count(block, 1);
    return block;
}

void* mem_alloc_touched(size_t bytes)
{
    if (bytes < 4)
        bytes = 4;
    void* block = HeapAlloc(heap(), HEAP_GENERATE_EXCEPTIONS, bytes);
    if (!block)
        return nullptr;
    heap_count(block, 1);
    memset(block, 0, bytes);
    return block;
}

BOOL mem_free(void* block)
{
    // Uncounting comes first because HeapSize needs a live block.
    if (block)
        heap_count(block, -1);
    return HeapFree(heap(), 0, block);
}

void mem_alloc_array(void** array, size_t array_bytes, size_t block_bytes)
{
    // Eight is the pointer size: 24 bytes means three entries, and a remainder below eight is
    // ignored.
    for (size_t i = 0; i < array_bytes / 8; i++)
        array[i] = mem_alloc(block_bytes);
}

void mem_free_array(void** array, size_t array_bytes)
{
    // Since entries are not cleared, the array must be refilled or dropped before another call, or
    // its blocks would be freed twice.
    for (size_t i = 0; i < array_bytes / 8; i++)
        if (array[i])
            mem_free(array[i]);
}

void mem_track_add(void* block)
{
    if (block)
        heap_count(block, 1);
}

void mem_track_remove(void* block)
{
    if (block)
        heap_count(block, -1);
}

u32 cpu_cache_min_of(const SYSTEM_LOGICAL_PROCESSOR_INFORMATION* info, u32 length)
{
    u32 smallest = 0xFFFFFFFF;
    u32 entries = length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
    for (u32 i = 0; i < entries; i++)
        if (info[i].Relationship == RelationCache && info[i].Cache.Size < smallest)
            smallest = info[i].Cache.Size;
    return smallest;
}

u32 cpu_cache_min()
{
    DWORD length = 0;
    // Called without a buffer only to learn the length needed.
    GetLogicalProcessorInformation(nullptr, &length);
    if (length == 0)
        return 0xFFFFFFFF;
    auto* info = (SYSTEM_LOGICAL_PROCESSOR_INFORMATION*)mem_alloc(length);
    u32 smallest = 0xFFFFFFFF;
    if (GetLogicalProcessorInformation(info, &length))
        smallest = cpu_cache_min_of(info, length);
    mem_free(info);
    return smallest;
}

i32 u32_list_find(const u32* list, u32 value, u32 n)
{
    // list[0] is read before n is looked at, so the list needs one readable entry even when n is
    // 0.
    if (value == 0 || list[0] == 0)
        return -1;
    // In {5, 7, 0, 9} with n of 4, 7 gives 1 but 9 gives -1, as the scan stops at the zero.
    for (u32 i = 0; i < n && list[i] != 0; i++)
        if (list[i] == value)
            return (i32)i;
    return -1;
}

u32 u32_list_count(const u32* list, u32 n)
{
    u32 count = 0;
    while (count < n && list[count] != 0)
        count++;
    return count;
}

DWORD tls_index_get(volatile LONG* slot)
{
    DWORD index = (DWORD)*slot;
    if (index != TLS_OUT_OF_INDEXES)
        return index;
    DWORD fresh = TlsAlloc();
    // Only one thread can replace the unset value. If two allocate 12 and 13 and 12 is stored
    // first, the other sees 12, frees 13 and returns 12. When TlsAlloc fails, the slot keeps its
    // unset value and a later call tries again.
    LONG seen = InterlockedCompareExchange(slot, (LONG)fresh, (LONG)TLS_OUT_OF_INDEXES);
    if (seen != (LONG)TLS_OUT_OF_INDEXES) {
        TlsFree(fresh); // another thread won the race
        return (DWORD)seen;
    }
    return fresh;
}
