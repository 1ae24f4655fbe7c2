// The whole DLL in a game of its own: a fresh game folder per case in the
// build tree, with the stand-in game (kelvra_standin.exe and its world) as
// the game, kelvra.dll under the name the case gives it and the fakes beside
// it; the game's output lines and modules, the debug log and the fakes' call
// files tell what happened. One case keeps fake_d3d11_caller.exe as the game,
// for what the stand-in cannot do: load its graphics library by another
// spelling of its name.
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

// The build folder, without "..", ending in a backslash.
std::wstring build_folder()
{
    std::wstring relative = program_folder() + L"..\\";
    wchar_t full[4096];
    DWORD n = GetFullPathNameW(relative.c_str(), 4096, full, nullptr);
    return std::wstring(full, n);
}

std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end()); // the build tree's paths are ASCII
}

bool same_text(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

// Whether the line is the pattern, where "*" stands for any run of digits.
bool line_matches(const std::string& line, const char* pattern)
{
    size_t at = 0;
    for (const char* p = pattern; *p; p++) {
        if (*p == '*') {
            size_t digits = at;
            while (digits < line.size() && isdigit((unsigned char)line[digits]))
                digits++;
            if (digits == at)
                return false;
            at = digits;
        } else if (at >= line.size() || line[at++] != *p) {
            return false;
        }
    }
    return at == line.size();
}

// Runs the game with the options and the fake loader's mode, returning its
// exit code and everything it printed. The output goes through a file: Wine
// may start helper processes that inherit the handle and outlive the game.
run_result game_run(const std::wstring& folder, const std::wstring& options, const wchar_t* loader_mode)
{
    run_result result;
    std::wstring output_path = folder + L".output.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        return result;

    SetEnvironmentVariableW(L"KELVRA_FAKE_LOADER", loader_mode);
    std::wstring game = folder + L"\\game.exe";
    std::wstring command = L"\"" + game + L"\" " + options;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(game.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                                  &startup, &process);
    DWORD error = GetLastError();
    SetEnvironmentVariableW(L"KELVRA_FAKE_LOADER", nullptr);
    CloseHandle(output);
    if (!started) {
        ADD_FAILURE() << "the game did not start: error " << error;
        return result;
    }
    if (WaitForSingleObject(process.hProcess, RUN_DEADLINE_MS) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &result.exit_code);
    else
        TerminateProcess(process.hProcess, 3);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    result.output = text_of(output_path);
    DeleteFileW(output_path.c_str());
    return result;
}

struct live_case {
    const char* name;
    const wchar_t* game = L"kelvra_standin.exe"; // below the build folder, run as game.exe
    std::vector<game_file> files;
    const wchar_t* options = L"--frames 20";
    const wchar_t* loader_mode = L""; // KELVRA_FAKE_LOADER
    const char* script = nullptr;    // written to the game folder as fight.txt
    // The game's lines expected in its output ("*" a number).
    std::vector<const char*> output;
    // Modules below the game folder the game has loaded, and has not.
    std::vector<const wchar_t*> modules;
    std::vector<const wchar_t*> modules_absent;
    // How the system said it started ("proxy" or "addon"), from its own path.
    const char* started_as = nullptr;
    // Debug-log lines expected once each, and parts that must not be there.
    std::vector<const char*> log;
    std::vector<const char*> log_absent;
    // A fake's call file (below the game folder) and how its lines begin, in
    // order: all of them, or (calls_exact false) the first ones, more may
    // follow.
    const wchar_t* calls_file = nullptr;
    std::vector<const char*> calls;
    bool calls_exact = true;
    // How many swap-chain device creations reach the fake.
    u32 device_calls = 0;
};

const game_file system_as_d3d11 = {L"kelvra.dll", L"d3d11.dll"};
const game_file system_as_addon = {L"kelvra.dll", L"addons\\kelvra\\kelvra.dll"};
const game_file loader_as_d3d11 = {L"tests\\fake_loader.dll", L"d3d11.dll"};
const game_file world = {L"standin_world.dll", L"standin_world.dll"};

// The stand-in's lines when the system's start-up ran (and not).
#define STARTED "hooked 37/37", "patch applied", "marker set", "pointers set"
// A copy that only forwards leaves the pointer block alone: other programs
// must not be pointed at a second copy's objects.
#define FORWARDING_ONLY "hooked 0/37", "patch absent", "pointers clear"
#define FRAMES_20 "standin: frames 20, messages 3, sites ok"

// gw2addon_load's calls through the API table: enabling, then per event two
// ids, its number and the registering; gw2addon_unload's, the same without
// enabling.
#define GW2ADDON_ENABLE "api_id_of:D3D_wrapper_enable_event", "api_function_of", "api_enable d5 1", "api_enable da 1", \
                        "api_enable 100 2"
// enabling, its name and the three events' ids are handed out in the order
// asked for: the events' numbers and the subscriber as the case gives them.
#define GW2ADDON_EVENTS(verb, ids) GW2ADDON_EVENTS_OF(verb, ids)
#define GW2ADDON_EVENTS_OF(verb, subscriber, present, resize, create)                                                \
    "api_id_of:kelvra", "api_id_of:D3D9_PRE_SWC_Present", "api_event_number", "api_" verb " " present " " subscriber, \
        "api_id_of:kelvra", "api_id_of:D3D9_PRE_SWC_ResizeBuffers", "api_event_number",                              \
        "api_" verb " " resize " " subscriber, "api_id_of:kelvra", "api_id_of:D3D9_POST_DXGI_CreateSwapChain",        \
        "api_event_number", "api_" verb " " create " " subscriber
#define GW2ADDON_EVENT_IDS "5001", "12e", "12f", "130"
// without the enabling's name first
#define GW2ADDON_EVENT_IDS_UNENABLED "5000", "12d", "12e", "12f"
#define MARKER_CLEAR "game_marker 0"
#define MARKER_SET "game_marker 9090909090909090"
// 37 in the call file's hexadecimal.
#define HOOKED_AFTER_UNLOAD "hooked_after_unload 25"

// A short fight: the session's three messages, then hit and kill.
const char fight_script[] = "skill 5492 plain Fireball\n"
                            "player Alice self squad 1 profession 6\n"
                            "npc Foe species 15438 hostile health 5000 called Boss\n"
                            "at 0 enter Alice Foe\n"
                            "at 50 hit Alice Foe 100 skill 5492\n"
                            "at 100 kill Foe by Alice skill 5492\n"
                            "until 400\n";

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

// A fresh game folder for the case: the game as game.exe (the stand-in with
// its world), the case's files and its script. Returns the folder, empty when
// it could not be made.
std::wstring game_folder_make(const live_case& c, u32 index)
{
    std::wstring folder = build_folder() + L"live_games\\" + std::to_wstring(index);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder, ignored);
    std::vector<game_file> files = c.files;
    files.push_back({c.game, L"game.exe"});
    if (wcscmp(c.game, L"kelvra_standin.exe") == 0)
        files.push_back(world);
    for (const game_file& f : files) {
        std::wstring to = folder + L"\\" + f.as;
        fs::create_directories(fs::path(to).parent_path(), ignored);
        if (!CopyFileW((build_folder() + f.from).c_str(), to.c_str(), FALSE)) {
            ADD_FAILURE() << "cannot copy " << narrow(f.from) << " to " << narrow(to);
            return L"";
        }
    }
    // The game folders are offline: the version check stays off, or its
    // failure to reach the update server would be a warning line.
    fs::create_directories(folder + L"\\addons\\kelvra", ignored);
    HANDLE ini = CreateFileW((folder + L"\\addons\\kelvra\\kelvra.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const char offline[] = "[session]\r\ncheck_version3=0\r\n";
    DWORD ini_written = 0;
    WriteFile(ini, offline, sizeof offline - 1, &ini_written, nullptr);
    CloseHandle(ini);
    if (c.script) {
        HANDLE f = CreateFileW((folder + L"\\fight.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(f, c.script, (DWORD)strlen(c.script), &written, nullptr);
        CloseHandle(f);
    }
    return folder;
}

// Each swap-chain device creation reaches the fake with the game's twelve
// arguments: no adapter, hardware, no module, no flags or feature levels,
// SDK 7, the description and four out-pointers (a 32-bit argument's upper
// half is whatever the caller left there).
void device_calls_check(const std::vector<std::string>& calls, u32 expected, const std::string& text)
{
    u32 device_calls = 0;
    for (const std::string& line : calls) {
        if (line.rfind("D3D11CreateDeviceAndSwapChain ", 0) != 0)
            continue;
        device_calls++;
        std::vector<u64> args;
        for (size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at + 1))
            args.push_back(strtoull(line.c_str() + at + 1, nullptr, 16));
        ASSERT_EQ(args.size(), 12u) << line;
        EXPECT_EQ(args[0], 0u) << line;
        EXPECT_EQ((u32)args[1], 1u) << line;
        EXPECT_EQ(args[2], 0u) << line;
        EXPECT_EQ((u32)args[3], 0u) << line;
        EXPECT_EQ(args[4], 0u) << line;
        EXPECT_EQ((u32)args[5], 0u) << line;
        EXPECT_EQ((u32)args[6], 7u) << line;
        for (u32 i = 7; i < 12; i++)
            EXPECT_NE(args[i], 0u) << "argument " << i + 1 << " of " << line;
    }
    EXPECT_EQ(device_calls, expected) << text;
}

void live_case_check(const live_case& c, const std::wstring& folder, const run_result& run)
{
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    std::vector<std::string> output = lines_of(run.output);
    for (const char* expected : c.output)
        EXPECT_TRUE(std::any_of(output.begin(), output.end(),
                                [&](const std::string& line) { return line_matches(line, expected); }))
            << "no line \"" << expected << "\" in\n" << run.output;
    auto loaded = [&](const wchar_t* name) {
        std::string line = "module " + narrow(folder + L"\\" + name);
        return std::any_of(output.begin(), output.end(), [&](const std::string& l) { return same_text(l, line); });
    };
    for (const wchar_t* name : c.modules)
        EXPECT_TRUE(loaded(name)) << narrow(name) << " not loaded:\n" << run.output;
    for (const wchar_t* name : c.modules_absent)
        EXPECT_FALSE(loaded(name)) << narrow(name) << " loaded:\n" << run.output;

    std::string log = text_of(folder + L"\\addons\\kelvra\\kelvra.log");
    std::vector<std::string> log_lines = lines_of(log);
    auto log_count = [&](const std::string& part) {
        return std::count_if(log_lines.begin(), log_lines.end(),
                             [&](const std::string& line) { return contains(line, part); });
    };
    if (c.started_as) {
        // The start-up's line names the system by its whole path, as the
        // game loaded it.
        std::string path;
        for (const game_file& f : c.files)
            if (wcscmp(f.from, L"kelvra.dll") == 0)
                path = narrow(folder + L"\\" + f.as);
        std::string line = std::string(": info: as ") + c.started_as + " " + path + ",";
        u32 found = 0;
        for (const std::string& l : log_lines) {
            size_t at = l.find(": info: as ");
            found += at != std::string::npos && same_text(l.substr(at, line.size()), line);
        }
        EXPECT_EQ(found, 1u) << line << " not once in\n" << log;
    }
    for (const char* expected : c.log)
        EXPECT_EQ(log_count(expected), 1) << expected << " not once in\n" << log;
    for (const char* absent : c.log_absent)
        EXPECT_EQ(log_count(absent), 0) << absent << " in\n" << log;

    // A chainload loaded by an outside loader is never called.
    for (const game_file& f : c.files)
        if (wcsstr(f.as, L"_chainload.dll") && (!c.calls_file || !wcsstr(c.calls_file, f.as))) {
            EXPECT_EQ(GetFileAttributesW((folder + L"\\" + f.as + L".calls.txt").c_str()),
                      INVALID_FILE_ATTRIBUTES);
        }
    if (!c.calls_file)
        return;
    std::string text = text_of(folder + L"\\" + c.calls_file);
    std::vector<std::string> calls = lines_of(text);
    if (c.calls_exact) {
        ASSERT_EQ(calls.size(), c.calls.size()) << text;
    } else {
        ASSERT_GE(calls.size(), c.calls.size()) << text;
    }
    for (size_t i = 0; i < c.calls.size(); i++)
        EXPECT_EQ(calls[i].rfind(c.calls[i], 0), 0u) << "line " << i << ": " << calls[i];
    device_calls_check(calls, c.device_calls, text);
}

// Each case names only the fields it needs; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

TEST(proxy_live, each_game_folder_starts_and_forwards_as_its_files_say)
{
    const std::vector<live_case> cases = {
        {.name = "the system as d3d11.dll, a fight through its hooks",
         .files = {system_as_d3d11},
         .options = L"--scenario fight.txt --screenshot shot.png",
         .script = fight_script,
         .output = {"standin: frames *, messages 5, sites ok", STARTED, "screenshot shot.png"},
         .modules = {L"d3d11.dll"},
         .started_as = "proxy",
         .log_absent = {"couldn't find", "chainloading", "error", "warning"}},
        {.name = "d3d11.dll with a chainload DLL",
         .files = {system_as_d3d11, {L"tests\\fake_chainload.dll", L"d3d11_chainload.dll"}},
         .output = {FRAMES_20, STARTED},
         .modules = {L"d3d11.dll", L"d3d11_chainload.dll"},
         .started_as = "proxy",
         .log = {": info: chainloading active"},
         .log_absent = {"couldn't find", "error"},
         .calls_file = L"d3d11_chainload.dll.calls.txt",
         .calls = {"D3D11CreateDeviceAndSwapChain"},
         .calls_exact = false,
         .device_calls = 1},
        {.name = "dxgi.dll with a chainload DLL, started by CreateDXGIFactory1",
         .files = {{L"kelvra.dll", L"dxgi.dll"}, {L"tests\\fake_chainload.dll", L"dxgi_chainload.dll"}},
         .options = L"--frames 20 --dxgi",
         .output = {FRAMES_20, STARTED},
         .modules = {L"dxgi.dll", L"dxgi_chainload.dll"},
         .started_as = "proxy",
         .log = {": info: chainloading active"},
         .log_absent = {"couldn't find", "error"},
         .calls_file = L"dxgi_chainload.dll.calls.txt",
         // the game's call, then those Wine's d3d11 makes through the DXGI
         // library it finds loaded
         .calls = {"CreateDXGIFactory1", ""},
         .calls_exact = false},
        // The stand-in imports its library as "d3d11.dll": only a game that
        // loads it by another spelling shows the own name taken without case.
        {.name = "the system as D3D11.dll never forwards to itself",
         .game = L"tests\\fake_d3d11_caller.exe",
         .files = {{L"kelvra.dll", L"D3D11.dll"}},
         .options = L"--load D3D11.dll",
         .output = {"device 0x00000000"},
         .started_as = "proxy"},
        {.name = "a marker already set: a second copy, still forwarding",
         .files = {system_as_d3d11},
         .options = L"--frames 20 --marker 90",
         .output = {FRAMES_20, FORWARDING_ONLY, "marker set"},
         .started_as = "proxy",
         .log = {": error: client already modified"}},
        {.name = "other bytes at the marker: left alone, still forwarding",
         .files = {system_as_d3d11},
         .options = L"--frames 20 --marker 5a",
         .output = {FRAMES_20, FORWARDING_ONLY, "marker clear"},
         .started_as = "proxy",
         .log = {": warning: client modification status unknown"}},
        // A loader's chainload is loaded and left alone.
        {.name = "an outside loader playing GetAddonDef",
         .files = {loader_as_d3d11, system_as_addon, {L"tests\\fake_chainload.dll", L"kelvra_chainload.dll"}},
         .loader_mode = L"addondef",
         .output = {FRAMES_20, STARTED},
         .modules = {L"d3d11.dll", L"addons\\kelvra\\kelvra.dll", L"kelvra_chainload.dll"},
         .started_as = "addon",
         .log_absent = {"couldn't find", "chainloading", "error"},
         .calls_file = L"d3d11.dll.calls.txt",
         .calls = {"load 1", "GetAddonDef fff71a4a 1 21d 7 3 1 1", "load_callback_returned",
                   "D3D11CreateDeviceAndSwapChain"},
         .device_calls = 1},
        // The system under a name with more than one dot keeps itself loaded
        // without a load by its base name, which would find the planted DLL
        // of that name in the game folder first.
        {.name = "a planted DLL of the system's base name is never loaded",
         .files = {loader_as_d3d11,
                   {L"kelvra.dll", L"addons\\kelvra\\kelvra.x64.dll"},
                   {L"tests\\fake_chainload.dll", L"kelvra.dll"}},
         .loader_mode = L"addondef file=kelvra.x64.dll",
         .output = {FRAMES_20, STARTED},
         .modules = {L"addons\\kelvra\\kelvra.x64.dll"},
         .modules_absent = {L"kelvra.dll"},
         .started_as = "addon",
         .log_absent = {"couldn't find", "error"}},
        // Present changes nothing; the system starts on CreateSwapChain after
        // the device creation; unloading leaves the hooks.
        {.name = "an outside loader playing gw2addon_*",
         .files = {loader_as_d3d11, system_as_addon},
         .loader_mode = L"gw2addon",
         .output = {FRAMES_20, STARTED},
         .started_as = "addon",
         .log_absent = {"couldn't find", "error"},
         .calls_file = L"d3d11.dll.calls.txt",
         .calls = {"load 1", "gw2addon_get_description 1 21d 1", "gw2addon_load 0", GW2ADDON_ENABLE,
                   GW2ADDON_EVENTS("register", GW2ADDON_EVENT_IDS), MARKER_CLEAR, "D3D11CreateDeviceAndSwapChain", MARKER_SET,
                   MARKER_SET, "gw2addon_unload 0", GW2ADDON_EVENTS("unregister", GW2ADDON_EVENT_IDS), HOOKED_AFTER_UNLOAD},
         .device_calls = 1},
        // Started by GetAddonDef first: the CreateSwapChain event leaves the
        // running system as it was. (A second start would stop at the marker
        // with its log line unwritten, the log being open: that the start is
        // done once is seen in process, tests/host/addon_entry_test.cpp.)
        {.name = "CreateSwapChain after the system started",
         .files = {loader_as_d3d11, system_as_addon},
         .loader_mode = L"addondef gw2addon",
         .output = {FRAMES_20, STARTED},
         .started_as = "addon",
         .log_absent = {"couldn't find", "error"},
         .calls_file = L"d3d11.dll.calls.txt",
         .calls = {"load 1", "GetAddonDef", "load_callback_returned", "gw2addon_get_description", "gw2addon_load 0",
                   GW2ADDON_ENABLE, GW2ADDON_EVENTS("register", GW2ADDON_EVENT_IDS), MARKER_SET, "D3D11CreateDeviceAndSwapChain",
                   MARKER_SET, MARKER_SET, "gw2addon_unload 0", GW2ADDON_EVENTS("unregister", GW2ADDON_EVENT_IDS),
                   HOOKED_AFTER_UNLOAD},
         .device_calls = 1},
        // Without the table's function lookup nothing is enabled (nor its
        // name asked for); the events are still registered and the system
        // starts.
        {.name = "an outside loader's table without its function lookup",
         .files = {loader_as_d3d11, system_as_addon},
         .loader_mode = L"gw2addon null3",
         .output = {FRAMES_20, STARTED},
         .started_as = "addon",
         .log_absent = {"couldn't find", "error"},
         .calls_file = L"d3d11.dll.calls.txt",
         .calls = {"load 1", "gw2addon_get_description", "gw2addon_load 0",
                   GW2ADDON_EVENTS("register", GW2ADDON_EVENT_IDS_UNENABLED), MARKER_CLEAR,
                   "D3D11CreateDeviceAndSwapChain", MARKER_SET, MARKER_SET, "gw2addon_unload 0",
                   GW2ADDON_EVENTS("unregister", GW2ADDON_EVENT_IDS_UNENABLED), HOOKED_AFTER_UNLOAD},
         .device_calls = 1},
    };

    game_overrides overrides;
    ASSERT_TRUE(overrides.made);
    u32 index = 0;
    for (const live_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring folder = game_folder_make(c, index++);
        if (folder.empty())
            continue;
        run_result run = game_run(folder, c.options, c.loader_mode);
        live_case_check(c, folder, run);
    }
    std::error_code ignored;
    fs::remove_all(build_folder() + L"live_games", ignored);
}

} // namespace
