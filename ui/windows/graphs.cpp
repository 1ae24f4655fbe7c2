#include "ui/windows/graphs.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/map_state.h"
#include "runtime/game_clock.h"
#include "combat/skill_table.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "stats/fight_records.h"
#include "stats/stat_columns.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/icons.h"
#include "ui/kept_geometry.h"
#include "runtime/memory.h"
#include "ui/widgets.h"
#include "ui/windows/plot_series.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

u64 graphs_last_lock_ns;

#define TEXT_AREA_GRAPHS 906
#define TEXT_SIMULATION_DISABLED 732
#define TEXT_NO_PLAYERS 322
#define TEXT_MAX 916
#define TEXT_SELECTED 952
#define TEXT_BUFF_OUT 913
#define TEXT_BUFF_IN 914
#define TEXT_HIDE_PROFESSIONS 927
#define TEXT_UNHIDE_ALL 928
#define TEXT_PROFESSION_FIRST 931 // guardian ... revenant: 931 to 939

#define WINDOW_MIN_W_EMS 40.0f
#define WINDOW_MIN_H_EMS 10.0f
// A plot of share 1 is at least this many font sizes high, and a plot of
// any share at least PLOT_FLOOR_EMS: below them a line's rise and fall
// cannot be read. The window's least height makes room for them, and the
// player list gives up rows (it scrolls) before they shrink.
#define PLOT_MIN_EMS 4.0f
#define PLOT_FLOOR_EMS 1.0f
// The label and the maximum share a line, this far apart.
#define LABEL_GAP_EMS 1.0f
#define WINDOW_MAX_W 6000.0f
#define WINDOW_MAX_H 2000.0f
#define ENTRY_NAME_CHARS 21.0f
#define CHECKBOX_EMS 1.5f
#define NS_PER_SECOND 1000000000
#define PROFESSIONS 10
#define NAME_CHARS_MAX 63

const graphs_stat graphs_stats[GRAPHS_SERIES] = {
    // label, flag, inverted, height
    {907, offsetof(graphs_settings, no_dps_out), 1, offsetof(graphs_settings, heights[0])},
    {908, offsetof(graphs_settings, dps_in), 0, offsetof(graphs_settings, heights[1])},
    {961, offsetof(graphs_settings, target_out), 0, offsetof(graphs_settings, target_out_height)},
    {962, offsetof(graphs_settings, target_in), 0, offsetof(graphs_settings, target_in_height)},
    {909, offsetof(graphs_settings, cleanse_out), 0, offsetof(graphs_settings, heights[2])},
    {910, offsetof(graphs_settings, cleanse_in), 0, offsetof(graphs_settings, heights[3])},
    {911, offsetof(graphs_settings, strip_out), 0, offsetof(graphs_settings, heights[4])},
    {912, offsetof(graphs_settings, strip_in), 0, offsetof(graphs_settings, heights[5])},
    {TEXT_BUFF_OUT, offsetof(graphs_settings, buff_out), 0, offsetof(graphs_settings, buff_out_height)},
    {TEXT_BUFF_IN, offsetof(graphs_settings, buff_in), 0, offsetof(graphs_settings, buff_in_height)},
};

ImVec4 ui_graphs(u32 index)
{
    return ui_colour(index < CCOL_GRAPHS_COUNT ? g_core.appearance.graphs_colours : nullptr, index);
}

graphs_settings* graphs_settings_get(panel* p)
{
    return (graphs_settings*)panel_params_get(p, GRAPHS_PARAMS_BYTES);
}

graphs_state* graphs_state_get(panel* p)
{
    return (graphs_state*)panel_state_get(p, GRAPHS_STATE_BYTES);
}

static f32* stat_height(graphs_settings* set, u32 k)
{
    return (f32*)((u8*)set + graphs_stats[k].height_offset);
}

void graphs_settings_normalise(panel* p)
{
    graphs_settings* set = graphs_settings_get(p);
    graphs_state_get(p);
    if (set->squad_rows < 1)
        set->squad_rows = GRAPHS_DEFAULT_ROWS;
    if (set->stride_ms < GRAPHS_STRIDE_MIN_MS)
        set->stride_ms = GRAPHS_STRIDE_MIN_MS;
    for (u32 k = 0; k < GRAPHS_SERIES; k++) {
        f32* h = stat_height(set, k);
        if (!std::isfinite(*h) || *h < GRAPHS_HEIGHT_MIN)
            *h = GRAPHS_HEIGHT_DEFAULT;
    }
    // Below one pixel a segment asks the pass for more points than any
    // screen shows (0.01 would be 190,000 of them).
    if (!std::isfinite(set->pixels_per_segment) || set->pixels_per_segment < 1.0f)
        set->pixels_per_segment = GRAPHS_PIXELS_DEFAULT;
    for (f32* a : {&set->unselected_alpha, &set->unhighlighted_alpha})
        if (!std::isfinite(*a) || *a <= 0.0f)
            *a = GRAPHS_ALPHA_DEFAULT;
    if (set->buff == 0)
        set->buff = GRAPHS_BUFF_DEFAULT;
}

bool graphs_stat_shown(const graphs_settings* set, u32 k)
{
    if (k >= GRAPHS_SERIES)
        return false;
    u8 b = *((const u8*)set + graphs_stats[k].flag_offset);
    return graphs_stats[k].inverted ? b == 0 : b != 0;
}

f32 graphs_stat_share(const graphs_settings* set, u32 k)
{
    f32 h = *(const f32*)((const u8*)set + graphs_stats[k].height_offset);
    if (!std::isfinite(h) || h < 0.0f)
        return 0.0f;
    f32 share = h / 100.0f;
    return share < 1.0f ? share : 1.0f;
}

i32 graphs_segments(f32 width, f32 pixels_per_segment)
{
    if (!std::isfinite(width) || width <= 0.0f || !std::isfinite(pixels_per_segment) || pixels_per_segment < 1.0f)
        return 0;
    f32 n = floorf(width / pixels_per_segment);
    return n > (f32)GRAPHS_SEGMENTS_MAX ? GRAPHS_SEGMENTS_MAX : (i32)n;
}

u64 graphs_time_at(u64 start, u64 end, f32 mouse_x, f32 left, f32 width)
{
    f32 f = width > 0.0f ? (mouse_x - left) / width : 0.0f;
    if (!(f > 0.0f))
        f = 0.0f;
    if (f > 1.0f)
        f = 1.0f;
    u64 span = end > start ? end - start : 0;
    return start + (u64)((f64)f * (f64)span);
}

void graphs_colour_pick(f32* out, u32 (*draw)(), const f32 (*taken)[4], u32 taken_count)
{
    for (u32 attempt = 0; attempt < GRAPHS_COLOUR_DRAWS; attempt++) {
        u32 r1 = draw(), r2 = draw(), r3 = draw();
        f32 p = (f32)(r1 % 7) / 10.0f + 0.13f, q = (f32)(r2 % 6) / 10.0f;
        u32 pick = r3 % 3;
        out[0] = pick == 2 ? 1.0f : p;
        out[1] = pick == 0 ? q : pick == 1 ? 1.0f : p;
        out[2] = pick == 0 ? 1.0f : q;
        out[3] = 1.0f;
        bool clash = false;
        for (u32 i = 0; i < taken_count && !clash; i++)
            clash = memcmp(taken[i], out, 4 * sizeof(f32)) == 0;
        if (!clash)
            return;
    }
}

static bool cursor_system(f32* x, f32* y)
{
    POINT pt;
    if (!GetCursorPos(&pt))
        return false;
    HWND window = g_core.render.game_window;
    if (window && !ScreenToClient(window, &pt))
        return false;
    *x = (f32)pt.x;
    *y = (f32)pt.y;
    return true;
}

bool (*graphs_cursor)(f32* x, f32* y) = cursor_system;

// ---- one draw ------------------------------------------------------------------------------------

struct graphs_frame {
    panel* p;
    graphs_settings* set;
    graphs_state* s;
    agent* self;
    agent* list[AREA_PLAYERS_MAX];
    u32 count;
    f32 top[GRAPHS_SERIES];
    f32 height[GRAPHS_SERIES];
    f32 width;
    f32 label_line;          // the height of the label line above each plot
    bool any_hovered;
};

static ImVec4 profession_colour(u32 profession)
{
    if (profession == 0)
        return ui_kel(CCOL_LGREY);
    if (profession < PROFESSIONS) {
        const f32* c = g_core.settings.prof_b_colours[profession];
        return ImVec4(c[0], c[1], c[2], c[3]);
    }
    return ui_kel(CCOL_MGREY);
}

static ImVec4 opaque(ImVec4 c)
{
    c.w = 1.0f;
    return c;
}

static bool profession_hidden(const graphs_frame& f, const agent* a)
{
    return a->profession > 0 && a->profession < PROFESSIONS && f.s->hidden_professions[a->profession];
}

static ImVec4 line_colour(const graphs_frame& f, const agent* a, f32 alpha)
{
    ImVec4 c = profession_colour(a->profession);
    if (a->profession > 0 && a->profession < PROFESSIONS)
        c.w = 1.0f;
    if (f.set->by_subgroup && a->subgroup < SUBGROUP_COLOURS) {
        const f32* s = g_core.settings.sq_b_colours[a->subgroup];
        c = ImVec4(s[0], s[1], s[2], 1.0f);
    }
    if (f.set->unique_colours && a->graph_colour[3] > 0.0f)
        c = ImVec4(a->graph_colour[0], a->graph_colour[1], a->graph_colour[2], 1.0f);
    c.w *= alpha;
    return c;
}

// The colours already given to listed and departed agents.
static u32 taken_colours(const graphs_frame& f, const agent* except, f32 (*out)[4], u32 capacity)
{
    u32 n = 0;
    for (u32 i = 0; i < f.count && n < capacity; i++)
        if (f.list[i] != except && f.list[i]->graph_colour[3] > 0.0f)
            memcpy(out[n++], f.list[i]->graph_colour, 4 * sizeof(f32));
    pool* departed = g_combat.departed;
    if (departed) {
        pool_lock(departed);
        pool_iter it;
        for (auto* d = (departed_agent*)pool_first(departed, &it); d && n < capacity;
             d = (departed_agent*)pool_next(departed, &it))
            if (d->graph_colour[3] > 0.0f)
                memcpy(out[n++], d->graph_colour, 4 * sizeof(f32));
        pool_unlock(departed);
    }
    return n;
}

#define TAKEN_COLOURS_MAX 256

static void colours_assign(graphs_frame& f)
{
    if (!f.set->unique_colours)
        return;
    for (u32 i = 0; i < f.count; i++) {
        agent* a = f.list[i];
        if (a->graph_colour[3] > 0.0f)
            continue;
        static f32 taken[TAKEN_COLOURS_MAX][4];
        u32 n = taken_colours(f, a, taken, TAKEN_COLOURS_MAX);
        graphs_colour_pick(a->graph_colour, xorshift96, taken, n);
    }
}

static f32* series_of(const graphs_state* s, u32 entry, u32 k)
{
    u64 record = sizeof(u64) + (u64)GRAPHS_SERIES * s->points * sizeof(f32);
    u8* at = s->data + sizeof(graphs_data_header) + entry * record;
    return (f32*)(at + sizeof(u64)) + (u64)k * s->points;
}

static agent* entry_agent(const graphs_state* s, u32 entry)
{
    u64 record = sizeof(u64) + (u64)GRAPHS_SERIES * s->points * sizeof(f32);
    return (agent*)(uintptr_t) * (const u64*)(s->data + sizeof(graphs_data_header) + entry * record);
}

u32 graphs_line_points(const f32* values, u32 n, f32 top, ImVec2 min, ImVec2 size, ImVec2* out)
{
    f32 inv = top > 0.0f ? 1.0f / top : 1.0f;
    u32 m = 0;
    for (u32 i = 0; i < n; i++) {
        f32 v = values[i] * inv;
        v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        if (v != v)
            v = 0.0f;
        ImVec2 q(min.x + size.x * (f32)i / (f32)(n - 1), min.y + size.y * (1.0f - v));
        // A point between two at its own height only lengthens a straight
        // run: the run keeps its ends.
        if (m >= 2 && out[m - 1].y == q.y && out[m - 2].y == q.y) {
            out[m - 1] = q;
            continue;
        }
        out[m++] = q;
    }
    return m;
}

// A line no one interacts with, drawn as one polyline through the points
// PlotLines would join (the frame less its padding, the first value at the
// left edge and the last at the right): the same picture at half the
// vertices and without an item per line, which fifty players in ten graphs
// could not afford. Flat runs (a graph of cleanses is mostly 0) are drawn
// from their ends.
//
// The lines change only when the pass brings new data (every 950 ms or
// more), another player's series takes the slot (the hovered, selected or
// own line), or the graph moves, resizes or changes colour: each line's
// vertices are kept with what shaped them and appended again while that is
// the same.
struct line_key {
    const u8* data;
    const f32* values;       // the series drawn: the player and the statistic within the data
    u32 serial, points;
    u32 n;
    f32 top;
    ImVec2 min, inner;
    ImU32 colour;
    ImDrawListFlags list_flags;
    f32 fringe;
    ImVec2 white_uv;
    ImVec4 line_uv;
    ImVec2 padding;
};

struct line_kept {
    line_key key;
    kept_geometry geometry;
};

#define KEPT_LINES (GRAPHS_SERIES * AREA_PLAYERS_MAX)

bool graphs_keep_lines = true;
u64 graphs_lines_replayed;

// The one Area Graphs window's kept lines, made at its first draw and kept
// for the process: the panel is never destroyed.
static line_kept* kept_lines;

// What shapes a line of the n values scaled to top at min, over inner.
static void line_key_fill(line_key* key, const graphs_state* s, const f32* values, u32 n, f32 top, ImVec2 min,
                          ImVec2 inner, ImU32 colour, const ImDrawList* list)
{
    memset((void*)key, 0, sizeof *key);
    key->data = s->data;
    key->values = values;
    key->serial = s->data_serial;
    key->points = s->points;
    key->n = n;
    key->top = top;
    key->min = min;
    key->inner = inner;
    key->colour = colour;
    key->list_flags = list->Flags;
    key->fringe = list->_FringeScale;
    key->white_uv = list->_Data->TexUvWhitePixel;
    key->line_uv = list->_Data->TexUvLines[1];
}

static void polyline(const graphs_state* s, u32 k, u32 entry, const f32* values, u32 n, f32 top, ImVec2 size,
                     ImVec4 colour)
{
    if (n < 2)
        return;
    static ImVec2 points[GRAPHS_SEGMENTS_MAX + 1];
    if (n > GRAPHS_SEGMENTS_MAX + 1)
        n = GRAPHS_SEGMENTS_MAX + 1;
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    ImVec2 min = ImGui::GetCursorScreenPos();
    min.x += pad.x;
    min.y += pad.y;
    ImVec2 inner(size.x - 2.0f * pad.x, size.y - 2.0f * pad.y);
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImU32 col = ImGui::GetColorU32(colour);
    line_kept* kept = nullptr;
    line_key key;
    if (graphs_keep_lines && k < GRAPHS_SERIES && entry < AREA_PLAYERS_MAX) {
        if (!kept_lines)
            kept_lines = (line_kept*)mem_alloc(KEPT_LINES * sizeof(line_kept));
        kept = &kept_lines[k * AREA_PLAYERS_MAX + entry];
        line_key_fill(&key, s, values, n, top, min, inner, col, list);
        if (geometry_keys_same(&key, &kept->key, sizeof key) && geometry_replay(&kept->geometry, list)) {
            graphs_lines_replayed++;
            return;
        }
    }
    geometry_place mark = geometry_mark_take(list);
    u32 m = graphs_line_points(values, n, top, min, inner, points);
    list->AddPolyline(points, (int)m, col, ImDrawFlags_None, 1.0f);
    if (kept && geometry_keep(&kept->geometry, list, mark))
        memcpy((void*)&kept->key, &key, sizeof key);
}

// The lines that are items (the interactive player's, the selected and the
// hovered one) are PlotLines: while the pointer is off the plot, so that
// there is no tooltip and no hovered segment, the item is laid out and
// hover-tested by PlotLines itself, given one value (below two it draws no
// segment), and the segments PlotLines would draw come from the kept copy
// or are drawn here as it draws them. With the pointer on the plot it is
// the whole PlotLines.
#define PLOT_ROLES 3
#define KEPT_PLOTS (GRAPHS_SERIES * PLOT_ROLES)

static line_kept* kept_plots;

// PlotLines's segments over the frame at the cursor, scaled 0 to top, in
// colour, none of them hovered.
static void plot_segments(const f32* values, u32 n, f32 top, ImVec2 size, ImU32 colour)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImVec2 inner_min(at.x + style.FramePadding.x, at.y + style.FramePadding.y);
    ImVec2 inner_max(at.x + size.x - style.FramePadding.x, at.y + size.y - style.FramePadding.y);
    int count = (int)n;
    int res_w = ImMin((int)size.x, count) - 1;
    int item_count = count - 1;
    const f32 scale_min = 0.0f, scale_max = top;
    f32 t_step = 1.0f / (f32)res_w;
    f32 inv_scale = scale_min == scale_max ? 0.0f : 1.0f / (scale_max - scale_min);
    f32 t0 = 0.0f;
    ImVec2 tp0(t0, 1.0f - ImSaturate((values[0] - scale_min) * inv_scale));
    for (int i = 0; i < res_w; i++) {
        f32 t1 = t0 + t_step;
        int v1_idx = (int)(t0 * (f32)item_count + 0.5f);
        f32 v1 = values[(v1_idx + 1) % count];
        ImVec2 tp1(t1, 1.0f - ImSaturate((v1 - scale_min) * inv_scale));
        ImVec2 pos0(inner_min.x + (inner_max.x - inner_min.x) * tp0.x, inner_min.y + (inner_max.y - inner_min.y) * tp0.y);
        ImVec2 pos1(inner_min.x + (inner_max.x - inner_min.x) * tp1.x, inner_min.y + (inner_max.y - inner_min.y) * tp1.y);
        list->AddLine(pos0, pos1, colour);
        t0 = t1;
        tp0 = tp1;
    }
}

static void plot_line(const graphs_state* s, u32 slot, const char* id, const f32* values, u32 n, f32 top, ImVec2 size,
                      ImVec4 colour, ImVec4 hovered, bool interactive)
{
    ImVec2 at = ImGui::GetCursorScreenPos();
    bool pointer_on = ImGui::IsMouseHoveringRect(at, ImVec2(at.x + size.x, at.y + size.y), false);
    if (!graphs_keep_lines || pointer_on || n < 2 || slot >= KEPT_PLOTS || size.x < 2.0f) {
        plot_series(id, values, n, top, size, colour, hovered, interactive, false);
        return;
    }
    if (!kept_plots)
        kept_plots = (line_kept*)mem_alloc(KEPT_PLOTS * sizeof(line_kept));
    line_kept* kept = &kept_plots[slot];
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImU32 col = ImGui::GetColorU32(colour);
    line_key key;
    line_key_fill(&key, s, values, n, top, at, size, col, list);
    key.padding = ImGui::GetStyle().FramePadding;
    plot_series(id, values, 1, top, size, colour, hovered, interactive, false);
    if (geometry_keys_same(&key, &kept->key, sizeof key) && geometry_replay(&kept->geometry, list)) {
        graphs_lines_replayed++;
        return;
    }
    geometry_place mark = geometry_mark_take(list);
    plot_segments(values, n, top, size, col);
    if (geometry_keep(&kept->geometry, list, mark))
        memcpy((void*)&kept->key, &key, sizeof key);
}

// Range selection over the graph's rectangle: a click starts a range (or
// clears the one there is), the release ends it.
static void range_select(graphs_frame& f, const ImRect& rect)
{
    graphs_state* s = f.s;
    if (!ImGui::IsMouseHoveringRect(rect.Min, rect.Max) || !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        return;
    f32 mx, my;
    bool have = graphs_cursor(&mx, &my);
    (void)my;
    f32 left = rect.Min.x, width = rect.GetWidth();
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) {
        if (!s->selection_start && !s->selection_end) {
            if (have)
                s->selection_start = graphs_time_at(s->graph_start, s->graph_end, mx, left, width);
        } else {
            s->selection_start = s->selection_end = 0;
        }
    }
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && s->selection_start && !s->selection_end && have) {
        u64 end = graphs_time_at(s->graph_start, s->graph_end, mx, left, width);
        if (end == s->selection_start) {
            s->selection_start = s->selection_end = 0;
        } else if (end < s->selection_start) {
            s->selection_end = s->selection_start;
            s->selection_start = end;
        } else {
            s->selection_end = end;
        }
    }
}

// The texts of the first graph's label line, after the label and the
// maximum (which end at left_end): the selected range, centred unless that
// reaches the maximum, and the range's duration at the right.
static void first_graph_texts(graphs_frame& f, ImVec2 at, f32 left_end)
{
    graphs_state* s = f.s;
    const ImGuiStyle& style = ImGui::GetStyle();
    char a[64], b[64], text[GRAPHS_TEXT_BYTES];
    f32 taken = left_end;
    if (!f.set->no_rolling && s->selection_end) {
        u64 base = s->graph_start;
        fmt_duration((f32)((f64)(s->selection_start > base ? s->selection_start - base : 0) / 1000.0), a, sizeof a, 0,
                     1, 0);
        fmt_duration((f32)((f64)(s->selection_end > base ? s->selection_end - base : 0) / 1000.0), b, sizeof b, 0, 1,
                     0);
        snprintf(text, sizeof text, "%s: %s - %s", ui_text(TEXT_SELECTED), a, b);
        f32 w = ImGui::CalcTextSize(text).x;
        f32 x = at.x + (f.width - w) / 2.0f;
        if (x < taken + style.ItemSpacing.x)
            x = taken + style.ItemSpacing.x;
        ImGui::SetCursorPos(ImVec2(x, at.y));
        ImGui::TextUnformatted(text);
        taken = x + w;
    }
    if (f.set->combat_time) {
        u64 start = s->graph_start < s->graph_end ? s->graph_start : s->graph_end;
        fmt_duration((f32)((f64)(s->graph_end - start) / 1000.0), text, sizeof text, 0, 1, 0);
        f32 x = at.x + f.width - ImGui::CalcTextSize(text).x - style.ItemSpacing.x;
        if (x < taken + style.ItemSpacing.x)
            x = taken + style.ItemSpacing.x;
        ImGui::SetCursorPos(ImVec2(x, at.y));
        ImGui::TextUnformatted(text);
    }
}

// The label line of graph k at the cursor: the label and, on the same line,
// the maximum (a click on it clears the selected agent); the first graph's
// line also holds the range texts. The line lies above the plot, so that no
// text covers a line.
static void graph_label_line(graphs_frame& f, u32 k, f32 top, bool first)
{
    const graphs_settings* set = f.set;
    ImVec2 at = ImGui::GetCursorPos();
    char label[GRAPHS_TEXT_BYTES];
    if (k >= 8) {
        skill_row* row = skill_row_get(&g_combat, set->buff);
        snprintf(label, sizeof label, "%s (%s)", ui_text(graphs_stats[k].label), row && row->name ? row->name : "-");
    } else {
        snprintf(label, sizeof label, "%s", ui_text(graphs_stats[k].label));
    }
    ImGui::TextUnformatted(label);
    f32 x = at.x + ImGui::CalcTextSize(label).x + ImGui::GetFontSize() * LABEL_GAP_EMS;
    char number[64], text[GRAPHS_TEXT_BYTES];
    fmt_number(top, number, sizeof number, 0, 0);
    snprintf(text, sizeof text, "%s: %s", ui_text(TEXT_MAX), number);
    ImGui::SetCursorPos(ImVec2(x, at.y));
    ImGui::TextUnformatted(text);
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
        f.s->selected_agent = nullptr;
    if (first)
        first_graph_texts(f, at, x + ImGui::CalcTextSize(text).x);
}

// Graph k: its label line, then a plot plot_h high below it.
static void one_graph(graphs_frame& f, u32 k, f32 plot_h, agent* interactive, bool first)
{
    const graphs_settings* set = f.set;
    graphs_state* s = f.s;
    ImVec2 line_at = ImGui::GetCursorPos();
    ImVec2 size(f.width, plot_h > 0.0f ? plot_h : 0.0f);
    if (size.x < 1.0f || size.y < 1.0f)
        return;
    f32 top = s->data ? ((const graphs_data_header*)s->data)->maxima[k] : 0.0f;
    graph_label_line(f, k, top, first);
    ImVec2 origin(line_at.x, line_at.y + f.label_line);
    ImGui::SetCursorPos(origin);
    // The plot's rectangle is the region a range is dragged on: an item of
    // its own, so that a drag over it selects rather than moves the window,
    // and the lines drawn over it keep their hover.
    char id[64];
    snprintf(id, sizeof id, "###sqrange%u", k);
    ImGui::InvisibleButton(id, size);
    ImGui::SetItemAllowOverlap();
    ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::SetCursorPos(origin);
    static const f32 zeros[2] = {0.0f, 0.0f};
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ui_kel(CCOL_TRANSPARENT));
    ImGui::PushStyleColor(ImGuiCol_PlotLines, ui_kel(CCOL_MGREY));
    ImGui::PushStyleColor(ImGuiCol_PlotLinesHovered, ui_kel(CCOL_MGREY));
    ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
    ImGui::PlotLines("###sqbg", zeros, 2, 0, nullptr, 0.0f, 1.0f, size);
    ImGui::PopItemFlag();
    ImGui::PopStyleColor(3);
    ImGui::SetCursorPos(origin);

    f32 alpha = 1.0f;
    if (s->selected_agent)
        alpha = set->unselected_alpha / 100.0f;
    else if (s->hovered_agent)
        alpha = set->unhighlighted_alpha / 100.0f;
    if (alpha > 1.0f)
        alpha = 1.0f;
    f32 scale = top > 1.0f ? top : 1.0f;
    u32 entries = s->data ? s->agent_count : 0;
    for (u32 j = 0; j < entries; j++) {
        agent* a = entry_agent(s, j);
        if (!a || !agent_list_holds(f.list, f.count, a) || a->graph_hidden || profession_hidden(f, a) ||
            a == s->hovered_agent || a == s->selected_agent)
            continue;
        if (a != interactive) {
            polyline(s, k, j, series_of(s, j, k), s->points, scale, size, line_colour(f, a, alpha));
            continue;
        }
        snprintf(id, sizeof id, "###sq%upl%u", k, j);
        plot_line(s, k * PLOT_ROLES, id, series_of(s, j, k), s->points, scale, size, line_colour(f, a, alpha),
                  ui_kel(CCOL_WHITE), true);
    }
    for (u32 pass = 0; pass < 2; pass++) {
        agent* a = pass == 0 ? s->selected_agent : s->hovered_agent;
        if (!a || a->graph_hidden || profession_hidden(f, a))
            continue;
        for (u32 j = 0; j < entries; j++) {
            if (entry_agent(s, j) != a)
                continue;
            ImVec4 colour = pass == 0 ? (set->keep_selected_colour ? opaque(profession_colour(a->profession))
                                                                   : ui_graphs(CCOL_GRAPHS_NAME_SELECTED))
                                      : ui_graphs(CCOL_GRAPHS_NAME_HIGHLIGHT);
            ImVec4 hovered = a->profession < PROFESSIONS ? opaque(profession_colour(a->profession)) : ui_kel(CCOL_MGREY);
            snprintf(id, sizeof id, pass == 0 ? "###sqsel%u" : "###sqhig%u", k);
            plot_line(s, k * PLOT_ROLES + 1 + pass, id, series_of(s, j, k), s->points, scale, size, colour, hovered,
                      a == interactive);
            break;
        }
    }
    range_select(f, rect);
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + size.y));
}

// ---- the player list ---------------------------------------------------------------------------------

static ImVec4 entry_colour(const graphs_frame& f, const agent* a)
{
    ImVec4 c = ui_kel(CCOL_LGREY);
    if (a->profession > 0 && a->profession < PROFESSIONS)
        c = opaque(profession_colour(a->profession));
    if (f.set->by_subgroup && a->subgroup < SUBGROUP_COLOURS) {
        const f32* s = g_core.settings.sq_b_colours[a->subgroup];
        c = ImVec4(s[0], s[1], s[2], 1.0f);
    }
    if (f.set->unique_colours && a->graph_colour[3] > 0.0f)
        c = ImVec4(a->graph_colour[0], a->graph_colour[1], a->graph_colour[2], 1.0f);
    if (a == f.s->selected_agent)
        c = ui_graphs(CCOL_GRAPHS_NAME_SELECTED);
    if (a == f.s->hovered_agent)
        c = ui_graphs(CCOL_GRAPHS_NAME_HIGHLIGHT);
    if (profession_hidden(f, a))
        c = ui_kel(CCOL_LGREY);
    if (a->graph_hidden)
        c = ui_kel(CCOL_MGREY);
    return c;
}

static void unhide_all(graphs_frame& f)
{
    memset(f.s->hidden_professions, 0, sizeof f.s->hidden_professions);
    for (u32 i = 0; i < f.count; i++)
        f.list[i]->graph_hidden = 0;
    pool* departed = g_combat.departed;
    if (!departed)
        return;
    pool_lock(departed);
    pool_iter it;
    for (auto* d = (departed_agent*)pool_first(departed, &it); d; d = (departed_agent*)pool_next(departed, &it))
        d->graph_hidden = 0;
    pool_unlock(departed);
}

static void list_popup(graphs_frame& f)
{
    if (!ImGui::BeginPopupContextWindow("###pconfplayersel", ImGuiPopupFlags_MouseButtonRight))
        return;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_HIDE_PROFESSIONS));
    char label[GRAPHS_TEXT_BYTES];
    for (u32 k = 1; k < PROFESSIONS; k++) {
        snprintf(label, sizeof label, "%s###sqprof%u", ui_text(TEXT_PROFESSION_FIRST + k - 1), k);
        bool on = f.s->hidden_professions[k] != 0;
        if (ImGui::Checkbox(label, &on))
            f.s->hidden_professions[k] = on ? 1 : 0;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, 1.0f));
    snprintf(label, sizeof label, "%s###squnhide", ui_text(TEXT_UNHIDE_ALL));
    if (ImGui::Button(label))
        unhide_all(f);
    ImGui::PopStyleVar(2);
    ImGui::EndPopup();
}

static void player_list(graphs_frame& f, f32 list_h, f32 entry_w)
{
    const graphs_settings* set = f.set;
    graphs_state* s = f.s;
    ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize;
    if (set->no_scroll_bar)
        flags |= ImGuiWindowFlags_NoScrollbar;
    ImGui::BeginChild("###sqlist", ImVec2(0.0f, list_h), false, flags);
    char label[64];
    for (u32 i = 0; i < f.count; i++) {
        agent* a = f.list[i];
        if (!agent_is_valid(a))
            continue;
        f32 avail = ImGui::GetContentRegionAvail().x;
        ImVec2 start = ImGui::GetCursorPos();
        ImGui::BeginGroup();
        snprintf(label, sizeof label, "###cb%llu", (unsigned long long)a->serial);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
        bool shown = a->graph_hidden == 0;
        if (ImGui::Checkbox(label, &shown))
            a->graph_hidden = shown ? 0 : 1;
        ImGui::PopStyleVar();
        f32 x = start.x + ImGui::GetFontSize() * CHECKBOX_EMS;
        if (!set->no_profession_icons) {
            draw_profession_icon(a->profession, a->elite, x, start.y);
            x += ImGui::GetTextLineHeightWithSpacing();
        }
        if (set->profession_text) {
            ImGui::SetCursorPos(ImVec2(x, start.y));
            ImGui::Text("(%s)", prof_abbrev(a->profession, a->elite, g_core.lang_table));
            x += ui_profession_width();
        }
        ImGui::SetCursorPos(ImVec2(x, start.y));
        ImGui::TextColored(entry_colour(f, a), "%s", a->name ? a->name : "");
        ImGui::EndGroup();
        if (ImGui::IsItemHovered()) {
            s->hovered_agent = a;
            s->last_hovered_agent = a;
            f.any_hovered = true;
        }
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !ImGui::IsItemActive())
            s->selected_agent = s->selected_agent == a ? nullptr : a;
        if (avail > 2.0f * entry_w)
            ImGui::SetCursorPos(ImVec2(start.x + entry_w, start.y));
        else
            ImGui::SetCursorPos(ImVec2(ImGui::GetCursorStartPos().x, start.y + ImGui::GetTextLineHeightWithSpacing()));
    }
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    list_popup(f);
    if (!f.any_hovered)
        s->hovered_agent = nullptr;
    if (s->selected_agent && s->selected_agent->graph_hidden)
        s->selected_agent = nullptr;
    ImGui::EndChild();
}

// ---- the draw ------------------------------------------------------------------------------------------

// The heights of the shown graphs: each a label line and a plot whose
// height is its share of what the label lines leave.
struct graphs_heights {
    u32 shown;
    f32 shares;              // the shown graphs' shares summed
    f32 label_line;
    f32 least;               // the graphs together with their plots at their least
};

static graphs_heights heights_of(const graphs_settings* set)
{
    graphs_heights h = {};
    f32 smallest = 1.0f;
    for (u32 k = 0; k < GRAPHS_SERIES; k++) {
        if (!graphs_stat_shown(set, k))
            continue;
        f32 share = graphs_stat_share(set, k);
        h.shown++;
        h.shares += share;
        if (share < smallest)
            smallest = share;
    }
    f32 fs = ImGui::GetFontSize();
    f32 unit = fs * PLOT_MIN_EMS;
    if (smallest > 0.0f && fs * PLOT_FLOOR_EMS / smallest > unit)
        unit = fs * PLOT_FLOOR_EMS / smallest;
    h.label_line = ImGui::GetTextLineHeightWithSpacing();
    h.least = (f32)h.shown * h.label_line + unit * h.shares;
    return h;
}

static bool sort_list(graphs_frame& f)
{
    stats_cmp_fn compare = f.set->by_subgroup ? stats_cmp_subgroup : stats_cmp_profession;
    g_combat.sort_max = 0.0f;
    g_combat.sort_by_column = 0;
    g_combat.format_has_active = 0;
    agent_list_sort(f.list, f.count, compare);
    return true;
}

// A hovered or selected agent that is no longer listed may be a freed
// record: it is dropped before anything of it is read.
static void stale_agents_drop(graphs_frame& f)
{
    graphs_state* s = f.s;
    for (agent** slot : {&s->hovered_agent, &s->last_hovered_agent, &s->selected_agent})
        if (*slot && !agent_list_holds(f.list, f.count, *slot))
            *slot = nullptr;
}

void graphs_draw(panel* p)
{
    // 1, 2. Without the combat context (a registry on its own) there is no
    // list to lock.
    if (!p->visible || !g_combat.null_agent)
        return;
    graphs_settings_normalise(p);
    graphs_frame f = {};
    f.p = p;
    f.set = graphs_settings_get(p);
    f.s = graphs_state_get(p);
    graphs_settings* set = f.set;
    graphs_state* s = f.s;

    // 3: the map. The agents are compared, not read: the list check comes later.
    u32 map = core_map_id(&g_core);
    if (map != s->map_id) {
        s->selected_agent = s->hovered_agent = s->last_hovered_agent = nullptr;
        s->map_id = map;
    }
    agent* self = self_agent(&g_combat);
    if (set->auto_select_self && self != g_combat.null_agent && agent_is_valid(self) &&
        self != s->auto_selected_agent) {
        s->selected_agent = self;
        s->auto_selected_agent = self;
    }

    // 4
    const ImGuiStyle& style = ImGui::GetStyle();
    graphs_heights heights = heights_of(set);
    f.label_line = heights.label_line;

    // 5: the least height holds the title bar, the plots at their least and
    // one row of the list.
    bool title_style = wnd_title_style_push(set->title_window_style != 0);
    wnd_compose_title(p, ui_text(TEXT_AREA_GRAPHS));
    f32 fs = ImGui::GetFontSize();
    f32 line_h = ImGui::GetTextLineHeightWithSpacing();
    f32 min_h = ImGui::GetFrameHeight() + 2.0f * style.WindowPadding.y + heights.least + style.ItemSpacing.y + line_h;
    if (min_h < fs * WINDOW_MIN_H_EMS)
        min_h = fs * WINDOW_MIN_H_EMS;
    if (min_h > WINDOW_MAX_H)
        min_h = WINDOW_MAX_H;
    ImGui::SetNextWindowSizeConstraints(ImVec2(fs * WINDOW_MIN_W_EMS, min_h), ImVec2(WINDOW_MAX_W, WINDOW_MAX_H));
    bool open = true;
    ImGui::Begin(p->title, title_style ? nullptr : &open,
                 wnd_begin_flags(p) | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (!open)
        p->visible = 0;
    wnd_store_pos_size(p);
    panel_apply_position(p);
    wnd_title_style_pop(title_style);
    graphs_draw_config(p);

    // 6, 7
    ImVec2 avail = ImGui::GetContentRegionAvail();
    f.width = avail.x;
    f32 entry_w = 2.0f * style.WindowPadding.x + ENTRY_NAME_CHARS * ImGui::CalcTextSize("w").x;
    if (!set->no_profession_icons)
        entry_w += ImGui::GetTextLineHeightWithSpacing();
    if (set->profession_text)
        entry_w += ui_profession_width();
    i32 per_line = entry_w > 0.0f ? (i32)floorf(avail.x / entry_w) : 1;
    if (per_line < 1)
        per_line = 1;
    s->segments = graphs_segments(avail.x, set->pixels_per_segment);

    // 8
    if (g_combat.map_simoff) {
        ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", ui_text(TEXT_SIMULATION_DISABLED));
        ImGui::End();
        return;
    }

    // 9, 10
    cs_enter(&g_combat.agent_list_lock);
    u64 locked_at = time_qpc(NS_PER_SECOND);
    u32 n = s->agent_count > AREA_PLAYERS_MAX ? AREA_PLAYERS_MAX : s->agent_count;
    f.count = 0;
    for (u32 i = 0; i < n; i++)
        if (s->agents[i])
            f.list[f.count++] = s->agents[i];
    stale_agents_drop(f);
    if (f.count == 0) {
        ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", ui_text(TEXT_NO_PLAYERS));
        graphs_last_lock_ns = time_qpc(NS_PER_SECOND) - locked_at;
        cs_leave(&g_combat.agent_list_lock);
        ImGui::End();
        return;
    }
    i32 rows = (i32)((f.count + (u32)per_line - 1) / (u32)per_line);
    if (rows > set->squad_rows)
        rows = set->squad_rows;
    // The list keeps the rows the plots at their least leave it, one at
    // least.
    f32 rows_fit = floorf((avail.y - style.ItemSpacing.y - heights.least) / line_h);
    if ((f32)rows > rows_fit)
        rows = rows_fit < 1.0f ? 1 : (i32)rows_fit;
    f32 list_h = line_h * (f32)rows;
    f32 area_h = avail.y - list_h - style.ItemSpacing.y;
    if (area_h < 0.0f)
        area_h = 0.0f;
    f32 plots_h = area_h - (f32)heights.shown * heights.label_line;
    f32 unit = heights.shares > 0.0f && plots_h > 0.0f ? plots_h / heights.shares : 0.0f;
    for (u32 i = 0; i < f.count; i++) {
        f.list[i]->sums_display = f.list[i]->damage_sums;
        f.list[i]->stats_display = &f.list[i]->stats;
    }
    sort_list(f);
    colours_assign(f);

    // 11
    ImVec2 first = ImGui::GetCursorPos();
    if (s->data && s->points) {
        agent* interactive = s->hovered_agent ? s->hovered_agent : s->selected_agent ? s->selected_agent : self;
        f32 y = first.y;
        bool first_drawn = false;
        for (u32 k = 0; k < GRAPHS_SERIES; k++) {
            if (!graphs_stat_shown(set, k))
                continue;
            f32 h = unit * graphs_stat_share(set, k);
            ImGui::SetCursorPos(ImVec2(first.x, y));
            one_graph(f, k, h, interactive, !first_drawn);
            first_drawn = true;
            y += f.label_line + h;
        }
    }
    ImGui::SetCursorPos(ImVec2(first.x, first.y + area_h + style.ItemSpacing.y));

    // 12 to 14
    player_list(f, list_h, entry_w);
    graphs_last_lock_ns = time_qpc(NS_PER_SECOND) - locked_at;
    cs_leave(&g_combat.agent_list_lock);
    ImGui::End();
}
