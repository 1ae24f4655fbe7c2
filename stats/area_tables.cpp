/*
 * Turns combat records into the figures of two kinds of window: buff uptimes per player, and
 * damage totals with rates and shares. A buff matrix draws on one source for the whole call,
 * either prebuilt rows or the agents' own skill rows, and its rows are as wide as the id list is
 * long, so column sums need the same list. On the damage side, agents are first added into blocks,
 * and a filled block then serves as the divisor for one agent's percentages.
 */
#include "stats/area_tables.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "runtime/memory.h"
#include "runtime/time.h"
#include "stats/stat_compare.h"
#include "stats/stat_tables.h"

#include <climits>
#include <cmath>
#include <cstring>

#define SIDE_GIVEN 0
#define SIDE_HELD 1
#define MS_PER_SECOND 1000.0

// The columns of a buff list by id: every frame looks up each skill row of
// each of 50 players, most of them strikes in no column, so a walk of the 24
// ids per row was the better part of the table's cost. Open addressing over
// twice the list's size; an id listed twice keeps its first column, as a
// walk from the left finds it. Ids are never 0 (0 ends a list), so 0 marks
// a free slot.
#define COLUMN_SLOTS 64
static_assert(COLUMN_SLOTS >= 2 * AREA_BUFFS_MAX && (COLUMN_SLOTS & (COLUMN_SLOTS - 1)) == 0,
              "room for every id of a list, a power of two");

struct column_lookup {
    u32 ids[COLUMN_SLOTS];
    u8 columns[COLUMN_SLOTS];
};

// Multiplies modulo 2^32 and keeps the top 6 bits, giving 0 to 63. The shift of 26 fits 64 slots,
// so it has to change together with COLUMN_SLOTS.
static u32 column_slot(u32 id)
{
    return (id * 2654435761u) >> 26;
}

static void column_lookup_fill(column_lookup* l, const u32* ids, u32 n)
{
    memset(l->ids, 0, sizeof l->ids);
    for (u32 c = 0; c < n; c++) {
        u32 i = column_slot(ids[c]);
        // Steps past slots held by other ids, wrapping from 63 to 0. It ends because at most 24 of
        // 64 slots fill; a repeated id stops at its own slot.
        while (l->ids[i] && l->ids[i] != ids[c])
            i = (i + 1) & (COLUMN_SLOTS - 1);
        if (!l->ids[i]) {
            l->ids[i] = ids[c];
            l->columns[i] = (u8)c;
        }
    }
}

// The first position of id in the list, or -1.
static i32 column_of(const column_lookup* l, u32 id)
{
    // Id 0 would match a free slot below and return a column that was never written.
    if (!id)
        return -1;
    for (u32 i = column_slot(id);; i = (i + 1) & (COLUMN_SLOTS - 1)) {
        if (l->ids[i] == id)
            return l->columns[i];
        if (!l->ids[i])
            return -1;
    }
}

static const bufftable_row* row_of_agent(const bufftable_row* rows, u32 row_count, const agent* a)
{
    if (row_count > AREA_PLAYERS_MAX)
        row_count = AREA_PLAYERS_MAX;
    for (u32 i = 0; rows && i < row_count; i++)
        if (rows[i].agent == (u64)a)
            return &rows[i];
    return nullptr;
}

void bufftable_uptime_matrix(const u32* ids, agent* const* agents, u32 agent_count, f32** out_rows,
                             f32** out_subgroups, f32** out_generation, const u8* settings,
                             const bufftable_row* rows, u32 row_count)
{
    u32 n = u32_list_count(ids, AREA_BUFFS_MAX);
    // Room for 50 rows whatever agent_count is, because the subgroup matrix is indexed by subgroup
    // number, not by position in agents.
    size_t bytes = (size_t)AREA_PLAYERS_MAX * n * sizeof(f32);
    *out_rows = (f32*)mem_alloc(bytes);
    *out_subgroups = (f32*)mem_alloc(bytes);
    *out_generation = (f32*)mem_alloc(bytes);
    bufftable_uptime_matrix_into(ids, agents, agent_count, *out_rows, *out_subgroups, *out_generation, settings,
                                 rows, row_count);
}

void bufftable_uptime_matrix_into(const u32* ids, agent* const* agents, u32 agent_count, f32* matrix,
                                  f32* subgroups, f32* generation, const u8* settings, const bufftable_row* rows,
                                  u32 row_count)
{
    u32 n = u32_list_count(ids, AREA_BUFFS_MAX);
    size_t bytes = (size_t)AREA_PLAYERS_MAX * n * sizeof(f32);
    memset(matrix, 0, bytes);
    memset(subgroups, 0, bytes);
    memset(generation, 0, bytes);
    if (agent_count > AREA_PLAYERS_MAX)
        agent_count = AREA_PLAYERS_MAX;

    bool incoming = settings[BUFFTABLE_SET_INCOMING] != 0;
    bool by_hits = settings[BUFFTABLE_SET_BY_HITS] != 0;
    bool by_polls = settings[BUFFTABLE_SET_BY_POLLS] != 0;
    bool squad = settings[BUFFTABLE_SET_SQUAD_VOLUME] != 0;
    bool subgroup = settings[BUFFTABLE_SET_SUBGROUP_VOLUME] != 0;
    u32 list = settings[BUFFTABLE_SET_LIST] ? 1 : 0;
    // Decided once for all players: one that is missing from rows keeps zeros and does not fall
    // back to its skill rows.
    bool from_pass = rows && incoming && (by_hits || by_polls);
    column_lookup lookup;
    if (!from_pass)
        column_lookup_fill(&lookup, ids, n);

    // One clock read for the list: the system clock costs a call into the
    // system per read, 50 of them a frame.
    u64 shown_at = time_now_ms();
    for (u32 r = 0; r < agent_count; r++) {
        agent* a = agents[r];
        // A skipped agent still uses up its index, so matrix row r belongs to agents[r]
        // throughout.
        if (!a || !agent_lock(a))
            continue;
        agent_mark_shown(a, shown_at);
        f32* entries = matrix + (size_t)r * n;
        f32* own_generation = generation + (size_t)r * n;
        f32* group = a->subgroup < AREA_SUBGROUPS ? subgroups + (size_t)a->subgroup * n : nullptr;
        if (from_pass) {
            const bufftable_row* row = row_of_agent(rows, row_count, a);
            if (row) {
                // Hits win when both methods are on. Column c is read for the id at position c, so
                // ids must be the list the setting selects.
                const f32* sums = by_hits ? row->hit_sums[list] : row->sample_sums[list];
                u32 count = by_hits ? row->hit_count : row->sample_count;
                for (u32 c = 0; c < n; c++) {
                    // A stack sum of 150 over 200 hits gives 0.75 x 1000 = 750. The generation
                    // matrix stays zero on this path.
                    entries[c] = sums[c] / (f32)(count ? count : 1) * UPTIME_SCALE;
                    if (group)
                        group[c] += entries[c];
                }
            }
        } else {
            const agent_tables* t = &a->tables;
            u32 side = incoming ? SIDE_HELD : SIDE_GIVEN;
            const skill_stat_row* skill_rows = t->skill_rows[side];
            f32 seconds = a->stats_seconds > FIGHT_SECONDS_MIN ? a->stats_seconds : FIGHT_SECONDS_MIN;
            for (u32 i = 0; skill_rows && i < t->skill_filled[side]; i++) {
                const skill_stat_row* sr = &skill_rows[i];
                if (!sr->in_use)
                    break;
                i32 c = column_of(&lookup, sr->skill_id);
                if (c < 0)
                    continue;
                // The squad switch wins over the subgroup switch. Times are in milliseconds, so
                // 5000 left after overstack in a 10 second fight gives 500, half a stack held
                // throughout.
                f32 applied = squad ? sr->duration_squad - sr->apply_overstack_squad
                              : subgroup ? sr->duration_subgroup - sr->apply_overstack_subgroup
                                         : sr->damage - sr->apply_overstack;
                f32 value = applied / seconds;
                // The own and the minion row of one buff both count.
                entries[c] += value;
                if (group)
                    group[c] += value;
                own_generation[c] += (sr->duration_subgroup - sr->apply_overstack_subgroup) / seconds;
            }
        }
        agent_unlock(a);
        for (u32 c = 0; c < n; c++) {
            // The negated test also turns NaN into 0. The subgroup sums were added earlier, so
            // they contain the values from before this step.
            if (!(entries[c] > 0.0f))
                entries[c] = 0.0f;
            if (!(own_generation[c] > 0.0f))
                own_generation[c] = 0.0f;
        }
    }
}

u32 bufftable_column_average(const u32* ids, const f32* matrix, u32 agent_count, f32** out,
                             const u8* settings)
{
    u32 n = u32_list_count(ids, AREA_BUFFS_MAX);
    *out = (f32*)mem_alloc((size_t)n * sizeof(f32));
    return bufftable_column_average_into(ids, matrix, agent_count, *out, settings);
}

u32 bufftable_column_average_into(const u32* ids, const f32* matrix, u32 agent_count, f32* sums,
                                  const u8* settings)
{
    u32 n = u32_list_count(ids, AREA_BUFFS_MAX);
    memset(sums, 0, (size_t)n * sizeof(f32));
    if (agent_count > AREA_PLAYERS_MAX)
        agent_count = AREA_PLAYERS_MAX;
    bool count_rows = settings[BUFFTABLE_SET_SHOW_ZERO_COLUMNS] != 0;
    // With zero columns shown, ten players at 0 give a sum of 10, so the column counts as shown. A
    // null matrix leaves the sums at 0.
    for (u32 r = 0; matrix && r < agent_count; r++)
        for (u32 c = 0; c < n; c++)
            sums[c] += matrix[(size_t)r * n + c] + (count_rows ? 1.0f : 0.0f);
    u32 shown = 0;
    for (u32 c = 0; c < n; c++)
        shown += sums[c] != 0.0f ? 1 : 0;
    return shown;
}

// ---- Area Stats totals and rates ------------------------------------------------

static i32 clamp_i32(i64 v)
{
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : (i32)v);
}

// The shortest window as a double of its own: the float 0.2 lies a hair
// above 0.2, and sums divided by it would truncate one short.
#define SECONDS_MIN_EXACT 0.2

static f64 seconds_of(f32 seconds)
{
    // With the double, a raw value of 1 gives 1 / 0.2 = 5; the float would give 4.9999999,
    // truncated to 4.
    return seconds > FIGHT_SECONDS_MIN ? seconds : SECONDS_MIN_EXACT;
}

// Adds to a sum in 64 bits and keeps the result within the i32 range.
static void add_clamped(i32* field, i64 amount)
{
    *field = clamp_i32((i64)*field + amount);
}

static void raise(i32* field, i64 value)
{
    if (value > *field)
        *field = clamp_i32(value);
}

void stats_total_add_pair(i32* block, u32 raw, u32 raw_target, f32 seconds)
{
    f64 s = seconds_of(seconds);
    u32 values[2] = {raw, raw_target};
    for (u32 part = 0; part < 2; part++) {
        // Fields 0 to 3 take the whole value, 4 to 7 the target part. A raw 500 over 3 seconds
        // adds 500 to the sum and 166 to the rates.
        i32* b = block + part * 4;
        i64 v = values[part];
        i64 rate = trunc_i64((f64)v / s);
        add_clamped(&b[0], v);
        add_clamped(&b[1], rate);
        raise(&b[2], v);
        raise(&b[3], rate);
    }
}

// The (all, target) sums of each block: dealt, dealt to friends, taken,
// taken from friends.
static const u32 block_sums[TOTALS_BLOCKS][2] = {{2, 3}, {6, 7}, {0, 1}, {4, 5}};

void stats_totals_add(const agent* a, stats_totals* totals, const u32* sums, u32 active, f32 seconds)
{
    if ((a->counts_active ? 1u : 0u) != (active ? 1u : 0u))
        return;
    for (u32 b = 0; b < TOTALS_BLOCKS; b++)
        stats_total_add_pair(totals->block[b], sums[block_sums[b][0]], sums[block_sums[b][1]], seconds);
}

i32* stats_block_select(stats_totals* totals, u32 incoming, u32 friendly)
{
    // The order must match block_sums and the choice of first in stats_rate_pair, or values are
    // compared with another block's total.
    return totals->block[2 * (incoming ? 1 : 0) + (friendly ? 1 : 0)];
}

void stats_rate_pair(const u32* sums, const i32* block, stats_rate* out, u32 incoming, u32 friendly,
                     const agent* a, u32 period_ms)
{
    // Taken from friends gives 0 + 4, so sums 4 and 5, the pair that block 3 adds up. Select block
    // with the same two flags.
    u32 first = (incoming ? 0u : 2u) + (friendly ? 4u : 0u);
    // A given period is used as it is, without the lower limit the fight time gets.
    f64 seconds = period_ms ? period_ms / MS_PER_SECOND : seconds_of(a->stats_seconds);
    bool shares = (a->counts_active ? 1 : 0) == (g_combat.format_has_active ? 1 : 0);
    u32 raw[2] = {sums[first], sums[first + 1]};
    i32 per_second[2];
    f32 pct[2] = {};
    for (u32 part = 0; part < 2; part++) {
        // Rounded here but truncated in the totals: 500 over 3 seconds gives 167, where the block
        // added 166.
        per_second[part] = clamp_i32(trunc_i64(round(raw[part] / seconds)));
        i32 total = block[part * 4];
        if (shares)
            pct[part] = (f32)((f64)raw[part] / (total > 1 ? total : 1) * 100.0);
    }
    *out = {raw[0], per_second[0], pct[0], raw[1], per_second[1], pct[1]};
}

