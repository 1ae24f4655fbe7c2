/*
 * Turns a skill's effect data in game memory into fact modifiers on its skill row and applies them
 * to an array of attributes. skill_facts_parse claims the row through its facts_parsed state, so
 * one thread fills it while others wait, and publishes the result with a release store.
 * skill_facts_apply_sheets parses first, filters by class, tries the row's own handler, then runs
 * each modifier's formula and folds the result into its slot. Slots count from 1 and index the
 * array at slot - 1. The gear and effect helpers at the end lead into this same path.
 */
#include "stats/skill_facts.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/content_tables.h"
#include "combat/skill_table.h"
#include "host/game_addresses.h"
#include "host/game_calls.h"
#include "host/game_limits.h"
#include "host/game_memory.h"
#include "host/game_readers.h"
#include "runtime/memory.h"
#include "stats/attributes.h"
#include "stats/skill_handlers.h"

#include <cmath>
#include <cwchar>
#include <initializer_list>

// ---- formulas and combines ----------------------------------------------------------

static f32 level_of(agent* a)
{
    return (f32)agent_effective_level(a);
}

f32 fact_formula_zero(const fact_modifier*, agent*, const f32*)
{
    return 0.0f;
}

f32 fact_formula_level(const fact_modifier* m, agent* a, const f32*)
{
    return level_of(a) * m->per_level + m->value;
}

f32 fact_formula_linear(const fact_modifier* m, agent* a, const f32* sheet)
{
    // Indices are slots less one, so this reads slots 7 and 14, and slot 14 scales the whole sum.
    // Level 80, per_level 0.5, value 10, attribute 0.2, sheet[6] 1000 and sheet[13] 1.5 give (40 +
    // 10 + 200) * 1.5 = 375.
    return (level_of(a) * m->per_level + m->value + sheet[6] * m->attribute) * sheet[13];
}

f32 fact_formula_quadratic(const fact_modifier* m, agent* a, const f32* sheet)
{
    f32 level = level_of(a);
    return (level * level * m->per_level + m->value + sheet[6] * m->attribute) * sheet[13];
}

f32 fact_formula_constant(const fact_modifier* m, agent*, const f32*)
{
    return m->value;
}

f32 fact_formula_level_attr(const fact_modifier* m, agent* a, const f32* sheet)
{
    // No outer factor here: level 80, per_level 0.5, value 10, attribute 0.1 and sheet[0] 1000
    // give 40 + 10 + 100 = 150.
    return level_of(a) * m->per_level + m->value + m->attribute * sheet[0];
}

f32 fact_formula_level_sq_attr(const fact_modifier* m, agent* a, const f32* sheet)
{
    f32 level = level_of(a);
    return level * level * m->per_level + m->value + m->attribute * sheet[0];
}

static bool slot_valid(u32 slot)
{
    // Slot 0 means no attribute, and slot - 1 would wrap for it, so array accesses by slot come
    // after this test.
    return slot >= FACT_SLOT_FIRST && slot <= FACT_SLOT_LAST;
}

f32 fact_formula_attr_scaled(const fact_modifier* m, agent*, const f32* sheet)
{
    if (!slot_valid(m->source))
        return 0.0f;
    // Rounded to a whole number, halves away from zero: 1234 times 0.07 is 86.38 and gives 86.
    return roundf(sheet[m->source - 1] * m->value);
}

f32 fact_formula_health_threshold(const fact_modifier* m, agent* a, const f32*)
{
    // per_level holds the health threshold here, as traited_make stores it, and the comparison is
    // strict: with 0.5, an agent at exactly 0.5 gets 0.
    return agent_health_fraction(a) > m->per_level ? m->value : 0.0f;
}

f32 fact_formula_of(combat_context* context, const fact_modifier* m, agent* a, const f32* sheet)
{
    // The kind comes from game memory, so it is bounded before it indexes the table. A 0 returned
    // here is not a skip: the caller still passes it to the slot's combine.
    if (m->formula_kind >= FACT_FORMULA_COUNT)
        return 0.0f;
    fact_formula_fn formula = context->fact_formulas[m->formula_kind];
    return formula ? formula(m, a, sheet) : 0.0f;
}

f32 fact_combine_keep(f32 old_value, f32)
{
    return old_value;
}

f32 fact_combine_add(f32 old_value, f32 result)
{
    return old_value + result;
}

// A percentage of 0 still scales by almost nothing, and an untouched slot
// counts as a factor of 1.
#define PERCENT_ZERO 0.000001f

f32 fact_combine_percent(f32 old_value, f32 result)
{
    // A result of 150 turns 2.0 into 3.0 and an untouched 0 into 1.5. A plain product of 0 would
    // leave the slot looking untouched, and the next percentage would start again from 1; the tiny
    // factor prevents that.
    return (result == 0.0f ? PERCENT_ZERO : result) / 100.0f * (old_value == 0.0f ? 1.0f : old_value);
}

bool skill_row_of_class(combat_context* context, const skill_row* row, u32 class_ref)
{
    // A reference of 0 matches no row, not even one whose buff class is 0. The answer depends on
    // buff_class, which buff_fields fills during the parse.
    u32 wanted = context->class_refs[class_ref];
    return row && wanted != 0 && row->buff_class == wanted;
}

// ---- the parse -------------------------------------------------------------------------

// The game's fact record.
struct game_fact {
    // Filled by a raw copy from game memory in modifiers_parse, so the order and width of the
    // fields can't change.
    u32 type;
    u32 kind;
    f32 value;
    f32 per_level;
    f32 attribute;
    u32 mode;
    u64 requirement;   // object: u32 type at +0, then a skill definition or a u32 at +8
    u64 source_trait;  // trait definitions and skill definitions: ids at +40
    u32 target_flags;
    u32 reserved;
    u64 target_trait;
    u64 source_buff;
    u64 target_buff;
};
static_assert(sizeof(game_fact) == FACT_RECORD_BYTES, "the game's fact record");

#define REQUIREMENT_TYPE_SKILL 60
#define REQUIREMENT_VALUE_FIELD 8
#define TRAITED_LIST_ARRAY 8
#define TRAITED_LIST_COUNT 16
#define TRAITED_VALUE_FIELD 24
#define EFFECT_CATEGORY_FIELD 20
#define EFFECT_CLASS_BYTE_FIELD 24
#define EFFECT_STACKING_FIELD 12

// The fixed attribute slots of fact types 0 to 21 (0: not an attribute).
static const u8 fixed_slots[22] = {
    0, 11, 0, 0, 8, 8, 7, 7, 9, 9, 5, 5, 6, 6, 1, 1, 2, 2, 3, 3, 4, 4,
};
// The slots of the reference fact types, in the order they are tested.
struct ref_slot {
    u32 ref;
    u32 slot;
};
static const ref_slot ref_slots[] = {
    {FACT_REF_20612_1, 12}, {FACT_REF_34659_1, 13}, {FACT_REF_34659_2, 14}, {FACT_REF_34659_3, 18},
    {FACT_REF_45744_1, 15}, {FACT_REF_45744_2, 16}, {FACT_REF_45744_3, 19}, {FACT_REF_26766_1, 17},
    {FACT_REF_32134_1, 20}, {FACT_REF_32134_2, 21},
};

static u32 slot_of_type(combat_context* context, u32 type)
{
    // The table has one byte per entry, so its size is also its length. Types 4 and 5 both give
    // slot 8; type 2 has a 0 entry and goes on to the references, where one that is 0 is passed
    // over.
    if (type < sizeof fixed_slots && fixed_slots[type])
        return fixed_slots[type];
    for (const ref_slot& r : ref_slots)
        if (context->fact_type_refs[r.ref] && context->fact_type_refs[r.ref] == type)
            return r.slot;
    return 0;
}

// Special fact types: the first match sets the row's flags and one
// modifier byte.
struct special_type {
    u32 ref;
    u8 row_flag;
    u8 row_flag2; // a second row flag, or SPECIAL_NONE
    u8 byte;
};
#define SPECIAL_NONE 0xFF
static const special_type special_types[] = {
    {FACT_REF_736_1, SKILL_FLAG_TIMED_A, SPECIAL_NONE, FACT_SPECIAL_TIMED_A},
    {FACT_REF_786_1, SKILL_FLAG_TIMED_B, SPECIAL_NONE, FACT_SPECIAL_TIMED_B},
    {FACT_REF_20197_2, SKILL_FLAG_TIMED_A, SKILL_FLAG_GADGET, FACT_SPECIAL_TIMED_A},
    {FACT_REF_19426_2, SKILL_FLAG_TIMED_A, SKILL_FLAG_KILL_BOOKKEEPING, FACT_SPECIAL_TIMED_A},
    {FACT_REF_28450_2, SKILL_FLAG_SYNTHETIC_HIT, SPECIAL_NONE, FACT_SPECIAL_SYNTHETIC},
    {FACT_REF_16120_1, SKILL_FLAG_STRUCK_BACK, SPECIAL_NONE, FACT_SPECIAL_STRUCK_BACK},
};

static void special_flags(combat_context* context, skill_row* row, u32 type, fact_modifier* m)
{
    for (const special_type& s : special_types) {
        u32 ref = context->fact_type_refs[s.ref];
        if (!ref || ref != type)
            continue;
        row->effect_flags[s.row_flag] = 1;
        if (s.row_flag2 != SPECIAL_NONE)
            row->effect_flags[s.row_flag2] = 1;
        m->special[s.byte] = 1;
        return;
    }
}

static void modifier_disable(fact_modifier* m)
{
    // The modifier stays in the row's list, but with this byte at 0 the apply loop passes over it
    // entirely, its stop flag included.
    m->slot = 0;
    m->special[FACT_SPECIAL_ATTRIBUTE] = 0;
}

// An id the model keeps a bit for: a larger one is cleared and disables the
// modifier.
static u32 bounded_id(u64 definition, u32 limit, fact_modifier* m)
{
    // An absent definition gives id 0 and leaves the modifier on; only an id at or past the limit
    // turns it off. With a limit of 100, id 99 is kept and 100 disables.
    if (!definition)
        return 0;
    u32 id = game_read_def_id(definition);
    if (id >= limit) {
        modifier_disable(m);
        return 0;
    }
    return id;
}

static void fact_parse(combat_context* context, skill_row* row, const game_fact* f, fact_modifier* m)
{
    u32 slot = slot_of_type(context, f->type);
    if (slot) {
        m->slot = slot;
        m->special[FACT_SPECIAL_ATTRIBUTE] = 1;
    } else {
        // A raw type can look like a slot number: type 2, if no reference claims it, is stored as
        // 2. Readers must therefore test the attribute byte before they use slot as an index.
        m->slot = f->type;
    }
    special_flags(context, row, f->type, m);
    m->formula_kind = f->kind;
    m->value = f->value;
    m->per_level = f->per_level;
    m->attribute = f->attribute;
    m->mode = f->mode;
    m->target_flags = f->target_flags;
    // These four come after the slot is set, because an id over its limit clears the slot and the
    // attribute byte; setting them later would switch the modifier on again.
    m->trait_source = bounded_id(f->source_trait, context->trait_count, m);
    m->trait_target = bounded_id(f->target_trait, context->trait_count, m);
    m->buff_source = bounded_id(f->source_buff, context->skill_count, m);
    m->buff_target = bounded_id(f->target_buff, context->skill_count, m);
    if (f->requirement) {
        m->requirement_type = game_read_at<u32>(f->requirement, 0, 0);
        if (m->requirement_type == REQUIREMENT_TYPE_SKILL)
            m->requirement = game_read_def_id(game_read_at<u64>(f->requirement, REQUIREMENT_VALUE_FIELD, 0));
        else
            m->requirement = game_read_at<u32>(f->requirement, REQUIREMENT_VALUE_FIELD, 0);
    }
}

// The pending values of the traited facts, each with its set flag.
enum traited_value : u32 {
    TRAITED_TO = 0,
    TRAITED_FROM,
    TRAITED_PERCENTAGE,
    TRAITED_ATTRIBUTE,
    TRAITED_STAT_INCREASE,
    TRAITED_HEALTH_COMPARISON,
    TRAITED_PROC_CHANCE,
    TRAITED_VALUE_COUNT,
};
struct traited_pending {
    u8 set[TRAITED_VALUE_COUNT];
    f32 value[TRAITED_VALUE_COUNT];
};

// Name patterns, first match wins in this order; "Health Percent" gives the
// percentage as a float.
struct traited_name {
    const wchar_t* text;
    u32 value;
};
// Names are matched as substrings, so the longer ones must stand before those they contain: with
// "Attribute" first, "To Attribute" and "From Attribute" would never be reached.
static const traited_name traited_names[] = {
    {L"To Attribute", TRAITED_TO},
    {L"From Attribute", TRAITED_FROM},
    {L"Percentage", TRAITED_PERCENTAGE},
    {L"Attribute", TRAITED_ATTRIBUTE},
    {L"Stat Increase", TRAITED_STAT_INCREASE},
    {L"Health Percent", TRAITED_PERCENTAGE},
    {L"Health Comparison", TRAITED_HEALTH_COMPARISON},
    {L"Proc Chance", TRAITED_PROC_CHANCE},
};
// The position of "Health Percent" in the table above; it must follow when entries are moved or
// inserted.
#define HEALTH_PERCENT_INDEX 5

static bool all_set(const traited_pending* p, std::initializer_list<u32> which)
{
    for (u32 w : which)
        if (!p->set[w])
            return false;
    return true;
}

// A slot taken from the game's 16-bit values: only 1 to 21 index an array.
static u32 traited_slot(f32 value, bool* valid)
{
    u32 slot = (u32)value;
    if (!slot_valid(slot))
        *valid = false;
    return slot;
}

// Turns the pending values into modifiers where they are complete; returns
// the modifiers made (at most 3).
static u32 traited_make(combat_context* context, skill_row* row, traited_pending* p, fact_modifier* out,
                        u32 room)
{
    // Called after each record, so values gather over several records until one of the sets below
    // is complete. A completed set clears all pending values, those it didn't use included, and
    // the next set starts from nothing.
    u32 made = 0;
    if (made < room && all_set(p, {TRAITED_PERCENTAGE, TRAITED_FROM, TRAITED_TO})) {
        fact_modifier* m = &out[made++];
        bool valid = true;
        m->formula_kind = FACT_KIND_ATTR_SCALED;
        m->slot = traited_slot(p->value[TRAITED_TO], &valid);
        m->source = traited_slot(p->value[TRAITED_FROM], &valid);
        m->value = p->value[TRAITED_PERCENTAGE];
        m->special[FACT_SPECIAL_ATTRIBUTE] = 1;
        if (!valid)
            modifier_disable(m);
        *p = traited_pending{};
    }
    if (made < room &&
        all_set(p, {TRAITED_ATTRIBUTE, TRAITED_STAT_INCREASE, TRAITED_HEALTH_COMPARISON, TRAITED_PERCENTAGE})) {
        fact_modifier* m = &out[made++];
        bool valid = true;
        m->formula_kind = FACT_KIND_HEALTH_THRESHOLD;
        m->slot = traited_slot(p->value[TRAITED_ATTRIBUTE], &valid);
        m->source = traited_slot(p->value[TRAITED_HEALTH_COMPARISON], &valid);
        m->value = p->value[TRAITED_STAT_INCREASE];
        // The percentage goes into per_level because the threshold formula compares the health
        // fraction with that field; the stat increase is what it returns above the threshold.
        m->per_level = p->value[TRAITED_PERCENTAGE];
        m->special[FACT_SPECIAL_ATTRIBUTE] = 1;
        if (!valid)
            modifier_disable(m);
        *p = traited_pending{};
    }
    if (made < room && p->set[TRAITED_PROC_CHANCE]) {
        fact_modifier* m = &out[made++];
        m->formula_kind = FACT_KIND_PROC_CHANCE;
        m->value = p->value[TRAITED_PROC_CHANCE];
        // The pending value was read as 16 bits, so the way through float and back loses nothing.
        row->proc_chance = (u16)(u32)p->value[TRAITED_PROC_CHANCE];
        // Needs the parsed buff class, so buff_fields has to run before modifiers_parse.
        if (skill_row_of_class(context, row, CLASS_REF_X))
            row->handlers[SKILL_HANDLER_TICK_PROC] = (void*)fact_proc_damage;
        *p = traited_pending{};
    }
    return made;
}

static void traited_read(u64 record, traited_pending* p)
{
    wchar_t name[GAME_FACT_NAME_CHARS];
    // An unreadable name leaves the pending values as they were, and later records can still
    // complete the set.
    if (!game_read_wide_text(game_read_at<u64>(record, 0, 0), name, GAME_FACT_NAME_CHARS))
        return;
    for (u32 i = 0; i < sizeof traited_names / sizeof traited_names[0]; i++) {
        if (!wcsstr(name, traited_names[i].text))
            continue;
        u32 which = traited_names[i].value;
        f32 value;
        // Both percentages end up as fractions: a "Health Percent" float of 90.0 becomes 0.9, and
        // a "Percentage" integer of 7 becomes 0.07. The other values stay whole numbers.
        if (i == HEALTH_PERCENT_INDEX)
            value = game_read_at<f32>(record, TRAITED_VALUE_FIELD, 0.0f) / 100.0f;
        else
            value = (f32)game_read_at<u16>(record, TRAITED_VALUE_FIELD, 0);
        if (which == TRAITED_PERCENTAGE && i != HEALTH_PERCENT_INDEX)
            value /= 100.0f;
        p->set[which] = 1;
        p->value[which] = value;
        return;
    }
}

static bool category_is(combat_context* context, u8 category, u32 ref)
{
    u32 wanted = context->category_refs[ref];
    return wanted != 0 && category == wanted;
}

static void buff_fields(combat_context* context, skill_row* row, u64 effect)
{
    row->max_stacks = (u16)game_read_stacking_value(effect, context->effect_codes);
    row->stacking_kind = (u8)game_read_at<u32>(effect, EFFECT_STACKING_FIELD, 0);
    row->buff_class = (u8)game_read_skill_buff_class(effect);
    row->buff_category = (u8)game_read_at<u32>(effect, EFFECT_CATEGORY_FIELD, 0);
    // Reads buff_class from the row, so it must follow the line that stores it.
    row->squad_pair = skill_row_of_class(context, row, CLASS_REF_X) || skill_row_of_class(context, row, CLASS_REF_Y);
    u8 c = row->buff_category;
    row->effect_flags[SKILL_FLAG_IMMUNITY] =
        category_is(context, c, CATEGORY_REF_762) || category_is(context, c, CATEGORY_REF_52329);
    row->effect_flags[SKILL_FLAG_CROWD_CONTROL] =
        category_is(context, c, CATEGORY_REF_833) || category_is(context, c, CATEGORY_REF_872) ||
        category_is(context, c, CATEGORY_REF_791) || category_is(context, c, CATEGORY_REF_27705);
}

static void modifiers_parse(combat_context* context, skill_row* row, u64 effect)
{
    u64 facts = game_read_ptr32_16(effect);
    u32 fact_count = facts ? game_read_u16_32_24(effect) : 0;
    // The count is read from game memory; the cap bounds both the allocation and the time other
    // threads spend waiting for this parse.
    if (fact_count > GAME_FACTS_MAX)
        fact_count = GAME_FACTS_MAX;
    u64 traited = game_read_ptr32_32(effect);
    u64 traited_array = game_read_at<u64>(traited, TRAITED_LIST_ARRAY, 0);
    u32 traited_count = traited_array ? game_read_at<u16>(traited, TRAITED_LIST_COUNT, 0) : 0;
    if (traited_count > GAME_TRAITED_FACTS_MAX)
        traited_count = GAME_TRAITED_FACTS_MAX;
    u32 room = fact_count + traited_count;
    if (!room)
        return;
    // One entry per record is enough: a plain fact makes one modifier, and a traited record sets
    // at most one value, so it completes at most one set.
    auto* modifiers = (fact_modifier*)mem_alloc((size_t)room * sizeof(fact_modifier));
    u32 used = 0;
    for (u32 i = 0; i < fact_count; i++) {
        game_fact f;
        // A failed read or a type of 0 ends the plain facts; the traited ones are still read and
        // continue at the next unused entry.
        if (!game_read_into(facts + (u64)i * FACT_RECORD_BYTES, 0, &f) || f.type == 0)
            break;
        fact_parse(context, row, &f, &modifiers[used++]);
    }
    traited_pending pending = {};
    for (u32 i = 0; i < traited_count; i++) {
        traited_read(traited_array + (u64)i * TRAITED_FACT_BYTES, &pending);
        used += traited_make(context, row, &pending, modifiers + used, room - used);
    }
    row->facts = modifiers;
    // The count is the allocated room, not the number made. Entries past used remain in the list,
    // and the apply loop passes over them only while their attribute byte is 0.
    row->fact_count = room;
}

// The parse proper, by the thread that took the row: every field written
// here is published by the release store of FACTS_PARSED.
static bool parse_row(combat_context* context, skill_row* row)
{
    u64 definition = row->definition;
    if (!definition)
        definition = game_call_content_def(row->id, CONTENT_TYPE_SKILL);
    // False puts the row back to unparsed, so a later use tries again once a definition can be
    // found.
    if (!definition)
        return false;
    row->definition = definition;
    u64 effect = game_read_ptr96(definition);
    u16 buff_flag = game_read_u16_88(definition);
    u64 facts = game_read_ptr32_16(effect);
    row->fact_flags[0] = (u8)buff_flag;
    // Tells only whether the plain fact list has entries; a row with traited facts alone gets 0.
    // effect_cb_add_attributes relies on this flag.
    row->fact_flags[1] = facts && game_read_u16_32_24(effect) ? 1 : 0;
    // A skill without an effect or buff flag still counts as parsed, with no facts added, and
    // isn't read again.
    if (effect && buff_flag) {
        buff_fields(context, row, effect);
        modifiers_parse(context, row, effect);
    }
    return true;
}

bool skill_facts_ready(const skill_row* row)
{
    // The acquire load pairs with the release store in skill_facts_parse: whoever sees
    // FACTS_PARSED also sees the fields written before it.
    return row && __atomic_load_n(&row->facts_parsed, __ATOMIC_ACQUIRE) == FACTS_PARSED;
}

void skill_facts_parse(skill_row* row)
{
    if (!row)
        return;
    for (;;) {
        u8 state = __atomic_load_n(&row->facts_parsed, __ATOMIC_ACQUIRE);
        if (state == FACTS_PARSED)
            return;
        if (state == FACTS_PARSING) {
            // Another thread parses; it reads a bounded amount of game memory.
            while (__atomic_load_n(&row->facts_parsed, __ATOMIC_ACQUIRE) == FACTS_PARSING)
                SwitchToThread();
            // Parsed, or back to unparsed for want of a definition: either way
            // this use goes on with what there is.
            return;
        }
        u8 expected = FACTS_UNPARSED;
        // Only the thread that wins this exchange parses. A loser goes round again, finds the new
        // state and either waits or returns.
        if (!__atomic_compare_exchange_n(&row->facts_parsed, &expected, (u8)FACTS_PARSING, false,
                                         __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE))
            continue;
        bool parsed = parse_row(&g_combat, row);
        // Must come after the last write to the row, since readers take the fields as complete
        // from here on.
        __atomic_store_n(&row->facts_parsed, (u8)(parsed ? FACTS_PARSED : FACTS_UNPARSED), __ATOMIC_RELEASE);
        return;
    }
}

// ---- application -------------------------------------------------------------------

// The target carries a buff of the category of skill 31413.
#define AGENT_FLAG_CATEGORY_31413 (AGENT_FLAG_IMMUNE_B + 1)

void skill_facts_apply(f32* array, skill_row* row, agent* a, u64 mode_or_source)
{
    skill_facts_apply_sheets(array, row, a, mode_or_source, nullptr);
}

void skill_facts_apply_sheets(f32* array, skill_row* row, agent* a, u64 mode_or_source, const fact_sheets* sheets)
{
    combat_context* context = &g_combat;
    if (!array || !row)
        return;
    // Parsed first: the class filter reads the parsed buff class.
    skill_facts_parse(row);
    bool x = skill_row_of_class(context, row, CLASS_REF_X);
    bool y = skill_row_of_class(context, row, CLASS_REF_Y);
    // Each side of the test must agree: the class X mode takes only class X rows, the class Y mode
    // only class Y rows, and any other mode takes rows of neither class.
    if ((mode_or_source == FACT_MODE_CLASS_X) != x || (mode_or_source == FACT_MODE_CLASS_Y) != y)
        return;
    f32 base_copy[ATTRIBUTE_COUNT], current_copy[ATTRIBUTE_COUNT];
    const f32* base = sheets && sheets->base ? sheets->base : nullptr;
    const f32* current = sheets && sheets->current ? sheets->current : nullptr;
    auto handler = (skill_attribute_handler)row->handlers[SKILL_HANDLER_ATTRIBUTES];
    if (handler) {
        // A sheet the caller didn't supply is read only when it is needed, the base one only for a
        // handler. The pointer then refers to the local copy, which lives until this function
        // returns.
        if (!base) {
            agent_sheet_read(a, SHEET_BASE, base_copy);
            base = base_copy;
        }
        // A handler that returns true has done the whole job; after false the row's parsed facts
        // are applied as well.
        if (handler(a, array, base))
            return;
    }
    // Still not ready after the parse above means that no definition was found, so the facts can't
    // be used.
    if (!skill_facts_ready(row))
        return;
    // The argument has two meanings: values up to FACT_MODE_CLASS_Y are modes, larger ones are
    // looked up as the source agent. For a plain mode the source is null.
    agent* source = mode_or_source > FACT_MODE_CLASS_Y ? agent_lookup(context, mode_or_source) : nullptr;
    if (skill_row_of_class(context, row, CLASS_REF_CONDITION) && a &&
        a->effect_flags[AGENT_FLAG_CATEGORY_31413])
        return;
    if (!current) {
        agent_sheet_read(a, SHEET_CURRENT, current_copy);
        current = current_copy;
    }
    for (u32 i = 0; i < row->fact_count; i++) {
        const fact_modifier* m = &row->facts[i];
        // Skipped modifiers never reach the stop test below, so one that doesn't apply can't end
        // the list.
        if (!m->special[FACT_SPECIAL_ATTRIBUTE] || !fact_mode_applies(context, source, a, m))
            continue;
        if (slot_valid(m->slot)) {
            f32* value = &array[m->slot - 1];
            // The combine table is indexed by the slot itself, while the array uses slot - 1. A
            // slot without a combine keeps its value.
            fact_combine_fn combine = context->fact_combine[m->slot];
            f32 result = fact_formula_of(context, m, a, current);
            *value = combine ? combine(*value, result) : *value;
        }
        // Ends the row's remaining modifiers after this one has been applied, which makes their
        // order in the list matter.
        if (m->target_flags & FACT_FLAG_STOP)
            return;
    }
}

// The conversion object of a conversion record and its fields.
#define CONVERSION_KIND_FIELD 72
#define CONVERSION_OBJECT_FIELD 32
#define CONVERSION_MASK_FIELD 96
#define CONVERSION_SOURCE_FIELD 8
#define CONVERSION_TARGET_FIELD 56
#define CONVERSION_PERCENT_FIELD 104

void skill_facts_apply_conversions(f32* array, u64 records, u32 count, const f32* base)
{
    // The record stride comes from the host's offsets; with 0 each step would read the same
    // record, so nothing is applied then.
    u32 size = game_offset(GAME_ADDR_FACT_RECORD_SIZE);
    if (!array || !records || !base || !size)
        return;
    if (count > GAME_CONVERSIONS_MAX)
        count = GAME_CONVERSIONS_MAX;
    for (u32 i = 0; i < count; i++) {
        u64 record = records + (u64)i * size;
        if (game_read_at<u32>(record, CONVERSION_KIND_FIELD, 0) != CONVERSION_RECORD_KIND)
            continue;
        u64 conversion = game_read_at<u64>(record, CONVERSION_OBJECT_FIELD, 0);
        u32 from = game_read_at<u32>(conversion, CONVERSION_SOURCE_FIELD, 0);
        u32 to = game_read_at<u32>(conversion, CONVERSION_TARGET_FIELD, 0);
        f32 percent = game_read_at<f32>(conversion, CONVERSION_PERCENT_FIELD, 0.0f);
        if (!slot_valid(from) || !slot_valid(to) ||
            !game_mode_mask_matches(&g_combat, game_read_at<u32>(record, CONVERSION_MASK_FIELD, 0)))
            continue;
        // The source is read from base and not from array, so with two separate arrays one
        // conversion doesn't build on another's result. 7 percent of 1234 adds 86.
        array[to - 1] += roundf(percent / 100.0f * base[from - 1]);
    }
}

// A stat set: (u32 attribute id, f32 value) pairs at +48, their count at
// +56, its skill definition at +64.
#define STATS_PAIRS_FIELD 48
#define STATS_COUNT_FIELD 56
#define STATS_SKILL_FIELD 64
#define STAT_PAIR_BYTES 8

static void definition_facts_apply(f32* array, u64 skill_def, agent* a)
{
    if (!skill_def)
        return;
    skill_row* row = skill_row_get(&g_combat, game_read_def_id(skill_def));
    // An id of 0 marks the row that stands for no skill, which is what an id beyond the skill
    // table yields.
    if (row && row->id)
        skill_facts_apply(array, row, a, FACT_MODE_ANY);
}

void attr_add_scaled(f32* array, f32 factor, u64 stats)
{
    if (!array || !stats)
        return;
    u64 pairs = game_read_at<u64>(stats, STATS_PAIRS_FIELD, 0);
    u32 count = pairs ? game_read_at<u32>(stats, STATS_COUNT_FIELD, 0) : 0;
    if (count > GAME_STAT_PAIRS_MAX)
        count = GAME_STAT_PAIRS_MAX;
    for (u32 i = 0; i < count; i++) {
        struct {
            u32 id;
            f32 value;
        } pair;
        if (!game_read_into(pairs + (u64)i * STAT_PAIR_BYTES, 0, &pair))
            break;
        // Each pair is rounded by itself before it is added: a factor of 0.35 and a value of 359
        // give 125.65 and add 126. Pairs with an id outside the slots are passed over.
        if (slot_valid(pair.id))
            array[pair.id - 1] += roundf(factor * pair.value);
    }
    // Applied whatever the factor is, and also when the pairs were cut short. The skill's facts
    // are evaluated for the null agent, not for the one wearing the item.
    definition_facts_apply(array, game_read_at<u64>(stats, STATS_SKILL_FIELD, 0), g_combat.null_agent);
}

// An entry of an item's entry list leads to its stat set through +48, +16.
#define ENTRY_OBJECT_FIELD 48
#define ENTRY_STATS_FIELD 16

void attr_add_entry_list(f32* array, u64 list, u32 count)
{
    if (!array || !list)
        return;
    if (count > GAME_ENTRY_LIST_MAX)
        count = GAME_ENTRY_LIST_MAX;
    for (u32 i = 0; i < count; i++) {
        u64 entry;
        // A failed read ends the list, while a null entry is only skipped.
        if (!game_read_into(list + (u64)i * sizeof(u64), 0, &entry))
            break;
        if (!entry)
            continue;
        u64 stats = game_read_at<u64>(game_read_at<u64>(entry, ENTRY_OBJECT_FIELD, 0), ENTRY_STATS_FIELD, 0);
        // The entry's own pairs are not counted: only its skill's facts.
        attr_add_scaled(array, 0.0f, stats);
    }
}

// An upgrade object: its definition at +168 (a u16 tier count at +56, the
// 16-byte tier records from +64, each first a skill definition), its stat
// set at +184.
#define UPGRADE_DEF_FIELD 168
#define UPGRADE_STATS_FIELD 184
#define UPGRADE_TIER_COUNT_FIELD 56
#define UPGRADE_TIERS_FIELD 64
#define UPGRADE_TIER_BYTES 16

void attr_add_upgrade_tiers(f32* array, u64* tiers, u64 upgrade, agent* a)
{
    if (!array || !upgrade)
        return;
    u64 u = game_read_at<u64>(upgrade, UPGRADE_DEF_FIELD, 0);
    if (tiers && u) {
        // The matching entries are counted and cleared, so a later call with the same definition
        // finds none and adds no tiers again. Because of this the caller's tiers array is used up
        // as the upgrades are worked through.
        u32 matches = 0;
        for (u32 i = 0; i < GEAR_TIER_SLOTS; i++)
            if (tiers[i] == u) {
                matches++;
                tiers[i] = 0; // each counts once
            }
        u32 n = game_read_at<u16>(u, UPGRADE_TIER_COUNT_FIELD, 0);
        if (n > GAME_UPGRADE_TIERS_MAX)
            n = GAME_UPGRADE_TIERS_MAX;
        // As many tiers apply as there are matching pieces, up to the definition's count: 4
        // matches of a 6-tier upgrade apply tiers 3, 2, 1 and 0, in that order.
        if (matches < n)
            n = matches;
        for (u32 k = n; k-- > 0;)
            definition_facts_apply(array,
                                   game_read_at<u64>(u, UPGRADE_TIERS_FIELD + (i64)k * UPGRADE_TIER_BYTES, 0), a);
    }
    // Runs for each upgrade, matched or not; the factor of 0 leaves only the facts of the stat
    // set's skill.
    attr_add_scaled(array, 0.0f, game_read_at<u64>(upgrade, UPGRADE_STATS_FIELD, 0));
}

// ---- effect callbacks ---------------------------------------------------------------

static bool is_player(const agent* a)
{
    return a && a->kind == AGENT_KIND_PLAYER;
}

void effect_cb_add_attributes(agent* a, u64 effect, void* user)
{
    // The user pointer must be an attr_effect_pass; its array collects the sums over all effects
    // visited.
    auto* pass = (attr_effect_pass*)user;
    combat_context* context = &g_combat;
    u32 id = game_read_effect_skill_id(effect);
    skill_row* row = id ? skill_row_get(context, id) : nullptr;
    // Ids beyond the table come back as another row, so the id is compared before the row is used.
    if (!row || row->id != id)
        return;
    if (!row->definition)
        row->definition = game_call_content_def(id, CONTENT_TYPE_SKILL);
    skill_facts_parse(row);
    // Comes after the parse, which sets this flag. For players and agents whose master is a
    // player, rows without plain facts are left out; for others they go on.
    if (!row->fact_flags[1] && (is_player(a) || (a && is_player(a->master))))
        return;
    if (row->trait_skill || !game_read_effect_active(effect))
        return;
    // This value serves as mode or source: above FACT_MODE_CLASS_Y it is looked up as the agent
    // the effect came from.
    skill_facts_apply_sheets(pass->array, row, a, game_read_ptr40(effect), pass->sheets);
}

void effect_cb_test_row_flag(agent*, u64 effect, void* flag)
{
    u32 id = game_read_effect_skill_id(effect);
    skill_row* row = skill_row_get(&g_combat, id);
    // Ids beyond the skill table read row 0, which stands for no skill.
    if (row && row->id == id && id && row->effect_flags[SKILL_FLAG_IMMUNITY])
        *(u32*)flag = 1;
}
