/*
 * Draws two windows over the message log: one with a selectable channel, a text filter and event
 * type switches, and one for the errors channel. In a frame, each window brings its own log_copy
 * up to date through log_copy_channel, which holds the log's lock just while copying, and then
 * filters and draws from that copy without the lock. The copies last between frames, so usually
 * only newly arrived lines are copied. Lines scrolled out above the view are replaced by empty
 * space of about their size.
 */
#include "ui/windows/log_window.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/slot_ring.h"
#include "runtime/time.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/widgets.h"
#include "ui/windows/option_rows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#define TEXT_LOG 390
#define TEXT_LINES 422
#define TEXT_FILTER 398
#define TEXT_AUTO_SCROLL 438
#define TEXT_SUPPRESS 423
#define TEXT_LOG_TO_FILE 830
#define TEXT_CHANNEL 418
#define TEXT_EVENTS 426
#define TEXT_SHOW_OLD "show old messages"
#define ERRORS_TITLE "kelvra"

// Sizes in EMS are multiples of the font size; the two indents and WINDOW_MAX are pixels.
#define LINES_INPUT_EMS 5.0f
#define FILTER_INPUT_EMS 10.0f
#define CHANNEL_INDENT 7.0f
#define EVENTS_INDENT 2.0f
// The windows' size limits: 38 x 9.5 font sizes at least.
#define WINDOW_MIN_EMS_X 38.0f
#define WINDOW_MIN_EMS_Y 9.5f
#define WINDOW_MAX 2000.0f
// Kept in hovered_channel while the pointer is over no channel name.
#define HOVER_NONE 255
// Channels 0 to 2 carry combat lines with event types.
#define LOG_COMBAT_CHANNELS 3
// Passed to time_qpc as the unit, so the differences taken below are in nanoseconds.
#define NS_PER_SECOND 1000000000

// The settings byte of scroll-follow (1: do not follow) and the minion
// switch, which is shown and kept but hides nothing.
#define LOG_SET_NO_AUTO_SCROLL 18
#define LOG_SET_MINION 16

// Both time the whole log_copy_channel call of the last draw, which includes waiting for the lock
// and making room for a larger limit.
u64 log_window_lock_ns;
u64 errors_window_lock_ns;

// Event type -> hide byte. Types 2 and 10 share byte 9; 6 and 8 have
// bytes but no box.
static const i8 hide_bytes[] = {-1, 8, 9, 10, 11, 12, 13, 14, 15, 17, 9, 19};

i32 log_hide_byte(u32 category)
{
    // The table's entries are one byte each, so sizeof is also their number: type 11 gives 19,
    // type 12 gives -1. A wider entry type would break this bound.
    return category < sizeof hide_bytes ? hide_bytes[category] : -1;
}

// The event boxes in their order: text and hide byte.
struct event_box {
    u32 text;
    u8 byte;
};
static const event_box event_boxes[] = {
    {427, 8}, {428, 9}, {429, 10}, {430, 11}, {431, 12}, {433, 14}, {437, 17}, {439, 19}, {436, LOG_SET_MINION},
};

// Brings loaded or edited settings into range before a draw: a line count of 0 or less takes the
// default, one above the limit is cut, and a channel that is out of range or has no name falls
// back to 0.
void log_settings_normalise(log_settings* set, const char* const* channel_names)
{
    if (set->max_lines <= 0)
        set->max_lines = LOG_LINES_DEFAULT;
    else if (set->max_lines > LOG_LINES_LIMIT)
        set->max_lines = LOG_LINES_CUT;
    // The range test must come first, as it guards the read of channel_names.
    if (set->channel >= LOG_CHANNELS || !__atomic_load_n(&channel_names[set->channel], __ATOMIC_ACQUIRE))
        set->channel = 0;
}

// ---- copies ------------------------------------------------------------------------------------

static void line_copy(log_line_copy* to, const log_record* r)
{
    // The copy below takes the size of the target, so both time fields must be equally long.
    static_assert(sizeof to->time == sizeof r->time_text);
    memcpy(to->time, r->time_text, sizeof to->time);
    to->time[sizeof to->time - 1] = 0;
    // The search for the end stops at LOG_TEXT_MAX, so a text without a terminator is cut there.
    // The zero then goes to index n, for which the target needs one byte more than LOG_TEXT_MAX.
    u32 n = (u32)strnlen(r->text, LOG_TEXT_MAX);
    memcpy(to->text, r->text, n);
    to->text[n] = 0;
    to->category = r->category;
}

static log_line_copy* copy_line(const log_copy* c, u32 i)
{
    return &c->lines[(c->newest + c->capacity - i) % c->capacity];
}

// Brings out up to date with the newest max lines of a channel and returns how many it holds. It
// compares the channel's put counter with the one seen last time and copies just the difference,
// or everything when the held lines cannot be continued.
u32 log_copy_channel(message_log* log, u32 channel, u32 max, log_copy* out)
{
    // Room for the limit is made before the lock is taken; a copy that
    // had less room is made again whole.
    if (max > out->capacity) {
        mem_free(out->lines);
        out->lines = (log_line_copy*)mem_alloc(sizeof(log_line_copy) * max);
        out->capacity = max;
        // The new buffer holds nothing yet; a null ring never equals the channel's, which forces a
        // whole copy below.
        out->ring = nullptr;
    }
    if (channel >= LOG_CHANNELS || !log->channels || !max) {
        out->count = 0;
        out->ring = nullptr;
        return 0;
    }
    slot_ring* ring = log->channels[channel];
    cs_enter(&log->lock);
    u64 puts = log->puts[channel];
    // This wraps if the counter went back, but the test puts < puts_seen then asks for a whole
    // copy, so the wrapped value is not used as a count.
    u64 arrived = puts - out->puts_seen;
    bool whole = out->ring != ring || out->channel != channel || puts < out->puts_seen || max > out->max ||
                 arrived >= max;
    // The walk starts at the newest record and goes back in time; first is handed to the later
    // calls as its starting point.
    auto* first = (log_record*)slot_ring_prev(ring, nullptr, nullptr);
    if (whole) {
        out->count = 0;
        out->newest = 0;
        out->full_walks++;
        for (log_record* r = first; r && out->count < max; r = (log_record*)slot_ring_prev(ring, r, first)) {
            // A record without a time text ends the walk, so neither it nor anything older is
            // copied.
            if (!r->time_text[0])
                break;
            line_copy(copy_line(out, out->count), r);
            out->count++;
        }
    } else if (arrived) {
        // The arrived lines go in front of the newest held, newest first.
        u32 n = (u32)arrived;
        out->newest = (out->newest + n) % out->capacity;
        u32 k = 0;
        for (log_record* r = first; r && k < n; r = (log_record*)slot_ring_prev(ring, r, first), k++)
            line_copy(copy_line(out, k), r);
        out->count = out->count + n < max ? out->count + n : max;
    } else if (out->count > max) {
        // A smaller max drops the oldest lines by count alone; nothing has to be moved.
        out->count = max;
    }
    out->ring = ring;
    out->channel = channel;
    out->max = max;
    // This is the counter read under the same lock as the lines, so a line put after the lock is
    // released counts as arrived next time.
    out->puts_seen = puts;
    cs_leave(&log->lock);
    return out->count;
}

// For this and the two getters below, i counts from the newest line and must be below count. The
// returned text lies in the copy itself and lasts until the next log_copy_channel on it.
const char* log_copy_time(const log_copy* c, u32 i)
{
    return copy_line(c, i)->time;
}

const char* log_copy_text(const log_copy* c, u32 i)
{
    return copy_line(c, i)->text;
}

u32 log_copy_category(const log_copy* c, u32 i)
{
    return copy_line(c, i)->category;
}

static void line_draw(const log_copy* c, u32 i)
{
    ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", log_copy_time(c, i));
    ImGui::SameLine();
    draw_markup_text(log_copy_text(c, i), true);
}

// A line above the visible part of the list (where nearly all of 2,040
// lines are while the list follows its end) takes the room it would take,
// without being drawn word by word: drawn in full they cost a few
// milliseconds a frame. Its height is the text's, wrapped at the width
// left after its time (the colour tags count as text here, so a line near
// the edge may be a line off until it comes into view).
static void line_draw_clipped(const log_copy* c, u32 i)
{
    f32 line = ImGui::GetTextLineHeight();
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (at.y + line >= window->ClipRect.Min.y) {
        line_draw(c, i);
        return;
    }
    f32 time_width = ImGui::CalcTextSize(log_copy_time(c, i)).x;
    f32 room = ImGui::GetContentRegionAvail().x - time_width;
    f32 text_width = ImGui::CalcTextSize(log_copy_text(c, i)).x;
    f32 height = line;
    // Measured a second time just when the text wraps: with 300 pixels of room, a text 200 wide
    // keeps one line's height, while one 700 wide gets its wrapped height.
    if (room > 0.0f && text_width > room)
        height = ImGui::CalcTextSize(log_copy_text(c, i), nullptr, false, room).y;
    ImGui::Dummy(ImVec2(time_width + (text_width < room ? text_width : room), height));
}

// Applies to the next window begun, so it must be called before wnd_begin_panel.
static void size_constraints()
{
    f32 font = ImGui::GetFontSize();
    ImGui::SetNextWindowSizeConstraints(ImVec2(WINDOW_MIN_EMS_X * font, ceilf(WINDOW_MIN_EMS_Y * font)),
                                        ImVec2(WINDOW_MAX, WINDOW_MAX));
}

// ---- the log window --------------------------------------------------------------------------------

log_copy log_window_lines;

// The controls of this row write to different places: line count and scroll-follow to the settings
// blob, the filter to the window's state, and the last two switches to globals shared by the
// program.
static void top_line(log_settings* set, log_state* s)
{
    f32 font = ImGui::GetFontSize();
    char label[OPTION_LABEL_BYTES];
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    option_input_int(TEXT_LINES, "loglines", &set->max_lines, LINES_INPUT_EMS * font);
    ImGui::SameLine();
    ImGui::TextUnformatted(" ");
    ImGui::SameLine();
    option_label(label, TEXT_FILTER, "logfilter");
    ImGui::SetNextItemWidth(FILTER_INPUT_EMS * font);
    ImGui::InputText(label, s->filter, LOG_FILTER_BYTES);
    ImGui::SameLine();
    ImGui::TextUnformatted(" ");
    ImGui::SameLine();
    option_box(TEXT_AUTO_SCROLL, "logautoscroll", (u8*)set + LOG_SET_NO_AUTO_SCROLL, true);
    ImGui::SameLine();
    ImGui::TextUnformatted(" ");
    ImGui::SameLine();
    option_box_u32(TEXT_SUPPRESS, "logsuppress", &g_core.log_suppressed);
    ImGui::SameLine();
    ImGui::TextUnformatted(" ");
    ImGui::SameLine();
    option_box_u32(TEXT_LOG_TO_FILE, "logtofile", &g_message_log.log_to_file);
    ImGui::PopStyleVar();
}

static void channel_column(log_settings* set, log_state* s)
{
    ImGui::TextUnformatted(ui_text(TEXT_CHANNEL));
    ImGui::Indent(CHANNEL_INDENT);
    bool any_hovered = false;
    for (u32 c = 0; c < LOG_CHANNELS; c++) {
        // Names are read atomically, as another thread may set one while this draws; a channel
        // without a name gets no entry.
        const char* name = __atomic_load_n(&s->channel_names[c], __ATOMIC_ACQUIRE);
        if (!name)
            continue;
        u32 colour = s->hovered_channel == c ? CCOL_WHITE : (set->channel == c ? CCOL_LWHITE : CCOL_LGREY);
        ImGui::TextColored(ui_kel(colour), "%s", name);
        if (ImGui::IsItemHovered()) {
            s->hovered_channel = (u8)c;
            any_hovered = true;
        }
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
            set->channel = (u8)c;
    }
    ImGui::Unindent(CHANNEL_INDENT);
    ImGui::Spacing();
    // Reset after the loop, so that the highlight goes out once the pointer leaves all names.
    if (!any_hovered)
        s->hovered_channel = HOVER_NONE;
    s->hovered = any_hovered ? 1 : 0;
    // The other channels have no event types to switch. The indent is already undone here, so
    // returning early leaves the layout balanced.
    if (set->channel >= LOG_COMBAT_CHANNELS)
        return;
    ImGui::TextUnformatted(ui_text(TEXT_EVENTS));
    ImGui::Indent(EVENTS_INDENT);
    for (const event_box& b : event_boxes) {
        char id[16];
        // The hide byte serves as id, so two boxes must not share one.
        snprintf(id, sizeof id, "logev%u", (u32)b.byte);
        option_box(b.text, id, (u8*)set + b.byte, true);
    }
    ImGui::Unindent(EVENTS_INDENT);
}

// The filter is a case-sensitive substring search in the raw text, colour tags included. Lines of
// type 0, and types without a hide byte, pass once the filter matches; others pass while their
// byte is 0. Types 2 and 10 both look at byte 9 and so disappear together.
static bool line_kept(const log_settings* set, const log_state* s, const log_copy* c, u32 i)
{
    if (s->filter[0] && !strstr(log_copy_text(c, i), s->filter))
        return false;
    u32 category = log_copy_category(c, i);
    if (category == 0)
        return true;
    i32 byte = log_hide_byte(category);
    return byte < 0 || ((const u8*)set)[byte] == 0;
}

static void messages(log_settings* set, log_state* s)
{
    ImGui::BeginChild("###logmessages", ImVec2(0.0f, 0.0f), false);
    u64 start = time_qpc(NS_PER_SECOND);
    log_copy_channel(&g_message_log, set->channel, (u32)set->max_lines, &log_window_lines);
    log_window_lock_ns = time_qpc(NS_PER_SECOND) - start;
    for (u32 i = log_window_lines.count; i-- > 0;)
        if (line_kept(set, s, &log_window_lines, i))
            line_draw_clipped(&log_window_lines, i);
    // Follows the end only if the list was already there, so a user who has scrolled up stays in
    // place when lines arrive. It must come after the lines, since it scrolls to the current
    // cursor position.
    if (!((u8*)set)[LOG_SET_NO_AUTO_SCROLL] && ImGui::GetScrollY() >= ImGui::GetScrollMaxY())
        ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

void log_draw(panel* p)
{
    if (!(p->visible & 0xFF))
        return;
    // Comes before params and state are read, so the casts below use the blobs as this call leaves
    // them.
    panel_kind_grow(p, &panel_kinds[PANEL_KIND_LOG]);
    auto* set = (log_settings*)p->params;
    auto* s = (log_state*)p->state;
    log_settings_normalise(set, s->channel_names);

    size_constraints();
    wnd_compose_title(p, ui_text(TEXT_LOG));
    // The outer window does not scroll; the messages child does, which keeps the controls and the
    // channel list in place.
    wnd_begin_panel(p, wnd_begin_flags(p) | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                           ImGuiWindowFlags_NoCollapse);
    top_line(set, s);
    if (ImGui::BeginTable("###tblogmain", 2)) {
        ImGui::TableSetupColumn("###collogopts", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("###collogmessages", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
        channel_column(set, s);
        ImGui::PopStyleVar();
        ImGui::TableSetColumnIndex(1);
        messages(set, s);
        ImGui::EndTable();
    }
    // Needed even when the table was not begun, unlike EndTable, which belongs to a successful
    // BeginTable.
    ImGui::End();
}

// ---- the errors window ---------------------------------------------------------------------------------

log_copy errors_window_lines;

// The first byte of the panel's state is the switch for old messages; while it is 0, lines of
// category 0 are left out.
void errors_draw(panel* p)
{
    if (!(p->visible & 0xFF))
        return;
    panel_kind_grow(p, &panel_kinds[PANEL_KIND_ERRORS]);
    u8* show_old = p->state;
    size_constraints();
    wnd_compose_title(p, ERRORS_TITLE);
    wnd_begin_panel(p, wnd_begin_flags(p));
    if (ImGui::BeginPopupContextWindow("###pconf")) {
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
        bool on = *show_old != 0;
        if (ImGui::Checkbox(TEXT_SHOW_OLD "###errold", &on))
            *show_old = on ? 1 : 0;
        ImGui::PopStyleVar();
        ImGui::EndPopup();
    }
    u64 start = time_qpc(NS_PER_SECOND);
    log_copy_channel(&g_message_log, LOG_CHANNEL_ERRORS, ERRORS_LINES_MAX, &errors_window_lines);
    errors_window_lock_ns = time_qpc(NS_PER_SECOND) - start;
    // Runs from the newest line to the oldest, the reverse of the log window, so the latest error
    // is at the top.
    for (u32 i = 0; i < errors_window_lines.count; i++)
        if (*show_old || log_copy_category(&errors_window_lines, i) != 0)
            line_draw_clipped(&errors_window_lines, i);
    ImGui::End();
}
