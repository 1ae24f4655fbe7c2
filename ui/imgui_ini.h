// kelvra_imgui.ini, read by the system itself before ImGui sees it.
//
// ImGui's own readers trust the file: a table section "[Table][0x...,N]"
// with a column count of 2147483647 makes it allocate a chunk whose size
// overflows, a column's display or sort order past the column count indexes
// and shifts out of range. The file is the user's (or an old version's, or
// a damaged disk's, or another program's), so it is read here, every section
// checked against what ImGui 1.86 writes, and only sections that hold
// nothing but such lines, rewritten in ImGui's own form, are handed to ImGui
// from memory. ImGui still writes the file itself (io.IniFilename) the way
// it always did.
//
// ImGui also keeps every section it is handed for the whole session and
// writes all of them back at each save: on the render thread 5 s after a
// window moved, and at game exit. It looks each section up in a list walked
// from its start, so many sections make the load quadratic; it saves a table
// with every column of its header whatever lines the file had, each table
// into a buffer reallocated for it, so 3,000 short table sections come back
// as 3.7 MB (more than this reader takes) and 26,214 of them never finish
// saving. So only a bounded number of sections is handed on, few enough that
// what ImGui saves from them loads here again: the overlay's own windows
// first, then other windows (extensions draw in the same context) and
// tables, each time the last sections of the file first, since ImGui appends
// the windows and tables new to a session at its end.
#pragma once

#include "runtime/types.h"

struct ImGuiTextBuffer;
struct panel_registry;

// Files larger than this are not loaded (one of a few kilobytes is usual):
// the whole file is held in memory.
#define IMGUI_INI_MAX_BYTES (1024u * 1024u)
// ImGui's limit on a table's columns (IMGUI_TABLE_MAX_COLUMNS).
#define IMGUI_INI_MAX_COLUMNS 64
// What is handed to ImGui is bounded by what its save costs on the render
// thread (bench/imgui_ini_bench.cpp): about 2 us a window and 1 us a table
// column under Wine, a few times that on a busy machine. The overlay has a
// dozen windows or so, an extension a few more.
// Window sections handed to ImGui (the overlay's own ones counted first),
// and the longest window name ImGui keeps of one (from its "###", or whole).
#define IMGUI_INI_MAX_WINDOWS 64
#define IMGUI_INI_MAX_NAME_BYTES 256
// Table sections handed to ImGui, and their columns together (ImGui writes
// every column of a table's header). The overlay's own tables are never
// saved (none can be resized, reordered, hidden or sorted by the player):
// these are the extensions'.
#define IMGUI_INI_MAX_TABLES 32
#define IMGUI_INI_MAX_TABLE_COLUMNS 256

// What the filter left out.
struct imgui_ini_left {
    u32 damaged; // sections with a line ImGui cannot take, and lines before the first section
    u32 windows; // well-formed window sections beyond the IMGUI_INI_MAX_WINDOWS kept
    u32 tables;  // well-formed table sections beyond the tables and columns kept
};

// Appends to out the sections of the ini text (length bytes, not
// terminated; NUL bytes are text) that ImGui's readers take safely:
// "[Window][name]" sections (a name without control characters, at most
// IMGUI_INI_MAX_NAME_BYTES from its "###") whose lines are Pos=x,y and
// Size=w,h with 16-bit values and Collapsed=0 or 1; "[Table][0xID,N]"
// sections with N from 1 to 64 whose lines are RefScale=f (1 <= f <= 1000)
// and "Column c" (c < N) lines of UserID=, Width=, Weight=, Visible=0|1,
// Order=o (o < N, or -1 for none, as ImGui writes a column it never had)
// and Sort=s then v or ^ (s < N), widths and weights finite and at most 1e6
// in size. A table's orders are kept only when every column line of it has
// one. A section with any other line, an unknown or malformed header, and a
// line before the first header are left out whole. Blank lines and ";"
// comments are dropped. Of the sections that pass, one that a later one
// names again (the same window id or table id) is dropped, as ImGui would
// read the later one over it; of the rest, at most IMGUI_INI_MAX_WINDOWS
// windows are kept, those whose ImGui id is one of the own_count ids in own
// first, and at most IMGUI_INI_MAX_TABLES tables of at most
// IMGUI_INI_MAX_TABLE_COLUMNS columns together, the last ones of the text
// first (a table whose columns do not fit is passed over). The kept ones
// keep their order. left gets the counts of what was left out (not of the
// sections read over).
void imgui_ini_filter(const char* text, u64 length, const u32* own, u32 own_count, ImGuiTextBuffer* out,
                      imgui_ini_left* left);

// Reads the file at path, filters it with the windows of the registry's
// panels and of every panel kind as the overlay's own, and loads the result
// into the current ImGui context, which must exist and not have drawn a
// frame yet. Always marks ImGui's settings as loaded, so that its first
// frame never reads the file itself, also when the file is missing,
// unreadable or too large (then nothing is loaded). Writes a debug-log
// warning for each kind of thing left out: the file when too large, damaged
// sections, sections beyond the bounds.
void imgui_ini_load(const wchar_t* path, panel_registry* panels);
