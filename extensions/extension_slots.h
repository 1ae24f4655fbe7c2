// The extension slots: reservation, lookup by signature, the count of calls
// running in each slot's callbacks, and release.
//
// The slot table (g_core.extensions.extension_slots) holds only what the
// extensions may see. What the host keeps about a slot lies beside it in
// extension_slot_states: the path, copy limit and quiet flag of a pending
// load (so a reserved slot holds nothing but all ones and its index), and
// the in-flight count that keeps an extension's code mapped while one of its
// callbacks runs.
//
// Reservation, the signature claim of a load and the zeroing of a released
// slot run under loader_lock; the callback loops read the slots without any
// lock, and every call they make is bracketed by extension_call_enter and
// extension_call_leave.
#pragma once

#include "extensions/extension_table.h"
#include "runtime/types.h"

struct core;

// What the host keeps beside one slot. One cache line each, so the in-flight
// counts of neighbouring slots do not share a line.
struct alignas(64) extension_slot_state {
    wchar_t* path;          // reserved: the DLL's full path (mem_alloc) until its load takes it
    u32 copy_limit;         // reserved: how much of the table the load may copy
    u32 quiet;              // reserved: the load writes no messages (addextension2)
    i32 in_flight;          // calls into the slot's callbacks running now
    u32 releasing;          // zeroed, its release not finished yet: not to be reserved
    HMODULE release_module; // what the release unloads, once no call is in flight
    u32 release_unload;
    u32 release_owed;       // the last call out finishes the release
    const char* release_name; // the host's copy of the name, for the error line of a release given up
};
extern extension_slot_state extension_slot_states[];

// The count the exports removeextension2 and listextension walk to, written
// together with extension_slot_count.
extern u32 exported_slot_count;

// The first free slot (first field 0, no release in progress) of the first
// EXTENSION_SLOTS_USED, marked reserved: all ones, its index in the
// imgui_version field. Raises the slot count to its index + 1. Null when
// every slot is taken or the table does not exist.
extension_slot* core_reserve_extension_slot(core* c);
// The slot's index in the table.
u32 extension_slot_index(core* c, const extension_slot* slot);
// Looks for the first slot below the count whose signature is the one
// given (signature 0 never matches). Minimum 0: the address of that slot's
// extension_init_values entry; otherwise that entry's value, or 0 when the
// slot's extension_init_sizes entry is below the minimum. 0 when none.
u64 core_find_extension(core* c, u32 signature, u32 minimum);
// Claims the signature for the slot when no slot below the count has it:
// with both, under loader_lock, so two copies of one extension loading at
// the same moment cannot both pass. Stores the init function's two values
// at the slot's index. Returns 0 when the signature is taken.
u32 extension_signature_claim(core* c, extension_slot* slot, u32 signature, u64 init_value, u32 init_size);

// How long a release waits for the calls into the slot to return: a
// callback that never returns must not hang removeextension2 or the game's
// exit on the window thread.
#define EXTENSION_RELEASE_WAIT_MS 5000

// Releases an extension: zeroes the slot (when one is given) under
// loader_lock, then, once no call into the slot's callbacks is in flight,
// calls the extension's release function (get_release_addr) and, with
// unload set, unloads the module. On a thread that runs outside every
// extension callback the call waits for that moment (outside the lock), at
// most EXTENSION_RELEASE_WAIT_MS: then it writes an error line and returns,
// the module stays loaded for good (whatever the unload flag), and the last
// call out of the slot calls the release function when it returns. On
// a thread inside a callback (an extension removing itself, or another,
// from its own callback) it cannot wait: the release is left to the last
// call out of the slot, which finishes it once that callback has returned.
// Until then the slot cannot be reserved again. A null module only frees
// the slot.
void extension_release(extension_slot* slot, HMODULE module, u32 unload);
// The game exit's part of one slot: a loaded extension's release function,
// its DLL left loaded and the slot zeroed. Nothing for a free slot, or one
// still loading (its load finishes it).
void extension_release_at_exit(u32 slot);
// removeextension2: the first slot of the table below exported_slot_count
// that is loaded with the signature is released and unloaded; its search
// and the zeroing are one hold of loader_lock, so of two threads removing
// one extension only one finds it. Returns the module, or null when none.
HMODULE extension_release_signature(extension_slot* slots, u32 signature);

// Brackets one call into a slot's callback. enter reads the callback at
// offset (an extension_slot field) after counting the call: null (the call
// already left again) when the field is empty or the slot is being
// released, so that no call starts once the release has zeroed the slot.
void* extension_call_enter(u32 index, size_t offset);
void extension_call_leave(u32 index);
// Calls into extension callbacks running on this thread now.
u32 extension_call_depth();
