/*
 * Loads, defaults and saves the look of the windows: the ImGui style and colours, the program's
 * own colour tables and the font. Loading writes defaults first and lays the saved values over
 * them, table by table, while saving writes each table as base64 text into one ini section. The
 * ImGui style passes through a field table that maps its saved byte layout onto the library's
 * struct. Results go to the current ImGui context and to g_core, so loading needs a context, and
 * saving without one leaves out the two ImGui blobs. The font comes from a file in the add-on
 * folder, or else is the library's built-in one.
 */
#include "ui/appearance.h"
#include "runtime/base64.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/format.h"
#include "runtime/ini.h"
#include "runtime/memory.h"
#include "runtime/settings.h"
#include "ui/font_glyphs.h"
#include "ui/panel.h"
#include "ui/panel_states.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#define SESSION L"session"
#define BLOB_DEFAULT L"AAA="

// ---- the saved style's layout ------------------------------------------------------------

// The saved layout has no DisabledAlpha, which follows Alpha in the
// library's: every later field sits 4 bytes further on there. DisabledAlpha
// keeps its value whatever is loaded.
static_assert(offsetof(ImGuiStyle, Alpha) == 0);
// These asserts stop the build when a library update moves a field; otherwise saved bytes would
// land in the wrong ones.
static_assert(offsetof(ImGuiStyle, DisabledAlpha) == 4);
static_assert(offsetof(ImGuiStyle, CircleTessellationMaxError) == 192 + 4);
static_assert(offsetof(ImGuiStyle, Colors) == STYLE180_BYTES + 4, "the style's fields end where the saved ones do");
// Colours are saved by position, so a slot added to the library's list would shift every saved
// colour after it.
static_assert(ImGuiCol_COUNT == STYLE180_COLOURS, "the saved colours are the library's, in its order");
// The conversion copies 4 bytes for a direction and 1 for a bool, so both sizes must hold.
static_assert(sizeof(ImGuiDir) == 4 && sizeof(bool) == 1);

enum style_field_type : u8 {
    FIELD_F32,
    FIELD_VEC2,
    FIELD_DIR,
    FIELD_BOOL,
};

// What the library checks at every frame start, and lengths not below 0;
// a value that fails keeps the style's own.
enum style_field_check : u8 {
    // Any finite number passes. The bool rows carry it too, but their branch takes any byte and
    // never looks at the check.
    CHECK_FINITE,
    CHECK_LENGTH,      // a size, padding or rounding: 0 or more (a negative
                       // one makes widths the library asserts on)
    CHECK_UNIT,        // 0 to 1
    CHECK_AT_LEAST_1,
    // Zero is refused as well, unlike CHECK_LENGTH; the two tessellation tolerances use it.
    CHECK_POSITIVE,
    CHECK_MENU_SIDE,   // None, Left or Right
    CHECK_SIDE,        // Left or Right
};

// One row of the mapping between the layouts. WindowPadding, for example, is saved at 4, sits at 8
// in ImGuiStyle and is two floats that must both be 0 or more.
struct style_field {
    u16 saved;         // offset in the saved layout
    u16 offset;        // offset in ImGuiStyle
    u8 type;
    u8 check;
};

// The library offset comes from the compiler; only the saved offset is written by hand, and
// style_fields_consistent checks it.
#define FIELD(name, saved, type, check) {saved, offsetof(ImGuiStyle, name), type, check}

static constexpr style_field style_fields[] = {
    FIELD(Alpha, 0, FIELD_F32, CHECK_UNIT),
    FIELD(WindowPadding, 4, FIELD_VEC2, CHECK_LENGTH),
    FIELD(WindowRounding, 12, FIELD_F32, CHECK_LENGTH),
    FIELD(WindowBorderSize, 16, FIELD_F32, CHECK_LENGTH),
    FIELD(WindowMinSize, 20, FIELD_VEC2, CHECK_AT_LEAST_1),
    FIELD(WindowTitleAlign, 28, FIELD_VEC2, CHECK_FINITE),
    FIELD(WindowMenuButtonPosition, 36, FIELD_DIR, CHECK_MENU_SIDE),
    FIELD(ChildRounding, 40, FIELD_F32, CHECK_LENGTH),
    FIELD(ChildBorderSize, 44, FIELD_F32, CHECK_LENGTH),
    FIELD(PopupRounding, 48, FIELD_F32, CHECK_LENGTH),
    FIELD(PopupBorderSize, 52, FIELD_F32, CHECK_LENGTH),
    FIELD(FramePadding, 56, FIELD_VEC2, CHECK_LENGTH),
    FIELD(FrameRounding, 64, FIELD_F32, CHECK_LENGTH),
    FIELD(FrameBorderSize, 68, FIELD_F32, CHECK_LENGTH),
    FIELD(ItemSpacing, 72, FIELD_VEC2, CHECK_LENGTH),
    FIELD(ItemInnerSpacing, 80, FIELD_VEC2, CHECK_LENGTH),
    FIELD(CellPadding, 88, FIELD_VEC2, CHECK_LENGTH),
    FIELD(TouchExtraPadding, 96, FIELD_VEC2, CHECK_LENGTH),
    FIELD(IndentSpacing, 104, FIELD_F32, CHECK_LENGTH),
    FIELD(ColumnsMinSpacing, 108, FIELD_F32, CHECK_LENGTH),
    FIELD(ScrollbarSize, 112, FIELD_F32, CHECK_LENGTH),
    FIELD(ScrollbarRounding, 116, FIELD_F32, CHECK_LENGTH),
    FIELD(GrabMinSize, 120, FIELD_F32, CHECK_LENGTH),
    FIELD(GrabRounding, 124, FIELD_F32, CHECK_LENGTH),
    FIELD(LogSliderDeadzone, 128, FIELD_F32, CHECK_LENGTH),
    FIELD(TabRounding, 132, FIELD_F32, CHECK_LENGTH),
    FIELD(TabBorderSize, 136, FIELD_F32, CHECK_LENGTH),
    FIELD(TabMinWidthForCloseButton, 140, FIELD_F32, CHECK_LENGTH),
    FIELD(ColorButtonPosition, 144, FIELD_DIR, CHECK_SIDE),
    FIELD(ButtonTextAlign, 148, FIELD_VEC2, CHECK_FINITE),
    FIELD(SelectableTextAlign, 156, FIELD_VEC2, CHECK_FINITE),
    FIELD(DisplayWindowPadding, 164, FIELD_VEC2, CHECK_LENGTH),
    FIELD(DisplaySafeAreaPadding, 172, FIELD_VEC2, CHECK_LENGTH),
    FIELD(MouseCursorScale, 180, FIELD_F32, CHECK_LENGTH),
    FIELD(AntiAliasedLines, 184, FIELD_BOOL, CHECK_FINITE),
    FIELD(AntiAliasedLinesUseTex, 185, FIELD_BOOL, CHECK_FINITE),
    FIELD(AntiAliasedFill, 186, FIELD_BOOL, CHECK_FINITE),
    FIELD(CurveTessellationTol, 188, FIELD_F32, CHECK_POSITIVE),
    FIELD(CircleTessellationMaxError, 192, FIELD_F32, CHECK_POSITIVE), // CircleSegmentMaxError in 1.80
};

// Size of a value, the same in both layouts: 8 for a pair, 1 for a bool, 4 for a float or a
// direction.
static constexpr u32 field_bytes(u8 type)
{
    return type == FIELD_VEC2 ? 8 : type == FIELD_BOOL ? 1 : 4;
}

// Every field after Alpha sits 4 bytes further on in the library's style,
// and the saved fields follow one another without gaps but for the one
// padding byte after the three bools.
static constexpr bool style_fields_consistent()
{
    // The saved offset at which the next row has to start.
    u32 next = 0;
    for (const style_field& f : style_fields) {
        // Only Alpha is saved at 0 and stays at 0; a field saved at 72 must be at 76.
        if (f.offset != f.saved + (f.saved ? 4 : 0))
            return false;
        // The bools sit at 184, 185 and 186, so next is 187 when the row saved at 188 comes up.
        // That is the one gap let through.
        if (f.saved != next && !(f.saved == 188 && next == 187))
            return false;
        next = f.saved + field_bytes(f.type);
    }
    // The last row starts at 192 and takes 4 bytes, so the total must be 196; a row missing at the
    // end fails here.
    return next == STYLE180_BYTES;
}
static_assert(style_fields_consistent(), "the saved style's fields map one to one onto the library's");

static bool value_passes(f32 v, u8 check)
{
    // This comes first because infinity would pass the lower-bound tests and NaN would pass the
    // default case.
    if (!std::isfinite(v))
        return false;
    switch (check) {
    case CHECK_UNIT: return v >= 0.0f && v <= 1.0f;
    case CHECK_LENGTH: return v >= 0.0f;
    case CHECK_AT_LEAST_1: return v >= 1.0f;
    case CHECK_POSITIVE: return v > 0.0f;
    default: return true;
    }
}

// Compares with the allowed directions one by one, since the number comes from a file and may be
// anything. Every check other than CHECK_MENU_SIDE is treated as CHECK_SIDE, which refuses None.
static bool direction_passes(i32 d, u8 check)
{
    if (check == CHECK_MENU_SIDE)
        return d == ImGuiDir_None || d == ImGuiDir_Left || d == ImGuiDir_Right;
    return d == ImGuiDir_Left || d == ImGuiDir_Right;
}

// Lays saved bytes over a style and returns how many fields were taken. A field that is cut off or
// fails its check keeps the value it had, so the caller puts defaults in the style first.
u32 style_from_180(ImGuiStyle* style, const u8* blob, u32 length)
{
    u8* base = (u8*)style;
    u32 taken = 0;
    for (const style_field& f : style_fields) {
        u32 n = field_bytes(f.type);
        // A blob may be short. With 60 bytes, PopupBorderSize (52 to 56) is taken, but
        // FramePadding (56 to 64) is skipped whole rather than half read.
        if (f.saved + n > length)
            continue;
        const u8* from = blob + f.saved;
        bool ok;
        switch (f.type) {
        // Any nonzero byte becomes true. The byte is not copied as it is, because a bool holding
        // something like 2 is not valid in C++.
        case FIELD_BOOL: {
            *(bool*)(base + f.offset) = from[0] != 0;
            taken++;
            continue;
        }
        case FIELD_DIR: {
            i32 d;
            // The blob is a plain byte buffer, so values are copied out before use instead of
            // being read through a cast pointer.
            memcpy(&d, from, 4);
            ok = direction_passes(d, f.check);
            break;
        }
        case FIELD_VEC2: {
            f32 v[2];
            memcpy(v, from, 8);
            // A pair is taken or refused as a whole: a saved padding of (6, -1) changes neither
            // half.
            ok = value_passes(v[0], f.check) && value_passes(v[1], f.check);
            break;
        }
        default: {
            f32 v;
            memcpy(&v, from, 4);
            ok = value_passes(v, f.check);
            break;
        }
        }
        if (ok) {
            memcpy(base + f.offset, from, n);
            taken++;
        }
    }
    return taken;
}

// The reverse of style_from_180: fills exactly STYLE180_BYTES bytes at out. Values are written
// without checks, since they are tested when read back. DisabledAlpha has no row and is not saved.
void style_to_180(const ImGuiStyle* style, u8* out)
{
    // Byte 187 belongs to no field; clearing it first keeps stack leftovers out of the saved text.
    memset(out, 0, STYLE180_BYTES);
    const u8* base = (const u8*)style;
    for (const style_field& f : style_fields) {
        if (f.type == FIELD_BOOL)
            out[f.saved] = *(const bool*)(base + f.offset) ? 1 : 0;
        else
            memcpy(out + f.saved, base + f.offset, field_bytes(f.type));
    }
}

// ---- defaults -------------------------------------------------------------------------------

struct imgui_colour_default {
    // The target index in the style's Colors, so the order of the rows does not matter.
    ImGuiCol slot;
    f32 rgba[4];
};

// The 38 colours set here; the other 15 (separators, unfocused tabs,
// tables, drag and drop, navigation, modal dimming) keep their values.
static const imgui_colour_default imgui_colour_defaults[] = {
    {ImGuiCol_Text, {0.8f, 0.8f, 0.83f, 1.0f}},
    {ImGuiCol_TextDisabled, {0.24f, 0.23f, 0.29f, 1.0f}},
    {ImGuiCol_WindowBg, {0.06f, 0.05f, 0.07f, 0.75f}},
    {ImGuiCol_ChildBg, {0.07f, 0.07f, 0.09f, 0.0f}},
    {ImGuiCol_PopupBg, {0.07f, 0.07f, 0.09f, 0.85f}},
    {ImGuiCol_Border, {0.64f, 0.57f, 0.7f, 0.2f}},
    {ImGuiCol_BorderShadow, {0.64f, 0.62f, 0.67f, 0.0f}},
    {ImGuiCol_FrameBg, {0.62f, 0.6f, 0.65f, 0.2f}},
    {ImGuiCol_FrameBgHovered, {0.62f, 0.6f, 0.65f, 0.75f}},
    {ImGuiCol_FrameBgActive, {0.56f, 0.56f, 0.58f, 0.75f}},
    {ImGuiCol_TitleBg, {0.1f, 0.09f, 0.12f, 0.85f}},
    {ImGuiCol_TitleBgActive, {0.1f, 0.09f, 0.12f, 0.85f}},
    {ImGuiCol_TitleBgCollapsed, {0.1f, 0.09f, 0.12f, 0.85f}},
    {ImGuiCol_MenuBarBg, {0.1f, 0.09f, 0.12f, 0.7f}},
    {ImGuiCol_ScrollbarBg, {0.1f, 0.09f, 0.12f, 0.8f}},
    {ImGuiCol_ScrollbarGrab, {0.46f, 0.45f, 0.47f, 0.78f}},
    {ImGuiCol_ScrollbarGrabHovered, {0.67f, 0.67f, 0.69f, 0.78f}},
    {ImGuiCol_ScrollbarGrabActive, {0.78f, 0.78f, 0.8f, 0.78f}},
    {ImGuiCol_CheckMark, {0.8f, 0.8f, 0.83f, 0.81f}},
    {ImGuiCol_SliderGrab, {0.8f, 0.8f, 0.83f, 0.31f}},
    {ImGuiCol_SliderGrabActive, {0.06f, 0.05f, 0.07f, 1.0f}},
    {ImGuiCol_Button, {0.62f, 0.6f, 0.65f, 0.3f}},
    {ImGuiCol_ButtonHovered, {0.62f, 0.6f, 0.65f, 0.6f}},
    {ImGuiCol_ButtonActive, {0.62f, 0.6f, 0.65f, 0.9f}},
    {ImGuiCol_Header, {0.36f, 0.36f, 0.38f, 0.7f}},
    {ImGuiCol_HeaderHovered, {0.36f, 0.36f, 0.38f, 0.35f}},
    {ImGuiCol_HeaderActive, {0.36f, 0.36f, 0.38f, 0.7f}},
    {ImGuiCol_ResizeGrip, {0.0f, 0.0f, 0.0f, 0.0f}},
    {ImGuiCol_ResizeGripHovered, {0.56f, 0.56f, 0.58f, 1.0f}},
    {ImGuiCol_ResizeGripActive, {0.06f, 0.05f, 0.07f, 1.0f}},
    {ImGuiCol_Tab, {0.7f, 0.68f, 0.69f, 0.1f}},
    {ImGuiCol_TabHovered, {0.7f, 0.68f, 0.69f, 0.3f}},
    {ImGuiCol_TabActive, {0.7f, 0.68f, 0.69f, 0.43f}},
    {ImGuiCol_PlotLines, {0.7f, 0.68f, 0.66f, 0.56f}},
    {ImGuiCol_PlotLinesHovered, {0.25f, 1.0f, 0.0f, 1.0f}},
    {ImGuiCol_PlotHistogram, {0.7f, 0.68f, 0.66f, 0.48f}},
    {ImGuiCol_PlotHistogramHovered, {0.25f, 1.0f, 0.0f, 1.0f}},
    {ImGuiCol_TextSelectedBg, {0.36f, 0.36f, 0.88f, 0.55f}},
};
// Catches a row added or dropped by accident; slots without a row are not reset on load.
static_assert(sizeof imgui_colour_defaults / sizeof imgui_colour_defaults[0] == 38);

// The order matters: the derived tables below name these rows by position, 0 to 9. Row 4, for
// example, is {1, 1, 0.38, 1}.
static const colour kel_defaults[CCOL_GENERAL_COUNT] = {
    {1.0f, 1.0f, 1.0f, 0.0f},   {1.0f, 1.0f, 1.0f, 1.0f},   {0.8f, 0.8f, 0.83f, 1.0f},
    {0.69f, 0.65f, 0.66f, 1.0f}, {1.0f, 1.0f, 0.38f, 1.0f},  {0.38f, 1.0f, 0.38f, 1.0f},
    {1.0f, 0.38f, 0.38f, 1.0f},  {0.38f, 1.0f, 1.0f, 1.0f},  {0.5f, 0.47f, 0.48f, 1.0f},
    {0.25f, 0.22f, 0.23f, 1.0f},
};

// The derived tables' defaults: entries of the general table, taken after the
// saved general table is applied, so they follow the player's palette.
// DERIVED_BLACK is fully transparent black.
#define DERIVED_BLACK 255
// Entry i is the general-table row that colour i starts from. chcli_from[8] is 6, so colour 8
// starts as {1, 0.38, 0.38, 1} unless a saved general table has changed row 6.
static const u8 chcli_from[CCOL_CHCLI_COUNT] = {4, 5, 4, 5, 4, 2, 1, 4, 6, 2, 3, 9, 3};
static const u8 buffs_from[CCOL_BUFFS_COUNT] = {5, 5, 5, 2, 1, 5, 6, 2, 3, 1, 9, 3};
// The marker 255 fits a u8 and lies well outside the general table's rows, so it cannot be taken
// for one.
static const u8 graphs_from[CCOL_GRAPHS_COUNT] = {1, 2, DERIVED_BLACK};
static const u8 lists_from[CCOL_LISTS_COUNT] = {4, 5, 2, 1, 4, 3, 2, 8, 3, 2, 6, 6, 4, 4, 4, 8, 5, 5, 8, 8, 9};

// Profession colours: red, green, blue shared by the text and bar tables,
// then the alpha of each.
struct shared_colour {
    f32 rgb[3];
    f32 text_alpha;
    f32 bar_alpha;
};
// Row 1, for example, gives {0.04, 0.87, 1, 0.21} in the text table and {0.04, 0.87, 1, 0.43} in
// the bar table.
static const shared_colour profession_defaults[PROFESSION_COLOURS] = {
    {{0.34f, 0.3f, 0.36f}, 0.25f, 0.49f}, {{0.04f, 0.87f, 1.0f}, 0.21f, 0.43f},
    {{1.0f, 0.83f, 0.24f}, 0.21f, 0.43f}, {{0.89f, 0.45f, 0.16f}, 0.21f, 0.43f},
    {{0.53f, 0.87f, 0.04f}, 0.21f, 0.43f}, {{0.89f, 0.37f, 0.45f}, 0.28f, 0.45f},
    {{0.97f, 0.22f, 0.22f}, 0.21f, 0.43f}, {{0.8f, 0.23f, 0.82f}, 0.21f, 0.43f},
    {{0.02f, 0.89f, 0.49f}, 0.21f, 0.43f}, {{0.63f, 0.16f, 0.16f}, 0.28f, 0.45f},
};
static const f32 subgroup_rgb[SUBGROUP_COLOURS][3] = {
    {0.34f, 0.3f, 0.36f},  {0.97f, 0.14f, 0.14f}, {0.14f, 0.45f, 0.97f}, {0.64f, 0.14f, 0.97f},
    {0.14f, 0.97f, 0.97f}, {0.97f, 0.97f, 0.14f}, {0.97f, 0.47f, 0.14f}, {0.14f, 0.97f, 0.14f},
    {0.97f, 0.14f, 0.97f}, {0.47f, 0.4f, 0.19f},  {1.0f, 0.14f, 0.64f},  {0.8f, 1.0f, 0.0f},
    {1.0f, 0.8f, 0.0f},    {0.0f, 0.8f, 1.0f},    {1.0f, 0.47f, 0.8f},   {0.8f, 0.8f, 0.8f},
};
// Subgroup 0 has its own pair of alphas, the same as profession row 0, whose red, green and blue
// it also shares. All other subgroups use the second pair.
#define SUBGROUP_0_TEXT_ALPHA 0.25f
#define SUBGROUP_0_BAR_ALPHA 0.49f
#define SUBGROUP_TEXT_ALPHA 0.21f
#define SUBGROUP_BAR_ALPHA 0.43f

// ---- the eleven saved blobs -------------------------------------------------------------------

enum appearance_blob : u32 {
    // The values index blob_keys, so both lists must keep the same order. The first two blobs live
    // in the ImGui context, the others in g_core.
    BLOB_IMGUI_COLOURS,
    BLOB_IMGUI_STYLE,
    BLOB_KEL,
    BLOB_CHCLI,
    BLOB_BUFFS,
    BLOB_GRAPHS,
    BLOB_LISTS,
    BLOB_PROF_TEXT,
    BLOB_PROF_BAR,
    BLOB_SUBGROUP_TEXT,
    BLOB_SUBGROUP_BAR,
    BLOB_COUNT,
};

// The keys are found by position: a blob inserted in the enum but not at the same place here would
// store tables under the wrong names.
static const wchar_t* const blob_keys[BLOB_COUNT] = {
    L"appearance_imgui_colours180", L"appearance_imgui_style180",    L"appearance_kel_colours",
    L"appearance_kel_chcli_colours", L"appearance_kel_buffs_colours", L"appearance_kel_graphs_colours",
    L"appearance_kel_lists_colours", L"appearance_proft_colours",     L"appearance_profb_colours",
    L"appearance_sqt_colours",       L"appearance_sqb_colours",
};

// The colour table of a blob and its number of colours (not the style).
static colour* blob_table(u32 blob, u32* count)
{
    core_appearance* a = &g_core.appearance;
    core_settings* s = &g_core.settings;
    switch (blob) {
    case BLOB_KEL: *count = CCOL_GENERAL_COUNT; return a->kel_colours;
    case BLOB_CHCLI: *count = CCOL_CHCLI_COUNT; return a->chcli_colours;
    case BLOB_BUFFS: *count = CCOL_BUFFS_COUNT; return a->buffs_colours;
    case BLOB_GRAPHS: *count = CCOL_GRAPHS_COUNT; return a->graphs_colours;
    case BLOB_LISTS: *count = CCOL_LISTS_COUNT; return a->lists_colours;
    case BLOB_PROF_TEXT: *count = PROFESSION_COLOURS; return s->prof_t_colours;
    case BLOB_PROF_BAR: *count = PROFESSION_COLOURS; return s->prof_b_colours;
    case BLOB_SUBGROUP_TEXT: *count = SUBGROUP_COLOURS; return s->sq_t_colours;
    case BLOB_SUBGROUP_BAR: *count = SUBGROUP_COLOURS; return s->sq_b_colours;
    // Points straight into the current context's style, so a context must exist and the pointer is
    // good only as long as it does.
    case BLOB_IMGUI_COLOURS: *count = ImGuiCol_COUNT; return (colour*)&ImGui::GetStyle().Colors[0];
    // BLOB_IMGUI_STYLE ends up here too, as it is no colour table; callers handle it on their own.
    default: *count = 0; return nullptr;
    }
}
// The style's colours are handed out as a colour array, which needs both types to be the same
// size.
static_assert(sizeof(ImVec4) == sizeof(colour));

// The saved bytes of a blob (null when shorter than APPEARANCE_BLOB_MIN).
static u8* blob_read(const wchar_t* file, u32 blob, u32* length)
{
    char* text = ini_read_string(SESSION, blob_keys[blob], BLOB_DEFAULT, file);
    u8* bytes = nullptr;
    *length = text[0] ? base64_decode(&bytes, text, 0) : 0;
    mem_free(text);
    // Too few bytes count as nothing saved. The short count stays in *length even then, so callers
    // must test the pointer and not the length.
    if (*length < APPEARANCE_BLOB_MIN) {
        mem_free(bytes);
        return nullptr;
    }
    // The caller now owns the bytes and releases them with mem_free.
    return bytes;
}

// The saved colours over a table: whole colours only, each only when its
// four values are numbers.
static void colours_apply(const wchar_t* file, u32 blob, bool use_saved)
{
    // The table keeps the defaults its caller has just written, and the file is not touched.
    if (!use_saved)
        return;
    u32 count = 0, length = 0;
    colour* table = blob_table(blob, &count);
    u8* bytes = blob_read(file, blob, &length);
    if (!bytes || !table) {
        mem_free(bytes);
        return;
    }
    // The division drops an incomplete colour at the end: 40 bytes at 16 each give 2 colours.
    u32 n = length / sizeof(colour);
    // Both limits are needed: a longer blob must not write past the table, and a shorter one
    // leaves the defaults in the remaining rows.
    for (u32 i = 0; i < n && i < count; i++) {
        colour c;
        memcpy(c, bytes + i * sizeof(colour), sizeof c);
        // One bad number costs only its own colour. Finite values outside 0 to 1 are kept as they
        // are.
        if (std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) && std::isfinite(c[3]))
            memcpy(table[i], c, sizeof c);
    }
    mem_free(bytes);
}

// Copies the general table's present values, so it must run after that table is complete. A later
// change to the general table reaches the derived ones only at the next load.
static void derived_defaults(colour* table, const u8* from, u32 count)
{
    const colour* kel = g_core.appearance.kel_colours;
    for (u32 i = 0; i < count; i++) {
        if (from[i] == DERIVED_BLACK)
            memset(table[i], 0, sizeof(colour));
        else
            memcpy(table[i], kel[from[i]], sizeof(colour));
    }
}

// Joins the shared red, green and blue with the alpha the caller picks, which is all that differs
// between a text and a bar default.
static void shared_defaults(colour* table, const f32* rgb, f32 alpha)
{
    memcpy(*table, rgb, 3 * sizeof(f32));
    (*table)[3] = alpha;
}

// Allocates the five tables that g_core.appearance points to, each only once, so pointers to them
// stay good over later loads. It does not fill them; settings_load_appearance does. The profession
// and subgroup tables are not handled here.
void appearance_tables_ensure()
{
    core_appearance* a = &g_core.appearance;
    struct {
        colour** table;
        u32 count;
    } tables[] = {
        {&a->kel_colours, CCOL_GENERAL_COUNT}, {&a->chcli_colours, CCOL_CHCLI_COUNT},
        {&a->buffs_colours, CCOL_BUFFS_COUNT}, {&a->graphs_colours, CCOL_GRAPHS_COUNT},
        {&a->lists_colours, CCOL_LISTS_COUNT},
    };
    for (auto& t : tables)
        if (!*t.table)
            *t.table = (colour*)mem_alloc(t.count * sizeof(colour));
}

// Saved values count only while the options panel's advanced style flag is set. The panel must
// therefore be registered before a load; without it the defaults are used.
bool appearance_saved_in_use()
{
    panel* options = panel_find(&g_panels, "options");
    if (!options)
        return false;
    u32 advanced = 0;
    // The flag is stored at a byte offset in the panel's parameter block, so it is copied out
    // rather than read through a cast.
    memcpy(&advanced, panel_params_get(options, OPTIONS_PARAMS_BYTES) + OPTIONS_SET_ADVANCED_STYLE, sizeof advanced);
    return advanced != 0;
}

// The metrics that follow the font size, each rounded to whole pixels.
static void style_metrics(ImGuiStyle* style, f32 f)
{
    // At a font size of 13 these are 4 (from 4.03), 5 (from 5.07) and 3 (from 3.12).
    f32 pad = roundf(0.31f * f), wide = roundf(0.39f * f), narrow = roundf(0.24f * f);
    style->WindowPadding = ImVec2(pad, pad);
    style->FramePadding = ImVec2(pad, pad);
    style->ItemSpacing = ImVec2(wide, narrow);
    style->ItemInnerSpacing = ImVec2(wide, narrow);
    style->CellPadding = ImVec2(narrow, 0.0f);
    // The library wants at least 1 in both directions. narrow is 1 from a font size of 3 (0.72
    // rounds up) but 0 at 2 (0.48), so very small sizes must not get here.
    style->WindowMinSize = ImVec2(wide, narrow);
    style->IndentSpacing = roundf(1.93f * f);
    style->GrabMinSize = roundf(1.93f * f);
    style->ScrollbarSize = roundf(0.7f * f);
    // Corners and borders are flat at every font size. Fields not assigned in this function, such
    // as Alpha, keep what the style holds.
    style->WindowRounding = style->ChildRounding = style->FrameRounding = 0.0f;
    style->ScrollbarRounding = style->GrabRounding = style->TabRounding = 0.0f;
    style->WindowBorderSize = style->ChildBorderSize = style->PopupBorderSize = 0.0f;
}

// Each table is set to its defaults and then overlaid with its blob, so a missing, short or partly
// bad blob still leaves complete values. A nonzero reset skips all saved values, and file is then
// not used and may be null.
void settings_load_appearance(const wchar_t* file, u32 reset)
{
    // The copies below write through these table pointers, so they must be allocated first.
    appearance_tables_ensure();
    bool use_saved = !reset && appearance_saved_in_use();
    ImGuiStyle* style = &ImGui::GetStyle();

    // font_size is at least FONT_SIZE_MIN once read; before that (a program
    // without settings) the smallest size keeps the metrics valid.
    u32 f = g_core.settings.font_size > FONT_SIZE_MIN ? g_core.settings.font_size : FONT_SIZE_MIN;
    // Comes before the saved style, which may then replace any of these metrics; the other way
    // round, the font size would undo the player's choices.
    style_metrics(style, (f32)f);
    if (use_saved) {
        u32 length = 0;
        if (u8* bytes = blob_read(file, BLOB_IMGUI_STYLE, &length)) {
            style_from_180(style, bytes, length < STYLE180_BYTES ? length : STYLE180_BYTES);
            mem_free(bytes);
        }
    }

    // Done after the style blob, which holds no colours, and before the saved colours that may
    // replace them.
    for (const imgui_colour_default& d : imgui_colour_defaults)
        style->Colors[d.slot] = ImVec4(d.rgba[0], d.rgba[1], d.rgba[2], d.rgba[3]);
    colours_apply(file, BLOB_IMGUI_COLOURS, use_saved);

    // The general table must be finished, saved values included, before the derived defaults read
    // it.
    memcpy(g_core.appearance.kel_colours, kel_defaults, sizeof kel_defaults);
    colours_apply(file, BLOB_KEL, use_saved);

    // If the player saved a blue row 4, colours 0, 2, 4 and 7 of this table start out blue, and
    // its own blob may still change them.
    derived_defaults(g_core.appearance.chcli_colours, chcli_from, CCOL_CHCLI_COUNT);
    colours_apply(file, BLOB_CHCLI, use_saved);
    derived_defaults(g_core.appearance.buffs_colours, buffs_from, CCOL_BUFFS_COUNT);
    colours_apply(file, BLOB_BUFFS, use_saved);
    derived_defaults(g_core.appearance.graphs_colours, graphs_from, CCOL_GRAPHS_COUNT);
    colours_apply(file, BLOB_GRAPHS, use_saved);
    derived_defaults(g_core.appearance.lists_colours, lists_from, CCOL_LISTS_COUNT);
    colours_apply(file, BLOB_LISTS, use_saved);

    // Text and bar tables share only their defaults: a saved text colour does not change the bar
    // colour of the same row.
    core_settings* s = &g_core.settings;
    for (u32 i = 0; i < PROFESSION_COLOURS; i++)
        shared_defaults(&s->prof_t_colours[i], profession_defaults[i].rgb, profession_defaults[i].text_alpha);
    colours_apply(file, BLOB_PROF_TEXT, use_saved);
    for (u32 i = 0; i < PROFESSION_COLOURS; i++)
        shared_defaults(&s->prof_b_colours[i], profession_defaults[i].rgb, profession_defaults[i].bar_alpha);
    colours_apply(file, BLOB_PROF_BAR, use_saved);
    for (u32 i = 0; i < SUBGROUP_COLOURS; i++)
        shared_defaults(&s->sq_t_colours[i], subgroup_rgb[i], i ? SUBGROUP_TEXT_ALPHA : SUBGROUP_0_TEXT_ALPHA);
    colours_apply(file, BLOB_SUBGROUP_TEXT, use_saved);
    for (u32 i = 0; i < SUBGROUP_COLOURS; i++)
        shared_defaults(&s->sq_b_colours[i], subgroup_rgb[i], i ? SUBGROUP_BAR_ALPHA : SUBGROUP_0_BAR_ALPHA);
    colours_apply(file, BLOB_SUBGROUP_BAR, use_saved);
}

// Stores one blob under its key. When encoding gives null, the entry already in the file stays.
static void blob_write(const wchar_t* file, u32 blob, const void* bytes, u32 length)
{
    char* text = base64_encode(nullptr, bytes, length);
    if (text)
        ini_write_string(SESSION, blob_keys[blob], text, file);
    mem_free(text);
}

// Writes the values in use now, whether or not the advanced style flag is set. Nothing is written
// when settings_file_prepare fails.
void settings_save_appearance(const wchar_t* file)
{
    // Saving may come before any load, and the loop below reads through these pointers.
    appearance_tables_ensure();
    if (!settings_file_prepare(file))
        return;
    for (u32 blob = 0; blob < BLOB_COUNT; blob++) {
        // Both blobs are read from the current context's style; without a context their old
        // entries stay in the file, and the other nine are still written.
        if ((blob == BLOB_IMGUI_COLOURS || blob == BLOB_IMGUI_STYLE) && !ImGui::GetCurrentContext())
            continue;
        // The library's struct is not saved as it stands, because it has a field the saved layout
        // lacks.
        if (blob == BLOB_IMGUI_STYLE) {
            u8 saved[STYLE180_BYTES];
            style_to_180(&ImGui::GetStyle(), saved);
            blob_write(file, blob, saved, sizeof saved);
            continue;
        }
        u32 count = 0;
        colour* table = blob_table(blob, &count);
        blob_write(file, blob, table, count * (u32)sizeof(colour));
    }
}

// ---- font -----------------------------------------------------------------------------------

// Every glyph the font has in the basic plane. Static: the atlas reads the
// range when it builds, long after the call that names it.
static const ImWchar font_glyphs[] = {1, 0xFFFF, 0};

// The first four bytes of the files FreeType is asked to read: TrueType
// (two spellings), OpenType with CFF outlines, and collections.
static bool font_signature_known(const u8* data, u32 length)
{
    static const u8 signatures[][4] = {{0, 1, 0, 0}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'}, {'t', 't', 'c', 'f'}};
    // The size of a font header. font_tables_fit reads the first bytes without a length test of
    // its own, so this check has to run before it.
    if (length < 12)
        return false;
    for (const auto& s : signatures)
        if (memcmp(data, s, 4) == 0)
            return true;
    return false;
}

// Font files store numbers with the high byte first: the bytes 1, 2 read as 258.
static u32 be16(const u8* p)
{
    return (u32)p[0] << 8 | p[1];
}

// The casts come before the shifts, since a byte of 128 or more shifted by 24 as a signed int
// would overflow.
static u32 be32(const u8* p)
{
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

// The font's table directory lies within the file and so does every table
// it names. Only a first look, so that a file cut short is named as such:
// FreeType checks what lies within the tables when it reads them.
static bool font_tables_fit(const u8* data, u32 length)
{
    // 64 bits wide, because the offset may come from the file: near the 32-bit limit, adding 12
    // would wrap to a small number and pass the test.
    u64 at = 0;
    if (memcmp(data, "ttcf", 4) == 0) {
        // A collection needs 16 bytes to hold its font count at 8 and its first font's offset at
        // 12, and must name at least one font.
        if (length < 16 || be32(data + 8) == 0)
            return false;
        // Only the first font of a collection is checked, the one the atlas takes when no
        // configuration is given.
        at = be32(data + 12);
    }
    if (at + 12 > length)
        return false;
    u32 tables = be16(data + at + 4);
    // The directory is a 12-byte header and 16 bytes per table: with 10 tables at offset 0, the
    // file needs at least 172 bytes.
    if (at + 12 + 16ull * tables > length)
        return false;
    for (u32 i = 0; i < tables; i++) {
        const u8* record = data + at + 12 + 16 * i;
        // A record holds its table's offset at 8 and length at 12. The sum is made in 64 bits so
        // it cannot wrap, and a table may end exactly at the end of the file.
        if ((u64)be32(record + 8) + be32(record + 12) > length)
            return false;
    }
    return true;
}

// The file in an ImGui block the atlas then owns; null (with a debug line)
// when it cannot be read or is no font it can take.
static void* font_file_read(const wchar_t* path, const char* name, u32* length)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == HANDLE_NONE)
        return nullptr;
    LARGE_INTEGER size = {};
    void* data = nullptr;
    if (!GetFileSizeEx(file, &size)) {
        debug_log_printf("warning: font file \"%s\" not read: error %u (%s)", name, (u32)GetLastError(),
                         error_text(GetLastError()));
    } else if ((u64)size.QuadPart > FONT_FILE_MAX_BYTES) {
        // The size is tested before it is narrowed to 32 bits, so a huge file cannot appear as a
        // small one.
        debug_log_printf("warning: font file \"%s\" not used: %lld bytes, more than %u", name,
                         (long long)size.QuadPart, FONT_FILE_MAX_BYTES);
    } else {
        *length = (u32)size.QuadPart;
        // ImGui's own allocator, since the atlas later frees the block with it. An empty file gets
        // 1 byte and is then refused by the signature check.
        data = IM_ALLOC(*length ? *length : 1);
        DWORD got = 0;
        // A short read counts as a failure, as the checks that follow rely on *length bytes being
        // there.
        if (!ReadFile(file, data, *length, &got, nullptr) || got != *length) {
            debug_log_printf("warning: font file \"%s\" not read: error %u (%s)", name, (u32)GetLastError(),
                             error_text(GetLastError()));
            IM_FREE(data);
            data = nullptr;
        } else if (!font_signature_known((const u8*)data, *length)) {
            debug_log_printf("warning: font file \"%s\" not used: not a TrueType or OpenType font", name);
            IM_FREE(data);
            data = nullptr;
        } else if (!font_tables_fit((const u8*)data, *length)) {
            debug_log_printf("warning: font file \"%s\" not used: cut short or damaged", name);
            IM_FREE(data);
            data = nullptr;
        }
    }
    CloseHandle(file);
    return data;
}

// The file's font, read and rasterised by FreeType; null (with a debug line)
// when the file is refused, and the atlas is then as it was.
static ImFont* font_from_file(ImFontAtlas* atlas)
{
    if (!g_core.addon_folder)
        return nullptr;
    wchar_t path[CORE_PATH_CHARS];
    int n = _snwprintf(path, CORE_PATH_CHARS, L"%ls\\%ls", g_core.addon_folder, FONT_FILE_NAME);
    // A path that is too long gives a negative count, or exactly CORE_PATH_CHARS with no
    // terminator; both are refused. A missing file ends here without a debug line, as having no
    // font file is normal.
    if (n <= 0 || n >= CORE_PATH_CHARS || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
        return nullptr;
    char* name = wide_to_utf8(path);
    u32 length = 0;
    ImFont* font = nullptr;
    if (void* data = font_file_read(path, name ? name : "", &length)) {
        // The same lower limit as in settings_load_appearance, so the glyphs and the metrics
        // agree.
        u32 size = g_core.settings.font_size > FONT_SIZE_MIN ? g_core.settings.font_size : FONT_SIZE_MIN;
        char why[160];
        // Asked before the atlas is touched, so a refusal only has to free the data, which still
        // belongs to this function.
        if (!font_glyphs_fit(data, length, size, font_glyphs, why, sizeof why)) {
            debug_log_printf("warning: font file \"%s\" not used: %s", name, why);
            IM_FREE(data);
        } else {
            atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
            atlas->FontBuilderFlags = font_builder_flags;
            // From here the atlas owns data, as it does by default when no configuration is
            // passed, so the later failure path must not free it.
            font = atlas->AddFontFromMemoryTTF(data, (int)length, (f32)size, nullptr, font_glyphs);
            // Built at once rather than at first use, because a failed build or a texture that is
            // too tall shows only afterwards, while the built-in font can still take its place.
            if (font && (!atlas->Build() || atlas->TexHeight > FONT_ATLAS_MAX_HEIGHT)) {
                debug_log_printf("warning: font file \"%s\" not used: its glyphs could not be built", name);
                font = nullptr;
            }
            if (!font) {
                // Clear empties the whole atlas and frees the file's data with it, so this must
                // run before other fonts are added. Resetting the builder lets the library's own
                // reader build the fallback.
                atlas->Clear();
                atlas->FontBuilderIO = nullptr;
                atlas->FontBuilderFlags = 0;
            }
        }
    }
    mem_free(name);
    return font;
}

// Adds the font to the current context's atlas, so a context must exist. A font from the file
// comes back already built, while the built-in one is only added here and is built later.
ImFont* font_load()
{
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImFont* font = font_from_file(atlas);
    if (!font) {
        // The built-in font's data is private to the library: it is added
        // through AddFontDefault with the configuration filled in here. It
        // is the library's own and is built by the library's own reader.
        ImFontConfig config;
        // AddFontDefault sets these two itself only when it gets no configuration, so they are
        // given here to keep the pixel font sharp.
        config.OversampleH = config.OversampleV = 1;
        config.PixelSnapH = true;
        config.SizePixels = (f32)g_core.settings.font_size;
        snprintf(config.Name, sizeof config.Name, "%s", "ProggyClean.ttf, dynamic");
        config.GlyphRanges = font_glyphs;
        font = atlas->AddFontDefault(&config);
    }
    g_core.appearance.font = font;
    return font;
}
