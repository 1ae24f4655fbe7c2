#include "combat/agent_helpers.h"
#include "combat/agent.h"
#include "combat/agent_history.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "fake_game/fake_agents.h"
#include "host/game_readers.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "stats/stats_refresh.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct agent_helpers : fake_agents_test {
    void SetUp() override
    {
        fake_agents_test::SetUp();
        fake_clock_start(1000000);
    }
    void TearDown() override
    {
        g_core.settings.combattime_from_dmg = 1;
        g_core.settings.combattime_match_squad = 0;
        g_core.settings.combattime_immediate_on_enter = 0;
        g_combat.exclusion_mask = 0;
        fake_agents_test::TearDown();
    }
};

agent* identified(fake_agent* f)
{
    agent* a = fake_agent_add(f);
    agent_identify(a);
    return a;
}

// ---- flank and attitude ----------------------------------------------------------

TEST(agent_flank, by_the_angle_between_facing_and_approach)
{
    // The source south of the target: the approach points north (heading
    // 180 by the own rule); the facing is turned by d degrees from it.
    struct { f32 degrees; u8 flank; } cases[] = {
        {0, 135}, {134, 1}, {-134, 1}, {135, 0}, {-135, 0}, {180, 0}, {-180, 0},
        {90, 45}, {-45.4f, 90}, {134.6f, 0}, {0.4f, 135}, {270, 45}, {-300, 75},
    };
    f32 source[3] = {0, 0, 0};
    f32 target[3] = {0, 10, 0};
    for (auto& c : cases) {
        f32 r = -c.degrees / 57.29578f;
        f32 facing[3] = {sinf(r), cosf(r), 0};
        EXPECT_EQ(facing_angle_of(source, target, facing), c.flank) << c.degrees;
    }
}

TEST_F(agent_helpers, the_worker_flank_follows_every_turn_of_the_target)
{
    // The worker's form keeps the heading of the facing it last met; each
    // new facing (also one differing only in the sign of a zero) must give
    // what the plain vectors give.
    fake_agent* f = fake_agent_make(12, AGENT_KIND_NPC);
    fake_agent* g = fake_agent_make(13, AGENT_KIND_NPC);
    agent* source = identified(f);
    agent* target = identified(g);
    fake_agent_set_position(f, 3, -4, 0);
    fake_agent_set_position(g, 5, 15, 0);
    f32 facings[][2] = {{0, 1}, {0, 1}, {1, 0}, {0.6f, 0.8f}, {0.6f, 0.8f}, {-0.6f, 0.8f}, {0.6f, -0.8f},
                        {-1, 0}, {0, -1}, {-0.0f, -1}, {0, 1}};
    for (auto& facing : facings) {
        fake_agent_set_facing(g, facing[0], facing[1], 0);
        agent_objects source_objects, target_objects;
        agent_objects_read(source, &source_objects);
        agent_objects_read(target, &target_objects);
        f32 from[3] = {3, -4, 0}, to[3] = {5, 15, 0}, vector[3] = {facing[0], facing[1], 0};
        EXPECT_EQ(agent_facing_angle_of(source, &source_objects, target, &target_objects),
                  facing_angle_of(from, to, vector))
            << facing[0] << "," << facing[1];
    }
}

TEST(agent_attitude, from_the_two_codes)
{
    u8 expected[6][6] = {
        // target: 0  1  2  3  4  5
        {0, 1, 1, 0, 2, 2}, // source 0
        {1, 2, 2, 1, 2, 2}, // source 1
        {1, 2, 2, 1, 2, 2}, // source 2
        {0, 1, 1, 0, 2, 2}, // source 3
        {2, 2, 2, 2, 2, 2}, // source 4
        {2, 2, 2, 2, 2, 2}, // source 5: not a code of the rule
    };
    for (u32 a = 0; a < 6; a++)
        for (u32 b = 0; b < 6; b++)
            EXPECT_EQ(attitude_from_codes(a, b), expected[a][b]) << a << "," << b;
}

TEST_F(agent_helpers, flank_and_attitude_of_agents)
{
    fake_agent* f = fake_agent_make(10, AGENT_KIND_NPC);
    fake_agent* g = fake_agent_make(11, AGENT_KIND_NPC);
    agent* source = identified(f);
    agent* target = identified(g);
    fake_agent_set_position(f, 5, 5, 0);
    fake_agent_set_position(g, 5, 15, 0);
    fake_agent_set_facing(g, 0, 1, 0);
    EXPECT_EQ(agent_facing_angle(source, target), 135);
    fake_put<u64>(g->game_agent, 80, 0);
    EXPECT_EQ(agent_facing_angle(source, target), 0) << "the target's transform is unreadable";

    fake_put<u32>(f->character, FAKE_R61, 0);
    fake_put<u32>(g->character, FAKE_R61, 1);
    EXPECT_EQ(agent_attitude(source, target), 1);
    EXPECT_EQ(agent_attitude(source, g_combat.null_agent), 2) << "the null agent's code is 4";

    // Both teams known to the game: its relation wins when below 2 or above 4.
    fake_put<u16>(f->character, FAKE_R62 + 296, 7);
    fake_put<u16>(g->character, FAKE_R62 + 296, 8);
    u64 team7 = fake_object(128), team8 = fake_object(128), lookup = fake_object(128);
    u64 entries = fake_object(32), entry_object = fake_object(64);
    fake_put<u64>(team7, 48, lookup);
    fake_put<u32>(lookup, 104, 1);
    fake_put<u64>(lookup, 96, entries);
    fake_put<u16>(lookup, 44, 3); // the fallback relation
    fake_put<u8>(entries, 0, 6);
    fake_put<u64>(entries, 8, entry_object);
    fake_put<u32>(entry_object, 20, 8);
    fake_content_def(7, 385, team7);
    fake_content_def(8, 385, team8);
    EXPECT_EQ(agent_attitude(source, target), 6);
    fake_put<u8>(entries, 0, 0);
    EXPECT_EQ(agent_attitude(source, target), 0);
    fake_put<u8>(entries, 0, 3); // within 2 to 4: the codes decide
    EXPECT_EQ(agent_attitude(source, target), 1);
}

// ---- orientation --------------------------------------------------------------

TEST(agent_orientation, sides_of_an_event_for_one_agent)
{
    agent a = {};
    a.serial = 5000;
    const u64 me = 5000, other = 6000;
    const u8 untouched = 0xEE;
    struct { u64 src, dst; u8 attitude, category; u8 side[7]; } cases[] = {
        // source, hostile
        {me, other, 1, CATEGORY_DIRECT_HIT, {2, 3, 0, 0, 0, 0, 0}},
        {me, other, 2, CATEGORY_BUFF_APPLY, {2, 3, 0, 0, 0, 0, 0}},
        // target only, hostile
        {other, me, 1, CATEGORY_DIRECT_HIT, {0, 1, 0, 0, 1, 0, 0}},
        // source, friendly: buff events side 0, others 2
        {me, other, 0, CATEGORY_DIRECT_HIT, {2, 3, 0, 0, 2, 0, 0}},
        {me, other, 3, CATEGORY_BUFF_APPLY, {2, 3, 0, 0, 0, 0, 0}},
        // on itself, friendly: the self view too
        {me, me, 0, CATEGORY_BUFF_TICK, {2, 3, 0, 1, 2, 3, 1}},
        {me, me, 0, CATEGORY_BUFF_APPLY, {2, 3, 0, 1, 0, 1, 1}},
        // target only, friendly
        {other, me, 0, CATEGORY_BUFF_TICK, {0, 1, 0, 0, 3, 0, 0}},
        {other, me, 3, CATEGORY_BUFF_APPLY, {0, 1, 0, 0, 1, 0, 0}},
        // buff removals read swapped: the agent losing the buff is the target
        {me, other, 0, CATEGORY_BUFF_REMOVE, {0, 1, 0, 0, 1, 0, 0}},
        {other, me, 1, CATEGORY_BUFF_REMOVE, {2, 3, 0, 0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        combat_event e = {};
        e.src = c.src;
        e.dst = c.dst;
        e.attitude = c.attitude;
        e.category = c.category;
        memset(e.side, untouched, sizeof e.side);
        event_orient_for_agent(&a, &e);
        for (u32 i = 0; i < 7; i++) {
            // Byte 90 of a plain event is the cleared self view.
            EXPECT_EQ(e.side[i], c.side[i]) << "byte " << 88 + i << " of " << c.src << "->" << c.dst
                                            << " attitude " << +c.attitude << " category " << +c.category;
        }
    }
    // An event the agent is not part of is left alone.
    combat_event e = {};
    e.src = 1;
    e.dst = 2;
    memset(e.side, untouched, sizeof e.side);
    event_orient_for_agent(&a, &e);
    for (u8 b : e.side)
        EXPECT_EQ(b, untouched);
}

TEST(agent_orientation, an_earlier_agents_self_view_does_not_stay_in_the_copy)
{
    // A minion heals itself; its master takes the event with the source set
    // to his serial (the statistics' master pass) and must not count it as
    // taken.
    agent minion = {}, master = {};
    minion.serial = 7001;
    master.serial = 7000;
    combat_event e = {};
    e.src = e.dst = minion.serial;
    e.category = CATEGORY_BUFF_TICK;
    event_orient_for_agent(&minion, &e);
    EXPECT_EQ(e.side[6], 1);
    e.src = master.serial;
    event_orient_for_agent(&master, &e);
    EXPECT_EQ(e.side[0], 2);
    EXPECT_EQ(e.side[6], 0) << "the self flag of the minion's view";
    EXPECT_EQ(e.side[5], 0);
}

// ---- hit share ------------------------------------------------------------------

combat_event hit(u16 src_id, i32 value, u8 squad, u8 attitude = 1, u8 category = CATEGORY_DIRECT_HIT)
{
    combat_event e = {};
    e.src_id = src_id;
    e.value = value;
    e.squad_involved = squad;
    e.attitude = attitude;
    e.category = category;
    return e;
}

TEST_F(agent_helpers, hit_share_of_a_kill)
{
    fake_agent* t = fake_agent_make(20, AGENT_KIND_NPC);
    fake_agent* m = fake_agent_make(21, AGENT_KIND_PLAYER);
    agent* target = fake_agent_add(t);
    agent* mine = fake_agent_add(m);
    agent* other = fake_agent_add(fake_agent_make(22, AGENT_KIND_PLAYER)); // no hits, no master
    std::vector<combat_event> events = {
        hit(21, 100, 1),
        hit(30, 300, 0),
        hit(20, 5000, 1),                        // the target's own events do not count
        hit(21, 9999, 1, 0),                     // nor friendly ones
        hit(21, 9999, 1, 1, CATEGORY_BUFF_APPLY), // nor other categories
        hit(0, 50, 0),                           // a hit without source
    };
    for (auto& e : events)
        pool_add(target->events, &e);
    EXPECT_EQ(agent_hit_share(target, mine), (u32)(HIT_SHARE_MINE | HIT_SHARE_SQUAD));
    EXPECT_EQ(agent_hit_share(target, other), (u32)HIT_SHARE_SQUAD)
        << "an agent without master is not credited with hits without source";
    // A minion's share counts for its master's id.
    other->master = fake_agent_add(fake_agent_make(30, AGENT_KIND_PLAYER));
    EXPECT_EQ(agent_hit_share(target, other) & HIT_SHARE_MINE, (u32)HIT_SHARE_MINE);
    other->master = g_combat.null_agent;
    pool_clear(target->events);

    // Sums beyond 32 bits: two 2e9 squad hits and one of 1 outside.
    for (auto& e : {hit(21, 2000000000, 1), hit(21, 2000000000, 1), hit(30, 1, 0)})
        pool_add(target->events, &e);
    EXPECT_EQ(agent_hit_share(target, mine),
              (u32)(HIT_SHARE_MINE | HIT_SHARE_SQUAD | HIT_SHARE_SQUAD_MAJORITY));
}

// ---- throttle --------------------------------------------------------------------

TEST_F(agent_helpers, a_throttle_passes_first_then_once_per_interval)
{
    fake_agent* f = fake_agent_make(30, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    int x, y;
    EXPECT_TRUE(agent_throttle(a, 1, 150, &x));
    EXPECT_FALSE(agent_throttle(a, 1, 150, &x));
    EXPECT_TRUE(agent_throttle(a, 1, 150, &y)) << "another pointer is another entry";
    EXPECT_TRUE(agent_throttle(a, 2, 150, nullptr)) << "another key";
    fake_clock_ms += 149;
    EXPECT_FALSE(agent_throttle(a, 1, 150, &x));
    EXPECT_FALSE(agent_throttle(a, 1, 150, nullptr)) << "any pointer: the newest entry of the key";
    fake_clock_ms += 1;
    EXPECT_TRUE(agent_throttle(a, 1, 150, &x));
    EXPECT_FALSE(agent_throttle(a, 1, 150, &x)) << "restamped when it passed";
    EXPECT_TRUE(agent_throttle(a, 1, 0, &x)) << "interval 0 always passes";
    EXPECT_FALSE(agent_throttle(nullptr, 1, 0, &x));
}

// A window draws the agent every 16 ms frame and asks for a refresh each time:
// the refresh follows the last refresh (its own or the 100 ms pass's), not
// the last drawing, so it comes once 120 ms have passed.
TEST_F(agent_helpers, a_window_asking_every_frame_refreshes_once_the_throttle_passed)
{
    agent* a = fake_agent_add(fake_agent_make(31, AGENT_KIND_NPC));
    agent* foe = fake_agent_add(fake_agent_make(32, AGENT_KIND_NPC));
    a->in_combat = 1;
    a->combat_start = fake_clock_ms;
    a->combat_last = fake_clock_ms + 100000;
    auto strike = [&](i32 value) {
        combat_event e = {};
        e.time = fake_clock_ms;
        e.category = CATEGORY_DIRECT_HIT;
        e.src = a->serial;
        e.dst = foe->serial;
        e.attitude = 1;
        e.value = value;
        event_orient_for_agent(a, &e);
        pool_add(a->events, &e);
    };
    auto dealt = [&] { return a->damage_sums[DAMAGE_SUM_DEALT]; };
    strike(100);
    agent_refresh_throttled(a, true);
    EXPECT_EQ(dealt(), 100u) << "never refreshed: the first ask refreshes";
    EXPECT_EQ(a->stats_ready, 1) << "the agent being drawn gets its tables at once";

    strike(50);
    std::vector<u32> per_frame;
    for (u32 frame = 1; frame <= 10; frame++) {
        fake_clock_ms += 16;
        agent_refresh_throttled(a, true);
        EXPECT_EQ(a->last_shown, (u64)fake_clock_ms) << "every ask marks the agent drawn";
        per_frame.push_back(dealt());
    }
    // Frames at 16 to 112 ms are within the throttle; the one at 128 ms refreshes.
    EXPECT_EQ(per_frame, (std::vector<u32>{100, 100, 100, 100, 100, 100, 100, 150, 150, 150}));

    strike(25);
    fake_clock_ms += 500;
    agent_refresh_throttled(a, false);
    EXPECT_EQ(dealt(), 150u) << "drawn without asking: no refresh";
    EXPECT_EQ(a->last_shown, (u64)fake_clock_ms);

    agent_refresh_stats(a); // the 100 ms pass
    EXPECT_EQ(dealt(), 175u);
    strike(5);
    fake_clock_ms += 16;
    agent_refresh_throttled(a, true);
    EXPECT_EQ(dealt(), 175u) << "the pass refreshed 16 ms ago";
    fake_clock_ms += 104;
    agent_refresh_throttled(a, true);
    EXPECT_EQ(dealt(), 180u) << "120 ms after the pass's refresh";
}

// ---- combat enter and exit ---------------------------------------------------------

TEST_F(agent_helpers, entering_and_leaving_combat)
{
    g_core.settings.combattime_from_dmg = 0;
    fake_agent* f = fake_agent_make(40, AGENT_KIND_NPC);
    agent* a = identified(f);
    a->profession = 2;
    a->elite = 18;
    a->mark = MARK_TARGET;
    agent_lock(a);
    EXPECT_EQ(agent_enter_combat(a), 1u);
    agent_unlock(a);
    EXPECT_EQ(a->in_combat, 1);
    EXPECT_EQ(a->combat_start, (u64)fake_clock_ms);
    EXPECT_EQ(a->enter_time, (u64)fake_clock_ms);
    EXPECT_NE(a->combat_unix, 0u);
    EXPECT_EQ(a->stats.u[STAT_FIELD_PROFESSION], 2u);
    EXPECT_EQ(a->stats.u[STAT_FIELD_ELITE], 18u);
    EXPECT_EQ(a->refresh_pending, 1);
    // The game already reports it in combat: nothing more happens.
    fake_agent_flags(f, CHARACTER_FLAG_IN_COMBAT);
    fake_clock_ms += 100;
    agent_lock(a);
    EXPECT_EQ(agent_enter_combat(a), 0u);
    EXPECT_EQ(a->combat_start, (u64)fake_clock_ms - 100);
    fake_clock_ms += 900;
    EXPECT_EQ(agent_exit_combat(a), 1u);
    agent_unlock(a);
    EXPECT_EQ(a->in_combat, 0);
    EXPECT_EQ(a->combat_exit, (u64)fake_clock_ms);
    EXPECT_EQ(a->combat_last, (u64)fake_clock_ms);
    EXPECT_EQ(a->combat_length, 1000u);
    EXPECT_EQ(a->target_closed, 1);
    fake_agent_flags(f, 0);
    EXPECT_EQ(agent_exit_combat(a), 0u) << "the game reports it out of combat already";

    // With the combat time from damage, leaving keeps the combat times.
    g_core.settings.combattime_from_dmg = 1;
    fake_agent_flags(f, CHARACTER_FLAG_IN_COMBAT);
    fake_clock_ms += 500;
    EXPECT_EQ(agent_exit_combat(a), 1u);
    EXPECT_EQ(a->combat_last, (u64)fake_clock_ms - 500);
    // With the squad's combat time, entering keeps the start.
    g_core.settings.combattime_match_squad = 1;
    fake_agent_flags(f, 0);
    u64 start = a->combat_start;
    EXPECT_EQ(agent_enter_combat(a), 1u);
    EXPECT_EQ(a->combat_start, start);
}

TEST_F(agent_helpers, the_caller_holds_the_lock_across_a_combat_entry)
{
    fake_agent* f = fake_agent_make(41, AGENT_KIND_NPC);
    agent* a = identified(f);
    agent_lock(a);
    agent_enter_combat(a);
    // Still held once by this thread: another thread cannot take it.
    bool other_got_it = true;
    std::thread([&] { other_got_it = TryEnterCriticalSection(&a->lock); }).join();
    EXPECT_FALSE(other_got_it);
    agent_unlock(a);
    std::thread([&] {
        other_got_it = TryEnterCriticalSection(&a->lock);
        if (other_got_it)
            LeaveCriticalSection(&a->lock);
    }).join();
    EXPECT_TRUE(other_got_it);
}

// ---- the effect walk ---------------------------------------------------------------

struct effect_world {
    u64 list;
    u64 effects[8];
};

// At most 8 effects.
effect_world effect_list_of(fake_agent* f, u32 count)
{
    effect_world w = {};
    w.list = fake_object(256);
    u64 array = fake_object(count * EFFECT_ENTRY_BYTES);
    for (u32 i = 0; i < count; i++) {
        w.effects[i] = fake_object(128);
        fake_put<u32>(w.effects[i], 8, 100 + i); // skill id
        fake_put<u32>(w.effects[i], 68, fake_clock_ms - 1000); // started a second ago
        fake_put<u64>(array + i * EFFECT_ENTRY_BYTES, 8, w.effects[i]);
    }
    fake_put<u32>(w.list, 32, count);
    fake_put<u64>(w.list, 40, array);
    fake_put<u64>(f->character, FAKE_R61 + 16, w.list);
    return w;
}

std::vector<u64> walked;
void record_effect(agent*, u64 effect, void*)
{
    walked.push_back(effect);
}

TEST_F(agent_helpers, the_effect_walk_visits_current_effects_only)
{
    fake_agent* f = fake_agent_make(50, AGENT_KIND_NPC);
    agent* a = identified(f);
    effect_world w = effect_list_of(f, 5);
    fake_put<u32>(w.effects[1], 68, 0);           // not started
    fake_put<u32>(w.effects[2], 68, fake_clock_ms + 1); // within the millisecond
    fake_put<u32>(w.effects[3], 68, fake_clock_ms + 2); // began after the walk
    walked.clear();
    EXPECT_EQ(agent_for_each_effect(a, record_effect, nullptr), 3u);
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_EQ(walked[0], w.effects[0]);
    EXPECT_EQ(walked[1], w.effects[2]);
    EXPECT_EQ(walked[2], w.effects[4]);

    // A callback that removes effects shortens the walk.
    walked.clear();
    static u64 list;
    list = w.list;
    agent_for_each_effect(a, [](agent*, u64 effect, void*) {
        walked.push_back(effect);
        fake_put<u32>(list, 32, 1);
    }, nullptr);
    EXPECT_EQ(walked.size(), 1u);
    fake_put<u32>(w.list, 32, 5);

    // An entry array running into the no-access page ends the walk there.
    u64 edge = fake_noaccess() - EFFECT_ENTRY_BYTES;
    fake_put<u64>(edge, 8, w.effects[0]);
    fake_put<u64>(w.list, 40, edge);
    walked.clear();
    EXPECT_EQ(agent_for_each_effect(a, record_effect, nullptr), 1u);

    // An agent that stops being valid during the walk ends it.
    effect_list_of(f, 5);
    static fake_agent* owner;
    owner = f;
    walked.clear();
    agent_for_each_effect(a, [](agent*, u64 effect, void*) {
        walked.push_back(effect);
        if (walked.size() == 2)
            fake_agent_gone(owner);
    }, nullptr);
    EXPECT_EQ(walked.size(), 2u);
    EXPECT_EQ(agent_for_each_effect(g_combat.null_agent, record_effect, nullptr), 0u);
}

// Skill ids 100 + i: the even ones are wanted.
bool even_skill(u64 effect)
{
    return fake_take<u32>(effect, 8) % 2 == 0;
}

TEST_F(agent_helpers, the_filtered_effect_walk_calls_back_for_wanted_current_effects_only)
{
    fake_agent* f = fake_agent_make(51, AGENT_KIND_NPC);
    agent* a = identified(f);
    effect_world w = effect_list_of(f, 6);
    fake_put<u32>(w.effects[4], 68, fake_clock_ms + 2); // wanted, but began after the walk
    walked.clear();
    EXPECT_EQ(agent_for_each_effect_where(a, even_skill, record_effect, nullptr), 2u);
    EXPECT_EQ(walked, (std::vector<u64>{w.effects[0], w.effects[2]}));

    // The list is read again after a call: a callback that removes effects
    // shortens the walk, as in the walk without a filter.
    static u64 list;
    list = w.list;
    walked.clear();
    agent_for_each_effect_where(a, even_skill, [](agent*, u64 effect, void*) {
        walked.push_back(effect);
        fake_put<u32>(list, 32, 2);
    }, nullptr);
    EXPECT_EQ(walked, (std::vector<u64>{w.effects[0]}));
    fake_put<u32>(w.list, 32, 6);

    // An agent that stops being valid ends the walk, wanted effects or not.
    static fake_agent* owner;
    owner = f;
    walked.clear();
    agent_for_each_effect_where(a, even_skill, [](agent*, u64 effect, void*) {
        walked.push_back(effect);
        fake_agent_gone(owner);
    }, nullptr);
    EXPECT_EQ(walked.size(), 1u);
}

TEST_F(agent_helpers, a_synthetic_hit_needs_its_effect_flag_and_frees_its_records)
{
    fake_agent* f = fake_agent_make(60, AGENT_KIND_NPC);
    agent* a = identified(f);
    EXPECT_EQ(agent_emit_synthetic_hit(a, 23281), 0u);
    a->effect_flags[AGENT_FLAG_SYNTHETIC_HIT] = 1;
    u64 blocks = fake_heap_settle();
    EXPECT_EQ(agent_emit_synthetic_hit(a, 23281), 1u);
    EXPECT_EQ(heap_stats.blocks, blocks);
}

// ---- statistics helpers --------------------------------------------------------------

TEST_F(agent_helpers, windows_filters_and_recent_combat)
{
    fake_agent* f = fake_agent_make(80, AGENT_KIND_NPC);
    agent* a = identified(f);
    a->combat_start = fake_clock_ms - 100;
    a->combat_last = fake_clock_ms - 50;
    EXPECT_FLOAT_EQ(agent_fight_seconds(a), FIGHT_SECONDS_MIN) << "50 ms counts as 0.2 s";
    a->combat_last = fake_clock_ms + 2900;
    EXPECT_FLOAT_EQ(agent_fight_seconds(a), 3.0f);

    stats_window w = {1000, 2000, nullptr};
    combat_event e = {};
    e.kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_NPC;
    for (u64 t : {999ull, 1000ull, 1500ull, 2000ull, 2001ull}) {
        e.time = t;
        EXPECT_EQ(event_in_window(&e, &w, nullptr), t >= 1000 && t <= 2000) << t;
    }
    e.time = 1500;
    u8 mask = KIND_MASK_DST_NPC;
    EXPECT_FALSE(event_in_window(&e, &w, &mask));
    g_combat.exclusion_mask = KIND_MASK_SRC_PLAYER;
    EXPECT_FALSE(event_in_window(&e, &w, nullptr)) << "the configured mask";
    mask = 0;
    EXPECT_TRUE(event_in_window(&e, &w, &mask)) << "a given mask replaces it";

    EXPECT_FALSE(agent_in_combat_within(a, 5000)) << "never left combat";
    a->combat_exit = fake_clock_ms - 3000;
    EXPECT_TRUE(agent_in_combat_within(a, 5000));
    EXPECT_FALSE(agent_in_combat_within(a, 3000));
    fake_agent_flags(f, CHARACTER_FLAG_IN_COMBAT);
    EXPECT_TRUE(agent_in_combat_within(a, 0));
}

} // namespace
