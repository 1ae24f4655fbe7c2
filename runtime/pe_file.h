// Facts read from PE files on disk: where the entry point's section lies in
// the file (start-up compares it with the game's code in memory), whether a
// file is a 64-bit image and which functions it exports (the extension
// loader looks before it loads, so no foreign DllMain runs for a file that
// is no extension), and the version number the version check compares.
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

// A whole file mapped read-only, for the readers below.
struct pe_file_view {
    const u8* bytes;
    u64 size;
};
// Maps the open file (read access) as it is now. Returns 0 with the last
// error set, and the view empty, when it is empty or cannot be mapped; the
// handle stays the caller's either way.
u32 pe_file_map(HANDLE file, pe_file_view* view);
// Unmaps a view of pe_file_map; an empty view does nothing.
void pe_file_unmap(pe_file_view* view);

// 1 when the bytes are a 64-bit x64 image: DOS and NT headers inside the
// file, machine AMD64 and a PE32+ optional header. 0 for anything else.
u32 pe_is_x64_image(const u8* bytes, u64 size);
// 1 when an x64 image's export directory names the function `name` (with an
// ordinal inside the function table and a non-zero address, so the loader
// would resolve it). 0 when it does not, when the file is no x64 image, has
// no export directory, or any table, name or index lies outside the file or
// its section: every offset is checked before it is read.
u32 pe_find_export(const u8* bytes, u64 size, const char* name);

// What the system loader reads of an image before any of its code runs,
// checked against the file: the layout it maps (headers inside the file
// and the image, a section alignment that is a power of two, sections in
// order after the headers and inside the image, the entry point inside
// it), the base relocations it applies when the image cannot sit at its
// preferred base (blocks inside the directory, of a size that holds their
// header, fix-ups of a known kind inside the image, none overlapping
// another: "relocations overlap"), the import directory
// (every descriptor up to the last, the module name, the name and address
// tables and each imported name), the delay-import directory (its
// descriptors, module names and name tables), the TLS directory (its
// template range, its index slot and its callback list, each callback
// inside the image), the load configuration (inside the file as far as
// either of its sizes says, up to PE_LOAD_CONFIG_MAX_BYTES, and the fields
// the loader writes inside the image), the bound imports (descriptors,
// references and names) and the range of the exception table, which
// unwinding reads when a fault passes through the image. Every range must
// lie inside the headers or the part of one section's raw data the loader
// maps (up to its virtual size rounded up to the section alignment), the
// index slot inside the image. Names longer than 4096 bytes and more than 2^18 table entries
// in all count as damage too. Returns null when all of it fits (or a
// directory is absent), else a short text naming the first part that does
// not ("import directory outside the file", ...); "no x64 image" for bytes
// that are none. The loader reads these without checks: under Wine a table
// outside the image ends the whole process, and headers that reach into the
// first section hang the load.
const char* pe_loader_tables_check(const u8* bytes, u64 size);
// More base relocations than this are damage to pe_loader_tables_check
// ("relocations too many"); an extension has some ten thousand, the largest
// system images about a million.
#define PE_FIXUPS_MAX (1u << 21)

// pe_find_export on the file at path, which is opened sharing every kind of
// access (a running game may hold it loaded). False sets the last error: the
// open's or mapping's own code, ERROR_BAD_EXE_FORMAT (193) when the file is
// no x64 image, ERROR_PROC_NOT_FOUND (127) when it is one without that
// export (or with an entry the loader could not resolve).
bool pe_file_find_export(const wchar_t* path, const char* name);
