// The cost of guarded access on the path that does not fault, beside the
// unguarded forms: mem_copy_guarded of 4 and 64 bytes against memcpy, and one
// gateway call against a plain call through a function pointer. Also the
// cost of one fault on a silent thread (no log lines), for scale.
#include "bench.h"
#include "crash/exception_filter.h"
#include "host/game_addresses.h"
#include "host/game_calls.h"
#include "host/guard.h"

#include <cstring>

// Kept out of line and behind volatile pointers so the compiler cannot fold
// the work away.
static u64 game_build_value(u64, u64, u64, u64)
{
    return 20240627;
}
static u64 (*volatile plain_target)(u64, u64, u64, u64) = game_build_value;
static void* (*volatile plain_memcpy)(void*, const void*, size_t) = memcpy;

alignas(64) static u8 source[64];
alignas(64) static u8 destination[64];
static u64 sink; // read at the end, so no result is thrown away

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    memset(source, 0x5A, sizeof source);
    g_core.hooks.game_addresses[GAME_ADDR_BUILD_ID] = (u64)game_build_value;
    u8* unreadable = (u8*)VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    thread_faults_silent_set(1);

    const int rounds = 9, calls = 2000000;
    bench_report("mem_copy_guarded, 4 bytes",
                 bench_ns_per_call(rounds, calls, [](int) { sink += mem_copy_guarded(source, 4, destination); }));
    bench_report("memcpy, 4 bytes", bench_ns_per_call(rounds, calls, [](int) {
                     sink += (u64)plain_memcpy(destination, source, 4) & 1;
                 }));
    bench_report("mem_copy_guarded, 64 bytes",
                 bench_ns_per_call(rounds, calls, [](int) { sink += mem_copy_guarded(source, 64, destination); }));
    bench_report("memcpy, 64 bytes", bench_ns_per_call(rounds, calls, [](int) {
                     sink += (u64)plain_memcpy(destination, source, 64) & 1;
                 }));
    bench_report("gateway call (game_call_build_id)",
                 bench_ns_per_call(rounds, calls, [](int) { sink += game_call_build_id(); }));
    bench_report("plain call through a function pointer",
                 bench_ns_per_call(rounds, calls, [](int) { sink += plain_target(0, 0, 0, 0); }));
    bench_report("faulting copy on a silent thread", bench_ns_per_call(rounds, 20000, [unreadable](int) {
                     sink += mem_copy_guarded(unreadable, 8, destination);
                 }));
    return sink == 42 ? 1 : 0;
}
