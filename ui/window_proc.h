// The game window's procedure: every message of the game window passes
// through window_proc on the game's window thread. It notices game exit,
// activation and size changes, lets Escape close one window, hands the
// message to the extensions, gives ImGui the input it wants (and hides that
// input from the game), ends a key capture of the options window and acts
// on the hotkeys. Every message not taken ends in the game's own procedure,
// possibly replaced by WM_NULL.
//
// Only the render thread touches ImGuiIO: the window thread queues input
// (window_input_push) and the frame driver applies the queue before the
// frame (window_input_apply); what ImGui wants is published after each
// frame (window_input_publish) for the window thread to read. The key
// state is recorded on the window thread too, since GetKeyState on the
// render thread only knows that thread's own input.
#pragma once

#include "runtime/types.h"

struct core;
struct ImGuiIO;

// The Unicode procedure installed on the game window (SetWindowLongPtrW).
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Subclasses the window with window_proc and keeps its previous procedure.
// Once; later calls do nothing.
void window_proc_install(core* c, HWND window);

// Queues the message for ImGui when it is one of the input messages ImGui
// reads (mouse move, buttons, wheel, keys below 256, characters 1 to
// 65535); any other is ignored. Returns the message.
u32 imgui_feed_message(HWND window, u32 message, WPARAM wparam, LPARAM lparam);

// Render thread, before NewFrame: the queued input in its order, and
// KeyCtrl, KeyShift and KeyAlt from the recorded key state. Before that,
// DisplaySize and the rest of io are the frame driver's.
void window_input_apply(ImGuiIO& io);
// Render thread, after the frame: what the window thread's rules read.
void window_input_publish(bool want_mouse, bool want_keyboard, bool want_text, bool item_hovered);
// Forgets the queued input and the published wants (tests).
void window_input_reset();

// Whether the key's high bit was set when the window thread last recorded
// it (every message records Ctrl, Shift, Alt and the two modifier keys).
bool window_key_recorded(u32 virtual_key);

// True when both configured modifiers are satisfied: false when
// global_mod1 is set and its key is not down; else true when global_mod2 is
// 0, else whether its key is down. On the window thread a key is down by
// GetKeyState; on any other thread by the window thread's record.
bool core_modifiers_held(core* c);

// What the window procedure calls above this layer (start-up sets it):
// the game exit on WM_DESTROY.
struct window_proc_links_t {
    void (*game_exit)(core* c);
};
extern window_proc_links_t window_proc_links;

// The input messages queued and not yet applied; the input dropped since a
// full queue (the render thread has not drawn for that long).
#define WINDOW_INPUT_QUEUE 1024
u32 window_input_queued();
