// The options popup of the Area Graphs window ("###pconf", right button):
// the graphs shown and their heights, the chosen buff (typed, or picked from
// the first Area Buffs window's lists), the global excludes, the timing of
// the points and the display options.
#include "combat/combat_context.h"
#include "combat/skill_table.h"
#include "runtime/core.h"
#include "runtime/pool.h"
#include "stats/agent_stats.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/tooltips.h"
#include "ui/widgets.h"
#include "ui/windows/option_rows.h"
#include "ui/windows/bufftable.h"
#include "ui/windows/graphs.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#define TEXT_DATA 696
#define TEXT_HISTORY 736
#define TEXT_NOTE_ARTIFACTS 929
#define TEXT_BUFF_SELECT 947
#define TEXT_BUFF_SELECT_NOTE 946
#define TEXT_LIST 948
#define TEXT_EXCLUDE 749
#define TEXT_EXCLUDE_NOTE 854
#define TEXT_WVW 857
#define TEXT_PVE 858
#define TEXT_EXCLUDE_FIRST 752
#define TEXT_TIMING 917
#define TEXT_TIMING_HEADING 918
#define TEXT_PIXELS 940
#define TEXT_STRIDE 923
#define TEXT_LAST_HEADING 871
#define TEXT_LAST_MS 872
#define TEXT_ROLLING_NOTE 942
#define TEXT_ROLLING 941
#define TEXT_DISPLAY 691
#define TEXT_DATA_DISPLAY 762
#define TEXT_COMBAT_TIME 686
#define TEXT_NAME_SUBGROUP 721
#define TEXT_UNIQUE_COLOURS 950
#define TEXT_KEEP_SELECTED 949
#define TEXT_PROFESSION_TEXT 699
#define TEXT_PROFESSION_ICONS 892
#define TEXT_AUTO_SELF 945
#define TEXT_UNSELECTED_ALPHA 943
#define TEXT_UNHIGHLIGHTED_ALPHA 944
#define TEXT_STYLE 688
#define TEXT_WINDOW_STYLE 763
#define TEXT_TITLE_STYLE 705
#define TEXT_SCROLL_BAR 675
#define TEXT_SQUAD_ROWS 915

// The two indents are in pixels, while the EMS values are multiples of the current font size, so
// fields and columns grow with the font.
#define DATA_INDENT 10.0f
#define BOX_INDENT 2.0f
#define HEIGHT_AT_EMS 10.0f
#define HEIGHT_INPUT_EMS 3.0f
#define ID_INPUT_EMS 4.0f
#define INPUT_EMS 5.0f
#define LAST_INPUT_EMS 3.0f

// Draws one row of the graph list: the check box and, while the graph is shown, its height field
// on the same line. The flag is read after the box has been drawn, so a click adds or removes the
// field in the same frame.
void graphs_stat_checkbox(panel* p, u32 label, u8* flag, bool inverted, f32* height)
{
    (void)p;
    // Taken before the box moves the cursor: the height field is placed a fixed distance from the
    // row's start, so the fields line up in a column whatever the length of the labels.
    f32 row_x = ImGui::GetCursorPosX();
    char id[32];
    snprintf(id, sizeof id, "sqstat%u", label);
    option_box(label, id, flag, inverted);
    // An inverted flag is on at 0, so a zeroed blob shows that graph: 0 with inverted set gives
    // on, 1 gives off.
    bool on = inverted ? *flag == 0 : *flag != 0;
    if (!on)
        return;
    ImGui::SameLine();
    ImGui::TextUnformatted(" ");
    ImGui::SameLine(row_x + ImGui::GetFontSize() * HEIGHT_AT_EMS);
    // ImGui displays what stands before ### and builds the id from the rest, so the fields all
    // read "%" while the graph's label text keeps their ids apart.
    char text[OPTION_LABEL_BYTES];
    snprintf(text, sizeof text, "%%###pctgc%s", ui_text(label));
    ImGui::SetNextItemWidth(ceilf(ImGui::GetFontSize() * HEIGHT_INPUT_EMS));
    // Steps of 0 leave out the plus and minus buttons. The number is stored as typed; its lower
    // limit belongs to graphs_settings_normalise, not to this field.
    ImGui::InputFloat(text, height, 0.0f, 0.0f, "%.0f");
}

// A clickable buff name: white while hovered, light white when chosen.
static void buff_name_pick(panel* p, u32 id, const char* text, bool* hovered)
{
    graphs_settings* set = graphs_settings_get(p);
    graphs_state* s = graphs_state_get(p);
    // The colour has to be chosen before the text exists to be tested for hovering, so it rests on
    // the id noted earlier, usually in the frame before. Ids are compared, not places: a buff that
    // stands in two lists lights up in both.
    ImVec4 colour = id && s->hovered_buff == id ? ui_kel(CCOL_WHITE)
                    : id && set->buff == id     ? ui_kel(CCOL_LWHITE)
                                                : ui_kel(CCOL_LGREY);
    ImGui::TextColored(colour, "%s", text);
    // Id 0 is the blank entry field: its placeholder is drawn, but it can be neither hovered nor
    // chosen.
    if (!id)
        return;
    // The hover and click tests refer to the last item drawn, so no other widget may come between
    // the text and them.
    if (ImGui::IsItemHovered()) {
        s->hovered_buff = id;
        *hovered = true;
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        set->buff = id;
        s->last_build = 0;
    }
}

// Null stands for id 0, an id without a row in the skill table, and a row whose name is missing or
// empty. The callers differ on it: the id field falls back to the number, the Area Buffs lists
// leave the entry out.
static const char* buff_name(u32 id)
{
    skill_row* row = id ? skill_row_get(&g_combat, id) : nullptr;
    return row && row->name && row->name[0] ? row->name : nullptr;
}

// Draws a number field for list[index] and beside it the name it stands for, which can be clicked
// to choose the buff. The caller passes an index inside the list; nothing here checks it.
void graphs_buff_id_field(panel* p, u32* list, u32 index, bool* hovered)
{
    char label[OPTION_LABEL_BYTES];
    // The visible label is a single space. The list's address and the index form the id, so fields
    // of different lists do not collide in ImGui.
    snprintf(label, sizeof label, " ###list%llxid%u", (unsigned long long)(uintptr_t)list, index);
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * ID_INPUT_EMS);
    // InputInt edits a signed number, so the id goes through a copy; a typed -5 is stored as 0,
    // which marks the slot as empty.
    i32 v = (i32)list[index];
    if (ImGui::InputInt(label, &v, 0, 0))
        list[index] = v > 0 ? (u32)v : 0;
    ImGui::SameLine();
    // Read after the edit, so the name beside the field already belongs to the number just typed.
    u32 id = list[index];
    char text[32];
    // A known buff shows its name, an id without one its number, and 0 a space. The text buffer is
    // filled in the last two cases, exactly those where name is null.
    const char* name = buff_name(id);
    if (!id)
        snprintf(text, sizeof text, " ");
    else if (!name)
        snprintf(text, sizeof text, "%d", (int)id);
    buff_name_pick(p, id, name ? name : text, hovered);
}

// The lists of the first Area Buffs window, or nothing without one.
static void area_buff_lists(panel* p, bool* hovered)
{
    panel* table = nullptr;
    cs_enter(&g_panels.lock);
    pool_iter it;
    auto* e = (u32*)pool_first(g_panels.buff_windows, &it);
    // The pool entry holds an index into the panel table, not a pointer, so it is checked against
    // panel_count before use.
    if (e && *e < g_panels.panel_count) {
        panel* q = g_panels.panels[*e];
        // The blob must have its full size before it is read as bufftable_settings; a shorter one
        // would be read past its end.
        if (q->in_use && panel_is_bufftable(q) && q->params_size >= BUFFTABLE_SETTINGS_BYTES)
            table = q;
    }
    cs_leave(&g_panels.lock);
    if (!table)
        return;
    auto* set = (const bufftable_settings*)table->params;
    for (u32 l = 0; l < BUFFTABLE_LISTS; l++) {
        // One byte longer than the stored name, which may fill its field without a terminating
        // zero.
        char name[BUFFTABLE_NAME_BYTES + 1];
        memcpy(name, set->list_names[l], BUFFTABLE_NAME_BYTES);
        name[BUFFTABLE_NAME_BYTES] = 0;
        // Unnamed lists go by their number counted from 1, so the first list shows as 1.
        if (name[0])
            ImGui::Text("%s (%s)", ui_text(TEXT_LIST), name);
        else
            ImGui::Text("%s (%u)", ui_text(TEXT_LIST), l + 1);
        // The first 0 ends a list, even if its array has more room.
        for (u32 i = 0; i < AREA_BUFFS_MAX && set->ids[l][i]; i++) {
            const char* buff = buff_name(set->ids[l][i]);
            if (!buff)
                continue;
            // i stays below AREA_BUFFS_MAX, so the sum differs for each pair of list and slot:
            // slot 0 of the second list follows the last possible slot of the first.
            ImGui::PushID((int)(l * AREA_BUFFS_MAX + i));
            buff_name_pick(p, set->ids[l][i], buff, hovered);
            ImGui::PopID();
        }
    }
}

static void buff_select_menu(panel* p, graphs_settings* set)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_BUFF_SELECT, "sqbuffsel");
    if (!ImGui::BeginMenu(label))
        return;
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_BUFF_SELECT_NOTE));
    bool hovered = false;
    u32 filled = 0;
    // The ids count up to the first 0, and one blank field follows them for the next entry. With
    // ids 740, 30, 0 filled is 2 and three fields are drawn; with all 24 set there is no blank
    // one.
    while (filled < GRAPHS_MANUAL_IDS && set->manual_ids[filled])
        filled++;
    for (u32 i = 0; i <= filled && i < GRAPHS_MANUAL_IDS; i++)
        graphs_buff_id_field(p, set->manual_ids, i, &hovered);
    area_buff_lists(p, &hovered);
    // Cleared after both groups are drawn, since either may have set the flag; clearing it earlier
    // would drop a hover found in the other group.
    if (!hovered)
        graphs_state_get(p)->hovered_buff = 0;
    ImGui::EndMenu();
}

// These boxes write to the program's global settings, not to this window's blob, so a change here
// is not limited to the graphs.
static void exclude_menu()
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_EXCLUDE, "sqexclude");
    if (!ImGui::BeginMenu(label))
        return;
    bool wvw = g_combat.map_wvw != 0;
    ImGui::TextUnformatted(ui_text(TEXT_EXCLUDE_NOTE));
    ImGui::SameLine();
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(wvw ? TEXT_WVW : TEXT_PVE));
    // The array holds two runs of STAT_EXCLUDE_OPTION_COUNT bytes, PvE first and WvW second. The
    // current map decides which run is shown and edited; the other keeps its values.
    u8* bytes = g_core.settings.exclude + (wvw ? STAT_EXCLUDE_OPTION_COUNT : 0);
    for (u32 i = 0; i < STAT_EXCLUDE_OPTION_COUNT; i++) {
        char id[16];
        snprintf(id, sizeof id, "sqexcl%u", i);
        // The text ids of the options are consecutive and in the order of the bytes, so option 3
        // uses text 755. An option added in the middle must shift both.
        option_box(TEXT_EXCLUDE_FIRST + i, id, &bytes[i]);
    }
    ImGui::EndMenu();
}

static void timing_menu(graphs_settings* set)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_TIMING, "sqtiming");
    if (!ImGui::BeginMenu(label))
        return;
    option_heading(TEXT_TIMING_HEADING);
    f32 w = ceilf(ImGui::GetFontSize() * INPUT_EMS);
    option_label(label, TEXT_PIXELS, "sqpixels");
    ImGui::SetNextItemWidth(w);
    ImGui::InputFloat(label, &set->pixels_per_segment, 0.0f, 0.0f, "%.0f");
    option_label(label, TEXT_STRIDE, "sqstride");
    ImGui::SetNextItemWidth(w);
    // Stored as typed, like the pixels above; the smallest stride is not enforced here.
    ImGui::InputInt(label, &set->stride_ms, 0, 0);
    option_heading(TEXT_LAST_HEADING);
    option_label(label, TEXT_LAST_MS, "sqlastms");
    ImGui::SetNextItemWidth(ceilf(ImGui::GetFontSize() * LAST_INPUT_EMS));
    ImGui::InputInt(label, &set->span_ms, 0, 0);
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_ROLLING_NOTE));
    // The byte means "not rolling", so the box is passed as inverted and a zeroed blob has rolling
    // on.
    option_box(TEXT_ROLLING, "sqrolling", &set->no_rolling, true);
    ImGui::EndMenu();
}

static void display_menu(graphs_settings* set)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_DISPLAY, "sqdisplay");
    if (!ImGui::BeginMenu(label))
        return;
    option_heading(TEXT_DATA_DISPLAY);
    option_box(TEXT_COMBAT_TIME, "sqcombattime", &set->combat_time);
    option_box(TEXT_NAME_SUBGROUP, "sqnamesub", &set->by_subgroup);
    option_box(TEXT_UNIQUE_COLOURS, "squnique", &set->unique_colours);
    option_box(TEXT_KEEP_SELECTED, "sqkeepsel", &set->keep_selected_colour);
    option_box(TEXT_PROFESSION_TEXT, "sqproftext", &set->profession_text);
    option_box(TEXT_PROFESSION_ICONS, "sqproficons", &set->no_profession_icons, true);
    option_box(TEXT_AUTO_SELF, "sqautoself", &set->auto_select_self);
    f32 w = ceilf(ImGui::GetFontSize() * INPUT_EMS);
    // Both transparencies are percentages, shown without decimals: 50 means half.
    option_label(label, TEXT_UNSELECTED_ALPHA, "squnselalpha");
    ImGui::SetNextItemWidth(w);
    ImGui::InputFloat(label, &set->unselected_alpha, 0.0f, 0.0f, "%.0f");
    option_label(label, TEXT_UNHIGHLIGHTED_ALPHA, "squnhigalpha");
    ImGui::SetNextItemWidth(w);
    ImGui::InputFloat(label, &set->unhighlighted_alpha, 0.0f, 0.0f, "%.0f");
    ImGui::EndMenu();
}

static void style_menu(graphs_settings* set)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_STYLE, "sqstyle");
    if (!ImGui::BeginMenu(label))
        return;
    option_heading(TEXT_WINDOW_STYLE);
    option_box(TEXT_TITLE_STYLE, "sqtitlestyle", &set->title_window_style);
    option_box(TEXT_SCROLL_BAR, "sqscroll", &set->no_scroll_bar, true);
    option_label(label, TEXT_SQUAD_ROWS, "sqrows");
    ImGui::SetNextItemWidth(ceilf(ImGui::GetFontSize() * INPUT_EMS));
    ImGui::InputInt(label, &set->squad_rows, 0, 0);
    ImGui::EndMenu();
}

// Called while the graphs window is the current ImGui window, because the popup belongs to that
// window's context. EndPopup, like EndMenu in the submenus, may be called just when its begin
// returned true, hence the early returns.
void graphs_draw_config(panel* p)
{
    if (!ImGui::BeginPopupContextWindow("###pconf", ImGuiPopupFlags_MouseButtonRight))
        return;
    graphs_settings* set = graphs_settings_get(p);
    graphs_state* s = graphs_state_get(p);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    ImGui::TextUnformatted(ui_text(TEXT_DATA));
    ImGui::Indent(DATA_INDENT);
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_HISTORY, "sqhistory");
    if (ImGui::BeginMenu(label)) {
        history_select(&s->history_hover);
        ImGui::EndMenu();
    }
    ImGui::Unindent(DATA_INDENT);
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_NOTE_ARTIFACTS));
    ImGui::Indent(BOX_INDENT);
    // The table gives byte offsets into the blob, so one loop serves flags and heights that lie
    // scattered in it. Moving a field of graphs_settings must keep these offsets right.
    for (u32 k = 0; k < GRAPHS_SERIES; k++)
        graphs_stat_checkbox(p, graphs_stats[k].label, (u8*)set + graphs_stats[k].flag_offset,
                             graphs_stats[k].inverted != 0, (f32*)((u8*)set + graphs_stats[k].height_offset));
    ImGui::Unindent(BOX_INDENT);
    ImGui::Indent(DATA_INDENT);
    // The buff choice matters to the two buff graphs alone, so its menu is offered while at least
    // one of them is shown.
    if (set->buff_out || set->buff_in)
        buff_select_menu(p, set);
    exclude_menu();
    timing_menu(set);
    ImGui::Unindent(DATA_INDENT);
    display_menu(set);
    style_menu(set);
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}
