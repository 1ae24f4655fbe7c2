/*
 * Checks how settings travel between an ini file and the global g_core.settings: the defaults used
 * without a file, how number text is parsed and clamped, and what a save writes back. A test
 * typically puts text into a fresh file, calls settings_load_main and compares the fields, then
 * often calls settings_save_main to inspect the file or load it again. Since g_core outlives a
 * single test, the fixture deletes the file and empties the encounter pool first, and the tests
 * load before they look at the global settings.
 */
#include "runtime/base64.h"
#include "runtime/core.h"
#include "runtime/ini.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

namespace {

struct settings_test : testing::Test {
    std::wstring file;
    void SetUp() override
    {
        file = test_file_path(L"settings.ini");
        // A run that was cut short never reached TearDown, so its file could still be here and
        // hide the defaults.
        DeleteFileW(file.c_str());
        // The pool pointer can still be null when no load has run yet. Entries left by an earlier
        // test would otherwise add to the counts checked later.
        if (g_core.settings.boss_encounter_pool)
            pool_clear(g_core.settings.boss_encounter_pool);
    }
    void TearDown() override { DeleteFileW(file.c_str()); }
    void put(const wchar_t* section, const wchar_t* key, const wchar_t* value)
    {
        WritePrivateProfileStringW(section, key, value, file.c_str());
    }
    // Reads the file itself rather than g_core, so it shows what a save really wrote. The fallback
    // 12345 is a value no test expects, which makes a key absent from the file fail the comparison
    // instead of passing as 0.
    u32 read_back(const wchar_t* key)
    {
        return ini_read_int(L"session", key, 12345, file.c_str());
    }
};

} // namespace

TEST_F(settings_test, a_missing_file_gives_every_default)
{
    settings_load_main(file.c_str());
    // Two defaults depend on the machine's memory, so the expected values branch on the same
    // figure: at 13 or more the history length is 10, below that it is 4.
    bool large = settings_physical_gib() >= 13;
    EXPECT_EQ(g_core.settings.history_length, large ? 10u : 4u);
    EXPECT_EQ(g_core.settings.history_length_individual, g_core.settings.history_length);
    EXPECT_EQ(g_core.settings.target_mb_usage, large ? 1024u : 512u);
    EXPECT_EQ(g_core.settings.ueh_filter, 103000u);
    EXPECT_EQ(g_core.settings.font_size, 13u);
    EXPECT_EQ(g_core.settings.window_fastclose, 1u);
    EXPECT_EQ(g_core.settings.boss_encounter_npc_dirs, 1u);
    EXPECT_EQ(g_core.settings.boss_encounter_minsq, 5u);
    EXPECT_EQ(g_core.settings.boss_encounter_maxsq, 50u);
    EXPECT_EQ(g_core.settings.boss_encounter_pctsq, 50u);
    EXPECT_EQ(g_core.settings.boss_encounter_minenemy, 1u);
    EXPECT_EQ(g_core.settings.minimum_log_duration, 10u);
    EXPECT_EQ(g_core.settings.disconnected_history_time, 30u);
    EXPECT_EQ(g_core.settings.check_version3, 1u);
    EXPECT_EQ(g_core.settings.boss_encounter_path[0], 0);
    EXPECT_EQ(pool_count(g_core.settings.boss_encounter_pool), 0u);
    // The position in this array is the binding's index. Entries 2 and 21 default to 72 and 81,
    // which matters to the test of the reading rules below.
    const u32 keys[KEY_BINDING_COUNT] = {16, 18, 72, 84, 0, 0, 0, 0, 0, 0, 0,
                                         0,  0,  0,  0,  0, 83, 86, 0, 0, 0, 81};
    for (u32 i = 0; i < KEY_BINDING_COUNT; i++)
        EXPECT_EQ(g_core.settings.key_bindings[i], keys[i]) << i;
}

TEST_F(settings_test, reading_rules)
{
    put(L"session", L"font_size", L"3");
    put(L"session", L"history_length", L"0");
    // Set apart from history_length on purpose: the two have equal defaults, and 7 beside a
    // clamped 1 shows that an explicit value is kept on its own.
    put(L"session", L"history_length_individual", L"7");
    // Hexadecimal text is accepted: 0x20 is 2 * 16 = 32.
    put(L"session", L"minimum_log_duration", L"0x20");
    put(L"keys", L"global_hide", L"0x48");
    put(L"keys", L"global_close", L"word");
    settings_load_main(file.c_str());
    EXPECT_EQ(g_core.settings.font_size, 5u);
    EXPECT_EQ(g_core.settings.history_length, 1u);
    EXPECT_EQ(g_core.settings.history_length_individual, 7u);
    EXPECT_EQ(g_core.settings.minimum_log_duration, 32u);
    EXPECT_EQ(g_core.settings.key_bindings[2], 72u);
    // The default of this binding is 81, so 0 proves that unreadable text counts as a value and
    // does not fall back to the default.
    EXPECT_EQ(g_core.settings.key_bindings[21], 0u) << "a value that is no number reads as 0";

    settings_save_main(file.c_str());
    EXPECT_EQ(read_back(L"font_size"), 5u) << "written back clamped";
    EXPECT_EQ(read_back(L"history_length"), 1u);
    // The test never put this key, so finding 0 instead of the fallback 12345 means the save added
    // it.
    EXPECT_EQ(read_back(L"no_warn_nonessential_patterns"), 0u) << "saved although read by start-up";
}

TEST_F(settings_test, the_map_log_can_stay_off_at_launch)
{
    // The launch switch wins over the stored value: with both at 1 the map log loads as 0. The
    // save then writes that 0 over the 1, so turning the switch off afterwards does not bring the
    // old 1 back.
    put(L"session", L"boss_encounter_savemap_disableatlaunch", L"1");
    put(L"session", L"boss_encounter_savemap", L"1");
    settings_load_main(file.c_str());
    EXPECT_EQ(g_core.settings.boss_encounter_savemap, 0u);
    settings_save_main(file.c_str());
    EXPECT_EQ(read_back(L"boss_encounter_savemap"), 0u);

    put(L"session", L"boss_encounter_savemap_disableatlaunch", L"0");
    settings_load_main(file.c_str());
    EXPECT_EQ(g_core.settings.boss_encounter_savemap, 0u) << "the value written at exit";
}

TEST_F(settings_test, boss_encounter_list_and_path)
{
    // Two entries of 12 bytes plus one odd byte make 25. The load must take 25 / 12 = 2 whole
    // entries and ignore the remaining byte.
    u8 raw[25] = {};
    boss_encounter_entry a = {15438, 0, 0, 1, {}}, b = {0x12345, 0, 1, 0, {}};
    memcpy(raw, &a, 12);
    memcpy(raw + 12, &b, 12);
    raw[24] = 0x77; // a tail shorter than one entry
    // With a null destination the encoder returns a buffer that the caller owns, hence the
    // mem_free once the text is in the file.
    char* text = base64_encode(nullptr, raw, sizeof raw);
    ini_write_string(L"session", L"boss_encounter_ids2", text, file.c_str());
    mem_free(text);
    put(L"session", L"boss_encounter_path", L"D:\\Logs \u00e4");
    settings_load_main(file.c_str());

    // An assertion that ends the test, because the pointers fetched next are dereferenced and need
    // both entries to exist.
    ASSERT_EQ(pool_count(g_core.settings.boss_encounter_pool), 2u);
    pool_iter it;
    auto* first = (boss_encounter_entry*)pool_first(g_core.settings.boss_encounter_pool, &it);
    auto* second = (boss_encounter_entry*)pool_next(g_core.settings.boss_encounter_pool, &it);
    EXPECT_EQ(first->id, 15438u);
    EXPECT_EQ(first->enabled, 1);
    EXPECT_EQ(second->id, 0x12345u);
    EXPECT_EQ(second->gadget, 1);
    // The path is also held as UTF-8, where the single character U+00E4 becomes the two bytes C3
    // A4.
    EXPECT_STREQ(g_core.settings.boss_encounter_path_utf8, "D:\\Logs \xC3\xA4");

    // Saved and read again: the same two entries.
    settings_save_main(file.c_str());
    // Emptied before the second load, so the two entries counted afterwards can only have come
    // from the file.
    pool_clear(g_core.settings.boss_encounter_pool);
    settings_load_main(file.c_str());
    EXPECT_EQ(pool_count(g_core.settings.boss_encounter_pool), 2u);
    EXPECT_EQ(((boss_encounter_entry*)pool_first(g_core.settings.boss_encounter_pool, &it))->id, 15438u);
}

// The flags the model reads hold their defaults from construction on; the
// file's values are bytes of 0 or 1 by their low 8 bits, written back as
// held.
TEST_F(settings_test, the_model_flags_and_their_reading_rule)
{
    // Zeroed first, so a field that settings_model_defaults leaves alone stays 0. That is how
    // font_size, 13 after a full load, shows that it was not touched.
    core_settings fresh = {};
    settings_model_defaults(&fresh);
    for (u32 i = 0; i < EXCLUDE_SETTING_COUNT; i++)
        EXPECT_EQ(fresh.exclude[i], 0) << i;
    EXPECT_EQ(fresh.reset_on_partychange, 1);
    EXPECT_EQ(fresh.reset_on_profchange, 1);
    EXPECT_EQ(fresh.reset_on_buildchange, 1);
    EXPECT_EQ(fresh.combattime_from_dmg, 1);
    EXPECT_EQ(fresh.combattime_match_squad, 0);
    EXPECT_EQ(fresh.combattime_immediate_on_enter, 0);
    EXPECT_EQ(fresh.reset_on_mapchange, 0);
    EXPECT_EQ(fresh.wvwinactive, 15u);
    EXPECT_EQ(fresh.font_size, 0u) << "only the model's settings";

    // A row names its target either by member pointer or, when flag is null, by index into
    // exclude; the -1 of the flag rows is never used as an index. By the low 8 bits 256 (0x100)
    // gives 0, 3 and 0x101 give 1, and -1 (0xFF) gives 1.
    struct row {
        const wchar_t* key;
        const wchar_t* value;
        u8 core_settings::*flag;
        i32 exclude;
        u8 held;
    } rows[] = {
        {L"exclude_vsnpc", L"256", nullptr, 1, 0},
        {L"exclude_vsnpc_wvw", L"3", nullptr, 7, 1},
        {L"exclude_fromgadget_wvw", L"0x101", nullptr, 11, 1},
        {L"reset_on_profchange", L"0", &core_settings::reset_on_profchange, -1, 0},
        {L"combattime_match_squad", L"-1", &core_settings::combattime_match_squad, -1, 1},
        {L"reset_on_mapchange", L"word", &core_settings::reset_on_mapchange, -1, 0},
    };
    for (const row& r : rows)
        put(L"session", r.key, r.value);
    put(L"session", L"wvwinactive", L"40");
    settings_load_main(file.c_str());
    for (const row& r : rows) {
        u8 v = r.flag ? g_core.settings.*r.flag : g_core.settings.exclude[r.exclude];
        EXPECT_EQ(v, r.held) << r.key;
    }
    EXPECT_EQ(g_core.settings.exclude[0], 0) << "a missing key: its default";
    EXPECT_EQ(g_core.settings.reset_on_partychange, 1);
    // This one is a number and not a flag, so 40 must survive without being reduced to 1.
    EXPECT_EQ(g_core.settings.wvwinactive, 40u);
    settings_save_main(file.c_str());
    for (const row& r : rows)
        EXPECT_EQ(read_back(r.key), r.held) << r.key;
    EXPECT_EQ(read_back(L"wvwinactive"), 40u);
}

TEST_F(settings_test, font_size_stays_within_its_limits)
{
    // Values on both sides of the limits 5 and 40, and the limits themselves. The leading zero in
    // 010 means octal, so it reads as 8 and not 10.
    struct {
        const wchar_t* value;
        u32 held;
    } rows[] = {{L"0", 5}, {L"5", 5}, {L"6", 6}, {L"40", 40}, {L"41", 40}, {L"100", 40}, {L"010", 8}};
    for (auto r : rows) {
        put(L"session", L"font_size", r.value);
        settings_load_main(file.c_str());
        EXPECT_EQ(g_core.settings.font_size, r.held) << r.value;
    }
}

// A new file is UTF-16: a path in any script survives it.
TEST_F(settings_test, a_new_file_keeps_any_path)
{
    // The file must be created by the save here, so put is not used: WritePrivateProfileStringW
    // would create a missing file in the ANSI code page, which cannot hold this mix of scripts.
    settings_load_main(file.c_str());
    const wchar_t* path = L"C:\\\u0394\u03b5\u03b4\u03bf\u03bc\u03ad\u03bd\u03b1\\\u65e5\u672c\u8a9e";
    wcscpy(g_core.settings.boss_encounter_path, path);
    settings_save_main(file.c_str());
    std::vector<u8> bytes = test_file_read(file.c_str());
    ASSERT_GE(bytes.size(), 2u);
    // FF FE is the byte order mark of little-endian UTF-16.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    // Cleared in memory so that the comparison below depends on what the file holds.
    wcscpy(g_core.settings.boss_encounter_path, L"");
    settings_load_main(file.c_str());
    EXPECT_STREQ(g_core.settings.boss_encounter_path, path);
    // An existing file is left in its encoding.
    settings_file_prepare(file.c_str());
    EXPECT_EQ(test_file_read(file.c_str()), bytes);
}

// Every u32 setting is held within its range: a negative number or one
// beyond 32 bits no longer turns into a huge value by its low 32 bits (a
// history length of 4294967295, whose "+ 1" is 0, dropped every fight).
TEST_F(settings_test, integer_settings_outside_their_range_are_held_at_its_ends)
{
    // The rows cover each way out of range: negative, above 32 bits, and too long even for 64
    // bits. 2147483647 is the upper end itself and is kept, while 2147483648 is one past it and is
    // held there. The lower end differs by field: -1 becomes 1 for history_length, 5 for font_size
    // and 0 for minimum_log_duration.
    struct row {
        const wchar_t* key;
        const wchar_t* value;
        u32 core_settings::*field;
        u32 held;
    } rows[] = {
        {L"history_length", L"-1", &core_settings::history_length, 1},
        {L"history_length_individual", L"4294967295", &core_settings::history_length_individual, 0x7FFFFFFF},
        {L"target_mb_usage", L"0x100000000", &core_settings::target_mb_usage, 0x7FFFFFFF},
        {L"minimum_log_duration", L"-1", &core_settings::minimum_log_duration, 0},
        {L"disconnected_history_time", L"99999999999999999999999", &core_settings::disconnected_history_time,
         0x7FFFFFFF},
        {L"wvwinactive", L"-30", &core_settings::wvwinactive, 0},
        {L"font_size", L"-1", &core_settings::font_size, 5},
        {L"boss_encounter_maxsq", L"2147483647", &core_settings::boss_encounter_maxsq, 0x7FFFFFFF},
        {L"boss_encounter_minsq", L"2147483648", &core_settings::boss_encounter_minsq, 0x7FFFFFFF},
        {L"ueh_filter", L"-103000", &core_settings::ueh_filter, 0},
    };
    for (const row& r : rows)
        put(L"session", r.key, r.value);
    settings_load_main(file.c_str());
    for (const row& r : rows)
        EXPECT_EQ(g_core.settings.*r.field, r.held) << r.key << "=" << testing::PrintToString(r.value);
    settings_save_main(file.c_str());
    for (const row& r : rows)
        EXPECT_EQ(read_back(r.key), r.held) << r.key << " is written back as held";
}

// The list is written when it is empty too: removing the last entry in the
// options window is kept across a restart.
TEST_F(settings_test, an_emptied_boss_encounter_list_stays_empty)
{
    boss_encounter_entry e = {15438, 0, 0, 1, {}};
    char* text = base64_encode(nullptr, &e, sizeof e);
    ini_write_string(L"session", L"boss_encounter_ids2", text, file.c_str());
    mem_free(text);
    settings_load_main(file.c_str());
    ASSERT_EQ(pool_count(g_core.settings.boss_encounter_pool), 1u);
    // If the save skipped an empty list, the old text would stay in the file and the next load
    // would bring the entry back, giving a count of 1.
    pool_clear(g_core.settings.boss_encounter_pool);
    settings_save_main(file.c_str());
    settings_load_main(file.c_str());
    EXPECT_EQ(pool_count(g_core.settings.boss_encounter_pool), 0u);
}
