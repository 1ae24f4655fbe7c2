// Scripted fights: a small text format that describes a squad, its minions
// and its foes and what they do to each other over time, and a player that
// replays such a script in the fake game world through the system's own
// producers, worker-thread processing and fight ticks.
//
// The format, one statement a line ('#' starts a comment; words are split
// at blanks; names are single words):
//
//   map pve|wvw|1154                     the current map's kind (pve first)
//   setting <key> <value>                a setting of the session (table in
//                                        scenario_parse.cpp)
//   skill <id> boon|condition|plain <name...>
//   player <name> [self] [squad <subgroup>] [profession <n>] [elite <n>]
//          [hostile] [at <x> <y> <z>]    without self or squad: an outsider
//   npc <name> species <n> [owner <name>] [mark 1|2] [hostile]
//          [health <n>] [at <x> <y> <z>] [called <name...>]
//   gadget <name> species <n> [mark 1|2] [hostile] [health <n>] [at ...]
//   at <ms> <action>                     actions, in time order:
//     enter <names...> | exit <names...>
//     hit <source> <target> <amount> skill <id> [crit|glance] [barrier <n>]
//     heal <source> <target> <amount> skill <id>
//     tick <source> <target> <amount> skill <id>   a condition's tick: the
//                                        game reports it to no combat site or
//                                        message, only as its combat text
//                                        (as local) when it shows the own
//                                        player; the system values conditions
//                                        itself, from their applications
//     buff <source> <target> skill <id> duration <ms> [stack <n>]
//     remove <agent> skill <id> [by <remover>]
//     breakbar <source> <target> <amount> skill <id>
//     cc <source> <target> skill <id>
//     down <target> by <source> skill <id>
//     revive <target> by <source> skill <id>   a downed agent is up again
//     kill <target> by <source> skill <id>
//     local <source> <target> <amount> skill <id>   the game's own combat
//                                        text about the own character
//     health <name> <fraction> | move <name> <x> <y> <z>
//     leave <name>                       the agent goes away (a squad player
//                                        other than the own one leaves the
//                                        squad with it); no step after its
//                                        leave names it
//     join <name>                        a squad player the game did not
//                                        know so far appears (its agent and
//                                        its squad entry); no step before
//                                        its join names it
//     target <name>                      the own player selects the agent
//     window <message> [<wparam> [<lparam>]]
//                                        a window message sent to the game's
//                                        window: a number (0x for hex) or a
//                                        name (table in scenario_parse.cpp)
//     window keystate <mask>             the window thread's keyboard state
//                                        from then on: 1 Shift, 2 Control,
//                                        4 Alt held (STANDIN_WINDOW_KEYSTATE)
//     window frames <n>                  the script waits here until the
//                                        system has drawn n more frames
//                                        (STANDIN_WINDOW_FRAMES)
//     window cursor <x> <y>              the display's pointer moves there
//                                        (STANDIN_WINDOW_CURSOR)
//     crash report|assert|exception|shutdown
//                                        the game takes one of its failure
//                                        paths
//   until <ms>                           the replay runs the ticks until then
//
// What the attribute model reads of the game (attribute indexes 0 to 20;
// stat pairs are given by index and stored with the game's ids, index + 1):
//
//   species <id> <c0> .. <c5> [minion <m0> .. <m5>]
//                                        coefficients of a species (m: the
//                                        second table, for agents without a
//                                        master)
//   gear <player> <slot 1-19> <item id> [type <n>] [factor <f>]
//          [stat <index> <value>]... [upgrade <id>]
//                                        an item in the slot of that factor
//                                        number (14 to 19 are weapon slots)
//   upgrade <id> [tiers <n>] [tier <skill>]... [skill <skill>]
//                                        an upgrade: its tier count, the skill
//                                        of each tier, the skill of its own
//                                        stat set
//   trait <player> <trait id> [skill <skill>] [list 0|1|2]
//                                        a trait of the build (the nine single
//                                        entries in order, or a list)
//   elite <player> <specialisation>      the elite the build names
//   fact <skill> <type> <kind> <value> [level <f>] [attribute <f>]
//          [mode <n>] [flags <n>]        a fact of a skill's content: type a
//                                        number or ref1 to ref17 (the fact
//                                        type references), kind level,
//                                        linear, quadratic, constant,
//                                        levelattr, levelsqattr or a number
//   traited <skill> <name words...> = <value>
//                                        a traited fact ("To Attribute = 5")
//   references none                      leave the reference skills out of
//                                        the content (the log then notes
//                                        "sim incomplete")
//
// A player also takes [level <n>] (80 unless given) and [weapons 4|5] (the
// weapon set, 4 unless given); an NPC [level <n>].
//
// Declared skills get a game definition: boons and conditions carry the
// buff flag. Times are ms from the start of the fight script; the player runs the
// 100 ms fight tick and a game frame between the actions, and processes
// every queued event after each action and tick, in queue order. The
// replay has no game window and no game UI: target, window and crash
// change nothing there; the stand-in game (standin/) plays them.
#pragma once

#include "runtime/types.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

struct agent;
struct combat_event;
struct log_save_context;

enum scenario_skill_kind : u32 {
    SKILL_PLAIN = 0,
    SKILL_BOON = 1,
    SKILL_CONDITION = 2,
};

struct scenario_skill {
    u32 id;
    u32 kind; // scenario_skill_kind
    std::string name;
};

#define SCENARIO_NONE 0xFFFFFFFFu

struct scenario_agent {
    std::string name;
    u16 kind;              // AGENT_KIND_PLAYER, _NPC or _GADGET
    bool self = false;
    bool squad = false;
    bool hostile = false;
    u32 subgroup = 1;
    u32 profession = 0;
    u32 elite = 0;
    u32 species = 0;
    u32 mark = 0;
    u32 owner = SCENARIO_NONE; // index of the owning agent
    f32 health = 0.0f;     // maximum health; 0: the player's default
    f32 position[3] = {};
    std::string called;    // an NPC species' name
    u32 level = 80;
    u32 weapon_set = 4;
    bool joins = false;    // absent until its join step
    u32 line = 0;
};

// The attribute model's statements.
typedef std::vector<std::pair<u32, f32>> scenario_stats; // (attribute index, value)
struct scenario_species {
    u32 id;
    f32 c[6] = {};
    f32 m[6] = {};
    bool has_m = false;
};
struct scenario_gear {
    u32 agent;
    u32 slot;              // factor number 1 to 19
    u32 item;
    u16 type = 0;
    f32 factor = 1.0f;
    scenario_stats stats;
    u32 upgrade = 0;
};
struct scenario_upgrade {
    u32 id;
    u16 tiers = 0;
    std::vector<u32> tier_skills;
    u32 skill = 0;
};
#define SCENARIO_SINGLE_ENTRY 0xFFFFFFFFu
struct scenario_trait {
    u32 agent;
    u32 id;
    u32 skill = 0;
    u32 list = SCENARIO_SINGLE_ENTRY;
};
struct scenario_fact {
    u32 skill;
    u32 type;
    u32 kind;
    f32 value = 0, per_level = 0, attribute = 0;
    u32 mode = 0, flags = 0;
};
struct scenario_traited {
    u32 skill;
    std::string name;
    f32 value;
};

enum scenario_action : u32 {
    ACT_ENTER,
    ACT_EXIT,
    ACT_HIT,
    ACT_HEAL,
    ACT_TICK,
    ACT_BUFF,
    ACT_REMOVE,
    ACT_BREAKBAR,
    ACT_CC,
    ACT_DOWN,
    ACT_KILL,
    ACT_HEALTH,
    ACT_MOVE,
    ACT_LEAVE,
    ACT_LOCAL,
    ACT_TARGET,
    ACT_WINDOW,
    ACT_CRASH,
    ACT_REVIVE,
    ACT_JOIN,
};

// The game's failure paths a crash step takes.
enum scenario_crash : u32 {
    CRASH_REPORT = 0,
    CRASH_ASSERT = 1,
    CRASH_EXCEPTION = 2,
    CRASH_SHUTDOWN = 3,
};

struct scenario_step {
    u32 at;
    u32 action;            // scenario_action
    std::vector<u32> agents; // enter and exit
    u32 source = SCENARIO_NONE;
    u32 target = SCENARIO_NONE;
    i32 amount = 0;
    i32 barrier = 0;
    u32 skill = 0;
    u32 duration = 0;
    u32 stack = 0;
    u8 result = 0;         // 1 crit, 2 glance
    f32 values[3] = {};    // health fraction, position
    u32 message = 0;       // window: the message (or SCENARIO_KEYSTATE), its wparam and lparam
    u64 wparam = 0;
    u64 lparam = 0;
    u32 crash = 0;         // crash: scenario_crash
    u32 line = 0;
};

struct scenario_setting {
    std::string key;
    i64 value;
};

struct scenario {
    std::string map = "pve";
    std::vector<scenario_setting> settings;
    std::vector<scenario_skill> skills;
    std::vector<scenario_agent> agents;
    std::vector<scenario_step> steps; // in time order (stable)
    u32 until = 0;
    std::vector<scenario_species> species;
    std::vector<scenario_gear> gear;
    std::vector<scenario_upgrade> upgrades;
    std::vector<scenario_trait> traits;
    std::vector<scenario_fact> facts;
    std::vector<scenario_traited> traited;
    bool references = true;
};

// Parses a script. Returns false with "line N: ..." in error on the first
// statement it cannot read; out is then incomplete.
bool scenario_parse(const std::string& text, scenario* out, std::string* error);
// Reads and parses a script file (a path of the platform, UTF-8).
bool scenario_load(const char* path, scenario* out, std::string* error);
// The full path of a script of tools/scenarios: below KELVRA_SOURCE_DIR
// when set, else below the source folder the program was built from.
std::string scenario_file(const char* name);
// The index of a named agent, SCENARIO_NONE when there is none.
u32 scenario_agent_index(const scenario* s, const std::string& name);
// Whether the game shows a step to the own player in its combat text: its
// source or target is the own player or one of its minions.
bool scenario_step_shows_self(const scenario* s, const scenario_step& step);

// ---- replay ---------------------------------------------------------------------

struct fake_agent;

// A replay: the records of the script's agents (by index; null for an agent
// that left) and their fake game agents, the save jobs the fight ends handed
// on, and the number of events processed.
struct scenario_run {
    const scenario* script = nullptr;
    std::vector<agent*> records;
    std::vector<fake_agent*> fakes;
    std::vector<log_save_context*> saved;
    u64 events_processed = 0;
    u32 start_ms = 0;      // the fake clock at time 0 of the script
    u32 next_tick = 0;     // script time of the next fight tick
    u64 processed_base = 0; // events processed in the process before the build
    // Per script agent: the estimated buff damage its pending applications
    // were valued at (the flushes of the replay's agent ticks).
    std::vector<f32> estimates;
    // The same by (source, target) script index.
    std::map<std::pair<u32, u32>, f32> estimate_pairs;
};

// The fake clock at the script's time 0.
#define SCENARIO_CLOCK_START 1000000u
#define SCENARIO_TICK_MS 100
// Skill ids below this have rows.
#define SCENARIO_SKILL_COUNT 70000
// The fake game's level scaling: table 0 answers 5 x level + 100 (500 at
// level 80); the level ratio's values are 10 + level. Traits below the
// count have bits.
inline u32 scenario_level_scale(u32 level)
{
    return 5 * level + 100;
}
#define SCENARIO_RATIO_BASE 10.0f
#define SCENARIO_TRAIT_COUNT 3000
// Slots 14 to 19 of the gear table are weapon slots.
#define SCENARIO_WEAPON_SLOT_FIRST 14

// Replays the whole script (scenario_build, every step at its time with the
// ticks between, the ticks up to until, scenario_finish). Needs
// fake_game_begin and fake_agents_begin done; the caller ends the world
// (scenario_end, then fake_agents_clear and fake_game_end). Returns false
// with the reason when the world could not be built.
bool scenario_play(const scenario* s, scenario_run* run, std::string* error);

// The parts of a replay, for tests that act between the steps:
// scenario_build makes the world (settings, map, skill rows, agents named
// and polled, the queue installed, the clock at time 0);
// scenario_advance runs the game frames and fight ticks up to script time
// to_ms and sets the clock there; scenario_perform does one step and
// processes what it queued; scenario_finish collects the save jobs and
// removes the queue.
bool scenario_build(const scenario* s, scenario_run* run, std::string* error);
void scenario_advance(scenario_run* run, u32 to_ms);
void scenario_perform(scenario_run* run, const scenario_step& step);
void scenario_finish(scenario_run* run);
// Frees the save jobs of the run.
void scenario_end(scenario_run* run);

// The queue that stands for the APC thread: installed by scenario_build
// (or scenario_queue_install), it keeps every event a producer queues until
// scenario_drain processes them in order.
void scenario_queue_install();
void scenario_queue_remove();
// Processes queued events until none is left; returns how many.
u64 scenario_drain();
// Queued and not yet processed.
u64 scenario_queued();
// The queued event at position i (0 the oldest), null beyond the queue: what
// the producers made, before processing.
combat_event* scenario_queued_event(u64 i);
// Returns every queued slot to its ring unprocessed.
void scenario_queue_discard();

// ---- figures ----------------------------------------------------------------------

struct scenario_buff_figure {
    u32 skill;
    u32 applications;
    u64 duration_ms;
};

// One player's figures from the system's statistics: the stat block's
// totals, and from the player's event history the health damage to foes and
// to friends (healing), the damage taken, the barrier that took hits, and
// the buffs the player applied.
struct scenario_figures {
    std::string name;
    f32 damage = 0, healing = 0, taken = 0, barrier = 0;
    f32 dealt_total = 0, taken_total = 0, breakbar = 0, crowd_control = 0;
    f32 cleanses = 0, strips = 0, downs = 0, kills = 0;
    u32 events = 0;
    std::vector<scenario_buff_figure> buffs;
};

std::vector<scenario_figures> scenario_player_figures(const scenario* s, const scenario_run* run);
// What the script implies for a player, worked out from its statements
// alone: the base attributes (1000 on 0 to 3, round(factor x value) of the
// stats of each item the player's slots read, the constant facts of its
// traits and upgrade tiers), and the estimate of its timed-damage
// applications: each valued for the time it stays on (up to its removal)
// at the implied attribute 6 with every buff the player holds meanwhile,
// the most; least (when not null) gets the figure without those buffs and
// with the last second and a tick's lateness of each taken off, which a
// removal may drop before the game valued it.
void scenario_implied_base(const scenario* s, u32 index, f32* out);
f32 scenario_implied_condition_damage(const scenario* s, u32 index, f32* least);
// The attribute lines of the driver: each player's base attributes 0 to 3,
// 5 and 6 and estimated condition damage beside what the script implies.
std::string scenario_attributes_text(const scenario* s, const scenario_run* run);

// The figures as text lines for the driver.
std::string scenario_figures_text(const scenario* s, const std::vector<scenario_figures>& figures);
