/*
 * Calls the proxy's exported functions as a game would and checks what reaches the target and what
 * comes back. Most cases put a recorder behind an entry of proxy_forward_slots, call the matching
 * export, then compare g_recorded and the result with what was sent. The fixture resets the shared
 * proxy state around its cases and marks the start and the loading as done, so a case about
 * loading has to reset that state again itself. The last case needs no fixture: it maps the built
 * DLL and compares its export and import tables with lists of names.
 */
#include "host/proxy.h"
#include "runtime/dll_state.h"
#include "support/proxy_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

// The plain forwarders of host/proxy_exports.S, called as the functions they
// stand for.
extern "C" {
// Declared without parameters, since extern "C" names carry no signature; a test that passes
// arguments casts the function to the target's type first. The u64 result keeps all of rax
// visible.
u64 proxy_D3DKMTPresent();
u64 proxy_DXGIDumpJournal();
u64 proxy_CreateDXGIFactory2();
}

namespace {

struct proxy_exports : testing::Test {
    // Read when the fixture object is constructed, which googletest does anew for each test, so it
    // holds the value from before the test body changes it.
    HMODULE saved_module = g_dll.module_handle;
    void SetUp() override
    {
        proxy_world_reset();
        // As after a start: nothing loads the targets again.
        g_dll.proxy_started = 1;
        // With this set, a slot a test leaves empty stays empty instead of being filled by the
        // call under test.
        g_proxy.targets_loaded = 1;
    }
    void TearDown() override
    {
        g_dll.module_handle = saved_module;
        proxy_world_reset();
    }
};

struct recorded {
    u32 calls;
    // Holds whatever the twelve argument positions contained: when the caller passes fewer, the
    // entries past its count mean nothing.
    u64 args[12];
    double floats[4];
};
recorded g_recorded;

// In the Windows x64 convention a1 to a4 arrive in registers and a5 to a12 on the stack, so a
// forwarder that left the stack pointer moved would shift the last eight.
u64 recorder12(u64 a1, u64 a2, u64 a3, u64 a4, u64 a5, u64 a6, u64 a7, u64 a8, u64 a9, u64 a10, u64 a11, u64 a12)
{
    g_recorded.calls++;
    u64 args[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    memcpy(g_recorded.args, args, sizeof args);
    // Both halves are non-zero, so a result cut to 32 bits on its way back is told from a whole
    // one.
    return 0xFEEDFACE12345678ull;
}

// Floating-point arguments travel in xmm0 to xmm3; the rest on the stack.
u64 recorder_floats(double f1, double f2, double f3, double f4, u64 a5, u64 a6)
{
    g_recorded.calls++;
    g_recorded.floats[0] = f1;
    g_recorded.floats[1] = f2;
    g_recorded.floats[2] = f3;
    g_recorded.floats[3] = f4;
    // Stored by position, the fifth argument at index 4; args[0] to args[3] stay zero, as those
    // positions are taken by the floats.
    g_recorded.args[4] = a5;
    g_recorded.args[5] = a6;
    return 77;
}

typedef u64 (*call12_fn)(u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64);
typedef u64 (*call_floats_fn)(double, double, double, double, u64, u64);

// Each value repeats its own digit through all 64 bits, so swapped, shifted or truncated arguments
// all compare unequal.
const u64 arguments[12] = {0x1111111111111111ull, 0x2222222222222222ull, 0x3333333333333333ull,
                           0x4444444444444444ull, 0x5555555555555555ull, 0x6666666666666666ull,
                           0x7777777777777777ull, 0x8888888888888888ull, 0x9999999999999999ull,
                           0xAAAAAAAAAAAAAAAAull, 0xBBBBBBBBBBBBBBBBull, 0xCCCCCCCCCCCCCCCCull};

TEST_F(proxy_exports, a_plain_forwarder_passes_every_argument_and_the_result_through)
{
    proxy_forward_slots[PROXY_SLOT_D3DKMTPresent] = (void*)recorder12;
    g_recorded = recorded{};
    auto present = (call12_fn)(void*)proxy_D3DKMTPresent;
    const u64* a = arguments;
    EXPECT_EQ(present(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]),
              0xFEEDFACE12345678ull);
    // Stops here if the recorder was not reached exactly once, before comparing arguments that no
    // call stored.
    ASSERT_EQ(g_recorded.calls, 1u);
    for (u32 i = 0; i < 12; i++)
        EXPECT_EQ(g_recorded.args[i], arguments[i]) << "argument " << i + 1;

    proxy_forward_slots[PROXY_SLOT_D3DKMTPresent] = (void*)recorder_floats;
    g_recorded = recorded{};
    auto with_floats = (call_floats_fn)(void*)proxy_D3DKMTPresent;
    // Nothing is computed on these values, so exact comparison holds. 1e300 does not fit a float,
    // so a narrowed argument would show.
    EXPECT_EQ(with_floats(1.5, -2.25, 3.125, 1e300, 5, 6), 77u);
    EXPECT_EQ(g_recorded.floats[0], 1.5);
    EXPECT_EQ(g_recorded.floats[1], -2.25);
    EXPECT_EQ(g_recorded.floats[2], 3.125);
    EXPECT_EQ(g_recorded.floats[3], 1e300);
    EXPECT_EQ(g_recorded.args[4], 5u);
    EXPECT_EQ(g_recorded.args[5], 6u);
}

TEST_F(proxy_exports, the_starters_pass_ten_and_twelve_arguments_and_the_result_through)
{
    struct row {
        const char* name;
        proxy_slot slot;
        // How many arguments this function takes, and so how many recorded entries are compared.
        u32 count;
    };
    const row rows[] = {
        {"D3D11CoreCreateDevice", PROXY_SLOT_D3D11CoreCreateDevice, 6},
        {"D3D11CreateDevice", PROXY_SLOT_D3D11CreateDevice, 10},
        {"D3D11CreateDeviceAndSwapChain", PROXY_SLOT_D3D11CreateDeviceAndSwapChain, 12},
        {"CreateDXGIFactory", PROXY_SLOT_CreateDXGIFactory, 2},
        {"CreateDXGIFactory1", PROXY_SLOT_CreateDXGIFactory1, 2},
    };
    const u64* a = arguments;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        proxy_forward_slots[r.slot] = (void*)recorder12;
        g_recorded = recorded{};
        HRESULT result = 0;
        // The starters are typed functions with differing parameter counts, so each needs a call
        // of its own; the default case is CreateDXGIFactory1.
        switch (r.slot) {
        case PROXY_SLOT_D3D11CoreCreateDevice:
            result = proxy_D3D11CoreCreateDevice(a[0], a[1], a[2], a[3], a[4], a[5]);
            break;
        case PROXY_SLOT_D3D11CreateDevice:
            result = proxy_D3D11CreateDevice(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
            break;
        case PROXY_SLOT_D3D11CreateDeviceAndSwapChain:
            result = proxy_D3D11CreateDeviceAndSwapChain(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                                                         a[10], a[11]);
            break;
        case PROXY_SLOT_CreateDXGIFactory:
            result = proxy_CreateDXGIFactory(a[0], a[1]);
            break;
        default:
            result = proxy_CreateDXGIFactory1(a[0], a[1]);
            break;
        }
        // An HRESULT has 32 bits: of the recorder's 0xFEEDFACE12345678 only the low half,
        // 0x12345678, comes back.
        EXPECT_EQ((u32)result, 0x12345678u);
        ASSERT_EQ(g_recorded.calls, 1u);
        for (u32 i = 0; i < r.count; i++)
            EXPECT_EQ(g_recorded.args[i], arguments[i]) << "argument " << i + 1;
        EXPECT_EQ(g_core_init_record.calls, 0u) << "already started";
    }
}

TEST_F(proxy_exports, an_empty_slot_calls_nothing)
{
    // A plain forwarder gives 0, a starter DXGI_ERROR_UNSUPPORTED.
    EXPECT_EQ(proxy_D3DKMTPresent(), 0u);
    EXPECT_EQ(proxy_DXGIDumpJournal(), 0u);
    EXPECT_EQ(proxy_D3D11CreateDevice(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), DXGI_ERROR_UNSUPPORTED);
    EXPECT_EQ(proxy_CreateDXGIFactory1(0, 0), DXGI_ERROR_UNSUPPORTED);
    EXPECT_EQ(g_core_init_record.calls, 0u);
}

// {50C83A1C-E072-4C48-87B0-3630FA36A6D0}
const GUID factory2_id = {0x50c83a1c, 0xe072, 0x4c48, {0x87, 0xb0, 0x36, 0x30, 0xfa, 0x36, 0xa6, 0xd0}};
// An id the real function refuses, so that a failure code is forwarded as well.
const GUID unknown_id = {0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};

typedef HRESULT(WINAPI* create_factory2_fn)(UINT, const GUID*, void**);

// Calls Release without a COM header: an object begins with a pointer to its method table, where
// QueryInterface and AddRef take entries 0 and 1 and Release entry 2.
void object_release(void* object)
{
    typedef ULONG(WINAPI * release_fn)(void*);
    (*(release_fn**)object)[2](object);
}

TEST_F(proxy_exports, a_plain_forwarder_called_before_any_starter_loads_the_targets_and_forwards)
{
    // Never freed, so the address in real stays valid and can be compared with the slot below.
    HMODULE dxgi = LoadLibraryW(system_library_path(L"dxgi.dll").c_str());
    auto real = (create_factory2_fn)(void*)GetProcAddress(dxgi, "CreateDXGIFactory2");
    ASSERT_NE(real, nullptr);
    auto early = (create_factory2_fn)(void*)proxy_CreateDXGIFactory2;

    // The real function's result, whatever it is on this machine (a fresh
    // Wine prefix may refuse its first factory), reaches the caller: not a 0
    // that would read as success.
    const GUID* ids[] = {&factory2_id, &unknown_id};
    // TearDown puts the former handle back.
    g_dll.module_handle = GetModuleHandleW(L"kernel32.dll");
    for (const GUID* id : ids) {
        // Undoes the flags SetUp set, so for each id the forwarder itself has to load the targets
        // and fill its slot.
        proxy_world_reset();
        void* direct_factory = nullptr;
        HRESULT direct = real(0, id, &direct_factory);
        if (direct_factory)
            object_release(direct_factory);
        void* factory = nullptr;
        HRESULT forwarded = early(0, id, &factory);
        EXPECT_EQ(forwarded, direct);
        if (id == &unknown_id) {
            EXPECT_NE(forwarded, S_OK);
        }
        EXPECT_EQ(factory != nullptr, forwarded == S_OK) << "the out-pointer arrived";
        if (factory)
            object_release(factory);
        EXPECT_EQ(g_proxy.targets_loaded, 1u);
        EXPECT_EQ(proxy_forward_slots[PROXY_SLOT_CreateDXGIFactory2], (void*)real);
        EXPECT_EQ(g_dll.proxy_started, 0u) << "nothing started";
        EXPECT_EQ(g_core_init_record.calls, 0u);
    }
    // A name the library does not have: still 0, and nothing is loaded again.
    proxy_world_reset();
    // Makes sure the name is really absent; otherwise the 0 expected next would not come from an
    // empty slot.
    EXPECT_EQ(GetProcAddress(dxgi, "DXGIDumpJournal"), nullptr);
    EXPECT_EQ(proxy_DXGIDumpJournal(), 0u);
    EXPECT_EQ(g_proxy.targets_loaded, 1u);
}

// The DLL's export directory, read from its image mapped without running it.
struct export_entry {
    std::string name;
    bool forwarder; // the entry names another DLL's function instead of code
};

// The module handle is the image's base address, and the image is laid out as in memory, so adding
// a table's relative address to the base reaches it directly.
std::vector<export_entry> dll_exports(HMODULE module)
{
    std::vector<export_entry> entries;
    auto* base = (const u8*)module;
    auto* nt = (const IMAGE_NT_HEADERS64*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto* exports = (const IMAGE_EXPORT_DIRECTORY*)(base + dir.VirtualAddress);
    auto* names = (const DWORD*)(base + exports->AddressOfNames);
    auto* ordinals = (const WORD*)(base + exports->AddressOfNameOrdinals);
    auto* functions = (const DWORD*)(base + exports->AddressOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfNames; i++) {
        // Names and functions are not in the same order: with ordinals[0] equal to 5, the first
        // name belongs to functions[5].
        DWORD rva = functions[ordinals[i]];
        // An address inside the export directory points to a "DLL.function" string rather than
        // code. With a directory at 0x5000 of size 0x800, 0x5010 is a forwarder and 0x1000 is
        // code.
        entries.push_back({(const char*)(base + names[i]), rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size});
    }
    return entries;
}

std::vector<std::string> dll_imports(HMODULE module)
{
    std::vector<std::string> names;
    auto* base = (const u8*)module;
    auto* nt = (const IMAGE_NT_HEADERS64*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The descriptor array has no count; an entry with a zero Name ends it.
    for (auto* d = (const IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); d->Name; d++)
        names.push_back((const char*)(base + d->Name));
    return names;
}

TEST(proxy_dll, the_dll_exports_the_proxy_loader_and_extension_names_as_its_own_code_and_imports_no_graphics_library)
{
    std::wstring path = program_folder() + L"..\\kelvra.dll";
    // This flag maps the image without calling DllMain or loading the DLLs it imports.
    HMODULE dll = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(dll, nullptr) << "error " << GetLastError();

    std::set<std::string> expected(proxy_slot_names, proxy_slot_names + PROXY_SLOT_COUNT);
    for (const char* name : {"GetAddonDef", "gw2addon_get_description", "gw2addon_load", "gw2addon_unload",
                             "kelvra_identifier_export"})
        expected.insert(name);
    // The slot names and the five above. A name listed twice would collapse in the set and make
    // the count too small.
    ASSERT_EQ(expected.size(), 76u);
    // What extensions call (extensions/extension_exports.h).
    for (const char* name : {"e0", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "e10", "addextension2",
                             "removeextension2", "listextension"})
        expected.insert(name);
    // What the crash message and updater processes run through rundll32.
    for (const char* name : {"c_exceptionerrormsg", "c_closeandupdate", "c_closeandupdateW"})
        expected.insert(name);

    std::set<std::string> found;
    for (const export_entry& e : dll_exports(dll)) {
        found.insert(e.name);
        EXPECT_FALSE(e.forwarder) << e.name << " must reach the DLL's own code, which picks the target at run time";
    }
    // Equality works both ways: a missing export fails, and so does an extra one not listed here.
    EXPECT_EQ(found, expected);

    // Loaded as d3d11.dll or dxgi.dll, an import of either would be itself.
    for (std::string name : dll_imports(dll)) {
        // Windows compares module names without case, so "D3D11.dll" in the import table has to
        // count as well.
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return (char)tolower(c); });
        EXPECT_NE(name, "d3d11.dll");
        EXPECT_NE(name, "dxgi.dll");
    }
    FreeLibrary(dll);
}

} // namespace
