// Crash interception: the handlers of the game's four failure paths (its
// assertion, its unhandled hardware exception, its fatal shutdown and its
// crash report generator), the crash report written into the debug log, the
// hand-off to a separate process that shows the crash message and opens the
// last-crash log, and that process's entry point.
//
// A crash is when the process can least help: the heap may be broken and the
// stack nearly used up. So the report takes its buffers and module lists
// from VirtualAlloc, never from the heap; reads game memory only through the
// guards, in bounded copies; and keeps its own stack use small (it finishes
// on a 64 KiB stack). Between suspending another thread and resuming it it
// only reads that thread's context: no lock, no allocation.
#pragma once

#include "host/hook_handlers.h"
#include "runtime/types.h"

// Why the game is failing, set by the first three handlers and read by the
// report; it only grows from 0 to a cause.
enum crash_reason_kind : u32 {
    CRASH_REASON_UNKNOWN = 0,
    CRASH_REASON_HW_EXCEPTION = 1,
    CRASH_REASON_ASSERTION = 2,
    CRASH_REASON_SHUTDOWN = 3,
};
extern volatile u32 crash_reason;
// Set by the first thread that starts the hand-off.
extern volatile u32 crash_handoff_started;

// Handler lines stop once the exception filter has logged this many faults.
#define CRASH_LINE_FAULT_LIMIT 250
// A text handed in by the game (assertion, shutdown) is copied at most this
// many bytes, its terminating NUL included; an unreadable one reads "???".
#define CRASH_TEXT_BYTES 1024
// Room of the module lists.
#define CRASH_MODULES_MAX 1024
// Each section of the report is built in a buffer of this size.
#define CRASH_SECTION_BYTES (4u * 1024 * 1024)
// Frames of the report's trace.
#define CRASH_TRACE_FRAMES 99
// A thread line is cut at this many characters.
#define CRASH_THREAD_LINE_CHARS 448
// The hand-off's command line, in characters.
#define CRASH_COMMAND_CHARS 4096
// What the message process is given when there is no log to open.
#define CRASH_ARGUMENT_FAIL "fail"
#define CRASH_LASTCRASH_NAME L"kelvra_lastcrash.log"
// The only file the message process opens ends in this.
#define CRASH_LASTCRASH_TAIL "\\addons\\kelvra\\kelvra_lastcrash.log"
#define CRASH_MESSAGE_TEXT \
    "Intercepted unhandled exception in GW2 process. Game will terminate when this box is closed"

// Row 33: the texts at rdi and rbx, the line number in the low half of rsi.
void hook_assert(hook_context* context);
// Row 35: the texts at rdx and r8.
void hook_shutdown(hook_context* context);
// Row 34: rcx points to the exception pointers.
void hook_hw_exception(hook_context* context);
// Row 32: rdi points to the game's context record of the failure. Writes the
// report; with a known reason and a game build other than ueh_filter it
// hands off and ends the process with exit code 1, else it returns and the
// game's own crash handling goes on.
void hook_crash_report(hook_context* context);

// Closes the debug log for good, copies it to the last-crash file, starts
// the system directory's rundll32.exe with c_exceptionerrormsg and waits for
// it. A second caller's thread is ended (exit code 1) instead.
void crash_handoff();

// Copies the NUL-terminated text at a game address into out (size bytes,
// size >= 4) through the guards: at most size - 1 characters, and as far as
// it is readable. Returns the length; an address whose first byte cannot be
// read gives "???".
u32 crash_text_copy(u64 address, char* out, u32 size);

// The report's work area, for the stack-use measurement of the tests: what
// hook_crash_report takes from VirtualAlloc besides the section buffer.
u64 crash_work_bytes();

// Whether the message process may open its argument: the argument in double
// quotes and nothing after the closing one, a normalised absolute path on a
// local drive letter ending in CRASH_LASTCRASH_TAIL that names a regular
// file. Fills path (size bytes) with the unquoted path when it may.
bool crash_log_argument_check(const char* argument, char* path, u32 size);

// The export rundll32.exe runs in the message process: shows the crash
// message (no owner, no caption), then opens the argument's log file with
// the shell's default verb when crash_log_argument_check allows it.
extern "C" void CALLBACK c_exceptionerrormsg(HWND window, HINSTANCE instance, LPSTR argument, int show);
