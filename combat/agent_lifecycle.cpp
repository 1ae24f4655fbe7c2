// The life of an agent record: adding, identification and the set-ups of
// each kind, squad membership, departure and return, and removal.
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_history.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/combat_outputs.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "host/guard.h"
#include "host/text_queue.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "combat/map_state.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "runtime/worker_threads.h"
#include "stats/attributes.h"
#include "stats/fight_records.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#define CONTENT_TYPE_MAP 41
#define CONTENT_TYPE_SPECIES 63
// disconnected_history_time is in minutes.
#define MS_PER_MINUTE 60000ull
// The attack-target object's link to the object of its master.
#define ATTACK_TARGET_MASTER_FIELD 88
// The gadget object's u32 game id of its master.
#define GADGET_MASTER_ID_FIELD 524
#define NAME_WIDE_CHARS AGENT_NAME_BYTES

// ---- adding ---------------------------------------------------------------

// Takes the first free instance slot (0 to INSTANCE_SLOT_LAST) for id with a
// compare-exchange, so two threads never share one; raises the instance
// count. INSTANCE_SLOT_LAST + 1 when none is free.
static u32 instance_slot_take(combat_context* context, u16 id)
{
    for (u32 slot = 0; slot <= INSTANCE_SLOT_LAST; slot++) {
        u16 free_entry = 0;
        if (!__atomic_compare_exchange_n(&context->instances[slot], &free_entry, id, false,
                                         __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
            continue;
        u16 count = __atomic_load_n(&context->instance_count, __ATOMIC_ACQUIRE);
        while (count < slot + 1 &&
               !__atomic_compare_exchange_n(&context->instance_count, &count, (u16)(slot + 1), false,
                                            __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        }
        return slot;
    }
    return INSTANCE_SLOT_LAST + 1;
}

// The game agent's type word (AGENT_KIND_UNKNOWN when the record is not
// valid); the agent must have its body object.
static u16 agent_kind_read(const agent* a)
{
    return agent_is_valid(a) ? game_read_agent_type(a->game_agent) : (u16)AGENT_KIND_UNKNOWN;
}

u32 agent_add(agent* a, u16 id)
{
    combat_context* context = &g_combat;
    if (id == 0 || !context->instances)
        return 0;
    u32 slot = instance_slot_take(context, id);
    if (slot > INSTANCE_SLOT_LAST)
        return 0;
    a->slot = (u16)slot;
    a->id = id;
    a->game_agent = game_call_agent_by_id(id);
    a->serial = __atomic_fetch_add(&context->next_serial, 1, __ATOMIC_ACQ_REL);
    snprintf(a->name, AGENT_NAME_BYTES, "ag%u", id);
    game_agent_tag(a->game_agent, a);
    // The record is published before its present byte: a lookup that sees the
    // byte finds the record.
    agent* stale = __atomic_exchange_n(&context->records[id], a, __ATOMIC_ACQ_REL);
    __atomic_store_n(&context->present[id], (u8)1, __ATOMIC_RELEASE);
    // The added event carries the maximum health, which the readers find by
    // the agent's kind and only on a present record: so it is queued once
    // both are known, not before.
    if (game_read_ptr16(a->game_agent))
        a->kind = agent_kind_read(a);
    event_emit_agent_added(context, a);
    // The game layout of the size values is not known to the system: they
    // read as unreadable, 0.
    a->size[0] = a->size[1] = 0.0f;
    agent_reset_polled(a);
    // A record still held under a reused id was never removed by the game's
    // hook: it would stay in the instance list for good. It goes now (its
    // removal leaves the new record's entries alone).
    if (stale && stale != a)
        agent_remove(stale);
    return 1;
}

// ---- identification and set-up ----------------------------------------------

void agent_identify(agent* a)
{
    combat_context* context = &g_combat;
    if (!game_read_ptr16(a->game_agent))
        return;
    u16 kind = agent_kind_read(a);
    a->kind = kind;
    switch (kind) {
    case AGENT_KIND_NPC:
    case AGENT_KIND_PLAYER: agent_setup_character(a); break;
    case AGENT_KIND_GADGET: agent_setup_gadget(a); break;
    case AGENT_KIND_ATTACK_TARGET: agent_setup_attack_target(a); break;
    default: break;
    }
    if (a->marker_frame && a->marker_frame != g_core.clock.frame_counter) {
        a->marker_frame = 0;
        event_emit_marker(context, a, 0);
    }
    if (a->master != context->null_agent && !agent_is_valid(a->master))
        a->master = context->null_agent;
}

void agent_setup_character(agent* a)
{
    combat_context* context = &g_combat;
    if (!a->setup_character) {
        a->setup_character = 1;
        stat_block_set_build_stamp(&a->stats, STAT_BUILD_STAMP_UNSET);
        a->species = agent_read_species_id(a);
    }
    if (a->kind == AGENT_KIND_PLAYER)
        agent_setup_player(a);
    else if (!a->setup_naming) {
        a->setup_naming = 1;
        a->log_eligible = 1;
        a->refresh_pending = 1;
        snprintf(a->name, AGENT_NAME_BYTES, "ch%u-%u", a->species, a->id);
        u32 code = game_read_species_name_code(game_call_content_def(a->species, CONTENT_TYPE_SPECIES));
        id_name_record* record =
            id_name_get(context, a->species, code, TEXT_TARGET_NAMED_RECORD, NAMED_SPECIES);
        if (__atomic_load_n(&record->name_state, __ATOMIC_ACQUIRE) == NAME_STATE_ARRIVED) {
            name_store(a->name, AGENT_NAME_BYTES, record->name);
            a->name_final = 1;
        }
        a->name_record = record;
        agent_update_marks(a);
    }
    a->master = agent_lookup_character(context, game_call_character_master(agent_character(a)));
    if (a->kind != AGENT_KIND_PLAYER && a->refresh_pending) {
        agent_base_attributes(a);
        a->attributes_dirty = 1;
        a->refresh_pending = 0;
    }
}

void agent_setup_gadget(agent* a)
{
    combat_context* context = &g_combat;
    if (!a->setup_gadget) {
        a->setup_gadget = 1;
        a->log_eligible = 1;
        a->species = agent_gadget_id(a);
        snprintf(a->name, AGENT_NAME_BYTES, "gd%u-%u", a->species, a->id);
        id_name_record* record = id_name_find(context, a->species, NAMED_GADGETS);
        if (record == context->default_record)
            record = id_name_add(context, a->species, NAMED_GADGETS);
        // The gadget's own name text is not asked for: the system knows no
        // text code of gadgets, so the record keeps the gadget id's text.
        if (record != context->default_record)
            __atomic_store_n(&record->name_state, (u16)NAME_STATE_ARRIVED, __ATOMIC_RELEASE);
        a->name_record = record;
        agent_update_marks(a);
    }
    u32 master_id = 0;
    u64 gadget = agent_gadget_object(a);
    if (gadget && mem_copy_guarded((const void*)(gadget + GADGET_MASTER_ID_FIELD), sizeof master_id,
                                   &master_id) &&
        master_id)
        a->master = agent_lookup(context, game_call_agent_by_id(master_id));
    else
        a->master = context->null_agent;
}

void agent_setup_attack_target(agent* a)
{
    combat_context* context = &g_combat;
    if (!a->setup_attack_target) {
        a->setup_attack_target = 1;
        a->log_eligible = 1;
    }
    u64 object = agent_attack_target_object(a);
    u64 link = 0;
    if (object)
        mem_copy_guarded((const void*)(object + ATTACK_TARGET_MASTER_FIELD), sizeof link, &link);
    agent* master = agent_lookup_ref(context, link);
    if (master == a->master)
        return;
    a->master = master;
    a->name_final = 1;
    if (master != context->null_agent)
        master->is_master_of_target = 1;
    snprintf(a->name, AGENT_NAME_BYTES, "at%u-%u-%u", master->species, a->id, master->id);
    event_emit_master(context, a);
}

// ---- players ----------------------------------------------------------------

// A player's name as the game object holds it: UTF-16 to UTF-8 into the
// agent's 64-byte buffer. 0 when the game's text is empty.
static u32 name_from_game_text(char* buffer, u64 text)
{
    wchar_t wide[NAME_WIDE_CHARS];
    if (!game_read_wide_text(text, wide, NAME_WIDE_CHARS))
        return 0;
    char utf8[AGENT_NAME_BYTES * 4];
    if (!WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8, nullptr, nullptr))
        return 0;
    return name_store(buffer, AGENT_NAME_BYTES, utf8);
}

// Asks the game for the character's name, into the agent's name buffer.
static void request_character_name(agent* a)
{
    u32 code = game_read_u32_360(agent_character(a));
    text_request_add_sized(&g_text_queue, code, TEXT_TARGET_BUFFER, code, a->name, AGENT_NAME_BYTES, a);
}

static u16 squad_subgroup_of(const agent* a)
{
    u64 squad = game_call_squad();
    if (!game_read_squad_active(squad))
        return 1;
    return (u16)game_read_squad_subgroup(squad, a->identity);
}

// The squad state of the player as the game answers it; for the own agent
// (which is always a member) also the party-change reset.
static u32 player_squad_state(agent* a, u64 player)
{
    combat_context* context = &g_combat;
    u64 member = game_call_group_member(player);
    u32 state = 0;
    if (member || a->in_squad)
        state = game_call_member_in_squad(member) ? 1 : 0;
    if (context->self == context->null_agent && (agent_character_flags(a) & CHARACTER_FLAG_OWN))
        context->self = a;
    if (context->self == a) {
        if (state != a->last_party) {
            if (g_core.settings.reset_on_partychange)
                squad_reset_stats(context);
            a->last_party = (u8)state;
        }
        state = 1;
    }
    return state;
}

// Restores what a returning squad member left behind. Returns 1 when a
// departed record of the identity was found.
static u32 departed_restore(combat_context* context, agent* a)
{
    pool* departed = context->departed;
    pool_lock(departed);
    departed_agent* d = departed_agent_find(context, a->identity);
    if (!d) {
        pool_unlock(departed);
        return 0;
    }
    departed_agent kept = *d;
    d->fight_records = nullptr;
    pool_remove(departed, d);
    pool_unlock(departed);

    a->serial = kept.serial;
    fight_records_free(a->fight_records);
    a->fight_records = kept.fight_records;
    u32 old_profession = kept.stats.u[STAT_FIELD_PROFESSION];
    a->stats = kept.stats;
    a->graph_hidden = kept.graph_hidden;
    memcpy(a->graph_colour, kept.graph_colour, sizeof a->graph_colour);
    // The window may have closed meanwhile and its record gone to another
    // panel: only the window that still shows this serial is linked again.
    a->detail_panel = nullptr;
    if (kept.detail_panel && context->outputs.detail_relink)
        context->outputs.detail_relink(kept.detail_panel, a);
    if (g_core.settings.reset_on_profchange && old_profession && old_profession != a->profession)
        agent_stats_clear(a);
    if (context->history_shown)
        agent_select_history(a, context->history_shown);
    return 1;
}

// The own agent joined: mirror it in the local shadow agent and take in the
// current map.
static void own_agent_joined(combat_context* context, agent* a)
{
    agent* local = context->local_agent;
    local->serial = a->serial;
    local->id = a->id;
    local->kind = a->kind;
    local->game_agent = a->game_agent;
    local->profession = a->profession;
    local->in_squad = 1;

    u32 map_id = core_map_id(&g_core);
    u64 entry = game_call_content_def(map_id, CONTENT_TYPE_MAP);
    if (!entry) {
        context->map_missing = 1;
        return;
    }
    context->map_entry = entry;
    u16 wvw = core_map_is_wvw(&g_core) ? 1 : 0;
    u16 simoff = core_map_sim_disabled(&g_core) ? 1 : 0;
    u32 type = game_read_map_type(entry);
    u32 type_1154 = context->map_ref_types[MAP_REF_1154];
    context->map_wvw = wvw;
    context->map_simoff = simoff;
    context->map_pve = (!wvw && !simoff) ? 1 : 0;
    context->map_1154 = (type_1154 && type == type_1154) ? 1 : 0;
    context->map_missing = 0;
    // The system knows no reader of a map's name code: the record is marked
    // requested and keeps the map id's text.
    context->map_record = id_name_get(context, map_id, 0, TEXT_TARGET_NAMED_RECORD, NAMED_MAPS);
    if (g_core.settings.boss_encounter_savemap && context->map_1154) {
        context_list_replace(&context->map_rows);
        log_write_header_events(context, context->map_events, LOG_TYPE_MAP);
        context->map_log_start = (u64)time(nullptr);
    }
}

static void player_joins(combat_context* context, agent* a, u64 player, u64 member)
{
    u64 identity = game_read_player_identity(player);
    if (identity && mem_copy_guarded((const void*)identity, AGENT_IDENTITY_BYTES, a->identity)) {
        if (!name_from_game_text(a->name, game_read_ptr104(player)))
            request_character_name(a);
        name_from_game_text(a->account, game_read_member_account_name(member));
        a->subgroup = squad_subgroup_of(a);
        departed_restore(context, a);
    }
    if (context->self == a)
        own_agent_joined(context, a);
    a->in_squad = 1;
}

static void player_leaves(combat_context* context, agent* a)
{
    if (context->fight_start)
        log_add_agent(context, a, context->log_rows, context->log_events, 0);
    if (context->map_log_start)
        log_add_agent(context, a, context->map_rows, context->map_events, 1);
    a->subgroup = 0;
    name_store(a->account, AGENT_NAME_BYTES, "");
    a->in_squad = 0;
}

void agent_setup_player(agent* a)
{
    combat_context* context = &g_combat;
    u64 player = game_call_character_player(agent_character(a));
    if (!game_read_player_character(player, a))
        return;
    bool first = !a->setup_player;
    if (first) {
        a->setup_player = 1;
        a->log_eligible = 1;
        a->refresh_pending = 1;
        a->profession = agent_profession(a);
        if (a->stats.u[STAT_FIELD_PROFESSION] == 0)
            a->stats.u[STAT_FIELD_PROFESSION] = a->profession;
        if (!a->traits) {
            a->trait_bits = context->trait_count;
            a->traits = (u8*)mem_alloc(a->trait_bits / 8 + 1);
        }
        a->name_final = 1;
    }
    u32 state = player_squad_state(a, player);
    if (state != a->in_squad) {
        if (state)
            player_joins(context, a, player, game_call_group_member(player));
        else
            player_leaves(context, a);
        combat_output_agent_news(context, a, state, 0);
    }
    if (first && !a->in_squad)
        request_character_name(a);
    if (a->refresh_pending) {
        // Built aside and published whole: readers never see a half sheet.
        agent_player_base_attributes(a, player);
        a->attributes_dirty = 1;
        a->refresh_pending = 0;
    }
}

// ---- departed records -----------------------------------------------------------

departed_agent* departed_agent_find(combat_context* context, const u8* identity)
{
    pool* departed = context->departed;
    if (!departed || !identity)
        return nullptr;
    u64 keep_ms = (u64)g_core.settings.disconnected_history_time * MS_PER_MINUTE;
    u64 now = time_now_ms();
    departed_agent* found = nullptr;
    pool_lock(departed);
    pool_iter it;
    for (auto* d = (departed_agent*)pool_first(departed, &it); d; d = (departed_agent*)pool_next(departed, &it)) {
        if (memcmp(d->identity, identity, AGENT_IDENTITY_BYTES) == 0 && now - d->time < keep_ms) {
            found = d;
            break;
        }
    }
    pool_unlock(departed);
    return found;
}

void departed_stats_clear(combat_context* context, u32 first_field)
{
    pool* departed = context->departed;
    if (!departed || first_field > STAT_FIELD_LAST)
        return;
    pool_lock(departed);
    pool_iter it;
    for (auto* d = (departed_agent*)pool_first(departed, &it); d; d = (departed_agent*)pool_next(departed, &it))
        memset(&d->stats.u[first_field], 0, (STAT_FIELD_LAST + 1 - first_field) * sizeof(u32));
    pool_unlock(departed);
}

// ---- removal -------------------------------------------------------------------

static void departed_add(combat_context* context, agent* a)
{
    departed_agent d = {};
    d.time = time_now_ms();
    memcpy(d.identity, a->identity, sizeof d.identity);
    d.serial = a->serial;
    d.fight_records = a->fight_records;
    a->fight_records = nullptr;
    d.stats = a->stats;
    d.detail_panel = a->detail_panel;
    d.graph_hidden = a->graph_hidden;
    memcpy(d.graph_colour, a->graph_colour, sizeof d.graph_colour);
    pool_add(context->departed, &d);
}

// The own agent left: the whole-map recording ends and goes to the log
// output with a copy of the map rows (every instance agent adds its row,
// each under its own lock, none held meanwhile).
static void map_log_end(combat_context* context, agent* a)
{
    // The own agent's removal and everything before it go into the log.
    event_drain_wait();
    pool* rows = context_list_fresh(context->map_rows);
    pool_copy_into(context->map_rows, rows);
    // log_add_agent takes the fight lock, which comes before agent locks.
    cs_enter(&context->fight_lock);
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* other = agent_of_id(context, context->instances[slot]);
        if (other == context->null_agent)
            continue;
        agent_lock(other);
        log_add_agent(context, other, rows, context->map_events, 1);
        agent_unlock(other);
    }
    cs_leave(&context->fight_lock);
    // A whole-map recording is no fight of the own character's: it names
    // neither the character nor its guild.
    finished_log log = {};
    log.events = context->map_events;
    log.rows = rows;
    log.target_state = LOG_TYPE_MAP;
    log.target_species = LOG_TYPE_MAP;
    log.target_record = a->name_record;
    // The log keeps the old event list; the rows were copied into its own.
    context->map_events = context_list_fresh(context->map_events);
    context_list_replace(&context->map_rows);
    context->map_log_start = 0;
    combat_output_log(context, &log);
}

// The own agent went away: its fight and map log end and the map and
// own-agent state is cleared.
static void own_agent_removed(combat_context* context, agent* a)
{
    fight_stop(context);
    if (context->map_log_start)
        map_log_end(context, a);
    context->map_entry = 0;
    context->map_wvw = context->map_pve = context->map_simoff = 0;
    context->map_1154 = context->map_missing = 0;
    context->fallback_target_id = 0;
    context->self = context->null_agent;
    agent* local = context->local_agent;
    local->id = 0;
    local->game_agent = 0;
    local->profession = 0;
    local->in_squad = 1;
    core_set_game_tick(&g_core, 0);
    g_core.clock.map_level = 0;
}

// Runs on the worker thread after every event queued before it, the removal
// among them: only now may the record's 10 s begin.
static void CALLBACK agent_destroy_arm(ULONG_PTR record)
{
    auto* a = (agent*)record;
    HANDLE timer;
    if (!CreateTimerQueueTimer(&timer, nullptr, agent_destroy_timer_callback, a, agent_destroy_delay_ms,
                               0, WT_EXECUTEONLYONCE)) {
        // Without a timer the record stays: a leak is safer than freeing a
        // record that someone may still read.
        return;
    }
    __atomic_store_n(&a->delete_timer, timer, __ATOMIC_RELEASE);
}

void agent_remove(agent* a)
{
    combat_context* context = &g_combat;
    if (!a || a == context->null_agent)
        return;
    // A second removal would arm a second destruction.
    if (__atomic_exchange_n(&a->removed, (u8)1, __ATOMIC_ACQ_REL))
        return;
    // The log rows below take the fight lock, and the fight stop holds it
    // while it locks every agent: taken first here, so the two never wait
    // on each other.
    cs_enter(&context->fight_lock);
    agent_lock(a);
    if (a->in_squad) {
        agent_fight_snapshot(a, 1);
        departed_add(context, a);
        combat_output_agent_news(context, a, 0, 1);
    }
    if (context->fight_start)
        log_add_agent(context, a, context->log_rows, context->log_events, 0);
    if (context->map_log_start)
        log_add_agent(context, a, context->map_rows, context->map_events, 1);
    event_emit_agent_removed(context, a);
    if (!g_core.settings.combattime_from_dmg && a->mark == MARK_TARGET && !a->target_closed) {
        a->target_closed = 1;
        agents_touch_combat(context);
    }
    bool own = context->self == a;
    // The fight stop takes the fight lock and then agent locks: with this
    // agent's lock held it could wait on the fight tick, which holds the
    // fight lock and waits for this agent. So it runs after the lock is left.
    agent_unlock(a);
    cs_leave(&context->fight_lock);
    if (own)
        own_agent_removed(context, a);

    agent_lock(a);
    agent* none = context->null_agent;
    agent* expected = a;
    __atomic_compare_exchange_n(&context->tag_agent, &expected, none, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
    expected = a;
    __atomic_compare_exchange_n(&context->target_slot0, &expected, none, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
    expected = a;
    __atomic_compare_exchange_n(&context->target_slot1, &expected, none, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
    a->master = none;
    // The id's entries are this record's only while no newer record took the
    // id over.
    expected = a;
    if (__atomic_compare_exchange_n(&context->records[a->id], &expected, (agent*)nullptr, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
        __atomic_store_n(&context->present[a->id], (u8)0, __ATOMIC_RELEASE);
    u16 mine = a->id;
    __atomic_compare_exchange_n(&context->instances[a->slot], &mine, (u16)0, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_RELAXED);
    agent_unlock(a);

    if (!apc_queue(agent_destroy_arm, (ULONG_PTR)a))
        agent_destroy_arm((ULONG_PTR)a); // no worker thread: nothing can be queued about it either
}
