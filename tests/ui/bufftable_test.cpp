// The Area Buffs window and its settings: the cell texts and hover ids, the
// defaults applied at draw, the nominal limits of each stacking kind, the
// buff list editor's drops (a real drag among them), the window over a small
// squad (cells, "!", zero columns, the header's Area Graphs link, a cell's
// details link), the WvW byte that holds 2, and every early path leaving
// the locks and ImGui's stacks as they were.
#include "ui/windows/bufftable.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/skill_table.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "support/imgui_harness.h"
#include "ui/area_window_checks.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/windows/graphs.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <cstring>
#include <string>

namespace {

// Buff ids are used as indexes into the fake skill table, so the ids given rows below have to stay
// under this size.
#define SKILLS 2000
// The three stacking codes only have to differ from each other and from 0. SetUp puts the same
// numbers into the skill rows and into the combat context's code table, and the window matches one
// against the other.
#define INTENSITY 4
#define INTENSITY2 6
#define DURATION 5
#define MIGHT 740
#define FURY 725
#define STAB 1122
#define PLAYERS 3

// The skill rows keep pointers to these names, so they are writable arrays that outlive each
// fixture.
char might_name[] = "Might";
char fury_name[] = "Fury";
char stab_name[] = "Stability";

// Sets up a three-player squad, a skill table with three buffs and one open Area Buffs window.
// Tests fill the window's rows by hand through rows_give, choose its buffs through ids, and draw
// it through the harness.
struct bufftable_test : fake_agents_test {
    skill_row* rows = nullptr;
    agent* players[PLAYERS] = {};
    panel* p = nullptr;
    void SetUp() override
    {
        // The base prepares the fake agents first, because the rest of this function builds on
        // them.
        fake_agents_test::SetUp();
        area_registry_fresh();
        harness_reset();
        lang_defaults();
        // No file and a reset, so the window is drawn with the default appearance whatever an
        // earlier test had loaded.
        settings_load_appearance(nullptr, 1);
        rows = fake_skill_table(SKILLS);
        rows[MIGHT].name = might_name;
        rows[MIGHT].stacking_kind = INTENSITY;
        rows[MIGHT].max_stacks = 25;
        rows[FURY].name = fury_name;
        rows[FURY].stacking_kind = DURATION;
        rows[STAB].name = stab_name;
        rows[STAB].stacking_kind = INTENSITY2;
        rows[STAB].max_stacks = 10;
        // A buff's kind is known by its place in this table: the tests treat the first code as the
        // intensity kind, slot 1 as duration and slot 4 as the second intensity kind.
        g_combat.effect_codes[EFFECT_CODE_INTENSITY] = INTENSITY;
        g_combat.effect_codes[1] = DURATION;
        g_combat.effect_codes[4] = INTENSITY2;
        g_combat.map_pve = 1;
        g_combat.map_wvw = 0;
        g_combat.map_simoff = 0;
        const char* names[PLAYERS] = {"Self", "Ally", "Third"};
        // The players get the ids 31, 32 and 33, the professions 1, 2 and 3, and the subgroups 1,
        // 2 and 1. The first and the third thus share a subgroup, which the average test relies
        // on.
        for (u32 i = 0; i < PLAYERS; i++) {
            fake_agent* f = fake_agent_make((u16)(31 + i), AGENT_KIND_PLAYER);
            if (i == 0)
                fake_agent_flags(f, CHARACTER_FLAG_OWN);
            agent* a = fake_agent_add(f);
            ASSERT_NE(a, nullptr);
            a->kind = AGENT_KIND_PLAYER;
            a->in_squad = 1;
            a->subgroup = (u16)(1 + i % 2);
            a->profession = (u16)(1 + i);
            snprintf(a->name, AGENT_NAME_BYTES, "%s", names[i]);
            players[i] = a;
        }
        // The player whose agent carries the own flag is also the context's self, so both ways of
        // recognising the user's character agree.
        g_combat.self = players[0];
        p = panel_open_bufftable(&g_panels, 0);
        ASSERT_NE(p, nullptr);
        // Visibility is stored per kind of map. The bit for PvE goes with map_pve set above;
        // without it the window would not be shown.
        p->visible = 1u << PANEL_VISIBLE_PVE_SHIFT;
    }
    void TearDown() override
    {
        // A test may have closed its window already, so the panel is closed only while it is in
        // use.
        if (p && p->in_use)
            bufftable_close(p);
        // The globals go back to neutral values so that no later test sees this fixture's agents,
        // map or codes.
        g_combat.self = g_combat.null_agent;
        g_combat.map_pve = g_combat.map_wvw = g_combat.map_simoff = 0;
        memset(g_combat.effect_codes, 0, sizeof g_combat.effect_codes);
        g_combat.history_changed = 0;
        fake_agents_test::TearDown();
    }
    // The settings and the state are fetched through p on each call, because one test closes the
    // window and opens another in its place.
    bufftable_settings* set() { return bufftable_settings_get(p); }
    bufftable_state* state() { return bufftable_state_get(p); }
    // The pass's rows: player i holds the list's buff c with sums[i][c] over
    // one hit, and the window computes from them (percentage of hits).
    void rows_give(const f32 (*sums)[3], u32 n)
    {
        // Stands in for the pass that gathers the figures. With one hit per player the average
        // equals the sum, so 0.5 is later shown as 50. At most PLAYERS rows can be asked for,
        // since the agents come from the players array.
        bufftable_state* s = state();
        // The buffer is made once with room for the full AREA_PLAYERS_MAX and reused by later
        // calls, which clear it before filling it.
        if (!s->row_buffer)
            s->row_buffer = (bufftable_row*)mem_alloc(AREA_PLAYERS_MAX * sizeof(bufftable_row));
        memset(s->row_buffer, 0, AREA_PLAYERS_MAX * sizeof(bufftable_row));
        for (u32 i = 0; i < n; i++) {
            s->row_buffer[i].agent = (u64)(uintptr_t)players[i];
            s->row_buffer[i].hit_count = 1;
            for (u32 c = 0; c < 3; c++)
                s->row_buffer[i].hit_sums[0][c] = sums[i][c];
        }
        s->row_count = n;
        set()->incoming = 1;
        set()->by_hits = 1;
    }
    // Fills the start of list 1 and ends it with a 0. A list that starts with a nonzero id is left
    // alone by the refill of defaults.
    void ids(u32 a, u32 b, u32 c)
    {
        set()->ids[0][0] = a;
        set()->ids[0][1] = b;
        set()->ids[0][2] = c;
        set()->ids[0][3] = 0;
    }
    // The lambda holds the fixture and not the panel, so it draws whichever window p names at that
    // moment.
    harness_draw draw()
    {
        return [this] { bufftable_draw(p); };
    }
};

} // namespace

TEST_F(bufftable_test, cell_texts_and_hover_ids)
{
    // A cell's value is in thousandths and shown as a percentage: 500 / 1000 * 100 gives 50. From
    // 1000000 on the cell shows "!", and NaN is shown as 0.
    struct { f32 value; const char* text; } cases[] = {
        {0.0f, "0"}, {500.0f, "50"}, {999900.0f, "99990"}, {1000000.0f, "!"}, {NAN, "0"}, {-20.0f, "-2"},
    };
    for (auto& c : cases) {
        char text[32];
        bufftable_cell_text(c.value, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.value;
    }
    // The hand-made "%.0f" agrees with the runtime's over the cells' range,
    // below 0, and at every value whose hundredfold lies half-way between
    // two whole numbers (rounded to the even one).
    auto agrees = [](f32 value) {
        char ours[32], theirs[32];
        bufftable_cell_text(value, ours, sizeof ours);
        snprintf(theirs, sizeof theirs, "%.0f", value / UPTIME_SCALE * 100.0f);
        // The runtime prints small negative values as "-0", for example for -2, which is -0.2
        // percent. The cell shows a plain 0 there.
        if (!strcmp(theirs, "-0"))
            snprintf(theirs, sizeof theirs, "0");
        EXPECT_STREQ(ours, theirs) << value;
        return strcmp(ours, theirs) == 0;
    };
    // The odd step of 37.3 meets many different fractions, and the range ends just below the value
    // where the overflow mark begins.
    for (f32 value = -999900.0f; value < 999900.0f; value += 37.3f)
        ASSERT_TRUE(agrees(value));
    u32 halves = 0;
    for (i32 k = -2000; k <= 2000; k++) {
        // Steps of 5 are steps of half a percent. 5 gives 0.5, which rounds to the even 0, and 15
        // gives 1.5, which rounds to 2.
        f32 value = (f32)k * 5.0f;
        f32 shown = value / UPTIME_SCALE * 100.0f;
        // Counts how often the float arithmetic really lands on a half, so that the sweep cannot
        // pass without having met the case it is for.
        halves += shown - floorf(shown) == 0.5f;
        ASSERT_TRUE(agrees(value));
    }
    EXPECT_GT(halves, 10u) << "the sweep meets values half-way";
    char small[3];
    // The value is 999900, whose text is 99990. Three bytes leave room for two digits and the
    // terminator.
    bufftable_cell_text(99990000.0f / 100.0f, small, sizeof small);
    EXPECT_STREQ(small, "99") << "cut to the buffer";
    // The column counts in millions and the row in units: cell (4, 7) is 7 * 1000000 + 4. Subgroup
    // cells add 50000000, which keeps them apart from player cells.
    EXPECT_EQ(bufftable_subgroup_cell_id(2, 3), 53000002u);
    EXPECT_EQ(bufftable_cell_id(4, 7), 7000004u);
    EXPECT_NE(bufftable_cell_id(0, 0), BUFFTABLE_CELL_NONE) << "cell (0, 0) is a cell";
    EXPECT_EQ(bufftable_fraction(0.0f, 0.0f), 0.0f) << "a column maximum of 0 gives 0, not NaN";
    EXPECT_EQ(bufftable_fraction(2.0f, 4.0f), 0.5f);
}

TEST_F(bufftable_test, defaults_applied_at_draw)
{
    // Called directly on a window that was just opened, so the lists, names and limits checked
    // here come from the defaults alone.
    bufftable_settings_normalise(p);
    const u32 first[] = {740, 725, 1187, 30328, 0};
    const u32 second[] = {717, 718, 1122, 719, 26980, 726, 873, 743, 0};
    for (u32 i = 0; i < 5; i++)
        EXPECT_EQ(set()->ids[0][i], first[i]) << i;
    for (u32 i = 0; i < 9; i++)
        EXPECT_EQ(set()->ids[1][i], second[i]) << i;
    EXPECT_STREQ(set()->list_names[0], "1");
    EXPECT_STREQ(set()->list_names[1], "2");
    EXPECT_EQ(set()->max_displayed, 10);
    EXPECT_EQ(set()->max_name_length, 19);
    EXPECT_EQ(set()->follow_number, 1);

    // 0 stays 0, a positive period below 10000 is raised to 10000, and a negative one becomes 0.
    struct { i32 in, out; } periods[] = {{0, 0}, {1, 10000}, {5000, 10000}, {9999, 10000}, {10000, 10000}, {-5, 0}};
    for (auto& c : periods) {
        set()->period_ms = c.in;
        bufftable_settings_normalise(p);
        EXPECT_EQ(set()->period_ms, c.out) << c.in;
    }
    // "self on top" keeps 0 rows; a list whose first four are 0 is refilled.
    set()->max_displayed = 0;
    set()->self_on_top = 1;
    // A 99 is left at position 5 after the clearing. The first four entries are 0, so the list
    // counts as empty and the refill replaces the 99 with the default 726.
    memset(set()->ids[1], 0, sizeof set()->ids[1]);
    set()->ids[1][5] = 99;
    bufftable_settings_normalise(p);
    EXPECT_EQ(set()->max_displayed, 0);
    EXPECT_EQ(set()->ids[1][0], 717u);
    EXPECT_EQ(set()->ids[1][5], 726u);
    // Old blobs with both of an exclusive pair keep one.
    set()->by_hits = set()->by_polls = 1;
    set()->squad_volume = set()->subgroup_volume = 1;
    // The check is on the sum, so it leaves open which of the two settings survives.
    bufftable_settings_normalise(p);
    EXPECT_EQ(set()->by_hits + set()->by_polls, 1);
    EXPECT_EQ(set()->squad_volume + set()->subgroup_volume, 1);
}

TEST_F(bufftable_test, nominal_limits_per_stacking_kind)
{
    // Might has the intensity code with 25 stacks, fury the duration code, and stability the
    // second intensity code with 10 stacks, so the three columns cover the three kinds.
    ids(MIGHT, FURY, STAB);
    set()->incoming = 1;
    EXPECT_EQ(bufftable_nominal(set(), 0, 0), 25.0f) << "intensity: the stack limit";
    EXPECT_EQ(bufftable_nominal(set(), 0, 1), 1.0f) << "duration: 1";
    EXPECT_EQ(bufftable_nominal(set(), 0, 2), 1.0f) << "the second intensity kind is no intensity for the limits";
    EXPECT_EQ(bufftable_max_stacks(set(), 0, 2), 10u) << "but the tooltip counts it";
    EXPECT_EQ(bufftable_max_stacks(set(), 0, 1), 1u);

    set()->limit_nominal_max = 1;
    // The scale is what a full bar stands for. With the upper limit on, a column maximum of 3 is
    // brought down to the nominal 1, while 0.5 stays as it is.
    EXPECT_EQ(bufftable_column_scale(set(), 3.0f, bufftable_nominal(set(), 0, 1)), 1.0f);
    EXPECT_EQ(bufftable_column_scale(set(), 0.5f, bufftable_nominal(set(), 0, 1)), 0.5f);
    set()->limit_nominal_min = 1;
    // The lower limit works the other way and raises 0.5 to the nominal 1.
    EXPECT_EQ(bufftable_column_scale(set(), 0.5f, 1.0f), 1.0f);
    set()->incoming = 0;
    EXPECT_EQ(bufftable_column_scale(set(), 3.0f, 1.0f), 3.0f) << "outgoing windows are not limited";
    // A NaN maximum becomes 0, which bufftable_fraction can then divide by without passing NaN on
    // to the bars.
    EXPECT_EQ(bufftable_column_scale(set(), NAN, 1.0f), 0.0f);

    // With overrides on, the override byte decides, and 0 matches no kind.
    set()->use_overrides = 1;
    // Might still has the intensity kind in the skill table, but its override is 0, so its limit
    // falls from 25 to 1.
    EXPECT_EQ(bufftable_nominal(set(), 0, 0), 1.0f);
    set()->overrides[0][1] = INTENSITY;
    // SetUp gave fury no stack limit, so the 25 here is not read from its row.
    EXPECT_EQ(bufftable_nominal(set(), 0, 1), 25.0f) << "fury overridden to intensity takes the default limit";
}

TEST_F(bufftable_test, drops_need_a_four_byte_payload_within_the_list)
{
    ids(MIGHT, FURY, STAB);
    set()->overrides[0][0] = INTENSITY;
    set()->overrides[0][2] = DURATION;
    i32 j = 0;
    // One byte short of an index, so it must be refused by its length before it is read as a
    // number.
    char three[3] = {0, 0, 0};
    // A list has 24 entries, 0 to 23, so these are the first index past the end and the last one
    // before the start. The call with target 24 checks the same bound on the other side.
    i32 beyond = 24, negative = -1;
    EXPECT_FALSE(bufftable_drop_swap(set(), 0, 2, three, 3));
    EXPECT_FALSE(bufftable_drop_swap(set(), 0, 2, &beyond, 4));
    EXPECT_FALSE(bufftable_drop_swap(set(), 0, 2, &negative, 4));
    EXPECT_FALSE(bufftable_drop_swap(set(), 0, 24, &j, 4));
    EXPECT_EQ(set()->ids[0][0], (u32)MIGHT);
    // The drop exchanges entries 0 and 2, ids and override bytes together, so an override stays
    // with its buff.
    EXPECT_TRUE(bufftable_drop_swap(set(), 0, 2, &j, 4));
    EXPECT_EQ(set()->ids[0][0], (u32)STAB);
    EXPECT_EQ(set()->ids[0][2], (u32)MIGHT);
    EXPECT_EQ(set()->overrides[0][0], DURATION);
    EXPECT_EQ(set()->overrides[0][2], INTENSITY);
}

TEST_F(bufftable_test, editor_rows_a_real_drag_the_kind_buttons_and_reset)
{
    ids(MIGHT, FURY, STAB);
    set()->use_overrides = 1;
    set()->overrides[0][0] = INTENSITY;
    // A window of fixed place and size keeps the editor's rows on the display, where the harness
    // can reach them with the mouse.
    auto editor = [this] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(600, 650));
        ImGui::Begin("edit###edit");
        bufftable_edit_rows(p, 0);
        ImGui::End();
    };
    harness_frames(2, editor);
    // Three entries and the empty slot.
    EXPECT_NE(harness_item_find(" == ###bufflistdd3"), nullptr);
    // The editor offers one empty slot after the last id, so three buffs make four handles and no
    // fifth.
    EXPECT_EQ(harness_item_find(" == ###bufflistdd4"), nullptr);
    EXPECT_NE(harness_item_find("Might###bufflist0"), nullptr);
    // This goes through ImGui's own drag and drop with simulated mouse input, where the test above
    // called the swap function directly.
    ASSERT_TRUE(harness_drag(" == ###bufflistdd0", " == ###bufflistdd2", editor));
    EXPECT_EQ(set()->ids[0][0], (u32)STAB);
    EXPECT_EQ(set()->ids[0][2], (u32)MIGHT);
    EXPECT_EQ(set()->overrides[0][2], INTENSITY) << "the override moves with its id";
    EXPECT_EQ(set()->overrides[0][0], 0);

    // Entry 2 (might, overridden to intensity) shows "i"; a left click makes
    // it a duration, a right click gives it back the skill table's kind.
    harness_frame(editor);
    // The visible part of the label changes with the kind, while the part after ### keeps the
    // button's identity. The lookups use the full label, so a frame has to be drawn after a click
    // before the new letter can be found.
    ASSERT_NE(harness_item_find(" i ###bufflistst2"), nullptr);
    ASSERT_TRUE(harness_click(" i ###bufflistst2", editor));
    EXPECT_EQ(set()->overrides[0][2], DURATION);
    harness_frame(editor);
    ASSERT_TRUE(harness_right_click(" d ###bufflistst2", editor));
    EXPECT_EQ(set()->overrides[0][2], INTENSITY);

    // "use this buff list" on list 2's editor flips the list and asks for a rebuild.
    auto editor2 = [this] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(600, 650));
        ImGui::Begin("edit###edit");
        bufftable_edit_rows(p, 1);
        ImGui::End();
    };
    harness_frames(2, editor2);
    // Cleared just before the click, so the 1 found afterwards is this click's request.
    g_combat.history_changed = 0;
    ASSERT_TRUE(harness_click("use this buff list###buselist", editor2));
    EXPECT_EQ(set()->list_in_use, 1);
    EXPECT_EQ(g_combat.history_changed, 1u);

    // The last frames showed list 2, so list 1 is drawn again before its reset button is used.
    harness_frame(editor);
    ASSERT_TRUE(harness_click("reset defaults###bufflistreset", editor));
    // The button empties the list and its overrides. The defaults are put in by the next
    // normalisation, called by hand below.
    EXPECT_EQ(set()->ids[0][0], 0u);
    EXPECT_EQ(set()->overrides[0][2], 0);
    bufftable_settings_normalise(p);
    EXPECT_EQ(set()->ids[0][0], 740u) << "the next draw refills the list";
}

TEST_F(bufftable_test, cells_bars_and_the_overflow_mark)
{
    ids(MIGHT, FURY, STAB);
    // Stability is 0 everywhere: its column is hidden ("hide zero buff
    // columns" is on by default).
    const f32 sums[PLAYERS][3] = {{0.5f, 999.9f, 0.0f}, {0.25f, 1000.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    rows_give(sums, PLAYERS);
    // By the rows above, might shows 50 and 25, fury shows 99990 for 999.9 and "!" for 1000, and
    // each of these texts is looked for below.
    std::string text = harness_frames(3, draw());
    expect_balanced("a drawn table");
    // The column headers are buff names shortened and in lower case, so a part of the name is
    // searched for.
    EXPECT_NE(text.find("mig"), std::string::npos) << text;
    EXPECT_NE(text.find("fur"), std::string::npos);
    EXPECT_EQ(text.find("sta"), std::string::npos) << "a zero column is hidden";
    EXPECT_NE(text.find("50"), std::string::npos);
    EXPECT_NE(text.find("25"), std::string::npos);
    EXPECT_NE(text.find("99990"), std::string::npos);
    EXPECT_NE(text.find("!"), std::string::npos);
    // Two of the three chosen buffs have a nonzero figure.
    EXPECT_EQ(state()->shown_columns, 2u);

    // Showing zero columns: a column whose maximum is 0 draws bars of 0.
    set()->show_zero_columns = 1;
    text = harness_frames(2, draw());
    expect_balanced("zero columns");
    EXPECT_NE(text.find("sta"), std::string::npos);
    // The matrix holds one row per player with three columns each, so r * 3 + 2 is stability. Its
    // column maximum is 0, and dividing by that unguarded would give NaN.
    for (u32 r = 0; r < PLAYERS; r++)
        EXPECT_FALSE(std::isnan(state()->uptime_matrix[r * 3 + 2]));
    EXPECT_EQ(state()->hovered_cell, BUFFTABLE_CELL_NONE);
}

// The cells keep their texts between frames: a figure that changes shows
// its new text in the same cell, and a new font size places every cell as
// a window that never drew at the old size does.
TEST_F(bufftable_test, kept_cell_texts_follow_the_figures_and_the_font_size)
{
    ids(MIGHT, FURY, STAB);
    const f32 sums[PLAYERS][3] = {{0.5f, 999.9f, 0.0f}, {0.25f, 1000.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    rows_give(sums, PLAYERS);
    std::string text = harness_frames(3, draw());
    // Remembered so that the new figure can be shown to stand in the row of the old one.
    ImRect before;
    ASSERT_TRUE(harness_text_rect("50", &before)) << text;

    // The pass rebuilt the rows: the first player's might is now 30, the
    // second's fury below the overflow mark.
    state()->row_buffer[0].hit_sums[0][0] = 0.3f;
    // 12 is shown as 1200, which replaces the "!" that 1000 gave.
    state()->row_buffer[1].hit_sums[0][1] = 12.0f;
    // A single frame: a changed figure must show at once, not after the cells have been drawn
    // again a few times.
    text = harness_frames(1, draw());
    EXPECT_EQ(text.find("50"), std::string::npos) << text;
    EXPECT_EQ(text.find("!"), std::string::npos) << text;
    ImRect after;
    ASSERT_TRUE(harness_text_rect("30", &after)) << text;
    EXPECT_EQ(after.Max.y, before.Max.y) << "the same row";
    EXPECT_NE(text.find("1200"), std::string::npos) << text;

    // Twice the font size after frames at the old one, against a window
    // opened at the new size.
    state()->row_buffer[0].hit_sums[0][0] = 0.5f;
    // Back to the first figures, so that this window and the one opened later show the same four
    // texts and can be compared.
    state()->row_buffer[1].hit_sums[0][1] = 1000.0f;
    harness_frames(2, draw());
    ImGui::GetIO().FontGlobalScale = 2.0f;
    harness_frames(3, draw());
    const char* cells[] = {"50", "25", "99990", "!"};
    ImRect kept[4], fresh[4];
    for (u32 i = 0; i < 4; i++)
        ASSERT_TRUE(harness_text_rect(cells[i], &kept[i])) << cells[i];
    // Positions are compared relative to the window's corner, because the reopened window may
    // stand elsewhere.
    ImVec2 kept_pos = harness_window("###bufftable0")->Pos;
    bufftable_close(p);
    // The reopened window has settings and a state of its own, so the visibility, the ids and the
    // rows are all given again.
    p = panel_open_bufftable(&g_panels, 0);
    ASSERT_NE(p, nullptr);
    p->visible = 1u << PANEL_VISIBLE_PVE_SHIFT;
    ids(MIGHT, FURY, STAB);
    rows_give(sums, PLAYERS);
    harness_frames(3, draw());
    ImVec2 fresh_pos = harness_window("###bufftable0")->Pos;
    for (u32 i = 0; i < 4; i++) {
        ASSERT_TRUE(harness_text_rect(cells[i], &fresh[i])) << cells[i];
        EXPECT_EQ(kept[i].Min.x - kept_pos.x, fresh[i].Min.x - fresh_pos.x) << cells[i];
        EXPECT_EQ(kept[i].Max.x - kept_pos.x, fresh[i].Max.x - fresh_pos.x) << cells[i];
        EXPECT_EQ(kept[i].Min.y - kept_pos.y, fresh[i].Min.y - fresh_pos.y) << cells[i];
    }
    // The scale belongs to the ImGui context and not to the window, so it is put back by hand.
    ImGui::GetIO().FontGlobalScale = 1.0f;
}

TEST_F(bufftable_test, title_method_buttons_set_their_pair_exactly)
{
    ids(MIGHT, FURY, 0);
    const f32 sums[PLAYERS][3] = {{0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}};
    rows_give(sums, PLAYERS);
    set()->by_hits = 1;
    harness_frames(3, draw());
    ASSERT_NE(harness_item_find("v###buffbvol"), nullptr);
    // The window starts with by_hits on. Choosing the polled method turns that off and by_polls on
    // in the same click.
    ASSERT_TRUE(harness_click("u###buffbpolls", draw()));
    EXPECT_EQ(set()->by_hits, 0);
    EXPECT_EQ(set()->by_polls, 1);
    // Volume has no setting of its own: it is what holds when both of the pair are 0.
    ASSERT_TRUE(harness_click("v###buffbvol", draw()));
    EXPECT_EQ(set()->by_hits + set()->by_polls, 0);
    ASSERT_TRUE(harness_click("o###buffbdirout", draw()));
    EXPECT_EQ(set()->incoming, 0);
    // A frame is drawn with the outgoing direction before the next button is looked up.
    harness_frame(draw());
    ASSERT_TRUE(harness_click("s###buffbsquad", draw()));
    EXPECT_EQ(set()->squad_volume, 1);
    EXPECT_EQ(set()->subgroup_volume, 0);
    ASSERT_TRUE(harness_click("g###buffbsub", draw()));
    EXPECT_EQ(set()->squad_volume, 0);
    EXPECT_EQ(set()->subgroup_volume, 1);
    // The button is labelled 2 and selects index 1, as the lists are counted from 0.
    ASSERT_TRUE(harness_click("2###buffbtabr", draw()));
    EXPECT_EQ(set()->list_in_use, 1);
    expect_balanced("buttons");
}

TEST_F(bufftable_test, a_header_click_opens_area_graphs_on_the_buff)
{
    ids(MIGHT, FURY, 0);
    const f32 sums[PLAYERS][3] = {{0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}};
    rows_give(sums, PLAYERS);
    set()->incoming = 0; // outgoing: the "buff out" graph
    set()->show_zero_columns = 1;
    set()->no_title_inout = set()->no_title_lists = set()->no_title_method = 1;
    harness_frames(3, draw());
    ImRect fury;
    // A header has no button label to search for here, so the test finds its drawn text and clicks
    // in the middle of it.
    ASSERT_TRUE(harness_text_rect("fury", &fury));
    harness_click_at(fury.GetCenter(), draw());
    panel* squad = panel_find(&g_panels, "squad");
    ASSERT_NE(squad, nullptr);
    graphs_settings* gs = graphs_settings_get(squad);
    // The click carries over both the buff and the direction: an outgoing table turns buff_out on
    // and leaves buff_in off.
    EXPECT_EQ(gs->buff, (u32)FURY);
    EXPECT_EQ(gs->buff_out, 1);
    EXPECT_EQ(gs->buff_in, 0);
    EXPECT_EQ(squad->visible, 1u);

    // The graph's label names the buff once the window has graph data.
    graphs_state* s = graphs_state_get(squad);
    const u32 points = 4;
    // The block holds a header, then one 64-bit agent reference per agent, then the floats of each
    // series with one value per point. There is one agent here, hence a single u64.
    u64 bytes = sizeof(graphs_data_header) + sizeof(u64) + GRAPHS_SERIES * points * sizeof(f32);
    s->data = (u8*)mem_alloc(bytes);
    memset(s->data, 0, bytes);
    *(u64*)(s->data + sizeof(graphs_data_header)) = (u64)(uintptr_t)players[0];
    s->points = points;
    s->agent_count = 1;
    s->agents[0] = players[0];
    std::string text = harness_frames(3, [&] { graphs_draw(squad); });
    expect_balanced("graphs");
    EXPECT_NE(text.find("buff out (Fury)"), std::string::npos) << text;
    // The test made this block, so it releases it and clears the pointer, which leaves nothing
    // pointing at freed memory.
    mem_free(s->data);
    s->data = nullptr;
}

TEST_F(bufftable_test, a_cell_click_opens_the_details_window_on_the_buff)
{
    ids(MIGHT, FURY, 0);
    // Only the first player has 0.7, so the text 70 marks exactly one cell: might of the own
    // character.
    const f32 sums[PLAYERS][3] = {{0.7f, 0.0f, 0}, {0.5f, 0.0f, 0}, {0.5f, 0.0f, 0}};
    rows_give(sums, PLAYERS);
    set()->no_title_inout = set()->no_title_lists = set()->no_title_method = 1;
    set()->no_scroll_bar = 1;
    harness_frames(3, draw());
    ImRect cell;
    ASSERT_TRUE(harness_text_rect("70", &cell));
    harness_click_at(cell.GetCenter(), draw());
    ASSERT_NE(players[0]->detail_panel, nullptr);
    // The clicked player's details window must have taken over the buff view, the incoming
    // direction and the hidden scroll bar from the table.
    auto* ds = (detail_state*)((panel*)players[0]->detail_panel)->state;
    EXPECT_EQ(ds->buffs, 1);
    EXPECT_EQ(ds->incoming, 1);
    EXPECT_EQ(ds->hide_scrollbar, 1);
    // The series setting holds the buff's id plus one, so might gives 741.
    EXPECT_EQ(players[0]->tables.series_buff, (u32)MIGHT + 1);
    ASSERT_NE(ds->skills_filter, nullptr);
    EXPECT_STREQ(ds->skills_filter, "Might");
    EXPECT_NE(state()->hovered_cell, BUFFTABLE_CELL_NONE) << "the clicked cell was hovered";
}

TEST_F(bufftable_test, a_wvw_byte_of_two_survives_frames_and_closing)
{
    g_combat.map_pve = 0;
    g_combat.map_wvw = 1;
    // The byte of the WvW maps holds 2 where other tests use 1. The window must be drawn for it
    // and must not normalise it to 1.
    p->visible = 2u << PANEL_VISIBLE_WVW_SHIFT;
    harness_frames(4, draw());
    EXPECT_EQ(p->visible, 2u << PANEL_VISIBLE_WVW_SHIFT) << "drawing writes nothing into the open word";
    ImGuiWindow* w = harness_window("###bufftable0");
    ASSERT_NE(w, nullptr);
    // ImGui derives the close button's id from the window and this fixed name. The button has no
    // label of its own, so it is looked up among the recorded items by that id.
    ImGuiID close = w->GetID("#CLOSE");
    const harness_item* button = nullptr;
    for (const harness_item& item : harness_items())
        if (item.id == close)
            button = &item;
    ASSERT_NE(button, nullptr);
    // The PvE bit is set as well before the click, so the check can see that closing on a WvW map
    // clears the 2 and leaves the other map's bit alone.
    p->visible |= 1u << PANEL_VISIBLE_PVE_SHIFT;
    harness_click_at(button->rect.GetCenter(), draw());
    EXPECT_EQ(p->visible, 1u << PANEL_VISIBLE_PVE_SHIFT) << "closing hides it on WvW maps only";
}

TEST_F(bufftable_test, every_early_path_reaches_end_and_releases_everything)
{
    // Each case names a way through the drawing code, a function that arranges it, and a text that
    // must appear. The functions capture nothing and get the fixture as an argument.
    struct { const char* what; void (*arrange)(bufftable_test*); const char* shows; } cases[] = {
        {"no rows", [](bufftable_test*) {}, "No players in range"},
        {"simulation disabled", [](bufftable_test*) { g_combat.map_simoff = 1; }, "Simulation disabled"},
        {"subgroup average only",
         [](bufftable_test* t) {
             const f32 sums[PLAYERS][3] = {{0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}};
             t->rows_give(sums, PLAYERS);
             t->set()->subgroup_average = 1;
             t->set()->subgroup_average_only = 1;
         },
         "2:"},
        {"padding, no background, window style title, self on top",
         [](bufftable_test* t) {
             const f32 sums[PLAYERS][3] = {{0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}};
             t->rows_give(sums, PLAYERS);
             t->set()->window_padding[0] = 3;
             t->set()->no_background = 1;
             t->set()->title_window_style = 1;
             t->set()->self_on_top = 1;
             t->set()->hide_self = 1;
         },
         "Self"},
        {"anonymous, subgroup only, no title bar",
         [](bufftable_test* t) {
             const f32 sums[PLAYERS][3] = {{0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}};
             t->rows_give(sums, PLAYERS);
             t->set()->anonymous = 1;
             t->set()->subgroup_only = 1;
             t->set()->no_title_bar = 1;
         },
         "Self"},
    };
    for (auto& c : cases) {
        // Settings of the case before are wiped, so each case starts from the defaults. This also
        // clears the buff lists, which is why ids is called after it.
        memset(p->params, 0, p->params_size);
        // Without this the rows of an earlier case would still be drawn, and a case that expects
        // none would not test that.
        state()->row_count = 0;
        g_combat.map_simoff = 0;
        ids(MIGHT, 0, 0);
        c.arrange(this);
        std::string text = harness_frames(3, draw());
        expect_balanced(c.what);
        // Looking up the text's rectangle shows that it was drawn as a piece of its own, which a
        // search in the joined text would not.
        ImRect r;
        EXPECT_TRUE(harness_text_rect(c.shows, &r)) << c.what << ": " << text;
    }
}

TEST_F(bufftable_test, subgroup_rows_and_self_on_top)
{
    ids(MIGHT, 0, 0);
    const f32 sums[PLAYERS][3] = {{0.6f, 0, 0}, {0.2f, 0, 0}, {0.4f, 0, 0}};
    rows_give(sums, PLAYERS);
    set()->subgroup_average = 1;
    // The members' own cells show 60, 20 and 40, so the 50 looked for below can only be the
    // average of the first subgroup.
    std::string text = harness_frames(3, draw());
    // Subgroup 1 holds self (60) and the third (40): average 50; subgroup 2 the ally.
    EXPECT_NE(text.find("1:"), std::string::npos);
    EXPECT_NE(text.find("50"), std::string::npos) << text;
    // The sizes are indexed by the subgroup's number, so entry 1 counts two players and entry 2
    // one.
    EXPECT_EQ(state()->subgroup_sizes[1], 2.0f);
    EXPECT_EQ(state()->subgroup_sizes[2], 1.0f);
    // Self on top shows its position in the sorted list, found inside it.
    set()->subgroup_average = 0;
    set()->self_on_top = 1;
    text = harness_frames(2, draw());
    expect_balanced("self on top");
    ImRect top, listed;
    ASSERT_TRUE(harness_text_rect("Self", &top));
    // The last argument asks for the second place where the text was drawn, the one in the sorted
    // list below the top row.
    EXPECT_TRUE(harness_text_rect("Self", &listed, 1)) << "listed on top and in the list: " << text;
}

// The popup's pairs that exclude each other: turning one on turns the other
// off, and both may be off.
TEST_F(bufftable_test, the_popups_exclusive_pairs)
{
    ids(MIGHT, 0, 0);
    const f32 sums[PLAYERS][3] = {{0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}};
    rows_give(sums, PLAYERS);
    set()->show_zero_columns = 1; // the header stays, whatever the method
    // on and other are the labels of the two entries, and on_at and other_at the byte offsets of
    // their settings in the panel's parameters. Writing by offset also pins the saved layout.
    struct pair {
        const char* on;
        const char* other;
        u8 incoming;
        size_t on_at, other_at;
    } pairs[] = {
        {"as percentage polled###bbypolls", "as percentage of hits###bbyhits", 1, 286, 285},
        {"as percentage of hits###bbyhits", "as percentage polled###bbypolls", 1, 285, 286},
        {"as volume on squad###bsquadvol", "as volume on subgroup###bsubvol", 0, 318, 319},
        {"as volume on subgroup###bsubvol", "as volume on squad###bsquadvol", 0, 319, 318},
        {"sort by profession###bsortprof", "sort by area stats###bsortchcli", 0, 329, 392},
        {"sort by area stats###bsortchcli", "sort by profession###bsortprof", 0, 392, 329},
    };
    for (const pair& c : pairs) {
        u8* blob = p->params;
        // The direction is part of each case, since the methods by hits and polls are tested on
        // incoming windows and the volumes on outgoing ones.
        blob[BUFFTABLE_SET_INCOMING] = c.incoming;
        blob[c.on_at] = 0;
        // The partner starts turned on, so the click has something to turn off.
        blob[c.other_at] = 1;
        harness_frames(3, draw());
        ImRect title;
        ASSERT_TRUE(harness_text_rect("migh", &title)) << c.on;
        // A right click on a column's header opens the settings popup. One more frame is drawn so
        // that its entries exist before they are looked up.
        harness_click_at(title.GetCenter(), draw(), ImGuiMouseButton_Right);
        harness_frame(draw());
        ASSERT_NE(harness_item_find(c.on), nullptr) << c.on;
        ASSERT_TRUE(harness_click(c.on, draw()));
        EXPECT_EQ(blob[c.on_at], 1) << c.on;
        EXPECT_EQ(blob[c.other_at], 0) << c.on << " turns " << c.other << " off";
        // Off again: both off is allowed.
        ASSERT_TRUE(harness_click(c.on, draw()));
        EXPECT_EQ(blob[c.on_at], 0) << c.on;
        EXPECT_EQ(blob[c.other_at], 0) << c.on;
        expect_balanced(c.on);
        // A click in the far corner, outside the popup, closes it. Otherwise the next case would
        // start with it open.
        harness_click_at(ImVec2(HARNESS_DISPLAY_W - 5, HARNESS_DISPLAY_H - 5), draw()); // the popup closes
    }
}

// The player rows appended from their kept cells draw what a fresh draw
// does, in the first frames after each change to what shapes them (a
// figure, the window's place, the list's scroll, a setting, the font, the
// pointer over a cell, a row leaving and coming back), both when the cells
// are taken back where they were and when they are copied elsewhere.
TEST_F(bufftable_test, kept_rows_draw_what_a_fresh_draw_does)
{
    // Three nonzero columns for almost every player, so the picture has well over the hundred
    // vertices that kept_steps_check asks for.
    ids(MIGHT, FURY, STAB);
    const f32 sums[PLAYERS][3] = {{0.5f, 0.75f, 0.1f}, {0.25f, 0.5f, 0.2f}, {0.125f, 0.0f, 0.3f}};
    rows_give(sums, PLAYERS);
    harness_frames(3, draw());
    // The player rows are drawn in a child window that does the scrolling. It is searched for at
    // each use among the context's windows, by its parent and its child flag.
    auto child = [] {
        ImGuiWindow* root = ImGui::FindWindowByName("###bufftable0");
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->ParentWindow == root && (w->Flags & ImGuiWindowFlags_ChildWindow))
                return w;
        return (ImGuiWindow*)nullptr;
    };
    // ImGui takes a mouse position of -FLT_MAX as no mouse at all.
    ImVec2 away(-FLT_MAX, -FLT_MAX);
    // A cell is highlighted from the frame after the pointer reached it.
    const kept_step steps[] = {
        {"unchanged", [] {}, true},
        {"a figure", [this] { state()->row_buffer[1].hit_sums[0][0] = 0.375f; }, true},
        {"the second bar's figure", [this] { state()->second_matrix[0] += 0.0f; set()->subgroup_volume = 1; }, true},
        {"the window moved", [] { ImGui::SetWindowPos("###bufftable0", ImVec2(230.0f, 170.0f)); }, true},
        {"two rows high", [this] { set()->max_displayed = 2; }, false},
        {"the list scrolled", [&] { ImGui::SetScrollY(child(), 9.0f); }, true},
        {"the list scrolled back", [&] { ImGui::SetScrollY(child(), 0.0f); }, true},
        {"bars off", [this] { set()->no_bars = 1; }, true},
        {"bars on, with min/max lines", [this] { set()->no_bars = 0; set()->min_max_lines = 1; }, true},
        {"bar padding", [this] { set()->bar_padding[0] = 3.0f; set()->bar_padding[1] = 2.0f; }, false},
        {"one subgroup only", [this] { set()->subgroup_only = 1; }, false},
        {"every subgroup again", [this] { set()->subgroup_only = 0; }, false},
        {"a larger font", [] { ImGui::GetIO().FontGlobalScale = 1.5f; }, false},
        {"the pointer over a cell",
         [] {
             // The text is looked up when the step runs, since the earlier steps have moved and
             // enlarged the cells. The changes of the steps add up; none is undone unless a later
             // step does so.
             ImRect cell;
             ASSERT_TRUE(harness_text_rect("50", &cell));
             ImGui::GetIO().MousePos = cell.GetCenter();
         },
         false},
        {"the pointer gone", [&] { ImGui::GetIO().MousePos = away; }, false},
    };
    // Passes the switch that turns keeping off and on and the counter of rows that were replayed.
    // The check needs both, to draw a fresh picture for comparison and to prove that kept rows
    // were really used.
    kept_steps_check(steps, sizeof steps / sizeof steps[0], "###bufftable0", draw(), &bufftable_keep_rows,
                     &bufftable_rows_replayed);
    EXPECT_EQ(ImGui::FindWindowByName("###bufftable0")->Pos.x, 230.0f) << "the window did move";
    // The last step took the pointer away, so no cell may still count as hovered, not even through
    // rows replayed from an earlier frame.
    EXPECT_EQ(state()->hovered_cell, BUFFTABLE_CELL_NONE);
    ImGui::GetIO().FontGlobalScale = 1.0f;
}
