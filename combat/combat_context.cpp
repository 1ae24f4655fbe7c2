#include "combat/combat_context.h"

// Built by static construction; its destruction does nothing.
combat_context g_combat;
