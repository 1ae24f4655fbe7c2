// The shared widgets: titles and Begin flags, placement against the game
// window and against other windows (and its menu), the colour mark-up, the
// names of agent rows with their markers and UTF-8 cuts, and the tooltip
// that names an Area Stats window.
#include "ui/widgets.h"
#include "combat/agent.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/lang.h"
#include "runtime/settings.h"
#include "combat/named_ids.h"
#include "stats/fight_records.h"
#include "support/imgui_harness.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/windows/chcli_settings.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

void registry_fresh()
{
    memset(&g_panels, 0, sizeof g_panels);
    panel_registry_init(&g_panels);
    g_panels.client_rect = {0, 0, (LONG)HARNESS_DISPLAY_W, (LONG)HARNESS_DISPLAY_H};
}

// Whether the bytes are whole UTF-8 characters (a lead byte with all its
// continuation bytes inside the n).
bool utf8_whole(const char* s, size_t n)
{
    auto b = (const u8*)s;
    size_t i = 0;
    while (i < n) {
        size_t step = b[i] < 0x80 ? 1 : (b[i] & 0xE0) == 0xC0 ? 2 : (b[i] & 0xF0) == 0xE0 ? 3 : (b[i] & 0xF8) == 0xF0 ? 4 : 0;
        if (!step || i + step > n)
            return false;
        for (size_t k = 1; k < step; k++)
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
        i += step;
    }
    return true;
}

u32 chars_of(const char* s)
{
    u32 c = 0;
    for (const char* at = s; *at; at += utf8_seq_len(at))
        c++;
    return c;
}

std::string repeat(const char* piece, u32 n)
{
    std::string s;
    for (u32 i = 0; i < n; i++)
        s += piece;
    return s;
}

struct widgets_test : fake_agents_test {
    void SetUp() override
    {
        fake_agents_test::SetUp();
        registry_fresh();
        harness_reset();
        lang_defaults();
        settings_load_appearance(nullptr, 1);
    }
    void TearDown() override
    {
        g_core.settings.movelock_altui = 0;
        fake_agents_test::TearDown();
    }
};

// A window of the given size drawn by the window pattern.
void draw_placed(panel* p, ImVec2 size, ImVec2 first_pos = ImVec2(200, 150))
{
    wnd_compose_title(p, p->id);
    ImGui::SetNextWindowPos(first_pos, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(p->title, nullptr, wnd_begin_flags(p));
    wnd_store_pos_size(p);
    panel_apply_position(p);
    ImGui::End();
}

ImVec2 pos_of(const panel* p)
{
    ImGuiWindow* w = harness_window((std::string("###") + p->id).c_str());
    return w ? w->Pos : ImVec2(-1, -1);
}

} // namespace

TEST_F(widgets_test, titles_keep_their_id_part_through_swaps_and_cuts)
{
    panel* p = panel_open_chcli(&g_panels, 0);
    wnd_compose_title(p, "Damage 12k");
    EXPECT_STREQ(p->title, "Damage 12k###chcli0");
    g_panels.show_numbers_frames = 1;
    wnd_compose_title(p, "Damage 12k");
    EXPECT_STREQ(p->title, "1###chcli0") << "an Area Stats window shows its number";
    g_panels.show_ids_frames = 1;
    wnd_compose_title(p, "Damage 12k");
    EXPECT_STREQ(p->title, "chcli0###chcli0") << "ids win over numbers";
    panel* other = panel_create(&g_panels, "metrics2");
    g_panels.show_ids_frames = 0;
    wnd_compose_title(other, "Metrics");
    EXPECT_STREQ(other->title, "Metrics###metrics2") << "only Area Stats windows show numbers";
    g_panels.show_numbers_frames = 0;

    // A name of 3-byte characters longer than the buffer: cut on a character,
    // and the window's identity stays whole.
    std::string long_name = repeat("\xE2\x82\xAC", 200);
    wnd_compose_title(p, long_name.c_str());
    std::string title = p->title;
    ASSERT_GE(title.size(), 9u);
    EXPECT_EQ(title.substr(title.size() - 9), "###chcli0");
    EXPECT_LT(title.size(), (size_t)PANEL_TEXT_BYTES);
    EXPECT_TRUE(utf8_whole(title.c_str(), title.size() - 9));
}

TEST_F(widgets_test, begin_flags_lock_placed_windows_and_moving_without_modifiers)
{
    panel* p = panel_create(&g_panels, "w");
    EXPECT_EQ(wnd_begin_flags(p), ImGuiWindowFlags_NoCollapse);
    p->placement = 1;
    EXPECT_EQ(wnd_begin_flags(p), ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove);
    p->placement = 0;
    // No window thread has recorded Shift or Alt: moving needs them. With
    // no modifier configured, nothing is needed.
    core_settings saved = g_core.settings;
    g_core.settings.movelock_altui = 1;
    g_core.settings.key_bindings[KEY_BINDING_MOD1] = VK_SHIFT;
    g_core.settings.key_bindings[KEY_BINDING_MOD2] = VK_MENU;
    EXPECT_EQ(wnd_begin_flags(p), ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove);
    g_core.settings.key_bindings[KEY_BINDING_MOD1] = 0;
    g_core.settings.key_bindings[KEY_BINDING_MOD2] = 0;
    EXPECT_EQ(wnd_begin_flags(p), ImGuiWindowFlags_NoCollapse);
    g_core.settings = saved;
}

TEST_F(widgets_test, screen_relative_corners_follow_the_window_size)
{
    panel* p = panel_create(&g_panels, "placed");
    p->placement = 1;
    p->x = p->y = 10;
    struct {
        u32 corner;
        ImVec2 size;
        ImVec2 expected;
    } rows[] = {
        {CORNER_BOTTOM_RIGHT, {300, 100}, {1280 - 300 - 10, 720 - 100 - 10}},
        {CORNER_BOTTOM_RIGHT, {120, 240}, {1280 - 120 - 10, 720 - 240 - 10}},
        {CORNER_BOTTOM_LEFT, {120, 240}, {10, 720 - 240 - 10}},
        {CORNER_TOP_RIGHT, {120, 240}, {1280 - 120 - 10, 10}},
        {CORNER_TOP_LEFT, {120, 240}, {10, 10}},
        {CORNER_COUNT, {120, 240}, {10, 10}}, // no corner: top-left
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.corner);
        p->anchor = r.corner < CORNER_COUNT ? 1u << (8 * r.corner) : 0;
        harness_frames(2, [&] { draw_placed(p, r.size); });
        ImVec2 at = pos_of(p);
        EXPECT_EQ(at.x, r.expected.x);
        EXPECT_EQ(at.y, r.expected.y);
    }
}

TEST_F(widgets_test, window_relative_placement_missing_mutual_and_never_drawn_anchors)
{
    panel* anchor = panel_create(&g_panels, "anchor");
    panel* p = panel_create(&g_panels, "follower");
    p->placement = 1u << PLACE_WINDOW_SHIFT;
    // The anchor's top-right corner to this window's top-left, 5 pixels on.
    p->anchor = 1u << CORNER_TOP_RIGHT | 1u << (ANCHOR_TO_SHIFT + CORNER_TOP_LEFT);
    p->x = 5;
    p->y = 7;

    // Not drawn yet: the follower stays where it was, not 100000 pixels away.
    snprintf(p->anchor_window, PANEL_TEXT_BYTES, "anchor");
    harness_frames(2, [&] { draw_placed(p, {100, 50}, {40, 60}); });
    EXPECT_EQ(pos_of(p).x, 40.0f);
    EXPECT_EQ(pos_of(p).y, 60.0f);

    // Drawn: the follower sits at its corner.
    auto both = [&] {
        draw_placed(anchor, {200, 80}, {100, 100});
        draw_placed(p, {100, 50}, {40, 60});
    };
    harness_frames(2, both);
    EXPECT_EQ(pos_of(p).x, 100.0f + 200.0f + 5.0f);
    EXPECT_EQ(pos_of(p).y, 100.0f + 7.0f);

    // A name of no window: the screen origin.
    snprintf(p->anchor_window, PANEL_TEXT_BYTES, "nowhere");
    harness_frames(2, both);
    EXPECT_EQ(pos_of(p).x, 0.0f);
    EXPECT_EQ(pos_of(p).y, 0.0f);

    // Two windows anchored to each other lose both names and stay.
    ImGui::SetWindowPos("###follower", ImVec2(333, 222));
    anchor->placement = 1u << PLACE_WINDOW_SHIFT;
    snprintf(anchor->anchor_window, PANEL_TEXT_BYTES, "follower");
    snprintf(p->anchor_window, PANEL_TEXT_BYTES, "anchor");
    harness_frame([&] {
        draw_placed(p, {100, 50});
        draw_placed(anchor, {200, 80});
    });
    EXPECT_STREQ(p->anchor_window, "");
    EXPECT_STREQ(anchor->anchor_window, "");
    EXPECT_EQ(pos_of(p).x, 333.0f);
    EXPECT_EQ(pos_of(p).y, 222.0f);
}

TEST_F(widgets_test, the_position_menu_switches_placements_and_corners)
{
    panel* p = panel_create(&g_panels, "menuwin");
    p->x = 4;
    p->y = 9;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::Begin("Menu host###menuhost");
        panel_position_options(p);
        ImGui::End();
    };
    harness_frames(2, draw);
    ASSERT_TRUE(harness_click("Position", draw));
    ASSERT_NE(harness_item_find("manual"), nullptr);
    EXPECT_TRUE(harness_item_find("manual")->status & ImGuiItemStatusFlags_Checked);
    ASSERT_TRUE(harness_click("screen relative position", draw));
    EXPECT_EQ(p->placement, 1u);
    ASSERT_TRUE(harness_click("bottom-right", draw));
    EXPECT_EQ(p->anchor, 1u << 24);
    ASSERT_TRUE(harness_click("top-left", draw));
    EXPECT_EQ(p->anchor, 1u) << "a newly ticked corner clears the others";
    EXPECT_EQ(harness_item_find("top-left")->label, "top-left###otl");
    EXPECT_NE(harness_item_find("x"), nullptr);

    ASSERT_TRUE(harness_click("window relative position", draw));
    EXPECT_EQ(p->placement, 1u << PLACE_WINDOW_SHIFT) << "screen-relative is cleared";
    EXPECT_EQ(p->anchor, 0u);
    EXPECT_EQ(p->x, 0);
    EXPECT_EQ(p->y, 0);
    harness_frame(draw);
    EXPECT_EQ(g_panels.show_ids_frames, (u32)TITLE_SWAP_FRAMES) << "titles show ids while the menu is open";
    bool found_from = false, found_to = false, found_name = false;
    for (const harness_item& item : harness_items()) {
        found_from |= item.label == "bottom-right###obrf";
        found_to |= item.label == "bottom-right###obrt";
        found_name |= item.label == "from window name###wndname";
    }
    EXPECT_TRUE(found_from && found_to && found_name);
    ASSERT_TRUE(harness_click("manual", draw));
    EXPECT_EQ(p->placement, 0u);
}

TEST_F(widgets_test, markup_colours_nest_and_words_wrap_whole)
{
    auto window = [](const char* text, bool indent, f32 width) {
        return [=] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, 300));
            ImGui::Begin("Markup###markup");
            draw_markup_text(text, indent);
            ImGui::Text("after");
            ImGui::End();
        };
    };
    // The word in the tag's colour (255/256, 96/256, 96/256), the colon in
    // the default text colour.
    harness_frames(2, window("<c=#FF6060>error</c>:", false, 400));
    std::vector<ImU32> colours = harness_text_colours(harness_window("###markup")->InnerRect);
    ImU32 tagged = ImGui::ColorConvertFloat4ToU32(ImVec4(255.0f / 256.0f, 96.0f / 256.0f, 96.0f / 256.0f, 1.0f));
    ImU32 plain = ImGui::GetColorU32(ImGuiCol_Text);
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0], tagged);
    EXPECT_EQ(colours[1], plain);

    // A tag with two digits is text; an unclosed colour is popped at the end
    // (ImGui would fail the frame otherwise) and "after" is plain.
    std::string text = harness_frames(2, window("<c=#FF>x <c=#00FF00>green", false, 400));
    EXPECT_NE(text.find("<c=#FF>x"), std::string::npos) << text;
    colours = harness_text_colours(harness_window("###markup")->InnerRect);
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0], plain);
    EXPECT_EQ(colours[1], ImGui::ColorConvertFloat4ToU32(ImVec4(0, 255.0f / 256.0f, 0, 1)));

    // Nesting: the inner colour ends and the outer one is back.
    harness_frames(2, window("<c=#0000FF>a<c=#00FF00>b</c>c</c>d", false, 400));
    colours = harness_text_colours(harness_window("###markup")->InnerRect);
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(colours[2], plain);

    // A narrow window: words wrap whole, continuation lines start with two
    // blanks, and a word wider than the window takes a line of its own.
    text = harness_frames(2, window("alpha beta gamma delta epsilon zeta eta theta", true, 90));
    EXPECT_NE(text.find("\n  "), std::string::npos) << text;
    for (const char* word : {"alpha", "beta", "gamma", "delta", "epsilon", "theta"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " stays whole: " << text;
    text = harness_frames(2, window("go supercalifragilisticexpialidocious", false, 60));
    EXPECT_NE(text.find("\nsupercalifragilisticexpialidocious"), std::string::npos) << text;
}

TEST_F(widgets_test, player_names_cut_on_characters_with_their_markers)
{
    agent* a = agent_create();
    auto name = [&](const std::string& n) { name_store(a->name, AGENT_NAME_BYTES, n.c_str()); };
    char out[128];
    name("abcdefghijklmno");
    agent_fight_record record = {};
    a->selected_record = &record;
    player_name_text(out, sizeof out, 10, a);
    EXPECT_STREQ(out, "abcdefgh *") << "the blank and the marker count toward the maximum";
    a->interval = 1;
    player_name_text(out, sizeof out, 10, a);
    EXPECT_STREQ(out, "abcdefg *-");
    a->selected_record = nullptr;
    a->interval = 0;
    a->range_start = 5;
    player_name_text(out, sizeof out, 10, a);
    EXPECT_STREQ(out, "abcdefghij") << "a range needs both ends";
    a->range_end = 9;
    player_name_text(out, sizeof out, 10, a);
    EXPECT_STREQ(out, "abcdefgh -");
    a->range_start = a->range_end = 0;
    player_name_text(out, sizeof out, -1, a);
    EXPECT_STREQ(out, "");
    name(repeat("x", 63));
    player_name_text(out, sizeof out, 0, a);
    EXPECT_EQ(strlen(out), 63u) << "0 shows up to 63";

    // 2- and 3-byte characters at every cut: whole characters, at most the
    // maximum, never more than 63 bytes of name.
    for (const char* piece : {"\xC3\xA9", "\xE2\x82\xAC", "a\xE2\x82\xAC"}) {
        name(repeat(piece, 40));
        for (i32 max = 0; max <= 70; max++) {
            SCOPED_TRACE(testing::Message() << piece << " max " << max);
            u32 n = player_name_text(out, sizeof out, max, a);
            EXPECT_EQ(n, strlen(out));
            EXPECT_LE(n, (u32)NAME_BYTES_MAX);
            EXPECT_TRUE(utf8_whole(out, n));
            EXPECT_LE(chars_of(out), (u32)(max ? max : NAME_BYTES_MAX));
        }
    }
    name(repeat("\xE2\x82\xAC", 30));
    player_name_text(out, sizeof out, 0, a);
    EXPECT_EQ(strlen(out), 63u) << "21 characters of 3 bytes";
    agent_destroy(a);
    mem_free(a);
}

TEST_F(widgets_test, byte_cuts_end_on_characters)
{
    const char* text = "a\xC3\xA9\xE2\x82\xAC" "b"; // a, 2 bytes, 3 bytes, b
    u32 expected[] = {0, 1, 1, 3, 3, 3, 6, 7, 7};
    for (u32 max = 0; max < 9; max++)
        EXPECT_EQ(utf8_cut_bytes(text, max), expected[max]) << max;
    char out[8];
    EXPECT_EQ(utf8_copy_cut(out, sizeof out, text, 3, 63), 6u);
    EXPECT_STREQ(out, "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(utf8_copy_cut(out, 5, text, 10, 63), 3u) << "the buffer bounds the copy too";
    EXPECT_STREQ(out, "a\xC3\xA9");
}

TEST_F(widgets_test, a_copy_as_long_as_its_buffer_keeps_its_terminator_inside)
{
    // Each size of buffer, with a guard byte right after it, and texts that
    // fill it exactly, overfill it, or end in a character cut at its edge.
    const char* texts[] = {"abcdefgh", "a\xC3\xA9\xE2\x82\xAC" "b", "\xE2\x82\xAC\xE2\x82\xAC"};
    for (const char* text : texts)
        for (u32 size = 1; size <= 9; size++) {
            char buffer[16];
            memset(buffer, 0x5A, sizeof buffer);
            u32 n = utf8_copy_cut(buffer, size, text, 64, 64);
            EXPECT_LT(n, size) << text << " in " << size;
            EXPECT_EQ(buffer[n], 0) << text << " in " << size;
            EXPECT_EQ(buffer[size], 0x5A) << "guard after a buffer of " << size << " for " << text;
            EXPECT_EQ(n, utf8_cut_bytes(text, size - 1)) << "whole characters only";
        }
}

TEST_F(widgets_test, the_area_stats_id_tooltip_names_the_window_and_shows_numbers)
{
    panel_open_chcli(&g_panels, 0);
    panel* named = panel_open_chcli(&g_panels, 1);
    snprintf(((chcli_settings*)named->params)->shown_name, CHCLI_SHOWN_NAME_BYTES, "Healers");
    panel_lists_sort(&g_panels);
    i32 position = 0;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::Begin("Host###host");
        ImGui::Button("target###target");
        chcli_id_tooltip(nullptr, position);
        ImGui::End();
    };
    harness_frames(2, draw);
    const harness_item* button = harness_item_find("target");
    ASSERT_NE(button, nullptr);
    ImGui::GetIO().MousePos = button->rect.GetCenter();
    std::string text = harness_frames(2, draw);
    EXPECT_NE(text.find("Area Stats 1"), std::string::npos) << text;
    EXPECT_EQ(g_panels.show_numbers_frames, (u32)TITLE_SWAP_FRAMES);
    position = 1;
    text = harness_frames(2, draw);
    EXPECT_NE(text.find("Healers"), std::string::npos) << text;
    g_panels.show_numbers_frames = 0;
    position = 7;
    text = harness_frames(2, draw);
    EXPECT_EQ(text.find("Area Stats"), std::string::npos) << "no window at that position: no tooltip";
    EXPECT_EQ(g_panels.show_numbers_frames, 0u);
}

namespace {

// What one way of drawing bars left behind: the window's vertices and
// indices, its size and layout cursor, the last item after each call and
// the frame's text.
struct bars_picture {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    ImVec2 size, cursor_max;
    std::vector<ImRect> item_rects;
    std::vector<int> item_status;
    std::string text;
};

typedef void (*bars_fn)(const ImVec4&, const ImVec4&, f32, f32, f32, f32);

// The drawn window's size, vertices and indices into the picture.
void bars_picture_take(bars_picture* pic, const char* window)
{
    ImGuiWindow* w = harness_window(window);
    EXPECT_NE(w, nullptr);
    if (!w)
        return;
    pic->size = w->Size;
    pic->vertices.assign(w->DrawList->VtxBuffer.begin(), w->DrawList->VtxBuffer.end());
    pic->indices.assign(w->DrawList->IdxBuffer.begin(), w->DrawList->IdxBuffer.end());
}

// A row of bars for every case: fractions out of range and not a number,
// default, negative and given widths, a border and rounded frames, bars
// past the window's bottom (clipped unless the frame is logged), a text on
// the same line after them, and the pointer over one bar.
bars_picture bars_drawn(bars_fn bars)
{
    harness_reset();
    settings_load_appearance(nullptr, 1);
    bars_picture pic;
    const ImVec4 bar(0.8f, 0.2f, 0.1f, 0.9f), text(0.1f, 0.3f, 0.9f, 0.6f);
    struct bar_case {
        f32 fa, fb, width, extra, border, rounding;
    };
    const f32 nan = std::nanf("");
    const bar_case cases[] = {
        {0.5f, 0.25f, 80.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 80.0f, 2.0f, 0.0f, 0.0f},
        {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},   {2.0f, -1.0f, 60.0f, 0.0f, 0.0f, 0.0f},
        {nan, 0.7f, 60.0f, 0.0f, 0.0f, 0.0f},   {0.3f, 0.6f, 0.0f, 0.0f, 0.0f, 0.0f},
        {0.4f, 0.2f, -30.0f, 0.0f, 0.0f, 0.0f}, {0.6f, 0.3f, 70.0f, 1.0f, 1.0f, 0.0f},
        {0.6f, 0.9f, 70.0f, 0.0f, 1.0f, 3.0f},  {0.05f, 0.01f, 90.0f, 3.0f, 0.0f, 4.0f},
    };
    ImGui::GetIO().MousePos = ImVec2(130.0f, 128.0f);
    auto draw = [&] {
        pic.item_rects.clear();
        pic.item_status.clear();
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(400, 180));
        ImGui::Begin("###barscompared", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        ImGuiStyle& style = ImGui::GetStyle();
        for (u32 pass = 0; pass < 2; pass++)
            for (const bar_case& c : cases) {
                style.FrameBorderSize = c.border;
                style.FrameRounding = c.rounding;
                ImGui::SetCursorPos(ImVec2(8.0f + (f32)pass * 3.5f, ImGui::GetCursorPos().y));
                bars(bar, text, c.fa, c.fb, c.width, c.extra);
                pic.item_rects.push_back(GImGui->LastItemData.Rect);
                pic.item_status.push_back(GImGui->LastItemData.StatusFlags);
                ImGui::SameLine();
                ImGui::TextUnformatted("after");
            }
        style.FrameBorderSize = 0.0f;
        style.FrameRounding = 0.0f;
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        pic.cursor_max = w->DC.CursorMaxPos;
        ImGui::End();
    };
    pic.text = harness_frames(3, draw);
    bars_picture_take(&pic, "###barscompared");
    return pic;
}

// Rows of six cells of bars, as a table draws them: each cell's bars at its
// own position, the middle ones drawn by middle (the first and last always
// with their layout). Rows with a border,
// rounded frames, fractions out of range and a row past the window's
// bottom; the pointer over a middle cell.
bars_picture bar_rows_drawn(bars_fn middle)
{
    harness_reset();
    settings_load_appearance(nullptr, 1);
    bars_picture pic;
    const ImVec4 bar(0.2f, 0.7f, 0.1f, 0.9f), text(0.6f, 0.3f, 0.9f, 0.5f);
    struct row_case {
        f32 border, rounding, extra;
    };
    const row_case rows[] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f}, {0.0f, 3.0f, 2.0f}, {1.0f, 2.0f, 0.0f},
                             {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    const f32 nan = std::nanf("");
    const f32 fa[6] = {0.5f, 1.0f, nan, 2.0f, 0.0f, 0.3f}, fb[6] = {0.25f, 0.0f, 0.6f, -1.0f, 0.9f, 0.1f};
    ImGui::GetIO().MousePos = ImVec2(260.0f, 125.0f);
    auto draw = [&] {
        pic.item_rects.clear();
        pic.item_status.clear();
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(600, 150));
        ImGui::Begin("###barrows", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        // Unlogged from here (no item of the rows starts the log again), so
        // that the rows past the bottom are clipped.
        ImGui::LogFinish();
        ImGuiStyle& style = ImGui::GetStyle();
        for (const row_case& r : rows) {
            style.FrameBorderSize = r.border;
            style.FrameRounding = r.rounding;
            ImVec2 start = ImGui::GetCursorPos();
            for (u32 k = 0; k < 6; k++) {
                ImGui::SetCursorPos(ImVec2(start.x + 2.0f + (f32)k * 61.5f, start.y));
                (k == 0 || k == 5 ? draw_bars_coloured : middle)(bar, text, fa[k], fb[(k + 1) % 6], 58.0f, r.extra);
            }
            pic.item_rects.push_back(GImGui->LastItemData.Rect);
            pic.item_status.push_back(GImGui->LastItemData.StatusFlags);
            ImGuiWindow* w = ImGui::GetCurrentWindow();
            pic.item_rects.push_back(ImRect(w->DC.CursorPosPrevLine, w->DC.CursorMaxPos));
            pic.item_status.push_back((int)w->DC.PrevLineSize.y);
        }
        style.FrameBorderSize = 0.0f;
        style.FrameRounding = 0.0f;
        pic.cursor_max = ImGui::GetCurrentWindow()->DC.CursorMaxPos;
        ImGui::End();
    };
    pic.text = harness_frames(3, draw);
    bars_picture_take(&pic, "###barrows");
    return pic;
}

// Two ways of drawing left the same picture: text, window size and extent,
// every vertex and index, and the last item after each call.
void bars_pictures_expect_equal(const bars_picture& a, const bars_picture& b)
{
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.size.x, b.size.x);
    EXPECT_EQ(a.size.y, b.size.y);
    EXPECT_EQ(a.cursor_max.x, b.cursor_max.x);
    EXPECT_EQ(a.cursor_max.y, b.cursor_max.y);
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (size_t i = 0; i < a.vertices.size(); i++) {
        const ImDrawVert &x = a.vertices[i], &y = b.vertices[i];
        ASSERT_TRUE(x.pos.x == y.pos.x && x.pos.y == y.pos.y && x.uv.x == y.uv.x && x.uv.y == y.uv.y && x.col == y.col)
            << "vertex " << i << ": " << x.pos.x << "," << x.pos.y << " col " << x.col << " against " << y.pos.x << ","
            << y.pos.y << " col " << y.col;
    }
    EXPECT_EQ(a.indices, b.indices);
    ASSERT_EQ(a.item_rects.size(), b.item_rects.size());
    ASSERT_EQ(a.item_status.size(), b.item_status.size());
    for (size_t i = 0; i < a.item_rects.size(); i++) {
        EXPECT_EQ(a.item_rects[i].Min.x, b.item_rects[i].Min.x) << i;
        EXPECT_EQ(a.item_rects[i].Min.y, b.item_rects[i].Min.y) << i;
        EXPECT_EQ(a.item_rects[i].Max.x, b.item_rects[i].Max.x) << i;
        EXPECT_EQ(a.item_rects[i].Max.y, b.item_rects[i].Max.y) << i;
        EXPECT_EQ(a.item_status[i], b.item_status[i]) << i;
    }
}

} // namespace

// The bars drawn straight into the draw list look and lay out exactly as
// the two progress-bar items did: every vertex, the window's size, the
// cursor after each call, the hovered bar and the logged text.
TEST_F(widgets_test, bars_without_items_draw_and_lay_out_as_the_items_did)
{
    bars_picture items = bars_drawn(draw_bars_as_items);
    bars_picture direct = bars_drawn(draw_bars_coloured);
    ASSERT_GT(items.vertices.size(), 100u) << "the cases draw bars";
    bars_pictures_expect_equal(items, direct);
    bool hovered = false;
    for (int status : items.item_status)
        hovered |= (status & ImGuiItemStatusFlags_HoveredRect) != 0;
    EXPECT_TRUE(hovered) << "the pointer is over one of the bars";
}

// The middle bars of a row drawn without their layout: the same vertices,
// and after each row the same last item, line and extent of the window.
TEST_F(widgets_test, a_row_of_bars_with_unlaid_middles_draws_and_lays_out_as_laid_ones)
{
    bars_picture laid = bar_rows_drawn(draw_bars_coloured);
    bars_picture unlaid = bar_rows_drawn(draw_bars_unlaid);
    ASSERT_GT(laid.vertices.size(), 100u) << "the rows draw bars";
    EXPECT_LT(laid.size.y, 150.5f) << "the last rows are past the window's bottom";
    bars_pictures_expect_equal(laid, unlaid);
}

// The index labels print what "%u:" prints, and stay inside a short buffer.
TEST_F(widgets_test, index_labels_print_as_the_format_did)
{
    const u32 numbers[] = {0, 1, 9, 10, 50, 99, 100, 12345, 4294967295u};
    for (u32 n : numbers) {
        char expected[16], got[16];
        snprintf(expected, sizeof expected, "%u:", n);
        EXPECT_EQ(index_label_text(n, got, sizeof got), (u32)strlen(expected));
        EXPECT_STREQ(got, expected) << n;
    }
    for (u32 size = 0; size < 4; size++) {
        char out[8];
        memset(out, 'x', sizeof out);
        u32 n = index_label_text(12345, out, size);
        EXPECT_LT(n, size > 0 ? size : 1u);
        for (u32 i = size; i < sizeof out; i++)
            EXPECT_EQ(out[i], 'x') << "size " << size << " wrote past its buffer";
        if (size) {
            EXPECT_EQ(out[n], 0) << size;
        }
    }
}
