#include "combat/effect_callbacks.h"

void initial_buff_callback(agent*, u64, void*)
{
    // Initial-buff reports arrive with the event producers.
}

void synthetic_hit_callback(agent*, u64, void*)
{
    // Synthetic-hit records arrive with the event producers.
}
