// Private-profile (ini) access for the settings and language files. Section,
// key and file names are UTF-16.
#pragma once

#include "runtime/types.h"

// Reads a 64-bit integer with base detection (decimal, "0x" hexadecimal,
// leading-0 octal) and returns its low 32 bits; a text that is no number
// gives 0, a missing key the default.
u32 ini_read_int(const wchar_t* section, const wchar_t* key, i64 fallback, const wchar_t* file);
// The same number whole, for a reader that keeps it within limits of its
// own: a text beyond 64 bits gives the nearest 64-bit value.
i64 ini_read_i64(const wchar_t* section, const wchar_t* key, i64 fallback, const wchar_t* file);
// The value as a new UTF-8 text (mem_alloc; the caller frees it), at most
// 4095 characters read.
char* ini_read_string(const wchar_t* section, const wchar_t* key, const wchar_t* fallback,
                      const wchar_t* file);
// Writes the value as "%lld". Returns WritePrivateProfileStringW's result.
BOOL ini_write_int(const wchar_t* section, const wchar_t* key, u64 value, const wchar_t* file);
// Writes an 8-bit text widened byte by byte (the texts written this way are
// ASCII: base64 and window ids).
void ini_write_string(const wchar_t* section, const wchar_t* key, const char* text,
                      const wchar_t* file);
BOOL ini_delete_section(const wchar_t* section, const wchar_t* file);
