#include "runtime/debug_log.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/time.h"
#include "runtime/worker_threads.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The prefix is the local time and milliseconds; at most this many bytes.
#define DEBUG_LOG_PREFIX_MAX 383

// A text formatted now and handed to its delivery function later; the record
// belongs to its delivery callback.
struct deferred_line {
    HANDLE timer; // null when delivered through the APC thread
    char* text;
    deferred_deliver_fn deliver;
    u32 arg;
};

char* text_vformat(const char* format, va_list args, u32* length)
{
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0)
        n = 0;
    auto* text = (char*)mem_alloc((size_t)n + 1);
    vsnprintf(text, (size_t)n + 1, format, args);
    if (length)
        *length = (u32)n;
    return text;
}

// Every thread writes lines while game exit or the crash hand-off closes the
// file: the handle is taken and given up under this lock, so a line that has
// its handle is written before the handle is closed, and a closed handle,
// whose value Windows may already have given to another file, is never
// written to. Each write takes the lock alone: under Wine two writes at once
// to an append-only handle may land at the same end of the file, and the
// later one overwrites the earlier line (most of 32,000 lines from 16
// threads were lost that way).
static SRWLOCK log_lock = SRWLOCK_INIT;

HANDLE debug_log_open(const wchar_t* path, bool append)
{
    return CreateFileW(path, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

static BOOL log_file_write(HANDLE file, const void* data, u32 length)
{
    DWORD written = 0;
    return WriteFile(file, data, length, &written, nullptr);
}

debug_log_file_write_fn debug_log_file_write = log_file_write;

static bool log_handle_valid(HANDLE f)
{
    return f && f != HANDLE_NONE;
}

void debug_log_block_write(const char* block, u32 length)
{
    srw_enter_exclusive(&log_lock, LOCK_DEBUG_LOG);
    HANDLE f = g_core.log_file;
    if (log_handle_valid(f) && length)
        debug_log_file_write(f, block, length);
    srw_leave_exclusive(&log_lock);
}

bool debug_log_close()
{
    srw_enter_exclusive(&log_lock, LOCK_DEBUG_LOG);
    HANDLE f = g_core.log_file;
    g_core.log_file = HANDLE_NONE;
    srw_leave_exclusive(&log_lock);
    if (!log_handle_valid(f))
        return false;
    FlushFileBuffers(f);
    CloseHandle(f);
    return true;
}

void debug_log_write(const char* text, u32 raw)
{
    char prefix[DEBUG_LOG_PREFIX_MAX + 1];
    u32 prefix_len = 0;
    if (!raw) {
        prefix_len = time_format(prefix, sizeof prefix, "%Y-%m-%d %H:%M:%S", 1);
        if (prefix_len > DEBUG_LOG_PREFIX_MAX)
            prefix_len = DEBUG_LOG_PREFIX_MAX;
    }
    size_t text_len = strlen(text);
    bool newline = text_len == 0 || text[text_len - 1] != '\n';
    size_t total = prefix_len + (raw ? 0 : 2) + text_len + (newline ? 1 : 0);
    auto* block = (char*)mem_alloc(total + 1);
    size_t at = 0;
    if (!raw) {
        memcpy(block, prefix, prefix_len);
        memcpy(block + prefix_len, ": ", 2);
        at = prefix_len + 2;
    }
    memcpy(block + at, text, text_len);
    at += text_len;
    if (newline)
        block[at++] = '\n';
    debug_log_block_write(block, (u32)at);
    mem_free(block);
}

static u32 debug_log_vprintf(u32 raw, const char* format, va_list args)
{
    u32 length = 0;
    char* text = text_vformat(format, args, &length);
    debug_log_write(text, raw);
    mem_free(text);
    return length + 1;
}

u32 debug_log_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    u32 n = debug_log_vprintf(0, format, args);
    va_end(args);
    return n;
}

u32 debug_log_printf_raw(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    u32 n = debug_log_vprintf(1, format, args);
    va_end(args);
    return n;
}

static void debug_log_later_deliver(deferred_line* line)
{
    line->deliver(line->text, line->arg);
    mem_free(line->text);
    mem_free(line);
}

static void CALLBACK debug_log_later_timer(void* context, BOOLEAN)
{
    auto* line = (deferred_line*)context;
    // CreateTimerQueueTimer stores the handle into the record; on a loaded
    // machine the callback could start before that store is visible.
    DeleteTimerQueueTimer(nullptr, timer_handle_await(&line->timer, nullptr), nullptr);
    debug_log_later_deliver(line);
}

static void CALLBACK debug_log_later_apc(ULONG_PTR context)
{
    debug_log_later_deliver((deferred_line*)context);
}

void text_deliver_later(u32 delay_ms, char* text, deferred_deliver_fn deliver, u32 arg)
{
    auto* line = (deferred_line*)mem_alloc(sizeof(deferred_line));
    line->text = text;
    line->deliver = deliver;
    line->arg = arg;
    bool queued = false;
    if (delay_ms != 0) {
        u32 due = delay_ms > min_timer_delay ? delay_ms : min_timer_delay;
        queued = CreateTimerQueueTimer(&line->timer, nullptr, debug_log_later_timer, line, due, 0,
                                       WT_EXECUTEONLYONCE);
    } else {
        queued = apc_queue(debug_log_later_apc, (ULONG_PTR)line);
    }
    // No timer or no APC thread (before start, after stop): delivered now
    // rather than lost.
    if (!queued)
        debug_log_later_deliver(line);
}

static void deliver_debug_line(char* text, u32) { debug_log_write(text, 0); }

u32 debug_log_vprintf_later(u32 delay_ms, const char* format, va_list args)
{
    u32 length = 0;
    char* text = text_vformat(format, args, &length);
    text_deliver_later(delay_ms, text, deliver_debug_line, 0);
    return length + 1;
}

u32 debug_log_printf_later(u32 delay_ms, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    u32 n = debug_log_vprintf_later(delay_ms, format, args);
    va_end(args);
    return n;
}

// One error-text slot per thread, through TLS: mingw's thread_local is
// emulated with allocations.
static volatile LONG error_slot_index = (LONG)TLS_OUT_OF_INDEXES;

static const char* error_slot_set(char* text)
{
    DWORD slot = tls_index_get(&error_slot_index);
    mem_free(TlsGetValue(slot));
    TlsSetValue(slot, text);
    return text;
}

static const char* failure_text(const char* module, DWORD failure)
{
    auto* text = (char*)mem_alloc(384);
    if (module)
        snprintf(text, 384, "formatmessage (from %s) failed: %u", module, (unsigned)failure);
    else
        snprintf(text, 384, "formatmessage failed: %u", (unsigned)failure);
    return error_slot_set(text);
}

static const char* format_message(DWORD flags, const void* source, u32 code, const char* module)
{
    error_slot_set(nullptr);
    char* message = nullptr;
    DWORD n = FormatMessageA(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                             source, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             (char*)&message, 0, nullptr);
    if (n == 0 || !message)
        return failure_text(module, GetLastError());
    auto* text = (char*)mem_alloc((size_t)n + 1);
    u32 out = 0;
    for (DWORD i = 0; i < n && message[i]; i++)
        if (message[i] != '\n' && message[i] != '\r' && message[i] != '.')
            text[out++] = message[i];
    LocalFree(message);
    return error_slot_set(text);
}

const char* error_text(u32 code)
{
    return format_message(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, nullptr);
}

const char* module_error_text(u32 code, const char* module_name)
{
    HMODULE module = GetModuleHandleA(module_name);
    if (!module) // no message table to read: reported as a failed lookup
        return failure_text(module_name, GetLastError());
    return format_message(FORMAT_MESSAGE_FROM_HMODULE, module, code, module_name);
}

u64 module_code_start(const MODULEINFO* info)
{
    return info ? (u64)info->lpBaseOfDll + MODULE_HEADER_PAGE_BYTES : 0;
}
