#include "stats/fight_records.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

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

u32 agent_fight_snapshot(agent*, u32)
{
    // Fight records arrive with the statistics refresh.
    return 0;
}

void agent_refresh_stats(agent*)
{
    // The statistics refresh arrives with its module.
}

void agent_update_marks(agent*)
{
    // Mark refreshing arrives with the statistics refresh.
}

u32 agent_flush_buff_estimates(agent*, pool*, u32)
{
    // Buff-value estimates arrive with the statistics refresh.
    return 0;
}
