#include "evtc/log_save.h"
#include "combat/combat_context.h"
#include "runtime/core.h"
#include "runtime/settings.h"
#include "runtime/debug_log.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"

#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <cwchar>
#include <cwctype>
#include <ctime>

// Same-second clashes are told apart by "-1" ... "-99".
#define LOG_CLASH_SUFFIXES 99
// A player or guild name shorter than this names no folder.
#define LOG_NAME_MIN_CHARS 2

static bool is_reserved_device_name(const wchar_t* name)
{
    static const wchar_t* reserved[] = {L"CON", L"PRN", L"AUX", L"NUL"};
    size_t stem = wcscspn(name, L".");
    for (const wchar_t* r : reserved)
        if (stem == 3 && _wcsnicmp(name, r, 3) == 0)
            return true;
    if (stem == 4 && (_wcsnicmp(name, L"COM", 3) == 0 || _wcsnicmp(name, L"LPT", 3) == 0) &&
        name[3] >= L'1' && name[3] <= L'9')
        return true;
    return false;
}

void log_name_clean(wchar_t* name)
{
    text_strip_path_chars_w(name);
    wchar_t* out = name;
    for (wchar_t* at = name; *at; at++)
        if (*at >= 0x20 && *at != 0x7F)
            *out++ = *at;
    *out = 0;
    if (wcslen(name) > LOG_NAME_MAX_CHARS)
        name[LOG_NAME_MAX_CHARS] = 0;
    size_t n = wcslen(name);
    while (n > 0 && (name[n - 1] == L'.' || name[n - 1] == L' '))
        name[--n] = 0;
    if (is_reserved_device_name(name) && n + 1 <= LOG_NAME_MAX_CHARS) {
        wmemmove(name + 1, name, n + 1);
        name[0] = L'_';
    }
}

// Appends to a bounded path; false when it does not fit (the path is then
// left as it was).
static bool path_append(wchar_t* path, const wchar_t* text)
{
    size_t have = wcslen(path), add = wcslen(text);
    if (have + add + 1 > LOG_PATH_CHARS)
        return false;
    wmemcpy(path + have, text, add + 1);
    return true;
}

// A player or guild folder: "(none)" for a name under two characters, or one
// that cleaning leaves empty.
static void person_folder(const wchar_t* name, wchar_t* out)
{
    wcsncpy(out, name && wcslen(name) >= LOG_NAME_MIN_CHARS ? name : L"(none)", LOG_NAME_MAX_CHARS * 2);
    out[LOG_NAME_MAX_CHARS * 2] = 0;
    log_name_clean(out);
    if (!out[0])
        wcscpy(out, L"(none)");
}

static void report_folder_error(const wchar_t* folder, int code)
{
    char* utf8 = wide_to_utf8(folder);
    log_add(message_log_get(), LOG_CHANNEL_ERRORS, "<c=#%s>error</c>: failed to create \"%s\": error %d (%s)",
            COLOUR_ERROR, utf8, code, error_text((u32)code));
    mem_free(utf8);
}

static void report_path_shortened(const wchar_t* path)
{
    char* utf8 = wide_to_utf8(path);
    log_report(LOG_REPORT_WARNING, "log path too long, shortened to \"%s\"", utf8);
    mem_free(utf8);
}

bool log_folder_compose(const log_save_context* context, wchar_t* folder, bool* shortened)
{
    core* c = core_get();
    // The options window may be replacing the path meanwhile: a copy.
    wchar_t typed[CORE_PATH_CHARS];
    settings_boss_path_get(typed);
    const wchar_t* base = typed[0] ? typed : c->documents_folder;
    // Without a base folder the path would start at the root of the drive.
    if (!base || !base[0]) {
        folder[0] = 0;
        return false;
    }
    wchar_t target[LOG_NAME_MAX_CHARS * 2 + 32];
    target[0] = 0;
    if (c->settings.boss_encounter_npc_dirs) {
        wchar_t name[LOG_NAME_MAX_CHARS * 2 + 1] = {};
        if (context->target_record)
            MultiByteToWideChar(CP_UTF8, 0, context->target_record->name, -1, name, LOG_NAME_MAX_CHARS * 2);
        name[LOG_NAME_MAX_CHARS * 2] = 0;
        log_name_clean(name);
        swprintf(target, sizeof target / sizeof target[0], L"%ls (%u)", name, context->target_species);
    }
    wchar_t species_only[16];
    swprintf(species_only, 16, L"%u", context->target_species);
    wchar_t player[LOG_NAME_MAX_CHARS * 2 + 1], guild[LOG_NAME_MAX_CHARS * 2 + 1];
    person_folder(context->self_name, player);
    person_folder(context->guild_name, guild);

    // The file name that follows: 15 characters of time, a clash suffix and
    // the archive suffix.
    const size_t file_room = 15 + 3 + LOG_ARCHIVE_SUFFIX_CHARS;
    for (int attempt = 0; attempt < 3; attempt++) {
        bool with_target = c->settings.boss_encounter_npc_dirs && attempt < 1;
        bool with_people = attempt < 2;
        folder[0] = 0;
        bool fits = path_append(folder, base ? base : L"") && path_append(folder, L"\\kelvra.cbtlogs\\") &&
                    path_append(folder, with_target ? target : species_only) && path_append(folder, L"\\");
        if (fits && with_people && c->settings.boss_encounter_player_dirs)
            fits = path_append(folder, player) && path_append(folder, L"\\");
        if (fits && with_people && c->settings.boss_encounter_guild_dirs)
            fits = path_append(folder, guild) && path_append(folder, L"\\");
        if (fits && wcslen(folder) + file_room < LOG_PATH_CHARS) {
            *shortened = attempt > 0;
            return true;
        }
    }
    return false;
}

static bool file_exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

static FILE* open_exclusive(wchar_t* path, u32* error)
{
    wchar_t stem[LOG_PATH_CHARS];
    wcscpy(stem, path);
    for (int n = 0; n <= LOG_CLASH_SUFFIXES; n++) {
        if (n > 0)
            swprintf(path, LOG_PATH_CHARS, L"%ls-%d", stem, n);
        // A finished log of this name, or one being packed, also takes it.
        wchar_t other[LOG_PATH_CHARS + 16];
        swprintf(other, LOG_PATH_CHARS + 16, L"%ls" LOG_SAVED_SUFFIX, path);
        bool taken = file_exists(other);
        swprintf(other, LOG_PATH_CHARS + 16, L"%ls" LOG_ARCHIVE_SUFFIX, path);
        taken = taken || file_exists(other);
        if (taken)
            continue;
        HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            if (*error == ERROR_FILE_EXISTS)
                continue;
            return nullptr;
        }
        int fd = _open_osfhandle((intptr_t)file, _O_RDWR | _O_BINARY);
        FILE* stream = fd >= 0 ? _fdopen(fd, "wb+") : nullptr;
        if (!stream) {
            *error = ERROR_INVALID_HANDLE;
            if (fd >= 0)
                _close(fd);
            else
                CloseHandle(file);
            DeleteFileW(path);
            return nullptr;
        }
        return stream;
    }
    *error = ERROR_FILE_EXISTS;
    return nullptr;
}

FILE* evtc_open_file(log_save_context* context)
{
    wchar_t folder[LOG_PATH_CHARS];
    bool shortened = false;
    if (!log_folder_compose(context, folder, &shortened)) {
        if (context->path)
            context->path[0] = 0;
        evtc_report_open_error(folder, ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    int created = SHCreateDirectoryExW(nullptr, folder, nullptr);
    if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS && created != ERROR_FILE_EXISTS)
        report_folder_error(folder, created);

    char stamp[32];
    __time64_t seconds = context->save_time;
    struct tm local = {};
    _localtime64_s(&local, &seconds);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    wchar_t path[LOG_PATH_CHARS];
    swprintf(path, LOG_PATH_CHARS, L"%ls%hs", folder, stamp);
    if (shortened)
        report_path_shortened(path);

    u32 error = 0;
    FILE* file = open_exclusive(path, &error);
    if (!context->path)
        context->path = (wchar_t*)mem_alloc(LOG_PATH_CHARS * sizeof(wchar_t));
    wcscpy(context->path, path);
    if (!file)
        evtc_report_open_error(path, error);
    return file;
}

void evtc_report_open_error(const wchar_t* path, u32 error)
{
    char* utf8 = wide_to_utf8(path ? path : L"");
    log_report(LOG_REPORT_ERROR, "failed to open \"%s\", error %d (%s)", utf8, (int)error, error_text(error));
    mem_free(utf8);
}
