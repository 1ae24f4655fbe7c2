// The settings blob of the Area Graphs window ("squad"): 196 bytes saved
// whole (base64) as the "params" of its section, read also by the
// window-data pass (panel_states.h keeps the offsets it reads) and written
// by an Area Buffs window when a buff column is clicked. Flag bytes stored
// inverted are named no_* here.
#pragma once

#include "runtime/types.h"
#include "ui/panel_states.h"

#define GRAPHS_MANUAL_IDS 24

struct graphs_settings {
    u8 no_dps_out;                     // 0, inverted
    u8 dps_in;                         // 1
    u8 cleanse_out;                    // 2
    u8 cleanse_in;                     // 3
    u8 strip_out;                      // 4
    u8 strip_in;                       // 5
    u8 by_subgroup;                    // 6: names, order and lines by subgroup
    u8 title_window_style;             // 7
    i32 span_ms;                       // 8: 0 the whole range, else the last that many (30000 below 1)
    u8 no_profession_icons;            // 12, inverted
    u8 profession_text;                // 13
    u8 reserved14[2];
    i32 squad_rows;                    // 16
    u8 no_scroll_bar;                  // 20, inverted
    u8 combat_time;                    // 21
    u8 reserved22[2];
    i32 stride_ms;                     // 24
    f32 heights[6];                    // 28: dps out, dps in, cleanse out, cleanse in, strip out, strip in
    f32 pixels_per_segment;            // 52
    u8 no_rolling;                     // 56, inverted
    u8 auto_select_self;               // 57
    u8 reserved58[2];
    f32 unselected_alpha;              // 60: percent
    u8 buff_out;                       // 64
    u8 buff_in;                        // 65
    u8 reserved66[2];
    u32 buff;                          // 68
    u32 manual_ids[GRAPHS_MANUAL_IDS]; // 72
    f32 buff_out_height;               // 168
    f32 buff_in_height;                // 172
    u8 keep_selected_colour;           // 176: "don't change selected colour"
    u8 reserved177[3];
    f32 unhighlighted_alpha;           // 180: percent
    u8 unique_colours;                 // 184
    u8 target_out;                     // 185: dps out target
    u8 target_in;                      // 186: dps in target
    u8 reserved187;
    f32 target_out_height;             // 188
    f32 target_in_height;              // 192
};
static_assert(sizeof(graphs_settings) == GRAPHS_PARAMS_BYTES, "the Area Graphs settings keep their size");
static_assert(offsetof(graphs_settings, by_subgroup) == 6);
static_assert(offsetof(graphs_settings, title_window_style) == 7);
static_assert(offsetof(graphs_settings, span_ms) == 8 && offsetof(graphs_settings, span_ms) == GRAPHS_SET_SPAN_MS);
static_assert(offsetof(graphs_settings, no_profession_icons) == 12);
static_assert(offsetof(graphs_settings, profession_text) == 13);
static_assert(offsetof(graphs_settings, squad_rows) == 16);
static_assert(offsetof(graphs_settings, no_scroll_bar) == 20);
static_assert(offsetof(graphs_settings, combat_time) == 21);
static_assert(offsetof(graphs_settings, stride_ms) == 24 && offsetof(graphs_settings, stride_ms) == GRAPHS_SET_STRIDE_MS);
static_assert(offsetof(graphs_settings, heights) == 28);
static_assert(offsetof(graphs_settings, heights[5]) == 48);
static_assert(offsetof(graphs_settings, pixels_per_segment) == 52);
static_assert(offsetof(graphs_settings, no_rolling) == 56 && offsetof(graphs_settings, no_rolling) == GRAPHS_SET_ROLLING);
static_assert(offsetof(graphs_settings, auto_select_self) == 57);
static_assert(offsetof(graphs_settings, unselected_alpha) == 60);
static_assert(offsetof(graphs_settings, buff_out) == 64 && offsetof(graphs_settings, buff_out) == GRAPHS_SET_BUFF_OUT);
static_assert(offsetof(graphs_settings, buff_in) == 65 && offsetof(graphs_settings, buff_in) == GRAPHS_SET_BUFF_IN);
static_assert(offsetof(graphs_settings, buff) == 68 && offsetof(graphs_settings, buff) == GRAPHS_SET_BUFF);
static_assert(offsetof(graphs_settings, manual_ids) == 72);
static_assert(offsetof(graphs_settings, buff_out_height) == 168);
static_assert(offsetof(graphs_settings, buff_in_height) == 172);
static_assert(offsetof(graphs_settings, keep_selected_colour) == 176);
static_assert(offsetof(graphs_settings, unhighlighted_alpha) == 180);
static_assert(offsetof(graphs_settings, unique_colours) == 184);
static_assert(offsetof(graphs_settings, target_out) == 185);
static_assert(offsetof(graphs_settings, target_in) == 186);
static_assert(offsetof(graphs_settings, target_out_height) == 188);
static_assert(offsetof(graphs_settings, target_in_height) == 192);
