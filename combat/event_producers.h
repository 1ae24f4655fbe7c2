// The event producers: each turns one captured combat fact into one queued
// combat_event. A producer takes a slot of an event ring of the combat
// context, fills it, stamps its time immediately before queueing and posts
// it to the worker thread (event_apc, or event_local_apc for the local
// ring), without a system call. They never process an event themselves:
// processing, accounting and delivery happen later on the worker thread, in
// arrival order across both rings.
//
// Producers run on game threads (hook and message handlers), in the agent
// lifecycle, in the effect callbacks and, for events injected by extensions,
// on the worker thread. They read agents without their locks. Agent
// arguments are written into src (offset 8) and dst (offset 16) as agent
// addresses; a missing agent becomes the null agent where a producer says so.
//
// Each queueing producer returns the queueing result: 1 when its (last)
// event was queued, 0 when it produced nothing or the queueing failed (no
// worker thread runs). A slot whose queueing failed goes back to its ring at
// once, zero-filled.
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;
struct combat_event;
struct pool;
struct skill_row;

// Program-defined skill of the crowd-control hit that a crowd-control buff
// on an agent without breakbar produces.
#define SKILL_CROWD_CONTROL_HIT 23299
// Initial-buff modes of event_buff_apply (0: an ordinary application).
#define BUFF_APPLY_NORMAL 0
// Buff removal types (byte 52).
#define BUFF_REMOVE_ALL 1
#define BUFF_REMOVE_SINGLE 2
#define BUFF_REMOVE_PART 3
// Origins of buff ticks (byte 59).
#define TICK_ORIGIN_PROC 3
#define TICK_ORIGIN_STRUCK_BACK 4
#define TICK_ORIGIN_REMOVAL 5
// Durations are clamped into [1, 0x7FFFFFFF].
#define BUFF_DURATION_MAX 0x7FFFFFFFu
// event_buff_damage produces nothing for this amount.
#define BUFF_DAMAGE_NONE (-1)

// ---- queueing -----------------------------------------------------------------

// How a filled slot is handed to the worker thread: routine is event_apc or
// event_local_apc. Returns 1 when queued. The default posts the call to the
// APC thread (apc_post: no system call on the producer's thread; processed
// within the APC thread's period, in order with every other call for it);
// it fails when no APC thread runs.
typedef u32 (*event_queue_fn)(PAPCFUNC routine, combat_event* e);
// Test and benchmark seam: replaces the queueing (null restores the default).
void event_set_queue(event_queue_fn queue);

// How long a reader of the event lists waits for the worker thread: far
// beyond any backlog it works through while it keeps up.
#define EVENT_DRAIN_TIMEOUT_MS 1000
// Drain barrier for whoever reads the fight or map lists (a fight's end, the
// map log's end): waits until the worker thread has processed every event
// queued before the call. Returns 1 when it has; 0 after
// EVENT_DRAIN_TIMEOUT_MS, without a worker thread (nothing is queued then),
// or on the worker thread itself. Call it holding neither the fight lock nor
// an agent lock: processing takes them. Events of a replaced queueing (the
// seam above) are its owner's to process.
u32 event_drain_wait();

// A zero-filled slot of the area ring (null while the context has no ring).
combat_event* event_slot(combat_context* context);
// Stamps time = now and queues the slot to event_apc; a failed queueing
// zero-fills the slot and returns it to the area ring. Returns 1 when queued.
u32 event_queue(combat_context* context, combat_event* e);
// The same without a stamp for a slot of the local ring (event_local_apc
// stamps it), returned to the local ring on failure.
u32 event_queue_local(combat_context* context, combat_event* e);
// A slot filled with a state-change kind: the kind's routing flags, src =
// the agent (null agent when missing) and dst as given. Not yet queued.
combat_event* event_state_slot(combat_context* context, u8 kind, agent* a);

// ---- hits, buffs and activations ----------------------------------------------

// A direct hit (categories 7, 9, 10 and 11 by result). Skill 0 produces
// nothing. value = amount + barrier part, overstack = barrier part. Results
// 0 to 2 from a valid source run the skill's hit handler and the on-hit
// effect procs of both sides first; a breakbar hit (result 10) an agent deals
// itself is credited to the agent a hit handler recorded on it.
u32 event_direct(combat_context* context, agent* source, agent* target, u32 skill_id, i32 amount,
                 i32 barrier, u8 result);
// A buff application (category 4), or for modes 1 and 2 an initial buff
// (kind 18). Queues a crowd-control hit after it for a crowd-control buff on
// an agent without breakbar.
u32 event_buff_apply(combat_context* context, agent* source, agent* a, u32 skill_id, u32 stack_id,
                     u32 duration, u32 active, u32 mode);
// A buff removal (category 3) from a valid agent: type 1 removes every stack
// of the skill (each reported first as a type-3 removal for its own source),
// type 2 one stack (its game effect given). Nothing for an invalid agent.
u32 event_buff_remove(combat_context* context, agent* a, agent* remover, u32 skill_id, u32 stack_id,
                      u32 type, u64 effect);
// A change of an effect's duration: a buff application with offcycle 1,
// value = new - old duration (1 when equal).
u32 event_buff_extend(combat_context* context, agent* target, u64 effect, u32 new_duration);
// A buff tick (category 5) of amount from source on target; origin goes to
// offcycle. An amount of -1 produces nothing.
u32 event_buff_damage(combat_context* context, agent* source, agent* target, u32 skill_id,
                      u32 origin, i32 amount);
// Appends a buff tick record (not queued) to list, for skills whose row has
// timed flag A; the record keeps the agents' addresses. Returns 1 when it
// appended.
u32 event_buff_tick_record(combat_context* context, agent* source, agent* target, u32 skill_id,
                           i32 amount, pool* list);
// An activation start; timing is null or the game's three timing values.
u32 event_activation_start(combat_context* context, agent* a, u32 skill_id, const u32* timing);
// An activation end of the agent's current cast: 5 (sequence reset) when
// flag is 0, else 4 (interrupted) or 3 (finished) by the cast progress.
u32 event_activation_end(combat_context* context, agent* a, u8 result, u32 flag);

// ---- state changes --------------------------------------------------------------

// Kind 3, 4 or 5 (up, dead, down), offcycle = flag. A down of a profession-6
// agent carrying buff 5620 takes back the down the game message counted.
u32 event_emit_life_state(combat_context* context, agent* a, u8 kind, u8 flag);
u32 event_emit_enter_combat(combat_context* context, agent* a);  // kind 1
u32 event_emit_exit_combat(combat_context* context, agent* a);   // kind 2
u32 event_emit_agent_added(combat_context* context, agent* a);   // kind 6
u32 event_emit_agent_removed(combat_context* context, agent* a); // kind 7
u32 event_emit_health(combat_context* context, agent* a);        // kind 8: the polled health fraction
u32 event_emit_max_health(combat_context* context, agent* a);    // kind 12
u32 event_emit_barrier(combat_context* context, agent* a);       // kind 38
u32 event_emit_position(combat_context* context, agent* a);      // kind 19
u32 event_emit_velocity(combat_context* context, agent* a);      // kind 20
u32 event_emit_facing(combat_context* context, agent* a);        // kind 21
u32 event_emit_targetable(combat_context* context, agent* a);    // kind 24
u32 event_emit_breakbar_state(combat_context* context, agent* a);   // kind 34
u32 event_emit_breakbar_percent(combat_context* context, agent* a); // kind 35
u32 event_emit_combat_pulse(combat_context* context, agent* a);  // kind 48
u32 event_emit_master(combat_context* context, agent* a);        // kind 23
// Kind 37: the marker object's id and flag (0 and 0 without a marker).
u32 event_emit_marker(combat_context* context, agent* a, u64 marker);
// Kind 51: a placed effect. position and orientation point to three f32 of
// the game (null or unreadable: zeros); heading points to one f32 which,
// when readable, gives the orientation (0, 0, heading).
u32 event_emit_placed_effect(combat_context* context, agent* source, agent* target, u32 effect_id, u32 value_a, u32 value_b,
                             const f32* position, const f32* orientation, const f32* heading,
                             u8 flag);
u32 event_emit_stack_active(combat_context* context, agent* a, u64 effect);                 // kind 27
u32 event_emit_stack_reset(combat_context* context, agent* a, u64 effect, u32 duration);    // kind 28
// Kind 22: dst = the team value of the game message, value = the agent's
// team id read now.
u32 event_emit_team_change(combat_context* context, agent* a, u32 team_value);
// Kind 11: dst = the set number, value = the set value of the equipment.
u32 event_emit_set_change(combat_context* context, agent* a, u32 set);
u32 event_emit_kind17(combat_context* context, u64 a, u64 b);                // kind 17, no agents
u32 event_emit_state55(combat_context* context, agent* a, u32 value);        // kind 55
// Kind 40 or 49 from an extension's 64 bytes (worker thread).
u32 event_inject_accept(const void* event64);

// ---- local events -----------------------------------------------------------------

// The fields of the game's combat-text record that the local-combat hook
// reads for event_local_emit.
struct local_text_record {
    u32 text_kind;      // the floating text's type; 60 = combat text
    u32 result_type;    // the game's result code
    u32 hit_type;
    u64 source;         // game agent objects
    u64 target;
    f32 amount;
    f32 barrier;
    u64 skill_def;      // the skill's game definition
    u8 flag;            // the record's own flag byte
};
#define TEXT_KIND_COMBAT 60

// A local event (the game's own combat text) on the local ring, queued to
// event_local_apc without a time stamp.
u32 event_local_emit(combat_context* context, const local_text_record* record);

// ---- shared with the effect callbacks -------------------------------------------

// The eleven effect flags a skill row gives its carrier: four row flags, five
// category comparisons and two class comparisons; or-ed into flags.
void effect_flags_add_row(combat_context* context, const skill_row* row, u8* flags);
