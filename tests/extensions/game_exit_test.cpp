// The end of the game session: once, the saves and the releases only after
// the overlay drew, the debug log's last line and its close.
#include "extension_fixture.h"
#include "extensions/extension_calls.h"
#include "extensions/game_exit.h"
#include "support/imgui_harness.h"

#include <algorithm>

using namespace ext_test;

namespace {

// Runs the exit path against a real recorder DLL and judges it by what is left behind: lines in
// the debug log, the two ini files, the recorder's records and the slot contents. SetUp loads the
// DLL into slot 0 and reserves slot 1 as if a load were under way. A test then sets init_done and
// present_seen, which together select nothing, the log's end alone, or saves and releases as well,
// before it calls core_game_exit. TearDown puts back the shared g_core state.
struct game_exit : extension_test {
    std::wstring ini = test_file_path(L"exit_kelvra.ini");
    std::wstring imgui_ini = test_file_path(L"exit_kelvra_imgui.ini");
    std::string imgui_ini8;
    wchar_t* saved_ini = nullptr;
    char* saved_imgui_ini = nullptr;
    std::wstring dll;

    void SetUp() override
    {
        extension_test::SetUp();
        harness_reset();
        DeleteFileW(ini.c_str());
        DeleteFileW(imgui_ini.c_str());
        // Kept in a member because g_core.imgui_ini_path points into its buffer until TearDown; a
        // temporary would leave that pointer dangling.
        imgui_ini8 = utf8(imgui_ini);
        saved_ini = g_core.ini_path;
        saved_imgui_ini = g_core.imgui_ini_path;
        g_core.ini_path = ini.data();
        g_core.imgui_ini_path = imgui_ini8.data();
        dll = place(folder, L"recorder.dll", L"rec.dll");
        side_file(dll, {{L"draw", L"0"}, {L"summary", L"1"}});
        ASSERT_EQ(load_file(dll), 0u);
        // A second slot still loading: it has no module to release yet.
        core_reserve_extension_slot(&g_core);
        // Taken last, so that lines logged while the DLL loads don't count as lines of the exit.
        base_lines = debug_lines().size();
    }
    size_t base_lines = 0;
    // The debug lines the exit wrote, without (or only) its timing figures.
    std::vector<std::string> exit_lines(bool timing_figures = false)
    {
        std::vector<std::string> lines = debug_lines(), out;
        // rfind with position 0 is a starts-with test. With timing_figures false, "info: game
        // exit" is kept and "perf: hook calls: ..." dropped; with true it is the other way round.
        for (size_t i = base_lines; i < lines.size(); i++)
            if ((lines[i].rfind("perf: ", 0) == 0) == timing_figures)
                out.push_back(lines[i]);
        return out;
    }
    void TearDown() override
    {
        g_core.init_done = 0;
        g_core.render.present_seen = 0;
        // The strings these pointers refer to die with the fixture, while g_core lives on into the
        // next test.
        g_core.ini_path = saved_ini;
        g_core.imgui_ini_path = saved_imgui_ini;
        DeleteFileW(ini.c_str());
        DeleteFileW(imgui_ini.c_str());
        extension_test::TearDown();
        // The exit leaves the DLL mapped, so its references are still held here. Each FreeLibrary
        // drops one, and GetModuleHandleW adds none, so the loop ends once the module is gone.
        while (GetModuleHandleW(dll.c_str()))
            FreeLibrary(GetModuleHandleW(dll.c_str()));
        DeleteFileW((dll + L".calls.txt").c_str());
    }
    bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(game_exit, before_a_complete_start_nothing_happens)
{
    // With present_seen already set, only the cleared init_done can hold the exit back.
    g_core.init_done = 0;
    g_core.render.present_seen = 1;
    core_game_exit(&g_core);
    EXPECT_NE(g_core.log_file, HANDLE_NONE) << "the log stays open";
    EXPECT_TRUE(exit_lines().empty());
    EXPECT_FALSE(exists(ini));
    EXPECT_TRUE(recorded(REC_RELEASE).empty());
}

TEST_F(game_exit, without_a_present_only_the_timing_figures_and_the_last_line_are_written_and_the_log_closed)
{
    g_core.init_done = 1;
    g_core.render.present_seen = 0;
    core_game_exit(&g_core);
    EXPECT_EQ(g_core.init_done, 0u);
    EXPECT_EQ(g_core.log_file, HANDLE_NONE);
    std::vector<std::string> lines = exit_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "info: game exit");
    // Every figure, before the last line.
    std::vector<std::string> all = debug_lines();
    // exit_lines splits figures from other lines and so loses their relative order; the unfiltered
    // log shows that the last line really comes after the figures.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "info: game exit");
    std::vector<std::string> figures = exit_lines(true);
    const char* names[] = {"overlay frame", "render lock wait per frame", "render lock wait", "100 ms pass",
                           "hooks per frame", "apc latency", "hook calls", "longest window-data pass"};
    // Figures are compared by position, so their order counts too. The ": " after the name keeps
    // "render lock wait" from matching "render lock wait per frame".
    ASSERT_EQ(figures.size(), std::size(names));
    for (size_t i = 0; i < figures.size(); i++)
        EXPECT_EQ(figures[i].rfind(std::string("perf: ") + names[i] + ": ", 0), 0u) << figures[i];
    EXPECT_FALSE(exists(ini)) << "kelvra.ini untouched";
    EXPECT_FALSE(exists(imgui_ini)) << "kelvra_imgui.ini untouched";
    EXPECT_TRUE(recorded(REC_RELEASE).empty()) << "no extension released";
    EXPECT_EQ(slot_at(0)->loaded, 1u);
}

TEST_F(game_exit, after_a_present_it_saves_and_releases_every_extension_without_unloading_once)
{
    g_core.init_done = 1;
    g_core.render.present_seen = 1;
    core_game_exit(&g_core);
    EXPECT_TRUE(exists(ini));
    EXPECT_TRUE(exists(imgui_ini));
    // A file created but left empty would pass the existence check alone.
    EXPECT_GT(test_file_read(ini.c_str()).size(), 100u) << "the settings were written";
    std::vector<recorder_record> released = recorded(REC_RELEASE);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_TRUE(module_mapped(dll)) << "the DLL stays in memory";
    EXPECT_EQ(slot_at(0)->size, 0u) << "its slot is zeroed";
    // What the extension's release wrote of what it received.
    std::vector<u8> bytes = test_file_read((dll + L".calls.txt").c_str());
    std::string summary(bytes.begin(), bytes.end());
    // The newlines at both ends pin whole lines and exact counts: a "release 10" would not match
    // "release 1\n".
    EXPECT_NE(summary.find("\nget_init 1\ninit 1\nget_release 1\nrelease 1\n"), std::string::npos) << summary;
    EXPECT_EQ(slot_at(1)->size, EXTENSION_SLOT_RESERVED) << "the loading slot is left to its load";
    std::vector<std::string> lines = exit_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.back(), "info: game exit");
    EXPECT_EQ(g_core.log_file, HANDLE_NONE);
    // The second call does nothing.
    g_core.render.present_seen = 1;
    // Deleted first, so that a second save would show up as a new file. init_done is not set
    // again, unlike present_seen, so it alone must stop the second call.
    DeleteFileW(ini.c_str());
    core_game_exit(&g_core);
    EXPECT_FALSE(exists(ini));
    EXPECT_EQ(recorded(REC_RELEASE).size(), 1u);
    EXPECT_EQ(exit_lines().size(), lines.size());
    // The exit left this slot reserved, so the test releases it itself.
    extension_release(slot_at(1), nullptr, 0);
}

// Needs a thread of its own: the blocker's callback returns only when the test opens the gate,
// which the test could not do from inside the call.
DWORD WINAPI frame_once(void*)
{
    extension_call_frame(1, 0);
    return 0;
}

// Run on a second thread so that an exit that never returns fails a timed wait instead of hanging
// the test.
DWORD WINAPI exit_game(void*)
{
    core_game_exit(&g_core);
    return 0;
}

TEST_F(game_exit, a_callback_that_does_not_return_holds_the_exit_up_only_for_the_bound)
{
    // The DLL learns of the event through its side file, so it needs a name; the process id keeps
    // test runs side by side from sharing one gate.
    std::wstring gate_name = L"Local\\kelvra_exit_block_" + std::to_wstring(GetCurrentProcessId());
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, gate_name.c_str());
    ASSERT_NE(gate, nullptr);
    std::wstring blocker = place(folder, L"recorder.dll", L"exit_blocker.dll");
    side_file(blocker, {{L"signature", L"61"}, {L"name", L"exit_blocker"}, {L"block_in", std::to_wstring(REC_FRAME)},
                        {L"block_event", gate_name}, {L"draw", L"0"}});
    ASSERT_EQ(load_file(blocker), 0u);
    HANDLE caller = CreateThread(nullptr, 0, frame_once, nullptr, 0, nullptr);
    // The exit may start only once the blocker is inside its callback; otherwise it could be
    // released normally and the bound would go untested.
    ASSERT_TRUE(wait_until([&] {
        for (const recorder_record& r : recorded(REC_FRAME))
            if (r.signature == 61)
                return true;
        return false;
    }));
    // Counted anew, since loading the blocker may have logged lines after SetUp took its count.
    base_lines = debug_lines().size();

    g_core.init_done = 1;
    g_core.render.present_seen = 1;
    HANDLE exiting = CreateThread(nullptr, 0, exit_game, nullptr, 0, nullptr);
    bool returned = WaitForSingleObject(exiting, EXTENSION_RELEASE_WAIT_MS + WAIT_DEADLINE_MS) == WAIT_OBJECT_0;
    EXPECT_TRUE(returned) << "the exit waits for a call that never returns";
    std::vector<std::string> lines = exit_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "error: release of extension \"exit_blocker\" given up after 5000 ms: a call into it has "
                        "not returned, its DLL stays loaded");
    EXPECT_EQ(lines[1], "info: game exit");
    u32 released_61 = 0, released_other = 0;
    for (const recorder_record& r : recorded(REC_RELEASE))
        (r.signature == 61 ? released_61 : released_other)++;
    EXPECT_EQ(released_other, 1u) << "the other extension was released";
    EXPECT_EQ(released_61, 0u) << "not while its call runs";
    EXPECT_TRUE(module_mapped(blocker));

    // Giving up ended only the exit's wait, not the release itself: once the gate lets the
    // callback return, the release record must still appear.
    SetEvent(gate);
    EXPECT_EQ(WaitForSingleObject(caller, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    EXPECT_TRUE(wait_until([&] {
        for (const recorder_record& r : recorded(REC_RELEASE))
            if (r.signature == 61)
                return true;
        return false;
    })) << "released once its call returned";
    EXPECT_TRUE(module_mapped(blocker));
    CloseHandle(caller);
    CloseHandle(exiting);
    CloseHandle(gate);
    extension_release(slot_at(1), nullptr, 0);
    // TearDown unloads only the fixture's own DLL, so the blocker's references are dropped here.
    while (GetModuleHandleW(blocker.c_str()))
        FreeLibrary(GetModuleHandleW(blocker.c_str()));
}

TEST_F(game_exit, a_slot_at_a_time_releases_only_a_loaded_extension)
{
    // Slot 1 is reserved, others were never filled, and numbers such as 5000 name no slot at all,
    // so the call must cope with an index out of range.
    for (u32 slot : {1u, 2u, 127u, 128u, 5000u})
        extension_release_at_exit(slot);
    EXPECT_TRUE(recorded(REC_RELEASE).empty()) << "a loading, free or missing slot has nothing to release";
    EXPECT_EQ(slot_at(1)->size, EXTENSION_SLOT_RESERVED);
    extension_release_at_exit(0);
    EXPECT_EQ(recorded(REC_RELEASE).size(), 1u);
    EXPECT_EQ(slot_at(0)->size, 0u);
    EXPECT_TRUE(module_mapped(dll));
    extension_release_at_exit(0);
    EXPECT_EQ(recorded(REC_RELEASE).size(), 1u) << "once";
    extension_release(slot_at(1), nullptr, 0);
}


// A line whose write has its handle when the game exits: the write is held
// at the file until the exit is over, or, when the exit waits for the
// write, for a while, so that the close can overtake it if it may.
#define HELD_LINE "warning: written while the game exits"
#define HELD_MS 1500
// Globals, because held_write has a fixed signature with no room for a context. They must be
// created before the hook is installed.
HANDLE held_reached, held_release;

BOOL held_write(HANDLE file, const void* data, u32 length)
{
    if (std::string((const char*)data, length).find(HELD_LINE) != std::string::npos) {
        SetEvent(held_reached);
        // The test sets this event only after core_game_exit returns. If the exit itself waits for
        // this write, the timeout is what breaks the deadlock.
        WaitForSingleObject(held_release, HELD_MS);
    }
    DWORD written = 0;
    return WriteFile(file, data, length, &written, nullptr);
}

TEST_F(game_exit, a_line_written_during_the_exit_reaches_the_log_and_never_another_file)
{
    g_core.init_done = 1;
    g_core.render.present_seen = 0;
    held_reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    held_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    debug_log_file_write_fn saved = debug_log_file_write;
    debug_log_file_write = held_write;
    HANDLE writer = CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            debug_log_printf(HELD_LINE);
            return 0;
        },
        nullptr, 0, nullptr);
    ASSERT_TRUE(writer);
    // From here the writer is inside held_write with the log's handle in hand, which is the moment
    // the exit has to cope with.
    ASSERT_EQ(WaitForSingleObject(held_reached, WAIT_DEADLINE_MS), WAIT_OBJECT_0);

    core_game_exit(&g_core);
    EXPECT_EQ(g_core.log_file, HANDLE_NONE);
    // The next file the process opens may get the value of the log's handle.
    std::wstring other = test_file_path(L"exit_other.txt");
    // Opened after the log's close and before the writer is let go, so that a late write through a
    // reused handle value would land in this file.
    HANDLE next = CreateFileW(other.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    SetEvent(held_release);
    // The writer must be done before the hook is restored and the events it uses are closed.
    EXPECT_EQ(WaitForSingleObject(writer, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    debug_log_file_write = saved;
    CloseHandle(writer);
    CloseHandle(next);
    CloseHandle(held_reached);
    CloseHandle(held_release);

    EXPECT_TRUE(test_file_read(other.c_str()).empty()) << "a debug line went into a file the process opened later";
    DeleteFileW(other.c_str());
    std::vector<std::string> lines = exit_lines();
    // Either line may reach the log first. Sorting makes the comparison independent of that:
    // "info" comes before "warning".
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"info: game exit", HELD_LINE}));
}

} // namespace
