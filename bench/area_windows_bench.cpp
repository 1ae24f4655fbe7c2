// The squad windows drawn together, headless, with ImGui's memory on
// mem_alloc: a squad of 50 players four minutes into a fight, 4 Area Buffs
// windows of 24 columns, the Area Graphs window 1920 pixels wide with all
// ten graphs (about 270 points a line) and the own player's details window
// with a buff series. Each of 1,000 frames runs NewFrame to Render; the
// window-data pass runs every 100 ms of frames (untimed), as its thread
// would. Measured per frame: the median and 99th percentile of the CPU
// time, the vertices of the draw data, the counted allocations, and how
// long the windows held the agent-list lock. The baseline of the run is an
// empty frame.
#include "bench.h"
#include "window_bench.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "fake_game/fake_world.h"
#include "fake_game/fake_world_agents.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "stats/area_tables.h"
#include "system/system_start.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/window_data.h"
#include "ui/windows/bufftable.h"
#include "ui/windows/detail.h"
#include "ui/windows/graphs.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#define SQUAD 50
#define TARGETS 5
#define SKILLS 20000
#define EVENTS_PER_SECOND 20
#define EVENT_SPACING_MS (1000 / EVENTS_PER_SECOND)
// With the baseline's frames the fight is 217 to 268 s long while all
// the windows are measured: 217 to 268 points a line.
#define FIGHT_SECONDS 200
#define FRAMES 1000
#define WARM_FRAMES 20
#define FRAME_MS 16
#define PASS_EVERY_FRAMES 6
#define BOON_FIRST 740
#define BOONS 24
#define BOON_CLASS 4
#define INTENSITY_KIND 7
#define BUFF_WINDOWS 4
#define CLOCK_START 4000000u
#define DISPLAY_W 1920.0f
#define DISPLAY_H 1080.0f

struct world {
    agent* squad[SQUAD];
    agent* targets[TARGETS];
    u64 next_time;
    u32 next_index;
};

// Strikes on the targets and boons to the squad.
static void make_event(world& w, u32 player, u32 i, u64 time, combat_event* e)
{
    agent* me = w.squad[player];
    agent* foe = w.targets[(i / 5 + player) % TARGETS];
    agent* ally = w.squad[(player + 1 + i % 4) % SQUAD];
    bench_strike(e, me, foe, time, 5000 + (player + i) % 20, 600 + (i * 37) % 900);
    if (i % 4 == 0)
        bench_boon(e, ally, BOON_FIRST + (i / 4 + player) % BOONS, 3000);
}

static void append_step(world& w)
{
    bench_append_step(w, make_event, EVENT_SPACING_MS);
}

struct frame_figures {
    double median_ms, p99_ms;
    double vertices;
    double allocations;
    double lock_ms;
};

static panel* buff_windows[BUFF_WINDOWS];
static panel* squad_panel;
static panel* detail_panel;

// Which windows a frame draws.
#define DRAW_BUFFS 1
#define DRAW_GRAPHS 2
#define DRAW_DETAIL 4
#define DRAW_ALL 7

static void draw_windows(u32 which, f64* lock_ns)
{
    f64 held = 0;
    for (panel* p : buff_windows) {
        if (!(which & DRAW_BUFFS))
            break;
        bufftable_draw(p);
        held += (f64)bufftable_last_lock_ns;
    }
    if (which & DRAW_GRAPHS) {
        ImGui::SetNextWindowPos(ImVec2(0, 400), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(DISPLAY_W, 680), ImGuiCond_Always);
        graphs_draw(squad_panel);
        held += (f64)graphs_last_lock_ns;
    }
    if (which & DRAW_DETAIL) {
        ImGui::SetNextWindowPos(ImVec2(1000, 0), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(900, 400), ImGuiCond_Always);
        detail_draw(detail_panel);
    }
    *lock_ns = held;
}

// frames frames of the draw; every PASS_EVERY_FRAMES frames 100 ms more of
// the fight and the window-data pass, untimed.
static frame_figures measure(world& w, u32 windows)
{
    std::vector<double> times;
    double vertices = 0, lock_ns = 0;
    u64 allocations = 0;
    for (int f = 0; f < WARM_FRAMES + FRAMES; f++) {
        if (f % PASS_EVERY_FRAMES == 0) {
            for (u32 i = 0; i < 100 / EVENT_SPACING_MS; i++)
                append_step(w);
            fake_clock_ms += 100;
            panels_data_step(&g_combat);
        }
        ImGui::GetIO().DeltaTime = FRAME_MS / 1000.0f;
        u64 before = heap_stats.allocations;
        u64 start = time_qpc(1000000000);
        ImGui::NewFrame();
        f64 held = 0;
        if (windows)
            draw_windows(windows, &held);
        ImGui::Render();
        u64 end = time_qpc(1000000000);
        u64 allocated = heap_stats.allocations - before;
        if (f >= WARM_FRAMES) {
            times.push_back((double)(end - start) / 1e6);
            vertices += ImGui::GetDrawData()->TotalVtxCount;
            allocations += allocated;
            lock_ns += held;
        }
    }
    std::sort(times.begin(), times.end());
    frame_figures r;
    r.median_ms = times[times.size() / 2];
    r.p99_ms = times[(times.size() * 99) / 100];
    r.vertices = vertices / FRAMES;
    r.allocations = (double)allocations / FRAMES;
    r.lock_ms = lock_ns / FRAMES / 1e6;
    return r;
}

static void report(const char* name, const frame_figures& f, double baseline)
{
    printf("%-44s median %6.3f ms (%6.1f x baseline)  p99 %6.3f ms  %8.0f vertices  %7.1f allocations  "
           "%6.3f ms lock\n",
           name, f.median_ms, baseline > 0 ? f.median_ms / baseline : 0.0, f.p99_ms, f.vertices, f.allocations,
           f.lock_ms);
}

int main()
{
    bench_windows_begin(L"kab", CLOCK_START, SKILLS);
    g_combat.class_refs[CLASS_REF_BOON] = BOON_CLASS;
    g_combat.effect_codes[EFFECT_CODE_INTENSITY] = INTENSITY_KIND;
    static char names[BOONS][16];
    for (u32 i = 0; i < BOONS; i++) {
        skill_row* row = &g_combat.skills[BOON_FIRST + i];
        row->buff_class = BOON_CLASS;
        row->squad_pair = 1;
        row->stacking_kind = i % 2 ? INTENSITY_KIND : 0;
        snprintf(names[i], sizeof names[i], "Boon %u", i);
        row->name = names[i];
    }
    g_combat.map_pve = 1;

    bench_imgui_begin(DISPLAY_W, DISPLAY_H);
    // As the product's DirectX 11 renderer declares: a draw list past 65,536
    // vertices goes on in a command of its own. Without it the Area Graphs
    // window's list (up to 80,000 vertices here) would wrap its 16-bit
    // indices, a picture the product never makes.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    panel_registry_init(&g_panels);
    g_panels.client_rect = {0, 0, (LONG)DISPLAY_W, (LONG)DISPLAY_H};

    world w = {};
    for (u32 i = 0; i < SQUAD + TARGETS; i++) {
        bool player = i < SQUAD;
        agent* a = bench_agent_add(i, player, (u16)(300 + i), i == 0);
        if (player) {
            a->profession = (u16)(1 + i % 9);
            snprintf(a->name, AGENT_NAME_BYTES, "Player %u", i);
            w.squad[i] = a;
        } else {
            w.targets[i - SQUAD] = a;
        }
    }
    g_combat.self = w.squad[0];
    u64 fight_ms = (u64)FIGHT_SECONDS * 1000;
    w.next_time = CLOCK_START - fight_ms;
    for (u32 p = 0; p < SQUAD; p++)
        w.squad[p]->combat_start = w.next_time;
    for (u64 t = 0; t < fight_ms / EVENT_SPACING_MS; t++)
        append_step(w);

    printf("%u players, %u events each; processors %lu\n", SQUAD, pool_count(w.squad[0]->events),
           bench_processors());

    for (u32 n = 0; n < BUFF_WINDOWS; n++) {
        panel* p = panel_open_bufftable(&g_panels, n);
        p->visible = 1u << PANEL_VISIBLE_PVE_SHIFT;
        bufftable_settings* set = bufftable_settings_get(p);
        for (u32 i = 0; i < BOONS; i++)
            set->ids[0][i] = BOON_FIRST + i;
        set->show_zero_columns = 1;
        set->max_displayed = SQUAD;
        buff_windows[n] = p;
    }
    squad_panel = panel_find(&g_panels, "squad");
    squad_panel->visible = 1;
    graphs_settings* gs = graphs_settings_get(squad_panel);
    gs->dps_in = gs->target_out = gs->target_in = gs->cleanse_out = gs->cleanse_in = 1;
    gs->strip_out = gs->strip_in = gs->buff_out = gs->buff_in = 1;
    gs->buff = BOON_FIRST + 1;
    gs->squad_rows = 3;
    detail_panel = panel_open_detail(&g_panels, w.squad[0], nullptr);
    w.squad[0]->tables.series_buff = BOON_FIRST + 1 + 1;

    frame_figures empty = measure(w, 0);
    report("empty frame (baseline)", empty, empty.median_ms);
    // The machine's timing varies from one stretch to the next: the windows
    // together are measured in three rounds, and the round with the median
    // frame time is reported.
    frame_figures rounds[3];
    for (frame_figures& r : rounds)
        r = measure(w, DRAW_ALL);
    std::sort(rounds, rounds + 3, [](const frame_figures& a, const frame_figures& b) { return a.median_ms < b.median_ms; });
    frame_figures all = rounds[1];
    printf("windows together, three rounds: median %.3f / %.3f / %.3f ms\n", rounds[0].median_ms, rounds[1].median_ms,
           rounds[2].median_ms);
    report("4 Area Buffs + Area Graphs + details", all, empty.median_ms);
    auto* s = (graphs_state*)squad_panel->state;
    printf("graph segments %d, points built %u, players %u; Area Buffs columns %u\n", s->segments, s->points,
           s->agent_count, bufftable_state_get(buff_windows[0])->shown_columns);
    agent_tables* t = &w.squad[0]->tables;
    printf("details: buff series of %u points (%s), damage series of %u points\n", t->buff_points,
           t->buff_applier ? "built" : "missing", t->graph_points_used);
    printf("each window alone, later in the same fight:\n");
    report("4 Area Buffs windows of 24 columns", measure(w, DRAW_BUFFS), empty.median_ms);
    for (panel* p : buff_windows)
        bufftable_settings_get(p)->no_bars = 1;
    report("4 Area Buffs windows, bars off", measure(w, DRAW_BUFFS), empty.median_ms);
    for (panel* p : buff_windows)
        bufftable_settings_get(p)->no_bars = 0;
    report("Area Graphs, ten graphs, 1920 px", measure(w, DRAW_GRAPHS), empty.median_ms);
    report("details with a buff series", measure(w, DRAW_DETAIL), empty.median_ms);

    printf("target: all open together under 1 ms median: %s\n", all.median_ms < 1.0 ? "met" : "not met");
    fflush(stdout);
    return 0;
}
