#include "scenario/scenario.h"
#include "combat/agent.h"
#include "combat/agent_poll.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_process.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "evtc/evtc_save.h"
#include "fake_game/fake_world_agents.h"
#include "host/text_queue.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/memory.h"
#include "runtime/settings.h"
#include "runtime/slot_ring.h"
#include "stats/agent_stats.h"
#include "stats/attributes.h"
#include "stats/buff_flush.h"
#include "stats/skill_handlers.h"
#include "combat/content_tables.h"
#include "fake_game/fake_attributes.h"
#include "host/game_calls.h"

#include <deque>

namespace {

// ---- the queue standing in for the APC thread ---------------------------------------

struct queued_call {
    PAPCFUNC routine;
    combat_event* e;
};
std::deque<queued_call> queue;
u64 processed_total;

u32 queue_push(PAPCFUNC routine, combat_event* e)
{
    queue.push_back({routine, e});
    return 1;
}

// ---- the world --------------------------------------------------------------------

// Game ids of the script's agents start here.
#define FIRST_AGENT_ID 200
#define MAP_ID 1
#define CONTENT_TYPE_MAP 41
#define MAP_TYPE_PVE 5
#define MAP_TYPE_WVW 9
#define MAP_TYPE_1154 7
// The class values the script's boons and conditions carry.
#define CLASS_BOON 1
#define CLASS_CONDITION 2
#define EXCLUDED_STACKING_KIND 38
// A script's buffs have no stack limit of their own: their stacking kind's
// holds, as for the game's boons and conditions (and the stand-in's).
#define SCRIPT_BUFF_STACKS 0
#define PLAYER_HEALTH 20000.0f
#define NPC_HEALTH 100000.0f
#define SPECIES_NAME_CODE_BASE 9000
// The game's combat-text result of an ordinary hit.
#define LOCAL_RESULT_HIT 8
// Frames of naming before the script starts, and fight ticks that let the
// polling see every agent near the own one.
#define SETUP_FRAMES 4
#define WARMUP_TICKS 3


// The settings of the script, over the defaults of a settings file that does
// not exist (the version check stays off).
struct setting_field {
    const char* key;
    u32* field;
    u8* flag;
};

const setting_field setting_fields[] = {
    {"minimum_log_duration", &g_core.settings.minimum_log_duration, nullptr},
    {"boss_encounter_saving", &g_core.settings.boss_encounter_saving, nullptr},
    {"boss_encounter_savewvw", &g_core.settings.boss_encounter_savewvw, nullptr},
    {"boss_encounter_minsq", &g_core.settings.boss_encounter_minsq, nullptr},
    {"boss_encounter_maxsq", &g_core.settings.boss_encounter_maxsq, nullptr},
    {"boss_encounter_pctsq", &g_core.settings.boss_encounter_pctsq, nullptr},
    {"boss_encounter_minenemy", &g_core.settings.boss_encounter_minenemy, nullptr},
    {"history_length", &g_core.settings.history_length, nullptr},
    {"log_all_area_events", &g_core.log_all_area_events, nullptr},
    {"wvwinactive", &g_core.settings.wvwinactive, nullptr},
    {"combattime_match_squad", nullptr, &g_core.settings.combattime_match_squad},
    {"combattime_from_dmg", nullptr, &g_core.settings.combattime_from_dmg},
};

bool settings_apply(const scenario* s, std::string* error)
{
    wchar_t folder[MAX_PATH + 1], path[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, folder);
    swprintf(path, MAX_PATH + 1, L"%lsscenario_%u.ini", folder, (unsigned)GetCurrentProcessId());
    WritePrivateProfileStringW(L"session", L"check_version3", L"0", path);
    settings_load_main(path);
    DeleteFileW(path);
    for (const scenario_setting& setting : s->settings) {
        bool found = false;
        for (const setting_field& f : setting_fields) {
            if (setting.key != f.key)
                continue;
            found = true;
            if (f.field)
                *f.field = (u32)setting.value;
            else
                *f.flag = (u8)setting.value;
        }
        if (!found) {
            *error = "unknown setting " + setting.key;
            return false;
        }
    }
    return true;
}

void map_apply(const scenario* s)
{
    combat_context* c = &g_combat;
    u16 type = MAP_TYPE_PVE;
    memset(c->map_ref_types, 0, sizeof c->map_ref_types);
    if (s->map == "wvw") {
        type = MAP_TYPE_WVW;
        c->map_ref_types[MAP_REF_WVW_FIRST] = MAP_TYPE_WVW;
    } else if (s->map == "1154") {
        type = MAP_TYPE_1154;
        c->map_ref_types[MAP_REF_1154] = MAP_TYPE_1154;
    }
    u64 definition = fake_object(FAKE_MAP_DEF_BYTES);
    fake_put<u16>(definition, FAKE_MAP_TYPE_FIELD, type);
    fake_content_def(MAP_ID, CONTENT_TYPE_MAP, definition);
    g_core.clock.map_id = MAP_ID;
}

std::wstring wide(const std::string& text)
{
    std::wstring out(text.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), (int)out.size());
    out.resize(n > 0 ? (size_t)n - 1 : 0);
    return out;
}

bool declared_buff(const scenario* s, u32 id)
{
    for (const scenario_skill& k : s->skills)
        if (k.id == id && k.kind != SKILL_PLAIN)
            return true;
    return false;
}

// The skill content the script describes, then the content tables' steps
// that read it: references, fact formulas and combines, per-skill handlers.
void skills_apply(const scenario* s)
{
    combat_context* c = &g_combat;
    fake_skill_table(SCENARIO_SKILL_COUNT);
    history_kinds_fill(c);
    for (const scenario_skill& k : s->skills) {
        if (k.kind == SKILL_PLAIN)
            fake_skill(k.id);
        else
            fake_skill_buff(k.id, k.kind == SKILL_BOON ? CLASS_BOON : CLASS_CONDITION, 0, SCRIPT_BUFF_STACKS);
    }
    // A skill with facts that the script does not declare is a trait's or an
    // upgrade's: the game gives it the buff flag that lets its facts be read.
    for (const scenario_fact& f : s->facts)
        if (!declared_buff(s, f.skill))
            fake_skill_buff(f.skill, 0, 0, SCRIPT_BUFF_STACKS);
    for (const scenario_fact& f : s->facts) {
        fake_fact fact;
        fact.type = f.type;
        fact.kind = f.kind;
        fact.value = f.value;
        fact.per_level = f.per_level;
        fact.attribute = f.attribute;
        fact.mode = f.mode;
        fact.flags = f.flags;
        fake_skill_fact(f.skill, fact);
    }
    for (const scenario_traited& t : s->traited)
        fake_skill_traited(t.skill, wide(t.name).c_str(), t.value);
    if (s->references) {
        fake_content_tables(c);
    } else {
        memset(c->category_refs, 0, sizeof c->category_refs);
        memset(c->fact_type_refs, 0, sizeof c->fact_type_refs);
        fact_tables_install(c);
        skill_handlers_install(c);
    }
    // A stacking kind that none of the script's rows has is the one the
    // statistics leave out, as the content tables read it.
    c->effect_codes[EFFECT_CODE_EXCLUDED_STACKING] = EXCLUDED_STACKING_KIND;
    c->class_refs[CLASS_REF_BOON] = CLASS_BOON;
    c->class_refs[CLASS_REF_CONDITION] = CLASS_CONDITION;
    for (const scenario_skill& k : s->skills)
        skill_row_ensure_name(c, k.id, k.name.empty() ? nullptr : k.name.c_str());
}

// The level-scaling values of the fake game: table 0 and the 84 values the
// level ratio reads.
void levels_apply()
{
    std::vector<u64> scale;
    for (u32 level = 0; level < GAME_LEVEL_LIMIT; level++)
        scale.push_back(scenario_level_scale(level));
    fake_level_table(scale);
    std::vector<f32> ratios;
    for (u32 level = 0; level < LEVEL_TABLE_COUNT; level++)
        ratios.push_back(SCENARIO_RATIO_BASE + (f32)level);
    fake_level_ratios(ratios);
    g_combat.trait_count = SCENARIO_TRAIT_COUNT;
}

const scenario_upgrade* upgrade_of(const scenario* s, u32 id)
{
    for (const scenario_upgrade& u : s->upgrades)
        if (u.id == id)
            return &u;
    return nullptr;
}

std::vector<std::pair<u32, f32>> game_pairs(const scenario_stats& stats)
{
    std::vector<std::pair<u32, f32>> pairs;
    for (auto& p : stats)
        pairs.push_back({p.first + 1, p.second});
    return pairs;
}

// The game's upgrade objects: one per upgrade id, shared by every item that
// holds it (a shared definition is what counts towards its tiers).
std::vector<std::pair<u32, u64>> upgrade_objects;

u64 upgrade_object(const scenario_upgrade* u)
{
    for (auto& made : upgrade_objects)
        if (made.first == u->id)
            return made.second;
    u64 object = fake_upgrade(u->id, u->tiers, u->tier_skills, fake_stat_set({}, u->skill));
    upgrade_objects.push_back({u->id, object});
    return object;
}

// A player's equipment and build in its game objects.
void player_build(scenario_run* run, u32 index, fake_agent* f)
{
    const scenario* s = run->script;
    for (const scenario_gear& g : s->gear) {
        if (g.agent != index)
            continue;
        fake_item_spec spec;
        spec.id = g.item;
        spec.factor = g.factor;
        spec.type = g.type;
        spec.stats = fake_stat_set(game_pairs(g.stats));
        if (const scenario_upgrade* u = upgrade_of(s, g.upgrade))
            spec.upgrade = upgrade_object(u);
        fake_gear_put(f, fake_gear_slot(g.slot), fake_item(spec, g.slot >= SCENARIO_WEAPON_SLOT_FIRST));
    }
    u32 single = 0;
    for (const scenario_trait& t : s->traits) {
        if (t.agent != index)
            continue;
        u64 entry = fake_trait(t.id, t.skill);
        if (t.list == SCENARIO_SINGLE_ENTRY)
            fake_build_single(f, single++, entry);
        else
            fake_build_list_add(f, t.list, entry);
    }
    const scenario_agent& d = s->agents[index];
    if (d.elite)
        fake_build_elite(f, (u16)d.elite);
    else
        fake_build(f);
}

const scenario_species* species_of(const scenario* s, u32 id)
{
    for (const scenario_species& sp : s->species)
        if (sp.id == id)
            return &sp;
    return nullptr;
}

fake_agent* agent_build(scenario_run* run, u32 index)
{
    const scenario_agent& d = run->script->agents[index];
    fake_agent* f = fake_agent_make((u16)(FIRST_AGENT_ID + index), d.kind);
    fake_agent_level(f, (u16)d.level, (u16)d.level);
    f32 health = d.health > 0.0f ? d.health : d.kind == AGENT_KIND_PLAYER ? PLAYER_HEALTH : NPC_HEALTH;
    fake_put<f32>(f->health, FAKE_HEALTH_CURRENT_FIELD, health);
    fake_put<f32>(f->health, FAKE_HEALTH_MAXIMUM_FIELD, health);
    fake_agent_set_position(f, d.position[0], d.position[1], d.position[2]);
    fake_agent_set_facing(f, 0.0f, 1.0f, 0.0f);
    u32 attitude = d.hostile ? ATTITUDE_FOE : ATTITUDE_FRIEND;
    if (d.kind == AGENT_KIND_GADGET) {
        fake_put<u16>(f->gadget, FAKE_GADGET_ID_FIELD, (u16)d.species);
        fake_put<u32>(f->body, FAKE_GADGET_ATTITUDE_FIELD, attitude);
    } else {
        fake_put<u32>(f->character, FAKE_CHARACTER_ATTITUDE_FIELD, attitude);
        fake_put<u16>(f->character, FAKE_CHARACTER_SPECIES_FIELD, (u16)d.species);
        fake_put<u16>(f->character, FAKE_CHARACTER_LIFE_FIELD, LIFE_ALIVE);
        fake_agent_flags(f, d.self ? CHARACTER_FLAG_OWN : 0);
    }
    if (d.kind == AGENT_KIND_PLAYER) {
        fake_player_name(f, wide(d.name).c_str());
        // The index in the identity's last two bytes, as the stand-in's
        // world has it: the first bytes repeat every 16 players, and the
        // squad's entry (and so the subgroup) is found by the whole identity.
        fake_player_identity(f, (u8)(16 * index + 1));
        fake_put<u16>(f->player, FAKE_PLAYER_IDENTITY_FIELD + 14, (u16)(index + 1));
        fake_player_account(f, wide(d.name + ".1234").c_str());
        fake_put<u32>(f->values, FAKE_VALUES_PROFESSION_FIELD, d.profession);
        fake_player_in_squad(f, d.squad);
        if (d.squad)
            fake_squad_member(f, d.subgroup ? d.subgroup - 1 : 0);
        player_build(run, index, f);
    }
    if (d.kind != AGENT_KIND_GADGET && d.species) {
        const scenario_species* sp = species_of(run->script, d.species);
        fake_species(d.species, sp ? sp->c : nullptr, sp && sp->has_m ? sp->m : nullptr);
    }
    if (d.owner != SCENARIO_NONE && run->fakes[d.owner])
        f->master = run->fakes[d.owner]->character;
    if (d.kind == AGENT_KIND_NPC && !d.called.empty()) {
        u64 definition = fake_species(d.species, nullptr, nullptr);
        u32 code = SPECIES_NAME_CODE_BASE + d.species;
        fake_put<u32>(definition, FAKE_SPECIES_NAME_CODE_FIELD, code);
        fake_text_set(code, wide(d.called).c_str());
    }
    return f;
}

// The game's agent of a script agent, made and handed to the system as
// the agent-created hook does (a player's squad entry with it).
bool agent_appear(scenario_run* run, u32 index)
{
    fake_agent* f = agent_build(run, index);
    run->fakes[index] = f;
    agent* a = fake_agent_add(f);
    if (!a)
        return false;
    run->records[index] = a;
    if (run->script->agents[index].kind == AGENT_KIND_PLAYER)
        a->set_byte = (u8)run->script->agents[index].weapon_set; // as the set-change hook reports it
    return true;
}

// The species marks that the content tables give.
void mark_apply(scenario_run* run, u32 index)
{
    run->records[index]->mark = (u8)run->script->agents[index].mark;
    if (run->script->agents[index].kind == AGENT_KIND_GADGET)
        run->records[index]->gadget_mark = (u8)run->script->agents[index].mark;
}

void game_frame()
{
    squad_frame_update(&g_combat);
    text_queue_drain(&g_text_queue);
    fake_text_reply();
    scenario_drain();
}

// The game's agent tick for every agent of the replay, as the 10 ms step
// runs it: a dirty sheet is recomputed, the pending buff applications are
// valued and the one-second effect tick fills them again, so a buff is
// valued for each second it stays on (the estimates are counted for their
// source). The game tick follows the script's clock, as the game's combat
// messages carry it.
void agent_ticks(scenario_run* run, u32 clock)
{
    core_set_game_tick(&g_core, clock / GAME_TICK_MS);
    for (agent* a : run->records) {
        if (!a)
            continue;
        u64 before = scenario_queued();
        agent_tick(a);
        for (u64 i = before; i < scenario_queued(); i++) {
            combat_event* e = scenario_queued_event(i);
            u32 source = SCENARIO_NONE, target = SCENARIO_NONE;
            for (u32 k = 0; e && k < run->records.size(); k++) {
                if (run->records[k] && e->src == (u64)run->records[k])
                    source = k;
                if (run->records[k] && e->dst == (u64)run->records[k])
                    target = k;
            }
            if (source == SCENARIO_NONE)
                continue;
            run->estimates[source] += (f32)e->buff_damage;
            run->estimate_pairs[{source, target}] += (f32)e->buff_damage;
        }
    }
}

void fight_tick_at(scenario_run* run, u32 clock)
{
    fake_clock_ms = clock;
    game_frame();
    agent_ticks(run, clock);
    fight_tick(&g_combat);
    scenario_drain();
}

agent* record_of(scenario_run* run, u32 index)
{
    if (index == SCENARIO_NONE || index >= run->records.size())
        return nullptr;
    return run->records[index];
}

void combat_state(scenario_run* run, u32 index, bool enter)
{
    agent* a = record_of(run, index);
    if (!a)
        return;
    combat_context* c = &g_combat;
    agent* local = c->local_agent;
    agent_lock(a);
    bool own = self_agent(c) == a;
    if (enter) {
        agent_enter_combat(a);
        if (own)
            agent_enter_combat(local);
    } else {
        agent_exit_combat(a);
        if (own)
            agent_exit_combat(local);
    }
    agent_unlock(a);
    // The game raises its own flag after the hook has run.
    fake_agent* f = run->fakes[index];
    u8 flags = fake_take<u8>(f->character, FAKE_CHARACTER_FLAGS_FIELD);
    fake_agent_flags(f, enter ? (u8)(flags | CHARACTER_FLAG_IN_COMBAT) : (u8)(flags & ~CHARACTER_FLAG_IN_COMBAT));
}

// A squad player other than the own one who leaves the map leaves the
// squad with it, which makes room for a player who joins.
bool squad_leaver(const scenario_agent& d)
{
    return d.kind == AGENT_KIND_PLAYER && d.squad && !d.self;
}

void life_state(scenario_run* run, u32 index, u16 state)
{
    if (index < run->fakes.size() && run->script->agents[index].kind != AGENT_KIND_GADGET)
        fake_put<u16>(run->fakes[index]->character, FAKE_CHARACTER_LIFE_FIELD, state);
}

// The game's combat text of a step about the own character.
void local_text(agent* source, agent* target, const scenario_step& step)
{
    local_text_record text = {};
    text.text_kind = TEXT_KIND_COMBAT;
    text.result_type = LOCAL_RESULT_HIT;
    text.source = source ? source->game_agent : 0;
    text.target = target ? target->game_agent : 0;
    text.amount = (f32)step.amount;
    skill_row* row = skill_row_get(&g_combat, step.skill);
    text.skill_def = row ? row->definition : 0;
    text.flag = 1;
    event_local_emit(&g_combat, &text);
}

} // namespace

void scenario_perform(scenario_run* run, const scenario_step& step)
{
    combat_context* c = &g_combat;
    agent* source = record_of(run, step.source);
    agent* target = record_of(run, step.target);
    switch (step.action) {
    case ACT_ENTER:
    case ACT_EXIT:
        for (u32 index : step.agents)
            combat_state(run, index, step.action == ACT_ENTER);
        break;
    case ACT_HIT:
    case ACT_HEAL: event_direct(c, source, target, step.skill, step.amount, step.barrier, step.result); break;
    case ACT_BUFF:
        // The game effect first, as the game has it when it reports the
        // application: the agent tick values it each second it stays on.
        if (target)
            fake_effect_add(run->fakes[step.target], step.skill, source ? run->fakes[step.source] : nullptr,
                            step.duration, true, step.stack);
        event_buff_apply(c, source, target, step.skill, step.stack, step.duration, 1, BUFF_APPLY_NORMAL);
        break;
    case ACT_REMOVE:
        // The game takes the effects off before it reports the removal.
        if (target)
            fake_effects_remove(run->fakes[step.target], step.skill);
        event_buff_remove(c, target, source, step.skill, 0, BUFF_REMOVE_ALL, 0);
        break;
    case ACT_BREAKBAR: event_direct(c, source, target, step.skill, step.amount, 0, RESULT_BREAKBAR); break;
    case ACT_CC: event_direct(c, source, target, step.skill, 0, 0, RESULT_CROWD_CONTROL); break;
    case ACT_DOWN:
        life_state(run, step.target, LIFE_DOWNED);
        event_direct(c, source, target, step.skill, 0, 0, RESULT_DOWNED);
        break;
    case ACT_REVIVE:
        life_state(run, step.target, LIFE_ALIVE);
        event_emit_life_state(c, target, KIND_UP, 0);
        break;
    case ACT_KILL:
        life_state(run, step.target, LIFE_DEAD);
        fake_put<f32>(run->fakes[step.target]->health, FAKE_HEALTH_CURRENT_FIELD, 0.0f);
        event_direct(c, source, target, step.skill, 0, 0, RESULT_KILLED);
        break;
    case ACT_HEALTH: {
        u64 health = run->fakes[step.target]->health;
        fake_put<f32>(health, FAKE_HEALTH_CURRENT_FIELD, step.values[0] * fake_take<f32>(health, FAKE_HEALTH_MAXIMUM_FIELD));
        break;
    }
    case ACT_MOVE:
        fake_agent_set_position(run->fakes[step.target], step.values[0], step.values[1], step.values[2]);
        break;
    case ACT_TICK:
        // The game reports a condition's damage only in the own player's
        // combat text; the system values the condition from its application.
        if (scenario_step_shows_self(run->script, step))
            local_text(source, target, step);
        break;
    case ACT_LOCAL: local_text(source, target, step); break;
    case ACT_TARGET:
    case ACT_WINDOW:
    case ACT_CRASH:
        break; // the game's UI, window and failure paths: not played here
    case ACT_JOIN:
        if (!target && agent_appear(run, step.target))
            mark_apply(run, step.target);
        break;
    case ACT_LEAVE:
        if (target) {
            agent_remove(target);
            fake_agent_gone(run->fakes[step.target]);
            if (squad_leaver(run->script->agents[step.target]))
                fake_squad_leave(run->fakes[step.target]);
            run->records[step.target] = nullptr;
        }
        break;
    }
    scenario_drain();
}

namespace {

// A fight left running by an earlier replay in the same process ends
// unseen, so that every replay starts from no fight.
void fight_state_clear()
{
    if (g_combat.fight_start) {
        fight_stop(&g_combat);
        scenario_drain();
        log_save_context* jobs[EVTC_KEPT_JOBS_MAX];
        for (u32 n; (n = evtc_save_jobs_take(jobs, EVTC_KEPT_JOBS_MAX)) > 0;)
            for (u32 i = 0; i < n; i++)
                evtc_save_job_free(jobs[i]);
    }
    g_combat.squad_kills = g_combat.squad_kill_participations = 0;
}

} // namespace

// Replays keep the logs their fights hand on, so the caller can look at
// them (or save them itself) instead of a save thread writing them.
void scenario_queue_install()
{
    event_set_queue(queue_push);
    evtc_save_hold_jobs(1);
}

void scenario_queue_remove()
{
    scenario_drain();
    event_set_queue(nullptr);
    evtc_save_hold_jobs(0);
}

u64 scenario_drain()
{
    u64 n = 0;
    while (!queue.empty()) {
        queued_call call = queue.front();
        queue.pop_front();
        call.routine((ULONG_PTR)call.e);
        n++;
    }
    processed_total += n;
    return n;
}

u64 scenario_queued()
{
    return queue.size();
}

combat_event* scenario_queued_event(u64 i)
{
    return i < queue.size() ? queue[i].e : nullptr;
}

void scenario_queue_discard()
{
    combat_context* c = &g_combat;
    for (const queued_call& call : queue) {
        slot_ring* ring = call.routine == event_local_apc ? c->local_ring : c->area_ring;
        memset(call.e, 0, sizeof *call.e);
        slot_ring_release(ring, call.e);
    }
    queue.clear();
}

bool scenario_build(const scenario* s, scenario_run* run, std::string* error)
{
    *run = scenario_run{};
    run->script = s;
    std::string ignored;
    if (!error)
        error = &ignored;
    scenario_queue_install();
    fight_state_clear();
    if (!settings_apply(s, error)) {
        scenario_queue_remove();
        return false;
    }
    u32 start = SCENARIO_CLOCK_START;
    fake_clock_start(start - (SETUP_FRAMES + WARMUP_TICKS + 1) * SCENARIO_TICK_MS);
    map_apply(s);
    levels_apply();
    upgrade_objects.clear();
    skills_apply(s);
    run->estimates.assign(s->agents.size(), 0.0f);
    run->fakes.assign(s->agents.size(), nullptr);
    run->records.assign(s->agents.size(), nullptr);
    for (u32 i = 0; i < s->agents.size(); i++) {
        if (s->agents[i].joins)
            continue; // the game makes its agent when it joins
        if (!agent_appear(run, i)) {
            *error = "agent " + s->agents[i].name + " could not be added";
            scenario_queue_remove();
            return false;
        }
    }
    for (u32 frame = 0; frame < SETUP_FRAMES; frame++) {
        fake_clock_ms += SCENARIO_TICK_MS;
        game_frame();
    }
    // The species marks that the content tables give.
    for (u32 i = 0; i < s->agents.size(); i++)
        if (run->records[i])
            mark_apply(run, i);
    for (u32 tick = WARMUP_TICKS; tick > 0; tick--)
        fight_tick_at(run, start - tick * SCENARIO_TICK_MS);
    fake_log_mark();
    fake_clock_ms = start;
    run->start_ms = start;
    run->next_tick = SCENARIO_TICK_MS;
    run->processed_base = processed_total;
    return true;
}

void scenario_advance(scenario_run* run, u32 to_ms)
{
    for (; run->next_tick <= to_ms; run->next_tick += SCENARIO_TICK_MS)
        fight_tick_at(run, run->start_ms + run->next_tick);
    fake_clock_ms = run->start_ms + to_ms;
}

void scenario_finish(scenario_run* run)
{
    scenario_drain();
    log_save_context* jobs[EVTC_KEPT_JOBS_MAX];
    for (u32 n; (n = evtc_save_jobs_take(jobs, EVTC_KEPT_JOBS_MAX)) > 0;)
        run->saved.insert(run->saved.end(), jobs, jobs + n);
    run->events_processed = processed_total - run->processed_base;
    scenario_queue_remove();
}

bool scenario_play(const scenario* s, scenario_run* run, std::string* error)
{
    if (!scenario_build(s, run, error))
        return false;
    for (const scenario_step& step : s->steps) {
        scenario_advance(run, step.at);
        scenario_perform(run, step);
    }
    scenario_advance(run, s->until);
    scenario_finish(run);
    return true;
}

void scenario_end(scenario_run* run)
{
    for (log_save_context* job : run->saved)
        evtc_save_job_free(job);
    run->saved.clear();
    run->records.clear();
}
