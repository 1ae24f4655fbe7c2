/*
 * Decides whether a skill fact or record applies in the present game mode and to the given agents,
 * and fills the context's tables from game content. The tests read the agents' effect flags and
 * the context's map flags. The builders look up content by fixed ids and store what they find, so
 * that later code can compare against values the game itself supplies. skill_table_build runs the
 * skill steps in order: rows, count, handlers, names, formulas, references. Steps that depend on
 * readable skill content ask content_has_facts first and otherwise leave their values as they
 * were.
 */
#include "combat/content_tables.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "host/game_calls.h"
#include "host/game_memory.h"
#include "host/game_readers.h"
#include "combat/program_skills.h"
#include "combat/event_producers.h"
#include "runtime/core.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "stats/agent_marks.h"
#include "stats/agent_stats.h"
#include "stats/skill_facts.h"
#include "stats/skill_handlers.h"

u32 game_mode_kind(combat_context* context, const agent* a)
{
    // The agent's own flags win over the map. The three flags lie in a row, so the second one set
    // gives kind 2; with several set, the lowest decides.
    if (a)
        for (u32 i = 0; i < 3; i++)
            if (a->effect_flags[AGENT_FLAG_MODE_FIRST + i])
                return i + 1;
    if (context->map_pve)
        return 1;
    if (context->map_wvw)
        return 2;
    if (context->map_simoff)
        return 3;
    return 0;
}

bool game_mode_matches(combat_context* context, u32 mode, const agent* a)
{
    // The codes are not the kinds: code 3 asks for kind 2 and code 2 for kind 3. For a null agent
    // with only map_wvw set the kind is 2, so code 3 matches and code 2 does not.
    switch (mode) {
    case 0: return true;
    case 1:
    case 4: return game_mode_kind(context, a) == 1;
    case 3: return game_mode_kind(context, a) == 2;
    case 2: return game_mode_kind(context, a) == 3;
    // Looks at the map level alone; the agent plays no part.
    case 5: return g_core.clock.map_level != 0;
    default: return false;
    }
}

// Bits of a conversion's mode mask.
#define MODE_MASK_ALWAYS 0x1
// Each bit is 1 shifted by the matching code of game_mode_matches: code 3 asks for World versus
// World, and 1 << 3 is 0x8.
#define MODE_MASK_PVE 0x2
#define MODE_MASK_SIMOFF 0x4
#define MODE_MASK_WVW 0x8

bool game_mode_mask_matches(combat_context* context, u32 mask)
{
    // An empty mask means no restriction. Mask 0xA, for example, passes on a PvE or a
    // World-versus-World map and fails with only map_simoff set.
    if (mask == 0 || (mask & MODE_MASK_ALWAYS))
        return true;
    return ((mask & MODE_MASK_PVE) && context->map_pve) || ((mask & MODE_MASK_WVW) && context->map_wvw) ||
           ((mask & MODE_MASK_SIMOFF) && context->map_simoff);
}

static bool is_player(const agent* a)
{
    return a && a->kind == AGENT_KIND_PLAYER;
}

bool fact_mode_applies(combat_context* context, const agent* a, const agent* b, const fact_modifier* m)
{
    if (!game_mode_matches(context, m->mode, b))
        return false;
    u32 flags = m->target_flags;
    if ((flags & FACT_FLAG_NOT_PLAYERS) && is_player(b))
        return false;
    // A null target is not a player, so this flag rejects it while FACT_FLAG_NOT_PLAYERS lets it
    // through. With both flags set, no target passes.
    if ((flags & FACT_FLAG_NOT_OTHERS) && !is_player(b))
        return false;
    if ((flags & FACT_FLAG_NEEDS_BOON) && !(b && b->effect_flags[AGENT_FLAG_CLASS_BOON]))
        return false;
    if ((flags & FACT_FLAG_NEEDS_COND) && !(b && b->effect_flags[AGENT_FLAG_CLASS_CONDITION]))
        return false;
    // A trait id of 0 asks for nothing. is_player comes first, so agent_has_trait is reached only
    // with a player that is not null.
    if (m->trait_source && !(is_player(a) && agent_has_trait(a, m->trait_source)))
        return false;
    if (m->trait_target && !(is_player(b) && agent_has_trait(b, m->trait_target)))
        return false;
    if (m->buff_source && !agent_has_buff(a, m->buff_source))
        return false;
    if (m->buff_target && !agent_has_buff(b, m->buff_target))
        return false;
    return true;
}

// ---- reading the skill content ---------------------------------------------------

#define FACT_FIELD_TYPE 0
#define FACT_FIELD_KIND 4
// Skill 1001's data holds the requirement base at index 100 of a u32 array.
#define REQUIREMENT_BASE_SKILL 1001
#define REQUIREMENT_BASE_INDEX 100

static u64 skill_effect_data(u32 id)
{
    return game_read_ptr96(game_call_content_def(id, CONTENT_TYPE_SKILL));
}

// A u32 field of fact index of the skill's fact table; 0 when the skill or
// the fact is missing.
static u32 skill_fact_field(u32 id, u32 index, u32 field)
{
    u64 effect = skill_effect_data(id);
    u64 facts = game_read_ptr32_16(effect);
    // The table and its count both come from the effect data. An index at or past the count gives
    // 0, so asking for index 1 needs at least two facts.
    if (!facts || index >= game_read_u16_32_24(effect))
        return 0;
    return game_read_at<u32>(facts + (u64)index * FACT_RECORD_BYTES, field, 0);
}

bool content_has_facts(combat_context*)
{
    u64 effect = skill_effect_data(CONTENT_SKILL_WITH_FACTS);
    return game_read_ptr32_16(effect) != 0 && game_read_u16_32_24(effect) != 0;
}

// The skill and fact (0 the first) of each fact kind reference.
struct fact_source {
    u32 skill;
    u32 index;
};
// One index runs through this list, kind_formulas and fact_kind_refs, so all three must keep the
// order of fact_kind_ref. Skill 35149 serves two references, by its first and its second fact.
static const fact_source kind_sources[FACT_KIND_REF_COUNT] = {
    {2492, 0}, {723, 0}, {35149, 0}, {69, 0}, {751, 0}, {9148, 0}, {35149, 1},
};
// The formula each fact kind reference gets.
static const fact_formula_fn kind_formulas[FACT_KIND_REF_COUNT] = {
    fact_formula_level,     fact_formula_linear, fact_formula_quadratic,    fact_formula_constant,
    fact_formula_level,     fact_formula_level_attr, fact_formula_level_sq_attr,
};

void fact_tables_install(combat_context* context)
{
    if (content_has_facts(context)) {
        for (u32 i = 0; i < FACT_KIND_REF_COUNT; i++) {
            u32 kind = skill_fact_field(kind_sources[i].skill, kind_sources[i].index, FACT_FIELD_KIND);
            context->fact_kind_refs[i] = kind;
            // The kind is game data, so it is bounded before it is used as an index. If fact 0 of
            // skill 2492 had kind 5, slot 5 would get fact_formula_level; a kind too large is kept
            // as a reference but gets no formula.
            if (kind < FACT_FORMULA_COUNT)
                context->fact_formulas[kind] = kind_formulas[i];
        }
        // Set after the loop, so that these two slots keep their formulas even if a kind read from
        // the content has the same number.
        context->fact_formulas[FACT_KIND_ATTR_SCALED] = fact_formula_attr_scaled;
        context->fact_formulas[FACT_KIND_HEALTH_THRESHOLD] = fact_formula_health_threshold;
    }
    // Stands outside the content check because nothing here is read from the game. The loop also
    // fills slots 20 and 21 with addition, so their percentage entries must be written after it.
    context->fact_combine[0] = fact_combine_keep;
    for (u32 slot = 1; slot < FACT_COMBINE_COUNT; slot++)
        context->fact_combine[slot] = fact_combine_add;
    context->fact_combine[20] = fact_combine_percent;
    context->fact_combine[21] = fact_combine_percent;
}

// The order must follow category_ref, which names the first eight places; the last three have no
// name there.
static const u32 category_skills[CATEGORY_REF_COUNT] = {762, 52329, 27737, 31413, 833, 872,
                                                       791, 27705, 72113, 72110, 72118};
// One entry shorter than the reference list, whose last place is the requirement base and is not
// read from a fact. Indexes count from 0 but the enum names from 1: {45744, 2} fills
// FACT_REF_45744_3.
static const fact_source type_sources[FACT_TYPE_REF_COUNT - 1] = {
    {20612, 0}, {45744, 0}, {45744, 1}, {45744, 2}, {32134, 0}, {32134, 1}, {34659, 0}, {34659, 1},
    {34659, 2}, {16120, 0}, {28450, 1}, {736, 0},   {20197, 1}, {19426, 1}, {786, 0},   {26766, 0},
};
static const u32 code_skills[EFFECT_CODE_COUNT] = {38134, 725, 718, 740, 1122};
// Positions are fixed by the CLASS_REF_ constants: 762 at 1, 46587 at 3, 46668 at 4.
static const u32 class_skills[CLASS_REF_COUNT] = {740, 762, 736, 46587, 46668};

u32 skill_refs_read(combat_context* context)
{
    if (!content_has_facts(context))
        return 0;
    for (u32 i = 0; i < CATEGORY_REF_COUNT; i++)
        context->category_refs[i] = game_read_u32_20(skill_effect_data(category_skills[i]));
    for (u32 i = 0; i < FACT_TYPE_REF_COUNT - 1; i++)
        context->fact_type_refs[i] = skill_fact_field(type_sources[i].skill, type_sources[i].index, FACT_FIELD_TYPE);
    // This base sits in a plain u32 array reached through two pointers, not in a fact; index 100
    // lies 400 bytes in.
    u64 base_array = game_read_ptr8(game_read_ptr168_8(skill_effect_data(REQUIREMENT_BASE_SKILL)));
    context->fact_type_refs[FACT_REF_REQUIREMENT_BASE] =
        game_read_at<u32>(base_array, REQUIREMENT_BASE_INDEX * sizeof(u32), 0);
    for (u32 i = 0; i < EFFECT_CODE_COUNT; i++)
        context->effect_codes[i] = game_read_u32_12(skill_effect_data(code_skills[i]));
    for (u32 i = 0; i < CLASS_REF_COUNT; i++) {
        u64 effect = skill_effect_data(class_skills[i]);
        // A skill without effect data gets class 0, and the class reader is not called.
        context->class_refs[i] = effect ? game_read_skill_buff_class(effect) : 0;
    }
    return 1;
}

// ---- the first game frame's builders ---------------------------------------------

u32 content_probe(u32 first, u32 step, u32 type)
{
    u32 id = first;
    u32 misses = 0;
    // Only misses in a row count, since a hit sets the counter back to 0, so a gap of six failed
    // probes is bridged. With step 100 and the last hit at 70000, the probes 70100 to 70700 miss
    // and 70800 is returned: a bound above the last hit, not an exact count.
    while (misses < CONTENT_PROBE_MISSES && id < CONTENT_PROBE_LIMIT) {
        misses = game_call_content_def(id, type) ? 0 : misses + 1;
        id += step;
    }
    return id;
}

// The program-defined skills and the UI texts that name them.
struct program_skill_name {
    u32 skill;
    u32 text;
};
static const program_skill_name program_skill_names[] = {
    {SKILL_PROGRAM_DODGE, 1099},       {SKILL_PROGRAM_BREAKBAR, 1100},     {SKILL_PROGRAM_SELF_CAST_A, 967},
    {SKILL_PROGRAM_SELF_CAST_B, 967},  {SKILL_PROGRAM_SELF_CAST_C, 967},   {SKILL_PROGRAM_ENEMY_CAST_A, 968},
    {SKILL_PROGRAM_ENEMY_CAST_B, 968}, {SKILL_PROGRAM_ENEMY_CAST_C, 968},  {SKILL_PROGRAM_WEAPON_DRAW, 1102},
    {SKILL_PROGRAM_WEAPON_STOW, 1101}, {SKILL_PROGRAM_BLOCK, 1103},        {SKILL_PROGRAM_DAMAGE, 1104},
    {SKILL_PROGRAM_KILL, 1105},        {SKILL_PROGRAM_DOWN, 1106},         {SKILL_PROGRAM_EVADE, 1107},
    {SKILL_PROGRAM_INTERRUPT, 1108},   {SKILL_PROGRAM_ABSORB, 1109},       {SKILL_PROGRAM_MISS, 1110},
    {SKILL_PROGRAM_KNOCKDOWN, 1131},   {SKILL_PROGRAM_KNOCKBACK, 1132},    {SKILL_PROGRAM_FLOAT, 1133},
    {SKILL_PROGRAM_LAUNCH, 1134},      {SKILL_PROGRAM_WATER_FLOAT, 1135},  {SKILL_CROWD_CONTROL_HIT, 1136},
};

static const char* ui_text(u32 id)
{
    // An id past the table, or no table at all, gives null, which skill_table_build passes on as
    // the name.
    const char** table = g_core.lang_table;
    return table && id < LANG_TABLE_SIZE ? table[id] : nullptr;
}

void skill_table_build(combat_context* context)
{
    u32 count = content_probe(SKILL_PROBE_FIRST, SKILL_PROBE_STEP, CONTENT_TYPE_SKILL);
    skill_row* rows = skill_table_alloc(count);
    // Rows first, then the count: skill_row_get reads the count first, so a
    // reader that sees the new count finds the new rows, and one that sees
    // the old count only ever takes row 0. The one-row table is not freed.
    __atomic_store_n(&context->skills, rows, __ATOMIC_RELEASE);
    __atomic_store_n(&context->skill_count, count, __ATOMIC_RELEASE);
    // From here on the steps reach the table through the context, so they come after both stores.
    // With the old count still in place, the program skills' names would land on row 0.
    skill_handlers_install(context);
    for (const program_skill_name& n : program_skill_names)
        skill_row_ensure_name(context, n.skill, ui_text(n.text));
    fact_tables_install(context);
    skill_refs_read(context);
    history_kinds_fill(context);
}

static const u32 content_ref_entries[CONTENT_REF_COUNT] = {46762, 48075, 39233, 37039};

void content_read_ref_ids(combat_context* context)
{
    if (!content_has_facts(context))
        return;
    for (u32 i = 0; i < CONTENT_REF_COUNT; i++)
        context->content_refs[i] =
            game_read_u16_44_or_ffff(game_call_content_def(content_ref_entries[i], CONTENT_TYPE_GROUP_32));
}

void trait_count_probe(combat_context* context)
{
    // If no probe finds a trait, seven misses from 2250 still leave a count of 2950.
    context->trait_count = content_probe(TRAIT_PROBE_FIRST, TRAIT_PROBE_STEP, CONTENT_TYPE_TRAIT);
}

void content_count_type370(combat_context* context)
{
    // The finer step of 5 keeps the overshoot small: with no hits the count is 105.
    context->type370_count = content_probe(TYPE370_PROBE_FIRST, TYPE370_PROBE_STEP, CONTENT_TYPE_370);
}

// Keep the list and its count macro in step: a missing entry would be filled with 0, and species 0
// would then be marked.
const u32 mark1_species[MARK1_SPECIES_COUNT] = {
    15438, 15429, 15375, 16123, 16088, 16115, 16253, 16235, 16247, 16246, 17194, 17172, 17188, 17154, 19767,
    19828, 19691, 19536, 19844, 19450, 21105, 20934, 21964, 22006, 22000, 21333, 17021, 17028, 16948, 17632,
    17949, 17759, 23254, 25577, 26231, 22154, 22343, 22492, 22521, 22711, 24033, 23957, 24485, 24266, 25413,
    25414, 25705, 25989, 16199, 16177, 16198, 16178, 16202, 16169, 16176, 16174, 19645, 19676,
};
const u32 mark2_species[MARK2_SPECIES_COUNT] = {
    15434, 15372, 15404, 15430, 16125, 16137, 16286, 17208, 19651, 21089, 22315, 22481, 22436, 24768, 25247,
    23612, 24660, 24261, 23618, 24254, 25259, 25271, 25236, 25242, 25280, 25415, 25419, 25416, 25423,
};
const u32 builtin_gadget_ids[BUILTIN_GADGET_COUNT] = {43974, 43488};

static void species_mark(u32 species, u16 mark)
{
    // The mark is written into the game's own definition, not into the context.
    game_write_species_mark(game_call_content_def(species, CONTENT_TYPE_SPECIES), mark);
}

void boss_species_register(combat_context* context)
{
    for (u32 species : mark1_species)
        species_mark(species, MARK_TARGET);
    for (u32 species : mark2_species)
        species_mark(species, MARK_OTHER);
    for (u32 gadget : builtin_gadget_ids) {
        // Zeroed first, so that the fields not set below are 0.
        boss_encounter_entry entry = {};
        entry.id = gadget;
        entry.gadget = 1;
        entry.enabled = 1;
        // Without the pool only the built-in gadgets are skipped; the species marks and the
        // configured table still take effect.
        if (context->builtin_gadgets)
            pool_add(context->builtin_gadgets, &entry);
    }
    // Has to stay last: the marks above would otherwise overwrite what the configured table sets
    // for the same species.
    boss_encounters_apply();
}

static const u32 reference_maps[MAP_REF_COUNT] = {73, 1155, 1154, 38, 1099, 96, 95, 968, 899, 1315, 894};

void map_types_read(combat_context* context)
{
    if (!content_has_facts(context))
        return;
    // Places match reference_maps, so the type of map 1155 is at index 1.
    for (u32 i = 0; i < MAP_REF_COUNT; i++)
        context->map_ref_types[i] = game_read_map_type(game_call_content_def(reference_maps[i], CONTENT_TYPE_MAP));
}

// The flag of a type-139 entry's sub-object that the system sets.
#define TYPE139_FLAG_VALUE 1

void content_mark_type139(combat_context*)
{
    for (u32 id = 1; id <= TYPE139_ENTRIES_MAX; id++) {
        u64 entry = game_call_content_entry(id, CONTENT_TYPE_139);
        // Ids are taken to run without gaps from 1: if entry 11 is missing, entry 12 is not marked
        // even if it exists.
        if (!entry)
            return;
        game_write_u16_62(game_read_ptr40(entry), TYPE139_FLAG_VALUE);
    }
}
