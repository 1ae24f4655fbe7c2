// The pattern scan of a synthetic 64 MB image of random bytes with every row
// of the table placed near its end: the work items one after another on one
// thread (their summed time), then game_attach with its work items on the
// thread pool, and the cores that makes. For scale, one row scanned by a
// plain compare at every address. Then one pass through a synthetic game
// site, without and with its hook (with and without xmm).
#include "bench.h"
#include "host/code_area.h"
#include "host/hook_handlers.h"
#include "host/pattern_table.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"

#include <cstring>

#define IMAGE_BYTES (64ull << 20)
// The rows go into the last megabyte, one 256-byte slot each.
#define ROWS_AT (IMAGE_BYTES - (1ull << 20))
#define SLOT_BYTES 256
#define ATTACH_TARGET_MS 100.0

static u64 sink;

static u64 slot(u32 row) { return ROWS_AT + row * SLOT_BYTES; }

static void put(u8* image, u64 at, const u8* bytes, u32 n)
{
    memcpy(image + at, bytes, n);
}

// Every row once (21/22 and 46/47 twice, row 60 ten times, row 63's seven
// value blocks), each function-start row's prologue below its match, and a
// non-zero word at each rel32 and copy target.
static void place_rows(u8* image)
{
    for (u32 row = 0; row < PATTERN_ROW_COUNT; row++) {
        const pattern_row_spec& s = pattern_row_specs[row];
        u64 match = slot(row) + 128;
        if (row == 63) {
            for (u32 i = 0; i < 7; i++) {
                u8 block[11] = {0xC7, 0x81, 0x10, 0x20, 0x30, (u8)(0x40 + i), 0, 0, 0, 0, 0x48};
                put(image, slot(row) + i * 16, block, sizeof block);
            }
        }
        if (row == 60) {
            for (u32 k = 1; k < 10; k++)
                put(image, slot(row) + 128 + k * SLOT_BYTES * 100, s.bytes, s.length);
        }
        put(image, match, s.bytes, s.length);
        if (s.kind == PATTERN_KIND_FUNCTION_START)
            put(image, match - 64, s.second, s.second_length);
        if ((s.kind == PATTERN_KIND_REL32 || s.kind == PATTERN_KIND_COPY) && row != 61 && row != 68) {
            u32 word = 0x01020304u + row;
            put(image, match + s.offset, (const u8*)&word, 4);
        }
    }
    image[slot(61) + 128 - 1] = 0x61;
}

// One row scanned by a plain compare at every address of the range.
static u64 naive_scan(const u8* image, const pattern_row_spec& s)
{
    for (u64 i = 0; i + 32 < IMAGE_BYTES; i++) {
        if (memcmp(image + i, s.bytes, s.length) == 0)
            return i;
    }
    return 0;
}

static double ms_since(u64 start_us)
{
    return (double)(time_qpc(1000000) - start_us) / 1000.0;
}

// A game function: sub rsp, 40 (the site's rsp 16-aligned with free bytes
// above), the site (lea rax, [rcx + 0x100]), add rsp, 40, ret.
static const u8 site_function[] = {0x48, 0x83, 0xEC, 0x28, 0x48, 0x8D, 0x81, 0x00, 0x01, 0x00,
                                   0x00, 0x48, 0x83, 0xC4, 0x28, 0xC3};
#define SITE_OFFSET 4
#define SITE_BYTES 7

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    message_log_init(&g_message_log);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    printf("processors: %lu\n", info.dwNumberOfProcessors);

    u8* image = (u8*)VirtualAlloc(nullptr, IMAGE_BYTES, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    xorshift96_reset();
    for (u64 i = 0; i < IMAGE_BYTES; i += 4) {
        u32 r = xorshift96();
        memcpy(image + i, &r, 4);
    }
    place_rows(image);
    g_core.hooks.code_start = (u64)image;
    g_core.hooks.code_size = IMAGE_BYTES;

    // game_attach first, on a thread pool that has not run yet, as at start-up:
    // the items on the pool, then the stubs and appliers.
    u32 error = 0;
    u8* arena = hook_arena_alloc(g_core.hooks.code_start, g_core.hooks.code_size, &error);
    hook_arena_fill(arena);
    g_core.hooks.hook_arena = arena;
    u64 start = time_qpc(1000000);
    game_attach(pattern_table_fill);
    double attach_ms = ms_since(start);
    printf("%-48s %10.1f ms (missing %u + %u nonessential)   target under %.0f ms: %s\n", "game_attach, cold",
           attach_ms, g_core.hooks.missing_patterns, g_core.hooks.missing_nonessential_patterns, ATTACH_TARGET_MS,
           bench_met(attach_ms < ATTACH_TARGET_MS));
    // The detours overwrote hook sites: the rows again, for the timings below.
    place_rows(image);

    // The work items one after another, each timed.
    pattern_row* table = (pattern_row*)mem_alloc(PATTERN_TABLE_ROOM * sizeof(pattern_row));
    u32 n = pattern_table_fill(table);
    volatile LONG done = 0;
    double items_ms = 0, slowest_ms = 0;
    u32 found = 0;
    for (u32 i = 0; i < n; i++) {
        pattern_scan_item* item = (pattern_scan_item*)mem_alloc(sizeof(pattern_scan_item));
        *item = {&table[i], g_core.hooks.code_start, g_core.hooks.code_size - 32, &done};
        start = time_qpc(1000000);
        pattern_scan_worker(item);
        double ms = ms_since(start);
        items_ms += ms;
        if (ms > slowest_ms)
            slowest_ms = ms;
        found += table[i].found;
    }
    mem_free(table);
    printf("%-48s %10.1f ms (%u/%u rows found, slowest item %.1f ms)\n", "70 work items, one after another",
           items_ms, found, n, slowest_ms);

    start = time_qpc(1000000);
    sink += naive_scan(image, pattern_row_specs[0]);
    double naive_ms = ms_since(start);
    printf("%-48s %10.1f ms (x70: %.0f ms)\n", "row 0 by a plain compare at every address", naive_ms, naive_ms * 70);

    // The items on the (now warm) thread pool alone, waited for without the
    // 50 ms steps.
    table = (pattern_row*)mem_alloc(PATTERN_TABLE_ROOM * sizeof(pattern_row));
    n = pattern_table_fill(table);
    done = 0;
    start = time_qpc(1000000);
    for (u32 i = 0; i < n; i++)
        pattern_scan_async(&table[i], &done);
    while ((u32)InterlockedCompareExchange(&done, 0, 0) < n)
        Sleep(0);
    double pool_ms = ms_since(start);
    mem_free(table);
    printf("%-48s %10.1f ms\n", "70 work items on the thread pool", pool_ms);

    // game_attach also holds the 50 ms wait steps and the appliers; the pool
    // alone shows the parallel scan.
    printf("%-48s %10.1f\n", "cores used (items one after another / pool)", items_ms / pool_ms);
    printf("%-48s %10.1f\n", "items one after another / game_attach", items_ms / attach_ms);
    printf("%-48s %10.2f\n", "game_attach, cold / items on the warm pool", attach_ms / pool_ms);

    // One pass through a game site.
    u8* code = (u8*)VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    u8* code_arena = hook_arena_alloc((u64)code, 65536, &error);
    hook_arena_fill(code_arena);
    const int rounds = 9, calls = 2000000;
    typedef u64 (*site_fn)(u64);
    double ns[3];
    for (u32 variant = 0; variant < 3; variant++) {
        u8* function = code + 256 * variant;
        memcpy(function, site_function, sizeof site_function);
        site_fn volatile call = (site_fn)function;
        if (variant > 0) {
            pattern_row row = {};
            row.found = 1;
            row.size = SITE_BYTES;
            row.target = (u64)function + SITE_OFFSET;
            row.end = row.target + SITE_BYTES;
            row.save_sse = variant == 2;
            g_core.hooks.hook_arena = code_arena + 1024 * variant;
            hook_stub_build(&row, hook_none, 0);
            pattern_apply_hook(&row, nullptr);
        }
        ns[variant] = bench_ns_per_call(rounds, calls, [call](int i) { sink += call((u64)i); });
    }
    bench_report("site pass, unhooked", ns[0]);
    bench_report("site pass, hooked (empty handler)", ns[1]);
    bench_report("site pass, hooked with xmm (empty handler)", ns[2]);
    printf("%-48s %10.1f ns\n", "hook cost per pass", ns[1] - ns[0]);
    return sink == 42 ? 1 : 0;
}
