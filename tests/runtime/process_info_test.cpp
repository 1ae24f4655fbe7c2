#include "runtime/process_info.h"
#include "runtime/core.h"
#include "support/log_capture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

TEST(process_info, elevation_agrees_with_membership_of_the_administrators_group)
{
    // Only an elevated token counts the administrators group as enabled, so
    // membership is an independent witness of elevation.
    SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                         DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins));
    BOOL member = FALSE;
    ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    FreeSid(admins);
    EXPECT_EQ(process_is_elevated(), member ? 1u : 0u);
}

// A hidden top-level window of this process, so that the system always has
// at least one window that belongs to someone else than the searched process.
struct test_window {
    HWND window = nullptr;
    test_window()
    {
        WNDCLASSW cls = {};
        cls.lpfnWndProc = DefWindowProcW;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = L"kelvra_test_window";
        RegisterClassW(&cls);
        window = CreateWindowExW(0, cls.lpszClassName, L"test", WS_OVERLAPPED, 0, 0, 64, 64,
                                 nullptr, nullptr, cls.hInstance, nullptr);
    }
    ~test_window()
    {
        DestroyWindow(window);
        UnregisterClassW(L"kelvra_test_window", GetModuleHandleW(nullptr));
    }
};

TEST(process_info, a_window_this_process_creates_is_found)
{
    test_window own;
    ASSERT_NE(own.window, nullptr);
    HWND found = find_process_window(GetCurrentProcessId());
    ASSERT_NE(found, nullptr);
    DWORD owner = 0;
    GetWindowThreadProcessId(found, &owner);
    EXPECT_EQ(owner, GetCurrentProcessId());
    EXPECT_EQ(found, own.window) << "the newest window is first in enumeration order";
}

TEST(process_info, a_process_without_windows_has_no_window)
{
    test_window other;
    ASSERT_NE(other.window, nullptr);
    // A process created suspended has not run a single instruction of its own.
    std::wstring own = test_own_executable();
    std::wstring command = L"\"" + own + L"\" --gtest_list_tests";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    ASSERT_TRUE(CreateProcessW(own.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, nullptr, &startup, &child));
    EXPECT_EQ(find_process_window(child.dwProcessId), nullptr);
    TerminateProcess(child.hProcess, 0);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Nor does a process that has ended, nor the idle process.
    EXPECT_EQ(find_process_window(child.dwProcessId), nullptr);
    EXPECT_EQ(find_process_window(0), nullptr);
}

TEST(process_info, fwrite_checked_passes_full_writes_and_logs_short_ones)
{
    log_capture log;
    std::wstring path = test_file_write(L"fwrite.bin", "", 0);
    ASSERT_FALSE(path.empty());

    FILE* writable = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(writable, nullptr);
    EXPECT_EQ(fwrite_checked("abcdef", 2, 3, writable), 3u);
    EXPECT_EQ(fwrite_checked("abcdef", 2, 0, writable), 0u) << "nothing asked, nothing logged";
    fclose(writable);
    EXPECT_EQ(test_file_read(path.c_str()).size(), 6u);
    EXPECT_EQ(log.text(), "");

    // A stream opened for reading takes no bytes.
    FILE* read_only = _wfopen(path.c_str(), L"rb");
    ASSERT_NE(read_only, nullptr);
    errno = 0;
    EXPECT_EQ(fwrite_checked("abcdef", 1, 6, read_only), 0u);
    int error = errno;
    fclose(read_only);
    EXPECT_NE(error, 0);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::string expected = "error: fwrite failed, error " + std::to_string(error) + " (" + strerror(error) + ")";
    // After the time prefix, the line is exactly the error text.
    std::string line = lines[0];
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    EXPECT_TRUE(line.size() > expected.size() && line.ends_with(expected)) << line;
    DeleteFileW(path.c_str());
}
