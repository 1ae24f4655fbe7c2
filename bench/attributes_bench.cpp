// The attribute model in a scripted world of 50 players and 10 foes, every
// game read guarded as in the product: agent_update_attributes with 30
// effects on the agent (and a squad's worth of them), a full player base
// rebuild (19 slots' items, 9 traits and their lists), skill_facts_parse of
// 10 facts and 4 traited facts, buff_apx_value, and the flush per record at
// 50 condition applications a second per player on 10 targets; then the
// pending pools' heap over 15 minutes of that (heap_stats).
#include "bench.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/skill_table.h"
#include "fake_game/fake_attributes.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "scenario/scenario.h"
#include "stats/attributes.h"
#include "stats/buff_estimates.h"
#include "stats/buff_flush.h"
#include "stats/skill_facts.h"

#include <algorithm>
#include <cstdio>
#include <string>

#define PLAYERS 50
#define FOES 10
#define EFFECTS 30
#define BLEED 736
#define PARSED_SKILL 31000
#define APPLICATIONS_PER_SECOND 50
#define HEAP_MINUTES 15

static std::string world_script()
{
    std::string s = "map pve\n"
                    "skill 736 condition Bleeding\nskill 740 boon Might\nskill 717 boon Protection\n"
                    "fact 736 ref12 linear 2 level 0.25 attribute 0.06\n"
                    "fact 740 6 constant 30\nfact 717 14 constant 20\nfact 46587 16 constant 10\n"
                    "fact 46668 18 constant 15\n"
                    "upgrade 2001 tiers 6 tier 30001 tier 30002 tier 30003 tier 30004 tier 30005 tier 30006\n";
    for (u32 k = 1; k <= 6; k++)
        s += "fact " + std::to_string(30000 + k) + " 6 constant 10\n";
    for (u32 t = 0; t < 12; t++)
        s += "fact " + std::to_string(30100 + t) + " 14 constant 5\n";
    char line[256];
    for (u32 p = 0; p < PLAYERS; p++) {
        snprintf(line, sizeof line, "player P%u %s squad %u profession %u at %u 0 0\n", p, p == 0 ? "self" : "",
                 1 + p / 5, 1 + p % 9, p * 10);
        s += line;
        for (u32 slot = 1; slot <= 19; slot++) {
            snprintf(line, sizeof line, "gear P%u %u %u type %u factor 1 stat 0 50 stat 6 40 upgrade 2001\n", p,
                     slot, 1000 + slot, slot >= 14 ? 5 : 0);
            s += line;
        }
        for (u32 t = 0; t < 12; t++) {
            snprintf(line, sizeof line, "trait P%u %u skill %u%s\n", p, 500 + t, 30100 + t,
                     t < 9 ? "" : t == 9 ? " list 0" : t == 10 ? " list 1" : " list 2");
            s += line;
        }
    }
    for (u32 f = 0; f < FOES; f++) {
        snprintf(line, sizeof line, "npc F%u species 15438 hostile at 400 %u 0\n", f, f * 10);
        s += line;
    }
    return s;
}

static f32 sink;

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    fake_game_begin();
    fake_agents_begin();
    scenario script;
    std::string error;
    if (!scenario_parse(world_script(), &script, &error)) {
        fprintf(stderr, "script: %s\n", error.c_str());
        return 1;
    }
    scenario_run run;
    if (!scenario_build(&script, &run, &error)) {
        fprintf(stderr, "world: %s\n", error.c_str());
        return 1;
    }
    // 30 effects on every player: buffs of the special classes, boons with
    // facts and conditions.
    const u32 effect_skills[5] = {740, 717, 46587, 46668, 736};
    for (u32 p = 0; p < PLAYERS; p++)
        for (u32 e = 0; e < EFFECTS; e++)
            fake_effect_add(run.fakes[p], effect_skills[e % 5], run.fakes[(p + 1) % PLAYERS]);

    // As the application events would have: their rows are parsed.
    for (u32 id : effect_skills)
        skill_facts_parse(&g_combat.skills[id]);
    const int rounds = 9;
    agent* first = run.records[0];
    // What the timed calls compute: the effects reach the sheets.
    u32 walked = agent_for_each_effect(first, [](agent*, u64, void*) {}, nullptr);
    agent_update_attributes(first);
    f32 base[ATTRIBUTE_COUNT], current[ATTRIBUTE_COUNT];
    agent_sheet_read(first, SHEET_BASE, base);
    agent_sheet_read(first, SHEET_CURRENT, current);
    printf("check: %u effects; base 0 %.0f 6 %.0f; current 0 %.0f 6 %.0f 1 %.0f 2 %.0f; apx %.1f\n", walked,
           (double)base[0],
           (double)base[6], (double)current[0], (double)current[6], (double)current[1], (double)current[2],
           (double)buff_apx_value(BLEED, 1000, first, run.records[PLAYERS], 0, 0));
    bench_report("agent_update_attributes, 30 effects", bench_ns_per_call(rounds, 2000, [&](int) {
                     agent_update_attributes(first);
                 }));
    bench_report("a squad's tick: 50 players' recomputations", bench_ns_per_call(rounds, 40, [&](int) {
                     for (u32 p = 0; p < PLAYERS; p++)
                         agent_update_attributes(run.records[p]);
                 }));
    bench_report("player base rebuild (19 items, 12 traits)", bench_ns_per_call(rounds, 500, [&](int) {
                     agent_player_base_attributes(first, run.fakes[0]->player);
                 }));

    // A skill of 10 facts and 4 traited facts, parsed again each call.
    fake_skill_buff(PARSED_SKILL, 9, 0);
    for (u32 k = 0; k < 10; k++) {
        fake_fact f;
        f.type = 14 + k % 6;
        f.kind = FAKE_KIND_CONSTANT;
        f.value = (f32)k;
        fake_skill_fact(PARSED_SKILL, f);
    }
    fake_skill_traited(PARSED_SKILL, L"Percentage", 10);
    fake_skill_traited(PARSED_SKILL, L"From Attribute", 3);
    fake_skill_traited(PARSED_SKILL, L"To Attribute", 5);
    fake_skill_traited(PARSED_SKILL, L"Proc Chance", 20);
    skill_row* row = &g_combat.skills[PARSED_SKILL];
    bench_report("skill_facts_parse, 10 facts and 4 traited", bench_ns_per_call(rounds, 2000, [&](int) {
                     skill_facts_parse(row);
                     mem_free(row->facts);
                     row->facts = nullptr;
                     row->fact_count = 0;
                     row->facts_parsed = FACTS_UNPARSED;
                 }));

    agent* foes[FOES];
    for (u32 f = 0; f < FOES; f++)
        foes[f] = run.records[PLAYERS + f];
    bench_report("buff_apx_value", bench_ns_per_call(rounds, 20000, [&](int i) {
                     sink += buff_apx_value(BLEED, 1000, run.records[i % PLAYERS], foes[i % FOES], 0, 0);
                 }));

    // One second of the squad's applications: 50 a second from each player,
    // spread over the 10 foes, then each foe's flush (as its agent tick
    // does). Reported per record.
    auto one_second = [&](u32 second) {
        for (u32 p = 0; p < PLAYERS; p++)
            for (u32 n = 0; n < APPLICATIONS_PER_SECOND; n++) {
                agent* target = foes[(p + n) % FOES];
                combat_event r = {};
                r.time = second;
                r.src = (u64)run.records[p];
                r.dst = (u64)target;
                r.skill_id = BLEED;
                r.value = 1000;
                r.buff = 1;
                pool_add(target->pending_buffs, &r);
            }
        for (agent* target : foes)
            agent_flush_buff_estimates(target, target->pending_buffs, 0);
        scenario_queue_discard();
    };
    const u32 records_per_second = PLAYERS * APPLICATIONS_PER_SECOND;
    bench_report("append and flush, per record (2500 a second)",
                 bench_ns_per_call(rounds, 20, [&](int i) { one_second((u32)i); }) / records_per_second);
    // The flush alone: records appended untimed before each round.
    std::vector<double> flush_ns;
    for (int r = 0; r < rounds; r++) {
        for (u32 p = 0; p < PLAYERS; p++)
            for (u32 n = 0; n < APPLICATIONS_PER_SECOND; n++) {
                combat_event rec = {};
                rec.src = (u64)run.records[p];
                rec.dst = (u64)foes[(p + n) % FOES];
                rec.skill_id = BLEED;
                rec.value = 1000;
                pool_add(foes[(p + n) % FOES]->pending_buffs, &rec);
            }
        u64 start = time_qpc(1000000000);
        for (agent* target : foes)
            agent_flush_buff_estimates(target, target->pending_buffs, 0);
        flush_ns.push_back((double)(time_qpc(1000000000) - start) / records_per_second);
        scenario_queue_discard();
    }
    std::sort(flush_ns.begin(), flush_ns.end());
    bench_report("flush alone, per record (250 per foe)", flush_ns[flush_ns.size() / 2]);

    // 15 minutes of it: the heap the pending pools hold stays where one
    // second leaves it.
    u64 before = heap_stats.bytes;
    u64 after_minute = 0;
    for (u32 second = 0; second < HEAP_MINUTES * 60; second++) {
        one_second(second);
        if (second == 59)
            after_minute = heap_stats.bytes;
    }
    u64 pending_bytes = 0;
    for (agent* target : foes)
        pending_bytes += (u64)pool_block_count(target->pending_buffs) * target->pending_buffs->slots_per_block *
                         target->pending_buffs->slot_size;
    printf("%-48s %10llu bytes before, %llu after 1 min, %llu after %u min; pending blocks hold %llu bytes\n",
           "heap over 15 minutes of applications", (unsigned long long)before, (unsigned long long)after_minute,
           (unsigned long long)heap_stats.bytes, HEAP_MINUTES, (unsigned long long)pending_bytes);
    printf("(sink %f)\n", (double)sink);
    scenario_queue_discard();
    scenario_finish(&run);
    scenario_end(&run);
    fflush(stdout);
    ExitProcess(0);
}
