// The cost of guarded access on the path that does not fault, beside the
// unguarded forms: mem_copy_guarded of 4 and 64 bytes against memcpy, and one
// gateway call against a plain call through a function pointer. Also the
// cost of one fault on a silent thread (no log lines), for scale.
//
// Each figure is the median of several runs, in ns per call.
#include "crash/exception_filter.h"
#include "host/dll_state.h"
#include "host/game_addresses.h"
#include "host/game_calls.h"
#include "host/guard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#define RUNS 9
#define CALLS 2000000
#define FAULT_CALLS 20000

static u64 qpc()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (u64)t.QuadPart;
}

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
static u64 sink;
static u8* unreadable;

typedef void (*bench_body)(u32 calls);

static void copy4_guarded(u32 n)
{
    for (u32 i = 0; i < n; i++)
        sink += mem_copy_guarded(source, 4, destination);
}
static void copy4_plain(u32 n)
{
    for (u32 i = 0; i < n; i++)
        sink += (u64)plain_memcpy(destination, source, 4) & 1;
}
static void copy64_guarded(u32 n)
{
    for (u32 i = 0; i < n; i++)
        sink += mem_copy_guarded(source, 64, destination);
}
static void copy64_plain(u32 n)
{
    for (u32 i = 0; i < n; i++)
        sink += (u64)plain_memcpy(destination, source, 64) & 1;
}
static void gateway(u32 n)
{
    for (u32 i = 0; i < n; i++)
        sink += game_call_build_id();
}
static void plain_call(u32 n)
{
    for (u32 i = 0; i < n; i++)
        sink += plain_target(0, 0, 0, 0);
}
static void fault_silent(u32 n)
{
    for (u32 i = 0; i < n; i++)
        sink += mem_copy_guarded(unreadable, 8, destination);
}

static double median_ns(bench_body body, u32 calls)
{
    double period = 0;
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    period = 1e9 / (double)f.QuadPart;
    std::vector<double> runs;
    body(calls / 10); // warm up
    for (int r = 0; r < RUNS; r++) {
        u64 t0 = qpc();
        body(calls);
        runs.push_back((double)(qpc() - t0) * period / calls);
    }
    std::sort(runs.begin(), runs.end());
    return runs[RUNS / 2];
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    memset(source, 0x5A, sizeof source);
    g_core.game_addresses[GAME_ADDR_BUILD_ID] = (u64)game_build_value;
    unreadable = (u8*)VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    thread_faults_silent_set(1);

    struct {
        const char* name;
        bench_body body;
        u32 calls;
    } rows[] = {
        {"mem_copy_guarded 4 bytes", copy4_guarded, CALLS},
        {"memcpy 4 bytes", copy4_plain, CALLS},
        {"mem_copy_guarded 64 bytes", copy64_guarded, CALLS},
        {"memcpy 64 bytes", copy64_plain, CALLS},
        {"gateway game_call_build_id", gateway, CALLS},
        {"plain call through a pointer", plain_call, CALLS},
        {"faulting copy, silent thread", fault_silent, FAULT_CALLS},
    };
    printf("%-32s %12s\n", "operation", "ns per call");
    for (auto& row : rows)
        printf("%-32s %12.1f\n", row.name, median_ns(row.body, row.calls));
    return sink == 42 ? 1 : 0;
}
