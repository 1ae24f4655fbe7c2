/*
 * Builds skills, species, gear, builds and effects as objects in fake memory, linked by pointers
 * at fixed byte offsets, so that tests can set up what the combat code reads. File-scope tables
 * remember what was made, keyed by skill id, species id or agent, so a repeated call extends the
 * same object. fake_attributes_begin empties those tables and registers the callbacks, so it comes
 * before any content is built. A test then adds its own skills, and fake_content_tables fills in
 * the missing reference skills before it reads the references and installs the fact tables and
 * handlers.
 */
#include "fake_game/fake_attributes.h"
#include "combat/combat_context.h"
#include "combat/content_tables.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "stats/skill_handlers.h"

#include <cwchar>
#include <deque>
#include <vector>

namespace {

#define SKILL_DEF_BYTES 256
#define EFFECT_DATA_BYTES 512
#define FACT_OBJECT_BYTES 64
#define CONTENT_TYPE_SKILL_DEF 60
#define CONTENT_TYPE_SPECIES_DEF 63
// The first item-type content reference and where the fake item
// definitions keep their factor.
#define ITEM_TYPE_CODE 500
#define ITEM_FACTOR_FIELD 120
// Used twice, and both must agree: fake_attributes_begin publishes this slot, and fake_build
// installs player_build in it.
#define PLAYER_BUILD_SLOT 48
#define PLAYER_BUILD_FIELD 900
#define GEAR_BYTES 1024
// Room in each of the three build lists; fake_build_list_add drops further entries without a sign.
#define BUILD_LIST_ROOM 64
#define EFFECT_LIST_ROOM 64
#define EFFECT_LIST_LINK (FAKE_R61 + 16)
#define GEAR_SELECTOR_FIELD (FAKE_R61 + 24)

// Addresses of one skill's objects, plus the number of records written so far. The counts here are
// the real ones: fake_skill_fact_count and fake_skill_traited_count change only the copy in fake
// memory.
struct skill_content {
    u32 id;
    u64 definition, effect, facts_object, facts, traited_object, traited, conversions_object, conversions;
    u32 fact_count, traited_count, conversion_count;
};

struct species_content {
    u32 id;
    u64 definition;
};

// What has been made for one agent. A zero address means not made yet, and the functions below
// create the object on first use.
struct gear_entry {
    fake_agent* agent;
    u64 gear;
    u64 build;
    u64 lists[3];
    u64 effects;
};

// Deques: pointers to their records stay valid while more are made.
std::deque<skill_content> skills;
std::vector<species_content> species;
std::deque<gear_entry> gears;
std::vector<u64> level_values;

// Finds the skill or builds its whole tree on first mention: definition + 96 leads to the effect
// data, + 32 to the facts object, and from there + 16 to the facts, + 32 to the traited records
// and + 8 to the conversions. The arrays get their full room at once, so records never move as
// more are added.
skill_content* content_of(u32 id)
{
    for (skill_content& s : skills)
        if (s.id == id)
            return &s;
    skill_content s = {};
    s.id = id;
    s.definition = fake_object(SKILL_DEF_BYTES);
    s.effect = fake_object(EFFECT_DATA_BYTES);
    s.facts_object = fake_object(FACT_OBJECT_BYTES);
    // A fact takes 72 bytes, its last field being a u64 at offset 64. fake_skill_fact and
    // fact_ensure step by the same 72.
    s.facts = fake_object(FAKE_FACTS_MAX * 72);
    s.traited_object = fake_object(32);
    s.traited = fake_object(FAKE_TRAITED_MAX * 64);
    s.conversions_object = fake_object(32);
    s.conversions = fake_object(FAKE_CONVERSIONS_MAX * FAKE_FACT_RECORD_SIZE);
    fake_put<u32>(s.definition, 40, id);
    fake_put<u64>(s.definition, 96, s.effect);
    fake_put<u64>(s.effect, 32, s.facts_object);
    fake_put<u64>(s.facts_object, 16, s.facts);
    fake_put<u64>(s.facts_object, 32, s.traited_object);
    fake_put<u64>(s.facts_object, 8, s.conversions_object);
    fake_put<u64>(s.traited_object, 8, s.traited);
    fake_put<u64>(s.conversions_object, 16, s.conversions);
    fake_content_def(id, CONTENT_TYPE_SKILL_DEF, s.definition);
    skills.push_back(s);
    // The address of the stored copy, not of the local record, because callers raise its counts.
    return &skills.back();
}

gear_entry* gear_of(fake_agent* f)
{
    for (gear_entry& g : gears)
        if (g.agent == f)
            return &g;
    gears.push_back({f, 0, 0, {}, 0});
    return &gears.back();
}

// Stands in for the level table lookup and uses only its first argument. With three values, level
// 2 gives the third and level 3 gives 0.
u64 level_value(u64 level, u64, u64, u64)
{
    return level < level_values.size() ? level_values[level] : 0;
}

f32 item_factor(u64 definition, u64, u64, u64)
{
    return fake_take<f32>(definition, ITEM_FACTOR_FIELD);
}

// Reads the pointer that fake_build stored in the player itself, so one function serves all
// players.
u64 player_build(u64 player, u64, u64, u64)
{
    return fake_take<u64>(player, PLAYER_BUILD_FIELD);
}

// Makes a new object on each call, so two definitions with the same id have different addresses;
// only the id at offset 40 matches.
u64 definition_with_id(u32 id)
{
    u64 d = fake_object(64);
    fake_put<u32>(d, 40, id);
    return d;
}

// Copies the text as 16-bit units whatever the size of wchar_t. The second loop runs to n
// inclusive to take the terminator along, so "ab" needs 6 bytes.
u64 wide_text(const wchar_t* text)
{
    u32 n = 0;
    while (text[n])
        n++;
    u64 at = fake_object(2 * (n + 1));
    for (u32 i = 0; i <= n; i++)
        fake_put<u16>(at, 2 * i, (u16)text[i]);
    return at;
}

} // namespace

// Without the clearing, content_of and gear_of would hand back objects from an earlier test
// instead of building and registering new ones.
void fake_attributes_begin()
{
    skills.clear();
    species.clear();
    gears.clear();
    level_values.clear();
    fake_address(GAME_ADDR_FACT_RECORD_SIZE, FAKE_FACT_RECORD_SIZE);
    fake_function(GAME_ADDR_ITEM_FACTOR, (const void*)item_factor);
    fake_function(GAME_ADDR_LEVEL_TABLE, (const void*)level_value);
    fake_address(GAME_ADDR_PLAYER_BUILD_SLOT, PLAYER_BUILD_SLOT);
    // Must equal the code that fake_item_definition writes at offset 44.
    g_combat.content_refs[0] = ITEM_TYPE_CODE;
}

// ---- skill content ---------------------------------------------------------------------

u64 fake_skill(u32 id)
{
    return content_of(id)->definition;
}

u64 fake_skill_effect(u32 id)
{
    return content_of(id)->effect;
}

// Values set here before fake_references runs survive it, as effect_field_ensure fills only fields
// that are still zero.
void fake_skill_buff(u32 id, u32 buff_class, u32 category, u32 stacks, u32 stacking_code)
{
    skill_content* s = content_of(id);
    fake_put<u16>(s->definition, 88, 1);
    fake_put<u32>(s->effect, 24, buff_class);
    fake_put<u32>(s->effect, 20, category);
    fake_put<u32>(s->effect, 8, stacks);
    fake_put<u32>(s->effect, 12, stacking_code);
}

// Returns the index of the new fact. When the skill is full nothing is written and the result is
// FAKE_FACTS_MAX, which is no valid index.
u32 fake_skill_fact(u32 id, const fake_fact& f)
{
    skill_content* s = content_of(id);
    if (s->fact_count >= FAKE_FACTS_MAX)
        return s->fact_count;
    u64 r = s->facts + (u64)s->fact_count * 72;
    fake_put<u32>(r, 0, f.type);
    fake_put<u32>(r, 4, f.kind);
    fake_put<f32>(r, 8, f.value);
    fake_put<f32>(r, 12, f.per_level);
    fake_put<f32>(r, 16, f.attribute);
    fake_put<u32>(r, 20, f.mode);
    // The requirement lives in an object of its own, made only when the type or the value is
    // nonzero; otherwise the record gets no pointer.
    if (f.requirement_type || f.requirement) {
        u64 req = fake_object(16);
        fake_put<u32>(req, 0, f.requirement_type);
        // Type 60, the same number as CONTENT_TYPE_SKILL_DEF, stores a pointer to the skill's
        // definition, and other types store the plain number. fake_skill may add a skill here; s
        // stays valid because skills is a deque.
        if (f.requirement_type == 60)
            fake_put<u64>(req, 8, fake_skill(f.requirement));
        else
            fake_put<u32>(req, 8, f.requirement);
        fake_put<u64>(r, 24, req);
    }
    if (f.source_trait)
        fake_put<u64>(r, 32, fake_trait_definition(f.source_trait));
    fake_put<u32>(r, 40, f.flags);
    if (f.target_trait)
        fake_put<u64>(r, 48, fake_trait_definition(f.target_trait));
    if (f.source_buff)
        fake_put<u64>(r, 56, definition_with_id(f.source_buff));
    if (f.target_buff)
        fake_put<u64>(r, 64, definition_with_id(f.target_buff));
    s->fact_count++;
    // Written from the real count, so adding a fact undoes an earlier fake_skill_fact_count.
    fake_put<u16>(s->facts_object, 24, (u16)s->fact_count);
    return s->fact_count - 1;
}

u32 fake_skill_traited(u32 id, const wchar_t* name, f32 value)
{
    skill_content* s = content_of(id);
    if (s->traited_count >= FAKE_TRAITED_MAX)
        return s->traited_count;
    u64 r = s->traited + (u64)s->traited_count * 64;
    fake_put<u64>(r, 0, wide_text(name));
    // The name decides how offset 24 is stored: a float if it contains "Health Percent", otherwise
    // a u16 that drops the fraction, so 2.7 becomes 2.
    if (wcsstr(name, L"Health Percent"))
        fake_put<f32>(r, 24, value);
    else
        fake_put<u16>(r, 24, (u16)value);
    s->traited_count++;
    fake_put<u16>(s->traited_object, 16, (u16)s->traited_count);
    return s->traited_count - 1;
}

// The record itself holds the kind and the mode mask, while the attributes and the percentage sit
// in a separate object behind its pointer at offset 32. The count is a u32, unlike the u16 counts
// of facts and traited records.
u32 fake_skill_conversion(u32 id, const fake_conversion& c)
{
    skill_content* s = content_of(id);
    if (s->conversion_count >= FAKE_CONVERSIONS_MAX)
        return s->conversion_count;
    u64 r = s->conversions + (u64)s->conversion_count * FAKE_FACT_RECORD_SIZE;
    u64 object = fake_object(128);
    fake_put<u32>(object, 8, c.from);
    fake_put<u32>(object, 56, c.to);
    fake_put<f32>(object, 104, c.percent);
    fake_put<u64>(r, 32, object);
    fake_put<u32>(r, 72, c.record_kind);
    fake_put<u32>(r, 96, c.mode_mask);
    s->conversion_count++;
    fake_put<u32>(s->conversions_object, 24, s->conversion_count);
    return s->conversion_count - 1;
}

// Overrides the count without touching the records, so a test can present a count that differs
// from the facts really there. The next fake_skill_fact writes the real count again.
void fake_skill_fact_count(u32 id, u16 count)
{
    fake_put<u16>(content_of(id)->facts_object, 24, count);
}

void fake_skill_traited_count(u32 id, u16 count)
{
    fake_put<u16>(content_of(id)->traited_object, 16, count);
}

u64 fake_trait_definition(u32 id)
{
    return definition_with_id(id);
}

// ---- the reference skills -------------------------------------------------------------

namespace {

// One fact that a reference skill must have at a given position.
struct fact_need {
    u32 skill;
    u32 index; // 0 the first fact
    u32 type;  // 0: keep any type (the kind is what is needed)
    u32 kind;  // 0: keep any kind
};

// Makes sure the skill has fact index, with filler facts before it.
void fact_ensure(const fact_need& need)
{
    // need.index must stay below FAKE_FACTS_MAX: the loop ends only when the count reaches it, and
    // fake_skill_fact stops adding at that limit.
    skill_content* s = content_of(need.skill);
    while (s->fact_count < need.index)
        fake_skill_fact(need.skill, fake_fact{FAKE_FILLER_TYPE});
    // The fact is missing and comes next in line. For skill 28450, index 1, an empty skill first
    // gets a filler as fact 0 and then the needed type as fact 1.
    if (s->fact_count == need.index) {
        fake_fact f;
        f.type = need.type ? need.type : FAKE_FILLER_TYPE;
        f.kind = need.kind;
        fake_skill_fact(need.skill, f);
        return;
    }
    // The fact exists already: its type is left alone, and its kind is filled in only if it is
    // zero, so a test's own facts are kept.
    u64 r = s->facts + (u64)need.index * 72;
    if (need.kind && !fake_take<u32>(r, 4))
        fake_put<u32>(r, 4, need.kind);
}

// field is a byte offset into the effect data. A nonzero value already there wins.
void effect_field_ensure(u32 skill, u32 field, u32 value)
{
    u64 effect = content_of(skill)->effect;
    if (!fake_take<u32>(effect, field))
        fake_put<u32>(effect, field, value);
}

} // namespace

void fake_references()
{
    // Rows for the same skill go in rising index order. If 45744 asked for index 2 first, fillers
    // would take places 0 and 1, and the later rows would not replace their types.
    const fact_need needs[] = {
        {20612, 0, fake_fact_type_ref(1), 0},  {45744, 0, fake_fact_type_ref(2), 0},
        {45744, 1, fake_fact_type_ref(3), 0},  {45744, 2, fake_fact_type_ref(4), 0},
        {32134, 0, fake_fact_type_ref(5), 0},  {32134, 1, fake_fact_type_ref(6), 0},
        {34659, 0, fake_fact_type_ref(7), 0},  {34659, 1, fake_fact_type_ref(8), 0},
        {34659, 2, fake_fact_type_ref(9), 0},  {16120, 0, fake_fact_type_ref(10), 0},
        {28450, 1, fake_fact_type_ref(11), 0}, {736, 0, fake_fact_type_ref(12), 0},
        {20197, 1, fake_fact_type_ref(13), 0}, {19426, 1, fake_fact_type_ref(14), 0},
        {786, 0, fake_fact_type_ref(15), 0},   {26766, 0, fake_fact_type_ref(16), 0},
        {2492, 0, 0, FAKE_KIND_LEVEL},         {723, 0, 0, FAKE_KIND_LINEAR},
        {35149, 0, 0, FAKE_KIND_QUADRATIC},    {69, 0, 0, FAKE_KIND_CONSTANT},
        {751, 0, 0, FAKE_KIND_LEVEL_751},      {9148, 0, 0, FAKE_KIND_LEVEL_ATTR},
        {35149, 1, 0, FAKE_KIND_LEVEL_SQ_ATTR}, {CONTENT_SKILL_WITH_FACTS, 0, 0, 0},
    };
    for (const fact_need& n : needs)
        fact_ensure(n);
    // The position sets the value: 762 gets FAKE_CATEGORY_REF + 1 and 72118, the eleventh, gets
    // FAKE_CATEGORY_REF + 11. Reordering the list changes the categories.
    const u32 category_skills[] = {762, 52329, 27737, 31413, 833, 872, 791, 27705, 72113, 72110, 72118};
    for (u32 i = 0; i < sizeof category_skills / sizeof category_skills[0]; i++)
        effect_field_ensure(category_skills[i], 20, FAKE_CATEGORY_REF + i + 1);
    // Paired by position with codes, and written to offset 12, where fake_skill_buff puts the
    // stacking code. Skill 740 is also in the class list below, but that writes offset 24, so the
    // two do not clash.
    const u32 code_skills[] = {38134, 725, 718, 740, 1122};
    const u32 codes[] = {FAKE_EXCLUDED_STACKING, 41, 42, 43, 44};
    for (u32 i = 0; i < 5; i++)
        effect_field_ensure(code_skills[i], 12, codes[i]);
    const u32 class_skills[] = {740, 762, 736, 46587, 46668};
    const u32 classes[] = {FAKE_CLASS_BOON, FAKE_CLASS_762, FAKE_CLASS_CONDITION, FAKE_CLASS_X, FAKE_CLASS_Y};
    for (u32 i = 0; i < 5; i++)
        effect_field_ensure(class_skills[i], 24, classes[i]);
    // The requirement base: index 100 of the array behind skill 1001's data.
    u64 holder = fake_object(16), inner = fake_object(16), array = fake_object(101 * 4);
    fake_put<u64>(content_of(1001)->effect, 168, holder);
    fake_put<u64>(holder, 8, inner);
    fake_put<u64>(inner, 8, array);
    // Byte 400 is index 100 times 4 bytes, the last of the 101 entries allocated.
    fake_put<u32>(array, 400, FAKE_REQUIREMENT_BASE);
}

// Call this after the test's own skills are built: fake_references keeps what they set, and the
// reference skills have to exist before skill_refs_read runs.
void fake_content_tables(combat_context* context)
{
    fake_references();
    skill_refs_read(context);
    fact_tables_install(context);
    skill_handlers_install(context);
}

// ---- levels and species --------------------------------------------------------------------

void fake_level_table(const std::vector<u64>& values)
{
    level_values = values;
}

void fake_level_ratios(const std::vector<f32>& ratio_values)
{
    // A short list repeats its last value to the end, and an empty one gives zeros. With {0.5, 2},
    // entry 0 is 0.5 and every later entry is 2.
    for (u32 i = 0; i < LEVEL_TABLE_COUNT; i++)
        g_combat.level_table[i] =
            ratio_values.empty() ? 0.0f : ratio_values[i < ratio_values.size() ? i : ratio_values.size() - 1];
}

void fake_agent_level(fake_agent* f, u16 level, u16 effective)
{
    // Each level is paired with a u16 set to 1 that lies 340 bytes before it: 172 with 512, and
    // 224 with 564.
    fake_put<u16>(f->values, 172, 1);
    fake_put<u16>(f->values, 512, level);
    fake_put<u16>(f->values, 224, 1);
    fake_put<u16>(f->values, 564, effective);
}

// Finds the species or registers a new one. c and m each point to six floats, or are null to leave
// that table as it was, so two calls with the same id can set them separately.
u64 fake_species(u32 id, const f32* c, const f32* m)
{
    u64 definition = 0;
    for (const species_content& s : species)
        if (s.id == id)
            definition = s.definition;
    if (!definition) {
        definition = fake_object(512);
        fake_content_def(id, CONTENT_TYPE_SPECIES_DEF, definition);
        species.push_back({id, definition});
    }
    if (c) {
        u64 table = fake_object(24);
        memcpy((void*)table, c, 24);
        fake_put<u64>(definition, 80, table);
    }
    if (m) {
        // m is reached through one more object than c: definition + 72, then + 40, against
        // definition + 80 directly.
        u64 sub = fake_object(64), table = fake_object(24);
        memcpy((void*)table, m, 24);
        fake_put<u64>(sub, 40, table);
        fake_put<u64>(definition, 72, sub);
    }
    return definition;
}

// ---- items, gear and builds -------------------------------------------------------------------

u64 fake_stat_set(const std::vector<std::pair<u32, f32>>& pairs, u32 skill)
{
    u64 set = fake_object(128);
    // The 8 spare bytes keep the size above zero when there are no pairs.
    u64 array = fake_object((u32)(pairs.size() * 8 + 8));
    for (size_t i = 0; i < pairs.size(); i++) {
        fake_put<u32>(array + 8 * i, 0, pairs[i].first);
        fake_put<f32>(array + 8 * i, 4, pairs[i].second);
    }
    fake_put<u64>(set, 48, array);
    fake_put<u32>(set, 56, (u32)pairs.size());
    if (skill)
        fake_put<u64>(set, 64, fake_skill(skill));
    return set;
}

// type goes into the sub-object at offset 12; the definition's own offset 44 always holds
// ITEM_TYPE_CODE. The factor is stored where item_factor reads it back.
u64 fake_item_definition(u32 id, f32 factor, u16 type)
{
    u64 d = fake_object(128), sub = fake_object(32);
    fake_put<u32>(d, 40, id);
    fake_put<u16>(d, 44, ITEM_TYPE_CODE);
    fake_put<u64>(d, 48, sub);
    fake_put<u16>(sub, 12, type);
    fake_put<f32>(d, ITEM_FACTOR_FIELD, factor);
    return d;
}

// Tier k has its skill at 64 + 16 * k, so tier 2 is at 96. A skill of 0 leaves that tier without
// one, and tier_count is stored as given, independent of the length of tier_skills.
u64 fake_upgrade(u32 id, u16 tier_count, const std::vector<u32>& tier_skills, u64 stats)
{
    u64 upgrade = fake_object(256);
    u64 d = fake_object((u32)(64 + 16 * (tier_skills.size() + 1)));
    fake_put<u32>(d, 40, id);
    fake_put<u16>(d, 56, tier_count);
    for (size_t k = 0; k < tier_skills.size(); k++)
        if (tier_skills[k])
            fake_put<u64>(d, 64 + 16 * (i64)k, fake_skill(tier_skills[k]));
    fake_put<u64>(upgrade, 168, d);
    fake_put<u64>(upgrade, 184, stats);
    return upgrade;
}

// A zero stat set leaves a null pointer in its place, so the later entries keep their index. The
// list does not carry its length; that goes into the item through entry_count.
u64 fake_entry_list(const std::vector<u64>& stat_sets)
{
    u64 list = fake_object((u32)(stat_sets.size() * 8 + 8));
    for (size_t i = 0; i < stat_sets.size(); i++) {
        if (!stat_sets[i])
            continue;
        u64 entry = fake_object(64), inner = fake_object(32);
        fake_put<u64>(inner, 16, stat_sets[i]);
        fake_put<u64>(entry, 48, inner);
        fake_put<u64>(list, 8 * (i64)i, entry);
    }
    return list;
}

u64 fake_item(const fake_item_spec& spec, bool weapon)
{
    u64 item = fake_object(256);
    fake_put<u64>(item, 64, fake_item_definition(spec.id, spec.factor, spec.type));
    // The two layouts differ: a weapon has these fields 8 bytes further on and room for a second
    // upgrade. upgrade2 is ignored for other items.
    if (weapon) {
        fake_put<u64>(item, 168, spec.stats);
        fake_put<u64>(item, 184, spec.entries);
        fake_put<u16>(item, 192, spec.entry_count);
        fake_put<u64>(item, 200, spec.upgrade);
        fake_put<u64>(item, 208, spec.upgrade2);
    } else {
        fake_put<u64>(item, 160, spec.stats);
        fake_put<u64>(item, 176, spec.entries);
        fake_put<u16>(item, 184, spec.entry_count);
        fake_put<u64>(item, 192, spec.upgrade);
    }
    return item;
}

// Creates the gear once and links it into the character, so the agent needs a character object
// first.
u64 fake_gear(fake_agent* f)
{
    gear_entry* g = gear_of(f);
    if (!g->gear) {
        g->gear = fake_object(GEAR_BYTES);
        fake_put<u64>(f->character, FAKE_R63_GEAR, g->gear);
    }
    return g->gear;
}

void fake_gear_put(fake_agent* f, u32 offset, u64 item)
{
    fake_put<u64>(fake_gear(f), offset, item);
}

// Turns slot number k, counted from 1, into a byte offset for fake_gear_put. The slots form three
// runs: 1 to 8 at 352 to 408, 9 to 15 at 504 to 552, and 16 onward from 584.
u32 fake_gear_slot(u32 k)
{
    if (k <= 8)
        return 352 + 8 * (k - 1);
    if (k <= 15)
        return 504 + 8 * (k - 9);
    return 584 + 8 * (k - 16);
}

void fake_gear_selector(fake_agent* f, u16 selector)
{
    fake_put<u16>(f->character, GEAR_SELECTOR_FIELD, selector);
}

// The skill is linked through a small holder object, so a reader follows two pointers from offset
// 64. With skill 0 that link is not written.
u64 fake_trait(u32 id, u32 skill)
{
    u64 entry = fake_object(128);
    fake_put<u32>(entry, 40, id);
    if (skill) {
        u64 holder = fake_object(8);
        fake_put<u64>(holder, 0, fake_skill(skill));
        fake_put<u64>(entry, 64, holder);
    }
    return entry;
}

// Makes the build on first use with its three lists, linked at 88, 96 and 104, and hooks
// player_build into the player's vtable so that a call through the slot finds it.
u64 fake_build(fake_agent* f)
{
    gear_entry* g = gear_of(f);
    if (!g->build) {
        g->build = fake_object(256);
        for (u32 i = 0; i < 3; i++) {
            g->lists[i] = fake_object(128);
            fake_put<u64>(g->lists[i], 104, fake_object(BUILD_LIST_ROOM * 8));
            fake_put<u64>(g->build, 88 + 8 * i, g->lists[i]);
        }
        u64 table = fake_vtable(f->player, 128);
        fake_slot(table, PLAYER_BUILD_SLOT, (const void*)player_build);
        fake_put<u64>(f->player, PLAYER_BUILD_FIELD, g->build);
    }
    return g->build;
}

void fake_build_single(fake_agent* f, u32 index, u64 entry)
{
    // Indexes run in groups of three: the offset is 120 + 8 * (index / 3) + 24 * (index % 3), so
    // index 5 gives 120 + 8 + 48 = 176. index must be below 9.
    static const u32 offsets[9] = {120, 144, 168, 128, 152, 176, 136, 160, 184};
    fake_put<u64>(fake_build(f), offsets[index], entry);
}

void fake_build_list_add(fake_agent* f, u32 list, u64 entry)
{
    // Makes sure the lists exist before their addresses are read from the record. list must be 0
    // to 2.
    fake_build(f);
    u64 l = gear_of(f)->lists[list];
    u16 count = fake_take<u16>(l, 112);
    if (count >= BUILD_LIST_ROOM)
        return;
    fake_put<u64>(fake_take<u64>(l, 104), 8 * count, entry);
    fake_put<u16>(l, 112, (u16)(count + 1));
}

void fake_build_elite(fake_agent* f, u16 elite)
{
    // The elite value is kept in the third list object, beside its entries. Passing 0 also resets
    // the u16 at offset 56.
    fake_build(f);
    u64 l = gear_of(f)->lists[2];
    fake_put<u32>(l, 40, elite);
    fake_put<u16>(l, 56, elite ? 1 : 0);
}

void fake_build_extra(fake_agent* f, bool present)
{
    fake_put<u64>(fake_build(f), 32, present ? fake_object(16) : 0);
}

// ---- effects ------------------------------------------------------------------------------------

u64 fake_effect_add(fake_agent* on, u32 skill, fake_agent* source, u32 duration, bool active, u32 stack)
{
    // The effect list is made with the agent's first effect and reused afterwards, even when it
    // has been emptied.
    gear_entry* g = gear_of(on);
    if (!g->effects) {
        g->effects = fake_object(256);
        fake_put<u64>(g->effects, 40, fake_object(EFFECT_LIST_ROOM * EFFECT_ENTRY_BYTES));
        fake_put<u64>(g->effects, 176, on->game_agent);
        // A character whose first eight bytes are nonzero carries the list; otherwise it hangs on
        // the gadget. This is decided only once, so the agent must be set up before its first
        // effect.
        if (on->character && fake_take<u64>(on->character, 0))
            fake_put<u64>(on->character, EFFECT_LIST_LINK, g->effects);
        else
            fake_put<u64>(on->gadget, 368, g->effects);
    }
    u32 count = fake_take<u32>(g->effects, 32);
    // A full list gives 0 instead of an effect address, and nothing is added.
    if (count >= EFFECT_LIST_ROOM)
        return 0;
    u64 effect = fake_object(128);
    fake_put<u32>(effect, 8, skill);
    fake_put<u64>(effect, 16, fake_skill(skill));
    fake_put<u32>(effect, 24, stack);
    fake_put<u64>(effect, 40, source ? source->game_agent : 0);
    fake_put<u32>(effect, 64, duration);
    fake_put<u32>(effect, 68, 1); // started long ago
    fake_put<u16>(effect, 76, active ? 1 : 0);
    u64 entry = fake_take<u64>(g->effects, 40) + (u64)count * EFFECT_ENTRY_BYTES;
    // The stack number is stored twice, here in the list entry and at offset 24 of the effect, and
    // the two should stay equal.
    fake_put<u64>(entry, 0, stack);
    fake_put<u64>(entry, 8, effect);
    fake_put<u32>(g->effects, 32, count + 1);
    return effect;
}

// Only the count goes back to zero. The list stays linked, and new effects overwrite the old
// entries from the start.
void fake_effects_clear(fake_agent* on)
{
    gear_entry* g = gear_of(on);
    if (g->effects)
        fake_put<u32>(g->effects, 32, 0);
}

void fake_effects_remove(fake_agent* on, u32 skill)
{
    gear_entry* g = gear_of(on);
    if (!g->effects)
        return;
    u32 count = fake_take<u32>(g->effects, 32), kept = 0;
    u64 entries = fake_take<u64>(g->effects, 40);
    // Closes the gaps in place and keeps the order. kept never passes i, so no entry is
    // overwritten before it is read: removing A from A, B, A moves B to place 0 and leaves a count
    // of 1.
    for (u32 i = 0; i < count; i++) {
        u64 entry = entries + (u64)i * EFFECT_ENTRY_BYTES;
        if (fake_take<u32>(fake_take<u64>(entry, 8), 8) == skill)
            continue;
        u64 to = entries + (u64)kept++ * EFFECT_ENTRY_BYTES;
        fake_put<u64>(to, 0, fake_take<u64>(entry, 0));
        fake_put<u64>(to, 8, fake_take<u64>(entry, 8));
    }
    fake_put<u32>(g->effects, 32, kept);
}
