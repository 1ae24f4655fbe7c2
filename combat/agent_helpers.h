// Small operations on one agent that combat tracking and the statistics
// share: combat enter and exit, the walk over the agent's game effects, the
// per-agent throttle, the relation and position tests that fill event bytes,
// and the statistics helpers.
//
// The statistics helpers run under the agent's lock taken by their callers.
#pragma once

#include "runtime/types.h"

struct agent;
struct agent_objects;
struct combat_event;
struct stats_window;

// The own flank rule counts behind the target from this angle on.
#define FLANK_ANGLE 135
// A throttle key seen for the first time passes.
#define THROTTLE_KEY_NONE 0
// A refresh asked by a window runs at most this often.
#define REFRESH_THROTTLE_MS 120
// The shortest statistics window counted, in seconds.
#define FIGHT_SECONDS_MIN 0.2f

void agent_set_buff(agent* a, u32 id, bool on);
void agent_set_trait(agent* a, u32 id, bool on);
// combat_last = now, combat_length = now - combat_start.
void agent_touch_combat(agent* a);
// combat_start = combat_last = now, combat_unix = the local unix time.
void agent_reset_combat(agent* a);
// The polled values back to their not-yet-reported state, so the next poll
// reports every value.
void agent_reset_polled(agent* a);

// Combat enter, from the combat-state hook: acts only while the game's
// in-combat flag still reads 0. The caller holds the agent's lock (once);
// the lock is left while the squad fight starts, so that the fight lock is
// never taken under an agent's lock, and taken again before returning.
// Returns 1 when it acted.
u32 agent_enter_combat(agent* a);
// Combat exit: acts only while the game's in-combat flag still reads 1.
// Called under the agent's lock. Returns 1 when it acted.
u32 agent_exit_combat(agent* a);

// Calls callback (agent, effect, user) for every current effect of the
// agent: effects whose start time is not 0 and at most 1 ms after the walk
// began. The list's count and array are read again after every call, so
// effects removed by a callback shorten the walk; it ends when the agent
// stops being valid, the list goes away or a read faults. Returns the number
// of calls.
typedef void (*agent_effect_callback)(agent* a, u64 effect, void* user);
u32 agent_for_each_effect(agent* a, agent_effect_callback callback, void* user);
// The same walk calling back only for the effects wanted accepts: for a
// callback that would return at once for the others, without re-reading the
// list after each of them (nothing was called that could have changed it).
// A strike walks both sides' effects on the game's thread, and only a few
// skills take part in it.
typedef bool (*agent_effect_filter)(u64 effect);
u32 agent_for_each_effect_where(agent* a, agent_effect_filter wanted, agent_effect_callback callback, void* user);
// Only for an agent with the synthetic-hit effect flag: gathers the
// synthetic-hit records of its effects, queues a marker hit on it with the
// program skill id and turns the records into estimates. Returns 1 when it
// acted.
u32 agent_emit_synthetic_hit(agent* a, u32 skill_id);

// Per-agent throttle: the entry of key (and pointer, when one is given)
// passes when interval is 0 or at least interval ms have passed since it last
// passed, and is then restamped; a key seen for the first time is stored and
// passes. A failed test changes nothing.
bool agent_throttle(agent* a, u32 key, u32 interval, const void* pointer);

// Sets the side bytes 88 to 94 of an event copy for one agent, found by
// serial as the event's source or target (read swapped for buff removals):
// bytes 88 and 89 are 2 and 3 for an event the agent deals and 0 and 1 for
// one it takes, byte 92 its side for the statistics, and for an event on
// itself bytes 90, 91 and 93 the other view with byte 94 set. The self view
// is cleared for every other agent of the event, so a copy never keeps that
// of an earlier agent. An event the agent is not part of is left alone.
void event_orient_for_agent(const agent* a, combat_event* e);
// The same by the agent's serial, for a reader that may outlive the record
// (a history choice built over many passes).
void event_orient_for_serial(u64 serial, combat_event* e);

// Hit-share bits of an agent in a target's history: 2 when the agent (or its
// master) dealt any of it, 1 when squad damage exceeds half the total, 4 when
// the squad dealt any. Sums are 64-bit.
#define HIT_SHARE_SQUAD_MAJORITY 1
#define HIT_SHARE_MINE 2
#define HIT_SHARE_SQUAD 4
u32 agent_hit_share(agent* target, const agent* a);

// The flank value of a source behind a target: 135 minus the rounded angle
// between the target's facing and the direction from source to target when
// it lies strictly between -135 and 135 degrees, else 0; 0 when a position or
// facing cannot be read.
u8 agent_facing_angle(const agent* source, const agent* target);
// The same with the objects both agents' event has read (combat/agent_readers.h).
// For the worker thread only: it keeps the heading of the target's facing in
// the target's record for the next event that meets the same facing.
u8 agent_facing_angle_of(const agent* source, agent_objects* source_objects, agent* target,
                         agent_objects* target_objects);
// The same from the raw vectors (x and y of each are used).
u8 facing_angle_of(const f32* source_position, const f32* target_position,
                   const f32* target_facing);
// Relation of source to target: the game's team relation when both teams
// have definitions and it is below 2 or above 4; else from the two attitude
// codes (attitude_from_codes).
u8 agent_attitude(const agent* source, const agent* target);
u8 agent_attitude_of(const agent* source, agent_objects* source_objects, const agent* target,
                     agent_objects* target_objects);
// Both 0 or 3: 0; both 1 or 2: 2; one of each: 1; any other code (4 among
// them): 2.
u8 attitude_from_codes(u32 source_code, u32 target_code);

// The agent's statistics window length in seconds, at least 0.2.
f32 agent_fight_seconds(agent* a);
// False when the event's kind mask meets mask (the configured exclusion mask
// when mask is null); else whether its time lies within the window, both ends
// included.
bool event_in_window(const combat_event* e, const stats_window* window, const u8* mask);
// In combat by the game's flag, or left combat less than ms ago.
bool agent_in_combat_within(const agent* a, u64 ms);

// Copies the agent's eight damage sums (32 bytes).
void agent_damage_sums_get(const agent* a, u32* out);
// The stat block's clearing and totals: stats/agent_stats.h.
// Stores now as the last-shown time (first: the refresh it may run then
// builds the tables of an agent that is being drawn); then, when ask and at
// least 120 ms passed since the agent's last refresh (whoever ran it), refreshes
// the agent's statistics. A window that asks every frame refreshes every
// 120 ms or so.
void agent_refresh_throttled(agent* a, bool ask);
// The last-shown mark alone, at a time the caller read: a window that marks
// every player of its list each frame reads the clock once for all of them.
void agent_mark_shown(agent* a, u64 now);
