// The squad-fight state machine, the fight history, the log header and the
// log's agent rows, and the periodic combat steps.
//
// A fight starts when a squad member enters combat (fight_start), may take a
// fight target (the target rule of event_process), and ends when nobody of
// the squad near the own agent is in combat any more and the fight is older
// than 2000 ms, or on WvW maps after wvwinactive seconds without squad
// damage (fight_tick, then fight_stop). At its end the log is saved when the
// save rules hold, the fight is archived in the history, and the events held
// back from extensions are delivered as kind 41.
//
// The fight lock of the combat context guards fight start and stop, the
// target, the log agent rows and the history; it is taken before agent
// locks, the message-log lock and pool locks.
#pragma once

#include "combat/agent.h"
#include "runtime/types.h"
#include "stats/agent_stats.h"

struct combat_context;
struct pool;

#define FIGHT_SUMMARY_MEMBERS 50
// A fight ends only once it is older than this with nobody in combat.
#define FIGHT_END_QUIET_MS 2000
// The 100 ms tick adds this to the fight's seconds.
#define FIGHT_TICK_SECONDS 0.1f
// The tick-rate event comes at most this often, and only below this rate.
#define TICK_RATE_EVENT_MS 500
#define TICK_RATE_LOW 20.0f
#define TICK_RATE_NOMINAL 25.0f

// An agent's row in a log (log_rows, map_rows), taken when it is logged:
// who it is, its part in the squad, and what the log shows of it. The
// log's writer makes the file's agent table of these.
struct log_row {
    u64 serial;
    u32 class_id;         // agent_class_id; 0 for an agent of unknown kind
    u32 elite;            // players: the elite specialisation; unknown kind 0; others AGENT_ELITE_NONE
    u16 kind;             // AGENT_KIND_*
    u16 subgroup;
    u8 in_squad;
    u8 engaged;           // dealt or took positive direct damage across the squad line
    f32 size[2];          // the agent's two size values
    // The four attribute columns the log shows: squad players in a fight of
    // the 1154 kind and non-player characters (each 0 where none).
    f32 attributes[4];
    char name[AGENT_NAME_BYTES];
    char account[AGENT_NAME_BYTES]; // players in the squad; empty for others
};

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

// Every 10 ms: agent_cast_tick then agent_tick of every valid instance agent.
void tick10_step(combat_context* context);
// Every game frame: agent_identify of every valid instance agent.
void squad_frame_update(combat_context* context);
// Every 100 ms, before the window-data pass: polls every agent, ends the
// fight when the squad has left combat (or was inactive on a WvW map), sends
// the tick-rate and squad-marker events, refreshes the squad reference point
// and the fight's seconds, and expires departed records.
void fight_tick(combat_context* context);

// Starts a squad fight; 1 when it started one, 0 when one was running. Takes
// the fight lock, then agent locks: never call it holding an agent's lock.
u32 fight_start(combat_context* context);
// The per-agent events of a fight start (under the fight lock).
void fight_start_agent_events(combat_context* context);
// Ends the running squad fight; 1 when it ended one, 0 when none ran. Takes
// the fight lock, then agent locks: never call it holding an agent's lock.
u32 fight_stop(combat_context* context);
// Archives the running fight in the history when its events span at least
// minimum_log_duration seconds and the history is on (under the fight lock).
void fight_history_add(combat_context* context);

// The agent's row in a log's rows (log_row records) and its kind-22 event
// in events (map_log 1: the map log). Returns 1 when the agent has its row
// (now or already), 0 when it gets none.
u32 log_add_agent(combat_context* context, agent* a, pool* rows, pool* events, u32 map_log);
// The header events of a fight log (type 3) or map log (type 2), appended to
// the list.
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

// ms from t to now (both time_now_ms times), signed: negative, not huge,
// when now is before t.
i64 ms_since(u64 t, u64 now);
