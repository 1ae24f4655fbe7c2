// The drawing pieces every window shares: the title and Begin flags of the
// window pattern, the placement of a window against a corner of the game
// window or of another window (and its "Position" menu), the renderer of the
// colour mark-up, the bars and name of an agent row, and the tooltip that
// names an Area Stats window.
//
// Every window follows one pattern: grow its blobs, wnd_compose_title,
// ImGui::Begin(title, a local open flag, wnd_begin_flags | its own flags),
// wnd_store_pos_size, panel_apply_position, its content, ImGui::End. The
// open flag is a local bool: a window that was closed writes 0 into its open
// word itself, so a visible byte that holds another non-zero value (window
// 0's WvW byte holds 2) keeps it while the window stays open.
//
// All of it runs on the render thread inside an ImGui frame.
#pragma once

#include "runtime/core.h"
#include "runtime/types.h"

#include <imgui.h>

struct agent;
struct panel;

// Placement bytes of panel::placement and the corners of panel::anchor.
#define PLACE_SCREEN_SHIFT 0
#define PLACE_WINDOW_SHIFT 8
enum place_corner : u32 {
    CORNER_TOP_LEFT,
    CORNER_TOP_RIGHT,
    CORNER_BOTTOM_LEFT,
    CORNER_BOTTOM_RIGHT,
    CORNER_COUNT,
};
// Window-relative anchors: bits 0 to 3 pick the anchor window's corner, bits
// 4 to 7 the corner of this window put there.
#define ANCHOR_TO_SHIFT 4

// The show_ids_frames / show_numbers_frames a menu sets while it is open: the
// titles keep showing ids or numbers for one frame after it closes.
#define TITLE_SWAP_FRAMES 2

// A name is cut to this many bytes at most.
#define NAME_BYTES_MAX 63

// ---- texts, colours, widths ----------------------------------------------------------

// The UI text of a string id; "" for an id without one. Never a format.
const char* ui_text(u32 id);
// An entry of one of the colour tables of g_core.appearance as an ImGui
// colour; opaque white while the table does not exist yet.
ImVec4 ui_colour(const colour* table, u32 index);
ImVec4 ui_kel(u32 index);     // the general table (CCOL_*)
ImVec4 ui_chcli(u32 index);   // the Area Stats table (CCOL_CHCLI_*)
ImVec4 ui_lists(u32 index);   // the lists table (CCOL_LISTS_*)
// A colour of the settings' profession or subgroup tables, opaque.
ImVec4 ui_opaque(const f32* rgb);

// The column widths the frame driver measures on its first frame: the
// profession text column, the combat time ("19m99s") and the index label
// ("WW: "). While one is still 0 it is measured here with the current font.
f32 ui_profession_width();
f32 ui_time_width();
f32 ui_label_width();


// ---- UTF-8 cuts ---------------------------------------------------------------------------

// Bytes of the longest prefix of text that has at most max_bytes bytes and
// ends on a character boundary.
u32 utf8_cut_bytes(const char* text, u32 max_bytes);
// Copies the first max_chars characters of text, at most max_bytes bytes and
// never part of a character, into out (out_size bytes, always terminated).
// Returns the bytes copied.
u32 utf8_copy_cut(char* out, u32 out_size, const char* text, u32 max_chars, u32 max_bytes);

// ---- the window pattern ---------------------------------------------------------------

// "%s###%s" of the shown name and the panel id into the panel's title: the
// id while show_ids_frames is non-zero, an Area Stats window's number while
// show_numbers_frames is, else display. The shown name is cut so that the
// "###" part always fits.
void wnd_compose_title(panel* p, const char* display);
// NoCollapse, and NoMove when the window is placed (not by hand) or when
// moving needs the modifier keys and they are not held.
ImGuiWindowFlags wnd_begin_flags(const panel* p);
// The window's position and size as ImGui has them now. Right after Begin.
void wnd_store_pos_size(panel* p);
// Moves the window to its screen-relative or window-relative place. A window
// anchored to one that was never drawn stays where it is; one anchored to a
// missing window goes to the screen origin; two windows anchored to each
// other lose both anchor names and stay. Right after wnd_store_pos_size.
void panel_apply_position(panel* p);
// The "Position" submenu of a window's options popup.
void panel_position_options(panel* p);
// With on, the title bar takes the window's background colour (three
// colours pushed); returns on, for wnd_title_style_pop after Begin.
bool wnd_title_style_push(bool on);
void wnd_title_style_pop(bool pushed);
// Begin of a window shown per map kind, then wnd_store_pos_size,
// panel_apply_position and wnd_title_style_pop. Its close button (none with
// the title style) writes 0 into its open byte on this map kind only: the
// state's own WvW or PvE byte where it has one, else that byte of the
// panel's visible word.
void wnd_begin_map_window(panel* p, ImGuiWindowFlags flags, bool title_style, u8* wvw_byte, u8* pve_byte);
// Begin of a window kept open by its panel's visible word: its close
// button clears the word. Then wnd_store_pos_size.
void wnd_begin_panel(panel* p, ImGuiWindowFlags flags);

// ---- shared drawing -------------------------------------------------------------------------

// Draws the text with its colour tags ("<c=#RRGGBB>" ... "</c>", nesting),
// wrapping whole words at the window's edge; with indent, continuation
// lines start with two blanks.
void draw_markup_text(const char* text, bool indent);
// Two stacked bars across width: a in the profession's (or subgroup's) bar
// colour, b in its text colour, each clamped to 1; the cursor ends where it
// started so the row's text goes over them. A fraction that is not a number
// draws as 0. agent may be null (profession 0).
void draw_agent_bars(agent* a, f32 fa, f32 fb, f32 width, f32 extra_height, bool by_subgroup);
// The two colours draw_agent_bars draws the agent's bars in (a row of
// cells looks them up once).
void agent_bar_colours(const agent* a, bool by_subgroup, ImVec4* bar, ImVec4* text);
// A row's index number "n:" (as "%u:" prints it), without the C library's
// formatting, which a table of rows would call for every row every frame.
// Returns the length written (the number is cut when out is too small).
u32 index_label_text(u32 number, char* out, u32 size);
void draw_index_label(const ImVec4& colour, u32 number);
// The same in given colours (lists whose rows are no agents).
void draw_bars_coloured(const ImVec4& bar, const ImVec4& text, f32 fa, f32 fb, f32 width, f32 extra_height);
// The same picture without the layout: for the bars of a line between its
// first and last, whose draw_bars_coloured leave the layout as all of them
// would (the same top and height, the last furthest right).
void draw_bars_unlaid(const ImVec4& bar, const ImVec4& text, f32 fa, f32 fb, f32 width, f32 extra_height);
// The layout draw_bars_coloured leaves (cursor, line, last item) without
// drawing: for a row whose picture is appended from a kept copy.
void draw_bars_layout(f32 width, f32 extra_height);
// The same as two progress-bar items (what draw_bars_coloured must look
// like; kept for the comparison of the two).
void draw_bars_as_items(const ImVec4& bar, const ImVec4& text, f32 fa, f32 fb, f32 width, f32 extra_height);
// The profession icon of a row at (x, y + 1), a square one pixel smaller
// than the font, when the icon source has one.
void draw_profession_icon(u32 profession, u32 elite, f32 x, f32 y);
// The agent's name cut to max_chars characters (63 when 0), then " *" when
// it shows an archived fight and " -" (or "-" after "*") when it shows a
// custom range; the markers count toward the maximum and the name part never
// exceeds 63 bytes. A negative maximum draws an empty text. Returns the
// bytes of the text drawn.
u32 draw_player_name(i32 max_chars, const agent* a);
// The text draw_player_name draws, into out (at least 64 bytes).
u32 player_name_text(char* out, u32 out_size, i32 max_chars, const agent* a);
// When the last item is hovered and the Area Stats window at that position
// of the registry's list exists: a tooltip with its name, and every Area
// Stats title shows its number meanwhile. position counts from 0.
void chcli_id_tooltip(panel* p, i32 position);

// The Area Stats panel at that position of the registry's list (counted from
// 0, in window-number order), or null.
panel* chcli_window_at(i32 position);
// The number of Area Stats windows.
u32 chcli_window_count();
// Copies up to capacity panel indexes of the Area Stats list, in order;
// returns how many there are (which may exceed capacity).
u32 chcli_window_indexes(u32* out, u32 capacity);

// Whether the agent shows one of its archived fights rather than its
// current statistics, and that fight's profession and elite.
bool agent_shows_archive(const agent* a, u32* profession, u32* elite);
// The profession and elite a row shows: those of the fight record chosen
// for the agent, else those of shown (the agent, or the stand-in of an
// anonymous row).
void agent_row_profession(const agent* a, const agent* shown, u32* profession, u32* elite);
// The colour of a row's name before its window's own steps: plain, or
// loading while the agent's character is not loaded (with red_loading), or
// with by_profession the bar colour of the profession shown (the archived
// fight's, else that of shown while its statistics are its own).
ImVec4 agent_name_colour(const agent* a, const agent* shown, ImVec4 plain, ImVec4 loading, bool red_loading,
                         bool by_profession);

// ---- the windows' agent lists -----------------------------------------------------------

// Sorts the list with the comparator (nothing without one). A list of one
// is sorted as two entries of that agent, so that the comparator still
// records its value and the maximum.
void agent_list_sort(agent** list, u32 count, int (*compare)(const void*, const void*));
// Whether the agent is one of the list's count entries.
bool agent_list_holds(agent* const* list, u32 count, const agent* a);
