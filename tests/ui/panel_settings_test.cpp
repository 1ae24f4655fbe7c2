// The settings file as a whole: the windows' sections read and written, the
// default windows, malformed sections, saving in order and again unchanged,
// the appearance keys only with their switch, non-Latin texts, and the
// reading rules of the keys that came with the windows, and the texts of
// hand-edited blobs ended within their fields.
#include "combat/agent.h"
#include "fake_game/fake_world.h"
#include "runtime/base64.h"
#include "runtime/core.h"
#include "runtime/ini.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "support/imgui_harness.h"
#include "support/log_capture.h"
#include "support/test_files.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_settings.h"
#include "ui/panel_states.h"
#include "ui/windows/bufftable_settings.h"
#include "ui/windows/chcli_settings.h"
#include "ui/windows/metrics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Asked for no section, the API returns all section names one after another, each ended by a zero
// and the list by a further one. For "keys" and "session" s stands at 0, then 5, then 13, where
// the zero ends the loop.
std::vector<std::wstring> section_names(const std::wstring& file)
{
    std::vector<wchar_t> buffer(65536);
    DWORD n = GetPrivateProfileStringW(nullptr, nullptr, L"", buffer.data(), (DWORD)buffer.size(), file.c_str());
    std::vector<std::wstring> names;
    for (const wchar_t* s = buffer.data(); s < buffer.data() + n && *s; s += wcslen(s) + 1)
        names.push_back(s);
    return names;
}

bool has(const std::vector<std::wstring>& names, const wchar_t* name)
{
    for (const std::wstring& n : names)
        if (n == name)
            return true;
    return false;
}

// Cuts the 25-character prefix from each captured line so that messages can be compared from their
// start; shorter lines stay whole.
std::vector<std::string> debug_bodies(const log_capture& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        out.push_back(line.size() >= 25 ? line.substr(25) : line);
    return out;
}

// Each test begins with an empty registry and no file. It writes what the file should hold with
// put(), calls start() to go through a program start on it, changes the state, saves, and reads
// the file back to see what was written.
struct settings_file_test : testing::Test {
    std::wstring file;
    wchar_t* saved_ini = nullptr;
    core_settings saved_settings = {};
    void (*saved_loaded)(core*) = nullptr;

    void SetUp() override
    {
        memset(&g_panels, 0, sizeof g_panels);
        panel_registry_init(&g_panels);
        harness_reset();
        file = test_file_path(L"kelvra_settings.ini");
        DeleteFileW(file.c_str());
        saved_ini = g_core.ini_path;
        g_core.ini_path = file.data();
        saved_settings = g_core.settings;
        // No version check when the file says so (none is connected here).
        saved_loaded = settings_main_loaded;
        settings_main_loaded = nullptr;
        if (g_core.settings.boss_encounter_pool)
            pool_clear(g_core.settings.boss_encounter_pool);
    }
    void TearDown() override
    {
        g_core.ini_path = saved_ini;
        g_core.settings = saved_settings;
        settings_main_loaded = saved_loaded;
        DeleteFileW(file.c_str());
    }
    // The profile API makes a missing file in the ANSI code page and keeps the encoding of one
    // that exists. Tests that need other letters call settings_file_prepare first, which gives a
    // UTF-16 file.
    void put(const wchar_t* section, const wchar_t* key, const wchar_t* value)
    {
        WritePrivateProfileStringW(section, key, value, file.c_str());
    }
    u32 read(const wchar_t* section, const wchar_t* key, i64 fallback = 12345)
    {
        return ini_read_int(section, key, fallback, file.c_str());
    }
    // A start with this file: the registry, the panels' sections, the main
    // settings and the appearance.
    void start()
    {
        // Panels found before this call belong to the old registry; look them up again afterwards.
        memset(&g_panels, 0, sizeof g_panels);
        panel_registry_init(&g_panels);
        settings_load_panels(&g_panels, file.c_str());
        settings_load_main(file.c_str());
        settings_load_appearance(file.c_str(), 0);
    }
    std::vector<u8> bytes() const { return test_file_read(file.c_str()); }
};

} // namespace

TEST_F(settings_file_test, an_empty_file_gets_the_default_windows)
{
    start();
    for (u32 n = 0; n < 4; n++) {
        panel* p = panel_find(&g_panels, ("chcli" + std::to_string(n)).c_str());
        ASSERT_NE(p, nullptr) << n;
        // 0x20100 is 1 in the second byte and 2 in the third, 131328 in decimal, the value read
        // back from the file below.
        EXPECT_EQ(p->visible, n == 0 ? 0x20100u : 0u) << "window 0 shown on PvE (1) and WvW (2) maps";
    }
    EXPECT_EQ(panel_find(&g_panels, "chcli4"), nullptr);
    ASSERT_NE(panel_find(&g_panels, "bufftable0"), nullptr);
    ASSERT_NE(panel_find(&g_panels, "bufftable1"), nullptr);
    EXPECT_EQ(panel_find(&g_panels, "bufftable0")->visible, 0u);
    EXPECT_EQ(panel_find(&g_panels, "bufftable2"), nullptr);
    EXPECT_EQ(panel_find(&g_panels, "options")->visible, 1u) << "open at the first start";
    // From here the data pass reads the settings blobs: all at full size.
    for (u32 k = 0; k < PANEL_FIXED_COUNT; k++) {
        panel* p = panel_find(&g_panels, panel_kinds[k].id);
        EXPECT_EQ(p->params_size, panel_kinds[k].params_bytes) << p->id;
    }

    // The errors, details and update windows are never saved.
    panel_open_hookerr(&g_panels);
    panel* vercheck = panel_create(&g_panels, "vercheck");
    vercheck->not_saved = 1;
    panel_params_get(vercheck, VERCHECK_PARAMS_BYTES);
    agent* a = agent_create();
    panel_open_detail(&g_panels, a, nullptr);
    settings_save();
    std::vector<std::wstring> names = section_names(file);
    for (const wchar_t* saved : {L"keys", L"session", L"panel_options", L"panel_dps", L"panel_skills",
                                 L"panel_metrics", L"panel_squad", L"panel_log", L"panel_chcli0", L"panel_chcli3",
                                 L"panel_bufftable0", L"panel_bufftable1"})
        EXPECT_TRUE(has(names, saved)) << saved;
    for (const wchar_t* transient : {L"panel_hookerr", L"panel_vercheck", L"panel_detail"})
        EXPECT_FALSE(has(names, transient)) << transient;
    EXPECT_EQ(read(L"panel_chcli0", L"visible"), 131328u);
    EXPECT_EQ(read(L"panel_options", L"visible"), 1u);
    // Sections follow one another oldest panel first.
    std::vector<std::wstring> panels;
    for (const std::wstring& n : names)
        if (n.rfind(L"panel_", 0) == 0)
            panels.push_back(n);
    // Positions 0 to 5 are the fixed windows, from options to log, and the first Area Stats window
    // follows them, as it was made after.
    EXPECT_EQ(panels.front(), L"panel_options");
    EXPECT_EQ(panels[5], L"panel_log");
    EXPECT_EQ(panels[6], L"panel_chcli0");
    ((panel*)a->detail_panel)->visible = 0;
    // The detail window goes before its agent, which it is tied to through detail_panel, and
    // visible is cleared before the destruction. agent_destroy leaves the agent's own block, so
    // mem_free follows.
    panel_try_destroy(&g_panels, (panel*)a->detail_panel);
    agent_destroy(a);
    mem_free(a);
}

TEST_F(settings_file_test, a_file_saved_and_read_again_saves_unchanged)
{
    settings_file_prepare(file.c_str());
    put(L"panel_chcli7", L"visible", L"65792");
    put(L"panel_chcli7", L"x", L"-40");
    // Numbers are read in C notation and written back as held: 0x12 is 18, 010 is 8, and a font
    // size of 100 is capped to 40. The first save therefore differs from this text, and the
    // comparison at the end is between that save and the next one.
    put(L"panel_chcli7", L"a", L"0x12");
    put(L"panel_squad", L"subpage", L"2");
    put(L"panel_squad", L"page", L"chcli7");
    put(L"session", L"font_size", L"100");
    put(L"session", L"history_length", L"010");
    start();
    panel* seven = panel_find(&g_panels, "chcli7");
    ASSERT_NE(seven, nullptr) << "a section of a window nobody made creates it";
    EXPECT_EQ(seven->visible, 65792u);
    EXPECT_EQ(seven->x, -40);
    EXPECT_EQ(seven->anchor, 0x12u);
    EXPECT_EQ(seven->anchor_saved, 0x12u);
    EXPECT_EQ(panel_find(&g_panels, "chcli0"), nullptr) << "no default windows beside a saved one";
    EXPECT_STREQ(panel_find(&g_panels, "squad")->anchor_window, "chcli7");
    EXPECT_EQ(g_core.settings.font_size, 40u) << "capped";
    EXPECT_EQ(g_core.settings.history_length, 8u) << "a leading 0 is octal";
    // Bytes of no text field, which the reading leaves as they are.
    memcpy(seven->params + 294, "\x11\x22\x33", 3);

    settings_save();
    EXPECT_EQ(read(L"session", L"font_size"), 40u) << "written back as held";
    EXPECT_EQ(read(L"session", L"history_length"), 8u);
    std::vector<u8> first = bytes();
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0], 0xFF);
    EXPECT_EQ(first[1], 0xFE) << "the file stays UTF-16LE";

    start();
    EXPECT_EQ(memcmp(panel_find(&g_panels, "chcli7")->params + 294, "\x11\x22\x33", 3), 0) << "the blob came back";
    settings_save();
    // Whole bytes, not values, so a changed order of sections or another way of writing a number
    // would show as well.
    EXPECT_EQ(bytes(), first) << "load, save, load, save: the same file";
}

TEST_F(settings_file_test, malformed_window_sections_are_skipped)
{
    const wchar_t* bad[] = {L"panel_chcli07", L"panel_chcli+1", L"panel_chcli4294967295", L"panel_chcli",
                            L"panel_xchcli3", L"panel_chcli 2", L"panel_bufftable09", L"panel_bufftable-1"};
    for (const wchar_t* section : bad)
        put(section, L"visible", L"256");
    put(L"panel_chcli2", L"visible", L"256");
    log_capture log;
    start();
    std::vector<std::string> lines = debug_bodies(log);
    // One warning for each bad section and none for the good one; the capture has to exist before
    // start(), since the warnings come from the load.
    EXPECT_EQ(lines.size(), std::size(bad)) << log.text();
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("warning: settings section \"panel_", 0), 0u) << line;
    EXPECT_NE(panel_find(&g_panels, "chcli2"), nullptr);
    // Besides the bad ids themselves the list has what a lenient reader would make of them, chcli7
    // from "07" or chcli1 from "+1". chcli0 also shows that one good section is enough to keep the
    // default windows away.
    for (const char* id : {"chcli07", "chcli+1", "chcli4294967295", "chcli", "xchcli3", "chcli7", "chcli1",
                           "chcli0", "chcli4294967294", "bufftable09"})
        EXPECT_EQ(panel_find(&g_panels, id), nullptr) << id;
    EXPECT_NE(panel_find(&g_panels, "bufftable0"), nullptr) << "no good Area Buffs section: the defaults";
}

// The number after the kind must be plain decimal in its shortest form. The top of the range is
// 4294967294: the number shown to the player is one more than the id, and for 4294967295 that
// would wrap to 0 in 32 bits.
TEST(panel_id_number, plain_decimal_after_the_kind)
{
    struct row {
        const char* id;
        bool ok;
        u32 n;
    } rows[] = {
        {"chcli0", true, 0},           {"chcli7", true, 7},       {"chcli4294967294", true, 4294967294u},
        {"chcli4294967295", false, 0}, {"chcli99999999999", false, 0}, {"chcli07", false, 0},
        {"chcli+1", false, 0},         {"chcli", false, 0},       {"chcli1a", false, 0},
        {"xchcli1", false, 0},         {"Chcli1", false, 0},      {"chcli-0", false, 0},
    };
    for (const row& r : rows) {
        u32 n = 12345;
        EXPECT_EQ(panel_id_number(r.id, "chcli", &n), r.ok) << r.id;
        if (r.ok) {
            EXPECT_EQ(n, r.n) << r.id;
        }
    }
}

TEST_F(settings_file_test, appearance_keys_only_with_the_switch)
{
    put(L"session", L"appearance_kel_colours", L"AQIDBAUGBwgJCgsMDQ4PEBES");
    start();
    // With the switch off the save must neither rewrite nor remove the key, and must not add the
    // others.
    settings_save();
    EXPECT_EQ(ini_read_string(L"session", L"appearance_kel_colours", L"", file.c_str()),
              std::string("AQIDBAUGBwgJCgsMDQ4PEBES"))
        << "kept as it was";
    EXPECT_EQ(read(L"session", L"appearance_sqb_colours", 7), 7u) << "nothing written";

    u32 on = 1;
    memcpy(panel_find(&g_panels, "options")->params + OPTIONS_SET_ADVANCED_STYLE, &on, sizeof on);
    settings_save();
    const wchar_t* keys[] = {L"appearance_imgui_colours180",  L"appearance_imgui_style180",
                             L"appearance_kel_colours",       L"appearance_kel_chcli_colours",
                             L"appearance_kel_buffs_colours", L"appearance_kel_graphs_colours",
                             L"appearance_kel_lists_colours", L"appearance_proft_colours",
                             L"appearance_profb_colours",     L"appearance_sqt_colours",
                             L"appearance_sqb_colours"};
    // Decoded byte counts, entry for entry in the order of keys; the two arrays and the loop's
    // count of 11 have to change together.
    const u32 sizes[] = {848, 196, 160, 208, 192, 48, 336, 160, 160, 256, 256};
    for (u32 i = 0; i < 11; i++) {
        char* text = ini_read_string(L"session", keys[i], L"", file.c_str());
        u8* blob = nullptr;
        // An empty text means the key is absent or blank; it counts as 0 bytes and so fails
        // against its size. Both the text and the decoded blob belong to the caller.
        EXPECT_EQ(text[0] ? base64_decode(&blob, text, 0) : 0u, sizes[i]) << i;
        mem_free(blob);
        mem_free(text);
    }
}

TEST_F(settings_file_test, greek_and_cjk_texts_survive_the_file)
{
    // path and path_utf8 spell the same text: U+039B becomes CE 9B, U+65E5 becomes E6 97 A5.
    const wchar_t* path = L"D:\\\u039b\u03cc\u03b3\u03bf\u03b9\\\u65e5\u5fd7 \u00e4";
    const char* path_utf8 = "D:\\\xce\x9b\xcf\x8c\xce\xb3\xce\xbf\xce\xb9\\\xe6\x97\xa5\xe5\xbf\x97 \xc3\xa4";
    const char* page = "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1\xe7\xaa\x97";
    start();
    // Just the wide path is set; its UTF-8 twin has to be derived from the file at the next load.
    wcscpy(g_core.settings.boss_encounter_path, path);
    strcpy(panel_find(&g_panels, "dps")->anchor_window, page);
    settings_save();
    // Cleared because start() builds a new registry but does not reset g_core.settings; otherwise
    // the check could pass on the value set above.
    wcscpy(g_core.settings.boss_encounter_path, L"");
    start();
    EXPECT_STREQ(g_core.settings.boss_encounter_path, path);
    EXPECT_STREQ(g_core.settings.boss_encounter_path_utf8, path_utf8);
    EXPECT_STREQ(panel_find(&g_panels, "dps")->anchor_window, page) << "the anchor id as UTF-8, not widened bytes";
}

TEST_F(settings_file_test, a_long_anchor_id_is_cut_at_a_whole_character)
{
    std::wstring page(300, L'\u03a9'); // 600 bytes in UTF-8
    // Without a UTF-16 file the profile API would have to squeeze the omegas into the ANSI code
    // page and could lose them.
    settings_file_prepare(file.c_str());
    put(L"panel_dps", L"page", page.c_str());
    start();
    const char* held = panel_find(&g_panels, "dps")->anchor_window;
    // The text is 600 bytes and each character takes two, so an odd length would mean a lone first
    // byte at the end.
    EXPECT_EQ(strlen(held), 382u) << "191 whole characters of two bytes";
}

TEST_F(settings_file_test, every_text_of_a_hand_edited_blob_ends_within_its_field_on_load)
{
    struct field {
        u32 offset, bytes;
    };
    // blob_bytes is what the file holds, which may be less than the full settings. The blob of
    // chcli4 stops 10 bytes into shown_name, so that text is listed with 10 bytes: its closing
    // zero belongs on the last byte that was read.
    struct {
        const wchar_t* section;
        const char* id;
        u32 blob_bytes;
        std::vector<field> texts;
    } windows[] = {
        {L"panel_metrics", "metrics", sizeof(metrics_settings), {{16, 32}}},
        // A blob cut inside its last text.
        {L"panel_dps", "dps", 24, {}},
        {L"panel_chcli3", "chcli3", sizeof(chcli_settings),
         {{0, 32}, {32, 32}, {64, 16}, {80, 16},
          {(u32)offsetof(chcli_settings, shown_name), 24},
          {(u32)offsetof(chcli_settings, title_format[0]), 32},
          {(u32)offsetof(chcli_settings, title_format[1]), 32}}},
        {L"panel_chcli4", "chcli4", (u32)offsetof(chcli_settings, shown_name) + 10,
         {{0, 32}, {32, 32}, {64, 16}, {80, 16}, {(u32)offsetof(chcli_settings, shown_name), 10}}},
        {L"panel_bufftable2", "bufftable2", sizeof(bufftable_settings), {{232, 24}, {256, 24}, {290, 24}}},
    };
    settings_file_prepare(file.c_str());
    for (const auto& w : windows) {
        // Not a zero byte in it.
        std::vector<u8> blob(w.blob_bytes, 'x');
        char* text = base64_encode(nullptr, blob.data(), (u32)blob.size());
        std::wstring value(text, text + strlen(text));
        mem_free(text);
        put(w.section, L"params", value.c_str());
    }
    start();
    for (const auto& w : windows) {
        SCOPED_TRACE(w.id);
        panel* p = panel_find(&g_panels, w.id);
        ASSERT_NE(p, nullptr);
        ASSERT_GE(p->params_size, w.blob_bytes);
        for (const field& f : w.texts) {
            const char* t = (const char*)p->params + f.offset;
            // Filled with 'x' the text can end nowhere but at the zero the load puts in its last
            // byte: a 32-byte field holds 31 letters.
            EXPECT_EQ(strnlen(t, f.bytes), f.bytes - 1u) << "the text at " << f.offset;
        }
        // What is no text keeps its bytes.
        for (u32 i = 0; i < w.blob_bytes; i++) {
            // The closing zeros are the sole bytes allowed to differ. For the metrics window that
            // is byte 16 + 32 - 1 = 47; each other byte of the blob must still be 'x'.
            bool in_text = false;
            for (const field& f : w.texts)
                in_text |= i == f.offset + f.bytes - 1;
            if (!in_text) {
                ASSERT_EQ(p->params[i], 'x') << "byte " << i;
            }
        }
    }
}

// A window removed during the game takes its section out of the file at
// once, through the same whole-file write as the exit's: the player's own
// sections and lines stay. When the file cannot be written (here it is
// read-only), it stays as it was and the player reads why.
TEST_F(settings_file_test, a_window_removed_in_the_game_writes_the_file_whole_or_says_why)
{
    if (!g_message_log.channels)
        message_log_init(&g_message_log);
    // Eight-bit text with a comment, a foreign section and a line without "=", which the program
    // has no use for and must hand back. The four Area Stats sections give the windows, two of
    // which are removed below.
    const std::string player = "; my notes\r\n[my_tool]\r\ncolour=blue\r\na line of no meaning\r\n"
                               "[panel_chcli0]\r\nvisible=0\r\n[panel_chcli1]\r\nvisible=0\r\n"
                               "[panel_chcli2]\r\nx=5\r\n[panel_chcli3]\r\nx=7\r\n";
    std::wstring written = test_file_write(L"kelvra_settings.ini", player.data(), player.size());
    ASSERT_EQ(written, file);
    start();
    // Marks a window for deletion by hand and closes it: the flags are set before
    // panel_try_destroy, which also takes the section out of the file. The assertion leaves just
    // the lambda, so a missing window does not end the test.
    auto remove = [](const char* id) {
        panel* p = panel_find(&g_panels, id);
        ASSERT_NE(p, nullptr) << id;
        ((chcli_state*)p->state)->delete_flag = 1;
        p->destroy_when_closed = 1;
        p->not_saved = 1;
        p->visible = 0;
        EXPECT_TRUE(panel_try_destroy(&g_panels, p)) << id;
    };
    remove("chcli3");
    std::vector<u8> after = bytes();
    ASSERT_GE(after.size(), 2u);
    // The whole-file write turns the eight-bit file into UTF-16, so the search for the kept lines
    // compares two bytes for each character.
    EXPECT_EQ(after[0], 0xFF);
    EXPECT_EQ(read(L"panel_chcli3", L"x", 99), 99u) << "its section is gone";
    EXPECT_EQ(read(L"panel_chcli2", L"x", 99), 5u);
    wchar_t colour[16];
    GetPrivateProfileStringW(L"my_tool", L"colour", L"", colour, 16, file.c_str());
    EXPECT_STREQ(colour, L"blue");
    std::string text(after.begin(), after.end());
    for (const wchar_t* line : {L"; my notes", L"a line of no meaning"})
        EXPECT_NE(text.find(std::string((const char*)line, wcslen(line) * 2)), std::string::npos) << "a line kept";

    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    fake_log_mark();
    // The window itself is destroyed even though its section cannot be taken out.
    remove("chcli2");
    // Made writable again at once: DeleteFileW in TearDown fails on a read-only file.
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(bytes(), after) << "the file as it was";
    std::vector<std::string> errors = fake_log_lines(LOG_CHANNEL_ERRORS);
    bool told = false;
    // Both parts must stand in one line; 5 is the Windows code for access denied, which a
    // read-only file gives.
    for (const std::string& line : errors)
        told = told || (line.find("settings not saved: \"") != std::string::npos &&
                        line.find("could not be written: error 5 (") != std::string::npos);
    EXPECT_TRUE(told) << testing::PrintToString(errors);
}

// A window opened by its hotkey reads its section from one reading of the
// file, however many keys it has: each reading of a large file is a stall
// the player sees.
TEST_F(settings_file_test, a_window_opened_by_its_hotkey_reads_the_file_once)
{
    settings_file_prepare(file.c_str());
    start();
    // Written after start(), so the load has not seen this section and the toggle has to make
    // window 6 from the file.
    put(L"panel_chcli6", L"visible", L"65793");
    put(L"panel_chcli6", L"x", L"-30");
    put(L"panel_chcli6", L"y", L"44");
    put(L"panel_chcli6", L"subpage", L"2");
    put(L"panel_chcli6", L"page", L"squad");
    // The counter runs on from earlier reads, so the difference is what counts; it is taken after
    // the last put().
    u32 before = ini_file_reads();
    panel_toggle_chcli(&g_panels, 6);
    EXPECT_EQ(ini_file_reads() - before, 1u) << "whole-file reads for one window's section";
    panel* six = panel_find(&g_panels, "chcli6");
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six->x, -30);
    EXPECT_EQ(six->y, 44);
    EXPECT_EQ(six->placement, 2u);
    EXPECT_STREQ(six->anchor_window, "squad");
}
