#include "host/code_search.h"
#include "fake_game/fake_game.h"
#include "runtime/core.h"

#include <gtest/gtest.h>

namespace {

using code_search = fake_game_test;

// What a call to an address would run: code, not data, not a page that
// cannot be read, not what is not mapped at all.
TEST_F(code_search, code_is_told_from_data_and_from_what_is_not_mapped)
{
    static const u8 constant[16] = {1};
    static u8 writable[16];
    EXPECT_EQ(code_executable((u64)&fake_fault), 1u);
    EXPECT_EQ(code_executable((u64)constant), 0u);
    EXPECT_EQ(code_executable((u64)writable), 0u);
    EXPECT_EQ(code_executable(fake_noaccess()), 0u);
    EXPECT_EQ(code_executable(0), 0u);
    EXPECT_EQ(code_executable(0x10), 0u);
    EXPECT_EQ(code_executable(0xFFFF800000000000ull), 0u);
    EXPECT_EQ(g_core.fault_count, 0u) << "the question reads nothing";
}

} // namespace
