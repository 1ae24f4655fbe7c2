// The tests' opener of ".log" files (registered for the run's prefix by the
// crash tests): appends the path it was given, one per line, to the file
// named by KELVRA_TEST_OPENED.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    wchar_t file[MAX_PATH * 2];
    if (!GetEnvironmentVariableW(L"KELVRA_TEST_OPENED", file, MAX_PATH * 2))
        return 1;
    HANDLE f = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 1;
    char line[MAX_PATH * 4];
    int n = WideCharToMultiByte(CP_UTF8, 0, argc > 1 ? argv[1] : L"", -1, line, sizeof line - 1, nullptr, nullptr);
    line[n > 0 ? n - 1 : 0] = '\n';
    DWORD written = 0;
    WriteFile(f, line, n > 0 ? (DWORD)n : 1, &written, nullptr);
    CloseHandle(f);
    return 0;
}
