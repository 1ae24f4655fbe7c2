// Process-wide values the DLL entry routine records once, before anything
// else of the system runs. Written once, read without a lock, never freed.
#pragma once

#include "runtime/types.h"
#include <psapi.h>

struct dll_state {
    HMODULE module_handle;        // the DLL's own module; set marks the entry as done
    HANDLE process_handle;        // the current-process pseudo handle
    MODULEINFO own_module_info;   // the DLL's own image
    MODULEINFO game_module_info;  // the game executable (the process's main module)
    u64 code_start;               // game image base + 4096
    u64 code_size;                // game SizeOfImage - 4096
    CRITICAL_SECTION loader_lock; // one-time start, extension slots, scan count, traces
    CRITICAL_SECTION heap_lock;   // heap_stats only; always the innermost lock
    i64 qpc_frequency;            // 0 when the performance counter is unavailable
    f64 qpc_period;               // 1.0 / qpc_frequency, or 0.0
    HANDLE process_heap;          // every mem_alloc uses it
    u32 proxy_started;            // the one-time start has been done
    u32 proxy_mode;               // 11 D3D11 starter, 1 outside loader, 0 otherwise
    u32 proxy_dxgi_kind;          // 1 CreateDXGIFactory, 2 CreateDXGIFactory1, 0 otherwise
    u32 proxy_entry_id;           // the starting export's id; 0 when a loader started the system
    u64 chainload_active;         // a chainload DLL is a forwarding target
    u32 start_time;               // timeGetTime() when the system started
    HMODULE ntdll_module;         // the native layer, once its sleeps are looked up
};

extern dll_state g_dll;

// The entry routine's bookkeeping on process attach. Acts only the first time
// (while module_handle is unset); starts no thread, sets no hook, opens no
// file. Safe under the operating system's loader lock.
void dll_entry_attach(HMODULE module);
