// Questions about processes and a checked stream write: the elevation of this
// process (the updater restarts the game "runas" when it is elevated), the
// top-level window of a process, and fwrite that logs a short write.
#pragma once

#include "runtime/types.h"

#include <cstdio>

// The elevation flag of the process's token: 1 when elevated. Returns 0 when
// the token cannot be opened or queried.
u32 process_is_elevated();

// fwrite of count elements of size bytes. Returns count when all were
// written; after a short write it writes "error: fwrite failed, error %d (%s)"
// with errno and its text to the debug log and returns 0.
size_t fwrite_checked(const void* buffer, size_t size, size_t count, FILE* stream);

// The first top-level window, in enumeration order and of any kind, that
// belongs to the process; null when it has none.
HWND find_process_window(u32 process_id);

// The full path of the system directory's rundll32.exe into out (chars
// characters): the helpers run that one by path, never one a search of the
// game folder or the current directory would find first. False when the
// system directory cannot be read or the path does not fit.
bool system_rundll32_path(wchar_t* out, u32 chars);
