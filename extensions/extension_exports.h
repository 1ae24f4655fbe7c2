// The host's exports that extensions call, and what they read: the export
// block that start-up fills once, and the two words the frame driver
// rebuilds each drawn frame. Every export may be called from any thread.
#pragma once

#include "runtime/core.h"
#include "runtime/types.h"

struct extension_slot;

// What the exports read, filled by start-up (extension_export_block_fill)
// in this order: the settings file's path, the general colours, the same
// again (the first of the five e5 hands out), the profession background and
// text colours, the squad background and text colours, the slot table.
struct extension_export_block {
    const wchar_t* ini_path;
    colour* kel_colours;
    colour* colours[5];
    extension_slot* extension_slots;
};
extern extension_export_block extension_exports_block;
void extension_export_block_fill(core* c);

// The words e6 and e7 hand out, rebuilt by the frame driver each drawn
// frame and by the window procedure's hotkeys whenever they hide or show
// the UI (a hidden UI draws no frame, and e6 must still say it is hidden).
#define UI_FLAG_HIDDEN 0x1
#define UI_FLAG_ALWAYS_DRAW 0x2
#define UI_FLAG_MOVELOCK 0x4
#define UI_FLAG_CLICKLOCK 0x8
#define UI_FLAG_FASTCLOSE 0x10
struct extension_frame_words {
    u64 ui_flags;
    u64 modifier_word;  // global_mod1 in bits 0-15, global_mod2 in 16-31, 0xFFFF in 32-47
};
extern extension_frame_words extension_words;
void extension_words_rebuild(core* c);

// e9 and e10: the kind byte and the signature into the caller's event, then
// a copy of its 64 bytes to the APC thread, where event_inject_accept makes
// it an event. Returns the queueing result: 0 for a null event or when no
// APC thread runs (the copy is then freed).
u32 extension_inject_event(void* event64, u32 signature, u8 kind);

extern "C" {
// The settings file's full path.
const wchar_t* e0();
// One line of the caller's text, with the time prefix, in the debug log.
void e3(const char* text);
// The general colour table (10 colours of four floats).
colour* e4();
// Fills five pointers: the general, profession background, profession text,
// squad background and squad text colours. Null does nothing.
void e5(colour** out);
u64 e6();
u64 e7();
// The caller's text, as it stands, on the extension channel of the message log.
void e8(const char* text);
// Kind 40 (e9) or 49 (e10): see extension_inject_event.
u32 e9(void* event64, u32 signature);
u32 e10(void* event64, u32 signature);
// Loads an already loaded DLL as an extension on the caller's thread,
// without messages; the load result code, 7 when no slot is free.
u32 addextension2(HMODULE module);
// Releases and unloads the loaded extension with the signature; its module
// handle, or 0 when none is loaded with it.
HMODULE removeextension2(u32 signature);
// Calls back with every slot that is loaded or loading.
void listextension(void (*callback)(extension_slot* slot));
}
