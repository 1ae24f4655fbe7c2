// The crash hand-off on a made-up game process: the test build of the DLL in
// a fresh game folder, its crash handlers called with made-up site records
// (tests/dll/test_exports.cpp), the system directory's rundll32.exe showing
// the message box (closed here by a watcher that keeps its text) and opening
// the last-crash log with the recording opener.
#include "host/crash_report.h"
#include "support/game_folder.h"
#include "support/test_files.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

struct crash_handoff : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(test_log_opener_register()); }
};

// An empty byte vector becomes an empty string, so a test can compare the opener's record with ""
// when nothing was opened.
std::string text_of(const std::wstring& path)
{
    std::vector<u8> b = test_file_read(path.c_str());
    return std::string(b.begin(), b.end());
}

// Splits at '\n' and drops it. Empty lines are kept, so indexes match the log's own line order,
// and a last line without a newline still counts. "a\n\nb" gives "a", "", "b", while "a\n" gives
// just "a".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string lower(std::string s)
{
    // tolower is defined for EOF and unsigned char values, so the lambda takes unsigned char: a
    // plain char from a UTF-8 path could be negative.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)tolower(c); });
    return s;
}

std::string narrow(const std::wstring& w)
{
    // A UTF-16 unit needs at most three UTF-8 bytes, so this holds a path of MAX_PATH units. The
    // length -1 below converts the terminating null too, which lets out be returned as a C string.
    char out[MAX_PATH * 4];
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out, sizeof out, nullptr, nullptr);
    return out;
}

// What one child process left behind, copied out so that it outlives the game folder object. The
// default exit code is neither the 1 of a handed-off crash nor the 0 of a game that went on, so a
// process that never started cannot pass either check.
struct crash_run {
    DWORD exit_code = 0xFFFFFFFF;
    std::vector<std::string> boxes;
    std::string log;
    bool lastcrash = false;
    std::string lastcrash_text;
    std::string opened;
    bool decoy = false;
    std::wstring lastcrash_path;
};

// The shell's opener of ".log" files in the run's prefix.
#define TEST_OPENER_IMAGE L"test_opener.exe"

// The environment comes in by value because the run adds its own four entries, which replace a
// caller's entries of the same name. The caller supplies what varies, such as build id and filter.
crash_run run_game(const wchar_t* folder_name, const std::string& scenario,
                   std::map<std::wstring, std::wstring> environment)
{
    crash_run run;
    test_game_folder game(folder_name);
    std::wstring opened = game.folder + L"\\opened.txt";
    environment[L"KELVRA_TEST_GAME_MODE"] = L"crash";
    environment[L"KELVRA_TEST_GAME_LOAD"] = L"d3d11.dll";
    // Widened character by character, which is right for the ASCII scenario names used here.
    environment[L"KELVRA_TEST_CRASH"] = std::wstring(scenario.begin(), scenario.end());
    environment[L"KELVRA_TEST_OPENED"] = opened;
    // Watching starts before the game does. The game waits for the message process, so a box that
    // nobody closed would hold it until the deadline.
    test_box_watcher watcher(&game);
    HANDLE process = game.start(L"\"" + game.exe + L"\" -mapid 1", environment);
    // EXPECT followed by a plain return, because the ASSERT macros return void and cannot be used
    // in a function that returns a value.
    EXPECT_NE(process, nullptr);
    if (!process)
        return run;
    EXPECT_EQ(WaitForSingleObject(process, WAIT_DEADLINE_MS), WAIT_OBJECT_0) << scenario;
    // After a timeout this reads STILL_ACTIVE, 259, so the tests' exit code checks fail too.
    GetExitCodeProcess(process, &run.exit_code);
    CloseHandle(process);
    run.boxes = watcher.seen();
    run.log = text_of(game.addon + L"\\kelvra.log");
    run.lastcrash_path = game.addon + L"\\kelvra_lastcrash.log";
    run.lastcrash = test_file_exists(run.lastcrash_path);
    run.lastcrash_text = text_of(run.lastcrash_path);
    // The game waited for the message process, which started the opener
    // before it ended: once the opener has ended too, its record is whole.
    EXPECT_TRUE(watcher.helpers_and_their_children_end(TEST_OPENER_IMAGE)) << scenario;
    run.opened = text_of(opened);
    run.decoy = game.decoy_ran();
    return run;
}

// Cuts each title after its first word. The prefix is six characters long, so the search from 6
// finds the space behind the name: "\t---- thread start --- RIP" becomes "\t---- thread". A pure
// dash line has a dash at index 5 and does not match.
std::vector<std::string> titles_of(const std::vector<std::string>& lines)
{
    std::vector<std::string> titles;
    for (const std::string& l : lines)
        if (l.rfind("\t---- ", 0) == 0)
            titles.push_back(l.substr(0, l.find(' ', 6)));
    return titles;
}

// Held in the shortened form that titles_of returns. Tests compare it as a whole vector, so a
// missing, repeated or misplaced section fails.
const std::vector<std::string> report_titles = {"\t---- system", "\t---- module", "\t---- thread", "\t---- registers",
                                                "\t---- code",   "\t---- stack",  "\t---- trace"};

TEST_F(crash_handoff, an_assertion_then_the_report_hands_off_once_and_ends_the_game_with_1)
{
    crash_run run = run_game(L"crash_game1", "assert_report", {{L"KELVRA_TEST_BUILD_ID", L"1"}});
    EXPECT_EQ(run.exit_code, 1u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], CRASH_MESSAGE_TEXT);
    auto lines = lines_of(run.log);
    // Guards the indexing of lines[0] and prints the log if the report broke off early.
    ASSERT_GE(lines.size(), 20u) << run.log;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: error: intercepted gw2 )"
                                                      R"(assertion fail "made-up assertion", file "made_up_file.cpp", line 77)")))
        << lines[0];
    EXPECT_EQ(titles_of(lines), report_titles) << run.log;
    EXPECT_TRUE(std::regex_search(run.log, std::regex(R"(\n\tRIP: 0x[0-9A-F]{16}\n\tRFLAGS: 0x[0-9A-F]{8}\n)")));
    // The ">" marks the dump row that holds the instruction or stack pointer; the other rows have
    // ":" there.
    EXPECT_TRUE(std::regex_search(run.log, std::regex(R"(\n\t0x[0-9A-F]{12}> [0-9A-F]{8} [0-9A-F]{8} )")));
    // The last-crash file is the log as it was closed.
    ASSERT_TRUE(run.lastcrash);
    EXPECT_EQ(run.lastcrash_text, run.log);
    // The opener got exactly that file.
    EXPECT_EQ(lower(run.opened), lower(narrow(run.lastcrash_path)) + "\n");
    EXPECT_FALSE(run.decoy) << "a helper was started by a bare name";
    // Demo output appears just when the variable is set and takes no part in the checks. The
    // substr below drops the record's newline to keep the message on one line.
    if (getenv("KELVRA_DEMO")) {
        printf("%s\n", lines[0].c_str());
        for (const std::string& l : lines)
            if (l.rfind("\t---- ", 0) == 0)
                printf("section:%s\n", l.c_str());
        printf("message box: %s\n", run.boxes[0].c_str());
        printf("last-crash log: %s (opened with: %s)\n", narrow(run.lastcrash_path).c_str(),
               run.opened.substr(0, run.opened.size() - 1).c_str());
        printf("game exit code: %lu\n", run.exit_code);
    }
}

TEST_F(crash_handoff, other_causes_hand_off_the_same_way)
{
    // Three paths in one process: shutdown, hardware exception, then the report. The first two add
    // log lines but no box, hence one box in all.
    crash_run run = run_game(L"crash_game2", "shutdown_hw_report", {{L"KELVRA_TEST_BUILD_ID", L"1"}});
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.boxes.size(), 1u);
    auto lines = lines_of(run.log);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_NE(lines[0].find("error: intercepted gw2 shutdown \"made-up shutdown\", file \"shutdown.cpp\""),
              std::string::npos);
    EXPECT_NE(lines[1].find("error: intercepted unhandled hardware exception at \""), std::string::npos);
    EXPECT_NE(lines[1].find("d3d11.dll :0+x"), std::string::npos) << lines[1];
    // Index 3 because the two handler lines come first and the info block opens with a dash line
    // at index 2.
    EXPECT_EQ(lines[3], "\t---- info -----------");
    EXPECT_EQ(titles_of(lines).size(), 8u); // info, then the report's seven
    EXPECT_FALSE(run.decoy);
}

TEST_F(crash_handoff, with_ignore_error_log_the_box_comes_and_nothing_is_opened)
{
    crash_run run = run_game(L"crash_game3", "assert_report",
                             {{L"KELVRA_TEST_BUILD_ID", L"1"}, {L"KELVRA_TEST_IGNORE_ERROR_LOG", L"1"}});
    EXPECT_EQ(run.exit_code, 1u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], CRASH_MESSAGE_TEXT);
    // The setting stops the opening, not the writing: the last-crash file is still there for the
    // user to find.
    EXPECT_TRUE(run.lastcrash);
    EXPECT_EQ(run.opened, "");
    EXPECT_FALSE(run.decoy);
}

TEST_F(crash_handoff, an_unknown_reason_or_the_filtered_build_lets_the_game_go_on)
{
    // Two separate ways to go on: no recorded reason although build 1 differs from filter 555, and
    // a recorded assertion on build 555, which equals the filter. Both still write the seven
    // report sections, but no box and no last-crash file follow.
    struct go_on_case {
        const char* scenario;
        const wchar_t* build;
        const wchar_t* filter;
        const char* expected_line;
    } cases[] = {
        {"unknown_reason", L"1", L"555", "error: client crash report generator called, crash reason unknown"},
        {"assert_report", L"555", L"555", "error: intercepted gw2 assertion fail"},
    };
    for (const go_on_case& c : cases) {
        crash_run run = run_game(L"crash_game4", c.scenario,
                                 {{L"KELVRA_TEST_BUILD_ID", c.build}, {L"KELVRA_TEST_UEH_FILTER", c.filter}});
        EXPECT_EQ(run.exit_code, 0u) << c.scenario;
        EXPECT_TRUE(run.boxes.empty()) << c.scenario;
        EXPECT_FALSE(run.lastcrash) << c.scenario;
        EXPECT_NE(run.log.find(c.expected_line), std::string::npos) << run.log;
        EXPECT_EQ(titles_of(lines_of(run.log)), report_titles) << c.scenario;
    }
}

TEST_F(crash_handoff, two_threads_crashing_at_once_give_one_box)
{
    // Both threads may reach the hand-off, yet one box and exit code 1 must come out, as with a
    // single crash.
    crash_run run = run_game(L"crash_game5", "two_threads", {{L"KELVRA_TEST_BUILD_ID", L"1"}});
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.boxes.size(), 1u);
    EXPECT_TRUE(run.lastcrash);
    EXPECT_FALSE(run.decoy);
}

// The real sites: the stand-in game with the product DLL, whose start-up
// hooks the game's failure paths; the script takes the assertion, shutdown
// and hardware-exception paths, then the crash report's. The stand-in passes those sites with every register
// 0, so the texts read "???" and the report has no context to dump.
TEST_F(crash_handoff, the_stand_in_games_failure_paths_reach_the_handlers_through_the_hooks)
{
    test_game_folder game(L"crash_standin", TEST_GAME_STANDIN);
    // The three failure paths run before the report, so their lines precede it in the log. The
    // script's end at 5000 lies well after the report at 200, which makes an early end with code 1
    // attributable to the report.
    std::string script = "player Alice self squad 1 profession 6\n"
                         "at 100 crash assert\n"
                         "at 120 crash shutdown\n"
                         "at 140 crash exception\n"
                         "at 200 crash report\n"
                         "until 5000\n";
    ASSERT_TRUE(test_write_bytes(game.folder + L"\\crash.txt", std::vector<u8>(script.begin(), script.end())));
    std::wstring opened = game.folder + L"\\opened.txt";
    test_box_watcher watcher(&game);
    HANDLE process = game.start(L"\"" + game.exe + L"\" --scenario crash.txt", {{L"KELVRA_TEST_OPENED", opened}});
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(WaitForSingleObject(process, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    DWORD exit_code = 0;
    GetExitCodeProcess(process, &exit_code);
    CloseHandle(process);
    EXPECT_EQ(exit_code, 1u) << "ended by the report, not by the script's end";
    auto boxes = watcher.seen();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], CRASH_MESSAGE_TEXT);

    std::string log = text_of(game.addon + L"\\kelvra.log");
    EXPECT_NE(log.find("error: intercepted gw2 assertion fail \"???\", file \"???\", line 0\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("error: intercepted gw2 shutdown \"???\", file \"???\"\n"), std::string::npos);
    // No exception pointers to read: no address, in no module.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(error: intercepted unhandled hardware exception at "\?\?\? :0\+x0" thread \d+\n\t-+\n\t---- info)")))
        << log;
    std::vector<std::string> lines = lines_of(log);
    // No trace: the stack pointer of a zero context is unreadable.
    std::vector<std::string> titles(report_titles.begin(), report_titles.end() - 1);
    // The exception handler writes its own info section ahead of the report, so the comparison
    // takes the last six titles found. The size check keeps found.end() - titles.size() inside the
    // vector.
    std::vector<std::string> found = titles_of(lines);
    ASSERT_GE(found.size(), titles.size()) << log;
    EXPECT_EQ(std::vector<std::string>(found.end() - titles.size(), found.end()), titles) << log;
    EXPECT_NE(log.find("\n\tinvalid RIP\n"), std::string::npos);
    EXPECT_NE(log.find("\n\tinvalid RSP\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\n\t0x[0-9A-F]{12} 0x[0-9A-F]{12} .*\\d3d11\.dll\n)")))
        << "the product is listed among the modules";
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\n\t *\d+: 0x[0-9A-F]{12} 0x<callthread> \.\.\.)")))
        << "the reporting thread";

    std::wstring lastcrash = game.addon + L"\\kelvra_lastcrash.log";
    EXPECT_EQ(text_of(lastcrash), log);
    ASSERT_TRUE(watcher.helpers_and_their_children_end(TEST_OPENER_IMAGE));
    EXPECT_EQ(lower(text_of(opened)), lower(narrow(lastcrash)) + "\n");
    EXPECT_FALSE(game.decoy_ran());
    if (getenv("KELVRA_DEMO")) {
        printf("-- the stand-in game's own failure paths, through the product's hooks\n");
        for (const std::string& l : lines)
            if (l.find(": error: intercepted ") != std::string::npos || l.rfind("\t---- ", 0) == 0 ||
                l.rfind("\tinvalid ", 0) == 0)
                printf("%s\n", l.c_str());
        printf("message box: %s\nlast-crash log opened: %s\ngame exit code: %lu\n", boxes[0].c_str(),
               narrow(lastcrash).c_str(), exit_code);
    }
}

// Calls the DLL's export through rundll32 without a game, so the argument is the one thing that
// varies. In each case the box must appear; a refused argument loses the opening, not the message.
TEST_F(crash_handoff, the_message_process_opens_only_the_own_last_crash_log)
{
    test_game_folder game(L"crash_game6");
    std::wstring own = game.addon + L"\\kelvra_lastcrash.log";
    std::wstring other = game.addon + L"\\kelvra.log";
    test_write_bytes(own, {'x'});
    test_write_bytes(other, {'y'});
    std::wstring opener = test_bin_folder() + L"\\test_opener.exe";
    // The refused arguments are another log in the same folder, a program, a web address, a
    // network share, and the right path followed by a second one. The last shows that a correct
    // start of the argument is not enough.
    struct open_case {
        std::wstring argument;
        bool opened;
    } cases[] = {
        {L"\"" + own + L"\"", true},
        {L"\"" + other + L"\"", false},
        {L"\"" + opener + L"\"", false},
        {L"\"https://example.invalid/addons/kelvra/kelvra_lastcrash.log\"", false},
        {L"\"\\\\127.0.0.1\\share\\addons\\kelvra\\kelvra_lastcrash.log\"", false},
        {L"\"" + own + L"\" \"" + other + L"\"", false},
    };
    int n = 0;
    for (const open_case& c : cases) {
        // A new record name per case, so an absent file proves that this case opened nothing and
        // an earlier record cannot be mistaken for it.
        std::wstring record = game.folder + L"\\opened" + std::to_wstring(n++) + L".txt";
        test_box_watcher watcher(&game);
        ASSERT_TRUE(test_rundll32(game.dll, L"c_exceptionerrormsg", c.argument, {{L"KELVRA_TEST_OPENED", record}}));
        auto boxes = watcher.seen();
        ASSERT_EQ(boxes.size(), 1u) << narrow(c.argument);
        EXPECT_EQ(boxes[0], CRASH_MESSAGE_TEXT);
        // Waited for before looking at the record: an opener still running could write it after
        // the check for its absence had passed.
        ASSERT_TRUE(watcher.helpers_and_their_children_end(TEST_OPENER_IMAGE));
        if (c.opened) {
            EXPECT_EQ(lower(text_of(record)), lower(narrow(own)) + "\n");
        } else {
            EXPECT_FALSE(test_file_exists(record)) << narrow(c.argument);
        }
    }
    EXPECT_FALSE(game.decoy_ran());
}

} // namespace
