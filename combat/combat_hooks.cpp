#include "combat/combat_hooks.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/combat_outputs.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "combat/program_skills.h"
#include "host/game_calls.h"
#include "host/game_memory.h"
#include "host/game_messages.h"
#include "host/game_readers.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/game_clock.h"
#include "runtime/message_log.h"
#include "runtime/time.h"

// Fields of the objects these sites hand over.
#define REMOVAL_GAME_AGENT 32    // the agent-removed object: the game agent
#define SET_CHANGE_CHARACTER 112 // the set-change object: the character
#define MARKER_AGENT_ID 16       // a marker object: the agent it is on
#define MARKER_DEFINITION 48     // ... and its definition
#define TEXT_HIDE_FIELD 44       // a floating text: the u16 that hides it

// A whole field of the current message, or 0 when it cannot be read.
template <typename T> static T field(u64 m, i64 offset)
{
    return game_read_at<T>(m, offset, (T)0);
}

static agent* agent_by_game_id(u32 id)
{
    return agent_lookup_id(&g_combat, id);
}

// The agent an effect list belongs to: the game's agent of the list's owner.
static agent* agent_of_effect_list(u64 list)
{
    return agent_lookup_unchecked(&g_combat, game_call_object_agent(game_read_ptr176(list)));
}

void hook_agent_created(hook_context* context)
{
    agent* a = agent_create();
    if (agent_add(a, (u16)context->rbp))
        return;
    agent_destroy(a);
    mem_free(a);
}

void hook_agent_removed(hook_context* context)
{
    combat_context* c = &g_combat;
    u64 game_agent = game_read_at<u64>(context->rdx, REMOVAL_GAME_AGENT, 0);
    agent* a = game_agent_of(c, game_agent);
    if (a != c->null_agent)
        agent_remove(a);
}

void hook_target_changed(hook_context* context)
{
    combat_context* c = &g_combat;
    agent* a = agent_lookup_unchecked(c, context->rax);
    if (a == c->null_agent)
        return;
    if (a->kind == AGENT_KIND_ATTACK_TARGET && agent_is_valid(a->master))
        a = a->master;
    u64 previous = __atomic_exchange_n(&c->fallback_target_id, a->serial, __ATOMIC_ACQ_REL);
    c->target_slot1 = c->target_slot0 = a;
    if (a->serial != previous && g_core.extensions.ext_combat_callbacks)
        combat_output_target_change(c, a->serial);
}

void hook_buff_apply(hook_context*)
{
    u64 m = game_message_current();
    if (!m)
        return;
    combat_context* c = &g_combat;
    agent* target = agent_by_game_id(field<u16>(m, 2));
    agent* source = agent_by_game_id(field<u16>(m, 6));
    event_buff_apply(c, source, target, field<u32>(m, 10), field<u32>(m, 14), field<u32>(m, 18),
                     field<u16>(m, 23), BUFF_APPLY_NORMAL);
}

void hook_effect_stack_active(hook_context* context)
{
    event_emit_stack_active(&g_combat, agent_of_effect_list(context->rdi), context->rsi);
}

void hook_effect_stack_reset(hook_context* context)
{
    event_emit_stack_reset(&g_combat, agent_of_effect_list(context->rdi), context->rdx, (u32)context->rsi);
}

void hook_buff_extend(hook_context* context)
{
    event_buff_extend(&g_combat, agent_of_effect_list(context->rdi), context->rbx, (u32)context->rsi);
}

void hook_buff_remove(hook_context*)
{
    u64 m = game_message_current();
    if (!m)
        return;
    event_buff_remove(&g_combat, agent_by_game_id(field<u16>(m, 2)), agent_by_game_id(field<u16>(m, 6)), field<u32>(m, 10), 0,
                      BUFF_REMOVE_ALL, 0);
}

// The site runs the game's own load of the stack first: rdx is the effect.
void hook_buff_remove_single(hook_context* context)
{
    u64 m = game_message_current();
    u64 effect = context->rdx;
    if (!m || !effect)
        return;
    event_buff_remove(&g_combat, agent_by_game_id(field<u16>(m, 2)), agent_by_game_id(field<u16>(m, 6)),
                      game_read_effect_skill_id(effect), game_read_effect_stack_id(effect), BUFF_REMOVE_SINGLE,
                      effect);
}

static void combat_state_apply(agent* a, bool enter)
{
    if (enter)
        agent_enter_combat(a);
    else
        agent_exit_combat(a);
}

void hook_combat_state(hook_context* context)
{
    combat_context* c = &g_combat;
    agent* a = agent_lookup_character_unchecked(c, context->rcx);
    if (a == c->null_agent || !agent_lock(a))
        return;
    bool enter = context->rdx != 0;
    combat_state_apply(a, enter);
    // The local shadow follows the own agent.
    if (a == self_agent(c) && agent_lock(c->local_agent)) {
        combat_state_apply(c->local_agent, enter);
        agent_unlock(c->local_agent);
    }
    agent_unlock(a);
}

// The game's combat-text record has the layout of local_text_record; it is
// copied whole, guarded, before anything is read from it.
void hook_local_combat(hook_context* context)
{
    local_text_record record;
    if (!context->rcx || !mem_copy_guarded((const void*)context->rcx, sizeof record, &record))
        return;
    event_local_emit(&g_combat, &record);
}

void hook_placed_effect(hook_context*)
{
    u64 m = game_message_current();
    if (!m)
        return;
    combat_context* c = &g_combat;
    agent* source = agent_by_game_id(field<u16>(m, 7));
    const f32* orientation = (const f32*)field<u64>(m, 33);
    const f32* heading = (const f32*)field<u64>(m, 25);
    event_emit_placed_effect(c, source, nullptr, field<u32>(m, 2), field<u32>(m, 9), field<u32>(m, 13),
                             (const f32*)(m + 41), orientation, heading, field<u8>(m, 53));
}

void hook_placed_effect2(hook_context*)
{
    u64 m = game_message_current();
    if (!m)
        return;
    event_emit_placed_effect(&g_combat, nullptr, nullptr, 0, field<u8>(m, 6), field<u32>(m, 2), nullptr, nullptr,
                             nullptr, 0);
}

void hook_species_special(hook_context*)
{
    u64 m = game_message_current();
    if (!m || field<u16>(m, 6) != 0 || field<u16>(m, 10) == 0)
        return;
    agent* a = agent_by_game_id(field<u16>(m, 2));
    if (a == g_combat.null_agent || a->species != SPECIES_SPECIAL || a->casting)
        return;
    u64 now = time_now_ms();
    if (ms_since(a->special_time, now) <= SPECIES_SPECIAL_INTERVAL_MS)
        return;
    a->special_time = now;
    a->synthetic_skill = SKILL_PROGRAM_ENEMY_CAST_C;
    agent_emit_synthetic_hit(a, SKILL_PROGRAM_SELF_CAST_C);
}

void hook_team_change(hook_context*)
{
    u64 m = game_message_current();
    if (!m)
        return;
    event_emit_team_change(&g_combat, agent_by_game_id(field<u16>(m, 2)), field<u16>(m, 10));
}

// Sets 2 and 3 are not weapon sets: they leave the remembered set alone.
#define SET_NOT_KEPT_A 2
#define SET_NOT_KEPT_B 3

void hook_set_change(hook_context* context)
{
    combat_context* c = &g_combat;
    agent* a = agent_lookup_character_unchecked(c, game_read_ptr112(context->rcx));
    u32 set = (u16)context->rdx;
    if (a != c->null_agent && set != SET_NOT_KEPT_A && set != SET_NOT_KEPT_B)
        a->set_byte = (u8)set;
    event_emit_set_change(c, a, set);
}

void hook_message_dispatch(hook_context* context)
{
    u64 type = context->rbx;
    u64 payload = game_read_at<u64>(context->rbp, GAME_MESSAGE_FRAME_PAYLOAD, 0);
    game_message_set(type, payload);
    if (!payload)
        return;
    combat_context* c = &g_combat;
    // Read by the synthetic hits of every thread; a lost increment between
    // two dispatching threads would only repeat a count, so it is a plain
    // increment, not a locked one that waits for every pending store first.
    u8 count = __atomic_load_n(&c->message_count, __ATOMIC_RELAXED);
    __atomic_store_n(&c->message_count, (u8)(count + 1), __ATOMIC_RELAXED);
    u32 id = game_message_id(type);
    if (!c->msg_handlers || id >= MSG_HANDLER_COUNT)
        return;
    msg_handler_fn handler = __atomic_load_n(&c->msg_handlers[id], __ATOMIC_ACQUIRE);
    if (handler)
        handler(payload);
}

void hook_message_dispatch2(hook_context* context)
{
    g_core.hooks.dispatch2_message = context->rsi;
    g_core.hooks.dispatch2_rdx = context->rdx;
    g_core.hooks.dispatch2_rsp = context->rsp;
    u64 payload = context->rsi;
    combat_context* c = &g_combat;
    if (!payload || !c->msg_handlers2)
        return;
    u16 id = field<u16>(payload, 0);
    msg_handler2_fn handler = __atomic_load_n(&c->msg_handlers2[id], __ATOMIC_ACQUIRE);
    if (handler)
        handler(id);
}

// An agent's markers are reported once when they change from one frame to
// the next: a report without a marker, then each marker of that frame.
void hook_agent_marker(hook_context* context)
{
    combat_context* c = &g_combat;
    u64 marker = context->rcx;
    agent* a = agent_by_game_id(game_read_at<u32>(marker, MARKER_AGENT_ID, 0));
    if (a == c->null_agent)
        return;
    u32 frame = g_core.clock.frame_counter;
    if (a->marker_frame != frame) {
        if (a->marker_sum != a->marker_sum_prev) {
            a->marker_frame = 0;
            a->marker_report_frame = frame;
            event_emit_marker(c, a, 0);
        }
        a->marker_sum_prev = a->marker_sum;
        a->marker_sum = 0;
    }
    if (a->marker_report_frame == frame)
        event_emit_marker(c, a, marker);
    u64 definition = game_read_at<u64>(marker, MARKER_DEFINITION, 0);
    a->marker_sum += game_read_u32_20(definition);
    a->marker_frame = frame;
    if (a->in_squad && game_read_u16_62(definition) != 0)
        c->tag_agent = a;
}

void hook_kind17(hook_context*)
{
    u64 m = game_message_current();
    if (!m)
        return;
    u64 value = game_read_at<u32>(field<u64>(m, 30), 0, 0);
    event_emit_kind17(&g_combat, value, field<u16>(m, 6));
}

void hook_combat_text(hook_context* context)
{
    combat_context* c = &g_combat;
    if (c->map_simoff)
        return;
    const core_settings* s = &g_core.settings;
    u64 text = context->rdx;
    bool hide = s->no_obl_alltext ||
                (s->no_obl_combattext && game_read_text_kind(game_read_ptr72(text)) == TEXT_KIND_COMBAT);
    if (hide)
        game_write_at<u16>(text, TEXT_HIDE_FIELD, TEXT_HIDDEN);
}

// Reported once per process, by whichever thread claims the flag.
static void map_data_mismatch(u32 count)
{
    u32 expected = 0;
    if (!__atomic_compare_exchange_n(&g_core.hooks.map_data_reported, &expected, 1u, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_RELAXED))
        return;
    g_core.hooks.data_mismatch = 1;
    debug_log_printf("error: map data mismatch");
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>error</c>: map data mismatch, expected 0x%x but got 0x%x",
            COLOUR_ERROR, MAP_DATA_FIELDS, count);
    g_core.stop_flag = 1;
}

void hook_map_data(hook_context* context)
{
    u64 m = game_message_current();
    if (!m)
        return;
    core_set_game_tick(&g_core, 0);
    u32 count = game_message_field_count(game_message_type_current());
    if (count != MAP_DATA_FIELDS) {
        map_data_mismatch(count);
        return;
    }
    u32 map = field<u32>(m, 6);
    u32 current = game_read_at<u32>(context->rbx, 0, 0);
    if ((map & MAP_ID_MASK) == (current & MAP_ID_MASK)) {
        core_clock* clock = &g_core.clock;
        clock->map_id = (u16)map;
        clock->map_value1 = field<u16>(m, 10);
        clock->map_value2 = field<u16>(m, 12);
    }
    // Every map data message is a map change, whether or not its id was
    // taken.
    if (g_core.settings.reset_on_mapchange)
        squad_reset_stats(&g_combat);
}
