// The events of an agent's statistics window handed out once each across
// refreshes: each refresh reads only the events added since the last one,
// so its cost follows the event rate, not the fight's length.
//
// A feed remembers the window it was made for (the list, its generation,
// the start and the exclusion mask); any change of them, or a window that
// ends earlier than before, starts it again, and the values made from it
// must be rebuilt. The end moves with the agent's combat, so
// events beyond it come within the window later:
// - An ordered feed hands its events out in the list's order, as a walk of
//   the whole window meets them (the 40 ms compression and the float sums
//   depend on it). It stops at the first event beyond the end and goes on
//   from there once the end moved; the events after it that lie within the
//   window already are handed out apart, as this pass's extras
//   (event_feed_extra_next), for values made on a copy.
// - A feed for values that do not depend on the order keeps the events
//   beyond the end in a list and hands them out as the end reaches them.
// One feed serves one thread at a time.
#pragma once

#include "runtime/pool.h"
#include "runtime/types.h"

struct combat_event;
struct stats_window;

// An event beyond the end, kept by an unordered feed.
struct feed_waiting {
    const combat_event* event;
    u64 time;                // the event's, read once
};

struct event_feed {
    pool* events;            // compared only; never read through once it changed
    u64 generation;
    u64 start;
    u64 end;
    u8 mask;
    u8 started;
    u8 ordered;
    u8 holding;              // ordered: stopped at an event beyond the end
    pool_cursor cursor;
    pool_cursor hold;        // ordered: the position of that event
    feed_waiting* pending;   // unordered: beyond the end, in arrival order
    u32 pending_count;
    u32 pending_capacity;
    u32 pending_due;         // this pass's waiting events, first in pending
    u32 pending_next;        // the next of them to hand out
    u32 restarts;            // times the feed started again (for the tests)
    u64 deadline_us;         // set by a reader with a deadline (time_qpc in microseconds), 0 for none
    u8 stopped;              // the last event_feed_next stopped at the deadline
};

// Prepares this pass. Returns 1 when the feed started again (the values made
// from it must be cleared), else 0.
u32 event_feed_begin(event_feed* f, const stats_window* w, u8 mask, bool ordered);
// The next event of the window not handed out before (events of the mask
// and before the start are passed over for good), or null for this pass.
// A window that starts later than before passes over most of its list, and
// an unordered feed keeps the events beyond the end waiting without handing
// them out: with a deadline_us set, the clock is looked at every
// FEED_CLOCK_PASSES events so passed, and past it the call returns null
// with event_feed_stopped true (the next pass goes on from there).
const combat_event* event_feed_next(event_feed* f);
bool event_feed_stopped(const event_feed* f);
#define FEED_CLOCK_PASSES 4096
// Whether a reader may stop between two calls of event_feed_next and go on
// at a later pass: not while the waiting events that this pass's end
// reached are being handed out (the next event_feed_begin would hand them
// out again).
bool event_feed_can_pause(const event_feed* f);
// After event_feed_next returned null: starts the walk over this pass's
// extras of an ordered feed (the events after the one it stopped at that lie
// within the window). Returns false when there can be none.
bool event_feed_extra_start(const event_feed* f, pool_cursor* c);
// The next extra, in the list's order, or null.
const combat_event* event_feed_extra_next(const event_feed* f, pool_cursor* c);
// Frees the pending list and empties the feed.
void event_feed_free(event_feed* f);
