// A made-up game process for the crash and update tests, started in a fresh
// game folder of its own beside the test build of the DLL.
//
// Every start appends "<pid>\t<arguments>\n" (UTF-8; the arguments are what
// follows the executable in the command line) to the file named by
// KELVRA_TEST_STARTS. The DLLs named in KELVRA_TEST_GAME_LOAD
// (";"-separated, beside the executable) are loaded. Then, by
// KELVRA_TEST_GAME_MODE: "wait" (also every start after the first one
// recorded) waits to be ended, at most 120 s (exit 3); "crash" runs the DLL's
// kelvra_test_crash(KELVRA_TEST_CRASH) and, when that returns, prints
// "continued" and exits with its result; "update" runs kelvra_test_update
// and exits with its result.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static std::wstring env(const wchar_t* name)
{
    wchar_t value[4096];
    DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n && n < 4096 ? std::wstring(value, n) : std::wstring();
}

static const wchar_t* arguments_of(const wchar_t* line)
{
    if (*line == L'"') {
        line++;
        while (*line && *line != L'"')
            line++;
        if (*line)
            line++;
    } else {
        while (*line && *line != L' ')
            line++;
    }
    while (*line == L' ')
        line++;
    return line;
}

// Returns whether an earlier start was recorded.
static bool record_start()
{
    std::wstring file = env(L"KELVRA_TEST_STARTS");
    if (file.empty())
        return false;
    HANDLE f = INVALID_HANDLE_VALUE;
    // The test may be reading the file at this moment.
    for (int tries = 0; tries < 200 && f == INVALID_HANDLE_VALUE; tries++) {
        f = CreateFileW(file.c_str(), FILE_APPEND_DATA | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            Sleep(10);
    }
    if (f == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size = {};
    GetFileSizeEx(f, &size);
    char args[8192];
    WideCharToMultiByte(CP_UTF8, 0, arguments_of(GetCommandLineW()), -1, args, sizeof args, nullptr, nullptr);
    char line[8300];
    int n = snprintf(line, sizeof line, "%lu\t%s\n", GetCurrentProcessId(), args);
    DWORD written = 0;
    WriteFile(f, line, (DWORD)n, &written, nullptr);
    CloseHandle(f);
    return size.QuadPart > 0;
}

int wmain()
{
    bool again = record_start();
    wchar_t self[MAX_PATH * 2];
    GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    std::wstring folder = self;
    folder = folder.substr(0, folder.rfind(L'\\') + 1);
    HMODULE first = nullptr;
    std::wstring load = env(L"KELVRA_TEST_GAME_LOAD");
    for (size_t at = 0; at < load.size();) {
        size_t end = load.find(L';', at);
        if (end == std::wstring::npos)
            end = load.size();
        std::wstring name = load.substr(at, end - at);
        HMODULE m = LoadLibraryW((folder + name).c_str());
        if (!m) {
            printf("test_game: could not load %ls: error %lu\n", name.c_str(), GetLastError());
            return 4;
        }
        if (!first)
            first = m;
        at = end + 1;
    }
    std::wstring mode = env(L"KELVRA_TEST_GAME_MODE");
    if (again || mode.empty() || mode == L"wait") {
        Sleep(120000);
        return 3;
    }
    if (!first)
        return 4;
    if (mode == L"crash") {
        typedef int (*crash_fn)(const char*);
        auto crash = (crash_fn)(void*)GetProcAddress(first, "kelvra_test_crash");
        char scenario[256] = {};
        WideCharToMultiByte(CP_UTF8, 0, env(L"KELVRA_TEST_CRASH").c_str(), -1, scenario, sizeof scenario, nullptr,
                            nullptr);
        if (!crash) {
            wchar_t path[MAX_PATH];
            GetModuleFileNameW(first, path, MAX_PATH);
            printf("test_game: no kelvra_test_crash in %ls (%ls)\n", path, env(L"WINEDLLOVERRIDES").c_str());
        }
        int result = crash ? crash(scenario) : 4;
        printf("continued\n");
        fflush(stdout);
        return result;
    }
    if (mode == L"update") {
        typedef int (*update_fn)();
        auto update = (update_fn)(void*)GetProcAddress(first, "kelvra_test_update");
        int result = update ? update() : 4;
        printf("update ended: %d\n", result);
        fflush(stdout);
        return result;
    }
    return 2;
}
