// The handlers of the incoming game messages that carry combat: skill
// activations, hits the game reports as messages, downs, deaths, rallies,
// crowd control and some placed effects (ids 33, 35, 57, 62, 71 and 84; id
// 32 has a handler that does nothing). The dispatch hook
// (combat/combat_hooks.h) calls the handler msg_handlers holds for the
// message's id, on the game thread that dispatches it.
//
// Each handler reads the payload and the type object of the message this
// thread is dispatching (host/game_messages.h), every field guarded; first
// it checks that the message still has the layout it was written for by
// the field count of the game's type information. A wrong count is reported
// once per handler (debug log and the errors channel) and sets stop_flag;
// that message and every later one with a wrong count are not decoded.
#pragma once

#include "runtime/types.h"

struct combat_context;

void msg_handler_none(u64 payload);
void msg_handler_id33(u64 payload);
void msg_handler_id35(u64 payload);
void msg_handler_id57(u64 payload);
void msg_handler_id62(u64 payload);
void msg_handler_id71(u64 payload);
void msg_handler_id84(u64 payload);

// The messages and the field counts of their layouts.
#define MSG_ID_NONE 32
#define MSG_ID_CAST_STOP 33
#define MSG_ID_ACTIVATION 35
#define MSG_ID_CONTROL 57
#define MSG_ID_COUNTED 62
#define MSG_ID_DODGE 71
#define MSG_ID_COMBAT 84
#define MSG_FIELDS_33 17
#define MSG_FIELDS_35 38
#define MSG_FIELDS_57 62
#define MSG_FIELDS_62 30
#define MSG_FIELDS_71 14
#define MSG_FIELDS_84 22

// Sets the first message handler table's entries: 32 the no-op handler,
// 33, 35, 57, 62, 71 and 84 their handlers. Every other entry stays empty;
// the second table is never filled. Runs on the first game frame; a
// dispatch on another thread sees each entry either empty or set.
void msg_handlers_install(combat_context* context);

// An f32 amount of a game message times scale as the event's i32: truncated
// toward zero, clamped to the i32 range, NaN as 0.
i32 msg_amount(f32 value, f32 scale);
