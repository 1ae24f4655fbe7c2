// The window-data pass: the Area Stats copies against statistics built
// directly, the players it lists, the Area Buffs rows (saturating stacks,
// sampling, the rebuild spacing), the graphs (the same over many passes, a
// point count of 0), the history trim, and a window whose lock is held
// elsewhere.
#include "ui/window_data.h"
#include "combat/agent_history.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "runtime/core.h"
#include "runtime/settings.h"
#include "scenario/scenario.h"
#include "stats/area_tables.h"
#include "stats/stats_refresh.h"
#include "stats/stats_world.h"
#include "support/wait_until.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
        g_combat.history_changed = 1;
        panels_data_step(&g_combat);
        ASSERT_EQ(graph_bytes(s), first) << "pass " << pass;
    }

    // A point count of 0 builds nothing and keeps what was built.
    u8* data = s->data;
    s->segments = 0;
    g_combat.history_changed = 1;
    panels_data_step(&g_combat);
    EXPECT_EQ(s->data, data);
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
