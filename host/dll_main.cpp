// The DLL entry routine: bookkeeping only, once per process.
#include "runtime/dll_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        dll_entry_attach(instance);
    return TRUE;
}
