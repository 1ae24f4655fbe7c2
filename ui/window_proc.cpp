/*
 * Sorts the game window's messages on the window thread: input ImGui wants is queued for the
 * render thread, bound keys act on the UI, and the rest goes to the game. window_proc runs its
 * steps in a fixed order: its own handling, the extensions, a key capture, imgui_route, then
 * hotkeys for the key presses the route left over. The two threads meet in g_input, whose ring is
 * guarded by a lock, while the wants and the key record are single words read and written
 * atomically. The wants are those of the last finished frame.
 */
#include "ui/window_proc.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "extensions/extension_calls.h"
#include "extensions/extension_exports.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/settings.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"

#include <imgui.h>

window_proc_links_t window_proc_links;

// ---- the input queue and what ImGui wants -------------------------------------------------

// One input message as ImGui takes it.
struct window_input {
    u32 message;
    WPARAM wparam;
    LPARAM lparam;
};

// A ring under its own lock: the window thread writes, the render thread
// drains once per frame. A full ring drops the newest input.
struct window_input_state {
    CRITICAL_SECTION lock;
    window_input ring[WINDOW_INPUT_QUEUE];
    // head is the oldest entry and count the number held, so the next free slot is (head + count)
    // % WINDOW_INPUT_QUEUE: with head 1020 and count 10 it is slot 6.
    u32 head, count;
    u32 want_mouse, want_keyboard, want_text, hovered; // published after each frame
    // One bit per virtual key: key 160 is bit 0 of word 5. The bits are changed and read
    // atomically, outside the lock.
    u32 keys_down[256 / 32];                          // recorded on the window thread
    // 0 until the first message; no thread has that id, so core_modifiers_held reads the record
    // until then.
    u32 window_thread;
};
static window_input_state g_input;
static INIT_ONCE input_once = INIT_ONCE_STATIC_INIT;

static BOOL CALLBACK input_lock_make(INIT_ONCE*, void*, void**)
{
    cs_init(&g_input.lock, LOCK_WINDOW_INPUT);
    return TRUE;
}

// Makes the lock at the first call, from whichever thread comes first; another that arrives
// meanwhile waits in InitOnceExecuteOnce until the lock exists. The code here reaches g_input
// through this call, so start-up has no order to keep.
static window_input_state* input()
{
    InitOnceExecuteOnce(&input_once, input_lock_make, nullptr, nullptr);
    return &g_input;
}

static bool input_is_fed(u32 message, WPARAM wparam)
{
    switch (message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL: return true;
    case WM_KEYDOWN:
    // Bounds the index into io.KeysDown, which input_apply_one uses without a check of its own.
    case WM_KEYUP: return wparam < 256;
    case WM_CHAR: return wparam >= 1 && wparam <= 0xFFFF;
    default: return false;
    }
}

u32 imgui_feed_message(HWND, u32 message, WPARAM wparam, LPARAM lparam)
{
    if (!input_is_fed(message, wparam))
        return message;
    window_input_state* s = input();
    cs_enter(&s->lock);
    if (s->count < WINDOW_INPUT_QUEUE) {
        s->ring[(s->head + s->count) % WINDOW_INPUT_QUEUE] = {message, wparam, lparam};
        s->count++;
    }
    cs_leave(&s->lock);
    return message;
}

static void input_apply_one(ImGuiIO& io, const window_input& m)
{
    switch (m.message) {
    case WM_MOUSEMOVE:
        // The coordinates are signed 16-bit halves: a pointer one pixel left of the window has the
        // low word 0xFFFF, which must become -1 and not 65535.
        io.MousePos = ImVec2((f32)(i16)LOWORD(m.lparam), (f32)(i16)HIWORD(m.lparam));
        break;
    case WM_KEYDOWN: io.KeysDown[m.wparam] = true; break;
    case WM_KEYUP: io.KeysDown[m.wparam] = false; break;
    // A character beyond 16 bits arrives as two messages; ImGui joins the halves, which works
    // because the queue keeps their order.
    case WM_CHAR: io.AddInputCharacterUTF16((ImWchar16)(m.wparam & 0xFFFF)); break;
    case WM_LBUTTONDOWN: io.MouseDown[0] = true; break;
    case WM_LBUTTONUP: io.MouseDown[0] = false; break;
    case WM_RBUTTONDOWN: io.MouseDown[1] = true; break;
    case WM_RBUTTONUP: io.MouseDown[1] = false; break;
    case WM_MBUTTONDOWN: io.MouseDown[2] = true; break;
    case WM_MBUTTONUP: io.MouseDown[2] = false; break;
    // Counts messages by their sign: a turn of 120 and one of 240 both add 1. Several in one frame
    // add up.
    case WM_MOUSEWHEEL: io.MouseWheel += (i16)HIWORD(m.wparam) > 0 ? 1.0f : -1.0f; break;
    default: break;
    }
}

void window_input_apply(ImGuiIO& io)
{
    window_input_state* s = input();
    // The entries are copied out under the lock and applied after it, so the window thread waits
    // for a short copy at most. What is queued after the copy belongs to the next frame.
    window_input batch[WINDOW_INPUT_QUEUE];
    cs_enter(&s->lock);
    u32 n = s->count;
    for (u32 i = 0; i < n; i++)
        batch[i] = s->ring[(s->head + i) % WINDOW_INPUT_QUEUE];
    s->head = (s->head + n) % WINDOW_INPUT_QUEUE;
    s->count = 0;
    cs_leave(&s->lock);
    for (u32 i = 0; i < n; i++)
        input_apply_one(io, batch[i]);
    // Taken from the record and not from the queue, because presses with Alt held come as
    // WM_SYSKEYDOWN, which input_is_fed does not queue.
    io.KeyCtrl = window_key_recorded(VK_CONTROL);
    io.KeyShift = window_key_recorded(VK_SHIFT);
    io.KeyAlt = window_key_recorded(VK_MENU);
    io.KeySuper = false;
}

void window_input_publish(bool want_mouse, bool want_keyboard, bool want_text, bool item_hovered)
{
    window_input_state* s = input();
    // Four separate stores: the window thread may read some words of this frame and some of the
    // one before.
    __atomic_store_n(&s->want_mouse, (u32)want_mouse, __ATOMIC_RELEASE);
    __atomic_store_n(&s->want_keyboard, (u32)want_keyboard, __ATOMIC_RELEASE);
    __atomic_store_n(&s->want_text, (u32)want_text, __ATOMIC_RELEASE);
    __atomic_store_n(&s->hovered, (u32)item_hovered, __ATOMIC_RELEASE);
}

void window_input_reset()
{
    window_input_state* s = input();
    cs_enter(&s->lock);
    s->head = s->count = 0;
    cs_leave(&s->lock);
    window_input_publish(false, false, false, false);
    // The recorded keys go up as well; window_thread keeps its value.
    for (u32& w : s->keys_down)
        __atomic_store_n(&w, 0u, __ATOMIC_RELEASE);
}

u32 window_input_queued()
{
    window_input_state* s = input();
    cs_enter(&s->lock);
    u32 n = s->count;
    cs_leave(&s->lock);
    return n;
}

// ---- the key state ----------------------------------------------------------------------

static bool key_state_down(u32 virtual_key)
{
    // The high bit means down. The low bit is the toggle state (Caps Lock and its like) and must
    // not count.
    return (GetKeyState((int)virtual_key) & 0x8000) != 0;
}

static void key_record(u32 virtual_key)
{
    if (!virtual_key || virtual_key > 255)
        return;
    u32 bit = 1u << (virtual_key % 32);
    u32* word = &input()->keys_down[virtual_key / 32];
    // Atomic or/and change one bit and leave the 31 other keys of the word as they are.
    if (key_state_down(virtual_key))
        __atomic_fetch_or(word, bit, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(word, ~bit, __ATOMIC_RELEASE);
}

// The keys the render thread asks about, recorded as this thread sees them.
static void keys_record(core* c)
{
    input()->window_thread = GetCurrentThreadId();
    key_record(VK_CONTROL);
    key_record(VK_SHIFT);
    key_record(VK_MENU);
    // An unset modifier is 0, which key_record ignores. A newly chosen one is in the record from
    // the next message on.
    key_record(c->settings.key_bindings[KEY_BINDING_MOD1]);
    key_record(c->settings.key_bindings[KEY_BINDING_MOD2]);
}

bool window_key_recorded(u32 virtual_key)
{
    // Keeps the index within the 8 words; an unset binding (0) reads as not down.
    if (!virtual_key || virtual_key > 255)
        return false;
    return (__atomic_load_n(&input()->keys_down[virtual_key / 32], __ATOMIC_ACQUIRE) >> (virtual_key % 32)) & 1;
}

bool core_modifiers_held(core* c)
{
    bool here = GetCurrentThreadId() == __atomic_load_n(&input()->window_thread, __ATOMIC_RELAXED);
    auto down = here ? key_state_down : window_key_recorded;
    u32 mod1 = c->settings.key_bindings[KEY_BINDING_MOD1];
    u32 mod2 = c->settings.key_bindings[KEY_BINDING_MOD2];
    if (mod1 && !down(mod1))
        return false;
    return !mod2 || down(mod2);
}

// ---- the hotkeys ----------------------------------------------------------------------------

// What a matching binding makes of the key.
enum hotkey_mark : u32 {
    HOTKEY_NONE,     // matched but did nothing (a close with no window open)
    HOTKEY_HANDLED,  // acted: the game gets WM_NULL and the UI is shown
    HOTKEY_HIDE,     // flipped the hidden flag: the game gets WM_NULL
};

struct hotkey_row {
    u32 binding;                 // key_binding_index
    u32 (*act)(core* c, u32 n);  // returns a hotkey_mark
    u32 n;
};

static u32 act_buffs(core*, u32 n)
{
    panel_toggle_bufftable(&g_panels, n);
    return HOTKEY_HANDLED;
}

static u32 act_chcli(core*, u32 n)
{
    panel_toggle_chcli(&g_panels, n);
    return HOTKEY_HANDLED;
}

// A hidden UI draws no frame, so the words extensions read (e6's hidden bit)
// are rebuilt here, where the flag changes, not only in the next drawn frame.
static void ui_hidden_set(core* c, u16 hidden)
{
    __atomic_store_n(&c->render.ui_hidden, hidden, __ATOMIC_RELEASE);
    // After the store, so that the rebuild finds the new flag.
    extension_words_rebuild(c);
}

static u32 act_hide(core* c, u32)
{
    // Returns a mark of its own: hotkeys shows the UI after HOTKEY_HANDLED, which would undo a
    // flip to hidden at once.
    ui_hidden_set(c, (u16)!c->render.ui_hidden);
    return HOTKEY_HIDE;
}

static u32 act_close(core*, u32)
{
    // With nothing to close the key stays the game's.
    return panel_close_top(&g_panels) ? HOTKEY_HANDLED : HOTKEY_NONE;
}

// The details window of the current target, else of the own character.
static u32 act_self(core*, u32)
{
    agent* a = target_agent(&g_combat, 0);
    if (!agent_is_valid(a))
        a = self_agent(&g_combat);
    if (!agent_is_valid(a))
        return HOTKEY_HANDLED;
    panel_registry* r = &g_panels;
    object_lock(r);
    // The agent's pointer may outlast its window, so the panel counts as open only if it is in
    // use, draws details and shows this very agent.
    auto* p = (panel*)a->detail_panel;
    bool open = p && p->in_use && p->draw == detail_draw && p->state && ((detail_state*)p->state)->shown == a &&
                (p->visible & 1);
    if (open)
        __atomic_store_n(&p->visible, 0u, __ATOMIC_RELEASE);
    object_unlock(r);
    // After the unlock, because panel_open_detail takes the registry lock itself.
    if (!open)
        panel_open_detail(r, a, nullptr);
    return HOTKEY_HANDLED;
}

// panel_toggle of a fixed window, under the registry lock.
static u32 act_toggle(core*, u32 kind)
{
    panel_registry* r = &g_panels;
    object_lock(r);
    if (panel* p = panel_find(r, panel_kinds[kind].id))
        panel_toggle(p);
    object_unlock(r);
    return HOTKEY_HANDLED;
}

// In the order the bindings are compared; every match acts.
static const hotkey_row hotkey_rows[] = {
    {KEY_BINDING_BUFFS1 + 0, act_buffs, 0},   {KEY_BINDING_BUFFS1 + 1, act_buffs, 1},
    {KEY_BINDING_BUFFS1 + 2, act_buffs, 2},   {KEY_BINDING_BUFFS1 + 3, act_buffs, 3},
    {KEY_BINDING_CHCLI1 + 0, act_chcli, 0},   {KEY_BINDING_CHCLI1 + 1, act_chcli, 1},
    {KEY_BINDING_CHCLI1 + 2, act_chcli, 2},   {KEY_BINDING_CHCLI1 + 3, act_chcli, 3},
    {KEY_BINDING_CHCLI1 + 4, act_chcli, 4},   {KEY_BINDING_CHCLI1 + 5, act_chcli, 5},
    {KEY_BINDING_CHCLI1 + 6, act_chcli, 6},   {KEY_BINDING_CHCLI1 + 7, act_chcli, 7},
    {KEY_BINDING_HIDE, act_hide, 0},          {KEY_BINDING_CLOSE, act_close, 0},
    {KEY_BINDING_SELF, act_self, 0},          {KEY_BINDING_GRAPHS, act_toggle, PANEL_KIND_GRAPHS},
    {KEY_BINDING_SELFSTATS, act_toggle, PANEL_KIND_SELFSTATS},
    {KEY_BINDING_SELFSKILLS, act_toggle, PANEL_KIND_SELFSKILLS},
    {KEY_BINDING_METRICS, act_toggle, PANEL_KIND_METRICS},
    {KEY_BINDING_OPTIONS, act_toggle, PANEL_KIND_OPTIONS},
};

// Step 6. Returns the message that goes on to the game.
static u32 hotkeys(core* c, HWND window, u32 message, WPARAM wparam, LPARAM lparam, u32* changed)
{
    // The extensions come first: when one is loaded and answers 0, the key is used up and no
    // binding is compared.
    message = extension_call_hotkey(window, message, wparam, lparam, changed);
    if (message == 0 && extension_loaded_count() > 0)
        return 0;
    u32 mark = HOTKEY_NONE;
    bool options = false;
    for (const hotkey_row& row : hotkey_rows) {
        u32 key = c->settings.key_bindings[row.binding];
        if (!key || key != (u32)wparam)
            continue;
        // Two bindings on one key both act, and the later row's mark is the one that counts below.
        mark = row.act(c, row.n);
        options |= row.binding == KEY_BINDING_OPTIONS;
    }
    if (options) {
        // The options key shows the UI whatever the other matches did, even a hide on the same
        // key.
        ui_hidden_set(c, 0);
        return 0;
    }
    if (mark == HOTKEY_HANDLED || *changed)
        ui_hidden_set(c, 0);
    return mark == HOTKEY_NONE ? message : 0;
}

// ---- the procedure ---------------------------------------------------------------------------

static bool is_button_down(u32 m)
{
    return m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDOWN || m == WM_RBUTTONDBLCLK ||
           m == WM_MBUTTONDOWN;
}

static bool is_button_up(u32 m)
{
    return m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP;
}

static bool is_key_up(u32 m)
{
    return m == WM_KEYUP || m == WM_SYSKEYUP;
}

static bool is_key_down(u32 m)
{
    return m == WM_KEYDOWN || m == WM_SYSKEYDOWN || m == WM_PASTE;
}

static u32 published(const u32* word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

// Where step 5 sends a message.
enum input_route : u32 { ROUTE_TAKEN, ROUTE_GAME, ROUTE_HOTKEYS };

static u32 imgui_route(core* c, HWND window, u32 message, WPARAM wparam, LPARAM lparam)
{
    window_input_state* s = input();
    bool button_down = is_button_down(message), button_up = is_button_up(message);
    bool key_down = is_key_down(message), key_up = is_key_up(message);
    // Releases go on to the rules below even in this state, so that ImGui can be told of the end
    // of a press it got earlier.
    if (c->hooks.game_ui_state == 11 && !button_up && !key_up)
        return ROUTE_HOTKEYS;
    bool want_mouse = published(&s->want_mouse), want_keyboard = published(&s->want_keyboard);
    bool want_text = published(&s->want_text), hovered = published(&s->hovered);
    // A move goes to both sides: ImGui needs the position to find what is hovered, and the game
    // keeps its own pointer.
    if (message == WM_MOUSEMOVE) {
        imgui_feed_message(window, message, wparam, lparam);
        return ROUTE_GAME;
    }
    if (button_down || button_up || message == WM_MOUSEWHEEL) {
        bool wanted = want_mouse || want_text || want_keyboard || hovered || button_up;
        if (!wanted || (c->settings.clicklock_altui && !core_modifiers_held(c)))
            return ROUTE_HOTKEYS;
        imgui_feed_message(window, message, wparam, lparam);
        if (button_down) {
            // Remembers that the press was on the UI, so that its release is kept from the game
            // too. Press on a window: capture 1, taken; release: queued, capture 0, taken. A
            // release without a capture is queued and still reaches the game, so a drag begun
            // there ends there.
            if (want_mouse || hovered)
                c->render.input_capture = 1;
            return ROUTE_TAKEN;
        }
        if (message == WM_MOUSEWHEEL)
            return ROUTE_TAKEN;
        if (c->render.input_capture) {
            c->render.input_capture = 0;
            return ROUTE_TAKEN;
        }
        return ROUTE_HOTKEYS;
    }
    if (key_down || key_up) {
        // A release is queued even when the keyboard is not wanted, else a key pressed while it
        // was would stay down in ImGui.
        if (!want_keyboard && !key_up)
            return ROUTE_HOTKEYS;
        imgui_feed_message(window, message, wparam, lparam);
        // The game sees releases as well, since it may have had the press before ImGui wanted the
        // keyboard.
        return key_down ? ROUTE_TAKEN : ROUTE_GAME;
    }
    if (message == WM_CHAR) {
        // The character is a message of its own, made from the key press by TranslateMessage, so
        // taking the press does not hold it back.
        if (!want_text)
            return ROUTE_GAME;
        imgui_feed_message(window, message, wparam, lparam);
        return ROUTE_TAKEN;
    }
    return ROUTE_HOTKEYS;
}

static LRESULT game_proc(core* c, HWND window, u32 message, WPARAM wparam, LPARAM lparam)
{
    auto previous = (WNDPROC)c->render.game_window_proc;
    if (!previous)
        return DefWindowProcW(window, message, wparam, lparam);
    // GetWindowLongPtrW may give a handle instead of an address, which CallWindowProcW can call
    // and a direct call cannot.
    return CallWindowProcW(previous, window, message, wparam, lparam);
}

LRESULT CALLBACK window_proc(HWND window, UINT message_in, WPARAM wparam, LPARAM lparam)
{
    core* c = &g_core;
    u32 message = message_in;
    // Before anything can take the message, so that the record also follows presses the game does
    // not see.
    keys_record(c);
    panel_registry* r = &g_panels;
    bool extensions = true;
    switch (message) {
    case WM_DESTROY:
        if (window_proc_links.game_exit)
            window_proc_links.game_exit(c);
        break;
    case WM_ACTIVATE: r->inactive = LOWORD(wparam) == WA_INACTIVE; break;
    case WM_SIZE:
        if (wparam == SIZE_MINIMIZED) {
            r->inactive = 1;
        } else if (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED) {
            GetClientRect(c->render.game_window ? c->render.game_window : window, &r->client_rect);
            r->inactive = 0;
        }
        break;
    case WM_KEYDOWN:
        // panel_close_top stands last because it acts: it must not run for another key or with the
        // setting off. On success the extensions are skipped and the game gets WM_NULL.
        if (wparam == VK_ESCAPE && c->settings.window_fastclose && panel_close_top(r)) {
            message = 0;
            extensions = false;
        }
        break;
    default: break;
    }
    if (message == 0)
        extensions = false;
    u32 changed = 0;
    if (extensions)
        message = extension_call_window_message(window, message, wparam, lparam, &changed);

    // One press ends the capture. It does not take the message, which is routed as usual
    // afterwards.
    if (is_key_down(message) && c->settings.key_capture[KEY_CAPTURE_ARMED]) {
        c->settings.key_capture[KEY_CAPTURE_ARMED] = 0;
        c->settings.key_capture[KEY_CAPTURE_KEY] = (u32)wparam;
    }
    u32 route = message ? imgui_route(c, window, message, wparam, lparam) : ROUTE_GAME;
    if (route == ROUTE_TAKEN)
        return 1;
    // Presses ImGui took have returned above, so typing into a text field fires no hotkey. A zero
    // wparam is kept out because 0 marks an unset binding.
    if (route == ROUTE_HOTKEYS && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && wparam &&
        core_modifiers_held(c))
        message = hotkeys(c, window, message, wparam, lparam, &changed);
    return game_proc(c, window, message, wparam, lparam);
}

void window_proc_install(core* c, HWND window)
{
    // A second installation would read window_proc back as the previous procedure, and game_proc
    // would then call it without end.
    if (c->render.game_window_proc || !window)
        return;
    // Stored before the swap, so that the first message to reach window_proc finds where to pass
    // it on.
    c->render.game_window_proc = (void*)GetWindowLongPtrW(window, GWLP_WNDPROC);
    SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)window_proc);
}
