/*
 * Carries one combat event at a time from its raw slot to a finished record. On entry src and dst
 * hold agent pointers or plain values; classify replaces the pointers with serials and ids and
 * derives the bytes that later steps test. event_process then runs down and kill credit, the fight
 * target, accounting, the log line, the lists and the extension hand-off in that order, since the
 * last steps overwrite fields the earlier ones need. Both sides' game objects are read once into
 * an event_reads that these steps share. event_process_local takes a shorter course for events
 * about the own agent and its minions. Both end by zeroing the slot and releasing it, after which
 * the event must not be touched.
 */
#include "combat/event_process.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/combat_outputs.h"
#include "combat/effect_callbacks.h"
#include "combat/event_format.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "runtime/slot_ring.h"
#include "runtime/time.h"
#include "stats/agent_stats.h"
#include "stats/attributes.h"
#include "stats/fight_records.h"

#include <climits>
#include <cstring>
#include <ctime>

// Health fractions of the derived bytes and of the last time an agent was
// seen healthy.
#define HEALTHY_FRACTION 0.9f
#define LOW_FRACTION 0.5f
// Damage-taken attributes of the effective sheet: direct hits, buff ticks.
#define ATTR_DIRECT_TAKEN 14
#define ATTR_DIRECT_TAKEN_FACTOR 19
#define ATTR_TICK_TAKEN 15
#define ATTR_TICK_TAKEN_FACTOR 20
// A multiplier at or below this sets dst_reduced.
#define REDUCED_MULTIPLIER 0.9f
// A target of level 1 (a practice target) takes no statistics.
#define LEVEL_PRACTICE 1
// A neutralised removal record in the pending buffs is marked 1 in byte 95.
#define PENDING_NEUTRALISED 1
// Upper bound, before the time left to the next tick is taken off, for the value of a neutralised
// pending record.
#define PENDING_VALUE_CAP_MS 1000
#define KILL_ESTIMATE_MODE 0
// Outsiders are masked for extensions with this id.
#define MASKED_ID 0xFFFF

// The slot pointer travels as the integer argument of the APC. Windows runs the routine on the
// thread it was queued to, while that thread waits alertably.
void CALLBACK event_apc(ULONG_PTR slot)
{
    event_process(&g_combat, (combat_event*)slot);
}

void CALLBACK event_local_apc(ULONG_PTR slot)
{
    event_process_local(&g_combat, (combat_event*)slot);
}

// Must run before classify, which overwrites the pointer in the field with a serial. A side that
// holds a value, or zero, gives the null agent, so callers can read members without a null check.
static agent* side_agent(combat_context* context, u64 field, u8 is_value)
{
    return (is_value || !field) ? context->null_agent : (agent*)field;
}

// A minion counts by its master, so a squad member's minion is on the squad side though its own
// in_squad is not set.
static bool in_squad_side(const agent* a)
{
    return a->in_squad || (a->master && a->master->in_squad);
}

// An NPC or gadget is no outsider by itself; callers test its master separately.
static bool outsider_player(const agent* a)
{
    return a->kind == AGENT_KIND_PLAYER && !a->in_squad;
}

static u16 class_of(const agent* a)
{
    return a->kind == AGENT_KIND_PLAYER ? a->profession : a->species;
}

// Picks the bit that the caller assigned to this kind, so one switch serves both the source and
// the target half of kind_mask. An unlisted kind adds no bit.
static u8 kind_bits(u16 kind, u8 player, u8 npc, u8 gadget)
{
    switch (kind) {
    case AGENT_KIND_PLAYER: return player;
    case AGENT_KIND_NPC: return npc;
    case AGENT_KIND_GADGET: return gadget;
    default: return 0;
    }
}

static u8 marked(const agent* a)
{
    return (a->mark == MARK_TARGET || a->mark == MARK_OTHER || a->is_master_of_target) ? 1 : 0;
}

static f32 max_f32(f32 a, f32 b)
{
    return a > b ? a : b;
}

// The target's damage-taken multiplier for this kind of damage.
static u8 damage_reduced(const agent* target, bool direct)
{
    const attribute_sheet* sheet = target->effective_sheet;
    if (!sheet)
        return 0;
    f32 a = sheet->value[direct ? ATTR_DIRECT_TAKEN : ATTR_TICK_TAKEN];
    f32 b = sheet->value[direct ? ATTR_DIRECT_TAKEN_FACTOR : ATTR_TICK_TAKEN_FACTOR];
    // The percentage is floored at -100 so the multiplier cannot go below zero. A value of -20
    // gives 0.8, which counts as reduced; with a factor of 1.2 it becomes 0.96, which does not.
    f32 multiplier = max_f32(a, -100.0f) / 100.0f + 1.0f;
    // A factor of zero counts as not set; multiplying by it would make the target look immune.
    if (b != 0.0f)
        multiplier *= b;
    return multiplier <= REDUCED_MULTIPLIER ? 1 : 0;
}

// The health fractions of both sides as the classification read them (0
// for the null agent and for prefilled events, which read none).
struct side_health {
    f32 source;
    f32 target;
};

// What one event reads of the game for its two sides and the own agent, each
// read once (combat/agent_readers.h).
struct event_reads {
    // self can point into this same struct, so an event_reads must not be copied or moved once
    // reads_self has run.
    agent_objects source;
    agent_objects target;
    agent_objects self_read; // the own agent's when it is neither side
    agent_objects* self;     // the own agent's, wherever they are; null for none
};

// When an agent acts on itself the first read is copied, so both sides show the same state and the
// game is read once. self stays null until reads_self sets it.
static void reads_begin(event_reads* r, const agent* source, const agent* target)
{
    agent_objects_read(source, &r->source);
    if (target == source)
        r->target = r->source;
    else
        agent_objects_read(target, &r->target);
    r->self = nullptr;
}

// self_agent with the reads of this event: the own agent while its character
// says so, else the null agent.
static agent* reads_self(combat_context* context, event_reads* r, const agent* source, const agent* target)
{
    agent* self = context->self;
    if (!self)
        return context->null_agent;
    // An own agent that is already a side reuses that side's read; a third read is made when it is
    // neither.
    if (self == source) {
        r->self = &r->source;
    } else if (self == target) {
        r->self = &r->target;
    } else {
        agent_objects_read(self, &r->self_read);
        r->self = &r->self_read;
    }
    // self is cleared together with returning the null agent, so a caller may follow r->self only
    // after checking that the returned agent is not the null agent.
    if (!(agent_character_flags_of(r->self) & CHARACTER_FLAG_OWN)) {
        r->self = nullptr;
        return context->null_agent;
    }
    return self;
}

// The category comes first because the reduced byte and the squad byte depend on it. The pointers
// in src and dst are replaced near the end, so source and target must have been taken from the
// event beforehand.
static void classify(combat_context* context, combat_event* e, agent* source, agent* target, agent* self,
                     event_reads* r, side_health* health)
{
    agent* none = context->null_agent;
    e->category = event_category_of(e);
    // Zero is what a prefilled event leaves here, and it is below HEALTHY_FRACTION, so
    // event_process does not refresh high_health_time from such an event.
    health->source = health->target = 0.0f;
    if (!e->prefilled) {
        if (source != none)
            health->source = agent_health_fraction_of(source, &r->source);
        if (target != none)
            health->target = agent_health_fraction_of(target, &r->target);
        e->src_healthy = source != none && health->source >= HEALTHY_FRACTION ? 1 : 0;
        e->dst_low = target != none && health->target <= LOW_FRACTION ? 1 : 0;
        if (target != none && (e->category == CATEGORY_DIRECT_HIT || e->category == CATEGORY_BUFF_TICK))
            e->dst_reduced = damage_reduced(target, e->category == CATEGORY_DIRECT_HIT);
        // Needs the source, the target and the own agent near; credit_history later skips history
        // events without this flag.
        e->all_near = (target->near_self && source->near_self && self->near_self) ? 1 : 0;
        e->flank = agent_facing_angle_of(source, &r->source, target, &r->target);
        e->src_moving = agent_is_moving_of(source, &r->source) ? 1 : 0;
        skill_row_ensure_name(context, e->skill_id, nullptr);
        e->src_kind = source->kind;
        e->dst_kind = target->kind;
        e->src_class = class_of(source);
        e->dst_class = class_of(target);
        e->attitude = agent_attitude_of(source, &r->source, target, &r->target);
        // The acting side of a buff removal is the target, as in event_process. A side that holds
        // a value leaves the byte as it was.
        if (!e->src_is_value && !e->dst_is_value) {
            const agent* acting = e->category == CATEGORY_BUFF_REMOVE ? target : source;
            e->squad_involved = in_squad_side(acting) ? 1 : 0;
        }
        // One bit per side: a player hitting an NPC gives KIND_MASK_SRC_PLAYER together with
        // KIND_MASK_DST_NPC.
        e->kind_mask = (u8)(kind_bits(target->kind, KIND_MASK_DST_PLAYER, KIND_MASK_DST_NPC, KIND_MASK_DST_GADGET) |
                            kind_bits(source->kind, KIND_MASK_SRC_PLAYER, KIND_MASK_SRC_NPC, KIND_MASK_SRC_GADGET));
        if (agent_level_of(target, &r->target) == LEVEL_PRACTICE)
            e->skip_fight_list = 1;
    }
    // From here on src is a serial and no longer a pointer. A side holding a value keeps it, and a
    // missing master is written as id 0.
    if (!e->src_is_value) {
        e->src = source->serial;
        e->src_id = source->id;
        e->src_master_id = source->master ? source->master->id : 0;
    }
    if (!e->dst_is_value) {
        e->dst = target->serial;
        e->dst_id = target->id;
        e->dst_master_id = target->master ? target->master->id : 0;
    }
    e->src_marked = marked(source);
    e->dst_marked = marked(target);
    e->src_subgroup = (u8)source->subgroup;
    e->dst_subgroup = (u8)target->subgroup;
}

// For callers that need just the classification. The own agent is still looked up because all_near
// depends on it; the health fractions are dropped.
void event_classify(combat_context* context, combat_event* e, agent* source, agent* target)
{
    event_reads reads;
    reads_begin(&reads, source, target);
    agent* self = reads_self(context, &reads, source, target);
    side_health health;
    classify(context, e, source, target, self, &reads, &health);
}

// ---- down and kill credit -------------------------------------------------------

// Walks the target's history newest first, back to events older than
// since + 1 ms (and, when stop_at_down, to the hit that downed it), crediting
// each squad source's health damage on the target into field.
static void credit_history(combat_context* context, agent* target, u64 since, bool stop_at_down, u32 field)
{
    pool* history = target->events;
    if (!history)
        return;
    pool_lock(history);
    pool_iter it;
    // Leaving the loop at the first event that is too old relies on the history being in time
    // order. With since at 5000, an event at 5001 still counts and one at 5000 ends the walk.
    for (auto* h = (combat_event*)pool_last(history, &it); h; h = (combat_event*)pool_prev(history, &it)) {
        if (ms_since(since, h->time) < 1)
            break;
        if (stop_at_down && h->category == CATEGORY_DIRECT_HIT && h->result == RESULT_DOWNED)
            break;
        if (h->dst != target->serial || !h->all_near)
            continue;
        i64 amount = event_health_damage(h);
        if (!amount)
            continue;
        // A hit by an agent with a master is looked up by the master's id. The serial must match
        // as well, so an id that now resolves to an agent with another serial earns nothing.
        agent* who = agent_of_id(context, h->actor_master_present ? h->src_master_id : h->src_id);
        if (who != context->null_agent && who->in_squad && who->serial == h->src)
            stat_block_add(&who->stats, field, (f32)amount);
    }
    pool_unlock(history);
}

// The killing blow values the target's pending timed buffs at once.
static void kill_pending_estimates(agent* target)
{
    pool* pending = target->pending_buffs;
    if (!pending)
        return;
    pool* list = context_list_fresh(pending);
    // With 300 ms left to the next tick the cap is 700, so a neutralised record with buff_damage
    // 900 is valued at 700 and one with 400 at 400.
    i32 cap = PENDING_VALUE_CAP_MS - (i32)agent_ms_to_tick(target);
    // Taken blocking: the lock is short, and skipping would lose the values.
    // The records are copied out under it and listed after it is left: two
    // pools' locks are never held at once.
    pool_lock(pending);
    u32 count = pool_count(pending);
    // An empty pool still asks for room for one record, so the request is never for zero bytes.
    // The count was read under the same lock and bounds the copy loop.
    auto* copies = (combat_event*)mem_alloc((size_t)(count ? count : 1) * sizeof(combat_event));
    u32 taken = 0;
    pool_iter it;
    for (auto* r = (combat_event*)pool_last(pending, &it); r && taken < count;
         r = (combat_event*)pool_prev(pending, &it)) {
        combat_event& copy = copies[taken++];
        copy = *r;
        // A neutralised record takes its value from buff_damage and its skill from overstack;
        // other records are copied unchanged.
        if (copy.category == PENDING_NEUTRALISED) {
            copy.value = copy.buff_damage < cap ? copy.buff_damage : cap;
            copy.skill_id = copy.overstack;
        }
        // The originals are blanked once copied, so the same value and skill cannot be taken from
        // them a second time.
        r->value = 0;
        r->skill_id = 0;
    }
    pool_unlock(pending);
    for (u32 i = 0; i < taken; i++)
        pool_add(list, &copies[i]);
    mem_free(copies);
    agent_flush_buff_estimates(target, list, KILL_ESTIMATE_MODE);
    pool_free(list);
}

// Member shares are counted per agent, while the two squad counters rise by at most one per kill.
// If three members carry the squad bits, squad_kills and squad_kill_participations still go up by
// one each.
static void kill_counters(combat_context* context, agent* target)
{
    bool majority_counted = false, share_counted = false;
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = agent_of_id(context, context->instances[slot]);
        if (a == context->null_agent || !a->in_squad || !agent_is_valid(a))
            continue;
        u32 bits = agent_hit_share(target, a);
        if (bits & HIT_SHARE_MINE)
            a->stats.u[STAT_FIELD_KILL_SHARES]++;
        if ((bits & HIT_SHARE_SQUAD_MAJORITY) && !majority_counted) {
            majority_counted = true;
            context->squad_kills++;
        }
        if ((bits & HIT_SHARE_SQUAD) && !share_counted) {
            share_counted = true;
            context->squad_kill_participations++;
        }
    }
}

// Downs credit players only. A kill first settles the pending buffs, for whatever kind of target,
// and then for players adds the kill credit and the counters.
static void down_and_kill(combat_context* context, combat_event* e, skill_row* row, agent* target,
                          const agent_objects* target_objects)
{
    if (e->category != CATEGORY_DIRECT_HIT || target == context->null_agent || !target_objects->valid)
        return;
    if (e->result == RESULT_DOWNED && target->kind == AGENT_KIND_PLAYER) {
        // The window opens when the target was last seen healthy, so damage dealt before that
        // earns no down credit.
        credit_history(context, target, target->high_health_time, false, STAT_FIELD_DOWNS_CONTRIBUTION);
        return;
    }
    if (e->result != RESULT_KILLED)
        return;
    if (row && row->fact_flags[0] &&
        (row->effect_flags[SKILL_FLAG_TIMED_A] || row->effect_flags[SKILL_FLAG_KILL_BOOKKEEPING] ||
         row->effect_flags[SKILL_FLAG_GADGET]))
        kill_pending_estimates(target);
    if (target->kind != AGENT_KIND_PLAYER)
        return;
    // Stops at the downing hit, so kill credit covers damage dealt after the down; without one the
    // walk goes back to enter_time.
    credit_history(context, target, target->enter_time, true, STAT_FIELD_KILLS_CONTRIBUTION);
    kill_counters(context, target);
}

// ---- fight target --------------------------------------------------------------------

static void queue_species_event(combat_context* context, u8 kind, u32 species, agent* target, bool gadget)
{
    combat_event* t = event_state_slot(context, kind, nullptr);
    if (!t)
        return;
    t->src = species;
    if (kind == KIND_FIGHT_TARGET) {
        t->dst = (u64)target;
        t->value = (i32)core_unix_time(&g_core);
        t->buff_damage = (i32)time(nullptr);
        t->flank = gadget ? 1 : 0; // byte 57
    }
    event_queue(context, t);
}

// The target was engaged: every squad member's combat restarts with it.
static void target_engaged_restart(combat_context* context)
{
    // With the setting on and a fight running, members who are not yet in combat are restarted
    // too.
    bool everyone = g_core.settings.combattime_match_squad && context->fight_start;
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = agent_of_id(context, context->instances[slot]);
        if (a == context->null_agent || !a->in_squad || !agent_is_valid(a))
            continue;
        agent_lock(a);
        // The snapshot is tried only for members that qualify, and combat_start moves only if it
        // succeeds. The agent lock spans the snapshot, the new start and the replay of the
        // effects, keeping them one step.
        if ((a->in_combat || everyone) && agent_fight_snapshot(a, 0)) {
            a->combat_start = time_now_ms();
            agent_for_each_effect(a, initial_buff_callback, (void*)(uintptr_t)INITIAL_BUFF_COMBAT);
        }
        agent_unlock(a);
    }
}

// A candidate is a marked agent facing the squad side, as source or as target. It has to be alive,
// outside WvW, and the event must not be older than the fight.
static void fight_target_rule(combat_context* context, combat_event* e, agent* source, agent* target,
                              bool src_side, bool dst_side, const event_reads* r)
{
    // The candidate is found without the lock: it needs none, and most
    // events have none.
    agent* candidate = nullptr;
    const agent_objects* objects = nullptr;
    if (source->mark && dst_side)
        candidate = source, objects = &r->source;
    else if (target->mark && src_side)
        candidate = target, objects = &r->target;
    if (!candidate || candidate == context->null_agent)
        return;
    if (agent_target_state_of(candidate, objects) != LIFE_ALIVE || context->map_wvw)
        return;
    // Taken blocking: a busy lock must not lose the fight target.
    cs_enter(&context->fight_lock);
    if (!context->fight_start || ms_since(context->fight_start, e->time) < 0) {
        cs_leave(&context->fight_lock);
        return;
    }
    bool mark1 = candidate->mark == MARK_TARGET;
    // The first living MARK_TARGET candidate fixes the target, and the state change keeps later
    // ones from replacing it.
    if (context->target_state == TARGET_STATE_NO_TARGET && mark1) {
        context->target_serial = candidate->serial;
        context->target_species = candidate->species;
        // The fallback record gives the log line below a name when the agent has none of its own.
        context->target_record = candidate->name_record ? candidate->name_record : context->default_record;
        context->target_state = TARGET_STATE_SET;
        candidate->target_closed = 0;
        bool gadget = candidate->kind == AGENT_KIND_GADGET;
        queue_species_event(context, KIND_FIGHT_TARGET, context->target_species, candidate, gadget);
        log_add(&g_message_log, LOG_CHANNEL_STATUS, "squad: <c=#%s>combat set to %u:%u (%s)</c>", COLOUR_WARNING,
                (unsigned)context->target_species, gadget ? 1u : 0u, context->target_record->name);
        context->boss_interacted = 1;
    } else if (context->target_state == TARGET_STATE_SET && mark1 && candidate->species != context->target_species &&
               !context->runon_species) {
        // A second marked species keeps the current target and stores that target's species here.
        // Being zero beforehand is the condition, so this happens once until the field is cleared.
        context->runon_species = context->target_species;
    }
    // Requires the squad side to be acting on the candidate. event_process sets engaged before
    // calling this rule, so the very hit that engages the target can pass here.
    bool engage = !context->target_engaged && candidate == target && mark1 && candidate->engaged;
    if (engage)
        context->target_engaged = 1;
    u32 species = context->target_species;
    // The decision and the species are taken under the lock, the work follows after it.
    // target_engaged_restart takes agent locks, which must not nest inside the fight lock.
    cs_leave(&context->fight_lock);
    if (engage) {
        queue_species_event(context, KIND_TARGET_ENGAGED, species, nullptr, false);
        target_engaged_restart(context);
    }
}

// ---- accounting, log line, routing, extensions ------------------------------------------

static void account(combat_context* context, combat_event* e, agent* source, agent* acting, agent* other,
                    const agent_objects* acting_objects, const agent_objects* other_objects)
{
    agent* none = context->null_agent;
    bool removal = e->category == CATEGORY_BUFF_REMOVE;
    u64* actor_field = removal ? &e->dst : &e->src;
    agent* master = acting->master ? acting->master : none;
    if (acting != none && acting_objects->valid) {
        agent_account_event(acting, e);
        u64 character = agent_character(master);
        // When the master is the same character as the other side, it is skipped here because the
        // last block accounts the event to it.
        bool same_character = master != none && character && character == other_objects->character;
        if (master != none && !same_character && agent_is_valid(master)) {
            // With a minion of serial 12 and a master of serial 7, the minion's event carries 12,
            // the master's carries 7, and the field is 12 again afterwards.
            u64 kept = *actor_field;
            *actor_field = master->serial;
            agent_account_event(master, e);
            *actor_field = kept;
        }
    }
    // An agent acting on itself was accounted above; the second test keeps it from being counted
    // twice.
    if (other != none && other != acting && other_objects->valid) {
        // For a minion acting on its own master, the master sees its own serial as the source. The
        // line after the call restores the real one.
        if (master != none && master->id == other->id)
            e->src = master->serial;
        agent_account_event(other, e);
        if (!e->src_is_value)
            e->src = source->serial;
    }
}

static void log_line(combat_context* context, combat_event* e, agent* source, agent* target, agent* acting,
                     agent* other, agent* self, agent_objects* acting_objects, agent_objects* other_objects,
                     const event_reads* r)
{
    // The area channel is used for each line; the self channel is added when the own agent or one
    // of its minions is a side.
    u32 channels[2] = {LOG_CHANNEL_AREA, LOG_CHANNEL_AREA_SELF};
    u32 count = 1;
    if (self != context->null_agent && r->self->valid &&
        (source == self || target == self || source->master == self || target->master == self))
        count = 2;
    // A line that no ring and no file would keep is not made.
    if (!log_keeps(&g_message_log, channels[0]) && (count < 2 || !log_keeps(&g_message_log, channels[1])))
        return;
    char text[EVENT_LINE_BYTES];
    u32 length = event_format_area_line(context, e, acting, other, agent_attitude_code_of(acting, acting_objects),
                                        agent_attitude_code_of(other, other_objects), text, sizeof text, 1);
    if (!length)
        return;
    log_add_text_channels(&g_message_log, channels, count, text, length, e->category);
}

// Players outside the squad are not named to extensions.
static void mask_outsiders(combat_event* e, const agent* source, const agent* target)
{
    if (!e->src_is_value) {
        if (outsider_player(source)) {
            e->src = e->src_class;
            e->src_id = MASKED_ID;
        } else if (source->master && outsider_player(source->master)) {
            e->src_master_id = 0;
        }
    }
    if (!e->dst_is_value) {
        if (outsider_player(target)) {
            e->dst = e->dst_class;
            e->dst_id = MASKED_ID;
        } else if (target->master && outsider_player(target->master)) {
            e->dst_master_id = 0;
        }
    }
}

// The fight, fight-log and map-log lists take the event as it is; an event
// held back from extensions (hold) joins the held list masked, under the same
// hold of the fight lock. Every list makes its blocks ready ahead
// (pool_add_hot), so this thread takes no page faults on them.
static void route(combat_context* context, combat_event* e, bool involved, bool outsider, bool hold,
                  const agent* source, const agent* target)
{
    // An event without squad involvement stays out of the fight list. It also stays out of the
    // logs, except on map_1154 when no outside player takes part.
    if (!involved) {
        e->skip_fight_list = 1;
        if (!(context->map_1154 && !outsider))
            e->skip_log = 1;
    }
    cs_enter(&context->fight_lock);
    if (context->fight_start && ms_since(context->fight_start, e->time) >= 0) {
        if (!e->skip_fight_list)
            pool_add_hot(context->fight_events, e);
        // log_if_agent_row overrides skip_log for the fight log alone; the map log below still
        // honours skip_log.
        if (!e->skip_log || e->log_if_agent_row)
            pool_add_hot(context->log_events, e);
    }
    if (context->map_log_start && !e->skip_log && !e->skip_map_log)
        pool_add_hot(context->map_events, e);
    if (hold) {
        mask_outsiders(e, source, target);
        pool_add_hot(context->deferred, e);
    }
    cs_leave(&context->fight_lock);
}

// The hand-off of an event that is not held back.
static void to_extensions(combat_context* context, combat_event* e, agent* source, agent* target)
{
    mask_outsiders(e, source, target);
    agent* none = context->null_agent;
    // Extensions get a null pointer where the code here uses the null agent.
    agent* s = source != none ? source : nullptr;
    agent* t = target != none ? target : nullptr;
    combat_output_event(context, e, s, t);
    if (e->local_feed)
        combat_output_event_local(context, e, s, t);
}

// The order of the steps is fixed by what they overwrite: pointers are read before classify,
// credit comes before high_health_time is refreshed, and masking comes last.
void event_process(combat_context* context, combat_event* e)
{
    agent* none = context->null_agent;
    skill_row* row = skill_row_get(context, e->skill_id);
    agent* source = side_agent(context, e->src, e->src_is_value);
    agent* target = side_agent(context, e->dst, e->dst_is_value);
    agent* source_master = source->master ? source->master : none;
    agent* target_master = target->master ? target->master : none;

    bool src_side = in_squad_side(source);
    bool dst_side = in_squad_side(target);
    // Wider than the two squad sides: squad_relevant alone lets an event reach the lists and the
    // extensions, but not the log line.
    bool involved = src_side || dst_side || e->squad_relevant;
    bool outsider = outsider_player(source) || outsider_player(target) || outsider_player(source_master) ||
                    outsider_player(target_master);
    if (src_side && dst_side && row)
        row->squad_pair = 1;

    event_reads reads;
    reads_begin(&reads, source, target);
    agent* self = reads_self(context, &reads, source, target);
    side_health health;
    classify(context, e, source, target, self, &reads, &health);

    // Exactly one side must belong to the squad, so hits within the squad or between outsiders
    // engage nobody. This precedes fight_target_rule, which reads the flag.
    if (e->category == CATEGORY_DIRECT_HIT && e->value > 0 && src_side != dst_side) {
        agent* outside = src_side ? target : source;
        if (outside != none)
            mem_store_changed(&outside->engaged, (u8)1);
    }
    if (e->category != CATEGORY_STATE_CHANGE) {
        if (src_side && target != none)
            mem_store_changed(&target->squad_fight, context->fight_start);
        if (dst_side && source != none)
            mem_store_changed(&source->squad_fight, context->fight_start);
    }
    // Runs before high_health_time is refreshed. If the target still read as healthy, refreshing
    // first would open the down window at this very event and credit_history would stop at once.
    down_and_kill(context, e, row, target, &reads.target);
    if (e->category == CATEGORY_BUFF_TICK || e->category == CATEGORY_DIRECT_HIT) {
        if (source != none && health.source >= HEALTHY_FRACTION)
            source->high_health_time = e->time;
        if (target != none && health.target >= HEALTHY_FRACTION)
            target->high_health_time = e->time;
    }
    fight_target_rule(context, e, source, target, src_side, dst_side, &reads);

    // The target is the actor of a buff removal, so the roles swap here. Agents and their reads
    // must swap together, or one agent would be judged by the other's state.
    bool removal = e->category == CATEGORY_BUFF_REMOVE;
    agent* acting = removal ? target : source;
    agent* other = removal ? source : target;
    agent_objects* acting_objects = removal ? &reads.target : &reads.source;
    agent_objects* other_objects = removal ? &reads.source : &reads.target;
    // Written before the event is accounted and listed, because credit_history picks between the
    // master and the source id by this flag in recorded events.
    if (acting->master && acting->master != none) {
        e->actor_master_present = 1;
        e->actor_master = acting->master->serial;
    }
    if (other->master && other->master != none) {
        e->other_master_present = 1;
        e->other_master = other->master->serial;
    }
    account(context, e, source, acting, other, acting_objects, other_objects);

    if (g_core.log_all_area_events || src_side || dst_side)
        log_line(context, e, source, target, acting, other, self, acting_objects, other_objects, &reads);
    bool extensions = involved && g_core.extensions.ext_combat_callbacks && !e->skip_extensions && !context->map_simoff &&
                      !context->map_missing;
    // A deferred event is masked and held inside route; the branch below hands over those that are
    // not deferred, so an event takes one of the two ways.
    route(context, e, involved, outsider, extensions && e->defer, source, target);
    if (e->kind == KIND_EXTENSION_SKILL_EVENT)
        skill_row_ensure_name(context, e->skill_id, nullptr);
    if (extensions && !e->defer)
        to_extensions(context, e, source, target);

    // Zeroed before the release, since a producer may fill the slot again as soon as it is back in
    // the ring.
    memset(e, 0, sizeof *e);
    slot_ring_release(context->area_ring, e);
}

// ---- local events -----------------------------------------------------------------------

static i32 abs_i32(i32 v)
{
    // The absolute value of INT_MIN does not exist; the largest one stands in.
    if (v == INT_MIN)
        return INT_MAX;
    return v < 0 ? -v : v;
}

void event_process_local(combat_context* context, combat_event* e)
{
    agent* none = context->null_agent;
    e->time = time_now_ms();
    // Both fields are taken as agent pointers whatever the value flags say; zero gives the null
    // agent.
    agent* source = side_agent(context, e->src, 0);
    agent* target = side_agent(context, e->dst, 0);
    // Only an event about the tracked own agent (or its minions) goes on; the
    // game objects are read once, the own agent's character flags with them.
    agent* tracked = context->self;
    bool related = tracked && tracked != none &&
                   (source == tracked || target == tracked || source->master == tracked || target->master == tracked);
    event_reads reads;
    agent* self = none;
    if (related) {
        reads_begin(&reads, source, target);
        self = reads_self(context, &reads, source, target);
    }
    if (self != none) {
        side_health health;
        classify(context, e, source, target, self, &reads, &health);
        // classify must have run first, because the next line replaces its category with the local
        // one. offcycle here tells whether the target was downed.
        e->offcycle = agent_life_state_of(&reads.target) == LIFE_DOWNED ? 1 : 0;
        e->category = event_local_category_of(e);
        // A minion's event is accounted under the own agent's serial; the real serials return
        // before the extensions see the event.
        if (source->master == self)
            e->src = self->serial;
        if (target->master == self)
            e->dst = self->serial;

        // Accounting works on magnitudes, while the log line and the extensions get the signed
        // amounts. A value of -1250 is accounted as 1250 and then put back to -1250.
        i32 value = e->value, buff_damage = e->buff_damage;
        u32 overstack = e->overstack;
        e->value = abs_i32(value);
        e->buff_damage = abs_i32(buff_damage);
        e->overstack = (u32)abs_i32((i32)overstack);
        if ((e->category == CATEGORY_LOCAL_BUFF_HIT || e->category == CATEGORY_LOCAL_HIT) && e->attitude != 0)
            e->skip_fight_list = 1;
        // Results past the ordinary ones are accounted with zero amounts, so they add no damage;
        // the saved amounts still appear in the log line.
        if (e->result > RESULT_ORDINARY_LAST)
            e->value = e->buff_damage = 0, e->overstack = 0;
        if (context->local_agent)
            agent_account_event(context->local_agent, e);
        e->value = value;
        e->buff_damage = buff_damage;
        e->overstack = overstack;

        if (log_keeps(&g_message_log, LOG_CHANNEL_LOCAL)) {
            char text[EVENT_LINE_BYTES];
            u32 length = event_format_local_line_coded(context, e, source, target,
                                                       agent_attitude_code_of(source, &reads.source),
                                                       agent_attitude_code_of(target, &reads.target), text,
                                                       sizeof text);
            if (length)
                log_add_text_length(&g_message_log, LOG_CHANNEL_LOCAL, text, length, LOG_CATEGORY_NONE);
        }

        // Undoes the minion substitution above, so the hand-off names the agents that really took
        // part. A target side holding a value is left alone.
        e->src = source->serial;
        if (!e->dst_is_value)
            e->dst = target->serial;
        if (g_core.extensions.ext_combat_callbacks && !context->map_simoff)
            combat_output_event_local(context, e, source, target);
    }
    // Unrelated events come here directly, so their slots go back to the local ring too.
    memset(e, 0, sizeof *e);
    slot_ring_release(context->local_ring, e);
}
