// The 100 ms pass's statistics work: agent_refresh_stats for every squad
// member of squads of 10, 25 and 50 players after fights of 1, 5 and 15
// minutes at 50 events per second per player, while no window draws the
// players (damage sums only) and while one does (every table, the player
// summary and the damage series rebuilt): the first refresh after the fight
// (which reads every event), the passes that follow, each after 100 ms
// more of the fight, and the first drawn refresh after a window was closed
// for two seconds of the fight. Also one player with an open details window asking for
// a 600-point graph and the three optional series, 100 ms of the fight
// apart: the series from their running values, against their build from
// the whole window at every refresh in the same run.
// After 5 and 15 minutes, for the squad of 50, the lines with targets: the
// first drawn refresh and the one after two seconds undrawn the old way
// (every refresh from the whole window, the baseline of the run) and with
// the running values, the first one also spread as the 100 ms pass spreads
// it (rounds within its refresh budget, sleeps included), whose longest
// round is the pass a player feels.
//
// The memory budget and the history length are the product's defaults for
// this machine, and every player keeps two long earlier fights, sized so
// that the counted heap is over the budget (the budget plus 64 MiB of
// events): every measured refresh finds an older fight of its player to
// drop (one is put in before each refresh, untimed), as the 100 ms thread
// does while a long session's history shrinks. The output says how many
// refreshes trimmed and whether the running values of any pass after the
// first started again. The cost of the trim alone comes last.
#include "bench.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "runtime/time.h"
#include "stats/agent_stats.h"
#include "stats/fight_records.h"
#include "stats/graph_running.h"
#include "stats/stats_refresh.h"
#include "stats/table_accumulator.h"
#include "system/system_start.h"
#include "ui/window_data.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#define SQUAD_MAX 50
#define TARGETS 10
#define SKILLS 80000               // about the size of the game's skill table
#define EVENTS_PER_SECOND 50
#define EVENT_SPACING_MS (1000 / EVENTS_PER_SECOND)
#define STRIKE_SKILLS 20
#define CONDITION_CLASS 3
#define BOON_CLASS 4
#define FIRST_SKILL 5000
#define CONDITION_SKILL 736
#define BOON_SKILL 740
#define SPECIES_FIRST 300
// The fights are stamped on a timeline this far ahead of the multimedia
// timer, the earlier fights from its start: on a machine started less than
// a fight's length ago, a fight that ends now would otherwise start before
// the timer's zero and wrap to the top of the 64-bit range. Its window then
// held no event, the tables' feed waited at the list's first event, and
// every pass walked the whole list for nothing.
#define TIMELINE_AHEAD_MS (4 * 3600 * 1000ull)
// The two earlier fights of each player together take the counted heap this
// far over the budget.
#define HISTORY_OVER_BUDGET_MIB 64
#define EARLIER_FIGHTS 2
// The short earlier fight put in as the oldest record before each refresh.
#define SHORT_FIGHT_EVENTS 150
#define MIB_SHIFT 20

static u64 sink;

struct world {
    agent* squad[SQUAD_MAX];
    agent* targets[TARGETS];
};

// One second of a player's fight, by event index: strikes on the targets
// (30), condition ticks (5), boons given to the squad (5), activations (3),
// strikes taken (4), a cleanse (1), a breakbar hit (1), a minion's strike (1).
static void make_event(world& w, u32 player, u32 i, u64 time, combat_event* e)
{
    *e = {};
    agent* me = w.squad[player];
    agent* foe = w.targets[(i / 7 + player) % TARGETS];
    agent* ally = w.squad[(player + 1 + i % 4) % SQUAD_MAX];
    u32 slot = i % EVENTS_PER_SECOND;
    e->time = time;
    e->all_near = 1;
    e->src = me->serial;
    e->dst = foe->serial;
    e->src_kind = AGENT_KIND_PLAYER;
    e->dst_kind = AGENT_KIND_NPC;
    e->dst_class = (u16)foe->species;
    e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_NPC;
    e->attitude = 1;
    e->category = CATEGORY_DIRECT_HIT;
    e->skill_id = FIRST_SKILL + (player * 3 + i) % STRIKE_SKILLS;
    e->value = 600 + (i * 37) % 900;
    e->result = (u8)(i % 3);
    e->src_subgroup = e->dst_subgroup = (u8)(player / 5 + 1);
    if (slot >= 30 && slot < 35) {
        e->category = CATEGORY_BUFF_TICK;
        e->buff = 1;
        e->skill_id = CONDITION_SKILL + slot - 30;
        e->buff_damage = 150 + slot;
        e->value = 0;
    } else if (slot < 40 && slot >= 35) {
        e->category = CATEGORY_BUFF_APPLY;
        e->buff = 1;
        e->attitude = 0;
        e->skill_id = BOON_SKILL + slot - 35;
        e->value = 2500 + slot * 100;
        e->dst = ally->serial;
        e->dst_kind = AGENT_KIND_PLAYER;
        e->dst_subgroup = (u8)(((player + 1 + i % 4) % SQUAD_MAX) / 5 + 1);
        e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_PLAYER;
        e->squad_involved = 1;
        e->shield = 1;
    } else if (slot >= 40 && slot < 43) {
        e->category = CATEGORY_ACTIVATION;
        e->activation = slot == 40 ? ACTIVATION_START : slot == 41 ? ACTIVATION_FINISHED : ACTIVATION_INTERRUPTED;
        e->value = slot == 40 ? 0 : 800;
        e->dst = 0;
    } else if (slot >= 43 && slot < 47) {
        e->src = foe->serial;
        e->dst = me->serial;
        e->src_kind = AGENT_KIND_NPC;
        e->dst_kind = AGENT_KIND_PLAYER;
        e->src_class = (u16)foe->species;
        e->kind_mask = KIND_MASK_SRC_NPC | KIND_MASK_DST_PLAYER;
        e->skill_id = FIRST_SKILL + 100 + slot;
    } else if (slot == 47) {
        e->category = CATEGORY_BUFF_REMOVE;
        e->buff = 1;
        e->buff_remove = 1;
        e->attitude = 0;
        e->skill_id = CONDITION_SKILL;
        e->src = ally->serial; // the ally lost it, the player removed it
        e->src_kind = AGENT_KIND_PLAYER;
        e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_PLAYER;
        e->dst_kind = AGENT_KIND_PLAYER;
        e->result = 1;
    } else if (slot == 48) {
        e->category = CATEGORY_BREAKBAR;
        e->result = RESULT_BREAKBAR;
        e->value = 50;
    } else if (slot == 49) {
        e->actor_master_present = 1;
        e->actor_master = me->serial;
    }
}

// The next event of each player: the fight goes on at 50 events per second.
struct feed_state {
    u64 next_time[SQUAD_MAX];
    u32 next_index[SQUAD_MAX];
};

// When set, the fight is appended as the game delivers it with the end of
// the window at the last foe hit: the events after it wait beyond the end,
// and one event a second arrives late (stamped before that hit, met after
// a waiting one), which makes the tables read the window again.
static bool late_events;
#define LATE_SLOT 31
#define LATE_MS 45

static void append(world& w, feed_state& f, u32 player)
{
    agent* a = w.squad[player];
    combat_event e;
    u32 index = f.next_index[player]++;
    make_event(w, player, index, f.next_time[player], &e);
    if (late_events && index % EVENTS_PER_SECOND == LATE_SLOT)
        e.time -= LATE_MS;
    event_orient_for_agent(a, &e);
    pool_add(a->events, &e);
    if (!late_events || (e.category == CATEGORY_DIRECT_HIT && e.attitude == 1 && e.src == a->serial))
        a->combat_last = e.time;
    f.next_time[player] += EVENT_SPACING_MS;
}

static u64 timeline_now()
{
    return time_now_ms() + TIMELINE_AHEAD_MS;
}

static void fill(world& w, feed_state& f, u32 minutes, u64 now)
{
    u64 fight_ms = (u64)minutes * 60000;
    u64 start = now - fight_ms;
    u32 per_player = (u32)(fight_ms / EVENT_SPACING_MS);
    for (u32 p = 0; p < SQUAD_MAX; p++) {
        agent* a = w.squad[p];
        pool_clear(a->events);
        stats_accumulators_free(&a->tables);
        a->combat_start = start;
        a->tables.target_capacity = 16; // after a few refreshes the tables have their size
        a->tables.pair_capacity = 16;
        f.next_time[p] = start;
        f.next_index[p] = 0;
        for (u32 i = 0; i < per_player; i++)
            append(w, f, p);
    }
}

// The product's defaults for this machine (a settings file that only
// switches the version check off, so that no request goes out).
static void load_default_settings()
{
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"kvb", 0, file);
    WritePrivateProfileStringW(L"session", L"check_version3", L"0", file);
    settings_load_main(file);
    DeleteFileW(file);
}

// Each player's earlier fights, archived as the product archives them, long
// enough that together they take the counted heap over the budget.
static void make_history(world& w, feed_state& f)
{
    u64 want = ((u64)g_core.settings.target_mb_usage + HISTORY_OVER_BUDGET_MIB) << MIB_SHIFT;
    u64 have = heap_stats.bytes;
    u64 per_fight = want > have ? (want - have) / ((u64)SQUAD_MAX * EARLIER_FIGHTS * COMBAT_EVENT_BYTES) + 1 : 1;
    u64 start = EVENT_SPACING_MS;
    for (u32 k = 0; k < EARLIER_FIGHTS; k++) {
        for (u32 p = 0; p < SQUAD_MAX; p++) {
            agent* a = w.squad[p];
            a->combat_start = start;
            f.next_time[p] = start;
            f.next_index[p] = 0;
            for (u64 i = 0; i < per_fight; i++)
                append(w, f, p);
            a->fight_has_hits = 1;
            agent_fight_snapshot(a, 1);
        }
        start += per_fight * EVENT_SPACING_MS + 60000;
    }
}

// A short earlier fight put in as the player's oldest record, for the next
// refresh to trim.
static void add_oldest_fight(world& w, u32 player)
{
    agent* a = w.squad[player];
    auto* record = (agent_fight_record*)mem_alloc(sizeof(agent_fight_record));
    record->events = pool_create(SHORT_FIGHT_EVENTS, COMBAT_EVENT_BYTES, nullptr, nullptr);
    combat_event e;
    for (u32 i = 0; i < SHORT_FIGHT_EVENTS; i++) {
        make_event(w, player, i, 1 + (u64)i * EVENT_SPACING_MS, &e);
        event_orient_for_agent(a, &e);
        pool_add(record->events, &e);
    }
    record->start = 1;
    record->end = SHORT_FIGHT_EVENTS * EVENT_SPACING_MS;
    agent_lock(a);
    agent_fight_record** link = &a->fight_records;
    while (*link)
        link = &(*link)->older;
    *link = record;
    agent_unlock(a);
}

// What the measured refreshes did besides: how many there were, how many
// trimmed their player's history, how often running values started again
// in the passes after the first.
struct refresh_counts {
    u32 refreshes;
    u32 trimmed;
    u32 restarts;
};
static refresh_counts counted;

static u32 running_restarts(world& w, u32 n)
{
    u32 total = 0;
    for (u32 p = 0; p < n; p++) {
        agent_tables* t = &w.squad[p]->tables;
        total += stats_sums_restarts(t) + (t->table_acc ? t->table_acc->feed.restarts : 0);
    }
    return total;
}

// ms of one refresh of the first n squad members.
static double squad_refresh_ms(world& w, u32 n, bool drawn)
{
    u32 records[SQUAD_MAX];
    for (u32 p = 0; p < n; p++) {
        if (fight_records_count(w.squad[p]) <= FIGHT_RECORDS_MIN)
            add_oldest_fight(w, p);
        records[p] = fight_records_count(w.squad[p]);
    }
    u64 begin = time_qpc(1000000);
    for (u32 p = 0; p < n; p++) {
        agent* a = w.squad[p];
        a->last_shown = drawn ? time_now_ms() : 0;
        agent_refresh_stats(a);
        sink += a->damage_sums[2];
    }
    double ms = (double)(time_qpc(1000000) - begin) / 1000.0;
    for (u32 p = 0; p < n; p++) {
        counted.refreshes++;
        counted.trimmed += fight_records_count(w.squad[p]) < records[p] ? 1 : 0;
    }
    return ms;
}

// The median ms of passes that each follow 100 ms more of the fight (five
// events per player), as on the 100 ms thread; the mean too when asked.
static double steady_ms(world& w, feed_state& f, u32 n, bool drawn, double* mean = nullptr)
{
    const u32 passes = 21;
    std::vector<double> ms;
    double sum = 0;
    u32 restarts = running_restarts(w, n);
    for (u32 k = 0; k < passes; k++) {
        for (u32 p = 0; p < SQUAD_MAX; p++)
            for (u32 i = 0; i < EVENTS_PER_SECOND / 10; i++)
                append(w, f, p);
        ms.push_back(squad_refresh_ms(w, n, drawn));
        sum += ms.back();
    }
    counted.restarts += running_restarts(w, n) - restarts;
    if (mean)
        *mean = sum / passes;
    std::sort(ms.begin(), ms.end());
    return ms[passes / 2];
}

static void forget(world& w)
{
    for (agent* a : w.squad)
        stats_accumulators_free(&a->tables);
}

static agent* squad_member(u32 i, void* w)
{
    return ((world*)w)->squad[i];
}

// The first drawn refresh of the whole squad as the 100 ms pass makes it:
// rounds within the pass's refresh budget (sleeps included), each after
// 100 ms more of the fight, until a round finds every player whole. The
// longest round is the pass a player feels.
struct spread_figures {
    double longest_ms;
    double total_ms;
    u32 passes;
};

static spread_figures spread_first_refresh(world& w, feed_state& f)
{
    forget(w);
    spread_figures out = {};
    u32 next = 0;
    for (bool whole = false; !whole && out.passes < 10000; out.passes++) {
        for (u32 p = 0; p < SQUAD_MAX; p++) {
            for (u32 i = 0; i < EVENTS_PER_SECOND / 10; i++)
                append(w, f, p);
            w.squad[p]->last_shown = time_now_ms();
        }
        u64 begin = time_qpc(1000000);
        whole = stats_refresh_round(squad_member, &w, SQUAD_MAX, &next,
                                    begin + WINDOW_DATA_REFRESH_BUDGET_MS * 1000, true);
        double ms = (double)(time_qpc(1000000) - begin) / 1000.0;
        out.longest_ms = std::max(out.longest_ms, ms);
        out.total_ms += ms;
    }
    return out;
}

// The squad's drawn refreshes the old way (every refresh reads the whole
// window) and with the running values: the first one spread over passes,
// and the one after two seconds undrawn.
static void report_targets(world& w, feed_state& f, u32 minutes)
{
    stats_refresh_running = 0;
    double old_first = squad_refresh_ms(w, SQUAD_MAX, true);
    steady_ms(w, f, SQUAD_MAX, false);
    double old_again = squad_refresh_ms(w, SQUAD_MAX, true);
    stats_refresh_running = 1;
    forget(w);
    double first = squad_refresh_ms(w, SQUAD_MAX, true);
    spread_figures spread = spread_first_refresh(w, f);
    steady_ms(w, f, SQUAD_MAX, true);
    steady_ms(w, f, SQUAD_MAX, false);
    double again = squad_refresh_ms(w, SQUAD_MAX, true);
    printf("%2u min, 50 drawn, old way (whole window each refresh): first %.2f ms, again after 2 s undrawn %.2f ms\n",
           minutes, old_first, old_again);
    printf("%2u min, 50 drawn, first refresh in one go: %.2f ms (%.2f x the old way)\n", minutes, first,
           first / old_first);
    printf("%2u min, 50 drawn, first refresh spread by the pass: longest pass %.2f ms, %.2f ms in %u passes; "
           "target: under 25 ms in one go or no pass over 10 ms: %s\n",
           minutes, spread.longest_ms, spread.total_ms, spread.passes,
           bench_met(first < 25.0 || spread.longest_ms <= 10.0));
    printf("%2u min, 50 drawn again after 2 s undrawn: %.3f ms (%.3f x the old way); target: under 2.5 ms: %s\n",
           minutes, again, again / old_again, bench_met(again < 2.5));
}

// ns per trim of one player's history: with nothing to drop (two records,
// over the budget), and dropping the oldest of three.
static void report_trim_cost(world& w)
{
    double keep = bench_ns_per_call(5, 100 * SQUAD_MAX, [&](int i) { fight_records_trim(w.squad[i % SQUAD_MAX]); });
    for (u32 p = 0; p < SQUAD_MAX; p++)
        add_oldest_fight(w, p);
    double drop = bench_ns_per_call_then(
        5, SQUAD_MAX, [&](int i) { sink += fight_records_trim(w.squad[i]); },
        [&] {
            for (u32 p = 0; p < SQUAD_MAX; p++)
                add_oldest_fight(w, p);
        });
    for (u32 p = 0; p < SQUAD_MAX; p++)
        fight_records_trim(w.squad[p]);
    bench_report("history trim of one player, nothing to drop", keep);
    bench_report("history trim of one player, dropping one", drop);
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    load_default_settings();
    system_objects_init();
    history_kinds_fill(&g_combat);
    g_combat.skills = skill_table_alloc(SKILLS);
    g_combat.skill_count = SKILLS;
    g_combat.class_refs[CLASS_REF_CONDITION] = CONDITION_CLASS;
    g_combat.class_refs[CLASS_REF_BOON] = BOON_CLASS;
    g_combat.effect_codes[EFFECT_CODE_EXCLUDED_STACKING] = 99;
    for (u32 i = 0; i < 5; i++) {
        g_combat.skills[CONDITION_SKILL + i].buff_class = CONDITION_CLASS;
        g_combat.skills[BOON_SKILL + i].buff_class = BOON_CLASS;
        g_combat.skills[BOON_SKILL + i].squad_pair = 1;
    }

    world w;
    for (u32 i = 0; i < SQUAD_MAX + TARGETS; i++) {
        agent* a = agent_create();
        a->serial = AGENT_SERIAL_FIRST + i;
        a->in_combat = 1;
        if (i < SQUAD_MAX) {
            a->kind = AGENT_KIND_PLAYER;
            a->in_squad = 1;
            a->subgroup = (u16)(i / 5 + 1);
            a->stats_seconds = 60.0f;
            w.squad[i] = a;
        } else {
            a->kind = AGENT_KIND_NPC;
            a->species = (u16)(SPECIES_FIRST + i);
            w.targets[i - SQUAD_MAX] = a;
        }
    }

    static feed_state f;
    make_history(w, f);
    printf("memory budget %u MiB and history length %u (the defaults on this machine, %u GiB)\n"
           "counted heap %llu MiB with %u earlier fights per player\n",
           g_core.settings.target_mb_usage, g_core.settings.history_length_individual, settings_physical_gib(),
           (unsigned long long)(heap_stats.bytes >> MIB_SHIFT), fight_records_count(w.squad[0]));
    printf("ms per refresh of the whole squad: the first one after a fight of that length\n"
           "(every event read), then each 100 ms pass (the events since the last)\n");
    printf("%-44s %9s %9s %9s\n", "", "10", "25", "50");
    for (u32 minutes : {1u, 5u, 15u}) {
        fill(w, f, minutes, timeline_now());
        counted = {};
        for (bool drawn : {false, true}) {
            double first[3], pass[3], opened[3];
            u32 sizes[3] = {10, 25, 50};
            for (u32 k = 0; k < 3; k++) {
                forget(w);
                first[k] = squad_refresh_ms(w, sizes[k], drawn);
                pass[k] = steady_ms(w, f, sizes[k], drawn);
                if (drawn) {
                    // The window closes for a while, then opens again.
                    steady_ms(w, f, sizes[k], false);
                    u32 restarts = running_restarts(w, sizes[k]);
                    opened[k] = squad_refresh_ms(w, sizes[k], true);
                    counted.restarts += running_restarts(w, sizes[k]) - restarts;
                }
            }
            printf("%2u min, %-9s first refresh               %9.2f %9.2f %9.2f\n", minutes,
                   drawn ? "drawn" : "not drawn", first[0], first[1], first[2]);
            printf("%2u min, %-9s each 100 ms pass            %9.3f %9.3f %9.3f\n", minutes,
                   drawn ? "drawn" : "not drawn", pass[0], pass[1], pass[2]);
            if (drawn)
                printf("%2u min, %-37s %9.3f %9.3f %9.3f\n", minutes, "drawn again after 2 s undrawn", opened[0],
                       opened[1], opened[2]);
        }
        if (minutes >= 5)
            report_targets(w, f, minutes);
        if (minutes == 15) {
            // The end at the last foe hit and a late event each second.
            double median[3], mean[3];
            u32 sizes[3] = {10, 25, 50};
            late_events = true;
            for (u32 k = 0; k < 3; k++) {
                steady_ms(w, f, sizes[k], true); // the tables reach the new kind of fight
                median[k] = steady_ms(w, f, sizes[k], true, &mean[k]);
            }
            late_events = false;
            printf("%2u min, %-37s %9.3f %9.3f %9.3f\n", minutes, "drawn, late events: median pass", median[0],
                   median[1], median[2]);
            printf("%2u min, %-37s %9.3f %9.3f %9.3f\n", minutes, "drawn, late events: mean pass", mean[0],
                   mean[1], mean[2]);
            agent* a = w.squad[0];
            u64 panel_stand_in = 0;
            a->detail_panel = &panel_stand_in;
            a->tables.graph_points = 600;
            a->tables.series_buff = BOON_SKILL + 1;
            a->tables.series_skill = FIRST_SKILL + 1;
            a->tables.series_target = SPECIES_FIRST + SQUAD_MAX + 1;
            // The series from the whole window at every refresh (the old
            // way, the line's baseline), then from their running values.
            double ms[2];
            for (u32 running : {0u, 1u}) {
                graph_series_incremental = running;
                a->last_shown = time_now_ms();
                agent_refresh_stats(a); // the running values read the window once
                ms[running] = bench_ns_per_call(5, 1, [&](int) {
                                  for (u32 i = 0; i < EVENTS_PER_SECOND / 10; i++)
                                      append(w, f, 0);
                                  a->last_shown = time_now_ms();
                                  agent_refresh_stats(a);
                              }) / 1e6;
            }
            printf("%-44s %9.2f (whole window each refresh %.2f, %.3f x); target: under 2 ms: %s\n",
                   "15 min, one player's details graph and series", ms[1], ms[0], ms[1] / ms[0],
                   bench_met(ms[1] < 2.0));
            a->detail_panel = nullptr;
        }
        printf("%2u min: %u of %u squad refreshes trimmed the history; running values started\n"
               "        again after the first refresh: %u times; counted heap %llu MiB\n",
               minutes, counted.trimmed, counted.refreshes, counted.restarts,
               (unsigned long long)(heap_stats.bytes >> MIB_SHIFT));
    }
    report_trim_cost(w);
    return sink == 42 ? 1 : 0;
}
