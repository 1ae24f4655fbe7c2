// What the attribute model reads of the stand-in's world: skill content
// with effect data, facts and traited facts, the reference skills of the
// content tables, species with their coefficient tables, items with stat
// sets and tiered upgrades in the character's gear object, and the player's
// build object with its traits and elite. The objects lie where the
// system's readers look, as the fake world of the tests lays them out, so a
// script's statements give the same sheets in both.
#include "standin/world/world.h"

#include <cwchar>
#include <deque>
#include <map>

namespace {

#define SKILL_DEF_BYTES 256
#define EFFECT_DATA_BYTES 512
#define FACT_BYTES 72
#define FACTS_MAX 32
#define TRAITED_BYTES 64
#define TRAITED_MAX 16
// Effect data: +8 stacking value, +12 stacking kind code, +20 category,
// +24 class, +32 the facts object (+16 facts, +24 their count, +32 the
// traited object: +8 its records, +16 their count).
#define EFFECT_STACKS_FIELD 8
#define EFFECT_CODE_FIELD 12
#define EFFECT_CATEGORY_FIELD 20
#define EFFECT_CLASS_FIELD 24
#define EFFECT_FACTS_FIELD 32
#define EFFECT_REQUIREMENT_HOLDER_FIELD 168
#define FACTS_ARRAY_FIELD 16
#define FACTS_COUNT_FIELD 24
#define FACTS_TRAITED_FIELD 32
#define TRAITED_ARRAY_FIELD 8
#define TRAITED_COUNT_FIELD 16
#define TRAITED_VALUE_FIELD 24
#define DEF_ID_FIELD 40
// Items: the definition at +64 (its type code at +44, the sub-object at +48
// with the type at +12, the per-item factor at +120); stat sets: pairs at
// +48, count at +56, the skill of their facts at +64.
#define ITEM_BYTES 256
#define ITEM_DEFINITION_FIELD 64
#define ITEM_TYPE_CODE_FIELD 44
#define ITEM_SUB_FIELD 48
#define ITEM_SUB_TYPE_FIELD 12
#define ITEM_FACTOR_FIELD 120
#define ITEM_STATS_FIELD 160
#define WEAPON_STATS_FIELD 168
#define ITEM_UPGRADE_FIELD 192
#define WEAPON_UPGRADE_FIELD 200
#define STAT_SET_PAIRS_FIELD 48
#define STAT_SET_COUNT_FIELD 56
#define STAT_SET_SKILL_FIELD 64
#define UPGRADE_DEFINITION_FIELD 168
#define UPGRADE_STATS_FIELD 184
#define UPGRADE_TIER_COUNT_FIELD 56
#define UPGRADE_TIERS_FIELD 64
#define UPGRADE_TIER_BYTES 16
// The first item-type content reference (an entry of type 32 whose +44 is
// the code item definitions carry).
#define ITEM_TYPE_REF_ENTRY 46762
#define ITEM_TYPE_REF_CONTENT 32
#define ITEM_TYPE_CODE 500
// The gear object and its slots.
#define GEAR_BYTES 1024
// Builds: the nine single entries, the three lists (+104 their array, +112
// the count), the elite in the third list (+40 id, +56 present). The player
// keeps its build at +900, answered by its build slot.
#define BUILD_BYTES 256
#define BUILD_LIST_FIRST 88
#define BUILD_LIST_BYTES 128
#define BUILD_LIST_ARRAY_FIELD 104
#define BUILD_LIST_COUNT_FIELD 112
#define BUILD_LIST_ROOM 64
#define BUILD_ELITE_FIELD 40
#define BUILD_ELITE_PRESENT_FIELD 56
#define PLAYER_BUILD_FIELD 900
#define TRAIT_SKILL_FIELD 64
// Species: the coefficient table at +80, the second one at +40 of +72.
#define SPECIES_TABLE_FIELD 80
#define SPECIES_SECOND_FIELD 72
#define SPECIES_SECOND_TABLE_FIELD 40
// The values object: the level's presence words and the own and effective
// level.
#define VALUES_LEVEL_SET_FIELD 172
#define VALUES_LEVEL_FIELD 512
#define VALUES_EFFECTIVE_SET_FIELD 224
#define VALUES_EFFECTIVE_FIELD 564
#define FILLER_FACT_TYPE 99

struct skill_content {
    u64 definition, effect, facts_object, facts, traited_object, traited;
    u32 fact_count, traited_count;
};
std::map<u32, skill_content> skills;
std::map<u32, u64> species_defs;

struct build_objects {
    u64 gear = 0;
    u64 build = 0;
    u64 lists[3] = {};
};
std::map<world_agent*, build_objects> builds;

u64 wide_text(const std::wstring& text)
{
    u64 at = world_object((u32)(2 * (text.size() + 1)));
    for (size_t i = 0; i < text.size(); i++)
        world_put<u16>(at, 2 * (i64)i, (u16)text[i]);
    return at;
}

skill_content* content_of(u32 id)
{
    auto found = skills.find(id);
    if (found != skills.end())
        return &found->second;
    skill_content s = {};
    s.definition = world_object(SKILL_DEF_BYTES);
    s.effect = world_object(EFFECT_DATA_BYTES);
    s.facts_object = world_object(64);
    s.facts = world_object(FACTS_MAX * FACT_BYTES);
    s.traited_object = world_object(32);
    s.traited = world_object(TRAITED_MAX * TRAITED_BYTES);
    world_put<u32>(s.definition, FAKE_SKILL_DEF_ID_FIELD, id);
    world_put<u64>(s.definition, FAKE_SKILL_DEF_EFFECT_FIELD, s.effect);
    world_put<u64>(s.effect, EFFECT_FACTS_FIELD, s.facts_object);
    world_put<u64>(s.facts_object, FACTS_ARRAY_FIELD, s.facts);
    world_put<u64>(s.facts_object, FACTS_TRAITED_FIELD, s.traited_object);
    world_put<u64>(s.traited_object, TRAITED_ARRAY_FIELD, s.traited);
    world_content(id, WORLD_CONTENT_SKILL, s.definition);
    return &skills.emplace(id, s).first->second;
}

void effect_field_ensure(u32 skill, u32 field, u32 value)
{
    u64 effect = content_of(skill)->effect;
    if (!world_take<u32>(effect, field))
        world_put<u32>(effect, field, value);
}

// Makes sure the skill has a fact at index, with filler facts before it;
// an existing fact keeps its type and gets the kind when it has none.
void fact_ensure(u32 skill, u32 index, u32 type, u32 kind)
{
    skill_content* s = content_of(skill);
    while (s->fact_count < index)
        world_skill_fact(skill, FILLER_FACT_TYPE, 0, 0, 0, 0, 0, 0);
    if (s->fact_count == index) {
        world_skill_fact(skill, type ? type : FILLER_FACT_TYPE, kind, 0, 0, 0, 0, 0);
        return;
    }
    u64 r = s->facts + (u64)index * FACT_BYTES;
    if (kind && !world_take<u32>(r, 4))
        world_put<u32>(r, 4, kind);
}

build_objects* objects_of(world_agent* a)
{
    return &builds[a];
}

u64 build_of(world_agent* a)
{
    build_objects* b = objects_of(a);
    if (!b->build) {
        b->build = world_object(BUILD_BYTES);
        for (u32 i = 0; i < 3; i++) {
            b->lists[i] = world_object(BUILD_LIST_BYTES);
            world_put<u64>(b->lists[i], BUILD_LIST_ARRAY_FIELD, world_object(BUILD_LIST_ROOM * 8));
            world_put<u64>(b->build, BUILD_LIST_FIRST + 8 * i, b->lists[i]);
        }
        world_put<u64>(a->player, PLAYER_BUILD_FIELD, b->build);
    }
    return b->build;
}

u64 gear_of(world_agent* a)
{
    build_objects* b = objects_of(a);
    if (!b->gear) {
        b->gear = world_object(GEAR_BYTES);
        world_put<u64>(a->character, FAKE_R63_GEAR, b->gear);
    }
    return b->gear;
}

} // namespace

u64 world_skill(u32 id)
{
    return content_of(id)->definition;
}

void world_skill_buff(u32 id, u32 buff_class)
{
    skill_content* s = content_of(id);
    world_put<u16>(s->definition, FAKE_SKILL_DEF_FLAGS_FIELD, 1);
    world_put<u32>(s->effect, EFFECT_CLASS_FIELD, buff_class);
    // No stack limit of its own: the limit of its stacking kind holds, as
    // for the game's boons and conditions (Might's five stacks from one
    // player are no overstack).
    world_put<u32>(s->effect, EFFECT_STACKS_FIELD, 0);
}

void world_skill_fact(u32 id, u32 type, u32 kind, f32 value, f32 per_level, f32 attribute, u32 mode, u32 flags)
{
    skill_content* s = content_of(id);
    if (s->fact_count >= FACTS_MAX)
        return;
    u64 r = s->facts + (u64)s->fact_count * FACT_BYTES;
    world_put<u32>(r, 0, type);
    world_put<u32>(r, 4, kind);
    world_put<f32>(r, 8, value);
    world_put<f32>(r, 12, per_level);
    world_put<f32>(r, 16, attribute);
    world_put<u32>(r, 20, mode);
    world_put<u32>(r, 40, flags);
    s->fact_count++;
    world_put<u16>(s->facts_object, FACTS_COUNT_FIELD, (u16)s->fact_count);
}

void world_skill_traited(u32 id, const std::wstring& name, f32 value)
{
    skill_content* s = content_of(id);
    if (s->traited_count >= TRAITED_MAX)
        return;
    u64 r = s->traited + (u64)s->traited_count * TRAITED_BYTES;
    world_put<u64>(r, 0, wide_text(name));
    // The game keeps a health threshold as a percentage in f32, every other
    // traited value as a whole number.
    if (name.find(L"Health Percent") != std::wstring::npos)
        world_put<f32>(r, TRAITED_VALUE_FIELD, value);
    else
        world_put<u16>(r, TRAITED_VALUE_FIELD, (u16)value);
    s->traited_count++;
    world_put<u16>(s->traited_object, TRAITED_COUNT_FIELD, (u16)s->traited_count);
}

void world_references()
{
    struct fact_need {
        u32 skill, index, type, kind;
    };
    const fact_need needs[] = {
        {20612, 0, FAKE_FACT_TYPE_REF_N(1), 0},  {45744, 0, FAKE_FACT_TYPE_REF_N(2), 0},
        {45744, 1, FAKE_FACT_TYPE_REF_N(3), 0},  {45744, 2, FAKE_FACT_TYPE_REF_N(4), 0},
        {32134, 0, FAKE_FACT_TYPE_REF_N(5), 0},  {32134, 1, FAKE_FACT_TYPE_REF_N(6), 0},
        {34659, 0, FAKE_FACT_TYPE_REF_N(7), 0},  {34659, 1, FAKE_FACT_TYPE_REF_N(8), 0},
        {34659, 2, FAKE_FACT_TYPE_REF_N(9), 0},  {16120, 0, FAKE_FACT_TYPE_REF_N(10), 0},
        {28450, 1, FAKE_FACT_TYPE_REF_N(11), 0}, {736, 0, FAKE_FACT_TYPE_REF_N(12), 0},
        {20197, 1, FAKE_FACT_TYPE_REF_N(13), 0}, {19426, 1, FAKE_FACT_TYPE_REF_N(14), 0},
        {786, 0, FAKE_FACT_TYPE_REF_N(15), 0},   {26766, 0, FAKE_FACT_TYPE_REF_N(16), 0},
        {2492, 0, 0, FAKE_KIND_LEVEL},           {723, 0, 0, FAKE_KIND_LINEAR},
        {35149, 0, 0, FAKE_KIND_QUADRATIC},      {69, 0, 0, FAKE_KIND_CONSTANT},
        {751, 0, 0, FAKE_KIND_LEVEL_751},        {9148, 0, 0, FAKE_KIND_LEVEL_ATTR},
        {35149, 1, 0, FAKE_KIND_LEVEL_SQ_ATTR},  {WORLD_FACT_SKILL, 0, 0, 0},
    };
    for (const fact_need& n : needs)
        fact_ensure(n.skill, n.index, n.type, n.kind);
    const u32 category_skills[] = {762, 52329, 27737, 31413, 833, 872, 791, 27705, 72113, 72110, 72118};
    for (u32 i = 0; i < sizeof category_skills / sizeof category_skills[0]; i++)
        effect_field_ensure(category_skills[i], EFFECT_CATEGORY_FIELD, WORLD_CATEGORY_REF + i + 1);
    const u32 code_skills[] = {38134, 725, 718, 740, 1122};
    const u32 codes[] = {WORLD_EXCLUDED_STACKING, 41, 42, 43, 44};
    for (u32 i = 0; i < 5; i++)
        effect_field_ensure(code_skills[i], EFFECT_CODE_FIELD, codes[i]);
    const u32 class_skills[] = {740, 762, 736, 46587, 46668};
    const u32 classes[] = {FAKE_CLASS_BOON, FAKE_CLASS_762, FAKE_CLASS_CONDITION, FAKE_CLASS_X, FAKE_CLASS_Y};
    for (u32 i = 0; i < 5; i++)
        effect_field_ensure(class_skills[i], EFFECT_CLASS_FIELD, classes[i]);
    // The requirement base: index 100 of the array behind skill 1001's data.
    u64 holder = world_object(16), inner = world_object(16), array = world_object(101 * 4);
    world_put<u64>(content_of(1001)->effect, EFFECT_REQUIREMENT_HOLDER_FIELD, holder);
    world_put<u64>(holder, 8, inner);
    world_put<u64>(inner, 8, array);
    world_put<u32>(array, 400, FAKE_REQUIREMENT_BASE);
    // The item-type reference the item definitions carry.
    u64 entry = world_object(64);
    world_put<u16>(entry, ITEM_TYPE_CODE_FIELD, ITEM_TYPE_CODE);
    world_content(ITEM_TYPE_REF_ENTRY, ITEM_TYPE_REF_CONTENT, entry);
}

u64 world_species(u32 id, const f32* c, const f32* m)
{
    u64& definition = species_defs[id];
    if (!definition) {
        definition = world_object(FAKE_SPECIES_DEF_BYTES);
        world_content(id, WORLD_CONTENT_SPECIES, definition);
    }
    if (c) {
        u64 table = world_object(6 * sizeof(f32));
        memcpy((void*)table, c, 6 * sizeof(f32));
        world_put<u64>(definition, SPECIES_TABLE_FIELD, table);
    }
    if (m) {
        u64 sub = world_object(64), table = world_object(6 * sizeof(f32));
        memcpy((void*)table, m, 6 * sizeof(f32));
        world_put<u64>(sub, SPECIES_SECOND_TABLE_FIELD, table);
        world_put<u64>(definition, SPECIES_SECOND_FIELD, sub);
    }
    return definition;
}

void world_agent_level(world_agent* a, u16 level)
{
    world_put<u16>(a->values, VALUES_LEVEL_SET_FIELD, 1);
    world_put<u16>(a->values, VALUES_LEVEL_FIELD, level);
    world_put<u16>(a->values, VALUES_EFFECTIVE_SET_FIELD, 1);
    world_put<u16>(a->values, VALUES_EFFECTIVE_FIELD, level);
}

u64 world_stat_set(const std::vector<std::pair<u32, f32>>& pairs, u32 skill)
{
    u64 set = world_object(128);
    u64 array = world_object((u32)(pairs.size() * 8 + 8));
    for (size_t i = 0; i < pairs.size(); i++) {
        world_put<u32>(array + 8 * i, 0, pairs[i].first);
        world_put<f32>(array + 8 * i, 4, pairs[i].second);
    }
    world_put<u64>(set, STAT_SET_PAIRS_FIELD, array);
    world_put<u32>(set, STAT_SET_COUNT_FIELD, (u32)pairs.size());
    if (skill)
        world_put<u64>(set, STAT_SET_SKILL_FIELD, world_skill(skill));
    return set;
}

u64 world_upgrade(u32 id, u16 tier_count, const std::vector<u32>& tier_skills, u64 stats)
{
    u64 upgrade = world_object(256);
    u64 d = world_object((u32)(UPGRADE_TIERS_FIELD + UPGRADE_TIER_BYTES * (tier_skills.size() + 1)));
    world_put<u32>(d, DEF_ID_FIELD, id);
    world_put<u16>(d, UPGRADE_TIER_COUNT_FIELD, tier_count);
    for (size_t k = 0; k < tier_skills.size(); k++)
        if (tier_skills[k])
            world_put<u64>(d, UPGRADE_TIERS_FIELD + UPGRADE_TIER_BYTES * (i64)k, world_skill(tier_skills[k]));
    world_put<u64>(upgrade, UPGRADE_DEFINITION_FIELD, d);
    world_put<u64>(upgrade, UPGRADE_STATS_FIELD, stats);
    return upgrade;
}

void world_gear_put(world_agent* a, u32 slot, u32 item_id, u16 type, f32 factor, u64 stats, u64 upgrade)
{
    u64 d = world_object(128), sub = world_object(32);
    world_put<u32>(d, DEF_ID_FIELD, item_id);
    world_put<u16>(d, ITEM_TYPE_CODE_FIELD, ITEM_TYPE_CODE);
    world_put<u64>(d, ITEM_SUB_FIELD, sub);
    world_put<u16>(sub, ITEM_SUB_TYPE_FIELD, type);
    world_put<f32>(d, ITEM_FACTOR_FIELD, factor);
    u64 item = world_object(ITEM_BYTES);
    world_put<u64>(item, ITEM_DEFINITION_FIELD, d);
    bool weapon = slot >= SCENARIO_WEAPON_SLOT_FIRST;
    world_put<u64>(item, weapon ? WEAPON_STATS_FIELD : ITEM_STATS_FIELD, stats);
    world_put<u64>(item, weapon ? WEAPON_UPGRADE_FIELD : ITEM_UPGRADE_FIELD, upgrade);
    // Factors 1 to 8 lie at 352, 9 to 15 at 504, 16 to 19 at 584.
    u32 offset = slot <= 8 ? 352 + 8 * (slot - 1) : slot <= 15 ? 504 + 8 * (slot - 9) : 584 + 8 * (slot - 16);
    world_put<u64>(gear_of(a), offset, item);
}

void world_build_trait(world_agent* a, u32 trait, u32 skill, u32 list)
{
    u64 entry = world_object(128);
    world_put<u32>(entry, DEF_ID_FIELD, trait);
    if (skill) {
        u64 holder = world_object(8);
        world_put<u64>(holder, 0, world_skill(skill));
        world_put<u64>(entry, TRAIT_SKILL_FIELD, holder);
    }
    u64 build = build_of(a);
    if (list == SCENARIO_SINGLE_ENTRY) {
        // The nine single entries in the order the game reads them.
        static const u32 offsets[9] = {120, 144, 168, 128, 152, 176, 136, 160, 184};
        build_objects* b = objects_of(a);
        u32 used = 0;
        while (used < 9 && world_take<u64>(build, offsets[used]))
            used++;
        if (used < 9)
            world_put<u64>(b->build, offsets[used], entry);
        return;
    }
    u64 l = objects_of(a)->lists[list < 3 ? list : 2];
    u16 count = world_take<u16>(l, BUILD_LIST_COUNT_FIELD);
    if (count >= BUILD_LIST_ROOM)
        return;
    world_put<u64>(world_take<u64>(l, BUILD_LIST_ARRAY_FIELD), 8 * count, entry);
    world_put<u16>(l, BUILD_LIST_COUNT_FIELD, (u16)(count + 1));
}

void world_build_elite(world_agent* a, u16 elite)
{
    build_of(a);
    u64 l = objects_of(a)->lists[2];
    world_put<u32>(l, BUILD_ELITE_FIELD, elite);
    world_put<u16>(l, BUILD_ELITE_PRESENT_FIELD, elite ? 1 : 0);
}

void world_build_ensure(world_agent* a)
{
    build_of(a);
}

u64 world_player_build(u64 player)
{
    return player ? world_take<u64>(player, PLAYER_BUILD_FIELD) : 0;
}

extern "C" {

// The game's per-item factor of a slot (row 49): the definition's own.
float standin_game_item_factor(uint64_t definition, uint64_t, uint64_t)
{
    return definition ? world_take<f32>(definition, ITEM_FACTOR_FIELD) : 0.0f;
}

} // extern "C"
