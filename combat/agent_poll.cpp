#include "combat/agent_poll.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/named_ids.h"

void agent_poll(agent* a)
{
    combat_context* context = &g_combat;
    id_name_record* record = a->name_record;
    if (a->kind == AGENT_KIND_NPC && !a->name_final && record &&
        __atomic_load_n(&record->name_state, __ATOMIC_ACQUIRE) == NAME_STATE_ARRIVED) {
        name_store(a->name, AGENT_NAME_BYTES, record->name);
        a->name_final = 1;
    }
    bool everywhere = context->map_1154 != 0;
    a->near_squad = (everywhere || agent_distance_to_point(a, context->squad_reference) <= NEAR_RANGE) ? 1 : 0;
    agent* self = self_agent(context);
    a->near_self = (everywhere || (self != context->null_agent && agent_distance(a, self) <= NEAR_RANGE)) ? 1 : 0;
    if (!a->in_squad)
        return;
    context->squad_seen++;
    bool character = a->kind == AGENT_KIND_PLAYER || a->kind == AGENT_KIND_NPC;
    if (!character || !agent_in_combat(a) || agent_life_state(a) == LIFE_DEAD)
        return;
    f32 position[3];
    if (agent_position(a, position)) {
        context->squad_in_combat++;
        for (u32 i = 0; i < 3; i++)
            context->squad_position_sum[i] += position[i];
    }
    if (a->near_self)
        context->nobody_in_combat = 0;
}

void agent_cast_tick(agent*)
{
    // Cast progress arrives with the agent polling.
}

void agent_tick(agent*)
{
    // The agent tick arrives with the agent polling.
}
