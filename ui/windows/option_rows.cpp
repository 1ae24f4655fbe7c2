#include "ui/windows/option_rows.h"
#include "ui/appearance.h"
#include "ui/widgets.h"

#include <imgui.h>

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

void option_input_int(u32 text, const char* id, i32* value, f32 width)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, text, id);
    ImGui::SetNextItemWidth(width);
    ImGui::InputInt(label, value, 0, 0);
}
