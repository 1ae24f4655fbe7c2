// Where two byte images of built data (tables, series, graph buffers) part,
// for tests that build the same data two ways and compare them whole.
#pragma once

#include "runtime/types.h"

#include <string>
#include <vector>

// "" when equal, else the sizes or the first byte that differs.
inline std::string bytes_first_difference(const std::vector<u8>& a, const std::vector<u8>& b)
{
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i])
            return "byte " + std::to_string(i) + " of " + std::to_string(a.size());
    return "";
}
