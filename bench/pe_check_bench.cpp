// The look at a DLL before it is loaded: pe_loader_tables_check over the
// largest images at hand (the product DLL itself, 14 MB with its debug
// sections, and the recording extension with its own ImGui), and over a
// copy of the product DLL whose largest section is all relocation blocks
// (the most fix-ups its file can hold; it is refused after they are read),
// and over one whose fix-ups all write one spot that many import names lie
// beside. Each extension is looked at once, on a thread-pool thread, while
// the game runs: the longest round is what counts.
#include "bench.h"
#include "runtime/pe_file.h"

#include <cstring>
#include <string>
#include <vector>

// One look must stay well below a frame of the game, as the loads share
// the machine with it.
#define CHECK_TARGET_MS 10.0
// A hostile image with the most fix-ups the check reads (PE_FIXUPS_MAX)
// may take longer: it is refused, and only the thread-pool thread looking
// at it waits.
#define HOSTILE_TARGET_MS 100.0

static std::vector<u8> file_bytes(const std::wstring& path)
{
    std::vector<u8> out;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return out;
    LARGE_INTEGER size;
    GetFileSizeEx(f, &size);
    out.resize((size_t)size.QuadPart);
    DWORD got = 0;
    ReadFile(f, out.data(), (DWORD)out.size(), &got, nullptr);
    CloseHandle(f);
    out.resize(got);
    return out;
}

static std::wstring build_folder()
{
    wchar_t own[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path(own, n);
    path = path.substr(0, path.find_last_of(L'\\')); // bench
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// The section with the most raw data: the room the hostile copies use.
static IMAGE_SECTION_HEADER* largest_section(IMAGE_NT_HEADERS64* nt)
{
    IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
    IMAGE_SECTION_HEADER* largest = s;
    for (u32 i = 0; i < nt->FileHeader.NumberOfSections; i++)
        if (s[i].SizeOfRawData > largest->SizeOfRawData)
            largest = &s[i];
    return largest;
}

// The relocation directory moved onto the largest section, whose raw data
// is rewritten as blocks of 8-byte fix-ups all over the image: the most
// fix-ups a file of its size can hold, each read, kept and sorted.
static void relocations_everywhere(std::vector<u8>& b)
{
    auto* nt = (IMAGE_NT_HEADERS64*)(b.data() + ((IMAGE_DOS_HEADER*)b.data())->e_lfanew);
    IMAGE_SECTION_HEADER* largest = largest_section(nt);
    const u32 block_bytes = 4096, entries = (block_bytes - 8) / 2;
    u32 size = largest->SizeOfRawData / block_bytes * block_bytes;
    // No more than the check accepts before it refuses the count itself.
    if (size > PE_FIXUPS_MAX / entries * block_bytes)
        size = PE_FIXUPS_MAX / entries * block_bytes;
    u8* at = b.data() + largest->PointerToRawData;
    for (u32 done = 0, page = 0; done < size; done += block_bytes, page++) {
        u32 head[2] = {(0x1000u + page * 0x1000u) % (nt->OptionalHeader.SizeOfImage - 0x1000u), block_bytes};
        memcpy(at + done, head, 8);
        for (u32 e = 0; e < entries; e++) {
            u16 entry = (u16)(IMAGE_REL_BASED_DIR64 << 12 | ((e * 8) & 0xFF8));
            memcpy(at + done + 8 + e * 2, &entry, 2);
        }
    }
    IMAGE_DATA_DIRECTORY* d = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
    d->VirtualAddress = largest->VirtualAddress;
    d->Size = size;
}

// How many import name entries the next image points at its one spot:
// enough to show the cost of a check that passes over every fix-up for
// each, small enough that such a check ends within a minute.
#define SPOT_NAME_ENTRIES 1024

// The largest section rewritten as relocation blocks whose 2-byte fix-ups
// all write one spot, followed by a hint and a name just past that spot
// and a table of import name entries that all name it. Each name read
// after the relocations is searched for fix-ups, which pass over all of
// them when they may overlap.
static void fixups_on_one_spot(std::vector<u8>& b)
{
    auto* nt = (IMAGE_NT_HEADERS64*)(b.data() + ((IMAGE_DOS_HEADER*)b.data())->e_lfanew);
    IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
    IMAGE_SECTION_HEADER* largest = largest_section(nt);
    const u32 block_bytes = 4096, entries = (block_bytes - 8) / 2;
    u32 size = PE_FIXUPS_MAX / entries * block_bytes;
    u32 spot = size + block_bytes, names = spot + block_bytes;
    if (largest->SizeOfRawData < names + (SPOT_NAME_ENTRIES + 1) * 8)
        return;
    u8* at = b.data() + largest->PointerToRawData;
    u32 spot_rva = largest->VirtualAddress + spot;
    for (u32 done = 0; done < size; done += block_bytes) {
        u32 head[2] = {spot_rva & ~0xFFFu, block_bytes};
        memcpy(at + done, head, 8);
        for (u32 e = 0; e < entries; e++) {
            u16 entry = (u16)(IMAGE_REL_BASED_LOW << 12 | (spot_rva & 0xFFF));
            memcpy(at + done + 8 + e * 2, &entry, 2);
        }
    }
    // The hint right after the spot, then the name.
    memcpy(at + spot + 2, "\0\0n.dll", 8);
    for (u32 e = 0; e <= SPOT_NAME_ENTRIES; e++) {
        u64 entry = e < SPOT_NAME_ENTRIES ? spot_rva + 2 : 0;
        memcpy(at + names + e * 8, &entry, 8);
    }
    IMAGE_DATA_DIRECTORY* d = nt->OptionalHeader.DataDirectory;
    d[IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress = largest->VirtualAddress;
    d[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size = size;
    auto* import = (IMAGE_IMPORT_DESCRIPTOR*)nullptr;
    for (u32 i = 0; i < nt->FileHeader.NumberOfSections; i++) {
        u32 rva = d[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
        if (rva >= s[i].VirtualAddress && rva < s[i].VirtualAddress + s[i].SizeOfRawData)
            import = (IMAGE_IMPORT_DESCRIPTOR*)(b.data() + s[i].PointerToRawData + (rva - s[i].VirtualAddress));
    }
    if (import)
        import->OriginalFirstThunk = largest->VirtualAddress + names;
}

static void report(const char* name, const std::vector<u8>& bytes, double target_ms)
{
    if (bytes.empty()) {
        printf("%-48s missing\n", name);
        return;
    }
    double longest = 0, total = 0;
    const int rounds = 15;
    const char* problem = nullptr;
    for (int r = 0; r < rounds; r++) {
        u64 start = time_qpc(1000000000);
        problem = pe_loader_tables_check(bytes.data(), bytes.size());
        double ms = (double)(time_qpc(1000000000) - start) / 1e6;
        total += ms;
        if (ms > longest)
            longest = ms;
    }
    printf("%-48s %8.2f ms mean, %8.2f ms longest (%s)   target longest under %.0f ms: %s\n", name, total / rounds,
           longest, problem ? problem : "sound", target_ms, bench_met(longest < target_ms));
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    std::wstring build = build_folder();
    std::vector<u8> product = file_bytes(build + L"kelvra.dll");
    report("pe_loader_tables_check, kelvra.dll", product, CHECK_TARGET_MS);
    report("pe_loader_tables_check, recorder.dll", file_bytes(build + L"tests\\extensions\\recorder.dll"),
           CHECK_TARGET_MS);
    if (!product.empty()) {
        std::vector<u8> spot = product;
        relocations_everywhere(product);
        report("pe_loader_tables_check, 2M fix-ups out of order", product, HOSTILE_TARGET_MS);
        fixups_on_one_spot(spot);
        report("pe_loader_tables_check, 2M fix-ups on one spot", spot, HOSTILE_TARGET_MS);
    }
    return 0;
}
