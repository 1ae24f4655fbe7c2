/*
 * Checks which span of time and which event list an agent's statistics are taken from, and how an
 * archived fight becomes one agent's view of it. The fights are built by hand in memory, read
 * through agent_select_history or through a build in steps, and the resulting window, event list
 * and statistics block are compared with known numbers. A build is started, stepped until a step
 * returns true, and then installed or cancelled. The settings and the fight start are globals
 * shared by the tests, so the fixture puts them back after each one.
 */
#include "combat/agent_history.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "stats/fight_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct agent_history : fake_agents_test {
    void SetUp() override
    {
        fake_agents_test::SetUp();
        // The kinds the histories keep, as the skill table build sets them.
        for (u8 kind : {0, 1, 2, 3, 4, 5, 11, 18, 27, 28, 48})
            g_combat.history_kinds[kind] = 1;
    }
    void TearDown() override
    {
        // Put back here rather than at the end of a test, because TearDown also runs after a
        // failed ASSERT has left the test early. The settings go to fixed values, not to saved
        // ones: combat time from damage is on at the start of a test, the other two are off.
        memset(g_combat.history_kinds, 0, HISTORY_KIND_COUNT);
        g_core.settings.combattime_from_dmg = 1;
        g_core.settings.combattime_match_squad = 0;
        g_core.settings.combattime_immediate_on_enter = 0;
        g_combat.fight_start = 0;
        fake_agents_test::TearDown();
    }
};

// The elite value is derived from the profession, so a test can tell the two fields apart:
// profession 3 gives elite 13.
agent_fight_record* record(u64 start, u64 end, u32 profession, pool* events)
{
    auto* r = (agent_fight_record*)mem_alloc(sizeof(agent_fight_record));
    r->start = start;
    r->end = end;
    r->profession = profession;
    r->elite = profession + 10;
    r->events = events;
    return r;
}

TEST_F(agent_history, the_statistics_window_by_its_rules)
{
    agent* a = fake_agent_add(fake_agent_make(10, AGENT_KIND_PLAYER));
    // The current combat runs from 1000 to 4000 and the record added below from 100 to 900, so the
    // start alone shows which of the two was chosen.
    a->combat_start = 1000;
    a->combat_last = 4000;
    stats_window w;
    agent_stats_window(a, &w);
    EXPECT_EQ(w.start, 1000u) << "no fight record: the current combat";
    EXPECT_EQ(w.end, 4000u);
    EXPECT_EQ(w.events, a->events);

    // A pool of its own, so that comparing pointers shows whether the window took the record's
    // events or the agent's current ones.
    pool* old_events = pool_create(8, COMBAT_EVENT_BYTES, nullptr, nullptr);
    a->fight_records = record(100, 900, 3, old_events);
    agent_stats_window(a, &w);
    EXPECT_EQ(w.start, 100u) << "out of combat without hits: the newest record";
    EXPECT_EQ(w.end, 900u);
    EXPECT_EQ(w.events, old_events);
    EXPECT_EQ(a->stats.u[STAT_FIELD_PROFESSION], 3u);
    EXPECT_EQ(a->stats.u[STAT_FIELD_ELITE], 13u);

    struct { const char* why; u8* flag; } current[] = {
        {"hits in the running fight", &a->fight_has_hits},
        {"in combat", &a->in_combat},
        {"combat time from entry", &g_core.settings.combattime_immediate_on_enter},
    };
    // Each flag is raised alone and lowered again, which shows that any one of them is enough to
    // prefer the current combat over the record.
    for (auto& c : current) {
        *c.flag = 1;
        agent_stats_window(a, &w);
        EXPECT_EQ(w.start, 1000u) << c.why;
        *c.flag = 0;
    }
    g_core.settings.combattime_match_squad = 1;
    agent_stats_window(a, &w);
    EXPECT_EQ(w.start, 100u) << "the squad's time only while a fight runs";
    // The setting from above is still on; with a fight start that is not zero it now takes effect.
    g_combat.fight_start = 1;
    agent_stats_window(a, &w);
    EXPECT_EQ(w.start, 1000u);

    // The squad setting and the fight start still ask for the current combat at 1000, so a start
    // of 2000 shows that the range is looked at before them.
    a->range_start = 2000;
    a->range_end = 3000;
    agent_stats_window(a, &w);
    EXPECT_EQ(w.start, 2000u) << "a custom range first";
    EXPECT_EQ(w.end, 3000u);
    EXPECT_EQ(w.events, a->events);

    // The fight window counts back from the last combat time: 4000 - 500 = 3500. The custom range
    // of 2000 to 3000 is still set and has no say here.
    a->combat_length = 500;
    agent_fight_window(a, &w);
    EXPECT_EQ(w.start, 3500u);
    EXPECT_EQ(w.end, 4000u);
}

// An archived fight: the log's start and end, and what one player and his
// minion did in it.
struct archived_fight {
    fight_summary* fight;
    agent* player;
};

// Kind 0 marks an ordinary event such as a strike or a buff tick, so it keeps category 0; any
// other kind is filed as a state change.
combat_event state(u8 kind, u64 time, u64 src, u64 dst = 0, i32 value = 0)
{
    combat_event e = {};
    e.kind = kind;
    e.time = time;
    e.src = src;
    e.dst = dst;
    e.value = value;
    e.category = kind ? CATEGORY_STATE_CHANGE : 0;
    return e;
}

// Builds a log in which the player enters combat at 1500, his minion strikes the foe at 1800, he
// takes a tick at 2200 and leaves at 2500. The fight is the caller's to release with free_fight;
// the agent is just read for its serial.
archived_fight make_fight(agent* player, u64 foe)
{
    auto* fight = (fight_summary*)mem_alloc(sizeof(fight_summary));
    fight->events = pool_create(64, COMBAT_EVENT_BYTES, nullptr, nullptr);
    u64 me = player->serial, minion = me + 1000;
    // The minion's strike reaches the player's history through the master fields, as its source is
    // another serial (the player's plus 1000).
    combat_event hit = {};
    hit.time = 1800;
    hit.src = minion;
    hit.dst = foe;
    hit.actor_master = me;
    hit.actor_master_present = 1;
    hit.attitude = 1;
    hit.category = CATEGORY_DIRECT_HIT;
    hit.value = 500;
    combat_event tick = {};
    tick.time = 2200;
    tick.src = foe;
    tick.dst = me;
    tick.attitude = 1;
    tick.category = CATEGORY_BUFF_TICK;
    tick.buff = 1;
    // Copied from the strike, so actor_master still holds the player's serial. The cleared present
    // flag is what keeps this event out of his history.
    combat_event other = hit;
    other.src = foe + 1;
    other.actor_master_present = 0;
    other.time = 1900;
    combat_event list[] = {
        state(KIND_LOG_START, 1000, 1),
        state(KIND_PLAYER_IDENTITY, 1100, me, 4, 55),
        state(KIND_ENTER_COMBAT, 1500, me),
        state(KIND_ENTER_COMBAT, 1600, me), // only the first sets the start
        hit,
        other,          // another agent's event
        state(KIND_POSITION, 2000, me), // a kind the histories do not keep
        tick,
        state(KIND_EXIT_COMBAT, 2500, me),
        state(KIND_LOG_END, 3000, 1),
    };
    for (auto& e : list)
        pool_add(fight->events, &e);
    // The player sits second, behind another member, so taking the first entry would give the
    // wrong statistics. His 64-bit serial is stored as two 32-bit halves, low half first.
    fight->member_count = 2;
    fight->members[0].u[STAT_FIELD_SERIAL] = (u32)(foe + 1);
    fight->members[1].u[STAT_FIELD_SERIAL] = (u32)me;
    fight->members[1].u[STAT_FIELD_SERIAL + 1] = (u32)(me >> 32);
    // A marker value, looked for later in the agent's view block to show that this member's
    // statistics were copied.
    fight->members[1].f[20] = 777.0f;
    return {fight, player};
}

void free_fight(fight_summary* fight)
{
    pool_free(fight->events);
    mem_free(fight);
}

TEST_F(agent_history, an_archived_fight_as_one_agent_saw_it)
{
    agent* a = fake_agent_add(fake_agent_make(20, AGENT_KIND_PLAYER));
    archived_fight f = make_fight(a, 99999);
    // Without combat time from damage, the window follows the agent's own entry and exit events.
    g_core.settings.combattime_from_dmg = 0;
    agent_select_history(a, f.fight);
    agent_history_view* view = a->history_view;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->fight, f.fight);
    EXPECT_EQ(view->start, 1500u) << "the agent's first combat entry";
    EXPECT_EQ(view->end, 2500u) << "its exit closes the window; the log end does not move it";
    EXPECT_EQ(view->profession, 4u);
    EXPECT_EQ(view->elite, 55u);
    // Kept: identity is not a kept kind; the two entries, the minion's hit, the
    // tick and the exit are.
    EXPECT_EQ(pool_count(view->events), 5u);
    // Stops at the first kept event of kind 0. The entries before it are state changes, so this is
    // the minion's strike, stored before the tick.
    pool_iter it;
    combat_event* e = (combat_event*)pool_first(view->events, &it);
    for (; e && e->kind != 0; e = (combat_event*)pool_next(view->events, &it)) {
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->category, CATEGORY_DIRECT_HIT);
    EXPECT_EQ(e->src, a->serial + 1000) << "stored with the event's own source";
    EXPECT_EQ(e->side[0], 2) << "oriented as the agent's own hit";
    EXPECT_EQ(a->stats_current, &a->view_block);
    EXPECT_EQ(a->view_block.f[20], 777.0f);
    stats_window w;
    agent_stats_window(a, &w);
    EXPECT_EQ(w.events, view->events);
    EXPECT_EQ(w.start, 1500u);

    // With the combat time from damage, the last hit or tick taken closes it.
    g_core.settings.combattime_from_dmg = 1;
    // Kept for comparing addresses; the old list is not read again after the second selection.
    pool* first_list = view->events;
    agent_select_history(a, f.fight);
    EXPECT_EQ(a->history_view, view) << "allocated once";
    EXPECT_NE(view->events, first_list) << "a fresh list";
    EXPECT_EQ(view->end, 3000u) << "nothing closed the window: the log end";
    agent_history_free(a);
    EXPECT_EQ(a->history_view, nullptr);
    free_fight(f.fight);
}

TEST_F(agent_history, an_agent_missing_from_the_fight_shows_zeros)
{
    agent* a = fake_agent_add(fake_agent_make(30, AGENT_KIND_PLAYER));
    agent* b = fake_agent_add(fake_agent_make(31, AGENT_KIND_PLAYER));
    archived_fight f = make_fight(b, 99999);
    // A leftover value from before: the selection has to overwrite the block with zeros, not leave
    // it alone, when the agent is not a member of the fight.
    a->view_block.f[20] = 5.0f;
    agent_select_history(a, f.fight);
    EXPECT_EQ(a->view_block.f[20], 0.0f);
    EXPECT_EQ(pool_count(a->history_view->events), 0u);
    free_fight(f.fight);
}

// What an agent's view holds, to compare two ways of making it.
struct view_copy {
    std::vector<u8> events;
    u64 start, end;
    u32 profession, elite;
    f32 block_value;
};

// Copies everything out, so the agent's history can be freed and built again before the
// comparison. The events are taken as raw bytes, so a difference in any field or in their order
// shows. An agent without a view gives an empty copy.
view_copy view_of(const agent* a)
{
    view_copy c = {};
    const agent_history_view* v = a->history_view;
    if (!v)
        return c;
    pool_iter it;
    for (auto* e = (const u8*)pool_first(v->events, &it); e; e = (const u8*)pool_next(v->events, &it))
        c.events.insert(c.events.end(), e, e + COMBAT_EVENT_BYTES);
    c.start = v->start;
    c.end = v->end;
    c.profession = v->profession;
    c.elite = v->elite;
    c.block_value = a->view_block.f[20];
    return c;
}

// One fight of three players, made of each one's own (make_fight), a
// removal of A's buff by B (whose sides the history swaps), an event of C
// on itself, and some thousands of strikes between them: the choice made
// for the three at once, read a thousand events at a time, gives each the
// view it gets alone.
TEST_F(agent_history, a_choice_for_many_at_once_and_over_calls_gives_each_its_own_view)
{
    agent* players[3];
    for (u32 i = 0; i < 3; i++)
        players[i] = fake_agent_add(fake_agent_make((u16)(40 + i), AGENT_KIND_PLAYER));
    archived_fight parts[3];
    for (u32 i = 0; i < 3; i++)
        parts[i] = make_fight(players[i], 99999);
    auto* fight = (fight_summary*)mem_alloc(sizeof(fight_summary));
    fight->events = pool_create(64, COMBAT_EVENT_BYTES, nullptr, nullptr);
    // The log's start and end are taken from the first part alone, so the merged fight does not
    // repeat them for every player. The other events go in whole, one player's after the other's.
    for (u32 i = 0; i < 3; i++) {
        pool_iter it;
        for (auto* e = (combat_event*)pool_first(parts[i].fight->events, &it); e;
             e = (combat_event*)pool_next(parts[i].fight->events, &it))
            if (i == 0 || (e->kind != KIND_LOG_START && e->kind != KIND_LOG_END))
                pool_add(fight->events, e);
        // Entry 1 of a part is its player. The count starts at zero and moves on in the next line,
        // which also gives the players the markers 100, 101 and 102 to tell their blocks apart.
        fight->members[fight->member_count] = parts[i].fight->members[1];
        fight->members[fight->member_count++].f[20] = 100.0f + (f32)i;
    }
    combat_event removal = {};
    removal.time = 2100;
    removal.category = CATEGORY_BUFF_REMOVE;
    removal.src = players[0]->serial;
    removal.dst = players[1]->serial;
    removal.buff = 1;
    pool_add(fight->events, &removal);
    // Source and target are the same agent, which must not lead to a different result in the
    // shared build. At 1700 it comes after the entry at 1500, so the start stays there.
    combat_event self = state(KIND_ENTER_COMBAT, 1700, players[2]->serial, players[2]->serial);
    pool_add(fight->events, &self);
    // Every player is the source of 1000 strikes and the target of 500: an odd k strikes the next
    // player, an even k the foe (k = 1 is player 1 on player 2). The times run from 1800 to 2299
    // and begin again, so the list is not in time order, and the value k makes each strike
    // distinct.
    for (u32 k = 0; k < 3000; k++) {
        combat_event hit = {};
        hit.time = 1800 + k % 500;
        hit.category = CATEGORY_DIRECT_HIT;
        hit.attitude = 1;
        hit.src = players[k % 3]->serial;
        hit.dst = k % 2 ? players[(k + 1) % 3]->serial : 99999;
        hit.value = (i32)k;
        pool_add(fight->events, &hit);
    }
    combat_event end = state(KIND_LOG_END, 3000, 1);
    pool_add(fight->events, &end);
    g_core.settings.combattime_from_dmg = 0;

    // The reference views, made one agent at a time. They are freed again so that the later check
    // for a missing view means something.
    view_copy alone[3];
    for (u32 i = 0; i < 3; i++) {
        agent_select_history(players[i], fight);
        alone[i] = view_of(players[i]);
        agent_history_free(players[i]);
        EXPECT_GT(alone[i].events.size(), 1000u * COMBAT_EVENT_BYTES) << i;
    }
    EXPECT_EQ(alone[2].start, 1500u);

    history_build b = {};
    agent* shuffled[] = {players[2], players[0], players[1]}; // not in serial order
    history_build_start(&b, fight, shuffled, 3);
    // Starts at 1 because the last call, the one that returns true, does not run the loop's body.
    u32 calls = 1;
    while (!history_build_step(&b, 1)) // a deadline long past: a thousand events a call
        calls++;
    EXPECT_GE(calls, 3u) << "read over calls, a thousand events each";
    EXPECT_EQ(players[0]->history_view, nullptr) << "nothing shown before it is whole";
    // Without a filter every member gets its view. The build is empty afterwards and can be
    // started again, as is done below.
    history_build_install(&b, nullptr);
    EXPECT_EQ(b.fight, nullptr);
    for (u32 i = 0; i < 3; i++) {
        view_copy together = view_of(players[i]);
        EXPECT_EQ(together.events, alone[i].events) << i;
        EXPECT_EQ(together.start, alone[i].start) << i;
        EXPECT_EQ(together.end, alone[i].end) << i;
        EXPECT_EQ(together.profession, alone[i].profession) << i;
        EXPECT_EQ(together.elite, alone[i].elite) << i;
        EXPECT_EQ(together.block_value, 100.0f + (f32)i) << i;
        EXPECT_EQ(players[i]->stats_current, &players[i]->view_block);
        agent_history_free(players[i]);
    }
    // A member gone meanwhile is left as it was; a cancelled build shows nothing.
    history_build_start(&b, fight, players, 3);
    // A deadline of 0 stands for none: the whole log is read in one call.
    EXPECT_TRUE(history_build_step(&b, 0));
    // Static because the filter is a plain function pointer, and a lambda that captures cannot be
    // turned into one.
    static u64 gone;
    gone = players[1]->serial;
    history_build_install(&b, [](const agent*, u64 serial) { return serial != gone; });
    EXPECT_EQ(players[1]->history_view, nullptr) << "a member gone is left as it was";
    EXPECT_NE(players[0]->history_view, nullptr);
    for (agent* a : players)
        agent_history_free(a);
    // A member whose record is destroyed while the build goes on over passes
    // (an agent removed from the squad): the rest of the walk must not read
    // the record. Its pages are given back here, so a read faults.
    auto* leaving = (agent*)VirtualAlloc(nullptr, sizeof(agent), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(leaving, nullptr);
    // It carries a real player's serial, so that events in the log match it and the walk has cause
    // to reach for the record.
    leaving->serial = players[1]->serial;
    agent* with_leaving[] = {players[0], leaving, players[2]};
    history_build_start(&b, fight, with_leaving, 3);
    // The build has to be unfinished here, or the release below would come after the walk and
    // prove nothing.
    EXPECT_FALSE(history_build_step(&b, 1));
    VirtualFree(leaving, 0, MEM_RELEASE);
    while (!history_build_step(&b, 1))
        ;
    static const agent* left;
    left = leaving;
    // The filter compares the address without reading through it, since the record's memory is
    // gone. Returning false also keeps the install from writing a view into it.
    history_build_install(&b, [](const agent* a, u64) { return a != left; });
    for (u32 i : {0u, 2u}) {
        view_copy after = view_of(players[i]);
        EXPECT_EQ(after.events, alone[i].events) << i;
        agent_history_free(players[i]);
    }
    history_build_start(&b, fight, players, 3);
    history_build_cancel(&b);
    for (agent* a : players)
        EXPECT_EQ(a->history_view, nullptr);
    for (auto& part : parts)
        free_fight(part.fight);
    free_fight(fight);
}

} // namespace
