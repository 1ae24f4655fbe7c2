/*
 * Compares CRC and digest results with fixed values, for bytes in memory and for files on disk. A
 * test that needs a file writes it with test_file_write, passes its path to file_crc32c or
 * file_hash_hex and deletes it at the end. A digest text comes back through a char pointer and is
 * released with mem_free. Both file functions give 0 on failure, so the digest's return value is
 * checked before its text is read.
 */
#include "runtime/checksum.h"
#include "runtime/memory.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

#include <cstring>

// The reflected CRC-32 polynomial of zip and Ethernet, to show the polynomial
// argument is used.
#define CRC32_ZIP_POLYNOMIAL 0xEDB88320u

// Bytes (i * 7 + 3) mod 256: no run repeats within a 1024-byte block.
static std::vector<u8> pattern(size_t n)
{
    std::vector<u8> bytes(n);
    for (size_t i = 0; i < n; i++)
        bytes[i] = (u8)(i * 7 + 3);
    return bytes;
}

TEST(checksum, crc32_bitwise_starts_from_zero_and_inverts_at_the_end)
{
    static const u8 zeros[32] = {};
    static const u8 ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // No input gives the start value 0 inverted, 0xFFFFFFFF. The last row passes a non-empty text
    // with length 0 and expects the same.
    struct row {
        const void* data;
        u32 length;
        u32 polynomial;
        u32 expected;
    } rows[] = {
        {"", 0, CRC32C_POLYNOMIAL, 0xFFFFFFFF},
        {"a", 1, CRC32C_POLYNOMIAL, 0x6C52EF9E},
        {"123456789", 9, CRC32C_POLYNOMIAL, 0xA71C05DF}, // the standard CRC-32C is 0xE3069283
        {"123456789", 9, CRC32_ZIP_POLYNOMIAL, 0xD202D277},
        {zeros, 32, CRC32C_POLYNOMIAL, 0xFFFFFFFF},       // zeros never leave the start value
        {"123456789", 0, CRC32C_POLYNOMIAL, 0xFFFFFFFF},  // only length bytes are read
    };
    for (const row& r : rows)
        EXPECT_EQ(crc32_bitwise(r.data, r.length, r.polynomial), r.expected)
            << "length " << r.length << " polynomial " << std::hex << r.polynomial;
    // Starting from 0 instead of all ones is the same as inverting the first
    // four bytes, so the two functions meet on that input.
    std::vector<u8> data = pattern(3000);
    // The file gets the unchanged bytes, and only then are the first four inverted in memory. With
    // the order swapped both sides would hold the same bytes and the two results would differ.
    std::wstring path = test_file_write(L"crc_relation.bin", data.data(), data.size());
    ASSERT_FALSE(path.empty());
    for (int i = 0; i < 4; i++)
        data[i] ^= ones[i];
    EXPECT_EQ(crc32_bitwise(data.data(), (u32)data.size(), CRC32C_POLYNOMIAL),
              file_crc32c(path.c_str(), CRC32C_POLYNOMIAL));
    DeleteFileW(path.c_str());
}

struct file_case {
    size_t length;   // bytes of pattern(length), or "123456789" when 9
    u32 crc32c;
    const char* md5;
};

// The lengths lie around multiples of 1024: one below, exact, one above, two blocks, and 3000 = 2
// * 1024 + 952. The CRC of the empty file is 0, which is also the failure value, so in that row
// only the digest call shows that the file was read.
static const file_case file_cases[] = {
    {0, 0x00000000, "d41d8cd98f00b204e9800998ecf8427e"},
    {1, 0x412DA0A5, "8666683506aacd900bbd5a74ac4edf68"},
    {9, 0xE3069283, "25f9e794323b453885f5181f1b624d0b"},
    {1023, 0xC392F6E6, "6f8c42978a120e01a68357829a2d0d77"},
    {1024, 0x29022EF0, "a66351d9c8f941b70a02eaf9c41e69c3"},
    {1025, 0xB26ACDFE, "ee57403eb3428e1a0be41fad4a70b174"},
    {2048, 0x9FE95F38, "23398bb02c75378fb86bf1b62d860dee"},
    {3000, 0x01359494, "bb3132c5a6978faf98b3c4c00122cc2f"},
};

static std::wstring file_case_write(const file_case& c)
{
    std::vector<u8> data = pattern(c.length);
    // The vector has exactly nine bytes here, so the check text replaces the whole pattern.
    if (c.length == 9)
        memcpy(data.data(), "123456789", 9);
    return test_file_write((L"case_" + std::to_wstring(c.length) + L".bin").c_str(), data.data(), data.size());
}

TEST(checksum, file_crc32c_and_md5_match_the_standard_values_across_block_edges)
{
    for (const file_case& c : file_cases) {
        std::wstring path = file_case_write(c);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(file_crc32c(path.c_str(), CRC32C_POLYNOMIAL), c.crc32c) << c.length << " bytes";
        char* hex = nullptr;
        // A failed call leaves hex null, so the test must stop here before the text is compared.
        ASSERT_EQ(file_hash_hex(path.c_str(), &hex, CALG_MD5), 1u) << c.length << " bytes";
        EXPECT_STREQ(hex, c.md5) << c.length << " bytes";
        mem_free(hex);
        DeleteFileW(path.c_str());
    }
}

TEST(checksum, the_algorithm_argument_chooses_the_digest)
{
    std::wstring path = test_file_write(L"abc.txt", "abc", 3);
    ASSERT_FALSE(path.empty());
    // Both rows read the same file, so only the algorithm id can make the digests differ.
    struct row {
        u32 algorithm;
        const char* expected;
    } rows[] = {
        {CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    };
    for (const row& r : rows) {
        char* hex = nullptr;
        ASSERT_EQ(file_hash_hex(path.c_str(), &hex, r.algorithm), 1u);
        EXPECT_STREQ(hex, r.expected);
        mem_free(hex);
    }
    DeleteFileW(path.c_str());
}

TEST(checksum, null_path_means_the_own_executable)
{
    std::wstring own = test_own_executable();
    u32 crc = file_crc32c(own.c_str(), CRC32C_POLYNOMIAL);
    // Without this check two failed reads would both give 0 and pass as equal below.
    EXPECT_NE(crc, 0u);
    EXPECT_EQ(file_crc32c(nullptr, CRC32C_POLYNOMIAL), crc);
    char* by_path = nullptr;
    char* by_null = nullptr;
    ASSERT_EQ(file_hash_hex(own.c_str(), &by_path, CALG_MD5), 1u);
    ASSERT_EQ(file_hash_hex(nullptr, &by_null, CALG_MD5), 1u);
    // An MD5 digest is 16 bytes, written as two hex digits each.
    EXPECT_EQ(strlen(by_path), 32u);
    EXPECT_STREQ(by_null, by_path);
    mem_free(by_path);
    mem_free(by_null);
}

TEST(checksum, failures_give_0_leave_the_output_alone_and_keep_no_memory)
{
    std::wstring missing = test_file_path(L"does_not_exist.bin");
    std::wstring present = test_file_write(L"present.bin", "x", 1);
    ASSERT_FALSE(present.empty());
    // Taken after the file is written, so that the helper's own work is not counted.
    heap_stats_t before = heap_stats;
    EXPECT_EQ(file_crc32c(missing.c_str(), CRC32C_POLYNOMIAL), 0u);
    char untouched = 0;
    // A pointer to a local is neither null nor a heap block, so any write to the output shows. It
    // must not reach mem_free.
    char* hex = &untouched;
    EXPECT_EQ(file_hash_hex(missing.c_str(), &hex, CALG_MD5), 0u);
    EXPECT_EQ(hex, &untouched);
    // An algorithm id that names no algorithm.
    EXPECT_EQ(file_hash_hex(present.c_str(), &hex, 0), 0u);
    EXPECT_EQ(hex, &untouched);
    EXPECT_EQ(heap_stats.blocks, before.blocks);
    DeleteFileW(present.c_str());
}
