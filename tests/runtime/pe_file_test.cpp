/*
 * Tests the PE reader: the entry section's bytes, version numbers, export lookup, file mapping and
 * the check of the tables the loader uses. Expected results come from elsewhere than the code
 * under test, such as the headers in memory or the debug help library. Damaged inputs are altered
 * or shortened copies of real images, held in memory or written as test files. Counting mapped
 * views around a call shows whether it left one behind, and guarded copies turn a read past the
 * end into a fault. The mutated files are handed to the child case, whose outcome the parent
 * judges.
 */
#include "runtime/pe_file.h"
#include "support/hostile_input.h"
#include "support/pe_damage.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <dbghelp.h>

// Where the loader put the own image's entry section: read from the headers
// in memory, not from the file, so the test does not repeat the parser.
struct entry_section_fact {
    u32 raw_offset;
    // The section's size in memory, without the padding that rounds its raw data up in the file.
    // This is the size pe_entry_section reports when the file holds that much.
    u32 virtual_size;
    u32 table_end; // file offset just past the section table
};

// Walks the section headers of the running program for the one whose address range holds the entry
// point. If none does, raw_offset stays 0, which the first test rejects before using it.
static entry_section_fact own_entry_section()
{
    entry_section_fact fact = {};
    auto* base = (const u8*)GetModuleHandleW(nullptr);
    auto* dos = (const IMAGE_DOS_HEADER*)base;
    auto* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    u32 entry = nt->OptionalHeader.AddressOfEntryPoint;
    // The headers are mapped unchanged at the image base, so a distance from the base is also an
    // offset in the file. This does not hold for the sections behind them.
    fact.table_end = (u32)((const u8*)(section + nt->FileHeader.NumberOfSections) - base);
    for (u32 i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
        if (entry >= section->VirtualAddress && entry < section->VirtualAddress + section->Misc.VirtualSize) {
            fact.raw_offset = section->PointerToRawData;
            fact.virtual_size = section->Misc.VirtualSize;
            break;
        }
    }
    return fact;
}

// Number of distinct mapped-file allocations in the address space, to see
// that a failed call leaves no view behind.
static size_t mapped_views()
{
    // One view can show up as several regions when its pages differ in protection; the set counts
    // its allocation base once.
    std::set<const void*> bases;
    MEMORY_BASIC_INFORMATION info;
    // Each step starts where the last region ended. VirtualQuery returns 0 above the user address
    // range, which ends the walk.
    for (const u8* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = (const u8*)info.BaseAddress + info.RegionSize) {
        // Loaded DLLs and programs are MEM_IMAGE and private memory is MEM_PRIVATE, so neither
        // counts. Views that others hold do count, which is why callers compare a count before
        // with one after.
        if (info.State == MEM_COMMIT && info.Type == MEM_MAPPED)
            bases.insert(info.AllocationBase);
        // Stops if the next address would wrap around to the bottom of memory.
        if ((const u8*)info.BaseAddress + info.RegionSize < at)
            break;
    }
    return bases.size();
}

// The first length bytes of data in a block of their own that ends right
// before a page that cannot be read, so a read past their end faults.
struct guarded_copy {
    // Start of the whole allocation, owned by this object. It is kept beside bytes because
    // VirtualFree accepts only this address.
    u8* block = nullptr;
    // Stays null when the memory or its guard page could not be set up, so callers test it before
    // reading.
    u8* bytes = nullptr;
    guarded_copy(const u8* data, size_t length)
    {
        const size_t page = 4096;
        // Rounds up to whole pages and then places the data at their end. A length of 100 gives a
        // room of 4096 and puts bytes at block + 3996, so bytes[100] is the first byte of the
        // guard page. Bytes in front of the data remain readable: only reads past the end fault.
        size_t room = (length + page - 1) / page * page;
        block = (u8*)VirtualAlloc(nullptr, room + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old_protect;
        // If only the protection fails, block is already set and the destructor still releases it.
        if (!block || !VirtualProtect(block + room, page, PAGE_NOACCESS, &old_protect))
            return;
        bytes = block + room - length;
        memcpy(bytes, data, length);
    }
    ~guarded_copy()
    {
        if (block)
            VirtualFree(block, 0, MEM_RELEASE);
    }
};

TEST(pe_file, entry_section_of_the_own_executable_is_its_raw_bytes_on_disk)
{
    std::wstring own = test_own_executable();
    std::vector<u8> file = test_file_read(own.c_str());
    entry_section_fact fact = own_entry_section();
    ASSERT_FALSE(file.empty());
    ASSERT_NE(fact.raw_offset, 0u);
    // The whole section must lie within the file's bytes, or the comparison below would itself
    // read past them.
    ASSERT_LT(fact.raw_offset + (size_t)fact.virtual_size, file.size());

    const u8* bytes = nullptr;
    u32 size = 0;
    ASSERT_EQ(pe_entry_section(own.c_str(), &bytes, &size), 1u);
    EXPECT_EQ(size, fact.virtual_size);
    ASSERT_NE(bytes, nullptr);
    // Compared with the file and not with the loaded section, since the loader may have changed
    // the latter by relocating it.
    EXPECT_EQ(memcmp(bytes, file.data() + fact.raw_offset, size), 0);
}

TEST(pe_file, truncated_copies_give_0_or_only_what_the_file_holds)
{
    std::vector<u8> file = test_file_read(test_own_executable().c_str());
    entry_section_fact fact = own_entry_section();
    ASSERT_FALSE(file.empty());
    // The row that cuts 100 bytes into the section expects a size of exactly 100, so the section
    // must be longer than that.
    ASSERT_GT(fact.virtual_size, 100u);
    // One cut of the file with the expected result: found is the return value, and size counts
    // only when found is 1. With one byte of the section left the call succeeds and reports 1;
    // with none it fails.
    struct row {
        size_t length;
        u32 found;
        u32 size;
    } rows[] = {
        {64, 0, 0},                                    // the DOS header only
        {fact.table_end - 1, 0, 0},                    // the section table cut short
        {fact.table_end, 0, 0},                        // no byte of the section
        {fact.raw_offset, 0, 0},                       // the file ends where the section starts
        {fact.raw_offset + 1, 1, 1},
        {fact.raw_offset + 100, 1, 100},
        {fact.raw_offset + (size_t)fact.virtual_size, 1, fact.virtual_size},
    };
    for (const row& r : rows) {
        // A name per row: a found section keeps its file mapped.
        std::wstring name = L"truncated_" + std::to_wstring(r.length) + L".exe";
        std::wstring path = test_file_write(name.c_str(), file.data(), r.length);
        ASSERT_FALSE(path.empty());
        // Taken right before the call, so that the views kept by earlier rows are already in the
        // count.
        size_t views = mapped_views();
        const u8* bytes = nullptr;
        // A mark that shows whether a failed call wrote to its output.
        u32 size = 0xABCD;
        EXPECT_EQ(pe_entry_section(path.c_str(), &bytes, &size), r.found) << r.length << " bytes";
        if (r.found) {
            EXPECT_EQ(size, r.size) << r.length << " bytes";
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(memcmp(bytes, file.data() + fact.raw_offset, size), 0) << r.length << " bytes";
            // The view stays for the life of the process; this test lets it.
            EXPECT_EQ(mapped_views(), views + 1);
        } else {
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(size, 0xABCDu);
            EXPECT_EQ(mapped_views(), views) << "a failed call must not keep its view";
            // Windows refuses to delete a file that is still mapped, so this also proves that the
            // view is gone. The rows that were found keep theirs, and their files stay.
            EXPECT_TRUE(DeleteFileW(path.c_str()));
        }
    }
}

TEST(pe_file, files_that_are_not_pe_images_give_0)
{
    std::vector<u8> real = test_file_read(test_own_executable().c_str());
    ASSERT_GT(real.size(), 4096u);
    auto* dos = (IMAGE_DOS_HEADER*)real.data();
    u32 nt = (u32)dos->e_lfanew;
    // The signature takes 4 bytes, the file header 20, and the entry point lies 16 into the
    // optional header, so this is nt + 40.
    const u32 entry_field = nt + 4 + sizeof(IMAGE_FILE_HEADER) + offsetof(IMAGE_OPTIONAL_HEADER, AddressOfEntryPoint);

    std::vector<u8> garbage(4096);
    // A fixed sequence gives the same bytes on every run. The first is 17, which is not the 'M' of
    // a DOS header.
    for (size_t i = 0; i < garbage.size(); i++)
        garbage[i] = (u8)(i * 131 + 17);
    // Each copy gets one wrong field, so a failure points to one check. The far offset 0x7FFFFFF0
    // is only 16 below the point where a signed 32-bit sum overflows, and -8 read as unsigned
    // becomes 0xFFFFFFF8; an offset check done by careless addition would let either through.
    std::vector<u8> no_mz = real, no_pe = real, far_lfanew = real, negative_lfanew = real,
                    entry_outside = real, many_sections = real;
    no_mz[0] = 'X';
    no_pe[nt + 1] = 'X';
    ((IMAGE_DOS_HEADER*)far_lfanew.data())->e_lfanew = 0x7FFFFFF0;
    ((IMAGE_DOS_HEADER*)negative_lfanew.data())->e_lfanew = -8;
    *(u32*)(entry_outside.data() + entry_field) = 0xFFFFFFF0;
    ((IMAGE_FILE_HEADER*)(many_sections.data() + nt + 4))->NumberOfSections = 0xFFFF;

    // The length is kept apart from the data so that one vector can serve several cuts. The last
    // row claims 65535 section headers of 40 bytes, over 2.6 million bytes, in a file of 4096.
    struct row {
        const wchar_t* name;
        const std::vector<u8>* data;
        size_t length;
    } rows[] = {
        {L"empty.bin", &garbage, 0},
        {L"garbage.bin", &garbage, garbage.size()},
        {L"mz_only.bin", &real, 2},
        {L"no_mz.exe", &no_mz, no_mz.size()},
        {L"no_pe.exe", &no_pe, no_pe.size()},
        {L"far_lfanew.exe", &far_lfanew, far_lfanew.size()},
        {L"negative_lfanew.exe", &negative_lfanew, negative_lfanew.size()},
        {L"entry_outside.exe", &entry_outside, entry_outside.size()},
        {L"many_sections.exe", &many_sections, 4096},
    };
    for (const row& r : rows) {
        std::wstring path = test_file_write(r.name, r.data->data(), r.length);
        ASSERT_FALSE(path.empty());
        size_t views = mapped_views();
        const u8* bytes = nullptr;
        u32 size = 0;
        EXPECT_EQ(pe_entry_section(path.c_str(), &bytes, &size), 0u);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(mapped_views(), views);
        DeleteFileW(path.c_str());
    }
    const u8* bytes = nullptr;
    u32 size = 0;
    EXPECT_EQ(pe_entry_section(test_file_path(L"does_not_exist.exe").c_str(), &bytes, &size), 0u);
}

TEST(pe_file, version_number_combines_product_major_file_minor_and_file_build)
{
    // The program's own resource: file 3.2024.627.2110, product 1.9.8.7.
    EXPECT_EQ(file_version_number(test_own_executable().c_str()), 120240627u);
    // Product major 1 counts hundred millions, file minor 2024 counts ten thousands and file build
    // 627 is added: 100000000 + 20240000 + 627. The remainder drops the product part and leaves
    // the two file parts.
    EXPECT_EQ(file_version_number(test_own_executable().c_str()) % 100000000u, 20240627u);

    std::wstring text = test_file_write(L"no_version.txt", "no version here", 15);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(file_version_number(text.c_str()), 0u);
    DeleteFileW(text.c_str());
    EXPECT_EQ(file_version_number(test_file_path(L"does_not_exist.dll").c_str()), 0u);
    EXPECT_EQ(file_version_number(nullptr), 0u);
}

// ---- exports -------------------------------------------------------------------------------

// A built DLL beside the test programs (tests/extensions) or the product.
static std::wstring built_file(const wchar_t* relative)
{
    std::wstring own = test_own_executable();
    // The cut keeps the backslash, so the relative path can be appended directly and may climb
    // with "..".
    return own.substr(0, own.find_last_of(L'\\') + 1) + relative;
}

// Finds exports in a file's bytes held in memory.
static u32 exports_has(const std::vector<u8>& bytes, const char* name, size_t length = 0)
{
    // A length of 0 stands for the whole vector, so this helper cannot ask about an empty file.
    return pe_find_export(bytes.data(), length ? length : bytes.size(), name);
}

TEST(pe_file, exports_are_found_by_their_exact_names_in_real_images)
{
    std::vector<u8> recorder = test_file_read(built_file(L"extensions\\recorder.dll").c_str());
    std::vector<u8> product = test_file_read(built_file(L"..\\kelvra.dll").c_str());
    std::vector<u8> identified = test_file_read(built_file(L"extensions\\kelvra_identified.dll").c_str());
    ASSERT_FALSE(recorder.empty());
    ASSERT_FALSE(product.empty());
    ASSERT_FALSE(identified.empty());
    EXPECT_EQ(pe_is_x64_image(recorder.data(), recorder.size()), 1u);
    for (const char* name : {"get_init_addr", "get_release_addr", "get_update_url"})
        EXPECT_EQ(exports_has(recorder, name), 1u) << name;
    // Near misses: a shorter and a longer form of a real name, the empty name, a name only another
    // image has, and the wrong case. A match on a prefix or without regard to case would fail
    // here.
    for (const char* name : {"get_init", "get_init_addrX", "", "kelvra_identifier_export", "GET_INIT_ADDR"})
        EXPECT_EQ(exports_has(recorder, name), 0u) << name;
    for (const char* name : {"kelvra_identifier_export", "e0", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "e10",
                             "addextension2", "removeextension2", "listextension"})
        EXPECT_EQ(exports_has(product, name), 1u) << "the product exports " << name;
    EXPECT_EQ(exports_has(product, "get_init_addr"), 0u) << "the system is no extension";
    EXPECT_EQ(exports_has(identified, "kelvra_identifier_export"), 1u);
    EXPECT_EQ(exports_has(identified, "get_init_addr"), 0u);
    // The test program has no export directory at all.
    std::vector<u8> own = test_file_read(test_own_executable().c_str());
    EXPECT_EQ(pe_is_x64_image(own.data(), own.size()), 1u);
    EXPECT_EQ(exports_has(own, "main"), 0u);
    EXPECT_EQ(pe_find_export(nullptr, 0, "e0"), 0u);
    EXPECT_EQ(pe_find_export(product.data(), product.size(), nullptr), 0u);
}

// Where the export tables of a file's bytes lie, read with the debug help
// library, so that the cases below break exactly one of them.
struct export_layout {
    // This and the other pointers lead into the vector the layout was read from, so they hold only
    // while that vector lives and is not resized.
    IMAGE_EXPORT_DIRECTORY* directory;
    // Addresses of the name texts, relative to the image base and not file offsets.
    u32* names;
    // Runs parallel to names: entry i holds the index into functions for name i.
    u16* ordinals;
    u32* functions;
    IMAGE_NT_HEADERS64* nt;
};

// Follows the data directory to the export directory and from there to its three tables. Addresses
// in an image are relative to its loaded form, so ImageRvaToVa turns each into a place in the
// file's bytes through the section table. Without NT headers or a directory the remaining pointers
// stay null, and the caller has to check them.
static export_layout export_layout_of(std::vector<u8>& bytes)
{
    export_layout l = {};
    l.nt = (IMAGE_NT_HEADERS64*)ImageNtHeader(bytes.data());
    if (!l.nt)
        return l;
    u32 rva = l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
    l.directory = (IMAGE_EXPORT_DIRECTORY*)ImageRvaToVa((PIMAGE_NT_HEADERS)l.nt, bytes.data(), rva, nullptr);
    if (!l.directory)
        return l;
    auto at = [&](u32 r) { return ImageRvaToVa((PIMAGE_NT_HEADERS)l.nt, bytes.data(), r, nullptr); };
    l.names = (u32*)at(l.directory->AddressOfNames);
    l.ordinals = (u16*)at(l.directory->AddressOfNameOrdinals);
    l.functions = (u32*)at(l.directory->AddressOfFunctions);
    return l;
}

// The index of a name in the export name table.
static i32 export_index(std::vector<u8>& bytes, const export_layout& l, const char* name)
{
    // The index found serves names and ordinals alike. Callers use it as an array index, so they
    // first make sure it is not -1.
    for (u32 i = 0; i < l.directory->NumberOfNames; i++) {
        auto* text = (const char*)ImageRvaToVa((PIMAGE_NT_HEADERS)l.nt, bytes.data(), l.names[i], nullptr);
        if (text && !strcmp(text, name))
            return (i32)i;
    }
    return -1;
}

TEST(pe_file, every_damaged_header_table_or_name_gives_0_without_reading_past_the_file)
{
    const char* name = "get_update_url";
    std::vector<u8> original = test_file_read(built_file(L"extensions\\recorder.dll").c_str());
    ASSERT_FALSE(original.empty());
    // The undamaged file must give 1, or the zeros expected below would prove nothing.
    ASSERT_EQ(exports_has(original, name), 1u);
    {
        // The damage functions write through these pointers without checking them, so one
        // untouched copy shows first that the tables and the name are there.
        std::vector<u8> probe = original;
        export_layout l = export_layout_of(probe);
        ASSERT_NE(l.directory, nullptr);
        ASSERT_NE(l.names, nullptr);
        ASSERT_GE(export_index(probe, l, name), 0);
    }
    // One way to break the image. The function gets the file's bytes, the pointers into them and
    // the index of the searched name; it captures nothing, so a plain function pointer is enough.
    struct damage {
        const char* what;
        void (*apply)(std::vector<u8>& bytes, export_layout& l, i32 index);
    } damages[] = {
        {"e_lfanew past the end", [](std::vector<u8>& b, export_layout&, i32) {
             ((IMAGE_DOS_HEADER*)b.data())->e_lfanew = (LONG)b.size();
         }},
        {"a 32-bit machine", [](std::vector<u8>&, export_layout& l, i32) { l.nt->FileHeader.Machine = IMAGE_FILE_MACHINE_I386; }},
        {"a PE32 optional header", [](std::vector<u8>&, export_layout& l, i32) { l.nt->OptionalHeader.Magic = 0x10B; }},
        {"an optional header past the end", [](std::vector<u8>&, export_layout& l, i32) {
             // The section table begins where the optional header ends, so this size also moves
             // the table 65535 bytes on.
             l.nt->FileHeader.SizeOfOptionalHeader = 0xFFFF;
         }},
        {"no export directory entry", [](std::vector<u8>&, export_layout& l, i32) {
             // The entry's bytes are still in place; only the count says that it does not exist.
             l.nt->OptionalHeader.NumberOfRvaAndSizes = 0;
         }},
        {"an export directory outside every section", [](std::vector<u8>&, export_layout& l, i32) {
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress = 0x7FFFFFF0;
         }},
        {"a name count past the end", [](std::vector<u8>&, export_layout& l, i32) { l.directory->NumberOfNames = 0x7FFFFFFF; }},
        {"a name table outside", [](std::vector<u8>&, export_layout& l, i32) { l.directory->AddressOfNames = 0xFFFFFFF0; }},
        {"an ordinal table outside", [](std::vector<u8>&, export_layout& l, i32) {
             l.directory->AddressOfNameOrdinals = 0xFFFFFFF0;
         }},
        {"a function table outside", [](std::vector<u8>&, export_layout& l, i32) {
             // The table's address stays good and only its length is wrong. At 4 bytes an entry
             // the size is 0x1FFFFFFFC, which cut to 32 bits would be 0xFFFFFFFC.
             l.directory->NumberOfFunctions = 0x7FFFFFFF;
         }},
        {"the name's text outside", [](std::vector<u8>&, export_layout& l, i32 i) { l.names[i] = 0xFFFFFFF0; }},
        {"its ordinal past the function table", [](std::vector<u8>&, export_layout& l, i32 i) { l.ordinals[i] = 0xFFFF; }},
        {"its function address 0", [](std::vector<u8>&, export_layout& l, i32 i) { l.functions[l.ordinals[i]] = 0; }},
    };
    for (const damage& d : damages) {
        // Every case starts from a fresh copy, so damages do not add up, and the layout is read
        // again because its pointers belong to that copy.
        std::vector<u8> bytes = original;
        export_layout l = export_layout_of(bytes);
        d.apply(bytes, l, export_index(bytes, l, name));
        EXPECT_EQ(exports_has(bytes, name), 0u) << d.what;
    }
    // A file cut anywhere: never found unless the whole name is inside.
    std::vector<u8> bytes = original;
    export_layout l = export_layout_of(bytes);
    auto* text = (const u8*)ImageRvaToVa((PIMAGE_NT_HEADERS)l.nt, bytes.data(), l.names[export_index(bytes, l, name)],
                                         nullptr);
    // File offset just past the name's terminating zero. A cut at name_end - 1 loses only that
    // zero, and one at name_end - strlen(name) leaves just the first letter. The cut at name_end
    // must succeed although the rest of the section is missing, so the reader may ask only for the
    // bytes it needs.
    size_t name_end = (size_t)(text - bytes.data()) + strlen(name) + 1;
    // Each cut copy ends right before a page that cannot be read: a read
    // past the end faults.
    for (size_t length : {(size_t)64, (size_t)512, (size_t)4096, name_end - 1, name_end - strlen(name), name_end}) {
        guarded_copy copy(original.data(), length);
        ASSERT_NE(copy.bytes, nullptr);
        EXPECT_EQ(pe_find_export(copy.bytes, length, name), length == name_end ? 1u : 0u) << length << " bytes";
    }
}

TEST(pe_file, a_mapped_file_is_read_whole_and_unmapped)
{
    std::wstring path = built_file(L"extensions\\recorder.dll");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    size_t views = mapped_views();
    pe_file_view view;
    ASSERT_EQ(pe_file_map(file, &view), 1u);
    EXPECT_EQ(view.size, test_file_read(path.c_str()).size());
    EXPECT_EQ(pe_find_export(view.bytes, view.size, "get_init_addr"), 1u);
    EXPECT_EQ(mapped_views(), views + 1);
    // Unmapping also clears view.bytes. The file handle remains the caller's and is closed
    // separately.
    pe_file_unmap(&view);
    EXPECT_EQ(view.bytes, nullptr);
    EXPECT_EQ(mapped_views(), views);
    CloseHandle(file);
    std::wstring empty = test_file_write(L"empty.dll", "", 0);
    file = CreateFileW(empty.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Windows cannot map a file of length 0. The error expected is the one for a bad image, so
    // callers see an empty file like any other damaged one.
    EXPECT_EQ(pe_file_map(file, &view), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_EXE_FORMAT);
    CloseHandle(file);
    DeleteFileW(empty.c_str());
}

// The file-path form used for files the system must not load to look at (an
// update before it is run): the reason it gives, the file left unmapped, and
// a file someone holds open for writing read all the same.
TEST(pe_file, a_file_on_disk_is_searched_without_loading_it_and_says_why_not)
{
    std::wstring dll = built_file(L"kelvra_test.dll");
    std::vector<u8> bytes = test_file_read(dll.c_str());
    // The stub below takes the first 128 bytes, so the file must have at least that many.
    ASSERT_GT(bytes.size(), 4096u);
    std::wstring text = test_file_write(L"text.dll", "just text", 9);
    std::wstring empty = test_file_write(L"empty.dll", "", 0);
    // The DOS header and the start of the NT headers only.
    std::wstring stub = test_file_write(L"stub.dll", bytes.data(), 128);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring kernel32 = std::wstring(system) + L"\\kernel32.dll";
    // One search and its expected outcome. The error is compared only when nothing is found:
    // ERROR_PROC_NOT_FOUND for a good image without the name, ERROR_BAD_EXE_FORMAT for a file that
    // is no complete image.
    struct file_case {
        std::wstring path;
        const char* name;
        bool found;
        DWORD error;
    } cases[] = {
        {dll, "c_closeandupdate", true, 0},
        {dll, "c_exceptionerrormsg", true, 0},
        {dll, "c_closeandupdat", false, ERROR_PROC_NOT_FOUND},
        {kernel32, "GetProcAddress", true, 0},
        {kernel32, "c_closeandupdate", false, ERROR_PROC_NOT_FOUND},
        {test_own_executable(), "c_closeandupdate", false, ERROR_PROC_NOT_FOUND}, // no export directory
        {stub, "c_closeandupdate", false, ERROR_BAD_EXE_FORMAT},
        {text, "c_closeandupdate", false, ERROR_BAD_EXE_FORMAT},
        {empty, "c_closeandupdate", false, ERROR_BAD_EXE_FORMAT},
        {test_file_path(L"missing.dll"), "c_closeandupdate", false, ERROR_FILE_NOT_FOUND},
    };
    size_t views = mapped_views();
    for (const file_case& c : cases) {
        // Clears the code left by the previous case, which could otherwise pass for this one's.
        SetLastError(0);
        EXPECT_EQ(pe_file_find_export(c.path.c_str(), c.name), c.found) << c.name << ", case " << (&c - cases);
        if (!c.found) {
            EXPECT_EQ(GetLastError(), c.error) << c.name << ", case " << (&c - cases);
        }
    }
    EXPECT_EQ(mapped_views(), views) << "every view unmapped";

    std::wstring held = test_file_write(L"held.dll", bytes.data(), bytes.size());
    // While this handle has write access, another open succeeds only if it shares writing too. The
    // search must therefore open the file with FILE_SHARE_WRITE.
    HANDLE writer = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(pe_file_find_export(held.c_str(), "c_closeandupdate"));
    // The handle does not share deletion, so the file can be removed only after it is closed.
    CloseHandle(writer);
    for (const std::wstring& p : {text, empty, stub, held})
        DeleteFileW(p.c_str());
}

// ---- what the loader reads ---------------------------------------------------------------------

TEST(pe_file, real_images_have_every_loader_table_inside_the_file)
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring images[] = {
        built_file(L"extensions\\recorder.dll"),
        built_file(L"extensions\\outcome_null_table.dll"),
        built_file(L"extensions\\kelvra_missing_import.dll"), // its import cannot be found, but fits
        built_file(L"..\\kelvra.dll"),
        built_file(L"kelvra_test.dll"),
        test_own_executable(),
    };
    for (const std::wstring& path : images) {
        std::vector<u8> bytes = test_file_read(path.c_str());
        ASSERT_FALSE(bytes.empty()) << std::string(path.begin(), path.end());
        // Null means that every table fits; otherwise the text names what is wrong.
        const char* problem = pe_loader_tables_check(bytes.data(), bytes.size());
        EXPECT_EQ(problem, nullptr) << std::string(path.begin(), path.end()) << ": " << problem;
    }
    // Every DLL of the system directory, as the system's own linker left
    // it: hundreds of real layouts, relocations and import tables.
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((std::wstring(system) + L"\\*.dll").c_str(), &entry);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    u32 checked = 0;
    do {
        std::wstring path = std::wstring(system) + L"\\" + entry.cFileName;
        std::vector<u8> bytes = test_file_read(path.c_str());
        // Skips files that cannot be read or are built for another machine. The count of those
        // checked, tested after the loop, keeps the case from passing with everything skipped.
        if (bytes.empty() || !pe_is_x64_image(bytes.data(), bytes.size()))
            continue;
        checked++;
        const char* problem = pe_loader_tables_check(bytes.data(), bytes.size());
        EXPECT_EQ(problem, nullptr) << std::string(path.begin(), path.end()) << ": " << problem;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    EXPECT_GT(checked, 100u) << "the system directory's DLLs";
    std::vector<u8> text(4096, 'x');
    EXPECT_STREQ(pe_loader_tables_check(text.data(), text.size()), "no x64 image");

    // A test extension as linkers may also leave it: its relocation blocks
    // out of order, and a load configuration whose cookie is fixed up.
    std::vector<u8> original = test_file_read(built_file(L"extensions\\outcome_game_base.dll").c_str());
    ASSERT_FALSE(original.empty());
    std::vector<u8> swapped = original;
    pe_damage_layout l = pe_damage_layout_of(swapped);
    ASSERT_NE(l.relocations, nullptr);
    pe_damage_swap_first_blocks(l);
    // If the swap had changed nothing, the check below would pass without testing the order.
    EXPECT_NE(swapped, original);
    EXPECT_EQ(pe_loader_tables_check(swapped.data(), swapped.size()), nullptr) << "blocks out of order";
    std::vector<u8> configured = original;
    l = pe_damage_layout_of(configured);
    ASSERT_NE(l.load_config, nullptr);
    pe_damage_load_config_use(l);
    EXPECT_EQ(pe_loader_tables_check(configured.data(), configured.size()), nullptr) << "a load configuration";
}

TEST(pe_file, each_loader_table_outside_the_file_is_named)
{
    std::vector<u8> original = test_file_read(built_file(L"extensions\\outcome_null_table.dll").c_str());
    ASSERT_FALSE(original.empty());
    {
        // The damages need these tables, so their presence is asserted once on an untouched copy.
        std::vector<u8> probe = original;
        pe_damage_layout l = pe_damage_layout_of(probe);
        ASSERT_NE(l.import, nullptr);
        ASSERT_NE(l.import_names, nullptr);
        ASSERT_NE(l.tls, nullptr);
        ASSERT_NE(l.tls_callbacks, nullptr) << "the runtime's images have a TLS callback";
    }
    for (const pe_damage& d : pe_damages()) {
        std::vector<u8> bytes = original;
        pe_damage_layout l = pe_damage_layout_of(bytes);
        d.apply(l);
        const char* problem = pe_loader_tables_check(bytes.data(), bytes.size());
        // Compares the text and not just whether there is one: a refusal for another reason would
        // mean that the damaged table was not the one noticed.
        EXPECT_STREQ(problem, d.reason) << d.what;
    }
    // Cut anywhere before the end of its last table: damaged, never read
    // past the end. Each copy ends right before a page that cannot be read.
    std::vector<u8> probe = original;
    pe_damage_layout l = pe_damage_layout_of(probe);
    // The cuts fall at this offset and 10 and 20 bytes after it; 20 is the size of one import
    // descriptor.
    size_t import_at = (size_t)((const u8*)l.import - probe.data());
    for (size_t length : {(size_t)512, import_at, import_at + 10, import_at + 20}) {
        guarded_copy copy(original.data(), length);
        ASSERT_NE(copy.bytes, nullptr);
        EXPECT_NE(pe_loader_tables_check(copy.bytes, length), nullptr) << length << " bytes";
    }
}

// More fix-ups than the check keeps, then a block of a wrong size: refused
// for the count as soon as it is passed, without walking on to the block.
// The product DLL is the one test image with room for them.
TEST(pe_file, relocations_past_the_most_kept_are_refused_at_the_first_one_too_many)
{
    std::vector<u8> bytes = test_file_read(built_file(L"..\\kelvra.dll").c_str());
    ASSERT_FALSE(bytes.empty());
    pe_damage_layout l = pe_damage_layout_of(bytes);
    IMAGE_SECTION_HEADER* largest = pe_damage_largest(l);
    // A block has an 8-byte head and 2-byte entries, so it holds (4096 - 8) / 2 = 2044 of them.
    // Dividing and adding 1 always passes the limit: a limit of 10000 would give 4 + 1 = 5 blocks
    // with 10220 entries.
    const u32 block_bytes = 4096, entries = (block_bytes - 8) / 2, blocks = PE_FIXUPS_MAX / entries + 1;
    // The section has to hold all blocks and the 8-byte head of the wrong one after them.
    ASSERT_GE(largest->SizeOfRawData, blocks * block_bytes + 8);
    u8* at = bytes.data() + largest->PointerToRawData;
    for (u32 b = 0; b < blocks; b++) {
        // The head gives the page the entries apply to and the block's size, its own 8 bytes
        // included. All blocks name the same page, so the limit counts entries and not distinct
        // places.
        u32 head[2] = {0x1000, block_bytes};
        memcpy(at + b * block_bytes, head, 8);
        for (u32 e = 0; e < entries; e++) {
            // The type sits in the top 4 bits and the offset within the page in the lower 12.
            // Entry 3 has offset 24; entry 511 has 4088, the last where 8 bytes still fit, and
            // entry 512 starts again at 0.
            u16 entry = (u16)(IMAGE_REL_BASED_DIR64 << 12 | ((e * 8) & 0xFF8));
            memcpy(at + b * block_bytes + 8 + e * 2, &entry, 2);
        }
    }
    // A block of size 0 is invalid and would not move a walk forward. If the check got this far,
    // it would have a different fault to report than the count.
    u32 wrong[2] = {0x1000, 0};
    memcpy(at + blocks * block_bytes, wrong, 8);
    IMAGE_DATA_DIRECTORY* d = &l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
    // Points the relocation directory at the blocks just written; its size takes in the wrong
    // head, so that block belongs to the table.
    d->VirtualAddress = largest->VirtualAddress;
    d->Size = blocks * block_bytes + 8;
    EXPECT_STREQ(pe_loader_tables_check(bytes.data(), bytes.size()), "relocations too many");
}

// The child: checks one file's tables from a copy that ends right before a
// page that cannot be read, so a read past its end faults.
TEST(pe_loader_hostile, child)
{
    // Null in an ordinary run of the test program, where this case has no file to work on and is
    // skipped.
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by the hostile-input tests only";
    std::vector<u8> file = test_file_read(input);
    guarded_copy copy(file.data(), file.size());
    ASSERT_NE(copy.bytes, nullptr);
    // The results are ignored, since a mutated file may be good or bad; what counts is that both
    // calls return.
    pe_loader_tables_check(copy.bytes, file.size());
    pe_find_export(copy.bytes, file.size(), "get_init_addr");
}

TEST(pe_loader_hostile, seeded_mutations_of_the_headers_and_tables_neither_crash_nor_hang_the_check)
{
    std::vector<u8> original = test_file_read(built_file(L"extensions\\outcome_null_table.dll").c_str());
    ASSERT_FALSE(original.empty());
    // Read from the original only to make sure that it has the tables the mutations are meant to
    // reach.
    pe_damage_layout l = pe_damage_layout_of(original);
    ASSERT_NE(l.import, nullptr);
    ASSERT_NE(l.tls, nullptr);
    ASSERT_NE(l.relocations, nullptr);
    std::vector<std::wstring> paths;
    // Fixed seeds, which also appear in the file names, so the file behind a failure can be made
    // again.
    for (u32 seed = 1; seed <= 150; seed++) {
        std::vector<u8> bytes = pe_damage_mutated(original, seed);
        std::wstring name = L"pe_mutated_" + std::to_wstring(seed) + L".dll";
        paths.push_back(test_file_write(name.c_str(), bytes.data(), bytes.size()));
        ASSERT_FALSE(paths.back().empty());
    }
    // The first argument must match the suite and name of the child case above, and the files must
    // all exist before the run starts.
    std::vector<hostile_outcome> results = hostile_run_cases("pe_loader_hostile.child", paths, 60000);
    for (const hostile_outcome& r : results) {
        // Surviving is not enough: a failed assertion in the child ends it normally, but with an
        // exit code other than 0.
        EXPECT_TRUE(hostile_survived(r) && r.exit_code == 0) << hostile_describe(r);
        DeleteFileW(r.input.c_str());
    }
}
