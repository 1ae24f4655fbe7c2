/*
 * Adapts the model's steps to the untyped calls of a worker table. The steps cast their argument
 * back to the combat context the table names, while thread_enter takes the game context.
 */
#include "system/system_ticks.h"
#include "combat/combat_context.h"
#include "combat/fight.h"
#include "host/game_calls.h"
#include "runtime/time.h"
#include "ui/window_data.h"

// The game accepts calls from a thread only after its own set-up.
static void thread_enter(void* game_context)
{
    game_call_thread_init((u64)game_context, 0, 0, 0);
}

static void casts_and_effect_ticks(void* context)
{
    tick10_step((combat_context*)context);
}

static void fight_state(void* context)
{
    u64 start = time_qpc(1000000);
    fight_tick((combat_context*)context);
    u64 took = time_qpc(1000000) - start;
    // The last duration is overwritten each time, the longest only grows: 300, 900, 500 us leave
    // 500 and 900.
    g_window_data.fight_tick_last_us = took;
    if (took > g_window_data.fight_tick_longest_us)
        g_window_data.fight_tick_longest_us = took;
}

static void window_data(void* context)
{
    panels_data_step((combat_context*)context);
}

const worker_table system_workers = {
    thread_enter,
    &g_combat,
    {casts_and_effect_ticks},
    {fight_state, window_data},
};
