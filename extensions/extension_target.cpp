#include "extensions/extension_target.h"
#include "extensions/extension_delivery.h"
#include "runtime/core.h"
#include "runtime/memory.h"

#include <cstring>

// The elite field of a target notice says that the source is the target.
#define TARGET_NOTICE_ELITE 1

void extension_queue_target_change(u64 serial)
{
    auto* n = (combat_notification*)mem_alloc(sizeof(combat_notification));
    n->source_present = 1;
    n->source.id = serial;
    n->source.elite = TARGET_NOTICE_ELITE;
    auto* local = (combat_notification*)mem_alloc(sizeof(combat_notification));
    memcpy(local, n, sizeof *n);
    extension_queue_notification(n, EXTENSION_AREA_DELAY_MS, 0);
    extension_queue_notification(local, min_timer_delay, 1);
}
