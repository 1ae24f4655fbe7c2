// Writes one log (a finished fight or a whole-map recording) as an EVTC
// combat log file.
#pragma once

#include "runtime/types.h"

#include <cstdio>

struct log_save_context;

// The fixed skill ids every log's skill table carries (when the skill table
// holds them): the buffs and states readers of the file rely on.
#define EVTC_FIXED_SKILL_COUNT 19

// Writes header, agent table, skill table and event stream into the open
// binary stream (from its start) and returns the file's length, or 0 when a
// write failed (reported by the checked write; what was written stays). The
// context's lists are changed in place: player attribute columns are
// normalised, linked events lose their routing flags, and the writer's own
// events (skill data, effect ids, notes, the log end) are appended.
u32 evtc_write(FILE* file, log_save_context* context);
