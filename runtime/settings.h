// The settings file kelvra.ini: [keys] with the hotkeys and [session] with
// every other setting that outlives the game session. Values are integer
// texts read with base detection (low 32 bits kept) and written as "%lld";
// byte strings are base64.
#pragma once

#include "runtime/types.h"

struct core;
struct core_settings;

// The section of every setting but the hotkeys.
#define SETTINGS_SESSION L"session"

// One entry of the boss-encounter list, as stored (base64) under
// boss_encounter_ids2.
struct boss_encounter_entry {
    u32 id;        // species id, or gadget id when gadget is 1
    u32 reserved;
    u8 gadget;
    u8 enabled;
    u8 reserved2[2];
};
static_assert(sizeof(boss_encounter_entry) == 12);

#define BOSS_ENCOUNTER_SLOTS_PER_BLOCK 16
// font_size is kept within these: below, text is unreadable; above, the font
// atlas at the full glyph range outgrows Direct3D 11's largest texture.
#define FONT_SIZE_MIN 5
#define FONT_SIZE_MAX 40

// Reads [session] and [keys] into core, fills the boss-encounter list, then
// calls settings_main_loaded (the start-up code's: it starts the version
// check when check_version3 is on). A missing file or key gives the defaults.
void settings_load_main(const wchar_t* file);
// Set by the start-up code above the runtime; null: nothing more is done.
extern void (*settings_main_loaded)(core* c);
// Writes [keys], [session], the boss-encounter list and its path (preparing
// a new file first).
void settings_save_main(const wchar_t* file);
// Creates the file, when it does not exist, holding only the UTF-16LE byte
// order mark, so that every later profile write keeps it in UTF-16 (the
// boss-encounter path and window anchors may hold any character). An
// existing file is left as it is.
void settings_file_prepare(const wchar_t* file);
// The defaults of the settings the model reads (exclusion bytes, reset and
// combat-time flags, wvwinactive), set once at construction.
void settings_model_defaults(core_settings* s);

// The log folder's base (boss_encounter_path) is typed on the render thread
// while save threads compose folders from it and the settings save writes
// it: every reader copies it, and the writer replaces it, under one lock.
// out has CORE_PATH_CHARS characters; it is empty while no path is set.
void settings_boss_path_get(wchar_t* out);
// Replaces the wide path (and its UTF-8 form) from a UTF-8 text.
void settings_boss_path_set(const char* utf8);

// The physical memory in whole GiB; the defaults of the history length and
// the memory budget depend on it.
u32 settings_physical_gib();
