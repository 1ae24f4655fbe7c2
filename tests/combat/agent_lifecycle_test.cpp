// The life of agent records in the fake world: adding, identification and
// naming, squad membership, departure and return, removal and destruction,
// and many threads doing all of it at once.
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "fake_game/fake_agents.h"
#include "host/game_readers.h"
#include "host/text_queue.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "runtime/worker_threads.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <mmsystem.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

namespace {

#define CONTENT_TYPE_SPECIES 63

struct agent_lifecycle : fake_agents_test {
    // The setting is in minutes: the tests of returning members step the clock by 29 and by 30 of
    // them. The old value is kept here and put back in TearDown.
    u32 saved_history_time = 0;
    void SetUp() override
    {
        fake_agents_test::SetUp();
        saved_history_time = g_core.settings.disconnected_history_time;
        g_core.settings.disconnected_history_time = 30;
    }
    void TearDown() override
    {
        g_core.settings.disconnected_history_time = saved_history_time;
        fake_agents_test::TearDown();
    }
};

u32 game_answers()
{
    // The queue is drained first, so that waiting name requests reach the fake game before it
    // replies. The result is the number of replies, and 0 means that no text was asked for.
    text_queue_drain(&g_text_queue);
    return fake_text_reply();
}

// Waits until only the permanent records are left (destruction runs on
// timer threads).
bool records_destroyed(u64 expected = AGENT_PERMANENT_RECORDS)
{
    // Gives false if the count is not reached before the wait runs out, so callers check the
    // result before they look at what destruction leaves behind.
    return wait_until([expected] { return agent_record_count() == expected; });
}

TEST_F(agent_lifecycle, an_added_agent_gets_a_serial_a_name_a_slot_and_its_tag)
{
    fake_agent* f = fake_agent_make(4000, AGENT_KIND_NPC);
    fake_agent* g = fake_agent_make(4001, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    agent* b = fake_agent_add(g);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_GE(a->serial, (u64)AGENT_SERIAL_FIRST);
    // Serials are handed out one after the other, and nothing else adds agents between the two
    // calls.
    EXPECT_EQ(b->serial, a->serial + 1);
    EXPECT_STREQ(a->name, "ag4000");
    EXPECT_EQ(a->game_agent, f->game_agent);
    EXPECT_EQ(g_combat.present[4000], 1);
    EXPECT_EQ(g_combat.instances[a->slot], 4000);
    EXPECT_EQ(g_combat.instances[b->slot], 4001);
    EXPECT_NE(a->slot, b->slot);
    // The count is one past the highest slot in use, so a walk over the slots below it meets both
    // agents.
    EXPECT_GE(g_combat.instance_count, (u16)(b->slot + 1));
    EXPECT_EQ(game_agent_of(&g_combat, f->game_agent), a);
    // Nothing is reported yet: the first poll reports every value.
    EXPECT_EQ(a->health, -1.0f);
    EXPECT_EQ(a->breakbar, -1.0f);
    EXPECT_TRUE(std::isinf(a->position[2]) && a->position[2] < 0);
    EXPECT_EQ(a->breakbar_state, 0xFFFF);
    EXPECT_EQ(a->targetable, 0xFFFF);
    EXPECT_EQ(a->master, g_combat.null_agent);
    EXPECT_EQ(a->name_record, g_combat.default_record);

    // A refused addition returns 0 and leaves the record with the caller, who first destroys its
    // contents and then frees the record itself.
    agent* c = agent_create();
    EXPECT_EQ(agent_add(c, 0), 0u) << "id 0 is no agent";
    agent_destroy(c);
    mem_free(c);
}

// The events a producer queues, kept instead of queued (the slot goes back).
std::vector<combat_event> queued;
// Stands in for the queue. The event is copied because its slot is reused, and the result 0 tells
// the producer that nothing was queued.
u32 keep_event(PAPCFUNC, combat_event* e)
{
    queued.push_back(*e);
    return 0;
}

TEST_F(agent_lifecycle, the_added_event_carries_the_maximum_health_of_every_kind_but_players)
{
    struct {
        u16 kind;
        f32 max_health;
        i32 value;
    } cases[] = {
        {AGENT_KIND_NPC, 24000.0f, 24000},
        {AGENT_KIND_GADGET, 5000.0f, 5000},
        {AGENT_KIND_PLAYER, 18000.0f, 0}, // players carry none
    };
    // The hook is global, so it is taken out again at the end; otherwise later events would still
    // land in this list.
    event_set_queue(keep_event);
    u16 id = 4100;
    for (auto& c : cases) {
        fake_agent* f = fake_agent_make(id++, c.kind);
        fake_put<f32>(f->health, 16, c.max_health);
        queued.clear();
        agent* a = fake_agent_add(f);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(queued.size(), 1u) << c.kind;
        EXPECT_EQ(queued[0].kind, KIND_AGENT_ADDED);
        // The source of this event is the address of the record, not its serial.
        EXPECT_EQ(queued[0].src, (u64)a);
        EXPECT_EQ(queued[0].value, c.value) << "kind " << c.kind;
        EXPECT_EQ(a->kind, c.kind) << "known before the first identification";
    }
    event_set_queue(nullptr);
}

TEST_F(agent_lifecycle, characters_are_identified_and_named_by_their_species)
{
    // Naming goes through three steps: the character holds the species id 15438, the content entry
    // for that id leads to this object, and the object holds the text code 8801, for which the
    // fake game answers with the name.
    u64 species = fake_object(512);
    fake_put<u32>(species, 404, 8801); // the species name's text code
    fake_content_def(15438, CONTENT_TYPE_SPECIES, species);
    fake_text_set(8801, L"Vale Guardian");
    fake_agent* f = fake_agent_make(500, AGENT_KIND_NPC);
    fake_put<u16>(f->character, FAKE_R61 - 32, 15438);
    agent* a = fake_agent_add(f);
    agent_identify(a);
    EXPECT_EQ(a->kind, AGENT_KIND_NPC);
    EXPECT_EQ(a->species, 15438);
    // A provisional name until the game has answered: the species and then the agent's id. The
    // shared record is likewise named by the bare number until then.
    EXPECT_STREQ(a->name, "ch15438-500");
    EXPECT_EQ(a->log_eligible, 1);
    EXPECT_EQ(a->name_final, 0);
    ASSERT_NE(a->name_record, g_combat.default_record);
    EXPECT_STREQ(a->name_record->name, "15438");
    EXPECT_EQ(game_answers(), 1u) << "the fake text functions reply";
    // The reply goes into the record shared by the species, which is why the second agent below
    // gets its final name without a question.
    EXPECT_STREQ(a->name_record->name, "Vale Guardian");

    // The next of the species is named at once.
    fake_agent* g = fake_agent_make(501, AGENT_KIND_NPC);
    fake_put<u16>(g->character, FAKE_R61 - 32, 15438);
    agent* b = fake_agent_add(g);
    agent_identify(b);
    EXPECT_STREQ(b->name, "Vale Guardian");
    EXPECT_EQ(b->name_final, 1);
    EXPECT_EQ(b->name_record, a->name_record);
    EXPECT_EQ(game_answers(), 0u) << "the species was asked for once";
}

TEST_F(agent_lifecycle, masters_of_characters_gadgets_and_attack_targets)
{
    fake_agent* owner = fake_agent_make(600, AGENT_KIND_NPC);
    fake_put<u16>(owner->character, FAKE_R61 - 32, 77);
    fake_agent* pet = fake_agent_make(601, AGENT_KIND_NPC);
    // The three kinds name their master in different ways: a character points to the master's
    // character, a gadget holds the master's id (600), and an attack target holds the address of
    // the master's game agent.
    pet->master = owner->character;
    fake_agent* gadget = fake_agent_make(602, AGENT_KIND_GADGET);
    // A gadget's species is the sum of these five numbers: 40000 + 3000 + 900 + 70 + 4 = 43974.
    u16 parts[5] = {40000, 3000, 900, 70, 4};
    for (u32 i = 0; i < 5; i++)
        fake_put<u16>(gadget->gadget, 588 + 2 * i, parts[i]);
    fake_put<u32>(gadget->gadget, 524, 600);
    fake_agent* target = fake_agent_make(603, AGENT_KIND_ATTACK_TARGET);
    fake_put<u64>(target->attack_target, 88, owner->game_agent);

    agent* o = fake_agent_add(owner);
    agent* p = fake_agent_add(pet);
    agent* g = fake_agent_add(gadget);
    agent* t = fake_agent_add(target);
    for (agent* a : {o, p, g, t})
        agent_identify(a);
    EXPECT_EQ(p->master, o);
    EXPECT_EQ(g->kind, AGENT_KIND_GADGET);
    EXPECT_EQ(g->species, 43974);
    EXPECT_STREQ(g->name, "gd43974-602");
    EXPECT_EQ(g->master, o);
    ASSERT_NE(g->name_record, g_combat.default_record);
    // No reply of the fake game was fetched in this test, so a gadget's record has its name
    // without asking for a text.
    EXPECT_EQ(g->name_record->name_state, NAME_STATE_ARRIVED);
    EXPECT_EQ(id_name_find(&g_combat, 43974, NAMED_GADGETS), g->name_record);
    EXPECT_EQ(t->master, o);
    // Made of the master's species 77, the target's own id 603 and the master's id 600.
    EXPECT_STREQ(t->name, "at77-603-600");
    EXPECT_EQ(t->name_final, 1);
    // The mark is set on the master while its target is identified, not on the target.
    EXPECT_EQ(o->is_master_of_target, 1);

    // A master that stops being valid is dropped at the next identification.
    fake_agent_gone(owner);
    agent_identify(p);
    EXPECT_EQ(p->master, g_combat.null_agent);
}

TEST_F(agent_lifecycle, nothing_is_identified_without_a_body)
{
    fake_agent* f = fake_agent_make(610, AGENT_KIND_NPC);
    // Clears the pointer to the body. The kind then stays 0, as if the agent had not been looked
    // at, which differs from the unknown kind given below to an agent that has a body but is no
    // longer valid.
    fake_put<u64>(f->game_agent, 16, 0);
    agent* a = fake_agent_add(f);
    EXPECT_EQ(a->kind, 0) << "not even when added";
    agent_identify(a);
    EXPECT_EQ(a->kind, 0);
    fake_put<u64>(f->game_agent, 16, f->body);
    fake_agent_gone(f);
    agent_identify(a);
    EXPECT_EQ(a->kind, AGENT_KIND_UNKNOWN) << "an agent that is not valid";
}

TEST_F(agent_lifecycle, a_player_outside_the_squad_is_named_by_the_game)
{
    fake_agent* f = fake_agent_make(700, AGENT_KIND_PLAYER);
    fake_put<u16>(f->values, 300, 4); // ranger
    // The name comes as a text code, so it is there only after the fake game has replied.
    fake_put<u32>(f->character, 360, 9901);
    fake_text_set(9901, L"Some Ranger");
    agent* a = fake_agent_add(f);
    agent_identify(a);
    EXPECT_EQ(a->kind, AGENT_KIND_PLAYER);
    EXPECT_EQ(a->profession, 4);
    // The profession is also written into the statistics block, where the windows and records read
    // it from.
    EXPECT_EQ(a->stats.u[STAT_FIELD_PROFESSION], 4u);
    EXPECT_EQ(a->in_squad, 0);
    EXPECT_EQ(a->log_eligible, 1);
    EXPECT_NE(a->traits, nullptr);
    EXPECT_EQ(game_answers(), 1u);
    EXPECT_STREQ(a->name, "Some Ranger");
    // Identification runs again and again on the same agent, so a repeated question here would be
    // sent every time.
    agent_identify(a);
    EXPECT_EQ(game_answers(), 0u) << "asked on the first set-up only";
}

fake_agent* squad_player(u16 id, u8 identity, const wchar_t* name, u32 game_subgroup)
{
    // Members made here share one account name; a test tells them apart by the identity, whose
    // first byte is given.
    return fake_squad_player(id, 1, identity, name, L"account.1234", game_subgroup);
}

TEST_F(agent_lifecycle, squad_members_join_with_identity_name_account_and_subgroup)
{
    fake_agent* f = squad_player(800, 0x10, L"Squad Mate", 2);
    agent* a = fake_agent_add(f);
    agent_identify(a);
    EXPECT_EQ(a->in_squad, 1);
    EXPECT_STREQ(a->name, "Squad Mate");
    EXPECT_STREQ(a->account, "account.1234");
    // The game counts subgroups from 0 and the record from 1, so the game's 2 becomes 3. That
    // leaves 0 free to mean no subgroup, as after leaving the squad below.
    EXPECT_EQ(a->subgroup, 3);
    EXPECT_EQ(a->identity[0], 0x10);
    // The identity is 16 bytes that count up from the given one: 0x10 to 0x1F. Checking both ends
    // shows that all of it was copied.
    EXPECT_EQ(a->identity[15], 0x1F);
    // A squad member without the own flag must not be taken for the player's own agent.
    EXPECT_EQ(g_combat.self, g_combat.null_agent);

    // Leaving the squad.
    fake_player_in_squad(f, false);
    agent_identify(a);
    EXPECT_EQ(a->in_squad, 0);
    EXPECT_EQ(a->subgroup, 0);
    EXPECT_STREQ(a->account, "");
}

TEST_F(agent_lifecycle, the_own_agent_is_always_in_the_squad_and_mirrored)
{
    fake_agent* f = fake_agent_make(900, AGENT_KIND_PLAYER);
    fake_put<u16>(f->values, 300, 7);
    fake_player_identity(f, 0x40);
    fake_player_name(f, L"Me");
    // This flag alone makes the agent the own one; it is not entered in any squad here.
    fake_agent_flags(f, CHARACTER_FLAG_OWN);
    agent* a = fake_agent_add(f);
    agent_identify(a);
    EXPECT_EQ(g_combat.self, a);
    EXPECT_EQ(self_agent(&g_combat), a);
    EXPECT_EQ(a->in_squad, 1) << "no group member entry, still a member";
    // A separate record that holds copies of the own agent's fields, so it has to be kept in step
    // with the agent on identification and on removal.
    agent* local = g_combat.local_agent;
    EXPECT_EQ(local->serial, a->serial);
    EXPECT_EQ(local->id, 900);
    EXPECT_EQ(local->game_agent, f->game_agent);
    EXPECT_EQ(local->profession, 7);
    EXPECT_EQ(local->in_squad, 1);
    EXPECT_EQ(g_combat.map_missing, 1) << "the map has no content entry";

    // Its removal clears the own-agent state.
    agent_remove(a);
    EXPECT_EQ(g_combat.self, g_combat.null_agent);
    // The id and the game agent are cleared, so the mirror no longer refers to an agent that is
    // gone. The membership stays set, as the own player counts as a member without one too.
    EXPECT_EQ(local->id, 0);
    EXPECT_EQ(local->game_agent, 0u);
    EXPECT_EQ(local->in_squad, 1);
}

TEST_F(agent_lifecycle, the_party_change_resets_the_squad_statistics)
{
    fake_agent* me = fake_agent_make(910, AGENT_KIND_PLAYER);
    fake_agent_flags(me, CHARACTER_FLAG_OWN);
    fake_agent* other = fake_agent_make(911, AGENT_KIND_NPC);
    agent* a = fake_agent_add(me);
    agent* b = fake_agent_add(other);
    // The first identification takes note of the state outside a squad. The change made below is
    // measured against it.
    agent_identify(a);
    // Set on the other agent, an NPC, to show that the reset reaches agents besides the own one.
    // Field 20 lies in the part that is cleared, the profession below it.
    b->stats.f[20] = 500.0f;
    b->stats.u[STAT_FIELD_PROFESSION] = 3;
    fake_player_in_squad(me, true);
    agent_identify(a);
    EXPECT_EQ(a->last_party, 1);
    EXPECT_EQ(b->stats.f[20], 0.0f);
    EXPECT_EQ(b->stats.u[STAT_FIELD_PROFESSION], 3u) << "fields below 11 stay";

    // With the setting off, the same kind of change, now out of the squad, must leave the numbers
    // alone.
    g_core.settings.reset_on_partychange = 0;
    b->stats.f[20] = 500.0f;
    fake_player_in_squad(me, false);
    agent_identify(a);
    EXPECT_EQ(b->stats.f[20], 500.0f);
    g_core.settings.reset_on_partychange = 1;
}

TEST_F(agent_lifecycle, a_member_who_returns_in_time_gets_his_serial_and_statistics_back)
{
    // The limit is checked against a clock the test moves itself, so half an hour passes at once.
    fake_clock_start(1000000);
    fake_agent* f = squad_player(1000, 0x20, L"Returner", 0);
    agent* a = fake_agent_add(f);
    agent_identify(a);
    u64 serial = a->serial;
    a->stats.f[20] = 1234.0f;
    agent_remove(a);
    // Removal leaves a departed record with the serial and the statistics, which a returning
    // member is matched against.
    EXPECT_EQ(pool_count(g_combat.departed), 1u);

    // 29 minutes of the 30 allowed. The agent comes back under another id, as it would in the
    // game, with the same identity.
    fake_clock_ms += 29 * 60000;
    fake_agent* back = squad_player(1001, 0x20, L"Returner", 0);
    agent* b = fake_agent_add(back);
    // The new record starts with a serial of its own, because who it is becomes known only when it
    // is identified. Anything that keeps the serial from before that point holds the wrong one.
    EXPECT_NE(b->serial, serial);
    agent_identify(b);
    EXPECT_EQ(b->serial, serial);
    EXPECT_EQ(b->stats.f[20], 1234.0f);
    EXPECT_EQ(pool_count(g_combat.departed), 0u) << "the departed record was used up";

    // Too late: a new serial and fresh statistics.
    agent_remove(b);
    // Exactly 30 minutes after the second removal is already too late: the limit itself is not
    // included.
    fake_clock_ms += 30 * 60000;
    fake_agent* late = squad_player(1002, 0x20, L"Returner", 0);
    agent* c = fake_agent_add(late);
    agent_identify(c);
    EXPECT_NE(c->serial, serial);
    EXPECT_EQ(c->stats.f[20], 0.0f);
}

TEST_F(agent_lifecycle, a_return_with_another_profession_clears_the_statistics)
{
    fake_agent* f = squad_player(1100, 0x30, L"Changer", 0);
    agent* a = fake_agent_add(f);
    agent_identify(a);
    u64 serial = a->serial;
    a->stats.f[20] = 99.0f;
    agent_remove(a);
    fake_agent* back = squad_player(1101, 0x30, L"Changer", 0);
    // The one difference from the agent that left. The identity still matches, so the serial
    // returns, but numbers gathered with another profession are dropped.
    fake_put<u16>(back->values, 300, 5);
    agent* b = fake_agent_add(back);
    agent_identify(b);
    EXPECT_EQ(b->serial, serial);
    EXPECT_EQ(b->stats.f[20], 0.0f);
}

TEST_F(agent_lifecycle, a_removed_agent_resolves_to_the_null_agent_and_is_destroyed_after_the_delay)
{
    // A delay no test outlasts: whatever the machine's speed, the record is
    // still there when it is looked at.
    agent_destroy_delay_ms = 600000;
    fake_agent* f = fake_agent_make(1200, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    // Counted while the agent is still present, so an equal count after the removal means that the
    // record lives on.
    u64 records = agent_record_count();
    agent_remove(a);
    // The lookups give the null agent rather than a null pointer, so callers can read the result
    // without a check.
    EXPECT_EQ(agent_lookup_id(&g_combat, 1200), g_combat.null_agent);
    EXPECT_EQ(agent_lookup_unchecked(&g_combat, f->game_agent), g_combat.null_agent);
    EXPECT_EQ(game_agent_of(&g_combat, f->game_agent), g_combat.null_agent);
    EXPECT_EQ(g_combat.present[1200], 0);
    EXPECT_EQ(g_combat.instances[a->slot], 0);
    EXPECT_FALSE(agent_is_valid(a));
    // Still readable for queued events and windows until the delay ends.
    Sleep(100);
    EXPECT_EQ(agent_record_count(), records);
    EXPECT_STREQ(a->name, "ag1200");
    // Without a worker thread the removal arms the timer itself.
    ASSERT_NE(__atomic_load_n(&a->delete_timer, __ATOMIC_ACQUIRE), HANDLE_NONE);
    // Destroyed now as its timer would: the destruction cancels the timer.
    agent_destroy_timer_callback(a, FALSE);
    // The callback destroys the record within the call, so the count is right at once and no wait
    // is needed. The record must not be read from here on.
    EXPECT_EQ(agent_record_count(), records - 1);

    // A short delay runs out: the record goes, and not before the delay.
    agent_destroy_delay_ms = 300;
    fake_agent* g = fake_agent_make(1201, AGENT_KIND_NPC);
    agent* b = fake_agent_add(g);
    // Taken before the removal, so the time measured below includes the whole delay. The
    // subtraction of unsigned values also stays right if the clock wraps in between.
    DWORD removed_at = timeGetTime();
    agent_remove(b);
    ASSERT_TRUE(records_destroyed());
    // A timer may fire slightly before its time; the allowance keeps that from counting as a
    // failure.
    EXPECT_GE(timeGetTime() - removed_at + TIMER_EARLY_MS, agent_destroy_delay_ms);
}

TEST_F(agent_lifecycle, references_to_a_removed_agent_fall_back_to_the_null_agent)
{
    fake_agent* f = fake_agent_make(1250, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    // These are plain pointers held outside the agent table. Left in place, they would point to
    // freed memory once the delay is over.
    g_combat.tag_agent = a;
    g_combat.target_slot0 = a;
    g_combat.target_slot1 = a;
    agent_remove(a);
    EXPECT_EQ(g_combat.tag_agent, g_combat.null_agent);
    EXPECT_EQ(g_combat.target_slot0, g_combat.null_agent);
    EXPECT_EQ(g_combat.target_slot1, g_combat.null_agent);
    agent_remove(a); // a second removal does nothing
}

// A worker thread of the test's own, as start-up starts it.
struct apc_thread {
    HANDLE handle = nullptr;
    apc_thread()
    {
        // Created suspended so that the handle is in g_core before the thread runs its first
        // instruction.
        handle = CreateThread(nullptr, 0, apc_thread_proc, nullptr, CREATE_SUSPENDED, nullptr);
        g_core.threads.apc_thread = handle;
        ResumeThread(handle);
    }
    ~apc_thread()
    {
        // The handle is taken out first, so that nothing more is queued to this thread. The empty
        // call then wakes it from its wait, and it is given time to end before the handle is
        // closed.
        g_core.threads.apc_thread = HANDLE_NONE;
        QueueUserAPC([](ULONG_PTR) {}, handle, 0);
        WaitForSingleObject(handle, WAIT_DEADLINE_MS);
        CloseHandle(handle);
    }
};

TEST_F(agent_lifecycle, the_destruction_waits_for_the_worker_thread_to_pass_the_removal)
{
    // With no delay of its own, the destruction can be held back by the worker thread alone.
    agent_destroy_delay_ms = 0;
    apc_thread worker;
    // Static because the queued function is a plain function pointer and cannot capture. The event
    // is reset by hand, so it stays set once the worker is let go.
    static HANDLE release;
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The worker is busy with an event queued before the removal.
    ASSERT_EQ(apc_queue([](ULONG_PTR) { WaitForSingleObject(release, WAIT_DEADLINE_MS); }, 0), 1u);
    fake_agent* f = fake_agent_make(1300, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    u64 records = agent_record_count();
    agent_remove(a);
    Sleep(200);
    // 200 ms have passed with a delay of 0, so it is the call still running on the worker that
    // keeps the record. Events queued earlier may hold its address, which is why destruction has
    // to come after them.
    EXPECT_EQ(agent_record_count(), records) << "not destroyed while events before it wait";
    EXPECT_STREQ(a->name, "ag1300");
    SetEvent(release);
    EXPECT_TRUE(records_destroyed());
    CloseHandle(release);
}

TEST_F(agent_lifecycle, a_reused_id_removes_the_stale_record)
{
    // Two game objects are made for the one id. The first stays registered although the game has
    // given the id away, as when a removal was not noticed.
    fake_agent* f = fake_agent_make(1400, AGENT_KIND_NPC);
    agent* old_record = fake_agent_add(f);
    u32 old_slot = old_record->slot;
    fake_agent* g = fake_agent_make(1400, AGENT_KIND_NPC);
    // The game hands out the new object for the id from now on.
    f->id = 0;
    fake_put<u16>(f->game_agent, 12, 0);
    agent* fresh = fake_agent_add(g);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(agent_of_id(&g_combat, 1400), fresh);
    // Presence is kept by id, which both records share. Clearing it while removing the old record
    // would hide the new one.
    EXPECT_EQ(g_combat.present[1400], 1) << "the stale record's removal left the new one alone";
    // The slot, unlike the id, belongs to one record, so the old one's is emptied.
    EXPECT_EQ(g_combat.instances[old_slot], 0);
    EXPECT_EQ(old_record->removed, 1);
    EXPECT_EQ(agent_lookup(&g_combat, g->game_agent), fresh);
}

TEST_F(agent_lifecycle, a_buff_set_made_before_the_skill_table_grew_stays_in_bounds)
{
    fake_agent* f = fake_agent_make(1500, AGENT_KIND_NPC);
    agent* a = fake_agent_add(f);
    // The set gets its size when the record is made. No skill table was there yet, so it has room
    // for nothing and does not grow later.
    EXPECT_EQ(a->buff_bits, 0u);
    fake_skill_table(70000);
    // Skill 5000 is within the new table but outside this record's set, so the call is ignored
    // instead of writing past the end.
    agent_set_buff(a, 5000, true);
    EXPECT_FALSE(agent_has_buff(a, 5000));
    EXPECT_EQ(a->buffs[0], 0);
    // A record made now has room for every skill.
    fake_agent* g = fake_agent_make(1501, AGENT_KIND_NPC);
    agent* b = fake_agent_add(g);
    agent_set_buff(b, 69999, true);
    EXPECT_TRUE(agent_has_buff(b, 69999));
    // The table has 70000 skills, so 69999 is the last valid id and 70000 the first beyond it.
    // Both sides of the edge are tried.
    EXPECT_FALSE(agent_has_buff(b, 70000));
    agent_set_buff(b, 69999, false);
    EXPECT_FALSE(agent_has_buff(b, 69999));
}

// Serials and instance slots are taken with atomics: threads released into
// agent_add at one moment, round after round, never share a serial or a
// slot. The records are made before the release, so that the threads meet
// in agent_add itself.
TEST_F(agent_lifecycle, threads_released_into_agent_add_together_share_no_serial_or_slot)
{
    agent_destroy_delay_ms = 0;
    const u32 threads_count = 8, rounds = 500;
    std::vector<fake_agent*> world;
    for (u32 t = 0; t < threads_count; t++)
        world.push_back(fake_agent_make((u16)(21000 + t), AGENT_KIND_NPC));
    agent* added[threads_count] = {};
    // The counters run on over the rounds instead of being reset: round 3 is complete at 3 * 8 =
    // 24. A reset could race with a thread that is already in its next round.
    std::atomic<u32> open_round{0}, waiting{0}, done{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < threads_count; t++)
        threads.emplace_back([&, t] {
            for (u32 round = 1; round <= rounds; round++) {
                agent* a = agent_create();
                // Reported after the record is made, so the main thread opens the round once all
                // eight are ready to add.
                waiting++;
                // A spin, not a wait on an object: every thread leaves it
                // within the same moment. It gives way now and then on a
                // busy machine.
                for (u32 spins = 0; open_round.load(std::memory_order_acquire) != round; spins++)
                    if (spins % 4096 == 4095)
                        SwitchToThread();
                    else
                        YieldProcessor();
                if (agent_add(a, world[t]->id)) {
                    // Written before done is raised and read by the main thread after it has seen
                    // the full count, so the plain array needs no lock.
                    added[t] = a;
                } else {
                    agent_destroy(a);
                    mem_free(a);
                    added[t] = nullptr;
                }
                done++;
            }
        });
    // After a failed round the threads run out their rounds unchecked.
    bool ok = true;
    for (u32 round = 1; round <= rounds; round++) {
        while (waiting.load() != round * threads_count)
            SwitchToThread();
        // No thread can miss a round, because the next one is not opened before all eight have
        // reported this one as done.
        open_round.store(round, std::memory_order_release);
        while (done.load() != round * threads_count)
            SwitchToThread();
        std::set<u64> serials;
        std::set<u16> slots;
        for (u32 t = 0; t < threads_count && ok; t++) {
            agent* a = added[t];
            ok = a != nullptr;
            EXPECT_TRUE(ok) << "round " << round << ": every addition found a slot";
            if (!ok)
                break;
            bool serial_new = serials.insert(a->serial).second;
            EXPECT_TRUE(serial_new) << "round " << round << ": serial " << a->serial << " twice";
            bool slot_new = slots.insert(a->slot).second;
            EXPECT_TRUE(slot_new) << "round " << round << ": slot " << a->slot << " twice";
            // The slot must hold this agent's id. Two threads that took one slot would leave the
            // id of the later one there.
            bool in_place = g_combat.instances[a->slot] == a->id;
            EXPECT_TRUE(in_place) << "round " << round << ": slot " << a->slot << " holds "
                                  << g_combat.instances[a->slot] << ", not " << a->id;
            // The count is raised apart from taking the slot; if it fell behind, walks over the
            // slots would pass this agent by.
            bool counted = g_combat.instance_count > a->slot;
            EXPECT_TRUE(counted) << "round " << round << ": slot " << a->slot << " beyond the count";
            ok = serial_new && slot_new && in_place && counted;
        }
        // Removed before the next round opens, as the same eight ids are added again then. The
        // threads may already have made their next records, but they wait with adding them.
        for (u32 t = 0; t < threads_count; t++)
            agent_remove(added[t]);
    }
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(records_destroyed()) << agent_record_count();
}

TEST_F(agent_lifecycle, eight_threads_adding_and_removing_share_no_serial_and_leak_nothing)
{
    agent_destroy_delay_ms = 0;
    // Every id of a thread is visited eight times (7 and 64 share no
    // factor): four additions and four removals each, however slow the
    // machine.
    const u32 threads_count = 8, ids_per_thread = 64, steps = 8 * ids_per_thread;
    std::vector<fake_agent*> world[threads_count];
    for (u32 t = 0; t < threads_count; t++)
        for (u32 i = 0; i < ids_per_thread; i++)
            world[t].push_back(fake_agent_make((u16)(20000 + t * ids_per_thread + i), AGENT_KIND_NPC));
    // Settle what the first records allocate once (pool blocks of the
    // context and the like), and what earlier tests released, before
    // measuring.
    agent_remove(fake_agent_add(world[0][0]));
    ASSERT_TRUE(records_destroyed());
    // The baseline for the leak check at the end, taken once the first record and what it released
    // are gone.
    u64 heap_blocks = fake_heap_settle();

    // One list per thread, merged after the threads have ended, so that collecting the serials
    // needs no lock that would slow the threads into taking turns.
    std::vector<u64> serials[threads_count];
    std::vector<std::thread> threads;
    for (u32 t = 0; t < threads_count; t++)
        threads.emplace_back([&, t] {
            std::vector<agent*> live(ids_per_thread, nullptr);
            for (u32 n = 0; n < steps; n++) {
                // Steps through the ids by 7: thread 0 visits 0, 7, 14 and so on to 63, then 6.
                // All 64 come up once before any comes up again.
                u32 i = (n * 7 + t) % ids_per_thread;
                // Every record's destruction is a timer of its own; the pace
                // keeps the timer queue's backlog short.
                if (n % 4 == 3)
                    Sleep(5);
                // A visit turns the id's state over: a live agent is removed, a missing one added.
                // A failed addition leaves null, so the next visit tries again.
                if (live[i]) {
                    agent_remove(live[i]);
                    live[i] = nullptr;
                } else {
                    live[i] = fake_agent_add(world[t][i]);
                    if (live[i])
                        serials[t].push_back(live[i]->serial);
                }
            }
            // Eight visits end with a removal, so this finds something only where an addition
            // failed along the way and shifted the turns.
            for (agent* a : live)
                if (a)
                    agent_remove(a);
        });
    for (auto& t : threads)
        t.join();

    std::set<u64> unique;
    size_t total = 0;
    for (auto& s : serials) {
        total += s.size();
        unique.insert(s.begin(), s.end());
    }
    // Half of the 512 steps of each of the 8 threads are additions: 8 * 512 / 2 = 2048.
    EXPECT_EQ(total, threads_count * steps / 2) << "every addition found a slot";
    EXPECT_EQ(unique.size(), total) << "no serial was handed out twice";
    ASSERT_TRUE(records_destroyed()) << agent_record_count();
    // All slots up to the highest ever used must be empty again, and below all ids must be absent
    // and resolve to the null agent.
    for (u32 slot = 0; slot < g_combat.instance_count; slot++)
        ASSERT_EQ(g_combat.instances[slot], 0) << slot;
    for (u32 id = 20000; id < 20000 + threads_count * ids_per_thread; id++) {
        ASSERT_EQ(g_combat.present[id], 0) << id;
        ASSERT_EQ(agent_of_id(&g_combat, id), g_combat.null_agent) << id;
    }
    // The destroyed records released their pools, which go on timer threads
    // too: once none is pending, every block is back.
    ASSERT_TRUE(wait_until([] { return pool_releases_pending() == 0; })) << pool_releases_pending();
    // Compared last, when the records and their pools are both gone; a block still waiting for its
    // timer would look like a leak.
    EXPECT_EQ(heap_stats.blocks, heap_blocks);
}

} // namespace
