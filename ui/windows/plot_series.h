// One series of a graph window as ImGui's line or bar plot: drawn over a
// transparent frame in the given colours, without moving the cursor, and
// disabled (no hover, no value tooltip) unless it is the interactive one.
#pragma once

#include "runtime/types.h"

#include <imgui.h>

void plot_series(const char* id, const f32* values, u32 n, f32 top, ImVec2 size, ImVec4 colour, ImVec4 hovered,
                 bool interactive, bool bars);
