/*
 * Keeps an agent's combat state in step with the game and derives the relation, angle and
 * damage-share values used by events and statistics. Combat enter and exit update the agent's
 * clocks, queue the matching events and, on enter, walk the effects the agent already carries.
 * That walk reads game memory afresh around each callback and also feeds the synthetic hit. The
 * agent's lock is expected around enter and exit, while the throttle and the hit share take the
 * lock of the pool they read. The angle and attitude functions come in two forms, one reading the
 * agents' game objects itself and one using objects already read.
 */
#include "combat/agent_helpers.h"
#include "combat/agent.h"
#include "combat/agent_history.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/effect_callbacks.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "host/game_calls.h"
#include "host/game_memory.h"
#include "host/game_readers.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "stats/fight_records.h"

#include <cmath>
#include <cstring>
#include <ctime>

#define CONTENT_TYPE_TEAM 385
#define DEGREES_PER_RADIAN 57.29578f
// The game's team relation is taken when it says more than the own rule can:
// below 2 or above 4.
#define TEAM_RELATION_LOW 2
#define TEAM_RELATION_HIGH 4
// The temporary records of a synthetic hit.
#define SYNTHETIC_RECORDS_PER_BLOCK 128
#define SYNTHETIC_ESTIMATE_MODE 1

// ---- bitsets and small setters --------------------------------------------

static void bit_set(u8* set, u32 bits, u32 limit, u32 id, bool on)
{
    // An id must fit both the agent's own bitset and the count of known ids, so an id past either
    // limit is dropped before any byte is touched.
    if (!set || id >= bits || id >= limit)
        return;
    // Id 13 lands in byte 1 with mask 0x20. The byte is changed by one atomic operation, so a
    // neighbouring bit set by another thread at the same moment is not lost. Relaxed order
    // publishes nothing beyond the bit itself.
    u8 mask = (u8)(1u << (id % 8));
    if (on)
        __atomic_fetch_or(&set[id / 8], mask, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&set[id / 8], (u8)~mask, __ATOMIC_RELAXED);
}

void agent_set_buff(agent* a, u32 id, bool on)
{
    if (a)
        bit_set(a->buffs, a->buff_bits, g_combat.skill_count, id, on);
}

void agent_set_trait(agent* a, u32 id, bool on)
{
    if (a)
        bit_set(a->traits, a->trait_bits, g_combat.trait_count, id, on);
}

void agent_touch_combat(agent* a)
{
    u64 now = time_now_ms();
    a->combat_last = now;
    a->combat_length = now - a->combat_start;
}

void agent_reset_combat(agent* a)
{
    // One reading serves both fields, so a freshly reset agent has a combat span of exactly zero.
    // combat_unix is wall-clock seconds and must not be mixed with the millisecond clock.
    u64 now = time_now_ms();
    a->combat_start = a->combat_last = now;
    a->combat_unix = (u64)time(nullptr);
}

void agent_reset_polled(agent* a)
{
    a->health = a->barrier = a->max_health = -1.0f;
    a->breakbar = -1.0f;
    // Only the z component carries the unset mark; x and y keep their old values, so z is the one
    // to test.
    a->position[2] = a->velocity[2] = a->facing[2] = -INFINITY;
    a->breakbar_state = 0xFFFF;
    a->targetable = 0xFFFF;
}

// ---- combat enter and exit ----------------------------------------------------

u32 agent_enter_combat(agent* a)
{
    combat_context* context = &g_combat;
    if (agent_in_combat(a))
        return 0;
    u64 now = time_now_ms();
    // When combat time follows the squad, the agent's own clock is not restarted here.
    if (!g_core.settings.combattime_match_squad) {
        a->combat_start = a->combat_last = now;
        a->combat_unix = (u64)time(nullptr);
    }
    a->stats.u[STAT_FIELD_PROFESSION] = a->profession;
    a->stats.u[STAT_FIELD_ELITE] = a->elite;
    a->in_combat = 1;
    a->enter_time = now;
    // The local agent stops here: its state is updated and 1 is returned, but the refresh, the
    // subgroup, the fight start and the enter event below are for other agents.
    if (a == context->local_agent)
        return 1;
    a->refresh_pending = 1;
    if (a->in_squad) {
        u64 squad = game_call_squad();
        // An agent whose squad is not active is put in subgroup 1.
        a->subgroup = game_read_squad_active(squad) ? (u16)game_read_squad_subgroup(squad, a->identity) : 1;
    }
    if (!context->fight_start && agent_is_valid(self_agent(context))) {
        // The fight start takes the fight lock and then agent locks; under
        // this agent's lock it could deadlock with a fight tick that holds
        // the fight lock and waits for this agent.
        agent_unlock(a);
        // Other threads can change the agent while its lock is open, so the steps after relocking
        // must not rely on values read before it.
        fight_start(context);
        agent_lock(a);
    }
    // Comes after the fight start, so an enter that opens a fight is reported once that call has
    // run. The effects already present follow the enter event.
    event_emit_enter_combat(context, a);
    agent_for_each_effect(a, initial_buff_callback, (void*)(uintptr_t)INITIAL_BUFF_COMBAT);
    return 1;
}

u32 agent_exit_combat(agent* a)
{
    combat_context* context = &g_combat;
    if (!agent_in_combat(a))
        return 0;
    u64 now = time_now_ms();
    // When combat time is taken from damage, leaving combat does not move the agent's last combat
    // time or its length.
    if (!g_core.settings.combattime_from_dmg) {
        a->combat_last = now;
        a->combat_length = now - a->combat_start;
        // target_closed lets a marked target end the combat time of the agents once; a later exit
        // of the same target skips this step.
        if (a->mark == MARK_TARGET && !a->target_closed) {
            a->target_closed = 1;
            agents_touch_combat(context);
        }
    }
    a->in_combat = 0;
    a->combat_exit = now;
    // Decided before the event is emitted and carried out after it, so the snapshot sees the exit
    // times and the cleared in_combat.
    bool snapshot = a->in_squad && !g_core.settings.combattime_match_squad;
    // The local agent gets no exit event here, just as entering gives it no enter event.
    if (a != context->local_agent)
        event_emit_exit_combat(context, a);
    if (snapshot)
        agent_fight_snapshot(a, 1);
    return 1;
}

// ---- effects -------------------------------------------------------------------

// Fields of a game effect list, its entries and its effects.
#define EFFECT_LIST_COUNT 32
#define EFFECT_LIST_ARRAY 40
#define EFFECT_ENTRY_EFFECT 8
#define EFFECT_START_TIME 68

// The effect list's count and entry array; false when either cannot be read.
static bool effect_list_read(u64 list, u32* count, u64* array)
{
    return game_read_into(list, EFFECT_LIST_COUNT, count) && game_read_into(list, EFFECT_LIST_ARRAY, array);
}

u32 agent_for_each_effect_where(agent* a, agent_effect_filter wanted, agent_effect_callback callback, void* user)
{
    if (!a || !callback)
        return 0;
    // Cut to 32 bits to match the width of the start time stored in the game's effects.
    u32 began = (u32)time_now_ms();
    u32 calls = 0;
    u32 count = 0;
    u64 array = 0;
    // The list is read before the first index and again after every call.
    bool stale = true;
    for (u32 i = 0;; i++) {
        // Tested on every pass, because a callback may have ended the agent's validity.
        if (!agent_is_valid(a))
            break;
        if (stale) {
            u64 list = agent_effect_list(a);
            if (!list || !effect_list_read(list, &count, &array) || !array)
                break;
            stale = false;
        }
        // The count may have shrunk since the last pass, so the index is checked against the
        // newest one before the array is read.
        if (i >= count)
            break;
        u64 effect;
        if (!game_read_into(array + (u64)i * EFFECT_ENTRY_BYTES, EFFECT_ENTRY_EFFECT, &effect))
            break;
        // The difference below is taken as signed, so it survives the 32-bit clock wrapping. With
        // began at 0xFFFFFFFF, a start of 0 is skipped as unset, while a start of 2 is 3 ms later
        // and is skipped as too new.
        u32 start;
        if (!game_read_into(effect, EFFECT_START_TIME, &start))
            break;
        // Effects that began after the walk did are left to the next one.
        if (start == 0 || (i32)(start - began) > 1)
            continue;
        if (wanted && !wanted(effect))
            continue;
        callback(a, effect, user);
        calls++;
        stale = true;
    }
    return calls;
}

u32 agent_for_each_effect(agent* a, agent_effect_callback callback, void* user)
{
    return agent_for_each_effect_where(a, nullptr, callback, user);
}

u32 agent_emit_synthetic_hit(agent* a, u32 skill_id)
{
    combat_context* context = &g_combat;
    if (!a || !a->effect_flags[AGENT_FLAG_SYNTHETIC_HIT])
        return 0;
    // The records live only for this call: the effect walk receives the pool as its user pointer,
    // the flush reads it, and it must not be freed before that.
    pool* records = pool_create(SYNTHETIC_RECORDS_PER_BLOCK, AGENT_EVENT_BYTES, nullptr, nullptr);
    agent_for_each_effect(a, synthetic_hit_callback, records);
    // The marker is queued ahead of the estimates made from the records.
    event_direct(context, nullptr, a, skill_id, 1, 0, RESULT_MARKER);
    agent_flush_buff_estimates(a, records, SYNTHETIC_ESTIMATE_MODE);
    pool_free(records);
    return 1;
}

// ---- throttle -------------------------------------------------------------------

struct throttle_entry {
    u64 time;
    const void* pointer;
    u32 key;
    u32 reserved;
};
// A field added to the entry without changing the size constant stops the build.
static_assert(sizeof(throttle_entry) == AGENT_THROTTLE_BYTES);

bool agent_throttle(agent* a, u32 key, u32 interval, const void* pointer)
{
    // An agent without a throttle pool never passes, so the throttled action does not run for it.
    if (!a || !a->throttles)
        return false;
    pool* p = a->throttles;
    u64 now = time_now_ms();
    bool pass = true;
    // Search, test and restamp happen under one lock, so two threads asking for the same key
    // cannot both pass within one interval.
    pool_lock(p);
    pool_iter it;
    throttle_entry* found = nullptr;
    for (auto* e = (throttle_entry*)pool_last(p, &it); e; e = (throttle_entry*)pool_prev(p, &it)) {
        // Without a pointer, the first entry met with this key is taken, whatever pointer it was
        // stored with.
        if (e->key == key && (!pointer || e->pointer == pointer)) {
            found = e;
            break;
        }
    }
    if (found) {
        // An entry stamped at 1000 with an interval of 120 fails at 1119 and passes at 1120. A
        // failure keeps the old stamp, so frequent asking does not push the next pass further
        // away.
        pass = interval == 0 || now - found->time >= interval;
        if (pass)
            found->time = now;
    } else {
        throttle_entry entry = {now, pointer, key, 0};
        pool_add(p, &entry);
    }
    pool_unlock(p);
    return pass;
}

// ---- orientation, hit share, flank and attitude --------------------------------------

void event_orient_for_agent(const agent* a, combat_event* e)
{
    if (a)
        event_orient_for_serial(a->serial, e);
}

void event_orient_for_serial(u64 serial, combat_event* e)
{
    if (!e)
        return;
    u64 src = e->src, dst = e->dst;
    // Only the local copies are swapped; the event's own source and target stay as they were.
    if (e->category == CATEGORY_BUFF_REMOVE) {
        u64 t = src;
        src = dst;
        dst = t;
    }
    bool is_src = src == serial;
    bool is_dst = dst == serial;
    if (!is_src && !is_dst)
        return;
    // Every attitude other than 0 and 3 counts as hostile, 2 included.
    bool hostile = e->attitude != 0 && e->attitude != 3;
    bool buff = e->category == CATEGORY_BUFF_REMOVE || e->category == CATEGORY_BUFF_APPLY;
    u8* side = e->side;
    // The self view belongs to the agent that is both source and target; an
    // earlier agent's must not stay in this copy.
    side[SIDE_SELF_A] = side[SIDE_SELF_B] = side[SIDE_SELF_STAT] = side[SIDE_SELF_FLAG] = 0;
    if (is_src) {
        side[SIDE_MAIN_A] = 2;
        side[SIDE_MAIN_B] = 3;
        // Hostile events return before the self view is filled, so it stays cleared even if the
        // agent is on both sides.
        if (hostile) {
            side[SIDE_STAT] = 0;
            return;
        }
        // The statistics side ends up as 0 for dealing a hostile event or a friendly buff, 1 for
        // taking either, 2 for dealing a friendly non-buff event and 3 for taking one.
        side[SIDE_STAT] = buff ? 0 : 2;
        if (is_dst) {
            side[SIDE_SELF_A] = 0;
            side[SIDE_SELF_B] = 1;
            side[SIDE_SELF_STAT] = buff ? 1 : 3;
            side[SIDE_SELF_FLAG] = 1;
        }
        return;
    }
    side[SIDE_MAIN_A] = 0;
    side[SIDE_MAIN_B] = 1;
    side[SIDE_STAT] = hostile ? 1 : (buff ? 1 : 3);
}

u32 agent_hit_share(agent* target, const agent* a)
{
    combat_context* context = &g_combat;
    if (!target || !a || !target->events)
        return 0;
    // Id 0 is that of every hit without a source: it counts for no agent, so
    // the master's id only when there is a master.
    bool has_master = a->master && a->master != context->null_agent && a->master != a;
    u16 master_id = has_master ? a->master->id : 0;
    i64 total = 0, mine = 0, squad = 0;
    pool* p = target->events;
    pool_lock(p);
    pool_iter it;
    for (auto* e = (combat_event*)pool_first(p, &it); e; e = (combat_event*)pool_next(p, &it)) {
        // The target's hits on itself and events of any attitude but 1 are left out of all three
        // sums, the total included.
        if (e->src_id == target->id || e->attitude != 1)
            continue;
        if (e->category != CATEGORY_BUFF_TICK && e->category != CATEGORY_DIRECT_HIT)
            continue;
        total += e->value;
        if ((a->id && e->src_id == a->id) || (has_master && e->src_id == master_id))
            mine += e->value;
        if (e->squad_involved)
            squad += e->value;
    }
    pool_unlock(p);
    u32 bits = 0;
    if (mine != 0)
        bits |= HIT_SHARE_MINE;
    // Doubling avoids a division and makes the majority strict: 50 of 100 does not set the bit, 51
    // does. With no damage at all both sides are 0 and the bit stays clear.
    if (squad * 2 > total)
        bits |= HIT_SHARE_SQUAD_MAJORITY;
    if (squad != 0)
        bits |= HIT_SHARE_SQUAD;
    return bits;
}

// With x passed first, the angle is measured from the y axis: (0, 1) gives 180, (1, 0) gives 270
// and (-1, 0) gives 90. The added 180 moves the range to 0 to 360 and cancels out when two
// headings are subtracted.
static f32 heading_degrees(f32 x, f32 y)
{
    return atan2f(x, y) * DEGREES_PER_RADIAN + 180.0f;
}

// (i32)fabsf(roundf(v)) for |v| below 2^31, without the library's roundf:
// the fraction v - trunc(v) of such a float is exact, and a half rounds
// away from zero.
static i32 rounded_magnitude(f32 v)
{
    // The cast cuts toward zero, so the fraction keeps the sign of v. For -2.5, whole is -2 and
    // the fraction -0.5, which steps to -3 and returns 3.
    i32 whole = (i32)v;
    f32 fraction = v - (f32)whole;
    if (fraction >= 0.5f)
        whole++;
    else if (fraction <= -0.5f)
        whole--;
    return whole < 0 ? -whole : whole;
}

// The flank value from the heading of the approach and of the facing.
static u8 flank_of_headings(f32 approach, f32 facing)
{
    f32 difference = approach - facing;
    // An infinite difference would never leave the loops below, since adding or subtracting 360
    // does not change it.
    if (!std::isfinite(difference))
        return 0;
    // Headings of 350 and 10 differ by 340, which folds to -20 and gives 135 - 20 = 115. Equal
    // headings, with the source straight behind the target, give the highest value, 135.
    while (difference > 180.0f)
        difference -= 360.0f;
    while (difference < -180.0f)
        difference += 360.0f;
    if (!(difference > -FLANK_ANGLE && difference < FLANK_ANGLE))
        return 0;
    // The result stays within 0 to 135 and fits the byte. An angle of 134.6 passes the test above
    // but rounds to 135, so it also yields 0.
    return (u8)(FLANK_ANGLE - rounded_magnitude(difference));
}

// Height is ignored, so a source above or below the target counts by its place on the ground
// plane.
static f32 approach_heading(const f32* source_position, const f32* target_position)
{
    f32 dx = target_position[0] - source_position[0];
    f32 dy = target_position[1] - source_position[1];
    return heading_degrees(dx, dy);
}

u8 facing_angle_of(const f32* source_position, const f32* target_position, const f32* target_facing)
{
    return flank_of_headings(approach_heading(source_position, target_position),
                             heading_degrees(target_facing[0], target_facing[1]));
}

// The same bits give the same heading: the memo is exact.
static bool same_bits(f32 a, f32 b)
{
    // Comparing with == would not be exact here: it treats 0 and -0 as equal, yet (0, -1) has
    // heading 360 and (-0, -1) has heading 0. It would also never match a NaN with itself.
    u32 x, y;
    memcpy(&x, &a, sizeof x);
    memcpy(&y, &b, sizeof y);
    return x == y;
}

static f32 facing_heading_memo(agent* target, const f32* facing)
{
    // Only x and y form the key, because the heading does not depend on z. The set flag forces the
    // first computation, when the stored facing means nothing yet.
    if (!target->flank_memo_set || !same_bits(target->flank_facing[0], facing[0]) ||
        !same_bits(target->flank_facing[1], facing[1])) {
        target->flank_facing[0] = facing[0];
        target->flank_facing[1] = facing[1];
        target->flank_heading = heading_degrees(facing[0], facing[1]);
        target->flank_memo_set = 1;
    }
    return target->flank_heading;
}

u8 agent_facing_angle_of(const agent* source, agent_objects* source_objects, agent* target,
                         agent_objects* target_objects)
{
    f32 from[3], to[3], facing[3];
    if (!agent_position_of(source, source_objects, from) || !agent_position_of(target, target_objects, to) ||
        !agent_facing_of(target, target_objects, facing))
        return 0;
    return flank_of_headings(approach_heading(from, to), facing_heading_memo(target, facing));
}

// Takes the target as const and so computes the facing's heading each time instead of touching the
// memo.
u8 agent_facing_angle(const agent* source, const agent* target)
{
    agent_objects source_objects, target_objects;
    agent_objects_read(source, &source_objects);
    agent_objects_read(target, &target_objects);
    f32 from[3], to[3], facing[3];
    if (!agent_position_of(source, &source_objects, from) || !agent_position_of(target, &target_objects, to) ||
        !agent_facing_of(target, &target_objects, facing))
        return 0;
    return facing_angle_of(from, to, facing);
}

static bool code_friendly(u32 code)
{
    return code == 0 || code == 3;
}

static bool code_hostile(u32 code)
{
    return code == 1 || code == 2;
}

// The order of the two codes does not matter: 3 with 1 and 1 with 3 both give 1.
u8 attitude_from_codes(u32 a, u32 b)
{
    if (code_friendly(a) && code_friendly(b))
        return 0;
    if (code_hostile(a) && code_hostile(b))
        return 2;
    if ((code_friendly(a) && code_hostile(b)) || (code_hostile(a) && code_friendly(b)))
        return 1;
    return 2;
}

// The game's team relation into *relation when it decides: both teams have
// definitions and it is below 2 or above 4.
static bool team_relation(u16 team_a, u16 team_b, u8* relation)
{
    if (!team_a || !team_b)
        return false;
    u64 entry_a = game_call_content_entry(team_a, CONTENT_TYPE_TEAM);
    u64 entry_b = game_call_content_entry(team_b, CONTENT_TYPE_TEAM);
    // The second team's entry is needed only as proof that the team is defined; the relation
    // itself is looked up in the first team's entry.
    if (!entry_a || !entry_b)
        return false;
    *relation = game_lookup_u8_by_id(entry_a, team_b);
    // The value is written even when the answer is false, so a caller may use it only after true.
    // A relation of 1 or 5 decides; 2, 3 and 4 leave the choice to the attitude codes.
    return *relation < TEAM_RELATION_LOW || *relation > TEAM_RELATION_HIGH;
}

u8 agent_attitude_of(const agent* source, agent_objects* source_objects, const agent* target,
                     agent_objects* target_objects)
{
    u8 relation;
    if (team_relation(agent_team_word_of(source_objects), agent_team_word_of(target_objects), &relation))
        return relation;
    return attitude_from_codes(agent_attitude_code_of(source, source_objects),
                               agent_attitude_code_of(target, target_objects));
}

u8 agent_attitude(const agent* source, const agent* target)
{
    agent_objects source_objects, target_objects;
    agent_objects_read(source, &source_objects);
    agent_objects_read(target, &target_objects);
    return agent_attitude_of(source, &source_objects, target, &target_objects);
}

// ---- statistics helpers ----------------------------------------------------------

f32 agent_fight_seconds(agent* a)
{
    stats_window window;
    agent_stats_window(a, &window);
    // A window whose end is not after its start counts as 0 and is then raised to the minimum, so
    // a caller can divide by the result. A window of 150 ms also becomes 0.2, while 5000 ms gives
    // 5.
    f32 seconds = window.end > window.start ? (f32)(window.end - window.start) / 1000.0f : 0.0f;
    return seconds < FIGHT_SECONDS_MIN ? FIGHT_SECONDS_MIN : seconds;
}

bool event_in_window(const combat_event* e, const stats_window* window, const u8* mask)
{
    // A null mask and a mask of 0 differ: null uses the configured exclusions, while a pointer to
    // 0 excludes nothing.
    u8 excluded = mask ? *mask : g_combat.exclusion_mask;
    if (e->kind_mask & excluded)
        return false;
    return e->time >= window->start && e->time <= window->end;
}

bool agent_in_combat_within(const agent* a, u64 ms)
{
    if (agent_in_combat(a))
        return true;
    // A combat_exit of 0 means no exit was recorded and gives false. With an exit at 1000 and ms
    // 500, the answer is true at 1499 and false at 1500.
    return a->combat_exit && time_now_ms() - a->combat_exit < ms;
}

void agent_damage_sums_get(const agent* a, u32* out)
{
    // The size comes from the agent's field, so out must have room for the whole array.
    memcpy(out, a->damage_sums, sizeof a->damage_sums);
}

void agent_mark_shown(agent* a, u64 now)
{
    a->last_shown = now;
}

void agent_refresh_throttled(agent* a, bool ask)
{
    // One reading serves both the mark and the test. The test adds the interval to the last
    // refresh instead of subtracting, so a refresh stamped just after this reading cannot wrap
    // into a huge age.
    u64 now = time_now_ms();
    agent_mark_shown(a, now);
    // Against the last refresh, not the last drawing: a window drawing the
    // agent every frame would otherwise never get past the throttle.
    if (ask && now >= a->last_refresh + REFRESH_THROTTLE_MS)
        agent_refresh_stats(a);
}
