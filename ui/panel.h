// The registry of the user interface's windows. Every window is a panel: a
// short id that names it everywhere (ini section, hotkeys, title), its
// placement and open word, a settings blob saved with it and a state blob
// that is not, a draw and a close function, and three behaviour flags. The
// registry creates the six fixed windows at start, the numbered and
// per-agent windows on demand, draws every panel that may be shown once per
// frame and destroys transient panels once they are closed.
//
// Locks: creation, destruction, lookups and the per-frame walk take the
// registry lock; the walk collects the panels under it and draws outside
// it. The registry lock is taken before the index lists' pool locks and the
// agent-list lock, never after them. Records are never freed: a destroyed
// record keeps its slot (and index) for the next panel, so a pointer to a
// record stays readable for the life of the process. The open word is
// written without a lock (the window thread's toggles, ImGui's close
// button); it is one aligned word.
#pragma once

#include "runtime/memory.h"
#include "runtime/types.h"

struct agent;
struct panel;
struct pool;

typedef void (*panel_fn)(panel* p);

// The title and anchor id buffers of every panel.
#define PANEL_TEXT_BYTES 384
// pos of a panel that was never drawn.
#define PANEL_POS_UNSET -100000.0f
// The index lists hold 32 entries per block, like the records' table grows.
#define PANEL_LIST_SLOTS 32
// Bytes 1 and 2 of an Area window's open word: shown on PvE and WvW maps.
#define PANEL_VISIBLE_PVE_SHIFT 8
#define PANEL_VISIBLE_WVW_SHIFT 16

struct panel {
    u32 index;               // slot in the registry; kept when the slot is reused
    u32 in_use;              // 1 while the record holds a window
    char* id;                // "options", "chcli0", ...; exact length
    char* title;             // PANEL_TEXT_BYTES: the ImGui name composed each frame
    i32 x, y;                // placement offsets (ini "x", "y")
    f32 pos[2];              // screen position in the last drawn frame
    f32 size[2];
    u32 anchor;              // corner bits of the placement (ini "a")
    u32 anchor_saved;        // the anchor bits as read from the file
    u32 visible;             // byte 0 the open flag; Area windows: bytes 1 and 2 by map kind
    u32 escape_closes;
    u32 placement;           // ini "subpage": byte 0 screen-relative, byte 1 window-relative
    char* anchor_window;     // PANEL_TEXT_BYTES: the id this window is placed against (ini "page")
    u8* params;              // the settings blob, saved as "params"
    u64 params_size;
    u8* state;               // the per-kind state blob, never saved
    u64 state_size;
    panel_fn draw;
    panel_fn close;
    u32 always_draw;
    u32 not_saved;
    u32 destroy_when_closed;
};

struct panel_registry {
    panel** panels;          // panel_capacity slots; the first panel_count hold records
    CRITICAL_SECTION lock;
    u32 panel_count;
    u32 panel_capacity;
    RECT client_rect;        // the game window's client rectangle
    pool* stats_windows;     // u32 panel indexes of the Area Stats windows, by window number
    pool* buff_windows;      // the same for the Area Buffs windows
    pool* detail_windows;    // u32 panel indexes of the details windows
    u32 inactive;            // the game window is inactive or minimised
    u32 show_ids_frames;     // while non-zero titles show window ids
    u32 show_numbers_frames; // while non-zero Area Stats titles show their numbers
};
static_assert(offsetof(panel_registry, lock) == OBJECT_LOCK_OFFSET, "object_lock takes the registry lock");

// Built by static construction; panel_registry_init makes it usable.
extern panel_registry g_panels;

// Clears the registry, creates its lock and lists and the six fixed panels
// (options, dps, skills, metrics, squad, log) with their draw functions,
// flags and state blobs; their settings blobs come with their ini sections
// (settings_load_panels). Called once at start-up before the settings are
// read; a second call does nothing.
void panel_registry_init(panel_registry* r);

// Takes a slot (a freed one first, the lowest), copies the id and allocates
// the title and anchor buffers; pos (-100000, -100000), size (-0.0, 0.0),
// everything else 0. Null for an id of PANEL_TEXT_BYTES or more, or before
// panel_registry_init.
panel* panel_create(panel_registry* r, const char* id);
// The newest panel in use whose id equals id byte for byte, or null.
panel* panel_find(panel_registry* r, const char* id);
// The record at that index (in use or not), or null beyond the table.
panel* panel_at(panel_registry* r, u32 index);
// The same two look-ups without the registry lock, for the draw functions,
// which hold the agent-list and agent locks that rank after it: records are
// never freed and a replaced table is kept, so nothing they read goes away
// under them. Only on the render thread, which alone destroys panels, or
// with the registry lock held.
panel* panel_find_unlocked(panel_registry* r, const char* id);
panel* panel_at_unlocked(panel_registry* r, u32 index);

// Grow the blob to at least n bytes (new bytes zero, old ones kept) and
// return it. A blob never shrinks. Not for blobs another thread reads: those
// are full size from creation.
u8* panel_params_get(panel* p, u64 n);
u8* panel_state_get(panel* p, u64 n);

// The open word becomes 1 when its lowest bit is 0, else 0.
void panel_toggle(panel* p);
// Closes (open word 0) the newest panel with escape_closes that is open.
// Returns whether one was closed.
bool panel_close_top(panel_registry* r);

// The Area Buffs / Area Stats window with index n ("bufftable%u",
// "chcli%u"). A new one is created with its ini section read (from
// g_core.ini_path), its blobs at full size, its number n + 1 and list entry
// in its state, and its draw and close functions. An existing one has the
// byte of the current map kind flipped (WvW, else PvE, else nothing); an
// Area Buffs window is then rebuilt by the next data pass. Returns the panel
// (null only when it cannot be created).
panel* panel_open_bufftable(panel_registry* r, u32 n);
panel* panel_open_chcli(panel_registry* r, u32 n);
// The hotkey forms: an existing window has its WvW byte flipped on WvW maps,
// its PvE byte on every other map; a missing one is created. Return 0.
u32 panel_toggle_bufftable(panel_registry* r, u32 n);
u32 panel_toggle_chcli(panel_registry* r, u32 n);

// Opens (or re-opens) the agent's details window and fills its display
// defaults from the given Area Stats settings blob, else from the first
// Area Stats window's, else leaves them zero. Returns the panel.
panel* panel_open_detail(panel_registry* r, agent* a, const u8* chcli_settings);
// Finds or creates "hookerr", opens it and names channel 9 in the log
// window's list. Returns the panel; null before panel_registry_init.
panel* panel_open_hookerr(panel_registry* r);
// The message log's call for every line on the errors channel.
void panel_error_line();

// The per-frame pass (render thread, inside the ImGui frame): draws every
// panel in use that may be shown, newest first, then destroys those that are
// closed and marked destroy_when_closed.
void panel_registry_frame(panel_registry* r);
// Destroys the panel when it is marked destroy_when_closed and its open word
// is 0: writes its section unless not_saved, calls its close function,
// frees what it owns and clears it (but its index). Returns whether it did.
bool panel_try_destroy(panel_registry* r, panel* p);

// Sorts the Area Stats and Area Buffs index lists by window number and
// points each window's list entry at its new place.
void panel_lists_sort(panel_registry* r);

// The window number (index + 1) held in the state of the Area Stats or Area
// Buffs panel at that registry index; 0 when there is no such panel.
u32 panel_window_number(u32 panel_index);

// Comparators of the registry's index lists (pool_sort: pointers to u32
// panel indexes): by window number, then by index. They look the panels up:
// sort under the registry lock, which ranks before the lists' own.
int bufftable_list_cmp(const void* a, const void* b);
int chcli_list_cmp(const void* a, const void* b);

// Whether an Area Stats / Area Buffs window is shown on the current map
// kind: (PvE byte on and PvE map) or (WvW byte on and WvW map).
bool chcli_is_shown(const panel* p);
bool bufftable_is_shown(const panel* p);
// Whether the panel is of that kind (its draw function says so).
bool panel_is_chcli(const panel* p);
bool panel_is_bufftable(const panel* p);
