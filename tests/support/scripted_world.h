// A fixture that builds a world from a fight script (tools/scenario) in the
// fake game: the script's agents are added, named and polled, the queue
// that stands for the APC thread is installed, and the clock stands at the
// script's time 0. Tests then call producers, process the queue and read
// what the system made of it.
#pragma once

#include "combat/agent.h"
#include "fake_game/fake_agents.h"
#include "scenario/scenario.h"

#include <gtest/gtest.h>

struct scripted_world : fake_agents_test {
    scenario script;
    scenario_run run;
    bool built = false;

    void build(const char* text)
    {
        std::string error;
        ASSERT_TRUE(scenario_parse(text, &script, &error)) << error;
        ASSERT_TRUE(scenario_build(&script, &run, &error)) << error;
        built = true;
    }
    u32 index(const char* name) const
    {
        u32 i = scenario_agent_index(&script, name);
        EXPECT_NE(i, SCENARIO_NONE) << name;
        return i;
    }
    agent* A(const char* name) { return run.records[index(name)]; }
    fake_agent* F(const char* name) { return run.fakes[index(name)]; }
    // Plays the script's steps from the first one at or after from_ms up to
    // to_ms (ticks included).
    void play(u32 to_ms)
    {
        for (const scenario_step& step : script.steps) {
            if (step.at > to_ms || step.at < played_to)
                continue;
            scenario_advance(&run, step.at);
            scenario_perform(&run, step);
        }
        scenario_advance(&run, to_ms);
        played_to = to_ms + 1;
    }
    u32 played_to = 0;

    void TearDown() override
    {
        if (built) {
            scenario_queue_discard();
            scenario_finish(&run);
            scenario_end(&run);
        }
        fake_agents_test::TearDown();
    }
};
