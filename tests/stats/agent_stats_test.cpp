/*
 * Feeds hand-built combat events to the per-agent accounting and compares what comes out:
 * statistic fields, stored event copies, damage totals and combat times. The fixture makes five
 * fake agents and a small skill table; its builder methods shape an event between two roles, and a
 * test hands that event to agent_account_event for the agent whose view it wants. Accounting reads
 * the shared g_combat and g_core.settings, so SetUp fills them first and TearDown puts them back
 * for the next test. The later tests call the stat block, totals, option and damage helpers
 * directly, with blocks and agents filled by hand.
 */
#include "stats/agent_stats.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/skill_table.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/pool.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Skill rows of the scenario: a condition, a boon, a condition of the
// excluded stacking kind, and the three skills with rules of their own.
#define CONDITION_CLASS 22
#define BOON_CLASS 11
#define STACKING_ORDINARY 1
#define STACKING_EXCLUDED 9
#define SKILL_CONDITION 700
#define SKILL_BOON 701
#define SKILL_EXCLUDED 702
#define SKILL_STRIKE 703
#define SKILL_SELF_CONSUMED 720
#define SKILL_RESURRECT 1066
#define SKILL_MIN_TWO 1122
// Must stay above the largest skill id used as an index, 1122, because SetUp writes rows[id]
// without a bounds check.
#define SKILL_ROWS 1200

// Event times and the fake clock are offsets from this. It is far above zero so that a time before
// it, such as T0 - 4000, does not wrap in unsigned arithmetic.
#define T0 1000000u

// NOBODY has no agent: its slot in agents stays null and it stands for a missing party in an
// event. ROLE_COUNT must stay last, as it sizes that array.
enum role : u8 { NOBODY, ME, ALLY, FOE, NPC, GADGET, ROLE_COUNT };

struct agent_stats_world : fake_agents_test {
    agent* agents[ROLE_COUNT] = {};

    void SetUp() override
    {
        fake_agents_test::SetUp();
        fake_clock_start(T0);
        // Marks the event kinds that are kept in an agent's history. With these flags at zero
        // nothing is stored and, of the events tried here, just the resurrect is counted, so the
        // other tests depend on this call.
        history_kinds_fill(&g_combat);
        skill_row* rows = fake_skill_table(SKILL_ROWS);
        // The skill rows below carry these same class numbers in buff_class. The match is what
        // tells a removed condition (a cleanse) from a removed boon (a strip).
        g_combat.class_refs[CLASS_REF_BOON] = BOON_CLASS;
        g_combat.class_refs[CLASS_REF_CONDITION] = CONDITION_CLASS;
        g_combat.effect_codes[EFFECT_CODE_EXCLUDED_STACKING] = STACKING_EXCLUDED;
        auto row = [&](u32 id, u8 buff_class, u8 stacking) {
            rows[id].buff_class = buff_class;
            rows[id].stacking_kind = stacking;
        };
        row(SKILL_CONDITION, CONDITION_CLASS, STACKING_ORDINARY);
        row(SKILL_BOON, BOON_CLASS, STACKING_ORDINARY);
        row(SKILL_EXCLUDED, CONDITION_CLASS, STACKING_EXCLUDED);
        // Same class and stacking kind as SKILL_CONDITION, so a different result for the two in
        // the accounting table can come from the skill id alone. SKILL_MIN_TWO mirrors SKILL_BOON
        // in the same way.
        row(SKILL_SELF_CONSUMED, CONDITION_CLASS, STACKING_ORDINARY);
        row(SKILL_MIN_TWO, BOON_CLASS, STACKING_ORDINARY);
        row(SKILL_STRIKE, 0, STACKING_ORDINARY);

        // FOE is a player like ME and ALLY but outside the squad. On an ordinary map an agent
        // outside the squad has just its damage-like events accounted, so the squad flag matters
        // as much as the kind.
        struct { role r; u16 id; u16 kind; bool squad; } made[] = {
            {ME, 11, AGENT_KIND_PLAYER, true},   {ALLY, 12, AGENT_KIND_PLAYER, true},
            {FOE, 13, AGENT_KIND_PLAYER, false}, {NPC, 14, AGENT_KIND_NPC, false},
            {GADGET, 15, AGENT_KIND_GADGET, false},
        };
        for (auto& m : made) {
            agent* a = fake_agent_add(fake_agent_make(m.id, m.kind));
            // A failed assertion returns from SetUp at once and leaves the remaining roles null;
            // gtest then skips the test body but still runs TearDown.
            ASSERT_NE(a, nullptr);
            a->kind = m.kind;
            a->in_squad = m.squad ? 1 : 0;
            // Out of combat, a removal is dropped before it is counted. Agents start in combat so
            // that the filter stays out of the way until a test clears this flag on purpose.
            a->in_combat = 1;
            agents[m.r] = a;
        }
    }
    // The globals outlive each test, so whatever a test may have changed goes back here.
    // combattime_from_dmg returns to 1 because the combat time test first expects damage to move
    // combat_last and then switches the setting to 0.
    void TearDown() override
    {
        memset(g_combat.history_kinds, 0, HISTORY_KIND_COUNT);
        memset(g_combat.class_refs, 0, sizeof g_combat.class_refs);
        memset(g_core.settings.exclude, 0, sizeof g_core.settings.exclude);
        g_combat.map_1154 = g_combat.map_wvw = 0;
        g_combat.fight_start = 0;
        g_combat.target_serial = 0;
        g_combat.last_squad_damage = 0;
        g_core.settings.combattime_from_dmg = 1;
        fake_agents_test::TearDown();
    }

    // NOBODY gives serial 0, and kind 0 below, without touching its null agent slot. Any other
    // role is dereferenced, so its agent must have been made.
    u64 serial(role r) const { return r == NOBODY ? 0 : agents[r]->serial; }
    u16 kind(role r) const { return r == NOBODY ? 0 : agents[r]->kind; }

    // A classified area event between two roles: serials, kinds and the
    // kind mask as event_classify leaves them, all within range.
    combat_event event(u8 category, role src, role dst, u8 attitude) const
    {
        combat_event e = {};
        e.time = T0;
        e.category = category;
        e.src = serial(src);
        e.dst = serial(dst);
        e.src_kind = kind(src);
        e.dst_kind = kind(dst);
        e.attitude = attitude;
        // In range by default. When this is 0 the event is still stored but adds to no field, as
        // the row "strike out of range" expects.
        e.all_near = 1;
        auto bit = [](u16 k) -> u8 {
            return k == AGENT_KIND_PLAYER ? 1 : k == AGENT_KIND_NPC ? 2 : k == AGENT_KIND_GADGET ? 4 : 0;
        };
        // The destination's kind takes bits 0 to 2 and the source's kind bits 3 to 5. For ME
        // striking an NPC that is 2 | 1 << 3 = 10; the shift binds tighter than the or.
        e.kind_mask = (u8)(bit(e.dst_kind) | bit(e.src_kind) << 3);
        e.skill_id = SKILL_STRIKE;
        return e;
    }
    // The value holds the whole hit and overstack the part the barrier took. Amount 700 with
    // barrier 300 gives value 1000 and overstack 300, from which accounting must get back 700. A
    // negative amount makes the barrier part larger than the value: -200 with 300 gives value 100.
    combat_event strike(role src, role dst, i32 amount, u32 barrier, u8 result = 0) const
    {
        combat_event e = event(CATEGORY_DIRECT_HIT, src, dst, 1);
        e.value = amount + (i32)barrier;
        e.overstack = barrier;
        e.shield = barrier ? 1 : 0;
        e.result = result;
        return e;
    }
    // A tick carries its amount in buff_damage and leaves value at 0. Its shield flag is all or
    // nothing: a tick of 300 with shield 1 counts no health damage, although overstack stays 0.
    combat_event tick(role src, role dst, i32 amount, u8 shield) const
    {
        combat_event e = event(CATEGORY_BUFF_TICK, src, dst, 1);
        e.buff = 1;
        e.buff_damage = amount;
        e.shield = shield;
        return e;
    }
    // A removal as its producer writes it: src loses the buff, dst removed it.
    combat_event removal(role loser, role remover, u32 skill, u8 type, u8 attitude, u8 stacks = 1) const
    {
        // The loser is passed as the source, so the one who earns the cleanse or strip is the
        // destination. In the table attitude 0 goes with cleanses and 1 with strips; a condition
        // removed with attitude 1 counts nothing.
        combat_event e = event(CATEGORY_BUFF_REMOVE, loser, remover, attitude);
        e.buff = 1;
        e.buff_remove = type;
        e.skill_id = skill;
        // For a removal the result field holds the number of stacks, which SKILL_MIN_TWO's rule
        // reads: one stack counts nothing, two stacks count one strip.
        e.result = stacks;
        return e;
    }
    // Meant for the breakbar and crowd-control categories: anything but breakbar gets the
    // crowd-control result. Breakbar adds its value to the statistics, while crowd control adds 1
    // per event, which is why its callers pass 0.
    combat_event hit_of(u8 category, role src, role dst, i32 value) const
    {
        combat_event e = event(category, src, dst, 1);
        e.value = value;
        e.result = category == CATEGORY_BREAKBAR ? RESULT_BREAKBAR : RESULT_CROWD_CONTROL;
        return e;
    }
    // There is no destination, so dst and its kind are 0. The elapsed time travels in value; a
    // finished or reset resurrect adds it to the resurrect time when it is positive, and -5 adds
    // nothing but still counts the resurrect.
    combat_event activation(role who, u32 skill, u8 phase, i32 elapsed) const
    {
        combat_event e = event(CATEGORY_ACTIVATION, who, NOBODY, 0);
        e.skill_id = skill;
        e.activation = phase;
        e.value = elapsed;
        return e;
    }

    // Gives each table row a fresh start. The two running damage totals are zeroed by hand because
    // agent_stats_clear leaves them alone, and the null check passes over NOBODY.
    void clear_all()
    {
        for (agent* a : agents)
            if (a) {
                agent_stats_clear(a);
                a->damage_out_total = a->damage_in_total = 0;
            }
    }
};

// Names a field in the first half of the block, 11 to 44. Its twin must not be listed too: {13, 1}
// already expects 1 in field 13 and in field 54, so adding {54, 1} would expect 2 there.
struct delta {
    u32 field;
    f32 amount;
};

// Every statistic field 11 to 87 of the agent holds what the deltas add to
// it, each delta of a field 11 to 44 counted again in its twin k + 41.
void expect_fields(const agent* a, const std::vector<delta>& deltas, const std::string& label)
{
    for (u32 k = STAT_FIELD_CUMULATIVE_FIRST; k <= STAT_FIELD_LAST; k++) {
        // A field without a delta is expected to be exactly 0, so an amount that lands in a wrong
        // field fails as well. Exact comparison works because the table's amounts are small whole
        // numbers, which an f32 holds without rounding.
        f32 expected = 0;
        for (const delta& d : deltas)
            if (d.field == k || (d.field <= STAT_FIELD_TWINNED_LAST && d.field + STAT_FIGHT_TWIN == k))
                expected += d.amount;
        EXPECT_EQ(a->stats.f[k], expected) << label << ": field " << k;
    }
    for (u32 k = STAT_FIELD_CUMULATIVE_FIRST; k <= STAT_FIELD_TWINNED_LAST; k++)
        EXPECT_EQ(a->stats.f[k], a->stats.f[k + STAT_FIGHT_TWIN]) << label << ": twin of " << k;
}

// ---- the accounting table ---------------------------------------------------------

TEST_F(agent_stats_world, each_event_adds_to_its_fields_and_their_fight_twins)
{
    struct row {
        const char* label;
        combat_event e;
        role who;                 // the agent that accounts the event
        std::vector<delta> deltas;
        // Whether the agent's event pool grows by one. This is separate from the deltas: many rows
        // add to no field and are stored all the same.
        bool stored;
    };
    // Each constant is the index of a total, and its parts follow at +1 player, +2 NPC and +3
    // gadget, so D + 2 is damage dealt to NPCs. The totals themselves are expected to stay 0 here,
    // since agent_stats_totals works them out later from the parts.
    const u32 C = STAT_FIELD_CLEANSES, S = STAT_FIELD_STRIPS, D = STAT_FIELD_DAMAGE_DEALT,
              T = STAT_FIELD_DAMAGE_TAKEN, B = STAT_FIELD_BREAKBAR, X = STAT_FIELD_CROWD_CONTROL;
    combat_event distant = strike(ME, NPC, 900, 0);
    distant.all_near = 0;
    combat_event resurrect_negative = activation(ME, SKILL_RESURRECT, ACTIVATION_INTERRUPTED, -5);
    std::vector<row> rows = {
        {"strike on an NPC, barrier part left out", strike(ME, NPC, 700, 300), ME, {{D + 2, 700}}, true},
        {"strike on a player", strike(ME, FOE, 650, 0), ME, {{D + 1, 650}}, true},
        {"strike on a gadget", strike(ME, GADGET, 40, 0), ME, {{D + 3, 40}}, true},
        {"strike taken from an NPC", strike(NPC, ME, 500, 100), ME, {{T + 2, 500}}, true},
        {"strike taken from a gadget", strike(GADGET, ME, 80, 0), ME, {{T + 3, 80}}, true},
        {"barrier part above the value: signed, not wrapped", strike(ME, NPC, -200, 300), ME,
         {{D + 2, -200}}, true},
        {"buff tick without barrier", tick(ME, NPC, 300, 0), ME, {{D + 2, 300}}, true},
        {"buff tick into barrier", tick(ME, NPC, 300, 1), ME, {}, true},
        {"strike out of range", distant, ME, {}, true},
        {"breakbar on an NPC", hit_of(CATEGORY_BREAKBAR, ME, NPC, 500), ME, {{B + 2, 500}}, true},
        {"negative breakbar adds nothing", hit_of(CATEGORY_BREAKBAR, ME, NPC, -100), ME, {}, true},
        {"breakbar 0x80000000 is negative", hit_of(CATEGORY_BREAKBAR, ME, NPC, INT_MIN), ME, {}, true},
        {"breakbar on oneself", hit_of(CATEGORY_BREAKBAR, ME, ME, 500), ME, {}, true},
        {"breakbar counted for the source only", hit_of(CATEGORY_BREAKBAR, NPC, ME, 500), ME, {}, true},
        {"crowd control on a player", hit_of(CATEGORY_CROWD_CONTROL, ME, FOE, 0), ME, {{X + 1, 1}}, true},
        {"crowd control on a gadget", hit_of(CATEGORY_CROWD_CONTROL, ME, GADGET, 0), ME, {{X + 3, 1}}, true},
        {"down of a player", strike(ME, FOE, 0, 0, RESULT_DOWNED), ME, {{STAT_FIELD_DOWNS, 1}}, true},
        {"kill of a player", strike(ME, FOE, 0, 0, RESULT_KILLED), ME, {{STAT_FIELD_KILLS, 1}}, true},
        {"killing strike with damage is damage", strike(ME, FOE, 800, 0, RESULT_KILLED), ME,
         {{D + 1, 800}}, true},
        {"kill of an NPC", strike(ME, NPC, 0, 0, RESULT_KILLED), ME, {}, true},
        {"the victim of a kill", strike(FOE, ME, 0, 0, RESULT_KILLED), ME, {}, true},
        {"cleanse of an ally", removal(ALLY, ME, SKILL_CONDITION, 1, 0), ME, {{C + 1, 1}}, true},
        {"cleanse of an NPC", removal(NPC, ME, SKILL_CONDITION, 1, 0), ME, {{C + 1, 1}}, true},
        {"self cleanse is on a player", [&] {
             // The mask is made to contradict the roles: it says NPC while the loser is a player.
             // The expected field is still the player part, so a self cleanse must not take its
             // part from the mask.
             combat_event e = removal(ME, ME, SKILL_CONDITION, 1, 0);
             e.kind_mask = KIND_MASK_DST_NPC;
             return e;
         }(), ME, {{C + 1, 1}}, true},
        {"a self-removed boon is nothing", removal(ME, ME, SKILL_BOON, 1, 0), ME, {}, true},
        {"a condition removed from a foe is nothing", removal(FOE, ME, SKILL_CONDITION, 1, 1), ME, {},
         true},
        {"strip of a foe", removal(FOE, ME, SKILL_BOON, 1, 1), ME, {{S + 1, 1}}, true},
        {"strip of an NPC boon", [&] {
             // event() would give 1 | 2 << 3 = 17, with the player who removes the boon as
             // destination. A strip takes its part from the mask's destination bits, so the mask
             // is replaced to reach the NPC part, S + 2.
             combat_event e = removal(NPC, ME, SKILL_BOON, 1, 1);
             e.kind_mask = KIND_MASK_DST_NPC;
             return e;
         }(), ME, {{S + 2, 1}}, true},
        {"the loser of a boon counts nothing", removal(ALLY, FOE, SKILL_BOON, 1, 1), ALLY, {}, true},
        {"excluded stacking kind", removal(ALLY, ME, SKILL_EXCLUDED, 1, 0), ME, {}, true},
        {"self-consumed condition from oneself", removal(ME, ME, SKILL_SELF_CONSUMED, 1, 0), ME, {}, true},
        {"self-consumed condition from an ally", removal(ALLY, ME, SKILL_SELF_CONSUMED, 1, 0), ME,
         {{C + 1, 1}}, true},
        {"two-stack rule, one stack", removal(FOE, ME, SKILL_MIN_TWO, 1, 1, 1), ME, {}, true},
        {"two-stack rule, two stacks", removal(FOE, ME, SKILL_MIN_TWO, 1, 1, 2), ME, {{S + 1, 1}}, true},
        {"single-stack removal", removal(ALLY, ME, SKILL_CONDITION, 2, 0), ME, {}, true},
        {"manual removal", removal(ALLY, ME, SKILL_CONDITION, 3, 0), ME, {}, true},
        {"a removal the agent takes no part in", removal(NPC, ME, SKILL_CONDITION, 1, 0), ALLY, {}, true},
        {"removal with no loser", removal(NOBODY, ME, SKILL_CONDITION, 1, 0), ME, {}, true},
        {"resurrect finished", activation(ME, SKILL_RESURRECT, ACTIVATION_FINISHED, 2500), ME,
         {{STAT_FIELD_RESURRECTS, 1}, {STAT_FIELD_RESURRECT_MS, 2500}}, true},
        {"resurrect sequence reset", activation(ME, SKILL_RESURRECT, ACTIVATION_RESET, 40), ME,
         {{STAT_FIELD_RESURRECTS, 1}, {STAT_FIELD_RESURRECT_MS, 40}}, true},
        {"resurrect with a negative time", resurrect_negative, ME, {{STAT_FIELD_RESURRECTS, 1}}, true},
        {"resurrect started", activation(ME, SKILL_RESURRECT, ACTIVATION_START, 3000), ME, {}, true},
        {"state change of an unkept kind", [&] {
             // The one row that is not stored: this kind is not flagged in history_kinds, so the
             // event leaves neither a copy nor a count.
             combat_event e = event(CATEGORY_STATE_CHANGE, ME, NOBODY, 0);
             e.kind = KIND_HEALTH;
             return e;
         }(), ME, {}, false},
    };
    for (row& r : rows) {
        clear_all();
        agent* a = agents[r.who];
        // Counted before the call and compared as a difference, so the check holds whatever
        // earlier rows left in the pool.
        u32 before = pool_count(a->events);
        // Accounting writes to the event it is given, so it gets a copy. The untouched r.e then
        // shows that src and dst come back unchanged.
        combat_event e = r.e;
        agent_account_event(a, &e);
        expect_fields(a, r.deltas, r.label);
        EXPECT_EQ(pool_count(a->events), before + (r.stored ? 1u : 0u)) << r.label;
        EXPECT_EQ(e.src, r.e.src) << r.label;
        EXPECT_EQ(e.dst, r.e.dst) << r.label;
    }
}

TEST_F(agent_stats_world, damage_totals_run_on_and_the_squad_damage_time_follows_members)
{
    combat_event dealt = strike(ME, NPC, 700, 300);
    dealt.time = T0 + 10;
    agent_account_event(agents[ME], &dealt);
    combat_event taken = tick(NPC, ME, 250, 0);
    taken.time = T0 + 20;
    agent_account_event(agents[ME], &taken);
    // One event is accounted once for each agent that takes part: the same tick adds 250 to the
    // damage ME took and 250 to the damage the NPC dealt.
    agent_account_event(agents[NPC], &taken);
    EXPECT_EQ(agents[ME]->damage_out_total, 700.0f);
    EXPECT_EQ(agents[ME]->damage_in_total, 250.0f);
    EXPECT_EQ(agents[NPC]->damage_out_total, 250.0f);
    EXPECT_EQ(g_combat.last_squad_damage, T0 + 20u);

    // An event between outsiders leaves the squad's damage time alone.
    combat_event outside = strike(NPC, FOE, 90, 0);
    // Later than the last squad damage, so a wrong update would show as T0 + 30. The crowd-control
    // event below uses T0 + 40 for the same reason.
    outside.time = T0 + 30;
    agent_account_event(agents[FOE], &outside);
    EXPECT_EQ(agents[FOE]->damage_in_total, 90.0f);
    EXPECT_EQ(g_combat.last_squad_damage, T0 + 20u);
    // Nor does a member's event without health damage.
    combat_event cc = hit_of(CATEGORY_CROWD_CONTROL, ME, NPC, 0);
    cc.time = T0 + 40;
    agent_account_event(agents[ME], &cc);
    EXPECT_EQ(g_combat.last_squad_damage, T0 + 20u);

    // The totals are never cleared by the statistics.
    agent_stats_clear(agents[ME]);
    EXPECT_EQ(agents[ME]->damage_out_total, 700.0f);
}

// ---- the first filters ------------------------------------------------------------

TEST_F(agent_stats_world, filters_before_anything_is_counted)
{
    agent* me = agents[ME];
    agent* npc = agents[NPC];

    combat_event e = strike(ME, NPC, 100, 0);
    // last_event_time serves as the probe: it is set once an event has passed the first filters,
    // so a value still at 0 shows the event was turned away before them.
    e.skip_fight_list = 1;
    agent_account_event(me, &e);
    EXPECT_EQ(me->last_event_time, 0u) << "kept out of every statistic";
    EXPECT_EQ(pool_count(me->events), 0u);

    // Outside the squad, on an ordinary map: only damage-like events.
    combat_event cc = hit_of(CATEGORY_CROWD_CONTROL, NPC, ME, 0);
    agent_account_event(npc, &cc);
    EXPECT_EQ(pool_count(npc->events), 0u);
    combat_event hit = strike(NPC, ME, 100, 0);
    agent_account_event(npc, &hit);
    EXPECT_EQ(pool_count(npc->events), 1u);
    EXPECT_EQ(npc->stats.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_PLAYER], 100.0f);
    // On a map of the 1154 kind everyone counts.
    g_combat.map_1154 = 1;
    agent_account_event(npc, &cc);
    // This is the same crowd-control event that was refused above; the map flag alone changed.
    EXPECT_EQ(pool_count(npc->events), 2u);
    g_combat.map_1154 = 0;

    // Out of combat: damage-like events, and everything of a gadget.
    me->in_combat = 0;
    combat_event removed = removal(ALLY, ME, SKILL_CONDITION, 1, 0);
    agent_account_event(me, &removed);
    EXPECT_EQ(me->stats.f[STAT_FIELD_CLEANSES + STAT_PART_PLAYER], 0.0f);
    combat_event tick_out = tick(ME, NPC, 30, 0);
    // Its own time, so that last_event_time shows this tick passed the filters while the removal
    // before it did not.
    tick_out.time = T0 + 5;
    agent_account_event(me, &tick_out);
    EXPECT_EQ(me->stats.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_NPC], 30.0f);
    EXPECT_EQ(me->last_event_time, T0 + 5u);
    agent* gadget = agents[GADGET];
    gadget->in_combat = 0;
    // The gadget is outside the squad, so on an ordinary map the squad filter would drop its crowd
    // control first. The map flag lets the event through to the combat filter, which is the one
    // under test.
    g_combat.map_1154 = 1;
    combat_event gadget_cc = hit_of(CATEGORY_CROWD_CONTROL, GADGET, FOE, 0);
    agent_account_event(gadget, &gadget_cc);
    EXPECT_EQ(gadget->stats.f[STAT_FIELD_CROWD_CONTROL + STAT_PART_PLAYER], 1.0f);
}

TEST_F(agent_stats_world, before_the_skill_table_only_resurrects_count)
{
    // Undoes the fill from SetUp to get the state before the skill table is there.
    memset(g_combat.history_kinds, 0, HISTORY_KIND_COUNT);
    agent* me = agents[ME];
    combat_event hit = strike(ME, NPC, 100, 0);
    agent_account_event(me, &hit);
    combat_event up = activation(ME, SKILL_RESURRECT, ACTIVATION_FINISHED, 1800);
    up.time = T0 + 7;
    agent_account_event(me, &up);
    EXPECT_EQ(pool_count(me->events), 0u) << "nothing stored";
    expect_fields(me, {{STAT_FIELD_RESURRECTS, 1}, {STAT_FIELD_RESURRECT_MS, 1800}}, "resurrect");
    EXPECT_EQ(me->damage_out_total, 0.0f);
    EXPECT_EQ(me->last_event_time, T0 + 7u) << "the event passed the first filters";
}

TEST_F(agent_stats_world, the_accounted_kinds_are_filled_once_with_their_eleven_kinds)
{
    // Filled with 7 first, so that a kind the fill merely skipped would keep 7 and fail the check.
    // Flags must come out as exactly 0 or 1.
    memset(g_combat.history_kinds, 7, HISTORY_KIND_COUNT);
    history_kinds_fill(&g_combat);
    std::vector<u32> kept;
    for (u32 kind = 0; kind < HISTORY_KIND_COUNT; kind++) {
        EXPECT_LE(g_combat.history_kinds[kind], 1u);
        if (g_combat.history_kinds[kind])
            kept.push_back(kind);
    }
    EXPECT_EQ(kept, (std::vector<u32>{0, 1, 2, 3, 4, 5, 11, 18, 27, 28, 48}));
}

// ---- the agent's combat times -----------------------------------------------------

TEST_F(agent_stats_world, damage_marks_hits_last_damage_and_combat_time)
{
    agent* me = agents[ME];
    me->combat_start = T0 - 4000;
    me->combat_last = T0 - 3000;
    // The clock differs from the event times below, which shows where each field gets its value:
    // last_damage takes the event's time, combat_last the clock's.
    fake_clock_ms = T0 + 500;

    // A friendly tick from me: no hit on a foe, no combat time.
    combat_event heal = tick(ME, ALLY, 50, 0);
    // tick() marks the target as a foe, so the attitude is turned to friendly by hand.
    heal.attitude = 0;
    heal.time = T0 + 100;
    agent_account_event(me, &heal);
    EXPECT_EQ(me->fight_has_hits, 0);
    EXPECT_EQ(me->last_damage, T0 + 100u);
    EXPECT_EQ(me->combat_last, T0 - 3000u);

    // Taken from a foe: combat time, but no hit of mine.
    combat_event taken = strike(FOE, ME, 10, 0);
    taken.time = T0 + 200;
    agent_account_event(me, &taken);
    EXPECT_EQ(me->fight_has_hits, 0);
    EXPECT_EQ(me->combat_last, T0 + 500u);
    // The length runs from combat_start to the clock: (T0 + 500) - (T0 - 4000) = 4500. Measured to
    // the event's own time it would be 4200.
    EXPECT_EQ(me->combat_length, 4500u);

    combat_event dealt = strike(ME, FOE, 10, 0);
    dealt.time = T0 + 300;
    agent_account_event(me, &dealt);
    EXPECT_EQ(me->fight_has_hits, 1);
    EXPECT_EQ(me->last_damage, T0 + 300u);

    // With the combat time from combat state, damage does not move it.
    g_core.settings.combattime_from_dmg = 0;
    // The clock moves on so that an unwanted update of combat_last would show as T0 + 900.
    fake_clock_ms = T0 + 900;
    agent_account_event(me, &dealt);
    EXPECT_EQ(me->combat_last, T0 + 500u);

    // On WvW maps only damage taken, and not from a gadget, is last damage.
    g_combat.map_wvw = 1;
    dealt.time = T0 + 400;
    agent_account_event(me, &dealt);
    EXPECT_EQ(me->last_damage, T0 + 300u);
    combat_event siege = strike(GADGET, ME, 10, 0);
    siege.time = T0 + 450;
    agent_account_event(me, &siege);
    EXPECT_EQ(me->last_damage, T0 + 300u);
    taken.time = T0 + 460;
    agent_account_event(me, &taken);
    EXPECT_EQ(me->last_damage, T0 + 460u);

    // Out of combat a hit on a foe sets no hit flag.
    agent* ally = agents[ALLY];
    ally->in_combat = 0;
    combat_event ally_hit = strike(ALLY, FOE, 10, 0);
    agent_account_event(ally, &ally_hit);
    EXPECT_EQ(ally->fight_has_hits, 0);
    EXPECT_EQ(ally->stats.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_PLAYER], 10.0f);
}

// ---- the stored copy ----------------------------------------------------------------

TEST_F(agent_stats_world, the_stored_copy_is_oriented_and_marked_agents_stand_for_the_target)
{
    agent* me = agents[ME];
    u64 boss = 987654;
    combat_event e = strike(ME, NPC, 100, 0);
    e.dst_marked = 1;
    // A leftover value that accounting must overwrite. The dealer's view has side[0] = 2 and
    // side[4] = 0, the taker's view 0 and 1.
    e.side[0] = 77; // an earlier agent's view

    // No fight: stored as it is.
    g_combat.target_serial = boss;
    // fight_start is still 0 here, so a target serial alone must not redirect a marked agent. The
    // next call has a fight but no target, and the third has both and is the one that stores the
    // boss as dst.
    agent_account_event(me, &e);
    // A fight without a target yet: marked agents keep their serials.
    g_combat.target_serial = 0;
    g_combat.fight_start = T0 - 10;
    agent_account_event(me, &e);
    // A fight with its target.
    g_combat.target_serial = boss;
    agent_account_event(me, &e);

    ASSERT_EQ(pool_count(me->events), 3u);
    auto* first = (combat_event*)pool_at(me->events, 0);
    auto* second = (combat_event*)pool_at(me->events, 1);
    auto* third = (combat_event*)pool_at(me->events, 2);
    EXPECT_EQ(first->dst, agents[NPC]->serial);
    EXPECT_EQ(second->dst, agents[NPC]->serial);
    EXPECT_EQ(third->dst, boss);
    EXPECT_EQ(third->src, me->serial) << "an unmarked source stays";
    EXPECT_EQ(first->side[0], 2) << "oriented for the dealer";
    EXPECT_EQ(first->side[4], 0);
    EXPECT_EQ(e.dst, agents[NPC]->serial) << "the event's own target is put back";
    EXPECT_EQ(e.side[0], 2) << "the event keeps the orientation";

    // The target's copy is oriented for the one who takes it.
    agent* npc = agents[NPC];
    combat_event back = strike(ME, NPC, 100, 0);
    // The fight and its target are still set from above, so the marked source is replaced by the
    // boss in the stored copy, while the event itself gets its own source back.
    back.src_marked = 1;
    agent_account_event(npc, &back);
    auto* taken = (combat_event*)pool_at(npc->events, 0);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->src, boss);
    EXPECT_EQ(taken->side[0], 0);
    EXPECT_EQ(taken->side[4], 1);
    EXPECT_EQ(back.src, me->serial);
}

// ---- the block itself -------------------------------------------------------------

TEST(agent_stat_block, only_fields_with_a_twin_are_added)
{
    agent_stat_block b = {};
    // Field 11 + 2 = 13, with its twin at 13 + 41 = 54.
    stat_block_add(&b, STAT_FIELD_CLEANSES + STAT_PART_NPC, 2.5f);
    stat_block_add(&b, STAT_FIELD_RESURRECT_MS, 3.0f);
    stat_block_add(&b, STAT_FIELD_TIMES_DOWNED, -1.0f);
    // Fields 10 and 45 lie just outside the twinned range 11 to 44, and 87 is the last field.
    // Adding to it with a twin would write at 87 + 41 = 128, past the end of the block.
    stat_block_add(&b, 10, 9.0f);
    stat_block_add(&b, STAT_FIELD_KILL_SHARES, 9.0f);
    stat_block_add(&b, STAT_FIELD_LAST, 9.0f);
    EXPECT_EQ(b.f[13], 2.5f);
    EXPECT_EQ(b.f[54], 2.5f);
    EXPECT_EQ(b.f[44], 3.0f);
    EXPECT_EQ(b.f[85], 3.0f);
    EXPECT_EQ(b.f[39], -1.0f);
    EXPECT_EQ(b.f[80], -1.0f);
    u32 touched = 0;
    for (u32 k = 0; k < STAT_FIELD_COUNT; k++)
        touched += b.u[k] != 0;
    EXPECT_EQ(touched, 6u) << "fields 10, 45 and 87 have no twin and stay";
    // Comes after the count of touched fields because the stamp fills words of the same block. The
    // low half of the 64-bit stamp lands in u[4].
    stat_block_set_build_stamp(&b, 0x1122334455667788ull);
    EXPECT_EQ(b.u[4], 0x55667788u);
    EXPECT_EQ(stat_block_build_stamp(&b), 0x1122334455667788ull);
}

using agent_stats_block = fake_agents_test;

TEST_F(agent_stats_block, clearing_and_totals_of_the_stat_block)
{
    fake_agent* f = fake_agent_make(70, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    // Each field holds its index plus one, so a sum tells which fields went into it: total 19 must
    // become 21 + 22 + 23 = 66 from fields 20 to 22, in place of its old 20.
    for (u32 i = 0; i < STAT_FIELD_COUNT; i++)
        a->stats.f[i] = (f32)(i + 1);
    a->stats.u[STAT_FIELD_PROFESSION] = 4;

    agent_stat_block totals;
    agent_stats_totals(a, nullptr, &totals);
    EXPECT_EQ(totals.f[19], 21.0f + 22 + 23) << "damage dealt from its three parts";
    EXPECT_EQ(totals.f[60], 62.0f + 63 + 64) << "the fight twin";
    EXPECT_EQ(totals.f[23], 25.0f + 26 + 27) << "damage taken";
    EXPECT_EQ(totals.f[11], 13.0f + 14 + 15);
    EXPECT_EQ(totals.f[20], 21.0f) << "parts stay";
    u8 options[6] = {1, 0, 0, 0, 0, 1}; // no "versus player", no "from gadget"
    // The first three options leave out the player, NPC and gadget part by target; the last three
    // do the same for damage taken, by source. Here total 19 loses field 20 and total 23 loses
    // field 26, and the same parts drop out of the fight twins.
    agent_stats_totals(a, options, &totals);
    EXPECT_EQ(totals.f[19], 22.0f + 23);
    EXPECT_EQ(totals.f[31], 34.0f + 35);
    EXPECT_EQ(totals.f[23], 25.0f + 26);
    EXPECT_EQ(totals.f[64], 66.0f + 67);
    EXPECT_EQ(a->stats.f[19], 20.0f) << "the agent's own block is untouched";

    // The fight half begins at 11 + 41 = 52, so field 51 keeps its value. The full clear further
    // down begins at 11 and leaves field 10 and the profession.
    agent_stats_clear_fight(a);
    EXPECT_EQ(a->stats.f[51], 52.0f);
    EXPECT_EQ(a->stats.f[52], 0.0f);
    EXPECT_EQ(a->stats.f[87], 0.0f);
    agent_stats_clear(a);
    EXPECT_EQ(a->stats.f[10], 11.0f);
    EXPECT_EQ(a->stats.f[11], 0.0f);
    EXPECT_EQ(a->stats.u[STAT_FIELD_PROFESSION], 4u);
}

TEST_F(agent_stats_block, totals_leave_out_each_excluded_part_in_both_halves)
{
    agent* a = fake_agent_add(fake_agent_make(71, AGENT_KIND_PLAYER));
    // Parts worth 1, 10 and 100 (player, NPC, gadget) under every total, in
    // both halves.
    for (u32 total : {11u, 15u, 19u, 23u, 27u, 31u})
        for (u32 half : {0u, 41u}) {
            a->stats.f[total + half] = 5555; // a stale total is replaced
            a->stats.f[total + half + 1] = 1;
            a->stats.f[total + half + 2] = 10;
            a->stats.f[total + half + 3] = 100;
        }
    // With parts of 1, 10 and 100, each set of kept parts has its own sum: 101 means the NPC part
    // was left out. The last case shows that any nonzero option byte excludes, not just 1.
    struct { u8 options[6]; f32 by_target; f32 taken; } cases[] = {
        {{0, 0, 0, 0, 0, 0}, 111, 111},
        {{1, 0, 0, 0, 0, 0}, 110, 111},
        {{0, 1, 0, 0, 0, 0}, 101, 111},
        {{0, 0, 1, 0, 0, 0}, 11, 111},
        {{0, 0, 0, 1, 0, 0}, 111, 110},
        {{0, 0, 0, 0, 1, 0}, 111, 101},
        {{0, 0, 0, 0, 0, 1}, 111, 11},
        {{1, 1, 1, 1, 1, 1}, 0, 0},
        {{0, 2, 0, 255, 0, 0}, 101, 110},
    };
    for (auto& c : cases) {
        agent_stat_block out;
        agent_stats_totals(a, c.options, &out);
        for (u32 half : {0u, 41u}) {
            // Total 23 is not in this list because damage taken follows the last three options and
            // has its own expected value.
            for (u32 total : {11u, 15u, 19u, 27u, 31u})
                EXPECT_EQ(out.f[total + half], c.by_target) << "total " << total + half;
            EXPECT_EQ(out.f[23 + half], c.taken) << "damage taken " << 23 + half;
        }
    }

    // An archived view is what the totals read.
    a->view_block = a->stats;
    // Differs from the live block's 1, so the source of the total is visible: 1000 + 10 + 100 =
    // 1110 from the view, against 111 from the live statistics.
    a->view_block.f[20] = 1000;
    a->stats_current = &a->view_block;
    agent_stat_block out;
    agent_stats_totals(a, nullptr, &out);
    EXPECT_EQ(out.f[19], 1110.0f);
    a->stats_current = &a->stats;
}

TEST(agent_stats_options, the_wvw_twins_rule_on_wvw_maps)
{
    combat_context context = {};
    u8 saved[EXCLUDE_SETTING_COUNT];
    // This test has no fixture to restore the settings, so it saves them and copies them back at
    // the end.
    memcpy(saved, g_core.settings.exclude, sizeof saved);
    for (u32 i = 0; i < EXCLUDE_SETTING_COUNT; i++)
        g_core.settings.exclude[i] = (u8)(i + 1);
    EXPECT_EQ(agent_stats_exclude_options(&context), g_core.settings.exclude);
    EXPECT_EQ(agent_stats_exclude_options(&context)[5], 6);
    // On a WvW map the options start six entries further on: index 0 reads entry 6, which holds 7,
    // and index 5 reads entry 11, which holds 12.
    context.map_wvw = 1;
    EXPECT_EQ(agent_stats_exclude_options(&context)[0], 7);
    EXPECT_EQ(agent_stats_exclude_options(&context)[5], 12);
    memcpy(g_core.settings.exclude, saved, sizeof saved);
}

TEST(agent_stats_damage, health_damage_by_category)
{
    // A direct hit loses its overstack, and the third case needs 64 bits: -2147483648 - 4294967295
    // = -6442450943, which would wrap in an i32. A shielded tick gives 0, and breakbar and local
    // hits give 0 whatever their value.
    struct { u8 category; i32 value; i32 buff_damage; u32 overstack; u8 shield; i64 damage; } cases[] = {
        {CATEGORY_DIRECT_HIT, 1000, 0, 300, 1, 700},
        {CATEGORY_DIRECT_HIT, 1000, 0, 0, 0, 1000},
        {CATEGORY_DIRECT_HIT, INT_MIN, 0, 0xFFFFFFFFu, 1, (i64)INT_MIN - 0xFFFFFFFFll},
        {CATEGORY_BUFF_TICK, 0, 400, 400, 1, 0},
        {CATEGORY_BUFF_TICK, 0, 400, 0, 0, 400},
        {CATEGORY_BREAKBAR, 500, 0, 0, 0, 0},
        {CATEGORY_LOCAL_HIT, 500, 0, 0, 0, 0},
    };
    for (auto& c : cases) {
        combat_event e = {};
        e.category = c.category;
        e.value = c.value;
        e.buff_damage = c.buff_damage;
        e.overstack = c.overstack;
        e.shield = c.shield;
        EXPECT_EQ(event_health_damage(&e), c.damage) << (u32)c.category << " " << c.value;
    }
}

} // namespace
