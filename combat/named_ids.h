// Named ids: species, gadgets and maps whose names are fetched from the game,
// shown as the id's decimal text until the name arrives; and the name
// requests they share with the skill rows.
//
// Records are written by the worker thread, the game thread (text_received)
// and the windows without a lock: a name is replaced in place, and the
// buffer stays terminated throughout.
#pragma once

#include "runtime/types.h"

struct combat_context;
struct text_request;

// Name states of skill rows and named ids.
#define NAME_STATE_IDLE 0
#define NAME_STATE_REQUESTED 1
#define NAME_STATE_ARRIVED 2

// A name request that came back empty is repeated no sooner than this...
#define NAME_RETRY_MS 2000
// ...and no name is asked for more often than this.
#define NAME_TRIES_MAX 10
// The longest UTF-8 text a received name becomes before it is cut to its
// target.
#define NAME_UTF8_MAX 384
// A target's size when the request gives none.
#define NAME_TARGET_DEFAULT_BYTES 128
#define ID_NAME_BYTES 128

// A named id: a species, gadget or map whose name is fetched from the game.
struct id_name_record {
    u64 name_build;   // the game's build value when the name arrived
    u64 request_time; // ms of the last request; 0 when none is outstanding
    u32 id;
    u16 name_state;   // NAME_STATE_*
    u8 tries;
    char name[ID_NAME_BYTES]; // the id as decimal text until the game's name arrives
};
static_assert(sizeof(id_name_record) == 152, "the named-id lists hold 152-byte records");

// The record of the id in the list, else the default record; id 0 gives the
// default record.
id_name_record* id_name_find(combat_context* context, u32 id, u32 list);
// Appends a record with the id and its decimal text and returns the list's
// copy.
id_name_record* id_name_add(combat_context* context, u32 id, u32 list);
// The id's record in the list, created when missing (id 0 gives the default
// record); a record still idle gets a name request with the game's text
// code and the request kind (TEXT_TARGET_*). Finding and creating are one
// step under the list's lock, so one id never gets two records.
id_name_record* id_name_get(combat_context* context, u32 id, u32 code, u32 kind, u32 list);

// The request rule of skill rows and named ids: nothing while a request is
// outstanding or the name has arrived, nothing for NAME_RETRY_MS after an
// empty reply, nothing after NAME_TRIES_MAX requests; otherwise the state
// becomes requested, the tries count up and a text request is queued.
// Returns 1 when a request was queued (or the target marked requested).
u32 name_request(u16* state, u64* request_time, u8* tries, u32 id, u32 kind, u32 code,
                 void* target);

// Writes text into a buffer of size bytes that other threads may be reading:
// at most size - 1 bytes, cut before a UTF-8 character that would not fit
// whole, and never a byte other than 0 at the last position, so a reader
// always meets a terminator inside the buffer. Returns the bytes written.
u32 name_store(char* buffer, u32 size, const char* text);
// Publishes a fresh zeroed buffer of bytes in *slot when it is still null,
// with one compare-exchange; a buffer that lost the race is freed. Returns
// the buffer in the slot.
char* name_buffer_publish(char** slot, u32 bytes);

// The text queue's mark for a target it has nothing to ask the game for:
// a skill row's or a named record's name state becomes requested; a plain
// buffer (or an unknown kind) is left as it is, since it has no state and
// writing one would overwrite its text.
void text_target_mark_requested(u32 kind, void* target);

// The callback of every name request, on the game thread, with the decoded
// UTF-16 text: stores the name in the request's target (and in its agent's
// name), or, for an empty text, makes the target ready for a retry after
// NAME_RETRY_MS. It owns and frees the request.
void text_received(text_request* request, const wchar_t* text);
