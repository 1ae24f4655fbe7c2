// The Area Stats window drawn through the headless ImGui: visibility by the
// PvE and WvW bytes and the close button, the list (self on top, hidden
// self, self only, one agent sorted as two), the orders, the title and
// body texts, the window flags, the options popup and its boxes, followed
// windows and bars combined across windows, stored values beyond their
// tables, and every text of the window replaced by a format.
#include "ui/windows/chcli.h"
#include "combat/agent.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "stats/agent_stats.h"
#include "stats/area_tables.h"
#include "stats/stat_columns.h"
#include "stats/stats_refresh.h"
#include "stats/stats_world.h"
#include "support/imgui_harness.h"
#include "support/test_files.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/tooltips.h"
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace stats_test;

namespace {

// Draws Area Stats windows through the headless ImGui and checks the recorded text, items and
// vertices against the settings that should have produced them. The fixture opens panels with
// `window`, writes agents and damage sums straight into their state with `list`, and draws the
// opened panels with `frames` or `drawer`. The helpers then look up a panel's ImGui windows,
// measure its bars or click its items. The tests share the globals `g_combat`, `g_panels` and
// `g_core`, so what one changes there has to be put back. A changed setting shows up only after
// another frame has been drawn.
enum map_kind { MAP_PVE, MAP_WVW, MAP_SIMOFF };

// Writes the three flags together, so no flag of the previous map remains. `wvw_too` counts for
// MAP_SIMOFF alone: `map_set(MAP_SIMOFF, true)` gives pve 0, wvw 1, simoff 1, while
// `map_set(MAP_PVE, true)` still leaves wvw at 0.
void map_set(map_kind m, bool wvw_too = false)
{
    g_combat.map_pve = m == MAP_PVE;
    g_combat.map_wvw = m == MAP_WVW || (m == MAP_SIMOFF && wvw_too);
    g_combat.map_simoff = m == MAP_SIMOFF;
}

// Points into the panel's own visibility word, so a read through it sees the current value. The
// shift has to be a multiple of 8, and turning it into a byte offset relies on the little-endian
// layout: shift 8 is byte 1 of the word.
u8* visible_byte(panel* p, u32 shift)
{
    return (u8*)&p->visible + shift / 8;
}

// One row for `list`: `dealt` becomes the agent's total damage sum and `target` its sum against
// the target. The other sums of the row start at 0.
struct listed {
    role who;
    u32 dealt;
    u32 target;
};

struct chcli_test : stats_world {
    // `g_core` outlives the test, so the path found at SetUp is kept here and put back in
    // TearDown.
    wchar_t* saved_ini = nullptr;
    // The panels opened through `window`, in that order. Frames draw them in the same order, so
    // the text of window 0 comes before that of window 1.
    std::vector<panel*> windows;

    void SetUp() override
    {
        stats_world::SetUp();
        memset(&g_panels, 0, sizeof g_panels);
        panel_registry_init(&g_panels);
        g_panels.client_rect = {0, 0, (LONG)HARNESS_DISPLAY_W, (LONG)HARNESS_DISPLAY_H};
        saved_ini = g_core.ini_path;
        // Tests begin without an ini path. The closing test sets one itself, to a file of its own,
        // and clears it again.
        g_core.ini_path = nullptr;
        harness_reset();
        lang_defaults();
        settings_load_appearance(nullptr, 1);
        stat_columns_build(&g_combat);
        map_set(MAP_PVE);
        // Indexed by role, so the empty first entry keeps the names in step and the loop starts at
        // ME. ME is Alice, ALLY is Bob and FOE is Foe.
        const char* names[ROLE_COUNT] = {"", "Alice", "Bob", "Foe", "Wolf", "Bear", "Gate"};
        for (u32 r = ME; r < ROLE_COUNT; r++) {
            snprintf(at((role)r)->name, AGENT_NAME_BYTES, "%s", names[r]);
            // The role number doubles as the profession, which gives each agent its own bar colour
            // and lets tests pass a role to `bar_widths`. It also fixes the profession order as
            // Alice, Bob, Foe.
            at((role)r)->profession = r;
            at((role)r)->stats.u[STAT_FIELD_PROFESSION] = r;
        }
    }
    void TearDown() override
    {
        // The window states hold plain pointers to the world's agents. Their counts drop to 0
        // before the base class tears that world down, so no list still refers to them.
        for (panel* p : windows)
            if (p->state)
                chcli_state_get(p)->agent_count = 0;
        // This call clears the WvW and simulation-off flags, and the next line clears PvE as well,
        // so the next user of `g_combat` finds no map kind set.
        map_set(MAP_PVE);
        g_combat.map_pve = 0;
        g_core.ini_path = saved_ini;
        // While these counters run, titles show numbers or ids instead of the usual text, so a
        // leftover count would change the titles of a later test.
        g_panels.show_ids_frames = g_panels.show_numbers_frames = 0;
        stats_world::TearDown();
    }
    // Window n shown on PvE maps.
    panel* window(u32 n)
    {
        panel* p = panel_open_chcli(&g_panels, n);
        // A plain assignment, so the WvW byte and the lowest byte are 0. A test that wants the
        // window on a WvW map has to set that byte itself.
        p->visible = 1u << PANEL_VISIBLE_PVE_SHIFT;
        panel_lists_sort(&g_panels);
        windows.push_back(p);
        chcli_settings_normalise(p);
        return p;
    }
    // The window lists the agents with those copies of their damage sums,
    // as the window-data pass would have left them.
    void list(panel* p, std::initializer_list<listed> rows)
    {
        chcli_state* s = chcli_state_get(p);
        s->agent_count = 0;
        for (const listed& r : rows) {
            // The same index ties `agents`, `damage_copies` and `stat_copies` together. Clearing
            // both copies first means a repeated call leaves nothing of the former row, and sums
            // the test does not name, such as damage taken, are 0.
            i32 i = s->agent_count++;
            s->agents[i] = at(r.who);
            memset(s->damage_copies[i], 0, sizeof s->damage_copies[i]);
            memset(&s->stat_copies[i], 0, sizeof s->stat_copies[i]);
            s->damage_copies[i][DAMAGE_SUM_DEALT] = r.dealt;
            s->damage_copies[i][DAMAGE_SUM_DEALT_TARGET] = r.target;
            // These two go on the agent itself and not into the window's copies, so windows that
            // list the same agent share them. With 10 seconds, a sum of 4000 stands for 400 per
            // second.
            at(r.who)->counts_active = 1;
            at(r.who)->stats_seconds = 10.0f;
        }
    }
    // Two frames by default, because an auto-resizing ImGui window takes its size from the content
    // of the frame before. The text returned covers one frame: a name drawn once is counted once
    // even after three frames.
    std::string frames(int n = 2)
    {
        return harness_frames(n, [this] {
            for (panel* p : windows)
                chcli_draw(p);
        });
    }
    // The same drawing as `frames`, as a callback for helpers that move the mouse between frames.
    // It captures the fixture and not a copy of the list, so panels opened later are drawn too,
    // and it must not outlive the fixture.
    harness_draw drawer()
    {
        return [this] {
            for (panel* p : windows)
                chcli_draw(p);
        };
    }
};

ImGuiWindow* window_of(panel* p)
{
    // ImGui derives a window's id from the part of the name that starts at "###". Looking up
    // "###chcli0" therefore finds the window whether its title reads "Damage###chcli0" or "Damage
    // 13s###chcli0".
    return harness_window((std::string("###") + p->id).c_str());
}

bool drawn_now(panel* p)
{
    // ImGui keeps a window's object after the window stops being submitted, so finding it is not
    // enough. Active tells whether the latest frame drew it.
    ImGuiWindow* w = window_of(p);
    return w && w->Active;
}

// The list region of a window.
ImGuiWindow* list_of(panel* p)
{
    // The region is an ImGui child window with a longer composed name, hence the substring match.
    // Comparing the parent keeps the lists of several windows apart. The result may be a region
    // drawn in an earlier frame, since activity is not checked here.
    ImGuiWindow* parent = window_of(p);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows)
        if (w->ParentWindow == parent && strstr(w->Name, "###areaplist"))
            return w;
    return nullptr;
}

// The height of one list row including its spacing. The list's expected heights are whole
// multiples of it.
f32 row_height()
{
    return ImGui::GetTextLineHeightWithSpacing();
}

// Where the solid shapes of one colour lie in a window's draw list, within
// rect (the windows may overlap on screen).
ImRect shapes_of(const ImDrawList* list, ImU32 colour, const ImRect& rect)
{
    // Starts inside out, so the first matching vertex sets both corners. If nothing matches, Min
    // stays greater than Max, which is how `bar_widths` recognises a row without a bar.
    ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    // Solid shapes take their texture coordinate from the font atlas's white pixel, while glyphs
    // use other coordinates. Text in the same colour as a bar is thereby left out.
    ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (const ImDrawVert& v : list->VtxBuffer)
        if (v.uv.x == white.x && v.uv.y == white.y && v.col == colour && rect.Contains(v.pos))
            box.Add(v.pos);
    return box;
}

// Packs the colour into the 32-bit form that vertices carry, so it can be compared exactly. The
// profession has to be a valid index into the settings' colour table.
ImU32 bar_colour(u32 profession)
{
    const f32* c = g_core.settings.prof_b_colours[profession];
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3]));
}

// Widths of the first-fraction bars of a profession, one per row, top down.
std::vector<f32> bar_widths(panel* p, u32 profession)
{
    std::vector<f32> widths;
    ImGuiWindow* w = list_of(p);
    if (!w)
        return widths;
    // The extra pixel and the 1.25 taken off below make each search band run from 0.25 above the
    // row's top to 0.25 short of the next row's top. With rows of 20 and y = 100, that is 99.75 to
    // 119.75, which takes in the bar's top edge and not the next row's.
    f32 h = row_height() + 1.0f;
    for (f32 y = w->Pos.y; y < w->Pos.y + w->Size.y; y += row_height()) {
        // A row's bar begins at its top and ends 1 pixel into the next row:
        // its top edge alone tells its width.
        ImRect box = shapes_of(w->DrawList, bar_colour(profession),
                               ImRect(w->Pos.x - 1.0f, y - 0.25f, w->Pos.x + w->Size.x + 1.0f, y + h - 1.25f));
        // A row without this colour adds 0 instead of being skipped, so the index stays the row
        // number: the bar of the agent ranked second is read at [1].
        widths.push_back(box.Min.x <= box.Max.x ? box.GetWidth() : 0.0f);
    }
    return widths;
}

size_t count_of(const std::string& text, const char* piece)
{
    size_t n = 0;
    // Moves on by one character after each hit, so overlapping matches count too: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

// Every appearance of the names in a frame's text, in order.
std::string order_of(const std::string& text, std::initializer_list<const char*> names)
{
    std::vector<std::pair<size_t, std::string>> at;
    for (const char* n : names)
        for (size_t k = text.find(n); k != std::string::npos; k = text.find(n, k + 1))
            at.push_back({k, n});
    // Pairs compare by position first, which turns the hits grouped by name into reading order.
    // Text with Bob at 3, Alice at 20 and Bob at 40 gives "Bob,Alice,Bob".
    std::sort(at.begin(), at.end());
    std::string order;
    for (auto& a : at)
        order += (order.empty() ? "" : ",") + a.second;
    return order;
}

// Clicks the window's close button: the mouse on it, pressed and released.
void close_click(panel* p, const harness_draw& draw)
{
    ImGuiWindow* w = window_of(p);
    // A failed ASSERT in a helper leaves only the helper, and the calling test goes on.
    ASSERT_NE(w, nullptr);
    const harness_item* close = harness_close_button(w);
    ASSERT_NE(close, nullptr) << "no close button";
    ImGuiIO& io = ImGui::GetIO();
    // The pointer arrives a frame before the press, so ImGui already sees the button as hovered.
    // The button acts on release, and the last frame draws the panel with its changed visibility,
    // which `drawn_now` then reads.
    io.MousePos = close->rect.GetCenter();
    harness_frame(draw);
    io.MouseDown[0] = true;
    harness_frame(draw);
    io.MouseDown[0] = false;
    harness_frame(draw);
    harness_frame(draw);
}

// Opens the window's options popup: a right click in its bottom-right
// corner, and two frames for the popup to settle.
void popup_open(panel* p, const harness_draw& draw)
{
    ImGuiWindow* w = window_of(p);
    ASSERT_NE(w, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    // The point is computed from the window's last position and size, so the window must have been
    // drawn before this call. The pointer stays there afterwards.
    io.MousePos = ImVec2(w->Pos.x + w->Size.x - 5.0f, w->Pos.y + w->Size.y - 3.0f);
    harness_frame(draw);
    io.MouseDown[1] = true;
    harness_frame(draw);
    io.MouseDown[1] = false;
    harness_frames(2, draw);
}

// False means either that the box is unticked or that no item with this label was recorded, so it
// does not prove that the box exists.
bool checked(const char* label)
{
    const harness_item* item = harness_item_find(label);
    return item && (item->status & ImGuiItemStatusFlags_Checked);
}

} // namespace

TEST_F(chcli_test, shown_by_the_map_kind_and_its_byte_only)
{
    panel* p = window(0);
    list(p, {{ME, 1000, 500}});
    // Kind 3 is the simulation switched off on a WvW map, where the WvW byte still shows the
    // window. Kind 2 is the simulation switched off alone, where no combination shows it. With
    // three values for each map byte and two for the open byte, 72 cases are drawn.
    for (int kind = 0; kind < 4; kind++)
        for (u8 pve : {0, 1, 2})
            for (u8 wvw : {0, 1, 2})
                for (u8 open : {0, 1}) {
                    map_kind m = kind < 3 ? (map_kind)kind : MAP_SIMOFF;
                    SCOPED_TRACE(testing::Message() << "map " << kind << " pve " << (int)pve << " wvw " << (int)wvw
                                                    << " open byte " << (int)open);
                    map_set(m, kind == 3);
                    p->visible = open | (u32)pve << PANEL_VISIBLE_PVE_SHIFT | (u32)wvw << PANEL_VISIBLE_WVW_SHIFT;
                    u32 before = p->visible;
                    frames(2);
                    // Any non-zero map byte counts as shown, so 1 and 2 act alike. The open byte
                    // does not appear in the expression because it must make no difference.
                    bool expected = (m == MAP_PVE && pve) || ((m == MAP_WVW || kind == 3) && wvw);
                    EXPECT_EQ(drawn_now(p), expected);
                    EXPECT_EQ(chcli_is_shown(p), expected);
                    EXPECT_EQ(p->visible, before) << "drawing leaves the word as it is";
                }
}

TEST_F(chcli_test, the_close_button_hides_the_window_on_this_map_kind_only)
{
    panel* p = window(0);
    list(p, {{ME, 1000, 500}});
    // Window 0 as start-up makes it: PvE byte 1, WvW byte 2.
    p->visible = 1u << PANEL_VISIBLE_PVE_SHIFT | 2u << PANEL_VISIBLE_WVW_SHIFT;
    map_set(MAP_WVW);
    frames(30);
    EXPECT_EQ(*visible_byte(p, PANEL_VISIBLE_WVW_SHIFT), 2) << "a 2 survives frames";
    map_set(MAP_PVE);
    frames(3);
    close_click(p, drawer());
    EXPECT_EQ(*visible_byte(p, PANEL_VISIBLE_PVE_SHIFT), 0);
    EXPECT_EQ(*visible_byte(p, PANEL_VISIBLE_WVW_SHIFT), 2) << "the WvW byte keeps its value";
    EXPECT_FALSE(drawn_now(p));
    map_set(MAP_WVW);
    frames(3);
    EXPECT_TRUE(drawn_now(p));
    close_click(p, drawer());
    // The PvE byte was already cleared by the first close, so with the WvW byte gone too the whole
    // word is 0.
    EXPECT_EQ(p->visible, 0u);

    // With the window style for the title bar there is no close button.
    p->visible = 1u << PANEL_VISIBLE_WVW_SHIFT;
    chcli_settings_get(p)->title_window_style = 1;
    frames(3);
    ImGuiWindow* w = window_of(p);
    ASSERT_NE(w, nullptr);
    // ImGui builds the close button's id from this string seeded with the window's id. Comparing
    // against every recorded item shows that no such button was submitted.
    ImGuiID id = ImHashStr("#CLOSE", 0, w->ID);
    for (const harness_item& item : harness_items())
        EXPECT_NE(item.id, id);
}

TEST_F(chcli_test, one_agent_is_sorted_as_two_and_fills_its_bars)
{
    panel* p = window(0);
    list(p, {{ALLY, 4000, 4000}});
    std::string text = frames(3);
    EXPECT_EQ(count_of(text, "Bob"), 1u) << text;
    // Sorting a single element would normally never call the comparator, and `sort_value` and
    // `sort_max` would keep whatever they held. Both reading 4000 shows that the lone agent was
    // compared after all.
    EXPECT_EQ(at(ALLY)->sort_value, 4000.0f) << "the comparator ran on the one agent";
    EXPECT_EQ(g_combat.sort_max, 4000.0f);
    ImGuiWindow* l = list_of(p);
    ASSERT_NE(l, nullptr);
    EXPECT_FLOAT_EQ(l->Size.y, row_height()) << "one row";
    std::vector<f32> widths = bar_widths(p, ALLY);
    ASSERT_FALSE(widths.empty());
    EXPECT_NEAR(widths[0], l->ContentRegionRect.GetWidth(), 1.0f) << "a full bar";

    // Column mode scales by sort_max: the one agent's bar is full too.
    chcli_settings_get(p)->column = 12;
    // Differs from the 4000 of the format mode on purpose. Were the old `sort_max` still in use,
    // the bar would be 1234 / 4000, about 31% of the width, instead of full.
    chcli_state_get(p)->stat_copies[0].f[STAT_FIELD_DAMAGE_DEALT + STAT_FIGHT_TWIN] = 1234.0f;
    frames(2);
    widths = bar_widths(p, ALLY);
    ASSERT_FALSE(widths.empty());
    EXPECT_NEAR(widths[0], l->ContentRegionRect.GetWidth(), 1.0f);
}

TEST_F(chcli_test, rows_follow_the_order_and_scale_against_the_largest)
{
    panel* p = window(0);
    list(p, {{ME, 1000, 0}, {ALLY, 4000, 0}, {FOE, 2000, 0}});
    std::string text = frames(3);
    EXPECT_EQ(order_of(text, {"Alice", "Bob", "Foe"}), "Bob,Foe,Alice") << text;
    EXPECT_NE(text.find("1:"), std::string::npos);
    EXPECT_NE(text.find("3:"), std::string::npos);
    // Each agent's bar by its share of the largest.
    ImGuiWindow* l = list_of(p);
    ASSERT_NE(l, nullptr);
    f32 full = l->ContentRegionRect.GetWidth();
    // The index is the agent's rank: Bob's 4000 fills row 0, Foe's 2000 / 4000 gives half in row
    // 1, and Alice's 1000 / 4000 gives a quarter in row 2.
    EXPECT_NEAR(bar_widths(p, ALLY)[0], full, 1.0f);
    EXPECT_NEAR(bar_widths(p, FOE)[1], full * 0.5f, 1.0f);
    EXPECT_NEAR(bar_widths(p, ME)[2], full * 0.25f, 1.0f);

    chcli_settings* set = chcli_settings_get(p);
    // Subgroups 1, 3 and 2 yield Alice, Foe, Bob, which differs from both the damage order and the
    // profession order, so a pass cannot come from either of those.
    at(ME)->subgroup = 1;
    at(ALLY)->subgroup = 3;
    at(FOE)->subgroup = 2;
    set->sort_by_subgroup = 1;
    EXPECT_EQ(order_of(frames(2), {"Alice", "Bob", "Foe"}), "Alice,Foe,Bob") << "by subgroup";
    // Direct writes bypass the popup, which is what keeps the orders exclusive, so the test clears
    // one order before it sets the next.
    set->sort_by_subgroup = 0;
    set->sort_by_profession = 1;
    EXPECT_EQ(order_of(frames(2), {"Alice", "Bob", "Foe"}), "Alice,Bob,Foe") << "by profession";
    // The bars still scale against the window's own order's maximum.
    EXPECT_NEAR(bar_widths(p, ALLY)[1], full, 1.0f);
    set->sort_by_profession = 0;

    // Index numbers off: none drawn.
    set->no_index_numbers = 1;
    text = frames(2);
    EXPECT_EQ(text.find("1:"), std::string::npos) << text;
}

TEST_F(chcli_test, self_on_top_hidden_self_self_only_and_the_row_limit)
{
    panel* p = window(0);
    // The role becomes the player's own character both through the flag on its fake and through
    // `g_combat.self` on the next line.
    fake_agent_flags(fakes[ME], CHARACTER_FLAG_OWN);
    g_combat.self = at(ME);
    list(p, {{ME, 1000, 0}, {ALLY, 4000, 0}});
    chcli_settings* set = chcli_settings_get(p);
    set->self_on_top = 1;
    set->max_displayed = 10;
    std::string text = frames(3);
    EXPECT_EQ(count_of(text, "Alice"), 2u) << "above the separator and in the list: " << text;
    EXPECT_LT(text.find("Alice"), text.find("Bob"));
    ImGuiWindow* l = list_of(p);
    ASSERT_NE(l, nullptr);
    // Only the two rows inside the list region count. The extra self row lies above the separator,
    // outside that region.
    EXPECT_FLOAT_EQ(l->Size.y, 2.0f * row_height());

    set->hide_self = 1;
    text = frames(2);
    EXPECT_EQ(count_of(text, "Alice"), 1u) << text;
    EXPECT_EQ(count_of(text, "Bob"), 1u);
    EXPECT_FLOAT_EQ(list_of(p)->Size.y, row_height()) << "one row high";
    // The hidden row takes no number: Bob becomes 1 and no 2 is drawn. The one Alice still in the
    // text is the row above the list.
    EXPECT_NE(text.find("1:"), std::string::npos) << "Bob is first in the list";
    EXPECT_EQ(text.find("2:"), std::string::npos);

    set->self_on_top = set->hide_self = 0;
    set->self_only = 1;
    frames(2);
    EXPECT_FLOAT_EQ(list_of(p)->Size.y, row_height()) << "self only: one row";

    set->self_only = 0;
    set->max_displayed = 1;
    list(p, {{ME, 1000, 0}, {ALLY, 4000, 0}, {FOE, 3000, 0}});
    frames(2);
    EXPECT_FLOAT_EQ(list_of(p)->Size.y, row_height()) << "the limit";
    // A stored 0 is replaced during drawing, and in the settings themselves, so the following
    // check reads 10. Three agents fit under that limit, hence three rows.
    set->max_displayed = 0;
    frames(2);
    EXPECT_EQ(set->max_displayed, 10) << "the default at draw";
    EXPECT_FLOAT_EQ(list_of(p)->Size.y, 3.0f * row_height());
    // `g_combat` stays in use after this test, so self goes back to the null agent that stands for
    // nobody.
    g_combat.self = g_combat.null_agent;
}

TEST_F(chcli_test, titles_bodies_and_flags)
{
    panel* p = window(0);
    chcli_settings* set = chcli_settings_get(p);
    list(p, {{ME, 1000, 0}, {ALLY, 4000, 0}});
    frames(2);
    ImGuiWindow* w = window_of(p);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(p->title, "Damage###chcli0");
    EXPECT_EQ(w->Size.x, 400.0f);
    ImGuiWindowFlags always = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                              ImGuiWindowFlags_NoScrollWithMouse;
    EXPECT_EQ(w->Flags & always, always);
    EXPECT_FALSE(w->Flags & (ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoFocusOnAppearing));

    // Each case changes the settings and names the whole title they should give. "@2" expands to
    // the total of the listed agents, 1000 + 4000 = 5000. A period of 12500 ms reads "13s", and
    // 3000 ms reads "5s".
    struct {
        void (*change)(chcli_settings*);
        const char* title;
    } cases[] = {
        {[](chcli_settings* s) { s->incoming = 1; }, "Damage taken###chcli0"},
        {[](chcli_settings* s) { s->period_ms = 12500; }, "Damage 13s###chcli0"},
        {[](chcli_settings* s) { s->period_ms = 3000; }, "Damage 5s###chcli0"},
        {[](chcli_settings* s) { snprintf(s->title_format[0], 32, " | @2"); }, "Damage | 5000###chcli0"},
        {[](chcli_settings* s) { s->no_default_title = 1; snprintf(s->title_format[0], 32, "@2"); }, "5000###chcli0"},
        {[](chcli_settings* s) { s->own_excludes = 1; }, "Damage###chcli0"},
    };
    // Every case starts from the same settings: a full copy is taken before the change and written
    // back after the check, so the cases do not build on one another.
    for (const auto& c : cases) {
        chcli_settings saved = *set;
        c.change(set);
        frames(2);
        EXPECT_STREQ(p->title, c.title);
        *set = saved;
    }

    // "excl" by the mask in force: the global one, or the window's own.
    g_combat.exclusion_mask = 4;
    frames(2);
    EXPECT_STREQ(p->title, "Damage excl###chcli0");
    // With its own mask in force, the window's 0 wins over the global 4 and "excl" disappears. The
    // next step swaps them, own 1 against global 0, and it returns.
    set->own_excludes = 1;
    chcli_state_get(p)->exclusion_mask = 0;
    frames(2);
    EXPECT_STREQ(p->title, "Damage###chcli0");
    chcli_state_get(p)->exclusion_mask = 1;
    g_combat.exclusion_mask = 0;
    frames(2);
    EXPECT_STREQ(p->title, "Damage excl###chcli0");
    set->own_excludes = 0;

    // Each piece of the default title is at most 40 bytes, cut on a
    // character: a 100-character text of 3-byte characters gives 13.
    std::string euros;
    for (int i = 0; i < 100; i++)
        euros += "\xE2\x82\xAC";
    const char** table = lang_table_ensure();
    const char* damage_text = table[703];
    // The table keeps only a pointer, so `euros` has to live until the old text is put back below.
    // In the expected title 13 characters take 39 bytes, and a fourteenth would need 42, over the
    // 40 allowed.
    table[703] = euros.c_str();
    set->incoming = 1;
    frames(2);
    EXPECT_EQ(std::string(p->title), euros.substr(0, 39) + " taken###chcli0");
    table[703] = damage_text;
    set->incoming = 0;

    // A column: its label, and no period.
    set->column = 12;
    set->period_ms = 10000;
    frames(2);
    EXPECT_EQ(std::string(p->title), std::string(g_combat.stat_columns[12].label) + "###chcli0");
    set->column = 0;
    set->period_ms = 0;

    // Numbers and ids in the title while asked for.
    g_panels.show_numbers_frames = 5;
    frames(1);
    // The number counts from 1, so window 0 shows "1". It replaces the default title entirely.
    EXPECT_STREQ(p->title, "1###chcli0");
    g_panels.show_numbers_frames = 0;

    // Simulation disabled: no expansion, its message in the body.
    snprintf(set->title_format[0], 32, " @2");
    snprintf(set->title_format[1], 32, " @2");
    // Shown on a WvW map whose simulation is off.
    map_set(MAP_SIMOFF, true);
    // Adds the WvW byte and keeps the PvE byte, so the same window is drawn again when the map
    // goes back to PvE below.
    p->visible |= 1u << PANEL_VISIBLE_WVW_SHIFT;
    std::string text = frames(2);
    EXPECT_STREQ(p->title, "Damage###chcli0");
    EXPECT_NE(text.find("Simulation disabled"), std::string::npos) << text;
    EXPECT_EQ(text.find("Alice"), std::string::npos) << "no list";
    map_set(MAP_PVE);
    frames(1);
    EXPECT_STREQ(p->title, "Damage 5000###chcli0") << "expanded again";
    set->title_format[0][0] = set->title_format[1][0] = 0;

    // No players: its message, and the hovered agent cleared.
    chcli_state_get(p)->agent_count = 0;
    // Set by hand because no mouse hovers here. Drawing the empty window has to clear it, or it
    // would go on naming an agent that is no longer listed.
    chcli_state_get(p)->hovered_agent = at(ME);
    text = frames(2);
    EXPECT_NE(text.find("No players in range"), std::string::npos) << text;
    EXPECT_EQ(chcli_state_get(p)->hovered_agent, nullptr);

    // Flags of the settings.
    list(p, {{ME, 1000, 0}});
    set->no_title_bar = 1;
    set->no_focus = 1;
    set->window_width = 250;
    frames(2);
    w = window_of(p);
    ImGuiWindowFlags focus = ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                             ImGuiWindowFlags_NoNavFocus;
    EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoTitleBar);
    EXPECT_EQ(w->Flags & focus, focus);
    EXPECT_EQ(w->Size.x, 250.0f);
}

TEST_F(chcli_test, the_options_popup_and_its_boxes)
{
    panel* p = window(0);
    chcli_settings* set = chcli_settings_get(p);
    list(p, {{ME, 1000, 0}, {ALLY, 4000, 0}});
    harness_draw draw = drawer();
    frames(2);
    popup_open(p, draw);
    ASSERT_NE(harness_item_find("sort by profession"), nullptr) << "the popup opened";
    std::string text = harness_frame(draw);
    for (const char* item : {"Data", "incoming", "sort by per second", "sort by vs target", "sort by subgroup",
                             "sort by profession", "sort by area stats"})
        EXPECT_NE(text.find(item), std::string::npos) << item;

    // The orders exclude one another.
    set->sort_per_second = 1;
    set->sort_vs_target = 1;
    set->sort_by_subgroup = 1;
    set->sort_by_area_stats = 1;
    // Draws the popup with the four orders just written, a combination its own clicks would not
    // leave behind. One click then has to clear all of them.
    harness_frame(draw);
    ASSERT_TRUE(harness_click("sort by profession", draw));
    EXPECT_EQ(set->sort_by_profession, 1);
    EXPECT_EQ(set->sort_per_second + set->sort_vs_target + set->sort_by_subgroup + set->sort_by_area_stats, 0);
    ASSERT_TRUE(harness_click("sort by per second", draw));
    EXPECT_EQ(set->sort_per_second, 1);
    EXPECT_EQ(set->sort_by_profession, 0) << "a format order clears the three";
    // Following another window: its number field.
    ASSERT_TRUE(harness_click("sort by area stats", draw));
    EXPECT_EQ(set->sort_by_area_stats, 1);
    EXPECT_EQ(set->sort_per_second, 0);
    // The click has only just changed the setting. A further frame is drawn so that the items
    // depending on it have been submitted before they are looked up.
    harness_frame(draw);
    EXPECT_NE(harness_item_find("###sortchcli"), nullptr);
    EXPECT_NE(harness_item_find("also match scroll"), nullptr);

    // Display: "hide self from list" only while "self on top" is on.
    ASSERT_TRUE(harness_click("Display", draw));
    harness_frame(draw);
    ASSERT_NE(harness_item_find("self on top"), nullptr);
    // Writes a value the open menu does not offer at this point. Drawing the menu must both leave
    // the box out and set the byte back to 0.
    set->hide_self = 1;
    harness_frame(draw);
    EXPECT_EQ(harness_item_find("hide self from list"), nullptr);
    EXPECT_EQ(set->hide_self, 0) << "kept 0 while self on top is off";
    ASSERT_TRUE(harness_click("self on top", draw));
    harness_frame(draw);
    EXPECT_EQ(set->self_on_top, 1);
    EXPECT_NE(harness_item_find("hide self from list"), nullptr);
    // Inverted bytes: a zero byte shows its box ticked; a click stores 1.
    EXPECT_TRUE(checked("units"));
    EXPECT_TRUE(checked("index numbers"));
    EXPECT_TRUE(checked("profession icons"));
    EXPECT_TRUE(checked("target bar"));
    EXPECT_TRUE(checked("cleave bar"));
    EXPECT_FALSE(checked("combat time"));
    ASSERT_TRUE(harness_click("units", draw));
    EXPECT_EQ(set->no_units, 1);
    EXPECT_FALSE(checked("units"));

    ASSERT_TRUE(harness_click("Style", draw));
    harness_frame(draw);
    for (const char* on : {"title bar", "scroll bar", "background", "default title", "allow focus"})
        EXPECT_TRUE(checked(on)) << on;
    EXPECT_FALSE(checked("use window style for title bar"));
    for (const char* field : {"window width", "window minimum height", "shown name in options"})
        EXPECT_NE(harness_item_find(field), nullptr) << field;

    // The column menu keeps exactly one column.
    ASSERT_TRUE(harness_click("stats", draw));
    harness_frames(3, draw);
    const char* label = g_combat.stat_columns[13].label;
    ASSERT_TRUE(harness_click(label, draw));
    EXPECT_EQ(set->column, 13);
    chcli_state* s = chcli_state_get(p);
    for (u32 c = 0; c < STAT_COLUMN_COUNT; c++)
        EXPECT_EQ(s->column_checks[c], c == 13 ? 1 : 0) << c;
    // Column mode drops the format's boxes: the items move up.
    harness_frames(2, draw);
    // An ordinary checkbox would untick itself here and leave no column chosen. The menu has to
    // keep 13 both in the settings and in the check array.
    ASSERT_TRUE(harness_click(label, draw));
    EXPECT_EQ(set->column, 13) << "a click on the checked column keeps it";
    EXPECT_EQ(s->column_checks[13], 1);
    // Column 0 is the format mode, so choosing it also brings back the boxes that belong to that
    // mode.
    ASSERT_TRUE(harness_click(g_combat.stat_columns[0].label, draw));
    EXPECT_EQ(set->column, 0);
    EXPECT_EQ(s->column_checks[13], 0);
    harness_frames(2, draw);

    // The tooltip categories of a zero blob.
    ASSERT_TRUE(harness_click("tooltip", draw));
    harness_frame(draw);
    for (const char* on : {"name", "top skills", "top targets", "res/downs"})
        EXPECT_TRUE(checked(on)) << on;
    for (const char* off : {"dps out", "dps in", "cancels", "strips/cleanses", "dodges"})
        EXPECT_FALSE(checked(off)) << off;

    // Column mode has its own categories (the popup opened afresh: its
    // items move).
    set->column = 12;
    // Starts ImGui afresh, which drops the open popup and the old item positions. The window is
    // then drawn again before the right click, because `popup_open` needs its position.
    harness_reset();
    frames(2);
    popup_open(p, draw);
    ASSERT_TRUE(harness_click("tooltip", draw));
    harness_frame(draw);
    EXPECT_TRUE(checked("squad stats"));
    EXPECT_FALSE(checked("accumulated stats"));
    EXPECT_NE(harness_item_find("name"), nullptr);
    EXPECT_EQ(harness_item_find("dps out"), nullptr);
    EXPECT_EQ(harness_item_find("sort by per second"), nullptr) << "the format orders only in the format mode";
}

TEST_F(chcli_test, stored_values_beyond_their_tables_draw_without_fault)
{
    panel* first = window(0);
    panel* second = window(1);
    list(first, {{ME, 1000, 0}, {ALLY, 4000, 0}});
    list(second, {{ME, 1000, 0}, {ALLY, 4000, 0}});
    chcli_settings* set = chcli_settings_get(second);
    set->sort_by_area_stats = 1;
    // The followed number counts from 1, so 1 names the first window and 2 is this window itself.
    // 0, -1, 99 and the two integer limits name no window. The limits also probe the arithmetic on
    // the number, since INT32_MIN - 1 would overflow.
    for (i32 follow : {0, -1, 99, 2, INT32_MIN, INT32_MAX, 1}) {
        for (u16 column : {(u16)0, (u16)35, (u16)65535}) {
            SCOPED_TRACE(testing::Message() << "follow " << follow << " column " << column);
            set->follow_number = follow;
            set->column = column;
            set->combine_bars = follow == 1;
            std::string text = frames(2);
            // Both windows list Bob before Alice, so the names come out twice in the same order
            // whether or not the follow number can be used.
            EXPECT_EQ(order_of(text, {"Alice", "Bob"}), "Bob,Alice,Bob,Alice");
            EXPECT_STREQ(second->title, "Damage###chcli1") << "drawn as column 0";
            // Drawing must substitute a usable value without writing it back, so an unusable
            // number or column survives in the settings as it was stored.
            EXPECT_EQ(set->follow_number, follow) << "stays stored";
            EXPECT_EQ(set->column, column);
        }
    }
    // The popup of a window with such values opens too.
    set->column = 65535;
    set->follow_number = 99;
    frames(2);
    harness_draw draw = drawer();
    popup_open(second, draw);
    ImGuiIO& io = ImGui::GetIO();
    ASSERT_NE(harness_item_find("###sortchcli"), nullptr);
    const harness_item* follow = harness_item_find("###sortchcli");
    // Hovering this field shows the name of the followed window, so the pointer rests on it while
    // the number is 99, which names none.
    io.MousePos = follow->rect.GetCenter();
    harness_frames(2, draw);
    ASSERT_TRUE(harness_click("stats", draw));
    harness_frame(draw);
    EXPECT_TRUE(checked(g_combat.stat_columns[0].label)) << "column 0 shows as chosen";
    EXPECT_EQ(set->column, 65535);
}

TEST_F(chcli_test, a_follower_takes_the_order_and_combines_the_bars)
{
    panel* one = window(0);
    panel* two = window(1);
    // Alice holds 75% of the largest total.
    list(one, {{ME, 3000, 3000}, {ALLY, 4000, 4000}});
    list(two, {{ME, 3000, 3000}, {ALLY, 4000, 4000}});
    chcli_settings* s1 = chcli_settings_get(one);
    chcli_settings* s2 = chcli_settings_get(two);
    // The second window's own order would put Alice first.
    s2->incoming = 1;
    chcli_state_get(two)->damage_copies[0][DAMAGE_SUM_TAKEN] = 900;
    chcli_state_get(two)->damage_copies[1][DAMAGE_SUM_TAKEN] = 100;
    EXPECT_EQ(order_of(frames(3), {"Alice", "Bob"}), "Bob,Alice,Alice,Bob");
    s2->sort_by_area_stats = 1;
    s2->follow_number = 1;
    // Back to damage dealt, so both windows measure the same sums again. With `incoming` left at
    // 1, the second window's bars would show the 900 and 100 taken.
    s2->incoming = 0;
    // Combined windows share one bar across their joint width. Alice's 3000 / 4000 is 75%, which
    // over two windows makes 1.5 widths: the first window is filled and 0.5 is left for the
    // second. Bob's 100% fills both.
    s1->combine_bars = s2->combine_bars = 1;
    frames(4);
    // Checked first because the expected fractions assume that both windows are equally wide.
    ASSERT_EQ(one->size[0], two->size[0]);
    ImGuiWindow* l1 = list_of(one);
    ImGuiWindow* l2 = list_of(two);
    ASSERT_NE(l1, nullptr);
    ASSERT_NE(l2, nullptr);
    f32 full1 = l1->ContentRegionRect.GetWidth(), full2 = l2->ContentRegionRect.GetWidth();
    std::vector<f32> alice1 = bar_widths(one, ME), alice2 = bar_widths(two, ME);
    std::vector<f32> bob1 = bar_widths(one, ALLY), bob2 = bar_widths(two, ALLY);
    ASSERT_GE(alice1.size(), 2u);
    ASSERT_GE(alice2.size(), 2u);
    EXPECT_NEAR(bob1[0], full1, 1.0f);
    EXPECT_NEAR(bob2[0], full2, 1.0f);
    EXPECT_NEAR(alice1[1], full1, 1.0f) << "75% of two windows fills the first";
    EXPECT_NEAR(alice2[1], full2 * 0.5f, 2.0f) << "and half the second";
}

// A language file that makes every text a format with "%n": any text used
// as a format would write through a stray pointer. Every body, title, row,
// tooltip, the popup and each of its submenus are drawn with it.
TEST_F(chcli_test, a_language_of_formats_draws_every_text_as_text)
{
    std::wstring folder = test_file_path(L"lang_formats");
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring file = folder + L"\\kelvra_lang.ini";
    std::string content = "[lang]\r\n";
    // Starts at id 1, so LANG_TABLE_SIZE - 1 texts are written, the same number `lang_load` is
    // expected to return below.
    for (u32 id = 1; id < LANG_TABLE_SIZE; id++)
        content += std::to_string(id) + "=%s%n%x\r\n";
    HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, HANDLE_NONE);
    DWORD written = 0;
    WriteFile(f, content.data(), (DWORD)content.size(), &written, nullptr);
    CloseHandle(f);
    const char** table = lang_table_ensure();
    // Copies the table's pointers before the load replaces them. The end of the test writes them
    // back in one block.
    std::vector<const char*> saved(table, table + LANG_TABLE_SIZE);
    wchar_t* saved_folder = g_core.addon_folder;
    // Points into the local string's buffer, so the saved folder has to be put back before
    // `folder` goes out of scope.
    g_core.addon_folder = folder.data();
    u8 saved_switch = g_core.settings.check_version3_lang;
    g_core.settings.check_version3_lang = 0;
    EXPECT_EQ(lang_load(1), LANG_TABLE_SIZE - 1);
    // The columns take their labels from the language table, so they are rebuilt after the load,
    // and once more at the end when the old texts are back.
    stat_columns_build(&g_combat);
    const char* F = "%s%n%x";

    panel* p = window(0);
    fake_agent_flags(fakes[ME], CHARACTER_FLAG_OWN);
    g_combat.self = at(ME);
    chcli_settings* set = chcli_settings_get(p);
    set->self_on_top = 1;
    set->combat_time = set->profession_text = 1;
    set->incoming = 1;
    set->period_ms = 5000;
    set->tip_dps_out = set->tip_dps_in = set->tip_cancels = set->tip_strips_cleanses = set->tip_dodges = 1;
    set->tip_accumulated = 1;
    g_combat.exclusion_mask = 1;
    list(p, {{ME, 1000, 0}, {ALLY, 4000, 0}});
    harness_draw draw = drawer();
    std::string text = frames(3);
    EXPECT_NE(text.find(F), std::string::npos) << text;
    // Three texts are joined here, for damage, taken and the exclusion, each now the same format
    // string. The period follows as "5s" from 5000 ms. Had any of them been used as a format, the
    // percent signs would not come through unchanged.
    EXPECT_EQ(std::string(p->title), std::string(F) + " " + F + " " + F + " 5s###chcli0");

    // The row tooltips of both modes.
    // The name is found by moving along the list's first row (Alice's:
    // nobody took damage, so the serials order them).
    auto hover_name = [&](agent* who) {
        ImGuiWindow* l = list_of(p);
        ASSERT_NE(l, nullptr);
        // The name's position within the row is not known, so the pointer moves 8 pixels at a time
        // along the middle of the row, with a frame at each stop, until the window reports this
        // agent as hovered.
        for (f32 x = l->Pos.x; x < l->Pos.x + l->Size.x; x += 8.0f) {
            ImGui::GetIO().MousePos = ImVec2(x, l->Pos.y + row_height() * 0.5f);
            harness_frame(draw);
            if (chcli_state_get(p)->hovered_agent == who)
                break;
        }
        EXPECT_EQ(chcli_state_get(p)->hovered_agent, who) << "the name was hovered";
        // Draws on with the pointer at rest and stores the text, tooltip included, in the outer
        // `text` that the caller then checks.
        text = harness_frames(2, draw);
    };
    for (u16 column : {(u16)0, (u16)12}) {
        set->column = column;
        frames(2);
        hover_name(at(ME));
        EXPECT_NE(text.find(F), std::string::npos) << text;
    }
    set->column = 0;
    // Takes the pointer off the window, so no name stays hovered and no tooltip mixes into the
    // popup's text.
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    frames(2);

    // The popup and every submenu, one after the other.
    popup_open(p, draw);
    ImGuiIO& io = ImGui::GetIO();
    set->sort_by_area_stats = 1;
    set->follow_number = 1;
    harness_frames(2, draw);
    const harness_item* follow = harness_item_find("###sortchcli");
    ASSERT_NE(follow, nullptr);
    io.MousePos = follow->rect.GetCenter();
    text = harness_frames(2, draw);
    EXPECT_NE(text.find(std::string(F) + " 1"), std::string::npos) << "the followed window's name: " << text;
    for (const char* menu : {"mhistory", "mstats", "mexclude", "mtime", "mtooltip", "mdetail", "mdisplay", "mstyle",
                             "mposition"}) {
        // Every visible text is now the same string, so only the part after "###" tells the menus
        // apart.
        std::string label = std::string(F) + "###" + menu;
        ASSERT_TRUE(harness_click(label.c_str(), draw)) << menu;
        text = harness_frames(2, draw);
        EXPECT_NE(text.find(F), std::string::npos) << menu;
    }
    // The Position menu's window-relative part and the follow field.
    ASSERT_TRUE(harness_click((std::string(F) + "###owindow").c_str(), draw));
    harness_frames(2, draw);
    EXPECT_NE(harness_item_find((std::string(F) + "###wndname").c_str()), nullptr);

    // The bodies without players and with the simulation off.
    list(p, {});
    text = frames(2);
    EXPECT_NE(text.find(F), std::string::npos);
    map_set(MAP_SIMOFF, true);
    p->visible |= 1u << PANEL_VISIBLE_WVW_SHIFT;
    text = frames(2);
    EXPECT_NE(text.find(F), std::string::npos);

    // The order matters: the texts return first, because the rebuild on the next line reads its
    // labels from this table.
    memcpy(g_core.lang_table, saved.data(), LANG_TABLE_SIZE * sizeof(const char*));
    stat_columns_build(&g_combat);
    g_core.addon_folder = saved_folder;
    g_core.settings.check_version3_lang = saved_switch;
    g_combat.exclusion_mask = 0;
    g_combat.self = g_combat.null_agent;
    // The file goes first, since Windows removes only an empty directory.
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

// A click on a name opens the details window of that player with this
// window's settings, on its skills; closing the window writes its section
// or, once removed, deletes it.
TEST_F(chcli_test, a_name_opens_the_details_and_closing_keeps_or_deletes_the_section)
{
    panel* p = window(0);
    chcli_settings* set = chcli_settings_get(p);
    set->detail_incoming = 1;
    list(p, {{ME, 1000, 0}, {ALLY, 4000, 0}});
    harness_draw draw = drawer();
    frames(2);
    // Bob's name is on the list's first row.
    ImGuiWindow* l = list_of(p);
    ASSERT_NE(l, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    // Stops at the first agent the window reports as hovered. The row is Bob's because his 4000
    // ranks above Alice's 1000, and the check after the loop confirms it.
    for (f32 x = l->Pos.x; x < l->Pos.x + l->Size.x && !chcli_state_get(p)->hovered_agent; x += 8.0f) {
        io.MousePos = ImVec2(x, l->Pos.y + row_height() * 0.5f);
        harness_frame(draw);
    }
    ASSERT_EQ(chcli_state_get(p)->hovered_agent, at(ALLY));
    // The click is a press and a release with a frame after each, so ImGui sees both changes of
    // the button.
    io.MouseDown[0] = true;
    harness_frame(draw);
    io.MouseDown[0] = false;
    harness_frame(draw);
    auto* detail = (panel*)at(ALLY)->detail_panel;
    ASSERT_NE(detail, nullptr) << "the details window of the clicked player";
    auto* ds = (detail_state*)detail->state;
    EXPECT_EQ(ds->shown, at(ALLY));
    EXPECT_EQ(ds->incoming, 1) << "this window's details settings";
    EXPECT_EQ(ds->buffs, 0) << "on its skills";
    EXPECT_EQ(at(ME)->detail_panel, nullptr);

    std::wstring ini = test_file_path(L"chcli_close.ini");
    DeleteFileW(ini.c_str());
    // Set only now, so that the close below writes to this test's own file. It points into `ini`,
    // and is cleared at the end before that string is destroyed.
    g_core.ini_path = ini.data();
    set->max_displayed = 7;
    chcli_close(p);
    wchar_t value[512] = {};
    GetPrivateProfileStringW(L"panel_chcli0", L"params", L"", value, 512, ini.c_str());
    // Base64 turns each 3 bytes into 4 characters, so 320 bytes need 107 groups, or 428
    // characters. That is above 400 and fits the 512-character buffer with its terminator.
    EXPECT_GT(wcslen(value), 400u) << "the 320-byte blob in base64";
    GetPrivateProfileStringW(L"panel_chcli0", L"visible", L"", value, 512, ini.c_str());
    // The visibility word is stored as a decimal number: the PvE byte is 1 at shift 8, and 1 << 8
    // is 256.
    EXPECT_STREQ(value, L"256");
    EXPECT_EQ(chcli_window_count(), 0u) << "its entry left the list";
    // The panel's state can still be reached after the first close. Closing it again with this
    // flag takes the path that removes the section instead of writing it.
    chcli_state_get(p)->delete_flag = 1;
    chcli_close(p);
    // The last default given, "gone", comes back only when the key is absent. An empty default
    // could not be told apart from an empty value.
    GetPrivateProfileStringW(L"panel_chcli0", L"visible", L"gone", value, 512, ini.c_str());
    EXPECT_STREQ(value, L"gone") << "the section is deleted";
    g_core.ini_path = nullptr;
    DeleteFileW(ini.c_str());
}
