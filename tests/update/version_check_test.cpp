// The version check, the download and the update window against the test
// HTTPS server's update routes, with the test build of the DLL as the own
// module in a made-up game folder.
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "fake_game/fake_game.h"
#include "runtime/checksum.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/settings.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/widgets.h"
#include "update/version_check.h"
#include "support/game_folder.h"
#include "support/imgui_harness.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <wincrypt.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Shared by the whole suite and started once, so their request lists run on from case to case. The
// second one presents a certificate the system does not accept.
test_http_server server, untrusted;

// Gives an empty string when the file cannot be hashed. The hash arrives in memory from the
// program's own allocator, so it is copied and then released with mem_free.
std::string md5_of(const std::wstring& path)
{
    char* hex = nullptr;
    if (!file_hash_hex(path.c_str(), &hex, CALG_MD5))
        return std::string();
    std::string out = hex;
    mem_free(hex);
    return out;
}

std::string upper(std::string s)
{
    // A negative char is not a valid argument for toupper, hence the cast to unsigned first.
    for (char& c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

// Makes a temporary game folder look like the running installation by pointing g_core and g_dll at
// it. A case sets the server's answers with serve, runs version_check_thread on its own thread,
// then draws frames to let the window act. Whatever a case changes in the globals has to be put
// back in TearDown, since the next case shares them.
struct version_check : fake_game_test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(test_http_server_start(&server, TLS_TRUSTED));
        ASSERT_TRUE(test_http_server_start(&untrusted, TLS_UNTRUSTED));
    }
    static void TearDownTestSuite()
    {
        test_http_server_stop(&server);
        test_http_server_stop(&untrusted);
    }

    test_game_folder* game = nullptr;
    std::wstring module, addon, served, update_file;
    size_t requests_before = 0;
    std::string local_md5, served_md5;
    // Holds just the two replaced path pointers; its other fields are not used.
    core saved_paths;
    // The override points into this array, so it has to live as long as the case and be dropped
    // before the fixture goes.
    wchar_t endpoint[2048] = {};
    dll_state saved_dll;

    void SetUp() override
    {
        // The base is set up first and torn down last, so the changes made here lie inside its
        // lifetime.
        fake_game_test::SetUp();
        game = new test_game_folder(L"update_check");
        // Not named d3d11.dll here: this program's Wine maps its own d3d11
        // for that name when the version information is read.
        module = game->folder + L"\\kelvra.dll";
        CopyFileW(test_dll_path().c_str(), module.c_str(), FALSE);
        addon = game->addon;
        // The server's list already holds the requests of earlier cases; this count marks where
        // the present case begins.
        requests_before = test_http_requests(&server).size();
        // The release: the test build with a tail, so its checksum differs.
        std::vector<u8> bytes = test_file_read(test_dll_path().c_str());
        for (const char* t = "a newer release"; *t; t++)
            bytes.push_back((u8)*t);
        served = game->folder + L"\\served.dll";
        test_write_bytes(served, bytes);
        // The download's target is the module's file name with _update added, in the addon folder:
        // kelvra.dll becomes kelvra.dll_update.
        update_file = addon + L"\\kelvra.dll_update";
        local_md5 = md5_of(module);
        served_md5 = md5_of(served);
        saved_paths.module_path = g_core.module_path;
        saved_paths.addon_folder = g_core.addon_folder;
        // The globals borrow the buffers of the fixture's strings. module and addon must therefore
        // not be changed during a case, and the old pointers return before the strings are
        // destroyed.
        g_core.module_path = (wchar_t*)module.c_str();
        g_core.addon_folder = (wchar_t*)addon.c_str();
        saved_dll = g_dll;
        // A start that is offered the download. Cases that want a window without one set the mode
        // to 0.
        g_dll.proxy_mode = 11;
        g_dll.proxy_entry_id = 1;
        // Set back here because one case shortens it to a millisecond.
        update_recheck_ms = UPDATE_RECHECK_MS;
        update_press_sleep_ms = 0;
        lang_defaults();
        appearance_tables_ensure();
        harness_reset();
        // The default colours (a zero table draws nothing).
        settings_load_appearance((game->folder + L"\\none.ini").c_str(), 1);
    }
    void TearDown() override
    {
        // The window goes first, while the paths and the endpoint are still valid for a download
        // that is running.
        if (panel* p = panel_find(&g_panels, VERCHECK_PANEL_ID)) {
            // Every download started has ended before the folder goes.
            p->visible = 0;
            p->destroy_when_closed = 1;
            panel_try_destroy(&g_panels, p);
        }
        update_endpoint_override = nullptr;
        g_core.stop_flag = 0;
        g_core.module_path = saved_paths.module_path;
        g_core.addon_folder = saved_paths.addon_folder;
        g_core.version.remote_date = g_core.version.local_version = 0;
        g_dll = saved_dll;
        g_combat.self->in_combat = 0;
        delete game;
        fake_game_test::TearDown();
    }

    // Points the system at the server's update routes with these answers.
    void serve(std::map<std::string, std::string> params, const test_http_server* s = &server)
    {
        // Rows that name no file get the standard release. The map is a copy, so the addition does
        // not reach the caller's table.
        if (!params.count("file"))
            params["file"] = test_unix_path(served);
        std::wstring e = test_update_endpoint(s, params);
        // One character short of the array, which keeps the final zero in place for a long
        // address.
        wcsncpy(endpoint, e.c_str(), 2047);
        update_endpoint_override = endpoint;
    }
    // The trusted server's requests since this case began.
    std::vector<std::string> request_lines()
    {
        std::vector<std::string> all = test_http_requests(&server);
        // The minimum keeps the start inside the list should it be shorter than the count taken in
        // SetUp. The parentheses around std::min stop a Windows macro of that name from expanding.
        return std::vector<std::string>(all.begin() + (std::min)(requests_before, all.size()), all.end());
    }
    // Finds the text anywhere in a request line. A tab follows the path there, so "d3d11.dll\t"
    // counts downloads and leaves out requests for "d3d11.dll.md5sum".
    size_t requests_of(const char* tail)
    {
        size_t n = 0;
        for (const std::string& l : request_lines())
            n += l.find(tail) != std::string::npos;
        return n;
    }
    panel* window() { return panel_find(&g_panels, VERCHECK_PANEL_ID); }
    // The window's state is a block of bytes read at the VERCHECK_STATE offsets, where the error
    // is a char pointer and the flags are single bytes. Cases make sure the window exists before
    // they ask for it.
    u8* state() { return panel_state_get(window(), VERCHECK_STATE_BYTES); }
};

std::string body(const std::string& line)
{
    // The search begins at index 20, so a separator in the front part of the line is passed over.
    // What follows keeps its own colons, as in "warning: failed to verify". A line with no
    // separator comes back whole.
    size_t at = line.find(": ", 20);
    return at == std::string::npos ? line : line.substr(at + 2);
}

// Draws one frame of the registered panels; the harness calls it as often as a case asks.
harness_draw frame = [] { panel_registry_frame(&g_panels); };

// Two conditions must both hold: the checksums differ, and the release date is not before the
// build's 20240627. The row with that very date shows that an equal day is enough.
TEST_F(version_check, a_window_only_for_another_release_dated_on_or_after_the_own_build)
{
    struct check_case {
        bool same;
        const char* date;
        bool window;
    } cases[] = {
        {true, "20240626", false},
        {true, "20240628", false},
        {false, "20240626", false},
        {false, "20240627", true},
        {false, "20240628", true},
    };
    for (const check_case& c : cases) {
        log_capture log;
        // The same release is told in capitals: checksums compare without case.
        std::string md5 = c.same ? upper(local_md5) : served_md5;
        // Shaped like a line of md5sum output, with two spaces, a file name and a newline behind
        // the hash. The check below shows that just the hash is kept, in the case it was sent.
        serve({{"md5", md5 + "  d3d11.dll\n"}, {"lm", c.date}});
        version_check_thread(nullptr);
        EXPECT_EQ(window() != nullptr, c.window) << c.date << " same " << c.same << "\n" << log.text();
        EXPECT_EQ(std::string(g_core.version.remote_md5), md5);
        EXPECT_EQ(g_core.version.remote_date, (u32)atoi(c.date));
        EXPECT_EQ(std::string(g_core.version.local_md5), local_md5);
        EXPECT_EQ(g_core.version.local_version, 20240627u) << "the version information's build date";
        // A check that succeeds writes nothing to the log, whether it opens a window or not.
        EXPECT_TRUE(log.text().empty()) << log.text();
        if (panel* p = window()) {
            EXPECT_EQ(p->visible, 1u);
            EXPECT_EQ(p->always_draw, 1u);
            EXPECT_EQ(p->not_saved, 1u);
            // A second check makes no second window.
            version_check_thread(nullptr);
            u32 count = 0;
            // Slots no longer in use are skipped before their id is compared, so a window
            // destroyed in an earlier row is not counted.
            for (u32 i = 0; i < g_panels.panel_count; i++)
                count += g_panels.panels[i]->in_use && !strcmp(g_panels.panels[i]->id, VERCHECK_PANEL_ID);
            EXPECT_EQ(count, 1u);
            // Without this the next row would find the window already there and could not tell
            // whether its own check opened one.
            p->visible = 0;
            p->destroy_when_closed = 1;
            panel_try_destroy(&g_panels, p);
        }
    }
    // Every request names the checksum and carries the build string.
    // One request per check: nothing repeats while the system runs.
    auto lines = request_lines();
    // Five rows make one request each, and the two that open a window check a second time.
    EXPECT_EQ(lines.size(), 7u);
    for (const std::string& l : lines)
        EXPECT_EQ(l.substr(l.find("/kelvra/")), "/kelvra/x64/d3d11.dll.md5sum\t20240627.211006-541-x64");
}

TEST_F(version_check, while_stopped_the_same_release_is_checked_again)
{
    // Short enough for several rechecks within the wait; the stop flag must be up before the check
    // runs.
    update_recheck_ms = 1;
    g_core.stop_flag = 1;
    serve({{"md5", local_md5}, {"lm", "20240628"}});
    version_check_thread(nullptr);
    // The call above has returned with the flag still set, and the count goes on rising: three
    // requests are the first check and at least two repeats.
    EXPECT_TRUE(wait_until([&] { return requests_of(".md5sum") >= 3; }));
    g_core.stop_flag = 0;
    EXPECT_EQ(window(), nullptr);
}

TEST_F(version_check, failures_are_reported_and_open_no_window)
{
    struct failure_case {
        std::map<std::string, std::string> params;
        const test_http_server* s;
        // Zero keeps the server's own port; another value is written into the endpoint to reach a
        // port where nothing listens.
        u32 port;
        std::string line; // the debug line, or its start
    } cases[] = {
        {{{"md5", served_md5.substr(0, 31)}}, &server, 0, "warning: failed to get remote version info: invalid checksum"},
        {{{"md5", "z" + served_md5.substr(1)}}, &server, 0, "warning: failed to get remote version info: invalid checksum"},
        {{{"md5", served_md5}, {"status", "404"}}, &server, 0,
         "warning: failed to get remote version info. http response: 404"},
        {{{"md5", served_md5}}, &server, server.closed_port, "warning: failed to get remote version info: error "},
        {{{"md5", served_md5}}, &untrusted, 0, "warning: failed to get remote version info: error 12157 ("},
    };
    for (const failure_case& c : cases) {
        log_capture log;
        serve(c.params, c.s);
        if (c.port) {
            std::wstring e = endpoint;
            size_t colon = e.find(L':', 8), slash = e.find(L'/', colon);
            e = e.substr(0, colon + 1) + std::to_wstring(c.port) + e.substr(slash);
            wcsncpy(endpoint, e.c_str(), 2047);
        }
        version_check_thread(nullptr);
        auto lines = log.lines();
        // Exactly one line per failure, so a problem is neither swallowed nor told twice.
        ASSERT_EQ(lines.size(), 1u) << c.line << "\n" << log.text();
        EXPECT_EQ(body(lines[0]).rfind(c.line, 0), 0u) << lines[0];
        EXPECT_EQ(window(), nullptr) << c.line;
    }
    // Only an HTTPS override is taken: a plain address leaves the built-in one.
    wchar_t address[512];
    update_endpoint_override = L"http://127.0.0.1:1/u";
    ASSERT_TRUE(update_address(address, 512, UPDATE_PATH_MD5));
    // The empty wide literal in front makes the joined literal wide as a whole.
    EXPECT_EQ(std::wstring(address), L"" UPDATE_ENDPOINT "/kelvra/x64/d3d11.dll.md5sum");
}

// Opens the window for the served release and draws until the download has
// ended one way or the other.
#define DOWNLOAD_LINES_WAIT(log, n) ASSERT_TRUE((log).wait_lines(n)) << (log).text()

TEST_F(version_check, the_download_replaces_old_update_files_and_is_verified_before_the_button_works)
{
    // Older update files go; a folder of that name stays.
    test_write_bytes(addon + L"\\older.dll_update", {'o', 'l', 'd'});
    // It matches the update files' name pattern but is a directory, so the cleanup has to tell the
    // two apart.
    CreateDirectoryW((addon + L"\\kept.dll_update").c_str(), nullptr);
    log_capture log;
    serve({{"md5", served_md5}, {"lm", "20240701"}});
    version_check_thread(nullptr);
    ASSERT_NE(window(), nullptr);
    std::string text = harness_frames(2, frame); // the first drawn frame starts the download
    EXPECT_EQ(state()[VERCHECK_STATE_STARTED], 1);
    // No frames are drawn during this wait, so the flag comes from the download itself and not
    // from drawing the window.
    ASSERT_TRUE(wait_until([&] { return state()[VERCHECK_STATE_VERIFIED] == 1; })) << log.text();
    EXPECT_EQ(test_file_read(update_file.c_str()), test_file_read(served.c_str()));
    EXPECT_FALSE(test_file_exists(addon + L"\\older.dll_update"));
    EXPECT_NE(GetFileAttributesW((addon + L"\\kept.dll_update").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(body(log.lines().back()), "info: downloaded kelvra update: " + served_md5);
    // Several frames have been drawn by now, yet the started flag has kept the download to one
    // request.
    EXPECT_EQ(requests_of("/kelvra/x64/d3d11.dll\t"), 1u);

    // Enabled: its text in light green. In combat: disabled.
    harness_frames(4, frame);
    const harness_item* button = harness_item_find("update and restart");
    ASSERT_NE(button, nullptr);
    const f32* green = g_core.appearance.kel_colours[CCOL_LGREEN];
    // Packed into ImGui's 32-bit form, since that is how the harness records the colours of drawn
    // text.
    ImU32 green_packed = ImGui::ColorConvertFloat4ToU32(ImVec4(green[0], green[1], green[2], green[3]));
    auto colours = harness_text_colours(button->rect);
    EXPECT_NE(std::find(colours.begin(), colours.end(), green_packed), colours.end())
        << colours.size();
    g_combat.self->in_combat = 1;
    harness_frames(2, frame);
    // Looked up again because new frames have been drawn since the first lookup.
    colours = harness_text_colours(harness_item_find("update and restart")->rect);
    EXPECT_EQ(std::find(colours.begin(), colours.end(), green_packed), colours.end());
    // A click on the disabled button does nothing.
    ASSERT_TRUE(harness_click("update and restart", frame));
    // A press that got as far as trying and failed would leave its message here; null shows the
    // click was ignored.
    EXPECT_EQ(*(char**)(state() + VERCHECK_STATE_ERROR), nullptr);
}

TEST_F(version_check, a_download_that_does_not_match_keeps_the_button_disabled)
{
    log_capture log;
    // Thirty-two hex digits pass as a checksum, so the window opens and the mismatch shows up only
    // once the file has arrived.
    std::string other = std::string(32, 'a');
    serve({{"md5", other}, {"lm", "20240701"}});
    version_check_thread(nullptr);
    ASSERT_NE(window(), nullptr);
    harness_frames(2, frame);
    ASSERT_TRUE(wait_until([&] { return log.text().find("hash mismatch") != std::string::npos; }));
    // The hash in the message is that of the downloaded file, not the one the server had
    // announced.
    EXPECT_EQ(body(log.lines().back()), "warning: failed to verify kelvra update, hash mismatch: " + served_md5);
    auto errors = fake_log_lines(LOG_CHANNEL_ERRORS);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "<c=#FFFF60>warning</c>: failed to verify kelvra update, hash mismatch: " + served_md5);
    EXPECT_EQ(state()[VERCHECK_STATE_VERIFIED], 0);
    ASSERT_TRUE(harness_click("update and restart", frame));
    EXPECT_EQ(*(char**)(state() + VERCHECK_STATE_ERROR), nullptr) << "disabled: nothing was tried";
}

TEST_F(version_check, download_failures_are_reported_in_both_logs)
{
    struct failure_case {
        std::map<std::string, std::string> params;
        std::string text;
    } cases[] = {
        {{{"dstatus", "404"}}, "failed to get kelvra update from server: HTTP response 404"},
    };
    for (const failure_case& c : cases) {
        log_capture log;
        auto params = c.params;
        params["md5"] = served_md5;
        serve(params);
        // Called directly, with no version check and no window, so the failure is complete when it
        // returns. The dstatus answer applies to the download, where status applies to the
        // checksum request.
        update_download_thread(nullptr);
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_EQ(body(log.lines()[0]), "warning: " + c.text);
        auto errors = fake_log_lines(LOG_CHANNEL_ERRORS);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), "<c=#FFFF60>warning</c>: " + c.text);
        // A refused download must leave no file that could later be taken for an update.
        EXPECT_FALSE(test_file_exists(update_file));
    }
}

TEST_F(version_check, the_window_shows_both_versions_and_only_a_starter_gets_the_download)
{
    // With this mode the window still tells of the release but offers no button and fetches
    // nothing.
    g_dll.proxy_mode = 0; // started through CreateDXGIFactory
    g_dll.proxy_entry_id = 0;
    serve({{"md5", served_md5}, {"lm", "20240701"}});
    version_check_thread(nullptr);
    ASSERT_NE(window(), nullptr);
    std::string text = harness_frames(3, frame);
    for (std::string expected :
         {std::string("available"), std::string(" 2024-07-01"), "  " + served_md5, std::string("current"),
          std::string(" 2024-06-27"), "  " + local_md5, std::string("Updating may fail or crash in chainload"),
          std::string("Try clearing browser cache if updating")})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_EQ(harness_item_find("update and restart"), nullptr);
    EXPECT_EQ(state()[VERCHECK_STATE_STARTED], 0);
    // Three frames were drawn, which would have been enough to start a download had one been
    // allowed.
    EXPECT_EQ(requests_of("/kelvra/x64/d3d11.dll\t"), 0u);
    EXPECT_NE(harness_window("###vercheck"), nullptr);
    // A loader start shows no chainload note.
    g_dll.proxy_entry_id = 1;
    text = harness_frames(2, frame);
    EXPECT_EQ(text.find("Updating may fail"), std::string::npos);
}

// The update window takes the shared begin flags: the move lock (without
// the modifiers held) and a placement keep it where it is, and its close
// button hides it.
TEST_F(version_check, the_window_keeps_the_move_lock_and_its_close_button_hides_it)
{
    serve({{"md5", served_md5}, {"lm", "20240701"}});
    g_dll.proxy_mode = 0; // no download
    version_check_thread(nullptr);
    ASSERT_NE(window(), nullptr);
    // Alone on the screen: the options window would lie over it.
    panel* options = panel_find(&g_panels, "options");
    u32 options_visible = options ? options->visible : 0;
    if (options)
        options->visible = 0;
    // A full copy, because the rows overwrite the move lock and both modifier bindings.
    core_settings saved = g_core.settings;
    // Modifiers held: none configured. Up: Shift and Alt configured, and no
    // window thread has recorded them.
    struct {
        const char* what;
        u32 movelock;
        bool held;
        u32 placement;
        bool moves;
    } rows[] = {
        {"free", 0, false, 0, true},
        {"move lock, modifiers up", 1, false, 0, false},
        {"move lock, modifiers held", 1, true, 0, true},
        {"placed on the screen", 0, false, 1, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        g_core.settings.movelock_altui = r.movelock;
        // A binding of 0 asks for no key and so counts as held; a real key that nobody recorded as
        // pressed counts as up.
        g_core.settings.key_bindings[KEY_BINDING_MOD1] = r.held ? 0 : VK_SHIFT;
        g_core.settings.key_bindings[KEY_BINDING_MOD2] = r.held ? 0 : VK_MENU;
        window()->placement = r.placement;
        // The flags are those of the last drawn frame, so the new settings need drawing before
        // they can be read.
        harness_frames(2, frame);
        ImGuiWindow* w = harness_window("###vercheck");
        ASSERT_NE(w, nullptr);
        // The window is fixed by the lock with its modifiers up or by a placement; either one is
        // enough.
        EXPECT_EQ((w->Flags & ImGuiWindowFlags_NoMove) == 0, r.moves);
        EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoCollapse);
        EXPECT_EQ(window()->pos[0], w->Pos.x) << "its place recorded";
    }
    g_core.settings = saved;
    // Back to a free window, as the last row left it placed.
    window()->placement = 0;

    harness_frames(2, frame);
    ImGuiWindow* w = harness_window("###vercheck");
    ASSERT_NE(w, nullptr);
    const harness_item* close = harness_close_button(w);
    ASSERT_NE(close, nullptr) << "no close button";
    harness_click_at(close->rect.GetCenter(), frame);
    EXPECT_EQ(window()->visible, 0u);
    ImGui::GetIO().MousePos = ImVec2(-100.0f, -100.0f);
    std::string text = harness_frames(2, frame);
    // ImGui keeps a window's record after it stops being drawn, so the pointer is still good and
    // its Active flag tells the result.
    EXPECT_FALSE(w->Active) << "closed, it is no longer drawn";
    EXPECT_EQ(text.find("available"), std::string::npos) << text;
    if (options)
        options->visible = options_visible;
}

// A verified update file whose content the button then finds wanting.
TEST_F(version_check, the_button_checks_the_file_itself_before_starting_anything)
{
    // The first two files are served with their own checksums, so they verify and fail only when
    // the button loads them. The third is the proper release, altered after it was verified, which
    // shows that the press hashes the file again.
    struct press_case {
        std::vector<u8> file;
        bool rehash_only; // serve the release, then change the file
        std::string error;
        std::string channel9;
    };
    // A program Windows can load but which lacks the updater's export.
    std::vector<u8> no_export = test_file_read((test_bin_folder() + L"\\test_game.exe").c_str());
    std::vector<u8> not_pe = {'n', 'o', 't', ' ', 'a', ' ', 'd', 'l', 'l'};
    press_case cases[] = {
        {no_export, false, "error: failed to get export from update", "<c=#FFFF60>warning</c>: failed to get export from update"},
        {not_pe, false, "error: failed to load update: error 193 (", "<c=#FFFF60>warning</c>: failed to load update: error 193 ("},
        {{}, true, "error: failed to verify kelvra update, hash mismatch: ",
         "<c=#FFFF60>warning</c>: failed to verify kelvra update, hash mismatch: "},
    };
    for (const press_case& c : cases) {
        fake_log_mark();
        std::wstring file = served;
        if (!c.rehash_only) {
            file = game->folder + L"\\release.bin";
            test_write_bytes(file, c.file);
        }
        serve({{"md5", md5_of(file)}, {"lm", "20240701"}, {"file", test_unix_path(file)}});
        version_check_thread(nullptr);
        ASSERT_NE(window(), nullptr);
        harness_frames(2, frame);
        ASSERT_TRUE(wait_until([&] { return state()[VERCHECK_STATE_VERIFIED] == 1; }));
        if (c.rehash_only) {
            std::vector<u8> changed = test_file_read(update_file.c_str());
            // Turns the tail's last letter from e (0x65) into d (0x64). The length stays the same,
            // so only the hash can reveal the change.
            changed.back() ^= 1;
            test_write_bytes(update_file, changed);
        }
        // The options window (open at a first start) and the errors window
        // that the earlier cases' lines opened would lie over the button.
        for (const char* id : {"options", "hookerr"})
            if (panel* cover = panel_find(&g_panels, id))
                cover->visible = 0;
        harness_frames(2, frame);
        ASSERT_TRUE(harness_click("update and restart", frame));
        // The press stores its error in the window's state, and the next frames draw it where the
        // button was.
        std::string text = harness_frames(2, frame);
        EXPECT_NE(text.find(c.error), std::string::npos) << c.error << "\n" << text;
        EXPECT_EQ(harness_item_find("update and restart"), nullptr) << "the error replaces the button";
        auto errors = fake_log_lines(LOG_CHANNEL_ERRORS);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back().rfind(c.channel9, 0), 0u) << errors.back();
        // The state bytes belong to this window, so the next row needs a new one to begin without
        // the old error and verified flag.
        panel* p = window();
        p->visible = 0;
        p->destroy_when_closed = 1;
        panel_try_destroy(&g_panels, p);
    }
}

} // namespace
