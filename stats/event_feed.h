// The events of an agent's statistics window handed out once each across
// refreshes: each refresh reads only the events added since the last one,
// so its cost follows the event rate, not the fight's length.
//
// A feed remembers the window it was made for (the list, its generation,
// the start, the exclusion mask and the target serial); any change of them,
// or a window that ends earlier than before, starts it again, and the values
// made from it must be rebuilt. Events beyond the window's end wait in a
// list until the end passes them (the end moves with the agent's combat).
// An ordered feed hands its events out in the list's order, as a walk of
// the whole window meets them (the 40 ms compression and the float sums
// depend on it): a waiting event that the end reaches after a later one was
// handed out, or before an earlier waiting one, starts it again. A feed for
// values that do not depend on the order hands waiting events out as the
// end reaches them.
// One feed serves one thread at a time.
#pragma once

#include "runtime/pool.h"
#include "runtime/types.h"

struct combat_event;
struct stats_window;

// An event beyond the end, with the number of events handed out from the
// cursor before it was met.
struct feed_waiting {
    const combat_event* event;
    u64 time;                // the event's, read once
    u64 handed_before;
};

struct event_feed {
    pool* events;            // compared only; never read through once it changed
    u64 generation;
    u64 start;
    u64 end;
    u64 target;
    u8 mask;
    u8 started;
    u8 ordered;
    pool_cursor cursor;
    u64 handed;              // events handed out from the cursor
    feed_waiting* pending;   // beyond the end, in arrival order
    u32 pending_count;
    u32 pending_capacity;
    u32 pending_due;         // this pass's waiting events, first in pending
    u32 pending_next;        // the next of them to hand out
    u32 restarts;            // times the feed started again (for the tests)
};

// Prepares this pass. Returns 1 when the feed started again (the values made
// from it must be cleared), else 0.
u32 event_feed_begin(event_feed* f, const stats_window* w, u8 mask, u64 target, bool ordered);
// The next event of the window not handed out before (events of the mask
// and before the start are passed over for good), or null for this pass.
const combat_event* event_feed_next(event_feed* f);
// Frees the pending list and empties the feed.
void event_feed_free(event_feed* f);
