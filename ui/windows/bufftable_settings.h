// The settings blob of an Area Buffs window: 396 bytes saved whole (base64)
// as the "params" of its section, read also by the window-data pass and the
// matrix builders (stats/area_tables.h keeps the offsets they read). Two
// buff lists of up to 24 ids with a name and a stacking override per entry,
// and the display options. Flag bytes stored inverted (0 while the feature
// is on) are named no_* / hide_* here, so a zero blob is the default look.
#pragma once

#include "runtime/types.h"
#include "stats/area_tables.h"

// The size covers each list name and the shown name, so changing it moves the fields behind them:
// two names from 232 end at 280, and one from 290 ends at 314.
#define BUFFTABLE_NAME_BYTES 24
// First index of the per-list arrays. Index 0 is list 1 and index 1 is list 2.
#define BUFFTABLE_LISTS 2
// The editor offers this many rows: the 24th id stays 0, so a list always
// ends within its array.
#define BUFFTABLE_EDIT_ROWS 23

// The field order and sizes are the saved format, so a new option has to take a reserved byte
// rather than push later fields along. The four-byte fields sit at multiples of 4, which leaves
// the compiler no gap to fill by itself; the reserved bytes spell out the gaps.
struct bufftable_settings {
    i32 max_displayed;                 // 0
    u8 incoming;                       // 4
    u8 no_title_bar;                   // 5, inverted
    u8 no_scroll_bar;                  // 6, inverted
    u8 no_background;                  // 7, inverted
    u8 no_index_numbers;               // 8, inverted
    u8 reserved9;
    u8 no_name;                        // 10, inverted
    u8 reserved11;
    i32 max_name_length;               // 12
    u8 name_by_profession;             // 16
    u8 name_by_subgroup;               // 17
    u8 reserved18;
    u8 bar_by_subgroup;                // 19
    u8 no_bars;                        // 20, inverted
    // Bytes 21 to 23 bring the floats that follow to 24, where the compiler would otherwise insert
    // unnamed padding.
    u8 reserved21[3];
    f32 window_padding[2];             // 24
    u8 title_window_style;             // 32
    u8 no_red_loading;                 // 33, inverted
    u8 self_on_top;                    // 34
    u8 hide_self;                      // 35
    // A stored 2 also means list 2, so turn the byte into 0 or 1 before using it as an array
    // index.
    u8 list_in_use;                    // 36: 0 list 1, else list 2
    u8 no_profession_icons;            // 37, inverted
    u8 profession_text;                // 38
    u8 subgroup_average;               // 39
    // Each list takes 24 ids of 4 bytes, 96 in all: the second starts at 40 + 96 = 136 and the
    // names at 136 + 96 = 232. A 0 id ends a list early.
    u32 ids[BUFFTABLE_LISTS][AREA_BUFFS_MAX];          // 40, 136
    char list_names[BUFFTABLE_LISTS][BUFFTABLE_NAME_BYTES]; // 232, 256
    u8 limit_nominal_max;              // 280
    u8 reserved281;
    u8 limit_nominal_min;              // 282
    u8 subgroup_average_only;          // 283
    u8 min_max_lines;                  // 284
    u8 by_hits;                        // 285: as percentage of hits
    u8 by_polls;                       // 286: as percentage polled
    // One byte per list, so switching the list in use also switches this choice. The same holds
    // for hits_boss, which is stored apart from it at 315.
    u8 hits_taken[BUFFTABLE_LISTS];    // 287, 288
    u8 subgroup_only;                  // 289
    char shown_name[BUFFTABLE_NAME_BYTES]; // 290
    u8 list_name_title;                // 314
    u8 hits_boss[BUFFTABLE_LISTS];     // 315, 316
    u8 self_only;                      // 317
    u8 squad_volume;                   // 318
    u8 subgroup_volume;                // 319
    f32 bar_padding[2];                // 320
    // Here a zero blob means the zero columns are hidden; the byte has to be set to show them.
    u8 show_zero_columns;              // 328: "hide zero buff columns", inverted
    u8 sort_by_profession;             // 329
    // Bytes 330 and 331 fill up to the four-byte boundary that period_ms needs at 332.
    u8 reserved330[2];
    i32 period_ms;                     // 332: 0, or at least 10000
    // Entry n belongs to entry n of the same list in ids, so moving or removing an id has to move
    // its override too. At one byte each, the second list starts at 336 + 24 = 360.
    u8 overrides[BUFFTABLE_LISTS][AREA_BUFFS_MAX];     // 336, 360
    u8 no_title_inout;                 // 384, inverted
    u8 no_title_lists;                 // 385, inverted
    u8 no_title_method;                // 386, inverted
    u8 reserved387;
    // Since numbers count from 1, the 0 of a blank blob names no window.
    i32 follow_number;                 // 388: the Area Stats window followed, from 1
    u8 sort_by_area_stats;             // 392
    u8 hide_header;                    // 393
    u8 use_overrides;                  // 394
    // The last byte, at 395, makes the size 396. That is a multiple of 4, so no tail padding is
    // added.
    u8 anonymous;                      // 395
};
// A blob is saved and loaded whole, so a changed size would no longer match the settings already
// stored.
static_assert(sizeof(bufftable_settings) == BUFFTABLE_SETTINGS_BYTES, "the Area Buffs settings keep their size");
// Where an offset is also compared with a BUFFTABLE_SET_ constant, other code reads that byte by
// its offset instead of through the struct. The build stops if the two drift apart, so change both
// together.
static_assert(offsetof(bufftable_settings, incoming) == 4 && offsetof(bufftable_settings, incoming) == BUFFTABLE_SET_INCOMING);
static_assert(offsetof(bufftable_settings, no_title_bar) == 5);
static_assert(offsetof(bufftable_settings, no_scroll_bar) == 6);
static_assert(offsetof(bufftable_settings, no_background) == 7);
static_assert(offsetof(bufftable_settings, no_index_numbers) == 8);
static_assert(offsetof(bufftable_settings, no_name) == 10);
static_assert(offsetof(bufftable_settings, max_name_length) == 12);
static_assert(offsetof(bufftable_settings, name_by_profession) == 16);
static_assert(offsetof(bufftable_settings, name_by_subgroup) == 17);
static_assert(offsetof(bufftable_settings, bar_by_subgroup) == 19);
static_assert(offsetof(bufftable_settings, no_bars) == 20);
static_assert(offsetof(bufftable_settings, window_padding) == 24);
static_assert(offsetof(bufftable_settings, title_window_style) == 32);
static_assert(offsetof(bufftable_settings, no_red_loading) == 33);
static_assert(offsetof(bufftable_settings, self_on_top) == 34);
static_assert(offsetof(bufftable_settings, hide_self) == 35);
static_assert(offsetof(bufftable_settings, list_in_use) == 36 && offsetof(bufftable_settings, list_in_use) == BUFFTABLE_SET_LIST);
static_assert(offsetof(bufftable_settings, no_profession_icons) == 37);
static_assert(offsetof(bufftable_settings, profession_text) == 38);
static_assert(offsetof(bufftable_settings, subgroup_average) == 39);
static_assert(offsetof(bufftable_settings, ids) == 40 && offsetof(bufftable_settings, ids) == BUFFTABLE_SET_LIST_IDS);
// Offset readers reach the second list by adding the stride to the first, so the distance of 136 -
// 40 = 96 bytes is checked as well as the position.
static_assert(offsetof(bufftable_settings, ids[1]) == 136 &&
              offsetof(bufftable_settings, ids[1]) - offsetof(bufftable_settings, ids) == BUFFTABLE_SET_LIST_IDS_STRIDE);
static_assert(offsetof(bufftable_settings, list_names) == 232);
static_assert(offsetof(bufftable_settings, list_names[1]) == 256);
static_assert(offsetof(bufftable_settings, limit_nominal_max) == 280);
static_assert(offsetof(bufftable_settings, limit_nominal_min) == 282);
static_assert(offsetof(bufftable_settings, subgroup_average_only) == 283);
static_assert(offsetof(bufftable_settings, min_max_lines) == 284);
static_assert(offsetof(bufftable_settings, by_hits) == 285 && offsetof(bufftable_settings, by_hits) == BUFFTABLE_SET_BY_HITS);
static_assert(offsetof(bufftable_settings, by_polls) == 286 && offsetof(bufftable_settings, by_polls) == BUFFTABLE_SET_BY_POLLS);
static_assert(offsetof(bufftable_settings, hits_taken) == 287 && offsetof(bufftable_settings, hits_taken) == BUFFTABLE_SET_HITS_TAKEN);
static_assert(offsetof(bufftable_settings, subgroup_only) == 289);
static_assert(offsetof(bufftable_settings, shown_name) == 290);
static_assert(offsetof(bufftable_settings, list_name_title) == 314);
static_assert(offsetof(bufftable_settings, hits_boss) == 315 && offsetof(bufftable_settings, hits_boss) == BUFFTABLE_SET_HITS_BOSS);
static_assert(offsetof(bufftable_settings, self_only) == 317);
static_assert(offsetof(bufftable_settings, squad_volume) == 318 &&
              offsetof(bufftable_settings, squad_volume) == BUFFTABLE_SET_SQUAD_VOLUME);
static_assert(offsetof(bufftable_settings, subgroup_volume) == 319 &&
              offsetof(bufftable_settings, subgroup_volume) == BUFFTABLE_SET_SUBGROUP_VOLUME);
static_assert(offsetof(bufftable_settings, bar_padding) == 320);
static_assert(offsetof(bufftable_settings, show_zero_columns) == 328 &&
              offsetof(bufftable_settings, show_zero_columns) == BUFFTABLE_SET_SHOW_ZERO_COLUMNS);
static_assert(offsetof(bufftable_settings, sort_by_profession) == 329);
static_assert(offsetof(bufftable_settings, period_ms) == 332 && offsetof(bufftable_settings, period_ms) == BUFFTABLE_SET_PERIOD_MS);
static_assert(offsetof(bufftable_settings, overrides) == 336 && offsetof(bufftable_settings, overrides) == BUFFTABLE_SET_OVERRIDES);
// Pins the second list's overrides 24 bytes after the first, which also ties AREA_BUFFS_MAX to 24
// here.
static_assert(offsetof(bufftable_settings, overrides[1]) == 360);
static_assert(offsetof(bufftable_settings, no_title_inout) == 384);
static_assert(offsetof(bufftable_settings, no_title_lists) == 385);
static_assert(offsetof(bufftable_settings, no_title_method) == 386);
static_assert(offsetof(bufftable_settings, follow_number) == 388);
static_assert(offsetof(bufftable_settings, sort_by_area_stats) == 392);
static_assert(offsetof(bufftable_settings, hide_header) == 393);
static_assert(offsetof(bufftable_settings, use_overrides) == 394 &&
              offsetof(bufftable_settings, use_overrides) == BUFFTABLE_SET_USE_OVERRIDES);
static_assert(offsetof(bufftable_settings, anonymous) == 395);
