// The squad-fight state machine, the fight history and the periodic combat
// steps.
#pragma once

#include "runtime/types.h"
#include "stats/agent_stats.h"

struct agent;
struct combat_context;
struct pool;

#define FIGHT_SUMMARY_MEMBERS 50

// One archived squad fight; newest first from fight_history.
struct fight_summary {
    u64 archived;                 // ms
    pool* events;                 // the fight's event list (120-byte copies)
    fight_summary* older;
    char start_text[16];          // "%H:%M:%S" of the fight's start, local time
    char duration_text[16];
    char target_name[64];
    f32 seconds;                  // as counted by the fight tick
    u8 member_count;
    // Each a copy of the member's stat block whose fields 2-3 hold its
    // serial (STAT_FIELD_SERIAL).
    agent_stat_block members[FIGHT_SUMMARY_MEMBERS];
};

// The serial a fight summary's member entry carries.
u64 fight_member_serial(const agent_stat_block* member);

// Every 10 ms: advances casts and the one-second effect ticks of every valid
// instance agent.
void tick10_step(combat_context* context);
// Every 100 ms, before the window-data pass: ends a fight when the squad has
// left combat.
void fight_tick(combat_context* context);

// Starts a squad fight; 1 when it started one, 0 when one was running. Takes
// the fight lock, then agent locks: never call it holding an agent's lock.
// Arrives with the fight state machine; until then no fight starts (0).
u32 fight_start(combat_context* context);
// Ends the running squad fight; 1 when it ended one, 0 when none ran. Takes
// the fight lock, then agent locks: never call it holding an agent's lock.
// Arrives with the fight state machine; until then 0.
u32 fight_stop(combat_context* context);
// The agent's row in a log's agent rows (map_log 1: the map log); 1 when the
// agent has its row. Arrives with the fight state machine; until then no row
// is made (0).
u32 log_add_agent(combat_context* context, agent* a, pool* rows, pool* events, u32 map_log);
// The header events of a fight log (type 3) or map log (type 2), appended to
// the list. Arrives with the fight state machine; until then none.
void log_write_header_events(combat_context* context, pool* events, u32 log_type);

#define LOG_TYPE_MAP 2
#define LOG_TYPE_FIGHT 3

// Clears the cumulative statistics (fields 11 to 87) of every instance agent
// and every departed-agent record.
void squad_reset_stats(combat_context* context);
// agent_touch_combat for every valid instance agent in combat (every one
// while combattime_match_squad is on and a fight runs) and for the local
// shadow agent.
void agents_touch_combat(combat_context* context);
