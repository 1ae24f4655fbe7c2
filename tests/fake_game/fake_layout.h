// Where the fake game keeps things inside its objects: field offsets, the
// byte offsets of virtual slots and the run-time offsets that the pattern
// table finds in the game's code. One header for every game the tests play:
// the fake world in the test process (fake_agents.cpp, the scenario
// replay) and the stand-in game (standin/), whose code sites carry the
// run-time offsets as the displacements of their instructions.
//
// Preprocessor lines only, so that C, C++ and a preprocessed assembler file
// can include it.
#pragma once

// ---- run-time offsets: what the copy rows and the value walker find -----------

// Row 61: the character's agent link is 40 bytes below it, its attitude code
// at it. The game's code compares a byte-sized displacement, so it stays
// below 256.
#define FAKE_R61 0xC0
// Row 62: the character's state fields (flags byte, body type, life state).
#define FAKE_R62 0x200
// Row 63: the seven values, in slot order. R63[0], R63[2] and R63[3] are the
// character's pointers to its values, health and gear objects; the other four
// are stored by the system and never read.
#define FAKE_R63_VALUES 0x300 // R63[0]: the object of profession and levels
#define FAKE_R63_1 0x2F0
#define FAKE_R63_HEALTH 0x308 // R63[2]: the health object
#define FAKE_R63_GEAR 0x310   // R63[3]: the gear object
#define FAKE_R63_4 0x318
#define FAKE_R63_5 0x320
#define FAKE_R63_6 0x328
// Row 64: the set value inside a character sub-object.
#define FAKE_SET_VALUE_FIELD 0x1A8
// Row 57: the content root inside the game context.
#define FAKE_CONTENT_ROOT_FIELD 16

// ---- virtual slots (byte offsets into an object's function table) -------------

#define FAKE_OBJECT_AGENT_SLOT 16      // any game object: its game agent
#define FAKE_CHARACTER_SLOT_MASTER 24  // row 56
#define FAKE_CHARACTER_SLOT_PLAYER 32  // row 38
#define FAKE_GROUP_SLOT_MEMBER 40      // row 58
#define FAKE_TRANSFORM_SLOT 64         // row 65: velocity; position 56 bytes after, facing 8 before
#define FAKE_TRANSFORM_POSITION_SLOT (FAKE_TRANSFORM_SLOT + 56)
#define FAKE_TRANSFORM_FACING_SLOT (FAKE_TRANSFORM_SLOT - 8)
#define FAKE_PLAYER_BUILD_SLOT 0x70    // row 66
#define FAKE_PLAYER_GUILD_SLOT 0x38    // row 67 (one byte)
// Row 68: the size of the game's skill fact records.
#define FAKE_FACT_RECORD_BYTES 0x68

// ---- the game agent object ----------------------------------------------------

#define FAKE_AGENT_BYTES 128
#define FAKE_AGENT_ID_FIELD 12        // u16
#define FAKE_AGENT_BODY_FIELD 16      // the body: character, gadget or attack target below it
#define FAKE_AGENT_SELF_FIELD 56      // itself while valid
#define FAKE_AGENT_KIND_FIELD 66      // u16 type word
#define FAKE_AGENT_STATUS_FIELD 72    // u8: bit 3 set, bits 1 and 2 clear = in use
#define FAKE_AGENT_TRANSFORM_FIELD 80
#define FAKE_AGENT_STATUS_LIVE 0x08
#define FAKE_AGENT_STATUS_IN_GAME 0x20 // the own agent while the player is in the game

// ---- the body block and the objects below the body ----------------------------

#define FAKE_BODY_BLOCK_BYTES 2048
#define FAKE_BODY_OFFSET 128          // the body inside its block
#define FAKE_CHARACTER_BACK 72        // character = body - 72
#define FAKE_GADGET_BACK 48
#define FAKE_ATTACK_TARGET_BACK 16
#define FAKE_GADGET_ATTITUDE_FIELD 52 // in the body
#define FAKE_GADGET_HEALTH_FIELD 480  // in the body
#define FAKE_GADGET_ID_FIELD 588      // in the gadget object, u16

// Character fields around the run-time offsets.
#define FAKE_CHARACTER_AGENT_FIELD (FAKE_R61 - 40)
#define FAKE_CHARACTER_SPECIES_FIELD (FAKE_R61 - 32) // u16
#define FAKE_CHARACTER_ATTITUDE_FIELD FAKE_R61       // u32
#define FAKE_CHARACTER_EFFECTS_FIELD (FAKE_R61 + 16) // the effect list
#define FAKE_CHARACTER_FLAGS_FIELD FAKE_R62          // u8
#define FAKE_CHARACTER_BODY_TYPE_FIELD (FAKE_R62 + 2)
#define FAKE_CHARACTER_LIFE_FIELD (FAKE_R62 + 16)    // u16
#define FAKE_CHARACTER_TEAM_FIELD (FAKE_R62 + 296)   // u16
// The character's name code (u32, the system's fixed +360): the game text
// under it is the character's name, which is how the system learns the name
// of a player outside the squad. Each world answers the code with the name.
#define FAKE_CHARACTER_NAME_CODE_FIELD 360
#define FAKE_CHARACTER_NAME_TEXT_BASE 200000u // + the agent's id

// The values object (R63[0]), the health object (R63[2]), the transform.
#define FAKE_VALUES_BYTES 1024
#define FAKE_VALUES_PROFESSION_FIELD 300
#define FAKE_HEALTH_BYTES 64
#define FAKE_HEALTH_CURRENT_FIELD 12  // f32
#define FAKE_HEALTH_MAXIMUM_FIELD 16  // f32
#define FAKE_TRANSFORM_BYTES 64
#define FAKE_TRANSFORM_POSITION_FIELD 16 // three f32 each
#define FAKE_TRANSFORM_VELOCITY_FIELD 28
#define FAKE_TRANSFORM_FACING_FIELD 40

// ---- players, groups and the squad --------------------------------------------

#define FAKE_PLAYER_BYTES 1024
#define FAKE_PLAYER_CHARACTER_FIELD 32
#define FAKE_PLAYER_NAME_POINTER_FIELD 104
#define FAKE_PLAYER_IDENTITY_FIELD 120 // 16 bytes
#define FAKE_PLAYER_GROUP_FIELD 200
#define FAKE_PLAYER_MEMBER_FIELD 208
#define FAKE_PLAYER_NAME_FIELD 600     // UTF-16, up to 64 characters
#define FAKE_MEMBER_BYTES 1024
#define FAKE_MEMBER_IN_SQUAD_FIELD 8
#define FAKE_MEMBER_ACCOUNT_FIELD 640  // UTF-16, up to 64 characters
#define FAKE_SQUAD_BYTES 512
#define FAKE_SQUAD_COUNT_FIELD 144
#define FAKE_SQUAD_MEMBERS_FIELD 152
#define FAKE_SQUAD_ACTIVE_FIELD 240
#define FAKE_SQUAD_ENTRY_BYTES 28      // identity (16), +20 subgroup counted from 0
#define FAKE_SQUAD_ENTRY_SUBGROUP_FIELD 20
#define FAKE_SQUAD_ENTRIES_MAX 64

// ---- content definitions ------------------------------------------------------

#define FAKE_SKILL_DEF_BYTES 128
#define FAKE_SKILL_DEF_ID_FIELD 40
#define FAKE_SKILL_DEF_NAME_CODE_FIELD 52
#define FAKE_SKILL_DEF_FLAGS_FIELD 88  // u16; non-zero for a buff
#define FAKE_SKILL_DEF_EFFECT_FIELD 96 // the effect data
#define FAKE_SPECIES_DEF_BYTES 512
#define FAKE_SPECIES_NAME_CODE_FIELD 404
#define FAKE_MAP_DEF_BYTES 64
#define FAKE_MAP_TYPE_FIELD 44         // u16

// ---- content values -------------------------------------------------------------

// The values the fake world's reference skills carry (fake_references):
// fact type reference n (1 to 17) is FAKE_FACT_TYPE_REF + n, the fact kinds
// below, buff classes and categories.
#define FAKE_FACT_TYPE_REF 100
#define FAKE_FACT_TYPE_REF_N(n) (FAKE_FACT_TYPE_REF + (n))
#define FAKE_REQUIREMENT_BASE 200
#define FAKE_KIND_LEVEL 1      // of 2492 and 751
#define FAKE_KIND_LINEAR 2     // 723
#define FAKE_KIND_QUADRATIC 3  // 35149
#define FAKE_KIND_CONSTANT 4   // 69
#define FAKE_KIND_LEVEL_ATTR 6 // 9148
#define FAKE_KIND_LEVEL_SQ_ATTR 7 // second fact of 35149
#define FAKE_KIND_LEVEL_751 5
#define FAKE_CLASS_BOON 1      // 740
#define FAKE_CLASS_CONDITION 2 // 736 (class Z)
#define FAKE_CLASS_762 3
#define FAKE_CLASS_X 4         // 46587
#define FAKE_CLASS_Y 5         // 46668
