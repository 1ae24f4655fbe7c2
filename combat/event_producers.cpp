/*
 * Turns captured hits, buffs, casts, state changes and combat text into filled combat_event slots.
 * An area producer takes a slot through event_slot or event_state_slot, fills it, and event_queue
 * stamps it and hands it to queue_fn; event_local_emit does the same on the local ring without the
 * stamp. Hits and buff changes also update the agents on the way: the last target, buff bits,
 * effect flags and pending tick records, which later producers read back. Some producers call
 * others, so one fact can queue several events, and the order of those calls is the order in which
 * the worker thread sees them.
 */
#include "combat/event_producers.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/effect_callbacks.h"
#include "combat/event_process.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "host/guard.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/slot_ring.h"
#include "runtime/time.h"
#include "runtime/worker_threads.h"
#include "stats/agent_stats.h"
#include "stats/fight_records.h"
#include "stats/skill_facts.h"

#include <cmath>
#include <cstring>

// A strike's procs and struck-back effects flush their records with these
// estimate modes.
#define FLUSH_MODE_PROC 3
#define FLUSH_MODE_STRUCK_BACK 4
// An agent tick comes once per game second: 25 game ticks.
#define AGENT_TICK_TICKS 25
// The profession whose down with buff 5620 is not a real down.
#define PROFESSION_SPECIAL_DOWN 6
#define BUFF_SPECIAL_DOWN 5620
// Placed-effect orientation is stored as i16 thousandths.
#define ORIENTATION_LIMIT 32.767f
#define ORIENTATION_SCALE 1000.0f
// Fields of the marker object and of its definition.
#define MARKER_DEFINITION 48
#define MARKER_DEF_ID 20
#define MARKER_DEF_FLAG 62

// Indexes of the reference categories and classes that give effect flags
// (combat_context.h lists them in order).
static const u32 category_flag_refs[] = {2, 3, 8, 9, 10}; // skills 27737, 31413, 72113, 72110, 72118

// ---- queueing -------------------------------------------------------------------

// Posted, not queued: the game's thread makes no system call, and the
// worker thread picks the event up within its period.
static u32 event_queue_apc(PAPCFUNC routine, combat_event* e)
{
    return apc_post(routine, (ULONG_PTR)e);
}

// The one route by which both rings reach the worker thread, so replacing it redirects area and
// local events alike.
static event_queue_fn queue_fn = event_queue_apc;

void event_set_queue(event_queue_fn queue)
{
    queue_fn = queue ? queue : event_queue_apc;
}

u32 event_drain_wait()
{
    return apc_drain_wait(EVENT_DRAIN_TIMEOUT_MS);
}

combat_event* event_slot(combat_context* context)
{
    if (!context->area_ring)
        return nullptr;
    return (combat_event*)slot_ring_next(context->area_ring);
}

// Takes the slot's own ring because a slot must go back to the ring it came from. On success the
// slot belongs to the queued routine, and on failure to the ring again, so callers must not touch
// e after either outcome.
static u32 queue_or_release(slot_ring* ring, PAPCFUNC routine, combat_event* e)
{
    if (queue_fn(routine, e))
        return 1;
    // Nobody would ever release a slot that was not queued.
    memset(e, 0, sizeof *e);
    // The zeroing has to come before the release: producers fill only the fields they need and
    // rely on the rest being 0, and after the release another producer may already hold the slot.
    slot_ring_release(ring, e);
    return 0;
}

u32 event_queue(combat_context* context, combat_event* e)
{
    // Stamped here and not when the slot is taken, because a producer may queue other events while
    // it holds its own slot. event_direct does so through its procs, and a stamp taken early would
    // place the hit before them in time but after them in the queue.
    e->time = time_now_ms();
    return queue_or_release(context->area_ring, event_apc, e);
}

u32 event_queue_local(combat_context* context, combat_event* e)
{
    return queue_or_release(context->local_ring, event_local_apc, e);
}

static agent* or_null(combat_context* context, agent* a)
{
    return a ? a : context->null_agent;
}

combat_event* event_state_slot(combat_context* context, u8 kind, agent* a)
{
    combat_event* e = event_slot(context);
    if (!e)
        return nullptr;
    e->kind = kind;
    // The routes must be set before src is written: they decide src_is_value, and a kind whose src
    // is a plain value must not get an agent address there.
    event_set_routes(e, event_kind_routes(kind));
    if (!e->src_is_value)
        e->src = (u64)or_null(context, a);
    return e;
}

// ---- shared helpers ---------------------------------------------------------------

void effect_flags_add_row(combat_context* context, const skill_row* row, u8* flags)
{
    // Flags are only ever or-ed in, so this can add a row's flags but not withdraw them. A removal
    // therefore collects a fresh set from the agent's effects and overwrites the old one; see
    // event_buff_remove.
    flags[AGENT_FLAG_TIMED_A] |= row->effect_flags[SKILL_FLAG_TIMED_A];
    flags[AGENT_FLAG_SYNTHETIC_HIT] |= row->effect_flags[SKILL_FLAG_SYNTHETIC_HIT];
    flags[AGENT_FLAG_TIMED_B] |= row->effect_flags[SKILL_FLAG_TIMED_B];
    flags[AGENT_FLAG_IMMUNE_A] |= row->effect_flags[SKILL_FLAG_IMMUNITY];
    // Relies on the five agent flags from AGENT_FLAG_IMMUNE_B onward being consecutive and in the
    // order of category_flag_refs. With i = 0 the flag IMMUNE_B compares with category_refs[2],
    // with i = 4 the flag IMMUNE_B + 4 compares with category_refs[10]. Reordering either side
    // silently assigns the wrong flags.
    for (u32 i = 0; i < sizeof category_flag_refs / sizeof category_flag_refs[0]; i++)
        flags[AGENT_FLAG_IMMUNE_B + i] |= row->buff_category == context->category_refs[category_flag_refs[i]];
    flags[AGENT_FLAG_CLASS_BOON] |= row->buff_class == context->class_refs[CLASS_REF_BOON];
    flags[AGENT_FLAG_CLASS_CONDITION] |= row->buff_class == context->class_refs[CLASS_REF_CONDITION];
}

static bool agent_immune(const agent* a)
{
    return a->effect_flags[AGENT_FLAG_IMMUNE_A] || a->effect_flags[AGENT_FLAG_IMMUNE_B];
}

static bool agent_downed(const agent* a)
{
    return agent_life_state(a) == LIFE_DOWNED;
}

// The buff flag of the skill's game definition: the parsed fact flag once
// the facts are read, else the definition itself.
static u8 skill_is_buff(const skill_row* row)
{
    // A missing row, or a row with neither facts nor a definition, counts as not a buff.
    if (!row)
        return 0;
    if (skill_facts_ready(row))
        return row->fact_flags[0] ? 1 : 0;
    return row->definition && game_read_u16_88(row->definition) ? 1 : 0;
}

// Held back from extensions until the fight ends, unless the buff is a
// condition or a squad pair whose facts allow it at once.
static u8 buff_defer(combat_context* context, const skill_row* row)
{
    if (row->buff_class == context->class_refs[CLASS_REF_CONDITION])
        return 0;
    // Both conditions are needed for immediate delivery: a row with fact_flags[1] but no
    // squad_pair is still deferred.
    return (row->fact_flags[1] && row->squad_pair) ? 0 : 1;
}

static u32 clamp_duration(u32 duration)
{
    // A duration of 0 becomes 1, so a real application never reports 0. The upper bound keeps the
    // later cast to i32 positive: 0xFFFFFFFF becomes 0x7FFFFFFF instead of -1.
    if (duration == 0)
        return 1;
    return duration > BUFF_DURATION_MAX ? BUFF_DURATION_MAX : duration;
}

static u64 effect_by_stack(const agent* a, u32 stack_id)
{
    return game_effect_find_by_key(agent_effect_list(a), stack_id);
}

// ---- direct hits -------------------------------------------------------------------

// One side's walk of a strike: the carrier's effects against the other side,
// then the records the walk made flushed with mode.
static void strike_walk(agent* carrier, agent* other, agent_effect_filter wanted, agent_effect_callback callback,
                        u32 mode)
{
    // records starts null and stays so when the walk recorded nothing, which skips the flush. When
    // there is a pool, this function owns it after the walk and must flush it before freeing it.
    proc_state state = {other, nullptr};
    agent_for_each_effect_where(carrier, wanted, callback, &state);
    if (state.records) {
        agent_flush_buff_estimates(carrier, state.records, mode);
        pool_free(state.records);
    }
}

static void direct_hit_procs(skill_row* row, agent* source, agent* target, combat_event* e)
{
    // The skill's handler gets the event while it is still unqueued, so anything it writes there
    // goes out with the hit. It runs ahead of the immunity tests, which hold back only the effect
    // walks.
    if (row && row->handlers[SKILL_HANDLER_DIRECT_HIT])
        ((skill_hit_handler)row->handlers[SKILL_HANDLER_DIRECT_HIT])(source, target, e);
    if (!agent_immune(target))
        strike_walk(source, target, proc_wanted, proc_callback, FLUSH_MODE_PROC);
    // The walk itself ends at once for a target that is no longer valid.
    if ((target->kind == AGENT_KIND_NPC || target->kind == AGENT_KIND_PLAYER) && !agent_immune(source))
        strike_walk(target, source, struck_back_wanted, struck_back_callback, FLUSH_MODE_STRUCK_BACK);
}

u32 event_direct(combat_context* context, agent* source, agent* target, u32 skill_id, i32 amount,
                 i32 barrier, u8 result)
{
    if (skill_id == 0)
        return 0;
    // From here on neither agent is null, which the field reads below and in direct_hit_procs
    // depend on.
    source = or_null(context, source);
    target = or_null(context, target);
    combat_event* e = event_slot(context);
    if (!e)
        return 0;
    e->src = (u64)source;
    e->dst = (u64)target;
    // Added as unsigned because signed overflow is undefined in C++; an oversized sum wraps
    // instead. An amount of 900 with 100 barrier gives value 1000 and overstack 100.
    e->value = (i32)((u32)amount + (u32)barrier);
    e->overstack = (u32)barrier;
    e->result = result;
    e->skill_id = skill_id;
    skill_row* row = skill_row_get(context, skill_id);
    e->skill_is_buff = skill_is_buff(row);
    e->shield = barrier != 0 ? 1 : 0;
    e->offcycle = agent_downed(target) ? 1 : 0;
    // The null agent is shared, so a hit without a source must not leave a last target on it.
    // event_buff_remove later reads last_target_id to choose whom a removal handler's damage lands
    // on.
    if (source != context->null_agent) {
        mem_store_changed(&source->last_target_id, target->id);
        mem_store_changed(&source->last_hit_result1, (u8)(result == RESULT_CRIT ? 1 : 0));
    }
    // The procs run before this hit is queued, so the events they queue precede it. The slot is
    // already held meanwhile, and its fields are filled so that the skill's handler sees the
    // complete hit.
    if (result <= RESULT_ORDINARY_LAST && agent_is_valid(source))
        direct_hit_procs(row, source, target, e);
    if (result == RESULT_BREAKBAR) {
        u16 recorded = target->recorded_attacker_id;
        // A self-dealt breakbar hit keeps the recorded id, so several in a row are credited to the
        // same agent. A breakbar hit from anyone else clears it, which stops an old record from
        // claiming later self-dealt hits. With source 7, target 7 and recorded 12, src becomes
        // agent 12.
        if (source == target && recorded) {
            e->src = (u64)agent_lookup(context, game_call_agent_by_id(recorded));
        } else if (target != context->null_agent) {
            target->recorded_attacker_id = 0;
        }
    }
    return event_queue(context, e);
}

// ---- buffs ---------------------------------------------------------------------------

// Mode 0 on a valid agent: the row's flags, the buff bit and the pending
// timed strike (effect is the game effect of the stack, 0 when not found).
static void buff_apply_bookkeeping(combat_context* context, agent* source, agent* a, skill_row* row,
                                   u32 skill_id, u64 effect, u32 duration)
{
    effect_flags_add_row(context, row, a->effect_flags);
    agent_set_buff(a, skill_id, true);
    bool timed_a = row->effect_flags[SKILL_FLAG_TIMED_A] != 0;
    // The tick time is set only when no strike is pending, so a second timed buff joins the
    // running one-second rhythm instead of pushing the next tick back.
    if (!a->strikes_pending && (timed_a || row->effect_flags[SKILL_FLAG_TIMED_B])) {
        a->strikes_pending = 1;
        a->next_tick = core_game_tick(&g_core) + AGENT_TICK_TICKS;
    }
    if (timed_a) {
        u32 to_tick = agent_ms_to_tick(a);
        // Splits the duration at the next agent tick: the part before it becomes a tick record,
        // the rest is written into the game effect. With 300 ms to the tick and a duration of
        // 1000, 300 is recorded and 700 written; with 800 ms and a duration of 500, 500 is
        // recorded and 0 written. Taking the smaller value keeps the unsigned subtraction from
        // wrapping.
        u32 first = to_tick < duration ? to_tick : duration;
        event_buff_tick_record(context, source, a, skill_id, (i32)first, a->pending_buffs);
        if (effect)
            game_write_u32_12(effect, duration - first);
    }
}

u32 event_buff_apply(combat_context* context, agent* source, agent* a, u32 skill_id, u32 stack_id,
                     u32 duration, u32 active, u32 mode)
{
    a = or_null(context, a);
    source = or_null(context, source);
    duration = clamp_duration(duration);
    // Marked even when no event comes out below, since the agent's buffs have changed whether or
    // not the change can be reported.
    a->attributes_dirty = 1;
    skill_row* row = skill_row_ensure_name(context, skill_id, nullptr);
    // The slot is taken only once the row is known, so an unknown skill does not use up a slot
    // that would never be queued. The row is dereferenced freely from here on.
    combat_event* e = row ? event_slot(context) : nullptr;
    if (!e)
        return 0;
    e->src = (u64)source;
    e->dst = (u64)a;
    e->skill_id = skill_id;
    e->stack_id = stack_id;
    e->value = (i32)duration;
    e->shield = active ? 1 : 0;
    e->buff = 1;
    // Initial buffs describe stacks the agent already carries, so they skip the bookkeeping: no
    // buff bit, effect flags or tick record come from them here.
    if (mode == 1 || mode == 2) {
        e->kind = KIND_INITIAL_BUFF;
        e->buff = KIND_INITIAL_BUFF;
        e->buff_damage = (i32)game_read_effect_duration(effect_by_stack(a, stack_id));
        event_set_routes(e, event_initial_buff_routes(mode));
    } else {
        if (row->max_stacks) {
            stack_count_state count = {skill_id, stack_id, 0, BUFF_DURATION_MAX};
            agent_for_each_effect(a, stack_count_callback, &count);
            // Names the duration at stake when the stacks are full. With max_stacks 5, a count of
            // 5 gives the shortest duration found, and a count of 4 gives 0.
            e->overstack = count.count >= row->max_stacks ? count.shortest : 0;
        }
        if (agent_is_valid(a)) {
            u64 effect = row->effect_flags[SKILL_FLAG_TIMED_A] ? effect_by_stack(a, stack_id) : 0;
            buff_apply_bookkeeping(context, source, a, row, skill_id, effect, duration);
        }
    }
    e->defer = buff_defer(context, row);
    u32 queued = event_queue(context, e);
    // Queued after the application so that the buff comes first. The result then reflects the hit
    // alone, which replaces the result of the buff event.
    if (mode == BUFF_APPLY_NORMAL && row->effect_flags[SKILL_FLAG_CROWD_CONTROL] && !agent_breakbar_object(a))
        queued = event_direct(context, source, a, SKILL_CROWD_CONTROL_HIT, 0, 0, RESULT_CROWD_CONTROL);
    return queued;
}

// Pending buff records of the skill stop counting: their amount (and skill)
// is kept aside only when nobody valid removed the buff, so that a killing
// blow can still value them.
static void pending_buffs_neutralise(agent* a, u32 skill_id, bool remover_valid)
{
    pool* pending = a->pending_buffs;
    if (!pending)
        return;
    // The lock is held over the whole walk because the records are rewritten in place, not
    // removed, and the iterator must not meet a list that changes under it.
    pool_lock(pending);
    pool_iter it;
    for (auto* r = (combat_event*)pool_first(pending, &it); r; r = (combat_event*)pool_next(pending, &it)) {
        if (r->skill_id != skill_id)
            continue;
        if (!remover_valid) {
            // The copies must be made before the two fields are cleared. A record of 250 for skill
            // 900 ends with buff_damage 250, overstack 900, value 0 and skill_id 0. The cleared
            // skill_id also keeps a second removal from matching the record and overwriting the
            // kept amount with 0.
            r->buff_damage = r->value;
            r->overstack = r->skill_id;
            r->category = 1; // byte 95: a neutralised removal
        }
        r->value = 0;
        r->skill_id = 0;
    }
    pool_unlock(pending);
}

u32 event_buff_remove(combat_context* context, agent* a, agent* remover, u32 skill_id, u32 stack_id,
                      u32 type, u64 effect)
{
    if (!a || !agent_is_valid(a))
        return 0;
    remover = or_null(context, remover);
    skill_row* row = skill_row_get(context, skill_id);
    if (!row)
        return 0;
    removal_gather_state gather = {};
    // Only a full removal touches the buff bit, flags and pending records; the other types take
    // single stacks and leave all three as they are.
    if (type == BUFF_REMOVE_ALL) {
        gather.context = context;
        gather.skill_id = skill_id;
        agent_for_each_effect(a, removal_gather_callback, &gather);
        // Replaces the whole flag set with the one gathered from the agent's effects, because
        // effect_flags_add_row can only set flags. This is what lets a flag drop once nothing in
        // the gathered set gives it.
        memcpy(a->effect_flags, gather.flags, sizeof a->effect_flags);
        agent_set_buff(a, skill_id, false);
        if (row->effect_flags[SKILL_FLAG_TIMED_A])
            pending_buffs_neutralise(a, skill_id, agent_is_valid(remover));
    }
    a->attributes_dirty = 1;
    combat_event* e = event_slot(context);
    if (!e)
        return 0;
    e->src = (u64)a;
    if (agent_is_valid(remover))
        e->dst = (u64)remover;
    else
        e->dst_is_value = 1;
    // With no valid remover, dst stays 0 and dst_is_value keeps that 0 from being taken for an
    // agent address.
    e->skill_id = skill_id;
    e->stack_id = stack_id;
    e->buff = 1;
    e->buff_remove = (u8)type;
    if (type == BUFF_REMOVE_ALL) {
        e->value = (i32)gather.sum;
        e->buff_damage = (i32)gather.longest;
        // The count has to fit in one byte, so 300 stacks are reported as 255 instead of wrapping
        // to 44.
        e->result = (u8)(gather.count > 255 ? 255 : gather.count);
    } else {
        u32 remaining = game_read_effect_remaining(effect, 0);
        e->value = e->buff_damage = (i32)remaining;
        e->shield = effect_is_active(effect) ? 1 : 0;
    }
    e->defer = buff_defer(context, row);
    u32 queued = event_queue(context, e);

    auto removal = (skill_value_handler)row->handlers[SKILL_HANDLER_REMOVAL];
    u64 first = type == BUFF_REMOVE_ALL ? gather.first_effect : effect;
    // Runs after the removal was queued, so any damage it causes follows the removal. Partial
    // removals are left out, as otherwise each stack of a full removal could trigger the handler
    // on top of the full removal itself.
    if (removal && type != BUFF_REMOVE_PART) {
        agent* buff_source = effect_source_agent(context, first);
        agent* third = agent_of_id(context, a->last_target_id);
        f32 value = removal(buff_source, a, third, skill_id);
        i32 amount = (i32)value;
        // The float is tested for 0 but the truncated integer for -1: a value of 0.5 still queues
        // a tick of 0, while -1.4 becomes -1 and queues nothing. Testing -1 here also keeps the
        // removal's own result, which event_buff_damage would otherwise replace with 0.
        if (value != 0.0f && amount != -1)
            queued = event_buff_damage(context, buff_source, third, skill_id, TICK_ORIGIN_REMOVAL, amount);
    }
    return queued;
}

u32 event_buff_extend(combat_context* context, agent* target, u64 effect, u32 new_duration)
{
    combat_event* e = event_slot(context);
    if (!e)
        return 0;
    u32 old_duration = game_read_effect_duration(effect);
    e->src_is_value = 1;
    e->dst = (u64)or_null(context, target);
    e->skill_id = effect_skill_id(effect);
    e->stack_id = game_read_effect_stack_id(effect);
    e->shield = effect_is_active(effect) ? 1 : 0;
    e->overstack = new_duration;
    // The unsigned difference cast to i32 gives the signed change: 5000 to 3000 yields -2000. An
    // unchanged duration is sent as 1, so a value of 0 does not occur; overstack holds the exact
    // new duration.
    e->value = new_duration == old_duration ? 1 : (i32)(new_duration - old_duration);
    e->buff = 1;
    e->offcycle = 1;
    return event_queue(context, e);
}

u32 event_buff_damage(combat_context* context, agent* source, agent* target, u32 skill_id,
                      u32 origin, i32 amount)
{
    if (amount == BUFF_DAMAGE_NONE)
        return 0;
    source = or_null(context, source);
    target = or_null(context, target);
    combat_event* e = event_slot(context);
    if (!e)
        return 0;
    e->src = (u64)source;
    e->dst = (u64)target;
    e->skill_id = skill_id;
    e->buff = 1;
    e->buff_damage = amount;
    // The target's validity and body are read once for its barrier and life state.
    agent_objects objects;
    agent_objects_read(target, &objects);
    // With any barrier up, overstack takes the full amount, not the part the barrier absorbs. It
    // is set before the immunity branches, so an immune target with barrier shows buff_damage 0
    // but still the original amount in overstack.
    if (agent_barrier_of(target, &objects, 1) > 0.0f) {
        e->overstack = (u32)amount;
        e->shield = 1;
    }
    e->offcycle = (u8)origin;
    // Immunity A is tested first and wins when both flags are set. The tick is still queued, with
    // its damage zeroed and the reason in result.
    if (target->effect_flags[AGENT_FLAG_IMMUNE_A]) {
        e->result = RESULT_IMMUNE_A;
        e->buff_damage = 0;
    } else if (target->effect_flags[AGENT_FLAG_IMMUNE_B]) {
        e->result = RESULT_IMMUNE_B;
        e->buff_damage = 0;
    }
    // Byte 60 of a tick: the target is downed.
    e->stack_id = agent_life_state_of(&objects) == LIFE_DOWNED ? 1 : 0;
    return event_queue(context, e);
}

u32 event_buff_tick_record(combat_context* context, agent* source, agent* target, u32 skill_id,
                           i32 amount, pool* list)
{
    skill_row* row = skill_row_get(context, skill_id);
    // The list may be null, for example when an agent has no pending buff pool; nothing is
    // recorded then.
    if (!row || !list || !row->effect_flags[SKILL_FLAG_TIMED_A])
        return 0;
    combat_event r = {};
    r.time = time_now_ms();
    r.src = (u64)or_null(context, source);
    r.dst = (u64)or_null(context, target);
    r.skill_id = skill_id;
    r.value = amount;
    r.buff = 1;
    // Marks the tick as immune at recording time for gadgets under skills with the gadget flag,
    // leaving the amount in value untouched.
    if (target && target->kind == AGENT_KIND_GADGET && row->effect_flags[SKILL_FLAG_GADGET])
        r.result = RESULT_IMMUNE_A;
    pool_add(list, &r);
    return 1;
}

// ---- activations ------------------------------------------------------------------------

static i32 seconds_to_ms(f32 seconds)
{
    // The cast drops the fraction of a millisecond and does not round.
    return (i32)(seconds * 1000.0f);
}

u32 event_activation_start(combat_context* context, agent* a, u32 skill_id, const u32* timing)
{
    a = or_null(context, a);
    skill_row* row = skill_row_get(context, skill_id);
    combat_event* e = event_slot(context);
    if (!e)
        return 0;
    e->src = (u64)a;
    e->dst_is_value = 1;
    e->skill_id = skill_id;
    e->activation = ACTIVATION_START;
    if (row) {
        e->value = seconds_to_ms(row->expected_cast_time);
        e->buff_damage = seconds_to_ms(row->return_time);
    }
    if (timing) {
        // Packs two 32-bit timing values into dst, the first in the low half. dst_is_value was set
        // above, so the pair is not read as an agent address.
        e->dst = (u64)timing[0] | ((u64)timing[1] << 32);
        e->overstack = timing[2];
    }
    // Cast state is stored for event_activation_end, which has no skill argument and takes the
    // skill from cast_row. An unknown skill stores a null row, which the end handles as skill 0.
    // The shared null agent is left alone.
    if (a != context->null_agent) {
        a->cast_start = time_now_ms();
        a->cast_row = row;
        a->cast_progress = 0.0f;
        a->casting = 1;
    }
    return event_queue(context, e);
}

// The activation's cast-end time: the smaller of the row's cast-end time and
// its second cast time when that is not 0.
static f32 cast_end_time(const skill_row* row)
{
    // Example: an end time of 1.5 with a second cast time of 0.9 gives 0.9; with a second cast
    // time of 0 it stays 1.5.
    f32 end = row->cast_end_time;
    if (row->second_cast_time != 0.0f && row->second_cast_time < end)
        end = row->second_cast_time;
    return end;
}

#define CAST_END_SLACK 0.04f

u32 event_activation_end(combat_context* context, agent* a, u8 result, u32 flag)
{
    a = or_null(context, a);
    skill_row* row = a->cast_row;
    combat_event* e = event_slot(context);
    if (!e)
        return 0;
    e->src = (u64)a;
    e->dst_is_value = 1;
    e->skill_id = row ? row->id : 0;
    if (flag == 0) {
        e->activation = ACTIVATION_RESET;
    } else {
        f32 end = row ? cast_end_time(row) : 0.0f;
        // The slack forgives a cast that stops just short of its end. With an end of 1.00,
        // progress 0.90 gives 0.94 and counts as interrupted, while progress 0.98 gives 1.02 and
        // counts as finished. Without a row or an end time the cast counts as finished.
        e->activation = (end != 0.0f && end >= a->cast_progress + CAST_END_SLACK) ? ACTIVATION_INTERRUPTED
                                                                                 : ACTIVATION_FINISHED;
    }
    // value is clock time since the start and buff_damage the progress the cast itself made, so
    // the two can differ.
    e->value = (i32)(time_now_ms() - a->cast_start);
    e->buff_damage = (i32)(a->cast_progress * 1000.0f);
    e->result = result;
    a->casting = 0;
    return event_queue(context, e);
}

// ---- state changes --------------------------------------------------------------------------

static u32 queue_state(combat_context* context, combat_event* e)
{
    return e ? event_queue(context, e) : 0;
}

static void take_back(f32* field)
{
    // Anything under 1 is left alone, so the field cannot go negative.
    if (*field >= 1.0f)
        *field -= 1.0f;
}

u32 event_emit_life_state(combat_context* context, agent* a, u8 kind, u8 flag)
{
    a = or_null(context, a);
    combat_event* e = event_state_slot(context, kind, a);
    if (!e)
        return 0;
    e->offcycle = flag;
    if (kind == KIND_DOWN && a->stats.u[STAT_FIELD_PROFESSION] == PROFESSION_SPECIAL_DOWN &&
        agent_has_buff(a, BUFF_SPECIAL_DOWN)) {
        // The game message counted a down that is none; never below 0. The
        // fields change under the agent's lock, as the message handler
        // raised them.
        agent_lock(a);
        take_back(&a->stats.f[STAT_FIELD_TIMES_DOWNED]);
        take_back(&a->stats.f[STAT_FIELD_TIMES_DOWNED + STAT_FIGHT_TWIN]);
        agent_unlock(a);
        // The squad total is shared between threads and not covered by the agent's lock, so it is
        // lowered by compare-and-exchange. A failed exchange reloads downs, and the loop ends at
        // 0: if two threads meet a count of 1, one lowers it and the other sees 0 and stops, so
        // the unsigned count cannot wrap.
        if (a->in_squad) {
            u32 downs = __atomic_load_n(&context->squad_downs, __ATOMIC_ACQUIRE);
            while (downs && !__atomic_compare_exchange_n(&context->squad_downs, &downs, downs - 1, true,
                                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            }
        }
    }
    return event_queue(context, e);
}

u32 event_emit_enter_combat(combat_context* context, agent* a)
{
    a = or_null(context, a);
    combat_event* e = event_state_slot(context, KIND_ENTER_COMBAT, a);
    if (!e)
        return 0;
    // dst carries the subgroup here and not an agent address, so what it means depends on the
    // kind.
    e->dst = a->subgroup;
    e->value = (i32)agent_class_id(a);
    e->buff_damage = a->elite;
    if (agent_is_self(a))
        e->local_feed = 1;
    return event_queue(context, e);
}

u32 event_emit_exit_combat(combat_context* context, agent* a)
{
    a = or_null(context, a);
    combat_event* e = event_state_slot(context, KIND_EXIT_COMBAT, a);
    if (!e)
        return 0;
    if (agent_is_self(a))
        e->local_feed = 1;
    return event_queue(context, e);
}

u32 event_emit_agent_added(combat_context* context, agent* a)
{
    combat_event* e = event_state_slot(context, KIND_AGENT_ADDED, a);
    // Players are added without a health value; their event still goes out with value 0.
    if (e && a && a->kind != AGENT_KIND_PLAYER)
        e->value = (i32)agent_max_health(a, 1);
    return queue_state(context, e);
}

u32 event_emit_agent_removed(combat_context* context, agent* a)
{
    return queue_state(context, event_state_slot(context, KIND_AGENT_REMOVED, a));
}

// Fractions are sent as ten-thousandths in dst.
#define FRACTION_SCALE 10000.0f

u32 event_emit_health(combat_context* context, agent* a)
{
    combat_event* e = event_state_slot(context, KIND_HEALTH, a);
    // The product is cut to a whole number: a health of 0.5 is sent as 5000. As in the emitters
    // below, a missing agent still yields an event, with the payload left at 0.
    if (e && a)
        e->dst = (u64)(a->health * FRACTION_SCALE);
    return queue_state(context, e);
}

u32 event_emit_max_health(combat_context* context, agent* a)
{
    combat_event* e = event_state_slot(context, KIND_MAX_HEALTH, a);
    if (e && a)
        e->dst = (u64)a->max_health;
    return queue_state(context, e);
}

u32 event_emit_barrier(combat_context* context, agent* a)
{
    combat_event* e = event_state_slot(context, KIND_BARRIER, a);
    if (e && a)
        e->dst = (u64)(a->barrier * FRACTION_SCALE);
    return queue_state(context, e);
}

// dst = the first two f32, value = the third (its bits).
static u32 emit_vector(combat_context* context, u8 kind, agent* a, const f32* v)
{
    combat_event* e = event_state_slot(context, kind, a);
    if (e && a) {
        // Copies the bits, not converted numbers: the eight bytes of dst hold the first two floats
        // and the reader must copy them back out. v is null exactly when a is, so the test on a
        // covers both.
        memcpy(&e->dst, v, 2 * sizeof(f32));
        memcpy(&e->value, v + 2, sizeof(f32));
    }
    return queue_state(context, e);
}

u32 event_emit_position(combat_context* context, agent* a)
{
    return emit_vector(context, KIND_POSITION, a, a ? a->position : nullptr);
}

u32 event_emit_velocity(combat_context* context, agent* a)
{
    return emit_vector(context, KIND_VELOCITY, a, a ? a->velocity : nullptr);
}

u32 event_emit_facing(combat_context* context, agent* a)
{
    return emit_vector(context, KIND_FACING, a, a ? a->facing : nullptr);
}

u32 event_emit_targetable(combat_context* context, agent* a)
{
    combat_event* e = event_state_slot(context, KIND_TARGETABLE, a);
    if (e && a)
        e->dst = a->targetable;
    return queue_state(context, e);
}

u32 event_emit_breakbar_state(combat_context* context, agent* a)
{
    combat_event* e = event_state_slot(context, KIND_BREAKBAR_STATE, a);
    if (e && a)
        e->value = a->breakbar_state;
    return queue_state(context, e);
}

u32 event_emit_breakbar_percent(combat_context* context, agent* a)
{
    combat_event* e = event_state_slot(context, KIND_BREAKBAR_PERCENT, a);
    // Sent as raw float bits, unlike health and barrier, which are scaled to whole numbers.
    if (e && a)
        memcpy(&e->value, &a->breakbar, sizeof(f32));
    return queue_state(context, e);
}

u32 event_emit_combat_pulse(combat_context* context, agent* a)
{
    return queue_state(context, event_state_slot(context, KIND_COMBAT_PULSE, a));
}

u32 event_emit_master(combat_context* context, agent* a)
{
    combat_event* e = event_state_slot(context, KIND_MASTER, a);
    // An agent without a master and a missing agent both give the null agent's address, so dst is
    // not 0 for them.
    if (e)
        e->dst = (u64)(a ? or_null(context, a->master) : context->null_agent);
    return queue_state(context, e);
}

u32 event_emit_marker(combat_context* context, agent* a, u64 marker)
{
    combat_event* e = event_state_slot(context, KIND_MARKER, a);
    if (!e)
        return 0;
    if (marker) {
        u64 definition = 0;
        // The pointer lies in game memory that may be gone, hence the guarded copy; definition is
        // preset to 0 for the case where the copy fails.
        mem_copy_guarded((const void*)(marker + MARKER_DEFINITION), sizeof definition, &definition);
        u32 id = game_read_u32_20(definition);
        e->value = (i32)id;
        e->buff = (u8)game_read_u16_62(definition);
        // Written without a lock: a lost raise only shortens the log's list.
        if (id + 1 > context->marker_id_limit)
            context->marker_id_limit = id + 1;
    }
    return event_queue(context, e);
}

static bool read_f32s(const f32* at, u32 count, f32* out)
{
    return at && mem_copy_guarded(at, count * sizeof(f32), out);
}

static i16 orientation_i16(f32 v)
{
    // Written as a negated comparison because every comparison with NaN is false, so NaN lands
    // here and becomes -32.767. The limits keep the scaled value within i16: 1.5708 becomes 1571,
    // and 40 is cut to 32767.
    if (!(v >= -ORIENTATION_LIMIT))
        v = -ORIENTATION_LIMIT; // NaN too
    if (v > ORIENTATION_LIMIT)
        v = ORIENTATION_LIMIT;
    return (i16)lroundf(v * ORIENTATION_SCALE);
}

u32 event_emit_placed_effect(combat_context* context, agent* source, agent* target, u32 effect_id, u32 value_a, u32 value_b,
                             const f32* position, const f32* orientation, const f32* heading,
                             u8 flag)
{
    combat_event* e = event_state_slot(context, KIND_PLACED_EFFECT, source);
    if (!e)
        return 0;
    e->dst = (u64)or_null(context, target);
    e->skill_id = effect_id;
    if (effect_id + 1 > context->effect_id_limit)
        context->effect_id_limit = effect_id + 1;
    f32 where[3] = {};
    // A failed guarded copy may have filled part of the array, so it is cleared again to send
    // zeros and not a mix.
    if (!read_f32s(position, 3, where))
        memset(where, 0, sizeof where);
    memcpy((u8*)e + 24, where, sizeof where);
    f32 turn[3] = {};
    f32 h;
    // The heading takes precedence; the three-part orientation is read only when there is no
    // readable heading.
    if (read_f32s(heading, 1, &h)) {
        turn[2] = h;
    } else if (!read_f32s(orientation, 3, turn)) {
        memset(turn, 0, sizeof turn);
    }
    u8* bytes = (u8*)e;
    for (u32 i = 0; i < 3; i++) {
        i16 v = orientation_i16(turn[i]);
        // The three values fill bytes 58 to 63, right behind the flag in byte 57. These writes go
        // by byte offset and not by field name, so a change to the layout of combat_event breaks
        // them without a compiler error.
        memcpy(bytes + 58 + 2 * i, &v, sizeof v);
    }
    memcpy(bytes + 48, &value_a, sizeof value_a);
    memcpy(bytes + 52, &value_b, sizeof value_b);
    e->flank = flag; // byte 57
    return event_queue(context, e);
}

u32 event_emit_stack_active(combat_context* context, agent* a, u64 effect)
{
    combat_event* e = event_state_slot(context, KIND_STACK_ACTIVE, a);
    if (!e)
        return 0;
    e->dst = game_read_effect_stack_id(effect);
    e->skill_id = effect_skill_id(effect);
    e->value = (i32)game_read_effect_duration(effect);
    // The active stack has changed, so the agent's attributes are marked for another look, as they
    // are when a buff is applied or removed.
    if (a)
        a->attributes_dirty = 1;
    return event_queue(context, e);
}

u32 event_emit_stack_reset(combat_context* context, agent* a, u64 effect, u32 duration)
{
    combat_event* e = event_state_slot(context, KIND_STACK_RESET, a);
    if (!e)
        return 0;
    e->value = (i32)clamp_duration(duration);
    e->skill_id = effect_skill_id(effect);
    e->stack_id = game_read_effect_stack_id(effect);
    if (a)
        a->attributes_dirty = 1;
    return event_queue(context, e);
}

u32 event_emit_team_change(combat_context* context, agent* a, u32 team_value)
{
    combat_event* e = event_state_slot(context, KIND_TEAM, a);
    if (!e)
        return 0;
    e->dst = team_value;
    e->value = a ? agent_team_id(a) : 0;
    return event_queue(context, e);
}

u32 event_emit_set_change(combat_context* context, agent* a, u32 set)
{
    combat_event* e = event_state_slot(context, KIND_SET_CHANGE, a);
    if (!e)
        return 0;
    e->dst = set;
    e->value = a ? game_read_set_value(agent_gear_object(a)) : 0;
    return event_queue(context, e);
}

u32 event_emit_kind17(combat_context* context, u64 a, u64 b)
{
    combat_event* e = event_state_slot(context, KIND_GAME_VALUE_PAIR, nullptr);
    if (!e)
        return 0;
    e->dst = a;
    // Only the low 32 bits of b survive; a is sent in full through dst.
    e->value = (i32)b;
    return event_queue(context, e);
}

u32 event_emit_state55(combat_context* context, agent* a, u32 value)
{
    combat_event* e = event_state_slot(context, KIND_AGENT_FLAG, a);
    if (!e)
        return 0;
    e->value = value ? 1 : 0;
    return event_queue(context, e);
}

u32 event_inject_accept(const void* event64)
{
    combat_context* context = &g_combat;
    if (!event64)
        return 0;
    combat_event* e = event_slot(context);
    if (!e)
        return 0;
    // Only the leading file bytes come from the caller; the rest of the slot stays zero until the
    // flags below are set. Marking src and dst as values keeps the caller's numbers from being
    // used as agent addresses, and event_queue still puts its own time on the event.
    memcpy(e, event64, COMBAT_EVENT_FILE_BYTES);
    e->prefilled = e->src_is_value = e->dst_is_value = 1;
    e->squad_relevant = e->local_feed = 1;
    return event_queue(context, e);
}

// ---- local events --------------------------------------------------------------------------------

u32 event_local_emit(combat_context* context, const local_text_record* record)
{
    if (!record || !context->local_ring)
        return 0;
    // Other kinds of floating text pass only when logging of all area events is on.
    if (!g_core.log_all_area_events && record->text_kind != TEXT_KIND_COMBAT)
        return 0;
    bool buff = record->skill_def && game_read_u16_88(record->skill_def) != 0;
    if (buff && !record->flag)
        return 0;
    // Taken after every test that can reject the record, so no slot is left unqueued.
    auto* e = (combat_event*)slot_ring_next(context->local_ring);
    e->result = event_local_result(record->result_type, record->hit_type);
    // A result code without a mapping is kept in activation, cut to its low byte, so the event
    // still shows which code the game gave.
    if (e->result == RESULT_UNMAPPED)
        e->activation = (u8)record->result_type;
    e->src = (u64)agent_lookup(context, record->source);
    e->dst = (u64)agent_lookup(context, record->target);
    i32 barrier = (i32)record->barrier;
    // Both parts are cut to whole numbers before the addition, so the total matches the barrier
    // reported in overstack: 100.7 and 20.9 give 100 + 20 = 120, not 121.
    i32 amount = (i32)record->amount + barrier;
    if (buff) {
        e->buff_damage = amount;
        e->buff = 1;
    } else {
        e->value = amount;
    }
    e->overstack = (u32)barrier;
    e->shield = barrier != 0 ? 1 : 0;
    e->skill_id = game_read_def_id(record->skill_def);
    return event_queue_local(context, e);
}
