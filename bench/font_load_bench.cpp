// The font at start-up: font_load and the atlas build, as start-up and the
// renderer run them, for a large TrueType font in the add-on folder (DejaVu
// Sans, 6,253 glyphs) at the default and at the largest size, beside the
// built-in font of the same run; and the glyph measure that runs before
// the atlas is built from a file, alone. Each row is the median and the
// slowest of its rounds, each round in a fresh ImGui context.
#include "bench.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "runtime/settings.h"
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
#define NS_PER_MS 1e6
// The font is read once per start, while the game loads: a player should
// not feel it.
#define TARGET_MS 500.0

static const wchar_t* const dejavu = L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf";
static const ImWchar glyph_range[] = {1, 0xFFFF, 0};

struct timing {
    double median_ms, worst_ms;
};

template <typename Body> static timing rounds_of(Body body)
{
    std::vector<double> ms;
    for (int r = 0; r < ROUNDS; r++) {
        u64 start = time_qpc(1000000000);
        body();
        ms.push_back((double)(time_qpc(1000000000) - start) / NS_PER_MS);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// font_load in a fresh context, then the atlas built as the renderer builds
// it; false when the font is not the one asked for.
static bool load_once(bool want_file)
{
    ImGui::CreateContext();
    ImFont* font = font_load();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    bool built_in = strcmp(font->ConfigData->Name, "ProggyClean.ttf, dynamic") == 0;
    ImGui::DestroyContext();
    return pixels && built_in != want_file;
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
    std::wstring path = folder + L"\\" FONT_FILE_NAME;
    DeleteFileW(path.c_str());
    g_core.addon_folder = folder.data();
    g_core.settings.font_size = 13;

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    printf("processors: %lu, %d rounds a row\n", info.dwNumberOfProcessors, ROUNDS);
    printf("%-52s %10s %10s\n", "", "median", "slowest");
    bool ok = true;
    timing base = rounds_of([&] { ok &= load_once(false); });
    printf("%-52s %7.1f ms %7.1f ms\n", "baseline: the built-in font, 13 px", base.median_ms, base.worst_ms);

    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, ttf.data(), (DWORD)ttf.size(), &n, nullptr);
    CloseHandle(f);
    timing worst = {};
    for (u32 size : {13u, (u32)FONT_SIZE_MAX}) {
        g_core.settings.font_size = size;
        char why[160];
        timing measure = rounds_of(
            [&] { ok &= font_glyphs_fit(ttf.data(), (u32)ttf.size(), size, glyph_range, why, sizeof why); });
        timing load = rounds_of([&] { ok &= load_once(true); });
        char name[80];
        snprintf(name, sizeof name, "DejaVu Sans file, %u px: font_load and atlas", size);
        printf("%-52s %7.1f ms %7.1f ms  (%.1fx the baseline's median)\n", name, load.median_ms, load.worst_ms,
               load.median_ms / base.median_ms);
        snprintf(name, sizeof name, "  of which the glyph measure, %u px", size);
        printf("%-52s %7.1f ms %7.1f ms\n", name, measure.median_ms, measure.worst_ms);
        worst.worst_ms = std::max(worst.worst_ms, load.worst_ms);
    }
    printf("target: the slowest file load under %.0f ms: %s\n", TARGET_MS,
           worst.worst_ms < TARGET_MS ? "met" : "not met");
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
    g_core.addon_folder = nullptr;
    if (!ok)
        printf("font_load_bench: a load did not give the font asked for\n");
    return ok ? 0 : 1;
}
