/*
 * Checks which bytes the game object readers and writers touch, and what they give when memory is
 * null or cannot be read. Readers that differ only in offset, width and default are table rows,
 * brought to one function type by bits and R and run by one loop; those with a rule of their own
 * get a separate test. A case builds its object with fake_object and fake_put, reads it, then
 * reads again from address 0 or from fake_object_straddling, which lays the field across the edge
 * of the no-access page. State outside the objects is g_core.fault_count, compared as a
 * difference, and the time sources, which the test that sets them clears at its end.
 */
#include "host/game_readers.h"
#include "fake_game/fake_game.h"
#include "runtime/core.h"
#include "runtime/time.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using game_readers = fake_game_test;

// Every reader as a function of one object returning its value's bits.
typedef u64 (*read_fn)(u64 object);
// The reader is a template argument, so every instance is a plain function that fits read_fn,
// whatever type it returns.
template <typename T, T (*F)(u64)> u64 bits(u64 object)
{
    // The value is copied as bytes into a zeroed u64, not converted: an f32 keeps its bit pattern,
    // and a u16 of 0xFFFF becomes 0xFFFF with the upper six bytes 0. A cast would turn the f32 1.5
    // into 1 and hide a wrong read.
    T value = F(object);
    u64 out = 0;
    memcpy(&out, &value, sizeof value);
    return out;
}
// Expands to two initialisers, the reader's name and its bits instance, so one R fills the first
// two members of a row. T must be the exact return type of f, or the template argument does not
// match and the row fails to compile.
#define R(f, T) #f, bits<T, f>

// One row states the whole contract of a reader: the fallback is expected both for object 0 and
// for a field that cannot be read. Offset plus width must stay within the 512 bytes the test
// fills.
struct field_case {
    const char* name;
    read_fn read;
    u32 offset;
    u32 width;
    u64 fallback; // as bits
};

// The offsets, widths and defaults of the game's objects, one line each.
const field_case plain_readers[] = {
    {R(game_read_ptr8, u64), 8, 8, 0},
    {R(game_read_effect_skill_id, u32), 8, 4, 0},
    {R(game_read_u32_12, u32), 12, 4, 0},
    {R(game_read_agent_id, u16), 12, 2, 0},
    {R(game_read_ptr16, u64), 16, 8, 0},
    {R(game_read_u16_16, u16), 16, 2, 0},
    {R(game_read_u32_20, u32), 20, 4, 0},
    {R(game_read_effect_stack_id, u32), 24, 4, 0},
    {R(game_read_effect_list_count, u32), 32, 4, 0},
    {R(game_read_ptr40, u64), 40, 8, 0},
    {R(game_read_def_id, u32), 40, 4, 0},
    {R(game_read_map_type, u16), 44, 2, 0},
    {R(game_read_u16_44_or_ffff, u16), 44, 2, 0xFFFF},
    {R(game_read_u16_44_or_4, u16), 44, 2, 4},
    {R(game_read_u32_44, u32), 44, 4, 0},
    {R(game_read_ptr48, u64), 48, 8, 0},
    {R(game_read_skill_name_code, u32), 52, 4, 0},
    {R(game_read_agent_self, u64), 56, 8, 0},
    {R(game_read_u16_56, u16), 56, 2, 0},
    {R(game_read_u32_56, u32), 56, 4, 0},
    {R(game_read_u16_62, u16), 62, 2, 0},
    {R(game_read_item_def, u64), 64, 8, 0},
    {R(game_read_species_mark, u16), 68, 2, 0},
    {R(game_read_effect_start_time, u32), 68, 4, 0},
    {R(game_read_ptr72, u64), 72, 8, 0},
    {R(game_read_u32_76, u32), 76, 4, 0},
    {R(game_read_effect_active, u16), 76, 2, 0},
    {R(game_read_ptr80, u64), 80, 8, 0},
    {R(game_read_u16_88, u16), 88, 2, 0},
    {R(game_read_ptr96, u64), 96, 8, 0},
    {R(game_read_u16_96, u16), 96, 2, 0},
    {R(game_read_u32_104, u32), 104, 4, 0},
    {R(game_read_ptr104, u64), 104, 8, 0},
    {R(game_read_ptr112, u64), 112, 8, 0},
    {R(game_read_u32_112, u32), 112, 4, 0},
    {R(game_read_u16_112, u16), 112, 2, 0},
    {R(game_read_u8_114, u8), 114, 1, 0},
    {R(game_read_u32_144, u32), 144, 4, 0},
    {R(game_read_ptr152, u64), 152, 8, 0},
    {R(game_read_ptr160, u64), 160, 8, 0},
    {R(game_read_f32_160, f32), 160, 4, 0},
    {R(game_read_f32_164, f32), 164, 4, 0},
    {R(game_read_ptr168, u64), 168, 8, 0},
    {R(game_read_u16_168, u16), 168, 2, 0},
    {R(game_read_ptr176, u64), 176, 8, 0},
    {R(game_read_ptr184, u64), 184, 8, 0},
    {R(game_read_u16_184, u16), 184, 2, 0},
    {R(game_read_ptr192, u64), 192, 8, 0},
    {R(game_read_u16_192, u16), 192, 2, 0},
    {R(game_read_ptr200, u64), 200, 8, 0},
    {R(game_read_ptr208, u64), 208, 8, 0},
    {R(game_read_squad_active, u64), 240, 8, 0},
    {R(game_read_ptr288, u64), 288, 8, 0},
    {R(game_read_u32_360, u32), 360, 4, 0},
    {R(game_read_species_name_code, u32), 404, 4, 0},
    // one step, their own default
    {R(game_read_skill_buff_class, u32), 24, 4, 0xFFFF},
    {R(game_read_agent_status, u8), 72, 1, 255},
    {R(game_read_agent_transform, u64), 80, 8, ~0ull},
    {R(game_read_text_kind, u32), 16, 4, 0},
};

// A distinct byte per position, so that a wrong offset or width shows.
u8 pattern_byte(u32 position)
{
    // The step of 3 shares no factor with 256, so bytes repeat only 256 positions apart: position
    // 8 and position 264 both hold 0x28. A wrong offset that is off by exactly 256 would therefore
    // not show.
    return (u8)(0x10 + position * 3);
}

TEST_F(game_readers, every_plain_reader_reads_its_field_whole_or_gives_its_default)
{
    for (const field_case& c : plain_readers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(0), c.fallback);

        u64 object = fake_object(512);
        for (u32 i = 0; i < 512; i++)
            fake_put<u8>(object, i, pattern_byte(i));
        // Zeroed first because only c.width bytes are copied in; the rest must be 0 to equal what
        // bits returns.
        u64 expected = 0;
        memcpy(&expected, (const void*)(object + c.offset), c.width);
        EXPECT_EQ(c.read(object), expected);

        // Taken anew for each row, after the reads that should succeed, so the difference of 1
        // belongs to the straddling read alone. A reader that tried the field twice would count 2.
        u32 faults = g_core.fault_count;
        EXPECT_EQ(c.read(fake_object_straddling(c.offset, c.width)), c.fallback);
        EXPECT_EQ(g_core.fault_count, faults + 1);
    }
}

// ---- chains ---------------------------------------------------------------

struct chain_case {
    const char* name;
    read_fn read;
    // Since 0 means the end, a pointer at offset 0 cannot be written in this table. The first link
    // is followed without a test, so it must not be 0.
    u32 links[2]; // offsets of the pointers followed; 0 ends the chain
    u32 offset;   // of the field in the last object
    u32 width;
};

// No fallback column is needed here: each of these readers gives 0 when a link or the last field
// fails.
const chain_case chained_readers[] = {
    {R(game_read_ptr48_16, u64), {48, 0}, 16, 8},
    {R(game_read_ptr168_8, u64), {168, 0}, 8, 8},
    {R(game_read_ptr32_16, u64), {32, 0}, 16, 8},
    {R(game_read_u16_32_24, u16), {32, 0}, 24, 2},
    {R(game_read_ptr32_32, u64), {32, 0}, 32, 8},
    {R(game_read_ptr32_8_16, u64), {32, 8}, 16, 8},
    {R(game_read_u32_32_8_24, u32), {32, 8}, 24, 4},
};

TEST_F(game_readers, a_chain_reads_through_each_link_and_stops_at_a_missing_one)
{
    for (const chain_case& c : chained_readers) {
        SCOPED_TRACE(c.name);
        // With links {32, 8} there are two steps: objects[0] + 32 holds the address of objects[1],
        // objects[1] + 8 that of objects[2], and the field is read from objects[2]. With {48, 0}
        // the field is in objects[1] and objects[2] stays unused.
        u32 steps = c.links[1] ? 2 : 1;
        u64 objects[3];
        for (u64& o : objects)
            o = fake_object(256);
        for (u32 s = 0; s < steps; s++)
            fake_put<u64>(objects[s], c.links[s], objects[s + 1]);
        u64 last = objects[steps];
        // Eight different bytes are stored whatever the width, so a read of the wrong size shows:
        // a u16 must give 0x2211 and a u32 0x44332211.
        fake_put<u64>(last, c.offset, 0x8877665544332211ull);
        u64 expected = 0;
        memcpy(&expected, (const void*)(last + c.offset), c.width);
        EXPECT_EQ(c.read(objects[0]), expected);

        EXPECT_EQ(c.read(0), 0u);
        // Each link in turn null, then pointing at an object whose field
        // straddles the no-access page.
        for (u32 s = 0; s < steps; s++) {
            // Only one link is broken at a time and it is put back before the next turn; otherwise
            // the second link would never be reached and its null check would go untested.
            fake_put<u64>(objects[s], c.links[s], 0);
            EXPECT_EQ(c.read(objects[0]), 0u) << "link " << s << " null";
            fake_put<u64>(objects[s], c.links[s], objects[s + 1]);
        }
        // This replaces the last link for good, which is harmless as the last step of a row: the
        // next row builds new objects.
        fake_put<u64>(objects[steps - 1], c.links[steps - 1], fake_object_straddling(c.offset, c.width));
        EXPECT_EQ(c.read(objects[0]), 0u) << "last field unreadable";
    }
}

// ---- special rules --------------------------------------------------------

TEST_F(game_readers, durations_of_0x7fffffff_and_above_are_endless)
{
    struct {
        // The values sit on both sides of the limit: 0x7FFFFFFE is kept, while 0x80000000,
        // negative if taken as signed, must come back as 0x7FFFFFFF.
        u32 stored, read;
    } cases[] = {{0, 0}, {5000, 5000}, {0x7FFFFFFE, 0x7FFFFFFE}, {0x7FFFFFFF, 0x7FFFFFFF},
                 {0x80000000, 0x7FFFFFFF}, {0xFFFFFFFF, 0x7FFFFFFF}};
    for (auto c : cases) {
        u64 effect = fake_object(128);
        fake_put<u32>(effect, 64, c.stored);
        EXPECT_EQ(game_read_effect_duration(effect), c.read) << c.stored;
    }
    EXPECT_EQ(game_read_effect_duration(0), 0u);
    EXPECT_EQ(game_read_effect_duration(fake_object_straddling(64, 4)), 0u);
}

// The time source is a plain function without an argument for state, so the current time of a case
// has to live at namespace scope.
u32 fixed_now;
u32 now_source()
{
    return fixed_now;
}

TEST_F(game_readers, remaining_time_of_an_effect)
{
    // Must come before the first read that needs the time. The reset at the end of the test keeps
    // the fixed clock from reaching later tests; the checks are EXPECT, not ASSERT, so a failed
    // one does not skip it.
    time_set_sources(now_source, nullptr);
    struct {
        // The flag is an argument, the active word a field of the effect. Either one being nonzero
        // selects the time left; both must be 0 for the full duration, and an endless duration
        // comes before both.
        u32 duration, start, active, flag, now, remaining;
    } cases[] = {
        {0x80000000, 50, 1, 1, 100000, 0x7FFFFFFF}, // endless, whatever its start
        {0x7FFFFFFF, 0, 0, 0, 100, 0x7FFFFFFF},
        {3000, 1000, 0, 0, 100000, 3000},           // inactive, flag 0: the full duration
        {3000, 1000, 0, 1, 2500, 1500},             // flag 1: the time left
        {3000, 1000, 1, 0, 2500, 1500},             // active: the time left
        {3000, 1000, 1, 0, 4000, 0},                // ends now
        {3000, 1000, 1, 0, 9000, 0},                // over
        {3000, 0x7FFFF000, 1, 0, 0x7FFFF100, 2744}, // no clamp below the endless value
    };
    // The time left is duration minus elapsed time, never below 0: 3000 - (2500 - 1000) = 1500,
    // and at 9000 the result is 0, not a wrapped unsigned number. In the last row 0x7FFFF100 -
    // 0x7FFFF000 = 256 has elapsed, which leaves 2744.
    for (auto c : cases) {
        u64 effect = fake_object(128);
        fake_put<u32>(effect, 64, c.duration);
        fake_put<u32>(effect, 68, c.start);
        fake_put<u16>(effect, 76, (u16)c.active);
        fixed_now = c.now;
        EXPECT_EQ(game_read_effect_remaining(effect, c.flag), c.remaining)
            << c.duration << " " << c.start << " " << c.now;
    }
    // Without its fields the effect has a duration of 0 and nothing left.
    EXPECT_EQ(game_read_effect_remaining(0, 1), 0u);
    time_set_sources(nullptr, nullptr);
}

TEST_F(game_readers, transform_activity_is_0_or_1)
{
    u64 transform = fake_object(64);
    EXPECT_EQ(game_read_transform_active(transform), 0u);
    // 0x40 rather than 1, so a reader that handed the raw field through would fail.
    fake_put<u32>(transform, 32, 0x40);
    EXPECT_EQ(game_read_transform_active(transform), 1u);
    EXPECT_EQ(game_read_transform_active(0), 0u);
    EXPECT_EQ(game_read_transform_active(fake_object_straddling(32, 4)), 0u);
}

TEST_F(game_readers, the_run_time_offsets_give_0_until_found)
{
    u64 object = fake_object(256);
    // Both fields are filled before their offsets are known, so the first two zeros come from the
    // missing offset and not from an empty object.
    fake_put<u16>(object, 100, 7);
    fake_put<u64>(object, 160, 0xABCD);
    EXPECT_EQ(game_read_set_value(object), 0u);
    EXPECT_EQ(game_read_character_agent(object), 0u);

    fake_address(GAME_ADDR_SET_VALUE_FIELD, 100);
    fake_address(GAME_ADDR_CHARACTER_AGENT_FIELD, 200); // the link lies 40 bytes before it
    EXPECT_EQ(game_read_set_value(object), 7u);
    EXPECT_EQ(game_read_character_agent(object), 0xABCDu);
    EXPECT_EQ(game_read_set_value(0), 0u);
    EXPECT_EQ(game_read_character_agent(fake_object_straddling(160, 8)), 0u);
}

// Three reads in order: the u32 at 56 as a gate, the pointer at 64, then the u64 it points at. The
// gate is set back to 0 before the last pointer case, as otherwise the bad pointer would not be
// followed.
TEST_F(game_readers, ref64_follows_its_pointer_only_when_the_u32_at_56_is_0)
{
    u64 target = fake_object(16);
    fake_put<u64>(target, 0, 0x1234);
    u64 object = fake_object(128);
    EXPECT_EQ(game_read_ref64(object), 0u); // no pointer
    fake_put<u64>(object, 64, target);
    EXPECT_EQ(game_read_ref64(object), 0x1234u);
    fake_put<u32>(object, 56, 1);
    EXPECT_EQ(game_read_ref64(object), 0u);
    fake_put<u32>(object, 56, 0);
    fake_put<u64>(object, 64, fake_noaccess());
    EXPECT_EQ(game_read_ref64(object), 0u);
    EXPECT_EQ(game_read_ref64(0), 0u);
}

// The reader walks an array of 28-byte members, compares the 16-byte id at 0 and returns the u32
// at 20 plus one. A stored 4 thus reads as 5, and 0 is left free to mean that no member was found.
TEST_F(game_readers, the_squad_subgroup_is_counted_from_1)
{
    const u8 alice[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    u8 bob[16];
    memcpy(bob, alice, 16);
    // The ids differ in their last byte only, so a comparison that stopped short of 16 bytes would
    // take one member for the other.
    bob[15] = 99;
    u64 members = fake_object(3 * 28);
    memcpy((void*)(members + 28), bob, 16);
    fake_put<u32>(members + 28, 20, 2);
    memcpy((void*)(members + 56), alice, 16);
    fake_put<u32>(members + 56, 20, 4);
    u64 squad = fake_object(256);
    fake_put<u32>(squad, 144, 3);
    fake_put<u64>(squad, 152, members);

    EXPECT_EQ(game_read_squad_subgroup(squad, alice), 5u);
    EXPECT_EQ(game_read_squad_subgroup(squad, bob), 3u);
    fake_put<u32>(squad, 144, 2); // alice lies beyond the count
    EXPECT_EQ(game_read_squad_subgroup(squad, alice), 0u);
    EXPECT_EQ(game_read_squad_subgroup(0, alice), 0u);
    fake_put<u64>(squad, 152, fake_noaccess());
    EXPECT_EQ(game_read_squad_subgroup(squad, bob), 0u);
}

// These readers return the address object + offset, not the value stored there, and give 0 unless
// the first eight bytes at that address can be read.
TEST_F(game_readers, address_readers_probe_eight_bytes_of_the_field)
{
    struct {
        const char* name;
        u64 (*read)(u64);
        u32 offset;
    } cases[] = {
        {"guild id", game_read_guild_id, 436},
        {"player identity", game_read_player_identity, 120},
        {"squad markers", game_read_squad_markers, 328},
        {"member account name", game_read_member_account_name, 640},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        u64 object = fake_object(1024);
        EXPECT_EQ(c.read(object), object + c.offset);
        EXPECT_EQ(c.read(0), 0u);
        EXPECT_EQ(c.read(fake_object_straddling(c.offset, 8)), 0u);
        // Only 8 bytes are checked, whatever follows.
        u64 tight = fake_noaccess() - 8 - c.offset;
        // The field starts exactly 8 bytes before the no-access page, so probing even one byte
        // more would fault and give 0. A result other than 0 does not promise that a longer text
        // or structure is readable.
        EXPECT_EQ(c.read(tight), tight + c.offset);
    }
}

// The u16 at 44 is matched against refs. The first three references select the u16 at 12, 8 or 32
// of the object linked at 48; the fourth gives 160, which is stored nowhere in that object; no
// match gives 24. A missing link or an unreadable field gives 24 as well.
TEST_F(game_readers, the_item_type_follows_the_content_references)
{
    const u16 refs[ITEM_TYPE_REF_COUNT] = {11, 22, 33, 44};
    u64 sub = fake_object(64);
    fake_put<u16>(sub, 12, 101);
    fake_put<u16>(sub, 8, 102);
    fake_put<u16>(sub, 32, 103);
    struct {
        u16 kind;
        u16 type;
    } cases[] = {{11, 101}, {22, 102}, {33, 103}, {44, 160}, {55, 24}};
    for (auto c : cases) {
        u64 item = fake_object(64);
        fake_put<u64>(item, 48, sub);
        fake_put<u16>(item, 44, c.kind);
        EXPECT_EQ(game_read_item_type(item, refs), c.type) << c.kind;
    }
    u64 without = fake_object(64);
    fake_put<u16>(without, 44, 11);
    EXPECT_EQ(game_read_item_type(without, refs), 24u);
    EXPECT_EQ(game_read_item_type(0, refs), 24u);
    // The chosen field unreadable.
    u64 item = fake_object(64);
    fake_put<u64>(item, 48, fake_object_straddling(12, 2));
    fake_put<u16>(item, 44, 11);
    EXPECT_EQ(game_read_item_type(item, refs), 24u);
}

// A nonzero value at 8 wins over the code at 12. With a value of 0 the position of the code in
// codes decides: the first gives 1, the next two 9, the last two 25, and a code not listed 999.
TEST_F(game_readers, the_stacking_value_comes_from_the_effect_codes)
{
    const u32 codes[STACKING_CODE_COUNT] = {100, 101, 102, 103, 104};
    struct {
        u32 value, code, stacking;
    } cases[] = {{7, 100, 7}, {0, 100, 1}, {0, 101, 9}, {0, 102, 9}, {0, 103, 25}, {0, 104, 25}, {0, 5, 999}};
    for (auto c : cases) {
        u64 data = fake_object(32);
        fake_put<u32>(data, 8, c.value);
        fake_put<u32>(data, 12, c.code);
        EXPECT_EQ(game_read_stacking_value(data, codes), c.stacking) << c.value << " " << c.code;
    }
    EXPECT_EQ(game_read_stacking_value(0, codes), 1u);
    EXPECT_EQ(game_read_stacking_value(fake_object_straddling(8, 4), codes), 1u);
    // An unreadable code counts as 0.
    u64 data = fake_noaccess() - 12;
    // The value's four bytes are the last readable ones and the code starts on the no-access page.
    // The value has to read as 0 for the code to be consulted at all, and 0 is not in codes, hence
    // 999 and not the 1 given for an unreadable value.
    EXPECT_EQ(game_read_stacking_value(data, codes), 999u);
}

// The path is object + 48 to the lookup, its array at 96 and count at 104, then 16-byte entries
// with the result byte at 0 and a pointer at 8 to an object holding the id at 20. Id 501 matches
// entry 1 and gives 61.
TEST_F(game_readers, lookup_by_id_finds_the_entry_or_falls_back)
{
    u64 keyed[3];
    for (u32 i = 0; i < 3; i++) {
        keyed[i] = fake_object(32);
        fake_put<u32>(keyed[i], 20, 500 + i);
    }
    u64 entries = fake_object(4 * 16);
    for (u32 i = 0; i < 3; i++) {
        fake_put<u8>(entries + 16 * i, 0, (u8)(60 + i));
        fake_put<u64>(entries + 16 * i, 8, keyed[i]);
    }
    // Entry 3 has no object.
    u64 lookup = fake_object(128);
    // The count includes the entry without an object, so the search for 777 has to step over a
    // null pointer before it gives the lookup's own fallback, the 9 at offset 44.
    fake_put<u32>(lookup, 104, 4);
    fake_put<u64>(lookup, 96, entries);
    fake_put<u16>(lookup, 44, 9);
    u64 object = fake_object(64);
    fake_put<u64>(object, 48, lookup);

    EXPECT_EQ(game_lookup_u8_by_id(object, 501), 61u);
    EXPECT_EQ(game_lookup_u8_by_id(object, 502), 62u);
    EXPECT_EQ(game_lookup_u8_by_id(object, 777), 9u);
    EXPECT_EQ(game_lookup_u8_by_id(0, 501), 4u); // no lookup object: its default fallback
    // An array that cannot be read ends the walk at once with one fault.
    fake_put<u32>(lookup, 104, 1000000);
    // With a count of 1000000, a walk that merely skipped unreadable entries would take a fault on
    // one after another.
    fake_put<u64>(lookup, 96, fake_noaccess());
    u32 faults = g_core.fault_count;
    EXPECT_EQ(game_lookup_u8_by_id(object, 501), 9u);
    EXPECT_EQ(g_core.fault_count, faults + 1);
}

// ---- the tag of a game agent ----------------------------------------------

TEST_F(game_readers, a_tag_is_written_and_read_in_two_halves)
{
    // The address is made up and never followed; only its bits matter. Its halves differ, so
    // swapping them shows: the low one goes to offset 76, the high one to 52.
    auto* record = (agent*)0x123456789ABCDEF0ull;
    u64 game_agent = fake_object(128);
    EXPECT_EQ(game_read_agent_tag(game_agent), 0u);
    EXPECT_EQ(game_agent_tag(game_agent, record), record);
    EXPECT_EQ(fake_take<u32>(game_agent, 76), 0x9ABCDEF0u);
    EXPECT_EQ(fake_take<u32>(game_agent, 52), 0x12345678u);
    EXPECT_EQ(game_read_agent_tag(game_agent), 0x123456789ABCDEF0ull);

    // A half that cannot be read gives no tag at all.
    EXPECT_EQ(game_read_agent_tag(0), 0u);
    EXPECT_EQ(game_read_agent_tag(fake_object_straddling(76, 4)), 0u);

    // Writing returns the record itself on success, so null tells the caller that the tag was not
    // stored.
    EXPECT_EQ(game_agent_tag(0, record), nullptr);
    EXPECT_EQ(game_agent_tag(fake_object_straddling(76, 4), record), nullptr);
}

// A nonzero u16 at 66 is the answer; only when it reads as 0 is the u16 at 8 used. Failing to read
// the first field gives GAME_AGENT_TYPE_UNKNOWN.
TEST_F(game_readers, the_agent_type_word_falls_back_to_the_second_field)
{
    u64 game_agent = fake_object(128);
    fake_put<u16>(game_agent, 66, 0x3000);
    fake_put<u16>(game_agent, 8, 10);
    EXPECT_EQ(game_read_agent_type(game_agent), 0x3000);
    fake_put<u16>(game_agent, 66, 0);
    EXPECT_EQ(game_read_agent_type(game_agent), 10);
    EXPECT_EQ(game_read_agent_type(0), GAME_AGENT_TYPE_UNKNOWN);
    EXPECT_EQ(game_read_agent_type(fake_object_straddling(66, 2)), GAME_AGENT_TYPE_UNKNOWN);
}

// The room counts the terminator and the returned length does not: room 4 holds three letters.
// Unlike mem_copy_text_guarded, which refuses a text that runs off readable memory, this reader
// keeps the letters it got before the fault.
TEST_F(game_readers, wide_texts_are_copied_up_to_their_end_room_or_first_fault)
{
    wchar_t out[8];
    u64 text = fake_object(64);
    const wchar_t* hello = L"Hello";
    for (u32 i = 0; i <= 5; i++)
        fake_put<u16>(text, 2 * i, (u16)hello[i]);
    EXPECT_EQ(game_read_wide_text(text, out, 8), 5u);
    EXPECT_STREQ(out, L"Hello");
    EXPECT_EQ(game_read_wide_text(text, out, 4), 3u); // cut to the room, terminated
    EXPECT_STREQ(out, L"Hel");
    EXPECT_EQ(game_read_wide_text(0, out, 8), 0u);
    EXPECT_STREQ(out, L"");
    // A text that runs into the no-access page ends there.
    u64 edge = fake_noaccess() - 4;
    fake_put<u16>(edge, 0, 'A');
    fake_put<u16>(edge, 2, 'B');
    EXPECT_EQ(game_read_wide_text(edge, out, 8), 2u);
    EXPECT_STREQ(out, L"AB");
}

// ---- writers --------------------------------------------------------------

TEST_F(game_readers, writers_put_their_field_and_report_a_fault)
{
    struct {
        const char* name;
        // Lambdas without captures convert to this one pointer type, which lets writers of u16 and
        // u32 share the loop. The u16 ones drop the upper half of the argument, so 0x01020304 is
        // stored as 0x0304.
        u32 (*write)(u64, u32);
        u32 offset, width;
    } cases[] = {
        {"tick time", [](u64 o, u32 v) { return game_write_u32_12(o, v); }, 12, 4},
        {"u16 at 62", [](u64 o, u32 v) { return game_write_u16_62(o, (u16)v); }, 62, 2},
        {"species mark", [](u64 o, u32 v) { return game_write_species_mark(o, (u16)v); }, 68, 2},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        u64 object = fake_object(128);
        memset((void*)object, 0xEE, 128);
        EXPECT_EQ(c.write(object, 0x01020304), 1u);
        // Starts with the same filler as the object, so a two-byte field leaves the upper half at
        // 0xEEEE and the expected value is 0xEEEE0304.
        u32 written = 0xEEEEEEEE;
        memcpy(&written, (const void*)(object + c.offset), c.width);
        EXPECT_EQ(written, c.width == 4 ? 0x01020304u : 0xEEEE0304u);
        // The bytes just before and just after the field must keep the filler; this catches a
        // writer that stores too wide or at a neighbouring offset.
        EXPECT_EQ(fake_take<u8>(object, c.offset - 1), 0xEE);
        EXPECT_EQ(fake_take<u8>(object, c.offset + c.width), 0xEE);
        EXPECT_EQ(c.write(0, 1), 0u);
        EXPECT_EQ(c.write(fake_object_straddling(c.offset, c.width), 1), 0u);
    }
}

} // namespace
