/*
 * Draws a window on one agent's fight: a summary at the left, a graph with a draggable time range,
 * and below it a list of skills, targets or log lines. The window remembers the agent's pointer
 * and serial, the agent points back at the window, and both must agree before the record is used.
 * Each frame looks the agent up under the agent-list lock for the title, then takes that lock and
 * the agent's, in this order, to draw its tables. Range and chosen series live in the agent's
 * record, so closing the window clears them there.
 */
#include "ui/windows/detail.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_history.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "stats/fight_records.h"
#include "stats/stat_tables.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/tooltips.h"
#include "ui/widgets.h"
#include "ui/windows/graphs.h"
#include "ui/windows/plot_series.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#define TEXT_DETAIL 610
#define TEXT_RANGE 955
#define TEXT_TIME 613
#define TEXT_NO_AGENT 614
#define TEXT_OUT_OF_PARTY 313
#define TEXT_MAX_STACKS 1016
#define TEXT_MAX_GENERATION 1017
#define TEXT_AVG_ALL 1020
#define TEXT_AVG_SELECTED 1021

#define MIN_W_EMS 45.6f
#define MIN_H_LINES 22.0f
#define MAX_W 6000.0f
#define MAX_H 4000.0f
#define SUMMARY_EMS 13.5f
#define GRAPH_LESS_EMS 12.8f
#define LIST_LINES 10.0f
#define TARGET_LINE_ALPHA 0.475f
#define SERIES_DAMAGE_ALPHA 0.5f
#define SKILL_FADE 3.0f
#define TARGET_FADE 2.5f
#define SKILL_COUNT_SCALE 11.0f
#define TEXT_BYTES 384
// The widest window (6000 pixels) shows no more skill points than this.
#define SKILL_POINTS_MAX 6000

// The buttons over the title bar: label, tooltip, and what each sets.
enum detail_button_kind : u8 { SET_TAB_BUFFS, SET_INCOMING, SET_FRIENDLY };
// label and tip are text ids. kind says which fields of the state a click sets: tab and value as
// tab and buffs, or value alone as incoming or friendly.
struct detail_button {
    u32 label;
    u32 tip;
    u8 kind;
    u8 tab;
    u8 value;
    u8 gap_after;            // three frame paddings before the next group
};
static const detail_button detail_buttons[] = {
    {1028, 678, SET_TAB_BUFFS, 0, 0, 0}, // s: skills
    {1029, 689, SET_TAB_BUFFS, 0, 1, 0}, // b: buffs
    {1030, 679, SET_TAB_BUFFS, 1, 0, 0}, // t: targets
    {1031, 680, SET_TAB_BUFFS, 2, 0, 1}, // l: log
    {1019, 904, SET_INCOMING, 0, 0, 0},  // o: out
    {1018, 670, SET_INCOMING, 0, 1, 1},  // i: incoming
    {1032, 953, SET_FRIENDLY, 0, 0, 0},  // h: hostile
    {676, 954, SET_FRIENDLY, 0, 1, 1},   // f: friendly
};

// ---- the record ---------------------------------------------------------------------------------

// The combat context is built before any window is drawn or closed in the
// product; a registry used on its own (its tests) has none to look in.
static bool context_built()
{
    return g_combat.null_agent != nullptr;
}

// A state smaller than detail_state counts as none, since reading the later fields would run past
// its end.
static detail_state* state_of(panel* p)
{
    return p->state && p->state_size >= sizeof(detail_state) ? (detail_state*)p->state : nullptr;
}

// Gives the shown agent only while the link holds both ways. A record reused for another agent
// fails on the serial, and one taken over by another window fails on detail_panel. detail_draw and
// detail_on_close hold the agent-list lock across the call.
agent* detail_agent(panel* p)
{
    detail_state* s = state_of(p);
    if (!s || !s->shown)
        return nullptr;
    // Compared with the live records before it is read: it may be freed.
    agent* a = s->shown;
    if (!agent_is_live(a) || a->serial != s->serial || a->detail_panel != p)
        return nullptr;
    return a;
}

// Joins an open details window to a new record of the agent it showed, matched by serial, and
// returns 1 on success. panel_record is only compared until the registry yields the same pointer,
// so a panel that is gone is not read through it.
u32 detail_relink(void* panel_record, agent* a)
{
    if (!panel_record || !a)
        return 0;
    panel_registry* r = &g_panels;
    if (!r->panels)
        return 0;
    u32 relinked = 0;
    cs_enter(&r->lock);
    pool_iter it;
    for (auto* e = (u32*)pool_first(r->detail_windows, &it); e && !relinked;
         e = (u32*)pool_next(r->detail_windows, &it)) {
        panel* p = *e < r->panel_count ? r->panels[*e] : nullptr;
        if (p != panel_record || !p->in_use || p->draw != detail_draw || !p->visible)
            continue;
        detail_state* s = state_of(p);
        if (!s || s->serial != a->serial)
            continue;
        s->shown = a;
        a->detail_panel = p;
        relinked = 1;
    }
    cs_leave(&r->lock);
    return relinked;
}

// ---- pure parts -----------------------------------------------------------------------------------

f32 detail_time_percent(f32 ms, f32 seconds)
{
    // The negated test catches NaN as well as zero and negative lengths. 1500 ms of 60 seconds
    // give 2.5.
    if (!(seconds > 0.0f))
        return 0.0f;
    return ms / 1000.0f / seconds * 100.0f;
}

u32 detail_log_limit(i32 max_displayed)
{
    // Negative shows no lines, zero gives the full DETAIL_LOG_LINES, and larger values are cut to
    // that.
    if (max_displayed < 0)
        return 0;
    if (max_displayed == 0 || max_displayed > DETAIL_LOG_LINES)
        return DETAIL_LOG_LINES;
    return (u32)max_displayed;
}

// Maps a mouse position to a time in the agent's fight window, held to its ends. With the graph at
// x 100 and 400 wide, x 200 is a quarter, so a 60000 ms fight gives its start plus 15000.
u64 detail_range_time(agent* a, f32 mouse_x, f32 graph_x, f32 graph_width)
{
    f32 f = graph_width > 0.0f ? (mouse_x - graph_x) / graph_width : 0.0f;
    if (!(f > 0.0f))
        f = 0.0f;
    if (f > 1.0f)
        f = 1.0f;
    stats_window w;
    agent_fight_window(a, &w);
    // Both times are unsigned, so an end before the start would wrap to a huge length; it counts
    // as zero.
    u64 length = w.end > w.start ? w.end - w.start : 0;
    return w.start + (u64)((f64)f * (f64)length);
}

// Turns press, drag and release over the last ImGui item into the agent's time range. A
// range_start with no range_end is a drag in progress. It must follow the graph's item directly,
// or the hover test asks about another one.
void detail_select_range(panel* p, agent* a, f32 graph_x, f32 graph_width)
{
    (void)p;
    if (!ImGui::IsItemHovered())
        return;
    f32 mx, my;
    if (!graphs_cursor(&mx, &my))
        return;
    u64 t = detail_range_time(a, mx, graph_x, graph_width);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) {
        // A press with a range or half of one present only clears it; the release then finds no
        // start and does nothing, so a new range needs another press.
        if (a->range_start || a->range_end) {
            a->range_start = a->range_end = 0;
        } else {
            a->range_start = t;
            // range_base is the zero point of the range times in the title, so one already set is
            // kept.
            a->range_base = a->range_base ? a->range_base : t;
        }
    }
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && a->range_start && !a->range_end) {
        // Released at the time it was pressed: a plain click, which drops the chosen series as
        // well as the range.
        if (t == a->range_start) {
            a->range_start = a->range_end = 0;
            a->tables.series_skill = a->tables.series_buff = a->tables.series_target = a->tables.series_target_kind = 0;
        } else if (t < a->range_start) {
            // Dragged to the left, so the ends swap: pressed at 9000 and released at 4000 gives
            // 4000 to 9000.
            a->range_end = a->range_start;
            a->range_start = t;
        } else {
            a->range_end = t;
        }
    }
}

// ---- title -----------------------------------------------------------------------------------------

static void name_text(panel* p, agent* a, char* out, u32 size)
{
    if (!a || a->detail_panel != p) {
        snprintf(out, size, "%s", ui_text(TEXT_DETAIL));
        return;
    }
    char name[DETAIL_NAME_BYTES + 1];
    u32 n = utf8_cut_bytes(a->name ? a->name : "", DETAIL_NAME_BYTES);
    memcpy(name, a->name ? a->name : "", n);
    name[n] = 0;
    if (a->kind == AGENT_KIND_PLAYER)
        snprintf(out, size, "%s", name);
    else
        snprintf(out, size, "%s - %lu%s", name, (unsigned long)a->species,
                 a->kind == AGENT_KIND_GADGET ? " gadget" : "");
}

static void range_text(agent* a, char* out, u32 size)
{
    out[0] = 0;
    if (!a || !a->in_squad)
        return;
    char x[64], y[64];
    if (a->range_start && a->range_end) {
        // The ends are shown relative to the base: with base 10000, 12000 to 15500 reads as 2 to
        // 5.5 seconds. An end before the base shows zero, as the unsigned difference would wrap.
        u64 base = a->range_base;
        fmt_duration((f32)((f64)(a->range_start > base ? a->range_start - base : 0) / 1000.0), x, sizeof x, 0, 0, 0);
        fmt_duration((f32)((f64)(a->range_end > base ? a->range_end - base : 0) / 1000.0), y, sizeof y, 0, 0, 0);
        snprintf(out, size, "(%s: %s - %s)", ui_text(TEXT_RANGE), x, y);
    } else {
        f32 s = a->stats_seconds == FIGHT_SECONDS_MIN ? 0.0f : a->stats_seconds;
        fmt_duration(s, x, sizeof x, 0, 0, 0);
        snprintf(out, size, "(%s: %s)", ui_text(TEXT_TIME), x);
    }
}

// ---- buttons over the title bar -----------------------------------------------------------------------

static bool button_active(const detail_state* s, const detail_button& b)
{
    switch (b.kind) {
    case SET_TAB_BUFFS:
        // Skills and buffs share tab 0 and differ by buffs alone; on the other tabs buffs does not
        // matter here.
        return s->tab == b.tab && (b.tab != 0 || s->buffs == b.value);
    case SET_INCOMING:
        return s->incoming == b.value;
    default:
        return s->friendly == b.value;
    }
}

// Draws the buttons right-aligned above the content area. Their total width is known only once
// they are drawn, so each frame places them by the width of the frame before, and a change in the
// labels settles one frame later.
static void title_buttons(detail_state* s)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    ImVec2 cursor = ImGui::GetCursorPos();
    f32 line = ImGui::GetTextLineHeightWithSpacing();
    f32 x = ImGui::GetWindowContentRegionMax().x - s->title_buttons_width;
    f32 y = ImGui::GetCursorStartPos().y - (line + 1.0f + style.WindowPadding.y);
    // The buttons lie outside the content area, whose clip rectangle would cut them off.
    ImGui::PushClipRect(ImVec2(0.0f, 0.0f), ImVec2(20000.0f, 20000.0f), false);
    ImVec4 button = style.Colors[ImGuiCol_Button];
    button.w *= 0.5f;
    ImGui::PushStyleColor(ImGuiCol_Button, button);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 0.0f));
    f32 start = x;
    char label[64];
    for (const detail_button& b : detail_buttons) {
        ImGui::SetCursorPos(ImVec2(x, y));
        // ImGui takes the id from the part starting at ###, so a button keeps its identity when
        // its shown text changes.
        snprintf(label, sizeof label, "%s###dtb%u", ui_text(b.label), b.label);
        ImGui::PushStyleColor(ImGuiCol_Text, ui_kel(button_active(s, b) ? CCOL_WHITE : CCOL_LGREY));
        bool clicked = ImGui::Button(label);
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(ui_text(b.tip));
            ImGui::EndTooltip();
        }
        if (clicked) {
            if (b.kind == SET_TAB_BUFFS) {
                s->tab = b.tab;
                s->buffs = b.value;
            } else if (b.kind == SET_INCOMING) {
                s->incoming = b.value;
            } else {
                s->friendly = b.value;
            }
        }
        x += ImGui::GetItemRectSize().x + style.FramePadding.x * (b.gap_after ? 3.0f : 1.0f);
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::PopClipRect();
    ImGui::SetCursorPos(cursor);
    s->title_buttons_width = x - start;
}

// ---- the graph --------------------------------------------------------------------------------------------

static ImVec4 with_alpha(ImVec4 c, f32 a)
{
    c.w = a;
    return c;
}

static ImVec4 faded(ImVec4 c, f32 by)
{
    c.w /= by;
    return c;
}

static void line_bar(f32 x, f32 y, f32 w, ImVec4 colour)
{
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, colour);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ui_kel(CCOL_TRANSPARENT));
    ImGui::ProgressBar(1.0f, ImVec2(w, 1.0f), "");
    ImGui::PopStyleColor(2);
}

static f32 at_least_one(f32 v)
{
    return v > 1.0f ? v : 1.0f;
}

static void value_tooltip(u32 text)
{
    if (!ImGui::IsItemHovered())
        return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(ui_text(text));
    ImGui::EndTooltip();
}

// Layers the graph from back to front: grid, buff lines, skill, target, then the agent's damage,
// which is left out when damage_below is set and a series was drawn. It reads the agent's tables,
// and detail_draw calls it with the agent locked.
static void graph_draw(panel* p, agent* a, detail_state* s, f32 w, f32 h)
{
    agent_tables* t = &a->tables;
    const ImGuiStyle& style = ImGui::GetStyle();
    t->graph_points = (i32)(w - 2.0f * style.FramePadding.x);
    ImVec2 origin = ImGui::GetCursorPos();
    ImVec2 size(w, h > 1.0f ? h : 1.0f);
    f32 m = t->graph_max;
    // The axis values belong to the curve in front: with damage_below set, a chosen skill sets the
    // scale, else a chosen target.
    if (s->damage_below) {
        if (t->series_skill)
            m = t->skill_damage_max;
        else if (t->series_target)
            m = t->target_max;
    }
    if (m == 1.0f)
        m = 0.0f;

    // Background and the grid at the thirds (a zero line left out, but the lowest).
    line_bar(origin.x, origin.y + size.y - 1.0f, w, ui_kel(CCOL_MGREY));
    for (u32 k = 1; k <= 2; k++)
        if (m * (f32)k / 3.0f != 0.0f)
            line_bar(origin.x, origin.y + size.y * (1.0f - (f32)k / 3.0f), w, ui_lists(CCOL_LISTS_GRAPH_SPLITTER));
    if (m != 0.0f)
        line_bar(origin.x, origin.y, w, ui_lists(CCOL_LISTS_GRAPH_SPLITTER));
    ImGui::SetCursorPos(origin);

    bool series = false;
    bool damage_on_top = s->damage_below == 0;
    // The series take the hover only while the damage graph lies below them.
    bool series_interactive = !damage_on_top;
    char text[64];
    if (t->series_buff && t->buff_applier && t->buff_holder) {
        // Each line is scaled to its own maximum, so the heights of the two cannot be compared;
        // the numbers at the right edge give the real maxima.
        plot_series("###aggrpts", t->buff_applier, t->buff_points, at_least_one(t->buff_applier_max), size,
                   ui_lists(CCOL_LISTS_GRAPH_2), ui_lists(CCOL_LISTS_GRAPH_2_HOVER), series_interactive, false);
        plot_series("###aggrpts", t->buff_holder, t->buff_points, at_least_one(t->buff_holder_max), size,
                   ui_lists(CCOL_LISTS_GRAPH_4), ui_lists(CCOL_LISTS_GRAPH_4_HOVER), series_interactive, false);
        series = true;
        snprintf(text, sizeof text, "%.0f", t->buff_holder_max);
        ImGui::SetCursorPos(ImVec2(origin.x + w - ImGui::CalcTextSize(text).x, origin.y));
        ImGui::TextColored(ui_lists(CCOL_LISTS_GRAPH_4), "%s", text);
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(ui_text(TEXT_MAX_STACKS));
            ImGui::TextColored(ui_kel(CCOL_LGREY), "%s %.1f", ui_text(TEXT_AVG_ALL), t->buff_at_hits);
            ImGui::TextColored(ui_kel(CCOL_LGREY), "%s %.1f", ui_text(TEXT_AVG_SELECTED), t->buff_at_skill_hits);
            ImGui::EndTooltip();
        }
        snprintf(text, sizeof text, "%.0f", t->buff_applier_max);
        ImGui::SetCursorPosX(origin.x + w - ImGui::CalcTextSize(text).x);
        ImGui::TextColored(ui_lists(CCOL_LISTS_GRAPH_2), "%s", text);
        value_tooltip(TEXT_MAX_GENERATION);
        ImGui::SetCursorPos(origin);
    }
    if (t->series_skill && t->skill_other) {
        f32 fade = damage_on_top || series ? SKILL_FADE : 1.0f;
        plot_series("###skillpts", t->skill_damage, t->skill_points, t->skill_damage_max, size,
                  faded(ui_lists(CCOL_LISTS_GRAPH_0), fade), ui_lists(CCOL_LISTS_GRAPH_0_HOVER), series_interactive, true);
        // Static, so the windows share the buffer and each draw refills it just before plotting
        // from it.
        static f32 combined[SKILL_POINTS_MAX];
        u32 n = t->skill_points < SKILL_POINTS_MAX ? t->skill_points : SKILL_POINTS_MAX;
        // Stacked columns: the sum goes behind, then skill_other is plotted over it on the same
        // scale, which leaves the zero hits visible on top. 2 zero hits and 3 others draw 5 behind
        // 3. Without a zero-hit array those count as none.
        for (u32 i = 0; i < n; i++)
            combined[i] = (t->skill_zero_hits ? t->skill_zero_hits[i] : 0.0f) + t->skill_other[i];
        // The axis reaches 11 times the largest count, so a column of that count, 4 on an axis of
        // 44, takes an eleventh of the height.
        f32 count_top = t->skill_count_max * SKILL_COUNT_SCALE;
        plot_series("###skillptsalt", combined, n, count_top, size, faded(ui_lists(CCOL_LISTS_GRAPH_1), fade),
                  ui_lists(CCOL_LISTS_GRAPH_1_HOVER), series_interactive, true);
        plot_series("###skillptsact", t->skill_other, t->skill_points, count_top, size,
                  faded(ui_lists(CCOL_LISTS_GRAPH_2), fade), ui_lists(CCOL_LISTS_GRAPH_2_HOVER), series_interactive, true);
        series = true;
    }
    if (t->series_target && t->target_sum) {
        f32 fade = damage_on_top || series ? TARGET_FADE : 1.0f;
        plot_series("###targetpts", t->target_sum, t->target_points, t->target_max, size,
                  faded(ui_lists(CCOL_LISTS_GRAPH_RANGE), fade), ui_lists(CCOL_LISTS_GRAPH_BACKGROUND), series_interactive, true);
        series = true;
    }
    if (!t->graph_all && !series) {
        static const f32 zeros[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        plot_series("###nopts", zeros, 4, 1.0f, size, ui_kel(CCOL_MGREY), ui_kel(CCOL_MGREY), true, false);
    } else if (t->graph_all && (!series || damage_on_top)) {
        u32 profession = 0;
        // The archive names the profession when it is shown. Otherwise the agent's own counts only
        // if the statistics agree with it, and a mismatch falls back to colour 0.
        if (!agent_shows_archive(a, &profession, nullptr))
            profession = a->profession == a->stats.u[STAT_FIELD_PROFESSION] ? a->profession : 0;
        if (profession >= PROFESSION_COLOURS)
            profession = 0;
        const f32* c = g_core.settings.prof_b_colours[profession];
        ImVec4 colour(c[0], c[1], c[2], series ? SERIES_DAMAGE_ALPHA : 1.0f);
        // Plotted on the same graph_max as the total, so the two heights compare, and before it,
        // so the total lies on top.
        if (!s->hide_target_line && t->graph_target)
            plot_series("###aggrpts", t->graph_target, t->graph_points_used, t->graph_max, size,
                       with_alpha(colour, colour.w * TARGET_LINE_ALPHA), colour, false, false);
        plot_series("###aggrpts", t->graph_all, t->graph_points_used, t->graph_max, size, colour,
                   ui_kel(CCOL_WHITE), !series, false);
    }
    // The last plot is the item the range is dragged on.
    ImGui::SetCursorPos(origin);
    // One item over the whole graph, whichever plots were drawn. detail_select_range asks about
    // the last item, so no other may come between them.
    ImGui::InvisibleButton("###aggrange", size);
    ImVec2 min = ImGui::GetItemRectMin();
    detail_select_range(p, a, min.x, size.x);

    for (u32 k = 3; k >= 1; k--) {
        f32 v = m * (f32)k / 3.0f;
        // A maximum of 900 labels 900, 600 and 300 from the top down. With a zero maximum only the
        // lowest label is left, showing 0.
        if (v == 0.0f && k != 1)
            continue;
        ImGui::SetCursorPos(ImVec2(origin.x, origin.y + size.y * (1.0f - (f32)k / 3.0f)));
        ImGui::TextColored(ui_lists(CCOL_LISTS_GRAPH_3), "%.0f", v);
    }
    // The labels moved the cursor; detail_draw sets only its x before the list, so this y decides
    // where the list starts.
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + size.y + style.ItemSpacing.y));
}

// ---- the list -----------------------------------------------------------------------------------------------

static void list_draw(panel* p, agent* a, detail_state* s)
{
    ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize;
    if (s->hide_scrollbar)
        flags |= ImGuiWindowFlags_NoScrollbar;
    ImGui::BeginChild("###list", ImVec2(0.0f, ImGui::GetTextLineHeightWithSpacing() * LIST_LINES), false, flags);
    if (s->tab == 2) {
        detail_draw_log(a, p, s->log_filter);
    } else if (s->tab == 1) {
        // The buff view passes 0 for the friendly choice, though the list flags below still carry
        // it.
        target_stat_row** view = agent_target_view(a, s->incoming, s->buffs ? 0 : s->friendly);
        u32 f = (s->buffs ? TARGET_LIST_FOE_APPLIES : 0) | (s->friendly ? TARGET_LIST_FRIENDLY : 0) |
                (s->no_numbering ? 0 : TARGET_LIST_NUMBERED);
        if (view)
            draw_target_list(view, a, &s->target_hover, s->targets_filter, 0, f);
    } else {
        skill_stat_row** view = agent_skill_view(a, s->incoming, s->buffs, s->buffs ? 0 : s->friendly);
        u32 f = (s->buffs ? SKILL_LIST_BUFFS : 0) | (s->incoming ? SKILL_LIST_PERCENT : 0) |
                (s->friendly ? SKILL_LIST_FRIENDLY : 0) | (s->no_numbering ? 0 : SKILL_LIST_NUMBERED) |
                (s->show_hidden_buffs ? SKILL_LIST_HIDDEN_BUFFS : 0);
        if (view)
            draw_skill_list(view, a, &s->skill_hover, s->skills_filter, 0, f);
    }
    detail_draw_config(p);
    ImGui::EndChild();
}

// ---- the draw -----------------------------------------------------------------------------------------------

static void texts_ensure(detail_state* s)
{
    // Allocated once and kept until detail_texts_free, so the filters last from frame to frame.
    if (!s->log_lines)
        s->log_lines = (char*)mem_alloc((size_t)DETAIL_LOG_LINES * DETAIL_TEXT_BYTES);
    for (char** text : {&s->skills_filter, &s->targets_filter, &s->log_filter})
        if (!*text)
            *text = (char*)mem_alloc(DETAIL_TEXT_BYTES);
}

void detail_draw(panel* p)
{
    // Must come before state_of, which turns down a state still at a smaller size.
    panel_kind_grow(p, &panel_kinds[PANEL_KIND_DETAIL]);
    detail_state* s = state_of(p);
    if (!s || !p->visible || !context_built())
        return;
    // 1
    texts_ensure(s);

    // 2: the record is found again first; its texts are read only while it lives.
    cs_enter(&g_combat.agent_list_lock);
    agent* a = detail_agent(p);
    char name[TEXT_BYTES], range[TEXT_BYTES], title[PANEL_TEXT_BYTES];
    name_text(p, a, name, sizeof name);
    range_text(a, range, sizeof range);
    cs_leave(&g_combat.agent_list_lock);
    u32 number = s->list_entry ? *s->list_entry : p->index;
    // The visible name and time change from frame to frame, but ImGui takes the window's identity
    // from the part starting at ###, here the panel id and number, so it stays the same window.
    snprintf(title, sizeof title, "%s: %s %s###%s%u", ui_text(TEXT_DETAIL), name, range, p->id, number);
    memcpy(p->title, title, sizeof title);

    // 3
    f32 fs = ImGui::GetFontSize();
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(ceilf(fs * MIN_W_EMS), ImGui::GetTextLineHeightWithSpacing() * MIN_H_LINES + fs), ImVec2(MAX_W, MAX_H));
    // The outer window does not scroll; the summary and the list are children that scroll on their
    // own.
    wnd_begin_panel(p, wnd_begin_flags(p) | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    detail_draw_config(p);

    // 4
    if (!a) {
        // ImGui needs End for a window that was begun, so each early return from here on calls it.
        ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", ui_text(TEXT_NO_AGENT));
        ImGui::End();
        return;
    }
    if (!a->in_squad) {
        ImGui::TextColored(ui_kel(CCOL_LRED), "%s", ui_text(TEXT_OUT_OF_PARTY));
        ImGui::End();
        return;
    }
    // 5
    title_buttons(s);
    // 6: the agent-list lock ranks before the agent's, and the options
    // popup inside the summary and the list takes it.
    cs_enter(&g_combat.agent_list_lock);
    // A refused lock gives back the list lock and leaves the window with its title buttons alone
    // for this frame.
    if (!agent_lock(a)) {
        cs_leave(&g_combat.agent_list_lock);
        ImGui::End();
        return;
    }
    agent_refresh_throttled(a, false);
    // Stored after this frame's refresh, so a button just pressed reaches the graph data with a
    // later refresh.
    a->tables.graph_incoming = s->incoming;
    a->tables.graph_friendly = s->friendly;
    a->tables.graph_rate_ms = s->rate_ms;

    // 7
    ImVec2 avail = ImGui::GetContentRegionAvail();
    f32 summary_w = ceilf(fs * SUMMARY_EMS);
    ImVec2 top = ImGui::GetCursorPos();
    ImGui::BeginChild("###summary", ImVec2(summary_w, 0.0f), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
    detail_draw_config(p);
    if (a->stats_ready)
        detail_draw_summary(a, s);
    ImGui::EndChild();

    // 8
    const ImGuiStyle& style = ImGui::GetStyle();
    // The graph takes what the summary leaves. At a font size of 16, with 800 by 500 available and
    // a spacing of 8, the summary is 216 wide and the graph 576 by 295; the 205 below it are left
    // for the list.
    f32 graph_x = top.x + summary_w + style.ItemSpacing.x;
    f32 graph_w = avail.x - summary_w - style.ItemSpacing.x;
    f32 graph_h = avail.y - ceilf(fs * GRAPH_LESS_EMS);
    ImGui::SetCursorPos(ImVec2(graph_x, top.y));
    graph_draw(p, a, s, graph_w > 1.0f ? graph_w : 1.0f, graph_h);

    // 9
    ImGui::SetCursorPosX(graph_x);
    list_draw(p, a, s);
    agent_unlock(a);
    cs_leave(&g_combat.agent_list_lock);
    ImGui::End();
}

// ---- close --------------------------------------------------------------------------------------------------

// The window's entry in the registry's list and its texts go.
static void detail_texts_free(detail_state* s)
{
    // The entry and the texts are set to null as they go, so a second call removes no entry twice
    // and texts_ensure can allocate anew.
    if (s->list_entry)
        pool_remove(g_panels.detail_windows, s->list_entry);
    s->list_entry = nullptr;
    s->shown = nullptr;
    for (char** text : {&s->log_lines, &s->skills_filter, &s->targets_filter, &s->log_filter}) {
        mem_free(*text);
        *text = nullptr;
    }
}

// Unlinks the window from its agent, then from the departed records, and frees its texts last:
// detail_texts_free clears the shown pointer that detail_agent needs.
void detail_on_close(panel* p)
{
    detail_state* s = state_of(p);
    if (!s)
        return;
    if (!context_built()) {
        detail_texts_free(s);
        return;
    }
    cs_enter(&g_combat.agent_list_lock);
    agent* a = detail_agent(p);
    if (a && agent_lock(a)) {
        a->detail_panel = nullptr;
        a->interval = 0;
        a->range_start = a->range_end = 0;
        // A pending history selection keeps the history; otherwise it goes here, while the agent's
        // lock is held.
        if (!__atomic_load_n(&g_combat.history_select_request, __ATOMIC_ACQUIRE))
            agent_history_free(a);
        a->tables.series_skill = a->tables.series_buff = a->tables.series_target = a->tables.series_target_kind = 0;
        agent_unlock(a);
    }
    cs_leave(&g_combat.agent_list_lock);
    // A departed record keeps no link to a window that is gone.
    pool* departed = g_combat.departed;
    if (departed) {
        // Taken after the agent and list locks are given back, so the pool lock is not nested in
        // them here.
        pool_lock(departed);
        pool_iter it;
        for (auto* d = (departed_agent*)pool_first(departed, &it); d; d = (departed_agent*)pool_next(departed, &it))
            if (d->detail_panel == p)
                d->detail_panel = nullptr;
        pool_unlock(departed);
    }
    detail_texts_free(s);
}
