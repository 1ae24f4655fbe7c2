// What the attribute model reads of the game, in the fake game world: skill
// content (definitions with effect data, 72-byte facts, traited facts with
// wide names, conversion records), the reference skills of the content
// tables, species definitions with their coefficients, the level-scaling
// function, items with stat sets, entry lists and tiered upgrades, gear and
// build objects of players, and effect lists on agents. Every object lies
// at the offsets the system's readers use (stats/, combat/content_tables).
// See README.md.
#pragma once

#include "fake_game/fake_layout.h"
#include "fake_game/fake_world_agents.h"

#include <utility>
#include <vector>

struct combat_context;

// Forgets the skill content, gear and builds of the last scenario (called by
// fake_agents_begin).
void fake_attributes_begin();

// ---- skill content ---------------------------------------------------------------

// One game fact (the 72-byte record). Ids name definitions the builder makes
// (0: none); requirement_type 60 makes requirement a skill definition's id.
struct fake_fact {
    u32 type = 0;
    u32 kind = 0;
    f32 value = 0, per_level = 0, attribute = 0;
    u32 mode = 0;
    u32 flags = 0;
    u32 source_trait = 0, target_trait = 0, source_buff = 0, target_buff = 0;
    u32 requirement_type = 0, requirement = 0; // no requirement object while both are 0
};
// One attribute conversion record (of the record size the fake world sets).
struct fake_conversion {
    u32 from = 0, to = 0;
    f32 percent = 0;
    u32 mode_mask = 0;
    u32 record_kind = 16;
};
// The record size of conversions that fake_attributes_begin sets as the
// pattern scan's value.
#define FAKE_FACT_RECORD_SIZE 112
// Room of the builder's arrays per skill.
#define FAKE_FACTS_MAX 32
#define FAKE_TRAITED_MAX 16
#define FAKE_CONVERSIONS_MAX 8

// The skill's game definition (content type 60), made on first use: id at
// +40, effect data at +96 with an empty fact table. Both content functions
// answer it.
u64 fake_skill(u32 id);
u64 fake_skill_effect(u32 id);
// The buff fields: the buff flag (+88 of the definition), and the effect
// data's class (+24), category (+20), stacking value (+8) and stacking kind
// code (+12).
void fake_skill_buff(u32 id, u32 buff_class, u32 category, u32 stacks = 1, u32 stacking_code = 0);
// Appends a fact, a traited fact (value as u16, or as f32 for a name with
// "Health Percent") or a conversion record. Returns the index.
u32 fake_skill_fact(u32 id, const fake_fact& f);
u32 fake_skill_traited(u32 id, const wchar_t* name, f32 value);
u32 fake_skill_conversion(u32 id, const fake_conversion& c);
// Overwrites the stored fact count (tests of a count beyond the array).
void fake_skill_fact_count(u32 id, u16 count);
void fake_skill_traited_count(u32 id, u16 count);
// A trait definition (id at +40) for facts' trait requirements.
u64 fake_trait_definition(u32 id);

// The values of the fake world's reference skills are in fake_layout.h.
inline u32 fake_fact_type_ref(u32 n)
{
    return FAKE_FACT_TYPE_REF_N(n);
}
#define FAKE_CATEGORY_REF 10   // category of the nth category skill: 10 + n (1 to 11)
#define FAKE_EXCLUDED_STACKING 38 // effect code of 38134
// Gives every reference skill of the content tables the fact, kind, class,
// category and code the content tables read, keeping what a scenario
// already gave those skills: a missing fact is added (with filler facts of
// type FAKE_FILLER_TYPE before it), an existing one keeps its type. Also
// gives skill 738 a fact, so the content reads as having fact tables.
#define FAKE_FILLER_TYPE 99
void fake_references();
// fake_references, then the content tables' steps the attribute model
// needs: the references read, the fact tables and per-skill handlers
// installed (the skill table must exist).
void fake_content_tables(combat_context* context);

// ---- levels and species -----------------------------------------------------------

// The level-scaling function of table 0 answers values[level] (0 beyond);
// the combat context's 84 level values are ratio_values (padded with the
// last one).
void fake_level_table(const std::vector<u64>& values);
void fake_level_ratios(const std::vector<f32>& ratio_values);
// An agent's own and effective level (the values object).
void fake_agent_level(fake_agent* f, u16 level, u16 effective);
// A species definition (content type 63) with coefficient table c (six f32
// through +80) and, when m is not null, the second table m (six f32 through
// +40 of the object at +72). Returns the definition; an existing one for the
// id gets the tables.
u64 fake_species(u32 id, const f32* c, const f32* m);

// ---- items, gear and builds ---------------------------------------------------------

// A stat set: (attribute id, value) pairs and the skill whose facts it adds
// (0: none).
u64 fake_stat_set(const std::vector<std::pair<u32, f32>>& pairs, u32 skill = 0);
// An item definition: id, the game's per-item factor and item type (through
// the first content reference, which fake_attributes_begin sets).
u64 fake_item_definition(u32 id, f32 factor, u16 type);
// An upgrade: its definition (id, tier count, one skill per tier) and its
// own stat set.
u64 fake_upgrade(u32 id, u16 tier_count, const std::vector<u32>& tier_skills, u64 stats = 0);
// An entry list of count pointers, each entry leading to a stat set.
u64 fake_entry_list(const std::vector<u64>& stat_sets);
struct fake_item_spec {
    u32 id = 0;
    f32 factor = 1.0f;
    u16 type = 0;
    u64 stats = 0;
    u64 entries = 0;
    u16 entry_count = 0;
    u64 upgrade = 0;
    u64 upgrade2 = 0; // weapons only
};
// An item object of a standard slot or of a weapon slot.
u64 fake_item(const fake_item_spec& spec, bool weapon);
// The character's gear object (made on first use) and one of its slots by
// gear offset.
u64 fake_gear(fake_agent* f);
void fake_gear_put(fake_agent* f, u32 offset, u64 item);
// The gear offset of the slot with factor k (1 to 19).
u32 fake_gear_slot(u32 k);
// The character's gear set selector (3 unless set).
void fake_gear_selector(fake_agent* f, u16 selector);
// A trait entry: id, and the skill whose facts it applies (0: none).
u64 fake_trait(u32 id, u32 skill);
// The player's build object (made on first use, answered by the player's
// build slot), its nine single entries (index 0 to 8 in the reading order),
// its three lists (0 to 2: +88, +96, +104) and the elite the +104 list
// names.
u64 fake_build(fake_agent* f);
void fake_build_single(fake_agent* f, u32 index, u64 entry);
void fake_build_list_add(fake_agent* f, u32 list, u64 entry);
void fake_build_elite(fake_agent* f, u16 elite);
void fake_build_extra(fake_agent* f, bool present);

// ---- effects -------------------------------------------------------------------------

// An effect of skill on the agent's effect list (made on first use, owned
// by the agent's game agent), from source (null: none), started and active
// unless told otherwise. Returns the effect object.
u64 fake_effect_add(fake_agent* on, u32 skill, fake_agent* source = nullptr, u32 duration = 10000,
                    bool active = true, u32 stack = 0);
// Removes every effect of the agent's list.
void fake_effects_clear(fake_agent* on);
// Removes the effects of skill from the agent's list, the others kept in
// their order, as the game does when a buff is removed.
void fake_effects_remove(fake_agent* on, u32 skill);
