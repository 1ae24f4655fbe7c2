/*
 * Reads a module's path in at most two tries, and finds the file name within a path.
 */
#include "runtime/module_path.h"
#include "runtime/memory.h"

#include <cwchar>

static wchar_t* module_path_read(HMODULE module, u32 chars)
{
    auto* buffer = (wchar_t*)mem_alloc((size_t)chars * sizeof(wchar_t));
    DWORD n = GetModuleFileNameW(module, buffer, chars);
    // n == chars: the path was cut to fit (with or without a terminator).
    if (n == 0 || n >= chars) {
        mem_free(buffer);
        return nullptr;
    }
    return buffer;
}

wchar_t* module_path_get(HMODULE module)
{
    wchar_t* path = module_path_read(module, MODULE_PATH_FIRST_CHARS);
    // Null stands for a cut path and a failed call alike, so an outright failure is retried too.
    if (!path)
        path = module_path_read(module, MODULE_PATH_LONGEST_CHARS);
    return path;
}

const wchar_t* path_file_part(const wchar_t* path)
{
    const wchar_t* slash = wcsrchr(path, L'\\');
    // Points into path itself, not a copy; a trailing backslash gives an empty text.
    return slash ? slash + 1 : path;
}
