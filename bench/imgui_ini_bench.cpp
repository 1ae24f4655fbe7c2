// kelvra_imgui.ini as a session meets it: the load at start-up
// (imgui_ini_load into a fresh context made as start-up makes it), frames of
// the overlay's windows, and ImGui's save to the file (the one it makes 5 s
// after a window moved, on the render thread, and the one at game exit),
// for a player's usual file beside the worst files a player or another
// program can drop into the add-on folder: 1 MiB of short 64-column table
// sections, 1 MiB of tables with every field, 1 MiB of windows with the
// longest kept names, and the most the filter keeps of both at once. Each
// row gives the median and the 99th percentile of its loads (one a round)
// and saves (SAVES_PER_ROUND a round): ImGui's save is its formatting (what
// the file's contents decide), the save to the file adds the write the file
// system makes.
#include "bench.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "support/imgui_ini_files.h"
#include "system/system_start.h"
#include "ui/imgui_context.h"
#include "ui/imgui_ini.h"
#include "ui/panel.h"

#include <imgui.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#define ROUNDS 15
#define SAVES_PER_ROUND 20
#define NS_PER_MS 1e6
// A save runs inside a frame of the game: the player should not feel it.
#define SAVE_TARGET_MS 3.0
// The load runs once, while the game starts.
#define LOAD_TARGET_MS 100.0

struct timing {
    double median_ms, p99_ms, worst_ms;
};

static timing timing_of(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back()};
}

static double ms_since(u64 start)
{
    return (double)(time_qpc(1000000000) - start) / NS_PER_MS;
}

// The overlay's windows a session draws, where the file put them.
static void session_frame()
{
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    const char* windows[] = {"Options###options", "Self###dps", "Skills###skills", "Area Graphs###squad",
                             "Log###log", "Area Stats###chcli0"};
    for (const char* w : windows) {
        ImGui::Begin(w);
        ImGui::Text("%s", w);
        ImGui::End();
    }
    ImGui::Render();
}

struct session_figures {
    timing load, format, save;
    u64 saved_bytes;
};

// ROUNDS sessions over the file: each a fresh context, the load, two
// frames, then SAVES_PER_ROUND saves to saved8.
static session_figures sessions(const std::wstring& path, const std::string& saved8)
{
    std::vector<double> load, format, save;
    session_figures f = {};
    for (int r = 0; r < ROUNDS; r++) {
        ImGuiContext* context = imgui_context_make();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        u64 start = time_qpc(1000000000);
        imgui_ini_load(path.c_str(), &g_panels);
        load.push_back(ms_since(start));
        ImGui::GetIO().IniFilename = nullptr;
        session_frame();
        session_frame();
        for (int s = 0; s < SAVES_PER_ROUND; s++) {
            start = time_qpc(1000000000);
            ImGui::SaveIniSettingsToMemory();
            format.push_back(ms_since(start));
            start = time_qpc(1000000000);
            ImGui::SaveIniSettingsToDisk(saved8.c_str());
            save.push_back(ms_since(start));
        }
        size_t bytes = 0;
        ImGui::SaveIniSettingsToMemory(&bytes);
        f.saved_bytes = bytes;
        ImGui::DestroyContext(context);
    }
    f.load = timing_of(load);
    f.format = timing_of(format);
    f.save = timing_of(save);
    return f;
}

// The most the filter keeps: every window of the longest name, and tables
// of that many columns up to the columns kept, each field on each.
static std::string most_kept(u32 columns)
{
    std::string text;
    for (u32 i = 0; i < IMGUI_INI_MAX_WINDOWS; i++)
        text += imgui_ini_window_long(i);
    for (u32 i = 0; i < IMGUI_INI_MAX_TABLE_COLUMNS / columns && i < IMGUI_INI_MAX_TABLES; i++)
        text += imgui_ini_table_full(i, columns);
    return text;
}

static std::string most_kept_name(u32 columns)
{
    char name[96];
    snprintf(name, sizeof name, "the most kept: %u such windows, %u %u-column tables", IMGUI_INI_MAX_WINDOWS,
             std::min(IMGUI_INI_MAX_TABLE_COLUMNS / columns, (u32)IMGUI_INI_MAX_TABLES), columns);
    return name;
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    system_objects_init();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"kelvra_imgui_ini_bench";
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring path = folder + L"\\kelvra_imgui.ini";
    std::wstring saved = folder + L"\\saved_imgui.ini";
    std::string saved8(saved.begin(), saved.end());

    struct file_case {
        std::string name;
        std::string text;
    };
    std::string player = "[Window][Options###options]\nPos=900,600\nSize=520,640\nCollapsed=1\n\n"
                         "[Window][###chcli0]\nPos=100,200\nSize=400,300\nCollapsed=0\n\n"
                         "[Window][###bufftable0]\nPos=500,200\nSize=400,200\nCollapsed=0\n\n"
                         "[Window][###squad]\nPos=500,430\nSize=420,250\nCollapsed=0\n\n";
    std::vector<file_case> cases = {
        {"baseline: a player's file of 4 windows", player},
        {"1 MiB of short 64-column tables", imgui_ini_sections_up_to(imgui_ini_table_short, IMGUI_INI_MAX_BYTES)},
        {"1 MiB of 64-column tables, every field",
         imgui_ini_sections_up_to([](u32 n) { return imgui_ini_table_full(n, 64); }, IMGUI_INI_MAX_BYTES)},
        {"1 MiB of windows of the longest kept name",
         imgui_ini_sections_up_to(imgui_ini_window_long, IMGUI_INI_MAX_BYTES)},
        {most_kept_name(64), most_kept(64)},
        {most_kept_name(8), most_kept(8)},
    };

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    printf("processors: %lu, %d rounds a row, %d saves a round; ms, median / 99th percentile\n",
           info.dwNumberOfProcessors, ROUNDS, SAVES_PER_ROUND);
    printf("each row's target: a save under a few ms, ImGui's save's 99th percentile under %.0f ms\n",
           SAVE_TARGET_MS);
    printf("%-52s %6s %16s %16s %17s %6s\n", "", "file", "load", "ImGui's save", "save to the file", "saved");
    session_figures base = {};
    double slowest_load = 0.0;
    bool saved_loads = true, saves_met = true;
    for (size_t i = 0; i < cases.size(); i++) {
        const file_case& c = cases[i];
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n = 0;
        WriteFile(f, c.text.data(), (DWORD)c.text.size(), &n, nullptr);
        CloseHandle(f);
        session_figures s = sessions(path, saved8);
        if (i == 0)
            base = s;
        slowest_load = std::max(slowest_load, s.load.worst_ms);
        saved_loads &= s.saved_bytes <= IMGUI_INI_MAX_BYTES;
        bool met = s.format.p99_ms < SAVE_TARGET_MS;
        saves_met &= met;
        printf("%-52s %5zuK %6.2f / %6.2f %6.3f / %6.3f %7.3f / %6.2f %5lluK  %4.0fx  %s\n", c.name.c_str(),
               c.text.size() / 1024, s.load.median_ms, s.load.p99_ms, s.format.median_ms, s.format.p99_ms,
               s.save.median_ms, s.save.p99_ms, (unsigned long long)s.saved_bytes / 1024,
               s.format.median_ms / base.format.median_ms, bench_met(met));
    }
    // The write is the file system's, the same for the baseline's file of
    // a few hundred bytes on a busy machine.
    printf("(Nx: ImGui's save, median, to the baseline's; the save to the file adds the file system's write, "
           "%.2f ms median for the baseline)\n",
           base.save.median_ms);
    printf("target: every save of every file under a few ms (ImGui's save's 99th percentile under %.0f ms): %s\n",
           SAVE_TARGET_MS, bench_met(saves_met));
    printf("target: the slowest load under %.0f ms: %s\n", LOAD_TARGET_MS, bench_met(slowest_load < LOAD_TARGET_MS));
    printf("target: every save within the %u bytes the next start loads: %s\n", IMGUI_INI_MAX_BYTES,
           bench_met(saved_loads));
    DeleteFileW(path.c_str());
    DeleteFileW(saved.c_str());
    RemoveDirectoryW(folder.c_str());
    return 0;
}
