#include "stats/skill_facts.h"

f32 fact_formula_zero(const fact_modifier*, agent*, const f32*)
{
    return 0.0f;
}

void skill_facts_parse(skill_row*)
{
    // The skill-fact parser arrives with its module.
}
