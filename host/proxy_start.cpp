// The forwarding targets and the one-time start (host/proxy.h).
#include "host/proxy.h"
#include "crash/exception_filter.h"
#include "host/code_area.h"
#include "host/swapchain_hooks.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "runtime/memory.h"
#include "runtime/module_path.h"
#include "runtime/time.h"

#include <mmsystem.h>

#include <cstring>
#include <cwchar>

void* proxy_forward_slots[PROXY_SLOT_COUNT];
proxy_state g_proxy;
proxy_links_t proxy_links;

const char* const proxy_slot_names[PROXY_SLOT_COUNT] = {
#define PROXY_STARTER(name, library) #name,
#define PROXY_PLAIN(name, library) #name,
#include "host/proxy_names.h"
#undef PROXY_STARTER
#undef PROXY_PLAIN
};

const proxy_library proxy_slot_libraries[PROXY_SLOT_COUNT] = {
#define PROXY_STARTER(name, library) PROXY_LIBRARY_##library,
#define PROXY_PLAIN(name, library) PROXY_LIBRARY_##library,
#include "host/proxy_names.h"
#undef PROXY_STARTER
#undef PROXY_PLAIN
};

#define CHAINLOAD_SUFFIX L"_chainload.dll"

// A new text of at most count characters of text.
static wchar_t* text_copy_w(const wchar_t* text, size_t count)
{
    auto* copy = (wchar_t*)mem_alloc((count + 1) * sizeof(wchar_t));
    wmemcpy(copy, text, count);
    copy[count] = 0;
    return copy;
}

// The system directory, however long (a new text).
static wchar_t* system_dir_get()
{
    UINT need = GetSystemDirectoryW(nullptr, 0);
    auto* dir = (wchar_t*)mem_alloc(((size_t)need + 1) * sizeof(wchar_t));
    UINT n = need ? GetSystemDirectoryW(dir, need + 1) : 0;
    if (n == 0 || n > need)
        dir[0] = 0;
    return dir;
}

wchar_t* proxy_target_path(const wchar_t* own_base, const wchar_t* library, const wchar_t* system_dir)
{
    size_t chars = wcslen(system_dir) + wcslen(library) + 8;
    auto* path = (wchar_t*)mem_alloc(chars * sizeof(wchar_t));
    if (_wcsicmp(own_base, library) == 0)
        swprintf(path, chars, L"%ls\\%ls.dll", system_dir, library);
    else
        swprintf(path, chars, L"%ls.dll", library);
    return path;
}

static HMODULE library_load_not_own(const wchar_t* path, HMODULE own_module)
{
    HMODULE module = LoadLibraryW(path);
    if (module && module == own_module) {
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

HMODULE proxy_target_load(const wchar_t* own_base, const wchar_t* library, const wchar_t* system_dir,
                          HMODULE own_module)
{
    wchar_t* path = proxy_target_path(own_base, library, system_dir);
    HMODULE module = library_load_not_own(path, own_module);
    mem_free(path);
    if (module || _wcsicmp(own_base, library) == 0)
        return module;
    // The bare name found this DLL itself (loaded under that name in another
    // spelling), or nothing: the system's own file.
    wchar_t* system_path = proxy_target_path(library, library, system_dir);
    module = library_load_not_own(system_path, own_module);
    mem_free(system_path);
    return module;
}

void proxy_load_targets()
{
    HMODULE own = g_dll.module_handle;
    wchar_t* own_path = module_path_get(own);
    const wchar_t* own_file = own_path ? path_file_part(own_path) : L"";
    wchar_t* base = text_copy_w(own_file, wcscspn(own_file, L"."));

    // Never unloaded while forwarding: a bare-name load to raise the count
    // may find another file of that name, so the module holding this code
    // is pinned by address.
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       (LPCWSTR)(void*)&proxy_load_targets, &pinned);

    wchar_t* game_path = module_path_get(nullptr);
    size_t folder_chars = game_path ? (size_t)(path_file_part(game_path) - game_path) : 0;
    size_t chainload_chars = folder_chars + wcslen(base) + wcslen(CHAINLOAD_SUFFIX) + 1;
    auto* chainload_path = (wchar_t*)mem_alloc(chainload_chars * sizeof(wchar_t));
    if (folder_chars)
        wmemcpy(chainload_path, game_path, folder_chars);
    swprintf(chainload_path + folder_chars, chainload_chars - folder_chars, L"%ls%ls", base, CHAINLOAD_SUFFIX);

    // A later start loads again: the first load may have come from a plain
    // forwarder, before the starter that decides the chainload's place.
    g_proxy.d3d11_target = nullptr;
    g_proxy.dxgi_target = nullptr;
    g_dll.chainload_active = 1;
    HMODULE chainload = library_load_not_own(chainload_path, own);
    if (!chainload)
        g_dll.chainload_active = 0;
    else if (g_dll.proxy_mode == PROXY_MODE_D3D11)
        g_proxy.d3d11_target = chainload;
    else if (g_dll.proxy_dxgi_kind)
        g_proxy.dxgi_target = chainload;
    else
        g_dll.chainload_active = 0; // started by a loader: loaded, forwards nothing

    wchar_t* system_dir = system_dir_get();
    if (!g_proxy.d3d11_target)
        g_proxy.d3d11_target = proxy_target_load(base, L"d3d11", system_dir, own);
    if (!g_proxy.dxgi_target)
        g_proxy.dxgi_target = proxy_target_load(base, L"dxgi", system_dir, own);
    mem_free(system_dir);
    mem_free(chainload_path);
    mem_free(game_path);
    mem_free(base);
    mem_free(own_path);

    if (!g_proxy.d3d11_target || !g_proxy.dxgi_target) {
        MessageBoxA(nullptr, PROXY_MISSING_TEXT, nullptr, 0);
        ExitProcess(0);
    }
}

void proxy_resolve_exports()
{
    for (u32 i = 0; i < PROXY_SLOT_COUNT; i++) {
        HMODULE target = proxy_slot_libraries[i] == PROXY_LIBRARY_D3D11 ? g_proxy.d3d11_target : g_proxy.dxgi_target;
        void* function = (void*)GetProcAddress(target, proxy_slot_names[i]);
        __atomic_store_n(&proxy_forward_slots[i], function, __ATOMIC_RELEASE);
    }
}

// Under the loader lock.
static void targets_load_locked()
{
    proxy_load_targets();
    proxy_resolve_exports();
    __atomic_store_n(&g_proxy.targets_loaded, 1, __ATOMIC_RELEASE);
}

void proxy_targets_ensure()
{
    if (__atomic_load_n(&g_proxy.targets_loaded, __ATOMIC_ACQUIRE))
        return;
    cs_enter(&g_dll.loader_lock);
    if (!g_proxy.targets_loaded)
        targets_load_locked();
    cs_leave(&g_dll.loader_lock);
}

void proxy_start_once(const proxy_entry* entry)
{
    // Once started, no lock: the loader lock also serialises stack traces
    // and extension loading, which a graphics call must not wait for. The
    // slots were filled before the flag was set.
    if (__atomic_load_n(&g_dll.proxy_started, __ATOMIC_ACQUIRE))
        return;
    cs_enter(&g_dll.loader_lock);
    if (g_dll.proxy_started) {
        cs_leave(&g_dll.loader_lock);
        return;
    }
    if (entry->mode)
        g_dll.proxy_mode = entry->mode;
    if (entry->dxgi_kind)
        g_dll.proxy_dxgi_kind = entry->dxgi_kind;
    if (entry->entry_id)
        g_dll.proxy_entry_id = entry->entry_id;
    targets_load_locked();
    __atomic_store_n(&g_dll.proxy_started, 1, __ATOMIC_RELEASE);
    cs_leave(&g_dll.loader_lock);
    // Outside the lock: a starter called meanwhile on another thread
    // forwards at once instead of waiting for the whole start-up.
    proxy_start();
}

u64 addon_load()
{
    static const proxy_entry loader = {0, PROXY_MODE_LOADER, 0};
    proxy_start_once(&loader);
    return 0;
}

u32 proxy_marker_check(u64 code_start, u64 code_size)
{
    if (!code_start || code_size < MARKER_END_OFFSET)
        return MARKER_STATUS_UNKNOWN;
    auto* marker = (u64*)(code_start + code_size - MARKER_END_OFFSET);
    u64 seen;
    memcpy(&seen, marker, sizeof seen);
    if (seen == MARKER_SET_VALUE)
        return MARKER_STATUS_TAKEN;
    if (seen != 0)
        return MARKER_STATUS_UNKNOWN;
    // Source and destination the same: only the protection changes.
    if (!mem_write_code(marker, marker, sizeof *marker))
        return MARKER_STATUS_UNKNOWN;
    u64 before = (u64)InterlockedCompareExchange64((volatile LONG64*)marker, (LONG64)MARKER_SET_VALUE, 0);
    if (before == 0)
        return MARKER_STATUS_CLAIMED;
    return before == MARKER_SET_VALUE ? MARKER_STATUS_TAKEN : MARKER_STATUS_UNKNOWN;
}

void proxy_start()
{
    g_dll.start_time = timeGetTime();
    time_resolve_native();
    time_resolution_finest();
    invalid_parameter_handler_install();
    u32 marker_status = proxy_marker_check(g_dll.code_start, g_dll.code_size);
    u32 running = proxy_links.core_init ? proxy_links.core_init(core_get(), marker_status) : 0;
    if (!running)
        return;
    // Nothing keeps or waits for the thread.
    HANDLE thread = CreateThread(nullptr, 0, swapchain_hook_thread, nullptr, 0, nullptr);
    if (thread)
        CloseHandle(thread);
}
