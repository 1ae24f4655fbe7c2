#include "combat/agent_history.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "stats/fight_records.h"

#include <cstring>

void agent_stats_window(agent* a, stats_window* out)
{
    combat_context* context = &g_combat;
    agent_history_view* view = a->history_view;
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
    out->start = a->combat_last - a->combat_length;
}

void agent_history_free(agent* a)
{
    agent_history_view* view = a->history_view;
    if (!view)
        return;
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
    if (e->category == CATEGORY_BUFF_REMOVE) {
        *dst = acting_master ? acting_master : e->dst;
        *src = other_master ? other_master : e->src;
    } else {
        *src = acting_master ? acting_master : e->src;
        *dst = other_master ? other_master : e->dst;
    }
}

void agent_select_history(agent* a, fight_summary* fight)
{
    combat_context* context = &g_combat;
    if (!a || !fight)
        return;
    agent_history_view* view = a->history_view;
    a->history_view = nullptr; // readers fall back to the live statistics meanwhile
    if (!view)
        view = (agent_history_view*)mem_alloc(sizeof(agent_history_view));
    pool* old = view->events;
    view->events = pool_create(context_slots_per_block(COMBAT_EVENT_BYTES, 1), COMBAT_EVENT_BYTES,
                               nullptr, nullptr);
    if (old)
        pool_release(old);
    view->start = view->end = 0;
    view->fight = fight;

    bool closed = false;
    bool started = false;
    u64 serial = a->serial;
    if (fight->events) {
        pool_iter it;
        for (auto* e = (combat_event*)pool_first(fight->events, &it); e;
             e = (combat_event*)pool_next(fight->events, &it)) {
            if (e->kind == KIND_LOG_START) {
                view->start = e->time;
                continue;
            }
            if (e->kind == KIND_LOG_END && !closed) {
                view->end = e->time;
                continue;
            }
            u64 src, dst;
            history_sides(e, &src, &dst);
            if (src != serial && dst != serial)
                continue;
            // Oriented with the history's sides, stored with the event's own.
            combat_event copy = *e;
            copy.src = src;
            copy.dst = dst;
            event_orient_for_agent(a, &copy);
            copy.src = e->src;
            copy.dst = e->dst;
            if (e->kind == KIND_PLAYER_IDENTITY) {
                view->profession = (u32)e->dst;
                view->elite = (u32)e->value;
            } else if (e->kind == KIND_ENTER_COMBAT && !started) {
                started = true;
                view->start = e->time;
            } else if (g_core.settings.combattime_from_dmg) {
                bool hit = (copy.category == CATEGORY_DIRECT_HIT || copy.category == CATEGORY_BREAKBAR) &&
                           copy.attitude == 1;
                bool tick = copy.category == CATEGORY_BUFF_TICK && copy.side[SIDE_STAT] == 0;
                if (hit || tick)
                    view->end = e->time;
            } else if (e->kind == KIND_EXIT_COMBAT && e->time > view->start) {
                closed = true;
                view->end = e->time;
            }
            if (context->history_kinds && context->history_kinds[e->kind])
                pool_add(view->events, &copy);
        }
    }
    memset(&a->view_block, 0, sizeof a->view_block);
    for (u32 i = 0; i < fight->member_count && i < FIGHT_SUMMARY_MEMBERS; i++) {
        if (fight_member_serial(&fight->members[i]) == serial) {
            a->view_block = fight->members[i];
            break;
        }
    }
    a->stats_current = &a->view_block;
    a->history_view = view;
}
