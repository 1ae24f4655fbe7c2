// Facts read from PE files on disk: where the entry point's section lies in
// the file (start-up compares it with the game's code in memory) and the
// version number the version check compares.
#pragma once

#include "runtime/types.h"

// Maps the file read-only and finds the first section whose virtual range
// holds the entry point. Returns 1 with *bytes at that section's raw data in
// the mapped view and *size = its VirtualSize, cut to what the file holds
// from there on; the view stays mapped for the life of the process. Returns
// 0 (outputs unchanged, nothing left mapped) when the file cannot be mapped,
// is not a PE image, any header or table lies outside the file, no section
// holds the entry point, or the section's raw data starts at or past the end
// of the file.
u32 pe_entry_section(const wchar_t* path, const u8** bytes, u32* size);

// (product major × 10000 + file minor) × 10000 + file build (the third part of
// the file version), from the file's fixed version information: 1.2024.627.x
// with product major 1 gives 120240627. Returns 0 when the file has none.
u32 file_version_number(const wchar_t* path);

// Whether the PE file on disk exports name, read from its export directory
// without loading it (nothing of the file runs). Every offset is checked
// against the file. False sets the last error: the open's or mapping's own
// code, ERROR_BAD_EXE_FORMAT (193) when the file is no parsable PE image,
// ERROR_PROC_NOT_FOUND (127) when it is one without that export.
bool pe_find_export(const wchar_t* path, const char* name);
