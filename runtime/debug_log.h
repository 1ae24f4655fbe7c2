// The debug log file kelvra.log: one WriteFile per line, each line prefixed
// with the local date and time to the millisecond; error texts for system
// codes; and deferred lines, formatted now and written later.
//
// Lines go to g_core.log_file; while it is not open they are dropped. Any
// thread writes, one line at a time; the handle is read and closed under the
// log's lock.
#pragma once

#include "runtime/types.h"
#include <psapi.h>

#define PRINTF_LIKE(f, a) __attribute__((format(gnu_printf, f, a)))

// Formats into a block of exactly the needed size and writes it as one
// prefixed line. Returns the text's length + 1.
u32 debug_log_printf(const char* format, ...) PRINTF_LIKE(1, 2);
// The same without the time prefix (crash report lines).
u32 debug_log_printf_raw(const char* format, ...) PRINTF_LIKE(1, 2);
// Writes one line: the prefix unless raw, the text, and a newline when the
// text does not end with one. A failed write is ignored.
void debug_log_write(const char* text, u32 raw);
// Writes length bytes as they are, with one write, when the log is open; no
// allocation (the crash report writes through it).
void debug_log_block_write(const char* block, u32 length);
// Opens the log file for lines at its end, shared with a second copy of the
// system in the process; append keeps what the file holds, otherwise it is
// emptied. INVALID_HANDLE_VALUE on failure.
HANDLE debug_log_open(const wchar_t* path, bool append);
// Closes the log (game exit, crash hand-off) once the lines being written
// are in it; later lines are dropped. False when it was not open.
bool debug_log_close();
// The call that puts one block into the open file: WriteFile. Tests replace
// it to hold a line at the moment it reaches the file.
typedef BOOL (*debug_log_file_write_fn)(HANDLE file, const void* data, u32 length);
extern debug_log_file_write_fn debug_log_file_write;
// Formats now; writes the line after max(min_timer_delay, delay_ms) from a
// timer, or, with delay 0, from the APC thread, or at once when no APC thread
// runs. Returns the text's length + 1.
u32 debug_log_printf_later(u32 delay_ms, const char* format, ...) PRINTF_LIKE(2, 3);
u32 debug_log_vprintf_later(u32 delay_ms, const char* format, va_list args);

// The system's message for a code, without line breaks or periods, or
// "formatmessage failed: %u". Valid until the next call of error_text or
// module_error_text on the same thread.
const char* error_text(u32 code);
// The same from the message table of an already loaded module, for example
// "winhttp.dll"; failure text "formatmessage (from %s) failed: %u".
const char* module_error_text(u32 code, const char* module_name);
// A module's code starts after its one page of headers.
#define MODULE_HEADER_PAGE_BYTES 4096
// A module's base address + MODULE_HEADER_PAGE_BYTES; 0 for null.
u64 module_code_start(const MODULEINFO* info);

// Hands a text (a mem_alloc block, now owned by the delivery) to deliver
// after max(min_timer_delay, delay_ms) on a timer thread; with delay 0 on the
// APC thread, or at once when no APC thread runs. The text is freed after
// delivery.
typedef void (*deferred_deliver_fn)(char* text, u32 arg);
void text_deliver_later(u32 delay_ms, char* text, deferred_deliver_fn deliver, u32 arg);

// Formats into a new counted block of exactly the needed size (the caller
// frees it with mem_free); *length gets the text's length when not null.
char* text_vformat(const char* format, va_list args, u32* length);
