#include "scenario/scenario.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/pool.h"
#include "stats/agent_stats.h"
#include "stats/fight_records.h"
#include "fake_game/fake_attributes.h"
#include "stats/attributes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

void buff_add(scenario_figures* f, u32 skill, i32 duration)
{
    for (scenario_buff_figure& b : f->buffs)
        if (b.skill == skill) {
            b.applications++;
            b.duration_ms += duration > 0 ? (u64)duration : 0;
            return;
        }
    f->buffs.push_back({skill, 1, duration > 0 ? (u64)duration : 0});
}

void pool_figures(const agent* a, pool* events, scenario_figures* f)
{
    pool_lock(events);
    pool_iter it;
    for (auto* e = (combat_event*)pool_first(events, &it); e; e = (combat_event*)pool_next(events, &it)) {
        f->events++;
        bool mine = e->src == a->serial;
        if (e->category == CATEGORY_BUFF_APPLY && mine) {
            buff_add(f, e->skill_id, e->value);
            continue;
        }
        f32 d = (f32)event_health_damage(e);
        if (d == 0.0f)
            continue;
        if (mine && e->attitude == ATTITUDE_FOE)
            f->damage += d;
        else if (mine && e->attitude == ATTITUDE_FRIEND)
            f->healing += d;
        if (e->dst == a->serial && e->attitude == ATTITUDE_FOE) {
            f->taken += d;
            if (e->category == CATEGORY_DIRECT_HIT && e->shield)
                f->barrier += (f32)e->overstack;
        }
    }
    pool_unlock(events);
}

// The player's own event history: every event the statistics took for it,
// oriented for it, from its archived fights (oldest first) and the events
// since. Minion events were taken with the player as source.
void history_figures(agent* a, scenario_figures* f)
{
    std::vector<pool*> pools;
    agent_lock(a);
    for (agent_fight_record* r = a->fight_records; r; r = r->older)
        pools.insert(pools.begin(), r->events);
    pools.push_back(a->events);
    for (pool* events : pools)
        if (events)
            pool_figures(a, events, f);
    agent_unlock(a);
}

const char* skill_name_of(const scenario* s, u32 id, char* digits, u32 size)
{
    for (const scenario_skill& k : s->skills)
        if (k.id == id && !k.name.empty())
            return k.name.c_str();
    snprintf(digits, size, "%u", id);
    return digits;
}

} // namespace

std::vector<scenario_figures> scenario_player_figures(const scenario* s, const scenario_run* run)
{
    std::vector<scenario_figures> out;
    for (size_t i = 0; i < s->agents.size() && i < run->records.size(); i++) {
        const scenario_agent& d = s->agents[i];
        agent* a = run->records[i];
        if (d.kind != AGENT_KIND_PLAYER || !a)
            continue;
        scenario_figures f;
        f.name = d.name;
        agent_stat_block totals;
        agent_stats_totals(a, nullptr, &totals);
        f.dealt_total = totals.f[STAT_FIELD_DAMAGE_DEALT];
        f.taken_total = totals.f[STAT_FIELD_DAMAGE_TAKEN];
        f.breakbar = totals.f[STAT_FIELD_BREAKBAR];
        f.crowd_control = totals.f[STAT_FIELD_CROWD_CONTROL];
        f.cleanses = totals.f[STAT_FIELD_CLEANSES];
        f.strips = totals.f[STAT_FIELD_STRIPS];
        f.downs = totals.f[STAT_FIELD_DOWNS];
        f.kills = totals.f[STAT_FIELD_KILLS];
        history_figures(a, &f);
        out.push_back(f);
    }
    return out;
}

std::string scenario_figures_text(const scenario* s, const std::vector<scenario_figures>& figures)
{
    std::string out;
    char line[512];
    for (const scenario_figures& f : figures) {
        snprintf(line, sizeof line,
                 "%-8s damage %8.0f  healing %7.0f  taken %7.0f  barrier %5.0f | stat block: dealt %8.0f "
                 "taken %7.0f breakbar %4.0f cc %2.0f cleanses %2.0f strips %2.0f downs %2.0f kills %2.0f | "
                 "%u events\n",
                 f.name.c_str(), f.damage, f.healing, f.taken, f.barrier, f.dealt_total, f.taken_total, f.breakbar,
                 f.crowd_control, f.cleanses, f.strips, f.downs, f.kills, f.events);
        out += line;
        if (f.buffs.empty())
            continue;
        out += "         buffs applied:";
        for (const scenario_buff_figure& b : f.buffs) {
            char digits[16];
            snprintf(line, sizeof line, " %s x%u (%.1f s)", skill_name_of(s, b.skill, digits, sizeof digits),
                     b.applications, (double)b.duration_ms / 1000.0);
            out += line;
        }
        out += "\n";
    }
    return out;
}

// ---- what the script implies for the attribute model ------------------------------------

namespace {

// The attribute index of the game's fixed fact types (-1: none), as the
// fact model maps them.
int fixed_type_index(u32 type)
{
    static const int index_of[22] = {-1, 10, -1, -1, 7, 7, 6, 6, 8, 8, 4, 4, 5, 5, 0, 0, 1, 1, 2, 2, 3, 3};
    return type < 22 ? index_of[type] : -1;
}

// The constant facts of a skill with a fixed type, into out.
void constant_facts(const scenario* s, u32 skill, f32* out)
{
    for (const scenario_fact& f : s->facts) {
        if (f.skill != skill || f.kind != FAKE_KIND_CONSTANT || f.mode)
            continue;
        int index = fixed_type_index(f.type);
        if (index >= 0)
            out[index] += f.value;
    }
}

// The slots a player's gear is read from: 2 to 13 (the set selector of the
// fake world is not 1, so 6 stands where 1 would) and the hands of its
// weapon set; the slots whose upgrades count towards tiers.
bool slot_read(u32 slot, u32 weapon_set)
{
    if (slot >= 2 && slot <= 13)
        return true;
    return weapon_set == 4 ? (slot == 16 || slot == 17) : (slot == 18 || slot == 19);
}
bool slot_counts_tiers(u32 slot)
{
    return slot == 3 || slot == 4 || slot == 5 || slot == 6 || slot == 7 || slot == 8;
}

} // namespace

void scenario_implied_base(const scenario* s, u32 index, f32* out)
{
    for (u32 i = 0; i < 21; i++)
        out[i] = i <= 3 ? 1000.0f : 0.0f;
    const scenario_agent& d = s->agents[index];
    std::vector<std::pair<u32, u32>> tier_uses; // upgrade, uses
    for (const scenario_gear& g : s->gear) {
        if (g.agent != index || !slot_read(g.slot, d.weapon_set))
            continue;
        for (auto& stat : g.stats)
            out[stat.first] += roundf(g.factor * stat.second);
        for (const scenario_upgrade& u : s->upgrades) {
            if (u.id != g.upgrade)
                continue;
            constant_facts(s, u.skill, out);
            if (!slot_counts_tiers(g.slot))
                continue;
            bool counted = false;
            for (auto& use : tier_uses)
                if (use.first == u.id) {
                    use.second++;
                    counted = true;
                }
            if (!counted)
                tier_uses.push_back({u.id, 1});
        }
    }
    for (auto& use : tier_uses)
        for (const scenario_upgrade& u : s->upgrades)
            if (u.id == use.first)
                for (u32 k = 0; k < use.second && k < u.tiers && k < u.tier_skills.size(); k++)
                    constant_facts(s, u.tier_skills[k], out);
    for (const scenario_trait& t : s->traits)
        if (t.agent == index && t.id < SCENARIO_TRAIT_COUNT)
            constant_facts(s, t.skill, out);
}

// The times each skill is removed from each target, (target, skill) to
// times in the script's (time) order: how long an application stays on is
// then a search, not a walk over the whole script for each application.
using removal_times = std::map<std::pair<u32, u32>, std::vector<u32>>;

static removal_times removals_of(const scenario* s)
{
    removal_times out;
    for (const scenario_step& step : s->steps)
        if (step.action == ACT_REMOVE)
            out[{step.target, step.skill}].push_back(step.at);
    return out;
}

// How long a buff application stays on its target: up to its first removal
// of the skill from that target, else its duration.
static u32 time_on(const removal_times& removals, const scenario_step& apply)
{
    auto found = removals.find({apply.target, apply.skill});
    if (found == removals.end())
        return apply.duration;
    auto next = std::lower_bound(found->second.begin(), found->second.end(), apply.at);
    if (next != found->second.end() && *next - apply.at < apply.duration)
        return *next - apply.at;
    return apply.duration;
}

// The game values a timed buff once a game second for the second that
// follows; a removal drops the second not valued yet.
#define VALUED_SPAN_MS 1000
// The agent tick comes at the replay's next step, and a buff's time counts
// in whole 40 ms game ticks.
#define VALUED_LATE_MS (SCENARIO_TICK_MS + 40)

f32 scenario_implied_condition_damage(const scenario* s, u32 index, f32* least)
{
    f32 base[21];
    scenario_implied_base(s, index, base);
    f32 level = (f32)s->agents[index].level;
    f32 sum = 0.0f, low = 0.0f;
    removal_times removals = removals_of(s);
    // The buffs the player receives, in the script's order, with the time
    // each stays on.
    std::vector<std::pair<const scenario_step*, u32>> received;
    for (const scenario_step& step : s->steps)
        if (step.action == ACT_BUFF && step.target == index)
            received.push_back({&step, time_on(removals, step)});
    for (const scenario_step& step : s->steps) {
        if (step.action != ACT_BUFF || step.source != index)
            continue;
        for (const scenario_fact& f : s->facts) {
            // The timed damage of a condition: its linear fact of the type
            // of skill 736's first fact.
            if (f.skill != step.skill || f.type != fake_fact_type_ref(12) || f.kind != FAKE_KIND_LINEAR)
                continue;
            u32 on = time_on(removals, step);
            f32 rate = level * f.per_level + f.value + base[6] * f.attribute;
            // The source's own buffs add to attribute 6 while they are on:
            // at most each of those it holds during the application counts.
            f32 held[21] = {};
            for (auto& [buff, buff_on] : received) {
                if (buff->at > step.at + on)
                    break;
                if (buff->at + buff_on >= step.at)
                    constant_facts(s, buff->skill, held);
            }
            f32 most = rate + held[6] * f.attribute;
            sum += (f32)((on + 39) / 40 * 40) / 1000.0f * most;
            u32 lost = VALUED_SPAN_MS + VALUED_LATE_MS;
            low += (f32)(on > lost ? on - lost : 0) / 1000.0f * rate;
        }
    }
    if (least)
        *least = low;
    return sum;
}

std::string scenario_attributes_text(const scenario* s, const scenario_run* run)
{
    std::string out;
    char line[512];
    static const u32 shown[] = {0, 1, 2, 3, 5, 6};
    for (size_t i = 0; i < s->agents.size() && i < run->records.size(); i++) {
        agent* a = run->records[i];
        if (s->agents[i].kind != AGENT_KIND_PLAYER || !a)
            continue;
        f32 base[21], implied[21];
        agent_sheet_read(a, SHEET_BASE, base);
        scenario_implied_base(s, (u32)i, implied);
        std::string model, script;
        f32 least = 0.0f, most = scenario_implied_condition_damage(s, (u32)i, &least);
        for (u32 k : shown) {
            snprintf(line, sizeof line, " %u:%.0f", k, base[k]);
            model += line;
            snprintf(line, sizeof line, " %u:%.0f", k, implied[k]);
            script += line;
        }
        snprintf(line, sizeof line,
                 "%-8s base%s | script%s | condition damage estimated %.0f, script %.1f to %.1f\n",
                 s->agents[i].name.c_str(), model.c_str(), script.c_str(), (double)run->estimates[i],
                 (double)least, (double)most);
        out += line;
    }
    return out;
}
