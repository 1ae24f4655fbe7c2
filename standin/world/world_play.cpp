// The scenario player of the stand-in game: what the game does when a
// script's step happens, as code-site passes with the registers the game
// has there and as game messages dispatched through the two dispatch sites.
// The table of statements and sites is in standin/README.md.
#include "standin/world/world.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"

#include <map>

const standin_host* g_host;

namespace {

// Game ids of the script's agents start here, as in the fake world's replay.
#define FIRST_AGENT_ID 200
#define PLAYER_HEALTH 20000.0f
#define NPC_HEALTH 100000.0f
// Text codes of the world's names.
#define SKILL_TEXT_BASE 50000u
#define SPECIES_TEXT_BASE 9000u
// The game's tick: 25 a second, from an arbitrary first value.
#define TICK_FIRST 1000000u
#define TICK_MS 40u
// Seconds from 1970 to 2001, the game's epoch.
#define EPOCH_2001 978307200ull
// Values of the session's messages.
#define MAP_VALUE1 1
#define MAP_LEVEL 80
#define HEADER_VALUE 0x0E
// The game's result code of an ordinary hit in its combat text, and the
// floating text's type for combat text.
#define LOCAL_RESULT_HIT 8
#define FLOATING_TEXT_BYTES 128
#define FLOATING_TEXT_TYPE_FIELD 72
#define FLOATING_TEXT_KIND_FIELD 16
// Message objects: the type object's +0x48 leads to the descriptor, whose +8
// leads to the record of id (+16) and field count (+32); the dispatch site
// reads the descriptor's +0x10 as well.
#define TYPE_OBJECT_BYTES 0x60
#define TYPE_DESCRIPTOR_FIELD 0x48
#define DESCRIPTOR_BYTES 0x20
#define DESCRIPTOR_RECORD_FIELD 8
#define DESCRIPTOR_COUNT_FIELD 0x10
#define RECORD_BYTES 0x28
#define RECORD_ID_FIELD 16
#define RECORD_FIELDS_FIELD 32
#define PAYLOAD_BYTES 64
#define SUB_RECORD_BYTES 32
// The frame of a dispatch: the payload pointer at rbp - 0x18.
#define FRAME_PAYLOAD_BACK 0x18
// The removal record of an agent going away: its game agent at +32.
#define REMOVAL_BYTES 64
#define REMOVAL_AGENT_FIELD 32
// A skill's cast timing as the world's timing function measures it.
#define TIMING_OBJECT_BYTES 64
#define TIMING_COUNT_FIELD 44
#define TIMING_ENTRIES_FIELD 48
#define TIMING_ENTRY_BYTES 9
#define TIMING_CAST_MS 750
#define TIMING_CAST_END 0.75f
#define TIMING_RECORD_END_A 36
#define TIMING_RECORD_END_B 40
#define TIMING_RECORD_VALUE 44
#define BUFF_CLASS_BOON 1
#define BUFF_CLASS_CONDITION 2

// The map kinds: the current map and the reference maps the content gives.
struct map_kind {
    const char* name;
    u32 map_id;
    u16 type;
};
const map_kind map_kinds[] = {{"pve", 15, 5}, {"wvw", 38, 9}, {"1154", 1154, 7}};
struct reference_map {
    u32 map_id;
    u16 type;
};
const reference_map reference_maps[] = {{73, 2},   {1155, 3}, {1154, 7}, {38, 9},  {1099, 9}, {96, 9},
                                        {95, 9},   {968, 9},  {899, 9},  {1315, 9}, {894, 11}};

scenario script;
bool script_loaded;
// The game passes its sites on its own thread, the one that started the
// world; a game function called on another thread passes none.
DWORD game_thread;
size_t next_step;
u32 now;
std::vector<world_agent*> by_index;
world_agent* current_target;
std::map<u32, u64> type_objects;
std::map<u32, u64> skill_defs;

standin_regs regs_none()
{
    standin_regs r;
    memset(&r, 0, sizeof r);
    return r;
}

void pass(u32 row, standin_regs r)
{
    if (g_host)
        g_host->pass(row, &r);
}

u32 tick_now()
{
    return TICK_FIRST + now / TICK_MS;
}

u64 type_object(u32 id, u32 fields)
{
    u32 key = id << 8 | fields;
    auto found = type_objects.find(key);
    if (found != type_objects.end())
        return found->second;
    u64 record = world_object(RECORD_BYTES);
    world_put<u32>(record, RECORD_ID_FIELD, id);
    world_put<u32>(record, RECORD_FIELDS_FIELD, fields);
    u64 descriptor = world_object(DESCRIPTOR_BYTES);
    world_put<u64>(descriptor, DESCRIPTOR_RECORD_FIELD, record);
    world_put<u32>(descriptor, DESCRIPTOR_COUNT_FIELD, fields);
    u64 type = world_object(TYPE_OBJECT_BYTES);
    world_put<u64>(type, TYPE_DESCRIPTOR_FIELD, descriptor);
    type_objects[key] = type;
    return type;
}

u64 payload_of(u32 id)
{
    u64 m = world_object(PAYLOAD_BYTES);
    world_put<u16>(m, 0, (u16)id);
    return m;
}

// Dispatches a message: its dispatch site (21 for the combat messages, 22
// for the session's) with the type object in rbx and the frame in rbp, then
// the second dispatch site with the payload in rsi.
void dispatch(u32 id, u32 fields, u64 payload, u32 site)
{
    world_put<u64>(g_world.frame, 0, payload);
    standin_regs r = regs_none();
    r.gpr[STANDIN_RBX] = type_object(id, fields);
    r.gpr[STANDIN_RBP] = g_world.frame + FRAME_PAYLOAD_BACK;
    pass(site, r);
    r = regs_none();
    r.gpr[STANDIN_RSI] = payload;
    r.gpr[STANDIN_RDX] = payload;
    r.gpr[STANDIN_RBX] = g_world.scratch;
    pass(23, r);
}

u16 id_of(const world_agent* a)
{
    return a ? a->id : 0;
}

world_agent* agent_at(u32 index)
{
    return index < by_index.size() ? by_index[index] : nullptr;
}

// Message 84: the agent it is about, the game tick, and the sub-record.
void combat_message(const world_agent* target, u64 sub)
{
    u64 m = payload_of(STANDIN_MSG_COMBAT);
    world_put<u16>(m, 2, id_of(target));
    world_put<u32>(m, 4, tick_now());
    world_put<u64>(m, 14, sub);
    dispatch(STANDIN_MSG_COMBAT, STANDIN_FIELDS_COMBAT, m, 21);
}

u64 sub_record(u8 type)
{
    u64 sub = world_object(SUB_RECORD_BYTES);
    world_put<u8>(sub, 0, type);
    return sub;
}

void hit(const scenario_step& step)
{
    u64 sub = sub_record(STANDIN_SUB_HIT);
    world_put<u16>(sub, 1, id_of(agent_at(step.source)));
    world_put<u32>(sub, 5, step.skill);
    world_put<u32>(sub, 11, (u32)step.amount);
    world_put<u32>(sub, 15, (u32)step.barrier);
    world_put<u8>(sub, 19, step.result == 1 ? 0x01 : step.result == 2 ? 0x10 : 0);
    combat_message(agent_at(step.target), sub);
}

void life_end(const scenario_step& step, u8 type, u16 state)
{
    world_agent* target = agent_at(step.target);
    if (target && target->character)
        world_put<u16>(target->character, FAKE_CHARACTER_LIFE_FIELD, state);
    if (target && state == LIFE_DEAD)
        world_put<f32>(target->health, FAKE_HEALTH_CURRENT_FIELD, 0.0f);
    u64 sub = sub_record(type);
    world_put<u32>(sub, 4, step.skill);
    world_put<u16>(sub, 8, id_of(agent_at(step.source)));
    combat_message(target, sub);
}

// A downed agent is up again: its life state, then message 84 of sub-type
// 73 about it.
void revive(const scenario_step& step)
{
    world_agent* target = agent_at(step.target);
    if (target && target->character)
        world_put<u16>(target->character, FAKE_CHARACTER_LIFE_FIELD, LIFE_ALIVE);
    combat_message(target, sub_record(STANDIN_SUB_UP));
}

void breakbar(const scenario_step& step)
{
    u64 sub = sub_record(STANDIN_SUB_BREAKBAR);
    world_put<f32>(sub, 5, (f32)step.amount / 1000.0f);
    world_put<u16>(sub, 9, id_of(agent_at(step.source)));
    world_put<u32>(sub, 14, step.skill);
    combat_message(agent_at(step.target), sub);
}

void crowd_control(const scenario_step& step)
{
    u64 sub = world_object(SUB_RECORD_BYTES);
    world_put<u32>(sub, 2, id_of(agent_at(step.source)));
    u64 m = payload_of(STANDIN_MSG_CONTROL);
    world_put<u16>(m, 2, id_of(agent_at(step.target)));
    world_put<u8>(m, 13, STANDIN_SUB_KNOCKBACK);
    world_put<u64>(m, 14, sub);
    dispatch(STANDIN_MSG_CONTROL, STANDIN_FIELDS_CONTROL, m, 21);
}

void buff_apply(const scenario_step& step)
{
    world_agent* target = agent_at(step.target);
    world_agent* source = agent_at(step.source);
    if (!target)
        return;
    u64 effect = world_effect_add(target, step.skill, step.stack, step.duration, source);
    u64 m = payload_of(STANDIN_MSG_BUFF_APPLY);
    world_put<u16>(m, 2, id_of(target));
    world_put<u16>(m, 6, id_of(source));
    world_put<u32>(m, 10, step.skill);
    world_put<u32>(m, 14, step.stack);
    world_put<u32>(m, 18, step.duration);
    world_put<u16>(m, 23, 1);
    dispatch(STANDIN_MSG_BUFF_APPLY, STANDIN_FIELDS_OTHER, m, 21);
    pass(5, regs_none());
    if (effect) {
        standin_regs r = regs_none();
        r.gpr[STANDIN_RDI] = target->effects;
        r.gpr[STANDIN_RSI] = effect;
        pass(6, r);
    }
}

void buff_remove(const scenario_step& step)
{
    world_agent* target = agent_at(step.target);
    if (!target)
        return;
    std::vector<u64> removed = world_effects_take(target, step.skill);
    u64 m = payload_of(STANDIN_MSG_BUFF_REMOVE);
    world_put<u16>(m, 2, id_of(target));
    world_put<u16>(m, 6, id_of(agent_at(step.source)));
    world_put<u32>(m, 10, step.skill);
    dispatch(STANDIN_MSG_BUFF_REMOVE, STANDIN_FIELDS_OTHER, m, 21);
    standin_regs r = regs_none();
    r.gpr[STANDIN_RAX] = g_world.effect_list_table;
    r.gpr[STANDIN_RSI] = target->effects;
    r.gpr[STANDIN_RDI] = m;
    pass(9, r);
    // Then each stack: the game loads it from its array at the site.
    u64 array = world_object((u32)(8 * (removed.size() + 1)));
    for (size_t i = 0; i < removed.size(); i++) {
        world_put<u64>(array, 8 + 8 * (i64)i, removed[i]);
        r = regs_none();
        r.gpr[STANDIN_RAX] = array;
        r.gpr[STANDIN_R8] = i;
        pass(10, r);
    }
}

// A player entering combat the first time draws its weapons: the set change
// (row 19, rcx an object whose +112 is the character, edx the set).
#define SET_OBJECT_BYTES 128
#define SET_OBJECT_CHARACTER_FIELD 112

void weapons_draw(world_agent* a)
{
    if (a->weapons_drawn || a->kind != AGENT_KIND_PLAYER)
        return;
    a->weapons_drawn = true;
    u64 object = world_object(SET_OBJECT_BYTES);
    world_put<u64>(object, SET_OBJECT_CHARACTER_FIELD, a->character);
    standin_regs r = regs_none();
    r.gpr[STANDIN_RCX] = object;
    r.gpr[STANDIN_RDX] = script.agents[a->script_index].weapon_set;
    pass(19, r);
}

void combat_state(const scenario_step& step, bool enter)
{
    for (u32 index : step.agents) {
        world_agent* a = agent_at(index);
        if (!a || !a->character)
            continue;
        if (enter)
            weapons_draw(a);
        standin_regs r = regs_none();
        r.gpr[STANDIN_RCX] = a->character;
        r.gpr[STANDIN_RDX] = enter ? 1 : 0;
        pass(11, r);
        // The game raises its own flag after the site.
        u8 flags = world_take<u8>(a->character, FAKE_CHARACTER_FLAGS_FIELD);
        flags = enter ? (u8)(flags | CHARACTER_FLAG_IN_COMBAT) : (u8)(flags & ~CHARACTER_FLAG_IN_COMBAT);
        world_put<u8>(a->character, FAKE_CHARACTER_FLAGS_FIELD, flags);
    }
}

void local_text(const scenario_step& step)
{
    world_agent* source = agent_at(step.source);
    world_agent* target = agent_at(step.target);
    local_text_record text = {};
    text.text_kind = TEXT_KIND_COMBAT;
    text.result_type = LOCAL_RESULT_HIT;
    text.source = source ? source->game_agent : 0;
    text.target = target ? target->game_agent : 0;
    text.amount = (f32)step.amount;
    auto def = skill_defs.find(step.skill);
    text.skill_def = def == skill_defs.end() ? 0 : def->second;
    text.flag = 1;
    u64 record = world_object(sizeof text);
    memcpy((void*)record, &text, sizeof text);
    standin_regs r = regs_none();
    r.gpr[STANDIN_RCX] = record;
    r.gpr[STANDIN_RBX] = record;
    r.gpr[STANDIN_RDI] = g_world.scratch;
    pass(12, r);
    // The floating text that shows it.
    u64 kind = world_object(32);
    world_put<u32>(kind, FLOATING_TEXT_KIND_FIELD, TEXT_KIND_COMBAT);
    u64 floating = world_object(FLOATING_TEXT_BYTES);
    world_put<u64>(floating, FLOATING_TEXT_TYPE_FIELD, kind);
    r = regs_none();
    r.gpr[STANDIN_RDX] = floating;
    r.gpr[STANDIN_RAX] = 1;
    r.gpr[STANDIN_R14] = g_world.scratch;
    pass(30, r);
}

// The game makes an agent: it passes the agent-created site with it.
void agent_created(world_agent* a)
{
    a->present = true;
    standin_regs r = regs_none();
    r.gpr[STANDIN_RBP] = a->id;
    r.gpr[STANDIN_RAX] = a->game_agent;
    pass(1, r);
}

// A player joins the squad: the game knows its agent from now on and
// lists it in the squad, where the system's polling finds it.
void join(const scenario_step& step)
{
    world_agent* a = agent_at(step.target);
    if (!a || a->present)
        return;
    const scenario_agent& d = script.agents[step.target];
    world_put<u8>(a->game_agent, FAKE_AGENT_STATUS_FIELD, FAKE_AGENT_STATUS_LIVE);
    world_squad_member(a, d.subgroup ? d.subgroup - 1 : 0);
    agent_created(a);
}

void leave(const scenario_step& step)
{
    world_agent* a = agent_at(step.target);
    if (!a || !a->present)
        return;
    u64 removal = world_object(REMOVAL_BYTES);
    world_put<u64>(removal, REMOVAL_AGENT_FIELD, a->game_agent);
    standin_regs r = regs_none();
    r.gpr[STANDIN_RDX] = removal;
    r.gpr[STANDIN_RAX] = removal;
    pass(2, r);
    a->present = false;
    world_put<u8>(a->game_agent, FAKE_AGENT_STATUS_FIELD, 0);
    // A squad player other than the own one leaves the squad with the map,
    // which makes room for a player who joins.
    const scenario_agent& d = script.agents[a->script_index];
    if (d.kind == AGENT_KIND_PLAYER && d.squad && !d.self)
        world_squad_leave(a);
    if (current_target == a)
        current_target = nullptr;
}

void target(const scenario_step& step)
{
    world_agent* a = agent_at(step.target);
    if (!a)
        return;
    standin_regs r = regs_none();
    r.gpr[STANDIN_RAX] = a->game_agent;
    r.gpr[STANDIN_RSI] = current_target ? current_target->game_agent : 0;
    pass(4, r);
    current_target = a;
}

void perform(const scenario_step& step)
{
    switch (step.action) {
    case ACT_ENTER: combat_state(step, true); break;
    case ACT_EXIT: combat_state(step, false); break;
    case ACT_HIT:
    case ACT_HEAL: hit(step); break;
    case ACT_TICK:
        // A condition's damage reaches no combat site or message: the game
        // shows it only in the own player's combat text.
        if (scenario_step_shows_self(&script, step))
            local_text(step);
        break;
    case ACT_BUFF: buff_apply(step); break;
    case ACT_REMOVE: buff_remove(step); break;
    case ACT_BREAKBAR: breakbar(step); break;
    case ACT_CC: crowd_control(step); break;
    case ACT_DOWN: life_end(step, STANDIN_SUB_DOWN, LIFE_DOWNED); break;
    case ACT_KILL: life_end(step, STANDIN_SUB_KILL, LIFE_DEAD); break;
    case ACT_REVIVE: revive(step); break;
    case ACT_HEALTH:
        if (world_agent* a = agent_at(step.target))
            world_put<f32>(a->health, FAKE_HEALTH_CURRENT_FIELD,
                           step.values[0] * world_take<f32>(a->health, FAKE_HEALTH_MAXIMUM_FIELD));
        break;
    case ACT_MOVE:
        if (world_agent* a = agent_at(step.target))
            for (u32 i = 0; i < 3; i++)
                world_put<f32>(a->transform, FAKE_TRANSFORM_POSITION_FIELD + 4 * i, step.values[i]);
        break;
    case ACT_LEAVE: leave(step); break;
    case ACT_JOIN: join(step); break;
    case ACT_LOCAL: local_text(step); break;
    case ACT_TARGET: target(step); break;
    case ACT_WINDOW:
        if (g_host)
            g_host->window_message(step.message, step.wparam, step.lparam);
        break;
    case ACT_CRASH: pass(32 + step.crash, regs_none()); break;
    }
}

// ---- building the world of a script ------------------------------------------------

std::wstring wide(const std::string& text)
{
    std::wstring out(text.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), (int)out.size());
    out.resize(n > 0 ? (size_t)n - 1 : 0);
    return out;
}

u64 skill_definition(u32 id, u32 kind, const std::string& name)
{
    u64 def = world_skill(id);
    world_put<u32>(def, FAKE_SKILL_DEF_NAME_CODE_FIELD, SKILL_TEXT_BASE + id);
    if (kind != SKILL_PLAIN)
        world_skill_buff(id, kind == SKILL_BOON ? BUFF_CLASS_BOON : BUFF_CLASS_CONDITION);
    if (!name.empty())
        world_text(SKILL_TEXT_BASE + id, wide(name));
    skill_defs[id] = def;
    return def;
}

bool declared_buff(u32 id)
{
    for (const scenario_skill& k : script.skills)
        if (k.id == id && k.kind != SKILL_PLAIN)
            return true;
    return false;
}

// The script's skills, their facts and traited facts, then the reference
// skills the content tables read (unless the script leaves them out; skill
// 738's fact stays, so the content still reads as having fact tables).
void skills_build()
{
    for (const scenario_skill& k : script.skills)
        skill_definition(k.id, k.kind, k.name);
    // A skill with facts that the script does not declare is a trait's or an
    // upgrade's: the game gives it the buff flag that lets its facts be read.
    for (const scenario_fact& f : script.facts)
        if (!declared_buff(f.skill))
            world_skill_buff(f.skill, 0);
    for (const scenario_fact& f : script.facts)
        world_skill_fact(f.skill, f.type, f.kind, f.value, f.per_level, f.attribute, f.mode, f.flags);
    for (const scenario_traited& t : script.traited)
        world_skill_traited(t.skill, wide(t.name), t.value);
    if (script.references)
        world_references();
    else
        world_skill_fact(WORLD_FACT_SKILL, 0, 0, 0, 0, 0, 0, 0);
}

void content_build()
{
    skills_build();
    for (const reference_map& m : reference_maps) {
        u64 def = world_object(FAKE_MAP_DEF_BYTES);
        world_put<u16>(def, FAKE_MAP_TYPE_FIELD, m.type);
        world_content(m.map_id, WORLD_CONTENT_MAP, def);
    }
    g_world.map_id = map_kinds[0].map_id;
    for (const map_kind& k : map_kinds)
        if (script.map == k.name) {
            g_world.map_id = k.map_id;
            u64 def = world_object(FAKE_MAP_DEF_BYTES);
            world_put<u16>(def, FAKE_MAP_TYPE_FIELD, k.type);
            world_content(k.map_id, WORLD_CONTENT_MAP, def);
        }
}

const scenario_species* species_of(u32 id)
{
    for (const scenario_species& sp : script.species)
        if (sp.id == id)
            return &sp;
    return nullptr;
}

// The game's upgrade objects: one per upgrade id, shared by every item that
// holds it (a shared definition is what counts towards its tiers).
std::map<u32, u64> upgrade_objects;

u64 upgrade_object(u32 id)
{
    for (const scenario_upgrade& u : script.upgrades) {
        if (u.id != id)
            continue;
        u64& object = upgrade_objects[id];
        if (!object)
            object = world_upgrade(u.id, u.tiers, u.tier_skills, world_stat_set({}, u.skill));
        return object;
    }
    return 0;
}

// A player's equipment and build in its game objects; stats are given by
// attribute index and kept with the game's ids, index + 1.
void player_build(world_agent* a, u32 index)
{
    for (const scenario_gear& g : script.gear) {
        if (g.agent != index)
            continue;
        std::vector<std::pair<u32, f32>> pairs;
        for (auto& p : g.stats)
            pairs.push_back({p.first + 1, p.second});
        world_gear_put(a, g.slot, g.item, g.type, g.factor, world_stat_set(pairs, 0), upgrade_object(g.upgrade));
    }
    for (const scenario_trait& t : script.traits)
        if (t.agent == index)
            world_build_trait(a, t.id, t.skill, t.list);
    const scenario_agent& d = script.agents[index];
    if (d.elite)
        world_build_elite(a, (u16)d.elite);
    else
        world_build_ensure(a);
}

void agents_build()
{
    for (u32 i = 0; i < script.agents.size(); i++) {
        const scenario_agent& d = script.agents[i];
        world_agent* a = world_agent_make((u16)(FIRST_AGENT_ID + i), d.kind);
        a->script_index = i;
        by_index.push_back(a);
        f32 health = d.health > 0.0f ? d.health : d.kind == AGENT_KIND_PLAYER ? PLAYER_HEALTH : NPC_HEALTH;
        world_put<f32>(a->health, FAKE_HEALTH_CURRENT_FIELD, health);
        world_put<f32>(a->health, FAKE_HEALTH_MAXIMUM_FIELD, health);
        for (u32 k = 0; k < 3; k++) {
            world_put<f32>(a->transform, FAKE_TRANSFORM_POSITION_FIELD + 4 * k, d.position[k]);
            world_put<f32>(a->transform, FAKE_TRANSFORM_FACING_FIELD + 4 * k, k == 1 ? 1.0f : 0.0f);
        }
        u32 attitude = d.hostile ? ATTITUDE_FOE : ATTITUDE_FRIEND;
        if (d.kind == AGENT_KIND_GADGET) {
            world_put<u16>(a->gadget, FAKE_GADGET_ID_FIELD, (u16)d.species);
            world_put<u32>(a->body, FAKE_GADGET_ATTITUDE_FIELD, attitude);
        } else {
            world_put<u32>(a->character, FAKE_CHARACTER_ATTITUDE_FIELD, attitude);
            world_put<u16>(a->character, FAKE_CHARACTER_SPECIES_FIELD, (u16)d.species);
            world_put<u16>(a->character, FAKE_CHARACTER_LIFE_FIELD, LIFE_ALIVE);
            world_put<u8>(a->character, FAKE_CHARACTER_FLAGS_FIELD, d.self ? CHARACTER_FLAG_OWN : 0);
        }
        if (d.self)
            world_put<u8>(a->game_agent, FAKE_AGENT_STATUS_FIELD, FAKE_AGENT_STATUS_LIVE | FAKE_AGENT_STATUS_IN_GAME);
        if (d.kind == AGENT_KIND_PLAYER) {
            world_player_name(a, wide(d.name));
            world_player_identity(a, i);
            world_player_account(a, wide(d.name + ".1234"));
            world_put<u32>(a->values, FAKE_VALUES_PROFESSION_FIELD, d.profession);
            if (d.squad && !d.joins)
                world_squad_member(a, d.subgroup ? d.subgroup - 1 : 0);
        }
        // A player who joins later is no agent of the game's until then.
        if (d.joins)
            world_put<u8>(a->game_agent, FAKE_AGENT_STATUS_FIELD, 0);
        if (d.owner != SCENARIO_NONE && d.owner < by_index.size())
            a->master = by_index[d.owner]->character;
        if (d.kind != AGENT_KIND_GADGET)
            world_agent_level(a, (u16)d.level);
        if (d.kind == AGENT_KIND_PLAYER)
            player_build(a, i);
        if (d.kind != AGENT_KIND_GADGET && d.species) {
            const scenario_species* sp = species_of(d.species);
            world_species(d.species, sp ? sp->c : nullptr, sp && sp->has_m ? sp->m : nullptr);
        }
        if (d.kind == AGENT_KIND_NPC) {
            u64 species = world_species(d.species, nullptr, nullptr);
            world_put<u32>(species, FAKE_SPECIES_NAME_CODE_FIELD, SPECIES_TEXT_BASE + d.species);
            if (!d.called.empty())
                world_text(SPECIES_TEXT_BASE + d.species, wide(d.called));
        }
    }
}

// What the game does on entering a map: the session's messages, then the
// agents appear.
void session_start()
{
    u64 m = payload_of(STANDIN_MSG_MAP_DATA);
    world_put<u32>(m, 6, g_world.map_id);
    world_put<u16>(m, 10, MAP_VALUE1);
    world_put<u16>(m, 12, 0);
    world_put<u32>(g_world.map_word, 0, g_world.map_id);
    dispatch(STANDIN_MSG_MAP_DATA, STANDIN_FIELDS_MAP_DATA, m, 22);
    standin_regs r = regs_none();
    r.gpr[STANDIN_RAX] = g_world.map_id;
    r.gpr[STANDIN_RBX] = g_world.map_word;
    pass(31, r);

    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    u64 unix_seconds = ((((u64)ft.dwHighDateTime << 32) | ft.dwLowDateTime) / 10000000ull) - 11644473600ull;
    m = payload_of(STANDIN_MSG_SERVER_TIME);
    world_put<u32>(m, 2, (u32)(unix_seconds - EPOCH_2001));
    dispatch(STANDIN_MSG_SERVER_TIME, STANDIN_FIELDS_OTHER, m, 22);
    r = regs_none();
    r.gpr[STANDIN_RAX] = m;
    r.gpr[STANDIN_RBX] = m;
    pass(25, r);

    m = payload_of(STANDIN_MSG_MAP_LEVEL);
    world_put<u32>(m, 2, MAP_LEVEL);
    dispatch(STANDIN_MSG_MAP_LEVEL, STANDIN_FIELDS_OTHER, m, 22);
    pass(20, regs_none());

    r = regs_none();
    r.gpr[STANDIN_R14] = HEADER_VALUE;
    r.gpr[STANDIN_RSI] = g_world.scratch;
    pass(17, r);

    for (world_agent* a : by_index)
        if (!script.agents[a->script_index].joins)
            agent_created(a);
}

// The world's cast-timing function passes the game's site of row 18, where
// the timing object comes back from a call in rax.
u64 timing_object_return(u64 object)
{
    return object;
}

} // namespace

extern "C" {

uint32_t standin_world_load(const wchar_t* path, char* error, uint32_t error_bytes)
{
    std::string reason;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = "cannot open " + [&] {
            std::string p;
            for (const wchar_t* c = path; *c; c++)
                p += (char)(*c < 128 ? *c : '?');
            return p;
        }();
    } else {
        std::string text;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
            text.append(buffer, n);
        CloseHandle(file);
        if (scenario_parse(text, &script, &reason))
            script_loaded = true;
    }
    if (script_loaded)
        return 0;
    if (error && error_bytes) {
        size_t n = reason.size() < error_bytes - 1 ? reason.size() : error_bytes - 1;
        memcpy(error, reason.data(), n);
        error[n] = 0;
    }
    return 1;
}

void standin_world_start(const standin_host* host, uint32_t now_ms)
{
    g_host = host;
    game_thread = GetCurrentThreadId();
    now = now_ms;
    if (!script_loaded) {
        // The own player alone.
        scenario_agent self;
        self.name = "Self";
        self.kind = AGENT_KIND_PLAYER;
        self.self = self.squad = true;
        self.profession = 1;
        script.agents.push_back(self);
    }
    world_build();
    content_build();
    agents_build();
    session_start();
}

// The script's clock: now less the time it waited for the system's frames.
u32 waited_ms;
// The step waiting for frames: the frame count and the time it began at.
bool frames_waiting;
u32 frames_wait_from, frames_wait_start;

// Whether a "window frames" step holds the script this frame.
bool frames_hold(const scenario_step& step, u32 now_ms)
{
    u32 frames = g_host && g_host->overlay_frames ? g_host->overlay_frames() : 0;
    if (!frames_waiting) {
        frames_waiting = true;
        frames_wait_from = frames;
        frames_wait_start = now_ms;
    }
    if (frames - frames_wait_from < step.wparam && now_ms - frames_wait_start < STANDIN_FRAMES_WAIT_MS) {
        waited_ms = now_ms - step.at;
        return true;
    }
    frames_waiting = false;
    return false;
}

uint32_t standin_world_frame(uint32_t now_ms)
{
    now = now_ms;
    world_texts_answer();
    for (; next_step < script.steps.size() && script.steps[next_step].at <= now_ms - waited_ms; next_step++) {
        const scenario_step& step = script.steps[next_step];
        if (step.action == ACT_WINDOW && step.message == STANDIN_WINDOW_FRAMES) {
            if (frames_hold(step, now_ms))
                break;
            continue;
        }
        perform(step);
    }
    return next_step < script.steps.size() || now_ms - waited_ms < script.until;
}

uint32_t standin_world_tick(uint32_t now_ms)
{
    return TICK_FIRST + now_ms / TICK_MS;
}

uint64_t standin_game_skill_timing(uint64_t record, uint64_t definition_holder, uint64_t phase)
{
    if (!record || !definition_holder)
        return 0;
    if (phase == 0) {
        world_put<f32>(record, TIMING_RECORD_END_A, TIMING_CAST_END);
        world_put<f32>(record, TIMING_RECORD_END_B, TIMING_CAST_END);
        world_put<u32>(record, TIMING_RECORD_VALUE, 0);
    }
    u64 entries = world_object(TIMING_ENTRY_BYTES + 7);
    world_put<u8>(entries, 0, 1);
    world_put<u16>(entries, 1, TIMING_CAST_MS);
    u64 timing = world_object(TIMING_OBJECT_BYTES);
    world_put<u32>(timing, TIMING_COUNT_FIELD, 1);
    world_put<u64>(timing, TIMING_ENTRIES_FIELD, entries);
    if (GetCurrentThreadId() != game_thread)
        return 0;
    standin_regs r = regs_none();
    r.gpr[STANDIN_RAX] = timing;
    r.gpr[STANDIN_R9] = (u64)timing_object_return;
    r.gpr[STANDIN_RDI] = g_world.scratch;
    pass(18, r);
    return 0;
}

} // extern "C"
