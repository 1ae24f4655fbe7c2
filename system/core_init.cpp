#include "system/core_init.h"
#include "combat/combat_context.h"
#include "host/code_area.h"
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
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/module_path.h"
#include "runtime/settings.h"
#include "system/system_start.h"
#include "ui/panel.h"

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

static void log_file_open(core* c)
{
    if (swprintf(c->log_path, LOG_PATH_CHARS, L"%ls\\kelvra.log", c->addon_folder) < 0) {
        channel9_failure("failed to create", c->addon_folder, ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    HANDLE f = CreateFileW(c->log_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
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

typedef const char* (*wine_get_version_fn)();

u32 core_init(core* c, u32 marker_status)
{
    memset((void*)c, 0, sizeof *c);
    c->hooks.code_start = g_dll.code_start;
    c->hooks.code_size = g_dll.code_size;

    // The buffers the steps below fill; never freed.
    c->build_string = (char*)mem_alloc(BUILD_STRING_BYTES);
    c->addon_folder = (wchar_t*)mem_alloc(CORE_PATH_CHARS * sizeof(wchar_t));
    c->module_path = (wchar_t*)mem_alloc(CORE_PATH_CHARS * sizeof(wchar_t));
    c->ini_path = (wchar_t*)mem_alloc(CORE_PATH_CHARS * sizeof(wchar_t));
    c->log_path = (wchar_t*)mem_alloc(CORE_PATH_CHARS * sizeof(wchar_t));

    c->log_file = HANDLE_NONE;
    c->threads.apc_thread = HANDLE_NONE;
    c->threads.tick10_thread = HANDLE_NONE;
    c->threads.tick100_thread = HANDLE_NONE;

    // Everything a hook handler touches exists before the scan.
    system_objects_init();
    shared_pointer_block_write(c);
    build_string_make(c->build_string);

    wchar_t* game_path = module_path_get(nullptr);
    addon_folder_make(c, game_path);
    log_file_open(c);
    debug_log_printf("info: build %s", c->build_string);

    u32 arena_error = 0;
    c->hooks.hook_arena = hook_arena_alloc(c->hooks.code_start, c->hooks.code_size, &arena_error);

    char* game_utf8 = wide_to_utf8(game_path ? game_path : L"");
    debug_log_printf("info: in process %s, 0x%llX-0x%llX (0x%08lX)", game_utf8,
                     (unsigned long long)c->hooks.code_start,
                     (unsigned long long)(c->hooks.code_start + c->hooks.code_size),
                     (unsigned long)file_crc32c(nullptr, CRC32C_POLYNOMIAL));
    mem_free(game_utf8);
    mem_free(game_path);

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

    auto wine_get_version = g_dll.ntdll_module
                                ? (wine_get_version_fn)(void*)GetProcAddress(g_dll.ntdll_module, "wine_get_version")
                                : nullptr;
    if (wine_get_version) {
        c->wine_version = (char*)wine_get_version();
        min_timer_delay = 200;
        debug_log_printf("info: detected wine %s", c->wine_version);
    }

    swprintf(c->ini_path, CORE_PATH_CHARS, L"%ls\\kelvra.ini", c->addon_folder);
    file_touch(c->ini_path);
    c->settings.no_warn_nonessential_patterns =
        ini_read_int(SETTINGS_SESSION, L"no_warn_nonessential_patterns", 0, c->ini_path);
    wchar_t imgui_ini[CORE_PATH_CHARS];
    swprintf(imgui_ini, CORE_PATH_CHARS, L"%ls\\kelvra_imgui.ini", c->addon_folder);
    file_touch(imgui_ini);

    if (!c->hooks.hook_arena) {
        debug_log_printf("error: virtualalloc failed: error %d (%s)", (int)arena_error, error_text(arena_error));
        return 0;
    }
    if (marker_status == MARKER_STATUS_TAKEN) {
        debug_log_printf("error: client already modified");
        return 0;
    }
    if (marker_status == MARKER_STATUS_UNKNOWN) {
        debug_log_printf("warning: client modification status unknown");
        return 0;
    }

    hook_arena_fill(c->hooks.hook_arena);
    game_attach(pattern_table_fill);

    core_patterns_report(c);

    c->init_done = 1;
    return 1;
}
