// A first-in first-out queue of calls (a function and its argument) that any
// number of threads fill and one thread at a time runs.
//
// Filling makes no system call and takes no lock: a producer claims the next
// cell of the current segment with one compare-exchange and publishes it with
// one store, so the cost on a game thread is a few cache lines. A segment
// that is full is closed and a segment twice its size follows it; only that
// growth takes the grow lock and allocates. Nothing is ever refused or lost.
// The consumer runs the cells in claim order, a closed segment to its end
// before the next, so a call that happens after another (on one thread, or
// after a hand-over between threads) always runs after it.
//
// The queue works from zero-filled static storage: the first push makes the
// first segment. Segments are never freed (a producer may still be reading a
// closed one); a queue only grows when its consumer falls a whole segment
// behind, so what it holds is at most twice its largest backlog, rounded up.
#pragma once

#include "runtime/types.h"

// Cells of the first segment unless the queue says otherwise.
#define CALL_QUEUE_FIRST_ROOM 4096u

struct call_queue_cell {
    u64 sequence; // position + 1 once published; position + room once run
    PAPCFUNC call;
    ULONG_PTR argument;
};

// The producers' claim (tail), the fields the consumer reads for every call
// (mask, cells) and the consumer's position (head) lie at least a cache line
// apart, whatever the alignment the allocator gives the segment: sharing a
// line, every claim would take it from the consumer's core and back.
struct call_queue_segment {
    call_queue_segment* next; // the segment that follows once this one is closed
    u64 base;                 // queue position of the first cell
    u64 mask;                 // room - 1; room is a power of two
    call_queue_cell* cells;
    u8 pad0[64];
    u64 tail; // next position to claim; CALL_QUEUE_CLOSED set once closed
    u8 pad1[64];
    u64 head; // next position to run, the consumer's alone
};

struct call_queue {
    call_queue_segment* produce; // where producers claim
    call_queue_segment* first;   // where the consumer starts
    call_queue_segment* consume; // the consumer's alone
    SRWLOCK grow_lock;           // a slim lock needs no set-up, unlike a critical section
    u32 first_room;              // 0: CALL_QUEUE_FIRST_ROOM; else a power of two
    u32 running;                 // a consumer is inside call_queue_run
    u64 growths;
    u8 pad[24];
    u64 done; // calls run so far
};

// Appends a call. Never fails. Returns the number of calls pushed up to and
// including this one.
u64 call_queue_push(call_queue* q, PAPCFUNC call, ULONG_PTR argument);
// Runs every published call in order until the queue is empty or the next
// claimed cell is not published yet (its producer is between its two
// stores; a later run takes it). A call pushed by a running call runs in the
// same pass. Returns the number run; 0 at once when another run is in
// progress, on this thread (a call that waits alertably) or on another.
u32 call_queue_run(call_queue* q);
// Calls claimed so far: every push that returned before this call is
// counted.
u64 call_queue_pushed(call_queue* q);
// Calls run so far; when it reaches a value of call_queue_pushed, every call
// counted there has returned.
u64 call_queue_done(call_queue* q);
// How often a full segment was followed by a larger one.
u64 call_queue_growths(call_queue* q);
