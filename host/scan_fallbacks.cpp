// Start-up's pattern scan, hook arena and code writer for as long as host/
// has no scanner of its own: the table has no row, the scan finds nothing and
// counts nothing missing, the arena is the first free block found page by
// page from the code range, and code writes only change the protection and
// copy. Each function here is compiled only while no other source of host/
// defines it (CMakeLists.txt looks), so the real one replaces it by itself.
#include "host/scan_entry.h"

#include <cstring>

#ifndef KELVRA_HAVE_pattern_table_fill
u32 pattern_table_fill(pattern_row*)
{
    return 0;
}
#endif

#ifndef KELVRA_HAVE_game_attach
void game_attach(pattern_table_filler)
{
}
#endif

#ifndef KELVRA_HAVE_mem_write_code
u32 mem_write_code(const void* source, void* destination, u64 count)
{
    DWORD old = 0;
    if (!VirtualProtect(destination, count, PAGE_EXECUTE_READWRITE, &old))
        return 0;
    if (source != destination)
        memcpy(destination, source, count);
    FlushInstructionCache(GetCurrentProcess(), destination, count);
    return 1;
}
#endif

#ifndef KELVRA_HAVE_hook_arena_alloc
#define ARENA_SEARCH_PAGES 1048576
#define ARENA_SEARCH_STEP 4096
u8* hook_arena_alloc(u64 code_start, u64, u32* error)
{
    for (u64 i = 0; i < ARENA_SEARCH_PAGES; i++) {
        void* at = VirtualAlloc((void*)(code_start + i * ARENA_SEARCH_STEP), HOOK_ARENA_BYTES,
                                MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
        if (at)
            return (u8*)at;
    }
    for (u64 i = 0; i < ARENA_SEARCH_PAGES && i * ARENA_SEARCH_STEP < code_start; i++) {
        void* at = VirtualAlloc((void*)(code_start - i * ARENA_SEARCH_STEP), HOOK_ARENA_BYTES,
                                MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
        if (at)
            return (u8*)at;
    }
    *error = GetLastError();
    return nullptr;
}
#endif
