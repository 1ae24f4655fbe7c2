#include "runtime/lang.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The ids that have a built-in text, as runs of first and last id.
const u16 TEXT_RUNS[][2] = {
    {101, 127},   {133, 154},   {200, 200},   {205, 205},   {208, 208},   {224, 226},
    {240, 240},   {290, 290},   {300, 300},   {313, 313},   {322, 324},   {340, 342},
    {344, 344},   {346, 375},   {378, 385},   {390, 390},   {398, 398},   {418, 418},
    {422, 423},   {426, 434},   {436, 439},   {450, 459},   {490, 493},   {498, 504},
    {506, 507},   {522, 523},   {527, 527},   {531, 531},   {534, 534},   {536, 537},
    {541, 549},   {590, 590},   {592, 592},   {610, 610},   {613, 614},   {630, 643},
    {660, 682},   {685, 709},   {711, 713},   {715, 729},   {731, 733},   {735, 736},
    {738, 763},   {765, 779},   {787, 794},   {801, 817},   {819, 848},   {851, 861},
    {863, 868},   {871, 902},   {904, 923},   {925, 955},   {958, 1014},  {1016, 1034},
    {1037, 1037}, {1039, 1048}, {1051, 1052}, {1054, 1061}, {1064, 1141},
};

std::vector<bool> ids_with_text()
{
    std::vector<bool> has(LANG_TABLE_SIZE, false);
    for (const auto& run : TEXT_RUNS)
        for (u32 id = run[0]; id <= run[1]; id++)
            has[id] = true;
    return has;
}

} // namespace

// Every id of the runs has exactly one non-empty text, nothing else has one,
// and the rows are sorted so that a missing or doubled id shows.
TEST(lang_texts, cover_exactly_the_ids_of_the_runs)
{
    std::vector<bool> expected = ids_with_text();
    u32 expected_count = 0;
    for (bool b : expected)
        expected_count += b;
    EXPECT_EQ(expected_count, 622u);
    EXPECT_EQ(lang_builtin_count, 622u);

    std::vector<bool> seen(LANG_TABLE_SIZE, false);
    u32 previous = 0;
    for (u32 i = 0; i < lang_builtin_count; i++) {
        const lang_builtin& row = lang_builtin_texts[i];
        SCOPED_TRACE(row.id);
        ASSERT_LT(row.id, LANG_TABLE_SIZE);
        EXPECT_GT(row.id, previous) << "rows out of order or doubled";
        previous = row.id;
        EXPECT_TRUE(expected[row.id]) << "a text for an id outside the runs";
        ASSERT_NE(row.text, nullptr);
        EXPECT_GT(strlen(row.text), 0u);
        seen[row.id] = true;
    }
    for (u32 id = 0; id < LANG_TABLE_SIZE; id++)
        EXPECT_EQ(seen[id], expected[id]) << "id " << id;
}

// Texts that other modules hand on by id, and the line break of a
// multi-line text.
TEST(lang_texts, named_ids_hold_their_texts)
{
    struct row {
        u32 id;
        const char* text;
    } rows[] = {
        {LANG_ID_LOG_LOCAL, "combat local"},       {LANG_ID_LOG_AREA_SELF, "combat area (self)"},
        {LANG_ID_LOG_AREA, "combat area (squad)"}, {LANG_ID_LOG_STATUS, "engine"},
        {LANG_ID_LOG_EXTENSION, "extension"},      {LANG_ID_WVW, "WvW"},
        {LANG_ID_LOG_ERRORS, "errors"},
        {994, "Visibility is split between\nWvW and PvE"},
    };
    for (const row& r : rows) {
        const lang_builtin* found = nullptr;
        for (u32 i = 0; i < lang_builtin_count; i++)
            if (lang_builtin_texts[i].id == r.id)
                found = &lang_builtin_texts[i];
        ASSERT_NE(found, nullptr) << r.id;
        EXPECT_STREQ(found->text, r.text);
    }
}
