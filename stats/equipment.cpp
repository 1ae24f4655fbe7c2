/*
 * Turns a character's gear and build objects into attribute values in a sheet, plus flags and
 * trait bits on the agent. gear_stats_read multiplies stat sets by the factors that
 * gear_slot_factors stored on the agent, so the factors have to be filled first. build_read walks
 * the traits twice through build_entry_apply, once for conversions and once for facts. The two
 * identity sums read the same objects without touching sheet or agent, giving a number that can be
 * compared between reads.
 */
#include "stats/equipment.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "host/game_calls.h"
#include "host/game_limits.h"
#include "host/game_memory.h"
#include "host/game_readers.h"
#include "stats/agent_stats.h"
#include "stats/attributes.h"
#include "stats/skill_facts.h"

#include <cstring>

// ---- the gear object -----------------------------------------------------------------

// The gear offset of the slot with factor k (1 to 19): 1 to 8 from 352, 9 to
// 15 from 504, 16 to 19 from 584, 8 bytes apart.
static u32 slot_offset(u32 k)
{
    // The three runs have gaps between them: factor 8 is at 408 and 9 at 504, factor 15 at 552 and
    // 16 at 584. Callers must start at 1, since 0 would give 344, ahead of the first slot.
    if (k <= 8)
        return 352 + 8 * (k - 1);
    if (k <= 15)
        return 504 + 8 * (k - 9);
    return 584 + 8 * (k - 16);
}
#define SLOT_STANDARD_LAST 13 // factors 14 to 19 are weapon slots
#define SLOT_TIER_A 1         // 352, selector 1
#define SLOT_TIER_B 6         // 392, any other selector
#define SLOT_MAIN_A 16        // 584
#define SLOT_OFF_A 17         // 592
#define SLOT_MAIN_B 18        // 600
#define SLOT_OFF_B 19         // 608
// Slots beyond the table that only the identity sum reads.
static const u32 extra_identity_slots[] = {624, 632, 640};

// Item objects: the definition at +64; standard slots' stat set, entry list,
// its u16 count and upgrade at +160, +176, +184, +192; weapon slots' at
// +168, +184, +192 and the upgrades at +200 and +208.
#define ITEM_STATS 160
#define ITEM_ENTRIES 176
#define ITEM_ENTRY_COUNT 184
#define ITEM_UPGRADE 192
#define WEAPON_STATS 168
#define WEAPON_ENTRIES 184
#define WEAPON_ENTRY_COUNT 192
#define WEAPON_UPGRADE 200
#define WEAPON_UPGRADE_SECOND 208
#define UPGRADE_DEFINITION 168

// The item of a slot; 0 for an empty or unreadable slot.
static u64 slot_item(u64 gear, u32 offset)
{
    u64 item = 0;
    if (!game_read_into(gear, offset, &item))
        return 0;
    return item;
}

// Follows the item to its definition and the definition to its type, which is resolved against the
// context's content references.
static u32 item_type_of(u64 item)
{
    if (!item)
        return ITEM_TYPE_UNKNOWN;
    return game_read_item_type(game_read_item_def(item), g_combat.content_refs);
}

static bool slot_in_set(u64 gear, u32 k)
{
    return item_type_in_set(item_type_of(slot_item(gear, slot_offset(k))));
}

void gear_slot_factors(u64 gear, agent* a)
{
    if (!a)
        return;
    for (u32 k = 1; k <= GEAR_SLOT_COUNT; k++) {
        u64 item = slot_item(gear, slot_offset(k));
        // An empty slot is written too, so the factor of an item taken off does not linger.
        a->gear_factors[k - 1] = item ? game_call_item_factor(game_read_item_def(item)) : 0.0f;
    }
}

// The factor scales the stat set alone; the entry list and the upgrade are added without it.
void gear_slot_add(u64, u64 item, f32 factor, u64* tiers, agent* a, f32* sheet)
{
    if (!item || !sheet)
        return;
    attr_add_scaled(sheet, factor, game_read_at<u64>(item, ITEM_STATS, 0));
    attr_add_entry_list(sheet, game_read_at<u64>(item, ITEM_ENTRIES, 0), game_read_at<u16>(item, ITEM_ENTRY_COUNT, 0));
    attr_add_upgrade_tiers(sheet, tiers, game_read_at<u64>(item, ITEM_UPGRADE, 0), a);
}

void gear_weapon_add(u64, u64 item, f32 factor, agent* a, f32* sheet)
{
    if (!item || !sheet)
        return;
    attr_add_scaled(sheet, factor, game_read_at<u64>(item, WEAPON_STATS, 0));
    attr_add_entry_list(sheet, game_read_at<u64>(item, WEAPON_ENTRIES, 0),
                        game_read_at<u16>(item, WEAPON_ENTRY_COUNT, 0));
    // Weapon upgrades are passed without a tier list, so only the standard slots supply one.
    attr_add_upgrade_tiers(sheet, nullptr, game_read_at<u64>(item, WEAPON_UPGRADE, 0), a);
    u32 type = item_type_of(item);
    if (item_type_in_set(type))
        attr_add_upgrade_tiers(sheet, nullptr, game_read_at<u64>(item, WEAPON_UPGRADE_SECOND, 0), a);
    // The type itself is the index, so the bound keeps the write inside gear_flags.
    if (a && type < AGENT_GEAR_FLAG_COUNT)
        a->gear_flags[type] = 1;
}

// Reads a->gear_factors without a test, so the agent must not be null; gear_stats_read checks it
// beforehand.
static void weapon_slot(u64 gear, u32 k, agent* a, f32* sheet)
{
    gear_weapon_add(gear, slot_item(gear, slot_offset(k)), a->gear_factors[k - 1], a, sheet);
}

// An empty hand of the active set takes the other set's item of that hand,
// unless a main hand involved is of a type in item_type_in_set.
struct weapon_fallback {
    u32 set;
    u32 empty;      // the active slot found empty
    u32 blockers[2]; // slots whose type in the set prevents the fallback
    u32 taken;      // the other set's slot added instead
};
// With the main set active and slot 17 empty, the item of 19 is added unless 18 or 16 holds a type
// in the set. The second and fourth rows check the active off hand as well as the other main hand:
// an empty 16 takes the item of 18 only if neither 18 nor 17 blocks it.
static const weapon_fallback fallbacks[] = {
    {WEAPON_SET_MAIN, SLOT_OFF_A, {SLOT_MAIN_B, SLOT_MAIN_A}, SLOT_OFF_B},
    {WEAPON_SET_MAIN, SLOT_MAIN_A, {SLOT_MAIN_B, SLOT_OFF_A}, SLOT_MAIN_B},
    {WEAPON_SET_SECOND, SLOT_OFF_B, {SLOT_MAIN_A, SLOT_MAIN_B}, SLOT_OFF_A},
    {WEAPON_SET_SECOND, SLOT_MAIN_B, {SLOT_MAIN_A, SLOT_OFF_B}, SLOT_MAIN_A},
};

void gear_stats_read(u64 gear, agent* a, f32* sheet)
{
    if (!a || !sheet)
        return;
    // Cleared before the gear test, so an agent whose gear object is missing keeps no flags from
    // an earlier read.
    memset(a->gear_flags, 0, sizeof a->gear_flags);
    if (!gear)
        return;
    u32 selector = agent_gear_set_selector(a);
    u32 set = a->set_byte;
    // Slots 1 and 6 are alternatives: exactly one of them is read, and it takes the first place in
    // both lists below.
    u32 tier_first = selector == GEAR_SELECTOR_ALTERNATE ? SLOT_TIER_A : SLOT_TIER_B;

    // The upgrades that count towards a tier set.
    const u32 tier_slots[GEAR_TIER_SLOTS] = {tier_first, 3, 4, 5, 7, 8};
    u64 tiers[GEAR_TIER_SLOTS];
    // The whole list is gathered before any slot is added, because each counting slot hands all
    // six definitions to the tier calculation. The path runs from the item to its upgrade and from
    // there to the upgrade's definition.
    for (u32 i = 0; i < GEAR_TIER_SLOTS; i++)
        tiers[i] = game_read_at<u64>(game_read_at<u64>(slot_item(gear, slot_offset(tier_slots[i])), ITEM_UPGRADE, 0),
                                     UPGRADE_DEFINITION, 0);

    // Standard slots in their order; slot 2 and 9 to 13 do not count tiers.
    const u32 standard[] = {tier_first, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13};
    for (u32 k : standard) {
        bool counts = k != 2 && k < 9;
        gear_slot_add(gear, slot_item(gear, slot_offset(k)), a->gear_factors[k - 1], counts ? tiers : nullptr, a,
                      sheet);
    }

    if (selector == GEAR_SELECTOR_ALTERNATE) {
        if (set == WEAPON_SET_FIRST_A)
            weapon_slot(gear, 14, a, sheet);
        else if (set == WEAPON_SET_FIRST_B)
            weapon_slot(gear, 15, a, sheet);
        // The alternate selector has one weapon slot per set and never reaches the fallbacks.
        return;
    }
    // Any other set byte adds no weapon here, and no fallback row matches it either.
    if (set == WEAPON_SET_MAIN) {
        weapon_slot(gear, SLOT_MAIN_A, a, sheet);
        weapon_slot(gear, SLOT_OFF_A, a, sheet);
    } else if (set == WEAPON_SET_SECOND) {
        weapon_slot(gear, SLOT_MAIN_B, a, sheet);
        weapon_slot(gear, SLOT_OFF_B, a, sheet);
    }
    // Two rows can apply in one read: in the main set with 16 and 17 both empty, 19 is added first
    // and then 18, unless the type in 18 blocks both. If the slot to take from is empty too,
    // gear_weapon_add returns without adding anything.
    for (const weapon_fallback& f : fallbacks) {
        if (set != f.set || slot_item(gear, slot_offset(f.empty)))
            continue;
        if (slot_in_set(gear, f.blockers[0]) || slot_in_set(gear, f.blockers[1]))
            continue;
        weapon_slot(gear, f.taken, a, sheet);
    }
}

static u32 upgrade_id(u64 upgrade)
{
    return game_read_def_id(game_read_at<u64>(upgrade, UPGRADE_DEFINITION, 0));
}

// Adds the item's own id to those of its upgrades: definition 1000 with an upgrade of id 20 gives
// 1020. For weapons the second upgrade is read whatever the item type, unlike in gear_weapon_add.
static u32 item_identity(u64 item, bool weapon)
{
    if (!item)
        return 0;
    u32 sum = game_read_def_id(game_read_item_def(item));
    if (weapon) {
        sum += upgrade_id(game_read_at<u64>(item, WEAPON_UPGRADE, 0));
        sum += upgrade_id(game_read_at<u64>(item, WEAPON_UPGRADE_SECOND, 0));
    } else {
        sum += upgrade_id(game_read_at<u64>(item, ITEM_UPGRADE, 0));
    }
    return sum;
}

u32 gear_identity_sum(u64 gear)
{
    if (!gear)
        return 0;
    u32 sum = 0;
    // Factors 14 to 19 are read with the weapon layout, the others and the extra slots with the
    // standard one, since the upgrades lie at different offsets.
    for (u32 k = 1; k <= GEAR_SLOT_COUNT; k++)
        sum += item_identity(slot_item(gear, slot_offset(k)), k > SLOT_STANDARD_LAST);
    for (u32 offset : extra_identity_slots)
        sum += item_identity(slot_item(gear, offset), false);
    return sum;
}

// ---- the build object -----------------------------------------------------------------

// The nine single entries in their reading order, the three lists, and the
// object whose presence the identity counts.
static const u32 build_singles[] = {120, 144, 168, 128, 152, 176, 136, 160, 184};
static const u32 build_lists[] = {88, 96, 104};
#define BUILD_ELITE_LIST 104
#define BUILD_EXTRA_OBJECT 32

// Gives the id of the list object itself, not of an entry in it, cut to 16 bits to fit a->elite. A
// list whose u16 at 56 is 0 names nothing.
static u32 elite_named(u64 build)
{
    u64 list = game_read_at<u64>(build, BUILD_ELITE_LIST, 0);
    if (!list || !game_read_u16_56(list))
        return 0;
    return (u16)game_read_def_id(list);
}

static void build_pass(u64 build, agent* a, f32* sheet, u32 flags)
{
    for (u32 offset : build_singles)
        build_entry_apply(build, sheet, game_read_at<u64>(build, offset, 0), a, flags);
    for (u32 offset : build_lists) {
        u64 list = game_read_at<u64>(build, offset, 0);
        u64 entries = game_read_ptr104(list);
        // The count is read only when there is an entry array, and then capped so that a bad value
        // cannot cause a very long walk.
        u32 count = entries ? game_read_u16_112(list) : 0;
        if (count > GAME_BUILD_LIST_MAX)
            count = GAME_BUILD_LIST_MAX;
        // Tests before decrementing, so a count of 3 visits 2, 1, 0 and a count of 0 visits
        // nothing, without the unsigned index wrapping.
        for (u32 i = count; i-- > 0;)
            build_entry_apply(build, sheet, game_read_at<u64>(entries, (i64)i * sizeof(u64), 0), a, flags);
    }
}

u32 build_read(u64 build, agent* a, f32* sheet)
{
    if (!build || !a || !a->traits)
        return 0;
    // Clears trait_bits / 8 + 1 bytes, so the bitset must be at least that long: 100 bits take 13
    // bytes, and 96 also take 13.
    memset(a->traits, 0, a->trait_bits / 8 + 1);
    // Conversions of all traits run before any facts, so none of them reads amounts that the facts
    // pass adds to the sheet. Swapping the passes would change the result.
    build_pass(build, a, sheet, BUILD_PASS_CONVERSIONS);
    u32 first = elite_named(build);
    build_pass(build, a, sheet, BUILD_PASS_FACTS);
    u32 last = elite_named(build);
    // The name read after the second pass wins; the first one serves when the list no longer names
    // any by then.
    a->elite = (u16)(last ? last : first);
    // Filled only while it is 0, so a later change of specialisation shows in a->elite but not in
    // the statistics.
    if (a->stats.u[STAT_FIELD_ELITE] == 0)
        a->stats.u[STAT_FIELD_ELITE] = a->elite;
    return 0;
}

void build_entry_apply(u64 build, f32* sheet, u64 entry, agent* a, u32 flags)
{
    combat_context* context = &g_combat;
    if (!build || !sheet || !entry || !a)
        return;
    u32 trait = game_read_def_id(entry);
    // Keeps a wrong id read from the game from setting a bit beyond the known traits.
    if (trait >= context->trait_count)
        return;
    // Set before the skill is looked up, so a trait without a skill still gets its bit. Both
    // passes do this, and the second changes nothing.
    agent_set_trait(a, trait, true);
    u64 skill_def = game_read_ref64(entry);
    if (!skill_def)
        return;
    u32 id = game_read_def_id(skill_def);
    skill_row* row = skill_row_get(context, id);
    if (!row || row->id != id || !id)
        return;
    // A trait's skill stays out of the buff pass: its facts are in the base.
    row->trait_skill = 1;
    if (flags & BUILD_PASS_FACTS) {
        fact_sheets sheets = {nullptr, sheet};
        skill_facts_apply_sheets(sheet, row, a, FACT_MODE_ANY, &sheets);
    }
    if (flags & BUILD_PASS_CONVERSIONS) {
        u64 effect = game_read_ptr96(skill_def);
        if (effect)
            skill_facts_apply_conversions(sheet, game_read_ptr32_8_16(effect), game_read_u32_32_8_24(effect), sheet);
    }
}

u32 build_identity_sum(u64 build, const agent* a)
{
    if (!build || !a || !a->traits)
        return 0;
    u32 sum = 0;
    for (u32 offset : build_singles)
        sum += game_read_def_id(game_read_at<u64>(build, offset, 0));
    // Takes the id of each list object, not of its entries, so it reads far less than build_pass
    // does.
    for (u32 offset : build_lists)
        sum += game_read_def_id(game_read_at<u64>(build, offset, 0));
    if (game_read_at<u64>(build, BUILD_EXTRA_OBJECT, 0))
        sum += 1;
    return sum;
}
