#include "runtime/settings.h"
#include "runtime/base64.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/ini.h"
#include "runtime/ini_doc.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#define SETTINGS_KEYS L"keys"
// Machines with less memory than this keep shorter histories.
#define SETTINGS_LARGE_MACHINE_GIB 13

enum setting_rule : u8 {
    RULE_NONE,
    RULE_AT_LEAST_1, // 0 or 1 become 1
    RULE_FONT_SIZE,  // 0 to 5 become 5, above FONT_SIZE_MAX becomes FONT_SIZE_MAX
    RULE_BYTE,       // a flag: 1 when the low 8 bits are not 0, else 0
};

enum setting_default : u8 {
    DEFAULT_VALUE,
    DEFAULT_HISTORY,   // 4 below 13 GiB, else 10
    DEFAULT_AS_HISTORY_LENGTH,
    DEFAULT_BUDGET_MB, // 512 below 13 GiB, else 1024
};

// The [session] integers and flags, in the order they are saved. Rows of
// group 0 are read before the boss-encounter list and its path, rows of
// group 1 after; the list and path are saved between groups 1 and 2. A row
// holds a u32 (field), a named flag byte (flag) or an exclude byte (exclude).
struct setting_row {
    const wchar_t* key;
    u32 core_settings::*field;
    u32 value;
    u8 fallback;
    u8 rule;
    u8 group;
    u8 save_only; // read elsewhere (by start-up), only written here
    u8 core_settings::*flag = nullptr;
    i8 exclude = -1;
    u8 model = 0; // read by the model: the default holds from construction on
};

#define EXCLUDE_ROW(key, i) {key, nullptr, 0, DEFAULT_VALUE, RULE_BYTE, 2, 0, nullptr, i, 1}
#define FLAG_ROW(key, name, value) \
    {key, nullptr, value, DEFAULT_VALUE, RULE_BYTE, 2, 0, &core_settings::name, -1, 1}

static const setting_row session_rows[] = {
    {L"history_length", &core_settings::history_length, 0, DEFAULT_HISTORY, RULE_AT_LEAST_1, 0, 0},
    {L"history_length_individual", &core_settings::history_length_individual, 0, DEFAULT_AS_HISTORY_LENGTH,
     RULE_AT_LEAST_1, 0, 0},
    {L"ueh_filter", &core_settings::ueh_filter, 103000, DEFAULT_VALUE, RULE_NONE, 0, 0},
    {L"ignore_error_log", &core_settings::ignore_error_log, 0, DEFAULT_VALUE, RULE_NONE, 0, 0},
    {L"always_draw_windows", &core_settings::always_draw_windows, 0, DEFAULT_VALUE, RULE_NONE, 0, 0},
    {L"hide_in_combat", &core_settings::hide_in_combat, 0, DEFAULT_VALUE, RULE_NONE, 0, 0},
    {L"show_in_combat", &core_settings::show_in_combat, 0, DEFAULT_VALUE, RULE_NONE, 0, 0},
    {L"movelock_altui", &core_settings::movelock_altui, 0, DEFAULT_VALUE, RULE_NONE, 0, 0},
    {L"clicklock_altui", &core_settings::clicklock_altui, 0, DEFAULT_VALUE, RULE_NONE, 0, 0},
    {L"font_size", &core_settings::font_size, 13, DEFAULT_VALUE, RULE_FONT_SIZE, 0, 0},
    {L"window_fastclose", &core_settings::window_fastclose, 1, DEFAULT_VALUE, RULE_NONE, 0, 0},
    {L"boss_encounter_saving", &core_settings::boss_encounter_saving, 0, DEFAULT_VALUE, RULE_NONE, 1, 0},
    {L"boss_encounter_npc_dirs", &core_settings::boss_encounter_npc_dirs, 1, DEFAULT_VALUE, RULE_NONE, 1, 0},
    {L"boss_encounter_player_dirs", &core_settings::boss_encounter_player_dirs, 0, DEFAULT_VALUE, RULE_NONE, 1, 0},
    {L"boss_encounter_guild_dirs", &core_settings::boss_encounter_guild_dirs, 0, DEFAULT_VALUE, RULE_NONE, 1, 0},
    {L"boss_encounter_savewvw", &core_settings::boss_encounter_savewvw, 0, DEFAULT_VALUE, RULE_NONE, 1, 0},
    {L"boss_encounter_savemap_disableatlaunch", &core_settings::boss_encounter_savemap_disableatlaunch, 0,
     DEFAULT_VALUE, RULE_NONE, 1, 0},
    {L"boss_encounter_savemap", &core_settings::boss_encounter_savemap, 0, DEFAULT_VALUE, RULE_NONE, 1, 0},
    {L"boss_encounter_minsq", &core_settings::boss_encounter_minsq, 5, DEFAULT_VALUE, RULE_NONE, 1, 0},
    {L"boss_encounter_maxsq", &core_settings::boss_encounter_maxsq, 50, DEFAULT_VALUE, RULE_NONE, 1, 0},
    {L"boss_encounter_pctsq", &core_settings::boss_encounter_pctsq, 50, DEFAULT_VALUE, RULE_NONE, 1, 0},
    {L"boss_encounter_minenemy", &core_settings::boss_encounter_minenemy, 1, DEFAULT_VALUE, RULE_NONE, 1, 0},
    {L"check_version3", &core_settings::check_version3, 1, DEFAULT_VALUE, RULE_NONE, 2, 0},
    {L"check_version3_ext", &core_settings::check_version3_ext, 1, DEFAULT_VALUE, RULE_NONE, 2, 0},
    {L"check_version3_lang", &core_settings::check_version3_lang, 1, DEFAULT_VALUE, RULE_NONE, 2, 0},
    {L"no_obl_combattext", &core_settings::no_obl_combattext, 0, DEFAULT_VALUE, RULE_NONE, 2, 0},
    {L"no_obl_alltext", &core_settings::no_obl_alltext, 0, DEFAULT_VALUE, RULE_NONE, 2, 0},
    {L"slowva", &core_settings::slowva, 0, DEFAULT_VALUE, RULE_NONE, 2, 0},
    {L"target_mb_usage", &core_settings::target_mb_usage, 0, DEFAULT_BUDGET_MB, RULE_NONE, 2, 0},
    {L"historyselfonly2", &core_settings::historyselfonly2, 0, DEFAULT_VALUE, RULE_NONE, 2, 0},
    {L"minimum_log_duration", &core_settings::minimum_log_duration, 10, DEFAULT_VALUE, RULE_NONE, 2, 0},
    {L"disconnected_history_time", &core_settings::disconnected_history_time, 30, DEFAULT_VALUE, RULE_NONE, 2, 0},
    {L"no_warn_nonessential_patterns", &core_settings::no_warn_nonessential_patterns, 0, DEFAULT_VALUE,
     RULE_NONE, 2, 1},
    EXCLUDE_ROW(L"exclude_vsplayer", 0),
    EXCLUDE_ROW(L"exclude_vsnpc", 1),
    EXCLUDE_ROW(L"exclude_vsgadget", 2),
    EXCLUDE_ROW(L"exclude_fromplayer", 3),
    EXCLUDE_ROW(L"exclude_fromnpc", 4),
    EXCLUDE_ROW(L"exclude_fromgadget", 5),
    EXCLUDE_ROW(L"exclude_vsplayer_wvw", 6),
    EXCLUDE_ROW(L"exclude_vsnpc_wvw", 7),
    EXCLUDE_ROW(L"exclude_vsgadget_wvw", 8),
    EXCLUDE_ROW(L"exclude_fromplayer_wvw", 9),
    EXCLUDE_ROW(L"exclude_fromnpc_wvw", 10),
    EXCLUDE_ROW(L"exclude_fromgadget_wvw", 11),
    FLAG_ROW(L"reset_on_partychange", reset_on_partychange, 1),
    FLAG_ROW(L"reset_on_profchange", reset_on_profchange, 1),
    FLAG_ROW(L"reset_on_buildchange", reset_on_buildchange, 1),
    FLAG_ROW(L"combattime_from_dmg", combattime_from_dmg, 1),
    FLAG_ROW(L"combattime_match_squad", combattime_match_squad, 0),
    FLAG_ROW(L"combattime_immediate_on_enter", combattime_immediate_on_enter, 0),
    FLAG_ROW(L"reset_on_mapchange", reset_on_mapchange, 0),
    {L"wvwinactive", &core_settings::wvwinactive, 15, DEFAULT_VALUE, RULE_NONE, 2, 0, nullptr, -1, 1},
};

struct key_row {
    const wchar_t* key;
    u32 fallback; // a virtual-key code; 0 for no key
};

static const key_row key_rows[KEY_BINDING_COUNT] = {
    {L"global_mod1", 16},    {L"global_mod2", 18},    {L"global_hide", 72},
    {L"global_options", 84}, {L"global_chcli1e", 0},  {L"global_chcli2e", 0},
    {L"global_chcli3e", 0},  {L"global_chcli4e", 0},  {L"global_chcli5e", 0},
    {L"global_chcli6e", 0},  {L"global_chcli7e", 0},  {L"global_chcli8e", 0},
    {L"global_buffs1e", 0},  {L"global_buffs2e", 0},  {L"global_buffs3e", 0},
    {L"global_buffs4e", 0},  {L"global_self", 83},    {L"global_graphs", 86},
    {L"global_selfstats", 0}, {L"global_selfskills", 0}, {L"global_metrics", 0},
    {L"global_close", 81},
};

void (*settings_main_loaded)(core* c);

// Why the file was not read, for the player.
static const char* read_failure_text(u32 status, u32 code, char* out, u32 size)
{
    switch (status) {
    case INI_READ_LOCKED: snprintf(out, size, "error %u (%s)", code, error_text(code)); break;
    case INI_READ_TOO_LARGE: snprintf(out, size, "it is larger than %u MiB as UTF-16", (2 * INI_DOC_MAX_CHARS) >> 20); break;
    default: snprintf(out, size, "it is no text in an encoding the settings are read in"); break;
    }
    return out;
}

// From here on the session runs on defaults and never writes the file; the
// player is told once, in the debug log and on the errors channel.
static void file_mark_unread(const wchar_t* file, u32 status, u32 code)
{
    if (__atomic_exchange_n(&g_core.settings.file_unread, 1, __ATOMIC_ACQ_REL))
        return;
    char* path = wide_to_utf8(file);
    char why[200];
    log_report(LOG_REPORT_ERROR, "cannot read settings file \"%s\": defaults are used and not saved over it (%s)",
               path ? path : "", read_failure_text(status, code, why, sizeof why));
    mem_free(path);
}

static bool file_hold_reading(const wchar_t* file, u32* encoding)
{
    u32 code = 0;
    u32 status = ini_hold(file, &code, encoding);
    if (status != INI_READ_TEXT && file)
        file_mark_unread(file, status, code);
    return status == INI_READ_TEXT;
}

bool settings_read_begin(const wchar_t* file)
{
    return file_hold_reading(file, nullptr);
}

void settings_read_end(const wchar_t* file)
{
    u32 code = 0;
    ini_release(file, &code);
}

u32 settings_physical_gib()
{
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    return (u32)(status.ullTotalPhys >> 30);
}

static u32 row_default(const setting_row* row, core* c)
{
    bool large = settings_physical_gib() >= SETTINGS_LARGE_MACHINE_GIB;
    switch (row->fallback) {
    case DEFAULT_HISTORY: return large ? 10 : 4;
    case DEFAULT_AS_HISTORY_LENGTH: return c->settings.history_length;
    case DEFAULT_BUDGET_MB: return large ? 1024 : 512;
    default: return row->value;
    }
}

// What the file's number becomes. A flag byte is 1 when its low 8 bits are
// not 0; a u32 setting is kept within its rule's range, whose top is what
// the options window's integer inputs hold (a signed 32-bit number): a -1
// must not become 4294967295, whose "+ 1" in the history trims is 0.
#define SETTING_VALUE_MAX 0x7FFFFFFF
static u32 row_apply_rule(const setting_row* row, i64 v)
{
    if (row->rule == RULE_BYTE)
        return ((u64)v & 0xFF) ? 1 : 0;
    i64 low = row->rule == RULE_AT_LEAST_1 ? 1 : row->rule == RULE_FONT_SIZE ? FONT_SIZE_MIN : 0;
    i64 high = row->rule == RULE_FONT_SIZE ? FONT_SIZE_MAX : SETTING_VALUE_MAX;
    return (u32)(v < low ? low : v > high ? high : v);
}

static u8* row_byte(const setting_row* row, core_settings* s)
{
    return row->flag ? &(s->*row->flag) : &s->exclude[row->exclude];
}

static u32 row_value(const setting_row* row, core_settings* s)
{
    return row->field ? s->*row->field : *row_byte(row, s);
}

static void row_store(const setting_row* row, core_settings* s, u32 v)
{
    if (row->field)
        s->*row->field = v;
    else
        *row_byte(row, s) = (u8)v;
}

void settings_model_defaults(core_settings* s)
{
    for (const setting_row& row : session_rows)
        if (row.model)
            row_store(&row, s, row.value);
}

static void read_row(const setting_row* row, core* c, const wchar_t* file)
{
    if (row->save_only)
        return;
    // The map log may be kept off at every launch; then the saved value is
    // not even read and the session starts with it off.
    if (row->field == &core_settings::boss_encounter_savemap && c->settings.boss_encounter_savemap_disableatlaunch) {
        c->settings.boss_encounter_savemap = 0;
        return;
    }
    row_store(row, &c->settings, row_apply_rule(row, ini_read_i64(SETTINGS_SESSION, row->key, row_default(row, c), file)));
}

// The lock of boss_encounter_path, made before any thread can run.
static struct boss_path_guard {
    CRITICAL_SECTION lock;
    boss_path_guard() { cs_init(&lock, LOCK_BOSS_PATH); }
} boss_path;

void settings_boss_path_get(wchar_t* out)
{
    core* c = core_get();
    out[0] = 0;
    cs_enter(&boss_path.lock);
    if (c->settings.boss_encounter_path) {
        wmemcpy(out, c->settings.boss_encounter_path, CORE_PATH_CHARS);
        out[CORE_PATH_CHARS - 1] = 0;
    }
    cs_leave(&boss_path.lock);
}

static void boss_buffers_ensure(core* c);

void settings_boss_path_set(const char* utf8)
{
    core* c = core_get();
    wchar_t wide[CORE_PATH_CHARS];
    if (!MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, CORE_PATH_CHARS))
        wide[0] = 0;
    wide[CORE_PATH_CHARS - 1] = 0;
    cs_enter(&boss_path.lock);
    boss_buffers_ensure(c);
    wmemcpy(c->settings.boss_encounter_path, wide, CORE_PATH_CHARS);
    if (c->settings.boss_encounter_path_utf8 != utf8) {
        strncpy(c->settings.boss_encounter_path_utf8, utf8, CORE_PATH_CHARS - 1);
        c->settings.boss_encounter_path_utf8[CORE_PATH_CHARS - 1] = 0;
    }
    cs_leave(&boss_path.lock);
}

static void boss_buffers_ensure(core* c)
{
    if (!c->settings.boss_encounter_pool)
        c->settings.boss_encounter_pool = pool_create(BOSS_ENCOUNTER_SLOTS_PER_BLOCK,
                                             sizeof(boss_encounter_entry), nullptr, nullptr);
    if (!c->settings.boss_encounter_path)
        c->settings.boss_encounter_path = (wchar_t*)mem_alloc(CORE_PATH_CHARS * sizeof(wchar_t));
    if (!c->settings.boss_encounter_path_utf8)
        c->settings.boss_encounter_path_utf8 = (char*)mem_alloc(CORE_PATH_CHARS);
}

static void read_boss_encounters(core* c, const wchar_t* file)
{
    char* text = ini_read_string(SETTINGS_SESSION, L"boss_encounter_ids2", L"", file);
    u8* bytes = nullptr;
    u32 length = text[0] ? base64_decode(&bytes, text, 0) : 0;
    // Whole entries only: a shorter tail is ignored.
    if (length >= sizeof(boss_encounter_entry))
        pool_add_many(c->settings.boss_encounter_pool, bytes,
                      length - length % (u32)sizeof(boss_encounter_entry));
    mem_free(bytes);
    mem_free(text);

    cs_enter(&boss_path.lock);
    ini_read_wide(SETTINGS_SESSION, L"boss_encounter_path", L"", c->settings.boss_encounter_path, CORE_PATH_CHARS,
                  file);
    WideCharToMultiByte(CP_UTF8, 0, c->settings.boss_encounter_path, -1, c->settings.boss_encounter_path_utf8,
                        CORE_PATH_CHARS, nullptr, nullptr);
    c->settings.boss_encounter_path_utf8[CORE_PATH_CHARS - 1] = 0;
    cs_leave(&boss_path.lock);
}

void settings_load_main(const wchar_t* file)
{
    core* c = core_get();
    boss_buffers_ensure(c);
    settings_read_begin(file);
    bool list_read = false;
    for (const setting_row& row : session_rows) {
        if (row.group > 0 && !list_read) {
            read_boss_encounters(c, file);
            list_read = true;
        }
        read_row(&row, c, file);
    }
    for (u32 i = 0; i < KEY_BINDING_COUNT; i++)
        c->settings.key_bindings[i] = ini_read_int(SETTINGS_KEYS, key_rows[i].key, key_rows[i].fallback, file);
    settings_read_end(file);
    // The version checks stay off: the player may have turned them off in
    // the file that could not be read.
    if (c->settings.file_unread) {
        core_settings* s = &c->settings;
        s->check_version3 = s->check_version3_ext = s->check_version3_lang = 0;
    }

    void (*loaded)(core*) = __atomic_load_n(&settings_main_loaded, __ATOMIC_ACQUIRE);
    if (loaded)
        loaded(c);
}

static void write_boss_encounters(core* c, const wchar_t* file)
{
    void* bytes = nullptr;
    u32 length = pool_copy_out(c->settings.boss_encounter_pool, &bytes);
    char* text = length ? base64_encode(nullptr, bytes, length) : nullptr;
    // An emptied list is written empty: a key left out would keep the old
    // entries in the file, and they would come back at the next start.
    ini_write_string(SETTINGS_SESSION, L"boss_encounter_ids2", text ? text : "", file);
    mem_free(text);
    mem_free(bytes);
    wchar_t path[CORE_PATH_CHARS];
    settings_boss_path_get(path);
    ini_write_wide(SETTINGS_SESSION, L"boss_encounter_path", path, file);
}

static const u8 utf16_mark[2] = {0xFF, 0xFE};

u32 settings_file_start(const wchar_t* file)
{
    // Made empty when missing: a file the player finds where it belongs.
    u32 open_error = 0;
    HANDLE h = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == HANDLE_NONE) {
        open_error = GetLastError();
        if (!open_error)
            open_error = ERROR_OPEN_FAILED;
    } else {
        CloseHandle(h);
    }
    // A game killed while saving left its temporary file.
    ini_leftovers_remove(file);
    u32 encoding = 0;
    // The profile functions, with which other programs read the file, know
    // UTF-16 only after its mark: such a file is written again with it when
    // start-up ends, as it was read.
    if (file_hold_reading(file, &encoding) &&
        (encoding == INI_ENCODING_UTF16LE_BARE || encoding == INI_ENCODING_UTF16BE ||
         encoding == INI_ENCODING_UTF16BE_BARE))
        ini_rewrite(file);
    return open_error;
}

void settings_file_end(const wchar_t* file)
{
    u32 code = 0;
    if (ini_release(file, &code) == INI_WRITE_FAILED) {
        char* path = wide_to_utf8(file);
        debug_log_printf("warning: settings file \"%s\" not written in UTF-16 with its mark: error %u (%s)",
                         path ? path : "", code, error_text(code));
        mem_free(path);
    }
}

bool settings_file_prepare(const wchar_t* file)
{
    if (g_core.settings.file_unread)
        return false;
    HANDLE h = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == HANDLE_NONE)
        return true;
    // With the mark, the profile functions of other programs keep the file
    // in UTF-16; without it they write the ANSI code page and non-Latin
    // paths turn into "?".
    LARGE_INTEGER size = {};
    if (GetFileSizeEx(h, &size) && size.QuadPart == 0) {
        DWORD written = 0;
        WriteFile(h, utf16_mark, sizeof utf16_mark, &written, nullptr);
    }
    CloseHandle(h);
    return true;
}

// Tells of a batch that did not reach the file: in the debug log, and on
// the errors channel when the player is there to read it.
static void write_failure_report(const wchar_t* file, const char* why, bool tell_player)
{
    char* path = wide_to_utf8(file);
    if (tell_player)
        log_report(LOG_REPORT_ERROR, "settings not saved: \"%s\" %s", path ? path : "", why);
    else
        debug_log_printf("error: settings not saved: \"%s\" %s", path ? path : "", why);
    mem_free(path);
}

bool settings_write_begin(const wchar_t* file, bool tell_player)
{
    if (!file)
        return false;
    if (g_core.settings.file_unread) {
        write_failure_report(file, "could not be read at start", false);
        return false;
    }
    u32 code = 0;
    u32 status = ini_hold(file, &code, nullptr);
    if (status == INI_READ_TEXT)
        return true;
    ini_release(file, &code);
    char why[240], reason[200];
    snprintf(why, sizeof why, "could not be read now (%s): it is left as it is",
             read_failure_text(status, code, reason, sizeof reason));
    write_failure_report(file, why, tell_player);
    return false;
}

bool settings_write_end(const wchar_t* file, bool tell_player)
{
    u32 code = 0;
    u32 result = ini_release(file, &code);
    if (result == INI_WRITE_DONE)
        return true;
    char why[240];
    if (result == INI_WRITE_REFUSED)
        snprintf(why, sizeof why, "could not be read: it is left as it is");
    else
        snprintf(why, sizeof why, "could not be written: error %u (%s); the file is left as it was", code,
                 error_text(code));
    write_failure_report(file, why, tell_player);
    return false;
}

bool settings_save_main(const wchar_t* file)
{
    core* c = core_get();
    boss_buffers_ensure(c);
    if (!settings_write_begin(file, false))
        return false;
    for (u32 i = 0; i < KEY_BINDING_COUNT; i++)
        ini_write_int(SETTINGS_KEYS, key_rows[i].key, c->settings.key_bindings[i], file);
    bool list_written = false;
    for (const setting_row& row : session_rows) {
        if (row.group > 1 && !list_written) {
            write_boss_encounters(c, file);
            list_written = true;
        }
        ini_write_int(SETTINGS_SESSION, row.key, row_value(&row, &c->settings), file);
    }
    return settings_write_end(file, false);
}
