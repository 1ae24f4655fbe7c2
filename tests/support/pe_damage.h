// Damaged copies of a real DLL for the tests of what the system loader
// reads before any code of an image runs (its layout, base relocations,
// import, delay-import and TLS tables, load configuration and bound
// imports): each row breaks one range of one table of a DLL's bytes, found
// with the debug help library rather than with the parser under test, and
// names the reason pe_loader_tables_check gives for it.
#pragma once

#include "runtime/types.h"
#include "support/hostile_input.h"

#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Where the tables of a DLL's bytes lie (pointers into those bytes; null
// when the DLL has no such table).
struct pe_damage_layout {
    u8* bytes;                        // the file's first byte
    IMAGE_NT_HEADERS64* nt;
    IMAGE_IMPORT_DESCRIPTOR* import;  // the first descriptor
    u64* import_names;                // its name table
    IMAGE_TLS_DIRECTORY64* tls;
    u64* tls_callbacks;
    IMAGE_BASE_RELOCATION* relocations; // the first block
    u32 load_config_rva;              // the test DLLs' unused load configuration (outcome_extension.cpp)
    u8* load_config;
};

// The first 8 bytes of the load configuration each test extension carries
// without the linker pointing the directory at it: its size, 0x80, then
// "KLVR" (outcome_extension.cpp).
#define PE_DAMAGE_LOAD_CONFIG_MARK 0x52564C4B00000080ull
#define PE_DAMAGE_LOAD_CONFIG_BYTES 0x80

inline void* pe_damage_at(std::vector<u8>& bytes, IMAGE_NT_HEADERS64* nt, u64 rva)
{
    return rva ? ImageRvaToVa((PIMAGE_NT_HEADERS)nt, bytes.data(), (ULONG)rva, nullptr) : nullptr;
}

inline pe_damage_layout pe_damage_layout_of(std::vector<u8>& bytes)
{
    pe_damage_layout l = {};
    l.bytes = bytes.data();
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
    l.relocations =
        (IMAGE_BASE_RELOCATION*)pe_damage_at(bytes, l.nt, d[IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress);
    // The marked load configuration: searched in the sections' raw data and
    // turned into its image address through the section that holds it.
    IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(l.nt);
    for (u32 i = 0; i < l.nt->FileHeader.NumberOfSections && !l.load_config; i++, section++) {
        for (u32 at = 0; at + 8 <= section->SizeOfRawData && section->PointerToRawData + at + 8 <= bytes.size();
             at += 8) {
            u64 word;
            memcpy(&word, bytes.data() + section->PointerToRawData + at, 8);
            if (word == PE_DAMAGE_LOAD_CONFIG_MARK) {
                l.load_config = bytes.data() + section->PointerToRawData + at;
                l.load_config_rva = section->VirtualAddress + at;
                break;
            }
        }
    }
    return l;
}

// Points the load-configuration directory at the marked configuration.
inline void pe_damage_load_config_use(pe_damage_layout& l)
{
    l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG].VirtualAddress = l.load_config_rva;
    l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG].Size = PE_DAMAGE_LOAD_CONFIG_BYTES;
}

// The first relocation entry of the first block.
inline u16* pe_damage_first_fixup(pe_damage_layout& l)
{
    return (u16*)(l.relocations + 1);
}

// The relocation entry that fixes up the image address rva, or null.
inline u16* pe_damage_fixup_at(pe_damage_layout& l, u32 rva)
{
    u32 size = l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size;
    for (u32 done = 0; done + sizeof(IMAGE_BASE_RELOCATION) <= size;) {
        auto* block = (IMAGE_BASE_RELOCATION*)((u8*)l.relocations + done);
        if (block->SizeOfBlock < sizeof *block)
            break;
        auto* entries = (u16*)(block + 1);
        for (u32 i = 0; i < (block->SizeOfBlock - sizeof *block) / 2; i++)
            if ((entries[i] >> 12) && block->VirtualAddress + (entries[i] & 0xFFF) == rva)
                return &entries[i];
        done += block->SizeOfBlock;
    }
    return nullptr;
}

// The section with the most raw data.
inline IMAGE_SECTION_HEADER* pe_damage_largest(pe_damage_layout& l)
{
    IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(l.nt);
    IMAGE_SECTION_HEADER* largest = s;
    for (u32 i = 0; i < l.nt->FileHeader.NumberOfSections; i++)
        if (s[i].SizeOfRawData > largest->SizeOfRawData)
            largest = &s[i];
    return largest;
}

// The section with the most raw data, its virtual size cut to one section
// alignment: past that its raw data is in the file but never mapped. Only
// debug sections are that large in the test DLLs, so nothing the loader
// reads moves out.
inline IMAGE_SECTION_HEADER* pe_damage_largest_cut(pe_damage_layout& l)
{
    IMAGE_SECTION_HEADER* largest = pe_damage_largest(l);
    largest->Misc.VirtualSize = l.nt->OptionalHeader.SectionAlignment;
    return largest;
}

// The image address of the TLS directory.
inline u32 pe_damage_tls_rva(pe_damage_layout& l)
{
    return l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].VirtualAddress;
}

// Lists the relocation blocks with the first two swapped: the same fix-ups,
// out of order, as a linker may leave them.
inline void pe_damage_swap_first_blocks(pe_damage_layout& l)
{
    auto* first = (u8*)l.relocations;
    u32 a = l.relocations->SizeOfBlock;
    u32 b = ((IMAGE_BASE_RELOCATION*)(first + a))->SizeOfBlock;
    std::vector<u8> both(first, first + a + b);
    memcpy(first, both.data() + a, b);
    memcpy(first + b, both.data(), a);
}

struct pe_damage {
    const char* what;
    const char* reason; // what pe_loader_tables_check says of it
    void (*apply)(pe_damage_layout& l);
};

// The parts of a DLL the loader walks, as file ranges: its headers, its
// relocation blocks, its import tables (from the first descriptor on) and
// its TLS directory.
#define PE_DAMAGE_REGIONS 4
inline void pe_damage_regions(std::vector<u8>& bytes, size_t at[PE_DAMAGE_REGIONS], size_t length[PE_DAMAGE_REGIONS])
{
    pe_damage_layout l = pe_damage_layout_of(bytes);
    const u8* base = bytes.data();
    at[0] = 0;
    length[0] = 1024;
    at[1] = l.relocations ? (size_t)((const u8*)l.relocations - base) : 0;
    length[1] = l.relocations ? l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size : 0;
    at[2] = l.import ? (size_t)((const u8*)l.import - base) : 0;
    length[2] = l.import ? 2048 : 0;
    at[3] = l.tls ? (size_t)((const u8*)l.tls - base) : 0;
    length[3] = l.tls ? sizeof(IMAGE_TLS_DIRECTORY64) : 0;
}

// A copy of a DLL's bytes with one of those parts (seed % PE_DAMAGE_REGIONS)
// mutated by hostile_mutate with the seed; its length stays.
inline std::vector<u8> pe_damage_mutated(const std::vector<u8>& original, u32 seed)
{
    std::vector<u8> bytes = original;
    size_t at[PE_DAMAGE_REGIONS], length[PE_DAMAGE_REGIONS];
    pe_damage_regions(bytes, at, length);
    u32 r = seed % PE_DAMAGE_REGIONS;
    size_t n = std::min(length[r], bytes.size() - at[r]);
    std::vector<u8> part(bytes.begin() + (long)at[r], bytes.begin() + (long)(at[r] + n));
    std::vector<u8> mutated = hostile_mutate(part, seed);
    memcpy(bytes.data() + at[r], mutated.data(), std::min(mutated.size(), n));
    return bytes;
}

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
        // The layout: under Wine the first hangs the load, the next two end
        // the process.
        {"headers reaching far into the sections", "headers larger than the file or the image",
         [](pe_damage_layout& l) { l.nt->OptionalHeader.SizeOfHeaders = 0x7FFFFF00; }},
        {"a section alignment of 0", "section alignment not a power of two",
         [](pe_damage_layout& l) { l.nt->OptionalHeader.SectionAlignment = 0; }},
        {"a section over the headers", "sections overlap the headers or each other",
         [](pe_damage_layout& l) { IMAGE_FIRST_SECTION(l.nt)[1].VirtualAddress = 0; }},
        {"a section past the image", "section outside the image",
         [](pe_damage_layout& l) {
             IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(l.nt);
             s[l.nt->FileHeader.NumberOfSections - 1].Misc.VirtualSize = 0x7FFF0000;
         }},
        {"the entry point past the image", "entry point outside the image",
         [](pe_damage_layout& l) { l.nt->OptionalHeader.AddressOfEntryPoint = PE_DAMAGE_OUTSIDE; }},
        // The base relocations, applied when the image cannot sit at its
        // base: the first, third and last end the process under Wine.
        {"a relocation directory outside the image", "relocation directory outside the file",
         [](pe_damage_layout& l) {
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress = PE_DAMAGE_OUTSIDE;
         }},
        {"a relocation directory size past the file", "relocation directory outside the file",
         [](pe_damage_layout& l) { l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size = 0x7FFFFFFF; }},
        {"a relocation block of size 0", "relocation block of a wrong size",
         [](pe_damage_layout& l) { l.relocations->SizeOfBlock = 0; }},
        {"a relocation block shorter than its header", "relocation block of a wrong size",
         [](pe_damage_layout& l) { l.relocations->SizeOfBlock = 4; }},
        {"a relocation block longer than its directory", "relocation block outside its directory",
         [](pe_damage_layout& l) { l.relocations->SizeOfBlock = 0x7FFFFFF0; }},
        {"a relocation of an unknown kind", "relocation of an unknown kind",
         [](pe_damage_layout& l) { *pe_damage_first_fixup(l) = (u16)(0x5000 | (*pe_damage_first_fixup(l) & 0xFFF)); }},
        {"a relocation past the image", "relocation outside the image",
         [](pe_damage_layout& l) {
             l.relocations->VirtualAddress = l.nt->OptionalHeader.SizeOfImage - 0x1000;
             *pe_damage_first_fixup(l) = (u16)(IMAGE_REL_BASED_DIR64 << 12 | 0xFFC);
         }},
        // The load configuration: the first two end the process under Wine.
        {"a load configuration outside the image", "load configuration outside the file",
         [](pe_damage_layout& l) {
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG].VirtualAddress = PE_DAMAGE_OUTSIDE;
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG].Size = 0x100;
         }},
        {"a load configuration running off the image's end", "load configuration outside the file",
         [](pe_damage_layout& l) {
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG].VirtualAddress =
                 l.nt->OptionalHeader.SizeOfImage - 8;
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG].Size = 0x94;
         }},
        {"a load configuration whose cookie lies outside the image",
         "load configuration names a field outside the image",
         [](pe_damage_layout& l) {
             pe_damage_load_config_use(l);
             u64 outside = 0x7FF000000000ull;
             memcpy(l.load_config + 0x58, &outside, 8);
         }},
        // What the loader reads after it has applied the relocations.
        {"a TLS address without its relocation", "an address the loader reads lacks its relocation",
         [](pe_damage_layout& l) { *pe_damage_fixup_at(l, pe_damage_tls_rva(l)) = 0; }},
        {"a TLS address fixed up in its low half only", "relocation inside a table the loader reads",
         [](pe_damage_layout& l) {
             u16* fixup = pe_damage_fixup_at(l, pe_damage_tls_rva(l));
             *fixup = (u16)(IMAGE_REL_BASED_HIGHLOW << 12 | (*fixup & 0xFFF));
         }},
        // A 64-bit fix-up three bytes late runs into the next field's.
        {"a TLS address fixed up three bytes late", "relocations overlap",
         [](pe_damage_layout& l) { *pe_damage_fixup_at(l, pe_damage_tls_rva(l)) += 3; }},
        {"two fix-ups of one address", "relocations overlap",
         [](pe_damage_layout& l) { pe_damage_first_fixup(l)[1] = pe_damage_first_fixup(l)[0]; }},
        {"a fix-up inside an import descriptor", "relocation inside a table the loader reads",
         [](pe_damage_layout& l) {
             u32 rva = l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
             l.relocations->VirtualAddress = rva & ~0xFFFu;
             *pe_damage_first_fixup(l) = (u16)(IMAGE_REL_BASED_DIR64 << 12 | (rva & 0xFFF));
         }},
        {"bound imports outside the image", "bound imports outside the file",
         [](pe_damage_layout& l) {
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT].VirtualAddress = PE_DAMAGE_OUTSIDE;
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT].Size = 0x40;
         }},
        {"an exception table outside the image", "exception table outside the file",
         [](pe_damage_layout& l) {
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION].VirtualAddress = PE_DAMAGE_OUTSIDE;
         }},
        // Raw data past a section's virtual size (rounded up to the section
        // alignment) is in the file, but the loader maps none of it.
        {"an exception table in raw data past its section's virtual size", "exception table outside the file",
         [](pe_damage_layout& l) {
             IMAGE_SECTION_HEADER* s = pe_damage_largest_cut(l);
             IMAGE_DATA_DIRECTORY* d = &l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
             d->VirtualAddress = s->VirtualAddress + 2 * l.nt->OptionalHeader.SectionAlignment;
             d->Size = 0x100;
         }},
        {"a module name that runs on past its section's virtual size", "imported module name outside the file",
         [](pe_damage_layout& l) {
             IMAGE_SECTION_HEADER* s = pe_damage_largest_cut(l);
             u32 mapped = l.nt->OptionalHeader.SectionAlignment;
             memcpy(l.bytes + s->PointerToRawData + mapped - 4, "name.dll", 9);
             l.import->Name = s->VirtualAddress + mapped - 4;
         }},
    };
}
