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

    // From the script: each player's strikes and ticks on foes (a minion's
    // count for its owner) and the condition damage its applications imply,
    // which the system estimates to the whole point.
    std::map<std::string, f64> damage;
    for (const scenario_step& step : s.steps) {
        if (step.action != ACT_HIT && step.action != ACT_TICK)
            continue;
        u32 payer = s.agents[step.source].kind == AGENT_KIND_PLAYER ? step.source : s.agents[step.source].owner;
        if (payer == SCENARIO_NONE || !s.agents[step.target].hostile)
            continue;
        damage[s.agents[payer].name] += step.amount;
    }
    ASSERT_EQ(damage.size(), 4u);
    f64 sum = 0;
    for (auto& [name, value] : damage) {
        value += std::round(scenario_implied_condition_damage(&s, scenario_agent_index(&s, name)));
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
    EXPECT_STREQ(p->title, "Damage###chcli0");
    scenario_end(&run);
    g_core.ini_path = saved_ini;
}
