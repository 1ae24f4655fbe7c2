/*
 * Binds skill ids to native functions and defines those functions. skill_handlers_install copies
 * the table into the skill rows, so the context needs its skill array first. Tick and removal
 * formulas compute a value from level and the scaling attribute, then pass it through
 * buff_tick_modifiers for agents b and c. Attribute handlers edit the caller's array in place, and
 * their return value decides whether the row's parsed facts still apply. Proc rolls draw from a
 * generator kept per thread, while throttles are held on agent b.
 */
#include "stats/skill_handlers.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/skill_table.h"
#include "runtime/memory.h"
#include "runtime/time.h"
#include "stats/attributes.h"
#include "stats/buff_estimates.h"

// ---- the installed table ---------------------------------------------------------------

struct handler_entry {
    u32 skill;
    u32 slot;
    // Stored untyped, so the compiler cannot check that a function's signature fits its slot; a
    // wrong pairing still builds.
    void* handler;
};
// Five more skills share the 13036 formula. It receives the skill id as an argument, so each of
// them is throttled under its own key.
static const handler_entry handler_table[] = {
    {26646, SKILL_HANDLER_REMOVAL, (void*)buff_tick_formula_26646},
    {13036, SKILL_HANDLER_REMOVAL, (void*)buff_tick_formula_13036},
    {13054, SKILL_HANDLER_REMOVAL, (void*)buff_tick_formula_13036},
    {13094, SKILL_HANDLER_REMOVAL, (void*)buff_tick_formula_13036},
    {13095, SKILL_HANDLER_REMOVAL, (void*)buff_tick_formula_13036},
    {13133, SKILL_HANDLER_REMOVAL, (void*)buff_tick_formula_13036},
    {21780, SKILL_HANDLER_REMOVAL, (void*)buff_tick_formula_13036},
    {45026, SKILL_HANDLER_TICK_PROC, (void*)buff_tick_formula_45026},
    {51692, SKILL_HANDLER_TICK_PROC, (void*)buff_tick_formula_51692},
    {30285, SKILL_HANDLER_TICK_PROC, (void*)buff_tick_formula_30285},
    {13814, SKILL_HANDLER_TICK_PROC, (void*)buff_tick_formula_13814},
    {30105, SKILL_HANDLER_DIRECT_HIT, (void*)skill_hit_store_agent_id},
    {29502, SKILL_HANDLER_ATTRIBUTES, (void*)trait_adjust_29502},
    {33983, SKILL_HANDLER_ATTRIBUTES, (void*)trait_adjust_33983},
    {42246, SKILL_HANDLER_ATTRIBUTES, (void*)trait_adjust_42246},
    {35002, SKILL_HANDLER_ATTRIBUTES, (void*)trait_adjust_35002},
    {14049, SKILL_HANDLER_ATTRIBUTES, (void*)trait_adjust_14049},
    {14257, SKILL_HANDLER_ATTRIBUTES, (void*)trait_adjust_14257},
    {13732, SKILL_HANDLER_ATTRIBUTES, (void*)trait_adjust_13732},
    {26589, SKILL_HANDLER_ATTRIBUTES, (void*)trait_adjust_26589},
    {63360, SKILL_HANDLER_ATTRIBUTES, (void*)trait_adjust_63360},
};

// Ids at or beyond skill_count are skipped, so a smaller table is never written past its end.
// Other slots of a row stay as they were.
void skill_handlers_install(combat_context* context)
{
    if (!context->skills)
        return;
    for (const handler_entry& e : handler_table)
        if (e.skill < context->skill_count)
            context->skills[e.skill].handlers[e.slot] = e.handler;
}

// ---- tick and removal formulas -----------------------------------------------------------

static f32 level_f(const agent* a)
{
    return (f32)agent_effective_level(a);
}

// The throttle on the carrier keyed by the skill; an interval of 0 always
// passes.
static bool throttle_passes(agent* b, u32 skill_id, u32 interval, const void* pointer)
{
    if (interval == 0)
        return true;
    return agent_throttle(b, skill_id, interval, pointer);
}

// At level 80 this gives 58.32 + 0.003s in WvW and 116.64 + 0.006s elsewhere, before modifiers.
f32 buff_tick_formula_26646(agent* a, agent* b, agent* c, u32)
{
    f32 l = level_f(a), s = level_scale_attr(a);
    f32 v = g_combat.map_wvw ? 2.0f + 0.0088f * l * l + 0.003f * s : 4.0f + 0.0176f * l * l + 0.006f * s;
    return buff_tick_modifiers(b, c, v);
}

#define TRAIT_13036_NEEDED 1130
#define THROTTLE_13036_MS 40

// The trait is tested on a, but level and attribute come from b. Without the trait the result is 0
// and the throttle is not consulted. At level 80 the level part is 162 in WvW and 322 elsewhere.
f32 buff_tick_formula_13036(agent* a, agent* b, agent* c, u32 skill_id)
{
    if (!agent_has_trait(a, TRAIT_13036_NEEDED))
        return 0.0f;
    f32 v = 0.0f;
    if (throttle_passes(b, skill_id, THROTTLE_13036_MS, c)) {
        f32 l = level_f(b), s = level_scale_attr(b);
        v = g_combat.map_wvw ? 2.0f + 0.025f * l * l + 0.0165f * s : 2.0f + 0.05f * l * l + 0.033f * s;
    }
    return buff_tick_modifiers(b, c, v);
}

#define THROTTLE_45026_MS 1000
#define THROTTLE_51692_MS 500
#define THROTTLE_30285_MS 500

// A throttled call still runs buff_tick_modifiers, with a value of 0, rather than returning early.
// The other throttled formulas do the same.
f32 buff_tick_formula_45026(agent* a, agent* b, agent* c, u32 skill_id)
{
    f32 v = 0.0f;
    if (throttle_passes(b, skill_id, THROTTLE_45026_MS, nullptr)) {
        f32 l = level_f(a);
        v = 5.0f + 0.05f * l * l + 0.04f * level_scale_attr(a);
    }
    return buff_tick_modifiers(b, c, v);
}

f32 buff_tick_formula_51692(agent* a, agent* b, agent* c, u32 skill_id)
{
    f32 v = 0.0f;
    if (throttle_passes(b, skill_id, THROTTLE_51692_MS, nullptr)) {
        f32 l = level_f(a);
        v = 5.0f + 0.0075f * l * l + 0.0666f * level_scale_attr(a);
    }
    return buff_tick_modifiers(b, c, v);
}

f32 buff_tick_formula_30285(agent* a, agent* b, agent* c, u32 skill_id)
{
    f32 v = 0.0f;
    if (throttle_passes(b, skill_id, THROTTLE_30285_MS, nullptr)) {
        f32 l = level_f(a);
        v = 0.0047f * l * l + 0.0333f * level_scale_attr(a);
    }
    return buff_tick_modifiers(b, c, v);
}

f32 buff_tick_formula_13814(agent* a, agent* b, agent* c, u32)
{
    f32 l = level_f(a), s = level_scale_attr(a);
    // The higher coefficients need b's direct master to be a: at level 80, 44.88 + 0.0213s instead
    // of 38.48 + 0.003s.
    bool own_minion = b && a && b->master == a;
    f32 v = own_minion ? 2.0f + 0.0067f * l * l + 0.0213f * s : 2.0f + 0.0057f * l * l + 0.003f * s;
    return buff_tick_modifiers(b, c, v);
}

// ---- procs -------------------------------------------------------------------------------

#define PROC_THROTTLE_MS 2000
#define PROC_LEVEL_DIVISOR 80.0f
#define PROC_LEVEL_VALUE 325.0f

// While non-null, this replaces the generator for every thread; setting null restores it.
static proc_draw_fn proc_draw_override;
static volatile LONG proc_state_slot = (LONG)TLS_OUT_OF_INDEXES;
static u64 process_seed;

// splitmix64: spreads a seed over all bits, so neighbouring thread ids give
// unrelated streams.
static u64 seed_mix(u64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

static u64 seed_of_process()
{
    u64 seed = __atomic_load_n(&process_seed, __ATOMIC_ACQUIRE);
    if (seed)
        return seed;
    // The low bit is forced on because 0 marks an unchosen seed.
    u64 fresh = seed_mix(time_qpc(1000000000) ^ ((u64)GetCurrentProcessId() << 32)) | 1;
    u64 expected = 0;
    // Threads may race here with different fresh values. Only the first is stored, and the reload
    // makes every racer return that one.
    __atomic_compare_exchange_n(&process_seed, &expected, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return __atomic_load_n(&process_seed, __ATOMIC_ACQUIRE);
}

// The thread's generator state is the slot's value itself (xorshift64*), so
// no thread allocates for it; 0 means not yet seeded.
f32 proc_draw()
{
    if (proc_draw_override)
        return proc_draw_override();
    DWORD slot = tls_index_get(&proc_state_slot);
    if (slot == TLS_OUT_OF_INDEXES)
        return 100.0f; // no state to draw from: no chance beats it, so nothing procs
    u64 x = (u64)(uintptr_t)TlsGetValue(slot);
    // Xorshift maps 0 to 0 forever, so the seed must be non-zero; from a non-zero state it never
    // reaches 0, and a thread seeds once.
    if (!x)
        x = seed_mix(seed_of_process() ^ GetCurrentThreadId()) | 1;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    TlsSetValue(slot, (void*)(uintptr_t)x);
    // A float holds 24 bits exactly, so the result runs from 0 to just under 100: bits of 8388608
    // give 50. A chance of 100 therefore beats every generated draw, and a chance of 0 beats none.
    u64 bits = (x * 0x2545F4914F6CDD1Dull) >> 40; // 24 bits
    return (f32)bits / (f32)(1u << 24) * 100.0f;
}

void proc_draw_set(proc_draw_fn draw)
{
    proc_draw_override = draw;
}

// Yields 0 unless b has a non-zero last hit result. A successful proc is linear in a's level: 325
// at level 80, 162.5 at level 40, before modifiers.
f32 fact_proc_damage(agent* a, agent* b, agent* c, u32 skill_id)
{
    if (!b || !b->last_hit_result1)
        return 0.0f;
    skill_row* row = skill_row_get(&g_combat, skill_id);
    // The cast makes a stored value with bit 15 set negative, which no generated draw can lose to.
    f32 chance = row ? (f32)(i16)row->proc_chance : 0.0f;
    f32 v = 0.0f;
    // The draw comes first, so a failed roll never reaches the throttle.
    if (chance > proc_draw() && agent_throttle(b, skill_id, PROC_THROTTLE_MS, nullptr))
        v = level_f(a) / PROC_LEVEL_DIVISOR * PROC_LEVEL_VALUE;
    return buff_tick_modifiers(b, c, v);
}

// Each hit overwrites the id from the previous one. The context's null agent is excluded, so it
// never records an attacker.
void skill_hit_store_agent_id(agent* source, agent* target, combat_event*)
{
    if (!source || !target || target == g_combat.null_agent)
        return;
    target->recorded_attacker_id = source->id;
}

// ---- attribute handlers --------------------------------------------------------------------

#define TRAIT_29502_NEEDED 2011
#define TRAIT_42246_NEEDED 1900
#define SPECIES_35002_A 16286
#define SPECIES_35002_B 16246

// Returns 0, so the row's own facts apply after it, unlike the handlers below. Reading base keeps
// earlier additions to array out of the percentage: a base[1] of 1000 adds 100 to array[4].
u32 trait_adjust_29502(agent* a, f32* array, const f32* base)
{
    if (agent_has_trait(a, TRAIT_29502_NEEDED)) {
        array[4] += base[1] * 0.1f;
        array[6] += base[0] * 0.1f;
    }
    return 0;
}

u32 trait_adjust_33983(agent*, f32* array, const f32*)
{
    array[15] -= 50.0f;
    return 1;
}

// Returns 1 even without the trait, so the row's facts are suppressed in both cases.
u32 trait_adjust_42246(agent* a, f32* array, const f32*)
{
    if (agent_has_trait(a, TRAIT_42246_NEEDED)) {
        f32 v = g_combat.map_wvw ? 75.0f : 150.0f;
        array[0] += v;
        array[6] += v;
    }
    return 1;
}

u32 trait_adjust_35002(agent* a, f32* array, const f32*)
{
    if (a && agent_breakbar_state(a) == 0 && (a->species == SPECIES_35002_A || a->species == SPECIES_35002_B)) {
        array[14] -= 80.0f;
        array[15] -= 80.0f;
    }
    return 1;
}

// A null agent or a type beyond the flag array counts as not set.
static bool gear_flag(const agent* a, u32 type)
{
    return a && type < AGENT_GEAR_FLAG_COUNT && a->gear_flags[type];
}

u32 trait_adjust_14049(agent* a, f32* array, const f32*)
{
    array[6] += 120.0f;
    // Either flag adds the second 120, but both together still give 240, not 360.
    if (gear_flag(a, 14) || gear_flag(a, 5))
        array[6] += 120.0f;
    return 1;
}

u32 trait_adjust_14257(agent* a, f32* array, const f32*)
{
    array[8] += 120.0f;
    if (gear_flag(a, 0))
        array[6] += 120.0f;
    return 1;
}

u32 trait_adjust_13732(agent* a, f32* array, const f32*)
{
    array[6] += 120.0f;
    if (gear_flag(a, 12))
        array[6] += 120.0f;
    return 1;
}

// No flags add 0, one adds 5, and two or more add 7.5 in PvE or 10 elsewhere; flags past the
// second change nothing.
u32 trait_adjust_26589(agent* a, f32* array, const f32*)
{
    u32 n = agent_gear_flags_count(a);
    f32 v = n >= 1 ? 5.0f : 0.0f;
    if (n >= 2)
        v += g_combat.map_pve ? 2.5f : 5.0f;
    array[12] += v;
    array[13] += v;
    array[17] += v;
    return 1;
}

u32 trait_adjust_63360(agent* a, f32* array, const f32* base)
{
    array[6] += 90.0f;
    if (gear_flag(a, 11))
        array[6] += 90.0f;
    // Taken from base, so the 90 or 180 just added to array[6] is not converted: a base[6] of 1000
    // adds 70.
    array[5] += base[6] * 0.07f;
    return 1;
}
