// News of the player's newly selected target for the extensions' combat
// callbacks (the model reaches it through its outputs table).
#pragma once

#include "runtime/types.h"

// A notification without event whose source is present and describes only
// the target's serial (id) with the elite field 1, everything else 0, after
// the area delay; a byte copy of it to the local-combat callbacks after
// min_timer_delay. Each carries its own timer.
void extension_queue_target_change(u64 serial);
