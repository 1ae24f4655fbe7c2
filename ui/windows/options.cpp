/*
 * Draws the options window: a tab bar whose chosen tab edits the global settings, the panels'
 * visibility and the boss table in place, with no separate confirmation except the boss table's
 * apply button. options_draw clears the per-frame flags in options_state, draws the active tab,
 * and afterwards acts on the flags that tab has set. Key rows share a small capture exchange in
 * the settings, armed while a key field is active and disarmed here when none is. Extension slots
 * are read only after their loaded mark has been seen as 1, and the Area lists and the boss table
 * are walked under their pools' locks.
 */
#include "ui/windows/options.h"
#include "combat/combat_context.h"
#include "extensions/extension_calls.h"
#include "extensions/extension_table.h"
#include "host/proxy.h"
#include "runtime/build_string.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/dll_state.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "stats/agent_marks.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"
#include "ui/widgets.h"
#include "ui/windows/chcli_settings.h"
#include "ui/window_proc.h"
#include "ui/windows/option_rows.h"

#include <imgui.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>

// Numbers of UI texts for ui_text. The tab numbers also serve as the cases of the switch in
// options_draw, so they must stay distinct.
#define TEXT_OPTIONS 490
#define TEXT_TAB_INTERFACE 493
#define TEXT_TAB_LOGGING 536
#define TEXT_TAB_EXTRAS 681
#define TEXT_TAB_APPEARANCE 549
#define TEXT_TAB_EXTENSIONS 993
#define TEXT_TAB_ABOUT 1001
#define TEXT_AREA_STATS 995
#define TEXT_AREA_BUFFS 996
#define TEXT_WVW 857
#define TEXT_PVE 858
#define TEXT_VISIBILITY_SPLIT 994
#define TEXT_OTHER_WINDOWS 491
#define TEXT_EXTENSION_WINDOWS 1091
#define TEXT_INTERFACE 758
#define TEXT_FIGHTS 922
#define TEXT_KEYS 820
#define TEXT_CLIENT 807
#define TEXT_UNSUPPORTED_SHIFT 887
#define TEXT_NOT_SET 821
#define TEXT_UNBIND 1051
#define TEXT_SECONDS 1080
#define TEXT_BOSS_LOGGING 759
#define TEXT_MAP_LOGGING 1009
#define TEXT_LOGGING_FOLDER 814
#define TEXT_OPEN 542
#define TEXT_WVW_LOGGING 775
#define TEXT_BOSS_IDS 817
#define TEXT_ADD 1000
#define TEXT_APPLY 819
#define TEXT_ENABLED 999
#define TEXT_GADGET 998
#define TEXT_UI_UX 760
#define TEXT_ERRORS 1041

// Widths, in font sizes.
#define KEY_FIELD_AT_EMS 9.0f
#define KEY_FIELD_EMS 2.0f
#define FIGHTS_INPUT_EMS 3.0f
#define CLIENT_INPUT_EMS 3.8f
#define PATH_INPUT_EMS 14.0f
#define WVW_INPUT_EMS 2.8f
#define BOSS_ID_INPUT_EMS 5.0f
#define BOSS_ENABLED_AT_EMS 1.3f
#define BOSS_GADGET_AT_EMS 8.0f
#define ABOUT_INDENT_EMS 1.5f
// The boss table's list is at most this many lines high.
#define BOSS_LIST_LINES_MAX 7
// A tab of the extensions' buttons takes 1.5 times its label's width.
#define EXTENSION_BUTTON_SPAN 1.5f
// The Area Buffs settings' name shown here (24 bytes at 290).
#define BUFFTABLE_SET_SHOWN_NAME 290
#define AREA_NAME_BYTES 24
// Area windows beyond this many are not listed, since their indexes are copied into an array of
// this size on the stack.
#define AREA_WINDOWS_MAX 64
#define KEY_NAME_BYTES 64
#define TEXT_BYTES 512

options_state* options_state_get(panel* p)
{
    return (options_state*)panel_state_get(p, sizeof(options_state));
}

// ---- key rows --------------------------------------------------------------------------------------

void options_key_name(u32 key, char* out, u32 size)
{
    out[0] = 0;
    // GetKeyNameTextA expects the scan code from bit 16 up, as in a key message: the A key, 0x41,
    // has scan code 0x1E and is passed as 0x1E0000. Key 0 gives the "not set" text, and a key
    // without a name gives an empty string.
    if (key == 0 || !GetKeyNameTextA((LONG)(MapVirtualKeyA(key, MAPVK_VK_TO_VSC) << 16), out, (int)size))
        snprintf(out, size, "%s", key ? "" : ui_text(TEXT_NOT_SET));
}

// The state of the window being drawn, set by options_draw for the length of one draw and null
// otherwise, so key rows drawn elsewhere must check it.
static options_state* key_rows_state;

// One row: label, capture field, unbind button and the name of the bound key. The name is fetched
// last, so a key captured or removed in this frame already shows.
void options_key_row(u32* binding, const char* label)
{
    f32 font = ImGui::GetFontSize();
    f32 start = ImGui::GetCursorPosX();
    ImGui::Text("%s:", label);
    // SameLine's offset would count from the table cell; the cursor's is
    // the window's.
    ImGui::SameLine();
    ImGui::SetCursorPosX(start + KEY_FIELD_AT_EMS * font);
    char id[TEXT_BYTES];
    // The id comes from the label, so two rows of one window need different labels.
    snprintf(id, sizeof id, "###optionskey%s", label);
    // The field never keeps what is typed: it is only the capture target.
    char field[2] = {};
    ImGui::SetNextItemWidth(ceilf(KEY_FIELD_EMS * font));
    ImGui::InputText(id, field, sizeof field);
    // Two shared words: one says that a field is waiting for a key, the other carries the key that
    // was pressed. They are read and written atomically, as the key is delivered from outside this
    // function.
    u32* capture = g_core.settings.key_capture;
    if (ImGui::IsItemActive()) {
        if (key_rows_state)
            key_rows_state->key_row_active = 1;
        // A key is taken once: after use the slot goes back to 0, or the next frame would bind the
        // same key again. The capture is then armed anew in each frame the field stays active.
        u32 key = __atomic_load_n(&capture[KEY_CAPTURE_KEY], __ATOMIC_ACQUIRE);
        if (key) {
            // Backspace only ends the capture: it is how a field is left
            // without binding.
            if (key != VK_BACK)
                *binding = key;
            __atomic_store_n(&capture[KEY_CAPTURE_KEY], 0u, __ATOMIC_RELEASE);
        }
        __atomic_store_n(&capture[KEY_CAPTURE_ARMED], 1u, __ATOMIC_RELEASE);
    }
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, ui_kel(CCOL_LGREY));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, 0.0f));
    // The button's id is the address of the binding, which differs for each row though the caption
    // is the same.
    snprintf(id, sizeof id, " x ###rem%llx", (unsigned long long)(uintptr_t)binding);
    if (ImGui::Button(id))
        *binding = 0;
    ImGui::PopStyleVar();
    option_tip(TEXT_UNBIND);
    ImGui::SameLine();
    char name[KEY_NAME_BYTES];
    options_key_name(*binding, name, sizeof name);
    ImGui::TextUnformatted(name);
    ImGui::PopStyleColor();
}

// ---- Interface ---------------------------------------------------------------------------------------

// Copies the panel indexes of one of the registry's Area lists under the
// list's lock; the panels are looked at after it.
static u32 area_indexes(pool* list, u32* out)
{
    u32 n = 0;
    if (!list)
        return 0;
    pool_lock(list);
    pool_iter it;
    // The limit is tested before each store, so a longer list is cut at 64 and out is never
    // overrun.
    for (auto* e = (u32*)pool_first(list, &it); e && n < AREA_WINDOWS_MAX; e = (u32*)pool_next(list, &it))
        out[n++] = *e;
    pool_unlock(list);
    return n;
}

// What the Interface tab's window list needs of an Area kind.
struct area_kind_rows {
    u32 heading;
    const char* name_id;     // "chcliname" / "buffsname"
    const char* add_label;
    const char* remove_label;
    // A pointer to a member of the registry, not a list: it is applied to g_panels at each draw,
    // and the list found there may still be null.
    pool* panel_registry::*list;
    u32 name_offset;         // of the shown name in the settings blob
    panel* (*open)(panel_registry* r, u32 n);
};

// The order is fixed by use: window_list puts entry 0 in the left column and entry 1 in the right.
static const area_kind_rows area_kinds[] = {
    {TEXT_AREA_STATS, "chcliname", " + ###chcliadd", " - ###chcliremove", &panel_registry::stats_windows,
     offsetof(chcli_settings, shown_name), panel_open_chcli},
    {TEXT_AREA_BUFFS, "buffsname", " + ###buffsadd", " - ###buffsremove", &panel_registry::buff_windows,
     BUFFTABLE_SET_SHOWN_NAME, panel_open_bufftable},
};

// The window number and map bytes of an Area window's state.
struct area_window {
    panel* p;
    u32 number;
    // These point into live memory of the panel or its state, so writing through them changes the
    // window at once. Use them only within the frame in which they were fetched.
    u8* pve;
    u8* wvw;
    u8* delete_flag;
};

// Fills w for an Area panel in use and returns false for anything else. The state is cast only
// after its kind and size have been checked, because a shorter block would be read past its end.
static bool area_window_of(panel* p, area_window* w)
{
    if (!p || !p->in_use || !p->state)
        return false;
    w->p = p;
    // Visibility per map kind is normally reached through the state's pointers. Where one is null,
    // the matching byte inside the panel's own visible word is used; dividing the bit shift by 8
    // gives its byte, so a shift of 16 would be byte 2.
    u8* word = (u8*)&p->visible;
    if (panel_is_chcli(p) && p->state_size >= sizeof(chcli_state)) {
        auto* s = (chcli_state*)p->state;
        *w = {p, s->window_number, s->pve_byte, s->wvw_byte, &s->delete_flag};
    } else if (panel_is_bufftable(p) && p->state_size >= sizeof(bufftable_state)) {
        auto* s = (bufftable_state*)p->state;
        *w = {p, s->window_number, s->pve_byte, s->wvw_byte, &s->delete_flag};
    } else {
        return false;
    }
    if (!w->pve)
        w->pve = word + PANEL_VISIBLE_PVE_SHIFT / 8;
    if (!w->wvw)
        w->wvw = word + PANEL_VISIBLE_WVW_SHIFT / 8;
    return true;
}

// Lists the windows of one kind with a box each, then the add and remove buttons. The boxes act on
// the byte for the present kind of map only, so the same window can be shown in WvW and hidden
// elsewhere.
static void area_list(const area_kind_rows& k)
{
    bool wvw = g_combat.map_wvw != 0;
    ImGui::TextColored(ui_kel(CCOL_MGREY), "%s", ui_text(k.heading));
    ImGui::SameLine();
    ImGui::TextColored(ui_kel(CCOL_MGREY), "(%s)", ui_text(wvw ? TEXT_WVW : TEXT_PVE));
    u32 indexes[AREA_WINDOWS_MAX];
    u32 n = area_indexes(g_panels.*k.list, indexes);
    // Starts with number 0 and a null panel. If no window is found, the remove button tests that
    // null and does nothing, and the add button passes 0.
    area_window highest = {};
    for (u32 i = 0; i < n; i++) {
        area_window w;
        if (!area_window_of(panel_at(&g_panels, indexes[i]), &w))
            continue;
        if (w.number > highest.number)
            highest = w;
        char id[TEXT_BYTES];
        // Built from the window's number rather than its place in the list, so removing another
        // window does not change this box's id.
        snprintf(id, sizeof id, "###%s%u", k.name_id, w.number);
        u8* byte = wvw ? w.wvw : w.pve;
        bool on = *byte != 0;
        if (ImGui::Checkbox(id, &on))
            *byte = on ? 1 : 0;
        option_tip(TEXT_VISIBILITY_SPLIT);
        ImGui::SameLine();
        // The name is read only when the blob reaches its last byte: at offset 290 it must hold at
        // least 314 bytes. Otherwise the heading and the number stand in for it.
        const char* name = w.p->params && w.p->params_size >= k.name_offset + AREA_NAME_BYTES
                               ? (const char*)w.p->params + k.name_offset
                               : "";
        // The precision stops the print at 24 bytes, so a name filling its field without a NUL is
        // not read past.
        if (name[0])
            ImGui::Text("%.*s", AREA_NAME_BYTES, name);
        else
            ImGui::Text("%s %u", ui_text(k.heading), w.number);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, 1.0f));
    if (ImGui::Button(k.add_label))
        k.open(&g_panels, highest.number);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, ui_kel(highest.p ? CCOL_LWHITE : CCOL_MGREY));
    // The window goes at the end of the frame, and its section with it.
    if (ImGui::Button(k.remove_label) && highest.p) {
        *highest.delete_flag = 1;
        // Setting visible to 0 clears the whole word, not just the byte of the present map.
        highest.p->destroy_when_closed = 1;
        highest.p->not_saved = 1;
        highest.p->visible = 0;
    }
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

// The id is the panel's name in the registry and, after "optwnd", also the box's ImGui id.
static const struct {
    u32 text;
    const char* id;
} other_windows[] = {{906, "squad"}, {200, "dps"}, {240, "skills"}, {450, "metrics"}, {899, "hookerr"}};

// Tells whether any loaded extension has a non-null pointer at the given offset of its slot. The
// offset must be that of a pointer member, since the bytes there are read as one.
static bool extensions_have(size_t offset)
{
    extension_slot* slots = g_core.extensions.extension_slots;
    // The acquire reads make sure that what was written before the count or the loaded mark was
    // published is seen here too. The slot's other members are looked at only after loaded reads
    // as 1.
    u32 count = __atomic_load_n(&g_core.extensions.extension_slot_count, __ATOMIC_ACQUIRE);
    if (!slots)
        return false;
    for (u32 i = 0; i < count && i < EXTENSION_SLOTS_USED; i++) {
        if (__atomic_load_n(&slots[i].loaded, __ATOMIC_ACQUIRE) != 1)
            continue;
        if (*(void* const*)((const u8*)&slots[i] + offset))
            return true;
    }
    return false;
}

static void window_list()
{
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    if (ImGui::BeginTable("###tbwindows", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        area_list(area_kinds[0]);
        ImGui::TableSetColumnIndex(1);
        area_list(area_kinds[1]);
        ImGui::EndTable();
    }
    option_heading(TEXT_OTHER_WINDOWS);
    ImGui::Spacing();
    for (const auto& w : other_windows) {
        // Looked up afresh each frame by name; a window that is not in the registry simply has no
        // row.
        panel* p = panel_find(&g_panels, w.id);
        if (!p)
            continue;
        char id[24];
        snprintf(id, sizeof id, "optwnd%s", w.id);
        option_box_u32(w.text, id, &p->visible);
    }
    // Checked first so that the heading does not appear above an empty section.
    if (extensions_have(offsetof(extension_slot, options_rows))) {
        option_heading(TEXT_EXTENSION_WINDOWS);
        ImGui::Spacing();
        extension_call_options_rows();
    }
    ImGui::PopStyleVar();
}

// One row of a settings table: the UI text, the setting as a pointer to a member of core_settings,
// and the UI text of its tip, where 0 means no tip.
struct u32_box {
    u32 text;
    u32 core_settings::*field;
    u32 tip;
};

static void boxes(const u32_box* rows, u32 n)
{
    for (u32 i = 0; i < n; i++) {
        char id[24];
        // The text number doubles as the id, so one text must not be used for two rows of the same
        // tab. "opt" with ten digits and the NUL takes 14 of the 24 bytes.
        snprintf(id, sizeof id, "opt%u", rows[i].text);
        option_box_u32(rows[i].text, id, &(g_core.settings.*rows[i].field));
        if (rows[i].tip)
            option_tip(rows[i].tip);
    }
}

static void input_rows(const u32_box* rows, u32 n, f32 ems)
{
    // Rounded up to a whole pixel: 3.8 font sizes at 13 pixels are 49.4 and become 50.
    f32 width = ceilf(ems * ImGui::GetFontSize());
    for (u32 i = 0; i < n; i++) {
        char id[24];
        snprintf(id, sizeof id, "opt%u", rows[i].text);
        option_input_u32(rows[i].text, id, &(g_core.settings.*rows[i].field), width);
        if (rows[i].tip)
            option_tip(rows[i].tip);
    }
}

// Expands to two arguments, the array and its length. It needs a real array; with a pointer the
// division would give a wrong count.
#define ROWS(a) a, (u32)(sizeof a / sizeof a[0])

static const u32_box interface_before_lock[] = {
    {682, &core_settings::check_version3, 0},      {1056, &core_settings::check_version3_ext, 1089},
    {1084, &core_settings::check_version3_lang, 0}, {767, &core_settings::always_draw_windows, 0},
    {806, &core_settings::hide_in_combat, 0},       {1040, &core_settings::show_in_combat, 0},
    {531, &core_settings::movelock_altui, 0},
};

// The fight fields are split into two tables because a check box is drawn between them.
static const u32_box fights_first[] = {
    {809, &core_settings::history_length, 0},
    {1085, &core_settings::history_length_individual, 0},
};
static const u32_box fights_second[] = {
    {925, &core_settings::minimum_log_duration, TEXT_SECONDS},
    {921, &core_settings::target_mb_usage, 1082},
    {1079, &core_settings::disconnected_history_time, 1081},
};

// The numbered rows rely on their bindings lying next to each other: KEY_BINDING_CHCLI1 must start
// eight of them and KEY_BINDING_BUFFS1 four. The labels count from 1 while i counts from 0.
static void key_rows()
{
    u32* keys = g_core.settings.key_bindings;
    static const struct {
        u32 text;
        u32 key;
    } plain[] = {{822, KEY_BINDING_MOD1}, {823, KEY_BINDING_MOD2}, {825, KEY_BINDING_HIDE}, {1006, KEY_BINDING_CLOSE},
                 {826, KEY_BINDING_OPTIONS}};
    for (const auto& r : plain)
        options_key_row(&keys[r.key], ui_text(r.text));
    char label[TEXT_BYTES];
    for (u32 i = 0; i < 8; i++) {
        snprintf(label, sizeof label, "%s %u", ui_text(827), i + 1);
        options_key_row(&keys[KEY_BINDING_CHCLI1 + i], label);
    }
    for (u32 i = 0; i < 4; i++) {
        snprintf(label, sizeof label, "%s %u", ui_text(828), i + 1);
        options_key_row(&keys[KEY_BINDING_BUFFS1 + i], label);
    }
    static const struct {
        u32 text;
        u32 key;
    } last[] = {{919, KEY_BINDING_GRAPHS}, {1076, KEY_BINDING_SELFSTATS}, {1077, KEY_BINDING_SELFSKILLS},
                {1078, KEY_BINDING_METRICS}, {829, KEY_BINDING_SELF}};
    for (const auto& r : last)
        options_key_row(&keys[r.key], ui_text(r.text));
}

// The left column holds the windows, the interface switches and the fight limits, the right one
// the keys and the client settings. When the table is not begun nothing is drawn, and EndTable
// must not be called.
static void interface_tab()
{
    if (!ImGui::BeginTable("###tbinterface", 2))
        return;
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    window_list();
    option_heading(TEXT_INTERFACE);
    ImGui::Spacing();
    boxes(ROWS(interface_before_lock));
    // Clicks need the modifiers only where the game window can tell them
    // apart: the box is changed with them held.
    bool held = core_modifiers_held(&g_core);
    // BeginDisabled is called whether or not the modifiers are held and takes the state as its
    // argument, so the EndDisabled below always has its partner.
    ImGui::BeginDisabled(!held);
    option_box_u32(534, "opt534", &g_core.settings.clicklock_altui);
    ImGui::EndDisabled();
    // A disabled item normally reports no hover. The flag lets the tip appear just when the box
    // cannot be clicked.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(ui_text(TEXT_UNSUPPORTED_SHIFT));
        ImGui::EndTooltip();
    }
    option_box_u32(541, "opt541", &g_core.settings.window_fastclose);
    option_heading(TEXT_FIGHTS);
    ImGui::Spacing();
    input_rows(ROWS(fights_first), FIGHTS_INPUT_EMS);
    option_box_u32(1042, "opt1042", &g_core.settings.historyselfonly2);
    input_rows(ROWS(fights_second), FIGHTS_INPUT_EMS);

    ImGui::TableSetColumnIndex(1);
    option_heading(TEXT_KEYS);
    ImGui::Spacing();
    key_rows();
    option_heading(TEXT_CLIENT);
    ImGui::Spacing();
    static const u32_box client[] = {
        {1066, &core_settings::ignore_error_log, 0},
        {1083, &core_settings::no_warn_nonessential_patterns, 0},
    };
    boxes(ROWS(client));
    // A table of one row, so that this numeric setting goes through input_rows and gets the same
    // width rule, id and tip as the others.
    static const u32_box crash_build[] = {{810, &core_settings::ueh_filter, 997}};
    input_rows(ROWS(crash_build), CLIENT_INPUT_EMS);
    ImGui::EndTable();
}

// ---- Logging -----------------------------------------------------------------------------------------

static void folder_open()
{
    // The set path is copied out first. An empty one falls back to the documents folder, and to an
    // empty string if that is null too.
    wchar_t base[CORE_PATH_CHARS];
    settings_boss_path_get(base);
    const wchar_t* root = base[0] ? base : (g_core.documents_folder ? g_core.documents_folder : L"");
    // The part added to the root is 16 characters and a NUL, which the 32 extra places cover even
    // for a base path of full length.
    wchar_t folder[CORE_PATH_CHARS + 32];
    swprintf(folder, sizeof folder / sizeof folder[0], L"%ls\\kelvra.cbtlogs\\", root);
    // Creates missing parent folders as well. A folder that is already there is the usual case and
    // counts as success, so both "exists" results go on to open it.
    int r = SHCreateDirectoryExW(nullptr, folder, nullptr);
    if (r == ERROR_SUCCESS || r == ERROR_ALREADY_EXISTS || r == ERROR_FILE_EXISTS) {
        ShellExecuteW(nullptr, L"open", folder, nullptr, nullptr, SW_SHOWNORMAL);
        return;
    }
    // The log takes UTF-8, so the wide path is converted for the message. A failed conversion
    // leaves an empty name in it, and the error number is still reported.
    char* utf8 = wide_to_utf8(folder);
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>error</c>: failed to create \"%s\": error %d (%s)",
            COLOUR_ERROR, utf8 ? utf8 : "", r, error_text((u32)r));
    mem_free(utf8);
}

// Draws the add and apply buttons first, then the editable rows. Both buttons are handled before
// the long lock further down is taken, since the add takes and leaves the same lock itself and so
// does the apply.
static void boss_table()
{
    f32 font = ImGui::GetFontSize();
    option_heading(TEXT_BOSS_IDS);
    ImGui::Spacing();
    pool* list = g_core.settings.boss_encounter_pool;
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_ADD, "bossadd");
    if (ImGui::Button(label) && list) {
        // A new row starts enabled, with id 0 and no gadget mark, and is filled in by the user
        // afterwards.
        boss_encounter_entry e = {};
        e.enabled = 1;
        pool_lock(list);
        pool_add(list, &e);
        pool_unlock(list);
    }
    ImGui::SameLine();
    option_label(label, TEXT_APPLY, "bossapply");
    if (ImGui::Button(label))
        boss_encounters_apply();
    if (!list)
        return;
    // Rows change only under the table's lock, which the gadget marks, the
    // apply and the settings save take to read it.
    pool_lock(list);
    u32 n = pool_count(list);
    if (n) {
        // Both column headings are placed from this starting position, so they stand over the
        // boxes of the rows below.
        f32 x = ImGui::GetCursorPosX();
        ImGui::SetCursorPosX(x + BOSS_ENABLED_AT_EMS * font);
        ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", ui_text(TEXT_ENABLED));
        ImGui::SameLine();
        ImGui::SetCursorPosX(x + BOSS_GADGET_AT_EMS * font);
        ImGui::TextColored(ui_kel(CCOL_LGREY), "%s", ui_text(TEXT_GADGET));
        // Three entries give a list three lines high; twelve give seven lines and a scroll bar.
        u32 lines = n < BOSS_LIST_LINES_MAX ? n : BOSS_LIST_LINES_MAX;
        ImGui::BeginChild("###adbossid", ImVec2(0.0f, (f32)lines * ImGui::GetTextLineHeightWithSpacing()), false);
        // Removal waits until the walk is over, because taking out the current entry would pull it
        // from under the iterator. It still happens inside the lock, so the pointer stays valid
        // until then.
        boss_encounter_entry* removed = nullptr;
        pool_iter it;
        for (auto* e = (boss_encounter_entry*)pool_last(list, &it); e; e = (boss_encounter_entry*)pool_prev(list, &it)) {
            // The entry's address makes the ids of its four widgets, each with its own prefix. A
            // row therefore keeps its ids when another is removed, and two rows with the same boss
            // id do not clash.
            unsigned long long key = (unsigned long long)(uintptr_t)e;
            char id[48];
            snprintf(id, sizeof id, " x ###rem%llx", key);
            if (ImGui::Button(id))
                removed = e;
            ImGui::SameLine();
            snprintf(id, sizeof id, "###ac%llx", key);
            bool on = e->enabled != 0;
            if (ImGui::Checkbox(id, &on))
                e->enabled = on ? 1 : 0;
            ImGui::SameLine();
            snprintf(id, sizeof id, "###id%llx", key);
            // Clamped in the same way as in option_input_u32: too large a value shows as
            // INT32_MAX, and a negative entry stores 0.
            i32 v = e->id > (u32)INT32_MAX ? INT32_MAX : (i32)e->id;
            ImGui::SetNextItemWidth(BOSS_ID_INPUT_EMS * font);
            if (ImGui::InputInt(id, &v, 0, 0))
                e->id = v < 0 ? 0 : (u32)v;
            ImGui::SameLine();
            snprintf(id, sizeof id, "###gd%llx", key);
            on = e->gadget != 0;
            if (ImGui::Checkbox(id, &on))
                e->gadget = on ? 1 : 0;
        }
        ImGui::EndChild();
        if (removed)
            pool_remove(list, removed);
    }
    pool_unlock(list);
}

// Boss, map and folder settings stand on the left, the WvW limits and the boss table on the right.
// The padding is pushed before the table begins, so the early return has to pop it too.
static void logging_tab()
{
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    if (!ImGui::BeginTable("###tblogging", 2)) {
        ImGui::PopStyleVar();
        return;
    }
    f32 font = ImGui::GetFontSize();
    core_settings& s = g_core.settings;
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    option_heading(TEXT_BOSS_LOGGING);
    ImGui::Spacing();
    option_box_u32(506, "opt506", &s.boss_encounter_saving);
    option_heading(TEXT_MAP_LOGGING);
    ImGui::Spacing();
    option_box_u32(1007, "opt1007", &s.boss_encounter_savemap);
    option_tip(1008);
    option_box_u32(1010, "opt1010", &s.boss_encounter_savemap_disableatlaunch);
    option_heading(TEXT_LOGGING_FOLDER);
    ImGui::Spacing();
    static const u32_box dirs[] = {
        {507, &core_settings::boss_encounter_npc_dirs, 0},
        {527, &core_settings::boss_encounter_player_dirs, 0},
        {522, &core_settings::boss_encounter_guild_dirs, 0},
    };
    boxes(ROWS(dirs));
    // Without a path buffer the field is left out, but the button to open the folder stays. The
    // field edits the UTF-8 text in place.
    if (s.boss_encounter_path_utf8) {
        ImGui::SetNextItemWidth(PATH_INPUT_EMS * font);
        // Converted only when edited, and then under the path's lock.
        if (ImGui::InputText("###optionsbosspath", s.boss_encounter_path_utf8, CORE_PATH_CHARS))
            settings_boss_path_set(s.boss_encounter_path_utf8);
        ImGui::SameLine();
    }
    char label[OPTION_LABEL_BYTES];
    option_label(label, TEXT_OPEN, "optbossopen");
    if (ImGui::Button(label))
        folder_open();

    ImGui::TableSetColumnIndex(1);
    option_heading(TEXT_WVW_LOGGING);
    ImGui::Spacing();
    option_box_u32(772, "opt772", &s.boss_encounter_savewvw);
    static const u32_box wvw[] = {
        {773, &core_settings::boss_encounter_minsq, 0},   {774, &core_settings::boss_encounter_maxsq, 0},
        {966, &core_settings::boss_encounter_pctsq, 0},   {778, &core_settings::boss_encounter_minenemy, 0},
        {978, &core_settings::wvwinactive, TEXT_SECONDS},
    };
    input_rows(ROWS(wvw), WVW_INPUT_EMS);
    boss_table();
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// ---- Extras, Extensions, About -----------------------------------------------------------------------

static void extras_tab()
{
    // Two columns are declared, of which only the first is filled, so the boxes keep to the left
    // half.
    if (!ImGui::BeginTable("###tbextras", 2))
        return;
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    option_heading(TEXT_UI_UX);
    ImGui::Spacing();
    static const u32_box extras[] = {
        {685, &core_settings::no_obl_combattext, 0},
        {964, &core_settings::no_obl_alltext, 0},
        {731, &core_settings::slowva, 0},
    };
    boxes(ROWS(extras));
    ImGui::EndTable();
}

// Shows a row of buttons, one for each loaded extension with an options page, and under it the
// page of the chosen one. selected_extension holds the slot's index plus 1, so that 0 can mean no
// choice.
static void extensions_tab(options_state* s)
{
    extension_slot* slots = g_core.extensions.extension_slots;
    u32 count = __atomic_load_n(&g_core.extensions.extension_slot_count, __ATOMIC_ACQUIRE);
    if (count > EXTENSION_SLOTS_USED)
        count = EXTENSION_SLOTS_USED;
    ImGuiStyle& style = ImGui::GetStyle();
    // The buttons are made 2 pixels less tall above and below, but the padding never drops under
    // 0.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(style.FramePadding.x, fmaxf(style.FramePadding.y - 2.0f, 0.0f)));
    // An extension may have been unloaded since it was chosen. The choice is checked first, and if
    // it no longer holds, the first slot with a page is taken in the loop below.
    bool selected_found = false;
    for (u32 i = 0; i < count; i++)
        if (slots[i].loaded == 1 && slots[i].options_page && s->selected_extension == i + 1)
            selected_found = true;
    f32 line = 0.0f;
    bool first = true;
    for (u32 i = 0; i < count; i++) {
        const extension_slot& e = slots[i];
        if (__atomic_load_n(&e.loaded, __ATOMIC_ACQUIRE) != 1 || !e.options_page)
            continue;
        if (!selected_found) {
            s->selected_extension = i + 1;
            selected_found = true;
        }
        const char* name = e.name ? e.name : "";
        f32 span = EXTENSION_BUTTON_SPAN * ImGui::CalcTextSize(name).x;
        // The buttons wrap at the width of the main tab labels, which options_draw stored at the
        // end of an earlier frame. With a width of 300 and three spans of 120, two share a line
        // and the third, which would reach 360, starts the next with line at 120.
        if (!first && line + span <= s->tab_labels_width)
            ImGui::SameLine();
        else if (!first)
            line = 0.0f;
        line += span;
        first = false;
        // Read before the button is drawn, so a click changes the colour in the next frame, though
        // the page drawn below is already the new one.
        bool chosen = s->selected_extension == i + 1;
        ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[chosen ? ImGuiCol_TabActive : ImGuiCol_Tab]);
        char id[TEXT_BYTES];
        // The slot index in the id keeps two extensions of the same name apart.
        snprintf(id, sizeof id, "%s###optext%u", name, i);
        if (ImGui::Button(id))
            s->selected_extension = i + 1;
        ImGui::PopStyleColor();
    }
    ImGui::PopStyleVar();
    if (s->selected_extension)
        extension_call_options_page(s->selected_extension - 1);
}

// Shows where the module was loaded from, its build, the loaded extensions and how it was started.
// It also holds the switches for the log and the errors windows.
static void about_tab()
{
    ImGui::TextUnformatted("kelvra");
    f32 indent = ceilf(ABOUT_INDENT_EMS * ImGui::GetFontSize());
    ImGui::Indent(indent);
    ImGui::PushStyleColor(ImGuiCol_Text, ui_kel(CCOL_LGREY));
    ImGui::Text("build:\n\t%s", g_core.build_string ? g_core.build_string : "");
    // In Microsoft's printf "%S" takes a wide string, so the path needs no conversion first.
    ImGui::Text("location:\n\t%S", g_core.module_path ? g_core.module_path : L"");
    if (panel* log = panel_find(&g_panels, "log")) {
        bool on = log->visible != 0;
        if (ImGui::Checkbox("log###optaboutlog", &on))
            log->visible = on ? 1 : 0;
    }
    if (panel* errors = panel_find(&g_panels, "hookerr"))
        option_box_u32(TEXT_ERRORS, "optabouterrors", &errors->visible);
    ImGui::PopStyleColor();
    ImGui::Unindent(indent);

    ImGui::TextUnformatted("extensions");
    ImGui::Indent(indent);
    extension_slot* slots = g_core.extensions.extension_slots;
    u32 count = __atomic_load_n(&g_core.extensions.extension_slot_count, __ATOMIC_ACQUIRE);
    u32 listed = 0;
    // slots is tested before the loop body touches it, because this tab is shown even when no
    // extension table exists.
    for (u32 i = 0; slots && i < count && i < EXTENSION_SLOTS_USED; i++) {
        const extension_slot& e = slots[i];
        if (__atomic_load_n(&e.loaded, __ATOMIC_ACQUIRE) != 1)
            continue;
        wchar_t path[MAX_PATH] = {};
        // The slot's size member is used here as the module handle. The buffer starts zeroed, so a
        // failed lookup prints an empty path.
        GetModuleFileNameW((HMODULE)e.size, path, MAX_PATH);
        ImGui::Text("%s: %s", e.name ? e.name : "", e.build ? e.build : "");
        ImGui::Text("\t%S", path);
        listed++;
    }
    if (!listed)
        ImGui::TextUnformatted("-");
    ImGui::Unindent(indent);

    ImGui::TextUnformatted("mode");
    ImGui::Indent(indent);
    if (g_dll.chainload_active) {
        ImGui::TextUnformatted("chainloading");
        ImGui::SameLine();
    }
    // Started by a loader it reads "addon method 0"; otherwise "proxy method", the entry's number,
    // and "vt" or "native" depending on whether the swap chain is hooked.
    bool addon = g_dll.proxy_mode == PROXY_MODE_LOADER;
    ImGui::Text("%s method %u %s", addon ? "addon" : "proxy", addon ? 0u : g_dll.proxy_entry_id,
                addon ? "" : (g_core.render.swap_chain_hooked ? "vt" : "native"));
    ImGui::Unindent(indent);
}

// ---- the window ----------------------------------------------------------------------------------------

struct options_tab {
    u32 text;
    const char* id;
};
// The order here is the order on the bar. A new entry also needs a case in the switch of
// options_draw, or its tab stays empty.
static const options_tab tabs[] = {
    {TEXT_TAB_INTERFACE, "opttabinterface"}, {TEXT_TAB_LOGGING, "opttablogging"},
    {TEXT_TAB_EXTRAS, "opttabextras"},       {TEXT_TAB_APPEARANCE, "opttabappearance"},
    {TEXT_TAB_EXTENSIONS, "opttabextensions"}, {TEXT_TAB_ABOUT, "opttababout"},
};

void options_draw(panel* p)
{
    if (!(p->visible & 0xFF))
        return;
    panel_kind_grow(p, &panel_kinds[PANEL_KIND_OPTIONS]);
    options_state* s = options_state_get(p);
    // Both flags start at 0 in each frame and are raised by what is drawn; they are judged only
    // after the window has ended.
    s->hovered_this_frame = 0;
    s->key_row_active = 0;
    key_rows_state = s;
    wnd_compose_title(p, ui_text(TEXT_OPTIONS));
    wnd_begin_panel(p, wnd_begin_flags(p) | ImGuiWindowFlags_AlwaysAutoResize);
    // Found out before the bar is drawn, so the Extensions tab is left out when no loaded
    // extension has a page.
    bool pages = extensions_have(offsetof(extension_slot, options_page));
    f32 labels = 0.0f;
    if (ImGui::BeginTabBar("optsrowprimary")) {
        for (const options_tab& t : tabs) {
            if (t.text == TEXT_TAB_EXTENSIONS && !pages)
                continue;
            char label[OPTION_LABEL_BYTES];
            option_label(label, t.text, t.id);
            // Added up before BeginTabItem, which returns true only for the selected tab; the
            // total must count the other labels as well.
            labels += ImGui::CalcTextSize(ui_text(t.text)).x + ImGui::GetStyle().FramePadding.x;
            if (!ImGui::BeginTabItem(label))
                continue;
            switch (t.text) {
            case TEXT_TAB_INTERFACE: interface_tab(); break;
            case TEXT_TAB_LOGGING: logging_tab(); break;
            case TEXT_TAB_EXTRAS: extras_tab(); break;
            case TEXT_TAB_APPEARANCE: options_appearance_tab(p); break;
            case TEXT_TAB_EXTENSIONS: extensions_tab(s); break;
            case TEXT_TAB_ABOUT: about_tab(); break;
            }
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    s->tab_labels_width = labels;
    ImGui::End();
    // If nothing was marked as hovered during this frame, the colour remembered from an earlier
    // one is dropped.
    if (!s->hovered_this_frame)
        s->hovered_colour = nullptr;
    // No key field is active: a key pressed now is no binding.
    if (!s->key_row_active)
        __atomic_store_n(&g_core.settings.key_capture[KEY_CAPTURE_ARMED], 0u, __ATOMIC_RELEASE);
    // Cleared so that no later caller of options_key_row writes into this window's state.
    key_rows_state = nullptr;
}
