/*
 * Draws an array of values as an ImGui histogram or line plot on a fixed scale from zero to top,
 * so that several series laid over one another share one baseline.
 */
#include "ui/windows/plot_series.h"
#include "ui/appearance.h"
#include "ui/widgets.h"

#include <imgui_internal.h>

void plot_series(const char* id, const f32* values, u32 n, f32 top, ImVec2 size, ImVec4 colour, ImVec4 hovered,
                 bool interactive, bool bars)
{
    ImVec2 at = ImGui::GetCursorPos();
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ui_kel(CCOL_TRANSPARENT));
    // Three colours are pushed whichever kind is drawn, so the single PopStyleColor(3) balances
    // both cases.
    ImGui::PushStyleColor(bars ? ImGuiCol_PlotHistogram : ImGuiCol_PlotLines, colour);
    ImGui::PushStyleColor(bars ? ImGuiCol_PlotHistogramHovered : ImGuiCol_PlotLinesHovered, hovered);
    if (!interactive)
        ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
    if (bars)
        ImGui::PlotHistogram(id, values, (int)n, 0, nullptr, 0.0f, top, size);
    else
        ImGui::PlotLines(id, values, (int)n, 0, nullptr, 0.0f, top, size);
    if (!interactive)
        ImGui::PopItemFlag();
    ImGui::PopStyleColor(3);
    ImGui::SetCursorPos(at);
}
