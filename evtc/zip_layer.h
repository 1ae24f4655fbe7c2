// The one-entry zip archives that hold the combat logs: five operations over
// minizip, deflate at the level given. Paths are UTF-8 and go through the
// wide-character file functions, so folders named after players and guilds
// with any characters work. Every operation accepts a missing archive and
// then does nothing (returning ZIP_LAYER_NO_ARCHIVE).
#pragma once

#include "runtime/types.h"

struct zip_archive;

#define ZIP_LAYER_OK 0
#define ZIP_LAYER_NO_ARCHIVE -1
#define ZIP_LAYER_IO_ERROR -2     // the source file could not be read
#define ZIP_LAYER_ZIP_ERROR -3    // minizip reported an error
#define ZIP_LAYER_TOO_LARGE -4    // a source file of 4 GiB or more
#define ZIP_LAYER_STATE_ERROR -5  // no entry open, or one already open

// Creates the archive (mode 'w' replaces an existing file). Null on failure.
zip_archive* zip_open(const char* path_utf8, int level, char mode);
int zip_entry_open(zip_archive* zip, const char* entry_name);
// Streams the whole file into the open entry.
int zip_entry_fwrite(zip_archive* zip, const char* path_utf8);
int zip_entry_close(zip_archive* zip);
// Writes the central directory and frees the archive, also after an error;
// the result tells whether the archive is complete.
int zip_close(zip_archive* zip);

// Test seam: the n-th of the five operations above from now on fails (1:
// the next one; 0 turns it off). zip_open then makes nothing and returns
// null; the others do their work as far as an archive's state needs it (a
// failing zip_close still writes and frees the archive) and return
// ZIP_LAYER_ZIP_ERROR. Calls refused for a missing archive or an entry in
// the wrong state do not count.
void zip_layer_fail_nth(u32 n);
