/*
 * Draws one window that lists players in sorted order, each with a bar, a name and a statistic,
 * plus a totals-based title. Each draw fills a chcli_frame that the steps share: sorting gathers
 * the players and their bar values, totals are summed from that list, and the title and rows then
 * read both. The order matters, because the sort leaves its maximum and column in g_combat, where
 * the totals and rows pick them up. This work runs under the agent-list lock, and each row also
 * takes its agent's own lock. A window may follow another one's order and scroll, and linked
 * windows can continue one another's bars.
 */
#include "ui/windows/chcli.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/time.h"
#include "stats/area_tables.h"
#include "stats/fight_records.h"
#include "stats/stat_columns.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/icons.h"
#include "ui/widgets.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Time the agent-list lock was held by the latest draw. Each window overwrites it, so it is not a
// sum over windows.
u64 chcli_last_lock_ns;

#define TEXT_DAMAGE 703
#define TEXT_TAKEN 704
#define TEXT_EXCL 751
#define TEXT_SIMULATION_DISABLED 732
#define TEXT_NO_PLAYERS 322
// Row tooltips are this many font sizes wide; those of a column wider.
#define ROW_TOOLTIP_EMS 15.0f
#define ROW_COLUMN_TOOLTIP_EMS 17.0f
// High enough to leave the height to auto-resize, as the size constraint call needs some upper
// bound.
#define WINDOW_HEIGHT_MAX 10000.0f
#define NS_PER_SECOND 1000000000

// One draw of one window.
struct chcli_frame {
    panel* p;
    chcli_settings* set;
    chcli_state* s;
    const chcli_settings* bars_set; // whose bar fractions and column mode the rows use
    bool following;                 // another window's order is followed
    f32 followed_scroll;
    // Chosen before the totals are cleared and filled, so its numbers are usable only once
    // frame_totals has run.
    i32* block;                     // the totals block of the window's selectors
    agent* self;
    agent* list[AREA_PLAYERS_MAX];
    u32 count;
    // The first value is from this window's own sort and feeds the row text and the value sum. The
    // second feeds column bars and is replaced by the followed window's value when bars are
    // combined.
    f32 bars[AREA_PLAYERS_MAX][2];  // by the agent's copy slot
    // Tells the steps that draw popups or tooltips to lift the custom padding and put it back
    // afterwards.
    bool padding_pushed;
    bool hovered;                   // a name was hovered in this frame
    // Only noted while rows are drawn; chcli_draw acts on it after the locks are released.
    agent* open_detail;             // a name was clicked
};

// The copy slot an agent's display pointers were pointed at, or -1.
static i32 slot_of(const chcli_frame& f, const agent* a)
{
    // Works on addresses as integers, since the pointer may not point into this window's copies at
    // all. An address three blocks past the base gives slot 3.
    auto base = (uintptr_t)f.s->stat_copies;
    auto at = (uintptr_t)a->stats_display;
    // An address below the base would wrap to a huge number in the unsigned subtraction.
    if (at < base)
        return -1;
    uintptr_t k = (at - base) / sizeof(agent_stat_block);
    return k < AREA_PLAYERS_MAX ? (i32)k : -1;
}

// A bar's value over its divisor; 0 when the divisor is 0 or no number, or
// the result is none.
static f32 divided(f32 v, f32 d)
{
    if (d == 0.0f || !std::isfinite(d))
        return 0.0f;
    f32 r = v / d;
    // A tiny divisor can overflow the quotient to infinity, and a value that is no number stays
    // one; both become an empty bar.
    return std::isfinite(r) ? r : 0.0f;
}

// Keeps divisors away from zero: a total of 0 becomes 1, so 0 / 1 draws an empty bar. A value that
// is no number fails the comparison and also gives 1.
static f32 at_least_one(f32 v)
{
    return v > 1.0f ? v : 1.0f;
}

// ---- steps 5 to 7: sort and totals ---------------------------------------------------------

struct sort_state {
    // Copy of the three g_combat values that go with a sort. frame_sort uses it to run a second
    // sort without losing the results of the first.
    f32 max;
    u16 by_column;
    u16 has_active;
};

static sort_state sort_state_get()
{
    return {g_combat.sort_max, g_combat.sort_by_column, g_combat.format_has_active};
}

static void sort_state_set(const sort_state& s)
{
    g_combat.sort_max = s.max;
    g_combat.sort_by_column = s.by_column;
    g_combat.format_has_active = s.has_active;
}

// Gathers the window's agents, sorts them by its own column and keeps those values, then may sort
// again for the order shown. It must run before frame_totals, which relies on the list, the
// display pointers and the saved bar values.
static void frame_sort(chcli_frame& f)
{
    chcli_state* s = f.s;
    const chcli_settings* set = f.set;
    f.block = stats_block_select(&s->window_totals, set->incoming, set->friendly);
    sort_state_set({0.0f, 0, 0});
    memset(&s->window_totals, 0, sizeof s->window_totals);
    s->value_sum = 0.0f;
    s->largest_total = 0.0f;
    s->largest_per_second = 0.0f;
    // Starting at infinity lets the first agent set the minimum. With no agents it stays infinite.
    s->smallest_total = INFINITY;

    // Holds a negative or oversized count within the agents array.
    i32 n = s->agent_count < 0 ? 0 : (s->agent_count > AREA_PLAYERS_MAX ? AREA_PLAYERS_MAX : s->agent_count);
    f.count = 0;
    for (i32 i = 0; i < n; i++) {
        agent* a = s->agents[i];
        if (!a)
            continue;
        // The copies are indexed by the source position, not the list position. If entry 0 is
        // null, agent 1 becomes list[0] but keeps copy slot 1, which is why later code asks
        // slot_of.
        a->sums_display = s->damage_copies[i];
        a->stats_display = &s->stat_copies[i];
        f.list[f.count++] = a;
    }

    // Runs even when another order is shown, because the row text and bars need this column's
    // sort_value. The loop below saves the values before a later sort can overwrite them.
    agent_list_sort(f.list, f.count, stats_cmp_for_window(f.p->params));
    for (u32 i = 0; i < f.count; i++) {
        i32 k = slot_of(f, f.list[i]);
        if (k >= 0)
            f.bars[k][0] = f.bars[k][1] = f.list[i]->sort_value;
    }
    sort_state own = sort_state_get();
    bool keep = false;
    // Subgroup order wins over profession, and profession over following, when several are set.
    if (set->sort_by_subgroup) {
        agent_list_sort(f.list, f.count, stats_cmp_subgroup);
    } else if (set->sort_by_profession) {
        agent_list_sort(f.list, f.count, stats_cmp_profession);
    } else if (set->sort_by_area_stats) {
        // Only a number of an existing window is followed; any other value
        // stays stored and is ignored.
        i32 follow = set->follow_number;
        // Window numbers start at 1 and indexes at 0, so following number 3 reads index 2.
        panel* followed = follow >= 1 && (u32)follow <= chcli_window_count() ? chcli_window_at(follow - 1) : nullptr;
        // A window cannot follow itself, and the other's params must be large enough to be read as
        // settings.
        if (followed && followed != f.p && followed->params_size >= CHCLI_PARAMS_BYTES) {
            f.following = true;
            f.followed_scroll = chcli_state_get(followed)->scroll;
            if (f.count) {
                // Clears the maximum left by this window's own sort, so the followed column is
                // scaled by its own values.
                if (set->combine_bars)
                    sort_state_set({0.0f, 0, 0});
                agent_list_sort(f.list, f.count, stats_cmp_for_window(followed->params));
                if (set->combine_bars) {
                    for (u32 i = 0; i < f.count; i++) {
                        i32 k = slot_of(f, f.list[i]);
                        if (k >= 0)
                            f.bars[k][1] = f.list[i]->sort_value;
                    }
                    // From here the rows judge bars by the followed window's settings. The sort
                    // state is kept to match, since the second bar values have to be divided by
                    // the maximum of the same sort.
                    f.bars_set = chcli_settings_get(followed);
                    keep = true;
                }
            }
        }
    }
    // The second sort may have changed the shared values, so this window's own are put back for
    // its totals and rows.
    if (!keep)
        sort_state_set(own);
}

static void frame_totals(chcli_frame& f)
{
    chcli_state* s = f.s;
    const chcli_settings* set = f.set;
    // A set period replaces each agent's own time: 30000 ms gives 30 seconds for everyone, while 0
    // leaves stats_seconds in use.
    f32 period = set->period_ms ? (f32)set->period_ms / 1000.0f : 0.0f;
    for (u32 i = 0; i < f.count; i++) {
        agent* a = f.list[i];
        f32 seconds = period ? period : a->stats_seconds;
        stats_totals_add(a, &s->window_totals, a->sums_display, g_combat.format_has_active, seconds);
        i32 k = slot_of(f, a);
        if (k >= 0)
            s->value_sum += f.bars[k][0];
        f32 total = (f32)a->sums_display[set->incoming ? DAMAGE_SUM_TAKEN : DAMAGE_SUM_DEALT];
        // The floor on the seconds prevents a division by zero. With the 0.2 s minimum, 1000
        // damage at 0 seconds counts as 5000 per second.
        f32 rate = total / (seconds > FIGHT_SECONDS_MIN ? seconds : FIGHT_SECONDS_MIN);
        if (total > s->largest_total)
            s->largest_total = total;
        if (rate > s->largest_per_second)
            s->largest_per_second = rate;
        if (total < s->smallest_total)
            s->smallest_total = total;
    }
}

// ---- step 8: the title ------------------------------------------------------------------------

static void piece_add(char* title, u32* length, const char* piece)
{
    // Cuts twice, first to the limit for one piece and then to the room left, through
    // utf8_cut_bytes so that no character is split. One byte stays free for the terminator: in a
    // 16-byte buffer holding 5, at most 10 more fit.
    u32 n = utf8_cut_bytes(piece, CHCLI_TITLE_PIECE_BYTES);
    if (*length + n >= CHCLI_TEXT_BYTES)
        n = utf8_cut_bytes(piece, CHCLI_TEXT_BYTES - 1 - *length);
    memcpy(title + *length, piece, n);
    *length += n;
    title[*length] = 0;
}

static void frame_title(chcli_frame& f, char* title)
{
    const chcli_settings* set = f.set;
    u32 length = 0;
    title[0] = 0;
    char piece[CHCLI_TEXT_BYTES];
    u32 column = chcli_column(set);
    // The excluded mark follows the window's own mask if it has one, otherwise the shared mask.
    u8 mask = set->own_excludes ? f.s->exclusion_mask : g_combat.exclusion_mask;
    if (!set->no_default_title) {
        if (!column) {
            piece_add(title, &length, ui_text(TEXT_DAMAGE));
            if (set->incoming) {
                snprintf(piece, sizeof piece, " %s", ui_text(TEXT_TAKEN));
                piece_add(title, &length, piece);
            }
        } else if (g_combat.stat_columns) {
            piece_add(title, &length, g_combat.stat_columns[column].label);
        }
        if (mask) {
            snprintf(piece, sizeof piece, " %s", ui_text(TEXT_EXCL));
            piece_add(title, &length, piece);
        }
        if (!column && set->period_ms) {
            // Rounds up to whole seconds, so 2500 ms reads 3s.
            snprintf(piece, sizeof piece, " %.0fs", ceil((f64)set->period_ms / 1000.0));
            piece_add(title, &length, piece);
        }
    }
    if (!g_combat.map_simoff) {
        char expanded[CHCLI_TEXT_BYTES];
        chcli_format_title(f.p, f.block, expanded);
        // The window's own format text gets whatever room the default pieces left, less the
        // terminator.
        u32 n = utf8_cut_bytes(expanded, CHCLI_TEXT_BYTES - 1 - length);
        memcpy(title + length, expanded, n);
        title[length + n] = 0;
    }
}

// ---- bars --------------------------------------------------------------------------------------

// The widths of the windows whose bars continue one another, worked out once
// per frame for each window.
struct combined_widths {
    // The panel and frame number are the key of the cached result. The total spans the linked
    // windows, before is the part belonging to lower window numbers, and row is this window's own
    // width.
    const panel* p;
    int frame;
    f32 total;
    f32 before;
    f32 row;
};
// Holds one result: the first bar of a window works it out, its further rows reuse it, and the
// next window replaces it.
static combined_widths combined;

// Windows read for combined bars at most; more are left out of the sum.
#define COMBINED_WINDOWS_MAX 256

// A follower answers with the number it follows and another window with its own, so a leader and
// its followers share one number.
static u32 linked_number(const chcli_settings* set, u32 own)
{
    return set->sort_by_area_stats && set->follow_number > 0 ? (u32)set->follow_number : own;
}

static const combined_widths& combined_for(panel* p)
{
    int frame = ImGui::GetFrameCount();
    if (combined.p == p && combined.frame == frame)
        return combined;
    f32 padding = 2.0f * ImGui::GetStyle().WindowPadding.x;
    u32 own = chcli_state_get(p)->window_number;
    u32 linked = linked_number(chcli_settings_get(p), own);
    combined = {p, frame, 0.0f, 0.0f, p->size[0] - padding};
    static u32 indexes[COMBINED_WINDOWS_MAX];
    u32 n = chcli_window_indexes(indexes, COMBINED_WINDOWS_MAX);
    // The count returned may exceed the array, so it is cut to the entries that exist.
    if (n > COMBINED_WINDOWS_MAX)
        n = COMBINED_WINDOWS_MAX;
    for (u32 i = 0; i < n; i++) {
        panel* q = panel_at_unlocked(&g_panels, indexes[i]);
        if (!q || !q->in_use || !panel_is_chcli(q) || q->params_size < CHCLI_PARAMS_BYTES ||
            q->state_size < CHCLI_STATE_BYTES)
            continue;
        const chcli_settings* qs = chcli_settings_get(q);
        if (!qs->combine_bars || !chcli_is_shown(q))
            continue;
        u32 number = chcli_state_get(q)->window_number;
        u32 follows = qs->sort_by_area_stats && qs->follow_number > 0 ? (u32)qs->follow_number : 0;
        // Belongs to the group if it is the linked window itself or follows it.
        if (number != linked && follows != linked)
            continue;
        f32 w = q->size[0] - padding;
        combined.total += w;
        // Bars run in window-number order, not screen order. With windows 1 and 2 each 200 wide
        // inside, window 2 gets a total of 400 and 200 before it.
        if (number < own)
            combined.before += w;
    }
    return combined;
}

// Maps a share of the whole group onto this window's row. With a total of 400, 200 before and a
// row of 200, a share of 0.75 reaches 300 and gives (300 - 200) / 200 = 0.5. A bar that ends in an
// earlier window gives 0.
static f32 combined_fraction(const combined_widths& c, f32 f)
{
    f32 reach = c.total * f;
    return reach > c.before ? divided(reach - c.before, c.row) : 0.0f;
}

// The fractions come in relative to the whole bar and are converted only if this window combines
// bars. The agent passed is the one shown, which differs from the measured one in anonymous mode.
void chcli_draw_bars(panel* p, agent* a, f32 first, f32 second, f32 width, f32 bar_padding_y)
{
    const chcli_settings* set = chcli_settings_get(p);
    if (set->combine_bars) {
        const combined_widths& c = combined_for(p);
        first = combined_fraction(c, first);
        second = combined_fraction(c, second);
    }
    draw_agent_bars(a, first, second, width, bar_padding_y, set->bar_by_subgroup != 0);
}

// Row step 3: the two bar fractions.
static void row_fractions(const chcli_frame& f, const agent* a, const stats_rate& r, f32* fa, f32* fb)
{
    const chcli_settings* bs = f.bars_set;
    const combat_context* c = &g_combat;
    f32 first, second;
    if (chcli_column(bs)) {
        i32 k = slot_of(f, a);
        first = second = divided(k >= 0 ? f.bars[k][1] : a->sort_value, c->sort_max);
    } else if (bs->sort_per_second) {
        first = (f32)r.per_second / at_least_one((f32)f.block[3]);
        // The target share is scaled by the first bar. At 500 per second, 200 of it on target,
        // against a block value of 1000, first is 0.5 and second is 0.4 * 0.5 = 0.2.
        second = (f32)r.target_per_second / at_least_one((f32)r.per_second) * first;
    } else {
        first = (f32)r.raw / at_least_one((f32)f.block[2]);
        second = (f32)r.target_raw / at_least_one((f32)r.raw) * first;
    }
    if (bs->no_cleave_bar && bs->no_target_bar)
        first = second = 0.0f;
    else if (bs->no_cleave_bar)
        first = second;
    else if (bs->no_target_bar)
        second = first;
    // In damage mode, an agent whose active state differs from the one the sort recorded gets no
    // bar, as its value is not on that scale. Both sides are reduced to 0 or 1 so that other
    // non-zero values compare equal.
    if (!c->sort_by_column && (a->counts_active ? 1 : 0) != (c->format_has_active ? 1 : 0))
        first = second = 0.0f;
    *fa = first;
    *fb = second;
}

// ---- one row ----------------------------------------------------------------------------------

static ImVec4 name_colour(const chcli_frame& f, const agent* a, const agent* d)
{
    const chcli_settings* set = f.set;
    ImVec4 colour = agent_name_colour(a, d, ui_chcli(a == f.self ? CCOL_CHCLI_NAME_SELF : CCOL_CHCLI_NAME_FRIEND),
                                      ui_chcli(CCOL_CHCLI_NAME_LOADING), !set->no_red_loading, set->name_by_profession);
    // Later choices override earlier ones: subgroup colour over the base colour, and the hover
    // highlight over both. The range checks guard the index into the colour table.
    if (set->name_by_subgroup && a->subgroup < SUBGROUP_COLOURS && d->subgroup < SUBGROUP_COLOURS)
        colour = ui_opaque(g_core.settings.sq_b_colours[d->subgroup]);
    if (a == f.s->hovered_agent)
        colour = ui_chcli(CCOL_CHCLI_NAME_HIGHLIGHT);
    return colour;
}

// The time shown depends on the column: the agent's own seconds for damage, its active seconds for
// a cumulative column, and otherwise the shared shown time.
static f32 row_seconds(const chcli_frame& f, const agent* a)
{
    u32 column = chcli_column(f.set);
    if (!column)
        return a->stats_seconds;
    const stat_column* c = g_combat.stat_columns ? &g_combat.stat_columns[column] : nullptr;
    if (c && (c->flags & STAT_COLUMN_CUMULATIVE))
        return a->stats_display->f[STAT_FIELD_ACTIVE_SECONDS];
    return g_combat.shown_seconds;
}

static void row_tooltip(chcli_frame& f, agent* a)
{
    // The tooltip should not inherit the window's custom padding. It is pushed again at the end
    // because chcli_draw pops a fixed number of style variables.
    if (f.padding_pushed)
        ImGui::PopStyleVar();
    ImGui::PushStyleColor(ImGuiCol_Text, ui_kel(CCOL_LWHITE));
    f32 ems = chcli_column(f.set) ? ROW_COLUMN_TOOLTIP_EMS : ROW_TOOLTIP_EMS;
    f32 w = ceilf(ImGui::GetFontSize() * ems);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(w, WINDOW_HEIGHT_MAX));
    ImGui::BeginTooltip();
    // An invisible item of full width keeps the tooltip from shrinking around short text.
    ImGui::Dummy(ImVec2(w, 0.0f));
    agent_refresh_throttled(a, true);
    chcli_row_tooltip(f.p, a, a->stats_display);
    ImGui::EndTooltip();
    ImGui::PopStyleColor();
    if (f.padding_pushed)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(f.set->window_padding[0], f.set->window_padding[1]));
    // The name was already coloured in this row, so the highlight appears from the next draw.
    f.s->hovered_agent = a;
}

static void row_draw(chcli_frame& f, agent* a, u32 position, bool self_row, bool in_list)
{
    const chcli_settings* set = f.set;
    const ImGuiStyle& style = ImGui::GetStyle();
    f32 pad_x = set->bar_padding[0], pad_y = set->bar_padding[1];
    f32 row_h = ImGui::GetTextLineHeightWithSpacing() + 2.0f * pad_y;
    ImVec2 start = ImGui::GetCursorPos();
    f32 width = ImGui::GetContentRegionAvail().x;
    // Rows scrolled out of the list cost nothing but their height.
    if (!ImGui::IsRectVisible(ImVec2(width > 1.0f ? width : 1.0f, row_h))) {
        // ImGui adds the item spacing after the dummy, so it is taken off here. With a row of 19
        // and spacing of 4, the dummy is 15 high and the cursor still moves 19.
        ImGui::Dummy(ImVec2(0.0f, row_h - style.ItemSpacing.y));
        return;
    }
    // An agent that cannot be locked gets no row in this frame. Past this point the function has
    // no early return, so the unlock at its end is reached.
    if (!agent_lock(a))
        return;
    agent* d = set->anonymous && a != f.self ? g_combat.area_agent : a;
    if (!d)
        d = a;

    // 2: rates and the row text.
    stats_rate r;
    stats_rate_pair(a->sums_display, f.block, &r, set->incoming, set->friendly, a, set->period_ms);
    i32 k = slot_of(f, a);
    char text[CHCLI_TEXT_BYTES];
    // Uses the value of this window's own sort, even when the bars show the followed window's
    // column.
    chcli_format_row(f.p, a, &r, k >= 0 ? f.bars[k][0] : a->sort_value, text);

    // 3, 4: bars.
    if (chcli_column(f.bars_set))
        agent_refresh_throttled(a, false);
    f32 fa, fb;
    row_fractions(f, a, r, &fa, &fb);
    chcli_draw_bars(f.p, d, fa, fb, width, pad_y);

    // 5 to 12: the texts over the bars.
    f32 x = start.x + style.WindowPadding.x + pad_x;
    f32 text_y = start.y + pad_y;
    bool friendly = set->friendly != 0;
    bool colour_pushed = false;
    if (!set->no_index_numbers) {
        if (!self_row) {
            ImGui::SetCursorPos(ImVec2(x, text_y));
            draw_index_label(ui_chcli(friendly ? CCOL_CHCLI_INDEX_FRIEND : CCOL_CHCLI_INDEX_HOSTILE), position);
        }
        // The pinned own row shows no number but keeps the space, so its name lines up with the
        // others.
        x += ui_label_width();
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, ui_chcli(friendly ? CCOL_CHCLI_PROF_FRIEND : CCOL_CHCLI_PROF_HOSTILE));
        colour_pushed = true;
    }
    u32 profession, elite;
    agent_row_profession(a, d, &profession, &elite);
    if (!set->no_profession_icons) {
        draw_profession_icon(profession, elite, x, text_y);
        x += ImGui::GetTextLineHeightWithSpacing();
    }
    if (set->profession_text) {
        ImGui::SetCursorPos(ImVec2(x, text_y));
        ImGui::Text("(%s)", prof_abbrev(profession, elite, g_core.lang_table));
        x += ui_profession_width();
    }
    if (colour_pushed)
        ImGui::PopStyleColor();
    if (set->combat_time) {
        char time[CHCLI_TEXT_BYTES];
        f32 seconds = row_seconds(f, a);
        // The shortest window (0.2 s) is no time at all.
        if (seconds == FIGHT_SECONDS_MIN)
            seconds = 0.0f;
        fmt_duration(seconds, time, sizeof time, 0, 1, 0);
        f32 tw = ui_time_width();
        // Right-aligns the time in its column: with 40 wide and a text of 30, it starts 10 further
        // in.
        ImGui::SetCursorPos(ImVec2(x + tw - ImGui::CalcTextSize(time).x, text_y));
        ImGui::TextColored(ui_chcli(CCOL_CHCLI_COMBATTIME), "%s", time);
        x += tw + 2.0f * style.WindowPadding.x;
    }
    ImGui::SetCursorPos(ImVec2(x, text_y));
    ImGui::PushStyleColor(ImGuiCol_Text, name_colour(f, a, d));
    draw_player_name((i32)set->max_name_length, d);
    ImGui::PopStyleColor();
    // In anonymous mode, other players' rows offer neither a tooltip nor a details window.
    bool open = !set->anonymous || a == f.self;
    // The click and hover tests refer to the last item, so nothing may be drawn between the name
    // and these checks.
    if (open && ImGui::IsItemClicked(ImGuiMouseButton_Left))
        f.open_detail = a;
    if (open && ImGui::IsItemHovered()) {
        row_tooltip(f, a);
        f.hovered = true;
    }

    // 15, 16: the statistic at the right, and the line's end.
    f32 tw = ImGui::CalcTextSize(text).x;
    f32 right = start.x + width - tw - pad_x - (in_list ? style.WindowPadding.x : 0.0f);
    ImGui::SetCursorPos(ImVec2(right, text_y));
    ImGui::TextColored(ui_chcli(a->counts_active ? CCOL_CHCLI_STAT_COMBAT : CCOL_CHCLI_STAT_OOC), "%s", text);
    // One blank line, starting two vertical paddings below the row's top, makes a drawn row
    // advance by the same height as a skipped one.
    ImGui::SetCursorPos(ImVec2(start.x, text_y + pad_y));
    ImGui::TextUnformatted(" ");
    agent_unlock(a);
}

// ---- step 11: the body -------------------------------------------------------------------------

static void frame_list(chcli_frame& f)
{
    const chcli_settings* set = f.set;
    bool self_listed = f.self != g_combat.null_agent && agent_list_holds(f.list, f.count, f.self);
    if (set->self_on_top && f.count > 1 && self_listed) {
        // Drawn before the child begins, so the player's own row stays in place while the list
        // scrolls.
        row_draw(f, f.self, 0, true, false);
        ImGui::PushStyleColor(ImGuiCol_Separator, ui_chcli(CCOL_CHCLI_LIST_SEPARATOR));
        ImGui::Separator();
        ImGui::PopStyleColor();
    }
    i32 hidden_self = set->self_on_top && set->hide_self ? 1 : 0;
    i32 limit = set->self_only ? 1 : set->max_displayed;
    // With 10 players, the own row hidden and a limit of 5, the smaller of 9 and 5 gives 5 rows.
    // This sets only the visible height; further rows are reached by scrolling.
    i32 rows = (i32)f.count - hidden_self;
    if (limit < rows)
        rows = limit;
    // ImGui takes a child height of 0 as the rest of the window, so at least one row is kept.
    if (rows < 1)
        rows = 1;
    f32 row_h = ImGui::GetTextLineHeightWithSpacing() + 2.0f * set->bar_padding[1];
    ImGuiWindowFlags flags = 0;
    if (set->no_scroll_bar)
        flags |= ImGuiWindowFlags_NoScrollbar;
    if (set->match_scroll)
        flags |= ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::BeginChild("###areaplist", ImVec2(0.0f, row_h * (f32)rows), false, flags);
    // A window that follows none records its scroll here, and its followers read it in frame_sort.
    if (!f.following)
        f.s->scroll = ImGui::GetScrollY();
    else if (set->match_scroll)
        ImGui::SetScrollY(f.followed_scroll);
    // To ImGui the child is a window of its own, so the options are called inside it as well as in
    // the outer window.
    chcli_options(f.p);
    // A lone player is still listed, or the window would be empty.
    bool skip_self = set->self_on_top && set->hide_self && f.count > 1;
    u32 position = 0;
    for (u32 i = 0; i < f.count; i++) {
        agent* a = f.list[i];
        if (skip_self && a == f.self)
            continue;
        row_draw(f, a, ++position, false, true);
    }
    // Without this, the last hovered name would stay highlighted after the mouse has left.
    if (!f.hovered)
        f.s->hovered_agent = nullptr;
    ImGui::EndChild();
}

static void frame_body(chcli_frame& f)
{
    if (g_combat.map_simoff) {
        ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", ui_text(TEXT_SIMULATION_DISABLED));
        return;
    }
    if (f.count == 0) {
        ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", ui_text(TEXT_NO_PLAYERS));
        f.s->hovered_agent = nullptr;
        return;
    }
    frame_list(f);
}

// ---- the draw ----------------------------------------------------------------------------------

void chcli_draw(panel* p)
{
    // 1: shown for this map kind, by the PvE and WvW bytes alone.
    if (!chcli_is_shown(p))
        return;
    // 2
    chcli_settings_normalise(p);
    chcli_frame f = {};
    f.p = p;
    f.set = chcli_settings_get(p);
    f.s = chcli_state_get(p);
    f.bars_set = f.set;
    const chcli_settings* set = f.set;

    // 3: style.
    int vars = 0;
    // Zero in both parts leaves the current style alone. The counter records what was pushed so
    // that the end pops exactly as much.
    if (set->title_align[0] != 0.0f || set->title_align[1] != 0.0f) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowTitleAlign, ImVec2(set->title_align[0], set->title_align[1]));
        vars++;
    }
    ImVec2 padding(set->window_padding[0], set->window_padding[1]);
    if (padding.x != 0.0f || padding.y != 0.0f) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
        f.padding_pushed = true;
        vars++;
    }
    bool background = set->no_background != 0;
    if (background)
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ui_kel(CCOL_TRANSPARENT));

    // 4 to 7 under the agent-list lock, which stays held until End.
    cs_enter(&g_combat.agent_list_lock);
    // Taken after the lock is entered, so the time spent waiting for it is not counted.
    u64 locked_at = time_qpc(NS_PER_SECOND);
    f.self = self_agent(&g_combat);
    frame_sort(f);
    frame_totals(f);

    // 8
    char title[CHCLI_TEXT_BYTES];
    frame_title(f, title);
    wnd_compose_title(p, title);

    // 9, 10: the close button hides the window on this map kind only; the
    // open word is never handed to ImGui (a byte may hold 2).
    bool title_style = wnd_title_style_push(set->title_window_style != 0);
    f32 width = (f32)set->window_width;
    f32 min_height = (f32)(set->min_height > 1 ? set->min_height : 1);
    // Equal minimum and maximum widths fix the width, while auto-resize picks the height from
    // min_height upwards.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, min_height), ImVec2(width, WINDOW_HEIGHT_MAX));
    ImGuiWindowFlags flags = wnd_begin_flags(p) | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollWithMouse;
    if (set->no_title_bar)
        flags |= ImGuiWindowFlags_NoTitleBar;
    if (set->no_focus)
        flags |= ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                 ImGuiWindowFlags_NoNavFocus;
    wnd_begin_map_window(p, flags, title_style, f.s->wvw_byte, f.s->pve_byte);
    // Begin has already used the padding, so it is lifted while the options are drawn and pushed
    // again for the body. The push also keeps the count in vars right.
    if (f.padding_pushed)
        ImGui::PopStyleVar();
    chcli_options(p);
    if (f.padding_pushed)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);

    // 11, 12
    frame_body(f);
    // ImGui needs End for each Begin, even when the window is collapsed or clipped.
    ImGui::End();
    chcli_last_lock_ns = time_qpc(NS_PER_SECOND) - locked_at;
    cs_leave(&g_combat.agent_list_lock);
    if (background)
        ImGui::PopStyleColor();
    if (vars)
        ImGui::PopStyleVar(vars);

    // A details window is opened outside the locks: it takes the registry's.
    if (f.open_detail) {
        panel* detail = panel_open_detail(&g_panels, f.open_detail, p->params);
        // The size check confirms that the state can hold a detail_state before it is cast and
        // written.
        if (detail && detail->state_size >= sizeof(detail_state))
            ((detail_state*)detail->state)->buffs = 0;
    }
}
