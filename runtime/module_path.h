// The file path of a loaded module, never cut short.
#pragma once

#include "runtime/types.h"

// The buffer the path is first read into, and the longest path the system
// can hand out (in characters, with the terminator).
#define MODULE_PATH_FIRST_CHARS 384
#define MODULE_PATH_LONGEST_CHARS 32768

// The full path of the module's file (null: the process's executable) as a
// new text (mem_alloc; the caller frees it). GetModuleFileNameW cuts a path
// that does not fit its buffer and, on older systems, says so only by
// filling it; a path that fills the first buffer is read again into one of
// MODULE_PATH_LONGEST_CHARS. Returns null when the module has no file name.
wchar_t* module_path_get(HMODULE module);

// The position just after the last backslash of a path (the path itself
// when it has none).
const wchar_t* path_file_part(const wchar_t* path);
