// One combat log's save job and the files it goes to.
//
// The model hands a finished log (the fight end, or the end of a whole-map
// recording) to evtc_save_log, which makes it a log_save_context and hands
// that to a save thread of its own, which owns it from then on. The log goes below the log folder:
//   <base>\kelvra.cbtlogs\<target> (<species>)\[<player>\][<guild>\]<time>.zevtc
#pragma once

#include "combat/combat_context.h"
#include "runtime/types.h"

#include <cstdio>

struct pool;
struct id_name_record;

#define LOG_PATH_CHARS 260     // the whole path stays below MAX_PATH
#define LOG_NAME_MAX_CHARS 64  // a name from the game is cut to this in a folder name
// The suffixes of the raw path: the archive while it is packed (the longest
// one a raw path gets) and the finished log.
#define LOG_ARCHIVE_SUFFIX L".tmp.zip"
#define LOG_ARCHIVE_SUFFIX_CHARS 8
#define LOG_SAVED_SUFFIX L".zevtc"

struct log_save_context {
    combat_context* combat;          // the context the log came from: skills, references, id limits
    i64 save_time;                   // unix seconds when the job was built; names the file
    pool* events;                    // 120-byte combat events, header events first; owned
    pool* rows;                      // evtc_agent rows; owned
    u32 target_state;
    u32 target_species;              // 2 for a whole-map recording
    u32 runon_species;
    id_name_record* target_record;   // names the target folder; not owned
    wchar_t* self_name;              // NAME_BUFFER_BYTES; owned
    wchar_t* guild_name;             // NAME_BUFFER_BYTES; owned
    wchar_t* path;                   // LOG_PATH_CHARS: the raw file, without extension; owned
    void* game_context;
    // Set by the first evtc_write past the header: the lists are then as the
    // file shows them, the events before the writer's own counted, and a
    // write at another place gives the same file.
    u32 lists_final;
    u32 fight_events;
};

// Cleans a name from the game for use as a folder name, in place: removes
// < > : " / \ | ? * and control characters, replaces a surrogate without
// its partner by U+FFFD, cuts it to LOG_NAME_MAX_CHARS (never inside a
// surrogate pair), drops trailing dots and blanks, and turns a reserved
// device name (CON, NUL, COM1 ...) into one that is not.
void log_name_clean(wchar_t* name);

// The folder of the log below the base folder (the set log folder, else the
// documents log folder) into folder (LOG_PATH_CHARS), ending in
// a backslash, with room left for the file name. When the whole path would
// not fit, the target, player and guild names are cut to share the room
// left; when even that does not fit, the target folder is the species
// alone, and then the player and guild folders are dropped too (*shortened
// tells). False when even the plain one does not fit. Public as a test
// seam: its bounds are tested with a guard after the buffer.
bool log_folder_compose(const log_save_context* context, wchar_t* folder, bool* shortened);

// Where a log may go, best first: its named folder below the base folder,
// then the base folder itself, and when the base is a folder the user set,
// the same two below the documents log folder.
#define LOG_FOLDER_CHOICES 4

// Builds the folder and file path, creates the folder chain, and creates the
// raw file; the path goes to the context (also when the open failed). A name
// already taken by a log of the same second gets "-1", "-2" ... appended.
// When the log's folder cannot be made or does not fit, the log goes into
// the base folder itself, and when that fails too and the base is a folder
// the user set, into the documents log folder the same way (each failure
// reported). Null when no place took the file (reported).
FILE* evtc_open_file(log_save_context* context);
// The same from place *place (below LOG_FOLDER_CHOICES) on, for a log that
// moves on after a failed write; *place is left at the place that took the
// file, or at LOG_FOLDER_CHOICES. Started past the first place with none
// left to try, it returns null without a report (the caller tells).
FILE* evtc_open_file_from(log_save_context* context, u32* place);
// Reports a failed open to the debug log and the errors channel.
void evtc_report_open_error(const wchar_t* path, u32 error);
