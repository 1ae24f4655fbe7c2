// The blobs of each window kind: the sizes of their settings and state
// blobs, the state layouts other code writes into (the window-data pass, the
// details window's opening, the errors channel's naming) and the settings
// offsets read outside the windows themselves. The settings blobs are saved
// whole in the ini file, so every offset here is fixed; a field added later
// reads as zero from an older blob.
#pragma once

#include "runtime/message_log.h"
#include "runtime/types.h"
#include "stats/agent_stats.h"
#include "stats/area_tables.h"

struct agent;
struct fight_summary;

// ---- sizes -------------------------------------------------------------------

#define OPTIONS_PARAMS_BYTES 12
#define SELFSTATS_PARAMS_BYTES 24
#define SELFSKILLS_PARAMS_BYTES 24
#define METRICS_PARAMS_BYTES 48
#define GRAPHS_PARAMS_BYTES 196
#define LOG_PARAMS_BYTES 20
#define VERCHECK_PARAMS_BYTES 4
#define CHCLI_PARAMS_BYTES 320
// BUFFTABLE_SETTINGS_BYTES (396) is in stats/area_tables.h with the offsets
// the matrix builders read.

// The options, self stats and metrics windows size their states themselves
// when they draw; nothing else reads them.
#define SELFSKILLS_STATE_BYTES 8
#define ERRORS_STATE_BYTES 1
#define VERCHECK_STATE_BYTES 16

// ---- options -------------------------------------------------------------------

// "use advanced style options": the saved appearance replaces the defaults,
// and is saved at exit, while this u32 is not 0.
#define OPTIONS_SET_ADVANCED_STYLE 4

// ---- log window ------------------------------------------------------------------

#define LOG_FILTER_BYTES 384
// The state is written from any thread (the errors channel names itself), so
// it is made at its full size with the panel.
#define LOG_STATE_BYTES 16488

struct log_state {
    u8 hovered_channel;                    // 255: none
    u8 hovered;
    u8 reserved[6];
    const char* channel_names[LOG_CHANNELS]; // UI texts; null: the channel is not listed
    char filter[LOG_FILTER_BYTES];
    u8 reserved2[LOG_STATE_BYTES - 8 - 8 * LOG_CHANNELS - LOG_FILTER_BYTES];
};
static_assert(sizeof(log_state) == LOG_STATE_BYTES, "the log window's state keeps its size");
static_assert(offsetof(log_state, channel_names) == 8, "channel names follow the hover bytes");

// ---- Area Stats ---------------------------------------------------------------------

#define CHCLI_COLUMN_COUNT 35

// Settings offsets read outside the window (the data pass, the details
// window's defaults).
#define CHCLI_SET_SCROLL_BAR 116       // inverted
#define CHCLI_SET_INDEX_NUMBERS 130    // inverted
#define CHCLI_SET_DETAIL_FRIENDLY 144
#define CHCLI_SET_DETAIL_INCOMING 145
#define CHCLI_SET_DETAIL_LOG_FIRST 146 // activation, buffremove, buffapply, buffdamage, buffheal, strikedamage
#define CHCLI_SET_DETAIL_LOG_SECOND 152 // strikeheal, minion, detailed
#define CHCLI_SET_OWN_EXCLUDES 157
#define CHCLI_SET_EXCLUDES 158         // six bytes, in the order of the global six
#define CHCLI_SET_PERIOD_MS 168        // u32: 0, or at least 5000
#define CHCLI_SET_DETAIL_BREAKBAR 174
#define CHCLI_SET_DETAIL_STRIDE_MS 268 // i32
#define CHCLI_SET_DETAIL_HIDDEN_BUFFS 272
#define CHCLI_SET_DETAIL_TARGET_LINE 273
#define CHCLI_SET_SELF_ONLY 277
#define CHCLI_SET_DETAIL_CROWD_CONTROL 317

#define CHCLI_STATE_BYTES 19856

struct chcli_state {
    u8 column_checks[CHCLI_COLUMN_COUNT];
    agent* hovered_agent;
    u32 window_number;                      // index + 1
    fight_summary* history_hover;
    u8 exclusion_mask;                      // written by the data pass
    i32 agent_count;                        // 0 to AREA_PLAYERS_MAX, by the data pass
    agent* agents[AREA_PLAYERS_MAX];
    u32 damage_copies[AREA_PLAYERS_MAX][8];
    agent_stat_block stat_copies[AREA_PLAYERS_MAX];
    stats_totals window_totals;
    f32 value_sum;
    f32 largest_total;
    f32 largest_per_second;
    f32 smallest_total;
    u32* list_entry;                        // this window's entry in stats_windows
    f32 scroll;
    u8* pve_byte;                           // bytes 1 and 2 of the panel's open word
    u8* wvw_byte;
    u8 delete_flag;                         // removed by the options window: the section goes too
};
static_assert(sizeof(chcli_state) == CHCLI_STATE_BYTES, "the Area Stats state keeps its size");
static_assert(offsetof(chcli_state, hovered_agent) == 40);
static_assert(offsetof(chcli_state, window_number) == 48);
static_assert(offsetof(chcli_state, exclusion_mask) == 64);
static_assert(offsetof(chcli_state, agent_count) == 68);
static_assert(offsetof(chcli_state, agents) == 72);
static_assert(offsetof(chcli_state, damage_copies) == 472);
static_assert(offsetof(chcli_state, stat_copies) == 2072);
static_assert(offsetof(chcli_state, window_totals) == 19672);
static_assert(offsetof(chcli_state, list_entry) == 19816);
static_assert(offsetof(chcli_state, delete_flag) == 19848);

// ---- Area Buffs ----------------------------------------------------------------------

#define BUFFTABLE_STATE_BYTES 344

struct bufftable_state {
    u32 window_number;                      // index + 1
    u32 shown_columns;
    f32* uptime_matrix;
    f32* column_sums;
    f32* subgroup_matrix;
    f32* second_matrix;
    f32 subgroup_sizes[AREA_SUBGROUPS];
    u32 row_count;                          // rows in row_buffer, by the data pass
    u32* buff_list;
    u8* stacking_overrides;
    agent* hovered_agent;
    u32 hovered_cell;
    fight_summary* history_hover;
    u64 last_build;                         // ms; 0 asks the data pass for a rebuild
    bufftable_row* row_buffer;              // AREA_PLAYERS_MAX rows, by the data pass
    u32* list_entry;                        // this window's entry in buff_windows
    u8* pve_byte;
    u8* wvw_byte;
    u8 delete_flag;
    f32 title_width;
    u8 drawn;                               // set by the first draw, which clears the hovered cell
    u8 reserved[7];
};
static_assert(sizeof(bufftable_state) == BUFFTABLE_STATE_BYTES, "the Area Buffs state keeps its size");
static_assert(offsetof(bufftable_state, subgroup_sizes) == 40);
static_assert(offsetof(bufftable_state, row_count) == 240);
static_assert(offsetof(bufftable_state, last_build) == 288);
static_assert(offsetof(bufftable_state, row_buffer) == 296);
static_assert(offsetof(bufftable_state, list_entry) == 304);

// ---- Area Graphs ("squad") ------------------------------------------------------------

#define GRAPHS_SET_SPAN_MS 8            // i32: 0 the whole list; below 1 counts as 30000
#define GRAPHS_SET_STRIDE_MS 24         // i32: the rate window
#define GRAPHS_SET_ROLLING 56           // inverted: non-zero makes the points running averages
#define GRAPHS_SET_BUFF_OUT 64
#define GRAPHS_SET_BUFF_IN 65
#define GRAPHS_SET_BUFF 68              // u32 skill id

#define GRAPHS_SERIES 10
#define GRAPHS_STATE_BYTES 528

// The graph data the pass builds: the ten maxima, then per player its agent
// and ten series of `points` values.
struct graphs_data_header {
    f32 maxima[GRAPHS_SERIES];
};
static_assert(sizeof(graphs_data_header) == 40);

struct graphs_state {
    agent* hovered_agent;
    agent* last_hovered_agent;
    agent* selected_agent;
    agent* auto_selected_agent;
    u64 last_build;                         // ms; 0 asks for a rebuild
    u32 hovered_buff;
    u32 map_id;
    fight_summary* history_hover;
    u8* data;                               // graphs_data_header, then the players' records
    i32 segments;                           // points the width can show; 0: build nothing
    u32 points;
    u32 agent_count;
    agent* agents[AREA_PLAYERS_MAX];
    u64 graph_start;                        // oldest and newest event of the list read
    u64 graph_end;
    u64 selection_start;                    // a range chosen on a graph; end 0 for none
    u64 selection_end;
    u8 hidden_professions[10];
    u32 data_serial;                        // new at every change of data (graphs_data_changed)
};
static_assert(sizeof(graphs_state) == GRAPHS_STATE_BYTES, "the Area Graphs state keeps its size");
static_assert(offsetof(graphs_state, data) == 56);
static_assert(offsetof(graphs_state, segments) == 64);
static_assert(offsetof(graphs_state, agents) == 80);
static_assert(offsetof(graphs_state, graph_start) == 480);
static_assert(offsetof(graphs_state, selection_end) == 504);

// Whoever puts new graph data in the state (the pass's swap) calls this:
// the draw keeps the lines it drew from the data of one serial, and a block
// freed and made again may well come back at the same address. Serials
// are unique in the process.
inline void graphs_data_changed(graphs_state* s)
{
    static u32 serial;
    s->data_serial = __atomic_add_fetch(&serial, 1, __ATOMIC_RELAXED);
}

// ---- agent details ------------------------------------------------------------------

#define DETAIL_STATE_BYTES 120
#define DETAIL_TEXT_BYTES 384

struct detail_state {
    agent* shown;
    u64 serial;                             // the agent's when the window was opened
    char* log_lines;
    char* skills_filter;                    // DETAIL_TEXT_BYTES, allocated at the first draw
    char* targets_filter;
    char* log_filter;
    u64 skill_hover;
    u64 target_hover;
    fight_summary* history_select;
    u32* list_entry;                        // in detail_windows
    u8 damage_below;
    u8 incoming;                            // 81
    u8 buffs;
    u8 friendly;                            // 83
    u8 tab;
    u8 hide_scrollbar;                      // 85
    u8 reserved86;
    u8 no_numbering;                        // 87
    i32 log_lines_shown;
    u8 log_activation;                      // 92
    u8 log_buffremove;
    u8 log_buffapply;
    u8 log_hide_bufftick;
    u8 carried_buffheal;                    // 96
    u8 log_hide_direct;
    u8 carried_strikeheal;                  // 98
    u8 log_hide_minion;
    u8 log_detailed;                        // 100
    u8 log_hide_breakbar;
    u8 log_hide_crowd_control;              // 102
    u8 show_hidden_buffs;
    u8 hide_target_line;                    // 104
    u8 reserved105[3];
    u32 rate_ms;                            // 108
    f32 title_buttons_width;
    u32 reserved116;
};
static_assert(sizeof(detail_state) == DETAIL_STATE_BYTES, "the details state keeps its size");
static_assert(offsetof(detail_state, list_entry) == 72);
static_assert(offsetof(detail_state, damage_below) == 80);
static_assert(offsetof(detail_state, log_lines_shown) == 88);
static_assert(offsetof(detail_state, log_activation) == 92);
static_assert(offsetof(detail_state, log_hide_crowd_control) == 102);
static_assert(offsetof(detail_state, hide_target_line) == 104);
static_assert(offsetof(detail_state, rate_ms) == 108);
static_assert(offsetof(detail_state, title_buttons_width) == 112);
