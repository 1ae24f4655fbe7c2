/*
 * Calls the per-skill handler functions and compares their results with the same formulas worked
 * out in the test. Three agents play the parts: A supplies level and power to most formulas, B is
 * the one in between with an outgoing percentage, and C brings an incoming one. Throttles are
 * driven by the fake clock, which the tests move forward by hand. Map flags and traits steer the
 * handlers through g_combat and the agents, so a case sets them before its call. Tests of
 * installed handlers call content() first.
 */
#include "stats/skill_handlers.h"
#include "combat/event_producers.h"
#include "scenario/scenario.h"
#include "stats/attribute_world.h"
#include "stats/buff_estimates.h"

#include <cmath>
#include <thread>

using namespace attribute_test;

namespace {

#define T0 5000000u
#define POWER 1800.0f
// The two percentages multiply, they do not add up: 100 becomes 100 x 1.1 x 0.8 = 88, where a sum
// of -10 % would give 90. Rounding comes once, after both factors.
#define OUTGOING 10.0f  // B's index 17
#define INCOMING -20.0f // C's index 18

struct skill_handlers_test : attribute_world {
    fake_agent *fa = nullptr, *fb = nullptr, *fc = nullptr;
    agent *a = nullptr, *b = nullptr, *c = nullptr;
    void SetUp() override
    {
        attribute_world::SetUp();
        fake_clock_start(T0);
        a = add(300, AGENT_KIND_PLAYER, &fa, 80);
        b = add(301, AGENT_KIND_NPC, &fb, 70);
        c = add(302, AGENT_KIND_NPC, &fc, 60);
        for (agent* x : {a, b}) {
            // The extra byte holds the bits left over by the division: 2020 bits fill 252 bytes
            // and 4 bits more. The attribute test clears the buffer with the same expression, so
            // both must change together.
            x->trait_bits = g_combat.trait_count;
            x->traits = (u8*)mem_alloc(x->trait_bits / 8 + 1);
        }
        effective_set(a, 0, POWER);
        // B's power and level differ from A's, so a formula that reads the wrong one of the two
        // gives another result.
        effective_set(b, 0, POWER / 2);
        effective_set(b, 17, OUTGOING);
        effective_set(c, 18, INCOMING);
    }
    void TearDown() override
    {
        // Without this a fixed draw installed by one test would still be in place for the next.
        proc_draw_set(nullptr);
        attribute_world::TearDown();
    }
    // The value with B's and C's percentages, as the handlers return it.
    static f32 modified(f32 v) { return roundf(v * (1.0f + OUTGOING / 100.0f) * (1.0f + INCOMING / 100.0f)); }
};

typedef f32 (*tick_fn)(agent*, agent*, agent*, u32);

// One way to call a tick handler. minion makes A the master of B, and wvw and trait_1130 are set
// before the call, so a case does not depend on the one before it.
struct tick_case {
    const char* what;
    tick_fn handler;
    u32 skill;
    bool wvw;
    bool trait_1130;
    bool minion;
    u32 throttle_ms; // 0: none; the second call within it gives 0
};

// L(A) = 80, S = round(1800 x ratio 1) = 1800; L(B) = 70, S(B) = 900.
f32 expected_value(const tick_case& t)
{
    f32 la = 80.0f, s = POWER, lb = 70.0f, sb = POWER / 2;
    // Outside WvW this is 4 + 0.0176 x 6400 + 0.006 x 1800 = 127.44, and the percentages make it
    // 112.15, returned as 112. In WvW all three terms are halved.
    if (t.handler == buff_tick_formula_26646)
        return t.wvw ? 2 + 0.0088f * la * la + 0.003f * s : 4 + 0.0176f * la * la + 0.006f * s;
    // The one formula here that uses B's level and power: 2 + 0.05 x 4900 + 0.033 x 900 = 276.7,
    // returned as 243. WvW halves the two coefficients but leaves the constant 2.
    if (t.handler == buff_tick_formula_13036)
        return t.wvw ? 2 + 0.025f * lb * lb + 0.0165f * sb : 2 + 0.05f * lb * lb + 0.033f * sb;
    if (t.handler == buff_tick_formula_45026)
        return 5 + 0.05f * la * la + 0.04f * s;
    if (t.handler == buff_tick_formula_51692)
        return 5 + 0.0075f * la * la + 0.0666f * s;
    if (t.handler == buff_tick_formula_30285)
        return 0.0047f * la * la + 0.0333f * s;
    // What is left is 13814: 83.22 for A's own minion and 43.88 for others, returned as 73 and 39.
    // A handler added to the cases without a branch of its own would be measured against this one.
    return t.minion ? 2 + 0.0067f * la * la + 0.0213f * s : 2 + 0.0057f * la * la + 0.003f * s;
}

TEST_F(skill_handlers_test, tick_formulas_with_levels_scaling_throttles_and_traits)
{
    const tick_case cases[] = {
        {"26646", buff_tick_formula_26646, 26646, false, false, false, 0},
        {"26646 WvW", buff_tick_formula_26646, 26646, true, false, false, 0},
        {"13036 with trait", buff_tick_formula_13036, 13036, false, true, false, 40},
        {"13036 WvW", buff_tick_formula_13036, 13054, true, true, false, 40},
        {"45026", buff_tick_formula_45026, 45026, false, false, false, 1000},
        {"51692", buff_tick_formula_51692, 51692, false, false, false, 500},
        {"30285", buff_tick_formula_30285, 30285, false, false, false, 500},
        {"13814 own minion", buff_tick_formula_13814, 13814, false, false, true, 0},
        {"13814 other", buff_tick_formula_13814, 13814, false, false, false, 0},
    };
    for (const tick_case& t : cases) {
        fake_clock_ms += 10000; // every throttle open again
        g_combat.map_wvw = t.wvw ? 1 : 0;
        agent_set_trait(a, 1130, t.trait_1130);
        // An agent without a master points to the null agent and not to a null pointer.
        b->master = t.minion ? a : g_combat.null_agent;
        f32 first = t.handler(a, b, c, t.skill);
        EXPECT_FLOAT_EQ(first, modified(expected_value(t))) << t.what;
        f32 second = t.handler(a, b, c, t.skill);
        EXPECT_FLOAT_EQ(second, t.throttle_ms ? 0.0f : first) << t.what << ": at once again";
        if (t.throttle_ms) {
            // The clock moves by exactly the interval, so the throttle has to open when the
            // elapsed time equals it, not one millisecond later.
            fake_clock_ms += t.throttle_ms;
            EXPECT_FLOAT_EQ(t.handler(a, b, c, t.skill), first) << t.what << ": after the interval";
        }
    }
    b->master = g_combat.null_agent;
    g_combat.map_wvw = 0;
}

TEST_F(skill_handlers_test, the_13036_formula_needs_the_trait_and_percentages_floor_at_minus_100)
{
    agent_set_trait(a, 1130, false);
    // With a large bonus in place, the 0 below can only come from the missing trait and not from
    // the percentages.
    effective_set(b, 17, 500.0f);
    EXPECT_EQ(buff_tick_formula_13036(a, b, c, 13036), 0.0f);
    // Without the floor the factor would be 1 - 1.5 = -0.5 and the tick would turn negative.
    effective_set(b, 17, -150.0f);
    fake_clock_ms += 10000;
    EXPECT_EQ(buff_tick_formula_45026(a, b, c, 45026), 0.0f) << "-150 % counts as -100 %";
    EXPECT_EQ(buff_tick_modifiers(b, c, 100.0f), 0.0f);
    EXPECT_EQ(buff_tick_modifiers(nullptr, nullptr, 100.4f), 100.0f) << "missing agents count as factor 1";
}

// This draw and the next one lie just below and just above a chance of 30. A proc wins when its
// chance is greater than the draw.
f32 draw_29_9()
{
    return 29.9f;
}
f32 draw_30_1()
{
    return 30.1f;
}

TEST_F(skill_handlers_test, a_proc_needs_a_crit_a_winning_chance_and_its_throttle)
{
    rows[9000].proc_chance = 30;
    b->last_hit_result1 = 1;
    // Level 80 of 80 gives the full 325, and 325 x 0.88 = 286.
    f32 proc = modified(80.0f / 80.0f * 325.0f);
    proc_draw_set(draw_30_1);
    EXPECT_EQ(fact_proc_damage(a, b, c, 9000), 0.0f) << "30 does not beat 30.1";
    // The clock has not moved since the lost draw, so this call also shows that a lost draw does
    // not start the throttle. The same holds further down for the call without a crit.
    proc_draw_set(draw_29_9);
    EXPECT_EQ(fact_proc_damage(a, b, c, 9000), proc) << "30 beats 29.9";
    EXPECT_EQ(fact_proc_damage(a, b, c, 9000), 0.0f) << "2000 ms throttle";
    fake_clock_ms += 2000;
    b->last_hit_result1 = 0;
    EXPECT_EQ(fact_proc_damage(a, b, c, 9000), 0.0f) << "no crit";
    b->last_hit_result1 = 1;
    EXPECT_EQ(fact_proc_damage(a, b, c, 9000), proc);
    // Stored in 16 bits, -5 becomes 65531. Read as unsigned it would beat every draw, so the
    // handler has to take it as signed.
    rows[9001].proc_chance = (u16)-5;
    // The throttle is given time to open, so that it cannot be the reason for the 0.
    fake_clock_ms += 2000;
    EXPECT_EQ(fact_proc_damage(a, b, c, 9001), 0.0f) << "a negative chance never procs";
}

TEST_F(skill_handlers_test, each_thread_draws_from_its_own_stream)
{
    std::vector<f32> draws[2];
    std::thread t1([&] {
        for (int i = 0; i < 32; i++)
            draws[0].push_back(proc_draw());
    });
    // The first thread ends before the second starts. Two streams that began from the same state
    // would then give equal lists.
    t1.join();
    std::thread t2([&] {
        for (int i = 0; i < 32; i++)
            draws[1].push_back(proc_draw());
    });
    t2.join();
    EXPECT_NE(draws[0], draws[1]);
    for (auto& d : draws)
        for (f32 v : d) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LT(v, 100.0f);
        }
    // 32 draws have 31 neighbouring pairs, and more than 28 of them must differ. Two chance
    // repeats are allowed, a stream stuck on one value is not.
    u32 distinct = 0;
    for (u32 i = 1; i < 32; i++)
        distinct += draws[0][i] != draws[0][i - 1];
    EXPECT_GT(distinct, 28u);
}

TEST_F(skill_handlers_test, the_30105_hit_names_the_attacker_of_a_later_result_10_hit)
{
    // This puts the handler of 30105 into its row. Without it the first hit would leave no
    // attacker id on B.
    content();
    scenario_queue_install();
    event_direct(&g_combat, a, b, 30105, 100, 0, 0);
    EXPECT_EQ(b->recorded_attacker_id, a->id);
    event_direct(&g_combat, b, b, 5492, 50, 0, RESULT_BREAKBAR);
    ASSERT_EQ(scenario_queued(), 2u);
    EXPECT_EQ(scenario_queued_event(1)->src, (u64)a) << "the hit on itself is the remembered attacker's";
    // Queued events are dropped before the queue is removed, so none is left for a later test.
    scenario_queue_discard();
    scenario_queue_remove();
}

// One call of an attribute handler. expected lists pairs of index and amount, and an index that is
// not listed must stay 0, so a stray write fails too. A trait of 0 means that none is set.
struct adjust_case {
    const char* what;
    u32 (*handler)(agent*, f32*, const f32*);
    u32 trait;
    std::vector<u32> gear_flags;
    bool wvw, pve;
    u32 result;
    std::vector<std::pair<u32, f32>> expected;
};

TEST_F(skill_handlers_test, attribute_handlers_add_their_values_and_say_whether_facts_still_apply)
{
    f32 base[ATTRIBUTE_COUNT] = {};
    base[0] = 2000.0f;
    base[1] = 1500.0f;
    base[6] = 1000.0f;
    const adjust_case cases[] = {
        {"29502 with 2011", trait_adjust_29502, 2011, {}, false, true, 0, {{4, 150}, {6, 200}}},
        {"29502 without", trait_adjust_29502, 0, {}, false, true, 0, {}},
        {"33983", trait_adjust_33983, 0, {}, false, true, 1, {{15, -50}}},
        {"42246 with 1900", trait_adjust_42246, 1900, {}, false, true, 1, {{0, 150}, {6, 150}}},
        {"42246 with 1900 in WvW", trait_adjust_42246, 1900, {}, true, false, 1, {{0, 75}, {6, 75}}},
        {"42246 without", trait_adjust_42246, 0, {}, false, true, 1, {}},
        {"14049", trait_adjust_14049, 0, {}, false, true, 1, {{6, 120}}},
        {"14049 flag 5", trait_adjust_14049, 0, {5}, false, true, 1, {{6, 240}}},
        {"14049 flag 14", trait_adjust_14049, 0, {14}, false, true, 1, {{6, 240}}},
        {"14257", trait_adjust_14257, 0, {}, false, true, 1, {{8, 120}}},
        {"14257 flag 0", trait_adjust_14257, 0, {0}, false, true, 1, {{8, 120}, {6, 120}}},
        {"13732 flag 12", trait_adjust_13732, 0, {12}, false, true, 1, {{6, 240}}},
        {"26589 none", trait_adjust_26589, 0, {}, false, true, 1, {}},
        {"26589 one", trait_adjust_26589, 0, {3}, false, true, 1, {{12, 5}, {13, 5}, {17, 5}}},
        {"26589 two in PvE", trait_adjust_26589, 0, {3, 4}, false, true, 1, {{12, 7.5f}, {13, 7.5f}, {17, 7.5f}}},
        {"26589 two elsewhere", trait_adjust_26589, 0, {3, 4}, true, false, 1, {{12, 10}, {13, 10}, {17, 10}}},
        {"63360", trait_adjust_63360, 0, {}, false, true, 1, {{6, 90}, {5, 70}}},
        {"63360 flag 11", trait_adjust_63360, 0, {11}, false, true, 1, {{6, 180}, {5, 70}}},
    };
    for (const adjust_case& t : cases) {
        // Traits and gear flags are only ever switched on below, so those of the previous case
        // have to be cleared first.
        memset(a->traits, 0, a->trait_bits / 8 + 1);
        if (t.trait)
            agent_set_trait(a, t.trait, true);
        memset(a->gear_flags, 0, sizeof a->gear_flags);
        for (u32 flag : t.gear_flags)
            a->gear_flags[flag] = 1;
        g_combat.map_wvw = t.wvw;
        g_combat.map_pve = t.pve;
        // Handlers add to the array, so starting from zeros leaves just their own contribution in
        // it.
        f32 array[ATTRIBUTE_COUNT] = {};
        EXPECT_EQ(t.handler(a, array, base), t.result) << t.what;
        for (u32 i = 0; i < ATTRIBUTE_COUNT; i++) {
            f32 want = 0.0f;
            for (auto& e : t.expected)
                if (e.first == i)
                    want = e.second;
            EXPECT_FLOAT_EQ(array[i], want) << t.what << " index " << i;
        }
    }
    g_combat.map_wvw = 0;
    g_combat.map_pve = 1;

    // 35002: a breakbar at state 0 of two species.
    u64 breakbar = fake_object(128);
    fake_put<u64>(fb->character, FAKE_R61 + 8, breakbar);
    // The third species stands for those the handler does not know and must get nothing at the
    // same breakbar state.
    for (u16 species : {16286, 16246, 16000}) {
        b->species = species;
        f32 array[ATTRIBUTE_COUNT] = {};
        EXPECT_EQ(trait_adjust_35002(b, array, base), 1u);
        f32 want = species == 16000 ? 0.0f : -80.0f;
        EXPECT_EQ(array[14], want) << species;
        EXPECT_EQ(array[15], want) << species;
    }
    // The state is the 16-bit value at offset 64, which read as 0 until now. Species 16286 got -80
    // in the loop, so losing it here is due to the state alone.
    fake_put<u16>(breakbar, 64, 1);
    b->species = 16286;
    f32 array[ATTRIBUTE_COUNT] = {};
    trait_adjust_35002(b, array, base);
    EXPECT_EQ(array[14], 0.0f) << "breakbar state 1";
}

TEST_F(skill_handlers_test, the_handler_table_is_installed_into_its_rows)
{
    content();
    // Handlers are stored as untyped pointers, so the compiler cannot notice one in the wrong slot
    // or with the wrong signature. That is why slot and function are checked together.
    EXPECT_EQ(rows[26646].handlers[SKILL_HANDLER_REMOVAL], (void*)buff_tick_formula_26646);
    for (u32 id : {13036u, 13054u, 13094u, 13095u, 13133u, 21780u})
        EXPECT_EQ(rows[id].handlers[SKILL_HANDLER_REMOVAL], (void*)buff_tick_formula_13036) << id;
    EXPECT_EQ(rows[13814].handlers[SKILL_HANDLER_TICK_PROC], (void*)buff_tick_formula_13814);
    EXPECT_EQ(rows[30105].handlers[SKILL_HANDLER_DIRECT_HIT], (void*)skill_hit_store_agent_id);
    EXPECT_EQ(rows[63360].handlers[SKILL_HANDLER_ATTRIBUTES], (void*)trait_adjust_63360);
    EXPECT_EQ(rows[35002].handlers[SKILL_HANDLER_ATTRIBUTES], (void*)trait_adjust_35002);
}

} // namespace
