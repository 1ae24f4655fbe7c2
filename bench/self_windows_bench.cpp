// The windows of the player's own figures and of the system's state, drawn
// headless (an ImGui context without a renderer, frames built as the
// overlay builds them):
// - the log window showing 2,040 lines while 500 lines a second arrive on
//   another thread, frames 16 ms apart: time per frame (median, p99) and how
//   long the frame held the message log's lock, beside the lock held for a
//   copy of the whole limit and a frame of an empty log window;
// - selfstats_refresh on the render thread after a 15-minute fight of 50
//   events a second (the first refresh reads every event, each later one
//   comes 100 ms of fight later), beside the same figures from a walk of
//   the whole window;
// - the Options window on its ImGui colour page, beside its Interface tab.
#include "bench.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/skill_table.h"
#include "fake_game/fake_world.h"
#include "fake_game/fake_world_agents.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "stats/selfstats.h"
#include "stats/stat_tables.h"
#include "system/system_start.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/widgets.h"
#include "ui/windows/log_window.h"
#include "ui/windows/options.h"
#include "ui/windows/selfstats.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

// At one frame per 16 ms the timed log run lasts about ten seconds. The baselines take a quarter
// or half of this count, 150 or 300 frames.
#define FRAMES 600
#define FRAME_MS 16
#define LOG_LINES 2040
#define LINES_PER_SECOND 500
#define FIGHT_MINUTES 15
#define EVENTS_PER_SECOND 50
// Whole milliseconds: 1000 / 50 = 20. A rate above 1000 would give 0, and the loop that fills the
// fight would never end.
#define EVENT_SPACING_MS (1000 / EVENTS_PER_SECOND)
// Must exceed the fight's length in milliseconds (900,000), as the fight's start is found by an
// unsigned subtraction from it.
#define CLOCK_START 50000000u
#define SKILLS 8000
#define REFRESH_ROUNDS 200
#define NS_PER_MS 1e6
#define LOG_LOCK_P99_TARGET_MS 0.1
#define REFRESH_P99_TARGET_MS 1.0

// Gives ImGui what NewFrame needs without a renderer: a display size, a time step and a built font
// atlas. Asking for the pixels is what builds the atlas; the pixels themselves go unused. With no
// ini file, window places left by an earlier run cannot change the figures.
static void context_make()
{
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
}

// Times one whole ImGui frame in nanoseconds, NewFrame and Render included, so layout and the
// building of draw lists count as well as the window's own code.
template <typename Draw> static double frame_ns(Draw draw)
{
    u64 start = time_qpc(1000000000);
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    return (double)(time_qpc(1000000000) - start);
}

struct spread {
    double median, p99;
};

// Takes its own copy, so the sort leaves the caller's samples in order. Needs at least one sample.
// With 600 samples the median is index 300 and p99 is index 594, which leaves the five longest
// above it.
static spread spread_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[(v.size() * 99) / 100]};
}

// ---- the log window --------------------------------------------------------------------------------

static void log_bench()
{
    panel* log = panel_find(&g_panels, "log");
    log->visible = 1;
    auto* set = (log_settings*)panel_params_get(log, sizeof(log_settings));
    set->channel = LOG_CHANNEL_STATUS;
    set->max_lines = LOG_LINES;
    auto* s = (log_state*)log->state;
    s->channel_names[LOG_CHANNEL_STATUS] = ui_text(805);
    auto draw = [&] {
        // Applies to the next window begun, so it must come before log_draw. Set on every frame,
        // it keeps the number of visible lines the same throughout.
        ImGui::SetNextWindowSize(ImVec2(900.0f, 700.0f), ImGuiCond_Always);
        log_draw(log);
    };
    // Untimed frames let the window settle. The empty baseline has to be taken here, before the
    // first line is added to the channel.
    for (int i = 0; i < 30; i++)
        frame_ns(draw);
    std::vector<double> empty;
    for (int i = 0; i < FRAMES / 4; i++)
        empty.push_back(frame_ns(draw));

    // Fills the window to its limit before the writer starts, so that the timed frames all deal
    // with a full window.
    for (u32 i = 0; i < LOG_LINES; i++)
        log_add(&g_message_log, LOG_CHANNEL_STATUS, "squad: line %u of the session with <c=#FF6060>some</c> colour", i);
    std::atomic<bool> stop{false};
    std::atomic<u32> written{0};
    // The thread uses stop and written by reference, so it must be joined before this function
    // returns. It alone raises written, which both numbers the lines and counts them.
    std::thread writer([&] {
        while (!stop) {
            log_add(&g_message_log, LOG_CHANNEL_STATUS, "evtc: arriving line %u", written.load());
            written++;
            // 1000 / 500 gives 2 ms between lines. The time spent in log_add comes on top, so the
            // report prints the rate counted, not this constant.
            sleep_ms(1000 / LINES_PER_SECOND);
        }
    });
    // The first reading of the 2,040 lines already waiting falls into these untimed frames.
    for (int i = 0; i < 30; i++)
        frame_ns(draw);
    std::vector<double> frames, holds;
    // The multimedia timer is the fake world's: the arrival rate is timed
    // on the performance counter.
    u64 start = time_qpc(1000);
    // Lines written during the warm-up are left out, so the count covers the same span as start.
    u32 before = written;
    // Frames at the overlay's pace, so each finds the lines of a frame's
    // time waiting.
    for (int i = 0; i < FRAMES; i++) {
        frames.push_back(frame_ns(draw));
        holds.push_back((double)log_window_lock_ns);
        // The sleep comes on top of the frame's own time. At 500 lines a second, about 8 new lines
        // wait for each frame.
        sleep_ms(FRAME_MS);
    }
    // Time and count are both taken before the baseline loop, during which lines still arrive:
    // 4,800 lines in 9.6 s would print as 500 a second.
    double seconds = (double)(time_qpc(1000) - start) / 1000.0;
    u32 arrived = written - before;
    // Baseline, lines still arriving: the whole limit copied under the lock
    // at every frame, as a window that keeps no copy would.
    std::vector<double> whole;
    for (int i = 0; i < FRAMES / 4; i++) {
        log_copy fresh = {};
        u64 at = time_qpc(1000000000);
        log_copy_channel(&g_message_log, LOG_CHANNEL_STATUS, LOG_LINES, &fresh);
        whole.push_back((double)(time_qpc(1000000000) - at));
        mem_free(fresh.lines);
        sleep_ms(FRAME_MS);
    }
    // Must be set before the join, which would otherwise wait forever.
    stop = true;
    writer.join();
    spread f = spread_of(frames), h = spread_of(holds), e = spread_of(empty), w = spread_of(whole);
    printf("log window, %u lines shown, %.0f lines/s arriving (%u in %.1f s)\n", LOG_LINES,
           seconds > 0 ? arrived / seconds : 0.0, arrived, seconds);
    printf("  %-42s median %8.3f ms   p99 %8.3f ms\n", "frame", f.median / NS_PER_MS, f.p99 / NS_PER_MS);
    printf("  %-42s median %8.4f ms   p99 %8.4f ms   target p99 under %.1f ms: %s\n", "log lock held in the frame",
           h.median / NS_PER_MS, h.p99 / NS_PER_MS, LOG_LOCK_P99_TARGET_MS,
           bench_met(h.p99 / NS_PER_MS < LOG_LOCK_P99_TARGET_MS));
    printf("  %-42s median %8.4f ms   p99 %8.4f ms\n", "baseline: lock held for the whole limit",
           w.median / NS_PER_MS, w.p99 / NS_PER_MS);
    printf("  %-42s median %8.3f ms   p99 %8.3f ms\n", "baseline: frame of the empty window", e.median / NS_PER_MS,
           e.p99 / NS_PER_MS);
}

// ---- selfstats_refresh -------------------------------------------------------------------------------

static void strike(agent* me, agent* foe, u64 time, u32 i, combat_event* e)
{
    *e = {};
    e->time = time;
    e->all_near = 1;
    e->src = me->serial;
    e->dst = foe->serial;
    e->src_kind = AGENT_KIND_PLAYER;
    e->dst_kind = AGENT_KIND_NPC;
    e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_NPC;
    e->attitude = ATTITUDE_FOE;
    // Every fifth event (i = 4, 9, 14) is a buff tick with 150 in buff_damage and 0 in value; the
    // others carry their damage in value.
    e->category = i % 5 == 4 ? CATEGORY_BUFF_TICK : CATEGORY_DIRECT_HIT;
    e->buff = i % 5 == 4;
    e->buff_damage = e->buff ? 150 : 0;
    // Ids 100 to 139, all below SKILLS. As 40 is a multiple of 5, a skill keeps one category: 104
    // is always a buff tick, 100 always a direct hit.
    e->skill_id = 100 + i % 40;
    // Direct hits spread over 600 to 1499: i = 1 gives 637, i = 25 gives 625.
    e->value = e->buff ? 0 : 600 + (i * 37) % 900;
    event_orient_for_agent(me, e);
}

static void selfstats_bench()
{
    fake_agent* own = fake_agent_make(11, AGENT_KIND_PLAYER);
    agent* me = fake_agent_add(own);
    agent* foe = fake_agent_add(fake_agent_make(12, AGENT_KIND_NPC));
    fake_agent_flags(own, CHARACTER_FLAG_OWN);
    g_combat.self = me;
    g_combat.target_slot0 = foe;
    // The fight's state is set by hand, since only the events are added here and no fight is
    // played out.
    me->kind = AGENT_KIND_PLAYER;
    me->in_squad = 1;
    me->in_combat = 1;
    me->fight_has_hits = 1;
    u64 fight_ms = (u64)FIGHT_MINUTES * 60000;
    u64 t = CLOCK_START - fight_ms;
    me->combat_start = t;
    u32 i = 0;
    combat_event e;
    // 900,000 ms at 20 ms apart gives 45,000 events, the last at 49,999,980. t ends on
    // CLOCK_START, and i and t run on into the rounds below, so the pattern continues without a
    // gap.
    for (; t < CLOCK_START; t += EVENT_SPACING_MS, i++) {
        strike(me, foe, t, i, &e);
        pool_add(me->events, &e);
    }
    me->combat_last = t;
    panel* dps = panel_find(&g_panels, "dps");
    u64 start = time_qpc(1000000000);
    agent_lock(me);
    selfstats_refresh(dps);
    agent_unlock(me);
    double first = (double)(time_qpc(1000000000) - start);
    std::vector<double> passes, walks;
    for (int r = 0; r < REFRESH_ROUNDS; r++) {
        // 100 / 20 = 5 events a round. The spacing must divide 100, or t would drift away from the
        // fake clock, which moves by 100 below.
        for (int k = 0; k < 100 / EVENT_SPACING_MS; k++, i++, t += EVENT_SPACING_MS) {
            strike(me, foe, t, i, &e);
            pool_add(me->events, &e);
        }
        me->combat_last = t;
        fake_clock_ms += 100;
        start = time_qpc(1000000000);
        agent_lock(me);
        selfstats_refresh(dps);
        agent_unlock(me);
        passes.push_back((double)(time_qpc(1000000000) - start));
        // Baseline: the same figures from a walk of the whole window.
        selfstats_snapshot walked;
        start = time_qpc(1000000000);
        agent_lock(me);
        selfstats_collect_walk(&walked.all, &walked.target, me);
        agent_unlock(me);
        walks.push_back((double)(time_qpc(1000000000) - start));
    }
    spread p = spread_of(passes), wk = spread_of(walks);
    printf("selfstats_refresh after a %u-minute fight (%u events)\n", FIGHT_MINUTES, pool_count(me->events));
    printf("  %-42s %8.3f ms\n", "first refresh (every event read)", first / NS_PER_MS);
    printf("  %-42s median %8.3f ms   p99 %8.3f ms   target p99 under %.0f ms: %s\n", "each refresh 100 ms later",
           p.median / NS_PER_MS, p.p99 / NS_PER_MS, REFRESH_P99_TARGET_MS,
           bench_met(p.p99 / NS_PER_MS < REFRESH_P99_TARGET_MS));
    printf("  %-42s median %8.3f ms   p99 %8.3f ms\n", "baseline: the figures from a whole walk",
           wk.median / NS_PER_MS, wk.p99 / NS_PER_MS);
    // The first refresh counts as one start, hence the 1 taken off. 0 means each later refresh
    // carried on from the sums it had.
    printf("  %-42s %8u\n", "running sums started again after the first", selfstats_restarts(&me->tables) - 1);
}

// ---- Options ------------------------------------------------------------------------------------------

static void tab_select(ImGuiID bar_id, ImGuiID tab_id)
{
    // A tab bar is known to ImGui only once it has been drawn; before that the request is dropped.
    // The choice takes effect when the bar is next laid out, so frames must be drawn after this
    // call.
    ImGuiTabBar* bar = ImGui::GetCurrentContext()->TabBars.GetByKey(bar_id);
    if (bar)
        bar->NextSelectedTabId = tab_id;
}

static void options_bench()
{
    panel* options = panel_find(&g_panels, "options");
    options->visible = 1;
    *(u32*)(panel_params_get(options, OPTIONS_PARAMS_BYTES) + OPTIONS_SET_ADVANCED_STYLE) = 1;
    auto draw = [&] { options_draw(options); };
    for (int i = 0; i < 10; i++)
        frame_ns(draw);
    std::vector<double> interface;
    for (int i = 0; i < FRAMES / 2; i++)
        interface.push_back(frame_ns(draw));
    // Found only because the frames above have drawn it. ImGui hashes a name from its ### on, so
    // the visible title does not matter.
    ImGuiWindow* w = ImGui::FindWindowByName("###options");
    // These ids repeat the hashes ImGui makes while drawing, each seeded with its parent's:
    // window, bar, tab. They must match the strings the Options window uses, or no tab is switched
    // and the wrong page is timed.
    ImGuiID bar = ImHashStr("optsrowprimary", 0, w->ID);
    ImGuiID appearance = ImHashStr("Appearance###opttabappearance", 0, bar);
    tab_select(bar, appearance);
    // The inner tab bar comes into being when the Appearance page is drawn, so these frames must
    // come before it is asked for a tab.
    for (int i = 0; i < 5; i++)
        frame_ns(draw);
    ImGuiID inner = ImHashStr("optsrowstyle1", 0, appearance);
    tab_select(inner, ImHashStr("Colours###stypcolours", 0, inner));
    for (int i = 0; i < 10; i++)
        frame_ns(draw);
    std::vector<double> colours;
    for (int i = 0; i < FRAMES / 2; i++)
        colours.push_back(frame_ns(draw));
    spread c = spread_of(colours), b = spread_of(interface);
    ImGuiWindow* shown = ImGui::FindWindowByName("###options");
    printf("Options window (%.0f x %.0f on the colour page)\n", shown ? shown->Size.x : 0.0f,
           shown ? shown->Size.y : 0.0f);
    printf("  %-42s median %8.3f ms   p99 %8.3f ms\n", "ImGui colour page (53 rows)", c.median / NS_PER_MS,
           c.p99 / NS_PER_MS);
    printf("  %-42s median %8.3f ms   p99 %8.3f ms\n", "baseline: Interface tab", b.median / NS_PER_MS,
           b.p99 / NS_PER_MS);
}

// Sets up the system objects, the fake world and its clock before the agents and panels that use
// them. selfstats_bench runs first and leaves the fake clock 20,000 ms later, after 200 rounds of
// 100 ms.
int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    system_objects_init();
    fake_game_begin();
    fake_agents_begin();
    fake_clock_start(CLOCK_START);
    history_kinds_fill(&g_combat);
    g_combat.skills = skill_table_alloc(SKILLS);
    g_combat.skill_count = SKILLS;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    printf("processors %lu\n", (unsigned long)si.dwNumberOfProcessors);
    context_make();
    lang_defaults();
    settings_load_appearance(nullptr, 1);
    // An earlier step may already have set up the log; it is not initialised a second time.
    if (!g_message_log.channels)
        message_log_init(&g_message_log);
    // The same size as the display given to ImGui in context_make.
    g_panels.client_rect = {0, 0, 1920, 1080};
    selfstats_bench();
    log_bench();
    options_bench();
    return 0;
}
