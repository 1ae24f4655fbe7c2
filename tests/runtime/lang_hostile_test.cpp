// kelvra_lang.ini as a translator, an editor or a download may leave it:
// crafted files and seeded mutations of a real one, each in a child process
// that applies it as start-up does, then takes it as a received download
// (checked, stored, applied again). A child must end by itself, with every
// text of the table whole and within a value's length.
#include "runtime/core.h"
#include "runtime/http.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/module_path.h"
#include "support/hostile_cases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A child starts, reads and writes a few files; a busy machine gets its time.
const u32 CHILD_DEADLINE_MS = 120000;
// A value of at most 383 UTF-16 characters is at most 3 UTF-8 bytes each.
const size_t TEXT_BYTES_MAX = 3 * (LANG_VALUE_CHARS - 1);

// Every id with a built-in text still has a text, and every text is no
// longer than a value of the file or the longest built-in one can make.
void table_whole()
{
    size_t limit = TEXT_BYTES_MAX;
    for (u32 i = 0; i < lang_builtin_count; i++) {
        size_t n = strlen(lang_builtin_texts[i].text);
        limit = n > limit ? n : limit;
        EXPECT_NE(g_core.lang_table[lang_builtin_texts[i].id], nullptr) << lang_builtin_texts[i].id;
    }
    for (u32 id = 0; id < LANG_TABLE_SIZE; id++) {
        const char* text = g_core.lang_table[id];
        if (text) {
            EXPECT_LE(strlen(text), limit) << id;
        }
    }
}

struct crafted {
    const char* name;
    std::string bytes;
};

std::vector<crafted> crafted_files()
{
    std::string many_keys, cut_list, empty_names;
    for (u32 i = 0; i < 5000; i++)
        many_keys += std::to_string(101 + i % 1041) + "=t" + std::to_string(i) + "\r\n";
    for (u32 i = 0; i < 1700; i++)
        cut_list += std::to_string(1000000000u + i) + "=x\r\n";
    for (u32 i = 0; i < 500; i++)
        empty_names += "=v\r\n" + std::to_string(200 + i) + "=w\r\n";
    std::wstring surrogates = L"[lang]\r\n200=";
    surrogates += (wchar_t)0xD800;
    surrogates += L"^";
    surrogates += (wchar_t)0xDFFF;
    surrogates += L"\r\n201=" + std::wstring(383, (wchar_t)0xD83D) + L"\r\n";
    std::wstring wide_long = L"[lang]\r\n202=" + std::wstring(1000, L'\u20AC') + L"\r\n";
    return {
        {"empty", ""},
        {"the header alone", "[lang]"},
        {"the mark alone", "\xFF\xFE"},
        {"an odd byte after the mark", "\xFF\xFE["},
        {"UTF-8 mark alone", "\xEF\xBB\xBF"},
        {"UTF-8 cut inside a character", "[lang]\r\n200=D\xC3"},
        {"overlong and invalid UTF-8", "[lang]\r\n200=\xC0\xAF\xED\xA0\x80\xF8\x88\x80\x80\x80\xFF\r\n"},
        {"UTF-16BE", HOSTILE_BYTES("\xFE\xFF\0[\0l\0a\0n\0g\0]\0\r\0\n\0002\0000\0000\0=\0x")},
        {"UTF-16LE without its mark", std::string(hostile_utf16_file(L"[lang]\r\n200=x\r\n"), 2)},
        {"NUL bytes", std::string(4096, '\0')},
        {"NUL bytes after the header", "[lang]\r\n" + std::string(64, '\0') + "200=x\r\n"},
        {"ids at and beyond every limit",
         "[lang]\r\n0=zero\r\n1=one\r\n100=below\r\n1141=last\r\n1142=beyond\r\n4294967295=max\r\n"
         "4294967296=wraps\r\n99999999999999999999999=huge\r\n-1=minus\r\n+200=plus\r\n 201 =blanks\r\n"
         "0x12=hex\r\n12abc=tail\r\n"},
        {"empty names among ids", "[lang]\r\n" + empty_names},
        {"only carets", "[lang]\r\n200=" + std::string(383, '^') + "\r\n"},
        {"percent signs", "[lang]\r\n200=%s%n%%%d%%%\r\n201=%\r\n202=%%\r\n"},
        {"a value longer than a line", "[lang]\r\n200=" + std::string(100000, 'v') + "\r\n"},
        {"long texts in UTF-16", hostile_utf16_file(wide_long)},
        {"lone surrogates", hostile_utf16_file(surrogates)},
        {"the same id five thousand times", "[lang]\r\n" + many_keys},
        {"a key list longer than its buffer", "[lang]\r\n" + cut_list},
        {"an address of every length",
         "[lang]\r\nurl=" + std::string(20000, 'a') + "\r\n200=x\r\n[lang]\r\nurl=\r\nurl=https://\r\n"},
        {"two lang sections", "[lang]\r\n200=first\r\n[other]\r\n201=no\r\n[LANG]\r\n202=second\r\n"},
        {"a header in the middle of noise", "\x01\x02\x03\r\n[lang]\r\n\x80\x81=\x82\r\n300=\x9F\r\n"},
        {"carriage returns only", "[lang]\r200=a\r201=b\r"},
    };
}

// A translation as a translator writes it: ids in order, carets, a
// percent sign, an address, texts beyond ASCII.
std::string real_file()
{
    std::string text = "; translation\r\n[lang]\r\nurl=127.0.0.1:1/lang.ini\r\n";
    for (u32 id = 101; id < 400; id += 3)
        text += std::to_string(id) + "=Text \xC3\xA9 " + std::to_string(id) + "^zweite Zeile 90%%\r\n";
    return text;
}

} // namespace

TEST(LangHostile, child)
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by the hostile-input tests only";
    // The input is kelvra_lang.ini in a folder of its own: that folder is
    // the add-on folder here.
    static std::wstring folder(input, (size_t)(path_file_part(input) - input) - 1);
    g_core.addon_folder = folder.data();
    g_core.settings.check_version3_lang = 0;
    if (!g_message_log.channels)
        message_log_init(&g_message_log);
    lang_defaults();
    std::vector<u8> bytes = test_file_read(input);

    lang_load(0);
    table_whole();

    // The same bytes received as a download.
    http_result result = {};
    result.status = 200;
    result.body_length = (u32)bytes.size();
    result.body = (u8*)mem_alloc(bytes.size() + 1);
    memcpy(result.body, bytes.data(), bytes.size());
    lang_on_download(&result);
    table_whole();
}

TEST(LangHostile, crafted_and_mutated_files_are_applied_and_stored_without_harm)
{
    std::vector<hostile_case> inputs;
    for (crafted& c : crafted_files())
        hostile_case_add(&inputs, c.name, c.bytes);
    std::string text = real_file();
    std::vector<u8> ansi(text.begin(), text.end());
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide(units, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), wide.data(), units);
    std::string wide_bytes = hostile_utf16_file(wide);
    std::vector<u8> utf16(wide_bytes.begin(), wide_bytes.end());
    // Seeded: a failing seed is replayed by its number.
    for (u32 seed = 1; seed <= 30; seed++)
        inputs.push_back({"UTF-8 translation, seed " + std::to_string(seed), hostile_mutate(ansi, seed)});
    for (u32 seed = 1; seed <= 30; seed++)
        inputs.push_back({"UTF-16 translation, seed " + std::to_string(seed), hostile_mutate(utf16, seed)});

    std::vector<std::wstring> folders, paths;
    for (size_t i = 0; i < inputs.size(); i++) {
        std::wstring folder = test_file_path((L"lang_hostile_" + std::to_wstring(i)).c_str());
        test_folder_remove(folder);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        std::wstring path = folder + L"\\" LANG_FILE_NAME;
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, inputs[i].bytes.data(), (DWORD)inputs[i].bytes.size(), &written, nullptr);
        CloseHandle(f);
        folders.push_back(folder);
        paths.push_back(path);
    }
    std::vector<hostile_outcome> out = hostile_run_cases("LangHostile.child", paths, CHILD_DEADLINE_MS);
    hostile_expect_passed(out, inputs);
    for (const std::wstring& folder : folders)
        test_folder_remove(folder);
}
