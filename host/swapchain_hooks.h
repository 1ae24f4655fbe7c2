// The hooks that get the overlay called on the game's swap chain, just
// before each Present, on the game's render thread.
//
// Two ways in. The game-side one: pattern row 0 detours the game's own call
// of Present, and hook_present_game runs there with the swap chain in rcx.
// When that site is not reached, the swap-chain hook thread makes a
// throw-away window, device and swap chain, reads the function table that
// every swap chain of the implementation shares and writes hook_present
// into its Present entry. The frame driver (above this layer) replaces the
// ResizeBuffers entry with hook_resize on the first Present.
#pragma once

#include "host/hook_stub.h"
#include "runtime/types.h"

#include <dxgi.h>

struct core;

// The entries of IDXGISwapChain's function table the hooks replace.
#define SWAPCHAIN_ENTRY_PRESENT 8
#define SWAPCHAIN_ENTRY_RESIZE_BUFFERS 13
// The thread's wait for the game-side hook: 10 ms steps, at most until the
// game has counted this many frames.
#define SWAPCHAIN_WAIT_STEP_MS 10
#define SWAPCHAIN_WAIT_FRAMES 30
// The function-table path: one-second sleeps while no Present has been
// seen, 5 before the entry is written, 30 in all before the warning.
#define SWAPCHAIN_PRESENT_SLEEP_MS 1000
#define SWAPCHAIN_SLEEPS_BEFORE_HOOK 5
#define SWAPCHAIN_SLEEPS_BEFORE_WARNING 30
// The game's window class; a name that occurs within it is the game's.
#define SWAPCHAIN_GAME_CLASS L"ArenaNet_Gr_Window_Class"
#define SWAPCHAIN_CLASS_CHARS 128
// The throw-away window's class.
#define SWAPCHAIN_DUMMY_CLASS "dummy"

// What the hooks and the thread call above this layer; start-up sets them.
// A null entry is skipped (sleep: sleep_ms).
struct swapchain_links_t {
    void (*core_on_present)(core* c);
    void (*core_on_resize)(core* c);
    void (*scan_extension_folders)();
    void (*sleep)(u32 ms); // the tests count the thread's sleeps instead
};
extern swapchain_links_t swapchain_links;

// Row 0's handler: nothing once the function table is hooked (that hook
// draws instead); else swap_chain = rcx, then core_on_present.
void hook_present_game(hook_context* context);
// Entry 8 and entry 13 of the function table: store the swap chain, call
// core_on_present / core_on_resize, then the saved entry with the same
// arguments, whose result the game gets.
HRESULT STDMETHODCALLTYPE hook_present(IDXGISwapChain* chain, UINT sync_interval, UINT flags);
HRESULT STDMETHODCALLTYPE hook_resize(IDXGISwapChain* chain, UINT buffers, UINT width, UINT height,
                                      DXGI_FORMAT format, UINT chain_flags);

// How swapchain_hook_run ended.
enum swapchain_path : u32 {
    SWAPCHAIN_PATH_GAME = 1,   // the game-side hook fired: extensions scanned, table untouched
    SWAPCHAIN_PATH_TABLE = 2,  // entry 8 written
    SWAPCHAIN_PATH_FAILED = 3, // no Direct3D function, or the throw-away chain failed
};
// The thread's work: waits for the game-side hook (only with rows 0 and 27
// hooked), else hooks the function table; every line to the debug log.
u32 swapchain_hook_run(core* c);
// Thread procedure, started once when core_init has succeeded; its handle is
// closed at once. Returns 0.
DWORD WINAPI swapchain_hook_thread(void* parameter);
// The class check of the function-table path: unless the name occurs within
// the game's class name, "warning: unexpected window class '%S'". Returns
// whether it warned.
bool swapchain_class_check(const wchar_t* class_name);
