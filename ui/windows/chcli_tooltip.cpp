// The tooltip of an Area Stats row: the player's name, then either the
// statistics columns of the squad fight and since the last reset, or the
// player's top skills and targets and the figures of the chosen categories.
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/format.h"
#include "stats/agent_stats.h"
#include "stats/player_summary.h"
#include "stats/stat_columns.h"
#include "stats/stat_tables.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/tooltips.h"
#include "ui/widgets.h"
#include "ui/windows/chcli.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#define TEXT_SQUAD_STATS 976
#define TEXT_ACCUMULATED 977
#define TEXT_TOP_SKILLS 700
#define TEXT_TOP_TARGETS 701
#define TEXT_DPS_OUT 342
#define TEXT_DPS_IN 344
#define TEXT_DPS_UPTIME 378
#define TEXT_CANCEL_COUNT 368
#define TEXT_CANCEL_TIME 351
#define TEXT_RES_COUNT 352
#define TEXT_RES_TIME 353
#define TEXT_DOWN_COUNT 354
#define TEXT_DOWN_TIME 367
#define TEXT_DEATH_COUNT 384
#define TEXT_CLEANSE_OUT 355
#define TEXT_CLEANSE_IN 365
#define TEXT_CLEANSE_SELF 373
#define TEXT_STRIP_OUT 356
#define TEXT_STRIP_IN 366
#define TEXT_EVADES 358
#define TEXT_DODGES 361
#define TEXT_KILLED 380
#define TEXT_DOWNED 381
// The top skills and targets show this many rows.
#define TOOLTIP_TOP_ROWS 3
// Tag distance and minions are summed per 100 ms tick.
#define PER_TICK 0.1f
#define PERCENT 100.0f

// The column table supplies the label and the unit, which lands directly behind whatever text
// fmt_number gives. A value of exactly zero clears the flag passed to tooltip_row_text.
void chcli_column_tooltip_row(f32 value, u32 column)
{
    // The column table may be null, and an index past its end must not be read; both leave c null,
    // and the row is still drawn with its number.
    const stat_column* c =
        g_combat.stat_columns && column < STAT_COLUMN_COUNT ? &g_combat.stat_columns[column] : nullptr;
    char number[TOOLTIP_VALUE_BYTES], text[TOOLTIP_VALUE_BYTES * 2];
    fmt_number(value, number, sizeof number, 1, -1);
    const char* unit = c && c->unit ? c->unit : "";
    snprintf(text, sizeof text, "%s%s", number, unit);
    tooltip_row_text(c && c->label ? c->label : "", text, value != 0.0f, 0.0f);
}

// Floor for divisors: 0 and 0.4 both give 1, 12.5 stays 12.5. A fight shorter than a second then
// shows its total instead of an inflated rate, and nothing divides by zero. NaN fails the
// comparison and gives 1 too.
static f32 at_least_one(f32 v)
{
    return v > 1.0f ? v : 1.0f;
}

// The squad-fight half: field k's twin.
static f32 fight(const agent_stat_block* b, u32 k)
{
    return b->f[k + STAT_FIGHT_TWIN];
}

// Rows for the squad fight, mostly plain totals. Only tag distance and minions are divided by
// shown_seconds: 300 on each tick for 10 seconds sums to 30000 over 100 ticks, and 30000 * 0.1 /
// 10 gives 300 back.
static void squad_rows(const agent_stat_block* b)
{
    f32 seconds = at_least_one(g_combat.shown_seconds);
    // Kill and down contributions as a percentage of the damage dealt to players: 3000 and 2000
    // against 20000 give 25. Without such damage the divisor is 1, not zero.
    f32 contribution = (fight(b, STAT_FIELD_KILLS_CONTRIBUTION) + fight(b, STAT_FIELD_DOWNS_CONTRIBUTION)) * PERCENT /
                       at_least_one(fight(b, STAT_FIELD_DAMAGE_DEALT + STAT_PART_PLAYER));
    // Each entry pairs a row of the column table with its value, so label and unit come from the
    // table, and the order here is the order on screen.
    struct {
        u32 column;
        f32 value;
    } rows[] = {
        {12, fight(b, STAT_FIELD_DAMAGE_DEALT)},
        {13, fight(b, STAT_FIELD_DAMAGE_TAKEN)},
        {14, fight(b, STAT_FIELD_BREAKBAR)},
        {7, fight(b, STAT_FIELD_CLEANSES)},
        {8, fight(b, STAT_FIELD_STRIPS)},
        {33, fight(b, STAT_FIELD_CROWD_CONTROL)},
        {18, fight(b, STAT_FIELD_TAG_DISTANCE) * PER_TICK / seconds},
        {26, fight(b, STAT_FIELD_MINIONS) * PER_TICK / seconds},
        {24, fight(b, STAT_FIELD_DOWNS_CONTRIBUTION)},
        {28, fight(b, STAT_FIELD_KILLS_CONTRIBUTION)},
        {31, contribution},
        {22, fight(b, STAT_FIELD_DOWNS)},
        {20, fight(b, STAT_FIELD_KILLS)},
        {1, fight(b, STAT_FIELD_TIMES_DOWNED)},
        {3, fight(b, STAT_FIELD_TIMES_DIED)},
        {29, fight(b, STAT_FIELD_RESURRECTS)},
        {30, fight(b, STAT_FIELD_RESURRECT_MS)},
    };
    for (const auto& r : rows)
        chcli_column_tooltip_row(r.value, r.column);
}

// The same figures from the block's first half, mostly as rates over the agent's own active
// seconds instead of the fight length squad_rows uses. They therefore name other rows of the
// column table.
static void accumulated_rows(const agent_stat_block* b)
{
    const f32* k = b->f;
    f32 active = k[STAT_FIELD_ACTIVE_SECONDS];
    f32 per = at_least_one(active);
    f32 contribution = (k[STAT_FIELD_KILLS_CONTRIBUTION] + k[STAT_FIELD_DOWNS_CONTRIBUTION]) * PERCENT /
                       at_least_one(k[STAT_FIELD_DAMAGE_DEALT + STAT_PART_PLAYER]);
    // The times per down and per death divide by the count plus one, so 600 active seconds with 2
    // downs give 200, and without a down the full 600. They use the raw active time, not the
    // floored one.
    struct {
        u32 column;
        f32 value;
    } rows[] = {
        {9, k[STAT_FIELD_DAMAGE_DEALT] / per},
        {10, k[STAT_FIELD_DAMAGE_TAKEN] / per},
        {11, k[STAT_FIELD_BREAKBAR] / per},
        {15, k[STAT_FIELD_CLEANSES] / per},
        {16, k[STAT_FIELD_STRIPS] / per},
        {34, k[STAT_FIELD_CROWD_CONTROL] / per},
        {17, k[STAT_FIELD_TAG_DISTANCE] * PER_TICK / per},
        {25, k[STAT_FIELD_MINIONS] * PER_TICK / per},
        {23, k[STAT_FIELD_DOWNS_CONTRIBUTION] / per},
        {27, k[STAT_FIELD_KILLS_CONTRIBUTION] / per},
        {32, contribution},
        {21, k[STAT_FIELD_DOWNS] / per},
        {19, k[STAT_FIELD_KILLS] / per},
        {2, active / (k[STAT_FIELD_TIMES_DOWNED] + 1.0f)},
        {4, active / (k[STAT_FIELD_TIMES_DIED] + 1.0f)},
        {5, k[STAT_FIELD_RESURRECTS] / per},
        {6, k[STAT_FIELD_RESURRECT_MS] / per},
    };
    for (const auto& r : rows)
        chcli_column_tooltip_row(r.value, r.column);
}

// Draws a dash in place of the value when the caller asks for one. The format must hold exactly
// one floating-point conversion, as the value is passed as a double.
static void row_dash_or(u32 text, bool dash, const char* format, f32 value)
{
    char v[TOOLTIP_VALUE_BYTES];
    if (dash)
        snprintf(v, sizeof v, "-");
    else
        snprintf(v, sizeof v, format, (f64)value);
    tooltip_row_text(ui_text(text), v, dash || value != 0.0f, 0.0f);
}

static void row_rate(u32 text, f32 value)
{
    char v[TOOLTIP_VALUE_BYTES];
    fmt_number(value, v, sizeof v, 1, 0);
    tooltip_row_text(ui_text(text), v, value != 0.0f, 0.0f);
}

static void row_count(u32 text, u32 value)
{
    tooltip_row("%s", ui_text(text), "%u", value, 0.0f);
}

// Takes milliseconds, so 1530 is shown as 1.53s.
static void row_seconds(u32 text, f32 ms)
{
    tooltip_row_float("%s", ui_text(text), "%.2fs", ms / 1000.0f, 0.0f);
}

static void format_rows(const chcli_settings* set, agent* a, const agent_stat_block* copy)
{
    // An agent without a summary shows zeros from a local blank one, so the rows below need no
    // null checks.
    const player_summary* sum = a->tables.summary;
    player_summary none = {};
    if (!sum)
        sum = &none;
    bool incoming = set->incoming != 0;
    if (set->tip_dps_out)
        row_rate(TEXT_DPS_OUT, sum->dps_out);
    if (set->tip_dps_in)
        row_rate(TEXT_DPS_IN, sum->dps_in);
    if (set->tip_cancels) {
        const f32* k = copy->f;
        // Share of the active seconds that count as damage seconds: 45 of 60 give 75%. It comes
        // from the copied block, unlike the rows around it, which read the summary.
        f32 uptime = k[STAT_FIELD_DAMAGE_SECONDS] / at_least_one(k[STAT_FIELD_ACTIVE_SECONDS]) * PERCENT;
        row_dash_or(TEXT_DPS_UPTIME, incoming, "%.2f%%", uptime);
        row_count(TEXT_CANCEL_COUNT, sum->cancels);
        row_seconds(TEXT_CANCEL_TIME, sum->cancelled_ms);
    }
    if (!set->tip_no_res_downs) {
        row_count(TEXT_RES_COUNT, sum->resurrects);
        row_seconds(TEXT_RES_TIME, sum->resurrect_ms);
        row_count(TEXT_DOWN_COUNT, sum->downs);
        row_seconds(TEXT_DOWN_TIME, sum->down_ms);
        row_count(TEXT_DEATH_COUNT, sum->deaths);
    }
    if (set->tip_strips_cleanses) {
        row_count(TEXT_CLEANSE_OUT, sum->cleanses_done.count);
        row_count(TEXT_CLEANSE_IN, sum->cleanses_received.count);
        row_count(TEXT_CLEANSE_SELF, sum->self_cleanses.count);
        row_count(TEXT_STRIP_OUT, sum->strips_done.count);
        row_count(TEXT_STRIP_IN, sum->strips_suffered.count);
    }
    if (set->tip_dodges) {
        // The direction picks the half for evades, kills and downs. Dodges have one counter beside
        // the halves, so the incoming view puts a dash there.
        const summary_half& half = incoming ? sum->taken : sum->own;
        row_count(TEXT_EVADES, half.evades);
        row_dash_or(TEXT_DODGES, incoming, "%.0f", (f32)sum->dodges);
        if (!g_combat.map_pve) {
            row_count(TEXT_KILLED, half.kills);
            row_count(TEXT_DOWNED, half.downs);
        }
    }
}

// Draws into the current ImGui window and opens no tooltip itself. The column statistics come from
// copy, while the name, the summary and the lists are read from the agent record.
void chcli_row_tooltip(panel* p, agent* a, const agent_stat_block* copy)
{
    if (!a || !copy)
        return;
    // Players outside the squad get no text at all; other kinds of agent pass whatever in_squad
    // says.
    if (a->kind == AGENT_KIND_PLAYER && !a->in_squad)
        return;
    const chcli_settings* set = chcli_settings_get(p);
    if (!set->tip_no_name) {
        ImGui::TextColored(ui_chcli(CCOL_CHCLI_INDEX_FRIEND), "%s", a->name ? a->name : "");
        ImGui::Spacing();
        ImGui::Spacing();
    }
    // A window on a statistics column shows the two column blocks and ends here; the stats format
    // goes on to the lists and the chosen categories.
    if (chcli_column(set)) {
        if (!set->tip_no_squad) {
            ImGui::TextUnformatted(ui_text(TEXT_SQUAD_STATS));
            squad_rows(copy);
        }
        if (set->tip_accumulated) {
            // The gap separates two blocks, so it is left out when the first one is hidden.
            if (!set->tip_no_squad) {
                ImGui::Spacing();
                ImGui::Spacing();
            }
            ImGui::TextUnformatted(ui_text(TEXT_ACCUMULATED));
            accumulated_rows(copy);
        }
        return;
    }
    // With its own excludes the window skips both lists, yet the category rows at the end are
    // drawn either way.
    if (!set->own_excludes) {
        // The lists are drawn in a tooltip: nothing there is hovered, so
        // the slot only keeps the lists' contract.
        u64 hover = 0;
        u32 list_flags = set->friendly ? SKILL_LIST_FRIENDLY : 0;
        if (!set->tip_no_top_skills) {
            ImGui::TextUnformatted(ui_text(TEXT_TOP_SKILLS));
            draw_skill_list(agent_skill_view(a, set->incoming, set->second_selector, set->friendly), a, &hover,
                            nullptr, TOOLTIP_TOP_ROWS, list_flags);
            ImGui::Spacing();
            ImGui::Spacing();
        }
        if (!set->tip_no_top_targets) {
            ImGui::TextUnformatted(ui_text(TEXT_TOP_TARGETS));
            draw_target_list(agent_target_view(a, set->incoming, set->friendly), a, &hover, nullptr,
                             TOOLTIP_TOP_ROWS, set->friendly ? TARGET_LIST_FRIENDLY : 0);
            ImGui::Spacing();
            ImGui::Spacing();
        }
    }
    format_rows(set, a, copy);
}
