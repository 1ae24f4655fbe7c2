// The Options window, driven by label through the harness: the hotkey rows
// and the key capture they arm, the modifier-locked box, the Area windows'
// " - " and " + ", their rows in window-number order, the font size, the extensions' rows (in their order) and
// pages, the style row that keeps its 1.80 name, the colour pages' picker
// column, "open" on a folder that cannot be made, the log path typed while
// save threads compose folders, and About's build and start-up mode.
#include "ui/windows/options.h"
#include "evtc/log_save.h"
#include "extensions/extension_fixture.h"
#include "host/proxy.h"
#include "runtime/dll_state.h"
#include "runtime/ini.h"
#include "runtime/lang.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "runtime/slot_ring.h"
#include "support/imgui_harness.h"
#include "support/ui_world.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_settings.h"
#include "ui/panel_states.h"
#include "ui/widgets.h"
#include "ui/window_proc.h"
#include "ui/windows/chcli.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

using namespace ext_test;

namespace {

bool has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

// Fixture that points the core at a settings file in the test folder, loads the main settings and
// shows the Options panel. The widgets act on input while they are drawn, so a test has to draw
// after a key or a setting change before it checks the result.
struct options_test : extension_test {
    panel* options = nullptr;
    core_settings saved_settings = {};
    dll_state saved_dll = {};
    std::wstring ini;
    wchar_t* saved_ini = nullptr;

    void SetUp() override
    {
        extension_test::SetUp();
        if (!g_message_log.channels)
            message_log_init(&g_message_log);
        g_message_log.on_error_line = panel_error_line;
        saved_settings = g_core.settings;
        saved_dll = g_dll;
        saved_ini = g_core.ini_path;
        ini = folder + L"kelvra.ini";
        g_core.ini_path = (wchar_t*)ini.c_str();
        ui_world_fresh();
        settings_load_main(nullptr);
        options = panel_find(&g_panels, "options");
        ASSERT_NE(options, nullptr);
        options->visible = 1;
    }
    void TearDown() override
    {
        g_message_log.on_error_line = nullptr;
        // The pool in use now is carried over the restore. The saved copy holds the pointer as it
        // stood before settings_load_main, and putting that back would lose a pool made since.
        pool* bosses = g_core.settings.boss_encounter_pool;
        g_core.settings = saved_settings;
        g_core.settings.boss_encounter_pool = bosses;
        // saved_dll is a whole copy, but just the three start-up fields that the About test sets
        // go back; the rest of g_dll keeps its current values.
        g_dll.proxy_mode = saved_dll.proxy_mode;
        g_dll.proxy_entry_id = saved_dll.proxy_entry_id;
        g_dll.chainload_active = saved_dll.chainload_active;
        g_core.render.swap_chain_hooked = 0;
        // ini_path points into the buffer of ini, so it is restored while that string still
        // exists; later it would lead into freed memory.
        g_core.ini_path = saved_ini;
        extension_test::TearDown();
    }
    // The frame driver's part: every panel's draw, the closed ones
    // destroyed.
    harness_draw frame = [] { panel_registry_frame(&g_panels); };
    std::string draw(int frames = 3) { return harness_frames(frames, frame); }
    // Tab items carry no label for the harness: they are found by their
    // id, the label's hash under the tab bar's (and a nested bar's under
    // its tab's).
    bool tab(const char* label, const char* inside = nullptr)
    {
        draw(2);
        ImGuiWindow* w = harness_window("###options");
        if (!w)
            return false;
        // The third argument of ImHashStr is the seed, and "###" in a label starts the hash again
        // from that seed. The visible words of "Appearance###opttabappearance" thus do not count,
        // but the bars' names must match those in the window.
        ImGuiID bar = ImHashStr("optsrowprimary", 0, w->ID);
        if (inside)
            bar = ImHashStr("optsrowstyle1", 0, ImHashStr(inside, 0, bar));
        ImGuiID id = ImHashStr(label, 0, bar);
        // The frames drawn inside the loop may rebuild the list being walked, so the rectangle is
        // read before the first of them and the function returns right after the click.
        for (const harness_item& i : harness_items()) {
            if (i.id != id)
                continue;
            ImGuiIO& io = ImGui::GetIO();
            io.MousePos = i.rect.GetCenter();
            draw(1);
            io.MouseDown[0] = true;
            draw(1);
            io.MouseDown[0] = false;
            draw(2);
            return true;
        }
        ADD_FAILURE() << label << " is no tab";
        return false;
    }
    u32* keys() { return g_core.settings.key_bindings; }
};

// The window procedure's part of a capture: the next key-down ends it.
void key_down(u32 key)
{
    // A key pressed while nothing is armed is dropped. Disarming with the key limits one arming to
    // one key; a field that is still active arms the capture again at its next draw, which also
    // takes the stored key.
    u32* capture = g_core.settings.key_capture;
    if (capture[KEY_CAPTURE_ARMED]) {
        capture[KEY_CAPTURE_ARMED] = 0;
        capture[KEY_CAPTURE_KEY] = key;
    }
}

// The rows are tried on global_graphs: global_options is rebound to T by
// the frame driver whenever it is 0.
#define KEY_GRAPHS_INDEX KEY_BINDING_GRAPHS

} // namespace

TEST_F(options_test, key_rows_capture_bind_keep_on_backspace_and_unbind)
{
    u32* binding = &keys()[KEY_GRAPHS_INDEX];
    ASSERT_EQ(*binding, 86u) << "V by default";
    std::string text = draw();
    EXPECT_TRUE(has(text, "graphs:"));
    u32* capture = g_core.settings.key_capture;
    EXPECT_EQ(capture[KEY_CAPTURE_ARMED], 0u) << "no field active: nothing armed";
    ASSERT_TRUE(harness_click("###optionskeygraphs", frame));
    EXPECT_EQ(capture[KEY_CAPTURE_ARMED], 1u) << "the active field arms the capture";

    key_down(VK_BACK);
    // One frame is enough for the row to take the key. The key slot must be cleared in it, or the
    // key could be applied later, and the field, still active, has armed the capture anew.
    draw(1);
    EXPECT_EQ(*binding, 86u) << "Backspace keeps the binding";
    EXPECT_EQ(capture[KEY_CAPTURE_KEY], 0u) << "and is used up";
    EXPECT_EQ(capture[KEY_CAPTURE_ARMED], 1u) << "still capturing";

    key_down('G');
    text = draw(2);
    EXPECT_EQ(*binding, (u32)'G');
    char name[64];
    options_key_name('G', name, sizeof name);
    EXPECT_STREQ(name, "G");

    char remove[64];
    // The button's id is made from the address of the binding in hexadecimal without a prefix.
    // Both the format and the pointer must agree with the row's own label or the click finds no
    // item.
    snprintf(remove, sizeof remove, " x ###rem%llx", (unsigned long long)(uintptr_t)binding);
    ASSERT_TRUE(harness_click(remove, frame));
    EXPECT_EQ(*binding, 0u);
    text = draw(2);
    EXPECT_TRUE(has(text, "(not set)"));
    EXPECT_EQ(capture[KEY_CAPTURE_ARMED], 0u) << "the field left: a key pressed now binds nothing";
    key_down('K');
    draw(1);
    EXPECT_EQ(*binding, 0u);
}

TEST_F(options_test, clicking_needs_modifiers_only_changes_with_them_held)
{
    g_core.settings.clicklock_altui = 0;
    // Shift and Alt needed, and the window thread has recorded neither.
    keys()[KEY_BINDING_MOD1] = VK_SHIFT;
    keys()[KEY_BINDING_MOD2] = VK_MENU;
    ASSERT_FALSE(core_modifiers_held(&g_core));
    draw();
    // The click has to succeed although the box is disabled: it says that the box was found and
    // pressed, and the value checked next says that nothing came of it.
    ASSERT_TRUE(harness_click("clicking windows requires modifiers###opt534", frame));
    EXPECT_EQ(g_core.settings.clicklock_altui, 0u) << "disabled without the modifiers";
    // No modifier configured: they count as held.
    keys()[KEY_BINDING_MOD1] = keys()[KEY_BINDING_MOD2] = 0;
    ASSERT_TRUE(core_modifiers_held(&g_core));
    draw();
    ASSERT_TRUE(harness_click("clicking windows requires modifiers###opt534", frame));
    EXPECT_EQ(g_core.settings.clicklock_altui, 1u);
}

// Both kinds of Area window go through the same steps. The plus half depends on the minus half:
// window 3 comes back with an empty name because its section has left the file.
TEST_F(options_test, minus_removes_the_highest_area_window_and_its_section_plus_makes_it_again)
{
    struct {
        const char* what;
        panel* (*open)(panel_registry*, u32);
        const char* id_format;
        const char* remove;
        const char* add;
        // Where the window's own name lies in its params. The buffs entry is a plain number, so it
        // has to follow any change of that struct's layout.
        u32 name_offset;
    } kinds[] = {
        {"Area Stats", panel_open_chcli, "chcli%u", " - ###chcliremove", " + ###chcliadd",
         (u32)offsetof(chcli_settings, shown_name)},
        {"Area Buffs", panel_open_bufftable, "bufftable%u", " - ###buffsremove", " + ###buffsadd", 290},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        panel* windows[4];
        for (u32 i = 0; i < 4; i++) {
            windows[i] = k.open(&g_panels, i);
            ASSERT_NE(windows[i], nullptr);
            strcpy((char*)windows[i]->params + k.name_offset, "named");
            panel_settings_write(windows[i], ini.c_str());
        }
        char id[32];
        snprintf(id, sizeof id, k.id_format, 3u);
        wchar_t section[PANEL_SECTION_CHARS];
        // The name is worked out while the window exists; windows[3] must not be touched once the
        // removal has destroyed it.
        ASSERT_TRUE(panel_section_name(windows[3], section));
        wchar_t buffer[4096];
        // The API returns 0 for a section that is absent, so this first proves it was there and
        // gives the later 0 its meaning.
        ASSERT_GT(GetPrivateProfileSectionW(section, buffer, 4096, ini.c_str()), 0u);

        std::string text = draw();
        EXPECT_TRUE(has(text, "named")) << "the name of its settings";
        ASSERT_TRUE(harness_click(k.remove, frame));
        draw(1);
        EXPECT_EQ(panel_find(&g_panels, id), nullptr) << "window 3 is gone";
        EXPECT_EQ(GetPrivateProfileSectionW(section, buffer, 4096, ini.c_str()), 0u) << "with its section";
        snprintf(id, sizeof id, k.id_format, 2u);
        EXPECT_NE(panel_find(&g_panels, id), nullptr) << "2 stays";

        ASSERT_TRUE(harness_click(k.add, frame));
        ImGui::GetIO().MousePos = ImVec2(-1.0f, -1.0f);
        snprintf(id, sizeof id, k.id_format, 3u);
        panel* again = panel_find(&g_panels, id);
        ASSERT_NE(again, nullptr) << "3 made again";
        EXPECT_EQ(((const char*)again->params)[k.name_offset], 0) << "with default settings";
        text = draw();
        // Ids count from 0 and shown numbers from 1, so chcli3 appears as "Area Stats 4".
        EXPECT_TRUE(has(text, std::string(k.what) + " 4")) << "an unnamed window shows its number: " << text;
    }
}

// Windows read at start-up, then one made by its hotkey between them: the
// lists, and the options window's rows, stay in window-number order.
TEST_F(options_test, a_window_made_later_takes_its_place_by_number)
{
    // Each kind gets a gap at 1, which the toggles fill afterwards. Ids 0, 2 and 1 become the
    // numbers 1, 2, 3; ids 0, 3 and 1 become 1, 2, 4, where the 4 shows that a number comes from
    // the id and not from the place in the list.
    for (const wchar_t* section : {L"panel_chcli0", L"panel_chcli2", L"panel_bufftable0", L"panel_bufftable3"})
        WritePrivateProfileStringW(section, L"visible", L"256", ini.c_str());
    settings_load_panels(&g_panels, ini.c_str());
    panel_toggle_chcli(&g_panels, 1);
    panel_toggle_bufftable(&g_panels, 1);
    struct {
        const char* what;
        pool* list;
        const char* id_format;
        const char* row_format;
        std::vector<u32> numbers;
    } kinds[] = {
        {"Area Stats", g_panels.stats_windows, "chcli%u", "###chcliname%u", {1, 2, 3}},
        {"Area Buffs", g_panels.buff_windows, "bufftable%u", "###buffsname%u", {1, 2, 4}},
    };
    draw();
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        std::vector<u32> numbers;
        pool_iter it;
        for (auto* e = (u32*)pool_first(k.list, &it); e; e = (u32*)pool_next(k.list, &it))
            numbers.push_back(panel_window_number(*e));
        EXPECT_EQ(numbers, k.numbers) << "window numbers in list order";
        // Each window's entry is where its index now stands.
        for (u32 number : k.numbers) {
            char id[32];
            snprintf(id, sizeof id, k.id_format, number - 1);
            panel* p = panel_find(&g_panels, id);
            ASSERT_NE(p, nullptr) << id;
            // A window's state keeps a pointer to its own list entry. Putting a window between two
            // others moves entries, so each pointer must still lead to the index of its own panel.
            u32* entry = panel_is_chcli(p) ? ((chcli_state*)p->state)->list_entry
                                           : ((bufftable_state*)p->state)->list_entry;
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(*entry, p->index) << id;
        }
        // The options window lists them from the top in that order.
        f32 above = -1.0f;
        for (u32 number : k.numbers) {
            char row[32];
            snprintf(row, sizeof row, k.row_format, number);
            const harness_item* item = harness_item_find(row);
            ASSERT_NE(item, nullptr) << row;
            EXPECT_GT(item->rect.Min.y, above) << row;
            above = item->rect.Min.y;
        }
    }
}

TEST_F(options_test, font_size_zero_becomes_13_and_100_becomes_40)
{
    ASSERT_TRUE(tab("Appearance###opttabappearance"));
    // The rows run on one window, each starting from the size the last one left. "-4" is the
    // telling case: font_size is unsigned, so a wrapped value would be capped to 40 instead of
    // becoming 13.
    struct {
        const char* typed;
        u32 expected;
    } rows[] = {{"0", 13}, {"100", 40}, {"-4", 13}, {"16", 16}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        draw(2);
        ASSERT_TRUE(harness_click("font size###optfontsize", frame));
        harness_type(r.typed, frame);
        harness_key(VK_RETURN, frame);
        draw(2);
        EXPECT_EQ(g_core.settings.font_size, r.expected);
    }
}

TEST_F(options_test, extension_rows_in_their_order_and_a_page_only_with_one)
{
    std::string text = draw();
    EXPECT_FALSE(has(text, "Extension Windows"));
    EXPECT_EQ(harness_item_find("Extensions###opttabextensions"), nullptr) << "no extension, no tab";

    std::wstring rows_only = place(folder, L"recorder.dll", L"rows.dll");
    // The side file tells the copied recorder which signature to report and, as a bit mask by REC_
    // number, which callbacks to offer.
    side_file(rows_only, {{L"signature", L"1"}, {L"callbacks", std::to_wstring(1u << REC_OPTIONS_ROWS)}});
    ASSERT_EQ(load_file(rows_only), 0u);
    draw();
    EXPECT_EQ(harness_item_find("Extensions###opttabextensions"), nullptr) << "rows are no page";

    std::wstring paged = place(folder, L"recorder.dll", L"paged.dll");
    side_file(paged, {{L"signature", L"2"},
                      {L"name", L"pagey"},
                      {L"draw", L"1"},
                      {L"callbacks", std::to_wstring(1u << REC_OPTIONS_ROWS | 1u << REC_OPTIONS_PAGE)}});
    ASSERT_EQ(load_file(paged), 0u);
    // Marked right before a single frame, so the records counted are those of one draw: six calls
    // for each of two extensions, 12 in all. A second frame would double them.
    u32 since = recorder_mark(ring());
    text = draw(1);
    EXPECT_TRUE(has(text, "Extension Windows"));
    std::vector<recorder_record> rows = records(since, REC_OPTIONS_ROWS);
    const char* names[] = {"squad", "dps", "skills", "metrics", "error", nullptr};
    ASSERT_EQ(rows.size(), 12u);
    for (u32 i = 0; i < 12; i++) {
        // Calls come row by row, both extensions in turn: record 3 is signature 2 at "dps", and
        // records 10 and 11 are the closing call with a null name.
        EXPECT_EQ(rows[i].signature, i % 2 + 1);
        if (names[i / 2])
            EXPECT_STREQ(rows[i].text, names[i / 2]);
        else
            EXPECT_EQ(rows[i].args[0], 0u);
    }

    since = recorder_mark(ring());
    ASSERT_TRUE(tab("Extensions###opttabextensions"));
    text = draw(2);
    EXPECT_TRUE(has(text, "pagey options")) << "the selected extension's page: " << text;
    // Checked apart, as the loop after it would pass on an empty list.
    EXPECT_FALSE(records(since, REC_OPTIONS_PAGE).empty());
    for (const recorder_record& r : records(since, REC_OPTIONS_PAGE))
        EXPECT_EQ(r.signature, 2u);
}

// ImGui 1.80 called the field CircleSegmentMaxError, later releases CircleTessellationMaxError.
// The row shows the old name and has to write the new field, and style_to_180 has to put it at its
// old place in the blob.
TEST_F(options_test, the_circle_tolerance_row_keeps_its_180_name_and_lands_at_byte_192)
{
    *(u32*)(panel_params_get(options, OPTIONS_PARAMS_BYTES) + OPTIONS_SET_ADVANCED_STYLE) = 1;
    ASSERT_TRUE(tab("Appearance###opttabappearance"));
    draw(2);
    ASSERT_TRUE(harness_click("CircleSegmentMaxError###styleCircleSegmentMaxError", frame));
    harness_type("2.5", frame);
    harness_key(VK_RETURN, frame);
    draw(1);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().CircleTessellationMaxError, 2.5f);
    u8 blob[STYLE180_BYTES];
    style_to_180(&ImGui::GetStyle(), blob);
    f32 saved;
    memcpy(&saved, blob + 192, 4);
    EXPECT_FLOAT_EQ(saved, 2.5f);
}

TEST_F(options_test, colour_pages_have_a_picker_column_only_while_a_colour_is_selected)
{
    *(u32*)(panel_params_get(options, OPTIONS_PARAMS_BYTES) + OPTIONS_SET_ADVANCED_STYLE) = 1;
    ASSERT_TRUE(tab("Appearance###opttabappearance"));
    ASSERT_TRUE(tab("Colours###stypcolours", "Appearance###opttabappearance"));
    draw(2);
    // The table's id under the two tabs it is drawn in.
    ImGuiWindow* w = harness_window("###options");
    ASSERT_NE(w, nullptr);
    ImGuiID bar = ImHashStr("optsrowprimary", 0, w->ID);
    ImGuiID inner = ImHashStr("optsrowstyle1", 0, ImHashStr("Appearance###opttabappearance", 0, bar));
    ImGuiID colours_table = ImHashStr("###tbstylearc", 0, ImHashStr("Colours###stypcolours", 0, inner));
    ImGuiTable* table = nullptr;
    // Run again after frames are drawn, since ImGui keeps tables in a pool whose storage can move
    // as it grows. Clearing table first makes a table that has gone fail the assertion instead of
    // leaving an old pointer.
    auto find_table = [&] {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        table = nullptr;
        for (int i = 0; i < g.Tables.GetMapSize(); i++)
            if (ImGuiTable* t = g.Tables.TryGetMapData(i))
                if (t->ID == colours_table)
                    table = t;
    };
    find_table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->ColumnsCount, 2);
    // The picker's component inputs.
    EXPECT_EQ(harness_item_find("##X"), nullptr);

    // A click on the first row, "Text".
    ImVec2 at(table->WorkRect.Min.x + 4.0f, table->WorkRect.Min.y + 4.0f);
    ImGui::GetIO().MousePos = at;
    draw(1);
    ImGui::GetIO().MouseDown[0] = true;
    draw(1);
    ImGui::GetIO().MouseDown[0] = false;
    draw(2);
    options_state* s = options_state_get(options);
    // The selection is the address of the first component in ImGui's live style, so equal pointers
    // mean the same colour entry, not just the same shade.
    ASSERT_EQ(s->selected_colour, &ImGui::GetStyle().Colors[ImGuiCol_Text].x);
    EXPECT_STREQ(s->selected_name, "Text");
    find_table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->ColumnsCount, 3) << "the picker's column";
    EXPECT_NE(harness_item_find("##X"), nullptr);

    // A click on the selected colour clears the selection.
    ImGui::GetIO().MouseDown[0] = true;
    draw(1);
    ImGui::GetIO().MouseDown[0] = false;
    draw(2);
    EXPECT_EQ(s->selected_colour, nullptr);
    find_table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->ColumnsCount, 2);
}

TEST_F(options_test, open_on_a_folder_that_cannot_be_made_logs_an_error_and_opens_the_errors_window)
{
    // The throw-away prefix maps no Q: drive.
    settings_boss_path_set("Q:\\nowhere");
    ASSERT_TRUE(tab("Logging###opttablogging"));
    draw(2);
    ASSERT_TRUE(harness_click("open###optbossopen", frame));
    slot_ring* ring = g_message_log.channels[LOG_CHANNEL_ERRORS];
    // The newest record is looked up and its text copied under the log's lock, and the checks then
    // work on the copy. With no record the line is empty and fails the match.
    cs_enter(&g_message_log.lock);
    auto* last = (log_record*)slot_ring_prev(ring, nullptr, nullptr);
    std::string line = last ? last->text : "";
    cs_leave(&g_message_log.lock);
    // The match covers the whole line. The path is fixed, while error number and message are left
    // open because they come from the system.
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(<c=#FF6060>error</c>: failed to create "Q:\\nowhere\\kelvra\.cbtlogs\\": error \d+ \(.*\))")))
        << line;
    panel* errors = panel_find(&g_panels, "hookerr");
    ASSERT_NE(errors, nullptr);
    EXPECT_NE(errors->visible, 0u);
}

TEST_F(options_test, the_path_typed_reaches_the_save_threads_whole)
{
    ASSERT_TRUE(tab("Logging###opttablogging"));
    draw(2);
    ASSERT_TRUE(harness_click("###optionsbosspath", frame));
    // No Return follows, so the path must be stored by the edit itself.
    harness_type("C:\\typed", frame);
    draw(1);
    wchar_t path[CORE_PATH_CHARS];
    settings_boss_path_get(path);
    EXPECT_STREQ(path, L"C:\\typed") << "converted when edited";

    // Two long paths written in turn while save threads compose folders:
    // each folder is one of them, never a mix.
    std::wstring a = L"C:\\" + std::wstring(200, L'a');
    // Both paths are 203 characters long and differ from the fourth on, so a copy made during a
    // write would hold letters of both and match neither at its start.
    std::wstring b = L"C:\\" + std::wstring(200, L'b');
    std::string a8(a.begin(), a.end()), b8(b.begin(), b.end());
    settings_boss_path_set(a8.c_str());
    g_core.settings.boss_encounter_npc_dirs = 0;
    g_core.settings.boss_encounter_player_dirs = 0;
    g_core.settings.boss_encounter_guild_dirs = 0;
    std::atomic<bool> stop{false};
    std::atomic<u32> composed{0}, mixed{0};
    auto save_thread = [&] {
        log_save_context context = {};
        context.target_species = 1;
        wchar_t self[64] = {}, guild[64] = {};
        context.self_name = self;
        context.guild_name = guild;
        while (!stop) {
            wchar_t folder[LOG_PATH_CHARS];
            bool shortened = false;
            // A failed composition is neither counted nor taken for a mix, which is why the test
            // also demands at least one success.
            if (!log_folder_compose(&context, folder, &shortened))
                continue;
            std::wstring f(folder);
            if (f.compare(0, a.size(), a) != 0 && f.compare(0, b.size(), b) != 0)
                mixed++;
            composed++;
        }
    };
    std::thread t1(save_thread), t2(save_thread);
    // Goes on for at least 20000 writes and until 2000 folders are composed, but gives up past
    // 2000000 rounds so that failing threads cannot hang the test. Even rounds write b, odd ones
    // a.
    for (u32 i = 0; i < 20000 || composed < 2000; i++) {
        settings_boss_path_set(i % 2 ? a8.c_str() : b8.c_str());
        if (i > 2000000)
            break;
    }
    // stop must be set before the joins, or the threads loop for ever. Nothing after their start
    // may leave the test early either: destroying a joinable std::thread terminates the process.
    stop = true;
    t1.join();
    t2.join();
    EXPECT_GT(composed.load(), 0u);
    EXPECT_EQ(mixed.load(), 0u) << "of " << composed.load();
}

// The start-up state is set by hand and must show at the next draw, so the page has to read the
// globals each time instead of keeping text from when it was opened.
TEST_F(options_test, about_shows_the_build_and_how_the_system_started)
{
    g_dll.proxy_mode = PROXY_MODE_D3D11;
    g_dll.proxy_entry_id = 3;
    g_dll.chainload_active = 1;
    g_core.render.swap_chain_hooked = 0;
    ASSERT_TRUE(tab("About###opttababout"));
    std::string text = draw(2);
    EXPECT_TRUE(has(text, std::string("build:\n\t") + g_core.build_string) ||
                has(text, std::string("build:\r\n\t") + g_core.build_string))
        << text;
    EXPECT_TRUE(has(text, "chainloading"));
    EXPECT_TRUE(has(text, "proxy method 3 native")) << text;
    EXPECT_TRUE(has(text, "-")) << "no extension";
    // The same proxy entry now reads "vt" instead of "native", as swap_chain_hooked is the one
    // thing changed between the two draws.
    g_core.render.swap_chain_hooked = 1;
    EXPECT_TRUE(has(draw(2), "proxy method 3 vt"));

    g_dll.proxy_mode = PROXY_MODE_LOADER;
    g_dll.proxy_entry_id = 0;
    g_dll.chainload_active = 0;
    text = draw(2);
    EXPECT_TRUE(has(text, "addon method 0"));
    EXPECT_FALSE(has(text, "chainloading"));

    std::wstring copy = place(folder, L"recorder.dll", L"listed.dll");
    side_file(copy, {{L"signature", L"9"}, {L"name", L"listed"}});
    ASSERT_EQ(load_file(copy), 0u);
    text = draw(2);
    EXPECT_TRUE(has(text, "listed: ")) << text;
    EXPECT_TRUE(has(text, "listed.dll"));
}
