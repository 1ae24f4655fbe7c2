// The records of the EVTC combat log file: an external format read by other
// tools for years, so every size and offset is fixed.
//
// File: 16-byte header, u32 agent count and 96-byte agent rows, u32 skill
// count and 68-byte skill records, then 64-byte event records (bytes 0 to 63
// of combat_event) to the end of the file.
#pragma once

#include "runtime/types.h"

#define EVTC_HEADER_BYTES 16
#define EVTC_REVISION 1
#define EVTC_AGENT_BYTES 96
#define EVTC_SKILL_BYTES 68
#define EVTC_EVENT_BYTES 64
#define EVTC_NAME_BYTES 64
// "kel" as a little-endian u64: the source of the log start and end events.
#define EVTC_SIGNATURE 0x6C656Bull
// Marks an agent row of a non-player (elite field) and a gadget class id.
#define EVTC_NOT_A_PLAYER 0xFFFFFFFFu
#define EVTC_GADGET_CLASS_BITS 0xFFFF0000u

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
static_assert(offsetof(evtc_agent, column_a) == 16);
static_assert(offsetof(evtc_agent, size_second) == 22);
static_assert(offsetof(evtc_agent, column_d) == 24);
static_assert(offsetof(evtc_agent, size_first) == 26);
static_assert(offsetof(evtc_agent, name) == 28);
static_assert(offsetof(evtc_agent, squad) == 92);

#pragma pack(push, 4)
struct evtc_skill {
    u32 id;
    char name[EVTC_NAME_BYTES];
};
#pragma pack(pop)
static_assert(sizeof(evtc_skill) == EVTC_SKILL_BYTES);
