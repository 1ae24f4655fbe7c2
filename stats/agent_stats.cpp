#include "stats/agent_stats.h"

#include <cstring>

u64 stat_block_build_stamp(const agent_stat_block* block)
{
    u64 stamp;
    memcpy(&stamp, &block->u[STAT_FIELD_BUILD_STAMP], sizeof stamp);
    return stamp;
}

void stat_block_set_build_stamp(agent_stat_block* block, u64 stamp)
{
    memcpy(&block->u[STAT_FIELD_BUILD_STAMP], &stamp, sizeof stamp);
}

void agent_account_event(agent*, combat_event*)
{
    // The accounting arrives with the statistics module.
}
