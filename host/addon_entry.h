// The entry points of outside add-on loaders. Two protocols, each defined by
// its loader: the descriptor returned by GetAddonDef, and gw2addon_* with the
// loader's Direct3D wrapper events. Both lead only to the one-time start in
// loader mode (addon_load, host/proxy.h). The records cross the DLL boundary
// and keep their loaders' byte offsets.
#pragma once

#include "runtime/types.h"

#include <cstddef>

#define ADDON_TEXT_BYTES 384
#define ADDON_DEF_SIGNATURE (-583094)
#define ADDON_DEF_VERSION 1
#define ADDON_DEF_FLAGS 7
#define ADDON_UPDATE_PROVIDER 3
#define ADDON_NAME "kelvra"
#define ADDON_AUTHOR "the kelvra developers"
#define ADDON_DESCRIPTION "combat metrics"

// What GetAddonDef returns: 72 bytes, never freed by the system.
struct addon_def_record {
    i32 signature;
    i32 descriptor_version;
    char* name;               // ADDON_TEXT_BYTES, from the runtime library's heap
    u16 version[4];           // the build number, then zero
    char* author;
    char* description;
    u64 (*load)();            // addon_load; the loader's arguments are ignored
    void* unload;             // none
    u32 flags;
    u32 update_provider;
    const char* update_link;  // the current release's DLL
};
static_assert(offsetof(addon_def_record, name) == 8);
static_assert(offsetof(addon_def_record, version) == 16);
static_assert(offsetof(addon_def_record, author) == 24);
static_assert(offsetof(addon_def_record, description) == 32);
static_assert(offsetof(addon_def_record, load) == 40);
static_assert(offsetof(addon_def_record, unload) == 48);
static_assert(offsetof(addon_def_record, flags) == 56);
static_assert(offsetof(addon_def_record, update_provider) == 60);
static_assert(offsetof(addon_def_record, update_link) == 64);
static_assert(sizeof(addon_def_record) == 72);

// What gw2addon_get_description returns (and its dependency record): 96
// bytes, never freed by the system.
struct addon_description {
    const wchar_t* name;
    const wchar_t* description;
    u16 major_version;
    u16 reserved;
    u32 build;
    addon_description* dependency;
    u8 reserved_tail[64];
};
static_assert(offsetof(addon_description, major_version) == 16);
static_assert(offsetof(addon_description, build) == 20);
static_assert(offsetof(addon_description, dependency) == 24);
static_assert(sizeof(addon_description) == 96);

#define ADDON_DESCRIPTION_MAJOR 1
#define ADDON_DEPENDENCY_NAME L"d3d9_wrapper"
#define ADDON_DEPENDENCY_DESCRIPTION L"Wrapper for d3d9 API that includes hooking and custom d3d9 loading"
#define ADDON_DEPENDENCY_MAJOR 2

// The loader's table of functions handed to gw2addon_load; the system uses
// five of its entries. Any entry may be null, and so may the table.
struct addon_api {
    u64 (*id_of)(const wchar_t* name);                                   // 0
    void* unused_8[2];
    void* (*function_of)(u64 id);                                        // 24
    void* unused_32[4];
    void (*event_register)(u32 event, u64 subscriber, void* callback, u64 zero); // 64
    void (*event_unregister)(u32 event, u64 subscriber);                 // 72
    u32 (*event_number)(u64 id);                                         // 80
};
static_assert(offsetof(addon_api, function_of) == 24);
static_assert(offsetof(addon_api, event_register) == 64);
static_assert(offsetof(addon_api, event_unregister) == 72);
static_assert(offsetof(addon_api, event_number) == 80);

// The wrapper's event-enabling function, found under this name, and the
// three (event, value) pairs it is called with; what they mean is the
// loader's.
#define ADDON_ENABLE_EVENT_NAME L"D3D_wrapper_enable_event"
typedef void (*addon_enable_event_fn)(u32 event, u32 value);

// A new addon_def_record (mem_alloc) on every call.
extern "C" addon_def_record* GetAddonDef();
// A new addon_description (mem_alloc), with its dependency record.
extern "C" addon_description* gw2addon_get_description();
// Keeps the table, enables the wrapper's events and registers the three
// event callbacks (the swap chain's creation starts the system). Returns 0.
extern "C" u32 gw2addon_load(addon_api* api);
// Unregisters the three callbacks; the running system stays. Returns 0.
extern "C" u32 gw2addon_unload();
