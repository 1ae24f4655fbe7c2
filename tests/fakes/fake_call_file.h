// The fake DLLs' record of what reached them: one line per call, appended to
// "<the DLL's own path>.calls.txt" beside it, "name arg1 arg2 ..." with each
// argument in hexadecimal. A test or the stand-in's checks read it back.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

inline void fake_call_file_path(HMODULE self, wchar_t* path, DWORD chars)
{
    DWORD n = GetModuleFileNameW(self, path, chars - 12);
    wcscpy(path + n, L".calls.txt");
}

// Appends "name a1 a2 ... an" for the n arguments.
inline void fake_call_write(HMODULE self, const char* name, unsigned n, const uint64_t* args)
{
    char line[1024];
    int at = snprintf(line, sizeof line, "%s", name);
    for (unsigned i = 0; i < n && at < (int)sizeof line - 24; i++)
        at += snprintf(line + at, sizeof line - at, " %llx", (unsigned long long)args[i]);
    line[at++] = '\n';
    wchar_t path[1024];
    fake_call_file_path(self, path, 1024);
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(f, line, (DWORD)at, &written, nullptr);
    CloseHandle(f);
}

// The system directory's library ("d3d11" or "dxgi"), loaded once.
inline HMODULE fake_system_library(const wchar_t* name, HMODULE* cache)
{
    if (*cache)
        return *cache;
    wchar_t path[MAX_PATH + 32];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    swprintf(path + n, MAX_PATH + 32 - n, L"\\%ls.dll", name);
    *cache = LoadLibraryW(path);
    return *cache;
}
