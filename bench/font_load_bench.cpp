// The font at start-up: font_load and the atlas build, as start-up and the
// renderer run them, beside the built-in font of the same run. First real
// fonts a player may use (DejaVu Sans, 6,253 glyphs, at the default and the
// largest size; the large CJK fonts of Debian's font packages, where the
// machine has them, at the default size and the heaviest at the largest),
// and the glyph check that runs before the atlas is built from a file,
// alone, with the work it counts against its budget. Then the slowest fonts
// a player can drop in: every made font of the font tests
// (tests/support/font_cases.h), taken or refused, and four kinds of font
// that map more and more characters to one heavy glyph (32,000 points, a
// CFF program of many subroutine calls, a composite of many parts, a tall
// glyph of long lines at the largest size), each at the last count the
// check takes and the first it refuses. Each row is the median and the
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

#define ROUNDS 5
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

#define FONTS L"Z:\\usr\\share\\fonts\\"
static const real_font real_fonts[] = {
    {"WenQuanYi Micro Hei", FONTS L"truetype\\wqy\\wqy-microhei.ttc", "fonts-wqy-microhei", LOAD_FILE},
    {"WenQuanYi Zen Hei", FONTS L"truetype\\wqy\\wqy-zenhei.ttc", "fonts-wqy-zenhei", LOAD_FILE},
    {"Noto Sans CJK", FONTS L"opentype\\noto\\NotoSansCJK-Regular.ttc", "fonts-noto-cjk", LOAD_FILE},
    {"Noto Sans CJK Bold", FONTS L"opentype\\noto\\NotoSansCJK-Bold.ttc", "fonts-noto-cjk", LOAD_FILE},
    {"Noto Serif CJK", FONTS L"opentype\\noto\\NotoSerifCJK-Regular.ttc", "fonts-noto-cjk", LOAD_FILE},
    {"Noto Serif CJK Bold", FONTS L"opentype\\noto\\NotoSerifCJK-Bold.ttc", "fonts-noto-cjk", LOAD_FILE},
    {"AR PL UMing", FONTS L"truetype\\arphic\\uming.ttc", "fonts-arphic-uming", LOAD_FILE},
    {"AR PL UKai", FONTS L"truetype\\arphic\\ukai.ttc", "fonts-arphic-ukai", LOAD_FILE},
    {"AR PL Mingti2L Big5", FONTS L"truetype\\arphic-bsmi00lp\\bsmi00lp.ttf", "fonts-arphic-bsmi00lp", LOAD_FILE},
    {"AR PL KaitiM Big5", FONTS L"truetype\\arphic-bkai00mp\\bkai00mp.ttf", "fonts-arphic-bkai00mp", LOAD_FILE},
    {"AR PL SungtiL GB", FONTS L"truetype\\arphic-gbsn00lp\\gbsn00lp.ttf", "fonts-arphic-gbsn00lp", LOAD_FILE},
    {"AR PL KaitiM GB", FONTS L"truetype\\arphic-gkai00mp\\gkai00mp.ttf", "fonts-arphic-gkai00mp", LOAD_FILE},
    {"Droid Sans Fallback (no Latin)", FONTS L"truetype\\droid\\DroidSansFallbackFull.ttf", "fonts-droid-fallback",
     LOAD_BUILT_IN},
};
// The heaviest of them again at the largest size, where the budget decides.
static const wchar_t* const heaviest_real = FONTS L"opentype\\noto\\NotoSerifCJK-Bold.ttc";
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
                              bool real, timing* out = nullptr)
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
    if (out)
        *out = t;
    return got;
}

static bool fits(const std::vector<u8>& bytes, u32 size_px)
{
    char why[160];
    return font_glyphs_fit(bytes.data(), (u32)bytes.size(), size_px, glyph_range, why, sizeof why);
}

// A real font's row, and its glyph check's with the work it counts; a font
// the machine does not have is named with its package.
static void real_font_row(bench_run* run, const char* name, const wchar_t* path, const char* package, u32 size_px,
                          int want)
{
    std::vector<u8> bytes = file_bytes(path);
    if (bytes.empty()) {
        printf("%-56s (absent: %s)\n", name, package);
        return;
    }
    time_font(run, name, bytes, ROUNDS, want, false);
    char why[160];
    u64 work = 0;
    bool taken = false;
    timing measure = rounds_of(ROUNDS, [&] {
        taken = font_glyphs_fit(bytes.data(), (u32)bytes.size(), size_px, glyph_range, why, sizeof why, &work);
    });
    printf("%-56s %8.1f ms %8.1f ms         work %.1fM units, %.0f%% of the budget%s%s\n",
           "  of which the glyph check", measure.median_ms, measure.worst_ms, (double)work / 1e6,
           100.0 * (double)work / (double)FONT_WORK_MAX, taken ? "" : ": ", taken ? "" : why);
}

// Fonts of one heavy glyph (after the printable ASCII ones) for the first
// `chars` characters from U+0100.
struct heavy_kind {
    const char* name;
    u32 size_px;
    std::vector<u8> (*make)(u32 chars);
};

static std::vector<u8> heavy_font(font_spec f, const font_glyph_spec& glyph, u32 chars)
{
    u16 g = font_add(&f, glyph);
    for (u32 c = 0x100; c < 0x100 + chars; c++)
        f.map.push_back({c, g});
    return font_write(f);
}

static const heavy_kind heavy_kinds[] = {
    {"a 32,000-point glyph", 13, font_heavy_glyph},
    {"a CFF glyph of 25,000 subroutine calls", 13,
     [](u32 chars) {
         font_spec f = font_basic(true);
         font_subr_ladder(&f, 2, 25000);
         return heavy_font(f, font_calling_glyph(f.subrs.size()), chars);
     }},
    {"a composite of 1,000 parts", 13,
     [](u32 chars) {
         font_spec f = font_basic(false);
         return heavy_font(f, font_composite('A' - 0x20 + 1, 1000), chars);
     }},
    {"a tall glyph of 2,000 long lines", (u32)FONT_SIZE_MAX,
     [](u32 chars) {
         // 500 by 128 pixels at 40 px, every line from top to bottom.
         font_glyph_spec g;
         std::vector<font_point> c;
         for (u32 i = 0; i < 2000; i++)
             c.push_back({(i32)(i * 12500 / 2000), (i % 2) ? 3200 : 0});
         g.contours.push_back(c);
         return heavy_font(font_basic(false), g, chars);
     }},
};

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
        char name[96];
        snprintf(name, sizeof name, "%s, 13 px: font_load and atlas", r.name);
        real_font_row(&run, name, r.path, r.package, 13, r.want);
    }
    g_core.settings.font_size = FONT_SIZE_MAX;
    {
        char name[96];
        snprintf(name, sizeof name, "Noto Serif CJK Bold, %u px: font_load and atlas", (u32)FONT_SIZE_MAX);
        real_font_row(&run, name, heaviest_real, "fonts-noto-cjk", FONT_SIZE_MAX, -1);
    }
    g_core.settings.font_size = 13;

    std::vector<font_case> made = font_cases_crafted();
    timing distinct = {-1, -1};
    for (const font_case& c : made)
        time_font(&run, ("made: " + c.name).c_str(), c.bytes, MADE_ROUNDS, c.taken ? LOAD_FILE : LOAD_BUILT_IN,
                  false, c.name == FONT_CASE_DISTINCT_HEAVY_CFF ? &distinct : nullptr);
    // Every glyph of its own, each as heavy as FreeType lets a CFF program
    // be: the check must stop counting them once its budget is spent.
    printf("target: %u distinct CFF glyphs of 20 million steps add under %.0f ms: %s (slowest %.1f ms, %.1fx the "
           "baseline)\n",
           FONT_CASE_DISTINCT_HEAVY_GLYPHS, ANY_TARGET_MS,
           bench_met(distinct.worst_ms >= 0 && distinct.worst_ms - run.base_ms < ANY_TARGET_MS), distinct.worst_ms,
           distinct.worst_ms / run.base_ms);
    // The most glyphs an atlas holds, at the largest size.
    g_core.settings.font_size = FONT_SIZE_MAX;
    for (const font_case& c : made)
        if (c.name == "65534_glyphs") {
            char name[96];
            snprintf(name, sizeof name, "made: %s, %u px", c.name.c_str(), (u32)FONT_SIZE_MAX);
            time_font(&run, name, c.bytes, MADE_ROUNDS, -1, false);
        }
    // One heavy glyph for more and more characters: the check takes the
    // font until its work passes the budget. The last count taken and the
    // first refused, found by halving with the check alone (its verdict is
    // the same on every run), are the slowest fonts of the kind a player
    // can drop in.
    for (const heavy_kind& k : heavy_kinds) {
        g_core.settings.font_size = k.size_px;
        u32 taken = 0, refused = 0xFFFF - 0x100;
        if (fits(k.make(refused), k.size_px)) {
            printf("made: %s: a font for every character is taken\n", k.name);
            run.ok = false;
            continue;
        }
        while (refused - taken > 1) {
            u32 mid = (taken + refused) / 2;
            (fits(k.make(mid), k.size_px) ? taken : refused) = mid;
        }
        for (u32 chars : {taken, refused}) {
            char name[96];
            snprintf(name, sizeof name, "made: %s for %u characters, %u px", k.name, chars, k.size_px);
            if (chars)
                time_font(&run, name, k.make(chars), MADE_ROUNDS, chars == taken ? LOAD_FILE : LOAD_BUILT_IN, false);
        }
    }
    g_core.settings.font_size = 13;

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
