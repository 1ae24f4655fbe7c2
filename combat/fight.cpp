#include "combat/fight.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "runtime/pool.h"

#include <cstring>

u64 fight_member_serial(const agent_stat_block* member)
{
    u64 serial;
    memcpy(&serial, &member->u[STAT_FIELD_SERIAL], sizeof serial);
    return serial;
}

void tick10_step(combat_context*)
{
    // Casts and effect ticks arrive with the agent polling.
}

void fight_tick(combat_context*)
{
    // The fight state machine arrives with the event pipeline.
}

u32 fight_start(combat_context*)
{
    // The fight state machine arrives with the event pipeline.
    return 0;
}

u32 fight_stop(combat_context*)
{
    // The fight state machine arrives with the event pipeline.
    return 0;
}

u32 log_add_agent(combat_context*, agent*, pool*, pool*, u32)
{
    // Log agent rows arrive with the fight state machine.
    return 0;
}

void log_write_header_events(combat_context*, pool*, u32)
{
    // Log headers arrive with the fight state machine.
}

void squad_reset_stats(combat_context* context)
{
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = agent_of_id(context, context->instances[slot]);
        if (a != context->null_agent)
            agent_stats_clear(a);
    }
    departed_stats_clear(context, STAT_FIELD_CUMULATIVE_FIRST);
}

void agents_touch_combat(combat_context* context)
{
    bool everyone = context->combattime_match_squad && context->fight_start != 0;
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = agent_of_id(context, context->instances[slot]);
        if (a == context->null_agent || !agent_is_valid(a))
            continue;
        if (everyone || a->in_combat)
            agent_touch_combat(a);
    }
    if (context->local_agent)
        agent_touch_combat(context->local_agent);
}
