// Guarded access to memory and code the system does not own.
//
// Game objects can be freed or reused by the game at any moment, and game
// functions can fault on stale objects. Every read or write of game memory
// goes through mem_copy_guarded or mem_probe_readable, and every call into
// game code through guard_call; a fault in any of them is recorded by
// seh_ignore_filter and turns into a result of 0 instead of a crash. The
// extension host uses the same for an extension's load-time entry points
// and what they hand back.
//
// None of them takes a lock, and no caller may hold a lock across them: the
// filter that records a fault takes the loader lock and the message-log lock.
#pragma once

#include "runtime/types.h"

// Copies count bytes from source to destination; a field of 1, 2, 4 or 8
// bytes is copied whole (one load, one store). Returns 0 at once for a null
// source, 1 without copying for a count of 0, otherwise 1 when the copy
// completed and 0 when it faulted (the destination may then hold part of the
// bytes). The destination is the caller's memory and is not tested, except
// that the writers pass game memory as destination, which is guarded too.
u32 mem_copy_guarded(const void* source, u64 count, void* destination);

// The guarded copy of one field of T's size, as mem_copy_guarded copies it,
// for the game readers, which know the size when they are compiled: a field
// of 1, 2, 4 or 8 bytes skips the size tests and the call's frame, which a
// strike's twenty-odd field reads would otherwise pay each time.
extern "C" u32 guard_read8(const void* source, void* destination);
extern "C" u32 guard_read4(const void* source, void* destination);
extern "C" u32 guard_read2(const void* source, void* destination);
extern "C" u32 guard_read1(const void* source, void* destination);
// 2 once the copy region's handler is installed (host/guard.cpp).
extern volatile LONG guard_state;
void guard_install(); // below
template <typename T> inline u32 mem_read_guarded(const void* source, T* destination)
{
    if constexpr (sizeof(T) != 1 && sizeof(T) != 2 && sizeof(T) != 4 && sizeof(T) != 8)
        return mem_copy_guarded(source, sizeof(T), destination);
    if (!source)
        return 0;
    if (__builtin_expect(guard_state != 2, 0))
        guard_install();
    if constexpr (sizeof(T) == 8)
        return guard_read8(source, destination);
    else if constexpr (sizeof(T) == 4)
        return guard_read4(source, destination);
    else if constexpr (sizeof(T) == 2)
        return guard_read2(source, destination);
    else
        return guard_read1(source, destination);
}

// 1 when all count bytes from address can be read, 0 for a null address or
// when a read faults. A count of 0 gives 1.
u32 mem_probe_readable(const void* address, u64 count);

// Copies a NUL-terminated text of units of unit bytes (1 or 2) from source
// into out, which has room for room units (at least 1), and terminates it.
// A text longer than room - 1 units is cut there. Reads page by page, so a
// text that runs into memory that cannot be read faults at most once.
// Returns 1 with the units copied in *length; 0 for a null source or when a
// read faulted before the terminator or the cut (out then holds an empty
// text).
u32 mem_copy_text_guarded(const void* source, u32 unit, void* out, u32 room, u32* length);

// One call into code the system does not own (the game's, or an
// extension's entry points): target(arg[0], ..., arg[7]) in the platform's
// 64-bit calling convention, the first four in registers, the rest on the
// stack. The trampoline stores the integer and the f32 result, or, when the
// call faulted, the exception's code and address; the offsets are fixed by
// host/guard.S.
#define GUARD_CALL_ARGS 8
struct guard_call_args {
    u64 target;
    u64 arg[GUARD_CALL_ARGS];
    u64 result;        // rax after the call
    f32 result_f32;    // xmm0 after the call
    u32 fault_code = 0;    // the exception code of a call that faulted
    u64 fault_address = 0; // and where it happened
};

// Calls call->target with arg[0] to arg[3] inside the structured exception
// guard. Returns 1 when the call returned (results stored), 0 when it
// faulted (results untouched, the fault's code and address stored). The
// target must not be 0; the gateways test it first.
extern "C" u32 guard_call(guard_call_args* call);
// The same with all eight arguments, for the extensions' entry points: the
// game's functions take at most four, and their gateways do not pay for
// the stack arguments.
extern "C" u32 guard_call_wide(guard_call_args* call);

// Test seam: the filter the guarded copy's handler asks about a fault in the
// copy region (seh_ignore_filter; null restores it). The handler resumes the
// copy at its failure exit when the filter returns 1 and passes the fault on
// when it returns 0.
typedef u32 (*guard_filter_fn)(u32 code, EXCEPTION_POINTERS* pointers);
void guard_set_copy_filter(guard_filter_fn filter);

// Installs the vectored handler of the guarded copy region, once per process.
// mem_copy_guarded and mem_probe_readable call it themselves; it is public so
// that start-up can install it early.
void guard_install();
