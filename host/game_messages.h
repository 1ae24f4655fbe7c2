// The game message being dispatched on this thread, and the game's type
// information of a message.
//
// The two dispatch sites record the message before the game's own handler
// runs; the hooks and message handlers that run later during the same
// message's handling, on the same thread, read it back. The game dispatches
// on more than one thread, so the record is per thread: a TLS slot, since a
// thread_local of the toolchain allocates on a thread's first use (on the
// game's thread, inside its code). g_core.hooks keeps the last message any
// thread dispatched, for readers outside the game process's threads.
//
// A message's type object leads to its layout record: the u64 at +72 is a
// descriptor, whose u64 at +8 is the record; the record holds the message id
// (u32 at +16) and the number of fields of the layout (u32 at +32). Every
// step is a guarded read.
#pragma once

#include "runtime/types.h"

#define GAME_MESSAGE_TYPE_DESCRIPTOR 72
#define GAME_MESSAGE_DESCRIPTOR_RECORD 8
#define GAME_MESSAGE_RECORD_ID 16
#define GAME_MESSAGE_RECORD_FIELDS 32
// The dispatch sites' frame holds the payload pointer 24 bytes below rbp.
#define GAME_MESSAGE_FRAME_PAYLOAD (-24)

// Records the message of this thread (payload 0: none is dispatched), and
// copies both into g_core.hooks. Any thread; no lock.
void game_message_set(u64 type, u64 payload);
// This thread's message payload and type object; 0 before the thread's
// first dispatch.
u64 game_message_current();
u64 game_message_type_current();

// The message id and the field count of a type object; 0 for a null object
// or when a step of the chain cannot be read.
u32 game_message_id(u64 type);
u32 game_message_field_count(u64 type);
