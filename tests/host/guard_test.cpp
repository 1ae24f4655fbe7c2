#include "host/guard.h"
#include "crash/exception_filter.h"
#include "fake_game/fake_game.h"
#include "runtime/core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using guard = fake_game_test;

TEST_F(guard, copies_fields_whole_and_blocks_byte_by_byte)
{
    u8 source[64];
    for (u32 i = 0; i < sizeof source; i++)
        source[i] = (u8)(i * 7 + 1);
    for (u32 count : {1u, 2u, 3u, 4u, 5u, 8u, 16u, 64u}) {
        u8 destination[64] = {};
        ASSERT_EQ(mem_copy_guarded(source + 1, count, destination), 1u) << count;
        EXPECT_EQ(memcmp(destination, source + 1, count), 0) << count;
        if (count < sizeof destination) {
            EXPECT_EQ(destination[count], 0) << count; // nothing beyond count
        }
    }
}

TEST_F(guard, null_source_gives_0_and_count_0_gives_1_without_copying)
{
    u8 destination[4] = {9, 9, 9, 9};
    EXPECT_EQ(mem_copy_guarded(nullptr, 4, destination), 0u);
    u8 source[4] = {1, 2, 3, 4};
    EXPECT_EQ(mem_copy_guarded(source, 0, destination), 1u);
    EXPECT_EQ(destination[0], 9);
    EXPECT_EQ(g_core.fault_count, 0u);
}

TEST_F(guard, unreadable_source_or_unwritable_destination_gives_0_and_counts_a_fault)
{
    u8 destination[64];
    u64 bad = fake_noaccess();
    EXPECT_EQ(mem_copy_guarded((void*)bad, 8, destination), 0u);
    EXPECT_EQ(mem_copy_guarded((void*)(bad - 4), 8, destination), 0u); // straddles the page end
    EXPECT_EQ(mem_copy_guarded((void*)(bad - 32), 64, destination), 0u);
    u32 value = 5;
    EXPECT_EQ(mem_copy_guarded(&value, 4, (void*)(bad - 2)), 0u); // a writer into game memory
    EXPECT_EQ(g_core.fault_count, 4u);
    EXPECT_EQ(fake_status_lines().size(), 4u);

    // The routine is usable again after each fault, and nonvolatile
    // registers it borrows (rdi, rsi) came back: the caller's loop state is
    // intact.
    u8 source[64];
    memset(source, 0xAB, sizeof source);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(mem_copy_guarded((void*)(bad - 16), 32, destination), 0u);
        EXPECT_EQ(mem_copy_guarded(source, 64, destination), 1u);
        EXPECT_EQ(destination[63], 0xAB);
    }
}

TEST_F(guard, probe_reads_every_byte)
{
    u64 bad = fake_noaccess();
    EXPECT_EQ(mem_probe_readable(nullptr, 8), 0u);
    EXPECT_EQ(mem_probe_readable((void*)(bad - 8), 8), 1u);
    EXPECT_EQ(mem_probe_readable((void*)(bad - 8), 0), 1u);
    EXPECT_EQ(mem_probe_readable((void*)(bad - 7), 8), 0u);
    EXPECT_EQ(mem_probe_readable((void*)bad, 1), 0u);
}

// A field of 1, 2, 4 or 8 bytes moves with one load and one store: when its
// last bytes cannot be read, nothing at all reaches the destination. A copy
// byte by byte would already have stored the readable first half, which is
// how a torn value comes about.
// Texts of someone else's memory: whole, cut at the room, or refused when
// they run into a page that cannot be read before their end. Each case
// puts its text so that it ends right before the unreadable page.
TEST_F(guard, a_text_is_copied_up_to_its_end_or_the_room_and_refused_when_it_runs_off_readable_memory)
{
    struct text_case {
        const char* what;
        const char* text;  // placed with its terminator when terminated
        bool terminated;
        u32 unit;
        u32 room;
        u32 copied;        // 1 or 0
        u32 length;
    } cases[] = {
        {"a short text", "name", true, 1, 64, 1, 4},
        {"an empty text", "", true, 1, 64, 1, 0},
        {"a text longer than the room is cut", "abcdefghij", true, 1, 5, 1, 4},
        {"no terminator before the unreadable page", "runs off", false, 1, 64, 0, 0},
        {"no terminator, but the room ends first", "runs off", false, 1, 4, 1, 3},
        {"a UTF-16 text", "wide", true, 2, 64, 1, 4},
        {"a UTF-16 text running off", "wid", false, 2, 64, 0, 0},
    };
    for (const text_case& c : cases) {
        // Each letter as one unit: a byte, or a UTF-16 unit with a zero high byte.
        std::vector<u8> text;
        for (const char* p = c.text; *p; p++) {
            text.push_back((u8)*p);
            if (c.unit == 2)
                text.push_back(0);
        }
        if (c.terminated)
            text.insert(text.end(), c.unit, 0);
        auto* at = (u8*)(fake_noaccess() - text.size());
        memcpy(at, text.data(), text.size());
        u8 out[128];
        memset(out, 0xEE, sizeof out);
        u32 length = 99;
        u32 copied = mem_copy_text_guarded(at, c.unit, out, c.room, &length);
        EXPECT_EQ(copied, c.copied) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
        if (copied) {
            EXPECT_EQ(memcmp(out, text.data(), (size_t)length * c.unit), 0) << c.what;
        }
        for (u32 i = 0; i < c.unit; i++)
            EXPECT_EQ(out[(size_t)length * c.unit + i], 0) << c.what << ": terminated";
    }
    u8 out[8];
    u32 length = 99;
    EXPECT_EQ(mem_copy_text_guarded(nullptr, 1, out, sizeof out, &length), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(mem_copy_text_guarded((const void*)fake_noaccess(), 1, out, sizeof out, &length), 0u);
    EXPECT_EQ(out[0], 0) << "an empty text after a fault";
}

TEST_F(guard, a_field_is_copied_whole_or_not_at_all)
{
    for (u32 width : {2u, 4u, 8u}) {
        u64 field = fake_noaccess() - width / 2;
        memset((void*)field, 0x5A, width / 2);
        u64 destination = 0xEEEEEEEEEEEEEEEEull;
        EXPECT_EQ(mem_copy_guarded((const void*)field, width, &destination), 0u) << width;
        EXPECT_EQ(destination, 0xEEEEEEEEEEEEEEEEull) << width;
    }
    // A block of another size is copied byte by byte up to the fault.
    u64 block = fake_noaccess() - 3;
    memset((void*)block, 0x5A, 3);
    u8 destination[6];
    memset(destination, 0xEE, sizeof destination);
    EXPECT_EQ(mem_copy_guarded((const void*)block, 6, destination), 0u);
    EXPECT_EQ(destination[0], 0x5A);
    EXPECT_EQ(destination[5], 0xEE);
}

// The readers' path for a field of a size known at compile time: each width
// reads its value whole, gives 0 (the destination untouched) for a null
// source or a field that ends past readable memory, and counts the fault;
// after each fault the registers the routine borrows are the caller's again,
// so values the caller keeps across the reads survive them.
template <typename T> void field_read_cases(u64 bad, u32* faults)
{
    SCOPED_TRACE(sizeof(T));
    T value = (T)0x1122334455667788ull;
    T out = 0;
    EXPECT_EQ(mem_read_guarded(&value, &out), 1u);
    EXPECT_EQ(out, value);
    out = (T)0xEE;
    EXPECT_EQ(mem_read_guarded((const T*)nullptr, &out), 0u);
    EXPECT_EQ(out, (T)0xEE);
    if (sizeof(T) > 1) {
        u64 torn = bad - sizeof(T) / 2;
        memset((void*)torn, 0x5A, sizeof(T) / 2);
        EXPECT_EQ(mem_read_guarded((const T*)torn, &out), 0u);
        EXPECT_EQ(out, (T)0xEE);
        ++*faults;
    }
    EXPECT_EQ(mem_read_guarded((const T*)bad, &out), 0u);
    EXPECT_EQ(out, (T)0xEE);
    ++*faults;
    u64 kept[6] = {1, 2, 3, 4, 5, 6};
    u64 sum = 0;
    for (u64 i = 0; i < 40; i++) {
        sum += kept[i % 6] * (i + 1);
        EXPECT_EQ(mem_read_guarded((const T*)bad, &out), 0u);
        ++*faults;
        kept[(i + 1) % 6] += i;
    }
    u64 expected = 0, check[6] = {1, 2, 3, 4, 5, 6};
    for (u64 i = 0; i < 40; i++) {
        expected += check[i % 6] * (i + 1);
        check[(i + 1) % 6] += i;
    }
    EXPECT_EQ(sum, expected);
}

TEST_F(guard, a_field_read_of_each_width_is_whole_or_fails_and_keeps_the_callers_registers)
{
    u64 bad = fake_noaccess();
    u32 faults = 0;
    field_read_cases<u8>(bad, &faults);
    field_read_cases<u16>(bad, &faults);
    field_read_cases<u32>(bad, &faults);
    field_read_cases<u64>(bad, &faults);
    EXPECT_EQ(g_core.fault_count, faults);
}

TEST_F(guard, faults_from_four_threads_at_once_are_each_survived_and_counted)
{
    const u32 threads = 4, each = 50; // 200 faults, below the logging limit
    std::atomic<u32> survived{0};
    std::atomic<u32> ready{0};
    std::vector<std::thread> pool;
    for (u32 t = 0; t < threads; t++)
        pool.emplace_back([&] {
            ready++;
            while (ready < threads)
                YieldProcessor();
            u64 out;
            for (u32 i = 0; i < each; i++)
                if (mem_copy_guarded((void*)(fake_noaccess() + 8 * i), 8, &out) == 0)
                    survived++;
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(survived.load(), threads * each);
    EXPECT_EQ(g_core.fault_count, threads * each);
    EXPECT_EQ(fake_status_lines().size(), threads * each);
}

// A fault in the copy region that the filter declines is passed on, not
// resumed at the copy's failure exit. The next handler here is the test's
// own, added last: it makes the page readable, so the copy goes on and
// completes.
std::atomic<u32> declined{0};
std::atomic<u32> passed_on{0};
u8* declined_page = nullptr;

u32 decline_every_fault(u32, EXCEPTION_POINTERS*)
{
    declined++;
    return 0;
}

LONG CALLBACK open_the_page(EXCEPTION_POINTERS* pointers)
{
    EXCEPTION_RECORD* r = pointers->ExceptionRecord;
    if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2 ||
        (u8*)r->ExceptionInformation[1] < declined_page || (u8*)r->ExceptionInformation[1] >= declined_page + 4096)
        return EXCEPTION_CONTINUE_SEARCH;
    passed_on++;
    DWORD old;
    VirtualProtect(declined_page, 4096, PAGE_READWRITE, &old);
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST_F(guard, a_fault_the_filter_declines_is_passed_on)
{
    declined = 0;
    passed_on = 0;
    declined_page = (u8*)VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(declined_page, nullptr);
    memcpy(declined_page, "declined", 8);
    DWORD old;
    VirtualProtect(declined_page, 4096, PAGE_NOACCESS, &old);
    guard_install(); // the guard's handler first, the test's after it
    void* handler = AddVectoredExceptionHandler(0, open_the_page);
    guard_set_copy_filter(decline_every_fault);
    u64 out = 0;
    u32 copied = mem_copy_guarded(declined_page, 8, &out);
    guard_set_copy_filter(nullptr);
    RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(declined.load(), 1u);
    EXPECT_EQ(passed_on.load(), 1u) << "the next handler saw the fault";
    EXPECT_EQ(copied, 1u) << "the copy went on where it faulted";
    EXPECT_EQ(memcmp(&out, "declined", 8), 0);
    EXPECT_EQ(g_core.fault_count, 0u);

    // With the filter back, the same fault is the guard's own again.
    VirtualProtect(declined_page, 4096, PAGE_NOACCESS, &old);
    EXPECT_EQ(mem_copy_guarded(declined_page, 8, &out), 0u);
    EXPECT_EQ(g_core.fault_count, 1u);
    VirtualFree(declined_page, 0, MEM_RELEASE);
}

// ---- the guarded call -----------------------------------------------------

u64 add_four(u64 a, u64 b, u64 c, u64 d)
{
    return a + 10 * b + 100 * c + 1000 * d;
}

f32 half(u64 a)
{
    return (f32)a / 2.0f;
}

u64 clobber_then_fault(u64 depth, u64, u64, u64);

u64 add_eight(u64 a, u64 b, u64 c, u64 d, u64 e, u64 f, u64 g, u64 h)
{
    return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * g + 10000000 * h;
}

TEST_F(guard, a_call_passes_up_to_eight_arguments_and_returns_both_results)
{
    guard_call_args call = {(u64)add_four, {1, 2, 3, 4}, 0, 0.0f};
    ASSERT_EQ(guard_call(&call), 1u);
    EXPECT_EQ(call.result, 4321u);

    // The wide form passes the last four on the stack, in order; a fault
    // inside it is caught and kept the same way.
    guard_call_args eight = {(u64)add_eight, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0.0f};
    ASSERT_EQ(guard_call_wide(&eight), 1u);
    EXPECT_EQ(eight.result, 87654321u);
    guard_call_args wide_fault = {(u64)clobber_then_fault, {2, 0, 0, 0, 5, 6, 7, 8}, 0, 0.0f};
    EXPECT_EQ(guard_call_wide(&wide_fault), 0u);
    EXPECT_EQ(wide_fault.fault_code, 0xC0000005u);
    EXPECT_EQ(g_core.fault_count, 1u);

    guard_call_args f = {(u64)half, {7, 0, 0, 0}, 0, 0.0f};
    ASSERT_EQ(guard_call(&f), 1u);
    EXPECT_EQ(f.result_f32, 3.5f);
}

TEST_F(guard, a_faulting_call_returns_0_leaves_the_results_and_is_logged_once)
{
    guard_call_args call = {(u64)fake_fault, {1, 2, 3, 4}, 77, 1.5f};
    EXPECT_EQ(guard_call(&call), 0u);
    EXPECT_EQ(call.result, 77u);
    EXPECT_EQ(call.result_f32, 1.5f);
    EXPECT_EQ(call.fault_code, 0xC0000005u) << "the fault is kept in the call's record";
    EXPECT_GE(call.fault_address, (u64)fake_fault);
    EXPECT_LT(call.fault_address, (u64)fake_fault + 256) << "inside the faulting function";
    EXPECT_EQ(g_fake_calls.count, 1u);
    EXPECT_EQ(g_core.fault_count, 1u);
    auto lines = fake_status_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("<c=#FF6060>C0000005</c>"), std::string::npos) << lines[0];

    // A jump to an address that is no code at all is caught the same way.
    guard_call_args wild = {fake_noaccess(), {}, 0, 0.0f};
    EXPECT_EQ(guard_call(&wild), 0u);
    EXPECT_EQ(g_core.fault_count, 2u);
    EXPECT_EQ(wild.fault_code, 0xC0000005u);
    EXPECT_EQ(wild.fault_address, fake_noaccess());
}

// Nonvolatile registers are what the caller had, after a fault deep inside
// frames that saved and changed them.
__attribute__((noinline)) u64 clobber_then_fault(u64 depth, u64, u64, u64)
{
    volatile u64 keep[8] = {depth, depth + 1, depth + 2, depth + 3};
    if (depth)
        return clobber_then_fault(depth - 1, 0, 0, 0) + keep[0];
    asm volatile("mov $0x1111, %%rbx\n\tmov $0x2222, %%r12\n\tmov $0x3333, %%r15" ::: "rbx", "r12",
                 "r15");
    return fake_fault(0, 0, 0, 0) + keep[1];
}

TEST_F(guard, a_fault_deep_in_the_call_unwinds_to_the_caller_intact)
{
    u64 sum = 0;
    for (u64 i = 0; i < 20; i++) {
        guard_call_args call = {(u64)clobber_then_fault, {5, 0, 0, 0}, 0, 0.0f};
        sum += guard_call(&call) + i;
    }
    EXPECT_EQ(sum, 190u); // every call faulted; the loop counter survived
    EXPECT_EQ(g_core.fault_count, 20u);
}

// The game's own handlers inside the call come first: a guarded call made by
// the game function itself takes the fault, and the outer call returns.
u64 game_with_own_guard(u64, u64, u64, u64)
{
    guard_call_args inner = {(u64)fake_fault, {}, 0, 0.0f};
    return guard_call(&inner) == 0 ? 99 : 1;
}

TEST_F(guard, handlers_inside_the_call_run_first)
{
    guard_call_args call = {(u64)game_with_own_guard, {}, 0, 0.0f};
    ASSERT_EQ(guard_call(&call), 1u);
    EXPECT_EQ(call.result, 99u);
    EXPECT_EQ(g_core.fault_count, 1u);
}

// A stack overflow is passed on. The call runs on a thread of its own, where
// the next handler after the guard's is the process's unhandled-exception
// filter; the test's filter notes the code and continues the raise.
std::atomic<u32> unhandled_code{0};

LONG WINAPI note_unhandled(EXCEPTION_POINTERS* pointers)
{
    unhandled_code = pointers->ExceptionRecord->ExceptionCode;
    return EXCEPTION_CONTINUE_EXECUTION;
}

u64 raise_stack_overflow(u64, u64, u64, u64)
{
    RaiseException(FAULT_STACK_OVERFLOW, 0, 0, nullptr);
    return 42;
}

DWORD WINAPI call_raising_overflow(void* out)
{
    guard_call_args* call = (guard_call_args*)out;
    call->arg[3] = guard_call(call);
    return 0;
}

TEST_F(guard, a_stack_overflow_is_not_swallowed)
{
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(note_unhandled);
    guard_call_args call = {(u64)raise_stack_overflow, {}, 0, 0.0f};
    HANDLE thread = CreateThread(nullptr, 0, call_raising_overflow, &call, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    SetUnhandledExceptionFilter(previous);
    EXPECT_EQ(unhandled_code.load(), FAULT_STACK_OVERFLOW);
    EXPECT_EQ(call.arg[3], 1u); // the raise was continued, and the call returned
    EXPECT_EQ(call.result, 42u);
    EXPECT_EQ(g_core.fault_count, 0u);
    EXPECT_TRUE(fake_status_lines().empty());
}

} // namespace
