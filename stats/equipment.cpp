#include "stats/equipment.h"

void gear_slot_factors(u64, agent*)
{
    // The equipment model arrives with its module.
}

void gear_stats_read(u64, agent*)
{
    // The equipment model arrives with its module.
}

u32 build_read(u64, agent*)
{
    // The build model arrives with its module.
    return 0;
}
