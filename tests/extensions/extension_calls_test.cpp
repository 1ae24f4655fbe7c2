// The host's loops over the extensions' callbacks, one per caller: the
// window-message and hotkey chains, the frame (drawn with the host's own
// ImGui context), the game frame, the options rows and page. Each walks the
// slots in order, reads the count again after every call and holds no lock
// while a callback runs.
#include "combat/combat_context.h"
#include "extension_fixture.h"
#include "extensions/extension_calls.h"
#include "runtime/dll_state.h"
#include "support/imgui_harness.h"

using namespace ext_test;

namespace {

struct extension_calls : extension_test {
    std::wstring paths[3];
    // Three recording copies, signatures 1, 2, 3, in slots 0, 1, 2.
    void load_three(const std::map<std::wstring, std::wstring> (&keys)[3])
    {
        for (u32 i = 0; i < 3; i++) {
            paths[i] = place(folder, L"recorder.dll", L"copy" + std::to_wstring(i) + L".dll");
            std::map<std::wstring, std::wstring> k = keys[i];
            k[L"signature"] = std::to_wstring(i + 1);
            side_file(paths[i], k);
            ASSERT_EQ(load_file(paths[i]), 0u);
        }
    }
    // The calls of one kind since the mark, as (signature, record).
    std::vector<recorder_record> calls(u32 kind, u32 since) { return records(since, kind); }
};

TEST_F(extension_calls, each_window_message_result_replaces_the_message_for_the_next_extension)
{
    load_three({{{L"window_from", L"256"}, {L"window_to", L"512"}},
                {{L"window_from", L"512"}, {L"window_to", L"0"}},
                {}});
    HWND window = (HWND)(uintptr_t)0x1F00;
    u32 changed = 0;
    u32 since = recorder_mark(ring());
    EXPECT_EQ(extension_call_window_message(window, 256, 0x11, 0x22, &changed), 0u);
    EXPECT_EQ(changed, 1u);
    std::vector<recorder_record> seen = calls(REC_WINDOW, since);
    ASSERT_EQ(seen.size(), 3u);
    u32 given[3] = {256, 512, 0};
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(seen[i].signature, i + 1) << "in slot order";
        EXPECT_EQ(seen[i].args[1], given[i]) << "each sees the result of the one before";
        EXPECT_EQ(seen[i].args[0], (u64)window);
        EXPECT_EQ(seen[i].args[2], 0x11u);
        EXPECT_EQ(seen[i].args[3], 0x22u);
        EXPECT_EQ(seen[i].thread, GetCurrentThreadId());
    }
    changed = 0;
    EXPECT_EQ(extension_call_window_message(window, 0x300, 0, 0, &changed), 0x300u);
    EXPECT_EQ(changed, 0u) << "nobody changed it";
    EXPECT_EQ(extension_call_window_message(window, 512, 0, 0, nullptr), 0u);
    // The hotkey chain is its own.
    since = recorder_mark(ring());
    EXPECT_EQ(extension_call_hotkey(window, WM_KEYDOWN, 'H', 0, &changed), (u32)WM_KEYDOWN);
    EXPECT_EQ(calls(REC_HOTKEY, since).size(), 3u);
    EXPECT_TRUE(calls(REC_WINDOW, since).empty());
}

TEST_F(extension_calls, a_hotkey_result_of_0_consumes_the_key_for_the_rest)
{
    load_three({{}, {{L"hotkey_from", L"256"}, {L"hotkey_to", L"0"}}, {}});
    u32 changed = 0;
    u32 since = recorder_mark(ring());
    EXPECT_EQ(extension_call_hotkey(nullptr, WM_KEYDOWN, 'T', 0, &changed), 0u);
    EXPECT_EQ(changed, 1u);
    std::vector<recorder_record> seen = calls(REC_HOTKEY, since);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].args[1], 0u) << "the third sees the consumed key";
    EXPECT_EQ(extension_loaded_count(), 3u);
}

TEST_F(extension_calls, the_frame_callbacks_draw_into_the_hosts_own_context)
{
    harness_reset();
    load_three({{{L"draw", L"1"}, {L"callbacks", L"0x200"}}, {{L"callbacks", L"0x100"}}, {{L"draw", L"0"}}});
    u32 since = recorder_mark(ring());
    harness_frames(2, [] { extension_call_frame(1, 2); });
    std::vector<recorder_record> seen = calls(REC_FRAME, since);
    ASSERT_EQ(seen.size(), 4u) << "two frames of the two copies with a frame callback";
    EXPECT_EQ(seen[0].signature, 1u);
    EXPECT_EQ(seen[1].signature, 3u);
    EXPECT_EQ(seen[0].args[0], 1u);
    EXPECT_EQ(seen[0].args[1], 2u);
    ImGuiWindow* w = harness_window("Recorder");
    ASSERT_NE(w, nullptr) << "the extension's window is in the host's context";
    EXPECT_TRUE(w->WasActive);
}

TEST_F(extension_calls, the_game_frame_gets_the_own_agent_and_its_objects)
{
    load_three({{}, {{L"callbacks", L"0"}}, {}});
    u32 since = recorder_mark(ring());
    extension_call_game_frame(g_combat.null_agent, 0xC0FFEE, 0);
    std::vector<recorder_record> seen = calls(REC_GAME_FRAME, since);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].args[0], (u64)g_combat.null_agent);
    EXPECT_EQ(seen[0].args[1], 0xC0FFEEu);
    EXPECT_EQ(seen[0].args[2], 0u);
    EXPECT_EQ(seen[1].signature, 3u);

    // One slot at a time, for a loop its caller keeps: the slot without
    // callbacks and one past the count call nothing.
    since = recorder_mark(ring());
    for (u32 slot : {1u, 2u, 3u, 200u})
        extension_call_game_frame_slot(slot, g_combat.null_agent, 7, 8);
    seen = calls(REC_GAME_FRAME, since);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].signature, 3u);
    EXPECT_EQ(seen[0].args[1], 7u);
    EXPECT_EQ(seen[0].args[2], 8u);
}

TEST_F(extension_calls, options_rows_go_window_by_window_to_every_extension_and_end_with_null)
{
    harness_reset();
    load_three({{}, {{L"callbacks", L"0"}}, {}});
    u32 since = recorder_mark(ring());
    extension_call_options_rows();
    std::vector<recorder_record> seen = calls(REC_OPTIONS_ROWS, since);
    const char* names[] = {"squad", "dps", "skills", "metrics", "error", nullptr};
    ASSERT_EQ(seen.size(), 12u);
    for (u32 i = 0; i < 12; i++) {
        const char* name = names[i / 2];
        EXPECT_EQ(seen[i].signature, i % 2 ? 3u : 1u);
        if (name)
            EXPECT_STREQ(seen[i].text, name);
        else
            EXPECT_EQ(seen[i].args[0], 0u) << "the end of the list is null";
    }
    since = recorder_mark(ring());
    // The page draws, inside a frame of the options window.
    u32 called[3] = {};
    harness_frame([&] {
        called[0] = extension_call_options_page(2);
        called[1] = extension_call_options_page(1);
        called[2] = extension_call_options_page(7);
    });
    EXPECT_EQ(called[0], 1u);
    EXPECT_EQ(called[1], 0u) << "no page";
    EXPECT_EQ(called[2], 0u) << "no slot";
    seen = calls(REC_OPTIONS_PAGE, since);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].signature, 3u);
}

// ---- loops over tables the test puts in the slots itself -------------------------------------

u32 frame_calls[4];
bool lock_free_seen;

DWORD WINAPI take_loader_lock(void*)
{
    cs_enter(&g_dll.loader_lock);
    cs_leave(&g_dll.loader_lock);
    return 0;
}

// Slot 1's callback: another thread must get the locks the host holds when
// it calls out (none).
void frame_in_slot1(u32, u32)
{
    frame_calls[1]++;
    HANDLE t = CreateThread(nullptr, 0, take_loader_lock, nullptr, 0, nullptr);
    lock_free_seen = WaitForSingleObject(t, WAIT_DEADLINE_MS) == WAIT_OBJECT_0;
    CloseHandle(t);
}

void frame_in_slot2(u32, u32)
{
    frame_calls[2]++;
}

// Slot 0's callback adds slot 2 while the loop runs.
void frame_in_slot0(u32, u32)
{
    frame_calls[0]++;
    extension_slot* s = slot_at(2);
    s->signature = 3;
    s->per_frame = frame_in_slot2;
    s->size = (u64)GetModuleHandleW(nullptr);
    s->loaded = 1;
    __atomic_store_n(&g_core.extensions.extension_slot_count, 3u, __ATOMIC_RELEASE);
}

TEST_F(extension_test, a_loop_reads_the_count_again_after_each_call_and_holds_no_lock)
{
    memset(frame_calls, 0, sizeof frame_calls);
    lock_free_seen = false;
    slot_at(0)->per_frame = frame_in_slot0;
    slot_at(0)->signature = 1;
    slot_at(1)->per_frame = frame_in_slot1;
    slot_at(1)->signature = 2;
    g_core.extensions.extension_slot_count = 2;
    extension_call_frame(0, 0);
    EXPECT_EQ(frame_calls[0], 1u);
    EXPECT_EQ(frame_calls[1], 1u);
    EXPECT_EQ(frame_calls[2], 1u) << "the slot added by the first call is reached in the same loop";
    EXPECT_TRUE(lock_free_seen) << "loader_lock is free while a callback runs";
    for (u32 i = 0; i < 3; i++)
        EXPECT_EQ(extension_slot_states[i].in_flight, 0) << "every call counted out again";
    memset(slot_at(0), 0, 3 * sizeof(extension_slot));
}

} // namespace
