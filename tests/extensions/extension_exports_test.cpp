// The host's exports for extensions: the settings path and colour tables of
// the export block, the frame words, text into the logs taken as it stands,
// injected events, and the listing and removal of extensions.
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "extension_fixture.h"
#include "runtime/worker_threads.h"

using namespace ext_test;

namespace {

// Calls the exports directly and compares what they return, log or queue with state the tests
// place in g_core. After changing that state a test runs extension_export_block_fill or
// extension_words_rebuild before it reads the exports. Injected events go a longer way: the export
// marks the caller's bytes and queues a copy to the thread in g_core.threads.apc_thread, where
// accept_capture receives it. The path, colours and settings that the first two tests replace are
// put back, since later tests share g_core.
TEST_F(extension_test, the_export_block_hands_out_the_path_and_the_colour_tables_in_order)
{
    wchar_t ini[] = L"C:\\game\\addons\\kelvra\\kelvra.ini";
    colour general[10] = {};
    wchar_t* saved_ini = g_core.ini_path;
    colour* saved_colours = g_core.appearance.kel_colours;
    g_core.ini_path = ini;
    g_core.appearance.kel_colours = general;
    extension_export_block_fill(&g_core);
    EXPECT_EQ(e0(), ini);
    EXPECT_EQ(e4(), general);
    colour* five[6] = {};
    five[5] = (colour*)(uintptr_t)0xFEED;
    e5(five);
    EXPECT_EQ(five[0], general);
    EXPECT_EQ(five[1], g_core.settings.prof_b_colours);
    EXPECT_EQ(five[2], g_core.settings.prof_t_colours);
    EXPECT_EQ(five[3], g_core.settings.sq_b_colours);
    EXPECT_EQ(five[4], g_core.settings.sq_t_colours);
    EXPECT_EQ(five[5], (colour*)(uintptr_t)0xFEED) << "five pointers, no more";
    e5(nullptr);
    EXPECT_EQ(extension_exports_block.extension_slots, g_core.extensions.extension_slots);
    g_core.ini_path = saved_ini;
    g_core.appearance.kel_colours = saved_colours;
    extension_export_block_fill(&g_core);
}

TEST_F(extension_test, the_frame_words_carry_one_bit_per_setting_and_both_modifiers)
{
    // Saved whole, because the rows below overwrite four settings and the end of the test two key
    // bindings.
    core_settings saved = g_core.settings;
    u16 saved_hidden = g_core.render.ui_hidden;
    struct row {
        u32 core_settings::*setting;  // null: the UI hidden flag
        u64 bit;
    } rows[] = {
        {nullptr, UI_FLAG_HIDDEN},
        {&core_settings::always_draw_windows, UI_FLAG_ALWAYS_DRAW},
        {&core_settings::movelock_altui, UI_FLAG_MOVELOCK},
        {&core_settings::clicklock_altui, UI_FLAG_CLICKLOCK},
        {&core_settings::window_fastclose, UI_FLAG_FASTCLOSE},
    };
    // Everything is cleared for each row, so the word must equal that row's bit exactly and a bit
    // left from the row before would show.
    for (const row& r : rows) {
        g_core.settings.always_draw_windows = g_core.settings.movelock_altui = g_core.settings.clicklock_altui =
            g_core.settings.window_fastclose = 0;
        g_core.render.ui_hidden = 0;
        // The value 7 shows that a setting counts as on when it is non-zero and still gives one
        // bit, not its own value shifted.
        if (r.setting)
            g_core.settings.*r.setting = 7;
        else
            g_core.render.ui_hidden = 1;
        extension_words_rebuild(&g_core);
        EXPECT_EQ(e6(), r.bit);
    }
    // Each key takes 16 bits: 16 is 0x10 in the lowest, and 0x12345 is cut to 0x2345 above it.
    // With 0xFFFF in the third field the word is 0xFFFF23450010, so the cut bit does not spill
    // into its neighbour.
    g_core.settings.key_bindings[0] = 16;
    g_core.settings.key_bindings[1] = 0x12345;
    extension_words_rebuild(&g_core);
    EXPECT_EQ(e7(), 16ull | 0x2345ull << 16 | 0xFFFFull << 32);
    g_core.settings.key_bindings[0] = 0;
    g_core.settings.key_bindings[1] = 0;
    extension_words_rebuild(&g_core);
    EXPECT_EQ(e7(), 0xFFFFull << 32);
    g_core.settings = saved;
    g_core.render.ui_hidden = saved_hidden;
}

TEST_F(extension_test, text_from_an_extension_is_written_as_it_stands)
{
    // Used as a format, this text would make %s, %d and %n take arguments that were not passed.
    // The null calls must add no line, which the counts of 1 confirm.
    const char text[] = "%s%d%n 100% done";
    e3(text);
    e3(nullptr);
    std::vector<std::string> lines = debug_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], text);
    e8(text);
    e8(nullptr);
    std::vector<std::string> extension_lines = fake_log_lines(LOG_CHANNEL_EXTENSION);
    ASSERT_EQ(extension_lines.size(), 1u);
    EXPECT_EQ(extension_lines[0], text);
}

// ---- injected events -----------------------------------------------------------------------

void CALLBACK nothing(ULONG_PTR) {}

// An APC thread of the test's own, as start-up starts it.
struct apc_worker {
    HANDLE handle = nullptr;
    apc_worker()
    {
        // Created suspended so that g_core holds the handle before the thread runs its first
        // instruction.
        handle = CreateThread(nullptr, 0, apc_thread_proc, nullptr, CREATE_SUSPENDED, nullptr);
        g_core.threads.apc_thread = handle;
        ResumeThread(handle);
    }
    ~apc_worker()
    {
        // The handle is withdrawn first, so no export can queue to a thread that is ending. The
        // empty APC then wakes the thread from its alertable wait, and the handle is closed after
        // the wait for its end.
        g_core.threads.apc_thread = HANDLE_NONE;
        QueueUserAPC(nothing, handle, 0);
        WaitForSingleObject(handle, 10000);
        CloseHandle(handle);
    }
};

// Written on the APC thread and read by the test after apc_drain_wait, which is why they have no
// lock.
std::vector<combat_event> accepted;
DWORD accepted_on;

// Takes the place of the worker's queue: keeps a copy and hands the slot back.
u32 accept_capture(PAPCFUNC, combat_event* e)
{
    accepted.push_back(*e);
    accepted_on = GetCurrentThreadId();
    return 0;
}

TEST_F(extension_test, injected_events_are_marked_in_the_callers_copy_and_accepted_on_the_apc_thread)
{
    accepted.clear();
    // Installed before the worker starts, so that no injected event can reach the real queue.
    event_set_queue(accept_capture);
    {
        apc_worker worker;
        // Byte i holds i + 1, so none is zero and byte 56 starts as 57; both a changed byte and a
        // cleared one would show.
        u8 event[64];
        for (u32 i = 0; i < 64; i++)
            event[i] = (u8)(i + 1);
        u8 expected[64];
        memcpy(expected, event, 64);
        expected[56] = 40;
        u32 signature = 0xCAFE0042;
        memcpy(expected + 60, &signature, 4);
        EXPECT_NE(e9(event, signature), 0u);
        EXPECT_EQ(memcmp(event, expected, 64), 0) << "byte 56 and the u32 at 60 are written, nothing else";
        // The same buffer goes in again, already marked by e9, so this also shows that the 40 in
        // byte 56 is overwritten with 49.
        EXPECT_NE(e10(event, 0x77), 0u);
        EXPECT_EQ(event[56], 49);
        EXPECT_EQ(e9(nullptr, 1), 0u);
        ASSERT_EQ(apc_drain_wait(WAIT_DEADLINE_MS), 1u);
        ASSERT_EQ(accepted.size(), 2u);
        EXPECT_EQ(accepted_on, GetThreadId(worker.handle));
        EXPECT_EQ(accepted[0].kind, KIND_EXTENSION_EVENT);
        EXPECT_EQ(accepted[0].stack_id, signature);
        // Compares bytes 8 to 55: the time before them is left out, and the kind at 56 is checked
        // on its own.
        EXPECT_EQ(memcmp((u8*)&accepted[0] + 8, expected + 8, 48), 0) << "the caller's bytes after the time";
        EXPECT_EQ(accepted[1].kind, KIND_EXTENSION_SKILL_EVENT);
        EXPECT_EQ(accepted[1].stack_id, 0x77u);
    }
    // Without an APC thread nothing is queued and the copy is freed.
    u64 blocks = heap_stats.blocks;
    u8 event[64] = {};
    // The worker's destructor has left HANDLE_NONE in g_core, so there is no thread to queue to.
    EXPECT_EQ(e9(event, 5), 0u);
    EXPECT_EQ(event[56], 40) << "the caller's copy is marked all the same";
    EXPECT_EQ(heap_stats.blocks, blocks);
    event_set_queue(nullptr);
}

// ---- listing and removal -------------------------------------------------------------------

std::vector<extension_slot> listed;
void list_into(extension_slot* s)
{
    // Copies the slot, but name is still a pointer, so the test reads it before it unloads the
    // DLL.
    listed.push_back(*s);
}

TEST_F(extension_test, listextension_shows_loaded_and_loading_slots_and_removeextension2_unloads_by_signature)
{
    listed.clear();
    listextension(list_into);
    EXPECT_TRUE(listed.empty()) << "no slot reserved: nothing";
    listextension(nullptr);

    // One DLL under two file names gives two separate modules, and the side files give each its
    // own signature and name.
    std::wstring a = place(folder, L"recorder.dll", L"a.dll");
    std::wstring b = place(folder, L"recorder.dll", L"b.dll");
    side_file(a, {{L"signature", L"11"}, {L"name", L"first"}});
    side_file(b, {{L"signature", L"12"}, {L"name", L"second"}});
    ASSERT_EQ(load_file(a), 0u);
    // Reserved between the two loads, so that the loading slot sits at index 1 with a loaded one
    // on either side.
    extension_slot* loading = core_reserve_extension_slot(&g_core);
    ASSERT_EQ(load_file(b), 0u);
    listextension(list_into);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_STREQ(listed[0].name, "first");
    EXPECT_EQ(listed[1].size, EXTENSION_SLOT_RESERVED);
    EXPECT_EQ(listed[1].name, nullptr) << "a loading slot has no name yet, never its path";
    EXPECT_EQ(listed[1].signature, 0u);
    EXPECT_STREQ(listed[2].name, "second");

    EXPECT_EQ(removeextension2(99), nullptr);
    // The loading slot has signature 0 as well, so 0 must not be taken as a match for it.
    EXPECT_EQ(removeextension2(0), nullptr);
    // Looked up while the DLL is loaded. After the removal the handle serves for comparison only.
    HMODULE module = GetModuleHandleW(a.c_str());
    // Marks the place in the ring, so that the release counted below is the one this removal
    // caused.
    u32 before = recorder_mark(ring());
    EXPECT_EQ(removeextension2(11), module);
    EXPECT_FALSE(module_mapped(a)) << "unloaded";
    EXPECT_EQ(records(before, REC_RELEASE).size(), 1u);
    EXPECT_EQ(slot_at(0)->size, 0u);
    EXPECT_EQ(removeextension2(11), nullptr) << "once";
    EXPECT_NE(slot_of(12), nullptr);
    listed.clear();
    listextension(list_into);
    // The loading slot and "second" remain; the freed slot 0 is passed over.
    EXPECT_EQ(listed.size(), 2u);
    // No load will complete this reservation, so the test gives the slot back itself.
    extension_release(loading, nullptr, 0);
}

} // namespace
