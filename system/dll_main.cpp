// The DLL entry routine: bookkeeping only, once per process. It also hands
// the proxy exports of host/ the start-up above them, before any export can
// be called.
#include "host/proxy.h"
#include "runtime/dll_state.h"
#include "system/core_init.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH && !g_dll.module_handle) {
        dll_entry_attach(instance);
        proxy_links.core_init = core_init;
    }
    return TRUE;
}
