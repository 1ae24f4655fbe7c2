// The settings of an Area Buffs window: the defaults applied at draw, the
// stacking kinds of its entries, its options popup ("###pconf", right
// button) and the editor of each buff list. Every box is bound to a byte of
// the settings blob (an inverted byte shows the opposite of its value);
// ids end in "###" suffixes, so they do not change with the language.
#include "combat/combat_context.h"
#include "combat/skill_table.h"
#include "runtime/core.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/tooltips.h"
#include "ui/widgets.h"
#include "ui/windows/option_rows.h"
#include "ui/windows/bufftable.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Keys for ui_text and the option helpers; the words are looked up at draw time, so a label is
// never held here.
#define TEXT_INCOMING 670
#define TEXT_VOLUME_SELF 990
#define TEXT_BY_POLLS 989
#define TEXT_BY_HITS 988
#define TEXT_HITS_TAKEN 991
#define TEXT_HITS_BOSS 1005
#define TEXT_SQUAD_VOLUME 1023
#define TEXT_SUBGROUP_VOLUME 1024
#define TEXT_SORT_PROFESSION 1065
#define TEXT_SORT_AREA_STATS 1090
#define TEXT_COMBAT_TIME_MENU 788
#define TEXT_COMBAT_TIME_NOTE 1067
#define TEXT_LAST_HEADING 871
#define TEXT_LAST_MS 872
#define TEXT_DISPLAY 691
#define TEXT_DATA_DISPLAY 762
#define TEXT_TITLE_INOUT 1086
#define TEXT_TITLE_LISTS 1087
#define TEXT_TITLE_METHOD 1088
#define TEXT_SUBGROUP_AVERAGE 893
#define TEXT_SUBGROUP_AVERAGE_ONLY 963
#define TEXT_SUBGROUP_ONLY 992
#define TEXT_SELF_ONLY 1014
#define TEXT_DRAW_BARS 791
#define TEXT_BAR_SUBGROUP 692
#define TEXT_HIDE_ZERO 1047
#define TEXT_HIDE_HEADER 1095
#define TEXT_LIMIT_MAX 902
#define TEXT_LIMIT_MIN 905
#define TEXT_MIN_MAX_LINES 965
#define TEXT_INDEX_NUMBERS 698
#define TEXT_PROFESSION_TEXT 699
#define TEXT_PROFESSION_ICONS 892
#define TEXT_PROFESSION_ICONS_TIP 898
#define TEXT_NAME 719
#define TEXT_NAME_PROFESSION 720
#define TEXT_NAME_SUBGROUP 721
#define TEXT_RED_LOADING 868
#define TEXT_ANONYMOUS 1124
#define TEXT_ANONYMOUS_TIP 1125
#define TEXT_LIST_NAME_TITLE 592
#define TEXT_NAME_LENGTH 713
#define TEXT_MAX_DISPLAYED 674
#define TEXT_STYLE 688
#define TEXT_WINDOW_STYLE 763
#define TEXT_TITLE_BAR 671
#define TEXT_TITLE_STYLE 705
#define TEXT_SCROLL_BAR 675
#define TEXT_BACKGROUND 663
#define TEXT_WINDOW_PADDING 662
#define TEXT_BAR_PADDING 1037
#define TEXT_SHOWN_NAME 885
#define TEXT_BUFF_LIST 901
#define TEXT_EDITOR_NOTE 900
#define TEXT_USE_OVERRIDES 1097
#define TEXT_USE_LIST 1098
#define TEXT_DRAG 1075
#define TEXT_INTENSITY_BUTTON 1070
#define TEXT_INTENSITY 1069
#define TEXT_DURATION_BUTTON 1072
#define TEXT_DURATION 1071
#define TEXT_UNKNOWN_BUTTON 1074
#define TEXT_UNKNOWN 1073
#define TEXT_RESET_DEFAULTS 1068

// The indents are fixed pixel amounts, while the values ending in EMS are multiplied by the
// current font size, so the input boxes grow with the font and the indents do not.
#define DATA_INDENT 10.0f
#define SORT_INDENT 2.0f
#define PERIOD_INPUT_EMS 3.0f
#define DISPLAY_INPUT_EMS 3.0f
#define STYLE_INPUT_EMS 5.0f
#define ID_INPUT_EMS 5.0f
#define LIST_NAME_EMS 7.5f

// Each list has eight slots. The first names four ids and the language zero-fills the other four,
// which is what stops the copy in bufftable_settings_normalise; the second fills all eight, so
// there the bound of 8 stops it.
static const u32 list_defaults[BUFFTABLE_LISTS][8] = {BUFFTABLE_LIST1_DEFAULTS, BUFFTABLE_LIST2_DEFAULTS};
static const char* const list_default_names[BUFFTABLE_LISTS] = {"1", "2"};

// The first duration kind among the effect codes (of skill 725).
#define EFFECT_CODE_DURATION 1
// The second intensity kind (of skill 1122).
#define EFFECT_CODE_INTENSITY2 4

ImVec4 ui_buffs(u32 index)
{
    // An index past the table passes a null table on, so no caller's index can read beyond
    // buffs_colours.
    return ui_colour(index < CCOL_BUFFS_COUNT ? g_core.appearance.buffs_colours : nullptr, index);
}

bufftable_settings* bufftable_settings_get(panel* p)
{
    // The blob is viewed in place as the struct. Widgets that are given a field's address
    // therefore edit the panel's settings directly, with no apply step.
    return (bufftable_settings*)panel_params_get(p, BUFFTABLE_SETTINGS_BYTES);
}

bufftable_state* bufftable_state_get(panel* p)
{
    return (bufftable_state*)panel_state_get(p, BUFFTABLE_STATE_BYTES);
}

static void text_terminate(char* field, u32 size)
{
    // Cuts the text to size - 1 bytes whatever the field held. The size must be at least 1,
    // because 0 - 1 wraps round in unsigned arithmetic.
    field[size - 1] = 0;
}

void bufftable_settings_normalise(panel* p)
{
    // Every repair below is made in place, and running it again on its own result changes nothing,
    // so it can be called for each draw.
    bufftable_settings* set = bufftable_settings_get(p);
    // Called for its effect only: it brings the state blob to full size, and the pointer is not
    // needed here.
    bufftable_state_get(p);
    // Zero stays a legal row count while self_on_top is set; a negative count is replaced further
    // down in either case.
    if (set->max_displayed == 0 && !set->self_on_top)
        set->max_displayed = BUFFTABLE_DEFAULT_ROWS;
    if (set->max_name_length == 0)
        set->max_name_length = BUFFTABLE_DEFAULT_NAME_LENGTH;
    // Both lists are repaired, not just the one in use, since either can be opened in the editor.
    for (u32 l = 0; l < BUFFTABLE_LISTS; l++) {
        bool empty = true;
        // Slots from 4 on are not looked at. A list holding one id in slot 5 counts as empty: list
        // 0 gets defaults in slots 0 to 3 and keeps slot 5, while list 1 has all of slots 0 to 7
        // overwritten.
        for (u32 i = 0; i < BUFFTABLE_EMPTY_PROBE; i++)
            empty = empty && set->ids[l][i] == 0;
        // This is also the second half of "reset defaults": that button only zeroes the ids, and
        // the defaults come back here.
        if (empty)
            for (u32 i = 0; i < 8 && list_defaults[l][i]; i++)
                set->ids[l][i] = list_defaults[l][i];
        // Terminating comes first so that later readers find an end within the field. The default
        // names are one character long, so the strcpy fits.
        text_terminate(set->list_names[l], BUFFTABLE_NAME_BYTES);
        if (!set->list_names[l][0])
            strcpy(set->list_names[l], list_default_names[l]);
    }
    text_terminate(set->shown_name, BUFFTABLE_NAME_BYTES);
    // For example 4000 becomes 10000, while 0 is left as it is and a negative period becomes 0
    // just below.
    if (set->period_ms > 0 && set->period_ms < BUFFTABLE_PERIOD_MIN_MS)
        set->period_ms = BUFFTABLE_PERIOD_MIN_MS;
    if (set->period_ms < 0)
        set->period_ms = 0;
    if (set->follow_number < 1)
        set->follow_number = 1;
    // Zero was replaced above, so after this the name length is at least 1.
    if (set->max_name_length < 0)
        set->max_name_length = BUFFTABLE_DEFAULT_NAME_LENGTH;
    if (set->max_displayed < 0)
        set->max_displayed = BUFFTABLE_DEFAULT_ROWS;
    // Pairs that exclude each other keep the first of two set by an old blob.
    if (set->by_hits && set->by_polls)
        set->by_polls = 0;
    if (set->squad_volume && set->subgroup_volume)
        set->subgroup_volume = 0;
    if (set->sort_by_profession && set->sort_by_area_stats)
        set->sort_by_area_stats = 0;
    // A NaN compares false with everything, so the test for below zero would let it through;
    // isfinite catches it and the infinities.
    for (f32* v : {&set->window_padding[0], &set->window_padding[1], &set->bar_padding[0], &set->bar_padding[1]})
        if (!std::isfinite(*v) || *v < 0.0f)
            *v = 0.0f;
}

// ---- stacking kinds -----------------------------------------------------------------------------

u32 bufftable_list_index(const bufftable_settings* set)
{
    // Any non-zero byte maps to 1, so the result can index the per-list arrays without a further
    // check.
    return set->list_in_use ? 1 : 0;
}

static u32 skill_kind(u32 id)
{
    // Id 0 marks an empty slot and is not looked up. An unknown skill gives 0 as well, so callers
    // see "no kind" in both cases.
    skill_row* row = id ? skill_row_get(&g_combat, id) : nullptr;
    return row ? row->stacking_kind : 0;
}

static u32 skill_stacks(u32 id, u32 fallback)
{
    skill_row* row = id ? skill_row_get(&g_combat, id) : nullptr;
    // A row that exists but has a stack limit of 0 is treated like a missing row and gives the
    // fallback.
    return row && row->max_stacks ? row->max_stacks : fallback;
}

u32 bufftable_entry_kind(const bufftable_settings* set, u32 list, u32 entry)
{
    if (list >= BUFFTABLE_LISTS || entry >= AREA_BUFFS_MAX)
        return 0;
    // The override is returned even when it is 0, with no fall back to the skill table;
    // bufftable_editor_kind does fall back. An entry without an override can thus have a kind in
    // the editor and none here.
    if (set->use_overrides)
        return set->overrides[list][entry];
    return skill_kind(set->ids[list][entry]);
}

u32 bufftable_editor_kind(const bufftable_settings* set, u32 list, u32 entry)
{
    if (list >= BUFFTABLE_LISTS || entry >= AREA_BUFFS_MAX)
        return 0;
    // use_overrides is not consulted here. The editor calls this only while it is on, and the
    // fallback gives its button a starting kind.
    u8 o = set->overrides[list][entry];
    return o ? o : skill_kind(set->ids[list][entry]);
}

bool bufftable_kind_intensity(u32 kind)
{
    // The code to match is read from the combat context at each call. The test for non-zero keeps
    // kind 0 from matching a code that is itself 0.
    return kind && kind == g_combat.effect_codes[EFFECT_CODE_INTENSITY];
}

bool bufftable_kind_any_intensity(u32 kind)
{
    return bufftable_kind_intensity(kind) || (kind && kind == g_combat.effect_codes[EFFECT_CODE_INTENSITY2]);
}

u32 bufftable_max_stacks(const bufftable_settings* set, u32 list, u32 entry)
{
    // Takes either intensity kind, unlike bufftable_nominal, which takes only the first. An entry
    // of the second kind whose skill row says 5 stacks gives 5 here and 1.0 there; with no limit
    // in the table it gives 25 here and still 1.0 there.
    if (!bufftable_kind_any_intensity(bufftable_entry_kind(set, list, entry)))
        return 1;
    return skill_stacks(set->ids[list][entry], BUFFTABLE_INTENSITY_STACKS);
}

f32 bufftable_nominal(const bufftable_settings* set, u32 list, u32 entry)
{
    if (!bufftable_kind_intensity(bufftable_entry_kind(set, list, entry)))
        return 1.0f;
    return (f32)skill_stacks(set->ids[list][entry], BUFFTABLE_INTENSITY_STACKS);
}

// ---- small widgets ------------------------------------------------------------------------------

// Two boxes of which at most one is on: turning one on turns the other off.
static void box_pair(u32 text_a, const char* id_a, u8* a, u32 text_b, const char* id_b, u8* b)
{
    // The other flag is cleared only when this one was turned on. Turning one off leaves both off,
    // which is allowed.
    if (option_box(text_a, id_a, a) && *a)
        *b = 0;
    if (option_box(text_b, id_b, b) && *b)
        *a = 0;
}

// ---- the popup ------------------------------------------------------------------------------------

static void data_section(panel* p, bufftable_settings* set, bufftable_state* s)
{
    option_data_history("bhistory", &s->history_hover);
    char label[OPTION_LABEL_BYTES];

    ImGui::Indent(SORT_INDENT);
    option_box(TEXT_INCOMING, "bincoming", &set->incoming);
    option_tip(TEXT_VOLUME_SELF);
    // hits_taken and hits_boss are kept per list, so the two boxes below edit the list in use and
    // show other values once the list is switched.
    u32 list = bufftable_list_index(set);
    // Only the pair for the chosen direction is drawn. The hidden pair keeps its values and
    // reappears with them when the direction is switched back.
    if (set->incoming) {
        box_pair(TEXT_BY_POLLS, "bbypolls", &set->by_polls, TEXT_BY_HITS, "bbyhits", &set->by_hits);
        option_box(TEXT_HITS_TAKEN, "bhitstaken", &set->hits_taken[list]);
        option_box(TEXT_HITS_BOSS, "bhitsboss", &set->hits_boss[list]);
    } else {
        box_pair(TEXT_SQUAD_VOLUME, "bsquadvol", &set->squad_volume, TEXT_SUBGROUP_VOLUME, "bsubvol",
                 &set->subgroup_volume);
    }
    char sort_label[OPTION_LABEL_BYTES];
    option_label(sort_label, TEXT_SORT_PROFESSION, "bsortprof");
    // Checkbox needs a bool and the setting is a byte, so the value is copied in and written back
    // only on a click.
    bool on = set->sort_by_profession != 0;
    if (ImGui::Checkbox(sort_label, &on)) {
        set->sort_by_profession = on ? 1 : 0;
        // Cleared on any click, also when the box was turned off; at most one of the two sort
        // orders is then set, and with neither set both boxes are clear.
        set->sort_by_area_stats = 0;
    }
    option_label(sort_label, TEXT_SORT_AREA_STATS, "bsortchcli");
    // Read again after the first box, so a click there already shows in this box in the same
    // frame.
    on = set->sort_by_area_stats != 0;
    if (ImGui::Checkbox(sort_label, &on)) {
        set->sort_by_area_stats = on ? 1 : 0;
        set->sort_by_profession = 0;
    }
    option_follow_tip();
    if (set->sort_by_area_stats)
        option_follow_number(p, &set->follow_number);
    ImGui::Unindent(SORT_INDENT);

    ImGui::Indent(DATA_INDENT);
    bufftable_edit_bufflist(p, 0);
    bufftable_edit_bufflist(p, 1);
    // The menu depends on the counting method alone, and the flags outlast a change of direction.
    if (set->by_hits || set->by_polls) {
        option_label(label, TEXT_COMBAT_TIME_MENU, "bcombattime");
        if (ImGui::BeginMenu(label)) {
            ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_COMBAT_TIME_NOTE));
            option_heading(TEXT_LAST_HEADING);
            // The number is stored as typed; bufftable_settings_normalise brings it into range on
            // its next run. The width is rounded up to a whole pixel.
            option_input_int(TEXT_LAST_MS, "blastms", &set->period_ms, ceilf(ImGui::GetFontSize() * PERIOD_INPUT_EMS));
            ImGui::EndMenu();
        }
    }
    ImGui::Unindent(DATA_INDENT);
}

static void display_menu(bufftable_settings* set)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_DISPLAY, "bdisplay");
    // EndMenu may be called only after BeginMenu returned true, so a closed menu leaves at once.
    // The other menus follow the same rule.
    if (!ImGui::BeginMenu(label))
        return;
    option_heading(TEXT_DATA_DISPLAY);
    // The last argument inverts the box. These bytes mostly say what is left out, so a zeroed blob
    // starts with the inverted boxes ticked.
    option_box(TEXT_TITLE_INOUT, "btitleinout", &set->no_title_inout, true);
    option_box(TEXT_TITLE_LISTS, "btitlelists", &set->no_title_lists, true);
    option_box(TEXT_TITLE_METHOD, "btitlemethod", &set->no_title_method, true);
    option_box(TEXT_SUBGROUP_AVERAGE, "bsubavg", &set->subgroup_average);
    // The dependent box exists only under its parent. While this menu is drawn with the parent
    // off, its flag is forced to 0, so turning the parent on again starts with both averages and
    // players.
    if (set->subgroup_average)
        option_box(TEXT_SUBGROUP_AVERAGE_ONLY, "bsubavgonly", &set->subgroup_average_only);
    else
        set->subgroup_average_only = 0;
    option_box(TEXT_SUBGROUP_ONLY, "bsubonly", &set->subgroup_only);
    option_box(TEXT_SELF_ONLY, "bselfonly", &set->self_only);
    option_box(TEXT_DRAW_BARS, "bdrawbars", &set->no_bars, true);
    option_box(TEXT_BAR_SUBGROUP, "bbarsub", &set->bar_by_subgroup);
    option_box(TEXT_HIDE_ZERO, "bhidezero", &set->show_zero_columns, true);
    option_box(TEXT_HIDE_HEADER, "bhideheader", &set->hide_header);
    option_box(TEXT_LIMIT_MAX, "blimitmax", &set->limit_nominal_max);
    option_box(TEXT_LIMIT_MIN, "blimitmin", &set->limit_nominal_min);
    option_box(TEXT_MIN_MAX_LINES, "bminmax", &set->min_max_lines);
    option_box(TEXT_INDEX_NUMBERS, "bindex", &set->no_index_numbers, true);
    option_box(TEXT_PROFESSION_TEXT, "bproftext", &set->profession_text);
    option_box(TEXT_PROFESSION_ICONS, "bproficons", &set->no_profession_icons, true);
    option_tip(TEXT_PROFESSION_ICONS_TIP);
    option_box(TEXT_NAME, "bname", &set->no_name, true);
    option_box(TEXT_NAME_PROFESSION, "bnameprof", &set->name_by_profession);
    option_box(TEXT_NAME_SUBGROUP, "bnamesub", &set->name_by_subgroup);
    option_box(TEXT_RED_LOADING, "bredload", &set->no_red_loading, true);
    option_self_on_top("bselftop", &set->self_on_top, "bhideself", &set->hide_self);
    option_box(TEXT_ANONYMOUS, "banon", &set->anonymous);
    option_tip(TEXT_ANONYMOUS_TIP);
    option_box(TEXT_LIST_NAME_TITLE, "blisttitle", &set->list_name_title);
    f32 w = ImGui::GetFontSize() * DISPLAY_INPUT_EMS;
    // Neither number is checked here. On the next normalise a length of 0 or less becomes 19, and
    // a row count of 0 becomes 10 unless self_on_top is set.
    option_input_int(TEXT_NAME_LENGTH, "bnamelen", &set->max_name_length, w);
    option_input_int(TEXT_MAX_DISPLAYED, "bmaxrows", &set->max_displayed, w);
    ImGui::EndMenu();
}

static void style_menu(bufftable_settings* set)
{
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_STYLE, "bstyle");
    if (!ImGui::BeginMenu(label))
        return;
    option_heading(TEXT_WINDOW_STYLE);
    option_box(TEXT_TITLE_BAR, "btitlebar", &set->no_title_bar, true);
    option_box(TEXT_TITLE_STYLE, "btitlestyle", &set->title_window_style);
    option_box(TEXT_SCROLL_BAR, "bscroll", &set->no_scroll_bar, true);
    option_box(TEXT_BACKGROUND, "bbackground", &set->no_background, true);
    f32 w = ImGui::GetFontSize() * STYLE_INPUT_EMS;
    option_input_pair(TEXT_WINDOW_PADDING, "areapad", set->window_padding, "%.0f", w);
    option_input_pair(TEXT_BAR_PADDING, "areabarpad", set->bar_padding, "%.0f", w);
    // The field's full size is passed as the limit for the edit.
    option_input_text(TEXT_SHOWN_NAME, "areacustomname", set->shown_name, BUFFTABLE_NAME_BYTES, w);
    ImGui::EndMenu();
}

void bufftable_options(panel* p)
{
    // Must run between the window's Begin and End, since the right click is tested against the
    // current window. When it returns false, EndPopup must not be called.
    if (!ImGui::BeginPopupContextWindow("###pconf", ImGuiPopupFlags_MouseButtonRight))
        return;
    bufftable_settings* set = bufftable_settings_get(p);
    bufftable_state* s = bufftable_state_get(p);
    // Removes the frame padding so that the long list of boxes stays compact. There is no return
    // before the matching PopStyleVar, which keeps ImGui's style stack balanced.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    data_section(p, set, s);
    display_menu(set);
    style_menu(set);
    panel_position_options(p);
    ImGui::Spacing();
    ImGui::Spacing();
    // The user's text goes through "%s", so a percent sign in it is printed and not read as a
    // format.
    if (set->shown_name[0])
        ImGui::TextColored(ui_kel(CCOL_MGREY), "%s (%u)", set->shown_name, s->window_number);
    else
        ImGui::TextColored(ui_kel(CCOL_MGREY), "%u", s->window_number);
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}

// ---- the buff list editor ---------------------------------------------------------------------------

bool bufftable_drop_swap(bufftable_settings* set, u32 list, u32 k, const void* payload, i32 payload_size)
{
    // The size is checked before the copy, so exactly four readable bytes are expected behind the
    // payload pointer.
    if (list >= BUFFTABLE_LISTS || k >= AREA_BUFFS_MAX || !payload || payload_size != (i32)sizeof(i32))
        return false;
    i32 j;
    memcpy(&j, payload, sizeof j);
    // Tested while still signed, before j is used as an index; a negative value would otherwise
    // reach memory before the array.
    if (j < 0 || j >= AREA_BUFFS_MAX)
        return false;
    // Id and override move together so that a chosen kind stays with its buff. With j equal to k
    // both swaps leave the list as it was.
    u32 id = set->ids[list][j];
    set->ids[list][j] = set->ids[list][k];
    set->ids[list][k] = id;
    u8 o = set->overrides[list][j];
    set->overrides[list][j] = set->overrides[list][k];
    set->overrides[list][k] = o;
    return true;
}

static void hover_text(u32 text)
{
    // Refers to the item submitted last, so this must be called right after the widget it
    // explains.
    if (!ImGui::IsItemHovered())
        return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(ui_text(text));
    ImGui::EndTooltip();
}

static void editor_row(bufftable_settings* set, u32 list, u32 k, const char* payload_type)
{
    char label[OPTION_LABEL_BYTES];
    snprintf(label, sizeof label, " == ###bufflistdd%u", k);
    ImGui::Button(label);
    hover_text(TEXT_DRAG);
    // Drag source and drop target both attach to the last item, the handle button, so they have to
    // come before the next widget of the row.
    if (ImGui::BeginDragDropSource()) {
        // The payload is the slot number, not the id. ImGui copies the bytes, so a local variable
        // is enough.
        i32 j = (i32)k;
        ImGui::SetDragDropPayload(payload_type, &j, sizeof j);
        ImGui::TextUnformatted(" == ");
        ImGui::EndDragDropSource();
    }
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* drop = ImGui::AcceptDragDropPayload(payload_type))
            bufftable_drop_swap(set, list, k, drop->Data, drop->DataSize);
        ImGui::EndDragDropTarget();
    }
    // Read after the drop is handled, so the row shows the swapped id in the same frame.
    u32 id = set->ids[list][k];
    if (set->use_overrides) {
        u32 kind = bufftable_editor_kind(set, list, k);
        // Three cases: the first intensity kind, any other non-zero kind, and 0. The second
        // intensity kind falls into the middle case and is shown with the duration text.
        u32 text = TEXT_UNKNOWN_BUTTON, tip_text = TEXT_UNKNOWN;
        if (bufftable_kind_intensity(kind)) {
            text = TEXT_INTENSITY_BUTTON;
            tip_text = TEXT_INTENSITY;
        } else if (kind) {
            text = TEXT_DURATION_BUTTON;
            tip_text = TEXT_DURATION;
        }
        ImGui::SameLine();
        snprintf(label, sizeof label, " %s ###bufflistst%u", ui_text(text), k);
        // A left click switches intensity to duration, and duration, unknown or the second
        // intensity kind to intensity. The code is narrowed to a byte, the width of an override.
        if (ImGui::Button(label))
            set->overrides[list][k] = (u8)(bufftable_kind_intensity(kind) ? g_combat.effect_codes[EFFECT_CODE_DURATION]
                                                                          : g_combat.effect_codes[EFFECT_CODE_INTENSITY]);
        // A right click copies the skill table's kind into the override. For an unknown skill that
        // is 0, which shows as unknown again. Like hover_text, the test applies to the button just
        // drawn.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right))
            set->overrides[list][k] = (u8)skill_kind(id);
        hover_text(tip_text);
    }
    ImGui::SameLine();
    skill_row* row = id ? skill_row_get(&g_combat, id) : nullptr;
    // The visible label is nothing for an empty slot, the skill's name when the table has one, and
    // else the bare id. The part after "###" depends only on the slot, so the box keeps its focus
    // when the label changes.
    if (!id)
        snprintf(label, sizeof label, "###bufflist%u", k);
    else if (row && row->name && row->name[0])
        snprintf(label, sizeof label, "%s###bufflist%u", row->name, k);
    else
        snprintf(label, sizeof label, "%u###bufflist%u", id, k);
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * ID_INPUT_EMS);
    // InputInt works on a signed int, so the id is edited in a copy. The two zero steps leave out
    // the plus and minus buttons.
    i32 value = (i32)id;
    if (ImGui::InputInt(label, &value, 0, 0))
        set->ids[list][k] = value > 0 ? (u32)value : 0;
}

void bufftable_edit_bufflist(panel* p, u32 list)
{
    if (list >= BUFFTABLE_LISTS)
        return;
    bufftable_settings* set = bufftable_settings_get(p);
    // The names' storage tells the two lists and the windows apart.
    auto unique = (unsigned long long)(uintptr_t)set->ids[list];
    char label[OPTION_LABEL_BYTES];
    const char* name = set->list_names[list];
    // The name can be edited while this very menu is open. Only the part after "###" makes the id,
    // so the menu stays open as its title changes.
    if (name[0])
        snprintf(label, sizeof label, "%s (%s)###bufflist%llx", ui_text(TEXT_BUFF_LIST), name, unique);
    else
        snprintf(label, sizeof label, "%s###bufflist%llx", ui_text(TEXT_BUFF_LIST), unique);
    if (!ImGui::BeginMenu(label))
        return;
    bufftable_edit_rows(p, list);
    ImGui::EndMenu();
}

void bufftable_edit_rows(panel* p, u32 list)
{
    if (list >= BUFFTABLE_LISTS)
        return;
    bufftable_settings* set = bufftable_settings_get(p);
    auto unique = (unsigned long long)(uintptr_t)set->ids[list];
    char label[OPTION_LABEL_BYTES];
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_EDITOR_NOTE));
    option_box(TEXT_USE_OVERRIDES, "buseoverrides", &set->use_overrides);
    option_label(label, TEXT_USE_LIST, "buselist");
    // The box shows a comparison, not a stored flag. A click on it flips the list in use whichever
    // list's editor it is in: unticking list 0 selects list 1, so one of the two is always in use.
    bool in_use = bufftable_list_index(set) == list;
    if (ImGui::Checkbox(label, &in_use)) {
        set->list_in_use = set->list_in_use ? 0 : 1;
        // The pass rebuilds the rows of the new list at once.
        __atomic_store_n(&g_combat.history_changed, 1u, __ATOMIC_RELEASE);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, 1.0f));
    char payload_type[40];
    // The list's address is part of the type, so a handle can be dropped only within its own list
    // and window. Ten letters and at most 16 hex digits make 26 characters, within ImGui's limit
    // of 32 for a payload type.
    snprintf(payload_type, sizeof payload_type, "bufflistdd%llx", unique);
    // Draws the filled slots and then the first empty one as the place to add an id: four ids give
    // five rows. Emptying a slot in the middle hides the rows after it until it is filled again;
    // their ids are kept.
    for (u32 k = 0; k < BUFFTABLE_EDIT_ROWS; k++) {
        // Sampled before the row is drawn. An id typed into the blank row therefore still ends the
        // loop this time, and the next blank row appears a frame later.
        bool empty = set->ids[list][k] == 0;
        // Drops a left-over kind, so that an id entered here later does not inherit the override
        // of the one before it.
        if (empty)
            set->overrides[list][k] = 0;
        editor_row(set, list, k, payload_type);
        if (empty)
            break;
    }
    snprintf(label, sizeof label, "%s###areacustomname%llx", ui_text(TEXT_SHOWN_NAME), unique);
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * LIST_NAME_EMS);
    // Typing writes straight into the settings. A name left empty gets its default back from
    // bufftable_settings_normalise.
    ImGui::InputText(label, set->list_names[list], BUFFTABLE_NAME_BYTES);
    snprintf(label, sizeof label, "%s###bufflistreset", ui_text(TEXT_RESET_DEFAULTS));
    // Only zeroes the list: four leading zeros make the next normalise fill in the default ids.
    // The overrides stay 0 and the list's name is kept.
    if (ImGui::Button(label)) {
        memset(set->ids[list], 0, sizeof set->ids[list]);
        memset(set->overrides[list], 0, sizeof set->overrides[list]);
    }
    // The loop above leaves by break, not return, so this always matches the push.
    ImGui::PopStyleVar();
}
