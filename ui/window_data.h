// The 100 ms pass that refreshes the squad's statistics and builds the data
// the area windows draw: it applies the user's choice of an archived fight,
// trims the squad fight history, forms the exclusion mask, refreshes every
// squad member and fills the Area Stats, Area Buffs and Area Graphs states.
// Everything is built outside the window locks and swapped in under them;
// a window whose locks cannot be taken at once keeps its data until the
// next pass.
//
// Locks: the fight lock alone for the trim; the agent-list lock for the
// collection; the registry lock, then the agent-list lock, then an agent's
// own lock for the swaps. The index lists are copied under their pool locks
// before the registry lock is taken.
#pragma once

#include "runtime/types.h"

struct combat_context;

// Buff and graph data are rebuilt at most this often, unless the history
// choice or a buff list changed.
#define WINDOW_DATA_REBUILD_MS 950
// The Area Buffs rows sample the stacks at most this often.
#define WINDOW_DATA_SAMPLE_MS 200
// The refreshes of one pass (and the building of a history choice before
// them) stop this long after the pass started (their sleeps included); the
// rest go first in the next pass.
#define WINDOW_DATA_REFRESH_BUDGET_MS 5
// The reading of a whole pass (refreshes and builds) stops this long after
// its start, but each build reads for at least WINDOW_DATA_READ_LEAST_US.
// What a pass does beside reading (the copies, the graphs' buffers, the
// swaps) takes up to some 2 ms more: no pass is to take over 10 ms.
#define WINDOW_DATA_PASS_BUDGET_MS 7
#define WINDOW_DATA_READ_LEAST_US 500
// A build of the Area Buffs rows or the graphs reads at most this many
// microseconds of the events it has not read before in one pass (5 ms in
// the product); a window opened late in a fight shows its data once they
// have caught up, a few passes later. The clock is looked at every
// window_data_read_check_events events (2048; tests that spread small
// fights over passes make it smaller).
extern u32 window_data_read_budget_us;
extern u32 window_data_read_check_events;
// A build that ran out of its budget this many passes in a row, each time
// with some of its reading started again, is made whole at the next, so
// that a window shows data at most this many passes old even while what it
// reads keeps starting again. A build that only goes on where it stopped
// catches up within the budget of each pass instead.
#define WINDOW_DATA_BEHIND_MAX 40
// The graphs' span when one is asked for with a value below 1.
#define WINDOW_DATA_SPAN_DEFAULT_MS 30000
// The squad fight history keeps at least this many fights, and over the
// memory budget it is trimmed only while it holds at least the second.
#define HISTORY_LENGTH_MIN 2
#define HISTORY_TRIM_OVER_BUDGET 3

// The pass sleeps as long as each agent's refresh took, so that it uses
// about half of its thread's time under load; 1 in the product, 0 for the
// benchmarks and tests that time or repeat passes.
extern u32 window_data_sleeps;
// The Area Buffs rows and the graphs follow the fight with running sums,
// reading only what came since their last build; 0 builds them from the
// whole window at every build, as the check of those sums (tests) and the
// baseline of their cost (benchmarks).
extern u32 window_data_incremental;

// What the pass left undone for want of a lock, counted since the start
// (tests and benchmarks read them).
struct window_data_counters {
    u64 passes;
    u64 windows_skipped;
    // Area Buffs rows made from running sums, and those whose sums started
    // again (a new window, list, mask or player); graph builds, and those
    // that took their older points from the build before.
    u64 buff_rows_running;
    u64 buff_rows_restarted;
    u64 graph_builds;
    u64 graph_builds_kept;
    // Builds that ran out of their budget and go on at the next pass, and
    // Area Stats windows that kept their last copy for want of complete sums.
    u64 builds_behind;
    u64 area_stats_behind;
    // The steps of the longest pass so far, in microseconds (the 100 ms
    // thread writes them; the debug log gets them at game exit), and the
    // longest fight tick that came before a pass.
    struct {
        u64 total, history, refresh, collect, area_stats, area_buffs, graphs;
        u64 fight_tick;          // the fight tick before that pass
    } longest_us;
    u64 fight_tick_last_us;
    u64 fight_tick_longest_us;
};
extern window_data_counters g_window_data;

// One pass; called only by the 100 ms thread.
void panels_data_step(combat_context* context);
// Writes the steps of the longest pass and the longest fight tick to the
// debug log ("perf: longest window-data pass: ...").
void window_data_perf_log();
