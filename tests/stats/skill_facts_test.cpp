/*
 * Checks how a skill's facts are parsed into its row and then applied to an array of attributes.
 * Most tests build a fake skill definition, read the content tables, parse the row and compare
 * either the parsed modifiers or the array they give. Attribute ids start at 1 and array indexes
 * at 0, so slot 5 is index 4, and slot 0 means a disabled modifier. Numbers from the game may be
 * out of range, which is why several tests put guard values around the arrays. The last test lets
 * eight threads parse the same rows at once.
 */
#include "stats/skill_facts.h"
#include "host/game_addresses.h"
#include "host/game_limits.h"
#include "host/game_readers.h"
#include "stats/attribute_world.h"
#include "stats/skill_handlers.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace attribute_test;

namespace {

// A class that is neither FAKE_CLASS_X nor FAKE_CLASS_Y, so its facts apply under FACT_MODE_ANY.
#define PLAIN_CLASS 7
// First skill id of a test. Tests with several cases count up from here, so that each case has a
// row not parsed before.
#define BUFF 5000

// Adds an NPC as the agent to apply facts to, and access to the rows, which are indexed by skill
// id.
struct skill_facts_test : attribute_world {
    agent* target = nullptr;
    void SetUp() override
    {
        attribute_world::SetUp();
        target = add(300, AGENT_KIND_NPC);
    }
    skill_row* row(u32 id) { return &rows[id]; }
    // The row parsed after the content tables were read.
    skill_row* parsed(u32 id)
    {
        content();
        skill_facts_parse(row(id));
        EXPECT_TRUE(skill_facts_ready(row(id)));
        return row(id);
    }
};

fake_fact constant_fact(u32 type, f32 value)
{
    fake_fact f;
    f.type = type;
    f.kind = FAKE_KIND_CONSTANT;
    f.value = value;
    return f;
}

TEST_F(skill_facts_test, traited_percentage_from_and_to_make_one_scaled_modifier_in_any_order)
{
    const std::pair<const wchar_t*, f32> records[3] = {
        {L"Percentage", 10}, {L"From Attribute", 3}, {L"To Attribute", 5}};
    // Has to start in ascending order: next_permutation then goes through all 3! = 6 orders before
    // it returns false, which is why the id ends at BUFF + 6.
    u32 order[3] = {0, 1, 2};
    u32 id = BUFF;
    do {
        fake_skill_buff(id, PLAIN_CLASS, 0);
        for (u32 i : order)
            fake_skill_traited(id, records[i].first, records[i].second);
        skill_row* r = parsed(id);
        ASSERT_EQ(r->fact_count, 3u) << "room for every traited record";
        const fact_modifier& m = r->facts[0];
        EXPECT_EQ(m.formula_kind, (u32)FACT_KIND_ATTR_SCALED);
        EXPECT_EQ(m.slot, 5u);
        EXPECT_EQ(m.source, 3u);
        EXPECT_FLOAT_EQ(m.value, 0.1f);
        EXPECT_EQ(m.special[FACT_SPECIAL_ATTRIBUTE], 1);
        fact_modifier zero = {};
        EXPECT_EQ(memcmp(&r->facts[1], &zero, sizeof zero), 0) << "the rest stay empty";
        EXPECT_EQ(memcmp(&r->facts[2], &zero, sizeof zero), 0);
        f32 sheet[ATTRIBUTE_COUNT] = {};
        // Source attribute 3 is index 2. 10 % of 507 is 50.7, rounded to 51, and it goes to
        // attribute 5, index 4.
        sheet[2] = 507.0f;
        f32 array[ATTRIBUTE_COUNT] = {};
        // Both sheets are the same, so the result does not depend on which of them the formula
        // reads.
        fact_sheets sheets = {sheet, sheet};
        skill_facts_apply_sheets(array, r, target, FACT_MODE_ANY, &sheets);
        EXPECT_EQ(array[4], 51.0f) << "round(0.1 x sheet[2]) into index 4";
        id++;
    } while (std::next_permutation(order, order + 3));
    EXPECT_EQ(id, BUFF + 6u);
}

// Out-of-range slots from the game's 16-bit values disable the modifier:
// canaries on both sides of the array stay as they are.
TEST_F(skill_facts_test, traited_slots_outside_1_to_21_disable_the_modifier)
{
    struct slots {
        f32 to, from;
        const char* what;
    };
    const slots cases[] = {{0, 3, "To 0"}, {22, 3, "To 22"}, {65535, 3, "To 65535"}, {5, 0, "From 0"},
                           {5, 22, "From 22"}};
    u32 id = BUFF;
    for (const slots& c : cases) {
        fake_skill_buff(id, PLAIN_CLASS, 0);
        fake_skill_traited(id, L"To Attribute", c.to);
        fake_skill_traited(id, L"From Attribute", c.from);
        fake_skill_traited(id, L"Percentage", 100);
        skill_row* r = parsed(id);
        ASSERT_GE(r->fact_count, 1u) << c.what;
        // A bad id on either side switches the whole modifier off by setting its slot to 0, even
        // where the target slot itself was good, as in the two From cases.
        EXPECT_EQ(r->facts[0].slot, 0u) << c.what;
        EXPECT_EQ(r->facts[0].special[FACT_SPECIAL_ATTRIBUTE], 0) << c.what;
        f32 guarded[ATTRIBUTE_COUNT + 2];
        for (f32& v : guarded)
            v = 1234.0f;
        f32 sheet[ATTRIBUTE_COUNT + 2];
        // The guard cells hold 99 too, so a read just outside the sheet would show up as 99 where
        // 0 is expected.
        for (f32& v : sheet)
            v = 99.0f;
        fact_sheets sheets = {sheet + 1, sheet + 1};
        // The array is passed from its second cell on, so a write for slot 0, at index -1, would
        // hit guarded[0].
        skill_facts_apply_sheets(guarded + 1, r, target, FACT_MODE_ANY, &sheets);
        for (u32 i = 0; i < ATTRIBUTE_COUNT + 2; i++)
            EXPECT_EQ(guarded[i], 1234.0f) << c.what << " index " << i;
        // The formula alone never reads outside the sheet either.
        bool from_valid = c.from >= 1 && c.from <= 21;
        // The formula looks at the source and not at the slot. With a bad To but a good From it
        // still gives 100 % of 99 = 99; with a bad From it gives 0.
        EXPECT_EQ(fact_formula_attr_scaled(&r->facts[0], target, sheet + 1), from_valid ? 99.0f : 0.0f) << c.what;
        id++;
    }
}

TEST_F(skill_facts_test, health_percent_and_comparison_make_a_threshold_modifier)
{
    fake_skill_buff(BUFF, PLAIN_CLASS, 0);
    fake_skill_traited(BUFF, L"Attribute Bonus", 2);
    fake_skill_traited(BUFF, L"Stat Increase", 120);
    fake_skill_traited(BUFF, L"Health Comparison", 1);
    fake_skill_traited(BUFF, L"Health Percent Threshold", 75.0f);
    skill_row* r = parsed(BUFF);
    const fact_modifier& m = r->facts[0];
    // For this kind two fields get another use: source holds the comparison, here 1, and per_level
    // the threshold as a share, 75 / 100 = 0.75. The slot and the value come from the bonus and
    // increase records.
    EXPECT_EQ(m.formula_kind, (u32)FACT_KIND_HEALTH_THRESHOLD);
    EXPECT_EQ(m.slot, 2u);
    EXPECT_EQ(m.source, 1u);
    EXPECT_FLOAT_EQ(m.value, 120.0f);
    EXPECT_FLOAT_EQ(m.per_level, 0.75f) << "the float / 100";
}

TEST_F(skill_facts_test, a_proc_chance_of_a_class_x_buff_installs_the_proc)
{
    content();
    fake_skill_buff(BUFF, FAKE_CLASS_X, 0);
    fake_skill_traited(BUFF, L"Proc Chance", 30);
    fake_skill_buff(BUFF + 1, PLAIN_CLASS, 0);
    fake_skill_traited(BUFF + 1, L"Proc Chance", 30);
    skill_row* x = parsed(BUFF);
    skill_row* other = parsed(BUFF + 1);
    EXPECT_EQ(x->facts[0].formula_kind, (u32)FACT_KIND_PROC_CHANCE);
    // A proc chance changes no attribute, so the modifier is not marked as one. The chance is
    // stored on the row for both classes, and the class decides only whether the handler is
    // installed.
    EXPECT_EQ(x->facts[0].special[FACT_SPECIAL_ATTRIBUTE], 0);
    EXPECT_EQ(x->proc_chance, 30);
    EXPECT_EQ(x->handlers[SKILL_HANDLER_TICK_PROC], (void*)fact_proc_damage);
    EXPECT_EQ(other->proc_chance, 30);
    EXPECT_EQ(other->handlers[SKILL_HANDLER_TICK_PROC], nullptr) << "only class X procs";
}

TEST_F(skill_facts_test, every_reference_type_writes_its_slot)
{
    struct ref_case {
        u32 type;
        u32 slot;
    };
    // Fact type on the left, 1-based attribute slot on the right. The table covers the slots from
    // 1 to 21 except 10.
    const ref_case cases[] = {
        {fake_fact_type_ref(1), 12}, {fake_fact_type_ref(7), 13}, {fake_fact_type_ref(8), 14},
        {fake_fact_type_ref(9), 18}, {fake_fact_type_ref(2), 15}, {fake_fact_type_ref(3), 16},
        {fake_fact_type_ref(4), 19}, {fake_fact_type_ref(16), 17}, {fake_fact_type_ref(5), 20},
        {fake_fact_type_ref(6), 21}, {14, 1}, {17, 2}, {18, 3}, {21, 4}, {10, 5}, {13, 6}, {6, 7}, {5, 8},
        {9, 9}, {1, 11},
    };
    u32 id = BUFF;
    for (const ref_case& c : cases) {
        fake_skill_buff(id, PLAIN_CLASS, 0);
        fake_skill_fact(id, constant_fact(c.type, 7.0f));
        id++;
    }
    content();
    id = BUFF;
    for (const ref_case& c : cases) {
        skill_row* r = row(id++);
        skill_facts_parse(r);
        ASSERT_EQ(r->fact_count, 1u);
        EXPECT_EQ(r->facts[0].slot, c.slot) << "type " << c.type;
        f32 array[ATTRIBUTE_COUNT] = {};
        skill_facts_apply(array, r, target, FACT_MODE_ANY);
        // Slots 20 and 21 combine as percentages of an untouched 1.
        f32 expected = c.slot >= 20 ? 0.07f : 7.0f;
        // Looks at the whole array, so that a fact which also wrote to a second slot would be
        // noticed.
        for (u32 i = 0; i < ATTRIBUTE_COUNT; i++)
            EXPECT_FLOAT_EQ(array[i], i == c.slot - 1 ? expected : 0.0f) << "type " << c.type << " index " << i;
    }
}

TEST_F(skill_facts_test, special_types_set_the_row_flags)
{
    struct special_case {
        u32 ref;
        u32 flag, flag2;
        u32 byte;
    };
    // References 13 and 14 raise a second flag beside the timed one; the other cases name the same
    // flag twice.
    const special_case cases[] = {
        {12, SKILL_FLAG_TIMED_A, SKILL_FLAG_TIMED_A, FACT_SPECIAL_TIMED_A},
        {15, SKILL_FLAG_TIMED_B, SKILL_FLAG_TIMED_B, FACT_SPECIAL_TIMED_B},
        {13, SKILL_FLAG_TIMED_A, SKILL_FLAG_GADGET, FACT_SPECIAL_TIMED_A},
        {14, SKILL_FLAG_TIMED_A, SKILL_FLAG_KILL_BOOKKEEPING, FACT_SPECIAL_TIMED_A},
        {11, SKILL_FLAG_SYNTHETIC_HIT, SKILL_FLAG_SYNTHETIC_HIT, FACT_SPECIAL_SYNTHETIC},
        {10, SKILL_FLAG_STRUCK_BACK, SKILL_FLAG_STRUCK_BACK, FACT_SPECIAL_STRUCK_BACK},
    };
    u32 id = BUFF;
    for (const special_case& c : cases) {
        fake_skill_buff(id, PLAIN_CLASS, 0);
        fake_skill_fact(id++, constant_fact(fake_fact_type_ref(c.ref), 1.0f));
    }
    content();
    id = BUFF;
    for (const special_case& c : cases) {
        skill_row* r = row(id++);
        skill_facts_parse(r);
        u32 set = 0;
        // The flags are 0 or 1, so their sum is the number set, and a flag raised by mistake would
        // make it too high.
        for (u8 f : r->effect_flags)
            set += f;
        EXPECT_EQ(set, c.flag == c.flag2 ? 1u : 2u) << "ref " << c.ref;
        EXPECT_EQ(r->effect_flags[c.flag], 1) << "ref " << c.ref;
        EXPECT_EQ(r->effect_flags[c.flag2], 1) << "ref " << c.ref;
        EXPECT_EQ(r->facts[0].special[c.byte], 1) << "ref " << c.ref;
        EXPECT_EQ(r->facts[0].slot, fake_fact_type_ref(c.ref)) << "the raw type stays in [1]";
    }
}

TEST_F(skill_facts_test, the_facts_stop_at_type_0_and_at_the_stop_bit)
{
    fake_skill_buff(BUFF, PLAIN_CLASS, 0);
    fake_skill_fact(BUFF, constant_fact(14, 3.0f));
    fake_fact stop = constant_fact(14, 4.0f);
    stop.flags = FACT_FLAG_STOP;
    fake_skill_fact(BUFF, stop);
    fake_skill_fact(BUFF, constant_fact(0, 100.0f));
    fake_skill_fact(BUFF, constant_fact(14, 100.0f));
    fake_skill_buff(BUFF + 1, PLAIN_CLASS, 0);
    fake_skill_fact(BUFF + 1, stop);
    fake_skill_fact(BUFF + 1, constant_fact(14, 50.0f));
    skill_row* r = parsed(BUFF);
    // The count covers the four records of the definition, also the ones from type 0 on, which are
    // left zeroed.
    ASSERT_EQ(r->fact_count, 4u);
    EXPECT_EQ(r->facts[1].value, 4.0f);
    fact_modifier zero = {};
    EXPECT_EQ(memcmp(&r->facts[2], &zero, sizeof zero), 0) << "nothing after the fact of type 0";
    f32 array[ATTRIBUTE_COUNT] = {};
    skill_facts_apply(array, r, target, FACT_MODE_ANY);
    // 3 + 4 = 7: the fact with the stop bit is still applied itself. In the second row it comes
    // first, so its 4 counts and the 50 behind it does not.
    EXPECT_EQ(array[0], 7.0f);
    f32 second[ATTRIBUTE_COUNT] = {};
    skill_facts_apply(second, parsed(BUFF + 1), target, FACT_MODE_ANY);
    EXPECT_EQ(second[0], 4.0f) << "the stop bit ends it after it applied";
}

TEST_F(skill_facts_test, two_percent_modifiers_multiply)
{
    fake_skill_buff(BUFF, PLAIN_CLASS, 0);
    fake_skill_fact(BUFF, constant_fact(fake_fact_type_ref(5), 20.0f));
    fake_skill_fact(BUFF, constant_fact(fake_fact_type_ref(5), 50.0f));
    f32 array[ATTRIBUTE_COUNT] = {};
    skill_facts_apply(array, parsed(BUFF), target, FACT_MODE_ANY);
    // Slot 20 is index 19. The array starts at 0, and a plain product would stay 0, so the first
    // percentage is taken as it is and the second multiplied onto it: 0.2 x 0.5 = 0.1.
    EXPECT_FLOAT_EQ(array[19], 0.5f * 0.2f);
}

TEST_F(skill_facts_test, class_filters_of_the_modes)
{
    content();
    const u32 classes[] = {PLAIN_CLASS, FAKE_CLASS_X, FAKE_CLASS_Y};
    for (u32 i = 0; i < 3; i++) {
        fake_skill_buff(BUFF + i, classes[i], 0);
        fake_skill_fact(BUFF + i, constant_fact(14, 1.0f));
    }
    // Each mode takes exactly one of the three classes. FACT_MODE_ANY, in spite of its name, takes
    // the plain class and leaves out X and Y.
    const u64 modes[] = {FACT_MODE_ANY, FACT_MODE_CLASS_X, FACT_MODE_CLASS_Y};
    for (u32 m = 0; m < 3; m++)
        for (u32 i = 0; i < 3; i++) {
            f32 array[ATTRIBUTE_COUNT] = {};
            skill_facts_apply(array, parsed(BUFF + i), target, modes[m]);
            EXPECT_EQ(array[0], m == i ? 1.0f : 0.0f) << "mode " << m << " class " << classes[i];
        }
}

TEST_F(skill_facts_test, ids_beyond_the_tables_disable_a_fact)
{
    fake_skill_buff(BUFF, PLAIN_CLASS, 0);
    fake_fact f = constant_fact(14, 5.0f);
    // TRAIT_COUNT is the first id past the table. The record is reused for the next facts, so the
    // field is set back to 0 and each fact has one unusual id.
    f.source_trait = TRAIT_COUNT;
    fake_skill_fact(BUFF, f);
    f.source_trait = 0;
    f.target_buff = SKILL_ROWS + 5;
    fake_skill_fact(BUFF, f);
    f.target_buff = 0;
    f.requirement_type = 60;
    f.requirement = 736;
    fake_skill_fact(BUFF, f);
    skill_row* r = parsed(BUFF);
    EXPECT_EQ(r->facts[0].slot, 0u);
    // The bad id is cleared along with the slot, so that later code cannot index a table with it.
    EXPECT_EQ(r->facts[0].trait_source, 0u);
    EXPECT_EQ(r->facts[1].slot, 0u);
    EXPECT_EQ(r->facts[1].buff_target, 0u);
    EXPECT_EQ(r->facts[2].slot, 1u);
    EXPECT_EQ(r->facts[2].requirement_type, 60u);
    // The requirement is kept as given and the slot stays 1, so the bounds that disable the first
    // two facts do not apply to this one.
    EXPECT_EQ(r->facts[2].requirement, 736u) << "a skill requirement by its id";
}

TEST_F(skill_facts_test, counts_from_the_game_are_capped)
{
    fake_skill_buff(BUFF, PLAIN_CLASS, 0);
    // The record array and its length are written into the fake definition directly. All 300
    // records really exist and have a valid type, so the cap is the one thing that can make the
    // count smaller.
    u64 effect = fake_skill_effect(BUFF);
    u64 object = fake_take<u64>(effect, 32);
    const u32 many = 300;
    u64 facts = fake_object(many * FACT_RECORD_BYTES);
    for (u32 i = 0; i < many; i++)
        fake_put<u32>(facts + i * FACT_RECORD_BYTES, 0, 14);
    fake_put<u64>(object, 16, facts);
    fake_put<u16>(object, 24, (u16)many);
    skill_row* r = parsed(BUFF);
    EXPECT_EQ(r->fact_count, (u32)GAME_FACTS_MAX);
}

TEST_F(skill_facts_test, stat_pairs_outside_1_to_21_are_skipped)
{
    fake_skill_buff(BUFF, PLAIN_CLASS, 0);
    fake_skill_fact(BUFF, constant_fact(14, 2.0f));
    content();
    // Pairs of attribute id and amount. Because the array is passed from guarded + 1, attribute n
    // is found at guarded[n], and the ids 0 and 22 have no valid place.
    u64 stats = fake_stat_set({{0, 9}, {22, 9}, {1, 10.4f}, {21, 3}, {7, 2.5f}}, BUFF);
    f32 guarded[ATTRIBUTE_COUNT + 2] = {};
    attr_add_scaled(guarded + 1, 2.0f, stats);
    EXPECT_EQ(guarded[0], 0.0f);
    EXPECT_EQ(guarded[ATTRIBUTE_COUNT + 1], 0.0f);
    // The scale is for the pairs only: 2 x 10.4 = 20.8 is rounded to 21, and the fact's 2 is added
    // unscaled.
    EXPECT_EQ(guarded[1], 21.0f + 2.0f) << "round(2 x 10.4) and the skill's fact";
    EXPECT_EQ(guarded[21], 6.0f);
    EXPECT_EQ(guarded[7], 5.0f);
}

TEST_F(skill_facts_test, conversions_read_the_base_and_skip_what_does_not_apply)
{
    fake_skill(BUFF);
    fake_skill_conversion(BUFF, {3, 5, 20.0f, 0});
    fake_skill_conversion(BUFF, {3, 6, 20.0f, 8});       // WvW only
    fake_skill_conversion(BUFF, {3, 7, 20.0f, 0, 15});   // not a conversion record
    fake_skill_conversion(BUFF, {0, 8, 20.0f, 0});
    fake_skill_conversion(BUFF, {3, 22, 20.0f, 0});
    fake_skill_conversion(BUFF, {1, 9, 10.0f, 2});       // PvE
    u64 effect = fake_skill_effect(BUFF);
    f32 base[ATTRIBUTE_COUNT] = {};
    // 20 % of 1234 is 246.8, rounded to 247 for attribute 5. 10 % of 1005 is 100.5, rounded up to
    // 101 for attribute 9. The amounts are read from base and written to another array, so one
    // conversion does not feed the next.
    base[2] = 1234.0f;
    base[0] = 1005.0f;
    // One cell longer than needed: the record with target attribute 22 must not reach past the
    // attributes.
    f32 array[ATTRIBUTE_COUNT + 1] = {};
    skill_facts_apply_conversions(array, game_read_ptr32_8_16(effect), game_read_u32_32_8_24(effect), base);
    EXPECT_EQ(array[4], 247.0f);
    EXPECT_EQ(array[5], 0.0f);
    EXPECT_EQ(array[6], 0.0f);
    EXPECT_EQ(array[7], 0.0f);
    EXPECT_EQ(array[8], 101.0f);
    EXPECT_EQ(array[ATTRIBUTE_COUNT], 0.0f);
    // The size of a record is the step from one to the next. When it reads as 0, the conversions
    // have to be left out altogether.
    fake_address(GAME_ADDR_FACT_RECORD_SIZE, 0);
    f32 none[ATTRIBUTE_COUNT] = {};
    skill_facts_apply_conversions(none, game_read_ptr32_8_16(effect), game_read_u32_32_8_24(effect), base);
    EXPECT_EQ(none[4], 0.0f) << "without the record size nothing is read";
}

TEST_F(skill_facts_test, a_missing_definition_leaves_the_row_unparsed_until_it_exists)
{
    skill_row* r = row(BUFF);
    skill_facts_parse(r);
    EXPECT_FALSE(skill_facts_ready(r));
    // The failed try must not mark the row as parsed, or the definition that appears later would
    // never be read.
    EXPECT_EQ(r->facts_parsed, FACTS_UNPARSED);
    fake_skill_buff(BUFF, PLAIN_CLASS, 0);
    fake_skill_fact(BUFF, constant_fact(14, 1.0f));
    skill_facts_parse(r);
    EXPECT_TRUE(skill_facts_ready(r));
    EXPECT_EQ(r->fact_count, 1u);
}

// ---- the parse from many threads ------------------------------------------------------

#define RACE_ROWS 200
#define RACE_FIRST 20000
#define RACE_THREADS 8

// Counts how often a row's definition was asked for. It is atomic because the threads may raise it
// at the same time.
std::atomic<u32> lookups[RACE_ROWS];
u64 race_definitions[RACE_ROWS];

// Takes the place of the game's content lookup. It is installed by address and can capture
// nothing, so it works on the two global arrays; other types and ids get 0.
u64 counting_content_def(u64, u64 type, u64 id, u64)
{
    if (type != CONTENT_TYPE_SKILL || id < RACE_FIRST || id >= RACE_FIRST + RACE_ROWS)
        return 0;
    lookups[id - RACE_FIRST]++;
    return race_definitions[id - RACE_FIRST];
}

TEST_F(skill_facts_test, eight_threads_parse_each_row_once_and_never_see_a_count_without_its_array)
{
    for (u32 i = 0; i < RACE_ROWS; i++) {
        u32 id = RACE_FIRST + i;
        fake_skill_buff(id, PLAIN_CLASS, 0);
        // 1 to 5 constant facts and one traited record, 2 + i % 5 in all. The count changes from
        // row to row, so a count taken from a neighbouring row would be noticed.
        for (u32 k = 0; k < 1 + i % 5; k++)
            fake_skill_fact(id, constant_fact(14, 1.0f));
        fake_skill_traited(id, L"Proc Chance", 10);
        // The definitions are looked up beforehand, while the ordinary fake is still in place, and
        // the threads only read them.
        race_definitions[i] = fake_skill(id);
        lookups[i] = 0;
    }
    content();
    fake_function(GAME_ADDR_CONTENT_DEF, (const void*)counting_content_def);
    std::atomic<u32> ready{0};
    std::atomic<u32> torn{0}, wrong{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < RACE_THREADS; t++)
        threads.emplace_back([&] {
            ready++;
            // Holds the threads until all eight are running, so that they meet on the same rows
            // and do not work one after another.
            while (ready.load() < RACE_THREADS) {
            }
            for (u32 i = 0; i < RACE_ROWS; i++) {
                skill_row* r = &rows[RACE_FIRST + i];
                skill_facts_parse(r);
                // The row has to be ready when the parse returns, also for a thread that came
                // while another was still parsing it.
                if (!skill_facts_ready(r)) {
                    wrong++;
                    continue;
                }
                // A thread that sees the count must also see the array it belongs to, so the array
                // has to be in place before the count.
                if (r->fact_count && !r->facts)
                    torn++;
                if (r->fact_count != 2 + i % 5)
                    wrong++;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(wrong.load(), 0u);
    // One lookup per row shows that a single thread did the parse and the other seven took over
    // its result.
    for (u32 i = 0; i < RACE_ROWS; i++)
        EXPECT_EQ(lookups[i].load(), 1u) << "row " << RACE_FIRST + i;
}

} // namespace
