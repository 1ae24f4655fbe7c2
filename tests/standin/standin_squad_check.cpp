// Reads the .zevtc the stand-in's squad fight was saved as
// (standin_squad_test.sh) the way an outside reader of such logs would, and
// checks it against the script it was played from: every player of the
// squad with its account and subgroup (those who joined mid-fight among
// them), the boss's maximum health, each
// player's attribute columns as its gear, upgrades and traits imply (the
// log's columns say whether a player is near the squad's best), each
// player's strike damage on the boss equal to the sum of its scripted hits
// and its condition damage there what its applications imply (the game
// reports no condition's ticks: the system values each application itself,
// check_condition_damage); a member leaving and a player joining mid-fight
// as the log records them (check_squad_changes); and the outsider's row
// under its name.
//
//   standin_squad_check.exe <file.zevtc> <script.txt>     exit 0 when all is there
#include "combat/agent.h"
#include "scenario/scenario.h"
#include "support/evtc_reader.h"
#include "support/zip_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#define BOSS_SPECIES 15438
// The EVTC state change that carries an agent's maximum health (dst).
#define KIND_MAX_HEALTH 12
// An agent's arrival and removal.
#define KIND_ARRIVAL 6
#define KIND_REMOVAL 7
// The columns of a player's row: attribute 2 above the players' 1000, then
// attributes 7, 5 and 6.
#define PLAYER_ATTRIBUTE_BASE 1000
// Strike results with damage: normal, critical, glancing.
#define RESULT_GLANCE_IN_LOG 2

static int failures;
static void check(bool ok, const std::string& what)
{
    printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    if (!ok)
        failures++;
}

static std::string narrow(const wchar_t* w)
{
    std::string s;
    for (; *w; w++)
        s += (char)(*w < 128 ? *w : '?');
    return s;
}

// The squad's changes in mid-fight, from the log's own records: a member who
// left (its removal, kind 7) strikes no more after it, a player who joined
// (its arrival, kind 6) none before it, and counting each squad row from its
// arrival (or the start) to its removal (or the end), the squad never holds
// more than the game's 50. Which players left and joined comes from the
// script.
#define SQUAD_MAX 50

static void check_squad_changes(const scenario& script, const evtc_read_log& log)
{
    std::vector<bool> left(script.agents.size(), false);
    for (const scenario_step& s : script.steps)
        if (s.action == ACT_LEAVE && script.agents[s.target].squad)
            left[s.target] = true;
    std::map<u64, const evtc_read_agent*> squad_rows;
    for (const evtc_read_agent& a : log.agents)
        if (a.squad_flag == 2)
            squad_rows[a.serial] = &a;
    std::map<u64, u64> arrived, removed;
    for (const evtc_read_event& e : log.events) {
        if (!squad_rows.count(e.src))
            continue;
        if (e.kind == KIND_ARRIVAL && !arrived.count(e.src))
            arrived[e.src] = e.time;
        if (e.kind == KIND_REMOVAL && !removed.count(e.src))
            removed[e.src] = e.time;
    }
    u32 leavers = 0, joiners = 0;
    for (u32 i = 0; i < script.agents.size(); i++) {
        const scenario_agent& d = script.agents[i];
        if (!left[i] && !d.joins)
            continue;
        const evtc_read_agent* row = nullptr;
        for (auto& r : squad_rows)
            row = r.second->name == d.name ? r.second : row;
        if (!row) {
            check(false, d.name + ", who " + (d.joins ? "joined" : "left") + " mid-fight, has a squad row");
            continue;
        }
        u64 serial = row->serial;
        bool before_arrival = false, after_removal = false;
        for (const evtc_read_event& e : log.events) {
            if (e.kind != 0 || e.src != serial || e.buff || e.activation)
                continue;
            before_arrival |= arrived.count(serial) && e.time < arrived[serial];
            after_removal |= removed.count(serial) && e.time > removed[serial];
        }
        if (left[i]) {
            leavers++;
            check(removed.count(serial) && !after_removal,
                  d.name + " leaves mid-fight (its removal in the log) and strikes no more after it");
        }
        if (d.joins) {
            joiners++;
            check(arrived.count(serial) && !before_arrival,
                  d.name + " arrives mid-fight (its arrival in the log) and strikes no sooner");
        }
    }
    check(leavers > 0 && joiners > 0, "the script has a member who leaves and a player who joins");
    // +1 at each arrival, -1 at each removal, in time order (a removal first
    // at the same time): the most squad members present at once.
    std::vector<std::pair<u64, i32>> changes;
    i32 present = 0;
    for (auto& r : squad_rows) {
        if (arrived.count(r.first))
            changes.push_back({arrived[r.first], 1});
        else
            present++;
        if (removed.count(r.first))
            changes.push_back({removed[r.first], -1});
    }
    std::sort(changes.begin(), changes.end());
    i32 most = present;
    for (auto& c : changes) {
        present += c.second;
        most = present > most ? present : most;
    }
    check(most > 0 && most <= SQUAD_MAX, "at most " + std::to_string(SQUAD_MAX) + " in the squad at once (" +
                                             std::to_string(most) + ")");
}

// The condition damage of each player on the boss: the log's buff ticks,
// the system's values of the player's applications, within what the script
// implies for them (each application valued for the seconds it stays on, at
// the player's condition damage with and without its boons). A tick
// reported as well would add its amount, far above the most.
static void check_condition_damage(const scenario& script, const evtc_read_log& log, u64 boss,
                                   const std::map<u64, u32>& player_of_serial)
{
    std::map<u32, f64> logged;
    for (const evtc_read_event& e : log.events) {
        auto p = player_of_serial.find(e.src);
        bool tick = e.kind == 0 && e.activation == 0 && e.buff_remove == 0 && e.buff == 1 && e.value == 0;
        if (tick && e.dst == boss && p != player_of_serial.end())
            logged[p->second] += e.buff_damage;
    }
    u32 within = 0, players = 0;
    for (auto& p : player_of_serial) {
        u32 index = p.second;
        f32 least = 0.0f, most = scenario_implied_condition_damage(&script, index, &least);
        if (most <= 0.0f)
            continue;
        players++;
        bool ok = logged[index] > 0 && logged[index] >= least - 1.0 && logged[index] <= most + 1.0;
        within += ok;
        char line[256];
        snprintf(line, sizeof line, "%s's condition damage on the boss: log %.0f, script %.1f to %.1f",
                 script.agents[index].name.c_str(), logged[index], (f64)least, (f64)most);
        check(ok, line);
    }
    check(players > 0 && within == players, "each condition player's condition damage on the boss as its "
                                              "applications imply (" +
                                                  std::to_string(within) + " of " + std::to_string(players) + ")");
}

// A player outside the squad who took part keeps its row under its own name
// (the game's text of its character's name code), marked as no member.
static void check_outsiders(const scenario& script, const evtc_read_log& log)
{
    for (const scenario_agent& d : script.agents) {
        if (d.kind != AGENT_KIND_PLAYER || d.squad)
            continue;
        bool named = false;
        for (const evtc_read_agent& a : log.agents)
            named |= a.name == d.name && a.squad_flag == 1 && a.class_id == d.profession;
        check(named, d.name + ", a player outside the squad, has a row under its name");
    }
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        printf("usage: standin_squad_check <file.zevtc> <script.txt>\n");
        return 2;
    }
    scenario script;
    std::string error;
    if (!scenario_load(narrow(argv[2]).c_str(), &script, &error)) {
        printf("FAIL: the script: %s\n", error.c_str());
        return 1;
    }
    bool ok = false;
    std::vector<zip_entry_read> entries = zip_read_all(argv[1], &ok);
    check(ok && entries.size() == 1, "one entry in the archive, its CRC good");
    if (entries.empty())
        return 1;
    evtc_read_log log = evtc_read(entries[0].bytes);
    check(log.ok, "the log reads: " + log.error);
    check(log.target_species == BOSS_SPECIES, "the boss is the log's target");

    // The squad's players of the script, by name.
    std::map<std::string, u32> squad;
    for (u32 i = 0; i < script.agents.size(); i++)
        if (script.agents[i].kind == AGENT_KIND_PLAYER && script.agents[i].squad)
            squad[script.agents[i].name] = i;

    // The log's player columns are relative to the squad: each is 10 where
    // the player's value is within 1.5 of the best among the players
    // (toughness above 1000 at least 9, the others at least 71), else 0.
    // The values are what each player's gear, upgrades and traits imply.
    std::map<std::string, std::array<i32, 4>> implied;
    std::array<i32, 4> best = {9, 71, 71, 71};
    for (auto& p : squad) {
        f32 base[21];
        scenario_implied_base(&script, p.second, base);
        std::array<i32, 4> v = {(i32)lroundf(base[2]) - PLAYER_ATTRIBUTE_BASE, (i32)lroundf(base[7]),
                                (i32)lroundf(base[5]), (i32)lroundf(base[6])};
        implied[p.first] = v;
        for (u32 k = 0; k < 4; k++)
            best[k] = v[k] > best[k] ? v[k] : best[k];
    }

    // Who joins mid-fight: the game made its agent only then.
    std::vector<std::string> joiners;
    for (const scenario_agent& d : script.agents)
        if (d.joins)
            joiners.push_back(d.name);
    std::map<std::string, bool> joined_right;

    std::map<u64, u32> player_of_serial;

    u64 boss = 0;
    u32 players_in_squad = 0, with_accounts = 0, right_subgroups = 0, attributes_nonzero = 0, attributes_right = 0;
    for (const evtc_read_agent& a : log.agents) {
        if (a.class_id == BOSS_SPECIES)
            boss = a.serial;
        auto found = squad.find(a.name);
        if (found == squad.end() || a.squad_flag != 2)
            continue;
        const scenario_agent& d = script.agents[found->second];
        players_in_squad++;
        player_of_serial[a.serial] = found->second;
        with_accounts += a.account == d.name + ".1234" || a.account == ":" + d.name + ".1234";
        right_subgroups += a.subgroup == std::to_string(d.subgroup);
        if (d.joins)
            joined_right[d.name] = (a.account == d.name + ".1234" || a.account == ":" + d.name + ".1234") &&
                                   a.subgroup == std::to_string(d.subgroup);
        const std::array<i32, 4>& v = implied[a.name];
        i32 expected[4];
        for (u32 k = 0; k < 4; k++)
            expected[k] = (f32)best[k] / (v[k] < 1 ? 1.0f : (f32)v[k]) > 1.5f ? 0 : 10;
        const i32 got[4] = {a.column_a, a.column_b, a.column_c, a.column_d};
        bool equal = true, nonzero = false;
        for (u32 k = 0; k < 4; k++) {
            equal &= got[k] == expected[k];
            nonzero |= got[k] != 0;
        }
        attributes_nonzero += nonzero;
        attributes_right += equal;
        if (!equal) {
            char line[256];
            snprintf(line, sizeof line, "%s's attribute columns %d %d %d %d are %d %d %d %d (its values %d %d %d %d)",
                     d.name.c_str(), got[0], got[1], got[2], got[3], expected[0], expected[1], expected[2],
                     expected[3], v[0], v[1], v[2], v[3]);
            check(false, line);
        }
    }
    check(players_in_squad == squad.size(), "all " + std::to_string(squad.size()) + " players of the squad (found " +
                                                std::to_string(players_in_squad) + ")");
    for (const std::string& name : joiners)
        check(joined_right[name], name + ", who joined mid-fight, is in the log as a squad member with its account "
                                          "and subgroup");
    check(!joiners.empty(), "the script has a player who joins mid-fight");
    check(with_accounts == squad.size(), "each player's account (" + std::to_string(with_accounts) + ")");
    check(right_subgroups == squad.size(), "each player's subgroup (" + std::to_string(right_subgroups) + ")");
    check(attributes_right == squad.size(), "each player's attribute columns as its gear implies (" +
                                                std::to_string(attributes_right) + ")");
    // Every player of this squad is among the best in one of the four.
    check(attributes_nonzero == squad.size(),
          "attribute columns that are not 0 (" + std::to_string(attributes_nonzero) + " players)");
    check(boss != 0, "the boss is in the agent table");

    f32 boss_health = 0;
    for (const scenario_agent& d : script.agents)
        if (d.species == BOSS_SPECIES)
            boss_health = d.health;
    bool max_health = false;
    for (const evtc_read_event& e : log.events)
        max_health |= e.kind == KIND_MAX_HEALTH && e.src == boss && e.dst == (u64)boss_health;
    check(max_health, "the boss's maximum health " + std::to_string((u64)boss_health));

    // Damage per player on the boss: the log's strikes beside the script's
    // hits (its ticks reach no message); breakbar and crowd-control results
    // carry no damage.
    std::map<u32, i64> scripted, logged;
    for (const scenario_step& s : script.steps)
        if (s.action == ACT_HIT && s.source < script.agents.size() && squad.count(script.agents[s.source].name) &&
            s.target < script.agents.size() && script.agents[s.target].species == BOSS_SPECIES)
            scripted[s.source] += s.amount;
    for (const evtc_read_event& e : log.events) {
        bool strike = e.kind == 0 && e.activation == 0 && e.buff_remove == 0 && e.buff == 0 &&
                      e.result <= RESULT_GLANCE_IN_LOG;
        auto p = player_of_serial.find(e.src);
        if (strike && e.dst == boss && p != player_of_serial.end())
            logged[p->second] += e.value + e.buff_damage;
    }
    u32 equal = 0;
    for (auto& s : scripted) {
        if (logged[s.first] == s.second) {
            equal++;
            continue;
        }
        check(false, script.agents[s.first].name + "'s strikes on the boss: log " + std::to_string(logged[s.first]) +
                         ", script " + std::to_string(s.second));
    }
    check(!scripted.empty() && equal == scripted.size(),
          "each player's strike damage on the boss as scripted (" + std::to_string(equal) + " of " +
              std::to_string(scripted.size()) + ")");
    check_condition_damage(script, log, boss, player_of_serial);
    check_squad_changes(script, log);
    check_outsiders(script, log);
    printf("%zu agents, %zu skills, %zu events\n", log.agents.size(), log.skills.size(), log.events.size());
    return failures ? 1 : 0;
}
