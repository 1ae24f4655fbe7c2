// The stand-in game's image, mapped into the test process without its
// imports: its labels against the pattern table, the zero tail at the end
// of the image, every hook site passed without the system (each register
// as the site's game code leaves it), and the pattern table's own scan and
// hooks over the image (every row found where the labels say, every game
// address as the labels give it, and each site passed through its hook:
// the handler sees the site's registers, the game sees its registers
// unchanged), and several threads passing one hooked site at once, each
// with its own registers.
#include "host/code_area.h"
#include "host/game_addresses.h"
#include "host/hook_handlers.h"
#include "host/pattern_table.h"
#include "runtime/core.h"
#include "standin/standin_abi.h"
#include "support/hostile_input.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef u32 (*site_pass_fn)(u32 row, standin_regs* regs);

// One mapping of the stand-in (a copy of the executable under its own name,
// so that each mapping is a fresh image).
struct standin_image {
    HMODULE module = nullptr;
    const u8* base = nullptr;
    u32 size = 0;
    const standin_label* labels = nullptr;
    site_pass_fn site_pass = nullptr;
    u64 pass_echo = 0;
    u64 pass_ret = 0;
};

std::wstring standin_path()
{
    std::wstring own = test_own_executable();
    std::wstring tests = own.substr(0, own.find_last_of(L"\\/"));
    return tests.substr(0, tests.find_last_of(L"\\/")) + L"\\kelvra_standin.exe";
}

standin_image standin_map(const wchar_t* copy_name)
{
    standin_image image;
    std::wstring copy = test_file_path(copy_name);
    if (!CopyFileW(standin_path().c_str(), copy.c_str(), FALSE))
        return image;
    image.module = LoadLibraryExW(copy.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!image.module)
        return image;
    image.base = (const u8*)image.module;
    auto* dos = (const IMAGE_DOS_HEADER*)image.base;
    auto* nt = (const IMAGE_NT_HEADERS64*)(image.base + dos->e_lfanew);
    image.size = nt->OptionalHeader.SizeOfImage;
    image.labels = (const standin_label*)(void*)GetProcAddress(image.module, "standin_labels");
    image.site_pass = (site_pass_fn)(void*)GetProcAddress(image.module, "standin_site_pass");
    image.pass_echo = (u64)(void*)GetProcAddress(image.module, "standin_pass_echo");
    image.pass_ret = (u64)(void*)GetProcAddress(image.module, "standin_pass_ret");
    return image;
}

const standin_image& plain_image()
{
    static standin_image image = standin_map(L"standin_plain.exe");
    return image;
}

// ---- labels and tail ------------------------------------------------------------

TEST(standin_image, labels_name_each_row_where_its_pattern_lies_first_in_the_code)
{
    const standin_image& s = plain_image();
    ASSERT_TRUE(s.module) << "the stand-in maps";
    ASSERT_TRUE(s.labels && s.site_pass && s.pass_echo && s.pass_ret);
    auto* count = (const u32*)(void*)GetProcAddress(s.module, "standin_label_count");
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, (u32)PATTERN_ROW_COUNT);
    static_assert(sizeof(standin_label) == STANDIN_LABEL_BYTES, "the label layout of the assembler");
    static_assert(sizeof(standin_regs) == sizeof(hook_context), "the register record is the hook context's");
    static_assert(STANDIN_KIND_WALK_BACK == PATTERN_KIND_WALK_BACK && STANDIN_KIND_PATCH == PATTERN_KIND_PATCH,
                  "the kinds in the pattern table's order");

    // .text starts with row 0's site.
    auto* nt = (const IMAGE_NT_HEADERS64*)(s.base + ((const IMAGE_DOS_HEADER*)s.base)->e_lfanew);
    const IMAGE_SECTION_HEADER* text = IMAGE_FIRST_SECTION(nt);
    EXPECT_EQ(memcmp(text->Name, ".text", 6), 0);
    EXPECT_EQ(s.labels[0].target, text->VirtualAddress);

    for (u32 row = 0; row < PATTERN_ROW_COUNT; row++) {
        const standin_label& l = s.labels[row];
        const pattern_row_spec& spec = pattern_row_specs[row];
        EXPECT_EQ(l.row, row);
        EXPECT_EQ(l.kind, spec.kind) << row;
        u64 match = l.target - (i64)spec.offset;
        ASSERT_LT(match + spec.length, (u64)text->VirtualAddress + text->Misc.VirtualSize) << row;
        EXPECT_EQ(memcmp(s.base + match, spec.bytes, spec.length), 0) << "row " << row << " lies at its label";
        // No earlier occurrence, but the first of the two rows with skip 1.
        u32 earlier = 0;
        for (u64 p = text->VirtualAddress; p < match; p++)
            earlier += memcmp(s.base + p, spec.bytes, spec.length) == 0;
        EXPECT_EQ(earlier, spec.skip) << "occurrences of row " << row << "'s pattern before its site";
        if (spec.kind == PATTERN_KIND_HOOK) {
            EXPECT_EQ(l.result[0], (u64)l.target + spec.size) << row;
            EXPECT_NE(s.base[l.target], 0xE9) << "a site does not begin as a detour";
        }
    }
    // 41 and 58 share their site; 62 lies inside 11's pattern.
    EXPECT_EQ(s.labels[41].target - pattern_row_specs[41].offset, s.labels[58].target - pattern_row_specs[58].offset);
    u64 match11 = s.labels[11].target - pattern_row_specs[11].offset;
    u64 match62 = s.labels[62].target - pattern_row_specs[62].offset;
    EXPECT_GT(match62, match11);
    EXPECT_LE(match62 + pattern_row_specs[62].length, match11 + pattern_row_specs[11].length);
}

TEST(standin_image, the_last_100_bytes_of_the_image_are_zero_and_belong_to_no_section_data)
{
    const standin_image& s = plain_image();
    ASSERT_TRUE(s.module);
    for (u32 i = s.size - 100; i < s.size; i++)
        ASSERT_EQ(s.base[i], 0) << "byte " << (s.size - i) << " from the end";
    auto* nt = (const IMAGE_NT_HEADERS64*)(s.base + ((const IMAGE_DOS_HEADER*)s.base)->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (u32 i = 0; i < nt->FileHeader.NumberOfSections; i++, section++)
        EXPECT_LE(section->VirtualAddress + section->Misc.VirtualSize, s.size - 100) << (const char*)section->Name;
}

// ---- passes without the system -------------------------------------------------------

#define OBJECT_BYTES 512

// Memory for the registers a site reads through: a recognisable pattern,
// a callable slot at +0x40 and the object itself at +0x48.
struct pass_memory {
    alignas(16) u8 bytes[OBJECT_BYTES];
};

void pass_memory_fill(pass_memory* m, u64 callable)
{
    for (u32 i = 0; i < OBJECT_BYTES; i++)
        m->bytes[i] = (u8)(i * 7 + 3);
    memcpy(m->bytes + STANDIN_PASS_OBJECT_CALL, &callable, 8);
    u64 self = (u64)m->bytes;
    memcpy(m->bytes + STANDIN_PASS_OBJECT_SELF, &self, 8);
}

template <typename T> T at(const pass_memory& m, u32 offset)
{
    T v;
    memcpy(&v, m.bytes + offset, sizeof v);
    return v;
}

// Loaded registers: distinct values, the pass memory where the label wants
// an object, the echo where it wants a function.
standin_regs regs_for(const standin_image& s, u32 row, pass_memory* m)
{
    standin_regs r;
    for (u32 i = 0; i < 16; i++)
        r.gpr[i] = 0x0101010101010101ull * (i + 1) + 0x10 * i;
    for (u32 i = 0; i < 6; i++)
        for (u32 k = 0; k < 4; k++) {
            f32 v = (f32)(i * 10 + k) + 0.5f;
            memcpy(r.xmm[i] + 4 * k, &v, 4);
        }
    for (u32 i = 0; i < 16; i++) {
        if ((s.labels[row].pass_pointers >> i) & 1)
            r.gpr[i] = (u64)m->bytes;
        if ((s.labels[row].pass_calls >> i) & 1)
            r.gpr[i] = s.pass_echo;
    }
    if (row == 10)
        r.gpr[STANDIN_R8] = 1; // the index of the stack in the array at rax
    return r;
}

#define REG(r) STANDIN_##r
u64 low32(u64 v)
{
    return v & 0xFFFFFFFFull;
}

// The registers after row's game code, worked out from the loaded ones and
// the pass memory (the site's rsp for the one row that takes its address).
standin_regs plain_model(u32 row, const standin_regs& in, const pass_memory& m)
{
    standin_regs out = in;
    u64* g = out.gpr;
    const u64* r = in.gpr;
    switch (row) {
    case 0: g[REG(R8)] = low32(r[REG(RSI)]); g[REG(RDX)] = low32(r[REG(R12)]); break;
    case 3:
        if (low32(r[REG(R9)]) < 0x1000)
            g[REG(RAX)] = r[REG(RCX)];
        break;
    case 4:
        g[REG(RCX)] = r[REG(RSI)] + 0x180;
        if (r[REG(RAX)] != r[REG(RSI)])
            g[REG(R8)] = r[REG(RAX)];
        break;
    case 5: g[REG(RCX)] = r[REG(RAX)]; break;
    case 6: g[REG(RBP)] = low32(r[REG(RAX)]); break;
    case 7: g[REG(RDX)] = r[REG(RDX)] + 0x10; break;
    case 8: g[REG(RAX)] = at<u64>(m, 0x10); g[REG(RCX)] = low32(at<u64>(m, 0x10)); break;
    case 9: g[REG(RCX)] = r[REG(RSI)]; g[REG(R8)] = at<u32>(m, 0x0A); break;
    case 10: g[REG(RDX)] = at<u64>(m, (u32)(r[REG(R8)] * 8 + 8)); break;
    case 11: g[REG(RAX)] = low32(r[REG(RAX)]) | 0x20000001; break;
    case 12: g[REG(RAX)] = at<u64>(m, 8); break;
    case 14:
        if (r[REG(RAX)])
            g[REG(R9)] = at<u64>(m, 0);
        break;
    case 15: g[REG(RCX)] = at<u32>(m, 6); g[REG(RBX)] = at<u64>(m, 0x0A); break;
    case 17: g[REG(RCX)] = r[REG(RSI)] + 0x38; break;
    case 18: g[REG(RCX)] = r[REG(RAX)]; break; // the echo gives rax back
    case 19:
        g[REG(RDI)] = low32(r[REG(RDX)]);
        g[REG(RBX)] = r[REG(RCX)];
        if (low32(r[REG(RDX)]) == 11)
            g[REG(RAX)] = low32(r[REG(R8)]);
        break;
    case 20: g[REG(RDI)] = (r[REG(RDI)] & ~0xFFull) | 1; g[REG(R8)] = in.gpr[REG(RSP)] + 0x48; break;
    case 21:
    case 22: g[REG(RCX)] = at<u64>(m, STANDIN_PASS_OBJECT_SELF); g[REG(RDX)] = at<u32>(m, 0x10); break;
    case 24: g[REG(RCX)] = low32(low32(r[REG(RBP)]) - 3); break;
    case 25:
        g[REG(RCX)] = r[REG(RAX)] ? r[REG(RAX)] - 8 : 0;
        g[REG(RDX)] = at<u32>(m, 2);
        break;
    case 26: g[REG(RAX)] = at<u32>(m, 0x74); break;
    case 27: g[REG(RCX)] = r[REG(RSI)] + 0x98; break;
    case 28:
        for (u32 i = 0; i < 6; i += 2)
            _mm_storeu_ps((f32*)out.xmm[i], _mm_add_ps(_mm_loadu_ps((const f32*)in.xmm[i]),
                                                       _mm_loadu_ps((const f32*)in.xmm[i + 1])));
        break;
    case 29: g[REG(RDX)] = r[REG(RDX)] + 2; g[REG(RCX)] = r[REG(RCX)] + 0x48; break;
    case 30:
        if (!low32(r[REG(RAX)]))
            g[REG(RAX)] = at<u64>(m, 0);
        break;
    case 31: g[REG(RAX)] = low32(r[REG(RAX)]) & 0x3FFFFFFF; break;
    case 33:
        if (r[REG(RBX)])
            g[REG(R8)] = r[REG(RBX)];
        g[REG(RAX)] = 0; // the zeroed scratch at rsp + 0x30
        break;
    case 35: g[REG(RBX)] = low32(r[REG(RCX)]); break;
    case 36:
        if (r[REG(RDX)])
            g[REG(RCX)] = at<u64>(m, 0);
        break;
    default: break;
    }
    return out;
}

// What a row's game code writes into the pass memory: (offset, bytes, value).
struct memory_write {
    u32 row, offset, bytes;
    int from_register; // the register whose value is written, or -1 for value
    u64 value;
};
const memory_write plain_writes[] = {
    {12, 0, 4, -1, 0x2B},            {13, 0x67, 8, STANDIN_R14, 0}, {18, 0x38, 8, STANDIN_RAX, 0},
    {31, 4, 4, STANDIN_RAX, 0},
};

// A second loading for the rows whose game code branches on a register.
struct extra_case {
    u32 row, reg;
    u64 value;
};
const extra_case extra_cases[] = {
    {3, STANDIN_R9, 5},  {4, STANDIN_RAX, 0x5555}, {14, STANDIN_RAX, 0}, {19, STANDIN_RDX, 11},
    {25, STANDIN_RAX, 0}, {30, STANDIN_RAX, 0x100000000ull}, {33, STANDIN_RBX, 0}, {36, STANDIN_RDX, 0},
};

void expect_plain_pass(const standin_image& s, u32 row, standin_regs in, pass_memory* m, const char* what)
{
    pass_memory before = *m;
    standin_regs out = in;
    ASSERT_EQ(s.site_pass(row, &out), 1u) << row;
    u64 site_rsp = out.gpr[STANDIN_RSP];
    EXPECT_EQ(site_rsp % 16, 0u) << "row " << row << ": rsp 16-byte aligned at the site";
    in.gpr[STANDIN_RSP] = site_rsp;
    standin_regs expected = plain_model(row, in, before);
    for (u32 i = 0; i < 16; i++)
        EXPECT_EQ(out.gpr[i], expected.gpr[i]) << "row " << row << " (" << what << "): register " << i;
    if (row == 28) {
        for (u32 i = 0; i < 6; i++)
            EXPECT_EQ(memcmp(out.xmm[i], expected.xmm[i], 16), 0) << "row 28: xmm" << i;
    }
    for (u32 i = 0; i < 16; i++) {
        if ((s.labels[row].preserved >> i) & 1) {
            EXPECT_EQ(out.gpr[i], in.gpr[i]) << "row " << row << ": the label keeps register " << i;
        }
    }
    // The pass memory: only the row's own writes.
    pass_memory expected_memory = before;
    for (const memory_write& w : plain_writes)
        if (w.row == row) {
            u64 v = w.from_register >= 0 ? expected.gpr[w.from_register] : w.value;
            memcpy(expected_memory.bytes + w.offset, &v, w.bytes);
        }
    EXPECT_EQ(memcmp(m->bytes, expected_memory.bytes, OBJECT_BYTES), 0) << "row " << row << ": the memory it wrote";
}

TEST(standin_image, every_hook_site_passed_without_the_system_leaves_the_registers_its_code_gives)
{
    const standin_image& s = plain_image();
    ASSERT_TRUE(s.module);
    for (u32 row = 0; row < HOOK_ROW_COUNT; row++) {
        pass_memory m;
        pass_memory_fill(&m, s.pass_ret);
        expect_plain_pass(s, row, regs_for(s, row, &m), &m, "distinct values");
    }
    for (const extra_case& c : extra_cases) {
        pass_memory m;
        pass_memory_fill(&m, s.pass_ret);
        standin_regs in = regs_for(s, c.row, &m);
        in.gpr[c.reg] = c.value;
        expect_plain_pass(s, c.row, in, &m, "the other branch");
    }
    standin_regs none;
    EXPECT_EQ(s.site_pass(HOOK_ROW_COUNT, &none), 0u) << "a row that is no hook row passes nothing";
}

// ---- the pattern table over the image -----------------------------------------------

// The pattern table's scan and hooks over a mapping, as start-up runs them
// over the game: the code after the header page, the arena near it. Null
// (and the arena's error) when no arena could be placed.
u8* standin_attach(const standin_image& s, pattern_table_filler fill, u32* error)
{
    g_core.hooks = core_hooks{};
    g_core.hooks.code_start = (u64)s.base + 4096;
    g_core.hooks.code_size = s.size - 4096;
    u8* arena = hook_arena_alloc(g_core.hooks.code_start, g_core.hooks.code_size, error);
    if (!arena)
        return nullptr;
    hook_arena_fill(arena);
    g_core.hooks.hook_arena = arena;
    game_attach(fill);
    return arena;
}

// The rows' targets as the scan left them, recorded by a callback that runs
// before each row's own.
u64 scanned_target[PATTERN_ROW_COUNT];
u32 scanned_found[PATTERN_ROW_COUNT];
pattern_callback own_callback[PATTERN_ROW_COUNT];
pattern_row* scanned_table;

void record_then_callback(pattern_row* row)
{
    u32 i = (u32)(row - scanned_table);
    scanned_target[i] = row->target;
    scanned_found[i] = row->found;
    if (own_callback[i])
        own_callback[i](row);
}

u32 recording_fill(pattern_row* table)
{
    u32 n = pattern_table_fill(table);
    scanned_table = table;
    for (u32 i = 0; i < n; i++) {
        own_callback[i] = table[i].callback;
        table[i].callback = record_then_callback;
    }
    return n;
}

// What each handler saw.
hook_context seen[HOOK_ROW_COUNT];
u32 seen_count[HOOK_ROW_COUNT];

template <u32 ROW> void record_handler(hook_context* c)
{
    seen[ROW] = *c;
    seen_count[ROW]++;
}
template <u32... ROWS> void install_recorders(std::integer_sequence<u32, ROWS...>)
{
    ((hook_handlers[ROWS] = record_handler<ROWS>), ...);
}

// The registers each handler reads at its site (0 for the rows that read the
// current message only); rows 0 and 10 see them after their copied code.
const u32 handler_reads[HOOK_ROW_COUNT] = {
    /* 0 */ STANDIN_REG(RCX) | STANDIN_REG(R8) | STANDIN_REG(RDX), STANDIN_REG(RBP), STANDIN_REG(RDX),
    STANDIN_REG(R9), STANDIN_REG(RAX), 0, STANDIN_REG(RDI) | STANDIN_REG(RSI),
    STANDIN_REG(RDI) | STANDIN_REG(RDX) | STANDIN_REG(RSI), STANDIN_REG(RDI) | STANDIN_REG(RBX) | STANDIN_REG(RSI), 0,
    /* 10 */ STANDIN_REG(RDX), STANDIN_REG(RCX) | STANDIN_REG(RDX), STANDIN_REG(RCX), 0, 0, 0, 0, STANDIN_REG(R14),
    STANDIN_REG(RAX), STANDIN_REG(RCX) | STANDIN_REG(RDX),
    /* 20 */ 0, STANDIN_REG(RBX) | STANDIN_REG(RBP), STANDIN_REG(RBX) | STANDIN_REG(RBP),
    STANDIN_REG(RDX) | STANDIN_REG(RSI), STANDIN_REG(RDX), 0, 0, 0, STANDIN_REG(RCX), 0,
    /* 30 */ STANDIN_REG(RDX), STANDIN_REG(RBX), 0, 0, 0, 0, 0,
};

TEST(standin_image, the_pattern_table_finds_every_row_at_its_label_and_its_hooks_pass_the_sites_unchanged)
{
    standin_image s = standin_map(L"standin_scanned.exe");
    ASSERT_TRUE(s.module && s.labels && s.site_pass);

    // The plain passes first, for comparison.
    standin_regs plain[HOOK_ROW_COUNT];
    standin_regs loaded[HOOK_ROW_COUNT];
    pass_memory memory[HOOK_ROW_COUNT];
    for (u32 row = 0; row < HOOK_ROW_COUNT; row++) {
        pass_memory_fill(&memory[row], s.pass_ret);
        loaded[row] = regs_for(s, row, &memory[row]);
        plain[row] = loaded[row];
        ASSERT_EQ(s.site_pass(row, &plain[row]), 1u);
    }

    core_hooks saved = g_core.hooks;
    hook_handler saved_handlers[HOOK_ROW_COUNT];
    memcpy(saved_handlers, hook_handlers, sizeof saved_handlers);
    install_recorders(std::make_integer_sequence<u32, HOOK_ROW_COUNT>());
    u32 error = 0;
    ASSERT_TRUE(standin_attach(s, recording_fill, &error)) << error;

    EXPECT_EQ(g_core.hooks.missing_patterns, 0u);
    EXPECT_EQ(g_core.hooks.missing_nonessential_patterns, 0u);
    for (u32 row = 0; row < PATTERN_ROW_COUNT; row++) {
        EXPECT_EQ(scanned_found[row], 1u) << row;
        EXPECT_EQ(scanned_target[row], (u64)s.base + s.labels[row].target) << "row " << row << "'s target";
    }
    // Every game address as the labels give it.
    for (u32 row = 0; row < PATTERN_ROW_COUNT; row++) {
        const standin_label& l = s.labels[row];
        const pattern_row_spec& spec = pattern_row_specs[row];
        if (spec.kind == PATTERN_KIND_HOOK || spec.kind == PATTERN_KIND_PATCH)
            continue;
        for (u32 k = 0; k < l.count; k++) {
            u64 expected = ((l.rva_mask >> k) & 1) ? (u64)s.base + l.result[k] : l.result[k];
            EXPECT_EQ(g_core.hooks.game_addresses[spec.address + k], expected) << "row " << row << " entry " << k;
        }
    }
    EXPECT_EQ(memcmp(s.base + s.labels[69].target, &s.labels[69].result[0], 8), 0) << "the patch";
    u32 hooked = 0;
    for (u32 row = 0; row < HOOK_ROW_COUNT; row++)
        hooked += s.base[s.labels[row].target] == 0xE9;
    EXPECT_EQ(hooked, (u32)HOOK_ROW_COUNT);

    // Each site through its hook.
    for (u32 row = 0; row < HOOK_ROW_COUNT; row++) {
        pass_memory_fill(&memory[row], s.pass_ret);
        standin_regs out = loaded[row];
        u32 before = seen_count[row];
        ASSERT_EQ(s.site_pass(row, &out), 1u);
        ASSERT_EQ(seen_count[row], before + 1) << "row " << row << "'s handler ran once";
        for (u32 i = 0; i < 16; i++)
            EXPECT_EQ(out.gpr[i], plain[row].gpr[i]) << "row " << row << ": register " << i << " as without the hook";
        if (row == 28) {
            EXPECT_EQ(memcmp(out.xmm, plain[row].xmm, sizeof out.xmm), 0) << "row 28's xmm registers";
        }
        const hook_context& c = seen[row];
        EXPECT_EQ(c.rsp, out.gpr[STANDIN_RSP] - 8) << "row " << row << ": the stub's rsp";
        const u64* context = &c.rax;
        // What the handler reads, as the game has it at the site.
        standin_regs at_site = loaded[row];
        if (row == 0) {
            at_site.gpr[STANDIN_R8] = low32(loaded[row].gpr[STANDIN_RSI]);
            at_site.gpr[STANDIN_RDX] = low32(loaded[row].gpr[STANDIN_R12]);
        }
        if (row == 10)
            at_site.gpr[STANDIN_RDX] = plain[row].gpr[STANDIN_RDX];
        for (u32 i = 0; i < 16; i++) {
            if ((handler_reads[row] >> i) & 1) {
                EXPECT_EQ(context[i], at_site.gpr[i]) << "row " << row << ": the handler's register " << i;
            }
        }
        if (row == 28) {
            EXPECT_EQ(memcmp(c.xmm, loaded[row].xmm, sizeof c.xmm), 0) << "row 28's handler sees xmm0 to xmm5";
        }
    }

    memcpy(hook_handlers, saved_handlers, sizeof saved_handlers);
    g_core.hooks = saved;
}


// ---- several threads through one hooked site -----------------------------------------

// The game passes some sites (the message dispatch of row 21 among them) on
// more than one thread at once. Each thread here passes one hooked site of
// the image in a loop with registers of its own; its handler checks that it
// sees them, changes one register of its own choosing, and the thread checks
// that the game code after the site ran on exactly its registers.
#define THREAD_COUNT 8
#define THREAD_PASSES 2000

struct thread_pass {
    const standin_image* image;
    u32 row, index;
    u32 changed;           // the register this thread's handler changes
    standin_regs loaded;   // this pass's registers
    pass_memory memory;    // what its pointer registers point at
    u64 seen_rsp;          // the rsp its handler saw
    u32 handler_wrong;     // passes whose handler saw registers not its own
    u32 game_wrong;        // passes after which the registers were not its own
    u32 handler_missing;   // passes that did not reach its handler
};

thread_local thread_pass* tl_pass;
HANDLE threads_start;

u64 change_of(const thread_pass& p)
{
    return 0x00C0FFEE00000000ull | (u64)(p.index + 1) << 8;
}

void thread_check_handler(hook_context* c)
{
    thread_pass* p = tl_pass;
    if (!p)
        return;
    p->handler_missing--;
    // Give every other thread the time to pass the same site meanwhile.
    SwitchToThread();
    // The registers the site's code keeps are at the site as they were loaded.
    u64* seen = &c->rax;
    bool own = true;
    for (u32 i = 0; i < 16; i++)
        if (((p->image->labels[p->row].preserved >> i) & 1) && i != STANDIN_RSP)
            own = own && seen[i] == p->loaded.gpr[i];
    if (p->row == 28)
        own = own && memcmp(c->xmm, p->loaded.xmm, sizeof c->xmm) == 0;
    p->handler_wrong += !own;
    p->seen_rsp = c->rsp;
    seen[p->changed] ^= change_of(*p);
    if (p->row == 28)
        c->xmm[p->index % 6][p->index % 16] ^= 0x80;
    SwitchToThread();
}

DWORD WINAPI thread_passes(void* argument)
{
    auto* p = (thread_pass*)argument;
    const standin_image& s = *p->image;
    tl_pass = p;
    WaitForSingleObject(threads_start, INFINITE);
    for (u32 n = 0; n < THREAD_PASSES; n++) {
        pass_memory_fill(&p->memory, s.pass_ret);
        u32 tag = (p->index + 1) * 0x01010101u ^ n;
        memcpy(p->memory.bytes + 0x10, &tag, 4);
        standin_regs in = regs_for(s, p->row, &p->memory);
        for (u32 i = 0; i < 16; i++)
            if (!(((s.labels[p->row].pass_pointers | s.labels[p->row].pass_calls) >> i) & 1))
                in.gpr[i] ^= (u64)(p->index + 1) << 48 | (u64)n << 24;
        for (u32 i = 0; i < 6; i++)
            in.xmm[i][15] ^= (u8)(p->index + 1);
        p->loaded = in;
        pass_memory before = p->memory;
        standin_regs out = in;
        p->handler_missing++;
        s.site_pass(p->row, &out);

        // The game code after the site, on the registers as the handler left them.
        standin_regs changed = in;
        changed.gpr[p->changed] ^= change_of(*p);
        if (p->row == 28)
            changed.xmm[p->index % 6][p->index % 16] ^= 0x80;
        changed.gpr[STANDIN_RSP] = out.gpr[STANDIN_RSP];
        standin_regs expected = plain_model(p->row, changed, before);
        bool own = memcmp(out.gpr, expected.gpr, sizeof out.gpr) == 0 && p->seen_rsp == out.gpr[STANDIN_RSP] - 8;
        if (p->row == 28)
            own = own && memcmp(out.xmm, expected.xmm, sizeof out.xmm) == 0;
        p->game_wrong += !own;
    }
    return 0;
}

TEST(standin_threads, child)
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by standin_threads.each_thread_passes_a_hooked_site_with_its_own_registers";
    standin_image s = standin_map(L"standin_threads.exe");
    ASSERT_TRUE(s.module && s.labels && s.site_pass);
    const u32 rows[] = {21, 28}; // a dispatch site; the site whose stub keeps xmm0 to xmm5
    for (u32 row : rows)
        hook_handlers[row] = thread_check_handler;
    u32 error = 0;
    ASSERT_TRUE(standin_attach(s, pattern_table_fill, &error)) << error;
    for (u32 row : rows)
        ASSERT_EQ(s.base[s.labels[row].target], 0xE9) << "row " << row << " is hooked";

    std::string summary;
    for (u32 row : rows) {
        threads_start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::vector<thread_pass> passes(THREAD_COUNT);
        std::vector<HANDLE> threads;
        const standin_label& l = s.labels[row];
        u32 choices = l.preserved & ~(l.pass_pointers | l.pass_calls | STANDIN_REG(RSP));
        for (u32 t = 0; t < THREAD_COUNT; t++) {
            thread_pass& p = passes[t];
            p.image = &s;
            p.row = row;
            p.index = t;
            // Of the registers the site code keeps and reads nothing
            // through, the (t mod their count)-th.
            u32 k = t % (u32)__builtin_popcount(choices);
            u32 bits = choices;
            while (k--)
                bits &= bits - 1;
            p.changed = (u32)__builtin_ctz(bits);
            threads.push_back(CreateThread(nullptr, 0, thread_passes, &p, 0, nullptr));
            ASSERT_TRUE(threads.back());
        }
        SetEvent(threads_start);
        EXPECT_EQ(WaitForMultipleObjects(THREAD_COUNT, threads.data(), TRUE, 60000), WAIT_OBJECT_0);
        for (HANDLE h : threads)
            CloseHandle(h);
        CloseHandle(threads_start);
        for (const thread_pass& p : passes) {
            EXPECT_EQ(p.handler_missing, 0u) << "row " << row << ", thread " << p.index;
            EXPECT_EQ(p.handler_wrong, 0u) << "row " << row << ", thread " << p.index << ": what its handler saw";
            EXPECT_EQ(p.game_wrong, 0u) << "row " << row << ", thread " << p.index << ": what the game went on with";
            summary += "row " + std::to_string(row) + " thread " + std::to_string(p.index) + ": handler saw others' " +
                       std::to_string(p.handler_wrong) + ", game went on with others' " +
                       std::to_string(p.game_wrong) + " of " + std::to_string(THREAD_PASSES) + "\n";
        }
    }
    std::wstring out = std::wstring(input) + L".out";
    HANDLE f = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, summary.data(), (DWORD)summary.size(), &written, nullptr);
    CloseHandle(f);
}

// In a child process: with one register record shared by the threads, a
// thread resumes on another one's stack, which ends the process.
TEST(standin_threads, each_thread_passes_a_hooked_site_with_its_own_registers)
{
    const char mark[] = "threads";
    std::wstring input = test_file_write(L"standin_threads.txt", mark, sizeof mark - 1);
    ASSERT_FALSE(input.empty());
    std::vector<hostile_outcome> r = hostile_run_cases("standin_threads.child", {input}, 180000);
    ASSERT_EQ(r.size(), 1u);
    std::vector<u8> summary = test_file_read((input + L".out").c_str());
    EXPECT_TRUE(hostile_survived(r[0])) << hostile_describe(r[0]);
    EXPECT_EQ(r[0].exit_code, 0u) << hostile_describe(r[0]) << "\n" << std::string(summary.begin(), summary.end());
    EXPECT_FALSE(summary.empty()) << "the child ran its threads to the end";
    DeleteFileW(input.c_str());
    DeleteFileW((input + L".out").c_str());
}

} // namespace
