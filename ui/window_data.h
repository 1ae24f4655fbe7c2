// The 100 ms pass that refreshes the squad's statistics and builds the data
// the area windows draw.
#pragma once

#include "runtime/types.h"

struct combat_context;

void panels_data_step(combat_context* context);
