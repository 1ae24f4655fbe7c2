// The frame driver on a real swap chain: the first Present's set-up, the
// view dropped before a resize and made again after it, the words and
// fallbacks rebuilt each frame, nothing drawn while hidden or after the
// game exit, and a swap chain that names no window.
#include "../extensions/extension_fixture.h"
#include "extensions/extension_exports.h"
#include "host/swapchain_hooks.h"
#include "runtime/process_info.h"
#include "support/overlay_world.h"
#include "ui/icons.h"
#include "ui/window_proc.h"
#include "combat/combat_context.h"

#include <gtest/gtest.h>

namespace {

// One window, device and swap chain serve every test in the process: the local statics are built
// on the first call, the object before make() runs on it. The check is repeated on each call, so a
// failed make() is reported by every test that asks for the world. Sizes, style and settings
// therefore carry over from one test to the next.
overlay_world& world()
{
    static overlay_world w;
    static bool made = w.make();
    EXPECT_TRUE(made) << "no Direct3D 11 swap chain";
    return w;
}

// Where the options window's title bar lies: ImGui's first placement of a
// window, (60, 60), and a line of the default font below it.
#define OPTIONS_TITLE_X 150
// The point (150, 68) is 90 pixels right of that corner and 8 below it.
#define OPTIONS_TITLE_Y 68
// The clear colour as it reads back.
#define CLEAR_R 51
// 51, 102 and 153 are 0.2, 0.4 and 0.6 of 255.
#define CLEAR_G 102
#define CLEAR_B 153

// True means the pixel still has the clear colour, so nothing was drawn over it. The last argument
// leaves room for rounding in the read-back.
bool shows_clear(overlay_pixel p)
{
    return pixel_near(p, CLEAR_R, CLEAR_G, CLEAR_B, 2);
}

panel* options()
{
    return panel_find(&g_panels, "options");
}

// Puts the three gates to drawing back before each test: not hidden, initialised, options window
// open. Whatever else a test changes, such as bindings, style or buffer size, it has to restore
// itself.
struct frame_driver : extension_test {
    void SetUp() override
    {
        extension_test::SetUp();
        world();
        g_core.render.ui_hidden = 0;
        g_core.init_done = 1;
        options()->visible = 1;
    }
};

TEST_F(frame_driver, the_first_present_sets_up_the_hooks_window_renderer_and_view_once)
{
    overlay_world& w = world();
    overlay_pixel title = {};
    w.frames(2);
    // The callback reads the back buffer after the overlay has drawn and before Present.
    w.frame([&] { title = w.pixel(OPTIONS_TITLE_X, OPTIONS_TITLE_Y); });
    core_render* r = &g_core.render;
    // The first word of a COM object points to its function table, so this reads the entries that
    // a call through the chain uses.
    void** table = *(void***)w.chain;
    EXPECT_EQ(table[SWAPCHAIN_ENTRY_RESIZE_BUFFERS], (void*)hook_resize);
    EXPECT_NE(r->saved_resize_buffers, nullptr);
    // If the saved entry were the hook itself, forwarding to it would call the hook again without
    // end.
    EXPECT_NE(r->saved_resize_buffers, (void*)hook_resize);
    EXPECT_EQ(r->game_window, w.window);
    EXPECT_EQ((void*)GetWindowLongPtrW(w.window, GWLP_WNDPROC), (void*)window_proc);
    EXPECT_EQ(r->game_window_proc, (void*)overlay_world::game_proc);
    EXPECT_EQ(r->renderer_ready, 1u);
    EXPECT_NE(r->render_target_view, nullptr);
    EXPECT_EQ(r->present_seen, 1u);
    EXPECT_FALSE(shows_clear(title)) << "the options window is drawn into the back buffer before Present";
    // The first frame measured the columns.
    EXPECT_FLOAT_EQ(g_core.appearance.text_width_b, ImGui::CalcTextSize("19m99s").x);
    EXPECT_FLOAT_EQ(g_core.appearance.text_width_c, ImGui::CalcTextSize("WW: ").x);
    EXPECT_GT(g_core.appearance.text_width_a, ImGui::CalcTextSize("() ").x);
    EXPECT_EQ(g_panels.client_rect.right, OVERLAY_WORLD_W);
    EXPECT_EQ(g_panels.client_rect.bottom, OVERLAY_WORLD_H);
    // Set-up runs once: another frame leaves the saved entry as it was.
    void* saved = r->saved_resize_buffers;
    // The table now holds hook_resize, so a second set-up would save the hook as the chain's own
    // entry.
    w.frame();
    EXPECT_EQ(r->saved_resize_buffers, saved);
}

TEST_F(frame_driver, the_words_for_extensions_hold_the_flags_and_the_default_modifiers)
{
    overlay_world& w = world();
    core_settings* s = &g_core.settings;
    // 16 and 18 are the Windows virtual key codes of Shift and Alt.
    EXPECT_EQ(s->key_bindings[KEY_BINDING_MOD1], 16u);
    EXPECT_EQ(s->key_bindings[KEY_BINDING_MOD2], 18u);
    u32 saved[5] = {s->always_draw_windows, s->movelock_altui, s->clicklock_altui, s->window_fastclose, 0};
    // Each setting has one bit, from bit 1 to bit 4, and bit 0 stays clear. All four give 2 + 4 +
    // 8 + 16 = 30, which is 0x1E. The 7 for fastclose shows that a non-zero value counts as on and
    // is not shifted in as it is.
    struct {
        u32 always, movelock, clicklock, fastclose;
        u64 flags;
    } cases[] = {
        {0, 0, 0, 0, 0x00}, {1, 0, 0, 0, 0x02}, {0, 1, 0, 0, 0x04}, {0, 0, 1, 0, 0x08}, {0, 0, 0, 7, 0x10},
        {1, 1, 1, 1, 0x1E},
    };
    for (auto& k : cases) {
        s->always_draw_windows = k.always;
        s->movelock_altui = k.movelock;
        s->clicklock_altui = k.clicklock;
        s->window_fastclose = k.fastclose;
        w.frame();
        EXPECT_EQ(e6(), k.flags);
        // 16 is 0x0010 in the low word, 18 is 0x0012 in the next, and 0xFFFF lies above them.
        EXPECT_EQ(e7(), 0x0000FFFF00120010ull) << "mod1 | mod2 << 16 | 0xFFFF << 32";
    }
    s->always_draw_windows = saved[0];
    s->movelock_altui = saved[1];
    s->clicklock_altui = saved[2];
    s->window_fastclose = saved[3];
    // An unbound second modifier leaves its 16 bits at zero; it is not replaced by a default, as
    // the options key is.
    s->key_bindings[KEY_BINDING_MOD1] = 0x41;
    s->key_bindings[KEY_BINDING_MOD2] = 0;
    w.frame();
    EXPECT_EQ(e7(), 0x0000FFFF00000041ull);
    s->key_bindings[KEY_BINDING_MOD1] = 16;
    s->key_bindings[KEY_BINDING_MOD2] = 18;
    // The words change only when a frame is drawn, so one more frame puts the default modifiers
    // back into them.
    w.frame();
}

TEST_F(frame_driver, a_low_alpha_and_an_unbound_options_key_are_restored_after_the_frame)
{
    overlay_world& w = world();
    // 0.1 lies under the least alpha of 0.25 and is raised to it; 0.6 further down lies above it
    // and must stay.
    ImGui::GetStyle().Alpha = 0.1f;
    g_core.settings.key_bindings[KEY_BINDING_OPTIONS] = 0;
    w.frame();
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, 0.25f);
    EXPECT_EQ(g_core.settings.key_bindings[KEY_BINDING_OPTIONS], 84u);
    ImGui::GetStyle().Alpha = 0.6f;
    w.frame();
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, 0.6f) << "only a value below the least is raised";
    // The style belongs to the shared ImGui context, so later tests would draw with the 0.6.
    ImGui::GetStyle().Alpha = 1.0f;
}

TEST_F(frame_driver, a_resize_drops_the_view_first_and_the_next_present_draws_into_the_new_buffer)
{
    overlay_world& w = world();
    w.frames(2);
    core_render* r = &g_core.render;
    ASSERT_NE(r->render_target_view, nullptr);
    // Through the swap chain's own entry, as the game resizes.
    HRESULT hr = w.chain->ResizeBuffers(1, 640, 400, DXGI_FORMAT_UNKNOWN, 0);
    // DXGI refuses to resize while a reference to a back buffer is held, so S_OK itself shows that
    // the view was released in time.
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(r->swap_chain, w.chain);
    EXPECT_EQ(r->render_target_view, nullptr) << "released before the buffers went";
    ID3D11RenderTargetView* bound = nullptr;
    w.context->OMGetRenderTargets(1, &bound, nullptr);
    EXPECT_EQ(bound, nullptr) << "nothing bound refers to the old buffer";
    // OMGetRenderTargets adds a reference to what it returns.
    if (bound)
        bound->Release();
    overlay_pixel title = {};
    ID3D11Resource* drawn_into = nullptr;
    w.frame([&] {
        title = w.pixel(OPTIONS_TITLE_X, OPTIONS_TITLE_Y);
        // GetResource adds a reference. It keeps the texture alive after the frame, so the address
        // compared below cannot be that of a freed and reused object.
        if (r->render_target_view)
            r->render_target_view->GetResource(&drawn_into);
    });
    ID3D11Texture2D* back = nullptr;
    ASSERT_EQ(w.chain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&back), S_OK);
    EXPECT_EQ((void*)drawn_into, (void*)back) << "the new view is of the new back buffer";
    D3D11_TEXTURE2D_DESC d;
    back->GetDesc(&d);
    EXPECT_EQ(d.Width, 640u);
    back->Release();
    if (drawn_into)
        drawn_into->Release();
    EXPECT_FALSE(shows_clear(title)) << "the frame after the resize draws again";
    // The original size is restored for the other tests. Both texture references had to be
    // released above, or this call would fail as well.
    ASSERT_EQ(w.chain->ResizeBuffers(1, OVERLAY_WORLD_W, OVERLAY_WORLD_H, DXGI_FORMAT_UNKNOWN, 0), S_OK);
    w.frames(2);
}

TEST_F(frame_driver, while_hidden_set_up_runs_and_present_is_seen_but_nothing_draws_or_reaches_extensions)
{
    overlay_world& w = world();
    std::wstring path = ext_test::place(folder, L"recorder.dll", L"recorder.dll");
    ext_test::side_file(path, {{L"draw", L"0"}});
    ASSERT_EQ(ext_test::load_file(path), 0u);
    w.frame();
    // Later checks compare with this count, since frames drawn before the hiding are already
    // recorded.
    size_t drawn_frames = recorded(REC_FRAME).size();
    EXPECT_GE(drawn_frames, 1u) << "a drawn frame calls the extension";
    u64 flags_before = e6();
    g_core.render.ui_hidden = 1;
    // Cleared so that the 1 expected below can only come from the hidden frame.
    g_core.render.present_seen = 0;
    int imgui_frames = ImGui::GetFrameCount();
    overlay_pixel title = {};
    w.frame([&] { title = w.pixel(OPTIONS_TITLE_X, OPTIONS_TITLE_Y); });
    EXPECT_EQ(g_core.render.present_seen, 1u);
    EXPECT_EQ(ImGui::GetFrameCount(), imgui_frames) << "no ImGui frame";
    EXPECT_EQ(recorded(REC_FRAME).size(), drawn_frames) << "no frame callback while hidden";
    EXPECT_TRUE(shows_clear(title));
    EXPECT_EQ(e6(), flags_before) << "the words keep their last values";
    g_core.render.ui_hidden = 0;
    w.frame();
    std::vector<recorder_record> frames = recorded(REC_FRAME);
    // Exactly one more: the hidden frame added no record, and the frame after it added one.
    ASSERT_EQ(frames.size(), drawn_frames + 1);
    EXPECT_EQ(frames.back().args[0], 0u) << "no own agent: not in the game";
    EXPECT_EQ(frames.back().args[1], 0u) << "show_in_combat is off";
}

TEST_F(frame_driver, the_icons_load_once_on_the_first_frame_with_a_specialisation_bound)
{
    overlay_world& w = world();
    u32 saved = g_combat.type370_count;
    g_combat.type370_count = 0;
    w.frame();
    EXPECT_EQ(g_core.appearance.icon_table, nullptr) << "no bound yet: no table";
    // A bound of 105 gives 116 slots, 11 more than the bound. The later 200 would give another
    // count if the table were built again.
    g_combat.type370_count = 105;
    w.frame();
    void* table = g_core.appearance.icon_table;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(icons_slot_count(), 116u);
    EXPECT_NE(prof_icon(1, 0), nullptr) << "the built-in icons of the test program's resources";
    g_combat.type370_count = 200;
    w.frame();
    EXPECT_EQ(g_core.appearance.icon_table, table) << "once";
    EXPECT_EQ(icons_slot_count(), 116u);
    g_combat.type370_count = saved;
}

TEST_F(frame_driver, a_closed_options_window_draws_nothing)
{
    overlay_world& w = world();
    options()->visible = 0;
    overlay_pixel title = {};
    w.frames(2);
    w.frame([&] { title = w.pixel(OPTIONS_TITLE_X, OPTIONS_TITLE_Y); });
    EXPECT_TRUE(shows_clear(title));
    // Opening the window again is the control: it shows that this pixel is covered when the window
    // is open, so the clear colour above means something.
    options()->visible = 1;
    w.frames(2);
    w.frame([&] { title = w.pixel(OPTIONS_TITLE_X, OPTIONS_TITLE_Y); });
    EXPECT_FALSE(shows_clear(title));
}

TEST_F(frame_driver, nothing_draws_after_the_game_exit)
{
    overlay_world& w = world();
    w.frames(2);
    g_core.init_done = 0;
    g_core.render.present_seen = 0;
    int imgui_frames = ImGui::GetFrameCount();
    overlay_pixel title = {};
    w.frame([&] { title = w.pixel(OPTIONS_TITLE_X, OPTIONS_TITLE_Y); });
    EXPECT_EQ(ImGui::GetFrameCount(), imgui_frames);
    EXPECT_TRUE(shows_clear(title));
    // Unlike the hidden case, Present is not even marked as seen: the frame ends before that step.
    EXPECT_EQ(g_core.render.present_seen, 0u);
    g_core.init_done = 1;
}

// A swap chain that forwards to the real one but whose description names
// no window: its own function table, with GetDesc replaced.
struct windowless_chain {
    // Must stay the first member, because callers take the object's first word as the function
    // table. The real chain is borrowed, with no reference added.
    void** table;
    IDXGISwapChain* real;
};
// 18 is the whole of IDXGISwapChain: 3 entries of IUnknown, 4 of IDXGIObject, 1 of
// IDXGIDeviceSubObject and 10 of its own. The indices below count from 0 in that order.
#define SWAPCHAIN_ENTRIES 18
#define SWAPCHAIN_ENTRY_GET_DEVICE 7
#define SWAPCHAIN_ENTRY_GET_BUFFER 9
#define SWAPCHAIN_ENTRY_GET_DESC 12

// The object pointer that a COM call passes first arrives as self, so a plain function with this
// calling convention can stand in for a method.
HRESULT STDMETHODCALLTYPE windowless_get_desc(windowless_chain* self, DXGI_SWAP_CHAIN_DESC* d)
{
    HRESULT hr = self->real->GetDesc(d);
    d->OutputWindow = nullptr;
    return hr;
}
HRESULT STDMETHODCALLTYPE windowless_get_device(windowless_chain* self, REFIID id, void** out)
{
    return self->real->GetDevice(id, out);
}
HRESULT STDMETHODCALLTYPE windowless_get_buffer(windowless_chain* self, UINT n, REFIID id, void** out)
{
    return self->real->GetBuffer(n, id, out);
}
// Leaves the real buffers alone; it gives the driver a valid entry to find in the table.
HRESULT STDMETHODCALLTYPE windowless_resize(windowless_chain*, UINT, UINT, UINT, DXGI_FORMAT, UINT)
{
    return S_OK;
}

TEST_F(frame_driver, a_swap_chain_without_an_output_window_attaches_to_the_processs_top_level_window)
{
    overlay_world& w = world();
    w.frame();
    // Undo the attachment of the earlier frames, as before a first Present.
    core_render* r = &g_core.render;
    // The window's own procedure goes back before the fields are cleared. Otherwise the next
    // attachment would save window_proc as the game's procedure and pass messages to itself.
    SetWindowLongPtrW(w.window, GWLP_WNDPROC, (LONG_PTR)r->game_window_proc);
    r->game_window = nullptr;
    r->game_window_proc = nullptr;
    // Entries not filled in stay null, so the driver can call only these four methods on the fake.
    void* table[SWAPCHAIN_ENTRIES] = {};
    table[SWAPCHAIN_ENTRY_GET_DEVICE] = (void*)windowless_get_device;
    table[SWAPCHAIN_ENTRY_GET_BUFFER] = (void*)windowless_get_buffer;
    table[SWAPCHAIN_ENTRY_GET_DESC] = (void*)windowless_get_desc;
    table[SWAPCHAIN_ENTRY_RESIZE_BUFFERS] = (void*)windowless_resize;
    windowless_chain fake = {table, w.chain};
    w.clear();
    r->swap_chain = (IDXGISwapChain*)&fake;
    // Called directly, because the fake's table has no Present entry to go through.
    core_on_present(&g_core);
    EXPECT_EQ(r->game_window, find_process_window(GetCurrentProcessId()));
    EXPECT_NE(r->game_window, nullptr);
    EXPECT_EQ((void*)GetWindowLongPtrW(r->game_window, GWLP_WNDPROC), (void*)window_proc);
    bool warned = false;
    for (const std::string& line : debug_lines())
        warned |= line == "warning: no window in swapchain desc";
    EXPECT_TRUE(warned);
    EXPECT_EQ(r->present_seen, 1u);
    // Back to the real chain and its window.
    SetWindowLongPtrW(r->game_window, GWLP_WNDPROC, (LONG_PTR)r->game_window_proc);
    // With the window forgotten, the next Present has to attach anew, this time to the window the
    // real description names. The fake and its table are locals, so the driver must be back on the
    // real chain before this test returns.
    r->game_window = nullptr;
    r->game_window_proc = nullptr;
    w.chain->Present(0, 0);
    w.frame();
    EXPECT_EQ(r->game_window, w.window);
}

} // namespace
