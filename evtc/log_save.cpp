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

static bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
static bool is_low_surrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A surrogate without its partner is no character: the file system refuses
// a folder name holding one (and UTF-8 cannot carry it to the archive).
static void replace_lone_surrogates(wchar_t* name)
{
    for (wchar_t* at = name; *at; at++) {
        if (is_high_surrogate(at[0]) && is_low_surrogate(at[1]))
            at++;
        else if (is_high_surrogate(*at) || is_low_surrogate(*at))
            *at = 0xFFFD;
    }
}

// Cuts a name to at most max characters without splitting a surrogate pair,
// then drops trailing dots and blanks, which a folder name cannot end in.
static void name_cut(wchar_t* name, size_t max)
{
    size_t n = wcslen(name);
    if (n > max) {
        n = max;
        if (n > 0 && is_high_surrogate(name[n - 1]))
            n--;
        name[n] = 0;
    }
    while (n > 0 && (name[n - 1] == L'.' || name[n - 1] == L' '))
        name[--n] = 0;
}

void log_name_clean(wchar_t* name)
{
    text_strip_path_chars_w(name);
    wchar_t* out = name;
    for (wchar_t* at = name; *at; at++)
        if (*at >= 0x20 && *at != 0x7F)
            *out++ = *at;
    *out = 0;
    replace_lone_surrogates(name);
    name_cut(name, LOG_NAME_MAX_CHARS);
    size_t n = wcslen(name);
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

// The file name that follows a folder: 15 characters of time, a clash
// suffix and the archive suffix.
#define LOG_FILE_ROOM (15 + 3 + LOG_ARCHIVE_SUFFIX_CHARS)
// Names are cut to share the room a deep base folder leaves, but not below
// this; shorter ones stay whole.
#define LOG_NAME_CUT_MIN 8

// The named folders of one log below the base: the target's name (or the
// species alone), the player's and the guild's when they are on.
struct log_names {
    bool named, player_on, guild_on;
    wchar_t target[LOG_NAME_MAX_CHARS * 2 + 1];
    wchar_t player[LOG_NAME_MAX_CHARS * 2 + 1];
    wchar_t guild[LOG_NAME_MAX_CHARS * 2 + 1];
};

// "<base>\kelvra.cbtlogs\<target> (<species>)\[<player>\][<guild>\]"; false
// when it does not leave room for the file name.
static bool folder_build(const wchar_t* base, const log_names* names, u32 species, wchar_t* folder)
{
    wchar_t target[LOG_NAME_MAX_CHARS * 2 + 32];
    if (names->named)
        swprintf(target, sizeof target / sizeof target[0], L"%ls (%u)", names->target, species);
    else
        swprintf(target, sizeof target / sizeof target[0], L"%u", species);
    folder[0] = 0;
    bool fits = path_append(folder, base) && path_append(folder, L"\\kelvra.cbtlogs\\") &&
                path_append(folder, target) && path_append(folder, L"\\");
    if (fits && names->player_on)
        fits = path_append(folder, names->player) && path_append(folder, L"\\");
    if (fits && names->guild_on)
        fits = path_append(folder, names->guild) && path_append(folder, L"\\");
    return fits && wcslen(folder) + LOG_FILE_ROOM < LOG_PATH_CHARS;
}

// The largest cut, at least LOG_NAME_CUT_MIN, under which the names take at
// most room characters; 0 when there is none.
static size_t names_cut_fitting(wchar_t* const* names, u32 count, size_t room)
{
    size_t longest = 0;
    for (u32 i = 0; i < count; i++)
        longest = wcslen(names[i]) > longest ? wcslen(names[i]) : longest;
    for (size_t cut = longest; cut >= LOG_NAME_CUT_MIN; cut--) {
        size_t total = 0;
        for (u32 i = 0; i < count; i++)
            total += wcslen(names[i]) < cut ? wcslen(names[i]) : cut;
        if (total <= room)
            return cut;
    }
    return 0;
}

// The folder with the names as they are, or cut to share the room that the
// base and the fixed parts leave; false when even cut names do not fit.
static bool folder_fit(const wchar_t* base, log_names* names, u32 species, wchar_t* folder, bool* shortened)
{
    if (folder_build(base, names, species, folder))
        return true;
    log_names bare = *names;
    bare.target[0] = bare.player[0] = bare.guild[0] = 0;
    if (!folder_build(base, &bare, species, folder))
        return false;
    size_t room = LOG_PATH_CHARS - 1 - LOG_FILE_ROOM - wcslen(folder);
    wchar_t* parts[3];
    u32 count = 0;
    if (names->named)
        parts[count++] = names->target;
    if (names->player_on)
        parts[count++] = names->player;
    if (names->guild_on)
        parts[count++] = names->guild;
    size_t cut = names_cut_fitting(parts, count, room);
    if (!cut)
        return false;
    for (u32 i = 0; i < count; i++) {
        name_cut(parts[i], cut);
        // A person's folder needs a name; the cut may have left only dots.
        if (!parts[i][0] && parts[i] != names->target)
            wcscpy(parts[i], L"_");
    }
    *shortened = true;
    return folder_build(base, names, species, folder);
}

// The log's folder below the given base folder.
static bool folder_compose(const log_save_context* context, const wchar_t* base, wchar_t* folder, bool* shortened)
{
    core* c = core_get();
    folder[0] = 0;
    *shortened = false;
    // Without a base folder the path would start at the root of the drive.
    if (!base || !base[0])
        return false;
    wchar_t root[CORE_PATH_CHARS];
    wcsncpy(root, base, CORE_PATH_CHARS - 1);
    root[CORE_PATH_CHARS - 1] = 0;
    for (size_t n = wcslen(root); n > 1 && root[n - 1] == L'\\';)
        root[--n] = 0;

    log_names names = {};
    names.named = c->settings.boss_encounter_npc_dirs != 0;
    names.player_on = c->settings.boss_encounter_player_dirs != 0;
    names.guild_on = c->settings.boss_encounter_guild_dirs != 0;
    if (names.named) {
        if (context->target_record)
            MultiByteToWideChar(CP_UTF8, 0, context->target_record->name, -1, names.target, LOG_NAME_MAX_CHARS * 2);
        names.target[LOG_NAME_MAX_CHARS * 2] = 0;
        log_name_clean(names.target);
    }
    if (names.player_on)
        person_folder(context->self_name, names.player);
    if (names.guild_on)
        person_folder(context->guild_name, names.guild);

    // The names cut to fit first; then the target folder is the species
    // alone, then the player and guild folders go too.
    log_names attempt = names;
    if (folder_fit(root, &attempt, context->target_species, folder, shortened))
        return true;
    attempt = names;
    attempt.named = false;
    if (!folder_fit(root, &attempt, context->target_species, folder, shortened)) {
        attempt.player_on = attempt.guild_on = false;
        if (!folder_fit(root, &attempt, context->target_species, folder, shortened)) {
            folder[0] = 0;
            return false;
        }
    }
    *shortened = true;
    return true;
}

// The set log folder, or the documents log folder when none is set, into
// out (CORE_PATH_CHARS). The options window may be replacing the set path
// meanwhile: this takes a copy.
static const wchar_t* base_folder(wchar_t* out)
{
    settings_boss_path_get(out);
    return out[0] ? out : core_get()->documents_folder;
}

bool log_folder_compose(const log_save_context* context, wchar_t* folder, bool* shortened)
{
    wchar_t typed[CORE_PATH_CHARS];
    return folder_compose(context, base_folder(typed), folder, shortened);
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

// The base folder itself as the log's folder, when the file fits there.
static bool folder_plain(const wchar_t* base, wchar_t* folder)
{
    folder[0] = 0;
    if (!base || !base[0])
        return false;
    size_t n = wcslen(base);
    while (n > 1 && base[n - 1] == L'\\')
        n--;
    if (n + 1 + LOG_FILE_ROOM >= LOG_PATH_CHARS)
        return false;
    wmemcpy(folder, base, n);
    folder[n] = L'\\';
    folder[n + 1] = 0;
    return true;
}

// Creates the folder chain; false (reported, the code in *error) when it
// cannot be made.
static bool folder_make(const wchar_t* folder, u32* error)
{
    int created = SHCreateDirectoryExW(nullptr, folder, nullptr);
    if (created == ERROR_SUCCESS || created == ERROR_ALREADY_EXISTS || created == ERROR_FILE_EXISTS)
        return true;
    report_folder_error(folder, created);
    *error = (u32)created;
    return false;
}

FILE* evtc_open_file(log_save_context* context)
{
    u32 place = 0;
    return evtc_open_file_from(context, &place);
}

FILE* evtc_open_file_from(log_save_context* context, u32* place)
{
    core* c = core_get();
    wchar_t typed[CORE_PATH_CHARS];
    const wchar_t* bases[2] = {base_folder(typed), typed[0] ? c->documents_folder : nullptr};
    if (bases[1] && bases[0] && _wcsicmp(bases[0], bases[1]) == 0)
        bases[1] = nullptr;

    char stamp[32];
    __time64_t seconds = context->save_time;
    struct tm local = {};
    _localtime64_s(&local, &seconds);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);

    if (!context->path)
        context->path = (wchar_t*)mem_alloc(LOG_PATH_CHARS * sizeof(wchar_t));
    context->path[0] = 0;
    wchar_t tried[LOG_PATH_CHARS] = {};
    u32 error = ERROR_FILENAME_EXCED_RANGE;
    bool moving_on = *place > 0;
    for (u32 choice = *place; choice < LOG_FOLDER_CHOICES; choice++) {
        const wchar_t* base = bases[choice / 2];
        wchar_t folder[LOG_PATH_CHARS];
        bool shortened = false;
        bool fits = choice % 2 == 0 ? folder_compose(context, base, folder, &shortened)
                                    : folder_plain(base, folder);
        if (!fits) {
            if (!tried[0] && base && base[0])
                swprintf(tried, LOG_PATH_CHARS, L"%.*ls", LOG_PATH_CHARS - 1, base);
            continue;
        }
        wchar_t path[LOG_PATH_CHARS];
        swprintf(path, LOG_PATH_CHARS, L"%ls%hs", folder, stamp);
        wcscpy(tried, path);
        if (!folder_make(folder, &error))
            continue;
        FILE* file = open_exclusive(path, &error);
        wcscpy(context->path, path);
        if (!file) {
            evtc_report_open_error(path, error);
            continue;
        }
        if (shortened)
            report_path_shortened(path);
        if (choice > 0) {
            char* utf8 = wide_to_utf8(path);
            log_report(LOG_REPORT_WARNING, "log folder unusable, saving to \"%s\"", utf8);
            mem_free(utf8);
        }
        *place = choice;
        return file;
    }
    *place = LOG_FOLDER_CHOICES;
    // Nothing took the file. Unless an open was tried and reported, the
    // last place tried is named with the last failure: a folder that could
    // not be made, or no folder short enough. Moving on, with no place left
    // to try, there is nothing to name.
    if (moving_on && !tried[0])
        return nullptr;
    if (!context->path[0]) {
        wcscpy(context->path, tried);
        evtc_report_open_error(tried, error);
    }
    return nullptr;
}

void evtc_report_open_error(const wchar_t* path, u32 error)
{
    char* utf8 = wide_to_utf8(path ? path : L"");
    log_report(LOG_REPORT_ERROR, "failed to open \"%s\", error %d (%s)", utf8, (int)error, error_text(error));
    mem_free(utf8);
}
