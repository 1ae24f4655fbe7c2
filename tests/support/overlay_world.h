// A game window with a real Direct3D 11 swap chain for the overlay's tests
// (frame driver, window procedure, icons, swap-chain hooks): the window's
// own procedure records what reaches the game, frames present through the
// frame driver the way the game-side hook calls it, and the back buffer can
// be read between the overlay's drawing and Present. Needs a display (the
// tests run under the private Xvfb). One world per test program: the frame
// driver's set-up runs once per process, as in the game.
#pragma once

#include "runtime/build_string.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/settings.h"
#include "system/system_start.h"
#include "ui/frame_driver.h"
#include "ui/imgui_context.h"
#include "ui/panel.h"

#include <d3d11.h>
#include <imgui.h>

#include <string>
#include <utility>
#include <vector>

#define OVERLAY_WORLD_W 800
#define OVERLAY_WORLD_H 600
#define OVERLAY_WORLD_CLASS L"kelvra_test_game"
// The clear colour of every frame, as it reads back (B8G8R8A8): 51, 102, 153.
#define OVERLAY_CLEAR_R 0.2f
#define OVERLAY_CLEAR_G 0.4f
#define OVERLAY_CLEAR_B 0.6f

struct overlay_pixel {
    u8 r, g, b, a;
};

struct overlay_world {
    HWND window = nullptr;
    IDXGISwapChain* chain = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    std::vector<std::pair<u32, u64>> reached; // (message, wparam) at the game's procedure
    bool recording = false;

    static overlay_world*& current()
    {
        static overlay_world* w = nullptr;
        return w;
    }

    static LRESULT CALLBACK game_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        overlay_world* w = current();
        if (w && w->recording)
            w->reached.push_back({message, (u64)wparam});
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // The system as core_init leaves it for drawing: the objects, the texts,
    // the build string, the ImGui context and the default settings; then
    // the window and its swap chain. Returns false when Direct3D failed.
    bool make()
    {
        current() = this;
        system_objects_init();
        core* c = &g_core;
        if (!c->lang_table) {
            c->lang_table = (const char**)mem_alloc(LANG_TABLE_SIZE * sizeof(char*));
            lang_defaults();
        }
        if (!c->build_string) {
            c->build_string = (char*)mem_alloc(BUILD_STRING_BYTES);
            build_string_make(c->build_string);
        }
        if (!c->extensions.extension_slots)
            c->extensions.extension_slots = (extension_slot*)mem_alloc(EXTENSION_SLOTS * EXTENSION_SLOT_BYTES);
        if (!ImGui::GetCurrentContext())
            imgui_context_make();
        ImGui::GetIO().IniFilename = nullptr;
        settings_load_main(L"Z:\\nonexistent\\kelvra.ini");
        c->init_done = 1;

        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = game_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = OVERLAY_WORLD_CLASS;
        RegisterClassExW(&wc);
        RECT r = {0, 0, OVERLAY_WORLD_W, OVERLAY_WORLD_H};
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        window = CreateWindowExW(0, OVERLAY_WORLD_CLASS, L"game", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                                 r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
        if (!window)
            return false;
        ShowWindow(window, SW_SHOWNORMAL);
        DXGI_SWAP_CHAIN_DESC d = {};
        d.BufferDesc.Width = OVERLAY_WORLD_W;
        d.BufferDesc.Height = OVERLAY_WORLD_H;
        d.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        d.SampleDesc.Count = 1;
        d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        d.BufferCount = 1;
        d.OutputWindow = window;
        d.Windowed = TRUE;
        d.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
        D3D_FEATURE_LEVEL level;
        HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                   D3D11_SDK_VERSION, &d, &chain, &device, &level, &context);
        return SUCCEEDED(hr) && chain;
    }

    void clear()
    {
        ID3D11Texture2D* back = nullptr;
        if (FAILED(chain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&back)))
            return;
        ID3D11RenderTargetView* view = nullptr;
        device->CreateRenderTargetView(back, nullptr, &view);
        static const float colour[4] = {OVERLAY_CLEAR_R, OVERLAY_CLEAR_G, OVERLAY_CLEAR_B, 1.0f};
        context->ClearRenderTargetView(view, colour);
        view->Release();
        back->Release();
    }

    // The window's messages, then a frame: clear, the overlay (as the
    // game-side Present hook calls it), an optional look at the back
    // buffer, Present.
    template <typename F> void frame(F&& look)
    {
        pump();
        clear();
        g_core.render.swap_chain = chain;
        core_on_present(&g_core);
        look();
        chain->Present(0, 0);
    }
    void frame()
    {
        frame([] {});
    }
    void frames(u32 n)
    {
        for (u32 i = 0; i < n; i++)
            frame();
    }

    void pump()
    {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    // The back buffer's pixel now (BGRA in memory), through a staging copy.
    overlay_pixel pixel(u32 x, u32 y)
    {
        overlay_pixel out = {};
        ID3D11Texture2D* back = nullptr;
        if (FAILED(chain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&back)))
            return out;
        out = texture_pixel(device, context, back, x, y);
        back->Release();
        return out;
    }

    static overlay_pixel texture_pixel(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture,
                                       u32 x, u32 y)
    {
        overlay_pixel out = {};
        D3D11_TEXTURE2D_DESC d;
        texture->GetDesc(&d);
        d.Usage = D3D11_USAGE_STAGING;
        d.BindFlags = 0;
        d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        d.MiscFlags = 0;
        ID3D11Texture2D* staging = nullptr;
        if (FAILED(device->CreateTexture2D(&d, nullptr, &staging)))
            return out;
        context->CopyResource(staging, texture);
        D3D11_MAPPED_SUBRESOURCE m;
        if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &m))) {
            const u8* p = (const u8*)m.pData + y * m.RowPitch + x * 4;
            out = {p[2], p[1], p[0], p[3]};
            context->Unmap(staging, 0);
        }
        staging->Release();
        return out;
    }

    // Sends one message to the window as the game's window thread gets it
    // and returns what reached the game's own procedure meanwhile.
    std::vector<std::pair<u32, u64>> send(u32 message, WPARAM wparam = 0, LPARAM lparam = 0)
    {
        reached.clear();
        recording = true;
        SendMessageW(window, message, wparam, lparam);
        recording = false;
        return reached;
    }
};

inline bool pixel_near(overlay_pixel p, int r, int g, int b, int tolerance)
{
    return abs(p.r - r) <= tolerance && abs(p.g - g) <= tolerance && abs(p.b - b) <= tolerance;
}
