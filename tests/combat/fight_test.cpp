// The squad-fight state machine on a scripted world: the start with its
// header and per-agent events, the end by the fight tick, each save rule
// failing alone with its message, the history with its member limit, the
// held-back events, the log's agent rows and the tick events.
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "evtc/evtc_save.h"
#include "evtc/evtc_format.h"
#include "extensions/extension_delivery.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/pool.h"
#include "runtime/worker_threads.h"
#include "stats/agent_stats.h"
#include "stats/attributes.h"
#include "support/scripted_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The tests count on this world's exact contents: three players, two of them in the squad, five
// agents that are characters, and six agents in all. An agent added here changes the expected
// numbers of identity, guild and up events and of the rows in the map recording. The minimum
// duration is in seconds, so a fight of 9000 ms is too short and one of 14000 ms is saved.
const char* world_script = R"(
setting boss_encounter_saving 1
setting boss_encounter_savewvw 1
setting minimum_log_duration 10
skill 740 boon Might
skill 5492 plain Fireball
player Alice self squad 1 profession 6 at 0 0 0
player Bob squad 2 profession 4 at 100 0 0
npc Wolf species 5000 owner Bob at 120 0 0
npc Boss species 15438 mark 1 hostile health 500000 at 300 300 0 called Vale Guardian
player Eve hostile profession 2 at 250 0 0
gadget Cannon species 600 hostile at 100 100 0
)";

// Takes the waiting save jobs out of the saver, so a second call returns only jobs made since. The
// caller owns what it gets and has to hand it to free_jobs. One call returns at most
// EVTC_KEPT_JOBS_MAX of them.
std::vector<log_save_context*> take_jobs()
{
    log_save_context* jobs[EVTC_KEPT_JOBS_MAX];
    u32 n = evtc_save_jobs_take(jobs, EVTC_KEPT_JOBS_MAX);
    return std::vector<log_save_context*>(jobs, jobs + n);
}

// Clears the vector after freeing, so no dangling pointer stays behind and a second call on the
// same vector does nothing.
void free_jobs(std::vector<log_save_context*>& jobs)
{
    for (log_save_context* job : jobs)
        evtc_save_job_free(job);
    jobs.clear();
}

// Keeps the two parts of g_core that the tests change, its settings and its build string, and puts
// them back afterwards. Other globals a test touches, such as the clock's samples or the extension
// switch, are not covered here, which is why those tests reset them by hand.
struct fight_test : scripted_world {
    // A writable array that lives as long as the fixture, because g_core.build_string keeps a
    // plain pointer to it for the whole test.
    char build_text[64] = "20240627.211006-541-x64";
    char* saved_build = nullptr;
    core_settings saved_settings = {};

    void SetUp() override
    {
        // The base goes first and the globals are kept after it. The settings lines of a world
        // script are applied later, by build, so the restore in TearDown undoes them too.
        scripted_world::SetUp();
        saved_build = g_core.build_string;
        g_core.build_string = build_text;
        saved_settings = g_core.settings;
    }
    void TearDown() override
    {
        // Several tests end a fight without looking at its save job. Such jobs are freed here, or
        // the next test's take_jobs would count them as its own.
        std::vector<log_save_context*> jobs = take_jobs();
        free_jobs(jobs);
        g_core.build_string = saved_build;
        g_core.settings = saved_settings;
        scripted_world::TearDown();
    }
    // Moves an agent in or out of combat on both sides: in the model, by the call made under the
    // agent's lock, and in the fake game, by its character's flag. Both have to agree, since a
    // model that read the old flag from the game would see the opposite state. The first member to
    // enter also starts a fight if none runs.
    void combat(const char* name, bool in)
    {
        agent* a = A(name);
        agent_lock(a);
        if (in)
            agent_enter_combat(a);
        else
            agent_exit_combat(a);
        agent_unlock(a);
        fake_agent* f = F(name);
        // The current flags are read back first so that only the combat bit changes and the
        // character's other flags survive.
        u8 flags = fake_take<u8>(f->character, FAKE_R62);
        fake_agent_flags(f, in ? (u8)(flags | CHARACTER_FLAG_IN_COMBAT) : (u8)(flags & ~CHARACTER_FLAG_IN_COMBAT));
        scenario_drain();
    }
    // Produces one direct hit with the Fireball skill of the script and drains the queue, so the
    // event has reached the lists and the stats when this returns.
    void hit(const char* source, const char* target, i32 amount)
    {
        event_direct(&g_combat, A(source), A(target), 5492, amount, 0, 0);
        scenario_drain();
    }
    // Sets the clock to an offset from the start of the running fight, not from the last tick. It
    // needs a running fight, because fight_start is 0 once the fight has ended. The cast to 32
    // bits lets the fake clock wrap as the real one does.
    void tick_at(u64 ms_after_start)
    {
        fake_clock_ms = (u32)(g_combat.fight_start + ms_after_start);
        fight_tick(&g_combat);
        scenario_drain();
    }
    // A fight of the squad (Alice, Bob) lasting ms, with the boss struck
    // when asked, then ended by the fight tick.
    void whole_fight(u32 ms, bool boss)
    {
        combat("Alice", true);
        combat("Bob", true);
        u64 start = g_combat.fight_start;
        if (boss)
            hit("Alice", "Boss", 1000);
        hit("Bob", "Eve", 500);
        fake_clock_ms += SCENARIO_TICK_MS;
        fight_tick(&g_combat);
        // The last hit and both exits come 2100 ms before the end, so the closing tick finds more
        // than the required 2000 ms of quiet. With ms at 14000 they fall at 11900 and the tick at
        // 14000. The length passed in must be above 2100, or the clock would be set to a time
        // before the start.
        fake_clock_ms = (u32)(start + ms - FIGHT_END_QUIET_MS - 100);
        hit("Alice", "Eve", 200);
        combat("Alice", false);
        combat("Bob", false);
        fake_clock_ms = (u32)(start + ms);
        fight_tick(&g_combat);
        scenario_drain();
    }
};

TEST_F(fight_test, a_fight_starts_once_with_its_header_events_message_and_agent_events)
{
    build(world_script);
    fake_log_mark();
    agent* alice = A("Alice");
    // Both halves get the same value, so the checks below can tell that the start clears the
    // fight's half, which lies STAT_FIGHT_TWIN further on, and leaves the cumulative one alone.
    alice->stats.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_NPC] = 5.0f;
    alice->stats.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_NPC + STAT_FIGHT_TWIN] = 5.0f;
    // A level of 0 counts as unknown and leaves out the level record, so the header is exactly the
    // eight kinds listed below.
    g_core.clock.map_level = 0;
    // The log may already hold events from building the world. Their number is kept so that the
    // header can be looked for behind them.
    u32 logs = pool_count(g_combat.log_events);
    ASSERT_EQ(fight_start(&g_combat), 1u);
    EXPECT_EQ(fight_start(&g_combat), 0u) << "one runs";
    EXPECT_EQ(g_combat.fight_start, (u64)fake_clock_ms);
    EXPECT_EQ(g_combat.target_state, (u32)TARGET_STATE_NO_TARGET);
    EXPECT_EQ(g_combat.target_species, 1u);
    EXPECT_EQ(g_combat.boss_interacted, 0);
    EXPECT_EQ(g_combat.target_record, g_combat.default_record);
    EXPECT_EQ(g_combat.fight_pve, 1);
    EXPECT_EQ(g_combat.history_changed, 1u);
    EXPECT_STREQ(g_combat.self_name, L"Alice");
    EXPECT_EQ(alice->stats.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_NPC + STAT_FIGHT_TWIN], 0.0f) << "the fight half";
    EXPECT_EQ(alice->stats.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_NPC], 5.0f) << "the cumulative half stays";

    std::vector<std::string> status = fake_status_lines();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], "squad: <c=#FFFF60>combat started</c>");

    const u8 header_kinds[] = {KIND_LOG_START, KIND_OWN_AGENT, KIND_HEADER_14, KIND_HEADER_54, KIND_HEADER_15,
                               KIND_HEADER_16, KIND_HEADER_25, KIND_HEADER_42};
    ASSERT_GE(pool_count(g_combat.log_events), logs + 8);
    pool_iter it;
    auto* e = (combat_event*)pool_first(g_combat.log_events, &it);
    // Steps over the older events: with two of them, the first record is index 0 and two steps
    // lead to index 2, the first header record.
    for (u32 i = 0; i < logs; i++)
        e = (combat_event*)pool_next(g_combat.log_events, &it);
    for (u8 kind : header_kinds) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, kind);
        EXPECT_EQ(e->time, (u64)fake_clock_ms);
        EXPECT_EQ(event_routes_of(e), 0u) << "header records carry no routing flags";
        if (kind == KIND_LOG_START) {
            EXPECT_EQ(e->src, LOG_SIGNATURE);
            EXPECT_EQ(e->dst, (u64)LOG_TYPE_FIGHT);
        }
        if (kind == KIND_OWN_AGENT) {
            EXPECT_EQ(e->src, alice->serial);
        } else if (kind == KIND_HEADER_54) {
            // This kind stores text in the record itself, from src onward. The build text has 23
            // characters and a terminator, 24 bytes, so it runs past the 8 bytes of src into the
            // fields behind it.
            EXPECT_STREQ((const char*)&e->src, build_text);
        } else if (kind == KIND_HEADER_25) {
            EXPECT_EQ(e->src, (u64)core_map_id(&g_core));
        }
        e = (combat_event*)pool_next(g_combat.log_events, &it);
    }

    // The queued kind 9 and the agents' start events.
    u32 log_start = 0, identities = 0, guilds = 0, ups = 0;
    // These events are still waiting in the queue, so they have to be counted before the drain.
    // The queued log start is told from the header's record of the same kind by its src, which is
    // 1 here and the signature there.
    for (u64 i = 0; scenario_queued_event(i); i++) {
        combat_event* f = scenario_queued_event(i);
        log_start += f->kind == KIND_LOG_START && f->src == 1;
        identities += f->kind == KIND_PLAYER_IDENTITY;
        guilds += f->kind == KIND_GUILD;
        ups += f->kind == KIND_UP;
    }
    EXPECT_EQ(log_start, 1u);
    EXPECT_EQ(identities, 3u) << "every player";
    EXPECT_EQ(guilds, 2u) << "every squad player";
    // Alice, Bob, Wolf, Boss and Eve. The gadget is not a character and gives no such event.
    EXPECT_EQ(ups, 5u) << "every character whose life state is known";
    scenario_drain();
    fight_stop(&g_combat);
    scenario_drain();
}

TEST_F(fight_test, the_map_level_header_comes_only_when_known)
{
    build(world_script);
    g_core.clock.map_level = 80;
    // The header writer fills whatever list it is given and needs no running fight, so a list of
    // the test's own shows its output and nothing else.
    pool* events = pool_create(64, COMBAT_EVENT_BYTES, nullptr, nullptr);
    log_write_header_events(&g_combat, events, LOG_TYPE_MAP);
    // The eight records of the fight's header test plus the one for the level.
    EXPECT_EQ(pool_count(events), 9u);
    pool_iter it;
    auto* e = (combat_event*)pool_first(events, &it);
    EXPECT_EQ(e->dst, (u64)LOG_TYPE_MAP);
    combat_event* last = (combat_event*)pool_last(events, &it);
    EXPECT_EQ(last->kind, KIND_HEADER_42);
    // Steps back from the last record with the iterator pool_last has set, which shows that the
    // level record goes in just before the closing kind and not at the end.
    combat_event* level = (combat_event*)pool_prev(events, &it);
    EXPECT_EQ(level->kind, KIND_HEADER_50);
    EXPECT_EQ(level->src, 80u);
    // The fixture restores the settings and the build string but not the clock, so the level is
    // put back here.
    g_core.clock.map_level = 0;
    pool_free(events);
}

TEST_F(fight_test, the_fight_ends_only_after_strictly_more_than_2000_ms_with_nobody_in_combat)
{
    build(world_script);
    combat("Alice", true);
    combat("Bob", true);
    tick_at(5000);
    EXPECT_NE(g_combat.fight_start, 0u) << "the squad is in combat";
    combat("Alice", false);
    tick_at(6000);
    EXPECT_NE(g_combat.fight_start, 0u) << "one member near the own agent keeps it";
    // Bob stays flagged as in combat and is only moved away, from 100 to 9000 units. What changes
    // the outcome is therefore his distance from the own agent, not his combat state.
    fake_agent_set_position(F("Bob"), 9000.0f, 0.0f, 0.0f);
    // The fight is expected to end here although Alice left only 1100 ms ago, at 5000. The
    // required 2000 ms are thus not counted from her leaving.
    tick_at(6100);
    EXPECT_EQ(g_combat.fight_start, 0u) << "a member far away does not";

    // Alice's entry starts a new fight, since the last one has ended. Bob was still flagged in
    // combat and has to leave as well. The clock stands still through all three calls, so the
    // offsets given to tick_at below are also the time since both left.
    combat("Alice", true);
    combat("Alice", false);
    combat("Bob", false);
    u64 start = g_combat.fight_start;
    ASSERT_NE(start, 0u);
    tick_at(FIGHT_END_QUIET_MS);
    EXPECT_EQ(g_combat.fight_start, start) << "2000 ms is not enough";
    tick_at(FIGHT_END_QUIET_MS + 1);
    EXPECT_EQ(g_combat.fight_start, 0u);
}

TEST_F(fight_test, a_wrapped_clock_neither_stalls_nor_ends_a_fight_early)
{
    build(world_script);
    // This is 1024 ms before the 32-bit clock wraps, so 1500 ms later it reads 476 and 2100 ms
    // later 1076. A comparison of the raw readings would see a clock that went far backwards.
    fake_clock_ms = 0xFFFFFC00u;
    combat("Alice", true);
    combat("Alice", false);
    u64 start = g_combat.fight_start;
    ASSERT_EQ(start, 0xFFFFFC00u);
    fake_clock_ms = start + 1500; // wrapped
    ASSERT_LT(fake_clock_ms, 1000u);
    fight_tick(&g_combat);
    EXPECT_EQ(g_combat.fight_start, start) << "1500 ms, not 4 billion";
    fake_clock_ms = start + 2100;
    fight_tick(&g_combat);
    EXPECT_EQ(g_combat.fight_start, 0u) << "2100 ms, not a negative span";
    scenario_drain();
}

TEST_F(fight_test, a_fight_across_the_wrap_logs_its_events_in_time_order)
{
    build(world_script);
    fake_clock_ms = 0xFFFFFC00u;
    combat("Alice", true);
    u64 start = g_combat.fight_start;
    ASSERT_EQ(start, 0xFFFFFC00u);
    hit("Alice", "Boss", 1000);
    // The clock now reads 476, while the event is expected to carry start + 1500, which is
    // 0x1000001DC and no longer fits in 32 bits. Event times go on rising although the clock
    // behind them started again from zero.
    fake_clock_ms = (u32)(start + 1500); // wrapped
    hit("Alice", "Boss", 2000);
    u64 previous = 0;
    u32 after_wrap = 0;
    pool_iter it;
    for (auto* e = (combat_event*)pool_first(g_combat.log_events, &it); e;
         e = (combat_event*)pool_next(g_combat.log_events, &it)) {
        EXPECT_GE(e->time, previous) << "kind " << (u32)e->kind << " value " << e->value;
        previous = e->time;
        // The value 2000 picks out the hit made after the wrap. It is counted so that the test
        // fails if that hit never reached the log, instead of passing without having checked its
        // time.
        if (e->skill_id == 5492 && e->value == 2000) {
            after_wrap++;
            EXPECT_EQ(e->time, start + 1500);
        }
    }
    EXPECT_EQ(after_wrap, 1u);
    combat("Alice", false);
    scenario_drain();
}

TEST_F(fight_test, a_wvw_fight_ends_after_wvwinactive_seconds_without_squad_damage)
{
    build(world_script);
    // Set before anyone enters combat, because the fight takes its type from the map when it
    // starts.
    g_combat.map_wvw = 1;
    g_core.settings.wvwinactive = 15;
    combat("Alice", true);
    ASSERT_EQ(g_combat.fight_wvw, 1);
    EXPECT_EQ(g_combat.boss_interacted, 1) << "a WvW-like fight needs no target";
    EXPECT_EQ(g_combat.target_record, g_combat.wvw_record);
    fake_clock_ms += 10000;
    hit("Alice", "Eve", 100); // squad damage restamps the time
    u64 damage = g_combat.last_squad_damage;
    EXPECT_EQ(damage, (u64)fake_clock_ms);
    // Exactly 15000 ms after the last squad damage the fight still runs, and one millisecond more
    // ends it. Alice never leaves combat in this test, so the end can't come from the rule about
    // nobody being in combat.
    fake_clock_ms = (u32)(damage + 15000);
    fight_tick(&g_combat);
    EXPECT_NE(g_combat.fight_start, 0u);
    fake_clock_ms = (u32)(damage + 15001);
    fight_tick(&g_combat);
    EXPECT_EQ(g_combat.fight_start, 0u) << "the member is still in combat";
    scenario_drain();
    g_combat.map_wvw = 0;
}

// Each rule failing alone: the setting or state that breaks it, and its
// message. The baseline saves.
struct rule_case {
    const char* what;
    bool wvw;
    // Null for the two baselines. The lambdas in the table capture nothing, which is what lets
    // them convert to this plain function pointer.
    void (*breaks)(fight_test* t);
    const char* message;
    // Whether the fight goes into the history, which is not the same as being saved: a fight
    // refused only because saving is disabled is still archived, while the other refusals in the
    // table keep it out of both.
    bool archived;
};

TEST_F(fight_test, every_save_rule_failing_alone_reports_its_message_and_keeps_the_log)
{
    // The limits are set just past what each fight offers. It lasts 12000 + 3000 = 15000 ms, so a
    // minimum of 16 s fails. Two squad members fail a minimum of 3 and a maximum of 1. Eve is the
    // only enemy player, so an enemy minimum of 2 fails although the Boss was struck too. A squad
    // size of 0 means it was not counted, and the percent rule is then not applied.
    const rule_case cases[] = {
        {"baseline", false, nullptr, nullptr, true},
        {"map type", false, [](fight_test*) { g_combat.fight_pve = 0; }, "evtc: <c=#FFFF60>log not saved due to invalid map type", false},
        {"saving", false, [](fight_test*) { g_core.settings.boss_encounter_saving = 0; }, "evtc: <c=#FFFF60>log not saved due to saving disabled", true},
        {"length", false, [](fight_test*) { g_core.settings.minimum_log_duration = 16; }, "evtc: <c=#FFFF60>log not saved due to short duration", false},
        {"boss", false, [](fight_test*) { g_combat.boss_interacted = 0; }, "evtc: <c=#FFFF60>log not saved due to no boss interact", false},
        {"wvw baseline", true, nullptr, nullptr, true},
        {"wvw saving", true, [](fight_test*) { g_core.settings.boss_encounter_savewvw = 0; }, "evtc: <c=#FFFF60>log not saved due to saving disabled", true},
        {"squad minimum", true, [](fight_test*) { g_core.settings.boss_encounter_minsq = 3; }, "evtc: <c=#FFFF60>log not saved due to unmet condition (squad minimum)", false},
        {"squad maximum", true, [](fight_test*) { g_core.settings.boss_encounter_maxsq = 1; }, "evtc: <c=#FFFF60>log not saved due to unmet condition (squad maximum)", false},
        {"squad percent", true, [](fight_test*) { g_core.settings.boss_encounter_pctsq = 101; g_combat.squad_size = 3; }, "evtc: <c=#FFFF60>log not saved due to unmet condition (squad percent)", false},
        {"squad size not counted", true, [](fight_test*) { g_core.settings.boss_encounter_pctsq = 100; g_combat.squad_size = 0; }, nullptr, true},
        {"enemy minimum", true, [](fight_test*) { g_core.settings.boss_encounter_minenemy = 2; }, "evtc: <c=#FFFF60>log not saved due to unmet condition (enemy minimum)", false},
    };
    build(world_script);
    // Every rule holds with these settings; each case breaks one.
    core_settings holding = g_core.settings;
    holding.boss_encounter_saving = holding.boss_encounter_savewvw = 1;
    holding.minimum_log_duration = 10;
    holding.boss_encounter_minsq = 1;
    holding.boss_encounter_maxsq = 50;
    holding.boss_encounter_pctsq = 50;
    holding.boss_encounter_minenemy = 1;
    // With a length of 0 no summary would be kept, and the archived column could not be tested.
    holding.history_length = 4;
    for (const rule_case& c : cases) {
        // Starts from the good settings again each time, so the limit broken by one case can't
        // make the next one fail.
        g_core.settings = holding;
        // Exactly one of the two map kinds is set, and before the first entry into combat, since
        // the start fixes the fight's type. Later cases change the fight's own fields instead.
        g_combat.map_wvw = c.wvw ? 1 : 0;
        g_combat.map_pve = c.wvw ? 0 : 1;
        // The history is a list with the newest summary at its head, so comparing the head before
        // and after tells whether this fight was added.
        fight_summary* history = g_combat.fight_history;
        fake_log_mark();
        combat("Alice", true);
        combat("Bob", true);
        hit("Alice", "Boss", 1000);
        hit("Bob", "Eve", 500);
        fake_clock_ms += 12000;
        hit("Alice", "Eve", 200);
        fight_tick(&g_combat); // the squad size of the last tick
        combat("Alice", false);
        combat("Bob", false);
        // The quiet time has passed, but no tick runs after it, so the fight is still open for the
        // case to change its state. It is then ended by the direct call to fight_stop.
        fake_clock_ms += 3000;
        ASSERT_NE(g_combat.fight_start, 0u) << c.what;
        if (c.breaks)
            c.breaks(this);
        ASSERT_EQ(fight_stop(&g_combat), 1u) << c.what;
        scenario_drain();
        std::vector<std::string> status = fake_status_lines();
        std::vector<log_save_context*> jobs = take_jobs();
        ASSERT_FALSE(status.empty()) << c.what;
        EXPECT_EQ(status.back().find("squad: <c=#FFFF60>combat stopped"), 0u) << c.what;
        if (c.message) {
            // The reason for not saving is written before the stop message, so it is the last line
            // but one. In a saved fight that place holds the start message, which gives at least
            // two lines since the mark.
            EXPECT_EQ(status[status.size() - 2], c.message) << c.what;
            EXPECT_TRUE(jobs.empty()) << c.what;
        } else {
            EXPECT_TRUE(jobs.size() == 1 && status[status.size() - 2].find("evtc:") == std::string::npos) << c.what;
        }
        EXPECT_EQ(g_combat.fight_history != history, c.archived) << c.what;
        free_jobs(jobs);
        g_combat.map_wvw = 0;
        g_combat.map_pve = 1;
    }
}

TEST_F(fight_test, a_saved_log_takes_the_lists_and_names_and_the_context_gets_fresh_ones)
{
    build(world_script);
    combat("Alice", true);
    hit("Alice", "Boss", 1000);
    // The addresses are noted before the end to show that the job takes over these very objects.
    // The context has to get new ones, or the next fight would write into a log that is being
    // saved.
    pool* events = g_combat.log_events;
    wchar_t* self_name = g_combat.self_name;
    fake_clock_ms += 11000;
    combat("Alice", false);
    fake_clock_ms += 2500;
    fight_tick(&g_combat);
    scenario_drain();
    std::vector<log_save_context*> jobs = take_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    log_save_context* job = jobs[0];
    EXPECT_EQ(job->events, events);
    EXPECT_NE(g_combat.log_events, events);
    EXPECT_EQ(job->self_name, self_name);
    EXPECT_NE(g_combat.self_name, self_name);
    EXPECT_STREQ(job->self_name, L"Alice");
    EXPECT_EQ(job->target_species, 15438u);
    EXPECT_EQ(job->target_state, (u32)TARGET_STATE_SET);
    EXPECT_STREQ(job->target_record->name, "Vale Guardian");
    EXPECT_NE(job->path, nullptr);
    EXPECT_NE(job->guild_name, nullptr);
    EXPECT_GE(pool_count(job->rows), 3u) << "the squad and the boss";
    // The context collects its rows as log_row. By the time a job exists they have been turned
    // into the layout of the file, and the slot size proves it.
    EXPECT_EQ(job->rows->slot_size, sizeof(evtc_agent)) << "the file's rows";
    std::vector<std::string> status = fake_status_lines();
    EXPECT_EQ(status.back(), "squad: <c=#FFFF60>combat stopped (Vale Guardian)</c>");
    EXPECT_EQ(g_combat.target_record, g_combat.default_record);
    EXPECT_EQ(g_combat.target_state, 0u);
    EXPECT_EQ(g_combat.target_serial, 0u);
    free_jobs(jobs);

    // Without a target the stop message names none.
    combat("Alice", true);
    fake_clock_ms += 500;
    combat("Alice", false);
    fake_clock_ms += 2500;
    fight_tick(&g_combat);
    EXPECT_EQ(fake_status_lines().back(), "squad: <c=#FFFF60>combat stopped</c>");
}

namespace {

// Shared by the two callbacks below: the call that blocks the worker waits on it and the timer
// sets it. The wait is limited to 20 s, so a timer that never fires can't hang the run for good.
HANDLE worker_release;
void CALLBACK worker_hold(ULONG_PTR) { WaitForSingleObject(worker_release, 20000); }
void CALLBACK worker_let_go(void*, BOOLEAN) { SetEvent(worker_release); }

// The real APC thread, held busy by a first call while the hits are
// produced behind it, and let go 100 ms later.
struct held_worker {
    HANDLE thread = nullptr;
    HANDLE timer = nullptr;
};

#define HELD_HITS 200
// Each hit gets its own value, 10 to 209, so both a lost hit and a swapped pair show up. The range
// also stays clear of the value 1000 of the ordinary hit made with the same skill before the
// worker is held.
#define HELD_FIRST_VALUE 10

// Takes out the test world's queue so that events go to a real thread, which stays blocked until
// the timer fires. Each successful use has to be closed by held_worker_end, which puts that queue
// back.
void held_worker_start(held_worker* w, agent* source, agent* target)
{
    event_set_queue(nullptr);
    // A manual-reset event that starts unset. Once set it stays set, so the worker gets through
    // even if it reaches its wait after the timer has fired.
    worker_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Created suspended so that the handle is already in g_core before the thread runs its first
    // instruction.
    w->thread = CreateThread(nullptr, 0, apc_thread_proc, nullptr, CREATE_SUSPENDED, nullptr);
    g_core.threads.apc_thread = w->thread;
    ResumeThread(w->thread);
    // The calls queued to a thread run in order, so this one, queued first, keeps all the hits
    // behind it unprocessed.
    ASSERT_EQ(apc_queue(worker_hold, 0), 1u);
    for (i32 i = 0; i < HELD_HITS; i++)
        ASSERT_EQ(event_direct(&g_combat, source, target, 5492, HELD_FIRST_VALUE + i, 0, 0), 1u);
    // The timer is started last, when all the hits are queued, and fires once. The 100 ms give the
    // caller time to begin the stop or the removal while the worker is still blocked.
    ASSERT_TRUE(CreateTimerQueueTimer(&w->timer, nullptr, worker_let_go, nullptr, 100, 0, WT_EXECUTEONLYONCE));
}

void held_worker_end(held_worker* w)
{
    EXPECT_EQ(apc_drain_wait(10000), 1u);
    // The order matters: the remaining calls are drained first, then the handle is cleared, and
    // then an empty call wakes the thread from its wait so that it can finish.
    g_core.threads.apc_thread = HANDLE_NONE;
    QueueUserAPC([](ULONG_PTR) {}, w->thread, 0);
    EXPECT_EQ(WaitForSingleObject(w->thread, 5000), WAIT_OBJECT_0);
    CloseHandle(w->thread);
    // With INVALID_HANDLE_VALUE this waits until a running timer callback has returned. Only then
    // can the event that the callback sets be closed.
    DeleteTimerQueueTimer(nullptr, w->timer, INVALID_HANDLE_VALUE);
    CloseHandle(worker_release);
    scenario_queue_install();
}

// The upper bound is exclusive: values 10 to 209 belong to the held hits, and the opening hit of
// 1000 does not.
bool held_hit(const combat_event* e)
{
    return e->skill_id == 5492 && e->value >= HELD_FIRST_VALUE && e->value < HELD_FIRST_VALUE + HELD_HITS;
}

// How many of the held hits a list holds in the order they were produced,
// counted from the first.
i32 held_hits_in_order(pool* events)
{
    // The expected value moves on for each held hit found, matching or not. The result is
    // therefore the plain number of hits, while a gap or a swap is reported by the check inside
    // the loop.
    i32 next = HELD_FIRST_VALUE;
    pool_iter it;
    for (auto* e = (combat_event*)pool_first(events, &it); e; e = (combat_event*)pool_next(events, &it)) {
        if (held_hit(e)) {
            EXPECT_EQ(e->value, next) << "in the order produced";
            next++;
        }
    }
    return next - HELD_FIRST_VALUE;
}

} // namespace

// The real APC thread processes the hits, held busy until after the stop has
// begun: the stop must wait for them before it reads the lists.
TEST_F(fight_test, a_fight_stopped_at_once_after_its_last_events_saves_them_all)
{
    build(world_script);
    combat("Alice", true);
    // This hit goes through the test world's queue and is processed at once. It strikes the Boss
    // so that the fight meets the boss rule, and the 11 s that follow meet the minimum of 10.
    hit("Alice", "Boss", 1000);
    fake_clock_ms += 11000;

    held_worker w;
    held_worker_start(&w, A("Alice"), A("Boss"));
    // There is no drain before this call. The worker is still holding the hits, so the stop itself
    // has to wait for them.
    EXPECT_EQ(fight_stop(&g_combat), 1u);

    std::vector<log_save_context*> jobs = take_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(held_hits_in_order(jobs[0]->events), HELD_HITS) << "every hit produced before the stop is in the saved log";
    ASSERT_NE(g_combat.fight_history, nullptr);
    // The saved log and the history each need the full list, so the hits are counted in both.
    u32 archived = 0;
    pool_iter it;
    for (auto* e = (combat_event*)pool_first(g_combat.fight_history->events, &it); e;
         e = (combat_event*)pool_next(g_combat.fight_history->events, &it))
        archived += held_hit(e);
    EXPECT_EQ(archived, (u32)HELD_HITS) << "and in the archived fight";
    free_jobs(jobs);
    held_worker_end(&w);
}

// The same for the whole-map recording, which ends with the own agent.
TEST_F(fight_test, the_map_log_ended_by_the_own_agents_removal_saves_every_event_before_it)
{
    build(world_script);
    // A start time other than 0 is what marks the recording as running; the end sets it back to 0.
    g_combat.map_log_start = (u64)time(nullptr);
    // A global the fixture doesn't restore, so the old value is kept and put back at the end.
    u32 delay = agent_destroy_delay_ms;
    agent_destroy_delay_ms = 0;

    held_worker w;
    held_worker_start(&w, A("Alice"), A("Boss"));
    agent_remove(A("Alice"));

    std::vector<log_save_context*> jobs = take_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->target_state, (u32)LOG_TYPE_MAP);
    EXPECT_EQ(held_hits_in_order(jobs[0]->events), HELD_HITS) << "every hit produced before the removal is in the map log";
    free_jobs(jobs);
    held_worker_end(&w);
    agent_destroy_delay_ms = delay;
}

TEST_F(fight_test, the_history_keeps_a_summary_of_each_fight_long_enough)
{
    build(world_script);
    g_core.settings.history_length = 4;
    fight_summary* before = g_combat.fight_history;
    whole_fight(9000, true);
    EXPECT_EQ(g_combat.fight_history, before) << "9 s with a minimum of 10";
    // The reason stands before the stop message, so it is the last line but one.
    EXPECT_EQ(fake_status_lines()[fake_status_lines().size() - 2],
              "evtc: <c=#FFFF60>log not saved due to short duration");
    whole_fight(14000, true);
    // The new summary becomes the head and points to the former one through older. The 9 s fight
    // left no entry, so before is its direct neighbour.
    fight_summary* s = g_combat.fight_history;
    ASSERT_NE(s, before);
    EXPECT_EQ(s->older, before);
    EXPECT_STREQ(s->target_name, "Vale Guardian");
    EXPECT_EQ(s->member_count, 2);
    EXPECT_EQ(fight_member_serial(&s->members[0]), A("Alice")->serial);
    EXPECT_EQ(fight_member_serial(&s->members[1]), A("Bob")->serial);
    EXPECT_EQ(s->members[0].f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_NPC], A("Alice")->stats.f[STAT_FIELD_DAMAGE_DEALT + STAT_PART_NPC]);
    EXPECT_GT(pool_count(s->events), 5u) << "the fight's list went to the summary";
    EXPECT_EQ(strlen(s->start_text), 8u);
    EXPECT_GT(s->seconds, 0.0f);
    g_core.settings.history_length = 0;
    whole_fight(14000, true);
    EXPECT_EQ(g_combat.fight_history, s) << "no history";
}

TEST_F(fight_test, events_held_back_from_extensions_go_out_as_kind_41_even_without_a_saved_log)
{
    // Static because the observer is a lambda without captures and can reach only objects of
    // static lifetime. It keeps its contents between runs of the test, hence the clear.
    static std::vector<combat_notification> seen;
    seen.clear();
    build(world_script);
    g_core.extensions.ext_combat_callbacks = 1;
    extension_set_notification_observer([](const combat_notification* n, u32, u32) { seen.push_back(*n); });
    combat("Alice", true);
    event_buff_apply(&g_combat, A("Bob"), A("Alice"), 740, 1, 5000, 1, 0);
    scenario_drain();
    // Only what arrives after this point is searched, so the one deferred notification is known to
    // come from the end of the fight.
    size_t before = seen.size();
    // Turned off so that the held-back event can't depend on a log being written. The fight, at
    // 3000 ms, would be too short to save as well.
    g_core.settings.boss_encounter_saving = 0;
    fake_clock_ms += 500;
    combat("Alice", false);
    fake_clock_ms += 2500;
    fight_tick(&g_combat);
    u32 deferred = 0;
    for (size_t i = before; i < seen.size(); i++) {
        if (seen[i].event.kind != KIND_DEFERRED)
            continue;
        deferred++;
        EXPECT_EQ(seen[i].event.skill_id, 740u);
        EXPECT_EQ(seen[i].source.id, A("Bob")->serial) << "the raw id, no description";
        EXPECT_STREQ(seen[i].source.name, "");
    }
    EXPECT_EQ(deferred, 1u);
    extension_set_notification_observer(nullptr);
    g_core.extensions.ext_combat_callbacks = 0;
}

TEST_F(fight_test, the_logs_agent_rows)
{
    build(world_script);
    combat("Alice", true);
    pool* rows = pool_create(16, sizeof(log_row), nullptr, nullptr);
    pool* events = pool_create(16, COMBAT_EVENT_BYTES, nullptr, nullptr);
    agent* alice = A("Alice");
    // The flag is what makes a second call return 0, so it is cleared to start from a known state.
    // The last argument picks the flag: 0 for the fight's log, 1 for the map's.
    alice->logged = 0;
    ASSERT_EQ(log_add_agent(&g_combat, alice, rows, events, 0), 1u);
    EXPECT_EQ(log_add_agent(&g_combat, alice, rows, events, 0), 0u) << "already logged";
    pool_iter it;
    auto* row = (log_row*)pool_first(rows, &it);
    EXPECT_EQ(row->serial, alice->serial);
    EXPECT_EQ(row->class_id, 6u);
    EXPECT_EQ(row->elite, 0u) << "the elite of a player";
    EXPECT_EQ(row->kind, AGENT_KIND_PLAYER);
    EXPECT_STREQ(row->name, "Alice");
    EXPECT_STREQ(row->account, "Alice.1234");
    EXPECT_EQ(row->subgroup, 1);
    EXPECT_EQ(row->in_squad, 1);
    EXPECT_EQ(row->engaged, 0);
    EXPECT_EQ(row->attributes[0], 0.0f) << "no attribute columns outside the 1154 kind";
    // Adding a row also writes a team event for the agent into the event list passed along.
    auto* team = (combat_event*)pool_first(events, &it);
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(team->kind, KIND_TEAM);
    EXPECT_EQ(team->src, alice->serial);

    // An outsider gets a row only once it took part; a gadget needs to have
    // been near the own agent.
    agent* eve = A("Eve");
    EXPECT_EQ(log_add_agent(&g_combat, eve, rows, events, 0), 0u);
    hit("Alice", "Eve", 100);
    ASSERT_EQ(log_add_agent(&g_combat, eve, rows, events, 0), 1u);
    row = (log_row*)pool_last(rows, &it);
    EXPECT_EQ(row->in_squad, 0);
    EXPECT_EQ(row->engaged, 1);
    EXPECT_STREQ(row->name, "Eve") << "an outsider's name is the game's text of its character's name code";
    EXPECT_STREQ(row->account, "") << "no account for an outsider";
    EXPECT_EQ(log_add_agent(&g_combat, A("Cannon"), rows, events, 0), 0u);
    A("Cannon")->near_self_once = 1;
    EXPECT_EQ(log_add_agent(&g_combat, A("Cannon"), rows, events, 0), 1u);

    // A non-player character: its species, no elite, and its attributes.
    agent* boss = A("Boss");
    boss->base_sheet->value[2] = 1200.0f;
    boss->base_sheet->value[6] = 40000.0f;
    // Marks the Boss as part of this fight without a hit. The mark is the start time of the fight,
    // not a plain yes or no.
    boss->squad_fight = g_combat.fight_start;
    ASSERT_EQ(log_add_agent(&g_combat, boss, rows, events, 0), 1u);
    row = (log_row*)pool_last(rows, &it);
    EXPECT_EQ(row->class_id, 15438u);
    EXPECT_EQ(row->elite, AGENT_ELITE_NONE);
    // Unlike a squad player's, these values are shown as they are: 1200 stays 1200. Entry 6 of the
    // sheet fills both of the last two columns.
    EXPECT_EQ(row->attributes[0], 1200.0f);
    EXPECT_EQ(row->attributes[1], 0.0f);
    EXPECT_EQ(row->attributes[2], 40000.0f);
    EXPECT_EQ(row->attributes[3], 40000.0f);
    EXPECT_STREQ(row->name, "Vale Guardian");
    u32 count = pool_count(rows);
    // With the flag cleared but the row still in the list, the call succeeds without adding a
    // second row, so one agent can't appear twice in one log.
    boss->logged = 0;
    EXPECT_EQ(log_add_agent(&g_combat, boss, rows, events, 0), 1u) << "the same row is there";
    EXPECT_EQ(pool_count(rows), count);
    pool* map_rows = pool_create(16, sizeof(log_row), nullptr, nullptr);
    EXPECT_EQ(log_add_agent(&g_combat, boss, map_rows, events, 1), 1u) << "the map log has its own flag";
    EXPECT_EQ(boss->map_logged, 1);
    EXPECT_EQ(pool_count(map_rows), 1u);
    pool_free(map_rows);

    // In a fight of the 1154 kind a squad player shows four attributes, the
    // first above the players' base.
    g_combat.fight_1154 = 1;
    alice->base_sheet->value[2] = 1300.0f;
    alice->base_sheet->value[5] = 5.0f;
    alice->base_sheet->value[6] = 6.0f;
    alice->base_sheet->value[7] = 7.0f;
    alice->logged = 0;
    // Alice's earlier row has to go first. Otherwise it would be found and kept, and the new
    // attribute values would never be written.
    pool_clear(rows);
    ASSERT_EQ(log_add_agent(&g_combat, alice, rows, events, 0), 1u);
    row = (log_row*)pool_first(rows, &it);
    // The columns take the sheet's entries in the order 2, 7, 5, 6, and the first is reduced by
    // 1000: 1300 gives 300.
    EXPECT_EQ(row->attributes[0], 300.0f);
    EXPECT_EQ(row->attributes[1], 7.0f);
    EXPECT_EQ(row->attributes[2], 5.0f);
    EXPECT_EQ(row->attributes[3], 6.0f);
    g_combat.fight_1154 = 0;
    pool_free(rows);
    pool_free(events);
    fight_stop(&g_combat);
    scenario_drain();
}

TEST_F(fight_test, the_end_of_a_whole_map_recording_hands_its_log_to_the_save)
{
    build(world_script);
    agent* alice = A("Alice");
    ASSERT_EQ(g_combat.self, alice);
    // Gives the recording an empty list before its header is written, so the header comes first in
    // it.
    context_list_replace(&g_combat.map_events);
    log_write_header_events(&g_combat, g_combat.map_events, LOG_TYPE_MAP);
    g_combat.map_log_start = 1;
    // Read after the replacement, since that call changes the pointer. This is the list the job is
    // expected to take over.
    pool* events = g_combat.map_events;
    agent_remove(alice);
    scenario_drain();
    std::vector<log_save_context*> jobs = take_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    log_save_context* job = jobs[0];
    EXPECT_EQ(job->events, events) << "the recording's own list";
    EXPECT_NE(g_combat.map_events, events);
    EXPECT_EQ(g_combat.map_log_start, 0u);
    EXPECT_EQ(job->target_state, (u32)LOG_TYPE_MAP);
    EXPECT_EQ(job->target_species, (u32)LOG_TYPE_MAP);
    EXPECT_EQ(job->runon_species, 0u);
    EXPECT_EQ(job->target_record, alice->name_record);
    ASSERT_NE(job->self_name, nullptr);
    ASSERT_NE(job->guild_name, nullptr);
    EXPECT_STREQ(job->self_name, L"") << "no own names in a map's recording";
    EXPECT_STREQ(job->guild_name, L"");
    EXPECT_NE(job->path, nullptr);
    // Every eligible agent has its file row, the own agent's first (it
    // went first).
    EXPECT_EQ(pool_count(job->rows), 6u);
    pool_iter it;
    auto* row = (evtc_agent*)pool_first(job->rows, &it);
    EXPECT_EQ(row->serial, alice->serial);
    EXPECT_STREQ(row->name, "Alice");
    // The name field holds several strings one after another, each with its own terminator.
    // "Alice" and its terminator take 6 bytes, so the account starts at offset 6.
    EXPECT_STREQ(row->name + 6, "Alice.1234");
    EXPECT_EQ(row->squad, 2);
    free_jobs(jobs);
}

TEST_F(fight_test, without_outputs_the_model_hands_nothing_over_and_keeps_its_own_state)
{
    static u32 notifications;
    notifications = 0;
    build(world_script);
    combat_outputs kept = g_combat.outputs;
    // Empties all the output hooks at once. The fight that follows is long enough and strikes the
    // Boss, so with the hooks in place it would be saved.
    g_combat.outputs = {};
    g_core.extensions.ext_combat_callbacks = 1;
    g_core.settings.history_length = 4;
    extension_set_notification_observer([](const combat_notification*, u32, u32) { notifications++; });
    fight_summary* before = g_combat.fight_history;
    fake_log_mark();
    whole_fight(14000, true);
    // The hooks are put back before the checks, so a failed check can't leave the context without
    // them.
    g_combat.outputs = kept;
    extension_set_notification_observer(nullptr);
    g_core.extensions.ext_combat_callbacks = 0;
    EXPECT_TRUE(take_jobs().empty()) << "no log output";
    EXPECT_EQ(notifications, 0u) << "no extension output";
    EXPECT_NE(g_combat.fight_history, before) << "the history is the model's";
    // Rules out the other explanation for the missing job: if a save rule had failed there would
    // be none either, but its message would be among these lines.
    for (const std::string& line : fake_status_lines())
        EXPECT_EQ(line.find("log not saved"), std::string::npos) << "the save rules held: " << line;
}

TEST_F(fight_test, the_tick_rate_event_needs_a_measured_rate_below_20)
{
    build(world_script);
    auto rate_events = [] {
        u32 n = 0;
        pool_iter it;
        for (auto* e = (combat_event*)pool_first(g_combat.fight_events, &it); e;
             e = (combat_event*)pool_next(g_combat.fight_events, &it))
            n += e->kind == KIND_TICK_RATE;
        return n;
    };
    combat("Alice", true);
    // Kind 43 skips the fight's list; it is seen in the queue.
    core* c = &g_core;
    // Two equal samples mean that no rate has been measured. Taken as a number this would be 0,
    // which is below 20, so it has to be told apart from a slow server.
    c->clock.tick_sample = c->clock.tick_sample_prev = 0;
    fake_clock_ms += 600;
    fight_tick(&g_combat);
    bool queued = false;
    for (u64 i = 0; scenario_queued_event(i); i++)
        queued |= scenario_queued_event(i)->kind == KIND_TICK_RATE;
    EXPECT_FALSE(queued) << "no rate measured: 0.0 is no rate";
    scenario_drain();

    c->clock.tick_sample_prev = 100;
    c->clock.tick_sample_prev_time = 1000;
    c->clock.tick_sample = 115;
    // The counter rises by 115 - 100 = 15 while the time moves 1000 ms, so the rate is 15, below
    // the limit of 20.
    c->clock.tick_sample_time = 2000; // 15 per second
    // Cleared so that the spacing of 500 ms can't be what holds the event back here.
    g_combat.last_rate_event = 0;
    fake_clock_ms += 600;
    fight_tick(&g_combat);
    // Points into the queue, so its fields are checked before the drain.
    combat_event* e = nullptr;
    for (u64 i = 0; scenario_queued_event(i); i++)
        if (scenario_queued_event(i)->kind == KIND_TICK_RATE)
            e = scenario_queued_event(i);
    ASSERT_NE(e, nullptr);
    // The event doesn't carry the rate itself: a rate of 15 gives 10 here. The check after it
    // shows that src is marked as a number and not an agent.
    EXPECT_EQ(e->src, 10u);
    EXPECT_EQ(e->src_is_value, 1);
    scenario_drain();
    fake_clock_ms += 400;
    fight_tick(&g_combat);
    queued = false;
    for (u64 i = 0; scenario_queued_event(i); i++)
        queued |= scenario_queued_event(i)->kind == KIND_TICK_RATE;
    EXPECT_FALSE(queued) << "at most every 500 ms";
    scenario_drain();
    EXPECT_EQ(rate_events(), 0u);
    c->clock.tick_sample = c->clock.tick_sample_prev = 0;
    fight_stop(&g_combat);
    scenario_drain();
}

TEST_F(fight_test, the_squad_reference_point_and_departed_records_expire)
{
    build(world_script);
    combat("Alice", true);
    combat("Bob", true);
    fake_clock_ms += 100;
    fight_tick(&g_combat);
    EXPECT_EQ(g_combat.squad_size, 2u);
    // Alice stands at 0 and Bob at 100, which averages to 50. Once Bob carries the tag his own
    // position, 100, is used instead.
    EXPECT_EQ(g_combat.squad_reference[0], 50.0f) << "the average of the members in combat";
    g_combat.tag_agent = A("Bob");
    fight_tick(&g_combat);
    EXPECT_EQ(g_combat.squad_reference[0], 100.0f) << "the tag";
    // No tag is expressed by the context's null agent and not by a null pointer.
    g_combat.tag_agent = g_combat.null_agent;

    departed_agent d = {};
    d.time = fake_clock_ms;
    d.serial = 99;
    pool_add(g_combat.departed, &d);
    u32 departed = pool_count(g_combat.departed);
    // The setting is in minutes, and one minute more than it is still not enough: at exactly that
    // age the record stays, and one millisecond later it is dropped.
    fake_clock_ms += (g_core.settings.disconnected_history_time + 1) * 60000;
    fight_tick(&g_combat);
    EXPECT_EQ(pool_count(g_combat.departed), departed);
    fake_clock_ms += 1;
    fight_tick(&g_combat);
    EXPECT_EQ(pool_count(g_combat.departed), departed - 1);
    scenario_drain();
}

TEST_F(fight_test, the_history_keeps_at_most_50_members_and_no_squad_maximum_applies_from_50)
{
    std::string text = "map wvw\nsetting boss_encounter_savewvw 1\nsetting boss_encounter_maxsq 50\n"
                       "setting boss_encounter_minsq 1\nsetting minimum_log_duration 1\nsetting history_length 4\n"
                       "skill 5492 plain Fireball\nplayer P0 self squad 1\n";
    // Together with P0 this makes 52 squad members, two above both the squad maximum and the limit
    // of a summary, spread over subgroups 1 to 10.
    for (u32 i = 1; i < 52; i++)
        text += "player P" + std::to_string(i) + " squad " + std::to_string(1 + i % 10) + "\n";
    text += "player Foe hostile\n";
    build(text.c_str());
    combat("P0", true);
    hit("P0", "Foe", 100);
    fake_clock_ms += 3000;
    hit("P1", "Foe", 100);
    combat("P0", false);
    fake_clock_ms += 2500;
    fight_tick(&g_combat);
    scenario_drain();
    std::vector<log_save_context*> jobs = take_jobs();
    EXPECT_EQ(jobs.size(), 1u) << "52 members and a maximum of 50: none applies";
    free_jobs(jobs);
    ASSERT_NE(g_combat.fight_history, nullptr);
    // Only P0 and P1 struck anyone, yet the summary is full. Members are taken from the squad and
    // not from those who did damage.
    EXPECT_EQ(g_combat.fight_history->member_count, FIGHT_SUMMARY_MEMBERS);
}

} // namespace

// Times count on across the multimedia timer's wrap, so a span is the plain
// signed difference, however long.
TEST(ms_since, spans_of_any_length_and_sign)
{
    const u64 day = 86400000ull;
    // 30 days are 2592000000 ms, more than a signed 32-bit number holds, so a span cut to 32 bits
    // would come out with the wrong sign. The third case crosses the 32-bit limit: from 0xFFFFFF00
    // to 0x100000100 is 0x200, or 512 ms.
    struct { u64 t, now; i64 span; } cases[] = {
        {1000, 3001, 2001},
        {3001, 1000, -2001},
        {0xFFFFFF00ull, 0x100000100ull, 0x200},
        {5000, 5000 + 30 * day, (i64)(30 * day)},
        {5000 + 30 * day, 5000, -(i64)(30 * day)},
    };
    for (auto& k : cases)
        EXPECT_EQ(ms_since(k.t, k.now), k.span) << k.t << " to " << k.now;
}
