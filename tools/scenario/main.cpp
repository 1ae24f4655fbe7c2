// The scenario driver: replays a scripted fight (tools/scenarios/*.txt) in
// the fake game world through the system's producers, worker-thread
// processing and fight ticks, then prints the message log, each player's
// damage, healing and buff figures, each player's base attributes and
// estimated condition damage beside what the script implies, and the logs
// handed to the save thread.
//
//   scenario.exe [script] [--markup]
//
// Without a script it plays squad_fight.txt; --markup keeps the colour
// mark-up of the message lines.
#include "scenario/scenario.h"
#include "combat/combat_context.h"
#include "evtc/evtc_save.h"
#include "evtc/log_save.h"
#include "runtime/build_string.h"
#include "runtime/core.h"
#include "fake_game/fake_world_agents.h"
#include "runtime/dll_state.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"

#include <cstdio>
#include <cstring>

// The message text without its colour mark-up.
static std::string plain(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 4, "<c=#") == 0) {
            size_t end = text.find('>', i);
            if (end != std::string::npos) {
                i = end + 1;
                continue;
            }
        }
        if (text.compare(i, 4, "</c>") == 0) {
            i += 4;
            continue;
        }
        out += text[i++];
    }
    return out;
}

static void print_channel(const char* title, u32 channel, bool markup)
{
    std::vector<std::string> lines = fake_log_lines(channel);
    printf("== message log, %s (%zu lines)\n", title, lines.size());
    for (const std::string& line : lines)
        printf("  %s\n", markup ? line.c_str() : plain(line).c_str());
}

int main(int argc, char** argv)
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    std::string path;
    bool markup = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--markup") == 0)
            markup = true;
        else
            path = argv[i];
    }
    if (path.empty())
        path = scenario_file("squad_fight.txt");

    scenario s;
    std::string error;
    if (!scenario_load(path.c_str(), &s, &error)) {
        fprintf(stderr, "scenario: %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    fake_game_begin();
    fake_agents_begin();
    scenario_run run;
    if (!scenario_play(&s, &run, &error)) {
        fprintf(stderr, "scenario: %s\n", error.c_str());
        return 1;
    }
    printf("== scenario %s: %zu agents, %zu actions, %u ms, %llu events processed\n", path.c_str(),
           s.agents.size(), s.steps.size(), s.until, (unsigned long long)run.events_processed);
    print_channel("status", LOG_CHANNEL_STATUS, markup);
    print_channel("area combat", LOG_CHANNEL_AREA, markup);
    print_channel("own combat text", LOG_CHANNEL_LOCAL, markup);
    printf("== players\n%s", scenario_figures_text(&s, scenario_player_figures(&s, &run)).c_str());
    printf("== attributes: the model's base sheet and estimates beside what the script implies\n%s",
           scenario_attributes_text(&s, &run).c_str());
    printf("== logs handed to the save thread: %zu\n", run.saved.size());
    for (log_save_context* job : run.saved)
        printf("  target species %u (%s), %u agent rows, %u events\n", job->target_species,
               job->target_record ? job->target_record->name : "-", pool_count(job->rows),
               pool_count(job->events));

    // Each log is saved as the product saves it: below the documents folder,
    // written, packed and reported by the save thread's routine.
    core_documents_folder_make(core_get());
    char build[BUILD_STRING_BYTES];
    build_string_make(build);
    core_get()->build_string = build;
    size_t before = fake_log_lines(LOG_CHANNEL_STATUS).size();
    for (log_save_context* job : run.saved)
        evtc_save_thread(job);
    run.saved.clear();
    printf("== saved logs\n");
    std::vector<std::string> status = fake_log_lines(LOG_CHANNEL_STATUS);
    for (size_t i = before; i < status.size(); i++)
        printf("  %s\n", plain(status[i]).c_str());
    core_get()->build_string = nullptr;
    scenario_end(&run);
    fake_agents_clear();
    fake_game_end();
    fflush(stdout);
    return 0;
}
