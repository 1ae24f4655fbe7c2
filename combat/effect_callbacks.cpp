/*
 * Turns the game's live effect objects into combat events, one effect per call, as a walk over an
 * agent's effects proceeds. The skill's row decides which effects take part in procs, struck-back
 * damage and synthetic hits; an inactive effect yields nothing there or in the one-second tick.
 * The untyped user pointer means something different per callback (a state struct, a tick pool or
 * a bare mode number), so the walk must pair the two correctly. Counts and sums build up across
 * calls, so their state has to be set up before the walk starts.
 */
#include "combat/effect_callbacks.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/event_producers.h"
#include "combat/combat_event.h"
#include "host/game_memory.h"
#include "host/game_readers.h"
#include "runtime/pool.h"
#include "stats/buff_estimates.h"

#include <cmath>

// The temporary records of the on-hit procs: 120-byte records, 128 a block.
#define PROC_RECORDS_PER_BLOCK 128
#define PROC_RECORD_BYTES 120
// The effect's countdown word to its next tick, in ms (the system's own use
// of the game's field).
#define EFFECT_COUNTDOWN 12
// The struck-back estimate is asked for as a direct hit.
#define STRUCK_BACK_DIRECT 4

agent* effect_source_agent(combat_context* context, u64 effect)
{
    return agent_lookup(context, game_read_ptr40(effect));
}

u32 effect_skill_id(u64 effect)
{
    return game_read_effect_skill_id(effect);
}

bool effect_is_active(u64 effect)
{
    // An unreadable effect reads as 0 and so counts as inactive.
    return game_read_effect_active(effect) != 0;
}

void initial_buff_callback(agent* a, u64 effect, void* mode)
{
    combat_context* context = &g_combat;
    skill_row* row = skill_row_get(context, effect_skill_id(effect));
    if (!row)
        return;
    // The mode travels in the pointer's own bits and is not dereferenced.
    event_buff_apply(context, effect_source_agent(context, effect), a, row->id,
                     game_read_effect_stack_id(effect), game_read_effect_remaining(effect, 0),
                     effect_is_active(effect) ? 1 : 0, (u32)(uintptr_t)mode);
}

void stack_count_callback(agent*, u64 effect, void* user)
{
    auto* state = (stack_count_state*)user;
    if (effect_skill_id(effect) != state->skill_id || game_read_effect_stack_id(effect) == state->stack_id)
        return;
    state->count++;
    u32 remaining = game_read_effect_remaining(effect, 0);
    // Works only from a large starting value: a shortest left at 0 could not be lowered.
    if (remaining < state->shortest)
        state->shortest = remaining;
}

void removal_gather_callback(agent* a, u64 effect, void* user)
{
    auto* state = (removal_gather_state*)user;
    combat_context* context = state->context;
    u32 skill = effect_skill_id(effect);
    if (skill != state->skill_id) {
        skill_row* row = skill_row_get(context, skill);
        if (row)
            effect_flags_add_row(context, row, state->flags);
        return;
    }
    state->count++;
    if (!state->first_effect)
        state->first_effect = effect;
    u32 remaining = game_read_effect_remaining(effect, 0);
    // Added in 64 bits because the cap comes afterwards: 0x7FFFFFFF + 0x80000001 would wrap to 0
    // in 32 bits and slip under it.
    u64 sum = (u64)state->sum + remaining;
    state->sum = sum > BUFF_DURATION_MAX ? BUFF_DURATION_MAX : (u32)sum;
    if (remaining > state->longest)
        state->longest = remaining;
    event_buff_remove(context, a, effect_source_agent(context, effect), skill,
                      game_read_effect_stack_id(effect), BUFF_REMOVE_PART, effect);
}

// The collection is made only when an effect takes part, so an ordinary
// strike allocates nothing.
static void proc_records(proc_state* state)
{
    if (!state->records)
        state->records = pool_create(PROC_RECORDS_PER_BLOCK, PROC_RECORD_BYTES, nullptr, nullptr);
}

// Tests the row but not the active flag; proc_callback checks both itself, so this filter narrows
// the walk without settling the result.
bool proc_wanted(u64 effect)
{
    skill_row* row = skill_row_get(&g_combat, effect_skill_id(effect));
    return row && row->handlers[SKILL_HANDLER_TICK_PROC];
}

bool struck_back_wanted(u64 effect)
{
    skill_row* row = skill_row_get(&g_combat, effect_skill_id(effect));
    return row && row->effect_flags[SKILL_FLAG_STRUCK_BACK];
}

void proc_callback(agent* attacker, u64 effect, void* user)
{
    auto* state = (proc_state*)user;
    combat_context* context = &g_combat;
    u32 skill = effect_skill_id(effect);
    skill_row* row = skill_row_get(context, skill);
    if (!row || !row->handlers[SKILL_HANDLER_TICK_PROC] || !effect_is_active(effect))
        return;
    proc_records(state);
    // The slot is untyped, so whatever is stored there must have the skill_value_handler
    // signature.
    auto formula = (skill_value_handler)row->handlers[SKILL_HANDLER_TICK_PROC];
    f32 value = formula(effect_source_agent(context, effect), attacker, state->other, skill);
    if (value != 0.0f)
        event_buff_damage(context, attacker, state->other, skill, TICK_ORIGIN_PROC, (i32)value);
}

void struck_back_callback(agent* target, u64 effect, void* user)
{
    auto* state = (proc_state*)user;
    agent* attacker = state->other;
    combat_context* context = &g_combat;
    u32 skill = effect_skill_id(effect);
    skill_row* row = skill_row_get(context, skill);
    if (!row || !row->effect_flags[SKILL_FLAG_STRUCK_BACK] || !effect_is_active(effect))
        return;
    proc_records(state);
    f32 estimate =
        buff_apx_value(skill, 0, effect_source_agent(context, effect), attacker, STRUCK_BACK_DIRECT, 0);
    // -1 means that nothing applies; the producer drops it.
    i32 value = (i32)roundf(estimate);
    // Tested after rounding, unlike the proc's float test: an estimate of 0.4 becomes 0 and queues
    // nothing, 0.5 becomes 1.
    if (value != 0)
        event_buff_damage(context, target, attacker, skill, TICK_ORIGIN_STRUCK_BACK, value);
}

void effect_tick_callback(agent* a, u64 effect, void* list)
{
    if (!effect_is_active(effect))
        return;
    u32 t;
    // A failed read returns here, which keeps it apart from a countdown that really is 0.
    if (!game_read_into(effect, EFFECT_COUNTDOWN, &t))
        return;
    // The comparison guards the unsigned subtraction. A t of 2500 leaves 1500 and records 1000; a
    // t of 400 leaves 0 and records 400.
    u32 left = t > EFFECT_TICK_MS ? t - EFFECT_TICK_MS : 0;
    // Written before the record is made: recording after a failed write would count the same time
    // again on the next tick.
    if (!game_write_u32_12(effect, left))
        return;
    combat_context* context = &g_combat;
    event_buff_tick_record(context, effect_source_agent(context, effect), a, effect_skill_id(effect),
                           (i32)(t < EFFECT_TICK_MS ? t : EFFECT_TICK_MS), (pool*)list);
}

// The synthetic hit's value and result.
#define SYNTHETIC_HIT_VALUE 1

void synthetic_hit_callback(agent* a, u64 effect, void* list)
{
    combat_context* context = &g_combat;
    u32 skill = effect_skill_id(effect);
    skill_row* row = skill_row_get(context, skill);
    if (!row || !row->effect_flags[SKILL_FLAG_SYNTHETIC_HIT] || !effect_is_active(effect))
        return;
    agent* source = effect_source_agent(context, effect);
    // Appended ahead of the minion and message checks, so those limit the direct hit but not the
    // record.
    event_buff_tick_record(context, source, a, skill, 0, (pool*)list);
    bool minion = a->master && a->master != context->null_agent;
    // Read once, so the count compared is also the count stored. Relaxed order is enough as no
    // other data is read on the strength of it.
    u8 count = __atomic_load_n(&context->message_count, __ATOMIC_RELAXED);
    if (minion || a->last_message_count == count)
        return;
    // Taken before queueing; with the count unchanged, three flagged effects in one walk give
    // three records but one hit.
    a->last_message_count = count;
    event_direct(context, source, a, a->synthetic_skill, SYNTHETIC_HIT_VALUE, 0, RESULT_MARKER);
}
