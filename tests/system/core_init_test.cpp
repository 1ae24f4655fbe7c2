// This program is built into a folder of its own (tests/CMakeLists.txt): as
// the game, it gets its add-on folder created beside it.
#include "system/core_init.h"
#include "combat/combat_context.h"
#include "fake_game/fake_world.h"
#include "host/proxy.h"
#include "host/code_area.h"
#include "host/text_queue.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "runtime/debug_log.h"
#include "runtime/settings.h"
#include "runtime/ini.h"
#include "runtime/memory.h"
#include "runtime/format.h"
#include "extensions/extension_exports.h"
#include "runtime/message_log.h"
#include "runtime/time.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "runtime/frame_lock.h"
#include "support/proxy_world.h"
#include "support/test_files.h"
#include "extensions/game_exit.h"
#include "system/system_start.h"
#include "runtime/http.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "combat/named_ids.h"
#include "ui/panel.h"
#include "ui/panel_states.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <atomic>
#include <filesystem>
#include <thread>
#include <string>

namespace {

// Has no trailing backslash, unlike program_folder(), so callers append "\\kelvra.ini" and the
// like with a backslash of their own.
std::wstring addon_folder() { return program_folder() + L"addons\\kelvra"; }

// Holds for folders as well as files. A path whose attributes cannot be read for another reason
// counts as missing too.
bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The bytes come back unchanged, carriage returns and byte order marks included. A missing or
// unreadable file gives the same "" as an empty one, so a test that expects "" checks separately
// that the file exists where that matters.
std::string file_text(const std::wstring& path)
{
    std::vector<u8> bytes = test_file_read(path.c_str());
    return std::string(bytes.begin(), bytes.end());
}

// Counts through the message log's on_error_line callback, which SetUp points at
// error_line_counter. It is a global, so SetUp zeroes it for each case and a test that starts the
// system twice zeroes it again in between.
u32 g_error_lines;
void error_line_counter() { g_error_lines++; }

// The debug log without the scan's two miss lines.
std::string without_miss_lines(const std::string& log)
{
    std::string kept;
    size_t at = 0;
    while (at < log.size()) {
        // The end is moved one past the newline, so a kept line keeps its line break. For "a\nb"
        // the first turn finds 1, ends at 2 and takes "a\n"; the second finds no newline, ends at
        // the size, 3, and takes "b".
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(at, end - at);
        // The text stops before the point where the two miss lines differ ("patterns" or
        // "nonessential patterns"), so the one search drops both.
        if (line.find("couldn't find one or more") == std::string::npos)
            kept += line;
        at = end;
    }
    return kept;
}

// Runs the real core_init against a blank game image and an add-on folder that SetUp has removed.
// A test sets up files or g_dll, starts the system directly or through run_log, then compares
// g_core, the image, the files and the log. g_core, g_dll and the other objects are globals that
// outlive the fixture: what a test changes there beyond the image's code range, it puts back
// itself.
struct core_init_run : testing::Test {
    // Built before SetUp and destroyed after TearDown, so g_dll's code range points at these
    // zeroed pages for the whole case and returns to its former value afterwards.
    test_game_image image;

    void SetUp() override
    {
        std::error_code ignored;
        // The error_code form keeps a failed removal, such as a file still held open, from
        // throwing out of SetUp. With the folder gone, the settings, ImGui and log files a test
        // finds are ones it wrote or the start made.
        std::filesystem::remove_all(std::filesystem::path(program_folder()) / L"addons", ignored);
        // What the start does before core_init.
        time_resolve_native();
        system_objects_init();
        // No version check: its thread reads g_core and writes the log, and
        // would outlive its case into the next one's core_init, which zeroes
        // g_core and opens a new log.
        settings_main_loaded = nullptr;
        // The counter takes the callback's place, so a test that needs the effect of
        // panel_error_line on the log window calls that function itself.
        g_message_log.on_error_line = error_line_counter;
        g_error_lines = 0;
        fake_log_mark();
    }
    // Closes a log that the test left open, for instance after calling core_init directly or after
    // a failed ASSERT; otherwise the open file would stand in the way of the next SetUp removing
    // the folder.
    void TearDown() override { log_close(); }
    // Lets the next run create the log file again, and the test read it.
    void log_close()
    {
        // Both null and HANDLE_NONE mean "no log": g_core starts zeroed, and this method leaves
        // HANDLE_NONE behind. That makes a second call harmless, as when run_log has closed the
        // log and TearDown comes after it.
        if (g_core.log_file && g_core.log_file != HANDLE_NONE)
            CloseHandle(g_core.log_file);
        g_core.log_file = HANDLE_NONE;
    }
    // One whole start: runs core_init, closes the log and returns its text, with core_init's
    // return value in *result. Apart from the closed log, g_core stays as the start left it, so
    // callers can go on to check its fields.
    std::string run_log(u32 marker_status, u32* result)
    {
        *result = core_init(&g_core, marker_status);
        // Must come before the read: test_file_read shares the file for reading only, and Windows
        // refuses such an open while a handle with write access exists. The text would then come
        // back empty.
        log_close();
        return file_text(addon_folder() + L"\\kelvra.log");
    }
};

// Follows a claimed start through g_core, the files, the pointer block in the image, the arena and
// the log, then starts once more as if a proxy export had done it. The folder is kept between the
// two starts, so the second one also shows that an existing folder raises no error line.
TEST_F(core_init_run, with_the_marker_claimed_the_system_becomes_active)
{
    // Called directly and not through run_log, because run_log closes the log and the check of an
    // open log_file below would fail.
    u32 result = core_init(&g_core, MARKER_STATUS_CLAIMED);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(g_core.init_done, 1u);
    EXPECT_NE(g_core.log_file, HANDLE_NONE);
    EXPECT_EQ(g_core.threads.apc_thread, HANDLE_NONE);
    EXPECT_EQ(g_core.threads.tick10_thread, HANDLE_NONE);
    EXPECT_EQ(g_core.threads.tick100_thread, HANDLE_NONE);
    // The scan's range has to be the one recorded in g_dll, here the last two of the image's three
    // pages.
    EXPECT_EQ(g_core.hooks.code_start, g_dll.code_start);
    EXPECT_EQ(g_core.hooks.code_size, g_dll.code_size);
    // The test's image is blank: the scan finds none of the game's patterns,
    // which stops the system (its windows keep working).
    EXPECT_GT(g_core.hooks.missing_patterns, 0u);
    EXPECT_GT(g_core.hooks.missing_nonessential_patterns, 0u);
    EXPECT_EQ(g_core.stop_flag, 1u);

    EXPECT_EQ(std::wstring(g_core.addon_folder), addon_folder()) << "no trailing backslash";
    EXPECT_EQ(std::wstring(g_core.log_path), addon_folder() + L"\\kelvra.log");
    EXPECT_EQ(std::wstring(g_core.ini_path), addon_folder() + L"\\kelvra.ini");
    EXPECT_TRUE(file_exists(addon_folder() + L"\\kelvra.ini"));
    EXPECT_TRUE(file_exists(addon_folder() + L"\\kelvra_imgui.ini"));
    EXPECT_EQ(std::wstring(g_core.module_path), module_file(g_dll.module_handle));
    EXPECT_EQ(g_error_lines, 2u) << "the two miss lines, nothing else";

    // The shared pointer block, 100 bytes before the end of the game image.
    const u64* block = (const u64*)(image.end() - 100);
    // Six 8-byte pointers, 48 bytes, from offset 12288 - 100 = 12188 of the three-page image. The
    // image's pages were set read-only, so the start has to make the page writable before it can
    // put them there.
    EXPECT_EQ(block[0], (u64)&g_core);
    EXPECT_EQ(block[1], (u64)&g_combat);
    EXPECT_EQ(block[2], (u64)&g_text_queue);
    EXPECT_EQ(block[3], (u64)&g_panels);
    EXPECT_EQ(block[4], (u64)&g_message_log);
    EXPECT_EQ(block[5], (u64)GetProcessHeap());

    // The arena's first half traps; the scan ran over it.
    ASSERT_NE(g_core.hooks.hook_arena, nullptr);
    // ASSERT ends the test at the first wrong byte; EXPECT would print a failure for each byte of
    // a fill that is missing.
    for (u32 i = 0; i < HOOK_ARENA_FILL_BYTES; i++)
        ASSERT_EQ(g_core.hooks.hook_arena[i], 0xCC) << "byte " << i;

    log_close();
    std::string log = file_text(addon_folder() + L"\\kelvra.log");
    EXPECT_NE(log.find(": info: build 20240627.211006-541-x64\n"), std::string::npos) << log;
    char range[96];
    // Only the part of the line that g_dll determines is built: it begins at the comma before the
    // range and stops after "(0x", since the value that follows is not known here. At 16 digits
    // per address the text needs 44 bytes with its terminator, well within the 96.
    snprintf(range, sizeof range, ", 0x%llX-0x%llX (0x", (unsigned long long)g_dll.code_start,
             (unsigned long long)(g_dll.code_start + g_dll.code_size));
    EXPECT_NE(log.find(std::string(": info: in process ")), std::string::npos) << log;
    EXPECT_NE(log.find(range), std::string::npos) << log;
    EXPECT_NE(log.find(": info: as addon "), std::string::npos) << "no proxy export started it\n" << log;
    EXPECT_EQ(log.find("chainloading"), std::string::npos) << log;
    // Checked only when the start detected Wine, as the tests run on both systems. There the start
    // must also have set min_timer_delay to 200.
    if (g_core.wine_version) {
        EXPECT_EQ(min_timer_delay, 200u);
        EXPECT_NE(log.find(": info: detected wine " + std::string(g_core.wine_version)), std::string::npos) << log;
    }
    // Searches for the bare word and not for ": error:", so an error mentioned inside an info or
    // warning line fails the test too.
    EXPECT_EQ(without_miss_lines(log).find("error"), std::string::npos) << log;
    // The expected number is taken from g_core and not written out, so the test keeps holding when
    // patterns are added or removed; the checks above only ask that it is above 0.
    EXPECT_NE(log.find(": error: couldn't find one or more patterns (" +
                       std::to_string(g_core.hooks.missing_patterns) + ")\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(": error: couldn't find one or more nonessential patterns (" +
                       std::to_string(g_core.hooks.missing_nonessential_patterns) + ")\n"),
              std::string::npos)
        << log;
    // Started by a proxy export, with a chainload DLL in use.
    g_dll.proxy_entry_id = 4;
    g_dll.chainload_active = 1;
    u32 again = 0;
    // The first start already raised the count to 2; without this the check after the second start
    // would see 4.
    g_error_lines = 0;
    log = run_log(MARKER_STATUS_CLAIMED, &again);
    // Put back before the checks, because g_dll is global and the fixture restores only its code
    // range. Left set, these two would make a later start log itself as a proxy with chainloading.
    g_dll.proxy_entry_id = 0;
    g_dll.chainload_active = 0;
    EXPECT_NE(log.find(": info: as proxy "), std::string::npos) << log;
    EXPECT_NE(log.find(": info: chainloading active\n"), std::string::npos) << log;
    EXPECT_EQ(g_error_lines, 2u) << "an existing folder is no error: the miss lines alone";
}

// A refused start still has to leave its settings files and its log line, but must return 0 with
// init_done at 0. The folder is removed for each row, so the files found are the ones that row's
// start made, not those of the row before.
TEST_F(core_init_run, a_marker_set_or_unknown_leaves_a_pure_forwarder_after_the_files_exist)
{
    struct row {
        u32 marker_status;
        const char* line;
    };
    const row rows[] = {
        {MARKER_STATUS_TAKEN, ": error: client already modified\n"},
        {MARKER_STATUS_UNKNOWN, ": warning: client modification status unknown\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(program_folder()) / L"addons", ignored);
        u32 result = 1;
        std::string log = run_log(r.marker_status, &result);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(g_core.init_done, 0u);
        EXPECT_NE(log.find(r.line), std::string::npos) << log;
        EXPECT_TRUE(file_exists(addon_folder() + L"\\kelvra.ini"));
        EXPECT_TRUE(file_exists(addon_folder() + L"\\kelvra_imgui.ini"));
        // Stopped before the arena is prepared for the scan.
        ASSERT_NE(g_core.hooks.hook_arena, nullptr);
        // The arena is there but unfilled: its first byte is still 0, where a start that passes
        // the gate has written 0xCC.
        EXPECT_EQ(g_core.hooks.hook_arena[0], 0);
    }
}

TEST_F(core_init_run, the_nonessential_warning_setting_is_read_before_the_scan)
{
    // CreateDirectoryW makes one level at a time, so "addons" comes first. Both calls must
    // succeed: they would fail on an existing folder, which would mean SetUp had not cleared it.
    ASSERT_TRUE(CreateDirectoryW((program_folder() + L"addons").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(addon_folder().c_str(), nullptr));
    const char ini[] = "[session]\r\nno_warn_nonessential_patterns=1\r\n";
    HANDLE f = CreateFileW((addon_folder() + L"\\kelvra.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    DWORD written = 0;
    // The - 1 leaves out the string's terminator. A zero byte in the file would make the
    // comparison with the text at the end of the test fail.
    WriteFile(f, ini, sizeof ini - 1, &written, nullptr);
    CloseHandle(f);
    EXPECT_EQ(core_init(&g_core, MARKER_STATUS_CLAIMED), 1u);
    EXPECT_EQ(g_core.settings.no_warn_nonessential_patterns, 1u);
    EXPECT_EQ(file_text(addon_folder() + L"\\kelvra.ini"), std::string(ini)) << "opened, not rewritten";
}

// Calls core_patterns_report on counts set by hand, without a start or a scan, so it needs no
// image and no fixture. Each row gives the two counts and the setting, and expects at most one
// line, in both the errors channel and the debug log, and the stop flag. A start on the blank
// image covers the case where both lines appear.
TEST(core_patterns, missing_patterns_are_reported_and_essential_ones_stop_the_logs)
{
    system_objects_init();
    struct row {
        u32 missing, nonessential, no_warn;
        const char* channel_line; // the errors channel's line, or null
        const char* debug_line;
        bool stop;
    };
    // Only essential misses stop the system: 2 nonessential ones are reported but leave the flag
    // at 0, and with no_warn set they are silent. In the last row no_warn hides the 2 nonessential
    // misses but not the 3 essential ones, and the flag is still set.
    const row rows[] = {
        {0, 0, 0, nullptr, nullptr, false},
        {0, 2, 0, "<c=#FF6060>error</c>: couldn't find one or more nonessential patterns (2)",
         ": error: couldn't find one or more nonessential patterns (2)\n", false},
        {0, 2, 1, nullptr, nullptr, false},
        {3, 0, 0, "<c=#FF6060>error</c>: couldn't find one or more patterns (3)",
         ": error: couldn't find one or more patterns (3)\n", true},
        {3, 2, 1, "<c=#FF6060>error</c>: couldn't find one or more patterns (3)",
         ": error: couldn't find one or more patterns (3)\n", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.missing << " missing, " << r.nonessential << " nonessential");
        log_capture capture;
        fake_log_mark();
        // Cleared for each row, so that a flag set by one row cannot pass for the result of the
        // next.
        g_core.stop_flag = 0;
        g_core.hooks.missing_patterns = r.missing;
        g_core.hooks.missing_nonessential_patterns = r.nonessential;
        g_core.settings.no_warn_nonessential_patterns = r.no_warn;
        core_patterns_report(&g_core);
        std::vector<std::string> lines = fake_log_lines(LOG_CHANNEL_ERRORS);
        std::string text = capture.text();
        // The ASSERT guards lines[0] below, which would read past the end of an empty vector.
        ASSERT_EQ(lines.size(), r.channel_line ? 1u : 0u);
        if (r.channel_line) {
            EXPECT_EQ(lines[0], r.channel_line);
            EXPECT_NE(text.find(r.debug_line), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
        EXPECT_EQ(g_core.stop_flag, r.stop ? 1u : 0u);
    }
    // This test has no fixture to clean up after it, so the made-up counts and the stop flag are
    // taken out of the global g_core here.
    g_core.hooks = core_hooks{};
    g_core.stop_flag = 0;
}

} // namespace

namespace {

// Replaces the file's content with exactly these bytes, adding no line-end conversion, byte order
// mark or terminator. The length comes from the string's size, so zero bytes inside it are written
// too, which the UTF-16 test relies on. The folder has to exist already.
void file_write(const std::wstring& path, const std::string& text)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, text.data(), (DWORD)text.size(), &written, nullptr);
    CloseHandle(f);
}

// Looks at the six pointers' 48 bytes one by one. A fresh image is zeroed, so a single byte that
// is not 0 shows that the start wrote there.
bool block_clear(const test_game_image& image)
{
    const u8* block = image.end() - 100;
    for (u32 i = 0; i < 48; i++)
        if (block[i])
            return false;
    return true;
}

// Puts the three marker statuses side by side. Each row begins with a new image, an emptied folder
// and a log that already holds a line, so the same start shows whether it wrote the pointer block,
// filled the arena, and kept or replaced the earlier log.
TEST_F(core_init_run, each_marker_status_gives_its_return_gate_line_files_log_and_pointer_block)
{
    struct marker_case {
        u32 status;
        u32 result;
        const char* gate_line; // null: none of the gate's lines
        bool block;
        bool log_kept; // the earlier kelvra.log's lines are still there
    };
    // Only a taken marker means another copy may be writing this log, and only then is the earlier
    // text kept. A claimed or unknown marker starts the log anew.
    const marker_case cases[] = {
        {MARKER_STATUS_CLAIMED, 1, nullptr, true, false},
        {MARKER_STATUS_TAKEN, 0, ": error: client already modified\n", false, true},
        {MARKER_STATUS_UNKNOWN, 0, ": warning: client modification status unknown\n", false, false},
    };
    for (const marker_case& c : cases) {
        SCOPED_TRACE(c.status);
        // Takes over g_dll's code range from the fixture's image and gives it back at the end of
        // the turn. With one shared image, the pointer block written by the claimed row would
        // still be there in the rows that expect none.
        test_game_image fresh;
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(program_folder()) / L"addons", ignored);
        std::filesystem::create_directories(std::filesystem::path(addon_folder()), ignored);
        // What the first copy in the process wrote.
        file_write(addon_folder() + L"\\kelvra.log", "the first copy's line\n");
        u32 result = 7;
        std::string log = run_log(c.status, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(g_core.init_done, c.result);
        for (const char* line : {": error: client already modified\n", ": warning: client modification status unknown\n"})
            EXPECT_EQ(log.find(line) != std::string::npos, c.gate_line && !strcmp(line, c.gate_line)) << line << log;
        // Compares with 0 and not with npos: the earlier line has to be still at the very start of
        // the file, with the new lines after it.
        EXPECT_EQ(log.find("the first copy's line\n") == 0, c.log_kept) << log;
        EXPECT_NE(log.find(": info: build "), std::string::npos) << log;
        EXPECT_TRUE(file_exists(addon_folder() + L"\\kelvra.ini"));
        EXPECT_TRUE(file_exists(addon_folder() + L"\\kelvra_imgui.ini"));
        EXPECT_EQ(!block_clear(fresh), c.block) << "the pointer block only with the marker claimed";
        // Holds for the refused rows because their arena is allocated but never filled, so its
        // first byte reads 0.
        EXPECT_EQ(g_core.hooks.hook_arena[0], c.block ? 0xCC : 0) << "the arena is prepared only past the gate";
    }
}

// Read while another handle may still write it.
std::string shared_text(const std::wstring& path)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    // At the end of the file ReadFile succeeds with n = 0, so the loop has to test both its result
    // and the count. A file that could not be opened fails the first read and gives "".
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n)
        out.append(buffer, n);
    CloseHandle(f);
    return out;
}

TEST_F(core_init_run, a_second_copy_appends_to_the_log_the_first_copy_holds_open)
{
    // The first copy in the process, as its start opened the log: it holds
    // the file open and goes on writing.
    std::filesystem::create_directories(std::filesystem::path(addon_folder()));
    // Opened with debug_log_open, the program's own function, so the handle has the access and
    // sharing that a real first copy's would have. A plain CreateFileW here could pass or fail for
    // reasons the game never meets.
    HANDLE first = debug_log_open((addon_folder() + L"\\kelvra.log").c_str(), false);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(first, "first: started\n", 15, &n, nullptr);

    EXPECT_EQ(core_init(&g_core, MARKER_STATUS_TAKEN), 0u);
    EXPECT_NE(g_core.log_file, HANDLE_NONE) << "opened while the first copy holds it";
    // This write comes after the second copy's lines. A handle that wrote at its own file position
    // would continue at byte 15, right behind its first line, and overwrite them; appending puts
    // the text at the end.
    WriteFile(first, "first: goes on\n", 15, &n, nullptr);
    CloseHandle(first);
    log_close();
    std::string log = shared_text(addon_folder() + L"\\kelvra.log");
    size_t gate = log.find(": error: client already modified\n");
    EXPECT_EQ(log.find("first: started\n"), 0u) << "not truncated\n" << log;
    EXPECT_NE(gate, std::string::npos) << log;
    EXPECT_NE(log.find(": info: build "), std::string::npos) << log;
    // A missing line gives npos, the largest size_t, which would pass this comparison. The check
    // after it rules that out.
    EXPECT_GT(log.find("first: goes on\n"), gate) << "neither copy overwrites the other's lines\n" << log;
    EXPECT_NE(log.find("first: goes on\n"), std::string::npos) << log;
}

// The marker counts as claimed here, so the refusal can come only from the missing arena. The
// files must exist all the same, and the image must stay untouched.
TEST_F(core_init_run, without_an_arena_in_reach_start_up_stops_at_the_gate_after_the_files)
{
    u64 saved = g_dll.code_size;
    // A code range wider than a rel32 reaches: no place for the arena.
    g_dll.code_size = 0x100000000ull;
    u32 result = 1;
    // The range is 4 GiB long, while a rel32 jump reaches about 2 GiB either way, so no address
    // lies within reach of both its ends.
    std::string log = run_log(MARKER_STATUS_CLAIMED, &result);
    g_dll.code_size = saved;
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(g_core.hooks.hook_arena, nullptr);
    EXPECT_NE(log.find(": error: virtualalloc failed: error 487 ("), std::string::npos) << log;
    EXPECT_EQ(log.find("client already modified"), std::string::npos) << "the arena is tested first\n" << log;
    EXPECT_TRUE(file_exists(addon_folder() + L"\\kelvra.ini"));
    EXPECT_TRUE(file_exists(addon_folder() + L"\\kelvra_imgui.ini"));
    EXPECT_TRUE(block_clear(image));
}

TEST_F(core_init_run, the_scan_misses_are_reported_as_the_warning_setting_says)
{
    // The blank image misses every pattern: the essential miss always, the
    // nonessential one only without the setting.
    for (u32 no_warn : {0u, 1u}) {
        SCOPED_TRACE(no_warn);
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(program_folder()) / L"addons", ignored);
        std::filesystem::create_directories(std::filesystem::path(addon_folder()), ignored);
        file_write(addon_folder() + L"\\kelvra.ini",
                   "[session]\r\nno_warn_nonessential_patterns=" + std::to_string(no_warn) + "\r\n");
        fake_log_mark();
        u32 result = 0;
        std::string log = run_log(MARKER_STATUS_CLAIMED, &result);
        EXPECT_EQ(result, 1u) << "the windows keep working";
        EXPECT_EQ(g_core.stop_flag, 1u);
        std::vector<std::string> lines = fake_log_lines(LOG_CHANNEL_ERRORS);
        std::string essential = "<c=#FF6060>error</c>: couldn't find one or more patterns (" +
                                std::to_string(g_core.hooks.missing_patterns) + ")";
        std::string nonessential = "<c=#FF6060>error</c>: couldn't find one or more nonessential patterns (" +
                                   std::to_string(g_core.hooks.missing_nonessential_patterns) + ")";
        // Comparing whole vectors checks the order too, nonessential before essential, and that
        // nothing else reached the errors channel.
        if (no_warn)
            EXPECT_EQ(lines, std::vector<std::string>{essential});
        else
            EXPECT_EQ(lines, (std::vector<std::string>{nonessential, essential}));
        EXPECT_EQ(log.find("nonessential") != std::string::npos, no_warn == 0) << log;
    }
}

// Checks three things the start sets up once and other code then reads: ImGui's key map and file
// name, the addresses handed to the extensions, and the level table.
TEST_F(core_init_run, start_up_fills_the_level_table_the_key_map_and_the_export_block)
{
    ASSERT_EQ(core_init(&g_core, MARKER_STATUS_CLAIMED), 1u);
    ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
    ImGuiIO& io = ImGui::GetIO();
    // The numbers are Windows virtual-key codes: 9 is VK_TAB, 37 VK_LEFT, and letters have the
    // code of their capital, so A is 65.
    const std::pair<ImGuiKey, int> keys[] = {
        {ImGuiKey_Tab, 9},      {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
        {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},  {ImGuiKey_PageDown, 34},   {ImGuiKey_Home, 36},
        {ImGuiKey_End, 35},     {ImGuiKey_Delete, 46},    {ImGuiKey_Backspace, 8},   {ImGuiKey_Enter, 13},
        {ImGuiKey_Escape, 27},  {ImGuiKey_A, 65},         {ImGuiKey_C, 67},          {ImGuiKey_V, 86},
        {ImGuiKey_X, 88},       {ImGuiKey_Y, 89},         {ImGuiKey_Z, 90},
    };
    for (auto& k : keys)
        EXPECT_EQ(io.KeyMap[k.first], k.second) << k.first;
    // ImGui fills KeyMap with -1 when its IO is created, so -1 shows that the start left these
    // keys unmapped.
    for (ImGuiKey unmapped : {ImGuiKey_Insert, ImGuiKey_Space, ImGuiKey_KeyPadEnter})
        EXPECT_EQ(io.KeyMap[unmapped], -1) << unmapped;
    EXPECT_STREQ(io.IniFilename, g_core.imgui_ini_path);
    std::string ini_utf8 = g_core.imgui_ini_path;
    // 17 is the length of "\\kelvra_imgui.ini" with its backslash counted once. The path is narrow
    // text because ImGui takes its file name as UTF-8.
    EXPECT_EQ(ini_utf8.substr(ini_utf8.size() - 17), "\\kelvra_imgui.ini");

    // The block the extension exports read.
    const extension_export_block* b = &extension_exports_block;
    // These compare addresses, not contents: the block has to point at g_core's own arrays, so
    // that an extension sees later changes to them. Copies holding equal values would fail.
    EXPECT_EQ(b->ini_path, g_core.ini_path);
    EXPECT_EQ(b->kel_colours, g_core.appearance.kel_colours);
    EXPECT_EQ(b->colours[0], g_core.appearance.kel_colours);
    EXPECT_EQ(b->colours[1], g_core.settings.prof_b_colours);
    EXPECT_EQ(b->colours[2], g_core.settings.prof_t_colours);
    EXPECT_EQ(b->colours[3], g_core.settings.sq_b_colours);
    EXPECT_EQ(b->colours[4], g_core.settings.sq_t_colours);
    EXPECT_EQ(b->extension_slots, g_core.extensions.extension_slots);

    // The blank image has no level function: the 84 levels read 0.
    ASSERT_NE(g_combat.level_table, nullptr);
    for (u32 i = 0; i < 84; i++)
        EXPECT_EQ(g_combat.level_table[i], 0.0f) << i;
}

// The log window's tab names and the WvW record's name come from the UI
// texts: a translation in the language file reaches them at start-up, and
// a translation downloaded later reaches them too.
TEST_F(core_init_run, a_translation_reaches_the_log_tabs_and_the_wvw_name_at_start_up_and_later)
{
    std::filesystem::create_directories(std::filesystem::path(addon_folder()));
    std::string first = "[lang]\r\n802=lokal\r\n805=Motor\r\n884=Erweiterung\r\n920=WvW eins\r\n"
                        "1041=Fehler\r\n";
    // Opened in binary mode; text mode would turn each "\r\n" into "\r\r\n".
    FILE* f = _wfopen((addon_folder() + L"\\kelvra_lang.ini").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(first.data(), 1, first.size(), f);
    fclose(f);
    ASSERT_EQ(core_init(&g_core, MARKER_STATUS_CLAIMED), 1u);
    panel* log = panel_find(&g_panels, "log");
    ASSERT_NE(log, nullptr);
    auto* state = (log_state*)log->state;
    // Fetches the name from the panel's state at each call, so the same lambda shows the texts
    // before and after the download. A channel without a name gives "(none)", as a std::string
    // cannot be built from null.
    auto name = [&](u32 channel) {
        const char* n = state->channel_names[channel];
        return std::string(n ? n : "(none)");
    };
    EXPECT_EQ(name(0), "lokal");
    EXPECT_EQ(name(1), "combat area (self)") << "an id the file leaves alone keeps its text";
    EXPECT_EQ(name(3), "Motor");
    EXPECT_EQ(name(4), "Erweiterung");
    panel_error_line(); // what an error line does: the errors channel named
    EXPECT_EQ(name(LOG_CHANNEL_ERRORS), "Fehler");
    ASSERT_NE(g_combat.wvw_record, nullptr);
    EXPECT_STREQ(g_combat.wvw_record->name, "WvW eins");

    // A downloaded translation, as its transfer hands it over.
    std::string second = "[lang]\r\n802=local two\r\n920=WvW two\r\n1041=errors two\r\n";
    http_result result = {};
    result.status = 200;
    result.body = (u8*)mem_alloc(second.size());
    memcpy(result.body, second.data(), second.size());
    result.body_length = (u32)second.size();
    // The 3 is the number of texts in the downloaded file: ids 802, 920 and 1041.
    EXPECT_EQ(lang_on_download(&result), 3u);
    EXPECT_EQ(name(0), "local two");
    EXPECT_EQ(name(LOG_CHANNEL_ERRORS), "errors two");
    EXPECT_STREQ(g_combat.wvw_record->name, "WvW two");
    // The UI texts are global; without this the translated ones would stay in place for the tests
    // that follow.
    lang_defaults();
}

TEST_F(core_init_run, start_up_loads_kelvra_imgui_ini_through_its_filter_before_the_first_frame)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(program_folder()) / L"addons", ignored);
    std::filesystem::create_directories(std::filesystem::path(addon_folder()), ignored);
    // A window the user placed, and a damaged section. One that crashes
    // ImGui's own readers is tried in child processes (imgui_ini_test);
    // this one ImGui would take, so a start that skips the filter shows
    // here as a failure, not as a crashed test program.
    file_write(addon_folder() + L"\\kelvra_imgui.ini",
               "[Window][probe]\r\nPos=10,20\r\nSize=300,200\r\n\r\n[Window][damaged]\r\nPos=1,2\r\nCollapsed=7\r\n");
    u32 result = 0;
    std::string log = run_log(MARKER_STATUS_CLAIMED, &result);
    ASSERT_EQ(result, 1u);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    EXPECT_TRUE(g.SettingsLoaded) << "the first frame would read the file unfiltered";
    // ImGui looks up a window's saved settings by the hash of its name, so the window itself need
    // not have been created.
    ImGuiWindowSettings* window = ImGui::FindWindowSettings(ImHashStr("probe"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 10);
    EXPECT_EQ(window->Size.x, 300);
    // The section is left out as a whole: its Pos line is readable, but Collapsed=7 is enough to
    // drop the window.
    EXPECT_EQ(ImGui::FindWindowSettings(ImHashStr("damaged")), nullptr);
    EXPECT_STREQ(ImGui::GetIO().IniFilename, g_core.imgui_ini_path) << "ImGui still saves to the file";
    EXPECT_NE(log.find("warning: left out 1 damaged sections of \""), std::string::npos) << log;
}

// Exits twice per row, once with no frame presented and once after one. The settings and ImGui
// files may change only in the second row, while the log must be closed in both and hold a single
// "game exit" line.
TEST_F(core_init_run, the_game_exit_saves_only_after_a_present_runs_once_and_always_closes_the_log)
{
    struct exit_case {
        u16 present_seen;
        bool saved;
    };
    const exit_case cases[] = {{0, false}, {1, true}};
    for (const exit_case& c : cases) {
        SCOPED_TRACE(c.present_seen);
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(program_folder()) / L"addons", ignored);
        ASSERT_EQ(core_init(&g_core, MARKER_STATUS_CLAIMED), 1u);
        // Set after the start, because core_init zeroes g_core and would wipe an earlier value.
        g_core.render.present_seen = c.present_seen;
        std::string ini_before = file_text(addon_folder() + L"\\kelvra.ini");
        std::string imgui_before = file_text(addon_folder() + L"\\kelvra_imgui.ini");
        ASSERT_EQ(imgui_before, "");
        // A window ImGui knows, so that its state is something to save.
        const char window[] = "[Window][probe]\nPos=10,20\nSize=300,200\n";
        // Changes ImGui's state in memory only, so the file is still empty when the exit begins.
        // The - 1 leaves out the terminator.
        ImGui::LoadIniSettingsFromMemory(window, sizeof window - 1);
        core_game_exit(&g_core);
        EXPECT_EQ(g_core.init_done, 0u);
        EXPECT_EQ(g_core.log_file, HANDLE_NONE) << "closed";
        debug_log_printf("info: after the exit");
        // A second exit after a completed one must do nothing: one more "game exit" line in the
        // log would fail the search below.
        core_game_exit(&g_core);
        std::string log = file_text(addon_folder() + L"\\kelvra.log");
        size_t exit_line = log.find(": info: game exit\n");
        EXPECT_NE(exit_line, std::string::npos) << log;
        EXPECT_EQ(log.find(": info: game exit\n", exit_line + 1), std::string::npos) << "once\n" << log;
        EXPECT_EQ(log.find("after the exit"), std::string::npos) << "later lines are dropped\n" << log;
        std::string ini_after = file_text(addon_folder() + L"\\kelvra.ini");
        std::string imgui_after = file_text(addon_folder() + L"\\kelvra_imgui.ini");
        EXPECT_EQ(ini_after != ini_before, c.saved) << ini_after;
        EXPECT_EQ(imgui_after != imgui_before, c.saved) << imgui_after;
        g_core.render.present_seen = 0;
    }
}

// Holds the frame lock on this thread, as the render thread does during a frame, and runs the exit
// on another. On one thread the test could not work: the exit would either get through a lock its
// owner may enter again, or wait for itself.
TEST_F(core_init_run, the_game_exit_waits_for_an_overlay_frame_holding_the_frame_lock)
{
    ASSERT_EQ(core_init(&g_core, MARKER_STATUS_CLAIMED), 1u);
    g_core.render.present_seen = 1;
    const char window[] = "[Window][probe]\nPos=10,20\nSize=300,200\n";
    ImGui::LoadIniSettingsFromMemory(window, sizeof window - 1);
    std::wstring imgui_ini = addon_folder() + L"\\kelvra_imgui.ini";
    ASSERT_EQ(file_text(imgui_ini), "");

    // The render thread is in the middle of a frame.
    frame_lock_enter();
    std::atomic<bool> started{false}, done{false};
    std::thread exit_thread([&] {
        started = true;
        core_game_exit(&g_core);
        done = true;
    });
    // The 300 ms of watching begin only once the exit thread runs. Otherwise a slow thread start
    // could use them up, and the test would pass without the exit having reached the lock.
    ASSERT_TRUE(wait_until([&] { return started.load(); }));
    // What the exit saves waits for the frame: nothing is written while
    // the lock is held, however long.
    u64 until = GetTickCount64() + 300;
    while (GetTickCount64() < until) {
        ASSERT_FALSE(done.load()) << "the exit ran inside an overlay frame";
        ASSERT_EQ(file_text(imgui_ini), "");
        Sleep(10);
    }
    frame_lock_leave();
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    // A std::thread that is still joinable when destroyed ends the program, so the join is needed
    // even though done is already set.
    exit_thread.join();
    EXPECT_NE(file_text(imgui_ini), "") << "saved once the frame ended";
    g_core.render.present_seen = 0;
}

// ---- the settings file as start-up makes it ----------------------------------------------

std::wstring ini_file() { return addon_folder() + L"\\kelvra.ini"; }

// wide_to_utf8 returns memory that the caller frees with mem_free, so the text is copied into a
// std::string first. A null result gives "".
std::string utf8_of(const std::wstring& text)
{
    char* utf8 = wide_to_utf8(text.c_str());
    std::string out = utf8 ? utf8 : "";
    mem_free(utf8);
    return out;
}

// On Windows wchar_t is a little-endian 16-bit unit, so L"A" becomes the bytes 41 00. The explicit
// length keeps those zero bytes in the string and leaves out the terminator; no byte order mark is
// added.
std::string utf16_bytes(const std::wstring& text)
{
    return std::string((const char*)text.data(), text.size() * sizeof(wchar_t));
}

// The game's exit after the overlay has drawn: everything is saved.
void exit_after_drawing()
{
    // Without a present seen the exit saves nothing, so the flag is set just for the call.
    g_core.render.present_seen = 1;
    core_game_exit(&g_core);
    g_core.render.present_seen = 0;
}

// Start-up leaves an empty kelvra.ini; the first save makes it UTF-16, so a
// log folder or anchor id in any script comes back after a restart.
TEST_F(core_init_run, the_settings_file_start_up_makes_keeps_any_text_across_a_restart)
{
    ASSERT_EQ(core_init(&g_core, MARKER_STATUS_CLAIMED), 1u);
    ASSERT_EQ(test_file_read(ini_file().c_str()).size(), 0u) << "start-up makes it empty";
    // UTF-8 written out as byte escapes, so the text does not depend on the encoding the compiler
    // assumes for this source file.
    const char* folder = "D:\\\xce\x9b\xcf\x8c\xce\xb3\xce\xbf\xce\xb9\\\xe6\x97\xa5\xe5\xbf\x97";
    const char* anchor = "\xce\xa9\xce\xbc\xe7\xaa\x97";
    settings_boss_path_set(folder);
    panel* self = panel_find(&g_panels, "dps");
    ASSERT_NE(self, nullptr);
    strcpy(self->anchor_window, anchor);
    exit_after_drawing();

    std::vector<u8> bytes = test_file_read(ini_file().c_str());
    // The next lines index the first two bytes, the UTF-16LE byte order mark FF FE, so a shorter
    // file has to end the test here.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    log_close();
    // Stands for the restart. It zeroes g_core while the folder stays, so the log folder checked
    // next can have come only from the saved file.
    ASSERT_EQ(core_init(&g_core, MARKER_STATUS_CLAIMED), 1u);
    EXPECT_STREQ(g_core.settings.boss_encounter_path_utf8, folder);
    self = panel_find(&g_panels, "dps");
    ASSERT_NE(self, nullptr);
    EXPECT_STREQ(self->anchor_window, anchor);
}

// Another program holds kelvra.ini open without sharing while the game
// starts: the session runs on defaults, says so, and the exit leaves the
// user's file as it was.
TEST_F(core_init_run, a_settings_file_held_by_another_program_at_start_is_not_saved_over)
{
    std::filesystem::create_directories(std::filesystem::path(addon_folder()));
    const std::string user = "[session]\r\nhistory_length=7\r\nfont_size=20\r\n[panel_dps]\r\nvisible=1\r\n";
    file_write(ini_file(), user);
    // Share mode 0 makes each further open of the file fail until this handle is closed, even
    // within the same process.
    HANDLE held = CreateFileW(ini_file().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_EQ(core_init(&g_core, MARKER_STATUS_CLAIMED), 1u);
    // Released before the exit, so the file could be written again by then. That it stays
    // unchanged is the work of the start's record that it was not read, not of the lock.
    CloseHandle(held);
    EXPECT_NE(g_core.settings.history_length, 7u) << "not read";
    EXPECT_EQ(g_core.settings.file_unread, 1u);
    std::vector<std::string> errors = fake_log_lines(LOG_CHANNEL_ERRORS);
    std::string path = utf8_of(ini_file());
    auto has_line = [&](const std::string& piece) {
        for (const std::string& line : errors)
            if (line.find(piece) != std::string::npos)
                return true;
        return false;
    };
    // The piece ends at "error " because the number and text of the system error after it are not
    // part of what is tested.
    EXPECT_TRUE(has_line("failed to open file \"" + path + "\": error ")) << testing::PrintToString(errors);
    EXPECT_TRUE(has_line("cannot read settings file \"" + path + "\": defaults are used and not saved over it"))
        << testing::PrintToString(errors);

    exit_after_drawing();
    EXPECT_EQ(file_text(ini_file()), user) << "the user's values stay";
    // The refusal to save has to be logged, and the exit has to run on to its own line all the
    // same.
    std::string log = file_text(addon_folder() + L"\\kelvra.log");
    EXPECT_NE(log.find(": error: settings not saved: \"" + path + "\" could not be read at start\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(": info: game exit\n"), std::string::npos) << log;
}

// A kelvra.ini saved in UTF-16LE without its byte order mark (by an editor)
// is read for what it holds: it gets the mark, and nothing else changes.
TEST_F(core_init_run, a_settings_file_in_utf16_without_its_mark_is_read_and_kept)
{
    std::filesystem::create_directories(std::filesystem::path(addon_folder()));
    std::wstring user = L"[session]\r\nhistory_length=7\r\nboss_encounter_path=C:\\\u039b\u03cc\u03b3\u03bf\u03b9\r\n"
                        L"[panel_dps]\r\nvisible=1\r\n";
    file_write(ini_file(), utf16_bytes(user));
    ASSERT_EQ(core_init(&g_core, MARKER_STATUS_CLAIMED), 1u);
    EXPECT_EQ(g_core.settings.history_length, 7u);
    EXPECT_STREQ(g_core.settings.boss_encounter_path_utf8, "C:\\\xce\x9b\xcf\x8c\xce\xb3\xce\xbf\xce\xb9");
    panel* self = panel_find(&g_panels, "dps");
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->visible, 1u);
    EXPECT_EQ(g_core.settings.file_unread, 0u);
    // Compared before the exit, since the save there may rewrite the file. At this point the start
    // may have added just the two bytes of the mark.
    EXPECT_EQ(file_text(ini_file()), "\xFF\xFE" + utf16_bytes(user)) << "the mark put in front, nothing else";

    exit_after_drawing();
    // Reads the values back from the file after the exit's save, so they must have survived the
    // save as well as the start.
    EXPECT_EQ(ini_read_int(L"session", L"history_length", 0, ini_file().c_str()), 7u);
    char* path = ini_read_string(L"session", L"boss_encounter_path", L"", ini_file().c_str());
    EXPECT_STREQ(path, "C:\\\xce\x9b\xcf\x8c\xce\xb3\xce\xbf\xce\xb9");
    mem_free(path);
}

} // namespace
