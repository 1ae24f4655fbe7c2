// The calls into an extension's load-time entry points (get_update_url,
// get_init_addr, its init function, get_release_addr and its release
// function) and the reads of what they hand back (addresses, the table,
// its texts), each inside the guard the game's own functions are called
// under (host/guard.h). A DLL whose entry point faults, returns an address
// that is no code, or hands back memory that cannot be read is refused
// with a reason; the game goes on. The callbacks of a loaded extension are
// called later without a guard: the table's callback fields are only
// checked to point at code before the extension is taken.
#pragma once

#include "extensions/extension_table.h"
#include "runtime/types.h"

struct core;

// Why an entry point or what it handed back was refused, as the warning
// line gives it ("init faulted (exception C0000005 at 0x...)"); empty when
// nothing was refused.
#define EXTENSION_WHY_BYTES 192
struct extension_why {
    char text[EXTENSION_WHY_BYTES];
    u32 faulted; // a call faulted: the extension's state is unknown
};

// Texts an extension hands over (its name, build text and decline reason)
// are copied up to this many bytes with the terminator; a longer one is cut
// at a character boundary.
#define EXTENSION_TEXT_BYTES 512
// An update address longer than this many characters is not fetched.
#define EXTENSION_ADDRESS_CHARS 2048

// Calls the extension's function at target, named what in the reason, with
// count (at most 8) integer arguments inside the guard. Returns 1 with its
// result; 0 with why filled, without a call, when target is no code ("what
// is no code (0x...)"), or when the call faulted ("what faulted (exception
// X at 0x...)"; the common filter has logged the fault too).
u32 extension_entry_call(const char* what, const void* target, const u64* args, u32 count, u64* result,
                         extension_why* why);

// A new host copy (mem_alloc, the caller frees it) of the extension's UTF-8
// text, cut at EXTENSION_TEXT_BYTES; an empty one for null. Null with why
// ("unreadable what (0x...)") when the text cannot be read up to its end or
// the cut.
char* extension_text_copy(const char* what, const char* text, extension_why* why);

// Cuts a UTF-8 text in place to fewer than room bytes, at a character
// boundary. Returns its length.
u32 extension_text_cut(char* text, u32 room);

// Reads the start of the table an init function returned (size, signature
// and ImGui version) into *copy, and then, unless the signature is 0, as
// much of the table as the host copies: the smaller of its size and limit,
// cut to whole 8-byte fields. The rest of copy is zeroed, so a field the
// size does not wholly cover is null; its start stays as read first.
// Returns 1; 0 with why when any of it cannot be read.
u32 extension_table_read(const extension_exports* table, u32 limit, extension_slot* copy, extension_why* why);

// Whether each callback field of the copied table that the host would call
// is null or points at code; 0 with why ("callback at offset N is no code
// (0x...)") for the first that does not.
u32 extension_table_callbacks_sound(const extension_slot* copy, extension_why* why);

// GetProcAddress of the export, called with (build string, ImGui context,
// swap chain, own module, malloc, free, 11) under the guard; returns what it
// returns. 0 when the export is absent (why, when given, stays empty) and
// when it is no code or faulted (why says which).
void* core_call_extension_init(core* c, HMODULE module, const char* name, extension_why* why);

// The extension's release: get_release_addr with the host's arguments, then
// the function it returns, both guarded. A fault, or an answer that is no
// code, writes a warning line naming the module. Nothing for a null module
// or one without the export. Returns 1 when either call faulted: what the
// extension started may still run its code, so it must stay mapped.
u32 extension_call_release(core* c, HMODULE module);
