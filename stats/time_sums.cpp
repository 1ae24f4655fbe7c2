/*
 * Keeps two parallel arrays, sorted times and running totals per channel, and answers a span by
 * subtracting two totals. Adding and querying share entries_until, which finds both a late entry's
 * place and a span's ends. time_sums_reset sets the channel count and so comes before the first
 * add; it keeps the arrays for reuse.
 */
#include "stats/time_sums.h"
#include "runtime/memory.h"

#include <cstring>

#define TIME_SUMS_FIRST_CAPACITY 256

void time_sums_reset(time_sums* s, u32 channels)
{
    s->channels = channels < TIME_SUMS_CHANNELS_MAX ? channels : TIME_SUMS_CHANNELS_MAX;
    s->count = 0;
}

// Entries with a time at or before t.
static u32 entries_until(const time_sums* s, i64 t)
{
    // Finds the first entry later than t: for times 10, 20, 20, 30 and t = 20 it returns 3.
    u32 lo = 0, hi = s->count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if ((i64)s->times[mid] <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

static void grow(time_sums* s)
{
    u32 capacity = s->capacity ? s->capacity * 2 : TIME_SUMS_FIRST_CAPACITY;
    auto* times = (u64*)mem_alloc((size_t)capacity * sizeof(u64));
    auto* totals = (f64*)mem_alloc((size_t)capacity * TIME_SUMS_CHANNELS_MAX * sizeof(f64));
    if (s->count) {
        memcpy(times, s->times, (size_t)s->count * sizeof(u64));
        memcpy(totals, s->totals, (size_t)s->count * TIME_SUMS_CHANNELS_MAX * sizeof(f64));
    }
    mem_free(s->times);
    mem_free(s->totals);
    s->times = times;
    s->totals = totals;
    s->capacity = capacity;
}

void time_sums_add(time_sums* s, u64 time, const f64* amounts)
{
    // Room must exist before the shift below, which writes one entry past the current count.
    if (s->count == s->capacity)
        grow(s);
    const u32 stride = TIME_SUMS_CHANNELS_MAX;
    u32 at = s->count;
    if (at && s->times[at - 1] > time) {
        // Late: after every entry of its time or earlier.
        at = entries_until(s, (i64)time);
        memmove(s->times + at + 1, s->times + at, (size_t)(s->count - at) * sizeof(u64));
        memmove(s->totals + (size_t)(at + 1) * stride, s->totals + (size_t)at * stride,
                (size_t)(s->count - at) * stride * sizeof(f64));
        // With totals 5 at time 10 and 12 at 30, adding 3 at 20 makes them 5, 8, 15. The bound
        // includes count because the last entry has just moved there.
        for (u32 i = at + 1; i <= s->count; i++)
            for (u32 c = 0; c < s->channels; c++)
                s->totals[(size_t)i * stride + c] += amounts[c];
    }
    s->times[at] = time;
    for (u32 c = 0; c < s->channels; c++)
        s->totals[(size_t)at * stride + c] = (at ? s->totals[(size_t)(at - 1) * stride + c] : 0.0) + amounts[c];
    s->count++;
}

f64 time_sums_between(const time_sums* s, u32 c, i64 after, i64 until)
{
    if (until <= after || !s->count)
        return 0.0;
    // In that example the span (10, 30] gives 15 - 5 = 10.
    u32 hi = entries_until(s, until), lo = entries_until(s, after);
    const u32 stride = TIME_SUMS_CHANNELS_MAX;
    f64 sum = hi ? s->totals[(size_t)(hi - 1) * stride + c] : 0.0;
    if (lo)
        sum -= s->totals[(size_t)(lo - 1) * stride + c];
    return sum;
}

u64 time_sums_first(const time_sums* s)
{
    return s->times[0];
}

void time_sums_free(time_sums* s)
{
    mem_free(s->times);
    mem_free(s->totals);
    // This clears channels too, so reuse needs a reset first.
    memset(s, 0, sizeof *s);
}
