// The end of the game session: WM_DESTROY of the game window calls
// core_game_exit once. It lives with the outputs because it saves the
// settings file as a whole and releases the extensions, both of that layer.
#pragma once

#include "runtime/types.h"

struct core;

// Runs once (init_done is cleared first; a second call, or one before a
// complete start-up, does nothing). When a Present has reached the system:
// saves the ImGui state to imgui_ini_path and the settings to ini_path, and
// calls every loaded extension's release function without unloading its
// DLL (the slots are zeroed; a slot still loading is left to its load).
// Always: "info: game exit" to the debug log, which is then flushed and
// closed, so that later lines are dropped.
void core_game_exit(core* c);

// One slot's part of it: a loaded extension's release function, its DLL
// left loaded and the slot zeroed. Nothing for a free slot, or one still
// loading (its load finishes it).
void extension_release_at_exit(u32 slot);
