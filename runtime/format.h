// Shared text helpers: the number, byte-size and duration texts every window
// uses, the local-time text of the logs, and in-place operations on UTF-8 and
// UTF-16 texts. All write into buffers the caller provides, bounded by the
// size given, and return the length written (snprintf's rules: the length
// the full text would have, the buffer always NUL-terminated when size > 0).
#pragma once

#include "runtime/types.h"

// Compact number text: "0"/"-" for zero, k/M/B suffixes from 10000 up.
// A negative precision asks for one significant digit below 1.
u32 fmt_number(f32 value, char* buffer, u32 size, u32 dash, i32 precision);
// "%dMB", "%dkB" or "%dB"; below 1 byte "0B" (or "-" with the dash flag).
u32 fmt_bytes(f32 bytes, char* buffer, u32 size, u32 dash);
// 1d02h03m04.05s, 3m04.05s, 4.05s; short mode: the first field only (1d, 2h,
// 3m or 4s); no_hundredths: 3m04s.
u32 fmt_duration(f32 seconds, char* buffer, u32 size, u32 dash, u32 short_form,
                 u32 no_hundredths);
// The local time by a strftime format, with ".%03d" milliseconds appended
// when asked and there is room.
u32 time_format(char* buffer, u32 size, const char* format, u32 milliseconds);

// Euclidean distance of two points of three floats.
f32 vec3_distance(const f32* a, const f32* b);

// The short label of an agent in narrow columns: the first characters of
// each word of a several-word name, or the start of a one-word name, until
// the width is reached (a one-byte character counts 1, a longer one 2); a
// null name gives the id. out_size bounds the output.
void text_abbreviate(char* out, u32 out_size, const char* name, u32 id, i32 width);
// The text has at least n bytes; n = 0 is always true.
bool text_len_at_least(const char* text, u32 n);
// Byte length of the next word for wrapping mark-up text: 1 for a leading
// space; else up to a newline, the end, a colour tag or a closing tag, or up
// to and including the next space.
u32 markup_word_len(const char* text);
void text_replace_char(char* text, char from, char to);
void text_remove_char(char* text, char c);
// Removes < > : " / \ | ? * in place.
void text_strip_path_chars(char* text);
void text_strip_path_chars_w(wchar_t* text);
// Lower-cases one-byte characters (and bytes that start no valid sequence);
// multi-byte sequences stay. Returns the byte length.
u32 text_lower_utf8(char* text);
// Byte length (1 to 4) of the character at the position; anything that is
// not a valid sequence counts 1.
u32 utf8_seq_len(const char* at);
// Byte length of the first n characters, stopping at the end of the text.
u32 utf8_prefix_bytes(const char* text, u32 n);

// The two conversions between UTF-8 and the wide texts of the file and
// profile functions allocate their result instead (mem_alloc; the caller
// frees it). A text that does not convert gives an empty one; null gives null.
wchar_t* utf8_to_wide(const char* text);
char* wide_to_utf8(const wchar_t* text);
