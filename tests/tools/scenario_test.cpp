// Scripted fights: the script reader's errors, and the demo's squad fight
// replayed end to end, its per-player statistics checked against totals the
// test works out from the script itself.
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "evtc/log_save.h"
#include "fake_game/fake_agents.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "scenario/scenario.h"
#include "evtc/evtc_writer.h"
#include "stats/agent_stats.h"
#include "stats/attributes.h"
#include "support/evtc_reader.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cmath>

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
        {"player A self\nnpc N species 1\ngear N 3 7", "line 3: N is not a player"},
        {"player A self\ngear A 20 7", "line 2: slot is 1 to 19"},
        {"player A self\ngear A 3 7 stat 21 5", "line 2: attribute index is 0 to 20"},
        {"player A self\ngear A 3 7 colour red", "line 2: unexpected 'colour'"},
        {"player A self\ntrait A 5 list 3", "line 2: list is 0, 1 or 2"},
        {"player A self\nfact 5 ref18 constant 1", "line 2: a reference type is ref1 to ref17"},
        {"player A self\nfact 5 6 sideways 1", "line 2: not a fact kind: sideways"},
        {"player A self\ntraited 5 To Attribute 3", "line 2: expected '='"},
        {"player A self\nspecies 9 1 2 3", "line 2: missing coefficient"},
        {"player A self\nreferences all", "line 2: expected 'none'"},
        {"player A self weapons 3", "line 1: weapons is 4 or 5"},
        {"player A self\nat 10 target B", "line 2: unknown agent B"},
        {"player A self\nat 10 window", "line 2: missing message"},
        {"player A self\nat 10 window 0", "line 2: message out of range"},
        {"player A self\nat 10 window keydown -1", "line 2: not a number for wparam: -1"},
        {"player A self\nat 10 window 0x100 1 2 3", "line 2: unexpected '3'"},
        {"player A self\nat 10 crash softly", "line 2: crash is report, assert, exception or shutdown"},
        {"player A self\nnpc N species 1\nat 10 join N", "line 3: N is not a squad player other than the own one"},
        {"player A self squad 1\nat 10 join A", "line 2: A is not a squad player other than the own one"},
        {"player A self\nplayer B\nat 10 join B", "line 3: B is not a squad player other than the own one"},
        {"player A self\nplayer B squad 2\nat 10 join B\nat 20 join B", "line 4: B joins twice"},
        {"player A self\nplayer B squad 2\nat 5 hit B A 1 skill 7\nat 10 join B", "line 3: B has not joined yet"},
        {"player A self\nplayer B squad 2\nat 10 join B\nat 5 enter A B", "line 4: B has not joined yet"},
        {"player A self\nplayer B squad 2\nat 10 leave B\nat 20 hit B A 1 skill 7", "line 4: B has left"},
        {"player A self\nplayer B squad 2\nat 10 leave B\nat 20 exit A B", "line 4: B has left"},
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

// The script's own figure for a player's condition damage, the most the
// replay may estimate: each application valued for the time it stays on, up
// to the first removal of its skill from its target after it (a removal of
// another skill or from another agent, one before it, one after it ran out
// leave it its whole duration), at its fact's rate with the attribute-6
// buffs the player holds meanwhile. A's Bleeding on B from 1000 for 3 s, at
// 10 a second, 20 with Might on A.
TEST(scenario_script, implied_condition_damage_values_each_application_up_to_its_removal)
{
    const char* head = "player A self\nplayer C\nnpc B species 1 hostile\n"
                       "skill 736 condition Bleeding\nskill 737 condition Burning\nskill 740 boon Might\n"
                       "fact 736 ref12 linear 10 attribute 0.5\nfact 740 6 constant 20\n"
                       "at 1000 buff A B skill 736 duration 3000 stack 1\n";
    struct {
        const char* steps;
        f32 most;
    } cases[] = {
        {"", 30.0f},
        {"at 2200 remove B skill 736\n", 12.0f},
        {"at 2200 remove B skill 737\n", 30.0f},
        {"at 2200 remove A skill 736\n", 30.0f},
        {"at 500 remove B skill 736\n", 30.0f},
        {"at 4500 remove B skill 736\n", 30.0f},
        {"at 1800 remove B skill 736\nat 2200 remove B skill 736\n", 8.0f},
        // The removal before the second application is not the second's.
        {"at 1800 remove B skill 736\nat 5000 buff A B skill 736 duration 3000 stack 2\n"
         "at 6200 remove B skill 736\n",
         8.0f + 12.0f},
        {"at 1800 remove B skill 736\nat 5000 buff A B skill 736 duration 3000 stack 2\n", 8.0f + 30.0f},
        {"at 0 buff C A skill 740 duration 60000 stack 3\n", 60.0f},
        {"at 0 buff C A skill 740 duration 60000 stack 3\nat 900 remove A skill 740\n", 30.0f},
        {"at 0 buff C A skill 740 duration 60000 stack 3\nat 1800 remove A skill 740\n", 60.0f},
        {"at 4500 buff C A skill 740 duration 60000 stack 3\n", 30.0f},
        {"at 0 buff A C skill 740 duration 60000 stack 3\n", 30.0f},
    };
    for (auto c : cases) {
        scenario s;
        std::string error;
        ASSERT_TRUE(scenario_parse(std::string(head) + c.steps, &s, &error)) << error;
        f32 least = -1.0f;
        f32 most = scenario_implied_condition_damage(&s, scenario_agent_index(&s, "A"), &least);
        EXPECT_NEAR(most, c.most, 0.01f) << c.steps;
        EXPECT_GE(least, 0.0f) << c.steps;
        EXPECT_LT(least, most) << c.steps;
    }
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
        // A condition's ticks are not reported: the system's estimates of
        // the applications stand for them (added by the caller).
        case ACT_HIT:
        case ACT_HEAL: {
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

// The log of a save job as the file holds it.
evtc_read_log saved_log(log_save_context* job)
{
    std::wstring path = test_file_path(L"scenario.evtc");
    FILE* f = _wfopen(path.c_str(), L"wb+");
    if (!f)
        return evtc_read_log{};
    evtc_write(f, job);
    fclose(f);
    evtc_read_log log = evtc_read(test_file_read(path.c_str()));
    DeleteFileW(path.c_str());
    return log;
}

TEST_F(scenario_fight, the_squad_fight_gives_each_player_the_totals_of_the_script)
{
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_load(scenario_file("squad_fight.txt").c_str(), &s, &error)) << error;
    scenario_run run;
    ASSERT_TRUE(scenario_play(&s, &run, &error)) << error;

    std::map<u32, expected_stats> expected = expected_from_script(s);
    ASSERT_EQ(expected.size(), 4u) << "the four players act";
    // The players' conditions on the boss: their estimates add to the damage
    // they dealt to non-player characters, at what the script implies: each
    // application valued for the seconds it stayed on, less at most the last
    // second a removal dropped (an estimate of the first second alone, or
    // one counted twice, falls outside).
    for (auto& [index, want] : expected) {
        const char* name = s.agents[index].name.c_str();
        f32 least = 0.0f, most = scenario_implied_condition_damage(&s, index, &least);
        EXPECT_GE(run.estimates[index], least - 1.0f) << name << ": within one merged rounding";
        EXPECT_LE(run.estimates[index], most + 1.0f) << name << ": within one merged rounding";
        f32 base[ATTRIBUTE_COUNT], implied_base[ATTRIBUTE_COUNT];
        agent_sheet_read(run.records[index], SHEET_BASE, base);
        scenario_implied_base(&s, index, implied_base);
        for (u32 k = 0; k < ATTRIBUTE_COUNT; k++)
            EXPECT_EQ(base[k], implied_base[k]) << name << " attribute " << k;
    }
    EXPECT_GT(run.estimates[scenario_agent_index(&s, "Alice")], 100.0f) << "the script bleeds and burns";
    for (auto& [pair, value] : run.estimate_pairs) {
        auto [source, target] = pair;
        ASSERT_NE(target, SCENARIO_NONE);
        u32 payer = counted_player(s, source);
        if (payer != SCENARIO_NONE)
            expected[payer].dealt[kind_part(s.agents[target].kind)] += value;
        if (s.agents[target].kind == AGENT_KIND_PLAYER)
            expected[target].taken[kind_part(s.agents[source].kind)] += value;
    }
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

    // The log carries a kind 30 record per buff it uses and a kind 31 record
    // per modifier of each, and no note of an incomplete simulation.
    evtc_read_log log = saved_log(run.saved[0]);
    ASSERT_TRUE(log.ok) << log.error;
    std::map<u32, u32> kind31;
    std::map<u32, const evtc_read_event*> kind30;
    bool incomplete = false;
    for (const evtc_read_event& e : log.events) {
        if (e.kind == 30)
            kind30[e.skill_id] = &e;
        if (e.kind == 31)
            kind31[e.skill_id]++;
        if (e.kind == 36 && std::string((const char*)e.raw) == "sim incomplete")
            incomplete = true;
    }
    EXPECT_FALSE(incomplete);
    for (u32 buff : {740u, 717u, 725u, 736u, 737u})
        EXPECT_TRUE(kind30.count(buff)) << buff;
    EXPECT_EQ(kind31[740], 1u) << "Might's one fact";
    EXPECT_EQ(kind31[736], 1u);
    EXPECT_EQ(kind31[717], 3u) << "room for Protection's three traited facts, one made";
    ASSERT_TRUE(kind30.count(736));
    EXPECT_EQ(kind30[736]->raw[59], 2) << "the condition class";
    for (const evtc_read_event& e : log.events)
        if (e.kind == 31 && e.skill_id == 736) {
            f32 v[6];
            memcpy(v, e.raw, sizeof v);
            EXPECT_EQ(v[0], 2.0f) << "formula kind: linear";
            EXPECT_EQ(v[1], 112.0f) << "the raw timed-damage type";
            EXPECT_EQ(v[3], 2.0f);
            EXPECT_EQ(v[4], 0.25f);
            EXPECT_FLOAT_EQ(v[5], 0.06f);
        }
    for (const evtc_read_event& e : log.events)
        if (e.kind == 31 && e.skill_id == 717 && e.raw[0] == 40) {
            f32 v[4];
            memcpy(v, e.raw, sizeof v);
            EXPECT_EQ(v[1], 1.0f) << "to slot 1";
            EXPECT_EQ(v[2], 3.0f) << "from slot 3";
            EXPECT_FLOAT_EQ(v[3], 0.1f);
        }

    scenario_end(&run);
}

// Without the reference skills in the game's content, the simulation cannot
// tell its kinds, and the log says so.
TEST_F(scenario_fight, without_the_reference_skills_the_log_notes_an_incomplete_simulation)
{
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_load(scenario_file("squad_fight.txt").c_str(), &s, &error)) << error;
    s.references = false;
    scenario_run run;
    ASSERT_TRUE(scenario_play(&s, &run, &error)) << error;
    ASSERT_EQ(run.saved.size(), 1u);
    evtc_read_log log = saved_log(run.saved[0]);
    ASSERT_TRUE(log.ok) << log.error;
    u32 notes = 0;
    for (const evtc_read_event& e : log.events)
        if (e.kind == 36 && std::string((const char*)e.raw) == "sim incomplete")
            notes++;
    EXPECT_EQ(notes, 1u);
    for (u32 i = 0; i < s.agents.size(); i++)
        EXPECT_EQ(run.estimates[i], 0.0f) << s.agents[i].name << ": nothing is timed damage";
    scenario_end(&run);
}

// A condition's ticks as the game reports them: to no combat site or
// message, so the figures hold the system's own estimate of each
// application and none of the ticks' amounts; a tick that shows the own
// player (dealt or taken) is the game's combat text about it, and the message
// log's local channel has its line.
TEST_F(scenario_fight, condition_ticks_reach_the_figures_only_as_the_estimate_and_the_own_combat_text)
{
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_parse("map pve\nskill 7 plain Strike\nskill 736 condition Bleeding\n"
                               "fact 736 ref12 linear 10 attribute 0.1\n"
                               "player A self squad 1 profession 1 at 0 0 0\n"
                               "player B squad 1 profession 6 at 50 0 0\n"
                               "npc Boss species 15438 mark 1 hostile health 500000 at 0 300 0 called Vale Guardian\n"
                               "at 100 enter A B Boss\nat 200 hit A Boss 1000 skill 7\n"
                               "at 300 buff A Boss skill 736 duration 3000 stack 1\n"
                               "at 300 buff B Boss skill 736 duration 3000 stack 2\n"
                               "at 1300 tick A Boss 401 skill 736\nat 1300 tick B Boss 502 skill 736\n"
                               "at 1500 buff Boss A skill 736 duration 2000 stack 3\n"
                               "at 2500 tick Boss A 603 skill 736\n"
                               "at 4000 hit B Boss 100 skill 7\nat 5000 exit A B Boss\nuntil 5500\n",
                               &s, &error))
        << error;
    scenario_run run;
    ASSERT_TRUE(scenario_play(&s, &run, &error)) << error;
    u32 a = scenario_agent_index(&s, "A"), b = scenario_agent_index(&s, "B"), boss = scenario_agent_index(&s, "Boss");
    struct {
        u32 player;
        f32 strikes;
    } dealers[] = {{a, 1000.0f}, {b, 100.0f}};
    for (auto d : dealers) {
        const char* name = s.agents[d.player].name.c_str();
        f32 estimate = run.estimate_pairs[{d.player, boss}];
        f32 least = 0.0f, most = scenario_implied_condition_damage(&s, d.player, &least);
        EXPECT_GE(estimate, least - 1.0f) << name;
        EXPECT_LE(estimate, most + 1.0f) << name;
        EXPECT_GT(estimate, 0.0f) << name;
        agent_stat_block block;
        agent_stats_totals(run.records[d.player], nullptr, &block);
        EXPECT_EQ(block.f[STAT_FIELD_DAMAGE_DEALT + 1 + 1], d.strikes + estimate) << name << ": strikes and estimate";
    }
    f32 taken = run.estimate_pairs[{boss, a}];
    EXPECT_GT(taken, 0.0f) << "the boss's Bleeding on A, valued";
    agent_stat_block block;
    agent_stats_totals(run.records[a], nullptr, &block);
    EXPECT_EQ(block.f[STAT_FIELD_DAMAGE_TAKEN + 1 + 1], taken) << "A takes the estimate, not the tick";

    // The combat text: A's tick and the boss's on A, not B's.
    std::vector<std::string> local = fake_log_lines(LOG_CHANNEL_LOCAL);
    u32 shown[3] = {};
    for (const std::string& line : local)
        for (u32 k = 0; k < 3; k++)
            shown[k] += line.find(">" + std::to_string(401 + 101 * k) + "</c> with") != std::string::npos;
    EXPECT_EQ(shown[0], 1u) << "A's own tick";
    EXPECT_EQ(shown[1], 0u) << "B's tick is no text of the own player's";
    EXPECT_EQ(shown[2], 1u) << "the tick A takes";
    scenario_end(&run);
}

// A player who joins mid-fight: the system knows no agent of it before
// its join, then finds it in the squad with its subgroup, counts its
// strikes and writes it into the fight's log beside those who were there
// from the start.
TEST_F(scenario_fight, a_player_who_joins_mid_fight_is_counted_from_its_join_and_logged)
{
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_parse("map pve\nsetting boss_encounter_saving 1\nsetting minimum_log_duration 2\n"
                               "skill 7 plain Strike\n"
                               "player A self squad 1 profession 1 at 0 0 0\n"
                               "player B squad 3 profession 6 at 50 0 0\n"
                               "npc Boss species 15438 mark 1 hostile health 500000 at 0 300 0 called Vale Guardian\n"
                               "at 100 enter A Boss\nat 200 hit A Boss 1000 skill 7\n"
                               "at 3000 join B\nat 3100 enter B\n"
                               "at 3200 hit B Boss 700 skill 7\nat 3700 hit B Boss 800 skill 7 crit\n"
                               "at 5000 hit A Boss 1000 skill 7\n"
                               "at 6000 exit A B Boss\nuntil 6500\n",
                               &s, &error))
        << error;
    u32 b = scenario_agent_index(&s, "B");
    scenario_run run;
    ASSERT_TRUE(scenario_build(&s, &run, &error)) << error;
    bool seen_before = false;
    size_t next = 0;
    for (; next < s.steps.size() && s.steps[next].action != ACT_JOIN; next++) {
        scenario_advance(&run, s.steps[next].at);
        scenario_perform(&run, s.steps[next]);
        seen_before |= run.records[b] != nullptr;
    }
    EXPECT_FALSE(seen_before) << "no agent before the join";
    for (; next < s.steps.size(); next++) {
        scenario_advance(&run, s.steps[next].at);
        scenario_perform(&run, s.steps[next]);
    }
    scenario_advance(&run, s.until);
    scenario_finish(&run);

    agent* joined = run.records[b];
    ASSERT_NE(joined, nullptr);
    EXPECT_TRUE(joined->in_squad) << "the squad's polling found it";
    EXPECT_EQ(joined->subgroup, 3u);
    agent_stat_block block;
    agent_stats_totals(joined, nullptr, &block);
    EXPECT_EQ(block.f[STAT_FIELD_DAMAGE_DEALT + 1 + 1], 1500.0f) << "its strikes after the join";

    ASSERT_EQ(run.saved.size(), 1u);
    evtc_read_log log = saved_log(run.saved[0]);
    ASSERT_TRUE(log.ok) << log.error;
    bool logged = false;
    for (const evtc_read_agent& a : log.agents)
        if (a.name == "B")
            logged = a.squad_flag == 2 && a.subgroup == "3" && (a.account == ":B.1234" || a.account == "B.1234");
    EXPECT_TRUE(logged) << "B in the log as a squad member of subgroup 3 with its account";
    scenario_end(&run);
}

// Players who leave mid-fight: an outsider who struck the boss, and a squad
// member whose place a joining player takes. Each keeps its row in the
// fight's log under its own name (the outsider's name comes from the game's
// text, asked for when the system first sets the player up), the member its
// account, subgroup and figures up to its leave, and the joiner finds its own
// subgroup in the squad the leaver left.
TEST_F(scenario_fight, players_who_leave_mid_fight_keep_their_names_rows_and_figures)
{
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_parse("map 1154\nsetting boss_encounter_saving 1\nsetting minimum_log_duration 2\n"
                               "skill 7 plain Strike\n"
                               "player A self squad 1 profession 1 at 0 0 0\n"
                               "player B squad 2 profession 6 at 50 0 0\n"
                               "player C squad 3 profession 2 at 60 0 0\n"
                               "player D profession 3 at 300 300 0\n"
                               "npc Boss species 15438 mark 1 hostile health 500000 at 0 300 0 called Vale Guardian\n"
                               "at 100 enter A B D Boss\nat 200 hit A Boss 1000 skill 7\n"
                               "at 300 hit B Boss 600 skill 7\nat 400 hit D Boss 1200 skill 7\n"
                               "at 900 hit B Boss 400 skill 7 crit\n"
                               "at 1500 leave D\nat 2000 leave B\n"
                               "at 3000 join C\nat 3100 enter C\nat 3200 hit C Boss 700 skill 7\n"
                               "at 5000 hit A Boss 1000 skill 7\n"
                               "at 6000 exit A C Boss\nuntil 6500\n",
                               &s, &error))
        << error;
    u32 b = scenario_agent_index(&s, "B"), c = scenario_agent_index(&s, "C");
    scenario_run run;
    ASSERT_TRUE(scenario_build(&s, &run, &error)) << error;
    u8 leaver_identity[16];
    memcpy(leaver_identity, (const void*)(run.fakes[b]->player + FAKE_PLAYER_IDENTITY_FIELD), sizeof leaver_identity);
    for (const scenario_step& step : s.steps) {
        scenario_advance(&run, step.at);
        scenario_perform(&run, step);
    }
    scenario_advance(&run, s.until);
    scenario_finish(&run);

    // The leaver's statistics wait in its departed record: what it dealt
    // before it left.
    departed_agent* departed = departed_agent_find(&g_combat, leaver_identity);
    ASSERT_NE(departed, nullptr) << "B's departed record";
    EXPECT_EQ(departed->stats.f[STAT_FIELD_DAMAGE_DEALT + 1 + 1], 1000.0f) << "B's strikes up to its leave";
    ASSERT_NE(run.records[c], nullptr);
    EXPECT_EQ(run.records[c]->subgroup, 3u) << "the joiner's own entry in the squad B left";

    ASSERT_EQ(run.saved.size(), 1u);
    evtc_read_log log = saved_log(run.saved[0]);
    ASSERT_TRUE(log.ok) << log.error;
    std::map<std::string, const evtc_read_agent*> rows;
    for (const evtc_read_agent& a : log.agents)
        rows[a.name] = &a;
    ASSERT_TRUE(rows.count("D")) << "the outsider's row under its name";
    EXPECT_EQ(rows["D"]->squad_flag, 1) << "outside the squad";
    EXPECT_EQ(rows["D"]->class_id, 3u);
    for (const char* name : {"B", "C"}) {
        ASSERT_TRUE(rows.count(name)) << name;
        const evtc_read_agent& row = *rows[name];
        EXPECT_EQ(row.squad_flag, 2) << name;
        EXPECT_EQ(row.account, std::string(name) + ".1234") << name;
        EXPECT_EQ(row.subgroup, name == std::string("B") ? "2" : "3") << name;
    }
    // The member's strikes are in the log up to its removal, none after.
    u64 serial = rows["B"]->serial, removed = 0;
    i64 damage = 0;
    for (const evtc_read_event& e : log.events) {
        if (e.kind == KIND_AGENT_REMOVED && e.src == serial)
            removed = e.time;
        if (e.kind == 0 && e.src == serial && e.buff == 0 && e.activation == 0) {
            damage += e.value;
            EXPECT_EQ(removed, 0u) << "B strikes after its removal";
        }
    }
    EXPECT_NE(removed, 0u) << "B's removal";
    EXPECT_EQ(damage, 1000);
    scenario_end(&run);
}

} // namespace
