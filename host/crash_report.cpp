/*
 * Records why and where the game failed, then lets a separate process show a message. The cause
 * handlers set crash_reason; hook_crash_report builds the report section by section and, for a
 * known cause, may call crash_handoff and end the process. The hand-off closes and copies the
 * debug log and starts rundll32 on c_exceptionerrormsg, which checks its argument before opening
 * the file. Working memory comes from the stack, statics or VirtualAlloc, and the game's pointers
 * are read through guarded copies, because the heap and the game's data may be damaged.
 */
#include "host/crash_report.h"
#include "crash/exception_filter.h"
#include "host/game_calls.h"
#include "host/guard.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/format.h"
#include "runtime/message_log.h"
#include "runtime/process_info.h"
#include "runtime/worker_threads.h"

#include <d3d11.h>
#include <dxgi.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

// The last cause handler to run decides the value. hook_crash_report takes CRASH_REASON_UNKNOWN to
// mean that none ran, and then returns to its caller without a hand-off.
volatile u32 crash_reason;
volatile u32 crash_handoff_started;

// The native query of a thread's start address (information class 9).
#define THREAD_INFO_START_ADDRESS 9
typedef LONG(NTAPI* nt_query_thread_fn)(HANDLE thread, int info_class, void* out, ULONG size, ULONG* got);
typedef const char*(CDECL* wine_get_version_fn)();

// Registry value of the processor's name, cut to this many characters.
#define CRASH_CPU_NAME_CHARS 383
// Bytes dumped around the failing instruction and the stack pointer.
#define CRASH_CODE_BEFORE 64
#define CRASH_CODE_AFTER 64
#define CRASH_STACK_BELOW 96
#define CRASH_STACK_ABOVE 512
// Both dump windows are whole multiples of this: (64 + 64) / 16 = 8 lines of code and (96 + 512) /
// 16 = 38 lines of stack. The marked address therefore falls at the start of a line, which
// hex_dump's equality test relies on.
#define CRASH_HEX_LINE_BYTES 16
// A prefixed debug-log line of a handler: two game texts and the format.
#define CRASH_LINE_BYTES (2 * CRASH_TEXT_BYTES + 512)
#define CRASH_PATH_BYTES 1024

// ---- writing to the debug log without the heap ------------------------------

static void crash_log_raw(const char* text, u32 length)
{
    debug_log_block_write(text, length);
}

// One debug-log line with the time prefix, formatted on the stack and
// written in one piece.
static void crash_log_line(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
static void crash_log_line(const char* format, ...)
{
    char line[CRASH_LINE_BYTES];
    u32 n = time_format(line, 64, "%Y-%m-%d %H:%M:%S", 1);
    memcpy(line + n, ": ", 2);
    n += 2;
    va_list args;
    va_start(args, format);
    int k = vsnprintf(line + n, sizeof line - n - 1, format, args);
    va_end(args);
    // vsnprintf returns the length the uncut text would have had, but stores at most sizeof line -
    // n - 2 characters. Capping to that keeps n inside the buffer and leaves room for the newline.
    // When formatting fails, the line still goes out with its prefix alone.
    if (k > 0)
        n += (u32)k < sizeof line - n - 2 ? (u32)k : (u32)(sizeof line - n - 2);
    line[n++] = '\n';
    crash_log_raw(line, n);
}

// ---- texts and modules -------------------------------------------------------

u32 crash_text_copy(u64 address, char* out, u32 size)
{
    // A fault here is expected and is no news for the debug log.
    u32 was_silent = thread_faults_silent_get();
    thread_faults_silent_set(1);
    u32 n = 0;
    u64 at = address;
    bool ended = false;
    while (at && n < size - 1) {
        // Never across a page end, so that a readable page is copied whole
        // before the unreadable one after it ends the text.
        u64 room = 4096 - (at & 4095);
        // An address ending in 0xFF0 has 16 bytes left in its page, so the first chunk is at most
        // 16 bytes and later ones start on a page boundary. One byte of size stays free for the
        // terminator.
        u32 chunk = (u32)(room < size - 1 - n ? room : size - 1 - n);
        if (!mem_copy_guarded((const void*)at, chunk, out + n))
            break;
        const char* zero = (const char*)memchr(out + n, 0, chunk);
        if (zero) {
            n = (u32)(zero - out);
            ended = true;
            break;
        }
        n += chunk;
        at += chunk;
    }
    // Put back rather than cleared, so a caller that had already silenced faults stays silent.
    thread_faults_silent_set(was_silent);
    // Nothing could be read, as with a null address; out must hold at least 4 bytes for this. An
    // empty text that was read is a different case: it returns 0 and leaves out empty.
    if (n == 0 && !ended) {
        memcpy(out, "???", 4);
        return 3;
    }
    out[n] = 0;
    return n;
}

struct crash_module {
    u64 base;
    u64 size;
    HMODULE handle;
};

// count covers the filled part of list, which can be shorter than handles because modules whose
// information cannot be read are left out.
struct crash_modules {
    HMODULE handles[CRASH_MODULES_MAX];
    crash_module list[CRASH_MODULES_MAX];
    u32 count;
};

static void crash_modules_read(crash_modules* m)
{
    HANDLE process = GetCurrentProcess();
    DWORD needed = 0;
    // Set before the first call that can fail, so a failed enumeration leaves an empty list and
    // every address lookup gives null.
    m->count = 0;
    if (!K32EnumProcessModules(process, m->handles, sizeof m->handles, &needed))
        return;
    // needed is the size for all loaded modules, not for the part that was stored, so it must be
    // capped before it is used as an index bound.
    u32 n = needed / sizeof(HMODULE);
    if (n > CRASH_MODULES_MAX)
        n = CRASH_MODULES_MAX;
    for (u32 i = 0; i < n; i++) {
        MODULEINFO info = {};
        if (!K32GetModuleInformation(process, m->handles[i], &info, sizeof info))
            continue;
        m->list[m->count++] = {(u64)info.lpBaseOfDll, (u64)info.SizeOfImage, m->handles[i]};
    }
}

// The module whose image holds the address, both ends included; the last one
// listed wins. Null when none does.
static const crash_module* crash_module_at(const crash_modules* m, u64 address)
{
    // With images at 0x10000 and 0x20000, each 0x10000 long, the address 0x20000 matches both, and
    // the one listed later is returned.
    const crash_module* found = nullptr;
    for (u32 i = 0; i < m->count; i++)
        if (address >= m->list[i].base && address <= m->list[i].base + m->list[i].size)
            found = &m->list[i];
    return found;
}

// The module's full path, or "???".
static const char* crash_module_path(const crash_module* module, char* out, u32 size)
{
    // Callers must use the returned pointer and not out, which holds the path only on success.
    if (module && K32GetModuleFileNameExA(GetCurrentProcess(), module->handle, out, size))
        return out;
    return "???";
}

// ---- the three cause handlers --------------------------------------------------

void hook_assert(hook_context* context)
{
    // Set before the limit check, so hook_crash_report knows the cause even when the log line is
    // left out.
    crash_reason = CRASH_REASON_ASSERTION;
    if (g_core.fault_count >= CRASH_LINE_FAULT_LIMIT)
        return;
    char text[CRASH_TEXT_BYTES], file[CRASH_TEXT_BYTES];
    crash_text_copy(context->rdi, text, sizeof text);
    crash_text_copy(context->rbx, file, sizeof file);
    crash_log_line("error: intercepted gw2 assertion fail \"%s\", file \"%s\", line %u", text, file,
                   (u32)context->rsi);
}

void hook_shutdown(hook_context* context)
{
    crash_reason = CRASH_REASON_SHUTDOWN;
    if (g_core.fault_count >= CRASH_LINE_FAULT_LIMIT)
        return;
    char text[CRASH_TEXT_BYTES], file[CRASH_TEXT_BYTES];
    // The registers differ from those of hook_assert: rdx points to the message and r8 to the
    // file, and there is no line number.
    crash_text_copy(context->rdx, text, sizeof text);
    crash_text_copy(context->r8, file, sizeof file);
    crash_log_line("error: intercepted gw2 shutdown \"%s\", file \"%s\"", text, file);
}

// Follows two pointers, from context->rcx to the EXCEPTION_POINTERS and from there to the record,
// each by a guarded copy. If the first copy fails, the record stays zero and address 0 is logged.
// Unlike the other two handlers, this one logs whatever the fault count is.
void hook_hw_exception(hook_context* context)
{
    crash_reason = CRASH_REASON_HW_EXCEPTION;
    // When this mapping fails, the exception is still logged, only without a module name.
    auto* modules = (crash_modules*)VirtualAlloc(nullptr, sizeof(crash_modules), MEM_COMMIT | MEM_RESERVE,
                                                 PAGE_READWRITE);
    EXCEPTION_POINTERS pointers = {};
    EXCEPTION_RECORD record = {};
    u32 silent = thread_faults_silent_get();
    thread_faults_silent_set(1);
    if (mem_copy_guarded((const void*)context->rcx, sizeof pointers, &pointers))
        mem_copy_guarded(pointers.ExceptionRecord, sizeof record, &record);
    thread_faults_silent_set(silent);

    u64 address = (u64)record.ExceptionAddress;
    const crash_module* module = nullptr;
    if (modules) {
        crash_modules_read(modules);
        module = crash_module_at(modules, address);
    }
    char path[CRASH_PATH_BYTES];
    const char* name = crash_module_path(module, path, sizeof path);
    // The offset counts from the module's base: 0x140001234 in a module at 0x140000000 is logged
    // as 1234 after the "x". With no module the base is taken as 0, so the whole address appears.
    crash_log_line("error: intercepted unhandled hardware exception at \"%s :0+x%llX\" thread %u", name,
                   (unsigned long long)(address - (module ? module->base : 0)), (u32)GetCurrentThreadId());
    char block[512];
    int n = snprintf(block, sizeof block,
                     "\t---------------------\n\t---- info -----------\n\t---------------------\n"
                     "\tcode:    %12llX\n\taddress: %12llX\n\tflags:   %12llX\n",
                     (unsigned long long)record.ExceptionCode, (unsigned long long)address,
                     (unsigned long long)record.ExceptionFlags);
    // The length is capped at 511, the most that snprintf can store beside its terminator, which
    // does not go to the log.
    if (n > 0)
        crash_log_raw(block, (u32)n < sizeof block ? (u32)n : (u32)sizeof block - 1);
    if (modules)
        VirtualFree(modules, 0, MEM_RELEASE);
}

// ---- the report ------------------------------------------------------------------

// Everything the report needs beyond a few locals, from one VirtualAlloc.
struct crash_work {
    CONTEXT failure;       // the game's record of the failure
    CONTEXT thread;        // another thread's, while it is suspended
    crash_modules modules;
    // Shared scratch: section_system puts the processor's name here and later sections their
    // module paths, so its content holds only until the next use.
    char path[CRASH_PATH_BYTES];
    char line[CRASH_THREAD_LINE_CHARS + 1];
    char* text;            // the section buffer (CRASH_SECTION_BYTES)
    // Characters in text so far, without the terminator; section_add keeps it below
    // CRASH_SECTION_BYTES.
    u32 length;
};

// crash_work is defined in this source alone, so its size is given out through a call.
u64 crash_work_bytes()
{
    return sizeof(crash_work);
}

static void section_add(crash_work* w, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
static void section_add(crash_work* w, const char* format, ...)
{
    // Text that does not fit is cut. length then stands at CRASH_SECTION_BYTES - 1, room is 1, and
    // further additions to the section are dropped.
    u32 room = CRASH_SECTION_BYTES - w->length;
    if (room <= 1)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(w->text + w->length, room, format, args);
    va_end(args);
    if (n > 0)
        w->length += (u32)n < room ? (u32)n : room - 1;
}

// A section opens with its dash line, its title line and the dash line again.
static void section_begin(crash_work* w, const char* dashes, const char* title)
{
    // Drops any text not yet written, so a section must reach section_write before the next one
    // begins.
    w->length = 0;
    section_add(w, "%s%s%s", dashes, title, dashes);
}

static void section_write(crash_work* w)
{
    crash_log_raw(w->text, w->length);
    w->length = 0;
}

static void section_system(crash_work* w)
{
    section_begin(w, "\t-------------------\n", "\t---- system -------\n");
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (os_version(&version) >= 0) {
        // Windows 11 still reports major version 10 and is told apart by its build: 10.0.22000 is
        // logged as 11.0.22000, while build 21999 would keep the 10.
        u32 major = version.dwBuildNumber >= 22000 ? 11 : (u32)version.dwMajorVersion;
        section_add(w, "\twindows: %u.%u.%u\n", major, (u32)version.dwMinorVersion, (u32)version.dwBuildNumber);
    }
    char* cpu = w->path;
    DWORD size = CRASH_CPU_NAME_CHARS + 1;
    cpu[0] = 0;
    // size counts the terminator. Any failure empties the buffer, so the cpu line is still
    // written, without a name.
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                     "ProcessorNameString", RRF_RT_REG_SZ, nullptr, cpu, &size) != ERROR_SUCCESS)
        cpu[0] = 0;
    cpu[CRASH_CPU_NAME_CHARS] = 0;
    section_add(w, "\tcpu: %s\n", cpu);
    PERFORMANCE_INFORMATION performance = {};
    if (K32GetPerformanceInfo(&performance, sizeof performance)) {
        u64 page = performance.PageSize;
        // Page counts become megabytes by multiplying first and then shifting by 20: 4194304 pages
        // of 4096 bytes are 16384 MB. The 64-bit cast comes before the product.
        u64 total = (u64)performance.PhysicalTotal * page >> 20;
        u64 available = (u64)performance.PhysicalAvailable * page >> 20;
        section_add(w, "\tram: %lluMB / %lluMB used\n", (unsigned long long)(total - available),
                    (unsigned long long)total);
    }
    ID3D11Device* device = g_core.render.d3d_device;
    if (device) {
        IDXGIDevice* dxgi = nullptr;
        IDXGIAdapter* adapter = nullptr;
        DXGI_ADAPTER_DESC description = {};
        // Each call runs only if the one before it succeeded. QueryInterface and GetAdapter each
        // hand over a reference, so both pointers are released below wherever the chain stopped.
        if (SUCCEEDED(device->QueryInterface(__uuidof(IDXGIDevice), (void**)&dxgi)) && dxgi &&
            SUCCEEDED(dxgi->GetAdapter(&adapter)) && adapter && SUCCEEDED(adapter->GetDesc(&description))) {
            description.Description[127] = 0;
            section_add(w, "\tgpu: %ls\n", description.Description);
        }
        if (adapter)
            adapter->Release();
        if (dxgi)
            dxgi->Release();
    }
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one of Windows does not, so the line appears
    // under Wine only.
    auto wine = ntdll ? (wine_get_version_fn)(void*)GetProcAddress(ntdll, "wine_get_version") : nullptr;
    if (wine)
        section_add(w, "\twine: %s\n", wine());
    section_write(w);
}

// Returns whether the failing instruction lies in some module.
static bool section_modules(crash_work* w)
{
    section_begin(w, "\t-----------------------------------------------------------------------------------\n",
                  "\t---- module range ----------- file ------------------------------------------------\n");
    u64 rip = w->failure.Rip;
    bool rip_in_module = false;
    for (u32 i = 0; i < w->modules.count; i++) {
        const crash_module* m = &w->modules.list[i];
        // The printed bounds are drawn in by MODULE_HEADER_PAGE_BYTES at both ends, while the test
        // of rip below uses the whole image.
        section_add(w, "\t0x%012llX 0x%012llX %s\n", (unsigned long long)(m->base + MODULE_HEADER_PAGE_BYTES),
                    (unsigned long long)(m->base + m->size - MODULE_HEADER_PAGE_BYTES),
                    crash_module_path(m, w->path, sizeof w->path));
        if (rip >= m->base && rip <= m->base + m->size)
            rip_in_module = true;
    }
    section_write(w);
    return rip_in_module;
}

// From the next-to-last backslash on; the whole path with fewer than two.
static const char* short_file(const char* path)
{
    const char* last = strrchr(path, '\\');
    if (!last)
        return path;
    for (const char* p = last - 1; p >= path; p--)
        if (*p == '\\')
            return p;
    return path;
}

// Lists the threads of this process with their start address and, where it can be had, their
// current instruction. The reporting thread, a thread whose start lies in no listed module, and
// one that cannot be opened, suspended or read show "0x<callthread>" instead.
static void section_threads(crash_work* w)
{
    section_begin(w, "\t-------------------------------------------------------------\n",
                  "\t---- thread start --- RIP ---------- file short -------------\n");
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto query = ntdll ? (nt_query_thread_fn)(void*)GetProcAddress(ntdll, "NtQueryInformationThread") : nullptr;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // Without the query function or the snapshot, the section consists of its heading alone.
    if (query && snapshot != INVALID_HANDLE_VALUE) {
        DWORD own_process = GetCurrentProcessId(), own_thread = GetCurrentThreadId();
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            // The snapshot covers the threads of the whole system, whatever process id it was
            // asked for.
            if (entry.th32OwnerProcessID != own_process)
                continue;
            u32 id = entry.th32ThreadID;
            HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                                           THREAD_QUERY_INFORMATION,
                                       FALSE, id);
            u64 start = 0;
            if (thread)
                query(thread, THREAD_INFO_START_ADDRESS, &start, sizeof start, nullptr);
            const crash_module* module = crash_module_at(&w->modules, start);
            const char* path = crash_module_path(module, w->path, sizeof w->path);
            // The reporting thread must not suspend itself: it would never reach its own
            // ResumeThread, and the report would stop there.
            bool have_rip = false;
            if (thread && module && id != own_thread) {
                // Suspended: nothing but reading its context until it runs
                // again; it may hold the heap's or any other lock.
                w->thread.ContextFlags = CONTEXT_FULL;
                // -1 means that the thread was not suspended; resuming it then would undo a
                // suspension made by someone else.
                if (SuspendThread(thread) != (DWORD)-1) {
                    have_rip = GetThreadContext(thread, &w->thread);
                    ResumeThread(thread);
                }
            }
            int n = have_rip ? snprintf(w->line, sizeof w->line, "\t%5u: 0x%012llX 0x%012llX ...%s\n", id,
                                        (unsigned long long)start, (unsigned long long)w->thread.Rip,
                                        short_file(path))
                             : snprintf(w->line, sizeof w->line, "\t%5u: 0x%012llX 0x<callthread> ...%s\n", id,
                                        (unsigned long long)start, short_file(path));
            if (n > 0) {
                // A cut line still ends the line.
                if ((u32)n > CRASH_THREAD_LINE_CHARS) {
                    // The array is one byte longer than CRASH_THREAD_LINE_CHARS, so the newline
                    // replaces the last character kept and the zero follows it.
                    w->line[CRASH_THREAD_LINE_CHARS - 1] = '\n';
                    w->line[CRASH_THREAD_LINE_CHARS] = 0;
                }
                section_add(w, "%s", w->line);
            }
            if (thread)
                CloseHandle(thread);
        }
    }
    if (snapshot != INVALID_HANDLE_VALUE)
        CloseHandle(snapshot);
    section_write(w);
}

// Leaves its section unwritten, since hook_crash_report adds the error codes to it before calling
// section_write.
static void section_registers(crash_work* w)
{
    const CONTEXT* c = &w->failure;
    typedef unsigned long long ull;
    section_begin(w, "\t-----------------------------------------------\n",
                  "\t---- registers --------------------------------\n");
    section_add(w, "\tRAX: 0x%016llX R8:  0x%016llX\n", (ull)c->Rax, (ull)c->R8);
    section_add(w, "\tRBX: 0x%016llX R9:  0x%016llX\n", (ull)c->Rbx, (ull)c->R9);
    section_add(w, "\tRCX: 0x%016llX R10: 0x%016llX\n", (ull)c->Rcx, (ull)c->R10);
    section_add(w, "\tRDX: 0x%016llX R11: 0x%016llX\n", (ull)c->Rdx, (ull)c->R11);
    section_add(w, "\tRBP: 0x%016llX R12: 0x%016llX\n", (ull)c->Rbp, (ull)c->R12);
    section_add(w, "\tRSP: 0x%016llX R13: 0x%016llX\n", (ull)c->Rsp, (ull)c->R13);
    section_add(w, "\tRSI: 0x%016llX R14: 0x%016llX\n", (ull)c->Rsi, (ull)c->R14);
    section_add(w, "\tRDI: 0x%016llX R15: 0x%016llX\n", (ull)c->Rdi, (ull)c->R15);
    section_add(w, "\tRIP: 0x%016llX\n", (ull)c->Rip);
    // Each flag below is one bit of this value: 0x246 has bits 9, 6, 2 and 1 set, so IF, ZF and PF
    // print as 1 and the other named flags as 0.
    u32 f = c->EFlags;
    section_add(w, "\tRFLAGS: 0x%08lX\n", (unsigned long)f);
    section_add(w, "\tZF: %u PF: %u AF: %u\n", (f >> 6) & 1, (f >> 2) & 1, (f >> 4) & 1);
    section_add(w, "\tOF: %u SF: %u DF: %u\n", (f >> 11) & 1, (f >> 7) & 1, (f >> 10) & 1);
    section_add(w, "\tCF: %u TF: %u IF: %u\n", f & 1, (f >> 8) & 1, (f >> 9) & 1);
    section_add(w, "\tCFLAGS: 0x%08lX\n", (unsigned long)c->ContextFlags);
    section_add(w, "\tGS: 0x%04X FS: 0x%04X\n", (u32)c->SegGs, (u32)c->SegFs);
    section_add(w, "\tES: 0x%04X DS: 0x%04X\n", (u32)c->SegEs, (u32)c->SegDs);
    section_add(w, "\tCS: 0x%04X SS: 0x%04X\n", (u32)c->SegCs, (u32)c->SegSs);
    section_add(w, "\tMXCSR: 0x%08lX\n", (unsigned long)c->MxCsr);
    section_add(w, "\tDR0: 0x%016llX DR3: 0x%016llX\n", (ull)c->Dr0, (ull)c->Dr3);
    section_add(w, "\tDR1: 0x%016llX DR6: 0x%016llX\n", (ull)c->Dr1, (ull)c->Dr6);
    section_add(w, "\tDR2: 0x%016llX DR7: 0x%016llX\n", (ull)c->Dr2, (ull)c->Dr7);
}

// Hex lines from start up to end, 16 bytes a line, ">" at mark. Each line is
// one guarded copy: a fault ends the dump and the lines so far stay.
static void hex_dump(crash_work* w, u64 start, u64 end, u64 mark)
{
    for (u64 at = start; at < end; at += CRASH_HEX_LINE_BYTES) {
        u8 b[CRASH_HEX_LINE_BYTES];
        if (!mem_copy_guarded((const void*)at, sizeof b, b))
            return;
        // Bytes appear in address order, so a little-endian number reads backwards: 0x12345678 is
        // shown as 78563412.
        section_add(w,
                    "\t0x%012llX%s %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X\n",
                    (unsigned long long)at, at == mark ? ">" : ":", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                    b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    }
}

static void section_code(crash_work* w, bool rip_in_module)
{
    u64 rip = w->failure.Rip;
    section_begin(w, "\t---------------------------------------------------\n",
                  "\t---- code ----- 0 ------ 4 ------ 8 ------ C ------\n");
    // An instruction pointer outside the listed modules, as after a call through a null pointer,
    // counts as invalid even if its memory can be read.
    if (rip_in_module && mem_probe_readable((const void*)rip, 4)) {
        // The bytes before rip are probed on their own. If they cannot be read, the dump starts at
        // rip; otherwise hex_dump would end at its first line and show nothing.
        u64 start = mem_probe_readable((const void*)(rip - CRASH_CODE_BEFORE), CRASH_CODE_BEFORE)
                        ? rip - CRASH_CODE_BEFORE
                        : rip;
        hex_dump(w, start, rip + CRASH_CODE_AFTER, rip);
    } else {
        section_add(w, "\tinvalid RIP\n");
    }
    section_write(w);
}

// Returns whether the failing stack pointer could be read; hook_crash_report takes a trace only
// then.
static bool section_stack(crash_work* w)
{
    u64 rsp = w->failure.Rsp;
    section_begin(w, "\t---------------------------------------------------\n",
                  "\t---- stack ---- 0 ------ 4 ------ 8 ------ C ------\n");
    bool readable = mem_probe_readable((const void*)rsp, 4);
    if (readable) {
        // The same fallback as in section_code: with nothing readable below rsp, the dump starts
        // at rsp itself.
        u64 start = mem_probe_readable((const void*)(rsp - CRASH_STACK_BELOW), CRASH_STACK_BELOW)
                        ? rsp - CRASH_STACK_BELOW
                        : rsp;
        hex_dump(w, start, rsp + CRASH_STACK_ABOVE, rsp);
    } else {
        section_add(w, "\tinvalid RSP\n");
    }
    section_write(w);
    return readable;
}

static void section_trace(crash_work* w)
{
    section_begin(w, "\t--------------------------------------------------------\n",
                  "\t---- trace ---- frame -------- RVA ------ file short ---\n");
    // stack_trace receives a frame count but no buffer size, so the bound is proved at compile
    // time. The 1024 bytes set aside leave room for the heading already in the buffer.
    static_assert(STACK_TRACE_BYTES(CRASH_TRACE_FRAMES) < CRASH_SECTION_BYTES - 1024,
                  "the section buffer holds the whole trace");
    w->length += stack_trace(&w->failure, w->text + w->length, CRASH_TRACE_FRAMES);
    section_write(w);
}

// Reports on the CONTEXT that context->rdi points to. Each section goes to the log as soon as it
// is complete, so trouble in a later one does not take the earlier ones with it. The sections that
// read the failing code and stack come last.
void hook_crash_report(hook_context* context)
{
    // The reporting thread's codes, before the report's own calls change them.
    int crt_error = errno;
    u32 system_error = GetLastError();

    auto* w = (crash_work*)VirtualAlloc(nullptr, sizeof(crash_work), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    char* text = (char*)VirtualAlloc(nullptr, CRASH_SECTION_BYTES, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    // If either block cannot be had, the report is skipped, but the hand-off at the end still
    // takes place.
    if (w && text) {
        w->text = text;
        u32 silent = thread_faults_silent_get();
        thread_faults_silent_set(1);
        // A failed copy could leave part of the record, so it is zeroed as a whole: the registers
        // then print as 0, and the code section says "invalid RIP".
        if (!mem_copy_guarded((const void*)context->rdi, sizeof(CONTEXT), &w->failure))
            memset(&w->failure, 0, sizeof(CONTEXT));
        thread_faults_silent_set(silent);
        // Read once, for both section_modules and section_threads, so that the two work from the
        // same list.
        crash_modules_read(&w->modules);

        // The cause handlers log their own lines; this one stands in for a report that none of
        // them announced.
        if (crash_reason == CRASH_REASON_UNKNOWN) {
            // The message log is used only when its channels exist; the debug log gets its line
            // either way.
            if (g_message_log.channels)
                log_add(&g_message_log, LOG_CHANNEL_ERRORS,
                        "<c=#%s>error</c>: client crash report generator called, crash reason unknown. info in "
                        "kelvra.log",
                        COLOUR_ERROR);
            crash_log_line("error: client crash report generator called, crash reason unknown");
        }
        section_system(w);
        bool rip_in_module = section_modules(w);
        section_threads(w);
        section_registers(w);
        // Still part of the registers section. These are the values saved on entry, as the calls
        // since then may have changed both.
        section_add(w, "\terrno: %d GetLastError: %d\n", crt_error, (int)system_error);
        section_write(w);

        // Silent again while possibly bad addresses are probed and dumped; the sections before
        // this ran with the thread's own setting.
        thread_faults_silent_set(1);
        section_code(w, rip_in_module);
        if (section_stack(w))
            section_trace(w);
        thread_faults_silent_set(silent);
    }
    if (text)
        VirtualFree(text, 0, MEM_RELEASE);
    if (w)
        VirtualFree(w, 0, MEM_RELEASE);

    // When the game's build id equals settings.ueh_filter, or the cause is unknown, the function
    // simply returns to the hook. Otherwise the process ends here, even if crash_handoff could not
    // start the message process.
    if (crash_reason != CRASH_REASON_UNKNOWN && game_call_build_id() != g_core.settings.ueh_filter) {
        crash_handoff();
        TerminateProcess(GetCurrentProcess(), 1);
    }
}

// ---- the hand-off ------------------------------------------------------------------

void crash_handoff()
{
    // The first thread to turn the 0 into 1 goes on. A later one ends itself here, so it can
    // neither overwrite the static buffers nor start a second message process.
    if (InterlockedCompareExchange((volatile LONG*)&crash_handoff_started, 1, 0) != 0)
        ExitThread(1);

    // Static: one thread gets here, once per process, and the heap may be gone.
    static wchar_t lastcrash[CORE_PATH_CHARS + 32];
    static wchar_t argument[CORE_PATH_CHARS + 32];
    static wchar_t runner[MAX_PATH + 16];
    static wchar_t command[CRASH_COMMAND_CHARS];

    bool copied = false;
    // The log is closed before it is copied, so that the copy includes the end of the report. If
    // closing reports failure, no copy is made.
    if (debug_log_close()) {
        if (g_core.addon_folder && g_core.log_path &&
            swprintf(lastcrash, sizeof lastcrash / sizeof lastcrash[0], L"%ls\\%ls", g_core.addon_folder,
                     CRASH_LASTCRASH_NAME) > 0) {
            // Deleted first, so that a failed copy does not leave an earlier crash's log under
            // this name.
            DeleteFileW(lastcrash);
            copied = CopyFileW(g_core.log_path, lastcrash, FALSE);
        }
    }
    // With CRASH_ARGUMENT_FAIL the other process shows its message but opens no file;
    // ignore_error_log selects this even when the copy succeeded.
    if (copied && !g_core.settings.ignore_error_log)
        wcscpy(argument, lastcrash);
    else
        wcscpy(argument, L"" CRASH_ARGUMENT_FAIL);

    // rundll32 needs this DLL's own path to find the exported function; without either path there
    // is nothing to start.
    if (!system_rundll32_path(runner, sizeof runner / sizeof runner[0]) || !g_core.module_path)
        return;
    // The quotes keep paths with spaces whole, and those around the last part reach
    // c_exceptionerrormsg, whose check requires them. A command that does not fit makes swprintf
    // return a negative number, and no process is started.
    int n = swprintf(command, CRASH_COMMAND_CHARS, L"\"%ls\" \"%ls\",c_exceptionerrormsg \"%ls\"", runner,
                     g_core.module_path, argument);
    if (n <= 0)
        return;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may modify its command line, so command has to be a writable buffer.
    if (CreateProcessW(runner, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        // Holds the failed game until the message process has ended, since hook_crash_report
        // terminates this one right after the return.
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// ---- the message process -----------------------------------------------------------

bool crash_log_argument_check(const char* argument, char* path, u32 size)
{
    if (!argument || argument[0] != '"')
        return false;
    const char* begin = argument + 1;
    const char* close = strchr(begin, '"');
    // The first closing quote must also be the last character, so a second argument or trailing
    // text is refused.
    if (!close || close[1] != 0)
        return false;
    u32 length = (u32)(close - begin);
    u32 tail = (u32)strlen(CRASH_LASTCRASH_TAIL);
    // Being longer than the 3 characters of "C:\" plus the tail keeps path[2] and path + length -
    // tail inside the text. The + 1 counts the terminator.
    if (length + 1 > size || length + 1 > MAX_PATH || length <= 3 + tail)
        return false;
    memcpy(path, begin, length);
    path[length] = 0;
    // A drive letter, a colon and a backslash: no UNC name, no device path,
    // no URL, no relative path; and no colon after the drive's (streams).
    char drive = path[0] | 0x20;
    // The bit 0x20 folds case, turning 'C' (0x43) into 'c' (0x63). The search for another colon
    // starts at path + 2, past the drive's own.
    if (drive < 'a' || drive > 'z' || path[1] != ':' || path[2] != '\\' || strchr(path + 2, ':'))
        return false;
    if (_stricmp(path + length - tail, CRASH_LASTCRASH_TAIL) != 0)
        return false;
    // Normalised: no "." or ".." parts, no forward slashes, no doubled
    // separators; the file is then exactly the one the path says.
    char full[MAX_PATH + 1];
    // The text must come back unchanged apart from case: "C:\a\..\b" would return as "C:\b" and be
    // refused. A result of sizeof full or more means that it did not fit.
    DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full || _stricmp(full, path) != 0)
        return false;
    char root[4] = {path[0], ':', '\\', 0};
    // A network share can be mapped to a letter too, so the form of the path does not show that
    // the file is local; the drive's type does.
    UINT kind = GetDriveTypeA(root);
    if (kind != DRIVE_FIXED && kind != DRIVE_REMOVABLE && kind != DRIVE_RAMDISK)
        return false;
    // The file must exist at this point and be neither a directory nor a reparse point such as a
    // symbolic link.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return false;
    return true;
}

// Called by rundll32 in its own process, with the rest of the command line as argument. The
// message box comes first in every case, and the log is opened only after the user closes it.
extern "C" void CALLBACK c_exceptionerrormsg(HWND, HINSTANCE, LPSTR argument, int)
{
    MessageBoxA(nullptr, CRASH_MESSAGE_TEXT, nullptr, MB_OK);
    // Compared with its quotes, since crash_handoff wraps the argument in them.
    if (!argument || strcmp(argument, "\"" CRASH_ARGUMENT_FAIL "\"") == 0)
        return;
    char path[MAX_PATH + 1];
    // Opens the checked copy in path, which has no quotes, and not the raw argument. The null verb
    // asks for the file type's default action.
    if (crash_log_argument_check(argument, path, sizeof path))
        ShellExecuteA(nullptr, nullptr, path, "", nullptr, SW_SHOWNORMAL);
}
