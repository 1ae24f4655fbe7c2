// The test reader checked against a file laid out by hand, byte by byte.
#include "support/evtc_reader.h"

#include <gtest/gtest.h>

namespace {
// Writes a value's bytes at any offset, growing the buffer with zeros when it would end past it.
// The copy goes through memcpy because fields may be unaligned, as the u16 at offset 13 is.
template <typename T> void put(std::vector<u8>& f, size_t at, T v)
{
    if (f.size() < at + sizeof v)
        f.resize(at + sizeof v);
    memcpy(f.data() + at, &v, sizeof v);
}
} // namespace

TEST(evtc_reader, reads_a_hand_made_file)
{
    // Header, agent count, one agent row, skill count, one skill row and two events: 316 bytes,
    // all zero until set.
    std::vector<u8> f(16 + 4 + 96 + 4 + 68 + 2 * 64);
    memcpy(f.data(), "EVTC20240627", 12);
    f[12] = 1;
    put<u16>(f, 13, 15438);
    put<u32>(f, 16, 1);
    size_t row = 20;
    put<u64>(f, row, 2001);
    put<u32>(f, row + 8, 4);
    put<u32>(f, row + 12, 55);
    put<i16>(f, row + 16, 10);
    put<i16>(f, row + 26, 3);
    // The literal is split before the 3 because \03 would be read as one octal escape. The 17
    // bytes leave out the final NUL, which the zeroed buffer supplies.
    memcpy(f.data() + row + 28, "Name\0:acct.1234\0" "3", 17);
    f[row + 92] = 2;
    f[row + 93] = 1;
    size_t skills = row + 96;
    put<u32>(f, skills, 1);
    put<u32>(f, skills + 4, 5492);
    memcpy(f.data() + skills + 8, "Fire Attunement", 15);
    // 116 + 4 + 68 = 188, so the two 64-byte events end exactly at 316.
    size_t events = skills + 4 + 68;
    put<u64>(f, events + 8, 0x6C656B);
    f[events + 56] = 9;
    put<i32>(f, events + 64 + 24, -7);
    f[events + 64 + 56] = 10;

    evtc_read_log log = evtc_read(f);
    ASSERT_TRUE(log.ok) << log.error;
    EXPECT_STREQ(log.magic, "EVTC");
    EXPECT_EQ(log.build_date, "20240627");
    EXPECT_EQ(log.revision, 1);
    EXPECT_EQ(log.target_species, 15438);
    ASSERT_EQ(log.agents.size(), 1u);
    EXPECT_EQ(log.agents[0].serial, 2001u);
    EXPECT_EQ(log.agents[0].elite, 55u);
    EXPECT_EQ(log.agents[0].column_a, 10);
    EXPECT_EQ(log.agents[0].size_first, 3);
    EXPECT_EQ(log.agents[0].name, "Name");
    EXPECT_EQ(log.agents[0].account, ":acct.1234");
    EXPECT_EQ(log.agents[0].subgroup, "3");
    EXPECT_EQ(log.agents[0].squad_flag, 2);
    ASSERT_EQ(log.skills.size(), 1u);
    EXPECT_EQ(log.skills[0].name, "Fire Attunement");
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].kind, 9);
    EXPECT_EQ(log.events[0].src, 0x6C656Bu);
    EXPECT_EQ(log.events[1].value, -7);

    f.resize(f.size() - 1);
    EXPECT_FALSE(evtc_read(f).ok) << "a torn last record";
    // Ends the file 10 bytes into the agent row that the count at offset 16 promises.
    f.resize(30);
    EXPECT_FALSE(evtc_read(f).ok);
}
