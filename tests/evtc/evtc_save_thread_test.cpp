// The save thread end to end: the demo's squad fight is played, its log
// saved as a ".zevtc" archive, and the archive read back with the zip and
// combat-log readers of the tests.
#include "evtc/save_thread_fixture.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <shlobj.h>

#include <cerrno>
#include <io.h>
#include <random>

namespace {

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

// The raw file's ends failing only the first time: the next place's file
// ends well.
int ends_failed;
int flush_failing_once(FILE* file)
{
    return ends_failed++ ? fflush(file) : flush_failing(file);
}

int close_failing_once(FILE* file)
{
    return ends_failed++ ? fclose(file) : close_failing(file);
}

// Disks with little room, as the writer meets them: a file below a disk's
// root takes what room is left, and then the write falls short with the
// error of a full disk. A removed file gives no room back, so a place after
// a failed one on the same disk fails too, as a file system that has not
// yet freed it would.
struct test_disk {
    std::wstring root;
    size_t room;
};
std::vector<test_disk> disks;

// The file's path as the system names it, without the "\\?\" prefix.
std::wstring file_path_of(FILE* file)
{
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetFinalPathNameByHandleW((HANDLE)_get_osfhandle(_fileno(file)), path, MAX_PATH * 2,
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    std::wstring out(path, n < MAX_PATH * 2 ? n : 0);
    return out.compare(0, 4, L"\\\\?\\") == 0 ? out.substr(4) : out;
}

size_t write_with_room(const void* buffer, size_t size, size_t count, FILE* file)
{
    std::wstring path = file_path_of(file);
    size_t want = size * count;
    for (test_disk& disk : disks) {
        if (_wcsnicmp(path.c_str(), (disk.root + L"\\").c_str(), disk.root.size() + 1) != 0)
            continue;
        size_t n = want < disk.room ? want : disk.room;
        disk.room -= n;
        size_t done = n ? fwrite(buffer, 1, n, file) : 0;
        if (done == want)
            return count;
        errno = ENOSPC;
        return done / size;
    }
    return fwrite(buffer, size, count, file);
}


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
    EXPECT_NE(line.find("error</c>: failed to pack log \""), std::string::npos) << line;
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
    EXPECT_NE(line.find("failed to store log \""), std::string::npos) << line;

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
        EXPECT_NE(lines[0].find("failed to pack log \"" + utf8_of(raw) + "\": error "), std::string::npos)
            << what << ": " << lines[0];
    }
    EXPECT_TRUE(evtc_pack(raw.c_str())) << "the next pack goes through";
    EXPECT_EQ(files_below(base, L"*.zevtc").size(), 1u);
}

// A failed flush or close leaves a raw file that may be short: it is
// removed, reported, never packed, and the log moves on to the next place
// (the documents log folder itself, here); when every place fails so,
// nothing is left and the end says the log was not saved.
TEST_F(save_thread_test, a_raw_file_whose_flush_or_close_failed_is_removed_and_the_log_moves_on)
{
    log_save_context* first = fight_log();
    ASSERT_NE(first, nullptr);
    struct {
        const char* what;
        evtc_file_end_fn flush, close;
        u32 failures; // of the two places the documents folder gives
    } cases[] = {
        {"the flush failed once", flush_failing_once, nullptr, 1},
        {"the close failed once", nullptr, close_failing_once, 1},
        {"every flush failed", flush_failing, nullptr, 2},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        jobs.push_back(job_copy(first));
    evtc_save_job_free(first);
    for (auto& c : cases) {
        log_save_context* job = jobs.back();
        jobs.pop_back();
        void* errors = channel_mark(LOG_CHANNEL_ERRORS);
        void* status = status_mark();
        ends_failed = 0;
        evtc_save_set_file_ends(c.flush, c.close);
        evtc_save_thread(job); // owns and frees the job
        evtc_save_set_file_ends(nullptr, nullptr);
        auto lines = lines_since(LOG_CHANNEL_ERRORS, errors);
        u32 write_failures = 0;
        for (auto& line : lines)
            write_failures += line.find("failed to write log \"") != std::string::npos &&
                              line.find("; partial file removed") != std::string::npos;
        EXPECT_EQ(write_failures, c.failures) << c.what;
        auto saved = status_lines_since(status);
        ASSERT_EQ(saved.size(), 2u) << c.what;
        auto left = files_below(base, L"*");
        if (c.failures == 2) {
            EXPECT_TRUE(left.empty()) << c.what << ": " << utf8_of(left.at(0));
            EXPECT_NE(saved[1].find("evtc: <c=#FF6060>log not saved, no log folder could take it</c>, last tried \"" +
                                    utf8_of(documents) + "\\"),
                      std::string::npos)
                << c.what << ": " << saved[1];
            continue;
        }
        ASSERT_EQ(left.size(), 1u) << c.what << ": the archive alone";
        EXPECT_EQ(left[0].substr(0, left[0].rfind(L'\\')), documents) << c.what << ": the next place";
        EXPECT_EQ(saved[1].find("evtc: <c=#60FF60>"), 0u) << c.what << ": " << saved[1];
        DeleteFileW(left[0].c_str());
    }
}

// Full disks as the writer meets them (the write seam): the set log folder
// on one disk, the documents log folder on another, each with the room of
// the row. A write that falls short removes its partial file and moves on;
// the fight lands in the first place with room for the whole file, and
// nothing else is left on either disk; with no room anywhere, the end says
// so on the status channel and in the debug log. Seeded rows of random room
// follow the fixed ones.
TEST_F(save_thread_test, a_full_disk_moves_the_log_on_until_it_is_saved)
{
    log_save_context* first = fight_log();
    ASSERT_NE(first, nullptr);
    size_t head = 0, whole = log_size(first, &head);
    ASSERT_GT(whole, head + 64 * 100) << "a fight with events to lose";
    std::wstring set = base + L"\\set";
    wcscpy(boss_path, set.c_str());
    std::wstring named = L"\\kelvra.cbtlogs\\Vale Guardian (15438)\\";
    enum lands { LANDS_SET, LANDS_DOCUMENTS, LANDS_NOWHERE };
    struct room_case {
        std::string what;
        size_t set_room, documents_room;
        lands expected;
    };
    std::vector<room_case> cases = {
        {"0 bytes free", 0, SIZE_MAX, LANDS_DOCUMENTS},
        {"2 KB free", 2048, SIZE_MAX, LANDS_DOCUMENTS},
        {"room for the header", 16, SIZE_MAX, LANDS_DOCUMENTS},
        {"room for the header and tables, not the events", head, SIZE_MAX, LANDS_DOCUMENTS},
        {"one byte short", whole - 1, SIZE_MAX, LANDS_DOCUMENTS},
        {"room for the whole file", whole, 0, LANDS_SET},
        {"0 bytes free on both", 0, 0, LANDS_NOWHERE},
        {"2 KB free on both", 2048, 2048, LANDS_NOWHERE},
        {"the fallback one byte short", head, whole - 1, LANDS_NOWHERE},
        {"the fallback just has room", head, whole, LANDS_DOCUMENTS},
    };
    const u32 seed = 20240627;
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> room(0, whole + whole / 4);
    for (int i = 0; i < 12; i++) {
        size_t a = room(random), b = room(random);
        cases.push_back({"seed " + std::to_string(seed) + " row " + std::to_string(i) + ": " + std::to_string(a) +
                             " and " + std::to_string(b) + " bytes free of " + std::to_string(whole),
                         a, b, a >= whole ? LANDS_SET : b >= whole ? LANDS_DOCUMENTS : LANDS_NOWHERE});
    }
    for (size_t i = 0; i < cases.size(); i++)
        jobs.push_back(job_copy(first));
    evtc_save_job_free(first);

    evtc_write_set_file_write(write_with_room);
    for (auto& c : cases) {
        log_save_context* job = jobs.back();
        jobs.pop_back();
        disks = {{set, c.set_room}, {documents, c.documents_room}};
        void* errors = channel_mark(LOG_CHANNEL_ERRORS);
        void* status = status_mark();
        log_capture debug;
        // Through the save thread, as a fight's end starts it.
        ASSERT_EQ(evtc_save_start(job), 1u) << c.what;
        ASSERT_TRUE(wait_until([] { return evtc_save_running() == 0; }, SAVE_CASE_MS)) << c.what << ": still saving";

        auto archives = files_below(base, L"*.zevtc");
        auto left = files_below(base, L"*");
        auto saved = status_lines_since(status);
        ASSERT_EQ(saved.size(), 2u) << c.what;
        if (c.expected == LANDS_NOWHERE) {
            EXPECT_TRUE(left.empty()) << c.what << ": no 0-byte or partial file is the trace: " << utf8_of(left.at(0));
            EXPECT_EQ(saved[1].find("evtc: <c=#FF6060>log not saved, no log folder could take it</c>"), 0u)
                << c.what << ": " << saved[1];
            EXPECT_NE(debug.text().find(": error: log not saved, no log folder could take it"), std::string::npos)
                << c.what << ": " << debug.text();
        } else {
            ASSERT_EQ(archives.size(), 1u) << c.what;
            EXPECT_EQ(left.size(), 1u) << c.what << ": the archive alone is left";
            std::wstring folder = archives[0].substr(0, archives[0].rfind(L'\\') + 1);
            EXPECT_EQ(folder, (c.expected == LANDS_SET ? set : std::wstring(documents)) + named)
                << c.what << ": " << utf8_of(folder);
            bool ok = false;
            auto entries = zip_read_all(archives[0], &ok);
            ASSERT_TRUE(ok && entries.size() == 1) << c.what;
            EXPECT_EQ(entries[0].bytes.size(), whole) << c.what << ": the whole log";
            EXPECT_TRUE(evtc_read(entries[0].bytes).ok) << c.what;
            EXPECT_EQ(saved[1], "evtc: <c=#60FF60>" + utf8_of(archives[0].substr(0, archives[0].size() - 6)) +
                                    ".zevtc saved</c>")
                << c.what;
        }
        // Each place that fell short said so; a place on a disk already
        // full is another failed write.
        u32 failed_writes = 0;
        for (auto& line : lines_since(LOG_CHANNEL_ERRORS, errors))
            failed_writes += line.find("failed to write log \"") != std::string::npos &&
                             line.find("error 28 (No space left on device); partial file removed") != std::string::npos;
        u32 expected_failures = c.expected == LANDS_SET ? 0 : c.expected == LANDS_DOCUMENTS ? 2 : 4;
        EXPECT_EQ(failed_writes, expected_failures) << c.what;
        for (auto& archive : archives)
            DeleteFileW(archive.c_str());
    }
    evtc_write_set_file_write(nullptr);
}

// The archive cannot be made at the first place: the whole raw file is kept
// while the next place is tried, and removed once that place saves the
// log; when no later place can, the raw file is the log, and the end says
// where it is.
TEST_F(save_thread_test, a_raw_file_that_could_not_be_packed_is_kept_until_another_place_saves_the_log)
{
    log_save_context* first = fight_log();
    ASSERT_NE(first, nullptr);
    size_t head = 0, whole = log_size(first, &head);
    ASSERT_GT(whole, 0u);
    std::wstring set = base + L"\\set";
    wcscpy(boss_path, set.c_str());
    jobs.push_back(job_copy(first));

    void* status = status_mark();
    zip_layer_fail_nth(1);
    evtc_save_thread(first);
    auto left = files_below(base, L"*");
    ASSERT_EQ(left.size(), 1u) << "the archive alone";
    EXPECT_EQ(left[0].substr(0, left[0].rfind(L'\\') + 1), set + L"\\") << "in the set folder itself";
    EXPECT_EQ(left[0].substr(left[0].size() - 6), L".zevtc");
    EXPECT_EQ(status_lines_since(status).back().find("evtc: <c=#60FF60>"), 0u);
    DeleteFileW(left[0].c_str());

    // Room for one raw file on the set folder's disk, none on the other.
    log_save_context* job = jobs.back();
    jobs.pop_back();
    disks = {{set, whole}, {documents, 0}};
    evtc_write_set_file_write(write_with_room);
    status = status_mark();
    log_capture debug;
    zip_layer_fail_nth(1);
    evtc_save_thread(job);
    evtc_write_set_file_write(nullptr);
    left = files_below(base, L"*");
    ASSERT_EQ(left.size(), 1u) << "the first raw file alone";
    EXPECT_EQ(left[0].substr(0, left[0].rfind(L'\\') + 1), set + L"\\kelvra.cbtlogs\\Vale Guardian (15438)\\");
    std::vector<u8> raw = test_file_read(left[0].c_str());
    EXPECT_EQ(raw.size(), whole) << "whole";
    EXPECT_TRUE(evtc_read(raw).ok);
    auto lines = status_lines_since(status);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "evtc: <c=#FFFF60>log not packed, kept unpacked at " + utf8_of(left[0]) + "</c>");
    EXPECT_NE(debug.text().find(": warning: log not packed, kept unpacked at \"" + utf8_of(left[0]) + "\""),
              std::string::npos)
        << debug.text();
    DeleteFileW(left[0].c_str());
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
