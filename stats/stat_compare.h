// Three-way comparisons shared by the statistics comparators. Each gives a
// consistent ordering for qsort: never the difference of two fields (which
// overflows), and a NaN counts as the smallest value, equal to another NaN,
// rather than as "neither larger nor smaller" than everything.
#pragma once

#include "runtime/types.h"

#include <cmath>

// -1 when a comes first in descending order, 1 when b does, 0 when equal.
inline int cmp_desc_f64(f64 a, f64 b)
{
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb)
        return na == nb ? 0 : (na ? 1 : -1);
    return a > b ? -1 : (b > a ? 1 : 0);
}
inline int cmp_asc_u64(u64 a, u64 b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}
inline int cmp_asc_i64(i64 a, i64 b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}
// A row in use sorts before one that is not; two rows not in use are equal.
// Returns 2 when both are in use (the caller compares further).
inline int cmp_in_use(bool a_in_use, bool b_in_use)
{
    if (a_in_use && b_in_use)
        return 2;
    return a_in_use == b_in_use ? 0 : (a_in_use ? -1 : 1);
}
// A float truncated toward zero as a 64-bit integer; NaN gives 0, and
// values beyond the 64-bit range stay at its ends.
inline i64 trunc_i64(f64 v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9.2e18)
        return INT64_MAX;
    if (v <= -9.2e18)
        return INT64_MIN;
    return (i64)v;
}
