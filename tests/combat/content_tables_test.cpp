/*
 * Checks how fact modifiers are filtered and valued, and how the tables behind them are filled
 * from skill content. The first tests set map flags and agent state by hand and ask whether a mode
 * mask or a modifier applies. The later ones call content(), which loads the fake skill facts and
 * fills the formula and reference tables in the shared g_combat. Facts that a test adds must
 * therefore be registered before that call, and the neutral state can be seen only ahead of it.
 */
#include "combat/content_tables.h"
#include "runtime/memory.h"
#include "stats/attribute_world.h"

using namespace attribute_test;

namespace {

using content_tables_test = attribute_world;

TEST_F(content_tables_test, mode_masks_follow_the_map_kinds)
{
    // The flags follow the mask in the order pve, wvw, simoff, and a row such as {2, 0, 1, 0,
    // false} is a PvE mask on a WvW map.
    struct mask_case {
        u32 mask;
        u16 pve, wvw, simoff;
        bool expected;
    };
    // Masks 0 and 1 match without any map flag. Bit 2 needs pve, bit 8 wvw and bit 4 simoff, and
    // one matching bit is enough: 6 is 2 + 4 and holds on a simoff map. 16 matches nothing, even
    // with all three flags set.
    const mask_case cases[] = {
        {0, 0, 0, 0, true}, {1, 0, 0, 0, true},  {2, 1, 0, 0, true},  {2, 0, 1, 0, false},
        {8, 0, 1, 0, true}, {8, 1, 0, 0, false}, {4, 0, 0, 1, true},  {4, 1, 0, 0, false},
        {6, 0, 0, 1, true}, {16, 1, 1, 1, false},
    };
    for (const mask_case& c : cases) {
        // All three flags are written on each pass, so no case depends on the one before it.
        g_combat.map_pve = c.pve;
        g_combat.map_wvw = c.wvw;
        g_combat.map_simoff = c.simoff;
        EXPECT_EQ(game_mode_mask_matches(&g_combat, c.mask), c.expected) << c.mask;
    }
}

TEST_F(content_tables_test, a_modifier_applies_only_where_its_requirements_hold)
{
    agent* player = add(300, AGENT_KIND_PLAYER);
    agent* npc = add(301, AGENT_KIND_NPC);
    player->trait_bits = TRAIT_COUNT;
    // One bit per trait; the extra byte covers the remainder of the division by 8. Size and
    // storage have to be in place before agent_set_trait writes a bit.
    player->traits = (u8*)mem_alloc(TRAIT_COUNT / 8 + 1);
    agent_set_trait(player, 77, true);
    agent_set_buff(player, 4000, true);
    // The agent a is the source of the modifier and b its target. The source may be null, the
    // target is given in all cases.
    struct mode_case {
        const char* what;
        fact_modifier m;
        agent *a, *b;
        bool expected;
    };
    // Starts from a zeroed modifier, which has no requirements and applies, so a case fails or
    // holds by the one field it sets. The lambdas passed in capture nothing and so convert to the
    // plain function pointer.
    auto with = [](void (*set)(fact_modifier*)) {
        fact_modifier m = {};
        set(&m);
        return m;
    };
    // Only the boon class flag is set. The same agent thus serves as the positive case for target
    // flag 2 and as the negative one for flag 4.
    npc->effect_flags[AGENT_FLAG_CLASS_BOON] = 1;
    // Trait 77 and buff 4000 were given to the player alone. Swapping player and npc between
    // source and target is what turns a requirement from held to missing. A null source with a
    // source trait must give false and must not be dereferenced.
    const mode_case cases[] = {
        {"plain", {}, nullptr, npc, true},
        {"WvW code on PvE", with([](fact_modifier* m) { m->mode = 3; }), nullptr, npc, false},
        {"PvE code", with([](fact_modifier* m) { m->mode = 1; }), nullptr, npc, true},
        {"flag 8 on a player", with([](fact_modifier* m) { m->target_flags = 8; }), nullptr, player, false},
        {"flag 8 on another kind", with([](fact_modifier* m) { m->target_flags = 8; }), nullptr, npc, true},
        {"flag 16 on another kind", with([](fact_modifier* m) { m->target_flags = 16; }), nullptr, npc, false},
        {"flag 16 on a player", with([](fact_modifier* m) { m->target_flags = 16; }), nullptr, player, true},
        {"flag 2 with the boon flag", with([](fact_modifier* m) { m->target_flags = 2; }), nullptr, npc, true},
        {"flag 4 without the condition flag", with([](fact_modifier* m) { m->target_flags = 4; }), nullptr, npc,
         false},
        {"source trait of a player", with([](fact_modifier* m) { m->trait_source = 77; }), player, npc, true},
        {"source trait missing", with([](fact_modifier* m) { m->trait_source = 78; }), player, npc, false},
        {"source trait without a source", with([](fact_modifier* m) { m->trait_source = 77; }), nullptr, npc,
         false},
        {"target trait on a non-player", with([](fact_modifier* m) { m->trait_target = 77; }), player, npc, false},
        {"target trait", with([](fact_modifier* m) { m->trait_target = 77; }), npc, player, true},
        {"source buff", with([](fact_modifier* m) { m->buff_source = 4000; }), player, npc, true},
        {"target buff missing", with([](fact_modifier* m) { m->buff_target = 4000; }), player, npc, false},
    };
    for (const mode_case& c : cases)
        EXPECT_EQ(fact_mode_applies(&g_combat, c.a, c.b, &c.m), c.expected) << c.what;
}

TEST_F(content_tables_test, the_fact_tables_and_references_come_from_the_skill_content)
{
    combat_context* c = &g_combat;
    // Installed once before there is any content, to show what is left when the skills are
    // missing: neutral formulas and no references, but working combines.
    fact_tables_install(c);
    EXPECT_EQ(c->fact_formulas[FACT_KIND_ATTR_SCALED], fact_formula_zero) << "no skill 738 facts: neutral";
    EXPECT_EQ(skill_refs_read(c), 0u);
    EXPECT_EQ(c->fact_combine[0], fact_combine_keep) << "the combines are installed always";
    EXPECT_EQ(c->fact_combine[1], fact_combine_add);
    EXPECT_EQ(c->fact_combine[19], fact_combine_add);
    EXPECT_EQ(c->fact_combine[20], fact_combine_percent);
    EXPECT_EQ(c->fact_combine[21], fact_combine_percent);
    // From here on the same tables are read again with no further install call; content() brings
    // them up to date itself.
    content();
    EXPECT_EQ(c->fact_formulas[FAKE_KIND_LEVEL], fact_formula_level);
    // Two different kinds lead to the same level formula, so a kind cannot be derived back from
    // its formula.
    EXPECT_EQ(c->fact_formulas[FAKE_KIND_LEVEL_751], fact_formula_level);
    EXPECT_EQ(c->fact_formulas[FAKE_KIND_LINEAR], fact_formula_linear);
    EXPECT_EQ(c->fact_formulas[FAKE_KIND_QUADRATIC], fact_formula_quadratic);
    EXPECT_EQ(c->fact_formulas[FAKE_KIND_CONSTANT], fact_formula_constant);
    EXPECT_EQ(c->fact_formulas[FAKE_KIND_LEVEL_ATTR], fact_formula_level_attr);
    EXPECT_EQ(c->fact_formulas[FAKE_KIND_LEVEL_SQ_ATTR], fact_formula_level_sq_attr);
    EXPECT_EQ(c->fact_formulas[FACT_KIND_ATTR_SCALED], fact_formula_attr_scaled);
    EXPECT_EQ(c->fact_formulas[FACT_KIND_HEALTH_THRESHOLD], fact_formula_health_threshold);
    // No fact uses kind 8, and such a slot holds the zero formula and not a null pointer, so it
    // can be called without a check.
    EXPECT_EQ(c->fact_formulas[8], fact_formula_zero);
    // The reference numbers count from 1 and the array from 0, hence n - 1.
    for (u32 n = 1; n <= 16; n++)
        EXPECT_EQ(c->fact_type_refs[n - 1], fake_fact_type_ref(n)) << n;
    EXPECT_EQ(c->fact_type_refs[FACT_REF_REQUIREMENT_BASE], (u32)FAKE_REQUIREMENT_BASE);
    for (u32 n = 0; n < CATEGORY_REF_COUNT; n++)
        EXPECT_EQ(c->category_refs[n], FAKE_CATEGORY_REF + n + 1) << n;
    EXPECT_EQ(c->class_refs[CLASS_REF_X], (u32)FAKE_CLASS_X);
    EXPECT_EQ(c->class_refs[CLASS_REF_Y], (u32)FAKE_CLASS_Y);
    EXPECT_EQ(c->class_refs[CLASS_REF_CONDITION], (u32)FAKE_CLASS_CONDITION);
    EXPECT_EQ(c->effect_codes[EFFECT_CODE_EXCLUDED_STACKING], (u32)FAKE_EXCLUDED_STACKING);
}

// Kinds from the game beyond the table leave it alone; a modifier of such a
// kind is worth 0.
TEST_F(content_tables_test, a_formula_kind_beyond_the_table_is_worth_nothing)
{
    // The fact goes in before content(), so the install itself meets the kind 500 and has to pass
    // over it without writing outside the table.
    fake_fact f;
    f.kind = 500;
    fake_skill_fact(723, f);
    content();
    fact_modifier m = {};
    m.formula_kind = 500;
    m.value = 3.0f;
    // The value 3 would show through if the lookup fell back to the constant formula; 0 shows that
    // the kind is rejected.
    EXPECT_EQ(fact_formula_of(&g_combat, &m, nullptr, nullptr), 0.0f);
    m.formula_kind = FAKE_KIND_CONSTANT;
    // The same modifier with a known kind gives its value back unchanged, so the unknown kind has
    // not spoiled the table.
    EXPECT_EQ(fact_formula_of(&g_combat, &m, nullptr, nullptr), 3.0f);
}

} // namespace
