// Deliveries to the combat and local-combat callbacks: what a callback is
// handed, the age rule and the stop flag, due order and never early, and
// every notification, copy and queue block freed again.
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "extension_fixture.h"
#include "extensions/extension_delivery.h"
#include "extensions/extension_handoff.h"
#include "fake_game/fake_agents.h"
#include "runtime/time.h"

#include <algorithm>

using namespace ext_test;

namespace {

// Queues notifications and checks what the callbacks in slot 0, or a recording DLL, were called
// with. on_combat and on_local pass their arguments to note, which adds a row to seen. Those calls
// come from delivery threads, so rows are added and counted under seen_lock, and the tests read
// the rows themselves once the expected number has arrived. Both fixtures fill the slot during
// set-up and wait for the queue to drain before they clear it.
struct delivery_seen {
    u64 id;
    u64 at;          // time_now_ms at the call
    u32 local;
    bool event, source, target;
    u64 revision;
    bool names_copied;  // fresh copies of the notification's names
};
CRITICAL_SECTION seen_lock;
const char source_name[] = "source";
const char target_name[] = "target";
std::vector<delivery_seen> seen;

void note(u32 local, combat_event* e, agent_info* s, agent_info* t, u64 id, u64 revision)
{
    cs_enter(&seen_lock);
    // A side passes if it is null, or if its name has the expected text at an address other than
    // the array's. The address test tells a copy from the original pointer handed through.
    bool copied = (!s || (s->name && s->name != source_name && !strcmp(s->name, source_name))) &&
                  (!t || (t->name && t->name != target_name && !strcmp(t->name, target_name)));
    // The time is read under the lock, so the rows stand in the order of their times, which the
    // due-order test relies on.
    seen.push_back({id, time_now_ms(), local, e != nullptr, s != nullptr, t != nullptr, revision, copied});
    cs_leave(&seen_lock);
}

void on_combat(combat_event* e, agent_info* s, agent_info* t, const char*, u64 id, u64 revision)
{
    note(0, e, s, t, id, revision);
}

void on_local(combat_event* e, agent_info* s, agent_info* t, const char*, u64 id, u64 revision)
{
    note(1, e, s, t, id, revision);
}

// Polled by wait_until while callbacks may be growing the vector, hence the lock.
size_t seen_count()
{
    cs_enter(&seen_lock);
    size_t n = seen.size();
    cs_leave(&seen_lock);
    return n;
}

// The caller hands the block over by queueing it: the tests do not free it, and the heap counts
// below come back to their start only if delivery does. The names point at the two arrays so that
// note can recognise an uncopied pointer.
combat_notification* notification(u64 id, u64 event_time, bool with_event = true)
{
    auto* n = (combat_notification*)mem_alloc(sizeof(combat_notification));
    n->id = id;
    n->source_present = n->target_present = 1;
    n->source.name = source_name;
    n->target.name = target_name;
    n->event_present = with_event ? 1 : 0;
    n->event.time = event_time;
    return n;
}

// The test's own table in slot 0, with the recording callbacks above.
void test_slot_fill()
{
    static bool once = false;
    // Both fixtures come through here, but the lock may be initialised just once per process.
    // Clearing seen without the lock relies on the previous test having drained its queue.
    if (!once)
        cs_init(&seen_lock, LOCK_POOL); // a leaf, as an extension's own lock is to the system
    once = true;
    seen.clear();
    extension_slot* s = slot_at(0);
    // A size of 0 means a free slot; the program's own module handle is non-zero and so marks this
    // one as taken.
    s->size = (u64)GetModuleHandleW(nullptr);
    s->signature = 9;
    s->combat = on_combat;
    s->combat_local = on_local;
    s->loaded = 1;
    g_core.extensions.extension_slot_count = 1;
}

struct delivery : extension_test {
    void SetUp() override
    {
        extension_test::SetUp();
        test_slot_fill();
    }
    void TearDown() override
    {
        // Draining comes first: a delivery still pending would find the wiped slot, or add its row
        // to the next test's list.
        wait_until([] { return extension_delivery_pending() == 0; });
        memset(slot_at(0), 0, sizeof(extension_slot));
        // Reset here because the stop test leaves the flag set, and a failed ASSERT can leave that
        // test at several points.
        g_core.stop_flag = 0;
        extension_test::TearDown();
    }
};

TEST_F(delivery, a_due_notification_reaches_every_callback_of_its_kind_with_its_arguments)
{
    u64 now = time_now_ms();
    // The second argument is the delay in ms; the third picks the callback, 0 for combat and 1 for
    // local.
    ASSERT_EQ(extension_queue_notification(notification(1, now - 5000), 0, 0), 1u);
    ASSERT_EQ(extension_queue_notification(notification(2, now - 5000, false), 0, 0), 1u);
    ASSERT_EQ(extension_queue_notification(notification(3, now + 100000), 0, 1), 1u);
    combat_notification* bare = notification(4, 0, false);
    bare->source_present = bare->target_present = 0;
    ASSERT_EQ(extension_queue_notification(bare, 0, 1), 1u);
    ASSERT_TRUE(wait_until([] { return seen_count() == 4; }));
    // All four were due at once, so their order of arrival is not fixed. Sorting by id makes
    // seen[0] notification 1, and so on.
    std::sort(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.id < b.id; });
    EXPECT_EQ(seen[0].local, 0u);
    EXPECT_TRUE(seen[0].event && seen[0].source && seen[0].target);
    EXPECT_EQ(seen[0].revision, 1u);
    for (const delivery_seen& d : seen)
        EXPECT_TRUE(d.names_copied) << d.id;
    EXPECT_FALSE(seen[1].event) << "agent news has no event";
    EXPECT_TRUE(seen[1].source && seen[1].target);
    EXPECT_EQ(seen[2].local, 1u) << "the local kind has no age rule";
    EXPECT_FALSE(seen[3].source || seen[3].target) << "sides not present are null";
}

TEST_F(delivery, an_event_too_young_is_dropped_and_nothing_is_called_while_stopped)
{
    u64 blocks = fake_heap_settle();
    // For the third stamp below, take now as 500000: it becomes 4295464296, whose low 32 bits are
    // 497000, so the event counts as 3000 ms old and passes.
    u64 now = time_now_ms();
    // At delivery the first is 1000 ms in the future, the second 2000 ms
    // old: both younger than 2371 ms.
    extension_queue_notification(notification(1, now + 1000), 0, 0);
    extension_queue_notification(notification(2, now - 2000), 0, 0);
    // Past the 32-bit wrap of the multimedia timer, by its low bits.
    extension_queue_notification(notification(3, (now & 0xFFFFFFFFull) + 0x100000000ull - 3000), 0, 0);
    // An empty queue shows that the two young events were consumed, not merely late. The count is
    // waited for as well, so the test need not assume that the callback has recorded its call by
    // then.
    ASSERT_TRUE(wait_until([] { return extension_delivery_pending() == 0; }));
    ASSERT_TRUE(wait_until([] { return seen_count() == 1; }));
    EXPECT_EQ(seen[0].id, 3u) << "only the one 3000 ms old";
    EXPECT_TRUE(wait_until([blocks] { return heap_stats.blocks == blocks; })) << heap_stats.blocks - blocks;

    seen.clear();
    g_core.stop_flag = 1;
    // These events are 5000 ms old or absent, and odd i goes to the local callback, so the age
    // rule cannot explain the silence; the stop flag must.
    for (u64 i = 0; i < 50; i++) {
        extension_queue_notification(notification(i, now - 5000), 0, i & 1);
        extension_queue_notification(notification(100 + i, 0, false), 0, i & 1);
    }
    ASSERT_TRUE(wait_until([] { return extension_delivery_pending() == 0; }));
    EXPECT_TRUE(wait_until([blocks] { return heap_stats.blocks == blocks; }))
        << "consumed and freed all the same: " << heap_stats.blocks - blocks;
    EXPECT_EQ(seen_count(), 0u);
}

// The multimedia timer 200 ms before its 32-bit wrap, running on from there.
DWORD near_wrap_start;
u32 near_wrap_ms()
{
    // 0xFFFFFF38 is 2^32 - 200, so 250 ms after the start the sum has wrapped to 50. The tick
    // difference is unsigned and stays right if GetTickCount itself wraps.
    return 0xFFFFFF38u + (u32)(GetTickCount() - near_wrap_start);
}

// An event stamped just below the wrap is as young as it is, not taken for
// one past the minimum age because its stamp + the age no longer fits.
TEST_F(delivery, the_minimum_age_holds_across_the_timers_wrap)
{
    // Set before the source is installed, since near_wrap_ms counts from it.
    near_wrap_start = GetTickCount();
    time_set_sources(near_wrap_ms, nullptr);
    u64 now = time_now_ms();
    ASSERT_GT(now, 0xFFFFF000ull);
    // With now at 4294967096, the first stamp plus 2371 is 4294969417, which in 32 bits is 2121.
    // Compared directly with now, that would pass as long overdue.
    extension_queue_notification(notification(1, now - 50), 0, 0);
    extension_queue_notification(notification(2, now - 3000), 0, 0);
    extension_queue_notification(notification(3, now - 2000), 0, 0);
    // Both results are kept and asserted after the real timer is back, so that neither ASSERT
    // leaves the test with the substitute installed.
    bool drained = wait_until([] { return extension_delivery_pending() == 0; });
    bool delivered = wait_until([] { return seen_count() >= 1; });
    time_set_sources(nullptr, nullptr);
    ASSERT_TRUE(drained);
    ASSERT_TRUE(delivered);
    ASSERT_EQ(seen_count(), 1u) << "the two younger than 2371 ms are dropped";
    EXPECT_EQ(seen[0].id, 2u);
}

TEST_F(delivery, notifications_arrive_in_due_order_never_before_their_delay)
{
    struct queued {
        u64 id;
        u32 delay;
        u64 at;
    };
    std::vector<queued> sent;
    // Ten seconds old, so the age rule drops none of them and the delay alone decides when they
    // arrive.
    u64 old = time_now_ms() - 10000;
    const u32 delays[] = {400, 100, 250, 100, 0, 320, 50};
    for (u32 i = 0; i < sizeof delays / sizeof delays[0]; i++) {
        // The time is taken before the call, so at + delay is no later than the real due time and
        // the check for early delivery cannot fail falsely. Queued without a pause, the ids arrive
        // as 5, 7, 2, 4, 3, 6, 1.
        sent.push_back({i + 1, delays[i], time_now_ms()});
        extension_queue_notification(notification(i + 1, old), delays[i], 0);
    }
    ASSERT_TRUE(wait_until([&] { return seen_count() == sent.size(); }));
    for (const delivery_seen& d : seen) {
        const queued& q = sent[d.id - 1];
        EXPECT_GE(d.at, q.at + q.delay) << "id " << d.id;
    }
    // Rows stand in call order, so comparing neighbours covers the whole list. Equal due times are
    // allowed.
    for (size_t i = 1; i < seen.size(); i++) {
        const queued& a = sent[seen[i - 1].id - 1];
        const queued& b = sent[seen[i].id - 1];
        EXPECT_LE(a.at + a.delay, b.at + b.delay) << "due order";
    }
}

TEST_F(delivery, a_burst_past_the_queue_room_is_delivered_whole_and_the_room_given_back)
{
    u64 blocks = fake_heap_settle();
    u64 old = time_now_ms() - 10000;
    // The 200 ms delay lets entries pile up while the loop is still queueing. Every fifth one is
    // local, from 0 to 4995, which makes 1000.
    const u32 burst = 5000;
    for (u32 i = 0; i < burst; i++)
        ASSERT_EQ(extension_queue_notification(notification(i, old), 200, i % 5 == 0), 1u);
    EXPECT_GT(extension_delivery_pending(), 1024u);
    ASSERT_TRUE(wait_until([&] { return seen_count() == burst; }));
    ASSERT_TRUE(wait_until([] { return extension_delivery_pending() == 0; }));
    EXPECT_TRUE(wait_until([blocks] { return heap_stats.blocks == blocks; })) << heap_stats.blocks - blocks;
    u32 local = 0;
    for (const delivery_seen& d : seen)
        local += d.local;
    EXPECT_EQ(local, burst / 5);
}

TEST_F(extension_test, the_recording_extension_gets_the_event_copy_and_the_descriptions_on_a_timer_thread)
{
    std::wstring path = place(folder, L"recorder.dll", L"rec.dll");
    ASSERT_EQ(load_file(path), 0u);
    auto* n = (combat_notification*)mem_alloc(sizeof(combat_notification));
    n->id = 77;
    n->skill_name = "Skill Name";
    n->source_present = n->target_present = n->event_present = 1;
    n->source = {"Alice", 5, 3, 40, 1, 9, 0};
    n->target = {"Bob", 6, 4, 0xFFFFFFFF, 0, 2, 0};
    // Each byte from 8 on holds its own offset, so a shifted or missing field shows in the
    // comparison. The first 8 bytes are the time, set next.
    for (u32 i = 8; i < 64; i++)
        ((u8*)&n->event)[i] = (u8)i;
    n->event.time = time_now_ms() - 3000;
    // Taken before queueing, because n belongs to the queue afterwards and may be freed at any
    // moment.
    combat_event copy = n->event;
    const char* alice = n->source.name;
    ASSERT_EQ(extension_queue_notification(n, 0, 0), 1u);
    ASSERT_TRUE(wait_until([&] { return !recorded(REC_COMBAT).empty(); }));
    recorder_record r = recorded(REC_COMBAT)[0];
    EXPECT_NE(r.thread, GetCurrentThreadId());
    EXPECT_EQ(memcmp(r.event, &copy, 64), 0);
    EXPECT_STREQ(r.source.name, "Alice");
    EXPECT_NE(r.source.name_pointer, (u64)alice) << "a copy of the name";
    // The name pointer fills bytes 0 to 7, the 5 follows at 8, the 3 at 16 and the 40 at 20.
    EXPECT_EQ(*(u64*)(r.source.raw + 8), 5u);
    EXPECT_EQ(*(u32*)(r.source.raw + 20), 40u);
    EXPECT_STREQ(r.target.name, "Bob");
    EXPECT_EQ(*(u32*)(r.target.raw + 20), 0xFFFFFFFFu);
    EXPECT_STREQ(r.text, "Skill Name");
    EXPECT_EQ(r.args[4], 77u);
    EXPECT_EQ(r.args[5], 1u) << "revision 1";
    EXPECT_TRUE(recorded(REC_COMBAT_LOCAL).empty());
}

// ---- through the hand-off of a processed event ---------------------------------------------

struct delivery_handoff : fake_agents_test {
    void SetUp() override
    {
        fake_agents_test::SetUp();
        ext_test::world_once();
        ext_test::table_clear();
        test_slot_fill();
    }
    void TearDown() override
    {
        // The table is cleared after the drain, as a pending delivery still needs its callbacks.
        wait_until([] { return extension_delivery_pending() == 0; });
        ext_test::table_clear();
        fake_agents_test::TearDown();
    }
};

TEST_F(delivery_handoff, a_processed_event_arrives_no_sooner_than_2771_ms_after_it_was_queued)
{
    combat_event e = {};
    // Stamped with the present time, so a combat call made before the event is 2371 ms old would
    // be dropped and the wait for two calls would fail.
    e.time = time_now_ms();
    e.src = 1;
    e.dst = 2;
    // Read before either call, which makes it a lower bound for both.
    u64 queued_at = time_now_ms();
    ASSERT_EQ(extension_queue_combat(&g_combat, &e, nullptr, nullptr), 1u);
    ASSERT_EQ(extension_queue_combat_local(&g_combat, &e, nullptr, nullptr), 1u);
    ASSERT_TRUE(wait_until([] { return seen_count() == 2; }));
    for (const delivery_seen& d : seen) {
        if (d.local)
            EXPECT_GE(d.at, queued_at + min_timer_delay);
        else
            EXPECT_GE(d.at, queued_at + EXTENSION_AREA_DELAY_MS);
    }
}

} // namespace
