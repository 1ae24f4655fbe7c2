#include "runtime/pe_file.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

// Where the loader put the own image's entry section: read from the headers
// in memory, not from the file, so the test does not repeat the parser.
struct entry_section_fact {
    u32 raw_offset;
    u32 virtual_size;
    u32 table_end; // file offset just past the section table
};

static entry_section_fact own_entry_section()
{
    entry_section_fact fact = {};
    auto* base = (const u8*)GetModuleHandleW(nullptr);
    auto* dos = (const IMAGE_DOS_HEADER*)base;
    auto* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    u32 entry = nt->OptionalHeader.AddressOfEntryPoint;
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
    std::set<const void*> bases;
    MEMORY_BASIC_INFORMATION info;
    for (const u8* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = (const u8*)info.BaseAddress + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_MAPPED)
            bases.insert(info.AllocationBase);
        if ((const u8*)info.BaseAddress + info.RegionSize < at)
            break;
    }
    return bases.size();
}

TEST(pe_file, entry_section_of_the_own_executable_is_its_raw_bytes_on_disk)
{
    std::wstring own = test_own_executable();
    std::vector<u8> file = test_file_read(own.c_str());
    entry_section_fact fact = own_entry_section();
    ASSERT_FALSE(file.empty());
    ASSERT_NE(fact.raw_offset, 0u);
    ASSERT_LT(fact.raw_offset + (size_t)fact.virtual_size, file.size());

    const u8* bytes = nullptr;
    u32 size = 0;
    ASSERT_EQ(pe_entry_section(own.c_str(), &bytes, &size), 1u);
    EXPECT_EQ(size, fact.virtual_size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(memcmp(bytes, file.data() + fact.raw_offset, size), 0);
}

TEST(pe_file, truncated_copies_give_0_or_only_what_the_file_holds)
{
    std::vector<u8> file = test_file_read(test_own_executable().c_str());
    entry_section_fact fact = own_entry_section();
    ASSERT_FALSE(file.empty());
    ASSERT_GT(fact.virtual_size, 100u);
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
        size_t views = mapped_views();
        const u8* bytes = nullptr;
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
    const u32 entry_field = nt + 4 + sizeof(IMAGE_FILE_HEADER) + offsetof(IMAGE_OPTIONAL_HEADER, AddressOfEntryPoint);

    std::vector<u8> garbage(4096);
    for (size_t i = 0; i < garbage.size(); i++)
        garbage[i] = (u8)(i * 131 + 17);
    std::vector<u8> no_mz = real, no_pe = real, far_lfanew = real, negative_lfanew = real,
                    entry_outside = real, many_sections = real;
    no_mz[0] = 'X';
    no_pe[nt + 1] = 'X';
    ((IMAGE_DOS_HEADER*)far_lfanew.data())->e_lfanew = 0x7FFFFFF0;
    ((IMAGE_DOS_HEADER*)negative_lfanew.data())->e_lfanew = -8;
    *(u32*)(entry_outside.data() + entry_field) = 0xFFFFFFF0;
    ((IMAGE_FILE_HEADER*)(many_sections.data() + nt + 4))->NumberOfSections = 0xFFFF;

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
    EXPECT_EQ(file_version_number(test_own_executable().c_str()) % 100000000u, 20240627u);

    std::wstring text = test_file_write(L"no_version.txt", "no version here", 15);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(file_version_number(text.c_str()), 0u);
    DeleteFileW(text.c_str());
    EXPECT_EQ(file_version_number(test_file_path(L"does_not_exist.dll").c_str()), 0u);
    EXPECT_EQ(file_version_number(nullptr), 0u);
}
