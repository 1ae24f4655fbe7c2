// Skill facts: the parsed modifiers of a skill and the formulas that value
// them.
#pragma once

#include "runtime/types.h"

struct agent;
struct skill_row;

// One parsed skill fact: 64 bytes, fields as numbered by the fact model.
struct fact_modifier {
    u32 formula_kind;   // [0]; 40, 41 or 42 for modifiers made from traited facts
    u32 slot;           // [1] attribute slot 1 to 21, else the raw fact type; 0 disabled
    u32 source;         // [2] source slot (kind 40) or comparison value (kind 41)
    f32 value;          // [3]
    f32 per_level;      // [4]
    f32 attribute;      // [5]
    u32 mode;           // [6] game-mode code
    u32 target_flags;   // [7]
    u32 trait_source;   // [8]
    u32 trait_target;   // [9]
    u32 buff_source;    // [10]
    u32 buff_target;    // [11]
    u32 requirement;    // [12] a skill id for requirement type 60
    u32 requirement_type; // [13]
    u8 special[5];      // bytes 56 to 60: flags of special fact types (58: changes an attribute)
    u8 reserved[3];
};
static_assert(sizeof(fact_modifier) == 64);

// The neutral formula every entry of the formula table starts as: 0.0 for
// any modifier, agent and sheet.
f32 fact_formula_zero(const fact_modifier* modifier, agent* a, const f32* sheet);

// Parses a skill row's facts into its buff fields and modifiers. Arrives with
// the skill-fact model; until then the row is left unparsed.
void skill_facts_parse(skill_row* row);

// Effect-walk callback (agent_for_each_effect): sets *(u32*)flag to 1 when
// the effect's skill row has the immunity flag.
void effect_cb_test_row_flag(agent* a, u64 effect, void* flag);
