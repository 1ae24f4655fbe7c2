// What the model hands to the extensions, packed as the extension
// interface's records: processed combat events and news of squad members
// become combat_notification records with agent_info descriptions, each
// delivered once due by its kind's queue (extensions/extension_delivery.h). The
// model reaches these through its outputs table (combat/combat_outputs.h).
#pragma once

#include "runtime/types.h"

struct agent;
struct agent_info;
struct combat_context;
struct combat_event;

// The extension interface's description of the agent. Players outside the
// squad are described without their identity: no name, the profession as
// id.
void agent_descriptor(const agent* a, agent_info* out);

// Hand-off of a processed event: a combat_notification with the event's
// first 64 bytes, the skill name and the two agent descriptions (a side
// without agent is described by the event's raw id and an empty name),
// numbered by the context's area_sequence and delivered to the combat
// callbacks EXTENSION_AREA_DELAY_MS later. The local one is numbered by
// local_sequence, describes both sides (the null agent for none) and goes
// to the local-combat callbacks after min_timer_delay. Returns 1 when
// queued; when the queue's timer cannot be armed the notification is freed.
u32 extension_queue_combat(combat_context* context, const combat_event* e, agent* source, agent* target);
u32 extension_queue_combat_local(combat_context* context, const combat_event* e, agent* source,
                                 agent* target);

// News of a squad member, when an extension has a combat callback: a
// notification without event after the area delay (and, for the own agent,
// a copy to the local-combat callbacks after the local delay). A member
// that joined or left (state: its new squad state) is described as source
// {name, serial, state in the profession field, team} and target {account,
// game id, profession, elite, self flag, subgroup in the team field}; a
// departure as source {empty name, serial} and target {empty name, game id,
// self flag}.
void extension_queue_agent_news(agent* a, u32 state, u32 departure);
