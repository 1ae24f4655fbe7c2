// The callbacks of the walks over an agent's game effects
// (agent_for_each_effect): each receives the agent, the game effect object
// and a user value. They run on the thread that walks (game threads, the
// 10 ms thread, the worker thread), write only the game effect's countdown
// word and the state they are given, and queue events through the
// producers.
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;
struct pool;

// Initial-buff modes of the report of an agent's current effects.
#define INITIAL_BUFF_COMBAT 1 // combat enter, target engaged
#define INITIAL_BUFF_FIGHT 2  // fight start

#define EFFECT_FLAG_SET_BYTES 11

// The game effect's own values, read guarded (0 when unreadable).
agent* effect_source_agent(combat_context* context, u64 effect); // checked lookup; the null agent
u32 effect_skill_id(u64 effect);
bool effect_is_active(u64 effect);

// Reports the effect as an initial buff (event_buff_apply with the effect's
// source, skill row id, stack id, remaining duration, active flag); user is
// the mode.
void initial_buff_callback(agent* a, u64 effect, void* mode);

// Counts the stacks of one skill other than one stack id and keeps the
// shortest remaining duration (from 0x7FFFFFFF).
struct stack_count_state {
    u32 skill_id;
    u32 stack_id;
    u32 count;
    u32 shortest;
};
void stack_count_callback(agent* a, u64 effect, void* state);

// The walk of an all-stacks removal: every stack of the removed skill is
// counted, its remaining duration summed (capped at 0x7FFFFFFF) and the
// longest kept, and reported as a type-3 removal for its own source; every
// effect of another skill adds its row's flags to a fresh flag set.
struct removal_gather_state {
    combat_context* context;
    u32 skill_id;
    u32 count;
    u32 sum;
    u32 longest;
    u64 first_effect;  // the first stack of the skill met; 0 when none
    u8 flags[EFFECT_FLAG_SET_BYTES];
};
void removal_gather_callback(agent* a, u64 effect, void* state);

// The walks of a strike over the effects of one side: other is the agent on
// the other side; records, the strike's temporary collection, is made on the
// first effect that takes part (the caller flushes and frees it).
struct proc_state {
    agent* other;
    pool* records;
};
// On-hit procs of the attacker's effects: every active effect whose row has
// a tick-proc formula yields a buff tick (origin 3) on other when the
// formula's value is not 0.
void proc_callback(agent* attacker, u64 effect, void* state);
// Struck back: every active effect of the target whose row has the
// struck-back flag yields a buff tick (origin 4) from the target on the
// attacker (other) with the rounded buff value estimate, when not 0.
void struck_back_callback(agent* target, u64 effect, void* state);
// The effects each of the two can act on (its row's formula or flag), for
// agent_for_each_effect_where.
bool proc_wanted(u64 effect);
bool struck_back_wanted(u64 effect);

// The one-second effect tick, for an active effect: its countdown word t
// (u32 at +12) becomes t - 1000, 0 when t is at most 1000, and only when
// that guarded write succeeds a buff tick record of min(t, 1000) with the
// effect's skill and its source agent (checked lookup) is appended to the
// pool in list. An inactive or unreadable effect yields nothing.
#define EFFECT_TICK_MS 1000
void effect_tick_callback(agent* a, u64 effect, void* list);

// For an active effect whose row has the synthetic-hit flag: a buff tick
// record of 0 for the pool in list; then, for an agent without a master
// whose last seen message count differs from the context's count of
// dispatched game messages, the agent takes that count and a direct hit
// from the effect's source on the agent is queued (its synthetic_skill,
// value 1, result 11). So one agent gets at most one such hit per message.
void synthetic_hit_callback(agent* a, u64 effect, void* list);
