// The registry of the user interface's windows. Until the panel Parts fill
// it, only its shape exists: one 64-bit field, then the lock over the panel
// list, which object_lock takes.
#pragma once

#include "runtime/memory.h"
#include "runtime/types.h"

struct panel_registry {
    u64 reserved;
    CRITICAL_SECTION lock;
};
static_assert(offsetof(panel_registry, lock) == OBJECT_LOCK_OFFSET, "object_lock takes the panel list's lock");

extern panel_registry g_panels;

// Opens the "hookerr" errors window; every line on the errors channel calls
// it. Does nothing until the windows exist.
void panel_open_hookerr();

// The window number (index + 1) held in the state of the Area Stats or Area
// Buffs panel at that registry index; 0 when there is no such panel. Arrives
// with the panel registry; until then no panel exists (0).
u32 panel_window_number(u32 panel_index);

// Comparators of the registry's index lists (pool_sort: pointers to u32
// panel indexes): by window number, then by index.
int bufftable_list_cmp(const void* a, const void* b);
int chcli_list_cmp(const void* a, const void* b);
