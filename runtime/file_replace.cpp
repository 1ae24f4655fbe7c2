#include "runtime/file_replace.h"
#include "runtime/memory.h"

#include <cstdio>
#include <cwchar>

// GetTempFileNameW's names: the prefix and up to four hex digits.
#define TEMP_NUMBERS 0x10000u

static size_t prefix_chars(const wchar_t* prefix)
{
    size_t n = wcslen(prefix);
    return n < FILE_REPLACE_PREFIX_CHARS ? n : FILE_REPLACE_PREFIX_CHARS;
}

// Makes a new temporary file in folder, named as GetTempFileNameW names
// them but without its bound of MAX_PATH on the folder (a game may lie
// deeper). Returns its handle and its path (mem_alloc), or the invalid
// handle with *error set.
static HANDLE temporary_create(const wchar_t* folder, const wchar_t* prefix, wchar_t** path, u32* error)
{
    size_t folder_chars = wcslen(folder);
    const wchar_t* separator = folder_chars && folder[folder_chars - 1] == L'\\' ? L"" : L"\\";
    size_t chars = folder_chars + FILE_REPLACE_PREFIX_CHARS + 16;
    auto* p = (wchar_t*)mem_alloc(chars * sizeof(wchar_t));
    u32 start = GetTickCount() ^ (GetCurrentProcessId() * 2654435761u);
    for (u32 attempt = 0; attempt < TEMP_NUMBERS; attempt++) {
        u32 number = (start + attempt) % TEMP_NUMBERS;
        if (!number)
            continue;
        _snwprintf(p, chars, L"%ls%ls%.*ls%x.tmp", folder, separator, (int)prefix_chars(prefix), prefix, number);
        p[chars - 1] = 0;
        HANDLE file = CreateFileW(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            *path = p;
            return file;
        }
        *error = GetLastError();
        if (*error != ERROR_FILE_EXISTS && *error != ERROR_ALREADY_EXISTS)
            break;
    }
    mem_free(p);
    return INVALID_HANDLE_VALUE;
}

// Writes every byte, going on after a short write; a write that takes no
// byte without an error has found no room.
static bool write_all(HANDLE file, const u8* data, u32 length, u32* error)
{
    u32 done = 0;
    while (done < length) {
        DWORD n = 0;
        if (!WriteFile(file, data + done, length - done, &n, nullptr)) {
            *error = GetLastError();
            return false;
        }
        if (!n) {
            *error = ERROR_DISK_FULL;
            return false;
        }
        done += n;
    }
    return true;
}

u32 file_replace(const wchar_t* path, const wchar_t* folder, const wchar_t* prefix, const void* data, u32 length,
                 u32* code)
{
    wchar_t* temporary = nullptr;
    u32 error = 0;
    HANDLE file = temporary_create(folder, prefix, &temporary, &error);
    if (file == INVALID_HANDLE_VALUE) {
        *code = error;
        return FILE_REPLACE_CREATE;
    }
    bool whole = write_all(file, (const u8*)data, length, &error);
    if (whole && !FlushFileBuffers(file)) {
        whole = false;
        error = GetLastError();
    }
    CloseHandle(file);
    u32 step = FILE_REPLACE_DONE;
    DWORD attributes = GetFileAttributesW(path);
    if (!whole) {
        step = FILE_REPLACE_WRITE;
    } else if (attributes != INVALID_FILE_ATTRIBUTES && attributes & FILE_ATTRIBUTE_READONLY) {
        // Kept as the system keeps a read-only file (Wine would move over
        // it): whoever made it so wants it left.
        error = ERROR_ACCESS_DENIED;
        step = FILE_REPLACE_CREATE;
    } else if (!MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        step = FILE_REPLACE_CREATE;
    }
    if (step != FILE_REPLACE_DONE)
        DeleteFileW(temporary);
    mem_free(temporary);
    *code = step == FILE_REPLACE_DONE ? 0 : error;
    return step;
}

// Whether name is "<prefix><1 to 4 hex digits>.tmp".
static bool temporary_name(const wchar_t* name, const wchar_t* prefix)
{
    size_t n = prefix_chars(prefix);
    if (_wcsnicmp(name, prefix, n))
        return false;
    const wchar_t* digits = name + n;
    size_t count = 0;
    while (iswxdigit(digits[count]))
        count++;
    return count >= 1 && count <= 4 && !_wcsicmp(digits + count, L".tmp");
}

u32 file_replace_leftovers_remove(const wchar_t* folder, const wchar_t* prefix, u32 older_than_s)
{
    size_t folder_chars = wcslen(folder);
    const wchar_t* separator = folder_chars && folder[folder_chars - 1] == L'\\' ? L"" : L"\\";
    size_t chars = folder_chars + MAX_PATH + 8;
    auto* pattern = (wchar_t*)mem_alloc(chars * sizeof(wchar_t));
    _snwprintf(pattern, chars - 1, L"%ls%ls%.*ls*.tmp", folder, separator, (int)prefix_chars(prefix), prefix);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    u32 removed = 0;
    if (find != INVALID_HANDLE_VALUE) {
        FILETIME now_time;
        GetSystemTimeAsFileTime(&now_time);
        u64 now = (u64)now_time.dwHighDateTime << 32 | now_time.dwLowDateTime;
        do {
            u64 written = (u64)found.ftLastWriteTime.dwHighDateTime << 32 | found.ftLastWriteTime.dwLowDateTime;
            // File times count 100 ns.
            bool old = now > written && (now - written) / 10000000u >= older_than_s;
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && old &&
                temporary_name(found.cFileName, prefix)) {
                _snwprintf(pattern, chars - 1, L"%ls%ls%ls", folder, separator, found.cFileName);
                pattern[chars - 1] = 0;
                removed += DeleteFileW(pattern) ? 1 : 0;
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    mem_free(pattern);
    return removed;
}
