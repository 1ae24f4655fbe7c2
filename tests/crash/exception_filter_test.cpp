/*
 * Raises real access violations inside guarded copies and calls, then reads back what they leave
 * in the fault count, the debug log and the status lines. The first 250 faults are recorded in all
 * three; later ones reach only the status lines. Further tests walk the stack of a captured
 * context and turn an invalid runtime-library parameter into the same kind of fault.
 * g_core.wine_version decides whether a stack is walked, and a per-thread flag silences recording.
 */
#include "crash/exception_filter.h"
#include "fake_game/fake_game.h"
#include "host/guard.h"
#include "runtime/core.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using exception_filter = fake_game_test;

const std::string suppress_line = "warning: suppressing warnings and errors";

// The guarded copy answers 0 when the read faults, so a 0 from here means one fault raised and
// survived; out is never read.
u32 fault_once()
{
    u64 out;
    return mem_copy_guarded((const void*)fake_noaccess(), 8, &out);
}

// Lines of the debug log without their time prefix.
std::vector<std::string> bodies(const log_capture& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines()) {
        // The stamp is 23 characters long, so its separator is at 23 and the body starts at 25.
        // Searching from 20 also skips the colon at 15 in a stack frame line; a line with no later
        // separator is kept whole.
        size_t at = line.find(": ", 20); // after "YYYY-MM-DD HH:MM:SS.mmm"
        out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
}

size_t count_starting(const std::vector<std::string>& lines, const std::string& start)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

TEST_F(exception_filter, a_logged_fault_is_a_headline_a_trace_header_and_the_wine_trace)
{
    if (!fake_wine_version())
        GTEST_SKIP() << "the Wine trace line needs Wine";
    log_capture log;
    ASSERT_EQ(fault_once(), 0u);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m,
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: warning: ignoring )"
                                            R"(hardware exception C0000005 at 0x([0-9A-F]{12}) thread (\d+))")))
        << lines[0];
    EXPECT_EQ(std::stoul(m[2].str()), GetCurrentThreadId());
    EXPECT_EQ(lines[1], "\t---- trace ---- frame -------- RVA ------ file short ---");
    EXPECT_EQ(lines[2], "\ttrace disabled on wine");

    auto status = fake_status_lines();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], "warning: ignoring hardware exception <c=#FF6060>C0000005</c> at <c=#FF6060>0x" +
                             m[1].str() + "</c>");
}

TEST_F(exception_filter, fault_251_reaches_only_the_message_log)
{
    log_capture log;
    for (int i = 0; i < 251; i++)
        ASSERT_EQ(fault_once(), 0u);
    // The count stops at the limit and is no total: 251 faults give 250 headlines, one suppress
    // line and 251 status lines.
    EXPECT_EQ(g_core.fault_count, 250u);
    auto lines = bodies(log);
    EXPECT_EQ(count_starting(lines, "warning: ignoring hardware exception"), 250u);
    EXPECT_EQ(count_starting(lines, suppress_line), 1u);
    EXPECT_EQ(lines.back(), suppress_line); // after the 250th fault, and nothing since
    EXPECT_EQ(fake_status_lines().size(), 251u);
}

TEST_F(exception_filter, eight_threads_faulting_share_the_250_places_exactly)
{
    log_capture log;
    const u32 threads = 8, each = 50;
    std::atomic<u32> ready{0}, survived{0};
    std::vector<std::thread> pool;
    for (u32 t = 0; t < threads; t++)
        pool.emplace_back([&] {
            ready++;
            // The spin lets the threads start faulting together. 8 times 50 is 400 faults, so 150
            // must find the limit reached; a race in taking places would show as a count other
            // than 250.
            while (ready < threads)
                YieldProcessor();
            for (u32 i = 0; i < each; i++)
                survived += fault_once() == 0;
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(survived.load(), threads * each);
    EXPECT_EQ(g_core.fault_count, 250u);
    auto lines = bodies(log);
    EXPECT_EQ(count_starting(lines, "warning: ignoring hardware exception"), 250u);
    EXPECT_EQ(count_starting(lines, suppress_line), 1u);
    EXPECT_EQ(fake_status_lines().size(), threads * each);
}

TEST_F(exception_filter, a_silent_thread_leaves_no_line_and_is_still_handled)
{
    log_capture log;
    thread_faults_silent_set(1);
    EXPECT_EQ(thread_faults_silent_get(), 1u);
    EXPECT_EQ(fault_once(), 0u);
    guard_call_args call = {(u64)fake_fault, {}, 0, 0.0f};
    EXPECT_EQ(guard_call(&call), 0u);
    thread_faults_silent_set(0);
    EXPECT_EQ(g_core.fault_count, 0u);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(fake_status_lines().empty());

    // The flag is the thread's own: another thread's fault is recorded.
    thread_faults_silent_set(1);
    // The flag is set on this thread while the new one starts with it off; the join makes the
    // count final before it is read.
    std::thread([] { fault_once(); }).join();
    thread_faults_silent_set(0);
    EXPECT_EQ(g_core.fault_count, 1u);
}

// ---- stack traces ---------------------------------------------------------

// Three frames of this program, then the trace of the context captured in
// the innermost one.
__attribute__((noinline)) u32 trace_here(char* out, u32 frames, u32 depth)
{
    if (depth) {
        u32 n = trace_here(out, frames, depth - 1);
        asm volatile("" ::: "memory"); // keeps the call from becoming a jump
        return n;
    }
    CONTEXT context;
    RtlCaptureContext(&context);
    return stack_trace(&context, out, frames);
}

const std::regex frame_line(R"(\t0x[0-9A-F]{12}: 0x[0-9A-F]{12} :0\+[0-9A-F]{7}( [^ @]+)?(@.+)?)");

std::vector<std::string> split_lines(const char* text)
{
    std::vector<std::string> out;
    for (const char* p = text; *p;) {
        const char* end = strchr(p, '\n');
        if (!end)
            end = p + strlen(p);
        out.emplace_back(p, end);
        p = *end ? end + 1 : end;
    }
    return out;
}

TEST_F(exception_filter, under_wine_the_trace_is_one_line)
{
    g_core.wine_version = (char*)"test";
    char out[STACK_TRACE_BYTES(6)];
    u32 n = trace_here(out, 6, 2);
    EXPECT_STREQ(out, "\ttrace disabled on wine\n");
    EXPECT_EQ(n, strlen(out));
}

TEST_F(exception_filter, the_symbol_trace_writes_a_line_per_frame_and_counts_the_rest)
{
    g_core.wine_version = nullptr;
    static char out[STACK_TRACE_BYTES(64)];
    // Depth 4 puts five frames of trace_here on the stack. Three are written, so two of them and
    // the test's own frame remain, the least count of 3 that is checked below.
    u32 n = trace_here(out, 3, 4);
    EXPECT_EQ(n, strlen(out));
    auto lines = split_lines(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(std::regex_match(lines[i], frame_line)) << lines[i];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[3], m, std::regex(R"(\t\.\.\. additional (\d+) frames skipped)")))
        << lines[3];
    u32 skipped = (u32)std::stoul(m[1].str());
    EXPECT_GT(skipped, 2u); // at least the rest of trace_here's frames and the test's

    // Asked for enough frames, the whole stack is written and nothing is
    // counted as skipped; the walk found every frame it counted before.
    u32 all = trace_here(out, 64, 4);
    auto whole = split_lines(out);
    EXPECT_EQ(all, strlen(out));
    EXPECT_EQ(whole.size(), 3 + skipped);
    for (const std::string& l : whole)
        EXPECT_TRUE(std::regex_match(l, frame_line)) << l;
    // Sixteen characters are the tab, 0x, twelve digits and the colon. Only the innermost frame is
    // compared, since the test's own frame returns to a different call.
    EXPECT_EQ(whole[0].substr(0, 16), lines[0].substr(0, 16)); // the same innermost pc
}

TEST_F(exception_filter, a_walk_of_exactly_the_maximum_reports_0_skipped)
{
    g_core.wine_version = nullptr;
    static char out[STACK_TRACE_BYTES(64)];
    // The comma runs the walk before out is split. A total under 64 shows that the limit did not
    // cut the walk, so it is the real depth.
    u32 total = (u32)split_lines((trace_here(out, 64, 1), out)).size();
    ASSERT_LT(total, 64u);
    // The same depth gives the same number of frames, so the limit is met exactly. The closing
    // line is written even then: it means the limit was reached, not that frames are missing.
    trace_here(out, total, 1);
    auto lines = split_lines(out);
    ASSERT_EQ(lines.size(), total + 1);
    EXPECT_EQ(lines.back(), "\t... additional 0 frames skipped");
}

// ---- invalid runtime-library parameters -----------------------------------

// The universal runtime library checks its parameters and calls the
// installed handler, as the runtime libraries of the game do.
typedef _invalid_parameter_handler(__cdecl* set_handler_fn)(_invalid_parameter_handler);
typedef int(__cdecl* strcpy_s_fn)(char*, size_t, const char*);

// Members are initialized in the order they are declared, so module must stay first: both lookups
// use it and give null without the library.
struct universal_crt {
    HMODULE module = LoadLibraryW(L"ucrtbase.dll");
    set_handler_fn set_handler =
        module ? (set_handler_fn)(void*)GetProcAddress(module, "_set_invalid_parameter_handler") : nullptr;
    strcpy_s_fn copy = module ? (strcpy_s_fn)(void*)GetProcAddress(module, "strcpy_s") : nullptr;
};
universal_crt* crt;

// Adding 1000 keeps the result apart from guard_call's 0 for a fault: even a successful copy,
// which returns 0, would give 1000.
u64 game_passing_an_invalid_parameter(u64, u64, u64, u64)
{
    // A null destination is an invalid parameter of the secure copy; without
    // a handler that raises, the copy would return EINVAL and the call 1022.
    return (u64)crt->copy(nullptr, 4, "abc") + 1000;
}

TEST_F(exception_filter, an_invalid_parameter_inside_a_guarded_call_is_survived)
{
    universal_crt library;
    if (!library.set_handler || !library.copy)
        GTEST_SKIP() << "no universal runtime library";
    crt = &library;
    log_capture log;
    _invalid_parameter_handler previous = library.set_handler(on_invalid_crt_parameter);
    // Set after the handler is installed and just before the call, since the log line must quote
    // this value and another system call could overwrite it.
    SetLastError(2);
    guard_call_args call = {(u64)game_passing_an_invalid_parameter, {}, 0, 0.0f};
    u32 returned = guard_call(&call);
    // The handler would otherwise stay installed for later tests, so it is put back before the
    // first check that can leave the test.
    library.set_handler(previous);

    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(g_core.fault_count, 1u);
    auto lines = bodies(log);
    ASSERT_FALSE(lines.empty());
    // The error line comes before the usual headline; the raised exception then passes through the
    // normal filter and takes one of the 250 places.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(error: intercepted invalid crt parameter, errno \d+ )"
                                                      R"(\(.*\), GetLastError 2 \(.+\), raising as )"
                                                      R"(hardware exception c0000005)")))
        << lines[0];
    EXPECT_EQ(count_starting(lines, "warning: ignoring hardware exception C0000005"), 1u);
}

} // namespace
