// The call queue: many producers at once, a consumer running meanwhile, a
// first segment of a few cells so that it grows many times over; each
// producer's calls run in its order, a call handed from thread to thread
// runs after the one before it, nothing is lost or run twice.
#include "runtime/call_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

#define PRODUCERS 8
#define PER_PRODUCER 20000
// Pushes made before the token test's consumer starts: 4 + 8 + 16 cells
// are full then, and more.
#define HELD_PUSHES 64
// Values carry their producer in the high bits.
#define PRODUCER_SHIFT 32

std::vector<u64> ran;

void CALLBACK record(ULONG_PTR value)
{
    ran.push_back(value);
}

// Runs the queue on its own thread until told to stop and the queue is
// empty.
struct consumer {
    call_queue* q;
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit consumer(call_queue* queue) : q(queue)
    {
        thread = std::thread([this] {
            while (!stop.load() || call_queue_done(q) < call_queue_pushed(q))
                if (!call_queue_run(q))
                    std::this_thread::yield();
        });
    }
    void finish()
    {
        stop = true;
        thread.join();
    }
};

TEST(call_queue, many_producers_keep_their_order_while_the_queue_grows)
{
    static call_queue q;
    q.first_room = 8;
    ran.clear();
    ran.reserve(PRODUCERS * PER_PRODUCER);
    std::vector<std::thread> producers;
    std::atomic<int> ready{0};
    for (u64 p = 0; p < PRODUCERS; p++)
        producers.emplace_back([p, &ready] {
            ready++;
            while (ready.load() < PRODUCERS)
                std::this_thread::yield();
            for (u64 i = 0; i < PER_PRODUCER; i++)
                call_queue_push(&q, record, (ULONG_PTR)((p << PRODUCER_SHIFT) | i));
        });
    // Held until the first segment of 8 cells and some larger ones are
    // full: the queue grows whatever the consumer's pace.
    while (call_queue_pushed(&q) < HELD_PUSHES)
        std::this_thread::yield();
    consumer c(&q);
    for (std::thread& t : producers)
        t.join();
    c.finish();

    ASSERT_EQ(ran.size(), (size_t)PRODUCERS * PER_PRODUCER) << "every call ran once";
    EXPECT_EQ(call_queue_done(&q), call_queue_pushed(&q));
    EXPECT_EQ(call_queue_pushed(&q), (u64)PRODUCERS * PER_PRODUCER);
    EXPECT_GT(call_queue_growths(&q), 0u) << "the first segment of 8 cells had to grow";
    u64 next[PRODUCERS] = {};
    for (u64 v : ran) {
        u64 p = v >> PRODUCER_SHIFT;
        ASSERT_LT(p, (u64)PRODUCERS);
        ASSERT_EQ(v & 0xFFFFFFFFull, next[p]) << "producer " << p << " out of order";
        next[p]++;
    }
}

// One token goes round the threads; the holder pushes the next value and
// hands the token on. A hand-over orders the two pushes, so the values must
// run in exactly increasing order, across every growth of the queue.
TEST(call_queue, a_call_pushed_after_another_on_any_thread_runs_after_it)
{
    static call_queue q;
    q.first_room = 4;
    ran.clear();
    const u64 total = 40000;
    ran.reserve(total);
    std::atomic<u64> token{0};
    std::vector<std::thread> threads;
    for (u64 t = 0; t < PRODUCERS; t++)
        threads.emplace_back([t, &token, total] {
            for (;;) {
                u64 v = token.load(std::memory_order_acquire);
                if (v >= total)
                    return;
                if (v % PRODUCERS != t) {
                    std::this_thread::yield();
                    continue;
                }
                call_queue_push(&q, record, (ULONG_PTR)v);
                token.store(v + 1, std::memory_order_release);
            }
        });
    // The consumer starts only once the first segment of 4 cells and two
    // larger ones are full, so that the hand-overs also cross the growths.
    while (token.load(std::memory_order_acquire) < HELD_PUSHES)
        std::this_thread::yield();
    consumer c(&q);
    for (std::thread& t : threads)
        t.join();
    c.finish();
    ASSERT_EQ(ran.size(), total);
    for (u64 i = 0; i < total; i++)
        ASSERT_EQ(ran[i], i);
    EXPECT_GE(call_queue_growths(&q), 3u);
}

call_queue* nested_queue;
u32 nested_result = 99;

void CALLBACK push_more(ULONG_PTR value)
{
    ran.push_back(value);
    // A run from inside a run does nothing; what is pushed here runs in the
    // same pass, after everything before it.
    nested_result = call_queue_run(nested_queue);
    if (value < 3)
        call_queue_push(nested_queue, push_more, value + 10);
}

TEST(call_queue, a_run_inside_a_run_does_nothing_and_calls_pushed_by_calls_run_in_the_same_pass)
{
    static call_queue q;
    nested_queue = &q;
    ran.clear();
    EXPECT_EQ(call_queue_run(&q), 0u) << "an untouched queue is empty";
    EXPECT_EQ(call_queue_pushed(&q), 0u);
    for (u64 i = 1; i <= 3; i++)
        EXPECT_EQ(call_queue_push(&q, push_more, (ULONG_PTR)i), i) << "the count up to this call";
    EXPECT_EQ(call_queue_done(&q), 0u) << "nothing runs at a push";
    EXPECT_EQ(call_queue_run(&q), 5u);
    EXPECT_EQ(nested_result, 0u);
    EXPECT_EQ(ran, (std::vector<u64>{1, 2, 3, 11, 12}));
    EXPECT_EQ(call_queue_done(&q), 5u);
    EXPECT_EQ(call_queue_run(&q), 0u);
}

} // namespace
