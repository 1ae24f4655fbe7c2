// The Options window ("options"): every setting of the system, changed in
// place while the game runs (the values live in core and the combat
// context; they reach kelvra.ini at game exit). Tabs: the windows and
// interface behaviour with the hotkeys, combat log saving, extras, the
// ImGui style and every colour table, the extensions' own pages and the
// build and start-up mode.
//
// Render thread. The values it writes are read by other threads without a
// lock, each a whole 32-bit store; the log folder's path and the boss table
// are the exceptions, written under their locks (runtime/settings.h and the
// table's pool lock).
#pragma once

#include "runtime/core.h"
#include "runtime/types.h"

struct panel;

#define OPTIONS_NAME_BYTES 64

// The window's state (not saved).
struct options_state {
    u32 hovered_this_frame;
    u32 selected_extension;      // slot index + 1 of the shown option page; 0 none
    f32* hovered_colour;         // RGBA
    f32* selected_colour;
    char selected_name[OPTIONS_NAME_BYTES];
    f32 tab_labels_width;        // measured in the previous frame
    u32 key_row_active;          // a key field was active in this frame
};

// One hotkey row: "label:", the capture field, " x " and the key's name
// ("(not set)" for 0). A key captured while the field is active binds
// unless it is Backspace.
void options_key_row(u32* binding, const char* label);
// One colour row of a colour page: a swatch and the name; a click selects
// the colour (or clears the selection when it is the selected one).
void options_colour_row(panel* p, const char* name, f32* colour);
// The picker of the selected colour, when there is one.
void options_colour_picker(panel* p);
// The Appearance tab.
void options_appearance_tab(panel* p);

options_state* options_state_get(panel* p);

// The key's name as the keyboard layout gives it (out of size bytes);
// "(not set)" for 0.
void options_key_name(u32 key, char* out, u32 size);
