#include "runtime/pe_file.h"
#include "runtime/memory.h"

#include <cstddef>
#include <cstring>

// The file header of an image of any machine, after the DOS header and the
// signature were checked against the file; *optional: the file offset of
// the optional header, whose size the file header gives.
static u32 pe_file_header_read(const u8* bytes, u64 size, IMAGE_FILE_HEADER* header, u64* optional)
{
    IMAGE_DOS_HEADER dos;
    if (!bytes || size < sizeof dos)
        return 0;
    memcpy(&dos, bytes, sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0)
        return 0;
    u64 nt = (u64)dos.e_lfanew;
    *optional = nt + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    if (*optional > size)
        return 0;
    DWORD signature;
    memcpy(&signature, bytes + nt, sizeof signature);
    memcpy(header, bytes + nt + sizeof signature, sizeof *header);
    return signature == IMAGE_NT_SIGNATURE;
}

// Where the entry point lies in the view of a whole file of file_size bytes.
// Every offset is checked against the file before it is read, so a garbage or
// truncated file gives 0 instead of a fault.
static u32 pe_find_entry_section(const u8* view, u64 file_size, u64* raw_offset, u32* size)
{
    IMAGE_FILE_HEADER header;
    u64 optional;
    if (!pe_file_header_read(view, file_size, &header, &optional))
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

u32 pe_file_map(HANDLE file, pe_file_view* view)
{
    view->bytes = nullptr;
    view->size = 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return 0;
    if (size.QuadPart <= 0) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return 0;
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping)
        return 0;
    // The view keeps the mapping alive on its own.
    const u8* bytes = (const u8*)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    DWORD error = GetLastError();
    CloseHandle(mapping);
    if (!bytes) {
        SetLastError(error);
        return 0;
    }
    view->bytes = bytes;
    view->size = (u64)size.QuadPart;
    return 1;
}

void pe_file_unmap(pe_file_view* view)
{
    if (view->bytes)
        UnmapViewOfFile(view->bytes);
    view->bytes = nullptr;
    view->size = 0;
}

// The headers of an x64 image, copied out of the file after their bounds
// were checked.
struct pe_headers {
    IMAGE_FILE_HEADER file;
    IMAGE_OPTIONAL_HEADER64 optional; // only the first file.SizeOfOptionalHeader bytes are real; the rest 0
    u64 sections;                     // file offset of the section table
};

static u32 pe_headers_read(const u8* bytes, u64 size, pe_headers* h)
{
    u64 optional;
    if (!pe_file_header_read(bytes, size, &h->file, &optional) || h->file.Machine != IMAGE_FILE_MACHINE_AMD64)
        return 0;
    u64 optional_size = h->file.SizeOfOptionalHeader;
    if (optional_size < offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) || optional + optional_size > size)
        return 0;
    memset(&h->optional, 0, sizeof h->optional);
    memcpy(&h->optional, bytes + optional,
           optional_size < sizeof h->optional ? optional_size : sizeof h->optional);
    if (h->optional.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return 0;
    h->sections = optional + optional_size;
    if (h->sections + (u64)h->file.NumberOfSections * sizeof(IMAGE_SECTION_HEADER) > size)
        return 0;
    return 1;
}

u32 pe_is_x64_image(const u8* bytes, u64 size)
{
    pe_headers h;
    return pe_headers_read(bytes, size, &h);
}

// The file range that holds `length` bytes at the image address rva: inside
// the headers, or inside one section's raw data. Returns 0 when no such
// range lies wholly inside the file.
static u32 pe_rva_offset(const u8* bytes, u64 size, const pe_headers* h, u64 rva, u64 length, u64* offset)
{
    u64 end = rva + length;
    if (end < rva)
        return 0;
    if (end <= h->optional.SizeOfHeaders && end <= size) {
        *offset = rva;
        return 1;
    }
    for (u32 i = 0; i < h->file.NumberOfSections; i++) {
        IMAGE_SECTION_HEADER section;
        memcpy(&section, bytes + h->sections + i * sizeof section, sizeof section);
        u64 start = section.VirtualAddress;
        if (rva < start || end > start + section.SizeOfRawData)
            continue;
        u64 at = section.PointerToRawData + (rva - start);
        if (at + length > size || at + length < at)
            return 0;
        *offset = at;
        return 1;
    }
    return 0;
}

// The text at rva equals name, with its terminator inside the file.
static bool pe_name_equals(const u8* bytes, u64 size, const pe_headers* h, u32 rva, const char* name)
{
    u64 length = strlen(name) + 1;
    u64 at;
    return pe_rva_offset(bytes, size, h, rva, length, &at) && memcmp(bytes + at, name, length) == 0;
}

u32 pe_find_export(const u8* bytes, u64 size, const char* name)
{
    pe_headers h;
    if (!name || !pe_headers_read(bytes, size, &h))
        return 0;
    u64 directories_end = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) + sizeof(IMAGE_DATA_DIRECTORY);
    if (h.optional.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT ||
        h.file.SizeOfOptionalHeader < directories_end)
        return 0;
    IMAGE_DATA_DIRECTORY directory = h.optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    u64 at;
    if (!directory.VirtualAddress ||
        !pe_rva_offset(bytes, size, &h, directory.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY), &at))
        return 0;
    IMAGE_EXPORT_DIRECTORY exports;
    memcpy(&exports, bytes + at, sizeof exports);
    u64 names, ordinals, functions;
    if (!exports.NumberOfNames ||
        !pe_rva_offset(bytes, size, &h, exports.AddressOfNames, (u64)exports.NumberOfNames * 4, &names) ||
        !pe_rva_offset(bytes, size, &h, exports.AddressOfNameOrdinals, (u64)exports.NumberOfNames * 2, &ordinals) ||
        !pe_rva_offset(bytes, size, &h, exports.AddressOfFunctions, (u64)exports.NumberOfFunctions * 4, &functions))
        return 0;
    for (u32 i = 0; i < exports.NumberOfNames; i++) {
        u32 name_rva;
        memcpy(&name_rva, bytes + names + (u64)i * 4, sizeof name_rva);
        if (!pe_name_equals(bytes, size, &h, name_rva, name))
            continue;
        u16 ordinal;
        memcpy(&ordinal, bytes + ordinals + (u64)i * 2, sizeof ordinal);
        if (ordinal >= exports.NumberOfFunctions)
            return 0;
        u32 function;
        memcpy(&function, bytes + functions + (u64)ordinal * 4, sizeof function);
        return function != 0;
    }
    return 0;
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

bool pe_file_find_export(const wchar_t* path, const char* name)
{
    // Shared with every kind of access: the file may be loaded by a running
    // game, or be written by nobody but still be held open.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == HANDLE_NONE)
        return false;
    pe_file_view view;
    u32 mapped = pe_file_map(file, &view);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!mapped) {
        SetLastError(error);
        return false;
    }
    u32 image = pe_is_x64_image(view.bytes, view.size);
    u32 found = image && pe_find_export(view.bytes, view.size, name);
    pe_file_unmap(&view);
    if (!found)
        SetLastError(image ? ERROR_PROC_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
    return found;
}
