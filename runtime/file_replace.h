// Replacing a file the user keeps (the language file, the settings file)
// without ever leaving it half written.
#pragma once

#include "runtime/types.h"

// The step of file_replace that failed.
enum file_replace_step : u32 {
    FILE_REPLACE_DONE,
    FILE_REPLACE_CREATE, // the temporary file could not be made, or not moved over the file
    FILE_REPLACE_WRITE,  // writing or flushing it failed
};

// A temporary file is named "<prefix><1 to 4 hex digits>.tmp", as
// GetTempFileNameW names them; of the prefix its first three characters
// count.
#define FILE_REPLACE_PREFIX_CHARS 3

// Writes the bytes to a temporary file in folder and moves it over path;
// a read-only file at path is not replaced (ERROR_ACCESS_DENIED, as the
// system answers). Any failure leaves path as it was and no temporary
// file behind; it
// returns the step and puts the system's error code in *code (0 when
// done). A process killed on the way leaves path as it was, or replaced
// whole, and perhaps the temporary file.
u32 file_replace(const wchar_t* path, const wchar_t* folder, const wchar_t* prefix, const void* data, u32 length,
                 u32* code);
// Removes the temporary files of that prefix in folder that were last
// written at least older_than_s seconds ago: what processes killed in the
// middle of file_replace left (younger ones may be another process's
// write under way). Returns how many were removed.
u32 file_replace_leftovers_remove(const wchar_t* folder, const wchar_t* prefix, u32 older_than_s);
