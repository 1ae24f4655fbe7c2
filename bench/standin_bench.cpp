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
#include "standin_map.h"

#include <cstring>
#include <string>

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
