// The running rows of an agent's skill, target and pair tables and the
// event part of its summary, kept between refreshes: each refresh adds the
// events that arrived since the last one (an event_feed over the statistics
// window) and the table builders publish copies of these rows. Without a
// limit on the rows: the builders apply the tables' capacities when they
// copy.
#pragma once

#include "combat/combat_event.h"
#include "runtime/types.h"
#include "stats/event_feed.h"
#include "stats/keyed_store.h"
#include "stats/player_summary.h"
#include "stats/stat_tables.h"

struct agent;

// The target parts of one skill row with one agent on either end of its
// events, chained per agent.
struct row_target_part {
    u64 key;          // row << 40 | the agent's serial
    f32 damage;
    f32 buff_damage;
    i32 next;         // the next part of the same agent, -1 at the end
    u32 reserved;
};
struct agent_parts_head {
    u64 key;          // the agent's serial
    i32 first;
    u32 reserved;
};

// The order of a table view at the last build, as row numbers, where the
// next build's sort starts.
struct view_order {
    u32* rows;
    u32 count;
    u32 capacity;
};

struct table_accumulator {
    event_feed feed;
    // The skill rows' target fields hold the parts of the marked agents
    // (the target without a target serial); the parts of every agent are
    // kept apart, so that a change of the player's target needs no new
    // reading of the window.
    keyed_store<skill_stat_row> skill[STAT_SIDE_COUNT];
    keyed_store<row_target_part> parts[STAT_SIDE_COUNT];
    keyed_store<agent_parts_head> heads[STAT_SIDE_COUNT];
    keyed_store<target_stat_row> target[STAT_SIDE_COUNT];
    keyed_store<pair_stat_row> pair[PAIR_SIDE_COUNT];
    summary_events summary;
    // The views' orders at the last build of the agent's own record; emptied
    // with the rows.
    view_order skill_order[SKILL_VIEW_COUNT];
    view_order target_order[STAT_SIDE_COUNT];
    view_order pair_order[PAIR_SIDE_COUNT];
    // What the builders read: this record, or, while an event beyond the
    // window's end holds the feed back and later ones lie within the window,
    // a copy of it with those added (kept while the rows and the end stay,
    // else made again).
    table_accumulator* shown;
    pool_cursor extras_cursor;   // where the look for such events goes on
    u64 extras_end;              // the end the copy was made for
    u8 extras_open;
};

// Adds the events of the agent's statistics window that arrived since the
// last call (all of them after a change of the window or the exclusion mask,
// which empties the rows first). Returns what the builders read (acc or its
// copy with this pass's extras).
const table_accumulator* table_accumulator_advance(table_accumulator* acc, agent* a);
// Sets the target fields of rows (copies of the side's first count rows) for
// the target serial: the marked agents' parts they hold without one, else
// that agent's parts.
void table_accumulator_target_fields(const table_accumulator* acc, u32 side, skill_stat_row* rows, u32 count,
                                     u64 target);
void table_accumulator_free(table_accumulator* acc);

// The agent's accumulator for the calling refresh: its own one when no other
// refresh holds it, else local, emptied for a build from the whole window.
// Hand it back with table_accumulator_release.
table_accumulator* table_accumulator_acquire(agent* a, table_accumulator* local);
// Brings the agent's own accumulator up to date, reading until the clock
// passes deadline_us (time_qpc in microseconds; 0: no limit); does nothing
// while another refresh holds it. Returns false when it stopped short (the
// next call goes on from there).
bool table_accumulator_catch_up(agent* a, u64 deadline_us);
void table_accumulator_release(agent* a, table_accumulator* acc);
