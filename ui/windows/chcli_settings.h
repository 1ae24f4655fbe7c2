// The settings blob of an Area Stats window: 320 bytes saved whole (base64)
// as the "params" of its section, read also by the window-data pass, the
// comparator choice and a details window opened from a row. Every field
// keeps its offset: a field added later reads as zero from an older blob.
// Many flag bytes are stored inverted (0 while the feature is on), so a zero
// blob is the default look; those fields are named no_* / hide_* here.
#pragma once

#include "runtime/types.h"
#include "stats/stat_columns.h"
#include "ui/panel_states.h"

#define CHCLI_FORMAT_BYTES 32
#define CHCLI_OLD_FORMAT_BYTES 16
#define CHCLI_SHOWN_NAME_BYTES 24
#define CHCLI_EXCLUDE_COUNT 6
// Map kinds of the two format pairs.
#define CHCLI_MAP_PVE 0
#define CHCLI_MAP_OTHER 1

struct chcli_settings {
    char stats_format[2][CHCLI_FORMAT_BYTES];        // 0: PvE maps, 1: the others
    char old_title_format[2][CHCLI_OLD_FORMAT_BYTES]; // read only to fill an empty title format
    i32 max_displayed;
    i32 window_width;
    f32 window_padding[2];
    u8 incoming;
    u8 second_selector;     // passed to the skill views; no option sets it
    u8 friendly;            // the friendly counters and colours; no option sets it
    u8 no_title_bar;        // inverted
    u8 no_scroll_bar;       // inverted; also the details window's
    u8 no_background;       // inverted
    u8 combat_time;
    u8 sort_per_second;
    u8 sort_vs_target;
    u8 tip_dps_out;
    u8 tip_dps_in;
    u8 tip_cancels;
    u8 tip_no_res_downs;    // inverted
    u8 tip_strips_cleanses;
    u8 tip_dodges;
    u8 reserved127;
    u8 bar_by_subgroup;
    u8 reserved129;
    u8 no_index_numbers;    // inverted; also the details window's
    u8 reserved131;
    u8 tip_no_top_skills;   // inverted
    u8 tip_no_top_targets;  // inverted
    u8 title_window_style;
    u8 reserved135;
    u32 max_name_length;    // characters; 0 shows up to 63
    u8 no_default_title;    // inverted
    u8 reserved141;
    u16 column;             // row of the statistics column table; 0 the stats format
    u8 detail_friendly;
    u8 detail_incoming;
    u8 detail_activation;
    u8 detail_buffremove;
    u8 detail_buffapply;
    u8 detail_no_buffdamage;    // inverted
    u8 detail_no_buffheal;      // inverted; copied, no option here
    u8 detail_no_strikedamage;  // inverted
    u8 detail_no_strikeheal;    // inverted; copied, no option here
    u8 detail_no_minion;        // inverted
    u8 detail_detailed;
    u8 reserved155[2];
    u8 own_excludes;
    u8 excludes[CHCLI_EXCLUDE_COUNT]; // vs players, npcs, gadgets; from players, npcs, gadgets
    u8 no_red_loading;      // inverted
    u8 reserved165[3];
    u32 period_ms;          // "display stats for last": 0, or at least 5000
    u8 self_on_top;
    u8 hide_self;           // kept 0 while self_on_top is off
    u8 detail_no_breakbar;  // inverted
    u8 tip_no_name;         // inverted
    u8 name_by_profession;
    u8 name_by_subgroup;
    char shown_name[CHCLI_SHOWN_NAME_BYTES];
    u8 no_profession_icons; // inverted
    char title_format[2][CHCLI_FORMAT_BYTES];
    u8 profession_text;
    i32 detail_stride_ms;
    u8 detail_hidden_buffs;
    u8 detail_no_target_line; // inverted
    u8 format_padding;
    u8 tip_no_squad;        // inverted
    u8 tip_accumulated;
    u8 self_only;
    u8 reserved278[2];
    f32 bar_padding[2];
    u8 no_target_bar;       // inverted
    u8 no_cleave_bar;       // inverted
    u8 no_units;            // inverted
    u8 sort_by_subgroup;
    u8 sort_by_profession;
    u8 sort_by_area_stats;
    u8 reserved294[2];
    i32 follow_number;      // the window number (index + 1) followed
    u8 match_scroll;
    u8 anonymous;
    u8 combine_bars;
    u8 reserved303;
    i32 min_height;
    f32 title_align[2];
    u8 no_focus;            // inverted
    u8 detail_no_crowd_control; // inverted
    u8 reserved318[2];
};
static_assert(sizeof(chcli_settings) == CHCLI_PARAMS_BYTES, "the Area Stats settings are 320 bytes");
static_assert(CHCLI_SETTINGS_BYTES == CHCLI_PARAMS_BYTES);
static_assert(offsetof(chcli_settings, stats_format) == 0);
static_assert(offsetof(chcli_settings, stats_format[1]) == 32);
static_assert(offsetof(chcli_settings, old_title_format) == 64);
static_assert(offsetof(chcli_settings, old_title_format[1]) == 80);
static_assert(offsetof(chcli_settings, max_displayed) == 96);
static_assert(offsetof(chcli_settings, window_width) == 100);
static_assert(offsetof(chcli_settings, window_padding) == 104);
static_assert(offsetof(chcli_settings, incoming) == 112 && offsetof(chcli_settings, incoming) == CHCLI_SET_INCOMING);
static_assert(offsetof(chcli_settings, second_selector) == 113);
static_assert(offsetof(chcli_settings, friendly) == 114 && offsetof(chcli_settings, friendly) == CHCLI_SET_FRIENDLY);
static_assert(offsetof(chcli_settings, no_title_bar) == 115);
static_assert(offsetof(chcli_settings, no_scroll_bar) == 116 && offsetof(chcli_settings, no_scroll_bar) == CHCLI_SET_SCROLL_BAR);
static_assert(offsetof(chcli_settings, no_background) == 117);
static_assert(offsetof(chcli_settings, combat_time) == 118);
static_assert(offsetof(chcli_settings, sort_per_second) == 119 &&
              offsetof(chcli_settings, sort_per_second) == CHCLI_SET_PER_SECOND);
static_assert(offsetof(chcli_settings, sort_vs_target) == 120 &&
              offsetof(chcli_settings, sort_vs_target) == CHCLI_SET_VS_TARGET);
static_assert(offsetof(chcli_settings, tip_dps_out) == 121);
static_assert(offsetof(chcli_settings, tip_dps_in) == 122);
static_assert(offsetof(chcli_settings, tip_cancels) == 123);
static_assert(offsetof(chcli_settings, tip_no_res_downs) == 124);
static_assert(offsetof(chcli_settings, tip_strips_cleanses) == 125);
static_assert(offsetof(chcli_settings, tip_dodges) == 126);
static_assert(offsetof(chcli_settings, bar_by_subgroup) == 128);
static_assert(offsetof(chcli_settings, no_index_numbers) == 130 &&
              offsetof(chcli_settings, no_index_numbers) == CHCLI_SET_INDEX_NUMBERS);
static_assert(offsetof(chcli_settings, tip_no_top_skills) == 132);
static_assert(offsetof(chcli_settings, tip_no_top_targets) == 133);
static_assert(offsetof(chcli_settings, title_window_style) == 134);
static_assert(offsetof(chcli_settings, max_name_length) == 136);
static_assert(offsetof(chcli_settings, no_default_title) == 140);
static_assert(offsetof(chcli_settings, column) == 142 && offsetof(chcli_settings, column) == CHCLI_SET_COLUMN);
static_assert(offsetof(chcli_settings, detail_friendly) == 144 &&
              offsetof(chcli_settings, detail_friendly) == CHCLI_SET_DETAIL_FRIENDLY);
static_assert(offsetof(chcli_settings, detail_incoming) == 145 &&
              offsetof(chcli_settings, detail_incoming) == CHCLI_SET_DETAIL_INCOMING);
static_assert(offsetof(chcli_settings, detail_activation) == 146 &&
              offsetof(chcli_settings, detail_activation) == CHCLI_SET_DETAIL_LOG_FIRST);
static_assert(offsetof(chcli_settings, detail_buffremove) == 147);
static_assert(offsetof(chcli_settings, detail_buffapply) == 148);
static_assert(offsetof(chcli_settings, detail_no_buffdamage) == 149);
static_assert(offsetof(chcli_settings, detail_no_buffheal) == 150);
static_assert(offsetof(chcli_settings, detail_no_strikedamage) == 151);
static_assert(offsetof(chcli_settings, detail_no_strikeheal) == 152 &&
              offsetof(chcli_settings, detail_no_strikeheal) == CHCLI_SET_DETAIL_LOG_SECOND);
static_assert(offsetof(chcli_settings, detail_no_minion) == 153);
static_assert(offsetof(chcli_settings, detail_detailed) == 154);
static_assert(offsetof(chcli_settings, own_excludes) == 157 &&
              offsetof(chcli_settings, own_excludes) == CHCLI_SET_OWN_EXCLUDES);
static_assert(offsetof(chcli_settings, excludes) == 158 && offsetof(chcli_settings, excludes) == CHCLI_SET_EXCLUDES);
static_assert(offsetof(chcli_settings, no_red_loading) == 164);
static_assert(offsetof(chcli_settings, period_ms) == 168 && offsetof(chcli_settings, period_ms) == CHCLI_SET_PERIOD_MS);
static_assert(offsetof(chcli_settings, self_on_top) == 172);
static_assert(offsetof(chcli_settings, hide_self) == 173);
static_assert(offsetof(chcli_settings, detail_no_breakbar) == 174 &&
              offsetof(chcli_settings, detail_no_breakbar) == CHCLI_SET_DETAIL_BREAKBAR);
static_assert(offsetof(chcli_settings, tip_no_name) == 175);
static_assert(offsetof(chcli_settings, name_by_profession) == 176);
static_assert(offsetof(chcli_settings, name_by_subgroup) == 177);
static_assert(offsetof(chcli_settings, shown_name) == 178);
static_assert(offsetof(chcli_settings, no_profession_icons) == 202);
static_assert(offsetof(chcli_settings, title_format) == 203);
static_assert(offsetof(chcli_settings, title_format[1]) == 235);
static_assert(offsetof(chcli_settings, profession_text) == 267);
static_assert(offsetof(chcli_settings, detail_stride_ms) == 268 &&
              offsetof(chcli_settings, detail_stride_ms) == CHCLI_SET_DETAIL_STRIDE_MS);
static_assert(offsetof(chcli_settings, detail_hidden_buffs) == 272 &&
              offsetof(chcli_settings, detail_hidden_buffs) == CHCLI_SET_DETAIL_HIDDEN_BUFFS);
static_assert(offsetof(chcli_settings, detail_no_target_line) == 273 &&
              offsetof(chcli_settings, detail_no_target_line) == CHCLI_SET_DETAIL_TARGET_LINE);
static_assert(offsetof(chcli_settings, format_padding) == 274);
static_assert(offsetof(chcli_settings, tip_no_squad) == 275);
static_assert(offsetof(chcli_settings, tip_accumulated) == 276);
static_assert(offsetof(chcli_settings, self_only) == 277 && offsetof(chcli_settings, self_only) == CHCLI_SET_SELF_ONLY);
static_assert(offsetof(chcli_settings, bar_padding) == 280);
static_assert(offsetof(chcli_settings, no_target_bar) == 288);
static_assert(offsetof(chcli_settings, no_cleave_bar) == 289);
static_assert(offsetof(chcli_settings, no_units) == 290);
static_assert(offsetof(chcli_settings, sort_by_subgroup) == 291);
static_assert(offsetof(chcli_settings, sort_by_profession) == 292);
static_assert(offsetof(chcli_settings, sort_by_area_stats) == 293);
static_assert(offsetof(chcli_settings, follow_number) == 296);
static_assert(offsetof(chcli_settings, match_scroll) == 300);
static_assert(offsetof(chcli_settings, anonymous) == 301);
static_assert(offsetof(chcli_settings, combine_bars) == 302);
static_assert(offsetof(chcli_settings, min_height) == 304);
static_assert(offsetof(chcli_settings, title_align) == 308);
static_assert(offsetof(chcli_settings, no_focus) == 316);
static_assert(offsetof(chcli_settings, detail_no_crowd_control) == 317 &&
              offsetof(chcli_settings, detail_no_crowd_control) == CHCLI_SET_DETAIL_CROWD_CONTROL);

