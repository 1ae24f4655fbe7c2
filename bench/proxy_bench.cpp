// What the proxy adds to a graphics call once the system has started: a plain
// forwarder (one load, test and jump) and a started starter (the one-time
// start's lock, then a call with all its arguments), against the same
// function called through a pointer.
#include "bench.h"
#include "host/proxy.h"

extern "C" u64 proxy_D3DKMTPresent();

static u64 real_function(u64 a, u64 b, u64, u64, u64, u64, u64, u64, u64, u64)
{
    return a + b;
}
typedef u64 (*call10_fn)(u64, u64, u64, u64, u64, u64, u64, u64, u64, u64);
static call10_fn volatile direct = real_function;
static call10_fn volatile through_forwarder = (call10_fn)(void*)proxy_D3DKMTPresent;
static u64 sink;

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    // As after a start: the slots hold the real functions.
    g_dll.proxy_started = 1;
    g_proxy.targets_loaded = 1;
    proxy_forward_slots[PROXY_SLOT_D3DKMTPresent] = (void*)real_function;
    proxy_forward_slots[PROXY_SLOT_D3D11CreateDevice] = (void*)real_function;

    const int rounds = 9, calls = 2000000;
    bench_report("direct call through a pointer, 10 arguments",
                 bench_ns_per_call(rounds, calls, [](int i) { sink += direct(i, 1, 2, 3, 4, 5, 6, 7, 8, 9); }));
    bench_report("plain forwarder, 10 arguments", bench_ns_per_call(rounds, calls, [](int i) {
                     sink += through_forwarder(i, 1, 2, 3, 4, 5, 6, 7, 8, 9);
                 }));
    bench_report("started starter (D3D11CreateDevice)", bench_ns_per_call(rounds, calls, [](int i) {
                     sink += (u32)proxy_D3D11CreateDevice(i, 1, 2, 3, 4, 5, 6, 7, 8, 9);
                 }));
    return sink == 42 ? 1 : 0;
}
