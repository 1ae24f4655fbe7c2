#include "ui/window_data.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_history.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "stats/agent_stats.h"
#include "stats/area_tables.h"
#include "stats/event_feed.h"
#include "stats/time_index.h"
#include "stats/graph_series.h"
#include "stats/stats_refresh.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/widgets.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

u32 window_data_sleeps = 1;
window_data_counters g_window_data;

#define MIB_SHIFT 20
#define SECOND_MS 1000
#define MICROSECONDS 1000000
// Stack counters are bytes: they stop at the top instead of wrapping.
#define STACK_COUNTER_MAX 255
#define BUFF_REMOVE_ALL 1
#define BUFF_REMOVE_SINGLE 2
#define BUFF_REMOVE_MANUAL 3
// Running rows kept per window: a full squad and some who left it.
#define BUFF_RUNNING_ROWS (AREA_PLAYERS_MAX + 14)
// The running rows of a window not built for this many passes go to the
// next window that needs them.
#define BUFF_RUNNING_IDLE_PASSES 100

// The pass's working memory, kept from pass to pass (100 ms thread only).
struct squad_entry {
    agent* a;
    u64 serial;
};

struct serial_position {
    u64 serial;
    u32 position;
};

struct pass_work {
    // The squad members of the instance list, taken under the agent-list
    // lock: the history steps and the refresh use them outside it, each
    // while it is still in the list.
    squad_entry* squad;
    u32 squad_count;
    u32 squad_capacity;
    // The collected players (at most 50) and their positions by serial.
    agent* players[AREA_PLAYERS_MAX];
    u32 player_count;
    serial_position by_serial[AREA_PLAYERS_MAX];
    // The snapshot position whose refresh goes first in the next pass.
    u32 refresh_next;
    // An index list's copy.
    u32* indexes;
    u32 index_count;
    u32 index_capacity;
    // 1 + the list position of each listed buff, by skill id.
    u8* listed;
    u32 listed_ids;
    // The graphs' per-point sums: eight series per player.
    f32 point_sums[AREA_PLAYERS_MAX][8];
    // The choice of an archived fight while it is being built.
    history_build history;
};

static pass_work work;

// ---- squad snapshot ---------------------------------------------------------------------------

static bool squad_member(const combat_context* context, const agent* a)
{
    return a && a != context->null_agent && a->in_squad && !a->removed;
}

// Taken without waiting for the agent-list lock, which the render thread
// holds while the area windows draw: while it is busy the last pass's
// snapshot serves again (every entry is checked where it is used), unless a
// history request needs every member of now.
static void squad_snapshot(combat_context* context)
{
    bool requested = __atomic_load_n(&context->history_reset_request, __ATOMIC_ACQUIRE) ||
                     __atomic_load_n(&context->history_select_request, __ATOMIC_ACQUIRE);
    if (requested)
        cs_enter(&context->agent_list_lock);
    else if (!cs_try_enter(&context->agent_list_lock))
        return;
    work.squad_count = 0;
    u32 count = __atomic_load_n(&context->instance_count, __ATOMIC_ACQUIRE);
    for (u32 slot = 0; slot < count; slot++) {
        agent* a = agent_of_id(context, context->instances[slot]);
        if (!squad_member(context, a))
            continue;
        if (work.squad_count == work.squad_capacity)
            mem_array_grow(&work.squad, work.squad_count, &work.squad_capacity, 64);
        work.squad[work.squad_count++] = {a, a->serial};
    }
    cs_leave(&context->agent_list_lock);
}

// A snapshot entry still names the same record in the instance list; a
// removed record is readable for the destruction delay after that, far
// longer than the pass uses it.
static agent* squad_at(u32 i)
{
    const squad_entry& e = work.squad[i];
    return agent_is_live(e.a) && e.a->serial == e.serial ? e.a : nullptr;
}

// ---- steps 2 to 7 ------------------------------------------------------------------------------

static void history_reset(combat_context* context)
{
    if (!__atomic_exchange_n(&context->history_reset_request, 0u, __ATOMIC_ACQ_REL))
        return;
    history_build_cancel(&work.history); // a choice not yet shown goes too
    context->history_archive_shown = 0;
    context->history_shown = nullptr;
    for (u32 i = 0; i < work.squad_count; i++) {
        agent* a = squad_at(i);
        if (!a)
            continue;
        agent_lock(a);
        a->selected_record = nullptr;
        // Back to the live statistics: the archived view goes too, or the
        // statistics window would still read it.
        agent_history_free(a);
        a->stats_current = &a->stats;
        agent_unlock(a);
    }
    __atomic_store_n(&context->history_changed, 1u, __ATOMIC_RELEASE);
}

static bool squad_still_member(const agent* a, u64 serial)
{
    return agent_is_live(a) && a->serial == serial;
}

// The fight chosen is made every squad member's view in one walk of its
// events, read until deadline_us and on from there in the next passes; the
// views change together once it is whole (a new choice starts again).
static void history_select(combat_context* context, u64 deadline_us)
{
    fight_summary* fight = __atomic_exchange_n(&context->history_select_request, nullptr, __ATOMIC_ACQ_REL);
    if (fight) {
        agent** members = (agent**)mem_alloc((work.squad_count + 1) * sizeof(agent*));
        u32 count = 0;
        for (u32 i = 0; i < work.squad_count; i++)
            if (agent* a = squad_at(i))
                members[count++] = a;
        history_build_start(&work.history, fight, members, count);
        mem_free(members);
    }
    if (!work.history.fight || !history_build_step(&work.history, deadline_us))
        return;
    context->history_shown = work.history.fight;
    history_build_install(&work.history, squad_still_member);
    __atomic_store_n(&context->history_changed, 1u, __ATOMIC_RELEASE);
}

// Unlinks the oldest summary and frees it. Under the fight lock.
static void history_drop_oldest(combat_context* context)
{
    fight_summary** link = &context->fight_history;
    while (*link && (*link)->older)
        link = &(*link)->older;
    fight_summary* oldest = *link;
    if (!oldest)
        return;
    *link = nullptr;
    if (context->history_shown == oldest)
        context->history_shown = nullptr;
    if (context->history_select_request == oldest)
        context->history_select_request = nullptr;
    if (work.history.fight == oldest)
        history_build_cancel(&work.history);
    if (oldest->events)
        pool_release(oldest->events);
    mem_free(oldest);
}

static u32 history_count(const combat_context* context)
{
    u32 n = 0;
    for (const fight_summary* s = context->fight_history; s; s = s->older)
        n++;
    return n;
}

// Skipped for this pass while another thread holds the fight lock (a fight
// stopping, a history list drawn): the next pass trims.
static void history_trim(combat_context* context)
{
    if (!cs_try_enter(&context->fight_lock))
        return;
    core_settings* set = &g_core.settings;
    if (set->history_length < HISTORY_LENGTH_MIN)
        set->history_length = HISTORY_LENGTH_MIN;
    if (history_count(context) >= set->history_length + 1)
        history_drop_oldest(context);
    if ((heap_stats.bytes >> MIB_SHIFT) > set->target_mb_usage && history_count(context) >= HISTORY_TRIM_OVER_BUDGET)
        history_drop_oldest(context);
    cs_leave(&context->fight_lock);
}

static u8 mask_of(const u8* options)
{
    u8 mask = 0;
    for (u32 i = 0; i < STAT_EXCLUDE_OPTION_COUNT; i++)
        if (options[i])
            mask |= (u8)(1u << i);
    return mask;
}

static agent* squad_member_at(u32 i, void*)
{
    return squad_at(i);
}

// Refreshes the squad from where the last pass stopped, until the refresh
// budget (counted from the pass's start, sleeps included) is spent.
static void refresh_squad(u64 pass_start_us)
{
    stats_refresh_round(squad_member_at, nullptr, work.squad_count, &work.refresh_next,
                        pass_start_us + WINDOW_DATA_REFRESH_BUDGET_MS * 1000, window_data_sleeps != 0);
}

// ---- step 8 ----------------------------------------------------------------------------------

static int serial_position_cmp(const void* pa, const void* pb)
{
    u64 a = ((const serial_position*)pa)->serial, b = ((const serial_position*)pb)->serial;
    return a < b ? -1 : (b < a ? 1 : 0);
}

// False, with nothing collected, while the render thread holds the
// agent-list lock: the windows keep their data until the next pass.
static bool collect_players(combat_context* context)
{
    bool squad_fight = g_core.settings.combattime_match_squad && context->fight_start;
    if (!cs_try_enter(&context->agent_list_lock))
        return false;
    work.player_count = 0;
    u32 count = __atomic_load_n(&context->instance_count, __ATOMIC_ACQUIRE);
    for (u32 slot = 0; slot < count && work.player_count < AREA_PLAYERS_MAX; slot++) {
        agent* a = agent_of_id(context, context->instances[slot]);
        if (!squad_member(context, a))
            continue;
        a->counts_active = (a->in_combat || squad_fight) ? 1 : 0;
        memcpy(a->damage_sums_shown, a->damage_sums, sizeof a->damage_sums_shown);
        a->stats_seconds = agent_fight_seconds(a);
        if (a->in_combat && !g_core.settings.combattime_from_dmg)
            agent_touch_combat(a);
        work.by_serial[work.player_count] = {a->serial, work.player_count};
        work.players[work.player_count++] = a;
    }
    cs_leave(&context->agent_list_lock);
    qsort(work.by_serial, work.player_count, sizeof(serial_position), serial_position_cmp);
    return true;
}

// The position of a serial among the collected players, or -1. The
// positions live here, never in the events, which hold other fields there.
static i32 player_position(u64 serial)
{
    if (!serial)
        return -1;
    u32 lo = 0, hi = work.player_count;
    while (lo < hi) {
        u32 mid = (lo + hi) / 2;
        if (work.by_serial[mid].serial < serial)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < work.player_count && work.by_serial[lo].serial == serial ? (i32)work.by_serial[lo].position : -1;
}

// Copies an index list under its pool lock.
static void indexes_copy(pool* list)
{
    work.index_count = 0;
    pool_lock(list);
    pool_iter it;
    for (auto* e = (u32*)pool_first(list, &it); e; e = (u32*)pool_next(list, &it)) {
        if (work.index_count == work.index_capacity)
            mem_array_grow(&work.indexes, work.index_count, &work.index_capacity, PANEL_LIST_SLOTS);
        work.indexes[work.index_count++] = *e;
    }
    pool_unlock(list);
}

// The panel at the index when it still holds a window of that kind with
// both blobs at full size. Under the registry lock.
static panel* window_at(panel_registry* r, u32 index, bool (*is_kind)(const panel*), u64 params, u64 state)
{
    panel* p = index < r->panel_count ? r->panels[index] : nullptr;
    if (!p || !p->in_use || !is_kind(p) || p->params_size < params || p->state_size < state)
        return nullptr;
    return p;
}

// Both swap locks at once, or neither: a window is skipped for this pass
// rather than waited for.
static bool swap_locks_take(panel_registry* r, combat_context* context)
{
    if (!cs_try_enter(&r->lock))
        return false;
    if (!cs_try_enter(&context->agent_list_lock)) {
        cs_leave(&r->lock);
        return false;
    }
    return true;
}

static void swap_locks_leave(panel_registry* r, combat_context* context)
{
    cs_leave(&context->agent_list_lock);
    cs_leave(&r->lock);
}

static void window_skipped()
{
    __atomic_add_fetch(&g_window_data.windows_skipped, 1, __ATOMIC_RELAXED);
}

// ---- step 9: Area Stats ------------------------------------------------------------------------

struct chcli_pass {
    u32 index;
    u8* state;               // the state seen under the lock; the swap checks it is still there
    u8 mask;
    u8 own_excludes;
    u8 excludes[STAT_EXCLUDE_OPTION_COUNT];
    u8 self_only;
    u8 shown;
    u32 period_ms;
};

// The sums of a period of one player of one Area Stats window, followed from
// pass to pass (a window over the whole statistics window reads the
// players' running sums instead).
struct chcli_row_running {
    u64 serial;
    u64 used;                // the pass that last asked for it
    period_sums* period;
};

// One per Area Stats window shown lately: its players' sums of a period,
// and where the next pass begins to read.
struct chcli_window_running {
    u32 index;
    u8* state;
    u64 last_pass;
    u32 next;                // the player whose sums the next pass reads first
    chcli_row_running rows[BUFF_RUNNING_ROWS];
};

static chcli_window_running** chcli_running;
static u32 chcli_running_count, chcli_running_capacity;

// The window's sums of this pass, one set per player it copies.
static u32 chcli_sums[AREA_PLAYERS_MAX][AGENT_DAMAGE_SUMS];

static void chcli_running_clear(chcli_window_running* run)
{
    for (chcli_row_running& row : run->rows)
        period_sums_free(&row.period);
    memset(run, 0, sizeof *run);
}

// The running values of the window at the index (its state blob as when
// they were made) among list, else the slot of a window not built for
// BUFF_RUNNING_IDLE_PASSES, else a new one: *fresh is then set, and the
// caller makes them afresh for the window.
template <typename Run>
static Run* running_window_of(Run*** list, u32* count, u32* capacity, u32 index, u8* state, bool* fresh)
{
    u64 pass = g_window_data.passes;
    Run* run = nullptr;
    for (u32 i = 0; i < *count && !run; i++)
        if ((*list)[i]->index == index && (*list)[i]->state == state)
            run = (*list)[i];
    *fresh = !run;
    for (u32 i = 0; i < *count && !run; i++)
        if ((*list)[i]->last_pass + BUFF_RUNNING_IDLE_PASSES < pass)
            run = (*list)[i];
    if (!run) {
        if (*count == *capacity)
            mem_array_grow(list, *count, capacity, 4);
        run = (Run*)mem_alloc(sizeof(Run));
        (*list)[(*count)++] = run;
    }
    return run;
}

// The running sums of the window at the index.
static chcli_window_running* chcli_running_of(u32 index, u8* state)
{
    bool fresh;
    chcli_window_running* run =
        running_window_of(&chcli_running, &chcli_running_count, &chcli_running_capacity, index, state, &fresh);
    if (fresh) {
        chcli_running_clear(run);
        run->index = index;
        run->state = state;
    }
    run->last_pass = g_window_data.passes;
    return run;
}

// A player's running row of a window (rows with serial and used fields),
// found by serial (first at place, its place of the last build), else the
// least used row, taken over for the serial: *fresh is then set, and the
// caller starts what the row follows again.
template <typename Row> static Row* running_row_of(Row* rows, u32 count, u32 place, u64 serial, bool* fresh)
{
    *fresh = false;
    if (place < count && rows[place].serial == serial)
        return &rows[place];
    Row* pick = &rows[0];
    for (u32 i = 0; i < count; i++) {
        if (rows[i].serial == serial)
            return &rows[i];
        if (rows[i].used < pick->used)
            pick = &rows[i];
    }
    pick->serial = serial;
    *fresh = true;
    return pick;
}

// The window's sums of one player into out, read until deadline_us; false
// when they are not complete yet. Without the running sums (their check and
// baseline) a period is summed whole at every pass.
static bool chcli_sums_of(chcli_window_running* run, u32 place, agent* a, const chcli_pass* w, u64 deadline_us,
                          u32* out)
{
    if (!w->period_ms || !stats_refresh_running)
        return agent_damage_sums_under(a, w->mask, w->period_ms, deadline_us, out);
    bool fresh;
    chcli_row_running* row = running_row_of(run->rows, BUFF_RUNNING_ROWS, place, a->serial, &fresh);
    if (fresh)
        period_sums_free(&row->period);
    row->used = g_window_data.passes;
    return period_sums_follow(&row->period, a, w->mask, w->period_ms, deadline_us, out);
}

static void chcli_copy(chcli_state* s, u32 slot, agent* a, const u8* options, const u32* sums)
{
    agent_lock(a);
    agent_stats_totals(a, options, &s->stat_copies[slot]);
    agent_unlock(a);
    memcpy(s->damage_copies[slot], sums, sizeof s->damage_copies[slot]);
    s->agents[slot] = a;
}

// A copy kept for another pass loses the players who are no longer there
// to be copied: their records may be destroyed before the next copy.
static void chcli_copy_prune(chcli_state* s, agent* const* whose, u32 count)
{
    i32 n = s->agent_count < 0 ? 0 : (s->agent_count > AREA_PLAYERS_MAX ? AREA_PLAYERS_MAX : s->agent_count);
    i32 kept = 0;
    for (i32 i = 0; i < n; i++) {
        if (!agent_list_holds(whose, count, s->agents[i]))
            continue;
        if (kept != i) {
            s->agents[kept] = s->agents[i];
            memcpy(s->damage_copies[kept], s->damage_copies[i], sizeof s->damage_copies[kept]);
            s->stat_copies[kept] = s->stat_copies[i];
        }
        kept++;
    }
    s->agent_count = kept;
}

// The sums of a shown window come from the players' running sums (or its
// own sums of a period) read within the pass's budget; the window keeps its
// last copy whole until every player's sums are complete, so that it never
// shows some players' figures under the new view and others' under the old.
// As the refresh's, they are never read past the budget: sums that start
// again at every pass leave the last copy standing.
static void chcli_window(combat_context* context, panel_registry* r, u32 index, u64 deadline_us)
{
    chcli_pass w = {};
    w.index = index;
    if (!cs_try_enter(&r->lock)) {
        window_skipped();
        return;
    }
    panel* p = window_at(r, index, panel_is_chcli, CHCLI_PARAMS_BYTES, CHCLI_STATE_BYTES);
    if (p) {
        w.state = p->state;
        w.own_excludes = p->params[CHCLI_SET_OWN_EXCLUDES];
        memcpy(w.excludes, p->params + CHCLI_SET_EXCLUDES, sizeof w.excludes);
        memcpy(&w.period_ms, p->params + CHCLI_SET_PERIOD_MS, sizeof w.period_ms);
        w.self_only = p->params[CHCLI_SET_SELF_ONLY];
        w.shown = chcli_is_shown(p);
        w.mask = w.own_excludes ? mask_of(w.excludes) : context->exclusion_mask;
        ((chcli_state*)p->state)->exclusion_mask = w.mask;
    }
    cs_leave(&r->lock);
    if (!p)
        return;

    // Whom the window copies: the own agent alone with self only, else
    // every collected player.
    agent* own = self_agent(context);
    bool self_only = w.self_only && own != context->null_agent;
    agent* const* whose = self_only ? &own : work.players;
    u32 count = self_only ? 1 : work.player_count;
    bool complete = false;
    if (w.shown) {
        chcli_window_running* run = chcli_running_of(index, w.state);
        complete = true;
        // The first player whose sums stop at the deadline ends the reading
        // (the copy waits for every one anyway); the next pass begins with
        // that player, so that each gets its turn.
        u32 first = run->next < count ? run->next : 0;
        for (u32 k = 0; k < count && complete; k++) {
            u32 i = (first + k) % count;
            if (!chcli_sums_of(run, i, whose[i], &w, deadline_us, chcli_sums[i])) {
                complete = false;
                run->next = i;
            }
        }
        if (!complete)
            g_window_data.area_stats_behind++;
    }

    if (!swap_locks_take(r, context)) {
        window_skipped();
        return;
    }
    p = window_at(r, index, panel_is_chcli, CHCLI_PARAMS_BYTES, CHCLI_STATE_BYTES);
    if (p && p->state == w.state) {
        auto* s = (chcli_state*)p->state;
        if (complete) {
            const u8* options = w.own_excludes ? w.excludes : agent_stats_exclude_options(context);
            for (u32 i = 0; i < count; i++)
                chcli_copy(s, i, whose[i], options, chcli_sums[i]);
            s->agent_count = (i32)count;
        } else {
            chcli_copy_prune(s, whose, count);
        }
    }
    swap_locks_leave(r, context);
}

// ---- step 10: Area Buffs -------------------------------------------------------------------------

struct buff_list_pass {
    u32 ids[AREA_BUFFS_MAX];
    u32 count;               // ids before the first 0
    u8 slot[AREA_BUFFS_MAX]; // the counter of each id (a repeated id shares the first one's)
    u8 intensity[AREA_BUFFS_MAX];
    u8 list;                 // 0 or 1: where the sums go in the row
    u8 side;                 // the weighting side: 1 hits taken, 0 hits dealt
    u8 target_only;
    u8 shown;
    u32 period_ms;
};

// 1 + the list position of a listed id, by skill id, for this window; the
// ids outside the skill table count nowhere.
static void listed_mark(combat_context* context, buff_list_pass* b)
{
    u32 ids = context->skills ? context->skill_count : 0;
    if (work.listed_ids < ids) {
        mem_free(work.listed);
        work.listed = (u8*)mem_alloc(ids);
        work.listed_ids = ids;
    }
    for (u32 i = 0; i < b->count; i++) {
        u32 id = b->ids[i];
        b->slot[i] = AREA_BUFFS_MAX; // none
        if (id >= ids)
            continue;
        if (!work.listed[id])
            work.listed[id] = (u8)(i + 1);
        b->slot[i] = (u8)(work.listed[id] - 1);
    }
}

static void listed_clear(const buff_list_pass* b)
{
    for (u32 i = 0; i < b->count; i++)
        if (b->ids[i] < work.listed_ids)
            work.listed[b->ids[i]] = 0;
}

static u32 listed_slot(u32 skill_id)
{
    return skill_id < work.listed_ids ? work.listed[skill_id] : 0;
}

// The stacks that count of a listed id: all of them for a buff that stacks
// in intensity, else 1 while it is on.
static u32 stacks_counted(const buff_list_pass* b, const u8* counters, u32 i)
{
    if (b->slot[i] >= AREA_BUFFS_MAX)
        return 0;
    u32 c = counters[b->slot[i]];
    return b->intensity[i] ? c : (c ? 1 : 0);
}

// A build's share of one pass for reading events it has not read before:
// the clock is looked at every few thousand events.
struct read_budget {
    u64 deadline_us;
    u32 countdown;
    u8 spent;
};

// The reading of one pass ends here (the refreshes and the builds of the
// windows together), but each build reads for at least
// WINDOW_DATA_READ_LEAST_US, so that it keeps catching up.
static u64 pass_deadline_us;

static void read_budget_start(read_budget* b)
{
    u64 now = time_qpc(MICROSECONDS);
    u64 deadline = now + window_data_read_budget_us;
    if (pass_deadline_us < deadline)
        deadline = pass_deadline_us > now + WINDOW_DATA_READ_LEAST_US ? pass_deadline_us
                                                                       : now + WINDOW_DATA_READ_LEAST_US;
    b->deadline_us = deadline;
    b->countdown = window_data_read_check_events;
    b->spent = 0;
}

// Counts one event; true once the budget is spent.
static bool read_budget_spent(read_budget* b)
{
    if (b->spent)
        return true;
    if (--b->countdown)
        return false;
    b->countdown = window_data_read_check_events;
    b->spent = time_qpc(MICROSECONDS) >= b->deadline_us;
    return b->spent;
}

// The deadline a feed read within the budget looks at while it passes
// events over: none for a build made whole.
static u64 read_budget_feed_deadline(const read_budget* b)
{
    return b->deadline_us == ~0ull ? 0 : b->deadline_us;
}

// What a walk of a player's window has summed so far.
struct buff_row_sums {
    u8 counters[AREA_BUFFS_MAX];
    u32 hit_sums[AREA_BUFFS_MAX];
    u32 sample_sums[AREA_BUFFS_MAX];
    u32 hits, samples;
    u64 hit_start, next_sample;
};

static void buff_row_begin(const buff_list_pass* b, const stats_window* w, buff_row_sums* s)
{
    memset(s, 0, sizeof *s);
    s->hit_start = b->period_ms ? w->end - b->period_ms : w->start;
    s->next_sample = b->period_ms ? w->end - b->period_ms : w->start + WINDOW_DATA_SAMPLE_MS;
}

// One event of the window, in the list's order: the stack counters follow
// applications and removals, so the sums depend on it.
static void buff_row_step(const buff_list_pass* b, u64 serial, buff_row_sums* s, const combat_event* e)
{
    u32 slot = listed_slot(e->skill_id);
    bool applied = e->category == CATEGORY_BUFF_APPLY || e->kind == KIND_INITIAL_BUFF;
    if (slot && applied && !e->offcycle && !e->other_master_present && e->dst == serial) {
        if (s->counters[slot - 1] < STACK_COUNTER_MAX)
            s->counters[slot - 1]++;
    } else if (slot && e->category == CATEGORY_BUFF_REMOVE && !e->other_master_present && e->src == serial) {
        if (e->buff_remove == BUFF_REMOVE_ALL)
            s->counters[slot - 1] = 0;
        else if (e->buff_remove == BUFF_REMOVE_SINGLE && s->counters[slot - 1] > 0)
            s->counters[slot - 1]--;
    } else if (e->category == CATEGORY_DIRECT_HIT && !e->actor_master_present && !e->other_master_present &&
               e->side[SIDE_STAT] == b->side && (!b->target_only || e->dst_marked || e->src_marked) &&
               e->time > s->hit_start) {
        for (u32 i = 0; i < b->count; i++)
            s->hit_sums[i] += stacks_counted(b, s->counters, i);
        s->hits++;
    }
    // One sample per event at most: a gap between two events is one
    // sample, not one per 200 ms of it.
    if (e->time > s->next_sample) {
        for (u32 i = 0; i < b->count; i++)
            s->sample_sums[i] += stacks_counted(b, s->counters, i);
        s->samples++;
        s->next_sample += WINDOW_DATA_SAMPLE_MS;
    }
}

static void buff_row_write(const buff_list_pass* b, const buff_row_sums* s, agent* a, bufftable_row* row)
{
    row->agent = (u64)a;
    for (u32 i = 0; i < b->count; i++) {
        row->hit_sums[b->list][i] = (f32)s->hit_sums[i];
        row->sample_sums[b->list][i] = (f32)s->sample_sums[i];
    }
    row->hit_count = s->hits;
    row->sample_count = s->samples;
}

// The row from a walk of the player's whole window.
static void bufftable_row_build(const buff_list_pass* b, agent* a, bufftable_row* row)
{
    stats_window w;
    agent_stats_window(a, &w);
    buff_row_sums s;
    buff_row_begin(b, &w, &s);
    if (b->shown && w.events) {
        pool_iter it;
        for (auto* e = (const combat_event*)pool_first(w.events, &it); e;
             e = (const combat_event*)pool_next(w.events, &it))
            if (event_in_window(e, &w, nullptr))
                buff_row_step(b, a->serial, &s, e);
    }
    buff_row_write(b, &s, a, row);
}

// The running sums of one player of one Area Buffs window, kept between
// builds: each build reads only the events added since the last one. The
// feed is ordered, as the walk meets the events; the events behind one
// beyond the window's end that lie within it are summed on a copy, as the
// walk sums them, until the end passes the waiting one.
struct buff_row_running {
    u64 serial;
    u64 used;                // the build that last asked for it
    event_feed feed;
    buff_row_sums sums;
};

// A window's running rows and the choice they were summed for: any change
// of the list, its stacking, the side, the target switch or the skill
// table's size starts them all again.
struct buff_window_running {
    u32 index;
    u8* state;               // the window's state blob when they were made
    u64 builds;
    u64 last_pass;           // the pass that last built the window
    u32 ids[AREA_BUFFS_MAX];
    u8 slot[AREA_BUFFS_MAX];
    u8 intensity[AREA_BUFFS_MAX];
    u32 count;
    u32 listed_ids;
    u8 side, target_only;
    u8 behind;               // the last build ran out of its budget
    u32 behind_builds;       // builds in a row that did, with some of their rows started again
    buff_row_running rows[BUFF_RUNNING_ROWS];
};

// One per Area Buffs window built lately; never two windows in one, or
// each would start the other's rows again at every build.
static buff_window_running** buff_running;
static u32 buff_running_count, buff_running_capacity;

u32 window_data_incremental = 1;
u32 window_data_read_budget_us = 5000;
u32 window_data_read_check_events = 2048;

static bool buff_choice_same(const buff_window_running* run, const buff_list_pass* b)
{
    return run->count == b->count && run->listed_ids == work.listed_ids && run->side == b->side &&
           run->target_only == b->target_only && !memcmp(run->ids, b->ids, sizeof run->ids) &&
           !memcmp(run->slot, b->slot, sizeof run->slot) && !memcmp(run->intensity, b->intensity, sizeof run->intensity);
}

static void buff_running_clear(buff_window_running* run)
{
    for (buff_row_running& r : run->rows)
        event_feed_free(&r.feed);
    memset(run, 0, sizeof *run);
}

// The running rows of the window at the index, made afresh when its
// choice changed; the least used slot serves a window not seen before.
static buff_window_running* buff_running_of(u32 index, u8* state, const buff_list_pass* b)
{
    bool fresh;
    buff_window_running* run =
        running_window_of(&buff_running, &buff_running_count, &buff_running_capacity, index, state, &fresh);
    if (fresh || !buff_choice_same(run, b)) {
        buff_running_clear(run);
        run->index = index;
        run->state = state;
        memcpy(run->ids, b->ids, sizeof run->ids);
        memcpy(run->slot, b->slot, sizeof run->slot);
        memcpy(run->intensity, b->intensity, sizeof run->intensity);
        run->count = b->count;
        run->listed_ids = work.listed_ids;
        run->side = b->side;
        run->target_only = b->target_only;
    }
    run->builds++;
    run->last_pass = g_window_data.passes;
    return run;
}

// The row from the running sums, adding what came since the last build. A
// period moves the hit-weighting start with the end, so those windows are
// walked whole.
static bool bufftable_row_follow(const buff_list_pass* b, buff_window_running* run, u32 place, agent* a,
                                 bufftable_row* row, read_budget* budget)
{
    if (b->period_ms || !b->shown) {
        bufftable_row_build(b, a, row);
        return true;
    }
    bool fresh;
    buff_row_running* r = running_row_of(run->rows, BUFF_RUNNING_ROWS, place, a->serial, &fresh);
    if (fresh)
        event_feed_free(&r->feed);
    r->used = run->builds;
    stats_window w;
    agent_stats_window(a, &w);
    g_window_data.buff_rows_running++;
    if (event_feed_begin(&r->feed, &w, g_combat.exclusion_mask, true)) {
        buff_row_begin(b, &w, &r->sums);
        g_window_data.buff_rows_restarted++;
    }
    r->feed.deadline_us = read_budget_feed_deadline(budget);
    for (;;) {
        if (read_budget_spent(budget))
            return false; // the rest of this player's window in the next pass
        const combat_event* e = event_feed_next(&r->feed);
        if (!e)
            break;
        buff_row_step(b, a->serial, &r->sums, e);
    }
    if (event_feed_stopped(&r->feed)) {
        budget->spent = 1;
        return false;
    }
    pool_cursor extra;
    if (!event_feed_extra_start(&r->feed, &extra)) {
        buff_row_write(b, &r->sums, a, row);
        return true;
    }
    buff_row_sums copy = r->sums;
    while (const combat_event* e = event_feed_extra_next(&r->feed, &extra))
        buff_row_step(b, a->serial, &copy, e);
    buff_row_write(b, &copy, a, row);
    return true;
}

// Whether the running rows of the window have not caught up with its
// players yet: it is built again at the next pass, whatever its spacing.
static bool buff_running_behind(u32 index, const u8* state)
{
    for (u32 i = 0; i < buff_running_count; i++)
        if (buff_running[i]->index == index && buff_running[i]->state == state)
            return buff_running[i]->behind;
    return false;
}

static void bufftable_window(combat_context* context, panel_registry* r, u32 index, bool force)
{
    buff_list_pass b = {};
    u8* seen_state = nullptr;
    bool build = false;
    if (!cs_try_enter(&r->lock)) {
        window_skipped();
        return;
    }
    panel* p = window_at(r, index, panel_is_bufftable, BUFFTABLE_SETTINGS_BYTES, BUFFTABLE_STATE_BYTES);
    if (p) {
        auto* s = (bufftable_state*)p->state;
        bool has_rows = s->row_buffer && s->row_count;
        u64 now = time_now_ms();
        build = !has_rows || force || now - s->last_build > WINDOW_DATA_REBUILD_MS ||
                buff_running_behind(index, p->state);
        seen_state = p->state;
        const u8* set = p->params;
        b.list = set[BUFFTABLE_SET_LIST] ? 1 : 0;
        memcpy(b.ids, set + BUFFTABLE_SET_LIST_IDS + b.list * BUFFTABLE_SET_LIST_IDS_STRIDE, sizeof b.ids);
        b.count = u32_list_count(b.ids, AREA_BUFFS_MAX);
        u32 intensity = context->effect_codes[EFFECT_CODE_INTENSITY];
        bool overrides = set[BUFFTABLE_SET_USE_OVERRIDES] != 0;
        const u8* override = set + BUFFTABLE_SET_OVERRIDES + b.list * AREA_BUFFS_MAX;
        for (u32 i = 0; i < b.count; i++) {
            if (overrides && override[i]) {
                b.intensity[i] = override[i] == intensity;
            } else {
                skill_row* row = skill_row_get(context, b.ids[i]);
                b.intensity[i] = row && row->stacking_kind == intensity;
            }
        }
        b.side = set[BUFFTABLE_SET_HITS_TAKEN + b.list] ? 1 : 0;
        b.target_only = set[BUFFTABLE_SET_HITS_BOSS + b.list] ? 1 : 0;
        i32 period = 0;
        memcpy(&period, set + BUFFTABLE_SET_PERIOD_MS, sizeof period);
        b.period_ms = period > 0 ? (u32)period : 0;
        b.shown = bufftable_is_shown(p);
    }
    cs_leave(&r->lock);
    if (!p || !build)
        return;

    auto* rows = (bufftable_row*)mem_alloc(AREA_PLAYERS_MAX * sizeof(bufftable_row));
    listed_mark(context, &b);
    if (window_data_incremental) {
        // The first build late in a fight reads every player's window: over
        // a few passes, each within its budget; the window keeps what it
        // showed until its rows have caught up.
        buff_window_running* run = buff_running_of(index, seen_state, &b);
        read_budget budget;
        read_budget_start(&budget);
        if (run->behind_builds >= WINDOW_DATA_BEHIND_MAX)
            budget.deadline_us = ~0ull; // players that keep changing: built whole
        run->behind = 0;
        u64 restarts = g_window_data.buff_rows_restarted;
        for (u32 i = 0; i < work.player_count; i++)
            if (!bufftable_row_follow(&b, run, i, work.players[i], &rows[i], &budget))
                run->behind = 1;
        bool restarted = g_window_data.buff_rows_restarted != restarts;
        run->behind_builds = !run->behind ? 0 : run->behind_builds + (restarted ? 1 : 0);
        if (run->behind) {
            g_window_data.builds_behind++;
            listed_clear(&b);
            mem_free(rows);
            return;
        }
    } else {
        for (u32 i = 0; i < work.player_count; i++)
            bufftable_row_build(&b, work.players[i], &rows[i]);
    }
    listed_clear(&b);

    if (!swap_locks_take(r, context)) {
        mem_free(rows);
        window_skipped();
        return;
    }
    p = window_at(r, index, panel_is_bufftable, BUFFTABLE_SETTINGS_BYTES, BUFFTABLE_STATE_BYTES);
    if (p && p->state == seen_state) {
        auto* s = (bufftable_state*)p->state;
        mem_free(s->row_buffer);
        s->row_buffer = rows;
        s->row_count = work.player_count;
        s->last_build = time_now_ms();
        rows = nullptr;
    }
    swap_locks_leave(r, context);
    mem_free(rows);
}

// ---- step 11: Area Graphs --------------------------------------------------------------------------

struct graphs_pass {
    i32 points;              // the state's point count
    i32 span_ms;
    i32 rate_ms;
    u8 cumulative;
    u8 buff_series;          // the buff id is set, a buff graph is on and the row pairs squads
    u32 buff;
    u64 selection_start, selection_end;
};

enum graph_series_index : u32 {
    SERIES_DAMAGE_OUT,
    SERIES_DAMAGE_IN,
    SERIES_TARGET_OUT,
    SERIES_TARGET_IN,
    SERIES_CLEANSE_OUT,
    SERIES_CLEANSE_IN,
    SERIES_STRIP_OUT,
    SERIES_STRIP_IN,
    SERIES_BUFF_OUT,
    SERIES_BUFF_IN,
};
#define RATE_SERIES 8

static u64 graphs_record_bytes(u32 n)
{
    return sizeof(u64) + (u64)GRAPHS_SERIES * n * sizeof(f32);
}

// Series k of player j in the graph data.
static f32* graphs_series(u8* data, u32 n, u32 j, u32 k)
{
    u8* record = data + sizeof(graphs_data_header) + j * graphs_record_bytes(n);
    return (f32*)(record + sizeof(u64)) + (u64)k * n;
}

// The event list the graphs read: the chosen archived fight's, else the
// running fight's, else, while that is empty, the newest archived fight's.
static pool* graphs_events(combat_context* context)
{
    cs_enter(&context->fight_lock);
    pool* events = context->history_shown ? context->history_shown->events : context->fight_events;
    if ((!events || !pool_count(events)) && !context->history_shown && context->fight_history)
        events = context->fight_history->events;
    cs_leave(&context->fight_lock);
    return events;
}

// The player of a source: itself, else its master.
static i32 source_position(const combat_event* e)
{
    i32 j = player_position(e->src);
    return j >= 0 ? j : player_position(e->actor_master);
}

struct graph_target {
    bool by_class;
    u32 species;
};

static bool involves_target(const graph_target* t, const combat_event* e)
{
    if (t->by_class)
        return e->src_class == t->species || e->dst_class == t->species;
    return e->src_marked || e->dst_marked;
}

// One event's part of a point's rates.
static void rate_add(combat_context* context, const graph_target* t, const combat_event* e)
{
    if (e->category == CATEGORY_STATE_CHANGE || !e->squad_involved)
        return;
    if (e->category == CATEGORY_DIRECT_HIT || e->category == CATEGORY_BUFF_TICK) {
        f32 amount = (f32)(e->category == CATEGORY_DIRECT_HIT ? e->value : e->buff_damage);
        i32 src = source_position(e), dst = player_position(e->dst);
        bool target = involves_target(t, e);
        if (src >= 0) {
            work.point_sums[src][SERIES_DAMAGE_OUT] += amount;
            if (target)
                work.point_sums[src][SERIES_TARGET_OUT] += amount;
        }
        if (dst >= 0) {
            work.point_sums[dst][SERIES_DAMAGE_IN] += amount;
            if (target)
                work.point_sums[dst][SERIES_TARGET_IN] += amount;
        }
        return;
    }
    if (e->category != CATEGORY_BUFF_REMOVE || e->buff_remove != BUFF_REMOVE_ALL)
        return;
    skill_row* row = removal_counted_row(context, e);
    if (!row)
        return;
    bool condition = row->buff_class == context->class_refs[CLASS_REF_CONDITION];
    bool boon = row->buff_class == context->class_refs[CLASS_REF_BOON];
    // A removal's target is the remover, its source the one who lost it.
    i32 remover = player_position(e->dst), loser = player_position(e->src);
    if (e->src == e->dst) {
        if (condition && loser >= 0) {
            work.point_sums[loser][SERIES_CLEANSE_OUT] += 1.0f;
            work.point_sums[loser][SERIES_CLEANSE_IN] += 1.0f;
        }
        return;
    }
    u32 out, in;
    if (e->attitude == ATTITUDE_FRIEND && condition) {
        out = SERIES_CLEANSE_OUT;
        in = SERIES_CLEANSE_IN;
    } else if (e->attitude == ATTITUDE_FOE && boon) {
        out = SERIES_STRIP_OUT;
        in = SERIES_STRIP_IN;
    } else {
        return;
    }
    if (remover >= 0)
        work.point_sums[remover][out] += 1.0f;
    else if (loser >= 0)
        work.point_sums[loser][in] += 1.0f;
}

// The graph grid and choice one build read, and what it built that the
// next build with the same grid can keep: the points of the rates with the
// event each was summed at, and the buff series in whole milliseconds.
struct feed_beyond {
    const combat_event* event; // compared only
    u64 time;
};

struct graphs_running {
    pool* events;
    u64 generation;
    u64 start, bucket, w, origin;
    u32 capacity;            // the state's point count: no build has more points
    u8 mask;
    u8 buff_series;
    graph_target target;
    u32 buff;
    u32 skill_ids;
    u32 condition_class, boon_class;
    u32 players;
    u64 serials[AREA_PLAYERS_MAX];
    // Of the last build: its end, the newest event of the list then and
    // the points it had.
    u8 built;
    u64 end;
    const combat_event* newest;
    // The events of the list beyond the end, in the list's order.
    feed_beyond* beyond;
    u32 beyond_count, beyond_capacity;
    // The list by time, up to the newest event of the last build: kept when
    // the grid changes (a span moves it every second), so that the events
    // beyond the end, and those a span's window holds, are found without
    // reading the whole list again. The first build of a list makes it,
    // over several passes when it is long.
    time_index index;
    // A rate walk that ran out of its budget: where it stopped, about to
    // read walk_e for the point walk_points_left - 1.
    u8 walk_open;
    pool_iter walk_it;
    const combat_event* walk_e;
    u64 walk_bucket_end;
    u32 walk_points_left;
    // The last build ran out of its budget: build again at the next pass;
    // the builds in a row that did, with their reading started again.
    u8 behind;
    u32 behind_builds;
    u32 n;
    // Per point: the event the walk summed it at (null: the list ran out
    // before it) and its rates, eight per player.
    const combat_event** at;
    f32* rates;
    // The buff series: per player, given and held, milliseconds per bucket;
    // the feed hands out each event of the filter window once.
    event_feed feed;
    i64* buff_ms;
};

static graphs_running graphs_kept;

static void graphs_running_free(graphs_running* run)
{
    time_index_free(&run->index);
    event_feed_free(&run->feed);
    mem_free(run->at);
    mem_free(run->rates);
    mem_free(run->buff_ms);
    mem_free(run->beyond);
    memset(run, 0, sizeof *run);
}

static f32* running_rates(graphs_running* run, u32 point, u32 j)
{
    return run->rates + ((u64)point * AREA_PLAYERS_MAX + j) * RATE_SERIES;
}

static i64* running_buff(graphs_running* run, u32 j, u32 series)
{
    return run->buff_ms + ((u64)j * 2 + series) * run->capacity;
}

// Makes the running values for this build's grid: kept when the grid and
// the choice are those of the last build, else started again. Returns true
// when that lost a walk of the rates (the list's index is kept either way).
static bool graphs_running_take(graphs_running* run, const graphs_running* grid)
{
    bool same = run->built && run->events == grid->events && run->generation == grid->generation &&
                run->start == grid->start && run->bucket == grid->bucket && run->w == grid->w &&
                run->origin == grid->origin && run->capacity == grid->capacity && run->mask == grid->mask &&
                run->buff_series == grid->buff_series && run->target.by_class == grid->target.by_class &&
                run->target.species == grid->target.species && run->buff == grid->buff &&
                run->skill_ids == grid->skill_ids && run->condition_class == grid->condition_class &&
                run->boon_class == grid->boon_class && run->players == grid->players &&
                !memcmp(run->serials, grid->serials, grid->players * sizeof(u64));
    if (same)
        return false;
    bool lost = run->built;
    u32 behind_builds = run->behind_builds;
    time_index index = run->index; // of the list, not of the grid
    run->index = {};
    graphs_running_free(run);
    memcpy(run, grid, sizeof *run);
    run->behind_builds = behind_builds;
    run->index = index;
    run->built = 0;
    run->newest = nullptr;
    run->n = 0;
    run->beyond = nullptr;
    run->beyond_count = run->beyond_capacity = 0;
    run->at = (const combat_event**)mem_alloc((u64)run->capacity * sizeof(*run->at));
    run->rates = (f32*)mem_alloc((u64)run->capacity * AREA_PLAYERS_MAX * RATE_SERIES * sizeof(f32));
    run->buff_ms = (i64*)mem_alloc((u64)AREA_PLAYERS_MAX * 2 * run->capacity * sizeof(i64));
    memset(&run->feed, 0, sizeof run->feed);
    return lost;
}

// One event's part of the buff series: its time span, clipped to the
// buckets, added to the buckets it covers in whole milliseconds, so that
// the sums do not depend on the order in which the events come.
static void buff_add(const graphs_pass* g, graphs_running* run, const combat_event* e)
{
    if (e->skill_id != g->buff)
        return;
    i64 sign;
    i32 applier = -1, holder = -1;
    bool applied = e->category == CATEGORY_BUFF_APPLY || e->kind == KIND_INITIAL_BUFF;
    if (applied && !e->offcycle && !e->skip_log) {
        sign = 1;
        applier = source_position(e);
        if (e->shield)
            holder = player_position(e->dst);
    } else if (e->kind == KIND_STACK_ACTIVE) {
        sign = 1;
        holder = player_position(e->src);
    } else if ((e->buff_remove == BUFF_REMOVE_SINGLE && e->shield) || e->buff_remove == BUFF_REMOVE_MANUAL) {
        sign = -1;
        holder = player_position(e->src);
    } else {
        return;
    }
    i64 length = std::llabs((i64)e->value);
    i64 from = (i64)(e->time - run->origin);
    i64 to = from + length;
    i64 bucket = (i64)run->bucket;
    if (to <= 0 || length == 0)
        return;
    i64 first = from > 0 ? from / bucket : 0;
    for (i64 k = first; k < (i64)run->capacity && k * bucket < to; k++) {
        i64 lo = k * bucket > from ? k * bucket : from;
        i64 hi = (k + 1) * bucket < to ? (k + 1) * bucket : to;
        i64 ms = sign * (hi - lo);
        if (sign > 0 && applier >= 0)
            running_buff(run, (u32)applier, 0)[k] += ms;
        if (holder >= 0)
            running_buff(run, (u32)holder, 1)[k] += ms;
    }
}

static void buff_series_store(graphs_running* run, u8* data, u32 n)
{
    for (u32 j = 0; j < run->players; j++)
        for (u32 series = 0; series < 2; series++) {
            const i64* ms = running_buff(run, j, series);
            f32* out = graphs_series(data, n, j, SERIES_BUFF_OUT + series);
            for (u32 i = 0; i < n; i++)
                out[i] = (f32)((f64)ms[i] / (f64)run->bucket);
        }
}

// The buff series of this build: the running sums with the events that
// came within the filter window since the last build.
static bool graphs_buff_series(const graphs_pass* g, graphs_running* run, const stats_window* filter, u8* data,
                               u32 n, read_budget* budget)
{
    if (event_feed_begin(&run->feed, filter, g_combat.exclusion_mask, false))
        memset(run->buff_ms, 0, (u64)AREA_PLAYERS_MAX * 2 * run->capacity * sizeof(i64));
    run->feed.deadline_us = read_budget_feed_deadline(budget);
    for (;;) {
        if (event_feed_can_pause(&run->feed) && read_budget_spent(budget))
            return false; // the rest in the next pass
        const combat_event* e = event_feed_next(&run->feed);
        if (!e)
            break;
        buff_add(g, run, e);
    }
    if (event_feed_stopped(&run->feed))
        return false;
    buff_series_store(run, data, n);
    return true;
}

// The buff series over a span, whose window moves every second: summed
// afresh from the events of the window, which the index finds among the
// list's last blocks.
static void graphs_buff_series_span(const graphs_pass* g, graphs_running* run, const stats_window* filter, u8* data,
                                    u32 n)
{
    memset(run->buff_ms, 0, (u64)AREA_PLAYERS_MAX * 2 * run->capacity * sizeof(i64));
    time_index_walk_from(&run->index, filter->start, [&](const combat_event* e) {
        if (event_in_window(e, filter, nullptr))
            buff_add(g, run, e);
    });
    buff_series_store(run, data, n);
}

// The rate points, newest first from the newest event at or before the last
// bucket's end. A point summed at the event where the last build summed it
// covers the same events as then, and so does every older point: those are
// taken from the last build when its list has only grown since, and no
// event of it lay beyond its end or beyond this one's.
static bool graphs_rates(combat_context* context, const graph_target* target, graphs_running* run,
                         const stats_window* filter, const combat_event* newest, pool_iter it, u8* data, u32 n,
                         u64 last_end, bool keep, const combat_event* barrier, read_budget* budget)
{
    pool* events = filter->events;
    u32 players = run->players;
    f32 divisor = (f32)run->w / SECOND_MS;
    bool passed = !barrier;
    const combat_event* e = newest;
    while (e && e->time > last_end) {
        passed |= e == barrier;
        e = (const combat_event*)pool_prev(events, &it);
    }
    u64 bucket_end = last_end;
    u32 points_left = n;
    while (e && points_left) {
        if (read_budget_spent(budget)) {
            run->walk_open = 1;
            run->walk_it = it;
            run->walk_e = e;
            run->walk_bucket_end = bucket_end;
            run->walk_points_left = points_left;
            return false;
        }
        // A point summed at the barrier has it in its sum.
        bool below = passed;
        passed |= e == barrier;
        bool resumed = false;
        if (event_in_window(e, filter, nullptr)) {
            while (points_left && e->time <= bucket_end) {
                u32 point = points_left - 1;
                if (keep && below && point < run->n && run->at[point] == e) {
                    // From here on the walk is the last build's: its points
                    // down to where it stopped, then on from there.
                    u32 lowest = run->walk_open ? run->walk_points_left : 0;
                    for (u32 q = lowest; q <= point; q++)
                        for (u32 j = 0; j < players; j++)
                            for (u32 k = 0; k < RATE_SERIES; k++)
                                graphs_series(data, n, j, k)[q] = running_rates(run, q, j)[k];
                    if (!run->walk_open)
                        return true;
                    it = run->walk_it;
                    e = run->walk_e;
                    bucket_end = run->walk_bucket_end;
                    points_left = run->walk_points_left;
                    run->walk_open = 0;
                    keep = false;
                    resumed = true;
                    break;
                }
                // The point ending at bucket_end: the events back to one rate
                // window before it.
                memset(work.point_sums, 0, sizeof work.point_sums);
                pool_iter back = it;
                u64 from = bucket_end > run->w ? bucket_end - run->w : 0;
                for (const combat_event* b = e; b && b->time > from;
                     b = (const combat_event*)pool_prev(events, &back)) {
                    read_budget_spent(budget);
                    if (event_in_window(b, filter, nullptr))
                        rate_add(context, target, b);
                }
                for (u32 j = 0; j < players; j++) {
                    f32* kept = running_rates(run, point, j);
                    for (u32 k = 0; k < RATE_SERIES; k++) {
                        f32 v = work.point_sums[j][k] / divisor;
                        kept[k] = v > 0.0f ? v : 0.0f;
                        graphs_series(data, n, j, k)[point] = kept[k];
                    }
                }
                run->at[point] = e;
                bucket_end -= run->bucket;
                points_left--;
            }
        }
        if (!resumed)
            e = (const combat_event*)pool_prev(events, &it);
    }
    // The list ran out: these points stay empty, now and when kept.
    for (u32 q = 0; q < points_left; q++) {
        run->at[q] = nullptr;
        memset(running_rates(run, q, 0), 0, (u64)AREA_PLAYERS_MAX * RATE_SERIES * sizeof(f32));
    }
    run->walk_open = 0;
    return true;
}

static void beyond_push(graphs_running* run, const combat_event* e)
{
    if (run->beyond_count == run->beyond_capacity)
        mem_array_grow(&run->beyond, run->beyond_count, &run->beyond_capacity, 16);
    run->beyond[run->beyond_count++] = {e, e->time};
}

// Whether the rate points of the last build still hold: the same grid, a
// list that only grew and an end that did not move back. An event of that
// list beyond its end that this end reaches now counts where it did not:
// that event is the barrier, below which (in the list's order) the walk
// must have gone before it takes points from the last build. Notes the
// list's newest event and the events beyond this end for the next build
// (from the index, which ends at the newest event).
static bool graphs_rates_keep(graphs_running* run, pool* events, const combat_event* newest, pool_iter it, u64 end,
                              u32 n, const combat_event** barrier)
{
    *barrier = nullptr;
    bool keep = run->built && run->newest && end >= run->end && n >= run->n;
    u32 old_count = keep ? run->beyond_count : 0;
    if (keep) {
        // The events that came since, newest first; then the old ones beyond
        // the end that this end still leaves out, then the new ones, in the
        // list's order.
        u32 first_new = run->beyond_count;
        const combat_event* e = newest;
        for (; e && e != run->newest; e = (const combat_event*)pool_prev(events, &it))
            if (e->time > end)
                beyond_push(run, e);
        if (!e) {
            keep = false; // the newest event of then is gone: not the list built
        } else {
            for (u32 i = first_new, j = run->beyond_count; i + 1 < j; i++, j--) {
                feed_beyond t = run->beyond[i];
                run->beyond[i] = run->beyond[j - 1];
                run->beyond[j - 1] = t;
            }
            u32 kept = 0;
            for (u32 i = 0; i < run->beyond_count; i++) {
                if (run->beyond[i].time > end)
                    run->beyond[kept++] = run->beyond[i];
                else if (i < old_count && !*barrier)
                    *barrier = run->beyond[i].event;
            }
            run->beyond_count = kept;
        }
    }
    if (!keep) {
        // The events of the whole list up to the newest of now that lie
        // beyond the end (what came since is the next build's).
        run->beyond_count = 0;
        time_index_walk_from(&run->index, end + 1, [&](const combat_event* e) {
            if (e->time > end)
                beyond_push(run, e);
        });
        // No point of an earlier build holds.
        memset(run->at, 0, (u64)run->capacity * sizeof(*run->at));
        run->walk_open = 0;
    }
    run->newest = newest;
    run->end = end;
    return keep;
}

// Brings the index to the list's newest event of this build, within the
// budget. Returns whether it got there.
static bool graphs_index_follow(graphs_running* run, pool* events, const combat_event* newest, read_budget* budget)
{
    u32 chunk = window_data_read_check_events;
    for (;;) {
        u32 read = time_index_follow(&run->index, events, newest, chunk);
        if (time_index_ends_at(&run->index, events, newest))
            return true;
        if (read < chunk)
            return false; // newest is not in the list as it stands
        for (u32 i = 0; i < read; i++)
            if (read_budget_spent(budget))
                return false;
    }
}

static void graphs_maxima(u8* data, u32 n, u32 players, bool cumulative)
{
    auto* header = (graphs_data_header*)data;
    for (u32 k = 0; k < GRAPHS_SERIES; k++) {
        f32 top = 0.0f;
        for (u32 j = 0; j < players; j++) {
            f32* v = graphs_series(data, n, j, k);
            f32 sum = 0.0f;
            for (u32 i = 0; i < n; i++) {
                if (cumulative) {
                    sum += v[i];
                    v[i] = sum / (f32)(i + 1);
                }
                if (v[i] > top)
                    top = v[i];
            }
        }
        header->maxima[k] = top;
    }
}

static void graphs_build(combat_context* context, panel_registry* r, bool force)
{
    graphs_pass g = {};
    u8* seen_state = nullptr;
    if (!cs_try_enter(&r->lock)) {
        window_skipped();
        return;
    }
    panel* p = panel_find(r, panel_kinds[PANEL_KIND_GRAPHS].id);
    bool build = false;
    if (p && p->state_size >= GRAPHS_STATE_BYTES && p->params_size >= GRAPHS_PARAMS_BYTES) {
        auto* s = (graphs_state*)p->state;
        g.points = s->segments;
        build = g.points > 0 && (force || time_now_ms() - s->last_build > WINDOW_DATA_REBUILD_MS ||
                                 (window_data_incremental && graphs_kept.behind));
        if (build)
            s->last_build = time_now_ms();
        seen_state = p->state;
        const u8* set = p->params;
        memcpy(&g.span_ms, set + GRAPHS_SET_SPAN_MS, sizeof g.span_ms);
        memcpy(&g.rate_ms, set + GRAPHS_SET_STRIDE_MS, sizeof g.rate_ms);
        g.cumulative = set[GRAPHS_SET_ROLLING] != 0;
        memcpy(&g.buff, set + GRAPHS_SET_BUFF, sizeof g.buff);
        skill_row* row = g.buff ? skill_row_get(context, g.buff) : nullptr;
        g.buff_series = g.buff && (set[GRAPHS_SET_BUFF_OUT] || set[GRAPHS_SET_BUFF_IN]) && row && row->squad_pair;
        g.selection_start = s->selection_start;
        g.selection_end = s->selection_end;
    }
    cs_leave(&r->lock);
    if (!build)
        return;

    // a. The list and its ends.
    pool* events = graphs_events(context);
    pool_iter it;
    auto* oldest = events ? (const combat_event*)pool_first(events, &it) : nullptr;
    auto* newest = events ? (const combat_event*)pool_last(events, &it) : nullptr;
    // The list as it stands now: events that come while this build runs
    // are the next build's, for every step alike.
    pool_iter newest_it = it;
    u64 list_start = oldest ? oldest->time : 0, list_end = newest ? newest->time : 0;

    // b. The range.
    u64 start = list_start, end = list_end;
    if (g.selection_end) {
        start = g.selection_start;
        end = g.selection_end;
    }
    if (g.span_ms) {
        u64 span = g.span_ms < 1 ? WINDOW_DATA_SPAN_DEFAULT_MS : (u64)g.span_ms;
        end -= end % SECOND_MS;
        start = end > span ? end - span : 0;
    }
    if (end < start)
        end = start;

    // c. The target: the locked fight target's species, else the marked.
    graph_target target = {context->target_state == TARGET_STATE_SET, context->target_species};

    // d. Buckets.
    u64 secs = (end - start) / SECOND_MS;
    if (secs < 2)
        secs = 2;
    u64 bucket_s = secs / (u64)g.points + 1;
    u32 n = (u32)(secs / bucket_s);
    u64 bucket = bucket_s * SECOND_MS;
    u64 rate = g.rate_ms > 0 ? (u64)g.rate_ms : 0;
    u64 w = rate > bucket ? rate : bucket;
    u64 origin = g.span_ms ? (start > w ? start - w : 0) : start;
    u64 last_end = start + n * bucket;
    stats_window filter = {start > w ? start - w : 0, end, events};

    // e. The series.
    u32 players = work.player_count;
    u64 bytes = sizeof(graphs_data_header) + players * graphs_record_bytes(n);
    u8* data = (u8*)mem_alloc(bytes);
    for (u32 j = 0; j < players; j++)
        *(u64*)(data + sizeof(graphs_data_header) + j * graphs_record_bytes(n)) = (u64)work.players[j];
    if (events && n) {
        graphs_running grid = {};
        grid.events = events;
        grid.generation = __atomic_load_n(&events->generation, __ATOMIC_ACQUIRE);
        grid.start = start;
        grid.bucket = bucket;
        grid.w = w;
        grid.origin = origin;
        grid.capacity = (u32)g.points > n ? (u32)g.points : n;
        grid.mask = context->exclusion_mask;
        grid.buff_series = g.buff_series;
        grid.target = target;
        grid.buff = g.buff;
        grid.skill_ids = context->skills ? context->skill_count : 0;
        grid.condition_class = context->class_refs[CLASS_REF_CONDITION];
        grid.boon_class = context->class_refs[CLASS_REF_BOON];
        grid.players = players;
        for (u32 j = 0; j < players; j++)
            grid.serials[j] = work.players[j]->serial;
        graphs_running scratch = {};
        graphs_running* run = window_data_incremental ? &graphs_kept : &scratch;
        bool restarted = graphs_running_take(run, &grid);
        // Late in a fight the first build reads the whole list: over a few
        // passes, each within its budget; the window keeps what it showed
        // until the build is whole. A build from scratch has no budget, nor
        // has a build behind for too many passes.
        read_budget budget;
        read_budget_start(&budget);
        if (run == &scratch || run->behind_builds >= WINDOW_DATA_BEHIND_MAX)
            budget.deadline_us = ~0ull;
        bool indexed = graphs_index_follow(run, events, newest, &budget);
        bool whole = indexed;
        if (indexed) {
            // A span moves the grid every second, and a grid that keeps
            // changing (a window being resized, a squad that changes) would
            // never let a spread walk end: a span's walk, which reads only
            // its window, is made whole.
            if (g.span_ms) {
                read_budget_start(&budget);
                budget.deadline_us = ~0ull;
            }
            const combat_event* barrier;
            bool keep = graphs_rates_keep(run, events, newest, newest_it, end, n, &barrier);
            restarted = restarted || !keep;
            if (run == &graphs_kept) {
                g_window_data.graph_builds++;
                g_window_data.graph_builds_kept += keep;
            }
            whole = graphs_rates(context, &target, run, &filter, newest, newest_it, data, n, last_end, keep, barrier,
                                 &budget);
        }
        if (whole && g.buff_series) {
            if (g.span_ms && run != &scratch)
                graphs_buff_series_span(&g, run, &filter, data, n);
            else
                whole = graphs_buff_series(&g, run, &filter, data, n, &budget);
        }
        if (indexed) {
            // The rates of this grid were walked (or their walk is open).
            run->n = n;
            run->built = 1;
        }
        run->behind = !whole;
        run->behind_builds = whole ? 0 : run->behind_builds + (restarted ? 1 : 0);
        if (run == &scratch)
            graphs_running_free(&scratch);
        if (!whole) {
            g_window_data.builds_behind++;
            mem_free(data);
            return;
        }
    }

    // f. Maxima.
    graphs_maxima(data, n, players, g.cumulative);

    // g. The swap.
    if (!swap_locks_take(r, context)) {
        mem_free(data);
        window_skipped();
        return;
    }
    p = panel_find(r, panel_kinds[PANEL_KIND_GRAPHS].id);
    if (p && p->state == seen_state) {
        auto* s = (graphs_state*)p->state;
        mem_free(s->data);
        s->data = data;
        graphs_data_changed(s);
        s->points = n;
        s->agent_count = players;
        memcpy(s->agents, work.players, players * sizeof(agent*));
        s->graph_start = list_start;
        s->graph_end = list_end;
        data = nullptr;
    }
    swap_locks_leave(r, context);
    mem_free(data);
}

// ---- the pass ----------------------------------------------------------------------------------------

void panels_data_step(combat_context* context)
{
    panel_registry* r = &g_panels;
    context->pass_counter++;
    __atomic_add_fetch(&g_window_data.passes, 1, __ATOMIC_RELAXED);

    u64 pass_start = time_qpc(MICROSECONDS);
    pass_deadline_us = pass_start + WINDOW_DATA_PASS_BUDGET_MS * 1000;
    u64 at[7] = {pass_start};
    squad_snapshot(context);
    history_reset(context);
    // A choice of an archived fight reads within the refresh's budget.
    history_select(context, pass_start + WINDOW_DATA_REFRESH_BUDGET_MS * 1000);
    bool force = __atomic_exchange_n(&context->history_changed, 0u, __ATOMIC_ACQ_REL) != 0;
    history_trim(context);
    context->exclusion_mask = mask_of(g_core.settings.exclude + (context->map_wvw ? STAT_EXCLUDE_OPTION_COUNT : 0));
    at[1] = time_qpc(MICROSECONDS);
    refresh_squad(pass_start);
    at[2] = time_qpc(MICROSECONDS);
    bool collected = collect_players(context);
    at[3] = at[4] = at[5] = at[6] = time_qpc(MICROSECONDS);
    if (!collected)
        window_skipped();
    if (r->panels && collected) {
        // The Area Stats sums share what is left of the pass's reading but
        // the least of the two builds after them, and read for at least
        // WINDOW_DATA_READ_LEAST_US, so that they keep catching up.
        u64 least = time_qpc(MICROSECONDS) + WINDOW_DATA_READ_LEAST_US;
        u64 builds = 2 * WINDOW_DATA_READ_LEAST_US;
        u64 sums_deadline = pass_deadline_us > least + builds ? pass_deadline_us - builds : least;
        indexes_copy(r->stats_windows);
        for (u32 i = 0; i < work.index_count; i++)
            chcli_window(context, r, work.indexes[i], sums_deadline);
        at[4] = time_qpc(MICROSECONDS);
        indexes_copy(r->buff_windows);
        for (u32 i = 0; i < work.index_count; i++)
            bufftable_window(context, r, work.indexes[i], force);
        at[5] = time_qpc(MICROSECONDS);
        graphs_build(context, r, force);
        at[6] = time_qpc(MICROSECONDS);
    }
    auto& longest = g_window_data.longest_us;
    if (at[6] - pass_start > longest.total) {
        longest = {at[6] - pass_start, at[1] - at[0], at[2] - at[1], at[3] - at[2],
                   at[4] - at[3],      at[5] - at[4], at[6] - at[5], g_window_data.fight_tick_last_us};
    }
}

void window_data_perf_log()
{
    const auto& l = g_window_data.longest_us;
    debug_log_printf("perf: longest window-data pass: %llu us: history %llu, refresh %llu, collect %llu, "
                     "area stats %llu, area buffs %llu, graphs %llu; fight tick before it %llu us, longest fight "
                     "tick %llu us",
                     (unsigned long long)l.total, (unsigned long long)l.history, (unsigned long long)l.refresh,
                     (unsigned long long)l.collect, (unsigned long long)l.area_stats,
                     (unsigned long long)l.area_buffs, (unsigned long long)l.graphs,
                     (unsigned long long)l.fight_tick, (unsigned long long)g_window_data.fight_tick_longest_us);
}
