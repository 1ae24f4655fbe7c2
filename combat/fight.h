// The squad-fight state machine and the periodic combat steps.
#pragma once

#include "runtime/types.h"

struct combat_context;

// Every 10 ms: advances casts and the one-second effect ticks of every valid
// instance agent.
void tick10_step(combat_context* context);
// Every 100 ms, before the window-data pass: ends a fight when the squad has
// left combat.
void fight_tick(combat_context* context);
