#include "host/code_search.h"

#include <emmintrin.h>

// The region of memory holding a: its bounds, and its protection (the
// low byte) when it is committed and neither a guard nor a no-access page;
// 0 otherwise (and an empty region at a when the address cannot be queried
// at all).
static u32 code_region_protection(u64 a, u64* base, u64* end)
{
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery((const void*)a, &info, sizeof info)) {
        *base = *end = a;
        return 0;
    }
    *base = (u64)info.BaseAddress;
    *end = *base + info.RegionSize;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)))
        return 0;
    return info.Protect & 0xFF;
}

// The region of memory holding a: its bounds, and whether it can be read.
static u32 code_region(u64 a, u64* base, u64* end)
{
    switch (code_region_protection(a, base, end)) {
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
        return 1;
    default:
        return 0;
    }
}

u32 code_executable(u64 address)
{
    u64 base, end;
    if (!address)
        return 0;
    switch (code_region_protection(address, &base, &end)) {
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
        return 1;
    default:
        return 0;
    }
}

// Extends a readable run upward through the readable regions that follow it,
// stopping at limit.
static u64 code_run_end(u64 end, u64 limit)
{
    while (end < limit) {
        u64 base, next;
        if (!code_region(end, &base, &next) || next <= end)
            break;
        end = next;
    }
    return end < limit ? end : limit;
}

u32 code_readable(u64 address, u64 count)
{
    u64 limit = address + count;
    if (!address || limit < address)
        return 0;
    if (count == 0)
        return 1;
    u64 start, end;
    return code_next_readable(address, limit, &start, &end) && start == address && end == limit;
}

u32 code_next_readable(u64 address, u64 limit, u64* start, u64* end)
{
    u64 a = address;
    while (a < limit) {
        u64 base, next;
        u32 readable = code_region(a, &base, &next);
        if (next <= a)
            return 0; // beyond what can be queried
        if (readable) {
            *start = a;
            *end = code_run_end(next, limit);
            return 1;
        }
        a = next;
    }
    return 0;
}

// Bytes common in x64 code and in filler; a search anchors on a pair of other
// bytes where the needle has one, so that few positions need the full compare.
static bool code_byte_common(u8 b)
{
    switch (b) {
    case 0x00: case 0x01: case 0x0F: case 0x24: case 0x48: case 0x4C: case 0x74:
    case 0x83: case 0x85: case 0x89: case 0x8B: case 0x90: case 0xC0: case 0xCC: case 0xFF:
        return true;
    default:
        return false;
    }
}

static u32 code_anchor(const u8* needle, u32 length)
{
    u32 best = 0, best_score = 0;
    for (u32 i = 0; i + 1 < length; i++) {
        u32 score = !code_byte_common(needle[i]) + !code_byte_common(needle[i + 1]);
        if (score > best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

// The first p in [lo, hi] (all readable with length bytes after them) at which
// the needle lies. Compares 16 positions at a time on the anchor pair.
static u64 code_find_in_run(u64 lo, u64 hi, const u8* needle, u32 length, u32 anchor)
{
    const __m128i first = _mm_set1_epi8((char)needle[anchor]);
    const __m128i second = _mm_set1_epi8((char)needle[anchor + 1]);
    u64 p = lo;
    // Loads reach p + anchor + 16, below p + length for every p <= hi.
    while (p + 15 <= hi) {
        const u8* at = (const u8*)(p + anchor);
        __m128i a = _mm_loadu_si128((const __m128i*)at);
        __m128i b = _mm_loadu_si128((const __m128i*)(at + 1));
        u32 mask = (u32)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second)));
        while (mask) {
            u64 candidate = p + (u64)__builtin_ctz(mask);
            if (memcmp((const void*)candidate, needle, length) == 0)
                return candidate;
            mask &= mask - 1;
        }
        p += 16;
    }
    for (; p <= hi; p++) {
        const u8* at = (const u8*)p;
        if (at[anchor] == needle[anchor] && memcmp(at, needle, length) == 0)
            return p;
    }
    return 0;
}

u64 code_find_next(u64 from, u64 last, const u8* needle, u32 length)
{
    if (!from || length < 2 || last < from || last + length < last)
        return 0;
    u32 anchor = code_anchor(needle, length);
    u64 a = from, limit = last + length;
    u64 start, end;
    while (a <= last && code_next_readable(a, limit, &start, &end)) {
        if (end - start >= length) {
            u64 hi = end - length < last ? end - length : last;
            if (u64 p = code_find_in_run(start, hi, needle, length, anchor))
                return p;
        }
        a = end;
    }
    return 0;
}

// The first byte of the region (pages of one state and protection) holding
// a. VirtualQuery reports a region from a's own page upward only, so the
// start is found by walking the regions of a's allocation from its base: a
// few calls where stepping down page by page would take thousands. 0 for
// free memory, below which a search has nothing to find.
static u64 code_region_start(u64 a)
{
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery((const void*)a, &info, sizeof info) || info.State == MEM_FREE)
        return 0;
    u64 r = (u64)info.AllocationBase;
    for (;;) {
        if (!VirtualQuery((const void*)r, &info, sizeof info) || info.RegionSize == 0)
            return 0;
        u64 end = (u64)info.BaseAddress + info.RegionSize;
        if (a < end)
            return (u64)info.BaseAddress;
        r = end;
    }
}

u64 code_find_back(u64 from, u64 lower, const u8* needle, u32 length)
{
    if (length == 0)
        return 0;
    u64 p = from;
    while (p > lower) {
        u64 base, next;
        u32 readable = code_region(p, &base, &next);
        u64 first = code_region_start(p);
        if (!first)
            return 0;
        if (!readable) {
            p = first - 1; // below the unreadable region
            continue;
        }
        // The readable run around p: down through readable regions to its
        // start, up to its end.
        u64 start = first;
        while (start > lower + 1) {
            u64 below_base, below_end;
            if (!code_region(start - 1, &below_base, &below_end))
                break;
            u64 below = code_region_start(start - 1);
            if (!below)
                break;
            start = below;
        }
        u64 end = code_run_end(next, p + length);
        u64 lowest = start > lower ? start : lower + 1;
        if (end - lowest >= length) {
            u64 q = end - length < p ? end - length : p;
            for (;; q--) {
                if (((const u8*)q)[0] == needle[0] && memcmp((const void*)q, needle, length) == 0)
                    return q;
                if (q == lowest)
                    break;
            }
        }
        if (start <= lower + 1)
            return 0;
        p = start - 1;
    }
    return 0;
}
