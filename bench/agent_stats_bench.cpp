// The accounting of one event into the statistics, as the worker thread runs
// it for a 50-player squad against 10 targets: each event is accounted for
// its source and its target (two calls), a mix of strikes, buff ticks,
// breakbar hits and all-stacks removals, every call appending its copy to
// the agent's event history. Also the totals formed for display.
#include "bench.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "stats/agent_stats.h"
#include "system/system_start.h"

#include <cstring>

#define SQUAD 50
#define TARGETS 10
#define SKILLS 2000
#define CONDITION_SKILL 736
#define CONDITION_CLASS 3

static u64 sink;

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    system_objects_init();
    history_kinds_fill(&g_combat);
    g_combat.skills = skill_table_alloc(SKILLS);
    g_combat.skill_count = SKILLS;
    g_combat.skills[CONDITION_SKILL].buff_class = CONDITION_CLASS;
    g_combat.skills[CONDITION_SKILL].stacking_kind = 1;
    g_combat.class_refs[CLASS_REF_CONDITION] = CONDITION_CLASS;

    agent* squad[SQUAD];
    agent* targets[TARGETS];
    for (u32 i = 0; i < SQUAD + TARGETS; i++) {
        agent* a = agent_create();
        a->serial = AGENT_SERIAL_FIRST + i;
        a->in_combat = 1;
        if (i < SQUAD) {
            a->kind = AGENT_KIND_PLAYER;
            a->in_squad = 1;
            squad[i] = a;
        } else {
            a->kind = AGENT_KIND_NPC;
            targets[i - SQUAD] = a;
        }
    }

    // The events of the mix, by index: 0-5 strikes, 6 a buff tick, 7 a
    // breakbar hit, 8 a cleanse between squad members, 9 a strike taken.
    auto make = [&](u32 i, combat_event* e, agent** source, agent** target) {
        *e = {};
        agent* player = squad[i % SQUAD];
        agent* foe = targets[(i / SQUAD) % TARGETS];
        u32 kind = i % 10;
        *source = player;
        *target = foe;
        e->time = 1000 + i;
        e->attitude = 1;
        e->all_near = 1;
        e->skill_id = 5000 + i % 64;
        e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_NPC;
        e->src_kind = AGENT_KIND_PLAYER;
        e->dst_kind = AGENT_KIND_NPC;
        e->category = CATEGORY_DIRECT_HIT;
        e->value = 800 + (i & 255);
        if (kind == 6) {
            e->category = CATEGORY_BUFF_TICK;
            e->buff = 1;
            e->buff_damage = e->value;
            e->value = 0;
        } else if (kind == 7) {
            e->category = CATEGORY_BREAKBAR;
            e->result = RESULT_BREAKBAR;
        } else if (kind == 8) {
            *target = squad[(i + 1) % SQUAD];
            e->category = CATEGORY_BUFF_REMOVE;
            e->buff = 1;
            e->buff_remove = 1;
            e->attitude = 0;
            e->skill_id = CONDITION_SKILL;
            e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_PLAYER;
            e->dst_kind = AGENT_KIND_PLAYER;
        } else if (kind == 9) {
            *source = foe;
            *target = player;
            e->kind_mask = KIND_MASK_SRC_NPC | KIND_MASK_DST_PLAYER;
            e->src_kind = AGENT_KIND_NPC;
            e->dst_kind = AGENT_KIND_PLAYER;
        }
        e->src = (*source)->serial;
        e->dst = (*target)->serial;
    };

    // The event is rebuilt outside the measured part: only the two calls count.
    const int rounds = 5, calls = 100000, mix = 1000;
    static combat_event events[mix];
    static agent* sources[mix];
    static agent* dests[mix];
    for (u32 i = 0; i < (u32)mix; i++)
        make(i, &events[i], &sources[i], &dests[i]);
    bench_report("agent_account_event, source and target", bench_ns_per_call(rounds, calls, [&](int i) {
                     combat_event e = events[i % mix];
                     agent_account_event(sources[i % mix], &e);
                     agent_account_event(dests[i % mix], &e);
                     sink += e.side[4];
                 }));
    u64 stored = 0;
    for (agent* a : squad)
        stored += pool_count(a->events);
    for (agent* a : targets)
        stored += pool_count(a->events);
    printf("%-48s %10llu copies\n", "event copies stored", (unsigned long long)stored);

    // Where the time goes: the two copies into the histories (fresh memory
    // each time, as in a growing fight), and the accounting without them
    // (stopped at the kind filter, before anything is counted or stored).
    pool* baseline = pool_create(squad[0]->events->slots_per_block, COMBAT_EVENT_BYTES, nullptr, nullptr);
    bench_report("pool_add of two copies (baseline)", bench_ns_per_call(rounds, calls, [&](int i) {
                     pool_add(baseline, &events[i % mix]);
                     pool_add(baseline, &events[i % mix]);
                 }));
    memset(g_combat.history_kinds, 0, HISTORY_KIND_COUNT);
    bench_report("agent_account_event x2, filters only", bench_ns_per_call(rounds, calls, [&](int i) {
                     combat_event e = events[i % mix];
                     agent_account_event(sources[i % mix], &e);
                     agent_account_event(dests[i % mix], &e);
                     sink += e.side[4];
                 }));

    agent_stat_block out;
    const u8* options = agent_stats_exclude_options(&g_combat);
    bench_report("agent_stats_totals", bench_ns_per_call(rounds, calls, [&](int i) {
                     agent_stats_totals(squad[i % SQUAD], options, &out);
                     sink += out.u[STAT_FIELD_DAMAGE_DEALT];
                 }));
    return squad[0]->stats.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_NPC] > 0 && sink != 42 ? 0 : 1;
}
