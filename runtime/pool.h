// The general container: fixed-size elements stored by value in blocks of
// slots, linked oldest to newest. Elements never move while they are in the
// pool (except when it is sorted), so callers keep pointers to them.
#pragma once

#include "runtime/memory.h"
#include "runtime/types.h"

struct pool;
struct pool_block;

typedef void (*pool_slot_destructor)(void* slot);
typedef void (*pool_slot_init)(void* slot, u32 global_index);
// Receives two pointers to element addresses, as qsort hands them.
typedef int (*pool_comparator)(const void* a, const void* b);

struct pool {
    pool_block* newest;
    pool_block* oldest;
    pool_slot_destructor slot_destructor;
    pool_slot_init slot_init;
    CRITICAL_SECTION lock;  // adding, removing, clearing, copying out, sorting, release flag
    HANDLE release_timer;   // HANDLE_NONE when no destruction is pending
    u32 slots_per_block;
    u32 slot_size;
    u32 count;
    u32 block_count;
    u32 release_pending;
    // Unique to this pool's current set of blocks: a new pool and every
    // clear take a fresh value, so a saved position (pool_cursor) can tell
    // that the blocks it points into are gone.
    u64 generation;
    // Made ready ahead (pool_add_hot): the block that the next one to be
    // linked will be, allocated and written on a helper thread but not yet
    // part of the pool. The helpers' own lock (pool.cpp) guards spare,
    // prepare_next and spare_making; spare_requested is also written only
    // under this pool's lock, where the appends read it.
    pool_block* spare;
    pool* prepare_next;    // in the helpers' queue of requests
    u32 prepare_ahead;     // set by pool_add_hot, under the lock
    u32 spare_requested;   // asked for and not yet linked
    u32 spare_making;      // a helper allocates it now
};

// Slots of a block are handed out from the top: the first element appended
// goes into slot slot_count - 1, the next below it. Slots at or above
// fresh_slots form the exposed range that walks visit.
struct pool_block {
    pool* owner;
    pool_block* older;
    pool_block* newer;
    u8* slots;
    u8* in_use; // one byte per slot plus one spare; 1 marks an element
    pool_slot_destructor slot_destructor;
    u32 slot_count;
    u32 slot_size;
    u32 fresh_slots; // slots from 0 upward never handed out
};

struct pool_iter {
    pool* owner;
    pool_block* block;
    u32 next_slot;
    u32 slots_left;
};

// Sets up a pool in the given storage and creates its first block.
pool* pool_init(pool* storage, u32 slots_per_block, u32 slot_size,
                pool_slot_destructor destructor, pool_slot_init init);
// Cancels a pending release (without waiting), runs the destructor on every
// element and frees every block. The caller frees the storage.
void pool_destroy(pool* p);
// mem_alloc storage plus pool_init; pool_free is the reverse.
pool* pool_create(u32 slots_per_block, u32 slot_size, pool_slot_destructor destructor,
                  pool_slot_init init);
void pool_free(pool* p);
// Work items that make blocks ready at once: 2 in the product; 0 makes no
// block ready ahead, so that benchmarks can compare.
extern u32 pool_prepare_workers;
// New blocks of pools with pool_add_hot appends that were linked from a
// spare, and that had to be allocated by the append; for benchmarks.
extern u64 pool_spares_linked;
extern u64 pool_spares_missed;
// Waits (up to timeout_ms) until no block is being made ready for any pool
// and none is asked for. Returns 1 when that was reached. For tests and
// benchmarks that must know the helper is done.
u32 pool_prepare_settle(u32 timeout_ms);

// Appends a copy of the element; without one the slot stays as created
// (zero-filled, or as slot_init left it). Returns the slot.
void* pool_add(pool* p, const void* element);
// pool_add for a thread that must not wait (the worker thread's event lists
// and histories): from this call on, the pool makes its next block ready
// ahead of need. Once the newest block is half used (and from then on as
// soon as each new block is linked), a thread of the process thread pool
// allocates the next one and writes its pages (mem_alloc_touched), and the
// append that finds the newest full links that spare instead of allocating:
// the first write to a fresh page is a page fault of a few microseconds, and
// a block of combat events has dozens of pages. The spare is counted memory,
// at most one block per pool, freed with the pool; when it is not ready in
// time the append allocates as pool_add does.
void* pool_add_hot(pool* p, const void* element);
// Takes the highest free slot above slot 0 of the oldest block that has one,
// else appends. The slot is zero-filled when no element is given.
void* pool_add_reuse(pool* p, const void* element);
// Appends length / slot_size elements from the buffer. Returns 0.
u32 pool_add_many(pool* p, const void* buffer, u32 length);
// Appends a copy of every element of source, in insertion order, to
// destination; the source is walked without its lock. Returns the number.
u32 pool_copy_into(pool* source, pool* destination);
// Removes the element at that address and runs the destructor on it. Returns
// 0 when the address is not a slot of the pool or the slot is free; the pool
// is then unchanged.
u32 pool_remove(pool* p, void* element);
// Runs the destructor on every element and starts again with one empty block
// (global indexes start again at 0). Returns 1.
u32 pool_clear(pool* p);
// The element at a global index, or null when out of range or free.
void* pool_at(pool* p, u32 global_index);
u32 pool_count(pool* p);
u32 pool_block_count(pool* p);

// A position in insertion order that outlives the end of a walk: the walk
// stops where the pool ends and later goes on with the elements appended
// since. Valid while the pool's generation is the one it started with.
struct pool_cursor {
    pool_block* block;
    i64 next_slot;      // the slot to visit next; slots count down in a block
    u64 generation;
};

// Walks in insertion order and in reverse; each returns null at the end.
void* pool_first(pool* p, pool_iter* it);
void* pool_next(pool* p, pool_iter* it);
void* pool_last(pool* p, pool_iter* it);
void* pool_prev(pool* p, pool_iter* it);

// Starts a cursor at the pool's first element.
void pool_cursor_start(pool* p, pool_cursor* c);
// The element after the cursor, in insertion order, or null at the pool's
// current end (the cursor then stays, and a later call finds what was
// appended meanwhile). Null, and the cursor is left, when the pool's
// generation is no longer the cursor's. Safe against appends on other
// threads, like the walks.
void* pool_cursor_next(pool* p, pool_cursor* c);
// Whether the cursor still belongs to the pool's current blocks.
bool pool_cursor_valid(const pool* p, const pool_cursor* c);

// The pool's lock, for a walk that must not race adds. Inline, so that the
// lock-order checker of the test builds names the caller as the place the
// lock was taken. pool_try_lock returns false while another thread holds it.
inline void pool_lock(pool* p)
{
    cs_enter(&p->lock);
}
inline bool pool_try_lock(pool* p)
{
    return cs_try_enter(&p->lock);
}
inline void pool_unlock(pool* p)
{
    cs_leave(&p->lock);
}

// Copies the elements in insertion order into one new buffer (null when the
// pool is empty), stored in *out; the caller frees it. Returns bytes copied.
u32 pool_copy_out(pool* p, void** out);
// Reorders the elements so that insertion-order walks meet them in
// comparator order. Slots stay; the elements change places.
void pool_sort(pool* p, pool_comparator compare);
// Destroys the pool (and frees its storage, which must come from mem_alloc)
// pool_release_delay_ms after the first call; later calls do nothing. Readers
// still walking it meanwhile finish first.
void pool_release(pool* p);

// Releases armed and not yet done (destroyed by their timer or cancelled
// by pool_destroy); a test waits for 0 before it counts heap blocks. This
// function can't fail.
u32 pool_releases_pending();

// 10,000 ms in the product; tests shorten it.
extern u32 pool_release_delay_ms;
