/*
 * Answers two loader protocols, both leading to addon_load. GetAddonDef hands over a filled record
 * whose texts are built once and shared by later calls. The gw2addon functions describe the add-on
 * and register callbacks through the loader's table: gw2addon_load keeps that table in a static
 * pointer, and gw2addon_unload reads it back to withdraw the same events in the same order.
 */
#include "host/addon_entry.h"
#include "host/proxy.h"
#include "runtime/build_string.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/update_endpoint.h"

#include <cstdio>
#include <cstdlib>

static const char addon_update_link[] = UPDATE_ENDPOINT UPDATE_PATH_DLL;

// A zero-filled ADDON_TEXT_BYTES block of the runtime library's heap holding
// the text; the loader may free it as its own.
static char* addon_text(const char* text)
{
    // Zeroed first, so the bytes after the text are 0; snprintf cuts a text at 383 characters and
    // still ends it. A failed allocation gives a null text.
    auto* buffer = (char*)calloc(ADDON_TEXT_BYTES, 1);
    if (buffer)
        snprintf(buffer, ADDON_TEXT_BYTES, "%s", text);
    return buffer;
}

// The descriptor's texts, made on the first call: every record the loader
// asks for has the same contents.
struct addon_texts {
    char* name;
    char* author;
    char* description;
};

addon_def_record* GetAddonDef()
{
    // Initialised once, even when two threads make the first call together, so the records share
    // the same three pointers.
    static const addon_texts texts = {addon_text(ADDON_NAME), addon_text(ADDON_AUTHOR),
                                      addon_text(ADDON_DESCRIPTION)};
    auto* def = (addon_def_record*)mem_alloc(sizeof(addon_def_record));
    def->signature = ADDON_DEF_SIGNATURE;
    def->descriptor_version = ADDON_DEF_VERSION;
    def->name = texts.name;
    def->version[0] = KELVRA_BUILD_NUMBER;
    def->author = texts.author;
    def->description = texts.description;
    def->load = addon_load;
    def->flags = ADDON_DEF_FLAGS;
    def->update_provider = ADDON_UPDATE_PROVIDER;
    def->update_link = addon_update_link;
    return def;
}

addon_description* gw2addon_get_description()
{
    auto* dependency = (addon_description*)mem_alloc(sizeof(addon_description));
    dependency->name = ADDON_DEPENDENCY_NAME;
    dependency->description = ADDON_DEPENDENCY_DESCRIPTION;
    dependency->major_version = ADDON_DEPENDENCY_MAJOR;
    auto* description = (addon_description*)mem_alloc(sizeof(addon_description));
    description->name = L"" ADDON_NAME;
    description->description = L"" ADDON_DESCRIPTION;
    description->major_version = ADDON_DESCRIPTION_MAJOR;
    description->build = KELVRA_BUILD_NUMBER;
    description->dependency = dependency;
    return description;
}

// The loader's table, kept for gw2addon_unload.
static addon_api* addon_api_table;

static u64 noop_callback(void*)
{
    return 0;
}

static u64 addon_on_resize(void*)
{
    // The link may be null; the resize event is then ignored.
    if (proxy_links.core_on_resize)
        proxy_links.core_on_resize(core_get());
    return 0;
}

// The three wrapper events, in the order they are registered and
// unregistered.
// The swap chain's creation starts the system; the callbacks ignore the
// events' arguments.
struct addon_event {
    const wchar_t* name;
    void* callback;
};
static const addon_event addon_events[] = {
    {L"D3D9_PRE_SWC_Present", (void*)noop_callback},
    {L"D3D9_PRE_SWC_ResizeBuffers", (void*)addon_on_resize},
    {L"D3D9_POST_DXGI_CreateSwapChain", (void*)addon_load},
};

struct addon_enable_call {
    u32 event;
    u32 value;
};
static const addon_enable_call addon_enable_calls[] = {{213, 1}, {218, 1}, {256, 2}};

u32 gw2addon_load(addon_api* api)
{
    // Stored before the null check, so a null table also makes a later gw2addon_unload return at
    // once.
    addon_api_table = api;
    if (!api)
        return 0;
    if (api->id_of && api->function_of) {
        // Enabling is optional: when the lookup gives null, the callbacks are still registered
        // below.
        auto enable = (addon_enable_event_fn)api->function_of(api->id_of(ADDON_ENABLE_EVENT_NAME));
        if (enable)
            for (const addon_enable_call& call : addon_enable_calls)
                enable(call.event, call.value);
    }
    for (const addon_event& event : addon_events) {
        // A missing entry ends the loop on its first pass, so either all three events are tried or
        // none.
        if (!api->id_of || !api->event_number || !api->event_register)
            break;
        u64 subscriber = api->id_of(L"" ADDON_NAME);
        u32 number = api->event_number(api->id_of(event.name));
        api->event_register(number, subscriber, event.callback, 0);
    }
    return 0;
}

u32 gw2addon_unload()
{
    addon_api* api = addon_api_table;
    if (!api)
        return 0;
    for (const addon_event& event : addon_events) {
        if (!api->id_of || !api->event_number || !api->event_unregister)
            break;
        u64 subscriber = api->id_of(L"" ADDON_NAME);
        // Looked up again by name, since load keeps nothing but the table.
        u32 number = api->event_number(api->id_of(event.name));
        api->event_unregister(number, subscriber);
    }
    return 0;
}
