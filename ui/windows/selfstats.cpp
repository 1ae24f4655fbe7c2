// The Self Stats window ("dps"): damage, healing and barrier of the own
// character, per second or in total, against its current target and over
// all targets (cleave), dealt or taken.
#include "ui/windows/selfstats.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/time.h"
#include "stats/agent_stats.h"
#include "stats/stats_refresh.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/tooltips.h"
#include "ui/widgets.h"
#include "ui/windows/option_rows.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#define TEXT_TITLE 200
#define TEXT_DAMAGE 205
#define TEXT_HEALING 208
#define TEXT_BARRIER 226
#define TEXT_TAKEN 704
#define TEXT_DATA 696
#define TEXT_HISTORY 736
#define TEXT_TOTAL 667
#define TEXT_CLEAVE 668
#define TEXT_TARGET 669
#define TEXT_INCOMING 670
#define TEXT_INTERVAL 712
#define TEXT_COMBAT_TIME 788
#define TEXT_COMBAT_TIME_NOTE 789
#define TEXT_TIME_FROM_DAMAGE 790
#define TEXT_TIME_IMMEDIATE 1096
#define TEXT_TIME_MATCH_SQUAD 1111
#define TEXT_STYLE 688
#define TEXT_WINDOW_STYLE 763
#define TEXT_TITLE_BAR 671
#define TEXT_BACKGROUND 663
#define TEXT_DEFAULT_TITLE 697
#define TEXT_WINDOW_PADDING 662

#define DATA_INDENT 10.0f
#define BOX_INDENT 2.0f
#define INTERVAL_INPUT_EMS 5.0f
#define VALUE_BYTES 64
// Columns are set apart by the width of this text.
#define COLUMN_GAP "WW"

// These values index row_fields and row_texts, so the order here and in both tables must stay the
// same. ROW_COUNT sizes the tables and the row array in selfstats_frame.
enum selfstats_row : u32 { ROW_DAMAGE, ROW_HEALING, ROW_BARRIER, ROW_COUNT };
// Offsets within one block of figures. value_column adds them to SELFSTATS_DEALT or
// SELFSTATS_TAKEN to get the final index.
static const u32 row_fields[ROW_COUNT] = {SELFSTATS_TOTAL, SELFSTATS_HEALING, SELFSTATS_BARRIER};
static const u32 row_texts[ROW_COUNT] = {TEXT_DAMAGE, TEXT_HEALING, TEXT_BARRIER};

selfstats_state* selfstats_state_get(panel* p)
{
    return (selfstats_state*)panel_state_get(p, sizeof(selfstats_state));
}

bool selfstats_refresh(panel* p)
{
    selfstats_state* s = selfstats_state_get(p);
    u64 now = time_now_ms();
    // A zero refreshed_ms means the panel has had no refresh yet. With the 100 ms limit, a refresh
    // at 5000 makes a call at 5060 return false and one at 5100 collect again.
    if (s->refreshed_ms && now - s->refreshed_ms < SELFSTATS_REFRESH_MS)
        return false;
    agent* a = self_agent(&g_combat);
    memset(&s->snapshot, 0, sizeof s->snapshot);
    // Runs before agent_fight_seconds, so whatever it changes on the agent is in place when the
    // duration is read. It is skipped when combat time is taken from damage.
    if (!g_core.settings.combattime_from_dmg && a->in_combat)
        agent_touch_combat(a);
    // Stored on the agent before its stats are refreshed and copied into the state below, so the
    // drawn figures and the seconds that divide them come from the same refresh.
    a->stats_seconds = agent_fight_seconds(a);
    // The player summary that the refresh builds reads the shown sums, as
    // it does for the Area Stats rows.
    agent_damage_sums_get(a, a->damage_sums_shown);
    agent_refresh_stats(a);
    agent_stats_totals_form(a, agent_stats_exclude_options(&g_combat));
    selfstats_collect(&s->snapshot.all, &s->snapshot.target, a);
    // A clock reading of 0 is stored as 1, because 0 is kept for "not refreshed yet".
    s->refreshed_ms = now ? now : 1;
    s->fight_seconds = a->stats_seconds;
    s->archive_shown = agent_shows_archive(a, nullptr, nullptr) ? 1 : 0;
    return true;
}

// Needs the agent's lock, as the history menu and the interval field work on the record;
// selfstats_draw calls it only when its try succeeded.
void selfstats_draw_config(panel* p)
{
    // Leaves before anything is pushed. EndPopup may only be called after a begin that returned
    // true.
    if (!ImGui::BeginPopupContextWindow("###pconf"))
        return;
    auto* set = (selfstats_settings*)p->params;
    selfstats_state* s = selfstats_state_get(p);
    agent* a = self_agent(&g_combat);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    ImGui::TextUnformatted(ui_text(TEXT_DATA));
    ImGui::Indent(DATA_INDENT);
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_HISTORY, "dpshist");
    if (ImGui::BeginMenu(label)) {
        history_select_agent(a, &s->history_hover);
        ImGui::EndMenu();
    }
    ImGui::Unindent(DATA_INDENT);
    ImGui::Indent(BOX_INDENT);
    // The boxes passed true are bound to fields that hide something. A zeroed settings blob
    // therefore shows damage, healing and both columns, while barrier, incoming and totals have to
    // be switched on.
    option_box(TEXT_DAMAGE, "dpsdmg", &set->hide_damage, true);
    option_box(TEXT_HEALING, "dpsheal", &set->hide_healing, true);
    option_box(TEXT_BARRIER, "dpsbar", &set->show_barrier);
    option_box(TEXT_CLEAVE, "dpscleave", &set->hide_cleave, true);
    option_box(TEXT_TARGET, "dpstarget", &set->hide_target, true);
    option_box(TEXT_INCOMING, "dpsin", &set->incoming);
    option_box(TEXT_TOTAL, "dpstotal", &set->total);
    ImGui::Unindent(BOX_INDENT);
    option_agent_interval(a, TEXT_INTERVAL, "dpsinterval", INTERVAL_INPUT_EMS * ImGui::GetFontSize());
    option_label(label, TEXT_COMBAT_TIME, "dpsctime");
    if (ImGui::BeginMenu(label)) {
        option_heading(TEXT_COMBAT_TIME_NOTE);
        // These three boxes write the global core settings, not this panel's, so a change reaches
        // beyond this window. selfstats_refresh tests combattime_from_dmg on its next pass.
        core_settings& g = g_core.settings;
        option_box(TEXT_TIME_FROM_DAMAGE, "gtime_dmg", &g.combattime_from_dmg);
        option_box(TEXT_TIME_IMMEDIATE, "gtime_enter", &g.combattime_immediate_on_enter);
        option_box(TEXT_TIME_MATCH_SQUAD, "gtime_squad", &g.combattime_match_squad);
        ImGui::EndMenu();
    }
    option_label(label, TEXT_STYLE, "dpsstyle");
    if (ImGui::BeginMenu(label)) {
        option_heading(TEXT_WINDOW_STYLE);
        option_box(TEXT_TITLE_BAR, "dpstitle", &set->no_title_bar, true);
        option_box(TEXT_BACKGROUND, "dpsbg", &set->no_background, true);
        option_box(TEXT_DEFAULT_TITLE, "dpslabels", &set->hide_labels, true);
        option_input_xy(TEXT_WINDOW_PADDING, "dpspad", set->padding, "%.0f",
                       INTERVAL_INPUT_EMS * ImGui::GetFontSize());
        ImGui::EndMenu();
    }
    panel_position_options(p);
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}

// The rows shown, in order.
static u32 shown_rows(const selfstats_settings* set, u32* rows)
{
    // The caller's array needs room for ROW_COUNT entries. With damage hidden and barrier shown it
    // receives healing, barrier and the result is 2.
    u32 n = 0;
    if (!set->hide_damage)
        rows[n++] = ROW_DAMAGE;
    if (!set->hide_healing)
        rows[n++] = ROW_HEALING;
    if (set->show_barrier)
        rows[n++] = ROW_BARRIER;
    return n;
}

// Layout state for a single frame. selfstats_draw sets the two pointers, frame_content fills the
// rest, and the column functions draw at x and then move it right by their own width.
struct selfstats_frame {
    const selfstats_settings* set;
    const selfstats_state* s;
    u32 rows[ROW_COUNT];
    u32 row_count;
    f32 divisor;
    char duration[VALUE_BYTES];
    f32 top;   // y of the first row
    f32 x;     // where the next column starts
};

static void labels_column(selfstats_frame& f)
{
    const selfstats_settings* set = f.set;
    if (set->hide_labels)
        return;
    ImVec4 grey = ui_kel(CCOL_LGREY);
    for (u32 i = 0; i < f.row_count; i++) {
        ImGui::SetCursorPos(ImVec2(f.x, f.top + (f32)i * ImGui::GetTextLineHeightWithSpacing()));
        if (set->incoming)
            ImGui::TextColored(grey, "%s %s", ui_text(row_texts[f.rows[i]]), ui_text(TEXT_TAKEN));
        else
            ImGui::TextColored(grey, "%s", ui_text(row_texts[f.rows[i]]));
    }
    // Measured from the damage and healing words even when those rows are hidden, so the value
    // columns keep their place as rows are switched on and off.
    f32 wd = ImGui::CalcTextSize(ui_text(TEXT_DAMAGE)).x;
    f32 wh = ImGui::CalcTextSize(ui_text(TEXT_HEALING)).x;
    f32 w = (wd > wh ? wd : wh) + ImGui::CalcTextSize(COLUMN_GAP).x;
    // Incoming labels carry a second word; the width of one W leaves room for the space between
    // the two.
    if (set->incoming)
        w += ImGui::CalcTextSize(ui_text(TEXT_TAKEN)).x + ImGui::CalcTextSize("W").x;
    f.x += w;
}

// One column of values: the current target's half or the all-targets half.
static void value_column(selfstats_frame& f, const selfstats_output* half, bool gap_after)
{
    const selfstats_settings* set = f.set;
    // Dealt and taken figures share one layout, so the choice of base is all that separates them
    // here.
    u32 base = set->incoming ? SELFSTATS_TAKEN : SELFSTATS_DEALT;
    bool archive = f.s->archive_shown != 0;
    f32 widest = 0.0f;
    for (u32 i = 0; i < f.row_count; i++) {
        u32 total = half->u[base + row_fields[f.rows[i]]];
        // The cast drops the fraction: 12345 damage over 10 seconds gives 1234.5 and is shown as
        // 1234. With totals the divisor is 1.
        i32 value = (i32)((f32)total / f.divisor);
        char number[VALUE_BYTES], text[VALUE_BYTES];
        fmt_number((f32)value, number, sizeof number, 0, 1);
        // A per-second figure ends in "/s" and one from an archived fight in "*", so an archived
        // rate ends in "/s*".
        snprintf(text, sizeof text, "%s%s%s", number, set->total ? "" : "/s", archive ? "*" : "");
        ImGui::SetCursorPos(ImVec2(f.x, f.top + (f32)i * ImGui::GetTextLineHeightWithSpacing()));
        ImGui::Text("%s", text);
        // The tooltip gives the two numbers behind a rate, the undivided sum and the fight's
        // duration. It is left out for totals, where the cell already shows the sum.
        if (!set->total && ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::Text("%d, %s", (i32)total, f.duration);
            ImGui::EndTooltip();
        }
        f32 w = ImGui::CalcTextSize(text).x;
        if (w > widest)
            widest = w;
    }
    // The column is as wide as its longest text, found while drawing, so the next column can start
    // only after this loop has finished.
    f.x += widest;
    if (gap_after)
        f.x += ImGui::CalcTextSize(COLUMN_GAP).x;
}

static void frame_content(selfstats_frame& f)
{
    const selfstats_settings* set = f.set;
    fmt_duration(f.s->fight_seconds, f.duration, sizeof f.duration, 0, 0, 0);
    f.divisor = set->total ? 1.0f : f.s->fight_seconds;
    // Written as a negated comparison so that NaN is caught along with zero and negative
    // durations. The divisor is then the minimum instead of something that would break the
    // division.
    if (!(f.divisor > 0.0f))
        f.divisor = FIGHT_SECONDS_MIN;
    f.row_count = shown_rows(set, f.rows);
    // Returning here also protects the cursor placement below: row_count is unsigned, and 0 - 1
    // would wrap to a huge row number.
    if (f.row_count == 0) {
        ImGui::TextUnformatted("???");
        return;
    }
    f.top = ImGui::GetCursorPosY();
    f.x = ImGui::GetCursorPosX();
    labels_column(f);
    // The gap after the target column is wanted only when the all-targets column follows it.
    if (!set->hide_target)
        value_column(f, &f.s->snapshot.target, !set->hide_cleave);
    if (!set->hide_cleave)
        value_column(f, &f.s->snapshot.all, true);
    // The window's width and height follow the widest column and the rows.
    ImGui::SetCursorPos(ImVec2(f.x, f.top + (f32)(f.row_count - 1) * ImGui::GetTextLineHeightWithSpacing()));
    // Moving the cursor alone does not grow an ImGui window; an item has to be submitted. This one
    // has no width and marks the right edge and the bottom of the last row.
    ImGui::Dummy(ImVec2(0.0f, ImGui::GetTextLineHeight()));
}

void selfstats_draw(panel* p)
{
    if (!(p->visible & 0xFF))
        return;
    panel_kind_grow(p, &panel_kinds[PANEL_KIND_SELFSTATS]);
    auto* set = (selfstats_settings*)p->params;
    selfstats_state* s = selfstats_state_get(p);
    agent* a = self_agent(&g_combat);
    if (!agent_is_valid(a))
        return;
    // Only try: a thread that holds the record's lock (a refresh, the
    // accounting) must not stall the render thread. Such a frame draws the
    // figures of the last refresh, which the state holds, and leaves out
    // the popup, whose history list and interval field read the record.
    bool locked = agent_try_lock(a) != 0;

    ImVec2 padding = option_padding(set->padding);
    bool pad = padding.x != 0.0f || padding.y != 0.0f;
    if (pad)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    bool background = set->no_background != 0;
    if (background)
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ui_kel(CCOL_TRANSPARENT));

    // Called every frame that gets the lock; the time check inside keeps the collecting to its
    // interval.
    if (locked)
        selfstats_refresh(p);
    wnd_compose_title(p, ui_text(TEXT_TITLE));
    ImGuiWindowFlags flags = wnd_begin_flags(p) | ImGuiWindowFlags_AlwaysAutoResize;
    if (set->no_title_bar)
        flags |= ImGuiWindowFlags_NoTitleBar;
    wnd_begin_panel(p, flags);
    panel_apply_position(p);
    // The custom padding is taken off around the popup, which would otherwise inherit it, and
    // pushed again afterwards. Each push under pad needs its own pop.
    if (pad)
        ImGui::PopStyleVar();
    if (locked)
        selfstats_draw_config(p);
    if (pad)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);

    selfstats_frame f = {};
    f.set = set;
    f.s = s;
    frame_content(f);
    // The result of the begin call is not tested because ImGui wants End for a window even when it
    // is collapsed or clipped.
    ImGui::End();
    if (locked)
        agent_unlock(a);
    if (background)
        ImGui::PopStyleColor();
    if (pad)
        ImGui::PopStyleVar();
}
