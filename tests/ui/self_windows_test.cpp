// The Self Stats and Self Skills windows: what the settings bytes show, the
// 100 ms refresh on the fake clock and the totals it forms, the frames that
// draw no window (closed, no own agent) with the style stacks left as they
// were, a frame while another thread holds the agent (the last figures),
// and the self skills list's height and scrolling.
#include "ui/windows/selfstats.h"
#include "combat/agent.h"
#include "runtime/lang.h"
#include "runtime/lock_order.h"
#include "stats/agent_stats.h"
#include "stats/fight_records.h"
#include "stats/stats_world.h"
#include "support/imgui_harness.h"
#include "support/ui_world.h"
#include "support/wait_until.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/tooltips.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace stats_test;

namespace {

bool has(const std::string& text, const char* piece)
{
    return text.find(piece) != std::string::npos;
}

struct self_windows_test : stats_world {
    panel* dps = nullptr;
    panel* skills = nullptr;
    void SetUp() override
    {
        stats_world::SetUp();
        ui_world_fresh();
        fake_agent_flags(fakes[ME], CHARACTER_FLAG_OWN);
        g_combat.self = at(ME);
        g_core.settings.combattime_from_dmg = 1;
        dps = panel_find(&g_panels, "dps");
        skills = panel_find(&g_panels, "skills");
        ASSERT_NE(dps, nullptr);
        ASSERT_NE(skills, nullptr);
        dps->visible = 1;
    }
    void TearDown() override
    {
        at(ME)->selected_record = nullptr;
        stats_world::TearDown();
    }
    selfstats_settings* set() { return (selfstats_settings*)panel_params_get(dps, sizeof(selfstats_settings)); }
    std::string draw(int frames = 3)
    {
        return harness_frames(frames, [&] { selfstats_draw(dps); });
    }
};

} // namespace

// A minute of fight: 6000 damage on the target and 3000 on another foe,
// 1200 healing and 600 barrier given, 900 damage taken.
static void minute_of_fight(self_windows_test& t)
{
    g_combat.target_slot0 = t.at(NPC);
    t.store(ME, t.strike(ME, NPC, 6000, 0, 0, -500));
    t.store(ME, t.strike(ME, NPC2, 3000, 0, 0, -400));
    t.store(ME, t.strike(NPC, ME, 900, 0, 0, -300));
    combat_event heal = t.event(CATEGORY_LOCAL_HIT, ME, ALLY, ATTITUDE_FRIEND, -200);
    heal.value = 1200;
    t.store(ME, heal);
    combat_event barrier = heal;
    barrier.value = 600;
    barrier.shield = 1;
    t.store(ME, barrier);
}

TEST_F(self_windows_test, settings_bytes_choose_rows_columns_and_markers)
{
    minute_of_fight(*this);
    agent_fight_record record = {};
    struct {
        const char* what;
        u8 incoming, total, hide_damage, hide_healing, show_barrier, hide_target, hide_cleave, archive;
        const char* present[3];
        const char* absent[3];
    } rows[] = {
        {"rates", 0, 0, 0, 0, 0, 0, 0, 0, {"damage", "100.0/s", "150.0/s"}, {"taken", "???", "*"}},
        {"totals", 0, 1, 0, 0, 0, 0, 0, 0, {"6000.0", "9000.0", "1200.0"}, {"/s", "???", nullptr}},
        {"incoming", 1, 1, 0, 1, 0, 0, 0, 0, {"damage taken", "900.0", nullptr}, {"healing", "6000", nullptr}},
        {"barrier only", 0, 1, 1, 1, 1, 0, 0, 0, {"barrier", "600.0", nullptr}, {"damage", "healing", "???"}},
        {"no rows", 0, 0, 1, 1, 0, 0, 0, 0, {"???", nullptr, nullptr}, {"damage", "/s", nullptr}},
        {"cleave only", 0, 1, 0, 1, 0, 1, 0, 0, {"9000.0", nullptr, nullptr}, {"6000.0", nullptr, nullptr}},
        {"archived fight", 0, 1, 0, 1, 0, 0, 0, 1, {"6000.0*", "9000.0*", nullptr}, {"/s", nullptr, nullptr}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        selfstats_settings* s = set();
        s->incoming = r.incoming;
        s->total = r.total;
        s->hide_damage = r.hide_damage;
        s->hide_healing = r.hide_healing;
        s->show_barrier = r.show_barrier;
        s->hide_target = r.hide_target;
        s->hide_cleave = r.hide_cleave;
        at(ME)->selected_record = r.archive ? &record : nullptr;
        selfstats_state_get(dps)->refreshed_ms = 0;
        std::string text = draw();
        for (const char* p : r.present)
            if (p)
                EXPECT_TRUE(has(text, p)) << p << " in " << text;
        for (const char* a : r.absent)
            if (a)
                EXPECT_FALSE(has(text, a)) << a << " in " << text;
    }
}

// Moves the mouse along the first row of the window and returns every
// text drawn while it was there.
static std::string hover_first_row(self_windows_test& t)
{
    t.draw();
    ImGuiWindow* w = harness_window("###dps");
    if (!w)
        return "";
    f32 y = w->DC.CursorStartPos.y + 0.5f * ImGui::GetTextLineHeight();
    std::string seen;
    for (f32 x = w->Pos.x + 1.0f; x < w->Pos.x + w->Size.x; x += 4.0f) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        seen += harness_frames(2, [&] { selfstats_draw(t.dps); });
    }
    return seen;
}

TEST_F(self_windows_test, rates_have_a_tooltip_with_the_total_and_totals_none)
{
    minute_of_fight(*this);
    std::string seen = hover_first_row(*this);
    EXPECT_TRUE(has(seen, "6000, 1m00.00s")) << "target damage and the duration";
    EXPECT_TRUE(has(seen, "9000, 1m00.00s")) << "cleave";
    set()->total = 1;
    seen = hover_first_row(*this);
    EXPECT_TRUE(has(seen, "6000.0"));
    EXPECT_FALSE(has(seen, "6000, ")) << "no tooltip in totals";
}

TEST_F(self_windows_test, the_snapshot_is_refreshed_after_100_ms_not_99)
{
    minute_of_fight(*this);
    selfstats_state* s = selfstats_state_get(dps);
    ASSERT_TRUE(selfstats_refresh(dps));
    EXPECT_EQ(s->snapshot.all.u[SELFSTATS_DEALT + SELFSTATS_TOTAL], 9000u);
    EXPECT_EQ(s->snapshot.target.u[SELFSTATS_DEALT + SELFSTATS_TOTAL], 6000u);
    EXPECT_EQ(s->snapshot.all.u[SELFSTATS_TAKEN + SELFSTATS_TOTAL], 900u);
    EXPECT_EQ(s->snapshot.all.u[SELFSTATS_DEALT + SELFSTATS_HEALING], 1200u);
    EXPECT_EQ(s->snapshot.all.u[SELFSTATS_DEALT + SELFSTATS_BARRIER], 600u);
    EXPECT_FLOAT_EQ(s->fight_seconds, 60.0f);

    store(ME, strike(ME, NPC, 1000, 0, 0, -100));
    fake_clock_ms += 99;
    EXPECT_FALSE(selfstats_refresh(dps));
    EXPECT_EQ(s->snapshot.all.u[SELFSTATS_DEALT + SELFSTATS_TOTAL], 9000u) << "kept for 99 ms";
    fake_clock_ms += 1;
    EXPECT_TRUE(selfstats_refresh(dps));
    EXPECT_EQ(s->snapshot.all.u[SELFSTATS_DEALT + SELFSTATS_TOTAL], 10000u) << "refreshed at 100 ms";
}

// Holds the own agent's lock on another thread until released.
struct lock_holder {
    agent* a;
    std::atomic<int> held{0};
    std::atomic<bool> release{false};
    explicit lock_holder(agent* who) : a(who)
    {
        std::thread([this] {
            agent_lock(a);
            held = 1;
            while (!release)
                Sleep(1);
            agent_unlock(a);
            held = 2;
        }).detach();
        EXPECT_TRUE(wait_until([&] { return held == 1; }));
    }
    ~lock_holder()
    {
        release = true;
        EXPECT_TRUE(wait_until([&] { return held == 2; }));
    }
};

// The style and window stacks as one frame of both windows leaves them.
struct stack_sizes {
    int vars = -1, colours = -1, windows = -1;
};

static stack_sizes both_windows(self_windows_test& t)
{
    stack_sizes out;
    harness_frames(3, [&] {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        int w = g.CurrentWindowStack.Size;
        selfstats_draw(t.dps);
        selfskills_draw(t.skills);
        out.vars = g.StyleVarStack.Size;
        out.colours = g.ColorStack.Size;
        out.windows = g.CurrentWindowStack.Size - w;
    });
    return out;
}

TEST_F(self_windows_test, frames_without_a_window_leave_the_stacks_balanced)
{
    minute_of_fight(*this);
    set()->padding[0] = 4.0f;
    set()->padding[1] = 5.0f;
    set()->no_background = 1;
    struct {
        const char* what;
        std::function<void()> before, after;
    } rows[] = {
        {"closed", [&] { dps->visible = 0; }, [&] { dps->visible = 1; }},
        {"no own agent", [&] { g_combat.self = g_combat.null_agent; }, [&] { g_combat.self = at(ME); }},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        harness_reset();
        r.before();
        stack_sizes sizes = both_windows(*this);
        EXPECT_EQ(sizes.vars, 0);
        EXPECT_EQ(sizes.colours, 0);
        EXPECT_EQ(sizes.windows, 0);
        EXPECT_EQ(harness_window("###dps"), nullptr) << "no window drawn";
        r.after();
        // With the agent back (and its lock free) the window is drawn, the
        // lock released after it.
        harness_frames(3, [&] { selfstats_draw(dps); });
        EXPECT_NE(harness_window("###dps"), nullptr);
        EXPECT_TRUE(TryEnterCriticalSection(&at(ME)->lock));
        LeaveCriticalSection(&at(ME)->lock);
    }
}

TEST_F(self_windows_test, a_frame_while_another_thread_holds_the_agent_shows_the_last_figures)
{
    minute_of_fight(*this);
    set()->total = 1;
    set()->padding[0] = 4.0f;
    set()->padding[1] = 5.0f;
    set()->no_background = 1;
    skills->visible = 1;
    agent_fight_record record = {};
    at(ME)->selected_record = &record;
    std::string text = draw();
    EXPECT_TRUE(has(text, "6000.0*")) << text;
    EXPECT_TRUE(has(text, "9000.0*")) << text;
    // A later hit, past the refresh interval: the figures the window would
    // refresh to, had it the lock.
    store(ME, strike(ME, NPC, 1000, 0, 0, -100));
    fake_clock_ms += 1000;
    {
        lock_holder holder(at(ME));
        harness_reset();
        stack_sizes sizes = both_windows(*this);
        EXPECT_EQ(sizes.vars, 0);
        EXPECT_EQ(sizes.colours, 0);
        EXPECT_EQ(sizes.windows, 0);
        text = draw();
        ImGuiWindow* w = harness_window("###dps");
        ASSERT_NE(w, nullptr) << "the window stays";
        EXPECT_EQ(w->WindowPadding.x, 4.0f);
        EXPECT_TRUE(has(text, "6000.0*")) << "the last figures, with their marker: " << text;
        EXPECT_TRUE(has(text, "9000.0*")) << text;
        EXPECT_EQ(harness_window("###skills"), nullptr) << "the skills list needs the record";
        EXPECT_EQ(holder.held, 1) << "the other thread still holds the lock";
    }
    text = draw();
    EXPECT_TRUE(has(text, "7000.0*")) << "refreshed once the lock is free: " << text;
    EXPECT_TRUE(TryEnterCriticalSection(&at(ME)->lock)) << "and released after the frame";
    LeaveCriticalSection(&at(ME)->lock);
}

// The refresh forms the own agent's totals (damage dealt, field 19, and its
// fight twin) from their parts, leaving out what the exclusions in force
// (the WvW twins on WvW maps) exclude, so that what reads the live block
// sees them.
TEST_F(self_windows_test, a_refresh_forms_the_own_totals_under_the_exclusions_in_force)
{
    struct {
        const char* what;
        u8 wvw;
        u32 excluded;            // option index of exclude[], or none
        f32 total;
    } rows[] = {
        {"nothing excluded", 0, 99, 700.0f},
        {"versus NPCs left out", 0, 1, 500.0f},
        {"the WvW twin in WvW", 1, 6 + 0, 200.0f},
        {"an ordinary option in WvW", 1, 0, 700.0f},
    };
    u8 saved[sizeof g_core.settings.exclude];
    memcpy(saved, g_core.settings.exclude, sizeof saved);
    u16 saved_wvw = g_combat.map_wvw;
    agent_stat_block& b = at(ME)->stats;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        memset(g_core.settings.exclude, 0, sizeof g_core.settings.exclude);
        if (r.excluded < sizeof g_core.settings.exclude)
            g_core.settings.exclude[r.excluded] = 1;
        g_combat.map_wvw = r.wvw;
        b.f[STAT_FIELD_DAMAGE_DEALT] = b.f[STAT_FIELD_DAMAGE_DEALT + STAT_FIGHT_TWIN] = 0.0f;
        for (u32 part = 0; part < 3; part++) {
            f32 v = part == 0 ? 500.0f : part == 1 ? 200.0f : 0.0f;
            b.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_PLAYER + part] = v;
            b.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_PLAYER + part + STAT_FIGHT_TWIN] = v;
        }
        selfstats_state_get(dps)->refreshed_ms = 0;
        draw();
        EXPECT_EQ(b.f[STAT_FIELD_DAMAGE_DEALT], r.total);
        EXPECT_EQ(b.f[STAT_FIELD_DAMAGE_DEALT + STAT_FIGHT_TWIN], r.total);
        EXPECT_EQ(b.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_PLAYER], 500.0f) << "the parts stay";
    }
    memcpy(g_core.settings.exclude, saved, sizeof saved);
    g_combat.map_wvw = saved_wvw;
}

TEST_F(self_windows_test, padding_pushes_only_when_set)
{
    struct {
        f32 x, y;
        f32 expected_x, expected_y;
    } rows[] = {{0, 0, -1, -1}, {0, 5, 0, 5}, {NAN, 5, 0, 5}};
    for (const auto& r : rows) {
        set()->padding[0] = r.x;
        set()->padding[1] = r.y;
        harness_reset();
        draw();
        ImGuiWindow* w = harness_window("###dps");
        ASSERT_NE(w, nullptr);
        ImVec2 standard = ImGui::GetStyle().WindowPadding;
        if (r.expected_x < 0) {
            EXPECT_EQ(w->WindowPadding.x, standard.x);
            EXPECT_EQ(w->WindowPadding.y, standard.y);
        } else {
            EXPECT_EQ(w->WindowPadding.x, r.expected_x);
            EXPECT_EQ(w->WindowPadding.y, r.expected_y);
        }
    }
}

// ---- Self Skills ----------------------------------------------------------------------------------

TEST_F(self_windows_test, self_skills_defaults_negative_sizes_and_no_skills)
{
    skills->visible = 1;
    auto* s = (selfskills_settings*)panel_params_get(skills, sizeof(selfskills_settings));
    s->max_rows = -5;
    s->width = -5;
    std::string text = harness_frames(3, [&] { selfskills_draw(skills); });
    EXPECT_EQ(s->max_rows, SELFSKILLS_DEFAULT_ROWS) << "a negative maximum reads as 0, then 10";
    EXPECT_EQ(s->width, SELFSKILLS_DEFAULT_WIDTH);
    EXPECT_TRUE(has(text, "No skills logged")) << text;
    ImGuiWindow* w = harness_window("###skills");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Size.x, 300.0f);
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* c : w->DC.ChildWindows)
        list = c;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Size.y, ImGui::GetTextLineHeightWithSpacing()) << "one line high without skills";
}

TEST_F(self_windows_test, self_skills_make_room_for_max_rows_and_scroll_the_rest)
{
    skills->visible = 1;
    for (u32 k = 0; k < 10; k++)
        store(ME, [&] {
            combat_event e = strike(ME, NPC, 1000 + 100 * (i32)k, 0, 0, -1000 + (i64)k);
            e.skill_id = SKILL_STRIKE + 1 + k;
            return e;
        }());
    auto* s = (selfskills_settings*)panel_params_get(skills, sizeof(selfskills_settings));
    s->max_rows = 3;
    harness_frames(4, [&] { selfskills_draw(skills); });
    ASSERT_NE(agent_skill_view(at(ME), 0, 0, 0), nullptr) << "the refresh built the views";
    ImGuiWindow* w = harness_window("###skills");
    ASSERT_NE(w, nullptr);
    ImGuiWindow* list = w->DC.ChildWindows.Size ? w->DC.ChildWindows[0] : nullptr;
    ASSERT_NE(list, nullptr);
    f32 line = ImGui::GetTextLineHeightWithSpacing();
    EXPECT_EQ(list->Size.y, 3.0f * line) << "three lines high";
    EXPECT_GT(list->ScrollMax.y, 0.0f) << "the ten rows scroll inside";
    EXPECT_LE(w->Size.y, 3.0f * line + 5.0f * ImGui::GetStyle().FramePadding.y + line + 0.5f);
}

// The 100 ms pass holds the registry lock and then waits on each player's
// lock; Self Skills, on the render thread, must not take the registry's
// while it holds the own agent's, or the two threads wait for each other.
// The lock-order checker sees the wrong order in any frame, without the two
// threads meeting.
namespace {
std::vector<std::string> order_faults;
void order_fault_kept(const char* message)
{
    order_faults.push_back(message);
}
} // namespace

TEST_F(self_windows_test, self_skills_takes_no_lock_out_of_order_with_the_own_agent)
{
    ASSERT_TRUE(lock_order_checking());
    skills->visible = 1;
    store(ME, strike(ME, NPC, 1000, 0, 0, -1000));
    order_faults.clear();
    lock_order_fault_fn before = lock_order_on_fault(order_fault_kept);
    std::string text = harness_frames(2, [&] { selfskills_draw(skills); });
    lock_order_on_fault(before);
    ASSERT_NE(harness_window("###skills"), nullptr) << "the window was drawn, under the agent's lock";
    EXPECT_TRUE(order_faults.empty()) << order_faults[0];
}

// The 100 ms pass holds the registry lock for its swap: a frame of Self
// Skills must not wait for it.
TEST_F(self_windows_test, self_skills_draws_while_another_thread_holds_the_registry)
{
    skills->visible = 1;
    store(ME, strike(ME, NPC, 1000, 0, 0, -1000));
    harness_frames(2, [&] { selfskills_draw(skills); });
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> held{false}, timed_out{false};
    std::thread holder([&] {
        cs_enter(&g_panels.lock);
        held = true;
        // Long enough that a frame waiting on the lock shows as a timeout.
        timed_out = WaitForSingleObject(release, 30000) == WAIT_TIMEOUT;
        cs_leave(&g_panels.lock);
    });
    ASSERT_TRUE(wait_until([&] { return held.load(); }, 30000));
    harness_frames(2, [&] { selfskills_draw(skills); });
    SetEvent(release);
    holder.join();
    CloseHandle(release);
    EXPECT_FALSE(timed_out) << "the frame waited on the registry lock";
    EXPECT_NE(harness_window("###skills"), nullptr);
}

// The list holds what the own player dealt: a strike and a condition's
// ticks with their shares of the two, and not the boon it gave itself and
// an ally, whose row holds the milliseconds applied (292.5 s here), not
// damage.
TEST_F(self_windows_test, self_skills_list_damage_and_leave_out_boons_given)
{
    skills->visible = 1;
    store(ME, strike(ME, NPC, 6000, 0, 0, -2000));
    store(ME, tick(ME, NPC, 1500, 0, -1500));
    store(ME, apply(ME, ALLY, SKILL_BOON, 146250, 0, -1000));
    store(ME, apply(ME, ME, SKILL_BOON, 146250, 0, -900));
    std::string text = harness_frames(4, [&] { selfskills_draw(skills); });
    ASSERT_NE(agent_skill_view(at(ME), 0, 0, 0), nullptr) << "the refresh built the views";
    struct {
        const char* piece;
        bool shown;
    } cases[] = {
        {"703 6000 (80.0%)", true},  // the strike
        {"700 1500 (20.0%)", true},  // the condition's ticks
        {"701", false},              // the boon, by its id
        {"292.5k", false},           // its applied time as a figure
        {"3:", false},               // a third row
    };
    for (auto& c : cases)
        EXPECT_EQ(has(text, c.piece), c.shown) << c.piece << " in:\n" << text;
}
