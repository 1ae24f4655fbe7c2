/*
 * Draws one panel in ImGui frames that nothing displays and returns the text ImGui logs for the
 * last frame. The context builder points ImGui's clipboard function at a caller's string, so each
 * logged piece is appended there, and the view function logs its final frame only.
 */
#include "scenario/scenario_view.h"
#include "combat/combat_context.h"
#include "runtime/lang.h"
#include "stats/stat_columns.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"

#include <imgui.h>

// A new window is sized in its first frame and drawn from its second.
#define VIEW_FRAMES 3
#define VIEW_WIDTH 1280.0f
#define VIEW_HEIGHT 720.0f

static void view_sink(void* log, const char* text)
{
    *(std::string*)log += text;
}

ImGuiContext* scenario_view_context(float width, float height, std::string* log)
{
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.SetClipboardTextFn = view_sink;
    io.ClipboardUserData = log;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // The pixels are not used: asking for them builds the font atlas, which NewFrame needs.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    lang_defaults();
    // Writes into the current context's style, so the context must exist by now; with reset set,
    // the null file is never read.
    settings_load_appearance(nullptr, 1);
    if (!g_combat.stat_columns)
        stat_columns_build(&g_combat);
    return context;
}

std::string area_stats_view(panel* window)
{
    std::string text;
    if (!window || !chcli_is_shown(window))
        return text;
    // The context keeps a pointer to text, so text must live until DestroyContext.
    ImGuiContext* context = scenario_view_context(VIEW_WIDTH, VIEW_HEIGHT, &text);
    for (int i = 0; i < VIEW_FRAMES; i++) {
        ImGui::NewFrame();
        // The window's End hands the log to the clipboard function.
        bool last = i == VIEW_FRAMES - 1;
        if (last)
            ImGui::LogToClipboard();
        chcli_draw(window);
        if (last)
            ImGui::LogFinish();
        ImGui::Render();
    }
    ImGui::DestroyContext(context);
    return text;
}
