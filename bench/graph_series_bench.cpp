// One player's details graph and series after 15 minutes of fight at 50
// events a second: the details window open on the player, asking for a
// 600-point graph with a buff, a skill and a target series. Measured at
// passes 100 ms apart (5 more events each, untimed), as the 100 ms thread
// refreshes a drawn player: the four series builders alone and the whole
// refresh of the player (tables, summary and series), each built from the
// whole window at every pass (the old way, the baseline of the same run)
// and with the running values. Also: the first build after the details
// window opens (the running values read the whole window once) and a late
// event each second (stamped before the newest, as the game delivers some).
#include "bench.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/skill_table.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "runtime/time.h"
#include "stats/graph_running.h"
#include "stats/graph_series.h"
#include "stats/stat_tables.h"
#include "stats/stats_refresh.h"
#include "system/system_start.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#define TARGETS 10
#define ALLIES 9
#define SKILLS 80000
#define EVENTS_PER_SECOND 50
#define EVENT_SPACING_MS (1000 / EVENTS_PER_SECOND)
#define FIGHT_MINUTES 15
#define PASS_EVENTS 5            // 100 ms of the fight
#define PASSES 200
#define FIRST_SKILL 5000
#define CONDITION_SKILL 736
#define BOON_SKILL 740
#define CONDITION_CLASS 3
#define BOON_CLASS 4
#define SPECIES_FIRST 300
#define GRAPH_POINTS 600
#define LATE_SLOT 31
#define LATE_MS 45
#define TARGET_MS 2.0
// The fight is stamped this far ahead of the timer (see stats_refresh_bench).
#define TIMELINE_AHEAD_MS (4 * 3600 * 1000ull)

static u64 sink;

struct world {
    agent* me;
    agent* targets[TARGETS];
    agent* allies[ALLIES];
    u64 next_time;
    u32 next_index;
    bool late;
};

// Event i of the player: strikes on the targets (30 a second), condition
// ticks (5), boons given to allies (5), activations (3), strikes taken (4),
// a cleanse, a breakbar hit and a minion's strike.
static void make_event(world& w, u32 i, u64 time, combat_event* e)
{
    *e = {};
    agent* foe = w.targets[(i / 7) % TARGETS];
    agent* ally = w.allies[i % ALLIES];
    u32 slot = i % EVENTS_PER_SECOND;
    e->time = time;
    e->all_near = 1;
    e->src = w.me->serial;
    e->dst = foe->serial;
    e->src_kind = AGENT_KIND_PLAYER;
    e->dst_kind = AGENT_KIND_NPC;
    e->dst_class = (u16)foe->species;
    e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_NPC;
    e->attitude = 1;
    e->category = CATEGORY_DIRECT_HIT;
    e->skill_id = FIRST_SKILL + i % 20;
    e->value = 600 + (i * 37) % 900;
    e->result = (u8)(i % 3);
    e->dst_marked = foe == w.targets[0];
    if (slot >= 30 && slot < 35) {
        e->category = CATEGORY_BUFF_TICK;
        e->buff = 1;
        e->skill_id = CONDITION_SKILL + slot - 30;
        e->buff_damage = 150 + slot;
        e->value = 0;
    } else if (slot >= 35 && slot < 40) {
        e->category = CATEGORY_BUFF_APPLY;
        e->buff = 1;
        e->attitude = 0;
        e->skill_id = BOON_SKILL + slot - 35;
        e->value = 2500 + slot * 100;
        e->dst = slot == 35 ? w.me->serial : ally->serial; // one a second on himself
        e->dst_kind = AGENT_KIND_PLAYER;
        e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_PLAYER;
        e->shield = 1;
    } else if (slot >= 40 && slot < 43) {
        e->category = CATEGORY_ACTIVATION;
        e->activation = slot == 40 ? ACTIVATION_START : ACTIVATION_FINISHED;
        e->dst = 0;
    } else if (slot >= 43 && slot < 47) {
        e->src = foe->serial;
        e->dst = w.me->serial;
        e->src_kind = AGENT_KIND_NPC;
        e->dst_kind = AGENT_KIND_PLAYER;
        e->src_class = (u16)foe->species;
        e->kind_mask = KIND_MASK_SRC_NPC | KIND_MASK_DST_PLAYER;
    } else if (slot == 47) {
        e->category = CATEGORY_BUFF_REMOVE;
        e->buff = 1;
        e->buff_remove = 1;
        e->attitude = 0;
        e->skill_id = CONDITION_SKILL;
        e->src = ally->serial;
        e->src_kind = AGENT_KIND_PLAYER;
        e->dst_kind = AGENT_KIND_PLAYER;
        e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_PLAYER;
    } else if (slot == 48) {
        e->category = CATEGORY_BREAKBAR;
        e->result = RESULT_BREAKBAR;
        e->value = 50;
    } else if (slot == 49) {
        e->actor_master_present = 1;
        e->actor_master = w.me->serial;
    }
}

static void append(world& w)
{
    combat_event e;
    u32 index = w.next_index++;
    make_event(w, index, w.next_time, &e);
    if (w.late && index % EVENTS_PER_SECOND == LATE_SLOT)
        e.time -= LATE_MS;
    event_orient_for_agent(w.me, &e);
    pool_add(w.me->events, &e);
    w.me->combat_last = w.next_time;
    w.next_time += EVENT_SPACING_MS;
}

static void build_series(agent* a)
{
    agent_build_graph_series(a);
    agent_build_graph_series_c(a);
    agent_build_graph_series_b(a);
    agent_build_graph_series_d(a);
    sink += a->tables.graph_points_used;
}

static void refresh(agent* a)
{
    a->last_shown = time_now_ms();
    agent_refresh_stats(a);
    sink += a->tables.graph_points_used;
}

struct figures {
    double median_ms;
    double p99_ms;
    double longest_ms;
};

// Passes 100 ms of the fight apart, each timed.
static figures measure(world& w, void (*body)(agent*))
{
    std::vector<double> ms;
    for (u32 p = 0; p < PASSES; p++) {
        for (u32 i = 0; i < PASS_EVENTS; i++)
            append(w);
        u64 begin = time_qpc(1000000000);
        body(w.me);
        ms.push_back((double)(time_qpc(1000000000) - begin) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back()};
}

// The old way and the running values of one body, in the same run.
static void report(const char* name, world& w, void (*body)(agent*))
{
    graph_series_incremental = 0;
    figures whole = measure(w, body);
    graph_series_incremental = 1;
    body(w.me); // the running values catch up with the window once
    figures running = measure(w, body);
    printf("%-52s whole window: median %7.3f ms  p99 %7.3f  longest %7.3f\n", name, whole.median_ms, whole.p99_ms,
           whole.longest_ms);
    printf("%-52s running:      median %7.3f ms  p99 %7.3f  longest %7.3f  (%.3f x the whole window)\n", "",
           running.median_ms, running.p99_ms, running.longest_ms, running.median_ms / whole.median_ms);
    printf("%-52s target: p99 under %.0f ms: %s\n", "", TARGET_MS, bench_met(running.p99_ms < TARGET_MS));
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"kgb", 0, file);
    WritePrivateProfileStringW(L"session", L"check_version3", L"0", file);
    settings_load_main(file);
    DeleteFileW(file);
    system_objects_init();
    history_kinds_fill(&g_combat);
    g_combat.skills = skill_table_alloc(SKILLS);
    g_combat.skill_count = SKILLS;
    g_combat.class_refs[CLASS_REF_CONDITION] = CONDITION_CLASS;
    g_combat.class_refs[CLASS_REF_BOON] = BOON_CLASS;
    for (u32 i = 0; i < 5; i++) {
        g_combat.skills[CONDITION_SKILL + i].buff_class = CONDITION_CLASS;
        g_combat.skills[BOON_SKILL + i].buff_class = BOON_CLASS;
        g_combat.skills[BOON_SKILL + i].squad_pair = 1;
    }

    world w = {};
    u32 serial = AGENT_SERIAL_FIRST;
    w.me = agent_create();
    w.me->serial = serial++;
    w.me->kind = AGENT_KIND_PLAYER;
    w.me->in_squad = 1;
    w.me->in_combat = 1;
    for (agent*& a : w.allies) {
        a = agent_create();
        a->serial = serial++;
        a->kind = AGENT_KIND_PLAYER;
        a->in_squad = 1;
    }
    for (u32 i = 0; i < TARGETS; i++) {
        agent* a = agent_create();
        a->serial = serial++;
        a->kind = AGENT_KIND_NPC;
        a->species = (u16)(SPECIES_FIRST + i);
        w.targets[i] = a;
    }
    u64 fight_ms = (u64)FIGHT_MINUTES * 60000;
    w.next_time = time_now_ms() + TIMELINE_AHEAD_MS - fight_ms;
    w.me->combat_start = w.next_time;
    for (u64 i = 0; i < fight_ms / EVENT_SPACING_MS; i++)
        append(w);

    agent* a = w.me;
    u64 panel_stand_in = 0;
    a->detail_panel = &panel_stand_in;
    a->tables.graph_points = GRAPH_POINTS;
    a->tables.series_buff = BOON_SKILL + 1;
    a->tables.series_skill = FIRST_SKILL + 1;
    a->tables.series_target = SPECIES_FIRST + 1;
    printf("one player, %u events after %u minutes; %u-point graph with buff, skill and target series; "
           "processors %lu\n",
           pool_count(a->events), FIGHT_MINUTES, GRAPH_POINTS, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));

    // The details window opens: the first build reads the whole window.
    refresh(a); // the tables' own running values, apart
    graph_running_free(&a->tables);
    u64 begin = time_qpc(1000000000);
    build_series(a);
    double first_ms = (double)(time_qpc(1000000000) - begin) / 1e6;
    printf("%-52s %7.3f ms (reads the whole window once)\n", "first series build after the window opens", first_ms);

    report("the four series builders, each pass", w, build_series);
    report("15 min, one player's details graph and series", w, refresh);
    w.late = true;
    report("the same, a late event each second", w, refresh);
    return sink == 42 ? 1 : 0;
}
