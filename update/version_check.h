// The check for a newer release of the system.
#pragma once

#include "runtime/types.h"

// Thread procedure of one version check; the settings loader starts it when
// check_version3 is on.
DWORD WINAPI version_check_thread(void* parameter);
