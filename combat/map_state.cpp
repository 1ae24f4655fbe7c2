#include "combat/map_state.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "runtime/core.h"

// Content type of map definitions.
#define CONTENT_TYPE_MAP 41
// A map that is simulation-disabled whatever its type.
#define MAP_ID_SIM_DISABLED 350

i32 core_map_type(core* c)
{
    if (c->clock.map_id == 0)
        return 0;
    u64 definition = game_call_content_def(c->clock.map_id, CONTENT_TYPE_MAP);
    return definition ? (i32)game_read_map_type(definition) : 0;
}

static bool map_type_matches(u32 type, u32 reference)
{
    // A reference of 0 has not been read yet: it must not match the type 0
    // of "no map".
    return reference != 0 && type == reference;
}

bool core_map_sim_disabled(core* c)
{
    if (c->clock.map_id == MAP_ID_SIM_DISABLED)
        return true;
    return map_type_matches((u32)core_map_type(c), g_combat.map_ref_types[MAP_REF_SIM_DISABLED]);
}

bool core_map_is_wvw(core* c)
{
    u32 type = (u32)core_map_type(c);
    for (u32 i = MAP_REF_WVW_FIRST; i <= MAP_REF_WVW_LAST; i++)
        if (map_type_matches(type, g_combat.map_ref_types[i]))
            return true;
    return false;
}

bool core_in_game(core* c)
{
    if (c->hooks.game_ui_state == GAME_UI_NOT_IN_GAME)
        return false;
    agent* self = self_agent(&g_combat);
    if (!agent_is_valid(self))
        return false;
    return (game_read_agent_status(self->game_agent) & GAME_STATUS_IN_PLAY) != 0;
}
