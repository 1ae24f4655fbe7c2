// kelvra_imgui.ini through its filter: what is kept and what is left out,
// and crafted and mutated files loaded and drawn in child processes, where
// a crash of ImGui's readers is a counted case.
#include "ui/imgui_ini.h"
#include "support/hostile_input.h"
#include "support/imgui_harness.h"
#include "support/log_capture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string filtered(const std::string& text, u32* left_out)
{
    ImGuiTextBuffer out;
    *left_out = imgui_ini_filter(text.data(), text.size(), &out);
    return std::string(out.begin(), out.end());
}

// The window and table every child draws: a table that takes every kind of
// saved column state (width, weight, visibility, order, sort).
const char PROBE_WINDOW[] = "Probe";
const char PROBE_TABLE[] = "probe_table";
#define PROBE_COLUMNS 4

void probe_draw()
{
    ImGui::Begin(PROBE_WINDOW);
    ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                            ImGuiTableFlags_Sortable | ImGuiTableFlags_SortMulti;
    if (ImGui::BeginTable(PROBE_TABLE, PROBE_COLUMNS, flags)) {
        ImGui::TableSetupColumn("a", ImGuiTableColumnFlags_WidthFixed, 80.0f);
        ImGui::TableSetupColumn("b", ImGuiTableColumnFlags_WidthFixed, 90.0f);
        ImGui::TableSetupColumn("c", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("d", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_DefaultHide, 40.0f);
        ImGui::TableHeadersRow();
        if (ImGuiTableSortSpecs* sort = ImGui::TableGetSortSpecs())
            sort->SpecsDirty = false;
        for (int row = 0; row < 3; row++)
            for (int column = 0; column < PROBE_COLUMNS; column++) {
                ImGui::TableNextColumn();
                ImGui::Text("%d", row * PROBE_COLUMNS + column);
            }
        ImGui::EndTable();
    }
    ImGui::End();
}

// The id ImGui gives the probe's table (its name inside the probe window).
u32 probe_table_id()
{
    harness_reset();
    u32 id = 0;
    harness_frame([&] {
        ImGui::Begin(PROBE_WINDOW);
        id = ImGui::GetID(PROBE_TABLE);
        ImGui::End();
    });
    return id;
}

std::string table_header(u32 id, const char* columns)
{
    char line[64];
    snprintf(line, sizeof line, "[Table][0x%08X,%s]\n", id, columns);
    return line;
}

const char PROBE_WINDOW_SECTION[] = "[Window][Probe]\nPos=60,70\nSize=400,300\nCollapsed=0\n";

// A whole file as the product has it after a session: the probe's window
// and table, both in ImGui's own form.
std::string probe_file(u32 id)
{
    return std::string(PROBE_WINDOW_SECTION) + "\n" + table_header(id, "4") +
           "RefScale=13\nColumn 0  Width=120 Visible=1 Order=1 Sort=0v\nColumn 1  Width=90 Visible=1 Order=0\n"
           "Column 2  Weight=1.0000 Visible=1 Order=2\nColumn 3  Width=40 Visible=0 Order=3\n";
}

// Sections ImGui's readers cannot take, each appended to the probe's file:
// the first is the line that crashed the first frame at every start.
std::vector<std::string> bad_sections(u32 id)
{
    std::string table = table_header(id, "4");
    return {
        "[Table][0x00000004,2147483647]\n",
        table_header(id, "2147483647") + "Column 0 Width=10\n",
        table_header(id, "-1") + "Column 0 Width=10\n",
        table_header(id, "0"),
        table_header(id, "65") + "Column 64 Width=10\n",
        table_header(id, "128") + "Column 100 Order=100\n",
        table_header(id, "-128"),
        table_header(id, "99999999999"),
        table + "Column 0 Order=64\n",
        table + "Column 0 Order=-1\nColumn 1 Order=127\n",
        table + "Column 0 Order=200\n",
        table + "Column 0 Sort=70v\n",
        table + "Column 0 Sort=-3^\n",
        table + "Column 0 Sort=2x\n",
        table + "Column 0 Weight=nan\n",
        table + "Column 0 Weight=inf\n",
        table + "Column 0 Weight=1e39\n",
        table + "Column 0 Width=-2147483648\n",
        table + "Column 0 Visible=7\n",
        table + "Column 4 Width=10\n",
        table + "Column 2147483647 Width=10\n",
        table + "Column -1 Width=10\n",
        table + "Column 0 Width=10 Bogus=1\n",
        table + "RefScale=0.0000001e-30\n",
        table + "RefScale=-5\n",
        table + "RefScale=0.5\n",
        table + "RefScale=nan\n",
        table + "RefScale=" + std::string(400, '9') + "\n",
        "[Window][Other]\nPos=99999999999,5\n",
        "[Window][Other]\nSize=70000,5\n",
        "[Window][Other]\nCollapsed=2\n",
        std::string("[Window][a\0b]\nPos=1,2\n", 22),
        "[Docking][Data]\nDockSpace ID=0x1\n",
        "[Table]\n",
        "[Table][0x" + std::string(20, 'F') + ",4]\n",
    };
}

} // namespace

TEST(imgui_ini_filter, what_imgui_writes_is_kept_in_its_own_form)
{
    u32 left_out = 9;
    std::string text = "; a comment\n\r\n[Window][Probe]\r\nPos=-32768,32767\r\nSize=400,300\r\nCollapsed=1\r\n"
                       "[Window][Title###id]x]\nPos=1,2\n"
                       "[Table][0x0A0B0C0D,3]\nRefScale=13.5\nColumn 0  UserID=42AD2D21 Width=120 Visible=1 Order=2\n"
                       "Column 1  Weight=0.2500 Visible=0 Order=0 Sort=1^\nColumn 2 Width=-1 Sort=0v\n";
    EXPECT_EQ(filtered(text, &left_out),
              "[Window][Probe]\nPos=-32768,32767\nSize=400,300\nCollapsed=1\n"
              "[Window][Title###id]x]\nPos=1,2\n"
              "[Table][0x0A0B0C0D,3]\nRefScale=13.5\nColumn 0 Width=120 Visible=1 Order=2\n"
              "Column 1 Weight=0.2500 Visible=0 Order=0 Sort=1^\nColumn 2 Width=-1 Sort=0v\n");
    EXPECT_EQ(left_out, 0u);
    EXPECT_EQ(filtered("", &left_out), "");
    EXPECT_EQ(left_out, 0u);

    // What ImGui itself saves after drawing a loaded table goes through whole.
    u32 id = probe_table_id();
    harness_reset();
    std::string file = probe_file(id);
    ImGuiTextBuffer kept;
    ASSERT_EQ(imgui_ini_filter(file.data(), file.size(), &kept), 0u);
    ImGui::LoadIniSettingsFromMemory(kept.c_str(), kept.size());
    harness_frames(3, probe_draw);
    ImGuiTable* table = ImGui::TableFindByID(id);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Columns[0].DisplayOrder, 1) << "the saved order was loaded";
    EXPECT_FALSE(table->Columns[3].IsUserEnabled) << "the saved visibility was loaded";
    std::string saved = ImGui::SaveIniSettingsToMemory();
    ASSERT_NE(saved.find(table_header(id, "4")), std::string::npos) << saved;
    EXPECT_EQ(imgui_ini_filter(saved.data(), saved.size(), &kept), 0u) << saved;
}

TEST(imgui_ini_filter, a_section_with_a_line_imgui_cannot_take_is_left_out_whole_and_only_it)
{
    u32 id = 0x12345678;
    std::string good = probe_file(id);
    u32 left_out = 0;
    std::string good_kept = filtered(good, &left_out);
    ASSERT_EQ(left_out, 0u);
    for (const std::string& bad : bad_sections(id)) {
        SCOPED_TRACE(bad);
        // Before, after and between the good sections.
        EXPECT_EQ(filtered(good + bad, &left_out), good_kept);
        EXPECT_EQ(left_out, 1u);
        EXPECT_EQ(filtered(bad + good, &left_out), good_kept);
        EXPECT_EQ(left_out, 1u);
    }
    // Lines before the first section belong to none.
    EXPECT_EQ(filtered("Pos=1,2\nColumn 0 Width=5\n" + good, &left_out), good_kept);
    EXPECT_EQ(left_out, 2u);
    // A header is a whole line from "[" to "]".
    EXPECT_EQ(filtered(good + "[Window][x] \nPos=1,2\n", &left_out), std::string(PROBE_WINDOW_SECTION));
    EXPECT_EQ(left_out, 1u) << "the table took the stray header line and was left out";
}

TEST(imgui_ini_load, the_file_is_loaded_filtered_and_imgui_does_not_read_it_again)
{
    u32 id = probe_table_id();
    harness_reset();
    // A damaged section ImGui itself would take without harm: what could
    // crash its readers is tried in child processes below.
    std::string text = probe_file(id) + "[Window][Other]\nPos=1,2\nCollapsed=2\n";
    std::wstring path = test_file_write(L"kelvra_imgui.ini", text.data(), text.size());
    ASSERT_FALSE(path.empty());
    std::string log;
    {
        log_capture capture;
        imgui_ini_load(path.c_str());
        log = capture.text();
    }
    EXPECT_NE(log.find("warning: left out 1 damaged sections of \""), std::string::npos) << log;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    EXPECT_TRUE(g.SettingsLoaded) << "the first frame must not read the file itself";
    ImGuiWindowSettings* window = ImGui::FindWindowSettings(ImHashStr(PROBE_WINDOW));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 60);
    EXPECT_EQ(window->Pos.y, 70);
    EXPECT_NE(ImGui::TableSettingsFindByID(id), nullptr);
    EXPECT_EQ(ImGui::FindWindowSettings(ImHashStr("Other")), nullptr);
    // Drawn with the settings: the window where the file put it.
    ImGui::GetIO().IniFilename = nullptr;
    harness_frames(2, probe_draw);
    ImGuiWindow* probe = ImGui::FindWindowByName(PROBE_WINDOW);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->Pos.x, 60.0f);
    EXPECT_EQ(probe->Pos.y, 70.0f);
    DeleteFileW(path.c_str());

    // Missing, and too large: nothing loaded, still counted as loaded.
    struct no_load {
        const wchar_t* name;
        size_t bytes;
        const char* line;
    } cases[] = {
        {L"missing_imgui.ini", 0, nullptr},
        {L"huge_imgui.ini", IMGUI_INI_MAX_BYTES + 1, "not loaded: 1048577 bytes, more than 1048576"},
    };
    for (const no_load& c : cases) {
        SCOPED_TRACE(c.bytes);
        harness_reset();
        std::wstring file = test_file_path(c.name);
        if (c.bytes) {
            std::string big = std::string(PROBE_WINDOW_SECTION) + std::string(c.bytes, '\n');
            big.resize(c.bytes);
            ASSERT_FALSE(test_file_write(c.name, big.data(), big.size()).empty());
        }
        log_capture capture;
        imgui_ini_load(file.c_str());
        EXPECT_TRUE(ImGui::GetCurrentContext()->SettingsLoaded);
        EXPECT_EQ(ImGui::FindWindowSettings(ImHashStr(PROBE_WINDOW)), nullptr);
        if (c.line) {
            EXPECT_NE(capture.text().find(c.line), std::string::npos) << capture.text();
        }
        DeleteFileW(file.c_str());
    }
}

// The child: loads its one file as start-up does and draws three frames of
// the probe over it. ImGui's assertions fail it (exit 1); a crash ends it.
TEST(imgui_ini_hostile, child)
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by the hostile-input tests only";
    harness_reset();
    imgui_ini_load(input);
    harness_frames(3, probe_draw);
}

namespace {

// Runs the child on each text; every one must end by itself without a fault
// or an ImGui assertion.
void expect_every_child_clean(const std::vector<std::string>& texts, const char* what)
{
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < texts.size(); i++) {
        std::wstring name = L"imgui_ini_" + std::wstring(what, what + strlen(what)) + L"_" + std::to_wstring(i) + L".ini";
        paths.push_back(test_file_write(name.c_str(), texts[i].data(), texts[i].size()));
        ASSERT_FALSE(paths.back().empty());
    }
    std::vector<hostile_outcome> r = hostile_run_cases("imgui_ini_hostile.child", paths, 60000);
    for (size_t i = 0; i < r.size(); i++) {
        EXPECT_TRUE(hostile_survived(r[i]) && r[i].exit_code == 0) << what << " " << i << ": " << hostile_describe(r[i])
                                                                    << "\n" << texts[i];
        DeleteFileW(paths[i].c_str());
    }
}

} // namespace

TEST(imgui_ini_hostile, crafted_sections_neither_crash_nor_trip_imgui)
{
    u32 id = probe_table_id();
    std::vector<std::string> texts;
    for (const std::string& bad : bad_sections(id))
        texts.push_back(probe_file(id) + bad);
    // In range for the filter, out of step with the drawn table: ImGui's own
    // checks must mend these.
    texts.push_back(table_header(id, "64") + "Column 0 Order=63 Sort=63^\nColumn 3 Sort=0v\n");
    texts.push_back(table_header(id, "2") + "Column 0 Order=1\nColumn 1 Order=1 Sort=1v\n");
    texts.push_back(table_header(id, "4") + "Column 0 Sort=0v\nColumn 1 Sort=0^\nColumn 2 Sort=3v\n");
    texts.push_back(table_header(id, "4") + "RefScale=1\nColumn 0 Width=1000000\nColumn 2 Weight=-1000000\n");
    expect_every_child_clean(texts, "crafted");
}

TEST(imgui_ini_hostile, seeded_mutations_of_a_saved_file_neither_crash_nor_trip_imgui)
{
    // The base is what ImGui saves after a session with the probe.
    u32 id = probe_table_id();
    harness_reset();
    std::string file = probe_file(id);
    ImGui::LoadIniSettingsFromMemory(file.data(), file.size());
    harness_frames(3, probe_draw);
    std::string saved = ImGui::SaveIniSettingsToMemory();
    ASSERT_NE(saved.find("[Table]"), std::string::npos) << saved;
    std::vector<u8> base(saved.begin(), saved.end());
    std::vector<std::string> texts;
    for (u32 seed = 1; seed <= 120; seed++) {
        std::vector<u8> m = hostile_mutate(base, seed);
        texts.emplace_back(m.begin(), m.end());
    }
    expect_every_child_clean(texts, "mutated");
}
