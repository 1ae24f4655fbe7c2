// A small squad in the fake game world for the statistics tests: the own
// player and an ally in the squad, a hostile player, two non-player
// characters of different species and a gadget, all in combat over one
// statistics window; a skill table with a condition, a boon and a buff of
// the squad; and helpers that make classified events between them and store
// them in an agent's event pool as the accounting does (oriented for it).
#pragma once

#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/skill_table.h"
#include "fake_game/fake_agents.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "stats/agent_stats.h"

#include <cstring>

namespace stats_test {

#define T0 1000000u
#define CONDITION_CLASS 22
#define BOON_CLASS 11
#define SKILL_CONDITION 700
#define SKILL_BOON 701
#define SKILL_SQUAD_BUFF 702
#define SKILL_STRIKE 703
#define SKILL_OTHER_STRIKE 704
#define SKILL_ROWS 1200
#define STACKING_ORDINARY 1
#define STACKING_EXCLUDED 9
#define SPECIES_A 500
#define SPECIES_B 501
#define GADGET_ID 77

enum role : u8 { NOBODY, ME, ALLY, FOE, NPC, NPC2, GADGET, ROLE_COUNT };

struct stats_world : fake_agents_test {
    agent* agents[ROLE_COUNT] = {};
    fake_agent* fakes[ROLE_COUNT] = {};
    skill_row* rows = nullptr;

    void SetUp() override
    {
        fake_agents_test::SetUp();
        fake_clock_start(T0);
        history_kinds_fill(&g_combat);
        rows = fake_skill_table(SKILL_ROWS);
        g_combat.class_refs[CLASS_REF_BOON] = BOON_CLASS;
        g_combat.class_refs[CLASS_REF_CONDITION] = CONDITION_CLASS;
        rows[SKILL_CONDITION].buff_class = CONDITION_CLASS;
        rows[SKILL_BOON].buff_class = BOON_CLASS;
        rows[SKILL_SQUAD_BUFF].buff_class = BOON_CLASS;
        rows[SKILL_SQUAD_BUFF].squad_pair = 1;
        g_combat.effect_codes[EFFECT_CODE_EXCLUDED_STACKING] = STACKING_EXCLUDED;
        for (u32 id : {SKILL_CONDITION, SKILL_BOON, SKILL_SQUAD_BUFF})
            rows[id].stacking_kind = STACKING_ORDINARY;
        struct { role r; u16 id; u16 kind; bool squad; u16 subgroup; u16 species; } made[] = {
            {ME, 11, AGENT_KIND_PLAYER, true, 1, 0},      {ALLY, 12, AGENT_KIND_PLAYER, true, 2, 0},
            {FOE, 13, AGENT_KIND_PLAYER, false, 0, 0},    {NPC, 14, AGENT_KIND_NPC, false, 0, SPECIES_A},
            {NPC2, 15, AGENT_KIND_NPC, false, 0, SPECIES_B}, {GADGET, 16, AGENT_KIND_GADGET, false, 0, GADGET_ID},
        };
        for (auto& m : made) {
            fakes[m.r] = fake_agent_make(m.id, m.kind);
            agent* a = fake_agent_add(fakes[m.r]);
            ASSERT_NE(a, nullptr);
            a->kind = m.kind;
            a->in_squad = m.squad ? 1 : 0;
            a->subgroup = m.subgroup;
            a->species = m.species;
            a->in_combat = 1;
            a->combat_start = T0 - 60000;
            a->combat_last = T0;
            agents[m.r] = a;
        }
    }
    void TearDown() override
    {
        memset(g_combat.history_kinds, 0, HISTORY_KIND_COUNT);
        memset(g_combat.class_refs, 0, sizeof g_combat.class_refs);
        g_combat.effect_codes[EFFECT_CODE_EXCLUDED_STACKING] = 0;
        g_combat.exclusion_mask = 0;
        g_combat.fight_start = 0;
        g_combat.target_serial = 0;
        g_combat.target_state = 0;
        g_combat.target_species = 0;
        g_combat.target_slot0 = nullptr;
        g_combat.self = g_combat.null_agent;
        g_combat.fallback_target_id = 0;
        g_combat.sort_max = 0;
        g_combat.sort_by_column = g_combat.format_has_active = 0;
        fake_agents_test::TearDown();
    }

    agent* at(role r) const { return agents[r]; }
    u64 serial(role r) const { return r == NOBODY ? 0 : agents[r]->serial; }
    u16 kind(role r) const { return r == NOBODY ? 0 : agents[r]->kind; }
    u16 class_of(role r) const
    {
        if (r == NOBODY)
            return 0;
        agent* a = agents[r];
        return a->kind == AGENT_KIND_PLAYER ? a->profession : a->species;
    }

    // A classified area event between two roles, within range, at T0 + at.
    combat_event event(u8 category, role src, role dst, u8 attitude, i64 at = 0) const
    {
        combat_event e = {};
        e.time = (u64)((i64)T0 + at);
        e.category = category;
        e.src = serial(src);
        e.dst = serial(dst);
        e.src_kind = kind(src);
        e.dst_kind = kind(dst);
        e.src_class = class_of(src);
        e.dst_class = class_of(dst);
        e.src_subgroup = (u8)(src == NOBODY ? 0 : agents[src]->subgroup);
        e.dst_subgroup = (u8)(dst == NOBODY ? 0 : agents[dst]->subgroup);
        e.attitude = attitude;
        e.all_near = 1;
        auto bit = [](u16 k) -> u8 {
            return k == AGENT_KIND_PLAYER ? 1 : k == AGENT_KIND_NPC ? 2 : k == AGENT_KIND_GADGET ? 4 : 0;
        };
        e.kind_mask = (u8)(bit(e.dst_kind) | bit(e.src_kind) << 3);
        e.skill_id = SKILL_STRIKE;
        return e;
    }
    combat_event strike(role src, role dst, i32 amount, u32 barrier = 0, u8 result = 0, i64 at = 0) const
    {
        combat_event e = event(CATEGORY_DIRECT_HIT, src, dst, 1, at);
        e.value = amount + (i32)barrier;
        e.overstack = barrier;
        e.shield = barrier ? 1 : 0;
        e.result = result;
        return e;
    }
    combat_event tick(role src, role dst, i32 amount, u8 shield = 0, i64 at = 0) const
    {
        combat_event e = event(CATEGORY_BUFF_TICK, src, dst, 1, at);
        e.buff = 1;
        e.skill_id = SKILL_CONDITION;
        e.buff_damage = amount;
        e.shield = shield;
        return e;
    }
    combat_event apply(role src, role dst, u32 skill, i32 duration, u8 attitude = 0, i64 at = 0) const
    {
        combat_event e = event(CATEGORY_BUFF_APPLY, src, dst, attitude, at);
        e.buff = 1;
        e.skill_id = skill;
        e.value = duration;
        e.shield = 1; // the effect is active
        return e;
    }
    // A removal as its producer writes it: src loses the buff, dst removed it.
    combat_event removal(role loser, role remover, u32 skill, u8 type, u8 attitude, u8 stacks = 1,
                         i64 at = 0) const
    {
        combat_event e = event(CATEGORY_BUFF_REMOVE, loser, remover, attitude, at);
        e.buff = 1;
        e.buff_remove = type;
        e.skill_id = skill;
        e.result = stacks;
        return e;
    }
    combat_event state(role who, u8 kind, i64 at = 0) const
    {
        combat_event e = event(CATEGORY_STATE_CHANGE, who, NOBODY, 0, at);
        e.kind = kind;
        e.skill_id = 0;
        return e;
    }
    combat_event activation(role who, u32 skill, u8 phase, i32 value, i64 at = 0) const
    {
        combat_event e = event(CATEGORY_ACTIVATION, who, NOBODY, 0, at);
        e.skill_id = skill;
        e.activation = phase;
        e.value = value;
        return e;
    }
    // The same event as a minion of src made it: accounted to src as its
    // master.
    static combat_event by_minion(combat_event e)
    {
        e.actor_master_present = 1;
        e.actor_master = e.src;
        return e;
    }

    // Stores a copy in the agent's pool, oriented for it, as the accounting
    // stores it.
    void store(role who, combat_event e) const
    {
        event_orient_for_agent(agents[who], &e);
        pool_add(agents[who]->events, &e);
    }
    // Marks the agent as drawn now, so the next refresh builds its tables.
    void drawn(role who) const { agents[who]->last_shown = time_now_ms(); }
};

} // namespace stats_test
