// The scenario tool on the stand-in's squad fight (standin_squad.txt: 50
// players, three minutes, some 228,000 steps), as the squad test runs it
// beside the stand-in: the replay in the fake world (the product's producers,
// worker thread, agent ticks and fight ticks at the script's clock), and the
// script's own figures the tool prints beside the model's, each player's
// implied base attributes and condition damage. Several rounds, each a fresh
// fake world; the median and the longest round of each.
#include "bench.h"
#include "combat/agent.h"
#include "fake_game/fake_world_agents.h"
#include "runtime/pool.h"
#include "scenario/scenario.h"

#include <string>
#include <vector>

#define ROUNDS 3
// The squad test gives the whole tool 300 s; the replay should be a small
// part of the fight's own time, and the script's figures a moment.
#define TARGET_REPLAY_MS 10000.0
#define TARGET_IMPLIED_MS 1000.0

static double ms_since(u64 start_ns)
{
    return (double)(time_qpc(1000000000) - start_ns) / 1e6;
}

static double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static double longest_of(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    scenario s;
    std::string error, path = scenario_file("standin_squad.txt");
    if (!scenario_load(path.c_str(), &s, &error)) {
        fprintf(stderr, "scenario: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    std::vector<double> replay, implied;
    size_t text_bytes = 0;
    for (int round = 0; round < ROUNDS; round++) {
        fake_game_begin();
        fake_agents_begin();
        agent_destroy_delay_ms = FAKE_DESTROY_DELAY_MS;
        pool_release_delay_ms = FAKE_DESTROY_DELAY_MS;
        scenario_run run;
        u64 start = time_qpc(1000000000);
        if (!scenario_play(&s, &run, &error)) {
            fprintf(stderr, "scenario: %s\n", error.c_str());
            return 1;
        }
        replay.push_back(ms_since(start));
        start = time_qpc(1000000000);
        text_bytes = scenario_attributes_text(&s, &run).size();
        implied.push_back(ms_since(start));
        scenario_end(&run);
        fake_agents_clear();
        fake_game_end();
    }
    double median = median_of(replay), longest = longest_of(replay);
    printf("squad script: %zu steps, %u ms of fight, %u processors\n", s.steps.size(), s.until,
           (unsigned)GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    printf("%-44s median %8.1f ms, longest %8.1f ms (%.3f of the fight's time), target < %.0f ms: %s\n",
           "replay in the fake world", median, longest, longest / s.until, TARGET_REPLAY_MS,
           bench_met(longest < TARGET_REPLAY_MS));
    median = median_of(implied), longest = longest_of(implied);
    printf("%-44s median %8.1f ms, longest %8.1f ms (%zu bytes of lines), target < %.0f ms: %s\n",
           "the script's figures for the 50 players", median, longest, text_bytes, TARGET_IMPLIED_MS,
           bench_met(longest < TARGET_IMPLIED_MS));
    fflush(stdout);
    return 0;
}
