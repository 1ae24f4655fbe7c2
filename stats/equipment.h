// The equipment and build model: what a player wears and how it is built.
// Until that model arrives, only its entry points exist here.
#pragma once

#include "runtime/types.h"

struct agent;

// The equipment readers of a player's set-up: the per-slot factors of the
// worn items, the worn items' stats into the base sheet, and the build.
// Arrive with the equipment model; until then nothing is read and the sheet
// is left as it is (build_read returns 0, as it always does).
void gear_slot_factors(u64 gear, agent* a);
void gear_stats_read(u64 gear, agent* a);
u32 build_read(u64 build, agent* a);
