// The pieces the hostile-input tests of the configuration files share: a
// named case, crafted bytes with NULs in them, a UTF-16LE file, and the one
// check of every outcome.
#pragma once

#include "support/hostile_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A literal with NUL bytes in it, whole.
#define HOSTILE_BYTES(literal) std::string(literal, sizeof(literal) - 1)

struct hostile_case {
    std::string name;
    std::vector<u8> bytes;
};

inline void hostile_case_add(std::vector<hostile_case>* cases, const std::string& name, const std::string& bytes)
{
    cases->push_back({name, std::vector<u8>(bytes.begin(), bytes.end())});
}

// The text as UTF-16 bytes without a byte order mark, little-endian or
// big-endian.
inline std::string hostile_utf16_bytes(const std::wstring& text, bool big_endian = false)
{
    std::string bytes;
    for (wchar_t c : text) {
        char low = (char)(c & 0xFF), high = (char)(c >> 8);
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

// The text as a UTF-16LE file after its byte order mark.
inline std::string hostile_utf16_file(const std::wstring& text)
{
    return "\xFF\xFE" + hostile_utf16_bytes(text);
}

// Every child ended by itself, and its test passed (exit code 0: a failed
// expectation in the child exits 1).
inline void hostile_expect_passed(const std::vector<hostile_outcome>& out, const std::vector<hostile_case>& cases)
{
    ASSERT_EQ(out.size(), cases.size());
    for (size_t i = 0; i < out.size(); i++) {
        EXPECT_TRUE(hostile_survived(out[i])) << cases[i].name << ": " << hostile_describe(out[i]);
        EXPECT_EQ(out[i].exit_code, 0u) << cases[i].name << ": the child's checks failed, " << hostile_describe(out[i]);
    }
}
