#include "ui/windows/option_rows.h"
#include "combat/agent.h"
#include "ui/appearance.h"
#include "ui/widgets.h"

#include <imgui.h>

#include <climits>
#include <cmath>
#include <cstdio>

void option_label(char* out, u32 text, const char* id)
{
    snprintf(out, OPTION_LABEL_BYTES, "%s###%s", ui_text(text), id);
}

void option_tip(u32 text)
{
    if (!ImGui::IsItemHovered())
        return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(ui_text(text));
    ImGui::EndTooltip();
}

void option_heading(u32 text)
{
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(text));
}

bool option_box(u32 text, const char* id, u8* byte, bool inverted)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, text, id);
    bool on = inverted ? *byte == 0 : *byte != 0;
    if (!ImGui::Checkbox(label, &on))
        return false;
    *byte = (on != inverted) ? 1 : 0;
    return true;
}

bool option_input_int(u32 text, const char* id, i32* value, f32 width)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, text, id);
    ImGui::SetNextItemWidth(width);
    return ImGui::InputInt(label, value, 0, 0);
}

bool option_box_u32(u32 text, const char* id, u32* value)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, text, id);
    bool on = *value != 0;
    if (!ImGui::Checkbox(label, &on))
        return false;
    *value = on ? 1 : 0;
    return true;
}

bool option_input_u32(u32 text, const char* id, u32* value, f32 width)
{
    i32 v = *value > (u32)INT_MAX ? INT_MAX : (i32)*value;
    if (!option_input_int(text, id, &v, width))
        return false;
    *value = v < 0 ? 0 : (u32)v;
    return true;
}

bool option_input_pair(u32 text, const char* id, f32* pair, const char* format, f32 width)
{
    char label[OPTION_LABEL_BYTES];
    snprintf(label, sizeof label, "%s x###%s", ui_text(text), id);
    ImGui::SetNextItemWidth(width);
    return ImGui::InputFloat2(label, pair, format);
}

void option_agent_interval(agent* a, u32 text, const char* id, f32 width)
{
    i32 low = (i32)(u32)a->interval;
    if (option_input_int(text, id, &low, width))
        a->interval = (a->interval & 0xFFFFFFFF00000000ull) | (u32)low;
}

ImVec2 option_padding(const f32* pair)
{
    return ImVec2(std::isfinite(pair[0]) ? pair[0] : 0.0f, std::isfinite(pair[1]) ? pair[1] : 0.0f);
}
