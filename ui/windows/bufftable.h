// The Area Buffs window ("bufftable" and its index): a table of buff
// uptimes, one row per listed player and one column per buff of the chosen
// list, optional subgroup averages below and abbreviations above. The 100 ms
// window-data pass builds the rows' hit and poll counts into the state; each
// frame the window rebuilds its uptime matrices from them (or from the
// players' own skill rows), sorts the players and draws the cells with two
// bars each. What it lists, how it computes and how it looks is its settings
// blob (bufftable_settings.h), edited in its options popup and buff list
// editors.
//
// Locks (render thread): the agent-list lock from before the matrices until
// after ImGui::End, each row's agent lock inside it; a details window is
// opened (registry lock) only after both are released.
#pragma once

#include "runtime/types.h"
#include "ui/windows/bufftable_settings.h"

#include <imgui.h>

struct bufftable_state;
struct panel;

// The defaults applied while drawing.
#define BUFFTABLE_DEFAULT_ROWS 10
#define BUFFTABLE_DEFAULT_NAME_LENGTH 19
#define BUFFTABLE_PERIOD_MIN_MS 10000
// The first four ids decide whether a list is empty; the default lists.
#define BUFFTABLE_EMPTY_PROBE 4
#define BUFFTABLE_LIST1_DEFAULTS {740, 725, 1187, 30328}
#define BUFFTABLE_LIST2_DEFAULTS {717, 718, 1122, 719, 26980, 726, 873, 743}
// A cell's value above this (per 1000) shows "!": five digits fill a cell.
#define BUFFTABLE_CELL_LIMIT 999.9f
// Hovered-cell ids: column + row x 1,000,000; subgroup rows after the 50
// player rows; none is all ones, so cell (0, 0) is id 0.
#define BUFFTABLE_CELL_ROW_STRIDE 1000000u
#define BUFFTABLE_CELL_NONE 0xFFFFFFFFu
// Stack limits when the skill table knows none.
#define BUFFTABLE_INTENSITY_STACKS 25
#define BUFFTABLE_DURATION_STACKS 9
// Title, cell and abbreviation texts.
#define BUFFTABLE_TEXT_BYTES 384
#define BUFFTABLE_ABBREV_CHARS 4

// The settings and state of an Area Buffs panel (full size from creation).
bufftable_settings* bufftable_settings_get(panel* p);
bufftable_state* bufftable_state_get(panel* p);

// Grows the blobs and applies the defaults of a draw: 10 rows unless self on
// top, name length 19, the default ids of a list whose first four are 0,
// names "1" and "2", a period of 1 to 9999 ms made 10000, an Area Stats
// number below 1 made 1; texts end within their fields and the exclusive
// flag pairs keep one of two.
void bufftable_settings_normalise(panel* p);

// The id list and override bytes of the list in use.
u32 bufftable_list_index(const bufftable_settings* set);
// The stacking kind an entry is shown and limited by: with overrides on,
// the override byte as it stands (0 matches no kind), else the skill
// table's kind.
u32 bufftable_entry_kind(const bufftable_settings* set, u32 list, u32 entry);
// The kind the editor shows: a non-zero override, else the skill table's.
u32 bufftable_editor_kind(const bufftable_settings* set, u32 list, u32 entry);
// Whether a kind is the first intensity kind, either intensity kind, or a
// known kind at all (a kind of 0 is none of them).
bool bufftable_kind_intensity(u32 kind);
bool bufftable_kind_any_intensity(u32 kind);
// The abbreviation tooltip's m: the stack limit for either intensity kind,
// else 1. The nominal value the limits scale to: the stack limit for the
// first intensity kind, else 1.
u32 bufftable_max_stacks(const bufftable_settings* set, u32 list, u32 entry);
f32 bufftable_nominal(const bufftable_settings* set, u32 list, u32 entry);

// A cell's text from its matrix value: "%.0f" of value / 1000 x 100, or "!"
// above BUFFTABLE_CELL_LIMIT; a value that is no number shows "0".
void bufftable_cell_text(f32 matrix_value, char* out, u32 size);
// The hovered-cell ids.
u32 bufftable_cell_id(u32 column, u32 row);
u32 bufftable_subgroup_cell_id(u32 column, u32 subgroup);
// A column's largest value (at least 0), then the nominal limits of incoming
// windows.
f32 bufftable_column_scale(const bufftable_settings* set, f32 largest, f32 nominal);
// v / M, or 0 when M is 0 or no number.
f32 bufftable_fraction(f32 v, f32 scale);

// The options popup ("###pconf", right button) and the editor submenu of
// list 0 or 1.
void bufftable_options(panel* p);
void bufftable_edit_bufflist(panel* p, u32 list);
// The editor's contents (inside the submenu): the note, the two boxes, the
// rows, the list's name and "reset defaults".
void bufftable_edit_rows(panel* p, u32 list);
// The editor's drop: entries j and k of the list swap their ids and
// override bytes. Only a 4-byte payload with 0 <= j < 24 counts; returns
// whether it swapped.
bool bufftable_drop_swap(bufftable_settings* set, u32 list, u32 k, const void* payload, i32 payload_size);

// The colours of the Area Buffs table (CCOL_BUFFS_*).
ImVec4 ui_buffs(u32 index);

// How long the last bufftable_draw held the agent-list lock, in ns.
extern u64 bufftable_last_lock_ns;
// Player rows whose cells are appended from the copy kept of their last
// draw (on by default; off, every row is drawn afresh and nothing is kept),
// and how many rows have been so far.
extern bool bufftable_keep_rows;
extern u64 bufftable_rows_replayed;
// Frees the kept rows of a window; bufftable_close calls it.
void bufftable_kept_free(bufftable_state* s);
