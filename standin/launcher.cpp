// A small stand-in for the game's start: loads the system's DLL the way the
// game loads its d3d11.dll from the game folder and reports what it found.
//
//   kelvra_launcher [path-to-dll]   (default: d3d11.dll beside the launcher)
#include <windows.h>

#include <cstdio>
#include <cwchar>

static void list_exports(HMODULE module)
{
    auto* base = (const BYTE*)module;
    auto* dos = (const IMAGE_DOS_HEADER*)base;
    auto* nt = (const IMAGE_NT_HEADERS64*)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0) {
        printf("exports: none\n");
        return;
    }
    auto* exports = (const IMAGE_EXPORT_DIRECTORY*)(base + dir.VirtualAddress);
    auto* names = (const DWORD*)(base + exports->AddressOfNames);
    printf("exports: %lu\n", (unsigned long)exports->NumberOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; i++)
        printf("  %s\n", (const char*)(base + names[i]));
}

int wmain(int argc, wchar_t** argv)
{
    wchar_t path[MAX_PATH];
    if (argc > 1) {
        wcsncpy(path, argv[1], MAX_PATH - 1);
        path[MAX_PATH - 1] = 0;
    } else {
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        wchar_t* slash = wcsrchr(path, L'\\');
        if (n == 0 || !slash)
            return 2;
        wcscpy(slash + 1, L"d3d11.dll");
    }
    HMODULE module = LoadLibraryW(path);
    if (!module) {
        printf("launcher: could not load %ls: error %lu\n", path, GetLastError());
        return 1;
    }
    wchar_t loaded[MAX_PATH];
    GetModuleFileNameW(module, loaded, MAX_PATH);
    printf("module loaded: %ls at %p\n", loaded, (void*)module);
    list_exports(module);

    typedef unsigned (*identifier_fn)();
    auto identify = (identifier_fn)(void*)GetProcAddress(module, "kelvra_identifier_export");
    if (identify)
        printf("kelvra_identifier_export: %u\n", identify());
    return identify ? 0 : 1;
}
