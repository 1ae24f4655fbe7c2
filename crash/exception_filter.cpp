#include "crash/exception_filter.h"
#include "runtime/dll_state.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"

#include <dbghelp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Undecorated names, deferred symbol loading, zero addresses allowed.
#define STACK_TRACE_SYMBOL_OPTIONS 0x1000006
#define STACK_TRACE_NAME_CHARS 256
// A corrupt stack can make the walk go round in circles; the count of frames
// left over stops here.
#define STACK_TRACE_SKIPPED_LIMIT 4096

static const char wine_trace_line[] = "\ttrace disabled on wine\n";

// ---- the silent flag, one per thread -------------------------------------

// A thread-local-storage slot rather than thread_local: the toolchain
// emulates thread_local with an allocation on first use, which the filter
// must not depend on.
static volatile LONG silent_slot = (LONG)TLS_OUT_OF_INDEXES;

u32 thread_faults_silent_get()
{
    DWORD slot = (DWORD)silent_slot;
    if (slot == TLS_OUT_OF_INDEXES)
        return 0;
    return (u32)(uintptr_t)TlsGetValue(slot);
}

void thread_faults_silent_set(u32 silent)
{
    DWORD slot = tls_index_get(&silent_slot);
    if (slot != TLS_OUT_OF_INDEXES)
        TlsSetValue(slot, (void*)(uintptr_t)silent);
}

// ---- the filter -----------------------------------------------------------

// Takes one of the FAULT_LOG_LIMIT logged places: the count so far plus one,
// or 0 when all are taken. A compare-and-swap, so that with many threads
// faulting at once every place is given out exactly once and the count never
// passes the limit.
static u32 fault_count_claim()
{
    volatile LONG* count = (volatile LONG*)&g_core.fault_count;
    for (;;) {
        LONG seen = *count;
        if ((u32)seen >= FAULT_LOG_LIMIT)
            return 0;
        if (InterlockedCompareExchange(count, seen + 1, seen) == seen)
            return (u32)seen + 1;
    }
}

static void fault_log_trace(u32 code, u64 address, const CONTEXT* context)
{
    char* text = (char*)mem_alloc(FAULT_TEXT_BYTES);
    int n = snprintf(text, FAULT_HEADLINE_CHARS + 1,
                     "warning: ignoring hardware exception %lX at 0x%012llX thread %u\n",
                     (unsigned long)code, (unsigned long long)address, (u32)GetCurrentThreadId());
    u32 length = n < 0 ? 0 : (n > FAULT_HEADLINE_CHARS ? FAULT_HEADLINE_CHARS : (u32)n);
    length += (u32)snprintf(text + length, FAULT_TEXT_BYTES - length, "%s",
                            "\t---- trace ---- frame -------- RVA ------ file short ---\n");
    static_assert(FAULT_HEADLINE_CHARS + 128 + STACK_TRACE_BYTES(FAULT_TRACE_FRAMES) <= FAULT_TEXT_BYTES,
                  "the fault text block holds the headline and the trace");
    if (context)
        stack_trace(context, text + length, FAULT_TRACE_FRAMES);
    // The composed text goes out as it stands, never as a format.
    debug_log_write(text, 0);
    mem_free(text);
}

u32 seh_ignore_filter(u32 code, EXCEPTION_POINTERS* pointers)
{
    if (code == FAULT_STACK_OVERFLOW)
        return 0;
    if (thread_faults_silent_get())
        return 1;

    EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    u64 address = record ? (u64)record->ExceptionAddress : 0;
    u32 place = fault_count_claim();
    if (place) {
        fault_log_trace(code, address, pointers ? pointers->ContextRecord : nullptr);
        if (place == FAULT_LOG_LIMIT)
            debug_log_write("warning: suppressing warnings and errors", 0);
    }
    // Before core_init has built the message log there is no ring to add to.
    if (g_message_log.channels)
        log_add(&g_message_log, LOG_CHANNEL_STATUS,
                "warning: ignoring hardware exception <c=#%s>%lX</c> at <c=#%s>0x%012llX</c>",
                COLOUR_ERROR, (unsigned long)code, COLOUR_ERROR, (unsigned long long)address);
    return 1;
}

// ---- stack traces ---------------------------------------------------------

struct trace_buffers {
    CONTEXT context;
    IMAGEHLP_MODULE64 module;
    char name[STACK_TRACE_NAME_CHARS];
    // The symbol record is followed by room for its name.
    IMAGEHLP_SYMBOL64 symbol;
    char symbol_name_room[STACK_TRACE_NAME_CHARS];
};

// Appends one formatted piece within the frame line's room; returns the new
// length of the line.
static u32 line_append(char* line, u32 length, const char* format, const char* value)
{
    if (length >= STACK_TRACE_LINE_BYTES - 1)
        return length;
    int n = snprintf(line + length, STACK_TRACE_LINE_BYTES - length, format, value);
    if (n < 0)
        return length;
    length += (u32)n;
    return length < STACK_TRACE_LINE_BYTES - 1 ? length : STACK_TRACE_LINE_BYTES - 1;
}

// One line for the frame the walk stands on.
static u32 trace_frame_line(HANDLE process, const STACKFRAME64* frame, trace_buffers* b, char* line)
{
    u64 pc = frame->AddrPC.Offset;

    // Each frame starts clean, so that a frame without a symbol or module
    // never shows the previous frame's.
    b->name[0] = 0;
    memset(&b->symbol, 0, sizeof b->symbol + sizeof b->symbol_name_room);
    b->symbol.SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
    b->symbol.MaxNameLength = STACK_TRACE_NAME_CHARS;
    DWORD64 displacement = 0;
    bool have_symbol = SymGetSymFromAddr64(process, pc, &displacement, &b->symbol);
    if (have_symbol && !SymUnDName64(&b->symbol, b->name, STACK_TRACE_NAME_CHARS))
        snprintf(b->name, sizeof b->name, "%s", b->symbol.Name);

    u64 base = SymGetModuleBase64(process, pc);
    memset(&b->module, 0, sizeof b->module);
    b->module.SizeOfStruct = sizeof(IMAGEHLP_MODULE64);
    bool have_module = SymGetModuleInfo64(process, pc, &b->module);

    u32 length = (u32)snprintf(line, STACK_TRACE_LINE_BYTES, "\t0x%012llX: 0x%012llX :0+%07llX",
                               (unsigned long long)pc, (unsigned long long)frame->AddrFrame.Offset,
                               (unsigned long long)(pc - base));
    if (have_module && b->module.ModuleName[0])
        length = line_append(line, length, " %s", b->module.ModuleName);
    if (have_symbol && have_module) {
        SYM_TYPE kind = b->module.SymType;
        bool trusted = kind != SymNone && kind != SymExport;
        if (trusted || strstr(b->module.ImageName, "WINDOWS")) {
            length = line_append(line, length, "@%s", b->name);
            if (kind == SymExport)
                length = line_append(line, length, "%s", " (via export)");
        }
    }
    return line_append(line, length, "%s", "\n");
}

u32 stack_trace(const CONTEXT* context, char* out, u32 max_frames)
{
    if (g_core.wine_version) {
        memcpy(out, wine_trace_line, sizeof wine_trace_line);
        return sizeof wine_trace_line - 1;
    }

    auto* b = (trace_buffers*)mem_alloc(sizeof(trace_buffers));
    b->context = *context;
    STACKFRAME64 frame = {};
    frame.AddrPC.Offset = context->Rip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = context->Rbp;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Offset = context->Rsp;
    frame.AddrStack.Mode = AddrModeFlat;

    HANDLE process = GetCurrentProcess();
    HANDLE thread = GetCurrentThread();
    u32 length = 0;
    out[0] = 0;

    cs_enter(&g_dll.loader_lock);
    SymCleanup(process);
    SymSetOptions(STACK_TRACE_SYMBOL_OPTIONS);
    SymInitialize(process, nullptr, TRUE);

    u32 frames = 0;
    while (frames < max_frames) {
        if (!StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &b->context, nullptr,
                         SymFunctionTableAccess64, SymGetModuleBase64, nullptr))
            break;
        length += trace_frame_line(process, &frame, b, out + length);
        frames++;
    }
    if (frames == max_frames) {
        u32 skipped = 0;
        while (skipped < STACK_TRACE_SKIPPED_LIMIT &&
               StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &b->context, nullptr,
                           SymFunctionTableAccess64, SymGetModuleBase64, nullptr))
            skipped++;
        length += (u32)snprintf(out + length, STACK_TRACE_TAIL_BYTES,
                                "\t... additional %u frames skipped\n", skipped);
    }

    SymCleanup(process);
    cs_leave(&g_dll.loader_lock);
    mem_free(b);
    return length;
}

// ---- the runtime library's invalid-parameter handler ----------------------

// An invalid parameter is turned into the status of an access violation, so
// that guards and the crash handling treat it as one.
#define INVALID_PARAMETER_RAISED_CODE 0xC0000005u

void __cdecl on_invalid_crt_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                                      uintptr_t)
{
    int crt_error = errno;
    u32 system_error = GetLastError();
    const char* system_text = error_text(system_error);
    debug_log_printf("error: intercepted invalid crt parameter, errno %d (%s), GetLastError %d (%s), "
                     "raising as hardware exception c0000005",
                     crt_error, strerror(crt_error), (int)system_error, system_text);
    RaiseException(INVALID_PARAMETER_RAISED_CODE, 0, 0, nullptr);
}

typedef _invalid_parameter_handler(__cdecl* set_invalid_parameter_handler_fn)(_invalid_parameter_handler);

void invalid_parameter_handler_install()
{
    _set_invalid_parameter_handler(on_invalid_crt_parameter);
    HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    auto set = runtime ? (set_invalid_parameter_handler_fn)(void*)GetProcAddress(
                             runtime, "_set_invalid_parameter_handler")
                       : nullptr;
    if (set && set != _set_invalid_parameter_handler)
        set(on_invalid_crt_parameter);
}
