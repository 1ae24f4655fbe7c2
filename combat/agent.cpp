/*
 * Builds and tears down agent records, creates the permanent ones, and decides whether an address
 * found in game memory or in a late reply is a current record. Construction fills one record with
 * its lock, buffers, pools and sheets, and destruction releases the same set, with two atomic
 * counters tracking the balance. Timed destruction passes through the timer callback, which also
 * frees the storage. The lookups start from an id and compare addresses, so a stale pointer is not
 * read to find out whether it is stale.
 */
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_history.h"
#include "combat/combat_context.h"
#include "host/game_readers.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "stats/attributes.h"
#include "stats/fight_records.h"

#include <cstdio>
#include <cstring>

u32 agent_destroy_delay_ms = 10000;

static u64 records_constructed;
static u64 records_destroyed;

// The two counters only grow and are loaded one after the other, so the difference is exact only
// while no other thread is building or destroying a record.
u64 agent_record_count()
{
    return __atomic_load_n(&records_constructed, __ATOMIC_ACQUIRE) -
           __atomic_load_n(&records_destroyed, __ATOMIC_ACQUIRE);
}

void agent_construct(agent* a)
{
    combat_context* context = &g_combat;
    // Everything not set below starts at zero or null. Running this on a record already built
    // would lose its buffers, pools and lock.
    memset(a, 0, sizeof *a);
    cs_init(&a->lock, LOCK_AGENT);
    a->delete_timer = HANDLE_NONE;
    a->name = (char*)mem_alloc(AGENT_NAME_BYTES);
    a->account = (char*)mem_alloc(AGENT_NAME_BYTES);
    u32 events = context_slots_per_block(AGENT_EVENT_BYTES, 1);
    a->events = pool_create(events, AGENT_EVENT_BYTES, nullptr, nullptr);
    a->pending_buffs = pool_create(events, AGENT_EVENT_BYTES, nullptr, nullptr);
    a->throttles = pool_create(AGENT_THROTTLES_PER_BLOCK, AGENT_THROTTLE_BYTES, nullptr, nullptr);
    a->base_sheet = (attribute_sheet*)mem_alloc(sizeof(attribute_sheet));
    a->current_sheet = (attribute_sheet*)mem_alloc(sizeof(attribute_sheet));
    a->effective_sheet = (attribute_sheet*)mem_alloc(sizeof(attribute_sheet));
    // The skill table may grow after the record was made: the set remembers
    // its own size, and every bit access stays within it.
    a->buff_bits = context->skill_count;
    // The extra byte holds the remainder of the division: 20 skills give 20 / 8 + 1 = 3 bytes, and
    // a count of 0 still gives one byte.
    a->buffs = (u8*)mem_alloc(a->buff_bits / 8 + 1);
    a->master = context->null_agent;
    a->name_record = context->default_record;
    // These three point into the record itself, so a record must not be copied or moved to another
    // address as plain bytes.
    a->stats_current = &a->stats;
    a->stats_display = &a->stats;
    a->sums_display = a->damage_sums;
    u64 now = time_now_ms();
    a->combat_start = a->combat_last = now;
    a->next_tick = core_game_tick(&g_core) + AGENT_FIRST_TICK_DELAY;
    a->gear_scale = 1.0f;
    a->marker_sum_prev = 0xFFFFFFFFu;
    __atomic_fetch_add(&records_constructed, 1, __ATOMIC_ACQ_REL);
}

agent* agent_create()
{
    auto* a = (agent*)mem_alloc(sizeof(agent));
    agent_construct(a);
    return a;
}

void agent_destroy(agent* a)
{
    if (a->delete_timer != HANDLE_NONE) {
        // Without waiting: this may run inside the timer's own callback.
        DeleteTimerQueueTimer(nullptr, a->delete_timer, nullptr);
        a->delete_timer = HANDLE_NONE;
    }
    // By now no thread may hold the lock or be waiting for it.
    cs_delete(&a->lock);
    mem_free(a->name);
    mem_free(a->account);
    a->name = a->account = nullptr;
    fight_records_free(a->fight_records);
    a->fight_records = nullptr;
    agent_history_free(a);
    mem_free(a->base_sheet);
    mem_free(a->current_sheet);
    mem_free(a->effective_sheet);
    mem_free(a->traits);
    mem_free(a->buffs);
    agent_tables_free(&a->tables);
    a->base_sheet = a->current_sheet = a->effective_sheet = nullptr;
    a->traits = a->buffs = nullptr;
    pool* pools[3] = {a->events, a->pending_buffs, a->throttles};
    for (pool* p : pools)
        if (p)
            pool_release(p);
    a->events = a->pending_buffs = a->throttles = nullptr;
    __atomic_fetch_add(&records_destroyed, 1, __ATOMIC_ACQ_REL);
}

void CALLBACK agent_destroy_timer_callback(void* record, BOOLEAN)
{
    auto* a = (agent*)record;
    // The timer may fire before its creator has stored the handle.
    timer_handle_await(&a->delete_timer, HANDLE_NONE);
    agent_destroy(a);
    mem_free(a);
}

static agent* permanent_agent(combat_context* context, const char* name)
{
    agent* a = agent_create();
    // The permanent records never take part in buff accounting.
    mem_free(a->buffs);
    // A null set goes with a size of 0, so an access that checks the size first never reaches the
    // pointer.
    a->buffs = nullptr;
    a->buff_bits = 0;
    snprintf(a->name, AGENT_NAME_BYTES, "%s", name);
    a->master = context->null_agent;
    return a;
}

void agents_create_permanent(combat_context* context)
{
    // The null agent comes first because the other two take it as their master. During its own
    // construction the context has none yet, hence the explicit link to itself.
    agent* null_agent = permanent_agent(context, "0");
    null_agent->master = null_agent;
    context->null_agent = null_agent;
    context->self = null_agent;
    context->target_slot0 = null_agent;
    context->target_slot1 = null_agent;
    context->tag_agent = null_agent;
    context->local_agent = permanent_agent(context, "l");
    // Changed inside the own agent's lock (the combat-state hook).
    cs_rank_set(&context->local_agent->lock, LOCK_LOCAL_AGENT);
    context->area_agent = permanent_agent(context, "");
}

agent* agent_live_record(combat_context* context, u64 candidate, u64 game_object)
{
    if (!candidate || !game_object || !context->records)
        return nullptr;
    // The candidate is only compared: the record of the object's id must be
    // this very address before anything of it is read.
    agent* record = agent_of_id(context, game_read_agent_id(game_object));
    if ((u64)record != candidate || record == context->null_agent)
        return nullptr;
    // The game can give an id to a new object, so a matching id and address are not enough: the
    // record must also belong to this object.
    return record->game_agent == game_object ? record : nullptr;
}

agent* game_agent_of(combat_context* context, u64 game_agent)
{
    agent* record = agent_live_record(context, game_read_agent_tag(game_agent), game_agent);
    // Callers get the null agent instead of a null pointer, so they can read the result without a
    // test.
    return record ? record : context->null_agent;
}

bool agent_is_live(const void* candidate)
{
    combat_context* context = &g_combat;
    if (!candidate || !context->instances)
        return false;
    // The count is read once, so a slot added during the walk is not seen.
    u32 count = __atomic_load_n(&context->instance_count, __ATOMIC_ACQUIRE);
    for (u32 slot = 0; slot < count; slot++) {
        u16 id = __atomic_load_n(&context->instances[slot], __ATOMIC_ACQUIRE);
        // An id of 0 marks an empty slot. The candidate is compared as an address and may already
        // point to freed memory.
        if (id && agent_of_id(context, id) == candidate)
            return true;
    }
    return false;
}
