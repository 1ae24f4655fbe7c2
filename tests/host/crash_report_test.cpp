// The crash handlers and the report inside the test process: handler lines,
// bounded texts, the report's sections and its limits. The hand-off, which
// ends the process, is tested on a child process (crash_handoff_test).
#include "host/crash_report.h"
#include "crash/exception_filter.h"
#include "fake_game/fake_game.h"
#include "host/game_addresses.h"
#include "host/guard.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "support/log_capture.h"
#include "support/test_files.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <psapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

// The tests fill hook_context registers by hand, call the handlers directly and read the result
// back through log_capture. The handlers share crash_reason: the assertion, shutdown and exception
// handlers set it, and the report reads it to decide whether to return or to hand off and end the
// process. Tests that call the report therefore leave the reason 0 or set the filter to the
// running build. g_core.fault_count is shared too: it silences handler lines at its limit, and the
// checks that it stays 0 show that guarded reads are not counted.
struct crash_report : fake_game_test {
    void SetUp() override
    {
        fake_game_test::SetUp();
        // Handlers leave their reason behind in this global. A reason left over from another test
        // would make the next report hand off and end the test process, so it is cleared on both
        // sides of a test.
        crash_reason = 0;
    }
    void TearDown() override
    {
        crash_reason = 0;
        fake_game_test::TearDown();
    }
};

// Strips the time stamp. It is 23 characters long, so its ": " stands at index 23 and the text
// starts at 25; searching from 20 passes over the colons in the time and stops before the one in
// "error: ". A line without ": " from there on comes back whole.
std::string body(const std::string& line)
{
    size_t at = line.find(": ", 20);
    return at == std::string::npos ? line : line.substr(at + 2);
}

bool has_prefix(const std::string& line)
{
    return std::regex_search(line, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: )"));
}

// ---- assertion and shutdown ------------------------------------------------------

TEST_F(crash_report, assertion_and_shutdown_lines_carry_the_site_texts)
{
    log_capture log;
    hook_context c = {};
    // The assertion handler takes its text from rdi, the file from rbx and the line from rsi; the
    // shutdown handler below uses rdx and r8 and has no line number.
    c.rdi = (u64) "expression != nullptr";
    c.rbx = (u64) "d:\\game\\source.cpp";
    // 0x123 is 291, the number expected in the log; the set upper bits would show if the full
    // register were printed.
    c.rsi = 0xFFFFFFFF00000123ull; // the line is the low half
    hook_assert(&c);
    EXPECT_EQ(crash_reason, (u32)CRASH_REASON_ASSERTION);
    hook_context s = {};
    s.rdx = (u64) "out of memory";
    s.r8 = (u64) "alloc.cpp";
    hook_shutdown(&s);
    // The later handler replaces the earlier reason.
    EXPECT_EQ(crash_reason, (u32)CRASH_REASON_SHUTDOWN);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(has_prefix(lines[0]));
    EXPECT_EQ(body(lines[0]),
              "error: intercepted gw2 assertion fail \"expression != nullptr\", file \"d:\\game\\source.cpp\", line 291");
    EXPECT_EQ(body(lines[1]), "error: intercepted gw2 shutdown \"out of memory\", file \"alloc.cpp\"");
}

TEST_F(crash_report, game_texts_are_bounded_guarded_copies)
{
    std::string long_text(10000, 'x');
    // A text that runs into the no-access page without ending.
    char* edge = (char*)(fake_noaccess() - 5);
    memcpy(edge, "abcde", 5);
    struct text_case {
        u64 address;
        std::string expected;
    } cases[] = {
        {(u64)long_text.c_str(), std::string(CRASH_TEXT_BYTES - 1, 'x')},
        {fake_noaccess(), "???"},
        {fake_noaccess() + 100, "???"},
        {0, "???"},
        {(u64)edge, "abcde"},
        {(u64) "", ""},
    };
    for (const text_case& t : cases) {
        char out[CRASH_TEXT_BYTES];
        // Filled with a non-zero byte so that a missing terminator would show up as extra
        // characters in the comparison.
        memset(out, 0x55, sizeof out);
        u32 n = crash_text_copy(t.address, out, sizeof out);
        EXPECT_EQ(std::string(out), t.expected) << std::hex << t.address;
        EXPECT_EQ(n, t.expected.size());
    }
    // The copies fault quietly: nothing of them in the logs.
    EXPECT_EQ(g_core.fault_count, 0u);
    EXPECT_TRUE(fake_status_lines().empty());

    log_capture log;
    hook_context c = {};
    c.rdi = fake_noaccess();
    c.rbx = (u64)long_text.c_str();
    hook_assert(&c);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(body(lines[0]), "error: intercepted gw2 assertion fail \"???\", file \"" +
                                  std::string(CRASH_TEXT_BYTES - 1, 'x') + "\", line 0");
}

TEST_F(crash_report, handler_lines_stop_at_250_faults_but_the_reason_is_kept)
{
    log_capture log;
    // At the limit the handlers write nothing but still set the reason, which the report depends
    // on later. One fault fewer, tried below, and the line is written again.
    g_core.fault_count = CRASH_LINE_FAULT_LIMIT;
    hook_context c = {};
    // These four registers cover the texts of both handlers, so one context serves for both calls.
    c.rdi = c.rbx = c.rdx = c.r8 = (u64) "t";
    hook_assert(&c);
    EXPECT_EQ(crash_reason, (u32)CRASH_REASON_ASSERTION);
    hook_shutdown(&c);
    EXPECT_EQ(crash_reason, (u32)CRASH_REASON_SHUTDOWN);
    EXPECT_TRUE(log.text().empty());
    g_core.fault_count = CRASH_LINE_FAULT_LIMIT - 1;
    hook_shutdown(&c);
    EXPECT_EQ(log.lines().size(), 1u);
}

// ---- hardware exception ---------------------------------------------------------------

TEST_F(crash_report, hardware_exception_names_the_module_and_writes_the_info_block)
{
    HMODULE own = GetModuleHandleW(nullptr);
    char own_path[MAX_PATH];
    GetModuleFileNameA(own, own_path, sizeof own_path);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = 0xC0000005;
    record.ExceptionFlags = 1;
    CONTEXT context = {};
    // Holds the addresses of record and context, so the loop can change record.ExceptionAddress
    // and the handler sees the new value.
    EXCEPTION_POINTERS pointers = {&record, &context};
    struct hw_case {
        u64 address;
        std::string where;
    } cases[] = {
        {(u64)own + 0x1234, std::string(own_path) + " :0+x1234"},
        {0x00007FF000000010ull, "??? :0+x7FF000000010"},
    };
    for (const hw_case& h : cases) {
        log_capture log;
        crash_reason = 0;
        record.ExceptionAddress = (void*)h.address;
        hook_context c = {};
        c.rcx = (u64)&pointers;
        hook_hw_exception(&c);
        EXPECT_EQ(crash_reason, (u32)CRASH_REASON_HW_EXCEPTION);
        auto lines = log.lines();
        char code[40], address[40], flags[40];
        // The value is right-aligned to 12 columns: the eight digits of C0000005 get four extra
        // spaces in front.
        snprintf(code, sizeof code, "\tcode:    %12llX", 0xC0000005ull);
        snprintf(address, sizeof address, "\taddress: %12llX", (unsigned long long)h.address);
        snprintf(flags, sizeof flags, "\tflags:   %12llX", 1ull);
        std::vector<std::string> expected = {
            "error: intercepted unhandled hardware exception at \"" + h.where + "\" thread " +
                std::to_string(GetCurrentThreadId()),
            "\t---------------------",
            "\t---- info -----------",
            "\t---------------------",
            code,
            address,
            flags,
        };
        ASSERT_EQ(lines.size(), expected.size()) << log.text();
        EXPECT_TRUE(has_prefix(lines[0]));
        // The first line alone carries a time stamp, which body removes; the info block lines are
        // compared as they are.
        EXPECT_EQ(body(lines[0]), expected[0]);
        for (size_t i = 1; i < expected.size(); i++)
            EXPECT_EQ(lines[i], expected[i]) << i;
    }

    // Pointers that cannot be read: the line still comes, with nothing known.
    log_capture log;
    hook_context c = {};
    c.rcx = fake_noaccess();
    hook_hw_exception(&c);
    auto lines = log.lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_NE(lines[0].find("at \"??? :0+x0\" thread"), std::string::npos) << lines[0];
    // Eleven spaces and "0" fill the 12 columns: an unreadable record prints as zeros rather than
    // leaving the block out.
    EXPECT_EQ(lines[4], "\tcode:    " + std::string(11, ' ') + "0");
    EXPECT_EQ(g_core.fault_count, 0u);
}

// ---- the report ------------------------------------------------------------------------

struct section {
    // The full title line with its tab and dashes, not just the name; find_section searches by
    // name.
    std::string title;
    std::vector<std::string> lines; // between the closing dash line and the next section
};

// Splits the raw report into its sections: a dash line, a title line
// ("\t---- name ..."), the dash line again. Lines before the first section
// (prefixed handler lines) are returned in head.
std::vector<section> sections_of(const std::vector<std::string>& lines, std::vector<std::string>* head)
{
    std::vector<section> out;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        // A dash line is a tab followed by nothing but dashes and longer than 10 characters.
        // Content that happens to be such a line still starts no section unless a title and an
        // identical dash line follow.
        bool dashes = l.size() > 10 && l.find_first_not_of('-', 1) == std::string::npos && l[0] == '\t';
        if (dashes && i + 2 < lines.size() && lines[i + 1].rfind("\t---- ", 0) == 0 && lines[i + 2] == l) {
            out.push_back({lines[i + 1], {}});
            // Skips the title and the closing dash line; the loop's own step then lands on the
            // first content line.
            i += 2;
            continue;
        }
        // Empty lines are dropped both here and inside sections, so the line counts in the tests
        // cover non-empty lines. Callers that do not need the leading lines pass null for head.
        if (out.empty()) {
            if (head && !l.empty())
                head->push_back(l);
        } else if (!l.empty()) {
            out.back().lines.push_back(l);
        }
    }
    return out;
}

// The space after the name makes it match a whole word: "module" finds "\t---- module range ---".
// The pointer refers into the caller's vector, so it is good just as long as that vector is alive
// and unchanged. Null means no such section.
const section* find_section(const std::vector<section>& all, const std::string& name)
{
    for (const section& s : all)
        if (s.title.rfind("\t---- " + name + " ", 0) == 0)
            return &s;
    return nullptr;
}

// A context of this thread with made-up values in the general registers.
CONTEXT made_up_context()
{
    CONTEXT c = {};
    // Rip and Rsp stay as captured, so the code and stack dumps have real, readable memory to
    // show. The registers set below are distinctive values that are easy to find in the output.
    RtlCaptureContext(&c);
    c.Rax = 0x0123456789ABCDEFull;
    c.Rbx = 0x1111111111111111ull;
    c.R8 = 0x8888888888888888ull;
    c.R15 = 0xF15F15F15F15F15Full;
    // Bits 6, 0, 11 and 9 are ZF, CF, OF and IF: 0x40 + 0x1 + 0x800 + 0x200 = 0xA41, the RFLAGS
    // value the register test expects.
    c.EFlags = (1u << 6) | (1u << 0) | (1u << 11) | (1u << 9);
    c.Dr7 = 0x77;
    return c;
}

std::atomic<bool> helper_stop{false};

// Gives the report a second thread to list, one whose start address lies in the test executable.
// It idles until helper_stop is set.
DWORD WINAPI helper_thread(void*)
{
    while (!helper_stop)
        Sleep(1);
    return 0;
}

TEST_F(crash_report, unknown_reason_writes_every_section_in_order_and_returns)
{
    // Cleared before the thread starts: left true by an earlier run, it would let the helper end
    // before the report lists it.
    helper_stop = false;
    DWORD helper_id = 0;
    HANDLE helper = CreateThread(nullptr, 0, helper_thread, nullptr, 0, &helper_id);
    log_capture log;
    CONTEXT context = made_up_context();
    hook_context c = {};
    c.rdi = (u64)&context;
    hook_crash_report(&c);
    // Set once the report is done, so the helper was alive while threads were listed, and ahead of
    // the ASSERT checks, which could leave the function with the thread still running.
    helper_stop = true;
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);

    EXPECT_EQ(crash_reason, 0u) << "the report sets no reason";
    auto errors = fake_log_lines(LOG_CHANNEL_ERRORS);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "<c=#FF6060>error</c>: client crash report generator called, crash reason unknown. "
                         "info in kelvra.log");

    std::vector<std::string> head;
    auto all = sections_of(log.lines(), &head);
    ASSERT_EQ(head.size(), 1u);
    EXPECT_EQ(body(head[0]), "error: client crash report generator called, crash reason unknown");
    std::vector<std::string> titles;
    for (const section& s : all)
        titles.push_back(s.title);
    std::vector<std::string> expected_titles = {
        "\t---- system -------",
        "\t---- module range ----------- file ------------------------------------------------",
        "\t---- thread start --- RIP ---------- file short -------------",
        "\t---- registers --------------------------------",
        "\t---- code ----- 0 ------ 4 ------ 8 ------ C ------",
        "\t---- stack ---- 0 ------ 4 ------ 8 ------ C ------",
        "\t---- trace ---- frame -------- RVA ------ file short ---",
    };
    // An ASSERT because the code below uses find_section's results without a null check; equal
    // titles guarantee that the sections exist.
    ASSERT_EQ(titles, expected_titles) << log.text();

    // System: windows, cpu, ram; wine under Wine; no gpu without a device.
    const section* system = find_section(all, "system");
    ASSERT_GE(system->lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(system->lines[0], std::regex(R"(\twindows: \d+\.\d+\.\d+)"))) << system->lines[0];
    EXPECT_EQ(system->lines[1].rfind("\tcpu: ", 0), 0u);
    EXPECT_TRUE(std::regex_match(system->lines[2], std::regex(R"(\tram: \d+MB / \d+MB used)"))) << system->lines[2];
    if (fake_wine_version()) {
        ASSERT_EQ(system->lines.size(), 4u);
        EXPECT_EQ(system->lines[3], std::string("\twine: ") + fake_wine_version());
    }

    // Modules: every loaded module, the executable's range among them.
    const section* modules = find_section(all, "module");
    MODULEINFO own = {};
    K32GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &own, sizeof own);
    char own_path[MAX_PATH];
    GetModuleFileNameA(nullptr, own_path, sizeof own_path);
    char own_line[600];
    // The range is printed one page in from both ends. An image at 0x140000000 of size 0x10000
    // would read 0x140001000 to 0x14000F000.
    snprintf(own_line, sizeof own_line, "\t0x%012llX 0x%012llX %s", (unsigned long long)own.lpBaseOfDll + 4096,
             (unsigned long long)own.lpBaseOfDll + own.SizeOfImage - 4096, own_path);
    EXPECT_NE(std::find(modules->lines.begin(), modules->lines.end(), own_line), modules->lines.end());
    HMODULE listed[1024];
    DWORD needed = 0;
    K32EnumProcessModules(GetCurrentProcess(), listed, sizeof listed, &needed);
    // needed is in bytes, so dividing by the handle size gives the module count: one line per
    // module.
    EXPECT_EQ(modules->lines.size(), needed / sizeof(HMODULE));

    // Threads: this one with "0x<callthread>", the helper (started in the
    // executable) with a read instruction pointer and a short file.
    const section* threads = find_section(all, "thread");
    // The title puts the start address first and RIP second. For the reporting thread a fixed text
    // stands in the RIP column; another thread shows a number there.
    std::regex self_line("\t *" + std::to_string(GetCurrentThreadId()) + R"(: 0x[0-9A-F]{12} 0x<callthread> \.\.\..*)");
    std::regex helper_line("\t *" + std::to_string(helper_id) + R"(: 0x([0-9A-F]{12}) 0x[0-9A-F]{12} \.\.\.(.*))");
    bool self_seen = false, helper_seen = false;
    for (const std::string& l : threads->lines) {
        std::smatch m;
        self_seen |= std::regex_match(l, self_line);
        if (std::regex_match(l, m, helper_line)) {
            helper_seen = true;
            // The short file is the last folder and the file name: "C:\a\b\t.exe" becomes
            // "\b\t.exe". The second search starts left of the last backslash to find the one
            // before it.
            std::string path = own_path;
            size_t last = path.rfind('\\'), before = path.rfind('\\', last - 1);
            EXPECT_EQ(m[2].str(), path.substr(before)) << l;
        }
    }
    EXPECT_TRUE(self_seen) << log.text();
    EXPECT_TRUE(helper_seen) << log.text();

    // Registers: the made-up values, the flag bits, the codes.
    const section* registers = find_section(all, "registers");
    ASSERT_EQ(registers->lines.size(), 22u);
    EXPECT_EQ(registers->lines[0], "\tRAX: 0x0123456789ABCDEF R8:  0x8888888888888888");
    // R9 was not replaced, so the expected text is built from the captured value.
    EXPECT_EQ(registers->lines[1], "\tRBX: 0x1111111111111111 R9:  0x" + [&] {
        char t[20];
        snprintf(t, sizeof t, "%016llX", (unsigned long long)context.R9);
        return std::string(t);
    }());
    EXPECT_TRUE(std::regex_match(registers->lines[7], std::regex(R"(\tRDI: 0x[0-9A-F]{16} R15: 0xF15F15F15F15F15F)")));
    EXPECT_EQ(registers->lines[9], "\tRFLAGS: 0x00000A41");
    EXPECT_EQ(registers->lines[10], "\tZF: 1 PF: 0 AF: 0");
    EXPECT_EQ(registers->lines[11], "\tOF: 1 SF: 0 DF: 0");
    EXPECT_EQ(registers->lines[12], "\tCF: 1 TF: 0 IF: 1");
    EXPECT_TRUE(std::regex_match(registers->lines[14], std::regex(R"(\tGS: 0x[0-9A-F]{4} FS: 0x[0-9A-F]{4})")));
    EXPECT_EQ(registers->lines[20], "\tDR2: 0x0000000000000000 DR7: 0x0000000000000077");
    EXPECT_TRUE(std::regex_match(registers->lines[21], std::regex(R"(\terrno: -?\d+ GetLastError: -?\d+)")));

    // Code: 64 bytes before RIP to 64 after, ">" at RIP, the bytes as they are.
    const section* code = find_section(all, "code");
    // 128 bytes in rows of 16 make 8 rows, and RIP lies 64 bytes in, at the start of row 4.
    ASSERT_EQ(code->lines.size(), 8u) << log.text();
    char rip_line[40];
    snprintf(rip_line, sizeof rip_line, "\t0x%012llX>", (unsigned long long)context.Rip);
    EXPECT_EQ(code->lines[4].rfind(rip_line, 0), 0u) << code->lines[4];
    const u8* at_rip = (const u8*)context.Rip;
    char bytes[16];
    snprintf(bytes, sizeof bytes, " %02X%02X%02X%02X ", at_rip[0], at_rip[1], at_rip[2], at_rip[3]);
    // The address takes characters 0 to 14 and the mark is at 15, so the first group starts at 16:
    // a space, eight hex digits, a space. Bytes appear in memory order, not as a little-endian
    // number.
    EXPECT_EQ(code->lines[4].substr(16, 10), bytes);
    for (size_t i = 0; i < 8; i++)
        if (i != 4) {
            EXPECT_EQ(code->lines[i][15], ':') << code->lines[i];
        }

    // Stack: 96 below to 512 above the stack pointer, ">" at it.
    const section* stack = find_section(all, "stack");
    // 96 + 512 = 608 bytes, or 38 rows of 16; the stack pointer is 96 bytes in and so opens row 6.
    ASSERT_EQ(stack->lines.size(), 38u);
    char rsp_line[40];
    snprintf(rsp_line, sizeof rsp_line, "\t0x%012llX>", (unsigned long long)context.Rsp);
    EXPECT_EQ(stack->lines[6].rfind(rsp_line, 0), 0u) << stack->lines[6];

    const section* trace = find_section(all, "trace");
    // Wine has a fixed single line here. Elsewhere the frames depend on the system, so just the
    // section's presence is checked, through the titles above.
    if (fake_wine_version()) {
        ASSERT_EQ(trace->lines.size(), 1u);
        EXPECT_EQ(trace->lines[0], "\ttrace disabled on wine");
    }
    EXPECT_EQ(g_core.fault_count, 0u) << "the report's reads are silent";
}

TEST_F(crash_report, bad_rip_and_rsp_give_their_lines_and_a_fault_ends_a_dump)
{
    struct report_case {
        const char* name;
        u64 rip, rsp;
        // Empty stands for a normal code dump, of which the row count, 8, is checked instead of
        // the text.
        std::vector<std::string> code;  // exact lines, or one prefix below
        size_t stack_lines;
        bool trace;
    };
    CONTEXT base = made_up_context();
    u64 page_end = fake_noaccess();
    // With rsp at page_end - 32 the dump starts at page_end - 128, so 128 bytes or 8 rows fit
    // before the page. With rsp at page_end + 64 the pointer itself is unreadable, and one
    // "invalid RSP" line replaces the dump although its range would begin in readable memory.
    report_case cases[] = {
        // Outside every module: no code, but the stack and the trace.
        {"rip outside", 0x10, base.Rsp, {"\tinvalid RIP"}, 38, true},
        // A stack pointer in unreadable memory: no dump, no trace.
        {"rsp unreadable", base.Rip, page_end + 64, {}, 1, false},
        // 96 bytes below it readable, then 32 more: two lines at and above
        // it, then the page ends the dump, which keeps its lines.
        {"rsp near the end", base.Rip, page_end - 32, {}, 8, true},
    };
    for (const report_case& r : cases) {
        log_capture log;
        // Each case starts from the same good context and changes just the two pointers, so a
        // difference in the output comes from them.
        CONTEXT context = base;
        context.Rip = r.rip;
        context.Rsp = r.rsp;
        hook_context c = {};
        c.rdi = (u64)&context;
        hook_crash_report(&c);
        auto all = sections_of(log.lines(), nullptr);
        const section* code = find_section(all, "code");
        const section* stack = find_section(all, "stack");
        ASSERT_TRUE(code && stack) << r.name;
        if (!r.code.empty()) {
            EXPECT_EQ(code->lines, r.code) << r.name;
        } else {
            EXPECT_EQ(code->lines.size(), 8u) << r.name;
        }
        ASSERT_EQ(stack->lines.size(), r.stack_lines) << r.name << "\n" << log.text();
        if (r.stack_lines == 1 && !r.trace) {
            EXPECT_EQ(stack->lines[0], "\tinvalid RSP") << r.name;
        }
        EXPECT_EQ(find_section(all, "trace") != nullptr, r.trace) << r.name;
        // The section after the stack is whole: the fault ended only the dump.
        EXPECT_EQ(all.back().title.rfind(r.trace ? "\t---- trace" : "\t---- stack", 0), 0u) << r.name;
    }
    EXPECT_EQ(g_core.fault_count, 0u);
    EXPECT_TRUE(fake_status_lines().empty());
}

// The build value of the made-up game.
u64 game_build(u64, u64, u64, u64)
{
    return 123456;
}

TEST_F(crash_report, a_known_reason_on_the_filtered_build_keeps_the_report_and_returns_without_heap_use)
{
    // Puts the function above in place of the game's build query, so the report sees build 123456.
    fake_function(GAME_ADDR_BUILD_ID, (const void*)game_build);
    u32 saved = g_core.settings.ueh_filter;
    // Equal to the build value, which is what lets a report with a known reason return. With
    // another value it would hand off and end the test process.
    g_core.settings.ueh_filter = 123456;
    log_capture log;
    hook_context a = {};
    a.rdi = a.rbx = (u64) "x";
    hook_assert(&a);
    CONTEXT context = made_up_context();
    hook_context c = {};
    c.rdi = (u64)&context;
    // Taken right around the report so that the test's own strings and vectors do not count.
    heap_stats_t before = heap_stats;
    hook_crash_report(&c);
    heap_stats_t after = heap_stats;
    g_core.settings.ueh_filter = saved;
    // Reached only because the report returned.
    EXPECT_EQ(crash_reason, (u32)CRASH_REASON_ASSERTION);
    EXPECT_EQ(crash_handoff_started, 0u);
    // The number of allocations is compared besides blocks and bytes, since memory taken and freed
    // again within the report would leave those two unchanged.
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
    auto all = sections_of(log.lines(), nullptr);
    EXPECT_EQ(all.size(), 7u);
    EXPECT_TRUE(fake_log_lines(LOG_CHANNEL_ERRORS).empty()) << "a known reason is no channel-9 news";
}

// ---- stack use -----------------------------------------------------------------------------

#define STACK_PAINT 0xA5C3A5C3A5C3A5C3ull
// 65536 bytes, of which the 12288-byte margin below is never painted or measured.
#define SMALL_STACK_BYTES (64 * 1024)
// Left unpainted at the bottom: the guard pages and the overflow reserve.
#define STACK_PAINT_MARGIN (3 * 4096)
// The offset of DeallocationStack, the reservation's bottom, in the 64-bit TEB.
#define TEB_DEALLOCATION_STACK 0x1478

// Passed to the small-stack thread: context goes in, the two sizes come out. The test reads them
// after the thread has ended, so no lock is needed.
struct stack_run {
    CONTEXT* context;
    u64 peak;
    u64 room;
};

// Fills whole aligned words from just under top down to bottom. It is kept out of line and the
// writes are volatile, so they happen as written. Its own frame lies below the caller's, so top
// must leave a gap for it.
__attribute__((noinline)) void paint_below(u8* top, u8* bottom)
{
    // Downwards, page by page in order, as the stack grows.
    for (volatile u64* at = (volatile u64*)((u64)top & ~7ull) - 1; (u8*)at >= bottom; at--)
        *at = STACK_PAINT;
}

DWORD WINAPI report_on_small_stack(void* parameter)
{
    auto* run = (stack_run*)parameter;
    u8* teb = (u8*)NtCurrentTeb();
    // The reservation's bottom plus the margin, read from this thread's own TEB. Both are
    // page-aligned, so the later upward scan by 8 bytes meets the painted words exactly.
    u8* bottom = *(u8**)(teb + TEB_DEALLOCATION_STACK) + STACK_PAINT_MARGIN;
    u8* frame = (u8*)__builtin_frame_address(0);
    // The 1024 bytes left out protect this function's locals and the frame and return address of
    // paint_below from the paint.
    u8* here = frame - 1024;
    paint_below(here, bottom);
    hook_context c = {};
    c.rdi = (u64)run->context;
    hook_crash_report(&c);
    // Scans upwards from the far end for the first word that is no longer paint: the deepest place
    // the report wrote to.
    u8* low = bottom;
    while (low < here && *(u64*)low == STACK_PAINT)
        low += 8;
    // From this frame down: the report's call and everything below it.
    run->peak = (u64)(frame - low);
    // The painted area. It starts 1024 bytes below the frame from which peak is measured, so peak
    // < room means that more than 1024 bytes of paint were left at the bottom.
    run->room = (u64)(here - bottom);
    return 0;
}

TEST_F(crash_report, the_report_finishes_on_a_64_KiB_stack)
{
    log_capture log;
    CONTEXT context = made_up_context();
    stack_run run = {&context, 0, 0};
    // The flag makes the size the reservation. Without it 64 KiB would be the initial commit, and
    // the thread could grow into the executable's larger default reservation.
    HANDLE thread = CreateThread(nullptr, SMALL_STACK_BYTES, report_on_small_stack, &run,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread works on run and context, which live on this stack, so they must not go away
    // before it has ended.
    ASSERT_EQ(WaitForSingleObject(thread, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(sections_of(log.lines(), nullptr).size(), 7u);
    ASSERT_GT(run.peak, 0u);
    // What the 64 KiB leave after the thread's start and the overflow reserve.
    EXPECT_LT(run.peak, (u64)SMALL_STACK_BYTES - STACK_PAINT_MARGIN - 8 * 1024);
    EXPECT_LT(run.peak, run.room);
    printf("crash report peak stack use: %llu bytes (work area %llu bytes from VirtualAlloc)\n",
           (unsigned long long)run.peak, (unsigned long long)crash_work_bytes());
}

// ---- the message process's argument --------------------------------------------------------

TEST_F(crash_report, only_the_own_last_crash_log_may_be_opened)
{
    std::wstring folder = test_file_path(L"game\\addons\\kelvra");
    CreateDirectoryW(test_file_path(L"game").c_str(), nullptr);
    CreateDirectoryW(test_file_path(L"game\\addons").c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring log_file = folder + L"\\kelvra_lastcrash.log";
    // Created empty, since the check refuses a path where no file exists; what the file contains
    // does not matter.
    HANDLE f = CreateFileW(log_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
    std::wstring other = test_file_path(L"game\\addons\\kelvra\\kelvra.log");
    f = CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
    // Makes the missing parent folders too. The last part has the log's name but is a directory,
    // for the case that must be refused.
    std::wstring directory = test_file_path(L"game2\\addons\\kelvra\\kelvra_lastcrash.log");
    SHCreateDirectoryExW(nullptr, directory.c_str(), nullptr);

    // Uses the ANSI code page, unlike a UTF-8 conversion, to build the narrow argument and the
    // path expected back.
    auto narrow = [](const std::wstring& w) {
        char out[MAX_PATH * 2];
        WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, out, sizeof out, nullptr, nullptr);
        return std::string(out);
    };
    std::string own = narrow(log_file);
    // The path up to "\addons", that is the game folder, used to build near misses of the right
    // path.
    std::string parent = own.substr(0, own.find("\\addons"));
    // One form is accepted: a single quoted, absolute, local path to the existing log. The others
    // change one thing each, such as the quotes, the name, the host, a ".." step, a stream suffix
    // or the kind of file.
    struct arg_case {
        std::string argument;
        bool opened;
    } cases[] = {
        {"\"" + own + "\"", true},
        {own, false},                                       // not quoted
        {"\"" + own + "\" x", false},                       // text after the closing quote
        {"\"" + own + "\"\"", false},
        {"\"" + narrow(other) + "\"", false},               // another file
        {"\"" + parent + "\\addons\\kelvra\\kelvra_lastcrash.log.exe\"", false},
        {"\"C:\\windows\\system32\\notepad.exe\"", false},
        {"\"https://example.invalid/addons/kelvra/kelvra_lastcrash.log\"", false},
        {"\"\\\\server\\share\\addons\\kelvra\\kelvra_lastcrash.log\"", false},
        {"\"\\\\?\\" + own + "\"", false},
        {"\"" + parent + "\\addons\\..\\addons\\kelvra\\kelvra_lastcrash.log\"", false},
        {"\"" + own + ":stream\"", false},
        {"\"" + narrow(directory) + "\"", false},           // a directory of that name
        {"\"" + parent + "x\\addons\\kelvra\\kelvra_lastcrash.log\"", false}, // no such file
        {"\"addons\\kelvra\\kelvra_lastcrash.log\"", false}, // relative
        {"\"fail\"", false},
        {"", false},
    };
    for (const arg_case& a : cases) {
        char path[MAX_PATH + 1] = {};
        // On success path receives the argument without its quotes, as the comparison with own
        // shows.
        EXPECT_EQ(crash_log_argument_check(a.argument.c_str(), path, sizeof path), a.opened) << a.argument;
        if (a.opened) {
            EXPECT_EQ(std::string(path), own);
        }
    }
    // A null argument is refused before the output buffer, here null with size 0, is needed.
    EXPECT_FALSE(crash_log_argument_check(nullptr, nullptr, 0));
    test_folder_remove(test_file_path(L"game"));
    test_folder_remove(test_file_path(L"game2"));
}

} // namespace
