// The estimate of what a buff application is worth, used by the statistics
// and the effect callbacks.
#pragma once

#include "runtime/types.h"

struct agent;

// "Nothing to estimate" (no event follows).
#define BUFF_ESTIMATE_NONE (-1.0f)

// The estimate for a buff of skill_id lasting duration ms from source on
// target (direct: the estimate of one hit; moving: the moving override).
// Arrives with the attribute model; until then every skill has nothing to
// estimate (BUFF_ESTIMATE_NONE).
f32 buff_apx_value(u32 skill_id, u32 duration, agent* source, agent* target, u32 direct, u32 moving);
