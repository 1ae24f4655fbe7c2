/*
 * Checks the text helpers with tables of inputs and exact expected outputs: numbers, sizes,
 * durations, local time, abbreviations, markup, in-place edits and UTF-8. The wrappers number and
 * duration supply a buffer and return its text, so a table row needs only values. Several cases
 * sit at a limit, such as a unit change, a buffer one byte too small or a text that ends in front
 * of an unreadable page.
 */
#include "runtime/build_string.h"
#include "runtime/core.h"
#include "runtime/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace {

std::string number(f32 v, i32 precision, u32 dash = 0)
{
    char b[64];
    fmt_number(v, b, sizeof b, dash, precision);
    return b;
}

// The order of the flags differs from fmt_duration, which takes dash before short_form and
// no_hundredths.
std::string duration(f32 t, u32 short_form = 0, u32 no_hundredths = 0, u32 dash = 0)
{
    char b[64];
    fmt_duration(t, b, sizeof b, dash, short_form, no_hundredths);
    return b;
}

} // namespace

TEST(format, numbers)
{
    // The unit is chosen before rounding: 999999 is still below a million, so it is divided by
    // 1000 and 999.999 prints as 1000.0k. Plain digits reach up to 9999, and k starts at 10000.
    // Millions keep four digits in all: 2.500M, 25.00M, 250.0M.
    struct { f32 v; i32 p; u32 dash; const char* text; } cases[] = {
        {0.0f, 0, 1, "-"},         {0.0f, 0, 0, "0"},          {0.4f, 2, 0, "0"},
        {0.4f, -1, 0, "0.4"},      {0.04f, -1, 0, "0.04"},     {0.95f, -1, 0, "1"},
        {1234.5f, 1, 0, "1234.5"}, {9999.0f, 0, 0, "9999"},    {10000.0f, 0, 0, "10.0k"},
        {12345.0f, 0, 0, "12.3k"}, {-12345.0f, 0, 0, "-12.3k"}, {999999.0f, 0, 0, "1000.0k"},
        {1000000.0f, 0, 0, "1.000M"}, {2500000.0f, 0, 0, "2.500M"}, {25000000.0f, 0, 0, "25.00M"},
        {250000000.0f, 0, 0, "250.0M"}, {1000000000.0f, 0, 0, "1.00B"}, {3000000000.0f, 0, 0, "3.00B"},
        {12345.0f, 3, 0, "12.345k"},  {-0.5f, -1, 0, "-0.5"},
    };
    for (auto& c : cases)
        EXPECT_EQ(number(c.v, c.p, c.dash), c.text) << c.v << " p=" << c.p;
}

TEST(format, bytes)
{
    // Sizes are cut, not rounded: 1536 / 1024 = 1.5 gives 1kB. A value below one byte counts as
    // zero for the dash.
    struct { f32 v; u32 dash; const char* text; } cases[] = {
        {1536.0f, 0, "1kB"}, {0.5f, 0, "0B"}, {0.5f, 1, "-"},      {1.0f, 0, "1B"},
        {1023.0f, 0, "1023B"}, {1048576.0f, 0, "1MB"}, {3.5f * 1048576.0f, 0, "3MB"},
    };
    for (auto& c : cases) {
        char b[32];
        fmt_bytes(c.v, b, sizeof b, c.dash);
        EXPECT_STREQ(b, c.text) << c.v;
    }
}

TEST(format, durations)
{
    // 3725.5 is 3600 + 2 * 60 + 5.5; the short form keeps only the largest unit. 59.999 must not
    // round up to 60.00, yet 0.29f, stored slightly below 0.29, must not drop to 0.28.
    struct { f32 t; u32 short_form, no_hundredths, dash; const char* text; } cases[] = {
        {3725.5f, 0, 0, 0, "1h02m05.50s"}, {3725.5f, 1, 0, 0, "1h"},
        {90061.0f, 0, 0, 0, "1d01h01m01.00s"}, {90061.0f, 1, 0, 0, "1d"},
        {0.0f, 0, 0, 0, "0.00s"},           {0.0f, 1, 0, 0, "0s"},
        {0.0f, 1, 0, 1, "-"},               {4.05f, 0, 0, 0, "4.05s"},
        {0.29f, 0, 0, 0, "0.29s"},          {184.05f, 0, 0, 0, "3m04.05s"},
        {184.05f, 0, 1, 0, "3m04s"},        {184.0f, 1, 0, 0, "3m"},
        {4.0f, 1, 0, 0, "4s"},              {59.999f, 0, 0, 0, "59.99s"},
        {93784.5f, 0, 0, 0, "1d02h03m04.50s"}, {7200.0f, 0, 0, 0, "2h00m00.00s"},
    };
    for (auto& c : cases)
        EXPECT_EQ(duration(c.t, c.short_form, c.no_hundredths, c.dash), c.text) << c.t;
}

TEST(format, local_time_with_milliseconds)
{
    char b[64];
    u32 n = time_format(b, sizeof b, "%Y-%m-%d %H:%M:%S", 1);
    EXPECT_EQ(n, strlen(b));
    EXPECT_TRUE(std::regex_match(b, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << b;
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_EQ(atoi(b), now.wYear) << "the year is today's, not a 32-bit wrap";

    // The time takes 8 characters; with .mmm and the terminator it would need 13 bytes, one more
    // than there are.
    char small[12];
    time_format(small, sizeof small, "%H:%M:%S", 1);
    EXPECT_EQ(strlen(small), 8u) << "no room for the milliseconds: left out";
}

TEST(format, build_string)
{
    char b[BUILD_STRING_BYTES];
    build_string_make(b);
    EXPECT_STREQ(b, "20240627.211006-541-x64");
}

TEST(format, abbreviations)
{
    // Several words give their initials, a single word its first characters, and a null name the
    // digits of the id. The width counts bytes, so the two-byte letter and V fill a width of 3.
    // Runs of spaces give no empty words.
    struct { const char* name; u32 id; i32 width; const char* text; } cases[] = {
        {"Alpha Bravo Charlie Delta Echo", 0, 3, "ABC"},
        {"Guardian", 0, 3, "Gua"},
        {nullptr, 12345, 3, "123"},
        {nullptr, 7, 3, "7"},
        {"Two Words", 0, 0, ""},
        {"\xC3\x89lan Vital", 0, 3, "\xC3\x89V"},   // a two-byte character counts 2
        {"\xC3\x89lan", 0, 2, "\xC3\x89"},
        {"  spaced   out  ", 0, 5, "so"},
    };
    for (auto& c : cases) {
        char out[32];
        text_abbreviate(out, sizeof out, c.name, c.id, c.width);
        EXPECT_STREQ(out, c.text) << (c.name ? c.name : "(null)");
    }
    // Room for two characters and the terminator, though a width of 10 is asked for.
    char tiny[3];
    text_abbreviate(tiny, sizeof tiny, "Guardian", 0, 10);
    EXPECT_STREQ(tiny, "Gu") << "the output size bounds the copy";
}

TEST(format, markup_words)
{
    // A space ends the word and is counted with it, while a newline or a tag ends it uncounted. An
    // opening tag has 11 characters with > as the last; with x in that place it is ordinary text.
    struct { const char* text; u32 length; } cases[] = {
        {"word rest", 5},          {"ab<c=#FF6060>red</c>", 2}, {" x", 1},
        {"abc</c>", 3},            {"line\nnext", 4},           {"end", 3},
        {"ab<c=#FF6", 9},          // an unfinished tag is no tag, and nothing past the end is read
        {"ab<c=#FF6060x", 13},     {"", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(markup_word_len(c.text), c.length) << c.text;

    // The text ends right after "<c=#": a read of the 11th character would
    // cross into the guard page.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    auto* pages = (char*)VirtualAlloc(nullptr, 2 * info.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old;
    VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old);
    // Six characters and the terminator, so the terminator is the last readable byte.
    char* tail = pages + info.dwPageSize - 7;
    memcpy(tail, "ab<c=#", 7);
    EXPECT_EQ(markup_word_len(tail), 6u);
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(format, text_edits)
{
    // The edits work in place, so each text is a writable array and not a pointer to a literal.
    char a[] = "a-b-c";
    text_replace_char(a, '-', '+');
    EXPECT_STREQ(a, "a+b+c");
    text_remove_char(a, '+');
    EXPECT_STREQ(a, "abc");

    char path[] = "<Guild>: \"a/b\\c|d?e*\"";
    text_strip_path_chars(path);
    EXPECT_STREQ(path, "Guild abcde");
    wchar_t wide[] = L"K\u00e4r:na/me*";
    text_strip_path_chars_w(wide);
    EXPECT_STREQ(wide, L"K\u00e4rname");

    EXPECT_TRUE(text_len_at_least("abc", 3));
    EXPECT_FALSE(text_len_at_least("abc", 4));
    EXPECT_TRUE(text_len_at_least("", 0));
}

TEST(format, utf8_sequences)
{
    // A broken or stray byte has length 1, so a caller that steps by this length still moves
    // forward.
    struct { const char* at; u32 length; } cases[] = {
        {"a", 1}, {"\xC3\xA4", 2}, {"\xE2\x82\xAC", 3}, {"\xF0\x9F\x98\x80", 4},
        {"\xC3", 1},          // lead byte at the end
        {"\xC3x", 1},         // no continuation
        {"\xE2\x82x", 1},     // short three-byte sequence
        {"\x80", 1},          // stray continuation
        {"\xF8\x80\x80\x80", 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(utf8_seq_len(c.at), c.length);

    // Three characters of 1, 2 and 3 bytes. The literal is split because b would otherwise be read
    // as a further hex digit.
    EXPECT_EQ(utf8_prefix_bytes("a\xC3\xA4\xE2\x82\xAC" "b", 3), 6u);
    EXPECT_EQ(utf8_prefix_bytes("ab", 10), 2u);

    // The capital letter C3 84 is a valid sequence and stays a capital; the lone C3 and 80 stay as
    // bytes while the ASCII around them is lowered.
    char mixed[] = "AB\xC3\x84\xC3 Z\x80Q";
    EXPECT_EQ(text_lower_utf8(mixed), (u32)strlen(mixed));
    EXPECT_STREQ(mixed, "ab\xC3\x84\xC3 z\x80q") << "valid sequences stay, the rest is lower-cased";
}

TEST(format, distance)
{
    f32 a[3] = {1, 2, 3}, b[3] = {4, 6, 3};
    EXPECT_FLOAT_EQ(vec3_distance(a, b), 5.0f);
}
