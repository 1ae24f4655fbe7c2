// The periodic per-agent work: the one-second effect tick and the
// synthetic-hit walk over an agent's game effects, the 10 ms agent and cast
// ticks (across the game tick's wrap), and the value events of the 100 ms
// poll in a running fight.
#include "combat/agent.h"
#include "combat/agent_poll.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/effect_callbacks.h"
#include "combat/program_skills.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/pool.h"
#include "stats/attributes.h"
#include "support/fake_messages.h"
#include "support/scripted_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Gives the tests Bob's minion Wolf, the masterless Boss, and one condition and one plain skill
// whose rows they change.
const char* world_script = R"(
map pve
skill 736 condition Bleeding
skill 5492 plain Fireball
player Alice self squad 1 profession 6
player Bob squad 1 profession 4
npc Wolf species 5000 owner Bob
npc Boss species 15438 mark 1 hostile health 500000 called Vale Guardian
)";

#define EFFECT_BYTES 128
#define EFFECT_COUNTDOWN 12

// Adds to the scripted world a row for skill 736, a pool that receives the callbacks' records, and
// a builder for raw game effects. The base SetUp and the script run first because the row and the
// named agents come from that world.
struct ticks : scripted_world {
    void SetUp() override
    {
        scripted_world::SetUp();
        build(world_script);
        fake_effect_owner_valid_for(FAKE_OWNER_ALWAYS);
        row = skill_row_get(&g_combat, 736);
        row->effect_flags[SKILL_FLAG_TIMED_A] = 1;
        records = pool_create(16, sizeof(combat_event), nullptr, nullptr);
    }
    void TearDown() override
    {
        pool_free(records);
        // The flags sit in the skill table's row, not in the fixture, so they are cleared while
        // row is still usable, before the base teardown.
        row->effect_flags[SKILL_FLAG_TIMED_A] = 0;
        row->effect_flags[SKILL_FLAG_SYNTHETIC_HIT] = 0;
        scripted_world::TearDown();
    }
    skill_row* row = nullptr;
    pool* records = nullptr;
    // Lays out an effect as the callbacks read it: skill id at offset 8, countdown in milliseconds
    // at 12, the source's game agent at 40 and the active mark at 76. The id must be 736 for the
    // flags set on row to apply.
    u64 effect(u32 countdown, u16 active)
    {
        u64 e = fake_object(EFFECT_BYTES);
        fake_put<u32>(e, 8, 736);
        fake_put<u32>(e, EFFECT_COUNTDOWN, countdown);
        fake_put<u32>(e, 24, 1);
        fake_put<u64>(e, 40, F("Alice")->game_agent);
        fake_put<u16>(e, 76, active);
        return e;
    }
    // Returns the recorded values in pool order and empties the pool, so each call shows only what
    // was added since the one before.
    std::vector<i32> amounts()
    {
        std::vector<i32> out;
        pool_iter it;
        for (auto* r = (const combat_event*)pool_first(records, &it); r; r = (const combat_event*)pool_next(records, &it))
            out.push_back(r->value);
        pool_clear(records);
        return out;
    }
};

TEST_F(ticks, the_effect_tick_counts_down_a_second_and_records_what_was_left_of_it)
{
    struct tick_case {
        u32 countdown;
        u16 active;
        std::vector<i32> recorded;
        u32 after;
    };
    // An active effect records the smaller of its countdown and 1000, and keeps the rest: 2500
    // records 1000 and leaves 1500. Zero still gives a record, of 0. The countdown is unsigned, so
    // 0xFFFFFFFF is a very long time and not -1. An inactive effect is neither recorded nor
    // counted down.
    const tick_case cases[] = {
        {700, 1, {700}, 0}, {0, 1, {0}, 0}, {1000, 1, {1000}, 0}, {1001, 1, {1000}, 1},
        {2500, 1, {1000}, 1500}, {0xFFFFFFFFu, 1, {1000}, 0xFFFFFFFFu - 1000}, {700, 0, {}, 700},
    };
    agent* boss = A("Boss");
    for (const tick_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.countdown << " active " << c.active);
        u64 e = effect(c.countdown, c.active);
        effect_tick_callback(boss, e, records);
        std::vector<i32> got = amounts();
        EXPECT_EQ(got, c.recorded);
        EXPECT_EQ(fake_take<u32>(e, EFFECT_COUNTDOWN), c.after);
    }
    // 700, then again: 700, then 0.
    u64 e = effect(700, 1);
    effect_tick_callback(boss, e, records);
    effect_tick_callback(boss, e, records);
    EXPECT_EQ(amounts(), (std::vector<i32>{700, 0}));

    // A countdown that cannot be read, or read but not written, gives no
    // record.
    u64 unreadable = fake_object_straddling(EFFECT_COUNTDOWN, 4);
    effect_tick_callback(boss, unreadable, records);
    EXPECT_TRUE(amounts().empty());
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(page, nullptr);
    u64 fixed = effect(700, 1);
    // The copy has to be made while the page is still writable. After that the countdown can be
    // read but not stored.
    memcpy(page, (const void*)fixed, EFFECT_BYTES);
    DWORD was;
    ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_READONLY, &was));
    effect_tick_callback(boss, (u64)page, records);
    EXPECT_TRUE(amounts().empty()) << "the write failed: no record";
    // The record depends on the reduced countdown having been stored. Otherwise the same 700 ms
    // would be recorded again on the next tick.
    EXPECT_EQ(fake_take<u32>((u64)page, EFFECT_COUNTDOWN), 700u);
    VirtualFree(page, 0, MEM_RELEASE);
}

TEST_F(ticks, the_synthetic_hit_comes_once_per_message_and_never_for_a_minion)
{
    row->effect_flags[SKILL_FLAG_SYNTHETIC_HIT] = 1;
    agent* boss = A("Boss");
    agent* wolf = A("Wolf");
    ASSERT_NE(wolf->master, g_combat.null_agent) << "the wolf is Bob's";
    boss->synthetic_skill = SKILL_PROGRAM_ENEMY_CAST_B;
    wolf->synthetic_skill = SKILL_PROGRAM_ENEMY_CAST_B;
    u64 e = effect(500, 1);
    // 40 against the boss's 39 means a message the boss has not had a hit for. The callback then
    // stores 40, which closes this gate until the count changes.
    g_combat.message_count = 40;
    boss->last_message_count = 39;
    synthetic_hit_callback(boss, e, records);
    // The pool record carries 0, while the queued hit below carries 1. They are separate outputs
    // with separate conditions.
    EXPECT_EQ(amounts(), std::vector<i32>{0});
    ASSERT_NE(scenario_queued_event(0), nullptr);
    EXPECT_EQ(scenario_queued_event(0)->skill_id, (u32)SKILL_PROGRAM_ENEMY_CAST_B);
    EXPECT_EQ(scenario_queued_event(0)->result, RESULT_MARKER);
    EXPECT_EQ(scenario_queued_event(0)->value, 1);
    EXPECT_EQ(scenario_queued_event(0)->src, (u64)A("Alice")) << "from the effect's source";
    EXPECT_EQ(boss->last_message_count, 40);
    // Emptying the queue makes index 0 in the next check mean a newly queued event.
    scenario_queue_discard();

    synthetic_hit_callback(boss, e, records);
    EXPECT_EQ(amounts(), std::vector<i32>{0}) << "the record comes every time";
    EXPECT_EQ(scenario_queued_event(0), nullptr) << "the same message count: no second hit";

    // The wolf's count differs from 40 and its synthetic skill is set, so its master is what holds
    // the hit back.
    wolf->last_message_count = 1;
    synthetic_hit_callback(wolf, e, records);
    EXPECT_EQ(amounts(), std::vector<i32>{0});
    EXPECT_EQ(scenario_queued_event(0), nullptr) << "a minion gets no hit";

    // Inactive, or without the flag: nothing at all.
    g_combat.message_count = 41;
    // The count has moved to 41, so the message gate is open and the silence comes from the effect
    // or the flag. SKILL_FLAG_TIMED_A is still set on the row and is not enough for this callback.
    synthetic_hit_callback(boss, effect(500, 0), records);
    row->effect_flags[SKILL_FLAG_SYNTHETIC_HIT] = 0;
    synthetic_hit_callback(boss, e, records);
    EXPECT_TRUE(amounts().empty());
    EXPECT_EQ(scenario_queued_event(0), nullptr);
}

TEST_F(ticks, the_agent_tick_compares_game_ticks_by_signed_difference_across_the_wrap)
{
    agent* boss = A("Boss");
    struct wrap_case {
        u32 seen, now;
        bool passed;
    };
    // A tick has passed when now minus seen, taken as a signed 32-bit number, is above zero. From
    // 0xFFFFFFF0 to 5 that is 21, and the reverse is -21. Comparing the values directly as
    // unsigned would get both wrong, and comparing them as signed would fail on the last case,
    // where the difference is 1.
    const wrap_case cases[] = {
        {0xFFFFFFF0u, 5, true},    // across 2^32
        {5, 0xFFFFFFF0u, false},   // "behind" across the wrap
        {100, 101, true},
        {100, 100, false},
        {0x7FFFFFFFu, 0x80000000u, true},
    };
    for (const wrap_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.seen << " -> " << c.now);
        boss->tick_seen = c.seen;
        // The dirty mark serves as the probe: a tick that has passed clears it, any other leaves
        // it at 1.
        boss->attributes_dirty = 1;
        boss->strikes_pending = 0;
        core_set_game_tick(&g_core, c.now);
        agent_tick(boss);
        EXPECT_EQ(boss->attributes_dirty, c.passed ? 0 : 1);
        EXPECT_EQ(boss->tick_seen, c.passed ? c.now : c.seen);
    }
    // The one-second tick: due at next_tick, across the wrap too.
    boss->attributes_dirty = 0;
    boss->strikes_pending = 1;
    // This is 8 ticks before the wrap, so at tick 3 the deadline is 11 ticks old. tick_seen is
    // still 0x80000000 from the last case, which 3 is not past by signed difference, so the
    // one-second tick comes due by next_tick alone.
    boss->next_tick = 0xFFFFFFF8u;
    boss->effect_flags[AGENT_FLAG_TIMED_A] = 1;
    core_set_game_tick(&g_core, 3);
    agent_tick(boss);
    // The next deadline is counted from the old one, not from the current tick: -8 + 25 = 17,
    // where counting from 3 would give 28. A late tick therefore does not shift the rhythm. 25
    // ticks to a second makes 40 ms each.
    EXPECT_EQ(boss->next_tick, 0xFFFFFFF8u + 25u);
    EXPECT_EQ(boss->strikes_pending, 1) << "a timed flag keeps it pending";
    core_set_game_tick(&g_core, 4);
    agent_tick(boss);
    EXPECT_EQ(boss->next_tick, 17u) << "not due before 17";
    boss->effect_flags[AGENT_FLAG_TIMED_A] = 0;
    boss->effect_flags[AGENT_FLAG_TIMED_B] = 0;
    // Being equal is enough here: at 17 the tick is due and the deadline moves to 42. The
    // tick_seen comparison above needs a difference of at least 1.
    core_set_game_tick(&g_core, 17);
    agent_tick(boss);
    EXPECT_EQ(boss->next_tick, 42u);
    EXPECT_EQ(boss->strikes_pending, 0) << "no timed flag left";
}

TEST_F(ticks, the_cast_step_follows_the_haste_attribute_down_to_its_floor)
{
    agent* boss = A("Boss");
    skill_row* cast = skill_row_get(&g_combat, 5492);
    struct step_case {
        const char* what;
        bool row;
        u8 fixed;
        u16 breakbar_state;
        f32 haste;
        f32 step;
    };
    // The step is 0.01 divided by 1 - haste / 100, with the divisor held at 0.66666 or more. Haste
    // 10 divides by 0.9 and gives about 0.0111; haste 50 would divide by 0.5, so the floor applies
    // and gives about 0.015. Without a row, with a fixed speed or with breakbar state 0, haste is
    // ignored.
    const step_case cases[] = {
        {"no row", false, 0, 1, 50.0f, 0.01f},
        {"fixed speed", true, 1, 1, 50.0f, 0.01f},
        {"haste 10", true, 0, 1, 10.0f, 0.01f / 0.9f},
        {"haste 50 hits the floor", true, 0, 1, 50.0f, 0.01f / 0.66666f},
        {"no haste", true, 0, 1, 0.0f, 0.01f},
        {"breakbar state 0", true, 0, 0, 50.0f, 0.01f},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.what);
        f32 sheet[ATTRIBUTE_COUNT] = {};
        // Index 16 is the haste attribute, in percent.
        sheet[16] = c.haste;
        agent_sheets_publish(boss, nullptr, nullptr, sheet);
        boss->cast_row = c.row ? cast : nullptr;
        cast->fixed_speed = c.fixed;
        u64 breakbar = fake_object(96);
        fake_put<u16>(breakbar, 64, c.breakbar_state);
        // The breakbar is reached through a pointer in the character, with its state as 16 bits at
        // offset 64. A new object for each case keeps the states apart.
        fake_put<u64>(F("Boss")->character, FAKE_R61 + 8, breakbar);
        EXPECT_NEAR(agent_cast_step(boss), c.step, 1e-6f);
    }
    cast->fixed_speed = 0;

    // Without a row the progress still advances and no threshold is tested.
    boss->cast_row = nullptr;
    boss->cast_progress = 0.0f;
    boss->threshold_hit = 0;
    agent_cast_tick(boss);
    EXPECT_NEAR(boss->cast_progress, 0.01f, 1e-6f);
    EXPECT_EQ(boss->threshold_hit, 0);
}

TEST_F(ticks, the_cast_threshold_arms_the_synthetic_skill_once)
{
    agent* boss = A("Boss");
    skill_row* cast = skill_row_get(&g_combat, 5492);
    cast->cast_end_time = 0.015f;
    // Fixed speed makes every step exactly 0.01 whatever the haste, so the tick that crosses the
    // threshold is known.
    cast->fixed_speed = 1;
    boss->cast_row = cast;
    boss->cast_progress = 0.0f;
    boss->threshold_hit = 0;
    boss->synthetic_skill = 0;
    boss->effect_flags[AGENT_FLAG_SYNTHETIC_HIT] = 1;
    agent_cast_tick(boss);
    EXPECT_EQ(boss->threshold_hit, 0) << "0.01 is not past 0.015";
    // Progress is advanced before it is compared: the second tick brings it to 0.02, past 0.015.
    agent_cast_tick(boss);
    EXPECT_EQ(boss->threshold_hit, 1);
    EXPECT_EQ(boss->synthetic_skill, (u32)SKILL_PROGRAM_ENEMY_CAST_B);
    combat_event* e = scenario_queued_event(0);
    ASSERT_NE(e, nullptr);
    // Two different skills are involved. The event queued at once carries
    // SKILL_PROGRAM_SELF_CAST_B, while the boss keeps SKILL_PROGRAM_ENEMY_CAST_B, which
    // synthetic_hit_callback uses for its later hit.
    EXPECT_EQ(e->skill_id, (u32)SKILL_PROGRAM_SELF_CAST_B);
    EXPECT_EQ(e->src, (u64)g_combat.null_agent) << "without a source";
    EXPECT_EQ(e->dst, (u64)boss);
    EXPECT_EQ(e->value, 1);
    EXPECT_EQ(e->result, RESULT_MARKER);
    scenario_queue_discard();
    // Progress is still past the end time, so threshold_hit, which stays at 1, is what prevents a
    // second event.
    agent_cast_tick(boss);
    EXPECT_EQ(scenario_queued_event(0), nullptr) << "once";
    boss->effect_flags[AGENT_FLAG_SYNTHETIC_HIT] = 0;
    cast->fixed_speed = 0;
    boss->cast_row = nullptr;
}

TEST_F(ticks, the_poll_reports_values_every_240_ms_in_a_fight_and_the_pulse_every_200_ms_in_combat)
{
    agent* boss = A("Boss");
    fake_agent* f = F("Boss");
    // Lists the kinds queued since the last call and discards them, so each check sees the events
    // of the polls just made.
    auto kinds = [this]() {
        std::vector<u8> out;
        for (u64 i = 0; scenario_queued_event(i); i++)
            out.push_back(scenario_queued_event(i)->kind);
        scenario_queue_discard();
        return out;
    };
    auto has = [](const std::vector<u8>& k, u8 kind) { return std::find(k.begin(), k.end(), kind) != k.end(); };
    // Outside a fight: no value events, but the pulse in combat.
    g_combat.fight_start = 0;
    fake_agent_flags(f, CHARACTER_FLAG_IN_COMBAT);
    boss->last_pulse = 0;
    agent_poll(boss);
    std::vector<u8> k = kinds();
    EXPECT_EQ(k, std::vector<u8>{KIND_COMBAT_PULSE});
    fake_clock_ms += 199;
    agent_poll(boss);
    EXPECT_TRUE(kinds().empty()) << "199 ms after the last pulse";
    fake_clock_ms += 1;
    agent_poll(boss);
    EXPECT_EQ(kinds(), std::vector<u8>{KIND_COMBAT_PULSE});

    // In a fight: the first poll reports the values once; 100 ms later only
    // what is compared on every poll; at 240 ms the changed values again.
    g_combat.fight_start = fake_clock_ms;
    fake_agent_flags(f, 0);
    // Makes the first poll due at once, whatever the clock says.
    boss->poll_time = 0;
    agent_poll(boss);
    k = kinds();
    EXPECT_TRUE(has(k, KIND_HEALTH));
    EXPECT_TRUE(has(k, KIND_POSITION));
    EXPECT_TRUE(has(k, KIND_MAX_HEALTH)) << "not a player";
    EXPECT_FALSE(has(k, KIND_COMBAT_PULSE)) << "not in combat";
    // The move is made before the clock advances, so the poll at 100 ms could already see it. It
    // is held back and not lost, because the poll at 240 ms compares with the last reported
    // position.
    fake_agent_set_position(f, 1, 2, 3);
    fake_clock_ms += 100;
    agent_poll(boss);
    EXPECT_FALSE(has(kinds(), KIND_POSITION)) << "within 240 ms";
    // 100 + 140 reaches exactly 240, which is enough. The poll in between must not restart the
    // interval, or only 140 ms would have passed here.
    fake_clock_ms += 140;
    agent_poll(boss);
    k = kinds();
    EXPECT_TRUE(has(k, KIND_POSITION));
    EXPECT_FALSE(has(k, KIND_HEALTH)) << "unchanged";

    // A breakbar fraction above 1.0 is never reported; one up to 1.0 is.
    u64 breakbar = fake_object(96);
    fake_put<u16>(breakbar, 64, 1);
    fake_put<f32>(breakbar, 68, 1.5f);
    fake_put<u64>(f->character, FAKE_R61 + 8, breakbar);
    // A full interval has passed, so the missing percentage is due to the 1.5 and not to the
    // timing. The state is still reported from the same object.
    fake_clock_ms += 240;
    agent_poll(boss);
    k = kinds();
    EXPECT_FALSE(has(k, KIND_BREAKBAR_PERCENT));
    EXPECT_TRUE(has(k, KIND_BREAKBAR_STATE)) << "the state changed from unreadable";
    fake_put<f32>(breakbar, 68, 1.0f);
    fake_clock_ms += 240;
    agent_poll(boss);
    EXPECT_TRUE(has(kinds(), KIND_BREAKBAR_PERCENT));
    // g_combat outlives the test, and a fight_start left set would keep value events on.
    g_combat.fight_start = 0;
}

} // namespace
