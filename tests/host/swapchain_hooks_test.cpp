// The swap-chain hooks: the game-side handler and the two function-table
// entries, the thread's choice between the game-side path and the function
// table (with Wine's own Direct3D 11 for the throw-away chain, a d3d11.dll
// that answers S_FALSE and one without the export), its waits counted by a
// stand-in sleep, its lines, and the window class check.
#include "host/proxy.h"
#include "host/swapchain_hooks.h"
#include "host/code_area.h"
#include "runtime/core.h"
#include "support/log_capture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---- the hooks -------------------------------------------------------------------------

struct recorded_call {
    u32 calls = 0;
    // Six slots fit the longer of the two calls, the resize with its chain and five arguments; a
    // Present fills the first three.
    u64 args[6] = {};
};
recorded_call present_seen_by_saved, resize_seen_by_saved;
u32 on_present_calls, on_resize_calls;
// Copied from the core inside the two counting functions, so it shows what the hook had already
// stored when the driver was called, not what was there after the hook returned.
IDXGISwapChain* chain_at_call;

// Takes the place of the table's own Present: the fixture puts it in saved_present, where the hook
// finds the entry to forward to.
HRESULT STDMETHODCALLTYPE saved_present(IDXGISwapChain* chain, UINT sync, UINT flags)
{
    present_seen_by_saved.calls++;
    present_seen_by_saved.args[0] = (u64)chain;
    present_seen_by_saved.args[1] = sync;
    present_seen_by_saved.args[2] = flags;
    return 0x0887A001; // any result: the game gets it unchanged
}

HRESULT STDMETHODCALLTYPE saved_resize(IDXGISwapChain* chain, UINT buffers, UINT width, UINT height,
                                       DXGI_FORMAT format, UINT flags)
{
    resize_seen_by_saved.calls++;
    // Widened to u64 so that a pointer, an enum and plain numbers can be compared in one loop.
    u64 a[6] = {(u64)chain, buffers, width, height, (u64)format, flags};
    memcpy(resize_seen_by_saved.args, a, sizeof a);
    return 0x1234;
}

void count_present(core* c)
{
    on_present_calls++;
    chain_at_call = c->render.swap_chain;
}

void count_resize(core* c)
{
    on_resize_calls++;
    chain_at_call = c->render.swap_chain;
}

// Both g_core and swapchain_links live as long as the process, so each test works on them directly
// and the fixture puts them back. Only the render part of the core is saved here; a test that
// changes another part has to restore it itself.
struct swapchain_hooks : ::testing::Test {
    core_render saved_render;
    swapchain_links_t saved_links;
    void SetUp() override
    {
        saved_render = g_core.render;
        saved_links = swapchain_links;
        present_seen_by_saved = resize_seen_by_saved = recorded_call{};
        on_present_calls = on_resize_calls = 0;
        chain_at_call = nullptr;
        swapchain_links.core_on_present = count_present;
        swapchain_links.core_on_resize = count_resize;
        g_core.render.saved_present = (void*)saved_present;
        g_core.render.saved_resize_buffers = (void*)saved_resize;
    }
    void TearDown() override
    {
        g_core.render = saved_render;
        swapchain_links = saved_links;
    }
};

// A window of this process with the class: FindWindow would also find the
// throw-away windows of other test programs running at the same time.
static HWND own_window_of_class(const char* name)
{
    struct search {
        const char* name;
        HWND found;
    } s = {name, nullptr};
    // EnumWindows stops as soon as the callback returns FALSE and then returns FALSE itself, so
    // the result is read from s.found and not from its return value.
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = (search*)p;
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            char cls[64];
            // GetClassNameA cuts a name to the buffer, so a class name of more than 63 characters
            // would never match here.
            if (pid == GetCurrentProcessId() && GetClassNameA(w, cls, sizeof cls) && !strcmp(cls, s->name)) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        (LPARAM)&s);
    return s.found;
}

TEST_F(swapchain_hooks, present_and_resize_store_the_chain_call_in_and_return_the_saved_entrys_result)
{
    // An address with no object behind it. It is only stored, passed on and compared, so this test
    // also relies on the hook not calling into the chain.
    auto* chain = (IDXGISwapChain*)(uintptr_t)0x5100;
    EXPECT_EQ(hook_present(chain, 1, 0x200), (HRESULT)0x0887A001);
    EXPECT_EQ(on_present_calls, 1u);
    EXPECT_EQ(chain_at_call, chain) << "stored before the frame driver runs";
    EXPECT_EQ(present_seen_by_saved.calls, 1u);
    EXPECT_EQ(present_seen_by_saved.args[0], 0x5100u);
    EXPECT_EQ(present_seen_by_saved.args[1], 1u);
    EXPECT_EQ(present_seen_by_saved.args[2], 0x200u);

    // A second, different chain, so that a pointer left over from the Present above cannot pass
    // the check.
    auto* other = (IDXGISwapChain*)(uintptr_t)0x5200;
    EXPECT_EQ(hook_resize(other, 2, 640, 400, DXGI_FORMAT_B8G8R8A8_UNORM, 0x40), (HRESULT)0x1234);
    EXPECT_EQ(on_resize_calls, 1u);
    EXPECT_EQ(chain_at_call, other);
    // The six values all differ, so two arguments swapped on the way would show up.
    u64 expected[6] = {0x5200, 2, 640, 400, DXGI_FORMAT_B8G8R8A8_UNORM, 0x40};
    for (u32 i = 0; i < 6; i++)
        EXPECT_EQ(resize_seen_by_saved.args[i], expected[i]) << "argument " << i << " unchanged";
}

TEST_F(swapchain_hooks, the_game_side_handler_stands_back_once_the_table_is_hooked)
{
    hook_context context = {};
    // In the Windows x64 calling convention rcx carries the first argument, which for a COM method
    // is the object itself.
    context.rcx = 0x7700;
    // With the table hooked, the same Present also arrives at hook_present. The game-side handler
    // must then neither store the chain nor call the driver, or one frame would be counted twice.
    g_core.render.swap_chain_hooked = 1;
    g_core.render.swap_chain = nullptr;
    hook_present_game(&context);
    EXPECT_EQ(on_present_calls, 0u);
    EXPECT_EQ(g_core.render.swap_chain, nullptr);
    g_core.render.swap_chain_hooked = 0;
    hook_present_game(&context);
    EXPECT_EQ(on_present_calls, 1u);
    EXPECT_EQ((u64)chain_at_call, 0x7700u) << "rcx is the chain being presented";
}

TEST(swapchain_class_check, warns_only_for_a_name_that_is_not_within_the_games_class)
{
    // The test is whether the window's name occurs inside the game's class name, not the other way
    // round: "Gr_Window" is a part of it and passes, while the full name with a "2" added contains
    // the game's name but is not contained in it, and warns.
    struct {
        const wchar_t* name;
        bool warns;
    } cases[] = {
        {L"ArenaNet_Gr_Window_Class", false},
        {L"", false},               // kept: a name within the game's passes
        {L"Gr_Window", false},
        {L"Other", true},
        {L"ArenaNet_Gr_Window_Class2", true},
    };
    for (auto& k : cases) {
        // A new capture for each case, so that a warning from an earlier name is not found again.
        log_capture log;
        EXPECT_EQ(swapchain_class_check(k.name), k.warns);
        bool line = log.text().find("warning: unexpected window class '") != std::string::npos;
        EXPECT_EQ(line, k.warns);
        if (k.warns) {
            char expected[128];
            snprintf(expected, sizeof expected, "warning: unexpected window class '%ls'", k.name);
            EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
        }
    }
}

// ---- the thread -------------------------------------------------------------------------------

// What the stand-in sleep does: the 10 ms steps and the one-second sleeps
// are counted; a step may count a game frame; the game-side Present (with
// the first frame) may arrive at a given step, the table's Present at a
// given second, and something else may overwrite entry 8 at a second.
struct thread_script {
    // The cases fill these four fields by position. In the last three, -1 means that the event
    // never happens; {1, 3, 2, -1} is one frame a step, a game Present at step 3, a table Present
    // at second 2 and no overwriting.
    u32 frames_per_step = 0;
    i32 game_present_at_step = -1;
    i32 table_present_at_second = -1;
    i32 entry_modified_at_second = -1;
};
thread_script script;
u32 steps, seconds, scans;

// Runs on the test's own thread in place of the real sleep, so the waits cost no time and the
// script can change the core between two looks of the code under test. It tells the two waits
// apart by their length alone, so the two constants must stay different.
void scripted_sleep(u32 ms)
{
    core* c = &g_core;
    if (ms == SWAPCHAIN_WAIT_STEP_MS) {
        steps++;
        c->clock.frame_counter += script.frames_per_step;
        if (script.game_present_at_step >= 0 && steps >= (u32)script.game_present_at_step) {
            c->render.present_seen = 1;
            c->first_frame_done = 1;
        }
    } else if (ms == SWAPCHAIN_PRESENT_SLEEP_MS) {
        seconds++;
        if (script.table_present_at_second >= 0 && seconds >= (u32)script.table_present_at_second)
            c->render.present_seen = 1;
        // Compared with == where the others use >=, because the entry is to be overwritten once,
        // at that second. Any address other than the hook's will do, and this function's own is at
        // hand.
        if (script.entry_modified_at_second >= 0 && seconds == (u32)script.entry_modified_at_second) {
            void* other = (void*)scripted_sleep;
            mem_write_code(&other, &c->render.swap_chain_vtable[SWAPCHAIN_ENTRY_PRESENT], sizeof other);
        }
    } else {
        // A sleep of some other length would go uncounted, so it fails the test.
        ADD_FAILURE() << "a sleep of " << ms << " ms";
    }
}

void count_scan()
{
    scans++;
}

std::wstring beside_test(const wchar_t* name)
{
    std::wstring own = test_own_executable();
    // Keeps the folder with its backslash and adds the name. Without a backslash npos + 1 wraps to
    // 0, the folder part is empty and the bare name is left.
    return own.substr(0, own.find_last_of(L'\\') + 1) + name;
}

enum target_kind : u32 { TARGET_NONE, TARGET_SYSTEM, TARGET_SFALSE, TARGET_BARE };

struct thread_case {
    const char* name;
    u32 row0_hooked;
    u64 frame_site;
    thread_script script;
    u32 target;
    u32 path;
    u32 steps, seconds;
    // Looked at only when the path is the table; the other paths leave the table alone.
    bool entry_is_hook;
    // Each line is a printf format, since the address of the loaded d3d11 is known only when the
    // case runs.
    std::vector<std::string> lines; // in order, without the time prefix
};

// Runs the hooking code for real against a d3d11, so the Present entry of a live function table is
// changed and has to be put back after each case. Of saved_core_parts only render, hooks and clock
// are used.
struct swapchain_thread : ::testing::Test {
    core saved_core_parts;
    HMODULE saved_target;
    swapchain_links_t saved_links;
    void SetUp() override
    {
        saved_core_parts.render = g_core.render;
        saved_core_parts.hooks = g_core.hooks;
        saved_core_parts.clock = g_core.clock;
        saved_target = g_proxy.d3d11_target;
        saved_links = swapchain_links;
    }
    void TearDown() override
    {
        // The real table's entry back as it was, for the cases after.
        core_render* r = &g_core.render;
        // Must come before render is restored, since the table's address and the original entry
        // are both kept there. If the hook stayed in the table, the next case would save
        // hook_present as the original entry.
        if (r->swap_chain_vtable && r->saved_present)
            mem_write_code(&r->saved_present, &r->swap_chain_vtable[SWAPCHAIN_ENTRY_PRESENT], sizeof(void*));
        g_core.render = saved_core_parts.render;
        g_core.hooks = saved_core_parts.hooks;
        g_core.clock = saved_core_parts.clock;
        g_proxy.d3d11_target = saved_target;
        swapchain_links = saved_links;
    }
    void run(const thread_case& k)
    {
        SCOPED_TRACE(k.name);
        script = k.script;
        steps = seconds = scans = 0;
        core* c = &g_core;
        // Starts with no table and no saved entry, so that TearDown writes nothing after a case
        // that never reached the table.
        c->render = core_render{};
        c->first_frame_done = 0;
        c->clock.frame_counter = 0;
        c->hooks.present_row_hooked = k.row0_hooked;
        c->hooks.frame_hook_site = k.frame_site;
        swapchain_links = swapchain_links_t{};
        swapchain_links.sleep = scripted_sleep;
        swapchain_links.scan_extension_folders = count_scan;
        HMODULE target = nullptr;
        if (k.target == TARGET_SYSTEM)
            target = LoadLibraryW(L"d3d11.dll");
        else if (k.target == TARGET_SFALSE)
            target = LoadLibraryW(beside_test(L"fake_d3d11_sfalse.dll").c_str());
        else if (k.target == TARGET_BARE)
            target = LoadLibraryW(beside_test(L"fake_d3d11_bare.dll").c_str());
        // A failed ASSERT leaves only this function; the loop in the test goes on with the next
        // case.
        ASSERT_TRUE(k.target == TARGET_NONE || target) << "the test's d3d11 did not load";
        g_proxy.d3d11_target = target;

        log_capture log;
        EXPECT_EQ(swapchain_hook_run(c), k.path);
        EXPECT_EQ(steps, k.steps) << "10 ms steps";
        EXPECT_EQ(seconds, k.seconds) << "one-second sleeps";
        EXPECT_EQ(scans, k.path == SWAPCHAIN_PATH_GAME ? 1u : 0u) << "extensions scanned on the game-side path only";
        core_render* r = &c->render;
        EXPECT_EQ(r->swap_chain_hooked, k.path == SWAPCHAIN_PATH_TABLE ? 1u : 0u);
        if (k.path == SWAPCHAIN_PATH_TABLE) {
            ASSERT_NE(r->swap_chain_vtable, nullptr);
            EXPECT_EQ(r->swap_chain_vtable[SWAPCHAIN_ENTRY_PRESENT] == (void*)hook_present, k.entry_is_hook);
            EXPECT_NE(r->saved_present, nullptr);
            // If the hook had saved itself, forwarding a Present would call it again without end.
            EXPECT_NE(r->saved_present, (void*)hook_present);
            EXPECT_EQ(r->saved_resize_buffers, nullptr) << "entry 13 is the frame driver's";
        } else {
            EXPECT_EQ(r->saved_present, nullptr) << "the table is not touched";
        }
        std::vector<std::string> lines;
        // The time prefix takes 25 characters, so a line no longer than that has no text to
        // compare.
        for (const std::string& line : log.lines())
            if (line.size() > 25)
                lines.push_back(line.substr(25));
        std::vector<std::string> expected;
        for (const std::string& line : k.lines) {
            char text[512];
            // A line without a conversion ignores the extra argument; one with %llX gets the
            // handle of the loaded module in upper-case hex, as the log writes it.
            snprintf(text, sizeof text, line.c_str(), (unsigned long long)(u64)target);
            expected.push_back(text);
        }
        EXPECT_EQ(lines, expected);
        // The throw-away window and class are gone on every path.
        EXPECT_EQ(own_window_of_class(SWAPCHAIN_DUMMY_CLASS), nullptr);
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        // A class stays registered until it is removed or the process ends, and registering the
        // same name again fails, so a leftover would spoil the next run.
        EXPECT_FALSE(GetClassInfoExA(GetModuleHandleA(nullptr), SWAPCHAIN_DUMMY_CLASS, &wc));
        // After a table case render still points to the system's table and TearDown writes to it
        // later, so the system library stays loaded and only the fakes are released.
        if (target && k.target != TARGET_SYSTEM)
            FreeLibrary(target);
    }
};

#define MISSING_EXPORT "missing export D3D11CreateDeviceAndSwapChain"

TEST_F(swapchain_thread, takes_the_game_side_path_or_the_function_table_as_rows_0_and_27_and_the_chain_allow)
{
    // In the second case each 10 ms step counts one frame, so the first wait ends after 30 steps.
    // The table is then hooked, 30 one-second sleeps pass without a Present, and the entry is
    // still the hook: "hook ok". The third case also scripts a game Present at step 3, which never
    // comes because no step is slept.
    const thread_case cases[] = {
        {"the game-side Present fires: extensions scanned, table untouched", 1, 0x1000, {0, 3, -1, -1},
         TARGET_SYSTEM, SWAPCHAIN_PATH_GAME, 3, 0, false, {}},
        {"row 0 never reached: 30 frames, then the table; present never called", 1, 0x1000, {1, -1, -1, -1},
         TARGET_SYSTEM, SWAPCHAIN_PATH_TABLE, 30, 30, true, {"warning: present never called, hook ok"}},
        {"row 27 not matched: no wait; Present after 2 s", 1, 0, {1, 3, 2, -1}, TARGET_SYSTEM,
         SWAPCHAIN_PATH_TABLE, 0, 2, true, {}},
        {"row 0 not hooked: no wait; Present after 7 s", 0, 0x1000, {1, 3, 7, -1}, TARGET_SYSTEM,
         SWAPCHAIN_PATH_TABLE, 0, 7, true, {}},
        {"the entry overwritten after the hook", 1, 0, {0, -1, -1, 12}, TARGET_SYSTEM, SWAPCHAIN_PATH_TABLE, 0, 30,
         false, {"warning: present never called, hook was modified"}},
        {"S_FALSE counts as a failure", 1, 0, {0, -1, -1, -1}, TARGET_SFALSE, SWAPCHAIN_PATH_FAILED, 0, 0, false,
         {"warning: failed to create swapchain: 0x1"}},
        {"no export: the system's d3d11", 1, 0, {0, -1, 1, -1}, TARGET_BARE, SWAPCHAIN_PATH_TABLE, 0, 1, true,
         {"warning: loaded d3d11 (0x%llX) " MISSING_EXPORT ", defaulting to system"}},
        {"no target at all: the system's d3d11", 1, 0, {0, -1, 1, -1}, TARGET_NONE, SWAPCHAIN_PATH_TABLE, 0, 1,
         true, {"warning: loaded d3d11 (0x0) " MISSING_EXPORT ", defaulting to system"}},
    };
    for (const thread_case& k : cases) {
        run(k);
        // The fixture's own pair is called by hand, so that each case starts from the restored
        // table and core; gtest calls TearDown once more after the last SetUp.
        TearDown();
        SetUp();
    }
}

TEST_F(swapchain_thread, the_first_frames_end_the_wait_only_with_present_seen_and_the_first_frame_done)
{
    // Present seen but the first frame not done: the wait goes on to 30 frames.
    script = thread_script{1, -1, -1, -1};
    steps = seconds = scans = 0;
    g_core.render = core_render{};
    // Set from the start while the script never finishes the first frame, so only the frame count
    // can end the wait: one frame a step, 30 steps. The path is then chosen by present_seen.
    g_core.render.present_seen = 1;
    g_core.first_frame_done = 0;
    g_core.clock.frame_counter = 0;
    g_core.hooks.present_row_hooked = 1;
    g_core.hooks.frame_hook_site = 0x1000;
    swapchain_links = swapchain_links_t{};
    swapchain_links.sleep = scripted_sleep;
    swapchain_links.scan_extension_folders = count_scan;
    log_capture log;
    EXPECT_EQ(swapchain_hook_run(&g_core), (u32)SWAPCHAIN_PATH_GAME);
    EXPECT_EQ(steps, 30u);
    EXPECT_EQ(scans, 1u) << "Present was seen by then";
    // 30 frames already counted: no wait at all.
    steps = 0;
    g_core.clock.frame_counter = 30;
    // Cleared, or the second run would take the game-side path again. The game Present scripted
    // for step 2 cannot set it, as no step is slept; the table's Present after one second ends the
    // later wait.
    g_core.render.present_seen = 0;
    script = thread_script{0, 2, 1, -1};
    g_proxy.d3d11_target = LoadLibraryW(L"d3d11.dll");
    EXPECT_EQ(swapchain_hook_run(&g_core), (u32)SWAPCHAIN_PATH_TABLE);
    EXPECT_EQ(steps, 0u);
}

} // namespace
