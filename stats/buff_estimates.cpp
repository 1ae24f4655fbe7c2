/*
 * Estimates the worth of a buff application from a skill row's facts and the attribute sheets of
 * its source and target. buff_apx_value scales the source's attributes by agent_level_ratio, folds
 * the percentages into one factor, and sums the formula values of the facts that kind_selected
 * accepts. level_scale_attr uses the same ratio for a single attribute, and buff_tick_modifiers
 * applies outgoing and incoming percentages to a value the caller already has. The level table,
 * the null agent and the fact type references come from g_combat.
 */
#include "stats/buff_estimates.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/content_tables.h"
#include "combat/skill_table.h"
#include "stats/attributes.h"
#include "stats/skill_facts.h"

#include <cmath>

static u32 level_index(u32 level)
{
    return level < LEVEL_TABLE_COUNT ? level : LEVEL_TABLE_COUNT - 1;
}

f32 agent_level_ratio(const agent* a)
{
    const f32* table = g_combat.level_table;
    if (!a || !table)
        return 1.0f;
    u32 own = agent_level(a);
    u32 effective = agent_effective_level(a);
    f32 divisor = table[level_index(own)];
    // Tested before dividing; NaN compares unequal to 0, so it needs the isfinite test.
    if (divisor == 0.0f || !std::isfinite(divisor))
        return 1.0f;
    // The smaller level wins, so scaling follows a lowered level but not a raised one: own 80 with
    // effective 50 gives table[50] / table[80], while effective 83 gives 1.
    f32 ratio = table[level_index(effective < own ? effective : own)] / divisor;
    return std::isfinite(ratio) ? ratio : 1.0f;
}

// Goes up one step only, without following a master's own master. A null agent comes back as null.
static agent* master_or_self(agent* a)
{
    agent* master = a ? a->master : nullptr;
    if (master && master != g_combat.null_agent && agent_is_valid(master))
        return master;
    return a;
}

f32 level_scale_attr(agent* a)
{
    agent* who = master_or_self(a);
    f32 effective[ATTRIBUTE_COUNT];
    // Returns before the uninitialised array can be read.
    if (!agent_sheet_read(who, SHEET_EFFECTIVE, effective))
        return 0.0f;
    return roundf(effective[0] * agent_level_ratio(who));
}

// Percentages below -100 count as -100, so a value never turns negative.
#define PERCENT_FLOOR (-100.0f)
#define OUTGOING_TICK_INDEX 17
#define INCOMING_TICK_INDEX 18

// A sheet value of 25 gives 1.25, and -150 is raised to -100 and gives 0.
static f32 percent_factor(agent* a, u32 index)
{
    f32 sheet[ATTRIBUTE_COUNT];
    if (!agent_sheet_read(a, SHEET_EFFECTIVE, sheet))
        return 1.0f;
    return 1.0f + fmaxf(sheet[index], PERCENT_FLOOR) / 100.0f;
}

f32 buff_tick_modifiers(agent* b, agent* c, f32 x)
{
    // Rounded once, after both factors: 10 with 25 and 50 percent is 18.75, so 19; rounding after
    // each factor would give 20.
    return roundf(x * percent_factor(b, OUTGOING_TICK_INDEX) * percent_factor(c, INCOMING_TICK_INDEX));
}

// The synthetic sheet's fields and the class-Z factor's indexes.
#define OUTGOING_BUFF_INDEX 13
#define INCOMING_BUFF_INDEX 15
#define TARGET_FACTOR_INDEX 20
#define SYNTHETIC_ATTR_INDEX 6
#define SYNTHETIC_ONE_INDEX 12
// Buff values count whole 40 ms game ticks; a direct estimate one second.
#define GAME_TICK_MS 40
#define DIRECT_DURATION_MS 1000

// A timed kind of modifier: its slot field must equal the fact type
// reference, with the direct flag as given; moving: 0 any, 1 the target
// moves (or the override is set), 2 it does not (or the override is set).
struct timed_kind {
    u32 ref;
    bool direct;
    u32 moving;
};
static const timed_kind timed_kinds[] = {
    {FACT_REF_28450_2, true, 0},  {FACT_REF_736_1, false, 0},  {FACT_REF_20197_2, false, 1},
    {FACT_REF_19426_2, false, 2}, {FACT_REF_16120_1, true, 0},
};

// The first matching row decides, so a modifier is counted at most once. With the override set,
// the rows with moving 1 and 2 both pass.
static bool kind_selected(combat_context* context, const fact_modifier* m, bool direct, bool override,
                          bool target_moving)
{
    for (const timed_kind& k : timed_kinds) {
        u32 type = context->fact_type_refs[k.ref];
        // The zero test keeps a modifier whose slot is 0 from matching a reference that is 0.
        if (!type || m->slot != type || k.direct != direct)
            continue;
        if (k.moving == 1 && !(override || target_moving))
            continue;
        if (k.moving == 2 && !(override || !target_moving))
            continue;
        return true;
    }
    return false;
}

f32 buff_apx_value(u32 skill_id, u32 duration, agent* source, agent* target, u32 direct, u32 moving)
{
    combat_context* context = &g_combat;
    skill_row* row = skill_row_get(context, skill_id);
    if (!row || row->id != skill_id)
        return BUFF_ESTIMATE_NONE;
    skill_facts_parse(row);
    // The flags are looked at only once the parsed facts are ready.
    if (!skill_facts_ready(row) ||
        !(row->effect_flags[SKILL_FLAG_TIMED_A] || row->effect_flags[SKILL_FLAG_SYNTHETIC_HIT] ||
          row->effect_flags[SKILL_FLAG_STRUCK_BACK]))
        return BUFF_ESTIMATE_NONE;
    bool is_direct = direct != 0;
    u32 d = is_direct ? DIRECT_DURATION_MS : duration;
    agent* s = source && source->effective_sheet ? source : context->null_agent;
    agent* t = target && target->effective_sheet ? target : context->null_agent;
    f32 s_sheet[ATTRIBUTE_COUNT], t_sheet[ATTRIBUTE_COUNT];
    agent_sheet_read(s, SHEET_EFFECTIVE, s_sheet);
    agent_sheet_read(t, SHEET_EFFECTIVE, t_sheet);
    f32 ratio = agent_level_ratio(s);
    f32 m = 1.0f;
    if (skill_row_of_class(context, row, CLASS_REF_CONDITION)) {
        f32 o = fmaxf(s_sheet[OUTGOING_BUFF_INDEX], PERCENT_FLOOR);
        f32 i = fmaxf(t_sheet[INCOMING_BUFF_INDEX], PERCENT_FLOOR);
        f32 z = t_sheet[TARGET_FACTOR_INDEX];
        // A z of 0 counts as 1 instead of wiping out the product: i = 50, z = 0 and o = 20 give
        // 1.5 x 1 x 1.2 = 1.8. Rows outside the class keep m at 1.
        m = (1.0f + i / 100.0f) * (z != 0.0f ? z : 1.0f) * (1.0f + o / 100.0f);
    }
    f32 synthetic[ATTRIBUTE_COUNT] = {};
    synthetic[0] = ratio * s_sheet[0];
    synthetic[SYNTHETIC_ATTR_INDEX] = ratio * s_sheet[SYNTHETIC_ATTR_INDEX];
    synthetic[SYNTHETIC_ONE_INDEX] = 1.0f;
    // Holds a factor such as 1.8, whereas s_sheet holds a percentage at this index.
    synthetic[OUTGOING_BUFF_INDEX] = m;

    // A null target counts as standing still.
    bool target_moving = target && target->moving;
    // The integer division rounds up to whole ticks: 90 ms becomes 3 ticks, or 0.12 seconds, and 0
    // stays 0. A direct estimate gets 25 ticks, exactly 1 second.
    f32 ticks = (f32)((d + GAME_TICK_MS - 1) / GAME_TICK_MS) * GAME_TICK_MS / 1000.0f;
    agent* formula_agent = source ? source : context->null_agent;
    bool found = false;
    f32 sum = 0.0f;
    for (u32 k = 0; k < row->fact_count; k++) {
        const fact_modifier* mod = &row->facts[k];
        if (!fact_mode_applies(context, source, target, mod))
            continue;
        if (kind_selected(context, mod, is_direct, moving != 0, target_moving)) {
            f32 v = fact_formula_of(context, mod, formula_agent, synthetic);
            // Set even for a zero value, so a fact worth nothing yields 0 and not
            // BUFF_ESTIMATE_NONE.
            found = true;
            if (v != 0.0f)
                sum += ticks * v;
        }
        // Ends the walk even when kind_selected refused this modifier, but one that failed the
        // mode test never gets here.
        if (mod->target_flags & FACT_FLAG_STOP)
            break;
    }
    return found ? sum : BUFF_ESTIMATE_NONE;
}
