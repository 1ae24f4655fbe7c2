// The gateways into game code.
//
// Each gateway calls one game function, found by the pattern table (a
// function address, or the byte offset of a virtual slot in a game object's
// function table: the table's address is the object's first 8 bytes). The
// rule shared by all of them: when an argument the gateway tests is null or
// 0, when the game address it needs is 0 (its row was not found), or when an
// object's function table or the slot in it is null, the gateway returns its
// default without calling. The call runs inside guard_call, and a fault also
// returns the default (after the common filter has recorded it). The
// default is 0 (a null pointer, false, 0.0) for every gateway.
//
// Game objects are u64 addresses in the game's memory. Gateways hold no lock;
// whether a game function may be called from a given thread is the game's
// affair, which is why the system's own threads call game_call_thread_init
// first.
#pragma once

#include "runtime/types.h"

struct text_request;

// The game agent object of an agent id (passed on unchanged); 0 for id 0.
u64 game_call_agent_by_id(u64 id);
// The game context object.
u64 game_call_context();
// The game's per-thread set-up for a thread of the system; four values passed
// through unchanged. Returns the game's result.
u64 game_call_thread_init(u64 a, u64 b, u64 c, u64 d);
// The content root: the u64 at the content-root field of the game context.
u64 game_call_content_root();
// A content definition (types 32, 41 maps, 60 skills, 63 species, 73 traits,
// 370): calls the game with (content root + 8, type, id). id and the root
// must be non-zero.
u64 game_call_content_def(u32 id, u32 type);
// A content entry (types 9, 139, 177, 284, 385), the same call form.
u64 game_call_content_entry(u32 id, u32 type);
// The group object of a player (the player is not tested).
u64 game_call_player_group(u64 player);
// Non-zero when the group member entry is in the own squad.
u64 game_call_member_in_squad(u64 member);
// The player's member entry: the member slot of the player's group object,
// called with (group, player).
u64 game_call_group_member(u64 player);
// The game's squad object.
u64 game_call_squad();
// A guild's UTF-16 name; 0 also when the name is empty or unreadable.
u64 game_call_guild_name(u64 guild);
// The per-slot factor of an item definition: calls the game with
// (definition, its u16 at +96, its u32 at +76). Default 0.0.
f32 game_call_item_factor(u64 item_def);
// The client's build value.
u32 game_call_build_id();
// The frame rate (the metrics window passes 4 and 3).
u32 game_call_framerate(u64 a, u64 b);
// Fills the current and the average ping (both outputs must be non-null);
// returns the game's result.
u64 game_call_ping(u64* current, u64* average);
// The level-scaling value of a level (below GAME_LEVEL_LIMIT) in one of the
// four level tables; 0 for a table or level out of range.
#define GAME_LEVEL_LIMIT 101
u64 game_call_level_table(u32 table, u32 level);
// The character object of a character's master.
u64 game_call_character_master(u64 character);
// The player object of a character.
u64 game_call_character_player(u64 character);
// The game agent object a game object belongs to (virtual slot 2).
#define GAME_OBJECT_AGENT_SLOT 16
u64 game_call_object_agent(u64 object);
// The guild object of a player.
u64 game_call_player_guild(u64 player);
// The build object of a player.
u64 game_call_player_build(u64 player);
// The game's text handle of a text code: calls the game with (code, 0).
u64 game_call_text_handle(u32 code);

// The callback the game calls later, on the game thread, with the request
// it was given and the decoded UTF-16 text.
typedef void (*text_callback)(text_request* request, const wchar_t* text);
// Asks the game to decode a text (its handle's first byte must not be 0);
// the game later calls callback with user and the text. Returns the game's
// result, 0 when no call was made or the call faulted. *call_made (when not
// null) is set to 1 once the game has been called, faulted or not: after
// that the game may still hold user, so the caller must not free it.
u64 game_call_text_request(u64 handle, text_callback callback, text_request* user, u32* call_made);
// A text handle made from an id (not 0) and an object: a profession or
// specialisation name for a character without a name.
u64 game_call_text_compose(u32 id, u64 object);

// Fill three f32 from a transform object; 1 when the call returned, else 0
// (the output is then as the game left it).
u32 game_call_transform_position(u64 transform, f32* out);
u32 game_call_transform_facing(u64 transform, f32* out);
u32 game_call_transform_velocity(u64 transform, f32* out);

// What one measurement of a skill's cast timing read from the game. stage
// says how far the measurement got: a fault keeps what the stages before it
// read, including the entries read before the fault.
#define SKILL_TIMING_STAGE_NONE 0     // the first call was not made or faulted: nothing read
#define SKILL_TIMING_STAGE_MEASURED 1 // the first call returned: the values up to timing_object
#define SKILL_TIMING_STAGE_ENTRIES 2  // every entry of the timing object read
#define SKILL_TIMING_STAGE_DONE 3     // the second call returned: timing_object_after too
struct skill_timing {
    u32 stage;               // SKILL_TIMING_STAGE_*
    u8 fixed_speed;          // low byte of the definition's flag word
    u16 effect_byte;         // the u8 at +114 of the definition's effect data
    f32 cast_end_time;       // the larger of the record's two cast-end candidates
    u32 value;               // the record's u32 at +44
    u64 timing_object;       // the game's cast-timing object after the first call
    u64 timing_object_after; // the same after the second call
    // The timing object's entries, in seconds, folded in their order: the
    // last time of each kind, and the first time that is not 0.
    u32 entries_read;
    u8 has_return_time;
    u8 has_expected_cast_time;
    f32 return_time;         // of the last entry of kind SKILL_TIMING_KIND_RETURN
    f32 expected_cast_time;  // of the last entry of any other kind
    f32 first_time;          // 0.0 when every entry read is 0
};

// Measures a skill's cast timing the way the game computes it: calls the game
// twice with a measuring record and reads the record, the definition and the
// cast-timing objects the hook captured into *out (always filled: stage NONE
// and zeros when nothing was read). Returns 1 after measuring; 0 when the
// definition or the function is missing, or on a fault (out then holds what
// was read before it).
u32 game_call_skill_timing(u64 skill_def, skill_timing* out);

// The measuring record the game fills during game_call_skill_timing.
#define SKILL_TIMING_RECORD_BYTES 72
// One entry of a cast-timing object: a u8 kind, then a u16 time in ms.
#define SKILL_TIMING_ENTRY_BYTES 9
#define SKILL_TIMING_KIND_RETURN 0
