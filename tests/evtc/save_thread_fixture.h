// The save thread's tests share this: the squad fight's log, played in the
// fake world, saved below a test folder with a documents log folder of its
// own, and the readers of what the save left there and said.
#pragma once

#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "evtc/evtc_format.h"
#include "evtc/evtc_save.h"
#include "evtc/evtc_writer.h"
#include "evtc/zip_layer.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "runtime/slot_ring.h"
#include "scenario/scenario.h"
#include "support/evtc_reader.h"
#include "support/test_files.h"
#include "support/zip_reader.h"

#include <gtest/gtest.h>

#include <shlwapi.h>

#include <string>
#include <vector>

inline std::vector<std::wstring> files_below(const std::wstring& folder, const wchar_t* pattern)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return out;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring full = folder + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            auto inner = files_below(full, pattern);
            out.insert(out.end(), inner.begin(), inner.end());
        } else if (PathMatchSpecW(name.c_str(), pattern)) {
            out.push_back(full);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return out;
}

inline std::vector<std::string> lines_since(u32 channel, void* mark)
{
    std::vector<std::string> out;
    slot_ring* ring = g_message_log.channels[channel];
    void* start = slot_ring_prev(ring, nullptr, nullptr);
    for (void* s = start; s && s != mark; s = slot_ring_prev(ring, s, start))
        out.insert(out.begin(), ((log_record*)s)->text);
    return out;
}

inline std::vector<std::string> status_lines_since(void* mark)
{
    return lines_since(LOG_CHANNEL_STATUS, mark);
}

inline void* channel_mark(u32 channel)
{
    return slot_ring_prev(g_message_log.channels[channel], nullptr, nullptr);
}

inline std::string utf8_of(const std::wstring& wide)
{
    char* text = wide_to_utf8(wide.c_str());
    std::string out = text;
    mem_free(text);
    return out;
}

// A case's save may take a while on a busy machine, but not for ever.
#define SAVE_CASE_MS 120000u

struct save_thread_test : fake_agents_test {
    std::wstring base;
    wchar_t documents[CORE_PATH_CHARS] = {};
    wchar_t* saved_documents = nullptr;
    char build_text[64] = "20240627.211006-541-x64";
    char* saved_build = nullptr;
    wchar_t boss_path[CORE_PATH_CHARS] = {};
    core_settings saved_settings = {};
    std::vector<log_save_context*> jobs;

    void SetUp() override
    {
        fake_agents_test::SetUp();
        base = test_file_path(L"save_thread");
        test_folder_remove(base);
        wcscpy(documents, (base + L"\\Documents \u00e4").c_str());
        saved_documents = g_core.documents_folder;
        g_core.documents_folder = documents;
        saved_build = g_core.build_string;
        g_core.build_string = build_text;
        saved_settings = g_core.settings;
        g_core.settings.boss_encounter_path = boss_path;
        g_core.settings.boss_encounter_npc_dirs = 1;
        g_core.settings.boss_encounter_player_dirs = 0;
        g_core.settings.boss_encounter_guild_dirs = 0;
    }
    void TearDown() override
    {
        for (log_save_context* job : jobs)
            evtc_save_job_free(job);
        g_core.documents_folder = saved_documents;
        g_core.build_string = saved_build;
        g_core.settings.boss_encounter_path = saved_settings.boss_encounter_path;
        g_core.settings.boss_encounter_npc_dirs = saved_settings.boss_encounter_npc_dirs;
        g_core.settings.boss_encounter_player_dirs = saved_settings.boss_encounter_player_dirs;
        g_core.settings.boss_encounter_guild_dirs = saved_settings.boss_encounter_guild_dirs;
        g_core.stop_flag = 0;
        zip_layer_fail_nth(0);
        evtc_save_set_file_ends(nullptr, nullptr);
        evtc_write_set_file_write(nullptr);
        test_folder_remove(base);
        fake_agents_test::TearDown();
    }
    // Plays a scripted fight (the squad fight unless named) and keeps the
    // log it hands on.
    log_save_context* fight_log(const char* script = "squad_fight.txt")
    {
        scenario s;
        std::string error;
        EXPECT_TRUE(scenario_load(scenario_file(script).c_str(), &s, &error)) << error;
        scenario_run run;
        EXPECT_TRUE(scenario_play(&s, &run, &error)) << error;
        EXPECT_EQ(run.saved.size(), 1u);
        log_save_context* job = run.saved.empty() ? nullptr : run.saved[0];
        run.saved.clear();
        return job;
    }
    // A second job holding copies of a first one's lists and names.
    static log_save_context* job_copy(const log_save_context* from)
    {
        auto* job = (log_save_context*)mem_alloc(sizeof(log_save_context));
        *job = *from;
        job->events = pool_create(64, sizeof(combat_event), nullptr, nullptr);
        job->rows = pool_create(16, sizeof(evtc_agent), nullptr, nullptr);
        pool_copy_into(from->events, job->events);
        pool_copy_into(from->rows, job->rows);
        job->self_name = (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
        job->guild_name = (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
        job->path = nullptr;
        return job;
    }
    void* status_mark() { return channel_mark(LOG_CHANNEL_STATUS); }
    // The length of the file a copy of the job writes, and of its head: the
    // header, agent and skill tables without the events. 0 when it cannot
    // be written.
    static size_t log_size(const log_save_context* from, size_t* head)
    {
        log_save_context* probe = job_copy(from);
        std::wstring path = test_file_path(L"probe.evtc");
        FILE* f = _wfopen(path.c_str(), L"wb+");
        size_t whole = f ? evtc_write(f, probe) : 0;
        if (f)
            fclose(f);
        evtc_read_log log = evtc_read(test_file_read(path.c_str()));
        DeleteFileW(path.c_str());
        evtc_save_job_free(probe);
        *head = EVTC_HEADER_BYTES + 4 + EVTC_AGENT_BYTES * log.agents.size() + 4 + EVTC_SKILL_BYTES * log.skills.size();
        return log.ok ? whole : 0;
    }
    // Saves the job and returns the one archive it left below the test
    // folder ("" when there is none or more than one), checked readable as
    // the fight's log.
    std::wstring save_and_find(log_save_context* job)
    {
        evtc_save_thread(job);
        auto archives = files_below(base, L"*.zevtc");
        if (archives.size() != 1)
            return std::wstring();
        bool ok = false;
        auto entries = zip_read_all(archives[0], &ok);
        EXPECT_TRUE(ok && entries.size() == 1) << utf8_of(archives[0]);
        if (ok && entries.size() == 1) {
            evtc_read_log log = evtc_read(entries[0].bytes);
            EXPECT_TRUE(log.ok) << log.error;
            EXPECT_EQ(log.target_species, 15438);
        }
        return archives[0];
    }
    // A folder path of exactly length characters below the test folder,
    // made of names the file system takes.
    std::wstring deep_folder(size_t length)
    {
        std::wstring path = base;
        while (length - path.size() > 101)
            path += L"\\" + std::wstring(99, L'd');
        return path + L"\\" + std::wstring(length - path.size() - 1, L'e');
    }
};
