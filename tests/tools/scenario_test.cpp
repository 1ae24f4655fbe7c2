// Scripted fights: the script reader's errors, and the demo's squad fight
// replayed end to end, its per-player statistics checked against totals the
// test works out from the script itself.
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "evtc/log_save.h"
#include "fake_game/fake_agents.h"
#include "runtime/pool.h"
#include "scenario/scenario.h"
#include "stats/agent_stats.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(scenario_script, statements_that_cannot_be_read_name_their_line)
{
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"player A self\nfoo", "line 2: unknown statement foo"},
        {"player A self\nplayer A", "line 2: agent A named twice"},
        {"player A self\nat 10 hit A B 5 skill 1", "line 2: unknown agent B"},
        {"player A self\nat x enter A", "line 2: not a number for time: x"},
        {"player A self\nat 10 jump A", "line 2: unknown action jump"},
        {"player A self\nat 10 hit A A 5 skill 0", "line 2: skill id out of the table"},
        {"player A self\nat 10 hit A A 5 skill 5 sideways", "line 2: expected 'barrier'"},
        {"player A self\nnpc N species 1 mark 3", "line 2: mark is 1 or 2"},
        {"player A self\nmap moon", "line 2: map kind is pve, wvw or 1154"},
        {"player A self\nskill 5 bright Star", "line 2: skill kind is boon, condition or plain"},
        {"player A self\nat 10 target B", "line 2: unknown agent B"},
        {"player A self\nat 10 window", "line 2: missing message"},
        {"player A self\nat 10 window 0", "line 2: message out of range"},
        {"player A self\nat 10 window keydown -1", "line 2: not a number for wparam: -1"},
        {"player A self\nat 10 window 0x100 1 2 3", "line 2: unexpected '3'"},
        {"player A self\nat 10 crash softly", "line 2: crash is report, assert, exception or shutdown"},
        {"player A\n", "a script has exactly one self player"},
        {"player A self\nplayer B self\n", "a script has exactly one self player"},
    };
    for (auto c : cases) {
        scenario s;
        std::string error;
        EXPECT_FALSE(scenario_parse(c.text, &s, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(scenario_script, steps_are_kept_in_time_order_and_until_covers_the_last)
{
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_parse("# a comment\nplayer A self squad 2 # trailing\nnpc N species 9 hostile\n"
                               "at 300 exit A\nat 100 enter A N\nat 100 hit A N 5 skill 7 crit barrier 2\n",
                               &s, &error))
        << error;
    ASSERT_EQ(s.steps.size(), 3u);
    EXPECT_EQ(s.steps[0].action, (u32)ACT_ENTER);
    EXPECT_EQ(s.steps[1].action, (u32)ACT_HIT) << "stable within one time";
    EXPECT_EQ(s.steps[1].result, 1);
    EXPECT_EQ(s.steps[1].barrier, 2);
    EXPECT_EQ(s.steps[2].at, 300u);
    EXPECT_EQ(s.until, 300u);
    EXPECT_EQ(s.agents[0].subgroup, 2u);
    EXPECT_TRUE(s.agents[1].hostile);
}

TEST(scenario_script, window_messages_by_name_or_number_and_the_failure_paths)
{
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_parse("player A self\nnpc N species 9\nat 5 window keydown 0x1B\n"
                               "at 6 window 0x0204 2 0x00500040\nat 7 window char 97\nat 8 target N\n"
                               "at 9 crash exception\n",
                               &s, &error))
        << error;
    ASSERT_EQ(s.steps.size(), 5u);
    EXPECT_EQ(s.steps[0].action, (u32)ACT_WINDOW);
    EXPECT_EQ(s.steps[0].message, 0x100u);
    EXPECT_EQ(s.steps[0].wparam, 0x1Bu);
    EXPECT_EQ(s.steps[0].lparam, 0u);
    EXPECT_EQ(s.steps[1].message, 0x204u);
    EXPECT_EQ(s.steps[1].wparam, 2u);
    EXPECT_EQ(s.steps[1].lparam, 0x00500040u);
    EXPECT_EQ(s.steps[2].message, 0x102u);
    EXPECT_EQ(s.steps[2].wparam, 97u) << "decimal without 0x";
    EXPECT_EQ(s.steps[3].action, (u32)ACT_TARGET);
    EXPECT_EQ(s.steps[3].target, 1u);
    EXPECT_EQ(s.steps[4].action, (u32)ACT_CRASH);
    EXPECT_EQ(s.steps[4].crash, (u32)CRASH_EXCEPTION);
}

// ---- the squad fight, end to end --------------------------------------------------------

// What the statistics must hold for one player, worked out from the script:
// health damage dealt and taken by the other side's kind, breakbar and crowd
// control by the target's kind, cleanses and strips.
struct expected_stats {
    f32 dealt[3] = {}, taken[3] = {}, breakbar[3] = {}, cc[3] = {};
    f32 cleanses = 0, strips = 0;
};

u32 kind_part(u16 kind)
{
    return kind == AGENT_KIND_PLAYER ? 0 : kind == AGENT_KIND_NPC ? 1 : 2;
}

// The player a statistic of this agent is counted for: itself, or the
// owner of a minion.
u32 counted_player(const scenario& s, u32 index)
{
    const scenario_agent& a = s.agents[index];
    if (a.kind == AGENT_KIND_PLAYER)
        return index;
    return a.owner;
}

bool hostile_between(const scenario& s, u32 a, u32 b)
{
    auto side = [&](u32 i) {
        u32 owner = s.agents[i].owner;
        return owner != SCENARIO_NONE ? s.agents[owner].hostile : s.agents[i].hostile;
    };
    return side(a) != side(b);
}

std::map<u32, expected_stats> expected_from_script(const scenario& s)
{
    std::map<u32, expected_stats> out;
    for (const scenario_step& step : s.steps) {
        u32 source = step.source, target = step.target;
        switch (step.action) {
        case ACT_HIT:
        case ACT_HEAL:
        case ACT_TICK: {
            u32 payer = counted_player(s, source);
            if (payer != SCENARIO_NONE)
                out[payer].dealt[kind_part(s.agents[target].kind)] += (f32)step.amount;
            // A minion's master takes its events as its own; the target its
            // own damage.
            if (s.agents[target].kind == AGENT_KIND_PLAYER)
                out[target].taken[kind_part(s.agents[source].kind)] += (f32)step.amount;
            break;
        }
        case ACT_BREAKBAR:
            if (counted_player(s, source) != SCENARIO_NONE)
                out[counted_player(s, source)].breakbar[kind_part(s.agents[target].kind)] += (f32)step.amount;
            break;
        case ACT_CC:
            if (counted_player(s, source) != SCENARIO_NONE)
                out[counted_player(s, source)].cc[kind_part(s.agents[target].kind)] += 1;
            break;
        case ACT_REMOVE: {
            if (source == SCENARIO_NONE || s.agents[source].kind != AGENT_KIND_PLAYER)
                break;
            u32 kind = SKILL_PLAIN;
            for (const scenario_skill& k : s.skills)
                if (k.id == step.skill)
                    kind = k.kind;
            bool foe = hostile_between(s, target, source);
            if (kind == SKILL_CONDITION && !foe)
                out[source].cleanses++;
            if (kind == SKILL_BOON && foe)
                out[source].strips++;
            break;
        }
        default: break;
        }
    }
    return out;
}

using scenario_fight = fake_agents_test;

TEST_F(scenario_fight, the_squad_fight_gives_each_player_the_totals_of_the_script)
{
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_load(scenario_file("squad_fight.txt").c_str(), &s, &error)) << error;
    scenario_run run;
    ASSERT_TRUE(scenario_play(&s, &run, &error)) << error;

    std::map<u32, expected_stats> expected = expected_from_script(s);
    ASSERT_EQ(expected.size(), 4u) << "the four players act";
    for (auto& [index, want] : expected) {
        const char* name = s.agents[index].name.c_str();
        agent* a = run.records[index];
        ASSERT_NE(a, nullptr) << name;
        agent_stat_block block;
        agent_stats_totals(a, nullptr, &block);
        for (u32 part = 0; part < 3; part++) {
            EXPECT_EQ(block.f[STAT_FIELD_DAMAGE_DEALT + 1 + part], want.dealt[part]) << name << " dealt " << part;
            EXPECT_EQ(block.f[STAT_FIELD_DAMAGE_TAKEN + 1 + part], want.taken[part]) << name << " taken " << part;
            EXPECT_EQ(block.f[STAT_FIELD_BREAKBAR + 1 + part], want.breakbar[part]) << name << " breakbar " << part;
            EXPECT_EQ(block.f[STAT_FIELD_CROWD_CONTROL + 1 + part], want.cc[part]) << name << " cc " << part;
        }
        EXPECT_EQ(block.f[STAT_FIELD_CLEANSES], want.cleanses) << name;
        EXPECT_EQ(block.f[STAT_FIELD_STRIPS], want.strips) << name;
        // The whole script is one fight: every fight twin equals its field.
        for (u32 k = STAT_FIELD_CUMULATIVE_FIRST; k <= STAT_FIELD_TWINNED_LAST; k++)
            EXPECT_EQ(block.u[k + STAT_FIGHT_TWIN], block.u[k]) << name << " field " << k;
    }

    // The fight ended, its target named, and its log went to the save thread.
    EXPECT_EQ(g_combat.fight_start, 0u);
    std::vector<std::string> status = fake_status_lines();
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[0], "squad: <c=#FFFF60>combat started</c>");
    EXPECT_EQ(status[1], "squad: <c=#FFFF60>combat set to 15438:0 (Vale Guardian)</c>");
    EXPECT_EQ(status[2], "squad: <c=#FFFF60>combat stopped (Vale Guardian)</c>");
    ASSERT_EQ(run.saved.size(), 1u);
    EXPECT_EQ(run.saved[0]->target_species, 15438u);
    EXPECT_EQ(pool_count(run.saved[0]->rows), 7u) << "the squad, its pet, the boss and its add";

    // The figures the driver prints agree with the statistics.
    std::vector<scenario_figures> figures = scenario_player_figures(&s, &run);
    ASSERT_EQ(figures.size(), 4u);
    for (const scenario_figures& f : figures) {
        u32 index = scenario_agent_index(&s, f.name);
        const expected_stats& want = expected[index];
        EXPECT_EQ(f.damage + f.healing, want.dealt[0] + want.dealt[1] + want.dealt[2]) << f.name;
        EXPECT_EQ(f.dealt_total, want.dealt[0] + want.dealt[1] + want.dealt[2]) << f.name;
    }
    EXPECT_NE(scenario_figures_text(&s, figures).find("Might x2 (16.0 s)"), std::string::npos);

    scenario_end(&run);
}

} // namespace
