// The save thread on real full disks. tests/evtc/evtc_full_disk_test.sh
// mounts two small tmpfs disks and names them here as Windows paths: one
// holds the set log folder, the other the documents log folder. Each case
// fills the disks to its free space, saves the squad fight's log through
// the save thread as a fight's end starts it, and looks at what the disks
// hold and what the log said. tmpfs hands out whole pages, so free space
// is counted in pages.
#include "evtc/save_thread_fixture.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <random>

namespace {

#define DISK_PAGE 4096u

std::wstring env_path(const wchar_t* name)
{
    wchar_t value[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
    return n && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

u64 disk_free(const std::wstring& folder)
{
    ULARGE_INTEGER free_bytes = {};
    if (!GetDiskFreeSpaceExW((folder + L"\\").c_str(), &free_bytes, nullptr, nullptr))
        return 0;
    return free_bytes.QuadPart;
}

// Fills the disk below root until pages pages are free; false when the disk
// cannot be brought there.
bool disk_leave_free(const std::wstring& root, u64 pages)
{
    u64 now = disk_free(root);
    u64 want = pages * DISK_PAGE;
    if (now < want)
        return false;
    HANDLE f = CreateFileW((root + L"\\filler").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    std::vector<u8> block(1 << 16, 'F');
    for (u64 left = now - want; left;) {
        DWORD chunk = (DWORD)(left < block.size() ? left : block.size()), n = 0;
        if (!WriteFile(f, block.data(), chunk, &n, nullptr) || n != chunk)
            break;
        left -= chunk;
    }
    CloseHandle(f);
    return disk_free(root) == want;
}

u64 pages_of(u64 bytes) { return (bytes + DISK_PAGE - 1) / DISK_PAGE; }

enum lands { LANDS_SET, LANDS_DOCUMENTS, LANDS_KEPT, LANDS_NOWHERE, LANDS_EITHER };

const char* lands_name(lands l)
{
    static const char* names[] = {"the set folder", "the documents folder", "kept unpacked", "nowhere", "-"};
    return names[l];
}

struct full_disk_test : save_thread_test {
    std::wstring set_disk, documents_disk, set_root, documents_root;
    void SetUp() override
    {
        save_thread_test::SetUp();
        set_disk = env_path(L"KELVRA_FULL_DISK_SET");
        documents_disk = env_path(L"KELVRA_FULL_DISK_DOCUMENTS");
        if (set_disk.empty() || documents_disk.empty())
            GTEST_SKIP() << "no full disks: run through evtc_full_disk_test.sh, which mounts them";
        // Everything a case leaves is below one folder of each disk.
        set_root = set_disk + L"\\k";
        documents_root = documents_disk + L"\\k";
        disks_clear();
        wcscpy(documents, (documents_root + L"\\Documents\\Guild Wars 2\\addons\\kelvra").c_str());
    }
    void TearDown() override
    {
        if (!set_disk.empty() && !documents_disk.empty())
            disks_clear();
        save_thread_test::TearDown();
    }
    void disks_clear()
    {
        test_folder_remove(set_root);
        test_folder_remove(documents_root);
        CreateDirectoryW(set_root.c_str(), nullptr);
        CreateDirectoryW(documents_root.c_str(), nullptr);
    }
    // Every file left on both disks but the fillers.
    std::vector<std::wstring> files_left()
    {
        std::vector<std::wstring> out;
        for (const std::wstring& root : {set_root, documents_root})
            for (const std::wstring& f : files_below(root, L"*"))
                if (f != root + L"\\filler")
                    out.push_back(f);
        return out;
    }
};

struct disk_case {
    std::string what;
    u64 set_pages, documents_pages;
    lands expected;
};

} // namespace

TEST_F(full_disk_test, a_fight_whose_folder_is_full_is_saved_in_the_next_place_or_said_lost)
{
    // The stand-in's squad of 50 for three minutes: a log of megabytes,
    // written in many blocks.
    log_save_context* first = fight_log("standin_squad.txt");
    ASSERT_NE(first, nullptr);
    jobs.push_back(first); // freed by the fixture
    // The set log folder; the fight's play resets the settings.
    wcscpy(boss_path, (set_root + L"\\logs").c_str());
    // The fight's file, its head (header and tables) and its archive, in
    // pages: saving in a place needs the raw file and the archive at once.
    size_t head = 0, whole = log_size(first, &head);
    ASSERT_GT(whole, 0u);
    u64 archive_bytes = 0;
    {
        log_save_context* probe = job_copy(first);
        void* errors = channel_mark(LOG_CHANNEL_ERRORS);
        void* status = status_mark();
        evtc_save_thread(probe); // into the set folder, the disks empty
        auto archives = files_below(set_root, L"*.zevtc");
        std::string said;
        for (auto& line : lines_since(LOG_CHANNEL_ERRORS, errors))
            said += "\n" + line;
        for (auto& line : status_lines_since(status))
            said += "\n" + line;
        ASSERT_EQ(archives.size(), 1u) << "the disks have room for the fight" << said;
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExW(archives[0].c_str(), GetFileExInfoStandard, &data));
        archive_bytes = data.nFileSizeLow;
        disks_clear();
    }
    u64 raw = pages_of(whole), need = raw + pages_of(archive_bytes);
    ASSERT_LT(pages_of(head), raw) << "the events take pages of their own";
    ASSERT_GT(disk_free(set_root), (need + need / 3 + 2) * DISK_PAGE) << "the disk holds a fight with room to spare";
    ASSERT_GT(disk_free(documents_root), (need + need / 3 + 2) * DISK_PAGE);
    const u64 room = need + 2;

    std::vector<disk_case> cases = {
        {"0 bytes free, the documents disk has room", 0, room, LANDS_DOCUMENTS},
        {"one page free (the least above none), the documents disk has room", 1, room, LANDS_DOCUMENTS},
        {"room for the header, not the events", pages_of(head), room, LANDS_DOCUMENTS},
        {"room for the raw file, not its archive", raw, room, LANDS_DOCUMENTS},
        {"room for the raw file, not its archive, the documents disk full", raw, 0, LANDS_KEPT},
        {"room for the whole save", need + 1, 0, LANDS_SET},
        {"0 bytes free on both disks", 0, 0, LANDS_NOWHERE},
        {"0 bytes free, one page on the documents disk", 0, 1, LANDS_NOWHERE},
        {"room for the header on both disks", pages_of(head), pages_of(head), LANDS_NOWHERE},
    };
    // Random free space around the sizes that matter. The archive's size
    // moves a little with the log's end time, so a row within a page of
    // the whole save's need is held only to what every outcome keeps.
    const u32 seed = 541;
    std::mt19937 random(seed);
    std::uniform_int_distribution<u64> pages(0, need + need / 3);
    auto near_need = [&](u64 p) { return p + 1 == need || p == need; };
    for (int i = 0; i < 8; i++) {
        u64 a = pages(random), b = pages(random);
        lands expected = a >= need ? LANDS_SET : b >= need ? LANDS_DOCUMENTS : a >= raw || b >= raw ? LANDS_KEPT
                                                                                                    : LANDS_NOWHERE;
        if (near_need(a) || (a < need && near_need(b)))
            expected = LANDS_EITHER;
        cases.push_back({"seed " + std::to_string(seed) + " row " + std::to_string(i) + ": " + std::to_string(a) +
                             " and " + std::to_string(b) + " pages free, " + std::to_string(need) + " needed",
                         a, b, expected});
    }

    std::wstring named = L"\\kelvra.cbtlogs\\Vale Guardian (15438)\\";
    for (auto& c : cases) {
        SCOPED_TRACE(c.what + ", expected " + lands_name(c.expected));
        disks_clear();
        ASSERT_TRUE(disk_leave_free(set_root, c.set_pages)) << disk_free(set_root);
        ASSERT_TRUE(disk_leave_free(documents_root, c.documents_pages)) << disk_free(documents_root);
        void* status = status_mark();
        log_capture debug;
        // Through the save thread, as a fight's end starts it.
        ASSERT_EQ(evtc_save_start(job_copy(first)), 1u);
        ASSERT_TRUE(wait_until([] { return evtc_save_running() == 0; }, SAVE_CASE_MS)) << "still saving";

        auto left = files_left();
        auto saved = status_lines_since(status);
        ASSERT_EQ(saved.size(), 2u);
        const std::string& end = saved[1];
        lands got = LANDS_NOWHERE;
        if (end.find(".zevtc saved</c>") != std::string::npos)
            got = end.find(utf8_of(set_root)) != std::string::npos ? LANDS_SET : LANDS_DOCUMENTS;
        else if (end.find("log not packed, kept unpacked at ") != std::string::npos)
            got = LANDS_KEPT;
        if (c.expected != LANDS_EITHER) {
            EXPECT_EQ(lands_name(got), std::string(lands_name(c.expected))) << end;
        }

        // What every outcome keeps: one whole log where the end line says,
        // and no 0-byte or partial file anywhere.
        if (got == LANDS_SET || got == LANDS_DOCUMENTS) {
            ASSERT_EQ(left.size(), 1u) << "the archive alone: " << utf8_of(left.at(0));
            std::wstring folder = left[0].substr(0, left[0].rfind(L'\\') + 1);
            EXPECT_EQ(folder, (got == LANDS_SET ? std::wstring(boss_path) : std::wstring(documents)) + named)
                << utf8_of(folder);
            EXPECT_EQ(end, "evtc: <c=#60FF60>" + utf8_of(left[0].substr(0, left[0].size() - 6)) + ".zevtc saved</c>");
            bool ok = false;
            auto entries = zip_read_all(left[0], &ok);
            ASSERT_TRUE(ok && entries.size() == 1);
            EXPECT_EQ(entries[0].bytes.size(), whole) << "the whole log";
            EXPECT_TRUE(evtc_read(entries[0].bytes).ok);
        } else if (got == LANDS_KEPT) {
            ASSERT_EQ(left.size(), 1u) << "the raw file alone: " << utf8_of(left.at(0));
            EXPECT_EQ(end, "evtc: <c=#FFFF60>log not packed, kept unpacked at " + utf8_of(left[0]) + "</c>");
            std::vector<u8> bytes = test_file_read(left[0].c_str());
            EXPECT_EQ(bytes.size(), whole) << "the whole log";
            EXPECT_TRUE(evtc_read(bytes).ok);
            EXPECT_NE(debug.text().find(": warning: log not packed, kept unpacked at"), std::string::npos)
                << debug.text();
        } else {
            EXPECT_TRUE(left.empty()) << "a file left as the only trace: " << utf8_of(left.at(0));
            EXPECT_EQ(end.find("evtc: <c=#FF6060>log not saved, no log folder could take it</c>"), 0u) << end;
            EXPECT_NE(debug.text().find(": error: log not saved, no log folder could take it"), std::string::npos)
                << debug.text();
        }
    }
}
