// The 100 ms window-data pass (panels_data_step) without its sleeps, for a
// squad of 50 players 15 minutes into a fight at 50 events per second each:
// every pass comes after 100 ms more of the fight (5 events per player,
// untimed), so the refresh of every player and the Area Stats sums run as
// they do during a long fight. Measured: the pass with 0, 1 and 3 shown
// Area Stats windows at their defaults, then 3 with one more that has its
// own excludes and one more with a 30 s period (each added alone to the 3);
// an Area Buffs window of 24 buffs and the graphs at 300 points (over the
// whole fight and over a 30 s span) each built at every pass (their 950 ms
// spacing cleared), apart, built from the whole window and with the running
// sums, and the passes that the first build with running sums takes; the
// counted allocations of each pass. The baseline of the run is the pass
// with no window at all (the refresh and collection alone); the first
// passes, which read every player's window once, are spread and measured
// apart. Last, 300 passes with the windows a player keeps open through two
// restarts of every player's combat, a history choice of a 5-minute fight
// and the return to the live fight: the median, the 99th percentile and the
// longest pass, with the steps of the longest.
#include "bench.h"
#include "window_bench.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "fake_game/fake_world.h"
#include "fake_game/fake_world_agents.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "stats/agent_stats.h"
#include "stats/area_tables.h"
#include "stats/stats_refresh.h"
#include "system/system_start.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/window_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#define SQUAD 50
#define TARGETS 10
#define SKILLS 80000               // about the size of the game's skill table
#define EVENTS_PER_SECOND 50
#define EVENT_SPACING_MS (1000 / EVENTS_PER_SECOND)
#define FIGHT_MINUTES 15
#define PASS_MS 100
#define ROUNDS 9
#define PASSES 5                    // per round
#define FIRST_SKILL 5000
#define CONDITION_SKILL 736
#define BOON_FIRST 740
#define BOONS 24
#define CONDITION_CLASS 3
#define BOON_CLASS 4
#define INTENSITY_KIND 7
#define SPECIES_FIRST 300
#define CLOCK_START 4000000u        // the fake clock: past the fight's start
#define GRAPH_POINTS 300
#define PERIOD_MS 30000
#define REBUILD_TARGET_MS 5.0
#define FIRST_PASS_TARGET_MS 10.0

struct world {
    agent* squad[SQUAD];
    agent* targets[TARGETS];
    u64 next_time;
    u32 next_index;
};

// Event i of a player: strikes on the targets, condition ticks, boons to
// the squad, strikes taken, a cleanse, a minion's strike.
static void make_event(world& w, u32 player, u32 i, u64 time, combat_event* e)
{
    agent* me = w.squad[player];
    agent* foe = w.targets[(i / 7 + player) % TARGETS];
    agent* ally = w.squad[(player + 1 + i % 4) % SQUAD];
    u32 slot = i % EVENTS_PER_SECOND;
    bench_strike(e, me, foe, time, FIRST_SKILL + (player * 3 + i) % 20, 600 + (i * 37) % 900);
    e->dst_class = (u16)foe->species;
    e->dst_marked = foe == w.targets[0];
    if (slot >= 30 && slot < 35) {
        e->category = CATEGORY_BUFF_TICK;
        e->buff = 1;
        e->skill_id = CONDITION_SKILL;
        e->buff_damage = 150 + slot;
        e->value = 0;
    } else if (slot >= 35 && slot < 42) {
        bench_boon(e, ally, BOON_FIRST + (i / EVENTS_PER_SECOND + slot) % BOONS, 2500 + slot * 100);
    } else if (slot >= 42 && slot < 47) {
        e->src = foe->serial;
        e->dst = me->serial;
        e->src_kind = AGENT_KIND_NPC;
        e->dst_kind = AGENT_KIND_PLAYER;
        e->src_class = (u16)foe->species;
        e->kind_mask = KIND_MASK_SRC_NPC | KIND_MASK_DST_PLAYER;
    } else if (slot == 47) {
        e->category = CATEGORY_BUFF_REMOVE;
        e->buff = 1;
        e->buff_remove = 1;
        e->attitude = ATTITUDE_FRIEND;
        e->skill_id = CONDITION_SKILL;
        e->src = ally->serial;
        e->src_kind = AGENT_KIND_PLAYER;
        e->dst_kind = AGENT_KIND_PLAYER;
        e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_PLAYER;
        e->result = 1;
    } else if (slot == 49) {
        e->actor_master_present = 1;
        e->actor_master = me->serial;
    }
}

static void append_step(world& w)
{
    bench_append_step(w, make_event, EVENT_SPACING_MS);
}

// 100 ms more of the fight, and the clock there.
static void advance(world& w)
{
    for (u32 i = 0; i < PASS_MS / EVENT_SPACING_MS; i++)
        append_step(w);
    fake_clock_ms += PASS_MS;
}

struct pass_figures {
    double median_ms;
    double longest_ms;   // the longest single pass
    double allocations;  // counted allocations per pass
};

// The median over rounds of the mean pass time, each pass after 100 ms more
// of the fight.
static pass_figures measure(world& w, void (*before_pass)())
{
    std::vector<double> per_pass;
    double longest = 0;
    u64 allocations = 0, passes = 0;
    for (int r = 0; r < ROUNDS; r++) {
        double total = 0;
        for (int i = 0; i < PASSES; i++) {
            advance(w);
            if (before_pass)
                before_pass();
            u64 before = heap_stats.allocations;
            u64 start = time_qpc(1000000000);
            panels_data_step(&g_combat);
            u64 end = time_qpc(1000000000);
            allocations += heap_stats.allocations - before;
            passes++;
            double ms = (double)(end - start) / 1e6;
            total += ms;
            longest = std::max(longest, ms);
        }
        per_pass.push_back(total / PASSES);
    }
    std::sort(per_pass.begin(), per_pass.end());
    return {per_pass[per_pass.size() / 2], longest, (double)allocations / (double)passes};
}

// One pass after 100 ms more of the fight, in ms.
static double first_pass_ms(world& w)
{
    advance(w);
    u64 start = time_qpc(1000000000);
    panels_data_step(&g_combat);
    return (double)(time_qpc(1000000000) - start) / 1e6;
}

static void report(const char* name, const pass_figures& f, double baseline)
{
    printf("%-58s %8.2f ms/pass  longest %8.2f  %6.2f x baseline  %7.1f allocations/pass\n", name, f.median_ms,
           f.longest_ms, baseline > 0 ? f.median_ms / baseline : 0.0, f.allocations);
}

static void force_rebuild()
{
    g_combat.history_changed = 1;
}

// A window rebuilt at every pass, built from the whole window at each
// build (the old way, the baseline of the line) and with the running sums;
// the target holds for the longest pass with the running sums.
static void report_rebuild(const char* name, world& w, double none_ms)
{
    window_data_incremental = 0;
    pass_figures whole = measure(w, force_rebuild);
    window_data_incremental = 1;
    // The first build with the running sums reads the whole window; the
    // figures are of the builds that follow.
    // The passes 100 ms apart from there until the first build has caught up.
    double first_ms = 0, first_longest = 0;
    u32 first_passes = 0;
    for (bool behind = true; behind && first_passes < 200; first_passes++) {
        advance(w);
        force_rebuild();
        u64 behind_before = g_window_data.builds_behind;
        u64 start = time_qpc(1000000000);
        panels_data_step(&g_combat);
        double ms = (double)(time_qpc(1000000000) - start) / 1e6;
        first_ms += ms;
        first_longest = std::max(first_longest, ms);
        behind = g_window_data.builds_behind != behind_before;
    }
    pass_figures running = measure(w, force_rebuild);
    printf("  %s: first build with running sums %.2f ms over %u passes, longest %.2f ms; target: no pass over %.0f "
           "ms: %s\n",
           name, first_ms, first_passes, first_longest, FIRST_PASS_TARGET_MS,
           first_longest <= FIRST_PASS_TARGET_MS ? "met" : "not met");
    char line[128];
    snprintf(line, sizeof line, "%s, whole window each build", name);
    report(line, whole, none_ms);
    snprintf(line, sizeof line, "%s, running sums", name);
    report(line, running, none_ms);
    printf("  %s: %.2f ms a pass, longest %.2f, %.3f x the whole-window build; target: longest pass under %.0f ms: "
           "%s\n",
           name, running.median_ms, running.longest_ms, running.median_ms / whole.median_ms, REBUILD_TARGET_MS,
           running.longest_ms < REBUILD_TARGET_MS ? "met" : "not met");
}

// Passes 100 ms of the fight apart with the windows a squad player keeps
// open (3 Area Stats windows at their defaults, one with its own excludes,
// one with a 30 s period, the Area Buffs window and the graphs at their own
// pace), through what starts every running sum again: at pass 50 and 150
// the squad's combat starts again (a new start of every statistics
// window), at pass 100 the history list's choice of an archived fight of
// 5 minutes, at pass 200 the choice of the live fight again. The longest
// pass and the 99th percentile are what a player feels.
#define RESTART_PASSES 300
#define ARCHIVED_MINUTES 5
static void restarts_and_history(world& w, panel* squad, panel* buffs, panel** windows)
{
    // The archived fight: the first minutes of the fight's list, between the
    // log's start and end as a fight's list is kept.
    auto* fight = (fight_summary*)mem_alloc(sizeof(fight_summary));
    fight->events = pool_create(4096, COMBAT_EVENT_BYTES, nullptr, nullptr);
    {
        pool_iter it;
        auto* first = (const combat_event*)pool_first(g_combat.fight_events, &it);
        u64 until = first ? first->time + (u64)ARCHIVED_MINUTES * 60000 : 0;
        combat_event bound = {};
        bound.kind = KIND_LOG_START;
        bound.time = first ? first->time : 0;
        pool_add(fight->events, &bound);
        for (auto* e = first; e && e->time < until; e = (const combat_event*)pool_next(g_combat.fight_events, &it))
            pool_add(fight->events, e);
        bound.kind = KIND_LOG_END;
        bound.time = until;
        pool_add(fight->events, &bound);
    }
    for (u32 i = 0; i < SQUAD; i++)
        memcpy(&fight->members[fight->member_count++].u[STAT_FIELD_SERIAL], &w.squad[i]->serial, sizeof(u64));
    fight->older = g_combat.fight_history;
    g_combat.fight_history = fight;

    for (u32 n = 0; n < 3; n++)
        windows[n]->visible = 0x100;
    windows[3]->visible = windows[4]->visible = 0x100;
    buffs->visible = 0x100;
    ((graphs_state*)squad->state)->segments = GRAPH_POINTS;
    std::vector<double> passes;
    u64 restarts = 0;
    g_window_data.longest_us = {};
    for (u32 pass = 0; pass < RESTART_PASSES; pass++) {
        advance(w);
        if (pass == 50 || pass == 150) {
            for (agent* a : w.squad)
                a->combat_start = (u64)fake_clock_ms - 1000;
            restarts++;
        }
        if (pass == 100) {
            __atomic_store_n(&g_combat.history_select_request, fight, __ATOMIC_RELEASE);
            g_combat.history_archive_shown = 1;
            g_combat.history_changed = 1;
        }
        if (pass == 200)
            __atomic_store_n(&g_combat.history_reset_request, 1u, __ATOMIC_RELEASE);
        u64 start = time_qpc(1000000000);
        panels_data_step(&g_combat);
        passes.push_back((double)(time_qpc(1000000000) - start) / 1e6);
    }
    std::vector<double> sorted = passes;
    std::sort(sorted.begin(), sorted.end());
    double longest = sorted.back(), p99 = sorted[sorted.size() * 99 / 100], median = sorted[sorted.size() / 2];
    u32 longest_at = (u32)(std::max_element(passes.begin(), passes.end()) - passes.begin());
    const auto& l = g_window_data.longest_us;
    printf("%-58s %8.2f ms/pass  p99 %8.2f  longest %8.2f (pass %u: history %.2f, refresh %.2f, collect %.2f, "
           "area stats %.2f, area buffs %.2f, graphs %.2f ms)\n",
           "combat restarts and a history choice mid-fight", median, p99, longest, longest_at,
           (double)l.history / 1000, (double)l.refresh / 1000, (double)l.collect / 1000, (double)l.area_stats / 1000,
           (double)l.area_buffs / 1000, (double)l.graphs / 1000);
    printf("  %u passes, %llu combat restarts, a history choice and back, %llu Area Stats passes waiting for their "
           "sums; processors %lu; target: no pass over %.0f ms: %s\n",
           RESTART_PASSES, (unsigned long long)restarts, (unsigned long long)g_window_data.area_stats_behind,
           bench_processors(), FIRST_PASS_TARGET_MS, bench_met(longest <= FIRST_PASS_TARGET_MS));
}

static panel* chcli(u32 n, bool shown)
{
    panel* p = panel_open_chcli(&g_panels, n);
    p->visible = shown ? 0x100u : 0u;
    return p;
}

int main()
{
    bench_windows_begin(L"kwb", CLOCK_START, SKILLS);
    g_combat.class_refs[CLASS_REF_CONDITION] = CONDITION_CLASS;
    g_combat.class_refs[CLASS_REF_BOON] = BOON_CLASS;
    g_combat.effect_codes[EFFECT_CODE_EXCLUDED_STACKING] = 99;
    g_combat.effect_codes[EFFECT_CODE_INTENSITY] = INTENSITY_KIND;
    g_combat.skills[CONDITION_SKILL].buff_class = CONDITION_CLASS;
    for (u32 i = 0; i < BOONS; i++) {
        skill_row* row = &g_combat.skills[BOON_FIRST + i];
        row->buff_class = BOON_CLASS;
        row->squad_pair = 1;
        row->stacking_kind = i % 2 ? INTENSITY_KIND : 0;
    }
    g_combat.map_pve = 1;

    world w = {};
    for (u32 i = 0; i < SQUAD + TARGETS; i++) {
        bool player = i < SQUAD;
        agent* a = bench_agent_add(i, player, (u16)(SPECIES_FIRST + i));
        if (player)
            w.squad[i] = a;
        else
            w.targets[i - SQUAD] = a;
    }
    u64 fight_ms = (u64)FIGHT_MINUTES * 60000;
    w.next_time = CLOCK_START - fight_ms;
    for (u32 p = 0; p < SQUAD; p++)
        w.squad[p]->combat_start = w.next_time;
    for (u64 t = 0; t < fight_ms / EVENT_SPACING_MS; t++)
        append_step(w);
    printf("%u players, %u events each, %u in the fight's list; counted heap %llu MiB; processors %lu\n", SQUAD,
           pool_count(w.squad[0]->events), pool_count(g_combat.fight_events),
           (unsigned long long)(heap_stats.bytes >> 20), bench_processors());
    // The first refresh of each player reads its whole window: spread over
    // the first passes, 100 ms apart, until every player was refreshed.
    {
        double longest = 0, total = 0;
        u32 passes = 0, refreshed = 0;
        while (refreshed < SQUAD && passes < 100) {
            u64 start = time_qpc(1000000000);
            panels_data_step(&g_combat);
            double ms = (double)(time_qpc(1000000000) - start) / 1e6;
            longest = std::max(longest, ms);
            total += ms;
            passes++;
            refreshed = 0;
            for (agent* a : w.squad)
                refreshed += a->last_refresh != 0;
            fake_clock_ms += PASS_MS;
        }
        printf("%-58s %8.2f ms in %u passes, longest %.2f ms; target: no pass over %.0f ms: %s\n",
               "first read of 2.25 M events by the first passes", total, passes, longest, FIRST_PASS_TARGET_MS,
               longest <= FIRST_PASS_TARGET_MS ? "met" : "not met");
    }

    pass_figures none = measure(w, nullptr);
    report("no window (baseline: refresh and collection)", none, none.median_ms);
    panel* windows[5] = {};
    for (u32 n = 0; n < 3; n++)
        windows[n] = chcli(n, false);
    report("3 Area Stats windows, none shown", measure(w, nullptr), none.median_ms);
    windows[0]->visible = 0x100;
    pass_figures one = measure(w, nullptr);
    report("1 shown Area Stats window at defaults", one, none.median_ms);
    windows[1]->visible = windows[2]->visible = 0x100;
    pass_figures three = measure(w, nullptr);
    report("3 shown Area Stats windows at defaults", three, none.median_ms);

    windows[3] = chcli(3, true);
    windows[3]->params[CHCLI_SET_OWN_EXCLUDES] = 1;
    windows[3]->params[CHCLI_SET_EXCLUDES] = 1;
    // Its first passes the old way (every sum read from the whole window)
    // and with the running sums, which answer its mask from the events
    // already read.
    stats_refresh_running = 0;
    double old_first = first_pass_ms(w);
    stats_refresh_running = 1;
    windows[3]->visible = 0;
    panels_data_step(&g_combat);
    windows[3]->visible = 0x100;
    double first = first_pass_ms(w);
    pass_figures own = measure(w, nullptr);
    report("3 at defaults + 1 with its own excludes", own, none.median_ms);
    double longest = std::max(first, own.longest_ms);
    printf("  its first pass %.2f ms, the old way %.2f ms (every sum of the pass, the refresh's and the window's, "
           "read from the whole window; %.3f x); longest pass %.2f ms; target: no pass over %.0f ms: %s\n",
           first, old_first, first / old_first, longest, FIRST_PASS_TARGET_MS,
           bench_met(longest <= FIRST_PASS_TARGET_MS));
    windows[3]->visible = 0;
    u32 period = PERIOD_MS;
    windows[4] = chcli(4, true);
    memcpy(windows[4]->params + CHCLI_SET_PERIOD_MS, &period, sizeof period);
    pass_figures last = measure(w, nullptr);
    report("3 at defaults + 1 with a 30 s period", last, none.median_ms);
    windows[4]->visible = 0;
    for (u32 n = 0; n < 3; n++)
        windows[n]->visible = 0;

    panel* buffs = panel_open_bufftable(&g_panels, 0);
    buffs->visible = 0x100;
    for (u32 i = 0; i < BOONS; i++) {
        u32 id = BOON_FIRST + i;
        memcpy(buffs->params + BUFFTABLE_SET_LIST_IDS + 4 * i, &id, 4);
    }
    report_rebuild("Area Buffs window of 24 buffs, built every pass", w, none.median_ms);
    buffs->visible = 0;

    panel* squad = panel_find(&g_panels, "squad");
    panel_params_get(squad, GRAPHS_PARAMS_BYTES);
    u32 buff = BOON_FIRST + 1;
    memcpy(squad->params + GRAPHS_SET_BUFF, &buff, 4);
    squad->params[GRAPHS_SET_BUFF_OUT] = 1;
    ((graphs_state*)squad->state)->segments = GRAPH_POINTS;
    report_rebuild("graphs at 300 points, built every pass", w, none.median_ms);
    // A span moves the graph's start with every second of the fight.
    i32 span = PERIOD_MS;
    memcpy(squad->params + GRAPHS_SET_SPAN_MS, &span, 4);
    report_rebuild("graphs at 300 points, 30 s span, built every pass", w, none.median_ms);
    span = 0;
    memcpy(squad->params + GRAPHS_SET_SPAN_MS, &span, 4);
    printf("graph points built: %u\n", ((graphs_state*)squad->state)->points);
    restarts_and_history(w, squad, buffs, windows);
    u32 refreshed = 0;
    for (agent* a : w.squad)
        refreshed += a->last_refresh == fake_clock_ms;
    printf("players refreshed by the last pass: %u of %u\n", refreshed, SQUAD);
    printf("3 default windows: %.2f ms (target under 15); each shown window adds %.2f ms (target under 1)\n",
           three.median_ms, (three.median_ms - none.median_ms) / 3);
    fflush(stdout);
    return 0;
}
