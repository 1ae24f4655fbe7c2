// The shared tooltips and lists: the tooltip row's colours, target figures
// without hits, the target, skill and subgroup lists (limits, compact form,
// hover values, selection toggling), the cancel tooltip without rows, and
// the two fight history lists (the memory note, a record list trimmed by
// another thread while it is drawn).
#include "ui/tooltips.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/fight.h"
#include "combat/skill_table.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "stats/fight_records.h"
#include "stats/player_summary.h"
#include "stats/stat_tables.h"
#include "support/imgui_harness.h"
#include "ui/appearance.h"
#include "ui/icons.h"
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Draws the shared tooltips and lists without a screen and checks the text, colours, returned row
// counts, hover slots and agent state they leave. The fixture gives each test one player agent, a
// running fake clock and default language and appearance. A test builds its rows by hand and wraps
// a draw call in a host window. It then reads the text that the harness returns, with the mouse
// and clock moved between frames where hovering or clicking matters. Settings are put back in
// TearDown, but a test that changes g_combat must reset those fields itself.
struct tooltips_test : fake_agents_test {
    agent* a = nullptr;
    core_settings saved = {};
    void SetUp() override
    {
        fake_agents_test::SetUp();
        harness_reset();
        lang_defaults();
        settings_load_appearance(nullptr, 1);
        // The copy is taken after the appearance is loaded, so TearDown returns to those defaults
        // and undoes only what the test itself set, such as the memory budget or the history
        // length.
        saved = g_core.settings;
        fake_clock_start(1000000);
        a = fake_agent_add(fake_agent_make(21, AGENT_KIND_PLAYER));
        ASSERT_NE(a, nullptr);
        // Ten seconds is the divisor behind the rates expected below: 8000 damage reads as 800/s
        // and 400 as 40/as.
        a->stats_seconds = 10.0f;
    }
    void TearDown() override
    {
        g_core.settings = saved;
        fake_agents_test::TearDown();
    }
};

// Draws body inside a host window at the top left.
harness_draw in_window(std::function<void()> body)
{
    // The returned function owns a copy of body, but whatever body captured by reference stays a
    // reference. Tests rely on this to change a limit or a flag between frames without building a
    // new draw function, and those locals must outlive the last frame drawn.
    return [body] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(500, 600));
        ImGui::Begin("Host###host");
        // This fixed first line is the origin for host_line and host_row_centre, which both skip
        // one text line before counting. Removing it would shift every position they return.
        ImGui::TextUnformatted("host");
        body();
        ImGui::End();
    };
}

ImU32 packed(const ImVec4& c)
{
    return ImGui::ColorConvertFloat4ToU32(c);
}

// Line k of the host window below its first text ("host"), across the
// window (text items leave no trace in the item list, so the layout is
// worked out from the cursor's start).
ImRect host_line(u32 k)
{
    // The window is looked up from frames already drawn, so a test must draw at least once before
    // asking for a line.
    ImGuiWindow* w = harness_window("###host");
    f32 lh = ImGui::GetTextLineHeightWithSpacing();
    f32 y = w->DC.CursorStartPos.y + lh * (f32)(k + 1);
    // The box is as high as the font and leaves out the spacing below it, so it doesn't reach into
    // the next line and pick up that line's colours.
    return ImRect(w->Pos.x, y, w->Pos.x + w->Size.x, y + ImGui::GetFontSize());
}

// The middle of list row k below the host's first text: list rows are one
// line and one pixel high.
ImVec2 host_row_centre(u32 k)
{
    ImGuiWindow* w = harness_window("###host");
    f32 lh = ImGui::GetTextLineHeightWithSpacing();
    // With a line height of 17, row 0 spans 17 to 35 below the cursor's start and its centre is at
    // 17 + 18 * 0.5 = 26. Row 1 is centred 18 lower, at 44.
    return ImVec2(w->Pos.x + 100.0f, w->DC.CursorStartPos.y + lh + (lh + 1.0f) * ((f32)k + 0.5f));
}

std::vector<target_stat_row> target_rows(u32 n)
{
    std::vector<target_stat_row> rows(n);
    for (u32 i = 0; i < n; i++) {
        target_stat_row& r = rows[i];
        r = {};
        r.in_use = 1;
        r.id = i + 1; // professions: their abbreviations are the names
        r.kind = AGENT_KIND_PLAYER;
        // Damage falls by 1000 a row, so the rows are already in descending order: for n = 8 they
        // run from 8000 down to 1000 and sum to 36000.
        r.strike_damage = (f32)(1000 * (n - i));
        r.hits = 10;
        r.crits = 5;
    }
    return rows;
}

// The view holds pointers into rows and ends with a null entry. The vector must not grow or go
// away while the view is in use, as its elements would move.
std::vector<target_stat_row*> view_of(std::vector<target_stat_row>& rows)
{
    std::vector<target_stat_row*> v;
    for (auto& r : rows)
        v.push_back(&r);
    v.push_back(nullptr);
    return v;
}

size_t count_of(const std::string& text, const char* piece)
{
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too. A piece
    // also matches inside a longer figure: "0.0%" is found once in "50.0%".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

} // namespace

TEST_F(tooltips_test, tooltip_rows_take_the_zero_colour_for_zero_only)
{
    auto draw = in_window([] {
        tooltip_row("%s", "count zero", "%u", 0, 0.0f);
        tooltip_row("%s", "count one", "%u", 1, 0.0f);
        tooltip_row_float("%s", "float zero", "%.1f", 0.0f, 0.0f);
        tooltip_row_float("%s", "float nan", "%.1f", NAN, 0.0f);
        tooltip_row_float("%s", "float tiny", "%.1f", 0.01f, 0.0f);
    });
    std::string text = harness_frames(2, draw);
    ImU32 zero = packed(ui_lists(CCOL_LISTS_STAT_ZERO));
    ImU32 nonzero = packed(ui_lists(CCOL_LISTS_STAT_NONZERO));
    // If the two colours were equal, the checks below could not tell one from the other.
    ASSERT_NE(zero, nonzero);
    // The cases stand in the order in which the rows are drawn above, because the index k also
    // picks the line whose colours are read.
    struct {
        const char* value_row;
        bool is_zero;
    } cases[] = {{"count zero", true}, {"count one", false}, {"float zero", true}, {"float nan", false},
                 {"float tiny", false}};
    for (u32 k = 0; k < 5; k++) {
        const auto& c = cases[k];
        // Each line must hold exactly one of the two value colours. Checking both presence and
        // absence catches a row that takes the wrong colour as well as one that takes neither.
        std::vector<ImU32> colours = harness_text_colours(host_line(k));
        bool has_zero = std::find(colours.begin(), colours.end(), zero) != colours.end();
        bool has_nonzero = std::find(colours.begin(), colours.end(), nonzero) != colours.end();
        EXPECT_EQ(has_zero, c.is_zero) << c.value_row;
        EXPECT_EQ(has_nonzero, !c.is_zero) << c.value_row;
    }
    EXPECT_NE(text.find("0.0"), std::string::npos) << "0.01 prints as 0.0 yet counts as non-zero";
}

TEST_F(tooltips_test, target_figures_without_hits_are_no_numbers_divided_by_zero)
{
    // The row has damage but no hits, so each share of hits would be 0 / 0, which is NaN in
    // floating point, unless the tooltip guards the division.
    target_stat_row r = {};
    r.in_use = 1;
    r.id = 5000;
    r.kind = AGENT_KIND_GADGET;
    r.strike_damage = 100.0f;
    std::string text = harness_frames(2, in_window([&] { tooltip_target_stats(&r, a, 0); }));
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "0.0%"), 4u) << "flanking, crit, glance, reduced: " << text;
    EXPECT_NE(text.find("id 5000"), std::string::npos) << text;
    EXPECT_NE(text.find(" gadget"), std::string::npos) << text;

    // With hits: the shares of them.
    r.hits = 8;
    // Out of 8 hits, 2 crits are 25.0% and 4 flanking hits are 50.0%.
    r.crits = 2;
    r.flanking = 4;
    r.kind = AGENT_KIND_ATTACK_TARGET;
    text = harness_frames(2, in_window([&] { tooltip_target_stats(&r, a, 0); }));
    EXPECT_NE(text.find("25.0%"), std::string::npos) << text;
    EXPECT_NE(text.find("50.0%"), std::string::npos) << text;
    EXPECT_NE(text.find("attacktarget"), std::string::npos);

    // A buff row's reduced share without ticks, and the skill row's shares
    // without hits.
    skill_stat_row s = {};
    s.in_use = 1;
    s.buff = 1;
    s.buff_damage = 50.0f;
    s.skill_id = 736;
    text = harness_frames(2, in_window([&] { tooltip_skill_stats(&s, a, 0); }));
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    // The same row is now drawn as a strike row. Its hit count is still zero, so this reaches the
    // shares of hits instead of the shares of ticks.
    s.buff = 0;
    s.damage = 0.0f;
    text = harness_frames(2, in_window([&] { tooltip_skill_stats(&s, a, 0); }));
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_GE(count_of(text, "0.0%"), 3u) << "crit, glance, reduced: " << text;
}

TEST_F(tooltips_test, the_target_list_limits_hovers_and_toggles)
{
    std::vector<target_stat_row> rows = target_rows(8);
    std::vector<target_stat_row*> view = view_of(rows);
    a->tables.target_capacity_used = 8;
    u64 hover = 0;
    u32 drawn = 0;
    u32 max_rows = 5;
    u32 flags = 0;
    // max_rows and flags are captured by reference, so the assignments further down change what
    // this one draw function does in later frames.
    auto draw = in_window([&] { drawn = draw_target_list(view.data(), a, &hover, nullptr, max_rows, flags); });
    std::string text = harness_frames(2, draw);
    EXPECT_EQ(drawn, 5u);
    EXPECT_EQ(hover, TARGET_HOVER_NONE) << "nothing hovered";
    // Compact: percentages of the five rows' total only (8+7+6+5+4 = 30).
    EXPECT_NE(text.find("27%"), std::string::npos) << text;
    EXPECT_NE(text.find("13%"), std::string::npos) << text;
    EXPECT_EQ(text.find("/s"), std::string::npos) << "no full form: " << text;

    // Full form: every row.
    max_rows = 0;
    text = harness_frames(2, draw);
    EXPECT_EQ(drawn, 8u);
    // 8000 over 10 seconds is 800/s, and 8000 of the 36000 dealt by all eight rows is 22.2%.
    EXPECT_NE(text.find("8000 (800/s, 22.2%)"), std::string::npos) << text;

    // A filter keeps the rows whose name holds it, ignoring case.
    const char* abbrev = prof_abbrev(3, 0, g_core.lang_table);
    std::string lower = abbrev;
    for (char& c : lower)
        c = (char)tolower((unsigned char)c);
    text = harness_frames(2, in_window([&] { drawn = draw_target_list(view.data(), a, &hover, lower.c_str(), 0, 0); }));
    EXPECT_EQ(drawn, 1u) << lower;

    // Hovering a row puts its key in the slot; a click with numbering
    // selects it (a refresh), a second click clears it (no refresh).
    flags = TARGET_LIST_NUMBERED;
    text = harness_frames(2, draw);
    EXPECT_NE(text.find("1:"), std::string::npos) << text;
    ImGuiIO& io = ImGui::GetIO();
    // The position is worked out from the window as the previous frames laid it out. The frames
    // after the move let the list see the mouse before the hover slot is read.
    io.MousePos = host_row_centre(0);
    harness_frames(2, draw);
    // The key packs the agent kind into the upper 32 bits and the id, here 1, into the lower 32.
    EXPECT_EQ(hover, (u64)AGENT_KIND_PLAYER << 32 | 1u);
    // Past the refresh throttle, with no refresh since.
    auto click = [&] {
        // Zeroing the stamp first makes it a detector: non-zero after the click means a refresh
        // ran, and still zero means none did. The clock step keeps the throttle from hiding a
        // refresh that was asked for.
        a->last_refresh = 0;
        fake_clock_ms += 1000;
        // Press and release are drawn in separate frames, because ImGui compares the button state
        // between frames and would miss a click that began and ended within one.
        io.MouseDown[0] = true;
        harness_frame(draw);
        io.MouseDown[0] = false;
        harness_frame(draw);
    };
    click();
    // Storing id + 1 leaves 0 free to mean that no target is selected, which is the value the
    // second click must restore.
    EXPECT_EQ(a->tables.series_target, 2u) << "id 1, stored as id + 1";
    EXPECT_NE(a->last_refresh, 0u) << "a new selection refreshes";
    click();
    EXPECT_EQ(a->tables.series_target, 0u) << "cleared";
    EXPECT_EQ(a->last_refresh, 0u) << "no refresh for clearing";
    io.MousePos = ImVec2(-100, -100);
    harness_frames(2, draw);
    EXPECT_EQ(hover, TARGET_HOVER_NONE);
    // The rows counted here are locals of this test, so the count goes back to 0 before they end.
    a->tables.target_capacity_used = 0;
}

TEST_F(tooltips_test, the_skill_and_subgroup_lists)
{
    std::vector<skill_stat_row> rows(4);
    std::vector<skill_stat_row*> view;
    skill_row table_row = {};
    for (u32 i = 0; i < 4; i++) {
        skill_stat_row& r = rows[i];
        r = {};
        r.in_use = 1;
        r.skill = &table_row;
        r.skill_id = 100 + i;
        // The damages are 400, 300, 200 and 100. The last row becomes a buff row below, which
        // takes its 100 out of both the list and the total.
        r.damage = (f32)(400 - 100 * i);
        r.hits = 4;
        view.push_back(&r);
    }
    rows[1].minion = 1;
    rows[3].buff = 1; // a buff row without buff damage: not in the damage list
    view.push_back(nullptr);
    a->tables.skill_capacity = 4;
    u64 hover = 0;
    u32 drawn = 0;
    u32 max_rows = 0;
    auto draw = in_window([&] { drawn = draw_skill_list(view.data(), a, &hover, nullptr, max_rows, 0); });
    std::string text = harness_frames(2, draw);
    EXPECT_EQ(drawn, 3u) << text;
    EXPECT_EQ(hover, SKILL_HOVER_NONE);
    EXPECT_NE(text.find("(m)"), std::string::npos) << "the minion row's mark: " << text;
    // 400 of the 900 listed is 44.4%. If the left-out buff row still counted towards the total,
    // the share would read 40.0%.
    EXPECT_NE(text.find("400 (40/as, 44.4%)"), std::string::npos) << text;
    max_rows = 2;
    text = harness_frames(2, draw);
    EXPECT_EQ(drawn, 2u);
    // Two of the three rows fit the limit, so the list takes its compact form, which has no rates.
    EXPECT_EQ(text.find("/as"), std::string::npos) << text;
    a->tables.skill_capacity = 0;

    // Subgroups: rows of value 0 skipped, hover key number + 1.
    pair_stat_row pairs[3] = {{1, 1, 3000.0f}, {2, 1, 0.0f}, {3, 1, 1000.0f}};
    pair_stat_row* pview[4] = {&pairs[0], &pairs[1], &pairs[2], nullptr};
    a->tables.pair_capacity_used = 3;
    text = harness_frames(2, in_window([&] { drawn = draw_buff_list(pview, a, &hover, 0, 0); }));
    EXPECT_EQ(drawn, 2u);
    EXPECT_EQ(hover, BUFF_HOVER_NONE);
    // The two rows that are listed sum to 4000, and 3000 of that is 75.0%.
    EXPECT_NE(text.find("(75.0%)"), std::string::npos) << text;
    a->tables.pair_capacity_used = 0;
}

TEST_F(tooltips_test, cancels_without_rows_show_na)
{
    // The pool stays empty: a valid pool without rows is the case under test, not a null one.
    pool* rows = pool_create(8, sizeof(cancel_row), nullptr, nullptr);
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::Begin("Host###host");
        ImGui::Button("over###over");
        if (ImGui::IsItemHovered())
            tooltip_cancels(rows, nullptr, 0);
        ImGui::End();
    };
    // These frames only lay the button out, so that its rectangle can be found. The tooltip is
    // drawn once the mouse rests on it.
    harness_frames(2, draw);
    ImGui::GetIO().MousePos = harness_item_find("over")->rect.GetCenter();
    std::string text = harness_frames(3, draw);
    EXPECT_NE(text.find("n/a"), std::string::npos) << text;
    pool_destroy(rows);
}

TEST_F(tooltips_test, the_fight_history_and_its_memory_note)
{
    fight_summary older = {}, newer = {};
    snprintf(older.start_text, sizeof older.start_text, "10:00:00");
    snprintf(older.duration_text, sizeof older.duration_text, "1m02s");
    snprintf(older.target_name, sizeof older.target_name, "Seeker");
    snprintf(newer.start_text, sizeof newer.start_text, "10:05:00");
    snprintf(newer.duration_text, sizeof newer.duration_text, "0m30s");
    snprintf(newer.target_name, sizeof newer.target_name, "Guardian");
    // The history is a list linked from newest to oldest, and g_combat points at its head. The
    // texts are expected in that order, after the entry for the current fight.
    newer.older = &older;
    g_combat.fight_history = &newer;
    fight_summary* hover = nullptr;
    u32 listed = 0;
    auto draw = in_window([&] { listed = history_select(&hover); });
    // A budget this large stays above the use, and the 0 set further down puts any use over it, so
    // both sides of the note are tested without allocating much.
    g_core.settings.target_mb_usage = 1u << 20;
    std::string text = harness_frames(2, draw);
    EXPECT_EQ(listed, 2u);
    EXPECT_LT(text.find("current"), text.find("10:05:00, 0m30s (Guardian)"));
    EXPECT_LT(text.find("Guardian"), text.find("10:00:00, 1m02s (Seeker)"));
    EXPECT_EQ(text.find("high memory use"), std::string::npos) << "below the budget: no note";
    g_core.settings.target_mb_usage = 0;
    text = harness_frames(2, draw);
    EXPECT_NE(text.find("high memory use, some history will be removed"), std::string::npos) << text;

    // A click asks for the fight; hovering "current" marks the live list.
    ASSERT_TRUE(harness_click("10:00:00, 1m02s (Seeker)", draw));
    EXPECT_EQ(g_combat.history_select_request, &older);
    EXPECT_EQ(g_combat.history_archive_shown, 1);
    // The click leaves the mouse over the entry, so the hover slot still names that fight. It
    // returns to null only once the mouse has left the list.
    EXPECT_EQ(hover, &older);
    ASSERT_TRUE(harness_click("current", draw));
    EXPECT_EQ(g_combat.history_reset_request, 1u);
    EXPECT_EQ(hover, history_hover_live);
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    harness_frames(2, draw);
    EXPECT_EQ(hover, nullptr);
    // The history and the select request point at summaries on this test's stack, and the fixture
    // restores only the settings. Left as they are, they would dangle into the next test.
    g_combat.fight_history = nullptr;
    g_combat.history_select_request = nullptr;
    g_combat.history_reset_request = 0;
    g_combat.history_archive_shown = 0;
    g_combat.history_changed = 0;
}

TEST_F(tooltips_test, an_agents_records_while_another_thread_trims_them)
{
    agent_fight_record* hover = nullptr;
    u32 listed = 0;
    auto draw = in_window([&] { listed = history_select_agent(a, &hover); });
    std::string text = harness_frames(2, draw);
    EXPECT_EQ(listed, 0u);
    EXPECT_NE(text.find("no history"), std::string::npos) << text;

    // Records come and go on another thread, as the fight closes and the
    // 100 ms pass trims them, while the list is drawn.
    g_core.settings.history_length_individual = 2;
    g_core.settings.target_mb_usage = 1u << 20;
    std::atomic<bool> stop{false};
    std::atomic<u32> made{0};
    std::thread churn([&] {
        while (!stop.load()) {
            // The record is built completely before it is linked, so the drawing thread can't come
            // across a half-filled one. This thread keeps no pointer to it afterwards, since a
            // later trim may remove it.
            auto* r = (agent_fight_record*)mem_alloc(sizeof(agent_fight_record));
            memset(r, 0, sizeof *r);
            r->events = pool_create(4, AGENT_EVENT_BYTES, nullptr, nullptr);
            snprintf(r->start_text, sizeof r->start_text, "10:%02u:00", made.load() % 60);
            snprintf(r->duration_text, sizeof r->duration_text, "0m10s");
            // Only every second record gets a target name, so the list is drawn with both named
            // and unnamed entries.
            if (made.load() % 2)
                snprintf(r->target_name, sizeof r->target_name, "Target %u", made.load());
            // The new head is linked under the agent's lock, so a reader holding that lock sees
            // the list either before or after the change.
            agent_lock(a);
            r->older = a->fight_records;
            a->fight_records = r;
            agent_unlock(a);
            fight_records_trim(a);
            made++;
        }
    });
    u32 frames = 0;
    // Both counts must be reached, so neither a fast drawing thread nor a fast churning thread can
    // end the test before the two have really overlapped.
    while (made.load() < 2000 || frames < 200) {
        text = harness_frame(draw);
        frames++;
        // One more than the limit of 2 is allowed, because a frame can fall between the linking of
        // a record and the trim that follows it.
        EXPECT_LE(listed, 3u);
        ASSERT_LT(frames, 100000u);
    }
    stop = true;
    // The stop flag is read only at the top of the loop, so the last pass finishes its trim before
    // the thread ends. After the join the list is at rest, and exactly two records can be
    // expected.
    churn.join();
    text = harness_frames(2, draw);
    EXPECT_EQ(listed, 2u);
    EXPECT_NE(text.find("current"), std::string::npos);
    EXPECT_NE(text.find(", 0m10s"), std::string::npos) << text;
}

TEST_F(tooltips_test, damage_splits_ratios_and_removed_buffs)
{
    // The first two parts make the total of 400 and the third is a share of it: 300 is 75%, 100 is
    // 25% and 60 is 15%.
    damage_split parts = {300.0f, 100.0f, 60.0f, 20.0f};
    std::string text = harness_frames(2, in_window([&] { tooltip_damage_split(0, 10.0f, &parts); }));
    EXPECT_NE(text.find("400"), std::string::npos) << "strike and condition make the total: " << text;
    for (const char* share : {"(75%)", "(25%)", "(15%)"})
        EXPECT_NE(text.find(share), std::string::npos) << share << " in " << text;
    EXPECT_NE(text.find("vs shield"), std::string::npos);
    // A total below 2 divides by 1.
    damage_split tiny = {1.0f, 0.0f, 0.0f, 0.0f};
    text = harness_frames(2, in_window([&] { tooltip_damage_split(1, 1.0f, &tiny); }));
    EXPECT_NE(text.find("(100%)"), std::string::npos) << text;

    snprintf(a->name, AGENT_NAME_BYTES, "Alice");
    // The first figure is a percentage and the second the total it applies to: 25% of 1000 gives
    // the 250 shown. In the later call, 10% of the minion total of 300 gives 30.
    text = harness_frames(2, in_window([&] { tooltip_ratio(a, 25.0f, 1000.0f, 0.0f, 0.0f); }));
    EXPECT_NE(text.find("250 / 1000 (25%)"), std::string::npos) << text;
    EXPECT_EQ(text.find("minions"), std::string::npos) << "no minion line without a minion total";
    text = harness_frames(2, in_window([&] { tooltip_ratio(a, 25.0f, 1000.0f, 10.0f, 300.0f); }));
    EXPECT_NE(text.find("30 / 300 (10%)"), std::string::npos) << text;

    // Removals of one kind: ordinary categories first, then the two
    // categories of the reference skills.
    skill_row* rows = fake_skill_table(2000);
    // Skills 740 and 1122 are the reference skills. Skill 200 shares category 5 with the first and
    // skill 300 shares category 6 with the second, while skill 100 is in neither and so counts as
    // ordinary.
    rows[740].buff_category = 5;
    rows[1122].buff_category = 6;
    rows[100].buff_category = 1;
    rows[200].buff_category = 5;
    rows[300].buff_category = 6;
    pool* removals = pool_create(8, sizeof(removal_row), nullptr, nullptr);
    removal_row r = {};
    // The ordinary skill is added last, so finding it first in the text shows that the tooltip
    // orders by category and not by insertion.
    for (u32 id : {300u, 200u, 100u}) {
        r.skill_id = id;
        r.count = id / 100;
        r.value_sum = 1000 * id;
        r.kind = 1;
        pool_add(removals, &r);
    }
    r.skill_id = 400;
    r.kind = 2;
    pool_add(removals, &r);
    text = harness_frames(2, in_window([&] { tooltip_removed_buffs(removals, 1); }));
    size_t ordinary = text.find("100"), first_ref = text.find("300"), second_ref = text.find("200");
    ASSERT_NE(ordinary, std::string::npos) << text;
    EXPECT_LT(ordinary, first_ref) << text;
    EXPECT_LT(ordinary, second_ref) << text;
    EXPECT_EQ(text.find("400"), std::string::npos) << "another kind";
    // The pool holds rows of kinds 1 and 2 only. Asking for kind 3 shows that the n/a text depends
    // on matching rows, not on whether the pool is empty.
    text = harness_frames(2, in_window([&] { tooltip_removed_buffs(removals, 3); }));
    EXPECT_NE(text.find("n/a"), std::string::npos);
    pool_destroy(removals);
}
