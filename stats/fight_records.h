// Per-agent statistics work that turns an agent's event pool into what the
// windows read: the refresh, the damage sums, the closing of an agent's fight
// into a fight record, the agent's marks and the buff-value estimates.
#pragma once

#include "runtime/types.h"

struct agent;
struct pool;

#define FIGHT_TEXT_BYTES 16
#define FIGHT_TARGET_NAME_BYTES 64

// One finished fight of one agent: its events and its window. Records form a
// chain, newest first.
struct agent_fight_record {
    pool* events;                 // the agent's event pool of that fight
    agent_fight_record* older;
    u64 start;                    // ms
    u64 end;                      // ms
    u32 profession;
    u32 elite;
    char start_text[FIGHT_TEXT_BYTES];    // "%H:%M:%S"
    char duration_text[FIGHT_TEXT_BYTES];
    char target_name[FIGHT_TARGET_NAME_BYTES];
};
static_assert(sizeof(agent_fight_record) == 136, "a fight record is 136 bytes");

// Hands every record's event pool to pool_release and frees the records, in
// chain order. Null does nothing.
void fight_records_free(agent_fight_record* chain);

// Closes the agent's current fight into a record (force: also while its
// combat is younger than 2200 ms). Returns 1 when it acted. Arrives with the
// statistics refresh; until then it does nothing and returns 0.
u32 agent_fight_snapshot(agent* a, u32 force);
// Refreshes the agent's statistics tables. Arrives with the statistics
// refresh; until then nothing is refreshed.
void agent_refresh_stats(agent* a);
// Refreshes the agent's species and gadget marks. Arrives with the
// statistics refresh; until then marks stay as they are.
void agent_update_marks(agent* a);
// Turns pending buff records into buff-damage events and clears the pool;
// returns the clearing's result, 0 when nothing was done. Arrives with the
// statistics refresh; until then nothing is estimated and 0 is returned.
u32 agent_flush_buff_estimates(agent* a, pool* pending, u32 mode);
