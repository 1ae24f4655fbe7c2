// The game message handlers, reached as the game reaches them: a message
// passes the dispatch site (its type object and payload as the game's frame
// holds them) and the handler that the table holds for its id decodes it
// into producer calls, read back as the queued events.
#include "combat/msg_handlers.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/program_skills.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/message_log.h"
#include "runtime/slot_ring.h"
#include "combat/event_producers.h"
#include "stats/agent_stats.h"
#include "support/fake_messages.h"
#include "support/log_capture.h"
#include "support/scripted_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <limits>
#include <string>
#include <vector>

namespace {

// Boss is the subject of most messages below and Alice the source. These names also appear in the
// expected event texts, so renaming an agent here means changing the tables too.
const char* world_script = R"(
map pve
skill 5492 plain Fireball
skill 5620 boon Vigor
player Alice self squad 1 profession 6
player Bob squad 1 profession 4
npc Boss species 15438 mark 1 hostile health 500000 called Vale Guardian
)";

// Builds the scripted world and installs the handlers, so a dispatched payload runs through the
// real handler into the queue, which texts() reads back. The stop flag is cleared at both ends
// because it lives in the global core and a layout mismatch raises it.
struct messages : scripted_world {
    void SetUp() override
    {
        scripted_world::SetUp();
        build(world_script);
        msg_handlers_install(&g_combat);
        g_core.stop_flag = 0;
    }
    void TearDown() override
    {
        g_core.stop_flag = 0;
        scripted_world::TearDown();
    }
    u16 id(const char* name) { return F(name)->id; }
    // Reading leaves the events in the queue, so a test that dispatches again has to call
    // scenario_queue_discard first or it sees the old events too.
    std::vector<std::string> texts() { return fake_queued_texts(script, run); }
    void in_combat(const char* name) { fake_agent_flags(F(name), CHARACTER_FLAG_IN_COMBAT); }
    // A payload about the agent (+2), with a sub-type and a sub-record at
    // the offsets of messages 35, 57 and 84 (+13 and +14).
    u64 payload(u32 message, const char* about, u8 sub_type, u64 sub)
    {
        u64 m = fake_payload(message);
        fake_put<u16>(m, 2, id(about));
        // Message 84 takes its sub-type from byte 0 of the sub-record instead, so its callers pass
        // 0 here.
        fake_put<u8>(m, 13, sub_type);
        // An address of 0 makes a message without a sub-record, which the handlers of 35 and 84
        // have to ignore.
        fake_put<u64>(m, 14, sub);
        return m;
    }
};

// Must exceed the furthest byte a case writes, which is +20 (a u32 at +17). Fields a case leaves
// alone have to read as zero, as the case "76 all zero" expects.
#define SUB_BYTES 64

// ---- message 84 ------------------------------------------------------------------

struct combat_case {
    const char* what;
    u8 sub_type;
    // Runs after the sub-type has been stored at +0, so it must leave that byte alone.
    std::function<void(u64 sub, messages* t)> fill;
    // Marks Boss as casting before the dispatch. The ignored sub-types 44, 100 and 146 have it
    // set, so wrongly ending the cast would show up as an event.
    bool boss_casting;
    std::vector<std::string> events;
};

TEST_F(messages, message_84_decodes_each_sub_type_into_its_producer_calls)
{
    // Many sub-types hold the source id at +1. Others keep it elsewhere: 48 and 135 at +9, 142 at
    // +13, and the deaths and downs at +8.
    auto src1 = [](u64 sub, messages* t) { fake_put<u16>(sub, 1, t->id("Alice")); };
    // Adds further fields to the source id. The returned function holds copies of both callables
    // because it outlives the parameter.
    auto with = [src1](std::function<void(u64, messages*)> more) {
        return [src1, more](u64 sub, messages* t) {
            src1(sub, t);
            more(sub, t);
        };
    };
    // Where a strike, block or breakbar message names no skill, the hit carries a fixed id for its
    // kind instead, such as 23286 for a block.
    const combat_case cases[] = {
        {"45 block, no skill", 45, src1, false, {"hit 23286 v0 b0 r3 Alice>Boss"}},
        {"45 block of a skill", 45, with([](u64 s, messages*) { fake_put<u32>(s, 5, 5492); }), false,
         {"hit 5492 v0 b0 r3 Alice>Boss"}},
        {"48 breakbar",
         48,
         [](u64 s, messages* t) {
             // The breakbar amount at +5 is a fraction that is reported in thousandths: 0.25 x
             // 1000 gives v250.
             fake_put<u16>(s, 9, t->id("Alice"));
             fake_put<f32>(s, 5, 0.25f);
         },
         false,
         {"hit 23276 v250 b0 r10 Alice>Boss"}},
        {"48 breakbar of a skill, cut toward zero",
         48,
         [](u64 s, messages* t) {
             fake_put<u16>(s, 9, t->id("Alice"));
             // -0.0019 x 1000 is -1.9, which becomes -1; rounding down would give -2.
             fake_put<f32>(s, 5, -0.0019f);
             fake_put<u32>(s, 14, 5492);
         },
         false,
         {"hit 5492 v-1 b0 r10 Alice>Boss"}},
        {"48 breakbar far beyond i32",
         48,
         [](u64 s, messages* t) {
             fake_put<u16>(s, 9, t->id("Alice"));
             // 1e12 x 1000 does not fit the i32 value of the event, so it stops at 2147483647
             // instead of wrapping.
             fake_put<f32>(s, 5, 1e12f);
         },
         false,
         {"hit 23276 v2147483647 b0 r10 Alice>Boss"}},
        {"48 breakbar NaN",
         48,
         [](u64 s, messages* t) {
             fake_put<u16>(s, 9, t->id("Alice"));
             // NaN passes no range comparison, so a clamp alone would not catch it; the expected
             // amount is 0.
             fake_put<f32>(s, 5, std::numeric_limits<f32>::quiet_NaN());
         },
         false,
         {"hit 23276 v0 b0 r10 Alice>Boss"}},
        {"49 b=1 draws", 49, [](u64 s, messages*) { fake_put<u8>(s, 1, 1); }, false,
         {"start 23284 Boss", "reset r5 Boss"}},
        {"49 b=2 stows, ending the cast first", 49, [](u64 s, messages*) { fake_put<u8>(s, 1, 2); }, true,
         {"reset r7 Boss", "start 23285 Boss", "reset r5 Boss"}},
        {"49 b=4 only ends the cast", 49, [](u64 s, messages*) { fake_put<u8>(s, 1, 4); }, true, {"reset r7 Boss"}},
        {"50 strike",
         50,
         with([](u64 s, messages*) {
             fake_put<u32>(s, 5, 5492);
             // The value is the sum of the amounts at +11 and +15, 1234 + 100 = 1334, while b
             // repeats only the second one. Bit 0x01 of the byte at +19 selects result 1.
             fake_put<u32>(s, 11, 1234);
             fake_put<u32>(s, 15, 100);
             fake_put<u8>(s, 19, 0x01);
         }),
         false,
         {"hit 5492 v1334 b100 r1 Alice>Boss"}},
        {"50 glance wins over the crit bit",
         50,
         with([](u64 s, messages*) {
             fake_put<u32>(s, 11, 50);
             // 0x11 sets both 0x10 and 0x01. The expected result is 2, so the handler has to let
             // 0x10 decide before it looks at 0x01.
             fake_put<u8>(s, 19, 0x11);
         }),
         false,
         {"hit 23287 v50 b0 r2 Alice>Boss"}},
        {"53", 53, src1, false, {"end r2 Boss"}},
        {"54 placed effect",
         54,
         with([](u64 s, messages*) {
             fake_put<u32>(s, 9, 7);
             fake_put<u32>(s, 13, 8);
         }),
         false,
         {"kind 51 e7 8 0 Alice>Boss"}},
        {"55 placed effect",
         55,
         with([](u64 s, messages*) {
             fake_put<u32>(s, 9, 7);
             // Sub-types 55 and 145 hold the second number at +17, whereas 54 and 144 hold it at
             // +13. Reading the wrong offset would give 0 instead of 9.
             fake_put<u32>(s, 17, 9);
         }),
         false,
         {"kind 51 e7 9 0 Alice>Boss"}},
        {"145 as 55",
         145,
         with([](u64 s, messages*) {
             fake_put<u32>(s, 9, 3);
             fake_put<u32>(s, 17, 4);
         }),
         false,
         {"kind 51 e3 4 0 Alice>Boss"}},
        {"144 placed effect",
         144,
         with([](u64 s, messages*) {
             fake_put<u32>(s, 9, 5);
             fake_put<u32>(s, 13, 6);
         }),
         false,
         {"kind 51 e5 6 0 Alice>Boss"}},
        {"56 evade", 56, src1, false, {"hit 23290 v0 b0 r4 Alice>Boss"}},
        {"60 interrupt", 60, src1, true, {"hit 23291 v0 b0 r5 Alice>Boss", "end r8 Boss"}},
        {"61 absorb", 61, src1, false, {"hit 23292 v0 b0 r6 Alice>Boss"}},
        {"66 miss", 66, src1, false, {"hit 23293 v0 b0 r7 Alice>Boss"}},
        {"69", 69, src1, true, {"reset r5 Boss"}},
        {"70", 70, src1, true, {"end r6 Boss"}},
        {"71", 71, src1, true, {"end r4 Boss"}},
        {"73 up", 73, src1, false, {"kind 3 f0 Boss"}},
        {"76 all zero", 76, src1, false, {"kind 55 v0 Boss"}},
        {"76 one value", 76, [](u64 s, messages*) { fake_put<f32>(s, 14, 0.5f); }, false, {"kind 55 v1 Boss"}},
        {"135 breakbar without skill",
         135,
         [](u64 s, messages* t) {
             fake_put<u16>(s, 9, t->id("Alice"));
             // Sub-type 48 reads its skill from this offset, but 135 must not: the event still has
             // 23276, not 5492.
             fake_put<u32>(s, 14, 5492);
             fake_put<f32>(s, 5, 0.5f);
         },
         false,
         {"hit 23276 v500 b0 r10 Alice>Boss"}},
        {"142 strike of an f32",
         142,
         [](u64 s, messages* t) {
             // This layout has an f32 amount at +1, where other strikes hold the source. The
             // amount is cut, not rounded, so 99.9 gives v99, and the flags move to +18.
             fake_put<u16>(s, 13, t->id("Alice"));
             fake_put<f32>(s, 1, 99.9f);
             fake_put<u8>(s, 18, 0x10);
         },
         false,
         {"hit 23287 v99 b0 r2 Alice>Boss"}},
        {"44 is below the range", 44, src1, true, {}},
        {"146 is above the range", 146, src1, true, {}},
        {"100 in the range, not decoded", 100, src1, true, {}},
    };
    for (const combat_case& c : cases) {
        SCOPED_TRACE(c.what);
        agent* boss = A("Boss");
        // All cases share one Boss, and an earlier case may have ended or started a cast, so the
        // cast state is set anew each time.
        boss->casting = c.boss_casting ? 1 : 0;
        boss->cast_row = nullptr;
        u64 sub = fake_object(SUB_BYTES);
        fake_put<u8>(sub, 0, c.sub_type);
        c.fill(sub, this);
        u64 m = payload(MSG_ID_COMBAT, "Boss", 0, sub);
        // The tick differs between sub-types, for example 4366 for 45 and 4467 for 146. A sub-type
        // that did not store it would leave the value of the one before.
        fake_put<u32>(m, 4, 4321 + c.sub_type);
        fake_dispatch(MSG_ID_COMBAT, MSG_FIELDS_84, m);
        EXPECT_EQ(texts(), c.events);
        EXPECT_EQ(core_game_tick(&g_core), 4321u + c.sub_type) << "every sub-type updates the tick";
        scenario_queue_discard();
    }
    // An unknown sub-type is skipped quietly; only a wrong field count may raise the stop flag.
    EXPECT_EQ(g_core.stop_flag, 0u);
}

TEST_F(messages, a_message_84_without_its_sub_record_is_ignored_and_leaves_the_tick)
{
    core_set_game_tick(&g_core, 10);
    // Without a sub-record there is no sub-type to read, so the handler has to leave before it
    // stores the tick 999.
    u64 m = payload(MSG_ID_COMBAT, "Boss", 0, 0);
    fake_put<u32>(m, 4, 999);
    fake_dispatch(MSG_ID_COMBAT, MSG_FIELDS_84, m);
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(core_game_tick(&g_core), 10u);
}

// Deaths and downs count while in combat or just after; the events come
// either way.
TEST_F(messages, deaths_and_downs_count_within_200_ms_of_combat_and_always_report)
{
    struct life_case {
        const char* what;
        u8 sub_type;
        const char* who;
        bool in_combat;
        u32 left_ago_ms; // 0: never left
        bool counts;
        std::vector<std::string> events;
    };
    const life_case cases[] = {
        {"a death in combat", 51, "Bob", true, 0, true, {"kind 4 f0 Bob", "hit 5492 v0 b0 r8 Alice>Bob"}},
        {"a death 150 ms after combat", 51, "Bob", false, 150, true,
         {"kind 4 f0 Bob", "hit 5492 v0 b0 r8 Alice>Bob"}},
        {"a death 250 ms after combat", 51, "Bob", false, 250, false,
         {"kind 4 f0 Bob", "hit 5492 v0 b0 r8 Alice>Bob"}},
        {"a down in combat", 52, "Bob", true, 0, true, {"kind 5 f0 Bob", "hit 5492 v0 b0 r9 Alice>Bob"}},
        {"a down of the foe", 52, "Boss", true, 0, true, {"kind 5 f0 Boss", "hit 5492 v0 b0 r9 Alice>Boss"}},
        {"a down out of combat", 52, "Bob", false, 0, false, {"kind 5 f0 Bob", "hit 5492 v0 b0 r9 Alice>Bob"}},
    };
    for (const life_case& c : cases) {
        SCOPED_TRACE(c.what);
        agent* a = A(c.who);
        // The flags are written in both directions because Bob stays in combat from one case to
        // the next.
        fake_agent_flags(F(c.who), c.in_combat ? CHARACTER_FLAG_IN_COMBAT : 0);
        // An exit time of 0 stands for never having left combat and must not be taken for a recent
        // exit. For 150 ms the exit time is the fake clock minus 150.
        a->combat_exit = c.left_ago_ms ? fake_clock_ms - c.left_ago_ms : 0;
        bool down = c.sub_type == 52;
        u32 field = down ? STAT_FIELD_TIMES_DOWNED : STAT_FIELD_TIMES_DIED;
        // Each count exists twice, in the field and in its fight twin STAT_FIGHT_TWIN further on,
        // and both have to move together.
        f32 before = a->stats.f[field], twin = a->stats.f[field + STAT_FIGHT_TWIN];
        u32 downs = g_combat.squad_downs, deaths = g_combat.squad_deaths;
        a->enter_time = 0;

        u64 sub = fake_object(SUB_BYTES);
        fake_put<u8>(sub, 0, c.sub_type);
        // Deaths and downs have the skill at +4 and the source at +8, unlike the other sub-types
        // of this message.
        fake_put<u32>(sub, 4, 5492);
        fake_put<u16>(sub, 8, id("Alice"));
        fake_dispatch(MSG_ID_COMBAT, MSG_FIELDS_84, payload(MSG_ID_COMBAT, c.who, 0, sub));
        EXPECT_EQ(texts(), c.events);
        f32 step = c.counts ? 1.0f : 0.0f;
        EXPECT_EQ(a->stats.f[field], before + step);
        EXPECT_EQ(a->stats.f[field + STAT_FIGHT_TWIN], twin + step);
        // The squad counters need a counted event and a squad member. The down of Boss, whom the
        // script puts in no squad, raises only its own statistics.
        u32 squad_step = c.counts && a->in_squad ? 1 : 0;
        EXPECT_EQ(g_combat.squad_downs, downs + (down ? squad_step : 0));
        EXPECT_EQ(g_combat.squad_deaths, deaths + (down ? 0 : squad_step));
        // A down stamps the enter time even when it is not counted, as in the case out of combat;
        // a death leaves it at 0.
        EXPECT_EQ(a->enter_time, down ? (u64)fake_clock_ms : 0u);
        scenario_queue_discard();
    }
}

// Used as the queue function of the thread test: it gives the event's slot straight back to the
// ring, so nobody has to drain the events of 2400 deaths.
u32 slot_release(PAPCFUNC, combat_event* e)
{
    // The slot is cleared before the release, because afterwards another thread may already be
    // filling it.
    memset(e, 0, sizeof *e);
    slot_ring_release(g_combat.area_ring, e);
    return 1;
}

// The game dispatches on more than one thread: no death is lost in the
// counters, the squad's nor the agent's statistic fields.
TEST_F(messages, deaths_dispatched_on_many_threads_are_all_counted)
{
    agent* bob = A("Bob");
    ASSERT_TRUE(bob->in_squad);
    // Deaths count only in combat or just after it; without the flag the counters would not move
    // at all.
    in_combat("Bob");
    event_set_queue(slot_release);
    const u32 threads = 6, each = 400;
    u32 deaths = g_combat.squad_deaths;
    f32 field = bob->stats.f[STAT_FIELD_TIMES_DIED], twin = bob->stats.f[STAT_FIELD_TIMES_DIED + STAT_FIGHT_TWIN];
    u64 type = fake_message_type(MSG_ID_COMBAT, MSG_FIELDS_84);
    u16 bob_id = id("Bob"), alice_id = id("Alice");
    std::vector<std::thread> pool;
    std::atomic<u32> ready{0};
    for (u32 t = 0; t < threads; t++) {
        // Each thread's own message and frame, built here: the fake world's
        // objects are made on the test's thread.
        u64 sub = fake_object(SUB_BYTES);
        fake_put<u8>(sub, 0, 51);
        fake_put<u16>(sub, 8, alice_id);
        u64 m = fake_payload(MSG_ID_COMBAT);
        fake_put<u16>(m, 2, bob_id);
        fake_put<u64>(m, 14, sub);
        hook_context c = fake_dispatch_context(type, m);
        // The context is captured by value, so each thread dispatches its own copy after this loop
        // iteration has ended. The lambda is mutable because the dispatch takes a non-const
        // pointer.
        pool.emplace_back([c, &ready, threads, each]() mutable {
            ready++;
            // Holds every thread until all six are running. Otherwise an early one could finish
            // its 400 dispatches before the next one starts, and lost updates would go unnoticed.
            while (ready.load() < threads)
                YieldProcessor();
            for (u32 i = 0; i < each; i++)
                hook_message_dispatch(&c);
        });
    }
    for (std::thread& t : pool)
        t.join();
    // The scripted queue comes back only after the joins, since until then the threads still go
    // through slot_release.
    scenario_queue_install();
    EXPECT_EQ(g_combat.squad_deaths, deaths + threads * each);
    // An exact comparison works here: the field grows by 1 for each of the 6 x 400 = 2400 deaths,
    // and an f32 holds such small whole numbers exactly.
    EXPECT_EQ(bob->stats.f[STAT_FIELD_TIMES_DIED], field + (f32)(threads * each));
    EXPECT_EQ(bob->stats.f[STAT_FIELD_TIMES_DIED + STAT_FIGHT_TWIN], twin + (f32)(threads * each));
}

TEST_F(messages, a_death_without_a_skill_takes_the_kill_skill_and_ends_the_cast)
{
    agent* bob = A("Bob");
    bob->casting = 1;
    // The skill at +4 stays 0, so the hit takes 23288. The running cast has to be ended before the
    // death itself is reported.
    u64 sub = fake_object(SUB_BYTES);
    fake_put<u8>(sub, 0, 51);
    fake_put<u16>(sub, 8, id("Alice"));
    fake_dispatch(MSG_ID_COMBAT, MSG_FIELDS_84, payload(MSG_ID_COMBAT, "Bob", 0, sub));
    EXPECT_EQ(texts(), (std::vector<std::string>{"end r9 Bob", "kind 4 f0 Bob", "hit 23288 v0 b0 r8 Alice>Bob"}));
}

TEST_F(messages, a_rally_is_flagged_for_profession_6_with_buff_5620)
{
    agent* alice = A("Alice");
    // Both rounds have profession 6, so only the buff can change the flag from f0 to f1.
    for (bool with_buff : {false, true}) {
        SCOPED_TRACE(with_buff);
        alice->stats.u[STAT_FIELD_PROFESSION] = 6;
        agent_set_buff(alice, 5620, with_buff);
        u64 sub = fake_object(SUB_BYTES);
        fake_put<u8>(sub, 0, 73);
        fake_dispatch(MSG_ID_COMBAT, MSG_FIELDS_84, payload(MSG_ID_COMBAT, "Alice", 0, sub));
        EXPECT_EQ(texts(), std::vector<std::string>{with_buff ? "kind 3 f1 Alice" : "kind 3 f0 Alice"});
        EXPECT_EQ(alice->high_health_time, (u64)fake_clock_ms);
        scenario_queue_discard();
    }
    agent_set_buff(alice, 5620, false);
}

// ---- messages 33, 35, 57, 62, 71 ----------------------------------------------------

TEST_F(messages, the_smaller_messages_decode_as_their_tables_say)
{
    struct small_case {
        const char* what;
        u32 message, fields;
        // Builds the whole payload, not just a sub-record, because message 33 keeps its fields in
        // the payload itself.
        std::function<u64(messages* t)> make;
        bool boss_casting;
        std::vector<std::string> events;
    };
    // Messages 35 and 57 hold the source as a u32 at +2 of the sub-record, and their sub-type is
    // in the payload.
    auto cc = [](u8 sub_type) {
        return [sub_type](messages* t) {
            u64 sub = fake_object(SUB_BYTES);
            fake_put<u32>(sub, 2, t->id("Alice"));
            return t->payload(MSG_ID_CONTROL, "Boss", sub_type, sub);
        };
    };
    // The skill at +0 matters for sub-type 2: 8293 becomes the stow 23285, 8276 the draw 23284,
    // and 100 produces nothing.
    auto msg35 = [](u8 sub_type, u16 game_skill) {
        return [sub_type, game_skill](messages* t) {
            u64 sub = fake_object(SUB_BYTES);
            fake_put<u16>(sub, 0, game_skill);
            fake_put<u32>(sub, 2, t->id("Alice"));
            return t->payload(MSG_ID_ACTIVATION, "Boss", sub_type, sub);
        };
    };
    // A cast stop needs three things together: the sub-type 'r' at +8, a nonzero value at +9 and a
    // cast that is running. The cases take away one at a time.
    auto msg33 = [](u8 sub_type, u64 nonzero) {
        return [sub_type, nonzero](messages* t) {
            u64 m = fake_payload(MSG_ID_CAST_STOP);
            fake_put<u16>(m, 2, t->id("Boss"));
            fake_put<u8>(m, 8, sub_type);
            fake_put<u64>(m, 9, nonzero);
            return m;
        };
    };
    // The same sub-type number means different things in different messages: 8 is a float (23296)
    // in message 35 but a water float (23298) in 57, and 9 is a knockdown in 35 but nothing in 57.
    const small_case cases[] = {
        {"33 'r' stops a cast", MSG_ID_CAST_STOP, MSG_FIELDS_33, msg33('r', 1), true, {"end r12 Boss"}},
        {"33 'r' without a cast", MSG_ID_CAST_STOP, MSG_FIELDS_33, msg33('r', 1), false, {}},
        {"33 another sub-type", MSG_ID_CAST_STOP, MSG_FIELDS_33, msg33('s', 1), true, {}},
        {"33 with +9 zero", MSG_ID_CAST_STOP, MSG_FIELDS_33, msg33('r', 0), true, {}},
        {"35/2 stow", MSG_ID_ACTIVATION, MSG_FIELDS_35, msg35(2, 8293), false, {"reset r7 Boss", "start 23285 Boss"}},
        {"35/2 draw", MSG_ID_ACTIVATION, MSG_FIELDS_35, msg35(2, 8276), false, {"reset r7 Boss", "start 23284 Boss"}},
        {"35/2 another skill", MSG_ID_ACTIVATION, MSG_FIELDS_35, msg35(2, 100), true, {}},
        {"35/8 float", MSG_ID_ACTIVATION, MSG_FIELDS_35, msg35(8, 0), true,
         {"hit 23296 v0 b0 r12 Alice>Boss", "end r11 Boss"}},
        {"35/9 knockdown", MSG_ID_ACTIVATION, MSG_FIELDS_35, msg35(9, 0), false, {"hit 23294 v0 b0 r12 Alice>Boss"}},
        {"35/5 nothing", MSG_ID_ACTIVATION, MSG_FIELDS_35, msg35(5, 0), true, {}},
        {"35 sub-type 0", MSG_ID_ACTIVATION, MSG_FIELDS_35, msg35(0, 8293), true, {}},
        {"35 no sub-record", MSG_ID_ACTIVATION, MSG_FIELDS_35,
         [](messages* t) { return t->payload(MSG_ID_ACTIVATION, "Boss", 2, 0); }, true, {}},
        {"57/8 water float", MSG_ID_CONTROL, MSG_FIELDS_57, cc(8), false, {"hit 23298 v0 b0 r12 Alice>Boss"}},
        {"57/12 knockback", MSG_ID_CONTROL, MSG_FIELDS_57, cc(12), false, {"hit 23295 v0 b0 r12 Alice>Boss"}},
        {"57/14 launch", MSG_ID_CONTROL, MSG_FIELDS_57, cc(14), false, {"hit 23297 v0 b0 r12 Alice>Boss"}},
        {"57/9 nothing", MSG_ID_CONTROL, MSG_FIELDS_57, cc(9), false, {}},
        {"32 does nothing", MSG_ID_NONE, 0, [](messages* t) { return t->payload(MSG_ID_NONE, "Boss", 0, 0); }, true,
         {}},
    };
    for (const small_case& c : cases) {
        SCOPED_TRACE(c.what);
        agent* boss = A("Boss");
        boss->casting = c.boss_casting ? 1 : 0;
        boss->cast_row = nullptr;
        fake_dispatch(c.message, c.fields, c.make(this));
        EXPECT_EQ(texts(), c.events);
        scenario_queue_discard();
    }
    EXPECT_EQ(g_core.stop_flag, 0u);
}

TEST_F(messages, message_62_counts_in_field_46_only_in_combat)
{
    agent* bob = A("Bob");
    // Field 46 is an integer count and is read through u, whereas the death and down counts are
    // read through f.
    u32 before = bob->stats.u[46];
    u64 m = fake_payload(MSG_ID_COUNTED);
    fake_put<u16>(m, 2, id("Bob"));
    fake_dispatch(MSG_ID_COUNTED, MSG_FIELDS_62, m);
    EXPECT_EQ(bob->stats.u[46], before);
    // The same payload is sent three times. The first came before this flag and adds nothing; the
    // next two add 1 each, which gives before + 2.
    in_combat("Bob");
    fake_dispatch(MSG_ID_COUNTED, MSG_FIELDS_62, m);
    fake_dispatch(MSG_ID_COUNTED, MSG_FIELDS_62, m);
    EXPECT_EQ(bob->stats.u[46], before + 2);
    EXPECT_TRUE(texts().empty());
}

TEST_F(messages, a_dodge_starts_at_367_and_ends_only_while_it_is_the_current_activation)
{
    agent* alice = A("Alice");
    auto dodge = [this](f32 v) {
        u64 m = fake_payload(MSG_ID_DODGE);
        fake_put<u16>(m, 2, id("Alice"));
        fake_put<f32>(m, 10, v);
        fake_dispatch(MSG_ID_DODGE, MSG_FIELDS_71, m);
    };
    // With a cast running, the dodge has to end it first, hence the end r6 before the start.
    alice->casting = 1;
    dodge(367.0f);
    EXPECT_EQ(texts(), (std::vector<std::string>{"end r6 Alice", "start 23275 Alice"}));
    EXPECT_EQ(alice->special_activation, 1);
    scenario_queue_discard();
    dodge(1.0f);
    EXPECT_EQ(texts(), std::vector<std::string>{"reset r5 Alice"});
    EXPECT_EQ(alice->special_activation, 0);
    scenario_queue_discard();
    dodge(1.0f);
    EXPECT_TRUE(texts().empty()) << "no dodge is running";

    // A dodge overtaken by another activation is not ended by the next value.
    dodge(367.0f);
    // Another skill's row becomes the current activation while special_activation is still 1,
    // which is the state after an overtaken dodge.
    alice->cast_row = skill_row_get(&g_combat, 5492);
    scenario_queue_discard();
    // 366.9 lies just below the start value and must not begin a new dodge. It clears
    // special_activation without a reset event, so the other activation keeps running.
    dodge(366.9f);
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(alice->special_activation, 0);
}

// ---- the activation start ------------------------------------------------------------

u32 g_timing_calls;
// Counts its calls and supplies no timing, so the skill comes out of the measurement without a
// second cast time.
u64 timing_counter(u64, u64, u64, u64)
{
    g_timing_calls++;
    return 0;
}

TEST_F(messages, an_activation_start_measures_an_unmeasured_skill_once_and_ends_at_once_without_a_cast_time)
{
    // A definition whose flag word (+88) is 0: the game's timing function
    // measures it.
    u64 definition = fake_skill_definition(5492);
    fake_put<u16>(definition, 88, 0);
    fake_content_def(5492, 60, definition);
    fake_function(GAME_ADDR_SKILL_TIMING, (const void*)timing_counter);
    g_timing_calls = 0;
    skill_row* row = skill_row_get(&g_combat, 5492);
    // Forces the row back to unmeasured, since the first start calls the timing function only in
    // that state.
    row->timing_measured = 0;
    row->second_cast_time = 0.0f;
    agent* boss = A("Boss");
    boss->casting = 1;
    // Sends sub-type 13, which has the skill as a u32 at +2 of the sub-record, where other
    // sub-types have the source. The three timing numbers are in the payload at +22, +26 and +30.
    auto start = [this](u32 a, u32 b, u32 c) {
        u64 sub = fake_object(SUB_BYTES);
        fake_put<u32>(sub, 2, 5492);
        u64 m = payload(MSG_ID_ACTIVATION, "Boss", 13, sub);
        fake_put<u32>(m, 22, a);
        fake_put<u32>(m, 26, b);
        fake_put<u32>(m, 30, c);
        fake_dispatch(MSG_ID_ACTIVATION, MSG_FIELDS_35, m);
    };
    start(1, 2, 3);
    EXPECT_GE(g_timing_calls, 1u) << "the game's timing function measured the skill";
    // The agent carries no synthetic-hit effect: no marker hit between.
    EXPECT_EQ(texts(), (std::vector<std::string>{"end r3 Boss", "start 5492 Boss", "reset r1 Boss"}))
        << "no second cast time: the activation ends at once";
    EXPECT_EQ(boss->synthetic_skill, SKILL_PROGRAM_ENEMY_CAST_B);
    scenario_queue_discard();

    // Measured now: the game's function is not called again; with a second
    // cast time the threshold is armed instead.
    row->timing_measured = 1;
    row->second_cast_time = 0.5f;
    // Set to 1 beforehand, so that the 0 checked below proves that the start armed the threshold
    // again.
    boss->threshold_hit = 1;
    u32 calls = g_timing_calls;
    start(4, 5, 6);
    EXPECT_EQ(g_timing_calls, calls);
    EXPECT_EQ(texts(), std::vector<std::string>{"start 5492 Boss"}) << "the reset ended the last one";
    EXPECT_EQ(boss->threshold_hit, 0);
    combat_event* e = scenario_queued_event(0);
    ASSERT_NE(e, nullptr);
    // The first two timing numbers share the 64-bit dst: 4 in the low half and 5 in the high half,
    // which makes 21474836484. The third goes into overstack.
    EXPECT_EQ(e->dst, 4u | (5ull << 32)) << "the start carries the message's timing";
    EXPECT_EQ(e->overstack, 6u);
}

// ---- the layout check ----------------------------------------------------------------

TEST_F(messages, a_wrong_layout_is_reported_once_per_handler_and_later_ones_are_ignored)
{
    struct layout_case {
        // The field count the handler accepts. The log shows it in hex: message 33 expects 17,
        // which is 0x11, and the test sends 18, which is 0x12.
        u32 message, expected;
        u32* flag;
        const char* debug_line;
        const char* channel_line;
    };
    core_hooks* h = &g_core.hooks;
    const layout_case cases[] = {
        {33, 17, &h->layout_reported_33, ": error: data mismatch (0x21)\n",
         "<c=#FF6060>error</c>: data mismatch (0x21), expected 0x11 but got 0x12"},
        {35, 38, &h->layout_reported_35, ": error: data mismatch (0x23)\n",
         "<c=#FF6060>error</c>: data mismatch (0x23), expected 0x26 but got 0x27"},
        {57, 62, &h->layout_reported_57, ": error: data mismatch (0x39)\n",
         "<c=#FF6060>error</c>: data mismatch (0x39), expected 0x3e but got 0x3f"},
        {62, 30, &h->layout_reported_62, ": error: data mismatch (0x3e)\n",
         "<c=#FF6060>error</c>: data mismatch (0x3e), expected 0x1e but got 0x1f"},
        {71, 14, &h->layout_reported_71, ": error: data mismatch (0x47)\n",
         "<c=#FF6060>error</c>: data mismatch (0x47), expected 0xe but got 0xf"},
        {84, 22, &h->layout_reported_84, ": error: data mismatch (0x54)\n",
         "<c=#FF6060>error</c>: data mismatch (0x54), expected 0x16 but got 0x17"},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.message);
        log_capture capture;
        fake_log_mark();
        g_core.stop_flag = 0;
        // Cleared for each case because the six handlers share this field, while each has its own
        // reported flag.
        h->data_mismatch = 0;
        in_combat("Boss");
        // A message that produces something with the right layout.
        u64 m = 0;
        u64 sub = fake_object(SUB_BYTES);
        fake_put<u16>(sub, 1, id("Alice"));
        fake_put<u32>(sub, 2, id("Alice"));
        switch (c.message) {
        case 33:
            m = fake_payload(c.message);
            fake_put<u16>(m, 2, id("Boss"));
            fake_put<u8>(m, 8, 'r');
            fake_put<u64>(m, 9, 1);
            break;
        case 71:
            m = fake_payload(c.message);
            fake_put<u16>(m, 2, id("Boss"));
            fake_put<f32>(m, 10, 367.0f);
            break;
        case 84:
            fake_put<u8>(sub, 0, 50);
            // The id is written again because the u32 stored at +2 above has overwritten its upper
            // byte.
            fake_put<u16>(sub, 1, id("Alice"));
            fake_put<u32>(sub, 11, 10);
            m = payload(c.message, "Boss", 0, sub);
            break;
        // Sub-type 8 of message 35 and 12 of message 57 each produce a hit. Message 62 also takes
        // this branch and needs only the agent id.
        default: m = payload(c.message, "Boss", c.message == 35 ? 8 : 12, sub); break;
        }
        // Message 33 produces an event only while a cast is running; without this its final check
        // would find an empty queue.
        A("Boss")->casting = 1;
        fake_dispatch(c.message, c.expected + 1, m);
        EXPECT_EQ(*c.flag, 1u);
        EXPECT_EQ(h->data_mismatch, 1u);
        EXPECT_EQ(g_core.stop_flag, 1u);
        EXPECT_EQ(fake_log_lines(LOG_CHANNEL_ERRORS), std::vector<std::string>{c.channel_line});
        std::string text = capture.text();
        EXPECT_NE(text.find(c.debug_line), std::string::npos) << text;
        EXPECT_TRUE(texts().empty()) << "not decoded";

        // Silent from now on, for every wrong count; the right one decodes.
        g_core.stop_flag = 0;
        // Two other wrong counts, one of them 0, show that the flag silences the handler for wrong
        // layouts in general and not just for the first count seen.
        fake_dispatch(c.message, c.expected + 2, m);
        fake_dispatch(c.message, 0, m);
        EXPECT_EQ(fake_log_lines(LOG_CHANNEL_ERRORS).size(), 1u);
        EXPECT_EQ(g_core.stop_flag, 0u);
        EXPECT_TRUE(texts().empty());
        fake_dispatch(c.message, c.expected, m);
        EXPECT_EQ(fake_log_lines(LOG_CHANNEL_ERRORS).size(), 1u);
        // Message 62 only raises a statistic and never queues an event, so an empty queue proves
        // nothing for it.
        if (c.message != 62) {
            EXPECT_FALSE(texts().empty()) << "the layout that fits is decoded";
        }
        scenario_queue_discard();
    }
}

TEST_F(messages, a_wrong_layout_met_on_many_threads_at_once_is_reported_once)
{
    fake_log_mark();
    u64 type = fake_message_type(MSG_ID_CAST_STOP, MSG_FIELDS_33 + 1);
    const u32 threads = 8;
    std::vector<hook_context> contexts;
    // The contexts are all made here before a thread starts, so the vector no longer grows while
    // the threads read from it.
    for (u32 t = 0; t < threads; t++)
        contexts.push_back(fake_dispatch_context(type, fake_payload(MSG_ID_CAST_STOP)));
    std::atomic<u32> ready{0};
    std::vector<std::thread> pool;
    // The index is captured by value because the loop changes it while threads start. The rest is
    // captured by reference and stays alive until the joins.
    for (u32 t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            ready++;
            while (ready.load() < threads)
                YieldProcessor();
            for (u32 i = 0; i < 50; i++) {
                // Each dispatch gets a fresh copy, so nothing the call changes in the context
                // carries over to the next round.
                hook_context c = contexts[t];
                hook_message_dispatch(&c);
            }
        });
    for (std::thread& t : pool)
        t.join();
    // 8 x 50 = 400 wrong messages may give only one line, so testing and setting the flag has to
    // be a single atomic step.
    EXPECT_EQ(fake_log_lines(LOG_CHANNEL_ERRORS).size(), 1u);
    EXPECT_EQ(g_core.hooks.layout_reported_33, 1u);
}

TEST(message_amounts, f32_amounts_times_the_scale_are_cut_and_clamped_into_i32)
{
    struct amount_case {
        f32 value, scale;
        i32 expected;
    };
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    // The product is cut toward zero and then limited. In the last case 2.2e6 would fit an i32,
    // but times 1000 it is 2.2e9, so the limit has to apply after the scaling.
    const amount_case cases[] = {
        {0.25f, 1000.0f, 250},  {1.9f, 1.0f, 1},          {-1.9f, 1.0f, -1},          {nan, 1000.0f, 0},
        {inf, 1.0f, INT32_MAX}, {-inf, 1.0f, INT32_MIN}, {3e9f, 1.0f, INT32_MAX},     {-3e9f, 1.0f, INT32_MIN},
        {2.2e6f, 1000.0f, INT32_MAX},
    };
    for (const amount_case& c : cases)
        EXPECT_EQ(msg_amount(c.value, c.scale), c.expected) << c.value << " x " << c.scale;
}

} // namespace
