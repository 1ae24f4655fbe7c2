#include "combat/agent_poll.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/named_ids.h"

// 1 when both positions are known and within NEAR_RANGE of each other.
static u8 within_near(const f32* p, const f32* q)
{
    return p && q && agent_point_distance(p, q) <= NEAR_RANGE ? 1 : 0;
}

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
    if (everywhere)
        a->near_squad = a->near_self = 1;
    if (everywhere && !a->in_squad)
        return;
    // The agent's validity, body and position are read once for every test
    // below.
    agent_objects objects;
    agent_objects_read(a, &objects);
    f32 position[3];
    bool placed = agent_position_of(a, &objects, position);
    if (!everywhere) {
        a->near_squad = within_near(placed ? position : nullptr, context->squad_reference);
        agent* self = self_agent(context);
        f32 at_self[3];
        bool self_placed = self != context->null_agent && agent_position(self, at_self);
        a->near_self = within_near(placed ? position : nullptr, self_placed ? at_self : nullptr);
    }
    if (!a->in_squad)
        return;
    context->squad_seen++;
    bool character = a->kind == AGENT_KIND_PLAYER || a->kind == AGENT_KIND_NPC;
    if (!character || !(agent_character_flags_of(&objects) & CHARACTER_FLAG_IN_COMBAT) ||
        agent_life_state_of(&objects) == LIFE_DEAD)
        return;
    if (placed) {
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
