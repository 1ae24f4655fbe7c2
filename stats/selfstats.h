// The figures of the self stats window: what the player dealt and took over
// its statistics window, over all targets and against its current target.
#pragma once

#include "runtime/types.h"

struct agent;
struct agent_tables;

#define SELFSTATS_FIELDS 36
// Side bases: the fields of the taken side start at 0, the dealt side's at 16.
#define SELFSTATS_TAKEN 0
#define SELFSTATS_DEALT 16
// Offsets from a side base.
#define SELFSTATS_TOTAL 3          // u32: buff damage plus strike damage
#define SELFSTATS_BUFF_DAMAGE 4    // u32: buff damage on foes
#define SELFSTATS_STRIKE_DAMAGE 5  // u32: strike damage on foes
#define SELFSTATS_STRIKES 6        // u32: strikes on foes
#define SELFSTATS_HEALING 7        // u32
#define SELFSTATS_BARRIER 8        // u32: healing with its barrier flag
#define SELFSTATS_CRITS 9          // f32 counts from here to 13
#define SELFSTATS_OVER90 10
#define SELFSTATS_UNDER50 11
#define SELFSTATS_MOVING 12
#define SELFSTATS_FLANKING 13
#define SELFSTATS_BLOCKS 14        // u32
#define SELFSTATS_EVADES 15        // u32
#define SELFSTATS_ABSORBS 16       // u32
#define SELFSTATS_INTERRUPTS 17    // u32

struct selfstats_output {
    union {
        u32 u[SELFSTATS_FIELDS];
        f32 f[SELFSTATS_FIELDS];
    };
};

struct selfstats_snapshot {
    selfstats_output all;
    selfstats_output target;   // events whose target is the player's current target
};
static_assert(sizeof(selfstats_snapshot) == 288, "the self stats snapshot is 288 bytes");

// Fills both outputs from the agent's statistics window (events of the
// exclusion mask left out). The u32 sums are made in 64 bits and kept at
// most 0xFFFFFFFF. Fields 0 to 2 of each side are not written. Returns 0.
// The sums run on from the last call (the agent's selfstats_acc): each
// reads only the events added since, over all targets and per target; a
// change of the window, the list or the mask starts them again. Under the
// agent's lock.
u32 selfstats_collect(selfstats_output* all, selfstats_output* target, agent* a);
// The same figures from a walk of the whole window, newest first, without
// the running sums (what the running sums must always equal).
void selfstats_collect_walk(selfstats_output* all, selfstats_output* target, agent* a);
// The times the running sums started again from the window's first event
// (for the tests and the benchmark).
u32 selfstats_restarts(const agent_tables* t);
// Frees the running sums of the agent's tables.
void selfstats_accumulator_free(agent_tables* t);
