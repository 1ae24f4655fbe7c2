// The message log's windows: the line limit and channel rules, the hide
// bytes by event type and the case-sensitive filter, the channel list and
// its event boxes, the errors window (newest first, at most 100 lines,
// opened again by a new error), auto scroll only at the bottom, and lines
// written on another thread while both windows draw: every line drawn is
// one that was written, never a torn one.
#include "ui/windows/log_window.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "support/imgui_harness.h"
#include "support/ui_world.h"
#include "support/wait_until.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Mark-up text is drawn word by word, which the frame's text log sets two
// blanks apart: runs of blanks become one.
std::string squash(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' '))
            out += c;
    return out;
}

bool has(const std::string& text, const std::string& piece)
{
    return squash(text).find(piece) != std::string::npos;
}

// The texts of lines of the form "<tag> <n> <payload>" in a frame's text.
std::vector<std::string> tagged(const std::string& frame_text, const char* tag)
{
    std::string text = squash(frame_text);
    std::vector<std::string> out;
    size_t at = 0;
    std::string key = std::string(tag) + " ";
    while ((at = text.find(key, at)) != std::string::npos) {
        size_t end = text.find_first_of("\r\n", at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at += key.size();
    }
    return out;
}

struct log_window_test : testing::Test {
    panel* log = nullptr;
    u32 saved_suppressed = 0;
    void SetUp() override
    {
        if (!g_message_log.channels)
            message_log_init(&g_message_log);
        g_message_log.on_error_line = panel_error_line;
        saved_suppressed = g_core.log_suppressed;
        g_core.log_suppressed = 0;
        ui_world_fresh();
        log = panel_find(&g_panels, "log");
        ASSERT_NE(log, nullptr);
        log->visible = 1;
        // What start-up names.
        static const u32 texts[] = {802, 803, 804, 805, 884};
        for (u32 c = 0; c < 5; c++)
            state()->channel_names[c] = lang_table_ensure()[texts[c]];
    }
    void TearDown() override
    {
        g_message_log.on_error_line = nullptr;
        g_core.log_suppressed = saved_suppressed;
    }
    log_settings* set() { return (log_settings*)panel_params_get(log, sizeof(log_settings)); }
    log_state* state() { return (log_state*)log->state; }
    // A window large enough for the newest lines to be drawn.
    std::string draw(int frames = 3)
    {
        return harness_frames(frames, [&] { log_draw_large(log); });
    }
    static void log_draw_large(panel* p)
    {
        ImGui::SetNextWindowSize(ImVec2(1000.0f, 700.0f), ImGuiCond_Always);
        log_draw(p);
    }
    // A line on channel 0 with an event type.
    void line(u32 category, const char* text)
    {
        log_record* r = log_add(&g_message_log, 0, "%s", text);
        ASSERT_NE(r, nullptr);
        r->category = category;
    }
};

} // namespace

TEST_F(log_window_test, the_line_limit_and_the_channel_are_made_valid)
{
    struct {
        i32 typed;
        i32 expected;
    } limits[] = {{5000, 2040}, {2049, 2040}, {2048, 2048}, {0, 100}, {-7, 100}, {1, 1}};
    for (const auto& r : limits) {
        set()->max_lines = r.typed;
        draw(1);
        EXPECT_EQ(set()->max_lines, r.expected) << r.typed;
    }
    struct {
        u8 saved;
        u8 expected;
    } channels[] = {{200, 0}, {11, 0}, {10, 0}, {5, 0}, {3, 3}, {4, 4}};
    // A filter text lies right behind the eleven names: read as a twelfth
    // name, its bytes would make channel 11 look named.
    strcpy(state()->filter, "zzzzzzzz");
    for (const auto& r : channels) {
        set()->channel = r.saved;
        draw(1);
        EXPECT_EQ(set()->channel, r.expected) << (u32)r.saved << ": an unnamed channel selects 0";
    }
    state()->filter[0] = 0;

    // Typed into the field: the next frame cuts it back.
    set()->max_lines = 100;
    auto frame = [&] { log_draw_large(log); };
    draw();
    ASSERT_TRUE(harness_click("lines###loglines", frame));
    harness_key(VK_BACK, frame);
    harness_key(VK_BACK, frame);
    harness_key(VK_BACK, frame);
    harness_type("5000", frame);
    EXPECT_EQ(set()->max_lines, 5000) << "kept while the field is being edited";
    harness_key(VK_RETURN, frame);
    harness_frames(2, frame);
    EXPECT_EQ(set()->max_lines, 2040);
}

TEST_F(log_window_test, hide_bytes_by_event_type_and_a_case_sensitive_filter)
{
    // Event type -> the byte that hides it; types 6 and 8 have bytes but
    // no box, type 12 and the default type none.
    struct {
        u32 category;
        i32 byte;
    } rows[] = {{1, 8}, {2, 9}, {3, 10}, {4, 11}, {5, 12}, {6, 13}, {7, 14}, {8, 15}, {9, 17}, {10, 9},
                {11, 19}, {12, -1}, {LOG_CATEGORY_NONE, -1}, {0, -1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.category);
        EXPECT_EQ(log_hide_byte(r.category), r.byte);
        char text[64];
        snprintf(text, sizeof text, "typed %u line", r.category);
        line(r.category, text);
        memset(set()->hide, 0, sizeof set()->hide);
        std::string shown = draw(2);
        EXPECT_TRUE(has(shown, text)) << shown;
        if (r.byte < 0)
            continue;
        ((u8*)set())[r.byte] = 1;
        EXPECT_FALSE(has(draw(2), text)) << "hidden by byte " << r.byte;
    }
    memset(set()->hide, 0, sizeof set()->hide);
    line(LOG_CATEGORY_NONE, "Filter Me");
    strcpy(state()->filter, "Filter");
    std::string text = draw(2);
    EXPECT_TRUE(has(text, "Filter Me"));
    EXPECT_FALSE(has(text, "typed 1 line"));
    strcpy(state()->filter, "filter");
    EXPECT_FALSE(has(draw(2), "Filter Me")) << "the filter is case-sensitive";
    state()->filter[0] = 0;
}

TEST_F(log_window_test, channels_errors_listed_after_the_first_error_and_event_boxes_below_3)
{
    std::string text = draw();
    EXPECT_TRUE(has(text, "combat local"));
    EXPECT_TRUE(has(text, "extension"));
    EXPECT_FALSE(has(text, "errors")) << "no error line yet";
    EXPECT_NE(harness_item_find("statechange###logev8"), nullptr) << "channel 0 shows the event boxes";
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "first fault");
    text = draw();
    EXPECT_TRUE(has(text, "errors"));
    auto frame = [&] { log_draw_large(log); };
    set()->channel = LOG_CHANNEL_STATUS;
    draw();
    EXPECT_EQ(harness_item_find("statechange###logev8"), nullptr) << "the status channel has none";
    // The switches of logging itself.
    ASSERT_TRUE(harness_click("suppress logging###logsuppress", frame));
    EXPECT_EQ(g_core.log_suppressed, 1u);
    EXPECT_EQ(log_add(&g_message_log, 0, "dropped"), nullptr);
    ASSERT_TRUE(harness_click("suppress logging###logsuppress", frame));
    EXPECT_EQ(g_core.log_suppressed, 0u);
}

TEST_F(log_window_test, the_errors_window_lists_newest_first_at_most_100_and_opens_again)
{
    for (u32 i = 0; i < 130; i++)
        log_add(&g_message_log, LOG_CHANNEL_ERRORS, "fault %03u", i);
    panel* errors = panel_find(&g_panels, "hookerr");
    ASSERT_NE(errors, nullptr);
    EXPECT_NE(errors->visible, 0u) << "an error line opens it";
    auto frame = [&] {
        ImGui::SetNextWindowSize(ImVec2(1000.0f, 700.0f), ImGuiCond_Always);
        errors_draw(errors);
    };
    std::string text = harness_frames(3, frame);
    std::vector<std::string> top = tagged(text, "fault");
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.front(), "fault 129") << "newest on top";
    // The rest is below the window's height: scrolled through.
    ImGuiWindow* w = harness_window("###hookerr");
    ASSERT_NE(w, nullptr);
    std::set<std::string> all(top.begin(), top.end());
    for (f32 y = 0.0f; y <= w->ScrollMax.y + 300.0f; y += 300.0f) {
        ImGui::SetScrollY(w, y);
        for (const std::string& l : tagged(harness_frames(2, frame), "fault"))
            all.insert(l);
    }
    EXPECT_EQ(all.size(), (size_t)ERRORS_LINES_MAX);
    EXPECT_EQ(all.count("fault 030"), 1u);
    EXPECT_EQ(all.count("fault 029"), 0u) << "at most 100 lines";

    errors->visible = 0;
    harness_reset();
    harness_frames(2, frame);
    EXPECT_EQ(harness_window("###hookerr"), nullptr) << "closed: nothing drawn";
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "another");
    EXPECT_NE(errors->visible, 0u);
    EXPECT_TRUE(has(harness_frames(3, frame), "another"));
}

static ImGuiWindow* messages_child()
{
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (strstr(w->Name, "logmessages"))
            return w;
    return nullptr;
}

TEST_F(log_window_test, auto_scroll_follows_new_lines_only_at_the_bottom)
{
    set()->channel = LOG_CHANNEL_STATUS;
    set()->max_lines = 300;
    for (u32 i = 0; i < 200; i++)
        log_add(&g_message_log, LOG_CHANNEL_STATUS, "status %u", i);
    draw(4);
    ImGuiWindow* child = messages_child();
    ASSERT_NE(child, nullptr);
    ASSERT_GT(child->ScrollMax.y, 0.0f);
    EXPECT_EQ(child->Scroll.y, child->ScrollMax.y) << "at the bottom";
    for (u32 i = 0; i < 20; i++)
        log_add(&g_message_log, LOG_CHANNEL_STATUS, "more %u", i);
    draw(3);
    EXPECT_EQ(child->Scroll.y, child->ScrollMax.y) << "new lines followed";

    ImGui::SetScrollY(child, 0.0f);
    draw(2);
    for (u32 i = 0; i < 20; i++)
        log_add(&g_message_log, LOG_CHANNEL_STATUS, "later %u", i);
    draw(3);
    EXPECT_EQ(child->Scroll.y, 0.0f) << "scrolled up: the view stays";

    // Auto scroll off: even at the bottom nothing follows.
    ImGui::SetScrollY(child, child->ScrollMax.y);
    draw(2);
    ((u8*)set())[18] = 1;
    draw(2); // a scroll asked for in the last frame with it on lands now
    f32 before = child->Scroll.y;
    for (u32 i = 0; i < 20; i++)
        log_add(&g_message_log, LOG_CHANNEL_STATUS, "last %u", i);
    draw(3);
    EXPECT_EQ(child->Scroll.y, before);
}

// The payload of line n: its own number spelled in letters, so a line made
// of two writes cannot pass.
static std::string payload(u32 n)
{
    std::string s;
    for (u32 k = 0; k < 6 + n % 17; k++)
        s += (char)('a' + (n + k * 7) % 26);
    return s;
}

TEST_F(log_window_test, lines_written_while_both_windows_draw_are_drawn_whole)
{
    set()->channel = LOG_CHANNEL_STATUS;
    set()->max_lines = 60;
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "opens the errors window");
    panel* errors = panel_find(&g_panels, "hookerr");
    ASSERT_NE(errors, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<u32> written{0};
    std::thread writer([&] {
        for (u32 n = 0; !stop; n++) {
            std::string p = payload(n);
            log_add(&g_message_log, LOG_CHANNEL_STATUS, "wline %u %s", n, p.c_str());
            log_add(&g_message_log, LOG_CHANNEL_ERRORS, "eline %u %s", n, p.c_str());
            written = n + 1;
            Sleep(1);
        }
    });
    u32 checked = 0;
    // About a second of lines at 1,000 a second; the deadline only for a
    // machine that is failing anyway.
    ULONGLONG deadline = GetTickCount64() + WAIT_DEADLINE_MS;
    while (written < 1000 && GetTickCount64() < deadline) {
        std::string text = harness_frame([&] {
            log_draw_large(log);
            errors_draw(errors);
        });
        for (const char* tag : {"wline", "eline"}) {
            for (const std::string& l : tagged(text, tag)) {
                u32 n = 0;
                char got[128] = {};
                ASSERT_EQ(sscanf(l.c_str() + strlen(tag), " %u %127s", &n, got), 2) << l;
                EXPECT_EQ(std::string(got), payload(n)) << "torn: " << l;
                checked++;
            }
        }
    }
    stop = true;
    writer.join();
    EXPECT_GT(checked, 1000u) << "lines were drawn while being written";
    EXPECT_GE(written.load(), 1000u);
}

// A line being written holds the log's lock from its slot to its text: a
// window that draws meanwhile waits for the whole line instead of reading
// the half that is there.
TEST_F(log_window_test, a_line_half_written_under_the_lock_is_never_drawn)
{
    set()->channel = LOG_CHANNEL_STATUS;
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "opens the errors window");
    panel* errors = panel_find(&g_panels, "hookerr");
    ASSERT_NE(errors, nullptr);
    for (u32 channel : {(u32)LOG_CHANNEL_STATUS, (u32)LOG_CHANNEL_ERRORS}) {
        SCOPED_TRACE(channel);
        log_record* r = log_add(&g_message_log, channel, "settled line");
        ASSERT_NE(r, nullptr);
        std::atomic<int> step{0};
        std::thread writer([&] {
            cs_enter(&g_message_log.lock);
            snprintf(r->text, sizeof r->text, "HALFWRITTEN");
            step = 1;
            // The window is on its way to the lock by now; it must wait.
            Sleep(200);
            snprintf(r->text, sizeof r->text, "whole line");
            cs_leave(&g_message_log.lock);
            step = 2;
        });
        ASSERT_TRUE(wait_until([&] { return step == 1; }));
        std::string text = harness_frame([&] {
            log_draw_large(log);
            ImGui::SetNextWindowSize(ImVec2(1000.0f, 700.0f), ImGuiCond_Always);
            errors_draw(errors);
        });
        writer.join();
        text += harness_frames(2, [&] {
            log_draw_large(log);
            ImGui::SetNextWindowSize(ImVec2(1000.0f, 700.0f), ImGuiCond_Always);
            errors_draw(errors);
        });
        EXPECT_FALSE(has(text, "HALFWRITTEN"));
        EXPECT_TRUE(has(text, "whole line"));
    }
}

// A copy kept from frame to frame, taking only the lines that arrived,
// holds what a copy made afresh holds: the same lines in the same order,
// through arrivals below and above the limit, a limit that shrinks and
// grows, a change of channel, rings that come round, and suppressed lines.
TEST(log_copy_test, kept_up_from_frame_to_frame_it_equals_a_fresh_copy)
{
    message_log log;
    message_log_init(&log);
    u32 saved_suppressed = g_core.log_suppressed;
    g_core.log_suppressed = 0;
    u32 next = 0;
    auto add = [&](u32 channel, u32 n) {
        for (u32 i = 0; i < n; i++, next++) {
            char text[32];
            int length = snprintf(text, sizeof text, "line %u", next);
            log_add_text_length(&log, channel, text, (u32)length, next % 13);
        }
    };
    log_copy kept = {};
    struct step {
        u32 channel;
        u32 max;
        u32 arriving;  // lines put on the channel before the frame
        u32 suppressed;
        const char* what;
    } steps[] = {
        {3, 100, 0, 0, "an empty channel"},
        {3, 100, 1, 0, "one line"},
        {3, 100, 40, 0, "below the limit"},
        {3, 100, 99, 0, "past the limit in all"},
        {3, 100, 100, 0, "as many as the limit at once"},
        {3, 100, 7, 0, "a few after a whole walk"},
        {3, 30, 5, 0, "the limit cut"},
        {3, 30, 0, 0, "nothing new"},
        {3, 80, 3, 0, "the limit raised again"},
        {4, 80, 12, 0, "another channel"},
        {3, 80, 2, 0, "back to the first"},
        {3, 2040, 5000, 0, "the ring came round"},
        {3, 2040, 1, 0, "one line at the full limit"},
        {3, 2040, 2039, 0, "just below the limit at once"},
        {3, 2040, 9, 1, "suppressed lines are not put"},
        {3, 2040, 3, 0, "and later ones are"},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        g_core.log_suppressed = s.suppressed;
        add(s.channel, s.arriving);
        g_core.log_suppressed = 0;
        // Lines of another channel between frames change nothing.
        add(5, 3);
        log_copy_channel(&log, s.channel, s.max, &kept);
        log_copy fresh = {};
        log_copy_channel(&log, s.channel, s.max, &fresh);
        ASSERT_EQ(kept.count, fresh.count);
        for (u32 i = 0; i < fresh.count; i++) {
            ASSERT_STREQ(log_copy_text(&kept, i), log_copy_text(&fresh, i)) << i;
            ASSERT_STREQ(log_copy_time(&kept, i), log_copy_time(&fresh, i)) << i;
            ASSERT_EQ(log_copy_category(&kept, i), log_copy_category(&fresh, i)) << i;
        }
        mem_free(fresh.lines);
    }
    // Only the steps that needed it walked the whole ring: the first, the
    // limit's worth arriving at once, the raised limit, the two changes of
    // channel and the ring come round.
    EXPECT_EQ(kept.full_walks, 6u);
    g_core.log_suppressed = saved_suppressed;
    mem_free(kept.lines);
}

// While lines arrive, the log window draws from its kept copy: after the
// first frame the ring is never walked whole again, so the lock is held
// for the few lines of each frame.
TEST_F(log_window_test, lines_arriving_while_it_draws_are_taken_a_few_at_a_time)
{
    set()->channel = LOG_CHANNEL_STATUS;
    set()->max_lines = 2040;
    for (u32 i = 0; i < 2100; i++)
        log_add(&g_message_log, LOG_CHANNEL_STATUS, "earlier %u", i);
    draw(2);
    u32 walks = log_window_lines.full_walks;
    for (u32 frame = 0; frame < 20; frame++) {
        for (u32 i = 0; i < 5; i++)
            log_add(&g_message_log, LOG_CHANNEL_STATUS, "arrived %u", frame * 5 + i);
        std::string text = draw(2);
        EXPECT_TRUE(has(text, "arrived " + std::to_string(frame * 5 + 4))) << frame;
    }
    EXPECT_EQ(log_window_lines.full_walks, walks);
    EXPECT_EQ(log_window_lines.count, 2040u);
    EXPECT_STREQ(log_copy_text(&log_window_lines, 0), "arrived 99");
    EXPECT_STREQ(log_copy_text(&log_window_lines, 2039), "earlier 160");
}
