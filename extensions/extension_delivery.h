// Delivery of combat events and agent news to the extensions' combat and
// local-combat callbacks: the records handed over, the queues that hold
// them until they are due, and the delivery itself.
//
// Each notification is due a fixed delay after it is queued (2771 ms for the
// combat callbacks, min_timer_delay for the local ones). A timer per
// notification would cost the queueing thread (the APC thread) more the more
// are pending: the timer queue keeps its timers in a sorted list. So each
// kind has one queue in due order and one timer-queue timer that drains what
// is due and is armed again for the next one: no delivery runs before its
// due time, and deliveries of one kind run one after another.
#pragma once

#include "combat/combat_event.h"
#include "runtime/types.h"

// The 32-byte description of an agent handed to the combat callbacks; its
// offsets are part of the extension interface.
struct agent_info {
    const char* name;  // UTF-8, or null
    u64 id;            // the agent's serial; the raw id of the event without a record
    u32 prof;          // profession, or species or gadget id (0xFFFF0000 or-ed in for gadgets and attack targets)
    u32 elite;         // elite specialisation of players; 0xFFFFFFFF for other kinds
    u32 self;          // 1 for the own agent
    u16 team;
    u16 padding;
};
static_assert(sizeof(agent_info) == 32, "agent_info is 32 bytes");
static_assert(offsetof(agent_info, id) == 8 && offsetof(agent_info, prof) == 16 &&
              offsetof(agent_info, elite) == 20 && offsetof(agent_info, self) == 24 &&
              offsetof(agent_info, team) == 28);

// The delay of area deliveries and of agent news.
#define EXTENSION_AREA_DELAY_MS 2771
// An event younger than this when its delivery is due is dropped: its time
// stamp says it was queued late, and the extensions expect events no newer.
#define EXTENSION_DELIVERY_MIN_AGE_MS 2371

// One pending delivery. Without an event (event_present 0) it carries agent
// news, whose descriptions the agent lifecycle defines.
struct combat_notification {
    u64 id;                // the sequence number passed to the callback
    const char* skill_name;
    HANDLE timer;          // unused: the queue's timer delivers it (kept null)
    u16 source_present;
    agent_info source;
    u16 target_present;
    agent_info target;
    u16 event_present;
    combat_event event;    // a copy of the event's first 64 bytes
};
static_assert(sizeof(combat_notification) == 232);
static_assert(offsetof(combat_notification, skill_name) == 8 && offsetof(combat_notification, timer) == 16 &&
              offsetof(combat_notification, source_present) == 24 && offsetof(combat_notification, source) == 32 &&
              offsetof(combat_notification, target_present) == 64 && offsetof(combat_notification, target) == 72 &&
              offsetof(combat_notification, event_present) == 104 && offsetof(combat_notification, event) == 112);

// Queues the notification for the combat callbacks (local 0) or the
// local-combat callbacks (local 1), due delay_ms from now. It belongs to
// the delivery from then on, which frees it. Returns 1 when queued; when the
// queue's timer cannot be armed the notification is freed at once and 0
// returned.
u32 extension_queue_notification(combat_notification* n, u32 delay_ms, u32 local);
// Test seam: sees every notification handed to extension_queue_notification,
// before it is queued (null: none).
typedef void (*notification_observer)(const combat_notification* n, u32 delay_ms, u32 local);
void extension_set_notification_observer(notification_observer observer);
// Notifications queued and not yet delivered, of both kinds.
u32 extension_delivery_pending();

// One due notification: to every extension's combat callback, with the
// names copied for the call, unless stop_flag is set or its event (when it
// has one) is younger than EXTENSION_DELIVERY_MIN_AGE_MS (wrap-safe on the
// multimedia timer); then the copies and the notification are freed. The
// local one is the same for the local-combat callbacks, without the age
// rule.
void extension_deliver_combat(combat_notification* n);
void extension_deliver_combat_local(combat_notification* n);
