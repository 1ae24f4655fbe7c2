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
// events (skill data, effect ids, notes, the log end) are appended; this
// happens once, by the first call that gets past the header, so a job may be
// written again (at another place, after a failed write) and gives the same
// bytes. Past a failed write nothing more is written.
u32 evtc_write(FILE* file, log_save_context* context);

// Test seam: the write of the file's bytes (fwrite_checked; null restores
// it). A count short of the one asked is a failed write, as on a full disk.
typedef size_t (*evtc_file_write_fn)(const void* buffer, size_t size, size_t count, FILE* file);
void evtc_write_set_file_write(evtc_file_write_fn write);
