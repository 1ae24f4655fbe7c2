// The hook stubs on synthetic sites: the generated code's bytes and sizes,
// registers seen by a handler and kept across the site, detours of 5 to 8
// bytes, the arena cursor, the arena's place and code writes.
#include "host/code_area.h"
#include "host/hook_handlers.h"
#include "host/hook_stub.h"
#include "fake_game/fake_game.h"
#include "runtime/core.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
void hook_test_site_pass(const u8* site, const hook_context* in, hook_context* out);
extern const u8 hook_test_site_return[];
}

namespace {

using bytes = std::vector<u8>;

bytes imm64(u64 v)
{
    bytes b(8);
    memcpy(b.data(), &v, 8);
    return b;
}

bytes join(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(hook_stub_code, blocks_have_their_sizes_and_the_call_its_handler)
{
    u8 out[512];
    struct size_case {
        const char* name;
        u32 written;
        u32 size;
    } sizes[] = {
        {"save", code_emit_save(out, 0), HOOK_SAVE_BYTES},
        {"save xmm", code_emit_save(out, 1), HOOK_SAVE_XMM_BYTES},
        {"restore", code_emit_restore(out, 0), HOOK_RESTORE_BYTES},
        {"restore xmm", code_emit_restore(out, 1), HOOK_RESTORE_XMM_BYTES},
    };
    for (const size_case& c : sizes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.written, c.size);
    }
    // The xmm stores follow the general registers; the xmm loads come first.
    u8 plain[256], xmm[256];
    code_emit_save(plain, 0);
    code_emit_save(xmm, 1);
    EXPECT_EQ(memcmp(plain, xmm, HOOK_SAVE_BYTES), 0);
    code_emit_restore(plain, 0);
    code_emit_restore(xmm, 1);
    EXPECT_EQ(memcmp(plain, xmm + HOOK_RESTORE_XMM_BYTES - HOOK_RESTORE_BYTES, HOOK_RESTORE_BYTES), 0);

    // The call: mov rax, handler; lea rcx, [rsp + 32] (the frame's record,
    // above the handler's shadow space); call rax.
    const void* f = (const void*)0x0102030405060708ull;
    u32 n = code_emit_call_abs(out, 1, f);
    EXPECT_EQ(n, (u32)HOOK_CALL_BYTES);
    EXPECT_EQ(bytes(out, out + n), join({{0x48, 0xB8}, imm64((u64)f), {0x48, 0x8D, 0x4C, 0x24, 0x20}, {0xFF, 0xD0}}));
    n = code_emit_call_abs(out, 0, f);
    EXPECT_EQ(n, (u32)HOOK_CALL_PLAIN_BYTES);
    EXPECT_EQ(bytes(out, out + n), join({{0x48, 0xB8}, imm64((u64)f), {0xFF, 0xD0}}));

    u8 small[16] = {};
    EXPECT_EQ(code_emit_end_marker(small), 5u);
    EXPECT_EQ(bytes(small, small + 5), bytes({0x99, 0xF9, 0xF9, 0xF9, 0xF9}));
    memset(small, 0xAA, sizeof small);
    EXPECT_EQ(code_emit_jump(small, -0x12345678, 7), 7u);
    EXPECT_EQ(bytes(small, small + 8), bytes({0xE9, 0x88, 0xA9, 0xCB, 0xED, 0x90, 0x90, 0xAA}));
    const u8 game[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(code_emit_copy(small, game + 1, game + 5), 4u);
    EXPECT_EQ(bytes(small, small + 4), bytes({2, 3, 4, 5}));
}

// What the recording handler saw, and what it does.
hook_context g_seen;
u32 g_calls;
u32 g_change_rax;
u64 g_new_rax;
u32 g_flip_all;

// What the flipping handler makes of the registers: every general register
// but rsp and every xmm byte changed.
hook_context flipped(hook_context r)
{
    u64* words = &r.rax;
    for (u32 i = 0; i < 16; i++)
        if (i != 5)
            words[i] ^= 0x5A5A00005A5A0000ull + i;
    for (u32 i = 0; i < 6; i++)
        for (u32 j = 0; j < 16; j++)
            r.xmm[i][j] ^= 0xA5;
    return r;
}

void recording_handler(hook_context* context)
{
    g_seen = *context;
    g_calls++;
    if (g_change_rax)
        context->rax = g_new_rax;
    if (g_flip_all) {
        *context = flipped(*context);
        context->rsp = 0x7777; // the stack pointer is not the handler's to move
    }
    // A handler may use every volatile register, xmm0 to xmm5 included.
    asm volatile("pcmpeqd %%xmm0, %%xmm0\n\tpcmpeqd %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
                 "pxor %%xmm3, %%xmm3\n\tpcmpeqd %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
                 "mov $-1, %%r8\n\tmov $-1, %%r9\n\tmov $-1, %%r10\n\tmov $-1, %%r11\n\t"
                 "mov $-1, %%rdx\n\tmov $-1, %%rcx\n\tmov $-1, %%rax"
                 ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "r8", "r9", "r10", "r11", "rdx", "rcx",
                 "rax", "cc");
}

// Registers with a distinct value in every byte.
hook_context register_values()
{
    hook_context r = {};
    u64* words = &r.rax;
    for (u32 i = 0; i < 16; i++)
        words[i] = 0x8101010101010101ull * (i + 1) ^ 0x0123456789ABCDEFull;
    for (u32 i = 0; i < 6; i++)
        for (u32 j = 0; j < 16; j++)
            r.xmm[i][j] = (u8)(0x30 + i * 16 + j);
    r.rsp = 0;
    return r;
}

// A synthetic game site in executable memory: the replaced instructions, then
// an absolute jump to hook_test_site_return. The arena is placed near it as
// start-up places it near the game's code.
struct synthetic_site {
    u8* memory = nullptr;
    u8* arena = nullptr;
    u8* site = nullptr;
    u32 size = 0;

    explicit synthetic_site(const bytes& code)
    {
        memory = (u8*)VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
        memset(memory, 0xCC, 65536);
        site = memory + 0x100;
        size = (u32)code.size();
        memcpy(site, code.data(), size);
        const u8 jump[] = {0xFF, 0x25, 0, 0, 0, 0};
        memcpy(site + size, jump, sizeof jump);
        u64 back = (u64)hook_test_site_return;
        memcpy(site + size + sizeof jump, &back, 8);
        u32 error = 0;
        arena = hook_arena_alloc((u64)memory, 65536, &error);
        hook_arena_fill(arena);
        g_core.hooks.hook_arena = arena;
    }
    ~synthetic_site()
    {
        VirtualFree(memory, 0, MEM_RELEASE);
        VirtualFree(arena, 0, MEM_RELEASE);
    }

    hook_context pass(const hook_context& in) const
    {
        hook_context out = {};
        hook_test_site_pass(site, &in, &out);
        return out;
    }

    // Hooks the site as hook row `row` would be, with the recording handler.
    pattern_row hook(u32 row_number, bool save_sse) const
    {
        pattern_row row = {};
        row.found = 1;
        row.size = size;
        row.target = (u64)site;
        row.end = (u64)site + size;
        row.save_sse = save_sse;
        hook_handler saved = hook_handlers[row_number];
        hook_handlers[row_number] = recording_handler;
        hook_stub_builders[row_number](&row);
        hook_handlers[row_number] = saved;
        pattern_apply_hook(&row, nullptr);
        return row;
    }
};

struct hook_stub : fake_game_test {
    void SetUp() override
    {
        fake_game_test::SetUp();
        g_calls = 0;
        g_change_rax = 0;
        g_flip_all = 0;
        g_seen = {};
    }
};

bool gprs_equal(const hook_context& a, const hook_context& b)
{
    return memcmp(&a, &b, offsetof(hook_context, xmm)) == 0;
}

bool xmm_equal(const hook_context& a, const hook_context& b)
{
    return memcmp(a.xmm, b.xmm, sizeof a.xmm) == 0;
}

// Instructions for the replaced bytes: whole, position-independent, none
// reading a flag.
const bytes add_rcx_5_nop = {0x48, 0x83, 0xC1, 0x05, 0x90};                    // add rcx, 5; nop
const bytes lea_rdx_7_nop2 = {0x48, 0x8D, 0x52, 0x07, 0x66, 0x90};             // lea rdx, [rdx+7]; nop
const bytes lea_rax_256 = {0x48, 0x8D, 0x80, 0x00, 0x01, 0x00, 0x00};          // lea rax, [rax+0x100]
const bytes lea_r11_rsp_16 = {0x4C, 0x8D, 0x9C, 0x24, 0x10, 0x00, 0x00, 0x00}; // lea r11, [rsp+0x10]
// cdq, then four stc: the same five bytes as the stub's end marker.
const bytes marker_bytes = {0x99, 0xF9, 0xF9, 0xF9, 0xF9};

TEST_F(hook_stub, handler_sees_every_register_and_the_site_goes_on_unchanged)
{
    struct site_case {
        const char* name;
        bytes code;
        u32 row;       // whose builder (and so whose flags) hooks the site
        bool xmm;
    } cases[] = {
        {"5 bytes", add_rcx_5_nop, 5, false},
        {"6 bytes", lea_rdx_7_nop2, 6, false},
        {"7 bytes", lea_rax_256, 1, false},
        {"8 bytes, reads rsp", lea_r11_rsp_16, 7, false},
        {"7 bytes with xmm", lea_rax_256, 28, true},
        {"the marker's own bytes", marker_bytes, 3, false},
    };
    for (const site_case& c : cases) {
        SCOPED_TRACE(c.name);
        synthetic_site s(c.code);
        hook_context in = register_values();
        hook_context unhooked = s.pass(in);

        pattern_row row = s.hook(c.row, c.xmm);
        ASSERT_EQ(g_core.hooks.missing_patterns, 0u);
        g_calls = 0;
        hook_context hooked = s.pass(in);
        ASSERT_EQ(g_calls, 1u);

        // The handler saw the registers at the site (rsp after the stub's
        // first push), xmm0 to xmm5 for a row that saves them.
        hook_context expect_seen = in;
        expect_seen.rsp = unhooked.rsp - 8;
        EXPECT_TRUE(gprs_equal(g_seen, expect_seen));
        EXPECT_EQ(g_seen.rsp % 16, 8u) << "the site's rsp is 16-aligned";
        if (c.xmm) {
            EXPECT_TRUE(xmm_equal(g_seen, in));
        }

        // After the site every general register is as without the hook (the
        // replaced instructions ran once, with the site's rsp); xmm0 to xmm5
        // too when the row saves them.
        EXPECT_TRUE(gprs_equal(hooked, unhooked));
        if (c.xmm) {
            EXPECT_TRUE(xmm_equal(hooked, unhooked));
        }
        EXPECT_EQ(row.length2, (c.xmm ? HOOK_SAVE_XMM_BYTES + HOOK_RESTORE_XMM_BYTES
                                      : HOOK_SAVE_BYTES + HOOK_RESTORE_BYTES) + HOOK_CALL_BYTES +
                                   (u32)c.code.size() + HOOK_END_MARKER_BYTES);
    }
}

TEST_F(hook_stub, a_handler_that_changes_rax_changes_the_game_rax)
{
    synthetic_site s(lea_rax_256);
    s.hook(1, false);
    hook_context in = register_values();
    g_change_rax = 1;
    g_new_rax = 0x5000;
    hook_context out = s.pass(in);
    EXPECT_EQ(out.rax, 0x5100u) << "the replaced lea runs on the handler's rax";
    in.rax = 0x5000;
    in.rsp = out.rsp;
    EXPECT_TRUE(gprs_equal(out, [&] { hook_context e = in; e.rax = 0x5100; return e; }()));
}

TEST_F(hook_stub, a_handler_changes_any_register_but_rsp_for_the_game)
{
    struct change_case {
        const char* name;
        bytes code;
        u32 row;
        bool xmm;
    } cases[] = {
        {"7 bytes", lea_rax_256, 1, false},
        {"8 bytes, reads rsp", lea_r11_rsp_16, 7, false},
        {"7 bytes with xmm", lea_rax_256, 28, true},
        {"game bytes first", add_rcx_5_nop, 10, false},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        synthetic_site s(c.code);
        hook_context in = register_values();
        // The game goes on as if its registers had held the changed values:
        // before its replaced instructions, or after them for a row whose
        // handler runs after them.
        bool after = c.row == 10;
        hook_context expected = after ? flipped(s.pass(in)) : s.pass(flipped(in));
        s.hook(c.row, c.xmm);
        g_calls = 0;
        g_flip_all = 1;
        hook_context out = s.pass(in);
        ASSERT_EQ(g_calls, 1u);
        EXPECT_TRUE(gprs_equal(out, expected));
        EXPECT_EQ(out.rsp, expected.rsp);
        if (c.xmm) {
            EXPECT_TRUE(xmm_equal(out, expected));
        }
    }
}

TEST_F(hook_stub, game_bytes_first_rows_show_the_handler_the_registers_after_them)
{
    for (u32 row_number : {0u, 10u}) {
        SCOPED_TRACE(row_number);
        synthetic_site s(add_rcx_5_nop);
        hook_context in = register_values();
        hook_context unhooked = s.pass(in);
        pattern_row row = s.hook(row_number, false);
        hook_context hooked = s.pass(in);
        EXPECT_EQ(g_seen.rcx, in.rcx + 5);
        EXPECT_TRUE(gprs_equal(hooked, unhooked));
        // The stub starts with the game's bytes.
        EXPECT_EQ(bytes(row.stub, row.stub + 5), add_rcx_5_nop);
    }
    EXPECT_EQ(g_core.hooks.present_row_hooked, 1u);
}

TEST_F(hook_stub, detours_and_jumps_back_are_laid_out_as_rel32_jumps)
{
    for (const bytes& code : {add_rcx_5_nop, lea_rdx_7_nop2, lea_rax_256, lea_r11_rsp_16}) {
        u32 n = (u32)code.size();
        SCOPED_TRACE(n);
        synthetic_site s(code);
        u8* stub = s.arena;
        pattern_row row = s.hook(5, false);
        // The site: E9 to the stub, then nops up to the replaced length.
        ASSERT_EQ(s.site[0], 0xE9);
        i32 to_stub;
        memcpy(&to_stub, s.site + 1, 4);
        EXPECT_EQ(s.site + 5 + to_stub, stub);
        for (u32 i = 5; i < n; i++)
            EXPECT_EQ(s.site[i], 0x90) << i;
        EXPECT_EQ(s.site[n], 0xFF) << "the byte after the replaced ones is untouched";
        // The stub ends with the replaced game bytes and E9 back to the site's end.
        u8* tail = stub + row.length2 - 5 - n;
        EXPECT_EQ(bytes(tail, tail + n), code);
        ASSERT_EQ(tail[n], 0xE9);
        i32 back;
        memcpy(&back, tail + n + 1, 4);
        EXPECT_EQ(tail + n + 5 + back, s.site + n);
        // The stub buffer itself keeps its marker.
        EXPECT_EQ(bytes(row.stub + row.length2 - 5, row.stub + row.length2), marker_bytes);
    }
}

TEST_F(hook_stub, cursor_moves_to_the_next_16_byte_boundary_strictly_above_the_stub)
{
    struct cursor_case {
        u32 start;
        u32 length;
        u32 expected;
    } cases[] = {{0, 208, 224}, {0, 224, 240}, {224, 209, 448}, {16, 207, 224}};
    for (const cursor_case& c : cases) {
        SCOPED_TRACE(c.length);
        synthetic_site s(lea_rax_256);
        g_core.hooks.hook_arena = s.arena + c.start;
        pattern_row row = {};
        row.found = 1;
        row.size = 7;
        row.target = (u64)s.site;
        row.end = row.target + 7;
        row.stub = (u8*)mem_alloc(HOOK_STUB_BUFFER_BYTES);
        memset(row.stub, 0xCC, c.length - 5);
        code_emit_end_marker(row.stub + c.length - 5);
        row.length2 = c.length;
        pattern_apply_hook(&row, nullptr);
        EXPECT_EQ(g_core.hooks.hook_arena - s.arena, (i64)c.expected);
    }
    // A real stub: 7 replaced bytes without xmm make 249 bytes.
    synthetic_site s(lea_rax_256);
    pattern_row row = s.hook(1, false);
    EXPECT_EQ(row.length2, 249u);
    EXPECT_EQ(g_core.hooks.hook_arena - s.arena, 256);
}

TEST_F(hook_stub, a_row_not_found_gets_its_buffer_but_no_detour)
{
    pattern_row row = {};
    row.size = 6;
    hook_stub_builders[27](&row); // never matched: target 0
    EXPECT_NE(row.stub, nullptr);
    EXPECT_EQ(row.length2, HOOK_SAVE_BYTES + HOOK_RESTORE_BYTES + HOOK_CALL_BYTES + HOOK_END_MARKER_BYTES);
    EXPECT_EQ(g_core.hooks.frame_hook_site, 0u);
    pattern_apply_hook(&row, nullptr);
    EXPECT_EQ(g_core.hooks.missing_patterns, 1u);
}

TEST_F(hook_stub, no_detour_without_its_stub)
{
    synthetic_site s(lea_rax_256);
    // The cursor in reserved memory: the stub cannot be written there.
    u8* reserved = (u8*)VirtualAlloc(s.arena + 65536 * 4, 65536, MEM_RESERVE, PAGE_NOACCESS);
    if (!reserved)
        reserved = (u8*)VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);
    ASSERT_TRUE(hook_arena_in_reach((u64)reserved, (u64)s.memory, 65536));
    pattern_row row = {};
    row.found = 1;
    row.size = 7;
    row.target = (u64)s.site;
    row.end = row.target + 7;
    hook_stub_build(&row, recording_handler, 0);
    g_core.hooks.hook_arena = reserved;
    pattern_apply_hook(&row, nullptr);
    EXPECT_EQ(bytes(s.site, s.site + 7), lea_rax_256);
    EXPECT_EQ(g_core.hooks.missing_patterns, 1u);
    EXPECT_EQ(g_core.hooks.hook_arena, reserved) << "the cursor stays";
    hook_context in = register_values();
    s.pass(in);
    EXPECT_EQ(g_calls, 0u);
    VirtualFree(reserved, 0, MEM_RELEASE);
}

TEST(code_area, arena_keeps_the_whole_code_range_in_reach)
{
    u8* code = (u8*)VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(code, nullptr);
    u64 start = (u64)code;
    struct reach_case {
        u64 declared_size;
        bool arena;
    } cases[] = {{65536, true}, {0x70000000ull, true}, {0x78000000ull, true}, {0x80000000ull, false},
                 {0xA0000000ull, false}};
    for (const reach_case& c : cases) {
        SCOPED_TRACE(c.declared_size);
        u32 error = 0;
        u8* arena = hook_arena_alloc(start, c.declared_size, &error);
        EXPECT_EQ(arena != nullptr, c.arena);
        if (!arena) {
            EXPECT_NE(error, 0u);
            continue;
        }
        // Both ends of the range reach both ends of the arena.
        u64 arena_end = (u64)arena + HOOK_ARENA_BYTES;
        u64 code_end = start + c.declared_size;
        u64 low = (u64)arena < start ? (u64)arena : start;
        u64 high = arena_end > code_end ? arena_end : code_end;
        EXPECT_LT(high - low, 0x80000000ull);
        MEMORY_BASIC_INFORMATION info;
        ASSERT_TRUE(VirtualQuery(arena, &info, sizeof info));
        EXPECT_EQ(info.Protect, (DWORD)PAGE_EXECUTE_READWRITE);
        EXPECT_GE(info.RegionSize, (SIZE_T)HOOK_ARENA_BYTES);
        hook_arena_fill(arena);
        for (u32 i = 0; i < HOOK_ARENA_BYTES; i += 512)
            EXPECT_EQ(arena[i], i < HOOK_ARENA_FILL_BYTES ? 0xCC : 0x00) << i;
        EXPECT_EQ(arena[HOOK_ARENA_FILL_BYTES - 1], 0xCC);
        EXPECT_EQ(arena[HOOK_ARENA_FILL_BYTES], 0x00);
        VirtualFree(arena, 0, MEM_RELEASE);
    }
    VirtualFree(code, 0, MEM_RELEASE);
}

// Both ends of the code range count: an arena just below a large image is
// in reach of its start but not of its end.
TEST(code_area, reach_is_judged_from_both_ends_of_the_code_range)
{
    const u64 code = 0x140000000ull, big = 0x70000000ull;
    struct reach_case {
        u64 arena, size;
        u32 in_reach;
    } cases[] = {
        {code - 0x10000, 0x10000, 1},
        {code - 0x10000, big, 1},
        {code - 0x10000000ull - HOOK_ARENA_BYTES, 0x10000, 1},
        {code - 0x10000000ull - HOOK_ARENA_BYTES, big, 0}, // end of the image too far
        {code + big, big, 1},
        {code + CODE_REACH_SPAN - HOOK_ARENA_BYTES, 0x10000, 1},
        {code + CODE_REACH_SPAN - HOOK_ARENA_BYTES + 1, 0x10000, 0},
    };
    for (const reach_case& c : cases)
        EXPECT_EQ(hook_arena_in_reach(c.arena, code, c.size), c.in_reach) << std::hex << c.arena << " " << c.size;
}

// With the space above the code and just below it taken, the search must
// go far downward; what it finds (if anything) still reaches the end of
// the range, not only its start.
TEST(code_area, a_far_search_still_keeps_the_range_end_in_reach)
{
    const u64 below = 0x10000000ull, span = 0xA0000000ull, declared = 0x70000000ull;
    u8* taken = (u8*)VirtualAlloc(nullptr, span, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(taken, nullptr) << "2.5 GB of address space";
    u8* code = (u8*)VirtualAlloc(taken + below, 65536, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_EQ(code, taken + below);
    u32 error = 0;
    u8* arena = hook_arena_alloc((u64)code, declared, &error);
    if (arena) {
        u64 arena_end = (u64)arena + HOOK_ARENA_BYTES, code_end = (u64)code + declared;
        u64 low = (u64)arena < (u64)code ? (u64)arena : (u64)code;
        u64 high = arena_end > code_end ? arena_end : code_end;
        EXPECT_LE(high - low, CODE_REACH_SPAN) << "arena at " << (void*)arena << " for code at " << (void*)code;
        VirtualFree(arena, 0, MEM_RELEASE);
    } else {
        EXPECT_NE(error, 0u);
    }
    VirtualFree(taken, 0, MEM_RELEASE);
}

TEST(code_area, mem_write_code_makes_pages_writable_or_writes_nothing)
{
    u8* page = (u8*)VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    memset(page, 0x11, 8192);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(page, 8192, PAGE_READONLY, &old));
    const u8 source[6] = {1, 2, 3, 4, 5, 6};
    // Across the two read-only pages.
    EXPECT_NE(mem_write_code(source, page + 4093, 6), 0u);
    EXPECT_EQ(bytes(page + 4093, page + 4099), bytes(source, source + 6));
    EXPECT_EQ(page[4092], 0x11);
    EXPECT_EQ(page[4099], 0x11);
    MEMORY_BASIC_INFORMATION info;
    VirtualQuery(page, &info, sizeof info);
    EXPECT_EQ(info.Protect, (DWORD)PAGE_EXECUTE_READWRITE) << "the old protection is not restored";

    // Source and destination the same: only the protection changes.
    ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_READONLY, &old));
    EXPECT_NE(mem_write_code(page + 8, page + 8, 8), 0u);
    page[8] = 0x22; // writable now
    EXPECT_EQ(page[8], 0x22);

    // Reserved memory cannot be made writable: 0, and nothing written.
    u8* reserved = (u8*)VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS);
    EXPECT_EQ(mem_write_code(source, reserved + 16, 6), 0u);
    VirtualQuery(reserved, &info, sizeof info);
    EXPECT_EQ(info.State, (DWORD)MEM_RESERVE);
    VirtualFree(reserved, 0, MEM_RELEASE);
    VirtualFree(page, 0, MEM_RELEASE);
}

} // namespace
