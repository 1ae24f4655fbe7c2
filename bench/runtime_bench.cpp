// The message-log path and the APC round trip: the baseline of the two
// things every combat event pays for; and the clock every event is stamped
// with, beside the raw 32-bit timer it extends.
#include "bench.h"
#include "runtime/core.h"
#include "runtime/message_log.h"
#include "runtime/worker_threads.h"

#include <mmsystem.h>

#include <thread>
#include <vector>

// Volatile sinks keep the compiler from dropping the reads.
static volatile u64 clock_sink;

// ns per call of read on each of threads threads at once (the median of
// their own medians).
template <typename Read> double clock_ns_on_threads(u32 threads, Read read)
{
    std::vector<double> each(threads);
    std::vector<std::thread> running;
    for (u32 t = 0; t < threads; t++)
        running.emplace_back([&each, t, read] {
            each[t] = bench_ns_per_call(9, 200000, [read](int) { clock_sink = read(); });
        });
    for (auto& r : running)
        r.join();
    std::sort(each.begin(), each.end());
    return each[threads / 2];
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    time_resolve_native();
    message_log_init(&g_message_log);
    g_message_log.log_to_file = 0;

    double log_ns = bench_ns_per_call(9, 20000, [](int i) {
        log_add(&g_message_log, LOG_CHANNEL_AREA,
                "<c=#%s>%s</c> hit <c=#%s>%s</c> with %s for %d", "FFFF60", "Ally Name", "FF6060",
                "Foe Name", "Skill Name", 1000 + i);
    });
    bench_report("log_add, combat line on channel 2", log_ns);

    auto raw = [] { return (u64)timeGetTime(); };
    auto counted = [] { return time_now_ms(); };
    bench_report("timeGetTime (baseline), 1 thread", clock_ns_on_threads(1, raw));
    bench_report("time_now_ms, 1 thread", clock_ns_on_threads(1, counted));
    bench_report("timeGetTime (baseline), 8 threads at once", clock_ns_on_threads(8, raw));
    bench_report("time_now_ms, 8 threads at once", clock_ns_on_threads(8, counted));

    worker_threads_start(nullptr);
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    double apc_ns = bench_ns_per_call(9, 2000, [done](int) {
        apc_queue([](ULONG_PTR event) { SetEvent((HANDLE)event); }, (ULONG_PTR)done);
        WaitForSingleObject(done, INFINITE);
    });
    bench_report("APC round trip (queue, run, signal back)", apc_ns);
    core_stop(&g_core);
    return 0;
}
