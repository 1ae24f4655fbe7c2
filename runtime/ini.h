// Ini file access for the settings file: section, key and file names are
// UTF-16. The file is read whole into memory (runtime/ini_doc.h) and
// written whole through a temporary file that replaces it only once
// complete (file_replace), so that a full disk or a killed process leaves
// the old file or the new one, never a part. A file that exists but was not
// read as text (held by another program, NUL characters, too large) is
// never written: its values read as the defaults.
//
// Each call reads the file for itself, unless the file is held: between
// ini_hold and ini_release every call on that file works on one copy in
// memory, read once, and ini_release writes it once when it changed. A
// null file reads as empty and takes no write.
//
// Lock: one lock guards the held files (LOCK_INI in runtime/lock_order.h).
// A caller may hold only locks ranked before it around these calls; while it
// is held nothing else is taken but the heap's (no log line, no callback).
#pragma once

#include "runtime/types.h"

// What became of the changes when a file was written.
enum ini_write_result : u32 {
    INI_WRITE_DONE,     // written whole, or nothing had changed
    INI_WRITE_REFUSED,  // the file was not read as text (ini_read_status): left as it was
    INI_WRITE_FAILED,   // the temporary file could not be made, written or moved over the file: it is as it
                        // was, and the system's error code comes with it
};

// Reads the file and holds it for the calls on it until the matching
// ini_release. Holds of the same file nest (from any thread): the last
// release writes. Returns the ini_read_status of the file (when already
// held: of that reading); *code gets the system's error code of a failed
// open or read, *encoding (when not null) the ini_encoding it was read in.
// A few files at once are held; past that the calls each read the file
// again, which changes nothing but the speed.
u32 ini_hold(const wchar_t* file, u32* code, u32* encoding);
// Ends one hold. The last one writes the held copy whole when it changed.
// Returns the ini_write_result (INI_WRITE_DONE from a hold that is not the
// last, unless the file was refused) and puts the system's error code in
// *code (0 when done).
u32 ini_release(const wchar_t* file, u32* code);
// Takes the held copy as changed, so that the next release writes it even
// when no value changed (to rewrite a file in the encoding the system
// writes). Nothing when the file is not held.
void ini_rewrite(const wchar_t* file);

// How many times a file was read whole, by any call, since the process
// started: how a caller sees that its calls shared one reading.
u32 ini_file_reads();

// Removes what writes of files in the file's folder left when their
// process was killed in the middle (their temporary files, once a minute
// old). Returns how many.
u32 ini_leftovers_remove(const wchar_t* file);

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
// The value into out as GetPrivateProfileStringW puts it: at most chars - 1
// characters and a terminator (chars > 0), the fallback when the key is
// missing. Returns the characters put.
u32 ini_read_wide(const wchar_t* section, const wchar_t* key, const wchar_t* fallback, wchar_t* out, u32 chars,
                  const wchar_t* file);
// Every section name in file order (the first of equal names), each ended
// by a NUL and the list by a second, as GetPrivateProfileStringW lists them
// with no section, however many: a new block (mem_alloc; the caller frees
// it). *length gets the characters before the last NUL.
wchar_t* ini_read_section_names(const wchar_t* file, u32* length);

// The writes return TRUE when the value is in the file (or in the held
// copy, which its release writes), FALSE when it could not be put there.
// Writes the value as "%lld".
BOOL ini_write_int(const wchar_t* section, const wchar_t* key, u64 value, const wchar_t* file);
// Writes an 8-bit text widened byte by byte (the texts written this way are
// ASCII: base64 and window ids).
BOOL ini_write_string(const wchar_t* section, const wchar_t* key, const char* text, const wchar_t* file);
// Writes a UTF-16 text.
BOOL ini_write_wide(const wchar_t* section, const wchar_t* key, const wchar_t* text, const wchar_t* file);
// Removes the section (every section of that name) with its keys.
BOOL ini_delete_section(const wchar_t* section, const wchar_t* file);
