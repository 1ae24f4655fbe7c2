/*
 * Holds the constant table that ties each window kind to its blob sizes, functions and flags, and
 * the code that depends on it or is called through it. A panel stores no kind: its draw pointer is
 * matched against the rows, so two rows must not share a draw function. The settings reader uses
 * that match to terminate the text fields of a blob just decoded from the file. The two close
 * functions take a window out of the registry's index list first, then settle its ini section.
 */
#include "ui/panel_kinds.h"
#include "combat/agent.h"
#include "runtime/core.h"
#include "runtime/ini.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "ui/panel_settings.h"
#include "ui/panel_states.h"
#include "ui/windows/bufftable.h"
#include "ui/windows/bufftable_settings.h"
#include "ui/windows/chcli_settings.h"
#include "ui/windows/metrics.h"

#include <initializer_list>

// The null pointer is never followed, since sizeof does not evaluate its operand.
#define TEXT_FIELD(type, field) {(u32)offsetof(type, field), (u32)sizeof(((type*)nullptr)->field)}
// Expands to two initialisers, the table and its length, filling texts and text_count together.
#define TEXT_FIELDS(table) table, (u32)(sizeof table / sizeof table[0])

static const blob_text metrics_texts[] = {TEXT_FIELD(metrics_settings, format)};
static const blob_text chcli_texts[] = {
    TEXT_FIELD(chcli_settings, stats_format[0]),     TEXT_FIELD(chcli_settings, stats_format[1]),
    TEXT_FIELD(chcli_settings, old_title_format[0]), TEXT_FIELD(chcli_settings, old_title_format[1]),
    TEXT_FIELD(chcli_settings, shown_name),          TEXT_FIELD(chcli_settings, title_format[0]),
    TEXT_FIELD(chcli_settings, title_format[1]),
};
static const blob_text bufftable_texts[] = {
    TEXT_FIELD(bufftable_settings, list_names[0]),
    TEXT_FIELD(bufftable_settings, list_names[1]),
    TEXT_FIELD(bufftable_settings, shown_name),
};

// Rows must stay in the order of panel_kind_index, because callers index the table by it.
const panel_kind panel_kinds[PANEL_KIND_COUNT] = {
    // id, params, state, draw, close, visible, always_draw, escape_closes, not_saved, destroy_when_closed,
    // text fields of the settings blob
    {"options", OPTIONS_PARAMS_BYTES, 0, options_draw, nullptr, 1, 1, 1, 0, 0, nullptr, 0},
    {"dps", SELFSTATS_PARAMS_BYTES, 0, selfstats_draw, nullptr, 0, 0, 0, 0, 0, nullptr, 0},
    {"skills", SELFSKILLS_PARAMS_BYTES, SELFSKILLS_STATE_BYTES, selfskills_draw, nullptr, 0, 0, 0, 0, 0, nullptr, 0},
    {"metrics", METRICS_PARAMS_BYTES, 0, metrics_draw, nullptr, 0, 0, 0, 0, 0, TEXT_FIELDS(metrics_texts)},
    {"squad", GRAPHS_PARAMS_BYTES, GRAPHS_STATE_BYTES, graphs_draw, nullptr, 0, 0, 0, 0, 0, nullptr, 0},
    {"log", LOG_PARAMS_BYTES, LOG_STATE_BYTES, log_draw, nullptr, 0, 1, 0, 0, 0, nullptr, 0},
    {"hookerr", 0, ERRORS_STATE_BYTES, errors_draw, nullptr, 1, 1, 0, 1, 0, nullptr, 0},
    {"detail", 0, DETAIL_STATE_BYTES, detail_draw, detail_on_close, 1, 0, 1, 1, 1, nullptr, 0},
    {"chcli", CHCLI_PARAMS_BYTES, CHCLI_STATE_BYTES, chcli_draw, chcli_close, 0, 0, 0, 0, 0,
     TEXT_FIELDS(chcli_texts)},
    {"bufftable", BUFFTABLE_SETTINGS_BYTES, BUFFTABLE_STATE_BYTES, bufftable_draw, bufftable_close, 0, 0, 0, 0, 0,
     TEXT_FIELDS(bufftable_texts)},
};

const panel_kind* panel_kind_of(const panel* p)
{
    for (const panel_kind& kind : panel_kinds)
        if (p->draw && p->draw == kind.draw)
            return &kind;
    return nullptr;
}

// A null kind is accepted because panel_settings_read passes the result of panel_kind_of
// unchecked.
void panel_params_texts_end(panel* p, const panel_kind* kind)
{
    if (!kind || !p->params)
        return;
    u32 size = (u32)p->params_size;
    for (u32 i = 0; i < kind->text_count; i++) {
        const blob_text& t = kind->texts[i];
        // Also keeps the index below from wrapping: past this test size is at least 1.
        if (t.offset >= size)
            continue;
        u32 end = t.offset + t.bytes;
        // With a 120-byte blob, a 64-byte field at offset 100 would end at 164, so byte 119 is
        // zeroed instead of byte 163.
        p->params[(end <= size ? end : size) - 1] = 0;
    }
}

// The window's section goes with it (removed by the options window), or
// keeps what it held last.
static void area_section_close(panel* p, u8 delete_flag)
{
    const wchar_t* file = g_core.ini_path;
    if (!file || !settings_write_begin(file, true))
        return;
    if (delete_flag) {
        wchar_t section[PANEL_SECTION_CHARS];
        if (panel_section_name(p, section))
            ini_delete_section(section, file);
    } else {
        // Opens and ends its own write inside this one, so the begin and end calls nest.
        panel_settings_write(p, file);
    }
    settings_write_end(file, true);
}

void chcli_close(panel* p)
{
    auto* s = (chcli_state*)p->state;
    if (!s)
        return;
    if (s->list_entry)
        pool_remove(g_panels.stats_windows, s->list_entry);
    // Cleared so that a repeated close does not remove the entry twice.
    s->list_entry = nullptr;
    area_section_close(p, s->delete_flag);
}

void bufftable_close(panel* p)
{
    auto* s = (bufftable_state*)p->state;
    if (!s)
        return;
    if (s->list_entry)
        pool_remove(g_panels.buff_windows, s->list_entry);
    s->list_entry = nullptr;
    bufftable_kept_free(s);
    // Iterates over the members' addresses, so each pointer in the state can be nulled once its
    // matrix is freed.
    for (f32** m : {&s->uptime_matrix, &s->column_sums, &s->subgroup_matrix, &s->second_matrix}) {
        mem_free(*m);
        *m = nullptr;
    }
    mem_free(s->row_buffer);
    s->row_buffer = nullptr;
    area_section_close(p, s->delete_flag);
}
