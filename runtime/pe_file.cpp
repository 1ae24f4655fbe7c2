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

// The data directory entry at index, when the optional header holds it and
// it names an address; 0 when the image has no such directory.
static u32 pe_directory(const pe_headers* h, u32 index, IMAGE_DATA_DIRECTORY* out)
{
    u64 entry_end = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) + (u64)(index + 1) * sizeof(IMAGE_DATA_DIRECTORY);
    if (index >= IMAGE_NUMBEROF_DIRECTORY_ENTRIES || h->optional.NumberOfRvaAndSizes <= index ||
        h->file.SizeOfOptionalHeader < entry_end)
        return 0;
    *out = h->optional.DataDirectory[index];
    return out->VirtualAddress != 0;
}

u32 pe_find_export(const u8* bytes, u64 size, const char* name)
{
    pe_headers h;
    if (!name || !pe_headers_read(bytes, size, &h))
        return 0;
    IMAGE_DATA_DIRECTORY directory;
    u64 at;
    if (!pe_directory(&h, IMAGE_DIRECTORY_ENTRY_EXPORT, &directory) ||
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

// ---- what the loader reads ----------------------------------------------------------------------

// Longer module and function names are refused: every name is searched
// for its end, and a hostile table can name one long text many times.
#define PE_NAME_MAX 4096
// How many table entries (descriptors and name or address entries) one
// check reads at most; real images have a few thousand.
#define PE_LOADER_ENTRIES_MAX (1u << 18)

// A NUL-terminated text of at most PE_NAME_MAX bytes at rva, wholly inside
// the headers or one section's raw data.
static bool pe_text_fits(const u8* bytes, u64 size, const pe_headers* h, u64 rva)
{
    u64 at;
    if (!pe_rva_offset(bytes, size, h, rva, 1, &at))
        return false;
    // The raw bytes from there to the end of what holds them.
    u64 limit = size;
    if (rva < h->optional.SizeOfHeaders && rva < size) {
        limit = h->optional.SizeOfHeaders < size ? h->optional.SizeOfHeaders : size;
    } else {
        for (u32 i = 0; i < h->file.NumberOfSections; i++) {
            IMAGE_SECTION_HEADER section;
            memcpy(&section, bytes + h->sections + i * sizeof section, sizeof section);
            if (rva < section.VirtualAddress || rva >= (u64)section.VirtualAddress + section.SizeOfRawData)
                continue;
            u64 end = (u64)section.PointerToRawData + section.SizeOfRawData;
            limit = end < size ? end : size;
            break;
        }
    }
    if (limit - at > PE_NAME_MAX)
        limit = at + PE_NAME_MAX;
    return at < limit && memchr(bytes + at, 0, (size_t)(limit - at)) != nullptr;
}

// A table of 8-byte entries at rva up to and including its zero entry,
// inside the file; *count: the entries before the zero one. An entry
// without the ordinal bit names a 2-byte hint and a text, which must fit
// too when names is set. Each entry read takes one from *budget.
static bool pe_thunks_fit(const u8* bytes, u64 size, const pe_headers* h, u64 rva, bool names, u64* count,
                          u32* budget)
{
    for (u64 n = 0;; n++) {
        u64 at;
        if (!*budget || !pe_rva_offset(bytes, size, h, rva + n * 8, 8, &at))
            return false;
        --*budget;
        u64 thunk;
        memcpy(&thunk, bytes + at, sizeof thunk);
        if (!thunk) {
            *count = n;
            return true;
        }
        if (names && !(thunk & IMAGE_ORDINAL_FLAG64) &&
            ((thunk >> 32) || !pe_rva_offset(bytes, size, h, thunk, 3, &at) ||
             !pe_text_fits(bytes, size, h, thunk + 2)))
            return false;
    }
}

static const char* pe_imports_check(const u8* bytes, u64 size, const pe_headers* h, u32* budget)
{
    IMAGE_DATA_DIRECTORY directory;
    if (!pe_directory(h, IMAGE_DIRECTORY_ENTRY_IMPORT, &directory))
        return nullptr;
    u64 at;
    u64 length = directory.Size > sizeof(IMAGE_IMPORT_DESCRIPTOR) ? directory.Size : sizeof(IMAGE_IMPORT_DESCRIPTOR);
    if (!pe_rva_offset(bytes, size, h, directory.VirtualAddress, length, &at))
        return "import directory outside the file";
    // The loader walks the descriptors up to one without a name or an
    // address table, whatever the directory's size says.
    for (u64 rva = directory.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        if (!*budget)
            return "import tables too large";
        --*budget;
        if (!pe_rva_offset(bytes, size, h, rva, sizeof(IMAGE_IMPORT_DESCRIPTOR), &at))
            return "import descriptors run outside the file";
        IMAGE_IMPORT_DESCRIPTOR d;
        memcpy(&d, bytes + at, sizeof d);
        if (!d.Name || !d.FirstThunk)
            return nullptr;
        if (!pe_text_fits(bytes, size, h, d.Name))
            return "imported module name outside the file";
        u64 names = 0, addresses = 0;
        if (d.OriginalFirstThunk && !pe_thunks_fit(bytes, size, h, d.OriginalFirstThunk, true, &names, budget))
            return *budget ? "import name table outside the file" : "import tables too large";
        // Without a name table the loader reads the names from the address
        // table, which it then overwrites.
        if (!pe_thunks_fit(bytes, size, h, d.FirstThunk, !d.OriginalFirstThunk, &addresses, budget))
            return *budget ? "import address table outside the file" : "import tables too large";
        if (d.OriginalFirstThunk && addresses < names)
            return "import address table shorter than its name table";
    }
}

// A virtual address of the image at its preferred base as an image
// address; false when it is below the base or not inside the image.
static bool pe_va_in_image(const pe_headers* h, u64 va, u64 length, u64* rva)
{
    u64 base = h->optional.ImageBase;
    if (va < base || va - base > h->optional.SizeOfImage || h->optional.SizeOfImage - (va - base) < length)
        return false;
    *rva = va - base;
    return true;
}

// A field of a delay-import descriptor as an image address: descriptors
// without the address-based attribute hold virtual addresses instead.
static bool pe_delay_field(const pe_headers* h, const IMAGE_DELAYLOAD_DESCRIPTOR* d, u32 field, u64* rva)
{
    if (d->Attributes.RvaBased) {
        *rva = field;
        return field != 0;
    }
    return pe_va_in_image(h, (u64)field, 1, rva);
}

static const char* pe_delay_imports_check(const u8* bytes, u64 size, const pe_headers* h, u32* budget)
{
    IMAGE_DATA_DIRECTORY directory;
    if (!pe_directory(h, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, &directory))
        return nullptr;
    u64 at;
    u64 length = directory.Size > sizeof(IMAGE_DELAYLOAD_DESCRIPTOR) ? directory.Size : sizeof(IMAGE_DELAYLOAD_DESCRIPTOR);
    if (!pe_rva_offset(bytes, size, h, directory.VirtualAddress, length, &at))
        return "delay-import directory outside the file";
    for (u64 rva = directory.VirtualAddress;; rva += sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)) {
        if (!*budget)
            return "delay-import tables too large";
        --*budget;
        if (!pe_rva_offset(bytes, size, h, rva, sizeof(IMAGE_DELAYLOAD_DESCRIPTOR), &at))
            return "delay-import descriptors run outside the file";
        IMAGE_DELAYLOAD_DESCRIPTOR d;
        memcpy(&d, bytes + at, sizeof d);
        if (!d.DllNameRVA)
            return nullptr;
        u64 name, table, names = 0;
        if (!pe_delay_field(h, &d, d.DllNameRVA, &name) || !pe_text_fits(bytes, size, h, name))
            return "delay-imported module name outside the file";
        if (!pe_delay_field(h, &d, d.ImportNameTableRVA, &table) ||
            !pe_thunks_fit(bytes, size, h, table, d.Attributes.RvaBased, &names, budget))
            return *budget ? "delay-import name table outside the file" : "delay-import tables too large";
    }
}

static const char* pe_tls_check(const u8* bytes, u64 size, const pe_headers* h, u32* budget)
{
    IMAGE_DATA_DIRECTORY directory;
    if (!pe_directory(h, IMAGE_DIRECTORY_ENTRY_TLS, &directory))
        return nullptr;
    u64 at;
    if (!pe_rva_offset(bytes, size, h, directory.VirtualAddress, sizeof(IMAGE_TLS_DIRECTORY64), &at))
        return "TLS directory outside the file";
    IMAGE_TLS_DIRECTORY64 tls;
    memcpy(&tls, bytes + at, sizeof tls);
    u64 start, end, rva;
    // The template the loader copies into every thread's block.
    if (tls.StartAddressOfRawData || tls.EndAddressOfRawData) {
        if (tls.EndAddressOfRawData < tls.StartAddressOfRawData ||
            !pe_va_in_image(h, tls.StartAddressOfRawData, 0, &start) ||
            !pe_va_in_image(h, tls.EndAddressOfRawData, 0, &end) ||
            (end > start && !pe_rva_offset(bytes, size, h, start, end - start, &at)))
            return "TLS template outside the file";
    }
    // The loader writes the slot number there.
    if (tls.AddressOfIndex && !pe_va_in_image(h, tls.AddressOfIndex, 4, &rva))
        return "TLS index outside the image";
    if (!tls.AddressOfCallBacks)
        return nullptr;
    u64 count = 0;
    if (!pe_va_in_image(h, tls.AddressOfCallBacks, 8, &rva) ||
        !pe_thunks_fit(bytes, size, h, rva, false, &count, budget))
        return "TLS callback list outside the file";
    for (u64 i = 0; i < count; i++) {
        u64 callback;
        pe_rva_offset(bytes, size, h, rva + i * 8, 8, &at);
        memcpy(&callback, bytes + at, sizeof callback);
        if (!pe_va_in_image(h, callback, 1, &start))
            return "TLS callback outside the image";
    }
    return nullptr;
}

const char* pe_loader_tables_check(const u8* bytes, u64 size)
{
    pe_headers h;
    if (!pe_headers_read(bytes, size, &h))
        return "no x64 image";
    u32 budget = PE_LOADER_ENTRIES_MAX;
    const char* problem = pe_imports_check(bytes, size, &h, &budget);
    if (!problem)
        problem = pe_delay_imports_check(bytes, size, &h, &budget);
    if (!problem)
        problem = pe_tls_check(bytes, size, &h, &budget);
    return problem;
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
