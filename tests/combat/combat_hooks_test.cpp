// The hook handlers of the combat sites, called as their stubs call them:
// with a made-up hook_context of the site's registers, the message this
// thread dispatched (through the dispatch site), and game objects of the
// fake world. What they did is read back as the queued events and the
// fields of the core object and the records.
#include "combat/combat_hooks.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/msg_handlers.h"
#include "combat/program_skills.h"
#include "fake_game/fake_agents.h"
#include "host/hook_handlers.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/message_log.h"
#include "support/fake_messages.h"
#include "support/log_capture.h"
#include "support/scripted_world.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Alice is the own player, Bob is in her squad and Boss is the hostile agent. The effects built
// below carry skill 740, so a row can name 5492 where it must show that a number came from
// elsewhere.
const char* world_script = R"(
map pve
skill 5492 plain Fireball
skill 740 boon Might
player Alice self squad 1 profession 6
player Bob squad 1 profession 4
npc Boss species 15438 mark 1 hostile health 500000 called Vale Guardian
)";

// Both sizes leave room past the last field written: the list is filled up to byte 184, the effect
// up to byte 78.
#define EFFECT_LIST_BYTES 256
#define EFFECT_BYTES 128

struct hooks : scripted_world {
    void SetUp() override
    {
        // The base fixture has to be up before the script is built on it, and in TearDown it goes
        // last.
        scripted_world::SetUp();
        build(world_script);
        fake_effect_owner_valid_for(FAKE_OWNER_ALWAYS);
        g_core.stop_flag = 0;
    }
    void TearDown() override
    {
        // These settings live in the global g_core and g_combat, so a value left behind would
        // change what the next test sees.
        g_core.stop_flag = 0;
        g_core.settings.no_obl_alltext = 0;
        g_core.settings.no_obl_combattext = 0;
        g_core.settings.reset_on_mapchange = 0;
        g_combat.map_simoff = 0;
        scripted_world::TearDown();
    }
    u16 id(const char* name) { return F(name)->id; }
    // Reading the texts leaves the events queued. Tests can look at scenario_queued_event
    // afterwards, and must call scenario_queue_discard before the next step.
    std::vector<std::string> texts() { return fake_queued_texts(script, run); }
    // The agent's effect list with one effect; returns the list.
    u64 effect_list(const char* name, u64* effect_out)
    {
        fake_agent* f = F(name);
        u64 list = fake_object(EFFECT_LIST_BYTES);
        // The list names its owner at +176, which is how a handler given only the list and an
        // effect finds the agent for the event.
        fake_put<u64>(list, 176, f->game_agent);
        u64 e = fake_object(EFFECT_BYTES);
        fake_put<u32>(e, 8, 740);
        fake_put<u32>(e, 24, 3);
        fake_put<u64>(e, 40, F("Alice")->game_agent);
        // The base for the extension row: 7000 in the register less this 5000 gives the queued
        // 2000.
        fake_put<u32>(e, 64, 5000);
        fake_put<u16>(e, 76, 1);
        *effect_out = e;
        return list;
    }
};

// ---- the table of rows -----------------------------------------------------------

struct row_case {
    const char* what;
    // Called directly with the made-up context, as a stub would call it.
    hook_handler handler;
    // Makes the site's registers (and the message it dispatched first, when
    // there is one).
    std::function<hook_context(hooks* t)> make;
    // The complete queue after the handler ran, in order; an empty list demands that nothing was
    // queued.
    std::vector<std::string> events;
    std::function<void(hooks* t)> check; // the core or record fields, or null
};

// The message of the site: dispatched through the dispatch site first, as
// the game does, under an id without a handler.
u64 current(u32 id)
{
    // The message is filled in after this returns, which works because the handler reads the
    // payload through its pointer only later.
    u64 m = fake_payload(id);
    fake_dispatch(id, 1, m);
    return m;
}

TEST_F(hooks, each_row_turns_its_registers_and_message_into_producer_calls_or_core_fields)
{
    // A row builds its context, runs one handler on it and compares the queue and, where a check
    // is given, stored fields. Rows are independent because the queue is emptied after each one.
    const row_case cases[] = {
        {"3 the game tick", hook_game_tick,
         [](hooks*) {
             hook_context c = {};
             // Only the low 32 bits are the tick: 0xABCD00001234 has to come out as 0x1234.
             c.r9 = 0xABCD00001234ull;
             return c;
         },
         {}, [](hooks*) { EXPECT_EQ(core_game_tick(&g_core), 0x1234u); }},
        {"5 a buff applied", hook_buff_apply,
         [](hooks* t) {
             // The receiver is at +2 and the source at +6, so the text reads Alice>Bob. The fields
             // are packed, which is why many offsets are not multiples of the field size.
             u64 m = current(0x201);
             fake_put<u16>(m, 2, t->id("Bob"));
             fake_put<u16>(m, 6, t->id("Alice"));
             fake_put<u32>(m, 10, 740);
             fake_put<u32>(m, 14, 9);
             fake_put<u32>(m, 18, 6000);
             fake_put<u16>(m, 23, 1);
             return hook_context{};
         },
         {"buff 740 v6000 Alice>Bob"}, nullptr},
        {"6 a stack active", hook_effect_stack_active,
         [](hooks* t) {
             hook_context c = {};
             // The list comes in rdi and the effect in rsi; the next two rows take the effect from
             // rdx and rbx, because the sites differ in their registers.
             c.rdi = t->effect_list("Bob", &c.rsi);
             return c;
         },
         {"kind 27 Bob"}, nullptr},
        {"7 a stack reset", hook_effect_stack_reset,
         [](hooks* t) {
             hook_context c = {};
             c.rdi = t->effect_list("Bob", &c.rdx);
             // The low half, 0xBB8, is 3000. The upper half is filled with ones so that a handler
             // using the full register would be noticed.
             c.rsi = 0xFFFFFFFF00000BB8ull;
             return c;
         },
         {"kind 28 Bob"},
         [](hooks*) { EXPECT_EQ(scenario_queued_event(0)->value, 3000) << "the low 32 bits of rsi"; }},
        {"8 a buff extended", hook_buff_extend,
         [](hooks* t) {
             hook_context c = {};
             c.rdi = t->effect_list("Bob", &c.rbx);
             c.rsi = 7000;
             return c;
         },
         {"buff 740 v2000 0>Bob"}, nullptr},
        {"9 a buff removed", hook_buff_remove,
         [](hooks* t) {
             // Same layout as an applied buff, but the agent at +2 now comes first in the event:
             // Bob, who loses the buff, then Alice.
             u64 m = current(0x202);
             fake_put<u16>(m, 2, t->id("Bob"));
             fake_put<u16>(m, 6, t->id("Alice"));
             fake_put<u32>(m, 10, 740);
             return hook_context{};
         },
         {"remove 740 t1 Bob>Alice"}, nullptr},
        {"10 one stack removed", hook_buff_remove_single,
         [](hooks* t) {
             u64 m = current(0x202);
             fake_put<u16>(m, 2, t->id("Bob"));
             fake_put<u16>(m, 6, t->id("Alice"));
             // The message says 5492 while the effect in rdx says 740. The event must carry 740,
             // so the skill is taken from the effect.
             fake_put<u32>(m, 10, 5492);
             hook_context c = {};
             t->effect_list("Bob", &c.rdx);
             return c;
         },
         {"remove 740 t2 Bob>Alice"}, nullptr},
        {"10 without the effect", hook_buff_remove_single,
         [](hooks* t) {
             u64 m = current(0x202);
             fake_put<u16>(m, 2, t->id("Bob"));
             // A current message is not enough here: with rdx at 0 no event may be queued.
             return hook_context{};
         },
         {}, nullptr},
        {"13 a placed effect", hook_placed_effect,
         [](hooks* t) {
             u64 m = current(0x306);
             fake_put<u32>(m, 2, 321);
             fake_put<u16>(m, 7, t->id("Alice"));
             fake_put<u32>(m, 9, 11);
             fake_put<u32>(m, 13, 12);
             u64 heading = fake_object(8);
             fake_put<f32>(heading, 0, 0.5f);
             // The message holds the address of the heading at +25, not the float itself, while
             // the position at +41 is stored in place.
             fake_put<u64>(m, 25, heading);
             fake_put<u64>(m, 33, 0);
             fake_put<f32>(m, 41, 10.0f);
             fake_put<f32>(m, 45, 20.0f);
             fake_put<f32>(m, 49, 30.0f);
             fake_put<u8>(m, 53, 1);
             return hook_context{};
         },
         {"kind 51 e321 11 12 Alice>-"},
         [](hooks*) {
             const combat_event* e = scenario_queued_event(0);
             f32 where[3];
             // The position starts at byte 24 of the event; copying the bytes avoids reading the
             // event through a float pointer.
             memcpy(where, (const u8*)e + 24, sizeof where);
             EXPECT_EQ(where[0], 10.0f);
             EXPECT_EQ(where[1], 20.0f);
             EXPECT_EQ(where[2], 30.0f);
             EXPECT_EQ(e->flank, 1) << "the flag at +53";
         }},
        {"14 the second placed effect", hook_placed_effect2,
         [](hooks*) {
             u64 m = current(0x300);
             fake_put<u32>(m, 2, 77);
             // The byte at +6 comes out ahead of the number at +2 in the text, 5 before 77, and
             // the event has effect 0 and no agents.
             fake_put<u8>(m, 6, 5);
             return hook_context{};
         },
         {"kind 51 e0 5 77 ->-"}, nullptr},
        {"16 a team change", hook_team_change,
         [](hooks* t) {
             u64 m = current(0x301);
             fake_put<u16>(m, 2, t->id("Boss"));
             // The new team travels in dst, which for this event is a plain number and not an
             // agent.
             fake_put<u16>(m, 10, 705);
             return hook_context{};
         },
         {"kind 22 Boss"}, [](hooks*) { EXPECT_EQ(scenario_queued_event(0)->dst, 705u); }},
        {"17 the header value", hook_capture_header_value,
         [](hooks*) {
             hook_context c = {};
             c.r14 = 0x1122334455ull;
             return c;
         },
         {}, [](hooks*) { EXPECT_EQ(g_core.hooks.captured_header_value, 0x1122334455ull); }},
        {"18 the timing object", hook_capture_timing_object,
         [](hooks*) {
             hook_context c = {};
             c.rax = 0x778899ull;
             return c;
         },
         {}, [](hooks*) { EXPECT_EQ(g_core.hooks.captured_timing_object, 0x778899ull); }},
        {"20 the map level", hook_map_level,
         [](hooks*) {
             u64 m = current(0x302);
             // The level goes straight to the clock fields, so the row expects no event.
             fake_put<u32>(m, 2, 80);
             return hook_context{};
         },
         {}, [](hooks*) { EXPECT_EQ(g_core.clock.map_level, 80u); }},
        {"23 the second dispatch", hook_message_dispatch2,
         [](hooks*) {
             hook_context c = {};
             // This site gets its message in a register, so nothing is dispatched beforehand. The
             // values of rdx and rsp are kept as they are.
             c.rsi = fake_payload(0x55);
             c.rdx = 0x44;
             c.rsp = 0x33;
             return c;
         },
         {},
         [](hooks*) {
             EXPECT_NE(g_core.hooks.dispatch2_message, 0u);
             EXPECT_EQ(g_core.hooks.dispatch2_rdx, 0x44u);
             EXPECT_EQ(g_core.hooks.dispatch2_rsp, 0x33u);
         }},
        {"24 the UI state", hook_capture_ui_mode,
         [](hooks*) {
             hook_context c = {};
             c.rdx = 11;
             return c;
         },
         {}, [](hooks*) { EXPECT_EQ(g_core.hooks.game_ui_state, 11u); }},
        {"25 the server time", hook_server_time,
         [](hooks*) {
             u64 m = current(0x303);
             fake_put<u32>(m, 2, 800000000);
             return hook_context{};
         },
         {},
         [](hooks*) {
             core_clock* k = &g_core.clock;
             EXPECT_EQ(k->server_seconds, 800000000u);
             // The arrival is stamped from the fake millisecond clock, while the offset below is
             // measured against the system time.
             EXPECT_EQ(k->server_time_arrival, (u64)fake_clock_ms);
             u32 expected = (u32)((u64)time(nullptr) - 800000000u - 978307200u);
             // Adding 2 to an unsigned difference accepts -2 to +2 seconds in one comparison: -2
             // becomes 0 and +2 becomes 4, but -3 wraps to a huge number. The slack covers a
             // second passing between the handler and this line.
             EXPECT_LE(k->server_clock_offset - expected + 2u, 4u) << "unix time - seconds - 978307200";
         }},
        {"29 kind 17", hook_kind17,
         [](hooks*) {
             u64 m = current(0x304);
             u64 value = fake_object(8);
             fake_put<u32>(value, 0, 4242);
             // The number for dst sits behind a pointer at +30, whereas the 17 at +6 is read from
             // the message itself and becomes the value.
             fake_put<u64>(m, 30, value);
             fake_put<u16>(m, 6, 17);
             return hook_context{};
         },
         {"kind 17 0"},
         [](hooks*) {
             EXPECT_EQ(scenario_queued_event(0)->dst, 4242u);
             EXPECT_EQ(scenario_queued_event(0)->value, 17);
         }},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.what);
        hook_context context = c.make(this);
        // A copy taken before the call, to prove that the handler wrote to none of the registers.
        hook_context before = context;
        c.handler(&context);
        EXPECT_EQ(memcmp(&context, &before, sizeof context), 0) << "the registers are the game's";
        EXPECT_EQ(texts(), c.events);
        if (c.check)
            c.check(this);
        // Comes after the check, which still reads the queued events, and before the next row,
        // which expects only its own.
        scenario_queue_discard();
    }
}

TEST_F(hooks, the_message_readers_do_nothing_while_no_message_is_dispatched)
{
    // Dispatching a null payload clears this thread's current message, as the assertion below
    // confirms before any handler runs.
    fake_dispatch(0x201, 1, 0);
    ASSERT_EQ(game_message_current(), 0u);
    // A recognisable level: if hook_map_level stored anything, the 5 would be gone.
    g_core.clock.map_level = 5;
    hook_handler handlers[] = {hook_buff_apply,    hook_buff_remove,  hook_buff_remove_single, hook_placed_effect,
                               hook_placed_effect2, hook_species_special, hook_team_change,    hook_map_level,
                               hook_server_time,    hook_kind17,        hook_map_data};
    for (hook_handler h : handlers) {
        hook_context c = {};
        // With rdx at 0 hook_buff_remove_single would have nothing to do anyway. A non-zero value
        // makes the absent message the reason it stays quiet.
        c.rdx = 1;
        h(&c);
    }
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(g_core.clock.map_level, 5u);
}

TEST_F(hooks, the_current_message_is_each_threads_own)
{
    u64 mine = fake_payload(0x201);
    fake_dispatch(0x201, 1, mine);
    u64 theirs = fake_payload(0x202);
    // The starting values are the opposite of what is expected, so a result can pass only if the
    // thread really wrote it.
    u64 seen_there = 1, seen_there_after = 0;
    std::thread other([&] {
        seen_there = game_message_current();
        fake_dispatch(0x202, 1, theirs);
        seen_there_after = game_message_current();
    });
    // The checks wait for the join, so the captured variables are read only after the thread has
    // finished writing them.
    other.join();
    EXPECT_EQ(seen_there, 0u) << "a thread that dispatched nothing has no message";
    EXPECT_EQ(seen_there_after, theirs);
    EXPECT_EQ(game_message_current(), mine) << "the other thread's dispatch left this one's message";
}

// ---- dispatch ------------------------------------------------------------------------

u32 g_handled;
// The handler table holds plain functions that cannot capture anything, so what they saw is kept
// in globals.
u64 g_handled_payload;
void counting_handler(u64 payload)
{
    g_handled++;
    g_handled_payload = payload;
}

TEST_F(hooks, the_dispatch_reads_id_and_payload_through_the_type_chain_and_counts_every_message)
{
    // The entry for id 77 is borrowed and put back at the end. The test uses EXPECT and not
    // ASSERT, so a failed check does not skip the restore.
    msg_handler_fn saved = g_combat.msg_handlers[77];
    g_combat.msg_handlers[77] = counting_handler;
    g_handled = 0;
    u8 count = g_combat.message_count;
    u64 type = fake_message_type(77, 9);
    u64 m = fake_payload(77);
    hook_context c = fake_dispatch_context(type, m);
    hook_message_dispatch(&c);
    EXPECT_EQ(g_handled, 1u);
    EXPECT_EQ(g_handled_payload, m);
    // The cast matters: count + 1 is computed as an int, and a count of 255 would otherwise be
    // compared with 256 instead of 0.
    EXPECT_EQ(g_combat.message_count, (u8)(count + 1));
    EXPECT_EQ(game_message_type_current(), type);
    EXPECT_EQ(g_core.hooks.current_message, m);
    EXPECT_EQ(game_message_field_count(type), 9u);

    // An id without a handler is still counted; a null payload is not.
    u64 other = fake_payload(78);
    hook_context c2 = fake_dispatch_context(fake_message_type(78, 9), other);
    hook_message_dispatch(&c2);
    EXPECT_EQ(g_combat.message_count, (u8)(count + 2));
    // A null payload keeps a valid type here, so the payload alone decides: no count, no handler
    // call, and the current message becomes 0.
    hook_context none = fake_dispatch_context(type, 0);
    hook_message_dispatch(&none);
    EXPECT_EQ(g_combat.message_count, (u8)(count + 2));
    EXPECT_EQ(game_message_current(), 0u);
    EXPECT_EQ(g_handled, 1u);

    // The counter wraps at 8 bits.
    g_combat.message_count = 255;
    // The count goes from 255 to 0, and the handler runs a second time, which the check of
    // g_handled further down relies on.
    hook_message_dispatch(&c);
    EXPECT_EQ(g_combat.message_count, 0);

    // A type chain that cannot be read gives id 0 and count 0: no handler.
    hook_context broken = fake_dispatch_context(fake_object_straddling(72, 8), m);
    // The payload is valid and only the type is unreadable, so handler 77 must not run although
    // the message is the one it received before.
    hook_message_dispatch(&broken);
    EXPECT_EQ(g_handled, 2u) << "only the wrapped one above";
    EXPECT_EQ(game_message_id(fake_object_straddling(72, 8)), 0u);
    g_combat.msg_handlers[77] = saved;
}

// ---- target -----------------------------------------------------------------------------

u32 g_notices;
u64 g_notice_serial;
// Takes the place of the extension output and records how often it was called and with which
// serial.
void notice_counter(u64 serial)
{
    g_notices++;
    g_notice_serial = serial;
}

TEST_F(hooks, a_target_change_selects_an_attack_targets_master_and_notices_once_per_serial)
{
    auto saved_output = g_combat.outputs.extension_queue_target_change;
    g_combat.outputs.extension_queue_target_change = notice_counter;
    // Notices go out only while this is non-zero; the end of the test sets it to 0 and sees the
    // target change without one.
    g_core.extensions.ext_combat_callbacks = 1;
    g_notices = 0;
    fake_agent* part = fake_agent_make(900, 11);
    agent* target = fake_agent_add(part);
    // A failed lookup yields the shared null_agent and not a null pointer. Stopping here keeps the
    // master below from being written into that shared record.
    ASSERT_NE(target, g_combat.null_agent);
    agent* boss = A("Boss");
    // Linked by hand, so that selecting the part has to lead to Boss.
    target->master = boss;

    hook_context c = {};
    c.rax = part->game_agent;
    hook_target_changed(&c);
    EXPECT_EQ(g_combat.target_slot0, boss) << "the attack target's master";
    EXPECT_EQ(g_combat.target_slot1, boss);
    EXPECT_EQ(g_combat.fallback_target_id, boss->serial);
    EXPECT_EQ(g_notices, 1u);
    EXPECT_EQ(g_notice_serial, boss->serial);

    // Boss is already selected through its part, so picking it directly resolves to the same
    // serial and the count stays at 1.
    c.rax = F("Boss")->game_agent;
    hook_target_changed(&c);
    EXPECT_EQ(g_notices, 1u) << "the same agent again: no notice";

    c.rax = F("Bob")->game_agent;
    hook_target_changed(&c);
    EXPECT_EQ(g_notices, 2u);
    EXPECT_EQ(g_combat.target_slot0, A("Bob"));

    // An attack target whose master is gone stays itself.
    fake_agent_gone(F("Boss"));
    c.rax = part->game_agent;
    hook_target_changed(&c);
    // With Boss gone the part itself is selected. Its serial differs from Bob's, the one reported
    // last, so this counts as the third notice.
    EXPECT_EQ(g_combat.target_slot0, target);
    EXPECT_EQ(g_notices, 3u);

    // An unknown object changes nothing; without a combat callback no notice.
    c.rax = fake_object(64);
    hook_target_changed(&c);
    EXPECT_EQ(g_combat.target_slot0, target);
    g_core.extensions.ext_combat_callbacks = 0;
    c.rax = F("Bob")->game_agent;
    hook_target_changed(&c);
    EXPECT_EQ(g_notices, 3u);
    EXPECT_EQ(g_combat.target_slot0, A("Bob"));
    target->master = nullptr;
    g_combat.outputs.extension_queue_target_change = saved_output;
}

// ---- combat state -----------------------------------------------------------------------

TEST_F(hooks, combat_state_follows_the_character_and_the_own_agent_is_mirrored_on_the_local_agent)
{
    // The site runs before the game turns its own in-combat flag: an enter
    // finds it clear, an exit still set.
    struct state_case {
        const char* who;
        // Any set bit in the full register means entering: the third row has only bit 32 set, so
        // its low half is 0, and a handler that cut it to 32 bits would report an exit.
        u64 rdx;
        u8 flag_before;
        const char* event; // the last queued event
        u8 in_combat;
        // True for the own character only. It decides both whether the own-agent flag is set and
        // whether the local agent must follow.
        bool mirrored;
    };
    const state_case cases[] = {
        {"Bob", 1, 0, "kind 1 Bob", 1, false},
        {"Bob", 0, CHARACTER_FLAG_IN_COMBAT, "kind 2 Bob", 0, false},
        {"Alice", 0x100000000ull, 0, "kind 1 Alice", 1, true},
        {"Alice", 0, CHARACTER_FLAG_IN_COMBAT, "kind 2 Alice", 0, true},
    };
    // The local agent is a second record for the same game agent as Alice, so a change to her has
    // to be written in two places.
    agent* local = g_combat.local_agent;
    ASSERT_EQ(self_agent(&g_combat), A("Alice"));
    ASSERT_EQ(local->game_agent, A("Alice")->game_agent) << "the local agent mirrors the own one";
    for (const state_case& s : cases) {
        SCOPED_TRACE(testing::Message() << s.who << " " << s.rdx);
        // The own character keeps its own-agent flag.
        fake_agent_flags(F(s.who), s.flag_before | (s.mirrored ? CHARACTER_FLAG_OWN : 0));
        // For Bob's rows the local agent must keep this value, whatever it was.
        u8 local_before = local->in_combat;
        // Moves the clock so that a time stamped in an earlier row cannot pass for this one.
        fake_clock_ms += 10;
        hook_context c = {};
        c.rcx = F(s.who)->character;
        c.rdx = s.rdx;
        hook_combat_state(&c);
        std::vector<std::string> t = texts();
        ASSERT_FALSE(t.empty());
        // Only the last text is fixed, since other events may come before it; the loop below still
        // examines each line.
        EXPECT_EQ(t.back(), s.event);
        EXPECT_EQ(A(s.who)->in_combat, s.in_combat);
        EXPECT_EQ(local->in_combat, s.mirrored ? s.in_combat : local_before);
        if (s.mirrored) {
            // Entering stamps enter_time and leaving stamps combat_exit.
            EXPECT_EQ(s.in_combat ? local->enter_time : local->combat_exit, (u64)fake_clock_ms);
        }
        for (const std::string& line : t)
            EXPECT_EQ(line.find("local"), std::string::npos) << "the local agent queues no kind 1 or 2";
        // Taking the lock succeeds only if the handler released it; it is given back at once for
        // the next row.
        EXPECT_TRUE(agent_lock(A(s.who))) << "the lock was left";
        agent_unlock(A(s.who));
        scenario_queue_discard();
    }
    // An unknown character: nothing.
    hook_context c = {};
    c.rcx = fake_object(256);
    c.rdx = 1;
    hook_combat_state(&c);
    EXPECT_TRUE(texts().empty());
}

// ---- markers ----------------------------------------------------------------------------

TEST_F(hooks, markers_are_reported_when_they_change_between_frames)
{
    agent* bob = A("Bob");
    // Builds a marker object for Bob: it has his id at +16 and a pointer at +48 to a definition
    // with the marker id at +20 and the tag at +62.
    auto marker = [this](u32 marker_id, u16 tag) {
        u64 definition = fake_object(96);
        fake_put<u32>(definition, 20, marker_id);
        fake_put<u16>(definition, 62, tag);
        u64 m = fake_object(96);
        fake_put<u32>(m, 16, id("Bob"));
        fake_put<u64>(m, 48, definition);
        return m;
    };
    // The ids 5 and 7 add up to 12, so the sum tells both markers apart from either one alone.
    u64 a = marker(5, 0), b = marker(7, 0);
    // Runs the handler for one marker in the current frame; only changing frame_counter starts a
    // new frame.
    auto pass = [](u64 object) {
        hook_context c = {};
        c.rcx = object;
        hook_agent_marker(&c);
    };
    g_core.clock.frame_counter = 100;
    pass(a);
    // The first marker of a frame compares the two earlier sums (a new
    // record starts with the previous one unknown): a report without a
    // marker, then the marker.
    EXPECT_EQ(texts().size(), 2u);
    scenario_queue_discard();
    pass(b);
    EXPECT_EQ(texts(), std::vector<std::string>{"kind 37 Bob"}) << "the second of the frame only adds, and reports";
    EXPECT_EQ(scenario_queued_event(0)->value, 7);
    EXPECT_EQ(bob->marker_sum, 12u);
    scenario_queue_discard();

    // Next frame, the same two: the sums of frames 100 and 99 differed, so
    // the first marker reports again; then frame 102 with the same markers
    // is quiet.
    g_core.clock.frame_counter = 101;
    pass(a);
    pass(b);
    // Three events: the first marker gives the report without a marker and then its own, the
    // second gives just its own.
    EXPECT_EQ(texts().size(), 3u);
    scenario_queue_discard();
    g_core.clock.frame_counter = 102;
    pass(a);
    pass(b);
    EXPECT_TRUE(texts().empty()) << "unchanged: no report";
    EXPECT_EQ(bob->marker_sum_prev, 12u);

    // One marker goes: frame 103 sums 5 and is quiet (it compares 102 and
    // 101); frame 104 finds 5 against 12 and reports without, then with.
    g_core.clock.frame_counter = 103;
    pass(a);
    EXPECT_TRUE(texts().empty());
    g_core.clock.frame_counter = 104;
    pass(a);
    // Taken before the queue is examined by index, so a wrong number of events stops the test
    // instead of reading past them.
    std::vector<std::string> t = texts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(scenario_queued_event(0)->value, 0) << "the report without a marker";
    EXPECT_EQ(scenario_queued_event(1)->value, 5);
    scenario_queue_discard();

    // A squad member's commander marker makes it the tag agent.
    g_combat.tag_agent = nullptr;
    // Frames 103 and 104 both summed to 5, so nothing has changed between them, yet the tag must
    // still be picked up.
    g_core.clock.frame_counter = 105;
    pass(marker(9, 1));
    EXPECT_EQ(g_combat.tag_agent, bob);
}

// ---- combat text ------------------------------------------------------------------------

TEST_F(hooks, combat_text_is_hidden_by_its_settings_and_never_with_the_simulation_off)
{
    struct text_case {
        u32 all, combat, simoff, kind;
        bool hidden;
    };
    // Kind 60 is hidden by either setting and kind 61 only by the one for all text. In the last
    // two rows map_simoff overrides both settings, so the text stays.
    const text_case cases[] = {
        {0, 0, 0, 60, false}, {0, 1, 0, 60, true}, {0, 1, 0, 61, false}, {1, 0, 0, 61, true},
        {1, 1, 0, 60, true},  {1, 1, 1, 60, false}, {0, 1, 1, 60, false},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "all " << c.all << " combat " << c.combat << " simoff " << c.simoff
                                        << " kind " << c.kind);
        g_core.settings.no_obl_alltext = c.all;
        g_core.settings.no_obl_combattext = c.combat;
        g_combat.map_simoff = (u16)c.simoff;
        // The kind is not in the text object but in a record it points to at +72.
        u64 record = fake_object(40);
        fake_put<u32>(record, 16, c.kind);
        u64 text = fake_object(96);
        fake_put<u64>(text, 72, record);
        // Starts at 3 so that an untouched text can be told from a hidden one, whose field becomes
        // 0xFFFF.
        fake_put<u16>(text, 44, 3);
        hook_context h = {};
        h.rdx = text;
        hook_combat_text(&h);
        EXPECT_EQ(fake_take<u16>(text, 44), c.hidden ? 0xFFFF : 3);
    }
    // A text object that ends before +44 is written through a guard.
    g_core.settings.no_obl_alltext = 1;
    g_combat.map_simoff = 0;
    hook_context h = {};
    // The field at +44 cannot be written in this object, and the test passes simply by getting
    // past the call.
    h.rdx = fake_object_straddling(44, 2);
    hook_combat_text(&h);
    SUCCEED() << "no fault escaped";
}

// ---- map data -------------------------------------------------------------------------

TEST_F(hooks, map_data_takes_the_id_only_on_a_match_and_a_wrong_layout_is_reported_once)
{
    u32* current = (u32*)fake_object(8);
    *current = 0xC0000000u | 1155;
    // Sends a map message with a chosen number of fields and map id, then runs the handler with
    // rbx pointing at the current id.
    auto map_message = [&](u32 fields, u32 map) {
        u64 m = fake_payload(0x400);
        fake_put<u32>(m, 6, map);
        fake_put<u16>(m, 10, 21);
        fake_put<u16>(m, 12, 22);
        fake_dispatch(0x400, fields, m);
        hook_context c = {};
        c.rbx = (u64)current;
        hook_map_data(&c);
    };
    log_capture capture;
    fake_log_mark();
    g_core.clock.map_id = 1;
    core_set_game_tick(&g_core, 500);
    // The ids differ in the top bit, 0xC0000000 against 0x40000000, and both carry 1155 below bit
    // 30, so they count as the same map.
    map_message(20, 0x40000000u | 1155);
    EXPECT_EQ(g_core.clock.map_id, 1155) << "the low 30 bits match";
    EXPECT_EQ(g_core.clock.map_value1, 21);
    EXPECT_EQ(g_core.clock.map_value2, 22);
    EXPECT_EQ(core_game_tick(&g_core), 0u) << "the tick samples are forgotten";

    // Another map: the tick is forgotten, the id kept; with the reset
    // setting, the squad's statistics reset on every 20-field message.
    g_core.settings.reset_on_mapchange = 1;
    agent* alice = A("Alice");
    // A non-zero statistic makes the reset visible, just as the non-zero ticks do for the
    // forgotten samples.
    alice->stats.f[20] = 5.0f;
    core_set_game_tick(&g_core, 600);
    map_message(20, 38);
    EXPECT_EQ(g_core.clock.map_id, 1155);
    EXPECT_EQ(core_game_tick(&g_core), 0u);
    EXPECT_EQ(alice->stats.f[20], 0.0f) << "reset although the id was not taken";

    // A wrong layout: reported once, stop set, the values not taken.
    alice->stats.f[20] = 5.0f;
    // One field short of the expected 20, which the error line shows in hex as 0x13 against 0x14.
    map_message(19, 1155);
    EXPECT_EQ(g_core.stop_flag, 1u);
    EXPECT_EQ(g_core.hooks.map_data_reported, 1u);
    EXPECT_EQ(g_core.hooks.data_mismatch, 1u);
    EXPECT_EQ(alice->stats.f[20], 5.0f) << "no reset from a message whose layout is unknown";
    EXPECT_EQ(fake_log_lines(LOG_CHANNEL_ERRORS),
              std::vector<std::string>{"<c=#FF6060>error</c>: map data mismatch, expected 0x14 but got 0x13"});
    EXPECT_NE(capture.text().find(": error: map data mismatch\n"), std::string::npos) << capture.text();
    // Cleared by hand so that the next message shows whether it would be set again. With 21 fields
    // that message is wrong too, but the report was already made, so there is no second line and
    // no stop.
    g_core.stop_flag = 0;
    map_message(21, 1155);
    EXPECT_EQ(fake_log_lines(LOG_CHANNEL_ERRORS).size(), 1u);
    EXPECT_EQ(g_core.stop_flag, 0u);
}

// ---- the special species, sets, agents coming and going -----------------------------------------

TEST_F(hooks, the_special_species_makes_a_synthetic_hit_at_most_every_150_ms)
{
    agent* boss = A("Boss");
    // The synthetic hit needs this species, the agent flag and no running activation, so all three
    // are arranged before the first message.
    boss->species = SPECIES_SPECIAL;
    boss->effect_flags[AGENT_FLAG_SYNTHETIC_HIT] = 1;
    boss->casting = 0;
    auto special = [this](u16 at6, u16 at10) {
        u64 m = current(0x305);
        fake_put<u16>(m, 2, id("Boss"));
        fake_put<u16>(m, 6, at6);
        fake_put<u16>(m, 10, at10);
        hook_context c = {};
        hook_species_special(&c);
    };
    // Puts the last hit far in the past, so the interval cannot hold back the first one.
    boss->special_time = 0;
    special(0, 1);
    EXPECT_EQ(texts(), std::vector<std::string>{"hit 23281 v1 b0 r11 ->Boss"});
    EXPECT_EQ(boss->synthetic_skill, SKILL_PROGRAM_ENEMY_CAST_C);
    EXPECT_EQ(boss->special_time, (u64)fake_clock_ms);
    scenario_queue_discard();
    fake_clock_ms += 150;
    special(0, 1);
    EXPECT_TRUE(texts().empty()) << "150 ms is not more than 150";
    // Now 151 ms have passed, so the refusals that follow come from the message fields and the
    // activation, not from the interval.
    fake_clock_ms += 1;
    special(1, 1);
    special(0, 0);
    EXPECT_TRUE(texts().empty()) << "+6 must be 0 and +10 not";
    boss->casting = 1;
    special(0, 1);
    EXPECT_TRUE(texts().empty()) << "not while an activation runs";
    boss->casting = 0;
    // The clock has not moved since the refused calls, so success here also proves that a refusal
    // does not restart the interval.
    special(0, 1);
    EXPECT_EQ(texts().size(), 1u);
    boss->effect_flags[AGENT_FLAG_SYNTHETIC_HIT] = 0;
}

TEST_F(hooks, a_set_change_keeps_weapon_sets_only)
{
    agent* bob = A("Bob");
    struct set_case {
        u64 rdx;
        u8 kept;
    };
    // The order counts: the first row stores 4, then 2 and 3 are not kept and leave that 4 in
    // place. The last row drops the upper bits, 0xFFFF0005 becoming 5.
    const set_case cases[] = {{4, 4}, {2, 4}, {3, 4}, {0xFFFF0005ull, 5}};
    for (const set_case& s : cases) {
        u64 holder = fake_object(128);
        fake_put<u64>(holder, 112, F("Bob")->character);
        hook_context c = {};
        c.rcx = holder;
        c.rdx = s.rdx;
        hook_set_change(&c);
        EXPECT_EQ(bob->set_byte, s.kept) << s.rdx;
        EXPECT_EQ(texts(), std::vector<std::string>{"kind 11 Bob"});
        // The event reports the new set even when the record does not keep it: 2 is queued while
        // set_byte remains 4.
        EXPECT_EQ(scenario_queued_event(0)->dst, (u64)(u16)s.rdx);
        scenario_queue_discard();
    }
}

TEST_F(hooks, agents_are_created_by_id_and_removed_by_the_game_agent_they_are_tagged_on)
{
    fake_agent* f = fake_agent_make(950, 0x2000);
    hook_context c = {};
    // Only the low 16 bits are the id; the ones above them must be ignored for agent 950 to be
    // found.
    c.rbp = 0xFFFF0000ull | 950;
    hook_agent_created(&c);
    agent* a = game_agent_of(&g_combat, f->game_agent);
    ASSERT_NE(a, g_combat.null_agent);
    EXPECT_EQ(a->id, 950);

    u64 removal = fake_object(64);
    // Removal goes by the game agent at +32 and not by id, so the same pointer that found the
    // record has to be stored here.
    fake_put<u64>(removal, 32, f->game_agent);
    hook_context r = {};
    r.rdx = removal;
    hook_agent_removed(&r);
    // The record is only marked, and the pointer obtained before the removal is still used to read
    // it.
    EXPECT_EQ(a->removed, 1);
    // An object without a record: nothing.
    fake_put<u64>(removal, 32, fake_object(128));
    hook_agent_removed(&r);
    // A null object must be tolerated; the call has no check after it because returning at all is
    // the result.
    r.rdx = 0;
    hook_agent_removed(&r);
}

TEST_F(hooks, the_client_exit_stops_on_every_pass)
{
    g_core.render.ui_hidden = 0;
    hook_context c = {};
    hook_client_exit(&c);
    EXPECT_EQ(g_core.render.ui_hidden, 1);
    // Cleared between the passes to show that the handler acts again and does not remember its
    // first run, unlike the map data report. The empty context shows it needs no registers.
    g_core.render.ui_hidden = 0;
    hook_client_exit(&c);
    EXPECT_EQ(g_core.render.ui_hidden, 1);
}

} // namespace
