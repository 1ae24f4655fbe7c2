// What an agent's windows read of its statistics, rebuilt from its event
// pool by the refresh: per-skill, per-target and per-subgroup rows for each
// side of an event with their sorted views, the per-second series of the
// details graph, and the player summary.
//
// Every array here is built without a lock into memory no reader sees (the
// tables and the summary into the set the build before swapped out, when it
// has the room, else fresh memory; the series fresh) and swapped in under
// the agent's lock, the previous one kept as the next build's spare or
// freed; a reader that holds the agent's lock always sees one complete
// build, and must not keep a pointer past it. Until the first
// refresh of an agent that a window shows, every pointer is null and every
// count 0.
#pragma once

#include "combat/combat_event.h"
#include "runtime/types.h"

struct agent;
struct graph_running;
struct id_name_record;
struct player_summary;
struct skill_row;
struct sums_accumulator;
struct selfstats_accumulator;
struct table_accumulator;
struct table_spares;

// Rows are added in place once per event; a table holds this many more rows
// than its capacity (a zeroed one that ends every view).
#define TABLE_ROWS_EXTRA 1
// A target or pair table that dropped rows is built this much larger the
// next time.
#define TABLE_GROWTH 16
// Strikes, applications and ticks this close to the previous one count once
// in the compressed counts: the game delivers one hit of a multi-hit skill
// as several events.
#define HIT_COMPRESS_MS 40
// Applications this long or longer are permanent effects (auras, traits),
// not buff output, and stay out of the target and pair rows.
#define LONG_APPLICATION_MS 120000
// The pair tables have the two non-friendly sides only: given and received.
#define PAIR_SIDE_COUNT 2
#define SKILL_VIEW_COUNT 8
#define SKILL_VIEWS_BY_VALUE 4 // views 4 to 7; 0 to 3 sort by the rounded value

// One skill's figures on one side, for its own use or its minions'.
struct skill_stat_row {
    skill_row* skill;        // the skill table's row (row 0 for ids beyond the table)
    u16 in_use;
    u16 buff;                // made by a buff event
    u16 minion;              // counts a minion's use of the skill
    u16 hit_seen;            // the extremes hold a strike
    u16 apply_seen;          // the extremes hold an application
    u16 tick_seen;           // the tick extremes hold a tick
    u32 hits;                // positive strikes and applications
    u32 ticks;               // buff ticks and buff heals
    u32 breakbar_hits;
    u32 cat10_count;         // marker hits
    f32 damage;              // strikes: health damage; applications: applied ms
    f32 buff_damage;         // unshielded ticks
    f32 min_hit, min_tick, max_hit, max_tick;
    f32 duration_subgroup;   // applied ms within the subgroup
    f32 duration_squad;      // applied ms of squad events
    u32 shielded_hits;
    f32 shield_damage;       // barrier part of strikes, shielded ticks
    f32 offcycle_damage;     // positive strikes flagged offcycle
    u32 tick_results;        // ticks with a result
    u32 hits_compressed;     // strikes and applications, once per 40 ms
    u32 ticks_compressed;    // ticks, once per 40 ms
    u64 last_hit_time, last_apply_time, last_tick_time;
    f32 target_damage;       // damage of strikes that involve the target
    f32 target_buff_damage;
    f32 casts_started;
    f32 casts_done;
    f32 casts_done_ms;
    f32 casts_cancelled;
    f32 casts_cancelled_ms;
    u32 normal_hits;         // strikes that neither killed nor downed
    u32 crits, glances, reduced;
    u32 blocks, evades, interrupts, absorbs, blinds;
    u32 zeroes;
    u32 kills, downs;
    u32 over90, under50, moving, flanking;
    f32 apply_overstack;
    f32 apply_overstack_subgroup;
    f32 apply_overstack_squad;
    f32 removed;             // manual removals
    // The event's own skill id: ids beyond the skill table share row 0 but
    // keep their own rows.
    u32 skill_id;
};
static_assert(sizeof(skill_stat_row) == 232, "skill rows are 232 bytes");

// One kind of other agent (species, gadget or profession) on one side.
struct target_stat_row {
    id_name_record* name;
    u32 in_use;
    u32 id;                  // species, gadget id or profession
    u32 kind;                // agent kind
    f32 strike_damage;
    f32 buff_damage;
    f32 shield_damage;
    f32 duration_foe;
    f32 duration_friend;
    u32 hits;
    u32 shielded_hits;
    u32 applies_foe;
    u32 applies_friend;
    u32 crits, glances, reduced;
    u32 blocks, evades, interrupts, absorbs, blinds;
    u32 moving, flanking;
};
static_assert(sizeof(target_stat_row) == 96, "target rows are 96 bytes");

// Buff time given to (side 0) or received from (side 1) one subgroup.
struct pair_stat_row {
    u32 key;                 // subgroup number
    u32 in_use;
    f32 value;               // applied ms
};
static_assert(sizeof(pair_stat_row) == 12, "pair rows are 12 bytes");

// The agent's tables, views, series and summary, and the choices of the
// windows that ask for them.
struct agent_tables {
    // Inputs.
    u32 skill_count;         // distinct skills of the last sums pass: the skill tables' size
    i32 graph_points;        // points the details graph asks for; below 4 counts as 4
    u32 series_skill;        // id + 1 of the optional series; 0 for none
    u32 series_buff;
    u32 series_target;
    // The kind (AGENT_KIND_*) of the target row chosen with series_target:
    // a species and a gadget may share an id. 0 matches any kind.
    u32 series_target_kind;
    // The details window's choices for the series, set by it while it is
    // open (the agent's detail_panel is set): the side is incoming + 2 x
    // friendly; the rate window of the damage series in ms, 0 for 3500.
    u8 graph_incoming;
    u8 graph_friendly;
    u32 graph_rate_ms;

    // Skill tables: four sides of skill_capacity + 1 rows and eight views.
    u32 skill_capacity;
    u32 skill_filled[STAT_SIDE_COUNT];
    skill_stat_row* skill_rows[STAT_SIDE_COUNT];
    skill_stat_row** skill_views[SKILL_VIEW_COUNT];

    // Target tables: one capacity for the four sides; the next build's
    // capacity grows when a build had to drop rows.
    u32 target_capacity;
    u32 target_capacity_used;
    u32 target_filled[STAT_SIDE_COUNT];
    target_stat_row* target_rows[STAT_SIDE_COUNT];
    target_stat_row** target_views[STAT_SIDE_COUNT];

    u32 pair_capacity;
    u32 pair_capacity_used;
    u32 pair_filled[PAIR_SIDE_COUNT];
    pair_stat_row* pair_rows[PAIR_SIDE_COUNT];
    pair_stat_row** pair_views[PAIR_SIDE_COUNT];

    // Damage series.
    u64 graph_origin;        // the oldest event of the pool at the last build
    f32* graph_all;
    f32* graph_target;
    u32 graph_points_used;
    f32 graph_max;
    // Buff series.
    f32* buff_holder;
    f32* buff_applier;
    u32 buff_points;
    f32 buff_holder_max;
    f32 buff_applier_max;
    f32 buff_at_skill_hits;
    f32 buff_at_hits;
    // Skill series.
    f32* skill_damage;
    f32* skill_zero_hits;
    f32* skill_other;
    u32 skill_points;
    f32 skill_damage_max;
    f32 skill_count_max;
    // Target series.
    f32* target_sum;
    u32 target_points;
    f32 target_max;

    player_summary* summary;
    // The tables and the summary the last builds swapped out, which the
    // next builds fill again (stats/skill_tables.cpp); taken and given back
    // under the agent's lock, read by no window.
    table_spares* spares;
    player_summary* summary_spare;

    // The running values of the refresh, read from the window's events as
    // they arrive (stats/stats_refresh.h, stats/table_accumulator.h). Each is
    // used by one refresh at a time: the one that set its busy flag; an
    // overlapping refresh builds from the whole window on its own.
    sums_accumulator* sums_acc;
    u32 sums_busy;
    table_accumulator* table_acc;
    u32 tables_busy;
    // The Self Stats figures of the window (stats/selfstats.h), under the
    // agent's lock.
    selfstats_accumulator* selfstats_acc;
    // The running values of the details graph series
    // (stats/graph_running.h), used by the build that set graph_busy.
    graph_running* graph_acc;
    u32 graph_busy;
};

// Frees every table, view, series and the summary, and zeroes the record
// (the inputs too). For a record that is being destroyed.
void agent_tables_free(agent_tables* t);

// The sorted views. Skill view 2 x incoming + friendly + 4 x by_value;
// target view 2 x incoming + friendly; pair view incoming. Null until built.
skill_stat_row** agent_skill_view(const agent* a, u32 incoming, u32 by_value, u32 friendly);
target_stat_row** agent_target_view(const agent* a, u32 incoming, u32 friendly);
pair_stat_row** agent_pair_view(const agent* a, u32 incoming);

// The side a view of four shows: views are in the order 0, 2, 1, 3.
u32 stat_view_side(u32 view);
