// The proxy exports' state for tests in the test program itself: a reset to
// "never started", a recorder in place of core_init, a synthetic game image
// for the double-load marker, and the chainload file of this program.
//
// In a test program the program is both the game and the DLL (test_main.cpp
// records it as the DLL's module), so the chainload DLL it looks for is
// "<program folder><program name>_chainload.dll".
#pragma once

#include "host/proxy.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"

#include <cstring>
#include <string>
#include <vector>

// What the start handed to core_init.
struct core_init_record {
    u32 calls;
    u32 marker_status;
    u32 result;          // what the recorder returns
    void (*during)();    // runs inside the call, after the slots are filled
};
inline core_init_record g_core_init_record;

inline u32 core_init_recorder(core* c, u32 marker_status)
{
    if (c != &g_core)
        return 0;
    g_core_init_record.calls++;
    g_core_init_record.marker_status = marker_status;
    if (g_core_init_record.during)
        g_core_init_record.during();
    return g_core_init_record.result;
}

// Three pages standing for a game image, the first its header page; the
// code range is the last two, as the DLL entry records it.
struct test_game_image {
    u8* base = nullptr;
    u64 saved_start = 0, saved_size = 0;

    test_game_image()
    {
        base = (u8*)VirtualAlloc(nullptr, 3 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        saved_start = g_dll.code_start;
        saved_size = g_dll.code_size;
        g_dll.code_start = (u64)base + 4096;
        g_dll.code_size = 2 * 4096;
        protect(PAGE_READONLY);
    }
    ~test_game_image()
    {
        g_dll.code_start = saved_start;
        g_dll.code_size = saved_size;
        VirtualFree(base, 0, MEM_RELEASE);
    }
    u8* end() const { return base + 3 * 4096; }
    u8* marker() const { return end() - MARKER_END_OFFSET; }
    DWORD protection() const
    {
        MEMORY_BASIC_INFORMATION info = {};
        VirtualQuery(marker(), &info, sizeof info);
        return info.Protect;
    }
    void protect(DWORD protection)
    {
        DWORD old;
        VirtualProtect(base, 3 * 4096, protection, &old);
    }
    void marker_put(const u8* bytes)
    {
        protect(PAGE_READWRITE);
        memcpy(marker(), bytes, 8);
        protect(PAGE_READONLY);
    }
};

// Back to "never started": no entry recorded, no target, empty slots, the
// recorder as core_init (returning 0 unless a test says otherwise).
inline void proxy_world_reset()
{
    g_dll.proxy_started = 0;
    g_dll.proxy_mode = 0;
    g_dll.proxy_dxgi_kind = 0;
    g_dll.proxy_entry_id = 0;
    g_dll.chainload_active = 0;
    g_proxy = proxy_state{};
    memset(proxy_forward_slots, 0, sizeof proxy_forward_slots);
    proxy_links = proxy_links_t{};
    proxy_links.core_init = core_init_recorder;
    g_core_init_record = core_init_record{};
}

inline std::wstring module_file(HMODULE module)
{
    wchar_t path[4096];
    DWORD n = GetModuleFileNameW(module, path, 4096);
    return std::wstring(path, n);
}

inline std::wstring program_folder()
{
    std::wstring path = module_file(nullptr);
    return path.substr(0, path.rfind(L'\\') + 1);
}

// "<program folder><program name>_chainload.dll".
inline std::wstring program_chainload_path()
{
    std::wstring path = module_file(nullptr);
    std::wstring name = path.substr(path.rfind(L'\\') + 1);
    return program_folder() + name.substr(0, name.find(L'.')) + L"_chainload.dll";
}

// A fake DLL the test CMake builds beside the test programs.
inline std::wstring fake_dll_path(const wchar_t* name)
{
    return program_folder() + name;
}

// Puts fake_chainload.dll in place as this program's chainload DLL. Returns
// false when it could not be copied.
inline bool program_chainload_install()
{
    return CopyFileW(fake_dll_path(L"fake_chainload.dll").c_str(), program_chainload_path().c_str(), FALSE) != 0;
}

// The lines of a fake DLL's call file; empty when there is none.
inline std::vector<std::string> fake_calls(HMODULE fake)
{
    std::wstring path = module_file(fake) + L".calls.txt";
    std::vector<std::string> lines;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return lines;
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n)
        text.append(buffer, n);
    CloseHandle(f);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

inline void fake_calls_clear(HMODULE fake)
{
    DeleteFileW((module_file(fake) + L".calls.txt").c_str());
}

inline std::wstring system_library_path(const wchar_t* name)
{
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir, n) + L"\\" + name;
}

inline bool same_path(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}
