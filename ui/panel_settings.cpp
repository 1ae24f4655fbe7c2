#include "ui/panel_settings.h"
#include "runtime/base64.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/format.h"
#include "runtime/ini.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/settings.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"
#include "ui/panel_states.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#define SECTION_PREFIX L"panel_"
#define SECTION_PREFIX_CHARS 6
// The id part of a section name (the rest is cut).
#define SECTION_ID_CHARS 64
// What a window's blob reads as when its section holds none: two zero bytes.
#define PARAMS_DEFAULT L"AAA="
#define PAGE_CHARS PANEL_TEXT_BYTES

bool panel_section_name(const panel* p, wchar_t* section)
{
    if (!p->id)
        return false;
    wchar_t* id = utf8_to_wide(p->id);
    bool ok = id && (id[0] || !p->id[0]);
    if (ok)
        _snwprintf(section, PANEL_SECTION_CHARS, L"%ls%.*ls", SECTION_PREFIX, SECTION_ID_CHARS, id);
    section[PANEL_SECTION_CHARS - 1] = 0;
    mem_free(id);
    return ok;
}

// The UTF-8 text cut to fit size bytes with its terminator, never inside a
// character.
static void utf8_copy_bounded(char* out, u32 size, const char* text)
{
    u32 n = 0;
    while (text[n]) {
        u32 len = utf8_seq_len(text + n);
        if (n + len >= size)
            break;
        n += len;
    }
    memcpy(out, text, n);
    out[n] = 0;
}

void panel_settings_read(panel* p, const wchar_t* file)
{
    wchar_t section[PANEL_SECTION_CHARS];
    if (!panel_section_name(p, section))
        return;
    // One reading of the file for all the keys (a window opened by its
    // hotkey reads them alone). The hold itself, not settings_read_begin: a
    // file another program holds for a moment gives this window its
    // defaults, and must not stop the session's saves.
    u32 code = 0;
    ini_hold(file, &code, nullptr);
    p->visible = ini_read_int(section, L"visible", 0, file);

    wchar_t page[PAGE_CHARS];
    ini_read_wide(section, L"page", L"", page, PAGE_CHARS, file);
    char* page_utf8 = wide_to_utf8(page);
    if (p->anchor_window)
        utf8_copy_bounded(p->anchor_window, PANEL_TEXT_BYTES, page_utf8 ? page_utf8 : "");
    mem_free(page_utf8);

    p->placement = ini_read_int(section, L"subpage", 0, file);
    p->x = (i32)ini_read_int(section, L"x", 0, file);
    p->y = (i32)ini_read_int(section, L"y", 0, file);
    p->anchor = ini_read_int(section, L"a", p->anchor, file);
    p->anchor_saved = p->anchor;

    if (!p->params) {
        char* text = ini_read_string(section, L"params", PARAMS_DEFAULT, file);
        u8* blob = nullptr;
        u32 length = text[0] ? base64_decode(&blob, text, 0) : 0;
        if (length) {
            p->params = blob;
            p->params_size = length;
            panel_params_texts_end(p, panel_kind_of(p));
        } else {
            mem_free(blob);
        }
        mem_free(text);
    }
    ini_release(file, &code);
}

void panel_settings_write(panel* p, const wchar_t* file)
{
    wchar_t section[PANEL_SECTION_CHARS];
    if (p->not_saved || !panel_section_name(p, section) || !settings_write_begin(file, true))
        return;
    ini_write_int(section, L"visible", p->visible, file);
    wchar_t* page = utf8_to_wide(p->anchor_window ? p->anchor_window : "");
    ini_write_wide(section, L"page", page ? page : L"", file);
    mem_free(page);
    ini_write_int(section, L"subpage", p->placement, file);
    ini_write_int(section, L"x", (u64)(i64)p->x, file);
    ini_write_int(section, L"y", (u64)(i64)p->y, file);
    ini_write_int(section, L"a", p->anchor, file);
    if (p->params && p->params_size) {
        char* text = base64_encode(nullptr, p->params, (u32)p->params_size);
        if (text)
            ini_write_string(section, L"params", text, file);
        mem_free(text);
    }
    settings_write_end(file, true);
}

bool panel_id_number(const char* id, const char* prefix, u32* number)
{
    size_t n = strlen(prefix);
    if (strncmp(id, prefix, n) != 0)
        return false;
    const char* digits = id + n;
    if (!digits[0] || (digits[0] == '0' && digits[1]))
        return false;
    u64 value = 0;
    for (const char* c = digits; *c; c++) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (u64)(*c - '0');
        // The state holds the number + 1.
        if (value >= 0xFFFFFFFFull)
            return false;
    }
    *number = (u32)value;
    return true;
}

// The default windows of a file without any of a kind: Area Stats 0 to 3,
// the first shown on PvE and WvW maps, and Area Buffs 0 and 1, hidden.
#define DEFAULT_CHCLI_WINDOWS 4
#define DEFAULT_BUFFTABLE_WINDOWS 2
#define DEFAULT_CHCLI_PVE 1
#define DEFAULT_CHCLI_WVW 2

// The windows of one kind a file may make: far more than anyone opens (the
// hotkeys reach eight), and few enough that start-up, the walk of every
// frame and the save stay quick whatever the file holds. The sections past
// them stay in the file as they are.
#define AREA_WINDOWS_FROM_FILE_MAX 1024

static bool area_section_read(panel_registry* r, const char* id, const wchar_t* file, u32 kind_index, u32* made)
{
    const char* prefix = panel_kinds[kind_index].id;
    u32 n = 0;
    if (!panel_id_number(id, prefix, &n)) {
        debug_log_printf("warning: settings section \"panel_%s\" skipped: no window number after \"%s\"", id,
                         prefix);
        return false;
    }
    if (*made >= AREA_WINDOWS_FROM_FILE_MAX) {
        if (*made == AREA_WINDOWS_FROM_FILE_MAX)
            debug_log_printf("warning: settings sections \"panel_%s\" and later of its kind skipped: more than %u "
                             "windows",
                             id, AREA_WINDOWS_FROM_FILE_MAX);
        (*made)++;
        return true;
    }
    if (!panel_area_window(r, kind_index, n, file))
        return false;
    (*made)++;
    return true;
}

void settings_load_panels(panel_registry* r, const wchar_t* file)
{
    settings_read_begin(file);
    u32 length = 0;
    wchar_t* names = ini_read_section_names(file, &length);
    bool chcli_found = false, buffs_found = false;
    u32 chcli_made = 0, buffs_made = 0;
    for (const wchar_t* name = names; name < names + length && *name; name += wcslen(name) + 1) {
        if (wcsncmp(name, SECTION_PREFIX, SECTION_PREFIX_CHARS) != 0)
            continue;
        char* id = wide_to_utf8(name + SECTION_PREFIX_CHARS);
        if (!id)
            continue;
        if (panel* p = panel_find(r, id))
            panel_settings_read(p, file);
        else if (strstr(id, panel_kinds[PANEL_KIND_BUFFTABLE].id))
            buffs_found |= area_section_read(r, id, file, PANEL_KIND_BUFFTABLE, &buffs_made);
        else if (strstr(id, panel_kinds[PANEL_KIND_CHCLI].id))
            chcli_found |= area_section_read(r, id, file, PANEL_KIND_CHCLI, &chcli_made);
        mem_free(id);
    }
    mem_free(names);

    panel_lists_sort(r);
    if (!chcli_found) {
        for (u32 n = 0; n < DEFAULT_CHCLI_WINDOWS; n++)
            panel_area_window(r, PANEL_KIND_CHCLI, n, file);
        if (panel* first = panel_area_window(r, PANEL_KIND_CHCLI, 0, file)) {
            auto* s = (chcli_state*)first->state;
            *s->pve_byte = DEFAULT_CHCLI_PVE;
            *s->wvw_byte = DEFAULT_CHCLI_WVW;
        }
    }
    if (!buffs_found)
        for (u32 n = 0; n < DEFAULT_BUFFTABLE_WINDOWS; n++)
            panel_area_window(r, PANEL_KIND_BUFFTABLE, n, file);
    settings_read_end(file);

    // From here on the data pass reads the settings blobs from its own
    // thread: none may be replaced by a draw's growing any more.
    cs_enter(&r->lock);
    for (u32 i = 0; i < r->panel_count; i++) {
        panel* p = r->panels[i];
        if (!p->in_use)
            continue;
        for (const panel_kind& kind : panel_kinds)
            if (p->draw == kind.draw && kind.params_bytes)
                panel_params_get(p, kind.params_bytes);
    }
    cs_leave(&r->lock);
}

void settings_load(u32 reload)
{
    const wchar_t* file = g_core.ini_path;
    if (!file)
        return;
    settings_read_begin(file);
    if (!reload)
        settings_load_main(file);
    settings_load_appearance(file, 0);
    settings_read_end(file);
    lang_load(0);
}

void settings_save()
{
    const wchar_t* file = g_core.ini_path;
    // At the game's exit the player reads no message: the debug log tells.
    if (!file || !settings_write_begin(file, false))
        return;
    settings_save_main(file);
    if (appearance_saved_in_use())
        settings_save_appearance(file);
    panel_registry* r = &g_panels;
    if (r->panels) {
        cs_enter(&r->lock);
        for (u32 i = 0; i < r->panel_count; i++) {
            panel* p = r->panels[i];
            if (p->in_use && !p->not_saved)
                panel_settings_write(p, file);
        }
        cs_leave(&r->lock);
    }
    settings_write_end(file, false);
}
