// Hook stubs: for each hook row of the pattern table (rows 0 to 36) a piece
// of machine code that saves every register into a hook_context on the
// passing thread's own stack, calls the row's handler with it, loads every
// register back (so a handler may change them), runs the game instructions
// the detour replaced and jumps back behind them. The game passes some sites
// on more than one thread at once: each pass has its own record. Stubs are
// copied into the hook arena (host/code_area.h); the site gets a jump to its
// stub, padded with nops to the replaced length. The register-saving code is
// host/hook_stub.S.
#pragma once

#include "host/pattern_table.h"

// The registers at a hook site, at offsets fixed by the generated code. The
// record lives in the stub's frame for the length of one handler call; a
// handler writes a register into it to change what the game goes on with.
struct hook_context {
    u64 rax, rbx, rcx, rdx, rbp;
    u64 rsp;                    // the site's rsp - 8 (after the stub's first push); read only
    u64 rsi, rdi;
    u64 r8, r9, r10, r11, r12, r13, r14, r15;
    alignas(16) u8 xmm[6][16];  // xmm0 to xmm5; only for a row with save_sse (else undefined)
};

static_assert(offsetof(hook_context, rax) == 0, "the stub stores rax at 0");
static_assert(offsetof(hook_context, rsp) == 40, "the stub stores rsp at 40");
static_assert(offsetof(hook_context, rsi) == 48, "the stub stores rsi at 48");
static_assert(offsetof(hook_context, r8) == 64, "the stub stores r8 at 64");
static_assert(offsetof(hook_context, r15) == 120, "the stub stores r15 at 120");
static_assert(offsetof(hook_context, xmm) == 128, "the stub stores xmm0 at 128");
static_assert(sizeof(hook_context) == 224, "the stub uses nothing beyond offset 223");

typedef void (*hook_handler)(hook_context* context);

// One stub buffer per hook row, from mem_alloc, never freed.
#define HOOK_STUB_BUFFER_BYTES 1024
// The detour is built in a temporary buffer of this size.
#define HOOK_DETOUR_BUFFER_BYTES 384
// Sizes of the generated blocks.
#define HOOK_SAVE_BYTES 118
#define HOOK_SAVE_XMM_BYTES 172
#define HOOK_RESTORE_BYTES 102
#define HOOK_RESTORE_XMM_BYTES 156
#define HOOK_CALL_BYTES 17
#define HOOK_CALL_PLAIN_BYTES 12
#define HOOK_END_MARKER_BYTES 5
#define HOOK_JUMP_BYTES 5
// Stubs start on this boundary in the arena.
#define HOOK_STUB_ALIGN 16

// The code emitters: each writes at address and returns the bytes written.
// The save block reserves the stub's frame and fills its hook_context; the
// restore block loads the registers back and leaves the frame.
u32 code_emit_save(u8* address, u32 with_xmm);
u32 code_emit_restore(u8* address, u32 with_xmm);
// rax = function (and rcx = the frame's hook_context when pass_context),
// call rax.
u32 code_emit_call_abs(u8* address, u32 pass_context, const void* function);
u32 code_emit_copy(u8* address, const u8* first, const u8* end);
u32 code_emit_end_marker(u8* address);
// E9 and the displacement, then length - 5 nops; returns length.
u32 code_emit_jump(u8* address, i32 displacement, u32 length);

// Builds the row's stub: allocates its stub buffer (row's stub), emits save,
// call of handler, restore, the game bytes from target to end and the end
// marker (game bytes first when game_bytes_first), and sets length2. The
// game bytes are copied only for a found row whose bytes can be read; a row
// not found gets its buffer all the same.
void hook_stub_build(pattern_row* row, hook_handler handler, u32 game_bytes_first);

// The per-row builders (the hook rows' callbacks): each builds with the
// handler hook_handlers holds for its row at that moment. Row 0's builder
// also sets present_row_hooked, row 27's stores its target in frame_hook_site,
// whether or not the row was found.
extern const pattern_callback hook_stub_builders[HOOK_ROW_COUNT];

// The hook rows' applier. A row not found is counted missing. Otherwise the
// stub goes to the arena cursor (g_core.hooks.hook_arena), its last five bytes
// become the jump back to end, the site gets its detour, and the cursor moves
// to the next 16-byte boundary strictly above the stub. A site or stub that a
// rel32 jump cannot reach, or a write that fails, leaves the site untouched
// (no detour without its stub) and counts the row missing.
void pattern_apply_hook(pattern_row* row, void* destination);
