#include "host/code_area.h"

u32 hook_arena_in_reach(u64 arena, u64 code_start, u64 code_size)
{
    u64 code_end = code_start + code_size;
    u64 arena_end = arena + HOOK_ARENA_BYTES;
    u64 low = arena < code_start ? arena : code_start;
    u64 high = arena_end > code_end ? arena_end : code_end;
    return high - low <= CODE_REACH_SPAN;
}

// One try at address; the block when VirtualAlloc placed it within reach.
// VirtualAlloc rounds a reservation down to its allocation granularity, so
// the reach is judged on the address it returns.
static u8* hook_arena_try(u64 address, u64 code_start, u64 code_size, u32* error)
{
    void* block = VirtualAlloc((void*)address, HOOK_ARENA_BYTES, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (!block) {
        *error = GetLastError();
        return nullptr;
    }
    if (hook_arena_in_reach((u64)block, code_start, code_size))
        return (u8*)block;
    VirtualFree(block, 0, MEM_RELEASE);
    *error = ERROR_INVALID_ADDRESS;
    return nullptr;
}

u8* hook_arena_alloc(u64 code_start, u64 code_size, u32* error)
{
    *error = ERROR_INVALID_ADDRESS;
    if (code_size > CODE_REACH_SPAN - HOOK_ARENA_BYTES)
        return nullptr; // no place keeps both ends of the range in reach
    // Upward: the arena's end may go as far as the reach from the code start.
    for (u64 i = 0; i < HOOK_ARENA_TRIES; i++) {
        u64 address = code_start + i * HOOK_ARENA_STEP;
        if (!hook_arena_in_reach(address, code_start, code_size))
            break;
        if (!address)
            continue; // 0 would mean anywhere
        if (u8* arena = hook_arena_try(address, code_start, code_size, error))
            return arena;
    }
    // Downward: the code range's end must stay in reach of the arena.
    for (u64 i = 1; i < HOOK_ARENA_TRIES && i * HOOK_ARENA_STEP <= code_start; i++) {
        u64 address = code_start - i * HOOK_ARENA_STEP;
        if (!hook_arena_in_reach(address, code_start, code_size))
            break;
        if (!address)
            break;
        if (u8* arena = hook_arena_try(address, code_start, code_size, error))
            return arena;
    }
    return nullptr;
}

void hook_arena_fill(u8* arena)
{
    memset(arena, HOOK_ARENA_FILL, HOOK_ARENA_FILL_BYTES);
}

u32 mem_write_code(const void* source, void* destination, u64 count)
{
    DWORD old = 0;
    BOOL ok = VirtualProtect(destination, count, PAGE_EXECUTE_READWRITE, &old);
    if (!ok)
        return 0;
    if (source != destination)
        memcpy(destination, source, count);
    // Another thread may run the written bytes next; the flush orders the
    // write before any instruction fetch of them.
    FlushInstructionCache(GetCurrentProcess(), destination, count);
    return (u32)ok;
}
