// Every reader of an agent's game objects: its value from a valid agent, and
// its default for the null agent, for an agent whose game object went away,
// for objects in a faulting page and for a pattern offset not found.
#include "combat/agent_readers.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "fake_game/fake_agents.h"
#include "host/game_addresses.h"
#include "host/game_readers.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/time.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>

namespace {

using agent_readers = fake_agents_test;

// One row of the table that drives the first test. Every reader's result is cast to f64 so that
// flags, ids, object addresses and fractions can share one comparison; the planted values are
// small enough to survive the cast exactly.
struct reader_case {
    const char* name;
    // Goes both to the fake agent and to agent::kind, and later decides which wrong kind the row
    // is tried with.
    u16 kind;
    std::function<void(fake_agent*)> setup; // puts the value in place
    std::function<f64(agent*)> read;
    // Has to differ from the fallback, otherwise a reader that always gave its default would pass
    // and the other-kind check would be skipped.
    f64 value;
    // Expected for every way an agent can be unreadable: null agent, null pointer, bad status,
    // gone, faulting page and, where offsets are used, an offset of 0.
    f64 fallback;
    // False for the gadget rows, whose readers still give the planted value when the character
    // offsets are missing.
    bool uses_offsets; // needs a run-time character offset
};

// Rows that plant only an object address, such as 0x1234, never have it followed: the reader
// returns the address itself. The body type row plants 0x1208 and expects 8, so the upper bits
// must be dropped. Barrier and NPC maximum health pass 1 as second argument, the form that also
// answers for players and bodies of type 8.
const reader_case reader_cases[] = {
    {"attitude code", AGENT_KIND_NPC, [](fake_agent* f) { fake_put<u32>(f->character, FAKE_R61, 1); },
     [](agent* a) { return (f64)agent_attitude_code(a); }, 1, 4, true},
    {"gadget attitude code", AGENT_KIND_GADGET, [](fake_agent* f) { fake_put<u32>(f->body, 52, 3); },
     [](agent* a) { return (f64)agent_attitude_code(a); }, 3, 4, false},
    {"barrier", AGENT_KIND_NPC, [](fake_agent* f) { fake_put<f32>(f->health, 40, 0.25f); },
     [](agent* a) { return (f64)agent_barrier(a, 1); }, 0.25, 0, true},
    {"breakbar object", AGENT_KIND_NPC, [](fake_agent* f) { fake_put<u64>(f->character, FAKE_R61 + 8, 0x1234); },
     [](agent* a) { return (f64)agent_breakbar_object(a); }, 0x1234, 0, true},
    {"breakbar state", AGENT_KIND_NPC,
     [](fake_agent* f) {
         // Needs a real object, because the state reader follows the address in the character and
         // takes the word at offset 64 behind it. The fallback is 3, so a state of 2 shows that
         // the whole chain was walked.
         u64 bar = fake_object(128);
         fake_put<u16>(bar, 64, 2);
         fake_put<u64>(f->character, FAKE_R61 + 8, bar);
     },
     [](agent* a) { return (f64)agent_breakbar_state(a); }, 2, 3, true},
    {"gadget breakbar object", AGENT_KIND_GADGET, [](fake_agent* f) { fake_put<u64>(f->body, 312, 0x55); },
     [](agent* a) { return (f64)agent_breakbar_object(a); }, 0x55, 0, false},
    {"effect list", AGENT_KIND_NPC, [](fake_agent* f) { fake_put<u64>(f->character, FAKE_R61 + 16, 0x4321); },
     [](agent* a) { return (f64)agent_effect_list(a); }, 0x4321, 0, true},
    {"gadget effect list", AGENT_KIND_GADGET, [](fake_agent* f) { fake_put<u64>(f->gadget, 368, 0x66); },
     [](agent* a) { return (f64)agent_effect_list(a); }, 0x66, 0, false},
    {"life state", AGENT_KIND_NPC, [](fake_agent* f) { fake_put<u16>(f->character, FAKE_R62 + 16, 2); },
     [](agent* a) { return (f64)agent_life_state(a); }, 2, 3, true},
    {"gear object", AGENT_KIND_PLAYER, [](fake_agent* f) { fake_put<u64>(f->character, FAKE_R63_GEAR, 0x77); },
     [](agent* a) { return (f64)agent_gear_object(a); }, 0x77, 0, true},
    {"character flags", AGENT_KIND_NPC, [](fake_agent* f) { fake_agent_flags(f, 0x28); },
     [](agent* a) { return (f64)agent_character_flags(a); }, 0x28, 0, true},
    {"team word", AGENT_KIND_NPC, [](fake_agent* f) { fake_put<u16>(f->character, FAKE_R62 + 296, 9); },
     [](agent* a) { return (f64)agent_team_word(a); }, 9, 0, true},
    {"team id", AGENT_KIND_PLAYER, [](fake_agent* f) { fake_put<u16>(f->character, FAKE_R62 + 296, 705); },
     [](agent* a) { return (f64)agent_team_id(a); }, 705, 0, true},
    {"body type", AGENT_KIND_NPC, [](fake_agent* f) { fake_put<u32>(f->character, FAKE_R62 + 2, 0x1208); },
     [](agent* a) { return (f64)agent_body_type(a); }, 8, 32, true},
    {"gear set selector", AGENT_KIND_PLAYER, [](fake_agent* f) { fake_put<u16>(f->character, FAKE_R61 + 24, 1); },
     [](agent* a) { return (f64)agent_gear_set_selector(a); }, 1, 3, true},
    {"profession", AGENT_KIND_PLAYER, [](fake_agent* f) { fake_put<u16>(f->values, 300, 6); },
     [](agent* a) { return (f64)agent_profession(a); }, 6, 0, true},
    {"target state", AGENT_KIND_NPC, [](fake_agent* f) { fake_put<u16>(f->character, FAKE_R62 + 16, 2); },
     [](agent* a) { return (f64)agent_target_state(a); }, 2, 3, true},
    {"gadget level", AGENT_KIND_GADGET, [](fake_agent* f) { fake_put<u32>(f->body, 520, 80); },
     [](agent* a) { return (f64)agent_gadget_level(a); }, 80, 4, false},
    {"gadget id", AGENT_KIND_GADGET,
     [](fake_agent* f) {
         // The id is the sum of five words: 20000 + 20001 + 20002 + 20003 + 20004 = 100010, which
         // wraps to 100010 - 65536 = 34474. The expected value is cast the same way.
         for (u32 i = 0; i < 5; i++)
             fake_put<u16>(f->gadget, 588 + 2 * i, (u16)(20000 + i)); // 100010, kept to 16 bits
     },
     [](agent* a) { return (f64)agent_gadget_id(a); }, (u16)100010, 0, false},
    {"max health", AGENT_KIND_NPC, [](fake_agent* f) { fake_put<f32>(f->health, 16, 1000.0f); },
     [](agent* a) { return (f64)agent_max_health(a, 1); }, 1000, 0, true},
    {"gadget max health", AGENT_KIND_GADGET, [](fake_agent* f) { fake_put<f32>(f->health, 16, 500.0f); },
     [](agent* a) { return (f64)agent_max_health(a, 0); }, 500, 0, false},
    {"health fraction", AGENT_KIND_NPC,
     [](fake_agent* f) {
         // Current over maximum: 250 / 1000 = 0.25.
         fake_put<f32>(f->health, 12, 250.0f);
         fake_put<f32>(f->health, 16, 1000.0f);
     },
     [](agent* a) { return (f64)agent_health_fraction(a); }, 0.25, 0, true},
    {"level", AGENT_KIND_NPC,
     [](fake_agent* f) {
         // Both level rows plant a pair of words 340 bytes apart, here 172 and 512, for the
         // effective level 224 and 564. The result is the second word of the pair.
         fake_put<u16>(f->values, 172, 1);
         fake_put<u16>(f->values, 512, 80);
     },
     [](agent* a) { return (f64)agent_level(a); }, 80, 0, true},
    {"effective level", AGENT_KIND_PLAYER,
     [](fake_agent* f) {
         fake_put<u16>(f->values, 224, 1);
         fake_put<u16>(f->values, 564, 35);
     },
     [](agent* a) { return (f64)agent_effective_level(a); }, 35, 0, true},
    {"species id", AGENT_KIND_NPC, [](fake_agent* f) { fake_put<u16>(f->character, FAKE_R61 - 32, 555); },
     [](agent* a) { return (f64)agent_read_species_id(a); }, 555, 0, true},
    {"in combat", AGENT_KIND_NPC, [](fake_agent* f) { fake_agent_flags(f, CHARACTER_FLAG_IN_COMBAT); },
     [](agent* a) { return (f64)agent_in_combat(a); }, 1, 0, true},
};

// Makes the agent of a case, identified as its kind, with the value in place.
agent* case_agent(const reader_case& c, u16 id, fake_agent** out)
{
    // The value is planted before the agent is registered, and the kind is then written directly,
    // because the readers choose the object to read by agent::kind. The fake goes back through out
    // so that the test can damage its objects afterwards.
    fake_agent* f = fake_agent_make(id, c.kind);
    c.setup(f);
    agent* a = fake_agent_add(f);
    a->kind = c.kind;
    *out = f;
    return a;
}

// Takes each row through a chain of states on one agent. Each kind of damage is undone before the
// next one is applied, so a failing step points at its own cause; a new step has to restore what
// it changes as well.
TEST_F(agent_readers, every_reader_reads_its_field_or_gives_its_default)
{
    // One id per row, counting up from 100, so no row sees objects left by an earlier one.
    u16 id = 100;
    for (const reader_case& c : reader_cases) {
        SCOPED_TRACE(c.name);
        fake_agent* f;
        agent* a = case_agent(c, id++, &f);
        // The valid read comes first: it proves that the setup hit the right field, without which
        // the defaults below would show nothing.
        EXPECT_DOUBLE_EQ(c.read(a), c.value) << "valid";
        // The null agent and a null pointer are separate cases, and a reader has to accept both.
        EXPECT_DOUBLE_EQ(c.read(g_combat.null_agent), c.fallback) << "null agent";
        EXPECT_DOUBLE_EQ(c.read(nullptr), c.fallback) << "no agent";

        // A bad status word.
        fake_put<u8>(f->game_agent, 72, 0x08 | 0x02);
        // The status is 0x0A here: bit 3, which validity needs, is still set, so bit 1 alone must
        // make the reader fall back.
        EXPECT_DOUBLE_EQ(c.read(a), c.fallback) << "status bit 1";
        fake_agent_gone(f);
        EXPECT_DOUBLE_EQ(c.read(a), c.fallback) << "gone";
        // Putting the status word back is enough to make the agent valid again, which the later
        // "readable again" check relies on.
        fake_put<u8>(f->game_agent, 72, 0x08);

        // The body in a faulting page: every object under it faults.
        fake_put<u64>(f->game_agent, 16, fake_noaccess() + 2048);
        // The agent itself still passes as valid here, so the default has to come from the fault
        // being caught while reading, not from the validity check.
        EXPECT_DOUBLE_EQ(c.read(a), c.fallback) << "faulting page";
        fake_put<u64>(f->game_agent, 16, f->body);
        // A fault must leave nothing behind: once the pointer is restored the same agent gives its
        // value again.
        EXPECT_DOUBLE_EQ(c.read(a), c.value) << "readable again";

        // All five offset rows are cleared together, so a table row need not say which of them its
        // reader depends on. An address of 0 means not found.
        if (c.uses_offsets) {
            u64 saved[5];
            u32 rows[5] = {GAME_ADDR_CHARACTER_AGENT_FIELD, GAME_ADDR_CHARACTER_STATE_FIELD,
                           GAME_ADDR_CHARACTER_VALUES + 0, GAME_ADDR_CHARACTER_VALUES + 2,
                           GAME_ADDR_CHARACTER_VALUES + 3};
            for (u32 i = 0; i < 5; i++) {
                // The old addresses are kept because the table is global: left at 0, they would
                // make every later row that uses offsets fail.
                saved[i] = g_core.hooks.game_addresses[rows[i]];
                fake_address(rows[i], 0);
            }
            EXPECT_DOUBLE_EQ(c.read(a), c.fallback) << "offset not found";
            for (u32 i = 0; i < 5; i++)
                fake_address(rows[i], saved[i]);
        }
        // A reader of another kind's object gives its default.
        u16 kind = a->kind;
        // A gadget becomes an NPC, anything else becomes a gadget.
        a->kind = kind == AGENT_KIND_GADGET ? AGENT_KIND_NPC : AGENT_KIND_GADGET;
        // Checks only that the planted value is not returned, since the reader may then look at
        // another object of the fake agent. Players are left out of this step.
        if (c.value != c.fallback && kind != AGENT_KIND_PLAYER) {
            EXPECT_NE(c.read(a), c.value) << "other kind";
        }
        a->kind = kind;
    }
}

// Compares two ways of reading: agent_objects_read collects an agent's objects once and the "_of"
// readers work from that, while the plain readers go to the game's memory on each call. Both must
// agree while nothing changes, and differ in a known way once it does.
TEST_F(agent_readers, an_event_read_of_the_objects_gives_what_the_plain_readers_give_and_keeps_it)
{
    struct kind_case {
        u16 kind;
        u32 code_field_object; // 0: the character, 1: the body
        u32 code_offset;
    };
    // The attitude code lies in the character for NPCs and players but in the body for gadgets, so
    // the test has to plant and change it in the object that fits the kind.
    const kind_case cases[] = {{AGENT_KIND_NPC, 0, FAKE_R61}, {AGENT_KIND_PLAYER, 0, FAKE_R61},
                               {AGENT_KIND_GADGET, 1, 52}};
    u16 id = 240;
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.kind);
        fake_agent* f = fake_agent_make(id++, c.kind);
        // Gives a health fraction of 300 / 1200 = 0.25. The fields below are planted for every
        // kind, whether or not that kind's readers use them.
        fake_put<f32>(f->health, 12, 300.0f);
        fake_put<f32>(f->health, 16, 1200.0f);
        u64 code_object = c.code_field_object ? f->body : f->character;
        fake_put<u32>(code_object, c.code_offset, 1);
        fake_put<u16>(f->character, FAKE_R62 + 296, 12);
        fake_put<u16>(f->values, 172, 1);
        fake_put<u16>(f->values, 512, 80);
        fake_put<u32>(f->body, 520, 44);
        fake_agent_set_position(f, 3, 4, 0);
        fake_agent_set_velocity(f, 1, 0, 0);
        agent* a = fake_agent_add(f);
        a->kind = c.kind;

        // This one object serves the whole loop pass; what it holds after these first reads is
        // what the later checks depend on.
        agent_objects o;
        agent_objects_read(a, &o);
        EXPECT_TRUE(o.valid);
        EXPECT_EQ(o.body, agent_body(a));
        EXPECT_EQ(o.character, agent_character(a));
        EXPECT_EQ(agent_health_fraction_of(a, &o), agent_health_fraction(a));
        EXPECT_EQ(agent_attitude_code_of(a, &o), agent_attitude_code(a));
        // Fixes the absolute value: without it both readers could return the default 4 and still
        // agree.
        EXPECT_EQ(agent_attitude_code(a), 1u);
        EXPECT_EQ(agent_team_word_of(&o), agent_team_word(a));
        EXPECT_EQ(agent_character_flags_of(&o), agent_character_flags(a));
        EXPECT_EQ(agent_target_state_of(a, &o), agent_target_state(a));
        EXPECT_EQ(agent_level_of(a, &o), agent_level(a));
        f32 p[3], q[3];
        // ASSERT and not EXPECT, as p and q hold nothing worth comparing if a read fails.
        ASSERT_TRUE(agent_position_of(a, &o, p));
        ASSERT_TRUE(agent_position(a, q));
        EXPECT_EQ(p[0], q[0]);
        EXPECT_EQ(p[1], q[1]);
        EXPECT_EQ(agent_is_moving_of(a, &o), agent_is_moving(a));

        // What the objects read first is kept for the event: the code and
        // the transform are not read again.
        fake_put<u32>(code_object, c.code_offset, 2);
        // Cuts the link to the transform, so any fresh read of the position must fail.
        fake_put<u64>(f->game_agent, 80, 0);
        // The event read still answers 1 and still has a position, while the plain readers below
        // see 2 and no position. The plain results prove that the two writes took effect.
        EXPECT_EQ(agent_attitude_code_of(a, &o), 1u);
        EXPECT_TRUE(agent_position_of(a, &o, p));
        EXPECT_EQ(agent_attitude_code(a), 2u);
        EXPECT_FALSE(agent_position(a, q));

        // An agent that is not valid reads as the defaults.
        fake_agent_gone(f);
        // A second object is needed, since o still holds what it read while the agent was valid.
        agent_objects gone;
        agent_objects_read(a, &gone);
        EXPECT_FALSE(gone.valid);
        // The objects are zeroed and not just flagged as invalid, and each "_of" reader then gives
        // the same default as its plain counterpart.
        EXPECT_EQ(gone.body, 0u);
        EXPECT_EQ(agent_health_fraction_of(a, &gone), 0.0f);
        EXPECT_EQ(agent_attitude_code_of(a, &gone), 4u);
        EXPECT_FALSE(agent_is_moving_of(a, &gone));
    }
}

// Three independent conditions, each broken alone while the other two hold.
TEST_F(agent_readers, validity_needs_the_present_byte_the_self_link_and_the_status_bits)
{
    fake_agent* f = fake_agent_make(200, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    EXPECT_TRUE(agent_is_valid(a));
    EXPECT_FALSE(agent_is_valid(nullptr));
    EXPECT_FALSE(agent_is_valid(g_combat.null_agent));
    // The rule is (status & 0x0E) == 0x08: bit 3 set, bits 1 and 2 clear, the rest ignored. So
    // 0x09 and 0xF8 pass, 0x0A fails on bit 1, 0x0C on bit 2, and 0xFF on both.
    struct { u8 status; bool valid; } statuses[] = {
        {0x08, true}, {0x09, true}, {0xF8 & ~0x06, true}, {0x0A, false}, {0x0C, false}, {0x00, false}, {0xFF, false},
    };
    for (auto& s : statuses) {
        fake_put<u8>(f->game_agent, 72, s.status);
        // The unary plus turns the u8 into an int, so that a failure prints a number and not a
        // character.
        EXPECT_EQ(agent_is_valid(a), s.valid) << std::hex << +s.status;
    }
    fake_put<u8>(f->game_agent, 72, 0x08);
    // Offset 56 must hold the object's own address; anything else means the memory is no longer
    // this agent's object.
    fake_put<u64>(f->game_agent, 56, 0);
    EXPECT_FALSE(agent_is_valid(a)) << "the object does not confirm itself";
    fake_put<u64>(f->game_agent, 56, f->game_agent);
    // The present byte is indexed by agent id, here 200. It is set again before the flags are
    // read.
    g_combat.present[200] = 0;
    EXPECT_FALSE(agent_is_valid(a));
    g_combat.present[200] = 1;
    EXPECT_EQ(agent_object_flags(a), 0x08);
    fake_agent_gone(f);
    // The default of 255 has bits 1 and 2 set, so it fails the status rule as well and cannot pass
    // for a valid agent.
    EXPECT_EQ(agent_object_flags(a), 255);
}

// The second argument of agent_max_health and agent_barrier decides this: 0 hides the value of
// players and type 8 bodies, 1 returns it for them too.
TEST_F(agent_readers, players_and_bodies_of_type_8_report_no_health_of_their_own)
{
    fake_agent* p = fake_agent_make(210, AGENT_KIND_PLAYER);
    fake_agent* n = fake_agent_make(211, AGENT_KIND_NPC);
    for (fake_agent* f : {p, n}) {
        fake_put<f32>(f->health, 16, 800.0f);
        fake_put<f32>(f->health, 40, 0.5f);
    }
    agent* a = fake_agent_add(p);
    agent* b = fake_agent_add(n);
    a->kind = AGENT_KIND_PLAYER;
    b->kind = AGENT_KIND_NPC;
    EXPECT_EQ(agent_max_health(a, 0), 0.0f);
    EXPECT_EQ(agent_max_health(a, 1), 800.0f);
    EXPECT_EQ(agent_barrier(a, 0), 0.0f);
    EXPECT_EQ(agent_barrier(a, 1), 0.5f);
    // The NPC still reports 800 here; only the body type written next turns its answer to 0, with
    // the health object unchanged.
    EXPECT_EQ(agent_max_health(b, 0), 800.0f);
    fake_put<u32>(n->character, FAKE_R62 + 2, 8);
    EXPECT_EQ(agent_max_health(b, 0), 0.0f);
    EXPECT_EQ(agent_max_health(b, 1), 800.0f);
    // A maximum of 0 has no fraction.
    fake_put<f32>(n->health, 16, 0.0f);
    // A current value above 0 makes a plain division give infinity, so the 0 must come from a
    // check on the maximum.
    fake_put<f32>(n->health, 12, 10.0f);
    EXPECT_EQ(agent_health_fraction(b), 0.0f);
}

TEST_F(agent_readers, class_ids_and_the_level_of_an_attack_target)
{
    fake_agent* owner = fake_agent_make(220, AGENT_KIND_NPC);
    fake_put<u16>(owner->values, 172, 1);
    fake_put<u16>(owner->values, 512, 64);
    fake_agent* target = fake_agent_make(221, AGENT_KIND_ATTACK_TARGET);
    agent* o = fake_agent_add(owner);
    agent* t = fake_agent_add(target);
    o->kind = AGENT_KIND_NPC;
    t->kind = AGENT_KIND_ATTACK_TARGET;
    // The target has no level planted in it; the 64 can only come from its master's pair of level
    // words.
    t->master = o;
    EXPECT_EQ(agent_level(t), 64);
    // The shortest possible loop, an agent that is its own master. Following the chain has to stop
    // and give level 0 instead of running forever.
    t->master = t;
    EXPECT_EQ(agent_level(t), 0) << "a master chain that loops ends";

    // Players are classed by profession, so species 9 is ignored and 3 comes out; NPCs and unknown
    // kinds by species. Gadgets and attack targets get 0xFFFF in the upper half, which keeps them
    // apart from an NPC with the same 16-bit number: 12 becomes 0xFFFF000C.
    struct { u16 kind; u16 species; u16 profession; u32 class_id; } cases[] = {
        {AGENT_KIND_PLAYER, 9, 3, 3},
        {AGENT_KIND_NPC, 9, 3, 9},
        {AGENT_KIND_GADGET, 43974, 0, 0xFFFF0000u | 43974},
        {AGENT_KIND_ATTACK_TARGET, 12, 0, 0xFFFF000Cu},
        {AGENT_KIND_UNKNOWN, 5, 0, 5},
    };
    for (auto& c : cases) {
        o->kind = c.kind;
        o->species = c.species;
        o->profession = c.profession;
        EXPECT_EQ(agent_class_id(o), c.class_id) << c.kind;
    }
}

TEST_F(agent_readers, positions_movement_and_distances)
{
    fake_agent* f = fake_agent_make(230, AGENT_KIND_NPC);
    fake_agent* g = fake_agent_make(231, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    agent* b = fake_agent_add(g);
    f32 p[3];
    fake_agent_set_position(f, 1, 2, 3);
    // The difference to the first agent is (3, 4, 0), giving a distance of 5. The point below
    // differs only in the third coordinate, 13 - 3 = 10, so height counts too.
    fake_agent_set_position(g, 4, 6, 3);
    ASSERT_TRUE(agent_position(a, p));
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[2], 3.0f);
    EXPECT_FLOAT_EQ(agent_distance(a, b), 5.0f);
    f32 point[3] = {1, 2, 13};
    EXPECT_FLOAT_EQ(agent_distance_to_point(a, point), 10.0f);
    EXPECT_FALSE(agent_is_moving(a));
    // Speed along the third axis alone is enough to count as moving.
    fake_agent_set_velocity(f, 0, 0, 0.5f);
    EXPECT_TRUE(agent_is_moving(a));

    // Unreadable: the largest finite f32, so every range test fails.
    fake_put<u64>(g->game_agent, 80, 0);
    EXPECT_EQ(agent_distance(a, b), FLT_MAX);
    EXPECT_FALSE(agent_distance(a, b) < 5000.0f);
    fake_put<u64>(g->game_agent, 80, fake_noaccess() + 64);
    // The arguments are swapped against the check above, so the unreadable agent is tried in both
    // places.
    EXPECT_EQ(agent_distance(b, a), FLT_MAX) << "a transform in a faulting page";
    EXPECT_FALSE(agent_is_moving(b));
    EXPECT_EQ(agent_distance_to_point(g_combat.null_agent, point), FLT_MAX);
    // Without this address no agent has a position, not even the readable one. It is not restored
    // within the test, so this step has to stay last.
    fake_address(GAME_ADDR_TRANSFORM_SLOT, 0);
    EXPECT_EQ(agent_distance_to_point(a, point), FLT_MAX) << "the transform slot not found";
}

TEST_F(agent_readers, buffs_traits_self_and_the_time_to_the_next_tick)
{
    // Sets the limits for the checks below: with 1000 skills the last buff id is 999, with 300
    // traits the last trait id is 299. Both are in place before agent_identify, after which the
    // agent must have a trait set.
    fake_skill_table(1000);
    g_combat.trait_count = 300;
    fake_agent* f = fake_agent_make(240, AGENT_KIND_PLAYER);
    agent* a = fake_agent_add(f);
    agent_identify(a);
    ASSERT_NE(a->traits, nullptr);
    agent_set_buff(a, 740, true);
    agent_set_trait(a, 299, true);
    EXPECT_TRUE(agent_has_buff(a, 740));
    EXPECT_FALSE(agent_has_buff(a, 741));
    EXPECT_FALSE(agent_has_buff(a, 1000)) << "beyond the skill count";
    EXPECT_TRUE(agent_has_trait(a, 299));
    // The first id past the end, next to 299, which was set: a bounds check that is off by one
    // would show here.
    EXPECT_FALSE(agent_has_trait(a, 300));
    EXPECT_FALSE(agent_has_buff(g_combat.null_agent, 740)) << "the null agent has no buff set";
    // g_combat is global, so the count is put back for the tests that follow.
    g_combat.trait_count = 0;

    EXPECT_FALSE(agent_is_self(a));
    // The agent becomes the own agent once g_combat.self points to it and its character carries
    // the own flag.
    g_combat.self = a;
    fake_agent_flags(f, CHARACTER_FLAG_OWN);
    EXPECT_TRUE(agent_is_self(a));
    EXPECT_FALSE(agent_is_self(g_combat.null_agent));

    core_set_game_tick(&g_core, 5000);
    a->next_tick = core_game_tick(&g_core) + 10;
    // The game clock may move on between setting next_tick and this read, so the wait is accepted
    // between 9 and 10 ticks.
    EXPECT_GE(agent_ms_to_tick(a), 9u * GAME_TICK_MS);
    EXPECT_LE(agent_ms_to_tick(a), 10u * GAME_TICK_MS);
    // A tick that has passed must give 0: the unsigned difference of -3 would otherwise wrap to a
    // huge wait.
    a->next_tick = core_game_tick(&g_core) - 3;
    EXPECT_EQ(agent_ms_to_tick(a), 0u);
    // The tick lives in the global core, so it is reset for later tests.
    core_set_game_tick(&g_core, 0);
}

// ---- effect-list walkers --------------------------------------------------

using effect_walks = fake_game_test;

// Keeps the effect addresses beside the list, so that a walker's result can be compared with the
// exact effect it should have found.
struct effect_list_world {
    u64 list;
    u64 effects[5];
    skill_row* skills;
};

// Five effects of skills 10, 11, 10, 12, 10 with keys 100..104; skills 11
// and 12 have buff classes 3 and 4.
effect_list_world effect_list()
{
    // The layout the walkers follow: the list has its count at 32 and its entry array at 40; an
    // entry has its key at 0 and the effect's address at 8; the effect has its skill id at 8. The
    // buff class is not in the effect, it is looked up through the skill table.
    effect_list_world w;
    const u32 skill_of[5] = {10, 11, 10, 12, 10};
    u64 array = fake_object(5 * EFFECT_ENTRY_BYTES);
    for (u32 i = 0; i < 5; i++) {
        w.effects[i] = fake_object(128);
        fake_put<u32>(w.effects[i], 8, skill_of[i]);
        fake_put<u64>(array + EFFECT_ENTRY_BYTES * i, 0, 100 + i);
        fake_put<u64>(array + EFFECT_ENTRY_BYTES * i, 8, w.effects[i]);
    }
    w.list = fake_object(256);
    fake_put<u32>(w.list, 32, 5);
    fake_put<u64>(w.list, 40, array);
    // 16 rows cover skills 10 to 12.
    w.skills = fake_skill_table(16);
    w.skills[11].buff_class = 3;
    w.skills[12].buff_class = 4;
    return w;
}

// Find returns the first match in list order: skill 10 sits at entries 0, 2 and 4, so effect 0 is
// returned while the count gives 3. Class 4 belongs to skill 12 and so leads to effect 3. No
// match, or a list of 0, gives 0.
TEST_F(effect_walks, walkers_find_and_count_while_the_owner_is_valid)
{
    effect_list_world w = effect_list();
    fake_effect_owner_valid_for(FAKE_OWNER_ALWAYS);
    EXPECT_EQ(game_effect_find_by_skill(w.list, 12), w.effects[3]);
    EXPECT_EQ(game_effect_find_by_skill(w.list, 10), w.effects[0]);
    EXPECT_EQ(game_effect_find_by_skill(w.list, 99), 0u);
    EXPECT_EQ(game_effect_find_by_class(w.list, 4), w.effects[3]);
    EXPECT_EQ(game_effect_find_by_class(w.list, 3), w.effects[1]);
    EXPECT_EQ(game_effect_find_by_class(w.list, 9), 0u);
    EXPECT_EQ(game_effect_find_by_key(w.list, 102), w.effects[2]);
    EXPECT_EQ(game_effect_find_by_key(w.list, 7), 0u);
    EXPECT_EQ(game_effect_count_by_skill(w.list, 10), 3u);
    EXPECT_EQ(game_effect_count_by_skill(w.list, 99), 0u);
    EXPECT_EQ(game_effect_count_by_skill(0, 10), 0u);

    // Count and array are read again before every entry: a list that
    // shrinks under the walk ends it early.
    fake_put<u32>(w.list, 32, 2);
    // Only entries 0 and 1 remain, with skills 10 and 11, so one match is left of the three.
    EXPECT_EQ(game_effect_count_by_skill(w.list, 10), 1u);
    // A missing array ends the walk even though the count still says 2.
    fake_put<u64>(w.list, 40, 0);
    EXPECT_EQ(game_effect_find_by_key(w.list, 100), 0u);
}

TEST_F(effect_walks, an_owner_that_stops_being_valid_ends_the_walk)
{
    effect_list_world w = effect_list();
    fake_effect_owner_valid_for(3); // entries 0, 1 and 2 only
    // The three entries allowed hold skills 10, 11 and 10; the third match at entry 4 is never
    // reached.
    EXPECT_EQ(game_effect_count_by_skill(w.list, 10), 2u);
    // The first walk used up the three allowed checks, so they are granted again. Skill 12 sits at
    // entry 3, just past them.
    fake_effect_owner_valid_for(3);
    EXPECT_EQ(game_effect_find_by_skill(w.list, 12), 0u);
    // Without a valid owner nothing is walked: the list's owner object is no
    // agent of the system.
    game_effect_set_owner_check(nullptr);
    // With no check installed the walkers treat the owner as invalid, so even key 100 at entry 0
    // is not found.
    EXPECT_EQ(game_effect_count_by_skill(w.list, 10), 0u);
    EXPECT_EQ(game_effect_find_by_key(w.list, 100), 0u);
}

TEST_F(effect_walks, a_fault_ends_the_walk_with_what_was_found_so_far)
{
    effect_list_world w = effect_list();
    fake_effect_owner_valid_for(FAKE_OWNER_ALWAYS);
    u64 array = fake_take<u64>(w.list, 40);
    fake_put<u64>(array + 3 * EFFECT_ENTRY_BYTES, 8, fake_noaccess()); // effect 3 unreadable
    // Entry 4 also holds skill 10 but is not counted: the fault stops the walk and does not merely
    // skip the bad entry.
    EXPECT_EQ(game_effect_count_by_skill(w.list, 10), 2u);
    EXPECT_EQ(game_effect_find_by_skill(w.list, 12), 0u);
    // An entry array that ends in the no-access page.
    fake_put<u64>(w.list, 40, fake_noaccess() - 2 * EFFECT_ENTRY_BYTES);
    EXPECT_EQ(game_effect_find_by_key(w.list, 999), 0u);
}

} // namespace
