// The pattern table: 70 rows of byte patterns that find, in the game's image
// in memory, every game function the system calls, every code site it hooks,
// every field and virtual-slot offset it reads and one code patch. The rows
// themselves are host/pattern_rows.h; the scan is host/pattern_scan.cpp.
//
// game_attach searches every row over the game's code range
// (g_core.hooks.code_start, code_size), then runs each row's callback (the
// hook rows' stub builders, host/hook_stub.h, and the two walkers) and its
// applier (install a hook, fill a game address, patch). A row not found is
// counted in missing_patterns or missing_nonessential_patterns; its
// destination stays 0 and its site untouched.
#pragma once

#include "host/pattern_rows.h"
#include "runtime/types.h"

struct pattern_row;

typedef void (*pattern_callback)(pattern_row* row);
typedef void (*pattern_applier)(pattern_row* row, void* destination);

// One row. The filler sets the pattern, sizes and functions; the scan sets
// found, target and end; the callbacks and appliers use the rest.
struct pattern_row {
    u32 found;          // 1 once matched with no skips left
    u32 pattern_length; // bytes of pattern
    u32 size;           // hook: bytes replaced; copy: bytes copied; patch: bytes written
    i32 offset;         // from the first byte of a match to the target
    u32 skip;           // matches still to pass over; counted down by the scan
    u32 length2;        // bytes of pattern2; hook rows: the built stub's length
    u32 save_sse;       // hook rows: the stub saves xmm0 to xmm5 too
    u32 nonessential;   // a miss does not stop the system
    u64 target;         // match + offset, written at every match (skipped ones too)
    u64 end;            // target + size: where a hook stub jumps back to
    const u8* pattern;
    pattern_callback callback; // runs after the scan, found or not; may be null
    pattern_applier applier;   // runs after every callback; may be null
    void* destination;         // where the applier (or a walker) stores its result
    union {
        const u8* pattern2; // function-start rows, walker 63
        u8* stub;           // hook rows: the stub buffer the builder made
    };
    const char* name;   // never set: only the miss counts are reported
};

// A row of host/pattern_rows.h as data.
struct pattern_row_spec {
    u32 row;
    u32 kind;         // PATTERN_KIND_HOOK ... (host/pattern_rows.h)
    i32 offset;
    u32 size;
    u32 skip;
    u32 flags;        // PATTERN_FIRST, PATTERN_XMM, PATTERN_NONESSENTIAL
    u32 address;      // the game address entry filled first (non-hook rows but the patch)
    u8 bytes[PATTERN_BYTES_MAX];
    u32 length;
    u8 second[PATTERN_SECOND_MAX];
    u32 second_length;
};

extern const pattern_row_spec pattern_row_specs[PATTERN_ROW_COUNT];

// Row numbers other code relies on.
#define PATTERN_ROW_PRESENT 0      // the game's call of Present
#define PATTERN_ROW_FRAME_END 27   // the frame-end site
#define PATTERN_ROW_LEVEL_WALK 60  // the four level-scaling functions
#define PATTERN_ROW_VALUES_WALK 63 // the seven character values
// Occurrences of row 60's pattern that are the level functions (counting the
// match itself as the first), and how many values row 63 collects.
#define PATTERN_LEVEL_FIRST 7
#define PATTERN_LEVEL_FUNCTIONS 4
#define PATTERN_VALUE_COUNT 7

// The table is zero-filled room for this many rows.
#define PATTERN_TABLE_ROOM 256

typedef u32 (*pattern_table_filler)(pattern_row* table);

// Writes rows 0 to 69 into a zero-filled table; returns 70.
u32 pattern_table_fill(pattern_row* table);

// Scans every row the filler writes over the game's code range, then runs the
// callbacks and the appliers in row order, and frees the table. Returns only
// when every row has been scanned, however long that takes; after 251 waits
// of 50 ms it reports the timeout once (debug log and the errors channel).
// A code range under 32 bytes, or a code start of 0, scans nothing: every row
// is then missing.
void game_attach(pattern_table_filler fill);

// Queues the row's scan as one work item of the system thread pool; the item
// adds 1 to *done (under the loader lock, atomically) when it has ended. Runs
// the scan at once on this thread when the pool refuses the item. Returns 0.
u32 pattern_scan_async(pattern_row* row, volatile LONG* done);

// The search a row's scan runs over its range: code_find_next. A test may
// replace it to see which ranges are searched.
extern u64 (*pattern_scan_find)(u64 from, u64 last, const u8* needle, u32 length);

// The work item of one row's scan.
struct pattern_scan_item {
    pattern_row* row;
    u64 first;  // first address to test
    u64 count;  // addresses to test
    volatile LONG* done;
};

// Tests the item's addresses in order, skipping unreadable memory, until the
// row is found; counts itself done and frees the item. Returns 0.
DWORD WINAPI pattern_scan_worker(void* item);

// 1 when the row is now found at p: the pattern's bytes are at p and no skip
// is left. Sets target and end at every matching p (skipped ones too) and
// counts a skip down. p must be readable for the pattern's length.
u32 pattern_match_at(pattern_row* row, u64 p);

// 0 when the row has no applier, else calls it with the row's destination and
// returns 1.
u32 pattern_row_apply(pattern_row* row);

// The appliers: each counts the row missing when it was not found.
void pattern_apply_function_start(pattern_row* row, void* destination);
void pattern_apply_rel32(pattern_row* row, void* destination);
void pattern_apply_copy(pattern_row* row, void* destination);
void pattern_apply_patch(pattern_row* row, void* destination);

// The walkers (callbacks of rows 60 and 63): nothing, and no miss, when the
// row was not found. They store into the game address entries the row's
// destination points at.
void pattern_walk_forward(pattern_row* row);
void pattern_walk_back_values(pattern_row* row);

// Adds 1 to missing_nonessential_patterns or missing_patterns.
void pattern_count_missing(pattern_row* row);
