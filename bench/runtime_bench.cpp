// The message-log path and the APC round trip: the baseline of the two
// things every combat event pays for.
#include "bench.h"
#include "runtime/core.h"
#include "runtime/message_log.h"
#include "runtime/worker_threads.h"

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
