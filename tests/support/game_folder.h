// A made-up game installation for the crash and update tests: a fresh game
// folder with the made-up game (test_game.exe), the test build of the DLL as
// d3d11.dll and a decoy rundll32.exe that leaves a marker if it is ever run;
// a watcher that closes the message boxes of the helper processes and keeps
// their texts; the update endpoint of the test HTTPS server; and the ".log"
// association to the recording opener.
#pragma once

#include "support/http_server.h"
#include "support/test_files.h"
#include "support/wait_until.h"

#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The folder of the test programs, where the test DLL and helpers are built.
inline std::wstring test_bin_folder()
{
    std::wstring self = test_own_executable();
    return self.substr(0, self.rfind(L'\\'));
}

inline std::wstring test_dll_path()
{
    return test_bin_folder() + L"\\kelvra_test.dll";
}

inline bool test_file_exists(const std::wstring& path)
{
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

inline bool test_write_bytes(const std::wstring& path, const std::vector<u8>& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = bytes.empty() || WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(f);
    return ok && written == bytes.size();
}

// The Linux path of a Windows path (for the native test server).
inline std::string test_unix_path(const std::wstring& path)
{
    typedef char*(CDECL * to_unix_fn)(const wchar_t*);
    auto to_unix = (to_unix_fn)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (!to_unix)
        return std::string();
    char* unix_name = to_unix(path.c_str());
    std::string out = unix_name ? unix_name : "";
    HeapFree(GetProcessHeap(), 0, unix_name);
    return out;
}

inline std::wstring test_percent(const std::string& text)
{
    std::wstring out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '.' || c == '_' || c == '-') {
            out += (wchar_t)c;
        } else {
            wchar_t hex[4];
            swprintf(hex, 4, L"%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// "https://localhost:PORT/u/k=v;k=v" for the server's update routes.
inline std::wstring test_update_endpoint(const test_http_server* s, const std::map<std::string, std::string>& params)
{
    std::wstring path = L"/u/";
    for (const auto& [key, value] : params)
        path += std::wstring(key.begin(), key.end()) + L"=" + test_percent(value) + L";";
    path.pop_back();
    return test_http_url(s, path);
}

// Wine must prefer a game folder's d3d11.dll to its own, as it is told for
// the real game. Wine takes no override from a Windows environment block,
// so the made-up game and rundll32.exe are told through the prefix's
// per-program defaults.
inline void test_native_d3d11_register()
{
    for (const wchar_t* program : {L"test_game.exe", L"kelvra_standin.exe", L"rundll32.exe"}) {
        std::wstring name = std::wstring(L"Software\\Wine\\AppDefaults\\") + program + L"\\DllOverrides";
        HKEY key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr))
            continue;
        const wchar_t order[] = L"native,builtin";
        RegSetValueExW(key, L"d3d11", 0, REG_SZ, (const BYTE*)order, sizeof order);
        RegCloseKey(key);
    }
}

// Which game a folder holds: the made-up game with the test build, or the
// stand-in game (kelvra_standin.exe and its world) with the product DLL,
// whose hooks its code sites pass.
enum test_game_kind { TEST_GAME_MADE_UP, TEST_GAME_STANDIN };

// One game installation in the temporary folder.
struct test_game_folder {
    std::wstring folder; // no trailing backslash
    std::wstring exe, dll, addon, starts;
    // The processes start() made; the box watcher's thread reads them.
    mutable std::mutex started_lock;
    std::vector<u32> started;

    explicit test_game_folder(const wchar_t* name, test_game_kind kind = TEST_GAME_MADE_UP)
    {
        test_native_d3d11_register();
        folder = test_file_path(name);
        test_folder_remove(folder);
        addon = folder + L"\\addons\\kelvra";
        SHCreateDirectoryExW(nullptr, addon.c_str(), nullptr);
        dll = folder + L"\\d3d11.dll";
        starts = folder + L"\\starts.txt";
        std::wstring bin = test_bin_folder();
        if (kind == TEST_GAME_STANDIN) {
            exe = folder + L"\\kelvra_standin.exe";
            CopyFileW((bin + L"\\..\\kelvra_standin.exe").c_str(), exe.c_str(), FALSE);
            CopyFileW((bin + L"\\..\\standin_world.dll").c_str(), (folder + L"\\standin_world.dll").c_str(), FALSE);
            CopyFileW((bin + L"\\..\\kelvra.dll").c_str(), dll.c_str(), FALSE);
        } else {
            exe = folder + L"\\test_game.exe";
            CopyFileW((bin + L"\\test_game.exe").c_str(), exe.c_str(), FALSE);
            CopyFileW(test_dll_path().c_str(), dll.c_str(), FALSE);
        }
        CopyFileW((bin + L"\\test_decoy.exe").c_str(), (folder + L"\\rundll32.exe").c_str(), FALSE);
    }
    ~test_game_folder()
    {
        // Whatever is still running of this folder's games ends with it. A
        // recorded pid is the game's only while its process runs from this
        // folder: Wine soon gives a finished game's pid to a new process,
        // such as another test program starting beside this one.
        for (u32 pid : start_pids()) {
            HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
            if (p && runs_from_folder(p)) {
                TerminateProcess(p, 9);
                WaitForSingleObject(p, 10000);
            }
            if (p)
                CloseHandle(p);
        }
        for (int i = 0; i < 50 && GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES; i++) {
            test_folder_remove(folder);
            if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES)
                Sleep(100);
        }
    }
    // Whether the process's executable lies in this folder.
    bool runs_from_folder(HANDLE process) const
    {
        wchar_t image[MAX_PATH * 2];
        DWORD n = MAX_PATH * 2;
        if (!QueryFullProcessImageNameW(process, 0, image, &n))
            return false;
        std::wstring inside = folder + L"\\";
        return n > inside.size() && _wcsnicmp(image, inside.c_str(), inside.size()) == 0;
    }
    bool decoy_ran() const { return test_file_exists(folder + L"\\decoy_ran.txt"); }

    // The recorded starts: process id and arguments.
    std::vector<std::pair<u32, std::string>> starts_read() const
    {
        std::vector<std::pair<u32, std::string>> out;
        // Shared for writing: a game may be recording its start right now.
        std::string all;
        HANDLE f = CreateFileW(starts.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n)
                all.append(buffer, n);
            CloseHandle(f);
        }
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos)
                break;
            std::string line = all.substr(at, end - at);
            size_t tab = line.find('\t');
            if (tab != std::string::npos)
                out.push_back({(u32)strtoul(line.c_str(), nullptr, 10), line.substr(tab + 1)});
            at = end + 1;
        }
        return out;
    }
    std::vector<u32> start_pids() const
    {
        std::vector<u32> out;
        for (auto& s : starts_read())
            out.push_back(s.first);
        return out;
    }

    // Starts the game with the command line (its executable as the test
    // writes it, then the arguments) and the environment added to this
    // process's. Returns the process (null on failure).
    HANDLE start(const std::wstring& command_line, const std::map<std::wstring, std::wstring>& environment,
                 u32* pid = nullptr)
    {
        std::map<std::wstring, std::wstring> all = environment;
        all[L"KELVRA_TEST_STARTS"] = starts;
        std::map<std::wstring, std::wstring> saved;
        for (const auto& [k, v] : all) {
            wchar_t old[1024];
            DWORD n = GetEnvironmentVariableW(k.c_str(), old, 1024);
            if (n && n < 1024)
                saved[k] = std::wstring(old, n);
            SetEnvironmentVariableW(k.c_str(), v.c_str());
        }
        std::wstring line = command_line;
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        BOOL ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si,
                                 &pi);
        for (const auto& [k, v] : all)
            SetEnvironmentVariableW(k.c_str(), saved.count(k) ? saved[k].c_str() : nullptr);
        if (!ok)
            return nullptr;
        CloseHandle(pi.hThread);
        {
            std::lock_guard<std::mutex> g(started_lock);
            started.push_back(pi.dwProcessId);
        }
        if (pid)
            *pid = pi.dwProcessId;
        return pi.hProcess;
    }
};

// The process that started a process (0 when it is not listed).
inline u32 test_parent_pid(u32 pid)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W e = {};
    e.dwSize = sizeof e;
    u32 parent = 0;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
        if (e.th32ProcessID == pid) {
            parent = e.th32ParentProcessID;
            break;
        }
    CloseHandle(snap);
    return parent;
}

// Closes with OK every message box ("#32770" window) of a helper this test
// started, directly or through one of the folder's games, after keeping its
// text (control 0xFFFF) once it has been set. Boxes of other test programs
// running at the same time on the display are left alone.
struct test_box_watcher {
    const test_game_folder* game;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::string> texts;
    std::vector<HWND> handled;
    // The processes that showed a box, opened while the box stood: a handle
    // keeps the process id from going to another process, so what they
    // started can still be found by it once they have ended.
    std::vector<HANDLE> helpers;
    std::vector<u32> helper_pids;
    std::thread thread;

    explicit test_box_watcher(const test_game_folder* folder) : game(folder)
    {
        thread = std::thread([this] {
            while (!stop) {
                EnumWindows(
                    [](HWND w, LPARAM self) -> BOOL {
                        ((test_box_watcher*)self)->look(w);
                        return TRUE;
                    },
                    (LPARAM)this);
                Sleep(20);
            }
        });
    }
    ~test_box_watcher()
    {
        stop = true;
        thread.join();
        for (HANDLE h : helpers)
            CloseHandle(h);
    }
    void look(HWND w)
    {
        wchar_t cls[64];
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId() || !GetClassNameW(w, cls, 64) || wcscmp(cls, L"#32770") != 0 ||
            !IsWindowVisible(w))
            return;
        {
            std::lock_guard<std::mutex> g(lock);
            for (HWND h : handled)
                if (h == w)
                    return;
        }
        if (!ours(pid))
            return;
        wchar_t text[4096];
        if (!GetDlgItemTextW(w, 0xFFFF, text, 4096) || !text[0])
            return; // not set yet: the next round looks again
        char utf8[8192];
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
        HANDLE helper = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        {
            std::lock_guard<std::mutex> g(lock);
            handled.push_back(w);
            texts.push_back(utf8);
            if (helper) {
                helpers.push_back(helper);
                helper_pids.push_back(pid);
            }
        }
        PostMessageW(w, WM_COMMAND, IDOK, 0);
    }
    bool ours(u32 pid) const
    {
        u32 parent = test_parent_pid(pid);
        if (!parent)
            return false;
        if (parent == GetCurrentProcessId())
            return true;
        for (u32 game_pid : game->start_pids())
            if (parent == game_pid)
                return true;
        std::lock_guard<std::mutex> g(game->started_lock);
        for (u32 game_pid : game->started)
            if (parent == game_pid)
                return true;
        return false;
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> g(lock);
        return texts;
    }
    // Waits until every process that showed a box has ended, then until each
    // process named image that one of them started has ended too: what the
    // helper handed on after its box (the shell's opener of a file) is then
    // done, however late a loaded machine ran it. False when a wait ran past
    // WAIT_DEADLINE_MS.
    bool helpers_and_their_children_end(const wchar_t* image)
    {
        std::vector<HANDLE> own;
        std::vector<u32> pids;
        {
            std::lock_guard<std::mutex> g(lock);
            own = helpers;
            pids = helper_pids;
        }
        for (HANDLE h : own)
            if (WaitForSingleObject(h, WAIT_DEADLINE_MS) != WAIT_OBJECT_0)
                return false;
        std::vector<HANDLE> children;
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32W e = {};
            e.dwSize = sizeof e;
            for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
                for (u32 pid : pids)
                    if (e.th32ParentProcessID == pid && _wcsicmp(e.szExeFile, image) == 0)
                        if (HANDLE c = OpenProcess(SYNCHRONIZE, FALSE, e.th32ProcessID))
                            children.push_back(c);
            CloseHandle(snap);
        }
        bool ended = true;
        for (HANDLE c : children) {
            ended &= WaitForSingleObject(c, WAIT_DEADLINE_MS) == WAIT_OBJECT_0;
            CloseHandle(c);
        }
        return ended;
    }
};

// The ".log" association of the run's prefix: the recording opener, which
// appends the path it got to the file named by KELVRA_TEST_OPENED. Wine
// reads classes from the machine's part of the registry here.
inline bool test_log_opener_register()
{
    std::wstring opener = test_bin_folder() + L"\\test_opener.exe";
    std::wstring command = L"\"" + opener + L"\" \"%1\"";
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L".log", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr))
        return false;
    const wchar_t kind[] = L"kelvra_test_logfile";
    RegSetValueExW(key, nullptr, 0, REG_SZ, (const BYTE*)kind, sizeof kind);
    RegCloseKey(key);
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"kelvra_test_logfile\\shell\\open\\command", 0, nullptr, 0, KEY_WRITE,
                        nullptr, &key, nullptr))
        return false;
    RegSetValueExW(key, nullptr, 0, REG_SZ, (const BYTE*)command.c_str(), (DWORD)((command.size() + 1) * 2));
    RegCloseKey(key);
    return true;
}

// Runs the system directory's rundll32.exe with "<dll>",<entry> <argument>
// and waits for it (false when it could not start or did not end in time).
inline bool test_rundll32(const std::wstring& dll, const wchar_t* entry, const std::wstring& argument,
                          std::map<std::wstring, std::wstring> environment = {})
{
    test_native_d3d11_register();

    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring runner = std::wstring(system) + L"\\rundll32.exe";
    std::wstring line = L"\"" + runner + L"\" \"" + dll + L"\"," + entry + L" " + argument;
    for (const auto& [k, v] : environment)
        SetEnvironmentVariableW(k.c_str(), v.c_str());
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    BOOL ok = CreateProcessW(runner.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    for (const auto& [k, v] : environment)
        SetEnvironmentVariableW(k.c_str(), nullptr);
    if (!ok)
        return false;
    CloseHandle(pi.hThread);
    bool ended = WaitForSingleObject(pi.hProcess, WAIT_DEADLINE_MS) == WAIT_OBJECT_0;
    CloseHandle(pi.hProcess);
    return ended;
}
