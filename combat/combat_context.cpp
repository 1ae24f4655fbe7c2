/*
 * Allocates the tables, rings, lists and locks of the shared combat state once, then answers which
 * agent record a game object, id or serial stands for. The object and id lookups share one static
 * routine, which goes from the game object to its id, to the record carrying its tag, and
 * optionally to the validity test. Failures give the context's null agent instead of a null
 * pointer, so callers compare with that record. That holds only once the permanent agents exist:
 * initialisation must run first and leaves the null agent pointer at zero.
 */
#include "combat/combat_context.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/slot_ring.h"
#include "stats/skill_facts.h"
#include "stats/stat_columns.h"

#include <cstdio>
#include <cstring>

// Built by static construction; its destruction does nothing.
combat_context g_combat;

// The game readers take the context's reference arrays whole.
static_assert(CONTENT_REF_COUNT == ITEM_TYPE_REF_COUNT, "the item type reads every content reference");
static_assert(EFFECT_CODE_COUNT == STACKING_CODE_COUNT, "the stacking value reads every effect code");

// The event and row lists hold eight pool blocks' worth per block; the
// departed list one.
#define LIST_BLOCK_MULTIPLIER 8
#define DEPARTED_BYTES sizeof(departed_agent)
#define BOSS_ENTRY_BYTES 12
#define BOSS_ENTRIES_PER_BLOCK 16
// The named-id lists grow by this many records per block.
#define NAMED_RECORDS_PER_BLOCK 64
// The category references the effect flags compare with (of skills 27737,
// 31413, 72113, 72110, 72118) must match nothing before they are read.
static const u32 unread_category_refs[] = {2, 3, 8, 9, 10};

u32 context_slots_per_block(u32 record_bytes, u32 multiplier)
{
    // Before start-up has measured the caches, the smallest block size.
    u32 block = g_core.pool_block_bytes ? g_core.pool_block_bytes : core_pool_block_bytes(0);
    // The division rounds down: with a 4096-byte block, multiplier 8 and 120-byte events, 32768 /
    // 120 gives 273 slots. The product is 32-bit, so block times multiplier must stay below 2^32,
    // and record_bytes must not be 0.
    u32 slots = block * multiplier / record_bytes;
    // A record larger than the whole budget divides to 0; one slot is then the minimum.
    return slots ? slots : 1;
}

pool* context_list_fresh(pool* old)
{
    // Only the shape is read from old; its records are not copied, and the caller still has to
    // release it.
    return pool_create(old->slots_per_block, old->slot_size, nullptr, nullptr);
}

void context_list_replace(pool** slot)
{
    // The new list is stored before the old one is released, so the slot never points at a
    // released pool. No lock is taken here; exclusion is up to the caller.
    pool* old = *slot;
    *slot = context_list_fresh(old);
    pool_release(old);
}

static id_name_record* named_record_alloc(const char* name)
{
    auto* record = (id_name_record*)mem_alloc(sizeof(id_name_record));
    // A name longer than the field is cut and still terminated, and the fixed format keeps percent
    // signs in a name literal.
    snprintf(record->name, sizeof record->name, "%s", name);
    return record;
}

void combat_context_init(combat_context* context)
{
    // Must come first, since it wipes every pointer and lock; a second call would lose everything
    // allocated by the first.
    memset(context, 0, sizeof *context);
    context->next_serial = AGENT_SERIAL_FIRST;
    for (u32 index : unread_category_refs)
        context->category_refs[index] = CATEGORY_REF_UNREAD;
    // One entry for each 16-bit value, so a u16 id indexes these three tables without a range
    // test.
    context->present = (u8*)mem_alloc(AGENT_ID_COUNT);
    context->instances = (u16*)mem_alloc(AGENT_ID_COUNT * sizeof(u16));
    context->records = (agent**)mem_alloc(AGENT_ID_COUNT * sizeof(agent*));
    // One row keeps the table pointer usable while skill_count is still 0.
    context->skills = skill_table_alloc(1);
    context->msg_handlers = (msg_handler_fn*)mem_alloc(MSG_HANDLER_COUNT * sizeof(msg_handler_fn));
    context->msg_handlers2 = (msg_handler2_fn*)mem_alloc(MSG_HANDLER_COUNT * sizeof(msg_handler2_fn));
    context->history_kinds = (u8*)mem_alloc(HISTORY_KIND_COUNT);
    context->area_ring = slot_ring_create(COMBAT_EVENT_BYTES, AREA_RING_STEP);
    context->local_ring = slot_ring_create(COMBAT_EVENT_BYTES, LOCAL_RING_STEP);
    context->area_sequence = 1;
    context->local_sequence = 1;
    context->stat_columns = (stat_column*)mem_alloc(STAT_COLUMN_COUNT * sizeof(stat_column));
    cs_init(&context->agent_list_lock, LOCK_AGENT_LIST);
    cs_init(&context->fight_lock, LOCK_FIGHT);
    context->default_record = named_record_alloc("0");
    context->wvw_record = named_record_alloc("");
    // Both start as aliases of the default record, so neither may be freed as a record of its own.
    context->target_record = context->default_record;
    context->map_record = context->default_record;
    // Each slot gets a callable function, so a formula index that is never filled in does not call
    // through null.
    for (fact_formula_fn& formula : context->fact_formulas)
        formula = fact_formula_zero;
    context->level_table = (f32*)mem_alloc(LEVEL_TABLE_COUNT * sizeof(f32));
    for (pool*& list : context->named_lists)
        list = pool_create(NAMED_RECORDS_PER_BLOCK, sizeof(id_name_record), nullptr, nullptr);
    context->builtin_gadgets = pool_create(BOSS_ENTRIES_PER_BLOCK, BOSS_ENTRY_BYTES, nullptr, nullptr);
    context->self_name = (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
    context->guild_name = (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
    u32 rows = context_slots_per_block(sizeof(log_row), LIST_BLOCK_MULTIPLIER);
    context->log_rows = pool_create(rows, sizeof(log_row), nullptr, nullptr);
    context->map_rows = pool_create(rows, sizeof(log_row), nullptr, nullptr);
    u32 events = context_slots_per_block(COMBAT_EVENT_BYTES, LIST_BLOCK_MULTIPLIER);
    context->fight_events = pool_create(events, COMBAT_EVENT_BYTES, nullptr, nullptr);
    context->log_events = pool_create(events, COMBAT_EVENT_BYTES, nullptr, nullptr);
    context->map_events = pool_create(events, COMBAT_EVENT_BYTES, nullptr, nullptr);
    context->deferred = pool_create(events, COMBAT_EVENT_BYTES, nullptr, nullptr);
    context->departed = pool_create(context_slots_per_block(DEPARTED_BYTES, 1), DEPARTED_BYTES,
                                    nullptr, nullptr);
}

// ---- agent lookups --------------------------------------------------------

static agent* lookup(combat_context* context, u64 game_agent, bool checked)
{
    if (!game_agent || !context->present)
        return context->null_agent;
    // Id 0 counts as no agent, and the present byte rejects unknown ids before the tag is
    // resolved.
    u16 id = game_read_agent_id(game_agent);
    if (!id || !context->present[id])
        return context->null_agent;
    // game_agent_of compares the tag with the live records before touching it.
    agent* record = game_agent_of(context, game_agent);
    // The tag and the id must agree; a record found by tag but filed under another id is refused.
    if (record == context->null_agent || record->id != id)
        return context->null_agent;
    if (checked && !agent_is_valid(record))
        return context->null_agent;
    return record;
}

agent* agent_lookup(combat_context* context, u64 game_agent)
{
    return lookup(context, game_agent, true);
}

agent* agent_lookup_unchecked(combat_context* context, u64 game_agent)
{
    return lookup(context, game_agent, false);
}

agent* agent_lookup_character(combat_context* context, u64 character)
{
    return lookup(context, game_read_character_agent(character), true);
}

agent* agent_lookup_character_unchecked(combat_context* context, u64 character)
{
    return lookup(context, game_read_character_agent(character), false);
}

agent* agent_lookup_ref(combat_context* context, u64 object)
{
    // Tested here because the object is handed to a game call before lookup can reject a zero.
    if (!object)
        return context->null_agent;
    return lookup(context, game_call_object_agent(object), true);
}

agent* agent_lookup_id(combat_context* context, u32 id)
{
    return lookup(context, game_call_agent_by_id(id), false);
}

agent* agent_of_id(combat_context* context, u32 id)
{
    // The id is 32 bits wide here, so 65536 and above must be refused before indexing.
    if (!context->records || id >= AGENT_ID_COUNT)
        return context->null_agent;
    // Acquire ordering keeps reads through the pointer after this load, so fields written before a
    // release store of it are visible.
    agent* record = __atomic_load_n(&context->records[id], __ATOMIC_ACQUIRE);
    return record ? record : context->null_agent;
}

agent* agent_find_serial(combat_context* context, u64 serial)
{
    // The permanent records carry serial 0, so searching for 0 could otherwise match one of them.
    if (!serial || !context->instances)
        return context->null_agent;
    // The count is a high-water mark read once: freed slots below it hold id 0 and are skipped,
    // and slots added beyond it during the walk are not seen.
    u32 count = __atomic_load_n(&context->instance_count, __ATOMIC_ACQUIRE);
    for (u32 slot = 0; slot < count; slot++) {
        u16 id = context->instances[slot];
        if (!id)
            continue;
        // If the record has gone meanwhile this is the null agent, whose serial 0 cannot equal the
        // nonzero one sought.
        agent* a = agent_of_id(context, id);
        if (a->serial == serial)
            return a;
    }
    return context->null_agent;
}

agent* self_agent(combat_context* context)
{
    agent* self = context->self;
    // The flags reader gives 0 for an invalid agent or a failed read, so this one bit test also
    // covers validity.
    if (!self || !(agent_character_flags(self) & CHARACTER_FLAG_OWN))
        return context->null_agent;
    return self;
}

agent* target_agent(combat_context* context, u32 which)
{
    agent* a = which ? context->target_slot1 : context->target_slot0;
    return a && agent_is_valid(a) ? a : context->null_agent;
}

u64 target_agent_serial(combat_context* context)
{
    if (context->history_archive_shown || context->target_serial)
        return 0;
    agent* a = context->target_slot0;
    // A valid slot agent with serial 2005 gives 2005; once it is invalid, the next call gives the
    // fallback id instead.
    if (a && agent_is_valid(a) && a->serial)
        return a->serial;
    return context->fallback_target_id;
}
