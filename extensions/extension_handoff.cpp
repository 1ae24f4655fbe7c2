/*
 * Turns agents and combat events into heap-allocated notifications and passes them to the delivery
 * queue. Both combat paths build their record through notification_make and differ in sequence
 * counter, delay, queue and treatment of a missing agent. Squad news fills its record by hand and
 * takes no sequence number. Names are stored as pointers, not copied, so their text must outlive
 * the delay before delivery.
 */
#include "extensions/extension_handoff.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "extensions/extension_delivery.h"
#include "runtime/core.h"
#include "runtime/memory.h"

#include <cstring>

void agent_descriptor(const agent* a, agent_info* out)
{
    memset(out, 0, sizeof *out);
    out->name = a->name;
    out->id = a->serial;
    out->prof = agent_class_id(a);
    out->team = agent_team_id(a);
    // Non-players keep their name and serial; self stays 0 from the memset.
    if (a->kind != AGENT_KIND_PLAYER) {
        out->elite = AGENT_ELITE_NONE;
        return;
    }
    out->elite = a->elite;
    out->self = agent_is_self(a) ? 1 : 0;
    if (!a->in_squad) {
        // Players outside the squad are described without their identity.
        out->id = a->profession;
        out->name = nullptr;
    }
}

static void describe(const agent* a, u64 raw_id, agent_info* out)
{
    // Static because the notification keeps this pointer after the call returns.
    static const char empty[] = "";
    if (a) {
        agent_descriptor(a, out);
        return;
    }
    memset(out, 0, sizeof *out);
    out->name = empty;
    out->id = raw_id;
}

static combat_notification* notification_make(combat_context* context, const combat_event* e, u64* sequence,
                                              const agent* source, const agent* target)
{
    auto* n = (combat_notification*)mem_alloc(sizeof(combat_notification));
    // The atomic add returns the new value, so a counter at 41 numbers this record 42, and
    // concurrent callers get different ids.
    n->id = __atomic_add_fetch(sequence, 1, __ATOMIC_ACQ_REL);
    skill_row* row = skill_row_get(context, e->skill_id);
    n->skill_name = row ? __atomic_load_n(&row->name, __ATOMIC_ACQUIRE) : nullptr;
    describe(source, e->src, &n->source);
    n->source_present = 1;
    describe(target, e->dst, &n->target);
    n->target_present = 1;
    memcpy(&n->event, e, COMBAT_EVENT_FILE_BYTES);
    n->event_present = 1;
    return n;
}

u32 extension_queue_combat(combat_context* context, const combat_event* e, agent* source, agent* target)
{
    combat_notification* n = notification_make(context, e, &context->area_sequence, source, target);
    return extension_queue_notification(n, EXTENSION_AREA_DELAY_MS, 0);
}

u32 extension_queue_combat_local(combat_context* context, const combat_event* e, agent* source, agent* target)
{
    agent* none = context->null_agent;
    combat_notification* n = notification_make(context, e, &context->local_sequence, source ? source : none,
                                               target ? target : none);
    return extension_queue_notification(n, min_timer_delay, 1);
}

void extension_queue_agent_news(agent* a, u32 state, u32 departure)
{
    if (!g_core.extensions.ext_combat_callbacks)
        return;
    static const char empty[] = "";
    // Fields not set below, event_present among them, stay as mem_alloc left them, so this relies
    // on zeroed memory.
    auto* n = (combat_notification*)mem_alloc(sizeof(combat_notification));
    bool own = agent_is_self(a);
    n->source_present = 1;
    n->source.id = a->serial;
    n->target_present = 1;
    n->target.id = a->id;
    n->target.self = own ? 1 : 0;
    // For a departure, state is ignored and the profession, elite and team fields stay unset.
    if (departure) {
        n->source.name = empty;
        n->target.name = empty;
    } else {
        n->source.name = a->name;
        n->source.prof = state;
        n->source.team = agent_team_id(a);
        n->target.name = a->account;
        n->target.prof = a->profession;
        n->target.elite = a->elite;
        n->target.team = a->subgroup;
    }
    // The copy must be made before n is queued, because queueing gives n away and may already have
    // freed it.
    combat_notification* local = nullptr;
    if (own) {
        local = (combat_notification*)mem_alloc(sizeof(combat_notification));
        memcpy(local, n, sizeof *n);
    }
    extension_queue_notification(n, EXTENSION_AREA_DELAY_MS, 0);
    if (local)
        extension_queue_notification(local, min_timer_delay, 1);
}
