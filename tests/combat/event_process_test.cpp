// Processing on a scripted world: classification, the routing of events into
// the fight, fight-log and map-log lists, the message-log lines, the masters'
// accounting, down and kill credit, the fight target, the hand-over to
// extensions and the local events.
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_process.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "extensions/extension_delivery.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "runtime/slot_ring.h"
#include "stats/agent_stats.h"
#include "support/scripted_world.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Alice and Bob are in different subgroups of the squad, and Wolf belongs to it through Bob. Eve
// is a player outside it with Imp as her minion. Boss is the marked agent; Add is a foe without a
// mark.
const char* world_script = R"(
skill 740 boon Might
skill 736 condition Bleeding
skill 5492 plain Fireball
player Alice self squad 1 profession 6 at 0 0 0
player Bob squad 2 profession 4 at 100 0 0
npc Wolf species 5000 owner Bob at 120 0 0
npc Boss species 15438 mark 1 hostile health 500000 at 300 300 0 called Vale Guardian
npc Add species 15426 hostile at 200 200 0
player Eve hostile profession 2 at 250 0 0
npc Imp species 777 owner Eve hostile at 260 0 0
)";

u32 count(pool* p)
{
    return pool_count(p);
}

// The callers dereference the result directly, so the pool must hold at least one entry.
combat_event* newest(pool* p)
{
    pool_iter it;
    return (combat_event*)pool_last(p, &it);
}

// Drives events through the real queue: the helpers produce an event and drain it, so lists, logs
// and statistics are up to date when they return.
struct event_process_test : scripted_world {
    void SetUp() override
    {
        scripted_world::SetUp();
        build(world_script);
    }
    // The agent enters combat as the combat-state hook reports it.
    void enter(const char* name)
    {
        agent* a = A(name);
        // The combat entry is made with the agent's lock held, as the calls around it show.
        agent_lock(a);
        agent_enter_combat(a);
        agent_unlock(a);
        fake_agent* f = F(name);
        // The fake game must agree with the model that the agent is in combat, or a later poll
        // could take the state back. The other flags are kept by the bitwise or.
        fake_agent_flags(f, (u8)(fake_take<u8>(f->character, FAKE_R62) | CHARACTER_FLAG_IN_COMBAT));
        scenario_drain();
    }
    // A squad fight running from now on.
    void fight()
    {
        enter("Alice");
        // A failed assertion leaves this helper and not the calling test, so the test itself would
        // go on without a fight.
        ASSERT_NE(g_combat.fight_start, 0u);
    }
    // A null name stands for an absent agent on that side. The defaults give a plain Fireball hit
    // with result 0.
    void hit(const char* source, const char* target, i32 amount, u8 result = 0, u32 skill = 5492)
    {
        event_direct(&g_combat, source ? A(source) : nullptr, target ? A(target) : nullptr, skill, amount, 0, result);
        scenario_drain();
    }
    // Moves the fake clock, which gives the events that follow a later time; the credit rules
    // depend on such an order.
    void later(u32 ms)
    {
        fake_clock_ms += ms;
    }
};

TEST_F(event_process_test, classification_fills_the_derived_bytes_and_the_serials)
{
    // The Boss has 500000 health, so 200000 is 40 %, which must set dst_low, while the Wolf at
    // full health counts as healthy.
    fake_put<f32>(F("Boss")->health, 12, 200000.0f); // 40 %
    event_direct(&g_combat, A("Wolf"), A("Boss"), 5492, 300, 0, 0);
    combat_event* e = scenario_queued_event(0);
    // Called directly on the queued record, so the derived bytes can be seen before routing takes
    // the event away.
    event_classify(&g_combat, e, A("Wolf"), A("Boss"));
    EXPECT_EQ(e->category, CATEGORY_DIRECT_HIT);
    EXPECT_EQ(e->src, A("Wolf")->serial);
    EXPECT_EQ(e->dst, A("Boss")->serial);
    EXPECT_EQ(e->src_id, A("Wolf")->id);
    // The minion keeps its own id in src_id, and the master's id stands beside it. The Boss has no
    // master, which is stored as 0.
    EXPECT_EQ(e->src_master_id, A("Bob")->id);
    EXPECT_EQ(e->dst_master_id, 0);
    EXPECT_EQ(e->src_kind, AGENT_KIND_NPC);
    EXPECT_EQ(e->dst_kind, AGENT_KIND_NPC);
    EXPECT_EQ(e->src_class, 5000);
    EXPECT_EQ(e->dst_class, 15438);
    EXPECT_EQ(e->attitude, 1);
    EXPECT_EQ(e->kind_mask, KIND_MASK_SRC_NPC | KIND_MASK_DST_NPC);
    EXPECT_EQ(e->squad_involved, 1) << "the minion's master is in the squad";
    EXPECT_EQ(e->all_near, 1);
    EXPECT_EQ(e->src_healthy, 1);
    EXPECT_EQ(e->dst_low, 1);
    EXPECT_EQ(e->dst_marked, 1);
    EXPECT_EQ(e->src_marked, 0);
    EXPECT_EQ(e->dst_subgroup, 0);
    // Empties the queue unprocessed, so that the next event is again at index 0 and no list is
    // changed by this one.
    scenario_queue_discard();

    event_direct(&g_combat, A("Alice"), A("Bob"), 5492, 300, 0, 0);
    e = scenario_queued_event(0);
    event_classify(&g_combat, e, A("Alice"), A("Bob"));
    EXPECT_EQ(e->src_class, 6) << "a player's profession";
    EXPECT_EQ(e->kind_mask, KIND_MASK_SRC_PLAYER | KIND_MASK_DST_PLAYER);
    EXPECT_EQ(e->attitude, 0);
    EXPECT_EQ(e->src_subgroup, 1);
    EXPECT_EQ(e->dst_subgroup, 2);
    scenario_queue_discard();

    // A prefilled record with a value source keeps its bytes.
    combat_event* s = event_state_slot(&g_combat, KIND_LOG_START, nullptr);
    // Values that classification would replace on a normal event. With the null agent on both
    // sides, an overwrite would show at once.
    s->src = 12345;
    s->attitude = 9;
    event_classify(&g_combat, s, g_combat.null_agent, g_combat.null_agent);
    EXPECT_EQ(s->src, 12345u);
    EXPECT_EQ(s->attitude, 9);
    EXPECT_EQ(s->category, CATEGORY_STATE_CHANGE);
    // This slot was never queued, so nobody else will release it. It is cleared first, because
    // ring slots are used again.
    memset(s, 0, sizeof *s);
    slot_ring_release(g_combat.area_ring, s);
}

// The routing of one event: its lists, by what takes part and where.
TEST_F(event_process_test, routing_by_squad_sides_map_kind_and_fight)
{
    // The map flag and the fight are the conditions, and the last two fields say which lists grow
    // by one event.
    struct route_case {
        const char* what;
        const char* source;
        const char* target;
        bool map_1154;
        bool in_fight;
        bool fight_list;
        bool log_list;
    } cases[] = {
        {"squad hit in a fight", "Alice", "Add", false, true, true, true},
        {"minion hit in a fight", "Wolf", "Add", false, true, true, true},
        {"foes among themselves", "Boss", "Add", false, true, false, false},
        {"foes among themselves on a 1154 map", "Boss", "Add", true, true, false, true},
        {"an outsider player on a 1154 map", "Eve", "Add", true, true, false, false},
        {"an outsider's minion on a 1154 map", "Imp", "Boss", true, true, false, false},
        {"squad hit without a fight", "Alice", "Add", false, false, false, false},
    };
    for (const route_case& c : cases) {
        g_combat.map_1154 = c.map_1154 ? 1 : 0;
        // The fight is started or stopped only when a case needs a change, so the first six cases
        // share one fight and the last runs without any.
        if (c.in_fight && !g_combat.fight_start)
            fight();
        if (!c.in_fight && g_combat.fight_start) {
            fight_stop(&g_combat);
            // Stopping queues events of its own. They have to be processed before the counts are
            // taken.
            scenario_drain();
        }
        // Compared as differences, since the start of the fight has already put events into both
        // lists.
        u32 fights = count(g_combat.fight_events), logs = count(g_combat.log_events);
        later(10);
        hit(c.source, c.target, 100);
        EXPECT_EQ(count(g_combat.fight_events) - fights, c.fight_list ? 1u : 0u) << c.what;
        EXPECT_EQ(count(g_combat.log_events) - logs, c.log_list ? 1u : 0u) << c.what;
    }
    g_combat.map_1154 = 0;
}

TEST_F(event_process_test, routing_of_flagged_kinds_and_the_map_log)
{
    fight();
    struct {
        const char* what;
        // A plain function pointer, so the real producers and the captureless lambda below fit the
        // same table.
        u32 (*produce)(combat_context* context, agent* a);
        u8 kind;
        const char* who;
        bool fight_list, log_list;
    } cases[] = {
        {"health: skips the fight list, logged by its agent row", event_emit_health, KIND_HEALTH, "Bob", false, true},
        {"enter combat", event_emit_enter_combat, KIND_ENTER_COMBAT, "Bob", true, true},
        {"player identity is not logged", [](combat_context* context, agent* a) -> u32 {
             // There is no producer called for this kind, so the record is taken from the ring and
             // queued by hand.
             combat_event* e = event_state_slot(context, KIND_PLAYER_IDENTITY, a);
             return event_queue(context, e);
         }, KIND_PLAYER_IDENTITY, "Bob", true, false},
        // A foe's polled values concern no squad member, so only the agent
        // row keeps them in the log: its maximum health like its health.
        {"a foe's health", event_emit_health, KIND_HEALTH, "Boss", false, true},
        {"a foe's maximum health", event_emit_max_health, KIND_MAX_HEALTH, "Boss", false, true},
        {"a foe's barrier", event_emit_barrier, KIND_BARRIER, "Boss", false, true},
    };
    // The polls of the world may add events of their own meanwhile: only
    // the case's kind from the case's agent is counted.
    auto of = [](pool* list, u8 kind, const agent* a) {
        u32 n = 0;
        // The comparison adds 1 for an event that has both the kind and the serial of the agent.
        pool_iter it;
        for (auto* e = (combat_event*)pool_first(list, &it); e; e = (combat_event*)pool_next(list, &it))
            n += e->kind == kind && e->src == a->serial;
        return n;
    };
    for (auto& c : cases) {
        agent* a = A(c.who);
        u32 fights = of(g_combat.fight_events, c.kind, a), logs = of(g_combat.log_events, c.kind, a);
        later(5);
        c.produce(&g_combat, a);
        scenario_drain();
        EXPECT_EQ(of(g_combat.fight_events, c.kind, a) - fights, c.fight_list ? 1u : 0u) << c.what;
        EXPECT_EQ(of(g_combat.log_events, c.kind, a) - logs, c.log_list ? 1u : 0u) << c.what;
    }
    // Initial buffs by mode.
    u32 fights = count(g_combat.fight_events), logs = count(g_combat.log_events);
    // The last argument is the mode of an initial buff. Mode 1 goes to the fight list and not to
    // the log, mode 2 the other way round.
    event_buff_apply(&g_combat, A("Bob"), A("Alice"), 740, 3, 1000, 1, 1);
    scenario_drain();
    EXPECT_EQ(count(g_combat.fight_events) - fights, 1u);
    EXPECT_EQ(count(g_combat.log_events) - logs, 0u);
    event_buff_apply(&g_combat, A("Bob"), A("Alice"), 740, 3, 1000, 1, 2);
    scenario_drain();
    // Still 1 against the same starting count: the mode 2 buff added nothing to the fight list.
    EXPECT_EQ(count(g_combat.fight_events) - fights, 1u);
    EXPECT_EQ(count(g_combat.log_events) - logs, 1u);

    // The map log takes what is logged and not kept out of it.
    g_combat.map_log_start = 1;
    u32 maps = count(g_combat.map_events);
    hit("Alice", "Add", 10);
    event_buff_apply(&g_combat, A("Bob"), A("Alice"), 740, 3, 1000, 1, 2);
    scenario_drain();
    // Two events were processed and one arrived: the hit. The initial buff of mode 2 is logged for
    // the fight but kept out of the map log.
    EXPECT_EQ(count(g_combat.map_events) - maps, 1u);
    g_combat.map_log_start = 0;

    // An event older than the fight's start is kept out of its lists.
    fights = count(g_combat.fight_events);
    event_direct(&g_combat, A("Alice"), A("Boss"), 5492, 10, 0, 0);
    // The time is moved back while the event is still queued, 1 ms before the fight's start; after
    // the drain it would be too late.
    scenario_queued_event(0)->time = g_combat.fight_start - 1;
    scenario_drain();
    EXPECT_EQ(count(g_combat.fight_events), fights);
}

TEST_F(event_process_test, squad_events_write_their_line_on_channel_2_and_the_own_agents_on_channel_1)
{
    // Sets the point from which the log helpers count, so lines from building the world do not
    // disturb the sizes below.
    fake_log_mark();
    hit("Bob", "Boss", 500);
    hit("Alice", "Boss", 600);
    hit("Boss", "Add", 700);
    std::vector<std::string> area = fake_log_lines(LOG_CHANNEL_AREA);
    std::vector<std::string> own = fake_log_lines(LOG_CHANNEL_AREA_SELF);
    ASSERT_EQ(area.size(), 2u) << "foes among themselves have no line";
    EXPECT_NE(area[0].find("Bob:201</c> hit"), std::string::npos) << area[0];
    EXPECT_NE(area[1].find("Alice:200</c> hit"), std::string::npos) << area[1];
    ASSERT_EQ(own.size(), 1u);
    // The line on the own channel is the same text as on the area channel, not a separate form.
    EXPECT_EQ(own[0], area[1]);
    slot_ring* ring = g_message_log.channels[LOG_CHANNEL_AREA];
    // Without a current record the ring hands out its newest one, which shows that the category is
    // stored beside the text.
    auto* record = (log_record*)slot_ring_prev(ring, nullptr, nullptr);
    EXPECT_EQ(record->category, (u32)CATEGORY_DIRECT_HIT);

    // With this switch the hit between two foes, left out above, gets a line as well: 2 + 1 = 3.
    g_core.log_all_area_events = 1;
    hit("Boss", "Add", 700);
    g_core.log_all_area_events = 0;
    EXPECT_EQ(fake_log_lines(LOG_CHANNEL_AREA).size(), 3u);

    // A removal reported as part of an all-stacks removal has no line but is
    // accounted.
    enter("Bob");
    fake_log_mark();
    u32 before = count(A("Bob")->events);
    // Skill 736 and the PART type mark one step of a larger removal. Leaving out its line must not
    // leave out its accounting.
    event_buff_remove(&g_combat, A("Bob"), A("Alice"), 736, 4, BUFF_REMOVE_PART, 0);
    scenario_drain();
    EXPECT_TRUE(fake_log_lines(LOG_CHANNEL_AREA).empty());
    EXPECT_EQ(count(A("Bob")->events), before + 1);
}

TEST_F(event_process_test, a_minions_event_is_accounted_to_it_its_master_and_the_target)
{
    agent* wolf = A("Wolf");
    agent* bob = A("Bob");
    agent* boss = A("Boss");
    u32 w = count(wolf->events), b = count(bob->events), t = count(boss->events);
    hit("Wolf", "Boss", 300);
    // The counts are asserted first, because newest is dereferenced right after and would
    // otherwise read an older event or none.
    ASSERT_EQ(count(wolf->events), w + 1);
    ASSERT_EQ(count(bob->events), b + 1);
    ASSERT_EQ(count(boss->events), t + 1);
    EXPECT_EQ(newest(wolf->events)->src, wolf->serial);
    // Bob's list gets a copy with the source replaced, while the Wolf's and the Boss's copies keep
    // the minion's serial. One shared record could not serve all three.
    EXPECT_EQ(newest(bob->events)->src, bob->serial) << "the master takes it as its own";
    EXPECT_EQ(newest(boss->events)->src, wolf->serial);
    EXPECT_EQ(newest(boss->events)->actor_master_present, 1);
    // The target's copy keeps the minion as its source, so the master is carried in separate
    // fields.
    EXPECT_EQ(newest(boss->events)->actor_master, bob->serial);
    // The 300 of the Wolf count as Bob's damage, under the part for NPC targets. The same amount
    // also goes into the twin field that covers the fight.
    EXPECT_EQ(bob->stats.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_NPC], 300.0f);
    EXPECT_EQ(boss->stats.f[STAT_FIELD_DAMAGE_TAKEN + STAT_PART_NPC], 300.0f);
    EXPECT_EQ(bob->stats.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_NPC + STAT_FIGHT_TWIN], 300.0f);
}

TEST_F(event_process_test, hits_across_the_squad_line_engage_the_outsider_and_mark_its_fight)
{
    fight();
    agent* add = A("Add");
    add->engaged = 0;
    hit("Alice", "Add", 0);
    EXPECT_EQ(add->engaged, 0) << "no positive value";
    // The mark of the fight needs no damage, while engaging does: a hit of 0 sets this field and
    // leaves engaged at 0.
    EXPECT_EQ(add->squad_fight, g_combat.fight_start);
    hit("Alice", "Add", 50);
    EXPECT_EQ(add->engaged, 1);
    A("Bob")->engaged = 0;
    // Damage inside the squad must not engage a member, or friendly hits would look like a foe
    // joining the fight.
    hit("Alice", "Bob", 50);
    EXPECT_EQ(A("Bob")->engaged, 0) << "both sides in the squad";
    EXPECT_EQ(skill_row_get(&g_combat, 5492)->squad_pair, 1);
}

TEST_F(event_process_test, a_down_and_a_kill_credit_squad_damage_on_the_player_and_count_the_kill)
{
    agent* alice = A("Alice");
    agent* bob = A("Bob");
    u32 kills = g_combat.squad_kills, shares = g_combat.squad_kill_participations;
    // The clock moves between all the hits, because the credit is given by time: what came after
    // the target was last seen healthy counts for the down.
    later(10);
    hit("Alice", "Eve", 500);                      // seen healthy: the credit starts after this
    fake_put<f32>(F("Eve")->health, 12, 12000.0f); // 60 %
    later(10);
    hit("Alice", "Eve", 400);
    later(10);
    hit("Wolf", "Eve", 300); // the minion's own serial is not the credited master's
    later(10);
    // The game's life state is set before the event that reports the down, so both sources agree
    // when it is processed.
    fake_put<u16>(F("Eve")->character, FAKE_R62 + 16, LIFE_DOWNED);
    hit("Alice", "Eve", 0, RESULT_DOWNED);
    // Of 500 and 400, only the second counts. The first hit found Eve healthy, and the Wolf's 300
    // appear for neither Alice nor Bob.
    EXPECT_EQ(alice->stats.f[STAT_FIELD_DOWNS_CONTRIBUTION], 400.0f);
    EXPECT_EQ(alice->stats.f[STAT_FIELD_DOWNS_CONTRIBUTION + STAT_FIGHT_TWIN], 400.0f);
    EXPECT_EQ(bob->stats.f[STAT_FIELD_DOWNS_CONTRIBUTION], 0.0f);
    EXPECT_EQ(alice->stats.f[STAT_FIELD_DOWNS], 1.0f);

    later(10);
    // The credit for the kill starts anew at the down. These 200 are the whole contribution, not
    // 200 + 400.
    hit("Alice", "Eve", 200);
    later(10);
    hit("Bob", "Eve", 0, RESULT_KILLED);
    EXPECT_EQ(alice->stats.f[STAT_FIELD_KILLS_CONTRIBUTION], 200.0f) << "only after the down";
    EXPECT_EQ(alice->stats.f[STAT_FIELD_KILLS_CONTRIBUTION + STAT_FIGHT_TWIN], 200.0f);
    // The killing blow and the share are separate: Bob struck last with an amount of 0 and gets
    // the kill, and Alice gets the one share.
    EXPECT_EQ(bob->stats.f[STAT_FIELD_KILLS], 1.0f);
    EXPECT_EQ(alice->stats.u[STAT_FIELD_KILL_SHARES], 1u);
    EXPECT_EQ(bob->stats.u[STAT_FIELD_KILL_SHARES], 0u) << "its minion's hits are not its own";
    EXPECT_EQ(g_combat.squad_kills, kills + 1);
    EXPECT_EQ(g_combat.squad_kill_participations, shares + 1);
}

TEST_F(event_process_test, a_killing_blow_of_a_timed_buff_skill_takes_the_targets_pending_records)
{
    skill_row* row = skill_row_get(&g_combat, 736);
    // Both flags are needed to make 736 a timed buff skill for this test. The row belongs to the
    // shared skill table, so they are cleared again at the end.
    row->fact_flags[0] = 1;
    row->effect_flags[SKILL_FLAG_TIMED_A] = 1;
    agent* add = A("Add");
    // A waiting record of the same skill as the second blow, with a value that can be told from a
    // cleared one.
    combat_event pending = {};
    pending.skill_id = 736;
    pending.value = 400;
    pool_add(add->pending_buffs, &pending);
    hit("Alice", "Add", 0, RESULT_KILLED, 5492);
    EXPECT_EQ(newest(add->pending_buffs)->value, 400) << "another skill's blow leaves them";
    hit("Alice", "Add", 0, RESULT_KILLED, 736);
    // The record stays in the pool and is zeroed in place, so newest still finds it, now with
    // value and skill 0.
    EXPECT_EQ(newest(add->pending_buffs)->value, 0);
    EXPECT_EQ(newest(add->pending_buffs)->skill_id, 0u);
    row->fact_flags[0] = 0;
    row->effect_flags[SKILL_FLAG_TIMED_A] = 0;
}

TEST_F(event_process_test, a_kill_without_squad_damage_counts_for_nobody)
{
    u32 kills = g_combat.squad_kills, shares = g_combat.squad_kill_participations;
    // Eve is a player and dies, but the damage came from the Boss alone. Without a share of the
    // squad neither counter moves.
    hit("Boss", "Eve", 900);
    hit("Boss", "Eve", 0, RESULT_KILLED);
    EXPECT_EQ(g_combat.squad_kills, kills);
    EXPECT_EQ(g_combat.squad_kill_participations, shares);
    hit("Alice", "Add", 0, RESULT_KILLED);
    EXPECT_EQ(g_combat.squad_kills, kills) << "a non-player target gets no count";
}

TEST_F(event_process_test, the_fight_target_is_set_once_by_a_squad_hit_on_a_marked_agent)
{
    fight();
    fake_log_mark();
    u32 logs = count(g_combat.log_events);
    hit("Alice", "Add", 100);
    // Being hostile and struck by the squad is not enough; Add lacks the mark.
    EXPECT_EQ(g_combat.target_state, (u32)TARGET_STATE_NO_TARGET) << "the add is not marked";
    // Either side may be the marked one: here the Boss is the source and a squad member the
    // target.
    hit("Boss", "Bob", 100);
    EXPECT_EQ(g_combat.target_state, (u32)TARGET_STATE_SET) << "a marked source on the squad";
    EXPECT_EQ(g_combat.target_serial, A("Boss")->serial);
    EXPECT_EQ(g_combat.target_species, 15438u);
    EXPECT_EQ(g_combat.boss_interacted, 1);
    EXPECT_STREQ(g_combat.target_record->name, "Vale Guardian");
    std::vector<std::string> status = fake_status_lines();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], "squad: <c=#FFFF60>combat set to 15438:0 (Vale Guardian)</c>");
    // The kind-47 record entered the log.
    bool found = false;
    // The lambda further down uses this iterator again by reference, so the two walks must not
    // overlap.
    pool_iter it;
    for (auto* e = (combat_event*)pool_first(g_combat.log_events, &it); e; e = (combat_event*)pool_next(g_combat.log_events, &it))
        if (e->kind == KIND_FIGHT_TARGET) {
            found = true;
            // In this record the source field holds a species number and not a serial; the serial
            // is in the target field.
            EXPECT_EQ(e->src, 15438u);
            EXPECT_EQ(e->dst, A("Boss")->serial);
        }
    EXPECT_TRUE(found);
    EXPECT_GT(count(g_combat.log_events), logs);

    // Engaged by a positive squad hit on it: kind 39, once.
    EXPECT_EQ(g_combat.target_engaged, 0) << "the boss struck, it was not struck";
    // Setting the target and engaging it are separate steps: the Boss's own strike did the first,
    // and this hit on the Boss does the second.
    hit("Alice", "Boss", 100);
    EXPECT_EQ(g_combat.target_engaged, 1);
    auto engaged_events = [&] {
        u32 n = 0;
        for (auto* e = (combat_event*)pool_first(g_combat.fight_events, &it); e;
             e = (combat_event*)pool_next(g_combat.fight_events, &it))
            n += e->kind == KIND_TARGET_ENGAGED;
        return n;
    };
    // Counted in the fight's list, where the kind goes once; a second hit leaves it at 1.
    EXPECT_EQ(engaged_events(), 1u) << "kind 39, in the fight's list (never in the log)";
    hit("Alice", "Boss", 100);
    EXPECT_EQ(engaged_events(), 1u) << "once a fight";
    EXPECT_EQ(fake_status_lines().size(), 1u) << "set once";

    // A second marked species makes the first a run-on species.
    A("Add")->mark = MARK_TARGET;
    // The target was already set, so this marked agent does not replace it. The species of the
    // first, 15438, is noted instead.
    hit("Alice", "Add", 100);
    EXPECT_EQ(g_combat.runon_species, 15438u);
    A("Add")->mark = 0;
}

TEST_F(event_process_test, no_fight_target_on_wvw_maps_for_dead_candidates_or_old_events)
{
    fight();
    // The obstacles are set and removed one after another, so each refusal has one cause: the map
    // kind, then the life state, then the time.
    g_combat.map_wvw = 1;
    hit("Alice", "Boss", 100);
    EXPECT_EQ(g_combat.target_state, (u32)TARGET_STATE_NO_TARGET);
    g_combat.map_wvw = 0;
    fake_put<u16>(F("Boss")->character, FAKE_R62 + 16, LIFE_DEAD);
    hit("Alice", "Boss", 100);
    EXPECT_EQ(g_combat.target_state, (u32)TARGET_STATE_NO_TARGET);
    fake_put<u16>(F("Boss")->character, FAKE_R62 + 16, LIFE_ALIVE);
    event_direct(&g_combat, A("Alice"), A("Boss"), 5492, 100, 0, 0);
    // 5 ms before the fight began, so the event belongs to an earlier moment although it is
    // processed now.
    scenario_queued_event(0)->time = g_combat.fight_start - 5;
    scenario_drain();
    EXPECT_EQ(g_combat.target_state, (u32)TARGET_STATE_NO_TARGET);
    // The same hit without any obstacle sets the target, which proves that the refusals above were
    // not due to the setup.
    hit("Alice", "Boss", 100);
    EXPECT_EQ(g_combat.target_state, (u32)TARGET_STATE_SET);
}

// ---- extensions -----------------------------------------------------------------------

struct seen_notification {
    combat_notification n;
    // The text is copied while the observer runs, so the tests do not depend on how long the
    // pointer in the notification stays valid.
    std::string skill;
    u32 delay;
    u32 local;
};
// Global because the observer is a plain function without a context argument. SetUp clears it, so
// one test does not see the records of another.
std::vector<seen_notification> seen;

void observe(const combat_notification* n, u32 delay, u32 local)
{
    // A missing skill name becomes an empty text, as a std::string cannot be built from a null
    // pointer.
    seen.push_back({*n, n->skill_name ? n->skill_name : "", delay, local});
}

// Records what is handed to extensions in place of a real one. The observer is set after the world
// is built, so the events of the build are not seen, and it is removed before the world goes down.
struct extension_handoff : event_process_test {
    void SetUp() override
    {
        event_process_test::SetUp();
        seen.clear();
        extension_set_notification_observer(observe);
        g_core.extensions.ext_combat_callbacks = 1;
    }
    void TearDown() override
    {
        g_core.extensions.ext_combat_callbacks = 0;
        extension_set_notification_observer(nullptr);
        event_process_test::TearDown();
    }
};

TEST_F(extension_handoff, a_squad_event_goes_out_on_the_2771_ms_timer_with_its_first_64_bytes)
{
    // Read beforehand, because the delivery numbers itself with the next value, which the test
    // expects as sequence + 1.
    u64 sequence = g_combat.area_sequence;
    hit("Alice", "Boss", 1234);
    ASSERT_EQ(seen.size(), 1u);
    const seen_notification& s = seen[0];
    EXPECT_EQ(s.delay, (u32)EXTENSION_AREA_DELAY_MS);
    EXPECT_EQ(s.local, 0u);
    EXPECT_EQ(s.n.id, sequence + 1);
    EXPECT_EQ(s.skill, "Fireball");
    EXPECT_EQ(s.n.source_present, 1);
    EXPECT_EQ(s.n.source.id, A("Alice")->serial);
    EXPECT_EQ(s.n.target.id, A("Boss")->serial);
    EXPECT_EQ(s.n.event_present, 1);
    EXPECT_EQ(s.n.event.value, 1234);
    EXPECT_EQ(s.n.event.src, A("Alice")->serial);
    // The category lies behind the first 64 bytes, so it arrives as 0 even though the event has
    // been classified by then.
    EXPECT_EQ(s.n.event.category, 0) << "only the first 64 bytes";

    hit("Boss", "Add", 5);
    EXPECT_EQ(seen.size(), 1u) << "the squad is not involved";
    // A health event of a squad member passes the squad test, so its absence shows that the kind
    // itself is held back.
    event_emit_health(&g_combat, A("Alice"));
    scenario_drain();
    EXPECT_EQ(seen.size(), 1u) << "kept from extensions";
    g_combat.map_simoff = 1;
    hit("Alice", "Boss", 5);
    g_combat.map_simoff = 0;
    EXPECT_EQ(seen.size(), 1u) << "not on simulation-disabled maps";
}

TEST_F(extension_handoff, outsider_players_are_masked_only_in_the_delivered_copy)
{
    fight();
    // Starting the fight sends notifications too. They are dropped, so the masked event is the
    // first record.
    seen.clear();
    hit("Eve", "Alice", 100);
    ASSERT_EQ(seen.size(), 1u);
    // Eve's profession is 2, and 0xFFFF takes the place of her id, so the copy does not tell which
    // player it was.
    EXPECT_EQ(seen[0].n.event.src, 2u) << "the profession in place of the serial";
    EXPECT_EQ(seen[0].n.event.src_id, 0xFFFF);
    EXPECT_EQ(newest(g_combat.fight_events)->src, A("Eve")->serial) << "the list keeps it";
    seen.clear();
    hit("Imp", "Alice", 100);
    ASSERT_EQ(seen.size(), 1u);
    // A minion is not a player and keeps its own serial; only the link to its master is removed.
    EXPECT_EQ(seen[0].n.event.src, A("Imp")->serial);
    EXPECT_EQ(seen[0].n.event.src_master_id, 0) << "the outsider master's id goes";
}

TEST_F(extension_handoff, held_back_events_wait_and_the_own_combat_entry_goes_to_both_callbacks)
{
    fight();
    ASSERT_GE(seen.size(), 2u);
    bool local = false;
    // The list is searched and not indexed, as the area and the local notification of one entry
    // may come in either order.
    for (const seen_notification& s : seen)
        if (s.local && s.n.event.kind == KIND_ENTER_COMBAT)
            local = s.delay == min_timer_delay;
    EXPECT_TRUE(local) << "the own agent's combat entry also goes to the local-combat callback";
    seen.clear();
    u32 deferred = count(g_combat.deferred);
    event_buff_apply(&g_combat, A("Bob"), A("Alice"), 740, 2, 5000, 1, 0);
    scenario_drain();
    EXPECT_TRUE(seen.empty()) << "a boon waits for the fight's end";
    // The boon is not lost: it moves to the deferred list, which grows by one while the observer
    // sees nothing.
    EXPECT_EQ(count(g_combat.deferred), deferred + 1);
    // The same call with a condition goes out at once, so waiting depends on the class of the
    // skill.
    event_buff_apply(&g_combat, A("Add"), A("Alice"), 736, 3, 5000, 1, 0);
    scenario_drain();
    EXPECT_EQ(seen.size(), 1u) << "a condition does not wait";
}

// ---- local events ------------------------------------------------------------------------

TEST_F(event_process_test, a_local_event_of_the_own_agent_is_accounted_to_the_shadow_and_written_on_channel_0)
{
    fake_log_mark();
    // A separate agent record with its own event list. Local events are counted here and so do not
    // mix with the area events of Alice.
    agent* local = g_combat.local_agent;
    u32 before = count(local->events);
    local_text_record r = {};
    r.text_kind = TEXT_KIND_COMBAT;
    r.result_type = 8;
    // The record refers to the game's own objects and not to the model's agents, so the emit has
    // to find the agents itself.
    r.source = F("Alice")->game_agent;
    r.target = F("Boss")->game_agent;
    r.amount = -300.0f;
    r.skill_def = skill_row_get(&g_combat, 5492)->definition;
    event_local_emit(&g_combat, &r);
    scenario_drain();
    std::vector<std::string> lines = fake_log_lines(LOG_CHANNEL_LOCAL);
    ASSERT_EQ(lines.size(), 1u);
    // The line keeps the -300 while the accounted event has 300, so the text must be written from
    // the value before its sign is dropped.
    EXPECT_NE(lines[0].find("for <c=#F38400>-300</c>"), std::string::npos) << "written with its own sign";
    EXPECT_EQ(lines[0].find("local: <c=#60FF60>Alice:"), 0u) << "the source coloured by its attitude code";
    EXPECT_NE(lines[0].find(" hit <c=#FF6060>"), std::string::npos) << "the target coloured by its attitude code";
    EXPECT_EQ(count(local->events), before + 1);
    EXPECT_EQ(newest(local->events)->value, 300) << "accounted as its absolute value";
    EXPECT_EQ(newest(local->events)->category, CATEGORY_DIRECT_HIT);

    // The record is used again with two other agents, so the own agent is on neither side.
    r.source = F("Boss")->game_agent;
    r.target = F("Add")->game_agent;
    event_local_emit(&g_combat, &r);
    scenario_drain();
    EXPECT_EQ(fake_log_lines(LOG_CHANNEL_LOCAL).size(), 1u) << "not about the own agent: no effect";
    EXPECT_EQ(count(local->events), before + 1);
    // A dropped event must still give its ring slot back; a use count above 0 would keep the slot
    // from being used again.
    EXPECT_EQ(slot_ring_use_count(g_combat.local_ring, slot_ring_prev(g_combat.local_ring, nullptr, nullptr)), 0u);
}

TEST_F(event_process_test, a_local_event_needs_the_own_agent_to_still_be_the_games_own_character)
{
    fake_log_mark();
    agent* local = g_combat.local_agent;
    u32 before = count(local->events);
    fake_agent* alice = F("Alice");
    u8 flags = fake_take<u8>(alice->character, FAKE_R62);
    // Clears one bit of the game's flags. The model's local agent is still set, so the refusal has
    // to come from reading the game again.
    fake_agent_flags(alice, (u8)(flags & ~CHARACTER_FLAG_OWN));
    // Skips the emit step and fills a slot by hand. At this stage source and target hold agent
    // pointers, not serials, which is what event_process_local expects.
    combat_event* e = (combat_event*)slot_ring_next(g_combat.local_ring);
    e->src = (u64)A("Alice");
    e->dst = (u64)A("Boss");
    e->value = 300;
    e->skill_id = 5492;
    event_process_local(&g_combat, e);
    EXPECT_TRUE(fake_log_lines(LOG_CHANNEL_LOCAL).empty());
    EXPECT_EQ(count(local->events), before);
    // Put back before the base TearDown, so the world ends with Alice as the own character.
    fake_agent_flags(alice, flags);
}

TEST_F(event_process_test, the_absolute_value_of_int_min_is_the_largest_int)
{
    agent* local = g_combat.local_agent;
    combat_event* e = (combat_event*)slot_ring_next(g_combat.local_ring);
    e->src = (u64)A("Alice");
    e->dst = (u64)A("Boss");
    // Its negation, 2147483648, does not fit an int, and negating it directly would be undefined.
    // The accounted value stops at 2147483647.
    e->value = INT_MIN;
    e->skill_id = 5492;
    event_process_local(&g_combat, e);
    EXPECT_EQ(newest(local->events)->value, INT_MAX);
}

} // namespace
