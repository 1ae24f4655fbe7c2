#include "runtime/process_info.h"
#include "runtime/debug_log.h"

#include <cerrno>
#include <cstring>

// The last error the enumeration callback leaves when it stops at a match,
// the usual mark of a deliberate stop of EnumWindows.
#define WINDOW_FOUND_ERROR 0xFFFFFFFFu

u32 process_is_elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 0;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    u32 elevated = 0;
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
        elevated = elevation.TokenIsElevated ? 1 : 0;
    CloseHandle(token);
    return elevated;
}

size_t fwrite_checked(const void* buffer, size_t size, size_t count, FILE* stream)
{
    size_t written = fwrite(buffer, size, count, stream);
    if (written >= count)
        return written;
    int error = errno;
    debug_log_printf("error: fwrite failed, error %d (%s)", error, strerror(error));
    return 0;
}

struct window_search {
    u32 process_id;
    HWND found;
};

static BOOL CALLBACK window_search_step(HWND window, LPARAM context)
{
    window_search* search = (window_search*)context;
    DWORD owner = 0;
    if (!GetWindowThreadProcessId(window, &owner) || owner != search->process_id)
        return TRUE;
    search->found = window;
    SetLastError(WINDOW_FOUND_ERROR);
    return FALSE;
}

HWND find_process_window(u32 process_id)
{
    window_search search = {process_id, nullptr};
    if (EnumWindows(window_search_step, (LPARAM)&search))
        return nullptr;
    // A stop is told from a failed enumeration by the stored window, not by
    // the last error, which the system may change on the way back.
    return search.found;
}

bool system_rundll32_path(wchar_t* out, u32 chars)
{
    static const wchar_t name[] = L"\\rundll32.exe";
    u32 n = GetSystemDirectoryW(out, chars);
    if (n == 0 || n + sizeof name / sizeof name[0] > chars)
        return false;
    memcpy(out + n, name, sizeof name);
    return true;
}
