#include "stats/event_feed.h"
#include "combat/agent_history.h"
#include "combat/combat_event.h"
#include "runtime/memory.h"
#include "runtime/time.h"

#include <cstring>

#define PENDING_FIRST_CAPACITY 16
#define MICROSECONDS 1000000

static void pending_push(event_feed* f, const combat_event* e)
{
    if (f->pending_count == f->pending_capacity)
        mem_array_grow(&f->pending, f->pending_count, &f->pending_capacity, PENDING_FIRST_CAPACITY);
    f->pending[f->pending_count++] = {e, e->time};
}

// Moves the waiting events of an unordered feed that the new end reaches to
// the front of the list as this pass's (the others keep their order behind
// them). Reads the stored times only, never the events (their list may be
// gone by now: the caller checked that it is not).
static void pending_settle(event_feed* f, u64 old_end)
{
    f->pending_due = f->pending_next = 0;
    if (!f->pending_count || f->end == old_end)
        return; // an end that did not move reaches nothing new
    u32 due = 0;
    while (due < f->pending_count && f->pending[due].time <= f->end)
        due++;
    u32 later = due; // the first due one behind one still waiting
    while (later < f->pending_count && f->pending[later].time > f->end)
        later++;
    if (later < f->pending_count) {
        u32 count = f->pending_count;
        auto* sorted = (feed_waiting*)mem_alloc((size_t)count * sizeof(feed_waiting));
        u32 n = 0;
        for (u32 i = 0; i < count; i++)
            if (f->pending[i].time <= f->end)
                sorted[n++] = f->pending[i];
        due = n;
        for (u32 i = 0; i < count; i++)
            if (f->pending[i].time > f->end)
                sorted[n++] = f->pending[i];
        memcpy(f->pending, sorted, (size_t)count * sizeof(feed_waiting));
        mem_free(sorted);
    }
    f->pending_due = due;
}

u32 event_feed_begin(event_feed* f, const stats_window* w, u8 mask, bool ordered)
{
    u64 generation = w->events ? __atomic_load_n(&w->events->generation, __ATOMIC_ACQUIRE) : 0;
    bool same = f->started && f->events == w->events && f->generation == generation && f->start == w->start &&
                f->mask == mask && f->ordered == ordered && w->end >= f->end &&
                (!w->events || pool_cursor_valid(w->events, &f->cursor));
    u64 old_end = f->end;
    f->end = w->end;
    if (same) {
        if (!ordered) {
            pending_settle(f, old_end);
        } else if (f->holding && f->end != old_end) {
            // Back to the event it stopped at: it may lie within the end now.
            f->cursor = f->hold;
            f->holding = 0;
        }
        return 0;
    }
    f->events = w->events;
    f->generation = generation;
    f->start = w->start;
    f->mask = mask;
    f->ordered = ordered;
    f->started = 1;
    f->holding = 0;
    f->pending_count = f->pending_due = f->pending_next = 0;
    f->restarts++;
    if (w->events)
        pool_cursor_start(w->events, &f->cursor);
    else
        memset(&f->cursor, 0, sizeof f->cursor);
    return 1;
}

static bool passed_over(const event_feed* f, const combat_event* e)
{
    return (e->kind_mask & f->mask) || e->time < f->start;
}

// Counts one event passed over; true once the reader's deadline has passed.
static bool pass_stops(event_feed* f, u32* passed)
{
    if (!f->deadline_us || ++*passed % FEED_CLOCK_PASSES || time_qpc(MICROSECONDS) <= f->deadline_us)
        return false;
    f->stopped = 1;
    return true;
}

const combat_event* event_feed_next(event_feed* f)
{
    f->stopped = 0;
    // Waiting events whose time the end has reached come first: they came
    // before everything the cursor meets from here.
    if (f->pending_next < f->pending_due)
        return f->pending[f->pending_next++].event;
    if (f->pending_due) {
        memmove(f->pending, f->pending + f->pending_due,
                (size_t)(f->pending_count - f->pending_due) * sizeof(*f->pending));
        f->pending_count -= f->pending_due;
        f->pending_due = f->pending_next = 0;
    }
    if (!f->events || f->holding)
        return nullptr;
    u32 passed = 0;
    for (;;) {
        pool_cursor before = f->cursor;
        auto* e = (const combat_event*)pool_cursor_next(f->events, &f->cursor);
        if (!e)
            return nullptr;
        if (passed_over(f, e)) {
            if (pass_stops(f, &passed))
                return nullptr;
            continue;
        }
        if (e->time <= f->end)
            return e;
        if (f->ordered) {
            f->hold = before;
            f->holding = 1;
            return nullptr;
        }
        pending_push(f, e);
        if (pass_stops(f, &passed))
            return nullptr;
    }
}

bool event_feed_stopped(const event_feed* f)
{
    return f->stopped != 0;
}

bool event_feed_can_pause(const event_feed* f)
{
    return f->pending_due == 0;
}

bool event_feed_extra_start(const event_feed* f, pool_cursor* c)
{
    if (!f->events || !f->holding)
        return false;
    *c = f->cursor; // just after the event it stopped at
    return true;
}

const combat_event* event_feed_extra_next(const event_feed* f, pool_cursor* c)
{
    while (auto* e = (const combat_event*)pool_cursor_next(f->events, c))
        if (!passed_over(f, e) && e->time <= f->end)
            return e;
    return nullptr;
}

void event_feed_free(event_feed* f)
{
    mem_free(f->pending);
    memset(f, 0, sizeof *f);
}
