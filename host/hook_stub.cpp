#include "host/hook_stub.h"
#include "host/code_area.h"
#include "host/code_search.h"
#include "host/hook_handlers.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/perf_counters.h"


// The templates of host/hook_stub.S.
extern "C" {
extern const u8 hook_tpl_save_gpr[], hook_tpl_save_xmm[], hook_tpl_save_end[];
extern const u8 hook_tpl_restore_xmm[], hook_tpl_restore_gpr[], hook_tpl_restore_end[];
extern const u8 hook_tpl_call[], hook_tpl_call_function[], hook_tpl_call_context[], hook_tpl_call_end[];
extern const u8 hook_tpl_end_marker[], hook_tpl_end_marker_end[];
}

#define JUMP_OPCODE 0xE9
#define NOP_OPCODE 0x90

// Copies the template [first, end) to at and returns its length.
static u32 emit_template(u8* at, const u8* first, const u8* end)
{
    u32 n = (u32)(end - first);
    memcpy(at, first, n);
    return n;
}

// Fills the 8-byte immediate that ends at label (in the template starting at
// first) in the copy at at.
static void emit_immediate(u8* at, const u8* first, const u8* label, u64 value)
{
    memcpy(at + (label - first) - 8, &value, 8);
}

u32 code_emit_save(u8* address, u32 with_xmm)
{
    u32 n = emit_template(address, hook_tpl_save_gpr, hook_tpl_save_xmm);
    if (with_xmm)
        n += emit_template(address + n, hook_tpl_save_xmm, hook_tpl_save_end);
    return n;
}

u32 code_emit_restore(u8* address, u32 with_xmm)
{
    u32 n = 0;
    if (with_xmm)
        n += emit_template(address, hook_tpl_restore_xmm, hook_tpl_restore_gpr);
    n += emit_template(address + n, hook_tpl_restore_gpr, hook_tpl_restore_end);
    return n;
}

u32 code_emit_call_abs(u8* address, u32 pass_context, const void* function)
{
    u8* p = address;
    p += emit_template(p, hook_tpl_call, hook_tpl_call_function);
    emit_immediate(address, hook_tpl_call, hook_tpl_call_function, (u64)function);
    if (pass_context)
        p += emit_template(p, hook_tpl_call_function, hook_tpl_call_context);
    p += emit_template(p, hook_tpl_call_context, hook_tpl_call_end);
    return (u32)(p - address);
}

u32 code_emit_copy(u8* address, const u8* first, const u8* end)
{
    return emit_template(address, first, end);
}

u32 code_emit_end_marker(u8* address)
{
    return emit_template(address, hook_tpl_end_marker, hook_tpl_end_marker_end);
}

u32 code_emit_jump(u8* address, i32 displacement, u32 length)
{
    address[0] = JUMP_OPCODE;
    memcpy(address + 1, &displacement, 4);
    for (u32 i = HOOK_JUMP_BYTES; i < length; i++)
        address[i] = NOP_OPCODE;
    return length;
}

void hook_stub_build(pattern_row* row, hook_handler handler, u32 game_bytes_first)
{
    u8* stub = (u8*)mem_alloc(HOOK_STUB_BUFFER_BYTES);
    row->stub = stub;
    // A row not found has no game bytes to carry (its target may be 0).
    u32 copy = row->found && code_readable(row->target, row->size);
    const u8* first = (const u8*)row->target;
    const u8* end = (const u8*)row->end;
    u8* p = stub;
    if (game_bytes_first && copy)
        p += code_emit_copy(p, first, end);
    p += code_emit_save(p, row->save_sse);
    p += code_emit_call_abs(p, 1, (const void*)handler);
    p += code_emit_restore(p, row->save_sse);
    if (!game_bytes_first && copy)
        p += code_emit_copy(p, first, end);
    p += code_emit_end_marker(p);
    row->length2 = (u32)(p - stub);
}

// The handler a row's stub reaches through its timing wrapper.
static hook_handler timed_handlers[HOOK_ROW_COUNT];

// Counts the handler's time as the game thread's time in the hooks.
template <u32 ROW> static void hook_timed(hook_context* context)
{
    u64 start = perf_clock();
    timed_handlers[ROW](context);
    perf_hook_add(perf_clock() - start);
}

// The builder of one hook row, bound to its row's handler entry and flags.
// Row 0's handler draws the overlay's frame, which is counted as such, not as
// hook time.
template <u32 ROW> static void hook_stub_build_row(pattern_row* row)
{
    u32 first = pattern_row_specs[ROW].flags & PATTERN_FIRST;
    hook_handler handler = hook_handlers[ROW];
    if (!handler || ROW == PATTERN_ROW_PRESENT) {
        hook_stub_build(row, handler ? handler : hook_none, first);
    } else {
        timed_handlers[ROW] = handler;
        hook_stub_build(row, hook_timed<ROW>, first);
    }
    // The swap-chain hook thread decides between the game-side Present and
    // the function table by these two, whether or not the rows were found.
    if (ROW == PATTERN_ROW_PRESENT)
        g_core.hooks.present_row_hooked = 1;
    if (ROW == PATTERN_ROW_FRAME_END)
        g_core.hooks.frame_hook_site = row->target;
}

#define PATTERN_BUILDER_HOOK(row) hook_stub_build_row<row>,
#define PATTERN_BUILDER_FUNCTION_START(row)
#define PATTERN_BUILDER_REL32(row)
#define PATTERN_BUILDER_COPY(row)
#define PATTERN_BUILDER_PATCH(row)
#define PATTERN_BUILDER_WALK_FORWARD(row)
#define PATTERN_BUILDER_WALK_BACK(row)
#define PATTERN_ROW(row, kind, offset, size, skip, flags, name, bytes, second) PATTERN_BUILDER_##kind(row)

const pattern_callback hook_stub_builders[] = {
#include "host/pattern_rows.h"
};

#undef PATTERN_ROW

static_assert(sizeof hook_stub_builders / sizeof hook_stub_builders[0] == HOOK_ROW_COUNT,
              "one builder per hook row, the hook rows first");

// A rel32 displacement from the end of a jump at from to to, when it fits.
static bool rel32_displacement(u64 from, u64 to, i32* displacement)
{
    i64 d = (i64)(to - (from + HOOK_JUMP_BYTES));
    if (d < INT32_MIN || d > INT32_MAX)
        return false;
    *displacement = (i32)d;
    return true;
}

void pattern_apply_hook(pattern_row* row, void*)
{
    if (!row->found || !row->stub || row->length2 < HOOK_END_MARKER_BYTES || row->size < HOOK_JUMP_BYTES ||
        row->size > HOOK_DETOUR_BUFFER_BYTES) {
        pattern_count_missing(row);
        return;
    }
    u8* arena = g_core.hooks.hook_arena;
    // The end marker is the stub's last five bytes: a search for its bytes
    // could stop early at a handler address or game bytes that hold them.
    u32 back_at = row->length2 - HOOK_END_MARKER_BYTES;
    i32 back, detour;
    if (!arena || !rel32_displacement((u64)arena + back_at, row->end, &back) ||
        !rel32_displacement(row->target, (u64)arena, &detour)) {
        pattern_count_missing(row);
        return;
    }
    if (!mem_write_code(row->stub, arena, row->length2)) {
        pattern_count_missing(row);
        return;
    }
    code_emit_jump(arena + back_at, back, HOOK_JUMP_BYTES);
    FlushInstructionCache(GetCurrentProcess(), arena + back_at, HOOK_JUMP_BYTES);

    u8* jump = (u8*)mem_alloc(HOOK_DETOUR_BUFFER_BYTES);
    code_emit_jump(jump, detour, row->size);
    // From this write on, game threads passing the site run the stub.
    u32 written = mem_write_code(jump, (void*)row->target, row->size);
    mem_free(jump);
    if (!written) {
        pattern_count_missing(row);
        return; // the stub's place is taken by the next one
    }
    u64 cursor = (u64)arena + row->length2;
    cursor += HOOK_STUB_ALIGN - cursor % HOOK_STUB_ALIGN;
    g_core.hooks.hook_arena = (u8*)cursor;
}
