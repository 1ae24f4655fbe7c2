#include "combat/content_tables.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "runtime/core.h"

u32 game_mode_kind(combat_context* context, const agent* a)
{
    if (a)
        for (u32 i = 0; i < 3; i++)
            if (a->effect_flags[AGENT_FLAG_MODE_FIRST + i])
                return i + 1;
    if (context->map_pve)
        return 1;
    if (context->map_wvw)
        return 2;
    if (context->map_simoff)
        return 3;
    return 0;
}

bool game_mode_matches(combat_context* context, u32 mode, const agent* a)
{
    switch (mode) {
    case 0: return true;
    case 1:
    case 4: return game_mode_kind(context, a) == 1;
    case 3: return game_mode_kind(context, a) == 2;
    case 2: return game_mode_kind(context, a) == 3;
    case 5: return g_core.clock.map_level != 0;
    default: return false;
    }
}
