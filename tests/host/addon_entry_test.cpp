/*
 * Drives the add-on's loader-facing entry points in process and checks what an outside loader
 * would see. Records are read at fixed byte offsets rather than through their types, so a moved
 * field fails here even if the header moved with it. For the second protocol, recorder_reset
 * supplies the API table, gw2addon_load calls through it, and the tests compare the recorder's log
 * with an expected list or fire the stored callbacks. The recorder, g_dll, g_proxy and
 * g_core_init_record are shared globals, so each test needs them reset before it loads anything.
 */
#include "host/addon_entry.h"
#include "host/proxy.h"
#include "runtime/build_string.h"
#include "runtime/dll_state.h"
#include "fakes/addon_api_recorder.h"
#include "support/proxy_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Declared without parameters because only its address is taken; the test casts it to the
// one-argument type before calling. It stands outside the unnamed namespace with the other
// external names.
extern "C" u64 proxy_D3DKMTCloseAdapter();

namespace {

// The image member is built before SetUp and destroyed after TearDown, so both resets run while it
// exists.
struct addon_entry : testing::Test {
    test_game_image image;
    void SetUp() override { proxy_world_reset(); }
    void TearDown() override { proxy_world_reset(); }
};

TEST_F(addon_entry, each_descriptor_is_a_new_record_with_the_same_bytes)
{
    addon_def_record* a = GetAddonDef();
    addon_def_record* b = GetAddonDef();
    ASSERT_NE(a, b);
    // The comparison covers the pointers too, so both records must point at the same text blocks;
    // only the record itself is new.
    EXPECT_EQ(memcmp(a, b, sizeof *a), 0);

    const u8* bytes = (const u8*)a;
    EXPECT_EQ(*(const i32*)(bytes + 0), -583094);
    EXPECT_EQ(*(const i32*)(bytes + 4), 1);
    EXPECT_STREQ(*(char* const*)(bytes + 8), "kelvra");
    // The version is four 16-bit parts from byte 16: 541 comes first and the other three, bytes 18
    // to 23, are zero.
    EXPECT_EQ(*(const u16*)(bytes + 16), 541);
    for (u32 i = 18; i < 24; i++)
        EXPECT_EQ(bytes[i], 0) << "version byte " << i;
    EXPECT_GT(strlen(*(char* const*)(bytes + 24)), 0u) << "author";
    EXPECT_STREQ(*(char* const*)(bytes + 32), "combat metrics");
    EXPECT_EQ(*(void* const*)(bytes + 40), (void*)addon_load);
    EXPECT_EQ(*(void* const*)(bytes + 48), nullptr);
    EXPECT_EQ(*(const u32*)(bytes + 56), 7u);
    EXPECT_EQ(*(const u32*)(bytes + 60), 3u);
    std::string link = *(char* const*)(bytes + 64);
    const std::string path = "/kelvra/x64/d3d11.dll";
    // Must stop the test on failure: for a link shorter than the 21-character path, the
    // subtraction below would wrap and substr would throw.
    ASSERT_GT(link.size(), path.size());
    EXPECT_EQ(link.substr(link.size() - path.size()), path);
    EXPECT_EQ(link.substr(0, 8), "https://");
    // The texts sit in 384-byte blocks of the runtime library's heap: the
    // loader may write into them or free them as its own.
    char* name = *(char* const*)(bytes + 8);
    // Touches the last byte of the block, index 383 of 384, so a smaller allocation would be
    // overrun here.
    name[383] = 0;
    EXPECT_EQ(g_core_init_record.calls, 0u) << "a descriptor starts nothing";
}

TEST_F(addon_entry, the_descriptors_load_callback_starts_the_system_in_loader_mode)
{
    ASSERT_TRUE(program_chainload_install());
    addon_def_record* def = GetAddonDef();
    EXPECT_EQ(def->load(), 0u);
    EXPECT_EQ(g_core_init_record.calls, 1u);
    EXPECT_EQ(g_core_init_record.marker_status, (u32)MARKER_STATUS_CLAIMED);
    EXPECT_EQ(g_dll.proxy_mode, (u32)PROXY_MODE_LOADER);
    EXPECT_EQ(g_dll.proxy_entry_id, 0u);
    EXPECT_EQ(g_dll.proxy_dxgi_kind, 0u);

    // The chainload DLL is loaded but forwards nothing.
    HMODULE chainload = GetModuleHandleW(program_chainload_path().c_str());
    // GetModuleHandleW loads nothing itself, so a handle here means the DLL was already in the
    // process.
    ASSERT_NE(chainload, nullptr);
    EXPECT_EQ(g_dll.chainload_active, 0u);
    EXPECT_NE(g_proxy.d3d11_target, chainload);
    EXPECT_NE(g_proxy.dxgi_target, chainload);
    // Drops whatever was logged so far, so that the empty check below concerns the one forwarded
    // call alone.
    fake_calls_clear(chainload);
    // D3DKMTCloseAdapter of nothing: the system library refuses it at once.
    typedef u64 (*close_adapter_fn)(const void*);
    auto close_adapter = (close_adapter_fn)(void*)proxy_D3DKMTCloseAdapter;
    close_adapter(nullptr);
    EXPECT_TRUE(fake_calls(chainload).empty());

    // A second callback, or a starter, does not start again.
    def->load();
    EXPECT_EQ(g_core_init_record.calls, 1u);
    EXPECT_EQ(g_dll.proxy_mode, (u32)PROXY_MODE_LOADER);
}

TEST_F(addon_entry, the_wrapper_description_names_the_system_and_its_dependency)
{
    addon_description* d = gw2addon_get_description();
    const u8* bytes = (const u8*)d;
    EXPECT_STREQ(*(const wchar_t* const*)(bytes + 0), L"kelvra");
    EXPECT_STREQ(*(const wchar_t* const*)(bytes + 8), L"combat metrics");
    EXPECT_EQ(*(const u16*)(bytes + 16), 1);
    EXPECT_EQ(*(const u32*)(bytes + 20), 541u);
    // Byte 24 holds the one dependency pointer; the 64 bytes after it, room for eight more
    // pointers, must be zero.
    for (u32 i = 32; i < 96; i++)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    const u8* dependency = *(const u8* const*)(bytes + 24);
    ASSERT_NE(dependency, nullptr);
    EXPECT_STREQ(*(const wchar_t* const*)(dependency + 0), L"d3d9_wrapper");
    EXPECT_STREQ(*(const wchar_t* const*)(dependency + 8),
                 L"Wrapper for d3d9 API that includes hooking and custom d3d9 loading");
    EXPECT_EQ(*(const u16*)(dependency + 16), 2);
    EXPECT_NE(gw2addon_get_description(), d);
}

// The expected call, by entry and arguments (id_of by its name).
struct call {
    recorder_entry entry;
    std::wstring name;
    // Values left out of an initialiser are zero, as in the records recorder_add clears:
    // {enable_id} means 0x5000, 0, 0, 0.
    u64 args[4];
};

std::vector<call> recorded_calls()
{
    std::vector<call> calls;
    for (u32 i = 0; i < g_recorder.count; i++) {
        const recorder_call& c = g_recorder.calls[i];
        calls.push_back({c.entry, c.name, {c.args[0], c.args[1], c.args[2], c.args[3]}});
    }
    return calls;
}

void expect_calls(const std::vector<call>& expected)
{
    std::vector<call> got = recorded_calls();
    // Equal sizes keep the indexing below in range. A failure here returns from this helper only;
    // the calling test carries on.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(got[i].entry, expected[i].entry);
        EXPECT_EQ(got[i].name, expected[i].name);
        for (u32 a = 0; a < 4; a++)
            EXPECT_EQ(got[i].args[a], expected[i].args[a]) << "argument " << a;
    }
}

// In the order load registers and unload unregisters them; event_id and event_number depend on it.
const wchar_t* const event_names[] = {L"D3D9_PRE_SWC_Present", L"D3D9_PRE_SWC_ResizeBuffers",
                                      L"D3D9_POST_DXGI_CreateSwapChain"};

// Ids in the order of first use: the enabling name, "kelvra", then the three
// events.
const u64 enable_id = RECORDER_FIRST_ID, own_id = RECORDER_FIRST_ID + 1;
// The two earlier names take 0x5000 and 0x5001, so event 1 has id 0x5003 and number 303, and its
// callback sits in recorder slot 3.
u64 event_id(u32 i) { return RECORDER_FIRST_ID + 2 + i; }
u64 event_number(u32 i) { return RECORDER_FIRST_EVENT + 2 + i; }

u32 g_resizes;
// Counts only calls that pass the global core, so a wrong pointer shows as a missing resize.
void resize_recorder(core* c)
{
    if (c == &g_core)
        g_resizes++;
}

TEST_F(addon_entry, load_enables_the_wrappers_events_and_registers_three_callbacks)
{
    proxy_links.core_on_resize = resize_recorder;
    g_resizes = 0;
    EXPECT_EQ(gw2addon_load((addon_api*)recorder_reset()), 0u);

    std::vector<call> expected = {
        {REC_ID_OF, L"D3D_wrapper_enable_event", {enable_id}},
        {REC_FUNCTION_OF, L"", {enable_id}},
        {REC_ENABLE, L"", {213, 1}},
        {REC_ENABLE, L"", {218, 1}},
        {REC_ENABLE, L"", {256, 2}},
    };
    // "kelvra" is looked up anew for each event and gives the same id every time, hence four calls
    // per event.
    for (u32 i = 0; i < 3; i++) {
        expected.push_back({REC_ID_OF, L"kelvra", {own_id}});
        expected.push_back({REC_ID_OF, event_names[i], {event_id(i)}});
        expected.push_back({REC_EVENT_NUMBER, L"", {event_id(i)}});
        expected.push_back({REC_REGISTER, L"", {event_number(i), own_id, 0, 0}});
    }
    // The callbacks are checked by what they do, below.
    for (u32 i = 0; i < g_recorder.count; i++)
        if (g_recorder.calls[i].entry == REC_REGISTER)
            g_recorder.calls[i].args[2] = 0;
    expect_calls(expected);
    EXPECT_EQ(g_core_init_record.calls, 0u) << "loading the add-on starts nothing yet";

    // Present does nothing; ResizeBuffers reaches the overlay's resize.
    ASSERT_TRUE(recorder_fire(event_names[0]));
    EXPECT_EQ(g_dll.proxy_started, 0u);
    EXPECT_EQ(g_resizes, 0u);
    ASSERT_TRUE(recorder_fire(event_names[1]));
    EXPECT_EQ(g_resizes, 1u);
    EXPECT_EQ(g_dll.proxy_started, 0u);

    // The swap chain's creation starts the system, in loader mode, once.
    ASSERT_TRUE(recorder_fire(event_names[2]));
    EXPECT_EQ(g_core_init_record.calls, 1u);
    EXPECT_EQ(g_dll.proxy_mode, (u32)PROXY_MODE_LOADER);
    EXPECT_EQ(g_dll.proxy_entry_id, 0u);
    ASSERT_TRUE(recorder_fire(event_names[2]));
    EXPECT_EQ(g_core_init_record.calls, 1u);
}

TEST_F(addon_entry, unload_unregisters_the_three_callbacks_and_stops_nothing)
{
    gw2addon_load((addon_api*)recorder_reset());
    recorder_fire(event_names[2]);
    ASSERT_EQ(g_dll.proxy_started, 1u);
    // Clears the log only. A full recorder_reset would also forget the names and callbacks, and
    // the ids expected below would no longer hold.
    g_recorder.count = 0;

    // Takes no table, so the calls logged below go through the one load was given.
    EXPECT_EQ(gw2addon_unload(), 0u);
    std::vector<call> expected;
    for (u32 i = 0; i < 3; i++) {
        expected.push_back({REC_ID_OF, L"kelvra", {own_id}});
        expected.push_back({REC_ID_OF, event_names[i], {event_id(i)}});
        expected.push_back({REC_EVENT_NUMBER, L"", {event_id(i)}});
        expected.push_back({REC_UNREGISTER, L"", {event_number(i), own_id}});
    }
    // The list is exact: unload makes no enabling call to turn the events off again.
    expect_calls(expected);
    for (const wchar_t* name : event_names)
        EXPECT_FALSE(recorder_fire(name)) << "unregistered";
    EXPECT_EQ(g_dll.proxy_started, 1u);
    EXPECT_EQ(g_core_init_record.calls, 1u);
}

TEST_F(addon_entry, a_missing_table_entry_skips_the_calls_that_need_it)
{
    struct row {
        const char* name;
        // The index is the byte offset divided by 8: function_of at offset 24 is entry 3.
        u32 missing;                  // table index left null
        u32 enables;                  // enabling calls made
        u32 registers;                // callbacks registered
        u32 unregisters;
    };
    // Each missing entry costs only what depends on it. Without register, unload still makes its
    // three unregister calls; without event numbers neither side can name an event, yet the
    // enabling calls are still made.
    const row rows[] = {
        {"no id lookup", 0, 0, 0, 0},
        {"no function lookup", 3, 0, 3, 3},
        {"no register", 8, 3, 0, 3},
        {"no unregister", 9, 3, 3, 0},
        {"no event number", 10, 3, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Refills all five entries and empties the log, so each row lacks exactly one entry and
        // counts from zero.
        void** table = (void**)recorder_reset();
        table[r.missing] = nullptr;
        EXPECT_EQ(gw2addon_load((addon_api*)table), 0u);
        EXPECT_EQ(gw2addon_unload(), 0u);
        u32 enables = 0, registers = 0, unregisters = 0;
        for (u32 i = 0; i < g_recorder.count; i++) {
            enables += g_recorder.calls[i].entry == REC_ENABLE;
            registers += g_recorder.calls[i].entry == REC_REGISTER;
            unregisters += g_recorder.calls[i].entry == REC_UNREGISTER;
        }
        EXPECT_EQ(enables, r.enables);
        EXPECT_EQ(registers, r.registers);
        EXPECT_EQ(unregisters, r.unregisters);
    }
    // No table at all.
    recorder_reset();
    // The reset above made the previous row's table complete again, so an unload still using that
    // table would leave calls in the log.
    EXPECT_EQ(gw2addon_load(nullptr), 0u);
    EXPECT_EQ(gw2addon_unload(), 0u);
    EXPECT_EQ(g_recorder.count, 0u);
}

} // namespace
