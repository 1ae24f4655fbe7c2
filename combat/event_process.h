// Event processing on the worker thread: every queued combat_event is
// completed (categories, derived bytes, serials), lets the fight target be
// set, is accounted to the agents' statistics, written as a coloured line to
// the message log, appended to the fight, fight-log and map-log lists and
// handed to the extensions; then its slot is zero-filled and returned to its
// ring. Local events (the game's own combat text about the own character)
// take a shorter road of their own.
//
// Everything here runs on the one worker thread, one event at a time, in the
// order the producers queued them. It takes the fight lock (fight target and
// list appends), the agent locks of the target-engaged rule (after leaving
// the fight lock), the message-log lock and the pool locks.
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;
struct combat_event;

// The APC routines of area and local events; the argument is the slot.
void CALLBACK event_apc(ULONG_PTR slot);
void CALLBACK event_local_apc(ULONG_PTR slot);

// Fills the category and the derived fields of the event from its agents
// (null agents for none); prefilled events keep their derived bytes. Then
// writes the serials, ids and master ids of both sides unless a side holds
// a value.
void event_classify(combat_context* context, combat_event* e, agent* source, agent* target);
// The full road of one area event; releases its slot to the area ring.
void event_process(combat_context* context, combat_event* e);
// The road of one local event; releases its slot to the local ring.
void event_process_local(combat_context* context, combat_event* e);
