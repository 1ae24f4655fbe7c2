/*
 * Checks where a fight's log is saved, how its folders and file are named, and what the error
 * channel says when a path is too long or blocked. SetUp points g_core and the save context at
 * buffers inside the fixture, so a test sets up its case by writing to those buffers and then
 * opens a log. The path used comes back in the context's own buffer. Two tests go deeper and call
 * log_name_clean and log_folder_compose directly.
 */
#include "combat/combat_context.h"
#include "evtc/log_save.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/slot_ring.h"
#include "support/log_capture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>
#include <ctime>
#include <string>

namespace {

// Uses local time, so the expected name holds whatever the machine's time zone. The format gives 8
// + 1 + 6 = 15 characters, all ASCII, so widening them one by one is enough.
std::wstring stamp_of(i64 seconds)
{
    char text[32];
    __time64_t t = seconds;
    struct tm local = {};
    _localtime64_s(&local, &t);
    strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return std::wstring(text, text + strlen(text));
}

// With no position given, slot_ring_prev returns the newest slot. The text is copied out, so later
// log lines cannot change the result. The channel must already hold a line.
std::string last_error_line()
{
    slot_ring* ring = g_message_log.channels[LOG_CHANNEL_ERRORS];
    return ((log_record*)slot_ring_prev(ring, nullptr, nullptr))->text;
}

// The context points into this object's own arrays, so they must stay alive and in place for as
// long as a log is being opened.
struct log_save_test : testing::Test {
    std::wstring base;
    id_name_record target = {};
    log_save_context context = {};
    wchar_t self[NAME_BUFFER_BYTES / 2] = {};
    wchar_t guild[NAME_BUFFER_BYTES / 2] = {};
    wchar_t path[LOG_PATH_CHARS] = {};
    wchar_t boss_path[CORE_PATH_CHARS] = {};
    wchar_t documents[CORE_PATH_CHARS] = {};
    core saved;

    void SetUp() override
    {
        // The message log is shared by the whole process and TearDown leaves it standing, so lines
        // from earlier tests may still be in its rings.
        if (!g_message_log.channels)
            message_log_init(&g_message_log);
        saved = g_core;
        base = test_file_path(L"logs");
        // Files left by a run that was broken off would take the expected names and push new logs
        // on to "-1".
        test_folder_remove(base);
        wcscpy(documents, (base + L"\\Documents\\Guild Wars 2\\addons\\kelvra").c_str());
        g_core.documents_folder = documents;
        // The setting holds the buffer's address, so a test changes the log path just by writing
        // to boss_path.
        g_core.settings.boss_encounter_path = boss_path;
        g_core.settings.boss_encounter_npc_dirs = 1;
        g_core.settings.boss_encounter_player_dirs = 0;
        g_core.settings.boss_encounter_guild_dirs = 0;
        strcpy(target.name, "Vale Guardian");
        context.target_record = &target;
        context.target_species = 15438;
        // A fixed time makes every open within a test ask for the same stamp, which the name
        // collision test relies on.
        context.save_time = 1800000000;
        context.self_name = self;
        context.guild_name = guild;
        context.path = path;
    }
    void TearDown() override
    {
        // Only the fields SetUp changed are put back. The pointers among them lead into the
        // fixture and must not outlive it.
        g_core.documents_folder = saved.documents_folder;
        g_core.settings.boss_encounter_path = saved.settings.boss_encounter_path;
        g_core.settings.boss_encounter_npc_dirs = saved.settings.boss_encounter_npc_dirs;
        g_core.settings.boss_encounter_player_dirs = saved.settings.boss_encounter_player_dirs;
        g_core.settings.boss_encounter_guild_dirs = saved.settings.boss_encounter_guild_dirs;
        test_folder_remove(base);
    }
    std::wstring open_and_close()
    {
        FILE* f = evtc_open_file(&context);
        if (!f)
            return L"<none>";
        fclose(f);
        return context.path;
    }
};

} // namespace

TEST_F(log_save_test, folder_naming)
{
    std::wstring logs = std::wstring(documents) + L"\\kelvra.cbtlogs\\";
    std::wstring stamp = stamp_of(context.save_time);
    // Each row gives the settings, the raw names and the folders expected between the log folder
    // and the stamp. "Name...  " loses its trailing dots and spaces and becomes "Name (3)", while
    // CON and lpt1.txt, which Windows reserves for devices, get a leading underscore. A target
    // name made only of forbidden characters leaves just " (15438)", and without target names the
    // folder is the bare species number.
    struct {
        u32 npc_dirs, player_dirs, guild_dirs;
        const char* target_name;
        const wchar_t* self_name;
        const wchar_t* guild_name;
        u32 species;
        std::wstring folder;
    } cases[] = {
        {1, 0, 0, "Vale Guardian", L"", L"", 15438, L"Vale Guardian (15438)\\"},
        {0, 0, 0, "Vale Guardian", L"", L"", 15438, L"15438\\"},
        {1, 0, 0, "<:/\\|?*\">", L"", L"", 15438, L" (15438)\\"},
        {1, 1, 1, "Boss", L"K\u00e4rna", L"Guild \u30ae", 7, L"Boss (7)\\K\u00e4rna\\Guild \u30ae\\"},
        {1, 1, 1, "Boss", L"", L"x", 7, L"Boss (7)\\(none)\\(none)\\"},
        {0, 1, 1, "Map", L"", L"", 2, L"2\\(none)\\(none)\\"},
        {1, 1, 0, "Name...  ", L"CON", L"", 3, L"Name (3)\\_CON\\"},
        {1, 1, 0, "A\x01\x1f" "B", L"lpt1.txt", L"", 3, L"AB (3)\\_lpt1.txt\\"},
        {1, 1, 0, "..", L"a?", L"", 3, L" (3)\\a\\"},
    };
    for (auto& c : cases) {
        g_core.settings.boss_encounter_npc_dirs = c.npc_dirs;
        g_core.settings.boss_encounter_player_dirs = c.player_dirs;
        g_core.settings.boss_encounter_guild_dirs = c.guild_dirs;
        strcpy(target.name, c.target_name);
        wcscpy(self, c.self_name);
        wcscpy(guild, c.guild_name);
        context.target_species = c.species;
        std::wstring expected = logs + c.folder + stamp;
        EXPECT_EQ(open_and_close(), expected) << c.target_name;
        // The returned text alone would not show that the file was really created under that name.
        EXPECT_NE(GetFileAttributesW(expected.c_str()), INVALID_FILE_ATTRIBUTES);
        DeleteFileW(expected.c_str());
    }
}

// Half a surrogate pair names no file: it becomes U+FFFD, wherever it
// stands, and the cut to the name's length never leaves one behind.
TEST(log_name_clean, lone_surrogates_are_replaced_and_pairs_never_split)
{
    std::wstring pair = L"\xD83D\xDE00";
    std::wstring long_pairs = std::wstring(63, L'a') + pair + L"b";   // the cut falls inside the pair
    // Forbidden characters go before the halves are judged, so a pair split by a colon comes out
    // whole. With a limit of 64, 63 letters and a pair are cut back to 63, while 62 letters and a
    // pair fit exactly and only the "b" is lost.
    struct {
        std::wstring name, clean;
    } cases[] = {
        {L"Ab\xD800" L"c", L"Ab\xFFFD" L"c"},
        {L"Ab\xDC00", L"Ab\xFFFD"},
        {L"\xD800", L"\xFFFD"},
        {L"x" + pair + L"y", L"x" + pair + L"y"},
        {L"\xDE00\xD83D", L"\xFFFD\xFFFD"},                         // the halves in the wrong order
        {L"\xD83D\xD83D\xDE00", L"\xFFFD" + pair},                  // a high half, then a whole pair
        {L"\xD83D:\xDE00", pair},                                    // joined once the colon is gone
        {long_pairs, std::wstring(63, L'a')},
        {std::wstring(62, L'a') + pair + L"b", std::wstring(62, L'a') + pair},
    };
    for (auto& c : cases) {
        // Cleaning works in place, so the buffer must hold the uncleaned name, which is longer
        // than the limit in the last rows.
        wchar_t name[LOG_NAME_MAX_CHARS * 2 + 1] = {};
        wcscpy(name, c.name.c_str());
        log_name_clean(name);
        EXPECT_EQ(std::wstring(name), c.clean) << c.name.size() << " characters";
    }
}

TEST_F(log_save_test, a_set_log_path_is_created_with_its_parents)
{
    wcscpy(boss_path, (base + L"\\D\u00e9p\\deep\\er").c_str());
    std::wstring got = open_and_close();
    EXPECT_EQ(got, std::wstring(boss_path) + L"\\kelvra.cbtlogs\\Vale Guardian (15438)\\" +
                       stamp_of(context.save_time));
    EXPECT_NE(GetFileAttributesW(got.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(log_save_test, two_logs_of_one_second_get_their_own_files)
{
    FILE* first = evtc_open_file(&context);
    ASSERT_NE(first, nullptr);
    // Copied now, because the next open writes its path into the same buffer.
    std::wstring first_path = context.path;
    FILE* second = evtc_open_file(&context);
    ASSERT_NE(second, nullptr);
    std::wstring second_path = context.path;
    EXPECT_EQ(second_path, first_path + L"-1");
    fputs("one", first);
    fputs("two", second);
    fclose(first);
    fclose(second);
    EXPECT_EQ(test_file_read(first_path.c_str()).size(), 3u);

    // A finished archive of the next name also takes that name.
    std::wstring archive = first_path + L"-2.zevtc";
    // Closed at once, so it is the file's existence that takes the name and not an open handle.
    HANDLE f = CreateFileW(archive.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    CloseHandle(f);
    // The plain stamp and "-1" exist as raw logs and "-2" as an archive, so "-3" is the first free
    // name.
    EXPECT_EQ(open_and_close(), first_path + L"-3");
}

TEST_F(log_save_test, long_names_are_cut_and_a_path_too_long_is_shortened_and_reported)
{
    std::string long_name(300, 'N');
    strcpy(target.name, long_name.substr(0, 127).c_str());
    std::wstring got = open_and_close();
    ASSERT_NE(got, L"<none>");
    // The closing " (15438)" shows that the cut spares the species number: only the name is
    // limited, not the whole folder.
    EXPECT_NE(got.find(std::wstring(64, L'N') + L" (15438)\\"), std::wstring::npos);
    EXPECT_EQ(got.find(std::wstring(65, L'N')), std::wstring::npos) << "cut to 64 characters";

    // A base folder so deep that the named folders cannot fit.
    std::wstring deep = base + L"\\" + std::wstring(120, L'd');
    wcscpy(boss_path, deep.c_str());
    g_core.settings.boss_encounter_player_dirs = 1;
    // Below base the full path would now need 121 + 16 + 73 + 61 + 15 = 286 characters: the deep
    // folder, the log folder, the target, the player and the stamp.
    wcscpy(self, std::wstring(60, L'p').c_str());
    got = open_and_close();
    ASSERT_NE(got, L"<none>");
    // Even a shortened path must leave room for eight more characters and the terminator.
    EXPECT_LT(got.size() + 8, (size_t)LOG_PATH_CHARS);
    EXPECT_NE(last_error_line().find("log path too long, shortened to"), std::string::npos);

    // Too deep for any log path: the log goes below the documents log
    // folder, and it is said why.
    wcscpy(boss_path, (base + L"\\" + std::wstring(240, L'x')).c_str());
    got = open_and_close();
    // A find result of 0 means the path starts this way. The match ends before the player folder,
    // so it does not depend on how that one turned out.
    EXPECT_EQ(got.find(std::wstring(documents) + L"\\kelvra.cbtlogs\\" + std::wstring(64, L'N') + L" (15438)\\"), 0u)
        << got.size();
    EXPECT_NE(last_error_line().find("log folder unusable, saving to"), std::string::npos) << last_error_line();

    // With the documents folder as deep, nothing is opened.
    wchar_t deep_documents[CORE_PATH_CHARS];
    wcscpy(deep_documents, boss_path);
    g_core.documents_folder = deep_documents;
    EXPECT_EQ(open_and_close(), L"<none>");
    EXPECT_NE(last_error_line().find("error</c>: failed to open"), std::string::npos);
    g_core.documents_folder = documents;
}

TEST_F(log_save_test, a_folder_that_cannot_be_made_is_reported)
{
    // The failed first try is looked for in all the captured text, as last_error_line would show
    // only the newest line.
    log_capture debug;
    // A file stands where the set log folder should be: the log goes below
    // the documents log folder.
    CreateDirectoryW(base.c_str(), nullptr);
    std::wstring blocker = base + L"\\blocked";
    HANDLE f = CreateFileW(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    CloseHandle(f);
    wcscpy(boss_path, blocker.c_str());
    std::wstring got = open_and_close();
    EXPECT_EQ(got.find(std::wstring(documents) + L"\\kelvra.cbtlogs\\"), 0u) << got;
    // The converted text is a heap block owned by the caller, hence the mem_free once it has been
    // compared.
    char* blocker_utf8 = wide_to_utf8(blocker.c_str());
    EXPECT_NE(debug.text().find("error: failed to open \"" + std::string(blocker_utf8)), std::string::npos)
        << debug.text();
    mem_free(blocker_utf8);

    // The documents folder blocked too: nothing is opened, the path tried
    // last is kept, and the failure is reported.
    wchar_t blocked_documents[CORE_PATH_CHARS];
    wcscpy(blocked_documents, blocker.c_str());
    g_core.documents_folder = blocked_documents;
    EXPECT_EQ(open_and_close(), L"<none>");
    EXPECT_EQ(std::wstring(context.path).find(blocker + L"\\"), 0u) << "the path is kept also when the open failed";
    EXPECT_NE(last_error_line().find("error</c>: failed to open \""), std::string::npos) << last_error_line();
    g_core.documents_folder = documents;
}

// Every base length up to one past the room, with and without the player and
// guild folders, so that each step of the folder lands exactly on the end of
// the buffer once: nothing is written past it, and a folder composed leaves
// room for the file name.
TEST_F(log_save_test, a_folder_on_the_edge_of_the_path_room_writes_nothing_past_it)
{
    // The guard follows the folder directly, so the first character written past the buffer lands
    // in it.
    struct {
        wchar_t folder[LOG_PATH_CHARS];
        wchar_t guard[16];
    } out;
    // Differs from both the fill and zero, so even a stray terminator is noticed.
    const wchar_t GUARD = 0xA5A5;
    const size_t file_room = 15 + 3 + LOG_ARCHIVE_SUFFIX_CHARS;
    strcpy(target.name, "Boss");
    wcscpy(self, L"Player");
    wcscpy(guild, L"Guild");
    std::wstring stem = base + L"\\";
    for (u32 people = 0; people < 2; people++) {
        g_core.settings.boss_encounter_player_dirs = people;
        g_core.settings.boss_encounter_guild_dirs = people;
        // Without this count the test would also pass if every compose failed, since the room is
        // checked only on success.
        u32 composed = 0;
        for (size_t length = stem.size() + 1; length <= LOG_PATH_CHARS + 1; length++) {
            wcscpy(boss_path, (stem + std::wstring(length - stem.size(), L'b')).c_str());
            // Filling the whole buffer removes the terminator of the previous pass, so wcslen
            // cannot measure an old result.
            wmemset(out.folder, L'x', LOG_PATH_CHARS);
            wmemset(out.guard, GUARD, 16);
            bool shortened = false;
            bool ok = log_folder_compose(&context, out.folder, &shortened);
            // Checked before looking at ok, because a compose that gives up must not write past
            // the end either.
            for (u32 i = 0; i < 16; i++)
                ASSERT_EQ(out.guard[i], GUARD) << "base of " << length << " characters, people folders " << people
                                               << ": written past the buffer at " << i;
            if (ok) {
                composed++;
                EXPECT_LT(wcslen(out.folder) + file_room, (size_t)LOG_PATH_CHARS) << length;
            }
        }
        EXPECT_GT(composed, 0u) << "the short bases compose";
    }
}
