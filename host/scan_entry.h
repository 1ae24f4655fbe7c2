// What start-up calls of the pattern scanner, the hook arena and the code
// writer: every game site, function and offset is found once by the scan,
// the hook stubs live in the arena, and every write into protected memory
// goes through mem_write_code.
#pragma once

#include "runtime/types.h"

struct pattern_row;

// Writes the rows of the pattern table into the zero-filled table and
// returns their number.
u32 pattern_table_fill(pattern_row* table);
typedef u32 (*pattern_table_filler)(pattern_row* table);

// Scans the game's code range (g_core.hooks.code_start, code_size) for every
// row the filler writes, runs each row's callback and applier and returns
// when all are done: the hooks are live and the two miss counts of
// g_core.hooks are final.
void game_attach(pattern_table_filler fill);

// Makes count bytes at destination readable, writable and executable (the
// old protection is not restored), then copies count bytes from source when
// the two addresses differ. Returns non-zero on success; when the protection
// change fails nothing is copied and 0 is returned.
u32 mem_write_code(const void* source, void* destination, u64 count);

// The hook stubs' executable area, and the part of it filled with int3
// before the scan, so that a jump into unused room traps.
#define HOOK_ARENA_BYTES 65536
#define HOOK_ARENA_TRAP_BYTES 32768
#define HOOK_ARENA_TRAP 0xCC

// Reserves and commits HOOK_ARENA_BYTES of read-write-execute memory within
// reach of a rel32 jump from the whole code range, searching page by page
// upward from code_start, then downward. Returns the area, or null with the
// last error code in *error.
u8* hook_arena_alloc(u64 code_start, u64 code_size, u32* error);
