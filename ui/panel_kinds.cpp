#include "ui/panel_kinds.h"
#include "combat/agent.h"
#include "runtime/core.h"
#include "runtime/ini.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "ui/panel_settings.h"
#include "ui/panel_states.h"

#include <initializer_list>

const panel_kind panel_kinds[PANEL_KIND_COUNT] = {
    // id, params, state, draw, close, visible, always_draw, escape_closes, not_saved, destroy_when_closed
    {"options", OPTIONS_PARAMS_BYTES, 0, options_draw, nullptr, 1, 1, 1, 0, 0},
    {"dps", SELFSTATS_PARAMS_BYTES, 0, selfstats_draw, nullptr, 0, 0, 0, 0, 0},
    {"skills", SELFSKILLS_PARAMS_BYTES, SELFSKILLS_STATE_BYTES, selfskills_draw, nullptr, 0, 0, 0, 0, 0},
    {"metrics", METRICS_PARAMS_BYTES, 0, metrics_draw, nullptr, 0, 0, 0, 0, 0},
    {"squad", GRAPHS_PARAMS_BYTES, GRAPHS_STATE_BYTES, graphs_draw, nullptr, 0, 0, 0, 0, 0},
    {"log", LOG_PARAMS_BYTES, LOG_STATE_BYTES, log_draw, nullptr, 0, 1, 0, 0, 0},
    {"hookerr", 0, ERRORS_STATE_BYTES, errors_draw, nullptr, 1, 1, 0, 1, 0},
    {"detail", 0, DETAIL_STATE_BYTES, detail_draw, detail_on_close, 1, 0, 1, 1, 1},
    {"chcli", CHCLI_PARAMS_BYTES, CHCLI_STATE_BYTES, chcli_draw, chcli_close, 0, 0, 0, 0, 0},
    {"bufftable", BUFFTABLE_SETTINGS_BYTES, BUFFTABLE_STATE_BYTES, bufftable_draw, bufftable_close, 0, 0, 0, 0, 0},
};

void graphs_draw(panel* p)
{
    panel_kind_grow(p, &panel_kinds[PANEL_KIND_GRAPHS]);
}

void detail_draw(panel* p)
{
    panel_kind_grow(p, &panel_kinds[PANEL_KIND_DETAIL]);
}

void bufftable_draw(panel* p)
{
    panel_kind_grow(p, &panel_kinds[PANEL_KIND_BUFFTABLE]);
}

// The window's section goes with it (removed by the options window), or
// keeps what it held last.
static void area_section_close(panel* p, u8 delete_flag)
{
    const wchar_t* file = g_core.ini_path;
    if (!file)
        return;
    if (delete_flag) {
        wchar_t section[PANEL_SECTION_CHARS];
        if (panel_section_name(p, section))
            ini_delete_section(section, file);
    } else {
        panel_settings_write(p, file);
    }
}

void chcli_close(panel* p)
{
    auto* s = (chcli_state*)p->state;
    if (!s)
        return;
    if (s->list_entry)
        pool_remove(g_panels.stats_windows, s->list_entry);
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
    for (f32** m : {&s->uptime_matrix, &s->column_sums, &s->subgroup_matrix, &s->second_matrix}) {
        mem_free(*m);
        *m = nullptr;
    }
    mem_free(s->row_buffer);
    s->row_buffer = nullptr;
    area_section_close(p, s->delete_flag);
}

void detail_on_close(panel* p)
{
    auto* s = (detail_state*)p->state;
    if (!s)
        return;
    // The agent may have left meanwhile: only a live record that is still
    // the one the window was opened for is unlinked.
    agent* a = s->shown;
    if (a && agent_is_live(a) && a->serial == s->serial && a->detail_panel == p)
        a->detail_panel = nullptr;
    if (s->list_entry)
        pool_remove(g_panels.detail_windows, s->list_entry);
    s->list_entry = nullptr;
    for (char** text : {&s->log_lines, &s->skills_filter, &s->targets_filter, &s->log_filter}) {
        mem_free(*text);
        *text = nullptr;
    }
}
