// The queue of requests for game texts (names of skills, species, gadgets
// and maps). Any thread queues a request; the game decodes texts only on its
// own thread, so the frame-end hook drains the queue there once per frame
// and hands each request to the game, which answers through the queue's
// receive callback.
#pragma once

#include "host/game_calls.h"
#include "runtime/types.h"

struct slot_ring;

// Kinds of request target.
#define TEXT_TARGET_SKILL_ROW 0
#define TEXT_TARGET_NAMED_RECORD 1
#define TEXT_TARGET_BUFFER 2

// One request (40 bytes, zero-filled by mem_alloc).
struct text_request {
    text_request* next; // the next older request
    void* target;       // what the text is for: its owner's record of the kind, or a plain buffer
    u32 id;             // the skill, species, gadget or map id
    u32 kind;           // TEXT_TARGET_*
    u32 code;           // the game's text code
    u32 size;           // size of a plain buffer target; 0 (the receiver then uses its default, 128)
    void* agent;        // an agent whose name the text also becomes; null
};

static_assert(sizeof(text_request) == 40, "a text request is 40 bytes");

// The slot ring the queue keeps for text work: 784-byte slots, step 512.
#define TEXT_RING_SLOT_BYTES 784
#define TEXT_RING_STEP 512

// Marks a target whose text cannot be asked for (no id or no code) as
// requested, so that it is not asked again.
typedef void (*text_mark_fn)(u32 kind, void* target);

struct text_queue {
    text_request* head;    // newest request; null when empty
    slot_ring* ring;       // created by text_queue_init; not used by the queue operations
    CRITICAL_SECTION lock; // guards head and the list
    // What the targets' owner does with them, set by the start-up after
    // text_queue_init (the queue knows its targets only by kind): the game's
    // answer to each request, and the mark of a target not asked for. Null
    // until then: requests are then dropped and nothing is marked.
    text_callback receive;
    text_mark_fn mark_requested;
};

extern text_queue g_text_queue;

// Zero-fills the queue, creates its ring and its lock (during core_init).
void text_queue_init(text_queue* queue);

// Queues a request for the text with code for target. With id or code 0,
// nothing is queued and the target is only marked as requested
// (mark_requested with the kind and the target), so it keeps the text it
// has. Nothing for a null target. Returns 1. Any thread.
u32 text_request_add(text_queue* queue, u32 id, u32 kind, u32 code, void* target);
// The same for a target of size bytes (0: the receiver's default) that is
// also, or only, an agent's name: the receiver then writes the name only
// while that agent is still a live record.
u32 text_request_add_sized(text_queue* queue, u32 id, u32 kind, u32 code, void* target, u32 size,
                           void* agent);

// Hands every queued request to the game, newest first: each request whose
// code has a text handle goes to the game's text request with the queue's
// receive as the callback (the request is then the callback's, or the
// game's when the call faulted); a request without a handle, one the game
// could not be asked for, or any request while receive is null, is freed. Returns the number of requests handed on or
// dropped. Game thread only. The list is taken from the queue under the
// lock, and the game is called after the lock is left, so that no lock is
// held across a call that may fault.
u32 text_queue_drain(text_queue* queue);
