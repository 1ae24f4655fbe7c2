#include "system/core_init.h"
#include "combat/combat_context.h"
#include "extensions/extension_exports.h"
#include "host/code_area.h"
#include "host/game_calls.h"
#include "host/guard.h"
#include "host/pattern_table.h"
#include "host/proxy.h"
#include "host/text_queue.h"
#include "runtime/build_string.h"
#include "runtime/checksum.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/dll_state.h"
#include "runtime/format.h"
#include "runtime/ini.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/module_path.h"
#include "runtime/pe_file.h"
#include "runtime/perf_counters.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "system/system_start.h"
#include "ui/appearance.h"
#include "ui/imgui_context.h"
#include "ui/imgui_ini.h"
#include "ui/panel.h"
#include "ui/panel_settings.h"
#include "ui/panel_states.h"

#include <imgui.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>

// Six pointers that other programs in the game process find 100 bytes before
// the end of the game's image.
struct shared_pointer_block {
    void* core;
    void* combat_context;
    void* text_queue;
    void* panel_registry;
    void* message_log;
    HANDLE process_heap;
};
static_assert(sizeof(shared_pointer_block) == 48);
#define SHARED_BLOCK_END_OFFSET 100

#define LOG_PATH_CHARS 260
#define ADDON_SUBFOLDER L"addons\\kelvra\\"
#define IMGUI_INI_BYTES 384
// The WvW record's name is at most this long.
#define WVW_NAME_BYTES 64

static void channel9_failure(const char* what, const wchar_t* path, u32 code)
{
    char* utf8 = wide_to_utf8(path);
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>error</c>: %s \"%s\": error %d (%s)", COLOUR_ERROR, what,
            utf8 ? utf8 : "", (int)code, error_text(code));
    mem_free(utf8);
}

// Opens the file, creating it empty when it does not exist, and closes it at
// once: the settings code reads and writes it by name later.
static void file_touch(const wchar_t* path)
{
    HANDLE f = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        channel9_failure("failed to open file", path, GetLastError());
        return;
    }
    CloseHandle(f);
}

// The game folder followed by "addons\kelvra", created, without the trailing
// backslash; a failure other than "already exists" is reported.
static void addon_folder_make(core* c, const wchar_t* game_path)
{
    size_t folder_chars = game_path ? (size_t)(path_file_part(game_path) - game_path) : 0;
    int n = swprintf(c->addon_folder, CORE_PATH_CHARS, L"%.*ls%ls", (int)folder_chars,
                     game_path ? game_path : L"", ADDON_SUBFOLDER);
    if (n < 0) {
        c->addon_folder[0] = 0;
        channel9_failure("failed to create", ADDON_SUBFOLDER, ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    int created = SHCreateDirectoryExW(nullptr, c->addon_folder, nullptr);
    c->addon_folder[n - 1] = 0;
    if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS)
        channel9_failure("failed to create", c->addon_folder, (u32)created);
}

// The first copy in a process truncates the file; a second copy (which goes
// no further than its gate line) appends to it. Both share writing and
// write only at the end, so neither copy's lines overwrite the other's.
static void log_file_open(core* c, u32 marker_status)
{
    if (swprintf(c->log_path, LOG_PATH_CHARS, L"%ls\\kelvra.log", c->addon_folder) < 0) {
        channel9_failure("failed to create", c->addon_folder, ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    HANDLE f = debug_log_open(c->log_path, marker_status == MARKER_STATUS_TAKEN);
    if (f == INVALID_HANDLE_VALUE) {
        channel9_failure("failed to create", c->log_path, GetLastError());
        return;
    }
    c->log_file = f;
}

static void shared_pointer_block_write(const core* c)
{
    u64 end = c->hooks.code_start + c->hooks.code_size;
    if (!c->hooks.code_start || c->hooks.code_size < SHARED_BLOCK_END_OFFSET)
        return;
    shared_pointer_block block = {(void*)c, &g_combat, &g_text_queue, &g_panels, &g_message_log,
                                  g_dll.process_heap};
    mem_write_code(&block, (void*)(end - SHARED_BLOCK_END_OFFSET), sizeof block);
}

void core_patterns_report(core* c)
{
    u32 nonessential = c->hooks.missing_nonessential_patterns;
    if (nonessential && !c->settings.no_warn_nonessential_patterns) {
        log_add(&g_message_log, LOG_CHANNEL_ERRORS,
                "<c=#%s>error</c>: couldn't find one or more nonessential patterns (%u)", COLOUR_ERROR, nonessential);
        debug_log_printf("error: couldn't find one or more nonessential patterns (%u)", nonessential);
    }
    u32 missing = c->hooks.missing_patterns;
    if (missing) {
        log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>error</c>: couldn't find one or more patterns (%u)",
                COLOUR_ERROR, missing);
        debug_log_printf("error: couldn't find one or more patterns (%u)", missing);
        c->stop_flag = 1;
    }
}

// ---- the steps ------------------------------------------------------------------

// Step 3: the buffers the later steps fill; never freed.
static void core_buffers_alloc(core* c)
{
    core_extensions* x = &c->extensions;
    x->extension_slots = (extension_slot*)mem_alloc(EXTENSION_SLOTS * EXTENSION_SLOT_BYTES);
    x->extension_init_values = (u64*)mem_alloc(EXTENSION_SLOTS * sizeof(u64));
    x->extension_init_sizes = (u32*)mem_alloc(EXTENSION_SLOTS * sizeof(u32));
    c->lang_table = (const char**)mem_alloc(LANG_TABLE_SIZE * sizeof(char*));
    c->build_string = (char*)mem_alloc(BUILD_STRING_BYTES);
    wchar_t** paths[] = {&c->addon_folder, &c->documents_folder, &c->module_path, &c->ini_path, &c->log_path};
    for (wchar_t** path : paths)
        *path = (wchar_t*)mem_alloc(CORE_PATH_CHARS * sizeof(wchar_t));
    c->imgui_ini_path = (char*)mem_alloc(IMGUI_INI_BYTES);
    core_settings* s = &c->settings;
    s->boss_encounter_pool =
        pool_create(BOSS_ENCOUNTER_SLOTS_PER_BLOCK, sizeof(boss_encounter_entry), nullptr, nullptr);
    s->boss_encounter_path = (wchar_t*)mem_alloc(CORE_PATH_CHARS * sizeof(wchar_t));
    s->boss_encounter_path_utf8 = (char*)mem_alloc(CORE_PATH_CHARS);
    appearance_tables_ensure();
}

// Step 10: the tab names of the log window's first five channels.
static const u32 log_channel_texts[] = {LANG_ID_LOG_LOCAL, LANG_ID_LOG_AREA_SELF, LANG_ID_LOG_AREA,
                                        LANG_ID_LOG_STATUS, LANG_ID_LOG_EXTENSION};

static void log_window_names(core* c)
{
    panel* log = panel_find(&g_panels, "log");
    if (!log)
        return;
    auto* state = (log_state*)panel_state_get(log, LOG_STATE_BYTES);
    for (u32 i = 0; i < sizeof log_channel_texts / sizeof log_channel_texts[0]; i++)
        __atomic_store_n(&state->channel_names[i], c->lang_table[log_channel_texts[i]], __ATOMIC_RELEASE);
    // The errors channel is named by its first line; once named it follows
    // the language too.
    const char** errors = &state->channel_names[LOG_CHANNEL_ERRORS];
    if (__atomic_load_n(errors, __ATOMIC_ACQUIRE))
        __atomic_store_n(errors, c->lang_table[LANG_ID_LOG_ERRORS], __ATOMIC_RELEASE);
}

static void wvw_name(core* c)
{
    const char* text = c->lang_table[LANG_ID_WVW];
    if (g_combat.wvw_record && text)
        name_store(g_combat.wvw_record->name, WVW_NAME_BYTES, text);
}

// The copies of texts that start-up hands out, taken again from the table:
// first from the built-in texts, then after each language file applied.
static void lang_copies_take(core* c)
{
    wvw_name(c);
    log_window_names(c);
}

// Step 20: the game's code in memory against the executable on disk.
static void exe_compare(core* c, const wchar_t* game_path)
{
    const u8* bytes = nullptr;
    u32 size = 0;
    if (!game_path || !pe_entry_section(game_path, &bytes, &size) || size > c->hooks.code_size)
        return;
    // The recorded range may not be mapped whole (an outside loader's
    // figures): only readable memory is compared.
    if (!mem_probe_readable((const void*)c->hooks.code_start, size))
        return;
    u32 on_disk = crc32_bitwise(bytes, size, CRC32C_POLYNOMIAL);
    u32 in_memory = crc32_bitwise((const void*)c->hooks.code_start, size, CRC32C_POLYNOMIAL);
    if (on_disk != in_memory)
        c->exe_mismatch = 1;
}

// Step 27: the combat context's level values from the game's table 0.
static void level_table_read()
{
    if (!g_combat.level_table)
        return;
    for (u32 i = 0; i < LEVEL_TABLE_COUNT; i++)
        g_combat.level_table[i] = (f32)game_call_level_table(0, i);
}

typedef const char* (*wine_get_version_fn)();

// Start-up ends at its gate: the DLL stays a pure forwarder.
static u32 start_stopped(core* c)
{
    settings_file_end(c->ini_path);
    return 0;
}

u32 core_init(core* c, u32 marker_status)
{
    // Zero, then what static construction gives: the model reads its
    // settings' defaults before any file is read.
    memset((void*)c, 0, sizeof *c);
    core_construct(c);
    // The timing figures convert cycle-counter ticks from here on.
    perf_clock_calibrate();
    c->hooks.code_start = g_dll.code_start;
    c->hooks.code_size = g_dll.code_size;
    c->pool_block_bytes = core_pool_block_bytes(cpu_cache_min());
    core_buffers_alloc(c);

    c->log_file = HANDLE_NONE;
    c->threads.apc_thread = HANDLE_NONE;
    c->threads.tick10_thread = HANDLE_NONE;
    c->threads.tick100_thread = HANDLE_NONE;

    // Everything a hook handler touches exists before the scan: the combat
    // context with its three permanent agents, the panel registry, the
    // message log and the text queue.
    system_objects_init();
    build_string_make(c->build_string);
    lang_defaults();
    lang_copies_take(c);
    lang_applied = lang_copies_take;

    wchar_t* game_path = module_path_get(nullptr);
    addon_folder_make(c, game_path);
    log_file_open(c, marker_status);
    core_documents_folder_make(c);
    debug_log_printf("info: build %s", c->build_string);

    u32 arena_error = 0;
    c->hooks.hook_arena = hook_arena_alloc(c->hooks.code_start, c->hooks.code_size, &arena_error);

    char* game_utf8 = wide_to_utf8(game_path ? game_path : L"");
    debug_log_printf("info: in process %s, 0x%llX-0x%llX (0x%08lX)", game_utf8,
                     (unsigned long long)c->hooks.code_start,
                     (unsigned long long)(c->hooks.code_start + c->hooks.code_size),
                     (unsigned long)file_crc32c(nullptr, CRC32C_POLYNOMIAL));
    mem_free(game_utf8);

    wchar_t* own_path = module_path_get(g_dll.module_handle);
    if (own_path && wcslen(own_path) < CORE_PATH_CHARS)
        wcscpy(c->module_path, own_path);
    mem_free(own_path);
    char* own_utf8 = wide_to_utf8(c->module_path);
    const MODULEINFO* own = &g_dll.own_module_info;
    debug_log_printf("info: as %s %s, 0x%llX-0x%llX (0x%08lX)", g_dll.proxy_entry_id ? "proxy" : "addon", own_utf8,
                     (unsigned long long)module_code_start(own),
                     (unsigned long long)((u64)own->lpBaseOfDll + own->SizeOfImage - MODULE_HEADER_PAGE_BYTES),
                     (unsigned long)file_crc32c(c->module_path, CRC32C_POLYNOMIAL));
    mem_free(own_utf8);
    if (g_dll.chainload_active)
        debug_log_printf("info: chainloading active");
    // An extra reference, never released: the DLL is never unloaded.
    if (c->module_path[0])
        LoadLibraryW(c->module_path);

    auto wine_get_version = g_dll.ntdll_module
                                ? (wine_get_version_fn)(void*)GetProcAddress(g_dll.ntdll_module, "wine_get_version")
                                : nullptr;
    if (wine_get_version) {
        c->wine_version = (char*)wine_get_version();
        min_timer_delay = 200;
        debug_log_printf("info: detected wine %s", c->wine_version);
    }
    exe_compare(c, game_path);
    mem_free(game_path);

    swprintf(c->ini_path, CORE_PATH_CHARS, L"%ls\\kelvra.ini", c->addon_folder);
    // Read once and held for the reads of start-up, to settings_file_end.
    if (u32 ini_error = settings_file_start(c->ini_path))
        channel9_failure("failed to open file", c->ini_path, ini_error);
    c->settings.no_warn_nonessential_patterns =
        ini_read_int(SETTINGS_SESSION, L"no_warn_nonessential_patterns", 0, c->ini_path);
    wchar_t imgui_ini[CORE_PATH_CHARS];
    swprintf(imgui_ini, CORE_PATH_CHARS, L"%ls\\kelvra_imgui.ini", c->addon_folder);
    file_touch(imgui_ini);

    if (!c->hooks.hook_arena) {
        debug_log_printf("error: virtualalloc failed: error %d (%s)", (int)arena_error, error_text(arena_error));
        return start_stopped(c);
    }
    if (marker_status == MARKER_STATUS_TAKEN) {
        debug_log_printf("error: client already modified");
        return start_stopped(c);
    }
    if (marker_status == MARKER_STATUS_UNKNOWN) {
        debug_log_printf("warning: client modification status unknown");
        return start_stopped(c);
    }
    // Only past the gate: a second copy must not point the block that other
    // programs read at its own objects.
    shared_pointer_block_write(c);
    if (c->exe_mismatch)
        debug_log_printf("warning: client executable in memory does not match executable on disk");

    settings_load_panels(&g_panels, c->ini_path);
    hook_arena_fill(c->hooks.hook_arena);
    game_attach(pattern_table_fill);
    level_table_read();

    imgui_context_make();
    settings_load(0);
    // Start-up has read what it reads of the settings file.
    settings_file_end(c->ini_path);
    core_patterns_report(c);

    char* imgui_utf8 = wide_to_utf8(imgui_ini);
    if (imgui_utf8 && strlen(imgui_utf8) < IMGUI_INI_BYTES)
        strcpy(c->imgui_ini_path, imgui_utf8);
    mem_free(imgui_utf8);
    // Read through the filter before the first frame, which then does not
    // read the file again; ImGui still saves to it by this name.
    imgui_ini_load(imgui_ini, &g_panels);
    ImGui::GetIO().IniFilename = c->imgui_ini_path;
    font_load();
    // Step 34: what the extension exports hand out.
    extension_export_block_fill(c);

    c->init_done = 1;
    return 1;
}
