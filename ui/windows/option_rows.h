// The rows the settings popups and the options window are made of: a check
// box on a byte or a u32 setting (shown inverted where the stored byte
// means "hide"), integer and float inputs of a given width, headings and
// the tooltip of the last item. Labels are "%s###id" of a UI text, so a
// translated text never changes an item's id.
//
// Render thread, inside an open window or popup.
#pragma once

#include "runtime/types.h"

#include <imgui.h>

struct agent;

#define OPT_LABEL_BYTES 512

// "%s###%s" of the UI text and the id.
void opt_label(char* out, u32 text, const char* id);
// A tooltip with the UI text while the last item is hovered.
void opt_tip(u32 text);
// The UI text in CCOL_MGREY, then spacing when asked.
void opt_heading(u32 text, bool spacing = false);
// A box on a byte: inverted shows the opposite of the byte and stores the
// opposite of what was set. Returns whether it was clicked.
bool opt_box(u32 text, const char* id, u8* byte, bool inverted = false);
// The same on a u32 setting (stored as 0 or 1).
bool opt_box_u32(u32 text, const char* id, u32* value);
// An integer input without step buttons, width pixels wide.
bool opt_input_int(u32 text, const char* id, i32* value, f32 width);
// The same bound to an unsigned setting: a negative entry stores 0, and a
// stored value above INT32_MAX shows as INT32_MAX.
bool opt_input_u32(u32 text, const char* id, u32* value, f32 width);
// A two-float input with the format.
bool opt_input_pair(u32 text, const char* id, f32* pair, const char* format, f32 width);

// The "interval" input of the self windows: the low 32 bits of the agent's
// interval word, edited as a signed number (the high bits are kept).
void opt_agent_interval(agent* a, u32 text, const char* id, f32 width);

// Window padding read from a settings blob: a non-finite value counts as 0.
ImVec2 opt_padding(const f32* pair);
