// The Area Stats windows' frames, headless: ImGui without a renderer, its
// allocator on mem_alloc as in the product, four windows of a squad of 50
// (window 1 at its defaults, window 2 in column mode, window 3 following
// window 1 with bars combined across the two, window 4 at its defaults),
// their data from the 100 ms pass over 5 minutes of a fight at 50 events
// per second each. Measured over 1,000 frames: the CPU time per frame from
// NewFrame to Render (median and 99th percentile), the counted allocations
// per frame without and with a hovered row, and how long each window held
// the agent-list lock; then the 100 ms pass on its own thread while the
// frames run at 60 a second, and how many of its window updates found the
// lock taken. The baseline of the run is the same frame with the four
// windows hidden (their draw returns at once).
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
#include "stats/agent_stats.h"
#include "stats/stat_columns.h"
#include "system/system_start.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/window_data.h"
#include "ui/windows/chcli.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#define SQUAD 50
#define TARGETS 5
#define SKILLS 20000
#define EVENTS_PER_SECOND 50
#define EVENT_SPACING_MS (1000 / EVENTS_PER_SECOND)
#define FIGHT_MINUTES 5
#define FIRST_SKILL 5000
#define SPECIES_FIRST 300
#define CLOCK_START 2000000u
#define WINDOWS 4
#define FRAMES 1000
#define WARM_FRAMES 60
#define FRAME_MS (1000.0 / 60.0)
#define PASS_MS 100
#define CONTENTION_SECONDS 10
#define COLUMN_DAMAGE 12

static agent* squad[SQUAD];
static agent* targets[TARGETS];
static panel* windows[WINDOWS];

static void fight_build()
{
    u64 fight_ms = (u64)FIGHT_MINUTES * 60000;
    u64 t0 = CLOCK_START - fight_ms;
    combat_event e;
    for (u64 step = 0; step < fight_ms / EVENT_SPACING_MS; step++) {
        for (u32 p = 0; p < SQUAD; p++) {
            agent* foe = targets[(step / 7 + p) % TARGETS];
            // Every player a different total, so the order means something.
            bench_strike(&e, squad[p], foe, t0 + step * EVENT_SPACING_MS, (u32)(FIRST_SKILL + (p * 3 + step) % 20),
                         300 + (i32)(p * 17) + (i32)((step * 37) % 900));
            e.dst_class = (u16)foe->species;
            e.dst_marked = foe == targets[0];
            event_orient_for_agent(squad[p], &e);
            pool_add(squad[p]->events, &e);
            squad[p]->combat_last = e.time;
        }
    }
    for (agent* a : squad)
        a->combat_start = t0;
}

static void frame(bool draw)
{
    ImGui::NewFrame();
    if (draw)
        for (panel* p : windows)
            chcli_draw(p);
    ImGui::Render();
}

struct frame_figures {
    double median_us, p99_us;
    double allocations;          // per frame
    double lock_median_us, lock_p99_us;
};

static double percentile(std::vector<double>& v, double q)
{
    std::sort(v.begin(), v.end());
    return v[(size_t)((double)(v.size() - 1) * q)];
}

static frame_figures measure(bool draw)
{
    std::vector<double> times, holds;
    u64 allocations = 0;
    for (int i = 0; i < WARM_FRAMES; i++)
        frame(draw);
    for (int i = 0; i < FRAMES; i++) {
        u64 before = heap_stats.allocations;
        u64 start = time_qpc(1000000000);
        ImGui::NewFrame();
        if (draw) {
            for (panel* p : windows) {
                chcli_draw(p);
                holds.push_back((double)chcli_last_lock_ns / 1000.0);
            }
        }
        ImGui::Render();
        u64 end = time_qpc(1000000000);
        allocations += heap_stats.allocations - before;
        times.push_back((double)(end - start) / 1000.0);
    }
    frame_figures f = {};
    f.median_us = percentile(times, 0.5);
    f.p99_us = percentile(times, 0.99);
    f.allocations = (double)allocations / FRAMES;
    if (!holds.empty()) {
        f.lock_median_us = percentile(holds, 0.5);
        f.lock_p99_us = percentile(holds, 0.99);
    }
    return f;
}

static void report(const char* name, const frame_figures& f, double baseline_us)
{
    printf("%-52s median %7.1f us  p99 %7.1f us  %5.2f x baseline  %6.2f allocations/frame\n", name, f.median_us,
           f.p99_us, baseline_us > 0 ? f.median_us / baseline_us : 0.0, f.allocations);
}

// Moves the mouse along the first row of window 1's list until a name is
// hovered.
static bool hover_a_name()
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* parent = ImGui::FindWindowByName("###chcli0");
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : g.Windows)
        if (w->ParentWindow == parent && strstr(w->Name, "###areaplist"))
            list = w;
    if (!list)
        return false;
    ImGuiIO& io = ImGui::GetIO();
    chcli_state* s = chcli_state_get(windows[0]);
    for (f32 x = list->Pos.x; x < list->Pos.x + list->Size.x; x += 4.0f) {
        io.MousePos = ImVec2(x, list->Pos.y + ImGui::GetTextLineHeightWithSpacing() * 0.5f);
        frame(true);
        frame(true);
        if (s->hovered_agent)
            return true;
    }
    return false;
}

// The 100 ms pass on a thread of its own, as in the product.
static volatile LONG pass_stop;
static volatile LONG pass_count;

static DWORD WINAPI pass_thread(void*)
{
    while (!pass_stop) {
        panels_data_step(&g_combat);
        InterlockedIncrement(&pass_count);
        Sleep(PASS_MS);
    }
    return 0;
}

int main()
{
    bench_windows_begin(L"kcb", CLOCK_START, SKILLS);
    g_combat.map_pve = 1;
    bench_imgui_begin(1280.0f, 720.0f);
    ImGuiIO& io = ImGui::GetIO();
    stat_columns_build(&g_combat);

    for (u32 i = 0; i < SQUAD + TARGETS; i++) {
        bool player = i < SQUAD;
        agent* a = bench_agent_add(i, player, (u16)(SPECIES_FIRST + i));
        if (player) {
            a->profession = 1 + i % 9;
            snprintf(a->name, AGENT_NAME_BYTES, "Player %02u", i);
            squad[i] = a;
        } else {
            targets[i - SQUAD] = a;
        }
    }
    fight_build();

    for (u32 n = 0; n < WINDOWS; n++) {
        windows[n] = panel_open_chcli(&g_panels, n);
        windows[n]->visible = 1u << PANEL_VISIBLE_PVE_SHIFT;
        windows[n]->placement = 1; // screen-relative, side by side
        windows[n]->x = 10 + 410 * (i32)(n % 3);
        windows[n]->y = 10 + 300 * (i32)(n / 3);
        chcli_settings_normalise(windows[n]);
    }
    panel_lists_sort(&g_panels);
    chcli_settings_get(windows[1])->column = COLUMN_DAMAGE;
    chcli_settings* follower = chcli_settings_get(windows[2]);
    follower->sort_by_area_stats = 1;
    follower->follow_number = 1;
    follower->combine_bars = 1;
    chcli_settings_get(windows[0])->combine_bars = 1;
    u64 start = time_qpc(1000000000);
    panels_data_step(&g_combat);
    printf("%u players, %u events each; first pass %.1f ms; %d listed in window 1; processors %lu\n", SQUAD,
           pool_count(squad[0]->events), (double)(time_qpc(1000000000) - start) / 1e6,
           chcli_state_get(windows[0])->agent_count, bench_processors());

    g_panels.client_rect = {0, 0, 1280, 720};
    io.MousePos = ImVec2(-1000.0f, -1000.0f);

    // Baseline: the same frames with the windows hidden.
    for (panel* p : windows)
        p->visible = 0;
    frame_figures hidden = measure(true);
    for (panel* p : windows)
        p->visible = 1u << PANEL_VISIBLE_PVE_SHIFT;
    report("4 windows hidden (baseline)", hidden, hidden.median_us);
    frame_figures shown = measure(true);
    report("4 Area Stats windows of 50, no row hovered", shown, hidden.median_us);
    printf("%-52s median %7.1f us  p99 %7.1f us per window and frame\n", "agent-list lock held by a window",
           shown.lock_median_us, shown.lock_p99_us);
    if (hover_a_name()) {
        frame_figures hovered = measure(true);
        report("4 Area Stats windows of 50, a row's name hovered", hovered, hidden.median_us);
    } else {
        printf("no name could be hovered\n");
    }
    io.MousePos = ImVec2(-1000.0f, -1000.0f);

    // The pass on its thread while the frames run at 60 a second.
    u64 skipped_before = __atomic_load_n(&g_window_data.windows_skipped, __ATOMIC_RELAXED);
    pass_count = 0;
    HANDLE thread = CreateThread(nullptr, 0, pass_thread, nullptr, 0, nullptr);
    u64 frames = 0;
    std::vector<double> holds;
    u64 t0 = time_qpc(1000000000);
    while (time_qpc(1000000000) - t0 < (u64)CONTENTION_SECONDS * 1000000000ull) {
        u64 frame_start = time_qpc(1000000000);
        ImGui::NewFrame();
        for (panel* p : windows) {
            chcli_draw(p);
            holds.push_back((double)chcli_last_lock_ns / 1000.0);
        }
        ImGui::Render();
        frames++;
        double spent_ms = (double)(time_qpc(1000000000) - frame_start) / 1e6;
        if (spent_ms < FRAME_MS)
            Sleep((DWORD)(FRAME_MS - spent_ms));
    }
    pass_stop = 1;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    u64 skipped = __atomic_load_n(&g_window_data.windows_skipped, __ATOMIC_RELAXED) - skipped_before;
    printf("with the 100 ms pass running: %llu frames in %d s, %ld passes, %llu of %ld window updates found the "
           "lock taken; lock held median %.1f us, p99 %.1f us\n",
           (unsigned long long)frames, CONTENTION_SECONDS, (long)pass_count, (unsigned long long)skipped,
           (long)pass_count * WINDOWS, percentile(holds, 0.5), percentile(holds, 0.99));
    printf("frame median %.3f ms (target under 0.5)\n", shown.median_us / 1000.0);
    fflush(stdout);
    ImGui::DestroyContext();
    return 0;
}
