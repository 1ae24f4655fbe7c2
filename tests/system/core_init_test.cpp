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
#include "runtime/message_log.h"
#include "runtime/time.h"
#include "support/log_capture.h"
#include "support/proxy_world.h"
#include "support/test_files.h"
#include "system/system_start.h"
#include "ui/panel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

std::wstring addon_folder() { return program_folder() + L"addons\\kelvra"; }

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string file_text(const std::wstring& path)
{
    std::vector<u8> bytes = test_file_read(path.c_str());
    return std::string(bytes.begin(), bytes.end());
}

u32 g_error_lines;
void error_line_counter() { g_error_lines++; }

// The debug log without the scan's two miss lines.
std::string without_miss_lines(const std::string& log)
{
    std::string kept;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(at, end - at);
        if (line.find("couldn't find one or more") == std::string::npos)
            kept += line;
        at = end;
    }
    return kept;
}

struct core_init_run : testing::Test {
    test_game_image image;

    void SetUp() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(program_folder()) / L"addons", ignored);
        // What the start does before core_init.
        time_resolve_native();
        system_objects_init();
        g_message_log.on_error_line = error_line_counter;
        g_error_lines = 0;
        fake_log_mark();
    }
    void TearDown() override { log_close(); }
    // Lets the next run create the log file again, and the test read it.
    void log_close()
    {
        if (g_core.log_file && g_core.log_file != HANDLE_NONE)
            CloseHandle(g_core.log_file);
        g_core.log_file = HANDLE_NONE;
    }
    std::string run_log(u32 marker_status, u32* result)
    {
        *result = core_init(&g_core, marker_status);
        log_close();
        return file_text(addon_folder() + L"\\kelvra.log");
    }
};

TEST_F(core_init_run, with_the_marker_claimed_the_system_becomes_active)
{
    u32 result = core_init(&g_core, MARKER_STATUS_CLAIMED);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(g_core.init_done, 1u);
    EXPECT_NE(g_core.log_file, HANDLE_NONE);
    EXPECT_EQ(g_core.threads.apc_thread, HANDLE_NONE);
    EXPECT_EQ(g_core.threads.tick10_thread, HANDLE_NONE);
    EXPECT_EQ(g_core.threads.tick100_thread, HANDLE_NONE);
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
    EXPECT_EQ(block[0], (u64)&g_core);
    EXPECT_EQ(block[1], (u64)&g_combat);
    EXPECT_EQ(block[2], (u64)&g_text_queue);
    EXPECT_EQ(block[3], (u64)&g_panels);
    EXPECT_EQ(block[4], (u64)&g_message_log);
    EXPECT_EQ(block[5], (u64)GetProcessHeap());

    // The arena's first half traps; the scan ran over it.
    ASSERT_NE(g_core.hooks.hook_arena, nullptr);
    for (u32 i = 0; i < HOOK_ARENA_FILL_BYTES; i++)
        ASSERT_EQ(g_core.hooks.hook_arena[i], 0xCC) << "byte " << i;

    log_close();
    std::string log = file_text(addon_folder() + L"\\kelvra.log");
    EXPECT_NE(log.find(": info: build 20240627.211006-541-x64\n"), std::string::npos) << log;
    char range[96];
    snprintf(range, sizeof range, ", 0x%llX-0x%llX (0x", (unsigned long long)g_dll.code_start,
             (unsigned long long)(g_dll.code_start + g_dll.code_size));
    EXPECT_NE(log.find(std::string(": info: in process ")), std::string::npos) << log;
    EXPECT_NE(log.find(range), std::string::npos) << log;
    EXPECT_NE(log.find(": info: as addon "), std::string::npos) << "no proxy export started it\n" << log;
    EXPECT_EQ(log.find("chainloading"), std::string::npos) << log;
    if (g_core.wine_version) {
        EXPECT_EQ(min_timer_delay, 200u);
        EXPECT_NE(log.find(": info: detected wine " + std::string(g_core.wine_version)), std::string::npos) << log;
    }
    EXPECT_EQ(without_miss_lines(log).find("error"), std::string::npos) << log;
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
    g_error_lines = 0;
    log = run_log(MARKER_STATUS_CLAIMED, &again);
    g_dll.proxy_entry_id = 0;
    g_dll.chainload_active = 0;
    EXPECT_NE(log.find(": info: as proxy "), std::string::npos) << log;
    EXPECT_NE(log.find(": info: chainloading active\n"), std::string::npos) << log;
    EXPECT_EQ(g_error_lines, 2u) << "an existing folder is no error: the miss lines alone";
}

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
        EXPECT_EQ(g_core.hooks.hook_arena[0], 0);
    }
}

TEST_F(core_init_run, the_nonessential_warning_setting_is_read_before_the_scan)
{
    ASSERT_TRUE(CreateDirectoryW((program_folder() + L"addons").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(addon_folder().c_str(), nullptr));
    const char ini[] = "[session]\r\nno_warn_nonessential_patterns=1\r\n";
    HANDLE f = CreateFileW((addon_folder() + L"\\kelvra.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    DWORD written = 0;
    WriteFile(f, ini, sizeof ini - 1, &written, nullptr);
    CloseHandle(f);
    EXPECT_EQ(core_init(&g_core, MARKER_STATUS_CLAIMED), 1u);
    EXPECT_EQ(g_core.settings.no_warn_nonessential_patterns, 1u);
    EXPECT_EQ(file_text(addon_folder() + L"\\kelvra.ini"), std::string(ini)) << "opened, not rewritten";
}

TEST(core_patterns, missing_patterns_are_reported_and_essential_ones_stop_the_logs)
{
    system_objects_init();
    struct row {
        u32 missing, nonessential, no_warn;
        const char* channel_line; // the errors channel's line, or null
        const char* debug_line;
        bool stop;
    };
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
        g_core.stop_flag = 0;
        g_core.hooks.missing_patterns = r.missing;
        g_core.hooks.missing_nonessential_patterns = r.nonessential;
        g_core.settings.no_warn_nonessential_patterns = r.no_warn;
        core_patterns_report(&g_core);
        std::vector<std::string> lines = fake_log_lines(LOG_CHANNEL_ERRORS);
        std::string text = capture.text();
        ASSERT_EQ(lines.size(), r.channel_line ? 1u : 0u);
        if (r.channel_line) {
            EXPECT_EQ(lines[0], r.channel_line);
            EXPECT_NE(text.find(r.debug_line), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
        EXPECT_EQ(g_core.stop_flag, r.stop ? 1u : 0u);
    }
    g_core.hooks = core_hooks{};
    g_core.stop_flag = 0;
}

} // namespace
