/*
 * Dresses one player in fake gear and traits and checks what reaches the attribute sheet. Gear
 * takes two calls in a fixed order, gear_slot_factors and then gear_stats_read, which read_gear()
 * wraps; traits go through build_read. The reads also leave state on the agent: slot factors, item
 * type flags, trait bits and the elite. The identity sums are a separate path that adds up ids, so
 * that a swapped item or trait shows as a different number.
 */
#include "stats/equipment.h"
#include "runtime/memory.h"
#include "stats/agent_stats.h"
#include "stats/attribute_world.h"

#include <set>

using namespace attribute_test;

namespace {

#define SELECTOR_FIELD (FAKE_R61 + 24)
#define FACT_SKILL 6100

// The type decides which index the value is added to: in these tests 14 goes to index 0, 18 to 2
// and 1 to 10.
fake_fact constant_fact(u32 type, f32 value)
{
    fake_fact f;
    f.type = type;
    f.kind = FAKE_KIND_CONSTANT;
    f.value = value;
    return f;
}

struct equipment_test : attribute_world {
    fake_agent* f = nullptr;
    agent* a = nullptr;
    void SetUp() override
    {
        attribute_world::SetUp();
        a = add(300, AGENT_KIND_PLAYER, &f);
        a->trait_bits = g_combat.trait_count;
        // The + 1 covers a partial last byte: 17 bits need 17 / 8 + 1 = 3 bytes. Without this
        // bitset build_identity_sum gives 0.
        a->traits = (u8*)mem_alloc(a->trait_bits / 8 + 1);
    }
    std::vector<f32> read_gear()
    {
        std::vector<f32> sheet(ATTRIBUTE_COUNT, 0.0f);
        u64 gear = fake_gear(f);
        gear_slot_factors(gear, a);
        gear_stats_read(gear, a, sheet.data());
        return sheet;
    }
};

// Weapon slot k (14 to 19) holds an item of factor k whose only pair adds 1
// to index k - 14: a slot that was read shows k there.
struct weapon_case {
    const char* what;
    u16 selector;
    u8 set;
    std::set<u32> empty;
    std::vector<std::pair<u32, u16>> types; // slot, item type
    std::set<u32> read;
};

TEST_F(equipment_test, active_weapons_and_the_other_sets_hands)
{
    // Selector 1 reads slot 14 or 15 for sets 0 and 1; the other selectors read 16 and 17 for set
    // 4, 18 and 19 for set 5. An empty hand borrows the same hand of the other set, unless a
    // blocking type (1, 2, 3, 6 or 12 here) is in the remaining own hand or in the other set's
    // main hand: with 17 empty, slot 19 is read, but not if 18 is of type 2.
    const weapon_case cases[] = {
        {"selector 1, set 0", 1, 0, {}, {}, {14}},
        {"selector 1, set 1", 1, 1, {}, {}, {15}},
        {"selector 1, set 4", 1, 4, {}, {}, {}},
        {"selector 1, set 5", 1, 5, {}, {}, {}},
        {"selector 3, set 0", 3, 0, {}, {}, {}},
        {"selector 3, set 1", 3, 1, {}, {}, {}},
        {"selector 3, set 4", 3, 4, {}, {}, {16, 17}},
        {"selector 3, set 5", 3, 5, {}, {}, {18, 19}},
        {"set 4, no off hand", 3, 4, {17}, {}, {16, 19}},
        {"set 4, no off hand, second main hand of type 2", 3, 4, {17}, {{18, 2}}, {16}},
        {"set 4, no off hand, own main hand of type 1", 3, 4, {17}, {{16, 1}}, {16}},
        {"set 4, no main hand", 3, 4, {16}, {}, {17, 18}},
        {"set 4, no main hand, own off hand of type 12", 3, 4, {16}, {{17, 12}}, {17}},
        {"set 4, empty hands", 3, 4, {16, 17}, {}, {18, 19}},
        {"set 5, no off hand", 3, 5, {19}, {}, {18, 17}},
        {"set 5, no main hand", 3, 5, {18}, {}, {19, 16}},
        {"set 5, no main hand, first main hand of type 3", 3, 5, {18}, {{16, 3}}, {19}},
        {"set 5, no main hand, off hand of type 6", 3, 5, {18}, {{19, 6}}, {19}},
        {"selector 0 counts as any other", 0, 4, {}, {}, {16, 17}},
    };
    for (const weapon_case& c : cases) {
        fake_gear_selector(f, c.selector);
        a->set_byte = c.set;
        for (u32 k = 14; k <= 19; k++) {
            u16 type = 7;
            for (auto& t : c.types)
                if (t.first == k)
                    type = t.second;
            // Pair ids start at 1, so id k - 13 lands on index k - 14. Slot 16 uses id 3, index 2,
            // and shows 1 x 16.
            u64 item = c.empty.count(k) ? 0
                                         : fake_item({k, (f32)k, type, fake_stat_set({{k - 13, 1.0f}})}, true);
            fake_gear_put(f, fake_gear_slot(k), item);
        }
        std::vector<f32> sheet = read_gear();
        for (u32 k = 14; k <= 19; k++) {
            EXPECT_EQ(sheet[k - 14], c.read.count(k) ? (f32)k : 0.0f) << c.what << ": slot " << k;
            EXPECT_EQ(a->gear_factors[k - 1], c.empty.count(k) ? 0.0f : (f32)k) << c.what << ": factor " << k;
        }
        // Counts distinct types, so two hands of type 7 give 1. Some cases that read nothing
        // follow one that set a flag and expect 0, so flags must not carry over.
        u32 flags = agent_gear_flags_count(a);
        std::set<u16> types_read;
        for (u32 k : c.read) {
            u16 type = 7;
            for (auto& t : c.types)
                if (t.first == k)
                    type = t.second;
            types_read.insert(type);
            EXPECT_EQ(a->gear_flags[type], 1) << c.what << ": flag of slot " << k;
        }
        EXPECT_EQ(flags, (u32)types_read.size()) << c.what;
    }
}

TEST_F(equipment_test, a_weapon_of_a_type_in_the_set_adds_its_second_upgrade)
{
    fake_skill_buff(FACT_SKILL, 0, 0);
    fake_skill_fact(FACT_SKILL, constant_fact(14, 9.0f));
    content();
    fake_gear_selector(f, 3);
    a->set_byte = 4;
    // Type 2 lets the second upgrade's fact through, 9 on index 0; type 5 does not. The item has
    // no pairs itself, so index 2 could only be filled by the upgrade's pair with id 3.
    for (u16 type : {2, 5}) {
        u64 second = fake_upgrade(900, 0, {}, fake_stat_set({{3, 500}}, FACT_SKILL));
        fake_item_spec spec{20, 1.0f, type};
        spec.upgrade2 = second;
        fake_gear_put(f, fake_gear_slot(16), fake_item(spec, true));
        std::vector<f32> sheet = read_gear();
        EXPECT_EQ(sheet[0], type == 2 ? 9.0f : 0.0f) << "type " << type;
        EXPECT_EQ(sheet[2], 0.0f) << "an upgrade's own pairs count 0";
    }
}

TEST_F(equipment_test, shared_upgrades_count_towards_their_tiers_once_each)
{
    // Tier k adds 1 to index k.
    std::vector<u32> tier_skills;
    for (u32 k = 0; k < 6; k++) {
        fake_skill_buff(FACT_SKILL + k, 0, 0);
        fake_skill_fact(FACT_SKILL + k, constant_fact(k == 0 ? 14 : k == 1 ? 16 : k == 2 ? 18 : k == 3 ? 20 : k == 4 ? 10 : 12, 1.0f));
        tier_skills.push_back(FACT_SKILL + k);
    }
    fake_skill_buff(FACT_SKILL + 10, 0, 0);
    fake_skill_fact(FACT_SKILL + 10, constant_fact(1, 5.0f)); // index 10: the upgrade's own facts
    content();
    // The slots share one definition, and its count unlocks the tiers: two counting slots give
    // tiers 0 and 1, once each rather than once per slot. The upgrade's own fact has no such
    // limit: 3 x 5 = 15.
    u64 upgrade = fake_upgrade(4242, 6, tier_skills, fake_stat_set({}, FACT_SKILL + 10));
    fake_item_spec spec{30, 1.0f, 0};
    spec.upgrade = upgrade;
    fake_gear_put(f, fake_gear_slot(3), fake_item(spec, false)); // counts tiers
    fake_gear_put(f, fake_gear_slot(4), fake_item(spec, false)); // counts tiers
    fake_gear_put(f, fake_gear_slot(2), fake_item(spec, false)); // does not
    std::vector<f32> sheet = read_gear();
    EXPECT_EQ(sheet[0], 1.0f) << "tier 0";
    EXPECT_EQ(sheet[1], 1.0f) << "tier 1: two slots, two tiers";
    EXPECT_EQ(sheet[2], 0.0f) << "tier 2 needs a third tier slot";
    EXPECT_EQ(sheet[10], 15.0f) << "each of the three upgrades adds its own facts";
}

TEST_F(equipment_test, identity_sums_follow_items_upgrades_and_traits_and_wrap)
{
    u64 gear = fake_gear(f);
    fake_item_spec first{0xFFFFFFF0u, 1.0f, 0};
    fake_gear_put(f, fake_gear_slot(1), fake_item(first, false));
    fake_gear_put(f, 624, fake_item({0x20, 1.0f, 0}, false));
    EXPECT_EQ(gear_identity_sum(gear), 0x10u) << "wrapping";
    fake_item_spec with_upgrade{0x20, 1.0f, 0};
    with_upgrade.upgrade = fake_upgrade(7, 0, {});
    fake_gear_put(f, 624, fake_item(with_upgrade, false));
    EXPECT_EQ(gear_identity_sum(gear), 0x17u) << "the upgrade's definition counts";
    fake_item_spec weapon{100, 1.0f, 2};
    weapon.upgrade = fake_upgrade(1, 0, {});
    weapon.upgrade2 = fake_upgrade(2, 0, {});
    fake_gear_put(f, fake_gear_slot(19), fake_item(weapon, true));
    // Item 100 with upgrades 1 and 2 adds 103. The item that replaces it has no upgrades, so its
    // share falls to 101.
    EXPECT_EQ(gear_identity_sum(gear), 0x17u + 103u);
    fake_gear_put(f, fake_gear_slot(19), fake_item({101, 1.0f, 2}, true));
    EXPECT_EQ(gear_identity_sum(gear), 0x17u + 101u) << "a swapped item";
    EXPECT_EQ(gear_identity_sum(0), 0u);

    u64 build = fake_build(f);
    fake_build_single(f, 4, fake_trait(10, 0));
    fake_build_elite(f, 55);
    EXPECT_EQ(build_identity_sum(build, a), 10u + 55u);
    fake_build_extra(f, true);
    EXPECT_EQ(build_identity_sum(build, a), 66u);
    fake_build_single(f, 4, fake_trait(12, 0));
    EXPECT_EQ(build_identity_sum(build, a), 68u) << "a swapped trait";
    // Set aside and put back, so the bitset allocated in SetUp is not lost.
    u8* traits = a->traits;
    a->traits = nullptr;
    EXPECT_EQ(build_identity_sum(build, a), 0u) << "no trait bitset";
    a->traits = traits;
}

TEST_F(equipment_test, conversions_run_before_facts_and_the_first_elite_is_kept)
{
    fake_skill_buff(FACT_SKILL, 0, 0);
    fake_skill_fact(FACT_SKILL, constant_fact(18, 100.0f)); // index 2
    fake_skill(FACT_SKILL + 1);
    // Adds 50 % of id 3, index 2, to id 5, index 4: 1000 x 0.5 = 500. Had the fact's 100 been
    // added first, it would be 550.
    fake_skill_conversion(FACT_SKILL + 1, {3, 5, 50.0f, 0});
    content();
    fake_build_single(f, 0, fake_trait(20, FACT_SKILL));
    fake_build_list_add(f, 2, fake_trait(21, FACT_SKILL + 1));
    fake_build_elite(f, 44);
    f32 sheet[ATTRIBUTE_COUNT] = {};
    sheet[2] = 1000.0f;
    EXPECT_EQ(build_read(fake_build(f), a, sheet), 0u);
    EXPECT_EQ(sheet[2], 1100.0f);
    EXPECT_EQ(sheet[4], 500.0f) << "the conversion saw the base before the facts";
    EXPECT_EQ(a->elite, 44);
    EXPECT_EQ(a->stats.u[STAT_FIELD_ELITE], 44u);
    // A second read with another elite: a->elite follows the current build, while the stats field
    // keeps the value it already has.
    fake_build_elite(f, 45);
    f32 again[ATTRIBUTE_COUNT] = {};
    build_read(fake_build(f), a, again);
    EXPECT_EQ(a->elite, 45);
    EXPECT_EQ(a->stats.u[STAT_FIELD_ELITE], 44u) << "the first one seen is kept";
    EXPECT_TRUE(agent_has_trait(a, 20));
    EXPECT_TRUE(agent_has_trait(a, 21));
    EXPECT_EQ(rows[FACT_SKILL].trait_skill, 1);
    EXPECT_EQ(rows[FACT_SKILL + 1].trait_skill, 1);
}

} // namespace
