// The message-log texts of events: the golden area line of every category
// and kind that has one (long and short), none for the others, the window
// forms and the local line, and the colour rules.
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_format.h"
#include "support/scripted_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The expected lines rely on the order of this list: the agents get the ids 200 to 203 from Alice
// to Boss. The Boss appears under its called name, and Wolf needs Bob to exist before it.
const char* world_script = R"(
skill 740 boon Might
skill 736 condition Bleeding
skill 5492 plain Fireball
player Alice self squad 1 profession 6
player Bob squad 1 profession 4
npc Wolf species 5000 owner Bob
npc Boss species 15438 mark 1 hostile called Vale Guardian
)";

struct event_format : scripted_world {
    void SetUp() override
    {
        scripted_world::SetUp();
        build(world_script);
    }
    // Formats one event with the area mode and the long form as defaults, and checks in passing
    // that the returned length is that of the text.
    std::string line(const combat_event& e, agent* actor, agent* other, u32 mode = FORMAT_MODE_AREA,
                     u32 long_form = 1, u64 now = 0)
    {
        char buffer[EVENT_LINE_BYTES];
        // Filled with a visible character, so that a missing terminator gives a wrong length and
        // is not hidden by zeroed memory.
        memset(buffer, 'x', sizeof buffer);
        u32 n = event_format_line(&g_combat, &e, actor, other, buffer, sizeof buffer, mode, now, long_form);
        EXPECT_EQ(n, strlen(buffer));
        return buffer;
    }
};

// Builds an event as it looks after classification. The formatter reads the category and the
// attitude and does not derive them; attitude 1 is what the lines print as iff 1.
combat_event processed(u8 category)
{
    combat_event e = {};
    e.category = category;
    e.skill_id = 5492;
    e.attitude = 1;
    return e;
}

// One event with both of its texts, so the long and the short form are checked against the same
// input.
struct golden {
    const char* what;
    combat_event e;
    const char* long_text;
    const char* short_text;
};

TEST_F(event_format, every_category_and_kind_with_a_text_has_its_golden_line)
{
    // Alice (attitude code 0) acts on the Boss (code 1).
    combat_event hit = processed(CATEGORY_DIRECT_HIT);
    hit.value = 1200;
    // Result 1 also changes the colour of the amount: 1200 is shown in FF6060, while the minion's
    // hit with result 0 uses F38400.
    hit.result = 1;
    combat_event tick = processed(CATEGORY_BUFF_TICK);
    tick.skill_id = 736;
    // A tick has its amount in buff_damage and not in value, so a formatter that read value would
    // print 0 here.
    tick.buff_damage = 250;
    tick.result = 3;
    combat_event breakbar = processed(CATEGORY_BREAKBAR);
    breakbar.value = 150;
    // The result is printed in hexadecimal, which is why this line ends with a and the crowd
    // control line with c.
    breakbar.result = RESULT_BREAKBAR;
    combat_event cc = processed(CATEGORY_CROWD_CONTROL);
    cc.result = RESULT_CROWD_CONTROL;
    combat_event apply = processed(CATEGORY_BUFF_APPLY);
    apply.skill_id = 740;
    apply.value = 8000;
    apply.overstack = 120;
    // For an application, the text after "result" comes from buff and the one after "active" from
    // shield; value is the duration, 8000.
    apply.buff = 1;
    apply.shield = 1;
    combat_event removal = processed(CATEGORY_BUFF_REMOVE);
    removal.skill_id = 740;
    removal.value = 3000;
    // Printed as the removal type. It also decides whether there is a line at all, as type 3 has
    // none.
    removal.buff_remove = 1;
    combat_event start = processed(CATEGORY_ACTIVATION);
    start.activation = ACTIVATION_START;
    start.value = 1500;
    // The two numbers of an activation change their meaning with its kind. At the start value is
    // the expected time (1500) and buff_damage the return time (250).
    start.buff_damage = 250;
    combat_event finished = processed(CATEGORY_ACTIVATION);
    finished.activation = ACTIVATION_FINISHED;
    finished.value = 1400;
    // At the end buff_damage is the scaled time (1500) and value the elapsed time (1400). The
    // short form shows the scaled one.
    finished.buff_damage = 1500;
    combat_event interrupted = finished;
    interrupted.activation = ACTIVATION_INTERRUPTED;
    combat_event reset = finished;
    reset.activation = ACTIVATION_RESET;
    // A reset prints this result, 7, while the finished and interrupted lines print their
    // activation code, 3 and 4, in the same place.
    reset.result = 7;
    // Attitude and skill stay 0, since the text of a state change uses neither.
    auto state = [](u8 kind) {
        combat_event e = {};
        e.category = CATEGORY_STATE_CHANGE;
        e.kind = kind;
        return e;
    };
    const golden table[] = {
        {"hit", hit,
         "area: <c=#60FF60>Alice:200</c> hit <c=#FF6060>Vale Guardian:203</c> for <c=#FF6060>1200</c> with "
         "<c=#60FFFF>Fireball:5492</c> result <c=#A08080>1</c> iff <c=#A0A0A0>1</c>",
         "area <c=#60FF60>Alice:200></c> <c=#FF6060>Vale Guardian:203</c>: <c=#FF6060>1200</c> "
         "<c=#60FFFF>Fireball:5492</c> <c=#A08080>(1)</c>"},
        {"tick", tick,
         "area: <c=#60FF60>Alice:200</c> hit <c=#FF6060>Vale Guardian:203</c> for <c=#F38400>250</c> with "
         "<c=#FF60FF>Bleeding:736</c> result <c=#A08080>3</c> iff <c=#A0A0A0>1</c>",
         "area <c=#60FF60>Alice:200></c> <c=#FF6060>Vale Guardian:203</c>: <c=#F38400>250</c> "
         "<c=#FF60FF>Bleeding:736</c> <c=#A08080>(3)</c>"},
        {"breakbar", breakbar,
         "area: <c=#60FF60>Alice:200</c> hit <c=#FF6060>Vale Guardian:203</c> breakbar <c=#F38400>150</c> with "
         "<c=#6060FF>Fireball:5492</c> result <c=#A08080>a</c> iff <c=#A0A0A0>1</c>",
         "area <c=#60FF60>Alice:200></c> <c=#FF6060>Vale Guardian:203</c>: <c=#F38400>150</c> "
         "<c=#6060FF>Fireball:5492</c> <c=#A08080>(a)</c>"},
        {"crowd control", cc,
         "area: <c=#60FF60>Alice:200</c> hit <c=#FF6060>Vale Guardian:203</c> crowdcontrol <c=#F38400>0</c> with "
         "<c=#6060FF>Fireball:5492</c> result <c=#A08080>c</c> iff <c=#A0A0A0>1</c>",
         "area <c=#60FF60>Alice:200></c> <c=#FF6060>Vale Guardian:203</c>: <c=#F38400>0</c> "
         "<c=#6060FF>Fireball:5492</c> <c=#A08080>(c)</c>"},
        {"buff applied", apply,
         "area: <c=#60FF60>Alice:200</c> applied buff <c=#60FFFF>Might:740</c> on <c=#FF6060>Vale Guardian:203</c> "
         "duration <c=#F38400>8000</c> overstack <c=#F38400>120</c> result <c=#A08080>1</c> iff <c=#A0A0A0>1</c> "
         "active <c=#A0A0A0>1</c>",
         "area <c=#60FF60>Alice:200+</c><c=#60FFFF>Might:740</c> > <c=#FF6060>Vale Guardian:203</c> "
         "<c=#F38400>(8000)</c>"},
        {"buff removed", removal,
         "area: <c=#60FF60>Alice:200</c> removed buff <c=#60FFFF>Might:740</c> from <c=#FF6060>Vale Guardian:203</c> "
         "duration remaining <c=#F38400>3000</c> type <c=#A08080>1</c> iff <c=#A0A0A0>1</c> active <c=#A0A0A0>0</c>",
         "area <c=#60FF60>Alice:200-</c><c=#60FFFF>Might:740</c> > <c=#FF6060>Vale Guardian:203</c> "
         "<c=#F38400>(3000)</c>"},
        {"activation start", start,
         "area: <c=#60FF60>Alice:200</c> started activating <c=#60FFFF>Fireball:5492</c> expected <c=#F38400>1500</c> "
         "return <c=#A0A0A0>250</c> result <c=#A08080>1</c>",
         "area <c=#60FF60>Alice:200+ </c><c=#60FFFF>Fireball:5492</c> <c=#F38400>(1500)</c>"},
        {"activation finished", finished,
         "area: <c=#60FF60>Alice:200</c> finished activating <c=#60FFFF>Fireball:5492</c> scaled <c=#F38400>1500</c> "
         "elapsed <c=#A0A0A0>1400</c> result <c=#A08080>3</c>",
         "area <c=#60FF60>Alice:200- </c><c=#60FFFF>Fireball:5492</c> <c=#F38400>(1500)</c>"},
        {"activation interrupted", interrupted,
         "area: <c=#60FF60>Alice:200</c> interrupted activating <c=#60FFFF>Fireball:5492</c> scaled "
         "<c=#F38400>1500</c> elapsed <c=#A0A0A0>1400</c> result <c=#A08080>4</c>",
         "area <c=#60FF60>Alice:200- </c><c=#60FFFF>Fireball:5492</c> <c=#F38400>(1500)</c>"},
        {"sequence reset", reset,
         "area: <c=#60FF60>Alice:200</c> sequence reset after <c=#60FFFF>Fireball:5492</c> scaled "
         "<c=#F38400>1500</c> elapsed <c=#A0A0A0>1400</c> result <c=#A08080>7</c>",
         "area <c=#60FF60>Alice:200- </c><c=#60FFFF>Fireball:5492</c>"},
        {"dead", state(KIND_DEAD), "area: <c=#60FF60>Alice:200</c> is dead", "area <c=#60FF60>Alice:200=</c> dead"},
        {"down", state(KIND_DOWN), "area: <c=#60FF60>Alice:200</c> is down", "area <c=#60FF60>Alice:200=</c> down"},
        {"up", state(KIND_UP), "area: <c=#60FF60>Alice:200</c> is up", "area <c=#60FF60>Alice:200=</c> up"},
        {"enter", state(KIND_ENTER_COMBAT), "area: <c=#60FF60>Alice:200</c> entered combat",
         "area <c=#60FF60>Alice:200+</c> combat"},
        {"exit", state(KIND_EXIT_COMBAT), "area: <c=#60FF60>Alice:200</c> left combat",
         "area <c=#60FF60>Alice:200-</c> combat"},
    };
    // The other agent is passed for state changes too, and their texts must not mention it.
    for (const golden& g : table) {
        EXPECT_EQ(line(g.e, A("Alice"), A("Boss")), g.long_text) << g.what;
        EXPECT_EQ(line(g.e, A("Alice"), A("Boss"), FORMAT_MODE_AREA, 0), g.short_text) << g.what;
    }
}

TEST_F(event_format, categories_and_kinds_without_a_text_give_none)
{
    combat_event marker = processed(CATEGORY_MARKER_HIT);
    combat_event part = processed(CATEGORY_BUFF_REMOVE);
    // The same category with type 1 has a line, so the choice depends on the type and not on the
    // category alone.
    part.buff_remove = 3;
    // An activation code of 0 is neither a start nor an end, so there is no wording for it.
    combat_event activation0 = processed(CATEGORY_ACTIVATION);
    combat_event local_hit = processed(CATEGORY_LOCAL_HIT);
    combat_event local_buff = processed(CATEGORY_LOCAL_BUFF_HIT);
    const combat_event none[] = {marker, part, activation0, local_hit, local_buff};
    for (const combat_event& e : none)
        EXPECT_EQ(line(e, A("Alice"), A("Boss")), "") << (int)e.category;
    // Walks the kinds from 6 to 63, so a kind that gains a text by accident is caught here.
    for (u32 kind = 6; kind < 64; kind++) {
        combat_event e = {};
        e.category = CATEGORY_STATE_CHANGE;
        e.kind = (u8)kind;
        EXPECT_EQ(line(e, A("Alice"), A("Boss")), "") << kind;
    }
}

TEST_F(event_format, a_minion_is_shown_as_its_master_with_its_own_id)
{
    // Wolf is the actor, but name and first id are Bob's. The minion's id 202 stands in a nested
    // colour, so two closing tags follow each other.
    combat_event hit = processed(CATEGORY_DIRECT_HIT);
    hit.value = 300;
    EXPECT_EQ(line(hit, A("Wolf"), A("Boss")),
              "area: <c=#60FF60>Bob:201 <c=#808080>(minion:202)</c></c> hit <c=#FF6060>Vale Guardian:203</c> for "
              "<c=#F38400>300</c> with <c=#60FFFF>Fireball:5492</c> result <c=#A08080>0</c> iff <c=#A0A0A0>1</c>");
}

TEST_F(event_format, window_forms_show_the_age_and_one_agent_of_at_most_eight_characters)
{
    combat_event hit = processed(CATEGORY_DIRECT_HIT);
    hit.value = 900;
    // The window forms get the null agent for both sides here, so the agents must be found from
    // the serials stored in the event.
    hit.src = A("Alice")->serial;
    hit.dst = A("Boss")->serial;
    hit.time = 10000;
    agent* none = g_combat.null_agent;
    // The age is 12500 - 10000 = 2500 ms, shown as 2.50s. "Vale Guardian" is cut to "Vale Gua",
    // and the source is left out of the target form.
    EXPECT_EQ(line(hit, none, none, FORMAT_MODE_WINDOW_TARGET, 0, 12500),
              "-2.50s <c=#60FF60>></c> <c=#FF6060>Vale Gua</c>: <c=#F38400>900</c> <c=#60FFFF>Fireball:5492</c> "
              "<c=#A08080>(0)</c>");
    EXPECT_EQ(line(hit, none, none, FORMAT_MODE_WINDOW_SOURCE, 0, 12500),
              "-2.50s <c=#FF6060>200></c> <c=#60FF60></c>: <c=#F38400>900</c> <c=#60FFFF>Fireball:5492</c> "
              "<c=#A08080>(0)</c>")
        << "a player by its id";
    // The current time 9000 lies before the event's 10000. The difference is held at 0, as an
    // unsigned subtraction would wrap to a huge age.
    EXPECT_EQ(line(hit, none, none, FORMAT_MODE_WINDOW_TARGET, 0, 9000).substr(0, 7), "-0.00s ")
        << "an event in the future is 0 s old";
    combat_event down = {};
    down.category = CATEGORY_STATE_CHANGE;
    down.kind = KIND_DOWN;
    down.src = A("Alice")->serial;
    down.time = 10000;
    EXPECT_EQ(line(down, none, none, FORMAT_MODE_WINDOW_SOURCE, 0, 10000), "-0.00s <c=#60FF60>=</c> down")
        << "a state change names nobody in the source form";
}

TEST_F(event_format, the_local_line_and_the_colour_rules)
{
    // The local line has its own prefix and puts the whole iff part in one colour, unlike the area
    // line, where only the number is coloured.
    combat_event e = processed(CATEGORY_LOCAL_HIT);
    e.value = 900;
    char buffer[EVENT_LINE_BYTES];
    event_format_local_line(&g_combat, &e, A("Alice"), A("Boss"), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "local: <c=#60FF60>Alice:200</c> hit <c=#FF6060>Vale Guardian:203</c> for <c=#F38400>900</c> "
                         "with <c=#60FFFF>Fireball:5492</c> result <c=#A08080>0</c> <c=#C0C0C0>iff 1</c>");
    e.value = 0;
    e.buff_damage = 40;
    // With buff set, the amount comes from buff_damage (40) and the skill takes the buff colour.
    // With skill id 0 the text is 0:9, the 9 coming from the activation byte.
    e.buff = 1;
    e.skill_id = 0;
    e.activation = 9;
    event_format_local_line(&g_combat, &e, A("Alice"), A("Boss"), buffer, sizeof buffer);
    EXPECT_NE(strstr(buffer, "for <c=#F38400>40</c> with <c=#FF60FF>0:9</c>"), nullptr) << buffer;

    // Codes 0 and 3 share a colour, as do 2 and 4. Code 5 stands for a value outside the known
    // ones and gets white.
    struct {
        u32 code;
        const char* colour;
    } agents[] = {{0, "60FF60"}, {3, "60FF60"}, {1, "FF6060"}, {2, "FFFF60"}, {4, "FFFF60"}, {5, "FFFFFF"}};
    for (auto c : agents)
        EXPECT_STREQ(event_agent_colour(c.code), c.colour) << c.code;
    // The second argument matters for result 1: it turns FF6060 into FFFF60.
    EXPECT_STREQ(event_value_colour(1, 1), "FFFF60");
    EXPECT_STREQ(event_value_colour(1, 0), "FF6060");
    EXPECT_STREQ(event_value_colour(2, 0), "8040FF");
    EXPECT_STREQ(event_value_colour(0, 0), "F38400");
    // Result 9 has no colour of its own and falls back to that of a plain result.
    EXPECT_STREQ(event_value_colour(9, 0), "F38400");
    EXPECT_STREQ(event_skill_colour(1), "FF60FF");
    EXPECT_STREQ(event_skill_colour(0), "60FFFF");
}

TEST_F(event_format, a_small_buffer_is_cut_and_terminated)
{
    combat_event hit = processed(CATEGORY_DIRECT_HIT);
    char buffer[16];
    // The returned count is the number of characters written, 15 for 16 bytes with the terminator.
    // It is not the length the full line would have had, so it cannot be used to size a buffer.
    u32 n = event_format_line(&g_combat, &hit, A("Alice"), A("Boss"), buffer, sizeof buffer, FORMAT_MODE_AREA, 0, 1);
    EXPECT_EQ(n, 15u);
    EXPECT_STREQ(buffer, "area: <c=#60FF6");
}

TEST_F(event_format, numbers_at_their_extremes_whole_and_cut_at_every_size)
{
    // The amount, the id and the result of a strike and an application at
    // the ends of their ranges, checked against the runtime's printf; each
    // line then cut at every buffer size, also inside a number.
    struct { i32 value; u32 skill; u8 result; u32 overstack; } cases[] = {
        {0, 0, 0, 0},
        {9, 9, 9, 9},
        {10, 10, 10, 10},
        {-1, 5492, 15, 4095},
        {2147483647, 4294967295u, 255, 4294967295u},
        {(i32)0x80000000, 1000000000, 16, 1000000000},
    };
    // Each row feeds a strike and an application, so a signed amount, an unsigned id and a
    // hexadecimal byte are all tested at both ends of their ranges.
    for (auto& c : cases) {
        combat_event hit = processed(CATEGORY_DIRECT_HIT);
        hit.value = c.value;
        hit.skill_id = c.skill;
        hit.result = c.result;
        combat_event apply = processed(CATEGORY_BUFF_APPLY);
        apply.value = c.value;
        apply.skill_id = c.skill;
        apply.overstack = c.overstack;
        // The byte goes into buff, because that is what an application prints as its result.
        apply.buff = c.result;
        char skill[32];
        snprintf(skill, sizeof skill, "%u", c.skill);
        // 5492 is the one id in these rows that the world script names. The others have their id
        // as their name, so id 9 reads 9:9.
        if (c.skill == 5492)
            snprintf(skill, sizeof skill, "Fireball");
        char expected[2][EVENT_LINE_BYTES];
        // The amount's colour depends on the result byte, so it is taken from the colour function;
        // the colours themselves are checked in the test of the colour rules.
        snprintf(expected[0], sizeof expected[0],
                 "area: <c=#60FF60>Alice:%u</c> hit <c=#FF6060>Vale Guardian:%u</c> for <c=#%s>%d</c> with "
                 "<c=#60FFFF>%s:%u</c> result <c=#A08080>%x</c> iff <c=#A0A0A0>1</c>",
                 A("Alice")->id, A("Boss")->id, event_value_colour(c.result, 0), c.value, skill, c.skill,
                 (unsigned)c.result);
        snprintf(expected[1], sizeof expected[1],
                 "area: <c=#60FF60>Alice:%u</c> applied buff <c=#60FFFF>%s:%u</c> on <c=#FF6060>Vale Guardian:%u</c> "
                 "duration <c=#F38400>%d</c> overstack <c=#F38400>%u</c> result <c=#A08080>%x</c> iff "
                 "<c=#A0A0A0>1</c> active <c=#A0A0A0>0</c>",
                 A("Alice")->id, skill, c.skill, A("Boss")->id, c.value, c.overstack, (unsigned)c.result);
        const combat_event* events[2] = {&hit, &apply};
        for (u32 k = 0; k < 2; k++) {
            std::string whole = line(*events[k], A("Alice"), A("Boss"));
            // Has to hold before cutting starts, since the whole line is the reference for all
            // shorter ones.
            ASSERT_EQ(whole, expected[k]) << c.value;
            // The last size, length + 1, is the first one that holds the full text with its
            // terminator. Size 1 has room for the terminator alone and must return 0.
            for (u32 size = 1; size <= whole.size() + 1; size++) {
                char buffer[EVENT_LINE_BYTES];
                memset(buffer, 'x', sizeof buffer);
                u32 n = event_format_line(&g_combat, events[k], A("Alice"), A("Boss"), buffer, size,
                                          FORMAT_MODE_AREA, 0, 1);
                EXPECT_EQ(n, size > 1 ? size - 1 : 0u) << "size " << size;
                ASSERT_EQ(std::string(buffer), whole.substr(0, size - 1)) << "size " << size;
                // The first byte after the size passed in. The array itself is larger, so an
                // overrun shows as a changed x and does not damage the stack.
                ASSERT_EQ(buffer[size], 'x') << "nothing written past the buffer, size " << size;
            }
        }
    }
}

} // namespace
