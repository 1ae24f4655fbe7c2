// An extension's update before it starts, over the loopback HTTPS server of
// the https_ca fixture: the address it gives, what the server answers, and
// what becomes of the DLL on disk and of the load.
#include "extension_fixture.h"
#include "support/http_server.h"
#include "support/pe_damage.h"

using namespace ext_test;

namespace {

// One server each for a trusted certificate, an untrusted one and no TLS. They run for the whole
// suite, so their request lists grow from test to test; the tests look at the last request or at
// the difference between two counts.
test_http_server secure, untrusted, plain;

// The coloured prefix of a warning in the error channel. The debug output carries the same
// warnings behind a plain "warning: ".
const char W[] = "<c=#FFFF60>warning</c>: ";

struct extension_update : extension_test {
    static void SetUpTestSuite()
    {
        test_http_server_start(&secure, TLS_TRUSTED);
        test_http_server_start(&untrusted, TLS_UNTRUSTED);
        test_http_server_start(&plain);
    }
    static void TearDownTestSuite()
    {
        test_http_server_stop(&secure);
        test_http_server_stop(&untrusted);
        test_http_server_stop(&plain);
    }

    std::wstring dll;
    std::string dll8;
    void SetUp() override
    {
        // The base set-up comes first because place below needs the folder to be ready.
        extension_test::SetUp();
        // A port of 0 means that a server did not start. Checking it for each test reports that
        // cause directly, not as a puzzling failed download later.
        ASSERT_NE(secure.port, 0u) << "the HTTPS server of the https_ca fixture";
        ASSERT_NE(untrusted.port, 0u);
        ASSERT_NE(plain.port, 0u);
        g_core.settings.check_version3_ext = 1;
        // Each test begins with a fresh v1 copy under this name, since a successful update
        // overwrites the file.
        dll = place(folder, L"recorder.dll", L"kelvra_recorder.dll");
        dll8 = utf8(dll);
    }
    void TearDown() override
    {
        extension_test::TearDown();
    }

    // The v1 copy offers this update address.
    void offer(const std::wstring& address) { side_file(dll, {{L"update_url", address}}); }
    std::wstring served(const wchar_t* built_dll) { return test_http_file_path(built(built_dll).c_str()); }
    // How many requests for the path the server has had so far.
    u32 requests_for(const test_http_server* s, const std::wstring& path)
    {
        std::string wanted = utf8(path);
        u32 n = 0;
        // A request line is the path, a tab and the user agent, and the comparison covers the part
        // before the tab. For "/x.dll\tagent" the tab is at 6, so "/x.dll" is compared whole, and
        // a longer path with the same beginning does not count.
        for (const std::string& line : test_http_requests(s))
            n += line.compare(0, line.find('\t'), wanted) == 0;
        return n;
    }
    // The build text of the copy the load left in slot 0.
    std::string loaded_build() { return slot_at(0)->loaded == 1 ? slot_at(0)->build : "(none)"; }
    // Matches the text anywhere in a line and keeps the order of the output, so element 0 is the
    // earliest match.
    std::vector<std::string> lines_with(const char* text)
    {
        std::vector<std::string> out;
        for (const std::string& line : debug_lines())
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }
};

TEST_F(extension_update, a_newer_copy_replaces_the_dll_and_is_what_loads)
{
    std::wstring path = served(L"recorder_v2.dll");
    offer(test_https_address(&secure, path));
    ASSERT_EQ(load_file(dll), 0u);
    std::vector<std::string> requests = test_http_requests(&secure);
    ASSERT_FALSE(requests.empty());
    // The last request is examined because earlier tests may have left theirs in the same list.
    EXPECT_EQ(requests.back(), utf8(path) + "\t20240627.211006-541-x64") << "the build string is the user agent";
    EXPECT_EQ(lines_with("extensions: retrieved update for").size(), 1u);
    EXPECT_EQ(lines_with("extensions: retrieved update for")[0], "extensions: retrieved update for \"" + dll8 + "\"");
    EXPECT_EQ(loaded_build(), "v2");
    EXPECT_EQ(test_file_read(dll.c_str()), test_file_read(built(L"recorder_v2.dll").c_str())) << "v2 on disk";
    EXPECT_EQ(GetFileAttributesW((dll + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES) << "moved, not copied";
    u32 v1_inits = 0, v2_inits = 0;
    // The conditional picks which counter to increment: strcmp gives 0 for "v2", so any other
    // build text counts as v1.
    for (const recorder_record& r : recorded(REC_INIT))
        (strcmp(r.build, "v2") ? v1_inits : v2_inits)++;
    EXPECT_EQ(v2_inits, 1u) << "v2 started once";
    EXPECT_EQ(v1_inits, 0u) << "v1 never started";
    // The address is asked of the v1 copy although its init never ran, so the question comes
    // before the start. A second record would mean that the new copy had been asked too, which
    // could lead to a chain of updates.
    EXPECT_EQ(recorded(REC_UPDATE_URL).size(), 1u) << "v2 is not asked again";
    EXPECT_TRUE(fake_log_lines(LOG_CHANNEL_ERRORS).empty());
}

TEST_F(extension_update, a_download_without_the_update_export_stays_beside_the_old_dll)
{
    offer(test_https_address(&secure, served(L"kelvra_noinit.dll")));
    // Read before the load, so that the comparison afterwards is against the bytes as they were
    // before the update attempt.
    std::vector<u8> old = test_file_read(dll.c_str());
    ASSERT_EQ(load_file(dll), 0u);
    EXPECT_EQ(loaded_build(), "v1");
    EXPECT_EQ(test_file_read(dll.c_str()), old);
    // The download is compared in full with the served file: the refusal concerns its missing
    // export, not a broken transfer.
    EXPECT_EQ(test_file_read((dll + L".tmp").c_str()), test_file_read(built(L"kelvra_noinit.dll").c_str()))
        << "the download stays";
    std::vector<std::string> lines = lines_with("missing update export");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "warning: failed to retrieve \"" + dll8 + "\", missing update export");
    std::vector<std::string> errors = fake_log_lines(LOG_CHANNEL_ERRORS);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::string(W) + "failed to retrieve \"" + dll8 + "\", missing update export");
}

TEST_F(extension_update, a_download_whose_import_tables_lie_outside_the_file_never_takes_the_dll_name)
{
    // A v2 whose import directory claims more than the file holds: a
    // damage the system loader under Wine happens to survive, so that
    // without the check the copy would be moved in place and start.
    std::vector<u8> bytes = test_file_read(built(L"recorder_v2.dll").c_str());
    ASSERT_FALSE(bytes.empty());
    // The layout points into the bytes buffer, so the write through l.nt changes what is saved
    // below. The vector must not be resized in between, or the pointer would dangle.
    pe_damage_layout l = pe_damage_layout_of(bytes);
    ASSERT_NE(l.nt, nullptr);
    // 0x7FFFFFFF is 2147483647 bytes, far beyond the length of the file, so the directory cannot
    // end inside it wherever it starts.
    l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].Size = 0x7FFFFFFF;
    std::wstring damaged = test_file_write(L"damaged_update.dll", bytes.data(), bytes.size());
    ASSERT_FALSE(damaged.empty());
    offer(test_https_address(&secure, test_http_file_path(damaged.c_str())));
    std::vector<u8> old = test_file_read(dll.c_str());
    ASSERT_EQ(load_file(dll), 0u);
    EXPECT_EQ(loaded_build(), "v1");
    EXPECT_EQ(test_file_read(dll.c_str()), old) << "the old DLL stays under its name";
    std::string temporary8 = dll8 + ".tmp";
    std::vector<std::string> lines = lines_with("import directory outside the file");
    ASSERT_EQ(lines.size(), 1u);
    // The warning names the temporary file, which shows that the check runs before the move. The
    // two outputs word it differently: the debug line puts a colon before the cause, the error
    // channel ", reason: ".
    EXPECT_EQ(lines[0], "warning: failed to load \"" + temporary8 + "\": import directory outside the file");
    std::vector<std::string> errors = fake_log_lines(LOG_CHANNEL_ERRORS);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::string(W) + "failed to load \"" + temporary8 + "\", reason: import directory outside the file");
    // The refused download stays on disk after the load, so the test removes it along with the
    // damaged source file.
    DeleteFileW((dll + L".tmp").c_str());
    DeleteFileW(damaged.c_str());
}

TEST_F(extension_update, a_refused_answer_or_certificate_leaves_the_old_dll_to_load)
{
    // The first row fails in the HTTP answer, the second in the TLS connection before any file is
    // sent. Each text begins with the quote that closes the address, so the first expected line
    // ends in /missing": HTTP response 404.
    struct row {
        std::wstring address;
        std::string debug;   // the start of the one warning
    } rows[] = {
        {test_https_address(&secure, L"/missing"), "\": HTTP response 404"},
        {test_https_address(&untrusted, served(L"recorder_v2.dll")), "\": error 12157 ("},
    };
    std::vector<u8> old = test_file_read(dll.c_str());
    for (const row& r : rows) {
        SCOPED_TRACE(utf8(r.address));
        // Both steps separate the rows. An emptied table lets the next load take slot 0, where
        // loaded_build looks, and the mark keeps the warning of the previous row out of the error
        // count.
        table_clear();
        fake_log_mark();
        size_t before = debug_lines().size();
        offer(r.address);
        ASSERT_EQ(load_file(dll), 0u);
        EXPECT_EQ(loaded_build(), "v1");
        EXPECT_EQ(test_file_read(dll.c_str()), old);
        std::vector<std::string> lines = debug_lines();
        // At least two new lines are due, and the first must be the warning: the failed retrieval
        // is reported before the old DLL goes on to load.
        ASSERT_GE(lines.size(), before + 2);
        std::string expected = "warning: failed to retrieve extension \"" + utf8(r.address) + r.debug;
        // Just the beginning is compared, because the message text behind the error number comes
        // from the system and can differ between machines.
        EXPECT_EQ(lines[before].compare(0, expected.size(), expected), 0) << lines[before];
        std::vector<std::string> errors = fake_log_lines(LOG_CHANNEL_ERRORS);
        ASSERT_EQ(errors.size(), 1u);
        std::string twin = std::string(W) + "failed to retrieve extension \"" + utf8(r.address) + r.debug;
        EXPECT_EQ(errors[0].compare(0, twin.size(), twin), 0) << errors[0];
    }
}

TEST_F(extension_update, an_address_with_another_scheme_is_never_fetched)
{
    std::wstring path = served(L"recorder_v2.dll");
    // Other tests fetch this same path from the secure server, so the counts are taken first and
    // compared as differences.
    u32 plain_before = requests_for(&plain, path), secure_before = requests_for(&secure, path);
    // Both addresses lead to a running server that has the file. The ftp one uses the port of the
    // HTTPS server, so code that ignored the scheme would probably leave a trace in a request list
    // or in the loaded build.
    for (const std::wstring& address : {test_http_url(&plain, path), L"ftp://localhost:" + std::to_wstring(secure.port) + path}) {
        SCOPED_TRACE(utf8(address));
        table_clear();
        offer(address);
        ASSERT_EQ(load_file(dll), 0u);
        EXPECT_EQ(loaded_build(), "v1");
    }
    EXPECT_EQ(requests_for(&plain, path), plain_before) << "no request reached the plain server";
    EXPECT_EQ(requests_for(&secure, path), secure_before);
    // "retrieve" matches the success line as well as the failure warning, so its absence shows
    // that such an address is passed over without a message.
    EXPECT_TRUE(lines_with("retrieve").empty());
    // Upper-case "HTTPS://" is HTTPS all the same.
    table_clear();
    // This case comes last because it succeeds: afterwards the file on disk is v2 and no longer
    // the v1 copy the loop relies on.
    offer(L"HTTPS://localhost:" + std::to_wstring(secure.port) + path);
    ASSERT_EQ(load_file(dll), 0u);
    EXPECT_EQ(loaded_build(), "v2");
    EXPECT_EQ(requests_for(&secure, path), secure_before + 1);
}

TEST_F(extension_update, a_dll_that_cannot_be_replaced_stays_and_loads)
{
    offer(test_https_address(&secure, served(L"recorder_v2.dll")));
    std::vector<u8> old = test_file_read(dll.c_str());
    // Open without delete sharing: the move over it must fail.
    HANDLE held = CreateFileW(dll.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_EQ(load_file(dll), 0u);
    CloseHandle(held);
    EXPECT_EQ(loaded_build(), "v1");
    EXPECT_EQ(test_file_read(dll.c_str()), old) << "never deleted, never half replaced";
    // Unlike a download refused for its missing export, which is left beside the DLL, this one is
    // removed when the move fails.
    EXPECT_EQ(GetFileAttributesW((dll + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES) << "the download is deleted";
    std::vector<std::string> lines = lines_with("manual update required");
    ASSERT_EQ(lines.size(), 1u);
    // Error 5 is access denied. The system's text in the parentheses is skipped by checking the
    // start of the line here and the closing part separately below.
    std::string expected = "warning: failed to replace \"" + dll8 + "\": error 5 (";
    EXPECT_EQ(lines[0].compare(0, expected.size(), expected), 0) << lines[0];
    EXPECT_NE(lines[0].find("). manual update required"), std::string::npos);
}

TEST_F(extension_update, a_replaced_dll_that_does_not_load_again_is_code_7)
{
    // This DLL passes the checks on the download and takes the old one's name; the failure appears
    // when the system loader looks for the module it imports. By then v1 has been replaced, so
    // there is nothing to fall back to.
    offer(test_https_address(&secure, served(L"kelvra_missing_import.dll")));
    EXPECT_EQ(load_file(dll), (u32)EXTENSION_NOT_LOADED);
    EXPECT_EQ(lines_with("extensions: retrieved update for").size(), 1u);
    std::vector<std::string> lines = lines_with("warning: failed to load");
    ASSERT_EQ(lines.size(), 1u);
    // Error 126 is the loader's "module not found". It concerns the missing import, although the
    // message names the DLL that was being loaded.
    std::string expected = "warning: failed to load \"" + dll8 + "\": error 126 (";
    EXPECT_EQ(lines[0].compare(0, expected.size(), expected), 0) << lines[0];
    // The failed load must leave no half-filled slot behind, and the empty init list below shows
    // that neither the old nor the new copy started.
    EXPECT_EQ(slot_at(0)->size, 0u);
    EXPECT_TRUE(recorded(REC_INIT).empty());
}

} // namespace
