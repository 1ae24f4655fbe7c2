#include "runtime/file_replace.h"
#include "runtime/ini.h"
#include "runtime/ini_doc.h"
#include "runtime/memory.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test's file alone in a folder of its own, where its temporary
// files can be looked for.
struct ini_test : testing::Test {
    std::wstring folder;
    wchar_t path[MAX_PATH];
    void SetUp() override
    {
        folder = test_file_path(L"ini_test");
        CreateDirectoryW(folder.c_str(), nullptr);
        swprintf(path, MAX_PATH, L"%ls\\settings.ini", folder.c_str());
        DeleteFileW(path);
    }
    // Never the shell's recursive removal here: a test's folder may hold a
    // tree deeper than it can walk.
    void TearDown() override
    {
        DeleteFileW(path);
        RemoveDirectoryW(folder.c_str());
    }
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

// ---- whole-file writes -----------------------------------------------------------------------

namespace {

std::vector<u8> file_bytes(const wchar_t* path)
{
    return test_file_read(path);
}

} // namespace

// Another program holds the file without sharing: nothing is read from it
// and nothing written over it.
TEST_F(ini_test, a_file_held_by_another_program_is_neither_read_nor_written)
{
    put(L"k", L"5");
    std::vector<u8> before = file_bytes(path);
    HANDLE held = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ini_read_int(L"session", L"k", 99, path), 99u);
    EXPECT_FALSE(ini_write_int(L"session", L"k", 6, path));
    u32 code = 0;
    EXPECT_EQ(ini_hold(path, &code, nullptr), (u32)INI_READ_LOCKED);
    EXPECT_EQ(code, (u32)ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(ini_write_int(L"session", L"k", 7, path));
    EXPECT_EQ(ini_release(path, &code), (u32)INI_WRITE_REFUSED);
    CloseHandle(held);
    EXPECT_EQ(file_bytes(path), before);
}

// Between hold and release the file is read once and written once: what
// is written in between is read back from memory, and the file changes
// only at the last release.
TEST_F(ini_test, a_held_file_is_written_once_at_its_last_release)
{
    put(L"k", L"5");
    std::vector<u8> before = file_bytes(path);
    u32 code = 0;
    ASSERT_EQ(ini_hold(path, &code, nullptr), (u32)INI_READ_TEXT);
    ASSERT_EQ(ini_hold(path, &code, nullptr), (u32)INI_READ_TEXT);
    EXPECT_TRUE(ini_write_int(L"session", L"k", 6, path));
    EXPECT_TRUE(ini_write_string(L"other", L"blob", "AA==", path));
    EXPECT_EQ(ini_read_int(L"session", L"k", 99, path), 6u) << "read from the held copy";
    EXPECT_EQ(ini_release(path, &code), (u32)INI_WRITE_DONE);
    EXPECT_EQ(file_bytes(path), before) << "an inner release writes nothing";
    EXPECT_EQ(ini_release(path, &code), (u32)INI_WRITE_DONE);
    std::vector<u8> after = file_bytes(path);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], 0xFF);
    EXPECT_EQ(after[1], 0xFE);
    wchar_t value[16];
    GetPrivateProfileStringW(L"session", L"k", L"", value, 16, path);
    EXPECT_STREQ(value, L"6") << "the profile functions read what was written";
    GetPrivateProfileStringW(L"other", L"blob", L"", value, 16, path);
    EXPECT_STREQ(value, L"AA==");
}

// A write that cannot replace the file (here: it is read-only) leaves it as
// it was, says why, and leaves no temporary file.
TEST_F(ini_test, a_failed_write_leaves_the_file_as_it_was)
{
    put(L"k", L"5");
    std::vector<u8> before = file_bytes(path);
    ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
    u32 code = 0;
    ASSERT_EQ(ini_hold(path, &code, nullptr), (u32)INI_READ_TEXT);
    ini_write_int(L"session", L"k", 6, path);
    EXPECT_EQ(ini_release(path, &code), (u32)INI_WRITE_FAILED);
    EXPECT_NE(code, 0u);
    EXPECT_EQ(code, (u32)ERROR_ACCESS_DENIED);
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(file_bytes(path), before);
    WIN32_FIND_DATAW found;
    std::wstring pattern = folder + L"\\ini*.tmp";
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a temporary file is left";
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
}

// A game may lie deeper than MAX_PATH: its files are written there too.
// (The shell's folder removal must not see such a tree: it loses its way
// in paths that long. Each level is removed by its own long name.)
TEST_F(ini_test, a_file_deeper_than_max_path_is_written)
{
    struct deep_tree {
        std::vector<std::wstring> levels;
        std::wstring file;
        ~deep_tree()
        {
            DeleteFileW((L"\\\\?\\" + file).c_str());
            for (auto level = levels.rbegin(); level != levels.rend(); ++level)
                RemoveDirectoryW(level->c_str());
        }
    } tree;
    tree.levels.push_back(L"\\\\?\\" + folder + L"\\deep");
    ASSERT_TRUE(CreateDirectoryW(tree.levels.back().c_str(), nullptr));
    while (tree.levels.back().size() < 420) {
        tree.levels.push_back(tree.levels.back() + L"\\dddddddddddddddddddddddddddddddddddddddd");
        ASSERT_TRUE(CreateDirectoryW(tree.levels.back().c_str(), nullptr));
    }
    tree.file = tree.levels.back().substr(4) + L"\\kelvra.ini";
    EXPECT_TRUE(ini_write_int(L"session", L"k", 6, tree.file.c_str()));
    EXPECT_EQ(ini_read_int(L"session", L"k", 99, tree.file.c_str()), 6u);
}

// Temporary files of writes that were killed go once they are a minute
// old; nothing else of the folder does.
TEST(file_replace, what_killed_writes_left_is_removed)
{
    std::wstring folder = test_file_path(L"leftovers");
    CreateDirectoryW(folder.c_str(), nullptr);
    const wchar_t* names[] = {L"ini1a2b.tmp", L"INIF.TMP", L"ini12345.tmp", L"ini_notes.tmp", L"inizz.tmp",
                              L"kst1a2b.tmp", L"ini1a2b.tmp.bak", L"fresh"};
    FILETIME old_time;
    GetSystemTimeAsFileTime(&old_time);
    ULARGE_INTEGER t = {{old_time.dwLowDateTime, old_time.dwHighDateTime}};
    t.QuadPart -= 120ull * 10000000ull; // two minutes ago
    old_time = {t.LowPart, t.HighPart};
    for (const wchar_t* name : names) {
        std::wstring path = folder + L"\\" + name;
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        if (wcscmp(name, L"fresh"))
            SetFileTime(f, nullptr, nullptr, &old_time);
        CloseHandle(f);
    }
    std::wstring fresh = folder + L"\\ini9.tmp";
    CloseHandle(CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    EXPECT_EQ(file_replace_leftovers_remove(folder.c_str(), L"ini", 60), 2u);
    for (const wchar_t* name : names) {
        std::wstring path = folder + L"\\" + name;
        bool gone = GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(gone, !wcscmp(name, L"ini1a2b.tmp") || !wcscmp(name, L"INIF.TMP")) << testing::PrintToString(name);
    }
    EXPECT_NE(GetFileAttributesW(fresh.c_str()), INVALID_FILE_ATTRIBUTES) << "a write under way is left alone";
    test_folder_remove(folder);
}

// What is written reads again: an 8-bit file of more bytes than half the
// limit is read, and saved in UTF-16 at twice its bytes; the next start
// reads that file as well. A document that grew past the limit is not
// written: the save fails as a write fails, and the file keeps what it had.
TEST_F(ini_test, every_file_written_reads_again)
{
    auto file_of = [this](const std::string& text) {
        HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, text.data(), (DWORD)text.size(), &written, nullptr));
        CloseHandle(h);
    };
    // Lines of no meaning after the section: 20 MiB of ANSI, 40 MiB saved.
    std::string text = "[session]\r\nk=5\r\n";
    std::string line(98, 'j');
    line += "\r\n";
    while (text.size() < (20u << 20))
        text += line;
    file_of(text);
    u32 code = 0;
    ASSERT_EQ(ini_hold(path, &code, nullptr), (u32)INI_READ_TEXT);
    EXPECT_TRUE(ini_write_int(L"session", L"k", 6, path));
    EXPECT_EQ(ini_release(path, &code), (u32)INI_WRITE_DONE);
    std::vector<u8> saved = file_bytes(path);
    EXPECT_GT(saved.size(), (size_t)(40u << 20)) << "saved in UTF-16";
    EXPECT_EQ(ini_hold(path, &code, nullptr), (u32)INI_READ_TEXT) << "the saved file reads again";
    EXPECT_EQ(ini_read_int(L"session", L"k", 99, path), 6u);
    ini_release(path, &code);

    // The largest 8-bit file that is read, less a little: a long value
    // takes the document past the limit.
    text.resize(INI_DOC_MAX_CHARS - 10, 'j');
    file_of(text);
    std::vector<u8> before = file_bytes(path);
    ASSERT_EQ(ini_hold(path, &code, nullptr), (u32)INI_READ_TEXT);
    EXPECT_TRUE(ini_write_wide(L"session", L"long", std::wstring(100, L'v').c_str(), path));
    EXPECT_EQ(ini_release(path, &code), (u32)INI_WRITE_FAILED);
    EXPECT_EQ(code, (u32)ERROR_FILE_TOO_LARGE);
    EXPECT_FALSE(ini_write_wide(L"session", L"long", std::wstring(100, L'v').c_str(), path))
        << "an unheld write fails alike";
    EXPECT_TRUE(file_bytes(path) == before) << "the file keeps what it had";
    EXPECT_EQ(ini_read_int(L"session", L"k", 99, path), 5u);

    // One character past the limit is not read.
    text.resize(INI_DOC_MAX_CHARS + 1, 'j');
    file_of(text);
    EXPECT_EQ(ini_hold(path, &code, nullptr), (u32)INI_READ_TOO_LARGE);
    ini_release(path, &code);
}
