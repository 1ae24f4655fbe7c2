// kelvra.ini as a user, an editor or another program may leave it: crafted
// files and seeded mutations of one the product wrote, each read in a child
// process as start-up reads it (opened, the window sections, the main
// settings, the appearance), the windows drawn on what was read, and saved
// again as the exit saves it. A child must end by itself with every value
// within its limits.
#include "runtime/core.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "support/hostile_cases.h"
#include "support/imgui_harness.h"
#include "support/ui_world.h"
#include "ui/panel.h"
#include "ui/panel_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const u32 VALUE_MAX = 0x7FFFFFFF;
// A child reads, draws and saves; a slow, busy machine gets its time.
const u32 CHILD_DEADLINE_MS = 120000;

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

struct crafted {
    const char* name;
    std::string bytes;
};

std::vector<crafted> crafted_files()
{
    std::string many_sections, many_keys, area_numbers;
    for (u32 i = 0; i < 3000; i++)
        many_sections += "[panel_x" + std::to_string(i) + "]\r\nvisible=1\r\n";
    for (u32 i = 0; i < 20000; i++)
        many_keys += "history_length=" + std::to_string(i) + "\r\n";
    for (const char* n : {"", "-1", "01", "4294967294", "4294967295", "99999999999", "7x", " 3", "0"})
        area_numbers += std::string("[panel_chcli") + n + "]\r\nvisible=1\r\n[panel_bufftable" + n +
                        "]\r\nvisible=0xFFFFFFFF\r\n";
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
    return {
        {"empty", ""},
        {"the mark alone", "\xFF\xFE"},
        {"the mark and an odd byte", "\xFF\xFE["},
        {"UTF-16BE", HOSTILE_BYTES("\xFE\xFF\0[\0s\0e\0s\0s\0i\0o\0n\0]\0\r\0\n\0h\0i\0s\0t\0o\0r\0y\0_\0l\0e\0n\0g\0t\0h\0=\0-\0001")},
        {"UTF-8 with its mark", "\xEF\xBB\xBF[session]\r\nboss_encounter_path=C:\\\xCE\xA9\r\n"},
        {"UTF-16LE without its mark", std::string(hostile_utf16_file(L"[session]\r\nhistory_length=-1\r\n"), 2)},
        {"NUL bytes", std::string(4096, '\0')},
        {"0xFF bytes", std::string(4096, '\xFF')},
        {"noise", noise},
        {"values out of range",
         "[session]\r\nhistory_length=-1\r\nhistory_length_individual=99999999999999999999999\r\nfont_size=-2147483648\r\n"
         "target_mb_usage=-0x8000000000000000\r\nwvwinactive=0x\r\nminimum_log_duration=-\r\n"
         "exclude_vsnpc=-1\r\nreset_on_mapchange=0x100\r\n[keys]\r\nglobal_mod1=-1\r\nglobal_hide=0xFFFFFFFFFF\r\n"},
        {"boss list not base64", "[session]\r\nboss_encounter_ids2=!!!!====\r\n"},
        {"boss list as long as a value may be", "[session]\r\nboss_encounter_ids2=" + std::string(6000, 'A') + "\r\n"},
        {"boss list of odd entries", "[session]\r\nboss_encounter_ids2=/////////////////////w==\r\n"},
        {"a long log folder", "[session]\r\nboss_encounter_path=" + std::string(5000, 'p') + "\r\n"},
        {"a long Greek anchor id",
         hostile_utf16_file(L"[panel_dps]\r\npage=" + greek_page + L"\r\nx=-2147483648\r\ny=2147483647\r\na=-1\r\n")},
        {"lone surrogates", hostile_utf16_file(lone_surrogates)},
        {"window params of every size",
         "[panel_dps]\r\nparams=AA==\r\n[panel_options]\r\nparams=" + std::string(4000, '/') +
             "\r\n[panel_chcli0]\r\nparams=////\r\n[panel_bufftable0]\r\nparams=\r\n[panel_squad]\r\nparams=*\r\n"},
        // The options window's byte 4 on: the blobs are applied.
        {"appearance blobs of the wrong size",
         "[panel_options]\r\nparams=AAAAAAE=\r\n[session]\r\nappearance_kel_colours=AAAA\r\nappearance_imgui_style180=" +
             std::string(4000, 'z') + "\r\nappearance_imgui_colours180=////\r\nappearance_sqb_colours=\r\n"
             "appearance_kel_lists_colours=" + std::string(4092, '/') + "\r\n"},
        {"area windows by odd numbers", area_numbers},
        {"thousands of sections", many_sections},
        {"one key twenty thousand times", many_keys},
        {"a section name longer than the buffer", "[" + std::string(20000, 's') + "]\r\nk=v\r\n"},
        {"a key and a value longer than a line", "[session]\r\n" + std::string(70000, 'k') + "=" + std::string(70000, 'v')},
        {"brackets and equals alone", "[\r\n]\r\n=\r\n==\r\n[]\r\n[session\r\nhistory_length\r\n=5\r\n"},
        {"carriage returns only", "[session]\rhistory_length=3\r[panel_dps]\rvisible=1\r"},
    };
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

} // namespace

TEST(SettingsHostile, child)
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by the hostile-input tests only";
    world_before_reading(input);
    settings_file_start(input);
    settings_load_panels(&g_panels, input);
    settings_load(0);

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

    // The windows are drawn on what was read, then everything is saved.
    for (u32 i = 0; i < g_panels.panel_count; i++)
        if (g_panels.panels[i]->in_use)
            g_panels.panels[i]->visible |= 1;
    harness_frames(3, [] { panel_registry_frame(&g_panels); });
    settings_save();
}

TEST(SettingsHostile, crafted_and_mutated_files_are_read_drawn_and_saved)
{
    std::vector<hostile_case> inputs;
    for (crafted& c : crafted_files())
        hostile_case_add(&inputs, c.name, c.bytes);
    std::vector<u8> base = product_file();
    ASSERT_GT(base.size(), 1000u) << "the product's own file";
    std::string ansi_text = "[session]\r\nhistory_length=7\r\nfont_size=20\r\nboss_encounter_ids2=TjwAAAAAAAAAAQAA\r\n"
                            "[keys]\r\nglobal_hide=0x48\r\n[panel_dps]\r\nvisible=1\r\npage=squad\r\nparams=AAA=\r\n"
                            "[panel_chcli3]\r\nvisible=65793\r\nx=-20\r\n[panel_bufftable1]\r\nvisible=1\r\n";
    std::vector<u8> ansi(ansi_text.begin(), ansi_text.end());
    // Seeded: a failing seed is replayed by its number.
    for (u32 seed = 1; seed <= 40; seed++)
        inputs.push_back({"the product's file, seed " + std::to_string(seed), hostile_mutate(base, seed)});
    for (u32 seed = 1; seed <= 20; seed++)
        inputs.push_back({"a hand-written file, seed " + std::to_string(seed), hostile_mutate(ansi, seed)});

    std::vector<std::wstring> paths;
    for (size_t i = 0; i < inputs.size(); i++) {
        std::wstring name = L"settings_hostile_" + std::to_wstring(i) + L".ini";
        paths.push_back(test_file_write(name.c_str(), inputs[i].bytes.data(), inputs[i].bytes.size()));
        ASSERT_FALSE(paths.back().empty());
    }
    std::vector<hostile_outcome> out = hostile_run_cases("SettingsHostile.child", paths, CHILD_DEADLINE_MS);
    hostile_expect_passed(out, inputs);
    for (const std::wstring& path : paths)
        DeleteFileW(path.c_str());
}
