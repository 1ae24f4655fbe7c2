#include "host/guard.h"
#include "crash/exception_filter.h"

#include <cstring>

// The assembly routines of host/guard.S.
extern "C" {
u32 guard_copy(void* destination, const void* source, u64 count);
u32 guard_probe(const void* address, u64 count);
extern const u8 guard_copy_region_begin[];
extern const u8 guard_copy_region_end[];
extern const u8 guard_copy_fail[];
extern const u8 guard_call_fail[];
EXCEPTION_DISPOSITION guard_call_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                         DISPATCHER_CONTEXT* dispatch);
}

static_assert(offsetof(guard_call_args, target) == 0, "host/guard.S reads the target at +0");
static_assert(offsetof(guard_call_args, arg) == 8 && GUARD_CALL_ARGS == 8, "host/guard.S reads eight arguments at +8");
static_assert(offsetof(guard_call_args, result) == 72, "host/guard.S stores rax at +72");
static_assert(offsetof(guard_call_args, result_f32) == 80, "host/guard.S stores xmm0 at +80");
// Where guard_call keeps its guard_call_args pointer in its frame, from the
// frame's address after the prologue (host/guard.S): above the stack
// arguments of the call, where the callee never writes.
#define GUARD_CALL_FRAME_ARGS 64

// Asks the vectored handler list to call ours before the others: it passes on
// every fault outside the copy region untouched, so its place costs nothing.
#define GUARD_HANDLER_FIRST 1

// 0 not installed, 1 being installed, 2 installed.
volatile LONG guard_state;

// The filter the copy region's handler asks; only a fault reads it.
static guard_filter_fn copy_filter = seh_ignore_filter;

void guard_set_copy_filter(guard_filter_fn filter)
{
    __atomic_store_n(&copy_filter, filter ? filter : seh_ignore_filter, __ATOMIC_RELEASE);
}

// Acts only on a fault whose instruction lies inside the guarded copy region:
// the common filter records it and the copy resumes at its failure exit.
// Every other exception, and one the filter declines, is passed on untouched.
static LONG CALLBACK guard_copy_vectored_handler(EXCEPTION_POINTERS* pointers)
{
    u64 rip = pointers->ContextRecord->Rip;
    if (rip < (u64)guard_copy_region_begin || rip >= (u64)guard_copy_region_end)
        return EXCEPTION_CONTINUE_SEARCH;
    guard_filter_fn filter = __atomic_load_n(&copy_filter, __ATOMIC_ACQUIRE);
    if (!filter(pointers->ExceptionRecord->ExceptionCode, pointers))
        return EXCEPTION_CONTINUE_SEARCH;
    pointers->ContextRecord->Rip = (u64)guard_copy_fail;
    return EXCEPTION_CONTINUE_EXECUTION;
}

void guard_install()
{
    if (guard_state == 2)
        return;
    if (InterlockedCompareExchange(&guard_state, 1, 0) == 0) {
        AddVectoredExceptionHandler(GUARD_HANDLER_FIRST, guard_copy_vectored_handler);
        InterlockedExchange(&guard_state, 2);
        return;
    }
    // Another thread is installing it; a copy must not start before it is in.
    while (guard_state != 2)
        YieldProcessor();
}

u32 mem_copy_guarded(const void* source, u64 count, void* destination)
{
    if (!source)
        return 0;
    if (count == 0)
        return 1;
    if (guard_state != 2)
        guard_install();
    return guard_copy(destination, source, count);
}

u32 mem_probe_readable(const void* address, u64 count)
{
    if (!address)
        return 0;
    if (guard_state != 2)
        guard_install();
    return guard_probe(address, count);
}

// Texts are read a page at a time: a page either can be read whole or not
// at all.
#define GUARD_PAGE_BYTES 4096

u32 mem_copy_text_guarded(const void* source, u32 unit, void* out, u32 room, u32* length)
{
    *length = 0;
    if (!room)
        return 0;
    memset(out, 0, unit);
    if (!source)
        return 0;
    auto* from = (const u8*)source;
    auto* to = (u8*)out;
    u64 have = 0, limit = (u64)(room - 1) * unit;
    while (have < limit) {
        u64 page_left = GUARD_PAGE_BYTES - ((u64)(from + have) % GUARD_PAGE_BYTES);
        u64 chunk = limit - have < page_left ? limit - have : page_left;
        if (!mem_copy_guarded(from + have, chunk, to + have)) {
            memset(out, 0, unit);
            return 0;
        }
        // The terminator, at a whole unit.
        for (u64 i = have - have % unit; i + unit <= have + chunk; i += unit) {
            bool zero = unit == 1 ? to[i] == 0 : (to[i] | to[i + 1]) == 0;
            if (zero) {
                *length = (u32)(i / unit);
                return 1;
            }
        }
        have += chunk;
    }
    memset(to + limit, 0, unit);
    *length = room - 1;
    return 1;
}

// The exception handler in guard_call's unwind data. It is called during the
// search for a handler, after every handler of the game's frames inside the
// call has declined. When the filter takes the fault, the frames of the call
// are unwound (their termination handlers run) and execution goes on at
// guard_call_fail with guard_call's own frame.
extern "C" EXCEPTION_DISPOSITION guard_call_handler(EXCEPTION_RECORD* record, void* frame,
                                                    CONTEXT* context, DISPATCHER_CONTEXT* dispatch)
{
    if (record->ExceptionFlags & EXCEPTION_UNWIND)
        return ExceptionContinueSearch;
    EXCEPTION_POINTERS pointers = {record, context};
    if (!seh_ignore_filter(record->ExceptionCode, &pointers))
        return ExceptionContinueSearch;
    guard_call_args* call;
    memcpy(&call, (const u8*)frame + GUARD_CALL_FRAME_ARGS, sizeof call);
    call->fault_code = record->ExceptionCode;
    call->fault_address = (u64)record->ExceptionAddress;
    RtlUnwindEx(frame, (void*)guard_call_fail, record, nullptr, dispatch->ContextRecord,
                dispatch->HistoryTable);
    return ExceptionContinueSearch; // not reached: the unwind does not return
}
