// Finding and loading extensions: the scan of the game's folders, one
// thread-pool work item per DLL found, the update an extension may fetch
// for itself before it starts, its init call and the checks of its table.
//
// A file is looked at before it is loaded: only a 64-bit image that
// exports get_init_addr, and whose tables the system loader reads lie
// where the loader will look (pe_loader_tables_check), is ever given to the
// loader, so the DllMain of a DLL that is no extension (the system itself
// as d3d11.dll, a graphics wrapper, anything else in the game folder) never
// runs, and a damaged one cannot end the game inside the loader. Its entry
// points are then called, and what they hand back read, under the guard
// (extension_entry.h).
#pragma once

#include "extensions/extension_table.h"
#include "runtime/types.h"

struct core;
struct http_result;

// Files this small are never loaded: the headers of a 64-bit image alone
// are larger.
#define EXTENSION_FILE_MIN_BYTES 256
// The Direct3D version and the build number extensions are given.
#define EXTENSION_D3D_VERSION 11
// Room for the paths a scan and an update form, in characters with the
// terminator: the system's path limit. A path that does not fit is
// skipped, never cut into another name.
#define EXTENSION_PATH_CHARS 260
// The UTF-8 copy of a path in the messages, in bytes.
#define EXTENSION_PATH_UTF8_BYTES 384

// The three folders: "bin64\" in the game folder, the game folder, then the
// system's own folder when it differs from both. Called once, when the
// game's own Present hook has been seen to fire.
void extension_scan_folders();
// The same from the given game executable path and own module path (the
// scan takes them from the process and core).
void extension_scan_folders_of(const wchar_t* game_executable, const wchar_t* own_module);
// Reserves a slot and queues one load per "*.dll" of the folder (UTF-16,
// ending in a backslash); returns without waiting for the loads.
void extension_scan_folder(const wchar_t* folder);
// A DLL that found no free slot: when it is an extension (it exports
// get_init_addr), the warning "skipped loading \"<path>\": no free slot" in
// the debug log, and on the errors channel unless quiet.
void extension_skip_no_slot(const wchar_t* path, u32 quiet);
// Loads queued by scans that have not finished yet.
u32 extension_loads_pending();

// Loads the DLL whose path, copy limit and quiet flag are kept beside the
// reserved slot, and returns the load result code (extension_table.h). On
// success the slot holds the table's copy and loaded is 1; on every failure
// the slot is free again and the DLL unloaded. The path is freed.
u32 extension_load(extension_slot* slot);

// The http_get callback of an extension's update (runs inside the load, on
// its thread); user is the load's update_fetch. Status 200 with a body:
// the module is unloaded, the body written to the DLL's path + ".tmp", and
// when that is an image exporting get_update_url it replaces the DLL
// (MoveFileExW, replacing, write-through: the old DLL stays when that
// fails); the DLL is loaded again either way and the handle (null when
// that fails) replaces the module; returns 1. Any other answer is reported
// and leaves the module; returns 0.
u32 extension_on_update_download(http_result* result);
// What the update callback works on.
struct update_fetch {
    HMODULE* module;
    const wchar_t* address;
    u32 reload_error;  // why the DLL did not load again (0 when it did)
};
