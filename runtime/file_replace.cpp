#include "runtime/file_replace.h"

#include <windows.h>

u32 file_replace(const wchar_t* path, const wchar_t* folder, const wchar_t* prefix, const void* data, u32 length,
                 u32* code)
{
    wchar_t temporary[MAX_PATH];
    if (!GetTempFileNameW(folder, prefix, 0, temporary)) {
        *code = GetLastError();
        return FILE_REPLACE_CREATE;
    }
    HANDLE file = CreateFileW(temporary, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *code = GetLastError();
        DeleteFileW(temporary);
        return FILE_REPLACE_CREATE;
    }
    DWORD written = 0;
    bool whole = WriteFile(file, data, length, &written, nullptr) && written == length;
    u32 error = whole ? 0 : GetLastError();
    if (!FlushFileBuffers(file) && whole) {
        whole = false;
        error = GetLastError();
    }
    CloseHandle(file);
    if (!whole) {
        DeleteFileW(temporary);
        *code = error;
        return FILE_REPLACE_WRITE;
    }
    if (!MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *code = GetLastError();
        DeleteFileW(temporary);
        return FILE_REPLACE_CREATE;
    }
    *code = 0;
    return FILE_REPLACE_DONE;
}
