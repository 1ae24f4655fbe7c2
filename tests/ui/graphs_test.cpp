// The Area Graphs window and its settings: the defaults applied at draw,
// the height shares and segments, the layout at the least and first sizes,
// the colour rule on a scripted generator, range selection over a graph,
// agents that left the list, the map change, "unhide all" reaching departed
// records, the span the data pass reads, the kept lines, and every early
// path leaving the locks and ImGui's stacks as they were.
#include "ui/windows/graphs.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "support/imgui_harness.h"
#include "ui/area_window_checks.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/window_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

#define PLAYERS 3
#define POINTS 8

// A scripted generator for the colour rule.
std::vector<u32> script;
size_t script_at;
u32 scripted()
{
    return script_at < script.size() ? script[script_at++] : 0;
}

struct graphs_test : fake_agents_test {
    agent* players[PLAYERS] = {};
    fake_agent* fakes[PLAYERS] = {};
    panel* p = nullptr;
    bool (*saved_cursor)(f32*, f32*) = nullptr;
    void SetUp() override
    {
        fake_agents_test::SetUp();
        area_registry_fresh();
        harness_reset();
        lang_defaults();
        settings_load_appearance(nullptr, 1);
        saved_cursor = graphs_cursor;
        graphs_cursor = cursor_of_harness;
        g_combat.map_pve = 1;
        g_combat.map_simoff = 0;
        for (u32 i = 0; i < PLAYERS; i++) {
            fake_agent* f = fake_agent_make((u16)(41 + i), AGENT_KIND_PLAYER);
            if (i == 0)
                fake_agent_flags(f, CHARACTER_FLAG_OWN);
            fakes[i] = f;
            agent* a = fake_agent_add(f);
            ASSERT_NE(a, nullptr);
            a->kind = AGENT_KIND_PLAYER;
            a->in_squad = 1;
            a->subgroup = 1;
            a->profession = (u16)(1 + i);
            snprintf(a->name, AGENT_NAME_BYTES, "Player%u", i);
            players[i] = a;
        }
        g_combat.self = players[0];
        p = panel_find(&g_panels, "squad");
        ASSERT_NE(p, nullptr);
        p->visible = 1;
    }
    void TearDown() override
    {
        graphs_state* s = state();
        mem_free(s->data);
        s->data = nullptr;
        graphs_cursor = saved_cursor;
        g_combat.self = g_combat.null_agent;
        g_combat.map_pve = g_combat.map_wvw = g_combat.map_simoff = 0;
        fake_agents_test::TearDown();
    }
    // The own player is the i-th: its character's flag and the context's own.
    void own_is(u32 i)
    {
        for (u32 j = 0; j < PLAYERS; j++)
            fake_agent_flags(fakes[j], j == i ? CHARACTER_FLAG_OWN : 0);
        g_combat.self = players[i];
    }
    graphs_settings* set() { return graphs_settings_get(p); }
    graphs_state* state() { return graphs_state_get(p); }
    // Graph data as the pass builds it: every player's series k rising, each
    // player's at a slope and from a height of its own, so that a line
    // drawn for the wrong player shows.
    void data_give(u32 n = PLAYERS) { data_give_to(std::vector<agent*>(players, players + n)); }
    void data_give_to(const std::vector<agent*>& who)
    {
        u32 n = (u32)who.size();
        graphs_state* s = state();
        u64 record = sizeof(u64) + GRAPHS_SERIES * POINTS * sizeof(f32);
        u64 bytes = sizeof(graphs_data_header) + n * record;
        mem_free(s->data);
        s->data = (u8*)mem_alloc(bytes);
        memset(s->data, 0, bytes);
        auto* header = (graphs_data_header*)s->data;
        for (u32 k = 0; k < GRAPHS_SERIES; k++)
            header->maxima[k] = 100.0f;
        for (u32 j = 0; j < n; j++) {
            u8* at = s->data + sizeof(graphs_data_header) + j * record;
            *(u64*)at = (u64)(uintptr_t)who[j];
            auto* v = (f32*)(at + sizeof(u64));
            for (u32 i = 0; i < GRAPHS_SERIES * POINTS; i++)
                v[i] = (f32)(j % PLAYERS * 17) + (f32)(i % POINTS) * (f32)(10 - 3 * (j % PLAYERS));
        }
        s->points = POINTS;
        s->agent_count = n;
        for (u32 j = 0; j < n; j++)
            s->agents[j] = who[j];
        s->graph_start = 100000;
        s->graph_end = 160000;
        graphs_data_changed(s);
    }
    ImVec2 window_pos = ImVec2(20, 20), window_size = ImVec2(900, 600);
    harness_draw draw()
    {
        return [this] {
            ImGui::SetNextWindowPos(window_pos, ImGuiCond_Always);
            ImGui::SetNextWindowSize(window_size, ImGuiCond_Always);
            graphs_draw(p);
        };
    }
    // The rectangles of the graphs, top to bottom.
    std::vector<ImRect> graph_rects()
    {
        std::vector<ImRect> out;
        ImGuiWindow* w = harness_window("###squad");
        for (u32 k = 0; w && k < GRAPHS_SERIES; k++) {
            char label[32];
            snprintf(label, sizeof label, "###sqrange%u", k);
            ImGuiID id = w->GetID(label);
            for (const harness_item& item : harness_items())
                if (item.id == id)
                    out.push_back(item.rect);
        }
        return out;
    }
};

} // namespace

TEST_F(graphs_test, defaults_applied_at_draw)
{
    graphs_settings_normalise(p);
    EXPECT_TRUE(graphs_stat_shown(set(), 0)) << "dps out";
    for (u32 k = 1; k < GRAPHS_SERIES; k++)
        EXPECT_FALSE(graphs_stat_shown(set(), k)) << k;
    EXPECT_EQ(set()->heights[0], 100.0f);
    EXPECT_EQ(set()->pixels_per_segment, 7.0f);
    EXPECT_EQ(set()->stride_ms, 3500);
    EXPECT_EQ(set()->buff, 740u);
    EXPECT_EQ(set()->squad_rows, 5);
    EXPECT_EQ(set()->unselected_alpha, 100.0f);
    EXPECT_EQ(set()->unhighlighted_alpha, 100.0f);

    struct { f32 in, out; } heights[] = {{10, 100}, {20, 20}, {-5, 100}, {NAN, 100}, {INFINITY, 100}, {150, 150}};
    for (auto& c : heights) {
        set()->heights[1] = c.in;
        set()->target_in_height = c.in;
        graphs_settings_normalise(p);
        EXPECT_EQ(set()->heights[1], c.out) << c.in;
        EXPECT_EQ(set()->target_in_height, c.out) << c.in;
    }
    struct { f32 in, out; } pixels[] = {{0.01f, 7}, {NAN, 7}, {-3, 7}, {0, 7}, {1, 1}, {12, 12}};
    for (auto& c : pixels) {
        set()->pixels_per_segment = c.in;
        graphs_settings_normalise(p);
        EXPECT_EQ(set()->pixels_per_segment, c.out) << c.in;
    }
    struct { f32 in, out; } alphas[] = {{0, 100}, {-1, 100}, {NAN, 100}, {40, 40}};
    for (auto& c : alphas) {
        set()->unselected_alpha = set()->unhighlighted_alpha = c.in;
        graphs_settings_normalise(p);
        EXPECT_EQ(set()->unselected_alpha, c.out) << c.in;
        EXPECT_EQ(set()->unhighlighted_alpha, c.out) << c.in;
    }
    set()->stride_ms = 100;
    graphs_settings_normalise(p);
    EXPECT_EQ(set()->stride_ms, 3500);
}

TEST_F(graphs_test, segments_follow_the_width_and_stay_capped)
{
    EXPECT_EQ(graphs_segments(700.0f, 7.0f), 100);
    EXPECT_EQ(graphs_segments(706.0f, 7.0f), 100);
    EXPECT_EQ(graphs_segments(1920.0f, 0.01f), 0) << "below one pixel asks for nothing";
    EXPECT_EQ(graphs_segments(NAN, 7.0f), 0);
    EXPECT_EQ(graphs_segments(100000.0f, 1.0f), GRAPHS_SEGMENTS_MAX);

    set()->pixels_per_segment = 0.01f;
    harness_frames(3, draw());
    expect_balanced("segments");
    ImGuiWindow* w = harness_window("###squad");
    ASSERT_NE(w, nullptr);
    f32 width = w->ContentRegionRect.GetWidth();
    EXPECT_EQ(state()->segments, (i32)floorf(width / 7.0f)) << "0.01 pixels per segment became 7";
    EXPECT_GT(state()->segments, 100);
}

// A line's points with flat runs drawn from their ends: every point of the
// full line lies on the drawn one (a point left out sits on a level
// segment between two kept ones), the kept points are the full line's own,
// and the ends and the extremes stay.
TEST(graphs_line, flat_runs_keep_their_ends_and_the_line_its_points)
{
    const f32 zeros[6] = {};
    const f32 plateau[9] = {0, 0, 0, 5, 5, 5, 5, 0, 0};
    const f32 spike[5] = {1, 1, 9, 1, 1};
    const f32 clamped[6] = {20, 30, 40, 2, -1, -3};
    const f32 odd[6] = {NAN, 0, 0, NAN, 3, 3};
    const f32 slope[4] = {1, 2, 3, 4};
    struct { const char* name; const f32* values; u32 n; u32 kept; } cases[] = {
        {"all zero", zeros, 6, 2},
        {"a plateau", plateau, 9, 6},
        {"a spike", spike, 5, 5},
        {"above the top and below 0", clamped, 6, 5},
        {"NaN as 0", odd, 6, 4},
        {"a slope", slope, 4, 4},
        {"two points", zeros, 2, 2},
    };
    const ImVec2 min(10.0f, 20.0f), size(300.0f, 80.0f);
    const f32 top = 10.0f;
    for (auto& c : cases) {
        // The full line, one point per value.
        std::vector<ImVec2> full;
        for (u32 i = 0; i < c.n; i++) {
            f32 v = std::isnan(c.values[i]) ? 0.0f : std::fmin(std::fmax(c.values[i] * (1.0f / top), 0.0f), 1.0f);
            full.push_back(ImVec2(min.x + size.x * (f32)i / (f32)(c.n - 1), min.y + size.y * (1.0f - v)));
        }
        ImVec2 out[16];
        u32 m = graphs_line_points(c.values, c.n, top, min, size, out);
        ASSERT_EQ(m, c.kept) << c.name;
        EXPECT_EQ(out[0].x, min.x) << c.name;
        EXPECT_EQ(out[m - 1].x, min.x + size.x) << c.name;
        f32 lo = full[0].y, hi = full[0].y, kept_lo = out[0].y, kept_hi = out[0].y;
        for (const ImVec2& q : full) {
            lo = std::fmin(lo, q.y);
            hi = std::fmax(hi, q.y);
        }
        // Walk both lines together: each kept point is the next of the full
        // line's that it equals, each skipped one lies level between kept ones.
        u32 k = 0;
        for (u32 i = 0; i < c.n; i++) {
            if (k < m && out[k].x == full[i].x && out[k].y == full[i].y) {
                kept_lo = std::fmin(kept_lo, out[k].y);
                kept_hi = std::fmax(kept_hi, out[k].y);
                k++;
                continue;
            }
            ASSERT_GT(k, 0u) << c.name << " point " << i;
            ASSERT_LT(k, m) << c.name << " point " << i;
            EXPECT_EQ(out[k - 1].y, full[i].y) << c.name << " point " << i;
            EXPECT_EQ(out[k].y, full[i].y) << c.name << " point " << i;
            EXPECT_LT(out[k - 1].x, full[i].x) << c.name;
            EXPECT_GT(out[k].x, full[i].x) << c.name;
        }
        EXPECT_EQ(k, m) << c.name << ": every kept point is one of the line's";
        EXPECT_EQ(kept_lo, lo) << c.name;
        EXPECT_EQ(kept_hi, hi) << c.name;
    }
}

TEST_F(graphs_test, heights_of_one_hundred_and_fifty_percent_give_two_to_one)
{
    data_give();
    set()->dps_in = 1;
    set()->heights[1] = 50.0f;
    harness_frames(3, draw());
    expect_balanced("two graphs");
    std::vector<ImRect> rects = graph_rects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_NEAR(rects[0].GetHeight(), 2.0f * rects[1].GetHeight(), 1.0f);
    EXPECT_NEAR(rects[0].Max.y + ImGui::GetTextLineHeightWithSpacing(), rects[1].Min.y, 1.0f)
        << "stacked, the second graph's label line between";
    EXPECT_EQ(graphs_stat_share(set(), 0), 1.0f);
    set()->heights[0] = 300.0f;
    EXPECT_EQ(graphs_stat_share(set(), 0), 1.0f) << "a share is at most 1";
    set()->heights[0] = -50.0f;
    EXPECT_EQ(graphs_stat_share(set(), 0), 0.0f) << "a negative height is none";
    set()->heights[0] = NAN;
    EXPECT_EQ(graphs_stat_share(set(), 0), 0.0f);
}

// With a squad of 50 in the list, at the window's least size and at the
// size of its first use (a new window fits its content, so that is the
// least too): every plot keeps a readable height (four font sizes at a
// share of 1), each graph's label line ("dps out", "max: ...") lies
// between the plot above and its own, clear of every player's line, and
// the names begin below the last plot, inside the window. For one graph,
// three with one at 20 %, and all ten.
TEST_F(graphs_test, the_least_and_first_sizes_keep_plots_readable_and_labels_clear)
{
    std::vector<agent*> squad(players, players + PLAYERS);
    for (u32 i = PLAYERS; i < AREA_PLAYERS_MAX; i++) {
        agent* a = fake_agent_add(fake_agent_make((u16)(200 + i), AGENT_KIND_PLAYER));
        ASSERT_NE(a, nullptr);
        a->kind = AGENT_KIND_PLAYER;
        a->in_squad = 1;
        a->subgroup = (u16)(1 + i / 5);
        a->profession = (u16)(1 + i % 3);
        snprintf(a->name, AGENT_NAME_BYTES, "Player%u", i);
        squad.push_back(a);
    }
    // All ten graphs at their least are taller than the harness's display,
    // which would cull what lies below it.
    ImGui::GetIO().DisplaySize = ImVec2(HARNESS_DISPLAY_W, 1400.0f);
    struct {
        const char* name;
        std::vector<u32> shown;
        f32 second_height;   // of the second graph shown
    } cases[] = {
        {"dps out alone", {0}, 100.0f},
        {"three, the second at 20 %", {0, 1, 4}, 20.0f},
        {"all ten", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 100.0f},
    };
    for (const auto& c : cases) {
        for (bool first_use : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (first_use ? ", first use" : ", least size"));
            graphs_settings* st = set();
            for (u32 k = 0; k < GRAPHS_SERIES; k++) {
                u8* flag = (u8*)st + graphs_stats[k].flag_offset;
                bool on = std::find(c.shown.begin(), c.shown.end(), k) != c.shown.end();
                *flag = graphs_stats[k].inverted ? !on : on;
                *(f32*)((u8*)st + graphs_stats[k].height_offset) = k == c.shown[c.shown.size() > 1 ? 1 : 0] &&
                                                                           c.shown.size() > 1
                                                                       ? c.second_height
                                                                       : 100.0f;
            }
            data_give_to(squad);
            if (first_use) {
                // A window ImGui has not seen: no size is given, it fits itself.
                harness_reset();
                ImGui::GetIO().DisplaySize = ImVec2(HARNESS_DISPLAY_W, 1400.0f);
                harness_frames(4, [this] {
                    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
                    graphs_draw(p);
                });
            } else {
                window_pos = ImVec2(0, 0);
                window_size = ImVec2(1, 1);
                harness_frames(3, draw());
            }
            expect_balanced(c.name);
            ImGuiWindow* w = harness_window("###squad");
            ASSERT_NE(w, nullptr);
            const f32 fs = ImGui::GetFontSize();
            EXPECT_GE(w->Size.x, fs * 40.0f - 0.5f) << "the least width";
            std::vector<ImRect> plots = graph_rects();
            ASSERT_EQ(plots.size(), c.shown.size());
            for (size_t i = 0; i < plots.size(); i++) {
                f32 share = graphs_stat_share(st, c.shown[i]);
                EXPECT_GE(plots[i].GetHeight(), fs * 4.0f * share - 0.5f) << "plot " << i;
                EXPECT_GE(plots[i].GetHeight(), fs - 0.5f) << "plot " << i;
            }
            // The label lines: each "max:" between the plot above and its own,
            // its label before it on the same line.
            f32 content_top = w->ContentRegionRect.Min.y;
            for (size_t i = 0; i < plots.size(); i++) {
                ImRect max_text;
                ASSERT_TRUE(harness_text_rect("max:", &max_text, (unsigned)i)) << "graph " << i;
                f32 above = i ? plots[i - 1].Max.y : content_top;
                EXPECT_GE(max_text.Min.y, above - 0.5f) << "graph " << i << ": below the plot above";
                EXPECT_LE(max_text.Max.y, plots[i].Min.y + 0.5f) << "graph " << i << ": above its plot";
            }
            ImRect label;
            ASSERT_TRUE(harness_text_rect("dps out", &label));
            EXPECT_LE(label.Max.y, plots[0].Min.y + 0.5f) << "the first label above its plot";
            // The players' lines stay inside the plots, so no text covers one.
            std::vector<ImU32> line_colours;
            for (u32 prof = 1; prof <= 3; prof++) {
                const f32* col = g_core.settings.prof_b_colours[prof];
                line_colours.push_back(ImGui::ColorConvertFloat4ToU32(ImVec4(col[0], col[1], col[2], 1.0f)));
            }
            ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
            u32 line_vertices = 0;
            for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
                if (v.uv.x != white.x || v.uv.y != white.y ||
                    std::find(line_colours.begin(), line_colours.end(), v.col) == line_colours.end())
                    continue;
                line_vertices++;
                bool inside = false;
                for (const ImRect& r : plots)
                    inside = inside || (v.pos.y >= r.Min.y - 1.0f && v.pos.y <= r.Max.y + 1.0f);
                ASSERT_TRUE(inside) << "a line vertex at y " << v.pos.y << " outside every plot";
            }
            EXPECT_GT(line_vertices, 100u) << "the lines were drawn";
            // The names: the list begins below the last plot and ends inside
            // the window.
            ImGuiWindow* list = nullptr;
            for (ImGuiWindow* child : ImGui::GetCurrentContext()->Windows)
                if (child->ParentWindow == w && strstr(child->Name, "###sqlist"))
                    list = child;
            ASSERT_NE(list, nullptr);
            EXPECT_GE(list->Pos.y, plots.back().Max.y - 0.5f);
            EXPECT_GE(list->Size.y, ImGui::GetTextLineHeightWithSpacing() - 0.5f) << "a row of names at least";
            EXPECT_LE(list->Pos.y + list->Size.y, w->Pos.y + w->Size.y + 0.5f) << "inside the window";
            ImRect name;
            ASSERT_TRUE(harness_text_rect("Player0", &name));
            EXPECT_GE(name.Min.y, plots.back().Max.y) << "the first name below the last plot";
        }
    }
    ImGui::GetIO().DisplaySize = ImVec2(HARNESS_DISPLAY_W, HARNESS_DISPLAY_H);
}

TEST_F(graphs_test, the_colour_rule_on_a_scripted_generator)
{
    // r1 = 3, r2 = 2, r3 = 0: (0.43, 0.2, 1).
    f32 c[4];
    script = {3, 2, 0};
    script_at = 0;
    graphs_colour_pick(c, scripted, nullptr, 0);
    EXPECT_NEAR(c[0], 0.43f, 1e-6);
    EXPECT_NEAR(c[1], 0.2f, 1e-6);
    EXPECT_EQ(c[2], 1.0f);
    EXPECT_EQ(c[3], 1.0f);
    // r3 = 1 and 2 put the 1 in the middle and first.
    script = {0, 5, 1, 6, 0, 2};
    script_at = 0;
    graphs_colour_pick(c, scripted, nullptr, 0);
    EXPECT_NEAR(c[0], 0.13f, 1e-6);
    EXPECT_EQ(c[1], 1.0f);
    EXPECT_NEAR(c[2], 0.5f, 1e-6);
    graphs_colour_pick(c, scripted, nullptr, 0);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_NEAR(c[1], 0.73f, 1e-6);
    EXPECT_EQ(c[2], 0.0f);

    // A collision draws again: the first colour is taken, the second kept.
    f32 taken[1][4];
    script = {3, 2, 0};
    script_at = 0;
    graphs_colour_pick(taken[0], scripted, nullptr, 0);
    script = {3, 2, 0, 4, 1, 0};
    script_at = 0;
    graphs_colour_pick(c, scripted, taken, 1);
    EXPECT_EQ(script_at, 6u);
    EXPECT_NEAR(c[0], 0.53f, 1e-6);
    EXPECT_NEAR(c[1], 0.1f, 1e-6);
    // Always the same colour: eleven draws, and the last is kept.
    script.assign(100, 0);
    for (size_t i = 0; i < script.size(); i += 3)
        script[i] = 3, script[i + 1] = 2;
    script.resize(99);
    script_at = 0;
    graphs_colour_pick(c, scripted, taken, 1);
    EXPECT_EQ(script_at, 3u * GRAPHS_COLOUR_DRAWS);
    EXPECT_EQ(memcmp(c, taken[0], sizeof c), 0);
}

TEST_F(graphs_test, unique_colours_differ_from_listed_and_departed_ones)
{
    data_give();
    set()->unique_colours = 1;
    departed_agent d = {};
    d.graph_colour[0] = 0.5f;
    d.graph_colour[3] = 1.0f;
    pool_add(g_combat.departed, &d);
    harness_frames(2, draw());
    expect_balanced("unique colours");
    for (u32 i = 0; i < PLAYERS; i++) {
        EXPECT_EQ(players[i]->graph_colour[3], 1.0f) << i;
        EXPECT_NE(memcmp(players[i]->graph_colour, d.graph_colour, sizeof d.graph_colour), 0);
        for (u32 j = 0; j < i; j++)
            EXPECT_NE(memcmp(players[i]->graph_colour, players[j]->graph_colour, 4 * sizeof(f32)), 0) << i << j;
    }
}

TEST_F(graphs_test, range_selection_over_a_graph)
{
    data_give();
    harness_frames(3, draw());
    std::vector<ImRect> rects = graph_rects();
    ASSERT_EQ(rects.size(), 1u);
    ImRect g = rects[0];
    ImGuiIO& io = ImGui::GetIO();
    auto at = [&](f32 f) { return ImVec2(g.Min.x + f * g.GetWidth(), g.GetCenter().y); };
    // From right to left: the start is before the end.
    io.MousePos = at(0.75f);
    harness_frame(draw());
    io.MouseDown[0] = true;
    harness_frame(draw());
    io.MousePos = at(0.25f);
    harness_frame(draw());
    io.MouseDown[0] = false;
    harness_frame(draw());
    graphs_state* s = state();
    ASSERT_NE(s->selection_end, 0u);
    EXPECT_LT(s->selection_start, s->selection_end);
    EXPECT_NEAR((f64)s->selection_start, 100000.0 + 0.25 * 60000.0, 200.0);
    EXPECT_NEAR((f64)s->selection_end, 100000.0 + 0.75 * 60000.0, 200.0);
    std::string text = harness_frame(draw());
    EXPECT_NE(text.find("selected"), std::string::npos) << text;
    // A click while a selection exists clears it.
    harness_click_at(at(0.5f), draw());
    EXPECT_EQ(s->selection_start, 0u);
    EXPECT_EQ(s->selection_end, 0u);
    // A press and release at one point selects nothing.
    harness_click_at(at(0.5f), draw());
    EXPECT_EQ(s->selection_start, 0u);
    EXPECT_EQ(s->selection_end, 0u);
    // The fraction is clamped: pressing left of the graph starts at its start.
    EXPECT_EQ(graphs_time_at(100000, 160000, g.Min.x - 50.0f, g.Min.x, g.GetWidth()), 100000u);
    EXPECT_EQ(graphs_time_at(100000, 160000, g.Max.x + 50.0f, g.Min.x, g.GetWidth()), 160000u);
    expect_balanced("selection");
}

TEST_F(graphs_test, agents_no_longer_listed_are_dropped_unread)
{
    data_give();
    graphs_state* s = state();
    // Addresses of no record at all: reading one would fault.
    s->selected_agent = (agent*)(uintptr_t)0x10;
    s->hovered_agent = (agent*)(uintptr_t)0x20;
    s->last_hovered_agent = (agent*)(uintptr_t)0x30;
    harness_frames(2, draw());
    expect_balanced("stale agents");
    EXPECT_EQ(s->selected_agent, nullptr);
    EXPECT_EQ(s->hovered_agent, nullptr);
    EXPECT_EQ(s->last_hovered_agent, nullptr);
}

TEST_F(graphs_test, a_map_change_clears_the_agents_and_auto_selects_self)
{
    data_give();
    harness_frames(2, draw());
    graphs_state* s = state();
    s->selected_agent = players[1];
    s->map_id = s->map_id + 1;
    harness_frame(draw());
    EXPECT_EQ(s->selected_agent, nullptr);
    set()->auto_select_self = 1;
    harness_frame(draw());
    EXPECT_EQ(s->selected_agent, players[0]);
    EXPECT_EQ(s->auto_selected_agent, players[0]);
    // A click on an entry selects it, a second click clears it.
    ImRect name;
    ASSERT_TRUE(harness_text_rect("Player2", &name));
    harness_click_at(name.GetCenter(), draw());
    EXPECT_EQ(s->selected_agent, players[2]);
    harness_click_at(name.GetCenter(), draw());
    EXPECT_EQ(s->selected_agent, nullptr);
    expect_balanced("map change");
}

TEST_F(graphs_test, hidden_lines_and_unhide_all_reaching_departed_agents)
{
    data_give();
    harness_frames(3, draw());
    char label[64];
    snprintf(label, sizeof label, "###cb%llu", (unsigned long long)players[1]->serial);
    ASSERT_TRUE(harness_click(label, draw()));
    EXPECT_EQ(players[1]->graph_hidden, 1);
    state()->hidden_professions[3] = 1;
    departed_agent d = {};
    d.graph_hidden = 1;
    departed_agent* kept = (departed_agent*)pool_add(g_combat.departed, &d);
    // The list's popup.
    ImRect name;
    ASSERT_TRUE(harness_text_rect("Player0", &name));
    harness_click_at(name.GetCenter(), draw(), ImGuiMouseButton_Right);
    harness_frame(draw());
    ASSERT_NE(harness_item_find("unhide all###squnhide"), nullptr);
    ASSERT_TRUE(harness_click("unhide all###squnhide", draw()));
    EXPECT_EQ(players[1]->graph_hidden, 0);
    EXPECT_EQ(state()->hidden_professions[3], 0);
    EXPECT_EQ(kept->graph_hidden, 0) << "departed agents are unhidden too";
    expect_balanced("unhide");
}

TEST_F(graphs_test, every_early_path_reaches_end_and_releases_everything)
{
    struct { const char* what; void (*arrange)(graphs_test*); const char* shows; } cases[] = {
        {"no players", [](graphs_test*) {}, "No players in range"},
        {"simulation disabled", [](graphs_test* t) { t->data_give(); g_combat.map_simoff = 1; }, "Simulation disabled"},
        {"players, no graph data",
         [](graphs_test* t) {
             t->data_give();
             mem_free(t->state()->data);
             t->state()->data = nullptr;
         },
         "Player1"},
        {"window style title, every graph, subgroup colours",
         [](graphs_test* t) {
             t->data_give();
             graphs_settings* s = t->set();
             s->title_window_style = 1;
             s->dps_in = s->target_out = s->target_in = s->cleanse_out = s->cleanse_in = 1;
             s->strip_out = s->strip_in = s->buff_out = s->buff_in = 1;
             s->by_subgroup = 1;
             s->combat_time = 1;
             t->state()->selected_agent = t->players[1];
         },
         "Player1"},
    };
    for (auto& c : cases) {
        graphs_state* s = state();
        mem_free(s->data);
        s->data = nullptr;
        s->agent_count = 0;
        memset(p->params, 0, p->params_size);
        g_combat.map_simoff = 0;
        c.arrange(this);
        harness_frames(3, draw());
        expect_balanced(c.what);
        ImRect r;
        EXPECT_TRUE(harness_text_rect(c.shows, &r)) << c.what;
    }
}

TEST_F(graphs_test, the_close_button_clears_the_open_word)
{
    p->visible = 1;
    harness_frames(3, draw());
    ImGuiWindow* w = harness_window("###squad");
    ASSERT_NE(w, nullptr);
    ImGuiID close = w->GetID("#CLOSE");
    const harness_item* button = nullptr;
    for (const harness_item& item : harness_items())
        if (item.id == close)
            button = &item;
    ASSERT_NE(button, nullptr);
    harness_click_at(button->rect.GetCenter(), draw());
    EXPECT_EQ(p->visible, 0u);
}

// The data pass reads offset 8 as the window draws it: 0 the whole fight, a
// negative value the last 30 s, else the last that many milliseconds.
TEST_F(graphs_test, the_span_of_offset_eight_in_the_data_pass)
{
    u32 saved_sleeps = window_data_sleeps;
    window_data_sleeps = 0;
    for (i64 t = 0; t <= 60; t++) {
        combat_event hit = {};
        hit.time = 1000000 + (u64)t * 1000;
        hit.category = CATEGORY_DIRECT_HIT;
        hit.value = 100;
        hit.squad_involved = 1;
        pool_add(g_combat.fight_events, &hit);
    }
    struct { i32 span; u32 points; } cases[] = {{0, 60}, {-1, 30}, {5000, 5}, {30000, 30}};
    for (auto& c : cases) {
        graphs_state* s = state();
        s->segments = 100;
        set()->span_ms = c.span;
        g_combat.history_changed = 1;
        panels_data_step(&g_combat);
        EXPECT_EQ(s->points, c.points) << c.span;
        EXPECT_EQ(s->graph_start, 1000000u);
        EXPECT_EQ(s->graph_end, 1060000u);
    }
    pool_clear(g_combat.fight_events);
    window_data_sleeps = saved_sleeps;
}

// The lines appended from their kept copies draw what a fresh draw does in
// the frames after each change to what shapes them: new data (made again
// at the same address, or rewritten in place), a new maximum, the window
// moved or resized, another own player of the same colour, another colour
// rule, a hovered or selected player (which fades the others) and then
// another one, the pointer on a graph (whose plot of the own player is then
// the whole PlotLines), a hidden line; both when the lines
// are taken back where they were and when they are copied elsewhere. With
// keeping off, the plotted lines are ImGui's own PlotLines.
TEST_F(graphs_test, kept_lines_draw_what_a_fresh_draw_does)
{
    data_give();
    set()->cleanse_out = set()->strip_in = 1;
    ImGui::GetStyle().AntiAliasedLinesUseTex = true;
    harness_frames(3, draw());
    auto values = [this](u32 entry) {
        graphs_state* s = state();
        u64 record = sizeof(u64) + GRAPHS_SERIES * s->points * sizeof(f32);
        return (f32*)(s->data + sizeof(graphs_data_header) + entry * record + sizeof(u64));
    };
    // The list sets the hovered player for the next frame's graphs.
    auto pointer_on_name = [](const char* name) {
        ImRect entry;
        ASSERT_TRUE(harness_text_rect(name, &entry)) << name;
        ImGui::GetIO().MousePos = entry.GetCenter();
    };
    const kept_step steps[] = {
        {"unchanged", [] {}},
        {"new data",
         [&] {
             data_give();
             values(1)[3] = 250.0f;
         }},
        {"data rewritten in place",
         [&] {
             values(2)[POINTS + 5] = 42.0f;
             graphs_data_changed(state());
         }},
        {"a new maximum",
         [&] {
             ((graphs_data_header*)state()->data)->maxima[0] = 60.0f;
             graphs_data_changed(state());
         }},
        {"the window moved", [&] { window_pos = ImVec2(60, 45); }},
        {"the window resized", [&] { window_size = ImVec2(760, 520); }},
        // The own line is kept in one slot: another own player of the same
        // colour draws another series there.
        {"the own player another of the same profession",
         [&] {
             players[1]->profession = players[0]->profession;
             own_is(1);
             ASSERT_EQ(self_agent(&g_combat), players[1]);
         }},
        {"the own player back", [&] { own_is(0); }},
        {"subgroup colours", [&] { set()->by_subgroup = 1; }},
        {"a hovered player", [&] { pointer_on_name("Player1"); }, false},
        // The hovered and the selected line have colours of their own:
        // another player hovered or selected draws another series in the
        // same colour.
        {"another hovered player",
         [&] {
             EXPECT_EQ(state()->hovered_agent, players[1]) << "the entry was hovered";
             pointer_on_name("Player2");
         },
         false},
        {"the pointer gone",
         [&] {
             EXPECT_EQ(state()->hovered_agent, players[2]) << "the other entry was hovered";
             ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
         },
         false},
        {"a selected player", [&] { state()->selected_agent = players[2]; }},
        {"another selected player", [&] { state()->selected_agent = players[1]; }},
        {"the pointer on a graph",
         [&] {
             std::vector<ImRect> rects = graph_rects();
             ASSERT_FALSE(rects.empty());
             ImGui::GetIO().MousePos = rects[0].GetCenter();
         },
         false},
        {"the pointer off it", [&] { ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX); }, false},
        {"a hidden line",
         [&] {
             state()->selected_agent = nullptr;
             players[1]->graph_hidden = 1;
         }},
    };
    kept_steps_check(steps, sizeof steps / sizeof steps[0], "###squad", draw(), &graphs_keep_lines,
                     &graphs_lines_replayed);
    EXPECT_EQ(state()->hovered_agent, nullptr);
    players[1]->graph_hidden = 0;
    players[1]->profession = 2;
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
}
