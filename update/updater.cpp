/*
 * Replaces a module file of a running game with the file this code was loaded from, then starts
 * the game again. Both exported entries lead to updater_run, which parses the process id and
 * arguments, finds the module to replace, stages a copy beside it, ends the process, renames the
 * copy over the old file and relaunches. Failures before the process is ended leave it running;
 * after that point the relaunch is attempted whether or not the file was replaced. Working buffers
 * are static, so runs must not overlap.
 */
#include "update/updater.h"
#include "runtime/debug_log.h"
#include "runtime/dll_state.h"
#include "runtime/pe_file.h"
#include "runtime/process_info.h"
#include "update/version_check.h"

#include <psapi.h>
#include <shellapi.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#define UPDATER_MESSAGE_CHARS 2048
#define UPDATER_PATH_CHARS (MAX_PATH * 4)

// The whole argument is wrapped in quotes: "1234,"C:\g\game.exe" -a -b" gives id 1234 and args -a
// -b. The executable is skipped, since updater_run asks the process itself for its path. Both
// outputs are written only on success.
bool updater_parse(const wchar_t* argument, u32* process_id, wchar_t* args, u32 chars)
{
    if (!argument || argument[0] != L'"')
        return false;
    size_t length = wcslen(argument);
    if (length < 4 || argument[length - 1] != L'"' || length >= UPDATER_ARGUMENT_CHARS)
        return false;
    const wchar_t* at = argument + 1;
    const wchar_t* end = argument + length - 1; // the closing quote
    u64 id = 0;
    const wchar_t* digits = at;
    while (at < end && *at >= L'0' && *at <= L'9') {
        id = id * 10 + (u64)(*at - L'0');
        // Tested after every digit, so the 64-bit sum cannot overflow however many digits come.
        // 4294967295 passes and 4294967296 is refused.
        if (id > 0xFFFFFFFFull)
            return false;
        at++;
    }
    if (at == digits || id == 0 || at >= end || *at != L',')
        return false;
    at++;
    // The executable: quoted up to its closing quote, else up to the first
    // space.
    if (at >= end)
        return false;
    if (*at == L'"') {
        const wchar_t* close = at + 1;
        while (close < end && *close != L'"')
            close++;
        if (close >= end || close == at + 1)
            return false;
        at = close + 1;
    } else {
        while (at < end && *at != L' ')
            at++;
    }
    while (at < end && *at == L' ')
        at++;
    // May be zero: a game started without arguments yields an empty args string.
    size_t n = (size_t)(end - at);
    if (n + 1 > chars)
        return false;
    wmemcpy(args, at, n);
    args[n] = 0;
    *process_id = (u32)id;
    return true;
}

// Blocks until the user closes the box, so the steps after a reported failure wait for that.
static void updater_box(const wchar_t* format, ...)
{
    wchar_t text[UPDATER_MESSAGE_CHARS];
    va_list args;
    va_start(args, format);
    vswprintf(text, UPDATER_MESSAGE_CHARS, format, args);
    va_end(args);
    MessageBoxW(nullptr, text, nullptr, MB_OK);
}

// Returns out so that it can stand directly in a message's argument list. If the conversion fails
// the text is empty but still terminated.
static const wchar_t* error_wide(u32 code, wchar_t* out, u32 chars)
{
    if (!MultiByteToWideChar(CP_UTF8, 0, error_text(code), -1, out, (int)chars))
        out[0] = 0;
    return out;
}

// The one module of the game that is this system: the file that exports
// the updater's entry. 1 found, 0 none, 2 more than one.
static u32 updater_find_target(HANDLE game, wchar_t* target, u32 chars)
{
    static HMODULE modules[1024];
    DWORD needed = 0;
    if (!K32EnumProcessModules(game, modules, sizeof modules, &needed) || needed == 0)
        return 0;
    // The call reports the bytes needed for all modules, which can exceed the array. With 1500
    // loaded, only the first 1024 handles were written, hence the clamp.
    u32 count = needed / sizeof(HMODULE);
    if (count > 1024)
        count = 1024;
    u32 found = 0;
    wchar_t path[UPDATER_PATH_CHARS];
    for (u32 i = 0; i < count; i++) {
        if (!K32GetModuleFileNameExW(game, modules[i], path, UPDATER_PATH_CHARS))
            continue;
        if (!pe_file_find_export(path, UPDATE_EXPORT))
            continue;
        if (++found == 2)
            return 2;
        wcsncpy(target, path, chars - 1);
        target[chars - 1] = 0;
    }
    return found;
}

static bool own_module_path(wchar_t* out, u32 chars)
{
    HMODULE own = g_dll.module_handle;
    // Without a stored handle, the address of this very function identifies the module. The
    // reference count stays unchanged, so there is nothing to release.
    if (!own)
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCWSTR)(void*)own_module_path, &own);
    // A path that does not fit is cut and returns the full buffer size, so n < chars rejects it.
    u32 n = own ? GetModuleFileNameW(own, out, chars) : 0;
    return n > 0 && n < chars;
}

static INT_PTR updater_restart(const wchar_t* game, const wchar_t* args)
{
    wchar_t folder[UPDATER_PATH_CHARS];
    wcsncpy(folder, game, UPDATER_PATH_CHARS - 1);
    folder[UPDATER_PATH_CHARS - 1] = 0;
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (slash)
        *slash = 0;
    // An elevated updater asks for an elevated game. ShellExecuteW returns more than 32 on
    // success, so the 0 that updater_run returns on its early exits also reads as failure.
    return (INT_PTR)ShellExecuteW(nullptr, process_is_elevated() ? L"runas" : nullptr, game, args,
                                  slash ? folder : nullptr, SW_SHOWNORMAL);
}

INT_PTR updater_run(const wchar_t* argument)
{
    static wchar_t args[UPDATER_ARGUMENT_CHARS];
    wchar_t text[256];
    u32 process_id = 0;
    if (!updater_parse(argument, &process_id, args, UPDATER_ARGUMENT_CHARS)) {
        updater_box(L"malformed update argument, update aborted");
        return 0;
    }
    // While this handle is open the process id cannot be reused, so the later steps all act on the
    // same process.
    HANDLE game = OpenProcess(PROCESS_ALL_ACCESS, FALSE, process_id);
    if (!game) {
        u32 e = GetLastError();
        updater_box(L"failed to open parent process: error %d (%ls)", (int)e, error_wide(e, text, 256));
        return 0;
    }
    static wchar_t game_path[MAX_PATH + 1];
    static wchar_t source[UPDATER_PATH_CHARS];
    static wchar_t target[UPDATER_PATH_CHARS];
    static wchar_t staged[UPDATER_PATH_CHARS + 8];
    // A null module asks for the main executable. It is read now because the restart needs the
    // path after the process has gone.
    DWORD n = K32GetModuleFileNameExW(game, nullptr, game_path, MAX_PATH);
    if (n == 0 || !own_module_path(source, UPDATER_PATH_CHARS)) {
        u32 e = GetLastError();
        updater_box(L"failed to find kelvra in process module list: error %d (%ls)", (int)e,
                    error_wide(e, text, 256));
        CloseHandle(game);
        return 0;
    }
    u32 found = updater_find_target(game, target, UPDATER_PATH_CHARS);
    if (found != 1) {
        u32 e = GetLastError();
        if (found == 2)
            updater_box(L"multiple kelvra modules detected, update aborted");
        else
            updater_box(L"failed to find kelvra in process module list: error %d (%ls)", (int)e,
                        error_wide(e, text, 256));
        CloseHandle(game);
        return 0;
    }
    // Staged beside the target while the game still runs: a copy that fails
    // leaves the game as it is.
    swprintf(staged, UPDATER_PATH_CHARS + 8, L"%ls" UPDATER_STAGED_SUFFIX, target);
    // FALSE lets the copy overwrite a staged file left from an earlier run. On failure the partial
    // copy is deleted.
    if (!CopyFileW(source, staged, FALSE)) {
        u32 e = GetLastError();
        DeleteFileW(staged);
        updater_box(L"failed to copy kelvra update: error %d (%ls)\n\nsource file: %ls\ntarget file: %ls", (int)e,
                    error_wide(e, text, 256), source, staged);
        CloseHandle(game);
        return 0;
    }
    // Pushes the new contents to disk before the rename makes them the live file. If the file
    // cannot be opened, the update goes on without the flush.
    HANDLE flush = CreateFileW(staged, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (flush != HANDLE_NONE) {
        FlushFileBuffers(flush);
        CloseHandle(flush);
    }

    TerminateProcess(game, 0);
    // The wait is bounded and its result is not tested; if the process outlasts it, the retries
    // below give it more time.
    WaitForSingleObject(game, UPDATER_EXIT_WAIT_MS);
    CloseHandle(game);

    // One rename: the target is the old file or the new one, never a mix.
    // A loaded image cannot be replaced, so the game's hold on it is waited
    // out here.
    bool replaced = false;
    u32 error = 0;
    // The first try runs at once and later ones follow a pause. error keeps the code of the last
    // try for the message.
    for (u32 attempt = 0; attempt < UPDATER_REPLACE_TRIES && !replaced; attempt++) {
        if (attempt)
            Sleep(UPDATER_REPLACE_PAUSE_MS);
        replaced = MoveFileExW(staged, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        error = replaced ? 0 : GetLastError();
    }
    // Does not return: the game has already been ended, so it is started again with the old file
    // still in place.
    if (!replaced) {
        DeleteFileW(staged);
        updater_box(L"failed to copy kelvra update: error %d (%ls)\n\nsource file: %ls\ntarget file: %ls", (int)error,
                    error_wide(error, text, 256), source, target);
    }
    return updater_restart(game_path, args);
}

extern "C" void CALLBACK c_closeandupdateW(HWND, HINSTANCE, LPWSTR argument, int)
{
    updater_run(argument);
}

extern "C" void CALLBACK c_closeandupdate(HWND, HINSTANCE, LPSTR argument, int)
{
    // rundll32 gives this entry its command line in the ANSI code page.
    static wchar_t wide[UPDATER_ARGUMENT_CHARS];
    // A missing or overlong argument becomes an empty string, which updater_parse refuses, so the
    // user still sees the malformed-argument message.
    if (!argument || !MultiByteToWideChar(CP_ACP, 0, argument, -1, wide, UPDATER_ARGUMENT_CHARS))
        wide[0] = 0;
    updater_run(wide);
}
