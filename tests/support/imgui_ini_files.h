// kelvra_imgui.ini texts of many sections, as a player or another program
// can put them into the add-on folder by the thousand: for the tests of the
// file's reader (tests/ui/imgui_ini_test.cpp) and the benchmark of its load
// and save (bench/imgui_ini_bench.cpp).
#pragma once

#include "runtime/types.h"
#include "ui/imgui_ini.h"

#include <cstdio>
#include <functional>
#include <string>

// Sections, each made from its number, as many as fit in bytes.
inline std::string imgui_ini_sections_up_to(const std::function<std::string(u32)>& section, size_t bytes)
{
    std::string text;
    for (u32 i = 0;; i++) {
        std::string s = section(i);
        if (text.size() + s.size() > bytes)
            return text;
        text += s;
    }
}

// A 64-column table of one short line, 40 bytes: ImGui writes back every
// column of it.
inline std::string imgui_ini_table_short(u32 n)
{
    char s[64];
    snprintf(s, sizeof s, "[Table][0x%08X,64]\nColumn 0 Width=1\n", 0x10000000u + n);
    return s;
}

// A table of that many columns with every field ImGui reads on each.
inline std::string imgui_ini_table_full(u32 n, u32 columns)
{
    char s[96];
    snprintf(s, sizeof s, "[Table][0x%08X,%u]\nRefScale=13.3333\n", 0x20000000u + n, columns);
    std::string t = s;
    for (u32 c = 0; c < columns; c++) {
        snprintf(s, sizeof s, "Column %u UserID=0x%08X Weight=-999999.9999 Visible=1 Order=%u Sort=%u^\n", c,
                 0xFFFFFF00u + c, columns - 1 - c, c);
        t += s;
    }
    return t;
}

// A window of the longest name the filter keeps, at the farthest corner.
inline std::string imgui_ini_window_long(u32 n)
{
    char id[16];
    snprintf(id, sizeof id, "%08u", n);
    return "[Window][###" + std::string(IMGUI_INI_MAX_NAME_BYTES - 11, 'n') + id +
           "]\nPos=-32768,-32768\nSize=-32768,-32768\nCollapsed=1\n";
}
