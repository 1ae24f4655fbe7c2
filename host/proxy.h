// The DLL as the game's d3d11.dll or dxgi.dll: the 71 Direct3D 11 and DXGI
// exports that forward to the real library (or to a chainloaded one), the
// five of them that also start the system, the choice and loading of the
// forwarding targets, and the one-time start.
//
// Nothing starts before a starter or a loader callback is called; all of it
// runs on the thread of that first call, and nothing is undone at unload.
// Whichever name the DLL is loaded under, it carries both sets of exports.
#pragma once

#include "runtime/types.h"

struct core;

// One forwarding slot per export of host/proxy_names.h, in its order.
enum proxy_slot : u32 {
#define PROXY_STARTER(name, library) PROXY_SLOT_##name,
#define PROXY_PLAIN(name, library) PROXY_SLOT_##name,
#include "host/proxy_names.h"
#undef PROXY_STARTER
#undef PROXY_PLAIN
    PROXY_SLOT_COUNT
};
static_assert(PROXY_SLOT_COUNT == 71, "51 d3d11 and 20 dxgi entry points");

enum proxy_library : u8 { PROXY_LIBRARY_D3D11, PROXY_LIBRARY_DXGI };

// The real functions, filled from the two targets; a slot is null when its
// name was not found or the targets are not loaded yet. Written only under
// g_dll.loader_lock, read without a lock (host/proxy_exports.S).
extern "C" void* proxy_forward_slots[PROXY_SLOT_COUNT];
// The export name and library of each slot.
extern const char* const proxy_slot_names[PROXY_SLOT_COUNT];
extern const proxy_library proxy_slot_libraries[PROXY_SLOT_COUNT];

struct proxy_state {
    HMODULE d3d11_target; // where the Direct3D 11 functions are forwarded to
    HMODULE dxgi_target;  // where the DXGI functions are forwarded to
    u32 targets_loaded;   // the slots are filled; set under the loader lock
};
extern proxy_state g_proxy;

// What the start calls above this layer. The DLL installs them before any
// export can be called; null: the system stays a pure forwarder, and a
// loader's resize event does nothing.
struct proxy_links_t {
    u32 (*core_init)(core* c, u32 marker_status);
    void (*core_on_resize)(core* c);
};
extern proxy_links_t proxy_links;

// How the system was started (g_dll.proxy_mode).
#define PROXY_MODE_LOADER 1
#define PROXY_MODE_D3D11 11
// g_dll.proxy_dxgi_kind.
#define PROXY_DXGI_FACTORY 1
#define PROXY_DXGI_FACTORY1 2

// How one way in records itself: each non-zero field is stored in its g_dll
// field (entry_id in proxy_entry_id).
struct proxy_entry {
    u32 entry_id;
    u32 mode;
    u32 dxgi_kind;
};

// The one-time start: under the loader lock, unless the system has started
// already, records the entry, loads the targets, fills the slots and marks
// the start done; then, outside the lock, runs proxy_start. A later call, or
// one on another thread while the first is still starting, returns at once.
void proxy_start_once(const proxy_entry* entry);
// Loads the targets and fills the slots unless that has been done; under the
// loader lock and without starting anything. What a plain forwarder calls
// when its slot is still empty.
extern "C" void proxy_targets_ensure();
// The one-time start in loader mode (proxy_mode 1, nothing else recorded).
// Takes and ignores the loader's arguments; returns 0.
extern "C" u64 addon_load();

// The fixed start-up: the start time, the native sleeps and finest timer
// resolution, the invalid-parameter handler, the double-load marker, then
// proxy_links.core_init; when that returns non-zero, the swap-chain hook
// thread. Only the one-time start calls it.
void proxy_start();

// Chooses the targets: a chainload DLL "<game folder><base>_chainload.dll"
// (base: the DLL's own file name cut at its first ".") takes the place of
// the library whose starter started the system; each library without one is
// the system's own (proxy_target_load). A library that cannot be loaded
// ends the process after the message box PROXY_MISSING_TEXT.
void proxy_load_targets();
// Looks every slot's name up in its target; a missing name leaves it null.
void proxy_resolve_exports();

#define PROXY_MISSING_TEXT "kelvra: missing system dll, exiting"

// Where the library ("d3d11" or "dxgi") is loaded from: the system
// directory's file when the DLL's own base name is the library's name, in any
// case (a bare-name load would find the DLL itself), else the bare file name
// through the normal search, so that another proxy in the game folder stays
// in the chain. A new text (mem_alloc).
wchar_t* proxy_target_path(const wchar_t* own_base, const wchar_t* library, const wchar_t* system_dir);
// Loads the library from proxy_target_path. A result that is the DLL's own
// module is refused (never forward to oneself): the system directory's file
// is loaded instead, and null returned when that is the own module too.
HMODULE proxy_target_load(const wchar_t* own_base, const wchar_t* library, const wchar_t* system_dir,
                          HMODULE own_module);

// The double-load marker: the eight bytes 17 before the end of the game's
// image (code_start + code_size - 17), which one copy of the system sets to
// 0x90 when it starts.
#define MARKER_END_OFFSET 17
#define MARKER_SET_VALUE 0x9090909090909090ull
// marker_status, as core_init receives it.
#define MARKER_STATUS_CLAIMED 0 // the marker was empty and is now set by this copy
#define MARKER_STATUS_TAKEN 1   // another copy of the system started in this process
#define MARKER_STATUS_UNKNOWN 2 // other bytes (or no game image): nothing written

// Tests and claims the marker. Claiming is one compare-exchange of 0 with
// eight 0x90 once the page has been made writable, so of two copies starting
// together exactly one gets MARKER_STATUS_CLAIMED (the eight bytes lie in one
// cache line: the image end is page-aligned).
u32 proxy_marker_check(u64 code_start, u64 code_size);

// The five starters (host/proxy_starters.cpp), exported under the names
// without "proxy_". Each returns DXGI_ERROR_UNSUPPORTED when its real
// function was not found.
extern "C" HRESULT WINAPI proxy_D3D11CoreCreateDevice(u64, u64, u64, u64, u64, u64);
extern "C" HRESULT WINAPI proxy_D3D11CreateDevice(u64, u64, u64, u64, u64, u64, u64, u64, u64, u64);
extern "C" HRESULT WINAPI proxy_D3D11CreateDeviceAndSwapChain(u64, u64, u64, u64, u64, u64, u64, u64, u64, u64,
                                                              u64, u64);
extern "C" HRESULT WINAPI proxy_CreateDXGIFactory(u64 riid, u64 factory);
extern "C" HRESULT WINAPI proxy_CreateDXGIFactory1(u64 riid, u64 factory);
