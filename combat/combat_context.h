// The one combat state object. Until the combat Parts fill it, only the shape
// that other modules rely on exists: one 64-bit field, then the agent-list
// lock, which object_lock takes.
#pragma once

#include "runtime/types.h"

struct combat_context {
    u64 reserved;
    CRITICAL_SECTION agent_list_lock;
};

extern combat_context g_combat;
