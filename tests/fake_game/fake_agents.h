// Agents in the fake game world (fake_world_agents.h) and the gtest fixture
// that brackets a test with the world and its agents. See README.md.
#pragma once

#include "fake_game/fake_game.h"
#include "fake_game/fake_world_agents.h"

// A fixture that brackets every test with the fake world and its agents.
struct fake_agents_test : fake_game_test {
    void SetUp() override;
    void TearDown() override;
};
