// The made-up game folder's clean-up: it ends the games that still run from
// it, and only those. Wine hands a finished game's pid to the next process
// soon, so a recorded pid may by then be another program's (another test
// program that ctest started beside this one).
#include "support/game_folder.h"

#include <gtest/gtest.h>

namespace {

// Starts the made-up game from the test programs' folder, outside every game
// folder, waiting to be ended; its own starts go to a file of its own.
HANDLE outside_game_start(const std::wstring& starts, u32* pid)
{
    std::wstring exe = test_bin_folder() + L"\\test_game.exe";
    std::wstring line = L"\"" + exe + L"\"";
    SetEnvironmentVariableW(L"KELVRA_TEST_STARTS", starts.c_str());
    SetEnvironmentVariableW(L"KELVRA_TEST_GAME_MODE", L"wait");
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    BOOL ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"KELVRA_TEST_STARTS", nullptr);
    SetEnvironmentVariableW(L"KELVRA_TEST_GAME_MODE", nullptr);
    if (!ok)
        return nullptr;
    CloseHandle(pi.hThread);
    *pid = pi.dwProcessId;
    return pi.hProcess;
}

bool running(HANDLE process)
{
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

} // namespace

TEST(game_folder, its_clean_up_ends_its_own_games_and_spares_a_process_that_has_a_recorded_pid)
{
    std::wstring outside_starts = test_file_path(L"outside_starts.txt");
    DeleteFileW(outside_starts.c_str());
    u32 outside_pid = 0;
    HANDLE outside = outside_game_start(outside_starts, &outside_pid);
    ASSERT_NE(outside, nullptr);
    HANDLE own = nullptr;
    {
        test_game_folder game(L"stale_pid");
        own = game.start(L"\"" + game.exe + L"\"", {{L"KELVRA_TEST_GAME_MODE", L"wait"}});
        ASSERT_NE(own, nullptr);
        ASSERT_TRUE(wait_until([&] { return game.start_pids().size() == 1; })) << "the game records its start";
        // The pid of a game that has ended, now another process's.
        std::string line = std::to_string(outside_pid) + "\t\n";
        HANDLE f = CreateFileW(game.starts.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, line.data(), (DWORD)line.size(), &written, nullptr);
        CloseHandle(f);
        ASSERT_EQ(game.start_pids().size(), 2u);
        ASSERT_TRUE(running(own));
        ASSERT_TRUE(running(outside));
    }
    EXPECT_FALSE(running(own)) << "the folder's own game was ended";
    EXPECT_TRUE(running(outside)) << "the process outside the folder was ended too";
    TerminateProcess(outside, 0);
    WaitForSingleObject(outside, 10000);
    CloseHandle(outside);
    CloseHandle(own);
    DeleteFileW(outside_starts.c_str());
}
