#include "combat/content_tables.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "host/game_calls.h"
#include "host/game_memory.h"
#include "host/game_readers.h"
#include "runtime/core.h"
#include "stats/skill_facts.h"

u32 game_mode_kind(combat_context* context, const agent* a)
{
    if (a)
        for (u32 i = 0; i < 3; i++)
            if (a->effect_flags[AGENT_FLAG_MODE_FIRST + i])
                return i + 1;
    if (context->map_pve)
        return 1;
    if (context->map_wvw)
        return 2;
    if (context->map_simoff)
        return 3;
    return 0;
}

bool game_mode_matches(combat_context* context, u32 mode, const agent* a)
{
    switch (mode) {
    case 0: return true;
    case 1:
    case 4: return game_mode_kind(context, a) == 1;
    case 3: return game_mode_kind(context, a) == 2;
    case 2: return game_mode_kind(context, a) == 3;
    case 5: return g_core.clock.map_level != 0;
    default: return false;
    }
}

// Bits of a conversion's mode mask.
#define MODE_MASK_ALWAYS 0x1
#define MODE_MASK_PVE 0x2
#define MODE_MASK_SIMOFF 0x4
#define MODE_MASK_WVW 0x8

bool game_mode_mask_matches(combat_context* context, u32 mask)
{
    if (mask == 0 || (mask & MODE_MASK_ALWAYS))
        return true;
    return ((mask & MODE_MASK_PVE) && context->map_pve) || ((mask & MODE_MASK_WVW) && context->map_wvw) ||
           ((mask & MODE_MASK_SIMOFF) && context->map_simoff);
}

static bool is_player(const agent* a)
{
    return a && a->kind == AGENT_KIND_PLAYER;
}

bool fact_mode_applies(combat_context* context, const agent* a, const agent* b, const fact_modifier* m)
{
    if (!game_mode_matches(context, m->mode, b))
        return false;
    u32 flags = m->target_flags;
    if ((flags & FACT_FLAG_NOT_PLAYERS) && is_player(b))
        return false;
    if ((flags & FACT_FLAG_NOT_OTHERS) && !is_player(b))
        return false;
    if ((flags & FACT_FLAG_NEEDS_BOON) && !(b && b->effect_flags[AGENT_FLAG_CLASS_BOON]))
        return false;
    if ((flags & FACT_FLAG_NEEDS_COND) && !(b && b->effect_flags[AGENT_FLAG_CLASS_CONDITION]))
        return false;
    if (m->trait_source && !(is_player(a) && agent_has_trait(a, m->trait_source)))
        return false;
    if (m->trait_target && !(is_player(b) && agent_has_trait(b, m->trait_target)))
        return false;
    if (m->buff_source && !agent_has_buff(a, m->buff_source))
        return false;
    if (m->buff_target && !agent_has_buff(b, m->buff_target))
        return false;
    return true;
}

// ---- reading the skill content ---------------------------------------------------

#define FACT_FIELD_TYPE 0
#define FACT_FIELD_KIND 4
// Skill 1001's data holds the requirement base at index 100 of a u32 array.
#define REQUIREMENT_BASE_SKILL 1001
#define REQUIREMENT_BASE_INDEX 100

static u64 skill_effect_data(u32 id)
{
    return game_read_ptr96(game_call_content_def(id, CONTENT_TYPE_SKILL));
}

// A u32 field of fact index of the skill's fact table; 0 when the skill or
// the fact is missing.
static u32 skill_fact_field(u32 id, u32 index, u32 field)
{
    u64 effect = skill_effect_data(id);
    u64 facts = game_read_ptr32_16(effect);
    if (!facts || index >= game_read_u16_32_24(effect))
        return 0;
    return game_read_at<u32>(facts + (u64)index * FACT_RECORD_BYTES, field, 0);
}

bool content_has_facts(combat_context*)
{
    u64 effect = skill_effect_data(CONTENT_SKILL_WITH_FACTS);
    return game_read_ptr32_16(effect) != 0 && game_read_u16_32_24(effect) != 0;
}

// The skill and fact (0 the first) of each fact kind reference.
struct fact_source {
    u32 skill;
    u32 index;
};
static const fact_source kind_sources[FACT_KIND_REF_COUNT] = {
    {2492, 0}, {723, 0}, {35149, 0}, {69, 0}, {751, 0}, {9148, 0}, {35149, 1},
};
// The formula each fact kind reference gets.
static const fact_formula_fn kind_formulas[FACT_KIND_REF_COUNT] = {
    fact_formula_level,     fact_formula_linear, fact_formula_quadratic,    fact_formula_constant,
    fact_formula_level,     fact_formula_level_attr, fact_formula_level_sq_attr,
};

void fact_tables_install(combat_context* context)
{
    if (content_has_facts(context)) {
        for (u32 i = 0; i < FACT_KIND_REF_COUNT; i++) {
            u32 kind = skill_fact_field(kind_sources[i].skill, kind_sources[i].index, FACT_FIELD_KIND);
            context->fact_kind_refs[i] = kind;
            if (kind < FACT_FORMULA_COUNT)
                context->fact_formulas[kind] = kind_formulas[i];
        }
        context->fact_formulas[FACT_KIND_ATTR_SCALED] = fact_formula_attr_scaled;
        context->fact_formulas[FACT_KIND_HEALTH_THRESHOLD] = fact_formula_health_threshold;
    }
    context->fact_combine[0] = fact_combine_keep;
    for (u32 slot = 1; slot < FACT_COMBINE_COUNT; slot++)
        context->fact_combine[slot] = fact_combine_add;
    context->fact_combine[20] = fact_combine_percent;
    context->fact_combine[21] = fact_combine_percent;
}

static const u32 category_skills[CATEGORY_REF_COUNT] = {762, 52329, 27737, 31413, 833, 872,
                                                       791, 27705, 72113, 72110, 72118};
static const fact_source type_sources[FACT_TYPE_REF_COUNT - 1] = {
    {20612, 0}, {45744, 0}, {45744, 1}, {45744, 2}, {32134, 0}, {32134, 1}, {34659, 0}, {34659, 1},
    {34659, 2}, {16120, 0}, {28450, 1}, {736, 0},   {20197, 1}, {19426, 1}, {786, 0},   {26766, 0},
};
static const u32 code_skills[EFFECT_CODE_COUNT] = {38134, 725, 718, 740, 1122};
static const u32 class_skills[CLASS_REF_COUNT] = {740, 762, 736, 46587, 46668};

u32 skill_refs_read(combat_context* context)
{
    if (!content_has_facts(context))
        return 0;
    for (u32 i = 0; i < CATEGORY_REF_COUNT; i++)
        context->category_refs[i] = game_read_u32_20(skill_effect_data(category_skills[i]));
    for (u32 i = 0; i < FACT_TYPE_REF_COUNT - 1; i++)
        context->fact_type_refs[i] = skill_fact_field(type_sources[i].skill, type_sources[i].index, FACT_FIELD_TYPE);
    u64 base_array = game_read_ptr8(game_read_ptr168_8(skill_effect_data(REQUIREMENT_BASE_SKILL)));
    context->fact_type_refs[FACT_REF_REQUIREMENT_BASE] =
        game_read_at<u32>(base_array, REQUIREMENT_BASE_INDEX * sizeof(u32), 0);
    for (u32 i = 0; i < EFFECT_CODE_COUNT; i++)
        context->effect_codes[i] = game_read_u32_12(skill_effect_data(code_skills[i]));
    for (u32 i = 0; i < CLASS_REF_COUNT; i++) {
        u64 effect = skill_effect_data(class_skills[i]);
        context->class_refs[i] = effect ? game_read_skill_buff_class(effect) : 0;
    }
    return 1;
}
