// The hook arena, the one block of executable memory the system owns near the
// game's code, and mem_write_code, the one routine that writes into memory
// whose protection must first be changed (game code, the swap chain's
// function table, the double-load marker, the shared pointer block).
#pragma once

#include "runtime/types.h"

// A rel32 jump reaches 2 GiB either way. Every site of the code range must
// reach every stub of the arena and back, so the span from the lowest to the
// highest byte of the two together stays under this, with room for the jump
// lengths and the sites' ends.
#define CODE_REACH_SPAN (0x80000000ull - 256)

#define HOOK_ARENA_BYTES 65536
// The arena is tried at every page from the code start up, then down.
#define HOOK_ARENA_STEP 4096
#define HOOK_ARENA_TRIES 1048576u
// The part of the arena filled with int3 before the stubs go in: a stray jump
// into unused arena traps at once.
#define HOOK_ARENA_FILL_BYTES 32768
#define HOOK_ARENA_FILL 0xCC

// Allocates the 64 KiB read-write-execute arena: VirtualAlloc at code_start
// + i * 4096 for i = 0, 1, ... (at most HOOK_ARENA_TRIES), then likewise
// below code_start, taking the first success. Only addresses that keep the
// whole code range within CODE_REACH_SPAN of the whole arena are tried; a
// code range longer than that gets no arena. Returns null when every try
// failed, with *error the last try's error code (ERROR_INVALID_ADDRESS when
// no address could be tried).
u8* hook_arena_alloc(u64 code_start, u64 code_size, u32* error);

// 1 when the arena's whole block and the code range lie within CODE_REACH_SPAN.
u32 hook_arena_in_reach(u64 arena, u64 code_start, u64 code_size);

// Fills the first HOOK_ARENA_FILL_BYTES of the arena with 0xCC.
void hook_arena_fill(u8* arena);

// Makes count bytes at destination readable, writable and executable (the old
// protection is not restored), copies count bytes from source when the two
// addresses differ, and flushes the instruction cache over them. Returns
// VirtualProtect's result: 0 when the protection could not be changed, and
// then nothing is copied.
u32 mem_write_code(const void* source, void* destination, u64 count);
