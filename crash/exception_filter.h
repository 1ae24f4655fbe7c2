// The common exception filter of every guarded read and call, the stack
// trace writer it shares with the crash report, and the runtime library's
// invalid-parameter handler.
#pragma once

#include "runtime/types.h"

// Faults written to the debug log with a trace; later ones reach only the
// message log, so a stale object read every frame cannot flood the file.
#define FAULT_LOG_LIMIT 250
// The text block one logged fault is composed in.
#define FAULT_TEXT_BYTES (48 * 1024)
// The first line of a logged fault is cut at this many characters.
#define FAULT_HEADLINE_CHARS 384
// Frames of the short trace of a logged fault.
#define FAULT_TRACE_FRAMES 6
// Room stack_trace needs per frame asked for (a frame line is at most about
// 360 characters: two addresses, the RVA, a 32-character module name and a
// 256-character symbol), plus room for the closing line.
#define STACK_TRACE_LINE_BYTES 640
#define STACK_TRACE_TAIL_BYTES 128
#define STACK_TRACE_BYTES(frames) ((frames) * STACK_TRACE_LINE_BYTES + STACK_TRACE_TAIL_BYTES)

// The status that says a thread has run out of stack.
#define FAULT_STACK_OVERFLOW 0xC00000FDu

// Decides about an exception inside a guarded region. Returns 1 (let the
// guard handle it: the guarded operation returns its default) for every
// exception except a stack overflow, for which it returns 0 so that the
// search goes on to the game's crash handling; a thread without stack left
// must not be resumed as if nothing had happened.
//
// Records each handled exception unless the current thread is silent: the
// first FAULT_LOG_LIMIT of the process as a debug-log line with a short trace
// (the last of them followed by "warning: suppressing warnings and errors"),
// and every one as a line on message-log channel 3. Any thread.
u32 seh_ignore_filter(u32 code, EXCEPTION_POINTERS* pointers);

// The silent flag of the current thread (initially 0). While it is set, the
// filter records nothing for faults on this thread; the crash report sets it
// before it walks memory that may fault.
u32 thread_faults_silent_get();
void thread_faults_silent_set(u32 silent);

// Writes a trace of the stack described by context into out, one line per
// frame, at most max_frames frames, and returns the length written (the text
// is NUL-terminated). out must hold STACK_TRACE_BYTES(max_frames). Under
// Wine the trace is the single line "\ttrace disabled on wine\n". Traces are
// serialised by the loader lock: the symbol handler is not safe for
// concurrent use, and each trace sets it up and cleans it up itself.
u32 stack_trace(const CONTEXT* context, char* out, u32 max_frames);

// The runtime library's invalid-parameter handler (its five arguments are
// ignored): writes one debug-log line and raises an access violation, so an
// invalid argument takes the roads of a hardware fault. A guard around the
// failing code handles it; otherwise the game's crash handling sees it.
// Installed at start by invalid_parameter_handler_install.
void __cdecl on_invalid_crt_parameter(const wchar_t* expression, const wchar_t* function,
                                      const wchar_t* file, unsigned int line, uintptr_t reserved);

// Installs on_invalid_crt_parameter with _set_invalid_parameter_handler for
// the runtime library the system is linked with. The toolchain's
// _set_invalid_parameter_handler only keeps the handler for its own use when
// msvcrt.dll has no such export, so the handler is also given to msvcrt.dll
// itself when it exports one. Called once at start (proxy_start).
void invalid_parameter_handler_install();
