// The host's calls into the extensions' callbacks, one loop per caller: the
// game window's procedure (window messages and hotkeys), the frame driver
// (per frame), the frame-end hook (game frame), the options window (an
// option page, the window rows) and the combat deliveries.
//
// Every loop walks the slots in order up to extension_slot_count, which it
// reads again after each call (a load may add a slot meanwhile), holds no
// lock while a callback runs, and brackets each call with the slot's
// in-flight count, so that a release never unloads code that still runs.
#pragma once

#include "runtime/types.h"

struct agent;
struct agent_info;
struct combat_event;

// The window-message chain: each extension's result replaces the message
// for the next one; returns the message that remains for the rest of the
// window procedure. *changed (when not null) is set to 1 when some
// extension returned a message other than the one it was given.
u32 extension_call_window_message(HWND window, u32 message, WPARAM wparam, LPARAM lparam, u32* changed);
// The same chain through the hotkey callbacks; a result of 0 consumes the key.
u32 extension_call_hotkey(HWND window, u32 message, WPARAM wparam, LPARAM lparam, u32* changed);
// Once per drawn frame: in_game and hide_bits as the frame driver makes them.
void extension_call_frame(u32 in_game, u32 hide_bits);
// Once per game frame, on the game thread: the own agent's record (opaque to
// the extensions), its character object and that one's player object.
void extension_call_game_frame(agent* own_agent, u64 character, u64 player);
// The same for one slot (nothing for a slot past the count or without the
// callback), for a frame loop kept by its caller.
void extension_call_game_frame_slot(u32 slot, agent* own_agent, u64 character, u64 player);
// The option page of the extension in the slot, when it still has one.
// Returns 1 when it was called.
u32 extension_call_options_page(u32 slot_index);
// The windows page's rows: every extension with "squad", then every one
// with "dps", "skills", "metrics", "error", then every one with null.
void extension_call_options_rows();
// The names the options rows are called with, in order; the last is null.
#define EXTENSION_OPTIONS_ROW_NAMES 6
extern const char* const extension_options_row_names[EXTENSION_OPTIONS_ROW_NAMES];
// Every extension's combat (local 0) or local-combat (local 1) callback with
// one notification's arguments, revision 1.
void extension_call_combat(u32 local, combat_event* event, agent_info* source, agent_info* target,
                           const char* skill_name, u64 id);
// Slots whose module is loaded (loaded field 1).
u32 extension_loaded_count();
