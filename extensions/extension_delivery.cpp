#include "extensions/extension_delivery.h"
#include "runtime/memory.h"
#include "runtime/time.h"

// A short timer may fire before its creator has stored the handle; the
// callback waits for the store.
static void notification_free(combat_notification* n)
{
    // Without waiting: we run inside it.
    DeleteTimerQueueTimer(nullptr, timer_handle_await(&n->timer, nullptr), nullptr);
    mem_free(n);
}

static notification_observer observer_fn;

void extension_set_notification_observer(notification_observer observer)
{
    observer_fn = observer;
}

u32 extension_queue_notification(combat_notification* n, u32 delay_ms, u32 local)
{
    n->timer = nullptr;
    if (observer_fn)
        observer_fn(n, delay_ms, local);
    WAITORTIMERCALLBACK deliver = local ? extension_deliver_combat_local : extension_deliver_combat;
    HANDLE timer;
    if (!CreateTimerQueueTimer(&timer, nullptr, deliver, n, delay_ms, 0, WT_EXECUTEONLYONCE)) {
        mem_free(n);
        return 0;
    }
    __atomic_store_n(&n->timer, timer, __ATOMIC_RELEASE);
    return 1;
}

void CALLBACK extension_deliver_combat(void* notification, BOOLEAN)
{
    // Delivery to the extensions' combat callbacks arrives with the
    // extension host.
    notification_free((combat_notification*)notification);
}

void CALLBACK extension_deliver_combat_local(void* notification, BOOLEAN)
{
    // Delivery to the extensions' local-combat callbacks arrives with the
    // extension host.
    notification_free((combat_notification*)notification);
}
