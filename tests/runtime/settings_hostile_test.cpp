// kelvra.ini as a user, an editor or another program may leave it: crafted
// files, generated ones and seeded mutations of one the product wrote, each
// read in a child process as start-up reads it (opened, the window
// sections, the main settings, the appearance), the windows drawn on what
// was read, and saved again as the exit saves it. A child must end by
// itself within its deadline, with every value within its limits, and:
// - a file read as text is saved in UTF-16LE after its mark, with what the
//   case names in it (the player's values read, unknown sections and keys
//   and lines of no meaning kept), and read again and saved again it is
//   the same file;
// - a file not read as text (NUL characters, too large, held by another
//   program) is left byte for byte as it was, and the player is told.
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/ini_doc.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "fake_game/fake_world.h"
#include "support/hostile_cases.h"
#include "support/imgui_harness.h"
#include "support/ui_world.h"
#include "ui/panel.h"
#include "ui/panel_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const u32 VALUE_MAX = 0x7FFFFFFF;
// A child reads, draws and saves, twice; a slow, busy machine gets its time.
// A save of one write per key took minutes on files of many sections.
const u32 CHILD_DEADLINE_MS = 120000;

// What a case asks of the child, one line each in "<input>.expect":
//   refused                 not read: the file stays as it was
//   locked                  the same, held by the parent, which compares
//   saved <section> <key> <value>   the saved file holds the value
//   text <ascii>            the saved file holds this text (a line kept)
struct expectation {
    bool refused = false, locked = false;
    struct saved_value {
        std::wstring section, key, value;
    };
    std::vector<saved_value> saved;
    std::vector<std::string> texts;
};

std::wstring widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

std::wstring expect_path(const std::wstring& input)
{
    return input + L".expect";
}

expectation expectation_read(const std::wstring& input)
{
    expectation e;
    std::wstring path = expect_path(input);
    std::ifstream in(std::string(path.begin(), path.end()));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "refused") {
            e.refused = true;
        } else if (what == "locked") {
            e.refused = e.locked = true;
        } else if (what == "saved") {
            std::string section, key, value;
            words >> section >> key;
            std::getline(words >> std::ws, value);
            e.saved.push_back({widen(section), widen(key), widen(value)});
        } else if (what == "text") {
            std::string text;
            std::getline(words >> std::ws, text);
            e.texts.push_back(text);
        }
    }
    return e;
}

// The world a start has before it reads the settings file.
void world_before_reading(const wchar_t* file)
{
    settings_main_loaded = nullptr; // no version check from a test
    if (!g_message_log.channels)
        message_log_init(&g_message_log);
    ui_world_fresh();
    g_core.ini_path = (wchar_t*)file;
    if (g_core.settings.boss_encounter_pool)
        pool_clear(g_core.settings.boss_encounter_pool);
}

// Start-up's reading of the settings file, in its order.
void start_reading(const wchar_t* file)
{
    world_before_reading(file);
    settings_file_start(file);
    settings_load_panels(&g_panels, file);
    settings_load(0);
    settings_file_end(file);
}

void limits_hold()
{
    const core_settings& s = g_core.settings;
    EXPECT_GE(s.history_length, 1u);
    EXPECT_LE(s.history_length, VALUE_MAX);
    EXPECT_GE(s.history_length_individual, 1u);
    EXPECT_LE(s.history_length_individual, VALUE_MAX);
    EXPECT_GE(s.font_size, (u32)FONT_SIZE_MIN);
    EXPECT_LE(s.font_size, (u32)FONT_SIZE_MAX);
    for (u32 v : {s.ueh_filter, s.target_mb_usage, s.minimum_log_duration, s.disconnected_history_time,
                  s.boss_encounter_minsq, s.boss_encounter_maxsq, s.boss_encounter_pctsq, s.wvwinactive})
        EXPECT_LE(v, VALUE_MAX);
    for (u32 i = 0; i < EXCLUDE_SETTING_COUNT; i++)
        EXPECT_LE(s.exclude[i], 1) << i;
    // A value holds at most 4095 characters: 3071 bytes of base64.
    EXPECT_LE(pool_count(s.boss_encounter_pool), 3071u / 12);
    EXPECT_LT(strlen(s.boss_encounter_path_utf8), (size_t)CORE_PATH_CHARS);
    for (u32 i = 0; i < g_panels.panel_count; i++) {
        panel* p = g_panels.panels[i];
        if (p->in_use && p->anchor_window) {
            EXPECT_LT(strlen(p->anchor_window), (size_t)PANEL_TEXT_BYTES) << p->id;
        }
    }
}

std::string error_lines()
{
    std::string all;
    for (const std::string& line : fake_log_lines(LOG_CHANNEL_ERRORS))
        all += line + "\n";
    return all;
}

struct crafted {
    std::string name;
    std::string bytes;
    std::string expect;
};

std::string wide_le(const std::wstring& text)
{
    return hostile_utf16_bytes(text);
}

std::string wide_be(const std::wstring& text)
{
    return hostile_utf16_bytes(text, true);
}

// A player's file: values of the product's and of nobody's, a comment, a
// line of no meaning, and a window. What the saved file must hold of it.
const wchar_t* player_text = L"; my settings\r\n"
                             L"[session]\r\n"
                             L"check_version3=0\r\n"
                             L"history_length=7\r\n"
                             L"boss_encounter_path=D:\\\u039b\u03cc\u03b3\u03bf\u03b9\r\n"
                             L"my_own_key=keep me\r\n"
                             L"[keys]\r\n"
                             L"global_hide=0x48\r\n"
                             L"[my_tool]\r\n"
                             L"colour=blue\r\n"
                             L"a line of no meaning\r\n"
                             L"[panel_chcli3]\r\n"
                             L"visible=65793\r\n"
                             L"x=-20\r\n";
const char* player_expect = "saved session check_version3 0\n"
                            "saved session history_length 7\n"
                            "saved session my_own_key keep me\n"
                            "saved keys global_hide 72\n"
                            "saved my_tool colour blue\n"
                            "saved panel_chcli3 x -20\n"
                            "text ; my settings\n"
                            "text a line of no meaning\n";

// The product's name hash without its seed: FNV-1a of the characters
// (lower case: folding changes none). Its finish is a bijection, so names
// whose FNV states meet land in one bucket for any table size.
u32 unseeded_state(u32 h, const std::string& text)
{
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

// 2^COLLIDING_BLOCKS key names that the unseeded hash puts in one bucket:
// per block, two short texts that take the state reached so far to one
// same state (found by brute force, a birthday search), so that any choice
// of one text per block ends on one state. Reading them with that hash
// walks every earlier key for each key: minutes per reading, past the
// child's deadline; with the seed they spread.
const u32 COLLIDING_BLOCKS = 18;

std::string colliding_keys_file(std::string* last_key)
{
    // Characters a key name may hold as they are: not blank, not '=', no
    // bracket or quote, no capital (folded).
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_-.!#$%&()*+,/:<>?@^`{|}~";
    const u64 base = alphabet.size(), three = base * base * base;
    auto candidate = [&](u64 i) {
        std::string t;
        u32 width = i < three ? 3 : 4;
        if (i >= three)
            i -= three;
        for (u32 k = 0; k < width; k++, i /= base)
            t += alphabet[i % base];
        return t;
    };
    std::vector<std::pair<std::string, std::string>> blocks;
    u32 state = 2166136261u;
    for (u32 b = 0; b < COLLIDING_BLOCKS; b++) {
        std::unordered_map<u32, u64> seen;
        for (u64 i = 0;; i++) {
            std::string t = candidate(i);
            u32 next = unseeded_state(state, t);
            auto found = seen.emplace(next, i);
            if (!found.second) {
                blocks.push_back({candidate(found.first->second), t});
                state = next;
                break;
            }
        }
    }
    std::string file = "[session]\r\nhistory_length=7\r\n[collide]\r\n";
    for (u32 n = 0; n < 1u << COLLIDING_BLOCKS; n++) {
        std::string key;
        for (u32 b = 0; b < COLLIDING_BLOCKS; b++)
            key += n >> b & 1 ? blocks[b].second : blocks[b].first;
        file += key + "=1\r\n";
        *last_key = key;
    }
    return file;
}

std::vector<crafted> crafted_files()
{
    std::wstring player = player_text;
    std::string player_ansi(player.begin(), player.end());
    // The Greek path has no place in ANSI: that file has none.
    player_ansi = player_ansi.substr(0, player_ansi.find("boss_encounter_path")) +
                  player_ansi.substr(player_ansi.find("my_own_key"));

    std::string many_sections, many_keys, area_numbers, known_sections;
    for (u32 i = 0; i < 10000; i++)
        many_sections += "[panel_x" + std::to_string(i) + "]\r\nvisible=1\r\n";
    for (u32 i = 0; i < 1000; i++)
        known_sections += "[panel_chcli" + std::to_string(i) + "]\r\nvisible=0\r\nx=" + std::to_string(i) + "\r\n";
    for (u32 i = 0; i < 20000; i++)
        many_keys += "history_length=" + std::to_string(i) + "\r\n";
    many_keys = "[session]\r\n" + many_keys;
    for (const char* n : {"", "-1", "01", "4294967294", "4294967295", "99999999999", "7x", " 3", "0"})
        area_numbers += std::string("[panel_chcli") + n + "]\r\nvisible=1\r\n[panel_bufftable" + n +
                        "]\r\nvisible=0xFFFFFFFF\r\n";
    // Ten megabytes of text of no meaning, as another program may leave it,
    // with the player's values at its end.
    std::string junk;
    u32 s = 12345;
    while (junk.size() < (10u << 20)) {
        s = s * 1103515245u + 12345u;
        u32 n = 1 + (s >> 16) % 120;
        for (u32 i = 0; i < n; i++) {
            s = s * 1103515245u + 12345u;
            junk += (char)(' ' + (s >> 16) % 95);
        }
        junk += "\r\n";
    }
    std::wstring greek_page(5000, L'\u03a9');
    std::wstring lone_surrogates = L"[session]\r\nboss_encounter_path=";
    lone_surrogates += (wchar_t)0xD800;
    lone_surrogates += L"x";
    lone_surrogates += (wchar_t)0xDFFF;
    lone_surrogates += L"\r\n[panel_dps]\r\npage=";
    lone_surrogates += (wchar_t)0xDBFF;
    lone_surrogates += L"\r\n";
    std::string noise(8192, '\0');
    for (size_t i = 0; i < noise.size(); i++)
        noise[i] = (char)((i * 2654435761u) >> 13);
    std::string unread_expect = "refused\n";
    std::string last_colliding_key;
    std::string colliding = colliding_keys_file(&last_colliding_key);
    return {
        {"empty", "", ""},
        {"the mark alone", "\xFF\xFE", ""},
        {"the mark and an odd byte", "\xFF\xFE[", ""},
        {"a player's file in UTF-16LE after its mark", hostile_utf16_file(player), player_expect},
        {"the same without the mark", wide_le(player), player_expect},
        {"the same without the mark, of odd length", wide_le(player) + "\n", player_expect},
        {"the same in UTF-16BE after its mark", "\xFE\xFF" + wide_be(player), player_expect},
        {"the same in UTF-16BE without its mark", wide_be(player), player_expect},
        {"the same in UTF-8 after its mark", "\xEF\xBB\xBF" + std::string(), ""}, // filled below
        {"the same in ANSI", player_ansi, player_expect},
        {"UTF-16BE of the old table", HOSTILE_BYTES("\xFE\xFF\0[\0s\0e\0s\0s\0i\0o\0n\0]\0\r\0\n\0h\0i\0s\0t\0o\0r\0y\0_\0l\0e\0n\0g\0t\0h\0=\0-\0001"),
         "saved session history_length 1\n"},
        {"NUL bytes", std::string(4096, '\0'), unread_expect},
        {"0xFF bytes", std::string(4096, '\xFF'), ""},
        {"noise", noise, unread_expect},
        {"a NUL character in the player's file", hostile_utf16_file(player + L"x" + std::wstring(1, L'\0')),
         unread_expect},
        {"not the UTF-8 its mark says", "\xEF\xBB\xBF[session]\r\ncheck_version3=0\r\nx=\xC3\r\n", unread_expect},
        {"ten megabytes of text", junk + "[session]\r\ncheck_version3=0\r\nhistory_length=7\r\n",
         "saved session check_version3 0\nsaved session history_length 7\ntext " + junk.substr(0, junk.find("\r\n")) +
             "\n"},
        {"larger than is read", std::string(INI_DOC_MAX_FILE_BYTES + 10, 'j'), unread_expect},
        {"values out of range",
         "[session]\r\nhistory_length=-1\r\nhistory_length_individual=99999999999999999999999\r\nfont_size=-2147483648\r\n"
         "target_mb_usage=-0x8000000000000000\r\nwvwinactive=0x\r\nminimum_log_duration=-\r\n"
         "exclude_vsnpc=-1\r\nreset_on_mapchange=0x100\r\n[keys]\r\nglobal_mod1=-1\r\nglobal_hide=0xFFFFFFFFFF\r\n",
         "saved session history_length 1\nsaved session font_size 5\n"},
        {"boss list not base64", "[session]\r\nboss_encounter_ids2=!!!!====\r\n", ""},
        {"boss list as long as a value may be", "[session]\r\nboss_encounter_ids2=" + std::string(6000, 'A') + "\r\n", ""},
        {"boss list of odd entries", "[session]\r\nboss_encounter_ids2=/////////////////////w==\r\n", ""},
        {"a long log folder", "[session]\r\nboss_encounter_path=" + std::string(5000, 'p') + "\r\n", ""},
        {"a long Greek anchor id",
         hostile_utf16_file(L"[panel_dps]\r\npage=" + greek_page + L"\r\nx=-2147483648\r\ny=2147483647\r\na=-1\r\n"),
         "saved panel_dps x -2147483648\n"},
        {"lone surrogates", hostile_utf16_file(lone_surrogates), ""},
        {"window params of every size",
         "[panel_dps]\r\nparams=AA==\r\n[panel_options]\r\nparams=" + std::string(4000, '/') +
             "\r\n[panel_chcli0]\r\nparams=////\r\n[panel_bufftable0]\r\nparams=\r\n[panel_squad]\r\nparams=*\r\n",
         ""},
        // The options window's byte 4 on: the blobs are applied.
        {"appearance blobs of the wrong size",
         "[panel_options]\r\nparams=AAAAAAE=\r\n[session]\r\nappearance_kel_colours=AAAA\r\nappearance_imgui_style180=" +
             std::string(4000, 'z') + "\r\nappearance_imgui_colours180=////\r\nappearance_sqb_colours=\r\n"
             "appearance_kel_lists_colours=" + std::string(4092, '/') + "\r\n",
         ""},
        {"area windows by odd numbers", area_numbers, ""},
        {"ten thousand unknown sections", many_sections,
         "saved panel_x0 visible 1\nsaved panel_x9999 visible 1\nsaved panel_x5000 visible 1\n"},
        {"a thousand Area Stats windows", known_sections,
         "saved panel_chcli0 x 0\nsaved panel_chcli999 x 999\nsaved panel_chcli500 x 500\n"},
        {"one key twenty thousand times", many_keys, "saved session history_length 1\n"},
        {"a section name longer than the buffer", "[" + std::string(20000, 's') + "]\r\nk=v\r\n",
         "saved " + std::string(20000, 's') + " k v\n"},
        {"a key and a value longer than a line", "[session]\r\n" + std::string(70000, 'k') + "=" + std::string(70000, 'v'),
         ""},
        {"brackets and equals alone", "[\r\n]\r\n=\r\n==\r\n[]\r\n[session\r\nhistory_length\r\n=5\r\n", ""},
        {"a quarter million keys of one unseeded hash", colliding,
         "saved session history_length 7\nsaved collide " + last_colliding_key + " 1\n"},
        {"carriage returns only", "[session]\rhistory_length=3\r[panel_dps]\rvisible=1\r",
         "saved session history_length 3\n"},
    };
}

// A generated file: sections and keys nobody knows, between the product's,
// in one of the encodings a file comes in; every value must be kept.
crafted generated_file(u32 seed)
{
    u32 s = seed * 2654435761u + 7;
    auto next = [&s]() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    std::wstring text;
    std::string expect;
    for (u32 i = 0, sections = 1 + next() % 12; i < sections; i++) {
        std::string section = next() % 3 ? "tool" + std::to_string(i) : "panel_unknown" + std::to_string(i);
        text += L"[" + std::wstring(section.begin(), section.end()) + L"]\r\n";
        for (u32 k = 0, keys = next() % 6; k < keys; k++) {
            std::string key = "key" + std::to_string(k), value = std::to_string(next() % 100000);
            if (next() % 4 == 0)
                text += L"; note " + std::to_wstring(next()) + L"\r\n";
            text += std::wstring(key.begin(), key.end()) + L" = " + std::wstring(value.begin(), value.end()) + L"\r\n";
            expect += "saved " + section + " " + key + " " + value + "\n";
        }
        if (next() % 2) {
            std::string v = std::to_string(1 + next() % 50);
            text += L"[session]\r\nhistory_length=" + std::wstring(v.begin(), v.end()) + L"\r\n";
            // Only the first [session] is read.
            if (expect.find("saved session ") == std::string::npos)
                expect += "saved session history_length " + v + "\n";
        }
    }
    std::string bytes;
    const char* how = "";
    switch (next() % 5) {
    case 0: bytes = hostile_utf16_file(text), how = "UTF-16LE"; break;
    case 1: bytes = wide_le(text) + (next() % 2 ? "\n" : ""), how = "UTF-16LE without its mark"; break;
    case 2: bytes = "\xFE\xFF" + wide_be(text), how = "UTF-16BE"; break;
    case 3: bytes = wide_be(text), how = "UTF-16BE without its mark"; break;
    default: bytes = "\xEF\xBB\xBF" + std::string(text.begin(), text.end()), how = "UTF-8"; break;
    }
    return {std::string("generated in ") + how + ", seed " + std::to_string(seed), bytes, expect};
}

// A file as the product writes it: every key, the default windows and
// their params, the appearance blobs, in UTF-16 after its mark.
std::vector<u8> product_file()
{
    std::wstring file = test_file_path(L"settings_hostile_base.ini");
    DeleteFileW(file.c_str());
    wchar_t* saved_ini = g_core.ini_path;
    core_settings saved = g_core.settings;
    world_before_reading(file.c_str());
    settings_load(0);
    settings_boss_path_set("C:\\\xCE\x9B\xCF\x8C\xCE\xB3\xCE\xBF\xCE\xB9");
    boss_encounter_entry e = {15438, 0, 0, 1, {}};
    pool_add(g_core.settings.boss_encounter_pool, &e);
    settings_save();
    settings_save_appearance(file.c_str());
    std::vector<u8> bytes = test_file_read(file.c_str());
    DeleteFileW(file.c_str());
    pool* bosses = g_core.settings.boss_encounter_pool;
    pool_clear(bosses);
    g_core.settings = saved;
    g_core.settings.boss_encounter_pool = bosses;
    g_core.ini_path = saved_ini;
    return bytes;
}

std::wstring profile_value(const std::wstring& file, const std::wstring& section, const std::wstring& key)
{
    std::vector<wchar_t> value(4096);
    GetPrivateProfileStringW(section.c_str(), key.c_str(), L"<none>", value.data(), (DWORD)value.size(), file.c_str());
    return value.data();
}

} // namespace

TEST(SettingsHostile, child)
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by the hostile-input tests only";
    expectation e = expectation_read(input);
    std::vector<u8> before = test_file_read(input);

    start_reading(input);
    limits_hold();
    EXPECT_EQ(g_core.settings.file_unread, e.refused ? 1u : 0u);
    if (e.refused) {
        EXPECT_NE(error_lines().find("cannot read settings file"), std::string::npos) << error_lines();
        EXPECT_EQ(g_core.settings.check_version3, 0u) << "no version check on a file not read";
    }

    // The windows are drawn on what was read, then everything is saved.
    for (u32 i = 0; i < g_panels.panel_count; i++)
        if (g_panels.panels[i]->in_use)
            g_panels.panels[i]->visible |= 1;
    harness_frames(3, [] { panel_registry_frame(&g_panels); });
    settings_save();

    std::vector<u8> saved = test_file_read(input);
    if (e.refused) {
        if (!e.locked) {
            EXPECT_EQ(saved, before) << "a file not read is left as it was";
        }
        return;
    }
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved[0], 0xFF);
    EXPECT_EQ(saved[1], 0xFE) << "written in UTF-16LE after its mark";
    for (const auto& v : e.saved)
        EXPECT_EQ(profile_value(input, v.section, v.key), v.value)
            << "[" << std::string(v.section.begin(), v.section.end()).substr(0, 40) << "] "
            << std::string(v.key.begin(), v.key.end());
    std::string saved_text((const char*)saved.data(), saved.size());
    for (const std::string& t : e.texts)
        EXPECT_NE(saved_text.find(wide_le(widen(t))), std::string::npos) << "kept: " << t;

    // Read again as the next start reads it and saved again: what was
    // written reads back as it was, so nothing changes.
    start_reading(input);
    limits_hold();
    settings_save();
    EXPECT_TRUE(test_file_read(input) == saved) << "a second save changed the file";
}

TEST(SettingsHostile, crafted_generated_and_mutated_files_are_read_drawn_and_saved)
{
    std::vector<crafted> cases = crafted_files();
    for (crafted& c : cases)
        if (c.name == "the same in UTF-8 after its mark") {
            char* utf8 = wide_to_utf8(player_text);
            c.bytes += utf8;
            c.expect = player_expect;
            mem_free(utf8);
        }
    for (u32 seed = 1; seed <= 12; seed++)
        cases.push_back(generated_file(seed));
    std::vector<u8> base = product_file();
    ASSERT_GT(base.size(), 1000u) << "the product's own file";
    std::string ansi_text = "[session]\r\nhistory_length=7\r\nfont_size=20\r\nboss_encounter_ids2=TjwAAAAAAAAAAQAA\r\n"
                            "[keys]\r\nglobal_hide=0x48\r\n[panel_dps]\r\nvisible=1\r\npage=squad\r\nparams=AAA=\r\n"
                            "[panel_chcli3]\r\nvisible=65793\r\nx=-20\r\n[panel_bufftable1]\r\nvisible=1\r\n";
    std::vector<u8> ansi(ansi_text.begin(), ansi_text.end());
    // Seeded: a failing seed is replayed by its number. Whether a mutated
    // file is still text is up to the mutation (a NUL character makes it
    // none), as the reader takes it; the child holds it to that.
    auto mutations = [&cases](const std::vector<u8>& from, const char* name, u32 seeds) {
        for (u32 seed = 1; seed <= seeds; seed++) {
            std::vector<u8> m = hostile_mutate(from, seed);
            u32 status = 0, encoding = 0;
            ini_doc_free(ini_doc_parse(m.data(), (u32)m.size(), &encoding, &status));
            cases.push_back({std::string(name) + ", seed " + std::to_string(seed), std::string(m.begin(), m.end()),
                             status == INI_READ_TEXT ? "" : "refused\n"});
        }
    };
    mutations(base, "the product's file", 40);
    mutations(ansi, "a hand-written file", 20);
    // Held open without sharing by another program while the game starts.
    cases.push_back({"a file another program holds", "[session]\r\nhistory_length=7\r\n", "locked\n"});

    std::vector<hostile_case> inputs;
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < cases.size(); i++) {
        hostile_case_add(&inputs, cases[i].name, cases[i].bytes);
        std::wstring name = L"settings_hostile_" + std::to_wstring(i) + L".ini";
        paths.push_back(test_file_write(name.c_str(), cases[i].bytes.data(), cases[i].bytes.size()));
        ASSERT_FALSE(paths.back().empty());
        std::wstring expect = expect_path(paths.back());
        std::string expect_name(expect.begin(), expect.end());
        std::ofstream(expect_name, std::ios::binary) << cases[i].expect;
    }
    HANDLE held = CreateFileW(paths.back().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, HANDLE_NONE);
    std::vector<hostile_outcome> out = hostile_run_cases("SettingsHostile.child", paths, CHILD_DEADLINE_MS);
    CloseHandle(held);
    hostile_expect_passed(out, inputs);
    EXPECT_EQ(test_file_read(paths.back().c_str()), inputs.back().bytes) << "the held file is as it was";
    for (const std::wstring& path : paths) {
        DeleteFileW(path.c_str());
        DeleteFileW(expect_path(path).c_str());
    }
}
