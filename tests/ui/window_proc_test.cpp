// The window procedure with real messages sent to a subclassed game window
// whose frames draw through the frame driver: what reaches the game's own
// procedure (message, wParam) for clicks, typing, Escape and hotkeys, what
// ImGui receives (applied on the drawing thread before the next frame),
// and the key state recorded for the other threads.
#include "../extensions/extension_fixture.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "fake_game/fake_agents.h"
#include "support/overlay_world.h"
#include "ui/panel_kinds.h"
#include "ui/widgets.h"
#include "ui/window_proc.h"
#include "extensions/extension_exports.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <thread>

namespace {

typedef std::vector<std::pair<u32, u64>> reached_list;

overlay_world& world()
{
    static overlay_world w;
    static bool made = w.make();
    EXPECT_TRUE(made) << "no Direct3D 11 swap chain";
    return w;
}

// A window of the tests with one text field, placed at (400, 300).
char field_text[64];
ImVec2 field_min, field_max;

void text_panel_draw(panel* p)
{
    if (!(p->visible & 1))
        return;
    ImGui::SetNextWindowPos(ImVec2(400, 300), ImGuiCond_Always);
    bool open = true;
    if (ImGui::Begin("Typing###testtext", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::SetNextItemWidth(200);
        ImGui::InputText("###field", field_text, sizeof field_text);
        field_min = ImGui::GetItemRectMin();
        field_max = ImGui::GetItemRectMax();
    }
    ImGui::End();
    if (!open)
        p->visible = 0;
}

panel* text_panel()
{
    panel* p = panel_find(&g_panels, "testtext");
    if (!p) {
        p = panel_create(&g_panels, "testtext");
        p->draw = text_panel_draw;
        p->escape_closes = 1;
        p->not_saved = 1;
        p->always_draw = 1; // not subject to the in-game hide rules
    }
    return p;
}

panel* options()
{
    return panel_find(&g_panels, "options");
}

LPARAM at(int x, int y)
{
    return MAKELPARAM(x, y);
}

// Shift, Control and Alt as the window thread's key state.
void keys_held(bool shift, bool control, bool alt)
{
    BYTE state[256];
    GetKeyboardState(state);
    state[VK_SHIFT] = shift ? 0x80 : 0;
    state[VK_CONTROL] = control ? 0x80 : 0;
    state[VK_MENU] = alt ? 0x80 : 0;
    SetKeyboardState(state);
}

// A point inside the options window (its body, below the tab bar) and one
// where no window is, with the window on its About tab (the others reach
// past the 800 x 600 window).
#define OVER_OPTIONS_X 100
#define OVER_OPTIONS_Y 125
#define OVER_NOTHING_X 700
#define OVER_NOTHING_Y 550

struct window_proc_test : extension_test {
    core_settings saved_settings;
    void SetUp() override
    {
        extension_test::SetUp();
        overlay_world& w = world();
        saved_settings = g_core.settings;
        g_core.render.ui_hidden = 0;
        g_core.render.input_capture = 0;
        g_core.hooks.game_ui_state = 0;
        options()->visible = 1;
        text_panel()->visible = 0;
        keys_held(false, false, false);
        w.frames(3);
        about_tab();
        move(OVER_NOTHING_X, OVER_NOTHING_Y);
    }
    void about_tab()
    {
        ImGuiWindow* window = ImGui::FindWindowByName("###options");
        ASSERT_NE(window, nullptr);
        ImGuiID bar = ImHashStr("optsrowprimary", 0, window->ID);
        ImGuiTabBar* tabs = ImGui::GetCurrentContext()->TabBars.GetByKey(bar);
        ASSERT_NE(tabs, nullptr);
        tabs->NextSelectedTabId = ImHashStr("About###opttababout", 0, bar);
        world().frames(3);
    }
    void TearDown() override
    {
        keys_held(false, false, false);
        world().send(WM_LBUTTONUP, 0, at(OVER_NOTHING_X, OVER_NOTHING_Y));
        world().frames(2);
        g_core.settings = saved_settings;
        extension_test::TearDown();
    }
    // The mouse there, and frames enough for ImGui to know what it is over.
    void move(int x, int y)
    {
        world().send(WM_MOUSEMOVE, 0, at(x, y));
        world().frames(2);
    }
    reached_list send(u32 message, WPARAM wparam = 0, LPARAM lparam = 0)
    {
        return world().send(message, wparam, lparam);
    }
};

reached_list just(u32 message, u64 wparam)
{
    return {{message, wparam}};
}

TEST_F(window_proc_test, a_click_on_an_imgui_window_is_hidden_from_the_game_press_and_release)
{
    move(OVER_OPTIONS_X, OVER_OPTIONS_Y);
    EXPECT_TRUE(ImGui::GetIO().WantCaptureMouse);
    EXPECT_TRUE(send(WM_LBUTTONDOWN, MK_LBUTTON, at(OVER_OPTIONS_X, OVER_OPTIONS_Y)).empty());
    EXPECT_EQ(g_core.render.input_capture, 1u);
    world().frame();
    EXPECT_TRUE(ImGui::GetIO().MouseDown[0]) << "ImGui got the press";
    EXPECT_TRUE(send(WM_LBUTTONUP, 0, at(OVER_OPTIONS_X, OVER_OPTIONS_Y)).empty());
    EXPECT_EQ(g_core.render.input_capture, 0u);
    world().frame();
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
    // The wheel over a window too.
    EXPECT_TRUE(send(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), at(OVER_OPTIONS_X, OVER_OPTIONS_Y)).empty());
}

TEST_F(window_proc_test, a_release_whose_press_reached_the_game_goes_to_imgui_and_the_game)
{
    EXPECT_EQ(send(WM_LBUTTONDOWN, MK_LBUTTON, at(OVER_NOTHING_X, OVER_NOTHING_Y)), just(WM_LBUTTONDOWN, MK_LBUTTON));
    EXPECT_EQ(g_core.render.input_capture, 0u);
    world().frame();
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]) << "ImGui wanted nothing: the press was not fed";
    move(OVER_OPTIONS_X, OVER_OPTIONS_Y);
    // A release is always fed; the game gets it too, as its press went there.
    ImGui::GetIO().MouseDown[0] = true;
    EXPECT_EQ(send(WM_LBUTTONUP, 0, at(OVER_OPTIONS_X, OVER_OPTIONS_Y)), just(WM_LBUTTONUP, 0));
    world().frame();
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

TEST_F(window_proc_test, with_click_lock_a_click_reaches_imgui_only_while_the_modifiers_are_held)
{
    g_core.settings.clicklock_altui = 1;
    move(OVER_OPTIONS_X, OVER_OPTIONS_Y);
    EXPECT_EQ(send(WM_LBUTTONDOWN, MK_LBUTTON, at(OVER_OPTIONS_X, OVER_OPTIONS_Y)), just(WM_LBUTTONDOWN, MK_LBUTTON));
    world().frame();
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]) << "not fed to ImGui";
    EXPECT_EQ(send(WM_LBUTTONUP, 0, at(OVER_OPTIONS_X, OVER_OPTIONS_Y)), just(WM_LBUTTONUP, 0));
    keys_held(true, false, true);
    EXPECT_TRUE(send(WM_LBUTTONDOWN, MK_LBUTTON, at(OVER_OPTIONS_X, OVER_OPTIONS_Y)).empty());
    world().frame();
    EXPECT_TRUE(send(WM_LBUTTONUP, 0, at(OVER_OPTIONS_X, OVER_OPTIONS_Y)).empty());
}

TEST_F(window_proc_test, typing_into_a_text_field_hides_key_downs_and_characters_and_passes_key_ups)
{
    text_panel()->visible = 1;
    memset(field_text, 0, sizeof field_text);
    world().frames(3);
    int x = (int)((field_min.x + field_max.x) / 2), y = (int)((field_min.y + field_max.y) / 2);
    move(x, y);
    EXPECT_TRUE(send(WM_LBUTTONDOWN, MK_LBUTTON, at(x, y)).empty());
    world().frame();
    EXPECT_TRUE(send(WM_LBUTTONUP, 0, at(x, y)).empty());
    world().frames(2);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the field is active";
    EXPECT_TRUE(send(WM_KEYDOWN, 'A', 0).empty());
    EXPECT_TRUE(send(WM_CHAR, 'a', 0).empty());
    EXPECT_EQ(send(WM_KEYUP, 'A', 0), just(WM_KEYUP, 'A'));
    // Beyond ASCII: single UTF-16 units, then a pair of surrogates, which
    // ImGui's 16-bit characters (shared with the extensions' builds) hold
    // as one replacement character, never as two halves.
    EXPECT_TRUE(send(WM_CHAR, 0x00E9, 0).empty());
    EXPECT_TRUE(send(WM_CHAR, 0x0436, 0).empty());
    EXPECT_TRUE(send(WM_CHAR, 0xD83D, 0).empty());
    EXPECT_TRUE(send(WM_CHAR, 0xDE00, 0).empty());
    world().frames(2);
    EXPECT_STREQ(field_text, "a\xC3\xA9\xD0\xB6\xEF\xBF\xBD") << "a, e acute, zhe, U+FFFD in UTF-8";
    // A hotkey while ImGui wants the keyboard only types.
    keys_held(true, false, true);
    EXPECT_TRUE(send(WM_KEYDOWN, 'H', 0).empty());
    EXPECT_EQ(g_core.render.ui_hidden, 0u);
    keys_held(false, false, false);
    EXPECT_EQ(send(WM_KEYUP, 'H', 0), just(WM_KEYUP, 'H'));
    // Clicking away ends the typing.
    move(OVER_NOTHING_X, OVER_NOTHING_Y);
    send(WM_LBUTTONDOWN, MK_LBUTTON, at(OVER_NOTHING_X, OVER_NOTHING_Y));
    world().frame();
    send(WM_LBUTTONUP, 0, at(OVER_NOTHING_X, OVER_NOTHING_Y));
    world().frames(2);
    EXPECT_FALSE(ImGui::GetIO().WantTextInput);
    EXPECT_EQ(send(WM_CHAR, 'b', 0), just(WM_CHAR, 'b')) << "characters reach the game again";
}

TEST_F(window_proc_test, escape_with_fast_close_closes_the_newest_window_one_a_press_then_reaches_the_game)
{
    g_core.settings.window_fastclose = 1;
    text_panel()->visible = 1; // newer than options
    world().frame();
    EXPECT_EQ(send(WM_KEYDOWN, VK_ESCAPE, 0), just(0, VK_ESCAPE));
    EXPECT_EQ(text_panel()->visible, 0u);
    EXPECT_EQ(options()->visible, 1u) << "one window a press";
    EXPECT_EQ(send(WM_KEYDOWN, VK_ESCAPE, 0), just(0, VK_ESCAPE));
    EXPECT_EQ(options()->visible, 0u);
    EXPECT_EQ(send(WM_KEYDOWN, VK_ESCAPE, 0), just(WM_KEYDOWN, VK_ESCAPE)) << "nothing left to close";
    g_core.settings.window_fastclose = 0;
    options()->visible = 1;
    EXPECT_EQ(send(WM_KEYDOWN, VK_ESCAPE, 0), just(WM_KEYDOWN, VK_ESCAPE));
    EXPECT_EQ(options()->visible, 1u);
}

TEST_F(window_proc_test, hotkeys_fire_only_with_both_modifiers_and_mark_the_key_as_the_last_match_decides)
{
    core_settings* s = &g_core.settings;
    // Not held: the game gets the key.
    EXPECT_EQ(send(WM_KEYDOWN, 'H', 0), just(WM_KEYDOWN, 'H'));
    keys_held(true, false, false);
    EXPECT_EQ(send(WM_KEYDOWN, 'H', 0), just(WM_KEYDOWN, 'H')) << "Shift alone";
    EXPECT_EQ(g_core.render.ui_hidden, 0u);
    keys_held(true, false, true);
    EXPECT_EQ(send(WM_SYSKEYDOWN, 'H', 0), just(0, 'H')) << "hide: the game gets WM_NULL";
    EXPECT_EQ(g_core.render.ui_hidden, 1u);
    EXPECT_EQ(send(WM_KEYDOWN, 'H', 0), just(0, 'H'));
    EXPECT_EQ(g_core.render.ui_hidden, 0u) << "pressed twice: shown again";
    // Another hotkey that acts shows the UI.
    s->key_bindings[KEY_BINDING_METRICS] = 'M';
    panel* metrics = panel_find(&g_panels, "metrics");
    u32 metrics_before = metrics->visible & 1;
    send(WM_KEYDOWN, 'H', 0);
    EXPECT_EQ(send(WM_KEYDOWN, 'M', 0), just(0, 'M'));
    EXPECT_EQ(g_core.render.ui_hidden, 0u);
    EXPECT_EQ(metrics->visible & 1, metrics_before ^ 1);
    // A key bound twice does both.
    s->key_bindings[KEY_BINDING_SELFSTATS] = 'M';
    panel* selfstats = panel_find(&g_panels, "dps");
    u32 selfstats_before = selfstats->visible & 1;
    send(WM_KEYDOWN, 'M', 0);
    EXPECT_EQ(metrics->visible & 1, metrics_before);
    EXPECT_EQ(selfstats->visible & 1, selfstats_before ^ 1);
    // Close with nothing to close: not handled, unless a later match is.
    options()->visible = 0;
    EXPECT_EQ(send(WM_KEYDOWN, 'Q', 0), just(WM_KEYDOWN, 'Q'));
    options()->visible = 1;
    EXPECT_EQ(send(WM_KEYDOWN, 'Q', 0), just(0, 'Q'));
    EXPECT_EQ(options()->visible, 0u);
    s->key_bindings[KEY_BINDING_METRICS] = 'Q';
    EXPECT_EQ(send(WM_KEYDOWN, 'Q', 0), just(0, 'Q')) << "the later metrics match decides";
    // The options key toggles options and shows the UI; an unbound key goes on.
    g_core.render.ui_hidden = 1;
    EXPECT_EQ(send(WM_KEYDOWN, 'T', 0), just(0, 'T'));
    EXPECT_EQ(options()->visible, 1u);
    EXPECT_EQ(g_core.render.ui_hidden, 0u);
    EXPECT_EQ(send(WM_KEYDOWN, 'Z', 0), just(WM_KEYDOWN, 'Z'));
    // With no modifiers configured a bare key fires.
    keys_held(false, false, false);
    s->key_bindings[KEY_BINDING_MOD1] = 0;
    s->key_bindings[KEY_BINDING_MOD2] = 0;
    EXPECT_EQ(send(WM_KEYDOWN, 'H', 0), just(0, 'H'));
    EXPECT_EQ(g_core.render.ui_hidden, 1u);
    g_core.render.ui_hidden = 0;
    // Only mod1 configured.
    s->key_bindings[KEY_BINDING_MOD1] = VK_CONTROL;
    EXPECT_EQ(send(WM_KEYDOWN, 'H', 0), just(WM_KEYDOWN, 'H'));
    keys_held(false, true, false);
    EXPECT_EQ(send(WM_KEYDOWN, 'H', 0), just(0, 'H'));
    g_core.render.ui_hidden = 0;
}

TEST_F(window_proc_test, an_extension_hotkey_result_of_0_consumes_the_key)
{
    std::wstring path = ext_test::place(folder, L"recorder.dll", L"recorder.dll");
    ext_test::side_file(path, {{L"draw", L"0"}, {L"hotkey_from", L"256"}, {L"hotkey_to", L"0"}});
    ASSERT_EQ(ext_test::load_file(path), 0u);
    keys_held(true, false, true);
    EXPECT_EQ(send(WM_KEYDOWN, 'H', 0), just(0, 'H'));
    EXPECT_EQ(g_core.render.ui_hidden, 0u) << "no built-in hotkey acted";
    EXPECT_EQ(recorded(REC_HOTKEY).size(), 1u);
    // Not a hotkey press: the extension's hotkey callback is not asked.
    keys_held(false, false, false);
    EXPECT_EQ(send(WM_KEYDOWN, 'H', 0), just(WM_KEYDOWN, 'H'));
    EXPECT_EQ(recorded(REC_HOTKEY).size(), 1u);
    EXPECT_GE(recorded(REC_WINDOW).size(), 2u) << "every message passes the window callbacks";
}

TEST_F(window_proc_test, in_the_games_menu_state_imgui_gets_only_releases)
{
    g_core.hooks.game_ui_state = 11;
    move(OVER_OPTIONS_X, OVER_OPTIONS_Y);
    EXPECT_EQ(send(WM_LBUTTONDOWN, MK_LBUTTON, at(OVER_OPTIONS_X, OVER_OPTIONS_Y)), just(WM_LBUTTONDOWN, MK_LBUTTON));
    world().frame();
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
    EXPECT_EQ(send(WM_KEYDOWN, 'A', 0), just(WM_KEYDOWN, 'A'));
    EXPECT_EQ(send(WM_KEYUP, 'A', 0), just(WM_KEYUP, 'A')) << "fed, and passed on";
    EXPECT_EQ(send(WM_LBUTTONUP, 0, at(OVER_OPTIONS_X, OVER_OPTIONS_Y)), just(WM_LBUTTONUP, 0));
}

TEST_F(window_proc_test, an_armed_key_capture_takes_the_next_key_down_which_goes_on)
{
    core_settings* s = &g_core.settings;
    s->key_capture[KEY_CAPTURE_ARMED] = 1;
    s->key_capture[KEY_CAPTURE_KEY] = 0;
    EXPECT_EQ(send(WM_KEYUP, 'K', 0), just(WM_KEYUP, 'K'));
    EXPECT_EQ(s->key_capture[KEY_CAPTURE_ARMED], 1u) << "a key-up does not end it";
    EXPECT_EQ(send(WM_KEYDOWN, 'K', 0), just(WM_KEYDOWN, 'K'));
    EXPECT_EQ(s->key_capture[KEY_CAPTURE_ARMED], 0u);
    EXPECT_EQ(s->key_capture[KEY_CAPTURE_KEY], (u32)'K');
}

TEST_F(window_proc_test, the_details_key_toggles_the_targets_window_else_the_own_characters)
{
    fake_agents_begin();
    fake_agent* me = fake_agent_make(10, AGENT_KIND_PLAYER);
    fake_agent* foe = fake_agent_make(11, AGENT_KIND_NPC);
    agent* self = fake_agent_add(me);
    agent* target = fake_agent_add(foe);
    agent_identify(self);
    agent_identify(target);
    fake_agent_flags(me, CHARACTER_FLAG_OWN);
    g_combat.self = self;
    ASSERT_EQ(self_agent(&g_combat), self);
    keys_held(true, false, true);
    auto details_open = [](agent* a) {
        auto* p = (panel*)a->detail_panel;
        return p && p->in_use && (p->visible & 1);
    };
    // No target: the own character's.
    g_combat.target_slot0 = nullptr;
    EXPECT_EQ(send(WM_KEYDOWN, 'S', 0), just(0, 'S'));
    EXPECT_TRUE(details_open(self));
    EXPECT_EQ(send(WM_KEYDOWN, 'S', 0), just(0, 'S'));
    EXPECT_FALSE(details_open(self)) << "pressed again: closed";
    // A valid target goes first; pressing again closes it, then opens it.
    g_combat.target_slot0 = target;
    send(WM_KEYDOWN, 'S', 0);
    EXPECT_TRUE(details_open(target));
    EXPECT_FALSE(details_open(self));
    send(WM_KEYDOWN, 'S', 0);
    EXPECT_FALSE(details_open(target));
    send(WM_KEYDOWN, 'S', 0);
    EXPECT_TRUE(details_open(target));
    // Closed windows of a kind that goes when closed are destroyed by the frames.
    for (agent* a : {self, target})
        if (auto* p = (panel*)a->detail_panel)
            p->visible = 0;
    world().frames(2);
    g_combat.target_slot0 = nullptr;
    g_combat.self = nullptr;
    fake_agents_clear();
}

u32 exits;
void count_exit(core*)
{
    exits++;
}

TEST_F(window_proc_test, destroy_activation_and_size_messages_are_noticed_and_passed_on)
{
    auto saved = window_proc_links.game_exit;
    window_proc_links.game_exit = count_exit;
    exits = 0;
    EXPECT_EQ(send(WM_DESTROY), just(WM_DESTROY, 0));
    EXPECT_EQ(exits, 1u);
    window_proc_links.game_exit = saved;
    EXPECT_EQ(send(WM_ACTIVATE, WA_INACTIVE), just(WM_ACTIVATE, WA_INACTIVE));
    EXPECT_EQ(g_panels.inactive, 1u);
    send(WM_ACTIVATE, WA_ACTIVE);
    EXPECT_EQ(g_panels.inactive, 0u);
    send(WM_SIZE, SIZE_MINIMIZED);
    EXPECT_EQ(g_panels.inactive, 1u);
    g_panels.client_rect = RECT{};
    send(WM_SIZE, SIZE_MAXSHOW);
    EXPECT_EQ(g_panels.inactive, 1u) << "other values change nothing";
    EXPECT_EQ(g_panels.client_rect.right, 0);
    send(WM_SIZE, SIZE_RESTORED);
    EXPECT_EQ(g_panels.inactive, 0u);
    EXPECT_EQ(g_panels.client_rect.right, OVERLAY_WORLD_W);
}

TEST_F(window_proc_test, only_the_drawing_thread_applies_input_and_other_threads_read_the_recorded_keys)
{
    ImVec2 before = ImGui::GetIO().MousePos;
    send(WM_MOUSEMOVE, 0, at(123, 234));
    EXPECT_EQ(ImGui::GetIO().MousePos.x, before.x) << "queued, not written from the window thread";
    EXPECT_EQ(window_input_queued(), 1u);
    world().frame();
    EXPECT_EQ(window_input_queued(), 0u);
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 123.0f);
    EXPECT_EQ(ImGui::GetIO().MousePos.y, 234.0f);
    // The modifiers as this thread holds them, read from another thread.
    keys_held(true, false, true);
    send(WM_NULL);
    bool held = false, shift = false;
    std::thread([&] {
        held = core_modifiers_held(&g_core);
        shift = window_key_recorded(VK_SHIFT);
    }).join();
    EXPECT_TRUE(held);
    EXPECT_TRUE(shift);
    world().frame();
    EXPECT_TRUE(ImGui::GetIO().KeyShift);
    EXPECT_TRUE(ImGui::GetIO().KeyAlt);
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
    keys_held(false, false, false);
    send(WM_NULL);
    std::thread([&] { held = core_modifiers_held(&g_core); }).join();
    EXPECT_FALSE(held);
}

TEST_F(window_proc_test, a_burst_beyond_the_input_ring_keeps_the_oldest_and_drops_the_rest)
{
    world().frame();
    ASSERT_EQ(window_input_queued(), 0u);
    // More moves between two frames than the ring holds: the count stops at
    // the ring's size, and the frame applies exactly those, oldest first.
    for (int i = 1; i <= WINDOW_INPUT_QUEUE + 8; i++)
        send(WM_MOUSEMOVE, 0, at(i, 77));
    ASSERT_EQ(window_input_queued(), (u32)WINDOW_INPUT_QUEUE);
    world().frame();
    EXPECT_EQ(window_input_queued(), 0u);
    EXPECT_EQ(ImGui::GetIO().MousePos.x, (f32)WINDOW_INPUT_QUEUE) << "the last one the ring took";
    EXPECT_EQ(ImGui::GetIO().MousePos.y, 77.0f);
    // The ring is usable again after the burst.
    send(WM_MOUSEMOVE, 0, at(5, 6));
    EXPECT_EQ(window_input_queued(), 1u);
    world().frame();
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 5.0f);
}

TEST_F(window_proc_test, the_hide_key_reaches_the_hidden_bit_extensions_read_without_a_drawn_frame)
{
    ASSERT_EQ(e6() & UI_FLAG_HIDDEN, 0u) << "shown after the set-up's frames";
    keys_held(true, false, true);
    send(WM_KEYDOWN, 'H', 0);
    ASSERT_EQ(g_core.render.ui_hidden, 1u);
    EXPECT_EQ(e6() & UI_FLAG_HIDDEN, UI_FLAG_HIDDEN) << "hidden at once";
    // Hidden, the frames draw nothing and rebuild nothing: the bit stays.
    world().frames(2);
    EXPECT_EQ(e6() & UI_FLAG_HIDDEN, UI_FLAG_HIDDEN);
    send(WM_KEYDOWN, 'H', 0);
    EXPECT_EQ(e6() & UI_FLAG_HIDDEN, 0u) << "shown again by the second press";
    // Hidden, then shown by the options key.
    send(WM_KEYDOWN, 'H', 0);
    EXPECT_EQ(send(WM_KEYDOWN, 'T', 0), just(0, 'T'));
    EXPECT_EQ(g_core.render.ui_hidden, 0u);
    EXPECT_EQ(e6() & UI_FLAG_HIDDEN, 0u);
    // Hidden, then shown by another hotkey that acts.
    g_core.settings.key_bindings[KEY_BINDING_METRICS] = 'M';
    send(WM_KEYDOWN, 'H', 0);
    send(WM_KEYDOWN, 'M', 0);
    EXPECT_EQ(e6() & UI_FLAG_HIDDEN, 0u);
    send(WM_KEYDOWN, 'M', 0);
}

TEST_F(window_proc_test, the_move_lock_asks_the_window_threads_keys_not_the_drawing_threads)
{
    g_core.settings.movelock_altui = 1;
    panel* p = text_panel();
    ASSERT_EQ(p->placement, 0u);
    struct lock_case {
        bool window_thread_holds; // Shift and Alt where the messages arrive
        ImGuiWindowFlags no_move;
        const char* what;
    } cases[] = {
        {true, 0, "held on the window thread, released on the drawing thread: movable"},
        {false, ImGuiWindowFlags_NoMove, "released on the window thread, held on the drawing thread: locked"},
    };
    for (const lock_case& c : cases) {
        keys_held(c.window_thread_holds, false, c.window_thread_holds);
        send(WM_NULL);
        ImGuiWindowFlags flags = 0;
        std::thread([&] {
            keys_held(!c.window_thread_holds, false, !c.window_thread_holds);
            flags = wnd_begin_flags(p);
        }).join();
        EXPECT_EQ(flags & ImGuiWindowFlags_NoMove, c.no_move) << c.what;
    }
}

} // namespace
