// The check for a newer release of the system, the download of its DLL and
// the update window.
//
// Trust: the release's checksum comes from the same server as its DLL, over
// HTTPS with the platform's certificate checks (never relaxed). No signature
// is checked, since the project holds no signing key. What is guaranteed
// instead: the downloaded file is only written and hashed, never loaded or
// run, until the user presses the window's button; and the installed DLL is
// replaced whole or not at all (update/updater.cpp).
#pragma once

#include "runtime/http.h"
#include "runtime/update_endpoint.h"
#include "runtime/types.h"

struct core;
struct panel;

// The two requests below the endpoint (runtime/update_endpoint.h).
#define UPDATE_PATH_MD5 UPDATE_PATH_DLL ".md5sum"
// The checksum text: 32 hexadecimal digits, kept in a text of this size.
#define UPDATE_MD5_CHARS 32
#define UPDATE_TEXT_BYTES 384
// While the system is stopped, a check that found no newer release is
// repeated after this long.
#define UPDATE_RECHECK_MS 120000
// The update file: "<addon_folder>\<own file name without .dll>.dll_update".
#define UPDATE_FILE_SUFFIX L".dll_update"
#define UPDATE_EXPORT "c_closeandupdate"
#define VERCHECK_PANEL_ID "vercheck"

// The update window's state (16 bytes, made at creation: the download
// thread writes it).
#define VERCHECK_STATE_STARTED 0
#define VERCHECK_STATE_VERIFIED 1
#define VERCHECK_STATE_ERROR 8 // pointer to a UPDATE_TEXT_BYTES text, null before

// Test builds only: an endpoint used instead of the built-in one. Only an
// "https://" address is taken; anything else leaves the built-in one. Null
// in the product, where nothing sets it.
extern const wchar_t* update_endpoint_override;
// Test seams: the pause before a repeated check and the render thread's
// sleep after starting the updater (both UPDATE_RECHECK_MS).
extern u32 update_recheck_ms;
extern u32 update_press_sleep_ms;

// endpoint + path into out (chars characters). Returns false when it does
// not fit.
bool update_address(wchar_t* out, u32 chars, const char* path);

// Thread procedure of one version check (the parameter is passed on as the
// HTTP user value); the settings loader starts it when check_version3 is on.
DWORD WINAPI version_check_thread(void* parameter);
// What the check does with the checksum request's result: the versions into
// c->version, the update window when a newer release exists. Returns 0.
u32 core_on_version_info(core* c, http_result* result);

// Thread procedure of the download, started by the update window.
DWORD WINAPI update_download_thread(void* parameter);
// Writes and verifies the update file. Returns 0.
u32 core_on_update_download(core* c, http_result* result);

// The update file's path into out (chars characters); false when the own
// module path or the addon folder is missing or it does not fit.
bool update_file_path(wchar_t* out, u32 chars);

// Draw function of the "vercheck" panel (render thread).
void vercheck_draw(panel* p);
// What the window's button does: checks the update file (its export, its
// checksum against remote_md5 once more), then starts the system
// directory's rundll32.exe with the file's c_closeandupdate and the game's
// process id and command line, and sleeps while that process ends the game.
// A failure is stored as the window's error text. Returns whether the
// updater was started.
bool vercheck_update_press(panel* p);
