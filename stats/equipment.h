// The equipment and build model: what a character wears and which traits
// its build has, read from the game's objects and turned into attribute
// values in a base sheet being built (stats/attributes.h) and bits in the
// agent's trait bitset; and the two identity sums with which the polling
// notices a change of equipment or build.
//
// Every game object is read through the guarded readers: a missing or
// unreadable object contributes nothing. Counts are capped
// (host/game_limits.h).
#pragma once

#include "runtime/types.h"

struct agent;

// Equipment slots of the gear object: 19 with a factor each.
#define GEAR_SLOT_COUNT 19
// Weapon sets of the agent's set_byte.
#define WEAPON_SET_FIRST_A 0  // set selector 1
#define WEAPON_SET_FIRST_B 1
#define WEAPON_SET_MAIN 4     // any other selector: first set
#define WEAPON_SET_SECOND 5
// The selector that uses slots 352, 544 and 552.
#define GEAR_SELECTOR_ALTERNATE 1

// For each of the 19 slots, the game's per-item factor of the slot's item
// definition (0 for an empty slot) into the agent's gear_factors.
void gear_slot_factors(u64 gear, agent* a);
// Clears the agent's 24 gear flags and adds every worn item into sheet (21
// values): the standard slots of the set selector, the active weapons of
// the agent's weapon set, and the other set's weapon for an empty hand
// unless a main hand involved is of a type in item_type_in_set.
void gear_stats_read(u64 gear, agent* a, f32* sheet);
// A standard slot: its stat set times the factor, its entry list, its
// upgrade (with the tier list, null for slots that do not count tiers).
void gear_slot_add(u64 gear, u64 item, f32 factor, u64* tiers, agent* a, f32* sheet);
// A weapon slot: stat set at +168, entry list at +184, upgrade at +200 and,
// for a type in item_type_in_set, also at +208; then gear flag [type] when
// the type is below 24.
void gear_weapon_add(u64 gear, u64 item, f32 factor, agent* a, f32* sheet);
// The 32-bit wrapping sum of the definition ids of every worn item and of
// its upgrades, over the 19 slots and the further slots 624, 632 and 640.
u32 gear_identity_sum(u64 gear);

// Applies a player's build to sheet: clears the trait bitset, then every
// trait of the nine single entries and the three lists (each list from its
// last entry to its first) with conversions first (flags 2), then facts
// (flags 1); sets the elite specialisation (the one the +104 list names in
// the last pass that names one) and keeps the first one seen. Returns 0.
// Nothing without a build object or without the agent's trait bitset.
u32 build_read(u64 build, agent* a, f32* sheet);
// One trait: its bit, its skill row's trait_skill flag, with flags bit 0
// its facts (mode 0) and with bit 1 its attribute conversions reading sheet
// as the base. Nothing for a missing build, sheet or entry, or a trait id at
// or above the trait count.
#define BUILD_PASS_FACTS 1
#define BUILD_PASS_CONVERSIONS 2
void build_entry_apply(u64 build, f32* sheet, u64 entry, agent* a, u32 flags);
// The wrapping sum of the definition ids of the nine single entries and the
// three lists, plus 1 when the object at +32 exists; 0 without a build
// object or trait bitset.
u32 build_identity_sum(u64 build, const agent* a);
