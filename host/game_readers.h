// The readers and writers of game objects.
//
// The system never dereferences a game pointer: every read of game memory is
// one of these readers (or mem_copy_guarded itself), each of which reads one
// field of one kind of game object. The rule shared by all of them: a null
// object gives the reader's default; otherwise the field is copied whole
// with mem_copy_guarded and returned, zero-extended, or the default when the
// copy faulted. Chained readers apply the rule at every step, and a step that
// fails or reads a null pointer gives the default of the whole chain.
//
// Game objects are addresses in the game's memory, passed as u64. The
// layouts are those of one game release; the offsets are the ones the system
// relies on. Readers keep no state and take no lock; any thread.
#pragma once

#include "runtime/types.h"

struct agent;

// ---- plain readers: offset, width; the default is 0 unless given --------

u64 game_read_ptr8(u64 object);              // +8: a sub-object of skill data
u32 game_read_effect_skill_id(u64 effect);   // +8: a game effect's skill (buff) id
u32 game_read_u32_12(u64 object);            // +12: an effect's pending tick time; a code of skill effect data
u16 game_read_agent_id(u64 game_agent);      // +12: a game agent object's agent id
u64 game_read_ptr16(u64 object);             // +16: an agent's body link; an effect's definition
u16 game_read_u16_16(u64 object);            // +16: a value of a skill fact
u32 game_read_u32_20(u64 object);            // +20: a marker id; a value of effect data; a content entry's key
u32 game_read_effect_stack_id(u64 effect);   // +24: a game effect's stack (instance) id
u32 game_read_effect_list_count(u64 list);   // +32: 24-byte entries of a game effect list
u64 game_read_ptr40(u64 object);             // +40: an effect list's entry array; an effect's source
u32 game_read_def_id(u64 definition);        // +40: the id of a skill, item or specialisation definition
u16 game_read_map_type(u64 map_def);         // +44: the map type of a map definition
u16 game_read_u16_44_or_ffff(u64 entry);     // +44, default 0xFFFF: the value of a content type-32 entry
u16 game_read_u16_44_or_4(u64 lookup);       // +44, default 4: the fallback value of a lookup object
u32 game_read_u32_44(u64 timing);            // +44: the 9-byte entries of a cast-timing object
u64 game_read_ptr48(u64 object);             // +48: the entry array of a game table
u32 game_read_skill_name_code(u64 skill_def); // +52: the text code of a skill's name
u64 game_read_agent_self(u64 game_agent);    // +56: equals the object while it is valid
u16 game_read_u16_56(u64 build_list);        // +56: the set flag of a build list object
u32 game_read_u32_56(u64 table);             // +56: the entry count of the ptr48 array
u16 game_read_u16_62(u64 marker_def);        // +62: a flag of a marker definition
u64 game_read_item_def(u64 item);            // +64: an equipped item's definition
u16 game_read_species_mark(u64 species_def); // +68: the mark the system writes into a species
u32 game_read_effect_start_time(u64 effect); // +68: an effect's start, ms of the multimedia timer
u64 game_read_ptr72(u64 species_def);        // +72: a sub-object of a species definition
u32 game_read_u32_76(u64 item_def);          // +76: a value of an item definition
u16 game_read_effect_active(u64 effect);     // +76: non-zero while the effect is active
u64 game_read_ptr80(u64 object);             // +80: a species' coefficients; a skill's fact table
u16 game_read_u16_88(u64 skill_def);         // +88: a skill's flag word (low byte: fixed speed)
u64 game_read_ptr96(u64 object);             // +96: a skill's effect data; a lookup's entry array
u16 game_read_u16_96(u64 item_def);          // +96: a value of an item definition
u32 game_read_u32_104(u64 lookup);           // +104: the entry count of a lookup object
u64 game_read_ptr104(u64 object);            // +104: a player's UTF-16 name; a build's list object
u64 game_read_ptr112(u64 object);            // +112: the character behind the set-change object
u32 game_read_u32_112(u64 facts);            // +112: a value of a skill's fact data
u16 game_read_u16_112(u64 build_list);       // +112: the entry count of a build list object
u8 game_read_u8_114(u64 effect_data);        // +114: a byte of a skill's effect data
u32 game_read_u32_144(u64 object);           // +144: a value of effect data; a build lookup count
u64 game_read_ptr152(u64 squad);             // +152: the squad's 28-byte member entries
u64 game_read_ptr160(u64 gear);              // +160: the stat-set object of a gear object
f32 game_read_f32_160(u64 effect_data);      // +160: a float of a skill's effect data
f32 game_read_f32_164(u64 effect_data);      // +164: a float of a skill's effect data
u64 game_read_ptr168(u64 item);              // +168: a sub-object of an item
u16 game_read_u16_168(u64 entry);            // +168: content entry 9 of type 304 (4 expected)
u64 game_read_ptr176(u64 object);            // +176: an effect list's owner; an item's stats
u64 game_read_ptr184(u64 item);              // +184: a sub-object of an item
u16 game_read_u16_184(u64 gear);             // +184: a value of a gear object
u64 game_read_ptr192(u64 item);              // +192: a sub-object of an item
u16 game_read_u16_192(u64 item);             // +192: a value of an item
u64 game_read_ptr200(u64 item);              // +200: gear identity
u64 game_read_ptr208(u64 item);              // +208: gear identity
u64 game_read_squad_active(u64 squad);       // +240: non-zero while the squad object holds a squad
u64 game_read_ptr288(u64 effect_data);       // +288: a pair of u32 in a skill's effect data
u32 game_read_u32_360(u64 character);        // +360: a character id, also its text code
u32 game_read_species_name_code(u64 species_def); // +404: the text code of a species' name

// ---- readers with more than one step, or a special rule ------------------

u64 game_read_ptr48_16(u64 object);          // u64 at +16 of the object at +48
u64 game_read_ptr168_8(u64 object);          // u64 at +8 of the object at +168
u64 game_read_ptr32_16(u64 object);          // u64 at +16 of the object at +32
u16 game_read_u16_32_24(u64 object);         // u16 at +24 of the object at +32
u64 game_read_ptr32_32(u64 object);          // u64 at +32 of the object at +32
u64 game_read_ptr32_8_16(u64 object);        // u64 at +16 of the object at +8 of the object at +32
u32 game_read_u32_32_8_24(u64 object);       // u32 at +24 of the object at +8 of the object at +32

// An effect's duration in ms (u32 at +64), 0x7FFFFFFF and above kept at
// EFFECT_DURATION_ENDLESS; default 0.
#define EFFECT_DURATION_ENDLESS 0x7FFFFFFFu
u32 game_read_effect_duration(u64 effect);
// The buff class of a skill's effect data (u32 at +24); default 0xFFFF.
u32 game_read_skill_buff_class(u64 effect_data);
// A game agent object's status byte (u8 at +72); default 255.
u8 game_read_agent_status(u64 game_agent);
// A game agent object's transform object (u64 at +80); default all bits set.
#define GAME_TRANSFORM_NONE 0xFFFFFFFFFFFFFFFFull
u64 game_read_agent_transform(u64 game_agent);
// 1 when the transform's u32 at +32 is not 0; default 0.
u32 game_read_transform_active(u64 transform);
// The kind of a floating-text type object (u32 at +16; 60 = combat text).
u32 game_read_text_kind(u64 text_type);
// The u16 at the offset found for the set value inside a character
// sub-object; 0 while that offset is not known.
u16 game_read_set_value(u64 character_part);
// A character object's game agent object (u64 at the agent-link offset
// minus 40); 0 while that offset is not known.
u64 game_read_character_agent(u64 character);
// When the u64 at +64 is not 0 and the u32 at +56 is 0 (or unreadable): the
// u64 that the pointer at +64 points to; else 0.
u64 game_read_ref64(u64 object);
// Bytes of one entry of the squad object's member array; its first 16 bytes
// are the member's character identity.
#define SQUAD_MEMBER_ENTRY_BYTES 28
#define SQUAD_IDENTITY_BYTES 16
// The first entry of the squad object's member array (count u32 at +144,
// array at +152, both read again at each step; at most GAME_SQUAD_MEMBERS_MAX
// entries, host/game_limits.h) whose identity equals the
// given 16 bytes; 0 when there is none, for a null squad or identity, or when
// a read faults.
u64 squad_member_find(u64 squad, const u8* identity);
// The squad subgroup (from 1) of the member whose 16-byte character identity
// is identity: its entry's u32 at +20 plus 1; 0 when not found.
u32 game_read_squad_subgroup(u64 squad, const u8* identity);
// The bits this system tagged on a game agent object (low 32 bits at +76,
// high 32 bits at +52, written by game_agent_tag); 0 for a null object or
// when either read faults. Only bits: the game reuses these bytes, so they
// are a record only once the model knows them as one (game_agent_of).
u64 game_read_agent_tag(u64 game_agent);

// A game agent object's type word: the u16 at +66, or the u16 at +8 when
// that is 0; GAME_AGENT_TYPE_UNKNOWN when either read faults.
#define GAME_AGENT_TYPE_UNKNOWN 0x8000
u16 game_read_agent_type(u64 game_agent);
// Copies a NUL-terminated UTF-16 text of the game into out (count
// characters of room, at least 1), one character at a time so that a text
// ending just before an unreadable page is still read; the copy ends at the
// terminator, at count - 1 characters or at the first fault. out is always
// terminated. Returns the characters copied; 0 for a null text.
u32 game_read_wide_text(u64 text, wchar_t* out, u32 count);

// ---- address readers ------------------------------------------------------
// The address of a field, after mem_probe_readable of its first 8 bytes (8
// only, whatever the field's size); 0 for a null object or an unreadable field.

#define FIELD_PROBE_BYTES 8
u64 game_read_guild_id(u64 guild);                // +436: a guild's 16-byte id
u64 game_read_player_identity(u64 player);        // +120: a player's 16-byte character identity
u64 game_read_squad_markers(u64 squad);           // +328: the squad marker array
u64 game_read_member_account_name(u64 member);    // +640: a member's UTF-16 account name

// ---- computing readers ----------------------------------------------------

// Remaining ms of an effect: EFFECT_DURATION_ENDLESS for an endless one; the
// full duration when flag is 0 and the effect is not active; otherwise the
// time from now to start + duration (32-bit), 0 when that lies in the past.
u32 game_read_effect_remaining(u64 effect, u32 flag);
// The equipment type of an item definition from its +48 object and its +44
// value matched against refs, the ITEM_TYPE_REF_COUNT content references
// read from the game's content (the model's, not null); 24 when unknown.
#define ITEM_TYPE_REF_COUNT 4
#define ITEM_TYPE_UNKNOWN 24
#define ITEM_TYPE_REF4 160
u16 game_read_item_type(u64 item_def, const u16* refs);
// The stacking value of a skill's effect data: its u32 at +8 when not 0,
// otherwise from its effect code at +12 matched against codes, the
// STACKING_CODE_COUNT effect codes read from the game's content (the
// model's, not null): 1, 9, 25 or 999; 1 for a null object or an unreadable
// +8.
#define STACKING_CODE_COUNT 5
u32 game_read_stacking_value(u64 effect_data, const u32* codes);
// The u8 of the entry of object's lookup table (the object at +48) whose
// entry object's u32 at +20 equals id; the table's fallback value
// (game_read_u16_44_or_4) when none matches. The walk ends at the first entry
// that cannot be read.
u8 game_lookup_u8_by_id(u64 object, u32 id);

// ---- effect lists -----------------------------------------------------------
// A game effect list holds count (u32 at +32) entries of 24 bytes in an
// array (u64 at +40): a u64 key, then the effect pointer at +8. The walks
// over a list, which need its owner agent, are the model's
// (combat/agent_readers.h).

#define EFFECT_ENTRY_BYTES 24

// ---- writers --------------------------------------------------------------
// Each writes with mem_copy_guarded and returns 1, or 0 for a null object or
// a fault.

u32 game_write_u32_12(u64 effect, u32 value);              // an effect's pending tick time
u32 game_write_u16_62(u64 object, u16 value);              // the u16 at +62 (type-139 entries)
u32 game_write_species_mark(u64 species_def, u16 mark);    // the u16 at +68
// Tags a game agent object with a record: the low 32 bits of the pointer at
// +76, the high 32 bits at +52. Returns the record when both writes
// succeeded, else null.
agent* game_agent_tag(u64 game_agent, agent* record);
