// Skill facts: the parsed modifiers of a skill and the formulas that value
// them.
#pragma once

#include "runtime/types.h"

struct agent;
struct fact_modifier;
struct skill_row;

// The neutral formula every entry of the formula table starts as: 0.0 for
// any modifier, agent and sheet.
f32 fact_formula_zero(const fact_modifier* modifier, agent* a, const f32* sheet);

// Parses a skill row's facts into its buff fields and modifiers. Arrives with
// the skill-fact model; until then the row is left unparsed.
void skill_facts_parse(skill_row* row);
