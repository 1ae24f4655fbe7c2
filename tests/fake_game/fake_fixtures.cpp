// The gtest fixtures of the fake world.
#include "fake_game/fake_agents.h"
#include "combat/agent.h"
#include "runtime/pool.h"

static u32 saved_destroy_delay, saved_release_delay;

void fake_agents_test::SetUp()
{
    fake_game_test::SetUp();
    fake_agents_begin();
    // Saved for each test and put back in TearDown, so the shortened delays don't outlast it.
    saved_destroy_delay = agent_destroy_delay_ms;
    saved_release_delay = pool_release_delay_ms;
    agent_destroy_delay_ms = FAKE_DESTROY_DELAY_MS;
    pool_release_delay_ms = FAKE_DESTROY_DELAY_MS;
}

void fake_agents_test::TearDown()
{
    // Goes before the base TearDown, which frees the game objects these agents were made from.
    fake_agents_clear();
    agent_destroy_delay_ms = saved_destroy_delay;
    pool_release_delay_ms = saved_release_delay;
    fake_game_test::TearDown();
}
