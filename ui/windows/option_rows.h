// The rows the windows' options popups and the options window are made
// of: labels of a UI text and a fixed "###" id (so that ids do not change
// with the language), the tooltip of a UI text, a heading, check boxes on a
// settings byte (stored as it shows, or inverted) or a u32 setting, integer
// fields (an unsigned setting never stores a negative), two-float fields
// and the self windows' interval field.
#pragma once

#include "runtime/types.h"

#include <imgui.h>

struct agent;
struct fight_summary;
struct panel;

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
// An integer field without steps, width pixels wide. Returns whether it
// was edited.
bool option_input_int(u32 text, const char* id, i32* value, f32 width);
// Two floats in one field shown with format, width pixels wide.
void option_input_pair(u32 text, const char* id, f32* pair, const char* format, f32 width);
// A text field on size bytes of field, width pixels wide.
void option_input_text(u32 text, const char* id, char* field, u32 size, f32 width);
// The tip of "Sort by Area Stats" while the last item is hovered; every
// Area Stats title shows its number meanwhile, so the one to follow can be
// told apart.
void option_follow_tip();
// On the same line, the number of the Area Stats window followed, with
// that window's name as its tooltip while it exists.
void option_follow_number(panel* p, i32* follow_number);
// "Self on top", and under it "Hide self" while it is on; hide_self is
// cleared while it is off, so that it never hides a row that is not on top.
void option_self_on_top(const char* top_id, u8* self_on_top, const char* hide_id, u8* hide_self);
// The "Data" heading of an area window's popup and, indented under it, the
// "History" submenu of the fights to show (its hovered fight in *hover).
void option_data_history(const char* history_id, fight_summary** hover);
// A check box on a u32 setting (stored as 0 or 1).
bool option_box_u32(u32 text, const char* id, u32* value);
// An integer field bound to an unsigned setting: a negative entry stores
// 0, and a stored value above INT32_MAX shows as INT32_MAX.
bool option_input_u32(u32 text, const char* id, u32* value, f32 width);
// A two-float field labelled "%s x###id" with the format.
bool option_input_xy(u32 text, const char* id, f32* pair, const char* format, f32 width);
// The "interval" field of the self windows: the low 32 bits of the agent's
// interval word, edited as a signed number (the high bits are kept).
void option_agent_interval(agent* a, u32 text, const char* id, f32 width);
// Window padding read from a settings blob: a non-finite value counts as 0.
ImVec2 option_padding(const f32* pair);
