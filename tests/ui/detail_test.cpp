// The agent details window: the log's line limits and its case-sensitive
// filter, the crowd-control copy from the Area Stats settings, a returning
// player's window (relinked while open, not when it closed meanwhile, even
// with another agent's window in the freed record), a record destroyed
// under an open window, the summary's time rows, the range dragged on the
// graph (and one from before the first event, which must not move the buff
// series), a target chosen on the targets page by its kind as well as its
// id, and every early path leaving the locks and ImGui's stacks as they
// were.
#include "ui/windows/detail.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/named_ids.h"
#include "combat/skill_table.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/lock_order.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "stats/graph_running.h"
#include "stats/player_summary.h"
#include "stats/stats_refresh.h"
#include "support/byte_compare.h"
#include "support/imgui_harness.h"
#include "ui/area_window_checks.h"
#include "support/wait_until.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/widgets.h"
#include "ui/windows/graphs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

#define T0 2000000u
#define SKILLS 1200
#define SKILL_HIT 703

char hit_name[] = "Heavy Strike";

struct detail_test : fake_agents_test {
    u32 saved_history_time = 0;
    bool (*saved_cursor)(f32*, f32*) = nullptr;
    skill_row* rows = nullptr;
    void SetUp() override
    {
        fake_agents_test::SetUp();
        fake_clock_start(T0);
        area_registry_fresh();
        harness_reset();
        lang_defaults();
        settings_load_appearance(nullptr, 1);
        saved_history_time = g_core.settings.disconnected_history_time;
        g_core.settings.disconnected_history_time = 30;
        saved_cursor = graphs_cursor;
        graphs_cursor = cursor_of_harness;
        rows = fake_skill_table(SKILLS);
        rows[SKILL_HIT].name = hit_name;
        g_combat.map_pve = 1;
    }
    void TearDown() override
    {
        g_core.settings.disconnected_history_time = saved_history_time;
        graphs_cursor = saved_cursor;
        g_combat.map_pve = g_combat.map_simoff = 0;
        fake_agents_test::TearDown();
    }
    // A squad member, identified as the agent-created hook and the first
    // game frame make it.
    agent* member(u16 id, u8 identity, const wchar_t* name)
    {
        fake_agent* f = fake_squad_player(id, 1, identity, name, L"account.1234", 0);
        agent* a = fake_agent_add(f);
        agent_identify(a);
        a->in_combat = 1;
        a->combat_start = T0 - 60000;
        a->combat_last = T0;
        a->combat_length = 60000;
        return a;
    }
    void hits(agent* a, u32 n)
    {
        for (u32 i = 0; i < n; i++) {
            combat_event e = {};
            e.time = T0 - 50000 + i * 100;
            e.category = CATEGORY_DIRECT_HIT;
            e.skill_id = SKILL_HIT;
            e.value = 100 + (i32)i;
            e.src = a->serial;
            pool_add(a->events, &e);
        }
    }
    static harness_draw draw_of(panel* p)
    {
        return [p] {
            ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(1000, 600), ImGuiCond_Always);
            detail_draw(p);
        };
    }
    // The graph the range is dragged on, as the last frame drew it.
    static bool range_graph(ImRect* out)
    {
        for (const harness_item& item : harness_items()) {
            ImGuiWindow* iw = ImGui::FindWindowByName(item.window.c_str());
            if (iw && item.id == iw->GetID("###aggrange")) {
                *out = item.rect;
                return true;
            }
        }
        return false;
    }
    // The point at fraction f of the graph's width.
    static ImVec2 range_at(const ImRect& g, f32 f) { return ImVec2(g.Min.x + f * g.GetWidth(), g.GetCenter().y); }
    // A press at fraction from of the graph, a move to fraction to and the
    // release there, a frame each.
    static void range_drag(panel* p, const ImRect& g, f32 from, f32 to)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = range_at(g, from);
        harness_frame(draw_of(p));
        io.MouseDown[0] = true;
        harness_frame(draw_of(p));
        io.MousePos = range_at(g, to);
        harness_frame(draw_of(p));
        io.MouseDown[0] = false;
        harness_frame(draw_of(p));
    }
};

} // namespace

// The options popup also opens over the summary, which is drawn under the
// agent's lock; its history menu takes the agent-list lock, which ranks
// before the agent's. The window holds the agent-list lock around the
// agent's, so the menu enters a lock it holds.
namespace {
std::vector<std::string> order_faults;
void order_fault_kept(const char* message)
{
    order_faults.push_back(message);
}
} // namespace

TEST_F(detail_test, the_history_menu_over_the_summary_takes_no_lock_out_of_order)
{
    ASSERT_TRUE(lock_order_checking());
    agent* a = member(62, 0x31, L"Historian");
    hits(a, 20);
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    ASSERT_NE(p, nullptr);
    harness_draw draw = draw_of(p);
    harness_frames(3, draw);
    ImGuiWindow* w = harness_window(("###detail" + std::to_string(p->index)).c_str());
    ASSERT_NE(w, nullptr);
    ASSERT_GT(w->DC.ChildWindows.Size, 0);
    ImGuiWindow* summary = w->DC.ChildWindows[0];
    order_faults.clear();
    lock_order_fault_fn before = lock_order_on_fault(order_fault_kept);
    harness_click_at(summary->Rect().GetCenter(), draw, ImGuiMouseButton_Right);
    bool menu = harness_click("history", draw);
    std::string text = harness_frames(2, draw);
    lock_order_on_fault(before);
    ASSERT_TRUE(menu) << "the popup over the summary shows the history menu";
    EXPECT_NE(text.find("no history"), std::string::npos) << "the menu lists the agent's fights: " << text;
    EXPECT_TRUE(order_faults.empty()) << order_faults[0];
}

TEST_F(detail_test, log_limits_and_the_case_sensitive_filter)
{
    struct { i32 shown; u32 limit; } limits[] = {{0, 120}, {500, 120}, {-1, 0}, {7, 7}, {120, 120}, {121, 120}};
    for (auto& c : limits)
        EXPECT_EQ(detail_log_limit(c.shown), c.limit) << c.shown;

    agent* a = member(61, 0x30, L"Logger");
    hits(a, 130);
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    ASSERT_NE(p, nullptr);
    auto* s = (detail_state*)p->state;
    harness_frame(draw_of(p)); // the texts are made at the first draw
    ASSERT_NE(s->log_lines, nullptr);
    u32 drawn = 0;
    auto log_with = [&](i32 shown, const char* filter) {
        s->log_lines_shown = shown;
        harness_frame([&] {
            ImGui::Begin("log###log");
            drawn = detail_draw_log(a, p, filter);
            ImGui::End();
        });
        return drawn;
    };
    EXPECT_EQ(log_with(0, ""), 120u);
    EXPECT_EQ(log_with(500, ""), 120u);
    EXPECT_EQ(log_with(-1, ""), 0u);
    EXPECT_EQ(log_with(5, nullptr), 5u);
    std::string first(s->log_lines);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.find("Heavy Strike"), std::string::npos) << first;
    EXPECT_EQ(log_with(0, "Heavy Strike"), 120u);
    EXPECT_EQ(log_with(0, "heavy strike"), 0u) << "the filter is case-sensitive";
    EXPECT_EQ(log_with(0, "229"), 1u) << "the 130th hit's value";
    // Hiding direct hits leaves nothing of them.
    s->log_hide_direct = 1;
    EXPECT_EQ(log_with(0, ""), 0u);
    expect_balanced("log");
}

TEST_F(detail_test, the_crowd_control_byte_comes_from_the_area_stats_settings)
{
    agent* a = member(62, 0x31, L"Controlled");
    panel* stats = panel_open_chcli(&g_panels, 0);
    ASSERT_NE(stats, nullptr);
    stats->params[CHCLI_SET_DETAIL_CROWD_CONTROL] = 1;
    stats->params[CHCLI_SET_DETAIL_BREAKBAR] = 1;
    // From the first Area Stats window (an Area Buffs row passes none).
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    auto* s = (detail_state*)p->state;
    EXPECT_EQ(s->log_hide_crowd_control, 1);
    EXPECT_EQ(s->log_hide_breakbar, 1);
    // From the given settings.
    u8 own[CHCLI_PARAMS_BYTES] = {};
    p = panel_open_detail(&g_panels, a, own);
    EXPECT_EQ(((detail_state*)p->state)->log_hide_crowd_control, 0);
    own[CHCLI_SET_DETAIL_CROWD_CONTROL] = 1;
    p = panel_open_detail(&g_panels, a, own);
    EXPECT_EQ(((detail_state*)p->state)->log_hide_crowd_control, 1);
}

TEST_F(detail_test, a_returning_player_gets_his_open_window_back)
{
    agent* a = member(63, 0x32, L"Returner");
    u64 serial = a->serial;
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    std::string text = harness_frames(2, draw_of(p));
    EXPECT_NE(text.find("Returner"), std::string::npos) << text;
    a->graph_hidden = 1;
    a->graph_colour[0] = 0.43f;
    a->graph_colour[3] = 1.0f;
    agent_remove(a);
    text = harness_frames(2, draw_of(p));
    ImRect r;
    EXPECT_TRUE(harness_text_rect("Agent doesn't exist", &r)) << text;
    expect_balanced("left");

    fake_clock_ms += 60000;
    agent* b = member(64, 0x32, L"Returner");
    EXPECT_EQ(b->serial, serial);
    EXPECT_EQ(b->detail_panel, p) << "relinked";
    EXPECT_EQ(b->graph_hidden, 1) << "the graph line stays hidden";
    EXPECT_EQ(b->graph_colour[0], 0.43f);
    EXPECT_EQ(b->graph_colour[3], 1.0f);
    EXPECT_EQ(((detail_state*)p->state)->shown, b);
    text = harness_frames(2, draw_of(p));
    EXPECT_FALSE(harness_text_rect("Agent doesn't exist", &r));
    EXPECT_NE(text.find("Returner"), std::string::npos);
    expect_balanced("back");
}

TEST_F(detail_test, a_window_closed_meanwhile_is_not_linked_even_in_another_agents_record)
{
    agent* a = member(65, 0x33, L"Leaver");
    agent* other = member(66, 0x34, L"Other");
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    harness_frames(2, draw_of(p));
    agent_remove(a);
    pool_iter it;
    auto* d = (departed_agent*)pool_first(g_combat.departed, &it);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->detail_panel, p);

    // Closed: destroyed at once, and the departed record forgets it.
    p->visible = 0;
    ASSERT_TRUE(panel_try_destroy(&g_panels, p));
    EXPECT_EQ(d->detail_panel, nullptr);
    // Another agent's window takes the freed record.
    panel* q = panel_open_detail(&g_panels, other, nullptr);
    EXPECT_EQ(q, p) << "the lowest free record is reused";
    // The link the departed record had, put back as an older build kept it:
    // the window now shows another serial and is not taken.
    d->detail_panel = p;

    fake_clock_ms += 60000;
    agent* b = member(67, 0x33, L"Leaver");
    EXPECT_EQ(b->detail_panel, nullptr);
    EXPECT_EQ(((detail_state*)q->state)->shown, other);
    EXPECT_EQ(other->detail_panel, q);
    std::string text = harness_frames(2, draw_of(q));
    EXPECT_NE(text.find("Other"), std::string::npos) << text;
    expect_balanced("other's window");
}

TEST_F(detail_test, a_record_destroyed_under_an_open_window)
{
    agent* a = member(68, 0x35, L"Gone");
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    harness_frames(2, draw_of(p));
    u64 before = agent_record_count();
    agent_remove(a);
    // The removal is processed on the worker thread, then the record goes
    // after the fixture's short destruction delay.
    ASSERT_TRUE(wait_until([&] { return agent_record_count() < before; }));
    std::string text = harness_frames(2, draw_of(p));
    ImRect r;
    EXPECT_TRUE(harness_text_rect("Agent doesn't exist", &r)) << text;
    expect_balanced("destroyed");
    // Closing reads no record either.
    p->visible = 0;
    EXPECT_TRUE(panel_try_destroy(&g_panels, p));
}

TEST_F(detail_test, summary_time_rows_are_percentages_and_dashes_without_time)
{
    EXPECT_FLOAT_EQ(detail_time_percent(1500.0f, 10.0f), 15.0f);
    EXPECT_EQ(detail_time_percent(1500.0f, 0.0f), 0.0f);
    EXPECT_EQ(detail_time_percent(1500.0f, NAN), 0.0f);

    agent* a = member(69, 0x36, L"Summed");
    auto* ps = (player_summary*)mem_alloc(sizeof(player_summary));
    memset(ps, 0, sizeof *ps);
    ps->down_ms = 1500.0f;
    ps->downs = 2;
    ps->cancelled_ms = 500.0f;
    a->tables.summary = ps;
    a->stats_ready = 1;
    a->stats_seconds = 10.0f;
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    std::string text = harness_frames(3, draw_of(p));
    expect_balanced("summary");
    EXPECT_NE(text.find("15.00%"), std::string::npos) << "down time as a percentage: " << text;
    EXPECT_NE(text.find("5.00%"), std::string::npos) << "cancel time";
    // Without active seconds the time rows show "-".
    a->stats_seconds = 0.2f;
    text = harness_frames(2, draw_of(p));
    EXPECT_EQ(text.find("15.00%"), std::string::npos) << text;
    // Incoming shows dashes for the own-only rows.
    ((detail_state*)p->state)->incoming = 1;
    text = harness_frames(2, draw_of(p));
    EXPECT_NE(text.find("-"), std::string::npos);
    expect_balanced("incoming");
}

TEST_F(detail_test, the_range_dragged_on_the_graph)
{
    agent* a = member(70, 0x37, L"Ranger");
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    harness_frames(3, draw_of(p));
    ImRect g;
    ASSERT_TRUE(range_graph(&g));
    auto at = [&](f32 f) { return range_at(g, f); };
    auto drag = [&](f32 from, f32 to) { range_drag(p, g, from, to); };
    drag(0.75f, 0.25f);
    ASSERT_NE(a->range_end, 0u);
    u64 start = a->range_start, end = a->range_end;
    EXPECT_LT(start, end) << "right to left gives a forward range";
    EXPECT_NEAR((f64)start, (f64)(T0 - 60000) + 0.25 * 60000.0, 300.0);
    // A click clears it; left to right gives the same range.
    harness_click_at(at(0.5f), draw_of(p));
    EXPECT_EQ(a->range_end, 0u);
    drag(0.25f, 0.75f);
    EXPECT_NEAR((f64)a->range_start, (f64)start, 1.0);
    EXPECT_NEAR((f64)a->range_end, (f64)end, 1.0);
    // A press and release at one point clears the range and the series.
    harness_click_at(at(0.5f), draw_of(p));
    a->tables.series_buff = 5;
    a->tables.series_skill = 6;
    harness_click_at(at(0.5f), draw_of(p));
    EXPECT_EQ(a->range_start, 0u);
    EXPECT_EQ(a->range_end, 0u);
    EXPECT_EQ(a->tables.series_buff, 0u);
    EXPECT_EQ(a->tables.series_skill, 0u);
    // The fraction is clamped to the fight window.
    EXPECT_EQ(detail_range_time(a, g.Max.x + 400.0f, g.Min.x, g.GetWidth()), (u64)T0);
    EXPECT_EQ(detail_range_time(a, g.Min.x - 400.0f, g.Min.x, g.GetWidth()), (u64)(T0 - 60000));
    expect_balanced("range");
}

// The buff series the refresh left, as bytes.
static std::vector<u8> buff_series_bytes(const agent_tables& t)
{
    std::vector<u8> out;
    auto put = [&](const void* p, size_t n) { out.insert(out.end(), (const u8*)p, (const u8*)p + n); };
    put(&t.buff_points, sizeof t.buff_points);
    if (t.buff_holder)
        put(t.buff_holder, t.buff_points * sizeof(f32));
    if (t.buff_applier)
        put(t.buff_applier, t.buff_points * sizeof(f32));
    for (f32 v : {t.buff_holder_max, t.buff_applier_max, t.buff_at_hits, t.buff_at_skill_hits})
        put(&v, sizeof v);
    return out;
}

// The combat started again with the target engaged while this player was
// still on his way: his fresh list's first event came ten seconds after
// the start. A range dragged from within those seconds, then cleared with
// a click, moves the window's start twice while the start and the range's
// start both lie before every event: the running buff series must follow
// each start as a build from the whole window does, not keep its old one.
TEST_F(detail_test, a_range_from_before_the_first_event_keeps_the_buff_series_in_place)
{
    const u32 buff = 702;
    rows[buff].squad_pair = 1;
    agent* a = member(72, 0x39, L"Quiet Start");
    hits(a, 300); // from ten seconds after the combat's start
    for (u32 i = 0; i < 20; i++) {
        combat_event e = {};
        e.time = T0 - 50000 + i * 2000;
        e.category = CATEGORY_BUFF_APPLY;
        e.skill_id = buff;
        e.value = 1500;
        e.shield = 1; // the effect is active
        e.dst = a->serial;
        pool_add(a->events, &e);
    }
    a->tables.series_buff = buff + 1;
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    harness_frames(3, draw_of(p));
    ASSERT_EQ(a->detail_panel, p);
    // The refresh as the 100 ms pass runs it, with the running values and
    // then from the whole window.
    auto refreshed_alike = [&](const char* what) {
        agent_refresh_stats(a);
        std::vector<u8> running = buff_series_bytes(a->tables);
        graph_series_incremental = 0;
        agent_refresh_stats(a);
        graph_series_incremental = 1;
        EXPECT_GT(a->tables.buff_holder_max, 0.0f) << what << ": the series has figures";
        EXPECT_EQ(bytes_first_difference(running, buff_series_bytes(a->tables)), "") << what;
    };
    refreshed_alike("the whole fight");

    ImRect g;
    ASSERT_TRUE(range_graph(&g));
    range_drag(p, g, 0.1f, 0.6f);
    ASSERT_NE(a->range_end, 0u);
    ASSERT_GT(a->range_start, a->combat_start);
    ASSERT_LT(a->range_start, (u64)(T0 - 50000)) << "the range starts before the first event";
    refreshed_alike("the range");
    harness_click_at(range_at(g, 0.5f), draw_of(p));
    ASSERT_EQ(a->range_end, 0u);
    refreshed_alike("the range cleared");
    expect_balanced("range before the first event");
}

TEST_F(detail_test, every_early_path_reaches_end_and_releases_everything)
{
    agent* a = member(71, 0x38, L"Paths");
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    struct { const char* what; void (*arrange)(agent*); const char* shows; } cases[] = {
        {"out of the party", [](agent* x) { x->in_squad = 0; }, "Disabled on out-of-party agents"},
        {"in the squad, no statistics yet", [](agent* x) { x->in_squad = 1; }, "Paths"},
        {"the log tab", [](agent*) {}, "Paths"},
        {"the targets tab, buff series without data",
         [](agent* x) {
             x->tables.series_buff = 741;
             x->tables.series_skill = 3;
             x->tables.series_target = 2;
         },
         "Paths"},
    };
    u8 tabs[] = {0, 0, 2, 1};
    for (u32 i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        ((detail_state*)p->state)->tab = tabs[i];
        cases[i].arrange(a);
        std::string text = harness_frames(3, draw_of(p));
        expect_balanced(cases[i].what);
        EXPECT_NE(text.find(cases[i].shows), std::string::npos) << cases[i].what << ": " << text;
    }
    p->visible = 0;
    EXPECT_TRUE(panel_try_destroy(&g_panels, p));
    EXPECT_EQ(a->detail_panel, nullptr) << "closing unlinks the agent";
    EXPECT_EQ(a->tables.series_buff, 0u);
}

TEST_F(detail_test, a_target_row_is_chosen_by_its_kind_as_well_as_its_id)
{
    // A gadget and a species that share the number 500: two rows.
    agent* a = member(81, 0x30, L"Chooser");
    id_name_record* golem = id_name_add(&g_combat, 500, NAMED_GADGETS);
    id_name_record* wolves = id_name_add(&g_combat, 500, NAMED_SPECIES);
    ASSERT_TRUE(golem && wolves);
    name_store(golem->name, sizeof golem->name, "Golem");
    name_store(wolves->name, sizeof wolves->name, "Wolves");
    struct { u16 kind; i32 damage; } targets[] = {{AGENT_KIND_GADGET, 900}, {AGENT_KIND_NPC, 300}};
    for (u32 k = 0; k < 2; k++) {
        combat_event e = {};
        e.time = T0 - 30000 + k * 100;
        e.category = CATEGORY_DIRECT_HIT;
        e.skill_id = SKILL_HIT;
        e.value = targets[k].damage;
        e.attitude = 1;
        e.src = a->serial;
        e.dst = a->serial + 100 + k;
        e.src_kind = AGENT_KIND_PLAYER;
        e.dst_kind = targets[k].kind;
        e.dst_class = 500;
        event_orient_for_agent(a, &e);
        pool_add(a->events, &e);
    }
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    ASSERT_NE(p, nullptr);
    ((detail_state*)p->state)->tab = 1;
    harness_draw draw = draw_of(p);
    harness_frames(2, draw);
    // The 100 ms pass's refreshes of a drawn agent: the first finds the
    // target table too small for two rows, the next one's holds them.
    agent_refresh_stats(a);
    agent_refresh_stats(a);
    std::string shown = harness_frames(2, draw);
    ImRect gadget_row, npc_row;
    ASSERT_TRUE(harness_text_rect("Golem", &gadget_row)) << "the gadget's row: " << shown;
    ASSERT_TRUE(harness_text_rect("Wolves", &npc_row)) << "the species' row";
    EXPECT_LT(gadget_row.Min.y, npc_row.Min.y) << "the larger damage first";
    ImGuiIO& io = ImGui::GetIO();
    ImU32 selected = ImGui::ColorConvertFloat4ToU32(ui_lists(CCOL_LISTS_NAME_SELECTED));
    ASSERT_NE(selected, ImGui::ColorConvertFloat4ToU32(ui_lists(CCOL_LISTS_NAME_ANY)));
    // Whether the row's name is drawn in the selected colour.
    auto row_selected = [&](const ImRect& name) {
        io.MousePos = ImVec2(-100.0f, -100.0f);
        harness_frames(2, draw);
        std::vector<ImU32> colours = harness_text_colours(name);
        return std::find(colours.begin(), colours.end(), selected) != colours.end();
    };
    // The series of the chosen target as the refresh builds it.
    auto series_total = [&] {
        agent_refresh_stats(a);
        f32 sum = 0.0f;
        for (u32 i = 0; a->tables.target_sum && i < a->tables.target_points; i++)
            sum += a->tables.target_sum[i];
        return sum;
    };

    harness_click_at(gadget_row.GetCenter(), draw);
    EXPECT_EQ(a->tables.series_target, 501u);
    EXPECT_EQ(a->tables.series_target_kind, (u32)AGENT_KIND_GADGET);
    EXPECT_TRUE(row_selected(gadget_row));
    EXPECT_FALSE(row_selected(npc_row)) << "the species of the same id is another row";
    EXPECT_EQ(series_total(), 900.0f) << "the series takes the gadget's hits only";

    // The other row of the same id is chosen, not the choice cleared.
    harness_click_at(npc_row.GetCenter(), draw);
    EXPECT_EQ(a->tables.series_target, 501u);
    EXPECT_EQ(a->tables.series_target_kind, (u32)AGENT_KIND_NPC);
    EXPECT_TRUE(row_selected(npc_row));
    EXPECT_FALSE(row_selected(gadget_row));
    EXPECT_EQ(series_total(), 300.0f);

    // Its second click clears it.
    harness_click_at(npc_row.GetCenter(), draw);
    EXPECT_EQ(a->tables.series_target, 0u);
    EXPECT_EQ(a->tables.series_target_kind, 0u);
    expect_balanced("targets");
    p->visible = 0;
    EXPECT_TRUE(panel_try_destroy(&g_panels, p));
}
