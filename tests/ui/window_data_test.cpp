// The window-data pass: the Area Stats copies against statistics built
// directly, the players it lists, the Area Buffs rows (saturating stacks,
// sampling, the rebuild spacing), the graphs (the same over many passes, a
// point count of 0, a long build never read whole), the history trim, a
// window whose lock is held elsewhere, the running sums against whole
// readings, and the pass's reading budget after a history choice on a slow
// machine (the Area Stats copies, and the sums shown under the global mask).
#include "ui/window_data.h"
#include "combat/agent_history.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "runtime/settings.h"
#include "scenario/scenario.h"
#include "stats/area_tables.h"
#include "stats/fight_records.h"
#include "stats/stats_refresh.h"
#include "stats/stats_world.h"
#include "stats/time_index.h"
#include "support/byte_compare.h"
#include "support/scripted_world.h"
#include "support/wait_until.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace stats_test;

namespace {

#define INTENSITY_KIND 4
#define DURATION_KIND 5
#define SKILL_DURATION_BUFF 705

void registry_fresh()
{
    memset(&g_panels, 0, sizeof g_panels);
    panel_registry_init(&g_panels);
}

struct window_data_test : stats_world {
    wchar_t* saved_ini = nullptr;
    core_settings saved_settings = {};
    void SetUp() override
    {
        stats_world::SetUp();
        registry_fresh();
        saved_ini = g_core.ini_path;
        g_core.ini_path = nullptr;
        saved_settings = g_core.settings;
        window_data_sleeps = 0;
        g_combat.map_pve = 1;
        g_combat.map_wvw = 0;
        g_combat.effect_codes[EFFECT_CODE_INTENSITY] = INTENSITY_KIND;
        rows[SKILL_SQUAD_BUFF].stacking_kind = INTENSITY_KIND;
        rows[SKILL_DURATION_BUFF].stacking_kind = DURATION_KIND;
        g_core.settings.history_length = 10;
        g_core.settings.target_mb_usage = 1u << 20;
    }
    void TearDown() override
    {
        window_data_sleeps = 1;
        window_data_incremental = 1;
        window_data_read_budget_us = 5000;
        window_data_read_check_events = 2048;
        g_core.ini_path = saved_ini;
        g_core.settings = saved_settings;
        g_combat.map_pve = 0;
        g_combat.effect_codes[EFFECT_CODE_INTENSITY] = 0;
        g_combat.history_changed = 0;
        stats_world::TearDown();
    }
    // An Area Buffs window shown on PvE maps, with list 1 holding the ids.
    panel* buff_window(std::initializer_list<u32> ids)
    {
        panel* p = panel_open_bufftable(&g_panels, 0);
        p->visible = 0x100;
        u32 i = 0;
        for (u32 id : ids)
            memcpy(p->params + BUFFTABLE_SET_LIST_IDS + 4 * i++, &id, 4);
        return p;
    }
    // Some 13,000 events of ME within its window: buffs applied and
    // removed, and strikes.
    void long_fight()
    {
        for (i64 i = 0; i < 6000; i++) {
            store(ME, apply(ALLY, ME, i % 3 ? SKILL_SQUAD_BUFF : SKILL_DURATION_BUFF, 5000, 0, -59000 + i * 9));
            store(ME, strike(ME, NPC, 10, 0, 0, -59000 + i * 9 + 4));
            if (i % 7 == 0)
                store(ME, removal(ME, ALLY, SKILL_SQUAD_BUFF, BUFF_REMOVE_SINGLE, 0, 1, -59000 + i * 9 + 6));
        }
    }
    bufftable_row* row_of(panel* p, agent* a)
    {
        auto* s = (bufftable_state*)p->state;
        for (u32 i = 0; i < s->row_count; i++)
            if (s->row_buffer[i].agent == (u64)a)
                return &s->row_buffer[i];
        return nullptr;
    }
};

} // namespace

TEST_F(window_data_test, area_stats_windows_get_the_squad_their_mask_and_copies)
{
    store(ME, strike(ME, NPC, 1000, 0, 0, -500));
    store(ME, strike(ME, FOE, 300, 0, 0, -400));
    store(ALLY, strike(ALLY, NPC, 700, 0, 0, -300));
    stat_block_add(&at(ME)->stats, STAT_FIELD_DAMAGE_DEALT + STAT_PART_NPC, 1000.0f);
    stat_block_add(&at(ME)->stats, STAT_FIELD_DAMAGE_DEALT + STAT_PART_PLAYER, 300.0f);
    panel* all = panel_open_chcli(&g_panels, 0);
    panel* own = panel_open_chcli(&g_panels, 1);
    all->visible = own->visible = 0x100;
    own->params[CHCLI_SET_OWN_EXCLUDES] = 1;
    own->params[CHCLI_SET_EXCLUDES + 0] = 1; // versus players
    g_core.settings.exclude[4] = 1;          // global: from NPCs

    panels_data_step(&g_combat);
    EXPECT_EQ(g_combat.exclusion_mask, 16) << "bit 4 from the global settings";
    auto* a = (chcli_state*)all->state;
    auto* o = (chcli_state*)own->state;
    EXPECT_EQ(a->exclusion_mask, 16);
    EXPECT_EQ(o->exclusion_mask, 1) << "the window's own six";
    ASSERT_EQ(a->agent_count, 2) << "the two squad members";
    ASSERT_EQ(o->agent_count, 2);
    for (i32 i = 0; i < 2; i++) {
        agent* who = a->agents[i];
        EXPECT_TRUE(who == at(ME) || who == at(ALLY));
        EXPECT_EQ(o->agents[i], who);
    }
    i32 me = a->agents[0] == at(ME) ? 0 : 1;
    EXPECT_EQ(a->damage_copies[me][DAMAGE_SUM_DEALT], 1300u);
    EXPECT_EQ(o->damage_copies[me][DAMAGE_SUM_DEALT], 1000u) << "the strike on a player left out";
    EXPECT_EQ(a->stat_copies[me].f[STAT_FIELD_DAMAGE_DEALT], 1300.0f) << "totals formed with the global options";
    EXPECT_EQ(o->stat_copies[me].f[STAT_FIELD_DAMAGE_DEALT], 1000.0f) << "and with the window's";
    EXPECT_EQ(at(ME)->counts_active, 1);

    // Self only: the own agent alone.
    fake_agent_flags(fakes[ME], CHARACTER_FLAG_OWN);
    g_combat.self = at(ME);
    all->params[CHCLI_SET_SELF_ONLY] = 1;
    panels_data_step(&g_combat);
    EXPECT_EQ(a->agent_count, 1);
    EXPECT_EQ(a->agents[0], at(ME));
    g_core.settings.exclude[4] = 0;
}

TEST_F(window_data_test, at_most_fifty_players_are_listed)
{
    std::vector<agent*> more;
    for (u16 id = 100; id < 158; id++) {
        agent* x = fake_agent_add(fake_agent_make(id, AGENT_KIND_PLAYER));
        ASSERT_NE(x, nullptr);
        x->in_squad = 1;
        more.push_back(x);
    }
    panel* p = panel_open_chcli(&g_panels, 0);
    p->visible = 0x100;
    panels_data_step(&g_combat);
    auto* s = (chcli_state*)p->state;
    EXPECT_EQ(s->agent_count, AREA_PLAYERS_MAX) << "60 in the squad, the first 50 listed";
    EXPECT_EQ(s->agents[0], at(ME)) << "in the order of the instance list";
    EXPECT_EQ(s->agents[49], more[47]);
}

TEST_F(window_data_test, a_window_whose_lock_is_held_elsewhere_waits_for_the_next_pass)
{
    store(ME, strike(ME, NPC, 1000, 0, 0, -500));
    panel* p = panel_open_chcli(&g_panels, 0);
    p->visible = 0x100;
    auto* s = (chcli_state*)p->state;
    s->agent_count = -1;
    struct holder {
        HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    } h;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* arg) -> DWORD {
            auto* x = (holder*)arg;
            cs_enter(&g_panels.lock);
            SetEvent(x->taken);
            WaitForSingleObject(x->release, INFINITE);
            cs_leave(&g_panels.lock);
            return 0;
        },
        &h, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(h.taken, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    u64 skipped = g_window_data.windows_skipped;
    panels_data_step(&g_combat);
    EXPECT_EQ(s->agent_count, -1) << "skipped, not waited for";
    EXPECT_GT(g_window_data.windows_skipped, skipped);
    SetEvent(h.release);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(h.taken);
    CloseHandle(h.release);
    panels_data_step(&g_combat);
    EXPECT_EQ(s->agent_count, 2) << "the next pass fills it";
}

// The render thread holds the agent-list lock while the area windows draw,
// other threads the fight lock while a fight stops: a pass meanwhile waits
// for neither. It refreshes the squad it knew, skips the windows and the
// trim, and the next pass fills the windows.
TEST_F(window_data_test, a_pass_waits_for_neither_the_agent_list_nor_the_fight_lock)
{
    store(ME, strike(ME, NPC, 1000, 0, 0, -500));
    panels_data_step(&g_combat); // the squad is known
    panel* p = panel_open_chcli(&g_panels, 0);
    p->visible = 0x100;
    auto* s = (chcli_state*)p->state;
    struct {
        const char* name;
        CRITICAL_SECTION* lock;
    } locks[] = {{"agent list", &g_combat.agent_list_lock}, {"fight", &g_combat.fight_lock}};
    u32 dealt = 1000;
    for (auto& [name, lock] : locks) {
        s->agent_count = -1;
        struct holder {
            CRITICAL_SECTION* lock;
            HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            std::atomic<bool> gave_up{false};
        } h;
        h.lock = lock;
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](void* arg) -> DWORD {
                auto* x = (holder*)arg;
                cs_enter(x->lock);
                SetEvent(x->taken);
                // A pass that waits is let go after the deadline, and fails.
                if (WaitForSingleObject(x->release, WAIT_DEADLINE_MS) != WAIT_OBJECT_0)
                    x->gave_up = true;
                cs_leave(x->lock);
                return 0;
            },
            &h, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(h.taken, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
        store(ME, strike(ME, NPC, 500, 0, 0, -400));
        dealt += 500;
        at(ME)->last_refresh = 0;
        panels_data_step(&g_combat);
        EXPECT_FALSE(h.gave_up) << name << ": the pass waited for the lock";
        EXPECT_NE(at(ME)->last_refresh, 0u) << name << ": the squad was refreshed";
        EXPECT_EQ(at(ME)->damage_sums[DAMAGE_SUM_DEALT], dealt) << name;
        if (lock == &g_combat.agent_list_lock) {
            EXPECT_EQ(s->agent_count, -1) << "the window keeps its data while the list is busy";
        }
        SetEvent(h.release);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(h.taken);
        CloseHandle(h.release);
        panels_data_step(&g_combat);
        EXPECT_EQ(s->agent_count, 2) << name << ": the next pass fills the window";
    }
}

// 300 applications of a buff that stacks in intensity: the byte counter
// stops at 255 instead of wrapping to 44.
TEST_F(window_data_test, stack_counters_saturate)
{
    for (i64 i = 0; i < 300; i++)
        store(ME, apply(ALLY, ME, SKILL_SQUAD_BUFF, 5000, 0, -6000 + i));
    store(ME, apply(ALLY, ME, SKILL_DURATION_BUFF, 5000, 0, -1000));
    store(ME, strike(ME, NPC, 10, 0, 0, -100));
    panel* p = buff_window({SKILL_SQUAD_BUFF, SKILL_DURATION_BUFF, 90000, SKILL_BOON});
    panels_data_step(&g_combat);
    bufftable_row* r = row_of(p, at(ME));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->hit_count, 1u);
    EXPECT_EQ(r->hit_sums[0][0], 255.0f) << "saturated";
    EXPECT_EQ(r->hit_sums[0][1], 1.0f) << "a duration buff counts once";
    EXPECT_EQ(r->hit_sums[0][2], 0.0f) << "an id outside the skill table counts nowhere";
    EXPECT_EQ(r->hit_sums[0][3], 0.0f);
    EXPECT_EQ(r->hit_sums[1][0], 0.0f) << "only the selected list's range";
    EXPECT_EQ(((bufftable_state*)p->state)->row_count, 2u);
}

// Events far apart give one sample each, not one per 200 ms between them;
// removals take stacks away.
TEST_F(window_data_test, sampling_and_removals)
{
    agent* me = at(ME);
    stats_window w;
    agent_stats_window(me, &w);
    i64 start = (i64)w.start - (i64)T0;
    store(ME, apply(ALLY, ME, SKILL_SQUAD_BUFF, 5000, 0, start + 1000));
    store(ME, apply(ALLY, ME, SKILL_SQUAD_BUFF, 5000, 0, start + 1000));
    store(ME, strike(ME, NPC, 10, 0, 0, start + 6000));
    store(ME, removal(ME, ALLY, SKILL_SQUAD_BUFF, 2, 0, 1, start + 6100));
    store(ME, strike(ME, NPC, 10, 0, 0, start + 11000));
    store(ME, removal(ME, ALLY, SKILL_SQUAD_BUFF, 1, 0, 1, start + 11100));
    store(ME, strike(ME, NPC, 10, 0, 0, start + 16000));
    panel* p = buff_window({SKILL_SQUAD_BUFF});
    panels_data_step(&g_combat);
    bufftable_row* r = row_of(p, me);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sample_count, 7u) << "one per event";
    EXPECT_EQ(r->hit_count, 3u);
    EXPECT_EQ(r->hit_sums[0][0], 2.0f + 1.0f + 0.0f) << "two stacks, one after a single removal, none after all";
}

// A single removal seen before any application (its application fell
// before the window) takes nothing away from an empty cell.
TEST_F(window_data_test, a_single_removal_of_nothing_leaves_the_cell_empty)
{
    agent* me = at(ME);
    stats_window w;
    agent_stats_window(me, &w);
    i64 start = (i64)w.start - (i64)T0;
    store(ME, removal(ME, ALLY, SKILL_SQUAD_BUFF, BUFF_REMOVE_SINGLE, 0, 1, start + 1000));
    store(ME, strike(ME, NPC, 10, 0, 0, start + 2000));
    store(ME, apply(ALLY, ME, SKILL_SQUAD_BUFF, 5000, 0, start + 3000));
    store(ME, strike(ME, NPC, 10, 0, 0, start + 4000));
    panel* p = buff_window({SKILL_SQUAD_BUFF});
    panels_data_step(&g_combat);
    bufftable_row* r = row_of(p, me);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->hit_count, 2u);
    EXPECT_EQ(r->hit_sums[0][0], 0.0f + 1.0f) << "no stacks, then the one applied";
}

TEST_F(window_data_test, area_buffs_are_rebuilt_at_most_every_950_ms_unless_asked)
{
    store(ME, strike(ME, NPC, 10, 0, 0, -100));
    panel* p = buff_window({SKILL_SQUAD_BUFF});
    auto* s = (bufftable_state*)p->state;
    panels_data_step(&g_combat);
    bufftable_row* first = s->row_buffer;
    ASSERT_NE(first, nullptr) << "built at the first pass";
    EXPECT_EQ(s->last_build, (u64)fake_clock_ms);
    fake_clock_ms += 900;
    panels_data_step(&g_combat);
    EXPECT_EQ(s->row_buffer, first) << "900 ms later: kept";
    g_combat.history_changed = 1;
    panels_data_step(&g_combat);
    EXPECT_NE(s->row_buffer, first) << "a history choice or a list edit: at once";
    EXPECT_EQ(g_combat.history_changed, 0u);
    bufftable_row* second = s->row_buffer;
    fake_clock_ms += 951;
    panels_data_step(&g_combat);
    EXPECT_NE(s->row_buffer, second) << "951 ms later: rebuilt";
}

// Opened late in a fight, an Area Buffs window reads its players' windows
// over several passes within its budget: it shows nothing (or what it
// showed before a list change) until the rows have caught up, and then
// the rows a whole-window build makes.
TEST_F(window_data_test, a_window_opened_late_shows_its_rows_once_they_caught_up)
{
    long_fight();
    window_data_read_budget_us = 0; // 2048 events a pass
    panel* p = buff_window({SKILL_SQUAD_BUFF, SKILL_DURATION_BUFF});
    auto* s = (bufftable_state*)p->state;
    auto caught_up = [&](const char* what, bufftable_row* before) {
        u32 passes = 0;
        while (s->row_buffer == before && passes < 50) {
            u64 behind = g_window_data.builds_behind;
            panels_data_step(&g_combat);
            passes++;
            if (s->row_buffer == before) {
                EXPECT_GT(g_window_data.builds_behind, behind) << what << ", pass " << passes;
            }
        }
        EXPECT_GE(passes, 5u) << what << ": 12,000 events or more, 2048 a pass";
        EXPECT_LT(passes, 50u) << what;
        std::vector<bufftable_row> running(s->row_buffer, s->row_buffer + s->row_count);
        window_data_incremental = 0;
        g_combat.history_changed = 1;
        panels_data_step(&g_combat);
        window_data_incremental = 1;
        ASSERT_EQ(running.size(), (size_t)s->row_count) << what;
        EXPECT_EQ(memcmp(running.data(), s->row_buffer, running.size() * sizeof(bufftable_row)), 0) << what;
    };
    caught_up("opened", nullptr);
    bufftable_row* r = row_of(p, at(ME));
    ASSERT_NE(r, nullptr);
    EXPECT_GT(r->hit_sums[0][0], 4000.0f) << "the stacks of the whole window";

    // A list change starts the rows again: the window keeps its rows meanwhile.
    u32 boon = SKILL_BOON;
    memcpy(p->params + BUFFTABLE_SET_LIST_IDS + 8, &boon, 4);
    g_combat.history_changed = 1;
    caught_up("the list changed", s->row_buffer);
    window_data_read_budget_us = 5000;
}

// Six windows read late in a fight each keep their own running rows: all
// of them catch up and show what a whole-window build shows.
TEST_F(window_data_test, many_windows_opened_late_all_catch_up)
{
    long_fight();
    window_data_read_budget_us = 0;
    const u32 lists[6][2] = {{SKILL_SQUAD_BUFF, 0},         {SKILL_DURATION_BUFF, 0}, {SKILL_BOON, 0},
                             {SKILL_SQUAD_BUFF, SKILL_BOON}, {SKILL_CONDITION, 0},     {SKILL_BOON, SKILL_SQUAD_BUFF}};
    panel* windows[6];
    for (u32 k = 0; k < 6; k++) {
        windows[k] = panel_open_bufftable(&g_panels, k);
        windows[k]->visible = 0x100;
        memcpy(windows[k]->params + BUFFTABLE_SET_LIST_IDS, lists[k], sizeof lists[k]);
    }
    auto all_built = [&] {
        for (panel* p : windows)
            if (!((bufftable_state*)p->state)->row_buffer)
                return false;
        return true;
    };
    u32 passes = 0;
    while (!all_built() && passes < 100) {
        panels_data_step(&g_combat);
        passes++;
    }
    ASSERT_TRUE(all_built()) << "after " << passes << " passes";
    std::vector<std::vector<bufftable_row>> running;
    for (panel* p : windows) {
        auto* s = (bufftable_state*)p->state;
        running.emplace_back(s->row_buffer, s->row_buffer + s->row_count);
    }
    window_data_incremental = 0;
    g_combat.history_changed = 1;
    panels_data_step(&g_combat);
    for (u32 k = 0; k < 6; k++) {
        auto* s = (bufftable_state*)windows[k]->state;
        ASSERT_EQ(running[k].size(), (size_t)s->row_count) << "window " << k;
        EXPECT_EQ(memcmp(running[k].data(), s->row_buffer, running[k].size() * sizeof(bufftable_row)), 0)
            << "window " << k;
    }
}

namespace {

// The graph data of the "squad" panel as bytes.
std::vector<u8> graph_bytes(const graphs_state* s)
{
    if (!s->data)
        return {};
    u64 n = sizeof(graphs_data_header) + s->agent_count * (8 + 40ull * s->points);
    return std::vector<u8>(s->data, s->data + n);
}

} // namespace

// Many passes over the same events build the same graphs: no position is
// cached in the events, so nothing wraps after 256 passes.
TEST_F(window_data_test, three_hundred_passes_build_the_graphs_of_the_first)
{
    panel* squad = panel_find(&g_panels, "squad");
    panel_params_get(squad, GRAPHS_PARAMS_BYTES);
    u32 buff = SKILL_SQUAD_BUFF;
    memcpy(squad->params + GRAPHS_SET_BUFF, &buff, 4);
    squad->params[GRAPHS_SET_BUFF_OUT] = 1;
    auto* s = (graphs_state*)squad->state;
    s->segments = 30;
    for (i64 t = 0; t < 40; t++) {
        combat_event hit = strike(ME, NPC, 100 + (i32)t, 0, 0, -40000 + t * 1000);
        hit.squad_involved = 1;
        pool_add(g_combat.fight_events, &hit);
        combat_event taken = strike(NPC, ALLY, 50, 0, 0, -40000 + t * 1000 + 500);
        taken.squad_involved = 1;
        pool_add(g_combat.fight_events, &taken);
    }
    combat_event given = apply(ME, ALLY, SKILL_SQUAD_BUFF, 8000, 0, -20000);
    given.squad_involved = 1;
    pool_add(g_combat.fight_events, &given);
    combat_event cleanse = removal(ALLY, ME, SKILL_CONDITION, 1, 0, 1, -10000);
    cleanse.squad_involved = 1;
    pool_add(g_combat.fight_events, &cleanse);

    g_combat.history_changed = 1;
    panels_data_step(&g_combat);
    std::vector<u8> first = graph_bytes(s);
    ASSERT_FALSE(first.empty());
    EXPECT_GT(s->points, 10u);
    EXPECT_EQ(s->agent_count, 2u);
    const auto* header = (const graphs_data_header*)s->data;
    EXPECT_GT(header->maxima[0], 0.0f) << "damage out";
    EXPECT_GT(header->maxima[1], 0.0f) << "damage in";
    EXPECT_GT(header->maxima[4], 0.0f) << "a cleanse";
    EXPECT_GT(header->maxima[8], 0.0f) << "the buff given";
    EXPECT_EQ(header->maxima[6], 0.0f) << "no strip";
    for (u32 pass = 0; pass < 300; pass++) {
        u32 serial = s->data_serial;
        g_combat.history_changed = 1;
        panels_data_step(&g_combat);
        ASSERT_EQ(graph_bytes(s), first) << "pass " << pass;
        // The draw keeps its lines for one serial: each swap brings a new one.
        ASSERT_NE(s->data_serial, serial) << "pass " << pass;
    }

    // A point count of 0 builds nothing and keeps what was built.
    u8* data = s->data;
    u32 serial = s->data_serial;
    s->segments = 0;
    g_combat.history_changed = 1;
    panels_data_step(&g_combat);
    EXPECT_EQ(s->data, data);
    EXPECT_EQ(s->data_serial, serial);
    pool_clear(g_combat.fight_events);
}

// A graph read late in a long fight goes on over many passes, each within
// its budget, even past WINDOW_DATA_BEHIND_MAX passes: only a build whose
// walk starts again at every pass (its grid changing) is made whole then,
// so that it still shows data. Either way the data equal a whole build's.
TEST_F(window_data_test, a_graph_build_that_goes_on_is_never_read_whole_in_one_pass)
{
    for (i64 t = 0; t < 10000; t++) {
        combat_event hit = strike(ME, NPC, 100 + (i32)(t % 50), 0, 0, -59000 + t * 5);
        hit.squad_involved = 1;
        pool_add(g_combat.fight_events, &hit);
    }
    panel* squad = panel_find(&g_panels, "squad");
    panel_params_get(squad, GRAPHS_PARAMS_BYTES);
    auto* s = (graphs_state*)squad->state;
    window_data_read_budget_us = 0; // some 64 events a pass
    window_data_read_check_events = 64;
    struct {
        const char* what;
        bool grid_changes;
    } cases[] = {{"going on", false}, {"starting again", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        mem_free(s->data);
        s->data = nullptr;
        s->segments = 30;
        g_combat.history_changed = 1;
        panels_data_step(&g_combat); // a new grid
        mem_free(s->data);
        s->data = nullptr;
        s->segments = 40;
        u32 passes = 0;
        for (; !s->data && passes < 1000; passes++) {
            if (c.grid_changes)
                s->segments = 40 + passes % 2;
            panels_data_step(&g_combat);
        }
        ASSERT_NE(s->data, nullptr) << "no data after " << passes << " passes";
        if (!c.grid_changes) {
            EXPECT_GT(passes, 2 * WINDOW_DATA_BEHIND_MAX) << "read a part at every pass";
        }
        std::vector<u8> running = graph_bytes(s);
        window_data_incremental = 0;
        g_combat.history_changed = 1;
        panels_data_step(&g_combat);
        window_data_incremental = 1;
        EXPECT_EQ(bytes_first_difference(running, graph_bytes(s)), "");
    }
    pool_clear(g_combat.fight_events);
}

TEST_F(window_data_test, the_history_keeps_at_least_two_fights)
{
    g_core.settings.history_length = 1;
    for (int i = 0; i < 4; i++) {
        auto* f = (fight_summary*)mem_alloc(sizeof(fight_summary));
        f->events = pool_create(16, COMBAT_EVENT_BYTES, nullptr, nullptr);
        f->older = g_combat.fight_history;
        g_combat.fight_history = f;
    }
    fight_summary* oldest = g_combat.fight_history->older->older->older;
    g_combat.history_shown = oldest;
    auto count = [] {
        u32 n = 0;
        for (fight_summary* f = g_combat.fight_history; f; f = f->older)
            n++;
        return n;
    };
    panels_data_step(&g_combat);
    EXPECT_EQ(g_core.settings.history_length, 2u) << "raised, and kept raised";
    EXPECT_EQ(count(), 3u) << "one fight dropped per pass";
    EXPECT_EQ(g_combat.history_shown, nullptr) << "the fight shown was the one dropped";
    panels_data_step(&g_combat);
    panels_data_step(&g_combat);
    EXPECT_EQ(count(), 2u);
    while (fight_summary* f = g_combat.fight_history) {
        g_combat.fight_history = f->older;
        pool_release(f->events);
        mem_free(f);
    }
}

// ---- the scripted fight --------------------------------------------------------------------

using window_data_fight = fake_agents_test;

// What the pass copied for an Area Stats window equals what the statistics
// say when asked directly: the stat block's totals and the health damage of
// each player's own event history.
TEST_F(window_data_fight, the_copies_equal_the_statistics_built_directly)
{
    registry_fresh();
    window_data_sleeps = 0;
    scenario s;
    std::string error;
    ASSERT_TRUE(scenario_load(scenario_file("squad_fight.txt").c_str(), &s, &error)) << error;
    scenario_run run;
    ASSERT_TRUE(scenario_play(&s, &run, &error)) << error;
    g_combat.map_pve = 1;
    panel* p = panel_open_chcli(&g_panels, 0);
    p->visible = 0x100;
    panels_data_step(&g_combat);
    auto* st = (chcli_state*)p->state;
    std::vector<scenario_figures> figures = scenario_player_figures(&s, &run);
    ASSERT_EQ(st->agent_count, (i32)figures.size());
    for (const scenario_figures& f : figures) {
        agent* a = run.records[scenario_agent_index(&s, f.name)];
        i32 slot = -1;
        for (i32 i = 0; i < st->agent_count; i++)
            if (st->agents[i] == a)
                slot = i;
        ASSERT_GE(slot, 0) << f.name;
        EXPECT_EQ(st->stat_copies[slot].f[STAT_FIELD_DAMAGE_DEALT], f.dealt_total) << f.name;
        EXPECT_EQ(st->stat_copies[slot].f[STAT_FIELD_DAMAGE_TAKEN], f.taken_total) << f.name;
        EXPECT_EQ((f32)st->damage_copies[slot][DAMAGE_SUM_DEALT], f.damage) << f.name;
        EXPECT_EQ((f32)st->damage_copies[slot][DAMAGE_SUM_DEALT + DAMAGE_SUM_FRIENDLY], f.healing) << f.name;
        EXPECT_EQ((f32)st->damage_copies[slot][DAMAGE_SUM_TAKEN], f.taken) << f.name;
    }
    g_combat.map_pve = 0;
    window_data_sleeps = 1;
    scenario_end(&run);
}

// ---- running sums against whole-window builds ------------------------------------------------

namespace {

// One choice of the Area Buffs and graph settings that the fight below is
// played under.
struct running_case {
    const char* name;
    u8 hits_taken;        // weighting by hits taken
    u8 target_only;
    i32 span_ms;          // the graphs' span (0: the whole list)
    i32 rate_ms;
    u8 cumulative;
    u8 buff_in;           // the buff held rather than given
    u8 in_order;          // every event in time order, none beyond the end
    u8 spread;            // a budget of 64 events a pass: builds go on over passes
};


u32 fake_clock_now()
{
    return fake_clock_ms;
}

i64 slow_ticks;

i64 slow_counter()
{
    slow_ticks += (i64)(0.001 / g_dll.qpc_period);
    return slow_ticks;
}

struct slow_machine {
    slow_machine() { time_set_sources(fake_clock_now, slow_counter); }
    ~slow_machine() { time_set_sources(fake_clock_now, nullptr); }
};

// A machine on which no time passes while the pass reads: no budget ever
// runs out, however busy the machine running the test is, so a case that
// must read everything in one pass does so.
i64 still_counter()
{
    return 1;
}

struct still_machine {
    still_machine() { time_set_sources(fake_clock_now, still_counter); }
    ~still_machine() { time_set_sources(fake_clock_now, nullptr); }
};

struct running_world : window_data_test {
    // Small index blocks: the fight's list has many, and the late events
    // and those beyond the end fall in blocks of their own.
    void SetUp() override
    {
        window_data_test::SetUp();
        time_index_block_events = 16;
    }
    void TearDown() override
    {
        time_index_block_events = 2048;
        window_data_test::TearDown();
    }
    std::mt19937 rng{20261224};
    u32 pick(u32 n) { return (u32)(rng() % n); }
    i64 clock = -58000; // the fight's time, from T0

    // Rows and graph bytes as the pass left them.
    std::vector<u8> rows_bytes(panel* p)
    {
        auto* s = (bufftable_state*)p->state;
        if (!s->row_buffer)
            return {};
        auto* b = (const u8*)s->row_buffer;
        return std::vector<u8>(b, b + s->row_count * sizeof(bufftable_row));
    }
    // A random event of a squad member, late now and then, and sometimes
    // beyond the window's end; a copy goes to the fight's list.
    void event_of(role who, i64 at)
    {
        static const role others[] = {NPC, NPC2, FOE, ALLY, ME};
        static const u32 skills[] = {SKILL_SQUAD_BUFF, SKILL_DURATION_BUFF, SKILL_BOON, SKILL_CONDITION};
        role other = others[pick(5)];
        if (other == who)
            other = NPC;
        u32 skill = skills[pick(4)];
        combat_event e;
        switch (pick(7)) {
        case 0: e = apply(other, who, skill, 500 + (i32)pick(9000), 0, at); break;
        case 1: e = apply(who, other, skill, 500 + (i32)pick(9000), 0, at); break;
        case 2: e = removal(who, other, skill, (u8)(1 + pick(3)), (u8)pick(2), 1, at); break;
        case 3: e = strike(other, who, 50 + (i32)pick(900), 0, 0, at); break;
        default: e = strike(who, other, 100 + (i32)pick(2000), 0, 0, at); break;
        }
        if (pick(8) == 0)
            e.kind = KIND_STACK_ACTIVE;
        if (pick(10) == 0)
            e = by_minion(e);
        store(who, e);
        e.squad_involved = 1;
        pool_add(g_combat.fight_events, &e);
    }
    // 100 to 900 ms more of the fight.
    void fight_step(bool in_order)
    {
        u32 step = 100 + pick(800);
        for (u32 i = 0; i < step / 40; i++) {
            role who = pick(2) ? ME : ALLY;
            i64 at = clock + (i64)pick(step);
            if (in_order)
                at = clock + (i64)(i * 40);
            else if (pick(12) == 0)
                at -= 500 + pick(4000); // late
            else if (pick(15) == 0)
                at += 300 + pick(1500); // beyond the end for now
            event_of(who, at);
        }
        clock += step;
        fake_clock_ms += step;
        for (role r : {ME, ALLY})
            if (at(r)->in_combat && (in_order || pick(6)))
                at(r)->combat_last = (u64)((i64)T0 + clock);
    }
};

} // namespace

// The Area Buffs rows and the graphs built from running sums equal, at
// every pass, the ones built from the whole window at the same moment, over
// a fight in order and one with late events and events beyond the end, with
// windows that start again (a later combat start, a changed mask, a new
// fight list, a player's fight archived) and trimmed histories.
TEST_F(running_world, running_sums_build_what_a_whole_window_builds)
{
    running_case cases[] = {
        {"hits dealt, the whole fight", 0, 0, 0, 0, 0, 0, 0, 0},
        {"events in order, the whole fight", 0, 0, 0, 0, 0, 0, 1, 0},
        {"the whole fight, read over passes", 0, 0, 0, 0, 0, 0, 0, 1},
        {"hits taken, a rate window of 2.5 s, read over passes", 1, 1, 0, 2500, 0, 1, 0, 1},
        {"hits taken on targets, a 20 s span", 1, 1, 20000, 0, 0, 1, 0, 0},
        {"a rate window longer than a bucket, cumulative", 0, 0, 0, 7500, 1, 0, 0, 0},
        {"a span below 1 and the buff held", 1, 0, -1, 3000, 0, 1, 0, 0},
        {"a 30 s span, the list read over passes", 0, 0, 30000, 0, 0, 1, 0, 1},
    };
    g_core.settings.history_length = 2;
    g_core.settings.history_length_individual = 2;
    for (const running_case& c : cases) {
        SCOPED_TRACE(c.name);
        registry_fresh();
        panel* buffs = buff_window({SKILL_SQUAD_BUFF, SKILL_DURATION_BUFF, SKILL_BOON, SKILL_CONDITION});
        buffs->params[BUFFTABLE_SET_HITS_TAKEN] = c.hits_taken;
        buffs->params[BUFFTABLE_SET_HITS_BOSS] = c.target_only;
        panel* squad = panel_find(&g_panels, "squad");
        panel_params_get(squad, GRAPHS_PARAMS_BYTES);
        u32 buff = SKILL_SQUAD_BUFF;
        memcpy(squad->params + GRAPHS_SET_BUFF, &buff, 4);
        squad->params[c.buff_in ? GRAPHS_SET_BUFF_IN : GRAPHS_SET_BUFF_OUT] = 1;
        memcpy(squad->params + GRAPHS_SET_SPAN_MS, &c.span_ms, 4);
        memcpy(squad->params + GRAPHS_SET_STRIDE_MS, &c.rate_ms, 4);
        squad->params[GRAPHS_SET_ROLLING] = c.cumulative;
        auto* graphs = (graphs_state*)squad->state;
        graphs->segments = 40;
        window_data_counters before = g_window_data;

        for (u32 pass = 0; pass < 120; pass++) {
            fight_step(c.in_order);
            if (pass == 30)
                at(ME)->combat_start = (u64)((i64)T0 + clock - 9000); // ME's combat starts again
            if (pass == 50)
                g_core.settings.exclude[3] = 1; // from players left out
            if (pass == 60)
                g_core.settings.exclude[3] = 0;
            if (pass == 70) {
                // A new fight: the graphs read the archived one until the new
                // list has events.
                auto* f = (fight_summary*)mem_alloc(sizeof(fight_summary));
                f->events = pool_create(64, COMBAT_EVENT_BYTES, nullptr, nullptr);
                pool_copy_into(g_combat.fight_events, f->events);
                f->older = g_combat.fight_history;
                g_combat.fight_history = f;
                pool_clear(g_combat.fight_events);
            }
            if (pass == 90) {
                // ALLY's fight ends and is archived: its window is the record.
                at(ALLY)->fight_has_hits = 1;
                ASSERT_EQ(agent_fight_snapshot(at(ALLY), 1), 1u);
                at(ALLY)->in_combat = 0;
                at(ALLY)->fight_has_hits = 0;
            }
            if (pass >= 70 && pass % 5 == 0) {
                // Older fights come and the pass trims the history to two.
                auto* f = (fight_summary*)mem_alloc(sizeof(fight_summary));
                f->events = pool_create(16, COMBAT_EVENT_BYTES, nullptr, nullptr);
                fight_summary** link = &g_combat.fight_history;
                while (*link)
                    link = &(*link)->older;
                *link = f;
            }

            window_data_incremental = 1;
            window_data_read_budget_us = c.spread ? 0 : 5000;
            window_data_read_check_events = c.spread ? 64 : 2048;
            u32 tries = 0;
            for (u64 behind = ~0ull; behind != g_window_data.builds_behind && tries < 100; tries++) {
                behind = g_window_data.builds_behind;
                g_combat.history_changed = 1;
                if (c.spread) {
                    panels_data_step(&g_combat);
                } else {
                    still_machine still;
                    panels_data_step(&g_combat);
                }
            }
            ASSERT_LT(tries, 100u) << "pass " << pass << ": the builds never caught up";
            std::vector<u8> running_rows = rows_bytes(buffs), running_graphs = graph_bytes(graphs);
            window_data_incremental = 0;
            g_combat.history_changed = 1;
            {
                still_machine still;
                panels_data_step(&g_combat);
            }
            std::vector<u8> whole_rows = rows_bytes(buffs), whole_graphs = graph_bytes(graphs);
            window_data_incremental = 1;
            ASSERT_FALSE(whole_rows.empty()) << "pass " << pass;
            ASSERT_FALSE(whole_graphs.empty()) << "pass " << pass;
            ASSERT_EQ(bytes_first_difference(running_rows, whole_rows), "") << "Area Buffs rows, pass " << pass;
            ASSERT_EQ(bytes_first_difference(running_graphs, whole_graphs), "") << "graphs, pass " << pass;
        }
        // The running sums were followed, not made afresh at each build.
        u64 rows = g_window_data.buff_rows_running - before.buff_rows_running;
        u64 restarted = g_window_data.buff_rows_restarted - before.buff_rows_restarted;
        u64 builds = g_window_data.graph_builds - before.graph_builds;
        u64 kept = g_window_data.graph_builds_kept - before.graph_builds_kept;
        u64 behind = g_window_data.builds_behind - before.builds_behind;
        if (c.spread) {
            EXPECT_GT(behind, 20u) << "builds went on over passes";
        } else {
            EXPECT_EQ(behind, 0u);
            EXPECT_EQ(rows, 240u);
            EXPECT_EQ(builds, 120u);
        }
        EXPECT_LT(restarted, rows / 4);
        EXPECT_GT(kept, builds / 4);
        while (fight_summary* f = g_combat.fight_history) {
            g_combat.fight_history = f->older;
            pool_release(f->events);
            mem_free(f);
        }
        pool_clear(g_combat.fight_events);
    }
}

// ---- the pass's reading budget ---------------------------------------------------------------

namespace {

// A machine whose clock moves a millisecond between any two readings of the
// performance counter: the pass's deadlines come after a few readings,
// however fast the test itself runs. The multimedia timer stays the fake
// world's.

// Six squad players strike a marked foe for 30 s (some 1500 strikes each),
// leave combat so that the fight is archived with their records, and fight
// again from 34 s on.
std::string budget_fight_script()
{
    std::string text = "map pve\nsetting boss_encounter_saving 1\nsetting minimum_log_duration 1\n"
                       "setting history_length 5\nskill 5492 plain Fireball\n";
    for (u32 i = 0; i < 6; i++)
        text += "player P" + std::to_string(i) + (i == 0 ? " self" : "") + " squad 1 at " + std::to_string(10 * i) +
                " 0 0\n";
    text += "npc F species 20000 mark 1 hostile health 1000000000 at 300 300 0\n";
    const char* everyone = " P0 P1 P2 P3 P4 P5 F\n";
    text += std::string("at 0 enter") + everyone;
    for (u32 t = 100; t < 30000; t += 20)
        for (u32 i = 0; i < 6; i++)
            text += "at " + std::to_string(t) + " hit P" + std::to_string(i) + " F " + std::to_string(100 + i) +
                    " skill 5492\n";
    text += std::string("at 30000 exit") + everyone;
    text += std::string("at 34000 enter") + everyone;
    for (u32 t = 34100; t < 40000; t += 50)
        for (u32 i = 0; i < 6; i++)
            text += "at " + std::to_string(t) + " hit P" + std::to_string(i) + " F " + std::to_string(100 + i) +
                    " skill 5492\n";
    return text + "until 40000\n";
}

struct budget_fight : scripted_world {
    wchar_t* saved_ini = nullptr;
    u32 clock = 0; // script time of the last pass
    void SetUp() override
    {
        scripted_world::SetUp();
        registry_fresh();
        saved_ini = g_core.ini_path;
        g_core.ini_path = nullptr;
        window_data_sleeps = 0;
        build(budget_fight_script().c_str());
    }
    void TearDown() override
    {
        window_data_sleeps = 1;
        g_core.ini_path = saved_ini;
        scripted_world::TearDown();
    }
    // The script up to t, with the window-data pass after each 100 ms fight
    // tick, as the 100 ms thread runs them.
    void passes_to(u32 t)
    {
        for (u32 at = clock + SCENARIO_TICK_MS; at <= t; at += SCENARIO_TICK_MS) {
            play(at);
            panels_data_step(&g_combat);
            clock = at;
        }
    }
    // Passes without new events until no Area Stats window waits for its
    // sums; false when that takes more than 200.
    bool passes_until_complete()
    {
        for (u32 i = 0; i < 200; i++) {
            u64 behind = g_window_data.area_stats_behind;
            panels_data_step(&g_combat);
            if (g_window_data.area_stats_behind == behind)
                return true;
        }
        return false;
    }
    // The damage dealt to F by P<i> in the script before ms.
    f32 dealt_before(u32 i, u32 ms)
    {
        f32 sum = 0;
        for (const scenario_step& step : script.steps)
            if (step.action == ACT_HIT && step.at < ms && step.source == index(("P" + std::to_string(i)).c_str()))
                sum += (f32)step.amount;
        return sum;
    }
    std::vector<agent*> players()
    {
        std::vector<agent*> out;
        for (u32 i = 0; i < 6; i++)
            out.push_back(A(("P" + std::to_string(i)).c_str()));
        return out;
    }
};

struct window_copy {
    i32 count;
    std::vector<agent*> agents;
    std::vector<std::vector<u32>> sums;
    bool operator==(const window_copy& o) const { return count == o.count && agents == o.agents && sums == o.sums; }
};

// For the failure messages: the count and each player's damage dealt.
void PrintTo(const window_copy& c, std::ostream* out)
{
    *out << c.count << " players, dealt";
    for (const std::vector<u32>& sums : c.sums)
        *out << " " << sums[DAMAGE_SUM_DEALT];
}

window_copy copy_of(const panel* p)
{
    auto* s = (const chcli_state*)p->state;
    window_copy c = {s->agent_count, {}, {}};
    for (i32 i = 0; i < s->agent_count && i < AREA_PLAYERS_MAX; i++) {
        c.agents.push_back(s->agents[i]);
        c.sums.emplace_back(s->damage_copies[i], s->damage_copies[i] + 8);
    }
    return c;
}

u32 dealt_in(const window_copy& c, const agent* a)
{
    for (size_t i = 0; i < c.agents.size(); i++)
        if (c.agents[i] == a)
            return c.sums[i][DAMAGE_SUM_DEALT];
    return ~0u;
}

} // namespace

// A history choice mid-fight makes every squad member's view of the chosen
// fight and starts every player's running sums again from its first event.
// On a machine slow enough that the pass's budget ends after a few hundred
// events, both read within that budget: the views are built over passes,
// and the Area Stats window keeps its last copy whole (the live fight's,
// never some players of each) until every player's sums of the chosen
// fight are complete, and then shows that fight's damage.
TEST_F(budget_fight, area_stats_sums_after_a_history_choice_keep_to_the_pass_budget)
{
    g_combat.map_pve = 1;
    panel* window = panel_open_chcli(&g_panels, 0);
    window->visible = 0x100;
    passes_to(38000);
    ASSERT_TRUE(passes_until_complete());
    ASSERT_NE(g_combat.fight_history, nullptr) << "the first fight was archived";
    window_copy live = copy_of(window);
    ASSERT_EQ(live.count, 6);
    for (agent* a : players())
        ASSERT_GT(dealt_in(live, a), 0u);

    // The history list's choice of the first fight. Its views are built
    // within the pass's budget too, over passes; until they are made and in
    // the pass that makes them, the window shows the live fight whole.
    fight_summary* choice = g_combat.fight_history;
    __atomic_store_n(&g_combat.history_select_request, choice, __ATOMIC_RELEASE);
    g_combat.history_archive_shown = 1;
    g_combat.history_changed = 1;
    slow_machine slow;
    u64 behind = g_window_data.area_stats_behind;
    u32 building = 0;
    for (; g_combat.history_shown != choice && building < 200; building++) {
        panels_data_step(&g_combat);
        EXPECT_EQ(copy_of(window), live) << "pass " << building << " after the choice read past its budget";
    }
    ASSERT_EQ(g_combat.history_shown, choice);
    EXPECT_GT(building, 1u) << "the views of the choice were built over passes";
    EXPECT_GT(g_window_data.area_stats_behind, behind) << "the sums of the chosen fight waited";

    u32 passes = 1;
    for (; passes < 200; passes++) {
        window_copy now = copy_of(window);
        if (!(now == live))
            break;
        panels_data_step(&g_combat);
    }
    ASSERT_LT(passes, 200u) << "the chosen fight's sums never completed";
    EXPECT_GT(passes, 2u) << "read over several passes";
    window_copy chosen = copy_of(window);
    ASSERT_EQ(chosen.count, 6);
    for (u32 i = 0; i < 6; i++)
        EXPECT_EQ((f32)dealt_in(chosen, players()[i]), dealt_before(i, 30000)) << "P" << i << ": the chosen fight";
    g_combat.map_pve = 0;
}

// The player summary and the Area Buffs window read damage_sums_shown,
// which the pass copies from the sums the refresh made under the global
// mask. A window with its own excludes sums apart: when a refresh stops at
// its deadline (here after a history choice, on a slow machine), what is
// shown is still the global mask's, never the window's.
TEST_F(budget_fight, shown_sums_keep_the_global_mask_when_a_refresh_stops_short)
{
    g_combat.map_pve = 1;
    panel* all = panel_open_chcli(&g_panels, 0);
    panel* own = panel_open_chcli(&g_panels, 1);
    all->visible = own->visible = 0x100;
    own->params[CHCLI_SET_OWN_EXCLUDES] = 1;
    own->params[CHCLI_SET_EXCLUDES + 1] = 1; // versus NPCs: every strike of the fight left out
    passes_to(38000);
    ASSERT_TRUE(passes_until_complete());
    window_copy global = copy_of(all), excluded = copy_of(own);
    std::vector<agent*> squad = players();
    for (agent* a : squad) {
        ASSERT_GT(dealt_in(global, a), 0u);
        ASSERT_EQ(dealt_in(excluded, a), 0u) << "the window's own mask leaves the strikes out";
        EXPECT_EQ(a->damage_sums_shown[DAMAGE_SUM_DEALT], dealt_in(global, a));
    }

    __atomic_store_n(&g_combat.history_select_request, g_combat.fight_history, __ATOMIC_RELEASE);
    g_combat.history_archive_shown = 1;
    g_combat.history_changed = 1;
    slow_machine slow;
    u32 stopped = 0;
    for (u32 pass = 0; pass < 200; pass++) {
        panels_data_step(&g_combat);
        bool all_chosen = true;
        for (u32 i = 0; i < 6; i++) {
            u32 shown = squad[i]->damage_sums_shown[DAMAGE_SUM_DEALT];
            bool is_live = shown == dealt_in(global, squad[i]);
            bool is_chosen = (f32)shown == dealt_before(i, 30000);
            EXPECT_TRUE(is_live || is_chosen) << "pass " << pass << ", P" << i << ": " << shown;
            all_chosen = all_chosen && is_chosen;
            stopped += is_live ? 1 : 0;
        }
        if (all_chosen)
            break;
        if (HasFailure())
            break;
    }
    EXPECT_GT(stopped, 0u) << "some refresh stopped short";
    for (u32 i = 0; i < 6; i++)
        EXPECT_EQ((f32)squad[i]->damage_sums_shown[DAMAGE_SUM_DEALT], dealt_before(i, 30000)) << "P" << i;
    g_combat.map_pve = 0;
}

// The Area Stats copies of windows over the whole statistics window (the
// global mask and their own) and over a period (sums followed from pass to
// pass: what came up to now less what fell before the period) equal, at
// every pass, the sums read whole from each player's list at the same
// moment, over a fight with late events and events beyond the end, combat
// that starts again, a changed mask, a changed period and an archived
// fight; also on a machine slow enough that the sums are read over passes.
TEST_F(running_world, area_stats_sums_followed_equal_the_whole_reading)
{
    struct window_case {
        u8 own_mask;        // the window's own excludes, 0 for the global mask
        u32 period_ms;
        u8 self_only;
    } windows[] = {{0, 0, 0}, {1 << 3, 0, 0}, {0, 5000, 0}, {1 << 1, 20000, 0}, {0, 8000, 1}};
    fake_agent_flags(fakes[ME], CHARACTER_FLAG_OWN);
    g_combat.self = at(ME);
    // The clock where the fight's events are, so that the periods hold some.
    fake_clock_ms = (u32)((i64)T0 + clock);
    for (bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "read over passes" : "read at once");
        registry_fresh();
        std::vector<panel*> panels;
        for (u32 i = 0; i < sizeof windows / sizeof windows[0]; i++) {
            panel* p = panel_open_chcli(&g_panels, i);
            p->visible = 0x100;
            if (windows[i].own_mask) {
                p->params[CHCLI_SET_OWN_EXCLUDES] = 1;
                for (u32 b = 0; b < 6; b++)
                    p->params[CHCLI_SET_EXCLUDES + b] = (windows[i].own_mask >> b) & 1;
            }
            memcpy(p->params + CHCLI_SET_PERIOD_MS, &windows[i].period_ms, 4);
            p->params[CHCLI_SET_SELF_ONLY] = windows[i].self_only;
            panels.push_back(p);
        }
        u64 behind_before = g_window_data.area_stats_behind;
        u32 with_damage = 0;
        for (u32 pass = 0; pass < 120; pass++) {
            fight_step(pass % 3 == 0);
            if (pass == 30)
                at(ME)->combat_start = (u64)((i64)T0 + clock - 9000); // ME's combat starts again
            if (pass == 45) {
                u32 longer = 25000; // the 5 s window's period grows
                memcpy(panels[2]->params + CHCLI_SET_PERIOD_MS, &longer, 4);
            }
            if (pass == 50)
                g_core.settings.exclude[3] = 1; // from players left out
            if (pass == 60)
                g_core.settings.exclude[3] = 0;
            if (pass == 75) {
                u32 shorter = 6000;
                memcpy(panels[2]->params + CHCLI_SET_PERIOD_MS, &shorter, 4);
            }
            if (pass == 90) {
                // ALLY's fight ends and is archived: its window is the record.
                at(ALLY)->fight_has_hits = 1;
                ASSERT_EQ(agent_fight_snapshot(at(ALLY), 1), 1u);
                at(ALLY)->in_combat = 0;
                at(ALLY)->fight_has_hits = 0;
            }
            std::vector<window_copy> followed, whole;
            {
                std::unique_ptr<slow_machine> machine(slow ? new slow_machine : nullptr);
                u32 tries = 0;
                for (u64 behind = ~0ull; behind != g_window_data.area_stats_behind && tries < 200; tries++) {
                    behind = g_window_data.area_stats_behind;
                    panels_data_step(&g_combat);
                }
                ASSERT_LT(tries, 200u) << "pass " << pass << ": the sums never completed";
            }
            for (panel* p : panels)
                followed.push_back(copy_of(p));
            stats_refresh_running = 0;
            panels_data_step(&g_combat);
            stats_refresh_running = 1;
            for (panel* p : panels)
                whole.push_back(copy_of(p));
            for (size_t i = 0; i < panels.size(); i++) {
                ASSERT_EQ(followed[i], whole[i]) << "window " << i << ", pass " << pass;
                ASSERT_EQ(followed[i].count, windows[i].self_only ? 1 : 2) << "window " << i;
                for (const std::vector<u32>& sums : followed[i].sums)
                    with_damage += sums[DAMAGE_SUM_DEALT] != 0 && windows[i].period_ms;
            }
        }
        EXPECT_GT(with_damage, 200u) << "the periods held damage";
        if (slow) {
            EXPECT_GT(g_window_data.area_stats_behind, behind_before) << "the sums were read over passes";
        }
        pool_clear(g_combat.fight_events);
    }
    g_combat.self = g_combat.null_agent;
}
