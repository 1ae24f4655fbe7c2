#include "scenario/scenario.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/pool.h"
#include "stats/agent_stats.h"
#include "stats/fight_records.h"

#include <cstdio>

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
