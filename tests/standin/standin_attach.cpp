// A d3d11.dll for the stand-in's live tests: on the first
// D3D11CreateDeviceAndSwapChain it runs the system's pattern table over the
// game executable (code range, hook arena, 0xCC fill, game_attach), then
// forwards to the system library. It does no more of the system's start-up,
// so its handlers are its own: each does nothing, except that a file
// "standin_attach_corrupt.txt" beside the game names a row whose handler
// changes rbx, the way a broken stub would.
//
// After the scan it calls a few game functions through the system's
// gateways (the stand-in's thunks into its world, and the level functions
// row 60 found) and writes what they gave to "standin_attach_calls.txt".
//
// Wine's own d3d11 has its DXGI look up the layer functions in the module
// called d3d11.dll, which is this one: those are forwarded as well.
#include "host/code_area.h"
#include "host/game_calls.h"
#include "host/hook_handlers.h"
#include "host/pattern_table.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

typedef HRESULT(WINAPI* create_device_and_chain_fn)(void*, UINT, HMODULE, UINT, const void*, UINT, UINT,
                                                    const void*, void**, void**, void*, void**);

u32 corrupt_row = 0xFFFFFFFFu;

void handler_none(hook_context*) {}

void handler_corrupt(hook_context* c)
{
    c->rbx += 1;
}

// The game folder: the executable's path up to its last backslash.
std::wstring game_folder()
{
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    path[n] = 0;
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

void corrupt_row_read()
{
    std::wstring name = game_folder() + L"standin_attach_corrupt.txt";
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    char text[16] = {};
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    corrupt_row = (u32)strtoul(text, nullptr, 10);
}

void calls_write()
{
    u64 current = 0, average = 0;
    u64 pinged = game_call_ping(&current, &average);
    char text[256];
    int n = snprintf(text, sizeof text, "level 0 50 %llu\nlevel 3 1 %llu\nlevel 0 101 %llu\nbuild %u\nframerate %u\n"
                     "ping %llu %llu %llu\n",
                     (unsigned long long)game_call_level_table(0, 50), (unsigned long long)game_call_level_table(3, 1),
                     (unsigned long long)game_call_level_table(0, 101), game_call_build_id(),
                     game_call_framerate(4, 3), (unsigned long long)pinged, (unsigned long long)current,
                     (unsigned long long)average);
    std::wstring name = game_folder() + L"standin_attach_calls.txt";
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text, (DWORD)n, &written, nullptr);
    CloseHandle(file);
}

void attach_once()
{
    static LONG attached;
    if (InterlockedExchange(&attached, 1))
        return;
    corrupt_row_read();
    for (u32 row = 0; row < HOOK_ROW_COUNT; row++)
        hook_handlers[row] = row == corrupt_row ? handler_corrupt : handler_none;
    g_core.hooks.code_start = g_dll.code_start;
    g_core.hooks.code_size = g_dll.code_size;
    u32 error = 0;
    u8* arena = hook_arena_alloc(g_core.hooks.code_start, g_core.hooks.code_size, &error);
    if (!arena)
        return;
    hook_arena_fill(arena);
    g_core.hooks.hook_arena = arena;
    game_attach(pattern_table_fill);
    calls_write();
}

// A function of the system library, by name.
FARPROC system_function(const char* name)
{
    static HMODULE system = [] {
        wchar_t folder[MAX_PATH + 1];
        UINT n = GetSystemDirectoryW(folder, MAX_PATH);
        folder[n] = 0;
        std::wstring path = std::wstring(folder) + L"\\d3d11.dll";
        return LoadLibraryW(path.c_str());
    }();
    return system ? GetProcAddress(system, name) : nullptr;
}

typedef HRESULT(WINAPI* register_layers_fn)(const void*, UINT);
typedef SIZE_T(WINAPI* layered_size_fn)(const void*, UINT);
typedef HRESULT(WINAPI* create_layered_fn)(const void*, UINT, const void*, REFIID, void**);
typedef HRESULT(WINAPI* core_create_fn)(void*, void*, UINT, const void*, UINT, void**);

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        dll_entry_attach(instance);
    return TRUE;
}

extern "C" HRESULT WINAPI D3D11CreateDeviceAndSwapChain(void* adapter, UINT driver, HMODULE software, UINT flags,
                                                        const void* levels, UINT level_count, UINT sdk,
                                                        const void* desc, void** chain, void** device, void* level,
                                                        void** context)
{
    attach_once();
    auto create = (create_device_and_chain_fn)(void*)system_function("D3D11CreateDeviceAndSwapChain");
    if (!create)
        return E_NOTIMPL;
    return create(adapter, driver, software, flags, levels, level_count, sdk, desc, chain, device, level, context);
}

extern "C" HRESULT WINAPI D3D11CoreRegisterLayers(const void* layers, UINT count)
{
    auto f = (register_layers_fn)(void*)system_function("D3D11CoreRegisterLayers");
    return f ? f(layers, count) : E_NOTIMPL;
}

extern "C" SIZE_T WINAPI D3D11CoreGetLayeredDeviceSize(const void* layers, UINT count)
{
    auto f = (layered_size_fn)(void*)system_function("D3D11CoreGetLayeredDeviceSize");
    return f ? f(layers, count) : 0;
}

extern "C" HRESULT WINAPI D3D11CoreCreateLayeredDevice(const void* layers, UINT count, const void* args, REFIID iid,
                                                       void** device)
{
    auto f = (create_layered_fn)(void*)system_function("D3D11CoreCreateLayeredDevice");
    return f ? f(layers, count, args, iid, device) : E_NOTIMPL;
}

extern "C" HRESULT WINAPI D3D11CoreCreateDevice(void* factory, void* adapter, UINT flags, const void* levels,
                                                UINT level_count, void** device)
{
    auto f = (core_create_fn)(void*)system_function("D3D11CoreCreateDevice");
    return f ? f(factory, adapter, flags, levels, level_count, device) : E_NOTIMPL;
}
