// The three row lists (skills, targets, subgroups) and the two fight
// history lists.
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "stats/fight_records.h"
#include "stats/stat_tables.h"
#include "stats/table_views.h"
#include "ui/appearance.h"
#include "ui/tooltips.h"
#include "ui/icons.h"
#include "ui/widgets.h"

#include <imgui.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

// Ids of texts fetched through ui_text, which gives an empty string for an id without a text, so
// the results can go straight to the drawing calls.
#define TEXT_MINION_MARK 1059
#define TEXT_SUBGROUP 792
#define TEXT_CURRENT 224
#define TEXT_NO_HISTORY 672
#define TEXT_HIGH_MEMORY 1043
#define PERCENT 100.0f
// Name cuts of the full and the compact form.
#define LIST_NAME_BYTES 63
// The cuts count bytes, not letters: 19 bytes hold 19 one-byte letters but just nine two-byte
// ones, because a tenth would end at byte 20 and utf8_copy_cut does not split a letter.
#define LIST_COMPACT_NAME_BYTES 19
#define LIST_COMPACT_MINION_NAME_BYTES 14
// Professions are the target ids below this.
#define PROFESSION_ID_LIMIT 10
#define LIST_TEXT_BYTES 160

// ---- the list row --------------------------------------------------------------------------

// What one row shows; the bars are drawn by the caller first.
struct list_row_look {
    // A zeroed look is a valid start: no number, no suffix, not selected, not friendly. The value
    // has no null check when it is drawn, unlike name and suffix, so a caller must set it.
    u32 number;            // counted from 1
    bool numbered;
    bool friendly;
    bool hovered_before;   // the hover slot held this row's key
    bool selected;
    const char* name;
    const char* suffix;    // drawn after the name in CCOL_LGREY, or null
    const char* value;
};

// The place of the next row while a list is drawn. Use it in the order list_walk_begin,
// list_row_draw per row, list_walk_end; last_value_x and last_value_y hold nothing until a row has
// been drawn, which is what any records.
struct list_walk {
    f32 x0, y0;            // the row's start, window-local
    f32 width;
    f32 row_height;
    f32 last_value_x, last_value_y;
    bool any;
};

// Takes the current cursor as the top left of the list, so it must run after anything drawn above
// the rows and before the first bars. Positions stay window-local and include the scroll offset.
static void list_walk_begin(list_walk* w)
{
    w->x0 = ImGui::GetCursorPosX();
    w->y0 = ImGui::GetCursorPosY();
    w->width = ImGui::GetContentRegionAvail().x;
    w->row_height = ImGui::GetTextLineHeightWithSpacing() + 1.0f;
    w->any = false;
}

// Draws the texts of the row at the walk's position and moves to the next
// row. Returns whether the mouse is on the row.
static bool list_row_draw(list_walk* w, const list_row_look& r)
{
    // The texts are placed with explicit cursor positions over bars that are already drawn. The
    // text is centred in the row: with a 13 pixel font and 4 pixels of item spacing the row is 18
    // high and the text starts 2.5 below its top.
    const ImGuiStyle& style = ImGui::GetStyle();
    f32 text_y = w->y0 + (w->row_height - ImGui::GetFontSize()) * 0.5f;
    f32 x = w->x0 + style.WindowPadding.x;
    if (r.numbered) {
        ImGui::SetCursorPos(ImVec2(x, text_y));
        draw_index_label(ui_lists(r.friendly ? CCOL_LISTS_INDEX_FRIEND : CCOL_LISTS_INDEX_HOSTILE), r.number);
        // The name moves on by a fixed label width, not by the width of this number, so that names
        // line up behind "1:" and "12:" alike.
        x += ui_label_width();
    }
    // Hover wins over selection, and selection shows just in numbered lists, the ones that react
    // to clicks. The hover colour follows the previous draw, since this draw tests the mouse after
    // the texts are out.
    u32 name_colour = r.hovered_before ? CCOL_LISTS_NAME_HIGHLIGHT
                      : (r.numbered && r.selected) ? CCOL_LISTS_NAME_SELECTED
                                                   : CCOL_LISTS_NAME_ANY;
    ImGui::SetCursorPos(ImVec2(x, text_y));
    // Names go through "%s" because TextColored takes a format string: a percent sign in a name
    // would otherwise be read as a conversion.
    ImGui::TextColored(ui_lists(name_colour), "%s", r.name ? r.name : "");
    if (r.suffix) {
        ImGui::SameLine();
        ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", r.suffix);
    }
    // The value is right-aligned, so its width has to be known before it is placed. The position
    // is kept for list_walk_end.
    f32 vw = ImGui::CalcTextSize(r.value).x;
    w->last_value_x = w->x0 + w->width - vw - style.WindowPadding.x;
    w->last_value_y = text_y;
    ImGui::SetCursorPos(ImVec2(w->last_value_x, text_y));
    ImGui::TextUnformatted(r.value);

    // The mouse test needs screen coordinates: window position plus local position minus scroll. A
    // row at local y 300 in a window at y 100 scrolled by 50 starts at screen y 350. The whole row
    // counts, gaps between the texts included.
    ImVec2 origin = ImGui::GetWindowPos();
    ImVec2 scroll(ImGui::GetScrollX(), ImGui::GetScrollY());
    ImVec2 min(origin.x + w->x0 - scroll.x, origin.y + w->y0 - scroll.y);
    ImVec2 max(min.x + w->width, min.y + w->row_height);
    // The window test keeps a row from reacting while another window covers it at the mouse
    // position.
    bool hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(min, max);
    w->y0 += w->row_height;
    // The cursor is left at the start of the next row, where the caller draws that row's bars
    // before calling again.
    ImGui::SetCursorPos(ImVec2(w->x0, w->y0));
    w->any = true;
    return hovered;
}

// A blank at the last value's place, so the window's content covers the
// rows; the cursor stays below them.
static void list_walk_end(list_walk* w)
{
    // Without a drawn row there is no last value position to go to, and the cursor is still where
    // the list began.
    if (!w->any)
        return;
    ImGui::SetCursorPos(ImVec2(w->last_value_x, w->last_value_y));
    ImGui::TextUnformatted(" ");
    ImGui::SetCursorPos(ImVec2(w->x0, w->y0));
}

// Opens a tooltip of fixed width: the constraint caps it at w and the empty item stretches it to
// w, so it does not change size from row to row. The caller fills it and must call
// ImGui::EndTooltip.
static void list_tooltip_begin()
{
    f32 w = ceilf(LIST_TOOLTIP_EMS * ImGui::GetFontSize());
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(w, 10000.0f));
    ImGui::BeginTooltip();
    ImGui::Dummy(ImVec2(w, 0.0f));
}

// Whether the text holds the filter, ignoring the case of one-byte letters.
static bool name_matches(const char* name, const char* filter)
{
    // An empty filter is tested before the name, so it lets a row without a name through, while a
    // real filter rejects it.
    if (!filter || !filter[0])
        return true;
    if (!name)
        return false;
    size_t n = strlen(filter);
    for (const char* at = name; *at; at++) {
        // Tries the filter at every start position: "fire" fails at the first four letters of
        // "Wildfire" and matches from the fifth. The test of at[i] ends the comparison at the
        // name's terminator. The casts to u8 are needed because tolower is undefined for negative
        // char values, which UTF-8 bytes can be.
        size_t i = 0;
        while (i < n && at[i] && tolower((u8)at[i]) == tolower((u8)filter[i]))
            i++;
        if (i == n)
            return true;
    }
    return false;
}

static f32 at_least_one(f32 v)
{
    // Used for divisors: a fight of 0.4 seconds is rated as one second, and a largest value of 0
    // gives an empty bar instead of a division by zero.
    return v > 1.0f ? v : 1.0f;
}

static f32 share_of(f32 part, f32 total)
{
    // An empty total gives 0 percent, not a NaN in the text.
    return total > 0.0f ? part / total * PERCENT : 0.0f;
}

// Toggles a selection stored as key + 1 (0: none); a new selection refreshes
// the agent's statistics.
static void selection_toggle(agent* a, u32* selection, u32 key)
{
    // The stored form is one above the key, so key 0 can be selected: it is stored as 1 and stays
    // apart from 0, which means no selection.
    bool was = *selection == key + 1;
    *selection = was ? 0 : key + 1;
    if (!was)
        agent_refresh_throttled(a, true);
}

// The target rows are keyed by id and kind: a click selects the row (a
// gadget's, not the species' of the same id), a second click on the same
// row clears it. The kind is in place before the refresh reads it.
static void target_selection_toggle(agent* a, const target_stat_row* r)
{
    agent_tables& t = a->tables;
    // Both parts are compared, so clicking a gadget while a species with the same id is selected
    // moves the selection instead of clearing it.
    bool was = t.series_target == r->id + 1 && t.series_target_kind == r->kind;
    t.series_target_kind = was ? 0 : r->kind;
    t.series_target = was ? 0 : r->id + 1;
    if (!was)
        agent_refresh_throttled(a, true);
}

// ---- skills --------------------------------------------------------------------------------------

static bool skill_row_shown(const skill_stat_row* r, u32 flags)
{
    if (flags & SKILL_LIST_BUFFS) {
        if (!r->buff)
            return false;
        // Buffs nobody in the squad passes on (internal effects) are hidden
        // unless asked for.
        return (flags & SKILL_LIST_HIDDEN_BUFFS) || (r->skill && r->skill->squad_pair);
    }
    // A buff row without buff damage holds the milliseconds the buff was
    // applied, not damage: it has no place among the damage skills, in
    // the summary form either.
    return !(r->buff && r->buff_damage == 0.0f);
}

static const char* skill_row_name(const skill_stat_row* r, char* fallback, size_t size)
{
    // The linked record is used for its name just while it still carries this row's id and has a
    // non-empty name; otherwise the id is printed in decimal. The result may point into the
    // caller's fallback buffer and is valid no longer than that buffer.
    if (r->skill && r->skill->id == r->skill_id && r->skill->name && r->skill->name[0])
        return r->skill->name;
    snprintf(fallback, size, "%u", r->skill_id);
    return fallback;
}

u32 draw_skill_list(skill_stat_row* const* view, agent* a, u64* hover, const char* filter, u32 max_rows, u32 flags)
{
    // The hover slot works in both directions: it brings in the key found on the last draw, for
    // the highlight, and takes the key found on this one. Without a view or an agent it is reset,
    // so no stale row stays highlighted.
    u64 before = hover ? *hover : SKILL_HOVER_NONE;
    u64 hovered = SKILL_HOVER_NONE;
    if (!view || !a) {
        if (hover)
            *hover = hovered;
        return 0;
    }
    agent_tables& t = a->tables;
    // An upper bound for the view; the row loop ends sooner, at the first null or unused entry, so
    // used rows have to come first.
    u32 count = t.skill_capacity + TABLE_ROWS_EXTRA;
    bool buffs = flags & SKILL_LIST_BUFFS;
    bool summary = flags & SKILL_LIST_SUMMARY;
    // A row limit also switches to the short form: percentages alone, shorter names and no rows of
    // value 0.
    bool compact = max_rows != 0;
    u32 mode = buffs ? SKILL_ROWS_BUFFS : SKILL_ROWS_DAMAGE;
    f32 total = 0.0f, largest = 0.0f;
    // The total and the largest value come from the view for this mode before filtering, so typing
    // a filter does not change a row's percentage or bar length.
    skill_rows_totals(view, count, mode, &total, &largest, nullptr, nullptr, 0);
    u32 limit = skill_rows_count_shown(mode, count, view, 0);
    if (max_rows && max_rows < limit)
        limit = max_rows;
    f32 agent_seconds = at_least_one(a->stats_seconds);

    list_walk w;
    list_walk_begin(&w);
    u32 drawn = 0;
    // The limit is compared with the rows drawn, not with those visited: a row skipped by the
    // filter leaves its place to a later one.
    for (u32 i = 0; i < count && drawn < limit && view[i] && view[i]->in_use; i++) {
        skill_stat_row* r = view[i];
        if (!skill_row_shown(r, flags))
            continue;
        char fallback[16], name[LIST_NAME_BYTES + 1];
        const char* full_name = skill_row_name(r, fallback, sizeof fallback);
        if (!name_matches(full_name, filter))
            continue;
        bool time_mode = buffs && !summary;
        // In time mode the damage field of a buff row holds milliseconds. Otherwise buff damage is
        // preferred and paired with its ticks: a row with 900 buff damage in 12 ticks shows 900
        // and 12, whatever its strike fields hold.
        f32 value = time_mode ? r->damage : (r->buff_damage != 0.0f ? r->buff_damage : r->damage);
        f32 hits = time_mode ? (f32)r->hits : (r->buff_damage != 0.0f ? (f32)r->ticks : (f32)r->hits);
        if (compact && value == 0.0f)
            continue;
        f32 share = share_of(value, total);
        char text[LIST_TEXT_BYTES], first[TOOLTIP_VALUE_BYTES], second[TOOLTIP_VALUE_BYTES];
        if (compact) {
            snprintf(text, sizeof text, "%.0f%%", (f64)share);
        } else if (time_mode) {
            char n[TOOLTIP_VALUE_BYTES];
            // Milliseconds become seconds, then seconds per second of the agent's time: 30000
            // applied over 60 seconds gives 30 and 0.5.
            fmt_number(value / 1000.0f, n, sizeof n, 0, 1);
            snprintf(first, sizeof first, "%ss", n);
            fmt_number(value / 1000.0f / agent_seconds, n, sizeof n, 0, 1);
            snprintf(second, sizeof second, "%s/s", n);
            snprintf(text, sizeof text, "%s (%s)", first, second);
        } else {
            fmt_number(value, first, sizeof first, 0, 0);
            if (flags & (SKILL_LIST_SUMMARY | SKILL_LIST_PERCENT)) {
                snprintf(second, sizeof second, "%.1f%%", (f64)share);
            } else {
                char n[TOOLTIP_VALUE_BYTES];
                fmt_number(value / agent_seconds, n, sizeof n, 0, 0);
                snprintf(second, sizeof second, "%s/as, %.1f%%", n, (f64)share);
            }
            snprintf(text, sizeof text, "%s (%s)", first, second);
        }
        // Compact minion rows are cut at 14 bytes instead of 19 because the minion mark is drawn
        // after the name.
        u32 cut = compact ? (r->minion ? LIST_COMPACT_MINION_NAME_BYTES : LIST_COMPACT_NAME_BYTES) : LIST_NAME_BYTES;
        utf8_copy_cut(name, sizeof name, full_name, LIST_NAME_BYTES, cut);

        // The first bar compares the row with the largest one, the second puts its hits on the
        // same scale. With a value of 200, 4 hits and a largest value of 400 they fill 0.5 and 0.5
        // * 4 / 200 = 0.01 of the width.
        f32 fa = value / at_least_one(largest);
        f32 fb = fa * hits / at_least_one(value);
        // The bars go first because the texts are drawn over them; draw_agent_bars puts the cursor
        // back at the row's start.
        draw_agent_bars(a, fa, fb, w.width, 0.0f, false);
        // The minion bit keeps the hover of an agent's own row apart from that of its minions' row
        // for the same skill. The selection below stores the plain skill id, so those two rows
        // share it.
        u64 key = r->skill_id | (r->minion ? SKILL_KEY_MINION : 0u);
        // Buffs and other skills have separate selections, so choosing one leaves the other in
        // place.
        u32* selection = r->buff ? &t.series_buff : &t.series_skill;
        list_row_look look = {};
        look.number = drawn + 1;
        look.numbered = flags & SKILL_LIST_NUMBERED;
        look.friendly = flags & SKILL_LIST_FRIENDLY;
        look.hovered_before = key == before;
        look.selected = *selection == r->skill_id + 1;
        look.name = name;
        look.suffix = r->minion ? ui_text(TEXT_MINION_MARK) : nullptr;
        look.value = text;
        if (list_row_draw(&w, look)) {
            hovered = key;
            list_tooltip_begin();
            tooltip_skill_stats(r, a, summary ? 1 : 0);
            ImGui::EndTooltip();
            if (look.numbered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                selection_toggle(a, selection, r->skill_id);
        }
        drawn++;
    }
    list_walk_end(&w);
    if (hover)
        *hover = hovered;
    return drawn;
}

// ---- targets -------------------------------------------------------------------------------------

static const char* target_row_name(target_stat_row* r)
{
    combat_context* context = &g_combat;
    // Ids below 10 stand for professions and are named from the language table; the row's own
    // record is not consulted for them.
    if (r->id < PROFESSION_ID_LIMIT)
        return prof_abbrev(r->id, 0, g_core.lang_table);
    // A row made before the name was known keeps the record once it is
    // found.
    if (!r->name || r->name == context->default_record) {
        // Gadgets and species are numbered separately, so the kind decides which set is searched.
        // While nothing is found the row keeps its record and the search is repeated on the next
        // draw.
        id_name_record* found =
            id_name_find(context, r->id, r->kind == AGENT_KIND_GADGET ? NAMED_GADGETS : NAMED_SPECIES);
        if (found)
            r->name = found;
    }
    return r->name ? r->name->name : "";
}

u32 draw_target_list(target_stat_row* const* view, agent* a, u64* hover, const char* filter, u32 max_rows,
                     u32 flags)
{
    u64 before = hover ? *hover : TARGET_HOVER_NONE;
    u64 hovered = TARGET_HOVER_NONE;
    if (!view || !a) {
        if (hover)
            *hover = hovered;
        return 0;
    }
    agent_tables& t = a->tables;
    // The limit cuts the rows here, before the filter and the zero test, so a skipped row is not
    // replaced by one further down, unlike in draw_skill_list.
    u32 rows = target_rows_count_leading(view, t.target_capacity_used + TABLE_ROWS_EXTRA);
    if (max_rows && max_rows < rows)
        rows = max_rows;
    f32 total = 0.0f, largest = 0.0f;
    // Shares are taken of the rows that survived the limit. With values 600, 300 and 100 and a
    // limit of 2 the total is 900, and the rows read 67% and 33%.
    for (u32 i = 0; i < rows; i++) {
        f32 v = view[i]->strike_damage + view[i]->buff_damage;
        total += v;
        if (v > largest)
            largest = v;
    }
    bool compact = max_rows != 0;
    f32 agent_seconds = at_least_one(a->stats_seconds);
    list_walk w;
    list_walk_begin(&w);
    u32 drawn = 0;
    for (u32 i = 0; i < rows; i++) {
        target_stat_row* r = view[i];
        f32 value = r->strike_damage + r->buff_damage;
        if (value == 0.0f)
            continue;
        const char* full_name = target_row_name(r);
        if (!name_matches(full_name, filter))
            continue;
        char name[LIST_NAME_BYTES + 1], text[LIST_TEXT_BYTES];
        utf8_copy_cut(name, sizeof name, full_name, LIST_NAME_BYTES, compact ? LIST_COMPACT_NAME_BYTES : LIST_NAME_BYTES);
        f32 share = share_of(value, total);
        if (compact) {
            snprintf(text, sizeof text, "%.0f%%", (f64)share);
        } else {
            char v[TOOLTIP_VALUE_BYTES], rate[TOOLTIP_VALUE_BYTES];
            fmt_number(value, v, sizeof v, 0, 0);
            fmt_number(value / agent_seconds, rate, sizeof rate, 0, 0);
            snprintf(text, sizeof text, "%s (%s/s, %.1f%%)", v, rate, (f64)share);
        }
        f32 f = value / at_least_one(largest);
        // Both bars get the same fraction, as a target row has no second measure to show.
        draw_agent_bars(a, f, f, w.width, 0.0f, false);
        // The kind fills the upper half of the key and the id the lower: kind 2 with id 5 gives
        // 0x200000005, distinct from id 5 of another kind.
        u64 key = (u64)r->kind << 32 | r->id;
        list_row_look look = {};
        look.number = drawn + 1;
        look.numbered = flags & TARGET_LIST_NUMBERED;
        look.friendly = flags & TARGET_LIST_FRIENDLY;
        look.hovered_before = key == before;
        look.selected = t.series_target == r->id + 1 && t.series_target_kind == r->kind;
        look.name = name;
        look.value = text;
        if (list_row_draw(&w, look)) {
            hovered = key;
            list_tooltip_begin();
            tooltip_target_stats(r, a, flags);
            ImGui::EndTooltip();
            if (look.numbered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                target_selection_toggle(a, r);
        }
        drawn++;
    }
    list_walk_end(&w);
    if (hover)
        *hover = hovered;
    return drawn;
}

// ---- subgroups -----------------------------------------------------------------------------------

u32 draw_buff_list(pair_stat_row* const* view, agent* a, u64* hover, u32 max_rows, u32 flags)
{
    u64 before = hover ? *hover : BUFF_HOVER_NONE;
    u64 hovered = BUFF_HOVER_NONE;
    if (!view || !a) {
        if (hover)
            *hover = hovered;
        return 0;
    }
    u32 rows = buff_rows_count_leading(view, a->tables.pair_capacity_used + TABLE_ROWS_EXTRA);
    if (max_rows && max_rows < rows)
        rows = max_rows;
    // As in the target list, shares and bar lengths are relative to the rows left after the limit.
    f32 total = 0.0f, largest = 0.0f;
    for (u32 i = 0; i < rows; i++) {
        total += view[i]->value;
        if (view[i]->value > largest)
            largest = view[i]->value;
    }
    bool compact = max_rows != 0;
    const core_settings& s = g_core.settings;
    list_walk w;
    list_walk_begin(&w);
    u32 drawn = 0;
    for (u32 i = 0; i < rows; i++) {
        const pair_stat_row* r = view[i];
        if (r->value == 0.0f)
            continue;
        char name[16], text[LIST_TEXT_BYTES];
        snprintf(name, sizeof name, "%u", r->key);
        f32 share = share_of(r->value, total);
        char v[TOOLTIP_VALUE_BYTES];
        // Formatted in the compact form too, because the tooltip below shows the full number.
        fmt_number(r->value, v, sizeof v, 0, 1);
        if (compact)
            snprintf(text, sizeof text, "%.0f%%", (f64)share);
        else
            snprintf(text, sizeof text, "%s (%.1f%%)", v, (f64)share);
        // A subgroup number beyond the colour table falls back to entry 0 instead of indexing past
        // its end.
        u32 group = r->key < SUBGROUP_COLOURS ? r->key : 0;
        const f32* bar = s.sq_b_colours[group];
        const f32* tc = s.sq_t_colours[group];
        f32 f = r->value / at_least_one(largest);
        // The colours come from the row's subgroup, not from the agent, which is why
        // draw_agent_bars is not used here.
        draw_bars_coloured(ImVec4(bar[0], bar[1], bar[2], bar[3]), ImVec4(tc[0], tc[1], tc[2], tc[3]), f, f, w.width,
                           0.0f);
        // Shifted by one so that subgroup 0 has a key of its own, 1 instead of 0.
        u64 key = (u64)r->key + 1;
        // Selection stays false: these rows show a tooltip but have no click action, even when
        // numbered.
        list_row_look look = {};
        look.number = drawn + 1;
        look.numbered = flags & BUFF_LIST_NUMBERED;
        look.friendly = true;
        look.hovered_before = key == before;
        look.name = name;
        look.value = text;
        if (list_row_draw(&w, look)) {
            hovered = key;
            list_tooltip_begin();
            tooltip_row_text(ui_text(TEXT_SUBGROUP), v, r->value != 0.0f, 0.0f);
            ImGui::Spacing();
            ImGui::TextColored(ui_kel(CCOL_MGREY), "id %u", r->key);
            ImGui::EndTooltip();
        }
        drawn++;
    }
    list_walk_end(&w);
    if (hover)
        *hover = hovered;
    return drawn;
}

// ---- fight histories ------------------------------------------------------------------------------

// The "current" entry's mark in a hover slot: an address no fight has.
static u8 live_mark;
// The two marks share one address and serve for comparison alone. Code that reads a hover slot
// must test for the mark before using the pointer, since no fight or record lies behind it.
fight_summary* const history_hover_live = (fight_summary*)&live_mark;
agent_fight_record* const record_hover_live = (agent_fight_record*)&live_mark;

#define MIB (1024.0 * 1024.0)

static void memory_note()
{
    // Compared in MiB: with a setting of 200 the note appears once the counted heap bytes pass
    // 209715200.
    if ((f64)heap_stats.bytes / MIB > (f64)g_core.settings.target_mb_usage)
        ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_HIGH_MEMORY));
}

// One entry: white while hovered (last frame), light white while shown,
// grey otherwise. Returns whether it was clicked; *hovered tells whether it
// is hovered now.
static bool history_entry(const char* text, const char* id, bool hovered_before, bool shown, bool* hovered)
{
    u32 colour = hovered_before ? CCOL_WHITE : shown ? CCOL_LWHITE : CCOL_LGREY;
    char label[LIST_TEXT_BYTES + 32];
    // ImGui derives the entry's identity from the part starting at "###", so entries with equal
    // texts stay distinct. The buffer fits the longest fight entry: 159 bytes of text, 3 marks, 23
    // of id and the terminator make 186 of 192.
    snprintf(label, sizeof label, "%s###%s", text, id);
    ImGui::PushStyleColor(ImGuiCol_Text, ui_kel(colour));
    // Selectable is told false even for the shown entry; the text colour alone marks it.
    bool clicked = ImGui::Selectable(label, false);
    ImGui::PopStyleColor();
    *hovered = ImGui::IsItemHovered();
    return clicked;
}

u32 history_select(fight_summary** hover)
{
    combat_context* context = &g_combat;
    fight_summary* before = hover ? *hover : nullptr;
    fight_summary* now = nullptr;
    bool hovered = false;
    // The live view counts as shown when no past fight is. Clicks in this list leave requests in
    // the context, stored with release order, and do not change history_shown here.
    if (history_entry(ui_text(TEXT_CURRENT), "hcurrent", before == history_hover_live, context->history_shown == nullptr,
                      &hovered))
        __atomic_store_n(&context->history_reset_request, 1u, __ATOMIC_RELEASE);
    if (hovered)
        now = history_hover_live;
    u32 listed = 0;
    // Taken while the agent-list lock may be held: nothing takes that lock
    // while holding this one.
    cs_enter(&context->fight_lock);
    for (fight_summary* f = context->fight_history; f; f = f->older) {
        char text[LIST_TEXT_BYTES], id[24];
        // The precision bounds each field by its array size, so a field filled to its last byte
        // needs no terminator.
        snprintf(text, sizeof text, "%.*s, %.*s (%.*s)", (int)sizeof f->start_text, f->start_text,
                 (int)sizeof f->duration_text, f->duration_text, (int)sizeof f->target_name, f->target_name);
        // The id follows the position in the list, not the fight: when a newer fight is put in
        // front, the others move on to the next id.
        snprintf(id, sizeof id, "hfight%u", listed);
        if (history_entry(text, id, before == f, context->history_shown == f, &hovered)) {
            __atomic_store_n(&context->history_select_request, f, __ATOMIC_RELEASE);
            context->history_archive_shown = 1;
            context->history_changed = 1;
        }
        if (hovered)
            now = f;
        listed++;
    }
    cs_leave(&context->fight_lock);
    if (hover)
        *hover = now;
    memory_note();
    return listed;
}

// The per-agent counterpart of history_select. Here a click sets the selected record directly,
// since the agent's lock is held while the list is drawn. If the lock is not obtained or there is
// no agent, nothing is listed, the hover slot becomes null and 0 is returned.
u32 history_select_agent(agent* a, agent_fight_record** hover)
{
    agent_fight_record* before = hover ? *hover : nullptr;
    agent_fight_record* now = nullptr;
    u32 listed = 0;
    if (a && agent_lock(a)) {
        // The 100 ms pass trims the records under this lock.
        if (!a->fight_records) {
            ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", ui_text(TEXT_NO_HISTORY));
        } else {
            bool hovered = false;
            if (history_entry(ui_text(TEXT_CURRENT), "rcurrent", before == record_hover_live, a->selected_record == nullptr,
                              &hovered)) {
                // No selected record means the live data. The flag is raised along with each
                // change of selection in this function.
                a->selected_record = nullptr;
                g_combat.history_changed = 1;
            }
            if (hovered)
                now = record_hover_live;
            for (agent_fight_record* r = a->fight_records; r; r = r->older) {
                char text[LIST_TEXT_BYTES], id[24];
                // Bounded by the array, so an unterminated name is handled; an empty one drops the
                // brackets from the entry instead of leaving "()".
                u32 third = (u32)strnlen(r->target_name, sizeof r->target_name);
                if (third)
                    snprintf(text, sizeof text, "%.*s, %.*s (%.*s)", (int)sizeof r->start_text, r->start_text,
                             (int)sizeof r->duration_text, r->duration_text, (int)third, r->target_name);
                else
                    snprintf(text, sizeof text, "%.*s, %.*s", (int)sizeof r->start_text, r->start_text,
                             (int)sizeof r->duration_text, r->duration_text);
                snprintf(id, sizeof id, "rfight%u", listed);
                if (history_entry(text, id, before == r, a->selected_record == r, &hovered)) {
                    a->selected_record = r;
                    g_combat.history_changed = 1;
                }
                if (hovered)
                    now = r;
                listed++;
            }
        }
        agent_unlock(a);
    }
    if (hover)
        *hover = now;
    memory_note();
    return listed;
}
