// Skill facts: the game describes what a buff or trait does as a list of
// facts; each skill's facts are turned once into fact_modifier records in
// its skill row and applied to attribute arrays through two tables of the
// combat context: a formula per formula kind and a combine per attribute
// slot (installed by fact_tables_install, combat/content_tables.h).
//
// The parse runs on whichever thread first needs a row (event processing,
// agent ticks, the log writer), without a lock: a compare-exchange takes
// the row from unparsed to parsing, and the thread that won writes every
// field of the parse before it stores parsed with release ordering; readers
// test skill_facts_ready (an acquire load) before they read the modifiers.
// A thread that meets a parse in progress waits for it (it is bounded: every
// count it reads is capped, host/game_limits.h). A missing definition puts
// the row back to unparsed, so the next use tries again.
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;
struct skill_row;

// The game's fact record and traited-fact record.
#define FACT_RECORD_BYTES 72
#define TRAITED_FACT_BYTES 64
// Conversion records whose u32 at +72 is this are attribute conversions.
#define CONVERSION_RECORD_KIND 16

// One parsed skill fact: 64 bytes, fields as numbered by the fact model.
struct fact_modifier {
    u32 formula_kind;   // [0]; 40, 41 or 42 for modifiers made from traited facts
    u32 slot;           // [1] attribute slot 1 to 21, else the raw fact type; 0 disabled
    u32 source;         // [2] source slot (kind 40) or comparison value (kind 41)
    f32 value;          // [3]
    f32 per_level;      // [4]
    f32 attribute;      // [5]
    u32 mode;           // [6] game-mode code
    u32 target_flags;   // [7] FACT_FLAG_* (combat/content_tables.h)
    u32 trait_source;   // [8]
    u32 trait_target;   // [9]
    u32 buff_source;    // [10]
    u32 buff_target;    // [11]
    u32 requirement;    // [12] a skill id for requirement type 60
    u32 requirement_type; // [13]
    u8 special[5];      // bytes 56 to 60: flags of special fact types (58: changes an attribute)
    u8 reserved[3];
};
static_assert(sizeof(fact_modifier) == 64);
// Indexes of special[]: the bytes 56 to 60.
#define FACT_SPECIAL_TIMED_A 0     // byte 56
#define FACT_SPECIAL_TIMED_B 1     // byte 57
#define FACT_SPECIAL_ATTRIBUTE 2   // byte 58: the modifier changes an attribute
#define FACT_SPECIAL_SYNTHETIC 3   // byte 59
#define FACT_SPECIAL_STRUCK_BACK 4 // byte 60

// Attribute slots run 1 to 21 (slot s writes attribute index s - 1).
#define FACT_SLOT_FIRST 1
#define FACT_SLOT_LAST 21

// ---- formulas and combines (the context's tables) ----------------------------
// [n] is modifier field n as a float; level the agent's effective level;
// sheet the sheet the formula is given (21 values).

f32 fact_formula_zero(const fact_modifier* m, agent* a, const f32* sheet);      // 0
f32 fact_formula_level(const fact_modifier* m, agent* a, const f32* sheet);     // level x [4] + [3]
// (level x [4] + [3] + sheet[6] x [5]) x sheet[13]
f32 fact_formula_linear(const fact_modifier* m, agent* a, const f32* sheet);
// (level^2 x [4] + [3] + sheet[6] x [5]) x sheet[13]
f32 fact_formula_quadratic(const fact_modifier* m, agent* a, const f32* sheet);
f32 fact_formula_constant(const fact_modifier* m, agent* a, const f32* sheet);  // [3]
// level x [4] + [3] + [5] x sheet[0]
f32 fact_formula_level_attr(const fact_modifier* m, agent* a, const f32* sheet);
// level^2 x [4] + [3] + [5] x sheet[0]
f32 fact_formula_level_sq_attr(const fact_modifier* m, agent* a, const f32* sheet);
// round(sheet[[2] - 1] x [3]); 0 when [2] is no attribute slot.
f32 fact_formula_attr_scaled(const fact_modifier* m, agent* a, const f32* sheet);
// [3] when the agent's health fraction is above [4], else 0.
f32 fact_formula_health_threshold(const fact_modifier* m, agent* a, const f32* sheet);
// The value of the formula of a modifier's kind from the context's table:
// 0 for kinds of 128 or more and for an empty entry.
f32 fact_formula_of(combat_context* context, const fact_modifier* m, agent* a, const f32* sheet);

f32 fact_combine_keep(f32 old_value, f32 result);    // old_value
f32 fact_combine_add(f32 old_value, f32 result);     // old + result
// (result, or 0.000001 when 0) / 100 x (old, or 1 when 0)
f32 fact_combine_percent(f32 old_value, f32 result);

// ---- parse ---------------------------------------------------------------------

// Parses a skill row's facts into its buff fields and modifiers, once; a
// parsed row returns at once, and a row being parsed on another thread is
// waited for. Without a definition the row stays unparsed.
void skill_facts_parse(skill_row* row);
// Whether the row's parse is complete (acquire: its fields may be read).
bool skill_facts_ready(const skill_row* row);

// ---- application -----------------------------------------------------------------

// What the formulas and handlers of an application read: the current sheet
// (the formulas) and the base sheet (attribute handlers and conversions).
// A null pointer reads the target agent's published sheet.
struct fact_sheets {
    const f32* current;
    const f32* base;
};

// The fourth argument of the applications: only class X, only class Y, any
// class but those without a source; any other value is the game agent that
// applied the effect (any class but X and Y, its record the source).
#define FACT_MODE_ANY 0
#define FACT_MODE_CLASS_X 1
#define FACT_MODE_CLASS_Y 2

// Applies the row's modifiers for agent a (the target) to array (21
// values): the class filter of the mode, the row's attribute handler (a
// non-zero result ends it), the parse, the class-Z stop for a target with
// the category of skill 31413, then each modifier with byte 58 set for
// which fact_mode_applies holds: array[[1] - 1] = combine[[1]](old,
// formula[[0]]); a modifier with the stop bit ends the application after it
// applies. Nothing for a null array or row.
void skill_facts_apply(f32* array, skill_row* row, agent* a, u64 mode_or_source);
void skill_facts_apply_sheets(f32* array, skill_row* row, agent* a, u64 mode_or_source, const fact_sheets* sheets);
// Attribute conversions of a trait: each record of the scanned record size
// (none while it is unknown) whose u32 at +72 is 16, whose conversion
// object names two attribute ids 1 to 21 and whose mode mask matches adds
// round(percentage / 100 x base[source - 1]) to array[target - 1]. At most
// GAME_CONVERSIONS_MAX records.
void skill_facts_apply_conversions(f32* array, u64 records, u32 count, const f32* base);
// A stat set's (attribute id, value) pairs with ids 1 to 21, each adding
// round(factor x value), then the facts of its skill (the definition at its
// +64) for the null agent, mode 0 (also without pairs).
void attr_add_scaled(f32* array, f32 factor, u64 stats);
// Every non-null entry of an item's entry list: the facts of the stat set it
// leads to (its pairs count 0 x value).
void attr_add_entry_list(f32* array, u64 list, u32 count);
// The upgrade definitions of the slots that count towards a tier set.
#define GEAR_TIER_SLOTS 6
// An upgrade with a tier list (six upgrade definitions, may be null): the
// entries equal to the upgrade's definition are counted and cleared; the
// facts of tiers n - 1 down to 0 apply for the agent (n the smaller of that
// count and the upgrade's tier count); then the facts of the upgrade's +184
// stat set. Nothing for a null upgrade.
void attr_add_upgrade_tiers(f32* array, u64* tiers, u64 upgrade, agent* a);

// The agent_update_attributes effect pass: the array and sheets of one
// agent's recomputation.
struct attr_effect_pass {
    f32* array;
    const fact_sheets* sheets;
};
// Effect-walk callback (agent_for_each_effect, user an attr_effect_pass):
// adds the effect's skill's facts for the agent, with the effect's source,
// unless the row is a trait's skill or the effect is not active, and, for a
// row without a fact table, unless the agent or its master is a player.
void effect_cb_add_attributes(agent* a, u64 effect, void* pass);

// Effect-walk callback (agent_for_each_effect): sets *(u32*)flag to 1 when
// the effect's skill row has the immunity flag.
void effect_cb_test_row_flag(agent* a, u64 effect, void* flag);

// The row's buff class is the context's class reference (a reference of 0
// is unread and matches no row).
bool skill_row_of_class(combat_context* context, const skill_row* row, u32 class_ref);
