#include "combat/fight.h"

void tick10_step(combat_context*)
{
    // Casts and effect ticks arrive with the agent records.
}

void fight_tick(combat_context*)
{
    // The fight state machine arrives with the event pipeline.
}
