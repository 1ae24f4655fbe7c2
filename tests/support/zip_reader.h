// Reads a zip archive back for the tests: every entry's name and its
// uncompressed bytes, through minizip's unzip half and the wide file
// functions.
#pragma once

#include "runtime/types.h"

#include <unzip.h>
#include <iowin32.h>

#include <string>
#include <vector>

struct zip_entry_read {
    std::string name;
    std::vector<u8> bytes;
    int method;
    int level_flags; // the general-purpose flag bits that record the deflate level
};

// Empty with ok = false when the archive cannot be opened or an entry fails
// its CRC check.
inline std::vector<zip_entry_read> zip_read_all(const std::wstring& path, bool* ok)
{
    std::vector<zip_entry_read> entries;
    *ok = false;
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    unzFile zip = unzOpen2_64(path.c_str(), &functions);
    if (!zip)
        return entries;
    bool good = true;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[512];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            good = false;
            break;
        }
        zip_entry_read entry;
        entry.name = name;
        entry.method = (int)info.compression_method;
        entry.level_flags = (int)(info.flag & 6);
        entry.bytes.resize((size_t)info.uncompressed_size);
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            good = false;
            break;
        }
        int got = entry.bytes.empty() ? 0 : unzReadCurrentFile(zip, entry.bytes.data(), (unsigned)entry.bytes.size());
        if (got != (int)entry.bytes.size())
            good = false;
        if (unzCloseCurrentFile(zip) != UNZ_OK) // fails on a CRC mismatch
            good = false;
        entries.push_back(entry);
    }
    unzClose(zip);
    *ok = good;
    return entries;
}
