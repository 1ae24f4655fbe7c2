// Delivery of combat events and agent news to the extensions' combat and
// local-combat callbacks: the records handed over and the timer callbacks
// that deliver them.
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

// One pending delivery. Without an event (event_present 0) it carries agent
// news, whose descriptions the agent lifecycle defines.
struct combat_notification {
    u64 id;                // the sequence number passed to the callback
    const char* skill_name;
    HANDLE timer;          // the one-shot timer that delivers it
    u16 source_present;
    agent_info source;
    u16 target_present;
    agent_info target;
    u16 event_present;
    combat_event event;    // a copy of the event's first 64 bytes
};

// Arms a one-shot timer-queue timer of delay_ms that hands the notification
// to the combat callbacks (local 0) or the local-combat callbacks (local 1).
// The notification then belongs to the delivery, which frees it. When no
// timer can be made the notification is freed at once; returns 0 then, 1
// when armed.
u32 extension_queue_notification(combat_notification* n, u32 delay_ms, u32 local);
// Test seam: sees every notification handed to extension_queue_notification,
// before its timer is armed (null: none).
typedef void (*notification_observer)(const combat_notification* n, u32 delay_ms, u32 local);
void extension_set_notification_observer(notification_observer observer);

// The timer callbacks: deliver the notification and free it. The calls into
// the extensions arrive with the extension host; until then the notification
// is only freed (with its timer).
void CALLBACK extension_deliver_combat(void* notification, BOOLEAN fired);
void CALLBACK extension_deliver_combat_local(void* notification, BOOLEAN fired);
