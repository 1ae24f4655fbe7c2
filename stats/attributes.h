// The attribute sheets: 21 attribute values per sheet; every agent holds
// three (base, current, effective).
#pragma once

#include "runtime/types.h"

struct agent;

#define ATTRIBUTE_COUNT 21
#define ATTRIBUTE_SHEET_BYTES 84
// Players' first four base attributes start 1000 above what gear gives.
#define ATTRIBUTE_PLAYER_BASE 1000.0f

struct attribute_sheet {
    f32 value[ATTRIBUTE_COUNT];
};
static_assert(sizeof(attribute_sheet) == ATTRIBUTE_SHEET_BYTES);

// Rebuilds the base sheet of a non-player character. Arrives with the
// attribute model; until then the sheet is left as it is.
void agent_base_attributes(agent* a);
// Recomputes the current and effective sheets. Arrives with the attribute
// model; until then the sheets are left as they are.
void agent_update_attributes(agent* a);
