/*
 * Turns the text of a combat script into a scenario: agents, skills, timed steps and the
 * statements of the attribute model. The text is cut into lines, a fresh reader holds the words of
 * one line, and the first word picks the parse function that fills the matching list. Agents are
 * referred to by their index in the agent list, so a name must be declared above the line that
 * uses it. Parsing stops at the first bad line with a message. The checks on the whole script
 * follow: one self player, steps in time order, and no step that names an absent agent.
 */
#include "standin/standin_abi.h"
#include "scenario/scenario.h"
#include "combat/agent.h"
#include "combat/combat_event.h"
#include "fake_game/fake_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// A cursor over the words of one script line. The read methods move it forward, and return false
// with the message set when a word is missing or malformed.
struct reader {
    std::vector<std::string> words;
    size_t at = 0;
    u32 line = 0;
    // May be null when the caller wants no message. It has no initial value, so it must be set
    // before the first read.
    std::string* error;

    bool more() const { return at < words.size(); }
    bool peek(const char* w) const { return more() && words[at] == w; }
    // Returns false so that a caller can write "return r.fail(...)". The first message is kept: an
    // outer function that fails again after an inner one does not overwrite the more exact reason.
    bool fail(const std::string& what)
    {
        if (error && error->empty())
            *error = "line " + std::to_string(line) + ": " + what;
        return false;
    }
    bool word(std::string* out, const char* what)
    {
        if (!more())
            return fail(std::string("missing ") + what);
        *out = words[at++];
        return true;
    }
    bool number(i64* out, const char* what)
    {
        std::string w;
        if (!word(&w, what))
            return false;
        char* end = nullptr;
        // The end pointer must reach the end of the word, so "12x" is refused instead of being
        // read as 12.
        long long v = strtoll(w.c_str(), &end, 10);
        if (!end || *end)
            return fail(std::string("not a number for ") + what + ": " + w);
        *out = v;
        return true;
    }
    bool u32_value(u32* out, const char* what)
    {
        i64 v;
        if (!number(&v, what))
            return false;
        // The test is made on the 64-bit value before the cast, so -1 is refused and does not
        // become 4294967295. A word too large for 64 bits saturates in strtoll and still fails
        // here.
        if (v < 0 || v > 0xFFFFFFFFll)
            return fail(std::string("out of range: ") + what);
        *out = (u32)v;
        return true;
    }
    bool i32_value(i32* out, const char* what)
    {
        i64 v;
        if (!number(&v, what))
            return false;
        if (v < -2147483648ll || v > 2147483647ll)
            return fail(std::string("out of range: ") + what);
        *out = (i32)v;
        return true;
    }
    // A number in decimal or, with 0x, hexadecimal (window messages and
    // their parameters are usually written in hex).
    bool word_value(u64* out, const char* what)
    {
        std::string w;
        if (!word(&w, what))
            return false;
        char* end = nullptr;
        // Base 0 lets the prefix choose: 0x10 reads as 16, and 010 as octal 8.
        unsigned long long v = strtoull(w.c_str(), &end, 0);
        // strtoull accepts a minus sign and wraps the value, so a leading '-' has to be refused by
        // hand.
        if (w.empty() || w[0] == '-' || !end || *end)
            return fail(std::string("not a number for ") + what + ": " + w);
        *out = v;
        return true;
    }
    bool real(f32* out, const char* what)
    {
        std::string w;
        if (!word(&w, what))
            return false;
        char* end = nullptr;
        double v = strtod(w.c_str(), &end);
        if (!end || *end)
            return fail(std::string("not a number for ") + what + ": " + w);
        *out = (f32)v;
        return true;
    }
    // Demands this word and steps over it. On a mismatch the position stays where it was, but the
    // message is set, so an optional word is tested with peek() or more() first.
    bool keyword(const char* w)
    {
        if (!peek(w))
            return fail(std::string("expected '") + w + "'");
        at++;
        return true;
    }
    // Joins the words that are left with single spaces, so a run of blanks in the script becomes
    // one. It leaves the cursor at the end, which also ends a caller's loop on more().
    std::string rest()
    {
        std::string out;
        for (; at < words.size(); at++)
            out += (out.empty() ? "" : " ") + words[at];
        return out;
    }
};

// Looks up the next word among the agents declared so far. An unknown name leaves SCENARIO_NONE in
// *out and fails.
bool agent_ref(reader& r, const scenario* s, u32* out)
{
    std::string name;
    if (!r.word(&name, "agent name"))
        return false;
    *out = scenario_agent_index(s, name);
    if (*out == SCENARIO_NONE)
        return r.fail("unknown agent " + name);
    return true;
}

bool position(reader& r, f32* out)
{
    return r.real(&out[0], "x") && r.real(&out[1], "y") && r.real(&out[2], "z");
}

// Reads the name, then for an npc or gadget the required species, then options in any order. An
// option that does not fit the kind, such as "profession" on an npc, falls through to the
// "unexpected" branch. The agent joins the list once its line is complete, so it cannot name
// itself as owner.
bool parse_agent(reader& r, scenario* s, u16 kind)
{
    scenario_agent a;
    a.kind = kind;
    a.line = r.line;
    if (!r.word(&a.name, "name"))
        return false;
    // Lookups return the first match, so a second agent of the same name could not be reached by
    // any statement.
    if (scenario_agent_index(s, a.name) != SCENARIO_NONE)
        return r.fail("agent " + a.name + " named twice");
    if (kind != AGENT_KIND_PLAYER && !(r.keyword("species") && r.u32_value(&a.species, "species")))
        return false;
    while (r.more()) {
        std::string w = r.words[r.at++];
        bool ok = true;
        if (w == "self" && kind == AGENT_KIND_PLAYER) {
            // The own player counts as a squad member. The subgroup stays at its default unless
            // "squad" with a number is given as well.
            a.self = a.squad = true;
        } else if (w == "squad" && kind == AGENT_KIND_PLAYER) {
            a.squad = true;
            ok = r.u32_value(&a.subgroup, "subgroup");
        } else if (w == "profession" && kind == AGENT_KIND_PLAYER) {
            ok = r.u32_value(&a.profession, "profession");
        } else if (w == "elite" && kind == AGENT_KIND_PLAYER) {
            ok = r.u32_value(&a.elite, "elite");
        } else if (w == "level" && kind != AGENT_KIND_GADGET) {
            ok = r.u32_value(&a.level, "level");
        } else if (w == "weapons" && kind == AGENT_KIND_PLAYER) {
            ok = r.u32_value(&a.weapon_set, "weapon set");
            if (ok && a.weapon_set != 4 && a.weapon_set != 5)
                ok = r.fail("weapons is 4 or 5");
        } else if (w == "hostile") {
            a.hostile = true;
        } else if (w == "mark" && kind != AGENT_KIND_PLAYER) {
            ok = r.u32_value(&a.mark, "mark");
            if (ok && a.mark > MARK_OTHER)
                ok = r.fail("mark is 1 or 2");
        } else if (w == "owner" && kind == AGENT_KIND_NPC) {
            ok = agent_ref(r, s, &a.owner);
        } else if (w == "health" && kind != AGENT_KIND_PLAYER) {
            ok = r.real(&a.health, "health");
        } else if (w == "at") {
            ok = position(r, a.position);
        } else if (w == "called" && kind == AGENT_KIND_NPC) {
            // Takes the whole remainder as the display name, so "called" has to be the last option
            // on the line.
            a.called = r.rest();
        } else {
            ok = r.fail("unexpected '" + w + "'");
        }
        if (!ok)
            return false;
    }
    s->agents.push_back(a);
    return true;
}

bool parse_skill(reader& r, scenario* s)
{
    scenario_skill k;
    std::string kind;
    if (!r.u32_value(&k.id, "skill id") || !r.word(&kind, "skill kind"))
        return false;
    // The replay builds a skill table of SCENARIO_SKILL_COUNT rows, so the highest usable id is
    // one below that. Id 0 is refused too.
    if (k.id == 0 || k.id >= SCENARIO_SKILL_COUNT)
        return r.fail("skill id out of the table");
    if (kind == "boon")
        k.kind = SKILL_BOON;
    else if (kind == "condition")
        k.kind = SKILL_CONDITION;
    else if (kind == "plain")
        k.kind = SKILL_PLAIN;
    else
        return r.fail("skill kind is boon, condition or plain");
    // The name is optional; an empty one makes the replay pass null as the skill's name.
    k.name = r.rest();
    s->skills.push_back(k);
    return true;
}

// Reads "skill <id>" with the same bounds as a declaration. The id need not have been declared by
// a skill statement.
bool skill_word(reader& r, scenario_step* step)
{
    if (!r.keyword("skill") || !r.u32_value(&step->skill, "skill"))
        return false;
    if (step->skill == 0 || step->skill >= SCENARIO_SKILL_COUNT)
        return r.fail("skill id out of the table");
    return true;
}

// Source first, then target: "hit A B" means A hits B. victim_by() reads them in the opposite
// order.
bool two_agents(reader& r, const scenario* s, scenario_step* step)
{
    return agent_ref(r, s, &step->source) && agent_ref(r, s, &step->target);
}

// "<target> by <source>"
bool victim_by(reader& r, const scenario* s, scenario_step* step)
{
    return agent_ref(r, s, &step->target) && r.keyword("by") && agent_ref(r, s, &step->source);
}

// A joining player is one of the squad, not the own one, and joins once.
bool parse_join(reader& r, scenario* s, scenario_step* step)
{
    if (!agent_ref(r, s, &step->target))
        return false;
    scenario_agent& a = s->agents[step->target];
    if (a.kind != AGENT_KIND_PLAYER || !a.squad || a.self)
        return r.fail(a.name + " is not a squad player other than the own one");
    if (a.joins)
        return r.fail(a.name + " joins twice");
    // The mark sits on the agent, not on the step: the replay skips such an agent when it builds
    // the world and creates it at the join, and present_when_named() uses it to refuse earlier
    // mentions.
    a.joins = true;
    return true;
}

// The game knows no joining player before its join, and no agent after it
// left: a step that names one then would reach an agent that is not there.
bool present_when_named(const scenario* s, std::string* error)
{
    // One flag per agent, indexed like the agent list. The walk updates them as it goes, so the
    // steps must already be in time order.
    std::vector<bool> joined(s->agents.size(), false), left(s->agents.size(), false);
    for (const scenario_step& step : s->steps) {
        std::vector<u32> named = step.agents;
        named.push_back(step.source);
        // The joining agent is marked before the test and is not added to the named ones, or its
        // own join would be refused as too early.
        if (step.action == ACT_JOIN)
            joined[step.target] = true;
        else
            named.push_back(step.target);
        for (u32 index : named) {
            // SCENARIO_NONE stands for a role that the step does not fill, such as the source of a
            // removal without "by".
            if (index == SCENARIO_NONE)
                continue;
            const char* why = left[index]                                ? " has left"
                              : s->agents[index].joins && !joined[index] ? " has not joined yet"
                                                                         : nullptr;
            if (!why)
                continue;
            if (error)
                *error = "line " + std::to_string(step.line) + ": " + s->agents[index].name + why;
            return false;
        }
        // Set after the test, so the leave step may still name its agent while a second leave is
        // refused.
        if (step.action == ACT_LEAVE)
            left[step.target] = true;
    }
    return true;
}

struct action_name {
    const char* word;
    u32 action;
};
// A new action needs a row here and a case in parse_step(). Without the case its arguments would
// stay unread and be refused as unexpected words.
const action_name actions[] = {
    {"enter", ACT_ENTER}, {"exit", ACT_EXIT},       {"hit", ACT_HIT},         {"heal", ACT_HEAL},
    {"tick", ACT_TICK},   {"buff", ACT_BUFF},       {"remove", ACT_REMOVE},   {"breakbar", ACT_BREAKBAR},
    {"cc", ACT_CC},       {"down", ACT_DOWN},       {"kill", ACT_KILL},       {"health", ACT_HEALTH},
    {"move", ACT_MOVE},   {"leave", ACT_LEAVE},     {"local", ACT_LOCAL},     {"target", ACT_TARGET},
    {"window", ACT_WINDOW}, {"crash", ACT_CRASH},   {"revive", ACT_REVIVE},
    {"join", ACT_JOIN},
};

// Window messages by name; any other message is written as its number.
struct message_name {
    const char* word;
    u32 message;
};
const message_name message_names[] = {
    {"activate", 0x0006},   {"keydown", 0x0100},     {"keyup", 0x0101},       {"char", 0x0102},
    {"syskeydown", 0x0104}, {"syskeyup", 0x0105},    {"mousemove", 0x0200},   {"lbuttondown", 0x0201},
    {"lbuttonup", 0x0202},  {"rbuttondown", 0x0204}, {"rbuttonup", 0x0205},   {"mbuttondown", 0x0207},
    {"mbuttonup", 0x0208},  {"mousewheel", 0x020A},   {"keystate", STANDIN_WINDOW_KEYSTATE},
    {"frames", STANDIN_WINDOW_FRAMES},      {"cursor", STANDIN_WINDOW_CURSOR},
};

// The position is the value stored in the step, so the order matters: "exception" is stored as 2.
const char* const crash_names[] = {"report", "assert", "exception", "shutdown"};

// Reads a message by name or number, then an optional wparam and an optional lparam. They are
// positional, so an lparam needs a wparam before it.
bool parse_window(reader& r, scenario_step* step)
{
    if (!r.more())
        return r.fail("missing message");
    bool named = false;
    for (const message_name& m : message_names)
        if (r.peek(m.word)) {
            step->message = m.message;
            named = true;
            r.at++;
        }
    u64 v;
    if (!named) {
        if (!r.word_value(&v, "message"))
            return false;
        // A message given as a number must be 1 to 0xFFFF. Names take their value from the table
        // and skip this test.
        if (v == 0 || v > 0xFFFF)
            return r.fail("message out of range");
        step->message = (u32)v;
    }
    if (r.more() && !r.word_value(&step->wparam, "wparam"))
        return false;
    if (r.more() && !r.word_value(&step->lparam, "lparam"))
        return false;
    return true;
}

bool parse_crash(reader& r, scenario_step* step)
{
    std::string kind;
    if (!r.word(&kind, "crash kind"))
        return false;
    for (u32 i = 0; i < sizeof crash_names / sizeof crash_names[0]; i++)
        if (kind == crash_names[i]) {
            step->crash = i;
            return true;
        }
    return r.fail("crash is report, assert, exception or shutdown");
}

// Reads "at <time> <action>" and then the arguments of that action. The time is in milliseconds
// from the start of the replay, and lines may come in any time order because the steps are sorted
// later.
bool parse_step(reader& r, scenario* s)
{
    scenario_step step;
    step.line = r.line;
    std::string verb;
    if (!r.u32_value(&step.at, "time") || !r.word(&verb, "action"))
        return false;
    bool known = false;
    for (const action_name& a : actions)
        if (verb == a.word) {
            step.action = a.action;
            known = true;
        }
    if (!known)
        return r.fail("unknown action " + verb);
    bool ok = true;
    switch (step.action) {
    case ACT_ENTER:
    case ACT_EXIT:
        while (ok && r.more()) {
            u32 index;
            ok = agent_ref(r, s, &index);
            // The push also happens after a failed lookup. That does no harm, because a step that
            // is not ok is dropped below.
            step.agents.push_back(index);
        }
        if (ok && step.agents.empty())
            ok = r.fail("no agents");
        break;
    case ACT_HIT:
    case ACT_HEAL:
    case ACT_TICK:
    case ACT_BREAKBAR:
    case ACT_LOCAL:
        ok = two_agents(r, s, &step) && r.i32_value(&step.amount, "amount") && skill_word(r, &step);
        // A hit alone takes extra words here; for the other four actions the leftover test below
        // refuses them. "at 1500 hit A B 900 skill 7 crit barrier 200" gives amount 900, result 1
        // and barrier 200. If both crit and glance are written, the last one holds.
        while (ok && step.action == ACT_HIT && r.more()) {
            if (r.peek("crit")) {
                r.at++;
                step.result = 1;
            } else if (r.peek("glance")) {
                r.at++;
                step.result = 2;
            } else {
                ok = r.keyword("barrier") && r.i32_value(&step.barrier, "barrier");
            }
        }
        break;
    case ACT_BUFF:
        // The duration is required and the stack is optional, in this fixed order.
        ok = two_agents(r, s, &step) && skill_word(r, &step) && r.keyword("duration") &&
             r.u32_value(&step.duration, "duration");
        if (ok && r.more())
            ok = r.keyword("stack") && r.u32_value(&step.stack, "stack");
        break;
    case ACT_REMOVE:
        // The target comes first because the remover is optional; without "by" the source keeps
        // its default.
        ok = agent_ref(r, s, &step.target) && skill_word(r, &step);
        if (ok && r.more())
            ok = r.keyword("by") && agent_ref(r, s, &step.source);
        break;
    case ACT_CC: ok = two_agents(r, s, &step) && skill_word(r, &step); break;
    case ACT_DOWN:
    case ACT_REVIVE:
    case ACT_KILL: ok = victim_by(r, s, &step) && skill_word(r, &step); break;
    // The value is a share of the maximum health, not an amount: the replay multiplies the two, so
    // 0.5 on a player with 20000 sets 10000. It uses the first of the values that a move fills
    // with x, y and z.
    case ACT_HEALTH: ok = agent_ref(r, s, &step.target) && r.real(&step.values[0], "fraction"); break;
    case ACT_MOVE: ok = agent_ref(r, s, &step.target) && position(r, step.values); break;
    case ACT_LEAVE:
    case ACT_TARGET: ok = agent_ref(r, s, &step.target); break;
    case ACT_WINDOW: ok = parse_window(r, &step); break;
    case ACT_CRASH: ok = parse_crash(r, &step); break;
    case ACT_JOIN: ok = parse_join(r, s, &step); break;
    }
    // Catches words left over after any action, so a misspelt option is an error and is not
    // silently dropped.
    if (ok && r.more())
        ok = r.fail("unexpected '" + r.words[r.at] + "'");
    if (ok)
        s->steps.push_back(step);
    return ok;
}

// ---- the attribute model's statements --------------------------------------------------

bool player_ref(reader& r, const scenario* s, u32* out)
{
    if (!agent_ref(r, s, out))
        return false;
    if (s->agents[*out].kind != AGENT_KIND_PLAYER)
        return r.fail(s->agents[*out].name + " is not a player");
    return true;
}

bool stat_pair(reader& r, scenario_stats* stats)
{
    u32 index;
    f32 value;
    if (!r.u32_value(&index, "attribute index") || !r.real(&value, "stat value"))
        return false;
    // Script indexes count from 0; the replay adds 1 when it hands them to the game objects, so 0
    // to 20 become 1 to 21.
    if (index >= 21)
        return r.fail("attribute index is 0 to 20");
    stats->push_back({index, value});
    return true;
}

bool parse_species(reader& r, scenario* s)
{
    scenario_species sp;
    if (!r.u32_value(&sp.id, "species"))
        return false;
    // The size of the array sets how many numbers the line must give; a shorter line fails with
    // "missing coefficient".
    for (f32& c : sp.c)
        if (!r.real(&c, "coefficient"))
            return false;
    if (r.more()) {
        if (!r.keyword("minion"))
            return false;
        // Tells the replay that the second set was given. Without it, null is passed in place of
        // these coefficients.
        sp.has_m = true;
        for (f32& m : sp.m)
            if (!r.real(&m, "coefficient"))
                return false;
    }
    s->species.push_back(sp);
    return true;
}

bool parse_gear(reader& r, scenario* s)
{
    scenario_gear g;
    if (!player_ref(r, s, &g.agent) || !r.u32_value(&g.slot, "slot") || !r.u32_value(&g.item, "item id"))
        return false;
    if (g.slot < 1 || g.slot > 19)
        return r.fail("slot is 1 to 19");
    while (r.more()) {
        std::string w = r.words[r.at++];
        u32 type = 0;
        bool ok;
        // The comma expression makes the branch true once the number has been read. Without it, an
        // item type of 0 would count as a failure with no message.
        if (w == "type")
            ok = r.u32_value(&type, "item type") && (g.type = (u16)type, true);
        else if (w == "factor")
            ok = r.real(&g.factor, "factor");
        else if (w == "stat")
            ok = stat_pair(r, &g.stats);
        else if (w == "upgrade")
            ok = r.u32_value(&g.upgrade, "upgrade id");
        else
            ok = r.fail("unexpected '" + w + "'");
        if (!ok)
            return false;
    }
    s->gear.push_back(g);
    return true;
}

bool parse_upgrade(reader& r, scenario* s)
{
    scenario_upgrade u;
    if (!r.u32_value(&u.id, "upgrade id"))
        return false;
    while (r.more()) {
        std::string w = r.words[r.at++];
        u32 v = 0;
        // The number is read before the word is recognised, since all the options here take
        // exactly one. "tier" may repeat, and its skills keep the order of the script.
        bool ok = r.u32_value(&v, w.c_str());
        if (!ok)
            return false;
        if (w == "tiers")
            u.tiers = (u16)v;
        else if (w == "tier")
            u.tier_skills.push_back(v);
        else if (w == "skill")
            u.skill = v;
        else
            return r.fail("unexpected '" + w + "'");
    }
    s->upgrades.push_back(u);
    return true;
}

bool parse_trait(reader& r, scenario* s)
{
    scenario_trait t;
    if (!player_ref(r, s, &t.agent) || !r.u32_value(&t.id, "trait id"))
        return false;
    while (r.more()) {
        std::string w = r.words[r.at++];
        bool ok;
        if (w == "skill")
            ok = r.u32_value(&t.skill, "skill");
        else if (w == "list")
            ok = r.u32_value(&t.list, "list") && (t.list <= 2 || r.fail("list is 0, 1 or 2"));
        else
            ok = r.fail("unexpected '" + w + "'");
        if (!ok)
            return false;
    }
    // Counted after the options are read, because "list" decides whether this trait is a single
    // entry. The count covers the earlier traits of the same player, so the tenth single entry is
    // refused. The replay numbers them from 0 in script order.
    u32 singles = 0;
    for (const scenario_trait& other : s->traits)
        singles += other.agent == t.agent && other.list == SCENARIO_SINGLE_ENTRY;
    if (t.list == SCENARIO_SINGLE_ENTRY && singles >= 9)
        return r.fail("a build has nine single entries");
    s->traits.push_back(t);
    return true;
}

struct kind_name {
    const char* word;
    u32 kind;
};
const kind_name fact_kinds[] = {
    {"level", FAKE_KIND_LEVEL},           {"linear", FAKE_KIND_LINEAR},
    {"quadratic", FAKE_KIND_QUADRATIC},   {"constant", FAKE_KIND_CONSTANT},
    {"levelattr", FAKE_KIND_LEVEL_ATTR}, {"levelsqattr", FAKE_KIND_LEVEL_SQ_ATTR},
};

bool parse_fact(reader& r, scenario* s)
{
    scenario_fact f;
    std::string type, kind;
    if (!r.u32_value(&f.skill, "skill") || !r.word(&type, "fact type") || !r.word(&kind, "fact kind"))
        return false;
    if (f.skill == 0 || f.skill >= SCENARIO_SKILL_COUNT)
        return r.fail("skill id out of the table");
    char* end = nullptr;
    // "ref5" gives reference type 5. A bare "ref" reads as 0 and is refused by the range test.
    if (type.compare(0, 3, "ref") == 0) {
        unsigned long n = strtoul(type.c_str() + 3, &end, 10);
        if (!end || *end || n < 1 || n > 17)
            return r.fail("a reference type is ref1 to ref17");
        f.type = FAKE_FACT_TYPE_REF_N((u32)n);
    } else {
        f.type = (u32)strtoul(type.c_str(), &end, 10);
        if (!end || *end || f.type == 0)
            return r.fail("not a fact type: " + type);
    }
    bool named = false;
    for (const kind_name& k : fact_kinds)
        if (kind == k.word) {
            f.kind = k.kind;
            named = true;
        }
    // A kind that has no name in the table may be given as a decimal number.
    if (!named) {
        f.kind = (u32)strtoul(kind.c_str(), &end, 10);
        if (!end || *end)
            return r.fail("not a fact kind: " + kind);
    }
    if (!r.real(&f.value, "value"))
        return false;
    while (r.more()) {
        std::string w = r.words[r.at++];
        bool ok;
        if (w == "level")
            ok = r.real(&f.per_level, "per-level factor");
        else if (w == "attribute")
            ok = r.real(&f.attribute, "attribute factor");
        else if (w == "mode")
            ok = r.u32_value(&f.mode, "mode");
        else if (w == "flags")
            ok = r.u32_value(&f.flags, "flags");
        else
            ok = r.fail("unexpected '" + w + "'");
        if (!ok)
            return false;
    }
    s->facts.push_back(f);
    return true;
}

bool parse_traited(reader& r, scenario* s)
{
    scenario_traited t;
    if (!r.u32_value(&t.skill, "skill"))
        return false;
    // The name may hold several words, so a separate "=" marks its end: "traited 7 Some Name =
    // 120" gives the name "Some Name" and the value 120. The sign needs blanks around it, as the
    // line is split at blanks alone.
    while (r.more() && !r.peek("="))
        t.name += (t.name.empty() ? "" : " ") + r.words[r.at++];
    if (t.name.empty())
        return r.fail("missing traited fact name");
    if (!r.keyword("=") || !r.real(&t.value, "value"))
        return false;
    s->traited.push_back(t);
    return true;
}

// Needs at least one word, since the first is taken without a test; scenario_parse() skips empty
// lines for that reason.
bool parse_line(reader& r, scenario* s)
{
    std::string head = r.words[r.at++];
    if (head == "map") {
        if (!r.word(&s->map, "map kind"))
            return false;
        if (s->map != "pve" && s->map != "wvw" && s->map != "1154")
            return r.fail("map kind is pve, wvw or 1154");
        return true;
    }
    if (head == "setting") {
        scenario_setting setting;
        // push_back returns nothing, so the comma supplies the true. The key is not checked here:
        // the replay refuses an unknown one when it applies the settings.
        return r.word(&setting.key, "key") && r.number(&setting.value, "value") &&
               (s->settings.push_back(setting), true);
    }
    if (head == "skill")
        return parse_skill(r, s);
    if (head == "player")
        return parse_agent(r, s, AGENT_KIND_PLAYER);
    if (head == "npc")
        return parse_agent(r, s, AGENT_KIND_NPC);
    if (head == "gadget")
        return parse_agent(r, s, AGENT_KIND_GADGET);
    if (head == "at")
        return parse_step(r, s);
    if (head == "until")
        return r.u32_value(&s->until, "time");
    if (head == "species")
        return parse_species(r, s);
    if (head == "gear")
        return parse_gear(r, s);
    if (head == "upgrade")
        return parse_upgrade(r, s);
    if (head == "trait")
        return parse_trait(r, s);
    if (head == "elite") {
        u32 index;
        if (!player_ref(r, s, &index))
            return false;
        // Writes to a player already declared, so it replaces an "elite" option given on the
        // player line.
        return r.u32_value(&s->agents[index].elite, "elite");
    }
    if (head == "fact")
        return parse_fact(r, s);
    if (head == "traited")
        return parse_traited(r, s);
    if (head == "references") {
        if (!r.keyword("none"))
            return false;
        // Makes the replay clear the category and fact type references and install the fact tables
        // and skill handlers directly, in place of filling the content tables.
        s->references = false;
        return true;
    }
    return r.fail("unknown statement " + head);
}

} // namespace

// The index is the agent's identity in steps, owners, gear and traits, so the agent list must not
// be reordered or shortened after parsing.
u32 scenario_agent_index(const scenario* s, const std::string& name)
{
    for (size_t i = 0; i < s->agents.size(); i++)
        if (s->agents[i].name == name)
            return (u32)i;
    return SCENARIO_NONE;
}

// True if the source or target is the own player or is owned by it. Ownership is followed one
// level, so a minion's minion does not count. The agent list of enter and exit steps is not looked
// at.
bool scenario_step_shows_self(const scenario* s, const scenario_step& step)
{
    for (u32 index : {step.source, step.target}) {
        if (index >= s->agents.size())
            continue;
        const scenario_agent& a = s->agents[index];
        u32 owner = a.owner;
        if (a.self || (owner < s->agents.size() && s->agents[owner].self))
            return true;
    }
    return false;
}

// Resets *out and the message first, so earlier contents are lost even on failure. After a failure
// *out may hold the statements read before the bad line and should not be played.
bool scenario_parse(const std::string& text, scenario* out, std::string* error)
{
    *out = scenario{};
    if (error)
        error->clear();
    std::istringstream lines(text);
    std::string line;
    u32 number = 0;
    while (std::getline(lines, line)) {
        number++;
        // A comment is cut before the line is split, so '#' cannot be part of a name.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        reader r;
        r.line = number;
        r.error = error;
        // Splitting at white space also drops the carriage return of a Windows line ending, which
        // scenario_load() leaves in the text.
        std::istringstream words(line);
        for (std::string w; words >> w;)
            r.words.push_back(w);
        if (r.words.empty())
            continue;
        if (!parse_line(r, out))
            return false;
    }
    u32 selves = 0;
    for (const scenario_agent& a : out->agents)
        selves += a.self ? 1 : 0;
    if (selves != 1) {
        if (error)
            *error = "a script has exactly one self player";
        return false;
    }
    // The sort is stable, so steps with the same time keep their script order. A leave written
    // before a hit at the same time therefore makes that hit an error.
    std::stable_sort(out->steps.begin(), out->steps.end(),
                     [](const scenario_step& a, const scenario_step& b) { return a.at < b.at; });
    // The end is raised to the last step if it lies earlier: until 5000 with a last step at 8000
    // becomes 8000. Otherwise the final advance of the replay would set the clock back.
    if (!out->steps.empty() && out->until < out->steps.back().at)
        out->until = out->steps.back().at;
    return present_when_named(out, error);
}

bool scenario_load(const char* path, scenario* out, std::string* error)
{
    FILE* f = fopen(path, "rb");
    if (!f) {
        if (error)
            *error = std::string("cannot open ") + path;
        return false;
    }
    std::string text;
    char buffer[4096];
    // Reads in pieces until nothing comes back: a file of 10000 bytes arrives as 4096, 4096 and
    // 1808.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    fclose(f);
    return scenario_parse(text, out, error);
}

// Builds the path of a script from the source folder, where the environment variable goes before
// the folder set at build time. A root of "/src" and the name "a.txt" give
// "Z:/src/tools/scenarios/a.txt", while a root that does not begin with '/' is used as it is.
std::string scenario_file(const char* name)
{
    char root[MAX_PATH] = {};
    std::string base;
    if (GetEnvironmentVariableA("KELVRA_SOURCE_DIR", root, sizeof root))
        base = root;
    else
        base = KELVRA_SOURCE_ROOT;
    // A path of the build machine: Wine shows its root as drive Z.
    if (!base.empty() && base[0] == '/')
        base = "Z:" + base;
    return base + "/tools/scenarios/" + name;
}
