// The builders of the Area Buffs and Area Stats windows: the uptime matrices
// of an Area Buffs window from the window-data pass's rows or the players'
// skill rows, the window totals and rate pairs of an Area Stats window, and
// the comparators that keep the registry's lists of both kinds in window
// order.
#pragma once

#include "runtime/types.h"

struct agent;

// Up to 50 players and 24 buffs per window; subgroups are numbered below 50.
#define AREA_PLAYERS_MAX 50
#define AREA_BUFFS_MAX 24
#define AREA_SUBGROUPS 50
// A matrix value of 1000 means one stack held all the time.
#define UPTIME_SCALE 1000.0f

// Offsets of the Area Buffs settings blob (396 bytes) the builders read.
#define BUFFTABLE_SET_INCOMING 4
#define BUFFTABLE_SET_LIST 36            // 0 list 1, else list 2
#define BUFFTABLE_SET_BY_HITS 285        // as percentage of hits
#define BUFFTABLE_SET_BY_POLLS 286       // as percentage polled
#define BUFFTABLE_SET_SQUAD_VOLUME 318
#define BUFFTABLE_SET_SUBGROUP_VOLUME 319
#define BUFFTABLE_SET_SHOW_ZERO_COLUMNS 328 // "hide zero buff columns", stored inverted
// What the window-data pass reads of each list (index 0 or 1).
#define BUFFTABLE_SET_LIST_IDS 40        // u32[24] per list, list 2 at 136
#define BUFFTABLE_SET_LIST_IDS_STRIDE 96
#define BUFFTABLE_SET_HITS_TAKEN 287     // u8 per list: weight by hits taken
#define BUFFTABLE_SET_HITS_BOSS 315      // u8 per list: only hits on the target
#define BUFFTABLE_SET_PERIOD_MS 332      // i32: 0, or at least 10000
#define BUFFTABLE_SET_OVERRIDES 336      // u8[24] per list, list 2 at 360
#define BUFFTABLE_SET_USE_OVERRIDES 394
#define BUFFTABLE_SETTINGS_BYTES 396

// One player's row of an Area Buffs window, built by the window-data pass:
// hit-weighted and sampled stack sums of both buff lists.
struct bufftable_row {
    u64 agent;
    f32 hit_sums[2][AREA_BUFFS_MAX];
    f32 sample_sums[2][AREA_BUFFS_MAX];
    u32 hit_count;
    u32 sample_count;
};
static_assert(sizeof(bufftable_row) == 400, "Area Buffs rows are 400 bytes");

// The uptime matrices of a window for its listed ids (zero-terminated, at
// most 24) and its agents (at most 50): three fresh arrays of 50 x n f32
// (players, subgroups by number, and the subgroup generation of each player)
// stored in the three outputs. With the window's incoming switch and one of
// its percentage methods on and the pass's rows present, a player's entries
// are its row's sums / count x 1000; otherwise they come from its skill rows
// (incoming: side 1, else side 0): applied time less overstack (of the squad
// or subgroup with those switches) per second. Each agent is locked while it
// is read (one that cannot be locked keeps zeros) and marked drawn; negative
// entries become 0; a subgroup of 50 or above adds to no subgroup entry.
void bufftable_uptime_matrix(const u32* ids, agent* const* agents, u32 agent_count, f32** out_rows,
                             f32** out_subgroups, f32** out_generation, const u8* settings,
                             const bufftable_row* rows, u32 row_count);
// The same into the caller's three arrays of at least 50 x 24 f32 (the
// windows keep theirs from frame to frame): equal results, no allocation.
void bufftable_uptime_matrix_into(const u32* ids, agent* const* agents, u32 agent_count, f32* out_rows,
                                  f32* out_subgroups, f32* out_generation, const u8* settings,
                                  const bufftable_row* rows, u32 row_count);
// Sums each column of the matrix over agent_count rows into a fresh array of
// n f32 (stored in out), adding 1 per row and column while the window shows
// zero columns; returns the number of columns whose sum is not 0.
u32 bufftable_column_average(const u32* ids, const f32* matrix, u32 agent_count, f32** out,
                             const u8* settings);
// The same into the caller's array of at least 24 f32.
u32 bufftable_column_average_into(const u32* ids, const f32* matrix, u32 agent_count, f32* out,
                                  const u8* settings);

// Area Stats totals: four blocks (dealt, dealt to friends, taken, taken from
// friends) of eight i32: [0] sum of raw values, [1] sum of per-second
// values, [2] largest raw, [3] largest per second, [4..7] the same for the
// target part. Sums stay within the i32 range.
#define TOTALS_BLOCKS 4
#define TOTALS_FIELDS 8
struct stats_totals {
    i32 block[TOTALS_BLOCKS][TOTALS_FIELDS];
};

// Adds the agent's sums (8 damage sums) to the four blocks when its
// counts-active flag equals active: raw values and raw / seconds (at least
// 0.2), truncated.
void stats_totals_add(const agent* a, stats_totals* totals, const u32* sums, u32 active, f32 seconds);
// One pair of raw values (all and target part) into a block.
void stats_total_add_pair(i32* block, u32 raw, u32 raw_target, f32 seconds);
// Block 2 x incoming + friendly.
i32* stats_block_select(stats_totals* totals, u32 incoming, u32 friendly);

// An agent's figures in a row of an Area Stats window.
struct stats_rate {
    u32 raw;
    i32 per_second;
    f32 pct;          // of the block's sum; 0 unless the agent's active flag matches format_has_active
    u32 target_raw;
    i32 target_per_second;
    f32 target_pct;
};
static_assert(sizeof(stats_rate) == 24, "rate pairs are 24 bytes");
// The pair of the sums (incoming: taken, else dealt; friendly: the friendly
// sums) per second over period_ms (when not 0) or the agent's stats_seconds,
// rounded half away from zero, and as percentages of the block's sums.
void stats_rate_pair(const u32* sums, const i32* block, stats_rate* out, u32 incoming, u32 friendly,
                     const agent* a, u32 period_ms);
