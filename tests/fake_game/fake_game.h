// The fake game world (fake_world.h) and the gtest fixture that brackets a
// test with it. See README.md.
#pragma once

#include "fake_game/fake_world.h"

#include <gtest/gtest.h>

// A gtest fixture that brackets every test with begin and end.
struct fake_game_test : ::testing::Test {
    void SetUp() override { fake_game_begin(); }
    void TearDown() override { fake_game_end(); }
};
