/*
 * Asks the server for the release's checksum, compares it with the installed DLL, and on request
 * downloads the new DLL and verifies it. Each of the two requests runs on its own thread, whose
 * http_get hands the result to a small callback and from there to a core_on_ function. The check
 * has to come first: it stores the remote checksum that the download is compared with, and it
 * creates the window whose draw function starts the download. The two sides meet in g_core.version
 * and in the panel's state, where a verified file sets the flag that enables the button.
 */
#include "update/version_check.h"
#include "runtime/checksum.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pe_file.h"
#include "ui/panel.h"
#include "ui/panel_states.h"

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

const wchar_t* update_endpoint_override;
u32 update_recheck_ms = UPDATE_RECHECK_MS;
u32 update_press_sleep_ms = UPDATE_RECHECK_MS;

#define UPDATE_ADDRESS_CHARS 1024
// The release date in Last-Modified, as yyyymmdd.
#define DATE_NUMBER(t) ((u32)(t).wYear * 10000 + (u32)(t).wMonth * 100 + (u32)(t).wDay)

// Joins the endpoint and a narrow path into a wide address. A result that does not fit gives
// false, and the thread procedures then send no request.
bool update_address(wchar_t* out, u32 chars, const char* path)
{
    // The empty wide literal joined to the macro makes the whole text wide.
    const wchar_t* endpoint = L"" UPDATE_ENDPOINT;
    const wchar_t* other = update_endpoint_override;
    if (other && _wcsnicmp(other, L"https://", 8) == 0)
        endpoint = other;
    int n = swprintf(out, chars, L"%ls%hs", endpoint, path);
    return n > 0 && (u32)n < chars;
}

// Closing the handle does not stop the thread; it only lets the system free the thread object once
// the thread has ended.
static void start_thread(LPTHREAD_START_ROUTINE routine, void* parameter)
{
    HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
    if (thread)
        CloseHandle(thread);
}

// ---- the check ---------------------------------------------------------------------

static u32 version_on_md5sum(http_result* result)
{
    return core_on_version_info(&g_core, result);
}

// The result is handled in version_on_md5sum. A repeated check comes through here as well, with a
// null parameter.
DWORD WINAPI version_check_thread(void* parameter)
{
    wchar_t address[UPDATE_ADDRESS_CHARS];
    if (update_address(address, UPDATE_ADDRESS_CHARS, UPDATE_PATH_MD5))
        http_get(address, version_on_md5sum, parameter);
    return 0;
}

// Setting bit 0x20 turns A to F into a to f and leaves the digits as they are: 'B' is 0x42 and
// becomes 0x62, 'b'. The caller checks the length first, so count bytes can be read.
static bool is_hex_digits(const u8* text, u32 count)
{
    for (u32 i = 0; i < count; i++) {
        u8 c = text[i] | 0x20;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The update window: visible, always drawn, never saved; its state at full
// size from the start, since the download thread writes it.
static void vercheck_panel_create()
{
    // A repeated check finds the panel already there and leaves it alone, so a window the user
    // closed is not opened again.
    if (panel_find(&g_panels, VERCHECK_PANEL_ID))
        return;
    panel* p = panel_create(&g_panels, VERCHECK_PANEL_ID);
    if (!p)
        return;
    panel_params_get(p, VERCHECK_PARAMS_BYTES);
    panel_state_get(p, VERCHECK_STATE_BYTES);
    p->draw = vercheck_draw;
    p->always_draw = 1;
    p->not_saved = 1;
    p->visible = 1;
}

// Takes the body over from the result: r->body is cleared here and the body freed at the end,
// whichever branch ran. A new branch must not return early, or the body leaks.
u32 core_on_version_info(core* c, http_result* r)
{
    u8* body = r->body;
    r->body = nullptr;
    u32 length = r->body_length;
    // A status first: a page that is not there says more than "no body".
    if (r->error) {
        debug_log_printf("warning: failed to get remote version info: error %d (%s)", (int)r->error,
                         module_error_text(r->error, "winhttp.dll"));
    } else if (r->status != 0 && r->status != 200) {
        debug_log_printf("warning: failed to get remote version info. http response: %d", (int)r->status);
    } else if (!r->status || !body) {
        // Status 0 passes the branch above and ends here, as does a 200 without a body.
        debug_log_printf("warning: failed to get remote version info: unknown error");
    } else if (length < UPDATE_MD5_CHARS || !is_hex_digits(body, UPDATE_MD5_CHARS)) {
        debug_log_printf("warning: failed to get remote version info: invalid checksum");
    } else {
        core_version* v = &c->version;
        // Allocated on the first check and written over by later ones, so the pointer that the
        // window and the download read stays the same.
        if (!v->remote_md5)
            v->remote_md5 = (char*)mem_alloc(UPDATE_TEXT_BYTES);
        memcpy(v->remote_md5, body, UPDATE_MD5_CHARS);
        v->remote_md5[UPDATE_MD5_CHARS] = 0;
        // A file last modified on 5 March 2024 gives 20240305, which can be compared as a plain
        // number with the local version.
        v->remote_date = DATE_NUMBER(r->last_modified);
        char* local = nullptr;
        if (!c->module_path || !file_hash_hex(c->module_path, &local, CALG_MD5)) {
            debug_log_printf("warning: failed to get local version info");
        } else {
            char* old = v->local_md5;
            v->local_md5 = local;
            if (old)
                mem_free(old);
            // Keeps the last eight decimal digits, the width of a yyyymmdd date: 320240305 becomes
            // 20240305.
            v->local_version = file_version_number(c->module_path) % 100000000u;
            bool differ = _strnicmp(v->local_md5, v->remote_md5, UPDATE_MD5_CHARS) != 0;
            // A different checksum is not enough: a local build dated 20240310 is not offered a
            // release of 20240305. Equal dates with different checksums do count as an update, so
            // a second release on the same day is found.
            if (differ && v->local_version <= v->remote_date) {
                vercheck_panel_create();
            } else if (c->stop_flag) {
                // Stopped by game data it does not know: wait for a release
                // that does.
                Sleep(update_recheck_ms);
                // A new thread makes the next check and this one ends, so the repeats do not nest.
                // Only a check that had both checksums gets here.
                start_thread(version_check_thread, nullptr);
            }
        }
    }
    if (body)
        mem_free(body);
    return 0;
}

// ---- the download ----------------------------------------------------------------------

bool update_file_path(wchar_t* out, u32 chars)
{
    const wchar_t* module = g_core.module_path;
    if (!module || !g_core.addon_folder)
        return false;
    const wchar_t* slash = wcsrchr(module, L'\\');
    const wchar_t* name = slash ? slash + 1 : module;
    size_t n = wcslen(name);
    if (n < 4)
        return false;
    int written = swprintf(out, chars, L"%ls\\%.*ls" UPDATE_FILE_SUFFIX, g_core.addon_folder, (int)(n - 4), name);
    return written > 0 && (u32)written < chars;
}

static u32 update_on_download(http_result* result)
{
    return core_on_update_download(&g_core, result);
}

DWORD WINAPI update_download_thread(void* parameter)
{
    wchar_t address[UPDATE_ADDRESS_CHARS];
    if (update_address(address, UPDATE_ADDRESS_CHARS, UPDATE_PATH_DLL))
        http_get(address, update_on_download, parameter);
    return 0;
}

// Every file (not folder) of the addon folder that ends in ".dll_update".
static void update_files_delete(const wchar_t* folder)
{
    wchar_t pattern[CORE_PATH_CHARS + 32];
    if (swprintf(pattern, CORE_PATH_CHARS + 32, L"%ls\\*" UPDATE_FILE_SUFFIX, folder) <= 0)
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    // FindFirstFileW has already filled in the first match, so the body runs before the next one
    // is fetched. The continue still goes through FindNextFileW, so a folder does not stall the
    // loop.
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        wchar_t path[CORE_PATH_CHARS + MAX_PATH];
        if (swprintf(path, CORE_PATH_CHARS + MAX_PATH, L"%ls\\%ls", folder, found.cFileName) > 0)
            DeleteFileW(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The length -1 makes the conversion include the terminating zero. If it fails, for instance
// because out is too small, out becomes an empty text.
static void utf8_of(const wchar_t* text, char* out, u32 size)
{
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, out, (int)size, nullptr, nullptr))
        out[0] = 0;
}

// Writes the body to disk, then hashes the file and not the memory, so what gets verified is what
// the updater will later copy. As in the check, the body is owned here and freed at the end.
u32 core_on_update_download(core* c, http_result* r)
{
    u8* body = r->body;
    r->body = nullptr;
    wchar_t path[CORE_PATH_CHARS + MAX_PATH];
    if (r->error) {
        u32 e = r->error;
        log_report(LOG_REPORT_WARNING, "failed to get kelvra update from server: error %d (%s)", (int)e,
                   module_error_text(e, "winhttp.dll"));
    } else if (r->status != 0 && r->status != 200) {
        log_report(LOG_REPORT_WARNING, "failed to get kelvra update from server: HTTP response %d", (int)r->status);
    } else if (!r->status || !body) {
        log_report(LOG_REPORT_WARNING, "failed to get kelvra update from server: invalid data or response");
    } else if (!update_file_path(path, CORE_PATH_CHARS + MAX_PATH)) {
        log_report(LOG_REPORT_WARNING, "failed to create temporary update file \"%s\": error %d (%s)", "",
                   (int)ERROR_INVALID_NAME, error_text(ERROR_INVALID_NAME));
    } else {
        // Older update files go first, so none is left under another name. CREATE_ALWAYS then
        // empties a file of the same name that could not be deleted.
        update_files_delete(c->addon_folder);
        HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == HANDLE_NONE) {
            u32 e = GetLastError();
            // One UTF-16 unit needs at most three bytes in UTF-8. The error code is read before
            // the conversion, which could change it.
            char name[CORE_PATH_CHARS * 3];
            utf8_of(path, name, sizeof name);
            log_report(LOG_REPORT_WARNING, "failed to create temporary update file \"%s\": error %d (%s)", name,
                       (int)e, error_text(e));
        } else {
            DWORD written = 0;
            WriteFile(file, body, r->body_length, &written, nullptr);
            FlushFileBuffers(file);
            // Closed before hashing: while this handle with write access is open, a reader that
            // does not share writing could not open the file.
            CloseHandle(file);
            // A short write shows as a checksum that does not match.
            char* md5 = nullptr;
            bool hashed = file_hash_hex(path, &md5, CALG_MD5);
            const char* remote = c->version.remote_md5;
            if (hashed && remote && _strnicmp(md5, remote, UPDATE_MD5_CHARS) == 0) {
                debug_log_printf("info: downloaded kelvra update: %s", md5);
                // The flag is set only after the match, with release order for the acquire load in
                // vercheck_draw. Without a panel there is no button to enable, and the file just
                // stays on disk.
                if (panel* p = panel_find(&g_panels, VERCHECK_PANEL_ID))
                    __atomic_store_n(&panel_state_get(p, VERCHECK_STATE_BYTES)[VERCHECK_STATE_VERIFIED], 1,
                                     __ATOMIC_RELEASE);
            } else {
                log_report(LOG_REPORT_WARNING, "failed to verify kelvra update, hash mismatch: %s",
                           hashed ? md5 : "unreadable");
            }
            if (md5)
                mem_free(md5);
        }
    }
    if (body)
        mem_free(body);
    return 0;
}
