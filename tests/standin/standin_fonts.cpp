// Writes the made fonts of the font tests (support/font_cases.h), and a few
// random ones, into a folder for the stand-in game's font test, one file a
// case, and prints one line a case: its name, what the overlay is to do
// with it (taken, refused, or either for a random font) and, for a refused
// one, a part of the debug line that says why.
//
//   standin_fonts.exe <folder>
#include "support/font_cases.h"

#include <windows.h>

#include <cstdio>
#include <string>

// Random fonts of the generator, beside the crafted ones: seeds the font
// tests also run.
#define STANDIN_RANDOM_FONTS 3

static bool write_font(const std::string& path, const std::vector<u8>& bytes)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    bool ok = WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr) && n == bytes.size();
    CloseHandle(f);
    return ok;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: standin_fonts <folder>\n");
        return 2;
    }
    std::string folder = argv[1];
    CreateDirectoryA(folder.c_str(), nullptr);
    std::vector<font_case> cases = font_cases_crafted();
    for (u32 seed = 1; seed <= STANDIN_RANDOM_FONTS; seed++)
        cases.push_back({"random_" + std::to_string(seed), font_write(font_random(seed)), false, nullptr});
    for (const font_case& c : cases) {
        if (!write_font(folder + "\\" + c.name + ".ttf", c.bytes)) {
            fprintf(stderr, "cannot write %s\n", c.name.c_str());
            return 1;
        }
        printf("%s %s %s\n", c.name.c_str(), !c.says ? "either" : c.taken ? "taken" : "refused", c.says ? c.says : "");
    }
    return 0;
}
