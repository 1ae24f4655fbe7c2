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
    p->visible = ini_read_int(section, L"visible", 0, file);

    wchar_t page[PAGE_CHARS];
    GetPrivateProfileStringW(section, L"page", L"", page, PAGE_CHARS, file);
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
}

void panel_settings_write(panel* p, const wchar_t* file)
{
    wchar_t section[PANEL_SECTION_CHARS];
    if (p->not_saved || !panel_section_name(p, section) || !settings_file_prepare(file))
        return;
    ini_write_int(section, L"visible", p->visible, file);
    wchar_t* page = utf8_to_wide(p->anchor_window ? p->anchor_window : "");
    WritePrivateProfileStringW(section, L"page", page ? page : L"", file);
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

static bool area_section_read(panel_registry* r, const char* id, const wchar_t* file, u32 kind_index)
{
    const char* prefix = panel_kinds[kind_index].id;
    u32 n = 0;
    if (!panel_id_number(id, prefix, &n)) {
        debug_log_printf("warning: settings section \"panel_%s\" skipped: no window number after \"%s\"", id,
                         prefix);
        return false;
    }
    return panel_area_window(r, kind_index, n, file) != nullptr;
}

void settings_load_panels(panel_registry* r, const wchar_t* file)
{
    auto* names = (wchar_t*)mem_alloc(SETTINGS_SECTION_NAMES_CHARS * sizeof(wchar_t));
    DWORD length = GetPrivateProfileStringW(nullptr, nullptr, L"", names, SETTINGS_SECTION_NAMES_CHARS, file);
    bool chcli_found = false, buffs_found = false;
    for (const wchar_t* name = names; name < names + length && *name; name += wcslen(name) + 1) {
        if (wcsncmp(name, SECTION_PREFIX, SECTION_PREFIX_CHARS) != 0)
            continue;
        char* id = wide_to_utf8(name + SECTION_PREFIX_CHARS);
        if (!id)
            continue;
        if (panel* p = panel_find(r, id))
            panel_settings_read(p, file);
        else if (strstr(id, panel_kinds[PANEL_KIND_BUFFTABLE].id))
            buffs_found |= area_section_read(r, id, file, PANEL_KIND_BUFFTABLE);
        else if (strstr(id, panel_kinds[PANEL_KIND_CHCLI].id))
            chcli_found |= area_section_read(r, id, file, PANEL_KIND_CHCLI);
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
    if (!reload)
        settings_load_main(file);
    settings_load_appearance(file, 0);
    lang_load(0);
}

void settings_save()
{
    const wchar_t* file = g_core.ini_path;
    if (!file)
        return;
    if (!settings_file_prepare(file)) {
        char* path = wide_to_utf8(file);
        debug_log_printf("error: settings not saved: \"%s\" could not be read at start", path ? path : "");
        mem_free(path);
        return;
    }
    settings_save_main(file);
    if (appearance_saved_in_use())
        settings_save_appearance(file);
    panel_registry* r = &g_panels;
    if (!r->panels)
        return;
    cs_enter(&r->lock);
    for (u32 i = 0; i < r->panel_count; i++) {
        panel* p = r->panels[i];
        if (p->in_use && !p->not_saved)
            panel_settings_write(p, file);
    }
    cs_leave(&r->lock);
}
