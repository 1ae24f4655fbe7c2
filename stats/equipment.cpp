#include "stats/equipment.h"
#include "host/game_readers.h"
#include "host/guard.h"

#include <cstring>

u64 squad_member_find(u64 squad, const u8* identity)
{
    if (!squad || !identity)
        return 0;
    for (u32 i = 0;; i++) {
        u32 count = game_read_u32_144(squad);
        u64 array = game_read_ptr152(squad);
        if (i >= count || !array)
            return 0;
        u64 entry = array + (u64)i * SQUAD_MEMBER_ENTRY_BYTES;
        u8 member[SQUAD_IDENTITY_BYTES];
        if (!mem_copy_guarded((const void*)entry, sizeof member, member))
            return 0;
        if (memcmp(member, identity, sizeof member) == 0)
            return entry;
    }
}

void gear_slot_factors(u64, agent*)
{
    // The equipment model arrives with its module.
}

void gear_stats_read(u64, agent*)
{
    // The equipment model arrives with its module.
}

u32 build_read(u64, agent*)
{
    // The build model arrives with its module.
    return 0;
}
