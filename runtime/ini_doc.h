// An ini file held in memory as its text: read whole once, its sections and
// keys found through one hash, changed in memory and written whole again.
// What the system does not know (other sections and keys, comments, lines
// of no meaning) is written back as it was read; a changed key keeps its
// place and its spelling, a new key goes to the end of its section, a new
// section to the end of the file.
//
// Lines are read as the profile functions read them: a line break is CR,
// LF or both; a line whose first non-blank character is '[' and that holds
// a ']' starts a section named by what lies between the '[' and the last
// ']'; in a section, a line with '=' after a name is a key whose value is
// the rest, blanks around both cut; names compare without regard to case;
// the first of two equal sections or keys is the one found. Any other line
// (a comment, a line before the first section) means nothing.
#pragma once

#include "runtime/types.h"

// How the bytes of a file are taken as text.
enum ini_encoding : u32 {
    INI_ENCODING_EMPTY,        // no bytes at all
    INI_ENCODING_UTF16LE,      // after its byte order mark: how the file is written
    INI_ENCODING_UTF16LE_BARE, // without the mark, as some editors save it
    INI_ENCODING_UTF16BE,      // after its mark
    INI_ENCODING_UTF16BE_BARE,
    INI_ENCODING_UTF8,         // after its mark
    INI_ENCODING_UTF8_BARE,    // valid UTF-8 (plain ASCII among it)
    INI_ENCODING_ANSI,         // 8-bit text that is no UTF-8: the ANSI code page
    INI_ENCODING_NOT_TEXT,     // NUL characters, or not what its mark says
};

// A file whose text is more characters than INI_DOC_MAX_CHARS, or that
// holds more sections and keys than INI_DOC_MAX_RECORDS, is not read: no
// real settings file comes near either (a thousand windows make 30 KB), and
// the memory held stays bounded (a character is two bytes, a section or key
// a few dozen). The limit counts characters, not bytes, because the file is
// always written in UTF-16: an 8-bit file that is read grows to twice its
// bytes when saved, and must read again. A file of more bytes than
// INI_DOC_MAX_FILE_BYTES (the limit's characters in UTF-16 after the mark,
// and an odd byte) is not even read in.
#define INI_DOC_MAX_CHARS (32u << 20)
#define INI_DOC_MAX_FILE_BYTES (2u + 2u * INI_DOC_MAX_CHARS + 1u)
#define INI_DOC_MAX_RECORDS (2u << 20)

// What became of reading a file.
enum ini_read_status : u32 {
    INI_READ_TEXT,      // read; a missing or empty file is an empty text
    INI_READ_LOCKED,    // it exists but could not be opened or read (a system error code comes with it)
    INI_READ_NOT_TEXT,  // NUL characters, or not what its byte order mark says
    INI_READ_TOO_LARGE, // beyond INI_DOC_MAX_FILE_BYTES, INI_DOC_MAX_CHARS or INI_DOC_MAX_RECORDS
};

// Which encoding the bytes are in (bare UTF-16 is told by its many zero
// high bytes; an odd last byte is no character and is left out).
u32 ini_encoding_of(const u8* bytes, u32 length);

struct ini_doc;

// An empty document (a missing file).
ini_doc* ini_doc_empty();
// The bytes of a file as a document; *encoding gets how they were taken.
// Null when they are no text or too large, and *status says which
// (INI_READ_TEXT otherwise).
ini_doc* ini_doc_parse(const u8* bytes, u32 length, u32* encoding, u32* status);
void ini_doc_free(ini_doc* d);

// The value of the first such key in the first such section, with one pair
// of enclosing quotes removed; not terminated. Null when there is none. The
// pointer stays valid until the document changes.
const wchar_t* ini_doc_get(const ini_doc* d, const wchar_t* section, const wchar_t* key, u32* length);
// Sets a key's value (its first line break and what follows are left out),
// making the key and its section when they are missing.
void ini_doc_set(ini_doc* d, const wchar_t* section, const wchar_t* key, const wchar_t* value);
// Removes every section of that name with all its lines. Returns how many.
u32 ini_doc_remove_section(ini_doc* d, const wchar_t* section);
// Every section name in file order (the first of equal names, none empty),
// each ended by a NUL, into out; with out null only counted. Returns the
// characters put.
u32 ini_doc_section_names(const ini_doc* d, wchar_t* out);
// Whether the document was changed since it was read (or last taken as
// written).
bool ini_doc_changed(const ini_doc* d);
// Takes the document as changed (to write a file that other readers cannot
// read in its encoding, though no value changed) or, once written, as not.
void ini_doc_changed_set(ini_doc* d, bool changed);
// The file's bytes: UTF-16LE after its byte order mark, lines ended by CR LF
// where the document makes them. A new block (mem_alloc; the caller frees
// it). Null when the document grew past what is read (INI_DOC_MAX_CHARS or
// INI_DOC_MAX_RECORDS): such a file would not be read again.
u8* ini_doc_bytes(const ini_doc* d, u32* length);
