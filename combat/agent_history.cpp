/*
 * Chooses the time window and event list that an agent's statistics are computed over, and builds
 * the view through which an agent shows an archived fight. A build passes through start, step and
 * install. Start makes an empty view for each distinct agent, step walks the fight's events once
 * and hands them to the members concerned, and install moves the finished views onto the agents.
 * The window functions then read the installed view in place of the live combat values. Cancel
 * frees whatever was not installed, and also runs at the beginning of start and the end of
 * install.
 */
#include "combat/agent_history.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "stats/fight_records.h"

#include <cstring>

// The sources are tried in order and the first that applies wins. Only the last one also writes to
// the agent's stat block, so a call is not always a pure read.
void agent_stats_window(agent* a, stats_window* out)
{
    combat_context* context = &g_combat;
    agent_history_view* view = a->history_view;
    // A range_end of 0 means no custom range. A custom range replaces only the times: with a view
    // installed it still cuts through the archived events.
    if (a->range_end) {
        out->start = a->range_start;
        out->end = a->range_end;
        out->events = view ? view->events : a->events;
        return;
    }
    if (view) {
        out->start = view->start;
        out->end = view->end;
        out->events = view->events;
        return;
    }
    agent_fight_record* newest = a->fight_records;
    // The test for a missing record belongs in this condition, because the code below it reads
    // newest without checking again.
    if (a->fight_has_hits || g_core.settings.combattime_immediate_on_enter ||
        (g_core.settings.combattime_match_squad && context->fight_start) || !newest || a->in_combat) {
        out->start = a->combat_start;
        out->end = a->combat_last;
        out->events = a->events;
        return;
    }
    out->start = newest->start;
    out->end = newest->end;
    out->events = newest->events;
    a->stats.u[STAT_FIELD_PROFESSION] = newest->profession;
    a->stats.u[STAT_FIELD_ELITE] = newest->elite;
}

void agent_fight_window(agent* a, stats_window* out)
{
    out->events = a->events;
    if (a->history_view) {
        out->start = a->history_view->start;
        out->end = a->history_view->end;
        return;
    }
    out->end = a->combat_last;
    // With combat_last 90000 and combat_length 30000 the window runs from 60000 to 90000.
    out->start = a->combat_last - a->combat_length;
}

void agent_history_free(agent* a)
{
    agent_history_view* view = a->history_view;
    if (!view)
        return;
    // Unhooked before anything is released, so code that reads history_view from here on finds
    // null and not a view being freed.
    a->history_view = nullptr;
    if (view->events)
        pool_release(view->events);
    mem_free(view);
}

// The event's source and target as the history sees them: a minion's as its
// master's serial.
static void history_sides(const combat_event* e, u64* src, u64* dst)
{
    u64 acting_master = e->actor_master_present ? e->actor_master : 0;
    u64 other_master = e->other_master_present ? e->other_master : 0;
    // For a buff removal the actor is the destination, so the two masters swap sides. With src 5,
    // dst 9 and other_master 7, a removal yields src 7 and dst 9, while another category yields
    // src 5 and dst 7.
    if (e->category == CATEGORY_BUFF_REMOVE) {
        *dst = acting_master ? acting_master : e->dst;
        *src = other_master ? other_master : e->src;
    } else {
        *src = acting_master ? acting_master : e->src;
        *dst = other_master ? other_master : e->dst;
    }
}

// ---- choosing an archived fight ---------------------------------------------------------------

#define MICROSECONDS 1000000
// The walk looks at the clock once per this many events.
#define BUILD_CLOCK_EVENTS 1024
#define BUILD_FIRST_CAPACITY 64

// Where serial is or would go in the members sorted by serial.
static u32 member_place(const history_build* b, u64 serial)
{
    // Binary search for the first serial not below the wanted one. Among 10, 20 and 30, serial 20
    // gives 1, 25 gives 2 and 40 gives 3, which equals count and is no valid index.
    u32 lo = 0, hi = b->count;
    while (lo < hi) {
        u32 mid = (lo + hi) / 2;
        if (b->members[b->by_serial[mid]].serial < serial)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The member of that serial, or null.
static history_member* member_of(history_build* b, u64 serial)
{
    u32 at = member_place(b, serial);
    return at < b->count && b->members[b->by_serial[at]].serial == serial ? &b->members[b->by_serial[at]] : nullptr;
}

static void view_free(agent_history_view* view)
{
    if (!view)
        return;
    if (view->events)
        pool_release(view->events);
    mem_free(view);
}

void history_build_cancel(history_build* b)
{
    for (u32 i = 0; i < b->count; i++)
        view_free(b->members[i].view);
    mem_free(b->members);
    mem_free(b->by_serial);
    // Zeroing also clears fight, which is how step and install recognise that there is no build.
    memset(b, 0, sizeof *b);
}

void history_build_start(history_build* b, fight_summary* fight, agent* const* agents, u32 count)
{
    // The build must be zeroed or hold an earlier build when it comes in, since its pointers are
    // freed here.
    history_build_cancel(b);
    if (!fight)
        return;
    b->fight = fight;
    // At least count entries, so neither array has to grow while members are added.
    b->capacity = count > BUILD_FIRST_CAPACITY ? count : BUILD_FIRST_CAPACITY;
    b->members = (history_member*)mem_alloc(b->capacity * sizeof(history_member));
    b->by_serial = (u32*)mem_alloc(b->capacity * sizeof(u32));
    for (u32 i = 0; i < count; i++) {
        agent* a = agents[i];
        // An agent listed twice gets one member; a second would never be found by serial lookup
        // and its view would stay empty.
        if (!a || member_of(b, a->serial))
            continue;
        history_member* m = &b->members[b->count];
        m->a = a;
        m->serial = a->serial;
        // The view's window and the member's started and closed flags are not set here; the walk
        // relies on mem_alloc returning zeroed memory.
        m->view = (agent_history_view*)mem_alloc(sizeof(agent_history_view));
        m->view->events = pool_create(context_slots_per_block(COMBAT_EVENT_BYTES, 1), COMBAT_EVENT_BYTES,
                                      nullptr, nullptr);
        m->view->fight = fight;
        // Members keep their order of arrival and only the index is sorted. Serials 30, 10, 20
        // leave by_serial as 1, 2, 0.
        u32 at = member_place(b, a->serial);
        memmove(b->by_serial + at + 1, b->by_serial + at, (b->count - at) * sizeof(u32));
        b->by_serial[at] = b->count;
        b->count++;
    }
    b->next = fight->events ? (const combat_event*)pool_first(fight->events, &b->it) : nullptr;
}

// One event of the fight for one member: as agent_select_history reads it.
static void member_take(history_member* m, const combat_event* e, u64 src, u64 dst)
{
    combat_context* context = &g_combat;
    agent_history_view* view = m->view;
    // Oriented with the history's sides, stored with the event's own.
    combat_event copy = *e;
    copy.src = src;
    copy.dst = dst;
    // By serial: the member's record may be gone before a long build ends
    // (install checks it is still there before writing to it).
    event_orient_for_serial(m->serial, &copy);
    copy.src = e->src;
    copy.dst = e->dst;
    if (e->kind == KIND_PLAYER_IDENTITY) {
        view->profession = (u32)e->dst;
        view->elite = (u32)e->value;
    } else if (e->kind == KIND_ENTER_COMBAT && !m->started) {
        // Only the first entry sets the start, so leaving and re-entering combat does not shorten
        // the window.
        m->started = 1;
        view->start = e->time;
    } else if (g_core.settings.combattime_from_dmg) {
        // Both tests read the oriented copy, because the same event can count differently for its
        // two members.
        bool hit = (copy.category == CATEGORY_DIRECT_HIT || copy.category == CATEGORY_BREAKBAR) && copy.attitude == 1;
        bool tick = copy.category == CATEGORY_BUFF_TICK && copy.side[SIDE_STAT] == 0;
        if (hit || tick)
            view->end = e->time;
    } else if (e->kind == KIND_EXIT_COMBAT && e->time > view->start) {
        // A later exit moves the end again. The flag tells the walk that the log's end must not
        // overwrite it.
        m->closed = 1;
        view->end = e->time;
    }
    // Only storage is filtered: a kind the histories do not keep has already updated the window or
    // profession above.
    if (context->history_kinds && context->history_kinds[e->kind])
        pool_add(view->events, &copy);
}

bool history_build_step(history_build* b, u64 deadline_us)
{
    if (!b->fight)
        return false;
    u32 read = 0;
    for (const combat_event* e = b->next; e; e = b->next) {
        // Stops before b->next advances, so the next call resumes at this same event. Requiring
        // read to be nonzero guarantees progress even when the deadline has passed: 2500 remaining
        // events then take three calls, of 1024, 1024 and 452.
        if (deadline_us && read && read % BUILD_CLOCK_EVENTS == 0 && time_qpc(MICROSECONDS) > deadline_us)
            return false;
        read++;
        b->next = (const combat_event*)pool_next(b->fight->events, &b->it);
        if (e->kind == KIND_LOG_START) {
            // A provisional start, kept by members with no enter-combat event of their own. The
            // log start itself goes into no member's list.
            for (u32 i = 0; i < b->count; i++)
                b->members[i].view->start = e->time;
            continue;
        }
        // The log's end ends the view of a member whose combat did not end
        // before; for the others it is an event like any.
        bool log_end = e->kind == KIND_LOG_END;
        if (log_end)
            for (u32 i = 0; i < b->count; i++)
                if (!b->members[i].closed)
                    b->members[i].view->end = e->time;
        u64 src, dst;
        history_sides(e, &src, &dst);
        history_member* m = member_of(b, src);
        if (m && (!log_end || m->closed))
            member_take(m, e, src, dst);
        // When both sides resolve to one serial, as when a minion acts on its own master, the
        // member takes the event once.
        m = dst != src ? member_of(b, dst) : nullptr;
        if (m && (!log_end || m->closed))
            member_take(m, e, src, dst);
    }
    return true;
}

// Call this once step has returned true; installed earlier, the views hold only the events read so
// far.
void history_build_install(history_build* b, bool (*still_member)(const agent* a, u64 serial))
{
    fight_summary* fight = b->fight;
    for (u32 i = 0; fight && i < b->count; i++) {
        history_member* m = &b->members[i];
        agent* a = m->a;
        // Asked before the agent is touched, since its record may have gone during a long build.
        // The view of a skipped member is freed by the cancel below.
        if (still_member && !still_member(a, m->serial))
            continue;
        agent_history_view* view = a->history_view;
        if (view) {
            // The agent's view stays where it is: readers of it see the
            // live statistics while its fields change.
            a->history_view = nullptr;
            pool* old = view->events;
            *view = *m->view;
            if (old)
                pool_release(old);
            // Frees the struct alone: its event list now belongs to the agent's existing view.
            mem_free(m->view);
        } else {
            view = m->view;
        }
        // Ownership has passed to the agent, and the null keeps the final cancel from freeing the
        // view.
        m->view = nullptr;
        memset(&a->view_block, 0, sizeof a->view_block);
        for (u32 k = 0; k < fight->member_count && k < FIGHT_SUMMARY_MEMBERS; k++) {
            if (fight_member_serial(&fight->members[k]) == m->serial) {
                a->view_block = fight->members[k];
                break;
            }
        }
        // The view is published last, after its stat block is filled in and made current.
        a->stats_current = &a->view_block;
        a->history_view = view;
    }
    history_build_cancel(b);
}

void agent_select_history(agent* a, fight_summary* fight)
{
    if (!a || !fight)
        return;
    history_build b = {};
    history_build_start(&b, fight, &a, 1);
    // With no deadline the whole fight is read in this one call, so the result needs no check.
    history_build_step(&b, 0);
    history_build_install(&b, nullptr);
}
