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
    // The headers as mapped: SizeOfHeaders, cut at the end of the file and
    // at the lowest section, which the loader maps over them.
    u64 header_bytes;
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
    h->header_bytes = h->optional.SizeOfHeaders < size ? h->optional.SizeOfHeaders : size;
    for (u32 i = 0; i < h->file.NumberOfSections; i++) {
        IMAGE_SECTION_HEADER section;
        memcpy(&section, bytes + h->sections + i * sizeof section, sizeof section);
        if (section.VirtualAddress < h->header_bytes)
            h->header_bytes = section.VirtualAddress;
    }
    return 1;
}

u32 pe_is_x64_image(const u8* bytes, u64 size)
{
    pe_headers h;
    return pe_headers_read(bytes, size, &h);
}

// How many bytes of a section's raw data the loader maps: its raw size, cut
// at its virtual size rounded up to the section alignment (past that the
// image holds other sections or nothing). A section without a virtual size
// is mapped at its raw size.
static u64 pe_section_mapped_bytes(const pe_headers* h, const IMAGE_SECTION_HEADER* section)
{
    u64 raw = section->SizeOfRawData, mapped = section->Misc.VirtualSize;
    if (!mapped)
        return raw;
    u64 align = h->optional.SectionAlignment;
    if (align)
        mapped = (mapped + align - 1) / align * align;
    return raw < mapped ? raw : mapped;
}

// The file range that holds `length` bytes at the image address rva: inside
// the headers, or inside the mapped part of one section's raw data. Returns
// 0 when no such range lies wholly inside the file.
static u32 pe_rva_offset(const u8* bytes, u64 size, const pe_headers* h, u64 rva, u64 length, u64* offset)
{
    u64 end = rva + length;
    if (end < rva)
        return 0;
    if (end <= h->header_bytes) {
        *offset = rva;
        return 1;
    }
    for (u32 i = 0; i < h->file.NumberOfSections; i++) {
        IMAGE_SECTION_HEADER section;
        memcpy(&section, bytes + h->sections + i * sizeof section, sizeof section);
        u64 start = section.VirtualAddress;
        if (rva < start || end > start + pe_section_mapped_bytes(h, &section))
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

// One check of an image: the file, its headers, the table entries it may
// still read, and where the base relocations write, sorted (image address
// << 8 | width). The loader applies the relocations before it reads any
// table, so a table it reads must hold no fix-up, except in an address
// field, which must hold exactly its own.
struct pe_check {
    const u8* bytes;
    u64 size;
    pe_headers h;
    u32 budget;
    u64* fixups;
    u64 fixup_count;
    u32 relocatable;     // the image has relocations: its address fields need theirs
    u32 relocated_reads; // the check under way reads what the relocations leave
    const char* fixed_up; // why a range inside the file was refused, or null
};

// How many fix-ups write into [rva, rva + length), counting up to most;
// *last: the last of those counted. The fix-ups do not overlap (the
// relocation check refuses those that do), so the few that start before
// rva and end at it or earlier are all that is passed over.
static u64 pe_fixups_over(const pe_check* c, u64 rva, u64 length, u64 most, u64* last)
{
    // Fix-ups are at most 8 bytes wide: the first that may reach rva starts
    // at rva - 7 or later.
    u64 from = rva > 7 ? (rva - 7) << 8 : 0;
    u64 lo = 0, hi = c->fixup_count;
    while (lo < hi) {
        u64 mid = lo + (hi - lo) / 2;
        if (c->fixups[mid] < from)
            lo = mid + 1;
        else
            hi = mid;
    }
    u64 n = 0;
    for (u64 i = lo; i < c->fixup_count && n < most; i++) {
        u64 at = c->fixups[i] >> 8, width = c->fixups[i] & 0xFF;
        if (at >= rva + length)
            break;
        if (at + width > rva) {
            n++;
            *last = c->fixups[i];
        }
    }
    return n;
}

static bool pe_fixed_up(const pe_check* c, u64 rva, u64 length)
{
    u64 last;
    return pe_fixups_over(c, rva, length, 1, &last) != 0;
}

// The file range of a table the loader reads: inside the headers or the
// mapped part of one section's raw data (pe_rva_offset), and, for a table
// read after the relocations, with no fix-up in it.
static bool pe_table(pe_check* c, u64 rva, u64 length, u64* offset)
{
    if (!pe_rva_offset(c->bytes, c->size, &c->h, rva, length, offset))
        return false;
    if (c->relocated_reads && pe_fixed_up(c, rva, length)) {
        c->fixed_up = "relocation inside a table the loader reads";
        return false;
    }
    return true;
}

// An address field the loader reads after the relocations: of an image
// with relocations, a non-zero one must be fixed up exactly once, whole,
// and a zero one not at all; otherwise it points beside the image once the
// image has moved.
static bool pe_address_field(pe_check* c, u64 rva, u64 value)
{
    if (!c->relocatable || !c->relocated_reads)
        return true;
    u64 last = 0;
    u64 n = pe_fixups_over(c, rva, 8, 2, &last);
    if (value ? n == 1 && last == (rva << 8 | 8) : n == 0)
        return true;
    c->fixed_up = value && !n ? "an address the loader reads lacks its relocation"
                              : "relocation inside a table the loader reads";
    return false;
}

// A NUL-terminated text of at most PE_NAME_MAX bytes at rva, wholly inside
// the headers or the mapped part of one section's raw data, with no fix-up
// in it.
static bool pe_text_fits(pe_check* c, u64 rva)
{
    u64 at;
    if (!pe_rva_offset(c->bytes, c->size, &c->h, rva, 1, &at))
        return false;
    // The raw bytes from there to the end of what holds them.
    u64 limit = c->size;
    if (rva < c->h.header_bytes) {
        limit = c->h.header_bytes;
    } else {
        for (u32 i = 0; i < c->h.file.NumberOfSections; i++) {
            IMAGE_SECTION_HEADER section;
            memcpy(&section, c->bytes + c->h.sections + i * sizeof section, sizeof section);
            u64 mapped = pe_section_mapped_bytes(&c->h, &section);
            if (rva < section.VirtualAddress || rva >= (u64)section.VirtualAddress + mapped)
                continue;
            u64 end = (u64)section.PointerToRawData + mapped;
            limit = end < c->size ? end : c->size;
            break;
        }
    }
    if (limit - at > PE_NAME_MAX)
        limit = at + PE_NAME_MAX;
    if (at >= limit)
        return false;
    const u8* end = (const u8*)memchr(c->bytes + at, 0, (size_t)(limit - at));
    u64 offset;
    return end && pe_table(c, rva, (u64)(end - (c->bytes + at)) + 1, &offset);
}

// How the entries of an 8-byte table are read.
enum pe_entries {
    PE_ENTRIES_PLAIN,      // only counted
    PE_ENTRIES_NAMES,      // import entries: without the ordinal bit, a hint and a text
    PE_ENTRIES_ADDRESSES,  // addresses of the image at its preferred base (TLS callbacks)
};

// A table of 8-byte entries at rva up to and including its zero entry,
// inside the file; *count: the entries before the zero one. Each entry
// read takes one from the budget.
static bool pe_entries_fit(pe_check* c, u64 rva, pe_entries kind, u64* count)
{
    for (u64 n = 0;; n++) {
        u64 at, entry_rva = rva + n * 8;
        if (!c->budget || !pe_rva_offset(c->bytes, c->size, &c->h, entry_rva, 8, &at))
            return false;
        --c->budget;
        u64 entry;
        memcpy(&entry, c->bytes + at, sizeof entry);
        if (kind == PE_ENTRIES_ADDRESSES ? !pe_address_field(c, entry_rva, entry) : !pe_table(c, entry_rva, 8, &at))
            return false;
        if (!entry) {
            *count = n;
            return true;
        }
        if (kind == PE_ENTRIES_NAMES && !(entry & IMAGE_ORDINAL_FLAG64) &&
            ((entry >> 32) || !pe_table(c, entry, 2, &at) || !pe_text_fits(c, entry + 2)))
            return false;
    }
}

// What the loader maps before it reads any table: the headers, then each
// section at its address. Under Wine headers that reach into the first
// section, or past the file, hang the load; a section alignment of 0 or a
// section over the headers ends the process.
static const char* pe_layout_check(const pe_check* c)
{
    const IMAGE_OPTIONAL_HEADER64* o = &c->h.optional;
    if (!o->SectionAlignment || (o->SectionAlignment & (o->SectionAlignment - 1)))
        return "section alignment not a power of two";
    if (o->SizeOfHeaders > c->size || o->SizeOfHeaders > o->SizeOfImage)
        return "headers larger than the file or the image";
    if (o->AddressOfEntryPoint >= o->SizeOfImage)
        return "entry point outside the image";
    // Each section where the one before it ends or later, all inside the
    // image; a section without a virtual size takes its raw size.
    u64 end = o->SizeOfHeaders;
    for (u32 i = 0; i < c->h.file.NumberOfSections; i++) {
        IMAGE_SECTION_HEADER section;
        memcpy(&section, c->bytes + c->h.sections + i * sizeof section, sizeof section);
        u64 extent = section.Misc.VirtualSize ? section.Misc.VirtualSize : section.SizeOfRawData;
        if (section.VirtualAddress < end)
            return "sections overlap the headers or each other";
        end = (u64)section.VirtualAddress + extent;
        if (end > o->SizeOfImage)
            return "section outside the image";
    }
    return nullptr;
}

// Sorts fix-up keys (image address << 8 | width: 40 bits) a byte at a
// time from the lowest, five passes through a second buffer, so that a
// hostile table of two million fix-ups costs tens of milliseconds, not a
// second. Real images list them in order already, which one pass finds.
#define PE_FIXUP_KEY_BITS 40
static void pe_fixups_sort(u64* keys, u64 n)
{
    u64 i = 1;
    while (i < n && keys[i - 1] <= keys[i])
        i++;
    if (i >= n)
        return;
    u64* other = (u64*)mem_alloc(n * sizeof(u64));
    u64 *from = keys, *to = other;
    for (u32 shift = 0; shift < PE_FIXUP_KEY_BITS; shift += 8) {
        u64 start[257] = {};
        for (u64 k = 0; k < n; k++)
            start[((from[k] >> shift) & 0xFF) + 1]++;
        for (u32 d = 0; d < 256; d++)
            start[d + 1] += start[d];
        for (u64 k = 0; k < n; k++)
            to[start[(from[k] >> shift) & 0xFF]++] = from[k];
        u64* t = from;
        from = to;
        to = t;
    }
    if (from != keys)
        memcpy(keys, from, n * sizeof(u64));
    mem_free(other);
}

// The base relocations, which the loader applies when the image cannot sit
// at its preferred base (a DLL whose base the game's executable or another
// module holds): every block inside the directory, of a size that holds
// its own header, and every fix-up of a known kind inside the image. The
// fix-ups are kept in the check, sorted, for the tables read after them.
static const char* pe_relocations_check(pe_check* c)
{
    IMAGE_DATA_DIRECTORY directory;
    if (!pe_directory(&c->h, IMAGE_DIRECTORY_ENTRY_BASERELOC, &directory) || !directory.Size)
        return nullptr;
    u64 at;
    if (!pe_rva_offset(c->bytes, c->size, &c->h, directory.VirtualAddress, directory.Size, &at))
        return "relocation directory outside the file";
    // Each entry is read once, inside the directory, which lies inside the
    // file: the walk needs no budget. The first pass checks and counts, the
    // second keeps.
    for (u32 pass = 0; pass < 2; pass++) {
        u64 kept = 0;
        for (u64 done = 0; done < directory.Size;) {
            IMAGE_BASE_RELOCATION block;
            if (directory.Size - done < sizeof block)
                return "relocation block outside its directory";
            memcpy(&block, c->bytes + at + done, sizeof block);
            if (block.SizeOfBlock < sizeof block || (block.SizeOfBlock & 1))
                return "relocation block of a wrong size";
            if (block.SizeOfBlock > directory.Size - done)
                return "relocation block outside its directory";
            for (u64 e = done + sizeof block; e < done + block.SizeOfBlock; e += sizeof(u16)) {
                u16 entry;
                memcpy(&entry, c->bytes + at + e, sizeof entry);
                u64 width;
                switch (entry >> 12) {
                case IMAGE_REL_BASED_ABSOLUTE: // padding, nothing is written
                    continue;
                case IMAGE_REL_BASED_HIGH:
                case IMAGE_REL_BASED_LOW:
                    width = 2;
                    break;
                case IMAGE_REL_BASED_HIGHLOW:
                    width = 4;
                    break;
                case IMAGE_REL_BASED_DIR64:
                    width = 8;
                    break;
                default:
                    return "relocation of an unknown kind";
                }
                u64 target = (u64)block.VirtualAddress + (entry & 0xFFF);
                if (target + width > c->h.optional.SizeOfImage)
                    return "relocation outside the image";
                if (pass)
                    c->fixups[kept] = target << 8 | width;
                else if (kept == PE_FIXUPS_MAX)
                    return "relocations too many";
                kept++;
            }
            done += block.SizeOfBlock;
        }
        if (!pass)
            c->fixups = (u64*)mem_alloc((kept ? kept : 1) * sizeof(u64));
        c->fixup_count = kept;
    }
    pe_fixups_sort(c->fixups, c->fixup_count);
    // Two fix-ups of one byte would write it twice, and the searches of the
    // tables read later rely on each starting where the one before ends or
    // later.
    for (u64 i = 1; i < c->fixup_count; i++)
        if ((c->fixups[i] >> 8) < (c->fixups[i - 1] >> 8) + (c->fixups[i - 1] & 0xFF))
            return "relocations overlap";
    c->relocatable = 1;
    // Relocating the relocations, or the headers the loader reads the
    // directories from, would change what was just checked.
    if (pe_fixed_up(c, directory.VirtualAddress, directory.Size) || pe_fixed_up(c, 0, c->h.header_bytes))
        return "relocation inside a table the loader reads";
    return nullptr;
}

static const char* pe_imports_check(pe_check* c)
{
    IMAGE_DATA_DIRECTORY directory;
    if (!pe_directory(&c->h, IMAGE_DIRECTORY_ENTRY_IMPORT, &directory))
        return nullptr;
    u64 at;
    u64 length = directory.Size > sizeof(IMAGE_IMPORT_DESCRIPTOR) ? directory.Size : sizeof(IMAGE_IMPORT_DESCRIPTOR);
    if (!pe_rva_offset(c->bytes, c->size, &c->h, directory.VirtualAddress, length, &at))
        return "import directory outside the file";
    // The loader walks the descriptors up to one without a name or an
    // address table, whatever the directory's size says.
    for (u64 rva = directory.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        if (!c->budget)
            return "import tables too large";
        --c->budget;
        if (!pe_table(c, rva, sizeof(IMAGE_IMPORT_DESCRIPTOR), &at))
            return "import descriptors run outside the file";
        IMAGE_IMPORT_DESCRIPTOR d;
        memcpy(&d, c->bytes + at, sizeof d);
        if (!d.Name || !d.FirstThunk)
            return nullptr;
        if (!pe_text_fits(c, d.Name))
            return "imported module name outside the file";
        u64 names = 0, addresses = 0;
        if (d.OriginalFirstThunk && !pe_entries_fit(c, d.OriginalFirstThunk, PE_ENTRIES_NAMES, &names))
            return c->budget ? "import name table outside the file" : "import tables too large";
        // Without a name table the loader reads the names from the address
        // table, which it then overwrites.
        if (!pe_entries_fit(c, d.FirstThunk, d.OriginalFirstThunk ? PE_ENTRIES_PLAIN : PE_ENTRIES_NAMES, &addresses))
            return c->budget ? "import address table outside the file" : "import tables too large";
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

static const char* pe_delay_imports_check(pe_check* c)
{
    IMAGE_DATA_DIRECTORY directory;
    if (!pe_directory(&c->h, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, &directory))
        return nullptr;
    u64 at;
    u64 length = directory.Size > sizeof(IMAGE_DELAYLOAD_DESCRIPTOR) ? directory.Size : sizeof(IMAGE_DELAYLOAD_DESCRIPTOR);
    if (!pe_rva_offset(c->bytes, c->size, &c->h, directory.VirtualAddress, length, &at))
        return "delay-import directory outside the file";
    for (u64 rva = directory.VirtualAddress;; rva += sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)) {
        if (!c->budget)
            return "delay-import tables too large";
        --c->budget;
        if (!pe_rva_offset(c->bytes, c->size, &c->h, rva, sizeof(IMAGE_DELAYLOAD_DESCRIPTOR), &at))
            return "delay-import descriptors run outside the file";
        IMAGE_DELAYLOAD_DESCRIPTOR d;
        memcpy(&d, c->bytes + at, sizeof d);
        if (!d.DllNameRVA)
            return nullptr;
        u64 name, table, names = 0;
        if (!pe_delay_field(&c->h, &d, d.DllNameRVA, &name) || !pe_text_fits(c, name))
            return "delay-imported module name outside the file";
        if (!pe_delay_field(&c->h, &d, d.ImportNameTableRVA, &table) ||
            !pe_entries_fit(c, table, d.Attributes.RvaBased ? PE_ENTRIES_NAMES : PE_ENTRIES_PLAIN, &names))
            return c->budget ? "delay-import name table outside the file" : "delay-import tables too large";
    }
}

static const char* pe_tls_check(pe_check* c)
{
    IMAGE_DATA_DIRECTORY directory;
    if (!pe_directory(&c->h, IMAGE_DIRECTORY_ENTRY_TLS, &directory))
        return nullptr;
    u64 at;
    IMAGE_TLS_DIRECTORY64 tls;
    const u64 tail = offsetof(IMAGE_TLS_DIRECTORY64, SizeOfZeroFill);
    if (!pe_rva_offset(c->bytes, c->size, &c->h, directory.VirtualAddress, sizeof tls, &at))
        return "TLS directory outside the file";
    memcpy(&tls, c->bytes + at, sizeof tls);
    // Four addresses, then the zero-fill size and the characteristics.
    const u64 addresses[] = {tls.StartAddressOfRawData, tls.EndAddressOfRawData, tls.AddressOfIndex,
                             tls.AddressOfCallBacks};
    for (u32 i = 0; i < 4; i++)
        if (!pe_address_field(c, directory.VirtualAddress + i * 8, addresses[i]))
            return "TLS directory outside the file";
    if (!pe_table(c, directory.VirtualAddress + tail, sizeof tls - tail, &at))
        return "TLS directory outside the file";
    u64 start, end, rva;
    // The template the loader copies into every thread's block.
    if (tls.StartAddressOfRawData || tls.EndAddressOfRawData) {
        if (tls.EndAddressOfRawData < tls.StartAddressOfRawData ||
            !pe_va_in_image(&c->h, tls.StartAddressOfRawData, 0, &start) ||
            !pe_va_in_image(&c->h, tls.EndAddressOfRawData, 0, &end) ||
            (end > start && !pe_rva_offset(c->bytes, c->size, &c->h, start, end - start, &at)))
            return "TLS template outside the file";
    }
    // The loader writes the slot number there.
    if (tls.AddressOfIndex && !pe_va_in_image(&c->h, tls.AddressOfIndex, 4, &rva))
        return "TLS index outside the image";
    if (!tls.AddressOfCallBacks)
        return nullptr;
    u64 count = 0;
    if (!pe_va_in_image(&c->h, tls.AddressOfCallBacks, 8, &rva) || !pe_entries_fit(c, rva, PE_ENTRIES_ADDRESSES, &count))
        return "TLS callback list outside the file";
    for (u64 i = 0; i < count; i++) {
        u64 callback;
        pe_rva_offset(c->bytes, c->size, &c->h, rva + i * 8, 8, &at);
        memcpy(&callback, c->bytes + at, sizeof callback);
        if (!pe_va_in_image(&c->h, callback, 1, &start))
            return "TLS callback outside the image";
    }
    return nullptr;
}

// The fields of the load configuration the loader reads or writes on x64:
// the cookie it writes, and the two control-flow check pointers it fills.
struct pe_load_config {
    u32 size;
    u8 unused_4[0x58 - 4];
    u64 security_cookie;
    u8 unused_60[0x70 - 0x60];
    u64 guard_check_pointer;
    u64 guard_dispatch_pointer;
};
static_assert(offsetof(pe_load_config, security_cookie) == 0x58 &&
                  offsetof(pe_load_config, guard_check_pointer) == 0x70 &&
                  offsetof(pe_load_config, guard_dispatch_pointer) == 0x78,
              "the x64 load configuration's layout");
// The loader reads no field past this many bytes of a load configuration,
// whatever its size fields say; the largest layout in use is smaller.
#define PE_LOAD_CONFIG_MAX_BYTES 0x400

static const char* pe_load_config_check(pe_check* c)
{
    IMAGE_DATA_DIRECTORY directory;
    if (!pe_directory(&c->h, IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG, &directory))
        return nullptr;
    u64 at;
    if (!pe_table(c, directory.VirtualAddress, sizeof(u32), &at))
        return "load configuration outside the file";
    u32 own_size;
    memcpy(&own_size, c->bytes + at, sizeof own_size);
    // The directory's size and the structure's own both say how far the
    // loader may read (each loader believes one of them).
    u64 length = directory.Size > own_size ? directory.Size : own_size;
    if (length > PE_LOAD_CONFIG_MAX_BYTES)
        length = PE_LOAD_CONFIG_MAX_BYTES;
    if (!pe_rva_offset(c->bytes, c->size, &c->h, directory.VirtualAddress, length, &at))
        return "load configuration outside the file";
    pe_load_config config = {};
    memcpy(&config, c->bytes + at, length < sizeof config ? length : sizeof config);
    struct {
        u64 offset, value;
    } written[] = {{offsetof(pe_load_config, security_cookie), config.security_cookie},
                   {offsetof(pe_load_config, guard_check_pointer), config.guard_check_pointer},
                   {offsetof(pe_load_config, guard_dispatch_pointer), config.guard_dispatch_pointer}};
    u64 rva;
    for (const auto& field : written) {
        if (field.offset + sizeof(u64) > length)
            break;
        if (!pe_address_field(c, directory.VirtualAddress + field.offset, field.value) ||
            (field.value && !pe_va_in_image(&c->h, field.value, sizeof(u64), &rva)))
            return "load configuration names a field outside the image";
    }
    return nullptr;
}

// The bound imports, which the loader compares with the modules it finds:
// descriptors up to an empty one, each followed by its forwarder
// references, and each module name (an offset from the directory's start).
static const char* pe_bound_imports_check(pe_check* c)
{
    IMAGE_DATA_DIRECTORY directory;
    if (!pe_directory(&c->h, IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT, &directory))
        return nullptr;
    u64 at;
    u64 start = directory.VirtualAddress;
    for (u64 rva = start;; rva += sizeof(IMAGE_BOUND_IMPORT_DESCRIPTOR)) {
        if (!c->budget)
            return "bound imports too large";
        --c->budget;
        IMAGE_BOUND_IMPORT_DESCRIPTOR d;
        if (!pe_table(c, rva, sizeof d, &at))
            return "bound imports outside the file";
        memcpy(&d, c->bytes + at, sizeof d);
        if (!d.TimeDateStamp && !d.OffsetModuleName && !d.NumberOfModuleForwarderRefs)
            return nullptr;
        if (!pe_text_fits(c, start + d.OffsetModuleName))
            return "bound import name outside the file";
        for (u32 i = 0; i < d.NumberOfModuleForwarderRefs; i++) {
            rva += sizeof(IMAGE_BOUND_FORWARDER_REF);
            if (!c->budget)
                return "bound imports too large";
            --c->budget;
            IMAGE_BOUND_FORWARDER_REF ref;
            if (!pe_table(c, rva, sizeof ref, &at))
                return "bound imports outside the file";
            memcpy(&ref, c->bytes + at, sizeof ref);
            if (!pe_text_fits(c, start + ref.OffsetModuleName))
                return "bound import name outside the file";
        }
    }
}

// The export tables, which the system's own lookup of the init function
// reads in the loaded image: after the relocations, so none may touch them.
static const char* pe_export_tables_check(pe_check* c)
{
    IMAGE_DATA_DIRECTORY directory;
    u64 at;
    if (!pe_directory(&c->h, IMAGE_DIRECTORY_ENTRY_EXPORT, &directory) ||
        !pe_rva_offset(c->bytes, c->size, &c->h, directory.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY), &at))
        return nullptr;
    IMAGE_EXPORT_DIRECTORY exports;
    memcpy(&exports, c->bytes + at, sizeof exports);
    if (pe_fixed_up(c, directory.VirtualAddress, sizeof exports) ||
        pe_fixed_up(c, exports.AddressOfNames, (u64)exports.NumberOfNames * 4) ||
        pe_fixed_up(c, exports.AddressOfNameOrdinals, (u64)exports.NumberOfNames * 2) ||
        pe_fixed_up(c, exports.AddressOfFunctions, (u64)exports.NumberOfFunctions * 4))
        return "relocation inside a table the loader reads";
    return nullptr;
}

// The function table that unwinding reads when a fault passes through the
// image's code (a guarded call of its init that faults): the loader
// registers its range, so the range must lie inside the file.
static const char* pe_exception_table_check(pe_check* c)
{
    IMAGE_DATA_DIRECTORY directory;
    u64 at;
    if (pe_directory(&c->h, IMAGE_DIRECTORY_ENTRY_EXCEPTION, &directory) && directory.Size &&
        !pe_table(c, directory.VirtualAddress, directory.Size, &at))
        return "exception table outside the file";
    return nullptr;
}

// The checks in the loader's order: the relocations it applies come first,
// since the later tables are read as they leave them. The delay imports
// are read later by the image's own code, not by the loader.
struct pe_loader_check {
    const char* (*check)(pe_check* c);
    u32 relocated_reads;
};
static const pe_loader_check pe_loader_checks[] = {
    {pe_relocations_check, 0},   {pe_imports_check, 1},       {pe_delay_imports_check, 0},
    {pe_tls_check, 1},           {pe_load_config_check, 1},   {pe_bound_imports_check, 1},
    {pe_export_tables_check, 1}, {pe_exception_table_check, 1},
};

const char* pe_loader_tables_check(const u8* bytes, u64 size)
{
    pe_check c = {};
    c.bytes = bytes;
    c.size = size;
    c.budget = PE_LOADER_ENTRIES_MAX;
    if (!pe_headers_read(bytes, size, &c.h))
        return "no x64 image";
    const char* problem = pe_layout_check(&c);
    for (const pe_loader_check& row : pe_loader_checks) {
        if (problem)
            break;
        c.relocated_reads = row.relocated_reads;
        c.fixed_up = nullptr;
        problem = row.check(&c);
    }
    // A table inside the file that the relocations would change is named
    // as that.
    if (problem && c.fixed_up)
        problem = c.fixed_up;
    mem_free(c.fixups);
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
