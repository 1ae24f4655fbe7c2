// The lock-order checker of the test builds, through the lock wrappers the
// system uses: one row per way of nesting two locks, each in functions of
// its own so that the report can be seen to name both places.
#include "runtime/lock_order.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> faults;

void fault_kept(const char* message)
{
    faults.push_back(message);
}

// Two locks of different ranks, a second of the later one, and one that
// was never given a rank.
struct test_locks {
    CRITICAL_SECTION registry; // LOCK_PANEL_REGISTRY
    CRITICAL_SECTION agent;    // LOCK_AGENT
    CRITICAL_SECTION agent2;   // LOCK_AGENT
    CRITICAL_SECTION unranked;
    SRWLOCK slim;              // LOCK_DEBUG_LOG
};

#define SITE __attribute__((noinline))

SITE void wait_on_registry(test_locks& l)
{
    cs_enter(&l.registry);
    cs_leave(&l.registry);
}

SITE bool try_registry(test_locks& l)
{
    bool held = cs_try_enter(&l.registry);
    if (held)
        cs_leave(&l.registry);
    return held;
}

SITE void registry_then_agent(test_locks& l)
{
    cs_enter(&l.registry);
    cs_enter(&l.agent);
    cs_leave(&l.agent);
    cs_leave(&l.registry);
}

SITE void agent_then_wait_on_registry(test_locks& l)
{
    cs_enter(&l.agent);
    wait_on_registry(l);
    cs_leave(&l.agent);
}

SITE void agent_then_try_registry(test_locks& l)
{
    cs_enter(&l.agent);
    EXPECT_TRUE(try_registry(l)) << "nobody else holds it: the try succeeds and is still a fault";
    cs_leave(&l.agent);
}

SITE void registry_entered_again(test_locks& l)
{
    cs_enter(&l.registry);
    cs_enter(&l.agent);
    cs_enter(&l.registry); // held already: never waits, whatever is held since
    cs_leave(&l.registry);
    cs_leave(&l.agent);
    cs_leave(&l.registry);
}

SITE void two_agents(test_locks& l)
{
    cs_enter(&l.agent);
    cs_enter(&l.agent2);
    cs_leave(&l.agent2);
    cs_leave(&l.agent);
}

SITE void released_out_of_turn(test_locks& l)
{
    // The registry is left first: the agent is still held, the registry is
    // not, so taking the registry again is out of order once more.
    cs_enter(&l.registry);
    cs_enter(&l.agent);
    cs_leave(&l.registry);
    wait_on_registry(l);
    cs_leave(&l.agent);
}

SITE void unranked_lock(test_locks& l)
{
    cs_enter(&l.unranked);
    cs_leave(&l.unranked);
}

SITE void slim_shared_twice(test_locks& l)
{
    srw_enter_shared(&l.slim, LOCK_DEBUG_LOG);
    srw_enter_shared(&l.slim, LOCK_DEBUG_LOG);
    srw_leave_shared(&l.slim);
    srw_leave_shared(&l.slim);
}

SITE void slim_inside_agent(test_locks& l)
{
    cs_enter(&l.agent);
    srw_enter_exclusive(&l.slim, LOCK_DEBUG_LOG);
    srw_leave_exclusive(&l.slim);
    cs_leave(&l.agent);
}

struct nesting_case {
    const char* name;
    void (*run)(test_locks&);
    // Pieces of the one report expected, or none for a nesting that passes.
    std::vector<std::string> report;
};

const nesting_case nesting_cases[] = {
    {"in order", registry_then_agent, {}},
    {"out of order, waiting",
     agent_then_wait_on_registry,
     {"waited on the panel registry lock", "while holding the agent record lock", "wait_on_registry",
      "agent_then_wait_on_registry", "lock_order_test.exe"}},
    {"out of order, trying",
     agent_then_try_registry,
     {"tried the panel registry lock", "while holding the agent record lock", "try_registry",
      "agent_then_try_registry"}},
    {"the same lock entered again", registry_entered_again, {}},
    {"two locks of one rank", two_agents, {"waited on the agent record lock", "two locks of one rank", "two_agents"}},
    {"released out of turn", released_out_of_turn,
     {"waited on the panel registry lock", "while holding the agent record lock", "released_out_of_turn"}},
    {"a lock without a rank", unranked_lock, {"unregistered lock", "never given a rank", "unranked_lock"}},
    {"a slim lock taken again", slim_shared_twice, {"debug log lock", "slim lock is never taken again"}},
    {"a slim lock in order", slim_inside_agent, {}},
};

} // namespace

TEST(lock_order, the_checker_reports_each_nesting_out_of_the_order_naming_both_locks_and_places)
{
    ASSERT_TRUE(lock_order_checking()) << "the test programs take the checked lock wrappers";
    test_locks l = {};
    cs_init(&l.registry, LOCK_PANEL_REGISTRY);
    cs_init(&l.agent, LOCK_AGENT);
    cs_init(&l.agent2, LOCK_AGENT);
    InitializeCriticalSection(&l.unranked);
    InitializeSRWLock(&l.slim);

    lock_order_fault_fn before = lock_order_on_fault(fault_kept);
    for (const nesting_case& c : nesting_cases) {
        faults.clear();
        c.run(l);
        if (c.report.empty()) {
            EXPECT_TRUE(faults.empty()) << c.name << ": " << (faults.empty() ? "" : faults[0]);
            continue;
        }
        ASSERT_EQ(faults.size(), 1u) << c.name;
        for (const std::string& piece : c.report)
            EXPECT_NE(faults[0].find(piece), std::string::npos) << c.name << ": no '" << piece << "' in\n"
                                                                 << faults[0];
    }
    // The same pair of places again is not reported twice.
    faults.clear();
    agent_then_wait_on_registry(l);
    EXPECT_TRUE(faults.empty());
    lock_order_on_fault(before);

    // Every lock is left: nothing is held once the cases are done.
    for (CRITICAL_SECTION* cs : {&l.registry, &l.agent, &l.agent2})
        EXPECT_EQ(cs->OwningThread, nullptr);
    cs_delete(&l.registry);
    cs_delete(&l.agent);
    cs_delete(&l.agent2);
    DeleteCriticalSection(&l.unranked);
}

TEST(lock_order, a_deleted_lock_loses_its_rank_and_the_address_takes_the_next)
{
    lock_order_fault_fn before = lock_order_on_fault(fault_kept);
    faults.clear();
    CRITICAL_SECTION outer, lock;
    cs_init(&outer, LOCK_FIGHT);
    cs_init(&lock, LOCK_PANEL_REGISTRY);
    cs_delete(&lock);
    // Made again at the same address with a later rank: in order now.
    cs_init(&lock, LOCK_AGENT);
    cs_enter(&outer);
    cs_enter(&lock);
    cs_leave(&lock);
    cs_leave(&outer);
    EXPECT_TRUE(faults.empty()) << faults[0];
    // Deleted and made again without a rank: the old one must be gone.
    cs_delete(&lock);
    InitializeCriticalSection(&lock);
    cs_enter(&lock);
    cs_leave(&lock);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("never given a rank"), std::string::npos) << faults[0];
    DeleteCriticalSection(&lock);
    faults.clear();
    // Many locks side by side share the table's slots: forgetting every other
    // one must leave the rest found under their own rank.
    static CRITICAL_SECTION many[64];
    for (CRITICAL_SECTION& cs : many)
        cs_init(&cs, LOCK_AGENT);
    for (u32 i = 0; i < 64; i += 2)
        cs_delete(&many[i]);
    for (u32 i = 1; i < 64; i += 2) {
        cs_enter(&outer);
        cs_enter(&many[i]);
        cs_leave(&many[i]);
        cs_leave(&outer);
    }
    EXPECT_TRUE(faults.empty()) << faults[0];
    for (u32 i = 1; i < 64; i += 2)
        cs_delete(&many[i]);
    lock_order_on_fault(before);
    cs_delete(&outer);
}

TEST(lock_order, every_rank_has_a_name)
{
    for (u32 rank = LOCK_RANK_NONE + 1; rank < LOCK_RANK_COUNT; rank++)
        EXPECT_STRNE(lock_rank_name(rank), lock_rank_name(LOCK_RANK_NONE)) << rank;
    EXPECT_STREQ(lock_rank_name(LOCK_FRAME), "frame lock");
    EXPECT_STREQ(lock_rank_name(LOCK_HEAP), "heap lock");
}

// Without a handler (the test DLLs in a game) a fault ends the process at
// once with its message on the standard error, so that a run of the game
// cannot go on past it unnoticed.
TEST(lock_order, without_a_handler_a_fault_ends_the_process_with_its_message)
{
    EXPECT_EXIT(
        {
            lock_order_on_fault(nullptr);
            test_locks l = {};
            cs_init(&l.registry, LOCK_PANEL_REGISTRY);
            cs_init(&l.agent, LOCK_AGENT);
            agent_then_wait_on_registry(l);
            fprintf(stderr, "went on\n");
            exit(0);
        },
        testing::ExitedWithCode(LOCK_ORDER_FAULT_EXIT_CODE),
        "lock order: waited on the panel registry lock .* while holding the agent record lock");
}
