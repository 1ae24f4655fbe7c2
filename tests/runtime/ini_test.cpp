#include "runtime/ini.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ini_test : testing::Test {
    wchar_t path[MAX_PATH];
    void SetUp() override
    {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        GetTempFileNameW(dir, L"ini", 0, path);
    }
    void TearDown() override { DeleteFileW(path); }
    void put(const wchar_t* key, const wchar_t* value)
    {
        WritePrivateProfileStringW(L"session", key, value, path);
    }
};

} // namespace

TEST_F(ini_test, integers_with_base_detection)
{
    struct { const wchar_t* text; u32 value; } cases[] = {
        {L"0x10", 16}, {L"010", 8}, {L"42", 42}, {L"-1", 0xFFFFFFFF},
        {L"4294967297", 1}, {L"word", 0}, {L"", 0},
    };
    for (auto& c : cases) {
        put(L"k", c.text);
        EXPECT_EQ(ini_read_int(L"session", L"k", 99, path), c.value);
    }
    EXPECT_EQ(ini_read_int(L"session", L"missing", 99, path), 99u);
    EXPECT_EQ(ini_read_int(L"session", L"missing", -2, path), 0xFFFFFFFEu);
}

TEST_F(ini_test, write_then_read)
{
    ini_write_int(L"session", L"n", 0xFFFFFFFFFFFFFFFFull, path);
    EXPECT_EQ(ini_read_int(L"session", L"n", 0, path), 0xFFFFFFFFu);
    ini_write_int(L"session", L"n", 1234, path);
    EXPECT_EQ(ini_read_int(L"session", L"n", 0, path), 1234u);

    ini_write_string(L"panel_dps", L"blob", "AAEC+/==", path);
    char* text = ini_read_string(L"panel_dps", L"blob", L"", path);
    EXPECT_STREQ(text, "AAEC+/==");
    mem_free(text);

    // A file that starts with a UTF-16 mark keeps every character.
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(f, "\xFF\xFE", 2, &written, nullptr);
    CloseHandle(f);
    put(L"name", L"K\u00e4rna \u2603");
    text = ini_read_string(L"session", L"name", L"", path);
    EXPECT_STREQ(text, "K\xC3\xA4rna \xE2\x98\x83") << "converted to UTF-8";
    mem_free(text);

    text = ini_read_string(L"session", L"absent", L"fallback", path);
    EXPECT_STREQ(text, "fallback");
    mem_free(text);

    EXPECT_TRUE(ini_delete_section(L"panel_dps", path));
    text = ini_read_string(L"panel_dps", L"blob", L"gone", path);
    EXPECT_STREQ(text, "gone");
    mem_free(text);
}
