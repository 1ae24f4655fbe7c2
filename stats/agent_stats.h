// The statistic accumulators every agent carries: 88 four-byte fields, in two
// halves (since the last statistics reset, and since the current squad fight
// started), and the accounting of one processed event into them.
//
// The block is copied whole (352 bytes) into fight summaries, departed-agent
// records, window state and archived views, so its layout is fixed.
//
// Every field is an f32 except the u32 profession and elite specialisation
// (0, 1), the u64 build stamp (4-5), a fight summary's member serial (2-3)
// and the u32 kill-share count (45). A writer that adds to a field k between
// 11 and 44 adds the same amount to its fight twin k + 41 in the same step
// (stat_block_add). The six totals (11, 15, 19, 23, 27, 31 and their twins)
// are never added to: they are formed from their three parts when a copy is
// made for display (agent_stats_totals).
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;
struct combat_event;
struct skill_row;

#define STAT_FIELD_COUNT 88
#define STAT_FIELD_PROFESSION 0     // u32 profession at combat entry
#define STAT_FIELD_ELITE 1          // u32 elite specialisation at combat entry
#define STAT_FIELD_BUILD_STAMP 4    // fields 4-5: u64 build identity stamp
#define STAT_FIELD_SERIAL 2         // fields 2-3: a member's serial in fight summaries
#define STAT_FIELD_CUMULATIVE_FIRST 11 // the cumulative half: 11 to 87
#define STAT_FIELD_FIGHT_FIRST 52      // the fight half: 52 to 87
#define STAT_FIELD_LAST 87
#define STAT_FIGHT_TWIN 41          // field k + 41 mirrors field k for k in 11..44
#define STAT_FIELD_TWINNED_LAST 44  // the last field that has a fight twin

// Totals, each followed by its three parts: on (or from) a player, a
// non-player character, a gadget.
#define STAT_FIELD_CLEANSES 11
#define STAT_FIELD_STRIPS 15
#define STAT_FIELD_DAMAGE_DEALT 19
#define STAT_FIELD_DAMAGE_TAKEN 23  // parts by source kind
#define STAT_FIELD_BREAKBAR 27
#define STAT_FIELD_CROWD_CONTROL 31
#define STAT_PART_PLAYER 1          // offsets of the parts from their total
#define STAT_PART_NPC 2
#define STAT_PART_GADGET 3

#define STAT_FIELD_DOWNS 35                // enemy players the agent's hits downed
#define STAT_FIELD_DOWNS_CONTRIBUTION 36   // damage to them from 90% health until the down
#define STAT_FIELD_KILLS 37                // enemy players the agent's hits killed
#define STAT_FIELD_KILLS_CONTRIBUTION 38   // damage to them while down
#define STAT_FIELD_TIMES_DOWNED 39
#define STAT_FIELD_TIMES_DIED 40
#define STAT_FIELD_TAG_DISTANCE 41         // 0.1 x distance to the tag per active tick
#define STAT_FIELD_MINIONS 42              // minions, summed per active tick
#define STAT_FIELD_RESURRECTS 43           // resurrect activations
#define STAT_FIELD_RESURRECT_MS 44         // resurrect time
#define STAT_FIELD_KILL_SHARES 45          // u32: kills the agent had a share in
#define STAT_FIELD_IDLE_SECONDS 47
#define STAT_FIELD_ACTIVE_DISTANCE 48
#define STAT_FIELD_IDLE_DISTANCE 49
#define STAT_FIELD_DAMAGE_SECONDS 50       // in combat with damage in the last 2200 ms
#define STAT_FIELD_ACTIVE_SECONDS 51
#define STAT_FIELD_FIGHT_ACTIVE_SECONDS 86 // the fight twin of 51

// The totals formed from their three parts when a copy is made for display.
#define STAT_TOTAL_COUNT 5
// The exclusion options, in this order: versus player, versus NPC, versus
// gadget (cleanses, strips, damage dealt, breakbar, crowd control), then from
// player, from NPC, from gadget (damage taken).
#define STAT_EXCLUDE_OPTION_COUNT 6
// A player's first set-up stamps this: no gear and build sum recorded yet.
#define STAT_BUILD_STAMP_UNSET 1

struct agent_stat_block {
    union {
        f32 f[STAT_FIELD_COUNT];
        u32 u[STAT_FIELD_COUNT];
    };
};
static_assert(sizeof(agent_stat_block) == 352, "the stat block is copied as 352 bytes");

// The build identity stamp of fields 4 and 5.
u64 stat_block_build_stamp(const agent_stat_block* block);
void stat_block_set_build_stamp(agent_stat_block* block, u64 stamp);

// Adds amount to field and to its fight twin (field + 41). Only fields 11 to
// 44 have twins; any other field is left unchanged.
void stat_block_add(agent_stat_block* block, u32 field, f32 amount);

// Statistic fields 11 to 87 of the agent's own block to 0 (the cumulative
// half, and with it the fight half); the fight half only (52 to 87). Fields
// 0 to 10 are kept.
void agent_stats_clear(agent* a);
void agent_stats_clear_fight(agent* a);

// Copies the current stat block (stats_current, else the agent's own) and
// forms its totals in both halves from their three parts, leaving out each
// part whose option byte is not 0 (options 0 to 2: cleanses, strips, damage
// dealt, breakbar, crowd control by target kind; 3 to 5: damage taken by
// source kind). Null options leave nothing out.
void agent_stats_totals(const agent* a, const u8* options, agent_stat_block* out);
// The same totals formed in the current block itself (the agent's own, or
// the archived copy it shows), so that what reads the agent's live block
// sees them; only the twelve total fields are written. Under the agent's
// lock.
void agent_stats_totals_form(agent* a, const u8* options);

// The six global exclusion options in force: the World-versus-World twins
// while the current map is WvW-like, else the ordinary six.
const u8* agent_stats_exclude_options(const combat_context* context);

// Fills the context's accounted-kinds table: 1 for the state-change kinds
// the statistics and histories keep (0 for ordinary events, 1 to 5, 11, 18,
// 27, 28 and 48), 0 for every other kind. The skill table build calls it
// last; until then no event is accounted.
void history_kinds_fill(combat_context* context);

// Health damage of a classified event: a strike's value minus its barrier
// part (overstack), a buff tick's buff damage when no barrier took it, 0
// for any other event. Computed in 64 bits, so a barrier part larger than
// the value gives a negative amount, never a wrapped one.
i64 event_health_damage(const combat_event* e);

// The skill row of an all-stacks removal that may count as a cleanse or a
// strip, or null for one that never counts (no row, an excluded stacking
// kind, a single stack of the skill that needs two, a self-consumed buff
// removed by its bearer, an end without an agent). Which of the two it is
// depends on the row's class and on who is asking.
skill_row* removal_counted_row(combat_context* context, const combat_event* e);

// Accounts one classified event to one agent's statistics (worker thread
// only; no lock of its own, the event pool's lock guards the append): the
// filters, resurrects, the agent's damage and combat times, cleanses,
// strips, damage, breakbar, crowd control, downs and kills into both halves,
// the running damage totals, the context's last squad damage, and a copy of
// the event appended to the agent's event pool. Leaves the event oriented
// for the agent (its side bytes); its source and target are as they came.
void agent_account_event(agent* a, combat_event* e);
