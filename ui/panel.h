// The registry of the user interface's windows. Until the panel Parts fill
// it, only its shape exists: one 64-bit field, then the lock over the panel
// list, which object_lock takes.
#pragma once

#include "runtime/types.h"

struct panel_registry {
    u64 reserved;
    CRITICAL_SECTION lock;
};

extern panel_registry g_panels;

// Opens the "hookerr" errors window; every line on the errors channel calls
// it. Does nothing until the windows exist.
void panel_open_hookerr();
