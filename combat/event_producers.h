// The event producers: each turns one captured combat fact into one queued
// combat_event (a slot of an event ring of the combat context, filled,
// stamped and queued to the worker thread). They never process an event
// themselves.
//
// The producers arrive with the event pipeline; until then each does
// nothing and queues nothing (results 0).
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;
struct pool;

// Kind 6: the agent was added.
u32 event_emit_agent_added(agent* a);
// Kind 7: the agent was removed.
u32 event_emit_agent_removed(agent* a);
// Kinds 1 and 2: the agent entered or left combat.
u32 event_emit_enter_combat(agent* a);
u32 event_emit_exit_combat(agent* a);
// Kind 37: the agent's marker (0: none).
u32 event_emit_marker(agent* a, u64 marker);
// Kind 23: the agent's master.
u32 event_emit_master(agent* a);
// A direct hit from source on target (null: the null agent).
u32 event_direct(combat_context* context, agent* source, agent* target, u32 skill_id, i32 amount,
                 i32 barrier, u8 result);
