/*
 * Small building blocks for the options popups and the options window, each one a thin layer over
 * an ImGui widget. A caller passes a UI text number, a fixed id and a pointer to the setting; the
 * row builds its label with option_label, draws, and writes the setting only when the widget
 * reports an edit. Tips apply to the item drawn last, so they must directly follow it.
 */
#include "ui/windows/option_rows.h"
#include "combat/agent.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/tooltips.h"
#include "ui/widgets.h"

#include <imgui.h>

#include <climits>
#include <cmath>
#include <cstdio>

#define TEXT_DATA 696
#define TEXT_HISTORY 736
#define TEXT_SORT_AREA_STATS_TIP 1092
#define TEXT_SELF_ON_TOP 874
#define TEXT_HIDE_SELF 875

#define DATA_INDENT 10.0f
#define FOLLOW_INPUT_EMS 1.4f

void option_label(char* out, u32 text, const char* id)
{
    // ImGui takes the id from the "###" onwards and shows only what stands before it. A label too
    // long for the buffer would lose its id first.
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
    // For an inverted byte of 0 the box shows ticked; a click makes on false, which differs from
    // inverted, so 1 is stored. Without a click the byte keeps its value, even one above 1.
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
    // 3000000000 shows as 2147483647 but stays stored until the field is edited; an entry of -5
    // then stores 0.
    i32 v = *value > (u32)INT_MAX ? INT_MAX : (i32)*value;
    if (!option_input_int(text, id, &v, width))
        return false;
    *value = v < 0 ? 0 : (u32)v;
    return true;
}

bool option_input_xy(u32 text, const char* id, f32* pair, const char* format, f32 width)
{
    char label[OPTION_LABEL_BYTES];
    snprintf(label, sizeof label, "%s x###%s", ui_text(text), id);
    ImGui::SetNextItemWidth(width);
    return ImGui::InputFloat2(label, pair, format);
}

void option_agent_interval(agent* a, u32 text, const char* id, f32 width)
{
    // The cast back through u32 stops a negative entry from spreading into the high half:
    // 0x0000000100000005 edited to -1 becomes 0x00000001FFFFFFFF.
    i32 low = (i32)(u32)a->interval;
    if (option_input_int(text, id, &low, width))
        a->interval = (a->interval & 0xFFFFFFFF00000000ull) | (u32)low;
}

ImVec2 option_padding(const f32* pair)
{
    // Each axis is tested by itself, so one bad value does not discard the other.
    return ImVec2(std::isfinite(pair[0]) ? pair[0] : 0.0f, std::isfinite(pair[1]) ? pair[1] : 0.0f);
}

void option_input_pair(u32 text, const char* id, f32* pair, const char* format, f32 width)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, text, id);
    ImGui::SetNextItemWidth(width);
    ImGui::InputFloat2(label, pair, format);
}

void option_input_text(u32 text, const char* id, char* field, u32 size, f32 width)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, text, id);
    ImGui::SetNextItemWidth(width);
    ImGui::InputText(label, field, size);
}

void option_self_on_top(const char* top_id, u8* self_on_top, const char* hide_id, u8* hide_self)
{
    option_box(TEXT_SELF_ON_TOP, top_id, self_on_top);
    if (*self_on_top)
        option_box(TEXT_HIDE_SELF, hide_id, hide_self);
    else
        *hide_self = 0;
}

void option_data_history(const char* history_id, fight_summary** hover)
{
    ImGui::TextUnformatted(ui_text(TEXT_DATA));
    ImGui::Indent(DATA_INDENT);
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_HISTORY, history_id);
    if (ImGui::BeginMenu(label)) {
        history_select(hover);
        ImGui::EndMenu();
    }
    ImGui::Unindent(DATA_INDENT);
}

void option_follow_tip()
{
    if (!ImGui::IsItemHovered())
        return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(ui_text(TEXT_SORT_AREA_STATS_TIP));
    ImGui::EndTooltip();
    // Set anew in each hovered frame, so the numbers stay up while the pointer rests here.
    g_panels.show_numbers_frames = TITLE_SWAP_FRAMES;
}

// The field counts from 1 and the tooltip call from 0: an entry of 3 asks for window 2, and 0 or
// less passes -1.
void option_follow_number(panel* p, i32* follow_number)
{
    ImGui::SameLine();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 0.0f));
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * FOLLOW_INPUT_EMS);
    ImGui::InputInt("###sortchcli", follow_number, 0, 0);
    ImGui::PopStyleVar();
    // Any stored number may be there: only 1 and up name a position.
    chcli_id_tooltip(p, *follow_number > 0 ? *follow_number - 1 : -1);
}
