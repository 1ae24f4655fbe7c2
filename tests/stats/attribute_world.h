// The fake world of the attribute-model tests: a skill table, the reference
// skills of the content tables read into the combat context (formulas,
// combines, references and per-skill handlers installed), a level curve and
// a trait count; helpers that add agents and set their sheets. Everything
// the fixture changes in the combat context is restored at the end.
#pragma once

#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/content_tables.h"
#include "combat/skill_table.h"
#include "fake_game/fake_agents.h"
#include "fake_game/fake_attributes.h"
#include "stats/attributes.h"
#include "stats/skill_facts.h"

#include <cmath>
#include <cstring>

namespace attribute_test {

#define SKILL_ROWS 70000
#define TRAIT_COUNT 3000
#define LEVEL 80
// The fake level curves: table 0 (attributes) and the context's 84 values.
inline u64 attribute_scale(u32 level)
{
    return 5 * level + 100;
}
inline f32 level_ratio_value(u32 level)
{
    return 10.0f + (f32)level;
}

struct saved_context {
    u32 category_refs[CATEGORY_REF_COUNT];
    u32 fact_type_refs[FACT_TYPE_REF_COUNT];
    u32 effect_codes[EFFECT_CODE_COUNT];
    u32 class_refs[CLASS_REF_COUNT];
    u32 fact_kind_refs[FACT_KIND_REF_COUNT];
    fact_formula_fn fact_formulas[FACT_FORMULA_COUNT];
    fact_combine_fn fact_combine[FACT_COMBINE_COUNT];
    f32 level_table[LEVEL_TABLE_COUNT];
    u32 trait_count;
    u16 map_pve, map_wvw, map_simoff;
};

struct attribute_world : fake_agents_test {
    saved_context saved;
    skill_row* rows = nullptr;

    void SetUp() override
    {
        fake_agents_test::SetUp();
        combat_context* c = &g_combat;
        memcpy(saved.category_refs, c->category_refs, sizeof saved.category_refs);
        memcpy(saved.fact_type_refs, c->fact_type_refs, sizeof saved.fact_type_refs);
        memcpy(saved.effect_codes, c->effect_codes, sizeof saved.effect_codes);
        memcpy(saved.class_refs, c->class_refs, sizeof saved.class_refs);
        memcpy(saved.fact_kind_refs, c->fact_kind_refs, sizeof saved.fact_kind_refs);
        memcpy(saved.fact_formulas, c->fact_formulas, sizeof saved.fact_formulas);
        memcpy(saved.fact_combine, c->fact_combine, sizeof saved.fact_combine);
        memcpy(saved.level_table, c->level_table, sizeof saved.level_table);
        saved.trait_count = c->trait_count;
        saved.map_pve = c->map_pve;
        saved.map_wvw = c->map_wvw;
        saved.map_simoff = c->map_simoff;
        c->map_pve = 1;
        c->map_wvw = c->map_simoff = 0;
        c->trait_count = TRAIT_COUNT;
        rows = fake_skill_table(SKILL_ROWS);
        std::vector<u64> scale;
        for (u32 l = 0; l < 101; l++)
            scale.push_back(attribute_scale(l));
        fake_level_table(scale);
        std::vector<f32> ratios;
        for (u32 l = 0; l < LEVEL_TABLE_COUNT; l++)
            ratios.push_back(level_ratio_value(l));
        fake_level_ratios(ratios);
    }
    // The reference skills read (after a test has given skills their facts).
    void content() { fake_content_tables(&g_combat); }

    void TearDown() override
    {
        fake_agents_test::TearDown();
        combat_context* c = &g_combat;
        memcpy(c->category_refs, saved.category_refs, sizeof saved.category_refs);
        memcpy(c->fact_type_refs, saved.fact_type_refs, sizeof saved.fact_type_refs);
        memcpy(c->effect_codes, saved.effect_codes, sizeof saved.effect_codes);
        memcpy(c->class_refs, saved.class_refs, sizeof saved.class_refs);
        memcpy(c->fact_kind_refs, saved.fact_kind_refs, sizeof saved.fact_kind_refs);
        memcpy(c->fact_formulas, saved.fact_formulas, sizeof saved.fact_formulas);
        memcpy(c->fact_combine, saved.fact_combine, sizeof saved.fact_combine);
        memcpy(c->level_table, saved.level_table, sizeof saved.level_table);
        c->trait_count = saved.trait_count;
        c->map_pve = saved.map_pve;
        c->map_wvw = saved.map_wvw;
        c->map_simoff = saved.map_simoff;
    }

    // A fake agent of the kind at level LEVEL, with its record added and
    // identified (its set-up run).
    agent* add(u16 id, u16 kind, fake_agent** out = nullptr, u16 level = LEVEL)
    {
        fake_agent* f = fake_agent_make(id, kind);
        fake_agent_level(f, level, level);
        if (out)
            *out = f;
        agent* a = fake_agent_add(f);
        return a;
    }
    // Sets a sheet of the agent directly (a published copy).
    static void sheet_set(agent* a, u32 which, const f32* values)
    {
        agent_sheets_publish(a, which == SHEET_BASE ? values : nullptr, which == SHEET_CURRENT ? values : nullptr,
                             which == SHEET_EFFECTIVE ? values : nullptr);
    }
    static void effective_set(agent* a, u32 index, f32 value)
    {
        f32 s[ATTRIBUTE_COUNT];
        agent_sheet_read(a, SHEET_EFFECTIVE, s);
        s[index] = value;
        sheet_set(a, SHEET_EFFECTIVE, s);
    }
    static f32 sheet_at(const agent* a, u32 which, u32 index)
    {
        f32 s[ATTRIBUTE_COUNT];
        agent_sheet_read(a, which, s);
        return s[index];
    }
};

} // namespace attribute_test
