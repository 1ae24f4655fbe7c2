// A damaged or hostile kelvra_font.ttf in the add-on folder: every case is
// loaded as start-up loads it, in a child process of its own, so that a
// crash, a stack overflow or a stall is a counted case. None may happen:
// the game either gets the file's font or the built-in one with a debug
// line that says why the file was refused.
#include "runtime/core.h"
#include "support/font_cases.h"
#include "support/hostile_input.h"
#include "support/imgui_harness.h"
#include "support/log_capture.h"
#include "support/test_files.h"
#include "ui/appearance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A case has a few seconds: a fresh Wine process and one font load, with
// four children side by side on a busy machine.
constexpr u32 CASE_TIMEOUT_MS = 8000;
// Random mutations of the base font; a failing seed replays alone.
constexpr u32 MUTATION_SEEDS = 300;
// Fonts made at random from a seed (font_random), each one a few glyph
// kinds and character-map shapes mixed.
constexpr u32 MADE_SEEDS = 60;

std::vector<u8> dejavu()
{
    return test_file_read(L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf");
}

u32 get16(const std::vector<u8>& b, size_t at)
{
    return (u32)b[at] << 8 | b[at + 1];
}

u32 get32(const std::vector<u8>& b, size_t at)
{
    return get16(b, at) << 16 | get16(b, at + 2);
}

void put16(std::vector<u8>& b, size_t at, u32 v)
{
    b[at] = (u8)(v >> 8);
    b[at + 1] = (u8)v;
}

void put32(std::vector<u8>& b, size_t at, u32 v)
{
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

struct table {
    u32 offset, length;
};

// A table of the font (a plain font, not a collection), found by its tag.
table find_table(const std::vector<u8>& font, const char* tag)
{
    u32 tables = get16(font, 4);
    for (u32 i = 0; i < tables; i++) {
        size_t record = 12 + 16 * (size_t)i;
        if (memcmp(&font[record], tag, 4) == 0)
            return {get32(font, record + 8), get32(font, record + 12)};
    }
    ADD_FAILURE() << "the base font has no " << tag << " table";
    return {0, 0};
}

// The offsets of every encoding record's subtable in the cmap table.
std::vector<size_t> cmap_records(const std::vector<u8>& font)
{
    table cmap = find_table(font, "cmap");
    std::vector<size_t> out;
    for (u32 i = 0; i < get16(font, cmap.offset + 2); i++)
        out.push_back(cmap.offset + 4 + 8 * (size_t)i + 4);
    return out;
}

// The font's long loca (the base font's head says long) and its glyph data.
struct glyphs {
    table glyf, loca;
    u32 count;
    u32 start(const std::vector<u8>& f, u32 g) const { return get32(f, loca.offset + 4 * (size_t)g); }
    u32 size(const std::vector<u8>& f, u32 g) const { return start(f, g + 1) - start(f, g); }
};

glyphs glyph_data(const std::vector<u8>& font)
{
    glyphs g{find_table(font, "glyf"), find_table(font, "loca"), get16(font, find_table(font, "maxp").offset + 4)};
    EXPECT_EQ(get16(font, find_table(font, "head").offset + 50), 1u) << "the base font's loca is long";
    return g;
}

// Rewrites glyph g as a composite of one component: glyph `part`.
void make_composite(std::vector<u8>& font, const glyphs& gl, u32 g, u32 part)
{
    size_t at = gl.glyf.offset + gl.start(font, g);
    put16(font, at, 0xFFFF); // numberOfContours -1: a composite
    // The bounding box stays; one component, arguments as words, no more
    // components after it.
    put16(font, at + 10, 0x0001);
    put16(font, at + 12, part);
    put32(font, at + 14, 0);
}

// The glyphs of the printable ASCII range and a little beyond, whose data
// holds a whole one-component composite.
std::vector<u32> rewritable_glyphs(const std::vector<u8>& font, const glyphs& gl)
{
    std::vector<u32> out;
    for (u32 g = 3; g < 400 && g + 1 < gl.count; g++)
        if (gl.size(font, g) >= 18)
            out.push_back(g);
    return out;
}

struct crafted {
    const char* name;
    std::function<void(std::vector<u8>&)> damage;
};

// The damaged fonts a review of the old reader found crashing or stalling
// the game at start, and glyphs that would not fit the atlas builder.
const crafted crafted_fonts[] = {
    {"cmap_subtable_offset_far_out",
     [](std::vector<u8>& f) {
         for (size_t r : cmap_records(f))
             put32(f, r, 0x7FFFFFF0);
     }},
    // FreeType makes a character map from the glyph names when the font's
    // own lead nowhere; with no names either, no glyph can be found.
    {"cmap_subtables_far_out_and_no_glyph_names",
     [](std::vector<u8>& f) {
         for (size_t r : cmap_records(f))
             put32(f, r, 0x7FFFFFF0);
         put32(f, find_table(f, "post").offset, 0x00030000);
     }},
    {"cmap_subtable_at_the_last_two_bytes",
     [](std::vector<u8>& f) {
         table cmap = find_table(f, "cmap");
         for (size_t r : cmap_records(f))
             put32(f, r, cmap.length - 2);
     }},
    {"format12_group_count_huge",
     [](std::vector<u8>& f) {
         table cmap = find_table(f, "cmap");
         bool found = false;
         for (size_t r : cmap_records(f)) {
             size_t sub = cmap.offset + get32(f, r);
             if (get16(f, sub) == 12) {
                 put32(f, sub + 12, 0x7FFFFFFF);
                 found = true;
             }
         }
         EXPECT_TRUE(found) << "the base font has a format-12 subtable";
     }},
    {"short_loca_format_over_a_long_loca", [](std::vector<u8>& f) { put16(f, find_table(f, "head").offset + 50, 0); }},
    // A collection of one font said to start at offset 0, where the
    // collection's own header is; the real font follows the header, its
    // table offsets moved with it, and the header's next 12 bytes are 0 so
    // that read as a table directory they name one empty table.
    {"collection_whose_font_is_at_offset_0",
     [](std::vector<u8>& f) {
         const u32 moved = 28;
         for (u32 i = 0; i < get16(f, 4); i++)
             put32(f, 12 + 16 * (size_t)i + 8, get32(f, 12 + 16 * (size_t)i + 8) + moved);
         std::vector<u8> header(moved, 0);
         memcpy(header.data(), "ttcf\0\1\0\0\0\0\0\1", 12);
         f.insert(f.begin(), header.begin(), header.end());
     }},
    {"composite_glyph_naming_itself",
     [](std::vector<u8>& f) {
         glyphs gl = glyph_data(f);
         for (u32 g : rewritable_glyphs(f, gl))
             make_composite(f, gl, g, g);
     }},
    {"two_composite_glyphs_naming_each_other",
     [](std::vector<u8>& f) {
         glyphs gl = glyph_data(f);
         std::vector<u32> gs = rewritable_glyphs(f, gl);
         for (size_t i = 0; i + 1 < gs.size(); i += 2) {
             make_composite(f, gl, gs[i], gs[i + 1]);
             make_composite(f, gl, gs[i + 1], gs[i]);
         }
     }},
    {"decreasing_loca_entries",
     [](std::vector<u8>& f) {
         glyphs gl = glyph_data(f);
         for (u32 g = 1; g <= gl.count; g++)
             put32(f, gl.loca.offset + 4 * (size_t)g, gl.glyf.length - 2 * g);
     }},
    // An ascent and descent one unit apart: at 13 pixels every glyph is
    // thousands of pixels wide, far beyond what the atlas builder holds.
    {"line_height_of_one_unit",
     [](std::vector<u8>& f) {
         table hhea = find_table(f, "hhea");
         put16(f, hhea.offset + 4, 1);
         put16(f, hhea.offset + 6, 0);
     }},
};

void write_file(const std::wstring& path, const void* data, size_t length)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    if (length)
        WriteFile(f, data, (DWORD)length, &n, nullptr);
    CloseHandle(f);
}

bool built_in(const ImFont* font)
{
    return font && font->ConfigData && strcmp(font->ConfigData->Name, "ProggyClean.ttf, dynamic") == 0;
}

// Each case in a folder of its own, as the add-on folder with its font file.
std::wstring write_case(const std::wstring& root, const std::string& name, const std::vector<u8>& bytes)
{
    std::wstring folder = root + L"\\" + std::wstring(name.begin(), name.end());
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring path = folder + L"\\" FONT_FILE_NAME;
    write_file(path, bytes.data(), bytes.size());
    return path;
}

// Where a child leaves what became of its font file.
std::wstring outcome_path(const std::wstring& input)
{
    return input + L".outcome";
}

std::string outcome_of(const std::wstring& input)
{
    std::vector<u8> b = test_file_read(outcome_path(input).c_str());
    return std::string(b.begin(), b.end());
}

struct font_hostile : testing::Test {
    std::wstring root;
    void SetUp() override
    {
        root = test_file_path(L"font_hostile");
        test_folder_remove(root);
        CreateDirectoryW(root.c_str(), nullptr);
    }
    void TearDown() override { test_folder_remove(root); }

    // Runs the cases; every one must end by itself, in time, with the
    // child's checks passed. Returns each
    // case's outcome ("file", or "built-in" with the debug line).
    std::vector<std::string> expect_all_survive(const std::vector<std::string>& names,
                                                const std::vector<std::wstring>& paths)
    {
        std::vector<hostile_outcome> r = hostile_run_cases("font_hostile.child", paths, CASE_TIMEOUT_MS);
        std::vector<std::string> outcomes;
        EXPECT_EQ(r.size(), names.size());
        for (size_t i = 0; i < r.size() && i < names.size(); i++) {
            EXPECT_TRUE(hostile_survived(r[i])) << names[i] << ": " << hostile_describe(r[i]);
            EXPECT_EQ(r[i].exit_code, 0u) << names[i] << ": the child's checks failed: " << hostile_describe(r[i]);
            outcomes.push_back(outcome_of(paths[i]));
        }
        return outcomes;
    }
};

} // namespace

// The child: the font file is read as start-up reads it (the add-on folder,
// the default size, after the ImGui context), the atlas is built as the
// renderer builds it, and a frame draws text with the font.
TEST_F(font_hostile, child)
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by the hostile-font tests only";
    std::wstring folder(input);
    folder.resize(folder.rfind(L'\\'));
    g_core.addon_folder = folder.data();
    g_core.settings.font_size = 13;
    harness_reset(false);
    log_capture log;
    ImFont* font = font_load();
    ASSERT_NE(font, nullptr);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ASSERT_NE(pixels, nullptr);
    harness_frame([&] {
        ImGui::PushFont(font);
        ImGui::Begin("font");
        ImGui::TextUnformatted("Damage 12,345 \xCE\xA9 \xE2\x80\x94 Alice.1234");
        ImGui::End();
        ImGui::PopFont();
    });
    std::string said = log.text();
    if (built_in(font))
        EXPECT_NE(said.find("warning: font file \""), std::string::npos) << "a refused file is named";
    else
        EXPECT_EQ(said, "") << "a file that is taken is taken quietly";
    // What became of the file, for the parent: "file", or "built-in" and
    // the debug line.
    std::string result = built_in(font) ? "built-in " + said : "file";
    write_file(outcome_path(input), result.data(), result.size());
    g_core.addon_folder = nullptr;
}

TEST_F(font_hostile, crafted_fonts_neither_crash_nor_stall)
{
    std::vector<u8> base = dejavu();
    ASSERT_FALSE(base.empty()) << "fonts-dejavu-core is missing (scripts/setup installs it)";
    std::vector<std::string> names = {"undamaged"};
    std::vector<std::wstring> paths = {write_case(root, names[0], base)};
    for (const crafted& c : crafted_fonts) {
        std::vector<u8> bytes = base;
        c.damage(bytes);
        ASSERT_NE(bytes, base) << c.name;
        names.push_back(c.name);
        paths.push_back(write_case(root, c.name, bytes));
    }
    std::vector<std::string> outcomes = expect_all_survive(names, paths);
    ASSERT_EQ(outcomes.size(), names.size());
    EXPECT_EQ(outcomes[0], "file") << "the undamaged font is taken";
    for (size_t i = 0; i < names.size(); i++)
        printf("%s: %s\n", names[i].c_str(), outcomes[i].c_str());
    // Refused: a font without a way from characters to glyphs, and glyphs
    // larger than the atlas can take.
    for (const char* refused : {"cmap_subtables_far_out_and_no_glyph_names", "line_height_of_one_unit"}) {
        size_t i = std::find(names.begin(), names.end(), refused) - names.begin();
        ASSERT_LT(i, outcomes.size());
        EXPECT_EQ(outcomes[i].rfind("built-in ", 0), 0u) << refused << ": " << outcomes[i];
    }
}

TEST_F(font_hostile, random_mutations_neither_crash_nor_stall)
{
    std::vector<u8> base = dejavu();
    ASSERT_FALSE(base.empty());
    std::vector<std::string> names;
    std::vector<std::wstring> paths;
    for (u32 seed = 1; seed <= MUTATION_SEEDS; seed++) {
        names.push_back("seed_" + std::to_string(seed));
        paths.push_back(write_case(root, names.back(), hostile_mutate(base, seed)));
    }
    std::vector<std::string> outcomes = expect_all_survive(names, paths);
    u32 taken = 0;
    for (const std::string& o : outcomes)
        taken += o == "file";
    printf("%u of %u mutated fonts taken, the others refused\n", taken, (u32)outcomes.size());
}

// Fonts made here, one or more of each kind that once crashed or stalled
// the game at start: no glyph the atlas can draw, or too few for the
// overlay's own texts; glyphs that ask the loader for unbounded work.
TEST_F(font_hostile, made_fonts_are_taken_or_refused_without_crash_or_stall)
{
    std::vector<font_case> cases = font_cases_crafted();
    std::vector<std::string> names;
    std::vector<std::wstring> paths;
    for (const font_case& c : cases) {
        names.push_back(c.name);
        paths.push_back(write_case(root, c.name, c.bytes));
    }
    std::vector<std::string> outcomes = expect_all_survive(names, paths);
    ASSERT_EQ(outcomes.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        printf("%s: %s\n", names[i].c_str(), outcomes[i].c_str());
        if (cases[i].taken) {
            EXPECT_EQ(outcomes[i], "file") << names[i];
        } else {
            EXPECT_EQ(outcomes[i].rfind("built-in ", 0), 0u) << names[i] << ": " << outcomes[i];
            EXPECT_NE(outcomes[i].find(cases[i].says), std::string::npos) << names[i] << ": " << outcomes[i];
        }
    }
}

// The large CJK fonts of Debian's font packages, where the machine has them:
// a player who reads Chinese names drops one of them in, and each is taken
// on every start alike (the check's budget is work, not time).
struct real_font {
    const char* name;
    const wchar_t* path;
    const char* package;
};

#define FONTS L"Z:\\usr\\share\\fonts\\"
const real_font real_fonts[] = {
    {"wqy_microhei", FONTS L"truetype\\wqy\\wqy-microhei.ttc", "fonts-wqy-microhei"},
    {"wqy_zenhei", FONTS L"truetype\\wqy\\wqy-zenhei.ttc", "fonts-wqy-zenhei"},
    {"noto_sans_cjk", FONTS L"opentype\\noto\\NotoSansCJK-Regular.ttc", "fonts-noto-cjk"},
    {"noto_sans_cjk_bold", FONTS L"opentype\\noto\\NotoSansCJK-Bold.ttc", "fonts-noto-cjk"},
    {"noto_serif_cjk", FONTS L"opentype\\noto\\NotoSerifCJK-Regular.ttc", "fonts-noto-cjk"},
    {"noto_serif_cjk_bold", FONTS L"opentype\\noto\\NotoSerifCJK-Bold.ttc", "fonts-noto-cjk"},
    {"ar_pl_uming", FONTS L"truetype\\arphic\\uming.ttc", "fonts-arphic-uming"},
    {"ar_pl_ukai", FONTS L"truetype\\arphic\\ukai.ttc", "fonts-arphic-ukai"},
    {"ar_pl_mingti2l_big5", FONTS L"truetype\\arphic-bsmi00lp\\bsmi00lp.ttf", "fonts-arphic-bsmi00lp"},
    {"ar_pl_kaitim_big5", FONTS L"truetype\\arphic-bkai00mp\\bkai00mp.ttf", "fonts-arphic-bkai00mp"},
    {"ar_pl_sungtil_gb", FONTS L"truetype\\arphic-gbsn00lp\\gbsn00lp.ttf", "fonts-arphic-gbsn00lp"},
    {"ar_pl_kaitim_gb", FONTS L"truetype\\arphic-gkai00mp\\gkai00mp.ttf", "fonts-arphic-gkai00mp"},
};

TEST_F(font_hostile, large_cjk_fonts_are_taken)
{
    std::vector<std::string> names;
    std::vector<std::wstring> paths;
    for (const real_font& f : real_fonts) {
        std::vector<u8> bytes = test_file_read(f.path);
        if (bytes.empty()) {
            printf("%s: absent: %s\n", f.name, f.package);
            continue;
        }
        names.push_back(f.name);
        paths.push_back(write_case(root, f.name, bytes));
    }
    if (paths.empty())
        GTEST_SKIP() << "no CJK font package is installed (fonts-noto-cjk, fonts-wqy-*, fonts-arphic-*)";
    std::vector<std::string> outcomes = expect_all_survive(names, paths);
    ASSERT_EQ(outcomes.size(), names.size());
    for (size_t i = 0; i < names.size(); i++) {
        printf("%s: %s\n", names[i].c_str(), outcomes[i].c_str());
        EXPECT_EQ(outcomes[i], "file") << names[i];
    }
}

TEST_F(font_hostile, random_made_fonts_neither_crash_nor_stall)
{
    std::vector<std::string> names;
    std::vector<std::wstring> paths;
    for (u32 seed = 1; seed <= MADE_SEEDS; seed++) {
        names.push_back("made_" + std::to_string(seed));
        paths.push_back(write_case(root, names.back(), font_write(font_random(seed))));
    }
    std::vector<std::string> outcomes = expect_all_survive(names, paths);
    u32 taken = 0;
    for (size_t i = 0; i < outcomes.size(); i++) {
        taken += outcomes[i] == "file";
        printf("%s: %s\n", names[i].c_str(), outcomes[i].c_str());
    }
    printf("%u of %u made fonts taken, the others refused\n", taken, (u32)outcomes.size());
}
