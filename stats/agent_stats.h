// The statistic accumulators every agent carries: 88 four-byte fields, in two
// halves (since the last statistics reset, and since the current squad fight
// started), and the accounting of one processed event into them.
//
// The block is copied whole (352 bytes) into fight summaries, departed-agent
// records, window state and archived views, so its layout is fixed.
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_event;

#define STAT_FIELD_COUNT 88
#define STAT_FIELD_PROFESSION 0     // u32 profession at combat entry
#define STAT_FIELD_ELITE 1          // u32 elite specialisation at combat entry
#define STAT_FIELD_BUILD_STAMP 4    // fields 4-5: u64 build identity stamp
#define STAT_FIELD_SERIAL 2         // fields 2-3: a member's serial in fight summaries
#define STAT_FIELD_CUMULATIVE_FIRST 11 // the cumulative half: 11 to 87
#define STAT_FIELD_FIGHT_FIRST 52      // the fight half: 52 to 87
#define STAT_FIELD_LAST 87
#define STAT_FIGHT_TWIN 41          // field k + 41 mirrors field k for k in 11..44
#define STAT_FIELD_DAMAGE_TAKEN 23  // the total formed from damage taken by source kind
// The totals formed from their three parts when a copy is made for display.
#define STAT_TOTAL_COUNT 5
#define STAT_EXCLUDE_OPTION_COUNT 6
// A player's first set-up stamps this: no gear and build sum recorded yet.
#define STAT_BUILD_STAMP_UNSET 1

struct agent_stat_block {
    union {
        f32 f[STAT_FIELD_COUNT];
        u32 u[STAT_FIELD_COUNT];
    };
};
static_assert(sizeof(agent_stat_block) == 352, "the stat block is copied as 352 bytes");

// The build identity stamp of fields 4 and 5.
u64 stat_block_build_stamp(const agent_stat_block* block);
void stat_block_set_build_stamp(agent_stat_block* block, u64 stamp);

// Accounts one classified event to one agent's statistics (worker thread
// only). Arrives with the statistics; until then nothing is accounted.
void agent_account_event(agent* a, combat_event* e);
