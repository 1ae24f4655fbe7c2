#include "scenario/scenario_squad_view.h"
#include "scenario/scenario_view.h"
#include "combat/combat_context.h"
#include "stats/area_tables.h"
#include "stats/stats_refresh.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/window_data.h"
#include "ui/windows/bufftable.h"
#include "ui/windows/detail.h"
#include "ui/windows/graphs.h"

#include <imgui.h>

// Frames before the pass (a new window is sized in its first frame and the
// graphs write their segments) and after it.
#define FRAMES_BEFORE 2
#define FRAMES_AFTER 3
#define VIEW_WIDTH 1920.0f
#define VIEW_HEIGHT 1080.0f

static void squad_frame(panel* const* windows, u32 n, bool logged)
{
    ImGui::NewFrame();
    if (logged)
        ImGui::LogToClipboard();
    for (u32 i = 0; i < n; i++) {
        if (!windows[i])
            continue;
        // Each window's End hands its log to the clipboard function; the
        // next window starts it again.
        if (logged && i)
            ImGui::LogToClipboard();
        windows[i]->draw(windows[i]);
    }
    if (logged)
        ImGui::LogFinish();
    ImGui::Render();
}

// Every player of the Area Buffs window's rows gets its tables.
static void rows_refresh(panel* buffs)
{
    auto* state = buffs ? (bufftable_state*)buffs->state : nullptr;
    for (u32 i = 0; state && state->row_buffer && i < state->row_count; i++)
        agent_refresh_stats((agent*)state->row_buffer[i].agent);
}

std::string squad_windows_view()
{
    panel* buffs = panel_area_window(&g_panels, PANEL_KIND_BUFFTABLE, 0, nullptr);
    panel* graphs = panel_find(&g_panels, panel_kinds[PANEL_KIND_GRAPHS].id);
    agent* self = self_agent(&g_combat);
    if (buffs)
        buffs->visible |= 1u << (g_combat.map_wvw ? PANEL_VISIBLE_WVW_SHIFT : PANEL_VISIBLE_PVE_SHIFT);
    if (graphs)
        graphs->visible = 1;
    panel* selfstats = panel_find(&g_panels, panel_kinds[PANEL_KIND_SELFSTATS].id);
    if (selfstats)
        selfstats->visible = 1;
    panel* detail = self != g_combat.null_agent ? panel_open_detail(&g_panels, self, nullptr) : nullptr;
    panel* windows[] = {buffs, graphs, selfstats, detail};
    const u32 n = sizeof windows / sizeof windows[0];

    std::string text;
    ImGuiContext* context = scenario_view_context(VIEW_WIDTH, VIEW_HEIGHT, &text);
    for (int i = 0; i < FRAMES_BEFORE; i++)
        squad_frame(windows, n, false);
    // The first pass lists the players; the frames after it draw them, so
    // the second pass builds their tables, as the 100 ms pass does for
    // the players a window shows. The rows are built from the whole fight
    // at once: a window opened late in it would otherwise catch up over
    // passes the view does not make.
    u32 incremental = window_data_incremental;
    window_data_incremental = 0;
    for (int pass = 0; pass < 2; pass++) {
        g_combat.history_changed = 1;
        panels_data_step(&g_combat);
        for (int i = 0; i < FRAMES_AFTER; i++)
            squad_frame(windows, n, pass == 1 && i == FRAMES_AFTER - 1);
        // A pass refreshes the players within its time budget; the 100 ms
        // passes of a fight reach them all, the view's two would not.
        if (pass == 0)
            rows_refresh(buffs);
    }
    window_data_incremental = incremental;
    ImGui::DestroyContext(context);
    if (detail) {
        detail->visible = 0;
        panel_try_destroy(&g_panels, detail);
    }
    return text;
}
