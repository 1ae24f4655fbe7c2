// Deliveries to four loaded extensions. Two parts, measured apart:
// - the host's part of one delivery (the name copies, the age rule, the loop
//   with its in-flight counts, the frees), beside the four bare calls it
//   makes, in the same run;
// - the timer path that gets a notification to its delivery: one
//   timer-queue timer per notification, against the due-ordered queue with
//   one timer, both with thousands pending (at 2000 events/s the 2771 ms
//   delay keeps about 5,500 pending), and a burst of due notifications
//   through each to the end.
#include "bench.h"
#include "extensions/extension_delivery.h"
#include "extensions/extension_table.h"
#include "runtime/core.h"
#include "runtime/memory.h"

#include <vector>

#define EXTENSIONS 4

static volatile u64 calls;
// Callback calls, counted across the timer threads.
static u64 call_count;

static void on_combat(combat_event*, agent_info* source, agent_info*, const char*, u64 id, u64)
{
    calls = calls + id + (source && source->name ? (u8)source->name[0] : 0);
    __atomic_add_fetch(&call_count, 1, __ATOMIC_RELAXED);
}

static const char source_name[] = "Source Player Name";
static const char target_name[] = "Target.1234";

static combat_notification* notification_make(u64 id, u64 event_time)
{
    auto* n = (combat_notification*)mem_alloc(sizeof(combat_notification));
    n->id = id;
    n->skill_name = "Skill Name";
    n->source_present = n->target_present = n->event_present = 1;
    n->source.name = source_name;
    n->target.name = target_name;
    n->event.time = event_time;
    return n;
}

// The median ns per delivery over the rounds, the notifications made
// beforehand and untimed.
template <typename Deliver> static double per_delivery(int rounds, int count, Deliver deliver)
{
    std::vector<double> per;
    std::vector<combat_notification*> made(count);
    for (int r = 0; r < rounds; r++) {
        u64 old = time_now_ms() - 10000;
        for (int i = 0; i < count; i++)
            made[i] = notification_make(i, old);
        u64 start = time_qpc(1000000000);
        for (int i = 0; i < count; i++)
            deliver(made[i]);
        per.push_back((double)(time_qpc(1000000000) - start) / count);
    }
    std::sort(per.begin(), per.end());
    return per[per.size() / 2];
}

static void CALLBACK timer_free(void* n, BOOLEAN)
{
    mem_free(n);
}

// ns per CreateTimerQueueTimer with `pending` one-shot timers waiting.
static double timer_create_ns(u32 pending)
{
    std::vector<HANDLE> waiting(pending);
    for (u32 i = 0; i < pending; i++)
        CreateTimerQueueTimer(&waiting[i], nullptr, timer_free, nullptr, 600000, 0, WT_EXECUTEONLYONCE);
    const u32 n = 1000;
    std::vector<HANDLE> made(n);
    u64 start = time_qpc(1000000000);
    for (u32 i = 0; i < n; i++)
        CreateTimerQueueTimer(&made[i], nullptr, timer_free, nullptr, 600000 + i, 0, WT_EXECUTEONLYONCE);
    double ns = (double)(time_qpc(1000000000) - start) / n;
    for (HANDLE h : made)
        DeleteTimerQueueTimer(nullptr, h, INVALID_HANDLE_VALUE);
    for (HANDLE h : waiting)
        DeleteTimerQueueTimer(nullptr, h, INVALID_HANDLE_VALUE);
    return ns;
}

static void queue_drain_wait()
{
    while (extension_delivery_pending())
        Sleep(1);
}

// ns per extension_queue_notification with `pending` already queued, all
// due after the area delay as in the game; the queue is drained before the
// next row.
static double queue_push_ns(u32 pending)
{
    u64 now = time_now_ms();
    for (u32 i = 0; i < pending; i++)
        extension_queue_notification(notification_make(i, now), EXTENSION_AREA_DELAY_MS, 0);
    const u32 n = 1000;
    std::vector<combat_notification*> made(n);
    for (u32 i = 0; i < n; i++)
        made[i] = notification_make(i, now);
    u64 start = time_qpc(1000000000);
    for (u32 i = 0; i < n; i++)
        extension_queue_notification(made[i], EXTENSION_AREA_DELAY_MS, 0);
    double ns = (double)(time_qpc(1000000000) - start) / n;
    queue_drain_wait();
    return ns;
}

static volatile LONG fired;

// A timer of its own per notification: the delivery, then the count.
static void CALLBACK timer_deliver(void* n, BOOLEAN)
{
    extension_deliver_combat((combat_notification*)n);
    InterlockedIncrement(&fired);
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    time_resolve_native();
    g_core.extensions.extension_slots = (extension_slot*)mem_alloc(EXTENSION_SLOTS * sizeof(extension_slot));
    for (u32 i = 0; i < EXTENSIONS; i++) {
        extension_slot* s = &g_core.extensions.extension_slots[i];
        s->size = (u64)GetModuleHandleW(nullptr);
        s->signature = i + 1;
        s->combat = on_combat;
        s->loaded = 1;
    }
    g_core.extensions.extension_slot_count = EXTENSIONS;
    printf("processors: %lu\n", (unsigned long)GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));

    // The four calls alone, on the same notifications, freed the same way.
    double bare = per_delivery(15, 20000, [](combat_notification* n) {
        for (u32 i = 0; i < EXTENSIONS; i++)
            on_combat(&n->event, &n->source, &n->target, n->skill_name, n->id, 1);
        mem_free(n);
    });
    double host = per_delivery(15, 20000, [](combat_notification* n) { extension_deliver_combat(n); });
    bench_report("4 bare callback calls + free (baseline)", bare);
    bench_report("delivery to 4 extensions (host's part + calls)", host);
    bench_report("  host's part alone (difference)", host - bare);

    for (u32 pending : {0u, 1000u, 5500u, 20000u}) {
        char name[96];
        snprintf(name, sizeof name, "one timer per notification, %u pending", pending);
        bench_report(name, timer_create_ns(pending));
    }
    // The queue rows run with the stop flag set: the deliveries still run
    // and free, but call nothing, so the drain between rows is short.
    g_core.stop_flag = 1;
    for (u32 pending : {0u, 1000u, 5500u, 20000u}) {
        char name[96];
        snprintf(name, sizeof name, "due-ordered queue, %u pending", pending);
        bench_report(name, queue_push_ns(pending));
    }
    g_core.stop_flag = 0;

    // A burst of 5,500 notifications due at once, delivered to the four
    // extensions, from queueing to the last delivery freed: per notification.
    // One timer each (deleted once all have fired, as the deliveries would
    // delete their own), against the queue.
    const u32 burst = 5500;
    std::vector<HANDLE> timers(burst);
    fired = 0;
    __atomic_store_n(&call_count, 0, __ATOMIC_RELEASE);
    u64 old = time_now_ms() - 10000;
    u64 start = time_qpc(1000000000);
    for (u32 i = 0; i < burst; i++)
        CreateTimerQueueTimer(&timers[i], nullptr, timer_deliver, notification_make(i, old), 0, 0,
                              WT_EXECUTEONLYONCE);
    while (fired < (LONG)burst)
        Sleep(1);
    for (HANDLE h : timers)
        DeleteTimerQueueTimer(nullptr, h, nullptr);
    bench_report("burst of 5500 due: one timer each (baseline)", (double)(time_qpc(1000000000) - start) / burst);
    u64 by_timers = __atomic_exchange_n(&call_count, 0, __ATOMIC_ACQ_REL);
    start = time_qpc(1000000000);
    old = time_now_ms() - 10000;
    for (u32 i = 0; i < burst; i++)
        extension_queue_notification(notification_make(i, old), 0, 0);
    // The last delivery leaves the queue before it calls: wait for the calls.
    u64 deadline = time_now_ms() + 60000;
    while (__atomic_load_n(&call_count, __ATOMIC_ACQUIRE) < (u64)burst * EXTENSIONS && time_now_ms() < deadline)
        Sleep(1);
    bench_report("burst of 5500 due: the due-ordered queue", (double)(time_qpc(1000000000) - start) / burst);
    u64 by_queue = __atomic_load_n(&call_count, __ATOMIC_ACQUIRE);
    // Both bursts reached the four callbacks with every notification.
    printf("burst calls: one timer each %llu, the queue %llu (of %u)\n", (unsigned long long)by_timers,
           (unsigned long long)by_queue, burst * EXTENSIONS);
    return 0;
}
