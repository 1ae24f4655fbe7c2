// What an Area Stats window shows, for the demo: the window drawn in a few
// headless ImGui frames (no renderer, no display) and the text of the last
// one as ImGui logs it: its title, then a line per row.
#pragma once

#include <string>

struct panel;
struct ImGuiContext;

// The window's text; empty for a null panel or a window hidden on this map.
// Makes and destroys an ImGui context of its own.
std::string area_stats_view(panel* window);

// A headless ImGui context of width by height (fonts built, no ini file,
// what is logged to the clipboard appended to *log) with the default
// language, the default appearance and the statistic columns the windows
// draw with. The caller destroys it.
ImGuiContext* scenario_view_context(float width, float height, std::string* log);
