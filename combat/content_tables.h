// The content tables of the skill facts: the game-mode tests that a fact or
// log record names the mode it applies in (the current mode comes from an
// agent's mode flags or, without them, from the current map's kinds), the
// fact formula and combine tables, and the reference values read from the
// game's skill content that the facts are recognised by.
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;
struct fact_modifier;

// Mode kinds: 1 PvE, 2 World versus World, 3 simulation disabled; 0 none.
u32 game_mode_kind(combat_context* context, const agent* a);
// True for code 0; 1 or 4 in kind 1; 3 in kind 2; 2 in kind 3; 5 when the
// map reports a level; false for every other code. a may be null.
bool game_mode_matches(combat_context* context, u32 mode, const agent* a);
// From the map kinds only: true for mask 0 or with bit 0; else bit 1 in PvE,
// bit 3 on World-versus-World maps, bit 2 with the simulation disabled.
bool game_mode_mask_matches(combat_context* context, u32 mask);

// Bits of a modifier's target flags ([7]).
#define FACT_FLAG_STOP 0x01         // stop after this modifier when it applies
#define FACT_FLAG_NEEDS_BOON 0x02   // the target carries a buff of the boon class
#define FACT_FLAG_NEEDS_COND 0x04   // the target carries a buff of the condition class
#define FACT_FLAG_NOT_PLAYERS 0x08  // excludes player targets
#define FACT_FLAG_NOT_OTHERS 0x10   // excludes every other kind of target

// Whether a modifier applies for source a (null: none) on target b: its
// mode code matches with b's mode; its target flags do not exclude b's kind
// and b has the effect flags they ask for; a required source trait needs a
// a player with that trait, a required target trait b a player with it; a
// required buff on either side needs that agent to carry it.
bool fact_mode_applies(combat_context* context, const agent* a, const agent* b, const fact_modifier* m);

// Places in the reference lists of combat_context (filled by
// skill_refs_read), named by the skill and fact each is read from.
enum fact_type_ref : u32 {
    FACT_REF_20612_1 = 0,
    FACT_REF_45744_1,
    FACT_REF_45744_2,
    FACT_REF_45744_3,
    FACT_REF_32134_1,
    FACT_REF_32134_2,
    FACT_REF_34659_1,
    FACT_REF_34659_2,
    FACT_REF_34659_3,
    FACT_REF_16120_1,   // struck back
    FACT_REF_28450_2,   // synthetic hit
    FACT_REF_736_1,     // timed damage
    FACT_REF_20197_2,   // timed damage that gadgets take
    FACT_REF_19426_2,   // timed damage with the kill bookkeeping
    FACT_REF_786_1,     // timed flag B
    FACT_REF_26766_1,
    FACT_REF_REQUIREMENT_BASE, // the base of the requirement types, from skill 1001
};
static_assert(FACT_REF_REQUIREMENT_BASE + 1 == 17, "seventeen fact type references");
enum category_ref : u32 {
    CATEGORY_REF_762 = 0,
    CATEGORY_REF_52329,
    CATEGORY_REF_27737,
    CATEGORY_REF_31413,
    CATEGORY_REF_833,
    CATEGORY_REF_872,
    CATEGORY_REF_791,
    CATEGORY_REF_27705,
};
// The special buff classes of the facts (class Z is CLASS_REF_CONDITION).
#define CLASS_REF_762 1
#define CLASS_REF_X 3 // of 46587
#define CLASS_REF_Y 4 // of 46668
// The fact kind references in the order they are read.
enum fact_kind_ref : u32 {
    KIND_REF_2492 = 0, // level formula
    KIND_REF_723,      // linear
    KIND_REF_35149,    // quadratic
    KIND_REF_69,       // constant
    KIND_REF_751,      // level
    KIND_REF_9148,     // level and attribute
    KIND_REF_35149_2,  // squared level and attribute
};
// Formula kinds of the modifiers made from traited facts.
#define FACT_KIND_ATTR_SCALED 40
#define FACT_KIND_HEALTH_THRESHOLD 41
#define FACT_KIND_PROC_CHANCE 42

// The game's content type of skills and the skill whose fact table tells
// that the skill content can be read.
#define CONTENT_SKILL_WITH_FACTS 738

// Skill-table steps of the content tables, called once by the skill table
// build after the rows exist:
// The fact kind references (the formula kind of the first fact of 2492,
// 723, 35149, 69, 751, 9148 and of the second fact of 35149) and the formula
// of each, entries 40 and 41 the scaled-attribute and health-threshold
// formulas, all only when skill 738 has facts; then the combine table
// (entry 0 keeps, 1 to 19 add, 20 and 21 combine as percentages), always.
void fact_tables_install(combat_context* context);
// The category, fact type, effect code and class references, only when
// skill 738 has facts (else they keep their unread values). Returns 1 when
// they were read.
u32 skill_refs_read(combat_context* context);
// Whether skill 738's effect data holds a fact table.
bool content_has_facts(combat_context* context);

// ---- the first game frame's builders ---------------------------------------------
// Each runs once per process, on the game thread, inside the first frame's
// start-up (after msg_handlers_install, combat/msg_handlers.h, and only when
// the game's content passed the start-up check), in this order. A content
// entry or definition that cannot be read leaves its value at its default.

// The game's content types these read.
#define CONTENT_TYPE_GROUP_32 32
#define CONTENT_TYPE_MAP 41
#define CONTENT_TYPE_SPECIES 63
#define CONTENT_TYPE_TRAIT 73
#define CONTENT_TYPE_139 139
#define CONTENT_TYPE_370 370
// Probes of the content's id ranges stop after this many misses in a row,
// or at the limit, whatever they find.
#define CONTENT_PROBE_MISSES 7
#define CONTENT_PROBE_LIMIT 250000
#define SKILL_PROBE_FIRST 68000
#define SKILL_PROBE_STEP 100
#define TRAIT_PROBE_FIRST 2250
#define TRAIT_PROBE_STEP 100
#define TYPE370_PROBE_FIRST 70
#define TYPE370_PROBE_STEP 5
// Type-139 entries are marked up to the first missing one, at most these.
#define TYPE139_ENTRIES_MAX 65536

// Probes definitions of type from first in steps of step while fewer than
// CONTENT_PROBE_MISSES probes in a row found nothing and the id is below
// CONTENT_PROBE_LIMIT; returns the first id after the probe that ended it.
u32 content_probe(u32 first, u32 step, u32 type);

// The skill table: skill_count by the probe (68700 with no skills at all),
// a zeroed row per id, the per-skill handlers (stats/skill_handlers.h), the
// program-defined skills named from the UI string table (or "%u" without a
// text; an id at or above the count names row 0), the fact formula and
// combine tables, the reference values when skill 738 has facts, and the
// accounted-kinds table. The new rows are published before the count, and
// the one-row table stays: a reader on another thread that has the old
// count indexes row 0 of either, and a name reply may still point into it.
void skill_table_build(combat_context* context);
// The four content references (u16 at +44 of type-32 entries 46762, 48075,
// 39233, 37039; 0xFFFF when unreadable), when skill 738 has facts.
void content_read_ref_ids(combat_context* context);
// trait_count: the probe of trait definitions from 2250 in steps of 100.
void trait_count_probe(combat_context* context);
// type370_count: the probe of type 370 from 70 in steps of 5.
void content_count_type370(combat_context* context);
// Marks the fight-target species: the u16 at +68 of 58 species definitions
// becomes 1 and of 29 others 2; the two built-in gadget targets 43974 and
// 43488 join builtin_gadgets; then the configured boss table is applied
// over them (boss_encounters_apply).
void boss_species_register(combat_context* context);
// The map types of the eleven reference maps, when skill 738 has facts.
void map_types_read(combat_context* context);
// The u16 at +62 of the sub-object (+40) of type-139 entries 1, 2, 3 ...
// up to the first missing one becomes 1.
void content_mark_type139(combat_context* context);

// The species of the two marks, in the order they are written.
#define MARK1_SPECIES_COUNT 58
#define MARK2_SPECIES_COUNT 29
extern const u32 mark1_species[MARK1_SPECIES_COUNT];
extern const u32 mark2_species[MARK2_SPECIES_COUNT];
#define BUILTIN_GADGET_COUNT 2
extern const u32 builtin_gadget_ids[BUILTIN_GADGET_COUNT];
