// The UI string table: every text the user interface shows is an entry of
// g_core.lang_table, indexed by a string id. The built-in English texts
// (runtime/lang_texts.cpp) are stored first; the optional language file
// kelvra_lang.ini in the add-on folder then overrides entries, and may name
// the address of a newer translation, which is downloaded, written over the
// language file and applied.
//
// Readers take an entry without a lock: every change is one pointer store of
// a finished text, so a reader sees the old or the new text, never a part.
// Texts from the language file are never freed (a reader may still hold the
// previous one).
#pragma once

#include "runtime/core.h"
#include "runtime/types.h"

struct http_result;

#define LANG_FILE_NAME L"kelvra_lang.ini"
#define LANG_SECTION L"lang"
// The language file's path as the profile functions get it.
#define LANG_PATH_CHARS 260
// All key names of the section at once.
#define LANG_KEYS_CHARS 16384
// One text: at most 383 characters, as the message log's lines.
#define LANG_VALUE_CHARS 384
// The "url" value; the address text handed to the download thread.
#define LANG_URL_CHARS 16384
// In the file "^" stands for a line break, since a profile value is one line.
#define LANG_LINE_BREAK_MARK '^'
// The temporary file a download is written to first, in the add-on folder.
#define LANG_TEMP_PREFIX L"kln"

// String ids that start-up hands to other modules by number.
#define LANG_ID_FIRST 101            // ids below have no text
#define LANG_ID_LOG_LOCAL 802        // log window tab of channel 0
#define LANG_ID_LOG_AREA_SELF 803    // channel 1
#define LANG_ID_LOG_AREA 804         // channel 2
#define LANG_ID_LOG_STATUS 805       // channel 3
#define LANG_ID_LOG_EXTENSION 884    // channel 4
#define LANG_ID_WVW 920              // name of the WvW named-id record
#define LANG_ID_LOG_ERRORS 1041      // channel 9, named when the first error arrives

// One built-in text.
struct lang_builtin {
    u16 id;
    const char* text;
};

// The built-in English texts, sorted by id, one per id that has a text.
extern const lang_builtin lang_builtin_texts[];
extern const u32 lang_builtin_count;

// Makes sure g_core.lang_table exists: start-up allocates it with the other
// core blocks; a program (or test) that runs without start-up gets a zeroed
// table of LANG_TABLE_SIZE entries here. Returns the table; never null.
const char** lang_table_ensure();

// Stores the pointers of the built-in texts into the table (allocating it
// when needed). Ids without a built-in text keep their entry.
void lang_defaults();

// No text of the table is ever a format: some were written as one ("90%%"),
// so every "%%" of a text, built-in or from the file, is stored as one "%".
// Unescapes in place; returns the new length.
u32 lang_text_unescape(char* text);

// Called on the loading thread each time lang_load has applied texts (at
// start-up and after a downloaded translation): start-up points it at what
// keeps copies of texts out of the table, so that a translation reaches
// them too. Null: nothing is called.
extern void (*lang_applied)(core* c);

// Applies kelvra_lang.ini of g_core.addon_folder: every key that is a whole
// decimal number from 1 to LANG_TABLE_SIZE - 1 (lang_key_id) sets that
// entry to a copy of its text (UTF-8, "^" made a line break, "%%" made
// "%"); larger ids are reported in the debug log and skipped; other keys
// ("url", words, "12abc", an empty name) are no ids.
// Unless no_download is set, and only while check_version3_lang is on, a
// non-empty "url" starts lang_download_thread. Returns the number of texts
// applied; 0 for a missing file or without an add-on folder. lang_applied
// follows when any text was applied.
u32 lang_load(u32 no_download);

// The string id a key of the language file names: true only for a key of
// decimal digits alone whose value is not 0 ("12abc", "+12", "url" and the
// empty name are none). A value beyond 32 bits gives 0xFFFFFFFF,
// which is out of range like any id from LANG_TABLE_SIZE on.
bool lang_key_id(const wchar_t* key, u32* id);

// Thread procedure: downloads the address (a mem_alloc wide text, freed
// here) with lang_on_download as the callback. Returns the callback's count.
DWORD WINAPI lang_download_thread(void* address);

// The download's callback: reports a failure in the debug log and on the
// message log's errors channel, or, for a language file (lang_file_valid),
// writes it to a temporary file in the add-on folder and moves it over the
// language file (the old file stays on any failure, which is reported); a
// body in UTF-8 is stored as UTF-16LE with its mark, since the profile
// functions would read UTF-8 without a mark as ANSI;
// then applies the language file again without starting another download.
// Frees the body. Returns lang_load's count.
u32 lang_on_download(http_result* result);

// Whether a received body is a language file: it has a "[lang]" line in its
// encoding (ANSI or UTF-8, or UTF-16LE after the byte order mark).
bool lang_file_valid(const u8* body, u32 length);

// How many download threads lang_load has started in this process.
u32 lang_download_starts();
