// kelvra_imgui.ini through its filter: what is kept and what is left out,
// and crafted, generated and mutated files run through a session as the
// product has it (loaded at start-up, drawn, saved at exit, loaded at the
// next start) in child processes, where a crash of ImGui's readers or a
// save that does not end is a counted case.
#include "ui/imgui_ini.h"
#include "ui/panel.h"
#include "support/hostile_input.h"
#include "support/imgui_harness.h"
#include "support/imgui_ini_files.h"
#include "support/log_capture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string filtered(const std::string& text, imgui_ini_left* left, const std::vector<u32>& own = {})
{
    ImGuiTextBuffer out;
    imgui_ini_filter(text.data(), text.size(), own.data(), (u32)own.size(), &out, left);
    return std::string(out.begin(), out.end());
}

std::string filtered(const std::string& text, u32* left_out)
{
    imgui_ini_left left;
    std::string out = filtered(text, &left);
    *left_out = left.damaged;
    EXPECT_EQ(left.windows + left.tables, 0u);
    return out;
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
        table + "Column 0 Width=2147483648\n",
        table + "Column 0 Width=-99999999999\n",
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
                       "Column 1  Weight=0.2500 Visible=0 Order=0 Sort=1^\nColumn 2 Width=-1 Order=1 Sort=0v\n";
    EXPECT_EQ(filtered(text, &left_out),
              "[Window][Probe]\nPos=-32768,32767\nSize=400,300\nCollapsed=1\n"
              "[Window][Title###id]x]\nPos=1,2\n"
              "[Table][0x0A0B0C0D,3]\nRefScale=13.5\nColumn 0 Width=120 Visible=1 Order=2\n"
              "Column 1 Weight=0.2500 Visible=0 Order=0 Sort=1^\nColumn 2 Width=-1 Order=1 Sort=0v\n");
    EXPECT_EQ(left_out, 0u);
    EXPECT_EQ(filtered("", &left_out), "");
    EXPECT_EQ(left_out, 0u);

    // What ImGui itself saves after drawing a loaded table goes through whole.
    u32 id = probe_table_id();
    harness_reset();
    std::string file = probe_file(id);
    std::string kept = filtered(file, &left_out);
    ASSERT_EQ(left_out, 0u);
    ImGui::LoadIniSettingsFromMemory(kept.c_str(), kept.size());
    harness_frames(3, probe_draw);
    ImGuiTable* table = ImGui::TableFindByID(id);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Columns[0].DisplayOrder, 1) << "the saved order was loaded";
    EXPECT_FALSE(table->Columns[3].IsUserEnabled) << "the saved visibility was loaded";
    std::string saved = ImGui::SaveIniSettingsToMemory();
    ASSERT_NE(saved.find(table_header(id, "4")), std::string::npos) << saved;
    filtered(saved, &left_out);
    EXPECT_EQ(left_out, 0u) << saved;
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
        imgui_ini_load(path.c_str(), nullptr);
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
        imgui_ini_load(file.c_str(), nullptr);
        EXPECT_TRUE(ImGui::GetCurrentContext()->SettingsLoaded);
        EXPECT_EQ(ImGui::FindWindowSettings(ImHashStr(PROBE_WINDOW)), nullptr);
        if (c.line) {
            EXPECT_NE(capture.text().find(c.line), std::string::npos) << capture.text();
        }
        DeleteFileW(file.c_str());
    }
}

TEST(imgui_ini_filter, at_most_the_bounds_are_kept_own_windows_first_then_the_last_sections)
{
    // Window sections: two of the overlay's at the front, then more of
    // others than the bound holds.
    std::vector<u32> own = {ImHashStr("###options"), ImHashStr("###chcli0")};
    std::string text = "[Window][Options###options]\nPos=1,2\n[Window][Area###chcli0]\nPos=3,4\n";
    const u32 others = IMGUI_INI_MAX_WINDOWS + 40;
    for (u32 i = 0; i < others; i++)
        text += "[Window][w" + std::to_string(i) + "]\nPos=" + std::to_string(i) + ",0\n";
    // And more tables than their bound.
    const u32 tables = IMGUI_INI_MAX_TABLES + 10;
    for (u32 i = 0; i < tables; i++)
        text += table_header(0x1000 + i, "2") + "Column 0 Width=" + std::to_string(i) + "\n";
    imgui_ini_left left;
    std::string kept = filtered(text, &left, own);
    EXPECT_EQ(left.damaged, 0u);
    // The two own windows, then the last others.
    EXPECT_EQ(left.windows, others + 2 - IMGUI_INI_MAX_WINDOWS);
    EXPECT_EQ(left.tables, tables - IMGUI_INI_MAX_TABLES);
    std::string first_other = "[Window][w" + std::to_string(others + 2 - IMGUI_INI_MAX_WINDOWS) + "]\n";
    EXPECT_EQ(kept.find("[Window][Options###options]\nPos=1,2\n[Window][Area###chcli0]\nPos=3,4\n" + first_other), 0u)
        << kept.substr(0, 200);
    EXPECT_NE(kept.find("[Window][w" + std::to_string(others - 1) + "]\n"), std::string::npos);
    EXPECT_EQ(kept.find(table_header(0x1000 + tables - IMGUI_INI_MAX_TABLES - 1, "2")), std::string::npos);
    EXPECT_NE(kept.find(table_header(0x1000 + tables - IMGUI_INI_MAX_TABLES, "2") + "Column 0 Width=10\n"),
              std::string::npos);

    // A section named again later is read over by ImGui: only the last one
    // is handed on and none counts as left out, also for the overlay's own
    // windows beyond the bound.
    text.clear();
    for (u32 i = 0; i < 2 * IMGUI_INI_MAX_WINDOWS; i++)
        text += "[Window][###options]\nPos=" + std::to_string(i) + ",1\n" + table_header(7, i % 2 ? "3" : "64") +
                "Column 1 Width=" + std::to_string(i) + "\n";
    text += "[Window][w]\n[Window][Options###options]\nPos=600,300\n";
    EXPECT_EQ(filtered(text, &left, own),
              table_header(7, "3") + "Column 1 Width=" + std::to_string(2 * IMGUI_INI_MAX_WINDOWS - 1) +
                  "\n[Window][w]\n[Window][Options###options]\nPos=600,300\n");
    EXPECT_EQ(left.windows + left.tables + left.damaged, 0u);

    // Tables count their columns together, a table that does not fit is
    // passed over for an earlier one that does.
    const u32 wide = IMGUI_INI_MAX_TABLE_COLUMNS / 64;
    text = table_header(1, "1") + "Column 0 Width=1\n";
    for (u32 i = 0; i < wide; i++)
        text += table_header(0x100 + i, "64") + "Column 63 Width=1\n";
    text += table_header(2, "1") + "Column 0 Width=2\n";
    kept = filtered(text, &left, own);
    EXPECT_EQ(left.tables, 1u);
    EXPECT_EQ(kept.find(table_header(0x100, "64")), std::string::npos) << "passed over";
    EXPECT_EQ(kept.find(table_header(1, "1")), 0u) << "taken instead";

    // Within the bounds nothing is left out.
    text = "[Window][Options###options]\nPos=1,2\n";
    for (u32 i = 1; i < IMGUI_INI_MAX_WINDOWS; i++)
        text += "[Window][w" + std::to_string(i) + "]\n";
    for (u32 i = 0; i < wide; i++)
        text += table_header(i + 1, "64") + "Column 63 Width=1\n";
    EXPECT_EQ(filtered(text, &left, own), text);
    EXPECT_EQ(left.windows + left.tables + left.damaged, 0u);
    text.clear();
    for (u32 i = 0; i < IMGUI_INI_MAX_TABLES; i++)
        text += table_header(i + 1, "8") + "Column 7 Width=1\n";
    EXPECT_EQ(filtered(text, &left, own), text);
    EXPECT_EQ(left.windows + left.tables + left.damaged, 0u);
}

TEST(imgui_ini_filter, names_orders_and_what_imgui_writes_of_a_partial_table)
{
    struct row {
        const char* what;
        std::string text;
        std::string kept;
        u32 damaged;
    };
    std::string name_256 = "###" + std::string(IMGUI_INI_MAX_NAME_BYTES - 3, 'n');
    std::string table = table_header(0x42, "4");
    const row rows[] = {
        {"a name of the longest kept", "[Window][" + name_256 + "]\n", "[Window][" + name_256 + "]\n", 0},
        {"a name one longer", "[Window][" + name_256 + "n]\n", "", 1},
        {"a long title before the id ImGui keeps", "[Window][" + std::string(1000, 't') + "###options]\n",
         "[Window][" + std::string(1000, 't') + "###options]\n", 0},
        {"a long name without an id", "[Window][" + std::string(IMGUI_INI_MAX_NAME_BYTES + 1, 't') + "]\n", "", 1},
        {"every column line with its order", table + "Column 0 Order=1\nColumn 1 Width=5 Order=0\n",
         table + "Column 0 Order=1\nColumn 1 Width=5 Order=0\n", 0},
        // ImGui shifts by a missing order (-1) when it checks the others:
        // none is kept.
        {"a column line without its order", table + "Column 0 Order=1\nColumn 1 Width=5\n",
         table + "Column 0\nColumn 1 Width=5\n", 0},
        {"as ImGui saves a column no line named", table + "Column 0 Order=0\nColumn 1 Width=0 Visible=1 Order=-1\n",
         table + "Column 0\nColumn 1 Width=0 Visible=1\n", 0},
        {"a later line of a column replaces its fields", table + "Column 2 Width=5 Order=1\nColumn 2 Order=-1 Sort=0v\n",
         table + "Column 2 Width=5 Sort=0v\n", 0},
        {"an order below -1", table + "Column 0 Order=-2\n", "", 1},
        // ImGui saves a width scaled from the reference scale to the font
        // size: what no screen shows is brought down, not refused.
        {"widths and weights beyond any screen",
         table + "Column 0 Width=-2147483648\nColumn 1 Width=13000000\nColumn 2 Weight=-3e20\nColumn 3 Width=1000000\n",
         table + "Column 0 Width=-1000000\nColumn 1 Width=1000000\nColumn 2 Weight=-1000000.0000\n"
                 "Column 3 Width=1000000\n",
         0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        u32 damaged = 9;
        EXPECT_EQ(filtered(r.text, &damaged), r.kept);
        EXPECT_EQ(damaged, r.damaged);
    }

    // A table section with a few of its columns comes back from ImGui with
    // every column and orders of -1; that loads again, whole.
    harness_reset();
    u32 damaged = 0;
    std::string kept = filtered(table_header(0x42, "64") + "Column 3 Width=7 Order=3\n", &damaged);
    ImGui::LoadIniSettingsFromMemory(kept.c_str(), kept.size());
    std::string saved = ImGui::SaveIniSettingsToMemory();
    ASSERT_NE(saved.find("Column 63 Width=0 Order=-1"), std::string::npos) << saved;
    std::string again = filtered(saved, &damaged);
    EXPECT_EQ(damaged, 0u) << saved;
    EXPECT_NE(again.find("Column 3 Width=7\nColumn 4 Width=0\n"), std::string::npos) << again;
}

namespace {

// A session as the product has it, in a child: start-up's registry and
// load, frames of the overlay's windows (and of an extension's window with
// a table), the save of game exit, and the next start's load of what was
// saved.
#define SESSION_FRAMES 3

// The layout a player has: three of the overlay's windows where they were
// left. A file that holds it as it stands must give it back after a
// session.
const char PLAYER_LAYOUT[] = "[Window][Options###options]\nPos=600,300\nSize=500,400\nCollapsed=0\n\n"
                             "[Window][###dps]\nPos=40,50\nSize=300,200\nCollapsed=0\n\n"
                             "[Window][Area Graphs###squad]\nPos=500,430\nSize=420,250\nCollapsed=0\n\n";
struct layout_window {
    const char* title;
    const char* id;
    i32 x, y;
};
const layout_window LAYOUT_WINDOWS[] = {
    {"Options###options", "###options", 600, 300},
    {"Self###dps", "###dps", 40, 50},
    {"Area Graphs###squad", "###squad", 500, 430},
};

void session_draw()
{
    for (const layout_window& w : LAYOUT_WINDOWS) {
        ImGui::Begin(w.title);
        ImGui::Text("%s", w.id);
        ImGui::End();
    }
    probe_draw();
}

std::string file_text(const std::wstring& path)
{
    std::vector<u8> b = test_file_read(path.c_str());
    return std::string(b.begin(), b.end());
}

// Each own window of the layout where the player left it.
void expect_layout_windows()
{
    for (const layout_window& w : LAYOUT_WINDOWS) {
        ImGuiWindow* window = ImGui::FindWindowByName(w.title);
        ASSERT_NE(window, nullptr) << w.id;
        EXPECT_EQ(window->Pos.x, (f32)w.x) << w.id;
        EXPECT_EQ(window->Pos.y, (f32)w.y) << w.id;
    }
}

// ImGui's save at exit, as game exit makes it, to input + ".saved".
std::wstring session_save(const wchar_t* input)
{
    std::wstring saved = std::wstring(input) + L".saved";
    std::string saved8(saved.begin(), saved.end());
    ImGui::SaveIniSettingsToDisk(saved8.c_str());
    return saved;
}

} // namespace

// The child: one session over its file, then the next start over what the
// session saved. ImGui's assertions and failed expectations fail it
// (exit 1); a crash ends it; a save that does not end is killed by the
// parent's deadline.
TEST(imgui_ini_hostile, child)
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by the hostile-input tests only";
    std::string text = file_text(input);
    bool has_layout = text.find(PLAYER_LAYOUT) != std::string::npos;
    panel_registry_init(&g_panels);

    harness_reset();
    imgui_ini_load(input, &g_panels);
    harness_frames(SESSION_FRAMES, session_draw);
    if (has_layout)
        expect_layout_windows();
    std::wstring saved = session_save(input);

    // The next start: the saved file is taken whole (sections beyond the
    // bounds may be left out again, never as damaged, never the file).
    std::vector<u8> again = test_file_read(saved.c_str());
    EXPECT_LE(again.size(), IMGUI_INI_MAX_BYTES);
    harness_reset();
    {
        log_capture capture;
        imgui_ini_load(saved.c_str(), &g_panels);
        std::string log = capture.text();
        EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
        EXPECT_EQ(log.find("not loaded"), std::string::npos) << log;
    }
    harness_frames(SESSION_FRAMES, session_draw);
    if (has_layout)
        expect_layout_windows();
    DeleteFileW(saved.c_str());
}

namespace {

// Runs the child on each text; every one must end by itself within the
// deadline, without a fault, an ImGui assertion or a failed expectation.
// The deadline is a hang's, not a speed goal: a session of a file of 1 MiB
// takes about a second.
#define SESSION_DEADLINE_MS 60000

void expect_every_child_clean(const std::vector<std::string>& texts, const char* what)
{
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < texts.size(); i++) {
        std::wstring name = L"imgui_ini_" + std::wstring(what, what + strlen(what)) + L"_" + std::to_wstring(i) + L".ini";
        paths.push_back(test_file_write(name.c_str(), texts[i].data(), texts[i].size()));
        ASSERT_FALSE(paths.back().empty());
    }
    std::vector<hostile_outcome> r = hostile_run_cases("imgui_ini_hostile.child", paths, SESSION_DEADLINE_MS);
    for (size_t i = 0; i < r.size(); i++) {
        EXPECT_TRUE(hostile_survived(r[i]) && r[i].exit_code == 0)
            << what << " " << i << ": " << hostile_describe(r[i]) << "\n"
            << texts[i].substr(0, 400) << (texts[i].size() > 400 ? "..." : "");
        DeleteFileW(paths[i].c_str());
        DeleteFileW((paths[i] + L".saved").c_str());
    }
}

// Such sections, then the player's layout, up to the size ImGui's reader
// takes (or bytes).
std::string layout_after(const std::function<std::string(u32)>& section, size_t bytes = IMGUI_INI_MAX_BYTES)
{
    return imgui_ini_sections_up_to(section, bytes - strlen(PLAYER_LAYOUT)) + PLAYER_LAYOUT;
}

std::string hex_table(u32 n, const char* columns, const char* lines)
{
    return table_header(0x10000000u + n, columns) + lines;
}

// A file of random sections from a seed: windows (the overlay's ids among
// them), tables of every column count with random subsets of their lines,
// damaged lines and headers, comments, blank lines and both line breaks,
// from a few sections up to the size ImGui's reader takes, with the
// player's layout somewhere (or cut by the size).
std::string generated_file(u32 seed)
{
    hostile_random random = hostile_random_seed(seed);
    auto next = [&random]() { return hostile_random_next(&random); };
    // The overlay's ids but those of the layout, which a later section of
    // the same id would rightly move.
    const char* own[] = {"###skills", "###metrics", "###log", "###detail", "###chcli0", "###hookerr"};
    const char* eol = (next() & 1) ? "\r\n" : "\n";
    size_t target = (size_t)64 << (next() % 15); // 64 bytes to 1 MiB
    if (target > IMGUI_INI_MAX_BYTES)
        target = IMGUI_INI_MAX_BYTES;
    size_t layout_at = next() % (target + 1);
    std::string text;
    bool layout_done = false;
    char line[160];
    while (text.size() < target) {
        if (!layout_done && text.size() >= layout_at) {
            text += PLAYER_LAYOUT;
            layout_done = true;
        }
        std::string section;
        u32 kind = next() % 10;
        if (kind < 4) {
            if (next() % 3 == 0)
                snprintf(line, sizeof line, "[Window][Title %u%s]", next() % 1000, own[next() % 6]);
            else
                snprintf(line, sizeof line, "[Window][w%u]", next() % 100000);
            section = std::string(line) + eol;
            const char* fields[] = {"Pos=", "Size="};
            for (u32 n = next() % 4; n; n--) {
                i32 a = (i32)(next() % 80000) - 40000, b = (i32)(next() % 70000) - 35000;
                if (next() % 3 == 0)
                    section += "Collapsed=" + std::to_string(next() % 3) + eol;
                else
                    section += fields[next() % 2] + std::to_string(a) + "," + std::to_string(b) + eol;
            }
        } else if (kind < 8) {
            u32 columns = 1 + next() % 64;
            snprintf(line, sizeof line, "[Table][0x%08X,%u]", next() % 4096, columns);
            section = std::string(line) + eol;
            if (next() % 2) {
                snprintf(line, sizeof line, "RefScale=%u.%u", next() % 40, next() % 10);
                section += std::string(line) + eol;
            }
            for (u32 n = next() % (columns + 2); n; n--) {
                std::string l = "Column " + std::to_string(next() % (columns + 1));
                if (next() % 2)
                    l += " Width=" + std::to_string((i32)(next() % 2000) - 100);
                else if (next() % 2)
                    l += " Weight=" + std::to_string(next() % 100) + ".5000";
                if (next() % 2)
                    l += " Visible=" + std::to_string(next() % 2);
                if (next() % 2)
                    l += " Order=" + std::to_string((i32)(next() % (columns + 2)) - 1);
                if (next() % 3 == 0)
                    l += " Sort=" + std::to_string(next() % columns) + ((next() & 1) ? "v" : "^");
                section += l + eol;
            }
        } else if (kind == 8) {
            const char* damaged[] = {"Pos=1", "[Docking][Data]", "Column 99 Width=1", "Size=a,b", "; note",
                                     "[Table][0x1,0]", "[Window]", ""};
            section = std::string(damaged[next() % 8]) + eol;
        } else {
            section = eol;
        }
        if (text.size() + section.size() > target)
            break;
        text += section;
    }
    if (!layout_done && text.size() + strlen(PLAYER_LAYOUT) <= IMGUI_INI_MAX_BYTES)
        text += PLAYER_LAYOUT;
    return text;
}

} // namespace

TEST(imgui_ini_hostile, large_files_of_well_formed_sections_end_their_session_and_keep_the_layout)
{
    std::vector<std::string> texts = {
        // 64-column tables of one short line each up to 1 MiB: ImGui's save
        // of them never ended.
        layout_after(imgui_ini_table_short),
        // 10,000 of them, and 3,000 (120 KB), which ImGui saved as 3.7 MB.
        layout_after(imgui_ini_table_short, 10000 * 40),
        layout_after(imgui_ini_table_short, 3000 * 40),
        // Every field on every column, the most ImGui keeps of a table.
        layout_after([](u32 n) { return imgui_ini_table_full(n, 64); }),
        // Window sections of a name alone, ImGui's list of them searched for
        // each.
        layout_after([](u32 n) { return "[Window][w" + std::to_string(n) + "]\n"; }),
        // Windows of the longest kept names, positioned.
        layout_after(imgui_ini_window_long),
        // The overlay's own window over and over: the layout after it wins.
        layout_after([](u32 n) { return "[Window][###options]\nPos=" + std::to_string(n % 1000) + ",1\n"; }),
        // The layout first, then what another program wrote after it.
        std::string(PLAYER_LAYOUT) + imgui_ini_sections_up_to([](u32 n) { return "[Window][w" + std::to_string(n) + "]\n"; },
                                                    IMGUI_INI_MAX_BYTES - strlen(PLAYER_LAYOUT)),
        // Tables that name a few of their columns, orders among them.
        layout_after([](u32 n) { return hex_table(n, "64", "Column 5 Width=3 Order=5\nColumn 9 Order=2 Sort=0v\n"); }),
    };
    for (const std::string& t : texts)
        ASSERT_LE(t.size(), IMGUI_INI_MAX_BYTES);
    expect_every_child_clean(texts, "large");
}

TEST(imgui_ini_hostile, seeded_generated_files_end_their_session_and_load_again)
{
    std::vector<std::string> texts;
    for (u32 seed = 1; seed <= 24; seed++)
        texts.push_back(generated_file(seed));
    expect_every_child_clean(texts, "generated");
}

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
    texts.push_back(table_header(id, "4") + "Column 0 Order=2\nColumn 1 Order=-1\nColumn 2 Order=0\n");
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
