// The statistics column table: one row per statistic the Area Stats window
// can sort and show. The combat context allocates the rows at start-up; the
// first game frame fills them.
#pragma once

#include "runtime/types.h"

#define STAT_COLUMN_COUNT 35

struct stat_column {
    void* compare;       // the row's sort comparator
    const char* label;
    const char* unit;
    const char* tooltip;
    u32 flags;
};
