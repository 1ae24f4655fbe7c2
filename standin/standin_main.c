// The stand-in game: a window of the game's class, a Direct3D 11 swap chain
// made through the import the game uses, and about 60 frames a second that
// pass the game's code sites the way the game does, while its world DLL
// plays a scripted fight. See standin/README.md.
//
//   kelvra_standin.exe [--scenario f] [--frames n] [--screenshot f.png]
//                      [--marker b] [--dxgi]
//   kelvra_standin.exe --labels
#define COBJMACROS
#include "standin/standin_exe.h"

#include <d3d11.h>
#include <psapi.h>
#include <xmmintrin.h>

#define WINDOW_CLASS L"ArenaNet_Gr_Window_Class"
#define WINDOW_WIDTH 1280
#define WINDOW_HEIGHT 720
#define FRAME_RATE 60
// Frames without a script (and without --frames).
#define DEFAULT_FRAMES 120
// The double-load marker and the shared pointer block live at the end of
// the game's image, which the stand-in keeps zero and unused.
#define MARKER_FROM_END 17
#define MARKER_BYTES 8
#define POINTERS_FROM_END 100
#define POINTERS_BYTES 48
// The clear colour of every frame: 51, 102, 153 in the PNG.
#define CLEAR_R 0.2f
#define CLEAR_G 0.4f
#define CLEAR_B 0.6f
// The game's UI state while the player is in the game and the frame state
// the frame sites read (anything but 13 at +0x74).
#define UI_STATE_IN_GAME 0
#define FRAME_STATE_RUNNING 1

#define EXIT_OK 0
#define EXIT_FAILED 1
#define EXIT_USAGE 2

static const GUID id_dxgi_factory1 = {0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};
static const GUID id_texture2d = {0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};

// ---- site passes and their self-check ---------------------------------------------

static u32 pass_failures; // passes whose preserved registers or stack changed
static u32 dispatches;    // passes of the two dispatch sites: the messages

static int xmm_equal(const u8* a, const u8* b)
{
    return memcmp(a, b, 16) == 0;
}

// Row 28's game code adds xmm1 into xmm0, xmm3 into xmm2, xmm5 into xmm4.
static int marker_xmm_ok(const standin_regs* before, const standin_regs* after)
{
    for (u32 i = 0; i < 6; i += 2) {
        u8 sum[16];
        _mm_storeu_ps((float*)sum, _mm_add_ps(_mm_loadu_ps((const float*)before->xmm[i]),
                                              _mm_loadu_ps((const float*)before->xmm[i + 1])));
        if (!xmm_equal(sum, after->xmm[i]) || !xmm_equal(before->xmm[i + 1], after->xmm[i + 1]))
            return 0;
    }
    return 1;
}

// Passes a site and checks what the game relies on: the registers the site
// code leaves alone are as they were (with the system's hooks too), and the
// site ran on an aligned stack.
// --timings: the time of each frame's Present pass (row 0: the overlay's
// drawing with the Present it wraps) and of its other passes (the game
// code at the sites and the system's hooks there), in microsecond buckets
// for the percentiles.
#define TIMING_BUCKETS 65536
static u32 timing_on;
static u64 timing_frequency, frame_present_ticks, frame_other_ticks;
static u32 present_buckets[TIMING_BUCKETS], other_buckets[TIMING_BUCKETS];
static u32 timing_frames;

static u64 ticks_now(void)
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (u64)t.QuadPart;
}

static void timing_frame_end(void)
{
    if (!timing_on)
        return;
    u64 present_us = frame_present_ticks * 1000000ull / timing_frequency;
    u64 other_us = frame_other_ticks * 1000000ull / timing_frequency;
    present_buckets[present_us < TIMING_BUCKETS ? present_us : TIMING_BUCKETS - 1]++;
    other_buckets[other_us < TIMING_BUCKETS ? other_us : TIMING_BUCKETS - 1]++;
    timing_frames++;
    frame_present_ticks = frame_other_ticks = 0;
}

// The bucket below which the share of frames (per mille) lies; 1000: the
// longest.
static u32 timing_at(const u32* buckets, u32 per_mille)
{
    u64 wanted = ((u64)timing_frames * per_mille + 999) / 1000, seen = 0;
    u32 last = 0;
    for (u32 i = 0; i < TIMING_BUCKETS; i++) {
        if (!buckets[i])
            continue;
        seen += buckets[i];
        last = i;
        if (per_mille < 1000 && seen >= wanted)
            return i;
    }
    return last;
}

static void timing_print(void)
{
    if (!timing_on)
        return;
    out_line("timings frames %u", timing_frames);
    out_line("timings present median %u us, p99 %u us, longest %u us", timing_at(present_buckets, 500),
             timing_at(present_buckets, 990), timing_at(present_buckets, 1000));
    out_line("timings other passes median %u us, p99 %u us, longest %u us", timing_at(other_buckets, 500),
             timing_at(other_buckets, 990), timing_at(other_buckets, 1000));
}

static u32 site_pass_checked(u32 row, standin_regs* regs)
{
    standin_regs before = *regs;
    u64 started = timing_on ? ticks_now() : 0;
    u32 passed = standin_site_pass(row, regs);
    if (timing_on) {
        u64 took = ticks_now() - started;
        if (row == 0)
            frame_present_ticks += took;
        else
            frame_other_ticks += took;
    }
    if (!passed) {
        pass_failures++;
        return 0;
    }
    const standin_label* label = &standin_labels[row];
    u32 ok = (regs->gpr[STANDIN_RSP] & 15) == 0;
    for (u32 i = 0; i < 16; i++)
        if (((label->preserved >> i) & 1) && regs->gpr[i] != before.gpr[i])
            ok = 0;
    if (row == 28 && !marker_xmm_ok(&before, regs))
        ok = 0;
    if (!ok)
        pass_failures++;
    if (row == 21 || row == 22)
        dispatches++;
    return 1;
}

// ---- the window ---------------------------------------------------------------------

#define WINDOW_RECORDS 64
#define WINDOW_REACHED 4

// A scripted message and what reached the window procedure while it was sent.
struct window_record {
    u32 message;
    u64 wparam;
    u32 reached;
    u32 reached_message[WINDOW_REACHED];
    u64 reached_wparam[WINDOW_REACHED];
};

static struct window_record window_records[WINDOW_RECORDS];
static u32 window_record_count;
static struct window_record* window_recording;
static HWND game_window;
static u32 window_closed;
static u32 overlay_frame_count, overlay_first_ms;

static LRESULT CALLBACK standin_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    struct window_record* r = window_recording;
    if (r && r->reached < WINDOW_REACHED) {
        r->reached_message[r->reached] = message;
        r->reached_wparam[r->reached] = wparam;
        r->reached++;
    }
    if (message == WM_CLOSE) {
        window_closed = 1;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The modifier keys the script holds, as the window thread's key state.
static void keyboard_state_set(u64 mask)
{
    static BYTE state[256];
    GetKeyboardState(state);
    state[VK_SHIFT] = (mask & STANDIN_KEY_SHIFT) ? 0x80 : 0;
    state[VK_CONTROL] = (mask & STANDIN_KEY_CONTROL) ? 0x80 : 0;
    state[VK_MENU] = (mask & STANDIN_KEY_ALT) ? 0x80 : 0;
    SetKeyboardState(state);
}

static void send_window_message(u32 message, u64 wparam, u64 lparam)
{
    if (message == STANDIN_WINDOW_KEYSTATE) {
        keyboard_state_set(wparam);
        return;
    }
    if (message == STANDIN_WINDOW_CURSOR) {
        POINT p = {(LONG)wparam, (LONG)lparam};
        if (game_window && ClientToScreen(game_window, &p))
            SetCursorPos(p.x, p.y);
        return;
    }
    if (window_record_count >= WINDOW_RECORDS || !game_window)
        return;
    struct window_record* r = &window_records[window_record_count++];
    r->message = message;
    r->wparam = wparam;
    window_recording = r;
    SendMessageW(game_window, message, (WPARAM)wparam, (LPARAM)lparam);
    window_recording = 0;
}

static u32 overlay_frames(void)
{
    return overlay_frame_count;
}

static LRESULT CALLBACK standin_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Whether the window's procedure is another's (the system's, once it drew).
static int window_taken_over(void)
{
    return game_window && GetWindowLongPtrW(game_window, GWLP_WNDPROC) != (LONG_PTR)standin_window_proc;
}

static HWND window_create(void)
{
    HINSTANCE instance = (HINSTANCE)standin_image;
    WNDCLASSEXW c;
    memset(&c, 0, sizeof c);
    c.cbSize = sizeof c;
    c.lpfnWndProc = standin_window_proc;
    c.hInstance = instance;
    c.hCursor = LoadCursorW(0, (LPCWSTR)IDC_ARROW);
    c.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExW(&c))
        return 0;
    RECT r = {0, 0, WINDOW_WIDTH, WINDOW_HEIGHT};
    DWORD style = WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    AdjustWindowRect(&r, style, FALSE);
    HWND window = CreateWindowExW(0, WINDOW_CLASS, L"Kelvra stand-in", style, 0, 0, r.right - r.left,
                                  r.bottom - r.top, 0, 0, instance, 0);
    if (window)
        ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

// ---- the end of the image --------------------------------------------------------

static u8* image_end(void)
{
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)standin_image;
    const IMAGE_NT_HEADERS64* nt = (const IMAGE_NT_HEADERS64*)(standin_image + dos->e_lfanew);
    return standin_image + nt->OptionalHeader.SizeOfImage;
}

static void marker_write(u8 value)
{
    u8* marker = image_end() - MARKER_FROM_END;
    DWORD old;
    if (VirtualProtect(marker, MARKER_BYTES, PAGE_READWRITE, &old))
        memset(marker, value, MARKER_BYTES);
}

static int marker_set(void)
{
    const u8* marker = image_end() - MARKER_FROM_END;
    for (u32 i = 0; i < MARKER_BYTES; i++)
        if (marker[i] != 0x90)
            return 0;
    return 1;
}

static int pointers_set(void)
{
    const u8* block = image_end() - POINTERS_FROM_END;
    for (u32 i = 0; i < POINTERS_BYTES; i++)
        if (block[i])
            return 1;
    return 0;
}

// ---- the system's message log -----------------------------------------------

// The line of the system's status channel that tells how the last fight's
// log went: saved, or not saved and why; 0 while there is none (or no
// system). Read under the log's own lock, which every line's writer holds,
// so the ring's slot array stays put while it is walked.
static int text_has(const char* text, u32 room, const char* part)
{
    u32 n = text_length(part);
    for (u32 i = 0; i + n <= room && text[i]; i++)
        if (!memcmp(text + i, part, n))
            return 1;
    return 0;
}

static char log_outcome[STANDIN_RECORD_TEXT_BYTES];

static int log_outcome_read(void)
{
    if (!pointers_set())
        return 0;
    const u64* block = (const u64*)(image_end() - POINTERS_FROM_END);
    u8* log = (u8*)block[STANDIN_POINTER_MESSAGE_LOG];
    if (!log)
        return 0;
    CRITICAL_SECTION* lock = (CRITICAL_SECTION*)(log + STANDIN_LOG_LOCK);
    int found = 0;
    EnterCriticalSection(lock);
    u8** channels = *(u8***)log;
    u8* ring = channels ? channels[STANDIN_LOG_STATUS_CHANNEL] : 0;
    if (ring) {
        u8** slots = *(u8***)(ring + STANDIN_RING_INDEX);
        u32 total = *(u32*)(ring + STANDIN_RING_TOTAL);
        for (u32 i = 0; slots && i < total && !found; i++) {
            const char* text = (const char*)slots[i] + STANDIN_RECORD_TEXT;
            if (text_has(text, STANDIN_RECORD_TEXT_BYTES, STANDIN_SAVED_TEXT) ||
                text_has(text, STANDIN_RECORD_TEXT_BYTES, "log not saved")) {
                memcpy(log_outcome, text, STANDIN_RECORD_TEXT_BYTES);
                log_outcome[STANDIN_RECORD_TEXT_BYTES - 1] = 0;
                found = 1;
            }
        }
    }
    LeaveCriticalSection(lock);
    return found;
}

// Hook sites that now begin with a jump leaving the image: the system's
// detours. Exported, for a DLL that wants to see them at process exit.
u32 standin_hooked_sites(void)
{
    const u8* base = standin_image;
    const u8* end = image_end();
    u32 n = 0;
    for (u32 row = 0; row < STANDIN_HOOK_ROWS; row++) {
        const u8* site = base + standin_labels[row].target;
        if (site[0] != 0xE9)
            continue;
        i32 displacement;
        memcpy(&displacement, site + 1, sizeof displacement);
        const u8* to = site + 5 + displacement;
        if (to < base || to >= end)
            n++;
    }
    return n;
}

static int patch_applied(void)
{
    const standin_label* label = &standin_labels[69];
    return memcmp(standin_image + label->target, &label->result[0], MARKER_BYTES) == 0;
}

static void modules_print(void)
{
    static HMODULE modules[1024];
    static wchar_t path[MAX_PATH + 1];
    DWORD bytes = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes))
        return;
    for (u32 i = 0; i < bytes / sizeof modules[0] && i < 1024; i++) {
        DWORD n = GetModuleFileNameW(modules[i], path, MAX_PATH);
        path[n] = 0;
        out_line("module %S", path);
    }
}

// ---- the labels ------------------------------------------------------------------------

static const char* const kind_names[] = {"hook", "function", "rel32", "copy", "patch", "walk-forward", "walk-back"};

static void labels_print(void)
{
    static char line[512];
    for (u32 i = 0; i < STANDIN_ROW_COUNT; i++) {
        const standin_label* l = &standin_labels[i];
        u32 n = text_format(line, sizeof line, "row %u %s target 0x%x", l->row, kind_names[l->kind], l->target);
        for (u32 k = 0; k < l->count; k++) {
            if ((l->rva_mask >> k) & 1)
                n += text_format(line + n, sizeof line - n, " address 0x%x", (u32)l->result[k]);
            else
                n += text_format(line + n, sizeof line - n, " value 0x%llx", l->result[k]);
        }
        if (l->kind == STANDIN_KIND_HOOK)
            text_format(line + n, sizeof line - n, " pointers 0x%04x calls 0x%04x preserved 0x%04x", l->pass_pointers,
                        l->pass_calls, l->preserved);
        out_line("%s", line);
    }
}

// ---- the command line ----------------------------------------------------------------

#define ARGS_MAX 32
static wchar_t arg_text[4096];
static wchar_t* args[ARGS_MAX];

// Splits the command line as the runtime library would: blanks separate,
// quotes group, a backslash before a quote makes it literal.
static u32 args_split(const wchar_t* line)
{
    u32 count = 0, at = 0;
    const wchar_t* p = line;
    while (*p && count < ARGS_MAX) {
        while (*p == L' ' || *p == L'\t')
            p++;
        if (!*p)
            break;
        args[count++] = &arg_text[at];
        int quoted = 0;
        while (*p && (quoted || (*p != L' ' && *p != L'\t')) && at + 1 < sizeof arg_text / sizeof arg_text[0]) {
            if (*p == L'\\' && p[1] == L'"') {
                arg_text[at++] = L'"';
                p += 2;
            } else if (*p == L'"') {
                quoted = !quoted;
                p++;
            } else {
                arg_text[at++] = *p++;
            }
        }
        arg_text[at++] = 0;
    }
    return count;
}

// Reads the options; prints the reason and returns 0 for one it cannot read.
static int options_read(struct standin_options* o)
{
    u32 n = args_split(GetCommandLineW());
    memset(o, 0, sizeof *o);
    for (u32 i = 1; i < n; i++) {
        const wchar_t* a = args[i];
        const wchar_t* value = i + 1 < n ? args[i + 1] : 0;
        u64 number = 0;
        if (wide_equal(a, L"--labels")) {
            o->labels = 1;
        } else if (wide_equal(a, L"--timings")) {
            timing_on = 1;
        } else if (wide_equal(a, L"--dxgi")) {
            o->dxgi = 1;
        } else if (wide_equal(a, L"--scenario") && value) {
            o->scenario = value;
            i++;
        } else if (wide_equal(a, L"--screenshot") && value) {
            o->screenshot = value;
            i++;
        } else if (wide_equal(a, L"--screenshot-at") && value) {
            if (!wide_number(value, &number) || number > 0xFFFFFFFFull || i + 2 >= n) {
                out_line("standin: --screenshot-at needs a script time in ms and a file, not '%S'", value);
                return 0;
            }
            o->early_shot_ms = (u32)number;
            o->early_shot = args[i + 2];
            i += 2;
        } else if (wide_equal(a, L"--frames") && value) {
            if (!wide_number(value, &number) || number == 0 || number > 0xFFFFFFFFull) {
                out_line("standin: --frames needs a number of frames, not '%S'", value);
                return 0;
            }
            o->frames = (u32)number;
            i++;
        } else if (wide_equal(a, L"--until-saved") && value) {
            if (!wide_number(value, &number) || number == 0 || number > 3600) {
                out_line("standin: --until-saved needs a number of seconds, not '%S'", value);
                return 0;
            }
            o->until_saved_s = (u32)number;
            i++;
        } else if (wide_equal(a, L"--marker") && value) {
            // The marker byte in hexadecimal, with or without 0x.
            static wchar_t hex[8];
            const wchar_t* digits = value;
            if (value[0] == L'0' && (value[1] == L'x' || value[1] == L'X'))
                digits += 2;
            u32 length = wide_length(digits);
            if (length >= 1 && length <= 2) {
                hex[0] = L'0';
                hex[1] = L'x';
                memcpy(hex + 2, digits, (length + 1) * sizeof(wchar_t));
            }
            if (length < 1 || length > 2 || !wide_number(hex, &number)) {
                out_line("standin: --marker needs a byte in hexadecimal, not '%S'", value);
                return 0;
            }
            o->marker = 1;
            o->marker_byte = (u8)number;
            i++;
        } else {
            out_line("standin: unknown option '%S'", a);
            return 0;
        }
    }
    return 1;
}

// ---- Direct3D ------------------------------------------------------------------------

struct graphics {
    IDXGISwapChain* chain;
    ID3D11Device* device;
    ID3D11DeviceContext* context;
    ID3D11RenderTargetView* target;
};

static void dxgi_factory_first(void)
{
    typedef HRESULT(WINAPI * create_factory_fn)(REFIID, void**);
    HMODULE dxgi = LoadLibraryW(L"dxgi.dll");
    create_factory_fn create = dxgi ? (create_factory_fn)(void*)GetProcAddress(dxgi, "CreateDXGIFactory1") : 0;
    IUnknown* factory = 0;
    if (create && SUCCEEDED(create(&id_dxgi_factory1, (void**)&factory)) && factory)
        IUnknown_Release(factory);
    else
        out_line("standin: CreateDXGIFactory1 from dxgi.dll failed");
}

static u32 graphics_create(struct graphics* g, HWND window)
{
    DXGI_SWAP_CHAIN_DESC d;
    memset(&d, 0, sizeof d);
    d.BufferDesc.Width = WINDOW_WIDTH;
    d.BufferDesc.Height = WINDOW_HEIGHT;
    d.BufferDesc.RefreshRate.Numerator = FRAME_RATE;
    d.BufferDesc.RefreshRate.Denominator = 1;
    d.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    d.BufferCount = 1;
    d.OutputWindow = window;
    d.Windowed = TRUE;
    // Sequential: the back buffer keeps the frame after Present, so the
    // screenshot shows what was presented (the overlay included).
    d.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
    D3D_FEATURE_LEVEL level;
    HRESULT hr = D3D11CreateDeviceAndSwapChain(0, D3D_DRIVER_TYPE_HARDWARE, 0, 0, 0, 0, D3D11_SDK_VERSION, &d,
                                               &g->chain, &g->device, &level, &g->context);
    if (FAILED(hr))
        return (u32)hr;
    ID3D11Texture2D* back = 0;
    hr = IDXGISwapChain_GetBuffer(g->chain, 0, &id_texture2d, (void**)&back);
    if (SUCCEEDED(hr)) {
        hr = ID3D11Device_CreateRenderTargetView(g->device, (ID3D11Resource*)back, 0, &g->target);
        ID3D11Texture2D_Release(back);
    }
    return SUCCEEDED(hr) ? 0 : (u32)hr;
}

// ---- the frames ------------------------------------------------------------------------

static u8 frame_state[256] __attribute__((aligned(16)));

static void regs_clear(standin_regs* r)
{
    memset(r, 0, sizeof *r);
}

static void frame_run(struct graphics* g, u32 now_ms, u32* world_left)
{
    standin_regs r;
    regs_clear(&r);
    r.gpr[STANDIN_RSI] = (u64)frame_state;
    site_pass_checked(26, &r);

    regs_clear(&r);
    r.gpr[STANDIN_R9] = standin_world_tick(now_ms);
    site_pass_checked(3, &r);

    regs_clear(&r);
    r.gpr[STANDIN_RDX] = UI_STATE_IN_GAME;
    site_pass_checked(24, &r);

    *world_left = standin_world_frame(now_ms);

    static const float colour[4] = {CLEAR_R, CLEAR_G, CLEAR_B, 1.0f};
    ID3D11DeviceContext_OMSetRenderTargets(g->context, 1, &g->target, 0);
    ID3D11DeviceContext_ClearRenderTargetView(g->context, g->target, colour);

    // Present through the game's own call: rcx the chain, rax its table,
    // the sync interval in r12 and the flags in rsi.
    regs_clear(&r);
    r.gpr[STANDIN_RCX] = (u64)g->chain;
    r.gpr[STANDIN_RAX] = *(u64*)g->chain;
    site_pass_checked(0, &r);
    if (window_taken_over() && !overlay_frame_count++)
        overlay_first_ms = now_ms;

    regs_clear(&r);
    r.gpr[STANDIN_RSI] = (u64)frame_state;
    site_pass_checked(27, &r);
    timing_frame_end();
}

// A scripted game takes its input from the script alone: the display's own
// mouse and keyboard input (the pointer resting where the window is mapped,
// reported whenever the display gets to it) would move the overlay's mouse
// between two scripted steps.
static u32 input_from_script, display_input_ignored;

static int display_input(u32 message)
{
    return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
}

static void messages_pump(void)
{
    MSG m;
    while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            window_closed = 1;
            continue;
        }
        if (input_from_script && display_input(m.message)) {
            display_input_ignored++;
            continue;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

static u64 clock_frequency, clock_start;

static u32 clock_ms(void)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (u32)(((u64)now.QuadPart - clock_start) * 1000 / clock_frequency);
}

static void window_records_print(void)
{
    static char line[512];
    for (u32 i = 0; i < window_record_count; i++) {
        const struct window_record* r = &window_records[i];
        u32 n = text_format(line, sizeof line, "window 0x%04x 0x%llx reached", r->message, r->wparam);
        if (!r->reached)
            n += text_format(line + n, sizeof line - n, " nothing");
        for (u32 k = 0; k < r->reached; k++)
            n += text_format(line + n, sizeof line - n, "%s 0x%04x 0x%llx", k ? "," : "", r->reached_message[k],
                             r->reached_wparam[k]);
        out_line("%s", line);
    }
}

// ---- the program ----------------------------------------------------------------------

__attribute__((noreturn)) void standin_main(void)
{
    struct standin_options o;
    if (!options_read(&o))
        ExitProcess(EXIT_USAGE);
    if (o.labels) {
        labels_print();
        ExitProcess(EXIT_OK);
    }
    if (o.scenario) {
        static char error[512];
        if (standin_world_load(o.scenario, error, sizeof error)) {
            out_line("%s", error);
            ExitProcess(EXIT_USAGE);
        }
        input_from_script = 1;
    }

    LARGE_INTEGER f, s;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&s);
    clock_frequency = (u64)f.QuadPart;
    clock_start = (u64)s.QuadPart;
    timing_frequency = clock_frequency;
    *(u32*)(frame_state + 0x74) = FRAME_STATE_RUNNING;

    game_window = window_create();
    if (!game_window) {
        out_line("standin: the window could not be made (error %u)", (u32)GetLastError());
        ExitProcess(EXIT_FAILED);
    }
    if (o.marker)
        marker_write(o.marker_byte);
    if (o.dxgi)
        dxgi_factory_first();
    struct graphics g;
    memset(&g, 0, sizeof g);
    u32 failed = graphics_create(&g, game_window);
    if (failed) {
        out_line("standin: D3D11CreateDeviceAndSwapChain failed: 0x%08x", failed);
        ExitProcess(EXIT_FAILED);
    }

    static const standin_host host = {site_pass_checked, send_window_message, overlay_frames};
    u32 frames = 0, world_left = 1, early_shot_done = 0, early_shot_failed = 0;
    u32 start_ms = clock_ms();
    standin_world_start(&host, 0);
    for (;;) {
        if (o.frames ? frames >= o.frames : !world_left || (!o.scenario && frames >= DEFAULT_FRAMES))
            break;
        messages_pump();
        if (window_closed)
            break;
        u32 now = clock_ms() - start_ms;
        frame_run(&g, now, &world_left);
        frames++;
        // A screenshot while the fight goes on: the windows hold its figures.
        if (o.early_shot && !early_shot_done && now >= o.early_shot_ms) {
            early_shot_done = 1;
            early_shot_failed = screenshot_write(g.device, g.context, g.chain, o.early_shot);
            if (early_shot_failed)
                out_line("standin: screenshot failed: 0x%08x", early_shot_failed);
        }
        // About 60 frames a second.
        u32 next = (u32)((u64)frames * 1000 / FRAME_RATE);
        u32 after = clock_ms() - start_ms;
        if (next > after)
            Sleep(next - after);
    }
    // The fight's log is saved by the system's fight tick and save thread
    // after the script's last step: the game goes on until the log tells
    // how it went, or the time is up.
    u32 outcome = 0;
    if (o.until_saved_s && !window_closed) {
        u32 wait_start = clock_ms();
        while (!(outcome = log_outcome_read()) && clock_ms() - wait_start < o.until_saved_s * 1000u) {
            messages_pump();
            if (window_closed)
                break;
            frame_run(&g, clock_ms() - start_ms, &world_left);
            frames++;
            Sleep(1000 / FRAME_RATE);
        }
    }

    u32 shot_failed = 0;
    if (o.screenshot) {
        shot_failed = screenshot_write(g.device, g.context, g.chain, o.screenshot);
        if (shot_failed)
            out_line("standin: screenshot failed: 0x%08x", shot_failed);
    }
    // The game leaves through the site where the system stops.
    standin_regs r;
    regs_clear(&r);
    r.gpr[STANDIN_RBX] = (u64)standin_pass_object;
    site_pass_checked(36, &r);
    DestroyWindow(game_window);

    out_line("standin: frames %u, messages %u, sites %s", frames, dispatches, pass_failures ? "FAILED" : "ok");
    if (overlay_frame_count)
        out_line("overlay frames %u, the first at %u ms", overlay_frame_count, overlay_first_ms);
    if (display_input_ignored)
        out_line("display input ignored %u", display_input_ignored);
    out_line("hooked %u/%u", standin_hooked_sites(), STANDIN_HOOK_ROWS);
    out_line("patch %s", patch_applied() ? "applied" : "absent");
    out_line("marker %s", marker_set() ? "set" : "clear");
    out_line("pointers %s", pointers_set() ? "set" : "clear");
    window_records_print();
    if (o.until_saved_s)
        out_line("log %s", outcome ? log_outcome : "none");
    timing_print();
    if (o.early_shot && early_shot_done && !early_shot_failed)
        out_line("screenshot %S", o.early_shot);
    if (o.screenshot && !shot_failed)
        out_line("screenshot %S", o.screenshot);
    modules_print();
    shot_failed |= early_shot_failed | (o.early_shot && !early_shot_done);
    // Last, so that a run's output tells that the game itself got to its end
    // with this code: whatever happens after it is the process's teardown.
    u32 code = pass_failures || shot_failed ? EXIT_FAILED : EXIT_OK;
    out_line("exit %u", code);
    ExitProcess(code);
}
