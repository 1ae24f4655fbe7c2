// The producers on a scripted world: the bytes each one writes into its
// slot, before processing (the queue standing for the APC thread keeps the
// slots), the rules of hits, buff applications and removals, ticks and
// activations, the local events, and the queueing itself.
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_process.h"
#include "combat/event_producers.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/slot_ring.h"
#include "runtime/worker_threads.h"
#include "support/scripted_world.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

// The tests look these agents and skills up by name and number, so each line here is a
// precondition. Might as a boon and Bleeding as a condition decide the class flags and the defer
// rule, Fireball stands for a skill without the buff flag, Alice is the own agent, and the Wolf
// has Bob as its owner so that it can report a master.
const char* world_script = R"(
map pve
skill 740 boon Might
skill 736 condition Bleeding
skill 5492 plain Fireball
skill 23299 plain Crowd Control
player Alice self squad 1 profession 6
player Bob squad 1 profession 4
npc Wolf species 5000 owner Bob
npc Boss species 15438 mark 1 hostile health 500000 called Vale Guardian
)";

// Game effect objects of the fake world.
#define EFFECT_LIST_BYTES 256
// Large enough for the last field written below, the two bytes at offset 76.
#define EFFECT_BYTES 128
// The stride of the list's array: a u64 with the stack id at offset 0 and the pointer to the
// effect object at offset 8.
#define EFFECT_ENTRY 24

// One buff stack as a test describes it. The source is the game's own agent handle, taken from
// F(name)->game_agent, not the agent pointer that A(name) gives. With active at 0 the stack does
// not run down, so a removal reports its whole duration.
struct fake_effect {
    u32 skill;
    u32 stack;
    u64 source_game_agent;
    u32 duration;
    u16 active;
};

// The fixture object is new for each test, but g_combat, g_core and the skill rows live outside
// it. Several tests therefore set a row flag, a handler or the queue function back before they
// end; keep that up when adding a test that changes one.
struct producers : scripted_world {
    void SetUp() override
    {
        scripted_world::SetUp();
        build(world_script);
        fake_effect_owner_valid_for(FAKE_OWNER_ALWAYS);
    }
    // The queued events so far, oldest first.
    std::vector<combat_event*> queued()
    {
        // The vector holds pointers into the queued slots, not copies, so what they point to has
        // to be read before scenario_queue_discard is called.
        std::vector<combat_event*> out;
        // A null result marks the end of the queue, so no separate count is needed.
        for (u64 i = 0; scenario_queued_event(i); i++)
            out.push_back(scenario_queued_event(i));
        return out;
    }
    // Expects exactly one queued event, so a test that produces several in turn has to discard the
    // queue between them. On an empty queue it records a failure and returns null; with more than
    // one it records a failure and returns the oldest. EXPECT is needed here because gtest's
    // ASSERT macros work only in functions that return void.
    combat_event* only()
    {
        std::vector<combat_event*> q = queued();
        EXPECT_EQ(q.size(), 1u);
        return q.empty() ? nullptr : q[0];
    }
    // Gives the agent a game effect list holding these effects; returns the
    // effect objects.
    std::vector<u64> effects(const char* name, const std::vector<fake_effect>& list)
    {
        fake_agent* f = F(name);
        u64 object = fake_object(EFFECT_LIST_BYTES);
        // One entry more than the list needs, so that an empty list still gets an array of
        // non-zero size.
        u64 array = fake_object((u32)(EFFECT_ENTRY * (list.size() + 1)));
        fake_put<u32>(object, 32, (u32)list.size());
        fake_put<u64>(object, 40, array);
        fake_put<u64>(object, 176, f->game_agent);
        // The list becomes reachable from the character here. The array pointer and the count are
        // already in place, though the entries are filled in below, so no producer may run before
        // this helper returns.
        fake_put<u64>(f->character, FAKE_R61 + 16, object);
        std::vector<u64> out;
        for (size_t i = 0; i < list.size(); i++) {
            u64 e = fake_object(EFFECT_BYTES);
            fake_put<u32>(e, 8, list[i].skill);
            fake_put<u32>(e, 24, list[i].stack);
            fake_put<u64>(e, 40, list[i].source_game_agent);
            fake_put<u32>(e, 64, list[i].duration);
            // The start time lies one millisecond in the past, so an active stack has already lost
            // 1 ms: a duration of 2500 is read back as about 2499. The tests that compare
            // remaining times allow a small tolerance for this.
            fake_put<u32>(e, 68, fake_clock_ms - 1);
            fake_put<u16>(e, 76, list[i].active);
            fake_put<u64>(array + EFFECT_ENTRY * i, 0, list[i].stack);
            fake_put<u64>(array + EFFECT_ENTRY * i, 8, e);
            out.push_back(e);
        }
        // The objects come back in the order of the list, so index 0 is the first effect given.
        return out;
    }
};

TEST_F(producers, a_direct_hit_writes_amount_barrier_result_and_the_source_remembers_it)
{
    agent* alice = A("Alice");
    agent* boss = A("Boss");
    // Moves the clock on after the world was built, so that the time check below can pass only
    // with the clock's value at the moment of the hit.
    fake_clock_ms += 7;
    // Amount 1000 and barrier 250 are passed apart but stored joined: value is 1000 + 250 = 1250,
    // overstack repeats the barrier part of 250, and shield becomes 1 because that part is not
    // zero.
    ASSERT_EQ(event_direct(&g_combat, alice, boss, 5492, 1000, 250, 1), 1u);
    combat_event* e = only();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->time, (u64)fake_clock_ms);
    EXPECT_EQ(e->src, (u64)alice);
    EXPECT_EQ(e->dst, (u64)boss);
    EXPECT_EQ(e->value, 1250);
    EXPECT_EQ(e->overstack, 250u);
    EXPECT_EQ(e->shield, 1);
    EXPECT_EQ(e->result, 1);
    EXPECT_EQ(e->skill_id, 5492u);
    EXPECT_EQ(e->skill_is_buff, 0) << "a plain skill";
    EXPECT_EQ(e->offcycle, 0);
    EXPECT_EQ(e->category, 0) << "categories are the worker's";
    EXPECT_EQ(event_routes_of(e), 0u);
    EXPECT_EQ(alice->last_target_id, boss->id);
    EXPECT_EQ(alice->last_hit_result1, 1);

    scenario_queue_discard();
    // Only the game's character object is changed, not the agent, so the producer has to read the
    // target's life state from the game when the hit arrives.
    fake_put<u16>(F("Boss")->character, FAKE_R62 + 16, LIFE_DOWNED);
    event_direct(&g_combat, alice, boss, 740, 10, 0, 0);
    e = only();
    EXPECT_EQ(e->offcycle, 1) << "the target is downed";
    EXPECT_EQ(e->shield, 0);
    EXPECT_EQ(e->skill_is_buff, 1) << "the definition of a boon has the buff flag";
    EXPECT_EQ(alice->last_hit_result1, 0);
}

TEST_F(producers, a_hit_of_skill_0_produces_nothing_and_missing_agents_become_the_null_agent)
{
    // Skill 0 is refused before anything is queued: the return value is 0 and the queue stays
    // empty.
    EXPECT_EQ(event_direct(&g_combat, A("Alice"), A("Boss"), 0, 100, 0, 0), 0u);
    EXPECT_TRUE(queued().empty());
    // Missing agents do not stop a hit. Both ends point to the context's null agent, so src and
    // dst hold a real pointer and not zero.
    event_direct(&g_combat, nullptr, nullptr, 5492, 1, 0, RESULT_MARKER);
    combat_event* e = only();
    EXPECT_EQ(e->src, (u64)g_combat.null_agent);
    EXPECT_EQ(e->dst, (u64)g_combat.null_agent);
}

static agent* hit_handler_source;
// Leaves two traces, the source it was given and a value raised by one, so that the test sees both
// that the handler ran and that its change reached the queued event.
static void hit_handler(agent* source, agent*, combat_event* e)
{
    hit_handler_source = source;
    e->value += 1;
}

TEST_F(producers, the_hit_handler_runs_for_ordinary_results_from_a_valid_source_and_may_change_the_event)
{
    skill_row* row = skill_row_get(&g_combat, 5492);
    // The row stores handlers as untyped pointers, so the compiler does not check the signature.
    // The function must take the source, the target and the event, in that order.
    row->handlers[SKILL_HANDLER_DIRECT_HIT] = (void*)hit_handler;
    struct {
        // Results 0, 1 and 2 call the handler; 3, a kill and a breakbar hit do not. With an amount
        // of 100 the queued value is 101 where it ran and 100 where it did not.
        u8 result;
        bool runs;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {RESULT_KILLED, false}, {RESULT_BREAKBAR, false}};
    for (auto c : cases) {
        // Cleared in each round, or the source left by an earlier round would hide a handler that
        // did not run.
        hit_handler_source = nullptr;
        event_direct(&g_combat, A("Alice"), A("Boss"), 5492, 100, 0, c.result);
        combat_event* e = only();
        EXPECT_EQ(e->value, c.runs ? 101 : 100) << (int)c.result;
        EXPECT_EQ(hit_handler_source, c.runs ? A("Alice") : nullptr) << (int)c.result;
        scenario_queue_discard();
    }
    hit_handler_source = nullptr;
    // Result 0 would run the handler, so the missing source alone is what keeps it from being
    // called here.
    event_direct(&g_combat, nullptr, A("Boss"), 5492, 100, 0, 0);
    EXPECT_EQ(hit_handler_source, nullptr) << "not from the null agent";
    row->handlers[SKILL_HANDLER_DIRECT_HIT] = nullptr;
}

TEST_F(producers, a_breakbar_hit_on_oneself_goes_to_the_recorded_attacker_else_the_record_is_cleared)
{
    agent* boss = A("Boss");
    // The attacker is recorded by id, not by pointer. A breakbar hit whose source and target are
    // the same agent takes its real source from this record.
    boss->recorded_attacker_id = A("Bob")->id;
    event_direct(&g_combat, boss, boss, 5492, 300, 0, RESULT_BREAKBAR);
    combat_event* e = only();
    EXPECT_EQ(e->src, (u64)A("Bob"));
    EXPECT_EQ(e->dst, (u64)boss);
    EXPECT_EQ(boss->recorded_attacker_id, A("Bob")->id) << "kept for the next one";
    scenario_queue_discard();

    // Here the source differs from the target, so it is used as given and the old record is
    // dropped to 0. A later hit of the boss on itself would then find no attacker.
    event_direct(&g_combat, A("Alice"), boss, 5492, 300, 0, RESULT_BREAKBAR);
    e = only();
    EXPECT_EQ(e->src, (u64)A("Alice"));
    EXPECT_EQ(boss->recorded_attacker_id, 0);
}

TEST_F(producers, buff_durations_are_clamped_into_1_to_0x7fffffff)
{
    struct {
        // The duration arrives unsigned but is stored in a signed field. From 0x80000000 up it
        // would turn negative, so it is cut to 0x7FFFFFFF, and 0 is raised to 1 so that an
        // application has a duration of at least one millisecond.
        u32 given, kept;
    } cases[] = {{0, 1}, {1, 1}, {5000, 5000}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000u, 0x7FFFFFFF}, {0xFFFFFFFFu, 0x7FFFFFFF}};
    for (auto c : cases) {
        event_buff_apply(&g_combat, A("Bob"), A("Alice"), 740, 9, c.given, 1, 0);
        combat_event* e = only();
        EXPECT_EQ((u32)e->value, c.kept) << c.given;
        scenario_queue_discard();
    }
}

TEST_F(producers, a_buff_application_fills_its_fields_its_flags_and_the_defer_rule)
{
    agent* alice = A("Alice");
    // Cleared first, so that the 1 checked below can come only from the application.
    alice->attributes_dirty = 0;
    event_buff_apply(&g_combat, A("Bob"), alice, 740, 17, 4000, 1, 0);
    combat_event* e = only();
    EXPECT_EQ(e->src, (u64)A("Bob"));
    EXPECT_EQ(e->dst, (u64)alice);
    EXPECT_EQ(e->skill_id, 740u);
    EXPECT_EQ(e->stack_id, 17u);
    EXPECT_EQ(e->value, 4000);
    EXPECT_EQ(e->shield, 1);
    EXPECT_EQ(e->buff, 1);
    // An ordinary application has kind 0 and is told apart by its buff byte; an initial buff
    // carries KIND_INITIAL_BUFF in both.
    EXPECT_EQ(e->kind, 0);
    EXPECT_EQ(e->defer, 1) << "a boon waits for the fight's end";
    EXPECT_EQ(alice->attributes_dirty, 1);
    EXPECT_EQ(alice->effect_flags[AGENT_FLAG_CLASS_BOON], 1);
    EXPECT_EQ(alice->effect_flags[AGENT_FLAG_CLASS_CONDITION], 0);
    // The agent's own buff record is updated while the event is being produced, before any queued
    // event has been processed.
    EXPECT_TRUE(agent_has_buff(alice, 740));
    scenario_queue_discard();

    event_buff_apply(&g_combat, A("Boss"), alice, 736, 18, 2000, 0, 0);
    e = only();
    EXPECT_EQ(e->defer, 0) << "conditions reach extensions at once";
    EXPECT_EQ(e->shield, 0);
    EXPECT_EQ(alice->effect_flags[AGENT_FLAG_CLASS_CONDITION], 1);
    scenario_queue_discard();

    skill_row* row = skill_row_get(&g_combat, 740);
    // The same boon from Bob to Alice was deferred above. Apart from the stack id only these two
    // row fields differ now, so together they are what lifts the deferral.
    row->fact_flags[1] = 1;
    row->squad_pair = 1;
    event_buff_apply(&g_combat, A("Bob"), alice, 740, 19, 4000, 1, 0);
    EXPECT_EQ(only()->defer, 0) << "a squad pair whose facts allow it";
}

TEST_F(producers, initial_buffs_are_kind_18_with_their_mode_routes_and_the_full_duration)
{
    // The effect in the game lasts 9000 while the call passes 3000. The two numbers differ so that
    // the test can tell the remaining time, stored in value, from the full duration, which is
    // looked up in the list under stack id 31 and stored in buff_damage.
    std::vector<u64> list = effects("Alice", {{740, 31, F("Bob")->game_agent, 9000, 1}});
    event_buff_apply(&g_combat, A("Bob"), A("Alice"), 740, 31, 3000, 1, 1);
    combat_event* e = only();
    EXPECT_EQ(e->kind, KIND_INITIAL_BUFF);
    EXPECT_EQ(e->buff, KIND_INITIAL_BUFF);
    EXPECT_EQ(e->value, 3000);
    EXPECT_EQ(e->buff_damage, 9000) << "the effect's full duration";
    // A boon is also held back from extensions (the defer rule holds for
    // every mode).
    EXPECT_EQ(event_routes_of(e), (u32)(ROUTE_SKIP_LOG | ROUTE_SKIP_MAP_LOG | ROUTE_SKIP_EXTENSIONS | ROUTE_DEFER));
    scenario_queue_discard();
    // The last argument selects the mode. Mode 1 keeps the event out of the log, the map log and
    // the extensions; mode 2 keeps it out of the map log and the fight list but lets it into the
    // log. Both carry the defer route because Might is a boon.
    event_buff_apply(&g_combat, A("Bob"), A("Alice"), 740, 31, 3000, 1, 2);
    e = only();
    EXPECT_EQ(event_routes_of(e), (u32)(ROUTE_SKIP_MAP_LOG | ROUTE_SKIP_FIGHT_LIST | ROUTE_DEFER));
}

TEST_F(producers, a_full_stack_gives_the_shortest_other_stack_as_overstack)
{
    u64 bob = F("Bob")->game_agent;
    // Stack 4 is the one being applied and does not count against itself. Stack 3 would end first
    // of all, after 100 ms, but belongs to another skill, so it must be neither counted nor
    // chosen.
    effects("Alice", {{740, 1, bob, 6000, 1}, {740, 2, bob, 2500, 1}, {736, 3, bob, 100, 1}, {740, 4, bob, 9000, 1}});
    skill_row* row = skill_row_get(&g_combat, 740);
    row->max_stacks = 3;
    event_buff_apply(&g_combat, A("Bob"), A("Alice"), 740, 4, 9000, 1, 0);
    combat_event* e = only();
    // Stacks 1 and 2 besides the new one: two, below the maximum of three.
    EXPECT_EQ(e->overstack, 0u);
    scenario_queue_discard();
    // Two other stacks now reach the maximum of two, so the buff is full. Of the 6000 and 2500
    // left, the smaller is reported, less the one millisecond already run: 2499.
    row->max_stacks = 2;
    event_buff_apply(&g_combat, A("Bob"), A("Alice"), 740, 4, 9000, 1, 0);
    e = only();
    EXPECT_NEAR((double)e->overstack, 2499.0, 2.0) << "stack 2 ends first";
    row->max_stacks = 0;
}

TEST_F(producers, a_crowd_control_buff_on_an_agent_without_breakbar_adds_a_crowd_control_hit)
{
    skill_row* row = skill_row_get(&g_combat, 740);
    row->effect_flags[SKILL_FLAG_CROWD_CONTROL] = 1;
    A("Alice")->last_hit_result1 = 1;
    event_buff_apply(&g_combat, A("Boss"), A("Alice"), 740, 5, 1000, 1, 0);
    std::vector<combat_event*> q = queued();
    // One call queues two events, and their order matters: the buff application comes first and
    // the crowd control hit follows it.
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]->buff, 1);
    EXPECT_EQ(q[1]->skill_id, (u32)SKILL_CROWD_CONTROL_HIT);
    EXPECT_EQ(q[1]->result, RESULT_CROWD_CONTROL);
    EXPECT_EQ(q[1]->value, 0);
    EXPECT_EQ(q[1]->src, (u64)A("Boss"));
    EXPECT_EQ(q[1]->dst, (u64)A("Alice"));
    // The added hit updates the source's last target just as a direct hit does.
    EXPECT_EQ(A("Boss")->last_target_id, A("Alice")->id);
    scenario_queue_discard();
    // The same buff in mode 1 queues the application alone, so a buff that was already there is
    // not reported as a new crowd control hit.
    event_buff_apply(&g_combat, A("Boss"), A("Alice"), 740, 5, 1000, 1, 1);
    EXPECT_EQ(queued().size(), 1u) << "not for initial buffs";
    row->effect_flags[SKILL_FLAG_CROWD_CONTROL] = 0;
}

TEST_F(producers, removing_three_stacks_from_two_sources_queues_three_part_removals_before_the_summary)
{
    u64 bob = F("Bob")->game_agent, boss = F("Boss")->game_agent;
    // Three Bleeding stacks with a Might stack between them. The removal has to pass over Might,
    // resolve each stack's source by itself, and treat the last one, which is inactive,
    // differently when it works out the time left.
    std::vector<u64> list = effects("Alice", {{736, 1, bob, 3000, 1}, {740, 7, bob, 5000, 1}, {736, 2, boss, 4000, 1},
                                              {736, 3, boss, 1000, 0}});
    agent* alice = A("Alice");
    // The agent's flag and buff record are set by hand, because writing effects into the game's
    // list does not go through event_buff_apply.
    alice->effect_flags[AGENT_FLAG_CLASS_CONDITION] = 1;
    agent_set_buff(alice, 736, true);
    // A full removal names no stack, so the stack id is 0. It still returns a single 1, although
    // four events are queued.
    ASSERT_EQ(event_buff_remove(&g_combat, alice, A("Bob"), 736, 0, BUFF_REMOVE_ALL, 0), 1u);
    std::vector<combat_event*> q = queued();
    ASSERT_EQ(q.size(), 4u);
    u64 sources[3] = {(u64)A("Bob"), (u64)A("Boss"), (u64)A("Boss")};
    u32 stacks[3] = {1, 2, 3};
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(q[i]->buff_remove, BUFF_REMOVE_PART);
        // A removal runs the other way round from an application: src is the agent that loses the
        // buff, and dst is the source of the stack or, in the summary, the remover.
        EXPECT_EQ(q[i]->src, (u64)alice);
        EXPECT_EQ(q[i]->dst, sources[i]) << "each stack for its own source";
        EXPECT_EQ(q[i]->stack_id, stacks[i]);
    }
    EXPECT_EQ(q[2]->value, 1000) << "an inactive stack keeps its full duration";
    EXPECT_EQ(q[2]->shield, 0);
    combat_event* summary = q[3];
    EXPECT_EQ(summary->buff_remove, BUFF_REMOVE_ALL);
    // In the summary, result holds the number of stacks removed.
    EXPECT_EQ(summary->result, 3);
    EXPECT_EQ(summary->dst, (u64)A("Bob"));
    // The sum of the times left: 2999 + 3999 + 1000 = 7998, where the inactive stack adds its full
    // 1000. The next check is on the longest single stack, 3999.
    EXPECT_NEAR((double)summary->value, 8000.0, 3.0);
    EXPECT_NEAR((double)summary->buff_damage, 4000.0, 2.0);
    EXPECT_FALSE(agent_has_buff(alice, 736));
    EXPECT_EQ(alice->effect_flags[AGENT_FLAG_CLASS_CONDITION], 0) << "rebuilt from the other skills";
    // This test does not set the boon flag itself. It comes from rebuilding the class flags out of
    // the skills that remain, and Might is still in the game's list.
    EXPECT_EQ(alice->effect_flags[AGENT_FLAG_CLASS_BOON], 1) << "Might stays";
}

TEST_F(producers, a_removal_without_a_valid_remover_holds_a_value_and_nothing_for_an_invalid_agent)
{
    agent* alice = A("Alice");
    // Unlike a direct hit, a removal does not put the null agent in place of a missing remover.
    // dst stays 0 and is marked as a value, so that a reader does not follow it as an agent
    // pointer.
    event_buff_remove(&g_combat, alice, nullptr, 740, 5, BUFF_REMOVE_SINGLE, 0);
    combat_event* e = only();
    EXPECT_EQ(e->dst_is_value, 1);
    EXPECT_EQ(e->dst, 0u);
    EXPECT_EQ(e->buff_remove, BUFF_REMOVE_SINGLE);
    EXPECT_EQ(e->stack_id, 5u);
    scenario_queue_discard();
    // The agent that loses the buff must still be valid in the game. Here Bob is gone, so the call
    // returns 0 and queues nothing, even though the remover is fine.
    fake_agent_gone(F("Bob"));
    EXPECT_EQ(event_buff_remove(&g_combat, A("Bob"), alice, 740, 5, BUFF_REMOVE_ALL, 0), 0u);
    EXPECT_TRUE(queued().empty());
}

TEST_F(producers, timed_buffs_leave_a_pending_record_that_a_removal_neutralises)
{
    skill_row* row = skill_row_get(&g_combat, 736);
    row->effect_flags[SKILL_FLAG_TIMED_A] = 1;
    agent* alice = A("Alice");
    // The game must hold an effect with the same stack id, 4, since the producer writes the
    // countdown into that object.
    std::vector<u64> list = effects("Alice", {{736, 4, F("Boss")->game_agent, 5000, 1}});
    event_buff_apply(&g_combat, A("Boss"), alice, 736, 4, 5000, 1, 0);
    EXPECT_EQ(alice->strikes_pending, 1);
    ASSERT_EQ(pool_count(alice->pending_buffs), 1u);
    pool_iter it;
    // The record lives in the agent's own pool and not in a queue slot, so this pointer remains
    // usable after the queue is discarded below.
    auto* r = (combat_event*)pool_first(alice->pending_buffs, &it);
    EXPECT_EQ(r->skill_id, 736u);
    EXPECT_EQ(r->src, (u64)A("Boss"));
    // The record's value and the word at offset 12 of the effect object add up to the full 5000,
    // so the two must be written from the same reading of the time left.
    EXPECT_EQ(fake_take<u32>(list[0], 12), 5000u - (u32)r->value) << "the countdown word";
    // Saved now, because the removal sets the record's value to 0.
    i32 amount = r->value;
    scenario_queue_discard();

    // The record is neutralised in place and not taken out of the pool: value and skill id become
    // 0, and the old amount and skill move to buff_damage and overstack. That is why r can still
    // be read here.
    event_buff_remove(&g_combat, alice, nullptr, 736, 0, BUFF_REMOVE_ALL, 0);
    EXPECT_EQ(r->value, 0);
    EXPECT_EQ(r->skill_id, 0u);
    EXPECT_EQ(r->buff_damage, amount) << "kept aside without a valid remover";
    EXPECT_EQ(r->overstack, 736u);
    EXPECT_EQ(((u8*)r)[95], 1);
    row->effect_flags[SKILL_FLAG_TIMED_A] = 0;
}

TEST_F(producers, buff_ticks_by_the_target_state)
{
    agent* boss = A("Boss");
    // An amount of -1 means that there is no tick: the call returns 0 and takes no place in the
    // queue.
    EXPECT_EQ(event_buff_damage(&g_combat, A("Alice"), boss, 736, 3, -1), 0u) << "-1: nothing";
    EXPECT_TRUE(queued().empty());

    // The two numbers land in different fields: the 3 goes into offcycle and the amount of 420
    // into buff_damage, while value is not used for the amount as it is in a direct hit.
    event_buff_damage(&g_combat, A("Alice"), boss, 736, 3, 420);
    combat_event* e = only();
    EXPECT_EQ(e->buff, 1);
    EXPECT_EQ(e->buff_damage, 420);
    EXPECT_EQ(e->offcycle, 3);
    EXPECT_EQ(e->result, 0);
    EXPECT_EQ(e->shield, 0);
    EXPECT_EQ(e->stack_id, 0u);
    scenario_queue_discard();

    // Any barrier on the target, here a quarter, marks the tick as shielded, and the whole 420 is
    // repeated in overstack.
    fake_put<f32>(F("Boss")->health, 40, 0.25f); // barrier
    fake_put<u16>(F("Boss")->character, FAKE_R62 + 16, LIFE_DOWNED);
    event_buff_damage(&g_combat, A("Alice"), boss, 736, 0, 420);
    e = only();
    EXPECT_EQ(e->shield, 1);
    EXPECT_EQ(e->overstack, 420u);
    // The downed mark is a single byte at offset 60, where stack_id begins. On a little-endian
    // machine it reads as a stack id of 1, so a tick's stack_id must not be taken for a real
    // stack.
    EXPECT_EQ(e->stack_id, 1u) << "byte 60: the target is downed";
    scenario_queue_discard();

    struct {
        u32 flag;
        u8 result;
    } immunity[] = {{AGENT_FLAG_IMMUNE_A, RESULT_IMMUNE_A}, {AGENT_FLAG_IMMUNE_B, RESULT_IMMUNE_B}};
    for (auto c : immunity) {
        // All flags are cleared in each round, so that just one immunity is set and the result can
        // be traced to it. The tick is still queued, with its damage at 0.
        memset(boss->effect_flags, 0, sizeof boss->effect_flags);
        boss->effect_flags[c.flag] = 1;
        event_buff_damage(&g_combat, A("Alice"), boss, 736, 0, 420);
        e = only();
        EXPECT_EQ(e->result, c.result);
        EXPECT_EQ(e->buff_damage, 0);
        scenario_queue_discard();
    }
    memset(boss->effect_flags, 0, sizeof boss->effect_flags);
}

TEST_F(producers, activations_start_and_end_by_the_cast_progress)
{
    skill_row* row = skill_row_get(&g_combat, 5492);
    // The row keeps times in seconds and the event in milliseconds: 1.5 becomes 1500 in value and
    // 0.25 becomes 250 in buff_damage.
    row->expected_cast_time = 1.5f;
    row->return_time = 0.25f;
    row->cast_end_time = 1.0f;
    agent* alice = A("Alice");
    u32 timing[3] = {0x11, 0x22, 0x33};
    event_activation_start(&g_combat, alice, 5492, timing);
    combat_event* e = only();
    EXPECT_EQ(e->activation, ACTIVATION_START);
    EXPECT_EQ(e->dst_is_value, 1);
    EXPECT_EQ(e->value, 1500);
    EXPECT_EQ(e->buff_damage, 250);
    // The first two timing words are packed into dst, word 0 in the low half and word 1 in the
    // high half: 0x22 shifted up by 32 bits plus 0x11. The third word goes into overstack. Since
    // dst is no pointer here, dst_is_value has to be 1.
    EXPECT_EQ(e->dst, 0x2200000011ull);
    EXPECT_EQ(e->overstack, 0x33u);
    EXPECT_EQ(alice->casting, 1);
    EXPECT_EQ(alice->cast_row, row);
    scenario_queue_discard();

    struct {
        f32 progress;
        u32 flag;
        u8 activation;
    } ends[] = {{0.5f, 1, ACTIVATION_INTERRUPTED}, {0.96f, 1, ACTIVATION_INTERRUPTED},
                {0.97f, 1, ACTIVATION_FINISHED},   {1.2f, 1, ACTIVATION_FINISHED},
                {0.5f, 0, ACTIVATION_RESET}};
    for (auto c : ends) {
        // The cast is laid out by hand in each round, so the rounds do not depend on what ending
        // the previous cast left in the agent.
        alice->cast_row = row;
        alice->cast_start = fake_clock_ms - 800;
        alice->cast_progress = c.progress;
        event_activation_end(&g_combat, alice, 7, c.flag);
        e = only();
        EXPECT_EQ(e->activation, c.activation) << c.progress << " " << c.flag;
        // The time since cast_start, clock minus (clock - 800), and not the cast progress, which
        // goes into buff_damage in thousandths: 0.5 gives 500.
        EXPECT_EQ(e->value, 800);
        EXPECT_EQ(e->buff_damage, (i32)(c.progress * 1000.0f));
        EXPECT_EQ(e->result, 7);
        EXPECT_EQ(e->skill_id, 5492u);
        EXPECT_EQ(alice->casting, 0);
        scenario_queue_discard();
    }
    // Without a row there is no skill to name and no cast end to compare with, so the event
    // carries skill 0 and counts as finished.
    alice->cast_row = nullptr;
    event_activation_end(&g_combat, alice, 0, 1);
    e = only();
    EXPECT_EQ(e->skill_id, 0u) << "no cast row";
    EXPECT_EQ(e->activation, ACTIVATION_FINISHED);
}

// One row per state-change producer: its kind, its routes and the fields
// it carries.
struct state_case {
    const char* what;
    // Producers that take just the context and the agent are stored directly; those with a further
    // argument are wrapped in a lambda that supplies it.
    std::function<u32(combat_context*, agent*)> produce;
    u8 kind;
    // Routes expected on top of those that event_kind_routes gives for the kind.
    u32 extra_routes;
    // May be empty when a kind has no further fields to check. The loop tests for that first,
    // since calling an empty std::function throws.
    std::function<void(agent*, const combat_event*)> check;
};

TEST_F(producers, every_state_change_producer_writes_its_kind_routes_and_fields)
{
    agent* alice = A("Alice");
    // The values differ from one another, so a producer that reads the wrong field fails.
    // Fractions are sent as whole numbers in ten-thousandths: 0.75 becomes 7500 and 0.125 becomes
    // 1250.
    alice->health = 0.75f;
    alice->barrier = 0.125f;
    alice->max_health = 20000.0f;
    alice->position[0] = 1.0f, alice->position[1] = 2.0f, alice->position[2] = 3.0f;
    alice->velocity[0] = 4.0f, alice->velocity[1] = 5.0f, alice->velocity[2] = 6.0f;
    alice->facing[0] = 0.0f, alice->facing[1] = 1.0f, alice->facing[2] = 0.5f;
    alice->targetable = 1;
    alice->breakbar_state = 2;
    alice->breakbar = 0.5f;
    alice->subgroup = 3;
    alice->elite = 55;
    // Some events carry float bits inside integer fields. Copying the bytes out avoids both a
    // numeric conversion and reading an integer object through a float pointer.
    auto f32_at = [](const void* p) {
        f32 v;
        memcpy(&v, p, sizeof v);
        return v;
    };
    std::vector<state_case> cases = {
        {"enter combat", event_emit_enter_combat, KIND_ENTER_COMBAT, ROUTE_LOCAL_FEED,
         [](agent* a, const combat_event* e) {
             // Combat entry carries the subgroup in dst, the profession in value (the script's 6
             // for Alice) and the elite number in buff_damage.
             EXPECT_EQ(e->dst, 3u);
             EXPECT_EQ(e->value, 6);
             EXPECT_EQ(e->buff_damage, 55);
             (void)a;
         }},
        {"exit combat", event_emit_exit_combat, KIND_EXIT_COMBAT, ROUTE_LOCAL_FEED, nullptr},
        {"added", event_emit_agent_added, KIND_AGENT_ADDED, 0, [](agent*, const combat_event* e) { EXPECT_EQ(e->value, 0) << "players carry no health"; }},
        {"removed", event_emit_agent_removed, KIND_AGENT_REMOVED, 0, nullptr},
        {"health", event_emit_health, KIND_HEALTH, 0, [](agent*, const combat_event* e) { EXPECT_EQ(e->dst, 7500u); }},
        {"max health", event_emit_max_health, KIND_MAX_HEALTH, 0, [](agent*, const combat_event* e) { EXPECT_EQ(e->dst, 20000u); }},
        {"barrier", event_emit_barrier, KIND_BARRIER, 0, [](agent*, const combat_event* e) { EXPECT_EQ(e->dst, 1250u); }},
        {"position", event_emit_position, KIND_POSITION, 0,
         [&](agent*, const combat_event* e) {
             // A vector of three floats is spread over two fields: x and y fill the eight bytes of
             // dst, and z takes the four of value.
             EXPECT_EQ(f32_at(&e->dst), 1.0f);
             EXPECT_EQ(f32_at((const u8*)&e->dst + 4), 2.0f);
             EXPECT_EQ(f32_at(&e->value), 3.0f);
         }},
        {"velocity", event_emit_velocity, KIND_VELOCITY, 0, [&](agent*, const combat_event* e) { EXPECT_EQ(f32_at(&e->value), 6.0f); }},
        {"facing", event_emit_facing, KIND_FACING, 0, [&](agent*, const combat_event* e) { EXPECT_EQ(f32_at(&e->value), 0.5f); }},
        {"targetable", event_emit_targetable, KIND_TARGETABLE, 0, [](agent*, const combat_event* e) { EXPECT_EQ(e->dst, 1u); }},
        {"breakbar state", event_emit_breakbar_state, KIND_BREAKBAR_STATE, 0, [](agent*, const combat_event* e) { EXPECT_EQ(e->value, 2); }},
        {"breakbar value", event_emit_breakbar_percent, KIND_BREAKBAR_PERCENT, 0, [&](agent*, const combat_event* e) { EXPECT_EQ(f32_at(&e->value), 0.5f); }},
        {"pulse", event_emit_combat_pulse, KIND_COMBAT_PULSE, 0, nullptr},
        {"master", event_emit_master, KIND_MASTER, 0, [](agent* a, const combat_event* e) { EXPECT_EQ(e->dst, (u64)a->master); }},
        {"team", [](combat_context* c, agent* a) { return event_emit_team_change(c, a, 77); }, KIND_TEAM, 0, [](agent*, const combat_event* e) { EXPECT_EQ(e->dst, 77u); }},
        {"set", [](combat_context* c, agent* a) { return event_emit_set_change(c, a, 4); }, KIND_SET_CHANGE, 0, [](agent*, const combat_event* e) { EXPECT_EQ(e->dst, 4u); }},
        {"flag 55", [](combat_context* c, agent* a) { return event_emit_state55(c, a, 9); }, KIND_AGENT_FLAG, 0, [](agent*, const combat_event* e) { EXPECT_EQ(e->value, 1); }},
        {"down", [](combat_context* c, agent* a) { return event_emit_life_state(c, a, KIND_DOWN, 2); }, KIND_DOWN, 0, [](agent*, const combat_event* e) { EXPECT_EQ(e->offcycle, 2); }},
    };
    for (const state_case& c : cases) {
        // The master event needs an agent with an owner, which the Wolf has. The other rows use
        // Alice, whose fields were set above.
        agent* subject = std::string(c.what) == "master" ? A("Wolf") : alice;
        ASSERT_EQ(c.produce(&g_combat, subject), 1u) << c.what;
        combat_event* e = only();
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->kind, c.kind) << c.what;
        EXPECT_EQ(event_routes_of(e), event_kind_routes(c.kind) | c.extra_routes) << c.what;
        EXPECT_EQ(e->src, (u64)subject) << c.what;
        EXPECT_EQ(e->time, (u64)fake_clock_ms) << c.what;
        if (c.check)
            c.check(subject, e);
        scenario_queue_discard();
    }
    // This event belongs to no agent: src stays 0, the first argument goes into dst and the second
    // into value.
    event_emit_kind17(&g_combat, 0x1234, 99);
    combat_event* e = only();
    EXPECT_EQ(e->kind, KIND_GAME_VALUE_PAIR);
    EXPECT_EQ(e->src, 0u) << "no agents";
    EXPECT_EQ(e->dst, 0x1234u);
    EXPECT_EQ(e->value, 99);
}

TEST_F(producers, the_local_feed_of_combat_entry_is_the_own_agents_only)
{
    // The table above expects the local feed route for the same event from Alice. Bob is not the
    // own agent, so here the flag stays 0.
    event_emit_enter_combat(&g_combat, A("Bob"));
    EXPECT_EQ(only()->local_feed, 0);
}

TEST_F(producers, a_special_down_is_taken_back_but_never_below_zero)
{
    agent* alice = A("Alice");
    // The test sets up both this profession and buff 5620 before the down. The down is then taken
    // out of the counters again.
    alice->stats.u[STAT_FIELD_PROFESSION] = 6;
    agent_set_buff(alice, 5620, true);
    // The counter and its fight twin start at different values to show the lower bound: 2 drops to
    // 1, while the twin at 0 stays at 0 and does not become -1.
    alice->stats.f[STAT_FIELD_TIMES_DOWNED] = 2.0f;
    alice->stats.f[STAT_FIELD_TIMES_DOWNED + STAT_FIGHT_TWIN] = 0.0f;
    g_combat.squad_downs = 1;
    event_emit_life_state(&g_combat, alice, KIND_DOWN, 0);
    EXPECT_EQ(alice->stats.f[STAT_FIELD_TIMES_DOWNED], 1.0f);
    EXPECT_EQ(alice->stats.f[STAT_FIELD_TIMES_DOWNED + STAT_FIGHT_TWIN], 0.0f) << "not below zero";
    EXPECT_EQ(g_combat.squad_downs, 0u);
    // The profession and the buff still hold, so the kind of the event is the one thing that keeps
    // the counter at 1.
    event_emit_life_state(&g_combat, alice, KIND_UP, 0);
    EXPECT_EQ(alice->stats.f[STAT_FIELD_TIMES_DOWNED], 1.0f) << "only a down is taken back";
    agent_set_buff(alice, 5620, false);
}

TEST_F(producers, markers_and_placed_effects_carry_their_ids_and_raise_the_limits)
{
    // A marker object points at offset 48 to its definition, which holds the id at offset 20 and a
    // 16-bit flag at offset 62. Only the low byte of the flag fits the event's buff field, so
    // 0x0203 is stored as 3.
    u64 definition = fake_object(64);
    fake_put<u32>(definition, 20, 41);
    fake_put<u16>(definition, 62, 0x0203);
    u64 marker = fake_object(64);
    fake_put<u64>(marker, 48, definition);
    // The limit is exclusive, one above the highest id seen: marker 41 raises it from 5 to 42.
    g_combat.marker_id_limit = 5;
    event_emit_marker(&g_combat, A("Alice"), marker);
    combat_event* e = only();
    EXPECT_EQ(e->value, 41);
    EXPECT_EQ(e->buff, 3) << "the low byte of the flag";
    EXPECT_EQ(g_combat.marker_id_limit, 42u);
    scenario_queue_discard();
    // A marker of 0 is accepted too: the event is still queued, with id and flag both 0.
    event_emit_marker(&g_combat, A("Alice"), 0);
    e = only();
    EXPECT_EQ(e->value, 0);
    EXPECT_EQ(e->buff, 0);
    scenario_queue_discard();

    f32 where[3] = {10.0f, 20.0f, 30.0f};
    // Angles are stored as 16-bit thousandths. 0.0012345 gives 1 with the fraction dropped, while
    // 40 would give 40000, more than an i16 can hold, so it is limited to 32767 first.
    f32 turn[3] = {0.0012345f, -40.0f, 40.0f};
    g_combat.effect_id_limit = 0;
    event_emit_placed_effect(&g_combat, A("Alice"), nullptr, 900, 0xAABB, 0xCCDD, where, turn, nullptr, 5);
    e = only();
    u8* b = (u8*)e;
    f32 got[3];
    // The event is read by byte offset because a placed effect reuses fields for other data: the
    // position fills bytes 24 to 35, the two 32-bit ids lie at 48 and 52, the last argument at 57
    // and the three angles at 58 to 63.
    memcpy(got, b + 24, sizeof got);
    EXPECT_EQ(got[0], 10.0f);
    EXPECT_EQ(got[2], 30.0f);
    i16 o[3];
    memcpy(o, b + 58, sizeof o);
    EXPECT_EQ(o[0], 1);
    EXPECT_EQ(o[1], -32767) << "clamped before scaling";
    EXPECT_EQ(o[2], 32767);
    EXPECT_EQ(*(u32*)(b + 48), 0xAABBu);
    EXPECT_EQ(*(u32*)(b + 52), 0xCCDDu);
    EXPECT_EQ(b[57], 5);
    EXPECT_EQ(e->dst, (u64)g_combat.null_agent);
    EXPECT_EQ(g_combat.effect_id_limit, 901u);
    scenario_queue_discard();

    f32 heading = 1.5f;
    // The position points to unreadable memory, which the producer has to survive. The heading
    // takes the place of the whole turn: the first two angles become 0 and the third is 1.5 times
    // 1000.
    event_emit_placed_effect(&g_combat, A("Alice"), A("Boss"), 3, 0, 0, (const f32*)fake_noaccess(), turn, &heading, 0);
    e = only();
    memcpy(got, (u8*)e + 24, sizeof got);
    EXPECT_EQ(got[0], 0.0f) << "an unreadable position gives zeros";
    memcpy(o, (u8*)e + 58, sizeof o);
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[1], 0);
    EXPECT_EQ(o[2], 1500) << "the heading wins";
}

TEST_F(producers, extension_events_are_prefilled_values_of_their_kind)
{
    // The raw event is laid out as an extension would hand it over: time at offset 0, src at 8,
    // the kind at 56 and the signature at 60, where stack_id is read from.
    u8 raw[64] = {};
    u64 src = 0xABCDEF, time = 123;
    memcpy(raw, &time, 8);
    memcpy(raw + 8, &src, 8);
    raw[56] = KIND_EXTENSION_EVENT;
    u32 signature = 0x51515151;
    memcpy(raw + 60, &signature, 4);
    event_inject_accept(raw);
    combat_event* e = only();
    EXPECT_EQ(e->kind, KIND_EXTENSION_EVENT);
    EXPECT_EQ(e->src, 0xABCDEFu);
    EXPECT_EQ(e->stack_id, signature);
    EXPECT_EQ(e->time, (u64)fake_clock_ms) << "the time is the system's";
    // src and dst come from outside and are marked as values, so they are not followed as agent
    // pointers. 0xABCDEF would not be a valid one.
    EXPECT_EQ(event_routes_of(e), (u32)(ROUTE_PREFILLED | ROUTE_SRC_IS_VALUE | ROUTE_DST_IS_VALUE |
                                        ROUTE_SQUAD_RELEVANT | ROUTE_LOCAL_FEED));
}

TEST_F(producers, local_events_take_combat_text_and_buff_texts_only_with_their_flag)
{
    skill_row* boon = skill_row_get(&g_combat, 740);
    skill_row* plain = skill_row_get(&g_combat, 5492);
    local_text_record r = {};
    r.text_kind = TEXT_KIND_COMBAT;
    r.result_type = 8;
    // The record names agents by their game handles. The producer has to resolve them, which the
    // check of src against A("Alice") confirms.
    r.source = F("Alice")->game_agent;
    r.target = F("Boss")->game_agent;
    r.amount = 900.7f;
    r.barrier = 100.0f;
    r.skill_def = plain->definition;
    ASSERT_EQ(event_local_emit(&g_combat, &r), 1u);
    combat_event* e = only();
    // 900.7 plus the barrier of 100 is stored as 1000: the barrier is included and the fraction is
    // dropped.
    EXPECT_EQ(e->value, 1000);
    EXPECT_EQ(e->overstack, 100u);
    EXPECT_EQ(e->shield, 1);
    EXPECT_EQ(e->result, 0);
    EXPECT_EQ(e->skill_id, 5492u);
    EXPECT_EQ(e->src, (u64)A("Alice"));
    EXPECT_EQ(e->time, 0u) << "the consumer stamps it";
    scenario_queue_discard();

    r.text_kind = 12;
    EXPECT_EQ(event_local_emit(&g_combat, &r), 0u) << "another floating text";
    // The record refused just before is taken once this switch is on. The switch is global, so it
    // is turned off again straight away.
    g_core.log_all_area_events = 1;
    EXPECT_EQ(event_local_emit(&g_combat, &r), 1u);
    g_core.log_all_area_events = 0;
    scenario_queue_discard();

    r.text_kind = TEXT_KIND_COMBAT;
    r.skill_def = boon->definition;
    // The skill is now a boon, so the record's flag decides: with 0 the text is refused, with 1 it
    // becomes a buff event whose amount moves from value to buff_damage.
    r.flag = 0;
    EXPECT_EQ(event_local_emit(&g_combat, &r), 0u);
    r.flag = 1;
    // A result code without a mapping is not dropped. The event gets RESULT_UNMAPPED, and the
    // original code is kept in activation.
    r.result_type = 77;
    event_local_emit(&g_combat, &r);
    e = only();
    EXPECT_EQ(e->buff, 1);
    EXPECT_EQ(e->buff_damage, 1000);
    EXPECT_EQ(e->value, 0);
    EXPECT_EQ(e->result, RESULT_UNMAPPED);
    EXPECT_EQ(e->activation, 77) << "the raw code";
}

// ---- queueing ------------------------------------------------------------------------

static combat_event* refused_slot;
// Stands in for the queueing function and reports failure with 0. It keeps the slot pointer, since
// the producer itself returns only a 0 and the test could not find the slot otherwise.
static u32 refuse(PAPCFUNC, combat_event* e)
{
    refused_slot = e;
    return 0;
}

TEST_F(producers, a_slot_whose_queueing_failed_goes_back_to_its_ring)
{
    event_set_queue(refuse);
    refused_slot = nullptr;
    EXPECT_EQ(event_direct(&g_combat, A("Alice"), A("Boss"), 5492, 100, 0, 0), 0u);
    ASSERT_NE(refused_slot, nullptr);
    // A use count of 0 means that the slot was released. The comparison that follows also requires
    // all its bytes to be zero, so nothing of the refused event is left for the slot's next user.
    EXPECT_EQ(slot_ring_use_count(g_combat.area_ring, refused_slot), 0u);
    combat_event zero = {};
    EXPECT_EQ(memcmp(refused_slot, &zero, sizeof zero), 0);
    refused_slot = nullptr;
    local_text_record r = {};
    r.text_kind = TEXT_KIND_COMBAT;
    r.source = F("Alice")->game_agent;
    EXPECT_EQ(event_local_emit(&g_combat, &r), 0u);
    ASSERT_NE(refused_slot, nullptr);
    EXPECT_EQ(slot_ring_use_count(g_combat.local_ring, refused_slot), 0u);
    // Puts the test's own queue back in place of the refusing function.
    scenario_queue_install();
}

static HANDLE processed_signal;
// Windows runs a thread's queued user APCs first in, first out, so once this one has run, those
// queued before it to the same thread have run as well.
static void CALLBACK signal_apc(ULONG_PTR)
{
    SetEvent(processed_signal);
}

TEST_F(producers, through_the_real_apc_thread_events_are_processed_in_queue_order)
{
    // A null function selects the built-in queueing, which hands events to the thread in
    // g_core.threads.apc_thread.
    event_set_queue(nullptr);
    processed_signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Created suspended, so that the handle is already stored in g_core when the thread starts to
    // run.
    HANDLE thread = CreateThread(nullptr, 0, apc_thread_proc, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    g_core.threads.apc_thread = thread;
    ResumeThread(thread);
    agent* boss = A("Boss");
    // The boss may already hold events, so the checks below count from here instead of assuming an
    // empty pool.
    u32 before = pool_count(boss->events);
    for (u32 i = 0; i < 50; i++)
        ASSERT_EQ(event_direct(&g_combat, A("Alice"), boss, 5492, 10 + i, 0, 0), 1u);
    apc_queue(signal_apc, 0);
    EXPECT_EQ(WaitForSingleObject(processed_signal, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    ASSERT_EQ(pool_count(boss->events), before + 50);
    pool_iter it;
    // The hits carry 10 + i, so the new entries must read 10, 11 and so on up to 59. One event out
    // of turn breaks the sequence.
    i32 expected = 10;
    u32 seen = 0;
    for (auto* e = (combat_event*)pool_first(boss->events, &it); e; e = (combat_event*)pool_next(boss->events, &it)) {
        if (seen++ >= before) {
            EXPECT_EQ(e->value, expected++);
        }
    }
    // The handle is replaced first, and then one more APC wakes the thread so that it can notice
    // the change and end. The wait that follows has to succeed before the handles are closed.
    g_core.threads.apc_thread = HANDLE_NONE;
    QueueUserAPC(signal_apc, thread, 0);
    EXPECT_EQ(WaitForSingleObject(thread, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(processed_signal);
    g_core.threads.apc_thread = nullptr;
    scenario_queue_install();
}

TEST_F(producers, without_an_apc_thread_an_event_is_not_queued_and_its_slot_goes_back)
{
    event_set_queue(nullptr);
    // With no thread to queue to, the producer must undo its work: it returns 0 and gives the slot
    // back.
    g_core.threads.apc_thread = HANDLE_NONE;
    EXPECT_EQ(event_direct(&g_combat, A("Alice"), A("Boss"), 5492, 100, 0, 0), 0u);
    // Asked with null arguments, the ring gives the slot it handed out last, which is how the test
    // finds a slot that the producer did not return.
    auto* slot = (combat_event*)slot_ring_prev(g_combat.area_ring, nullptr, nullptr);
    EXPECT_EQ(slot_ring_use_count(g_combat.area_ring, slot), 0u) << "the slot just handed out is free again";
    combat_event zero = {};
    EXPECT_EQ(memcmp(slot, &zero, sizeof zero), 0);
    local_text_record r = {};
    r.text_kind = TEXT_KIND_COMBAT;
    r.source = F("Alice")->game_agent;
    EXPECT_EQ(event_local_emit(&g_combat, &r), 0u);
    slot = (combat_event*)slot_ring_prev(g_combat.local_ring, nullptr, nullptr);
    EXPECT_EQ(slot_ring_use_count(g_combat.local_ring, slot), 0u);
    scenario_queue_install();
}

// ---- arrival order across both rings -------------------------------------------------------

#define ORDER_THREADS 4
// Per thread, so the test expects 4 * 300 = 1200 probes.
#define ORDER_EVENTS 300

// Each producer thread writes only its own row. The probes read whole rows from the APC thread,
// including events later than their own, so the rows must be complete before the first probe runs.
struct order_probe_state {
    combat_event* slots[ORDER_THREADS][ORDER_EVENTS];
    slot_ring* rings[ORDER_THREADS][ORDER_EVENTS];
    std::atomic<u32> probes{0};
    std::atomic<u32> faults{0};
    u32 first_fault_thread = 0, first_fault_event = 0, first_fault_slot = 0;
};
order_probe_state* order;

// Runs after event k of thread t: that thread's events up to k have been
// processed (their slots released), none after it.
void CALLBACK order_probe(ULONG_PTR tag)
{
    // The tag packs two numbers into one pointer-sized argument: the thread in the high 32 bits
    // and the event in the low 32.
    u32 t = (u32)(tag >> 32), k = (u32)tag;
    order->probes++;
    for (u32 i = 0; i < ORDER_EVENTS; i++) {
        u32 held = slot_ring_use_count(order->rings[t][i], order->slots[t][i]);
        // The use count tells whether a slot has been processed. For k = 2, the slots 0 to 2 must
        // be released and the slots 3 to 299 still held; anything else means that an event ran too
        // early or too late.
        if ((i <= k && held != 0) || (i > k && held == 0)) {
            // The increment returns the old count, so only the first fault fills in the details
            // that the failure message prints.
            if (order->faults++ == 0) {
                order->first_fault_thread = t;
                order->first_fault_event = k;
                order->first_fault_slot = i;
            }
            return;
        }
    }
}

HANDLE order_release;
// Blocks the APC thread until the test signals the event. The wait is limited to 20 seconds, so
// the thread is not held for ever if the signal does not come.
void CALLBACK order_hold(ULONG_PTR) { WaitForSingleObject(order_release, 20000); }

TEST_F(producers, area_and_local_events_from_many_threads_are_processed_in_the_order_each_thread_queued_them)
{
    // Static, so that an APC that runs after the test has returned early still finds the state it
    // points to.
    static order_probe_state state;
    order = &state;
    event_set_queue(nullptr);
    // A manual-reset event that starts unsignalled: once set, it stays set.
    order_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, apc_thread_proc, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    g_core.threads.apc_thread = thread;
    ResumeThread(thread);
    // Held busy, so that every event is queued before the first is processed.
    ASSERT_EQ(apc_queue(order_hold, 0), 1u);

    agent* alice = A("Alice");
    agent* boss = A("Boss");
    std::vector<std::thread> producers;
    for (u32 t = 0; t < ORDER_THREADS; t++)
        producers.emplace_back([t, alice, boss] {
            for (u32 k = 0; k < ORDER_EVENTS; k++) {
                combat_event* e;
                // Switches between the two rings at each event, and neighbouring threads start on
                // different ones. Thread 0 takes the area ring for even k, thread 1 for odd k, so
                // each thread's order has to hold across both rings.
                if ((k + t) % 2 == 0) {
                    e = event_state_slot(&g_combat, KIND_COMBAT_PULSE, alice);
                    // The ring and slot are recorded before the event is queued, since the probe
                    // looks the slot up here.
                    order->rings[t][k] = g_combat.area_ring;
                    order->slots[t][k] = e;
                    ASSERT_EQ(event_queue(&g_combat, e), 1u);
                } else {
                    // A local event about others: processed and released.
                    e = (combat_event*)slot_ring_next(g_combat.local_ring);
                    e->src = e->dst = (u64)boss;
                    order->rings[t][k] = g_combat.local_ring;
                    order->slots[t][k] = e;
                    ASSERT_EQ(event_queue_local(&g_combat, e), 1u);
                }
                // Posted right after event k and before event k + 1, so that the probe's place in
                // the queue marks the point between the two.
                ASSERT_EQ(apc_post(order_probe, ((ULONG_PTR)t << 32) | k), 1u);
            }
        });
    for (std::thread& p : producers)
        p.join();
    // Set only after all producers have been joined. By then the rows are complete and the whole
    // load is queued, so the probes see later slots as held.
    SetEvent(order_release);
    EXPECT_EQ(apc_drain_wait(20000), 1u);
    // Checked together with the faults: without it, probes that had not run would look the same as
    // probes that found nothing wrong.
    EXPECT_EQ(state.probes, (u32)(ORDER_THREADS * ORDER_EVENTS));
    EXPECT_EQ(state.faults, 0u) << "thread " << state.first_fault_thread << " after its event "
                                << state.first_fault_event << " found event " << state.first_fault_slot
                                << " out of order";

    // The same shutdown order as in the test above: clear the handle, wake the thread with an
    // empty APC, wait for its end, and only then close the handles.
    g_core.threads.apc_thread = HANDLE_NONE;
    QueueUserAPC([](ULONG_PTR) {}, thread, 0);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(order_release);
    scenario_queue_install();
}

} // namespace
