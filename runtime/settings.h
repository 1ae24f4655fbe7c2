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
// A file that exists but is not read as text is marked unread
// (file_unread); then the three version checks stay off for the session.
void settings_load_main(const wchar_t* file);
// Set by the start-up code above the runtime; null: nothing more is done.
extern void (*settings_main_loaded)(core* c);
// Writes [keys], [session], the boss-encounter list (empty when it is) and
// its path, as one batch (settings_write_begin). Returns whether the file
// holds them.
bool settings_save_main(const wchar_t* file);
// Start-up's opening of the settings file: creates it empty when it does
// not exist, reads it whole and holds it (ini_hold) for start-up's reads
// until settings_file_end. A file that exists but is not read as text
// (another program holds it without sharing, NUL characters, too large) is
// marked unread: the session keeps its defaults and never writes over it,
// and the player is told why. A file in UTF-16 that the profile functions
// of other programs cannot read (no byte order mark, or big-endian) is
// written again at settings_file_end as it was read, in UTF-16LE after its
// mark. Returns 0, or the error code of the failed open.
u32 settings_file_start(const wchar_t* file);
void settings_file_end(const wchar_t* file);
// Called before a write of the settings file. Returns false, and the
// caller writes nothing, when the file was marked unread. Else gives a new
// or empty file the UTF-16LE byte order mark alone (for programs that write
// it with the profile functions); a file with content is left as it is.
bool settings_file_prepare(const wchar_t* file);
// A batch of writes to the settings file, which reaches it as one
// whole-file write at settings_write_end (ini_hold, ini_release): the file
// is read again, changed in memory and replaced only once written whole.
// Begin returns false, and the caller writes nothing, when the file must
// not be written: it was marked unread, or it cannot be read as text now.
// A batch that does not reach the file is reported, the file left as it
// was: a debug log line, and with tell_player the errors channel too.
// A file marked unread is told of in the debug log only: the player was
// told at start. Batches nest: the outermost writes, and an inner end
// returns true. End returns whether the file holds the batch.
bool settings_write_begin(const wchar_t* file, bool tell_player);
bool settings_write_end(const wchar_t* file, bool tell_player);
// A batch of reads of the settings file from one copy read once (ini_hold);
// a file that exists but is not read as text is marked unread. Begin
// returns whether the file was read.
bool settings_read_begin(const wchar_t* file);
void settings_read_end(const wchar_t* file);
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
