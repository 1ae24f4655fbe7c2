#include "stats/skill_facts.h"
#include "combat/combat_context.h"
#include "combat/skill_table.h"
#include "host/game_readers.h"

f32 fact_formula_zero(const fact_modifier*, agent*, const f32*)
{
    return 0.0f;
}

void skill_facts_parse(skill_row*)
{
    // The skill-fact parser arrives with its module.
}

void effect_cb_test_row_flag(agent*, u64 effect, void* flag)
{
    u32 id = game_read_effect_skill_id(effect);
    skill_row* row = skill_row_get(&g_combat, id);
    // Ids beyond the skill table read row 0, which stands for no skill.
    if (row && row->id == id && id && row->effect_flags[SKILL_FLAG_IMMUNITY])
        *(u32*)flag = 1;
}
