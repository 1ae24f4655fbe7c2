// The panel registry: the fixed panels, creation and lookup, the blobs, the
// open word's toggles, Escape, destruction and slot reuse, the Area windows'
// opening and hotkeys, the details window's defaults, the errors window,
// the visibility table of the frame pass, and creation on another thread
// while frames run.
#include "ui/panel.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/map_state.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "support/imgui_harness.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A fresh registry in the global object: the records of the previous test
// are left behind (the registry never frees records).
void registry_fresh()
{
    // panel_registry_init does nothing on a registry that is already set up, so the object has to
    // be zeroed first for the six fixed panels to be made again.
    memset(&g_panels, 0, sizeof g_panels);
    panel_registry_init(&g_panels);
}

// Walks the slots by index, so the ids come out in slot order. Slots of destroyed panels stay in
// the array with in_use zero and a null id, which is why they are skipped before the id is read.
std::vector<std::string> panel_ids()
{
    std::vector<std::string> ids;
    for (u32 i = 0; i < g_panels.panel_count; i++)
        if (g_panels.panels[i]->in_use)
            ids.push_back(g_panels.panels[i]->id);
    return ids;
}

// Copies the u32 elements in the pool's own iteration order, so a comparison with the result
// checks the sorting of a window list as well as its content. Each element is a panel index, not a
// window number.
std::vector<u32> list_indexes(pool* list)
{
    std::vector<u32> out;
    pool_iter it;
    for (auto* e = (u32*)pool_first(list, &it); e; e = (u32*)pool_next(list, &it))
        out.push_back(*e);
    return out;
}

// Gives each test a new registry and an ini file of its own, and puts the global ini path and map
// flags back afterwards. Other globals a test changes, such as the settings or the error callback,
// are not covered here and must be reset by the test itself.
struct registry_test : testing::Test {
    std::wstring ini;
    wchar_t* saved_ini = nullptr;
    u16 saved_wvw = 0, saved_pve = 0;
    void SetUp() override
    {
        registry_fresh();
        ini = test_file_path(L"panels.ini");
        // Panels read their saved section when they are created, so a file left by an earlier run
        // would change the defaults the tests expect.
        DeleteFileW(ini.c_str());
        saved_ini = g_core.ini_path;
        // The global only borrows the string's buffer. The string must not be reassigned while a
        // test runs, and TearDown restores the old pointer before the fixture is destroyed.
        g_core.ini_path = ini.data();
        saved_wvw = g_combat.map_wvw;
        saved_pve = g_combat.map_pve;
    }
    void TearDown() override
    {
        g_core.ini_path = saved_ini;
        g_combat.map_wvw = saved_wvw;
        g_combat.map_pve = saved_pve;
        DeleteFileW(ini.c_str());
    }
};

} // namespace

TEST_F(registry_test, init_makes_the_six_fixed_panels_in_order)
{
    EXPECT_EQ(panel_ids(), (std::vector<std::string>{"options", "dps", "skills", "metrics", "squad", "log"}));
    // The expected properties of each fixed panel. The position of a row is also the index the
    // panel must have, so a reordering here or in the registry fails the test.
    struct row {
        const char* id;
        u32 visible, always_draw, escape_closes;
        u64 state;
        panel_fn draw;
    } rows[] = {
        {"options", 1, 1, 1, 0, options_draw},
        {"dps", 0, 0, 0, 0, selfstats_draw},
        {"skills", 0, 0, 0, SELFSKILLS_STATE_BYTES, selfskills_draw},
        {"metrics", 0, 0, 0, 0, metrics_draw},
        {"squad", 0, 0, 0, GRAPHS_STATE_BYTES, graphs_draw},
        {"log", 0, 1, 0, LOG_STATE_BYTES, log_draw},
    };
    for (u32 i = 0; i < 6; i++) {
        const row& r = rows[i];
        panel* p = panel_find(&g_panels, r.id);
        ASSERT_NE(p, nullptr) << r.id;
        EXPECT_EQ(p->index, i);
        EXPECT_EQ(p->visible, r.visible) << r.id;
        EXPECT_EQ(p->always_draw, r.always_draw) << r.id;
        EXPECT_EQ(p->escape_closes, r.escape_closes) << r.id;
        EXPECT_EQ(p->state_size, r.state) << r.id << ": states other threads write are full size from creation";
        EXPECT_EQ(p->params, nullptr) << r.id << ": the saved blob is read first";
        EXPECT_EQ(p->draw, r.draw);
        EXPECT_FALSE(p->not_saved || p->destroy_when_closed);
    }
    // SetUp has already initialised the registry, so this is the repeated call. A second set of
    // panels would raise the count to 12.
    panel_registry_init(&g_panels);
    EXPECT_EQ(g_panels.panel_count, 6u) << "a second init does nothing";
}

TEST_F(registry_test, create_find_and_blobs)
{
    panel* p = panel_create(&g_panels, "chcli0");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->id, "chcli0");
    EXPECT_EQ(p->in_use, 1u);
    EXPECT_EQ(p->pos[0], -100000.0f);
    EXPECT_EQ(p->pos[1], -100000.0f);
    EXPECT_EQ(p->size[0], 0.0f);
    // -0.0f compares equal to 0.0f, so the comparison above cannot tell them apart; only the sign
    // bit can.
    EXPECT_TRUE(std::signbit(p->size[0])) << "size starts as (-0.0, 0.0)";
    EXPECT_FALSE(std::signbit(p->size[1]));
    ASSERT_NE(p->title, nullptr);
    ASSERT_NE(p->anchor_window, nullptr);
    // The OR of the four fields is zero only when every one of them is zero.
    EXPECT_EQ(p->visible | p->always_draw | p->escape_closes | p->placement, 0u);
    EXPECT_EQ(p->draw, nullptr);

    EXPECT_EQ(panel_find(&g_panels, "chcli0"), p);
    EXPECT_EQ(panel_find(&g_panels, "chcli"), nullptr) << "an id that only prefixes another finds nothing";
    // The opposite case: a request longer than the stored id must not match on the common part
    // either.
    EXPECT_EQ(panel_find(&g_panels, "chcli00"), nullptr);
    EXPECT_EQ(panel_at(&g_panels, p->index), p);
    EXPECT_EQ(panel_at(&g_panels, 1000), nullptr);
    // An id of PANEL_TEXT_BYTES characters would need one more byte for its terminator, so
    // creation is refused with null.
    EXPECT_EQ(panel_create(&g_panels, std::string(PANEL_TEXT_BYTES, 'x').c_str()), nullptr);

    // The newest of two equal ids is found.
    panel* twin = panel_create(&g_panels, "chcli0");
    EXPECT_EQ(panel_find(&g_panels, "chcli0"), twin);

    // Growth from 4 to 10 bytes: the pattern written at the smaller size must still be there after
    // the second call. The check goes through the pointer the later call returned, since growing
    // may move the blob.
    u8* a = panel_params_get(p, 4);
    memcpy(a, "\x01\x02\x03\x04", 4);
    u8* b = panel_params_get(p, 10);
    EXPECT_EQ(p->params_size, 10u);
    EXPECT_EQ(memcmp(b, "\x01\x02\x03\x04\0\0\0\0\0\0", 10), 0) << "the old bytes kept, the new ones zero";
    // Asking for 2 bytes when 10 are held returns the same pointer and leaves the recorded size at
    // 10.
    EXPECT_EQ(panel_params_get(p, 2), b) << "a blob never shrinks";
    EXPECT_EQ(p->params_size, 10u);
    EXPECT_EQ(panel_state_get(p, 3), p->state);
    EXPECT_EQ(p->state_size, 3u);
}

TEST_F(registry_test, toggle_and_escape)
{
    // The low byte decides and the whole word is replaced. 0x0100 has a zero low byte, so it
    // counts as closed and becomes 1, losing the upper bit; 0x20003 has a low byte of 3, so it
    // counts as open and becomes 0.
    struct {
        u32 before, after;
    } toggles[] = {{0x0101, 0}, {0x0100, 1}, {0, 1}, {1, 0}, {0x20003, 0}};
    panel* p = panel_create(&g_panels, "t");
    for (auto t : toggles) {
        p->visible = t.before;
        panel_toggle(p);
        EXPECT_EQ(p->visible, t.after) << t.before;
    }

    // Options (escape-closing, open) is the oldest; two newer windows.
    panel* older = panel_create(&g_panels, "a");
    panel* newer = panel_create(&g_panels, "b");
    panel* not_closing = panel_create(&g_panels, "c");
    for (panel* w : {older, newer, not_closing})
        w->visible = 1;
    // The third window keeps escape_closes at zero. It is the newest of the three and open, so
    // Escape has to pass over it to reach the next one.
    older->escape_closes = newer->escape_closes = 1;
    EXPECT_TRUE(panel_close_top(&g_panels));
    EXPECT_EQ(newer->visible, 0u) << "one press closes the newest only";
    EXPECT_EQ(older->visible, 1u);
    EXPECT_TRUE(panel_close_top(&g_panels));
    EXPECT_EQ(older->visible, 0u);
    EXPECT_TRUE(panel_close_top(&g_panels)) << "then the options window";
    EXPECT_EQ(panel_find(&g_panels, "options")->visible, 0u);
    // With no open, escape-closing panel left the call returns false, even though one ordinary
    // window is still open.
    EXPECT_FALSE(panel_close_top(&g_panels));
    EXPECT_EQ(not_closing->visible, 1u);
}

namespace {

// Draw and close callbacks are plain function pointers without captures, so they report through
// these globals. A test must zero the counters it uses, because they keep their values between
// tests.
u32 draws_of[8];
void draw_count_0(panel*) { draws_of[0]++; }
void draw_count_1(panel*) { draws_of[1]++; }
u32 closes;
void close_count(panel*) { closes++; }

} // namespace

TEST_F(registry_test, a_closed_transient_panel_is_destroyed_in_its_last_frame_and_its_slot_reused)
{
    harness_reset();
    // Makes the frame pass draw every panel whatever the game and combat state, so the draw counts
    // below depend only on whether the panel still exists.
    g_core.settings.always_draw_windows = 1;
    panel* p = panel_create(&g_panels, "transient");
    // Kept in a local to compare after the destruction, when the slot must still hold the same
    // number.
    u32 index = p->index;
    p->draw = draw_count_0;
    p->close = close_count;
    p->destroy_when_closed = 1;
    p->not_saved = 1;
    p->visible = 1;
    // Gives the panel a state blob, so that the null state pointer after the destruction shows
    // that the blob was let go.
    panel_state_get(p, 16);
    draws_of[0] = closes = 0;
    harness_frame([] { panel_registry_frame(&g_panels); });
    EXPECT_EQ(draws_of[0], 1u);
    EXPECT_EQ(p->in_use, 1u);
    // The frame pass does not use this word to decide on drawing: the closed panel gets one more
    // draw call, then its close callback, and is destroyed in the same pass.
    p->visible = 0;
    harness_frame([] { panel_registry_frame(&g_panels); });
    EXPECT_EQ(draws_of[0], 2u) << "drawn in the frame it is destroyed in";
    EXPECT_EQ(closes, 1u);
    EXPECT_EQ(p->in_use, 0u);
    EXPECT_EQ(p->id, nullptr);
    EXPECT_EQ(p->state, nullptr);
    EXPECT_EQ(p->index, index) << "the index survives the destruction";
    EXPECT_EQ(panel_find(&g_panels, "transient"), nullptr);

    panel* next = panel_create(&g_panels, "next");
    EXPECT_EQ(next, p) << "the freed slot is reused first";
    EXPECT_EQ(next->index, index);
    harness_frame([] { panel_registry_frame(&g_panels); });
    // The new panel in the slot has no draw function. An unchanged count shows that the previous
    // owner's callback was not carried over, and that the pass accepts a null one.
    EXPECT_EQ(draws_of[0], 2u);
    // The settings are global and the fixture does not restore them.
    g_core.settings.always_draw_windows = 0;
}

// The panels drawn in a frame, by the visibility rule: shown in game unless
// hidden in combat, or only in combat; always with always_draw_windows or
// the panel's own always_draw.
using visibility_test = fake_agents_test;

TEST_F(visibility_test, the_visibility_table_on_draw_counters)
{
    // This fixture comes from the fake agents and knows nothing of the registry, so the registry
    // is set up here.
    registry_fresh();
    harness_reset();
    fake_agent* f = fake_agent_make(31, AGENT_KIND_PLAYER);
    agent* self = fake_agent_add(f);
    ASSERT_NE(self, nullptr);
    fake_agent_flags(f, CHARACTER_FLAG_OWN);
    fake_put<u8>(f->game_agent, 72, 0x08 | 0x20); // valid and in play
    g_combat.self = self;

    // Neither panel is ever given a visible value. What is drawn depends on the game state, the
    // settings and always_draw alone.
    panel* plain = panel_create(&g_panels, "plain");
    panel* always = panel_create(&g_panels, "always");
    plain->draw = draw_count_0;
    always->draw = draw_count_1;
    always->always_draw = 1;

    // Each row is one combination and whether the plain panel is drawn. In game and in combat with
    // both hide and show set gives false, so hiding wins over showing; always_draw_windows gives
    // true even outside the game or with hiding in effect.
    struct row {
        bool in_game, in_combat;
        u32 hide_in_combat, show_in_combat, always_draw_windows;
        bool drawn;
    } rows[] = {
        {true, false, 0, 0, 0, true},   {true, true, 0, 0, 0, true},    {false, false, 0, 0, 0, false},
        {true, true, 1, 0, 0, false},   {true, false, 1, 0, 0, true},   {true, false, 0, 1, 0, false},
        {true, true, 0, 1, 0, true},    {false, true, 0, 1, 0, false},  {false, false, 0, 0, 1, true},
        {true, true, 1, 0, 1, true},    {true, true, 1, 1, 0, false},
    };
    core_settings& set = g_core.settings;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "in_game " << r.in_game << " in_combat " << r.in_combat << " hide "
                                        << r.hide_in_combat << " show " << r.show_in_combat << " always "
                                        << r.always_draw_windows);
        g_core.hooks.game_ui_state = r.in_game ? 0 : GAME_UI_NOT_IN_GAME;
        self->in_combat = r.in_combat ? 1 : 0;
        set.hide_in_combat = r.hide_in_combat;
        set.show_in_combat = r.show_in_combat;
        set.always_draw_windows = r.always_draw_windows;
        // Both counters start again for each row, so the expected value is the number of draws in
        // a single frame.
        draws_of[0] = draws_of[1] = 0;
        harness_frame([] { panel_registry_frame(&g_panels); });
        EXPECT_EQ(draws_of[0], r.drawn ? 1u : 0u);
        EXPECT_EQ(draws_of[1], 1u) << "a panel's always_draw draws it whatever the rule";
    }
    set.hide_in_combat = set.show_in_combat = set.always_draw_windows = 0;
    g_core.hooks.game_ui_state = 0;
    self->in_combat = 0;
    // The agent belongs to the fake agents of this test, so the global goes back to the null agent
    // and does not keep pointing at it.
    g_combat.self = g_combat.null_agent;
}

TEST_F(registry_test, area_windows_open_flip_and_toggle_by_map_kind)
{
    // The window's section is read when it is created.
    WritePrivateProfileStringW(L"panel_chcli3", L"visible", L"256", ini.c_str());
    // A negative number checks that the coordinate is read as signed.
    WritePrivateProfileStringW(L"panel_chcli3", L"x", L"-12", ini.c_str());
    g_combat.map_wvw = 0;
    g_combat.map_pve = 1;
    panel* p = panel_open_chcli(&g_panels, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->id, "chcli3");
    // 256 is 0x100: the low byte is zero and the second byte, the one for PvE maps, is set.
    EXPECT_EQ(p->visible, 256u);
    EXPECT_EQ(p->x, -12);
    EXPECT_EQ(p->params_size, (u64)CHCLI_PARAMS_BYTES);
    EXPECT_EQ(p->state_size, (u64)CHCLI_STATE_BYTES);
    EXPECT_EQ(p->draw, chcli_draw);
    EXPECT_EQ(p->close, chcli_close);
    auto* s = (chcli_state*)p->state;
    EXPECT_EQ(s->window_number, 4u) << "the state holds n + 1";
    // The open word is used as separate bytes: byte 1 for PvE maps and byte 2 for WvW maps. The
    // state holds pointers into the panel record itself, so they depend on the record staying
    // where it is.
    EXPECT_EQ(s->pve_byte, (u8*)&p->visible + 1);
    EXPECT_EQ(s->wvw_byte, (u8*)&p->visible + 2);
    ASSERT_NE(s->list_entry, nullptr);
    // The state keeps a pointer to its element in the window list, and the element holds the
    // panel's index.
    EXPECT_EQ(*s->list_entry, p->index);
    EXPECT_EQ(list_indexes(g_panels.stats_windows), std::vector<u32>{p->index});
    EXPECT_EQ(panel_window_number(p->index), 4u);
    EXPECT_EQ(panel_window_number(0), 0u) << "options is no Area window";
    EXPECT_TRUE(chcli_is_shown(p));

    // An existing window: the byte of the map kind flips.
    EXPECT_EQ(panel_open_chcli(&g_panels, 3), p);
    EXPECT_EQ(p->visible, 0u) << "the PvE byte flipped off";
    EXPECT_FALSE(chcli_is_shown(p));
    g_combat.map_pve = 0;
    g_combat.map_wvw = 1;
    panel_open_chcli(&g_panels, 3);
    // On a WvW map the third byte flips, so the word goes from 0 to 0x10000 and the PvE byte is
    // left alone.
    EXPECT_EQ(p->visible, 0x10000u);
    EXPECT_TRUE(chcli_is_shown(p));
    g_combat.map_wvw = 0;
    panel_open_chcli(&g_panels, 3);
    EXPECT_EQ(p->visible, 0x10000u) << "neither PvE nor WvW: nothing changes";
    // The WvW byte is still set, but being shown also needs the current map to be of that kind.
    EXPECT_FALSE(chcli_is_shown(p));
    // Unlike opening, the hotkey has no neutral case: on any map that is not WvW it works on the
    // PvE byte, here turning 0x10000 into 0x10100.
    EXPECT_EQ(panel_toggle_chcli(&g_panels, 3), 0u);
    EXPECT_EQ(p->visible, 0x10100u) << "the hotkey flips the PvE byte off WvW maps";

    // A hotkey for a window that does not exist creates it; an Area Buffs
    // window shown again is rebuilt.
    panel_toggle_bufftable(&g_panels, 1);
    panel* buffs = panel_find(&g_panels, "bufftable1");
    ASSERT_NE(buffs, nullptr);
    // The first press only creates the window, which starts closed because the ini file has no
    // section for it. The second press below sets the PvE byte.
    EXPECT_EQ(buffs->visible, 0u);
    auto* b = (bufftable_state*)buffs->state;
    EXPECT_EQ(b->window_number, 2u);
    // Any nonzero value does; it makes the reset to zero visible when the window is shown again.
    b->last_build = 12345;
    panel_toggle_bufftable(&g_panels, 1);
    EXPECT_EQ(buffs->visible, 0x100u);
    EXPECT_EQ(b->last_build, 0u);
    EXPECT_TRUE(panel_is_bufftable(buffs));
    EXPECT_EQ(list_indexes(g_panels.buff_windows), std::vector<u32>{buffs->index});
}

TEST_F(registry_test, the_lists_sort_by_window_number_and_keep_their_entries)
{
    // Created as 5, 0, 2 so that creation order and slot order both differ from the order by
    // window number.
    panel* five = panel_open_chcli(&g_panels, 5);
    panel* zero = panel_open_chcli(&g_panels, 0);
    panel* two = panel_open_chcli(&g_panels, 2);
    panel_open_bufftable(&g_panels, 1);
    panel_open_bufftable(&g_panels, 0);
    panel_lists_sort(&g_panels);
    EXPECT_EQ(list_indexes(g_panels.stats_windows), (std::vector<u32>{zero->index, two->index, five->index}));
    for (panel* p : {five, zero, two}) {
        auto* s = (chcli_state*)p->state;
        // Sorting moves values between places in the pool, so each window's saved pointer must be
        // brought up to date. A pointer left at its old place would read another window's index.
        EXPECT_EQ(*s->list_entry, p->index) << p->id << ": the entry follows its element";
    }
    std::vector<u32> buffs = list_indexes(g_panels.buff_windows);
    ASSERT_EQ(buffs.size(), 2u);
    EXPECT_EQ(panel_window_number(buffs[0]), 1u);
    EXPECT_EQ(panel_window_number(buffs[1]), 2u);

    // Closing a removed window takes its entry out.
    auto* s = (chcli_state*)two->state;
    // All four values are set by hand to put the window in the state in which it can be destroyed:
    // marked as deleted, not saved, to be destroyed when closed, and closed.
    s->delete_flag = 1;
    two->not_saved = 1;
    two->destroy_when_closed = 1;
    two->visible = 0;
    // The destruction releases the panel's state, so the state pointer taken above must not be
    // used after this call.
    EXPECT_TRUE(panel_try_destroy(&g_panels, two));
    EXPECT_EQ(list_indexes(g_panels.stats_windows), (std::vector<u32>{zero->index, five->index}));
}

// The details window takes the display options the two windows share from an
// Area Stats settings blob: each byte from its place.
TEST_F(registry_test, the_details_window_copies_its_defaults)
{
    agent* a = agent_create();
    a->serial = 4242;
    u8 set[CHCLI_PARAMS_BYTES];
    for (u32 i = 0; i < sizeof set; i++)
        set[i] = (u8)(i + 1); // every byte tells where it came from
    panel* p = panel_open_detail(&g_panels, a, set);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->id, "detail");
    EXPECT_EQ(a->detail_panel, p);
    EXPECT_EQ(p->visible, 1u);
    EXPECT_TRUE(p->escape_closes && p->not_saved && p->destroy_when_closed);
    EXPECT_EQ(p->draw, detail_draw);
    EXPECT_EQ(p->close, detail_on_close);
    ASSERT_EQ(p->state_size, (u64)DETAIL_STATE_BYTES);
    auto* s = (detail_state*)p->state;
    EXPECT_EQ(s->shown, a);
    EXPECT_EQ(s->serial, 4242u);
    const u8* st = p->state;
    // Offsets into the details state paired with offsets into the settings blob. They are raw byte
    // positions, so moving a field in either layout means changing this table too.
    struct {
        u32 at, from;
    } copied[] = {
        {85, 116}, {87, 130}, {83, 144}, {81, 145}, {92, 146}, {93, 147}, {94, 148}, {95, 149}, {96, 150},
        {97, 151}, {98, 152}, {99, 153}, {100, 154}, {101, 174}, {102, 317}, {103, 272}, {104, 273},
    };
    for (auto c : copied)
        EXPECT_EQ(st[c.at], (u8)(c.from + 1)) << "state byte " << c.at << " from settings byte " << c.from;
    u32 rate = 0;
    // The rate takes four bytes, 268 to 271, holding 13, 14, 15 and 16, which read as 0x100F0E0D
    // on a little-endian machine. The copy avoids an unaligned read.
    memcpy(&rate, set + 268, 4);
    EXPECT_EQ(s->rate_ms, rate);
    // Places between or after the copied bytes. The source bytes are nonzero nearly everywhere, so
    // a copy of a whole range instead of single bytes would show here.
    for (u32 untouched : {80u, 82u, 84u, 86u, 88u, 105u, 112u})
        EXPECT_EQ(st[untouched], 0) << untouched;
    ASSERT_NE(s->list_entry, nullptr);
    EXPECT_EQ(*s->list_entry, p->index);

    // Opened again: the same window, filters emptied, defaults applied again.
    s->skills_filter = (char*)mem_alloc(DETAIL_TEXT_BYTES);
    strcpy(s->skills_filter, "fire");
    s->friendly = 0;
    p->visible = 0;
    EXPECT_EQ(panel_open_detail(&g_panels, a, set), p);
    EXPECT_EQ(s->skills_filter[0], 0);
    // State byte 83 comes from settings byte 144, which holds 144 + 1.
    EXPECT_EQ(s->friendly, 145);
    EXPECT_EQ(p->visible, 1u);

    // Closed: destroyed at the next pass, unlinked, its entry gone.
    p->visible = 0;
    // Opening the window already set not_saved and destroy_when_closed, so clearing the open word
    // is enough for the destruction to go ahead.
    EXPECT_TRUE(panel_try_destroy(&g_panels, p));
    EXPECT_EQ(list_indexes(g_panels.detail_windows), std::vector<u32>{});
    // The agent goes after its panel, because the panel's state points at it until then.
    // agent_destroy leaves the record itself to be released by mem_free.
    agent_destroy(a);
    mem_free(a);
}

TEST_F(registry_test, the_details_window_without_settings)
{
    agent* a = agent_create();
    panel* p = panel_open_detail(&g_panels, a, nullptr);
    const u8* st = p->state;
    // The bytes before 80 hold fields such as the agent pointer and serial, which are set even
    // without settings, so the check begins at the options.
    for (u32 i = 80; i < DETAIL_STATE_BYTES; i++)
        EXPECT_EQ(st[i], 0) << "no Area Stats window: zero options, byte " << i;

    // With an Area Stats window, its settings are the defaults.
    panel* chcli = panel_open_chcli(&g_panels, 0);
    // Byte 145 is the one the table in the previous test maps to state byte 81, read below as
    // incoming.
    chcli->params[145] = 1;
    agent* b = agent_create();
    panel* q = panel_open_detail(&g_panels, b, nullptr);
    EXPECT_NE(q, p) << "each agent has its own";
    EXPECT_EQ(((detail_state*)q->state)->incoming, 1);
    for (agent* x : {a, b}) {
        ((panel*)x->detail_panel)->visible = 0;
        panel_try_destroy(&g_panels, (panel*)x->detail_panel);
        agent_destroy(x);
        mem_free(x);
    }
}

TEST_F(registry_test, an_error_line_opens_the_errors_window_and_names_its_channel)
{
    lang_defaults();
    // The message log is global and outlives a single test, so it is set up only if no earlier
    // test has done it.
    if (!g_message_log.channels)
        message_log_init(&g_message_log);
    // Connects the log to the registry: from here on a line on the errors channel calls
    // panel_error_line, which opens the window.
    g_message_log.on_error_line = panel_error_line;
    auto* log = (log_state*)panel_find(&g_panels, "log")->state;
    EXPECT_EQ(log->channel_names[LOG_CHANNEL_ERRORS], nullptr) << "listed only after the first error";
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "first error");
    panel* errors = panel_find(&g_panels, "hookerr");
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors->visible, 1u);
    EXPECT_TRUE(errors->always_draw && errors->not_saved);
    EXPECT_EQ(errors->draw, errors_draw);
    EXPECT_STREQ(log->channel_names[LOG_CHANNEL_ERRORS], "errors");
    // Compares the pointers, not the text: the log window borrows the string of the language table
    // and does not hold a copy.
    EXPECT_EQ(log->channel_names[LOG_CHANNEL_ERRORS], g_core.lang_table[LANG_ID_LOG_ERRORS]);

    errors->visible = 0;
    log_add(&g_message_log, LOG_CHANNEL_STATUS, "not an error");
    EXPECT_EQ(errors->visible, 0u);
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "second error");
    EXPECT_EQ(errors->visible, 1u) << "each error opens it again";
    EXPECT_EQ(panel_find(&g_panels, "hookerr"), errors) << "created once";
    // Taken out again so that error lines logged by later tests do not create panels in their
    // registries.
    g_message_log.on_error_line = nullptr;
}

// The window thread and log_add create panels while the render thread
// walks, draws and destroys them: every frame sees whole panels, and every
// panel created is there at the end.
TEST_F(registry_test, panels_made_on_another_thread_while_frames_run)
{
    harness_reset();
    lang_defaults();
    if (!g_message_log.channels)
        message_log_init(&g_message_log);
    g_message_log.on_error_line = panel_error_line;
    g_core.settings.always_draw_windows = 1;
    // A const integer with a constant initialiser can be read in the thread's lambda without a
    // capture. The lambda must stay captureless to convert to a thread function pointer.
    const u32 windows = 150;
    struct shared {
        volatile LONG done = 0;
        agent* agents[16] = {};
    } sh;
    // The loop variable is a reference to the array's pointer, so the assignment fills the array.
    // All agents exist before the thread starts and none is freed until it has ended.
    for (agent*& a : sh.agents)
        a = agent_create();
    HANDLE maker = CreateThread(
        nullptr, 0,
        [](void* arg) -> DWORD {
            auto* s = (shared*)arg;
            for (u32 i = 0; i < windows; i++) {
                panel_open_chcli(&g_panels, i);
                panel_open_bufftable(&g_panels, i);
                // A details window opened and closed again: the frame
                // destroys it, and the next one may take its slot.
                panel* d = panel_open_detail(&g_panels, s->agents[i % 16], nullptr);
                if (d)
                    d->visible = 0;
                log_add(&g_message_log, LOG_CHANNEL_ERRORS, "error %u", i);
            }
            // Set after the last panel is made, so a frame loop that sees it knows that no more
            // creation will follow.
            InterlockedExchange(&s->done, 1);
            return 0;
        },
        &sh, 0, nullptr);
    ASSERT_NE(maker, nullptr);
    u32 frames = 0;
    // Exchanging 0 for 0 changes nothing and serves as an atomic read. At least three frames run
    // even if the other thread has finished before the first one.
    while (!InterlockedCompareExchange(&sh.done, 0, 0) || frames < 3) {
        harness_frame([] { panel_registry_frame(&g_panels); });
        frames++;
    }
    // The thread uses data on this function's stack, so it must have ended before the function
    // goes on to free the agents and return.
    WaitForSingleObject(maker, INFINITE);
    CloseHandle(maker);
    // The last details window may have been closed after the final frame of the loop. One more
    // pass destroys it, so the counts below are settled.
    harness_frame([] { panel_registry_frame(&g_panels); });
    EXPECT_EQ(list_indexes(g_panels.stats_windows).size(), windows);
    EXPECT_EQ(list_indexes(g_panels.buff_windows).size(), windows);
    EXPECT_EQ(list_indexes(g_panels.detail_windows).size(), 0u) << "every closed details window was destroyed";
    for (u32 i = 0; i < windows; i++) {
        char id[32];
        snprintf(id, sizeof id, "chcli%u", i);
        panel* p = panel_find(&g_panels, id);
        ASSERT_NE(p, nullptr) << id;
        // Every window must have been set up completely and under its own number, whichever slot
        // it got while others were being destroyed.
        EXPECT_EQ(((chcli_state*)p->state)->window_number, i + 1);
        EXPECT_EQ(p->params_size, (u64)CHCLI_PARAMS_BYTES);
    }
    EXPECT_NE(panel_find(&g_panels, "hookerr"), nullptr);
    g_core.settings.always_draw_windows = 0;
    g_message_log.on_error_line = nullptr;
    for (agent* a : sh.agents) {
        agent_destroy(a);
        mem_free(a);
    }
}

TEST(panel_lists, window_lists_keep_their_order_without_the_registry)
{
    // Leaves just the six fixed panels, so indexes 0 and 2 belong to panels that are not Area
    // windows and 7 and 9 belong to no panel at all. The comparators have to cope with both.
    registry_fresh();
    pool* list = pool_create(32, sizeof(u32), nullptr, nullptr);
    for (u32 index : {7u, 2u, 9u, 0u})
        pool_add(list, &index);
    // Under the registry lock, as the registry sorts its lists: the
    // comparators look the panels up, and that lock ranks before a pool's.
    object_lock(&g_panels);
    pool_sort(list, chcli_list_cmp);
    std::vector<u32> order;
    pool_iter it;
    for (auto* i = (u32*)pool_first(list, &it); i; i = (u32*)pool_next(list, &it))
        order.push_back(*i);
    // None of these is an Area window: the indexes decide.
    EXPECT_EQ(order, (std::vector<u32>{0, 2, 7, 9}));
    // The list is already in order, so this checks that the second comparator falls back to the
    // indexes in the same way and does not disturb it.
    pool_sort(list, bufftable_list_cmp);
    object_unlock(&g_panels);
    // The pool is local to this test and reading it needs no panel lookup, so the registry lock is
    // no longer held.
    EXPECT_EQ(*(u32*)pool_first(list, &it), 0u);
    pool_free(list);
}
