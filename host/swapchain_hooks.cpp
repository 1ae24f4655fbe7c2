/*
 * Gets core_on_present run ahead of the game's Present by one of two routes and settles which one
 * is used. swapchain_hook_run first gives the game-side handler its chance; if present_seen is
 * still unset, it reads the function table from a dummy swap chain and puts hook_present into it.
 * The hooks run on the thread that calls Present while the run polls from its own, so the two
 * sides meet in g_core.render: present_seen ends the waits, swap_chain_hooked silences the
 * game-side handler, and saved_present holds the entry that hook_present passes the call on to.
 */
#include "host/swapchain_hooks.h"
#include "host/code_area.h"
#include "host/proxy.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/process_info.h"
#include "runtime/time.h"

#include <d3d11.h>
#include <cwchar>

swapchain_links_t swapchain_links;

typedef HRESULT(STDMETHODCALLTYPE* present_fn)(IDXGISwapChain*, UINT, UINT);
typedef HRESULT(STDMETHODCALLTYPE* resize_fn)(IDXGISwapChain*, UINT, UINT, UINT, DXGI_FORMAT, UINT);
typedef HRESULT(WINAPI* create_device_and_chain_fn)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT,
                                                    const D3D_FEATURE_LEVEL*, UINT, UINT,
                                                    const DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**,
                                                    ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);

#define CREATE_DEVICE_EXPORT "D3D11CreateDeviceAndSwapChain"
// The description's values the throw-away chain needs and nothing more.
#define DUMMY_FORMAT DXGI_FORMAT_R8G8B8A8_UNORM
#define DUMMY_USAGE DXGI_USAGE_RENDER_TARGET_OUTPUT
#define DUMMY_SDK_VERSION 7

static void links_sleep(u32 ms)
{
    if (swapchain_links.sleep)
        swapchain_links.sleep(ms);
    else
        sleep_ms(ms);
}

void hook_present_game(hook_context* context)
{
    // With the table hooked, the game's own Present call also ends in hook_present, so going on
    // here would run core_on_present twice for one frame.
    if (g_core.render.swap_chain_hooked)
        return;
    // Present is a COM method, so in the x64 calling convention its first argument, the swap chain
    // itself, is in rcx.
    g_core.render.swap_chain = (IDXGISwapChain*)context->rcx;
    if (swapchain_links.core_on_present)
        swapchain_links.core_on_present(&g_core);
}

HRESULT STDMETHODCALLTYPE hook_present(IDXGISwapChain* chain, UINT sync_interval, UINT flags)
{
    g_core.render.swap_chain = chain;
    if (swapchain_links.core_on_present)
        swapchain_links.core_on_present(&g_core);
    // The call goes through the saved pointer because chain->Present would read the replaced table
    // entry and enter this hook again without end.
    return ((present_fn)g_core.render.saved_present)(chain, sync_interval, flags);
}

HRESULT STDMETHODCALLTYPE hook_resize(IDXGISwapChain* chain, UINT buffers, UINT width, UINT height,
                                      DXGI_FORMAT format, UINT chain_flags)
{
    g_core.render.swap_chain = chain;
    // The callback has to come before the saved entry: ResizeBuffers fails while references to the
    // chain's back buffers are still held.
    if (swapchain_links.core_on_resize)
        swapchain_links.core_on_resize(&g_core);
    return ((resize_fn)g_core.render.saved_resize_buffers)(chain, buffers, width, height, format, chain_flags);
}

bool swapchain_class_check(const wchar_t* class_name)
{
    // The game's class name is the text searched and class_name the part looked for: "Gr_Window"
    // passes, while the full name with one more character at its end warns.
    if (wcsstr(SWAPCHAIN_GAME_CLASS, class_name))
        return false;
    debug_log_printf("warning: unexpected window class '%S'", class_name);
    return true;
}

// Step 4: the export of d3d11_target, else of the system directory's
// d3d11.dll. Null (with the line written) when neither has it.
static create_device_and_chain_fn create_function_find()
{
    HMODULE target = g_proxy.d3d11_target;
    auto create = target ? (create_device_and_chain_fn)(void*)GetProcAddress(target, CREATE_DEVICE_EXPORT) : nullptr;
    if (create)
        return create;
    debug_log_printf("warning: loaded d3d11 (0x%llX) missing export " CREATE_DEVICE_EXPORT ", defaulting to system",
                     (unsigned long long)(u64)target);
    wchar_t path[MAX_PATH + 16];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    HMODULE system = nullptr;
    // GetSystemDirectoryW returns 0 on failure and the needed size when the buffer is too short,
    // so only a result between the two is a usable length. The file name with its terminator takes
    // 11 of the 16 extra characters.
    if (n && n < MAX_PATH) {
        swprintf(path + n, 16, L"\\d3d11.dll");
        system = LoadLibraryExW(path, nullptr, 0);
    }
    if (!system) {
        debug_log_printf("error: failed to load system d3d11, aborting");
        return nullptr;
    }
    create = (create_device_and_chain_fn)(void*)GetProcAddress(system, CREATE_DEVICE_EXPORT);
    if (!create)
        debug_log_printf("error: loaded d3d11 (0x%llX) missing export " CREATE_DEVICE_EXPORT ", aborting",
                         (unsigned long long)(u64)system);
    return create;
}

// The throw-away window and its class go together on every path out.
static void dummy_window_remove(HWND window)
{
    // The window goes first, since a class cannot be unregistered while a window of it exists.
    if (window)
        DestroyWindow(window);
    UnregisterClassA(SWAPCHAIN_DUMMY_CLASS, GetModuleHandleA(nullptr));
}

// Steps 3 to 6: the function table shared by every swap chain of the
// implementation, or null.
static void** function_table_read()
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = SWAPCHAIN_DUMMY_CLASS;
    RegisterClassExA(&wc);
    HWND window = CreateWindowExA(0, SWAPCHAIN_DUMMY_CLASS, "", WS_DISABLED, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                  nullptr);
    create_device_and_chain_fn create = create_function_find();
    if (!create) {
        dummy_window_remove(window);
        return nullptr;
    }
    DXGI_SWAP_CHAIN_DESC d = {};
    d.BufferDesc.Format = DUMMY_FORMAT;
    d.SampleDesc.Count = 1;
    d.BufferUsage = DUMMY_USAGE;
    d.BufferCount = 1;
    d.OutputWindow = window;
    // The dummy window is created without WS_POPUP, so this gives 1, a windowed chain.
    d.Windowed = (GetWindowLongA(window, GWL_STYLE) & WS_POPUP) ? 0 : 1;
    d.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_11_1};
    IDXGISwapChain* chain = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    D3D_FEATURE_LEVEL level;
    HRESULT hr = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, DUMMY_SDK_VERSION, &d, &chain,
                        &device, &level, &context);
    void** table = nullptr;
    if (hr != 0)
        debug_log_printf("warning: failed to create swapchain: 0x%llX", (unsigned long long)(u32)hr);
    else if (chain)
        table = *(void***)chain;
    // S_FALSE may still hand out objects; a failure leaves nothing behind.
    if (chain)
        chain->Release();
    if (device)
        device->Release();
    if (context)
        context->Release();
    dummy_window_remove(window);
    return table;
}

u32 swapchain_hook_run(core* c)
{
    core_render* r = &c->render;
    // The wait has no time limit of its own, so it is entered only when both game hooks are in
    // place. It ends once a Present and a finished first frame have been seen, or when the frame
    // counter reaches 30.
    if (c->hooks.present_row_hooked && c->hooks.frame_hook_site &&
        __atomic_load_n(&c->clock.frame_counter, __ATOMIC_RELAXED) < SWAPCHAIN_WAIT_FRAMES) {
        while (!(__atomic_load_n(&r->present_seen, __ATOMIC_ACQUIRE) &&
                 __atomic_load_n(&c->first_frame_done, __ATOMIC_ACQUIRE)) &&
               __atomic_load_n(&c->clock.frame_counter, __ATOMIC_RELAXED) < SWAPCHAIN_WAIT_FRAMES)
            links_sleep(SWAPCHAIN_WAIT_STEP_MS);
    }
    // Only present_seen decides: 30 frames without a Present lead on to the table path.
    if (__atomic_load_n(&r->present_seen, __ATOMIC_ACQUIRE)) {
        if (swapchain_links.scan_extension_folders)
            swapchain_links.scan_extension_folders();
        return SWAPCHAIN_PATH_GAME;
    }

    // Extensions are not scanned from the folders on this path.
    void** table = function_table_read();
    if (!table)
        return SWAPCHAIN_PATH_FAILED;
    r->swap_chain_vtable = table;
    u32 sleeps = 0;
    // A Present seen here ends the sleeping but does not cancel the table hook. The count carries
    // over into the second wait: at most 5 seconds before the write and 25 more before the
    // warning.
    while (!__atomic_load_n(&r->present_seen, __ATOMIC_ACQUIRE) && sleeps < SWAPCHAIN_SLEEPS_BEFORE_HOOK) {
        links_sleep(SWAPCHAIN_PRESENT_SLEEP_MS);
        sleeps++;
    }
    // Flag first: from here the game-side handler stands back.
    __atomic_store_n(&r->swap_chain_hooked, (u16)1, __ATOMIC_RELEASE);
    // Must be set before the table is written, because the render thread can enter hook_present
    // right after the write and calls through this pointer.
    r->saved_present = table[SWAPCHAIN_ENTRY_PRESENT];
    void* hook = (void*)hook_present;
    mem_write_code(&hook, &table[SWAPCHAIN_ENTRY_PRESENT], sizeof hook);
    while (!__atomic_load_n(&r->present_seen, __ATOMIC_ACQUIRE)) {
        if (sleeps >= SWAPCHAIN_SLEEPS_BEFORE_WARNING) {
            // Reading the entry again tells a hook that was simply never called from one that
            // something else has overwritten.
            bool intact = __atomic_load_n(&table[SWAPCHAIN_ENTRY_PRESENT], __ATOMIC_RELAXED) == hook;
            debug_log_printf(intact ? "warning: present never called, hook ok"
                                    : "warning: present never called, hook was modified");
            break;
        }
        links_sleep(SWAPCHAIN_PRESENT_SLEEP_MS);
        sleeps++;
    }
    // Kept as it is: a name within the game's class name passes, since this
    // check only warns.
    wchar_t name[SWAPCHAIN_CLASS_CHARS + 1] = {};
    HWND game = find_process_window(GetCurrentProcessId());
    if (game)
        GetClassNameW(game, name, SWAPCHAIN_CLASS_CHARS);
    swapchain_class_check(name);
    return SWAPCHAIN_PATH_TABLE;
}

DWORD WINAPI swapchain_hook_thread(void*)
{
    swapchain_hook_run(&g_core);
    return 0;
}
