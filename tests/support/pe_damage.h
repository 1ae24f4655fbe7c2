// Damaged copies of a real DLL for the tests of what the system loader
// reads before any code of an image runs (its import, delay-import and TLS
// tables): each row breaks one range of one table of a DLL's bytes, found
// with the debug help library rather than with the parser under test, and
// names the reason pe_loader_tables_check gives for it.
#pragma once

#include "runtime/types.h"

#include <windows.h>
#include <dbghelp.h>

#include <vector>

// Where the tables of a DLL's bytes lie (pointers into those bytes; null
// when the DLL has no such table).
struct pe_damage_layout {
    IMAGE_NT_HEADERS64* nt;
    IMAGE_IMPORT_DESCRIPTOR* import;  // the first descriptor
    u64* import_names;                // its name table
    IMAGE_TLS_DIRECTORY64* tls;
    u64* tls_callbacks;
};

inline void* pe_damage_at(std::vector<u8>& bytes, IMAGE_NT_HEADERS64* nt, u64 rva)
{
    return rva ? ImageRvaToVa((PIMAGE_NT_HEADERS)nt, bytes.data(), (ULONG)rva, nullptr) : nullptr;
}

inline pe_damage_layout pe_damage_layout_of(std::vector<u8>& bytes)
{
    pe_damage_layout l = {};
    l.nt = (IMAGE_NT_HEADERS64*)ImageNtHeader(bytes.data());
    if (!l.nt)
        return l;
    IMAGE_DATA_DIRECTORY* d = l.nt->OptionalHeader.DataDirectory;
    l.import = (IMAGE_IMPORT_DESCRIPTOR*)pe_damage_at(bytes, l.nt, d[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
    if (l.import)
        l.import_names = (u64*)pe_damage_at(bytes, l.nt, l.import->OriginalFirstThunk);
    l.tls = (IMAGE_TLS_DIRECTORY64*)pe_damage_at(bytes, l.nt, d[IMAGE_DIRECTORY_ENTRY_TLS].VirtualAddress);
    if (l.tls && l.tls->AddressOfCallBacks)
        l.tls_callbacks = (u64*)pe_damage_at(bytes, l.nt, l.tls->AddressOfCallBacks - l.nt->OptionalHeader.ImageBase);
    return l;
}

struct pe_damage {
    const char* what;
    const char* reason; // what pe_loader_tables_check says of it
    void (*apply)(pe_damage_layout& l);
};

// An image address past the end of every image of the tests.
#define PE_DAMAGE_OUTSIDE 0x7FFFFF00u

inline std::vector<pe_damage> pe_damages()
{
    return {
        {"import directory outside the image", "import directory outside the file",
         [](pe_damage_layout& l) {
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress = PE_DAMAGE_OUTSIDE;
         }},
        {"import directory size past the file", "import directory outside the file",
         [](pe_damage_layout& l) { l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].Size = 0x7FFFFFFF; }},
        {"a module name outside", "imported module name outside the file",
         [](pe_damage_layout& l) { l.import->Name = PE_DAMAGE_OUTSIDE; }},
        {"a name table outside", "import name table outside the file",
         [](pe_damage_layout& l) { l.import->OriginalFirstThunk = PE_DAMAGE_OUTSIDE; }},
        {"an address table outside", "import address table outside the file",
         [](pe_damage_layout& l) { l.import->FirstThunk = PE_DAMAGE_OUTSIDE; }},
        {"an imported name outside", "import name table outside the file",
         [](pe_damage_layout& l) { l.import_names[0] = PE_DAMAGE_OUTSIDE; }},
        {"a delay-import directory outside", "delay-import directory outside the file",
         [](pe_damage_layout& l) {
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress = PE_DAMAGE_OUTSIDE;
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].Size = 32;
         }},
        {"a TLS directory outside", "TLS directory outside the file",
         [](pe_damage_layout& l) {
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].VirtualAddress = PE_DAMAGE_OUTSIDE;
         }},
        {"a TLS template ending before it starts", "TLS template outside the file",
         [](pe_damage_layout& l) { l.tls->EndAddressOfRawData = l.tls->StartAddressOfRawData - 1; }},
        {"the TLS index slot past the image", "TLS index outside the image",
         [](pe_damage_layout& l) {
             l.tls->AddressOfIndex = l.nt->OptionalHeader.ImageBase + l.nt->OptionalHeader.SizeOfImage;
         }},
        {"the TLS callback list past the image", "TLS callback list outside the file",
         [](pe_damage_layout& l) {
             l.tls->AddressOfCallBacks = l.nt->OptionalHeader.ImageBase + l.nt->OptionalHeader.SizeOfImage + 4096;
         }},
        {"a TLS callback below the image", "TLS callback outside the image",
         [](pe_damage_layout& l) { l.tls_callbacks[0] = 0x10000; }},
    };
}
