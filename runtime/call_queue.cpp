#include "runtime/call_queue.h"
#include "runtime/memory.h"

#include <cstddef>

// The producers' claim, the consumer's position and the count of runs each
// sit on a cache line of their own: a line apart from everything else, as
// neither the heap nor static storage aligns them to lines.
MEM_FIELDS_LINE_APART(call_queue_segment, cells, tail);
MEM_FIELDS_LINE_APART(call_queue_segment, tail, head);
MEM_FIELDS_LINE_APART(call_queue, produce, done);

// Set in a segment's tail when it is closed: every later compare-exchange on
// the tail fails, so no claim can land in it after the next segment opened.
#define CALL_QUEUE_CLOSED (1ull << 63)
// A claimed cell whose producer has not yet published it is waited for this
// many pauses before the run ends and leaves it to the next run.
#define CALL_QUEUE_UNPUBLISHED_SPINS 4096

static call_queue_segment* segment_make(u64 room, u64 base)
{
    auto* s = (call_queue_segment*)mem_alloc(sizeof(call_queue_segment));
    s->cells = (call_queue_cell*)mem_alloc(room * sizeof(call_queue_cell));
    s->base = base;
    s->mask = room - 1;
    s->head = s->tail = 0;
    // A cell at position p is free for the claim of p when its sequence is p.
    for (u64 i = 0; i < room; i++)
        s->cells[i].sequence = i;
    return s;
}

static call_queue_segment* segment_current(call_queue* q)
{
    // Sequentially consistent throughout, like the claim: see call_queue_pushed.
    call_queue_segment* s = __atomic_load_n(&q->produce, __ATOMIC_SEQ_CST);
    if (s)
        return s;
    srw_enter_exclusive(&q->grow_lock, LOCK_CALL_QUEUE);
    if (!q->produce) {
        s = segment_make(q->first_room ? q->first_room : CALL_QUEUE_FIRST_ROOM, 0);
        // The consumer starts from first; it is set before any push can land.
        __atomic_store_n(&q->first, s, __ATOMIC_RELEASE);
        __atomic_store_n(&q->produce, s, __ATOMIC_SEQ_CST);
    }
    srw_leave_exclusive(&q->grow_lock);
    return __atomic_load_n(&q->produce, __ATOMIC_SEQ_CST);
}

// Closes the full segment s and opens one twice its size after it, unless
// another producer already did.
static void segment_grow(call_queue* q, call_queue_segment* s)
{
    srw_enter_exclusive(&q->grow_lock, LOCK_CALL_QUEUE);
    if (__atomic_load_n(&q->produce, __ATOMIC_ACQUIRE) == s) {
        u64 claimed = __atomic_fetch_or(&s->tail, CALL_QUEUE_CLOSED, __ATOMIC_ACQ_REL) & ~CALL_QUEUE_CLOSED;
        call_queue_segment* next = segment_make((s->mask + 1) * 2, s->base + claimed);
        __atomic_store_n(&s->next, next, __ATOMIC_RELEASE);
        __atomic_store_n(&q->produce, next, __ATOMIC_SEQ_CST);
        __atomic_add_fetch(&q->growths, 1, __ATOMIC_RELAXED);
    }
    srw_leave_exclusive(&q->grow_lock);
}

u64 call_queue_push(call_queue* q, PAPCFUNC call, ULONG_PTR argument)
{
    for (;;) {
        call_queue_segment* s = segment_current(q);
        u64 position = __atomic_load_n(&s->tail, __ATOMIC_RELAXED);
        while (!(position & CALL_QUEUE_CLOSED)) {
            call_queue_cell* cell = &s->cells[position & s->mask];
            u64 sequence = __atomic_load_n(&cell->sequence, __ATOMIC_ACQUIRE);
            i64 lag = (i64)(sequence - position);
            if (lag == 0) {
                // In one total order with call_queue_pushed: a consumer
                // that looks at the queue after setting a flag sees this
                // claim, or the producer sees the flag (the same instruction
                // on x86).
                if (__atomic_compare_exchange_n(&s->tail, &position, position + 1, true, __ATOMIC_SEQ_CST,
                                                __ATOMIC_RELAXED)) {
                    cell->call = call;
                    cell->argument = argument;
                    __atomic_store_n(&cell->sequence, position + 1, __ATOMIC_RELEASE);
                    return s->base + position + 1;
                }
                // position now holds the tail another producer moved on.
            } else if (lag < 0) {
                // The cell still holds a call of the lap before: full.
                segment_grow(q, s);
                break;
            } else {
                position = __atomic_load_n(&s->tail, __ATOMIC_RELAXED);
            }
        }
        // Closed: the grower stores the next segment before it lets go of
        // the lock, so taking the lock waits for it.
        if (__atomic_load_n(&q->produce, __ATOMIC_ACQUIRE) == s) {
            srw_enter_shared(&q->grow_lock, LOCK_CALL_QUEUE);
            srw_leave_shared(&q->grow_lock);
        }
    }
}

u32 call_queue_run(call_queue* q)
{
    if (__atomic_exchange_n(&q->running, 1u, __ATOMIC_ACQUIRE))
        return 0;
    u32 ran = 0;
    call_queue_segment* s = q->consume;
    if (!s)
        s = q->consume = __atomic_load_n(&q->first, __ATOMIC_ACQUIRE);
    u32 spins = 0;
    while (s) {
        u64 position = s->head;
        call_queue_cell* cell = &s->cells[position & s->mask];
        if (__atomic_load_n(&cell->sequence, __ATOMIC_ACQUIRE) == position + 1) {
            PAPCFUNC call = cell->call;
            ULONG_PTR argument = cell->argument;
            // Free for the claim one lap later.
            __atomic_store_n(&cell->sequence, position + s->mask + 1, __ATOMIC_RELEASE);
            s->head = position + 1;
            call(argument);
            __atomic_store_n(&q->done, s->base + position + 1, __ATOMIC_RELEASE);
            ran++;
            spins = 0;
            continue;
        }
        u64 tail = __atomic_load_n(&s->tail, __ATOMIC_ACQUIRE);
        if ((tail & CALL_QUEUE_CLOSED) && (tail & ~CALL_QUEUE_CLOSED) == position) {
            call_queue_segment* next = __atomic_load_n(&s->next, __ATOMIC_ACQUIRE);
            if (next) {
                s = q->consume = next;
                continue;
            }
            // Closed, the next one not linked yet: the grower is inside its lock.
        } else if ((tail & ~CALL_QUEUE_CLOSED) == position) {
            break; // empty
        }
        if (++spins > CALL_QUEUE_UNPUBLISHED_SPINS)
            break;
        YieldProcessor();
    }
    __atomic_store_n(&q->running, 0u, __ATOMIC_RELEASE);
    return ran;
}

u64 call_queue_pushed(call_queue* q)
{
    call_queue_segment* s = __atomic_load_n(&q->produce, __ATOMIC_SEQ_CST);
    if (!s)
        return 0;
    return s->base + (__atomic_load_n(&s->tail, __ATOMIC_SEQ_CST) & ~CALL_QUEUE_CLOSED);
}

u64 call_queue_done(call_queue* q)
{
    return __atomic_load_n(&q->done, __ATOMIC_ACQUIRE);
}

u64 call_queue_growths(call_queue* q)
{
    return __atomic_load_n(&q->growths, __ATOMIC_RELAXED);
}
