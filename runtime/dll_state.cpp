#include "runtime/dll_state.h"
#include "runtime/debug_log.h"
#include "runtime/memory.h"
#include "runtime/time.h"

dll_state g_dll;

void dll_entry_attach(HMODULE module)
{
    if (g_dll.module_handle)
        return;
    g_dll.module_handle = module;
    g_dll.process_handle = GetCurrentProcess();
    cs_init(&g_dll.loader_lock, LOCK_LOADER);
    cs_init(&g_dll.heap_lock, LOCK_HEAP);

    LARGE_INTEGER freq;
    if (QueryPerformanceFrequency(&freq) && freq.QuadPart > 0) {
        g_dll.qpc_frequency = freq.QuadPart;
        g_dll.qpc_period = 1.0 / (f64)freq.QuadPart;
    }

    xorshift96_seed();

    K32GetModuleInformation(g_dll.process_handle, GetModuleHandleW(nullptr),
                            &g_dll.game_module_info, sizeof(MODULEINFO));
    K32GetModuleInformation(g_dll.process_handle, module, &g_dll.own_module_info,
                            sizeof(MODULEINFO));
    g_dll.process_heap = GetProcessHeap();
    if (g_dll.game_module_info.lpBaseOfDll) {
        g_dll.code_start = module_code_start(&g_dll.game_module_info);
        g_dll.code_size = (u64)g_dll.game_module_info.SizeOfImage - MODULE_HEADER_PAGE_BYTES;
    }
}
