// The updater: run by the system directory's rundll32.exe from the verified
// update file, in a process of its own, because a DLL cannot overwrite
// itself while the game holds it. It finds the installed DLL among the
// game's modules (by parsing their files, loading none), stages a copy of
// itself beside it, ends the game, swaps the copy in with one rename, and
// starts the game again with its arguments. The installed DLL is replaced
// whole or not at all; every failure shows a message box.
#pragma once

#include "runtime/types.h"

// The argument's length limit, in characters.
#define UPDATER_ARGUMENT_CHARS 4096
// The rename is tried this many times, this long apart: the game may still
// hold its DLL for a moment after it ended.
#define UPDATER_REPLACE_TRIES 10
#define UPDATER_REPLACE_PAUSE_MS 500
// How long the updater waits for the ended game to be gone.
#define UPDATER_EXIT_WAIT_MS 60000
#define UPDATER_STAGED_SUFFIX L".new"

// The argument "\"<process id>,<command line>\"": the id, and the game's
// arguments (what follows the executable in the command line, quoted or
// ending at its first space; leading spaces dropped) into args (chars
// characters). False for anything else.
bool updater_parse(const wchar_t* argument, u32* process_id, wchar_t* args, u32 chars);

// Does the whole update for that argument; returns the restart's shell
// result, or 0 after a failure that left the game running or could not
// start it.
INT_PTR updater_run(const wchar_t* argument);

// The exports rundll32.exe runs (it prefers the wide one).
extern "C" void CALLBACK c_closeandupdateW(HWND window, HINSTANCE instance, LPWSTR argument, int show);
extern "C" void CALLBACK c_closeandupdate(HWND window, HINSTANCE instance, LPSTR argument, int show);
