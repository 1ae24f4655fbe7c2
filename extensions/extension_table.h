// The callback table of an extension and the host's slot that holds a copy
// of it. Both cross the DLL boundary: every offset is fixed, little-endian,
// with 64-bit pointers, and every callback uses the platform's one 64-bit
// calling convention.
#pragma once

#include "runtime/types.h"

struct agent_info;
struct combat_event;

// (window, message, wParam, lParam): the message to pass on (0 consumes it).
typedef u32 (*extension_window_fn)(HWND window, u32 message, WPARAM wparam, LPARAM lparam);
// (event copy or null for agent news, source or null, target or null, skill
// name, notification id, revision 1).
typedef void (*extension_combat_fn)(combat_event* event, agent_info* source, agent_info* target,
                                    const char* skill_name, u64 id, u64 revision);
typedef void (*extension_frame_fn)(u32 in_game, u32 hide_bits);
typedef void (*extension_options_page_fn)();
// The name of the window whose rows the options window draws now, or null
// after the last one.
typedef void (*extension_options_rows_fn)(const char* window_name);
// (own agent record, opaque; the own character's game object; its player
// object, 0 when absent).
typedef void (*extension_game_frame_fn)(void* own_agent, u64 character, u64 player);

// The table an extension's init function returns, and, with the same
// layout, the host's slot holding a copy of at most EXTENSION_COPY_LIMIT
// bytes of it. In the slot the first field is the module handle (all ones
// while the slot is reserved for a load, 0 while free), name and build
// point to the host's own copies, and loaded is 1 once every field is in
// place. A null field, or one past the copied size, is never called.
struct extension_slot {
    // Table: the bytes the host may copy; when signature is 0 instead a
    // UTF-8 reason text (or null). Slot: the module handle.
    u64 size;
    u32 signature;                       // 0: the extension declines to load
    u32 imgui_version;                   // reserved slot: the slot's own index
    const char* name;                    // UTF-8
    const char* build;                   // UTF-8
    extension_window_fn window_message;  // every message of the game window
    extension_combat_fn combat;          // area events and squad news, ~2771 ms late
    extension_frame_fn per_frame;        // each drawn frame
    extension_options_page_fn options_page;
    extension_combat_fn combat_local;    // the own agent's events, after the local delay
    extension_window_fn hotkey;          // key messages considered for the hotkeys
    extension_options_rows_fn options_rows;
    void* reserved_88[3];                // copied, never called
    extension_game_frame_fn game_frame;  // each game frame, on the game thread
    void* reserved_120[2];
    void* reserved_136[6];
    u32 loaded;                          // written by the host in its slot
    u32 padding;
};
typedef extension_slot extension_exports;

#define EXTENSION_SLOT_BYTES 192
static_assert(sizeof(extension_slot) == EXTENSION_SLOT_BYTES);
static_assert(offsetof(extension_slot, size) == 0 && offsetof(extension_slot, signature) == 8 &&
              offsetof(extension_slot, imgui_version) == 12 && offsetof(extension_slot, name) == 16 &&
              offsetof(extension_slot, build) == 24);
static_assert(offsetof(extension_slot, window_message) == 32 && offsetof(extension_slot, combat) == 40 &&
              offsetof(extension_slot, per_frame) == 48 && offsetof(extension_slot, options_page) == 56 &&
              offsetof(extension_slot, combat_local) == 64 && offsetof(extension_slot, hotkey) == 72 &&
              offsetof(extension_slot, options_rows) == 80);
static_assert(offsetof(extension_slot, reserved_88) == 88 && offsetof(extension_slot, game_frame) == 112 &&
              offsetof(extension_slot, reserved_120) == 120 && offsetof(extension_slot, reserved_136) == 136);
static_assert(offsetof(extension_slot, loaded) == 184);

// The slots in use; the table has one more entry, always zero.
#define EXTENSION_SLOTS_USED 128
// At most this much of an extension's table is copied: the whole slot.
#define EXTENSION_COPY_LIMIT EXTENSION_SLOT_BYTES
// The first field of a slot reserved for a load.
#define EXTENSION_SLOT_RESERVED (~(u64)0)

// Load result codes (extension_load, addextension2).
#define EXTENSION_LOADED 0           // also every failure that is not reported
#define EXTENSION_DECLINED 1         // signature 0
#define EXTENSION_IMGUI_MISMATCH 2
#define EXTENSION_ALREADY_LOADED 4
#define EXTENSION_NO_TABLE 5
#define EXTENSION_NO_INIT 6          // no get_init_addr
#define EXTENSION_NOT_LOADED 7       // the DLL did not load (or no slot was free)
