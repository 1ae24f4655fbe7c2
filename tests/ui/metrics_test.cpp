// The Metrics window: the format's expansion with its colour rules, its
// bounds (an unterminated blob, the longest expansion), the clock line's
// offset sign, and the window itself with the game's frame-rate and ping
// functions of the fake world: the default format written back, the lines
// and the tooltip's twelve lines in order, and a hand-edited format without
// its terminator, read from the settings file, edited in the popup.
#include "ui/windows/metrics.h"
#include "fake_game/fake_agents.h"
#include "host/game_addresses.h"
#include "runtime/base64.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "support/imgui_harness.h"
#include "support/test_files.h"
#include "support/ui_world.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds the format through metrics_next_line until a line ends without a break. The position in
// `at` carries over between calls, and because `broke` starts true even an empty format makes one
// call and gives one line. A format that ends with a break gives an empty last line.
std::vector<std::string> expand(const char* format, const metrics_inputs& in)
{
    std::vector<std::string> lines;
    char line[METRICS_LINE_BYTES];
    // The length stops at METRICS_FORMAT_CHARS, so a format with no zero byte is not read past its
    // end.
    u32 length = (u32)strnlen(format, METRICS_FORMAT_CHARS);
    u32 at = 0;
    bool broke = true;
    while (broke) {
        u32 n = metrics_next_line(format, length, &at, &in, line, &broke);
        // The returned length has to match the terminated text left in the buffer.
        EXPECT_EQ(n, strlen(line));
        lines.push_back(line);
    }
    return lines;
}

// Puts "|" between lines and none after the last, so "60|" stands for a line "60" followed by an
// empty one.
std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (size_t i = 0; i < lines.size(); i++)
        s += (i ? "|" : "") + lines[i];
    return s;
}

} // namespace

TEST(metrics_format, tokens_and_their_colours)
{
    // Values that trigger no colour: 45 is close to the average of 40, and neither the rate of 25
    // nor the 100 passes count as low. A row therefore shows only the effect of its own change.
    auto base = [] {
        metrics_inputs in = {};
        in.framerate = 60;
        in.ping = 45.0f;
        in.ping_average = 40.0f;
        in.tick_rate = 25.0f;
        in.passes = 100;
        return in;
    };
    // Colours follow the unrounded values: 19.9 prints as 20 but is red, 21.5 prints as 22 but is
    // yellow, and 22.0 is plain. A ping of 101 over an average of 50 is red while exactly twice
    // the average is not, and an average of 0 turns the comparison off. Grey for an old sample
    // wins over red for a slow one, and a rate of 0 stays plain. Zero passes are red even with
    // both highlights off. In the row of copied characters, the first of the two backslashes is
    // copied and the second forms the break with the n.
    struct {
        const char* what;
        const char* format;
        // The lambdas capture nothing, so they convert to a plain function pointer.
        void (*change)(metrics_inputs&);
        const char* expected;
    } rows[] = {
        {"default", METRICS_DEFAULT_FORMAT, [](metrics_inputs&) {}, "F:60|P:45|R:25"},
        {"one line", "@1 @2 @3 @4", [](metrics_inputs&) {}, "60 45 25 100"},
        {"ends with a break", "@1\\n", [](metrics_inputs&) {}, "60|"},
        {"others copied", "@5@0\\x\\\\n@", [](metrics_inputs&) {}, "@5@0\\x\\|@"},
        {"ping 101 over 50", "@2", [](metrics_inputs& in) { in.ping = 101; in.ping_average = 50; },
         "<c=#FF6060>101</c>"},
        {"ping 100 over 50", "@2", [](metrics_inputs& in) { in.ping = 100; in.ping_average = 50; }, "100"},
        {"average 0", "@2", [](metrics_inputs& in) { in.ping = 900; in.ping_average = 0; }, "900"},
        {"ping highlight off", "@2", [](metrics_inputs& in) { in.ping = 101; in.ping_average = 50; in.no_ping_highlight = 1; },
         "101"},
        {"rate 19.9", "@3", [](metrics_inputs& in) { in.tick_rate = 19.9f; }, "<c=#FF6060>20</c>"},
        {"rate 21.5", "@3", [](metrics_inputs& in) { in.tick_rate = 21.5f; }, "<c=#FFFF60>22</c>"},
        {"rate 22", "@3", [](metrics_inputs& in) { in.tick_rate = 22.0f; }, "22"},
        {"rate 0", "@3", [](metrics_inputs& in) { in.tick_rate = 0.0f; in.tick_sample_stale = 1; }, "0"},
        {"old sample", "@3", [](metrics_inputs& in) { in.tick_rate = 25.0f; in.tick_sample_stale = 1; },
         "<c=#A0A0A0>25</c>"},
        {"old and slow", "@3", [](metrics_inputs& in) { in.tick_rate = 10.0f; in.tick_sample_stale = 1; },
         "<c=#A0A0A0>10</c>"},
        {"rate highlight off", "@3", [](metrics_inputs& in) { in.tick_rate = 10.0f; in.no_tick_highlight = 1; }, "10"},
        {"no passes", "@4", [](metrics_inputs& in) { in.passes = 0; in.no_ping_highlight = in.no_tick_highlight = 1; },
         "<c=#FF6060>0</c>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        metrics_inputs in = base();
        r.change(in);
        EXPECT_EQ(joined(expand(r.format, in)), r.expected);
    }
}

TEST(metrics_format, the_longest_expansion_fits_and_an_unterminated_blob_reads_31_characters)
{
    metrics_inputs in = {};
    // Twenty digits is also the most a 64-bit ping can have. With 11 characters of opening tag and
    // 4 of closing tag, each token grows to 35, so fifteen of them and the "x" make 526
    // characters.
    in.ping = 1.8e19f; // twenty digits
    in.ping_average = 1.0f;
    std::string format;
    for (int i = 0; i < 15; i++)
        format += "@2";
    format += "x";
    ASSERT_EQ(format.size(), 31u);
    std::vector<std::string> lines = expand(format.c_str(), in);
    ASSERT_EQ(lines.size(), 1u);
    char one[64];
    // Printed from the same float, because 1.8e19 has no exact float value and its digits differ
    // from the literal's.
    snprintf(one, sizeof one, "<c=#FF6060>%.0f</c>", 1.8e19f);
    std::string expected;
    for (int i = 0; i < 15; i++)
        expected += one;
    expected += "x";
    EXPECT_EQ(lines[0], expected) << "fifteen coloured pings whole, then the last character";
    // Strictly less, which leaves room for the terminator.
    EXPECT_LT(expected.size(), (size_t)METRICS_LINE_BYTES);

    metrics_settings set;
    memset(&set, 0, sizeof set);
    // The last of the 32 bytes is never counted as text, hence 31; a zero byte further forward
    // ends the text there.
    memset(set.format, 'a', sizeof set.format); // no terminator in its 32 bytes
    EXPECT_EQ(metrics_format_length(&set), 31u);
    set.format[5] = 0;
    EXPECT_EQ(metrics_format_length(&set), 5u);
}

// The time is 365 whole days and 10 seconds, so only the 10 seconds show. The offset is printed
// beside the time and not added to it. INT_MIN is the hard case: its size, 2147483648, does not
// fit in an i32, so it cannot simply be negated there.
TEST(metrics_format, clock_offsets_keep_their_sign_and_whole_size)
{
    struct {
        i32 offset;
        const char* expected;
    } rows[] = {
        {0, "00:00:10 (+0s)"},
        {-3, "00:00:10 (-3s)"},
        {3, "00:00:10 (+3s)"},
        {INT_MIN, "00:00:10 (-2147483648s)"},
        {INT_MAX, "00:00:10 (+2147483647s)"},
    };
    for (const auto& r : rows) {
        char text[64];
        metrics_clock_line(86400u * 365u + 10u, r.offset, text, sizeof text);
        EXPECT_STREQ(text, r.expected);
    }
}

// ---- the window ------------------------------------------------------------------------------------

namespace {

// Close enough to the average that the window draws "P:45" without colour mark-up.
u64 fake_ping_current = 45;
u64 fake_ping_average = 40;

u64 fake_framerate(u64, u64)
{
    return 60;
}

u64 fake_ping(u64* current, u64* average)
{
    *current = fake_ping_current;
    *average = fake_ping_average;
    return 1;
}

// The fake world is set up first, then a fresh set of panels, and only then is the panel looked
// up, so the pointer belongs to the panels under test. The clock is saved because a test
// overwrites its fields, and is put back before the base class tears down.
struct metrics_window_test : fake_agents_test {
    panel* p = nullptr;
    core_clock saved_clock = {};
    void SetUp() override
    {
        fake_agents_test::SetUp();
        ui_world_fresh();
        fake_function(GAME_ADDR_FRAMERATE, (const void*)fake_framerate);
        fake_function(GAME_ADDR_PING, (const void*)fake_ping);
        saved_clock = g_core.clock;
        p = panel_find(&g_panels, "metrics");
        ASSERT_NE(p, nullptr);
        p->visible = 1;
    }
    void TearDown() override
    {
        g_core.clock = saved_clock;
        fake_agents_test::TearDown();
    }
    std::string draw(int frames = 3)
    {
        return harness_frames(frames, [&] { metrics_draw(p); });
    }
    // Casts the parameter block without checking its pointer or size, so the tests call it only
    // after a draw or a settings load.
    metrics_settings* set() { return (metrics_settings*)p->params; }
};

} // namespace

TEST_F(metrics_window_test, an_empty_format_is_written_back_and_shown_in_lines)
{
    std::string text = draw();
    EXPECT_STREQ(set()->format, METRICS_DEFAULT_FORMAT);
    EXPECT_NE(text.find("F:60"), std::string::npos) << text;
    EXPECT_NE(text.find("P:45"), std::string::npos) << text;
    ImGuiWindow* w = harness_window("###metrics");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoTitleBar);
    // Height of the default format's three lines, kept for comparison with the one-line format
    // below.
    f32 three = w->ContentSize.y;
    strcpy(set()->format, "@1 @2");
    draw();
    EXPECT_LT(w->ContentSize.y, three) << "one line is less high than three";

    // Closed: nothing drawn.
    p->visible = 0;
    // ImGui keeps a window's record after it stops being drawn, so the earlier window must be
    // dropped before its absence means anything.
    harness_reset();
    draw();
    EXPECT_EQ(harness_window("###metrics"), nullptr);
}

TEST_F(metrics_window_test, the_tooltip_lists_its_twelve_lines_in_order)
{
    g_core.clock.map_value1 = 12;
    g_core.clock.map_value2 = 0xAB;
    // Stored unsigned, so -3 wraps round; the tooltip must still show it as "(-3s)".
    g_core.clock.server_clock_offset = (u32)-3;
    // Level 0 leaves the level line out; level 80 adds it right after "(12:abh)", which is index 6
    // of the list.
    for (u32 level : {0u, 80u}) {
        SCOPED_TRACE(level);
        g_core.clock.map_level = level;
        draw();
        ImGuiWindow* w = harness_window("###metrics");
        ASSERT_NE(w, nullptr);
        // Just inside the content area, so that the window counts as hovered in the frames that
        // follow.
        ImGui::GetIO().MousePos = ImVec2(w->DC.CursorStartPos.x + 2.0f, w->DC.CursorStartPos.y + 2.0f);
        std::string text = draw(2);
        std::vector<std::string> order = {"(-3s)", "0.00s", "0t", "Map Type: ", "Map ID: ", "(12:abh)", "Dist cbt: ",
                                          "Dist ooc: ", "Time cbt: ", "Time ooc: ", "Damage out: ", "Damage in: ",
                                          "Mem GW2: ", "Mem kel: ", "PID: "};
        if (level)
            order.insert(order.begin() + 6, "Map Level: 80");
        size_t at = 0;
        for (const std::string& piece : order) {
            // Each search starts where the last piece was found, so a piece that occurs only
            // earlier fails. A missing piece leaves the position alone, and the later ones are
            // still checked.
            size_t found = text.find(piece, at);
            EXPECT_NE(found, std::string::npos) << piece << " after " << at << " in " << text;
            if (found != std::string::npos)
                at = found;
        }
        if (!level)
            EXPECT_EQ(text.find("Map Level"), std::string::npos);
        char pid[32];
        snprintf(pid, sizeof pid, "PID: %u", (u32)GetCurrentProcessId());
        EXPECT_NE(text.find(pid), std::string::npos);
        EXPECT_EQ(text.find("Mem GW2: 0B"), std::string::npos) << "Wine reports the process's memory";
        // Moves the mouse off the window so the next level starts without a tooltip.
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
    }
}

TEST_F(metrics_window_test, a_hand_edited_format_without_its_end_is_edited_as_31_characters)
{
    // The section as a user may leave it: a blob longer than the window's,
    // with no zero byte from the format on.
    std::vector<u8> blob(64, 0);
    // The fields before the format stay zero; the rest of the 64 bytes has no terminator.
    memset(blob.data() + offsetof(metrics_settings, format), 'x', blob.size() - offsetof(metrics_settings, format));
    char* text = base64_encode(nullptr, blob.data(), (u32)blob.size());
    std::wstring file = test_file_path(L"kelvra_metrics_format.ini");
    // Removes what an earlier run may have left, so the section holds only the two keys written
    // here.
    DeleteFileW(file.c_str());
    std::wstring value(text, text + strlen(text));
    mem_free(text);
    WritePrivateProfileStringW(L"panel_metrics", L"visible", L"1", file.c_str());
    WritePrivateProfileStringW(L"panel_metrics", L"params", value.c_str(), file.c_str());
    settings_load_panels(&g_panels, file.c_str());
    // Deleted before the checks, since a failing ASSERT returns at once and would leave the file
    // behind.
    DeleteFileW(file.c_str());
    // The longer block keeps its 64 bytes on load and is not cut to the size of the struct.
    ASSERT_EQ(p->params_size, blob.size());
    EXPECT_EQ(strnlen(set()->format, METRICS_FORMAT_BYTES), (size_t)METRICS_FORMAT_CHARS)
        << "ended within its 32 bytes on load";

    // The popup's format field edits what the format holds, no more.
    auto frame = [&] { metrics_draw(p); };
    draw();
    ImGuiWindow* w = harness_window("###metrics");
    ASSERT_NE(w, nullptr);
    harness_click_at(w->Rect().GetCenter(), frame, ImGuiMouseButton_Right);
    ASSERT_TRUE(harness_click("Display###metrdisplay", frame));
    harness_frames(2, frame);
    const harness_item* field = harness_item_find("metric format###metricfmt");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(harness_click("metric format###metricfmt", frame));
    ImGuiInputTextState& edit = ImGui::GetCurrentContext()->InputTextState;
    // ImGui has one text-edit state per context, so the ID must match before the length below says
    // anything about this field.
    ASSERT_EQ(edit.ID, field->id) << "the field is being edited";
    EXPECT_EQ(edit.CurLenA, METRICS_FORMAT_CHARS);
}
