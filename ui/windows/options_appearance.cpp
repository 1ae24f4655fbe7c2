// The Options window's Appearance tab: the font size, the switch that makes
// the saved style and colours count, every field of the live ImGui style
// and every colour table, each colour edited in place by a picker.
#include "runtime/core.h"
#include "runtime/settings.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/widgets.h"
#include "ui/windows/option_rows.h"
#include "ui/windows/options.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Numbers of the texts shown, looked up by ui_text and the option_ helpers. The numbers in the
// pages table of options_appearance_tab belong to the same set.
#define TEXT_APPEARANCE 873
#define TEXT_ADVANCED 715
#define TEXT_FONT_NOTE 812
#define TEXT_FONT_SIZE 811
#define TEXT_STYLE_WARNING 716
#define TEXT_RESET_STYLE 881
#define TEXT_STYLE_NOTE 735
#define TEXT_COLOURS_NOTE 717

// Widths in ems: each is multiplied by the current font size, so it grows with the text. At size
// 13 the font field gets ceilf(3.8 * 13) = 50 pixels and the picker 14 * 13 = 182.
#define FONT_INPUT_EMS 3.8f
#define STYLE_ITEM_EMS 8.0f
#define PICKER_EMS 14.0f
// The font size that a size of 0 or less becomes.
#define FONT_SIZE_DEFAULT 13

// ---- style fields ------------------------------------------------------------------------------

enum style_kind : u8 { STYLE_BOOL, STYLE_FLOAT, STYLE_PAIR, STYLE_DIR };

// One editable field of the live style. The kind alone decides how style_rows casts the address at
// offset, so it must match the field's real type; a wrong kind compiles and then overwrites
// neighbouring fields.
struct style_row {
    const char* name;
    // Counted in bytes from the start of the struct, which is why style_rows adds it to a byte
    // pointer.
    u32 offset;       // in ImGuiStyle
    style_kind kind;
};

// The label is kept apart from the field so that a row can show another name than the member it
// edits, as CircleSegmentMaxError does below.
#define ROW(label, field, kind) {label, (u32)offsetof(ImGuiStyle, field), kind}

// The left column of the style page; style_second is the right one. A row may move between them
// freely, but its label must stay unique over both, since the widget's id is built from it and
// both columns share one table.
static const style_row style_first[] = {
    ROW("AntiAliasedLines", AntiAliasedLines, STYLE_BOOL),
    ROW("AntiAliasedLinesUseTex", AntiAliasedLinesUseTex, STYLE_BOOL),
    ROW("AntiAliasedFill", AntiAliasedFill, STYLE_BOOL),
    ROW("Alpha", Alpha, STYLE_FLOAT),
    ROW("WindowPadding", WindowPadding, STYLE_PAIR),
    ROW("WindowRounding", WindowRounding, STYLE_FLOAT),
    ROW("WindowBorderSize", WindowBorderSize, STYLE_FLOAT),
    ROW("WindowMinSize", WindowMinSize, STYLE_PAIR),
    ROW("WindowTitleAlign", WindowTitleAlign, STYLE_PAIR),
    ROW("ChildRounding", ChildRounding, STYLE_FLOAT),
    ROW("ChildBorderSize", ChildBorderSize, STYLE_FLOAT),
    ROW("PopupRounding", PopupRounding, STYLE_FLOAT),
    ROW("PopupBorderSize", PopupBorderSize, STYLE_FLOAT),
    ROW("FramePadding", FramePadding, STYLE_PAIR),
    ROW("FrameRounding", FrameRounding, STYLE_FLOAT),
    ROW("FrameBorderSize", FrameBorderSize, STYLE_FLOAT),
    ROW("ItemSpacing", ItemSpacing, STYLE_PAIR),
    ROW("ItemInnerSpacing", ItemInnerSpacing, STYLE_PAIR),
    ROW("CellPadding", CellPadding, STYLE_PAIR),
};
// The saved 1.80 layout calls the circle tolerance CircleSegmentMaxError;
// the row keeps that label.
static const style_row style_second[] = {
    ROW("TouchExtraPadding", TouchExtraPadding, STYLE_PAIR),
    ROW("IndentSpacing", IndentSpacing, STYLE_FLOAT),
    ROW("ColumnsMinSpacing", ColumnsMinSpacing, STYLE_FLOAT),
    ROW("ScrollbarSize", ScrollbarSize, STYLE_FLOAT),
    ROW("ScrollbarRounding", ScrollbarRounding, STYLE_FLOAT),
    ROW("GrabMinSize", GrabMinSize, STYLE_FLOAT),
    ROW("GrabRounding", GrabRounding, STYLE_FLOAT),
    ROW("LogSliderDeadzone", LogSliderDeadzone, STYLE_FLOAT),
    ROW("TabRounding", TabRounding, STYLE_FLOAT),
    ROW("TabBorderSize", TabBorderSize, STYLE_FLOAT),
    ROW("TabMinWidthForCloseButton", TabMinWidthForCloseButton, STYLE_FLOAT),
    ROW("ColorButtonPosition", ColorButtonPosition, STYLE_DIR),
    ROW("ButtonTextAlign", ButtonTextAlign, STYLE_PAIR),
    ROW("SelectableTextAlign", SelectableTextAlign, STYLE_PAIR),
    ROW("DisplayWindowPadding", DisplayWindowPadding, STYLE_PAIR),
    ROW("DisplaySafeAreaPadding", DisplaySafeAreaPadding, STYLE_PAIR),
    ROW("MouseCursorScale", MouseCursorScale, STYLE_FLOAT),
    ROW("CurveTessellationTol", CurveTessellationTol, STYLE_FLOAT),
    ROW("CircleSegmentMaxError", CircleTessellationMaxError, STYLE_FLOAT),
};
#undef ROW

// Draws one input widget per row, bound directly to the field in the live style. There is no copy
// and no apply step: an edit is in the style as soon as the widget has stored it.
static void style_rows(const style_row* rows, u32 n)
{
    u8* style = (u8*)&ImGui::GetStyle();
    for (u32 i = 0; i < n; i++) {
        const style_row& r = rows[i];
        char label[OPTION_LABEL_BYTES];
        // ImGui shows what stands before "###" and takes the id from there on:
        // "Alpha###styleAlpha" shows "Alpha". The "style" prefix keeps the id apart from other
        // widgets that show the same word.
        snprintf(label, sizeof label, "%s###style%s", r.name, r.name);
        void* field = style + r.offset;
        switch (r.kind) {
        case STYLE_BOOL: ImGui::Checkbox(label, (bool*)field); break;
        // Steps of 0 leave out the + and - buttons, so the value can only be typed.
        case STYLE_FLOAT: ImGui::InputFloat(label, (f32*)field, 0.0f, 0.0f, "%.3f"); break;
        // An ImVec2 is two floats in a row, so the address of the field serves as the array of two
        // that InputFloat2 edits.
        case STYLE_PAIR: ImGui::InputFloat2(label, (f32*)field, "%.3f"); break;
        // The direction is edited as its plain integer value, with buttons that step by 1, or by
        // 100 while Ctrl is held.
        case STYLE_DIR: ImGui::InputInt(label, (int*)field, 1, 100); break;
        }
    }
}

static void style_page()
{
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_STYLE_NOTE));
    // EndTable may only follow a BeginTable that returned true, so a hidden or clipped table
    // leaves here.
    if (!ImGui::BeginTable("###tbstylestyle", 2))
        return;
    ImGui::PushItemWidth(ceilf(STYLE_ITEM_EMS * ImGui::GetFontSize()));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    style_rows(style_first, sizeof style_first / sizeof style_first[0]);
    ImGui::TableSetColumnIndex(1);
    style_rows(style_second, sizeof style_second / sizeof style_second[0]);
    ImGui::PopItemWidth();
    ImGui::EndTable();
}

// ---- colour rows -------------------------------------------------------------------------------------

static options_state* colour_state(panel* p)
{
    return options_state_get(p);
}

// The address of the colour is its identity: hover and selection are kept as pointers and compared
// as such. The colour must therefore stay at the same place from frame to frame, as the style's
// array and the tables in g_core do.
void options_colour_row(panel* p, const char* name, f32* colour)
{
    options_state* s = colour_state(p);
    f32 font = ImGui::GetFontSize();
    // Read before the row is drawn, while hover is recorded after it, so a name lights up one
    // frame after the mouse reaches it.
    bool lit = s->hovered_colour == colour || s->selected_colour == colour;
    // The group turns swatch and name into one item, so the hover and click tests after EndGroup
    // cover both.
    ImGui::BeginGroup();
    // A progress bar fills with the PlotHistogram colour. A full bar, one font size square, thus
    // becomes a solid swatch; the overlay " " stops ImGui from printing "100%" on it.
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImVec4(colour[0], colour[1], colour[2], colour[3]));
    ImGui::ProgressBar(1.0f, ImVec2(font, font), " ");
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::TextColored(ui_kel(lit ? CCOL_WHITE : CCOL_LWHITE), "%s", name);
    ImGui::EndGroup();
    if (ImGui::IsItemHovered()) {
        s->hovered_colour = colour;
        s->hovered_this_frame = 1;
    }
    // A click on the selected row clears the selection and a click on another row moves it.
    // Pointer and name change together, because the picker builds its title and id from the name.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        if (s->selected_colour == colour) {
            s->selected_colour = nullptr;
            s->selected_name[0] = 0;
        } else {
            s->selected_colour = colour;
            // The text is copied, so the selection does not depend on the caller's string. A name
            // longer than the buffer is cut and still terminated.
            snprintf(s->selected_name, sizeof s->selected_name, "%s", name);
        }
    }
}

void options_colour_picker(panel* p)
{
    options_state* s = colour_state(p);
    if (!s->selected_colour)
        return;
    ImGui::TextUnformatted(s->selected_name);
    // The title doubles as a close button: clicking the name drops the selection.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        s->selected_colour = nullptr;
        s->selected_name[0] = 0;
        // The pointer has just been cleared, so ColorPicker4 must not be reached in this frame.
        return;
    }
    // An item without height that claims the picker's width in the column.
    ImGui::Dummy(ImVec2(PICKER_EMS * ImGui::GetFontSize(), 0.0f));
    // Room for the longest name: 63 characters, 3 for "###", 7 for "coledit" and the terminator
    // make 74 of the 80 bytes.
    char id[OPTIONS_NAME_BYTES + 16];
    // The id follows the name, such as "###0Tcoledit", so each selected name gives the picker an
    // id of its own.
    snprintf(id, sizeof id, "###%scoledit", s->selected_name);
    // Writes all four floats, alpha included, straight into the table that the row points to.
    ImGui::ColorPicker4(id, s->selected_colour);
    ImGui::Spacing();
}

// One colour page: its rows in two columns (the first holds `split`
// rows), and the picker in a third while a colour is selected.
struct colour_entry {
    // Needed only while the page is drawn, since a selection copies it.
    const char* name;
    // Points at four floats, RGBA, in the live table; it is never a copy, or edits would be lost.
    f32* colour;
};

// Shared by all the colour pages: the callers only build the rows. Rows before split go left and
// the rest go right, all within a single table row.
static void colour_page(panel* p, const char* table, const colour_entry* rows, u32 n, u32 split)
{
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_COLOURS_NOTE));
    options_state* s = colour_state(p);
    // A selection made on another page holds no row here.
    bool picker = false;
    // The column count must be known before BeginTable, so the selection is looked up first. A
    // click in the rows below comes too late for it: a first selection shows its picker in the
    // next frame, and a cleared one leaves the third column empty for this frame.
    for (u32 i = 0; i < n; i++)
        if (rows[i].colour == s->selected_colour)
            picker = true;
    if (!ImGui::BeginTable(table, picker ? 3 : 2))
        return;
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    for (u32 i = 0; i < n; i++) {
        // Moves on to the second column once, at the first row that belongs there; later rows
        // stack below it.
        if (i == split)
            ImGui::TableSetColumnIndex(1);
        options_colour_row(p, rows[i].name, rows[i].colour);
    }
    if (picker) {
        ImGui::TableSetColumnIndex(2);
        options_colour_picker(p);
    }
    ImGui::EndTable();
}

// The ImGui colours in the order shown, the first 27 in the first column.
static const struct {
    // Shown as the row's label and, once selected, as the picker's title.
    const char* name;
    // Stored because the order shown is not the enum's: TitleBgCollapsed stands before
    // TitleBgActive here.
    ImGuiCol slot;
} imgui_colours[] = {
    {"Text", ImGuiCol_Text}, {"TextDisabled", ImGuiCol_TextDisabled}, {"WindowBg", ImGuiCol_WindowBg},
    {"ChildBg", ImGuiCol_ChildBg}, {"PopupBg", ImGuiCol_PopupBg}, {"Border", ImGuiCol_Border},
    {"BorderShadow", ImGuiCol_BorderShadow}, {"FrameBg", ImGuiCol_FrameBg},
    {"FrameBgHovered", ImGuiCol_FrameBgHovered}, {"FrameBgActive", ImGuiCol_FrameBgActive},
    {"TitleBg", ImGuiCol_TitleBg}, {"TitleBgCollapsed", ImGuiCol_TitleBgCollapsed},
    {"TitleBgActive", ImGuiCol_TitleBgActive}, {"MenuBarBg", ImGuiCol_MenuBarBg},
    {"ScrollbarBg", ImGuiCol_ScrollbarBg}, {"ScrollbarGrab", ImGuiCol_ScrollbarGrab},
    {"ScrollbarGrabHovered", ImGuiCol_ScrollbarGrabHovered}, {"ScrollbarGrabActive", ImGuiCol_ScrollbarGrabActive},
    {"CheckMark", ImGuiCol_CheckMark}, {"SliderGrab", ImGuiCol_SliderGrab},
    {"SliderGrabActive", ImGuiCol_SliderGrabActive}, {"Button", ImGuiCol_Button},
    {"ButtonHovered", ImGuiCol_ButtonHovered}, {"ButtonActive", ImGuiCol_ButtonActive}, {"Header", ImGuiCol_Header},
    {"HeaderHovered", ImGuiCol_HeaderHovered}, {"HeaderActive", ImGuiCol_HeaderActive},
    {"Separator", ImGuiCol_Separator}, {"SeparatorHovered", ImGuiCol_SeparatorHovered},
    {"SeparatorActive", ImGuiCol_SeparatorActive}, {"ResizeGrip", ImGuiCol_ResizeGrip},
    {"ResizeGripHovered", ImGuiCol_ResizeGripHovered}, {"ResizeGripActive", ImGuiCol_ResizeGripActive},
    {"Tab", ImGuiCol_Tab}, {"TabHovered", ImGuiCol_TabHovered}, {"TabActive", ImGuiCol_TabActive},
    {"TabUnfocused", ImGuiCol_TabUnfocused}, {"TabUnfocusedActive", ImGuiCol_TabUnfocusedActive},
    {"PlotLines", ImGuiCol_PlotLines}, {"PlotLinesHovered", ImGuiCol_PlotLinesHovered},
    {"PlotHistogram", ImGuiCol_PlotHistogram}, {"PlotHistogramHovered", ImGuiCol_PlotHistogramHovered},
    {"TableHeaderBg", ImGuiCol_TableHeaderBg}, {"TableHeaderTableBorderStrong", ImGuiCol_TableBorderStrong},
    {"TableBorderLight", ImGuiCol_TableBorderLight}, {"TableRowBg", ImGuiCol_TableRowBg},
    {"TableRowBgAlt", ImGuiCol_TableRowBgAlt}, {"TextSelectedBg", ImGuiCol_TextSelectedBg},
    {"DragDropTarget", ImGuiCol_DragDropTarget}, {"NavHighlight", ImGuiCol_NavHighlight},
    {"NavWindowingHighlight", ImGuiCol_NavWindowingHighlight}, {"NavWindowingDimBg", ImGuiCol_NavWindowingDimBg},
    {"ModalWindowDimBg", ImGuiCol_ModalWindowDimBg},
};
// Rows 0 to 26 end with HeaderActive, so Separator opens the second column. Adjust this when rows
// are added or moved.
#define IMGUI_COLOURS_FIRST_COLUMN 27
// Stops the build when an ImGui upgrade adds or removes colours. Only the number is checked, so
// each slot must be listed exactly once by hand.
static_assert(sizeof imgui_colours / sizeof imgui_colours[0] == ImGuiCol_COUNT, "every ImGui colour has a row");

// Names are matched to colours by position, here and in the four tables below, so their order must
// follow the colour indices. An extra name fails to compile, but a missing one leaves a null
// pointer at the end, which would reach the "%s" of the row.
static const char* const kel_names[CCOL_GENERAL_COUNT] = {
    "CCOL_TRANSPARENT", "CCOL_WHITE", "CCOL_LWHITE", "CCOL_LGREY",
    "CCOL_LYELLOW", "CCOL_LGREEN", "CCOL_LRED", "CCOL_LTEAL", "CCOL_MGREY", "CCOL_DGREY",
};
static const char* const chcli_names[CCOL_CHCLI_COUNT] = {
    "CCOL_CHCLI_INDEX_HOSTILE", "CCOL_CHCLI_INDEX_FRIEND", "CCOL_CHCLI_PROF_HOSTILE", "CCOL_CHCLI_PROF_FRIEND",
    "CCOL_CHCLI_NAME_HOSTILE", "CCOL_CHCLI_NAME_FRIEND", "CCOL_CHCLI_NAME_HIGHLIGHT", "CCOL_CHCLI_NAME_SELF",
    "CCOL_CHCLI_NAME_LOADING", "CCOL_CHCLI_STAT_COMBAT", "CCOL_CHCLI_STAT_OOC", "CCOL_CHCLI_LIST_SEPARATOR",
    "CCOL_CHCLI_COMBATTIME",
};
static const char* const buffs_names[CCOL_BUFFS_COUNT] = {
    "CCOL_BUFFS_ABBREV", "CCOL_BUFFS_INDEX_FRIEND", "CCOL_BUFFS_PROF_FRIEND", "CCOL_BUFFS_NAME_FRIEND",
    "CCOL_BUFFS_NAME_HIGHLIGHT", "CCOL_BUFFS_NAME_SELF", "CCOL_BUFFS_NAME_LOADING", "CCOL_BUFFS_TABLE_COMBAT",
    "CCOL_BUFFS_TABLE_OOC", "CCOL_BUFFS_SELECTED", "CCOL_BUFFS_TABLE_SEPARATOR", "CCOL_BUFFS_TABLE_DESELECTED",
};
static const char* const graphs_names[CCOL_GRAPHS_COUNT] = {
    "CCOL_GRAPHS_NAME_HIGHLIGHT", "CCOL_GRAPHS_NAME_SELECTED", "CCOL_GRAPHS_BACKGROUND",
};
static const char* const lists_names[CCOL_LISTS_COUNT] = {
    "CCOL_LISTS_INDEX_HOSTILE", "CCOL_LISTS_INDEX_FRIEND", "CCOL_LISTS_NAME_ANY", "CCOL_LISTS_NAME_HIGHLIGHT",
    "CCOL_LISTS_NAME_SELECTED", "CCOL_LISTS_STAT_HEADING", "CCOL_LISTS_STAT_NONZERO", "CCOL_LISTS_STAT_ZERO",
    "CCOL_LISTS_GRAPH_0", "CCOL_LISTS_GRAPH_0_HOVER", "CCOL_LISTS_GRAPH_1", "CCOL_LISTS_GRAPH_1_HOVER",
    "CCOL_LISTS_GRAPH_2", "CCOL_LISTS_GRAPH_2_HOVER", "CCOL_LISTS_GRAPH_3", "CCOL_LISTS_GRAPH_3_HOVER",
    "CCOL_LISTS_GRAPH_4", "CCOL_LISTS_GRAPH_4_HOVER", "CCOL_LISTS_GRAPH_RANGE", "CCOL_LISTS_GRAPH_BACKGROUND",
    "CCOL_LISTS_GRAPH_SPLITTER",
};

#define COLOUR_ROWS_MAX 64

// Pairs names[i] with colours[i] for the tables that have one name per colour.
static void table_page(panel* p, const char* table, const char* const* names, colour* colours, u32 n)
{
    colour_entry rows[COLOUR_ROWS_MAX];
    for (u32 i = 0; i < n && i < COLOUR_ROWS_MAX; i++)
        rows[i] = {names[i], colours[i]};
    // Rounded up, so an odd count puts the extra row on the left: 13 rows split into 7 and 6.
    colour_page(p, table, rows, n, (n + 1) / 2);
}

// Text and bar colours of a pair of tables, rows "0T", "0B", "1T", ...
static void pair_page(panel* p, const char* table, colour* text, colour* bar, u32 n)
{
    // Both pair pages use this buffer and refill it on each call. It and rows hold two entries per
    // subgroup colour, so n must not exceed SUBGROUP_COLOURS.
    static char names[2 * SUBGROUP_COLOURS][8];
    colour_entry rows[2 * SUBGROUP_COLOURS];
    for (u32 i = 0; i < n; i++) {
        snprintf(names[2 * i], sizeof names[0], "%uT", i);
        snprintf(names[2 * i + 1], sizeof names[0], "%uB", i);
        // Text colours take the even rows and bar colours the odd ones, which keeps the two of an
        // index next to each other.
        rows[2 * i] = {names[2 * i], text[i]};
        rows[2 * i + 1] = {names[2 * i + 1], bar[i]};
    }
    // 2 * n rows split at n. With an odd n the cut falls inside a pair: for 15 the left column
    // ends with "7T" and the right one starts with "7B".
    colour_page(p, table, rows, 2 * n, n);
}

static void imgui_colour_page(panel* p)
{
    colour_entry rows[ImGuiCol_COUNT];
    ImGuiStyle& style = ImGui::GetStyle();
    // The four floats of an ImVec4 lie in a row from x on, so the address of x serves as an RGBA
    // array like those of the other tables.
    for (u32 i = 0; i < ImGuiCol_COUNT; i++)
        rows[i] = {imgui_colours[i].name, &style.Colors[imgui_colours[i].slot].x};
    colour_page(p, "###tbstylearc", rows, ImGuiCol_COUNT, IMGUI_COLOURS_FIRST_COLUMN);
}

// ---- the tab ---------------------------------------------------------------------------------------------

static void style_reset()
{
    // The colour tables go back to their defaults; the ImGui style becomes
    // the library's own classic look.
    settings_load_appearance(g_core.ini_path, 1);
    ImGuiStyle& style = ImGui::GetStyle();
    // Assigned over the live object, so the addresses of its colours stay the same and a selected
    // colour remains valid after the reset.
    style = ImGuiStyle();
    // Must come after the assignment: a newly constructed ImGuiStyle carries the dark colours,
    // which this replaces.
    ImGui::StyleColorsClassic(&style);
}

void options_appearance_tab(panel* p)
{
    f32 font = ImGui::GetFontSize();
    core_appearance& a = g_core.appearance;
    core_settings& set = g_core.settings;
    // The switch lives in the panel's own parameter block and is edited there in place.
    auto* advanced = (u32*)(p->params + OPTIONS_SET_ADVANCED_STYLE);
    if (ImGui::BeginTable("###tbstylepre", 2)) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        option_heading(TEXT_APPEARANCE);
        ImGui::Spacing();
        option_box_u32(TEXT_ADVANCED, "optadvstyle", advanced);
        ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_FONT_NOTE));
        // The limits are applied right after an edit: 0 becomes 13 and anything above
        // FONT_SIZE_MAX becomes that maximum.
        if (option_input_u32(TEXT_FONT_SIZE, "optfontsize", &set.font_size, ceilf(FONT_INPUT_EMS * font))) {
            if (set.font_size == 0)
                set.font_size = FONT_SIZE_DEFAULT;
            else if (set.font_size > FONT_SIZE_MAX)
                set.font_size = FONT_SIZE_MAX;
        }
        ImGui::EndTable();
    }
    // Tested after the checkbox was drawn, so switching it shows or hides the pages and the reset
    // button in the same frame.
    if (!*advanced)
        return;
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_STYLE_WARNING));
    if (ImGui::BeginTabBar("optsrowstyle1")) {
        // The position in this table selects the case in the switch below, so a new or moved page
        // needs both changed together.
        static const struct {
            u32 text;
            const char* id;
        } pages[] = {{544, "stypstyle"}, {545, "stypcolours"}, {546, "stypkel"}, {876, "styparea"}, {877, "stypbuffs"},
                     {951, "stypgraphs"}, {878, "styplists"}, {547, "stypprof"}, {548, "stypsquad"}};
        for (u32 i = 0; i < sizeof pages / sizeof pages[0]; i++) {
            char label[OPTION_LABEL_BYTES];
            option_label(label, pages[i].text, pages[i].id);
            // True only for the open tab, so one page is drawn at a time. EndTabItem must not be
            // called for the others, hence the continue.
            if (!ImGui::BeginTabItem(label))
                continue;
            switch (i) {
            case 0: style_page(); break;
            case 1: imgui_colour_page(p); break;
            // The table id equals that of the ImGui colour page, but the tab item puts its own id
            // on the stack, so the two stay distinct.
            case 2: table_page(p, "###tbstylearc", kel_names, a.kel_colours, CCOL_GENERAL_COUNT); break;
            case 3: table_page(p, "###tbstylearea", chcli_names, a.chcli_colours, CCOL_CHCLI_COUNT); break;
            case 4: table_page(p, "###tbstylebuffs", buffs_names, a.buffs_colours, CCOL_BUFFS_COUNT); break;
            case 5: table_page(p, "###tbstylegraph", graphs_names, a.graphs_colours, CCOL_GRAPHS_COUNT); break;
            case 6: table_page(p, "###tbstylelists", lists_names, a.lists_colours, CCOL_LISTS_COUNT); break;
            // The profession and subgroup colours come from the settings, not from the appearance
            // block that holds the tables above.
            case 7: pair_page(p, "###tbstyleprof", set.prof_t_colours, set.prof_b_colours, PROFESSION_COLOURS); break;
            case 8: pair_page(p, "###tbstylesquad", set.sq_t_colours, set.sq_b_colours, SUBGROUP_COLOURS); break;
            }
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    // Outside the tab bar, so the button is there whichever page is open and resets the style and
    // colour tables of all pages, not just the open one.
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_RESET_STYLE, "optstylereset");
    if (ImGui::Button(label))
        style_reset();
}
