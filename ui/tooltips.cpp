/*
 * Draws the statistics windows' tooltips from finished rows, formatting into stack buffers and
 * keeping nothing between calls. Typed row helpers turn a count, percentage, number or time into
 * text and hand it to tooltip_row_text, which places label and value and picks the value's colour.
 * The damage split, ratio, cancel and removal tooltips lay out their own columns from measured
 * text widths instead. tooltip_cancels opens and closes its own tooltip window; the others draw
 * into whichever window is current, so their caller must have opened one. Rows are only read,
 * except that tooltip_cancels sorts the pool it is given.
 */
#include "ui/tooltips.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/format.h"
#include "runtime/pool.h"
#include "stats/player_summary.h"
#include "stats/stat_tables.h"
#include "ui/appearance.h"
#include "ui/widgets.h"

#include <imgui.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Numbers handed to ui_text, which gives the caption at draw time. They index the UI text list, so
// a number changed here alone would put another caption on the row.
#define TEXT_HITS_COMPRESSED 136
#define TEXT_HITS_DAMAGE 137
#define TEXT_HITS_ALL 632
#define TEXT_ACTIVATIONS 133
#define TEXT_CANCELS 134
#define TEXT_TIME_WASTED 135
#define TEXT_CHANNEL_TIME 635
#define TEXT_TOTAL 143
#define TEXT_MIN 144
#define TEXT_AVG 145
#define TEXT_MAX 146
#define TEXT_OVERSTACK 148
#define TEXT_REMOVED 150
#define TEXT_RESISTED 151
#define TEXT_CRIT 142
#define TEXT_GLANCE 152
#define TEXT_REDUCED 636
#define TEXT_FLANKING 141
#define TEXT_MISSES 153
#define TEXT_BLOCKS 640
#define TEXT_EVADES 641
#define TEXT_ABSORBS 642
#define TEXT_ZEROES 643
#define TEXT_SHIELDED 631
#define TEXT_SHIELD_TOTAL 639
#define TEXT_KILLED 637
#define TEXT_DOWNED 638
#define TEXT_DMG_PHYS 633
#define TEXT_DMG_BUFF 634
#define TEXT_MINION 1048
#define TEXT_STRIKE 970
#define TEXT_CONDITION 971
#define TEXT_MINIONS 1039
#define TEXT_VS_SHIELD 369

// A label: a UI text (at most 383 bytes) and what a format adds.
#define TOOLTIP_LABEL_BYTES 512
// Serves as the factor from a fraction to a percentage, as the divisor back again in
// tooltip_ratio, and as the cap in buff_rows.
#define PERCENT 100.0f
// The two skills whose buff categories the removal tooltip lists last.
#define SKILL_REF_CATEGORY_A 740
#define SKILL_REF_CATEGORY_B 1122
// Space between the value and the percentage of the damage split, in item
// spacings, and from there to the label, in font sizes.
#define SPLIT_PERCENT_SPACINGS 2.0f
#define SPLIT_LABEL_EMS 3.8f

// ---- rows ---------------------------------------------------------------------------------

void tooltip_row_text(const char* label, const char* value, bool nonzero, f32 right_margin)
{
    // The group makes label and value one item, so a caller can test hovering or continue a line
    // for the row as a whole.
    ImGui::BeginGroup();
    f32 x0 = ImGui::GetCursorPosX();
    f32 avail = ImGui::GetContentRegionAvail().x;
    ImGui::TextColored(ui_lists(CCOL_LISTS_STAT_HEADING), "%s", label);
    ImGui::SameLine();
    // The value's start is counted back from the right edge: with 200 pixels available, a 40 pixel
    // value and no margin, it begins 160 pixels from x0.
    f32 x = x0 + avail - ImGui::CalcTextSize(value).x - right_margin;
    // A label that already reaches past that point wins: the value then follows it on the line
    // instead of being drawn over it.
    if (x > ImGui::GetCursorPosX())
        ImGui::SetCursorPosX(x);
    ImGui::TextColored(ui_lists(nonzero ? CCOL_LISTS_STAT_NONZERO : CCOL_LISTS_STAT_ZERO), "%s", value);
    ImGui::EndGroup();
}

// Formats into a fixed buffer; a format is always one of this file's or a
// caller's constants, never a text.
static void vformat(char* out, size_t size, const char* format, va_list args)
{
    // vsnprintf cuts a long text to the buffer and still ends it, so only a negative result needs
    // handling. The buffer's content can't be relied on then, and it is made an empty string.
    int n = vsnprintf(out, size, format, args);
    if (n < 0)
        out[0] = 0;
}

static void format_into(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vformat(out, size, format, args);
    va_end(args);
}

void tooltip_row(const char* label_format, const char* label_arg, const char* value_format, u32 value,
                 f32 right_margin)
{
    char label[TOOLTIP_LABEL_BYTES];
    char text[TOOLTIP_VALUE_BYTES];
    format_into(label, sizeof label, label_format, label_arg);
    format_into(text, sizeof text, value_format, value);
    // The colour follows the number, not the printed text.
    tooltip_row_text(label, text, value != 0, right_margin);
}

void tooltip_row_float(const char* label_format, const char* label_arg, const char* value_format, f32 value,
                       f32 right_margin)
{
    char label[TOOLTIP_LABEL_BYTES];
    char text[TOOLTIP_VALUE_BYTES];
    format_into(label, sizeof label, label_format, label_arg);
    format_into(text, sizeof text, value_format, (f64)value);
    // A small value can print as zero and still get the non-zero colour: 0.04 with "%.1f%%" reads
    // "0.0%" but is not drawn as a zero.
    tooltip_row_text(label, text, value != 0.0f, right_margin);
}

// ---- helpers --------------------------------------------------------------------------------

static const char* number_text(char* out, f32 v, i32 precision = 0)
{
    // out must hold TOOLTIP_VALUE_BYTES, since no size is passed in. Returning it lets a call
    // stand directly as a row's argument.
    fmt_number(v, out, TOOLTIP_VALUE_BYTES, 0, precision);
    return out;
}

// A share in percent with the divisor taken as at least 1, so that no count
// ever shows as "nan%".
static f32 share_of(f32 part, f32 whole)
{
    // 1 of 4 gives 25. With a whole of 0 the part itself is scaled, so 3 of 0 gives 300; a caller
    // that must not show more than 100 has to cap the result.
    return part / (whole > 1.0f ? whole : 1.0f) * PERCENT;
}

static f32 capped(f32 v, f32 cap)
{
    // A NaN fails the comparison and comes out as the cap.
    return v < cap ? v : cap;
}

static void row_count(u32 text, u32 value)
{
    tooltip_row("%s", ui_text(text), "%u", value, 0.0f);
}

static void row_percent(u32 text, f32 value)
{
    tooltip_row_float("%s", ui_text(text), "%.1f%%", value, 0.0f);
}

// A value whose row keeps the non-zero colour.
static void row_fixed(u32 text, const char* value)
{
    tooltip_row_text(ui_text(text), value, true, 0.0f);
}

static void row_number(u32 text, f32 value, bool fixed = false)
{
    char v[TOOLTIP_VALUE_BYTES];
    number_text(v, value);
    // fixed keeps the non-zero colour even for a value of 0.
    tooltip_row_text(ui_text(text), v, fixed || value != 0.0f, 0.0f);
}

// fmt_number of ms / 1000 and "s".
static void row_seconds(u32 text, f32 ms)
{
    // Two buffers are needed because the number is an argument of the second format, and source
    // and destination must not overlap.
    char n[TOOLTIP_VALUE_BYTES], v[TOOLTIP_VALUE_BYTES];
    number_text(n, ms / 1000.0f, 1);
    format_into(v, sizeof v, "%ss", n);
    tooltip_row_text(ui_text(text), v, ms != 0.0f, 0.0f);
}

static void row_duration(u32 text, f32 ms)
{
    char v[TOOLTIP_VALUE_BYTES];
    fmt_duration(ms / 1000.0f, v, sizeof v, 0, 0, 0);
    tooltip_row_text(ui_text(text), v, ms != 0.0f, 0.0f);
}

static const char* skill_name_of(u32 id, char* fallback, size_t size)
{
    // The name is used only when the row carries the asked id and the name isn't empty. Otherwise
    // the id is written in decimal, at most 10 digits, which fits the callers' 16 bytes. The
    // result may point into fallback, so that buffer must live as long as the name is used.
    skill_row* r = skill_row_get(&g_combat, id);
    if (r && r->id == id && r->name && r->name[0])
        return r->name;
    snprintf(fallback, size, "%u", id);
    return fallback;
}

// ---- tooltips --------------------------------------------------------------------------------

void tooltip_cancels(pool* rows, int (*compare)(const void*, const void*), u32 order)
{
    ImGui::BeginTooltip();
    u32 listed = 0;
    if (rows) {
        // Without a comparator the pool keeps its present order.
        if (compare)
            pool_sort(rows, compare);
        f32 widest = 0.0f;
        f32 pad = ImGui::GetStyle().WindowPadding.x;
        pool_iter it;
        // The walk runs from the last row to the first, so the comparator's order appears
        // reversed: what it sorts to the end is listed at the top.
        for (auto* r = (const cancel_row*)pool_last(rows, &it); r; r = (const cancel_row*)pool_prev(rows, &it)) {
            char fallback[16], duration[TOOLTIP_VALUE_BYTES], value[TOOLTIP_VALUE_BYTES];
            const char* name = skill_name_of(r->skill_id, fallback, sizeof fallback);
            fmt_duration(r->cancelled_ms / 1000.0f, duration, sizeof duration, 0, 0, 0);
            if (order)
                format_into(value, sizeof value, " %3u | %7s", r->cancels, duration);
            else
                format_into(value, sizeof value, " %7s | %3u", duration, r->cancels);
            f32 x0 = ImGui::GetCursorPosX();
            f32 avail = ImGui::GetContentRegionAvail().x;
            f32 nw = ImGui::CalcTextSize(name).x, vw = ImGui::CalcTextSize(value).x;
            ImGui::TextColored(ui_lists(CCOL_LISTS_INDEX_HOSTILE), "%s", name);
            ImGui::SameLine();
            f32 x = x0 + avail - vw;
            if (x > ImGui::GetCursorPosX())
                ImGui::SetCursorPosX(x);
            ImGui::TextUnformatted(value);
            // The width a row needs is name, value and one window padding as the gap: 120 + 80 + 8
            // gives 208.
            if (nw + vw + pad > widest)
                widest = nw + vw + pad;
            listed++;
        }
        // An invisible item of the widest row's width keeps the self-sizing tooltip wide enough
        // for the right-aligned values not to run into the names.
        if (listed)
            ImGui::Dummy(ImVec2(widest, 0.0f));
    }
    // Reached for a null pool as well as an empty one.
    if (!listed)
        ImGui::TextUnformatted("n/a");
    ImGui::EndTooltip();
}

void tooltip_damage_split(u32 total, f32 seconds, const damage_split* parts)
{
    // Null parts are read as all zeros, so the layout below needs no second path.
    damage_split none = {};
    if (!parts)
        parts = &none;
    // Minion damage isn't part of the fallback sum. With total 0, strike 600, condition 400 and
    // minion 250 the sum is 1000 and the shares read 60%, 40% and 25%.
    f32 sum = total ? (f32)total : parts->strike + parts->condition;
    char total_text[TOOLTIP_VALUE_BYTES];
    number_text(total_text, sum);
    const ImGuiStyle& style = ImGui::GetStyle();
    f32 x0 = ImGui::GetCursorPosX();
    f32 value_w = ImGui::CalcTextSize(total_text).x;
    struct line {
        f32 value;
        u32 label;
    } lines[] = {{parts->strike, TEXT_STRIKE}, {parts->condition, TEXT_CONDITION}, {parts->minion, TEXT_MINIONS}};
    char texts[3][TOOLTIP_VALUE_BYTES];
    // The total and the three parts are formatted and measured before anything is drawn, because
    // the percentage and label columns start after the widest of them.
    for (u32 i = 0; i < 3; i++) {
        number_text(texts[i], lines[i].value);
        f32 w = ImGui::CalcTextSize(texts[i]).x;
        if (w > value_w)
            value_w = w;
    }
    f32 pct_x = x0 + value_w + SPLIT_PERCENT_SPACINGS * style.ItemSpacing.x;
    f32 label_x = pct_x + SPLIT_LABEL_EMS * ImGui::GetFontSize();
    ImVec4 label_colour = ui_lists(CCOL_LISTS_INDEX_HOSTILE);

    char duration[TOOLTIP_VALUE_BYTES], text[TOOLTIP_VALUE_BYTES];
    fmt_duration(seconds, duration, sizeof duration, 0, 0, 0);
    ImGui::TextUnformatted(total_text);
    ImGui::SameLine(label_x);
    format_into(text, sizeof text, "/ %s", duration);
    ImGui::TextColored(label_colour, "%s", text);
    // A total below 2 divides by 1.
    f32 divisor = sum < 2.0f ? 1.0f : sum;
    for (u32 i = 0; i < 3; i++) {
        ImGui::TextUnformatted(texts[i]);
        ImGui::SameLine(pct_x);
        format_into(text, sizeof text, "(%.0f%%)", (f64)(lines[i].value / divisor * PERCENT));
        ImGui::TextUnformatted(text);
        ImGui::SameLine(label_x);
        ImGui::TextColored(label_colour, "%s", ui_text(lines[i].label));
    }
    number_text(text, parts->shield);
    ImGui::TextUnformatted(text);
    ImGui::SameLine(label_x);
    ImGui::TextColored(label_colour, "%s", ui_text(TEXT_VS_SHIELD));
}

void tooltip_ratio(const agent* a, f32 percent, f32 total, f32 minion_percent, f32 minion_total)
{
    // A missing agent or name gives an empty label; the figures are still drawn.
    const char* name = a && a->name ? a->name : "";
    f32 width = ImGui::CalcTextSize(name).x;
    f32 minions_w = ImGui::CalcTextSize(ui_text(TEXT_MINIONS)).x;
    if (minions_w > width)
        width = minions_w;
    f32 column = ImGui::GetCursorPosX() + ImGui::GetFontSize() + width;
    char text[TOOLTIP_VALUE_BYTES * 2];
    ImGui::TextColored(ui_lists(CCOL_LISTS_INDEX_HOSTILE), "%s", name);
    ImGui::SameLine(column);
    // The part is worked back from the percentage, and all three figures are rounded up: 12.5
    // percent of 1000 reads "125 / 1000 (13%)".
    format_into(text, sizeof text, "%.0f / %.0f (%.0f%%)", (f64)ceilf(percent / PERCENT * total), (f64)ceilf(total),
                (f64)ceilf(percent));
    ImGui::TextUnformatted(text);
    if (minion_total != 0.0f) {
        ImGui::TextColored(ui_lists(CCOL_LISTS_INDEX_HOSTILE), "%s", ui_text(TEXT_MINIONS));
        ImGui::SameLine(column);
        format_into(text, sizeof text, "%.0f / %.0f (%.0f%%)", (f64)ceilf(minion_percent / PERCENT * minion_total),
                    (f64)ceilf(minion_total), (f64)ceilf(minion_percent));
        ImGui::TextUnformatted(text);
    }
}

static u32 category_of(u32 skill)
{
    skill_row* r = skill_row_get(&g_combat, skill);
    // A skill without a row counts as category 0.
    return r ? r->buff_category : 0;
}

void tooltip_removed_buffs(pool* rows, u32 kind)
{
    u32 ref_a = category_of(SKILL_REF_CATEGORY_A), ref_b = category_of(SKILL_REF_CATEGORY_B);
    u32 listed = 0;
    f32 widest = 0.0f;
    // Two walks over the same pool give the order without sorting it: pass 0 takes the ordinary
    // categories, pass 1 the reference ones. A null pool skips both.
    for (u32 pass = 0; pass < 2 && rows; pass++) {
        u32 listed_before = listed;
        pool_iter it;
        for (auto* r = (const removal_row*)pool_first(rows, &it); r; r = (const removal_row*)pool_next(rows, &it)) {
            if (r->kind != kind)
                continue;
            u32 c = category_of(r->skill_id);
            bool reference = c == ref_a || c == ref_b;
            if (reference != (pass == 1))
                continue;
            // The gap comes only before the first row of the second pass, and only when the first
            // pass listed something; after that row, listed has moved past listed_before.
            if (pass == 1 && listed_before && listed == listed_before)
                ImGui::Spacing();
            char fallback[16], duration[TOOLTIP_VALUE_BYTES], value[TOOLTIP_VALUE_BYTES];
            const char* name = skill_name_of(r->skill_id, fallback, sizeof fallback);
            fmt_duration((f32)r->value_sum / 1000.0f, duration, sizeof duration, 0, 0, 0);
            format_into(value, sizeof value, "  %s | %3u", duration, r->count);
            f32 x0 = ImGui::GetCursorPosX();
            f32 nw = ImGui::CalcTextSize(name).x;
            if (nw > widest)
                widest = nw;
            ImGui::TextColored(ui_lists(CCOL_LISTS_INDEX_HOSTILE), "%s", name);
            ImGui::SameLine(x0 + widest);
            ImGui::TextUnformatted(value);
            listed++;
        }
    }
    if (!listed)
        ImGui::TextUnformatted("n/a");
}

void tooltip_target_stats(const target_stat_row* r, const agent*, u32 flags)
{
    if (!r)
        return;
    u32 hits = r->hits;
    // The foe flag wins when both are set. Only the count shown in the first row changes.
    if (flags & TARGET_LIST_FOE_APPLIES)
        hits = r->applies_foe;
    else if (flags & TARGET_LIST_FRIENDLY)
        hits = r->applies_friend;
    char v[TOOLTIP_VALUE_BYTES];
    row_count(TEXT_HITS_DAMAGE, hits);
    row_fixed(TEXT_DMG_PHYS, number_text(v, r->strike_damage));
    row_fixed(TEXT_DMG_BUFF, number_text(v, r->buff_damage));
    // The shares divide by the row's strikes, not by the count chosen above: 10 crits in 40 hits
    // read 25.0% whichever flag is set.
    f32 strikes = (f32)r->hits;
    struct {
        u32 text;
        u32 count;
    } shares[] = {{TEXT_FLANKING, r->flanking}, {TEXT_CRIT, r->crits}, {TEXT_GLANCE, r->glances},
                  {TEXT_REDUCED, r->reduced}};
    for (const auto& s : shares) {
        format_into(v, sizeof v, "%.1f%%", (f64)share_of((f32)s.count, strikes));
        row_fixed(s.text, v);
    }
    format_into(v, sizeof v, "%.1f", (f64)r->shield_damage);
    row_fixed(TEXT_SHIELDED, v);
    ImGui::Spacing();
    ImGui::TextColored(ui_kel(CCOL_MGREY), "id %u", r->id);
    if (r->kind == AGENT_KIND_GADGET || r->kind == AGENT_KIND_ATTACK_TARGET) {
        // Zero spacing joins the suffix to the id; the gap is the space inside the string.
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", r->kind == AGENT_KIND_GADGET ? " gadget" : " attacktarget");
    }
}

// "%u (%u)" of two counts.
static void row_pair(u32 text, u32 a, u32 b)
{
    char v[TOOLTIP_VALUE_BYTES];
    format_into(v, sizeof v, "%u (%u)", a, b);
    tooltip_row_text(ui_text(text), v, a != 0 || b != 0, 0.0f);
}

static void buff_rows(const skill_stat_row* r)
{
    row_pair(TEXT_HITS_COMPRESSED, r->hits_compressed, r->ticks_compressed);
    row_pair(TEXT_HITS_ALL, r->hits, r->ticks);
    // In a buff row damage, min_hit, max_hit and apply_overstack are handled as milliseconds and
    // shown in seconds; the damage dealt by ticks is in buff_damage.
    row_seconds(TEXT_TOTAL, r->damage);
    // The tick figures are left out for a buff that dealt no damage.
    if (r->buff_damage != 0.0f) {
        row_number(TEXT_MAX, r->max_tick);
        row_number(TEXT_SHIELDED, r->shield_damage);
        row_percent(TEXT_RESISTED, capped(share_of((f32)r->tick_results, (f32)r->ticks), PERCENT));
        row_percent(TEXT_REDUCED, share_of((f32)r->reduced, (f32)r->ticks));
    }
    row_percent(TEXT_REMOVED, capped(share_of(r->removed, r->damage), PERCENT));
    row_seconds(TEXT_OVERSTACK, r->apply_overstack);
    if (r->kills || r->downs || r->buff_damage != 0.0f) {
        row_count(TEXT_KILLED, r->kills);
        row_count(TEXT_DOWNED, r->downs);
    }
    row_seconds(TEXT_MIN, r->apply_seen ? r->min_hit : 0.0f);
    // The mean time per application: 12000 ms over 4 hits gives 3 seconds. With no hits the
    // divisor is 1.
    row_seconds(TEXT_AVG, r->damage / (r->hits > 1 ? (f32)r->hits : 1.0f));
    row_seconds(TEXT_MAX, r->apply_seen ? r->max_hit : 0.0f);
}

// Strikes that met a defence rather than a body.
static u32 hits_all(const skill_stat_row* r)
{
    // Landed hits are part of the sum: 10 hits, 2 blocks and 1 evade give 13.
    return r->hits + r->blocks + r->evades + r->absorbs + r->blinds + r->zeroes;
}

static void skill_rows(const skill_stat_row* r)
{
    char v[TOOLTIP_VALUE_BYTES];
    format_into(v, sizeof v, "%.0f", (f64)r->casts_started);
    tooltip_row_text(ui_text(TEXT_ACTIVATIONS), v, r->casts_started != 0.0f, 0.0f);
    row_duration(TEXT_CHANNEL_TIME, r->casts_done_ms);
    format_into(v, sizeof v, "%.0f", (f64)r->casts_cancelled);
    tooltip_row_text(ui_text(TEXT_CANCELS), v, r->casts_cancelled != 0.0f, 0.0f);
    row_duration(TEXT_TIME_WASTED, r->casts_cancelled_ms);
    row_count(TEXT_HITS_COMPRESSED, r->hits_compressed);
    row_count(TEXT_HITS_DAMAGE, r->hits);
    row_count(TEXT_HITS_ALL, hits_all(r));
    // Crit, glance and reduced shares are taken of landed hits alone, not of the larger hits_all
    // count.
    f32 hits = (f32)r->hits;
    row_percent(TEXT_CRIT, share_of((f32)r->crits, hits));
    row_percent(TEXT_GLANCE, share_of((f32)r->glances, hits));
    row_percent(TEXT_REDUCED, share_of((f32)r->reduced, hits));
    row_count(TEXT_MISSES, r->blinds);
    row_count(TEXT_BLOCKS, r->blocks);
    row_count(TEXT_ABSORBS, r->absorbs);
    row_count(TEXT_ZEROES, r->zeroes);
    row_count(TEXT_EVADES, r->evades);
    row_number(TEXT_SHIELDED, r->shield_damage);
    row_count(TEXT_KILLED, r->kills);
    row_count(TEXT_DOWNED, r->downs);
    row_number(TEXT_TOTAL, r->damage);
    row_number(TEXT_MIN, r->hit_seen ? r->min_hit : 0.0f);
    row_number(TEXT_AVG, r->damage / (hits > 1.0f ? hits : 1.0f));
    row_number(TEXT_MAX, r->hit_seen ? r->max_hit : 0.0f);
}

static void summary_rows(const skill_stat_row* r)
{
    // For a buff the summary counts damage ticks and tick damage in place of hits and
    // applications. Its "all" row repeats the tick count, as hits_all covers strikes only.
    bool buff = r->buff != 0;
    row_count(TEXT_HITS_COMPRESSED, buff ? r->ticks_compressed : r->hits_compressed);
    row_count(TEXT_HITS_DAMAGE, buff ? r->ticks : r->hits);
    row_count(TEXT_HITS_ALL, buff ? r->ticks : hits_all(r));
    f32 total = buff ? r->buff_damage : r->damage;
    u32 count = buff ? r->ticks : r->hits;
    row_number(TEXT_TOTAL, total);
    row_number(TEXT_SHIELD_TOTAL, r->shield_damage);
    row_number(TEXT_MIN, buff ? (r->tick_seen ? r->min_tick : 0.0f) : (r->hit_seen ? r->min_hit : 0.0f));
    row_number(TEXT_AVG, total / (count > 1 ? (f32)count : 1.0f));
    row_number(TEXT_MAX, buff ? r->max_tick : r->max_hit);
}

void tooltip_skill_stats(const skill_stat_row* r, const agent*, u32 summary)
{
    if (!r)
        return;
    // The summary is tested first because summary_rows handles buffs and strikes itself.
    if (summary)
        summary_rows(r);
    else if (r->buff)
        buff_rows(r);
    else
        skill_rows(r);
    ImGui::Spacing();
    ImGui::TextColored(ui_kel(CCOL_MGREY), "id %u", r->skill_id);
    if (r->minion) {
        ImGui::SameLine();
        ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(TEXT_MINION));
    }
}
