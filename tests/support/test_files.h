// Scratch files for tests: written into the temporary folder under a name of
// the test's choosing, and removed again by the owner of the path.
#pragma once

#include "runtime/types.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

// Full path of name in the temporary folder, with the process id in it so
// parallel test programs never share a file.
inline std::wstring test_file_path(const wchar_t* name)
{
    wchar_t folder[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder, n) + L"kelvra_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
}

// Writes exactly the given bytes to a fresh file; returns its path, or an
// empty path when the file could not be written.
inline std::wstring test_file_write(const wchar_t* name, const void* data, size_t length)
{
    std::wstring path = test_file_path(name);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == HANDLE_NONE)
        return std::wstring();
    DWORD written = 0;
    BOOL ok = length == 0 || WriteFile(file, data, (DWORD)length, &written, nullptr);
    CloseHandle(file);
    if (!ok || written != length)
        return std::wstring();
    return path;
}

// The whole content of a file; empty when it cannot be read.
inline std::vector<u8> test_file_read(const wchar_t* path)
{
    std::vector<u8> bytes;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == HANDLE_NONE)
        return bytes;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size)) {
        bytes.resize((size_t)size.QuadPart);
        DWORD got = 0;
        if (!bytes.empty() && (!ReadFile(file, bytes.data(), (DWORD)bytes.size(), &got, nullptr) || got != bytes.size()))
            bytes.clear();
    }
    CloseHandle(file);
    return bytes;
}

// The process's own executable.
inline std::wstring test_own_executable()
{
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return std::wstring(path, n);
}

// Removes a folder with everything below it; a missing folder is no error.
inline void test_folder_remove(const std::wstring& folder)
{
    std::wstring from = folder + L'\0';
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationW(&op);
}
