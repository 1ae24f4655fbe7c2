/*
 * Checks how an agent's attributes are built up, from the base sheet to the current and effective
 * ones. Each test sets up fake species, gear, skills, builds or effects, runs one step of the
 * model on an agent, and compares a copy of the published sheet with values worked out by hand.
 * Skill facts have to be in place before they are parsed, and effects, masters and traits before
 * the step that reads them. The last test instead publishes sheets while other threads read them.
 */
#include "stats/attributes.h"
#include "combat/agent_readers.h"
#include "runtime/memory.h"
#include "stats/agent_stats.h"
#include "stats/attribute_world.h"

#include <atomic>
#include <thread>

using namespace attribute_test;

namespace {

#define SPECIES 4321
#define FACT_SKILL 6000

struct attributes_test : attribute_world {
    // Gives the agent its trait bits if it has none, before agent_set_trait is used on it. One bit
    // per trait, plus a byte for the remainder: 3000 / 8 + 1 = 376 bytes. The block then belongs
    // to the agent.
    void traits_make(agent* a)
    {
        if (!a->traits) {
            a->trait_bits = g_combat.trait_count;
            a->traits = (u8*)mem_alloc(a->trait_bits / 8 + 1);
        }
    }
    // The values come from a single read and are copied out, so a later publish does not change a
    // vector already taken.
    std::vector<f32> sheet(const agent* a, u32 which)
    {
        f32 s[ATTRIBUTE_COUNT];
        agent_sheet_read(a, which, s);
        return std::vector<f32>(s, s + ATTRIBUTE_COUNT);
    }
};

// The type decides which attribute the value goes to; the tests note the index beside it, such as
// type 14 for index 0.
fake_fact constant_fact(u32 type, f32 value)
{
    fake_fact f;
    f.type = type;
    f.kind = FAKE_KIND_CONSTANT;
    f.value = value;
    return f;
}

// Entries 0 to 3 scale attributes 0 to 3. The last two cross over: entry 5 feeds index 5, entry 4
// feeds index 6.
const f32 c_table[6] = {2.0f, 3.0f, 4.0f, 5.0f, 0.5f, 0.25f};
const f32 m_table[6] = {1.5f, 1.0f, 2.0f, 1.0f, 3.0f, 4.0f};

// Indexes 0 to 3 are round(c x L) x m, so index 0 is 2 x 500 x 1.5 = 1500. Indexes 5 and 6 add the
// tables and multiply by the level: 80 x (0.25 + 4) = 340 and 80 x (0.5 + 3) = 280. A minion gets
// the values of a species without m.
TEST_F(attributes_test, species_coefficients_with_and_without_master_or_second_table)
{
    struct species_case {
        const char* what;
        bool with_m;
        bool minion;
        u16 level;
        f32 expected[7]; // indexes 0 to 6
    };
    // L = 5 x level + 100: 500 at level 80, 105 at level 1.
    const species_case cases[] = {
        {"no master, m", true, false, 80, {1500, 1500, 4000, 2500, 0, 340, 280}},
        {"minion, m", true, true, 80, {1000, 1500, 2000, 2500, 0, 20, 40}},
        {"no master, no m", false, false, 80, {1000, 1500, 2000, 2500, 0, 20, 40}},
        // round(52.5) is 53, halves away from zero; m multiplies after.
        {"level 1 rounds halves away", true, false, 1, {79.5f, 315, 840, 525, 0, 4.25f, 3.5f}},
    };
    // 0.5 x 105 = 52.5 rounds to 53, then x 1.5 gives 79.5. Rounding last would give 79.
    const f32 c_level1[6] = {0.5f, 3.0f, 4.0f, 5.0f, 0.5f, 0.25f};
    u16 id = 400;
    for (const species_case& c : cases) {
        // The id is part of the species number, so each case has its own coefficients.
        u32 species_id = SPECIES + id;
        fake_species(species_id, c.level == 1 ? c_level1 : c_table, c.with_m ? m_table : nullptr);
        fake_agent* f;
        agent* a = add(id++, AGENT_KIND_NPC, &f, c.level);
        ASSERT_NE(a, nullptr);
        a->species = (u16)species_id;
        if (c.minion) {
            agent* master = add(id++, AGENT_KIND_NPC);
            a->master = master;
        }
        // Species and master were set by hand after add had run the set-up, so the base has to be
        // built again here.
        agent_base_attributes(a);
        std::vector<f32> base = sheet(a, SHEET_BASE);
        for (u32 i = 0; i < 7; i++)
            EXPECT_FLOAT_EQ(base[i], c.expected[i]) << c.what << " index " << i;
    }
    // Without coefficients only the gear counts.
    fake_agent* f;
    agent* bare = add(id, AGENT_KIND_NPC, &f);
    bare->species = 9999;
    // Stat numbers count from 1, so stat 2 lands at index 1.
    fake_gear_put(f, fake_gear_slot(3), fake_item({1, 1.0f, 0, fake_stat_set({{2, 40}})}, false));
    agent_base_attributes(bare);
    std::vector<f32> base = sheet(bare, SHEET_BASE);
    for (u32 i = 0; i < ATTRIBUTE_COUNT; i++)
        EXPECT_EQ(base[i], i == 1 ? 40.0f : 0.0f) << i;
}

// Gear and traits come before the conversion, which takes 10 % of 1000 + 50 and so gives index 4
// its 105. Index 4 has no 1000 to start from.
TEST_F(attributes_test, a_player_base_is_1000_plus_gear_and_build)
{
    fake_skill_buff(FACT_SKILL, 0, 0);
    fake_skill_fact(FACT_SKILL, constant_fact(14, 25.0f)); // index 0
    fake_skill(FACT_SKILL + 1);
    fake_skill_conversion(FACT_SKILL + 1, {3, 5, 10.0f, 0}); // 10 % of index 2 into 4
    content();
    // Made step by step instead of through add, because gear and build must be on the fake agent
    // before it is added.
    fake_agent* f = fake_agent_make(500, AGENT_KIND_PLAYER);
    fake_agent_level(f, LEVEL, LEVEL);
    fake_gear_put(f, fake_gear_slot(3), fake_item({11, 2.0f, 0, fake_stat_set({{1, 100}})}, false));
    fake_gear_put(f, fake_gear_slot(16), fake_item({12, 1.0f, 5, fake_stat_set({{3, 50}})}, true));
    fake_build_single(f, 0, fake_trait(500, FACT_SKILL));
    fake_build_list_add(f, 0, fake_trait(501, FACT_SKILL + 1));
    // Shares the skill of the first trait: if this entry were not skipped, index 0 would gain
    // another 25 and read 1250.
    fake_build_list_add(f, 1, fake_trait(TRAIT_COUNT + 1, FACT_SKILL)); // beyond the trait count
    fake_build_elite(f, 55);
    agent* a = fake_agent_add(f);
    ASSERT_NE(a, nullptr);
    a->set_byte = 4;
    agent_identify(a);
    // The checks below need a completed identification, so the test ends here if a refresh is
    // still pending.
    ASSERT_EQ(a->refresh_pending, 0);
    EXPECT_EQ(a->attributes_dirty, 1);
    std::vector<f32> base = sheet(a, SHEET_BASE);
    EXPECT_EQ(base[0], 1000.0f + 200.0f + 25.0f) << "1000, round(2 x 100) and the trait's fact";
    EXPECT_EQ(base[1], 1000.0f);
    EXPECT_EQ(base[2], 1050.0f);
    EXPECT_EQ(base[3], 1000.0f);
    EXPECT_EQ(base[4], 105.0f) << "the conversion reads the base being built";
    EXPECT_EQ(a->gear_factors[2], 2.0f);
    EXPECT_EQ(a->gear_flags[5], 1);
    EXPECT_TRUE(agent_has_trait(a, 500));
    EXPECT_TRUE(agent_has_trait(a, 501));
    EXPECT_EQ(a->elite, 55);
    EXPECT_EQ(a->stats.u[STAT_FIELD_ELITE], 55u);
    EXPECT_EQ(rows[FACT_SKILL].trait_skill, 1);
}

TEST_F(attributes_test, a_gear_object_straddling_the_no_access_page_gives_zeros)
{
    fake_agent* f;
    agent* a = add(600, AGENT_KIND_NPC, &f);
    u64 gear = fake_object_straddling(368, 8);
    fake_put<u64>(f->character, FAKE_R63_GEAR, gear);
    // Starting from 77 shows that the failed read of the gear writes zeros, and does not leave the
    // old sheet standing.
    f32 before[ATTRIBUTE_COUNT];
    for (f32& v : before)
        v = 77.0f;
    attribute_world::sheet_set(a, SHEET_BASE, before);
    agent_base_attributes(a);
    for (f32 v : sheet(a, SHEET_BASE))
        EXPECT_EQ(v, 0.0f);
    for (f32 factor : a->gear_factors)
        EXPECT_EQ(factor, 0.0f);
}

TEST_F(attributes_test, the_percentage_bonus_raises_0_to_8_by_the_current_values)
{
    content();
    fake_skill_buff(FACT_SKILL, FAKE_CLASS_X, 0);
    fake_skill_fact(FACT_SKILL, constant_fact(14, 20.0f));
    fake_skill_buff(FACT_SKILL + 1, 9, 0);
    fake_skill_fact(FACT_SKILL + 1, constant_fact(fake_fact_type_ref(1), 50.0f)); // index 11
    fake_skill_fact(FACT_SKILL + 1, constant_fact(17, 10.0f));                   // index 1, in the scratch
    // content() ran before these two skills had facts, so they are parsed one by one.
    skill_facts_parse(&rows[FACT_SKILL]);
    skill_facts_parse(&rows[FACT_SKILL + 1]);
    fake_agent* f;
    agent* a = add(610, AGENT_KIND_NPC, &f);
    f32 base[ATTRIBUTE_COUNT] = {};
    for (u32 i = 0; i < 9; i++)
        base[i] = 100.0f;
    attribute_world::sheet_set(a, SHEET_BASE, base);
    fake_effect_add(f, FACT_SKILL);
    fake_effect_add(f, FACT_SKILL + 1);
    // The bonus of 50 % at index 11 is taken from the current values before the scratch is added:
    // index 1 is 100 x 1.5 + 10 = 160, where the other order would give 165.
    agent_update_attributes(a);
    std::vector<f32> current = sheet(a, SHEET_CURRENT);
    EXPECT_EQ(current[0], 180.0f) << "120 current, raised by half of it";
    EXPECT_EQ(current[1], 160.0f) << "100 current raised by 50, plus the scratch's own 10";
    EXPECT_EQ(current[8], 150.0f);
    EXPECT_EQ(current[9], 0.0f);
    EXPECT_EQ(current[11], 50.0f);
    EXPECT_EQ(sheet(a, SHEET_EFFECTIVE), current);
    EXPECT_EQ(sheet(a, SHEET_BASE)[0], 100.0f) << "the base is left";
}

// Index 6 is the master's value over d, where d is 2, or 1 with the trait. Before dividing, the
// master's own two stacks (60) come off; then the minion's one stack (30) is added and the class-Y
// skill's 100 / 2 taken away: 470 + 30 - 50 = 450.
TEST_F(attributes_test, minions_of_an_elite_70_master_follow_its_sheets)
{
    content();
    fake_skill_buff(740, FAKE_CLASS_BOON, 0);
    fake_skill_fact(740, constant_fact(6, 30.0f)); // index 6
    fake_skill_buff(FACT_SKILL, FAKE_CLASS_Y, 0);
    fake_skill_fact(FACT_SKILL, constant_fact(6, 100.0f));
    skill_facts_parse(&rows[740]);
    skill_facts_parse(&rows[FACT_SKILL]);
    struct elite_case {
        const char* what;
        bool trait;
        bool stacks;
        f32 expected6;
    };
    const elite_case cases[] = {
        {"d 2, no stacks anywhere", false, false, 500.0f},
        {"d 1 with trait 2270", true, false, 1000.0f},
        {"stacks and the class-Y share", false, true, (1000.0f - 60.0f) / 2.0f + 30.0f - 100.0f / 2.0f},
    };
    u16 id = 700;
    for (const elite_case& c : cases) {
        fake_agent *fm, *fa;
        agent* master = add(id++, AGENT_KIND_PLAYER, &fm);
        agent* minion = add(id++, AGENT_KIND_NPC, &fa);
        traits_make(master);
        master->elite = ELITE_MINION_MASTER;
        minion->master = master;
        if (c.trait)
            agent_set_trait(master, ELITE_MINION_TRAIT, true);
        // The two sheets hold different indexes, so a value read from the wrong one shows up:
        // index 0 would fall to 1000 and index 6 to 0.
        f32 base[ATTRIBUTE_COUNT] = {}, effective[ATTRIBUTE_COUNT] = {};
        base[0] = 2000.0f;
        effective[6] = 1000.0f;
        agent_sheets_publish(master, base, effective, effective);
        if (c.stacks) {
            fake_effect_add(fm, 740);
            fake_effect_add(fm, 740);
            fake_effect_add(fm, FACT_SKILL);
            fake_effect_add(fa, 740);
        }
        agent_update_attributes(minion);
        EXPECT_FLOAT_EQ(sheet_at(minion, SHEET_CURRENT, 6), c.expected6) << c.what;
        // The halving here does not follow d: it stays 2000 / 2 + 1000 in the trait case too.
        EXPECT_FLOAT_EQ(sheet_at(minion, SHEET_CURRENT, 0), 2000.0f) << c.what << ": half the master's base + 1000";
        EXPECT_FLOAT_EQ(sheet_at(minion, SHEET_EFFECTIVE, 6), c.expected6) << c.what;
    }
}

TEST_F(attributes_test, the_gear_flag_count_and_the_item_type_set)
{
    agent* a = add(800, AGENT_KIND_NPC);
    EXPECT_EQ(agent_gear_flags_count(a), 0u);
    a->gear_flags[0] = a->gear_flags[23] = a->gear_flags[7] = 1;
    EXPECT_EQ(agent_gear_flags_count(a), 3u);
    // Runs well past 12, the highest type in the set, and covers the gaps 0, 4, 5, 7, 8 and 11.
    for (u32 t = 0; t < 30; t++) {
        bool in = t == 1 || t == 2 || t == 3 || t == 6 || t == 9 || t == 10 || t == 12;
        EXPECT_EQ(item_type_in_set(t), in) << t;
    }
}

// A reader of several values never sees a sheet half written: every
// published sheet holds one value throughout.
TEST_F(attributes_test, readers_never_see_a_sheet_half_published)
{
    agent* a = add(810, AGENT_KIND_NPC);
    std::atomic<bool> stop{false};
    std::atomic<u64> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (u32 t = 0; t < 3; t++)
        readers.emplace_back([&] {
            f32 s[ATTRIBUTE_COUNT];
            while (!stop.load()) {
                agent_sheet_read(a, SHEET_EFFECTIVE, s);
                for (u32 i = 1; i < ATTRIBUTE_COUNT; i++)
                    if (s[i] != s[0]) {
                        torn++;
                        // Counts a torn sheet once, however many of its values differ.
                        break;
                    }
                reads++;
            }
        });
    f32 values[ATTRIBUTE_COUNT];
    // Each round publishes a new value, and whole numbers up to 200000 are exact in an f32, so two
    // sheets never look alike. The first torn read ends the writing early.
    for (u32 k = 1; k <= 200000 && torn.load() == 0; k++) {
        for (f32& v : values)
            v = (f32)k;
        agent_sheets_publish(a, nullptr, values, values);
    }
    // Must come before the joins, which would otherwise wait forever. The joins in turn must come
    // before the locals go, since the readers use them by reference.
    stop = true;
    for (std::thread& t : readers)
        t.join();
    // A reader that starts after the stop reads nothing, and with no reads at all the torn count
    // of 0 would prove nothing.
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(torn.load(), 0u);
}

} // namespace
