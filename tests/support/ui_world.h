// The start of a window test: a fresh panel registry with the six fixed
// panels and the harness's display as the game window, a fresh headless
// ImGui context, the built-in UI texts and the default appearance.
#pragma once

#include "runtime/lang.h"
#include "support/imgui_harness.h"
#include "ui/appearance.h"
#include "ui/panel.h"

#include <cstring>

inline void ui_world_fresh()
{
    memset(&g_panels, 0, sizeof g_panels);
    panel_registry_init(&g_panels);
    g_panels.client_rect = {0, 0, (LONG)HARNESS_DISPLAY_W, (LONG)HARNESS_DISPLAY_H};
    harness_reset();
    lang_defaults();
    settings_load_appearance(nullptr, 1);
}
