// The font at start-up: font_load and the atlas build, as start-up and the
// renderer run them, beside the built-in font of the same run. First real
// fonts a player may use (DejaVu Sans, 6,253 glyphs, at the default and the
// largest size; Droid Sans Fallback, a CJK font of some 22,000 glyphs), and
// the glyph check that runs before the atlas is built from a file, alone.
// Then the slowest fonts a player can drop in: every made font of the font
// tests (tests/support/font_cases.h), taken or refused, and fonts that map
// more and more characters to one glyph of 32,000 points, up to the
// heaviest one the check still takes. Each row is the median and the
// slowest of its rounds, each round in a fresh ImGui context.
#include "bench.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "runtime/settings.h"
#include "support/font_cases.h"
#include "system/system_start.h"
#include "ui/appearance.h"
#include "ui/font_glyphs.h"

#include <imgui.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#define ROUNDS 9
// The made fonts: most are refused only once the check's budget is spent.
#define MADE_ROUNDS 5
#define NS_PER_MS 1e6
// A font of the size of DejaVu Sans is read once per start, while the game
// loads: a player should not feel it.
#define REAL_TARGET_MS 500.0
// No font, however made, may hold the start up for longer than this.
#define ANY_TARGET_MS 2000.0

static const wchar_t* const dejavu = L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf";
// Large real fonts, where the machine has them.
struct real_font {
    const char* name;
    const wchar_t* path;
    const char* package;
    int want; // LOAD_FILE, LOAD_BUILT_IN, or -1 where the check's budget decides
};
enum load_outcome { LOAD_FILE, LOAD_BUILT_IN, LOAD_FAILED };

static const real_font real_fonts[] = {
    {"WenQuanYi Micro Hei", L"Z:\\usr\\share\\fonts\\truetype\\wqy\\wqy-microhei.ttc", "fonts-wqy-microhei", -1},
    {"Noto Sans CJK", L"Z:\\usr\\share\\fonts\\opentype\\noto\\NotoSansCJK-Regular.ttc", "fonts-noto-cjk", -1},
    {"Noto Serif CJK Bold", L"Z:\\usr\\share\\fonts\\opentype\\noto\\NotoSerifCJK-Bold.ttc", "fonts-noto-cjk", -1},
    {"Droid Sans Fallback (no Latin)", L"Z:\\usr\\share\\fonts\\truetype\\droid\\DroidSansFallbackFull.ttf",
     "fonts-droid-fallback", LOAD_BUILT_IN},
};
static const ImWchar glyph_range[] = {1, 0xFFFF, 0};

struct timing {
    double median_ms, worst_ms;
};

template <typename Body> static timing rounds_of(int rounds, Body body)
{
    std::vector<double> ms;
    for (int r = 0; r < rounds; r++) {
        u64 start = time_qpc(1000000000);
        body();
        ms.push_back((double)(time_qpc(1000000000) - start) / NS_PER_MS);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// font_load in a fresh context, then the atlas built as the renderer builds
// it.
static load_outcome load_once()
{
    ImGui::CreateContext();
    ImFont* font = font_load();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    bool built_in = strcmp(font->ConfigData->Name, "ProggyClean.ttf, dynamic") == 0;
    ImGui::DestroyContext();
    return !pixels ? LOAD_FAILED : built_in ? LOAD_BUILT_IN : LOAD_FILE;
}

static std::vector<u8> file_bytes(const wchar_t* path)
{
    std::vector<u8> out;
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return out;
    LARGE_INTEGER size = {};
    GetFileSizeEx(f, &size);
    out.resize((size_t)size.QuadPart);
    DWORD n = 0;
    ReadFile(f, out.data(), (DWORD)out.size(), &n, nullptr);
    CloseHandle(f);
    return out;
}

static void file_put(const std::wstring& path, const std::vector<u8>& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
    CloseHandle(f);
}

struct bench_run {
    std::wstring path;
    double base_ms;
    double worst_real_ms;
    double worst_any_ms;
    bool ok;
};

// Times one font file; prints its row. want: the outcome the row expects,
// or -1 for either.
static load_outcome time_font(bench_run* run, const char* name, const std::vector<u8>& bytes, int rounds, int want,
                              bool real)
{
    file_put(run->path, bytes);
    load_outcome got = LOAD_FAILED;
    bool same = true;
    int taken = 0;
    timing t = rounds_of(rounds, [&] {
        load_outcome o = load_once();
        same &= o == got || got == LOAD_FAILED;
        got = o;
        taken += o == LOAD_FILE;
    });
    char word[32];
    if (got == LOAD_FAILED)
        snprintf(word, sizeof word, "FAILED");
    else if (same)
        snprintf(word, sizeof word, "%s", got == LOAD_FILE ? "taken" : "refused");
    else
        snprintf(word, sizeof word, "taken %d of %d", taken, rounds);
    printf("%-56s %8.1f ms %8.1f ms %6.1fx  %s\n", name, t.median_ms, t.worst_ms, t.worst_ms / run->base_ms, word);
    run->ok &= got != LOAD_FAILED && (want < 0 || (same && got == (load_outcome)want));
    if (real)
        run->worst_real_ms = std::max(run->worst_real_ms, t.worst_ms);
    run->worst_any_ms = std::max(run->worst_any_ms, t.worst_ms);
    return got;
}

int main()
{
    // The system's objects as the DLL makes them: the font load allocates
    // through the counted memory.
    dll_entry_attach(GetModuleHandleW(nullptr));
    system_objects_init();
    std::vector<u8> ttf = file_bytes(dejavu);
    if (ttf.empty()) {
        printf("font_load_bench: no DejaVuSans.ttf (fonts-dejavu-core)\n");
        return 1;
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"kelvra_font_bench";
    CreateDirectoryW(folder.c_str(), nullptr);
    bench_run run = {folder + L"\\" FONT_FILE_NAME, 0, 0, 0, true};
    DeleteFileW(run.path.c_str());
    g_core.addon_folder = folder.data();
    g_core.settings.font_size = 13;

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    printf("processors: %lu; %d rounds a row (%d for the made fonts); the ratio is the slowest round's to the "
           "baseline's median\n",
           info.dwNumberOfProcessors, ROUNDS, MADE_ROUNDS);
    printf("%-56s %11s %11s %7s\n", "", "median", "slowest", "ratio");
    timing base = rounds_of(ROUNDS, [&] { run.ok &= load_once() == LOAD_BUILT_IN; });
    run.base_ms = base.median_ms;
    printf("%-56s %8.1f ms %8.1f ms\n", "baseline: the built-in font, 13 px", base.median_ms, base.worst_ms);

    for (u32 size : {13u, (u32)FONT_SIZE_MAX}) {
        g_core.settings.font_size = size;
        char name[96];
        snprintf(name, sizeof name, "DejaVu Sans, %u px: font_load and atlas", size);
        time_font(&run, name, ttf, ROUNDS, LOAD_FILE, true);
        char why[160];
        timing measure = rounds_of(
            ROUNDS, [&] { run.ok &= font_glyphs_fit(ttf.data(), (u32)ttf.size(), size, glyph_range, why, sizeof why); });
        snprintf(name, sizeof name, "  of which the glyph check, %u px", size);
        printf("%-56s %8.1f ms %8.1f ms\n", name, measure.median_ms, measure.worst_ms);
    }
    g_core.settings.font_size = 13;
    for (const real_font& r : real_fonts) {
        std::vector<u8> bytes = file_bytes(r.path);
        char name[96];
        snprintf(name, sizeof name, "%s, 13 px: font_load and atlas", r.name);
        if (bytes.empty()) {
            printf("%-56s (absent: %s)\n", name, r.package);
            continue;
        }
        time_font(&run, name, bytes, ROUNDS, r.want, false);
        char why[160];
        timing measure = rounds_of(
            ROUNDS, [&] { font_glyphs_fit(bytes.data(), (u32)bytes.size(), 13, glyph_range, why, sizeof why); });
        printf("%-56s %8.1f ms %8.1f ms\n", "  of which the glyph check", measure.median_ms, measure.worst_ms);
    }

    std::vector<font_case> made = font_cases_crafted();
    for (const font_case& c : made)
        time_font(&run, ("made: " + c.name).c_str(), c.bytes, MADE_ROUNDS, c.taken ? LOAD_FILE : LOAD_BUILT_IN,
                  false);
    // The most glyphs an atlas holds, at the largest size.
    g_core.settings.font_size = FONT_SIZE_MAX;
    for (const font_case& c : made)
        if (c.name == "65534_glyphs") {
            char name[96];
            snprintf(name, sizeof name, "made: %s, %u px", c.name.c_str(), (u32)FONT_SIZE_MAX);
            time_font(&run, name, c.bytes, MADE_ROUNDS, -1, false);
        }
    g_core.settings.font_size = 13;
    // One glyph of 32,000 points for more and more characters: the check
    // takes the font until its work passes the budget. The heaviest one
    // taken, found by halving, is the slowest font a player can drop in.
    auto heavy_font = [](u32 chars) {
        font_spec f = font_basic(false);
        u16 g = font_add(&f, font_polygon(32000));
        for (u32 c = 0x100; c < 0x100 + chars; c++)
            f.map.push_back({c, g});
        return font_write(f);
    };
    u32 taken = 1, refused = 4096;
    file_put(run.path, heavy_font(taken));
    run.ok &= load_once() == LOAD_FILE;
    file_put(run.path, heavy_font(refused));
    run.ok &= load_once() == LOAD_BUILT_IN;
    while (refused - taken > 8) {
        u32 mid = (taken + refused) / 2;
        file_put(run.path, heavy_font(mid));
        (load_once() == LOAD_FILE ? taken : refused) = mid;
    }
    // The last one taken is at the edge of the budget, where a round may
    // go either way on a busy machine: a quarter less is mostly taken.
    char name[96];
    snprintf(name, sizeof name, "made: a 32,000-point glyph for %u characters", taken * 3 / 4);
    time_font(&run, name, heavy_font(taken * 3 / 4), MADE_ROUNDS, -1, false);
    snprintf(name, sizeof name, "made: a 32,000-point glyph for %u characters", refused);
    time_font(&run, name, heavy_font(refused), MADE_ROUNDS, -1, false);

    printf("target: DejaVu Sans's slowest load under %.0f ms: %s (%.1f ms)\n", REAL_TARGET_MS,
           bench_met(run.worst_real_ms < REAL_TARGET_MS), run.worst_real_ms);
    printf("target: any font adds under %.0f ms to the start: %s (slowest %.1f ms, %.1fx the baseline)\n",
           ANY_TARGET_MS, bench_met(run.worst_any_ms - run.base_ms < ANY_TARGET_MS), run.worst_any_ms,
           run.worst_any_ms / run.base_ms);
    DeleteFileW(run.path.c_str());
    RemoveDirectoryW(folder.c_str());
    g_core.addon_folder = nullptr;
    if (!run.ok)
        printf("font_load_bench: a load did not give the font asked for\n");
    return run.ok ? 0 : 1;
}
