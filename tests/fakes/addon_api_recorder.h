// The API table an outside loader hands to gw2addon_load, playing that loader
// and recording every call made through it; shared by the in-process tests
// and fake_loader.dll. The table is laid out by the loader's byte offsets
// (not by the system's header), so a wrong offset on the system's side shows.
//
// Names get ids in the order they are first asked for (RECORDER_FIRST_ID,
// then one more for each new name); an event's number is its name's id
// minus RECORDER_FIRST_ID plus RECORDER_FIRST_EVENT. One recorder per module:
// the entries take no context.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cwchar>

#define RECORDER_CALLS_MAX 128
#define RECORDER_NAMES_MAX 16
#define RECORDER_NAME_CHARS 64
#define RECORDER_FIRST_ID 0x5000u
#define RECORDER_FIRST_EVENT 300u
#define RECORDER_TABLE_ENTRIES 11

enum recorder_entry : uint32_t {
    REC_ID_OF,        // table offset 0
    REC_FUNCTION_OF,  // 24
    REC_REGISTER,     // 64
    REC_UNREGISTER,   // 72
    REC_EVENT_NUMBER, // 80
    REC_ENABLE,       // the function function_of returns for the enabling name
};

struct recorder_call {
    recorder_entry entry;
    wchar_t name[RECORDER_NAME_CHARS]; // id_of's argument
    uint64_t args[4];
};

struct addon_api_recorder {
    void* table[RECORDER_TABLE_ENTRIES]; // handed to gw2addon_load; the rest of it stays null
    recorder_call calls[RECORDER_CALLS_MAX];
    uint32_t count;
    wchar_t names[RECORDER_NAMES_MAX][RECORDER_NAME_CHARS];
    uint32_t name_count;
    void* callbacks[RECORDER_NAMES_MAX]; // by event number - RECORDER_FIRST_EVENT; null when unregistered
};

inline addon_api_recorder g_recorder;

inline recorder_call* recorder_add(recorder_entry entry)
{
    if (g_recorder.count == RECORDER_CALLS_MAX)
        return nullptr;
    recorder_call* call = &g_recorder.calls[g_recorder.count++];
    *call = recorder_call{};
    call->entry = entry;
    return call;
}

inline uint64_t recorder_name_id(const wchar_t* name)
{
    for (uint32_t i = 0; i < g_recorder.name_count; i++)
        if (wcscmp(g_recorder.names[i], name) == 0)
            return RECORDER_FIRST_ID + i;
    if (g_recorder.name_count == RECORDER_NAMES_MAX)
        return 0;
    wcsncpy(g_recorder.names[g_recorder.name_count], name, RECORDER_NAME_CHARS - 1);
    return RECORDER_FIRST_ID + g_recorder.name_count++;
}

inline void recorder_enable(uint32_t event, uint32_t value)
{
    if (recorder_call* call = recorder_add(REC_ENABLE)) {
        call->args[0] = event;
        call->args[1] = value;
    }
}

inline uint64_t recorder_id_of(const wchar_t* name)
{
    uint64_t id = recorder_name_id(name);
    if (recorder_call* call = recorder_add(REC_ID_OF)) {
        wcsncpy(call->name, name, RECORDER_NAME_CHARS - 1);
        call->args[0] = id;
    }
    return id;
}

inline void* recorder_function_of(uint64_t id)
{
    if (recorder_call* call = recorder_add(REC_FUNCTION_OF))
        call->args[0] = id;
    return id == recorder_name_id(L"D3D_wrapper_enable_event") ? (void*)recorder_enable : nullptr;
}

inline uint32_t recorder_event_number(uint64_t id)
{
    if (recorder_call* call = recorder_add(REC_EVENT_NUMBER))
        call->args[0] = id;
    return (uint32_t)(id - RECORDER_FIRST_ID) + RECORDER_FIRST_EVENT;
}

inline void recorder_register(uint32_t event, uint64_t subscriber, void* callback, uint64_t zero)
{
    if (recorder_call* call = recorder_add(REC_REGISTER)) {
        call->args[0] = event;
        call->args[1] = subscriber;
        call->args[2] = (uint64_t)callback;
        call->args[3] = zero;
    }
    if (event - RECORDER_FIRST_EVENT < RECORDER_NAMES_MAX)
        g_recorder.callbacks[event - RECORDER_FIRST_EVENT] = callback;
}

inline void recorder_unregister(uint32_t event, uint64_t subscriber)
{
    if (recorder_call* call = recorder_add(REC_UNREGISTER)) {
        call->args[0] = event;
        call->args[1] = subscriber;
    }
    if (event - RECORDER_FIRST_EVENT < RECORDER_NAMES_MAX)
        g_recorder.callbacks[event - RECORDER_FIRST_EVENT] = nullptr;
}

// Forgets every call, name and callback and fills the table's five entries.
inline void* recorder_reset()
{
    g_recorder = addon_api_recorder{};
    g_recorder.table[0] = (void*)recorder_id_of;
    g_recorder.table[3] = (void*)recorder_function_of;
    g_recorder.table[8] = (void*)recorder_register;
    g_recorder.table[9] = (void*)recorder_unregister;
    g_recorder.table[10] = (void*)recorder_event_number;
    return g_recorder.table;
}

// Calls the callback registered for the event's name, as the loader does when
// the event happens, with a stand-in for the event's arguments. Returns
// false when none is registered.
inline bool recorder_fire(const wchar_t* event_name)
{
    uint64_t id = recorder_name_id(event_name);
    uint32_t slot = (uint32_t)(id - RECORDER_FIRST_ID);
    if (!id || slot >= RECORDER_NAMES_MAX || !g_recorder.callbacks[slot])
        return false;
    typedef uint64_t (*event_callback)(void*);
    static uint64_t event_arguments[8];
    ((event_callback)g_recorder.callbacks[slot])(event_arguments);
    return true;
}
