// The test build of the DLL (never shipped): the product's exports plus a
// start for a made-up game process and the two drives the crash and update
// tests run in a child game (tests/support/test_game.cpp):
//
//   kelvra_test_start()        the state a game process would have: paths
//                              below the game folder, the open debug log,
//                              the system's objects, the settings the tests
//                              set through the environment, and the update
//                              endpoint override (HTTPS only)
//   kelvra_test_crash(name)    calls the four crash handlers with made-up
//                              hook_context records; returns only when the
//                              report returned
//   kelvra_test_update()       the version check, the update window drawn
//                              in headless frames until verified, then a
//                              click posted on its button; returns only on
//                              failure
//
// Environment: KELVRA_TEST_UEH_FILTER, KELVRA_TEST_IGNORE_ERROR_LOG,
// KELVRA_TEST_BUILD_ID (the made-up game's build value),
// KELVRA_UPDATE_ENDPOINT, KELVRA_TEST_PROXY_MODE, KELVRA_TEST_SCREENSHOT (a
// PNG of the update window's last frame).
#include "host/crash_report.h"
#include "host/game_addresses.h"
#include "support/imgui_png.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/dll_state.h"
#include "runtime/lang.h"
#include "system/system_start.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "update/version_check.h"

#include <imgui.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

u32 env_u32(const char* name, u32 fallback)
{
    char value[64];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? (u32)strtoul(value, nullptr, 0) : fallback;
}

wchar_t* copy_of(const std::wstring& text)
{
    auto* out = (wchar_t*)calloc(text.size() + 1 > CORE_PATH_CHARS ? text.size() + 1 : CORE_PATH_CHARS,
                                 sizeof(wchar_t));
    wmemcpy(out, text.c_str(), text.size());
    return out;
}

wchar_t endpoint[1024];
u32 build_id;

u64 made_up_build(u64, u64, u64, u64)
{
    return build_id;
}

} // namespace

extern "C" __declspec(dllexport) void kelvra_test_start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    wchar_t path[MAX_PATH * 2];
    GetModuleFileNameW(g_dll.module_handle, path, MAX_PATH * 2);
    g_core.module_path = copy_of(path);
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring game = path;
    game = game.substr(0, game.rfind(L'\\'));
    std::wstring addon = game + L"\\addons\\kelvra";
    SHCreateDirectoryExW(nullptr, addon.c_str(), nullptr);
    g_core.addon_folder = copy_of(addon);
    g_core.log_path = copy_of(addon + L"\\kelvra.log");
    g_core.ini_path = copy_of(addon + L"\\kelvra.ini");
    g_core.log_file = debug_log_open(g_core.log_path, false);
    typedef const char*(CDECL * wine_fn)();
    auto wine = (wine_fn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    if (wine)
        g_core.wine_version = (char*)wine();
    system_objects_init();
    lang_defaults();
    appearance_tables_ensure();
    g_core.settings.ueh_filter = env_u32("KELVRA_TEST_UEH_FILTER", g_core.settings.ueh_filter);
    g_core.settings.ignore_error_log = env_u32("KELVRA_TEST_IGNORE_ERROR_LOG", 0);
    build_id = env_u32("KELVRA_TEST_BUILD_ID", 0);
    if (build_id)
        g_core.hooks.game_addresses[GAME_ADDR_BUILD_ID] = (u64)made_up_build;
    if (GetEnvironmentVariableW(L"KELVRA_UPDATE_ENDPOINT", endpoint, 1024))
        update_endpoint_override = endpoint;
    g_dll.proxy_mode = env_u32("KELVRA_TEST_PROXY_MODE", 11);
    g_dll.proxy_entry_id = 1;
}

// ---- crash ---------------------------------------------------------------------------

namespace {

CONTEXT failure;
volatile LONG both_ready;

void crash_assert_then_report()
{
    hook_context a = {};
    a.rdi = (u64) "made-up assertion";
    a.rbx = (u64) "made_up_file.cpp";
    a.rsi = 77;
    hook_assert(&a);
    RtlCaptureContext(&failure);
    hook_context r = {};
    r.rdi = (u64)&failure;
    hook_crash_report(&r);
}

DWORD WINAPI crash_on_thread(void*)
{
    InterlockedIncrement(&both_ready);
    while (both_ready < 2)
        YieldProcessor();
    crash_assert_then_report();
    return 0;
}

} // namespace

// Returns 0 when the report returned (the game goes on), 2 for an unknown
// scenario; the hand-off ends the process with exit code 1 instead.
extern "C" __declspec(dllexport) int kelvra_test_crash(const char* scenario)
{
    kelvra_test_start();
    std::string name = scenario ? scenario : "";
    if (name == "assert_report") {
        crash_assert_then_report();
        return 0;
    }
    if (name == "unknown_reason") {
        RtlCaptureContext(&failure);
        hook_context r = {};
        r.rdi = (u64)&failure;
        hook_crash_report(&r);
        return 0;
    }
    if (name == "shutdown_hw_report") {
        hook_context s = {};
        s.rdx = (u64) "made-up shutdown";
        s.r8 = (u64) "shutdown.cpp";
        hook_shutdown(&s);
        RtlCaptureContext(&failure);
        EXCEPTION_RECORD record = {};
        record.ExceptionCode = 0xC0000005;
        record.ExceptionAddress = (void*)failure.Rip;
        EXCEPTION_POINTERS pointers = {&record, &failure};
        hook_context h = {};
        h.rcx = (u64)&pointers;
        hook_hw_exception(&h);
        hook_context r = {};
        r.rdi = (u64)&failure;
        hook_crash_report(&r);
        return 0;
    }
    if (name == "two_threads") {
        HANDLE threads[2];
        for (HANDLE& t : threads)
            t = CreateThread(nullptr, 0, crash_on_thread, nullptr, 0, nullptr);
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        return 0;
    }
    return 2;
}

// ---- update ----------------------------------------------------------------------------

namespace {

void headless_frame()
{
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    panel_registry_frame(&g_panels);
    ImGui::Render();
}

} // namespace

// Returns the step that failed: 3 no window, 4 not verified, 5 the click
// started no updater. A started updater ends this process.
extern "C" __declspec(dllexport) int kelvra_test_update()
{
    kelvra_test_start();
    update_press_sleep_ms = 60000;
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    settings_load_appearance(g_core.ini_path, 1);
    version_check_thread(nullptr);
    panel* p = panel_find(&g_panels, VERCHECK_PANEL_ID);
    if (!p)
        return 3;
    // The first frames start the download; then wait for the verification.
    ULONGLONG start = GetTickCount64();
    u8* state = panel_state_get(p, VERCHECK_STATE_BYTES);
    while (!__atomic_load_n(&state[VERCHECK_STATE_VERIFIED], __ATOMIC_ACQUIRE)) {
        headless_frame();
        if (GetTickCount64() - start > 60000)
            return 4;
        Sleep(10);
    }
    headless_frame();
    const core_version* v = &g_core.version;
    printf("update window \"kelvra\":\n  available %04u-%02u-%02u  %s\n  current   %04u-%02u-%02u  %s\n"
           "  download verified, clicking \"update and restart\"\n",
           v->remote_date / 10000, v->remote_date / 100 % 100, v->remote_date % 100, v->remote_md5,
           v->local_version / 10000, v->local_version / 100 % 100, v->local_version % 100, v->local_md5);
    // A click posted on the button, the window's last line: the mouse over
    // it, down for a frame, then up, which is when a button reports it was
    // pressed. The press starts the updater, which ends this process.
    // The options window (open at a first start) and the errors window may
    // lie over the button, and over the window in the demo's picture:
    // closed first.
    for (const char* id : {"options", "hookerr"})
        if (panel* cover = panel_find(&g_panels, id))
            cover->visible = 0;
    headless_frame();
    // The demo's picture of the window as the frame drew it.
    wchar_t shot[MAX_PATH];
    if (GetEnvironmentVariableW(L"KELVRA_TEST_SCREENSHOT", shot, MAX_PATH)) {
        HRESULT hr = imgui_frame_png(shot);
        printf(SUCCEEDED(hr) ? "  screenshot: %ls\n" : "  screenshot %ls failed: 0x%08lX\n", shot, (unsigned long)hr);
    }
    fflush(stdout);
    ImGuiIO& io = ImGui::GetIO();
    const ImGuiStyle& style = ImGui::GetStyle();
    io.MousePos = ImVec2(p->pos[0] + style.WindowPadding.x + 8,
                         p->pos[1] + p->size[1] - style.WindowPadding.y - ImGui::GetFrameHeight() / 2);
    for (bool down : {false, true, false, false}) {
        io.MouseDown[0] = down;
        headless_frame();
    }
    return 5;
}
