// The end of the game session: WM_DESTROY of the game window calls
// core_game_exit once. It lives with the outputs because it saves the
// settings file as a whole and releases the extensions, both of that layer.
#pragma once

struct core;

// Runs once (init_done is cleared first; a second call, or one before a
// complete start-up, does nothing). When a Present has reached the system:
// saves the ImGui state to imgui_ini_path and the settings to ini_path, and
// calls every loaded extension's release function without unloading its
// DLL (the slots are zeroed; a slot still loading is left to its load). The
// saving holds the frame lock (runtime/frame_lock.h), which an overlay
// frame holds from its start to its render.
// Always: the process's timing figures (perf_summary_log) and "info: game
// exit" to the debug log, which is then flushed and
// closed, so that later lines are dropped. Each slot's part is
// extension_release_at_exit (extensions/extension_slots.h).
void core_game_exit(core* c);
