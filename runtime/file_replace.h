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

// Writes the bytes to a temporary file in folder (its name starts with
// prefix, at most three characters) and moves it over path. Any failure
// leaves path as it was and no temporary file behind; it returns the step
// and puts the system's error code in *code (0 when done).
u32 file_replace(const wchar_t* path, const wchar_t* folder, const wchar_t* prefix, const void* data, u32 length,
                 u32* code);
