// Searching memory the system does not own for byte sequences: only committed,
// readable pages are read (VirtualQuery decides), and neighbouring readable
// regions count as one run, so a sequence across two regions of different
// protection is still found. The same query tells code from data.
#pragma once

#include "runtime/types.h"

// 1 when all count bytes from address are committed and readable.
u32 code_readable(u64 address, u64 count);

// 1 when address lies in committed memory that may be executed (what a
// call to it would run), 0 otherwise, for a null address too.
u32 code_executable(u64 address);

// The readable run at or after address, below limit: [*start, *end), merged
// across neighbouring readable regions and cut at limit. 0 when there is none.
u32 code_next_readable(u64 address, u64 limit, u64* start, u64* end);

// The first p with from <= p <= last whose length bytes equal the needle and
// are all readable; 0 when there is none. The needle must be 2 to 16 bytes.
u64 code_find_next(u64 from, u64 last, const u8* needle, u32 length);

// The highest p with lower < p <= from whose length bytes equal the needle and
// are all readable; 0 when there is none.
u64 code_find_back(u64 from, u64 lower, const u8* needle, u32 length);
