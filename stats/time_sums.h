// Amounts by time, kept sorted by time with their running totals, so that
// the sum over any span of time is the difference of two totals found by a
// binary search. Events come mostly in time order: an amount is appended,
// and a late one is put in its place (the totals after it move by its
// amount). Whole-number amounts keep the totals exact in f64 (up to 2^53),
// so a sum does not depend on the order in which its amounts came.
#pragma once

#include "runtime/types.h"

#define TIME_SUMS_CHANNELS_MAX 4

struct time_sums {
    u64* times;
    f64* totals;             // channels per entry: the sums of the entries up to it
    u32 channels;
    u32 count;
    u32 capacity;
};

// Empties the sums and gives them that many channels (at most
// TIME_SUMS_CHANNELS_MAX).
void time_sums_reset(time_sums* s, u32 channels);
// Adds one entry of channels amounts at that time.
void time_sums_add(time_sums* s, u64 time, const f64* amounts);
// The sum of channel c over the entries with a time in (after, until];
// 0 for an empty span.
f64 time_sums_between(const time_sums* s, u32 c, i64 after, i64 until);
// The earliest time held; only when count is not 0.
u64 time_sums_first(const time_sums* s);
void time_sums_free(time_sums* s);
