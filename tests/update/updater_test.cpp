// The updater run the way the update window runs it: the system directory's
// rundll32.exe with the update file's c_closeandupdate, against a made-up
// game process that holds the test build of the DLL as its d3d11.dll.
#include "update/updater.h"
#include "support/game_folder.h"
#include "support/test_files.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <string>
#include <vector>

namespace {

// The argument is one quoted string holding a process id, a comma and a command line, and the
// parser gives back the id and what follows the program's path. In the first row the outer quotes
// come off, 1234 is read up to the comma, the quoted path is passed over with its space, and
// "-mapid 7 --x" is left. An unquoted path ends at its first space.
TEST(updater, the_argument_is_parsed_like_a_command_line)
{
    struct parse_case {
        const wchar_t* argument;
        bool ok;
        u32 pid;
        const wchar_t* args;
    } cases[] = {
        {L"\"1234,\"C:\\games\\gw2 x\\Gw2-64.exe\" -mapid 7 --x\"", true, 1234, L"-mapid 7 --x"},
        {L"\"1234,\"C:\\games\\gw2 x\\Gw2-64.exe\"\"", true, 1234, L""},
        {L"\"77,C:\\games\\Gw2-64.exe -mapid 7\"", true, 77, L"-mapid 7"},
        {L"\"77,C:\\games\\Gw2-64.exe\"", true, 77, L""},
        {L"\"77,C:\\games\\Gw2-64.exe   two  spaces\"", true, 77, L"two  spaces"},
        {L"\"4294967295,a.exe\"", true, 4294967295u, L""},
        {L"\"4294967296,a.exe\"", false, 0, nullptr},  // beyond 32 bits
        {L"1234,C:\\a.exe", false, 0, nullptr},        // not quoted
        {L"\"1234,C:\\a.exe", false, 0, nullptr},      // no closing quote
        {L"\",C:\\a.exe\"", false, 0, nullptr},        // no id
        {L"\"0,C:\\a.exe\"", false, 0, nullptr},       // no process has id 0
        {L"\"12x4,C:\\a.exe\"", false, 0, nullptr},
        {L"\"1234\"", false, 0, nullptr},              // no command line
        {L"\"1234,\"\"", false, 0, nullptr},
        {L"\"1234,\"C:\\a.exe\"", false, 0, nullptr}, // the path's quote never closes
        {L"", false, 0, nullptr},
    };
    for (const parse_case& c : cases) {
        u32 pid = 0;
        // Filled beforehand so that a row expecting no arguments proves the parser wrote an empty
        // string, not that it left the buffer alone.
        wchar_t args[UPDATER_ARGUMENT_CHARS] = L"untouched";
        EXPECT_EQ(updater_parse(c.argument, &pid, args, UPDATER_ARGUMENT_CHARS), c.ok) << c.argument;
        // Rejected rows carry a null args, which must not reach the string comparison.
        if (c.ok) {
            EXPECT_EQ(pid, c.pid);
            EXPECT_EQ(std::wstring(args), c.args);
        }
    }
    EXPECT_FALSE(updater_parse(nullptr, nullptr, nullptr, 0));
}

// Bytes added behind the end of a DLL do not stop Windows from loading it, so this release can
// still run as the updater while it differs from the installed file by its 15-byte tail.
std::vector<u8> release_bytes()
{
    std::vector<u8> bytes = test_file_read(test_dll_path().c_str());
    for (const char* t = "a newer release"; *t; t++)
        bytes.push_back((u8)*t);
    return bytes;
}

// Gives each case a game folder with the release waiting as an update file. A case calls
// start_game first, because argument_for and game_running use the pid and handle it stores, then
// runs the update file's export and compares the game's DLL with the installed or release bytes.
struct updater_run : ::testing::Test {
    test_game_folder* game = nullptr;
    std::wstring update;
    std::vector<u8> installed, release;
    // Owned by the fixture once start_game has set it. A case that closes it early must put null
    // back, or TearDown closes it a second time.
    HANDLE process = nullptr;
    u32 pid = 0;

    void SetUp() override
    {
        game = new test_game_folder(L"update_run");
        // Read before an updater can run, so that later checks have the old content to compare
        // with and to write back.
        installed = test_file_read(game->dll.c_str());
        release = release_bytes();
        update = game->addon + L"\\d3d11.dll_update";
        test_write_bytes(update, release);
    }
    void TearDown() override
    {
        if (process)
            CloseHandle(process);
        delete game;
    }
    // Starts the game holding its d3d11.dll (and the extra DLLs), and waits
    // until it has loaded them.
    void start_game(const std::wstring& command_line, const std::wstring& load = L"d3d11.dll")
    {
        process = game->start(command_line, {{L"KELVRA_TEST_GAME_LOAD", load}, {L"KELVRA_TEST_GAME_MODE", L"wait"}},
                              &pid);
        // The ASSERT macros need a function returning void, so the handle and pid go out through
        // the fixture's members.
        ASSERT_NE(process, nullptr);
        // A new process exists before its DLLs are loaded. Without this wait the updater could
        // meet a game that does not hold the DLL yet.
        ASSERT_TRUE(wait_until([&] {
            HMODULE modules[256];
            DWORD needed = 0;
            HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
            bool found = false;
            // Listing the modules can fail while the process is still starting; found then stays
            // false and the next poll tries again. The size comes back in bytes, hence the
            // division below.
            if (p && K32EnumProcessModules(p, modules, sizeof modules, &needed))
                for (DWORD i = 0; i < needed / sizeof(HMODULE); i++) {
                    wchar_t path[MAX_PATH];
                    // The whole path is compared, so a d3d11.dll from the system directory does
                    // not count as the game's.
                    found |= K32GetModuleFileNameExW(p, modules[i], path, MAX_PATH) && game->dll == path;
                }
            if (p)
                CloseHandle(p);
            return found;
        }));
    }
    // With pid 1234 and the line "C:\g\a.exe" -a the result is "1234,"C:\g\a.exe" -a", the inner
    // quotes left unescaped as the parser expects them.
    std::wstring argument_for(const std::wstring& command_line)
    {
        return L"\"" + std::to_wstring(pid) + L"," + command_line + L"\"";
    }
    // A game the updater starts records its start like the first one.
    std::map<std::wstring, std::wstring> restart_environment() { return {{L"KELVRA_TEST_STARTS", game->starts}}; }
    // A wait of zero milliseconds only asks: it times out as long as the process has not ended.
    bool game_running() { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }
};

// Runs the full update for four command lines, with the path quoted or bare and with or without
// arguments, because the updater has to find where the path ends in each form.
TEST_F(updater_run, the_game_is_ended_its_dll_replaced_and_the_game_started_again_with_its_arguments)
{
    struct command_case {
        std::wstring line;
        std::string args;
    } cases[] = {
        {L"\"" + game->exe + L"\" -mapid 7 --x", "-mapid 7 --x"},
        {L"\"" + game->exe + L"\"", ""},
        {game->exe + L" -mapid 7", "-mapid 7"},
        {game->exe, ""},
    };
    for (const command_case& c : cases) {
        // The round before left the release in place; without the old bytes back, the comparison
        // below would pass with nothing replaced.
        test_write_bytes(game->dll, installed);
        // Starts are counted per round: one for the game started here and one for the restart.
        DeleteFileW(game->starts.c_str());
        start_game(c.line);
        test_box_watcher watcher(game);
        ASSERT_TRUE(test_rundll32(update, L"c_closeandupdate", argument_for(c.line), restart_environment()));
        ASSERT_EQ(WaitForSingleObject(process, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
        CloseHandle(process);
        // Null until the next start_game, so a failed ASSERT further down does not lead to a
        // double close.
        process = nullptr;
        // The message after the check is evaluated only when it fails, so the first box is not
        // read from an empty list.
        EXPECT_TRUE(watcher.seen().empty()) << watcher.seen()[0];
        EXPECT_EQ(test_file_read(game->dll.c_str()), release);
        EXPECT_FALSE(test_file_exists(game->dll + L".new"));
        ASSERT_TRUE(wait_until([&] { return game->starts_read().size() == 2; }));
        auto starts = game->starts_read();
        EXPECT_EQ(starts[0].second, c.args);
        EXPECT_EQ(starts[1].second, c.args) << "restarted with the same arguments";
        EXPECT_NE(starts[1].first, starts[0].first);
        // The restarted game ends with the next case.
        HANDLE again = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, starts[1].first);
        if (again) {
            // Termination is asynchronous, so the wait makes sure the process is gone before the
            // next round rewrites its DLL.
            TerminateProcess(again, 0);
            WaitForSingleObject(again, WAIT_DEADLINE_MS);
            CloseHandle(again);
        }
    }
    EXPECT_FALSE(game->decoy_ran());
}

TEST_F(updater_run, the_source_is_the_running_update_file_not_another_one_of_the_folder)
{
    // Files an older updater would have taken first.
    test_write_bytes(game->addon + L"\\aaa.dll_update", {'n', 'o'});
    test_write_bytes(game->addon + L"\\d3d11_update.dll", {'n', 'o'});
    std::wstring verified = game->addon + L"\\zzz.dll_update";
    // Renamed, not copied: the release bytes now exist under this name alone, and it sorts behind
    // the first decoy.
    MoveFileW(update.c_str(), verified.c_str());
    std::wstring line = L"\"" + game->exe + L"\" -a";
    start_game(line);
    test_box_watcher watcher(game);
    ASSERT_TRUE(test_rundll32(verified, L"c_closeandupdate", argument_for(line), restart_environment()));
    ASSERT_EQ(WaitForSingleObject(process, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    EXPECT_TRUE(watcher.seen().empty());
    EXPECT_EQ(test_file_read(game->dll.c_str()), release);
}

TEST_F(updater_run, failures_before_the_end_leave_the_game_running_and_its_dll_alone)
{
    std::wstring line = L"\"" + game->exe + L"\" -a";
    std::wstring copy = game->folder + L"\\kelvra_copy.dll";
    CopyFileW(game->dll.c_str(), copy.c_str(), FALSE);
    start_game(line, L"d3d11.dll;kelvra_copy.dll");
    // The rows fail at different stages. The first argument is well formed, but the game holds two
    // copies of the DLL. 4000000000 fits in 32 bits, so it parses and fails when the process is
    // opened. The last two fail in the parser, for want of a command line and of the outer quotes.
    struct failure_case {
        std::wstring argument;
        std::string box; // its text or its start
    } cases[] = {
        {argument_for(line), "multiple kelvra modules detected, update aborted"},
        {L"\"4000000000," + line + L"\"", "failed to open parent process: error "},
        {L"\"" + std::to_wstring(pid) + L"\"", "malformed update argument, update aborted"},
        {std::to_wstring(pid) + L"," + line, "malformed update argument, update aborted"},
    };
    for (const failure_case& c : cases) {
        test_box_watcher watcher(game);
        ASSERT_TRUE(test_rundll32(update, L"c_closeandupdate", c.argument, restart_environment()));
        auto boxes = watcher.seen();
        ASSERT_EQ(boxes.size(), 1u) << c.box;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that leaves the system's error text open.
        EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
        EXPECT_TRUE(game_running()) << c.box;
        EXPECT_EQ(test_file_read(game->dll.c_str()), installed);
        EXPECT_FALSE(test_file_exists(game->dll + L".new"));
    }
    // Still the first start alone: none of the failures above led to a restart.
    EXPECT_EQ(game->starts_read().size(), 1u);
}

TEST_F(updater_run, a_dll_still_held_after_ten_tries_stays_whole_and_the_game_starts_again)
{
    std::wstring line = L"\"" + game->exe + L"\" -held";
    start_game(line);
    // Held the way a loaded DLL is: mapped as an image.
    HANDLE file = CreateFileW(game->dll.c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Windows refuses to overwrite or delete a file mapped as an image, even though the handle
    // above shares deletion. The mapping thus outlasts the game and makes each try at replacing
    // fail.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    test_box_watcher watcher(game);
    ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(test_rundll32(update, L"c_closeandupdate", argument_for(line), restart_environment()));
    ULONGLONG took = GetTickCount64() - start;
    // Let go before the checks, so that a failed ASSERT below does not leave the DLL mapped when
    // the folder is deleted.
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
    auto boxes = watcher.seen();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("failed to copy kelvra update: error ", 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find("\n\nsource file: "), std::string::npos);
    // Unlike the earlier failures this one comes after the game was ended, which is why a restart
    // is expected along with the box.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "the game was ended";
    EXPECT_EQ(test_file_read(game->dll.c_str()), installed) << "the old DLL is whole";
    EXPECT_FALSE(test_file_exists(game->dll + L".new"));
    ASSERT_TRUE(wait_until([&] { return game->starts_read().size() == 2; }));
    EXPECT_EQ(game->starts_read()[1].second, "-held");
    // Ten tries, nine pauses between them.
    EXPECT_GE(took, (ULONGLONG)(UPDATER_REPLACE_TRIES - 1) * UPDATER_REPLACE_PAUSE_MS - TIMER_EARLY_MS);
}

} // namespace
