// What buffs are worth: the level scaling of an agent's attributes, the
// outgoing and incoming percentages of tick values, and the estimate of
// what a buff application is worth, used by the statistics and the effect
// callbacks. Every reader of an agent's sheets here copies them
// (agent_sheet_read) and treats a missing sheet as neutral.
#pragma once

#include "runtime/types.h"

struct agent;

// "Nothing to estimate" (no event follows).
#define BUFF_ESTIMATE_NONE (-1.0f)

// The level ratio of an agent: table[min(effective level, own level)] /
// table[own level] of the context's level table; levels at or above its 84
// entries read entry 83; 1.0 when the divisor is 0 or the ratio is not
// finite, and for a null agent or table.
f32 agent_level_ratio(const agent* a);
// round(effective[0] x level ratio) of the agent's master when that master
// is valid, else of the agent; 0 without a sheet.
f32 level_scale_attr(agent* a);
// round(x x (1 + max(B.effective[17], -100) / 100) x (1 + max(C.effective[18],
// -100) / 100)); a missing agent or sheet contributes a factor of 1.
f32 buff_tick_modifiers(agent* b, agent* c, f32 x);

// The estimate for a buff of skill_id lasting duration ms (1000 when direct
// is not 0) from source on target: for each modifier of the row that applies
// and whose slot field names one of the five timed kinds the direct flag and
// the moving override (or the target's own movement) select, ceil(d / 40) x
// 40 / 1000 x its formula's value over a synthetic sheet of the source.
// BUFF_ESTIMATE_NONE when the row has none of its timed flag A, synthetic-hit
// and struck-back flags, or when no modifier was evaluated.
f32 buff_apx_value(u32 skill_id, u32 duration, agent* source, agent* target, u32 direct, u32 moving);
