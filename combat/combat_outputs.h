// What the model hands to its outputs, and the table it hands it through.
//
// The model (combat tracking and the statistics) sits below its outputs:
// the combat log file and the extensions. It never includes them; it calls
// the table in its combat context, which system_objects_init fills with
// their implementations. An entry left empty turns that output off: nothing
// is handed over, and what would have been handed over is freed, so that
// the model behaves the same with or without it.
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;
struct combat_event;
struct id_name_record;
struct pool;

// A finished log: a squad fight's (fight_stop) or a whole-map recording's
// (the end of the own agent). Whoever it is handed to owns all of it but
// the target record.
struct finished_log {
    pool* events;                  // 120-byte combat events, the log's header events first
    pool* rows;                    // log_row records (combat/fight.h), in the order their agents were logged
    u32 target_state;              // LOG_TYPE_MAP for a whole-map recording
    u32 target_species;            // LOG_TYPE_MAP for a whole-map recording
    u32 runon_species;
    id_name_record* target_record; // names the log's folder; not handed over
    wchar_t* self_name;            // NAME_BUFFER_BYTES, or null for none
    wchar_t* guild_name;           // NAME_BUFFER_BYTES, or null for none
};

struct combat_outputs {
    // The combat log: saves the log of this context, which it owns from the
    // call on.
    void (*log_save)(combat_context* context, finished_log* log);
    // The extensions' combat callbacks get a processed event after the area
    // delay, the local-combat callbacks one of the own agent after the local
    // delay; an agent may be null, the event's raw ids then stand for it.
    // 1 when the delivery is armed.
    u32 (*extension_queue_combat)(combat_context* context, const combat_event* e, agent* source, agent* target);
    u32 (*extension_queue_combat_local)(combat_context* context, const combat_event* e, agent* source,
                                        agent* target);
    // News of a squad member for the same callbacks: it joined (state 1) or
    // left (state 0) the squad, or, with departure, its record goes.
    void (*extension_queue_agent_news)(agent* a, u32 state, u32 departure);
    // News of a new selected target for the same callbacks: a notice with
    // the target's serial after the area delay, its copy to the
    // local-combat callbacks after the local delay.
    void (*extension_queue_target_change)(u64 serial);
    // A returning squad member's details window: the window's panel record is
    // looked up among the open details windows and, when it still shows the
    // agent's (restored) serial, pointed at the new record and linked from
    // it. 1 when it was relinked; without the entry nothing is relinked.
    u32 (*detail_relink)(void* panel, agent* a);
};

// The hand-overs through the context's table. Without an entry they do
// nothing but free what would have been handed over; the queueing ones
// then return 0.
void combat_output_log(combat_context* context, finished_log* log);
u32 combat_output_event(combat_context* context, const combat_event* e, agent* source, agent* target);
u32 combat_output_event_local(combat_context* context, const combat_event* e, agent* source, agent* target);
void combat_output_agent_news(combat_context* context, agent* a, u32 state, u32 departure);
void combat_output_target_change(combat_context* context, u64 serial);
