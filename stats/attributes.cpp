#include "stats/attributes.h"

void agent_base_attributes(agent*)
{
    // The attribute model arrives with its module.
}

void agent_update_attributes(agent*)
{
    // The attribute model arrives with its module.
}
