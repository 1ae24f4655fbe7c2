// kelvra_imgui.ini as a session meets it: the load at start-up
// (imgui_ini_load into a fresh context made as start-up makes it), frames of
// the overlay's windows, and ImGui's save to the file (the one it makes 5 s
// after a window moved, on the render thread, and the one at game exit),
// for a player's usual file beside the worst files a player or another
// program can drop into the add-on folder: 1 MiB of short 64-column table
// sections, 1 MiB of tables with every field, 1 MiB of windows with the
// longest kept names, and the most the filter keeps of both at once. Each
// row is the median and the slowest of its rounds: ImGui's save is its
// formatting (what the file's contents decide), the save to the file adds
// the write the file system makes.
#include "bench.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "system/system_start.h"
#include "ui/imgui_context.h"
#include "ui/imgui_ini.h"
#include "ui/panel.h"

#include <imgui.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#define ROUNDS 15
#define SAVES_PER_ROUND 5
#define NS_PER_MS 1e6
// A save runs inside a frame of the game: the player should not feel it.
#define SAVE_TARGET_MS 3.0
// The load runs once, while the game starts.
#define LOAD_TARGET_MS 100.0

struct timing {
    double median_ms, worst_ms;
};

static timing timing_of(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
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

static std::string sections_up_to(const std::function<std::string(u32)>& section, size_t bytes)
{
    std::string text;
    for (u32 i = 0;; i++) {
        std::string s = section(i);
        if (text.size() + s.size() > bytes)
            return text;
        text += s;
    }
}

static std::string table_short(u32 n)
{
    char s[64];
    snprintf(s, sizeof s, "[Table][0x%08X,64]\nColumn 0 Width=1\n", 0x10000000u + n);
    return s;
}

// A table of that many columns with every field ImGui reads on each.
static std::string table_full(u32 n, u32 columns)
{
    char s[96];
    snprintf(s, sizeof s, "[Table][0x%08X,%u]\nRefScale=13.3333\n", 0x20000000u + n, columns);
    std::string t = s;
    for (u32 c = 0; c < columns; c++) {
        snprintf(s, sizeof s, "Column %u UserID=0x%08X Weight=-999999.9999 Visible=1 Order=%u Sort=%u^\n", c,
                 0xFFFFFF00u + c, columns - 1 - c, c);
        t += s;
    }
    return t;
}

static std::string table_full_64(u32 n)
{
    return table_full(n, 64);
}

// A window of the longest name the filter keeps, at the farthest corner.
static std::string window_long(u32 n)
{
    char id[16];
    snprintf(id, sizeof id, "%08u", n);
    return "[Window][###" + std::string(IMGUI_INI_MAX_NAME_BYTES - 11, 'n') + id +
           "]\nPos=-32768,-32768\nSize=-32768,-32768\nCollapsed=1\n";
}

// The most the filter keeps: every window of the longest name, and tables
// of that many columns up to the columns kept, each field on each.
static std::string most_kept(u32 columns)
{
    std::string text;
    for (u32 i = 0; i < IMGUI_INI_MAX_WINDOWS; i++)
        text += window_long(i);
    for (u32 i = 0; i < IMGUI_INI_MAX_TABLE_COLUMNS / columns && i < IMGUI_INI_MAX_TABLES; i++)
        text += table_full(i, columns);
    return text;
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
        const char* name;
        std::string text;
    };
    std::string player = "[Window][Options###options]\nPos=900,600\nSize=520,640\nCollapsed=1\n\n"
                         "[Window][###chcli0]\nPos=100,200\nSize=400,300\nCollapsed=0\n\n"
                         "[Window][###bufftable0]\nPos=500,200\nSize=400,200\nCollapsed=0\n\n"
                         "[Window][###squad]\nPos=500,430\nSize=420,250\nCollapsed=0\n\n";
    std::vector<file_case> cases = {
        {"baseline: a player's file of 4 windows", player},
        {"1 MiB of short 64-column tables", sections_up_to(table_short, IMGUI_INI_MAX_BYTES)},
        {"1 MiB of 64-column tables, every field", sections_up_to(table_full_64, IMGUI_INI_MAX_BYTES)},
        {"1 MiB of windows of the longest kept name", sections_up_to(window_long, IMGUI_INI_MAX_BYTES)},
        {"the most kept: 128 such windows, 8 such tables", most_kept(64)},
        {"the most kept: 128 such windows, 64 8-column tables", most_kept(8)},
    };

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    printf("processors: %lu, %d rounds a row, %d saves a round; ms, median / slowest\n", info.dwNumberOfProcessors,
           ROUNDS, SAVES_PER_ROUND);
    printf("%-52s %6s %17s %17s %17s %7s\n", "", "file", "load", "ImGui's save", "save to the file", "saved");
    session_figures base = {}, worst = {};
    bool saved_loads = true;
    for (size_t i = 0; i < cases.size(); i++) {
        const file_case& c = cases[i];
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n = 0;
        WriteFile(f, c.text.data(), (DWORD)c.text.size(), &n, nullptr);
        CloseHandle(f);
        session_figures s = sessions(path, saved8);
        if (i == 0)
            base = s;
        else if (s.format.worst_ms > worst.format.worst_ms)
            worst = s;
        worst.load.worst_ms = std::max(worst.load.worst_ms, s.load.worst_ms);
        saved_loads &= s.saved_bytes <= IMGUI_INI_MAX_BYTES;
        printf("%-52s %5zuK %7.2f / %6.2f %7.3f / %6.3f %7.3f / %6.2f %6lluK\n", c.name, c.text.size() / 1024,
               s.load.median_ms, s.load.worst_ms, s.format.median_ms, s.format.worst_ms, s.save.median_ms,
               s.save.worst_ms, (unsigned long long)s.saved_bytes / 1024);
    }
    // The file's write is the file system's: its slowest is the baseline's
    // as much as any file's on a busy machine.
    printf("the costliest file beside the baseline: ImGui's save %.1fx, the save to the file %.1fx (median), "
           "its slowest %.1f ms against %.1f ms\n",
           worst.format.median_ms / base.format.median_ms, worst.save.median_ms / base.save.median_ms,
           worst.save.worst_ms, base.save.worst_ms);
    printf("target: ImGui's save of the costliest file, slowest, under %.0f ms: %s\n", SAVE_TARGET_MS,
           bench_met(worst.format.worst_ms < SAVE_TARGET_MS));
    printf("target: its save to the file, median, under %.0f ms: %s\n", SAVE_TARGET_MS,
           bench_met(worst.save.median_ms < SAVE_TARGET_MS));
    printf("target: the slowest load under %.0f ms: %s\n", LOAD_TARGET_MS,
           bench_met(worst.load.worst_ms < LOAD_TARGET_MS));
    printf("target: every save within the %u bytes the next start loads: %s\n", IMGUI_INI_MAX_BYTES,
           bench_met(saved_loads));
    DeleteFileW(path.c_str());
    DeleteFileW(saved.c_str());
    RemoveDirectoryW(folder.c_str());
    return 0;
}
