// The agent details window's summary column, its log tab and its settings
// popup. The summary reads the agent's player summary (built by the
// statistics refresh), the log its event copies; both run with the agent's
// lock held.
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_history.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_format.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/pool.h"
#include "stats/player_summary.h"
#include "stats/stat_tables.h"
#include "stats/stats_refresh.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/tooltips.h"
#include "ui/widgets.h"
#include "ui/windows/option_rows.h"
#include "ui/windows/detail.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Numbers of the summary column's texts, looked up through ui_text. They follow the text numbers,
// not the order of the rows on screen, which detail_draw_summary decides.
#define TEXT_DPS_OUT 342
#define TEXT_DPS_IN 344
#define TEXT_CRIT 346
#define TEXT_NINETY 347
#define TEXT_FIFTY 348
#define TEXT_MOVING 349
#define TEXT_FLANK 350
#define TEXT_CANCEL_TIME 351
#define TEXT_RES_COUNT 352
#define TEXT_RES_TIME 353
#define TEXT_DOWN_COUNT 354
#define TEXT_CLEANSE_OUT 355
#define TEXT_STRIP_OUT 356
#define TEXT_GLANCE 357
#define TEXT_EVADES 358
#define TEXT_INTERRUPTS 359
#define TEXT_MISSES 360
#define TEXT_DODGES 361
#define TEXT_CLEANSE_IN 365
#define TEXT_STRIP_IN 366
#define TEXT_DOWN_TIME 367
#define TEXT_CANCEL_COUNT 368
#define TEXT_BLOCKS 371
#define TEXT_ABSORBS 372
#define TEXT_CLEANSE_SELF 373
#define TEXT_DPS_UPTIME 378
#define TEXT_REDUCED 379
#define TEXT_KILLED 380
#define TEXT_DOWNED 381
#define TEXT_VS_DOWN 382
#define TEXT_ZEROES 383
#define TEXT_DEATHS 384
#define TEXT_BREAKBAR 385
#define TEXT_DODGE_UPTIME 831
#define TEXT_ON_ACTIVATE 969

// Text numbers used by the settings popup alone.
#define TEXT_DATA 696
#define TEXT_HISTORY 736
#define TEXT_DAMAGE_ON_TOP 880
#define TEXT_SHOW_TARGET 960
#define TEXT_HIDDEN_BUFFS 958
#define TEXT_FILTER 1034
#define TEXT_EVENTS 426
#define TEXT_ACTIVATION 428
#define TEXT_BUFFREMOVE 429
#define TEXT_BUFFAPPLY 430
#define TEXT_BUFFDAMAGE 431
#define TEXT_STRIKEDAMAGE 433
#define TEXT_BREAKBARDAMAGE 437
#define TEXT_CROWDCONTROL 439
#define TEXT_MINION 436
#define TEXT_DETAILED 729
#define TEXT_MAX_DISPLAYED 674

// Stands in a row that has no figure, either because the incoming view has none or because there
// are no active seconds to divide by.
#define DASH "-"
#define VALUE_BYTES 64
#define DATA_INDENT 10.0f
#define BOX_INDENT 2.0f
// Width of the popup's input boxes in font sizes, so that they grow with the text.
#define FILTER_EMS 5.0f
// The dodge skill whose time the dodge uptime counts.
#define SKILL_DODGE 23275
// The side byte of an event of the agent: 0 or 2 dealt (outgoing).
#define SIDE_BYTE 4

// ---- summary ------------------------------------------------------------------------------------

static void row_u32(u32 label, u32 value)
{
    tooltip_row("%s", ui_text(label), "%u", value, 0.0f);
}

static void row_text(u32 label, const char* value, bool nonzero)
{
    tooltip_row_text(ui_text(label), value, nonzero, 0.0f);
}

static void row_percent(u32 label, f32 value)
{
    tooltip_row_float("%s", ui_text(label), "%.2f%%", value, 0.0f);
}

// IsItemHovered asks about the item submitted last, so this has to be called right after the row
// it explains, with nothing drawn between. On true a tooltip is open and the caller must end it
// with EndTooltip; on false it must not.
static bool hovered_tooltip()
{
    if (!ImGui::IsItemHovered())
        return false;
    ImGui::BeginTooltip();
    return true;
}

// The tooltip splits the sum at sum_index into strike, buff, minion and shield parts. Three of
// them come from the half; the minion part is passed in because the summary keeps it outside the
// halves. The sum and the half must describe the same direction.
static void dps_row(agent* a, u32 label, f32 dps, u32 sum_index, f32 s, const summary_half* half, f32 minion)
{
    char value[VALUE_BYTES];
    fmt_number(dps, value, sizeof value, 0, 1);
    row_text(label, value, dps != 0.0f);
    if (!hovered_tooltip())
        return;
    damage_split parts = {half->strike_damage, half->buff_damage, minion, half->shield_damage};
    tooltip_damage_split(a->damage_sums[sum_index], s, &parts);
    ImGui::EndTooltip();
}

static void ratio_tip(agent* a, f32 percent, f32 total, f32 minion_percent, f32 minion_total)
{
    if (!hovered_tooltip())
        return;
    tooltip_ratio(a, percent, total, minion_percent, minion_total);
    ImGui::EndTooltip();
}

// A row for a duration as a share of the active seconds: 12000 ms in a 60 s fight gives (12000 /
// 1000) / 60 x 100 = 20%.
static void time_row(agent* a, u32 label, f32 ms, f32 s)
{
    // Written as a negation so that a NaN also ends in the dash, as 0 does; either would spoil the
    // division below.
    if (!(s > 0.0f)) {
        row_text(label, DASH, false);
        return;
    }
    f32 pct = detail_time_percent(ms, s);
    row_percent(label, pct);
    ratio_tip(a, pct, s, 0.0f, 0.0f);
}

void detail_draw_summary(agent* a, detail_state* st)
{
    // The summary is null when there is none to show; the column then stays empty.
    const player_summary* ps = a->tables.summary;
    if (!ps)
        return;
    bool in = st->incoming != 0;
    const summary_half* half = in ? &ps->taken : &ps->own;
    // A duration of exactly FIGHT_SECONDS_MIN counts as no duration. It becomes 0, which turns the
    // time rows into dashes instead of percentages of a tiny span.
    f32 s = a->stats_seconds == FIGHT_SECONDS_MIN ? 0.0f : a->stats_seconds;

    // 1
    dps_row(a, TEXT_DPS_OUT, ps->dps_out, DAMAGE_SUM_DEALT, s, &ps->own, ps->minion_damage);
    dps_row(a, TEXT_DPS_IN, ps->dps_in, DAMAGE_SUM_TAKEN, s, &ps->taken, ps->taken_from_minions);

    // 2
    if (in) {
        // These figures exist for the agent's own actions alone. The incoming view draws the same
        // labels with dashes, so the rows below keep their places when the view is switched.
        row_text(TEXT_DPS_UPTIME, DASH, false);
        row_text(TEXT_DODGE_UPTIME, DASH, false);
        ImGui::Spacing();
        row_text(TEXT_CANCEL_COUNT, DASH, false);
        row_text(TEXT_CANCEL_TIME, DASH, false);
    } else {
        // Capped, so a stored 104 shows as 100.00%; the tooltip gets the capped value too.
        f32 casting = ps->casting_pct < 100.0f ? ps->casting_pct : 100.0f;
        row_percent(TEXT_DPS_UPTIME, casting);
        ratio_tip(a, casting, s, 0.0f, 0.0f);
        row_percent(TEXT_DODGE_UPTIME, ps->dodge_pct);
        if (hovered_tooltip()) {
            // Both numbers of the line use the rounded seconds, so they agree with each other:
            // 59.6 s at 5% gives "3 / 60".
            f32 rs = roundf(s);
            ImGui::Text("%.0f / %u", rs * ps->dodge_pct / 100.0f, (u32)rs);
            ImGui::TextColored(ui_lists(CCOL_LISTS_GRAPH_0), "%u %s", ps->dodges, ui_text(TEXT_DODGES));
            ImGui::EndTooltip();
        }
        ImGui::Spacing();
        row_u32(TEXT_CANCEL_COUNT, ps->cancels);
        if (hovered_tooltip()) {
            // Both cancel rows explain themselves from the same cancel_rows; the comparison
            // function differs, by count here and by time below.
            tooltip_cancels(ps->cancel_rows, cancel_row_cmp_count, 1);
            ImGui::EndTooltip();
        }
        // The same guard as in time_row, repeated here because this row's tooltip lists the
        // cancelled skills rather than a ratio.
        if (!(s > 0.0f)) {
            row_text(TEXT_CANCEL_TIME, DASH, false);
        } else {
            row_percent(TEXT_CANCEL_TIME, detail_time_percent(ps->cancelled_ms, s));
            if (hovered_tooltip()) {
                tooltip_cancels(ps->cancel_rows, cancel_row_cmp_time, 0);
                ImGui::EndTooltip();
            }
        }
    }

    // 3
    ImGui::Spacing();
    // Indexed by the SUMMARY_PCT value, not by the position on screen. The entries for OVER90 and
    // UNDER50 are not read: the loop names those two labels itself.
    static const u32 pct_labels[SUMMARY_PCT_COUNT] = {TEXT_CRIT, TEXT_GLANCE, TEXT_REDUCED, TEXT_FIFTY,
                                                      TEXT_NINETY, TEXT_MOVING, TEXT_FLANK};
    // The order of the rows on screen. Each kind has to appear once: a missing entry would be
    // zero-filled without a complaint from the compiler and show kind 0 instead.
    static const u32 pct_order[SUMMARY_PCT_COUNT] = {SUMMARY_PCT_CRIT,   SUMMARY_PCT_GLANCE, SUMMARY_PCT_REDUCED,
                                                     SUMMARY_PCT_OVER90, SUMMARY_PCT_UNDER50, SUMMARY_PCT_MOVING,
                                                     SUMMARY_PCT_FLANKING};
    for (u32 i = 0; i < SUMMARY_PCT_COUNT; i++) {
        u32 k = pct_order[i];
        u32 label = k == SUMMARY_PCT_OVER90 ? TEXT_NINETY : k == SUMMARY_PCT_UNDER50 ? TEXT_FIFTY : pct_labels[k];
        row_percent(label, half->pct[k]);
        // The percentages are shares of the half's hits. Minion figures are kept for the outgoing
        // side, so the incoming view passes zeros for them.
        ratio_tip(a, half->pct[k], (f32)half->hits, in ? 0.0f : ps->minion.pct[k], in ? 0.0f : (f32)ps->minion.hits);
    }

    // 4
    ImGui::Spacing();
    char value[VALUE_BYTES];
    fmt_number(in ? ps->breakbar_in : ps->breakbar_out, value, sizeof value, 0, 0);
    row_text(TEXT_BREAKBAR, value, (in ? ps->breakbar_in : ps->breakbar_out) != 0.0f);
    ImGui::Spacing();
    row_percent(TEXT_VS_DOWN, half->offcycle_pct);
    if (hovered_tooltip()) {
        f32 total = (f32)a->damage_sums[in ? DAMAGE_SUM_TAKEN : DAMAGE_SUM_DEALT];
        char x[VALUE_BYTES], y[VALUE_BYTES];
        // The amount is worked back from the percentage and the direction's damage sum: 12% of
        // 250000 gives 30000 before formatting.
        fmt_number(total * half->offcycle_pct / 100.0f, x, sizeof x, 0, 0);
        fmt_number(total, y, sizeof y, 0, 0);
        ImGui::Text("%s / %s", x, y);
        ImGui::EndTooltip();
    }

    // 5
    ImGui::Spacing();
    if (in) {
        for (u32 label : {TEXT_RES_COUNT, TEXT_RES_TIME, TEXT_DOWN_COUNT, TEXT_DOWN_TIME, TEXT_DEATHS})
            row_text(label, DASH, false);
    } else {
        row_u32(TEXT_RES_COUNT, ps->resurrects);
        time_row(a, TEXT_RES_TIME, ps->resurrect_ms, s);
        row_u32(TEXT_DOWN_COUNT, ps->downs);
        time_row(a, TEXT_DOWN_TIME, ps->down_ms, s);
        row_u32(TEXT_DEATHS, ps->deaths);
    }

    // 6
    ImGui::Spacing();
    // Drawn alike in both views, since each line already names its direction. Cleanse and strip
    // lines of one direction share a pool, and the mode tells the tooltip which kind of removal to
    // list.
    struct removal_line {
        u32 label;
        u32 count;
        pool* rows;
        u32 mode;
    } removals[] = {
        {TEXT_CLEANSE_OUT, ps->cleanses_done.count, ps->removals_done, REMOVAL_KIND_CLEANSE},
        {TEXT_CLEANSE_IN, ps->cleanses_received.count, ps->removals_suffered, REMOVAL_KIND_CLEANSE},
        {TEXT_CLEANSE_SELF, ps->self_cleanses.count, ps->self_cleanse_rows, REMOVAL_KIND_SELF},
        {TEXT_STRIP_OUT, ps->strips_done.count, ps->removals_done, REMOVAL_KIND_STRIP},
        {TEXT_STRIP_IN, ps->strips_suffered.count, ps->removals_suffered, REMOVAL_KIND_STRIP},
    };
    for (const removal_line& r : removals) {
        row_u32(r.label, r.count);
        // The pool is tested first on purpose: hovered_tooltip opens a tooltip when it returns
        // true, and with the tests swapped a null pool would leave it open without its EndTooltip.
        if (r.rows && hovered_tooltip()) {
            tooltip_removed_buffs(r.rows, r.mode);
            ImGui::EndTooltip();
        }
    }

    // 7
    ImGui::Spacing();
    // The marker count lies outside the two halves, so its direction is chosen here; the other
    // counts follow half.
    u32 marker = in ? ps->marker_in : ps->marker_out;
    struct count_line {
        u32 label;
        u32 value;
    } counts[] = {
        {TEXT_INTERRUPTS, half->interrupts}, {TEXT_MISSES, half->blinds}, {TEXT_BLOCKS, half->blocks},
        {TEXT_ABSORBS, half->absorbs},       {TEXT_EVADES, half->evades}, {TEXT_ZEROES, half->zeroes},
        {TEXT_ON_ACTIVATE, marker},
    };
    for (const count_line& c : counts)
        row_u32(c.label, c.value);

    // 8
    if (!g_combat.map_pve) {
        if (in) {
            row_text(TEXT_KILLED, DASH, false);
            row_text(TEXT_DOWNED, DASH, false);
        } else {
            row_u32(TEXT_KILLED, half->kills);
            row_u32(TEXT_DOWNED, half->downs);
        }
    }
}

// ---- log ------------------------------------------------------------------------------------------

// Whether a non-state-change event is left out by the log's switches.
static bool log_dropped(const detail_state* s, const combat_event* e)
{
    // Tested before the category, so hiding minions overrides every switch below.
    if (s->log_hide_minion && e->actor_master_present)
        return true;
    // The switches have two senses: activation, buff removal and buff application are left out
    // while their field is 0, the others while their field is set. With all fields 0 the log thus
    // shows hits and ticks but no activations. A category without a switch is kept.
    switch (e->category) {
    case CATEGORY_ACTIVATION:
    case CATEGORY_MARKER_HIT:
        return !s->log_activation;
    case CATEGORY_BUFF_REMOVE:
        return !s->log_buffremove;
    case CATEGORY_BUFF_APPLY:
        return !s->log_buffapply;
    case CATEGORY_BUFF_TICK:
        return s->log_hide_bufftick != 0;
    case CATEGORY_BREAKBAR:
        return s->log_hide_breakbar != 0;
    case CATEGORY_CROWD_CONTROL:
        return s->log_hide_crowd_control != 0;
    case CATEGORY_DIRECT_HIT:
        return s->log_hide_direct != 0;
    default:
        return false;
    }
}

// Outgoing accepts side 0 or 2. Incoming shifts the value down by one first, so 1 and 3 match,
// while 0 becomes -1 and 2 becomes 1 and both fail. The signed type keeps that -1 from wrapping.
static bool log_side_matches(const detail_state* s, const combat_event* e)
{
    i32 side = e->side[SIDE_BYTE];
    if (s->incoming)
        side -= 1;
    return side == 0 || side == 2;
}

u32 detail_draw_log(agent* a, panel* p, const char* filter)
{
    auto* s = (detail_state*)p->state;
    if (!s || !s->log_lines || !a->events)
        return 0;
    stats_window w;
    agent_stats_window(a, &w);
    // Without a selected range the end is left open, so that events newer than the statistics
    // window still appear.
    if (!a->range_end)
        w.end = UINT64_MAX;
    // The window may bring its own events; otherwise the agent's current ones are read.
    pool* events = w.events ? w.events : a->events;
    u32 limit = detail_log_limit(s->log_lines_shown);
    u32 kept = 0;
    // Held over the whole walk, because the iterator and the event pointers refer into the pool.
    pool_lock(events);
    pool_iter it;
    auto* newest = (const combat_event*)pool_last(events, &it);
    // The newest event's time, taken before any filtering, is the reference handed to the
    // formatter; an empty pool gives 0 and the loop does not run.
    u64 now = newest ? newest->time : 0;
    for (auto* e = newest; e && kept < limit; e = (const combat_event*)pool_prev(events, &it)) {
        // Skips rather than stops, so the walk goes on to the oldest event unless the limit is
        // reached first.
        if (e->time < w.start || e->time > w.end)
            continue;
        // State changes pass whatever the side and the switches; the time window and the text
        // filter still apply to them.
        if (e->category != CATEGORY_STATE_CHANGE && (!log_side_matches(s, e) || log_dropped(s, e)))
            continue;
        // The slot is claimed only by kept++ at the end. An event that formats to nothing or fails
        // the filter leaves its slot to be overwritten by the next, so the limit counts matching
        // lines, not events looked at.
        char* line = s->log_lines + (size_t)kept * DETAIL_TEXT_BYTES;
        u32 n = event_format_line(&g_combat, e, g_combat.null_agent, g_combat.null_agent, line, DETAIL_TEXT_BYTES,
                                  s->incoming + 1, now, s->log_detailed);
        if (!n)
            continue;
        // The filter is matched against the finished line, so it finds whatever the formatter
        // wrote, and an empty filter lets all lines through.
        if (filter && filter[0] && !strstr(line, filter))
            continue;
        kept++;
    }
    pool_unlock(events);
    for (u32 i = 0; i < kept; i++) {
        draw_markup_text(s->log_lines + (size_t)i * DETAIL_TEXT_BYTES, false);
        ImGui::Spacing();
    }
    return kept;
}

// ---- popup ------------------------------------------------------------------------------------------

void detail_draw_config(panel* p)
{
    auto* s = (detail_state*)p->state;
    // EndPopup may be called only when this returned true, so the early return has to come before
    // any style or indent is pushed.
    if (!s || !ImGui::BeginPopupContextWindow("###pconf", ImGuiPopupFlags_MouseButtonRight))
        return;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    ImGui::TextUnformatted(ui_text(TEXT_DATA));
    ImGui::Indent(DATA_INDENT);
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_HISTORY, "dhistory");
    if (ImGui::BeginMenu(label)) {
        // The popup also opens inside the summary and the list, where the
        // window holds the agent-list lock and the agent's inside it; over
        // the window alone the list is only tried, so that a frame does not
        // wait for the data pass.
        if (cs_try_enter(&g_combat.agent_list_lock)) {
            // The list lock must be held from this lookup until the history menu is done with the
            // record; a record that is gone leaves the menu empty.
            agent* a = detail_agent(p);
            if (a)
                history_select_agent(a, (agent_fight_record**)&s->history_select);
            cs_leave(&g_combat.agent_list_lock);
        }
        ImGui::EndMenu();
    }
    ImGui::Unindent(DATA_INDENT);
    ImGui::Indent(BOX_INDENT);
    option_box(TEXT_DAMAGE_ON_TOP, "dontop", &s->damage_below, true);
    option_box(TEXT_SHOW_TARGET, "dtarget", &s->hide_target_line, true);
    option_box(TEXT_HIDDEN_BUFFS, "dhidden", &s->show_hidden_buffs);
    // Each tab has its own filter text: 2 is the log, 1 the targets, and the remaining tabs share
    // the skills filter. Without a buffer the input is left out.
    char* filter = s->tab == 2 ? s->log_filter : s->tab == 1 ? s->targets_filter : s->skills_filter;
    if (filter) {
        option_label(label, TEXT_FILTER, "dfilter");
        ImGui::SetNextItemWidth(ImGui::GetFontSize() * FILTER_EMS);
        // Edits the buffer in place, so each of the three must hold DETAIL_TEXT_BYTES.
        ImGui::InputText(label, filter, DETAIL_TEXT_BYTES);
    }
    ImGui::Unindent(BOX_INDENT);
    if (s->tab == 2) {
        ImGui::Spacing();
        ImGui::TextUnformatted(ui_text(TEXT_EVENTS));
        ImGui::Indent(BOX_INDENT);
        option_box(TEXT_ACTIVATION, "dlact", &s->log_activation);
        option_box(TEXT_BUFFREMOVE, "dlrem", &s->log_buffremove);
        option_box(TEXT_BUFFAPPLY, "dlapp", &s->log_buffapply);
        // The rows given true belong to the fields that log_dropped reads in the opposite sense,
        // where a set field hides the events. A new switch has to agree in both places.
        option_box(TEXT_BUFFDAMAGE, "dltick", &s->log_hide_bufftick, true);
        option_box(TEXT_STRIKEDAMAGE, "dlhit", &s->log_hide_direct, true);
        option_box(TEXT_BREAKBARDAMAGE, "dlbreak", &s->log_hide_breakbar, true);
        option_box(TEXT_CROWDCONTROL, "dlcc", &s->log_hide_crowd_control, true);
        option_box(TEXT_MINION, "dlminion", &s->log_hide_minion, true);
        option_box(TEXT_DETAILED, "dldetail", &s->log_detailed);
        option_label(label, TEXT_MAX_DISPLAYED, "dlmax");
        ImGui::SetNextItemWidth(ceilf(ImGui::GetFontSize() * FILTER_EMS));
        // Steps of 0 leave out the plus and minus buttons. Any number can be typed and is stored
        // as it is; detail_log_limit bounds it when the log is drawn.
        ImGui::InputInt(label, &s->log_lines_shown, 0, 0);
        ImGui::Unindent(BOX_INDENT);
    }
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}
