/*
 * Marks travel two ways here. One pass writes the configured species entries into the game's
 * species definitions; the per-agent update later reads a character's mark back from there, so a
 * changed entry reaches a character only at its next update. Gadgets skip the definitions and are
 * matched against the lists directly.
 */
#include "stats/agent_marks.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "stats/skill_facts.h"

// The game's content type of species definitions.
#define CONTENT_TYPE_SPECIES_DEF 63

// Sets the gadget's boss-table mark from every entry of the list that names
// its gadget id (only enabled ones when asked).
static void gadget_mark_from(agent* a, pool* list, bool enabled_only)
{
    if (!list)
        return;
    // The options window adds and removes the player's entries under it.
    pool_lock(list);
    pool_iter it;
    for (auto* e = (const boss_encounter_entry*)pool_first(list, &it); e;
         e = (const boss_encounter_entry*)pool_next(list, &it)) {
        if (!e->gadget || e->id != a->species)
            continue;
        if (enabled_only && !e->enabled)
            continue;
        // The walk goes on after a match, so with duplicate ids the last accepted entry wins:
        // enabled 1 followed by 0 leaves 0 when disabled entries are accepted.
        a->gadget_mark = e->enabled;
    }
    pool_unlock(list);
}

void agent_update_marks(agent* a)
{
    combat_context* context = &g_combat;
    if (!a || !a->species)
        return;
    if (a->kind == AGENT_KIND_NPC) {
        u16 mark = game_read_species_mark(game_call_content_def(a->species, CONTENT_TYPE_SPECIES_DEF));
        // A 0 leaves the mark the agent already had.
        if (mark)
            a->mark = (u8)mark;
    } else if (a->kind == AGENT_KIND_GADGET) {
        gadget_mark_from(a, context->builtin_gadgets, false);
        // Runs second so that an enabled entry overrides a built-in 0; a disabled one is skipped
        // and cannot clear a built-in mark.
        gadget_mark_from(a, g_core.settings.boss_encounter_pool, true);
    }
    if (a->mark == MARK_TARGET) {
        // Starts at 0 so the flag drops once no effect matches.
        u32 immune = 0;
        agent_for_each_effect(a, effect_cb_test_row_flag, &immune);
        a->effect_flags[AGENT_FLAG_IMMUNE_A] = immune ? 1 : 0;
    }
}

void boss_encounters_apply()
{
    pool* list = g_core.settings.boss_encounter_pool;
    if (!list)
        return;
    pool_lock(list);
    pool_iter it;
    for (auto* e = (const boss_encounter_entry*)pool_first(list, &it); e;
         e = (const boss_encounter_entry*)pool_next(list, &it)) {
        if (e->gadget || !e->id || e->id >= BOSS_ENCOUNTER_ID_LIMIT)
            continue;
        u64 species = game_call_content_def(e->id, CONTENT_TYPE_SPECIES_DEF);
        // Disabled entries are written too, as 0, replacing the definition's earlier mark.
        if (species)
            game_write_species_mark(species, e->enabled);
    }
    pool_unlock(list);
}
