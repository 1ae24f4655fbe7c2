// The Self Skills window ("skills"): the own character's skills of the
// current (or a selected earlier) fight with their share of the damage, in
// a list that scrolls inside a window of fixed width whose height makes
// room for at most "max displayed" rows.
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "stats/stat_tables.h"
#include "stats/table_views.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/tooltips.h"
#include "ui/widgets.h"
#include "ui/windows/option_rows.h"
#include "ui/windows/selfstats.h"

#include <imgui.h>

#include <cfloat>

#define TEXT_TITLE 240
#define TEXT_NO_SKILLS 149
#define TEXT_DATA 696
#define TEXT_HISTORY 736
#define TEXT_INCOMING 670
#define TEXT_FRIENDLY 954
#define TEXT_INTERVAL 712
#define TEXT_DISPLAY 691
#define TEXT_DATA_DISPLAY 762
#define TEXT_MAX_DISPLAYED 674
#define TEXT_STYLE 688
#define TEXT_WINDOW_STYLE 763
#define TEXT_TITLE_BAR 671
#define TEXT_SCROLL_BAR 675
#define TEXT_BACKGROUND 663
#define TEXT_WINDOW_WIDTH 702
#define TEXT_WINDOW_PADDING 662

#define DATA_INDENT 10.0f
#define BOX_INDENT 2.0f
#define WIDE_INPUT_EMS 5.0f
#define SMALL_INPUT_EMS 3.0f
// The list's height above its rows: frame padding above and below the
// child and the popup's rows.
#define FRAME_PADDINGS 5.0f

void selfskills_draw_config(panel* p)
{
    if (!ImGui::BeginPopupContextWindow("###pconf"))
        return;
    auto* set = (selfskills_settings*)p->params;
    agent* a = self_agent(&g_combat);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    ImGui::TextUnformatted(ui_text(TEXT_DATA));
    ImGui::Indent(DATA_INDENT);
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_HISTORY, "skhist");
    if (ImGui::BeginMenu(label)) {
        // The history menu keeps its hover in the list's hover slot: both
        // are never open at once.
        history_select_agent(a, (agent_fight_record**)p->state);
        ImGui::EndMenu();
    }
    ImGui::Unindent(DATA_INDENT);
    ImGui::Indent(BOX_INDENT);
    option_box(TEXT_INCOMING, "skin", &set->incoming);
    option_box(TEXT_FRIENDLY, "skfriendly", &set->friendly);
    ImGui::Unindent(BOX_INDENT);
    f32 font = ImGui::GetFontSize();
    option_agent_interval(a, TEXT_INTERVAL, "skinterval", WIDE_INPUT_EMS * font);
    option_label(label, TEXT_DISPLAY, "skdisplay");
    if (ImGui::BeginMenu(label)) {
        option_heading(TEXT_DATA_DISPLAY);
        option_input_int(TEXT_MAX_DISPLAYED, "skmax", &set->max_rows, SMALL_INPUT_EMS * font);
        ImGui::EndMenu();
    }
    option_label(label, TEXT_STYLE, "skstyle");
    if (ImGui::BeginMenu(label)) {
        option_heading(TEXT_WINDOW_STYLE);
        option_box(TEXT_TITLE_BAR, "sktitle", &set->no_title_bar, true);
        option_box(TEXT_SCROLL_BAR, "skscroll", &set->no_scroll_bar, true);
        option_box(TEXT_BACKGROUND, "skbg", &set->no_background, true);
        option_input_int(TEXT_WINDOW_WIDTH, "skwidth", &set->width, WIDE_INPUT_EMS * font);
        option_input_xy(TEXT_WINDOW_PADDING, "skpad", set->padding, "%.0f", WIDE_INPUT_EMS * font);
        ImGui::EndMenu();
    }
    panel_position_options(p);
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}

void selfskills_draw(panel* p)
{
    if (!(p->visible & 0xFF))
        return;
    panel_kind_grow(p, &panel_kinds[PANEL_KIND_SELFSKILLS]);
    auto* set = (selfskills_settings*)p->params;
    // A negative size typed in counts as none, and so as the default.
    if (set->max_rows <= 0)
        set->max_rows = SELFSKILLS_DEFAULT_ROWS;
    if (set->width <= 0)
        set->width = SELFSKILLS_DEFAULT_WIDTH;
    agent* a = self_agent(&g_combat);
    // Looked up without the registry lock, as the render thread may: waiting
    // on it here would stall the frame while the 100 ms pass holds it, and it
    // ranks before the agent lock taken next.
    panel* dps = panel_find_unlocked(&g_panels, "dps");
    if (!agent_is_valid(a) || !agent_try_lock(a))
        return;

    ImVec2 padding = option_padding(set->padding);
    bool pad = padding.x != 0.0f || padding.y != 0.0f;
    if (pad)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    bool background = set->no_background != 0;
    if (background)
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ui_kel(CCOL_TRANSPARENT));

    // Marked as shown, so the periodic refresh keeps its tables current.
    agent_refresh_throttled(a, false);
    if (dps)
        selfstats_refresh(dps);
    skill_stat_row** view = agent_skill_view(a, set->incoming, 0, set->friendly);
    u32 n = view ? skill_rows_count_shown(SKILL_ROWS_DAMAGE, a->tables.skill_capacity + TABLE_ROWS_EXTRA, view, 0)
                 : 0;
    u32 r = n < (u32)set->max_rows ? n : (u32)set->max_rows;
    f32 line = ImGui::GetTextLineHeightWithSpacing();
    f32 list_height = line * (f32)(r > 1 ? r : 1);
    f32 height = list_height + FRAME_PADDINGS * ImGui::GetStyle().FramePadding.y;
    if (!set->no_title_bar)
        height += line;

    wnd_compose_title(p, ui_text(TEXT_TITLE));
    f32 width = (f32)set->width;
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 1.0f), ImVec2(width, height));
    ImGuiWindowFlags flags = wnd_begin_flags(p) | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoScrollWithMouse;
    if (set->no_title_bar)
        flags |= ImGuiWindowFlags_NoTitleBar;
    wnd_begin_panel(p, flags);
    panel_apply_position(p);
    if (pad)
        ImGui::PopStyleVar();
    selfskills_draw_config(p);
    if (pad)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);

    ImGui::BeginChild("###skillslist", ImVec2(0.0f, list_height), false,
                      set->no_scroll_bar ? ImGuiWindowFlags_NoScrollbar : 0);
    if (pad)
        ImGui::PopStyleVar();
    if (view) {
        u32 list_flags = set->incoming ? SKILL_LIST_SUMMARY | SKILL_LIST_PERCENT : SKILL_LIST_SUMMARY;
        if (set->friendly)
            list_flags |= SKILL_LIST_FRIENDLY;
        if (!set->no_numbering)
            list_flags |= SKILL_LIST_NUMBERED;
        draw_skill_list(view, a, (u64*)p->state, "", 0, list_flags);
    }
    if (pad)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    if (n == 0)
        ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", ui_text(TEXT_NO_SKILLS));
    if (pad)
        ImGui::PopStyleVar();
    // Again inside the child, so the popup also opens over the list.
    selfskills_draw_config(p);
    if (pad)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::EndChild();
    ImGui::End();
    agent_unlock(a);
    if (background)
        ImGui::PopStyleColor();
    if (pad)
        ImGui::PopStyleVar();
}
