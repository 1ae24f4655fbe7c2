// What the squad windows show, for the demo: Area Buffs window 0, the Area
// Graphs window and the own player's details window drawn together in
// headless ImGui frames (no renderer, no display) over the scripted fight,
// with a window-data pass between the first frames (the graphs need the
// segment count their first draw writes), and the text of the last frame as
// ImGui logs it.
#pragma once

#include <string>

// The windows are shown (Area Buffs 0 on the current map kind, Area Graphs,
// the own player's details when there is one) as the demo's settings would
// have them. Makes and destroys an ImGui context of its own.
std::string squad_windows_view();
