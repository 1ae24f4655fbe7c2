// The DLL's start-up routine, run once on the thread of the first graphics
// call (or of the outside loader's callback), after the loader lock has been
// left.
#pragma once

#include "runtime/types.h"

struct core;

// Builds the system on the zeroed object: the other global objects, the
// shared pointer block in the game image, the add-on folder with kelvra.log
// and the two ini files, the hook arena, then (only when marker_status is
// MARKER_STATUS_CLAIMED, host/proxy.h, and the arena exists) the pattern
// scan and its report. Returns init_done: 1 when the system is active, 0
// when the DLL must stay a pure forwarder; the reason is in the debug log.
// Failures to create a folder or file are reported on the errors channel and
// start-up goes on.
u32 core_init(core* c, u32 marker_status);

// The report of the scan's misses, made once the settings are read: missing
// nonessential patterns on the errors channel and in the debug log unless
// no_warn_nonessential_patterns is set; missing essential ones always, and
// they set stop_flag.
void core_patterns_report(core* c);
