#include "stats/buff_flush.h"

u32 agent_flush_buff_estimates(agent*, pool*, u32)
{
    // The estimates arrive with the buff-damage producer.
    return 0;
}
