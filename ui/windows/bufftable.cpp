/*
 * Draws the Area Buffs window, a table of players against the buffs of one list, with subgroup
 * averages on request. bufftable_draw fills one buff_frame: frame_list sorts the players,
 * frame_matrices computes the figures for that order, and frame_widths sizes the columns found.
 * frame_body then draws from it under the agent-list lock and only notes clicks, which are acted
 * on after the lock is released. The window's state carries what outlives a frame: the matrices,
 * the hovered cell and agent, the title width, the cell texts and the kept geometry of the player
 * rows.
 */
#include "ui/windows/bufftable.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/skill_table.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/time.h"
#include "stats/area_tables.h"
#include "stats/fight_records.h"
#include "stats/stat_columns.h"
#include "stats/stat_tables.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/tooltips.h"
#include "ui/icons.h"
#include "ui/kept_geometry.h"
#include "ui/widgets.h"
#include "ui/windows/graphs.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// How long the last draw held the agent-list lock, in nanoseconds; the wait for the lock is not
// part of it.
u64 bufftable_last_lock_ns;

#define TEXT_AREA_BUFFS 590
#define TEXT_SIMULATION_DISABLED 732
#define TEXT_NO_PLAYERS 322
#define TEXT_MAX_STACKS 894
#define TEXT_NOMINAL_1 895
#define TEXT_NOMINAL_5 896
#define TEXT_NOMINAL_10 897
#define TEXT_TOP_SUBGROUPS 793
#define TEXT_BUFFS_TOTAL 794
#define TEXT_BUTTON_IN 1018
#define TEXT_BUTTON_OUT 1019
#define TEXT_INCOMING 670
#define TEXT_OUT 904
#define TEXT_BUTTON_VOLUME 1004
#define TEXT_BUTTON_HITS 1002
#define TEXT_BUTTON_POLLS 1003
#define TEXT_VOLUME_SELF 990
#define TEXT_BY_HITS 988
#define TEXT_BY_POLLS 989
#define TEXT_BUTTON_ANY 1025
#define TEXT_BUTTON_SQUAD 1026
#define TEXT_BUTTON_SUBGROUP 1027
#define TEXT_VOLUME_ANY 1022
#define TEXT_SQUAD_VOLUME 1023
#define TEXT_SUBGROUP_VOLUME 1024

// The sides of an agent's skill rows: buffs it gave, buffs it held.
#define SIDE_GIVEN 0
#define SIDE_HELD 1
#define TOOLTIP_EMS 15.0f
#define COLUMN_EMS 3.2f
#define WINDOW_HEIGHT_MAX 10000.0f
#define TITLE_CLIP_MAX 20000.0f
#define NS_PER_SECOND 1000000000
#define BUFF_TOOLTIP_ROWS 3
// The nominal rows of the abbreviation tooltip: one, five and ten targets.
#define NOMINAL_1 100
#define NOMINAL_5 500
#define NOMINAL_10 1000

// One draw of one window.
struct buff_frame {
    panel* p;
    bufftable_settings* set;
    bufftable_state* s;
    agent* self;
    // In sorted order. The index of an agent here is also its row in the uptime matrix, so the
    // list must not be reordered once frame_matrices has run.
    agent* list[AREA_PLAYERS_MAX];
    u32 count;
    u32 list_index;              // the buff list in use
    // The ids of the list in use; they end at the first 0 or after AREA_BUFFS_MAX entries.
    const u32* ids;
    u32 id_count;
    // Maps a place on screen to a column of the list: with columns 0, 3 and 5 shown, place 1 is
    // column 3. The matrices, cell ids and text slots go by the list's column, positions by the
    // place.
    u32 columns[AREA_BUFFS_MAX]; // the shown columns, in column order
    u32 shown;
    f32 col_w;
    f32 lead_w;                  // index, icon, profession and name widths
    f32 index_w, icon_w, prof_w, name_w;
    // Goes by the place on screen, unlike the matrices: col_max[k] belongs to column columns[k].
    f32 col_max[AREA_BUFFS_MAX];
    // Tooltips take the window padding off the style stack and put it back, and need to know
    // whether it is there.
    bool padding_pushed;
    bool name_hovered;
    bool cell_hovered;
    agent* open_detail;          // a name or cell was clicked
    i32 open_column;             // the clicked cell's column, else -1
    i32 header_click;            // a header's column, else -1
};

// ---- pure parts ---------------------------------------------------------------------------------

// nearbyint, which the runtime makes slow by saving and restoring the
// floating-point state on every call: adding and taking away 2^52 leaves
// the whole number the current rounding mode gives (the sum has no bits
// below 1), and any double from 2^52 on is whole already.
#define WHOLE_FROM 4503599627370496.0

static f64 whole_nearest(f64 x)
{
    // volatile keeps the compiler from folding the sum and the difference into plain x.
    volatile f64 big = WHOLE_FROM;
    // Written as a negation so that NaN leaves here too, along with the values that are whole
    // already.
    if (!(x < WHOLE_FROM && x > -WHOLE_FROM))
        return x;
    // A negative x moves away from zero as well, so that the sum stays where doubles have no
    // fraction bits. In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return x >= 0.0 ? (x + big) - big : (x - big) + big;
}

void bufftable_cell_text(f32 matrix_value, char* out, u32 size)
{
    if (!size)
        return;
    // The matrix value over UPTIME_SCALE is a fraction, shown as a whole percentage: 0.254 becomes
    // "25". NaN and infinities show as 0.
    f32 v = std::isfinite(matrix_value) ? matrix_value / UPTIME_SCALE : 0.0f;
    if (v > BUFFTABLE_CELL_LIMIT) {
        snprintf(out, size, "!");
        return;
    }
    // "%.0f" by hand: the table formats thousands of cells a frame, and the
    // runtime's float formatting is the slowest part of a cell.
    f64 rounded = whole_nearest((f64)(v * 100.0f));
    char digits[24];
    u32 n = 0;
    // Tested after the rounding, so that -0.4 percent shows as "0" and not as "-0".
    bool negative = rounded < 0.0;
    u64 whole = (u64)(negative ? -rounded : rounded);
    do {
        // The lowest digit comes first: 125 is stored as 5, 2, 1 and read backwards below. 24
        // characters hold the 20 digits a u64 can have, and the do loop gives a zero its one
        // digit.
        digits[n++] = (char)('0' + whole % 10);
        whole /= 10;
    } while (whole && n < sizeof digits);
    u32 at = 0;
    if (negative && at + 1 < size)
        out[at++] = '-';
    // at + 1 < size leaves room for the closing zero; a buffer too small loses the last digits.
    while (n && at + 1 < size)
        out[at++] = digits[--n];
    out[at] = 0;
}

u32 bufftable_cell_id(u32 column, u32 row)
{
    // Dividing by the stride gives the row back, which player_row relies on, so a column number
    // must stay below the stride.
    return column + row * BUFFTABLE_CELL_ROW_STRIDE;
}

u32 bufftable_subgroup_cell_id(u32 column, u32 subgroup)
{
    // Subgroup rows count on after the last possible player row, so no subgroup cell shares an id
    // with a player cell, and the row worked out from such an id matches no player.
    return column + (AREA_PLAYERS_MAX + subgroup) * BUFFTABLE_CELL_ROW_STRIDE;
}

f32 bufftable_column_scale(const bufftable_settings* set, f32 largest, f32 nominal)
{
    f32 m = std::isfinite(largest) && largest > 0.0f ? largest : 0.0f;
    if (set->incoming) {
        if (set->limit_nominal_max && m > nominal)
            m = nominal;
        if (set->limit_nominal_min && m < nominal)
            m = nominal;
    }
    return m;
}

f32 bufftable_fraction(f32 v, f32 scale)
{
    // An empty column has scale 0, and the negated test catches NaN as well; either way the bar is
    // empty instead of a division by zero.
    if (!(scale > 0.0f) || !std::isfinite(scale))
        return 0.0f;
    f32 r = v / scale;
    return std::isfinite(r) ? r : 0.0f;
}

// ---- steps 5 to 7: list, sort, matrices -----------------------------------------------------------

static void frame_list(buff_frame& f)
{
    bufftable_state* s = f.s;
    // The pass may not have filled the rows yet; the table is then empty. The clamp keeps the
    // count within f.list and the matrices.
    u32 rows = s->row_buffer ? s->row_count : 0;
    if (rows > AREA_PLAYERS_MAX)
        rows = AREA_PLAYERS_MAX;
    f.count = 0;
    for (u32 i = 0; i < rows; i++) {
        auto* a = (agent*)(uintptr_t)s->row_buffer[i].agent;
        if (!a)
            continue;
        // The display pointers are turned to the agent's own live figures before the sorts below
        // run.
        a->sums_display = a->damage_sums;
        a->stats_display = &a->stats;
        f.list[f.count++] = a;
    }
    // The own character replaces the whole list, whether or not it was among the rows, but only
    // when the rows named someone and there is an own character.
    if (f.set->self_only) {
        bool any = f.count > 0;
        f.count = 0;
        if (any && f.self != g_combat.null_agent) {
            f.self->sums_display = f.self->damage_sums;
            f.self->stats_display = &f.self->stats;
            f.list[f.count++] = f.self;
        }
    }
    // These fields lie in the shared combat context, so what an earlier sort left in them is
    // cleared first.
    g_combat.sort_max = 0.0f;
    g_combat.sort_by_column = 0;
    g_combat.format_has_active = 0;
    const bufftable_settings* set = f.set;
    if (set->sort_by_profession) {
        agent_list_sort(f.list, f.count, stats_cmp_profession);
        return;
    }
    if (set->sort_by_area_stats) {
        // follow_number counts from 1, the windows from 0. If that Area Stats window does not
        // exist or its parameters are too short to read, the order falls through to the subgroups.
        panel* followed = chcli_window_at(set->follow_number - 1);
        if (followed && followed->state && followed->params_size >= CHCLI_PARAMS_BYTES) {
            agent_list_sort(f.list, f.count, stats_cmp_for_window(followed->params));
            return;
        }
    }
    agent_list_sort(f.list, f.count, stats_cmp_subgroup);
}

// The four matrices at their largest (50 rows or subgroups of 24 columns),
// made once and rebuilt in place every frame; bufftable_close frees them.
#define MATRIX_BYTES ((size_t)AREA_PLAYERS_MAX * AREA_BUFFS_MAX * sizeof(f32))
#define SUMS_BYTES ((size_t)AREA_BUFFS_MAX * sizeof(f32))

// The cells' texts and sizes as last drawn, one slot per player cell and
// per subgroup cell, each kept with the matrix value it shows: the values
// move only when the pass rebuilds the rows, so most frames draw every cell
// from its slot instead of formatting and measuring it again. A slot of
// another value, or all of them after a change of font or size, is made
// anew.
#define CELL_TEXT_CHARS 8
// Player rows first, then subgroup rows, AREA_BUFFS_MAX slots each. The stride is fixed, while the
// matrices are packed to the length of the list in use.
#define CELL_SLOTS ((size_t)(AREA_PLAYERS_MAX + AREA_SUBGROUPS) * AREA_BUFFS_MAX)

struct cell_text {
    // The bits of the value the text was made from, valid while made is set.
    u32 value_bits;
    u8 made;
    u8 length;
    char text[CELL_TEXT_CHARS];
    ImVec2 size;
};

struct row_kept;

struct cell_texts {
    const ImFont* font;
    f32 font_size;
    cell_text slots[CELL_SLOTS];
    row_kept* rows;              // the player rows' kept cells, made at first use
};

// The cache lives behind the column sums, in the same block: the state's
// layout has no field to spare and closing frees the block whole.
#define SUMS_BLOCK_BYTES (((SUMS_BYTES + alignof(cell_texts) - 1) / alignof(cell_texts)) * alignof(cell_texts))

static cell_texts* cell_texts_of(bufftable_state* s)
{
    // Valid only after matrices_ensure has made the block. The 24 floats of the sums take 96
    // bytes, and rounding up to the cache's alignment keeps the structure behind them aligned.
    return (cell_texts*)((u8*)s->column_sums + SUMS_BLOCK_BYTES);
}

// Allocates at the largest size, so that a longer list or a fuller squad never needs a new block.
// column_sums stays out of the loop because its block also holds the text cache.
static void matrices_ensure(bufftable_state* s)
{
    for (f32** m : {&s->uptime_matrix, &s->subgroup_matrix, &s->second_matrix})
        if (!*m)
            *m = (f32*)mem_alloc(MATRIX_BYTES);
    if (!s->column_sums)
        s->column_sums = (f32*)mem_alloc(SUMS_BLOCK_BYTES + sizeof(cell_texts));
}

// Has to run after the window has begun: the font size ImGui reports includes the current window's
// scale. Texts measured at another size would be misaligned.
static void cell_texts_begin(bufftable_state* s)
{
    cell_texts* t = cell_texts_of(s);
    const ImFont* font = ImGui::GetFont();
    f32 size = ImGui::GetFontSize();
    if (t->font == font && t->font_size == size)
        return;
    for (cell_text& c : t->slots)
        c.made = 0;
    t->font = font;
    t->font_size = size;
}

// A cell's text and size as drawn.
struct cell_view {
    const char* text;
    u32 length;
    ImVec2 size;
};

// The text of a matrix value for its slot, made when the slot holds
// another value; a text too long for a slot (a value far below 0) is made
// in scratch every time.
static cell_view cell_text_for(bufftable_state* s, size_t slot, f32 matrix_value, char* scratch, u32 scratch_size)
{
    cell_text& c = cell_texts_of(s)->slots[slot];
    // Compared as bits: as floats a NaN would differ from itself and be formatted again every
    // frame, and 0 and -0 would count as the same.
    u32 bits;
    memcpy(&bits, &matrix_value, sizeof bits);
    if (!c.made || c.value_bits != bits) {
        bufftable_cell_text(matrix_value, scratch, scratch_size);
        u32 n = (u32)strlen(scratch);
        // A slot holds seven characters and the closing zero. For a longer text the view points
        // into the caller's scratch, which must live until the cell is drawn.
        if (n >= CELL_TEXT_CHARS) {
            c.made = 0;
            return {scratch, n, ImGui::CalcTextSize(scratch, scratch + n)};
        }
        memcpy(c.text, scratch, n + 1);
        c.length = (u8)n;
        c.size = ImGui::CalcTextSize(c.text, c.text + n);
        c.value_bits = bits;
        c.made = 1;
    }
    return {c.text, c.length, c.size};
}

// ---- the player rows' cells, kept ---------------------------------------------------------------

// The cells of a player row are most of the table's vertices, and they
// change only when a figure, a colour or the row's place does. Each row's
// cells are kept as drawn with everything that shaped them; a row whose
// key is the same appends the kept block and lays out its cells without
// drawing them. A row under the pointer, a row holding the hovered cell
// and a logged frame (which draws clipped bars too) are drawn afresh.
struct row_cell_key {
    u32 column;
    // The column's maximum is part of the key because another player's figure can change it, and
    // with it the length of this row's bars.
    u32 value_bits, second_bits, max_bits;
};

// Compared and copied as raw bytes. Whatever comes to affect the look of a row's cells must be
// added here and in row_key_fill, else an old picture is shown.
struct row_key {
    ImVec4 clip;                 // the draw list's and the window's
    ImRect window_clip;
    ImTextureID texture;
    ImVec2 white_uv;
    const ImFont* font;
    f32 font_size;
    ImDrawListFlags list_flags;
    f32 fringe;
    // Kept vertices are in screen coordinates, so moving or scrolling the window has to change the
    // key.
    ImVec2 origin;               // the screen position of the window's local (0, 0)
    ImVec2 start;
    f32 x, text_y;
    f32 alpha, window_pad_x, border, rounding, bar_pad_x, pad_y, col_w;
    ImVec4 bar_colour, second_colour;
    ImU32 text_colour;
    ImU32 frame_colour, border_colour, border_shadow; // the bars' frames
    u32 shown;
    u8 no_bars, min_max;
    // Must stay the last member: row_key_bytes cuts the key off after the shown cells.
    row_cell_key cells[AREA_BUFFS_MAX];
};

// One slot per row of the sorted list and one for the own row on top.
#define KEPT_ROWS (AREA_PLAYERS_MAX + 1)

struct row_kept {
    row_key key;
    kept_geometry geometry;
    ImVec2 reach;                // the furthest cursor position the cells' draw set
};

// When false, player rows are drawn afresh in each frame.
bool bufftable_keep_rows = true;
// Counts the rows appended from their kept block instead of being drawn.
u64 bufftable_rows_replayed;

static size_t row_key_bytes(const row_key& k)
{
    // With 3 columns shown this is the fixed part and 3 * 16 bytes. The unused cells behind them
    // are neither filled nor compared.
    return offsetof(row_key, cells) + (size_t)k.shown * sizeof(row_cell_key);
}

static row_kept* row_kept_slot(bufftable_state* s, u32 slot)
{
    cell_texts* t = cell_texts_of(s);
    if (!t->rows)
        t->rows = (row_kept*)mem_alloc(KEPT_ROWS * sizeof(row_kept));
    return &t->rows[slot];
}

// Has to run while column_sums is still allocated, because the pointer to the rows lies in that
// block. Clearing it lets row_kept_slot make new rows and makes a second call harmless.
void bufftable_kept_free(bufftable_state* s)
{
    if (!s->column_sums)
        return;
    cell_texts* t = cell_texts_of(s);
    if (!t->rows)
        return;
    for (u32 i = 0; i < KEPT_ROWS; i++)
        geometry_free(&t->rows[i].geometry);
    mem_free(t->rows);
    t->rows = nullptr;
}

static void frame_matrices(buff_frame& f)
{
    bufftable_state* s = f.s;
    bufftable_settings* set = f.set;
    matrices_ensure(s);
    f.list_index = bufftable_list_index(set);
    f.ids = set->ids[f.list_index];
    // The state points into the settings here and owns nothing, so these two are not to be freed
    // with the matrices.
    s->buff_list = set->ids[f.list_index];
    s->stacking_overrides = set->overrides[f.list_index];
    u32 rows = s->row_buffer ? s->row_count : 0;
    bufftable_uptime_matrix_into(f.ids, f.list, f.count, s->uptime_matrix, s->subgroup_matrix, s->second_matrix,
                                 f.p->params, s->row_buffer, rows > AREA_PLAYERS_MAX ? AREA_PLAYERS_MAX : rows);
    // Reads the uptime matrix, so it has to follow the call that fills it.
    s->shown_columns = bufftable_column_average_into(f.ids, s->uptime_matrix, f.count, s->column_sums, f.p->params);
    f.id_count = 0;
    // id_count is also the width of a matrix row: the cell of row r and column c is at r *
    // id_count + c, so with 5 ids row 2, column 3 is entry 13.
    while (f.id_count < AREA_BUFFS_MAX && f.ids[f.id_count])
        f.id_count++;
    f.shown = 0;
    // An entry of 0 in column_sums hides the column from the header and the rows.
    for (u32 c = 0; c < f.id_count; c++)
        if (s->column_sums[c] != 0.0f)
            f.columns[f.shown++] = c;
    // Counted from the listed players in each frame, as the divisors of the subgroup averages. A
    // subgroup number out of range counts nowhere.
    memset(s->subgroup_sizes, 0, sizeof s->subgroup_sizes);
    for (u32 i = 0; i < f.count; i++)
        if (f.list[i]->subgroup < AREA_SUBGROUPS)
            s->subgroup_sizes[f.list[i]->subgroup] += 1.0f;
    // Column maxima of the player cells, with the nominal limits.
    for (u32 k = 0; k < f.shown; k++) {
        u32 c = f.columns[k];
        f32 top = 0.0f;
        for (u32 r = 0; r < f.count; r++) {
            // The maximum starts at 0 and the comparison fails for NaN, so negative and broken
            // figures do not set the scale.
            f32 v = s->uptime_matrix[(size_t)r * f.id_count + c] / UPTIME_SCALE;
            if (v > top)
                top = v;
        }
        f.col_max[k] = bufftable_column_scale(set, top, bufftable_nominal(set, f.list_index, c));
    }
}

// ---- steps 8, 9: widths and title -------------------------------------------------------------------

static u32 counted_rows(const buff_frame& f)
{
    // Uses the same test as the loop in player_rows, so that the list's height fits the rows it
    // draws.
    if (!f.set->subgroup_only)
        return f.count;
    u32 n = 0;
    for (u32 i = 0; i < f.count; i++)
        if (f.list[i]->subgroup == f.self->subgroup)
            n++;
    return n;
}

static void frame_widths(buff_frame& f)
{
    const bufftable_settings* set = f.set;
    const ImGuiStyle& style = ImGui::GetStyle();
    f.index_w = set->no_index_numbers ? 0.0f : ui_label_width();
    f.prof_w = set->profession_text ? ui_profession_width() : 0.0f;
    f.icon_w = set->no_profession_icons ? 0.0f : ImGui::GetTextLineHeightWithSpacing();
    // Room for one letter more than the longest name, measured by "w": with a limit of 19, a "w"
    // of 7 pixels and padding of 8 this is 20 * 7 + 16 = 156.
    f.name_w = set->no_name ? 0.0f
                            : (f32)(set->max_name_length + 1) * ImGui::CalcTextSize("w").x + 2.0f * style.WindowPadding.x;
    // With a font of 13 pixels, spacing of 8 and bar padding of 2: ceil(41.6) + 8 + 4 = 54.
    f.col_w = ceilf(ImGui::GetFontSize() * COLUMN_EMS) + style.ItemSpacing.x + 2.0f * set->bar_padding[0];
    // Player rows step past these four widths one by one; the header and the subgroup rows jump by
    // the sum. Both must come to the same x for the columns to line up.
    f.lead_w = f.index_w + f.prof_w + f.icon_w + f.name_w;
}

static f32 window_width(const buff_frame& f)
{
    f32 w = (f32)f.shown * f.col_w + f.lead_w;
    if (!f.set->no_scroll_bar && (i32)f.count > f.set->max_displayed)
        w += ImGui::GetStyle().ScrollbarSize;
    // title_width was measured while the last frame drew its buttons, so a title bar that grows
    // widens the window one frame later.
    return w > f.s->title_width ? w : f.s->title_width;
}

static void frame_title(const buff_frame& f, char* title, u32 size)
{
    const bufftable_settings* set = f.set;
    const char* base = set->list_name_title ? set->list_names[f.list_index] : ui_text(TEXT_AREA_BUFFS);
    // The period matters to the two counting methods only, and part of a second counts as a whole
    // one: 1500 ms shows as "2s".
    if (set->period_ms && (set->by_hits || set->by_polls))
        snprintf(title, size, "%s %.0fs", base, ceil((f64)set->period_ms / 1000.0));
    else
        snprintf(title, size, "%s", base);
}

// ---- step 13: the title bar buttons ----------------------------------------------------------------

struct title_buttons {
    f32 x, y;
    f32 width;                   // of the texts, gaps and buttons so far
    ImVec4 selected, other;
};

static bool title_button(title_buttons& t, const char* label, bool selected, const char* tip)
{
    ImGui::SetCursorPos(ImVec2(t.x, t.y));
    ImGui::PushStyleColor(ImGuiCol_Text, selected ? t.selected : t.other);
    bool clicked = ImGui::Button(label);
    ImGui::PopStyleColor();
    if (tip && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(tip);
        ImGui::EndTooltip();
    }
    // The next button's place comes from the size just drawn, and width grows by the same step, so
    // it ends as the width the title bar needs.
    f32 step = ImGui::GetItemRectSize().x + ImGui::GetStyle().FramePadding.x;
    t.x += step;
    t.width += step;
    return clicked;
}

static void group_gap(title_buttons& t)
{
    f32 gap = 3.0f * ImGui::GetStyle().FramePadding.x;
    t.x += gap;
    t.width += gap;
}

// A calculation button sets its pair of flags exactly.
static void flags_set(u8* a, u8 va, u8* b, u8 vb)
{
    *a = va;
    *b = vb;
}

static void title_bar_buttons(buff_frame& f, const char* title_text)
{
    bufftable_settings* set = f.set;
    const ImGuiStyle& style = ImGui::GetStyle();
    f32 line = ImGui::GetTextLineHeightWithSpacing();
    ImVec2 start = ImGui::GetCursorStartPos();
    f32 text_w = ImGui::CalcTextSize(title_text, nullptr, true).x;
    title_buttons t;
    t.x = start.x + text_w + line;
    // A position above the content's start, which puts the buttons on the title bar.
    t.y = start.y - (line + 1.0f + style.WindowPadding.y);
    t.width = text_w + line;
    t.selected = ui_buffs(CCOL_BUFFS_SELECTED);
    t.other = ui_buffs(CCOL_BUFFS_TABLE_OOC);
    // The buttons move the layout cursor; it is put back at the end so that the header starts
    // where it would without them.
    ImVec2 cursor = ImGui::GetCursorPos();
    // The window's own clip rectangle leaves out the title bar, so buttons there would be neither
    // seen nor clickable. false means this one is not cut down to the old one.
    ImGui::PushClipRect(ImVec2(0.0f, 0.0f), ImVec2(TITLE_CLIP_MAX, TITLE_CLIP_MAX), false);
    ImVec4 button = style.Colors[ImGuiCol_Button];
    button.w *= 0.5f;
    ImGui::PushStyleColor(ImGuiCol_Button, button);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 0.0f));
    char label[BUFFTABLE_TEXT_BYTES];
    if (!set->no_title_inout) {
        // ImGui takes the id from the part after ###, so a button stays the same one when the
        // language or a list's name changes its visible text.
        snprintf(label, sizeof label, "%s###buffbdirin", ui_text(TEXT_BUTTON_IN));
        if (title_button(t, label, set->incoming != 0, ui_text(TEXT_INCOMING)))
            set->incoming = 1;
        snprintf(label, sizeof label, "%s###buffbdirout", ui_text(TEXT_BUTTON_OUT));
        if (title_button(t, label, set->incoming == 0, ui_text(TEXT_OUT)))
            set->incoming = 0;
        group_gap(t);
    }
    if (!set->no_title_lists) {
        for (u32 l = 0; l < BUFFTABLE_LISTS; l++) {
            const char* name = set->list_names[l];
            // A list without a name shows its number counted from 1.
            char first = name[0] ? name[0] : (char)('1' + l);
            snprintf(label, sizeof label, "%c###%s", first, l ? "buffbtabr" : "buffbtabl");
            // The matrices of this frame belong to the old list, so the choice shows from the next
            // frame on.
            if (title_button(t, label, f.list_index == l, name))
                set->list_in_use = (u8)l;
        }
        group_gap(t);
    }
    if (!set->no_title_method) {
        // Read after the direction buttons: a click on one of them changes the group of method
        // buttons within the same frame.
        if (set->incoming) {
            snprintf(label, sizeof label, "%s###buffbvol", ui_text(TEXT_BUTTON_VOLUME));
            if (title_button(t, label, !set->by_hits && !set->by_polls, ui_text(TEXT_VOLUME_SELF)))
                flags_set(&set->by_hits, 0, &set->by_polls, 0);
            snprintf(label, sizeof label, "%s###buffbhits", ui_text(TEXT_BUTTON_HITS));
            if (title_button(t, label, set->by_hits != 0, ui_text(TEXT_BY_HITS)))
                flags_set(&set->by_hits, 1, &set->by_polls, 0);
            snprintf(label, sizeof label, "%s###buffbpolls", ui_text(TEXT_BUTTON_POLLS));
            if (title_button(t, label, set->by_polls != 0, ui_text(TEXT_BY_POLLS)))
                flags_set(&set->by_hits, 0, &set->by_polls, 1);
        } else {
            snprintf(label, sizeof label, "%s###buffbany", ui_text(TEXT_BUTTON_ANY));
            if (title_button(t, label, !set->squad_volume && !set->subgroup_volume, ui_text(TEXT_VOLUME_ANY)))
                flags_set(&set->squad_volume, 0, &set->subgroup_volume, 0);
            snprintf(label, sizeof label, "%s###buffbsquad", ui_text(TEXT_BUTTON_SQUAD));
            if (title_button(t, label, set->squad_volume != 0, ui_text(TEXT_SQUAD_VOLUME)))
                flags_set(&set->squad_volume, 1, &set->subgroup_volume, 0);
            snprintf(label, sizeof label, "%s###buffbsub", ui_text(TEXT_BUTTON_SUBGROUP));
            if (title_button(t, label, set->subgroup_volume != 0, ui_text(TEXT_SUBGROUP_VOLUME)))
                flags_set(&set->squad_volume, 0, &set->subgroup_volume, 1);
        }
    }
    if (!set->title_window_style) {
        ImGui::SetCursorPos(ImVec2(t.x, t.y));
        ImGui::Dummy(ImVec2(2.0f * ImGui::GetFontSize(), 1.0f));
        t.width += 2.0f * ImGui::GetFontSize();
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::PopClipRect();
    ImGui::SetCursorPos(cursor);
    // For window_width in the next frame; kept at 1 or more so that the width constraint stays
    // above zero.
    f.s->title_width = t.width > 1.0f ? t.width : 1.0f;
}

// ---- step 14: the header ---------------------------------------------------------------------------

static const char* buff_name(u32 id)
{
    skill_row* row = id ? skill_row_get(&g_combat, id) : nullptr;
    // Null for id 0, for a buff without a row and for a row without a name; callers have to handle
    // it.
    return row && row->name ? row->name : nullptr;
}

static f32 right_aligned(const buff_frame& f, f32 column_x, const char* text)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    // The same paddings as in cell_text_x, so that a header ends at the same x as the figures
    // below it. With a column at 100, width 54, text 20, padding 8 and bar padding 2: 100 + 54 -
    // 20 - 16 - 2 = 116.
    return column_x + f.col_w - ImGui::CalcTextSize(text).x - 2.0f * style.WindowPadding.x - f.set->bar_padding[0];
}

static void header_tooltip(const buff_frame& f, u32 c)
{
    f32 w = ceilf(ImGui::GetFontSize() * TOOLTIP_EMS);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(w, WINDOW_HEIGHT_MAX));
    ImGui::BeginTooltip();
    // An empty item of full width keeps the tooltip from shrinking to its text.
    ImGui::Dummy(ImVec2(w, 0.0f));
    const char* name = buff_name(f.ids[c]);
    ImGui::TextUnformatted(name ? name : "");
    ImGui::Spacing();
    // The nominal rows are percentages for 1, 5 and 10 targets: a buff of 25 stacks gives 2500,
    // 12500 and 25000. Incoming buffs have one holder, so the last two rows are left out.
    u32 m = bufftable_max_stacks(f.set, f.list_index, c);
    ImGui::PushStyleColor(ImGuiCol_Text, ui_kel(CCOL_LWHITE));
    tooltip_row("%s", ui_text(TEXT_MAX_STACKS), "%u", m, 0.0f);
    tooltip_row("%s", ui_text(TEXT_NOMINAL_1), "%u", m * NOMINAL_1, 0.0f);
    if (!f.set->incoming) {
        tooltip_row("%s", ui_text(TEXT_NOMINAL_5), "%u", m * NOMINAL_5, 0.0f);
        tooltip_row("%s", ui_text(TEXT_NOMINAL_10), "%u", m * NOMINAL_10, 0.0f);
    }
    ImGui::PopStyleColor();
    ImGui::EndTooltip();
}

static void header_row(buff_frame& f)
{
    ImVec2 start = ImGui::GetCursorPos();
    f32 x0 = start.x + f.lead_w;
    if (!f.shown) {
        // With no column shown a dash takes the place of the first, so the header keeps its line.
        ImGui::SetCursorPos(ImVec2(right_aligned(f, x0, "-"), start.y));
        ImGui::TextColored(ui_buffs(CCOL_BUFFS_ABBREV), "-");
        return;
    }
    for (u32 k = 0; k < f.shown; k++) {
        u32 c = f.columns[k];
        char abbrev[BUFFTABLE_TEXT_BYTES];
        text_abbreviate(abbrev, sizeof abbrev, buff_name(f.ids[c]), f.ids[c], BUFFTABLE_ABBREV_CHARS);
        // Lowers the ASCII letters only; the bytes of longer UTF-8 characters lie outside A to Z
        // and stay whole.
        for (char* at = abbrev; *at; at++)
            if (*at >= 'A' && *at <= 'Z')
                *at = (char)(*at - 'A' + 'a');
        ImGui::SetCursorPos(ImVec2(right_aligned(f, x0 + (f32)k * f.col_w, abbrev), start.y));
        ImGui::PushID((int)c);
        ImGui::TextColored(ui_buffs(CCOL_BUFFS_ABBREV), "%s", abbrev);
        ImGui::PopID();
        if (ImGui::IsItemHovered())
            header_tooltip(f, c);
        // Only noted: opening the graphs needs the registry lock, which is taken after the
        // agent-list lock is released.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
            f.header_click = (i32)c;
    }
}

// ---- step 16: one player row -----------------------------------------------------------------------

static ImVec4 name_colour(const buff_frame& f, const agent* a, const agent* d)
{
    const bufftable_settings* set = f.set;
    ImVec4 colour = agent_name_colour(a, d, ui_buffs(a == f.self ? CCOL_BUFFS_NAME_SELF : CCOL_BUFFS_NAME_FRIEND),
                                      ui_buffs(CCOL_BUFFS_NAME_LOADING), !set->no_red_loading, set->name_by_profession);
    // The later choice wins: the subgroup's colour replaces the profession or loading colour, and
    // the highlight of the hovered name replaces both.
    if (set->name_by_subgroup && d->subgroup < SUBGROUP_COLOURS)
        colour = ui_opaque(g_core.settings.sq_b_colours[d->subgroup]);
    if (a == f.s->hovered_agent)
        colour = ui_buffs(CCOL_BUFFS_NAME_HIGHLIGHT);
    return colour;
}

static void name_tooltip(buff_frame& f, agent* a)
{
    // The tooltip is a window too and would take over this window's padding. The pop needs the
    // padding on top of the style stack, and the push at the end restores the balance
    // bufftable_draw counts on.
    if (f.padding_pushed)
        ImGui::PopStyleVar();
    f32 w = ceilf(ImGui::GetFontSize() * TOOLTIP_EMS);
    ImGui::PushStyleColor(ImGuiCol_Text, ui_kel(CCOL_LWHITE));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(w, WINDOW_HEIGHT_MAX));
    ImGui::BeginTooltip();
    ImGui::Dummy(ImVec2(w, 0.0f));
    bool outsider = a->kind == AGENT_KIND_PLAYER && !a->in_squad;
    if (!outsider) {
        ImGui::TextUnformatted(ui_text(TEXT_TOP_SUBGROUPS));
        pair_stat_row** view = agent_pair_view(a, f.set->incoming);
        f32 total = 0.0f;
        if (view) {
            u64 hover = BUFF_HOVER_NONE;
            draw_buff_list(view, a, &hover, BUFF_TOOLTIP_ROWS, 0);
            // The list may hold fewer than three rows. The total covers the rows shown, in
            // milliseconds: 4500 becomes "4.50s".
            for (u32 i = 0; i < BUFF_TOOLTIP_ROWS && view[i] && view[i]->in_use; i++)
                total += view[i]->value;
        }
        ImGui::Spacing();
        char value[TOOLTIP_VALUE_BYTES];
        snprintf(value, sizeof value, "%.2fs", total / 1000.0f);
        tooltip_row_text(ui_text(TEXT_BUFFS_TOTAL), value, total != 0.0f, 0.0f);
    }
    ImGui::EndTooltip();
    ImGui::PopStyleColor();
    if (f.padding_pushed)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(f.set->window_padding[0], f.set->window_padding[1]));
}

// The statistic row of the buff on the chosen side, or on the other one.
static const skill_stat_row* buff_stat_row(const agent* a, u32 id, bool incoming)
{
    // The first pass looks on the window's own side, the second on the other: incoming tries held,
    // then given. The row returned lies in the agent's table, so it is to be used while the agent
    // is locked.
    for (u32 pass = 0; pass < 2; pass++) {
        u32 side = (incoming != (pass == 1)) ? SIDE_HELD : SIDE_GIVEN;
        const skill_stat_row* rows = a->tables.skill_rows[side];
        for (u32 i = 0; rows && i < a->tables.skill_filled[side] && rows[i].in_use; i++)
            if (rows[i].skill_id == id && rows[i].buff)
                return &rows[i];
    }
    return nullptr;
}

static void cell_tooltip(buff_frame& f, agent* a, u32 id)
{
    // Looked up before the style is touched, so a buff without a row can leave without anything to
    // restore.
    const skill_stat_row* row = buff_stat_row(a, id, f.set->incoming != 0);
    if (!row)
        return;
    if (f.padding_pushed)
        ImGui::PopStyleVar();
    f32 w = ceilf(ImGui::GetFontSize() * TOOLTIP_EMS);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(w, WINDOW_HEIGHT_MAX));
    ImGui::BeginTooltip();
    ImGui::Dummy(ImVec2(w, 0.0f));
    tooltip_skill_stats(row, a, 0);
    ImGui::EndTooltip();
    if (f.padding_pushed)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(f.set->window_padding[0], f.set->window_padding[1]));
}

// A cell's text, right-aligned in its column at the local position: drawn
// straight into the window's draw list (a table of 50 rows of 24 cells
// would spend most of its frame on the item of each text) and logged like
// a text. Returns whether the pointer is over it.
static f32 cell_text_x(const buff_frame& f, f32 cell_x, const cell_view& cell)
{
    return cell_x + f.col_w - cell.size.x - 2.0f * ImGui::GetStyle().WindowPadding.x - f.set->bar_padding[0];
}

static bool cell_draw(const buff_frame& f, ImVec2 local, const cell_view& cell, ImU32 colour, bool row_hovered)
{
    ImVec2 size = cell.size;
    // Setting the cursor first makes ImGui turn the local position into a screen position, with
    // the window's place and scroll counted in.
    ImGui::SetCursorPos(ImVec2(cell_text_x(f, local.x, cell), local.y));
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddText(at, colour, cell.text, cell.text + cell.length);
    if (ImGui::GetCurrentContext()->LogEnabled)
        ImGui::LogRenderedText(&at, cell.text, cell.text + cell.length);
    ImVec2 end(at.x + size.x, at.y + size.y);
    // The text is no ImGui item, so there is no item hover to ask for; its rectangle is tested
    // instead, and only in the row under the pointer.
    return row_hovered && ImGui::IsMouseHoveringRect(at, end);
}

// Whether the pointer is over the window within the row's height: the cells
// of other rows need no test of their own.
static bool row_hovered_at(f32 local_y, f32 height)
{
    // False also while another window covers this one, which a test of the coordinates alone would
    // miss.
    if (!ImGui::IsWindowHovered())
        return false;
    // From local to screen: with the window at 200, scrolled by 40, a row at 60 starts at 220. The
    // lower edge belongs to the next row, so the pointer is in one row at a time.
    f32 top = ImGui::GetWindowPos().y - ImGui::GetScrollY() + local_y;
    f32 y = ImGui::GetIO().MousePos.y;
    return y >= top && y < top + height;
}

// What the cells of one player row are drawn from.
struct row_cells {
    agent* a;
    // The position in the sorted list, which is the row in the matrices, in the cell ids and in
    // the text slots.
    u32 r;
    f32 x;                       // the first cell's local x
    ImVec2 start;
    f32 text_y, pad_y;
    bool row_hovered, open;
    ImU32 text_colour;
    ImVec4 bar_colour, second_colour;
};

static void row_key_fill(const buff_frame& f, const row_cells& c, row_key* k)
{
    const bufftable_settings* set = f.set;
    const bufftable_state* s = f.s;
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImDrawList* list = window->DrawList;
    // Also clears the padding bytes between the members; left as they were, they could make equal
    // keys differ.
    memset((void*)k, 0, offsetof(row_key, cells));
    k->clip = list->_CmdHeader.ClipRect;
    k->window_clip = window->ClipRect;
    k->texture = list->_CmdHeader.TextureId;
    // Vertices of filled shapes carry this texture position. When the font atlas is rebuilt it may
    // move, and kept vertices would then point at the wrong texel.
    k->white_uv = list->_Data->TexUvWhitePixel;
    k->font = list->_Data->Font;
    k->font_size = list->_Data->FontSize;
    k->list_flags = list->Flags;
    k->fringe = list->_FringeScale;
    k->origin = ImVec2(window->Pos.x - window->Scroll.x, window->Pos.y - window->Scroll.y);
    k->start = c.start;
    k->x = c.x;
    k->text_y = c.text_y;
    k->alpha = style.Alpha;
    k->window_pad_x = style.WindowPadding.x;
    k->border = style.FrameBorderSize;
    k->rounding = style.FrameRounding;
    k->bar_pad_x = set->bar_padding[0];
    k->pad_y = c.pad_y;
    k->col_w = f.col_w;
    k->bar_colour = c.bar_colour;
    k->second_colour = c.second_colour;
    k->text_colour = c.text_colour;
    k->frame_colour = ImGui::GetColorU32(ui_kel(CCOL_TRANSPARENT));
    k->border_colour = ImGui::GetColorU32(ImGuiCol_Border);
    k->border_shadow = ImGui::GetColorU32(ImGuiCol_BorderShadow);
    k->shown = f.shown;
    k->no_bars = set->no_bars;
    k->min_max = set->min_max_lines;
    for (u32 i = 0; i < f.shown; i++) {
        u32 col = f.columns[i];
        size_t at = (size_t)c.r * f.id_count + col;
        row_cell_key& cell = k->cells[i];
        cell.column = col;
        memcpy(&cell.value_bits, &s->uptime_matrix[at], sizeof(u32));
        f32 second = s->second_matrix ? s->second_matrix[at] : 0.0f;
        memcpy(&cell.second_bits, &second, sizeof(u32));
        memcpy(&cell.max_bits, &f.col_max[i], sizeof(u32));
    }
}

// The furthest of the cursor positions set so far, each way.
static void reach_add(ImVec2* reach, ImVec2 at)
{
    reach->x = ImMax(reach->x, at.x);
    reach->y = ImMax(reach->y, at.y);
}

// The cells of a row, drawn: bars, texts, hover and clicks. reach gets the
// furthest cursor position set, each way.
static void cells_draw(buff_frame& f, const row_cells& c, ImVec2* reach)
{
    const bufftable_settings* set = f.set;
    bufftable_state* s = f.s;
    const ImGuiStyle& style = ImGui::GetStyle();
    ImU32 selected_colour = ImGui::GetColorU32(ui_buffs(CCOL_BUFFS_SELECTED));
    for (u32 k = 0; k < f.shown; k++) {
        u32 col = f.columns[k];
        size_t at = (size_t)c.r * f.id_count + col;
        f32 v = s->uptime_matrix[at] / UPTIME_SCALE;
        f32 w = s->second_matrix ? s->second_matrix[at] / UPTIME_SCALE : 0.0f;
        f32 cell_x = c.x + (f32)k * f.col_w;
        if (!set->no_bars) {
            f32 bar_x = cell_x - style.WindowPadding.x;
            // Two full bars one pixel wide mark the edges of the column, whatever the cell's
            // value.
            if (set->min_max_lines) {
                ImGui::SetCursorPos(ImVec2(bar_x, c.start.y));
                draw_bars_coloured(c.bar_colour, c.second_colour, 1.0f, 1.0f, 1.0f, c.pad_y);
                ImVec2 right(bar_x + f.col_w - style.WindowPadding.x - 1.0f, c.start.y);
                ImGui::SetCursorPos(right);
                draw_bars_coloured(c.bar_colour, c.second_colour, 1.0f, 1.0f, 1.0f, c.pad_y);
                reach_add(reach, right);
            }
            ImGui::SetCursorPos(ImVec2(bar_x, c.start.y));
            reach_add(reach, ImVec2(bar_x, c.start.y));
            // The first and last bars of the row lay it out as all of them would.
            void (*bars)(const ImVec4&, const ImVec4&, f32, f32, f32, f32) =
                set->min_max_lines || k == 0 || k + 1 == f.shown ? draw_bars_coloured : draw_bars_unlaid;
            // Both values are measured against the same column maximum, so the two bars of a cell
            // can be compared with each other.
            bars(c.bar_colour, c.second_colour, bufftable_fraction(v, f.col_max[k]), bufftable_fraction(w, f.col_max[k]),
                 f.col_w - style.WindowPadding.x, c.pad_y);
        }
        char scratch[BUFFTABLE_TEXT_BYTES];
        cell_view text = cell_text_for(s, (size_t)c.r * AREA_BUFFS_MAX + col, s->uptime_matrix[at], scratch, sizeof scratch);
        u32 id = bufftable_cell_id(col, c.r);
        // hovered_cell is set further down, when the pointer is found over the cell, so the
        // highlight shows from the next frame.
        ImU32 colour = id == s->hovered_cell ? selected_colour : c.text_colour;
        reach_add(reach, ImVec2(cell_text_x(f, cell_x, text), c.text_y));
        // cell_draw stands first because it has to draw in any case; a closed row shows its
        // figures but gives no tooltip and takes no click.
        if (cell_draw(f, ImVec2(cell_x, c.text_y), text, colour, c.row_hovered) && c.open) {
            s->hovered_cell = id;
            f.cell_hovered = true;
            cell_tooltip(f, c.a, f.ids[col]);
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
                f.open_detail = c.a;
                f.open_column = (i32)col;
            }
        }
    }
}

// The layout cells_draw leaves, without its picture: the bars that lay the
// row out, as drawn, and the cursor's furthest position. Every other cursor
// move of the cells only pushes that furthest position (SetCursorPos keeps
// the maximum), and the row's end sets the cursor itself.
static void cells_lay_out(buff_frame& f, const row_cells& c, ImVec2 reach)
{
    // Has to place the same bars as cells_draw with the same sizes: if one is changed without the
    // other, a replayed row gives the window another extent than a drawn one.
    const bufftable_settings* set = f.set;
    const ImGuiStyle& style = ImGui::GetStyle();
    // Without a column the reach still holds its starting value, far outside the window, and must
    // not be set as a position.
    if (!f.shown)
        return;
    for (u32 k = 0; k < f.shown; k++) {
        if (set->no_bars)
            break;
        if (!set->min_max_lines && k != 0 && k + 1 != f.shown)
            continue;
        f32 bar_x = c.x + (f32)k * f.col_w - style.WindowPadding.x;
        if (set->min_max_lines) {
            ImGui::SetCursorPos(ImVec2(bar_x, c.start.y));
            draw_bars_layout(1.0f, c.pad_y);
            ImGui::SetCursorPos(ImVec2(bar_x + f.col_w - style.WindowPadding.x - 1.0f, c.start.y));
            draw_bars_layout(1.0f, c.pad_y);
        }
        ImGui::SetCursorPos(ImVec2(bar_x, c.start.y));
        draw_bars_layout(f.col_w - style.WindowPadding.x, c.pad_y);
    }
    ImGui::SetCursorPos(reach);
}

// r is the row in the matrices in either case. self_row marks the copy above the list, which needs
// a kept slot of its own: the same r can be drawn again in the list, at another place.
static void player_row(buff_frame& f, agent* a, u32 r, bool self_row)
{
    const bufftable_settings* set = f.set;
    bufftable_state* s = f.s;
    const ImGuiStyle& style = ImGui::GetStyle();
    f32 pad_y = set->bar_padding[1];
    f32 row_h = ImGui::GetTextLineHeightWithSpacing() + 2.0f * pad_y;
    ImVec2 start = ImGui::GetCursorPos();
    // A row scrolled out of the list costs nothing but its height.
    if (!ImGui::IsRectVisible(ImVec2(f.lead_w + (f32)f.shown * f.col_w + 1.0f, row_h))) {
        // The cursor still moves on by a full row, so the scroll range is that of the whole list.
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
        ImGui::SetCursorPos(ImVec2(start.x, start.y + row_h));
        return;
    }
    // An agent that cannot be locked is left out without moving the cursor, and the next row takes
    // its place.
    if (!agent_lock(a))
        return;
    // d supplies the looks (name, profession, colours) and a the figures: in an anonymous table
    // the others show the shared area agent, while the own row keeps its own.
    agent* d = set->anonymous && a != f.self && g_combat.area_agent ? g_combat.area_agent : a;
    f32 x = start.x;
    f32 text_y = start.y + pad_y;
    bool open = !set->anonymous || a == f.self;

    // 1 to 3: index, icon, profession.
    if (!set->no_index_numbers) {
        ImGui::SetCursorPos(ImVec2(x, text_y));
        draw_index_label(ui_buffs(CCOL_BUFFS_INDEX_FRIEND), r + 1);
        x += f.index_w;
    }
    u32 profession, elite;
    agent_row_profession(a, d, &profession, &elite);
    if (!set->no_profession_icons) {
        draw_profession_icon(profession, elite, x, text_y);
        x += f.icon_w;
    }
    if (set->profession_text) {
        ImGui::SetCursorPos(ImVec2(x, text_y));
        const char* abbrev = prof_abbrev(profession, elite, g_core.lang_table);
        if (set->no_index_numbers)
            ImGui::TextColored(ui_buffs(CCOL_BUFFS_PROF_FRIEND), "(%s)", abbrev);
        else
            ImGui::Text("(%s)", abbrev);
        x += f.prof_w;
    }
    // 4 to 6: the name.
    if (!set->no_name) {
        ImGui::SetCursorPos(ImVec2(x, text_y));
        ImGui::PushStyleColor(ImGuiCol_Text, name_colour(f, a, d));
        draw_player_name(set->max_name_length, d);
        ImGui::PopStyleColor();
        if (open && ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            f.open_detail = a;
            // Clears a column left by a cell clicked earlier, since a click on the name opens the
            // details without choosing a buff.
            f.open_column = -1;
        }
        if (open && ImGui::IsItemHovered()) {
            s->hovered_agent = a;
            f.name_hovered = true;
            name_tooltip(f, a);
        }
        x += f.name_w;
    }

    // 7: the cells.
    if (s->uptime_matrix && f.id_count) {
        bool row_hovered = row_hovered_at(start.y, row_h);
        row_cells cells;
        cells.a = a;
        cells.r = r;
        cells.x = x;
        cells.start = start;
        cells.text_y = text_y;
        cells.pad_y = pad_y;
        cells.row_hovered = row_hovered;
        cells.open = open;
        cells.text_colour = ImGui::GetColorU32(ui_buffs(a->counts_active ? CCOL_BUFFS_TABLE_COMBAT : CCOL_BUFFS_TABLE_OOC));
        agent_bar_colours(d, set->bar_by_subgroup != 0, &cells.bar_colour, &cells.second_colour);
        // The row of the cell hovered last is drawn afresh, because that cell has the highlight
        // colour, which the key does not hold. An id of a subgroup cell gives a row beyond the
        // players and matches none.
        u32 hovered_row = s->hovered_cell != BUFFTABLE_CELL_NONE ? s->hovered_cell / BUFFTABLE_CELL_ROW_STRIDE : ~0u;
        bool keepable = bufftable_keep_rows && !ImGui::GetCurrentContext()->LogEnabled && !row_hovered &&
                        hovered_row != r && f.col_w - style.WindowPadding.x > 0.0f;
        ImVec2 reach(-FLT_MAX, -FLT_MAX);
        if (!keepable) {
            cells_draw(f, cells, &reach);
        } else {
            row_kept* kept = row_kept_slot(s, self_row ? AREA_PLAYERS_MAX : r);
            row_key key;
            row_key_fill(f, cells, &key);
            ImDrawList* list = ImGui::GetWindowDrawList();
            // The key is compared first; a kept block is appended only on a match. If the replay
            // fails, the row is drawn like one that changed.
            if (geometry_keys_same(&key, &kept->key, row_key_bytes(key)) && geometry_replay(&kept->geometry, list)) {
                cells_lay_out(f, cells, kept->reach);
                bufftable_rows_replayed++;
            } else {
                // The mark is taken before the cells are drawn, so that geometry_keep can tell
                // what they added to the list.
                geometry_place mark = geometry_mark_take(list);
                cells_draw(f, cells, &reach);
                if (geometry_keep(&kept->geometry, list, mark)) {
                    // Key and reach are stored only along with a block that was kept, and only the
                    // bytes in use are copied.
                    memcpy((void*)&kept->key, &key, row_key_bytes(key));
                    kept->reach = reach;
                }
            }
        }
    } else {
        ImGui::SetCursorPos(ImVec2(x, text_y));
        ImGui::TextUnformatted(" ");
    }
    // 8: the next row.
    ImGui::SetCursorPos(ImVec2(start.x, start.y + row_h));
    // The empty item makes the window's content reach to the end of the row. It also moves the
    // cursor by the item spacing, so the position is set once more.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::SetCursorPos(ImVec2(start.x, start.y + row_h));
    agent_unlock(a);
}

// The 1-based position of the agent in the sorted list (1 when missing).
static u32 position_of(const buff_frame& f, const agent* a)
{
    for (u32 i = 0; i < f.count; i++)
        if (f.list[i] == a)
            return i + 1;
    return 1;
}

static void player_rows(buff_frame& f)
{
    const bufftable_settings* set = f.set;
    bool self_listed = f.self != g_combat.null_agent && agent_list_holds(f.list, f.count, f.self);
    if (set->self_on_top && f.count >= 2 && self_listed) {
        // Drawn before the child window begins, so it stays in place while the list scrolls.
        // position_of counts from 1, the row index from 0.
        player_row(f, f.self, position_of(f, f.self) - 1, true);
        ImGui::PushStyleColor(ImGuiCol_Separator, ui_buffs(CCOL_BUFFS_TABLE_SEPARATOR));
        ImGui::Separator();
        ImGui::PopStyleColor();
    }
    // The hidden own row takes no height: ten players with the own row hidden and at most eight
    // shown give 9, then 8.
    i32 hidden_self = set->self_on_top && set->hide_self ? 1 : 0;
    i32 rows = (i32)counted_rows(f) - hidden_self;
    if (set->max_displayed < rows)
        rows = set->max_displayed;
    // One line is needed for the "no players" text, and ImGui would read a child height of 0 as
    // all the space left.
    if (rows < 1)
        rows = 1;
    f32 row_h = ImGui::GetTextLineHeightWithSpacing() + 2.0f * set->bar_padding[1];
    ImGuiWindowFlags flags = set->no_scroll_bar ? ImGuiWindowFlags_NoScrollbar : 0;
    ImGui::BeginChild("###buffsplist", ImVec2(0.0f, row_h * (f32)rows), false, flags);
    // The list is a child window, to ImGui a window of its own, so the options are called here as
    // well as for the outer window.
    bufftable_options(f.p);
    if (f.count == 0) {
        ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", ui_text(TEXT_NO_PLAYERS));
    } else {
        // A player alone in the list is not hidden, since no copy is drawn above the list then.
        bool skip_self = set->self_on_top && set->hide_self && f.count >= 2;
        for (u32 r = 0; r < f.count; r++) {
            agent* a = f.list[r];
            if (set->subgroup_only && a->subgroup != f.self->subgroup)
                continue;
            if (skip_self && a == f.self)
                continue;
            // r stays the position in the full list when rows are skipped; the shown numbers then
            // have gaps, but the matrix row is right.
            player_row(f, a, r, false);
        }
    }
    ImGui::EndChild();
}

// ---- step 17: subgroup averages ----------------------------------------------------------------------

static void subgroup_rows(buff_frame& f, bool after_players)
{
    const bufftable_settings* set = f.set;
    bufftable_state* s = f.s;
    const ImGuiStyle& style = ImGui::GetStyle();
    if (after_players)
        ImGui::Spacing();
    f32 pad_y = set->bar_padding[1];
    f32 row_h = ImGui::GetTextLineHeightWithSpacing() + 2.0f * pad_y;
    // The averages get a scale of their own, because the largest average can lie well below the
    // largest single player.
    f32 scale[AREA_BUFFS_MAX] = {};
    if (s->subgroup_matrix && f.id_count) {
        for (u32 k = 0; k < f.shown; k++) {
            u32 c = f.columns[k];
            f32 top = 0.0f;
            for (u32 g = 0; g < AREA_SUBGROUPS; g++) {
                if (s->subgroup_sizes[g] <= 0.0f)
                    continue;
                // The matrix holds the subgroup's sum: a sum of 2.5 over 5 players is an average
                // of 0.5. Empty subgroups are skipped before the division.
                f32 a = s->subgroup_matrix[(size_t)g * f.id_count + c] / UPTIME_SCALE / s->subgroup_sizes[g];
                if (a > top)
                    top = a;
            }
            scale[k] = bufftable_column_scale(set, top, bufftable_nominal(set, f.list_index, c));
        }
    }
    u16 own = f.self->subgroup;
    ImVec4 bar_colour, second_colour;
    agent_bar_colours(f.self, true, &bar_colour, &second_colour);
    for (u32 g = 0; g < AREA_SUBGROUPS; g++) {
        f32 players = s->subgroup_sizes[g];
        if (players <= 0.0f)
            continue;
        ImVec2 start = ImGui::GetCursorPos();
        f32 text_y = start.y + pad_y;
        bool row_hovered = row_hovered_at(start.y, row_h);
        ImVec4 label = ui_buffs(g == own ? CCOL_BUFFS_NAME_SELF : CCOL_BUFFS_NAME_FRIEND);
        if (set->name_by_subgroup && own < SUBGROUP_COLOURS)
            label = ui_opaque(g_core.settings.sq_b_colours[own]);
        ImGui::SetCursorPos(ImVec2(start.x + f.index_w + f.icon_w + f.prof_w, text_y));
        draw_index_label(label, g);
        f32 x = start.x + f.lead_w;
        for (u32 k = 0; s->subgroup_matrix && f.id_count && k < f.shown; k++) {
            u32 c = f.columns[k];
            f32 a = s->subgroup_matrix[(size_t)g * f.id_count + c] / UPTIME_SCALE / players;
            // A zero average leaves its place blank unless the setting asks for zeros; the cells
            // after it keep their columns because their x comes from k.
            if (!set->show_zero_columns && a == 0.0f)
                continue;
            f32 cell_x = x + (f32)k * f.col_w;
            if (!set->no_bars) {
                ImGui::SetCursorPos(ImVec2(cell_x - style.WindowPadding.x, start.y));
                draw_bars_coloured(bar_colour, second_colour, bufftable_fraction(a, scale[k]), 0.0f,
                                   f.col_w - style.WindowPadding.x, pad_y);
            }
            char scratch[BUFFTABLE_TEXT_BYTES];
            // cell_text_for expects a value in the matrix's scale, so the average is multiplied
            // back. The slots used lie behind those of the player rows.
            cell_view text = cell_text_for(s, (size_t)(AREA_PLAYERS_MAX + g) * AREA_BUFFS_MAX + c, a * UPTIME_SCALE,
                                           scratch, sizeof scratch);
            u32 id = bufftable_subgroup_cell_id(c, g);
            ImVec4 colour = ui_buffs(id == s->hovered_cell ? CCOL_BUFFS_SELECTED : CCOL_BUFFS_TABLE_COMBAT);
            if (cell_draw(f, ImVec2(cell_x, text_y), text, ImGui::GetColorU32(colour), row_hovered)) {
                s->hovered_cell = id;
                f.cell_hovered = true;
                ImGui::BeginTooltip();
                // The sum in percent and the number of players behind the average: 0.5 over 5
                // players shows "250 / 5".
                ImGui::Text("%.0f / %.0f", a * 100.0f * players, players);
                ImGui::Spacing();
                ImGui::TextColored(ui_kel(CCOL_MGREY), "id %u", f.ids[c]);
                ImGui::EndTooltip();
            }
        }
        ImGui::SetCursorPos(ImVec2(start.x, start.y + row_h));
    }
    ImVec2 end = ImGui::GetCursorPos();
    // The blank text below is an item and makes the window grow to include this gap; moving the
    // cursor alone would not be enough.
    ImGui::SetCursorPos(ImVec2(end.x, end.y + style.ItemSpacing.y + 1.0f + 2.0f * pad_y));
    ImGui::TextUnformatted(" ");
}

// ---- the draw ----------------------------------------------------------------------------------------

static void frame_body(buff_frame& f, const char* title_text)
{
    const bufftable_settings* set = f.set;
    // Without simulation there are no figures to show, so only the notice is drawn.
    if (g_combat.map_simoff) {
        ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", ui_text(TEXT_SIMULATION_DISABLED));
        f.s->hovered_agent = nullptr;
        return;
    }
    // Skipped when there is no title bar to draw on or when the three groups of buttons are
    // switched off.
    if (!set->no_title_bar && !(set->no_title_inout && set->no_title_lists && set->no_title_method))
        title_bar_buttons(f, title_text);
    if (!set->hide_header)
        header_row(f);
    bool players = !set->subgroup_average_only;
    if (players)
        player_rows(f);
    if (set->subgroup_average)
        subgroup_rows(f, players);
}

// The Area Graphs window on one buff: its chosen buff and the buff graph of
// the window's side.
static void graphs_open_on(u32 buff, bool incoming)
{
    panel* squad = panel_find(&g_panels, panel_kinds[PANEL_KIND_GRAPHS].id);
    if (!squad)
        return;
    graphs_settings* gs = graphs_settings_get(squad);
    gs->buff = buff;
    // Only the graph of the window's side is switched on; the other side's setting stays as it
    // was.
    if (incoming)
        gs->buff_in = 1;
    else
        gs->buff_out = 1;
    // Forgets the time of the last build, so that the graphs are not held back by the rebuild
    // interval with the old buff's data. The size test makes sure the state is a full graphs
    // state.
    if (squad->state_size >= GRAPHS_STATE_BYTES)
        ((graphs_state*)squad->state)->last_build = 0;
    squad->visible = 1;
}

void bufftable_draw(panel* p)
{
    // 1, 2. Without the combat context (a registry on its own) there is no
    // list to lock.
    if (!bufftable_is_shown(p) || !g_combat.null_agent)
        return;
    bufftable_settings_normalise(p);
    buff_frame f = {};
    f.p = p;
    f.set = bufftable_settings_get(p);
    f.s = bufftable_state_get(p);
    f.open_column = -1;
    f.header_click = -1;
    bufftable_settings* set = f.set;
    // A zeroed state would name cell (0, 0) as hovered in the first frame.
    if (!f.s->drawn) {
        f.s->hovered_cell = BUFFTABLE_CELL_NONE;
        f.s->drawn = 1;
    }

    // 3
    ImVec2 padding(set->window_padding[0], set->window_padding[1]);
    if (padding.x != 0.0f || padding.y != 0.0f) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
        f.padding_pushed = true;
    }
    // Kept in a variable because bufftable_options runs between push and pop: if the setting
    // changed there, the two would no longer match.
    bool background = set->no_background != 0;
    if (background)
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ui_kel(CCOL_TRANSPARENT));

    // 4 to 7 under the agent-list lock, held until End.
    cs_enter(&g_combat.agent_list_lock);
    // Taken once the lock is held, so waiting for it is not measured.
    u64 locked_at = time_qpc(NS_PER_SECOND);
    f.self = self_agent(&g_combat);
    frame_list(f);
    frame_matrices(f);

    // 8, 9
    frame_widths(f);
    f32 width = window_width(f);
    char title[BUFFTABLE_TEXT_BYTES];
    frame_title(f, title, sizeof title);
    wnd_compose_title(p, title);

    // 10, 11: the close button hides the window on this map kind only.
    bool title_style = wnd_title_style_push(set->title_window_style != 0);
    // The same lowest and highest width fixes the width; the height is left to the automatic
    // resize.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 1.0f), ImVec2(width, WINDOW_HEIGHT_MAX));
    ImGuiWindowFlags flags = wnd_begin_flags(p) | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollWithMouse;
    if (set->no_title_bar)
        flags |= ImGuiWindowFlags_NoTitleBar;
    wnd_begin_map_window(p, flags, title_style, f.s->wvw_byte, f.s->pve_byte);
    // The padding belongs to this window's contents, not to what the options draw, so it is off
    // the stack during that call. It goes back for the child list, and the tooltips expect it
    // there.
    if (f.padding_pushed)
        ImGui::PopStyleVar();
    bufftable_options(p);
    if (f.padding_pushed)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);

    // 12 to 17
    cell_texts_begin(f.s);
    frame_body(f, title);

    // 18
    if (!f.name_hovered)
        f.s->hovered_agent = nullptr;
    // A hover lasts only while a cell confirms it in the frame; else the last cell would keep its
    // highlight and its row would be drawn afresh each time.
    if (!f.cell_hovered)
        f.s->hovered_cell = BUFFTABLE_CELL_NONE;
    ImGui::End();
    bufftable_last_lock_ns = time_qpc(NS_PER_SECOND) - locked_at;
    // The columns are turned into buff ids while the lock is still held; 0 means that nothing was
    // clicked.
    u32 clicked_buff = f.open_column >= 0 ? f.ids[f.open_column] : 0;
    u32 header_buff = f.header_click >= 0 ? f.ids[f.header_click] : 0;
    cs_leave(&g_combat.agent_list_lock);
    if (background)
        ImGui::PopStyleColor();
    if (f.padding_pushed)
        ImGui::PopStyleVar();

    // Outside the locks: both take the registry's.
    if (header_buff)
        graphs_open_on(header_buff, set->incoming != 0);
    if (f.open_detail) {
        // Without settings of its own: the first Area Stats window's.
        panel* detail = panel_open_detail(&g_panels, f.open_detail, nullptr);
        // Guards the cast: a missing panel, or one whose state is too small for detail_state, is
        // left alone.
        if (detail && detail->state_size >= sizeof(detail_state)) {
            auto* ds = (detail_state*)detail->state;
            ds->buffs = 1;
            ds->tab = 0;
            ds->incoming = set->incoming;
            ds->hide_scrollbar = set->no_scroll_bar;
            // After a click on a name clicked_buff is 0, and the details open without a filter.
            // The agent is locked again because its row lock ended with player_row; if that fails,
            // the filter is left as it was.
            if (clicked_buff && agent_lock(f.open_detail)) {
                // Stored one above the buff's id: buff 740 is kept as 741.
                f.open_detail->tables.series_buff = clicked_buff + 1;
                agent_unlock(f.open_detail);
                if (!ds->skills_filter)
                    ds->skills_filter = (char*)mem_alloc(DETAIL_TEXT_BYTES);
                const char* name = buff_name(clicked_buff);
                // The buff's name as the filter text; a buff without a name leaves it empty. The
                // buffer is made at the first use and then written over.
                snprintf(ds->skills_filter, DETAIL_TEXT_BYTES, "%s", name ? name : "");
            }
        }
    }
}
