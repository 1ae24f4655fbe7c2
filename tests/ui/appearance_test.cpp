// The appearance: the saved 1.80 style mapped onto the library's and back,
// the checks a saved value must pass, the defaults and the saved tables with
// and without the switch, and the font from the file or built in.
#include "runtime/base64.h"
#include "runtime/core.h"
#include "runtime/ini.h"
#include "runtime/memory.h"
#include "runtime/settings.h"
#include "support/imgui_harness.h"
#include "support/log_capture.h"
#include "support/test_files.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_states.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The 1.80 layout as the saved files have it, field by field, and where
// each field is in the library's style: written out here on its own, so a
// wrong row of the code's table shows.
enum kind { F, V, D, B };
// One row of the expected layout: offset is where the field starts in the saved bytes, in gives
// the address of the matching member of a style, and the kind sets the width. F is a 4-byte float,
// V two floats in 8 bytes, D a 4-byte direction and B a single byte.
struct saved_field {
    u32 offset;
    kind k;
    void* (*in)(ImGuiStyle*);
};
// The lambda captures nothing, so it converts to the plain function pointer that saved_field
// holds.
#define AT(field) [](ImGuiStyle* s) -> void* { return &s->field; }
// The rows stand in ascending offset order, without overlap. The row's position matters as well:
// distinct_blob derives its values from it, and the expected counts for cut blobs are the number
// of rows that end at or before the cut.
const saved_field saved_fields[] = {
    {0, F, AT(Alpha)},
    {4, V, AT(WindowPadding)},
    {12, F, AT(WindowRounding)},
    {16, F, AT(WindowBorderSize)},
    {20, V, AT(WindowMinSize)},
    {28, V, AT(WindowTitleAlign)},
    {36, D, AT(WindowMenuButtonPosition)},
    {40, F, AT(ChildRounding)},
    {44, F, AT(ChildBorderSize)},
    {48, F, AT(PopupRounding)},
    {52, F, AT(PopupBorderSize)},
    {56, V, AT(FramePadding)},
    {64, F, AT(FrameRounding)},
    {68, F, AT(FrameBorderSize)},
    {72, V, AT(ItemSpacing)},
    {80, V, AT(ItemInnerSpacing)},
    {88, V, AT(CellPadding)},
    {96, V, AT(TouchExtraPadding)},
    {104, F, AT(IndentSpacing)},
    {108, F, AT(ColumnsMinSpacing)},
    {112, F, AT(ScrollbarSize)},
    {116, F, AT(ScrollbarRounding)},
    {120, F, AT(GrabMinSize)},
    {124, F, AT(GrabRounding)},
    {128, F, AT(LogSliderDeadzone)},
    {132, F, AT(TabRounding)},
    {136, F, AT(TabBorderSize)},
    {140, F, AT(TabMinWidthForCloseButton)},
    {144, D, AT(ColorButtonPosition)},
    {148, V, AT(ButtonTextAlign)},
    {156, V, AT(SelectableTextAlign)},
    {164, V, AT(DisplayWindowPadding)},
    {172, V, AT(DisplaySafeAreaPadding)},
    {180, F, AT(MouseCursorScale)},
    {184, B, AT(AntiAliasedLines)},
    {185, B, AT(AntiAliasedLinesUseTex)},
    {186, B, AT(AntiAliasedFill)},
    {188, F, AT(CurveTessellationTol)},
    {192, F, AT(CircleTessellationMaxError)},
};

// A blob whose every field holds a value of its own that passes the checks
// and differs from the default style's.
std::vector<u8> distinct_blob()
{
    // Bytes that belong to no row stay 0, such as 187 between the flag at 186 and the float at
    // 188. The round trip compares them too, so saving must write 0 there.
    std::vector<u8> blob(STYLE180_BYTES, 0);
    u32 n = 0;
    for (const saved_field& f : saved_fields) {
        // Counting starts at 1, so WindowMinSize, the fifth row, gets b = 25 and c = 65.5. The
        // last row, the 39th, gets a = 0.859375, still within 0 to 1.
        n++;
        // Exact as floats; a within 0 to 1 (Alpha), b and c at least 1 (WindowMinSize).
        f32 a = 0.25f + 0.015625f * (f32)n, b = 20.0f + (f32)n, c = 60.5f + (f32)n;
        switch (f.k) {
        case F: memcpy(&blob[f.offset], &a, 4); break;
        // The two halves get different numbers, so an exchanged x and y would show up.
        case V: memcpy(&blob[f.offset], &b, 4), memcpy(&blob[f.offset + 4], &c, 4); break;
        case D: {
            // Offset 36 is WindowMenuButtonPosition and the other direction row is
            // ColorButtonPosition. Each gets the side opposite to its default, so a field that was
            // not copied is noticed.
            i32 d = f.offset == 36 ? ImGuiDir_Right : ImGuiDir_Left; // the defaults are Left and Right
            memcpy(&blob[f.offset], &d, 4);
            break;
        }
        case B: blob[f.offset] = 0; break; // the defaults are on
        }
    }
    return blob;
}

// Gives the base64 form in which the settings file holds a table. The encoder is given no buffer,
// and the text it returns is copied and then released with mem_free; a null result becomes an
// empty string.
std::string blob_text(const void* data, u32 length)
{
    char* text = base64_encode(nullptr, data, length);
    std::string out = text ? text : "";
    mem_free(text);
    return out;
}

// Swaps the global panel registry, add-on folder and settings for test ones, with an ini file and
// a folder of its own. The folder and the settings are put back in TearDown.
struct appearance_test : testing::Test {
    std::wstring file;
    std::wstring folder;
    wchar_t* saved_folder = nullptr;
    core_settings saved_settings = {};
    void SetUp() override
    {
        // Clearing the whole registry before its init keeps panels of an earlier test, and the
        // switch in their parameters, from leaking into this one.
        memset(&g_panels, 0, sizeof g_panels);
        panel_registry_init(&g_panels);
        harness_reset();
        file = test_file_path(L"appearance.ini");
        // A file left by an earlier run would otherwise supply saved values.
        DeleteFileW(file.c_str());
        settings_file_prepare(file.c_str());
        folder = test_file_path(L"appearance_addon");
        CreateDirectoryW(folder.c_str(), nullptr);
        saved_folder = g_core.addon_folder;
        // The global points into the string's own buffer, so folder must not be changed while a
        // test runs, and TearDown has to put the old pointer back before the fixture is destroyed.
        g_core.addon_folder = folder.data();
        // The copy is taken before the font size is set, so that TearDown brings back the earlier
        // size as well.
        saved_settings = g_core.settings;
        g_core.settings.font_size = 13;
    }
    void TearDown() override
    {
        g_core.addon_folder = saved_folder;
        g_core.settings = saved_settings;
        DeleteFileW(file.c_str());
        test_folder_remove(folder);
    }
    // Sets the switch that lets saved values count, by writing four bytes straight into the
    // parameters of the "options" panel. The memcpy makes no demand on the alignment of that
    // offset.
    void advanced(u32 on)
    {
        memcpy(panel_params_get(panel_find(&g_panels, "options"), OPTIONS_PARAMS_BYTES) + OPTIONS_SET_ADVANCED_STYLE,
               &on, sizeof on);
    }
    // Stores a table under the "session" section as the product would find it. The temporary
    // string lives until the call has returned, so handing over its c_str is enough.
    void put_blob(const wchar_t* key, const void* data, u32 length)
    {
        ini_write_string(L"session", key, blob_text(data, length).c_str(), file.c_str());
    }
};

// Compares without a tolerance, which works because the expected numbers are the same float
// literals or exact copies. A NaN component makes the answer false.
bool colour_is(const f32* c, f32 r, f32 g, f32 b, f32 a)
{
    return c[0] == r && c[1] == g && c[2] == b && c[3] == a;
}

} // namespace

// Loads a blob in which no field has its default, checks each member against the independent
// table, then saves the style again. A field read from or written to the wrong place fails one of
// the two halves.
TEST(style180, every_field_lands_in_its_place_and_saves_back_byte_identical)
{
    harness_reset();
    std::vector<u8> blob = distinct_blob();
    ImGuiStyle style;
    // A value that no default gives, so that both an overwrite and a reset of this member would be
    // seen.
    style.DisabledAlpha = 0.123f;
    // The return value is the number of fields taken, here the full 39 rows.
    EXPECT_EQ(style_from_180(&style, blob.data(), (u32)blob.size()), std::size(saved_fields));
    for (const saved_field& f : saved_fields) {
        void* at = f.in(&style);
        u32 bytes = f.k == V ? 8 : f.k == B ? 1 : 4;
        EXPECT_EQ(memcmp(at, &blob[f.offset], bytes), 0) << "saved offset " << f.offset;
    }
    EXPECT_EQ(style.DisabledAlpha, 0.123f) << "not in the saved layout: kept";
    u8 back[STYLE180_BYTES];
    style_to_180(&style, back);
    // The buffer starts uninitialised, so equality over its whole length also shows that saving
    // fills the gaps between fields.
    EXPECT_EQ(std::vector<u8>(back, back + STYLE180_BYTES), blob);
}

// A field counts when its last byte lies within the length. With 17 bytes, the fields ending at 4,
// 12 and 16 are taken and the one from 16 to 20 is not, which gives 3. With 187 and with 190 bytes
// the count is 37, because the float at 188 is still incomplete.
TEST(style180, a_blob_ending_mid_field_takes_the_whole_fields_only)
{
    std::vector<u8> blob = distinct_blob();
    const ImGuiStyle defaults;
    struct {
        u32 length;
        u32 taken;
    } rows[] = {{32, 5}, {36, 6}, {17, 3}, {185, 35}, {187, 37}, {190, 37}, {0, 0}};
    for (auto r : rows) {
        ImGuiStyle style;
        EXPECT_EQ(style_from_180(&style, blob.data(), r.length), r.taken) << r.length;
        if (r.length == 32) {
            // WindowMinSize is the fifth row, so distinct_blob gave its x 20 + 5.
            EXPECT_EQ(style.WindowMinSize.x, 25.0f) << "20 to 28: whole";
            EXPECT_EQ(style.WindowTitleAlign.x, defaults.WindowTitleAlign.x) << "28 to 36: cut, kept";
            EXPECT_EQ(style.WindowTitleAlign.y, defaults.WindowTitleAlign.y);
        }
    }
}

// Puts one value at a time into a blob that is otherwise valid throughout. A refused value
// therefore lowers the count by exactly one, from 39 to 38, and leaves its member at the default
// while the other fields are still taken.
TEST(style180, values_that_fail_the_librarys_checks_keep_the_default)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
    struct row {
        const char* why;
        u32 offset;
        f32 value;       // written as a float, or as an i32 for a direction
        bool direction;
        bool taken;
    } rows[] = {
        {"Alpha NaN", 0, nan, false, false},
        {"Alpha 7", 0, 7.0f, false, false},
        {"Alpha 0", 0, 0.0f, false, true},
        {"WindowPadding infinite", 4, inf, false, false},
        {"WindowMinSize 0", 20, 0.0f, false, false},
        {"WindowMinSize 7", 20, 7.0f, false, true},
        {"FramePadding 0", 56, 0.0f, false, true},
        {"FramePadding NaN", 60, nan, false, false},
        // A negative length makes tab and item widths the library asserts on.
        {"FramePadding y -4", 60, -4.0f, false, false},
        {"ItemSpacing x -1", 72, -1.0f, false, false},
        {"TabRounding -0.5", 132, -0.5f, false, false},
        {"CurveTessellationTol 0", 188, 0.0f, false, false},
        {"CircleTessellationMaxError NaN", 192, nan, false, false},
        {"CircleTessellationMaxError 7", 192, 7.0f, false, true},
        {"WindowMenuButtonPosition 7", 36, 7, true, false},
        {"WindowMenuButtonPosition None", 36, -1, true, true},
        {"ColorButtonPosition None", 144, -1, true, false},
        {"ColorButtonPosition Up", 144, 2, true, false},
    };
    for (const row& r : rows) {
        std::vector<u8> blob = distinct_blob();
        // Directions are stored as integers, so the table's float is converted first; copying its
        // bits would give a quite different number.
        if (r.direction) {
            i32 d = (i32)r.value;
            memcpy(&blob[r.offset], &d, 4);
        } else {
            memcpy(&blob[r.offset], &r.value, 4);
            if (r.offset == 20)
                memcpy(&blob[24], &r.value, 4); // both of WindowMinSize
        }
        ImGuiStyle style;
        // Taken before the load, as the reference for a field that must keep its default.
        const ImGuiStyle before = style;
        EXPECT_EQ(style_from_180(&style, blob.data(), (u32)blob.size()), std::size(saved_fields) - (r.taken ? 0 : 1))
            << r.why;
        // FramePadding starts at 56 and its y is at 60, a place with no row of its own. The lookup
        // below goes by the start of the vector.
        u32 at = r.offset == 60 ? 56 : r.offset; // the vector the value belongs to
        for (const saved_field& f : saved_fields) {
            if (f.offset != at)
                continue;
            // No row of this test concerns a one-byte flag, so 8 or 4 covers the cases.
            u32 bytes = f.k == V ? 8 : 4;
            const void* now = f.in(&style);
            const void* was = f.in(const_cast<ImGuiStyle*>(&before));
            if (r.taken)
                EXPECT_EQ(memcmp(now, &blob[f.offset], bytes), 0) << r.why;
            else
                EXPECT_EQ(memcmp(now, was, bytes), 0) << r.why << ": kept whole";
        }
    }
}

// Loads with nothing saved and checks the sizes and colours that come out. The sizes are derived
// from the configured font size and end up as whole numbers.
TEST_F(appearance_test, defaults_follow_the_font_size)
{
    // Replaces the 13 from SetUp, and has to come before the load, which is where the sizes are
    // worked out.
    g_core.settings.font_size = 20;
    ImGuiStyle& style = ImGui::GetStyle();
    // Set to a colour that no default uses, so that a load which cleared or replaced the colours
    // without a default of their own would be noticed.
    style.Colors[ImGuiCol_Separator] = ImVec4(0.1f, 0.2f, 0.3f, 0.4f);
    settings_load_appearance(file.c_str(), 0);
    EXPECT_EQ(style.WindowPadding.x, 6.0f) << "round of 6.2";
    EXPECT_EQ(style.WindowPadding.y, 6.0f);
    EXPECT_EQ(style.FramePadding.x, 6.0f);
    EXPECT_EQ(style.ItemSpacing.x, 8.0f);
    EXPECT_EQ(style.ItemSpacing.y, 5.0f);
    EXPECT_EQ(style.ItemInnerSpacing.x, 8.0f);
    EXPECT_EQ(style.CellPadding.x, 5.0f);
    EXPECT_EQ(style.CellPadding.y, 0.0f);
    EXPECT_EQ(style.WindowMinSize.x, 8.0f);
    EXPECT_EQ(style.WindowMinSize.y, 5.0f);
    EXPECT_EQ(style.IndentSpacing, 39.0f);
    EXPECT_EQ(style.GrabMinSize, 39.0f);
    EXPECT_EQ(style.ScrollbarSize, 14.0f);
    // One sum stands for four members that are expected to be 0.
    EXPECT_EQ(style.WindowRounding + style.FrameRounding + style.TabRounding + style.WindowBorderSize, 0.0f);
    const ImVec4& text = style.Colors[ImGuiCol_Text];
    EXPECT_TRUE(colour_is(&text.x, 0.8f, 0.8f, 0.83f, 1.0f));
    const ImVec4& grip = style.Colors[ImGuiCol_ResizeGripActive];
    EXPECT_TRUE(colour_is(&grip.x, 0.06f, 0.05f, 0.07f, 1.0f));
    const ImVec4& separator = style.Colors[ImGuiCol_Separator];
    EXPECT_TRUE(colour_is(&separator.x, 0.1f, 0.2f, 0.3f, 0.4f)) << "the 15 others keep their values";

    const colour* kel = g_core.appearance.kel_colours;
    EXPECT_TRUE(colour_is(kel[CCOL_TRANSPARENT], 1.0f, 1.0f, 1.0f, 0.0f));
    EXPECT_TRUE(colour_is(kel[CCOL_LYELLOW], 1.0f, 1.0f, 0.38f, 1.0f));
    EXPECT_TRUE(colour_is(kel[CCOL_DGREY], 0.25f, 0.22f, 0.23f, 1.0f));
    EXPECT_TRUE(colour_is(g_core.appearance.chcli_colours[CCOL_CHCLI_NAME_LOADING], 1.0f, 0.38f, 0.38f, 1.0f));
    EXPECT_TRUE(colour_is(g_core.appearance.buffs_colours[CCOL_BUFFS_SELECTED], 1.0f, 1.0f, 1.0f, 1.0f))
        << "as the highlight";
    EXPECT_TRUE(colour_is(g_core.appearance.graphs_colours[CCOL_GRAPHS_BACKGROUND], 0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(colour_is(g_core.appearance.lists_colours[CCOL_LISTS_GRAPH_SPLITTER], 0.25f, 0.22f, 0.23f, 1.0f));
    EXPECT_TRUE(colour_is(g_core.settings.prof_t_colours[5], 0.89f, 0.37f, 0.45f, 0.28f));
    EXPECT_TRUE(colour_is(g_core.settings.prof_b_colours[0], 0.34f, 0.3f, 0.36f, 0.49f));
    EXPECT_TRUE(colour_is(g_core.settings.sq_t_colours[0], 0.34f, 0.3f, 0.36f, 0.25f));
    EXPECT_TRUE(colour_is(g_core.settings.sq_b_colours[15], 0.8f, 0.8f, 0.8f, 0.43f));
}

// The saved palette makes the derived defaults; a derived table's own blob
// wins; nothing saved counts without the switch, on a reset, or below 17
// bytes.
TEST_F(appearance_test, saved_values_with_the_switch_only)
{
    // The palette becomes opaque black with one blue entry. Tables derived from it then show by
    // their colour which entry they followed.
    colour palette[CCOL_GENERAL_COUNT] = {};
    for (u32 i = 0; i < CCOL_GENERAL_COUNT; i++)
        palette[i][3] = 1.0f;
    palette[CCOL_LYELLOW][2] = 1.0f; // entry 4 blue
    put_blob(L"appearance_kel_colours", palette, sizeof palette);
    // This blob covers the first two entries of its table, 32 bytes. The entries after them have
    // nothing saved and must come from the palette.
    colour chcli_first[2] = {{0.5f, 0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.25f, 0.25f}};
    put_blob(L"appearance_kel_chcli_colours", chcli_first, sizeof chcli_first);
    u8 style_blob[STYLE180_BYTES];
    ImGuiStyle style_in;
    // A size that the defaults do not reach at font size 13, so it tells a loaded style from a
    // default one.
    style_in.ScrollbarSize = 33.0f;
    style_to_180(&style_in, style_blob);
    put_blob(L"appearance_imgui_style180", style_blob, sizeof style_blob);
    put_blob(L"appearance_sqb_colours", "\x01\x02", 2); // too short to be a saved value

    // The same file is loaded three times: with the switch off, with it on, and as a reset. Only
    // the middle load may show the saved values.
    settings_load_appearance(file.c_str(), 0);
    EXPECT_FALSE(colour_is(g_core.appearance.chcli_colours[2], 0.0f, 0.0f, 1.0f, 1.0f)) << "switch off: defaults";
    EXPECT_NE(ImGui::GetStyle().ScrollbarSize, 33.0f);

    advanced(1);
    settings_load_appearance(file.c_str(), 0);
    const colour* chcli = g_core.appearance.chcli_colours;
    EXPECT_TRUE(colour_is(chcli[0], 0.5f, 0.5f, 0.5f, 0.5f)) << "the table's own blob";
    EXPECT_TRUE(colour_is(chcli[1], 0.25f, 0.25f, 0.25f, 0.25f));
    // These entries lie beyond the two in the table's own blob, so they take the blue of the saved
    // palette instead of the built-in yellow.
    for (u32 i : {2u, 4u, 7u})
        EXPECT_TRUE(colour_is(chcli[i], 0.0f, 0.0f, 1.0f, 1.0f)) << "follows the saved entry 4: " << i;
    EXPECT_TRUE(colour_is(chcli[3], 0.0f, 0.0f, 0.0f, 1.0f)) << "entry 5 of the saved palette";
    EXPECT_EQ(ImGui::GetStyle().ScrollbarSize, 33.0f);
    // The two saved bytes are below the 17 needed, so this table has its default even though the
    // switch is on.
    EXPECT_TRUE(colour_is(g_core.settings.sq_b_colours[0], 0.34f, 0.3f, 0.36f, 0.49f));

    // The last argument asks for a reset. The switch is still on and the file unchanged, so the
    // argument alone makes the saved values be ignored.
    settings_load_appearance(file.c_str(), 1);
    EXPECT_TRUE(colour_is(g_core.appearance.chcli_colours[2], 1.0f, 1.0f, 0.38f, 1.0f)) << "a reset: all defaults";
    EXPECT_NE(ImGui::GetStyle().ScrollbarSize, 33.0f);
}

TEST_F(appearance_test, saving_writes_what_is_held)
{
    // Without the switch the second load would ignore what was saved and the test could not see
    // it.
    advanced(1);
    settings_load_appearance(file.c_str(), 0);
    // 0.625 and 0.375 are exact as floats, so they can be compared for equality after the trip
    // through the file.
    g_core.appearance.kel_colours[3][1] = 0.625f;
    ImGui::GetStyle().Colors[ImGuiCol_Tab].x = 0.375f;
    settings_save_appearance(file.c_str());
    // The held values are wiped between saving and loading. What is found afterwards can then only
    // have come from the file.
    g_core.appearance.kel_colours[3][1] = 0.0f;
    ImGui::GetStyle().Colors[ImGuiCol_Tab].x = 0.0f;
    settings_load_appearance(file.c_str(), 0);
    EXPECT_EQ(g_core.appearance.kel_colours[3][1], 0.625f);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Tab].x, 0.375f);
}

// ---- the font -------------------------------------------------------------------------------

namespace {

// Adds a font file in the test's add-on folder and a way to load it. TearDown of the base removes
// the folder together with the file.
struct font_test : appearance_test {
    std::wstring font_file() const { return folder + L"\\" FONT_FILE_NAME; }
    void write_font(const std::vector<u8>& bytes) const
    {
        // CREATE_ALWAYS empties an existing file, so a shorter font written after a longer one
        // leaves no old bytes behind.
        HANDLE f = CreateFileW(font_file().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n = 0;
        // An empty vector may have a null data pointer, so nothing is written for it; the file
        // still exists with length 0.
        if (!bytes.empty())
            WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
        CloseHandle(f);
    }
    // The system's TrueType font of the test machine (fonts-dejavu-core).
    static std::vector<u8> dejavu()
    {
        // Under Wine, drive Z: is the root of the host's file system.
        return test_file_read(L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf");
    }
    // The order counts: the reset comes first, font_load then adds its font to the atlas, and
    // Build makes the glyphs that the tests look up.
    ImFont* load()
    {
        harness_reset(false);
        ImFont* font = font_load();
        ImGui::GetIO().Fonts->Build();
        return font;
    }
};

// Cuts the first 25 characters, the prefix, from each captured line. A shorter line is kept as it
// is, since substr would throw for a start beyond the end.
std::vector<std::string> debug_bodies(const log_capture& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        out.push_back(line.size() >= 25 ? line.substr(25) : line);
    return out;
}

// Tells the two sources apart by the name in the font's configuration. A null font or one without
// a configuration counts as not built in.
bool built_in(const ImFont* font)
{
    return font && font->ConfigData && strcmp(font->ConfigData->Name, "ProggyClean.ttf, dynamic") == 0;
}

} // namespace

// A valid file is used without a log line, at the configured size, and with glyphs well beyond the
// Latin ones.
TEST_F(font_test, the_font_file_at_the_configured_size)
{
    std::vector<u8> ttf = dejavu();
    ASSERT_FALSE(ttf.empty()) << "fonts-dejavu-core is missing (scripts/setup installs it)";
    write_font(ttf);
    g_core.settings.font_size = 20;
    log_capture log;
    ImFont* font = load();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(g_core.appearance.font, font);
    EXPECT_FALSE(built_in(font));
    EXPECT_EQ(font->FontSize, 20.0f);
    // The lookup without fallback returns null for a missing glyph, where the ordinary one would
    // hide the gap behind the replacement glyph. 0x03A9 is the Greek capital omega.
    EXPECT_NE(font->FindGlyphNoFallback(0x03A9), nullptr) << "Greek from the whole basic plane";
    EXPECT_EQ(log.text(), "");

    // The size is raised, not refused: 3 becomes 5 and a font is still loaded.
    g_core.settings.font_size = 3;
    EXPECT_EQ(load()->FontSize, 5.0f) << "never below 5";
}

// The largest size a player can set: every glyph still fits the atlas
// builder, so the file is taken.
TEST_F(font_test, the_font_file_at_the_largest_size)
{
    write_font(dejavu());
    g_core.settings.font_size = FONT_SIZE_MAX;
    log_capture log;
    ImFont* font = load();
    EXPECT_FALSE(built_in(font)) << log.text();
    EXPECT_EQ(font->FontSize, (f32)FONT_SIZE_MAX);
}

// SetUp makes an empty folder and this test writes no font into it, so font_load finds no file and
// the configured size applies to the built-in font.
TEST_F(font_test, the_built_in_font_without_a_file)
{
    g_core.settings.font_size = 17;
    ImFont* font = load();
    ASSERT_TRUE(built_in(font));
    EXPECT_EQ(font->FontSize, 17.0f);
    EXPECT_EQ(font->ConfigData->OversampleH, 1);
    EXPECT_EQ(font->ConfigData->OversampleV, 1);
    EXPECT_TRUE(font->ConfigData->PixelSnapH);
    // Glyph ranges are pairs of first and last character; this pair runs from 1 to 0xFFFF.
    EXPECT_EQ(font->ConfigData->GlyphRanges[0], 1);
    EXPECT_EQ(font->ConfigData->GlyphRanges[1], 0xFFFF);
    EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr);
}

// A file that is no font, is cut short, is too large or does not build:
// a debug line, and the built-in font.
TEST_F(font_test, a_bad_font_file_gives_the_built_in_font)
{
    std::vector<u8> ttf = dejavu();
    ASSERT_FALSE(ttf.empty());
    std::vector<u8> header_only(64, 0);
    // With this byte the data starts like a TrueType file, so it gets past the check that refuses
    // the garbage row and fails at a later step, which has a message of its own.
    header_only[1] = 1; // version 1.0, no tables: no character map to build from
    struct row {
        const char* why;
        std::vector<u8> bytes;
        u64 grow_to;  // made this large (after the bytes)
        const char* says;
    } rows[] = {
        {"garbage", std::vector<u8>(5000, 'x'), 0, "not a TrueType or OpenType font"},
        {"empty", {}, 0, "not a TrueType or OpenType font"},
        {"cut short", std::vector<u8>(ttf.begin(), ttf.begin() + ttf.size() / 2), 0, "cut short or damaged"},
        {"larger than 32 MiB", ttf, FONT_FILE_MAX_BYTES + 1, "more than 33554432"},
        {"no tables for FreeType to read", header_only, 0, "not readable as a font"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        write_font(r.bytes);
        // Opened without truncation and lengthened by moving the end of the file, so the valid
        // font bytes stay in front and size is what is wrong. The new length of 33554433 is one
        // byte over the limit.
        if (r.grow_to) {
            HANDLE f = CreateFileW(font_file().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            LARGE_INTEGER at;
            at.QuadPart = (LONGLONG)r.grow_to;
            SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
            SetEndOfFile(f);
            CloseHandle(f);
        }
        // Started anew for each row and after the file is written, so the lines counted below
        // belong to this load.
        log_capture log;
        ImFont* font = load();
        EXPECT_TRUE(built_in(font));
        EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1) << "nothing of the bad file stays in the atlas";
        std::vector<std::string> lines = debug_bodies(log);
        // One line per bad file: neither silence nor a second message from a later step.
        ASSERT_EQ(lines.size(), 1u) << log.text();
        // rfind with position 0 tests whether the line starts with this text.
        EXPECT_EQ(lines[0].rfind("warning: font file \"", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(r.says), std::string::npos) << lines[0];
    }
}
