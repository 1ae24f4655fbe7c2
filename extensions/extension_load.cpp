#include "extensions/extension_load.h"
#include "extensions/extension_entry.h"
#include "extensions/extension_slots.h"
#include "host/code_search.h"
#include "host/guard.h"
#include "runtime/build_string.h"
#include "runtime/checksum.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/dll_state.h"
#include "runtime/format.h"
#include "runtime/http.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pe_file.h"

#include <imgui.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>

static const char INIT_EXPORT[] = "get_init_addr";
static const char UPDATE_EXPORT[] = "get_update_url";
static const char IDENTIFIER_EXPORT[] = "kelvra_identifier_export";
// Failures of DLLs whose file name holds this are reported.
static const wchar_t REPORTED_NAME[] = L"kelvra";

static volatile LONG loads_pending;

u32 extension_loads_pending()
{
    return (u32)__atomic_load_n(&loads_pending, __ATOMIC_ACQUIRE);
}

// ---- paths -----------------------------------------------------------------------------------

// a followed by b into out (room characters with the terminator). Returns 0,
// writing nothing, when it does not fit.
static u32 path_join(wchar_t* out, size_t room, const wchar_t* a, const wchar_t* b)
{
    size_t la = wcslen(a), lb = wcslen(b);
    if (la + lb + 1 > room)
        return 0;
    memcpy(out, a, la * sizeof(wchar_t));
    memcpy(out + la, b, lb * sizeof(wchar_t));
    out[la + lb] = 0;
    return 1;
}

// The UTF-8 form of a path for messages, cut on a character boundary to
// EXTENSION_PATH_UTF8_BYTES.
static void path_utf8(const wchar_t* path, char* out)
{
    char* full = wide_to_utf8(path);
    u32 n = extension_text_cut(full, EXTENSION_PATH_UTF8_BYTES);
    memcpy(out, full, n + 1);
    mem_free(full);
}

static void path_too_long(const wchar_t* a, const wchar_t* b)
{
    size_t la = wcslen(a), lb = wcslen(b);
    auto* whole = (wchar_t*)mem_alloc((la + lb + 1) * sizeof(wchar_t));
    memcpy(whole, a, la * sizeof(wchar_t));
    memcpy(whole + la, b, lb * sizeof(wchar_t));
    char* text = wide_to_utf8(whole);
    debug_log_printf("warning: skipped \"%s\": path too long", text);
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>warning</c>: skipped \"%s\": path too long",
            COLOUR_WARNING, text);
    mem_free(text);
    mem_free(whole);
}

// The file name part of a path: after its last backslash.
static const wchar_t* path_file_name(const wchar_t* path)
{
    const wchar_t* slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

// ---- messages --------------------------------------------------------------------------------

// Whether failures 6 and 7 of this file are told: its name holds "kelvra"
// and it does not say it is the system itself.
static bool failure_reported(const wchar_t* path, u32 identified)
{
    return wcsstr(path_file_name(path), REPORTED_NAME) && !identified;
}

// The text of a system or WinHTTP error.
static const char* code_text(u32 code)
{
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
        return module_error_text(code, "winhttp.dll");
    return error_text(code);
}

static void warn_not_loaded(const char* path, u32 error)
{
    const char* text = code_text(error);
    debug_log_printf("warning: failed to load \"%s\": error %d (%s)", path, (int)error, text);
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>warning</c>: failed to load \"%s\": error %d (%s)",
            COLOUR_WARNING, path, (int)error, text);
}

// Code 7: the DLL did not load (error: the system's reason).
static u32 fail_not_loaded(const wchar_t* path, const char* path8, u32 identified, u32 quiet, u32 error)
{
    if (quiet)
        return EXTENSION_NOT_LOADED;
    if (!failure_reported(path, identified))
        return EXTENSION_LOADED;
    warn_not_loaded(path8, error);
    return EXTENSION_NOT_LOADED;
}

// A DLL the host refuses for the game's sake (problem says why: loader
// tables outside the file, an entry point that faulted or handed back
// memory that cannot be read): told whatever its name, since it exports an
// init function, and to the debug log even on a quiet load, since the game
// met a fault or a damaged file. Returns code.
static u32 fail_refused(const char* path8, u32 quiet, const char* problem, u32 code)
{
    debug_log_printf("warning: failed to load \"%s\": %s", path8, problem);
    if (!quiet)
        log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>warning</c>: failed to load \"%s\", reason: %s",
                COLOUR_WARNING, path8, problem);
    return code;
}

// Code 6: no init function.
static u32 fail_no_init(const wchar_t* path, const char* path8, u32 identified, u32 quiet)
{
    if (quiet)
        return EXTENSION_NO_INIT;
    if (!failure_reported(path, identified))
        return EXTENSION_LOADED;
    debug_log_printf("warning: failed to load \"%s\", no init function found", path8);
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>warning</c>: failed to load \"%s\", no init function found",
            COLOUR_WARNING, path8);
    return EXTENSION_NO_INIT;
}

// ---- looking before loading ------------------------------------------------------------------

struct file_facts {
    u32 image;           // a 64-bit x64 image
    u32 init;            // it exports get_init_addr
    u32 identified;      // it exports kelvra_identifier_export
    const char* damaged; // what of its import or TLS tables lies outside the file, or null
};

// Reads the file's headers and exports; loads it only when it is an image
// with an init export whose tables the system loader reads lie inside the
// file (the loader trusts them, and under Wine one outside the image ends
// the game). The file stays open without write sharing from the check to
// the load, so what is loaded is what was checked. Without a module the
// last error says why (193 for a file that is no image or a damaged one).
static HMODULE file_load_extension(const wchar_t* path, file_facts* facts)
{
    memset(facts, 0, sizeof *facts);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == HANDLE_NONE)
        return nullptr;
    HMODULE module = nullptr;
    LARGE_INTEGER size;
    pe_file_view view;
    if (!GetFileSizeEx(file, &size)) {
        // The error stands.
    } else if (size.QuadPart <= EXTENSION_FILE_MIN_BYTES) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
    } else if (pe_file_map(file, &view)) {
        facts->image = pe_is_x64_image(view.bytes, view.size);
        facts->init = facts->image && pe_find_export(view.bytes, view.size, INIT_EXPORT);
        facts->identified = facts->image && pe_find_export(view.bytes, view.size, IDENTIFIER_EXPORT);
        if (facts->init)
            facts->damaged = pe_loader_tables_check(view.bytes, view.size);
        pe_file_unmap(&view);
        if (!facts->image || facts->damaged)
            SetLastError(ERROR_BAD_EXE_FORMAT);
        else if (facts->init)
            module = LoadLibraryExW(path, nullptr, 0);
    }
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return module;
}

// Whether the file at path is an image exporting name; image tells a file
// that is an x64 image without the export from one that is none.
static u32 file_exports(const wchar_t* path, const char* name, u32* image)
{
    u32 found = pe_file_find_export(path, name);
    *image = found || GetLastError() == ERROR_PROC_NOT_FOUND;
    return found;
}

// ---- update ----------------------------------------------------------------------------------

// HTTPS, or no scheme (the HTTP client completes it to HTTPS).
static bool update_address_allowed(const wchar_t* address)
{
    const wchar_t* scheme_end = wcsstr(address, L"://");
    return !scheme_end || (scheme_end - address == 5 && !_wcsnicmp(address, L"https", 5));
}

// Asks the extension for its update address and fetches it. Returns 0 with
// why when get_update_url faulted, is no code or handed back an address
// that cannot be read: the extension is then refused.
static u32 extension_update(core* c, HMODULE* module, const char* path8, extension_why* why)
{
    if (!c->settings.check_version3_ext)
        return 1;
    void* get_url = (void*)GetProcAddress(*module, UPDATE_EXPORT);
    if (!get_url)
        return 1;
    const u64 args[] = {(u64)c->build_string, EXTENSION_D3D_VERSION};
    u64 answer = 0;
    if (!extension_entry_call(UPDATE_EXPORT, get_url, args, 2, &answer, why))
        return 0;
    if (!answer)
        return 1;
    // The extension's own text goes when the module is unloaded.
    auto* address = (wchar_t*)mem_alloc(EXTENSION_ADDRESS_CHARS * sizeof(wchar_t));
    u32 length = 0;
    if (!mem_copy_text_guarded((const void*)answer, sizeof(wchar_t), address, EXTENSION_ADDRESS_CHARS, &length)) {
        snprintf(why->text, sizeof why->text, "unreadable update address (0x%llX)", (unsigned long long)answer);
        mem_free(address);
        return 0;
    }
    if (length == EXTENSION_ADDRESS_CHARS - 1) {
        debug_log_printf("warning: update address of \"%s\" not fetched: longer than %u characters", path8,
                         (u32)EXTENSION_ADDRESS_CHARS - 1);
    } else if (update_address_allowed(address)) {
        update_fetch fetch = {module, address, 0};
        http_get(address, extension_on_update_download, &fetch);
        // The transfer's clean-up after the callback sets the last error anew.
        SetLastError(fetch.reload_error);
    }
    mem_free(address);
    return 1;
}

static u32 file_write_all(HANDLE file, const u8* bytes, u32 length)
{
    while (length) {
        DWORD written = 0;
        if (!WriteFile(file, bytes, length, &written, nullptr) || !written)
            return 0;
        bytes += written;
        length -= written;
    }
    return 1;
}

// pe_loader_tables_check of a file on disk; null also when it cannot be
// read (the load that follows then fails by itself).
static const char* file_damage(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == HANDLE_NONE)
        return nullptr;
    pe_file_view view;
    const char* damaged = nullptr;
    if (pe_file_map(file, &view)) {
        damaged = pe_loader_tables_check(view.bytes, view.size);
        pe_file_unmap(&view);
    }
    CloseHandle(file);
    return damaged;
}

static void update_replace(const wchar_t* dll, const char* dll8, const wchar_t* temporary, const char* temporary8)
{
    u32 image = 0;
    if (!file_exports(temporary, UPDATE_EXPORT, &image)) {
        if (!image) {
            warn_not_loaded(temporary8, GetLastError());
            return;
        }
        debug_log_printf("warning: failed to retrieve \"%s\", missing update export", dll8);
        log_add(&g_message_log, LOG_CHANNEL_ERRORS,
                "<c=#%s>warning</c>: failed to retrieve \"%s\", missing update export", COLOUR_WARNING, dll8);
        return;
    }
    // The update is loaded under the DLL's name right after the move: it
    // must pass the same check as any extension before it takes that name.
    if (const char* damaged = file_damage(temporary)) {
        fail_refused(temporary8, 0, damaged, EXTENSION_NOT_LOADED);
        return;
    }
    // One step that either replaces the DLL or leaves it: never a moment
    // without a DLL under its name.
    if (MoveFileExW(temporary, dll, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        debug_log_printf("extensions: retrieved update for \"%s\"", dll8);
        return;
    }
    DWORD error = GetLastError();
    debug_log_printf("warning: failed to replace \"%s\": error %d (%s). manual update required", dll8, (int)error,
                     error_text(error));
    DeleteFileW(temporary);
}

u32 extension_on_update_download(http_result* r)
{
    auto* fetch = (update_fetch*)r->user;
    char* address8 = wide_to_utf8(fetch->address);
    u32 result = 0;
    if (r->status && !r->error && r->status != HTTP_STATUS_OK) {
        debug_log_printf("warning: failed to retrieve extension \"%s\": HTTP response %d", address8, (int)r->status);
        log_add(&g_message_log, LOG_CHANNEL_ERRORS,
                "<c=#%s>warning</c>: failed to retrieve extension \"%s\": HTTP response %d", COLOUR_WARNING, address8,
                (int)r->status);
    } else if (r->status && !r->error && r->body) {
        wchar_t dll[CORE_PATH_CHARS];
        DWORD n = GetModuleFileNameW(*fetch->module, dll, CORE_PATH_CHARS);
        if (n >= CORE_PATH_CHARS)
            n = 0;
        dll[n] = 0;
        char dll8[EXTENSION_PATH_UTF8_BYTES];
        path_utf8(dll, dll8);
        wchar_t temporary[EXTENSION_PATH_CHARS];
        if (!n || !path_join(temporary, EXTENSION_PATH_CHARS, dll, L".tmp")) {
            path_too_long(dll, L".tmp");
        } else {
            char temporary8[EXTENSION_PATH_UTF8_BYTES];
            path_utf8(temporary, temporary8);
            FreeLibrary(*fetch->module);
            *fetch->module = nullptr;
            HANDLE file = CreateFileW(temporary, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            u32 written = file != HANDLE_NONE && file_write_all(file, r->body, r->body_length) &&
                          FlushFileBuffers(file);
            DWORD error = GetLastError();
            if (file != HANDLE_NONE)
                CloseHandle(file);
            if (written) {
                update_replace(dll, dll8, temporary, temporary8);
            } else {
                if (file != HANDLE_NONE)
                    DeleteFileW(temporary);
                const char* text = error_text(error);
                debug_log_printf("warning: failed to create temporary update file \"%s\": error %d (%s)", temporary8,
                                 (int)error, text);
                log_add(&g_message_log, LOG_CHANNEL_ERRORS,
                        "<c=#%s>warning</c>: failed to create temporary update file \"%s\": error %d (%s)",
                        COLOUR_WARNING, temporary8, (int)error, text);
            }
            *fetch->module = LoadLibraryW(dll);
            fetch->reload_error = *fetch->module ? 0 : GetLastError();
            result = 1;
        }
    } else {
        const char* text = code_text(r->error);
        debug_log_printf("warning: failed to retrieve extension \"%s\": error %d (%s)", address8, (int)r->error, text);
        log_add(&g_message_log, LOG_CHANNEL_ERRORS,
                "<c=#%s>warning</c>: failed to retrieve extension \"%s\": error %d (%s)", COLOUR_WARNING, address8,
                (int)r->error, text);
    }
    mem_free(r->body);
    r->body = nullptr;
    mem_free(address8);
    return result;
}

// ---- the load --------------------------------------------------------------------------------

// Whether the copied table sets the callback at offset.
static bool table_sets(const extension_slot* copy, size_t offset)
{
    void* field;
    memcpy(&field, (const u8*)copy + offset, sizeof field);
    return field != nullptr;
}

typedef void* __attribute__((may_alias)) slot_pointer;

// Makes the copied table live in its reserved, claimed slot: the fields
// after name and build first (each callback is live from its store on),
// then the module handle, then the loaded mark.
static void slot_publish(extension_slot* slot, const extension_slot* copy)
{
    auto* to = (slot_pointer*)slot;
    auto* from = (slot_pointer const*)copy;
    for (size_t i = offsetof(extension_slot, name) / sizeof(void*); i < offsetof(extension_slot, loaded) / sizeof(void*);
         i++)
        __atomic_store_n(&to[i], from[i], __ATOMIC_RELEASE);
    __atomic_store_n(&slot->imgui_version, copy->imgui_version, __ATOMIC_RELEASE);
    __atomic_store_n(&slot->size, copy->size, __ATOMIC_RELEASE);
}

u32 extension_load(extension_slot* slot)
{
    core* c = &g_core;
    u32 index = extension_slot_index(c, slot);
    extension_slot_state* state = &extension_slot_states[index];
    wchar_t* path = state->path;
    u32 limit = state->copy_limit;
    u32 quiet = state->quiet;
    state->path = nullptr;
    state->copy_limit = 0;
    state->quiet = 0;
    if (!path)
        path = (wchar_t*)mem_alloc(sizeof(wchar_t));
    if (limit > EXTENSION_COPY_LIMIT)
        limit = EXTENSION_COPY_LIMIT;
    char path8[EXTENSION_PATH_UTF8_BYTES];
    path_utf8(path, path8);

    u32 code = EXTENSION_LOADED;
    u64 init_value = 0;
    u32 init_size = 0;
    u64 answer = 0;
    extension_exports* table = nullptr;
    void* init = nullptr;
    extension_slot copy;
    extension_why why = {};
    char* name = nullptr;
    char* build = nullptr;
    MODULEINFO info = {};
    DWORD error;
    file_facts facts;
    HMODULE module = file_load_extension(path, &facts);
    if (!module) {
        error = GetLastError();
        if (facts.damaged)
            code = fail_refused(path8, quiet, facts.damaged, EXTENSION_NOT_LOADED);
        else if (facts.image && !facts.init)
            code = fail_no_init(path, path8, facts.identified, quiet);
        else
            code = fail_not_loaded(path, path8, facts.identified, quiet, error);
        SetLastError(error);
        goto failed;
    }
    if (!extension_update(c, &module, path8, &why)) {
        code = fail_refused(path8, quiet, why.text, EXTENSION_NOT_LOADED);
        goto failed;
    }
    if (!module) {
        // The update's reload failed: nothing to ask, and GetProcAddress of
        // a null module would search the game's executable.
        error = GetLastError();
        code = fail_not_loaded(path, path8, 0, quiet, error);
        SetLastError(error);
        goto failed;
    }
    init = core_call_extension_init(c, module, INIT_EXPORT, &why);
    if (!init) {
        if (why.text[0])
            code = fail_refused(path8, quiet, why.text, EXTENSION_NO_INIT);
        else
            code = fail_no_init(path, path8, GetProcAddress(module, IDENTIFIER_EXPORT) != nullptr, quiet);
        goto failed;
    }
    if (!code_executable((u64)init)) {
        snprintf(why.text, sizeof why.text, "%s returned no code (0x%llX)", INIT_EXPORT, (unsigned long long)(u64)init);
        code = fail_refused(path8, quiet, why.text, EXTENSION_NO_INIT);
        goto failed;
    }
    {
        const u64 args[] = {(u64)module, (u64)&init_value, (u64)&init_size, KELVRA_BUILD_NUMBER};
        if (!extension_entry_call("init function", init, args, 4, &answer, &why)) {
            code = fail_refused(path8, quiet, why.text, EXTENSION_NO_TABLE);
            goto failed;
        }
    }
    table = (extension_exports*)answer;
    if (!table) {
        code = EXTENSION_NO_TABLE;
        if (!quiet) {
            debug_log_printf("warning: failed to load \"%s\", found init but extension did not provide function table",
                             path8);
            log_add(&g_message_log, LOG_CHANNEL_ERRORS,
                    "<c=#%s>warning</c>: failed to load \"%s\", found init but extension did not provide function table",
                    COLOUR_WARNING, path8);
        }
        goto failed;
    }
    if (!extension_table_read(table, limit, &copy, &why)) {
        code = fail_refused(path8, quiet, why.text, EXTENSION_NO_TABLE);
        goto failed;
    }
    if (!copy.signature) {
        // The reason is the extension's text: read guarded, and written as
        // text, never as a format.
        char* reason = extension_text_copy("decline reason", (const char*)copy.size, &why);
        if (!reason) {
            code = fail_refused(path8, quiet, why.text, EXTENSION_DECLINED);
            goto failed;
        }
        code = EXTENSION_DECLINED;
        if (!quiet) {
            const char* shown = copy.size ? reason : "unspecified";
            debug_log_printf("warning: failed to load \"%s\", extension provided: %s", path8, shown);
            log_add(&g_message_log, LOG_CHANNEL_ERRORS,
                    "<c=#%s>warning</c>: failed to load \"%s\", extension provided reason: %s", COLOUR_WARNING, path8,
                    shown);
        }
        mem_free(reason);
        goto failed;
    }
    // The drawing callbacks share the host's ImGui context, whose layout is
    // that of the ImGui the host was built with.
    if (copy.imgui_version != IMGUI_VERSION_NUM &&
        (table_sets(&copy, offsetof(extension_slot, per_frame)) ||
         table_sets(&copy, offsetof(extension_slot, options_page)) ||
         table_sets(&copy, offsetof(extension_slot, options_rows)))) {
        code = EXTENSION_IMGUI_MISMATCH;
        if (!quiet) {
            debug_log_printf("warning: failed to load \"%s\": %s", path8, "imgui version mismatch");
            log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>warning</c>: failed to load \"%s\", reason: %s",
                    COLOUR_WARNING, path8, "imgui version mismatch");
        }
        goto failed;
    }
    // The callbacks run later without a guard, on the game's threads: each
    // must at least be code.
    if (!extension_table_callbacks_sound(&copy, &why)) {
        code = fail_refused(path8, quiet, why.text, EXTENSION_NO_TABLE);
        goto failed;
    }
    name = extension_text_copy("name", copy.name, &why);
    build = name ? extension_text_copy("build text", copy.build, &why) : nullptr;
    if (!build) {
        mem_free(name);
        code = fail_refused(path8, quiet, why.text, EXTENSION_NO_TABLE);
        goto failed;
    }
    if (!extension_signature_claim(c, slot, copy.signature, init_value, init_size)) {
        mem_free(name);
        mem_free(build);
        code = EXTENSION_ALREADY_LOADED;
        if (!quiet)
            debug_log_printf("warning: skipped loading \"%s\": %s", path8, "extension already loaded");
        goto failed;
    }

    copy.size = (u64)module;
    copy.name = name;
    copy.build = build;
    copy.loaded = 0;
    copy.padding = 0;
    slot_publish(slot, &copy);
    if (copy.combat || copy.combat_local)
        __atomic_store_n(&c->extensions.ext_combat_callbacks, 1, __ATOMIC_RELEASE);
    if (copy.options_page)
        __atomic_store_n(&c->extensions.ext_options_tab, 1, __ATOMIC_RELEASE);
    if (copy.options_rows)
        __atomic_store_n(&c->extensions.ext_options_rows, 1, __ATOMIC_RELEASE);
    if (copy.window_message)
        __atomic_store_n(&c->extensions.ext_wnd_callbacks, 1, __ATOMIC_RELEASE);
    K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info);
    debug_log_printf("extensions: %s 0x%llX-0x%llX (%s, %s, 0x%08lX, %lX)", copy.name,
                     (unsigned long long)((u64)info.lpBaseOfDll + MODULE_HEADER_PAGE_BYTES),
                     (unsigned long long)((u64)info.lpBaseOfDll + info.SizeOfImage - MODULE_HEADER_PAGE_BYTES), path8,
                     copy.build, (unsigned long)file_crc32c(path, CRC32C_POLYNOMIAL), (unsigned long)copy.signature);
    __atomic_store_n(&slot->loaded, 1, __ATOMIC_RELEASE);
    mem_free(path);
    return EXTENSION_LOADED;

failed:
    error = GetLastError();
    // A DLL whose entry point faulted stays mapped: what it started before
    // the fault (a thread, a hook) may still run its code.
    extension_release(slot, module, !why.faulted);
    SetLastError(error);
    mem_free(path);
    return code;
}

// ---- the scan --------------------------------------------------------------------------------

void extension_skip_no_slot(const wchar_t* path, u32 quiet)
{
    // Only an extension is told: a game folder holds other DLLs too (the
    // system itself as d3d11.dll, graphics wrappers).
    if (!pe_file_find_export(path, INIT_EXPORT))
        return;
    char path8[EXTENSION_PATH_UTF8_BYTES];
    path_utf8(path, path8);
    debug_log_printf("warning: skipped loading \"%s\": %s", path8, "no free slot");
    if (!quiet)
        log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>warning</c>: skipped loading \"%s\": %s", COLOUR_WARNING,
                path8, "no free slot");
}

static DWORD WINAPI extension_load_work(void* slot)
{
    extension_load((extension_slot*)slot);
    __atomic_sub_fetch(&loads_pending, 1, __ATOMIC_ACQ_REL);
    return 0;
}

void extension_scan_folder(const wchar_t* folder)
{
    core* c = &g_core;
    wchar_t pattern[EXTENSION_PATH_CHARS];
    if (!path_join(pattern, EXTENSION_PATH_CHARS, folder, L"*.dll")) {
        path_too_long(folder, L"*.dll");
        return;
    }
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(pattern, &entry);
    if (find == HANDLE_NONE)
        return;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        auto* path = (wchar_t*)mem_alloc(EXTENSION_PATH_CHARS * sizeof(wchar_t));
        if (!path_join(path, EXTENSION_PATH_CHARS, folder, entry.cFileName)) {
            path_too_long(folder, entry.cFileName);
            mem_free(path);
            continue;
        }
        extension_slot* slot = core_reserve_extension_slot(c);
        if (!slot) {
            extension_skip_no_slot(path, 0);
            mem_free(path);
            continue;
        }
        extension_slot_state* state = &extension_slot_states[extension_slot_index(c, slot)];
        state->path = path;
        state->copy_limit = EXTENSION_COPY_LIMIT;
        state->quiet = 0;
        __atomic_add_fetch(&loads_pending, 1, __ATOMIC_ACQ_REL);
        if (!QueueUserWorkItem(extension_load_work, slot, WT_EXECUTEDEFAULT)) {
            __atomic_sub_fetch(&loads_pending, 1, __ATOMIC_ACQ_REL);
            state->path = nullptr;
            mem_free(path);
            extension_release(slot, nullptr, 0);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

// The folder of a path: up to and with its last backslash (empty without
// one), at most EXTENSION_PATH_CHARS - 1 characters.
static void folder_of(const wchar_t* path, wchar_t* folder)
{
    folder[0] = 0;
    if (!path)
        return;
    const wchar_t* slash = wcsrchr(path, L'\\');
    size_t n = slash ? (size_t)(slash - path) + 1 : 0;
    if (n >= EXTENSION_PATH_CHARS)
        n = 0;
    memcpy(folder, path, n * sizeof(wchar_t));
    folder[n] = 0;
}

void extension_scan_folders_of(const wchar_t* game_executable, const wchar_t* own_module)
{
    wchar_t game[EXTENSION_PATH_CHARS];
    wchar_t bin64[EXTENSION_PATH_CHARS];
    wchar_t own[EXTENSION_PATH_CHARS];
    folder_of(game_executable, game);
    u32 bin64_fits = path_join(bin64, EXTENSION_PATH_CHARS, game, L"bin64\\");
    if (bin64_fits)
        extension_scan_folder(bin64);
    else
        path_too_long(game, L"bin64\\");
    extension_scan_folder(game);
    folder_of(own_module, own);
    if (own[0] && wcscmp(own, game) && (!bin64_fits || wcscmp(own, bin64)))
        extension_scan_folder(own);
}

void extension_scan_folders()
{
    wchar_t game[EXTENSION_PATH_CHARS];
    DWORD n = GetModuleFileNameW(nullptr, game, EXTENSION_PATH_CHARS);
    if (!n || n >= EXTENSION_PATH_CHARS)
        game[0] = 0;
    wchar_t own[CORE_PATH_CHARS];
    const wchar_t* module_path = g_core.module_path;
    if (!module_path || !module_path[0]) {
        n = GetModuleFileNameW(g_dll.module_handle, own, CORE_PATH_CHARS);
        own[n < CORE_PATH_CHARS ? n : 0] = 0;
        module_path = own;
    }
    extension_scan_folders_of(game, module_path);
}
