#include "extensions/extension_delivery.h"
#include "extensions/extension_calls.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/time.h"

// Room the queues start with, outside the heap: a quiet game never grows
// them, and a queue that empties gives its grown block back.
#define DELIVERY_QUEUE_ROOM 1024
// While a queue is empty its timer waits this long (the longest due time a
// timer takes) before a harmless look.
#define DELIVERY_IDLE_MS 0x7FFFFFFEu

struct delivery_entry {
    u64 due;  // time_now_ms
    combat_notification* n;
};

// Notifications of one kind in due order, as a ring.
struct delivery_queue {
    CRITICAL_SECTION lock;
    delivery_entry* entries;
    u32 head;
    u32 count;
    u32 capacity;
    u32 local;
    HANDLE timer;   // made on the first notification, kept for good
    u64 armed_due;  // what the timer is armed for; 0 while idle
    delivery_entry room[DELIVERY_QUEUE_ROOM];
};

static delivery_queue queues[2];

namespace {
struct delivery_queues_construction {
    delivery_queues_construction()
    {
        for (u32 i = 0; i < 2; i++) {
            cs_init(&queues[i].lock, LOCK_EXTENSION_QUEUE);
            queues[i].entries = queues[i].room;
            queues[i].capacity = DELIVERY_QUEUE_ROOM;
            queues[i].local = i;
        }
    }
} construct_queues;
}

static notification_observer observer_fn;

void extension_set_notification_observer(notification_observer observer)
{
    observer_fn = observer;
}

u32 extension_delivery_pending()
{
    return __atomic_load_n(&queues[0].count, __ATOMIC_ACQUIRE) + __atomic_load_n(&queues[1].count, __ATOMIC_ACQUIRE);
}

static delivery_entry* entry_at(delivery_queue* q, u32 i)
{
    return &q->entries[(q->head + i) % q->capacity];
}

static void queue_grow(delivery_queue* q)
{
    u32 capacity = q->capacity * 2;
    auto* bigger = (delivery_entry*)mem_alloc((size_t)capacity * sizeof(delivery_entry));
    for (u32 i = 0; i < q->count; i++)
        bigger[i] = *entry_at(q, i);
    if (q->entries != q->room)
        mem_free(q->entries);
    q->entries = bigger;
    q->capacity = capacity;
    q->head = 0;
}

static void queue_shrink(delivery_queue* q)
{
    if (q->entries == q->room)
        return;
    mem_free(q->entries);
    q->entries = q->room;
    q->capacity = DELIVERY_QUEUE_ROOM;
    q->head = 0;
}

// Inserts in due order after every entry due no later: the delays of a kind
// are all one, so the place is nearly always the end.
static void queue_insert(delivery_queue* q, u64 due, combat_notification* n)
{
    if (q->count == q->capacity)
        queue_grow(q);
    u32 at = q->count;
    while (at && entry_at(q, at - 1)->due > due) {
        *entry_at(q, at) = *entry_at(q, at - 1);
        at--;
    }
    *entry_at(q, at) = {due, n};
    q->count++;
}

// Removes the entry at position i (the newest one when arming failed).
static void queue_remove_at(delivery_queue* q, u32 i)
{
    for (; i + 1 < q->count; i++)
        *entry_at(q, i) = *entry_at(q, i + 1);
    q->count--;
}

static void CALLBACK delivery_drain(void* queue, BOOLEAN);

// Arms the queue's timer for due; under the queue's lock, so that two
// arms never land out of order.
static BOOL queue_arm(delivery_queue* q, u64 due, u64 now)
{
    DWORD delay = due > now ? (DWORD)(due - now) : 0;
    BOOL ok;
    if (!q->timer)
        ok = CreateTimerQueueTimer(&q->timer, nullptr, delivery_drain, q, delay, DELIVERY_IDLE_MS, 0);
    else
        ok = ChangeTimerQueueTimer(nullptr, q->timer, delay, DELIVERY_IDLE_MS);
    if (ok)
        q->armed_due = due;
    return ok;
}

u32 extension_queue_notification(combat_notification* n, u32 delay_ms, u32 local)
{
    n->timer = nullptr;
    if (observer_fn)
        observer_fn(n, delay_ms, local);
    delivery_queue* q = &queues[local ? 1 : 0];
    u64 now = time_now_ms();
    u64 due = now + delay_ms;
    cs_enter(&q->lock);
    queue_insert(q, due, n);
    BOOL ok = TRUE;
    if (!q->armed_due || due < q->armed_due)
        ok = queue_arm(q, due, now);
    if (!ok) {
        for (u32 i = q->count; i--;) {
            if (entry_at(q, i)->n == n) {
                queue_remove_at(q, i);
                break;
            }
        }
    }
    cs_leave(&q->lock);
    if (!ok) {
        mem_free(n);
        return 0;
    }
    return 1;
}

// Delivers every entry that is due, one at a time outside the lock, then
// arms the timer for the next one (or lets it idle).
static void CALLBACK delivery_drain(void* queue, BOOLEAN)
{
    auto* q = (delivery_queue*)queue;
    for (;;) {
        cs_enter(&q->lock);
        u64 now = time_now_ms();
        if (q->count && q->entries[q->head].due <= now) {
            combat_notification* n = q->entries[q->head].n;
            q->head = (q->head + 1) % q->capacity;
            q->count--;
            cs_leave(&q->lock);
            if (q->local)
                extension_deliver_combat_local(n);
            else
                extension_deliver_combat(n);
            continue;
        }
        if (q->count) {
            queue_arm(q, q->entries[q->head].due, now);
        } else {
            queue_shrink(q);
            q->armed_due = 0;
            ChangeTimerQueueTimer(nullptr, q->timer, DELIVERY_IDLE_MS, DELIVERY_IDLE_MS);
        }
        cs_leave(&q->lock);
        return;
    }
}

// The name copies the callbacks get for one call.
static char* name_copy(const char* name)
{
    if (!name)
        return nullptr;
    size_t length = strlen(name);
    auto* copy = (char*)mem_alloc(length + 1);
    mem_copy_small(copy, name, length);
    return copy;
}

// Wrap-safe on the 32-bit multimedia timer: the event's stamp is the low
// bits of time_now_ms, or an extension's own timeGetTime.
static bool event_too_young(const combat_event* e)
{
    i32 age = (i32)((u32)time_now_ms() - (u32)e->time);
    return age < EXTENSION_DELIVERY_MIN_AGE_MS;
}

static void deliver(combat_notification* n, u32 local)
{
    bool dropped = !local && n->event_present && event_too_young(&n->event);
    if (!dropped && !__atomic_load_n(&g_core.stop_flag, __ATOMIC_ACQUIRE)) {
        char* source_name = n->source_present ? name_copy(n->source.name) : nullptr;
        char* target_name = n->target_present ? name_copy(n->target.name) : nullptr;
        if (n->source_present)
            n->source.name = source_name;
        if (n->target_present)
            n->target.name = target_name;
        extension_call_combat(local, n->event_present ? &n->event : nullptr,
                              n->source_present ? &n->source : nullptr, n->target_present ? &n->target : nullptr,
                              n->skill_name, n->id);
        mem_free(source_name);
        mem_free(target_name);
    }
    mem_free(n);
}

void extension_deliver_combat(combat_notification* n)
{
    deliver(n, 0);
}

void extension_deliver_combat_local(combat_notification* n)
{
    deliver(n, 1);
}
