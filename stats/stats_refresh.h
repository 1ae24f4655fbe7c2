// The refresh that turns an agent's event pool into what the windows read:
// its fight history trimmed, its eight damage sums, and, for an agent a
// window drew within the last second, its tables and series rebuilt.
#pragma once

#include "runtime/types.h"

struct agent;
struct agent_tables;

// A window that drew the agent within this long gets its tables rebuilt.
#define REFRESH_SHOWN_MS 1000

// The eight damage sums (agent::damage_sums): slot 0 damage taken, 1 taken
// from the target, 2 dealt, 3 dealt to the target; + 4 for events whose
// attitude is friendly.
#define DAMAGE_SUM_TAKEN 0
#define DAMAGE_SUM_TAKEN_TARGET 1
#define DAMAGE_SUM_DEALT 2
#define DAMAGE_SUM_DEALT_TARGET 3
#define DAMAGE_SUM_FRIENDLY 4

// Trims the agent's fight history (fight_records_trim), sums its damage
// (agent_sum_skill_totals with the global mask over the whole window) and,
// when a window drew it within the last second, builds its skill, target
// and pair tables and its damage series, then the skill, buff and target
// series that are chosen; sets stats_ready. Stamps last_refresh first (the
// windows' throttle reads it). Runs on the 100 ms thread and on the render
// thread; two refreshes of one agent may overlap, each publishing complete
// tables.
void agent_refresh_stats(agent* a);
// The same refresh, reading the events its running values have not read
// until the clock (time_qpc in microseconds) passes deadline_us, 0 for no
// limit. Returns false when it stopped short (with a deadline, also at once
// when another refresh of the agent is reading its running sums): the
// figures it had not yet published stay as they were, and the next refresh
// goes on from there.
bool agent_refresh_stats_until(agent* a, u64 deadline_us);
// One pass's refreshes of count agents (member(i, context) is the i-th, null
// for one that is gone), from *next on and round to the one before it, until
// the clock passes deadline_us. A refresh the deadline stops goes on first
// in the next round: *next is set to it (to 0 after a whole round). A
// refresh of a millisecond or more is followed by a sleep as long (sleeps
// set), so that the round leaves about half of its thread's time to the
// game; the sleep counts against the deadline. Returns true when every
// agent's refresh of the round was whole.
bool stats_refresh_round(agent* (*member)(u32 i, void* context), void* context, u32 count, u32* next,
                         u64 deadline_us, bool sleeps);
// A reading with a deadline looks at the clock once per this many events.
#define STATS_CLOCK_EVENTS 256
bool stats_deadline_passed(u64 deadline_us);

// The refresh keeps running values between its passes (1, the product);
// 0 sums and builds every refresh from the whole window, as the reference
// of the running values (tests) and the baseline of their cost
// (benchmarks).
extern u32 stats_refresh_running;

// The eight damage sums of the agent over its statistics window (or the last
// last_ms milliseconds up to now, when not 0), leaving out events whose kind
// mask meets mask (null: the global exclusion_mask). Health damage is
// event_health_damage. The target is target_agent_serial; without one an
// event involves the target when either side is marked. An agent that is
// itself the target has no target part. The sums are made in 64 bits, kept
// at most 0xFFFFFFFF, and stored with the distinct-skill count (own and
// minion uses counted apart) under the agent's lock. Returns that count.
// The running sums are kept per kind mask of the events, so any mask over
// the whole window reads only the events that arrived since the last call.
u32 agent_sum_skill_totals(agent* a, const u8* mask, u32 last_ms);

// The same eight sums under mask, over the whole window (last_ms 0) or the
// last last_ms milliseconds, into out and not into the agent: the agent's
// own sums stay those of the global mask, which the player summary and the
// Area Buffs window read. Over the whole window the running sums read the
// events not read before until the clock (time_qpc in microseconds) passes
// deadline_us (0: no limit; the last last_ms are read whole). Returns false,
// with out untouched, when it stopped short, or at once when a deadline is
// given and another refresh of the agent is reading its running sums; the
// next call goes on.
bool agent_damage_sums_under(agent* a, u8 mask, u32 last_ms, u64 deadline_us, u32* out);

// The eight sums under mask of the events of the agent's window list with
// a time in the last period_ms up to now (time_now_ms), as
// agent_sum_skill_totals makes them for a period, followed from call to
// call: the events up to now summed less those before the period's start,
// each read once, so that a call reads only what came and what left since
// the last. *kept holds what is followed (made at the first call; another
// list, mask or a longer period starts it again); period_sums_free frees it.
// Reads until the clock passes deadline_us (0: no limit) and returns false,
// with out untouched, when it stopped short; the next call goes on.
struct period_sums;
bool period_sums_follow(period_sums** kept, agent* a, u8 mask, u32 period_ms, u64 deadline_us,
                        u32* out);
void period_sums_free(period_sums** kept);

// The times the agent's running damage sums started again from the first
// event of its window (for the tests and the benchmark).
u32 stats_sums_restarts(const agent_tables* t);

// Frees the refresh's running values of the agent (its record is being
// destroyed).
void stats_accumulators_free(agent_tables* t);
