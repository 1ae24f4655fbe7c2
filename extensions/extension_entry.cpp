#include "extensions/extension_entry.h"
#include "extensions/extension_load.h"
#include "host/code_search.h"
#include "host/guard.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/dll_state.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "ui/widgets.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char RELEASE_EXPORT[] = "get_release_addr";

u32 extension_entry_call(const char* what, const void* target, const u64* args, u32 count, u64* result,
                         extension_why* why)
{
    // A call to data or to nothing would fault too, but an address inside
    // some other code would run it: only code is called.
    if (!code_executable((u64)target)) {
        snprintf(why->text, sizeof why->text, "%s is no code (0x%llX)", what, (unsigned long long)(u64)target);
        return 0;
    }
    guard_call_args call = {(u64)target, {}, 0, 0.0f};
    for (u32 i = 0; i < count && i < GUARD_CALL_ARGS; i++)
        call.arg[i] = args[i];
    if (!guard_call_wide(&call)) {
        why->faulted = 1;
        snprintf(why->text, sizeof why->text, "%s faulted (exception %08lX at 0x%llX)", what,
                 (unsigned long)call.fault_code, (unsigned long long)call.fault_address);
        return 0;
    }
    *result = call.result;
    return 1;
}

u32 extension_text_cut(char* text, u32 room)
{
    u32 n = room ? utf8_cut_bytes(text, room - 1) : 0;
    text[n] = 0;
    return n;
}

char* extension_text_copy(const char* what, const char* text, extension_why* why)
{
    char buffer[EXTENSION_TEXT_BYTES];
    u32 length = 0;
    if (text && !mem_copy_text_guarded(text, 1, buffer, sizeof buffer, &length)) {
        snprintf(why->text, sizeof why->text, "unreadable %s (0x%llX)", what, (unsigned long long)(u64)text);
        return nullptr;
    }
    if (!text)
        buffer[0] = 0;
    length = extension_text_cut(buffer, sizeof buffer);
    auto* copy = (char*)mem_alloc(length + 1);
    memcpy(copy, buffer, length + 1);
    return copy;
}

// The table's start: what says how much of it there is.
#define TABLE_HEAD_BYTES offsetof(extension_slot, name)

u32 extension_table_read(const extension_exports* table, u32 limit, extension_slot* copy, extension_why* why)
{
    memset(copy, 0, sizeof *copy);
    extension_slot head = {};
    if (!mem_copy_guarded(table, TABLE_HEAD_BYTES, &head)) {
        snprintf(why->text, sizeof why->text, "unreadable function table (0x%llX)", (unsigned long long)(u64)table);
        return 0;
    }
    // A table that declines is only its start: its first field is then a
    // reason text, no size.
    u64 length = !head.signature ? 0 : head.size < limit ? head.size : limit;
    // Whole fields only: a size that ends inside a pointer would leave its
    // low half in the copy, an address nobody meant that the host would
    // then call.
    length -= length % sizeof(void*);
    if (length && !mem_copy_guarded(table, length, copy)) {
        memset(copy, 0, sizeof *copy);
        snprintf(why->text, sizeof why->text, "unreadable function table (0x%llX, %llu bytes)",
                 (unsigned long long)(u64)table, (unsigned long long)length);
        return 0;
    }
    // The start as it was read first, whatever the size: the checks that
    // follow go by it.
    memcpy(copy, &head, TABLE_HEAD_BYTES);
    return 1;
}

// The fields the host calls, in the table's order.
static const size_t called_fields[] = {
    offsetof(extension_slot, window_message), offsetof(extension_slot, combat),
    offsetof(extension_slot, per_frame),      offsetof(extension_slot, options_page),
    offsetof(extension_slot, combat_local),   offsetof(extension_slot, hotkey),
    offsetof(extension_slot, options_rows),   offsetof(extension_slot, game_frame),
};

u32 extension_table_callbacks_sound(const extension_slot* copy, extension_why* why)
{
    for (size_t offset : called_fields) {
        void* callback;
        memcpy(&callback, (const u8*)copy + offset, sizeof callback);
        if (!callback || code_executable((u64)callback))
            continue;
        snprintf(why->text, sizeof why->text, "callback at offset %u is no code (0x%llX)", (u32)offset,
                 (unsigned long long)(u64)callback);
        return 0;
    }
    return 1;
}

void* core_call_extension_init(core* c, HMODULE module, const char* name, extension_why* why)
{
    if (!module)
        return nullptr;
    void* get = (void*)GetProcAddress(module, name);
    if (!get)
        return nullptr;
    const u64 args[] = {(u64)c->build_string,     (u64)ImGui::GetCurrentContext(), (u64)c->render.swap_chain,
                        (u64)g_dll.module_handle, (u64)(void*)malloc,           (u64)(void*)free,
                        EXTENSION_D3D_VERSION};
    extension_why ignored = {};
    u64 result = 0;
    if (!extension_entry_call(name, get, args, sizeof args / sizeof args[0], &result, why ? why : &ignored))
        return nullptr;
    return (void*)result;
}

// The module's full path in UTF-8 for a warning line (mem_alloc).
static char* module_path_utf8(HMODULE module)
{
    wchar_t path[CORE_PATH_CHARS];
    DWORD n = GetModuleFileNameW(module, path, CORE_PATH_CHARS);
    path[n < CORE_PATH_CHARS ? n : 0] = 0;
    return wide_to_utf8(path);
}

u32 extension_call_release(core* c, HMODULE module)
{
    extension_why why = {};
    void* release = core_call_extension_init(c, module, RELEASE_EXPORT, &why);
    u64 ignored;
    if (release)
        extension_entry_call("release function", release, nullptr, 0, &ignored, &why);
    if (!why.text[0])
        return 0;
    char* path8 = module_path_utf8(module);
    debug_log_printf("warning: release of \"%s\" failed: %s", path8, why.text);
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>warning</c>: release of \"%s\" failed: %s", COLOUR_WARNING,
            path8, why.text);
    mem_free(path8);
    return why.faulted;
}
