// The stand-in game's image in the benchmark process: the pattern table's
// scan of it (game_attach, every row, callbacks, appliers and hooks), and
// the cost of passing a site through its hook against the same site
// without it. The handlers are empty, so the difference is the stub's.
#include "bench.h"
#include "host/code_area.h"
#include "host/hook_handlers.h"
#include "host/pattern_table.h"
#include "runtime/core.h"
#include "standin/standin_abi.h"

#include <cstring>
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

static std::wstring own_folder_parent()
{
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring p(path, n);
    p = p.substr(0, p.find_last_of(L"\\/"));
    return p.substr(0, p.find_last_of(L"\\/"));
}

// A fresh mapping: the executable copied under a name of its own.
static mapped_standin standin_map(const wchar_t* name)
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

static standin_regs regs_for(const mapped_standin& s, u32 row)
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

static void handler_none(hook_context*) {}

static const u32 timed_rows[] = {26, 27, 28};
static const char* const timed_names[] = {"row 26 (frame start)", "row 27 (frame end)", "row 28 (xmm saved)"};

static double pass_ns(const mapped_standin& s, u32 row)
{
    standin_regs template_regs = regs_for(s, row);
    return bench_ns_per_call(9, 200000, [&](int) {
        standin_regs r = template_regs;
        s.site_pass(row, &r);
    });
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    mapped_standin plain = standin_map(L"_plain.exe");
    mapped_standin hooked = standin_map(L"_hooked.exe");
    if (!plain.site_pass || !hooked.site_pass) {
        printf("the stand-in game could not be mapped\n");
        return 1;
    }

    // The scan of the stand-in's whole image.
    for (u32 row = 0; row < HOOK_ROW_COUNT; row++)
        hook_handlers[row] = handler_none;
    g_core.hooks.code_start = (u64)hooked.base + 4096;
    g_core.hooks.code_size = hooked.size - 4096;
    u32 error = 0;
    u8* arena = hook_arena_alloc(g_core.hooks.code_start, g_core.hooks.code_size, &error);
    if (!arena) {
        printf("no hook arena: error %u\n", error);
        return 1;
    }
    hook_arena_fill(arena);
    g_core.hooks.hook_arena = arena;
    u64 start = time_qpc(1000000);
    game_attach(pattern_table_fill);
    u64 end = time_qpc(1000000);
    printf("%-48s %10.3f ms (image of %u KiB, %u missing, %lu processors)\n", "game_attach over the stand-in",
           (double)(end - start) / 1000.0, hooked.size / 1024, g_core.hooks.missing_patterns,
           (unsigned long)info.dwNumberOfProcessors);

    for (u32 i = 0; i < sizeof timed_rows / sizeof timed_rows[0]; i++) {
        double without = pass_ns(plain, timed_rows[i]);
        double with = pass_ns(hooked, timed_rows[i]);
        char name[96];
        snprintf(name, sizeof name, "site pass %s, no hook", timed_names[i]);
        bench_report(name, without);
        snprintf(name, sizeof name, "site pass %s, hooked", timed_names[i]);
        bench_report(name, with);
        printf("%-48s %10.2f x\n", "  hooked / not hooked", with / without);
    }
    return 0;
}
