#include "runtime/pool.h"
#include "runtime/memory.h"

#include <cstdlib>
#include <cstring>

u32 pool_release_delay_ms = 10000;

// Releases whose destruction has not finished; counted so that a test can
// wait for the timers to drain.
static u32 releases_pending;

static void release_finished() { __atomic_sub_fetch(&releases_pending, 1, __ATOMIC_ACQ_REL); }

// Generations of block sets, process-wide; 0 is never handed out.
static u64 pool_generations;

static u64 next_generation()
{
    return __atomic_add_fetch(&pool_generations, 1, __ATOMIC_ACQ_REL);
}

// Unlocked walks may race an add: the element bytes and the in-use byte are
// stored before the block's fresh_slots moves down (release), and walks read
// fresh_slots and the links with acquire, so a walker sees either the old or
// the new element set, never a torn element.
static u32 load_acquire(const u32* v) { return __atomic_load_n(v, __ATOMIC_ACQUIRE); }
static u8 in_use_at(const pool_block* b, u32 slot) { return __atomic_load_n(&b->in_use[slot], __ATOMIC_ACQUIRE); }
static pool_block* link_acquire(pool_block* const* link) { return __atomic_load_n(link, __ATOMIC_ACQUIRE); }

static void* slot_address(const pool_block* b, u32 slot)
{
    return b->slots + (size_t)slot * b->slot_size;
}

// The storage of a block that is not yet part of a pool: its slots and
// in-use bytes, zero-filled. A block made ready ahead has its slots written
// by mem_alloc_touched, on the helper thread that makes it.
static void pool_block_storage(pool_block* b, u32 slot_count, u32 slot_size, pool_slot_destructor destructor,
                               bool ahead)
{
    memset(b, 0, sizeof *b);
    b->slot_count = slot_count;
    b->slot_size = slot_size;
    b->slot_destructor = destructor;
    size_t bytes = (size_t)slot_count * slot_size;
    b->slots = (u8*)(ahead ? mem_alloc_touched(bytes) : mem_alloc(bytes));
    b->in_use = (u8*)mem_alloc(b->slot_count + 1);
    b->fresh_slots = b->slot_count;
}

// Makes a block with its storage the pool's newest, after older.
static void pool_block_link(pool* p, pool_block* b, pool_block* older)
{
    b->owner = p;
    b->older = older;
    if (p->slot_init) {
        u32 base = p->block_count * b->slot_count;
        for (u32 k = 0; k < b->slot_count; k++)
            p->slot_init(slot_address(b, b->slot_count - 1 - k), base + k);
    }
    if (older)
        __atomic_store_n(&older->newer, b, __ATOMIC_RELEASE);
}

static void pool_block_init(pool* p, pool_block* b, pool_block* older)
{
    pool_block_storage(b, p->slots_per_block, p->slot_size, p->slot_destructor, false);
    pool_block_link(p, b, older);
}

static void pool_block_destroy(pool_block* b)
{
    if (b->slot_destructor)
        for (u32 i = 0; i < b->slot_count; i++)
            if (b->in_use[i])
                b->slot_destructor(slot_address(b, i));
    mem_free(b->slots);
    mem_free(b->in_use);
}

static void* pool_block_fill(pool_block* b, u32 slot, const void* element, bool zero_fill)
{
    void* dst = slot_address(b, slot);
    if (element)
        mem_copy_small(dst, element, b->slot_size);
    else if (zero_fill)
        memset(dst, 0, b->slot_size);
    __atomic_store_n(&b->in_use[slot], (u8)1, __ATOMIC_RELEASE);
    return dst;
}

static void* pool_block_take(pool_block* b, const void* element)
{
    if (b->fresh_slots == 0)
        return nullptr;
    // A never-used slot is zero-filled, or holds what slot_init put there.
    u32 slot = b->fresh_slots - 1;
    void* dst = pool_block_fill(b, slot, element, false);
    __atomic_store_n(&b->fresh_slots, slot, __ATOMIC_RELEASE);
    // The next append goes into the slot below.
    if (slot > 0)
        mem_prefetch_write(slot_address(b, slot - 1), b->slot_size);
    return dst;
}

// The highest free slot above slot 0, removed or never used. A removed slot
// may hold an old element's bytes, so without an element it is zero-filled.
static void* pool_block_take_free(pool_block* b, const void* element)
{
    for (u32 slot = b->slot_count - 1; slot >= 1 && slot < b->slot_count; slot--) {
        if (b->in_use[slot])
            continue;
        void* dst = pool_block_fill(b, slot, element, true);
        if (b->fresh_slots > 0)
            __atomic_store_n(&b->fresh_slots, b->fresh_slots - 1, __ATOMIC_RELEASE);
        return dst;
    }
    return nullptr;
}

static void* pool_block_at(pool_block* b, u32 k)
{
    u32 slot = b->slot_count - 1 - k;
    return in_use_at(b, slot) ? slot_address(b, slot) : nullptr;
}

// Returns 0 when the address is not a slot start of this block or the slot
// holds no element.
static u32 pool_block_remove(pool_block* b, void* element)
{
    u8* at = (u8*)element;
    size_t span = (size_t)b->slot_count * b->slot_size;
    if (at < b->slots || at >= b->slots + span)
        return 0;
    size_t offset = (size_t)(at - b->slots);
    if (offset % b->slot_size != 0)
        return 0;
    u32 slot = (u32)(offset / b->slot_size);
    if (!b->in_use[slot])
        return 0;
    if (b->slot_destructor)
        b->slot_destructor(element);
    __atomic_store_n(&b->in_use[slot], (u8)0, __ATOMIC_RELEASE);
    return 1;
}

// ---- blocks made ready ahead -------------------------------------------------------
//
// A pool that takes pool_add_hot appends asks for a spare block once its
// newest block is half used. Work items of the process thread pool (at most
// pool_prepare_workers at a time, so that a big block is not kept waiting
// behind a burst of small ones) serve the queue of requests, oldest first,
// and leave each spare in its pool. A work item that finds the queue empty
// waits up to PREPARE_LINGER_MS for the next request: waking it costs the
// asking thread a few microseconds, queueing a new work item several times
// that. The lock below guards the queue, the work items' counts, and every
// pool's spare, prepare_next and spare_making; it is held only for those few
// fields, never while allocating. A pool being destroyed leaves the queue and
// waits while a work item allocates for it, so no work item touches a pool
// that is gone.
#define PREPARE_LINGER_MS 1000

u32 pool_prepare_workers = 2;
u64 pool_spares_linked;
u64 pool_spares_missed;

static CRITICAL_SECTION prepare_lock;
static CONDITION_VARIABLE prepare_wake; // a request for a waiting work item
static pool* prepare_head;  // oldest request
static pool* prepare_tail;
static u32 prepare_workers; // work items queued or running
static u32 prepare_waiting; // of those, waiting for a request
static u32 prepare_making;  // blocks being made now, for pool_prepare_settle

namespace {
struct prepare_static_construction {
    prepare_static_construction()
    {
        cs_init(&prepare_lock, LOCK_POOL_PREPARE);
        InitializeConditionVariable(&prepare_wake);
    }
} construct_prepare;
} // namespace

static void pool_block_free(pool_block* b)
{
    pool_block_destroy(b);
    mem_free(b);
}

static DWORD WINAPI prepare_work(void*)
{
    cs_enter(&prepare_lock);
    for (;;) {
        pool* p = prepare_head;
        if (!p) {
            prepare_waiting++;
            BOOL woken = SleepConditionVariableCS(&prepare_wake, &prepare_lock, PREPARE_LINGER_MS);
            prepare_waiting--;
            if (!woken && !prepare_head) {
                prepare_workers--;
                cs_leave(&prepare_lock);
                return 0;
            }
            continue;
        }
        prepare_head = p->prepare_next;
        if (!prepare_head)
            prepare_tail = nullptr;
        p->prepare_next = nullptr;
        p->spare_making = 1;
        prepare_making++;
        // Fixed at the pool's creation; the pool stays while it is making.
        u32 slots = p->slots_per_block, size = p->slot_size;
        pool_slot_destructor destructor = p->slot_destructor;
        cs_leave(&prepare_lock);

        auto* b = (pool_block*)mem_alloc(sizeof(pool_block));
        pool_block_storage(b, slots, size, destructor, true);

        cs_enter(&prepare_lock);
        p->spare = b;
        p->spare_making = 0;
        prepare_making--;
    }
}

// Called under the pool's lock by the append that asks. Without a work item
// to serve it, the request stays queued for the next one, and the pool
// allocates its own blocks meanwhile.
static void prepare_request(pool* p)
{
    if (!pool_prepare_workers)
        return;
    p->spare_requested = 1;
    cs_enter(&prepare_lock);
    p->prepare_next = nullptr;
    if (prepare_tail)
        prepare_tail->prepare_next = p;
    else
        prepare_head = p;
    prepare_tail = p;
    bool wake = prepare_waiting > 0;
    bool start = !wake && prepare_workers < pool_prepare_workers;
    if (start)
        prepare_workers++;
    cs_leave(&prepare_lock);
    if (wake)
        WakeConditionVariable(&prepare_wake);
    if (start && !QueueUserWorkItem(prepare_work, nullptr, WT_EXECUTEDEFAULT)) {
        cs_enter(&prepare_lock);
        prepare_workers--;
        cs_leave(&prepare_lock);
    }
}

// The spare, when it is ready; called under the pool's lock by the append
// that needs a new block. A request still being served stays: its spare
// serves the block after.
static pool_block* spare_take(pool* p)
{
    if (!p->prepare_ahead)
        return nullptr;
    if (!p->spare_requested || !pool_prepare_workers) {
        __atomic_add_fetch(&pool_spares_missed, 1, __ATOMIC_RELAXED);
        return nullptr;
    }
    cs_enter(&prepare_lock);
    pool_block* b = p->spare;
    if (b) {
        p->spare = nullptr;
        p->spare_requested = 0;
    }
    cs_leave(&prepare_lock);
    __atomic_add_fetch(b ? &pool_spares_linked : &pool_spares_missed, 1, __ATOMIC_RELAXED);
    return b;
}

// The pool leaves the queue, waits while its block is being made, and frees
// its spare.
static void prepare_forget(pool* p)
{
    cs_enter(&prepare_lock);
    pool* previous = nullptr;
    for (pool* q = prepare_head; q; previous = q, q = q->prepare_next) {
        if (q != p)
            continue;
        (previous ? previous->prepare_next : prepare_head) = p->prepare_next;
        if (prepare_tail == p)
            prepare_tail = previous;
        break;
    }
    p->prepare_next = nullptr;
    while (p->spare_making) {
        cs_leave(&prepare_lock);
        Sleep(0);
        cs_enter(&prepare_lock);
    }
    pool_block* spare = p->spare;
    p->spare = nullptr;
    p->spare_requested = 0;
    cs_leave(&prepare_lock);
    if (spare)
        pool_block_free(spare);
}

u32 pool_prepare_settle(u32 timeout_ms)
{
    u64 start = GetTickCount64();
    for (;;) {
        cs_enter(&prepare_lock);
        bool idle = !prepare_head && !prepare_making;
        cs_leave(&prepare_lock);
        if (idle)
            return 1;
        if (GetTickCount64() - start >= timeout_ms)
            return 0;
        Sleep(1);
    }
}

static void pool_first_block(pool* p)
{
    auto* b = (pool_block*)mem_alloc(sizeof(pool_block));
    pool_block_init(p, b, nullptr);
    p->newest = p->oldest = b;
    p->block_count = 1;
}

static pool_block* pool_add_block(pool* p)
{
    pool_block* b = spare_take(p);
    if (b) {
        pool_block_link(p, b, p->newest);
    } else {
        b = (pool_block*)mem_alloc(sizeof(pool_block));
        pool_block_init(p, b, p->newest);
    }
    p->newest = b;
    p->block_count++;
    return b;
}

static void pool_destroy_blocks(pool* p)
{
    pool_block* b = p->newest;
    while (b) {
        pool_block* older = b->older;
        pool_block_free(b);
        b = older;
    }
    p->newest = p->oldest = nullptr;
}

pool* pool_init(pool* p, u32 slots_per_block, u32 slot_size, pool_slot_destructor destructor,
                pool_slot_init init)
{
    memset(p, 0, sizeof *p);
    p->slots_per_block = slots_per_block ? slots_per_block : 1;
    p->slot_size = slot_size ? slot_size : 1;
    p->slot_destructor = destructor;
    p->slot_init = init;
    p->release_timer = HANDLE_NONE;
    cs_init(&p->lock, LOCK_POOL);
    pool_first_block(p);
    __atomic_store_n(&p->generation, next_generation(), __ATOMIC_RELEASE);
    return p;
}

void pool_destroy(pool* p)
{
    bool release_cancelled = false;
    if (p->release_timer != HANDLE_NONE) {
        // Without waiting: this may run inside the timer's own callback.
        DeleteTimerQueueTimer(nullptr, p->release_timer, nullptr);
        p->release_timer = HANDLE_NONE;
        // A handle still here means the timer has not run (its own run takes
        // the handle first): the release ends as cancelled.
        release_cancelled = true;
    }
    prepare_forget(p);
    cs_delete(&p->lock);
    p->count = 0;
    pool_destroy_blocks(p);
    p->block_count = 0;
    if (release_cancelled)
        release_finished();
}

pool* pool_create(u32 slots_per_block, u32 slot_size, pool_slot_destructor destructor,
                  pool_slot_init init)
{
    return pool_init((pool*)mem_alloc(sizeof(pool)), slots_per_block, slot_size, destructor, init);
}

void pool_free(pool* p)
{
    if (!p)
        return;
    pool_destroy(p);
    mem_free(p);
}

static void* pool_append(pool* p, const void* element)
{
    void* slot = pool_block_take(p->newest, element);
    if (!slot)
        slot = pool_block_take(pool_add_block(p), element);
    p->count++;
    // A pool that outgrew its first block keeps its next one coming; one
    // still in its first block (most agents' histories) asks only once it is
    // half used.
    if (p->prepare_ahead && !p->spare_requested &&
        (p->block_count > 1 || p->newest->fresh_slots <= p->newest->slot_count / 2))
        prepare_request(p);
    return slot;
}

void* pool_add(pool* p, const void* element)
{
    cs_enter(&p->lock);
    void* slot = pool_append(p, element);
    cs_leave(&p->lock);
    return slot;
}

void* pool_add_hot(pool* p, const void* element)
{
    cs_enter(&p->lock);
    p->prepare_ahead = 1;
    void* slot = pool_append(p, element);
    cs_leave(&p->lock);
    return slot;
}

void* pool_add_reuse(pool* p, const void* element)
{
    cs_enter(&p->lock);
    void* slot = nullptr;
    for (pool_block* b = p->oldest; b && !slot; b = b->newer)
        slot = pool_block_take_free(b, element);
    if (slot)
        p->count++;
    else
        slot = pool_append(p, element);
    cs_leave(&p->lock);
    return slot;
}

u32 pool_add_many(pool* p, const void* buffer, u32 length)
{
    const u8* at = (const u8*)buffer;
    for (u32 i = 0; i < length / p->slot_size; i++)
        pool_add(p, at + (size_t)i * p->slot_size);
    return 0;
}

u32 pool_copy_into(pool* source, pool* destination)
{
    u32 copied = 0;
    pool_iter it;
    for (void* e = pool_first(source, &it); e; e = pool_next(source, &it)) {
        pool_add(destination, e);
        copied++;
    }
    return copied;
}

u32 pool_remove(pool* p, void* element)
{
    u32 found = 0;
    cs_enter(&p->lock);
    for (pool_block* b = p->oldest; b && !found; b = b->newer)
        found = pool_block_remove(b, element);
    if (found)
        p->count--;
    cs_leave(&p->lock);
    return found;
}

u32 pool_clear(pool* p)
{
    cs_enter(&p->lock);
    // First: a cursor that sees the new generation never touches the old
    // blocks.
    __atomic_store_n(&p->generation, next_generation(), __ATOMIC_RELEASE);
    p->count = 0;
    p->block_count = 0;
    pool_destroy_blocks(p);
    pool_first_block(p);
    cs_leave(&p->lock);
    return 1;
}

void* pool_at(pool* p, u32 global_index)
{
    u32 blocks = p->block_count;
    if (global_index / p->slots_per_block >= blocks)
        return nullptr;
    pool_block* b = p->oldest;
    for (u32 i = global_index / p->slots_per_block; i > 0 && b; i--)
        b = link_acquire(&b->newer);
    return b ? pool_block_at(b, global_index % p->slots_per_block) : nullptr;
}

u32 pool_count(pool* p) { return p->count; }
u32 pool_block_count(pool* p) { return p->block_count; }

static void iter_enter_forward(pool_iter* it, pool_block* b)
{
    it->block = b;
    it->next_slot = b->slot_count - 1;
    it->slots_left = b->slot_count - load_acquire(&b->fresh_slots);
}

static void iter_enter_backward(pool_iter* it, pool_block* b)
{
    it->block = b;
    it->next_slot = load_acquire(&b->fresh_slots);
    it->slots_left = b->slot_count - it->next_slot;
}

void* pool_first(pool* p, pool_iter* it)
{
    it->owner = p;
    iter_enter_forward(it, p->oldest);
    return pool_next(p, it);
}

void* pool_next(pool*, pool_iter* it)
{
    while (it->slots_left != 0) {
        pool_block* b = it->block;
        u32 slot = it->next_slot--;
        it->slots_left--;
        if (it->slots_left == 0) {
            // Elements appended to this block since the walk entered it come
            // before those of any newer block: visit them first, so a walk
            // racing an add never skips an element. The link is read before
            // fresh_slots: a block is linked only after the one before it is
            // full, so a link seen here means the fresh_slots read after it
            // shows every element of this block.
            pool_block* newer = link_acquire(&b->newer);
            u32 fresh_now = load_acquire(&b->fresh_slots);
            if (slot > fresh_now)
                it->slots_left = slot - fresh_now;
            else if (newer)
                iter_enter_forward(it, newer);
        }
        if (in_use_at(b, slot))
            return slot_address(b, slot);
    }
    return nullptr;
}

void* pool_last(pool* p, pool_iter* it)
{
    it->owner = p;
    iter_enter_backward(it, p->newest);
    return pool_prev(p, it);
}

void* pool_prev(pool*, pool_iter* it)
{
    while (it->slots_left != 0) {
        pool_block* b = it->block;
        u32 slot = it->next_slot++;
        it->slots_left--;
        if (it->slots_left == 0 && b->older)
            iter_enter_backward(it, b->older);
        if (in_use_at(b, slot))
            return slot_address(b, slot);
    }
    return nullptr;
}

void pool_cursor_start(pool* p, pool_cursor* c)
{
    c->generation = __atomic_load_n(&p->generation, __ATOMIC_ACQUIRE);
    c->block = link_acquire(&p->oldest);
    c->next_slot = c->block ? (i64)c->block->slot_count - 1 : -1;
}

bool pool_cursor_valid(const pool* p, const pool_cursor* c)
{
    return c->block && __atomic_load_n(&p->generation, __ATOMIC_ACQUIRE) == c->generation;
}

void* pool_cursor_next(pool* p, pool_cursor* c)
{
    if (!pool_cursor_valid(p, c))
        return nullptr;
    for (;;) {
        pool_block* b = c->block;
        // The link first: a newer block is linked only after this one was
        // filled, so once the link is seen, the fresh_slots read after it
        // is final and the drain below leaves nothing of this block behind.
        pool_block* newer = link_acquire(&b->newer);
        // Slots at or above fresh_slots are exposed; a slot's element is
        // stored before fresh_slots moves below it.
        i64 fresh = load_acquire(&b->fresh_slots);
        while (c->next_slot >= fresh) {
            u32 slot = (u32)c->next_slot--;
            if (in_use_at(b, slot))
                return slot_address(b, slot);
        }
        if (!newer)
            return nullptr;
        c->block = newer;
        c->next_slot = (i64)newer->slot_count - 1;
    }
}


u32 pool_copy_out(pool* p, void** out)
{
    cs_enter(&p->lock);
    *out = nullptr;
    u32 bytes = 0;
    if (p->count) {
        u8* buffer = (u8*)mem_alloc((size_t)p->count * p->slot_size);
        pool_iter it;
        for (void* e = pool_first(p, &it); e && bytes < p->count * p->slot_size;
             e = pool_next(p, &it)) {
            memcpy(buffer + bytes, e, p->slot_size);
            bytes += p->slot_size;
        }
        *out = buffer;
    }
    cs_leave(&p->lock);
    return bytes;
}

void pool_sort(pool* p, pool_comparator compare)
{
    cs_enter(&p->lock);
    u32 n = p->count;
    if (n) {
        u8* buffer = (u8*)mem_alloc((size_t)n * p->slot_size);
        void** order = (void**)mem_alloc(2 * (size_t)n * sizeof(void*));
        u32 found = 0;
        pool_iter it;
        for (void* e = pool_first(p, &it); e && found < n; e = pool_next(p, &it)) {
            order[found] = e;
            order[n + found] = e;
            found++;
        }
        qsort(order, found, sizeof(void*), compare);
        for (u32 i = 0; i < found; i++)
            memcpy(buffer + (size_t)i * p->slot_size, order[i], p->slot_size);
        for (u32 i = 0; i < found; i++)
            memcpy(order[n + i], buffer + (size_t)i * p->slot_size, p->slot_size);
        mem_free(order);
        mem_free(buffer);
    }
    cs_leave(&p->lock);
}

static void CALLBACK pool_release_timer(void* context, BOOLEAN)
{
    auto* p = (pool*)context;
    // pool_release stores the timer handle under the lock; passing through
    // the lock once makes sure that store is done before it is taken here.
    cs_enter(&p->lock);
    HANDLE timer = p->release_timer;
    p->release_timer = HANDLE_NONE;
    cs_leave(&p->lock);
    // Without waiting: this is the timer's own callback.
    DeleteTimerQueueTimer(nullptr, timer, nullptr);
    pool_destroy(p);
    mem_free(p);
    release_finished();
}

void pool_release(pool* p)
{
    cs_enter(&p->lock);
    if (!p->release_pending) {
        p->release_pending = 1;
        __atomic_add_fetch(&releases_pending, 1, __ATOMIC_ACQ_REL);
        if (!CreateTimerQueueTimer(&p->release_timer, nullptr, pool_release_timer, p,
                                   pool_release_delay_ms, 0, WT_EXECUTEONLYONCE)) {
            p->release_timer = HANDLE_NONE;
            release_finished();
        }
    }
    cs_leave(&p->lock);
}

u32 pool_releases_pending() { return __atomic_load_n(&releases_pending, __ATOMIC_ACQUIRE); }
