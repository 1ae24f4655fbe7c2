// The pattern table and its scan on synthetic images: every row placed once
// in a small image, then one change per case (an occurrence missing, a word
// of 0, a pattern at the last testable address, an unreadable page, a range
// too short, an arena out of reach, ...), each row not named by the case
// checked to be as in the full image.
#include "host/code_area.h"
#include "host/code_search.h"
#include "host/game_addresses.h"
#include "host/hook_stub.h"
#include "host/pattern_table.h"
#include "fake_game/fake_game.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

// The rows as the assembler expands host/pattern_rows.h (pattern_rows_image.S).
extern "C" const u8 pattern_rows_asm[];
extern "C" const u8 pattern_rows_asm_end[];

namespace {

using bytes = std::vector<u8>;

// The image: the bottom holds row 63's seven value blocks and its match,
// then one 128-byte slot per row (match at +0x40, a function-start row's
// prologue at +0x10), then row 60's ten copies. Pages 4 to 7 are free for
// the cases.
#define IMAGE_BYTES 0x8000u
// The seven blocks lie at 0x40, 0x50, ... 0xA0 and the last of them ends at 0xAB, so all are below
// row 63's match at 0xC0, where a walk back from the match meets them.
#define VALUE_BLOCKS_AT 0x40u
#define VALUE_BLOCK_STRIDE 0x10u
#define VALUES_MATCH_AT 0xC0u
// Row 69's slot, the last one, is 0x2680 to 0x26FF, so the copies from 0x3000 to 0x313F overlap no
// slot. A longer table or a wider slot has to keep that gap.
#define LEVEL_COPIES_AT 0x3000u
#define LEVEL_COPY_STRIDE 0x20u
#define LEVEL_COPIES 10u
#define FILLER 0xCC

// Row 37, for example, has its slot at 0x400 + 37 * 0x80 = 0x1680, its prologue at 0x1690 and its
// match at 0x16C0. The prologue has to be below the match because it is searched for downward.
u64 slot(u32 row) { return 0x400u + row * 0x80u; }
u64 match(u32 row) { return slot(row) + 0x40; }
u64 prologue(u32 row) { return slot(row) + 0x10; }
// Each block gets a different value, 0x0A0B0C01, 0x0A0B0D01 and so on, so a block stored in the
// wrong slot shows up as a wrong value.
u32 value_of_block(u32 i) { return 0x0A0B0C01u + i * 0x100; }

const pattern_row_spec& spec(u32 row) { return pattern_row_specs[row]; }

// Where a row is placed in the full image: 58 is found at 41's match, 62
// inside 11's pattern.
u64 placed_match(u32 row)
{
    // Removing or moving row 41 in a case takes row 58 with it, and row 11 likewise takes row 62.
    // Such a case has to name both rows in its changed list.
    if (row == 58)
        return match(41);
    if (row == 62)
        return match(11) + 4;
    if (row == 63)
        return VALUES_MATCH_AT;
    if (row == 60)
        return LEVEL_COPIES_AT;
    return match(row);
}

// The 32-bit word each rel32 or copy row finds at its target (negative for
// row 43, to see the displacement signed).
u32 word_of(u32 row)
{
    // Row 39 gets 0x100 + 39 * 8 = 0x238. No row's word is 0, since a word of 0 leaves the address
    // 0 and would look like a row that found nothing.
    if (spec(row).kind == PATTERN_KIND_REL32)
        return row == 43 ? (u32)-0x2000 : 0x100u + row * 8;
    // The low byte is the row number itself, so a row that copies a single byte still has a value
    // of its own: row 64 gives 0x11223340 as a word and 0x40 as a byte.
    return 0x11223300u | row;
}

// An image owned through a raw pointer and released by the destructor. It is handed on by
// reference, since a copy would release the same memory twice.
struct scan_image {
    u8* base = nullptr;
    bytes before;

    scan_image()
    {
        base = (u8*)VirtualAlloc(nullptr, IMAGE_BYTES, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        // The filler is not 0: a word that no case has written then reads as 0xCCCCCCCC and cannot
        // be mistaken for the word of 0 that some cases test.
        memset(base, FILLER, IMAGE_BYTES);
    }
    ~scan_image() { VirtualFree(base, 0, MEM_RELEASE); }
    u64 at(u64 offset) const { return (u64)base + offset; }
    void put(u64 offset, const u8* b, u32 n) { memcpy(base + offset, b, n); }
    void put_u32(u64 offset, u32 v) { memcpy(base + offset, &v, 4); }
    void clear(u64 offset, u32 n) { memset(base + offset, FILLER, n); }
    void put_row(u32 row, u64 offset) { put(offset, spec(row).bytes, spec(row).length); }
    void remove_row(u32 row) { clear(placed_match(row), spec(row).length); }
    // The snapshot is taken before the first page becomes unreadable.
    void snapshot()
    {
        // The first call wins. A case that protects pages has its snapshot taken inside protect(),
        // and the test's own later call then copies nothing, which matters because reading a
        // no-access page would fault.
        if (before.empty())
            before.assign(base, base + IMAGE_BYTES);
    }
    void protect(u64 offset, u32 n, DWORD protection)
    {
        // Everything a case writes has to be in place before its first protect() call: later
        // writes would be absent from the snapshot and could fault on the protected page.
        snapshot();
        DWORD old;
        VirtualProtect(base + offset, n, protection, &old);
    }
};

// Every row once, with its words and prologues.
void build_full(scan_image& img)
{
    for (u32 i = 0; i < 7; i++) {
        // C7 81 is a mov of a 32-bit immediate to [rcx + disp32]. The value goes into the
        // displacement at byte 2, the immediate stays 0, and 0x48 starts the next instruction.
        u8 block[11] = {0xC7, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0x48};
        u32 v = value_of_block(i);
        memcpy(block + 2, &v, 4);
        img.put(VALUE_BLOCKS_AT + i * VALUE_BLOCK_STRIDE, block, sizeof block);
    }
    img.put_row(63, VALUES_MATCH_AT);
    for (u32 k = 0; k < LEVEL_COPIES; k++)
        img.put_row(60, LEVEL_COPIES_AT + k * LEVEL_COPY_STRIDE);
    for (u32 row = 0; row < PATTERN_ROW_COUNT; row++) {
        // Rows 60 and 63 are already placed above; the bytes of 58 and 62 come with the patterns
        // of rows 41 and 11.
        if (row == 58 || row == 60 || row == 62 || row == 63)
            continue;
        img.put_row(row, match(row));
        if (spec(row).kind == PATTERN_KIND_FUNCTION_START)
            img.put(prologue(row), spec(row).second, spec(row).second_length);
    }
    // Rows 0 to 36 are hooks and take no word. The words are written after all the patterns, so
    // that no pattern laid down later can overwrite one.
    for (u32 row = 37; row < PATTERN_ROW_COUNT; row++) {
        u32 kind = spec(row).kind;
        if (kind != PATTERN_KIND_REL32 && kind != PATTERN_KIND_COPY)
            continue;
        if (row == 61) {
            img.base[placed_match(61) - 1] = 0x61; // the word [61 00 00 00] straddles the match
        } else if (row != 68) {
            // Row 68 is left out because its word is part of its own pattern: placing the pattern
            // alone is enough for it to yield 0x68.
            img.put_u32(placed_match(row) + spec(row).offset, word_of(row));
        }
    }
    img.put_u32(match(69) + 10, 0x11223344); // the displacement of the patched call
}

// One variation of the full image. The build step edits memory and the tweak edits the table; the
// two counts are what the attach has to leave in g_core.hooks. The first entry of the changed list
// may be ~0, which switches off the full-image check for every row.
struct scan_case {
    const char* name;
    void (*build)(scan_image& img);      // after the full image; may be null
    void (*tweak)(pattern_row* table);   // after the filler; may be null
    std::vector<u32> changed;            // rows the check looks at itself
    u32 missing;
    u32 missing_nonessential;
    void (*check)(const scan_image& img);
    // The size told to the scan, not the size of the memory: a case may declare 33 bytes while the
    // whole 0x8000-byte image stays mapped.
    u64 code_size = IMAGE_BYTES;
    bool code_start_zero = false;
    bool far_arena = false;
};

// The filler passed to game_attach takes only the table, so the current case's tweak reaches it
// through this global. The test sets it before the attach and clears it afterwards.
void (*g_tweak)(pattern_row* table);

u32 tweaked_fill(pattern_row* table)
{
    // The tweak runs on a filled table and before the scan starts, so it can override single
    // fields of a row. The row count returned is the filler's own.
    u32 n = pattern_table_fill(table);
    if (g_tweak)
        g_tweak(table);
    return n;
}

u64 address(u32 index) { return g_core.hooks.game_addresses[index]; }

// An address the arena's 64 KiB cannot reach from the image, or null.
u8* far_arena_for(const scan_image& img)
{
    for (u64 k = 0; k < 64; k++) {
        for (i64 sign : {1, -1}) {
            // Candidates are 4 GiB away and then 16 MiB further at each step, above and below in
            // turn. A rel32 jump spans 2 GiB either way, so none of them can be reached. An
            // address already in use makes VirtualAlloc return null and the next one is tried.
            u64 want = (u64)img.base + (u64)(sign * (i64)(0x100000000ull + k * 0x1000000ull));
            if (u8* a = (u8*)VirtualAlloc((void*)want, HOOK_ARENA_BYTES, MEM_COMMIT | MEM_RESERVE,
                                          PAGE_EXECUTE_READWRITE)) {
                // The distance is confirmed by the same test the hooks depend on. The caller
                // releases the block that is returned.
                if (!hook_arena_in_reach((u64)a, (u64)img.base, IMAGE_BYTES))
                    return a;
                VirtualFree(a, 0, MEM_RELEASE);
            }
        }
    }
    return nullptr;
}

// The row is hooked: its site jumps into the arena, padded with nops.
void expect_hooked(const scan_image& img, u32 row, u64 target, const u8* arena)
{
    SCOPED_TRACE(row);
    const u8* site = (const u8*)target;
    ASSERT_EQ(site[0], 0xE9);
    i32 d;
    memcpy(&d, site + 1, 4);
    // A rel32 displacement counts from the end of the five-byte jump, so a displacement of 0x100
    // at a site at 0x1000 leads to 0x1105.
    const u8* to = site + 5 + d;
    EXPECT_TRUE(to >= arena && to < arena + HOOK_ARENA_BYTES);
    // A row that replaces 5 bytes has no padding to check; one that replaces 8 has nops at bytes
    // 5, 6 and 7.
    for (u32 i = 5; i < spec(row).size; i++)
        EXPECT_EQ(site[i], 0x90);
    (void)img;
}

void expect_untouched(const scan_image& img, u64 offset, u32 n)
{
    // The comparison is with the snapshot, taken after the case's own edits, so only changes made
    // by the attach count.
    EXPECT_EQ(bytes(img.base + offset, img.base + offset + n), bytes(img.before.begin() + offset,
                                                                     img.before.begin() + offset + n))
        << "at 0x" << std::hex << offset;
}

// What the full image gives for one row.
void expect_full_row(const scan_image& img, u32 row, const u8* arena)
{
    SCOPED_TRACE(row);
    const pattern_row_spec& s = spec(row);
    // Most rows don't act on the match itself but at a signed offset from it; for row 61 the word
    // starts before the match.
    u64 target = img.at(placed_match(row)) + s.offset;
    switch (s.kind) {
    case PATTERN_KIND_HOOK:
        expect_hooked(img, row, target, arena);
        break;
    case PATTERN_KIND_FUNCTION_START:
        // The result is the start of the function, 0x30 bytes below the match, and not the match.
        EXPECT_EQ(address(s.address), img.at(prologue(row)));
        break;
    case PATTERN_KIND_REL32:
        // The displacement counts from the end of its own four bytes. It is sign-extended first:
        // for row 43 the result is target + 4 - 0x2000, whereas the plain u32 0xFFFFE000 would
        // land almost 4 GiB too high.
        EXPECT_EQ(address(s.address), target + 4 + (i64)(i32)word_of(row));
        break;
    case PATTERN_KIND_COPY:
        if (row == 61)
            EXPECT_EQ(address(s.address), 0x61u);
        else if (row == 68)
            EXPECT_EQ(address(s.address), 0x68u);
        else if (s.size == 1)
            EXPECT_EQ(address(s.address), word_of(row) & 0xFF);
        else
            EXPECT_EQ(address(s.address), word_of(row));
        break;
    case PATTERN_KIND_PATCH:
        // A patch row replaces eight bytes at its target with its second byte list.
        EXPECT_EQ(bytes((const u8*)target, (const u8*)target + 8), bytes(s.second, s.second + 8));
        break;
    case PATTERN_KIND_WALK_FORWARD:
        // The walk passes over the first six copies and keeps the next ones, so entry 0 is the
        // copy at 0x30C0 and entry 1 the one at 0x30E0.
        for (u32 k = 0; k < PATTERN_LEVEL_FUNCTIONS; k++)
            EXPECT_EQ(address(GAME_ADDR_LEVEL_TABLE + k), img.at(LEVEL_COPIES_AT + (6 + k) * LEVEL_COPY_STRIDE)) << k;
        break;
    case PATTERN_KIND_WALK_BACK:
        for (u32 i = 0; i < PATTERN_VALUE_COUNT; i++)
            EXPECT_EQ(address(GAME_ADDR_CHARACTER_VALUES + i), value_of_block(i)) << i;
        break;
    }
}

// The rows of a range that scans nothing: no address, no site touched.
void expect_nothing_found(const scan_image& img)
{
    for (u32 i = 0; i < GAME_ADDRESS_COUNT; i++)
        EXPECT_EQ(address(i), 0u) << i;
    // This reads the whole image, so it can't serve a case with a no-access page, nor one in which
    // any row is hooked or patched.
    expect_untouched(img, 0, IMAGE_BYTES);
    // The swap-chain thread decides by what it observes: row 0's builder
    // says hooked even when the row is missing, and no frame-end site.
    EXPECT_EQ(g_core.hooks.present_row_hooked, 1u);
    EXPECT_EQ(g_core.hooks.frame_hook_site, 0u);
}

using fixture = fake_game_test;

const scan_case cases[] = {
    {"every row once", nullptr, nullptr, {}, 0, 0, nullptr},
    {"21/22 and 46/47 with one occurrence: the skip rows miss",
     [](scan_image& img) {
         // Rows 22 and 47 have a skip of 1 and want the second occurrence of a pattern that rows
         // 21 and 46 match first. With one occurrence left the earlier row still gets its site and
         // the later one counts as missing.
         img.remove_row(22);
         img.remove_row(47);
     },
     nullptr, {22, 47}, 2, 0,
     [](const scan_image& img) {
         EXPECT_EQ(address(GAME_ADDR_CONTENT_DEF), 0u);
         expect_untouched(img, slot(22), 0x80);
     }},
    {"a pattern at the last testable address (end - 33) is found",
     [](scan_image& img) {
         // The image is 0x8000 bytes, so the last address tested is 0x7FDF. The next case moves
         // the pattern up by one byte to 0x7FE0 and it is no longer found.
         img.remove_row(68);
         img.put_row(68, IMAGE_BYTES - 33);
     },
     nullptr, {68}, 0, 0, [](const scan_image&) { EXPECT_EQ(address(GAME_ADDR_FACT_RECORD_SIZE), 0x68u); }},
    {"a pattern at end - 32 is not",
     [](scan_image& img) {
         img.remove_row(68);
         img.put_row(68, IMAGE_BYTES - 32);
     },
     nullptr, {68}, 1, 0, [](const scan_image&) { EXPECT_EQ(address(GAME_ADDR_FACT_RECORD_SIZE), 0u); }},
    {"prologue at the target itself",
     nullptr,
     [](pattern_row* t) {
         // With the match's own bytes as the prologue, the downward search succeeds at its very
         // first address. This fixes that the search includes the match and does not start one
         // byte below it.
         t[37].pattern2 = t[37].pattern; // the match's own first bytes
         t[37].length2 = 6;
     },
     {37}, 0, 0, [](const scan_image& img) { EXPECT_EQ(address(GAME_ADDR_AGENT_BY_ID), img.at(match(37))); }},
    {"prologue absent down to the code start: 0, no miss",
     [](scan_image& img) { img.clear(prologue(37), 6); },
     nullptr, {37}, 0, 0, [](const scan_image&) { EXPECT_EQ(address(GAME_ADDR_AGENT_BY_ID), 0u); }},
    {"prologue at the code start itself is not taken",
     [](scan_image& img) {
         // The only prologue left for row 37 is at offset 0. The search stops above the code
         // start, so the address stays 0, and as the pattern itself was found nothing counts as
         // missing.
         img.clear(prologue(37), 6);
         img.put(0, spec(37).second, spec(37).second_length);
     },
     nullptr, {37}, 0, 0, [](const scan_image&) { EXPECT_EQ(address(GAME_ADDR_AGENT_BY_ID), 0u); }},
    {"rel32 and copy words of 0 leave their addresses 0, no miss",
     [](scan_image& img) {
         // A displacement of 0 must not be resolved to target + 4: the stored address stays 0, and
         // the row still counts as found.
         img.put_u32(match(39) + spec(39).offset, 0);
         img.put_u32(match(38) + spec(38).offset, 0);
         img.put_u32(match(67) + spec(67).offset, 0);
     },
     nullptr, {38, 39, 67}, 0, 0,
     [](const scan_image&) {
         EXPECT_EQ(address(GAME_ADDR_CONTEXT), 0u);
         EXPECT_EQ(address(GAME_ADDR_CHARACTER_PLAYER_SLOT), 0u);
         EXPECT_EQ(address(GAME_ADDR_PLAYER_GUILD_SLOT), 0u);
     }},
    {"row 60 with 8 copies: the last two level functions stay 0",
     [](scan_image& img) {
         // Copies 0 to 7 remain. Six are passed over, so only copies 6 and 7 are left for the four
         // entries.
         for (u32 k = 8; k < LEVEL_COPIES; k++)
             img.clear(LEVEL_COPIES_AT + k * LEVEL_COPY_STRIDE, spec(60).length);
     },
     nullptr, {60}, 0, 0,
     [](const scan_image& img) {
         EXPECT_EQ(address(GAME_ADDR_LEVEL_TABLE + 0), img.at(LEVEL_COPIES_AT + 6 * LEVEL_COPY_STRIDE));
         EXPECT_EQ(address(GAME_ADDR_LEVEL_TABLE + 1), img.at(LEVEL_COPIES_AT + 7 * LEVEL_COPY_STRIDE));
         EXPECT_EQ(address(GAME_ADDR_LEVEL_TABLE + 2), 0u);
         EXPECT_EQ(address(GAME_ADDR_LEVEL_TABLE + 3), 0u);
     }},
    {"row 63 with 3 value blocks: the top three slots",
     [](scan_image& img) {
         // The blocks furthest from the match are removed. The walk goes down from the match and
         // fills the slots from the last one, so blocks 6, 5 and 4 land in slots 6, 5 and 4 and
         // the lower four stay 0.
         for (u32 i = 0; i < 4; i++)
             img.clear(VALUE_BLOCKS_AT + i * VALUE_BLOCK_STRIDE, 11);
     },
     nullptr, {63}, 0, 0,
     [](const scan_image&) {
         for (u32 i = 0; i < 4; i++)
             EXPECT_EQ(address(GAME_ADDR_CHARACTER_VALUES + i), 0u) << i;
         for (u32 i = 4; i < 7; i++)
             EXPECT_EQ(address(GAME_ADDR_CHARACTER_VALUES + i), value_of_block(i)) << i;
     }},
    {"row 69 with a word of 0 is not patched, no miss",
     [](scan_image& img) { img.base[match(69) - 1] = 0; },
     [](pattern_row* t) { t[69].offset = -1; }, // the word [00 00 00 00] before the match
     {69}, 0, 0, [](const scan_image& img) { expect_untouched(img, match(69) - 1, 16); }},
    {"only a nonessential row missing",
     [](scan_image& img) { img.remove_row(12); },
     nullptr, {12}, 0, 1, [](const scan_image& img) { expect_untouched(img, slot(12), 0x80); }},
    {"a range of 31 bytes scans nothing", nullptr, nullptr, {~0u}, 66, 2, expect_nothing_found, 31},
    {"a range of 32 bytes scans nothing", nullptr, nullptr, {~0u}, 66, 2, expect_nothing_found, 32},
    {"a range of 33 bytes tests its first address",
     [](scan_image& img) { img.put_row(68, 0); },
     nullptr, {~0u}, 65, 2,
     [](const scan_image&) {
         // With 33 bytes the last address tested is the start itself, and row 68's pattern placed
         // there is the only one found. That lowers the missing count from 66 to 65; the row's
         // usual copy lies outside the range.
         EXPECT_EQ(address(GAME_ADDR_FACT_RECORD_SIZE), 0x68u);
         EXPECT_EQ(address(GAME_ADDR_AGENT_BY_ID), 0u);
     },
     33},
    // No game image: the entry leaves code start and size both 0.
    {"a game base of 0 scans nothing", nullptr, nullptr, {~0u}, 66, 2, expect_nothing_found, 0, true},
    {"unreadable pages are skipped; a match across two readable regions counts",
     [](scan_image& img) {
         // 64: a first part ending where the no-access page starts, the whole
         // pattern later. 65: across a read-only and an execute-read page.
         // 66: wholly inside the no-access page. 37: its match above the
         // no-access page, its prologue below it.
         img.remove_row(64);
         // Six bytes from 0x4FFA end exactly at the no-access page, so a comparison that ran on
         // would fault.
         img.put(0x5000 - 6, spec(64).bytes, 6);
         img.put_row(64, 0x6800);
         img.put_u32(0x6800 + spec(64).offset, word_of(64));
         img.remove_row(65);
         // The first five bytes are in the page at 0x6000 and the rest in the page at 0x7000. The
         // two get different protections and so form separate regions, which the scan has to join.
         img.put_row(65, 0x7000 - 5);
         img.put_u32(0x7000 - 5 + spec(65).offset, word_of(65));
         img.remove_row(66);
         img.put_row(66, 0x5400);
         img.put_u32(0x5400 + spec(66).offset, word_of(66));
         img.remove_row(37);
         img.clear(prologue(37), 6);
         img.put_row(37, 0x6400);
         // The search down from 0x6400 has to step over the no-access page from 0x5000 to 0x5FFF
         // and go on below it. The usual prologue is cleared above, so this is the only one.
         img.put(0x4F00, spec(37).second, spec(37).second_length);
         img.protect(0x5000, 0x1000, PAGE_NOACCESS);
         img.protect(0x6000, 0x1000, PAGE_READONLY);
         img.protect(0x7000, 0x1000, PAGE_EXECUTE_READ);
     },
     nullptr, {37, 64, 65, 66}, 1, 0,
     [](const scan_image& img) {
         EXPECT_EQ(address(GAME_ADDR_SET_VALUE_FIELD), word_of(64));
         EXPECT_EQ(address(GAME_ADDR_TRANSFORM_SLOT), word_of(65));
         // Row 66's only copy is in the unreadable page; it is the one miss this case expects.
         EXPECT_EQ(address(GAME_ADDR_PLAYER_BUILD_SLOT), 0u);
         EXPECT_EQ(address(GAME_ADDR_AGENT_BY_ID), img.at(0x4F00));
     }},
    {"sites beyond the reach of the arena stay untouched and count missing", nullptr, nullptr,
     [] {
         // All 37 hook rows are changed. Rows 12 and 30 are the nonessential ones among them,
         // which leaves 35 in the main count. The other rows write no jump into the arena and are
         // still checked against the full image.
         std::vector<u32> rows;
         for (u32 r = 0; r < HOOK_ROW_COUNT; r++)
             rows.push_back(r);
         return rows;
     }(),
     HOOK_ROW_COUNT - 2, 2,
     [](const scan_image& img) {
         for (u32 r = 0; r < HOOK_ROW_COUNT; r++)
             expect_untouched(img, slot(r), 0x80);
     },
     IMAGE_BYTES, false, true},
};

TEST_F(fixture, synthetic_images_one_row_change_at_a_time)
{
    log_capture log;
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters and addresses live in g_core and would carry over from the case before.
        g_core.hooks = core_hooks{};
        scan_image img;
        build_full(img);
        if (c.build)
            c.build(img);
        // This must come after the case's edits and before the attach, which writes jumps and
        // patches into the image.
        img.snapshot();
        g_core.hooks.code_start = c.code_start_zero ? 0 : img.at(0);
        g_core.hooks.code_size = c.code_size;
        u32 error = 0;
        // The arena is placed for the whole image even where the case declares a shorter range or
        // a base of 0, so a miss there comes from the range and not from the arena.
        u8* arena = c.far_arena ? far_arena_for(img) : hook_arena_alloc(img.at(0), IMAGE_BYTES, &error);
        ASSERT_NE(arena, nullptr);
        hook_arena_fill(arena);
        g_core.hooks.hook_arena = arena;
        g_tweak = c.tweak;

        game_attach(tweaked_fill);

        g_tweak = nullptr;
        EXPECT_EQ(g_core.hooks.missing_patterns, c.missing);
        EXPECT_EQ(g_core.hooks.missing_nonessential_patterns, c.missing_nonessential);
        bool all_changed = !c.changed.empty() && c.changed[0] == ~0u;
        // Each row the case doesn't name must be just as in the full image, which catches a change
        // to one row that disturbs another.
        for (u32 row = 0; row < PATTERN_ROW_COUNT && !all_changed; row++) {
            if (std::find(c.changed.begin(), c.changed.end(), row) == c.changed.end())
                expect_full_row(img, row, arena);
        }
        if (c.check)
            c.check(img);
        // The hooked sites still point into the arena, but this test never runs them, so it can go
        // before the image does.
        VirtualFree(arena, 0, MEM_RELEASE);
    }
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("attach timeout"), std::string::npos) << line;
    for (const std::string& line : fake_log_lines(LOG_CHANNEL_ERRORS))
        EXPECT_EQ(line.find("attach timeout"), std::string::npos) << line;
}

// The row scans' searches, counted across the pool's threads.
volatile LONG searches, searches_below_64k;
u64 counting_find(u64 from, u64 last, const u8* needle, u32 length)
{
    // Scans run on several threads at once; a plain increment could lose counts.
    InterlockedIncrement(&searches);
    // Windows maps nothing in the lowest 64 KiB, so a search starting there can only come from a
    // code start of 0.
    if (from < 0x10000)
        InterlockedIncrement(&searches_below_64k);
    return code_find_next(from, last, needle, length);
}

// A code start of 0 with a size (no image found, a size kept) searches
// nothing at all: no row's scan walks low memory from address 0.
TEST_F(fixture, a_game_base_of_0_with_a_size_searches_nothing)
{
    pattern_scan_find = counting_find;
    // The pass over the real image is the control: without it, a count of 0 could just mean that
    // the counting search was never called.
    for (bool zero : {false, true}) {
        SCOPED_TRACE(zero ? "base 0" : "the image");
        g_core.hooks = core_hooks{};
        scan_image img;
        build_full(img);
        img.snapshot();
        g_core.hooks.code_start = zero ? 0 : img.at(0);
        g_core.hooks.code_size = IMAGE_BYTES;
        u32 error = 0;
        u8* arena = hook_arena_alloc(img.at(0), IMAGE_BYTES, &error);
        ASSERT_NE(arena, nullptr);
        hook_arena_fill(arena);
        g_core.hooks.hook_arena = arena;
        searches = searches_below_64k = 0;
        game_attach(pattern_table_fill);
        if (zero) {
            EXPECT_EQ(searches, 0) << "a scan ran over a range from address 0";
            EXPECT_EQ(searches_below_64k, 0);
            EXPECT_EQ(g_core.hooks.missing_patterns, 66u);
            expect_nothing_found(img);
        } else {
            EXPECT_GE(searches, (LONG)PATTERN_ROW_COUNT - 4) << "the counting search sees the scans";
            EXPECT_EQ(g_core.hooks.missing_patterns, 0u);
        }
        VirtualFree(arena, 0, MEM_RELEASE);
    }
    // The search is a global pointer, so the normal one is put back for the tests that follow.
    pattern_scan_find = code_find_next;
}

TEST_F(fixture, hook_rows_share_a_builder_but_not_a_stub)
{
    scan_image img;
    build_full(img);
    g_core.hooks.code_start = img.at(0);
    g_core.hooks.code_size = IMAGE_BYTES;
    u32 error = 0;
    u8* arena = hook_arena_alloc(img.at(0), IMAGE_BYTES, &error);
    hook_arena_fill(arena);
    g_core.hooks.hook_arena = arena;
    game_attach(pattern_table_fill);
    // Two dispatch sites, two stubs, each going back behind its own site.
    auto site_of = [&](u32 row) { return (const u8*)(img.at(match(row)) + spec(row).offset); };
    auto stub_of = [&](u32 row) {
        const u8* site = site_of(row);
        i32 d;
        memcpy(&d, site + 1, 4);
        return site + 5 + d;
    };
    const u8* a = stub_of(21);
    const u8* b = stub_of(22);
    EXPECT_NE(a, b);
    for (u32 row : {21u, 22u}) {
        // This is where the jump back sits in a stub without xmm saves: after the save, the call,
        // the restore and the replaced game bytes. If the two rows shared one stub, one of them
        // would return behind the other's site.
        const u8* back = stub_of(row) + HOOK_SAVE_BYTES + HOOK_CALL_BYTES + HOOK_RESTORE_BYTES + spec(row).size;
        ASSERT_EQ(back[0], 0xE9) << row;
        i32 d;
        memcpy(&d, back + 1, 4);
        EXPECT_EQ(back + 5 + d, site_of(row) + spec(row).size) << "row " << row << "'s stub returns behind its site";
    }
    // Stubs follow each other in row order, on 16-byte boundaries.
    const u8* previous = arena;
    for (u32 row = 0; row < HOOK_ROW_COUNT; row++) {
        const u8* s = stub_of(row);
        EXPECT_EQ((u64)s % 16, 0u) << row;
        EXPECT_GE(s, previous) << row;
        // One past this stub's start, so the next has to be strictly higher and two rows with the
        // same stub fail. The first may be at the arena's start.
        previous = s + 1;
    }
    EXPECT_EQ(g_core.hooks.frame_hook_site, img.at(match(27)) + spec(27).offset);
    EXPECT_EQ(g_core.hooks.present_row_hooked, 1u);
    VirtualFree(arena, 0, MEM_RELEASE);
}

TEST_F(fixture, a_slow_scan_is_reported_once_and_waited_for)
{
    log_capture log;
    scan_image img;
    build_full(img);
    g_core.hooks.code_start = img.at(0);
    g_core.hooks.code_size = IMAGE_BYTES;
    u32 error = 0;
    u8* arena = hook_arena_alloc(img.at(0), IMAGE_BYTES, &error);
    hook_arena_fill(arena);
    g_core.hooks.hook_arena = arena;

    // Holding the loader lock keeps every work item from counting itself done.
    cs_enter(&g_dll.loader_lock);
    volatile LONG attached = 0;
    // The attach needs its own thread: it waits for work items that need the lock held here, so on
    // this thread it would never return to release it.
    std::thread attach([&] {
        game_attach(pattern_table_fill);
        InterlockedExchange(&attached, 1);
    });
    auto timeout_lines = [&] {
        u32 n = 0;
        for (const std::string& line : log.lines())
            n += line.find("error: attach timeout at 0/70") != std::string::npos;
        return n;
    };
    bool reported = wait_until([&] { return timeout_lines() >= 1; });
    // Forty more waits of 50 ms: a report per wait would show by now.
    Sleep(2000);
    EXPECT_EQ(attached, 0) << "attach returned before every row reported";
    // The lock is released and the thread joined before the remaining checks, and the checks up to
    // here are non-fatal: leaving the test with the thread still joinable would end the process.
    cs_leave(&g_dll.loader_lock);
    attach.join();

    EXPECT_TRUE(reported);
    EXPECT_EQ(timeout_lines(), 1u);
    u32 channel_lines = 0;
    for (const std::string& line : fake_log_lines(LOG_CHANNEL_ERRORS))
        channel_lines += line.find("<c=#FF6060>error</c>: attach timeout at 0/70") != std::string::npos;
    // The report goes to the log and to the error channel in different forms, and each has to hold
    // it once.
    EXPECT_EQ(channel_lines, 1u);
    // And the scan's results are complete.
    EXPECT_EQ(g_core.hooks.missing_patterns, 0u);
    EXPECT_EQ(address(GAME_ADDR_AGENT_BY_ID), img.at(prologue(37)));
    VirtualFree(arena, 0, MEM_RELEASE);
}

TEST(pattern_table, assembler_and_cpp_expand_the_same_rows)
{
    // Per row: six u32 (row, kind, offset, size, skip, flags), then the
    // pattern and the second list, each after its length byte.
    const u8* p = pattern_rows_asm;
    for (u32 row = 0; row < PATTERN_ROW_COUNT; row++) {
        SCOPED_TRACE(row);
        u32 head[6];
        memcpy(head, p, sizeof head);
        p += sizeof head;
        const pattern_row_spec& s = spec(row);
        EXPECT_EQ(head[0], s.row);
        EXPECT_EQ(head[1], s.kind);
        // The offset is stored as an unsigned word but may be negative, so it is compared as
        // signed.
        EXPECT_EQ((i32)head[2], s.offset);
        EXPECT_EQ(head[3], s.size);
        EXPECT_EQ(head[4], s.skip);
        EXPECT_EQ(head[5], s.flags);
        u32 n = *p++;
        EXPECT_EQ(bytes(p, p + n), bytes(s.bytes, s.bytes + s.length));
        p += n;
        n = *p++;
        EXPECT_EQ(bytes(p, p + n), bytes(s.second, s.second + s.second_length));
        p += n;
    }
    // Ending exactly at the end label shows that the assembler wrote no extra rows or bytes, which
    // the row-by-row comparison alone would not notice.
    EXPECT_EQ(p, pattern_rows_asm_end);
}

TEST(pattern_table, filler_writes_70_rows_with_their_kinds_and_flags)
{
    pattern_row* table = (pattern_row*)mem_alloc(PATTERN_TABLE_ROOM * sizeof(pattern_row));
    EXPECT_EQ(pattern_table_fill(table), 70u);
    u32 hooks = 0, xmm = 0, nonessential = 0;
    for (u32 row = 0; row < PATTERN_ROW_COUNT; row++) {
        const pattern_row& r = table[row];
        EXPECT_EQ(r.found, 0u);
        EXPECT_GE(r.pattern_length, 5u);
        EXPECT_LE(r.pattern_length, 16u);
        hooks += r.applier == pattern_apply_hook;
        xmm += r.save_sse;
        nonessential += r.nonessential;
        EXPECT_EQ(r.name, nullptr);
        if (r.applier == pattern_apply_hook) {
            EXPECT_EQ(r.callback, hook_stub_builders[row]) << row;
            // Five bytes is the least a rel32 jump needs.
            EXPECT_GE(r.size, 5u);
            EXPECT_LE(r.size, 8u);
            EXPECT_EQ(r.destination, nullptr);
        }
    }
    EXPECT_EQ(hooks, 37u);
    EXPECT_EQ(xmm, 1u);
    EXPECT_TRUE(table[28].save_sse);
    EXPECT_EQ(nonessential, 2u);
    EXPECT_TRUE(table[12].nonessential && table[30].nonessential);
    EXPECT_EQ(table[60].callback, pattern_walk_forward);
    EXPECT_EQ(table[63].callback, pattern_walk_back_values);
    EXPECT_EQ(table[60].applier, nullptr);
    EXPECT_EQ(table[22].skip, 1u);
    EXPECT_EQ(table[47].skip, 1u);
    const u8 patch[8] = {0x48, 0x89, 0xCB, 0x48, 0xFF, 0xCB, 0x90, 0x90};
    EXPECT_EQ(memcmp(table[69].destination, patch, 8), 0);
    EXPECT_EQ(table[69].applier, pattern_apply_patch);
    EXPECT_EQ(table[37].destination, &g_core.hooks.game_addresses[GAME_ADDR_AGENT_BY_ID]);
    EXPECT_EQ(table[68].destination, &g_core.hooks.game_addresses[GAME_ADDR_FACT_RECORD_SIZE]);
    // The table has more room than rows; the spare entries must keep a null pattern after the
    // fill.
    for (u32 row = PATTERN_ROW_COUNT; row < PATTERN_TABLE_ROOM; row++)
        EXPECT_EQ(table[row].pattern, nullptr);
    mem_free(table);
}

} // namespace
