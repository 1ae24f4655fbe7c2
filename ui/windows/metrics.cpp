/*
 * Draws a small box of text built from a format the user writes, and a tooltip of further figures
 * while that text is hovered. metrics_draw prepares the style and the window, lets the popup edit
 * the settings blob in p->params, then calls metrics_draw_format, which takes one snapshot of the
 * inputs and has metrics_next_line expand the format line by line into mark-up text. The expansion
 * and the clock line work only on their arguments and draw nothing. The tooltip reads the global
 * clock and the own character separately, and holds the character's lock only while copying its
 * figures.
 */
#include "ui/windows/metrics.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/map_state.h"
#include "host/game_calls.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/format.h"
#include "runtime/game_clock.h"
#include "runtime/memory.h"
#include "runtime/time.h"
#include "stats/agent_stats.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/widgets.h"
#include "ui/windows/option_rows.h"

#include <imgui.h>
#include <psapi.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

// Numbers of UI texts, turned into the words shown by ui_text, here or inside the option row
// helpers.
#define TEXT_TITLE 450
#define TEXT_MAP_TYPE 453
#define TEXT_MAP_ID 454
#define TEXT_MAP_LEVEL 455
#define TEXT_DIST_COMBAT 725
#define TEXT_DIST_IDLE 726
#define TEXT_TIME_COMBAT 727
#define TEXT_TIME_IDLE 728
#define TEXT_DAMAGE_OUT 776
#define TEXT_DAMAGE_IN 777
#define TEXT_MEM_GAME 723
#define TEXT_MEM_OWN 724
#define TEXT_DISPLAY 691
#define TEXT_DATA_DISPLAY 762
#define TEXT_PING_SPIKES 888
#define TEXT_TICK_SPIKES 889
#define TEXT_FORMAT_HELP 890
#define TEXT_FORMAT 891
#define TEXT_STYLE 688
#define TEXT_WINDOW_STYLE 763
#define TEXT_BACKGROUND 663
#define TEXT_WINDOW_PADDING 662

// The arguments the game's frame-rate function is called with.
#define FRAMERATE_ARG_A 4
#define FRAMERATE_ARG_B 3
// Widths are multiples of the font size, so the fields grow with the font: at 13 pixels the format
// field is 130 pixels wide.
#define FORMAT_INPUT_EMS 10.0f
#define STYLE_INPUT_EMS 5.0f
#define TEXT_BYTES 128

u32 metrics_format_length(const metrics_settings* set)
{
    // strnlen stops at 31 even when the 32 stored bytes hold no NUL, so a damaged blob cannot send
    // the expansion past the field.
    return (u32)strnlen(set->format, METRICS_FORMAT_CHARS);
}

// Appends one piece of at most 63 characters; stops at the line's end.
static void append(char* line, u32* n, const char* format, ...) PRINTF_LIKE(3, 4);
static void append(char* line, u32* n, const char* format, ...)
{
    // The piece is formatted apart from the line because vsnprintf returns the length it wanted,
    // not the length it wrote. Both cuts below work from that number: first to the 63 characters
    // that piece can hold, then to the room left in the line.
    char piece[METRICS_PIECE_BYTES];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (len < 0)
        return;
    u32 take = (u32)len < sizeof piece ? (u32)len : (u32)sizeof piece - 1;
    // One byte is kept for the NUL. With *n at 630 the room is 9, so a piece of 12 characters
    // loses its last 3, and a full line at 639 takes nothing more.
    u32 room = METRICS_LINE_BYTES - 1 - *n;
    if (take > room)
        take = room;
    memcpy(line + *n, piece, take);
    *n += take;
    line[*n] = 0;
}

// Picks the colour of the tick rate, or null for the plain text colour. The order of the tests
// matters: a rate of 0 is no measurement and gets no warning, and an old sample goes grey before
// its value is judged. With a fresh sample 19 is red, 21 is yellow and 22 is plain.
static const char* tick_colour(const metrics_inputs* in)
{
    if (in->no_tick_highlight || in->tick_rate == 0.0f)
        return nullptr;
    if (in->tick_sample_stale)
        return METRICS_GREY;
    if (in->tick_rate < METRICS_TICK_RATE_LOW)
        return METRICS_RED;
    if (in->tick_rate < METRICS_TICK_RATE_SLOW)
        return METRICS_YELLOW;
    return nullptr;
}

// Called again and again with the same at, one line per call. For the default format the first
// call starts at 0, reads the six characters of "F:@1\n" and leaves *at at 6 with *broke true; the
// third starts at 12, runs to the end at 16 and leaves *broke false.
u32 metrics_next_line(const char* format, u32 format_length, u32* at, const metrics_inputs* in, char* line,
                      bool* broke)
{
    u32 n = 0;
    *broke = false;
    // The line is a valid empty string even when the loop appends nothing, as between two "\n"
    // tokens in a row.
    line[0] = 0;
    u32 i = *at;
    while (i < format_length) {
        char c = format[i];
        // The character after the current one, or 0 at the end, so a lone @ or backslash in last
        // place matches no token and is shown as typed.
        char d = i + 1 < format_length ? format[i + 1] : 0;
        if (c == '@' && d == '1') {
            append(line, &n, "%u", in->framerate);
        } else if (c == '@' && d == '2') {
            // Red means more than twice the average: with an average of 50, a ping of 100 stays
            // plain and 101 turns red. An average of 0 would make any ping a spike, so it switches
            // the warning off.
            bool red = !in->no_ping_highlight && in->ping_average != 0.0f && in->ping > 2.0f * in->ping_average;
            if (red)
                append(line, &n, "<c=#%s>", METRICS_RED);
            append(line, &n, "%.0f", in->ping);
            if (red)
                append(line, &n, "</c>");
        } else if (c == '@' && d == '3') {
            const char* colour = tick_colour(in);
            if (colour)
                append(line, &n, "<c=#%s>", colour);
            append(line, &n, "%.0f", in->tick_rate);
            if (colour)
                append(line, &n, "</c>");
        } else if (c == '@' && d == '4') {
            // No pass in a whole second is always worth seeing.
            if (in->passes)
                append(line, &n, "%u", in->passes);
            else
                append(line, &n, "<c=#%s>0</c>", METRICS_RED);
        } else if (c == '\\' && d == 'n') {
            *at = i + 2;
            *broke = true;
            return n;
        } else {
            // Only one character is consumed here, so in "@7" the @ and the 7 are both shown. The
            // character is passed as an argument, never as the format, so a % typed by the user is
            // plain text.
            append(line, &n, "%c", c);
            i++;
            continue;
        }
        // Each token is two characters long. The "\n" token leaves the function above and moves
        // *at by its own two.
        i += 2;
    }
    *at = i;
    return n;
}

u32 metrics_clock_line(u32 unix_time, i32 offset, char* out, u32 size)
{
    time_t t = (time_t)unix_time;
    // gmtime_s fills this in UTC; it starts zeroed, so strftime never reads unset fields.
    struct tm utc = {};
    gmtime_s(&utc, &t);
    char clock[16];
    if (!strftime(clock, sizeof clock, "%H:%M:%S", &utc))
        clock[0] = 0;
    // Widened before the sign is turned, because 2147483648 does not fit an i32. The sign is
    // printed separately, and an offset of 0 shows as "+0s".
    i64 magnitude = offset < 0 ? -(i64)offset : (i64)offset;
    int n = snprintf(out, size, "%s (%s%" PRId64 "s)", clock, offset < 0 ? "-" : "+", magnitude);
    return n < 0 ? 0 : (u32)n;
}

// Gathers everything the tokens can show, so that all lines of one frame agree and
// metrics_next_line needs no globals. The two highlight switches are carried along from the
// settings because the colours are chosen during the expansion.
static metrics_inputs inputs_read(const metrics_settings* set)
{
    metrics_inputs in = {};
    in.framerate = game_call_framerate(FRAMERATE_ARG_A, FRAMERATE_ARG_B);
    u64 ping = 0, average = 0;
    game_call_ping(&ping, &average);
    in.ping = (f32)ping;
    in.ping_average = (f32)average;
    in.tick_rate = core_ticks_per_second(&g_core);
    in.tick_sample_stale = time_elapsed(g_core.clock.tick_sample_time, METRICS_TICK_SAMPLE_STALE_MS) ? 1 : 0;
    in.no_ping_highlight = set->no_ping_highlight;
    in.no_tick_highlight = set->no_tick_highlight;
    in.passes = g_core.threads.tick10_stats.last_window_passes;
    return in;
}

// One line at the cursor: the mark-up text, then a blank that moves the
// layout one line down whatever the text's wrapping did.
static void line_draw(const char* line)
{
    // The position is put back after the text so that the blank starts where the text did, not
    // below it.
    ImVec2 at = ImGui::GetCursorPos();
    draw_markup_text(line, false);
    ImGui::SetCursorPos(at);
    ImGui::Text(" ");
}

u32 metrics_draw_format(panel* p)
{
    auto* set = (const metrics_settings*)p->params;
    metrics_inputs in = inputs_read(set);
    u32 length = metrics_format_length(set);
    char line[METRICS_LINE_BYTES];
    u32 at = 0, n = 0;
    // Starts true so that the loop runs at least once: an empty format still draws one blank line.
    // It ends because each pass that sets broke has moved at forward by two characters or more.
    bool broke = true;
    // Every "\n" token starts another line, so a format that ends with one
    // ends with an empty line.
    while (broke) {
        n = metrics_next_line(set->format, length, &at, &in, line, &broke);
        line_draw(line);
    }
    return n;
}

// Must run between the window's begin and End, since the popup belongs to the current window. It
// is called before the format is drawn, so an edit of the format or of the highlights shows in the
// same frame; padding and background were read earlier and follow in the next.
void metrics_draw_config(panel* p)
{
    if (!ImGui::BeginPopupContextWindow("###pconf"))
        return;
    auto* set = (metrics_settings*)p->params;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    f32 font = ImGui::GetFontSize();
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_DISPLAY, "metrdisplay");
    if (ImGui::BeginMenu(label)) {
        option_heading(TEXT_DATA_DISPLAY);
        ImGui::Spacing();
        // The stored bytes say "no highlight", so the boxes are inverted: a tick means the byte is
        // 0 and the highlight is on.
        option_box(TEXT_PING_SPIKES, "metrping", &set->no_ping_highlight, true);
        option_box(TEXT_TICK_SPIKES, "metrtick", &set->no_tick_highlight, true);
        option_label(label, TEXT_FORMAT, "metricfmt");
        ImGui::SetNextItemWidth(font * FORMAT_INPUT_EMS);
        ImGui::InputText(label, set->format, METRICS_FORMAT_BYTES);
        option_tip(TEXT_FORMAT_HELP);
        ImGui::EndMenu();
    }
    option_label(label, TEXT_STYLE, "metrstyle");
    if (ImGui::BeginMenu(label)) {
        option_heading(TEXT_WINDOW_STYLE);
        option_box(TEXT_BACKGROUND, "metrbg", &set->no_background, true);
        option_input_xy(TEXT_WINDOW_PADDING, "metrpad", set->padding, "%.0f", STYLE_INPUT_EMS * font);
        ImGui::EndMenu();
    }
    panel_position_options(p);
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}

// The own character's figures the tooltip shows, copied under its lock.
struct self_figures {
    f32 life_combat_distance, life_idle_distance;
    f32 life_combat_seconds, life_idle_seconds;
    f32 damage_out_total, damage_in_total;
    f32 active_distance, idle_distance, active_seconds, idle_seconds;
    f32 dealt, taken;
};

// Returns all zeros when there is no own agent or its lock is not taken, so the tooltip needs no
// special case. Copying lets the lock go before any text is formatted or drawn.
static self_figures self_figures_read()
{
    self_figures f = {};
    agent* a = g_combat.null_agent ? self_agent(&g_combat) : nullptr;
    if (!agent_lock(a))
        return f;
    f.life_combat_distance = a->life_combat_distance;
    f.life_idle_distance = a->life_idle_distance;
    f.life_combat_seconds = a->life_combat_seconds;
    f.life_idle_seconds = a->life_idle_seconds;
    f.damage_out_total = a->damage_out_total;
    f.damage_in_total = a->damage_in_total;
    const agent_stat_block& s = a->stats;
    f.active_distance = s.f[STAT_FIELD_ACTIVE_DISTANCE];
    f.idle_distance = s.f[STAT_FIELD_IDLE_DISTANCE];
    f.active_seconds = s.f[STAT_FIELD_ACTIVE_SECONDS];
    f.idle_seconds = s.f[STAT_FIELD_IDLE_SECONDS];
    // Fields 1 to 3 after each base are added up; the field at the base itself is left out of the
    // sum.
    for (u32 part = 1; part <= 3; part++) {
        f.dealt += s.f[STAT_FIELD_DAMAGE_DEALT + part];
        f.taken += s.f[STAT_FIELD_DAMAGE_TAKEN + part];
    }
    agent_unlock(a);
    return f;
}

// Shows the whole-life figure first and the figure of the agent's stats block in brackets.
static void pair_line(u32 text, f32 a, f32 b, bool durations)
{
    char x[TEXT_BYTES], y[TEXT_BYTES];
    if (durations) {
        fmt_duration(a, x, sizeof x, 0, 0, 1);
        fmt_duration(b, y, sizeof y, 0, 0, 1);
    } else {
        fmt_number(a, x, sizeof x, 0, 0);
        fmt_number(b, y, sizeof y, 0, 0);
    }
    ImGui::Text("%s: %s (%s)", ui_text(text), x, y);
}

static void distance_line(u32 text, f32 a, f32 b)
{
    char x[TEXT_BYTES], y[TEXT_BYTES];
    fmt_number(a, x, sizeof x, 0, 0);
    fmt_number(b, y, sizeof y, 0, 0);
    ImGui::Text("%s: %su (%su)", ui_text(text), x, y);
}

static void tooltip_draw()
{
    ImGui::BeginTooltip();
    char text[TEXT_BYTES];
    core_clock& clock = g_core.clock;
    metrics_clock_line(core_unix_time(&g_core), (i32)clock.server_clock_offset, text, sizeof text);
    ImGui::Text("%s", text);
    // An origin of 0 means no start is known and shows as zero time instead of the whole clock
    // value. The division is done in f64, and only the seconds are narrowed to f32.
    f64 since = clock.tick_origin ? (f64)(time_now_ms() - clock.tick_origin) / 1000.0 : 0.0;
    fmt_duration((f32)since, text, sizeof text, 0, 0, 0);
    ImGui::Text("%s", text);
    // The format is "%lu" followed by the letter t as the unit.
    ImGui::Text("%lut", (unsigned long)core_game_tick(&g_core));
    ImGui::Text("%s: %u", ui_text(TEXT_MAP_TYPE), (u32)core_map_type(&g_core));
    ImGui::Text("%s: %u (%u:%xh)", ui_text(TEXT_MAP_ID), core_map_id(&g_core), (u32)clock.map_value1,
                (u32)clock.map_value2);
    if (clock.map_level)
        ImGui::Text("%s: %u", ui_text(TEXT_MAP_LEVEL), clock.map_level);
    self_figures f = self_figures_read();
    distance_line(TEXT_DIST_COMBAT, f.life_combat_distance, f.active_distance);
    distance_line(TEXT_DIST_IDLE, f.life_idle_distance, f.idle_distance);
    pair_line(TEXT_TIME_COMBAT, f.life_combat_seconds, f.active_seconds, true);
    pair_line(TEXT_TIME_IDLE, f.life_idle_seconds, f.idle_seconds, true);
    pair_line(TEXT_DAMAGE_OUT, f.damage_out_total, f.dealt, false);
    pair_line(TEXT_DAMAGE_IN, f.damage_in_total, f.taken, false);
    PROCESS_MEMORY_COUNTERS counters = {};
    // The call needs the structure's size in cb. The other fields start at zero, so a failed call
    // shows zeros.
    counters.cb = sizeof counters;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    char x[TEXT_BYTES], y[TEXT_BYTES];
    // PagefileUsage is the memory the process has committed; WorkingSetSize, in brackets, is the
    // part resident in RAM.
    fmt_bytes((f32)counters.PagefileUsage, x, sizeof x, 0);
    fmt_bytes((f32)counters.WorkingSetSize, y, sizeof y, 0);
    ImGui::Text("%s: %s (%s)", ui_text(TEXT_MEM_GAME), x, y);
    fmt_bytes((f32)heap_stats.bytes, x, sizeof x, 0);
    ImGui::Text("%s: %s, %llu", ui_text(TEXT_MEM_OWN), x, (unsigned long long)heap_stats.blocks);
    ImGui::Text("PID: %u", (u32)GetCurrentProcessId());
    ImGui::EndTooltip();
}

void metrics_draw(panel* p)
{
    if (!(p->visible & 0xFF))
        return;
    panel_kind_grow(p, &panel_kinds[PANEL_KIND_METRICS]);
    auto* set = (metrics_settings*)p->params;
    if (set->format[0] == 0)
        memcpy(set->format, METRICS_DEFAULT_FORMAT, sizeof METRICS_DEFAULT_FORMAT);

    // Zero on both axes means no choice of the user's: nothing is pushed and the style's own
    // padding stays. Padding and background must be pushed before the window begins, because that
    // is when they are applied.
    ImVec2 padding = option_padding(set->padding);
    bool pad = padding.x != 0.0f || padding.y != 0.0f;
    if (pad)
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    // True when the background is to be hidden. This and pad are kept in locals because the popup
    // can change the settings before the pops below, which must match the pushes made here.
    bool background = set->no_background != 0;
    if (background)
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ui_kel(CCOL_TRANSPARENT));
    wnd_compose_title(p, ui_text(TEXT_TITLE));
    wnd_begin_panel(p, wnd_begin_flags(p) | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
    panel_apply_position(p);
    metrics_draw_config(p);
    // The group turns all the lines into one item, so the hover test after it covers the whole
    // text and not just the last line.
    ImGui::BeginGroup();
    metrics_draw_format(p);
    ImGui::EndGroup();
    if (ImGui::IsItemHovered())
        tooltip_draw();
    if (background)
        ImGui::PopStyleColor();
    if (pad)
        ImGui::PopStyleVar();
    ImGui::End();
}
