// The DLL's start-up routine, run once on the thread of the first graphics
// call (or of the outside loader's callback), after the loader lock has been
// left.
#pragma once

#include "runtime/types.h"
// The game window's destruction, core_game_exit, lives with the outputs it
// saves and releases; its callers find it here too.
#include "extensions/game_exit.h"

struct core;

// Builds the system on the zeroed object: its buffers, the other global
// objects, the build string and UI texts, the add-on folder with kelvra.log
// and the two ini files, the hook arena; then, only when marker_status is
// MARKER_STATUS_CLAIMED (host/proxy.h) and the arena exists: the shared
// pointer block in the game image, the windows' sections, the pattern scan
// (the hooks are live from here on), the level values, the ImGui context,
// the settings, the scan's report, ImGui's ini file, the font and the
// extensions' export block. Returns init_done: 1 when the system is
// active, 0 when the DLL must stay a pure forwarder; the reason is in the
// debug log. Failures to create a folder or file are reported on the
// errors channel and start-up goes on.
//
// kelvra.log is truncated by the copy that claims the marker; a second copy
// (MARKER_STATUS_TAKEN) appends its lines to the first copy's file.
u32 core_init(core* c, u32 marker_status);

// The report of the scan's misses, made once the settings are read: missing
// nonessential patterns on the errors channel and in the debug log unless
// no_warn_nonessential_patterns is set; missing essential ones always, and
// they set stop_flag.
void core_patterns_report(core* c);
