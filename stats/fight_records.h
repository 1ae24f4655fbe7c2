// An agent's fight history: one record per finished fight, newest first,
// each holding that fight's event pool; the closing of the agent's current
// fight into a record, and the trimming of the history against its length
// and the memory budget.
//
// The other per-agent statistics work that the event pipeline and the
// windows call comes with this header: the refresh (stats/stats_refresh.h),
// the marks (stats/agent_marks.h) and the buff-value estimates
// (stats/buff_flush.h).
#pragma once

#include "runtime/types.h"
#include "stats/agent_marks.h"
#include "stats/buff_flush.h"
#include "stats/stats_refresh.h"

struct agent;
struct pool;

#define FIGHT_TEXT_BYTES 16
#define FIGHT_TARGET_NAME_BYTES 64
// A fight is archived only when it lasted this long; combat shorter than
// this is not closed at all unless forced.
#define FIGHT_RECORD_MIN_MS 2200
// The history keeps at least this many records per agent, also over the
// memory budget.
#define FIGHT_RECORDS_MIN 2
// A squad member's event pool gets blocks this many times larger.
#define SQUAD_POOL_MULTIPLIER 8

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

// Closes the agent's current fight (force: also while its combat is younger
// than 2200 ms): the agent gets a fresh event pool; its old pool becomes the
// newest record when the agent hit a foe in the fight, the fight lasted at
// least 2200 ms and the history is not limited to the own agent
// (historyselfonly2) or the agent is the own agent; otherwise the old pool is
// released. The swap is made under the agent's lock, so one pool never goes
// into two records. Returns 1 when it acted, 0 when the combat was too young.
u32 agent_fight_snapshot(agent* a, u32 force);

// Under the agent's lock: raises history_length_individual to 2 when below;
// drops the oldest record when there are more than that many, and one more
// while the counted heap exceeds target_mb_usage MiB and at least three
// remain. Dropped records are whole earlier fights, never the list the
// statistics window reads, so the refresh's running values go on. A dropped
// record's pool goes to pool_release together with those of the records
// dropped within the next 100 ms (one timer for them all), so it is
// destroyed a little more than the release delay after its removal;
// selected_record is cleared first when it was that record. Returns the
// records dropped.
u32 fight_records_trim(agent* a);
// Records in the agent's chain.
u32 fight_records_count(const agent* a);
