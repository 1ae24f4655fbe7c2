/*
 * Checks the base64 encoder and decoder against known texts, in both ways of handing out memory.
 * With a null destination the result is allocated and the caller releases it with mem_free;
 * otherwise it goes into the caller's buffer. The decoder returns the number of bytes, and 0
 * stands for failure as well as for no data.
 */
#include "runtime/base64.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(base64, encodes_standard_text_with_padding)
{
    // The lengths cover each remainder of a division by three: "foob" is one full group and one
    // byte over, hence "==".
    struct row {
        const char* data;
        const char* text;
    } rows[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
    };
    for (const row& r : rows) {
        char* text = base64_encode(nullptr, r.data, (u32)strlen(r.data));
        ASSERT_NE(text, nullptr) << r.data;
        EXPECT_STREQ(text, r.text);
        mem_free(text);
        u8* data = nullptr;
        EXPECT_EQ(base64_decode(&data, r.text, 0), strlen(r.data)) << r.text;
        // When nothing is decoded data stays null, which memcmp must not be given.
        if (data) {
            EXPECT_EQ(memcmp(data, r.data, strlen(r.data)), 0) << r.text;
        }
        mem_free(data);
    }
}

TEST(base64, long_blobs_come_out_as_one_line_and_round_trip)
{
    // 100 bytes are 136 characters, which CryptoAPI would break after 64.
    u8 blob[100];
    for (int i = 0; i < 100; i++)
        blob[i] = (u8)(i * 7 + 3);
    static const char expected[] =
        "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVMU1phaG92fYSLkpmgp661vMPK0djf5u30+wIJEBceJSwzOkFIT1ZdZGtyeYCHjpWco6qxuA==";
    char* text = base64_encode(nullptr, blob, sizeof blob);
    ASSERT_NE(text, nullptr);
    // 100 bytes make 33 full groups and one with a single byte: 34 * 4 characters.
    EXPECT_EQ(strlen(text), 136u);
    EXPECT_STREQ(text, expected);

    // Into the caller's buffer, sized by base64_encode_capacity.
    u32 room = base64_encode_capacity(sizeof blob);
    char* buffer = (char*)mem_alloc(room);
    EXPECT_EQ(base64_encode(buffer, blob, sizeof blob), buffer);
    EXPECT_STREQ(buffer, expected);
    mem_free(buffer);

    u8* data = nullptr;
    ASSERT_EQ(base64_decode(&data, text, 0), 100u);
    EXPECT_EQ(memcmp(data, blob, 100), 0);
    mem_free(data);
    mem_free(text);
}

TEST(base64, decodes_into_a_given_buffer_only_when_it_fits)
{
    u8 buffer[8];
    // A pointer that is not null asks for decoding in place, within the size given last.
    u8* out = buffer;
    // Line breaks and blanks inside the text are accepted.
    EXPECT_EQ(base64_decode(&out, "Zm9v\r\nYmFy", sizeof buffer), 6u);
    EXPECT_EQ(out, buffer);
    EXPECT_EQ(memcmp(buffer, "foobar", 6), 0);
    memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(base64_decode(&out, "Zm9vYmFy", 4), 0u) << "six bytes do not fit in four";
    EXPECT_EQ(out, buffer);
}

TEST(base64, text_that_is_not_base64_gives_0_and_no_memory)
{
    heap_stats_t before = heap_stats;
    // "Zm9v*" starts with a valid group, yet the whole text is refused and its three bytes are not
    // returned.
    for (const char* text : {"", "!!!!", "Zm9v*"}) {
        u8* out = nullptr;
        EXPECT_EQ(base64_decode(&out, text, 0), 0u) << text;
        EXPECT_EQ(out, nullptr) << text;
    }
    EXPECT_EQ(heap_stats.blocks, before.blocks);
}
