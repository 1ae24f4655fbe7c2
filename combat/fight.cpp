/*
 * Runs the life of a fight: it notices that one has ended, decides what becomes of its log, and
 * archives it. fight_start clears per-fight state under fight_lock, writes the log header, queues
 * opening events and stamps fight_start, whose nonzero value means a fight is running. fight_tick
 * then polls the agents and calls fight_stop once nobody is in combat or a WvW map goes quiet.
 * fight_stop drains pending events, completes the agent rows, tests the save rules, and hands the
 * lists to the log output or the history before resetting the context. Lists change hands by
 * pointer, with a fresh one swapped in.
 */
#include "combat/fight.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_poll.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/combat_outputs.h"
#include "combat/effect_callbacks.h"
#include "combat/event_process.h"
#include "combat/event_producers.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "host/guard.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/game_clock.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "stats/agent_stats.h"
#include "stats/attributes.h"
#include "stats/fight_records.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

// The guild identifier of a squad member's kind-29 event: 16 bytes from
// offset 16.
#define GUILD_ID_BYTES 16
// disconnected_history_time is in minutes; a departed record lives one
// minute longer than the time a return may restore it.
#define MS_PER_MINUTE 60000ull
// A squad marker: 12 bytes of position in a 16-byte entry.
#define SQUAD_MARKER_STRIDE 16
// The squad percent rule is capped at 100 %.
#define SQUAD_PERCENT_MAX 100u
// No squad maximum applies from this value on.
#define SQUAD_MAXIMUM_OFF 50u
// The name buffers counted in UTF-16 units, two bytes each on Windows. The text calls take this
// count, while memset and mem_alloc take NAME_BUFFER_BYTES.
#define UNIX_NAME_CHARS (NAME_BUFFER_BYTES / 2)

// Negative when t lies after now: t = 1000 and now = 900 give -100, where an unsigned difference
// would be a huge span. Callers compare with signed limits or test for values below zero.
i64 ms_since(u64 t, u64 now)
{
    // Both come from time_now_ms, which counts on across the multimedia
    // timer's wrap: the plain difference, signed, is right for any span.
    return (i64)(now - t);
}

// Reads back the serial that fight_history_add writes over the stat slots from STAT_FIELD_SERIAL
// on. It has meaning only for blocks in a summary's members, not for an agent's live stats.
u64 fight_member_serial(const agent_stat_block* member)
{
    // Copied bytewise because the 64-bit serial lies across an array with its own element type; a
    // cast pointer could break alignment or aliasing rules.
    u64 serial;
    memcpy(&serial, &member->u[STAT_FIELD_SERIAL], sizeof serial);
    return serial;
}

// The live record of an instance slot, or null for a free slot; with valid,
// only a record the game still confirms.
static agent* instance_at(combat_context* context, u32 slot, bool valid = false)
{
    // A lookup without a result is recognised by the null_agent placeholder, not by a null
    // pointer. Turning it into nullptr here lets the callers use a plain test.
    agent* a = agent_of_id(context, context->instances[slot]);
    if (a == context->null_agent || (valid && !agent_is_valid(a)))
        return nullptr;
    return a;
}

// ---- periodic steps ------------------------------------------------------------------

void tick10_step(combat_context* context)
{
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = instance_at(context, slot, true);
        if (!a)
            continue;
        agent_cast_tick(a);
        agent_tick(a);
    }
}

void squad_frame_update(combat_context* context)
{
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        if (agent* a = instance_at(context, slot, true))
            agent_identify(a);
    }
}

// Queues the start or end mark of a log. It fills value and buff_damage with two clocks, as the
// start event in log_write_header_events does, but src carries the target species instead of the
// signature. Both times are cut to 32 bits, which holds Unix seconds until January 2038.
static void queue_log_bound(combat_context* context, u8 kind)
{
    combat_event* e = event_state_slot(context, kind, nullptr);
    if (!e)
        return;
    e->src = context->target_species;
    e->value = (i32)core_unix_time(&g_core);
    e->buff_damage = (i32)time(nullptr);
    event_queue(context, e);
}

// Reports a low tick rate, at most once per TICK_RATE_EVENT_MS. The time stamp is set before the
// slot is requested, so a failed request also waits out the interval.
static void tick_rate_event(combat_context* context, u64 now)
{
    f32 rate = core_ticks_per_second(&g_core);
    // 0.0 means not measured yet: nothing to report.
    if (!(rate > 0.0f) || rate >= TICK_RATE_LOW || ms_since(context->last_rate_event, now) < TICK_RATE_EVENT_MS)
        return;
    context->last_rate_event = now;
    combat_event* e = event_state_slot(context, KIND_TICK_RATE, nullptr);
    if (!e)
        return;
    // The shortfall against the nominal rate, rounded down: 7.6 ticks missing are reported as 7.
    // The cast goes through i64 because converting a negative float straight to an unsigned type
    // is undefined.
    e->src = (u64)(i64)floorf(TICK_RATE_NOMINAL - rate);
    event_queue(context, e);
}

// Emits an event for each marker whose position differs from the copy in squad_markers.
// fight_start zeroes that copy, so markers already placed are reported again for the new fight.
static void squad_marker_events(combat_context* context)
{
    u64 squad = game_call_squad();
    if (!game_read_squad_active(squad))
        return;
    u64 markers = game_read_squad_markers(squad);
    if (!markers)
        return;
    for (u32 i = 0; i < SQUAD_MARKER_COUNT; i++) {
        f32 position[3];
        // The marker table lies in game memory and may vanish between the lookup and the read, so
        // each entry is copied guarded and a failure ends the walk.
        if (!mem_copy_guarded((const void*)(markers + (u64)i * SQUAD_MARKER_STRIDE), sizeof position, position))
            return;
        // Compares bits, not float values: NaN equals itself here, and 0.0 differs from -0.0.
        if (memcmp(position, context->squad_markers[i], sizeof position) == 0)
            continue;
        memcpy(context->squad_markers[i], position, sizeof position);
        combat_event* e = event_state_slot(context, KIND_SQUAD_MARKER, nullptr);
        if (!e)
            return;
        // Three floats need 12 bytes and src holds 8, so the third coordinate lands in the start
        // of dst.
        memcpy(&e->src, position, sizeof position); // bytes 8 to 19
        e->skill_id = i;
        event_queue(context, e);
    }
}

// Picks the squad's reference point in order of preference: the tag agent's position, the mean
// position of members in combat, then the own agent. Position sums of 300 over 3 members give 100
// on that axis. It must run after the agents are polled, since fight_tick zeroes the sums and
// counts before polling.
static void squad_reference_update(combat_context* context)
{
    agent* tag = context->tag_agent;
    if (tag && tag != context->null_agent && agent_position(tag, context->squad_reference))
        return;
    if (context->squad_in_combat) {
        for (u32 i = 0; i < 3; i++)
            context->squad_reference[i] = context->squad_position_sum[i] / (f32)context->squad_in_combat;
        return;
    }
    agent_position(self_agent(context), context->squad_reference);
}

// Drops departed records past their keep time. With disconnected_history_time at 5, keep is (5 +
// 1) * 60000 = 360000 ms: a record aged exactly 360000 stays, one aged 360001 goes.
static void departed_expire(combat_context* context, u64 now)
{
    pool* departed = context->departed;
    if (!departed)
        return;
    u64 keep = ((u64)g_core.settings.disconnected_history_time + 1) * MS_PER_MINUTE;
    pool_lock(departed);
    pool_iter it;
    // Entries are removed while the walk stands on them, so pool_next has to cope with the current
    // entry being gone.
    for (auto* d = (departed_agent*)pool_first(departed, &it); d; d = (departed_agent*)pool_next(departed, &it)) {
        if (ms_since(d->time, now) <= (i64)keep)
            continue;
        // The pool entry holds only a pointer to the fight records. They are freed first, as
        // removing the entry would lose that pointer.
        fight_records_free(d->fight_records);
        d->fight_records = nullptr;
        pool_remove(departed, d);
    }
    pool_unlock(departed);
}

void fight_tick(combat_context* context)
{
    // These totals are rebuilt on each tick. Without the reset, agents that left would still count
    // and positions would pile up from tick to tick.
    memset(context->squad_position_sum, 0, sizeof context->squad_position_sum);
    context->squad_seen = 0;
    context->squad_in_combat = 0;
    // Starts as true and is read after the polling, so an empty instance table counts as nobody in
    // combat.
    context->nobody_in_combat = 1;
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        if (agent* a = instance_at(context, slot, true))
            agent_poll(a);
    }
    u64 now = time_now_ms();
    u64 start = context->fight_start;
    // wvwinactive is in seconds: 30 gives 30000 ms. The widening to i64 comes before the
    // multiplication, so a large setting cannot overflow 32 bits. fight_start sets
    // last_squad_damage to the starting time, which gives a new fight the full span.
    bool inactive = context->map_wvw &&
                    ms_since(context->last_squad_damage, now) > (i64)g_core.settings.wvwinactive * 1000;
    // The span counts from the start of the fight, not from the last moment of combat. A fight
    // older than FIGHT_END_QUIET_MS therefore ends on the first tick that finds nobody in combat.
    bool all_out = context->nobody_in_combat && ms_since(start, now) > FIGHT_END_QUIET_MS;
    if (start && (all_out || inactive)) {
        fight_stop(context);
    } else {
        tick_rate_event(context, now);
        squad_marker_events(context);
    }
    // Published only after the stop check, so a fight_stop called above judges the squad percent
    // with the size from the tick before.
    context->squad_size = context->squad_seen;
    squad_reference_update(context);
    // Read again rather than taken from start, because fight_stop may have cleared it above; the
    // tick that ends a fight adds no time.
    if (context->fight_start)
        context->fight_seconds += FIGHT_TICK_SECONDS;
    fight_summary* shown = context->history_shown;
    context->shown_seconds = shown ? shown->seconds : context->fight_seconds;
    departed_expire(context, now);
}

// ---- fight start ---------------------------------------------------------------------------

static void own_names(combat_context* context, agent* self)
{
    // Both buffers are cleared first, so a missing name or guild leaves an empty text and not the
    // one from the previous fight.
    memset(context->self_name, 0, NAME_BUFFER_BYTES);
    memset(context->guild_name, 0, NAME_BUFFER_BYTES);
    // MultiByteToWideChar returns 0 on failure, also when the name does not fit, and may leave
    // partial text behind. The name is then made empty.
    if (self->name &&
        !MultiByteToWideChar(CP_UTF8, 0, self->name, -1, context->self_name, UNIX_NAME_CHARS))
        context->self_name[0] = 0;
    context->self_name[UNIX_NAME_CHARS - 1] = 0;
    u64 guild = game_call_player_guild(game_call_character_player(agent_character(self)));
    game_read_wide_text(game_call_guild_name(guild), context->guild_name, UNIX_NAME_CHARS);
}

// Returns the lowest of three mode flags as a bit: 1, 2 or 4, or 0 when none is set. With the
// second and third both set, the result is 2. fight_start uses it both as a yes or no and as the
// src of the KIND_MAP_KIND_BITS event.
static u32 first_mode_flag(const agent* self)
{
    for (u32 i = 0; i < 3; i++)
        if (self->effect_flags[AGENT_FLAG_MODE_FIRST + i])
            return 1u << i;
    return 0;
}

static void player_start_events(combat_context* context, agent* a)
{
    combat_event* e = event_state_slot(context, KIND_PLAYER_IDENTITY, a);
    if (e) {
        e->dst = a->profession;
        e->value = a->elite;
        event_queue(context, e);
    }
    if (!a->in_squad)
        return;
    e = event_state_slot(context, KIND_GUILD, a);
    if (!e)
        return;
    u64 guild = game_call_player_guild(game_call_character_player(agent_character(a)));
    u8 id[GUILD_ID_BYTES] = {};
    u64 at = game_read_guild_id(guild);
    // A failed guarded copy may have written part of the identifier, so it is zeroed again. The
    // event still goes out, with sixteen zero bytes.
    if (at && !mem_copy_guarded((const void*)at, sizeof id, id))
        memset(id, 0, sizeof id);
    // The identifier is longer than dst and runs on into the fields behind it, so nothing else may
    // be stored there for this kind.
    memcpy(&e->dst, id, sizeof id); // bytes 16 to 31
    event_queue(context, e);
}

// Resets the per-fight marks of each confirmed agent and emits the state it brings into the fight.
// fight_start calls it under fight_lock, before the new start time is stored.
void fight_start_agent_events(combat_context* context)
{
    bool match = g_core.settings.combattime_match_squad != 0;
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = instance_at(context, slot, true);
        if (!a)
            continue;
        // With combattime_match_squad on, the combat time of agents follows the fight, so their
        // combat snapshot is taken afresh here instead of when they enter combat themselves.
        if (match) {
            agent_lock(a);
            if (agent_fight_snapshot(a, 0)) {
                a->combat_start = time_now_ms();
                agent_for_each_effect(a, initial_buff_callback, (void*)(uintptr_t)INITIAL_BUFF_COMBAT);
            }
            agent_unlock(a);
        }
        a->near_self_once = 0;
        a->squad_fight = 0;
        // Clears the way for log_add_agent to give the agent a row in this fight's log. map_logged
        // stays, because the map log runs on across fights.
        a->logged = 0;
        agent_reset_polled(a);
        if (match)
            agent_reset_combat(a);
        if (a->kind == AGENT_KIND_PLAYER)
            player_start_events(context, a);
        else if (a->kind == AGENT_KIND_ATTACK_TARGET)
            event_emit_master(context, a);
        agent_for_each_effect(a, initial_buff_callback, (void*)(uintptr_t)INITIAL_BUFF_FIGHT);
        if (a->kind == AGENT_KIND_PLAYER || a->kind == AGENT_KIND_NPC) {
            u16 life = agent_life_state(a);
            // Relies on the life state kinds following KIND_UP in the same order as the life
            // values: value 0 gives KIND_UP itself, value 2 the kind two above it.
            if (life != LIFE_UNKNOWN)
                event_emit_life_state(context, a, (u8)(KIND_UP + life), 0);
        }
    }
}

// Returns 1 when it started a fight and 0 when one was already running. The test is made under
// fight_lock, so of two threads calling at once only one does the work.
u32 fight_start(combat_context* context)
{
    cs_enter(&context->fight_lock);
    if (context->fight_start) {
        cs_leave(&context->fight_lock);
        return 0;
    }
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = instance_at(context, slot);
        if (!a)
            continue;
        if (a->in_squad && agent_is_valid(a))
            agent_stats_clear_fight(a);
    }
    departed_stats_clear(context, STAT_FIELD_FIGHT_FIRST);
    agent* self = self_agent(context);
    own_names(context, self);

    context->fight_seconds = 0.0f;
    context_list_replace(&context->log_rows);
    context_list_replace(&context->deferred);

    u64 now = time_now_ms();
    context->target_state = TARGET_STATE_NO_TARGET;
    context->boss_interacted = 0;
    context->target_engaged = 0;
    // A provisional value, which the start event queued below carries as its src.
    context->target_species = 1;
    context->runon_species = 0;
    context->fight_pve = context->map_pve;
    context->fight_1154 = context->map_1154;
    context->fight_wvw = context->map_wvw;
    context->last_squad_damage = now;
    context->fight_unix = (u64)time(nullptr);
    memset(context->squad_markers, 0, sizeof context->squad_markers);

    // A mode flag on the own agent turns the fight into a WvW one even on another map. Setting
    // boss_interacted makes rule_boss hold, and fight_wvw brings the wvw_only rules into play.
    u32 mode = first_mode_flag(self);
    if (context->map_wvw || mode) {
        context->boss_interacted = 1;
        context->fight_1154 = 0;
        context->fight_wvw = 1;
        context->fight_pve = 0;
        context->target_record = context->wvw_record;
    } else {
        context->target_record = context->default_record;
    }
    // Written straight into log_events rather than queued, so the header stands in the list ahead
    // of the events added for this fight.
    log_write_header_events(context, context->log_events, LOG_TYPE_FIGHT);
    log_add(&g_message_log, LOG_CHANNEL_STATUS, "squad: <c=#%s>combat started</c>", COLOUR_WARNING);
    queue_log_bound(context, KIND_LOG_START);
    if (mode) {
        combat_event* e = event_state_slot(context, KIND_MAP_KIND_BITS, nullptr);
        if (e) {
            e->src = mode;
            event_queue(context, e);
        }
    }
    u64 squad = game_call_squad();
    if (game_read_squad_active(squad)) {
        for (u32 slot = 0; slot < context->instance_count; slot++) {
            agent* a = instance_at(context, slot);
            if (!a)
                continue;
            // Members already in combat keep the subgroup they have. A subgroup of 0 from the game
            // is stored as 1.
            if (!a->in_squad || a->in_combat)
                continue;
            u32 subgroup = game_read_squad_subgroup(squad, a->identity);
            a->subgroup = (u16)(subgroup ? subgroup : 1);
        }
    }
    fight_start_agent_events(context);
    // Stored last, so code that reads fight_start during the setup still sees 0. The value is the
    // time taken earlier, the same as in last_squad_damage.
    context->fight_start = now;
    context->history_changed = 1;
    cs_leave(&context->fight_lock);
    return 1;
}

// ---- fight stop -------------------------------------------------------------------------

// What the save rules look at.
struct fight_end_facts {
    // Whole seconds, rounded down: 14999 ms count as 14.
    u32 seconds;
    u32 members;
    u32 enemies;
    u32 squad_size;
};

static bool rule_map_type(const combat_context* c, const fight_end_facts*)
{
    return c->fight_pve || c->fight_1154 || c->fight_wvw;
}

static bool rule_saving(const combat_context* c, const fight_end_facts*)
{
    return (g_core.settings.boss_encounter_saving && (c->fight_pve || c->fight_1154)) ||
           (g_core.settings.boss_encounter_savewvw && c->fight_wvw);
}

static bool rule_length(const combat_context*, const fight_end_facts* f)
{
    return f->seconds >= g_core.settings.minimum_log_duration;
}

static bool rule_squad_minimum(const combat_context*, const fight_end_facts* f)
{
    return f->members >= g_core.settings.boss_encounter_minsq;
}

// A setting of 49 rejects 50 members, while a setting of 50 or more accepts any number.
static bool rule_squad_maximum(const combat_context*, const fight_end_facts* f)
{
    return g_core.settings.boss_encounter_maxsq >= SQUAD_MAXIMUM_OFF || f->members <= g_core.settings.boss_encounter_maxsq;
}

// Compares the share of squad members found in the log with the setting: 5 members of a squad of
// 10 give 0.5, which meets 50 percent but not 51. A setting of 150 acts as 100.
static bool rule_squad_percent(const combat_context*, const fight_end_facts* f)
{
    u32 percent = g_core.settings.boss_encounter_pctsq < SQUAD_PERCENT_MAX ? g_core.settings.boss_encounter_pctsq : SQUAD_PERCENT_MAX;
    // A squad that was not counted in the last tick cannot divide: the
    // members found stand for the whole squad.
    f32 size = (f32)(f->squad_size ? f->squad_size : 1);
    return (f32)f->members / size >= (f32)percent / 100.0f;
}

static bool rule_enemy_minimum(const combat_context*, const fight_end_facts* f)
{
    return f->enemies >= g_core.settings.boss_encounter_minenemy;
}

static bool rule_boss(const combat_context* c, const fight_end_facts*)
{
    return c->boss_interacted != 0;
}

// The save rules in their order: the first that fails names the reason.
// The saving switch alone does not keep a fight out of the history.
struct save_rule {
    // Returns true when the fight meets the rule.
    bool (*holds)(const combat_context* c, const fight_end_facts* f);
    // A format string with a single %s, which fight_stop fills with the colour.
    const char* message;
    // Skipped unless the fight counts as WvW, which a mode flag can also bring about.
    u8 wvw_only;
    // Nonzero when failing this rule also keeps the fight out of the history.
    u8 for_history;
};
static const save_rule save_rules[] = {
    {rule_map_type, "evtc: <c=#%s>log not saved due to invalid map type", 0, 1},
    {rule_saving, "evtc: <c=#%s>log not saved due to saving disabled", 0, 0},
    {rule_length, "evtc: <c=#%s>log not saved due to short duration", 0, 1},
    {rule_squad_minimum, "evtc: <c=#%s>log not saved due to unmet condition (squad minimum)", 1, 1},
    {rule_squad_maximum, "evtc: <c=#%s>log not saved due to unmet condition (squad maximum)", 1, 1},
    {rule_squad_percent, "evtc: <c=#%s>log not saved due to unmet condition (squad percent)", 1, 1},
    {rule_enemy_minimum, "evtc: <c=#%s>log not saved due to unmet condition (enemy minimum)", 1, 1},
    {rule_boss, "evtc: <c=#%s>log not saved due to no boss interact", 0, 1},
};

// Players in the log: the engaged ones are enemies, the others of the
// squad its members.
static void row_counts(pool* rows, fight_end_facts* facts)
{
    pool_iter it;
    for (auto* row = (log_row*)pool_first(rows, &it); row; row = (log_row*)pool_next(rows, &it)) {
        if (row->kind != AGENT_KIND_PLAYER)
            continue;
        if (row->engaged)
            facts->enemies++;
        else if (row->in_squad)
            facts->members++;
    }
}

// The fight's log goes to the log output with its lists and names; the
// context starts fresh ones.
static void fight_log_hand_over(combat_context* context, pool* rows)
{
    finished_log log = {};
    log.events = context->log_events;
    log.rows = rows;
    log.target_state = context->target_state;
    log.target_species = context->target_species;
    log.runon_species = context->runon_species;
    log.target_record = context->target_record;
    // The name buffers go along with the log, so new ones are allocated before the output runs.
    // Otherwise own_names would overwrite the names of this log at the next fight.
    log.self_name = context->self_name;
    log.guild_name = context->guild_name;
    context->self_name = (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
    context->guild_name = (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
    context->log_events = context_list_fresh(context->log_events);
    combat_output_log(context, &log);
}

// Hands the held-back events to the event output under one common kind. The list is not emptied
// here; fight_start replaces it.
static void deferred_deliver(combat_context* context)
{
    pool* deferred = context->deferred;
    pool_iter it;
    for (auto* e = (combat_event*)pool_first(deferred, &it); e; e = (combat_event*)pool_next(deferred, &it)) {
        e->kind = KIND_DEFERRED;
        combat_output_event(context, e, nullptr, nullptr);
    }
}

// Ends the running fight and returns 1, or returns 0 if none runs. The unlocked test above the
// wait only spares an idle caller; the one under the lock decides, since another thread may end
// the fight during the wait.
u32 fight_stop(combat_context* context)
{
    // Every event produced before the end belongs in the lists read below.
    // Processing takes the fight lock, so the wait comes before it.
    if (context->fight_start)
        event_drain_wait();
    cs_enter(&context->fight_lock);
    if (!context->fight_start) {
        cs_leave(&context->fight_lock);
        return 0;
    }
    u64 now = time_now_ms();
    i64 duration = ms_since(context->fight_start, now);
    fight_end_facts facts = {};
    facts.seconds = duration > 0 ? (u32)(duration / 1000) : 0;
    facts.squad_size = context->squad_size;

    // The rows are gathered in a copy, so a log that is not saved can simply free it while
    // log_rows stays as it was.
    pool* rows = context_list_fresh(context->log_rows);
    pool_copy_into(context->log_rows, rows);
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = instance_at(context, slot, true);
        if (!a)
            continue;
        agent_lock(a);
        // Completes the log with agents that have no row yet. It takes fight_lock again on this
        // thread, so the lock must allow re-entry.
        log_add_agent(context, a, rows, context->log_events, 0);
        agent_unlock(a);
    }
    row_counts(rows, &facts);

    const save_rule* failed = nullptr;
    bool history = true;
    // The loop goes on after the first failure because the history needs all the answers. With
    // saving disabled and a fight too short, the message names saving, yet the length rule is what
    // keeps the fight out of the history.
    for (const save_rule& rule : save_rules) {
        if (rule.wvw_only && !context->fight_wvw)
            continue;
        if (rule.holds(context, &facts))
            continue;
        if (!failed)
            failed = &rule;
        if (rule.for_history)
            history = false;
    }
    if (failed) {
        log_add(&g_message_log, LOG_CHANNEL_STATUS, failed->message, COLOUR_WARNING);
        pool_free(rows);
    } else {
        fight_log_hand_over(context, rows);
    }
    // Has to run before the resets below: it still reads fight_start for the duration,
    // target_record for the name, and takes over fight_events.
    if (history)
        fight_history_add(context);
    deferred_deliver(context);
    // Comes before fight_start is cleared, because agents_touch_combat includes agents out of
    // combat only while a fight is running.
    if (g_core.settings.combattime_match_squad)
        agents_touch_combat(context);
    queue_log_bound(context, KIND_LOG_END);
    if (context->target_record && context->target_record != context->default_record)
        log_add(&g_message_log, LOG_CHANNEL_STATUS, "squad: <c=#%s>combat stopped (%s)</c>", COLOUR_WARNING,
                context->target_record->name);
    else
        log_add(&g_message_log, LOG_CHANNEL_STATUS, "squad: <c=#%s>combat stopped</c>", COLOUR_WARNING);
    context->target_record = context->default_record;
    context->target_serial = 0;
    context->fight_start = 0;
    context->target_state = TARGET_STATE_NONE;
    context->fight_pve = context->fight_1154 = context->fight_wvw = 0;
    // If the history took the list, this replaces the empty one swapped in for it; otherwise it
    // drops the fight's events.
    context_list_replace(&context->fight_events);
    // After a hand-over the list is already fresh. After a failed rule it still holds at least the
    // header events and must not leak into the next log.
    if (pool_count(context->log_events))
        context_list_replace(&context->log_events);
    cs_leave(&context->fight_lock);
    return 1;
}

// ---- fight history ---------------------------------------------------------------------------

void fight_history_add(combat_context* context)
{
    pool* events = context->fight_events;
    pool_iter it;
    auto* oldest = (combat_event*)pool_first(events, &it);
    auto* newest = (combat_event*)pool_last(events, &it);
    // The length tested here is the span of the events, not the time since the start. Events from
    // 1000 to 15900 span 14900 ms, which counts as 14 seconds and fails a minimum of 15. With no
    // events the span is 0.
    i64 span = (oldest && newest) ? ms_since(oldest->time, newest->time) : 0;
    if (!g_core.settings.history_length || span < 0 || (u64)span / 1000 < g_core.settings.minimum_log_duration)
        return;
    // The fields are not cleared here, so member_count and the texts that may go unwritten depend
    // on mem_alloc returning zeroed memory.
    auto* summary = (fight_summary*)mem_alloc(sizeof(fight_summary));
    u64 now = time_now_ms();
    summary->archived = now;
    summary->events = events;
    // The summary now owns the old list. Without the swap, fight_stop would replace the list the
    // summary points to.
    context->fight_events = context_list_fresh(events);
    __time64_t start = (__time64_t)context->fight_unix;
    struct tm local = {};
    if (_localtime64_s(&local, &start) == 0)
        strftime(summary->start_text, sizeof summary->start_text, "%H:%M:%S", &local);
    i64 length = ms_since(context->fight_start, now);
    fmt_duration(length > 0 ? (f32)length / 1000.0f : 0.0f, summary->duration_text, sizeof summary->duration_text,
                 0, 0, 0);
    snprintf(summary->target_name, sizeof summary->target_name, "%s",
             context->target_record ? context->target_record->name : "");
    summary->seconds = context->fight_seconds;
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = instance_at(context, slot);
        if (!a)
            continue;
        // The members array has a fixed size, so squad members in later slots are left out once it
        // is full.
        if (summary->member_count >= FIGHT_SUMMARY_MEMBERS)
            break;
        if (!a->in_squad || !agent_is_valid(a))
            continue;
        agent_stat_block* member = &summary->members[summary->member_count++];
        *member = a->stats;
        // Written after the block copy, which would otherwise overwrite it. This is what
        // fight_member_serial reads.
        memcpy(&member->u[STAT_FIELD_SERIAL], &a->serial, sizeof a->serial);
    }
    summary->older = context->fight_history;
    context->fight_history = summary;
}

// ---- log header and agent rows ------------------------------------------------------------------

static void header_event(pool* events, u8 kind, u64 now, u64 src)
{
    combat_event e = {};
    e.time = now;
    e.kind = kind;
    e.src = src;
    pool_add(events, &e);
}

// Writes the opening events of a log, starting with the signature event, whose dst tells the type
// of log. They share one time stamp and go directly into the given list, so the caller has to call
// this before adding anything else.
void log_write_header_events(combat_context* context, pool* events, u32 log_type)
{
    u64 now = time_now_ms();
    combat_event start = {};
    start.time = now;
    start.kind = KIND_LOG_START;
    start.src = LOG_SIGNATURE;
    start.dst = log_type;
    start.value = (i32)core_unix_time(&g_core);
    start.buff_damage = (i32)time(nullptr);
    pool_add(events, &start);
    header_event(events, KIND_OWN_AGENT, now, self_agent(context)->serial);
    header_event(events, KIND_HEADER_14, now, g_core.hooks.captured_header_value);
    combat_event build = {};
    build.time = now;
    build.kind = KIND_HEADER_54;
    // The text lies in bytes 8 to 55, so the kind byte stays.
    snprintf((char*)&build.src, offsetof(combat_event, kind) - offsetof(combat_event, src), "%s",
             g_core.build_string ? g_core.build_string : "");
    pool_add(events, &build);
    header_event(events, KIND_HEADER_15, now, game_call_build_id());
    header_event(events, KIND_HEADER_16, now, g_core.clock.map_value1);
    header_event(events, KIND_HEADER_25, now, core_map_id(&g_core));
    if (g_core.clock.map_level)
        header_event(events, KIND_HEADER_50, now, g_core.clock.map_level);
    // The moment of game tick 0 on the time_now_ms clock: the present time less the time the tick
    // count stands for.
    header_event(events, KIND_HEADER_42, now, now - (u64)core_game_tick(&g_core) * GAME_TICK_MS);
}

// Serial, class and elite must all match. An agent that returns with the same serial but another
// elite value therefore gets a second row.
static bool row_present(pool* rows, const log_row* row)
{
    pool_iter it;
    for (auto* r = (log_row*)pool_first(rows, &it); r; r = (log_row*)pool_next(rows, &it))
        if (r->serial == row->serial && r->class_id == row->class_id && r->elite == row->elite)
            return true;
    return false;
}

static u32 row_elite(const agent* a)
{
    switch (a->kind) {
    case AGENT_KIND_PLAYER: return a->elite;
    case AGENT_KIND_NPC:
    case AGENT_KIND_GADGET:
    case AGENT_KIND_ATTACK_TARGET: return AGENT_ELITE_NONE;
    default: return 0;
    }
}

// Fills a row that the caller has zeroed; account and attributes stay empty for kinds that do not
// set them.
static void row_make(combat_context* context, const agent* a, log_row* row)
{
    row->serial = a->serial;
    row->class_id = a->kind == AGENT_KIND_UNKNOWN ? 0 : agent_class_id(a);
    row->elite = row_elite(a);
    row->kind = a->kind;
    row->subgroup = a->subgroup;
    row->in_squad = a->in_squad;
    row->engaged = a->engaged;
    row->size[0] = a->size[0];
    row->size[1] = a->size[1];
    snprintf(row->name, sizeof row->name, "%s", a->name ? a->name : "");
    f32 sheet[ATTRIBUTE_COUNT];
    // Null when the sheet could not be read, in which case the attributes stay 0.
    const f32* base = agent_sheet_read(a, SHEET_BASE, sheet) ? sheet : nullptr;
    if (a->kind == AGENT_KIND_PLAYER && a->in_squad) {
        snprintf(row->account, sizeof row->account, "%s", a->account ? a->account : "");
        if (context->fight_1154 && base) {
            // How far above the base every player has.
            row->attributes[0] = base[2] - ATTRIBUTE_PLAYER_BASE;
            row->attributes[1] = base[7];
            row->attributes[2] = base[5];
            row->attributes[3] = base[6];
        }
    } else if (a->kind == AGENT_KIND_NPC && base) {
        row->attributes[0] = base[2];
        row->attributes[2] = base[6];
        row->attributes[3] = base[6];
    }
}

// Outside the 1154 kind, agents beyond the squad need a part in this fight.
static bool row_wanted(combat_context* context, const agent* a)
{
    if (context->fight_1154)
        return true;
    // An agent with a master is judged by the master, so a squad member's minion gets a row even
    // if it took no part itself.
    const agent* owner = (a->master && a->master != context->null_agent) ? a->master : a;
    switch (owner->kind) {
    case AGENT_KIND_PLAYER:
        // squad_fight holds the start time of the fight the agent took part in. It is reset to 0
        // at each start, so a mark from an earlier fight cannot match.
        return owner->in_squad || owner->squad_fight == context->fight_start;
    case AGENT_KIND_NPC: return owner->squad_fight == context->fight_start;
    case AGENT_KIND_GADGET: return owner->near_self_once && agent_health_object(owner);
    case AGENT_KIND_ATTACK_TARGET: return owner->near_self_once != 0;
    default: return true;
    }
}

// Adds an agent's row and its team event to a log, once per fight or, with map_log, once per map
// log. A return of 1 means the agent passed the filters; an equal row may have been there already,
// and then nothing is added.
u32 log_add_agent(combat_context* context, agent* a, pool* rows, pool* events, u32 map_log)
{
    if (!a || !a->log_eligible || (map_log ? a->map_logged : a->logged))
        return 0;
    if (!map_log && !row_wanted(context, a))
        return 0;
    log_row row = {};
    row_make(context, a, &row);
    // Taken blocking: a busy lock must not lose the row.
    cs_enter(&context->fight_lock);
    // Test and insertion happen under one hold of the lock, so two threads cannot both add the
    // same row.
    if (!row_present(rows, &row)) {
        combat_event team = {};
        team.time = time_now_ms();
        team.kind = KIND_TEAM;
        team.src = a->serial;
        team.value = agent_team_id(a);
        pool_add(events, &team);
        if (map_log)
            a->map_logged = 1;
        else
            a->logged = 1;
        pool_add(rows, &row);
    }
    cs_leave(&context->fight_lock);
    return 1;
}

// ---- squad-wide helpers ------------------------------------------------------------------------

void squad_reset_stats(combat_context* context)
{
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = instance_at(context, slot);
        if (!a)
            continue;
        agent_stats_clear(a);
    }
    departed_stats_clear(context, STAT_FIELD_CUMULATIVE_FIRST);
}

// Touches the agents in combat, or all confirmed ones while a fight runs with
// combattime_match_squad on.
void agents_touch_combat(combat_context* context)
{
    bool everyone = g_core.settings.combattime_match_squad && context->fight_start != 0;
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = instance_at(context, slot, true);
        if (!a)
            continue;
        if (everyone || a->in_combat)
            agent_touch_combat(a);
    }
    // Covers the local agent even when it is out of combat or has no confirmed slot; it may be
    // touched twice.
    if (context->local_agent)
        agent_touch_combat(context->local_agent);
}
