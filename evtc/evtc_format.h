// The records of the EVTC combat log file: an external format read by other
// tools for years, so every size and offset is fixed.
//
// File: 16-byte header, u32 agent count and 96-byte agent rows, u32 skill
// count and 68-byte skill records, then 64-byte event records (bytes 0 to 63
// of combat_event) to the end of the file.
#pragma once

#include "combat/combat_event.h"
#include "runtime/types.h"

#define EVTC_HEADER_BYTES 16
#define EVTC_REVISION 1
#define EVTC_AGENT_BYTES 96
#define EVTC_SKILL_BYTES 68
#define EVTC_EVENT_BYTES 64
#define EVTC_NAME_BYTES 64
// Marks an agent row of a non-player (elite field) and a gadget class id.
#define EVTC_NOT_A_PLAYER 0xFFFFFFFFu
#define EVTC_GADGET_CLASS_BITS 0xFFFF0000u

#pragma pack(push, 1)
struct evtc_header {
    char magic[4];            // "EVTC"
    char build_date[8];       // yyyymmdd, the date part of the build string
    u8 revision;              // EVTC_REVISION
    u16 target_species;       // the low 16 bits of the fight target's species
    u8 unused;
};
#pragma pack(pop)
static_assert(sizeof(evtc_header) == EVTC_HEADER_BYTES);
static_assert(offsetof(evtc_header, build_date) == 4);
static_assert(offsetof(evtc_header, revision) == 12);
static_assert(offsetof(evtc_header, target_species) == 13);

struct evtc_agent {
    u64 serial;
    u32 class_id;     // profession, species id, gadget id | 0xFFFF0000, or 0
    u32 elite;        // elite specialisation, EVTC_NOT_A_PLAYER, or 0
    i16 column_a;
    i16 column_b;
    i16 column_c;
    i16 size_second;
    i16 column_d;
    i16 size_first;
    char name[EVTC_NAME_BYTES]; // name NUL [account NUL subgroup NUL]
    u8 squad;         // players: 1 outside the squad, 2 in it
    u8 engaged;
    u8 reserved[2];
};
static_assert(sizeof(evtc_agent) == EVTC_AGENT_BYTES);
static_assert(offsetof(evtc_agent, class_id) == 8);
static_assert(offsetof(evtc_agent, elite) == 12);
static_assert(offsetof(evtc_agent, column_a) == 16);
static_assert(offsetof(evtc_agent, column_b) == 18);
static_assert(offsetof(evtc_agent, column_c) == 20);
static_assert(offsetof(evtc_agent, size_second) == 22);
static_assert(offsetof(evtc_agent, column_d) == 24);
static_assert(offsetof(evtc_agent, size_first) == 26);
static_assert(offsetof(evtc_agent, name) == 28);
static_assert(offsetof(evtc_agent, squad) == 92);
static_assert(offsetof(evtc_agent, engaged) == 93);

#pragma pack(push, 4)
struct evtc_skill {
    u32 id;
    char name[EVTC_NAME_BYTES];
};
#pragma pack(pop)
static_assert(sizeof(evtc_skill) == EVTC_SKILL_BYTES);
static_assert(offsetof(evtc_skill, name) == 4);

// The records the writer appends to the event stream. Each is an event
// record like every other, with its kind at byte 56 and (but for the notes)
// its skill or content id at byte 36, the offsets of combat_event's kind and
// skill_id. Where a record's bytes mean what combat_event's fields mean (the
// log end) the writer fills a combat_event; these hold the records whose
// bytes mean other things over the same offsets: floats, flags, content
// bytes.

// Kind 30: the data of a buff the log uses.
struct evtc_buff_info {
    u8 unused0[32];
    u32 effect_value;        // the value of the buff's game effect data
    u32 skill_id;
    u8 unused40[4];
    u16 max_stacks;
    u8 unused46[10];
    u8 kind;                 // KIND_SKILL_DATA_30
    u8 category_762;         // 1: the buff's category is that of skill 762 or of 52329
    u8 category_27737;       // 1: ... that of skill 27737
    u8 buff_class;
    u8 stacking_kind;        // the low byte
    u8 category_31413;       // 1: ... that of skill 31413
    u8 unused62[2];
};
static_assert(sizeof(evtc_buff_info) == EVTC_EVENT_BYTES);
static_assert(offsetof(evtc_buff_info, effect_value) == 32);
static_assert(offsetof(evtc_buff_info, skill_id) == offsetof(combat_event, skill_id));
static_assert(offsetof(evtc_buff_info, max_stacks) == 44);
static_assert(offsetof(evtc_buff_info, kind) == offsetof(combat_event, kind));
static_assert(offsetof(evtc_buff_info, category_762) == 57);
static_assert(offsetof(evtc_buff_info, category_27737) == 58);
static_assert(offsetof(evtc_buff_info, buff_class) == 59);
static_assert(offsetof(evtc_buff_info, stacking_kind) == 60);
static_assert(offsetof(evtc_buff_info, category_31413) == 61);

// Kind 31: one modifier of such a buff (fact_modifier), its fields as floats.
struct evtc_buff_formula {
    f32 formula_kind;
    f32 slot;
    f32 source;
    f32 value;
    f32 per_level;
    f32 attribute;
    f32 trait_source;
    f32 trait_target;
    union {
        f32 requirement;      // a skill id or a number, as a float
        u32 requirement_bits; // a requirement that already is a float's bits
    };
    u32 skill_id;
    f32 buff_source;
    f32 buff_target;
    u8 unused48[8];
    u8 kind;                  // KIND_SKILL_DATA_31
    u8 unused57[3];
    u8 requirement_kind;      // EVTC_REQUIREMENT_*
    u8 unused61[3];
};
#define EVTC_REQUIREMENT_NONE 0
#define EVTC_REQUIREMENT_VALUE 1
#define EVTC_REQUIREMENT_SKILL 2
static_assert(sizeof(evtc_buff_formula) == EVTC_EVENT_BYTES);
static_assert(offsetof(evtc_buff_formula, slot) == 4);
static_assert(offsetof(evtc_buff_formula, source) == 8);
static_assert(offsetof(evtc_buff_formula, value) == 12);
static_assert(offsetof(evtc_buff_formula, per_level) == 16);
static_assert(offsetof(evtc_buff_formula, attribute) == 20);
static_assert(offsetof(evtc_buff_formula, trait_source) == 24);
static_assert(offsetof(evtc_buff_formula, trait_target) == 28);
static_assert(offsetof(evtc_buff_formula, requirement) == 32);
static_assert(offsetof(evtc_buff_formula, requirement_bits) == 32);
static_assert(offsetof(evtc_buff_formula, skill_id) == offsetof(combat_event, skill_id));
static_assert(offsetof(evtc_buff_formula, buff_source) == 40);
static_assert(offsetof(evtc_buff_formula, buff_target) == 44);
static_assert(offsetof(evtc_buff_formula, kind) == offsetof(combat_event, kind));
static_assert(offsetof(evtc_buff_formula, requirement_kind) == 60);

// Kind 32: the data of a skill the log uses that is not a buff.
struct evtc_skill_info {
    f32 effect_value;        // the value of its effect data (on WvW maps its pair's value, when it has one)
    f32 effect_float_a;      // the two floats of its effect data
    f32 effect_float_b;
    f32 timing_value;        // the measured timing value of its row
    u8 unused16[20];
    u32 skill_id;
    u8 unused40[16];
    u8 kind;                 // KIND_SKILL_DATA_32
    u8 unused57[7];
};
static_assert(sizeof(evtc_skill_info) == EVTC_EVENT_BYTES);
static_assert(offsetof(evtc_skill_info, effect_float_a) == 4);
static_assert(offsetof(evtc_skill_info, effect_float_b) == 8);
static_assert(offsetof(evtc_skill_info, timing_value) == 12);
static_assert(offsetof(evtc_skill_info, skill_id) == offsetof(combat_event, skill_id));
static_assert(offsetof(evtc_skill_info, kind) == offsetof(combat_event, kind));

// Kind 33: one entry of such a skill's captured cast timing.
struct evtc_skill_timing {
    u8 unused0[8];
    u64 action;              // the entry's flag byte: 0 or a flag
    u64 at_ms;               // the entry's time
    u8 unused24[12];
    u32 skill_id;
    u8 unused40[16];
    u8 kind;                 // KIND_SKILL_DATA_33
    u8 unused57[7];
};
static_assert(sizeof(evtc_skill_timing) == EVTC_EVENT_BYTES);
static_assert(offsetof(evtc_skill_timing, action) == 8);
static_assert(offsetof(evtc_skill_timing, at_ms) == 16);
static_assert(offsetof(evtc_skill_timing, skill_id) == offsetof(combat_event, skill_id));
static_assert(offsetof(evtc_skill_timing, kind) == offsetof(combat_event, kind));

// Kind 46: an effect or marker id the log uses, with the head of the game's
// content entry of that id.
#define EVTC_CONTENT_HEAD_BYTES 16
struct evtc_content_id {
    u8 unused0[8];
    u8 content_head[EVTC_CONTENT_HEAD_BYTES];
    u8 unused24[8];
    u32 is_marker;           // 0 an effect id, 1 a marker id
    u32 id;                  // where events carry the skill id
    u8 unused40[16];
    u8 kind;                 // KIND_CONTENT_ID
    u8 unused57[7];
};
static_assert(sizeof(evtc_content_id) == EVTC_EVENT_BYTES);
static_assert(offsetof(evtc_content_id, content_head) == 8);
static_assert(offsetof(evtc_content_id, is_marker) == 32);
static_assert(offsetof(evtc_content_id, id) == offsetof(combat_event, skill_id));
static_assert(offsetof(evtc_content_id, kind) == offsetof(combat_event, kind));

// Kind 36: a note about the log.
#define EVTC_NOTE_BYTES 32
struct evtc_note {
    char text[EVTC_NOTE_BYTES]; // NUL-terminated
    u8 unused32[24];
    u8 kind;                 // KIND_NOTES
    u8 unused57[7];
};
static_assert(sizeof(evtc_note) == EVTC_EVENT_BYTES);
static_assert(offsetof(evtc_note, kind) == offsetof(combat_event, kind));
