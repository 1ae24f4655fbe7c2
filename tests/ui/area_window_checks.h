// What the tests of the squad windows share: a fresh registry the size of
// the harness display, the check that a frame left nothing pushed, open or
// held, and the pointer seam answered with the harness's mouse.
#pragma once

#include "combat/combat_context.h"
#include "support/imgui_harness.h"
#include "ui/panel.h"

#include <gtest/gtest.h>

#include <cstring>

inline void area_registry_fresh()
{
    memset(&g_panels, 0, sizeof g_panels);
    panel_registry_init(&g_panels);
    g_panels.client_rect = {0, 0, (LONG)HARNESS_DISPLAY_W, (LONG)HARNESS_DISPLAY_H};
}

inline bool lock_free(const CRITICAL_SECTION* cs)
{
    return cs->RecursionCount == 0 && cs->OwningThread == nullptr;
}

// After a frame: no style or colour left pushed, no window left open, the
// agent-list lock not held.
inline void expect_balanced(const char* what)
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    EXPECT_EQ(g.StyleVarStack.Size, 0) << what;
    EXPECT_EQ(g.ColorStack.Size, 0) << what;
    EXPECT_EQ(g.CurrentWindowStack.Size, 0) << what;
    EXPECT_TRUE(lock_free(&g_combat.agent_list_lock)) << what;
}

// The pointer in client coordinates: the harness's own mouse.
inline bool cursor_of_harness(f32* x, f32* y)
{
    *x = ImGui::GetIO().MousePos.x;
    *y = ImGui::GetIO().MousePos.y;
    return true;
}
