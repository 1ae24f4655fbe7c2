// The marks of a non-player character or gadget that decide whether it may
// become a fight target.
#pragma once

#include "runtime/types.h"

struct agent;

// A character takes its species definition's mark (when not 0); a gadget
// its boss-table mark from the built-in gadget list and then from the
// enabled gadget entries of the configured boss table. A mark-1 agent's
// immunity flag follows whether any of its current effects has a skill row
// with the immunity flag. Called when an agent is identified.
void agent_update_marks(agent* a);
