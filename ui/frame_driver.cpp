/*
 * Draws one ImGui frame over the game's picture on each Present and lets go of the back buffer
 * before a resize. The setup steps run on every Present, and each returns at once when its result
 * is already in c->render, so a step that failed is tried again on the next one. Their order
 * matters: the target view needs the device that the renderer step fetches. A resize clears only
 * the view and ImGui's device objects; the next frame makes them anew.
 */
#include "ui/frame_driver.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "extensions/extension_calls.h"
#include "extensions/extension_exports.h"
#include "host/code_area.h"
#include "host/game_readers.h"
#include "host/swapchain_hooks.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/frame_lock.h"
#include "runtime/lang.h"
#include "runtime/perf_counters.h"
#include "runtime/process_info.h"
#include "runtime/settings.h"
#include "runtime/time.h"
#include "ui/icons.h"
#include "ui/panel.h"
#include "ui/window_proc.h"

#include <d3d11.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>

// The UI texts of the profession and specialisation abbreviations, whose
// widest sets the profession column.
static const u32 abbreviation_ranges[][2] = {{101, 127}, {979, 987}};

// Step 1: the swap chain's ResizeBuffers entry, once. A table already
// holding the hook (a second chain of the same implementation) keeps the
// function saved first.
static void resize_hook_install(core* c)
{
    core_render* r = &c->render;
    if (r->saved_resize_buffers)
        return;
    // A COM object starts with the pointer to its function table, which chains of the same class
    // share, so the patch below reaches all of them.
    void** table = *(void***)r->swap_chain;
    void* hook = (void*)hook_resize;
    if (table[SWAPCHAIN_ENTRY_RESIZE_BUFFERS] == hook)
        return;
    // Saved before the write, since afterwards the table no longer holds the original function.
    r->saved_resize_buffers = table[SWAPCHAIN_ENTRY_RESIZE_BUFFERS];
    mem_write_code(&hook, &table[SWAPCHAIN_ENTRY_RESIZE_BUFFERS], sizeof hook);
}

// Step 2: the window the chain presents to, subclassed.
static void game_window_attach(core* c)
{
    core_render* r = &c->render;
    if (r->game_window)
        return;
    DXGI_SWAP_CHAIN_DESC d = {};
    HWND window = SUCCEEDED(r->swap_chain->GetDesc(&d)) ? d.OutputWindow : nullptr;
    if (!window) {
        debug_log_printf("warning: no window in swapchain desc");
        window = find_process_window(GetCurrentProcessId());
    }
    RECT rect = {};
    GetClientRect(window, &rect);
    if (rect.right - rect.left == 0 || rect.bottom - rect.top == 0)
        debug_log_printf("warning: window has no size");
    window_proc_install(c, window);
    // If no window was found this stays null, and the whole step runs again on the next Present.
    r->game_window = window;
    if (c->extensions.ext_wnd_callbacks && window)
        AddClipboardFormatListener(window);
}

// Step 3: the renderer on the chain's device; the device and context stay
// referenced for the life of the process.
static void renderer_start(core* c)
{
    core_render* r = &c->render;
    if (r->renderer_ready)
        return;
    // The device is kept even when a later part fails, so a retry does not take a second
    // reference.
    if (!r->d3d_device && FAILED(r->swap_chain->GetDevice(__uuidof(ID3D11Device), (void**)&r->d3d_device)))
        return;
    if (!r->d3d_context)
        r->d3d_device->GetImmediateContext(&r->d3d_context);
    if (r->d3d_context && ImGui_ImplDX11_Init(r->d3d_device, r->d3d_context))
        r->renderer_ready = 1;
}

// Step 4: a view of back buffer 0, once per resize.
static void target_view_make(core* c)
{
    core_render* r = &c->render;
    if (r->render_target_view || !r->d3d_device)
        return;
    ID3D11Texture2D* buffer = nullptr;
    if (FAILED(r->swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&buffer)) || !buffer)
        return;
    r->d3d_device->CreateRenderTargetView(buffer, nullptr, &r->render_target_view);
    // The view holds its own reference to the buffer. Keeping this one as well would make a later
    // ResizeBuffers fail.
    buffer->Release();
}

void core_on_present(core* c)
{
    if (!c->render.swap_chain)
        return;
    perf_frame_begin();
    frame_lock_enter();
    // After the game exit the extensions are released and the state saved.
    if (__atomic_load_n(&c->init_done, __ATOMIC_ACQUIRE) && ImGui::GetCurrentContext()) {
        resize_hook_install(c);
        game_window_attach(c);
        renderer_start(c);
        target_view_make(c);
        // Only the drawing depends on ui_hidden; the setup above is done even while the UI is
        // hidden.
        if (!__atomic_load_n(&c->render.ui_hidden, __ATOMIC_ACQUIRE) && c->render.renderer_ready &&
            c->render.render_target_view)
            core_draw_frame(c);
        __atomic_store_n(&c->render.present_seen, (u16)1, __ATOMIC_RELEASE);
    }
    frame_lock_leave();
    perf_frame_end();
}

void core_on_resize(core* c)
{
    frame_lock_enter();
    core_render* r = &c->render;
    if (r->renderer_ready)
        ImGui_ImplDX11_InvalidateDeviceObjects();
    // The context holds a reference to a bound view, so releasing ours alone could leave the back
    // buffer in use.
    if (r->d3d_context)
        r->d3d_context->OMSetRenderTargets(0, nullptr, nullptr);
    if (r->render_target_view) {
        r->render_target_view->Release();
        r->render_target_view = nullptr;
    }
    frame_lock_leave();
}

// Step 7, on the first frame.
static void text_widths_measure(core* c)
{
    core_appearance* a = &c->appearance;
    // Both ends of a range count, so 27 and 9 texts are measured. Without a language table widest
    // stays 0 and the column is as wide as the prefix alone.
    f32 widest = 0;
    for (const auto& range : abbreviation_ranges)
        for (u32 id = range[0]; id <= range[1]; id++) {
            const char* text = c->lang_table ? c->lang_table[id] : nullptr;
            if (text) {
                f32 w = ImGui::CalcTextSize(text).x;
                widest = w > widest ? w : widest;
            }
        }
    // A width other than 0 also tells core_draw_frame that the measuring is done.
    a->text_width_a = ImGui::CalcTextSize(FRAME_PROFESSION_WIDTH_PREFIX).x + widest;
    a->text_width_b = ImGui::CalcTextSize(FRAME_TIME_WIDTH_TEXT).x;
    a->text_width_c = ImGui::CalcTextSize(FRAME_LABEL_WIDTH_TEXT).x;
}

// Step 10: what the extensions' frame callbacks are told.
static void extension_frame_arguments(core* c, u32* in_game, u32* hide_bits)
{
    agent* self = self_agent(&g_combat);
    // Guards the reads of the agent below; without a valid agent the player counts as neither in
    // the game nor fighting.
    bool valid = agent_is_valid(self);
    *in_game = c->hooks.game_ui_state != GAME_UI_STATE_OUTSIDE && valid &&
               (game_read_agent_status(self->game_agent) & AGENT_STATUS_IN_GAME);
    // With both settings on, hide_bits is 1 in combat and 2 out of it; with both off it is 0.
    bool fighting = valid && agent_in_combat(self);
    *hide_bits = (c->settings.hide_in_combat && fighting ? 1u : 0u) | (c->settings.show_in_combat && !fighting ? 2u : 0u);
}

void core_draw_frame(core* c)
{
    u64 start_ticks = perf_clock();
    u64 start = time_qpc(1000000);
    // Frame starts 16,667 microseconds apart give a DeltaTime of about 0.0167 seconds. The first
    // frame, or a clock that has not advanced, gets 1/60, because ImGui needs a step above zero.
    static u64 last_frame_us;
    panel_registry* r = &g_panels;
    if (r->client_rect.right == 0 && c->render.game_window)
        GetClientRect(c->render.game_window, &r->client_rect);
    ImGui_ImplDX11_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2((f32)(r->client_rect.right - r->client_rect.left),
                            (f32)(r->client_rect.bottom - r->client_rect.top));
    // No platform backend: the clock is the frame driver's.
    io.DeltaTime = last_frame_us && start > last_frame_us ? (f32)(start - last_frame_us) / 1e6f : 1.0f / 60.0f;
    last_frame_us = start;
    // Must come before NewFrame, which works out hovering, clicks and the capture flags from io.
    window_input_apply(io);
    if (io.MouseDrawCursor)
        SetCursor(nullptr);
    if (!c->appearance.icon_table && g_combat.type370_count)
        icons_load_all(c, g_combat.type370_count);
    ImGui::NewFrame();
    // Text can be measured only after NewFrame has set the current font. This happens before the
    // push below, so the widths are those of ImGui's default font.
    if (c->appearance.text_width_a == 0.0f)
        text_widths_measure(c);
    ImFont* font = c->appearance.font;
    // A font that belongs to no atlas cannot be pushed. The result is kept so that the pop matches
    // the push even if the appearance changes during the frame.
    bool pushed = font && font->ContainerAtlas;
    if (pushed)
        ImGui::PushFont(font);
    ImGui::PushAllowKeyboardFocus(false);
    panel_registry_frame(r);
    ImGui::PopAllowKeyboardFocus();
    u32 in_game, hide_bits;
    extension_frame_arguments(c, &in_game, &hide_bits);
    extension_words_rebuild(c);
    // Called between NewFrame and Render, with the font still pushed, so that callbacks can add
    // windows to this same frame.
    extension_call_frame(in_game, hide_bits);
    // Published after the panels and callbacks, so that the hover test covers the items they
    // submitted.
    window_input_publish(io.WantCaptureMouse, io.WantCaptureKeyboard, io.WantTextInput, ImGui::IsAnyItemHovered());
    if (pushed)
        ImGui::PopFont();
    u64 render_start = time_qpc(1000000);
    ImGui::Render();
    // A frame without a window draws nothing; skipping the renderer's call
    // then spares its buffer maps, which can wait for the device.
    ImDrawData* data = ImGui::GetDrawData();
    if (data && data->CmdListsCount > 0) {
        // Bound anew each frame, since the game may have left another target bound and ImGui's
        // renderer draws into whichever is current.
        c->render.d3d_context->OMSetRenderTargets(1, &c->render.render_target_view, nullptr);
        ImGui_ImplDX11_RenderDrawData(data);
    }
    u64 end = time_qpc(1000000);
    c->render.ui_render_us = end - render_start;
    c->render.ui_frame_us = end - start;
    ImGuiStyle& style = ImGui::GetStyle();
    // Checked after rendering, so a lower alpha set during this frame is raised for the next.
    if (style.Alpha < FRAME_ALPHA_MIN)
        style.Alpha = FRAME_ALPHA_MIN;
    if (c->settings.key_bindings[KEY_BINDING_OPTIONS] == 0)
        c->settings.key_bindings[KEY_BINDING_OPTIONS] = KEY_OPTIONS_FALLBACK;
    perf_histogram_add(&g_perf.overlay_frame, perf_clock() - start_ticks);
}
