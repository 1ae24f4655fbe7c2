// The save thread end to end: the demo's squad fight is played, its log
// saved as a ".zevtc" archive, and the archive read back with the zip and
// combat-log readers of the tests.
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "evtc/evtc_format.h"
#include "evtc/evtc_save.h"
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
#include "support/wait_until.h"
#include "support/zip_reader.h"

#include <gtest/gtest.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <string>
#include <vector>

namespace {

std::vector<std::wstring> files_below(const std::wstring& folder, const wchar_t* pattern)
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

std::vector<std::string> lines_since(u32 channel, void* mark)
{
    std::vector<std::string> out;
    slot_ring* ring = g_message_log.channels[channel];
    void* start = slot_ring_prev(ring, nullptr, nullptr);
    for (void* s = start; s && s != mark; s = slot_ring_prev(ring, s, start))
        out.insert(out.begin(), ((log_record*)s)->text);
    return out;
}

std::vector<std::string> status_lines_since(void* mark)
{
    return lines_since(LOG_CHANNEL_STATUS, mark);
}

void* channel_mark(u32 channel)
{
    return slot_ring_prev(g_message_log.channels[channel], nullptr, nullptr);
}

std::string utf8_of(const std::wstring& wide)
{
    char* text = wide_to_utf8(wide.c_str());
    std::string out = text;
    mem_free(text);
    return out;
}

// The raw file's ends as a full disk makes them fail: the work is done as
// far as it can be (the file is closed), and the result says it failed.
int flush_failing(FILE* file)
{
    fflush(file);
    return EOF;
}

int close_failing(FILE* file)
{
    fclose(file);
    return EOF;
}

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
        test_folder_remove(base);
        fake_agents_test::TearDown();
    }
    // Plays the squad fight and keeps the log it hands on.
    log_save_context* fight_log()
    {
        scenario s;
        std::string error;
        EXPECT_TRUE(scenario_load(scenario_file("squad_fight.txt").c_str(), &s, &error)) << error;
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

} // namespace

TEST_F(save_thread_test, a_fight_log_is_saved_packed_and_readable)
{
    log_save_context* job = fight_log();
    ASSERT_NE(job, nullptr);
    u32 rows = pool_count(job->rows), events = pool_count(job->events);
    void* mark = status_mark();
    evtc_save_thread(job); // owns and frees the job

    auto archives = files_below(base, L"*.zevtc");
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_NE(archives[0].find(L"\\kelvra.cbtlogs\\Vale Guardian (15438)\\"), std::wstring::npos);
    EXPECT_TRUE(files_below(base, L"*.tmp.zip").empty());
    std::wstring raw = archives[0].substr(0, archives[0].size() - 6);
    EXPECT_EQ(GetFileAttributesW(raw.c_str()), INVALID_FILE_ATTRIBUTES) << "the raw file is gone";

    bool ok = false;
    auto entries = zip_read_all(archives[0], &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name.size(), 15u) << "named like the raw file: the time text";
    evtc_read_log log = evtc_read(entries[0].bytes);
    ASSERT_TRUE(log.ok) << log.error;
    EXPECT_EQ(log.target_species, 15438);
    EXPECT_EQ(log.agents.size(), rows);
    EXPECT_GT(log.events.size(), 0u);
    for (size_t i = 1; i < log.skills.size(); i++)
        EXPECT_LT(log.skills[i - 1].id, log.skills[i].id) << "ascending ids";

    ASSERT_GE(log.events.size(), 3u);
    EXPECT_EQ(log.events[0].kind, KIND_LOG_START);
    EXPECT_EQ(log.events[0].src, LOG_SIGNATURE);
    EXPECT_EQ(log.events[0].dst, 3u) << "a fight log";
    bool build_seen = false;
    for (auto& e : log.events)
        if (e.kind == KIND_HEADER_54)
            build_seen = strcmp((const char*)e.raw + 8, build_text) == 0;
    EXPECT_TRUE(build_seen) << "kind 54 carries the build string";
    EXPECT_EQ(log.events.back().kind, KIND_LOG_END);

    auto lines = status_lines_since(mark);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "evtc: <c=#FFFF60>logged for npc: 15438</c>, agents: " + std::to_string(rows) +
                            ", events: " + std::to_string(events));
    char* utf8 = wide_to_utf8(raw.c_str());
    EXPECT_EQ(lines[1], std::string("evtc: <c=#60FF60>") + utf8 + ".zevtc saved</c>")
        << "the wide path written as UTF-8";
    mem_free(utf8);
}

TEST_F(save_thread_test, two_logs_of_the_same_second_both_survive)
{
    log_save_context* first = fight_log();
    ASSERT_NE(first, nullptr);
    log_save_context* second = job_copy(first);
    evtc_save_thread(first);
    evtc_save_thread(second);
    auto archives = files_below(base, L"*.zevtc");
    ASSERT_EQ(archives.size(), 2u);
    for (auto& a : archives) {
        bool ok = false;
        auto entries = zip_read_all(a, &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(evtc_read(entries.at(0).bytes).ok);
    }
}

TEST_F(save_thread_test, with_the_stop_flag_nothing_is_written)
{
    log_save_context* job = fight_log();
    ASSERT_NE(job, nullptr);
    g_core.stop_flag = 1;
    void* mark = status_mark();
    evtc_save_thread(job);
    EXPECT_TRUE(files_below(base, L"*").empty());
    EXPECT_TRUE(status_lines_since(mark).empty()) << "nothing reported";
}

TEST_F(save_thread_test, a_log_that_cannot_be_packed_keeps_its_raw_file)
{
    CreateDirectoryW(base.c_str(), nullptr);
    std::wstring raw = base + L"\\20261219-120000";
    test_file_write(L"unused", "", 0);
    HANDLE f = CreateFileW(raw.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(f, "EVTC", 4, &n, nullptr);
    CloseHandle(f);

    // The archive cannot be made: a folder stands where it would go.
    CreateDirectoryW((raw + L".tmp.zip").c_str(), nullptr);
    EXPECT_FALSE(evtc_pack(raw.c_str()));
    EXPECT_NE(GetFileAttributesW(raw.c_str()), INVALID_FILE_ATTRIBUTES) << "the raw file is kept";
    slot_ring* errors = g_message_log.channels[LOG_CHANNEL_ERRORS];
    std::string line = ((log_record*)slot_ring_prev(errors, nullptr, nullptr))->text;
    EXPECT_NE(line.find("error</c>: failed to pack log, raw file kept at \""), std::string::npos) << line;
    RemoveDirectoryW((raw + L".tmp.zip").c_str());

    // The final name is taken: the archive is not moved over it.
    f = CreateFileW((raw + L".zevtc").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
    EXPECT_FALSE(evtc_pack(raw.c_str()));
    EXPECT_NE(GetFileAttributesW(raw.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((raw + L".tmp.zip").c_str()), INVALID_FILE_ATTRIBUTES);
    WIN32_FILE_ATTRIBUTE_DATA data;
    GetFileAttributesExW((raw + L".zevtc").c_str(), GetFileExInfoStandard, &data);
    EXPECT_EQ(data.nFileSizeLow, 0u) << "the existing file is not replaced";
    line = ((log_record*)slot_ring_prev(errors, nullptr, nullptr))->text;
    EXPECT_NE(line.find("failed to store log, raw file kept at"), std::string::npos) << line;

    DeleteFileW((raw + L".zevtc").c_str());
    EXPECT_TRUE(evtc_pack(raw.c_str()));
    EXPECT_EQ(GetFileAttributesW(raw.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Each step of the packing failing in turn: the raw file stays, no archive
// is left behind under either name, and the failure is on the errors
// channel.
TEST_F(save_thread_test, a_failed_zip_step_keeps_the_raw_file_and_is_reported)
{
    CreateDirectoryW(base.c_str(), nullptr);
    std::wstring raw = base + L"\\20261219-120000";
    std::vector<u8> bytes(5000, 'E');
    HANDLE f = CreateFileW(raw.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
    CloseHandle(f);
    const char* steps[] = {"the archive's creation", "the entry's start", "the entry's data", "the entry's end",
                           "the archive's close"};
    for (u32 step = 1; step <= 5; step++) {
        const char* what = steps[step - 1];
        void* mark = channel_mark(LOG_CHANNEL_ERRORS);
        zip_layer_fail_nth(step);
        EXPECT_FALSE(evtc_pack(raw.c_str())) << what;
        zip_layer_fail_nth(0);
        EXPECT_EQ(test_file_read(raw.c_str()), bytes) << what << ": the raw file is kept whole";
        EXPECT_TRUE(files_below(base, L"*.zevtc").empty()) << what;
        EXPECT_TRUE(files_below(base, L"*.tmp.zip").empty()) << what;
        auto lines = lines_since(LOG_CHANNEL_ERRORS, mark);
        ASSERT_EQ(lines.size(), 1u) << what;
        EXPECT_NE(lines[0].find("failed to pack log, raw file kept at \"" + utf8_of(raw) + "\""), std::string::npos)
            << what << ": " << lines[0];
    }
    EXPECT_TRUE(evtc_pack(raw.c_str())) << "the next pack goes through";
    EXPECT_EQ(files_below(base, L"*.zevtc").size(), 1u);
}

// A raw file whose flush or close failed may be short: it is kept as it is,
// reported, and neither packed nor announced as saved.
TEST_F(save_thread_test, a_raw_file_whose_flush_or_close_failed_is_kept_unpacked)
{
    log_save_context* first = fight_log();
    ASSERT_NE(first, nullptr);
    struct {
        const char* what;
        evtc_file_end_fn flush, close;
        log_save_context* job;
    } cases[] = {
        {"the flush failed", flush_failing, nullptr, first},
        {"the close failed", nullptr, close_failing, job_copy(first)},
    };
    for (auto& c : cases) {
        void* errors = channel_mark(LOG_CHANNEL_ERRORS);
        void* status = status_mark();
        evtc_save_set_file_ends(c.flush, c.close);
        evtc_save_thread(c.job); // owns and frees the job
        evtc_save_set_file_ends(nullptr, nullptr);
        EXPECT_TRUE(files_below(base, L"*.zevtc").empty()) << c.what;
        EXPECT_TRUE(files_below(base, L"*.tmp.zip").empty()) << c.what;
        auto kept = files_below(base, L"*");
        ASSERT_EQ(kept.size(), 1u) << c.what << ": the raw file alone";
        EXPECT_GT(test_file_read(kept[0].c_str()).size(), 0u) << c.what;
        auto lines = lines_since(LOG_CHANNEL_ERRORS, errors);
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find("failed to write log, partial file kept at \"" + utf8_of(kept[0]) + "\""),
                  std::string::npos)
            << c.what << ": " << lines[0];
        for (auto& line : status_lines_since(status))
            EXPECT_EQ(line.find("saved"), std::string::npos) << c.what << ": " << line;
        DeleteFileW(kept[0].c_str());
    }
}

TEST_F(save_thread_test, a_started_save_runs_on_its_own_thread)
{
    log_save_context* job = fight_log();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(evtc_save_start(job), 1u);
    EXPECT_TRUE(wait_until([] { return evtc_save_running() == 0; }));
    EXPECT_EQ(files_below(base, L"*.zevtc").size(), 1u);
}

// The deeper the set log folder, the less of the log's folder fits below
// it within MAX_PATH: the target's name is cut, then the target folder is
// the species alone, then the log goes into the set folder itself, and past
// that below the documents log folder. Every fight is saved, and every
// archive path stays below MAX_PATH.
TEST_F(save_thread_test, a_deep_log_folder_still_saves_the_fight)
{
    log_save_context* first = fight_log();
    ASSERT_NE(first, nullptr);
    std::wstring documents_logs = std::wstring(documents) + L"\\kelvra.cbtlogs\\Vale Guardian (15438)\\";
    struct {
        size_t base_chars;
        const wchar_t* below_base;  // where the log lands; null: below the documents folder
        const char* warning;        // reported, or null for none
    } cases[] = {
        {150, L"\\kelvra.cbtlogs\\Vale Guardian (15438)\\", nullptr},
        {198, L"\\kelvra.cbtlogs\\Vale Guard (15438)\\", "log path too long, shortened to"},
        {208, L"\\kelvra.cbtlogs\\15438\\", "log path too long, shortened to"},
        {225, L"\\", "log folder unusable, saving to"},
        {245, nullptr, "log folder unusable, saving to"},
    };
    ASSERT_LT(base.size() + 2, cases[0].base_chars) << "the test folder leaves room for the cases";
    // One job per case, copied before the first is saved (which frees it);
    // the fixture frees those a failed case leaves.
    for (size_t i = 1; i < sizeof cases / sizeof cases[0]; i++)
        jobs.push_back(job_copy(first));
    jobs.push_back(first);
    for (auto& c : cases) {
        log_save_context* job = jobs.back();
        jobs.pop_back();
        std::wstring deep = deep_folder(c.base_chars);
        ASSERT_EQ(deep.size(), c.base_chars);
        wcscpy(boss_path, deep.c_str());
        void* errors = channel_mark(LOG_CHANNEL_ERRORS);
        std::wstring archive = save_and_find(job);
        ASSERT_NE(archive, L"") << c.base_chars << ": one log saved";
        EXPECT_LT(archive.size(), (size_t)MAX_PATH) << utf8_of(archive);
        std::wstring folder = archive.substr(0, archive.rfind(L'\\') + 1);
        EXPECT_EQ(folder, c.below_base ? deep + c.below_base : documents_logs) << c.base_chars;
        auto lines = lines_since(LOG_CHANNEL_ERRORS, errors);
        if (!c.warning) {
            EXPECT_TRUE(lines.empty()) << c.base_chars << ": " << lines.at(0);
        } else {
            bool warned = false;
            for (auto& line : lines)
                warned |= line.find(c.warning) != std::string::npos;
            EXPECT_TRUE(warned) << c.base_chars << ": no line '" << c.warning << "'";
        }
        DeleteFileW(archive.c_str());
    }
}

// A name the game hands over with half a surrogate pair (a cut or broken
// text) still names its folder: the lone half becomes U+FFFD, whole pairs
// stay.
TEST_F(save_thread_test, a_lone_surrogate_in_a_name_still_names_its_folder)
{
    log_save_context* job = fight_log();
    ASSERT_NE(job, nullptr);
    g_core.settings.boss_encounter_player_dirs = 1;
    g_core.settings.boss_encounter_guild_dirs = 1;
    wcscpy(job->self_name, L"Ab\xD800" L"c");
    wcscpy(job->guild_name, L"G\xDC00\xD83D\xDE00");
    std::wstring archive = save_and_find(job);
    ASSERT_NE(archive, L"");
    std::wstring folder = archive.substr(0, archive.rfind(L'\\') + 1);
    EXPECT_EQ(folder, std::wstring(documents) + L"\\kelvra.cbtlogs\\Vale Guardian (15438)\\Ab\xFFFD" L"c\\G\xFFFD"
                                                L"\xD83D\xDE00\\")
        << utf8_of(folder);
}

// The log's folder cannot be made (a file stands where it goes): the fight
// is saved into the set log folder itself, and the failure is reported.
TEST_F(save_thread_test, a_log_folder_that_cannot_be_made_saves_into_the_base_folder)
{
    log_save_context* job = fight_log();
    ASSERT_NE(job, nullptr);
    std::wstring set = base + L"\\set";
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, set.c_str(), nullptr), ERROR_SUCCESS);
    HANDLE f = CreateFileW((set + L"\\kelvra.cbtlogs").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    wcscpy(boss_path, set.c_str());
    void* errors = channel_mark(LOG_CHANNEL_ERRORS);
    void* status = status_mark();
    std::wstring archive = save_and_find(job);
    ASSERT_NE(archive, L"");
    EXPECT_EQ(archive.substr(0, archive.rfind(L'\\')), set);
    auto lines = lines_since(LOG_CHANNEL_ERRORS, errors);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_NE(lines[0].find("error</c>: failed to create \"" + utf8_of(set) + "\\kelvra.cbtlogs\\Vale Guardian (15438)\\\""),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines.back().find("log folder unusable, saving to \"" + utf8_of(archive.substr(0, archive.size() - 6))),
              std::string::npos)
        << lines.back();
    auto saved = status_lines_since(status);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1], "evtc: <c=#60FF60>" + utf8_of(archive.substr(0, archive.size() - 6)) + ".zevtc saved</c>");
}
