/*
 * Tests the start of a DLL that stands in for d3d11 and dxgi: claiming an eight-byte marker in the
 * game image, picking and loading the libraries behind it, and forwarding exported calls through a
 * table of slots. The state lives in process-wide globals such as g_dll, g_proxy and
 * proxy_forward_slots, so the fixture resets it around each test, and loops that start the system
 * again reset it per row. Tests that need to act in the middle of a start hang a function on
 * g_core_init_record.during. That function runs inside core_init, after the slots are filled, and
 * can swap a slot for a recorder.
 */
#include "host/proxy.h"
#include "runtime/dll_state.h"
#include "runtime/memory.h"
#include "support/proxy_world.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

// The member initialisers run before SetUp, so saved_module holds the handle from before the test
// body replaces it.
struct proxy_start : testing::Test {
    test_game_image image;
    HMODULE saved_module = g_dll.module_handle;

    void SetUp() override { proxy_world_reset(); }
    void TearDown() override
    {
        // The handle goes back before the reset, so the reset and the next test both see the
        // original module.
        g_dll.module_handle = saved_module;
        proxy_world_reset();
    }
    // A module without a chainload DLL in the program's folder.
    void own_module_without_chainload() { g_dll.module_handle = GetModuleHandleW(L"kernel32.dll"); }
};

TEST_F(proxy_start, the_marker_status_follows_the_eight_bytes_found)
{
    struct row {
        const char* name;
        u8 found[8];
        u32 status;
        bool written;
    };
    // The third and fourth rows are near misses. One differing byte at the end is enough for the
    // unknown status, so all eight bytes have to agree before the marker counts as free or as
    // taken.
    const row rows[] = {
        {"all zero: claimed and set", {0, 0, 0, 0, 0, 0, 0, 0}, MARKER_STATUS_CLAIMED, true},
        {"all 0x90: another copy", {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, MARKER_STATUS_TAKEN, false},
        {"seven 0x90: unknown", {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0}, MARKER_STATUS_UNKNOWN, false},
        {"one byte set: unknown", {0, 0, 0, 0, 0, 0, 0, 1}, MARKER_STATUS_UNKNOWN, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        image.marker_put(r.found);
        u32 status = proxy_marker_check(g_dll.code_start, g_dll.code_size);
        EXPECT_EQ(status, r.status);
        // A claim leaves eight 0x90 bytes, the same pattern that the second row reports as taken.
        // That is how a later copy learns that it came second.
        u8 expected[8];
        memset(expected, 0x90, 8);
        EXPECT_EQ(memcmp(image.marker(), r.written ? expected : r.found, 8), 0);
        // Nothing is written, so the page keeps its protection; claiming
        // makes it writable first.
        EXPECT_EQ(image.protection(), r.written ? (DWORD)PAGE_EXECUTE_READWRITE : (DWORD)PAGE_READONLY);
        // The claimed row leaves the page writable. Without putting the protection back, the next
        // row would find PAGE_EXECUTE_READWRITE where it expects PAGE_READONLY.
        image.protect(PAGE_READONLY);
    }
    EXPECT_EQ(proxy_marker_check(0, 0), (u32)MARKER_STATUS_UNKNOWN) << "no game image";
}

// Repeats a race over one zeroed marker. A check followed by a separate write could let two
// threads both see zeros and both claim, which a single round might not show.
TEST_F(proxy_start, of_copies_starting_together_exactly_one_claims_the_marker)
{
    const u32 rounds = 300;
    const u32 copies = 4;
    const u8 zero[8] = {};
    u32 rounds_with_one_claim = 0;
    for (u32 round = 0; round < rounds; round++) {
        image.marker_put(zero);
        // Each thread counts itself into ready and then spins on go. Releasing them together makes
        // the calls overlap, instead of being spread out by the time it takes to create threads.
        volatile LONG ready = 0;
        volatile LONG go = 0;
        u32 statuses[copies] = {};
        std::vector<std::thread> threads;
        // The index is captured by value because the loop changes it while threads already run.
        // The rest is captured by reference and outlives the threads, which are joined within the
        // round.
        for (u32 i = 0; i < copies; i++)
            threads.emplace_back([&, i] {
                InterlockedIncrement(&ready);
                while (!go)
                    YieldProcessor();
                // Each thread writes its own element and the array is read after the joins, so it
                // needs no lock.
                statuses[i] = proxy_marker_check(g_dll.code_start, g_dll.code_size);
            });
        while (ready != (LONG)copies)
            YieldProcessor();
        go = 1;
        for (std::thread& t : threads)
            t.join();
        u32 claims = 0;
        for (u32 s : statuses) {
            // A losing thread has to see either the untouched or the finished marker. A
            // half-written one, such as four 0x90 and four zeros, would come back as unknown.
            EXPECT_NE(s, (u32)MARKER_STATUS_UNKNOWN);
            claims += s == MARKER_STATUS_CLAIMED;
        }
        // A round with no claim or with two adds nothing, so the total falls short of 300 in
        // either case.
        rounds_with_one_claim += claims == 1;
    }
    EXPECT_EQ(rounds_with_one_claim, rounds);
}

TEST_F(proxy_start, the_system_library_is_taken_by_full_path_only_under_its_own_name)
{
    struct row {
        const wchar_t* own_base;
        const wchar_t* library;
        const wchar_t* path;
    };
    // The own name is compared without regard to case and as a whole: D3D11 matches d3d11, while
    // d3d1 and d3d11x do not. On a match a bare name could lead back to this DLL, so the system
    // folder is put in front. Otherwise the bare name stays, which leaves the normal search order
    // in force.
    const row rows[] = {
        {L"d3d11", L"d3d11", L"C:\\sys\\d3d11.dll"},
        {L"D3D11", L"d3d11", L"C:\\sys\\d3d11.dll"},
        {L"DxGi", L"dxgi", L"C:\\sys\\dxgi.dll"},
        {L"dxgi", L"d3d11", L"d3d11.dll"},
        {L"d3d11", L"dxgi", L"dxgi.dll"},
        {L"d3d1", L"d3d11", L"d3d11.dll"},
        {L"d3d11x", L"d3d11", L"d3d11.dll"},
        {L"kelvra", L"d3d11", L"d3d11.dll"},
    };
    for (const row& r : rows) {
        // The caller owns the returned string and frees it with mem_free.
        wchar_t* path = proxy_target_path(r.own_base, r.library, L"C:\\sys");
        EXPECT_STREQ(path, r.path) << r.own_base << " " << r.library;
        mem_free(path);
    }
}

TEST_F(proxy_start, the_dll_itself_is_never_a_forwarding_target)
{
    // The last character is dropped so that the folder ends without a separator, the form in which
    // the path test passes C:\sys.
    std::wstring system_dir = system_library_path(L"");
    system_dir.pop_back();
    HMODULE d3d11 = LoadLibraryW(system_library_path(L"d3d11.dll").c_str());
    ASSERT_NE(d3d11, nullptr);
    // As if this DLL were loaded as the system's d3d11 under another name: the
    // bare name finds it, and so does the full path.
    EXPECT_EQ(proxy_target_load(L"dxgi", L"d3d11", system_dir.c_str(), d3d11), nullptr);
    EXPECT_EQ(proxy_target_load(L"D3D11", L"d3d11", system_dir.c_str(), d3d11), nullptr);
    // Any other module is taken.
    EXPECT_EQ(proxy_target_load(L"D3D11", L"d3d11", system_dir.c_str(), GetModuleHandleW(nullptr)), d3d11);
}

TEST_F(proxy_start, keeping_the_dll_loaded_loads_no_other_file_of_its_name)
{
    // The DLL as "fake_chainload.copy.dll" in a folder of its own; a file of
    // its base name, fake_chainload.dll, lies in the game folder, where a
    // load by the bare name would find it and run it.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test programs running at the same time out of each other's folder.
    std::wstring own = std::wstring(temp) + L"kelvra_own_" + std::to_wstring(GetCurrentProcessId()) + L".dll";
    // Cuts the last four characters, so a name ending in _1234.dll becomes a folder name ending in
    // _1234.
    own.replace(own.size() - 4, 4, L"");
    // A folder left by an earlier run with the same process id is accepted, and the copy below
    // overwrites the file in it.
    ASSERT_TRUE(CreateDirectoryW(own.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    own += L"\\fake_chainload.copy.dll";
    ASSERT_TRUE(CopyFileW(fake_dll_path(L"fake_chainload.dll").c_str(), own.c_str(), FALSE));
    g_dll.module_handle = LoadLibraryW(own.c_str());
    ASSERT_NE(g_dll.module_handle, nullptr);
    // The game folder's file must not be loaded yet, or finding it absent after the call would
    // prove nothing.
    ASSERT_EQ(GetModuleHandleW(fake_dll_path(L"fake_chainload.dll").c_str()), nullptr);

    proxy_targets_ensure();
    EXPECT_EQ(g_proxy.targets_loaded, 1u);
    EXPECT_EQ(GetModuleHandleW(fake_dll_path(L"fake_chainload.dll").c_str()), nullptr);
    // The module holding the proxy's code is pinned instead: a free does not
    // unload it.
    HMODULE holder = nullptr;
    // The lookup goes by an address inside the proxy's code, not by a name. The unchanged-refcount
    // flag means that asking does not itself add a reference.
    EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   (LPCWSTR)(void*)&proxy_load_targets, &holder));
    // The proxy code is linked into the test program, so its holder is the executable and not the
    // copy in g_dll.module_handle.
    EXPECT_EQ(holder, GetModuleHandleW(nullptr));
}

TEST_F(proxy_start, without_a_chainload_both_targets_are_the_system_libraries)
{
    own_module_without_chainload();
    proxy_targets_ensure();
    EXPECT_EQ(g_proxy.targets_loaded, 1u);
    EXPECT_TRUE(same_path(module_file(g_proxy.d3d11_target), system_library_path(L"d3d11.dll")));
    EXPECT_TRUE(same_path(module_file(g_proxy.dxgi_target), system_library_path(L"dxgi.dll")));
    EXPECT_EQ(g_dll.chainload_active, 0u);
    EXPECT_EQ(g_dll.proxy_started, 0u) << "loading the targets starts nothing";
    EXPECT_EQ(g_core_init_record.calls, 0u);
    // Every slot holds what its target exports under its name, null included.
    for (u32 i = 0; i < PROXY_SLOT_COUNT; i++) {
        // The slot number indexes the library table, the name table and the slot table alike, so
        // the three must keep the same order.
        HMODULE target = proxy_slot_libraries[i] == PROXY_LIBRARY_D3D11 ? g_proxy.d3d11_target : g_proxy.dxgi_target;
        EXPECT_EQ(proxy_forward_slots[i], (void*)GetProcAddress(target, proxy_slot_names[i])) << proxy_slot_names[i];
    }
    // The loop above also passes when both sides are null. These two checks make sure that real
    // exports were found.
    EXPECT_NE(proxy_forward_slots[PROXY_SLOT_D3D11CreateDevice], nullptr);
    EXPECT_NE(proxy_forward_slots[PROXY_SLOT_CreateDXGIFactory1], nullptr);
}

TEST_F(proxy_start, a_chainload_takes_the_place_of_the_library_that_started_the_system)
{
    ASSERT_TRUE(program_chainload_install());
    struct row {
        const char* name;
        proxy_entry entry;
        bool d3d11_chainloaded;
        bool dxgi_chainloaded;
    };
    // The ids 4 and 7 are the ones that D3D11CreateDevice and CreateDXGIFactory1 record for
    // themselves in the starter test below.
    const row rows[] = {
        {"a D3D11 starter", {4, PROXY_MODE_D3D11, 0}, true, false},
        {"a DXGI starter", {7, 0, PROXY_DXGI_FACTORY1}, false, true},
        {"an outside loader", {0, PROXY_MODE_LOADER, 0}, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A start takes effect once, so without this reset the second and third rows would see the
        // targets of the first.
        proxy_world_reset();
        proxy_start_once(&r.entry);
        HMODULE chainload = GetModuleHandleW(program_chainload_path().c_str());
        ASSERT_NE(chainload, nullptr) << "loaded whoever started the system";
        EXPECT_EQ(g_proxy.d3d11_target == chainload, r.d3d11_chainloaded);
        EXPECT_EQ(g_proxy.dxgi_target == chainload, r.dxgi_chainloaded);
        // Loaded and active are different things: with the outside loader the chainload is in the
        // process, yet it replaces neither library and the flag stays 0.
        EXPECT_EQ(g_dll.chainload_active, (u64)(r.d3d11_chainloaded || r.dxgi_chainloaded));
        // The other library: the system's own, through the normal search.
        if (!r.d3d11_chainloaded) {
            EXPECT_TRUE(same_path(module_file(g_proxy.d3d11_target), system_library_path(L"d3d11.dll")));
        }
        if (!r.dxgi_chainloaded) {
            EXPECT_TRUE(same_path(module_file(g_proxy.dxgi_target), system_library_path(L"dxgi.dll")));
        }
        // The slots have to follow the chosen target. For the D3D11 starter this one resolves in
        // the chainload, while the factory slot below resolves in the system's dxgi.
        EXPECT_EQ(proxy_forward_slots[PROXY_SLOT_D3D11CreateDevice],
                  (void*)GetProcAddress(g_proxy.d3d11_target, "D3D11CreateDevice"));
        EXPECT_EQ(proxy_forward_slots[PROXY_SLOT_CreateDXGIFactory1],
                  (void*)GetProcAddress(g_proxy.dxgi_target, "CreateDXGIFactory1"));
    }
}

// What each starter's forwarded call reaches, put in its slot while
// core_init runs (after the start has filled the slots).
struct forwarded {
    u32 calls;
    // Twelve entries fit the starter with the most arguments, D3D11CreateDeviceAndSwapChain.
    u64 args[12];
};
forwarded g_forwarded;
proxy_slot g_forward_slot;

// One recorder serves starters with two to twelve arguments. Under the x64 Windows calling
// convention the caller cleans up the stack, so the surplus parameters just hold leftover values,
// and the test compares no more than argument_count of them.
HRESULT WINAPI forward_recorder(u64 a1, u64 a2, u64 a3, u64 a4, u64 a5, u64 a6, u64 a7, u64 a8, u64 a9, u64 a10,
                                u64 a11, u64 a12)
{
    g_forwarded.calls++;
    u64 args[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    memcpy(g_forwarded.args, args, sizeof args);
    // An unusual value, so that finding it in a starter's result shows that the forwarded
    // function's return came through unchanged.
    return 0x0ABC0123;
}

void forward_to_recorder()
{
    proxy_forward_slots[g_forward_slot] = (void*)forward_recorder;
}

TEST_F(proxy_start, each_starter_starts_the_system_once_and_records_its_way_in)
{
    struct row {
        const char* name;
        proxy_slot slot;
        std::function<HRESULT()> call;
        u32 argument_count;
        u32 entry_id, mode, dxgi_kind;
    };
    // Each call passes 1, 2, 3 and so on, so argument i must arrive as i + 1. A dropped or swapped
    // argument shows up at its position.
    const row rows[] = {
        {"CreateDXGIFactory1", PROXY_SLOT_CreateDXGIFactory1, [] { return proxy_CreateDXGIFactory1(1, 2); }, 2, 7, 0,
         PROXY_DXGI_FACTORY1},
        {"CreateDXGIFactory", PROXY_SLOT_CreateDXGIFactory, [] { return proxy_CreateDXGIFactory(1, 2); }, 2, 6, 0,
         PROXY_DXGI_FACTORY},
        {"D3D11CoreCreateDevice", PROXY_SLOT_D3D11CoreCreateDevice,
         [] { return proxy_D3D11CoreCreateDevice(1, 2, 3, 4, 5, 6); }, 6, 3, PROXY_MODE_D3D11, 0},
        {"D3D11CreateDeviceAndSwapChain", PROXY_SLOT_D3D11CreateDeviceAndSwapChain,
         [] { return proxy_D3D11CreateDeviceAndSwapChain(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12); }, 12, 5,
         PROXY_MODE_D3D11, 0},
        {"D3D11CreateDevice", PROXY_SLOT_D3D11CreateDevice,
         [] { return proxy_D3D11CreateDevice(1, 2, 3, 4, 5, 6, 7, 8, 9, 10); }, 10, 4, PROXY_MODE_D3D11, 0},
    };
    own_module_without_chainload();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        proxy_world_reset();
        const u8 zero[8] = {};
        // The previous row's start left the marker claimed. Without zeroing it, this row would
        // report MARKER_STATUS_TAKEN.
        image.marker_put(zero);
        g_forwarded = forwarded{};
        g_forward_slot = r.slot;
        g_core_init_record.during = forward_to_recorder;

        EXPECT_EQ(r.call(), (HRESULT)0x0ABC0123) << "the real function's result";
        EXPECT_EQ(g_dll.proxy_started, 1u);
        EXPECT_EQ(g_dll.proxy_entry_id, r.entry_id);
        EXPECT_EQ(g_dll.proxy_mode, r.mode);
        EXPECT_EQ(g_dll.proxy_dxgi_kind, r.dxgi_kind);
        EXPECT_EQ(g_core_init_record.calls, 1u);
        EXPECT_EQ(g_core_init_record.marker_status, (u32)MARKER_STATUS_CLAIMED);
        ASSERT_EQ(g_forwarded.calls, 1u);
        for (u32 i = 0; i < r.argument_count; i++)
            EXPECT_EQ(g_forwarded.args[i], i + 1) << "argument " << i + 1;

        // Later calls, of the same starter or another, only forward.
        EXPECT_EQ(r.call(), (HRESULT)0x0ABC0123);
        // The hook replaced just this row's slot, so the factory slot may still point to the
        // system's dxgi and has to be redirected as well.
        proxy_forward_slots[PROXY_SLOT_CreateDXGIFactory1] = (void*)forward_recorder;
        g_forwarded = forwarded{};
        EXPECT_EQ(proxy_CreateDXGIFactory1(0x11, 0x22), (HRESULT)0x0ABC0123);
        EXPECT_EQ(g_forwarded.calls, 1u);
        EXPECT_EQ(g_forwarded.args[0], 0x11u);
        EXPECT_EQ(g_forwarded.args[1], 0x22u);
        // The first starter's record stands: after the D3D11CreateDevice row the id is still 4,
        // although CreateDXGIFactory1, whose id is 7, was called later.
        EXPECT_EQ(g_dll.proxy_entry_id, r.entry_id);
        EXPECT_EQ(g_dll.proxy_mode, r.mode);
        EXPECT_EQ(g_dll.proxy_dxgi_kind, r.dxgi_kind);
        EXPECT_EQ(g_core_init_record.calls, 1u);
    }
}

// While start-up runs, a starter on another thread forwards at once.
volatile LONG g_other_thread_forwarded;
bool g_other_thread_done_in_time;

// Runs inside core_init, so the start is unfinished while the second thread makes its call. If
// that call waited for the start, the two would wait on each other.
void start_up_waiting_for_another_starter()
{
    proxy_forward_slots[PROXY_SLOT_CreateDXGIFactory1] = (void*)forward_recorder;
    // The lambda captures nothing and works on globals, so a detached thread does not depend on
    // this function's locals.
    std::thread other([] {
        if (proxy_CreateDXGIFactory1(0x31, 0x32) == (HRESULT)0x0ABC0123)
            InterlockedExchange(&g_other_thread_forwarded, 1);
    });
    // The limit of 60 seconds turns a deadlock into a failed check instead of a test run that
    // hangs.
    ULONGLONG deadline = GetTickCount64() + 60000;
    while (!g_other_thread_forwarded && GetTickCount64() < deadline)
        Sleep(1);
    // The flag is read once and kept, so the choice between join and detach agrees with the later
    // check even if the thread finishes just after the deadline.
    g_other_thread_done_in_time = g_other_thread_forwarded != 0;
    // A starter stuck behind the start would never come back: leave it.
    if (g_other_thread_done_in_time)
        other.join();
    else
        other.detach();
}

TEST_F(proxy_start, a_starter_called_during_the_start_up_forwards_without_waiting_for_it)
{
    own_module_without_chainload();
    g_other_thread_forwarded = 0;
    g_forwarded = forwarded{};
    g_core_init_record.during = start_up_waiting_for_another_starter;
    addon_load();
    EXPECT_TRUE(g_other_thread_done_in_time);
    // The start by addon_load forwards no call of its own, so the single recorded call is the one
    // from the other thread.
    EXPECT_EQ(g_forwarded.calls, 1u);
    EXPECT_EQ(g_forwarded.args[0], 0x31u);
    EXPECT_EQ(g_core_init_record.calls, 1u);
    EXPECT_EQ(g_dll.proxy_entry_id, 0u) << "the loader started it; the other starter recorded nothing";
}

TEST_F(proxy_start, a_second_copy_of_the_system_in_the_process_gets_marker_status_taken)
{
    own_module_without_chainload();
    const u8 taken[8] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    // Puts in place what another copy's claim would have left, so no second DLL has to be loaded.
    image.marker_put(taken);
    addon_load();
    // A taken marker does not stop the start at this level. core_init is still called once and
    // receives the status as its input.
    EXPECT_EQ(g_core_init_record.calls, 1u);
    EXPECT_EQ(g_core_init_record.marker_status, (u32)MARKER_STATUS_TAKEN);
    EXPECT_EQ(g_dll.proxy_mode, (u32)PROXY_MODE_LOADER);
    EXPECT_EQ(g_dll.proxy_entry_id, 0u);
}

} // namespace
