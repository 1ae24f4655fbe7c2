// The options popup of an Area Stats window ("###pconf", right button) and
// the check boxes of its column menu. Every box is bound to a byte of the
// settings blob (an inverted byte shows the opposite of its value) or to a
// global setting; ids end in "###" suffixes, so they do not change with the
// language.
#include "combat/combat_context.h"
#include "runtime/core.h"
#include "stats/stat_columns.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/tooltips.h"
#include "ui/widgets.h"
#include "ui/windows/chcli.h"
#include "ui/windows/option_rows.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Draws the options popup and writes each change straight into the panel's settings, its state or
// the global settings, with no apply step. chcli_options opens the popup, decides once per frame
// whether the window shows the stats format or a column, and passes that to the parts that differ.
// The menu functions draw only a menu's contents, between the BeginMenu and EndMenu made by
// chcli_options. Typed numbers are stored as entered here; chcli_settings_normalise later brings
// several of them into range.
#define TEXT_INCOMING 670
#define TEXT_SORT_PER_SECOND 687
#define TEXT_SORT_VS_TARGET 690
#define TEXT_SORT_SUBGROUP 722
#define TEXT_SORT_PROFESSION 1065
#define TEXT_SORT_AREA_STATS 1090
#define TEXT_MATCH_SCROLL 1093
#define TEXT_MATCH_SCROLL_TIP 1094
#define TEXT_STATS 733
#define TEXT_BASIC_STATS 859
#define TEXT_STATS_FORMAT 694
#define TEXT_STATS_FORMAT_TIP 693
#define TEXT_TITLE_FORMAT 707
#define TEXT_TITLE_FORMAT_TIP 706
#define TEXT_TITLE_FORMAT_COLUMN_TIP 1112
#define TEXT_SQUAD_HEADING 860
#define TEXT_SQUAD_HEADING_TIP 1060
#define TEXT_ACCUMULATED_HEADING 861
#define TEXT_ACCUMULATED_HEADING_TIP 1061
#define TEXT_RESET_WHEN 863
#define TEXT_RESET_PARTY 768
#define TEXT_RESET_PROFESSION 769
#define TEXT_RESET_BUILD 787
#define TEXT_RESET_MAP 973
#define TEXT_EXCLUDE 749
#define TEXT_EXCLUSION 750
#define TEXT_OWN_EXCLUDES 852
#define TEXT_OWN_EXCLUDES_ON 853
#define TEXT_OWN_EXCLUDES_OFF 854
#define TEXT_EXCLUDE_FIRST 752 // vs players ... from gadgets: 752 to 757
#define TEXT_COMBAT_TIME_MENU 788
#define TEXT_COMBAT_TIME_HEADING 789
#define TEXT_TIME_FROM_DAMAGE 790
#define TEXT_TIME_IMMEDIATE 1096
#define TEXT_TIME_MATCH_SQUAD 1111
#define TEXT_LAST_HEADING 871
#define TEXT_LAST_MS 872
#define TEXT_TOOLTIP_MENU 492
#define TEXT_TOOLTIP_HEADING 761
#define TEXT_TIP_NAME 719
#define TEXT_TIP_TOP_SKILLS 700
#define TEXT_TIP_TOP_TARGETS 701
#define TEXT_TIP_DPS_OUT 498
#define TEXT_TIP_DPS_IN 499
#define TEXT_TIP_CANCELS 501
#define TEXT_TIP_RES_DOWNS 502
#define TEXT_TIP_STRIPS 503
#define TEXT_TIP_DODGES 504
#define TEXT_TIP_SQUAD 976
#define TEXT_TIP_ACCUMULATED 977
#define TEXT_DETAIL_MENU 770
#define TEXT_DETAIL_HEADING 771
#define TEXT_FRIENDLY 954
#define TEXT_ACTIVATION 428
#define TEXT_BUFFREMOVE 429
#define TEXT_BUFFAPPLY 430
#define TEXT_BUFFDAMAGE 431
#define TEXT_STRIKEDAMAGE 433
#define TEXT_BREAKBARDAMAGE 437
#define TEXT_CROWDCONTROL 439
#define TEXT_MINION 436
#define TEXT_DETAILED 729
#define TEXT_HIDDEN_BUFFS 958
#define TEXT_SHOW_TARGET 960
#define TEXT_STRIDE 923
#define TEXT_DISPLAY 691
#define TEXT_DATA_DISPLAY 762
#define TEXT_COMBAT_TIME 686
#define TEXT_UNITS 1058
#define TEXT_TARGET_BAR 1044
#define TEXT_TARGET_BAR_TIP 1046
#define TEXT_CLEAVE_BAR 1045
#define TEXT_COMBINE 1126
#define TEXT_COMBINE_TIP 1127
#define TEXT_BAR_SUBGROUP 692
#define TEXT_INDEX_NUMBERS 698
#define TEXT_PROFESSION_TEXT 699
#define TEXT_PROFESSION_ICONS 892
#define TEXT_PROFESSION_ICONS_TIP 898
#define TEXT_NAME_PROFESSION 720
#define TEXT_NAME_SUBGROUP 721
#define TEXT_RED_LOADING 868
#define TEXT_SELF_ONLY 1014
#define TEXT_ANONYMOUS 1124
#define TEXT_ANONYMOUS_TIP 1125
#define TEXT_PADDING 972
#define TEXT_NAME_LENGTH 713
#define TEXT_MAX_DISPLAYED 674
#define TEXT_STYLE 688
#define TEXT_WINDOW_STYLE 763
#define TEXT_TITLE_BAR 671
#define TEXT_TITLE_STYLE 705
#define TEXT_SCROLL_BAR 675
#define TEXT_BACKGROUND 663
#define TEXT_DEFAULT_TITLE 697
#define TEXT_ALLOW_FOCUS 1130
#define TEXT_WINDOW_WIDTH 702
#define TEXT_MIN_HEIGHT 1128
#define TEXT_WINDOW_PADDING 662
#define TEXT_TITLE_ALIGN 1129
#define TEXT_BAR_PADDING 1037
#define TEXT_SHOWN_NAME 885
#define TEXT_AREA_STATS 995

#define DATA_INDENT 10.0f
#define SORT_INDENT 2.0f
// Input widths are multiples of the font size, so the boxes grow with the text.
#define FORMAT_INPUT_EMS 10.0f
#define SMALL_INPUT_EMS 3.0f
#define STYLE_INPUT_EMS 5.0f

// The columns of the two halves of the column menu, in menu order.
static const u8 squad_columns[] = {12, 13, 14, 7, 8, 33, 18, 26, 24, 28, 31, 22, 20, 1, 3, 29, 30};
// Across both lists each column from 1 to 34 appears exactly once, and column 0 gets its own box.
// A column missing here could not be picked in the menu; one listed twice would give two boxes
// with the same id.
static const u8 accumulated_columns[] = {9, 10, 11, 15, 16, 34, 17, 25, 23, 27, 32, 21, 19, 2, 4, 5, 6};

// ---- the column menu ----------------------------------------------------------------------------

static const stat_column* column_row(u32 column)
{
    if (!g_combat.stat_columns || column >= STAT_COLUMN_COUNT)
        return nullptr;
    return &g_combat.stat_columns[column];
}

// Ticks follow s->column_checks, while the choice itself is set->column; a click updates both so
// they stay in step.
void chcli_column_checkbox(panel* p, u32 column)
{
    // Guards the column_checks access below, which has one byte per column.
    if (column >= STAT_COLUMN_COUNT)
        return;
    chcli_settings* set = chcli_settings_get(p);
    chcli_state* s = chcli_state_get(p);
    const stat_column* c = column_row(column);
    char label[OPTION_LABEL_BYTES], id[16];
    snprintf(id, sizeof id, "col%u", column);
    // ImGui derives the id from "###" onwards, so the box keeps its identity even with an empty
    // label while the column table is not there.
    snprintf(label, sizeof label, "%s###%s", c && c->label ? c->label : "", id);
    // A local copy that ImGui toggles. Its new value is not used: any click selects this column,
    // even one that would untick it.
    bool on = s->column_checks[column] != 0;
    if (ImGui::Checkbox(label, &on)) {
        // Exactly one column is checked: a click on the checked one keeps it.
        set->column = (u16)column;
        // All ticks are cleared before the new one is set. Going from column 7 to 12 leaves only
        // byte 12 at 1, and clicking 12 again gives the same result.
        memset(s->column_checks, 0, sizeof s->column_checks);
        s->column_checks[column] = 1;
    }
    // IsItemHovered asks about the last item drawn, so this has to follow the check box directly.
    if (c && c->tooltip && c->tooltip[0] && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(c->tooltip);
        ImGui::EndTooltip();
    }
}

static void stats_menu(panel* p, chcli_settings* set, chcli_state* s, bool format_mode)
{
    option_heading(TEXT_BASIC_STATS);
    // A stored column beyond the table draws as column 0, and its own value
    // stays stored until a box is clicked.
    s->column_checks[chcli_column(set)] = 1;
    // The tick was set just above because the box reads column_checks, not the stored column.
    chcli_column_checkbox(p, 0);
    // Only the format pair entry for the current map kind is edited; the other keeps its text.
    u32 map = chcli_map_format_index();
    f32 width = ImGui::GetFontSize() * FORMAT_INPUT_EMS;
    if (format_mode) {
        option_input_text(TEXT_STATS_FORMAT, "areaplayerfmt", set->stats_format[map], CHCLI_FORMAT_BYTES, width);
        option_tip(TEXT_STATS_FORMAT_TIP);
    }
    option_input_text(TEXT_TITLE_FORMAT, "areatitlefmt", set->title_format[map], CHCLI_FORMAT_BYTES, width);
    option_tip(format_mode ? TEXT_TITLE_FORMAT_TIP : TEXT_TITLE_FORMAT_COLUMN_TIP);
    // EndTable may only be called when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("###tbadvsort", 2))
        return;
    ImGui::TableNextColumn();
    option_heading(TEXT_SQUAD_HEADING);
    option_tip(TEXT_SQUAD_HEADING_TIP);
    for (u8 c : squad_columns)
        chcli_column_checkbox(p, c);
    ImGui::TableNextColumn();
    option_heading(TEXT_ACCUMULATED_HEADING);
    option_tip(TEXT_ACCUMULATED_HEADING_TIP);
    for (u8 c : accumulated_columns)
        chcli_column_checkbox(p, c);
    // The table has two columns, so this third cell starts a new row, below the squad list.
    ImGui::TableNextColumn();
    option_heading(TEXT_RESET_WHEN);
    // These four are global settings, not part of this panel's blob.
    core_settings& g = g_core.settings;
    option_box(TEXT_RESET_PARTY, "greset_party", &g.reset_on_partychange);
    option_box(TEXT_RESET_PROFESSION, "greset_prof", &g.reset_on_profchange);
    option_box(TEXT_RESET_BUILD, "greset_build", &g.reset_on_buildchange);
    option_box(TEXT_RESET_MAP, "greset_map", &g.reset_on_mapchange);
    ImGui::EndTable();
}

static void exclude_menu(chcli_settings* set)
{
    option_heading(TEXT_EXCLUSION);
    option_box(TEXT_OWN_EXCLUDES, "o157", &set->own_excludes);
    // Read after the box above, so the text already matches a click made in this frame.
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(set->own_excludes ? TEXT_OWN_EXCLUDES_ON : TEXT_OWN_EXCLUDES_OFF));
    // Chooses which bytes the boxes edit: the window's own, or one of two halves of the global
    // array. On WvW maps box 2 changes exclude[CHCLI_EXCLUDE_COUNT + 2], elsewhere exclude[2], so
    // the array must hold both halves.
    u8* bytes = set->own_excludes ? set->excludes
                : g_combat.map_wvw ? g_core.settings.exclude + CHCLI_EXCLUDE_COUNT
                                   : g_core.settings.exclude;
    for (u32 i = 0; i < CHCLI_EXCLUDE_COUNT; i++) {
        char id[16];
        snprintf(id, sizeof id, "oexcl%u", i);
        // Text numbers and exclude bytes run in step: box 0 uses text 752 and byte 0, box 5 text
        // 757 and byte 5. Reordering one without the other would label the wrong exclusion.
        option_box(TEXT_EXCLUDE_FIRST + i, id, &bytes[i]);
    }
}

static void combat_time_menu(chcli_settings* set)
{
    option_heading(TEXT_COMBAT_TIME_HEADING);
    // The three combat time boxes change global settings; only the period below belongs to this
    // window.
    core_settings& g = g_core.settings;
    option_box(TEXT_TIME_FROM_DAMAGE, "gtime_dmg", &g.combattime_from_dmg);
    option_box(TEXT_TIME_IMMEDIATE, "gtime_enter", &g.combattime_immediate_on_enter);
    option_box(TEXT_TIME_MATCH_SQUAD, "gtime_squad", &g.combattime_match_squad);
    option_heading(TEXT_LAST_HEADING);
    // A period of 1 to 4999 does not last: 3000 typed here becomes 5000 at the next
    // chcli_settings_normalise, while 0 stays 0. ceilf makes the width whole pixels, so 13.5 * 3 =
    // 40.5 becomes 41.
    option_input_u32(TEXT_LAST_MS, "o168", &set->period_ms, ceilf(ImGui::GetFontSize() * SMALL_INPUT_EMS));
}

static void tooltip_menu(chcli_settings* set, bool format_mode)
{
    option_heading(TEXT_TOOLTIP_HEADING);
    // The last argument marks an inverted byte: tip_no_name at 0 shows a ticked box. A zeroed blob
    // therefore starts with this option on.
    option_box(TEXT_TIP_NAME, "o175", &set->tip_no_name, true);
    // Each mode offers its own tooltip parts. The bytes of the other mode are not changed, so they
    // are still there after switching back.
    if (format_mode) {
        option_box(TEXT_TIP_TOP_SKILLS, "o132", &set->tip_no_top_skills, true);
        option_box(TEXT_TIP_TOP_TARGETS, "o133", &set->tip_no_top_targets, true);
        option_box(TEXT_TIP_DPS_OUT, "o121", &set->tip_dps_out);
        option_box(TEXT_TIP_DPS_IN, "o122", &set->tip_dps_in);
        option_box(TEXT_TIP_CANCELS, "o123", &set->tip_cancels);
        // Inverted, unlike its neighbours, because the byte stores the "no" form. Dropping the
        // flag would flip the meaning of settings already stored.
        option_box(TEXT_TIP_RES_DOWNS, "o124", &set->tip_no_res_downs, true);
        option_box(TEXT_TIP_STRIPS, "o125", &set->tip_strips_cleanses);
        option_box(TEXT_TIP_DODGES, "o126", &set->tip_dodges);
    } else {
        option_box(TEXT_TIP_SQUAD, "o275", &set->tip_no_squad, true);
        option_box(TEXT_TIP_ACCUMULATED, "o276", &set->tip_accumulated);
    }
}

static void detail_menu(chcli_settings* set)
{
    option_heading(TEXT_DETAIL_HEADING);
    option_box(TEXT_INCOMING, "o145", &set->detail_incoming);
    option_box(TEXT_FRIENDLY, "o144", &set->detail_friendly);
    option_box(TEXT_ACTIVATION, "o146", &set->detail_activation);
    option_box(TEXT_BUFFREMOVE, "o147", &set->detail_buffremove);
    option_box(TEXT_BUFFAPPLY, "o148", &set->detail_buffapply);
    // The four damage and control kinds from here on and the minion box are stored inverted, so
    // they are on in a zeroed blob, while the event kinds above start off.
    option_box(TEXT_BUFFDAMAGE, "o149", &set->detail_no_buffdamage, true);
    option_box(TEXT_STRIKEDAMAGE, "o151", &set->detail_no_strikedamage, true);
    option_box(TEXT_BREAKBARDAMAGE, "o174", &set->detail_no_breakbar, true);
    option_box(TEXT_CROWDCONTROL, "o317", &set->detail_no_crowd_control, true);
    option_box(TEXT_MINION, "o153", &set->detail_no_minion, true);
    option_box(TEXT_DETAILED, "o154", &set->detail_detailed);
    option_box(TEXT_HIDDEN_BUFFS, "o272", &set->detail_hidden_buffs);
    option_box(TEXT_SHOW_TARGET, "o273", &set->detail_no_target_line, true);
    option_input_int(TEXT_STRIDE, "o268", &set->detail_stride_ms, ceilf(ImGui::GetFontSize() * STYLE_INPUT_EMS));
}

static void display_menu(chcli_settings* set)
{
    option_heading(TEXT_DATA_DISPLAY);
    option_box(TEXT_COMBAT_TIME, "o118", &set->combat_time);
    option_box(TEXT_UNITS, "o290", &set->no_units, true);
    option_box(TEXT_TARGET_BAR, "o288", &set->no_target_bar, true);
    option_tip(TEXT_TARGET_BAR_TIP);
    option_box(TEXT_CLEAVE_BAR, "o289", &set->no_cleave_bar, true);
    option_box(TEXT_COMBINE, "o302", &set->combine_bars);
    option_tip(TEXT_COMBINE_TIP);
    option_box(TEXT_BAR_SUBGROUP, "o128", &set->bar_by_subgroup);
    option_box(TEXT_INDEX_NUMBERS, "o130", &set->no_index_numbers, true);
    option_box(TEXT_PROFESSION_TEXT, "o267", &set->profession_text);
    option_box(TEXT_PROFESSION_ICONS, "o202", &set->no_profession_icons, true);
    option_tip(TEXT_PROFESSION_ICONS_TIP);
    option_box(TEXT_NAME_PROFESSION, "o176", &set->name_by_profession);
    option_box(TEXT_NAME_SUBGROUP, "o177", &set->name_by_subgroup);
    option_box(TEXT_RED_LOADING, "o164", &set->no_red_loading, true);
    // Takes two bytes, self_on_top and hide_self. The first also matters for the row limit below:
    // only with it set does a limit of 0 survive normalising.
    option_self_on_top("o172", &set->self_on_top, "o173", &set->hide_self);
    option_box(TEXT_SELF_ONLY, "o277", &set->self_only);
    option_box(TEXT_ANONYMOUS, "o301", &set->anonymous);
    option_tip(TEXT_ANONYMOUS_TIP);
    option_box(TEXT_PADDING, "o274", &set->format_padding);
    f32 width = ImGui::GetFontSize() * SMALL_INPUT_EMS;
    // Larger values than NAME_BYTES_MAX are reduced to it by chcli_settings_normalise.
    option_input_u32(TEXT_NAME_LENGTH, "o136", &set->max_name_length, width);
    // Without self on top, 0 or a negative number turns into 10 rows when the settings are
    // normalised.
    option_input_int(TEXT_MAX_DISPLAYED, "o96", &set->max_displayed, width);
}

static void style_menu(chcli_settings* set)
{
    option_heading(TEXT_WINDOW_STYLE);
    option_box(TEXT_TITLE_BAR, "o115", &set->no_title_bar, true);
    option_box(TEXT_TITLE_STYLE, "o134", &set->title_window_style);
    option_box(TEXT_SCROLL_BAR, "o116", &set->no_scroll_bar, true);
    option_box(TEXT_BACKGROUND, "o117", &set->no_background, true);
    option_box(TEXT_DEFAULT_TITLE, "o140", &set->no_default_title, true);
    option_box(TEXT_ALLOW_FOCUS, "o316", &set->no_focus, true);
    f32 width = ImGui::GetFontSize() * STYLE_INPUT_EMS;
    // A width of 0 or less is replaced by the default of 400 on the next normalise, so it cannot
    // be used to mean no width.
    option_input_int(TEXT_WINDOW_WIDTH, "o100", &set->window_width, width);
    option_input_int(TEXT_MIN_HEIGHT, "o304", &set->min_height, width);
    option_input_pair(TEXT_WINDOW_PADDING, "areapad", set->window_padding, "%.0f", width);
    // The second value is the vertical align; 0 there counts as not set and returns to 0.5.
    option_input_pair(TEXT_TITLE_ALIGN, "areatitlealign", set->title_align, "%.1f", width);
    option_input_pair(TEXT_BAR_PADDING, "areabarpad", set->bar_padding, "%.0f", width);
    // The size is that of the whole field, so the last byte stays reserved for the terminating
    // NUL.
    option_input_text(TEXT_SHOWN_NAME, "areacustomname", set->shown_name, CHCLI_SHOWN_NAME_BYTES, width);
}

// ---- the popup ----------------------------------------------------------------------------------

static void sort_boxes(panel* p, chcli_settings* set, bool format_mode)
{
    if (format_mode) {
        option_box(TEXT_INCOMING, "o112", &set->incoming);
        // The single | is deliberate: with || a click on the first box would skip drawing the
        // second for that frame. These two orders may be on together; a click on either switches
        // off the three orders below.
        if (option_box(TEXT_SORT_PER_SECOND, "o119", &set->sort_per_second) |
            option_box(TEXT_SORT_VS_TARGET, "o120", &set->sort_vs_target))
            set->sort_by_subgroup = set->sort_by_profession = set->sort_by_area_stats = 0;
    }
    // The three orders exclude one another and the two format orders.
    u8* orders[3] = {&set->sort_by_subgroup, &set->sort_by_profession, &set->sort_by_area_stats};
    // Texts, ids and the orders array share one index, so entries must be added or moved in all
    // three at once.
    static const u32 texts[3] = {TEXT_SORT_SUBGROUP, TEXT_SORT_PROFESSION, TEXT_SORT_AREA_STATS};
    static const char* const ids[3] = {"o291", "o292", "o293"};
    for (u32 i = 0; i < 3; i++) {
        if (option_box(texts[i], ids[i], orders[i])) {
            // The clicked value is saved because the loop clears all three bytes, including this
            // one. Ticking profession while subgroup is on gives 0, 1, 0; unticking it leaves all
            // three at 0. The two format orders are cleared too, even in column mode where their
            // boxes are not drawn.
            u8 now = *orders[i];
            set->sort_per_second = set->sort_vs_target = 0;
            for (u8* o : orders)
                *o = 0;
            *orders[i] = now;
        }
        if (i == 2)
            option_follow_tip();
    }
    // Tested after the loop, so the follow controls appear or vanish in the same frame as the
    // click.
    if (set->sort_by_area_stats) {
        option_follow_number(p, &set->follow_number);
        ImGui::SameLine();
        option_box(TEXT_MATCH_SCROLL, "o300", &set->match_scroll);
        option_tip(TEXT_MATCH_SCROLL_TIP);
    }
}

void chcli_options(panel* p)
{
    // EndPopup belongs only to an open popup. Returning before the style is pushed also keeps the
    // style stack balanced.
    if (!ImGui::BeginPopupContextWindow("###pconf", ImGuiPopupFlags_MouseButtonRight))
        return;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    chcli_settings* set = chcli_settings_get(p);
    chcli_state* s = chcli_state_get(p);
    // Decided once for the whole frame: a column picked in the stats menu changes the set of
    // options from the next frame on, not halfway through this one.
    bool format_mode = chcli_column(set) == 0;

    option_data_history("mhistory", &s->history_hover);
    // One buffer serves all menus; option_label has to refill it before each BeginMenu.
    char label[OPTION_LABEL_BYTES];

    ImGui::Indent(SORT_INDENT);
    sort_boxes(p, set, format_mode);
    ImGui::Unindent(SORT_INDENT);

    ImGui::Indent(DATA_INDENT);
    option_label(label, TEXT_STATS, "mstats");
    // As with the table, EndMenu is called only when BeginMenu returned true; each menu below
    // keeps this pairing.
    if (ImGui::BeginMenu(label)) {
        stats_menu(p, set, s, format_mode);
        ImGui::EndMenu();
    }
    option_label(label, TEXT_EXCLUDE, "mexclude");
    if (ImGui::BeginMenu(label)) {
        exclude_menu(set);
        ImGui::EndMenu();
    }
    // The combat time menu is left out when a column is shown; its settings keep their values.
    if (format_mode) {
        option_label(label, TEXT_COMBAT_TIME_MENU, "mtime");
        if (ImGui::BeginMenu(label)) {
            combat_time_menu(set);
            ImGui::EndMenu();
        }
    }
    option_label(label, TEXT_TOOLTIP_MENU, "mtooltip");
    if (ImGui::BeginMenu(label)) {
        tooltip_menu(set, format_mode);
        ImGui::EndMenu();
    }
    option_label(label, TEXT_DETAIL_MENU, "mdetail");
    if (ImGui::BeginMenu(label)) {
        detail_menu(set);
        ImGui::EndMenu();
    }
    // Undoes the indent with the same constant, so the display and style entries line up with the
    // popup's edge again.
    ImGui::Unindent(DATA_INDENT);

    option_label(label, TEXT_DISPLAY, "mdisplay");
    if (ImGui::BeginMenu(label)) {
        display_menu(set);
        ImGui::EndMenu();
    }
    option_label(label, TEXT_STYLE, "mstyle");
    if (ImGui::BeginMenu(label)) {
        style_menu(set);
        ImGui::EndMenu();
    }
    panel_position_options(p);

    ImGui::Spacing();
    ImGui::Spacing();
    u32 number = s->window_number;
    // The length is limited to the field and passed as the precision, so printing does not depend
    // on a NUL. A name "squad" on window 2 shows "squad (2)"; without a name just "2".
    u32 named = (u32)strnlen(set->shown_name, CHCLI_SHOWN_NAME_BYTES);
    if (named)
        ImGui::TextColored(ui_kel(CCOL_MGREY), "%.*s (%u)", (int)named, set->shown_name, number);
    else
        ImGui::TextColored(ui_kel(CCOL_MGREY), "%u", number);
    // Popped before EndPopup because ImGui expects style changes made inside a window to be undone
    // before that window ends.
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}
