// The whole DLL in a process of its own: a fresh game folder per case with
// fake_d3d11_caller.exe as the game, kelvra.dll under the name the case
// gives it, and the fakes beside it; the caller's output, the debug log and
// the fakes' call files tell what happened.
#include "support/proxy_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

#define RUN_DEADLINE_MS 120000

struct game_file {
    const wchar_t* from; // below the build folder
    const wchar_t* as;   // below the game folder
};

struct run_result {
    DWORD exit_code = ~0u;
    std::string output;
};

std::wstring build_folder() { return program_folder() + L"..\\"; }

std::string text_of(const std::wstring& path);

// Runs the game with the options and extra environment, returning its exit
// code and everything it printed. The output goes through a file: Wine may
// start helper processes that inherit the handle and outlive the game.
run_result game_run(const std::wstring& folder, const std::wstring& options, const wchar_t* loader_mode)
{
    run_result result;
    std::wstring output_path = folder + L".output.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        return result;

    SetEnvironmentVariableW(L"KELVRA_FAKE_LOADER", loader_mode);
    std::wstring command = L"\"" + folder + L"\\game.exe\" " + options;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                                  &startup, &process);
    SetEnvironmentVariableW(L"KELVRA_FAKE_LOADER", nullptr);
    CloseHandle(output);
    if (!started)
        return result;
    if (WaitForSingleObject(process.hProcess, RUN_DEADLINE_MS) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &result.exit_code);
    else
        TerminateProcess(process.hProcess, 3);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    result.output = text_of(output_path);
    return result;
}

// Read while others may still hold the file open for writing (a Wine helper
// that inherited the game's output handle).
std::string text_of(const std::wstring& path)
{
    std::string text;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n)
        text.append(buffer, n);
    CloseHandle(f);
    return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

struct live_case {
    const char* name;
    std::vector<game_file> files;
    const wchar_t* options;
    const wchar_t* loader_mode;
    // The caller's lines expected in its output.
    std::vector<const char*> output;
    // Lines expected in the debug log, and parts that must not be there.
    std::vector<const char*> log;
    std::vector<const char*> log_absent;
    // A fake's call file (below the game folder) and how its lines begin, in
    // order: all of them, or (calls_exact false) the first ones, more may
    // follow.
    const wchar_t* calls_file;
    std::vector<const char*> calls;
    bool calls_exact = true;
    // How many device creations reach the fake.
    u32 device_calls = 0;
};

const game_file system_as_d3d11 = {L"kelvra.dll", L"d3d11.dll"};

// Wine takes its load order from the environment only when it starts a
// program from outside; for the games this test starts, the run's prefix is
// told to prefer the game folder's d3d11.dll and dxgi.dll to its own.
#define GAME_OVERRIDES_KEY L"Software\\Wine\\AppDefaults\\game.exe\\DllOverrides"

struct game_overrides {
    bool made = false;
    game_overrides()
    {
        HKEY key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, GAME_OVERRIDES_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return;
        const wchar_t order[] = L"native,builtin";
        made = RegSetValueExW(key, L"d3d11", 0, REG_SZ, (const BYTE*)order, sizeof order) == ERROR_SUCCESS &&
               RegSetValueExW(key, L"dxgi", 0, REG_SZ, (const BYTE*)order, sizeof order) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    ~game_overrides() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\game.exe"); }
};

TEST(proxy_live, each_game_folder_starts_and_forwards_as_its_files_say)
{
    const std::vector<live_case> cases = {
        {"the system as d3d11.dll",
         {system_as_d3d11},
         L"",
         L"",
         {"device 0x00000000", "marker 9090909090909090"},
         {": info: as proxy "},
         {"chainloading", "error", "warning"},
         nullptr,
         {}},
        {"d3d11.dll with a chainload DLL",
         {system_as_d3d11, {L"tests\\fake_chainload.dll", L"d3d11_chainload.dll"}},
         L"",
         L"",
         {"device 0x00000000", "marker 9090909090909090"},
         {": info: as proxy ", ": info: chainloading active"},
         {"error"},
         L"d3d11_chainload.dll.calls.txt",
         // and what Wine's d3d11 asks of whichever module is named d3d11.dll
         {"D3D11CreateDevice"},
         false,
         2},
        {"the system as D3D11.dll never forwards to itself",
         {{L"kelvra.dll", L"D3D11.dll"}},
         L"--load D3D11.dll",
         L"",
         {"device 0x00000000"},
         {": info: as proxy "},
         {"error"},
         nullptr,
         {}},
        {"dxgi.dll with a chainload DLL, started by CreateDXGIFactory1",
         {{L"kelvra.dll", L"dxgi.dll"}, {L"tests\\fake_chainload.dll", L"dxgi_chainload.dll"}},
         L"--dxgi",
         L"",
         {"factory 0x00000000", "device 0x00000000", "marker 9090909090909090"},
         {": info: as proxy ", ": info: chainloading active"},
         {"error"},
         L"dxgi_chainload.dll.calls.txt",
         // the caller's call, then those Wine's d3d11 makes through the DXGI
         // library it finds loaded
         {"CreateDXGIFactory1", ""},
         false,
         0},
        {"a marker already set: a second copy, still forwarding",
         {system_as_d3d11},
         L"--marker 90",
         L"",
         {"device 0x00000000", "marker 9090909090909090"},
         {": error: client already modified"},
         {},
         nullptr,
         {}},
        {"other bytes at the marker: left alone, still forwarding",
         {system_as_d3d11},
         L"--marker 5a",
         L"",
         {"device 0x00000000", "marker 5a5a5a5a5a5a5a5a"},
         {": warning: client modification status unknown"},
         {},
         nullptr,
         {}},
        {"an outside loader playing GetAddonDef",
         {{L"tests\\fake_loader.dll", L"d3d11.dll"},
          {L"kelvra.dll", L"addons\\kelvra\\kelvra.dll"},
          {L"tests\\fake_chainload.dll", L"kelvra_chainload.dll"}},
         L"",
         L"addondef",
         {"device 0x00000000", "marker 9090909090909090"},
         {": info: as addon "},
         {"chainloading", "error"},
         L"d3d11.dll.calls.txt",
         {"load 1", "GetAddonDef fff71a4a 1 21d 7 3 1 1", "load_callback_returned", "D3D11CreateDevice",
          "D3D11CreateDevice"},
         true,
         2},
        {"an outside loader playing gw2addon_*",
         {{L"tests\\fake_loader.dll", L"d3d11.dll"}, {L"kelvra.dll", L"addons\\kelvra\\kelvra.dll"}},
         L"",
         L"gw2addon",
         {"device 0x00000000", "marker 9090909090909090"},
         {": info: as addon "},
         {"error"},
         L"d3d11.dll.calls.txt",
         {"load 1", "gw2addon_get_description 1 21d 1", "gw2addon_load 0",
          // enabling, then per event: two ids, its number, registering
          "api_id_of:D3D_wrapper_enable_event", "api_function_of", "api_enable d5 1", "api_enable da 1",
          "api_enable 100 2", "api_id_of:kelvra", "api_id_of:D3D9_PRE_SWC_Present", "api_event_number",
          "api_register 12e 5001", "api_id_of:kelvra", "api_id_of:D3D9_PRE_SWC_ResizeBuffers", "api_event_number",
          "api_register 12f 5001", "api_id_of:kelvra", "api_id_of:D3D9_POST_DXGI_CreateSwapChain",
          "api_event_number", "api_register 130 5001", "D3D11CreateDevice", "D3D11CreateDevice",
          "gw2addon_unload 0", "api_id_of:kelvra", "api_id_of:D3D9_PRE_SWC_Present", "api_event_number",
          "api_unregister 12e 5001", "api_id_of:kelvra", "api_id_of:D3D9_PRE_SWC_ResizeBuffers",
          "api_event_number", "api_unregister 12f 5001", "api_id_of:kelvra",
          "api_id_of:D3D9_POST_DXGI_CreateSwapChain", "api_event_number", "api_unregister 130 5001"},
         true,
         2},
    };

    game_overrides overrides;
    ASSERT_TRUE(overrides.made);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    u32 index = 0;
    for (const live_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring folder =
            std::wstring(temp) + L"kelvra_live_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(index++);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::create_directories(folder);
        ASSERT_TRUE(CopyFileW((build_folder() + L"tests\\fake_d3d11_caller.exe").c_str(),
                              (folder + L"\\game.exe").c_str(), FALSE));
        for (const game_file& f : c.files) {
            fs::path to = fs::path(folder) / f.as;
            fs::create_directories(to.parent_path());
            ASSERT_TRUE(CopyFileW((build_folder() + f.from).c_str(), to.c_str(), FALSE)) << fs::path(f.as).string();
        }

        run_result run = game_run(folder, c.options, c.loader_mode);
        EXPECT_EQ(run.exit_code, 0u) << run.output;
        std::vector<std::string> output = lines_of(run.output);
        for (const char* expected : c.output) {
            size_t found = 0;
            for (const std::string& line : output)
                found += line == expected;
            EXPECT_GT(found, 0u) << "no line \"" << expected << "\" in\n" << run.output;
        }
        std::string log = text_of(folder + L"\\addons\\kelvra\\kelvra.log");
        for (const char* expected : c.log)
            EXPECT_TRUE(contains(log, expected)) << expected << " not in\n" << log;
        // The caller is no game: the scan finds none of the game's patterns
        // and says so. Every other line must be free of what is absent.
        std::string unscanned;
        for (const std::string& line : lines_of(log))
            if (!contains(line, "couldn't find one or more"))
                unscanned += line + "\n";
        for (const char* absent : c.log_absent)
            EXPECT_FALSE(contains(unscanned, absent)) << absent << " in\n" << log;

        // A chainload loaded by an outside loader is never called.
        for (const game_file& f : c.files)
            if (wcsstr(f.as, L"_chainload.dll") && (!c.calls_file || !wcsstr(c.calls_file, f.as))) {
                EXPECT_FALSE(fs::exists(fs::path(folder) / (std::wstring(f.as) + L".calls.txt")));
            }
        if (c.calls_file) {
            std::string text = text_of(folder + L"\\" + c.calls_file);
            std::vector<std::string> calls = lines_of(text);
            if (c.calls_exact) {
                ASSERT_EQ(calls.size(), c.calls.size()) << text;
            } else {
                ASSERT_GE(calls.size(), c.calls.size()) << text;
            }
            for (size_t i = 0; i < c.calls.size(); i++)
                EXPECT_EQ(calls[i].rfind(c.calls[i], 0), 0u) << "line " << i << ": " << calls[i];
            // Each device creation reaches the fake with the caller's ten
            // arguments: no adapter, hardware, no module, no flags or feature
            // levels, SDK 7, three out-pointers (a 32-bit argument's upper
            // half is whatever the caller left there).
            u32 device_calls = 0;
            for (const std::string& line : calls) {
                if (line.rfind("D3D11CreateDevice ", 0) != 0)
                    continue;
                device_calls++;
                std::vector<u64> args;
                for (size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at + 1))
                    args.push_back(strtoull(line.c_str() + at + 1, nullptr, 16));
                ASSERT_EQ(args.size(), 10u) << line;
                EXPECT_EQ(args[0], 0u) << line;
                EXPECT_EQ((u32)args[1], 1u) << line;
                EXPECT_EQ(args[2], 0u) << line;
                EXPECT_EQ((u32)args[3], 0u) << line;
                EXPECT_EQ(args[4], 0u) << line;
                EXPECT_EQ((u32)args[5], 0u) << line;
                EXPECT_EQ((u32)args[6], 7u) << line;
                EXPECT_NE(args[7], 0u) << line;
            }
            EXPECT_EQ(device_calls, c.device_calls) << text;
        }
        fs::remove_all(folder, ignored);
        DeleteFileW((folder + L".output.txt").c_str());
    }
}

} // namespace
