/*
 * Checks the figures an agent dealt and took, once over all targets and once for the current
 * target. Two tests compare selfstats_collect with sums worked out by hand, the second with sums
 * too large for 32 bits. The last one feeds random events to selfstats_collect, which keeps
 * running sums, and to selfstats_collect_walk, which reads the whole window, and wants equal
 * fields after each pass. The collectors depend on shared state that the tests change between
 * passes: the agent's combat_start and combat_last bound the window, and g_combat holds the target
 * and the exclusion mask.
 */
#include "stats/selfstats.h"
#include "stats/fight_records.h"
#include "stats/stat_tables.h"
#include "stats_world.h"

#include <gtest/gtest.h>

using namespace stats_test;

namespace {

using selfstats = stats_world;

TEST_F(selfstats, dealt_and_taken_over_all_targets_and_the_current_one)
{
    fake_agent_flags(fakes[NPC], 0);
    g_combat.target_slot0 = at(NPC); // the player's current target
    combat_event crit = strike(ME, NPC, 500, 0, 1);
    crit.flank = 1;
    crit.src_moving = 1;
    store(ME, crit);
    store(ME, strike(ME, NPC2, 200, 50)); // shielded: counted, its damage not
    store(ME, tick(ME, NPC, 40));
    store(ME, tick(ME, NPC, 99, 1));      // barrier took it
    store(ME, strike(ME, NPC, 0, 0, 3));  // blocked
    store(ME, strike(NPC, ME, 300, 0, 0));
    combat_event evaded = strike(NPC, ME, 0, 0, 4);
    store(ME, evaded);
    combat_event heal = event(CATEGORY_LOCAL_HIT, ALLY, ME, 0);
    heal.value = 120;
    store(ME, heal);
    combat_event barrier = event(CATEGORY_LOCAL_BUFF_HIT, ALLY, ME, 0);
    barrier.buff = 1;
    barrier.buff_damage = 60;
    barrier.shield = 1;
    store(ME, barrier);
    selfstats_snapshot s;
    EXPECT_EQ(selfstats_collect(&s.all, &s.target, at(ME)), 0u);
    // Dealt and taken use the same field offsets, each from its own base. Sums and strikes are
    // read through u, while crits, flanking and moving are read through f.
    const u32 D = SELFSTATS_DEALT, T = SELFSTATS_TAKEN;
    // The shielded 200 on NPC2 are left out of the damage but counted as a strike, so 500 stands
    // beside 2 strikes. The blocked strike counts under blocks alone, and the tick of 99 that
    // barrier took is not in the 40. The total is 500 + 40.
    EXPECT_EQ(s.all.u[D + SELFSTATS_STRIKE_DAMAGE], 500u);
    EXPECT_EQ(s.all.u[D + SELFSTATS_BUFF_DAMAGE], 40u);
    EXPECT_EQ(s.all.u[D + SELFSTATS_TOTAL], 540u);
    EXPECT_EQ(s.all.u[D + SELFSTATS_STRIKES], 2u);
    EXPECT_EQ(s.all.f[D + SELFSTATS_CRITS], 1.0f);
    EXPECT_EQ(s.all.f[D + SELFSTATS_FLANKING], 1.0f);
    EXPECT_EQ(s.all.f[D + SELFSTATS_MOVING], 1.0f);
    EXPECT_EQ(s.all.u[D + SELFSTATS_BLOCKS], 1u);
    EXPECT_EQ(s.all.u[T + SELFSTATS_STRIKE_DAMAGE], 300u);
    EXPECT_EQ(s.all.u[T + SELFSTATS_EVADES], 1u);
    EXPECT_EQ(s.all.u[T + SELFSTATS_HEALING], 120u);
    EXPECT_EQ(s.all.u[T + SELFSTATS_BARRIER], 60u);
    EXPECT_EQ(s.all.u[D + 0], 0u) << "fields 0 to 2 are not written";
    // Against the current target only what was done to it.
    EXPECT_EQ(s.target.u[D + SELFSTATS_STRIKE_DAMAGE], 500u);
    // NPC2's shielded strike is not part of the target's figures, so one strike is left of two.
    EXPECT_EQ(s.target.u[D + SELFSTATS_STRIKES], 1u);
    EXPECT_EQ(s.target.u[D + SELFSTATS_TOTAL], 540u);
    // NPC is the target and struck ME for 300, yet the taken half of the target's figures stays 0.
    EXPECT_EQ(s.target.u[T + SELFSTATS_STRIKE_DAMAGE], 0u);
}

TEST_F(selfstats, large_sums_do_not_wrap)
{
    // Three strikes of 2000000000 make 6000000000, above the largest u32, 4294967295. The sum has
    // to stop there; wrapped around it would read 1705032704.
    for (u32 i = 0; i < 3; i++)
        store(ME, strike(ME, NPC, 2000000000));
    selfstats_snapshot s;
    selfstats_collect(&s.all, &s.target, at(ME));
    EXPECT_EQ(s.all.u[SELFSTATS_DEALT + SELFSTATS_STRIKE_DAMAGE], 0xFFFFFFFFu);
    EXPECT_EQ(s.all.u[SELFSTATS_DEALT + SELFSTATS_TOTAL], 0xFFFFFFFFu);
}

} // namespace

namespace {

// The fight ends (into a fight record when it had hits, else its list is
// released) and a new one starts at start on a fresh list.
void next_fight(agent* a, bool recorded, u64 start)
{
    // Set before the snapshot, because this flag decides whether the fight's list goes into a
    // record or is released.
    a->fight_has_hits = recorded ? 1 : 0;
    agent_fight_snapshot(a, 1);
    // The new fight is opened after the snapshot, with its end equal to its start; the steps then
    // move the end on.
    a->in_combat = 1;
    a->combat_start = a->combat_last = start;
}

// What the running sums show equals a walk of the whole window, field by
// field, over a fight whose events come late and out of order, whose
// window, target and mask change, and whose list is handed over to a fight
// record twice; the steps that change none of these read only the new
// events.
TEST_F(selfstats, the_running_sums_equal_a_walk_of_the_whole_window_at_every_pass)
{
    agent* me = at(ME);
    me->combat_start = T0;
    me->combat_last = T0 + 1000;
    g_combat.target_slot0 = at(NPC);
    // The seed is fixed, so the generator gives the same numbers in each run. Its low 8 bits are
    // dropped because the low bits of such a generator repeat after a short period.
    u32 seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const role others[] = {NPC, NPC2, FOE, ALLY, GADGET};
    // A few random events of each kind the figures read, at times around
    // the end (some beyond it, waiting for it).
    auto events = [&](u32 n) {
        for (u32 i = 0; i < n; i++) {
            role other = others[next() % 5];
            bool out = next() % 3 != 0;
            role src = out ? ME : other, dst = out ? other : ME;
            // From 300 ms before the end to 199 ms after it. The end moves by 20 ms a pass, so an
            // event beyond it must be kept waiting and counted in a later pass, once the window
            // reaches it.
            i64 at = (i64)(me->combat_last - T0) - 300 + (i64)(next() % 500);
            combat_event e;
            switch (next() % 6) {
            case 0: e = strike(src, dst, (i32)(next() % 900), next() % 4 ? 0 : 50, 0, at); break;
            // Strikes without damage, with results 3 to 7, among them the block (3) and the evade
            // (4) of the first test.
            case 1: e = strike(src, dst, 0, 0, (u8)(3 + next() % 5), at); break;
            case 2: e = tick(src, dst, (i32)(next() % 300), (u8)(next() % 4 == 0), at); break;
            case 3: e = strike(src, dst, (i32)(next() % 900), 0, 1, at); e.flank = 1; e.src_moving = 1; break;
            case 4: e = event(CATEGORY_LOCAL_HIT, ALLY, ME, 0, at); e.value = (i32)(next() % 400); break;
            default:
                e = event(CATEGORY_LOCAL_BUFF_HIT, ALLY, ME, 0, at);
                e.buff = 1;
                e.buff_damage = (i32)(next() % 200);
                e.shield = (u8)(next() % 2);
                break;
            }
            e.src_healthy = (u8)(next() % 2);
            e.dst_low = (u8)(next() % 2);
            // The two local categories always come from a friend. Of the others about one in five
            // does, so the window holds events of both attitudes when the exclusion mask changes.
            e.attitude = e.category == CATEGORY_LOCAL_HIT || e.category == CATEGORY_LOCAL_BUFF_HIT
                             ? (u8)ATTITUDE_FRIEND
                             : (u8)(next() % 5 ? ATTITUDE_FOE : ATTITUDE_FRIEND);
            store(ME, e);
        }
    };
    struct step {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and get the fixture as an
        // argument.
        void (*change)(selfstats*);
        // True where sums already made no longer fit: the mask changes, the start moves, the end
        // moves back or the list is replaced. A new target or a later end must be handled without
        // summing from the start again.
        bool starts_again;
    } steps[] = {
        {"events only", [](selfstats*) {}, false},
        {"the end moves past waiting events", [](selfstats* w) { w->at(ME)->combat_last += 400; }, false},
        {"another target", [](selfstats* w) { g_combat.target_slot0 = w->at(FOE); }, false},
        {"no target", [](selfstats*) { g_combat.target_slot0 = nullptr; }, false},
        {"the ally as target", [](selfstats* w) { g_combat.target_slot0 = w->at(ALLY); }, false},
        {"the end moves again", [](selfstats* w) { w->at(ME)->combat_last += 700; }, false},
        {"players left out", [](selfstats*) { g_combat.exclusion_mask = 1; }, true},
        {"events under the mask", [](selfstats*) {}, false},
        {"the mask lifted", [](selfstats*) { g_combat.exclusion_mask = 0; }, true},
        {"a later start", [](selfstats* w) { w->at(ME)->combat_start = T0 + 200; }, true},
        {"an earlier end", [](selfstats* w) { w->at(ME)->combat_last -= 150; }, true},
        {"the end moves on", [](selfstats* w) { w->at(ME)->combat_last += 900; }, false},
        {"the fight handed to a record", [](selfstats* w) { next_fight(w->at(ME), true, T0 + 5000); }, true},
        {"the new fight goes on", [](selfstats* w) { w->at(ME)->combat_last += 600; }, false},
        {"released without a record", [](selfstats* w) { next_fight(w->at(ME), false, T0 + 9000); }, true},
        {"and goes on", [](selfstats* w) { w->at(ME)->combat_last += 300; }, false},
    };
    // Guards against an empty proof: if the target's figures were 0 throughout, the comparisons
    // would hold without testing anything.
    bool target_figures = false;
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change(this);
        for (u32 pass = 0; pass < 4; pass++) {
            // Read before the collect, to be compared with the count after it. The walk runs in
            // between as well, so it must not raise the count.
            u32 restarts = selfstats_restarts(&me->tables);
            // Many events in the first pass after a change and a few in the later ones, which have
            // to be added to sums that already exist.
            events(pass == 0 ? 40 : 7);
            selfstats_snapshot running, walked;
            selfstats_collect(&running.all, &running.target, me);
            selfstats_collect_walk(&walked.all, &walked.target, me);
            for (u32 f = 0; f < SELFSTATS_FIELDS; f++) {
                ASSERT_EQ(running.all.u[f], walked.all.u[f]) << "all, field " << f << ", pass " << pass;
                ASSERT_EQ(running.target.u[f], walked.target.u[f]) << "target, field " << f << ", pass " << pass;
            }
            target_figures = target_figures || walked.target.u[SELFSTATS_DEALT + SELFSTATS_TOTAL] != 0;
            // The very first pass makes the running sums.
            u32 expected = restarts == 0 || (pass == 0 && s.starts_again) ? restarts + 1 : restarts;
            EXPECT_EQ(selfstats_restarts(&me->tables), expected) << "pass " << pass;
            me->combat_last += 20;
        }
    }
    EXPECT_TRUE(target_figures) << "no pass had figures against a target";
}

} // namespace
