// The scenario driver: replays a scripted fight (tools/scenarios/*.txt) in
// the fake game world through the system's producers, worker-thread
// processing and fight ticks, then prints the message log, each player's
// damage, healing and buff figures, each player's base attributes and
// estimated condition damage beside what the script implies, and the logs
// handed to the save thread; runs the 100 ms window-data pass over the
// default windows of a fresh settings file and prints what it stored for
// Area Stats window 0 and the window as drawn, and saves that settings file
// (addons\kelvra\kelvra.ini beside the program).
//
//   scenario.exe [script] [--markup]
//
// Without a script it plays squad_fight.txt; --markup keeps the colour
// mark-up of the message lines.
#include "scenario/scenario.h"
#include "scenario/scenario_squad_view.h"
#include "scenario/scenario_view.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "evtc/evtc_save.h"
#include "evtc/log_save.h"
#include "runtime/build_string.h"
#include "runtime/core.h"
#include "runtime/ini.h"
#include "fake_game/fake_world_agents.h"
#include "runtime/dll_state.h"
#include "runtime/message_log.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "stats/stats_refresh.h"
#include "ui/panel.h"
#include "ui/panel_settings.h"
#include "ui/panel_states.h"
#include "ui/window_data.h"

#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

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

// The settings file of the demo: addons\kelvra\kelvra.ini beside the
// program, as the add-on folder sits beside the game; made afresh, so the
// default windows are made and saved.
static void settings_file_fresh(wchar_t* folder, wchar_t* file)
{
    GetModuleFileNameW(nullptr, folder, CORE_PATH_CHARS);
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (slash)
        slash[1] = 0;
    wcscat(folder, L"addons\\kelvra");
    SHCreateDirectoryExW(nullptr, folder, nullptr);
    swprintf(file, CORE_PATH_CHARS, L"%ls\\kelvra.ini", folder);
    DeleteFileW(file);
}

// The window-data pass over the default windows, and what it stored for
// Area Stats window 0 beside the players' figures.
#define SETTLE_PASSES_MAX 1000
static void window_data_report(const scenario* s, const scenario_run* run)
{
    static wchar_t folder[CORE_PATH_CHARS], file[CORE_PATH_CHARS];
    settings_file_fresh(folder, file);
    g_core.ini_path = file;
    if (!g_combat.map_pve && !g_combat.map_wvw) {
        g_combat.map_wvw = s->map == "wvw";
        g_combat.map_pve = !g_combat.map_wvw;
    }
    settings_load_panels(&g_panels, file);
    window_data_sleeps = 0;
    // A pass reads within its budget: the passes the fight's 100 ms thread
    // would have made, until no window waits for its reading.
    for (u32 pass = 0; pass < SETTLE_PASSES_MAX; pass++) {
        window_data_counters before = g_window_data;
        panels_data_step(&g_combat);
        if (g_window_data.area_stats_behind == before.area_stats_behind &&
            g_window_data.builds_behind == before.builds_behind)
            break;
    }
    panel* window = panel_find(&g_panels, "chcli0");
    std::vector<scenario_figures> figures = scenario_player_figures(s, run);
    auto* state = window ? (chcli_state*)window->state : nullptr;
    printf("== Area Stats window 0 after the window-data pass: %d players\n", state ? state->agent_count : 0);
    for (i32 i = 0; state && i < state->agent_count; i++) {
        agent* a = state->agents[i];
        const scenario_figures* f = nullptr;
        for (const scenario_figures& g : figures)
            if (run->records[scenario_agent_index(s, g.name)] == a)
                f = &g;
        u32 dealt = state->damage_copies[i][DAMAGE_SUM_DEALT];
        u32 taken = state->damage_copies[i][DAMAGE_SUM_TAKEN];
        bool equal = f && (f32)dealt == f->damage && (f32)taken == f->taken;
        printf("  %-8s damage %8u  taken %7u  stat block dealt %8.0f  %s\n", f ? f->name.c_str() : a->name, dealt,
               taken, state->stat_copies[i].f[STAT_FIELD_DAMAGE_DEALT],
               equal ? "(equal to the player's figures)" : "(NOT equal to the player's figures)");
    }
    settings_save();
    char* path = wide_to_utf8(file);
    printf("== settings saved to %s, sections:", path ? path : "?");
    mem_free(path);
    u32 n = 0;
    wchar_t* names = ini_read_section_names(file, &n);
    for (const wchar_t* name = names; name < names + n && *name; name += wcslen(name) + 1)
        printf(" %ls", name);
    mem_free(names);
    printf("\n");
    g_core.ini_path = nullptr;
}

int main(int argc, char** argv)
{
    // The report runs to hundreds of kilobytes; unbuffered, the runtime
    // hands it to the system a character at a time, each a round trip to
    // the Wine server that costs more than the whole fight's replay.
    static char out_buffer[1 << 16];
    setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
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
    // As in the scenario tests: a leaver's record kept for 10 s of real time
    // would outlast the whole replay, and the clean-up at the end waits for
    // it.
    agent_destroy_delay_ms = FAKE_DESTROY_DELAY_MS;
    pool_release_delay_ms = FAKE_DESTROY_DELAY_MS;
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
    window_data_report(&s, &run);
    printf("== Area Stats window 0 as drawn (one headless frame)\n%s", area_stats_view(panel_find(&g_panels, "chcli0")).c_str());
    printf("== Area Buffs window 0, Area Graphs, Self Stats and the own player's details as drawn (headless)\n%s",
           squad_windows_view().c_str());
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
