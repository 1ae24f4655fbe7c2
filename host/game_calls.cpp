/*
 * Calls functions inside the running game and turns their results into plain values for the host.
 * Targets come from the game address table, either as function addresses or as slot offsets that
 * are resolved through an object's function table. Most calls funnel through game_call, which
 * refuses a target of 0 and contains a fault, so a row that was not found or a call that failed
 * usually reads as 0. The skill timing measurement alone takes several ordered steps and shares
 * state with a hook, which leaves the timing object in g_core while the game's function runs.
 */
#include "host/game_calls.h"
#include "host/game_addresses.h"
#include "host/game_memory.h"
#include "host/game_readers.h"
#include "host/guard.h"
#include "runtime/core.h"

#include <cmath>
#include <cstring>

// One guarded call of target with up to four integer arguments. Returns 1
// and the game's result, or 0 when target is 0 or the call faulted.
static u32 game_call(u64 target, u64 a0, u64 a1, u64 a2, u64 a3, u64* result)
{
    if (!target)
        return 0;
    guard_call_args call = {target, {a0, a1, a2, a3}, 0, 0.0f};
    if (!guard_call(&call))
        return 0;
    *result = call.result;
    // The result is written only on this path, so a caller that passes an uninitialised variable
    // has to test the return value first.
    return 1;
}

// The game's result, or 0 when no call was made or it faulted.
static u64 game_call_value(u64 target, u64 a0, u64 a1, u64 a2, u64 a3)
{
    u64 result = 0;
    return game_call(target, a0, a1, a2, a3, &result) ? result : 0;
}

// Callers need not test the row themselves: an entry that was not found gives target 0, which
// game_call turns away.
static u64 call_function(u32 index, u64 a0, u64 a1, u64 a2, u64 a3)
{
    return game_call_value(game_address(index), a0, a1, a2, a3);
}

// The function in the slot at slot_offset of an object's function table; 0
// for a null object, table or slot.
static u64 virtual_slot(u64 object, u32 slot_offset)
{
    u64 table = game_read_at<u64>(object, 0, 0);
    return game_read_at<u64>(table, slot_offset, 0);
}

// A virtual call whose slot offset is the game address at index; nothing when
// that offset was not found.
static u64 call_slot(u64 object, u32 index, u64 a1)
{
    u32 offset = game_offset(index);
    // Offset 0 doubles as "not found", so the first slot of a table cannot be reached this way.
    if (!offset || !object)
        return 0;
    // The object goes in as the first argument because a member function expects its own object
    // there; a1 follows as the first declared parameter.
    return game_call_value(virtual_slot(object, offset), object, a1, 0, 0);
}

u64 game_call_agent_by_id(u64 id)
{
    if (!id)
        return 0;
    return call_function(GAME_ADDR_AGENT_BY_ID, id, 0, 0, 0);
}

u64 game_call_context()
{
    return call_function(GAME_ADDR_CONTEXT, 0, 0, 0, 0);
}

u64 game_call_thread_init(u64 a, u64 b, u64 c, u64 d)
{
    return call_function(GAME_ADDR_THREAD_INIT, a, b, c, d);
}

u64 game_call_content_root()
{
    u32 field = game_offset(GAME_ADDR_CONTENT_ROOT_FIELD);
    // Without this test an offset of 0 would read the start of the context and pass it off as the
    // content root.
    if (!field)
        return 0;
    return game_read_at<u64>(game_call_context(), field, 0);
}

// The content functions take the root's lookup object, 8 bytes in.
#define CONTENT_ROOT_LOOKUP 8

static u64 content_call(u32 index, u32 id, u32 type)
{
    // Testing the address first avoids a call into the game for the root when the lookup could not
    // follow anyway.
    if (!id || !game_address(index))
        return 0;
    u64 root = game_call_content_root();
    if (!root)
        return 0;
    // The game takes the type before the id, the reverse of this function's own parameters.
    return call_function(index, root + CONTENT_ROOT_LOOKUP, type, id, 0);
}

u64 game_call_content_def(u32 id, u32 type)
{
    return content_call(GAME_ADDR_CONTENT_DEF, id, type);
}

u64 game_call_content_entry(u32 id, u32 type)
{
    return content_call(GAME_ADDR_CONTENT_ENTRY, id, type);
}

u64 game_call_player_group(u64 player)
{
    return call_function(GAME_ADDR_PLAYER_GROUP, player, 0, 0, 0);
}

u64 game_call_member_in_squad(u64 member)
{
    if (!member)
        return 0;
    return call_function(GAME_ADDR_MEMBER_IN_SQUAD, member, 0, 0, 0);
}

u64 game_call_group_member(u64 player)
{
    // Tested before the group is fetched, so no game call is spent on a lookup that cannot finish.
    if (!game_offset(GAME_ADDR_GROUP_MEMBER_SLOT))
        return 0;
    return call_slot(game_call_player_group(player), GAME_ADDR_GROUP_MEMBER_SLOT, player);
}

u64 game_call_squad()
{
    return call_function(GAME_ADDR_SQUAD, 0, 0, 0, 0);
}

u64 game_call_guild_name(u64 guild)
{
    if (!guild)
        return 0;
    u64 name = call_function(GAME_ADDR_GUILD_NAME, guild, 0, 0, 0);
    // An empty name, whose first 16-bit character is 0, is reported like no name at all. Otherwise
    // the caller gets the address the game returned, not a copy.
    if (game_read_at<u16>(name, 0, 0) == 0)
        return 0;
    return name;
}

f32 game_call_item_factor(u64 item_def)
{
    u64 target = game_address(GAME_ADDR_ITEM_FACTOR);
    if (!item_def || !target)
        return 0.0f;
    // Goes to guard_call directly because game_call passes on only the integer result, while this
    // function's answer is a float.
    guard_call_args call = {target, {item_def, game_read_u16_96(item_def), game_read_u32_76(item_def), 0},
                            0, 0.0f};
    if (!guard_call(&call))
        return 0.0f;
    return call.result_f32;
}

u32 game_call_build_id()
{
    return (u32)call_function(GAME_ADDR_BUILD_ID, 0, 0, 0, 0);
}

u32 game_call_framerate(u64 a, u64 b)
{
    return (u32)call_function(GAME_ADDR_FRAMERATE, a, b, 0, 0);
}

u64 game_call_ping(u64* current, u64* average)
{
    if (!current || !average)
        return 0;
    return call_function(GAME_ADDR_PING, (u64)current, (u64)average, 0, 0);
}

u64 game_call_level_table(u32 table, u32 level)
{
    // The table bound keeps the index inside row 60's four entries. Table 4 would land on
    // GAME_ADDR_CHARACTER_AGENT_FIELD, and a field offset would be called as if it were a
    // function.
    if (table >= GAME_LEVEL_TABLES || level >= GAME_LEVEL_LIMIT)
        return 0;
    return call_function(GAME_ADDR_LEVEL_TABLE + table, level, 0, 0, 0);
}

u64 game_call_character_master(u64 character)
{
    return call_slot(character, GAME_ADDR_CHARACTER_MASTER_SLOT, 0);
}

u64 game_call_character_player(u64 character)
{
    return call_slot(character, GAME_ADDR_CHARACTER_PLAYER_SLOT, 0);
}

u64 game_call_object_agent(u64 object)
{
    if (!object)
        return 0;
    // This slot offset is a constant rather than a found row, so call_slot and its test for a
    // missing offset do not apply.
    return game_call_value(virtual_slot(object, GAME_OBJECT_AGENT_SLOT), object, 0, 0, 0);
}

u64 game_call_player_guild(u64 player)
{
    return call_slot(player, GAME_ADDR_PLAYER_GUILD_SLOT, 0);
}

u64 game_call_player_build(u64 player)
{
    return call_slot(player, GAME_ADDR_PLAYER_BUILD_SLOT, 0);
}

u64 game_call_text_handle(u32 code)
{
    return call_function(GAME_ADDR_TEXT_HANDLE, code, 0, 0, 0);
}

u64 game_call_text_request(u64 handle, text_callback callback, text_request* user, u32* call_made)
{
    // Lets the caller tell a request that was never made from one that returned 0. It stays 1 even
    // when the call itself faults.
    if (call_made)
        *call_made = 0;
    u64 target = game_address(GAME_ADDR_TEXT_REQUEST);
    if (!target || game_read_at<u8>(handle, 0, 0) == 0)
        return 0;
    if (call_made)
        *call_made = 1;
    return game_call_value(target, handle, (u64)callback, (u64)user, 0);
}

u64 game_call_text_compose(u32 id, u64 object)
{
    if (!id)
        return 0;
    return call_function(GAME_ADDR_TEXT_COMPOSE, id, object, 0, 0);
}

// The transform's three vector slots sit around the velocity slot that the
// pattern table found: position 7 entries after it, facing 1 entry before.
#define TRANSFORM_POSITION_AFTER 56
#define TRANSFORM_FACING_BEFORE 8

// Deltas are in bytes, eight per slot: with velocity found at offset 80, position is at 136 and
// facing at 72. The return value says only that the call completed; the game's own result is
// dropped.
static u32 transform_call(u64 transform, i64 slot_delta, f32* out)
{
    i64 offset = (i64)game_offset(GAME_ADDR_TRANSFORM_SLOT);
    // A negative sum would wrap in the cast to u32: offset 4 with a delta of -8 would become
    // 4294967292.
    if (!offset || !transform || !out || offset + slot_delta < 0)
        return 0;
    u64 result;
    return game_call(virtual_slot(transform, (u32)(offset + slot_delta)), transform, (u64)out, 0, 0,
                     &result);
}

u32 game_call_transform_position(u64 transform, f32* out)
{
    return transform_call(transform, TRANSFORM_POSITION_AFTER, out);
}

u32 game_call_transform_facing(u64 transform, f32* out)
{
    return transform_call(transform, -TRANSFORM_FACING_BEFORE, out);
}

u32 game_call_transform_velocity(u64 transform, f32* out)
{
    return transform_call(transform, 0, out);
}

// Fields of the measuring record: two cast-end candidates, then a value.
#define TIMING_RECORD_END_A 36
#define TIMING_RECORD_END_B 40
#define TIMING_RECORD_VALUE 44
#define TIMING_MS_PER_SECOND 1000.0f

// The volatile read fetches the field afresh each time, since the hook changes it in the middle of
// a guarded call.
static u64 captured_timing_object()
{
    // Written by the cast-timing hook on the game thread during the call.
    return *(volatile u64*)&g_core.hooks.captured_timing_object;
}

// Step 4 of the measurement: the entries of the timing object, in order.
// Each entry is read through the guarded reader; 0 when one faults.
static u32 skill_timing_entries(skill_timing* out, u64 timing)
{
    u64 entries = game_read_ptr48(timing);
    u32 count = game_read_u32_44(timing);
    // A count of 0 succeeds with nothing filled in. After a fault, out keeps what the earlier
    // entries gave.
    for (u32 i = 0; i < count; i++) {
        u8 entry[SKILL_TIMING_ENTRY_BYTES];
        if (!mem_copy_guarded((const void*)(entries + (u64)i * SKILL_TIMING_ENTRY_BYTES), sizeof entry,
                              entry))
            return 0;
        // Byte 0 is the kind and bytes 1 and 2 hold milliseconds, low byte first: 0xE8, 0x03 gives
        // 1000 ms, stored as 1.0 seconds.
        u16 ms = (u16)(entry[1] | entry[2] << 8);
        f32 seconds = ms / TIMING_MS_PER_SECOND;
        if (entry[0] == SKILL_TIMING_KIND_RETURN) {
            out->return_time = seconds;
            out->has_return_time = 1;
        } else {
            // Any kind but the return kind lands here, and a later entry overwrites an earlier
            // one.
            out->expected_cast_time = seconds;
            out->has_expected_cast_time = 1;
        }
        // Zero means not yet set, so an entry of 0 ms leaves the place to the next one.
        if (out->first_time == 0.0f)
            out->first_time = seconds;
        out->entries_read++;
    }
    return 1;
}

// When this returns 0, out->stage tells how far the measurement got, and the fields filled up to
// that stage remain set.
u32 game_call_skill_timing(u64 skill_def, skill_timing* out)
{
    *out = {};
    u64 target = game_address(GAME_ADDR_SKILL_TIMING);
    if (!skill_def || !target)
        return 0;

    alignas(16) u8 record[SKILL_TIMING_RECORD_BYTES] = {};
    const f32 infinity = INFINITY;
    memcpy(record + TIMING_RECORD_END_A, &infinity, sizeof infinity);
    memcpy(record + TIMING_RECORD_END_B, &infinity, sizeof infinity);
    // The game's function takes the address of a variable holding the definition, not the
    // definition itself.
    volatile u64 definition = skill_def;

    u64 result;
    if (!game_call(target, (u64)record, (u64)&definition, 0, 0, &result))
        return 0;

    out->fixed_speed = (u8)game_read_u16_88(skill_def);
    out->effect_byte = game_read_u8_114(game_read_ptr96(skill_def));
    f32 end_a, end_b;
    memcpy(&end_a, record + TIMING_RECORD_END_A, sizeof end_a);
    memcpy(&end_b, record + TIMING_RECORD_END_B, sizeof end_b);
    // Both candidates started at infinity, so one that the game leaves untouched makes the cast
    // end infinite.
    out->cast_end_time = end_a > end_b ? end_a : end_b;
    memcpy(&out->value, record + TIMING_RECORD_VALUE, sizeof out->value);
    // Taken before the second call, during which the hook may store another object.
    u64 timing = captured_timing_object();
    out->timing_object = timing;
    out->stage = SKILL_TIMING_STAGE_MEASURED;

    if (!skill_timing_entries(out, timing))
        return 0;
    out->stage = SKILL_TIMING_STAGE_ENTRIES;
    // The second call differs only in its third argument, 1 instead of 0, and reuses the record as
    // the first call left it. The record is not read again; only the captured object is kept,
    // beside the first one.
    if (!game_call(target, (u64)record, (u64)&definition, 1, 0, &result))
        return 0;
    out->timing_object_after = captured_timing_object();
    out->stage = SKILL_TIMING_STAGE_DONE;
    return 1;
}
