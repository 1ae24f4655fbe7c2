// The save thread of one combat log: names the log file, writes it, packs it
// and reports, then frees everything it was handed (evtc/log_save.h holds the
// job).
#pragma once

#include "evtc/log_save.h"
#include "runtime/types.h"

// The thread routine, with a log_save_context it owns. Writing and packing
// arrive with the combat log writer; until then the thread only frees what it
// was handed (the two lists go to pool_release) and writes no file.
DWORD WINAPI evtc_save_thread(void* save_context);
