#include "runtime/pe_file.h"
#include "runtime/memory.h"

#include <cstddef>
#include <cstring>

// Where the entry point lies in the view of a whole file of file_size bytes.
// Every offset is checked against the file before it is read, so a garbage or
// truncated file gives 0 instead of a fault.
static u32 pe_find_entry_section(const u8* view, u64 file_size, u64* raw_offset, u32* size)
{
    IMAGE_DOS_HEADER dos;
    if (file_size < sizeof dos)
        return 0;
    memcpy(&dos, view, sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0)
        return 0;
    // Signature and file header; the optional header's size is in the latter.
    u64 nt = (u64)dos.e_lfanew;
    u64 optional = nt + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    if (optional > file_size)
        return 0;
    DWORD signature;
    IMAGE_FILE_HEADER header;
    memcpy(&signature, view + nt, sizeof signature);
    memcpy(&header, view + nt + sizeof signature, sizeof header);
    if (signature != IMAGE_NT_SIGNATURE)
        return 0;
    // AddressOfEntryPoint sits at the same offset in 32- and 64-bit images.
    const u64 entry_field = offsetof(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint);
    if (header.SizeOfOptionalHeader < entry_field + sizeof(DWORD) ||
        optional + header.SizeOfOptionalHeader > file_size)
        return 0;
    DWORD entry;
    memcpy(&entry, view + optional + entry_field, sizeof entry);
    u64 table = optional + header.SizeOfOptionalHeader;
    if (table + (u64)header.NumberOfSections * sizeof(IMAGE_SECTION_HEADER) > file_size)
        return 0;
    for (u32 i = 0; i < header.NumberOfSections; i++) {
        IMAGE_SECTION_HEADER section;
        memcpy(&section, view + table + i * sizeof section, sizeof section);
        u64 start = section.VirtualAddress;
        if (entry < start || entry >= start + section.Misc.VirtualSize)
            continue;
        if (section.PointerToRawData >= file_size)
            return 0;
        u64 left = file_size - section.PointerToRawData;
        *raw_offset = section.PointerToRawData;
        *size = left < section.Misc.VirtualSize ? (u32)left : section.Misc.VirtualSize;
        return 1;
    }
    return 0;
}

u32 pe_entry_section(const wchar_t* path, const u8** bytes, u32* size)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == HANDLE_NONE)
        return 0;
    LARGE_INTEGER file_size;
    HANDLE mapping = nullptr;
    if (GetFileSizeEx(file, &file_size) && file_size.QuadPart > 0)
        mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (!mapping)
        return 0;
    // The view keeps the mapping alive on its own.
    const u8* view = (const u8*)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (!view)
        return 0;
    u64 raw_offset = 0;
    u32 found_size = 0;
    if (!pe_find_entry_section(view, (u64)file_size.QuadPart, &raw_offset, &found_size)) {
        UnmapViewOfFile(view);
        return 0;
    }
    *bytes = view + raw_offset;
    *size = found_size;
    return 1;
}

u32 file_version_number(const wchar_t* path)
{
    if (!path)
        return 0;
    DWORD ignored = 0;
    DWORD info_size = GetFileVersionInfoSizeW(path, &ignored);
    if (!info_size)
        return 0;
    void* info = mem_alloc(info_size);
    u32 number = 0;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    if (GetFileVersionInfoW(path, 0, info_size, info) &&
        VerQueryValueA(info, "\\", (void**)&fixed, &fixed_size) && fixed &&
        fixed_size >= sizeof *fixed) {
        u32 product_major = HIWORD(fixed->dwProductVersionMS);
        u32 file_minor = LOWORD(fixed->dwFileVersionMS);
        u32 file_build = HIWORD(fixed->dwFileVersionLS);
        number = (product_major * 10000 + file_minor) * 10000 + file_build;
    }
    mem_free(info);
    return number;
}
