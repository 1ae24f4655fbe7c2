/*
 * Estimates attributes in two stages: a base from gear plus species or build, then current values
 * with the facts of buffs added. Results are built in local arrays and go through one publishing
 * function, whose sequence count lets readers copy a sheet without the agent's lock. The second
 * stage starts from the published base, so that has to be built first. Some minions also read
 * their master's published sheets and so depend on when the master was last recomputed.
 */
#include "stats/attributes.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/content_tables.h"
#include "combat/agent_helpers.h"
#include "host/game_calls.h"
#include "host/game_memory.h"
#include "host/game_readers.h"
#include "stats/equipment.h"
#include "stats/skill_facts.h"

#include <cmath>
#include <cstring>

// ---- publishing and reading -------------------------------------------------------

static const attribute_sheet* sheet_of(const agent* a, u32 which)
{
    switch (which) {
    case SHEET_BASE: return a->base_sheet;
    case SHEET_CURRENT: return a->current_sheet;
    case SHEET_EFFECTIVE: return a->effective_sheet;
    default: return nullptr;
    }
}

// A reader that keeps meeting a copy in progress gives the writer the
// processor after this many tries.
#define SHEET_SPINS_BEFORE_YIELD 64

bool agent_sheet_read(const agent* a, u32 which, f32* out)
{
    const attribute_sheet* sheet = a ? sheet_of(a, which) : nullptr;
    if (!sheet) {
        memset(out, 0, ATTRIBUTE_SHEET_BYTES);
        return false;
    }
    for (u32 tries = 0;; tries++) {
        // The acquire load keeps the value reads below from moving ahead of it. An odd count skips
        // the copy.
        u32 before = __atomic_load_n(&a->sheet_sequence, __ATOMIC_ACQUIRE);
        if (!(before & 1)) {
            for (u32 i = 0; i < ATTRIBUTE_COUNT; i++)
                __atomic_load(&sheet->value[i], &out[i], __ATOMIC_RELAXED);
            // Keeps the second read of the count behind the value reads. If it moved from 8 to 9
            // or 10, out may mix old and new values and is copied again.
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if (__atomic_load_n(&a->sheet_sequence, __ATOMIC_RELAXED) == before)
                return true;
        }
        if (tries >= SHEET_SPINS_BEFORE_YIELD)
            SwitchToThread();
        else
            YieldProcessor();
    }
}

static void sheet_store(attribute_sheet* sheet, const f32* values)
{
    if (!sheet || !values)
        return;
    for (u32 i = 0; i < ATTRIBUTE_COUNT; i++)
        __atomic_store(&sheet->value[i], (f32*)&values[i], __ATOMIC_RELAXED);
}

void agent_sheets_publish(agent* a, const f32* base, const f32* current, const f32* effective)
{
    if (!agent_lock(a))
        return;
    // The lock admits one writer at a time, so a relaxed read is enough. One count covers all
    // three sheets, so publishing one makes readers of the others retry too.
    u32 sequence = __atomic_load_n(&a->sheet_sequence, __ATOMIC_RELAXED);
    __atomic_store_n(&a->sheet_sequence, sequence + 1, __ATOMIC_RELAXED);
    // Orders the odd count before the new values, as the release store below orders them before
    // the even count. Without both, a reader could accept a mixed sheet.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    sheet_store(a->base_sheet, base);
    sheet_store(a->current_sheet, current);
    sheet_store(a->effective_sheet, effective);
    __atomic_store_n(&a->sheet_sequence, sequence + 2, __ATOMIC_RELEASE);
    agent_unlock(a);
}

// ---- base sheets ------------------------------------------------------------------------

#define CONTENT_TYPE_SPECIES_DEF 63
#define SPECIES_COEFFICIENTS 6
#define LEVEL_TABLE_ATTRIBUTES 0

// Six f32 of a table; false when it is missing or cannot be read.
static bool coefficients_read(u64 table, f32* out)
{
    return table && game_read_into(table, 0, (f32(*)[SPECIES_COEFFICIENTS])out);
}

static void species_values(agent* a, f32* scratch)
{
    u64 species = game_call_content_def(a->species, CONTENT_TYPE_SPECIES_DEF);
    f32 c[SPECIES_COEFFICIENTS], m[SPECIES_COEFFICIENTS];
    if (!coefficients_read(game_read_ptr80(species), c))
        return;
    bool has_m = coefficients_read(game_read_ptr40(game_read_ptr72(species)), m);
    u32 level = agent_effective_level(a);
    f32 scale = (f32)game_call_level_table(LEVEL_TABLE_ATTRIBUTES, level);
    f32 lv = (f32)level;
    // Rounded before the second table multiplies it: 123.4 with a factor of 1.5 gives 184.5, not
    // 185.1.
    for (u32 i = 0; i < 4; i++)
        scratch[i] = roundf(scale * c[i]);
    // c[4] goes to index 6 and c[5] to 5. The second table adds here: at level 80, c[4] = 10 and
    // m[4] = 5 give 800 + 400 = 1200.
    scratch[6] = lv * c[4];
    scratch[5] = lv * c[5];
    if (a->master == g_combat.null_agent && has_m) {
        for (u32 i = 0; i < 4; i++)
            scratch[i] *= m[i];
        scratch[6] += lv * m[4];
        scratch[5] += lv * m[5];
    }
}

void agent_base_attributes(agent* a)
{
    if (!a)
        return;
    f32 sheet[ATTRIBUTE_COUNT] = {};
    u64 gear = agent_gear_object(a);
    gear_slot_factors(gear, a);
    gear_stats_read(gear, a, sheet);
    // Species values are built apart from the gear, because the second table's factors must not
    // multiply what gear gave.
    f32 scratch[ATTRIBUTE_COUNT] = {};
    species_values(a, scratch);
    for (u32 i = 0; i < ATTRIBUTE_COUNT; i++)
        sheet[i] += scratch[i];
    // Current and effective keep their old values until agent_update_attributes runs.
    agent_sheets_publish(a, sheet, nullptr, nullptr);
}

void agent_player_base_attributes(agent* a, u64 player)
{
    if (!a)
        return;
    f32 sheet[ATTRIBUTE_COUNT] = {};
    u64 gear = agent_gear_object(a);
    gear_slot_factors(gear, a);
    gear_stats_read(gear, a, sheet);
    for (u32 i = ATTRIBUTE_PLAYER_BASE_FIRST; i <= ATTRIBUTE_PLAYER_BASE_LAST; i++)
        sheet[i] += ATTRIBUTE_PLAYER_BASE;
    build_read(game_call_player_build(player), a, sheet);
    agent_sheets_publish(a, sheet, nullptr, nullptr);
}

// ---- current and effective sheets --------------------------------------------------

// Index 11 of the buffs' scratch raises indexes 0 to 8 by that percent of
// their current value.
#define PERCENT_BONUS_INDEX 11
#define PERCENT_BONUS_LAST 8
#define MINION_ATTRIBUTE 6
#define MINION_POWER_HALF 0.5f

static skill_row* effect_row(u64 effect)
{
    u32 id = game_read_effect_skill_id(effect);
    skill_row* row = id ? skill_row_get(&g_combat, id) : nullptr;
    // A row carrying another id is refused, so callers get this skill's facts or none.
    return row && row->id == id ? row : nullptr;
}

// The facts of the agent's buff of a special class (class X with mode 1,
// class Y with mode 2) into array.
static void class_buff_apply(agent* a, u32 class_ref, u64 mode, f32* array, const fact_sheets* sheets)
{
    u32 wanted = g_combat.class_refs[class_ref];
    if (!wanted)
        return;
    u64 effect = game_effect_find_by_class(agent_effect_list(a), wanted);
    skill_row* row = effect ? effect_row(effect) : nullptr;
    if (row)
        skill_facts_apply_sheets(array, row, a, mode, sheets);
}

// What one application of skill 740's facts gives to index 6 for a, times
// the stacks of 740 a carries.
static f32 stack_share(agent* a)
{
    u32 stacks = game_effect_count_by_skill(agent_effect_list(a), ELITE_MINION_STACK_SKILL);
    if (!stacks || ELITE_MINION_STACK_SKILL >= g_combat.skill_count)
        return 0.0f;
    // Starts from zeros, so index 6 then holds the gain of one application alone; 5 stacks at 30
    // each give 150.
    f32 one[ATTRIBUTE_COUNT] = {};
    skill_facts_apply(one, skill_row_get(&g_combat, ELITE_MINION_STACK_SKILL), a, FACT_MODE_ANY);
    return (f32)stacks * one[MINION_ATTRIBUTE];
}

// Minions of an elite-70 master follow the master's sheets: its attribute 6
// without its own stacks of 740 and its class-Y share, divided by 2 (1 with
// trait 2270), plus the minion's own stacks; attribute 0 half the master's
// base plus 1000.
static void elite_minion_apply(agent* a, f32* current)
{
    agent* master = a->master;
    if (!master || master == g_combat.null_agent || master == a || master->elite != ELITE_MINION_MASTER)
        return;
    f32 master_effective[ATTRIBUTE_COUNT], master_base[ATTRIBUTE_COUNT];
    if (!agent_sheet_read(master, SHEET_EFFECTIVE, master_effective) ||
        !agent_sheet_read(master, SHEET_BASE, master_base))
        return;
    f32 d = g_combat.trait_count > ELITE_MINION_TRAIT && agent_has_trait(master, ELITE_MINION_TRAIT) ? 1.0f : 2.0f;
    f32 master_stacks = stack_share(master);
    f32 own_stacks = stack_share(a);
    f32 copy[ATTRIBUTE_COUNT];
    memcpy(copy, master_base, sizeof copy);
    fact_sheets sheets = {nullptr, master_base};
    class_buff_apply(master, CLASS_REF_Y, FACT_MODE_CLASS_Y, copy, &sheets);
    // Class Y facts went into a copy of the base, so the difference is their share alone.
    f32 g = copy[MINION_ATTRIBUTE] - master_base[MINION_ATTRIBUTE];
    // Replaces what the minion's own gear and buffs gave. With a master at 1200 including 200 from
    // stacks, a class Y share of 100 and 50 from own stacks, d = 2 gives 500 + 50 - 50 = 500.
    current[MINION_ATTRIBUTE] = (master_effective[MINION_ATTRIBUTE] - master_stacks) / d + own_stacks - g / d;
    current[0] = master_base[0] * MINION_POWER_HALF + ATTRIBUTE_PLAYER_BASE;
}

void agent_update_attributes(agent* a)
{
    if (!a)
        return;
    f32 base[ATTRIBUTE_COUNT], current[ATTRIBUTE_COUNT], scratch[ATTRIBUTE_COUNT] = {};
    agent_sheet_read(a, SHEET_BASE, base);
    memcpy(current, base, sizeof current);
    // Points at the live array, so the class Y facts are handed values that class X has already
    // changed.
    fact_sheets sheets = {current, base};
    class_buff_apply(a, CLASS_REF_X, FACT_MODE_CLASS_X, current, &sheets);
    class_buff_apply(a, CLASS_REF_Y, FACT_MODE_CLASS_Y, current, &sheets);
    attr_effect_pass pass = {scratch, &sheets};
    agent_for_each_effect(a, effect_cb_add_attributes, &pass);
    // The percentage applies to current before the effects' flat gains: 10 percent, 1000 in
    // current and 50 in scratch end as 1000 + 50 + 100 = 1150.
    f32 percent = scratch[PERCENT_BONUS_INDEX] / 100.0f;
    for (u32 i = 0; i <= PERCENT_BONUS_LAST; i++)
        scratch[i] += current[i] * percent;
    for (u32 i = 0; i < ATTRIBUTE_COUNT; i++)
        current[i] += scratch[i];
    // A minion of a profession-7 master keeps its own current sheet as its
    // effective sheet, like every other agent.
    elite_minion_apply(a, current);
    // The minion rule has to run after the sums and before this call, since it overwrites indexes
    // 0 and 6.
    agent_sheets_publish(a, nullptr, current, current);
}

u32 agent_gear_flags_count(const agent* a)
{
    if (!a)
        return 0;
    u32 n = 0;
    // Adds the flags' values, so the result is a count only while each flag is 0 or 1.
    for (u8 flag : a->gear_flags)
        n += flag;
    return n;
}

bool item_type_in_set(u32 type)
{
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 6:
    case 9:
    case 10:
    case 12: return true;
    default: return false;
    }
}
