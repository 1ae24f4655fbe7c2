// The overlay's look: ImGui's style metrics scaled to the font size, ImGui's
// colours, the system's own colour tables and the font. Defaults are set in
// code; with the options window's "use advanced style options" on, the
// player's saved colours and style from kelvra.ini replace them.
//
// The saved ImGui style keeps the layout of the ImGui release the settings
// were first written with (1.80): it is mapped field by field onto the
// library's style and back, so files stay readable by both.
#pragma once

#include "runtime/core.h"
#include "runtime/types.h"

struct ImFont;
struct ImGuiStyle;

// The general table (g_core.appearance.kel_colours).
enum ccol_general : u32 {
    CCOL_TRANSPARENT,
    CCOL_WHITE,
    CCOL_LWHITE,
    CCOL_LGREY,
    CCOL_LYELLOW,
    CCOL_LGREEN,
    CCOL_LRED,
    CCOL_LTEAL,
    CCOL_MGREY,
    CCOL_DGREY,
    CCOL_GENERAL_COUNT,
};

// The Area Stats table (chcli_colours).
enum ccol_chcli : u32 {
    CCOL_CHCLI_INDEX_HOSTILE,
    CCOL_CHCLI_INDEX_FRIEND,
    CCOL_CHCLI_PROF_HOSTILE,
    CCOL_CHCLI_PROF_FRIEND,
    CCOL_CHCLI_NAME_HOSTILE,
    CCOL_CHCLI_NAME_FRIEND,
    CCOL_CHCLI_NAME_HIGHLIGHT,
    CCOL_CHCLI_NAME_SELF,
    CCOL_CHCLI_NAME_LOADING,
    CCOL_CHCLI_STAT_COMBAT,
    CCOL_CHCLI_STAT_OOC,
    CCOL_CHCLI_LIST_SEPARATOR,
    CCOL_CHCLI_COMBATTIME,
    CCOL_CHCLI_COUNT,
};

// The Area Buffs table (buffs_colours). CCOL_BUFFS_SELECTED colours the
// selected title button and the hovered cell; it is not offered for editing.
enum ccol_buffs : u32 {
    CCOL_BUFFS_ABBREV,
    CCOL_BUFFS_INDEX_FRIEND,
    CCOL_BUFFS_PROF_FRIEND,
    CCOL_BUFFS_NAME_FRIEND,
    CCOL_BUFFS_NAME_HIGHLIGHT,
    CCOL_BUFFS_NAME_SELF,
    CCOL_BUFFS_NAME_LOADING,
    CCOL_BUFFS_TABLE_COMBAT,
    CCOL_BUFFS_TABLE_OOC,
    CCOL_BUFFS_SELECTED,
    CCOL_BUFFS_TABLE_SEPARATOR,
    CCOL_BUFFS_TABLE_DESELECTED,
    CCOL_BUFFS_COUNT,
};

// The Area Graphs table (graphs_colours).
enum ccol_graphs : u32 {
    CCOL_GRAPHS_NAME_HIGHLIGHT,
    CCOL_GRAPHS_NAME_SELECTED,
    CCOL_GRAPHS_BACKGROUND,
    CCOL_GRAPHS_COUNT,
};

// The lists table (lists_colours).
enum ccol_lists : u32 {
    CCOL_LISTS_INDEX_HOSTILE,
    CCOL_LISTS_INDEX_FRIEND,
    CCOL_LISTS_NAME_ANY,
    CCOL_LISTS_NAME_HIGHLIGHT,
    CCOL_LISTS_NAME_SELECTED,
    CCOL_LISTS_STAT_HEADING,
    CCOL_LISTS_STAT_NONZERO,
    CCOL_LISTS_STAT_ZERO,
    CCOL_LISTS_GRAPH_0,
    CCOL_LISTS_GRAPH_0_HOVER,
    CCOL_LISTS_GRAPH_1,
    CCOL_LISTS_GRAPH_1_HOVER,
    CCOL_LISTS_GRAPH_2,
    CCOL_LISTS_GRAPH_2_HOVER,
    CCOL_LISTS_GRAPH_3,
    CCOL_LISTS_GRAPH_3_HOVER,
    CCOL_LISTS_GRAPH_4,
    CCOL_LISTS_GRAPH_4_HOVER,
    CCOL_LISTS_GRAPH_RANGE,
    CCOL_LISTS_GRAPH_BACKGROUND,
    CCOL_LISTS_GRAPH_SPLITTER,
    CCOL_LISTS_COUNT,
};

#define PROFESSION_COLOURS 10
#define SUBGROUP_COLOURS 16

// The saved ImGui style: the first 196 bytes of the 1.80 style, and its 53
// colours.
#define STYLE180_BYTES 196
#define STYLE180_COLOURS 53
// A saved blob shorter than this is no saved value (the default "AAA="
// decodes to two bytes).
#define APPEARANCE_BLOB_MIN 17

// The font file beside the settings, and the largest one read.
#define FONT_FILE_NAME L"kelvra_font.ttf"
#define FONT_FILE_MAX_BYTES (32u << 20)

// Makes the five colour tables of g_core.appearance when they are missing.
void appearance_tables_ensure();

// Sets the style metrics, ImGui's colours and the colour tables to their
// defaults and, unless reset is set and only while "use advanced style
// options" is on, the saved values of the file over them. Needs the ImGui
// context.
void settings_load_appearance(const wchar_t* file, u32 reset);
// Writes the eleven appearance blobs (the style in its saved layout).
void settings_save_appearance(const wchar_t* file);
// Whether the options window's "use advanced style options" is on.
bool appearance_saved_in_use();

// The saved style's fields over the style: each field that lies whole within
// the length, is finite and passes ImGui's own checks (WindowMinSize at
// least 1, tolerances above 0, Alpha from 0 to 1, valid directions);
// anything else keeps the style's value. Returns the fields taken.
u32 style_from_180(ImGuiStyle* style, const u8* blob, u32 length);
// The style in the saved layout (STYLE180_BYTES; bytes between fields 0).
void style_to_180(const ImGuiStyle* style, u8* out);

// Adds the font to ImGui's atlas: kelvra_font.ttf of the add-on folder at
// max(font_size, 5) pixels when it exists and is a TrueType or OpenType
// file of at most 32 MiB that FreeType reads and whose glyphs pass
// font_glyphs_fit (they fit the atlas, include the characters the overlay
// writes with, and are read within the check's budget; it is then
// rasterised by FreeType); else, with a debug line saying why the file was
// refused, the built-in font at font_size.
// Stores it in g_core.appearance.font and returns it. Needs the ImGui
// context, outside a frame.
ImFont* font_load();
