// The frame driver's cost on the render thread, on a real swap chain of
// Wine's Direct3D 11 (under Xvfb): the wall time of core_on_present per
// frame with no window open and with the options window open, the render
// thread's CPU time over 1,000 frames against the same frames without the
// overlay (clear and Present only), and the share of core_on_present that
// the render step (ImGui::Render and the renderer's draw call) takes.
#include "runtime/dll_state.h"
#include "runtime/time.h"
#include "tests/support/overlay_world.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#define FRAMES 1000
#define WARM_FRAMES 60

// The render thread's user + kernel time in µs.
static u64 thread_cpu_us()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto us = [](FILETIME f) { return (((u64)f.dwHighDateTime << 32) | f.dwLowDateTime) / 10; };
    return us(kernel) + us(user);
}

struct run_result {
    double median_us, mean_us, render_median_us;
    u64 cpu_us;
};

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// FRAMES frames; with_overlay false runs the same frames without the frame
// driver (the baseline).
static run_result run(overlay_world& w, bool with_overlay)
{
    std::vector<double> present_us, render_us;
    for (u32 i = 0; i < WARM_FRAMES; i++)
        w.frame();
    u64 cpu_start = thread_cpu_us();
    for (u32 i = 0; i < FRAMES; i++) {
        w.pump();
        w.clear();
        if (with_overlay) {
            g_core.render.swap_chain = w.chain;
            u64 start = time_qpc(1000000000);
            core_on_present(&g_core);
            u64 end = time_qpc(1000000000);
            present_us.push_back((double)(end - start) / 1000.0);
            // The frame's own render step, as the driver measured it (0
            // while hidden).
            render_us.push_back((double)g_core.render.ui_render_us);
        }
        w.chain->Present(0, 0);
    }
    run_result out = {};
    out.cpu_us = thread_cpu_us() - cpu_start;
    if (!present_us.empty()) {
        double sum = 0;
        for (double v : present_us)
            sum += v;
        out.mean_us = sum / present_us.size();
        out.median_us = median(present_us);
    }
    if (!render_us.empty())
        out.render_median_us = median(render_us);
    return out;
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    overlay_world w;
    if (!w.make()) {
        printf("overlay_bench: no Direct3D 11 swap chain\n");
        return 1;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    panel* options = panel_find(&g_panels, "options");
    run_result baseline = run(w, false);
    options->visible = 0;
    run_result closed = run(w, true);
    options->visible = 1;
    run_result open = run(w, true);
    printf("processors: %lu, %d frames a run, 800 x 600\n", info.dwNumberOfProcessors, FRAMES);
    printf("%-44s %10s %10s %12s %12s\n", "", "median", "mean", "render step", "thread CPU");
    printf("%-44s %10s %10s %12s %9.1f ms\n", "baseline: clear and Present, no overlay", "-", "-", "-",
           baseline.cpu_us / 1000.0);
    const struct {
        const char* name;
        run_result* r;
    } rows[] = {{"core_on_present, no window open", &closed}, {"core_on_present, the options window open", &open}};
    for (auto& row : rows) {
        const run_result& r = *row.r;
        printf("%-44s %7.3f ms %7.3f ms %9.3f ms %9.1f ms\n", row.name, r.median_us / 1000.0, r.mean_us / 1000.0,
               r.render_median_us / 1000.0, r.cpu_us / 1000.0);
        printf("%-44s render step %.0f%% of the median; thread CPU %.2fx the baseline's\n", "",
               r.median_us > 0 ? 100.0 * r.render_median_us / r.median_us : 0.0,
               baseline.cpu_us ? (double)r.cpu_us / baseline.cpu_us : 0.0);
    }
    return 0;
}
