// The demo's scripted squad fight in Area Stats window 0: after the
// window-data pass, the window lists the four players in the order of the
// damage the script gives them, with the figures the script implies.
#include "ui/windows/chcli.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/lang.h"
#include "scenario/scenario.h"
#include "stats/stat_columns.h"
#include "stats/stats_refresh.h"
#include "support/imgui_harness.h"
#include "ui/appearance.h"
#include "ui/widgets.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/window_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using chcli_scripted = fake_agents_test;

TEST_F(chcli_scripted, window_0_ranks_the_squad_by_the_damage_of_the_script)
{
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_load(scenario_file("squad_fight.txt").c_str(), &s, &error)) << error;
    scenario_run run;
    ASSERT_TRUE(scenario_play(&s, &run, &error)) << error;

    memset(&g_panels, 0, sizeof g_panels);
    panel_registry_init(&g_panels);
    wchar_t* saved_ini = g_core.ini_path;
    g_core.ini_path = nullptr;
    harness_reset();
    lang_defaults();
    settings_load_appearance(nullptr, 1);
    stat_columns_build(&g_combat);
    panel* p = panel_open_chcli(&g_panels, 0);
    p->visible = 1u << PANEL_VISIBLE_PVE_SHIFT | 2u << PANEL_VISIBLE_WVW_SHIFT;
    window_data_sleeps = 0;
    panels_data_step(&g_combat);
    std::string text = harness_frames(3, [p] { chcli_draw(p); });

    // From the script: each player's strikes on foes (a minion's count for
    // its owner), and the condition damage the replay estimated for its
    // applications (held to the script by the scenario tests): the game
    // reports no condition's ticks.
    std::map<std::string, f64> damage;
    for (const scenario_step& step : s.steps) {
        if (step.action != ACT_HIT)
            continue;
        u32 payer = s.agents[step.source].kind == AGENT_KIND_PLAYER ? step.source : s.agents[step.source].owner;
        if (payer == SCENARIO_NONE || !s.agents[step.target].hostile)
            continue;
        damage[s.agents[payer].name] += step.amount;
    }
    ASSERT_EQ(damage.size(), 4u);
    f64 sum = 0;
    for (auto& [name, value] : damage) {
        value += std::round(run.estimates[scenario_agent_index(&s, name)]);
        sum += value;
    }
    std::vector<std::pair<f64, std::string>> ranked;
    for (auto& [name, value] : damage)
        ranked.push_back({value, name});
    std::sort(ranked.rbegin(), ranked.rend());

    size_t at = 0;
    for (u32 k = 0; k < ranked.size(); k++) {
        char total[32], row[96];
        fmt_number((f32)ranked[k].first, total, sizeof total, 0, 0);
        snprintf(row, sizeof row, "%u: %s %s (", k + 1, ranked[k].second.c_str(), total);
        size_t found = text.find(row, at);
        ASSERT_NE(found, std::string::npos) << row << " after " << at << " in\n" << text;
        char percent[16];
        snprintf(percent, sizeof percent, "/s, %.0f%%)", ranked[k].first / sum * 100.0);
        EXPECT_NE(text.find(percent, found), std::string::npos) << percent << " in " << text;
        at = found + strlen(row);
    }
    EXPECT_EQ(ranked[0].second, "Dave") << "the add's 18500 put Dave first";

    // The window's list region holds one bar per player, in the bar colour
    // of the player's profession, as long as its share of the largest (the
    // headless frame has no pixels: its vertices stand for them).
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* parent = ImGui::FindWindowByName("###chcli0");
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : g.Windows)
        if (w->ParentWindow == parent && strstr(w->Name, "###areaplist"))
            list = w;
    ASSERT_NE(list, nullptr);
    f32 lh = ImGui::GetTextLineHeightWithSpacing();
    ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (u32 k = 0; k < ranked.size(); k++) {
        agent* a = run.records[scenario_agent_index(&s, ranked[k].second)];
        ASSERT_LT(a->profession, (u32)PROFESSION_COLOURS);
        const f32* c = g_core.settings.prof_b_colours[a->profession];
        ImU32 colour = ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3]));
        f32 top = list->Pos.y + lh * (f32)k;
        f32 left = FLT_MAX, right = -FLT_MAX;
        for (const ImDrawVert& v : list->DrawList->VtxBuffer) {
            if (v.uv.x != white.x || v.uv.y != white.y || fabsf(v.pos.y - top) > 0.25f)
                continue;
            if (v.col == colour) {
                left = std::min(left, v.pos.x);
                right = std::max(right, v.pos.x);
            }
        }
        SCOPED_TRACE(ranked[k].second);
        ASSERT_LE(left, right) << "no bar of the profession's colour in row " << k;
        f32 width = list->ContentRegionRect.GetWidth();
        EXPECT_NEAR(right - left, width * (f32)(ranked[k].first / ranked[0].first), 1.5f);
    }
    EXPECT_STREQ(p->title, "Damage###chcli0");
    scenario_end(&run);
    g_core.ini_path = saved_ini;
}
