// The attribute sheets: the system's own estimate of every character's
// combat attributes, from its level, species coefficients, equipment, build
// and the facts of the buffs it carries. Every agent holds three sheets of
// 21 values: base (rebuilt when the equipment, build or species is read),
// current (base plus the buffs, recomputed on demand) and effective (a copy
// of current taken at the end of each recomputation; the tick formulas and
// buff estimates read it).
//
// Sheets are built in local arrays and published by one copy under the
// agent's lock, bracketed by the agent's sheet_sequence (odd while the copy
// runs). Readers of several values take no lock (several run on game
// threads under other locks): they copy the sheet and try again while the
// count was odd or moved (agent_sheet_read).
#pragma once

#include "runtime/types.h"

struct agent;

#define ATTRIBUTE_COUNT 21
#define ATTRIBUTE_SHEET_BYTES 84
// Players' first four base attributes start 1000 above what gear gives.
#define ATTRIBUTE_PLAYER_BASE 1000.0f
#define ATTRIBUTE_PLAYER_BASE_FIRST 0
#define ATTRIBUTE_PLAYER_BASE_LAST 3

struct attribute_sheet {
    f32 value[ATTRIBUTE_COUNT];
};
static_assert(sizeof(attribute_sheet) == ATTRIBUTE_SHEET_BYTES);

// The three sheets of an agent.
#define SHEET_BASE 0
#define SHEET_CURRENT 1
#define SHEET_EFFECTIVE 2

// Copies one of the agent's sheets into out (21 values) as one consistent
// set. Returns false, with out zero-filled, for a null agent or a missing
// sheet (a missing sheet is neutral, never an error).
bool agent_sheet_read(const agent* a, u32 which, f32* out);
// Publishes new sheets (each may be null: that sheet is left) by one copy
// under the agent's lock, the sequence odd during it.
void agent_sheets_publish(agent* a, const f32* base, const f32* current, const f32* effective);

// Rebuilds the base sheet of a non-player character: its gear (slot factors
// and worn items), then round(L x c0..c3) into 0 to 3 and level x c4, c5
// into 6 and 5 from its species coefficients c (L the level-scaling value
// of table 0 at its effective level), times m0..m3 and plus level x m4, m5
// when it has no master and its species has the second table m.
void agent_base_attributes(agent* a);
// Rebuilds a player's base sheet: gear slot factors, worn items, 1000 on 0
// to 3, then the build of the player object's build.
void agent_player_base_attributes(agent* a, u64 player);
// Recomputes the current and effective sheets: base, the facts of the class
// X buff (mode 1) and class Y buff (mode 2), the facts of every started
// effect into a scratch array whose index 11 raises 0 to 8 by that percent
// of their current value, the elite-70 minion rule, then current copied to
// effective.
void agent_update_attributes(agent* a);
// The number of the agent's 24 gear flags that are set.
u32 agent_gear_flags_count(const agent* a);
// True for the game item types 1, 2, 3, 6, 9, 10 and 12.
bool item_type_in_set(u32 type);

// The elite specialisation whose minions follow their master's sheets, the
// trait that halves the master's share, and the skill whose stacks are
// counted on both.
#define ELITE_MINION_MASTER 70
#define ELITE_MINION_TRAIT 2270
#define ELITE_MINION_STACK_SKILL 740
