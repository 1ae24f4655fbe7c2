// The hooks that get the overlay called on the game's swap chain.
#pragma once

#include "runtime/types.h"

// Thread procedure, started once when core_init has succeeded; its handle is
// closed at once. Returns 0. The overlay's hooks on the swap chain arrive
// with the overlay; until then the thread ends at once.
DWORD WINAPI swapchain_hook_thread(void* parameter);
