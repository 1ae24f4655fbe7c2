#include "runtime/lang.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/slot_ring.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/test_files.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// lang_table is allocated here by lang_table_ensure (no start-up runs in a
// test program); each test restores the entries it changed.

namespace {

// "YYYY-MM-DD HH:MM:SS.mmm: " in front of every debug line.
const size_t DEBUG_PREFIX = 25;

std::vector<std::string> debug_bodies(const log_capture& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        out.push_back(line.size() >= DEBUG_PREFIX ? line.substr(DEBUG_PREFIX) : "<short: " + line + ">");
    return out;
}

std::string newest_error_line()
{
    message_log* log = message_log_get();
    cs_enter(&log->lock);
    auto* r = (log_record*)slot_ring_prev(log->channels[LOG_CHANNEL_ERRORS], nullptr, nullptr);
    std::string text = r ? r->text : "";
    cs_leave(&log->lock);
    return text;
}

// Every byte but letters and digits as %XX, for the server's /text route.
std::string percent_encode(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (isalnum(c)) {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string narrow(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The address as the download thread takes it: a counted block it frees.
wchar_t* address_block(const std::wstring& address)
{
    auto* block = (wchar_t*)mem_alloc((address.size() + 1) * sizeof(wchar_t));
    memcpy(block, address.c_str(), (address.size() + 1) * sizeof(wchar_t));
    return block;
}

const char* entry(u32 id) { return g_core.lang_table[id]; }

class Lang : public testing::Test {
protected:
    static test_http_server server;

    static void SetUpTestSuite()
    {
        if (!g_message_log.channels)
            message_log_init(&g_message_log);
        test_http_server_start(&server);
    }
    static void TearDownTestSuite() { test_http_server_stop(&server); }

    std::wstring folder;
    std::wstring file;
    wchar_t* saved_folder = nullptr;
    u32 saved_switch = 0;
    std::vector<const char*> saved_table;

    void SetUp() override
    {
        static u32 serial;
        folder = test_file_path((L"lang_" + std::to_wstring(++serial)).c_str());
        CreateDirectoryW(folder.c_str(), nullptr);
        file = folder + L"\\kelvra_lang.ini";
        saved_folder = g_core.addon_folder;
        g_core.addon_folder = folder.data();
        saved_switch = g_core.settings.check_version3_lang;
        g_core.settings.check_version3_lang = 0;
        const char** table = lang_table_ensure();
        saved_table.assign(table, table + LANG_TABLE_SIZE);
    }

    void TearDown() override
    {
        memcpy(g_core.lang_table, saved_table.data(), LANG_TABLE_SIZE * sizeof(const char*));
        g_core.addon_folder = saved_folder;
        g_core.settings.check_version3_lang = saved_switch;
        DeleteFileW(file.c_str());
        RemoveDirectoryW(folder.c_str());
    }

    void write_file(const std::string& content)
    {
        HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, HANDLE_NONE);
        DWORD written = 0;
        WriteFile(f, content.data(), (DWORD)content.size(), &written, nullptr);
        CloseHandle(f);
        ASSERT_EQ(written, content.size());
    }

    std::string file_text() const
    {
        std::vector<u8> bytes = test_file_read(file.c_str());
        return std::string(bytes.begin(), bytes.end());
    }

    static std::wstring url(const std::wstring& path, u32 port = 0)
    {
        return test_http_url(&server, path, port);
    }
    static std::wstring text_url(const std::string& body)
    {
        std::string encoded = percent_encode(body);
        return url(L"/text?" + std::wstring(encoded.begin(), encoded.end()));
    }
};

test_http_server Lang::server;

} // namespace

TEST(lang, defaults_store_the_built_in_pointers)
{
    const char** table = lang_table_ensure();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(lang_table_ensure(), table) << "a second call keeps the table";
    lang_defaults();
    u32 unescaped = 0;
    for (u32 i = 0; i < lang_builtin_count; i++) {
        const lang_builtin& row = lang_builtin_texts[i];
        if (!strstr(row.text, "%%")) {
            EXPECT_EQ(table[row.id], row.text) << row.id;
            continue;
        }
        // A text written as a format is stored with "%%" as "%".
        std::string expected = row.text;
        for (size_t at; (at = expected.find("%%")) != std::string::npos;)
            expected.erase(at, 1);
        EXPECT_EQ(std::string(table[row.id]), expected) << row.id;
        unescaped++;
    }
    EXPECT_GE(unescaped, 1u) << "1117 holds \"90%%\"";
    EXPECT_STREQ(table[1117], "Damage since target dropped below 90% health");
    const char* stored = table[1117];
    lang_defaults();
    EXPECT_EQ(table[1117], stored) << "the copy is made once";
    EXPECT_EQ(table[0], nullptr);
    EXPECT_EQ(table[100], nullptr);
    EXPECT_EQ(table[128], nullptr);
    EXPECT_STREQ(table[LANG_ID_WVW], "WvW");
}

// Ids 1 to 1141 apply; 1142 and above are reported with their text and
// skipped; keys that are no number are no ids.
TEST_F(Lang, file_sets_ids_and_reports_out_of_range_ones)
{
    write_file("[lang]\r\n200=Eigene Werte\r\n5000=far away\r\n7=seven\r\n1141=last\r\n"
               "1142=one too far\r\nurl=http://127.0.0.1:1/x\r\nabc=word\r\n0=zero\r\n");
    const char* zero = entry(0);
    log_capture log;
    EXPECT_EQ(lang_load(0), 3u);
    EXPECT_STREQ(entry(200), "Eigene Werte");
    EXPECT_STREQ(entry(7), "seven");
    EXPECT_STREQ(entry(1141), "last");
    EXPECT_EQ(entry(0), zero);
    std::vector<std::string> lines = debug_bodies(log);
    ASSERT_EQ(lines.size(), 2u) << log.text();
    EXPECT_EQ(lines[0], "warning: out-of-range string id: 5000 (far away)");
    EXPECT_EQ(lines[1], "warning: out-of-range string id: 1142 (one too far)");
}

TEST_F(Lang, carets_become_line_breaks_and_long_texts_are_cut)
{
    struct row {
        u32 id;
        const char* value;
        const char* text;
    } rows[] = {
        {301, "first^second", "first\nsecond"},
        {302, "^^", "\n\n"},
        {303, "end^", "end\n"},
        {304, "no mark", "no mark"},
    };
    std::string content = "[lang]\r\n";
    for (const row& r : rows)
        content += std::to_string(r.id) + "=" + r.value + "\r\n";
    content += "305=" + std::string(400, 'x') + "\r\n";
    write_file(content);
    EXPECT_EQ(lang_load(1), 5u);
    for (const row& r : rows)
        EXPECT_STREQ(entry(r.id), r.text) << r.id;
    EXPECT_EQ(strlen(entry(305)), 383u);
}

// A file in UTF-16 (with its byte order mark) gives UTF-8 texts.
TEST_F(Lang, texts_are_converted_to_utf8)
{
    std::wstring content = L"\xFEFF[lang]\r\n610=D\x00E9tail \x00FC\x20AC\r\n";
    write_file(std::string((const char*)content.data(), content.size() * sizeof(wchar_t)));
    EXPECT_EQ(lang_load(1), 1u);
    EXPECT_STREQ(entry(610), "D\xC3\xA9tail \xC3\xBC\xE2\x82\xAC");
}

// The key names are read into one buffer of LANG_KEYS_CHARS; a key cut at
// its end ("10" of "1001") must not set another entry.
TEST_F(Lang, key_cut_at_the_end_of_the_name_buffer_is_dropped)
{
    // 1638 names of nine characters and their terminators fill 16380 of the
    // 16382 characters the list may take, leaving "10" of the last name.
    std::string content = "[lang]\r\n";
    for (u32 i = 0; i < 1638; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%08u", i);
        content += std::string(name) + "=v\r\n";
    }
    content += "1001=cut short\r\n";
    write_file(content);
    const char* ten = entry(10);
    EXPECT_EQ(lang_load(1), 0u);
    EXPECT_EQ(entry(10), ten);
}

TEST_F(Lang, missing_file_or_folder_applies_nothing)
{
    std::vector<const char*> before(g_core.lang_table, g_core.lang_table + LANG_TABLE_SIZE);
    EXPECT_EQ(lang_load(0), 0u);
    g_core.addon_folder = nullptr;
    EXPECT_EQ(lang_load(0), 0u);
    std::wstring deep(300, L'a');
    g_core.addon_folder = deep.data();
    EXPECT_EQ(lang_load(0), 0u) << "a path longer than the limit is not cut short";
    EXPECT_TRUE(std::equal(before.begin(), before.end(), g_core.lang_table));
}

// Nothing is downloaded with the switch off, without an address, or on the
// reload after a download.
TEST_F(Lang, no_download_without_switch_url_or_on_reload)
{
    struct row {
        u32 on;
        u32 no_download;
        const char* url_line;
    } rows[] = {
        {0, 0, "url=http://127.0.0.1:1/lang\r\n"},
        {1, 0, ""},
        {1, 0, "url=\r\n"},
        {1, 1, "url=http://127.0.0.1:1/lang\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.url_line);
        write_file(std::string("[lang]\r\n200=x\r\n") + r.url_line);
        g_core.settings.check_version3_lang = r.on;
        u32 starts = lang_download_starts();
        EXPECT_EQ(lang_load(r.no_download), 1u);
        EXPECT_EQ(lang_download_starts(), starts);
    }
}

// With the switch on, loading starts the download on its own thread; the
// answer replaces the file and is applied.
TEST_F(Lang, load_starts_the_download_which_replaces_and_applies_the_file)
{
    ASSERT_NE(server.port, 0u) << "the loopback HTTP server did not start";
    std::string fresh = "[lang]\r\n200=fetched\r\n";
    write_file("[lang]\r\n200=old\r\nurl=" + narrow(text_url(fresh)) + "\r\n");
    g_core.settings.check_version3_lang = 1;
    u32 starts = lang_download_starts();
    EXPECT_EQ(lang_load(0), 1u);
    EXPECT_EQ(lang_download_starts(), starts + 1);
    wait_until([] { return strcmp(entry(200), "fetched") == 0; });
    EXPECT_STREQ(entry(200), "fetched");
    EXPECT_EQ(file_text(), fresh);
    EXPECT_EQ(lang_download_starts(), starts + 1) << "the reload does not download again";
}

TEST_F(Lang, answer_200_replaces_the_file_and_is_applied_without_another_download)
{
    ASSERT_NE(server.port, 0u) << "the loopback HTTP server did not start";
    std::string fresh = "[lang]\r\n200=new text\r\n201=two^lines\r\nurl=" +
                        narrow(url(L"/missing")) + "\r\n";
    write_file("[lang]\r\n200=old\r\n");
    g_core.settings.check_version3_lang = 1;
    u32 starts = lang_download_starts();
    log_capture log;
    EXPECT_EQ(lang_download_thread(address_block(text_url(fresh))), 2u);
    EXPECT_EQ(file_text(), fresh);
    EXPECT_STREQ(entry(200), "new text");
    EXPECT_STREQ(entry(201), "two\nlines");
    EXPECT_EQ(lang_download_starts(), starts);
    EXPECT_EQ(log.text(), "");
}

// Every failed download is reported in the debug log and on the errors
// channel, and the file as it was is applied again.
TEST_F(Lang, failed_downloads_are_reported_and_the_file_applied_again)
{
    ASSERT_NE(server.port, 0u) << "the loopback HTTP server did not start";
    struct row {
        std::wstring address;
        std::string reason; // what follows "failed to get translation update from server: "
    } rows[] = {
        {url(L"/missing"), "HTTP response 404"},
        {url(L"/x", server.closed_port), "error 12029 ("},
        {text_url(""), "invalid data or response"},
    };
    const std::string old = "[lang]\r\n200=old\r\n";
    const std::string head = "failed to get translation update from server: ";
    for (const row& r : rows) {
        SCOPED_TRACE(r.reason);
        write_file(old);
        g_core.lang_table[200] = "changed";
        log_capture log;
        EXPECT_EQ(lang_download_thread(address_block(r.address)), 1u);
        EXPECT_STREQ(entry(200), "old");
        EXPECT_EQ(file_text(), old);
        std::vector<std::string> lines = debug_bodies(log);
        ASSERT_EQ(lines.size(), 1u) << log.text();
        std::string debug_expected = "warning: " + head + r.reason;
        std::string channel_expected = "<c=#FFFF60>warning</c>: " + head + r.reason;
        std::string channel = newest_error_line();
        if (r.reason.back() == '(') {
            // The WinHTTP message follows in brackets.
            EXPECT_EQ(lines[0].compare(0, debug_expected.size(), debug_expected), 0) << lines[0];
            EXPECT_EQ(lines[0].back(), ')');
            EXPECT_GT(lines[0].size(), debug_expected.size() + 1);
            EXPECT_EQ(channel.compare(0, channel_expected.size(), channel_expected), 0) << channel;
        } else {
            EXPECT_EQ(lines[0], debug_expected);
            EXPECT_EQ(channel, channel_expected);
        }
    }
}

// The file is always written in the add-on folder; when it cannot be made
// there, that is reported with the path and nothing is applied.
TEST_F(Lang, file_that_cannot_be_created_is_reported)
{
    ASSERT_NE(server.port, 0u) << "the loopback HTTP server did not start";
    std::wstring missing = folder + L"\\absent";
    g_core.addon_folder = missing.data();
    log_capture log;
    EXPECT_EQ(lang_download_thread(address_block(text_url("[lang]\r\n200=new\r\n"))), 0u);
    std::string path = narrow(missing + L"\\kelvra_lang.ini");
    // The code is the system's for a folder that is not there.
    std::string text = "failed to create translation file \"" + path + "\": error ";
    std::vector<std::string> lines = debug_bodies(log);
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_EQ(lines[0].compare(0, text.size() + 9, "warning: " + text), 0) << lines[0];
    EXPECT_NE(lines[0].find(" ("), std::string::npos) << lines[0];
    EXPECT_EQ(newest_error_line().compare(0, text.size() + 24, "<c=#FFFF60>warning</c>: " + text), 0)
        << newest_error_line();
    EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---- the file's format ------------------------------------------------------------

TEST(lang_file, a_download_is_a_language_file_only_with_its_header)
{
    auto wide = [](const std::wstring& text, bool bom) {
        std::string bytes = bom ? std::string("\xFF\xFE", 2) : std::string();
        for (wchar_t c : text) {
            bytes += (char)(c & 0xFF);
            bytes += (char)(c >> 8);
        }
        return bytes;
    };
    struct row {
        std::string body;
        bool valid;
        const char* why;
    } rows[] = {
        {"[lang]\r\n200=x\r\n", true, "ANSI"},
        {"\xEF\xBB\xBF[lang]\n200=\xC3\xA9", true, "UTF-8 with its mark"},
        {"; a comment\r\n  [LANG]  \r\n", true, "a later line, other case, blanks"},
        {"[lang]", true, "the header alone"},
        {wide(L"[lang]\r\n200=\x00E9\r\n", true), true, "UTF-16LE after its mark"},
        {wide(L"[lang]\r\n", false), false, "UTF-16 without its mark"},
        {"<html><body>maintenance</body></html>", false, "an error page"},
        {"[language]\r\n", false, "another section"},
        {"x[lang]\r\n", false, "not at a line's start"},
        {"[lang", false, "cut short"},
        {"", false, "empty"},
    };
    for (const row& r : rows)
        EXPECT_EQ(lang_file_valid((const u8*)r.body.data(), (u32)r.body.size()), r.valid) << r.why;
}

TEST(lang_file, texts_are_never_formats)
{
    struct row {
        const char* in;
        const char* out;
    } rows[] = {
        {"90%% health", "90% health"}, {"%%%%", "%%"}, {"50%", "50%"}, {"%s %d", "%s %d"}, {"%%%", "%%"}, {"", ""},
    };
    for (const row& r : rows) {
        char text[32];
        snprintf(text, sizeof text, "%s", r.in);
        EXPECT_EQ(lang_text_unescape(text), strlen(r.out)) << r.in;
        EXPECT_STREQ(text, r.out) << r.in;
    }
}

TEST_F(Lang, loaded_texts_are_unescaped_too)
{
    write_file("[lang]\r\n1117=unter 90%% Leben^neu\r\n");
    EXPECT_EQ(lang_load(1), 1u);
    EXPECT_STREQ(entry(1117), "unter 90% Leben\nneu");
}

// ---- downloads over HTTPS ----------------------------------------------------------

namespace {

// The language file's folder holds only these names (no temporary file).
std::vector<std::wstring> folder_names(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

class LangHttps : public Lang {
protected:
    static test_http_server trusted;
    static test_http_server untrusted;
    static void SetUpTestSuite()
    {
        Lang::SetUpTestSuite();
        test_http_server_start(&trusted, TLS_TRUSTED);
        test_http_server_start(&untrusted, TLS_UNTRUSTED);
    }
    static void TearDownTestSuite()
    {
        test_http_server_stop(&trusted);
        test_http_server_stop(&untrusted);
        Lang::TearDownTestSuite();
    }
    static std::wstring https_text(const test_http_server* s, const std::string& body)
    {
        std::string encoded = percent_encode(body);
        return test_https_address(s, L"/text?" + std::wstring(encoded.begin(), encoded.end()));
    }
};

test_http_server LangHttps::trusted;
test_http_server LangHttps::untrusted;

} // namespace

// The address in the file has no scheme: it is fetched over HTTPS from the
// loopback server with the fixture's certificate, written over the file and
// applied, and the reload downloads nothing more.
TEST_F(LangHttps, a_scheme_less_address_is_fetched_over_https)
{
    ASSERT_NE(trusted.port, 0u) << "the loopback HTTPS server did not start (https_ca fixture)";
    std::string fresh = "[lang]\r\n200=sicher\r\n";
    write_file("[lang]\r\n200=old\r\nurl=" + narrow(https_text(&trusted, fresh)) + "\r\n");
    g_core.settings.check_version3_lang = 1;
    u32 starts = lang_download_starts();
    log_capture log;
    EXPECT_EQ(lang_load(0), 1u);
    EXPECT_EQ(lang_download_starts(), starts + 1);
    EXPECT_TRUE(wait_until([] { return strcmp(entry(200), "sicher") == 0; })) << log.text();
    EXPECT_EQ(file_text(), fresh);
    EXPECT_EQ(folder_names(folder), std::vector<std::wstring>{L"kelvra_lang.ini"}) << "no temporary file stays";
    EXPECT_EQ(lang_download_starts(), starts + 1) << "the reload does not download again";
    EXPECT_EQ(log.text(), "");
}

// Whatever goes wrong, the old file stays as it was and is applied again,
// the warning names the cause, no temporary file stays and nothing is
// downloaded a second time.
TEST_F(LangHttps, failures_keep_the_old_file)
{
    ASSERT_NE(trusted.port, 0u) << "the loopback HTTPS server did not start (https_ca fixture)";
    ASSERT_NE(untrusted.port, 0u);
    const std::string head = "failed to get translation update from server: ";
    struct row {
        const char* why;
        std::wstring address;
        std::string warning;      // what follows "warning: "; a prefix when it ends in "("
        bool held;                // the file is held open, not shared: it cannot be replaced
    } rows[] = {
        {"200 without the header", https_text(&trusted, "<html>busy</html>"), head + "invalid data or response", false},
        {"404", test_https_address(&trusted, L"/missing"), head + "HTTP response 404", false},
        {"untrusted certificate", https_text(&untrusted, "[lang]\r\n200=evil\r\n"), head + "error ", false},
        {"target that cannot be replaced", https_text(&trusted, "[lang]\r\n200=new\r\n"),
         "failed to create translation file \"" + narrow(file) + "\": error ", true},
    };
    const std::string old = "[lang]\r\n200=old\r\n";
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        write_file(old);
        HANDLE held = r.held ? CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr)
                             : HANDLE_NONE;
        g_core.lang_table[200] = "changed";
        g_core.settings.check_version3_lang = 1;
        u32 starts = lang_download_starts();
        log_capture log;
        EXPECT_EQ(lang_download_thread(address_block(r.address)), 1u);
        if (held != HANDLE_NONE)
            CloseHandle(held);
        EXPECT_STREQ(entry(200), "old");
        EXPECT_EQ(file_text(), old);
        EXPECT_EQ(folder_names(folder), std::vector<std::wstring>{L"kelvra_lang.ini"});
        EXPECT_EQ(lang_download_starts(), starts);
        std::vector<std::string> lines = debug_bodies(log);
        ASSERT_EQ(lines.size(), 1u) << log.text();
        std::string expected = "warning: " + r.warning;
        EXPECT_EQ(lines[0].compare(0, expected.size(), expected), 0) << lines[0];
        std::string channel = "<c=#FFFF60>warning</c>: " + r.warning;
        EXPECT_EQ(newest_error_line().compare(0, channel.size(), channel), 0) << newest_error_line();
        if (r.address.find(std::to_wstring(untrusted.port)) != std::wstring::npos) {
            // A refused certificate is a failure of the secure channel (Wine
            // and Windows name it with one of these).
            u32 code = (u32)strtoul(lines[0].c_str() + expected.size(), nullptr, 10);
            EXPECT_TRUE(code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
                        code == ERROR_WINHTTP_SECURE_INVALID_CA)
                << lines[0];
        }
    }
}

// The key list is walked to its end: an empty name ("=text") does not end
// it, and only keys of digits alone are string ids.
TEST_F(Lang, every_key_after_an_empty_name_counts_and_only_whole_numbers_are_ids)
{
    const char* twelve = entry(12);
    const char* signed_id = entry(203);
    write_file("[lang]\r\n200=before\r\n=no name\r\n201=after\r\n12abc=not twelve\r\n0202=leading zero\r\n"
               "+203=signed\r\n=\r\n204=last\r\n");
    EXPECT_EQ(lang_load(1), 4u);
    EXPECT_STREQ(entry(200), "before");
    EXPECT_STREQ(entry(201), "after");
    EXPECT_STREQ(entry(202), "leading zero");
    EXPECT_STREQ(entry(204), "last");
    EXPECT_EQ(entry(12), twelve) << "\"12abc\" names no id";
    EXPECT_EQ(entry(203), signed_id) << "\"+203\" names no id";

    struct row {
        const wchar_t* key;
        bool id;
        u32 value;
    } rows[] = {
        {L"12", true, 12},        {L"0012", true, 12},   {L"1141", true, 1141}, {L"12abc", false, 0},
        {L"abc", false, 0},       {L"url", false, 0},    {L"", false, 0},       {L"0", false, 0},
        {L"+12", false, 0},       {L"-12", false, 0},    {L"12 ", false, 0},    {L"1 2", false, 0},
        {L"4294967295", true, 0xFFFFFFFFu}, {L"99999999999999999999", true, 0xFFFFFFFFu},
    };
    for (const row& r : rows) {
        u32 id = 7;
        EXPECT_EQ(lang_key_id(r.key, &id), r.id) << testing::PrintToString(std::wstring(r.key));
        if (r.id)
            EXPECT_EQ(id, r.value) << testing::PrintToString(std::wstring(r.key));
    }
}

// What is downloaded is stored so that the profile functions read it in
// its own encoding: UTF-8 (with or without its mark) as UTF-16LE after the
// mark; UTF-16LE, plain ASCII and 8-bit text that is no UTF-8 as they came.
TEST_F(Lang, a_download_is_stored_so_that_it_reads_back_in_its_encoding)
{
    ASSERT_NE(server.port, 0u) << "the loopback HTTP server did not start";
    std::wstring wide_body = L"\xFEFF[lang]\r\n610=D\x00E9tail \x20AC\r\n";
    struct row {
        std::string body;
        const char* text;     // entry 610 afterwards (UTF-8); null: not looked at
        bool stored_as_utf16; // the file is the body in UTF-16LE after its mark
        const char* why;
    } rows[] = {
        {"[lang]\r\n610=D\xC3\xA9tail \xE2\x82\xAC\r\n", "D\xC3\xA9tail \xE2\x82\xAC", true, "UTF-8 without its mark"},
        {"\xEF\xBB\xBF[lang]\r\n610=D\xC3\xA9tail \xE2\x82\xAC\r\n", "D\xC3\xA9tail \xE2\x82\xAC", true,
         "UTF-8 with its mark"},
        {std::string((const char*)wide_body.data(), wide_body.size() * sizeof(wchar_t)), "D\xC3\xA9tail \xE2\x82\xAC",
         false, "UTF-16LE"},
        {"[lang]\r\n610=plain\r\n", "plain", false, "ASCII"},
        // Read in the ANSI code page, whatever that is here: only how it is
        // stored is looked at.
        {"[lang]\r\n610=D\xE9tail\r\n", nullptr, false, "8-bit text that is no UTF-8"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        write_file("[lang]\r\n610=old\r\n");
        EXPECT_EQ(lang_download_thread(address_block(text_url(r.body))), 1u);
        if (r.text)
            EXPECT_STREQ(entry(610), r.text);
        std::string stored = file_text();
        if (r.stored_as_utf16) {
            std::string utf8 = r.body.compare(0, 3, "\xEF\xBB\xBF") ? r.body : r.body.substr(3);
            int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
            std::wstring wide(n, L'\0');
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), wide.data(), n);
            EXPECT_EQ(stored, "\xFF\xFE" + std::string((const char*)wide.data(), wide.size() * sizeof(wchar_t)));
        } else {
            EXPECT_EQ(stored, r.body);
        }
    }
}
