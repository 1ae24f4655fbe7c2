// A fake game world inside the process: game objects laid out at the
// offsets the system reads, game functions in the game's calling convention
// behind g_core.hooks.game_addresses, and memory that faults. Used by the tests
// (fake_game.h adds their fixtures) and by the scenario driver. See
// README.md.
#pragma once

#include "host/game_addresses.h"
#include "runtime/types.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct skill_row;

// ---- scenario lifetime ----------------------------------------------------

// Starts a scenario: builds, once per process, the system objects that the
// guarded code writes to (message log, text queue), and clears every game
// address, the fault count, the current thread's silent flag, the captured
// hook values and the fake skill table. Under Wine it sets wine_version as
// core_init would, so fault traces are the short Wine line; a test of the
// symbol-based trace clears it.
void fake_game_begin();
// Ends it: frees every object made since fake_game_begin, empties the text
// queue, clears the game addresses and restores wine_version.
void fake_game_end();

// ---- game objects ---------------------------------------------------------

// A zero-filled game object of bytes bytes (16-byte aligned); freed at the
// end of the scenario.
u64 fake_object(u32 bytes);

template <typename T> void fake_put(u64 object, i64 offset, T value)
{
    memcpy((void*)(object + offset), &value, sizeof value);
}
template <typename T> T fake_take(u64 object, i64 offset)
{
    T value;
    memcpy(&value, (const void*)(object + offset), sizeof value);
    return value;
}

// A function table of bytes bytes for an object: zero-filled, its address
// stored in the object's first 8 bytes. Returns the table.
u64 fake_vtable(u64 object, u32 bytes);
// Puts a function into the table at a byte offset (a virtual slot).
void fake_slot(u64 table, u32 offset, const void* function);

// ---- memory that faults ---------------------------------------------------

// The first address of a PAGE_NOACCESS page; the page before it is readable
// and writable (and zero-filled at every fake_game_begin).
u64 fake_noaccess();
// An object whose field [offset, offset + width) begins in readable memory and
// ends in the no-access page (its first width/2 bytes readable); a field of
// one byte lies wholly in the no-access page. The bytes before the field are
// readable. All such objects share the readable page: one at a time.
u64 fake_object_straddling(u32 offset, u32 width);

// ---- game functions -------------------------------------------------------

// Sets a game address (a function, an offset or a slot offset).
void fake_address(u32 index, u64 value);
inline void fake_function(u32 index, const void* function)
{
    fake_address(index, (u64)function);
}

// What the recording functions saw and what they return.
struct fake_calls {
    u32 count;        // calls of fake_record, fake_record_f32 and fake_fault
    u64 args[4];      // the arguments of the last call
    u64 result;       // what fake_record returns
    f32 result_f32;   // what fake_record_f32 returns
};
extern fake_calls g_fake_calls;

// Game functions for any gateway (unused arguments are ignored in the
// platform's calling convention): record the call, then return the result.
u64 fake_record(u64 a, u64 b, u64 c, u64 d);
f32 fake_record_f32(u64 a, u64 b, u64 c, u64 d);
// Records the call, then reads the no-access page: an access violation
// inside game code.
u64 fake_fault(u64 a, u64 b, u64 c, u64 d);

// ---- the game's cast-timing function --------------------------------------

// The game's cast-timing function as the fake world plays it, installed with
// fake_function(GAME_ADDR_SKILL_TIMING, (const void*)fake_cast_timing): the
// first call (phase 0) fills the measuring record with end_a, end_b and value
// and the hook captures timing_first; the second (phase 1) captures
// timing_second, or faults when fault_second is set. Cleared at every
// fake_game_begin.
struct fake_timing {
    u64 timing_first, timing_second;
    f32 end_a, end_b;
    u32 value;
    u32 fault_second;
    u32 calls;
    u64 definitions[2];   // the definition each call was given
    u64 phases[2];
    u32 records_prepared; // first calls whose record held 0 with +infinity at +36 and +40
};
extern fake_timing g_fake_timing;
u64 fake_cast_timing(u64 record, u64 definition_holder, u64 phase);
// A cast-timing object with packed 9-byte entries (kind, ms).
u64 fake_timing_object(const std::vector<std::pair<u8, u16>>& entries);
// A skill definition of id whose flag word (+88) is 0x0301 and whose effect
// data (+96) has 0x2A at +114.
u64 fake_skill_definition(u32 id);

// ---- the clock ---------------------------------------------------------------

// The multimedia timer reads fake_clock_ms from fake_clock_start on, until the
// scenario ends.
extern u32 fake_clock_ms;
void fake_clock_start(u32 ms);

// ---- the system's state ---------------------------------------------------

// Effect-list owners are valid for the next checks checks, then invalid
// (FAKE_OWNER_ALWAYS: for the rest of the scenario). Without a call, no owner
// is valid until agent records exist.
#define FAKE_OWNER_ALWAYS 0xFFFFFFFFu
void fake_effect_owner_valid_for(u32 checks);

// A skill table of count zeroed rows (row i has id i), installed in
// g_combat until the end of the scenario.
skill_row* fake_skill_table(u32 count);

// The lines added to message-log channel 3 (status and ignored faults) since
// fake_game_begin (or the last fake_log_mark), oldest first.
std::vector<std::string> fake_status_lines();
// The same for any channel. A channel keeps its newest 4096 lines.
std::vector<std::string> fake_log_lines(u32 channel);
// Forgets the lines added so far: later calls list only newer ones.
void fake_log_mark();

// The Wine version when the tests run under Wine, else null.
const char* fake_wine_version();
