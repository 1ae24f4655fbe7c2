#include "runtime/core.h"

#include "runtime/memory.h"
#include "runtime/settings.h"
#include "runtime/worker_threads.h"

#include <shlobj.h>

#include <cstring>
#include <cwchar>

core g_core;
u32 min_timer_delay;

void core_construct(core* c)
{
    memset(c->settings.prof_t_colours, 0, sizeof c->settings.prof_t_colours);
    memset(c->settings.prof_b_colours, 0, sizeof c->settings.prof_b_colours);
    memset(c->settings.sq_t_colours, 0, sizeof c->settings.sq_t_colours);
    memset(c->settings.sq_b_colours, 0, sizeof c->settings.sq_b_colours);
    settings_model_defaults(&c->settings);
}

// Static construction of the global object; its destruction does nothing.
namespace {
struct core_static_construction {
    core_static_construction() { core_construct(&g_core); }
} construct_core;
}

core* core_get()
{
    return &g_core;
}

u32 core_pool_block_bytes(u32 cache_bytes)
{
    if (cache_bytes < 16384)
        return 16384;
    if (cache_bytes > 524288)
        return 524288;
    return cache_bytes;
}

static void CALLBACK core_wake(ULONG_PTR) {}

void core_stop(core* c)
{
    c->render.ui_hidden = 1;
    HANDLE* threads[] = {&c->threads.apc_thread, &c->threads.tick10_thread, &c->threads.tick100_thread};
    for (HANDLE* slot : threads) {
        HANDLE h = *slot;
        if (!h || h == HANDLE_NONE)
            continue;
        // Invalid first, closed after: a thread that reads the handle from
        // now on finds it invalid.
        __atomic_store_n(slot, HANDLE_NONE, __ATOMIC_SEQ_CST);
        if (slot == &c->threads.apc_thread) {
            // Wake the APC thread from its long sleep so it sees the invalid
            // handle now instead of minutes later; producers may still be
            // queueing their wakes to the handle, so it is closed after them.
            QueueUserAPC(core_wake, h, 0);
            apc_handle_close(h);
        } else {
            CloseHandle(h);
        }
    }
}

void core_documents_folder_make(core* c)
{
    if (!c->documents_folder)
        c->documents_folder = (wchar_t*)mem_alloc(CORE_PATH_CHARS * sizeof(wchar_t));
    wchar_t documents[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents)))
        documents[0] = 0;
    swprintf(c->documents_folder, CORE_PATH_CHARS, L"%ls\\Guild Wars 2\\addons\\kelvra", documents);
}
