// The shared-memory ring the test extensions record every call from the
// host into (its thread and copies of its arguments), so that a test reads
// what the host did, in its own process or from the stand-in game's (the
// ring's name holds the process id).
//
// Header-only: the test extensions write it, the tests read it. Writers
// take a record index atomically, fill the record and mark it complete with
// its sequence number last, so a reader never sees half a record.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#define RECORDER_RING_RECORDS 8192u
#define RECORDER_TEXT_BYTES 64
#define RECORDER_RING_MAGIC 0x4B52494Eu

// What was called.
enum recorder_kind : uint32_t {
    REC_DLLMAIN_ATTACH = 1,
    REC_GET_INIT,      // get_init_addr: args build?, context, swap chain, host, malloc, free, d3d
    REC_INIT,          // init: module, &u64, &u32, build number
    REC_GET_RELEASE,
    REC_RELEASE,
    REC_UPDATE_URL,    // get_update_url: d3d version in args[1]
    REC_WINDOW,        // window, message, wparam, lparam, result
    REC_COMBAT,        // event?, source?, target?, skill name, id, revision
    REC_FRAME,         // in_game, hide_bits
    REC_OPTIONS_PAGE,
    REC_COMBAT_LOCAL,
    REC_HOTKEY,
    REC_OPTIONS_ROWS,  // the window name in text (args[0] 0 for null)
    REC_GAME_FRAME,    // own agent, character, player
    REC_DLLMAIN_DETACH,
};

struct recorder_agent {
    uint64_t name_pointer;             // as given; 0 for null
    char name[RECORDER_TEXT_BYTES];    // a copy of the text
    uint8_t raw[32];                   // the agent_info as given
};

struct recorder_record {
    volatile uint32_t sequence; // index + 1 once complete
    uint32_t kind;
    uint32_t thread;
    uint32_t signature;         // of the extension copy that recorded
    uint64_t module;            // that copy's module handle
    uint64_t args[8];
    char text[RECORDER_TEXT_BYTES];  // the build string, skill name or window name given
    char build[16];                  // the recording copy's own build text
    uint32_t event_present, source_present, target_present;
    uint32_t phase;                  // 1: the record a callback makes after its side-file behaviour
    uint8_t event[64];
    recorder_agent source, target;
};

struct recorder_ring {
    volatile uint32_t magic;
    uint32_t capacity;
    volatile LONG next;
    uint32_t padding;
    recorder_record records[RECORDER_RING_RECORDS];
};

inline void recorder_ring_name(wchar_t* name, size_t room, uint32_t process_id)
{
    _snwprintf(name, room, L"Local\\kelvra_recorder_%u", process_id);
    name[room - 1] = 0;
}

// The ring of the process, made on first use; its mapping handle stays
// open for as long as *mapping is not closed. Null when it cannot be made.
inline recorder_ring* recorder_ring_open(uint32_t process_id, HANDLE* mapping)
{
    wchar_t name[64];
    recorder_ring_name(name, 64, process_id);
    *mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(recorder_ring), name);
    if (!*mapping)
        return nullptr;
    auto* ring = (recorder_ring*)MapViewOfFile(*mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(recorder_ring));
    if (!ring) {
        CloseHandle(*mapping);
        *mapping = nullptr;
        return nullptr;
    }
    if (InterlockedCompareExchange((volatile LONG*)&ring->magic, (LONG)RECORDER_RING_MAGIC, 0) == 0)
        ring->capacity = RECORDER_RING_RECORDS;
    return ring;
}

// A record to fill; complete it with recorder_commit.
inline recorder_record* recorder_begin(recorder_ring* ring, uint32_t* index)
{
    *index = (uint32_t)InterlockedIncrement(&ring->next) - 1;
    recorder_record* r = &ring->records[*index % RECORDER_RING_RECORDS];
    r->sequence = 0;
    MemoryBarrier();
    memset((char*)r + sizeof(r->sequence), 0, sizeof *r - sizeof(r->sequence));
    return r;
}

inline void recorder_commit(recorder_record* r, uint32_t index)
{
    MemoryBarrier();
    r->sequence = index + 1;
}

inline void recorder_text(char* to, const char* from)
{
    if (!from)
        return;
    strncpy(to, from, RECORDER_TEXT_BYTES - 1);
    to[RECORDER_TEXT_BYTES - 1] = 0;
}

// The ring's position now: records from it on are what happens next.
inline uint32_t recorder_mark(const recorder_ring* ring)
{
    return (uint32_t)ring->next;
}
