#include "combat/agent_poll.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/effect_callbacks.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "combat/named_ids.h"
#include "combat/program_skills.h"
#include "host/game_calls.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/time.h"
#include "stats/agent_stats.h"
#include "stats/attributes.h"
#include "stats/buff_flush.h"
#include "stats/equipment.h"

#include <cmath>

// 1 when both positions are known and within NEAR_RANGE of each other.
static u8 within_near(const f32* p, const f32* q)
{
    return p && q && agent_point_distance(p, q) <= NEAR_RANGE ? 1 : 0;
}

static bool is_character(const agent* a)
{
    return a->kind == AGENT_KIND_PLAYER || a->kind == AGENT_KIND_NPC;
}

// ---- build and gear -------------------------------------------------------------

// The identity sum of what a player wears and of its build. A change clears
// the cumulative statistics (with reset_on_buildchange; the first sum seen
// is only recorded), and a change of the build key (the sum and the weapon
// set) asks for a refresh of the base attributes.
static void poll_build(agent* a, u64 character)
{
    u64 player = game_call_character_player(character);
    u32 sum = gear_identity_sum(agent_gear_object(a)) + build_identity_sum(game_call_player_build(player), a);
    if (sum == 0)
        return;
    if (g_core.settings.reset_on_buildchange) {
        // The worker thread adds to the block under the same lock.
        agent_lock(a);
        u64 stamp = stat_block_build_stamp(&a->stats);
        if (stamp != sum) {
            if (stamp != STAT_BUILD_STAMP_UNSET)
                agent_stats_clear(a);
            stat_block_set_build_stamp(&a->stats, sum);
        }
        agent_unlock(a);
    }
    u64 key = (u64)sum + a->set_byte;
    if (key != a->build_key) {
        a->build_key = key;
        a->refresh_pending = 1;
    }
}

// ---- minions ----------------------------------------------------------------------

// The class value of a minion that counts only once.
#define MINION_CLASS_SECOND 8

static void poll_minion(agent* a, agent* master, const agent_objects* o)
{
    if (master == g_combat.null_agent || master->kind != AGENT_KIND_PLAYER)
        return;
    if (agent_life_state_of(o) != LIFE_ALIVE || agent_effective_level(a) <= 1)
        return;
    master->minion_count++;
    if (agent_class_id(a) != MINION_CLASS_SECOND)
        master->minion_count2++;
}

static void minion_counts_close(agent* a)
{
    a->minion_count_last = a->minion_count;
    a->minion_count2_last = a->minion_count2;
    a->minion_count = a->minion_count2 = 0;
}

// ---- value events ---------------------------------------------------------------

// Values are polled at most this often during a fight; the combat pulse
// comes at most this often while in combat.
#define POLL_VALUES_MS 240
#define COMBAT_PULSE_MS 200

static bool vector_changed(f32* stored, const f32* now)
{
    if (stored[0] == now[0] && stored[1] == now[1] && stored[2] == now[2])
        return false;
    stored[0] = now[0];
    stored[1] = now[1];
    stored[2] = now[2];
    return true;
}

static void poll_values(combat_context* context, agent* a, agent_objects* o)
{
    f32 health = agent_health_fraction_of(a, o);
    if (health != a->health) {
        a->health = health;
        event_emit_health(context, a);
    }
    f32 barrier = 0.0f;
    if (is_character(a)) {
        f32 maximum = agent_max_health(a, 1);
        barrier = maximum > 0.0f ? agent_barrier_of(a, o, 1) / maximum : 0.0f;
    }
    if (barrier != a->barrier) {
        a->barrier = barrier;
        event_emit_barrier(context, a);
    }
    if (a->kind != AGENT_KIND_PLAYER) {
        f32 maximum = agent_max_health(a, 1);
        if (maximum != a->max_health) {
            a->max_health = maximum;
            event_emit_max_health(context, a);
        }
    }
    f32 v[3];
    if (agent_position_of(a, o, v) && vector_changed(a->position, v))
        event_emit_position(context, a);
    if (agent_velocity_of(a, o, v) && vector_changed(a->velocity, v))
        event_emit_velocity(context, a);
    if (agent_facing_of(a, o, v) && vector_changed(a->facing, v))
        event_emit_facing(context, a);
    u16 state = agent_breakbar_state(a);
    if (state != a->breakbar_state) {
        a->breakbar_state = state;
        event_emit_breakbar_state(context, a);
    }
    // Only fractions up to 1.0 are reported; an unreadable one reads -1.
    f32 fraction = agent_breakbar_fraction(a);
    if (fraction >= 0.0f && fraction <= 1.0f && fraction != a->breakbar) {
        a->breakbar = fraction;
        event_emit_breakbar_percent(context, a);
    }
}

// ---- squad members ------------------------------------------------------------

// A squad member counts as active while in combat, with damage in the last
// 2200 ms and near the squad.
#define ACTIVE_DAMAGE_MS 2200
#define POLL_SECONDS 0.1f

static f32 vector_length(const f32* v)
{
    f32 n = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return std::isfinite(n) ? n : 0.0f;
}

static void poll_squad_member(combat_context* context, agent* a, agent_objects* o, const f32* position, u64 now)
{
    bool in_combat = (agent_character_flags_of(o) & CHARACTER_FLAG_IN_COMBAT) != 0;
    f32 velocity[3];
    f32 speed = agent_velocity_of(a, o, velocity) ? vector_length(velocity) : 0.0f;
    bool damaged = a->last_damage && ms_since(a->last_damage, now) < ACTIVE_DAMAGE_MS;
    bool active = in_combat && damaged && a->near_squad;
    agent* tag = context->tag_agent;
    f32 tag_distance = 0.0f;
    bool tag_known = false;
    if (active && tag && tag != context->null_agent && position) {
        tag_distance = agent_distance_to_point(tag, position);
        tag_known = tag_distance != AGENT_DISTANCE_UNKNOWN;
    }
    if (in_combat) {
        a->life_combat_seconds += POLL_SECONDS;
        a->life_combat_distance += POLL_SECONDS * speed;
    } else {
        a->life_idle_seconds += POLL_SECONDS;
        a->life_idle_distance += POLL_SECONDS * speed;
    }
    // The worker thread adds to the block and the windows copy it under
    // the same lock.
    agent_lock(a);
    agent_stat_block* b = &a->stats;
    if (!in_combat) {
        b->f[STAT_FIELD_IDLE_SECONDS] += POLL_SECONDS;
        b->f[STAT_FIELD_IDLE_DISTANCE] += POLL_SECONDS * speed;
    } else if (damaged) {
        b->f[STAT_FIELD_DAMAGE_SECONDS] += POLL_SECONDS;
    }
    if (active) {
        if (tag_known)
            stat_block_add(b, STAT_FIELD_TAG_DISTANCE, POLL_SECONDS * tag_distance);
        stat_block_add(b, STAT_FIELD_MINIONS, (f32)a->minion_count_last);
        b->f[STAT_FIELD_ACTIVE_DISTANCE] += POLL_SECONDS * speed;
        b->f[STAT_FIELD_ACTIVE_SECONDS] += POLL_SECONDS;
        if (context->fight_start)
            b->f[STAT_FIELD_FIGHT_ACTIVE_SECONDS] += POLL_SECONDS;
    }
    agent_unlock(a);
}

// ---- the poll -------------------------------------------------------------------

void agent_poll(agent* a)
{
    combat_context* context = &g_combat;
    u64 now = time_now_ms();
    // The agent's validity, body and position are read once for every test
    // below.
    agent_objects objects;
    agent_objects_read(a, &objects);
    if (a->kind == AGENT_KIND_PLAYER)
        poll_build(a, objects.character);
    poll_minion(a, a->master, &objects);

    id_name_record* record = a->name_record;
    if (a->kind == AGENT_KIND_NPC && !a->name_final && record &&
        __atomic_load_n(&record->name_state, __ATOMIC_ACQUIRE) == NAME_STATE_ARRIVED) {
        name_store(a->name, AGENT_NAME_BYTES, record->name);
        a->name_final = 1;
    }

    f32 position[3];
    bool placed = agent_position_of(a, &objects, position);
    agent* self = self_agent(context);
    f32 at_self[3];
    bool self_placed = self != context->null_agent && agent_position(self, at_self);
    u8 near_self = within_near(placed ? position : nullptr, self_placed ? at_self : nullptr);
    if (a->kind == AGENT_KIND_GADGET) {
        a->mark = near_self ? a->gadget_mark : 0;
        if (near_self)
            a->near_self_once = 1;
    } else if (a->kind == AGENT_KIND_ATTACK_TARGET && near_self) {
        a->near_self_once = 1;
    }

    if (context->fight_start) {
        if (ms_since(a->poll_time, now) >= POLL_VALUES_MS) {
            a->poll_time = now;
            poll_values(context, a, &objects);
        }
        if (a->kind != AGENT_KIND_GADGET) {
            u16 targetable = agent_targetable_of(a, &objects);
            if (targetable != a->targetable) {
                a->targetable = targetable;
                event_emit_targetable(context, a);
            }
        }
        a->team = agent_team_id(a);
    }
    if (agent_in_combat(a) && ms_since(a->last_pulse, now) >= COMBAT_PULSE_MS) {
        a->last_pulse = now;
        event_emit_combat_pulse(context, a);
    }

    bool everywhere = context->map_1154 != 0;
    if (everywhere) {
        a->near_squad = a->near_self = 1;
    } else {
        a->near_squad = within_near(placed ? position : nullptr, context->squad_reference);
        a->near_self = near_self;
    }
    if (a->in_squad) {
        context->squad_seen++;
        poll_squad_member(context, a, &objects, placed ? position : nullptr, now);
        bool character = is_character(a);
        bool in_combat = (agent_character_flags_of(&objects) & CHARACTER_FLAG_IN_COMBAT) != 0;
        bool living = agent_life_state_of(&objects) != LIFE_DEAD;
        if (character && in_combat && living) {
            if (placed) {
                context->squad_in_combat++;
                for (u32 i = 0; i < 3; i++)
                    context->squad_position_sum[i] += position[i];
            }
            if (a->near_self)
                context->nobody_in_combat = 0;
        }
    }
    if (is_character(a))
        minion_counts_close(a);
}

// ---- the 10 ms ticks -------------------------------------------------------------

// An agent tick comes once per game second: 25 game ticks.
#define AGENT_TICK_TICKS 25
#define AGENT_TICK_FLUSH_MODE 0

void agent_tick(agent* a)
{
    u32 tick = core_game_tick(&g_core);
    // Signed differences: the game's tick wraps at 2^32.
    if ((i32)(tick - a->tick_seen) > 0) {
        if (a->attributes_dirty) {
            a->attributes_dirty = 0;
            agent_update_attributes(a);
        }
        a->tick_seen = tick;
    }
    if (!a->strikes_pending || (i32)(tick - a->next_tick) < 0)
        return;
    a->moving = agent_is_moving(a) ? 1 : 0;
    agent_flush_buff_estimates(a, a->pending_buffs, AGENT_TICK_FLUSH_MODE);
    agent_for_each_effect(a, effect_tick_callback, a->pending_buffs);
    a->next_tick += AGENT_TICK_TICKS;
    if (!a->effect_flags[AGENT_FLAG_TIMED_A] && !a->effect_flags[AGENT_FLAG_TIMED_B])
        a->strikes_pending = 0;
}

// The cast progress advances 10 ms a step; the effective sheet's haste
// attribute shortens the step's share of a cast, to at most 1.5 times.
#define CAST_STEP_SECONDS 0.01f
#define HASTE_ATTRIBUTE 16
#define HASTE_FLOOR 66.666f
#define FIXED_SPEED_BIT 0x01
#define BREAKBAR_STATE_FIXED 0

f32 agent_cast_step(agent* a)
{
    skill_row* row = a->cast_row;
    if (!row || (row->fixed_speed & FIXED_SPEED_BIT) || agent_breakbar_state(a) == BREAKBAR_STATE_FIXED)
        return CAST_STEP_SECONDS;
    f32 sheet[ATTRIBUTE_COUNT];
    agent_sheet_read(a, SHEET_EFFECTIVE, sheet);
    f32 share = 100.0f - sheet[HASTE_ATTRIBUTE];
    if (!(share >= HASTE_FLOOR))
        share = HASTE_FLOOR;
    return CAST_STEP_SECONDS / (share / 100.0f);
}

void agent_cast_tick(agent* a)
{
    a->cast_progress += agent_cast_step(a);
    skill_row* row = a->cast_row;
    if (!row || a->threshold_hit || !(a->cast_progress > row->cast_end_time))
        return;
    a->threshold_hit = 1;
    a->synthetic_skill = SKILL_PROGRAM_ENEMY_CAST_B;
    // Only an agent with the synthetic-hit flag walks its effects and gets
    // the marker hit.
    agent_emit_synthetic_hit(a, SKILL_PROGRAM_SELF_CAST_B);
}
