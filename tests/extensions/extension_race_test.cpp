// Releases against running callbacks, and two copies of one extension
// loading at the same moment.
#include "extension_fixture.h"
#include "extensions/extension_calls.h"

#include <algorithm>
#include <thread>

using namespace ext_test;

namespace {

// The position of the first record of a kind and phase since the mark; -1
// when none.
i64 position(const std::vector<recorder_record>& all, u32 kind, u32 phase = 0)
{
    // The scan runs from the oldest record up, so a later record of the same kind and phase cannot
    // hide the first. The tests read order from these positions: a smaller index means the record
    // was made earlier.
    for (size_t i = 0; i < all.size(); i++)
        if (all[i].kind == kind && all[i].phase == phase)
            return (i64)i;
    return -1;
}

// Passes 1 as the first argument where frame_call passes 0. Running the frame on a second thread
// leaves the test's own thread free to remove the extension while the callback is still inside.
DWORD WINAPI frame_once(void*)
{
    extension_call_frame(1, 0);
    return 0;
}

TEST_F(extension_test, a_callback_that_sleeps_while_another_thread_removes_it_finishes_before_the_unload)
{
    std::wstring path = place(folder, L"recorder.dll", L"sleeper.dll");
    side_file(path, {{L"signature", L"21"}, {L"sleep_in", std::to_wstring(REC_FRAME)}, {L"sleep_ms", L"50"},
                     {L"draw", L"0"}});
    ASSERT_EQ(load_file(path), 0u);
    // GetModuleHandleW takes no reference, so the test does not itself keep the DLL mapped. After
    // the removal the value serves for comparison and must not be used as a live module.
    HMODULE module = GetModuleHandleW(path.c_str());
    HANDLE caller = CreateThread(nullptr, 0, frame_once, nullptr, 0, nullptr);
    // The phase 0 record shows that the callback has been entered. Without this wait the removal
    // could win the race, and no call would be in flight to wait for.
    ASSERT_TRUE(wait_until([&] { return position(recorded(), REC_FRAME) >= 0; }));
    EXPECT_EQ(removeextension2(21), module);
    // When the removal returns, the sleeping call has come out and the DLL is gone.
    std::vector<recorder_record> all = recorded();
    i64 woke = position(all, REC_FRAME, 1);
    i64 released = position(all, REC_RELEASE);
    // A missing record gives -1, which is less than any release position, so the order check below
    // would pass without this assertion. With the return at 2 and the release at 3, say, both
    // checks hold.
    ASSERT_GE(woke, 0) << "the callback came back from its sleep";
    ASSERT_GE(released, 0);
    EXPECT_LT(woke, released) << "the release waited for the call in flight";
    EXPECT_FALSE(module_mapped(path));
    // The thread has to be out of extension_call_frame before in_flight is read below, or the
    // count could still include its call.
    EXPECT_EQ(WaitForSingleObject(caller, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    CloseHandle(caller);
    EXPECT_EQ(slot_at(0)->size, 0u);
    EXPECT_EQ(extension_slot_states[0].in_flight, 0);
}

DWORD WINAPI frame_call(void*)
{
    extension_call_frame(0, 0);
    return 0;
}

TEST_F(extension_test, an_extension_that_removes_itself_from_its_callback_is_finished_by_the_last_call_out)
{
    std::wstring path = place(folder, L"recorder.dll", L"self_remover.dll");
    // No remove_signature is given here, unlike in the next test, and the callback removes its own
    // extension. A removal that waited for all calls to come out would then wait for the very call
    // it runs in.
    side_file(path, {{L"signature", L"31"}, {L"remove_in", std::to_wstring(REC_FRAME)}, {L"draw", L"0"}});
    ASSERT_EQ(load_file(path), 0u);
    HMODULE module = GetModuleHandleW(path.c_str());
    // On a thread of its own, so a deadlock shows as a time-out.
    HANDLE caller = CreateThread(nullptr, 0, frame_call, nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(caller, WAIT_DEADLINE_MS), WAIT_OBJECT_0) << "no deadlock";
    CloseHandle(caller);
    std::vector<recorder_record> all = recorded();
    i64 after = position(all, REC_FRAME, 1);
    i64 released = position(all, REC_RELEASE);
    ASSERT_GE(after, 0) << "the callback went on after its removal";
    // The phase 1 record carries the result of the removal in args[0], widened to 64 bits, so the
    // handle is compared in that form.
    EXPECT_EQ(all[after].args[0], (u64)module) << "removeextension2 gave the module";
    ASSERT_GE(released, 0);
    EXPECT_LT(after, released) << "released once its own call was out";
    EXPECT_FALSE(module_mapped(path));
    EXPECT_EQ(slot_at(0)->size, 0u);
    EXPECT_EQ(extension_slot_states[0].releasing, 0u) << "the slot can be taken again";
    // Reserving shows the effect of the cleared state: the search hands out slot 0 again instead
    // of passing on to a later slot.
    EXPECT_EQ(core_reserve_extension_slot(&g_core), slot_at(0));
}

TEST_F(extension_test, one_extension_removing_another_from_its_callback_does_not_wait_for_it)
{
    std::wstring a = place(folder, L"recorder.dll", L"remover.dll");
    std::wstring b = place(folder, L"recorder.dll", L"removed.dll");
    side_file(a, {{L"signature", L"41"}, {L"remove_in", std::to_wstring(REC_FRAME)}, {L"remove_signature", L"42"},
                  {L"draw", L"0"}});
    side_file(b, {{L"signature", L"42"}, {L"draw", L"0"}});
    // The load order matters. The remover takes slot 0 and the other copy slot 1, so the frame
    // loop reaches the remover first. Loaded the other way round, the second extension would get
    // its frame before being removed.
    ASSERT_EQ(load_file(a), 0u);
    ASSERT_EQ(load_file(b), 0u);
    HANDLE caller = CreateThread(nullptr, 0, frame_call, nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(caller, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    CloseHandle(caller);
    EXPECT_FALSE(module_mapped(b));
    EXPECT_TRUE(module_mapped(a));
    u32 frames_of_b = 0;
    // The comparison gives 0 or 1, so the sum counts the frame records made by the extension with
    // signature 42.
    for (auto& r : recorded(REC_FRAME))
        frames_of_b += r.signature == 42;
    EXPECT_EQ(frames_of_b, 0u) << "slot 1 was released before the loop reached it";
}

// A gate a blocking callback of the recording extension waits on; the
// destructor opens it, so that a failed case does not leave the call hanging.
struct callback_gate {
    // Must stay declared before event: members are initialised in declaration order, and the event
    // is created from this string. The process id keeps two test programs running side by side
    // from sharing a gate.
    std::wstring name;
    HANDLE event;
    // The event is manual-reset and starts closed. Once set it stays open, so a callback that
    // reaches the gate late passes through as well.
    explicit callback_gate(const wchar_t* what)
        : name(L"Local\\kelvra_block_" + std::wstring(what) + L"_" + std::to_wstring(GetCurrentProcessId())),
          event(CreateEventW(nullptr, TRUE, FALSE, name.c_str()))
    {
    }
    ~callback_gate()
    {
        SetEvent(event);
        CloseHandle(event);
    }
};

// The signature travels by value inside the thread parameter. The cast binds before the
// comparison, so the exit code is 1 or 0 and not part of a handle.
DWORD WINAPI remove_blocked(void* signature)
{
    return (DWORD)(uintptr_t)removeextension2((u32)(uintptr_t)signature) != 0;
}

TEST_F(extension_test, a_removal_against_a_callback_that_does_not_return_gives_up_after_the_bound_and_keeps_the_dll)
{
    // The gate exists before the side file names it and before the extension loads, so the event
    // is there when the callback comes to wait on it.
    callback_gate gate(L"remove");
    ASSERT_NE(gate.event, nullptr);
    std::wstring path = place(folder, L"recorder.dll", L"blocker.dll");
    side_file(path, {{L"signature", L"51"}, {L"name", L"blocker"}, {L"block_in", std::to_wstring(REC_FRAME)},
                     {L"block_event", gate.name}, {L"draw", L"0"}});
    ASSERT_EQ(load_file(path), 0u);
    HANDLE caller = CreateThread(nullptr, 0, frame_once, nullptr, 0, nullptr);
    ASSERT_TRUE(wait_until([&] { return position(recorded(), REC_FRAME) >= 0; }));

    // On a thread of its own: a wait without bound shows as a time-out
    // here, not as a hung test program.
    u64 start = GetTickCount64();
    HANDLE remover = CreateThread(nullptr, 0, remove_blocked, (void*)(uintptr_t)51, 0, nullptr);
    bool returned = WaitForSingleObject(remover, EXTENSION_RELEASE_WAIT_MS + WAIT_DEADLINE_MS) == WAIT_OBJECT_0;
    u64 waited = GetTickCount64() - start;
    EXPECT_TRUE(returned) << "removeextension2 waits for a call that never returns";
    // If the thread were still running, GetExitCodeThread would give STILL_ACTIVE, which is 259,
    // so the comparison with 1 fails in that case too.
    DWORD found = 0;
    GetExitCodeThread(remover, &found);
    EXPECT_EQ(found, 1u) << "it gives the module";
    // The 50 ms allow for the coarse steps of GetTickCount64. With a bound of 5000, a measured
    // 4960 still passes and 4900 does not.
    EXPECT_GE(waited + 50, (u64)EXTENSION_RELEASE_WAIT_MS) << "it waited for the call first";
    EXPECT_TRUE(module_mapped(path)) << "the code of the running call stays mapped";
    EXPECT_TRUE(recorded(REC_RELEASE).empty()) << "the release function waits for the call";
    EXPECT_EQ(slot_at(0)->size, 0u) << "the slot is zeroed: no further calls";
    // The text spells out 5000 while the timing above uses EXTENSION_RELEASE_WAIT_MS, so a change
    // of that constant needs a change here. The same sentence is looked for twice, behind the
    // plain prefix of the debug output and the coloured one of the error channel.
    std::string line = "release of extension \"blocker\" given up after 5000 ms: a call into it has not returned, "
                       "its DLL stays loaded";
    std::vector<std::string> lines = debug_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "error: " + line), lines.end());
    std::vector<std::string> errors = fake_log_lines(LOG_CHANNEL_ERRORS);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "<c=#FF6060>error</c>: " + line), errors.end());

    // The call returns at last: its way out calls the release function,
    // and the DLL still stays.
    SetEvent(gate.event);
    EXPECT_EQ(WaitForSingleObject(caller, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    ASSERT_TRUE(wait_until([&] { return extension_slot_states[0].releasing == 0; }));
    std::vector<recorder_record> all = recorded();
    ASSERT_GE(position(all, REC_RELEASE), 0);
    EXPECT_LT(position(all, REC_FRAME, 1), position(all, REC_RELEASE));
    EXPECT_TRUE(module_mapped(path));
    CloseHandle(caller);
    CloseHandle(remover);
    // The abandoned removal leaves the DLL mapped, so the test unmaps it by hand. Each FreeLibrary
    // drops one reference, and the loop ends when the lookup gives null, however many there were.
    while (GetModuleHandleW(path.c_str()))
        FreeLibrary(GetModuleHandleW(path.c_str()));
}

TEST_F(extension_test, of_two_copies_whose_inits_return_at_one_moment_exactly_one_loads)
{
    wchar_t gate_name[64];
    _snwprintf(gate_name, 64, TWIN_GATE_FORMAT, (unsigned)GetCurrentProcessId());
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, gate_name);
    ASSERT_NE(gate, nullptr);
    place(folder, L"outcome_twin.dll", L"twin_a.dll");
    place(folder, L"outcome_twin.dll", L"twin_b.dll");
    // Which copy wins depends on thread timing, so the race is run repeatedly to meet different
    // orders.
    const u32 rounds = 12;
    for (u32 round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        // The event stays set after the previous round. It has to be closed before the scan, or
        // the new inits would run straight through and not meet at the gate.
        ResetEvent(gate);
        // The mark and the line count limit the checks to this round. Without them the two init
        // records of round 0 would satisfy the wait in round 1 at once.
        u32 since = recorder_mark(ring());
        size_t lines_before = debug_lines().size();
        extension_scan_folder(folder.c_str());
        // Both inside their init, waiting at the gate.
        ASSERT_TRUE(wait_until([&] { return records(since, REC_INIT).size() == 2; }));
        // One call frees both waiting inits, because a manual-reset event releases all its
        // waiters.
        SetEvent(gate);
        ASSERT_TRUE(wait_loads());
        EXPECT_EQ(loaded_count(), 1u);
        u32 skipped = 0, loaded = 0;
        std::vector<std::string> lines = debug_lines();
        for (size_t i = lines_before; i < lines.size(); i++) {
            // The refusal may stand anywhere in a line, while the load message must begin at
            // position 0. Together the two counts show that the losing copy was reported and not
            // silently dropped.
            skipped += lines[i].find("extension already loaded") != std::string::npos;
            loaded += lines[i].rfind("extensions: twin ", 0) == 0;
        }
        EXPECT_EQ(skipped, 1u);
        EXPECT_EQ(loaded, 1u);
        // Empties the table for the next round. A copy left loaded would make both new ones
        // duplicates, and neither could win.
        ASSERT_NE(removeextension2(TWIN_SIGNATURE), nullptr);
        EXPECT_EQ(loaded_count(), 0u);
    }
    CloseHandle(gate);
}

} // namespace
