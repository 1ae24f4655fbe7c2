// The equipment and build model: what a player wears and how it is built.
// Until that model arrives, only the squad member lookup the game readers use
// exists here.
#pragma once

#include "runtime/types.h"

struct agent;

// Bytes of one entry of the squad object's member array; its first 16 bytes
// are the member's character identity.
#define SQUAD_MEMBER_ENTRY_BYTES 28
#define SQUAD_IDENTITY_BYTES 16

// The first entry of the squad object's member array (count u32 at +144,
// array at +152, both read again at each step) whose identity equals the
// given 16 bytes; 0 when there is none, for a null squad or identity, or when
// a read faults.
u64 squad_member_find(u64 squad, const u8* identity);

// The equipment readers of a player's set-up: the per-slot factors of the
// worn items, the worn items' stats into the base sheet, and the build.
// Arrive with the equipment model; until then nothing is read and the sheet
// is left as it is (build_read returns 0, as it always does).
void gear_slot_factors(u64 gear, agent* a);
void gear_stats_read(u64 gear, agent* a);
u32 build_read(u64 build, agent* a);
