// Counted memory, locks and the heap statistics.
//
// Every dynamic block of the system comes from the process heap through
// mem_alloc and goes back through mem_free; both keep heap_stats current so
// the fight history can be trimmed against a memory budget.
#pragma once

#include "runtime/lock_order.h"
#include "runtime/types.h"
#include <cstring>
#include <new>

// Every lock of the system is a critical section with this spin count: holds
// are short, so a contending thread spins instead of sleeping.
#define LOCK_SPIN_COUNT 65536

struct heap_stats_t {
    u64 bytes;       // sum of HeapSize over all counted blocks
    u64 blocks;      // number of counted blocks
    u64 allocations; // counted blocks ever allocated (benchmarks count a pass's)
};

// Changed only under the heap lock; read without it (a stale value is fine).
extern heap_stats_t heap_stats;

// A zero-filled block of at least 4 bytes from the process heap. Never returns
// null: exhaustion raises the heap's structured exception.
void* mem_alloc(size_t bytes);
// mem_alloc for a block that is made ready ahead of its use: the heap hands
// it out without filling it, and the zero fill, which takes the first-touch
// page faults of fresh memory, runs after the heap's lock is left, so that
// other threads' allocations do not wait for those faults. The same contract
// as mem_alloc: zero-filled, counted, never null.
void* mem_alloc_touched(size_t bytes);
// Uncounts and frees a block; null is passed to HeapFree, which ignores it.
// Returns HeapFree's result.
BOOL mem_free(void* block);
// Fills every pointer of the array (one per 8 bytes of array_bytes) with a
// fresh counted zeroed block of max(block_bytes, 4) bytes.
void mem_alloc_array(void** array, size_t array_bytes, size_t block_bytes);
// Counted free of every non-null entry; the entries keep their values.
void mem_free_array(void** array, size_t array_bytes);
// Count or uncount a block of the process heap that did not come from
// mem_alloc. Null does nothing.
void mem_track_add(void* block);
void mem_track_remove(void* block);

// Storage for a record that is built as an object: counted, zeroed, and
// constructed in place, so the counters never ask the process heap about a
// block that the C runtime allocated from a heap of its own.
template <typename T> T* mem_new()
{
    return new (mem_alloc(sizeof(T))) T();
}
template <typename T> void mem_delete(T* object)
{
    if (!object)
        return;
    object->~T();
    mem_free(object);
}

// Doubles a growable array's room (first_capacity when it has none), moving
// its count elements into a fresh counted block and freeing the old one.
// For plain records only: the elements are moved as bytes.
template <typename T> void mem_array_grow(T** items, u32 count, u32* capacity, u32 first_capacity)
{
    u32 grown = *capacity ? *capacity * 2 : first_capacity;
    T* bigger = (T*)mem_alloc((size_t)grown * sizeof(T));
    if (*items)
        memcpy((void*)bigger, (const void*)*items, (size_t)count * sizeof(T));
    mem_free(*items);
    *items = bigger;
    *capacity = grown;
}

// A counted copy of a growable array with the same room: its count elements
// copied, the rest zero. Null for null.
template <typename T> T* mem_array_copy(const T* items, u32 count, u32 capacity)
{
    if (!items)
        return nullptr;
    T* copy = (T*)mem_alloc((size_t)capacity * sizeof(T));
    memcpy((void*)copy, (const void*)items, (size_t)count * sizeof(T));
    return copy;
}

// Asks for the cache lines of the next bytes to be written (at most
// PREFETCH_LINES_MAX lines from the one holding at): a container that knows
// where its next element goes asks one append ahead, so the append does not
// wait for memory written long ago. A hint only; never faults.
//
// Written as an instruction of its own: the compiler drops a loop of its
// prefetch built-in as having no effect. PREFETCHW asks for the line ready
// to be written (no second request when the store comes); every processor
// that runs 64-bit Windows 8.1 or later executes it.
#define CACHE_LINE_BYTES 64
// The field later begins a whole cache line or more after the field earlier
// ends, so the two never share a line, however the record is aligned.
#define MEM_FIELDS_LINE_APART(type, earlier, later)                                                   \
    static_assert(offsetof(type, later) >= offsetof(type, earlier) + sizeof(((type*)nullptr)->earlier) + \
                                               CACHE_LINE_BYTES,                                        \
                  #earlier " and " #later " of " #type " may share a cache line")
#define PREFETCH_LINES_MAX 4
inline void mem_prefetch_line_write(const void* line)
{
    __asm__ volatile("prefetchw %0" : : "m"(*(const u8*)line));
}
inline void mem_prefetch_write(const void* at, u32 bytes)
{
    const u8* line = (const u8*)((uintptr_t)at & ~(uintptr_t)(CACHE_LINE_BYTES - 1));
    const u8* end = (const u8*)at + bytes;
    for (u32 i = 0; line < end && i < PREFETCH_LINES_MAX; line += CACHE_LINE_BYTES, i++)
        mem_prefetch_line_write(line);
}

// memcpy for the short copies of a size known only at run time that the
// hot paths make (an event record into its list, a piece of a log line):
// the runtime library's memcpy is a call through an import to code that
// tests sizes and alignment first, which costs more than these copies. Reads
// and writes only the n bytes; the buffers must not overlap.
inline void mem_copy_small(void* destination, const void* source, size_t n)
{
    u8* d = (u8*)destination;
    const u8* s = (const u8*)source;
    if (n >= 16) {
        for (size_t i = 0; i + 16 < n; i += 16)
            __builtin_memcpy(d + i, s + i, 16);
        __builtin_memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        __builtin_memcpy(d, s, 8);
        __builtin_memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        __builtin_memcpy(d, s, 4);
        __builtin_memcpy(d + n - 4, s + n - 4, 4);
    } else if (n >= 2) {
        __builtin_memcpy(d, s, 2);
        __builtin_memcpy(d + n - 2, s + n - 2, 2);
    } else if (n) {
        d[0] = s[0];
    }
}

// Stores value unless the field already holds it. A record that one thread
// reads on every event and another marks on every event stays shared in
// both caches as long as the mark does not change, where a plain store would
// take the line away from the reader each time.
template <typename T> inline void mem_store_changed(T* field, T value)
{
    if (*field != value)
        *field = value;
}

// The system's locks: critical sections made with LOCK_SPIN_COUNT, and two
// slim reader/writer locks. Every lock has its rank in the written order
// (runtime/lock_order.h); cs_init registers it, and the slim locks name it
// where they are taken. The test builds check every acquisition against the
// locks the thread holds; the product's wrappers only lock.
void cs_init(CRITICAL_SECTION* cs, lock_rank rank);
// Gives a lock made by a general-purpose record (a pool's) the rank of what
// that record serves here.
void cs_rank_set(CRITICAL_SECTION* cs, lock_rank rank);
// DeleteCriticalSection; the lock is forgotten by the checker.
void cs_delete(CRITICAL_SECTION* cs);
int cs_enter(CRITICAL_SECTION* cs); // returns 1
// TryEnterCriticalSection: true when the lock is now held.
bool cs_try_enter(CRITICAL_SECTION* cs);
int cs_leave(CRITICAL_SECTION* cs); // returns 1
void srw_enter_shared(SRWLOCK* lock, lock_rank rank);
void srw_leave_shared(SRWLOCK* lock);
void srw_enter_exclusive(SRWLOCK* lock, lock_rank rank);
void srw_leave_exclusive(SRWLOCK* lock);

// A process-wide thread-local-storage index made on first use and kept in
// *slot (TLS_OUT_OF_INDEXES until then): per-thread state that must not use
// the toolchain's thread_local, which allocates on a thread's first use.
// Threads racing the first use agree on one index. TLS_OUT_OF_INDEXES when
// the process has none left.
DWORD tls_index_get(volatile LONG* slot);

// Enter and leave the lock an object keeps as its second field, right after
// one 64-bit field (the combat context, the panel registry). Every struct it
// serves pins its lock at OBJECT_LOCK_OFFSET with a static_assert.
// Inline, so that the checker of the test builds names the caller as the
// place the lock was taken.
#define OBJECT_LOCK_OFFSET 8
inline void object_lock(void* object)
{
    cs_enter((CRITICAL_SECTION*)((u8*)object + OBJECT_LOCK_OFFSET));
}
inline void object_unlock(void* object)
{
    cs_leave((CRITICAL_SECTION*)((u8*)object + OBJECT_LOCK_OFFSET));
}

// Smallest cache size in bytes over all processor cache descriptions;
// 0xFFFFFFFF when the system reports none.
u32 cpu_cache_min();
// The same over a given list of descriptions (length in bytes): only whole
// entries are read.
u32 cpu_cache_min_of(const SYSTEM_LOGICAL_PROCESSOR_INFORMATION* info, u32 length);

// Index of the first entry equal to value among the first n entries of a
// 0-terminated list, or -1. The value 0 is never found.
i32 u32_list_find(const u32* list, u32 value, u32 n);
// Number of entries before the terminating 0, at most n.
u32 u32_list_count(const u32* list, u32 n);
