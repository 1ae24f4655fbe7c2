#include "stats/agent_stats.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/skill_table.h"
#include "runtime/core.h"
#include "runtime/pool.h"

#include <cstring>

// The resurrect skill: its finished, interrupted and reset activations carry
// the time spent resurrecting.
#define SKILL_RESURRECT 1066
// A removal of all its stacks counts only when at least two went.
#define SKILL_MIN_TWO_STACKS 1122
#define MIN_STACKS_COUNTED 2
// Removed from its bearer by the bearer's own action: no cleanse.
#define SKILL_SELF_CONSUMED 720
// Side byte 92 of an event for the agent: 0 or 2 on the acting side.
#define SIDE_ACTING_HOSTILE 0
#define SIDE_ACTING_FRIENDLY 2
// The kind_mask bits of the target's kind start at bit 0, the source's at bit 3.
#define KIND_MASK_SRC_SHIFT 3
#define KIND_MASK_PART_BITS 7

// The state-change kinds the statistics and histories keep (0: ordinary
// events).
static const u8 accounted_kinds[] = {0, KIND_ENTER_COMBAT, KIND_EXIT_COMBAT, KIND_UP, KIND_DEAD,
                                     KIND_DOWN, KIND_SET_CHANGE, KIND_INITIAL_BUFF,
                                     KIND_STACK_ACTIVE, KIND_STACK_RESET, KIND_COMBAT_PULSE};

// The five totals formed from parts by target kind (options 0 to 2), and the
// damage-taken total from parts by source kind (options 3 to 5).
static const u32 totals_by_target[STAT_TOTAL_COUNT] = {STAT_FIELD_CLEANSES, STAT_FIELD_STRIPS,
                                                       STAT_FIELD_DAMAGE_DEALT, STAT_FIELD_BREAKBAR,
                                                       STAT_FIELD_CROWD_CONTROL};
#define EXCLUDE_FIRST_TARGET_OPTION 0
#define EXCLUDE_FIRST_SOURCE_OPTION 3

u64 stat_block_build_stamp(const agent_stat_block* block)
{
    u64 stamp;
    memcpy(&stamp, &block->u[STAT_FIELD_BUILD_STAMP], sizeof stamp);
    return stamp;
}

void stat_block_set_build_stamp(agent_stat_block* block, u64 stamp)
{
    memcpy(&block->u[STAT_FIELD_BUILD_STAMP], &stamp, sizeof stamp);
}

void stat_block_add(agent_stat_block* block, u32 field, f32 amount)
{
    if (field < STAT_FIELD_CUMULATIVE_FIRST || field > STAT_FIELD_TWINNED_LAST)
        return;
    block->f[field] += amount;
    block->f[field + STAT_FIGHT_TWIN] += amount;
}

// Adds amount to each part of total whose kind bit (bit 0 player, 1 NPC, 2
// gadget) is set.
static void add_by_kind(agent_stat_block* block, u32 total, u32 kind_bits, f32 amount)
{
    for (u32 part = 0; part < 3; part++)
        if (kind_bits & (1u << part))
            stat_block_add(block, total + STAT_PART_PLAYER + part, amount);
}

static void stats_clear_from(agent* a, u32 first)
{
    memset(&a->stats.u[first], 0, (STAT_FIELD_LAST + 1 - first) * sizeof(u32));
}

void agent_stats_clear(agent* a)
{
    stats_clear_from(a, STAT_FIELD_CUMULATIVE_FIRST);
}

void agent_stats_clear_fight(agent* a)
{
    stats_clear_from(a, STAT_FIELD_FIGHT_FIRST);
}

static void form_total(agent_stat_block* b, u32 total, const u8* options, u32 first_option)
{
    f32 sum = 0.0f;
    for (u32 part = 0; part < 3; part++)
        if (!options || options[first_option + part] == 0)
            sum += b->f[total + STAT_PART_PLAYER + part];
    b->f[total] = sum;
}

static void totals_form(agent_stat_block* b, const u8* options)
{
    for (u32 half = 0; half < 2; half++) {
        u32 shift = half ? STAT_FIGHT_TWIN : 0;
        for (u32 total : totals_by_target)
            form_total(b, total + shift, options, EXCLUDE_FIRST_TARGET_OPTION);
        form_total(b, STAT_FIELD_DAMAGE_TAKEN + shift, options, EXCLUDE_FIRST_SOURCE_OPTION);
    }
}

void agent_stats_totals(const agent* a, const u8* options, agent_stat_block* out)
{
    *out = a->stats_current ? *a->stats_current : a->stats;
    totals_form(out, options);
}

void agent_stats_totals_form(agent* a, const u8* options)
{
    totals_form(a->stats_current ? a->stats_current : &a->stats, options);
}

const u8* agent_stats_exclude_options(const combat_context* context)
{
    return g_core.settings.exclude + (context->map_wvw ? STAT_EXCLUDE_OPTION_COUNT : 0);
}

void history_kinds_fill(combat_context* context)
{
    if (!context->history_kinds)
        return;
    memset(context->history_kinds, 0, HISTORY_KIND_COUNT);
    for (u8 kind : accounted_kinds)
        context->history_kinds[kind] = 1;
}

i64 event_health_damage(const combat_event* e)
{
    if (e->category == CATEGORY_DIRECT_HIT)
        return (i64)e->value - (i64)e->overstack;
    if (e->category == CATEGORY_BUFF_TICK && !e->shield)
        return e->buff_damage;
    return 0;
}

// An all-stacks removal by the agent: a cleanse or a strip, or neither.
skill_row* removal_counted_row(combat_context* context, const combat_event* e)
{
    skill_row* row = skill_row_get(context, e->skill_id);
    if (!row || row->stacking_kind == context->effect_codes[EFFECT_CODE_EXCLUDED_STACKING])
        return nullptr;
    if (e->skill_id == SKILL_MIN_TWO_STACKS && e->result < MIN_STACKS_COUNTED)
        return nullptr;
    if (e->skill_id == SKILL_SELF_CONSUMED && e->src == e->dst)
        return nullptr;
    if (!e->src || !e->dst)
        return nullptr;
    return row;
}

static void account_removal(combat_context* context, agent_stat_block* block, const combat_event* e)
{
    skill_row* row = removal_counted_row(context, e);
    if (!row)
        return;
    u32 condition = context->class_refs[CLASS_REF_CONDITION];
    u32 boon = context->class_refs[CLASS_REF_BOON];
    if (e->src == e->dst) {
        // A condition removed from oneself is a cleanse on a player, whatever
        // the kinds say.
        if (row->buff_class == condition)
            stat_block_add(block, STAT_FIELD_CLEANSES + STAT_PART_PLAYER, 1.0f);
        return;
    }
    u32 target_kinds = e->kind_mask & KIND_MASK_PART_BITS;
    if (row->buff_class == condition && e->attitude == ATTITUDE_FRIEND)
        add_by_kind(block, STAT_FIELD_CLEANSES, target_kinds, 1.0f);
    else if (row->buff_class == boon && e->attitude == ATTITUDE_FOE)
        add_by_kind(block, STAT_FIELD_STRIPS, target_kinds, 1.0f);
}

// Events that carry no health damage for the agent, dealt by it to another.
static void account_other(agent_stat_block* block, const combat_event* e)
{
    u32 target_kinds = e->kind_mask & KIND_MASK_PART_BITS;
    switch (e->category) {
    case CATEGORY_BREAKBAR:
        // Read signed: a negative amount (a breakbar that recovers) would
        // otherwise add about 4.29e9.
        if (e->value > 0)
            add_by_kind(block, STAT_FIELD_BREAKBAR, target_kinds, (f32)e->value);
        break;
    case CATEGORY_CROWD_CONTROL:
        add_by_kind(block, STAT_FIELD_CROWD_CONTROL, target_kinds, 1.0f);
        break;
    case CATEGORY_DIRECT_HIT:
        if (e->dst_kind != AGENT_KIND_PLAYER)
            break;
        if (e->result == RESULT_KILLED)
            stat_block_add(block, STAT_FIELD_KILLS, 1.0f);
        else if (e->result == RESULT_DOWNED)
            stat_block_add(block, STAT_FIELD_DOWNS, 1.0f);
        break;
    default:
        break;
    }
}

// Appends the accounted copy to the agent's history. While a squad fight
// runs, marked agents stand for the fight target in the copy, so the per-target
// tables gather every part of the encounter under it; with no target set yet
// the agents keep their own serials (0 would make them nobody's).
static void store_event(combat_context* context, agent* a, combat_event* e)
{
    if (!a->events)
        return;
    u64 src = e->src, dst = e->dst;
    if (context->fight_start && context->target_serial) {
        if (e->src_marked)
            e->src = context->target_serial;
        if (e->dst_marked)
            e->dst = context->target_serial;
    }
    pool_add_hot(a->events, e);
    e->src = src;
    e->dst = dst;
}

void agent_account_event(agent* a, combat_event* e)
{
    combat_context* context = &g_combat;
    if (!a || !e)
        return;
    u8 category = e->category;
    bool damage_like = category == CATEGORY_BUFF_TICK || category == CATEGORY_DIRECT_HIT ||
                       category == CATEGORY_BREAKBAR;
    if (e->skip_fight_list)
        return;
    if (!context->map_1154 && !a->in_squad && !damage_like)
        return;
    if (!a->in_combat && !damage_like && a->kind != AGENT_KIND_GADGET)
        return;
    a->last_event_time = e->time;
    agent_stat_block* block = &a->stats;

    // Before the kind filter: resurrects count whatever the kind.
    if (e->skill_id == SKILL_RESURRECT &&
        (e->activation == ACTIVATION_FINISHED || e->activation == ACTIVATION_INTERRUPTED ||
         e->activation == ACTIVATION_RESET)) {
        stat_block_add(block, STAT_FIELD_RESURRECTS, 1.0f);
        // The elapsed time of an activation end; a negative one is no time.
        if (e->value > 0)
            stat_block_add(block, STAT_FIELD_RESURRECT_MS, (f32)e->value);
    }

    if (!context->history_kinds || !context->history_kinds[e->kind])
        return;
    event_orient_for_agent(a, e);
    bool is_src = e->src == a->serial;
    bool is_dst = e->dst == a->serial;

    if (damage_like) {
        if (a->in_combat && !a->fight_has_hits && e->attitude == ATTITUDE_FOE && is_src)
            a->fight_has_hits = 1;
        if (!context->map_wvw || (is_dst && e->src_kind != AGENT_KIND_GADGET))
            a->last_damage = e->time;
        if (a->in_combat && g_core.settings.combattime_from_dmg && e->attitude == ATTITUDE_FOE)
            agent_touch_combat(a);
    }

    i64 damage = event_health_damage(e);
    if (damage && a->in_squad)
        context->last_squad_damage = e->time;

    if (e->all_near) {
        // The side bytes are this agent's only when it takes part; else they
        // are still those of the agent accounted before it.
        u8 side = e->side[SIDE_STAT];
        bool acting = (is_src || is_dst) && (side == SIDE_ACTING_HOSTILE || side == SIDE_ACTING_FRIENDLY);
        if (e->buff_remove == 1 && acting) {
            account_removal(context, block, e);
        } else if (damage && is_src) {
            a->damage_out_total += (f32)damage;
            add_by_kind(block, STAT_FIELD_DAMAGE_DEALT, e->kind_mask & KIND_MASK_PART_BITS,
                        (f32)damage);
        } else if (damage && is_dst) {
            a->damage_in_total += (f32)damage;
            add_by_kind(block, STAT_FIELD_DAMAGE_TAKEN,
                        (e->kind_mask >> KIND_MASK_SRC_SHIFT) & KIND_MASK_PART_BITS, (f32)damage);
        } else if (is_src && e->src != e->dst) {
            account_other(block, e);
        }
    }
    store_event(context, a, e);
}
