/*
 * Supplies what the windows are drawn with: texts, colours and column widths with fallbacks, UTF-8
 * cuts, window titles and placement, colour mark-up, bars, player names and the lookup of listed
 * windows. A window's title is composed before ImGui::Begin; after it the place and size are
 * stored and the placement is applied, so a window that follows another works from stored values.
 * Bars put the cursor back at their start, so a row's texts are drawn over them afterwards. The
 * position menu and the window tooltip set frame counters in g_panels, and while these are
 * non-zero the titles show ids or numbers instead of names.
 */
#include "ui/widgets.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/lang.h"
#include "runtime/pool.h"
#include "stats/fight_records.h"
#include "ui/appearance.h"
#include "ui/icons.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/window_proc.h"
#include "ui/windows/chcli_settings.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- texts, colours, widths --------------------------------------------------------------

ImVec4 ui_opaque(const f32* rgb)
{
    // Takes three channels and ignores a fourth, so a colour with its own alpha comes out fully
    // opaque.
    return ImVec4(rgb[0], rgb[1], rgb[2], 1.0f);
}

// Does not return null: an id past the table or without a text gives "", so the result can be
// passed to "%s" and measured without a test.
const char* ui_text(u32 id)
{
    const char** table = g_core.lang_table ? g_core.lang_table : lang_table_ensure();
    if (id >= LANG_TABLE_SIZE || !table[id])
        return "";
    return table[id];
}

// Without a table the colour is opaque white, so text stays visible. The index is not checked
// here; the callers below do that against their own table's size.
ImVec4 ui_colour(const colour* table, u32 index)
{
    if (!table)
        return ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    const f32* c = table[index];
    return ImVec4(c[0], c[1], c[2], c[3]);
}

ImVec4 ui_kel(u32 index)
{
    // An index past the end is turned into a null table, which ends in white instead of a read
    // beyond the colours.
    return ui_colour(index < CCOL_GENERAL_COUNT ? g_core.appearance.kel_colours : nullptr, index);
}

ImVec4 ui_chcli(u32 index)
{
    return ui_colour(index < CCOL_CHCLI_COUNT ? g_core.appearance.chcli_colours : nullptr, index);
}

ImVec4 ui_lists(u32 index)
{
    return ui_colour(index < CCOL_LISTS_COUNT ? g_core.appearance.lists_colours : nullptr, index);
}

// The abbreviations the frame driver measures the profession column by.
#define PROF_TEXT_FIRST 101
// Both ranges include their last id: 101 to 127 and 979 to 987 make 27 + 9 = 36 texts to measure.
#define PROF_TEXT_LAST 127
#define ELITE_TEXT_FIRST 979
#define ELITE_TEXT_LAST 987

// Widths measured here while the frame driver has not measured them, kept
// for the font they were measured with.
struct measured_widths {
    const ImFont* font;
    f32 font_size;
    f32 profession, time, label;
};
// Starts zeroed, and its null font differs from the current one, so the first call measures.
static measured_widths measured;

// Needs a current ImGui font, so it must be called inside a frame. The measuring is repeated when
// the font or its size changes; other calls return the stored widths.
static const measured_widths& widths_measure()
{
    const ImFont* font = ImGui::GetFont();
    f32 size = ImGui::GetFontSize();
    if (measured.font != font || measured.font_size != size) {
        f32 widest = 0.0f;
        for (u32 range = 0; range < 2; range++) {
            u32 first = range ? ELITE_TEXT_FIRST : PROF_TEXT_FIRST;
            u32 last = range ? ELITE_TEXT_LAST : PROF_TEXT_LAST;
            for (u32 id = first; id <= last; id++) {
                f32 w = ImGui::CalcTextSize(ui_text(id)).x;
                if (w > widest)
                    widest = w;
            }
        }
        // The column has to hold the widest abbreviation inside brackets with a blank after them,
        // hence the width of "() " on top.
        measured.profession = ImGui::CalcTextSize("() ").x + widest;
        measured.time = ImGui::CalcTextSize("19m99s").x;
        measured.label = ImGui::CalcTextSize("WW: ").x;
        measured.font = font;
        measured.font_size = size;
    }
    return measured;
}

f32 ui_profession_width()
{
    // The frame driver's width is preferred once it is positive; 0 means it has not been measured.
    // The two functions below follow the same rule for their columns.
    f32 w = g_core.appearance.text_width_a;
    return w > 0.0f ? w : widths_measure().profession;
}

f32 ui_time_width()
{
    f32 w = g_core.appearance.text_width_b;
    return w > 0.0f ? w : widths_measure().time;
}

f32 ui_label_width()
{
    f32 w = g_core.appearance.text_width_c;
    return w > 0.0f ? w : widths_measure().label;
}


// ---- UTF-8 cuts --------------------------------------------------------------------------------

u32 utf8_cut_bytes(const char* text, u32 max_bytes)
{
    // Counts whole sequences that fit: with a limit of 2, a one-byte letter followed by a two-byte
    // one gives 1, because the second would end at byte 3. The loop depends on utf8_seq_len
    // returning at least 1.
    u32 n = 0;
    while (text[n]) {
        u32 step = utf8_seq_len(text + n);
        if (n + step > max_bytes)
            break;
        n += step;
    }
    return n;
}

// Applies two limits at once, letters and bytes, and ends at whichever comes first, never inside a
// sequence. The output is terminated unless its size is 0, and the returned length leaves the
// terminator out. Text and output must not overlap because of the memcpy.
u32 utf8_copy_cut(char* out, u32 out_size, const char* text, u32 max_chars, u32 max_bytes)
{
    if (!out_size)
        return 0;
    // One byte is kept back for the terminator, whatever limit the caller asked for.
    if (max_bytes > out_size - 1)
        max_bytes = out_size - 1;
    u32 n = 0;
    for (u32 c = 0; c < max_chars && text[n]; c++) {
        u32 step = utf8_seq_len(text + n);
        if (n + step > max_bytes)
            break;
        n += step;
    }
    memcpy(out, text, n);
    out[n] = 0;
    return n;
}

// ---- the window pattern -----------------------------------------------------------------------

void wnd_compose_title(panel* p, const char* display)
{
    char number[16];
    const char* shown = display ? display : "";
    // Ids win over numbers when both counters run. Numbers apply to one kind of panel, and its
    // state is cast after the kind and the size have been checked; other panels keep their display
    // text.
    if (g_panels.show_ids_frames) {
        shown = p->id;
    } else if (g_panels.show_numbers_frames && panel_is_chcli(p) && p->state_size >= sizeof(chcli_state)) {
        snprintf(number, sizeof number, "%u", ((chcli_state*)p->state)->window_number);
        shown = number;
    }
    // The "###" part is the window's identity: a long name is cut, never it.
    size_t id_bytes = strlen(p->id);
    // Room for the visible part after the terminator, the three marks and the id: a 64 byte title
    // with a 10 byte id would leave 50. The subtraction is unsigned, so an id must be at least
    // four bytes shorter than the title buffer.
    size_t room = PANEL_TEXT_BYTES - 1 - 3 - id_bytes;
    u32 keep = utf8_cut_bytes(shown, (u32)room);
    snprintf(p->title, PANEL_TEXT_BYTES, "%.*s###%s", (int)keep, shown, p->id);
}

ImGuiWindowFlags wnd_begin_flags(const panel* p)
{
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse;
    // With the lock setting on, windows can be dragged while the modifier keys are held.
    bool locked = g_core.settings.movelock_altui && !core_modifiers_held(&g_core);
    // A placed window is not movable either, since its placement sets the position again and would
    // undo the drag.
    if (p->placement || locked)
        flags |= ImGuiWindowFlags_NoMove;
    return flags;
}

// Reads the current window, so it must be called between ImGui::Begin and ImGui::End. The stored
// values are what place_by_window uses for both windows involved.
void wnd_store_pos_size(panel* p)
{
    ImVec2 pos = ImGui::GetWindowPos();
    ImVec2 size = ImGui::GetWindowSize();
    p->pos[0] = pos.x;
    p->pos[1] = pos.y;
    p->size[0] = size.x;
    p->size[1] = size.y;
}

// Gives the title bar the window's background colour. The result is handed to wnd_title_style_pop,
// so that three colours are popped exactly when three were pushed.
bool wnd_title_style_push(bool on)
{
    if (on) {
        ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        ImGui::PushStyleColor(ImGuiCol_TitleBg, bg);
        ImGui::PushStyleColor(ImGuiCol_TitleBgCollapsed, bg);
        ImGui::PushStyleColor(ImGuiCol_TitleBgActive, bg);
    }
    return on;
}

void wnd_title_style_pop(bool pushed)
{
    if (pushed)
        ImGui::PopStyleColor(3);
}

static u8* map_byte(panel* p, u8* wvw_byte, u8* pve_byte, bool wvw)
{
    u8* b = wvw ? wvw_byte : pve_byte;
    if (b)
        return b;
    // Without a byte from the caller, the flag is one of the bytes packed in visible. Dividing the
    // shift by 8 turns it into a byte offset, which matches the value's layout on a little-endian
    // machine: a shift of 8 is byte 1.
    return (u8*)&p->visible + (wvw ? PANEL_VISIBLE_WVW_SHIFT : PANEL_VISIBLE_PVE_SHIFT) / 8;
}

// Opens the window and leaves it open: the caller draws the content and calls ImGui::End. With
// title_style the three title colours must already be pushed by wnd_title_style_push, as they are
// popped here.
void wnd_begin_map_window(panel* p, ImGuiWindowFlags flags, bool title_style, u8* wvw_byte, u8* pve_byte)
{
    bool open = true;
    // A null pointer removes the close button, so a window with the title style cannot be closed
    // this way and open stays true.
    ImGui::Begin(p->title, title_style ? nullptr : &open, flags);
    // Closing clears the flag for the kind of map the player is on now; the flag for the other
    // kind keeps its value.
    if (!open)
        *map_byte(p, wvw_byte, pve_byte, g_combat.map_wvw != 0) = 0;
    wnd_store_pos_size(p);
    // Placement comes after Begin because it acts on the current window and needs its size. The
    // position stored above is therefore the one from before this placement.
    panel_apply_position(p);
    wnd_title_style_pop(title_style);
}

// The plainer variant: closing clears the panel's whole visible value, and no placement is applied
// here. The caller still has to call ImGui::End.
void wnd_begin_panel(panel* p, ImGuiWindowFlags flags)
{
    bool open = true;
    ImGui::Begin(p->title, &open, flags);
    if (!open)
        p->visible = 0;
    wnd_store_pos_size(p);
}

// Each way of placing has its own byte in placement, and the cast drops the bytes above it. A
// placement of 0 means the user places the window by hand.
static u8 placement_byte(const panel* p, u32 shift)
{
    return (u8)(p->placement >> shift);
}

// Screen placement keeps its corner as one byte per corner, window placement as one bit. Corner 2
// is 0x10000 in the first layout and 4 in the second, so the anchor must be cleared when the way
// of placing changes.
static bool anchor_byte(const panel* p, u32 corner)
{
    return ((p->anchor >> (8 * corner)) & 0xFF) != 0;
}

static bool anchor_bit(u32 anchor, u32 bit)
{
    return (anchor >> bit) & 1;
}

// Offsets point inward from the chosen corner. In a client area of 1920 by 1080, a 300 by 200
// window with offsets 10 and 10 at the bottom right goes to 1610, 870. With no corner set, the top
// left applies.
static void place_on_screen(panel* p)
{
    ImVec2 size = ImGui::GetWindowSize();
    const RECT& rc = g_panels.client_rect;
    ImVec2 at((f32)rc.left + p->x, (f32)rc.top + p->y);
    if (anchor_byte(p, CORNER_BOTTOM_RIGHT))
        at = ImVec2((f32)rc.right - size.x - p->x, (f32)rc.bottom - size.y - p->y);
    else if (anchor_byte(p, CORNER_BOTTOM_LEFT))
        at = ImVec2((f32)rc.left + p->x, (f32)rc.bottom - size.y - p->y);
    else if (anchor_byte(p, CORNER_TOP_RIGHT))
        at = ImVec2((f32)rc.right - size.x - p->x, (f32)rc.top + p->y);
    // Set on each call, so the window keeps its distance from the corner when it or the client
    // area changes size.
    ImGui::SetWindowPos(at, ImGuiCond_Always);
}

static void place_by_window(panel* p)
{
    // An empty name is not searched for. Without a window to follow, this one goes to the top left
    // of the screen instead of staying where it was.
    panel* anchor = p->anchor_window[0] ? panel_find_unlocked(&g_panels, p->anchor_window) : nullptr;
    if (!anchor) {
        ImGui::SetWindowPos(ImVec2(0.0f, 0.0f));
        return;
    }
    // Both names are cleared, so neither window follows the other any more. This call leaves the
    // position alone; the next one finds an empty name and moves the window to 0, 0.
    if (placement_byte(anchor, PLACE_WINDOW_SHIFT) && anchor->anchor_window &&
        strcmp(anchor->anchor_window, p->id) == 0) {
        // Two windows placed against each other would chase one another.
        anchor->anchor_window[0] = 0;
        p->anchor_window[0] = 0;
        return;
    }
    // A window that was never drawn has no place yet: following it would
    // put this one 100000 pixels off screen.
    if (anchor->pos[0] == PANEL_POS_UNSET || anchor->pos[1] == PANEL_POS_UNSET)
        return;
    const f32* ap = anchor->pos;
    const f32* as = anchor->size;
    // The point on the other window to measure from, its top right unless a corner is set.
    // Together with the default below, the window sits to its right: beside one at 100, 50 that is
    // 200 wide, an x offset of 5 gives 305, 50.
    ImVec2 from(ap[0] + as[0], ap[1]);
    if (anchor_bit(p->anchor, CORNER_BOTTOM_RIGHT))
        from = ImVec2(ap[0] + as[0], ap[1] + as[1]);
    else if (anchor_bit(p->anchor, CORNER_BOTTOM_LEFT))
        from = ImVec2(ap[0], ap[1] + as[1]);
    else if (anchor_bit(p->anchor, CORNER_TOP_LEFT))
        from = ImVec2(ap[0], ap[1]);
    // This window's own stored size, which is current because wnd_begin_map_window stores it just
    // before the placement.
    f32 w = p->size[0], h = p->size[1];
    ImVec2 at(from.x + p->x, from.y + p->y);
    // Picks which corner of this window touches the point. For a right or bottom corner the size
    // is taken off and the offset counts the other way, so a positive offset still widens the gap.
    // No corner set means the top left.
    if (anchor_bit(p->anchor, ANCHOR_TO_SHIFT + CORNER_BOTTOM_RIGHT))
        at = ImVec2(from.x - w - p->x, from.y - h - p->y);
    else if (anchor_bit(p->anchor, ANCHOR_TO_SHIFT + CORNER_BOTTOM_LEFT))
        at = ImVec2(from.x + p->x, from.y - h - p->y);
    else if (anchor_bit(p->anchor, ANCHOR_TO_SHIFT + CORNER_TOP_RIGHT))
        at = ImVec2(from.x - w - p->x, from.y + p->y);
    ImGui::SetWindowPos(at);
}

// Screen placement wins if both bytes are set; with neither the window stays where the user put
// it. Must run between ImGui::Begin and ImGui::End, as the position is set on the current window.
void panel_apply_position(panel* p)
{
    if (placement_byte(p, PLACE_SCREEN_SHIFT))
        place_on_screen(p);
    else if (placement_byte(p, PLACE_WINDOW_SHIFT))
        place_by_window(p);
}

// ---- the "Position" menu ----------------------------------------------------------------------

#define TEXT_POSITION 836
#define TEXT_WINDOW_POSITION 837
#define TEXT_SCREEN_RELATIVE 838
// Corner c takes text TEXT_CORNER_FIRST + c, so these four ids must stay consecutive and in the
// order of the corner numbers.
#define TEXT_CORNER_FIRST 839          // top-left, top-right, bottom-left, bottom-right
#define TEXT_X 843
#define TEXT_Y 844
#define TEXT_WINDOW_RELATIVE 845
#define TEXT_FROM_WINDOW 846
#define TEXT_TO_CORNER 847
#define TEXT_FROM_CORNER 848
#define TEXT_MANUAL 886
#define POSITION_INDENT 10.0f

static void label_of(char* out, size_t size, u32 text, const char* id)
{
    // ImGui hashes the part from "###" on, so a control keeps its identity when the language
    // changes its visible text.
    snprintf(out, size, "%s###%s", ui_text(text), id);
}

// Four corner boxes over four flags; a corner newly ticked clears the others
// (the first new one in corner order wins).
static void corner_boxes(bool* corners, const char* const* ids)
{
    // The state before the boxes are drawn shows which one was ticked now. With top left set,
    // ticking bottom left gives {1,0,1,0}, and since just the third is new it becomes {0,0,1,0}.
    // Unticking is left as it is, so no corner at all is a valid result and means the default
    // corner.
    bool before[CORNER_COUNT];
    memcpy(before, corners, sizeof before);
    char label[PANEL_TEXT_BYTES];
    for (u32 c = 0; c < CORNER_COUNT; c++) {
        label_of(label, sizeof label, TEXT_CORNER_FIRST + c, ids[c]);
        ImGui::Checkbox(label, &corners[c]);
    }
    for (u32 c = 0; c < CORNER_COUNT; c++) {
        if (corners[c] && !before[c]) {
            for (u32 o = 0; o < CORNER_COUNT; o++)
                corners[o] = o == c;
            return;
        }
    }
}

static void offset_inputs(panel* p, bool allow_negative)
{
    char label[PANEL_TEXT_BYTES];
    f32 width = 3.0f * ImGui::GetFontSize();
    label_of(label, sizeof label, TEXT_X, "lrv");
    ImGui::SetNextItemWidth(width);
    // Steps of 0 leave out the plus and minus buttons, which would not fit the narrow field.
    ImGui::InputInt(label, &p->x, 0, 0);
    label_of(label, sizeof label, TEXT_Y, "tbv");
    ImGui::SetNextItemWidth(width);
    ImGui::InputInt(label, &p->y, 0, 0);
    // On screen a negative offset would push the window out past the chosen corner, so it is
    // raised to 0. Next to another window it is allowed and makes the two overlap.
    if (!allow_negative) {
        if (p->x < 0)
            p->x = 0;
        if (p->y < 0)
            p->y = 0;
    }
}

// Replaces one byte with 1 or 0 and keeps the others: switching on the byte at shift 8 turns 0x001
// into 0x101.
static void placement_set(panel* p, u32 shift, bool on)
{
    p->placement = (p->placement & ~(0xFFu << shift)) | ((on ? 1u : 0u) << shift);
}

// Must be called inside an open menu or popup. The placements are exclusive, and the panel is
// edited directly, so a change shows the next time the panel is placed.
void panel_position_options(panel* p)
{
    char label[PANEL_TEXT_BYTES];
    label_of(label, sizeof label, TEXT_POSITION, "mposition");
    if (!ImGui::BeginMenu(label))
        return;
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_WINDOW_POSITION));
    ImGui::Spacing();

    bool manual = p->placement == 0;
    label_of(label, sizeof label, TEXT_MANUAL, "omanual");
    // Unticking this box while no placement is set changes nothing, and it is ticked again on the
    // next frame. Manual mode is left by choosing one of the placements below.
    if (ImGui::Checkbox(label, &manual) && manual)
        p->placement = 0;

    bool screen = placement_byte(p, PLACE_SCREEN_SHIFT) != 0;
    label_of(label, sizeof label, TEXT_SCREEN_RELATIVE, "oscreen");
    if (ImGui::Checkbox(label, &screen))
        placement_set(p, PLACE_SCREEN_SHIFT, screen);
    if (screen) {
        // Coming from window placement, the anchor bits would be misread as corner bytes and the
        // offsets belong to another reference, so all are reset. The window box further down reads
        // its byte after this and already shows as off.
        if (placement_byte(p, PLACE_WINDOW_SHIFT)) {
            placement_set(p, PLACE_WINDOW_SHIFT, false);
            p->anchor = 0;
            p->x = p->y = 0;
        }
        ImGui::Indent(POSITION_INDENT);
        static const char* const ids[CORNER_COUNT] = {"otl", "otr", "obl", "obr"};
        bool corners[CORNER_COUNT];
        for (u32 c = 0; c < CORNER_COUNT; c++)
            corners[c] = anchor_byte(p, c);
        corner_boxes(corners, ids);
        // The anchor is rebuilt from the boxes on each frame, one byte per corner: top right alone
        // gives 0x100.
        u32 anchor = 0;
        for (u32 c = 0; c < CORNER_COUNT; c++)
            anchor |= (corners[c] ? 1u : 0u) << (8 * c);
        p->anchor = anchor;
        offset_inputs(p, false);
        ImGui::Unindent(POSITION_INDENT);
    }

    bool window = placement_byte(p, PLACE_WINDOW_SHIFT) != 0;
    label_of(label, sizeof label, TEXT_WINDOW_RELATIVE, "owindow");
    if (ImGui::Checkbox(label, &window)) {
        placement_set(p, PLACE_WINDOW_SHIFT, window);
        // The reverse change clears the screen byte and, as above, the anchor and the offsets.
        if (window && placement_byte(p, PLACE_SCREEN_SHIFT)) {
            placement_set(p, PLACE_SCREEN_SHIFT, false);
            p->anchor = 0;
            p->x = p->y = 0;
        }
    }
    if (window) {
        ImGui::Indent(POSITION_INDENT);
        static const char* const from_ids[CORNER_COUNT] = {"otlf", "otrf", "oblf", "obrf"};
        static const char* const to_ids[CORNER_COUNT] = {"otlt", "otrt", "oblt", "obrt"};
        bool from[CORNER_COUNT], to[CORNER_COUNT];
        for (u32 c = 0; c < CORNER_COUNT; c++) {
            from[c] = anchor_bit(p->anchor, c);
            to[c] = anchor_bit(p->anchor, ANCHOR_TO_SHIFT + c);
        }
        ImGui::TextUnformatted(ui_text(TEXT_FROM_CORNER));
        ImGui::Indent(POSITION_INDENT);
        corner_boxes(from, from_ids);
        ImGui::Unindent(POSITION_INDENT);
        ImGui::TextUnformatted(ui_text(TEXT_TO_CORNER));
        ImGui::Indent(POSITION_INDENT);
        corner_boxes(to, to_ids);
        ImGui::Unindent(POSITION_INDENT);
        // Two sets of corner bits share the anchor: the corner of the other window in the low
        // bits, this window's own from ANCHOR_TO_SHIFT up. This is the layout place_by_window
        // reads.
        u32 anchor = 0;
        for (u32 c = 0; c < CORNER_COUNT; c++)
            anchor |= (from[c] ? 1u : 0u) << c | (to[c] ? 1u : 0u) << (ANCHOR_TO_SHIFT + c);
        p->anchor = anchor;
        offset_inputs(p, true);
        label_of(label, sizeof label, TEXT_FROM_WINDOW, "wndname");
        ImGui::SetNextItemWidth(6.0f * ImGui::GetFontSize());
        ImGui::InputText(label, p->anchor_window, PANEL_TEXT_BYTES);
        // The name typed above is matched against panel ids, so titles switch to ids for the user
        // to read them off. The counter is set again on each frame this section is open and runs
        // out once it is closed.
        g_panels.show_ids_frames = TITLE_SWAP_FRAMES;
        ImGui::Unindent(POSITION_INDENT);
    }
    ImGui::EndMenu();
}

// ---- the colour mark-up -----------------------------------------------------------------------

// "<c=#" and an eleventh character ">": the text is read byte by byte, never
// past its end.
#define TAG_BYTES 11
#define TAG_END "</c>"
#define TAG_END_BYTES 4
// Channels are divided by 256 and drawn opaque (ImGui saturates the alpha).
#define TAG_CHANNEL_SCALE 256.0f

// Accepts the four opening characters, six more at 4 to 9 and ">" at 10. The middle six are tested
// for the terminator one by one, so a text ending inside the tag is rejected before index 10 is
// read.
static bool colour_tag_at(const char* at)
{
    if (strncmp(at, "<c=#", 4) != 0)
        return false;
    for (int i = 4; i < TAG_BYTES - 1; i++)
        if (!at[i])
            return false;
    return at[TAG_BYTES - 1] == '>';
}

// Returns -1 for anything that is not a hex digit, the terminator included, which is what ends the
// digit loop in draw_markup_text.
static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void draw_markup_text(const char* text, bool indent)
{
    if (!text)
        text = "";
    // Spacing is zero so that words drawn as separate items join up like one text. The group makes
    // the whole text a single item for whatever the caller does next.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::BeginGroup();
    u32 pushed = 0;
    bool last_was_word = false;
    const char* at = text;
    while (*at) {
        if (colour_tag_at(at)) {
            const char* digit = at + 4;
            u32 value = 0;
            while (hex_value(*digit) >= 0) {
                // Digits are shifted in from the right, red ending up highest. "<c=#FF8000>" gives
                // 0xFF8000: red 255 / 256, green 128 / 256 = 0.5, blue 0.
                value = value << 4 | (u32)hex_value(*digit);
                digit++;
            }
            ImVec4 c((f32)((value >> 16) & 0xFF) / TAG_CHANNEL_SCALE, (f32)((value >> 8) & 0xFF) / TAG_CHANNEL_SCALE,
                     (f32)(value & 0xFF) / TAG_CHANNEL_SCALE, TAG_CHANNEL_SCALE);
            ImGui::PushStyleColor(ImGuiCol_Text, c);
            // Counts the open colours, so the style stack can be balanced whatever the text holds;
            // tags may be nested.
            pushed++;
            // The character after the digits closes the tag.
            at = *digit ? digit + 1 : digit;
            last_was_word = false;
            continue;
        }
        if (strncmp(at, TAG_END, TAG_END_BYTES) == 0) {
            // A closing tag without an open colour is swallowed and pops nothing, which would
            // otherwise take a colour the caller had pushed.
            if (pushed) {
                ImGui::PopStyleColor();
                pushed--;
            }
            at += TAG_END_BYTES;
            last_was_word = false;
            continue;
        }
        if (*at == '\n') {
            ImGui::NewLine();
            at++;
            last_was_word = false;
            continue;
        }
        // A length of 0 is raised to 1 so that the loop moves on.
        u32 n = markup_word_len(at);
        if (n == 0)
            n = 1;
        f32 w = ImGui::CalcTextSize(at, at + n).x;
        // A word that does not fit in the remaining width starts a new line. One wider than the
        // whole line is still drawn, past the edge, as the test is not repeated after the break.
        if (w >= ImGui::GetContentRegionAvail().x) {
            ImGui::NewLine();
            if (indent) {
                ImGui::TextUnformatted("  ");
                ImGui::SameLine(0.0f, 0.0f);
            }
        }
        ImGui::TextUnformatted(at, at + n);
        // Keeps the cursor on the line for the next word, with no gap of its own.
        ImGui::SameLine(0.0f, 0.0f);
        at += n;
        last_was_word = true;
    }
    // Colours the text left open are popped here, so they do not leak into what is drawn next.
    if (pushed)
        ImGui::PopStyleColor((int)pushed);
    // After a word the cursor is still held on its line, so the line has to be ended before the
    // group closes.
    if (last_was_word)
        ImGui::NewLine();
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

// ---- agent rows ---------------------------------------------------------------------------------

bool agent_shows_archive(const agent* a, u32* profession, u32* elite)
{
    // A record chosen for this agent wins over the past fight shown for everyone. Either output
    // may be null, and both stay untouched when false is returned, so callers set a default first.
    if (a->selected_record) {
        if (profession)
            *profession = a->selected_record->profession;
        if (elite)
            *elite = a->selected_record->elite;
        return true;
    }
    if (a->history_view) {
        if (profession)
            *profession = a->history_view->profession;
        if (elite)
            *elite = a->history_view->elite;
        return true;
    }
    return false;
}

// Takes both values from the agent shown and replaces them when a past record is selected. Unlike
// agent_shows_archive it does not look at history_view.
void agent_row_profession(const agent* a, const agent* shown, u32* profession, u32* elite)
{
    *profession = shown->profession;
    *elite = shown->elite;
    if (a->selected_record) {
        *profession = a->selected_record->profession;
        *elite = a->selected_record->elite;
    }
}

// Status flag of a game agent whose character has loaded.
#define AGENT_STATUS_LOADED 32

// The rules are applied in order and a later one wins: the plain colour, then the loading colour,
// then the profession's. With by_profession on, the loading colour therefore remains just when the
// profession has no entry in the table.
ImVec4 agent_name_colour(const agent* a, const agent* shown, ImVec4 plain, ImVec4 loading, bool red_loading,
                         bool by_profession)
{
    ImVec4 colour = plain;
    if (red_loading && !(agent_object_flags(a) & AGENT_STATUS_LOADED))
        colour = loading;
    if (by_profession) {
        u32 profession = 0;
        // A live agent's profession is trusted just when the agent is valid and its statistics
        // name the same one; otherwise entry 0 is used.
        if (!agent_shows_archive(a, &profession, nullptr))
            profession = agent_is_valid(a) && shown->profession == shown->stats.u[STAT_FIELD_PROFESSION]
                             ? shown->profession
                             : 0;
        if (profession < PROFESSION_COLOURS)
            colour = ui_opaque(g_core.settings.prof_b_colours[profession]);
    }
    return colour;
}

// The comparison receives pointers to the list's elements, that is pointers to agent pointers, as
// qsort passes them.
void agent_list_sort(agent** list, u32 count, int (*compare)(const void*, const void*))
{
    if (!compare)
        return;
    if (count == 1) {
        // A single agent is compared with itself through a pair of copies, so the comparison
        // function runs for a list of one as well. The list itself is not changed.
        agent* pair[2] = {list[0], list[0]};
        qsort(pair, 2, sizeof(agent*), compare);
    } else if (count > 1) {
        qsort(list, count, sizeof(agent*), compare);
    }
}

bool agent_list_holds(agent* const* list, u32 count, const agent* a)
{
    for (u32 i = 0; i < count; i++)
        if (list[i] == a)
            return true;
    return false;
}

static f32 fraction_of(f32 f)
{
    // Written as a negated test so that NaN ends up as 0 too; a plain f <= 0 would let it through
    // to the drawing.
    if (!(f > 0.0f))
        return 0.0f;
    return f < 1.0f ? f : 1.0f;
}

// The two bars as two progress bars with a blank overlay, one item each:
// the picture and layout draw_bars_coloured reproduces without the items.
void draw_bars_as_items(const ImVec4& bar, const ImVec4& text, f32 fa, f32 fb, f32 width, f32 extra_height)
{
    ImVec2 start = ImGui::GetCursorPos();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ui_kel(CCOL_TRANSPARENT));
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, bar);
    // Measured after the spacing has been set to 0, so this is the font height plus 1 and not the
    // taller line of the surrounding window.
    f32 height = ImGui::GetTextLineHeightWithSpacing() + 1.0f + 2.0f * extra_height;
    ImVec2 size(width, height);
    ImGui::ProgressBar(fraction_of(fa), size, " ");
    ImGui::SetItemAllowOverlap();
    ImGui::SetCursorPos(start);
    // The second bar is drawn over the first from the same start. Its transparent frame leaves the
    // first bar visible wherever the second does not reach.
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, text);
    ImGui::ProgressBar(fraction_of(fb), size, " ");
    ImGui::SetItemAllowOverlap();
    ImGui::SetCursorPos(start);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
}

// The rectangle of the bars at the cursor, as the progress bars sized it.
static ImRect bars_rect(ImGuiContext& g, ImGuiWindow* window, f32 width, f32 extra_height, ImVec2* out_size)
{
    // The line height with the item spacing of 0 the bars are laid out with.
    f32 height = g.FontSize + 1.0f + 2.0f * extra_height;
    // Resolves a width of 0 or below by ImGui's usual rules: 0 takes the default item width, a
    // negative one measures from the right edge. The height is already positive and is kept.
    ImVec2 size = ImGui::CalcItemSize(ImVec2(width, height), ImGui::CalcItemWidth(),
                                      g.FontSize + g.Style.FramePadding.y * 2.0f);
    // This position is in screen coordinates, as the draw list and the clip test need, unlike the
    // window-local one from GetCursorPos.
    ImVec2 pos = window->DC.CursorPos;
    *out_size = size;
    return ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
}

static void bars_render(ImGuiContext& g, ImGuiWindow* window, const ImRect& bb, const ImVec4& bar, const ImVec4& text,
                        f32 fa, f32 fb)
{
    const ImGuiStyle& style = g.Style;
    ImRect inner = bb;
    // The fill keeps inside the frame's border, so the border stays visible along its edge.
    inner.Expand(ImVec2(-style.FrameBorderSize, -style.FrameBorderSize));
    ImU32 frame = ImGui::GetColorU32(ui_kel(CCOL_TRANSPARENT));
    const ImVec4* colours[2] = {&bar, &text};
    f32 fractions[2] = {fraction_of(fa), fraction_of(fb)};
    // The order matters: the second colour is painted over the first and has to come last.
    for (u32 i = 0; i < 2; i++) {
        ImGui::RenderFrame(bb.Min, bb.Max, frame, true, style.FrameRounding);
        ImGui::RenderRectFilledRangeH(window->DrawList, inner, ImGui::GetColorU32(*colours[i]), 0.0f, fractions[i],
                                      style.FrameRounding);
        // ImGui can copy a window's text to a log; the blank stands for the overlay text of each
        // progress bar.
        if (g.LogEnabled)
            ImGui::LogRenderedText(&inner.Min, " ");
    }
}

// The layout of the bars at the cursor, as the progress bars left it: both
// advance it from the same start with no spacing, the cursor goes back to
// the start and the bars are the last item. Returns whether they are shown
// (not clipped), with their rectangle.
static bool bars_lay_out(ImGuiContext& g, ImGuiWindow* window, f32 width, f32 extra_height, ImRect* out)
{
    ImGuiStyle& style = g.Style;
    ImVec2 start = ImGui::GetCursorPos();
    ImVec2 size;
    ImRect bb = bars_rect(g, window, width, extra_height, &size);
    // The spacing is changed in the style directly and restored after both advances. An early
    // return between the two places would leave later items without spacing.
    ImVec2 spacing = style.ItemSpacing;
    style.ItemSpacing = ImVec2(0.0f, 0.0f);
    // Advancing the layout also extends the window's content size, which scrolling depends on. It
    // is done twice from the same start, once for each bar being replaced.
    ImGui::ItemSize(size, style.FramePadding.y);
    ImGui::SetCursorPos(start);
    ImGui::ItemSize(size, style.FramePadding.y);
    style.ItemSpacing = spacing;
    // Describes the bars as the last item, so that a following ImGui::IsItemHovered refers to
    // them. The id is 0 because they cannot be activated.
    g.LastItemData.ID = 0;
    g.LastItemData.Rect = g.LastItemData.NavRect = bb;
    g.LastItemData.InFlags = g.CurrentItemFlags;
    g.LastItemData.StatusFlags = ImGuiItemStatusFlags_None;
    // Drops settings meant for the next item, such as a width, which this item has now used up.
    g.NextItemData.Flags = ImGuiNextItemDataFlags_None;
    ImGui::SetCursorPos(start);
    *out = bb;
    // The layout above is done even for clipped bars, so the content size does not depend on the
    // scroll position; just the drawing is saved.
    if (ImGui::IsClippedEx(bb, 0))
        return false;
    if (ImGui::IsMouseHoveringRect(bb.Min, bb.Max))
        g.LastItemData.StatusFlags |= ImGuiItemStatusFlags_HoveredRect;
    return true;
}

// Straight into the window's draw list: the same rectangles, layout and
// logged text as draw_bars_as_items, without two items, four style pushes
// and two blank texts per call. A table of 50 rows of 24 cells draws 2,400
// of them a frame.
void draw_bars_coloured(const ImVec4& bar, const ImVec4& text, f32 fa, f32 fb, f32 width, f32 extra_height)
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // ImGui sets SkipItems when nothing in the window will be seen, as when it is collapsed.
    if (window->SkipItems)
        return;
    ImRect bb;
    if (bars_lay_out(g, window, width, extra_height, &bb))
        bars_render(g, window, bb, bar, text, fa, fb);
}

// The layout half of draw_bars_coloured: it takes the space and sets the last item but draws
// nothing.
void draw_bars_layout(f32 width, f32 extra_height)
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems)
        return;
    ImRect bb;
    bars_lay_out(g, window, width, extra_height, &bb);
}

// The drawing half: it paints at the cursor without moving it or touching the last item. Called
// with the same cursor, width and extra height as draw_bars_layout, it fills the rectangle that
// call laid out.
void draw_bars_unlaid(const ImVec4& bar, const ImVec4& text, f32 fa, f32 fb, f32 width, f32 extra_height)
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems)
        return;
    ImVec2 size;
    ImRect bb = bars_rect(g, window, width, extra_height, &size);
    if (!ImGui::IsClippedEx(bb, 0))
        bars_render(g, window, bb, bar, text, fa, fb);
}

u32 index_label_text(u32 number, char* out, u32 size)
{
    // The colon and the terminator need two bytes; a smaller buffer gets an empty text if it has
    // room for one.
    if (size < 2) {
        if (size)
            out[0] = 0;
        return 0;
    }
    // Ten digits hold the largest 32-bit number, 4294967295. They are found lowest first and
    // written back in reverse: 42 is stored as 2, 4 and comes out as "42:", with 3 returned. The
    // loop runs once for 0 too.
    char digits[10];
    u32 n = 0;
    do {
        digits[n++] = (char)('0' + number % 10);
        number /= 10;
    } while (number);
    u32 at = 0;
    // Keeps two bytes free for the colon and the terminator, so a short buffer loses the last
    // digits: 42 in 3 bytes becomes "4:".
    while (n && at + 2 < size)
        out[at++] = digits[--n];
    out[at++] = ':';
    out[at] = 0;
    return at;
}

void draw_index_label(const ImVec4& colour, u32 number)
{
    char text[16];
    index_label_text(number, text, sizeof text);
    ImGui::TextColored(colour, "%s", text);
}

// The icons are drawn a little faded beside the row text.
#define ICON_TINT_ALPHA 0.8f

void draw_profession_icon(u32 profession, u32 elite, f32 x, f32 y)
{
    // Without an icon nothing is drawn and the cursor does not move, so callers should place the
    // next text themselves.
    ID3D11ShaderResourceView* icon = prof_icon(profession, elite);
    if (!icon)
        return;
    // One pixel smaller than the font and one pixel lower, so the icon ends level with the text
    // line's bottom.
    f32 side = ImGui::GetFontSize() - 1.0f;
    ImGui::SetCursorPos(ImVec2(x, y + 1.0f));
    ImGui::Image((ImTextureID)icon, ImVec2(side, side), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                 ImVec4(1.0f, 1.0f, 1.0f, ICON_TINT_ALPHA), ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
}

// Subgroup 0 of a squad member is subgroup 1.
#define SUBGROUP_DEFAULT 1

void agent_bar_colours(const agent* a, bool by_subgroup, ImVec4* bar_out, ImVec4* text_out)
{
    u32 profession = 0;
    // For a past record the profession is the recorded one. A live agent needs a valid state and
    // matching statistics, as in agent_name_colour, and gets entry 0 otherwise; so does a null
    // agent.
    if (a && !agent_shows_archive(a, &profession, nullptr)) {
        profession = 0;
        if (a->profession == a->stats.u[STAT_FIELD_PROFESSION] && agent_is_valid(a))
            profession = a->profession;
    }
    if (profession >= PROFESSION_COLOURS)
        profession = 0;
    const core_settings& s = g_core.settings;
    const f32* bar = s.prof_b_colours[profession];
    const f32* text = s.prof_t_colours[profession];
    // Subgroup colours replace the profession's; a subgroup beyond the table leaves the
    // profession's colours in place.
    if (by_subgroup && a && a->subgroup < SUBGROUP_COLOURS) {
        u32 group = a->subgroup == 0 && a->in_squad ? SUBGROUP_DEFAULT : a->subgroup;
        bar = s.sq_b_colours[group];
        text = s.sq_t_colours[group];
    }
    *bar_out = ImVec4(bar[0], bar[1], bar[2], bar[3]);
    *text_out = ImVec4(text[0], text[1], text[2], text[3]);
}

void draw_agent_bars(agent* a, f32 fa, f32 fb, f32 width, f32 extra_height, bool by_subgroup)
{
    ImVec4 bar, text;
    agent_bar_colours(a, by_subgroup, &bar, &text);
    draw_bars_coloured(bar, text, fa, fb, width, extra_height);
}

// Writes the name with its markers and returns the length in bytes. A maximum of 0 means the
// longest name allowed, a negative one gives an empty text. The output is terminated whenever it
// has room for a byte.
u32 player_name_text(char* out, u32 out_size, i32 max_chars, const agent* a)
{
    if (!out_size)
        return 0;
    out[0] = 0;
    if (max_chars < 0 || !a)
        return 0;
    if (max_chars == 0)
        max_chars = NAME_BYTES_MAX;
    char markers[3];
    u32 marks = 0;
    if (agent_shows_archive(a, nullptr, nullptr))
        markers[marks++] = '*';
    // The second marker shows for an interval or for a range with both ends set; a range with one
    // end does not count.
    if (a->interval != 0 || (a->range_start && a->range_end))
        markers[marks++] = '-';
    // The blank and the markers count toward the maximum.
    i32 name_chars = max_chars - (marks ? (i32)marks + 1 : 0);
    if (name_chars < 0)
        name_chars = 0;
    const char* name = a->name ? a->name : "";
    u32 n = utf8_copy_cut(out, out_size, name, (u32)name_chars, NAME_BYTES_MAX);
    // The markers are added together or not at all: without room for the blank, the marks and the
    // terminator the name stands alone.
    if (marks && n + 1 + marks < out_size) {
        out[n++] = ' ';
        for (u32 m = 0; m < marks; m++)
            out[n++] = markers[m];
        out[n] = 0;
    }
    return n;
}

u32 draw_player_name(i32 max_chars, const agent* a)
{
    // Eight spare bytes cover the blank, at most two markers and the terminator after the longest
    // name.
    char text[NAME_BYTES_MAX + 8];
    u32 n = player_name_text(text, sizeof text, max_chars, a);
    ImGui::TextUnformatted(text, text + n);
    return n;
}

// ---- Area Stats windows by position ----------------------------------------------------------

u32 chcli_window_indexes(u32* out, u32 capacity)
{
    // Returns the number of entries in the list, even when it exceeds the capacity, so a caller
    // can tell that its array was too small. A null array is allowed with a capacity of 0.
    pool* list = g_panels.stats_windows;
    if (!list)
        return 0;
    // Copied under the list's own lock and looked up after it: the registry
    // lock comes before the lists' locks, never after them.
    u32 n = 0;
    pool_lock(list);
    pool_iter it;
    for (auto* e = (u32*)pool_first(list, &it); e; e = (u32*)pool_next(list, &it)) {
        if (n < capacity)
            out[n] = *e;
        n++;
    }
    pool_unlock(list);
    return n;
}

u32 chcli_window_count()
{
    return chcli_window_indexes(nullptr, 0);
}

panel* chcli_window_at(i32 position)
{
    if (position < 0 || !g_panels.stats_windows)
        return nullptr;
    u32 index = 0;
    bool found = false;
    pool* list = g_panels.stats_windows;
    pool_lock(list);
    pool_iter it;
    i32 at = 0;
    for (auto* e = (u32*)pool_first(list, &it); e; e = (u32*)pool_next(list, &it), at++) {
        if (at == position) {
            // The index is copied out while the lock is held, as the entry belongs to the pool and
            // may change once it is released.
            index = *e;
            found = true;
            break;
        }
    }
    pool_unlock(list);
    if (!found)
        return nullptr;
    panel* p = panel_at_unlocked(&g_panels, index);
    // Between the two steps the panel may have gone or its slot may hold another kind, so it is
    // checked again before callers cast its state.
    if (!p || !p->in_use || !panel_is_chcli(p) || p->state_size < sizeof(chcli_state))
        return nullptr;
    return p;
}

#define TEXT_AREA_STATS 995

void chcli_id_tooltip(panel*, i32 position)
{
    panel* shown = chcli_window_at(position);
    // Refers to the item drawn last, so this must be called directly after the control that stands
    // for the window.
    if (!shown || !ImGui::IsItemHovered())
        return;
    char name[64];
    // The settings are read just when the parameter block is large enough to hold them. An empty
    // name falls back to the general text with the window's number.
    const char* custom = shown->params_size >= CHCLI_PARAMS_BYTES ? ((chcli_settings*)shown->params)->shown_name : "";
    u32 n = (u32)strnlen(custom, CHCLI_SHOWN_NAME_BYTES);
    u32 number = ((chcli_state*)shown->state)->window_number;
    if (n)
        snprintf(name, sizeof name, "%.*s", (int)n, custom);
    else
        snprintf(name, sizeof name, "%s %u", ui_text(TEXT_AREA_STATS), number);
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(name);
    ImGui::EndTooltip();
    // While the tooltip is up the windows' titles show their numbers, set again on each frame, so
    // the user can see which window is meant.
    g_panels.show_numbers_frames = TITLE_SWAP_FRAMES;
}
