// The stand-in game's executable mapped into a benchmark process (without
// its imports, so only its hook sites may be passed), and the registers a
// site's game code needs.
#pragma once

#include "runtime/types.h"
#include "standin/standin_abi.h"

#include <windows.h>

#include <string>

typedef u32 (*site_pass_fn)(u32 row, standin_regs* regs);

struct mapped_standin {
    const u8* base = nullptr;
    u32 size = 0;
    site_pass_fn site_pass = nullptr;
    const standin_label* labels = nullptr;
    u8* pass_object = nullptr;
    u64 pass_echo = 0;
};

inline std::wstring own_folder_parent()
{
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring p(path, n);
    p = p.substr(0, p.find_last_of(L"\\/"));
    return p.substr(0, p.find_last_of(L"\\/"));
}

// A fresh mapping: the executable copied under a name of its own.
inline mapped_standin standin_map(const wchar_t* name)
{
    mapped_standin s;
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring copy = std::wstring(temp, n) + L"kelvra_bench_" + std::to_wstring(GetCurrentProcessId()) + name;
    if (!CopyFileW((own_folder_parent() + L"\\kelvra_standin.exe").c_str(), copy.c_str(), FALSE))
        return s;
    HMODULE m = LoadLibraryExW(copy.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!m)
        return s;
    s.base = (const u8*)m;
    auto* nt = (const IMAGE_NT_HEADERS64*)(s.base + ((const IMAGE_DOS_HEADER*)s.base)->e_lfanew);
    s.size = nt->OptionalHeader.SizeOfImage;
    s.site_pass = (site_pass_fn)(void*)GetProcAddress(m, "standin_site_pass");
    s.labels = (const standin_label*)(void*)GetProcAddress(m, "standin_labels");
    s.pass_object = (u8*)(void*)GetProcAddress(m, "standin_pass_object");
    s.pass_echo = (u64)(void*)GetProcAddress(m, "standin_pass_echo");
    return s;
}

inline standin_regs regs_for(const mapped_standin& s, u32 row)
{
    standin_regs r = {};
    for (u32 i = 0; i < 16; i++) {
        r.gpr[i] = 0x1000 + i;
        if ((s.labels[row].pass_pointers >> i) & 1)
            r.gpr[i] = (u64)s.pass_object;
        if ((s.labels[row].pass_calls >> i) & 1)
            r.gpr[i] = s.pass_echo;
    }
    return r;
}

