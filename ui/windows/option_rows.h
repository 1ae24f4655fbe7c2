// The rows the windows' options popups are made of: labels of a UI text and
// a fixed "###" id (so that ids do not change with the language), the
// tooltip of a UI text, a heading, a check box on a settings byte (stored
// as it shows, or inverted) and a plain integer field.
#pragma once

#include "runtime/types.h"

// The label buffers of the popups.
#define OPTION_LABEL_BYTES 512

// "%s###%s" of the text and the id into out (OPTION_LABEL_BYTES).
void option_label(char* out, u32 text, const char* id);
// The text in a tooltip while the last item is hovered.
void option_tip(u32 text);
// The text in CCOL_MGREY.
void option_heading(u32 text);
// A check box on the byte: on while the byte is non-zero, or while it is 0
// when inverted. A click stores 1 or 0. Returns whether it was clicked.
bool option_box(u32 text, const char* id, u8* byte, bool inverted = false);
// An integer field without steps, width pixels wide.
void option_input_int(u32 text, const char* id, i32* value, f32 width);
