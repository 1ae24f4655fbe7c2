/*
 * Orders agents for a statistics window and builds the table of columns it can pick from.
 * stats_cmp_for_window turns the settings blob into one comparator, which a sort then calls on
 * pairs of agent pointers. The comparator works out one number for both agents, from the stat
 * block for a column or the damage sums for the format, stores it through record_value and orders
 * by it. Sorting therefore has side effects: it writes to the agents and to the shared g_combat,
 * and nothing here resets sort_max or the mode flags.
 */
#include "stats/stat_columns.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "runtime/lang.h"
#include "stats/stat_compare.h"

#include <cmath>
#include <cstring>

// ---- the common tail ----------------------------------------------------------

static const agent* agent_of(const void* p)
{
    // The sort passes the address of an array element, and the element is itself an agent pointer,
    // so one dereference gives the agent.
    return *(const agent* const*)p;
}

static const agent_stat_block* display_block(const agent* a)
{
    // A window showing a snapshot sorts by that snapshot, so the order matches the figures on
    // screen while the agent's own block moves on.
    return a->stats_display ? a->stats_display : &a->stats;
}

// Records a value in the agent and raises the shared maximum with it when it
// is a finite number.
static void record_value(agent* a, f32 v)
{
    combat_context* context = &g_combat;
    a->sort_value = v;
    // The finite test keeps out the INFINITY of time_between, which would otherwise become the
    // maximum and leave the other values nothing to scale against. The maximum only rises here, so
    // a new sort needs it lowered beforehand.
    if (std::isfinite(v) && v > context->sort_max)
        context->sort_max = v;
}

static int by_serial(const agent* a, const agent* b)
{
    // Without this last key, agents with equal values could change places from one sort to the
    // next.
    return cmp_asc_u64(a->serial, b->serial);
}

typedef f32 (*column_value_fn)(const agent_stat_block* s);

// Shared body of the COLUMN comparators. Values are recorded on every comparison, which is
// harmless as the same agent gives the same value again while its block is unchanged. Recording
// depends on a comparison taking place, so a list of one agent may leave sort_value and sort_max
// as they were.
static int column_compare(const void* pa, const void* pb, column_value_fn value)
{
    auto* a = (agent*)agent_of(pa);
    auto* b = (agent*)agent_of(pb);
    f32 va = value(display_block(a));
    f32 vb = value(display_block(b));
    record_value(a, va);
    record_value(b, vb);
    // Marks the order as coming from a column; format_compare leaves this flag alone.
    g_combat.sort_by_column = 1;
    int c = cmp_desc_f64(va, vb);
    return c ? c : by_serial(a, b);
}

// ---- column values ------------------------------------------------------------

// A rate's divisor: never below 1.0, so that zero active seconds give the
// raw count.
static f32 at_least_one(f32 d)
{
    // With 30 events in 0.5 seconds the rate is 30, not 60. A NaN divisor fails the test too and
    // becomes 1.
    return d > 1.0f ? d : 1.0f;
}

// Seconds between events: a player with none of them has an infinitely long
// time between them (first in the order), also before he has any active
// second, where the plain division would give no number at all.
static f32 time_between(f32 seconds, f32 count)
{
    // Written as a negated test so that a NaN count also ends here instead of reaching the
    // division.
    if (!(count > 0.0f))
        return INFINITY;
    // For example 120 active seconds with 3 downs give 120 / 3 + 1 = 41.
    return seconds / count + 1.0f;
}

// Defines a value function and the public comparator that hands it to column_compare. The
// expression must be written in terms of k, the float view of the stat block, because the field
// macros below expand to k[...].
#define COLUMN(name, expression)                                                                   \
    static f32 name##_value(const agent_stat_block* s)                                               \
    {                                                                                                \
        const f32* k = s->f;                                                                         \
        (void)k;                                                                                     \
        return (expression);                                                                         \
    }                                                                                                \
    int name(const void* a, const void* b)                                                           \
    {                                                                                                \
        return column_compare(a, b, name##_value);                                                   \
    }

#define ACTIVE k[STAT_FIELD_ACTIVE_SECONDS]
#define FIGHT_ACTIVE k[STAT_FIELD_FIGHT_ACTIVE_SECONDS]
// The fight figure of a field lies STAT_FIGHT_TWIN places after its cumulative one. A numerator
// read through FIGHT belongs with FIGHT_ACTIVE, a plain k[...] with ACTIVE; mixing them would
// divide one period by the length of another.
#define FIGHT(field) k[(field) + STAT_FIGHT_TWIN]
// Tag distance and minion counts are summed per 100 ms tick.
#define PER_TICK 0.1f
#define PERCENT 100.0f

// Plain counts read the fight half, while the rates and the times between events read the
// cumulative half. Distance and minions are time averages: a distance of 500 held for 60 seconds
// sums to 300000 over 600 ticks, and 300000 x 0.1 / 60 gives 500 again. The contribution ratio is
// a percentage of the player part of the damage dealt: contributions of 300 and 200 against 2000
// damage give 25. Its divisor also stays at 1 or more, so no damage cannot divide by zero.
COLUMN(stats_cmp_times_downed, FIGHT(STAT_FIELD_TIMES_DOWNED))
COLUMN(stats_cmp_time_between_downs, time_between(ACTIVE, k[STAT_FIELD_TIMES_DOWNED]))
COLUMN(stats_cmp_times_died, FIGHT(STAT_FIELD_TIMES_DIED))
COLUMN(stats_cmp_time_between_deaths, time_between(ACTIVE, k[STAT_FIELD_TIMES_DIED]))
COLUMN(stats_cmp_res_activations_rate, k[STAT_FIELD_RESURRECTS] / at_least_one(ACTIVE))
COLUMN(stats_cmp_res_time_rate, k[STAT_FIELD_RESURRECT_MS] / at_least_one(ACTIVE))
COLUMN(stats_cmp_res_activations, FIGHT(STAT_FIELD_RESURRECTS))
COLUMN(stats_cmp_res_time, FIGHT(STAT_FIELD_RESURRECT_MS))
COLUMN(stats_cmp_cleanses, FIGHT(STAT_FIELD_CLEANSES))
COLUMN(stats_cmp_strips, FIGHT(STAT_FIELD_STRIPS))
COLUMN(stats_cmp_cleanses_rate, k[STAT_FIELD_CLEANSES] / at_least_one(ACTIVE))
COLUMN(stats_cmp_strips_rate, k[STAT_FIELD_STRIPS] / at_least_one(ACTIVE))
COLUMN(stats_cmp_damage, FIGHT(STAT_FIELD_DAMAGE_DEALT))
COLUMN(stats_cmp_damage_taken, FIGHT(STAT_FIELD_DAMAGE_TAKEN))
COLUMN(stats_cmp_breakbar, FIGHT(STAT_FIELD_BREAKBAR))
COLUMN(stats_cmp_cc, FIGHT(STAT_FIELD_CROWD_CONTROL))
COLUMN(stats_cmp_damage_rate, k[STAT_FIELD_DAMAGE_DEALT] / at_least_one(ACTIVE))
COLUMN(stats_cmp_damage_taken_rate, k[STAT_FIELD_DAMAGE_TAKEN] / at_least_one(ACTIVE))
COLUMN(stats_cmp_breakbar_rate, k[STAT_FIELD_BREAKBAR] / at_least_one(ACTIVE))
COLUMN(stats_cmp_cc_rate, k[STAT_FIELD_CROWD_CONTROL] / at_least_one(ACTIVE))
COLUMN(stats_cmp_kills, FIGHT(STAT_FIELD_KILLS))
COLUMN(stats_cmp_downs, FIGHT(STAT_FIELD_DOWNS))
COLUMN(stats_cmp_kills_rate, k[STAT_FIELD_KILLS] / at_least_one(ACTIVE))
COLUMN(stats_cmp_downs_rate, k[STAT_FIELD_DOWNS] / at_least_one(ACTIVE))
COLUMN(stats_cmp_kills_contribution, FIGHT(STAT_FIELD_KILLS_CONTRIBUTION))
COLUMN(stats_cmp_downs_contribution, FIGHT(STAT_FIELD_DOWNS_CONTRIBUTION))
COLUMN(stats_cmp_kills_contribution_rate, k[STAT_FIELD_KILLS_CONTRIBUTION] / at_least_one(ACTIVE))
COLUMN(stats_cmp_downs_contribution_rate, k[STAT_FIELD_DOWNS_CONTRIBUTION] / at_least_one(ACTIVE))
COLUMN(stats_cmp_tag_distance, FIGHT(STAT_FIELD_TAG_DISTANCE) * PER_TICK / at_least_one(FIGHT_ACTIVE))
COLUMN(stats_cmp_tag_distance_cumulative, k[STAT_FIELD_TAG_DISTANCE] * PER_TICK / at_least_one(ACTIVE))
COLUMN(stats_cmp_minions, FIGHT(STAT_FIELD_MINIONS) * PER_TICK / at_least_one(FIGHT_ACTIVE))
COLUMN(stats_cmp_minions_cumulative, k[STAT_FIELD_MINIONS] * PER_TICK / at_least_one(ACTIVE))
COLUMN(stats_cmp_contribution_ratio,
       (FIGHT(STAT_FIELD_KILLS_CONTRIBUTION) + FIGHT(STAT_FIELD_DOWNS_CONTRIBUTION)) * PERCENT /
           at_least_one(FIGHT(STAT_FIELD_DAMAGE_DEALT + STAT_PART_PLAYER)))
COLUMN(stats_cmp_contribution_ratio_cumulative,
       (k[STAT_FIELD_KILLS_CONTRIBUTION] + k[STAT_FIELD_DOWNS_CONTRIBUTION]) * PERCENT /
           at_least_one(k[STAT_FIELD_DAMAGE_DEALT + STAT_PART_PLAYER]))

// ---- the stats format ---------------------------------------------------------

static const u32* display_sums(const agent* a)
{
    return a->sums_display ? a->sums_display : a->damage_sums;
}

// The sums are unsigned: read as signed 32-bit numbers, sums above 2^31 would
// turn negative.
static f32 format_value(const agent* a, u32 sum, bool per_second)
{
    // A float holds whole numbers exactly only up to 2^24, so larger sums are rounded and two
    // close ones may compare equal; the serial then decides.
    f32 v = (f32)display_sums(a)[sum];
    if (!per_second)
        return v;
    // The lower bound on the seconds keeps a fight that has just begun from giving huge rates or
    // dividing by zero.
    return v / (a->stats_seconds > FIGHT_SECONDS_MIN ? a->stats_seconds : FIGHT_SECONDS_MIN);
}

static int format_compare(const void* pa, const void* pb, u32 sum, bool per_second)
{
    combat_context* context = &g_combat;
    auto* a = (agent*)agent_of(pa);
    auto* b = (agent*)agent_of(pb);
    f32 va = format_value(a, sum, per_second);
    f32 vb = format_value(b, sum, per_second);
    record_value(a, va);
    record_value(b, vb);
    // A zero value does not lead, so an active player who has done nothing is ordered among the
    // inactive ones.
    bool lead_a = a->counts_active && va != 0.0f;
    bool lead_b = b->counts_active && vb != 0.0f;
    // Raised as soon as one compared agent leads, and never cleared here.
    if (lead_a || lead_b)
        context->format_has_active = 1;
    // An active player with a value leads every other: a key of its own, so
    // the order stays total.
    if (lead_a != lead_b)
        return lead_a ? -1 : 1;
    // Reached when both lead or neither does. An active player with 10 has by now been placed
    // before an inactive one with 5000.
    int c = cmp_desc_f64(va, vb);
    return c ? c : by_serial(a, b);
}

// A comparator receives only its two elements, so the sum's index and the raw or per second choice
// are fixed in a function of their own. In stats_cmp_format the raw one for sum i stands at i and
// its rate at i + 8.
#define FORMAT(index)                                                                              \
    static int format_raw_##index(const void* a, const void* b)                                      \
    {                                                                                                \
        return format_compare(a, b, index, false);                                                   \
    }                                                                                                \
    static int format_rate_##index(const void* a, const void* b)                                     \
    {                                                                                                \
        return format_compare(a, b, index, true);                                                    \
    }
FORMAT(0)
FORMAT(1)
FORMAT(2)
FORMAT(3)
FORMAT(4)
FORMAT(5)
FORMAT(6)
FORMAT(7)

const stats_cmp_fn stats_cmp_format[STATS_FORMAT_COUNT] = {
    format_raw_0,  format_raw_1,  format_raw_2,  format_raw_3,  format_raw_4,  format_raw_5,
    format_raw_6,  format_raw_7,  format_rate_0, format_rate_1, format_rate_2, format_rate_3,
    format_rate_4, format_rate_5, format_rate_6, format_rate_7,
};

// ---- profession and subgroup --------------------------------------------------

int stats_cmp_profession(const void* pa, const void* pb)
{
    auto* a = (agent*)agent_of(pa);
    auto* b = (agent*)agent_of(pb);
    // Read as integers from the agent's own block, not through display_block, so a snapshot does
    // not affect this order.
    u32 pa_ = a->stats.u[STAT_FIELD_PROFESSION], pb_ = b->stats.u[STAT_FIELD_PROFESSION];
    record_value(a, (f32)pa_);
    record_value(b, (f32)pb_);
    g_combat.sort_by_column = 1;
    int c = cmp_asc_u64(pa_, pb_);
    if (c)
        return c;
    // Negating turns the ascending result into a descending one, so elite 5 comes before elite 0
    // within a profession. This cannot overflow, as the result is only -1, 0 or 1.
    c = -cmp_asc_u64(a->stats.u[STAT_FIELD_ELITE], b->stats.u[STAT_FIELD_ELITE]);
    return c ? c : by_serial(a, b);
}

int stats_cmp_subgroup(const void* pa, const void* pb)
{
    auto* a = (agent*)agent_of(pa);
    auto* b = (agent*)agent_of(pb);
    // The subgroup number is stored as the sort value and so raises sort_max like any statistic.
    record_value(a, (f32)a->subgroup);
    record_value(b, (f32)b->subgroup);
    g_combat.sort_by_column = 1;
    int c = cmp_asc_u64(a->subgroup, b->subgroup);
    return c ? c : by_serial(a, b);
}

// ---- the table ------------------------------------------------------------------

struct column_row {
    // Constant form of a stat_column: it holds string ids, which stat_columns_build turns into
    // texts once the language table is there.
    stats_cmp_fn compare;
    u16 label, unit, tooltip; // string ids; 0 for none
    u32 flags;
};

#define TEXT_PER_SECOND 834
#define TEXT_SECONDS 835
#define TEXT_PERCENT 1119
// Set on exactly the rows whose comparator reads the cumulative half, so a row's flag must change
// together with its expression.
#define CUM STAT_COLUMN_CUMULATIVE

// A row's position is the column number kept in the window settings, so moving or inserting rows
// would make existing settings select another statistic. This order differs from that of the
// COLUMN definitions above.
static const column_row column_rows[STAT_COLUMN_COUNT] = {
    {nullptr, 738, 0, 0, 0},
    {stats_cmp_times_downed, 739, 0, 0, 0},
    {stats_cmp_time_between_downs, 740, TEXT_SECONDS, 0, CUM},
    {stats_cmp_times_died, 741, 0, 0, 0},
    {stats_cmp_time_between_deaths, 742, TEXT_SECONDS, 0, CUM},
    {stats_cmp_res_activations_rate, 1115, TEXT_PER_SECOND, 0, CUM},
    {stats_cmp_res_time_rate, 1116, TEXT_PER_SECOND, 0, CUM},
    {stats_cmp_cleanses, 745, 0, 0, 0},
    {stats_cmp_strips, 746, 0, 0, 0},
    {stats_cmp_damage_rate, 747, TEXT_PER_SECOND, 0, CUM},
    {stats_cmp_damage_taken_rate, 748, TEXT_PER_SECOND, 0, CUM},
    {stats_cmp_breakbar_rate, 882, TEXT_PER_SECOND, 0, CUM},
    {stats_cmp_damage, 765, 0, 0, 0},
    {stats_cmp_damage_taken, 766, 0, 0, 0},
    {stats_cmp_breakbar, 883, 0, 0, 0},
    {stats_cmp_cleanses_rate, 833, TEXT_PER_SECOND, 0, CUM},
    {stats_cmp_strips_rate, 832, TEXT_PER_SECOND, 0, CUM},
    {stats_cmp_tag_distance_cumulative, 855, 0, 1123, CUM},
    {stats_cmp_tag_distance, 856, 0, 1123, 0},
    {stats_cmp_kills_rate, 864, TEXT_PER_SECOND, 1141, CUM},
    {stats_cmp_kills, 865, 0, 1140, 0},
    {stats_cmp_downs_rate, 866, TEXT_PER_SECOND, 1140, CUM},
    {stats_cmp_downs, 867, 0, 1140, 0},
    {stats_cmp_downs_contribution_rate, 974, TEXT_PER_SECOND, 1117, CUM},
    {stats_cmp_downs_contribution, 975, 0, 1117, 0},
    {stats_cmp_minions_cumulative, 1012, 0, 0, CUM},
    {stats_cmp_minions, 1013, 0, 0, 0},
    {stats_cmp_kills_contribution_rate, 1114, TEXT_PER_SECOND, 1118, CUM},
    {stats_cmp_kills_contribution, 1113, 0, 1118, 0},
    {stats_cmp_res_activations, 743, 0, 0, 0},
    {stats_cmp_res_time, 744, TEXT_SECONDS, 0, 0},
    {stats_cmp_contribution_ratio, 1120, TEXT_PERCENT, 1122, 0},
    {stats_cmp_contribution_ratio_cumulative, 1121, TEXT_PERCENT, 1122, CUM},
    {stats_cmp_cc, 1137, 0, 1139, 0},
    {stats_cmp_cc_rate, 1138, TEXT_PER_SECOND, 1139, CUM},
};

// The text of a string id; an id without a text, or none, gives "".
static const char* text_of(const char** table, u16 id)
{
    // The range is tested before the table is read, and the result is never null, so readers can
    // use the texts without a check.
    if (!id || id >= LANG_TABLE_SIZE || !table[id])
        return "";
    return table[id];
}

void stat_columns_build(combat_context* context)
{
    // Without an array to fill, the build does nothing.
    if (!context->stat_columns)
        return;
    const char** table = lang_table_ensure();
    for (u32 i = 0; i < STAT_COLUMN_COUNT; i++) {
        const column_row& r = column_rows[i];
        stat_column* c = &context->stat_columns[i];
        c->compare = r.compare;
        // Only the pointer is stored, not a copy, so the text must stay in place for as long as
        // the column is used.
        c->label = text_of(table, r.label);
        c->unit = text_of(table, r.unit);
        c->tooltip = text_of(table, r.tooltip);
        c->flags = r.flags;
    }
}

stats_cmp_fn stats_cmp_for_window(const u8* settings)
{
    u16 column;
    // Copied out because a byte blob promises no alignment for wider reads.
    memcpy(&column, settings + CHCLI_SET_COLUMN, sizeof column);
    // Rejecting 0 and numbers past the table also keeps row 0's null comparator from being
    // returned.
    if (column && column < STAT_COLUMN_COUNT)
        return column_rows[column].compare;
    u32 period;
    memcpy(&period, settings + CHCLI_SET_PERIOD_MS, sizeof period);
    // Any nonzero byte counts as 1, which keeps the index computed below within 0 to 7.
    u32 incoming = settings[CHCLI_SET_INCOMING] ? 1 : 0;
    u32 friendly = settings[CHCLI_SET_FRIENDLY] ? 1 : 0;
    u32 target = settings[CHCLI_SET_VS_TARGET] ? 1 : 0;
    // A period gives raw sums over that period: per second is only honoured
    // for the whole window.
    bool per_second = settings[CHCLI_SET_PER_SECOND] && !period;
    // Friendly, dealt and against the target gives 4 + 2 + 1 = 7; per second moves that to 15, the
    // last entry.
    u32 index = 4 * friendly + 2 * (1 - incoming) + target;
    return stats_cmp_format[index + (per_second ? STATS_FORMAT_PER_SECOND : 0)];
}
