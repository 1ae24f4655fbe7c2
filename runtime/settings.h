// The settings file kelvra.ini: [keys] with the hotkeys and [session] with
// every other setting that outlives the game session. Values are integer
// texts read with base detection (low 32 bits kept) and written as "%lld";
// byte strings are base64.
#pragma once

#include "runtime/core.h"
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

// The places of the hotkeys in core_settings.key_bindings, the order of
// [keys] in the file; each holds a virtual-key code, 0 for none.
enum key_binding_index : u32 {
    KEY_BINDING_MOD1,
    KEY_BINDING_MOD2,
    KEY_BINDING_HIDE,
    KEY_BINDING_OPTIONS,
    KEY_BINDING_CHCLI1,  // to KEY_BINDING_CHCLI1 + 7
    KEY_BINDING_BUFFS1 = KEY_BINDING_CHCLI1 + 8, // to KEY_BINDING_BUFFS1 + 3
    KEY_BINDING_SELF = KEY_BINDING_BUFFS1 + 4,
    KEY_BINDING_GRAPHS,
    KEY_BINDING_SELFSTATS,
    KEY_BINDING_SELFSKILLS,
    KEY_BINDING_METRICS,
    KEY_BINDING_CLOSE,
};
static_assert(KEY_BINDING_CLOSE + 1 == KEY_BINDING_COUNT, "one place per [keys] entry");
// core_settings.key_capture: the options window arms a capture, and the
// window procedure stores the next key-down's key.
#define KEY_CAPTURE_ARMED 0
#define KEY_CAPTURE_KEY 1
// What the options key falls back to when it is unbound: T.
#define KEY_OPTIONS_FALLBACK 84

// Reads [session] and [keys] into core, fills the boss-encounter list, then
// calls settings_main_loaded (the start-up code's: it starts the version
// check when check_version3 is on). A missing file or key gives the defaults.
// A u32 setting outside its range (a negative number, one beyond 32 bits)
// is held at the nearest end of it; flag bytes keep their low-8-bit rule.
// A file that exists but cannot be opened is marked unread (file_unread).
void settings_load_main(const wchar_t* file);
// Set by the start-up code above the runtime; null: nothing more is done.
extern void (*settings_main_loaded)(core* c);
// Writes [keys], [session], the boss-encounter list (empty when it is) and
// its path; nothing when settings_file_prepare refuses the file.
void settings_save_main(const wchar_t* file);
// Start-up's opening of the settings file: opens it, creating it empty when
// it does not exist, and closes it. A file in UTF-16LE without its byte
// order mark gets the mark, so that the profile functions read it. A file
// that exists but cannot be opened (another program holds it without
// sharing), or whose mark could not be added, is marked unread: the session
// keeps its defaults and never writes over it. Returns 0, or the error code
// of the failed open.
u32 settings_file_start(const wchar_t* file);
// Called before every write of the settings file. Returns false, and the
// caller writes nothing, when the file was marked unread. Else gives a new
// or empty file the UTF-16LE byte order mark alone, so that every later
// profile write keeps it in UTF-16 (the boss-encounter path and window
// anchors may hold any character); a file with content is left as it is.
bool settings_file_prepare(const wchar_t* file);
// Whether the bytes are UTF-16LE text without its byte order mark: an even
// length, no NUL character, and at least half of the characters with a
// zero high byte (as names and numbers of ASCII are).
bool settings_text_is_bare_utf16(const u8* bytes, u32 length);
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
