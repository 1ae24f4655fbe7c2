#include "runtime/settings.h"
#include "runtime/base64.h"
#include "runtime/core.h"
#include "runtime/file_replace.h"
#include "runtime/ini.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/module_path.h"
#include "runtime/pool.h"

#include <cstring>
#include <cwchar>

#define SETTINGS_KEYS L"keys"
// The temporary file the settings file is rewritten through, beside it.
#define SETTINGS_TEMP_PREFIX L"kst"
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

// The file exists (whatever it holds) although it could not be opened.
static bool file_present(const wchar_t* file)
{
    return GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES;
}

// From here on the session runs on defaults and never writes the file; the
// player is told once, in the debug log and on the errors channel.
static void file_mark_unread(const wchar_t* file)
{
    if (__atomic_exchange_n(&g_core.settings.file_unread, 1, __ATOMIC_ACQ_REL))
        return;
    char* path = wide_to_utf8(file);
    log_report(LOG_REPORT_ERROR, "cannot read settings file \"%s\": defaults are used and not saved over it",
               path ? path : "");
    mem_free(path);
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
    GetPrivateProfileStringW(SETTINGS_SESSION, L"boss_encounter_path", L"", c->settings.boss_encounter_path,
                             CORE_PATH_CHARS, file);
    WideCharToMultiByte(CP_UTF8, 0, c->settings.boss_encounter_path, -1, c->settings.boss_encounter_path_utf8,
                        CORE_PATH_CHARS, nullptr, nullptr);
    c->settings.boss_encounter_path_utf8[CORE_PATH_CHARS - 1] = 0;
    cs_leave(&boss_path.lock);
}

void settings_load_main(const wchar_t* file)
{
    core* c = core_get();
    boss_buffers_ensure(c);
    // Taken by another program since start-up opened it: what is read now
    // are defaults, which must not replace the user's values at exit.
    if (file && !c->settings.file_unread) {
        HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != HANDLE_NONE)
            CloseHandle(h);
        else if (file_present(file))
            file_mark_unread(file);
    }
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
    WritePrivateProfileStringW(SETTINGS_SESSION, L"boss_encounter_path", path, file);
}

static const u8 utf16_mark[2] = {0xFF, 0xFE};
// A settings file larger than this is not looked at for its encoding: no
// real one comes near it, and start-up must not read a huge file whole.
#define SETTINGS_RECODE_MAX_BYTES (16u << 20)

bool settings_text_is_bare_utf16(const u8* bytes, u32 length)
{
    if (length < 2 || length % 2 || (bytes[0] == utf16_mark[0] && bytes[1] == utf16_mark[1]))
        return false;
    u32 units = length / 2, ascii = 0;
    for (u32 i = 0; i < units; i++) {
        u8 low = bytes[2 * i], high = bytes[2 * i + 1];
        // A NUL character is no text; a zero high byte is an ASCII or
        // Latin-1 character, of which section and key names are made.
        if (!low && !high)
            return false;
        ascii += !high;
    }
    return ascii * 2 >= units;
}

// Reads the whole file through h into a new block (mem_alloc), or null
// when it is empty, too large or cannot be read.
static u8* file_bytes(HANDLE h, u32* length)
{
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(h, &size) || size.QuadPart <= 0 || size.QuadPart > SETTINGS_RECODE_MAX_BYTES)
        return nullptr;
    auto* bytes = (u8*)mem_alloc((size_t)size.QuadPart);
    DWORD got = 0;
    if (!ReadFile(h, bytes, (DWORD)size.QuadPart, &got, nullptr) || got != (DWORD)size.QuadPart) {
        mem_free(bytes);
        return nullptr;
    }
    *length = got;
    return bytes;
}

// A file in UTF-16LE without its mark would be read as ANSI: every key
// missing, every value a default, and the save at exit over it. The mark
// is put in front (through a temporary file, so the file is never half
// written). Returns false when that failed and the file stays unreadable.
static bool mark_bare_utf16(const wchar_t* file, const u8* bytes, u32 length)
{
    auto* marked = (u8*)mem_alloc((size_t)length + 2);
    memcpy(marked, utf16_mark, 2);
    memcpy(marked + 2, bytes, length);
    wchar_t folder[CORE_PATH_CHARS];
    size_t folder_chars = (size_t)(path_file_part(file) - file);
    bool done = false;
    if (folder_chars && folder_chars < CORE_PATH_CHARS) {
        wmemcpy(folder, file, folder_chars);
        folder[folder_chars] = 0;
        u32 code = 0;
        done = file_replace(file, folder, SETTINGS_TEMP_PREFIX, marked, length + 2, &code) == FILE_REPLACE_DONE;
    }
    mem_free(marked);
    return done;
}

u32 settings_file_start(const wchar_t* file)
{
    HANDLE h = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == HANDLE_NONE) {
        u32 code = GetLastError();
        if (file_present(file))
            file_mark_unread(file);
        return code ? code : ERROR_OPEN_FAILED;
    }
    u32 length = 0;
    u8* bytes = file_bytes(h, &length);
    CloseHandle(h);
    if (bytes && settings_text_is_bare_utf16(bytes, length) && !mark_bare_utf16(file, bytes, length))
        file_mark_unread(file);
    mem_free(bytes);
    return 0;
}

bool settings_file_prepare(const wchar_t* file)
{
    if (g_core.settings.file_unread)
        return false;
    HANDLE h = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == HANDLE_NONE)
        return true;
    // With the mark the profile functions keep the file in UTF-16; without
    // it they write the ANSI code page and non-Latin paths turn into "?".
    // Start-up leaves an empty file, which needs it as much as a new one.
    LARGE_INTEGER size = {};
    if (GetFileSizeEx(h, &size) && size.QuadPart == 0) {
        DWORD written = 0;
        WriteFile(h, utf16_mark, sizeof utf16_mark, &written, nullptr);
    }
    CloseHandle(h);
    return true;
}

void settings_save_main(const wchar_t* file)
{
    core* c = core_get();
    boss_buffers_ensure(c);
    if (!settings_file_prepare(file))
        return;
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
}
