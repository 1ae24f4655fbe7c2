#include "combat/agent.h"

// Agent records arrive with combat tracking: until then there is no record
// to find, validate or read.

agent* agent_live_record(u64, u64)
{
    return nullptr;
}

bool agent_is_valid(const agent*)
{
    return false;
}

u64 agent_character(const agent*)
{
    return 0;
}
