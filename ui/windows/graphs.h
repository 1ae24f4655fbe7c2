// The Area Graphs window (the fixed panel "squad"): up to ten stacked graphs
// of the squad's players over the fight (damage out and in, against the
// target, cleanses, strips and one chosen buff), one line per player, and
// below them a list of the players to highlight, select and hide lines. The
// window-data pass builds the points from the window's first draw on, as
// many as the segment count the draw writes every frame.
//
// Locks (render thread): the agent-list lock while the graphs and the list
// are drawn; the "unhide all" button takes the departed list's pool lock
// inside it.
#pragma once

#include "runtime/types.h"
#include "ui/windows/graphs_settings.h"

#include <imgui.h>

struct agent;
struct graphs_state;
struct panel;

// The defaults applied while drawing.
#define GRAPHS_DEFAULT_ROWS 5
#define GRAPHS_STRIDE_MIN_MS 3500
#define GRAPHS_HEIGHT_MIN 20.0f
#define GRAPHS_HEIGHT_DEFAULT 100.0f
#define GRAPHS_PIXELS_DEFAULT 7.0f
#define GRAPHS_ALPHA_DEFAULT 100.0f
#define GRAPHS_BUFF_DEFAULT 740
// The widest window is 6000 pixels and a segment at least one: more points
// than this would only cost the data pass memory.
#define GRAPHS_SEGMENTS_MAX 6000
// A unique colour is drawn again while it equals another's, this often in all.
#define GRAPHS_COLOUR_DRAWS 11
#define GRAPHS_TEXT_BYTES 384

// One of the ten graphs: its label, its show flag and height in the blob.
struct graphs_stat {
    u32 label;               // UI text id
    u32 flag_offset;
    u8 inverted;
    u32 height_offset;
};
extern const graphs_stat graphs_stats[GRAPHS_SERIES];

graphs_settings* graphs_settings_get(panel* p);
graphs_state* graphs_state_get(panel* p);
// Grows the blobs and applies the defaults of a draw: squad rows below 1 →
// 5, stride below 3500 → 3500, heights below 20 or no number → 100, pixels
// per segment below 1 or no number → 7, transparencies of 0 or less or no
// number → 100, buff 0 → 740.
void graphs_settings_normalise(panel* p);

// Whether graph k is shown, and its height share min(percent / 100, 1).
bool graphs_stat_shown(const graphs_settings* set, u32 k);
f32 graphs_stat_share(const graphs_settings* set, u32 k);
// floor(width / pixels per segment), between 0 and GRAPHS_SEGMENTS_MAX.
i32 graphs_segments(f32 width, f32 pixels_per_segment);
// The screen points of a line of n >= 2 values scaled to top (1 when top
// is not above 0), clamped to the graph and NaN as 0, the first at min.x
// and the last at min.x + size.x; a point whose neighbours on both sides
// share its height is left out (the straight run between them draws the
// same). Returns how many it wrote to out (at most n).
u32 graphs_line_points(const f32* values, u32 n, f32 top, ImVec2 min, ImVec2 size, ImVec2* out);
// The time at the fraction of the graph's width the pointer is at, clamped
// to the graph's ends.
u64 graphs_time_at(u64 start, u64 end, f32 mouse_x, f32 left, f32 width);

// The unique colour of an agent: three draws r1 to r3; p = (r1 mod 7) / 10 +
// 0.13, q = (r2 mod 6) / 10; (p, q, 1), (p, 1, q) or (1, p, q) by r3 mod 3;
// drawn again while taken holds it, GRAPHS_COLOUR_DRAWS times at most (the
// last is kept).
void graphs_colour_pick(f32* out, u32 (*draw)(), const f32 (*taken)[4], u32 taken_count);

// Where the pointer is in the game window's client coordinates: the system
// cursor (GetCursorPos and ScreenToClient in the product), so the seam tests
// replace. False when it cannot be read.
extern bool (*graphs_cursor)(f32* x, f32* y);

// The options popup ("###pconf"), one graph check box with its height, and
// one manual buff id field.
void graphs_draw_config(panel* p);
void graphs_stat_checkbox(panel* p, u32 label, u8* flag, bool inverted, f32* height);
void graphs_buff_id_field(panel* p, u32* list, u32 index, bool* hovered);

// The colours of the Area Graphs table (CCOL_GRAPHS_*).
ImVec4 ui_graphs(u32 index);

// Lines appended from the copy kept of their last draw (on by default;
// off, every line is drawn afresh and nothing is kept), and how many lines
// have been so far.
extern bool graphs_keep_lines;
extern u64 graphs_lines_replayed;

// How long the last graphs_draw held the agent-list lock, in ns.
extern u64 graphs_last_lock_ns;
