#include "stats/fight_records.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"

#include <cstdio>
#include <ctime>

#define MIB_SHIFT 20
// Trimmed fights retire in batches: a timer-queue timer per fight costs more
// the more timers wait (each new one is sorted in among them), and over the
// memory budget every refresh of every player may trim one. The fights
// trimmed within this long go to pool_release together, as one pool of their
// event pools that frees each of them when it is destroyed, so every event
// pool still outlives its removal by the release delay.
#define RETIRE_GATHER_MS 100
#define RETIRE_BATCH_SLOTS 64

// Trimmed records waiting for their batch, newest first (pushed without a
// lock), and the timer that gathers them: armed by the push that found the
// list empty.
static agent_fight_record* retiring;
static HANDLE retire_timer = HANDLE_NONE;

void fight_records_free(agent_fight_record* chain)
{
    while (chain) {
        agent_fight_record* older = chain->older;
        if (chain->events)
            pool_release(chain->events);
        mem_free(chain);
        chain = older;
    }
}

u32 fight_records_count(const agent* a)
{
    u32 n = 0;
    for (const agent_fight_record* r = a->fight_records; r; r = r->older)
        n++;
    return n;
}

static void retired_pool_free(void* slot)
{
    pool_free(*(pool**)slot);
}

// The gathered records' pools become one batch handed to pool_release.
static void CALLBACK retire_gathered(void*, BOOLEAN)
{
    HANDLE self = timer_handle_await(&retire_timer, HANDLE_NONE);
    // Before taking the list: the push that finds it empty again arms anew.
    __atomic_store_n(&retire_timer, HANDLE_NONE, __ATOMIC_RELEASE);
    agent_fight_record* r = __atomic_exchange_n(&retiring, nullptr, __ATOMIC_ACQ_REL);
    pool* batch = pool_create(RETIRE_BATCH_SLOTS, sizeof(pool*), retired_pool_free, nullptr);
    while (r) {
        agent_fight_record* older = r->older;
        if (r->events)
            pool_add(batch, &r->events);
        mem_free(r);
        r = older;
    }
    pool_release(batch);
    DeleteTimerQueueTimer(nullptr, self, nullptr);
}

// Hands an unlinked record to the next batch.
static void retire(agent_fight_record* r)
{
    agent_fight_record* head = __atomic_load_n(&retiring, __ATOMIC_ACQUIRE);
    do
        r->older = head;
    while (!__atomic_compare_exchange_n(&retiring, &head, r, true, __ATOMIC_RELEASE, __ATOMIC_ACQUIRE));
    if (head)
        return; // the timer armed for the first one takes this one too
    if (!CreateTimerQueueTimer(&retire_timer, nullptr, retire_gathered, nullptr, RETIRE_GATHER_MS, 0,
                               WT_EXECUTEONLYONCE)) {
        // No timer: each pool goes to pool_release on its own.
        __atomic_store_n(&retire_timer, HANDLE_NONE, __ATOMIC_RELEASE);
        fight_records_free(__atomic_exchange_n(&retiring, nullptr, __ATOMIC_ACQ_REL));
    }
}

// Unlinks and retires the oldest record (the caller holds the agent's lock
// and made sure it is not the only one).
static void drop_oldest(agent* a)
{
    agent_fight_record** link = &a->fight_records;
    while (*link && (*link)->older)
        link = &(*link)->older;
    agent_fight_record* oldest = *link;
    if (!oldest)
        return;
    *link = nullptr;
    if (a->selected_record == oldest)
        a->selected_record = nullptr;
    retire(oldest);
}

u32 fight_records_trim(agent* a)
{
    u32 dropped = 0;
    agent_lock(a);
    if (g_core.settings.history_length_individual < FIGHT_RECORDS_MIN)
        g_core.settings.history_length_individual = FIGHT_RECORDS_MIN;
    u32 count = fight_records_count(a);
    if (count >= g_core.settings.history_length_individual + 1) {
        drop_oldest(a);
        count--;
        dropped++;
    }
    if ((heap_stats.bytes >> MIB_SHIFT) > g_core.settings.target_mb_usage && count > FIGHT_RECORDS_MIN) {
        drop_oldest(a);
        dropped++;
    }
    agent_unlock(a);
    return dropped;
}

// The local time of day of a moment of the multimedia timer, "%H:%M:%S".
static void time_of_day(u64 ms, char* out, u32 size)
{
    u64 now = time_now_ms();
    __time64_t unix_now = _time64(nullptr);
    __time64_t when = unix_now - (__time64_t)((now > ms ? now - ms : 0) / 1000);
    struct tm local = {};
    out[0] = 0;
    if (_localtime64_s(&local, &when) == 0)
        strftime(out, size, "%H:%M:%S", &local);
}

u32 agent_fight_snapshot(agent* a, u32 force)
{
    combat_context* context = &g_combat;
    u64 now = time_now_ms();
    if (!force && now < a->combat_start + FIGHT_RECORD_MIN_MS)
        return 0;
    bool archive = a->fight_has_hits && a->combat_last >= a->combat_start + FIGHT_RECORD_MIN_MS &&
                   (!g_core.settings.historyselfonly2 || agent_is_self(a));
    u32 multiplier = a->in_squad ? SQUAD_POOL_MULTIPLIER : 1;
    pool* fresh = pool_create(context_slots_per_block(COMBAT_EVENT_BYTES, multiplier), COMBAT_EVENT_BYTES,
                              nullptr, nullptr);
    agent_fight_record* record = nullptr;
    if (archive) {
        record = (agent_fight_record*)mem_alloc(sizeof(agent_fight_record));
        record->start = a->combat_start;
        record->end = a->combat_last;
        record->profession = a->stats.u[STAT_FIELD_PROFESSION];
        record->elite = a->stats.u[STAT_FIELD_ELITE];
        time_of_day(record->start, record->start_text, sizeof record->start_text);
        fmt_duration((f32)(record->end - record->start) / 1000.0f, record->duration_text,
                     sizeof record->duration_text, 0, 0, 0);
        id_name_record* target = context->target_record;
        if (target && target != context->default_record)
            snprintf(record->target_name, sizeof record->target_name, "%s", target->name);
    }

    // The worker thread appends to the pool without the agent's lock: the
    // exchange hands it the fresh pool at once, and only this call owns the
    // old one.
    agent_lock(a);
    pool* old = __atomic_exchange_n(&a->events, fresh, __ATOMIC_ACQ_REL);
    if (record) {
        record->events = old;
        record->older = a->fight_records;
        a->fight_records = record;
        a->last_snapshot_time = now;
        a->fight_has_hits = 0;
    }
    agent_unlock(a);
    if (!record && old)
        pool_release(old);
    return 1;
}
