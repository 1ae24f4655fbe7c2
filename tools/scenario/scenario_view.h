// What an Area Stats window shows, for the demo: the window drawn in a few
// headless ImGui frames (no renderer, no display) and the text of the last
// one as ImGui logs it: its title, then a line per row.
#pragma once

#include <string>

struct panel;

// The window's text; empty for a null panel or a window hidden on this map.
// Makes and destroys an ImGui context of its own.
std::string area_stats_view(panel* window);
