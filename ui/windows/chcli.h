// The Area Stats window ("chcli" and its index): the ranked squad, one row
// per player with bars, index, profession, combat time, name and a short
// statistic, under a title that sums the list up. The 100 ms window-data
// pass copies the listed agents' statistics into the window's state under
// the agent-list lock; each frame the window points the agents' display
// pointers at those copies, sorts them with the statistics comparators and
// draws them. What it shows (the stats format, or one statistics column),
// how it sorts, colours and looks is its settings blob (chcli_settings.h),
// edited in its options popup.
//
// Locks (render thread): the agent-list lock from before the sort until
// after ImGui::End, each row's agent lock inside it; under the agent-list
// lock the window may take the registry lock (placement, the followed
// window), the Area Stats list's pool lock (never the registry lock while
// holding it) and, in the popup's history list, the fight lock. Nothing
// takes the agent-list lock while holding the fight lock; the 100 ms pass
// takes the registry lock before the agent-list lock, but only by trying,
// so it never waits in the other order.
#pragma once

#include "runtime/types.h"
#include "ui/windows/chcli_settings.h"

struct agent;
struct agent_stat_block;
struct panel;
struct stats_rate;

// Row and title texts: 384 bytes, at most 64 per token.
#define CHCLI_TEXT_BYTES 384
#define CHCLI_TOKEN_BYTES 64
// Title pieces (default title, label, units) are at most this long.
#define CHCLI_TITLE_PIECE_BYTES 40
// The defaults applied while drawing.
#define CHCLI_DEFAULT_ROWS 10
#define CHCLI_DEFAULT_WIDTH 400
#define CHCLI_DEFAULT_TITLE_ALIGN_Y 0.5f
#define CHCLI_DEFAULT_FORMAT "@1 (@2, @3)"
#define CHCLI_PERIOD_MIN_MS 5000
// The title's "@6" shows at most this many decimals.
#define CHCLI_SUM_DECIMALS_MAX 6

// The settings and state of an Area Stats panel (its blobs are full size
// from its creation on).
chcli_settings* chcli_settings_get(panel* p);
chcli_state* chcli_state_get(panel* p);

// The statistics column the window shows: its stored column, or 0 (the
// stats format) for a stored value of 35 or more, which stays stored.
u32 chcli_column(const chcli_settings* set);
// Index 0 of the format pairs on PvE maps, 1 elsewhere.
u32 chcli_map_format_index();

// Grows the blobs and fills in the defaults applied at draw (10 rows unless
// self on top, width 400, title align y 0.5, the stats formats, an empty
// title format from the old 16-byte one, a period of 1 to 4999 ms made
// 5000), after making every text field end within its field and every
// negative size, non-finite padding or align and too long name length
// sane.
void chcli_settings_normalise(panel* p);

// The row text: for a statistics column the value and its unit, else the
// stats format of the current map kind with its tokens replaced. Returns
// the bytes written to out (CHCLI_TEXT_BYTES).
u32 chcli_format_row(panel* p, const agent* a, const stats_rate* rates, f32 value, char* out);
// The title bar format of the current map kind with its tokens replaced.
u32 chcli_format_title(panel* p, const i32* totals_block, char* out);
// The row's bars: plain, or continued across the windows that combine them.
void chcli_draw_bars(panel* p, agent* a, f32 first, f32 second, f32 width, f32 bar_padding_y);
// The row tooltip's body.
void chcli_row_tooltip(panel* p, agent* a, const agent_stat_block* copy);
// One tooltip row of a statistics column: its label, the value (zero as "-")
// and its unit.
void chcli_column_tooltip_row(f32 value, u32 column);

// The options popup ("###pconf", right button) and one check box of its
// column menu.
void chcli_options(panel* p);
void chcli_column_checkbox(panel* p, u32 column);

// How long the last chcli_draw held the agent-list lock, in nanoseconds
// (the benchmark reads it).
extern u64 chcli_last_lock_ns;
