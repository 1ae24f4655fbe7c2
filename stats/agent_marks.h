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

// Species ids below this name a species; the list may hold larger ids.
#define BOSS_ENCOUNTER_ID_LIMIT 0xFFFFFFu
// Writes the enabled flag of every boss-encounter entry that names a
// species (not a gadget, id 1 to 0xFFFFFE) into its species definition as
// its mark, in list order. Run when the content tables are built on the
// first game frame and when the options window asks for it.
void boss_encounters_apply();
