/*
 * Turns addresses of game objects into field values through guarded copies, so that a null object
 * or a faulted read ends in a fixed default instead of a crash. Plain readers take one field each,
 * and chained readers pass one result on as the next object, so a 0 from an early step falls
 * through to the end. The computing readers combine both kinds, while the address readers hand
 * back a probed address rather than a value. The writers follow the same rule in the other
 * direction. Separate reads of one object are separate copies, and the game may change it in
 * between.
 */
#include "host/game_readers.h"
#include "host/game_limits.h"
#include "host/game_addresses.h"
#include "host/game_memory.h"
#include "host/guard.h"
#include "runtime/time.h"

#include <cstring>

// One plain reader: the field of type at offset, or fallback.
#define GAME_READER(name, type, offset, fallback)                                                  \
    type name(u64 object)                                                                          \
    {                                                                                              \
        return game_read_at<type>(object, offset, fallback);                                       \
    }

// Several readers may share an offset, because different kinds of object use it differently: +44
// is read as a u16 with default 0, 0xFFFF or 4, and as a u32. Choose by object and default, since
// a failed read looks the same as a field that holds the default.
GAME_READER(game_read_ptr8, u64, 8, 0)
GAME_READER(game_read_effect_skill_id, u32, 8, 0)
GAME_READER(game_read_u32_12, u32, 12, 0)
GAME_READER(game_read_agent_id, u16, 12, 0)
GAME_READER(game_read_ptr16, u64, 16, 0)
GAME_READER(game_read_u16_16, u16, 16, 0)
GAME_READER(game_read_u32_20, u32, 20, 0)
GAME_READER(game_read_effect_stack_id, u32, 24, 0)
GAME_READER(game_read_effect_list_count, u32, 32, 0)
GAME_READER(game_read_ptr40, u64, 40, 0)
GAME_READER(game_read_def_id, u32, 40, 0)
GAME_READER(game_read_map_type, u16, 44, 0)
GAME_READER(game_read_u16_44_or_ffff, u16, 44, 0xFFFF)
GAME_READER(game_read_u16_44_or_4, u16, 44, 4)
GAME_READER(game_read_u32_44, u32, 44, 0)
GAME_READER(game_read_ptr48, u64, 48, 0)
GAME_READER(game_read_skill_name_code, u32, 52, 0)
GAME_READER(game_read_agent_self, u64, 56, 0)
GAME_READER(game_read_u16_56, u16, 56, 0)
GAME_READER(game_read_u32_56, u32, 56, 0)
GAME_READER(game_read_u16_62, u16, 62, 0)
GAME_READER(game_read_item_def, u64, 64, 0)
GAME_READER(game_read_species_mark, u16, 68, 0)
GAME_READER(game_read_effect_start_time, u32, 68, 0)
GAME_READER(game_read_ptr72, u64, 72, 0)
GAME_READER(game_read_u32_76, u32, 76, 0)
GAME_READER(game_read_effect_active, u16, 76, 0)
GAME_READER(game_read_ptr80, u64, 80, 0)
GAME_READER(game_read_u16_88, u16, 88, 0)
GAME_READER(game_read_ptr96, u64, 96, 0)
GAME_READER(game_read_u16_96, u16, 96, 0)
GAME_READER(game_read_u32_104, u32, 104, 0)
GAME_READER(game_read_ptr104, u64, 104, 0)
GAME_READER(game_read_ptr112, u64, 112, 0)
GAME_READER(game_read_u32_112, u32, 112, 0)
GAME_READER(game_read_u16_112, u16, 112, 0)
GAME_READER(game_read_u8_114, u8, 114, 0)
GAME_READER(game_read_u32_144, u32, 144, 0)
GAME_READER(game_read_ptr152, u64, 152, 0)
GAME_READER(game_read_ptr160, u64, 160, 0)
GAME_READER(game_read_f32_160, f32, 160, 0.0f)
GAME_READER(game_read_f32_164, f32, 164, 0.0f)
GAME_READER(game_read_ptr168, u64, 168, 0)
GAME_READER(game_read_u16_168, u16, 168, 0)
GAME_READER(game_read_ptr176, u64, 176, 0)
GAME_READER(game_read_ptr184, u64, 184, 0)
GAME_READER(game_read_u16_184, u16, 184, 0)
GAME_READER(game_read_ptr192, u64, 192, 0)
GAME_READER(game_read_u16_192, u16, 192, 0)
GAME_READER(game_read_ptr200, u64, 200, 0)
GAME_READER(game_read_ptr208, u64, 208, 0)
GAME_READER(game_read_squad_active, u64, 240, 0)
GAME_READER(game_read_ptr288, u64, 288, 0)
GAME_READER(game_read_u32_360, u32, 360, 0)
GAME_READER(game_read_species_name_code, u32, 404, 0)

GAME_READER(game_read_skill_buff_class, u32, 24, 0xFFFF)
GAME_READER(game_read_agent_status, u8, 72, 255)
GAME_READER(game_read_agent_transform, u64, 80, GAME_TRANSFORM_NONE)
GAME_READER(game_read_text_kind, u32, 16, 0)

// ---- chained and special readers ------------------------------------------

u64 game_read_ptr48_16(u64 object)
{
    return game_read_at<u64>(game_read_ptr48(object), 16, 0);
}

u64 game_read_ptr168_8(u64 object)
{
    return game_read_at<u64>(game_read_ptr168(object), 8, 0);
}

// First step of the five chains through +32; its 0 acts as the null object of the next step.
static u64 object_at_32(u64 object)
{
    return game_read_at<u64>(object, 32, 0);
}

u64 game_read_ptr32_16(u64 object)
{
    return game_read_at<u64>(object_at_32(object), 16, 0);
}

u16 game_read_u16_32_24(u64 object)
{
    return game_read_at<u16>(object_at_32(object), 24, 0);
}

u64 game_read_ptr32_32(u64 object)
{
    return game_read_at<u64>(object_at_32(object), 32, 0);
}

u64 game_read_ptr32_8_16(u64 object)
{
    return game_read_at<u64>(game_read_ptr8(object_at_32(object)), 16, 0);
}

u32 game_read_u32_32_8_24(u64 object)
{
    return game_read_at<u32>(game_read_ptr8(object_at_32(object)), 24, 0);
}

u32 game_read_effect_duration(u64 effect)
{
    u32 duration = game_read_at<u32>(effect, 64, 0);
    // Values with the top bit set fall in here too: 0xFFFFFFFF becomes 0x7FFFFFFF, so callers can
    // test for endless with a single ==.
    return duration >= EFFECT_DURATION_ENDLESS ? EFFECT_DURATION_ENDLESS : duration;
}

u32 game_read_transform_active(u64 transform)
{
    return game_read_at<u32>(transform, 32, 0) != 0 ? 1 : 0;
}

u16 game_read_set_value(u64 character_part)
{
    u32 offset = game_offset(GAME_ADDR_SET_VALUE_FIELD);
    // Without this test an unknown offset would read the object's first two bytes as the set
    // value.
    if (!offset)
        return 0;
    return game_read_at<u16>(character_part, offset, 0);
}

// The agent link lies 40 bytes before the field offset the game's code uses.
#define CHARACTER_AGENT_LINK_BACK 40

u64 game_read_character_agent(u64 character)
{
    u32 offset = game_offset(GAME_ADDR_CHARACTER_AGENT_FIELD);
    if (!offset)
        return 0;
    // The signed cast comes before the subtraction so that an offset below 40 cannot wrap round to
    // a huge one. An offset of 1000 reads the link at +960.
    return game_read_at<u64>(character, (i64)offset - CHARACTER_AGENT_LINK_BACK, 0);
}

u64 game_read_ref64(u64 object)
{
    u64 pointer = game_read_at<u64>(object, 64, 0);
    if (!pointer)
        return 0;
    if (game_read_at<u32>(object, 56, 0) != 0)
        return 0;
    return game_read_at<u64>(pointer, 0, 0);
}

u64 squad_member_find(u64 squad, const u8* identity)
{
    if (!squad || !identity)
        return 0;
    for (u32 i = 0;; i++) {
        // Count and array are fetched inside the loop because the game may shrink or replace the
        // array during the walk; old values could lead past its end.
        u32 count = game_read_u32_144(squad);
        u64 array = game_read_ptr152(squad);
        // Bounds the walk when the count is garbage: 1000000 still stops after 64 entries.
        if (count > GAME_SQUAD_MEMBERS_MAX)
            count = GAME_SQUAD_MEMBERS_MAX;
        if (i >= count || !array)
            return 0;
        u64 entry = array + (u64)i * SQUAD_MEMBER_ENTRY_BYTES;
        u8 member[SQUAD_IDENTITY_BYTES];
        // The identity is copied out first because memcmp on the game's own memory would run
        // outside the guard.
        if (!mem_copy_guarded((const void*)entry, sizeof member, member))
            return 0;
        if (memcmp(member, identity, sizeof member) == 0)
            return entry;
    }
}

// Subgroups are counted from 1 for the windows; the game counts from 0.
u32 game_read_squad_subgroup(u64 squad, const u8* identity)
{
    u64 entry = squad_member_find(squad, identity);
    u32 subgroup;
    // A member that was not found arrives here as entry 0 and fails like an unreadable one, so a
    // stored subgroup 0, returned as 1, stays distinct from both.
    if (!game_read_into(entry, 20, &subgroup))
        return 0;
    return subgroup + 1;
}

// The two halves of a tag are not adjacent and stand in reverse order. Reader and writer share
// these offsets: a record at 0x123456780 is kept as 0x23456780 at +76 and 1 at +52.
#define AGENT_TAG_LOW_FIELD 76
#define AGENT_TAG_HIGH_FIELD 52

u64 game_read_agent_tag(u64 game_agent)
{
    u32 low, high;
    // One half alone would make a false pointer, so either failure discards both.
    if (!game_read_into(game_agent, AGENT_TAG_LOW_FIELD, &low) ||
        !game_read_into(game_agent, AGENT_TAG_HIGH_FIELD, &high))
        return 0;
    return ((u64)high << 32) | low;
}

#define AGENT_TYPE_FIELD 66
#define AGENT_TYPE_FALLBACK_FIELD 8

u16 game_read_agent_type(u64 game_agent)
{
    u16 type;
    if (!game_read_into(game_agent, AGENT_TYPE_FIELD, &type))
        return GAME_AGENT_TYPE_UNKNOWN;
    // The second field is read only when the first holds 0, and it overwrites type. If it holds 0
    // as well, the result is 0, not GAME_AGENT_TYPE_UNKNOWN.
    if (type == 0 && !game_read_into(game_agent, AGENT_TYPE_FALLBACK_FIELD, &type))
        return GAME_AGENT_TYPE_UNKNOWN;
    return type;
}

u32 game_read_wide_text(u64 text, wchar_t* out, u32 count)
{
    if (!out || count == 0)
        return 0;
    u32 n = 0;
    // n + 1 keeps one place for the terminator: a count of 4 copies at most 3 characters, and a
    // count of 1 gives an empty text.
    while (text && n + 1 < count) {
        u16 c;
        if (!game_read_into(text, (i64)n * 2, &c) || c == 0)
            break;
        out[n++] = (wchar_t)c;
    }
    out[n] = 0;
    return n;
}

// ---- address readers ------------------------------------------------------

static u64 field_address(u64 object, u32 offset)
{
    // The probe speaks only for this moment, so the caller still has to read the field itself
    // through a guarded copy.
    if (!object || !mem_probe_readable((const void*)(object + offset), FIELD_PROBE_BYTES))
        return 0;
    return object + offset;
}

u64 game_read_guild_id(u64 guild)
{
    return field_address(guild, 436);
}

u64 game_read_player_identity(u64 player)
{
    return field_address(player, 120);
}

u64 game_read_squad_markers(u64 squad)
{
    return field_address(squad, 328);
}

u64 game_read_member_account_name(u64 member)
{
    return field_address(member, 640);
}

// ---- computing readers ----------------------------------------------------

u32 game_read_effect_remaining(u64 effect, u32 flag)
{
    u32 duration = game_read_effect_duration(effect);
    // Tested before the sum below, where the endless mark would be added to the start time as if
    // it were a real duration.
    if (duration == EFFECT_DURATION_ENDLESS)
        return duration;
    if (flag == 0 && game_read_effect_active(effect) == 0)
        return duration;
    // The game's clock is the 32-bit multimedia timer; the sum wraps with it.
    u32 end = game_read_effect_start_time(effect) + duration;
    u32 now = (u32)time_now_ms();
    // With start 10000 and duration 5000, a clock of 12000 leaves 3000, and a clock of 15000 or a
    // little later gives 0.
    if (end <= now)
        return 0;
    u32 left = end - now;
    // A start later than now leaves more than the full duration; the cap keeps such a result from
    // passing the endless mark.
    return left < EFFECT_DURATION_ENDLESS ? left : EFFECT_DURATION_ENDLESS;
}

u16 game_read_item_type(u64 item_def, const u16* refs)
{
    u64 sub = game_read_ptr48(item_def);
    // The 0xFFFF default keeps an unreadable +44 from matching a reference that holds 0.
    u16 type = game_read_u16_44_or_ffff(item_def);
    if (!sub)
        return ITEM_TYPE_UNKNOWN;
    // Where the type lies inside the +48 object for content references 1 to
    // 3; reference 4 has a fixed type.
    static const i64 type_field[ITEM_TYPE_REF_COUNT - 1] = {12, 8, 32};
    // The first matching reference decides. A match on refs[1], for example, reads the type at +8
    // of the sub-object.
    for (u32 r = 0; r < ITEM_TYPE_REF_COUNT; r++) {
        if (type != refs[r])
            continue;
        // Must come before the table lookup: type_field has one element fewer than refs, so index
        // 3 would lie past its end.
        if (r == ITEM_TYPE_REF_COUNT - 1)
            return ITEM_TYPE_REF4;
        return game_read_at<u16>(sub, type_field[r], ITEM_TYPE_UNKNOWN);
    }
    return ITEM_TYPE_UNKNOWN;
}

// Stacking values by effect code (codes 1 to 5 of the content tables).
#define STACKING_CODE1 1
#define STACKING_CODE2_3 9
#define STACKING_CODE4_5 25
#define STACKING_OTHER 999

u32 game_read_stacking_value(u64 effect_data, const u32* codes)
{
    u32 value;
    if (!game_read_into(effect_data, 8, &value))
        return 1;
    if (value)
        return value;
    // An unreadable code counts as 0 and gives STACKING_OTHER unless one of the codes is 0.
    u32 code = game_read_at<u32>(effect_data, 12, 0);
    // The tests run in the order 1, 4 and 5, 2 and 3, so if two codes are equal the earlier test
    // wins. A match on codes[2] gives 9.
    if (code == codes[0])
        return STACKING_CODE1;
    if (code == codes[3] || code == codes[4])
        return STACKING_CODE4_5;
    if (code == codes[1] || code == codes[2])
        return STACKING_CODE2_3;
    return STACKING_OTHER;
}

// Each entry holds the u8 result at +0 and the address of its entry object at +8.
#define LOOKUP_ENTRY_BYTES 16

u8 game_lookup_u8_by_id(u64 object, u32 id)
{
    // A null lookup gives count 0, so the walk is skipped and the final read returns its default
    // of 4.
    u64 lookup = game_read_ptr48(object);
    u32 count = game_read_u32_104(lookup);
    u64 entries = game_read_ptr96(lookup);
    for (u32 i = 0; i < count && entries; i++) {
        u64 entry = entries + (u64)i * LOOKUP_ENTRY_BYTES;
        u8 value;
        u64 entry_object;
        // An entry that cannot be read means the array is gone: every
        // further entry would fault too.
        if (!game_read_into(entry, 0, &value) || !game_read_into(entry, 8, &entry_object))
            break;
        // A null or unreadable entry object counts as key 0 and does not end the walk, unlike an
        // unreadable entry.
        if (game_read_at<u32>(entry_object, 20, 0) == id)
            return value;
    }
    // The cast keeps the low byte of the u16: 0x0104 would return 4.
    return (u8)game_read_u16_44_or_4(lookup);
}

// ---- writers --------------------------------------------------------------

u32 game_write_u32_12(u64 effect, u32 value)
{
    return game_write_at<u32>(effect, 12, value);
}

u32 game_write_u16_62(u64 object, u16 value)
{
    return game_write_at<u16>(object, 62, value);
}

u32 game_write_species_mark(u64 species_def, u16 mark)
{
    return game_write_at<u16>(species_def, 68, mark);
}

agent* game_agent_tag(u64 game_agent, agent* record)
{
    u64 pointer = (u64)record;
    // The low half is written first, so a null result may still leave that half changed in the
    // game object. A null record writes zeros and also returns null.
    if (!game_write_at<u32>(game_agent, AGENT_TAG_LOW_FIELD, (u32)pointer) ||
        !game_write_at<u32>(game_agent, AGENT_TAG_HIGH_FIELD, (u32)(pointer >> 32)))
        return nullptr;
    return record;
}
