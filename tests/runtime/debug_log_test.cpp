/*
 * Drives the debug log through its direct, raw and deferred calls and reads the result back with
 * log_capture. Lines take one of three paths: written by the caller, queued to the thread in
 * g_core.threads.apc_thread, or written after a delay of at least min_timer_delay. These settings
 * and the log handle are process-wide, so a test that changes one puts it back or resets it. The
 * last tests cover the error texts, which live in one slot per thread, and the code start of a
 * module.
 */
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/memory.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <mmsystem.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace {

// "YYYY-MM-DD HH:MM:SS.mmm: " and the text.
const std::regex prefix(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: )");
// 10 for the date, 1 space, 12 for the time with milliseconds, then a colon and a space.
const size_t prefix_length = 25;

// A line without the prefix gives a marker text instead of an exception, so the comparison fails
// and shows the start of the line.
std::string body_of(const std::string& line)
{
    if (line.size() < prefix_length || !std::regex_match(line.substr(0, prefix_length), prefix))
        return "<no prefix: " + line.substr(0, 80) + ">";
    return line.substr(prefix_length);
}

// A minimal APC thread as the worker threads provide it: alertable sleeps
// until told to stop.
struct apc_thread {
    std::atomic<bool> stop{false};
    HANDLE handle;
    static DWORD WINAPI run(void* self)
    {
        // An APC that arrives between the test of stop and the sleep stays pending and ends the
        // sleep at once, so no wake-up is lost.
        while (!((apc_thread*)self)->stop)
            SleepEx(INFINITE, TRUE);
        return 0;
    }
    apc_thread()
    {
        handle = CreateThread(nullptr, 0, run, this, 0, nullptr);
        g_core.threads.apc_thread = handle;
    }
    ~apc_thread()
    {
        // stop is set first, then an empty APC ends the endless sleep so that the loop sees it.
        // Without the APC the wait below would never return. The handle is closed only after the
        // thread has ended.
        stop = true;
        QueueUserAPC([](ULONG_PTR) {}, handle, 0);
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
        g_core.threads.apc_thread = HANDLE_NONE;
    }
};

} // namespace

TEST(debug_log, lines_are_prefixed_and_end_in_one_newline)
{
    log_capture log;
    // The count is the 15 characters of the text plus the added newline; the prefix is not in it.
    EXPECT_EQ(debug_log_printf("info: game exit"), 16u);
    debug_log_printf("info: build %s\n", "x");
    debug_log_printf_raw("raw %d", 7);
    debug_log_write("", 0);
    std::string all = log.text();
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u) << all;
    EXPECT_EQ(body_of(lines[0]), "info: game exit");
    EXPECT_EQ(body_of(lines[1]), "info: build x");
    EXPECT_EQ(lines[2], "raw 7");
    EXPECT_EQ(body_of(lines[3]), "");
    EXPECT_EQ(all.find("\n\n"), std::string::npos) << "a text ending in a newline gets no second one";
    EXPECT_EQ(all.find('\r'), std::string::npos);
}

TEST(debug_log, long_lines_are_written_whole)
{
    log_capture log;
    std::string big(20000, 'x');
    debug_log_printf("%s", big.c_str());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(body_of(lines[0]), big);
}

TEST(debug_log, lines_from_many_threads_do_not_interleave)
{
    log_capture log;
    std::vector<std::thread> threads;
    // t is captured by value, because the loop changes it while the threads already run.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; i++)
                debug_log_printf("thread %d line %d %s", t, i, "........................................");
        });
    for (auto& th : threads)
        th.join();
    // Through the file as start-up opens it: under Wine, two writes at once
    // to an append-only handle can land at one offset, one line over another.
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1600u) << "lines lost";
    std::regex whole(R"(thread \d line \d+ \.{40})");
    // 8 * 200 = 1600 different texts. The count above finds lost lines, the set finds one line
    // standing in for another.
    std::set<std::string> distinct;
    for (auto& l : lines) {
        ASSERT_TRUE(std::regex_match(body_of(l), whole)) << l;
        distinct.insert(body_of(l));
    }
    EXPECT_EQ(distinct.size(), 1600u) << "a line written twice";
}

TEST(debug_log, without_a_file_lines_are_dropped)
{
    HANDLE saved = g_core.log_file;
    g_core.log_file = HANDLE_NONE;
    heap_stats_t before = heap_stats;
    // The return is still the 9 characters of the text plus the newline, though nothing is
    // written.
    EXPECT_EQ(debug_log_printf("dropped %d", 1), 10u);
    EXPECT_EQ(heap_stats.blocks, before.blocks) << "nothing leaked";
    g_core.log_file = saved;
}

TEST(debug_log, deferred_lines_arrive_no_earlier_than_asked)
{
    log_capture log;
    u32 saved = min_timer_delay;
    // The later of the two delays wins: with a minimum of 200, a delay of 100 waits 200 and a
    // delay of 300 stays 300.
    struct { u32 min_delay, delay, earliest; } cases[] = {
        {0, 100, 100}, {200, 100, 200}, {200, 300, 300},
    };
    for (auto& c : cases) {
        min_timer_delay = c.min_delay;
        size_t before = log.lines().size();
        DWORD start = timeGetTime();
        debug_log_printf_later(c.delay, "later %u", c.delay);
        ASSERT_TRUE(log.wait_lines(before + 1));
        DWORD took = timeGetTime() - start;
        // Two milliseconds of slack allow for the coarse timer.
        EXPECT_GE(took + 2, c.earliest) << "min " << c.min_delay << " delay " << c.delay;
    }
    min_timer_delay = saved;
}

TEST(debug_log, delay_zero_goes_through_the_apc_thread_in_order)
{
    log_capture log;
    {
        // The inner block ends the thread before the lines are read, and while the log is still
        // being captured.
        apc_thread apc;
        for (int i = 0; i < 50; i++)
            debug_log_printf_later(0, "apc %d", i);
        ASSERT_TRUE(log.wait_lines(50));
    }
    auto lines = log.lines();
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(body_of(lines[i]), "apc " + std::to_string(i));
}

TEST(debug_log, delay_zero_without_an_apc_thread_is_written_at_once)
{
    log_capture log;
    HANDLE saved = g_core.threads.apc_thread;
    g_core.threads.apc_thread = HANDLE_NONE;
    debug_log_printf_later(0, "no apc thread");
    // Read without waiting: the line must be there when the call returns.
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << "written, not lost";
    EXPECT_EQ(body_of(lines[0]), "no apc thread");
    g_core.threads.apc_thread = saved;
}

TEST(debug_log, error_texts)
{
    const char* text = error_text(2);
    EXPECT_GT(strlen(text), 5u);
    EXPECT_EQ(strpbrk(text, ".\r\n"), nullptr) << text;

    const char* missing = error_text(0x2FFFFFFF);
    EXPECT_EQ(strncmp(missing, "formatmessage failed: ", 22), 0) << missing;
    EXPECT_GT(atoi(missing + 22), 0);

    // The slot already holds a text from the calls above, so two more calls replace it and the
    // block count ends where it began.
    heap_stats_t before = heap_stats;
    error_text(5);
    error_text(6);
    EXPECT_EQ(heap_stats.blocks, before.blocks) << "each call frees the text of the last";

    const char* from_module = module_error_text(2, "no_such_module.dll");
    EXPECT_EQ(strncmp(from_module, "formatmessage (from no_such_module.dll) failed: ", 48), 0)
        << from_module;

    std::string other_thread;
    // The text is copied inside the thread, while that thread's slot still exists.
    std::thread([&] { other_thread = error_text(2); }).join();
    EXPECT_STREQ(other_thread.c_str(), error_text(2)) << "each thread has its own slot";
}

TEST(debug_log, module_code_start)
{
    MODULEINFO info = {};
    info.lpBaseOfDll = (void*)0x140000000ull;
    EXPECT_EQ(module_code_start(&info), 0x140001000ull);
    EXPECT_EQ(module_code_start(nullptr), 0u);
}
