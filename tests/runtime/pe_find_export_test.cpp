// pe_find_export reads a file's export directory without loading it.
#include "runtime/pe_file.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs pe_find_export over whole, cut, non-PE, empty and missing files, and over one that another
// handle holds open for writing. The damaged files are made from the bytes of a real DLL next to
// the test executable, so that DLL has to be there before either test runs. A table pairs each
// path and name with the expected result and, for failures, the expected last error.
std::wstring beside_tests(const wchar_t* name)
{
    std::wstring self = test_own_executable();
    return self.substr(0, self.rfind(L'\\') + 1) + name;
}

std::wstring system_file(const wchar_t* name)
{
    wchar_t dir[MAX_PATH];
    GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir) + L"\\" + name;
}

TEST(pe_find_export, finds_exports_by_whole_name_and_tells_why_it_did_not)
{
    std::wstring dll = beside_tests(L"kelvra_test.dll");
    std::vector<u8> bytes = test_file_read(dll.c_str());
    // The cuts below read 1024 and 4096 bytes from this buffer, so it must be longer than both; at
    // exactly 4096, headers.dll would be the whole file.
    ASSERT_GT(bytes.size(), 4096u);
    std::wstring truncated = test_file_write(L"truncated.dll", bytes.data(), 1024);
    std::wstring text = test_file_write(L"text.dll", "just text", 9);
    std::wstring empty = test_file_write(L"empty.dll", "", 0);
    // The headers whole, the export directory's section cut off.
    std::wstring headers = test_file_write(L"headers.dll", bytes.data(), 4096);
    struct export_case {
        std::wstring path;
        const char* name;
        bool found;
        DWORD error;
    } cases[] = {
        {dll, "c_closeandupdate", true, 0},
        {dll, "c_exceptionerrormsg", true, 0},
        {dll, "c_closeandupdat", false, ERROR_PROC_NOT_FOUND},   // a prefix is not the name
        {dll, "c_closeandupdateWX", false, ERROR_PROC_NOT_FOUND},
        {system_file(L"kernel32.dll"), "GetProcAddress", true, 0},
        {system_file(L"kernel32.dll"), "c_closeandupdate", false, ERROR_PROC_NOT_FOUND},
        {test_own_executable(), "c_closeandupdate", false, ERROR_PROC_NOT_FOUND}, // no exports
        {truncated, "c_closeandupdate", false, ERROR_BAD_EXE_FORMAT},
        {headers, "c_closeandupdate", false, ERROR_BAD_EXE_FORMAT},
        {text, "c_closeandupdate", false, ERROR_BAD_EXE_FORMAT},
        {empty, "c_closeandupdate", false, ERROR_BAD_EXE_FORMAT},
        {test_file_path(L"missing.dll"), "c_closeandupdate", false, ERROR_FILE_NOT_FOUND},
    };
    for (const export_case& c : cases) {
        // Several rows in succession expect the same error, so a code left over from the row
        // before could pass for this one's.
        SetLastError(0);
        EXPECT_EQ(pe_find_export(c.path.c_str(), c.name), c.found) << c.name << " " << c.path;
        // A found row's 0 is not compared; the last error is checked only after a failure.
        if (!c.found) {
            EXPECT_EQ(GetLastError(), c.error) << c.name << " " << c.path;
        }
    }
    for (const std::wstring& p : {truncated, text, empty, headers})
        DeleteFileW(p.c_str());
}

TEST(pe_find_export, a_file_held_open_for_writing_is_read_all_the_same)
{
    std::wstring dll = beside_tests(L"kelvra_test.dll");
    std::vector<u8> bytes = test_file_read(dll.c_str());
    std::wstring copy = test_file_write(L"held.dll", bytes.data(), bytes.size());
    // This handle has write access, so a second open succeeds only if it shares writing too.
    HANDLE held = CreateFileW(copy.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(pe_find_export(copy.c_str(), "c_closeandupdate"));
    // The handle does not share deletion, so DeleteFileW would fail while it is open.
    CloseHandle(held);
    DeleteFileW(copy.c_str());
}

} // namespace
