// The hostile-input runner itself: a child that ends, fails, faults, runs
// out of stack or hangs is told apart, and the run goes on after each.
#include "support/hostile_input.h"

#include <gtest/gtest.h>

#include <string>

// What the child does is named by the input file's content.
static std::string child_command()
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        return std::string();
    std::vector<u8> bytes = test_file_read(input);
    return std::string(bytes.begin(), bytes.end());
}

static volatile int g_sink;

// Deeper without end, as a font whose glyph names itself would take a
// recursive reader; the limit only keeps the compiler from seeing that.
static volatile u32 g_depth_limit = 0xFFFFFFFFu;

static int recurse(u32 depth)
{
    volatile char pad[4096];
    pad[0] = (char)depth;
    if (depth == g_depth_limit)
        return pad[0];
    int below = recurse(depth + 1);
    return below + pad[0];
}

static volatile int* volatile g_unmapped = (volatile int*)(uintptr_t)16;

TEST(HostileInput, child)
{
    std::string command = child_command();
    if (command.empty())
        GTEST_SKIP() << "run by the hostile-input tests only";
    if (command == "fail")
        ADD_FAILURE() << "the expectation a child may fail";
    if (command == "fault")
        g_sink = *g_unmapped;
    if (command == "overflow")
        g_sink = recurse(0);
    if (command == "hang")
        for (;;)
            Sleep(1000);
}

TEST(HostileInput, outcomes_are_told_apart_and_the_run_goes_on)
{
    // A stack overflow's exit code is Wine's to choose (0 here, 0xC00000FD
    // on Windows): only that it did not survive is checked.
    const u32 any = 0xFFFFFFFFu;
    struct row {
        const char* command;
        bool survived;
        bool timed_out;
        u32 exit_code;
    } rows[] = {
        {"return", true, false, 0},
        {"fail", true, false, 1},
        {"fault", false, false, 0xC0000005u},
        {"overflow", false, false, any},
        {"hang", false, true, any},
        {"return", true, false, 0},
    };
    std::vector<std::wstring> inputs;
    for (const row& r : rows) {
        std::wstring name = L"hostile_" + std::to_wstring(inputs.size());
        inputs.push_back(test_file_write(name.c_str(), r.command, strlen(r.command)));
        ASSERT_FALSE(inputs.back().empty());
    }
    // The hang's deadline is long enough for a slow start of the others.
    std::vector<hostile_outcome> out = hostile_run_cases("HostileInput.child", inputs, 30000);
    ASSERT_EQ(out.size(), inputs.size());
    for (size_t i = 0; i < out.size(); i++) {
        SCOPED_TRACE(rows[i].command);
        EXPECT_EQ(hostile_survived(out[i]), rows[i].survived) << hostile_describe(out[i]);
        EXPECT_EQ(out[i].timed_out, rows[i].timed_out) << hostile_describe(out[i]);
        if (rows[i].exit_code != any) {
            EXPECT_EQ(out[i].exit_code, rows[i].exit_code) << hostile_describe(out[i]);
        }
        DeleteFileW(inputs[i].c_str());
    }
}

TEST(HostileInput, mutations_are_seeded_and_vary)
{
    std::vector<u8> base(4096);
    for (size_t i = 0; i < base.size(); i++)
        base[i] = (u8)(i * 7);
    EXPECT_EQ(hostile_mutate(base, 17), hostile_mutate(base, 17));
    u32 changed = 0, distinct = 0;
    std::vector<u8> previous;
    for (u32 seed = 0; seed < 100; seed++) {
        std::vector<u8> m = hostile_mutate(base, seed);
        changed += m != base;
        distinct += m != previous;
        previous = m;
    }
    EXPECT_GE(changed, 95u);
    EXPECT_EQ(distinct, 100u);
}
