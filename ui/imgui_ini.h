// kelvra_imgui.ini, read by the system itself before ImGui sees it.
//
// ImGui's own readers trust the file: a table section "[Table][0x...,N]"
// with a column count of 2147483647 makes it allocate a chunk whose size
// overflows, a column's display or sort order past the column count indexes
// and shifts out of range. The file is the user's (or an old version's, or
// a damaged disk's), so it is read here, every section checked against what
// ImGui 1.86 writes, and only sections that hold nothing but such lines,
// rewritten in ImGui's own form, are handed to ImGui from memory. ImGui
// still writes the file itself (io.IniFilename) the way it always did.
#pragma once

#include "runtime/types.h"

struct ImGuiTextBuffer;

// Files larger than this are not loaded (one of a few kilobytes is usual):
// the whole file is held in memory, and every table section of it would
// become an allocation of ImGui's.
#define IMGUI_INI_MAX_BYTES (1024u * 1024u)
// ImGui's limit on a table's columns (IMGUI_TABLE_MAX_COLUMNS).
#define IMGUI_INI_MAX_COLUMNS 64

// Appends to out the sections of the ini text (length bytes, not
// terminated; NUL bytes are text) that ImGui's readers take safely:
// "[Window][name]" sections whose lines are Pos=x,y and Size=w,h with
// 16-bit values and Collapsed=0 or 1; "[Table][0xID,N]" sections with N
// from 1 to 64 whose lines are RefScale=f (1 <= f <= 1000) and
// "Column c" (c < N) lines of UserID=, Width=, Weight=, Visible=0|1,
// Order=o (o < N) and Sort=s then v or ^ (s < N), widths and weights
// finite and at most 1e6 in size. A section with any other line, an
// unknown or malformed header, and a line before the first header are left
// out whole. Blank lines and ";" comments are dropped. Returns the number
// of sections (and stray lines) left out.
u32 imgui_ini_filter(const char* text, u64 length, ImGuiTextBuffer* out);

// Reads the file at path, filters it and loads the result into the current
// ImGui context, which must exist and not have drawn a frame yet. Always
// marks ImGui's settings as loaded, so that its first frame never reads the
// file itself, also when the file is missing, unreadable or too large (then
// nothing is loaded). Writes a debug-log warning when the file is too large
// or sections were left out.
void imgui_ini_load(const wchar_t* path);
