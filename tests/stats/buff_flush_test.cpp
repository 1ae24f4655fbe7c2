/*
 * Fills an agent's pending pool with buff applications, flushes it and reads the merged damage
 * events back from the scenario queue. The tests write the pool directly through record(), except
 * the last, which goes through event_buff_apply, whose own events land in the same queue. The
 * flush returns 1 when it took records and 0 when the pool is empty, null or held by another
 * thread. The queue keeps earlier events until it is discarded, which matters wherever its count
 * is checked.
 */
#include "stats/buff_flush.h"
#include "combat/event_producers.h"
#include "runtime/pool.h"
#include "scenario/scenario.h"
#include "stats/attribute_world.h"
#include "stats/buff_estimates.h"

#include <thread>

using namespace attribute_test;

namespace {

#define BLEED 736
#define NO_FLAGS 9999
#define T0 7000000u
#define APPEND_KIND 90

struct buff_flush_test : attribute_world {
    fake_agent *fa = nullptr, *fb = nullptr, *ft = nullptr;
    agent *a = nullptr, *b = nullptr, *t = nullptr;
    pool* pending = nullptr;
    void SetUp() override
    {
        attribute_world::SetUp();
        fake_clock_start(T0);
        fake_fact bleed;
        bleed.type = fake_fact_type_ref(12);
        bleed.kind = FAKE_KIND_CONSTANT;
        bleed.value = 10.0f; // 10 a second
        fake_skill_buff(BLEED, FAKE_CLASS_CONDITION, 0);
        fake_skill_fact(BLEED, bleed);
        fake_skill_buff(NO_FLAGS, 9, 0);
        content();
        a = add(300, AGENT_KIND_PLAYER, &fa);
        b = add(301, AGENT_KIND_PLAYER, &fb);
        t = add(302, AGENT_KIND_NPC, &ft);
        pending = t->pending_buffs;
        scenario_queue_install();
    }
    void TearDown() override
    {
        scenario_queue_discard();
        scenario_queue_remove();
        attribute_world::TearDown();
    }
    void record(agent* source, u32 skill, i32 ms, agent* target = nullptr)
    {
        combat_event r = {};
        // src and dst hold the agents' addresses, so the agents must stay alive until the record
        // has been flushed.
        r.src = (u64)source;
        r.dst = (u64)(target ? target : t);
        r.skill_id = skill;
        r.value = ms;
        r.buff = 1;
        pool_add(pending, &r);
    }
};

TEST_F(buff_flush_test, estimates_are_merged_by_source_target_and_skill)
{
    record(a, BLEED, 1000);
    record(b, BLEED, 500);
    record(a, 0, 1000);        // neutralised: skipped
    record(a, NO_FLAGS, 1000); // -1: skipped
    record(a, BLEED, 1050);    // 1080 ms: 10.8
    EXPECT_EQ(agent_flush_buff_estimates(t, pending, 0), 1u);
    EXPECT_EQ(pool_count(pending), 0u);
    ASSERT_EQ(scenario_queued(), 2u);
    combat_event* first = scenario_queued_event(0);
    EXPECT_EQ(first->src, (u64)a);
    EXPECT_EQ(first->dst, (u64)t);
    EXPECT_EQ(first->skill_id, (u32)BLEED);
    // The two records of a give 20.8, which becomes 21 where truncating would give 20. For b, 500
    // ms is 13 ticks of 40 ms, so 5.2 becomes 5.
    EXPECT_EQ(first->buff_damage, 21) << "10 + 10.8, rounded once";
    combat_event* second = scenario_queued_event(1);
    EXPECT_EQ(second->src, (u64)b);
    EXPECT_EQ(second->buff_damage, 5);
    EXPECT_EQ(agent_flush_buff_estimates(t, pending, 0), 0u) << "an empty pool";
    EXPECT_EQ(agent_flush_buff_estimates(t, nullptr, 0), 0u);
}

// One player's condition on two foes: two estimates, each on its own foe,
// never one merged onto the first.
TEST_F(buff_flush_test, the_same_source_and_skill_on_two_targets_are_not_merged)
{
    fake_agent* fu = nullptr;
    agent* u = add(303, AGENT_KIND_NPC, &fu);
    // Drops whatever is queued so far, so that the count below covers the flush alone.
    scenario_queue_discard();
    record(a, BLEED, 1000);
    record(a, BLEED, 500, u);
    // Arrives after u's record and must still join t's sum, 10 + 10 = 20, rather than the latest
    // entry.
    record(a, BLEED, 1000);
    agent_flush_buff_estimates(t, pending, 0);
    ASSERT_EQ(scenario_queued(), 2u);
    combat_event* on_t = scenario_queued_event(0);
    combat_event* on_u = scenario_queued_event(1);
    EXPECT_EQ(on_t->src, (u64)a);
    EXPECT_EQ(on_t->dst, (u64)t);
    EXPECT_EQ(on_t->buff_damage, 20);
    EXPECT_EQ(on_u->src, (u64)a);
    EXPECT_EQ(on_u->dst, (u64)u) << "the second foe's damage lands on it";
    EXPECT_EQ(on_u->buff_damage, 5);
}

TEST_F(buff_flush_test, a_pool_held_elsewhere_is_left_for_the_next_flush)
{
    record(a, BLEED, 1000);
    pool_lock(pending);
    u32 result = 1;
    // A second thread makes the flush meet a lock it does not own. If it waited, join would hang,
    // since the unlock comes after it. The result starts at 1, so the 0 has to come from the call.
    std::thread flusher([&] { result = agent_flush_buff_estimates(t, pending, 0); });
    flusher.join(); // it does not wait for this thread's hold
    pool_unlock(pending);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(pool_count(pending), 1u);
    EXPECT_EQ(agent_flush_buff_estimates(t, pending, 0), 1u);
    EXPECT_EQ(scenario_queued(), 1u);
}

// A record that arrives while the taken ones are being valued waits for the
// next flush instead of being cleared unvalued.
pool* appending_to;
agent* appending_source;
agent* appending_target;
u32 appends_left;
// Replaces the constant formula and adds a record from inside the flush. It gets no context
// argument, so its inputs are globals. The count must run out: the next flush calls it again, and
// an unlimited one would leave a newcomer behind each time.
f32 appending_formula(const fact_modifier* m, agent*, const f32*)
{
    if (appends_left) {
        appends_left--;
        combat_event r = {};
        r.src = (u64)appending_source;
        r.dst = (u64)appending_target;
        r.skill_id = BLEED;
        r.value = 2000;
        pool_add(appending_to, &r);
    }
    return m->value;
}

TEST_F(buff_flush_test, a_record_appended_during_the_valuing_is_valued_by_the_next_flush)
{
    g_combat.fact_formulas[FAKE_KIND_CONSTANT] = appending_formula;
    appending_to = pending;
    appending_source = b;
    appending_target = t;
    // One append: while a's record is valued at 10, b's 2000 ms arrives; the second flush values
    // that at 20 and appends nothing.
    appends_left = 1;
    record(a, BLEED, 1000);
    agent_flush_buff_estimates(t, pending, 0);
    ASSERT_EQ(pool_count(pending), 1u) << "the newcomer stays";
    ASSERT_EQ(scenario_queued(), 1u);
    agent_flush_buff_estimates(t, pending, 0);
    ASSERT_EQ(scenario_queued(), 2u);
    EXPECT_EQ(scenario_queued_event(1)->src, (u64)b);
    EXPECT_EQ(scenario_queued_event(1)->buff_damage, 20);
    EXPECT_EQ(pool_count(pending), 0u);
}

// Ten minutes of a squad's condition applications, flushed once a second as
// the agent tick does: after each flush the pool holds nothing older.
TEST_F(buff_flush_test, ten_minutes_of_applications_never_pile_up)
{
    const u32 seconds = 600, per_second = 50;
    u32 events = 0;
    for (u32 second = 0; second < seconds; second++) {
        for (u32 i = 0; i < per_second; i++) {
            // 50 applications 20 ms apart advance the clock by exactly one second; per_second has
            // to divide 1000 for that.
            fake_clock_ms += 1000 / per_second;
            event_buff_apply(&g_combat, i % 2 ? a : b, t, BLEED, second * per_second + i, 1000, 1, BUFF_APPLY_NORMAL);
        }
        ASSERT_EQ(pool_count(t->pending_buffs), per_second) << "second " << second << ": only this second's";
        agent_flush_buff_estimates(t, t->pending_buffs, 0);
        ASSERT_EQ(pool_count(t->pending_buffs), 0u) << "second " << second;
        // Has to be counted before the discard: 50 applications and 2 estimates make 52, and 600 x
        // 52 = 31200 in total.
        events += (u32)scenario_queued();
        scenario_queue_discard();
    }
    // Each second: the applications, then one merged estimate per source.
    EXPECT_EQ(events, seconds * (per_second + 2));
    // 30000 records have passed through, yet one block is enough, because emptied storage is used
    // again.
    EXPECT_LE(pool_block_count(t->pending_buffs), 1u);
}

} // namespace
