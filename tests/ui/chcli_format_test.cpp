// The Area Stats window's texts: every token of the row and title templates,
// plain and padded, the "@6" sum's decimals, buffers that fill up, templates
// that fill their whole field, and the defaults applied at draw to a blob
// read from a file.
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/named_ids.h"
#include "fake_game/fake_agents.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "stats/area_tables.h"
#include "stats/stat_columns.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/widgets.h"
#include "ui/windows/chcli.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

struct chcli_format_test : fake_agents_test {
    panel* p = nullptr;
    chcli_settings* set = nullptr;
    chcli_state* st = nullptr;
    wchar_t* saved_ini = nullptr;
    void SetUp() override
    {
        fake_agents_test::SetUp();
        memset(&g_panels, 0, sizeof g_panels);
        panel_registry_init(&g_panels);
        saved_ini = g_core.ini_path;
        g_core.ini_path = nullptr;
        lang_defaults();
        stat_columns_build(&g_combat);
        g_combat.map_pve = 1;
        g_combat.map_wvw = 0;
        p = panel_open_chcli(&g_panels, 0);
        chcli_settings_normalise(p);
        set = chcli_settings_get(p);
        st = chcli_state_get(p);
    }
    void TearDown() override
    {
        g_combat.map_pve = 0;
        g_combat.target_record = g_combat.default_record;
        g_core.ini_path = saved_ini;
        fake_agents_test::TearDown();
    }
    void format(const char* pve, const char* other = "")
    {
        snprintf(set->stats_format[CHCLI_MAP_PVE], CHCLI_FORMAT_BYTES, "%s", pve);
        snprintf(set->stats_format[CHCLI_MAP_OTHER], CHCLI_FORMAT_BYTES, "%s", other);
    }
    void title(const char* pve, const char* other = "")
    {
        snprintf(set->title_format[CHCLI_MAP_PVE], CHCLI_FORMAT_BYTES, "%s", pve);
        snprintf(set->title_format[CHCLI_MAP_OTHER], CHCLI_FORMAT_BYTES, "%s", other);
    }
    std::string row(const stats_rate& r, f32 value = 0.0f)
    {
        char out[CHCLI_TEXT_BYTES];
        u32 n = chcli_format_row(p, nullptr, &r, value, out);
        EXPECT_EQ(n, strlen(out));
        return out;
    }
    std::string title_of(const i32* block)
    {
        char out[CHCLI_TEXT_BYTES];
        u32 n = chcli_format_title(p, block, out);
        EXPECT_EQ(n, strlen(out));
        return out;
    }
};

// raw, per second, percent; target raw, per second, percent.
const stats_rate RATES = {12345, 1234, 47.6f, 950, 95, 3.2f};

} // namespace

TEST_F(chcli_format_test, row_tokens_plain_and_padded)
{
    st->largest_total = 123456.0f;      // "123.5k": W1 = 6
    st->largest_per_second = 12345.0f;  // "12.3k": W2 = 5
    st->smallest_total = 10.0f;
    struct {
        const char* format;
        u8 padding;
        u8 no_units;
        const char* expected;
    } cases[] = {
        {"@1", 0, 0, "12.3k"},
        {"@2", 0, 0, "1234/s"},
        {"@3", 0, 0, "48%"},
        {"@4", 0, 0, "950"},
        {"@5", 0, 0, "95/s"},
        {"@6", 0, 0, "3%"},
        {"@2 @5", 0, 1, "1234 95"},
        {"@1 (@2, @3)", 0, 0, "12.3k (1234/s, 48%)"},
        {"@1", 1, 0, " 12.3k"},
        {"@4", 1, 0, "   950"},
        {"@2", 1, 0, " 1234/s"},
        {"@5", 1, 0, "   95/s"},
        {"@3", 1, 0, "48%"},
        {"@6", 1, 0, " 3%"},
        {"@5", 1, 1, "   95"},
        {"[@7@@0@]", 0, 0, "[@7@@0@]"},
        {"@", 0, 0, "@"},
        {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        format(c.format);
        set->format_padding = c.padding;
        set->no_units = c.no_units;
        EXPECT_EQ(row(RATES), c.expected);
    }

    // Every listed total equal (and not 0): percentages padded to three.
    set->format_padding = 1;
    set->no_units = 0;
    st->smallest_total = st->largest_total;
    format("@3|@6");
    EXPECT_EQ(row(RATES), " 48%|  3%");
    st->smallest_total = st->largest_total = 0.0f;
    EXPECT_EQ(row(RATES), "48%| 3%") << "all zero is not all equal";

    // Zero widths are at least one character.
    st->largest_per_second = 0.0f;
    format("@1|@2");
    stats_rate zero = {};
    EXPECT_EQ(row(zero), "0|0/s");

    // The other maps read the other format.
    format("pve @1", "other @4");
    set->format_padding = 0;
    g_combat.map_pve = 0;
    g_combat.map_wvw = 1;
    EXPECT_EQ(row(RATES), "other 950");
    g_combat.map_wvw = 0;
    g_combat.map_simoff = 1;
    EXPECT_EQ(row(RATES), "other 950") << "a map with the simulation off is no PvE map";
    g_combat.map_simoff = 0;
}

TEST_F(chcli_format_test, a_column_row_is_its_value_and_unit)
{
    u32 with_unit = 0, without = 0;
    for (u32 c = 1; c < STAT_COLUMN_COUNT; c++) {
        const char* unit = g_combat.stat_columns[c].unit;
        if (unit && unit[0] && !with_unit)
            with_unit = c;
        if ((!unit || !unit[0]) && !without)
            without = c;
    }
    ASSERT_NE(with_unit, 0u);
    ASSERT_NE(without, 0u);
    format("@1 ignored");
    set->column = (u16)with_unit;
    std::string unit = g_combat.stat_columns[with_unit].unit;
    EXPECT_EQ(row(RATES, 0.25f), "0.2" + unit) << "one significant digit below 1";
    EXPECT_EQ(row(RATES, 0.0f), "0" + unit);
    EXPECT_EQ(row(RATES, 12345.0f), "12.3k" + unit);
    set->no_units = 1;
    EXPECT_EQ(row(RATES, 12.0f), "12");
    set->no_units = 0;
    set->column = (u16)without;
    EXPECT_EQ(row(RATES, 12.0f), "12");
    // A stored column beyond the table is the stats format.
    for (u16 stored : {(u16)STAT_COLUMN_COUNT, (u16)65535}) {
        set->column = stored;
        EXPECT_EQ(row(RATES), "12.3k ignored");
        EXPECT_EQ(set->column, stored) << "and stays stored";
    }
}

TEST_F(chcli_format_test, title_tokens)
{
    // A block: raw sum, per-second sum, largest raw, largest per second, then
    // the same of the target part.
    i32 block[TOTALS_FIELDS] = {54321, 4321, 30000, 3000, 2100, 210, 2000, 200};
    title("@1|@2|@3|@4");
    EXPECT_EQ(title_of(block), "4321/s|54.3k|210/s|2100");
    set->no_units = 1;
    EXPECT_EQ(title_of(block), "4321|54.3k|210|2100");
    set->no_units = 0;

    // @5: the target record's name once it arrived, else the target agent's,
    // else "-".
    title("<@5>");
    EXPECT_EQ(title_of(block), "<->");
    agent* boss = fake_agent_add(fake_agent_make(40, AGENT_KIND_NPC));
    ASSERT_NE(boss, nullptr);
    snprintf(boss->name, AGENT_NAME_BYTES, "Seeker");
    g_combat.target_slot0 = boss;
    EXPECT_EQ(title_of(block), "<Seeker>");
    id_name_record record = {};
    record.name_state = NAME_STATE_ARRIVED;
    snprintf(record.name, sizeof record.name, "Vale Guardian");
    g_combat.target_record = &record;
    EXPECT_EQ(title_of(block), "<Vale Guardian>");
    record.name_state = 0;
    EXPECT_EQ(title_of(block), "<Seeker>") << "a name still asked for is not shown";
    g_combat.target_record = g_combat.default_record;
    g_combat.target_slot0 = nullptr;

    // A chosen column zeroes the damage tokens and gives @6 its unit.
    u32 with_unit = 0;
    for (u32 c = 1; c < STAT_COLUMN_COUNT && !with_unit; c++)
        if (g_combat.stat_columns[c].unit && g_combat.stat_columns[c].unit[0])
            with_unit = c;
    ASSERT_NE(with_unit, 0u);
    set->column = (u16)with_unit;
    st->value_sum = 12.4f;
    title("@1|@2|@3|@4|@6");
    EXPECT_EQ(title_of(block), std::string("0/s|0|0/s|0|12") + g_combat.stat_columns[with_unit].unit);
    set->no_units = 1;
    EXPECT_EQ(title_of(block), "0|0|0|0|12");
    set->no_units = 0;
    set->column = 0;

    // The other maps read the other format.
    title("pve", "other @2");
    g_combat.map_pve = 0;
    g_combat.map_wvw = 1;
    EXPECT_EQ(title_of(block), "other 54.3k");
    g_combat.map_wvw = 0;
}

TEST_F(chcli_format_test, the_sum_takes_the_decimals_it_needs)
{
    i32 block[TOTALS_FIELDS] = {};
    title("@6");
    struct {
        f32 sum;
        const char* expected;
    } cases[] = {
        {0.05f, "0.05"}, {12.4f, "12"}, {0.0f, "0"},   {1.0f, "1"},     {0.5f, "0.5"},
        {0.001f, "0.001"}, {1e-30f, "0.000000"}, {-3.25f, "-3"}, {NAN, "0"}, {INFINITY, "0"},
        {-INFINITY, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sum);
        st->value_sum = c.sum;
        EXPECT_EQ(title_of(block), c.expected);
    }
}

TEST_F(chcli_format_test, full_buffers_and_templates_that_fill_their_field)
{
    // Sixteen target names of 21 three-byte characters (63 bytes) are more
    // than 383 bytes: the text stops at the last whole character that fits.
    std::string euro;
    for (int i = 0; i < 21; i++)
        euro += "\xE2\x82\xAC";
    id_name_record record = {};
    record.name_state = NAME_STATE_ARRIVED;
    snprintf(record.name, sizeof record.name, "%s", euro.c_str());
    g_combat.target_record = &record;
    title("@5@5@5@5@5@5@5@5@5@5@5@5@5@5@5@5");
    i32 block[TOTALS_FIELDS] = {};
    std::string t = title_of(block);
    EXPECT_EQ(t.size(), 381u) << "6 names and 1 character of the seventh: 383 bytes would cut one";
    EXPECT_EQ(t, (euro + euro + euro + euro + euro + euro + "\xE2\x82\xAC"));

    // The same for a row of padded tokens.
    st->largest_total = 1e30f;
    st->largest_per_second = 1e30f;
    set->format_padding = 1;
    format("@1@1@1@1@1@1@1@1@1@1@1@1@1@1@1@1");
    stats_rate r = RATES;
    std::string text = row(r);
    EXPECT_EQ(text.size(), (size_t)CHCLI_TEXT_BYTES - 1);

    // A template with no NUL in its 32 bytes is read to the end of its field
    // and never into the next one.
    memset(set->stats_format[CHCLI_MAP_PVE], 'x', CHCLI_FORMAT_BYTES);
    snprintf(set->stats_format[CHCLI_MAP_OTHER], CHCLI_FORMAT_BYTES, "NEXT");
    EXPECT_EQ(row(r), std::string(CHCLI_FORMAT_BYTES, 'x'));
    // One ending in "@": the token is not completed from the next field.
    memset(set->stats_format[CHCLI_MAP_PVE], 'y', CHCLI_FORMAT_BYTES);
    set->stats_format[CHCLI_MAP_PVE][CHCLI_FORMAT_BYTES - 1] = '@';
    snprintf(set->stats_format[CHCLI_MAP_OTHER], CHCLI_FORMAT_BYTES, "1");
    EXPECT_EQ(row(r), std::string(CHCLI_FORMAT_BYTES - 1, 'y') + "@");
    memset(set->title_format[CHCLI_MAP_PVE], 'z', CHCLI_FORMAT_BYTES);
    snprintf(set->title_format[CHCLI_MAP_OTHER], CHCLI_FORMAT_BYTES, "NEXT");
    EXPECT_EQ(title_of(block), std::string(CHCLI_FORMAT_BYTES, 'z'));
}

TEST_F(chcli_format_test, defaults_at_draw_and_a_blob_from_a_file)
{
    // A zero blob: 10 rows, 400 pixels, title align y 0.5, both formats.
    memset(p->params, 0, CHCLI_PARAMS_BYTES);
    chcli_settings_normalise(p);
    EXPECT_EQ(set->max_displayed, CHCLI_DEFAULT_ROWS);
    EXPECT_EQ(set->window_width, CHCLI_DEFAULT_WIDTH);
    EXPECT_EQ(set->title_align[0], 0.0f);
    EXPECT_EQ(set->title_align[1], 0.5f);
    EXPECT_STREQ(set->stats_format[0], "@1 (@2, @3)");
    EXPECT_STREQ(set->stats_format[1], "@1 (@2, @3)");
    EXPECT_STREQ(set->title_format[0], "");

    // Self on top keeps 0 rows; a period from 1 to 4999 ms becomes 5000.
    memset(p->params, 0, CHCLI_PARAMS_BYTES);
    set->self_on_top = 1;
    for (u32 period : {1u, 3000u, 4999u, 5000u, 0u, 7000u}) {
        set->period_ms = period;
        chcli_settings_normalise(p);
        EXPECT_EQ(set->period_ms, period && period < 5000 ? 5000u : period) << period;
    }
    EXPECT_EQ(set->max_displayed, 0);

    // The old 16-byte titles fill empty 32-byte ones, at most 15 characters
    // of them; a title already set keeps its text.
    memset(p->params, 0, CHCLI_PARAMS_BYTES);
    memset(set->old_title_format[0], 'o', CHCLI_OLD_FORMAT_BYTES);
    snprintf(set->old_title_format[1], CHCLI_OLD_FORMAT_BYTES, "@2 old");
    snprintf(set->title_format[1], CHCLI_FORMAT_BYTES, "kept");
    chcli_settings_normalise(p);
    EXPECT_EQ(std::string(set->title_format[0]), std::string(15, 'o'));
    EXPECT_STREQ(set->title_format[1], "kept");

    // Every char field full, sizes negative, floats no numbers, a name
    // length beyond 63: the texts end within their fields and the rest is
    // sane before the defaults.
    memset(p->params, 'A', CHCLI_PARAMS_BYTES);
    set->self_on_top = 0;
    set->max_displayed = -5;
    set->window_width = -400;
    set->min_height = -1;
    set->max_name_length = 1000;
    set->window_padding[0] = NAN;
    set->bar_padding[1] = INFINITY;
    set->title_align[0] = -INFINITY;
    set->title_align[1] = NAN;
    set->column = 65535;
    set->follow_number = -1;
    chcli_settings_normalise(p);
    for (u32 k = 0; k < 2; k++) {
        EXPECT_EQ(strlen(set->stats_format[k]), CHCLI_FORMAT_BYTES - 1u);
        EXPECT_EQ(strlen(set->title_format[k]), CHCLI_FORMAT_BYTES - 1u);
        EXPECT_EQ(strlen(set->old_title_format[k]), CHCLI_OLD_FORMAT_BYTES - 1u);
    }
    EXPECT_EQ(strlen(set->shown_name), CHCLI_SHOWN_NAME_BYTES - 1u);
    EXPECT_EQ(set->max_displayed, CHCLI_DEFAULT_ROWS) << "negative reads as 0, then the default";
    EXPECT_EQ(set->window_width, CHCLI_DEFAULT_WIDTH);
    EXPECT_EQ(set->min_height, 0);
    EXPECT_EQ(set->max_name_length, (u32)NAME_BYTES_MAX);
    EXPECT_EQ(set->window_padding[0], 0.0f);
    EXPECT_EQ(set->bar_padding[1], 0.0f);
    EXPECT_EQ(set->title_align[0], 0.0f);
    EXPECT_EQ(set->title_align[1], 0.5f);
    EXPECT_EQ(set->column, 65535) << "the stored column stays";
    EXPECT_EQ(chcli_column(set), 0u) << "and is drawn as column 0";
    EXPECT_EQ(set->follow_number, -1);
}
